#!/usr/bin/env python3
"""Writes an mboxrd mailbox of the given message files, repeated until it reaches
a size: make-mbox.py OUT MEGABYTES FILE...  (a benchmark input; nothing else)."""
import re
import sys

QUOTED = re.compile(rb"^(>*From )", re.M)


def main() -> None:
    out_path, megabytes, files = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    target = int(megabytes * 1024 * 1024)
    written = 0
    with open(out_path, "wb") as out:
        while written < target:
            for name in files:
                with open(name, "rb") as f:
                    data = f.read()
                if not data.endswith(b"\n"):
                    data += b"\n"
                chunk = b"From bench@example.org Mon Jan  1 00:00:00 2024\n" + QUOTED.sub(rb">\1", data) + b"\n"
                out.write(chunk)
                written += len(chunk)
                if written >= target:
                    break


if __name__ == "__main__":
    main()
