#include "_entry_phishing/fold.hpp"

#include "quenbase/text.hpp"

#include <cstdio>
#include <cstring>

namespace entry_phishing {

namespace {

bool is_base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// A line (its break excluded) that reads as a line of base64 data.
bool is_data_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 40) return false;
  for (const char c : line)
    if (!is_base64_char(static_cast<unsigned char>(c))) return false;
  return true;
}

// The line break that ends the text the caller appends after.
std::string_view break_of(std::string_view text) { return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

std::string stub(std::string_view what, std::size_t bytes, std::size_t lines) {
  std::string s = "[\u2026 ";
  s += quenbase::text::size_in_words(bytes);
  s += what;
  if (lines > 0) s += " (" + std::to_string(lines) + " lines)";
  s += " not shown here; Analyse reads all of it \u2026]";
  return s;
}

// Step 1 of the header's rule: each long run of data lines keeps its first lines and
// the rest becomes one marked line.
std::string fold_data_runs(std::string_view text, std::string_view eol) {
  std::string out;
  std::size_t run_lines = 0, folded_lines = 0, folded_bytes = 0;
  auto close_run = [&] {
    if (folded_lines > 0) {
      out += stub(" of encoded data", folded_bytes, folded_lines);
      out += eol;
    }
    run_lines = folded_lines = folded_bytes = 0;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(at, end - at);
    const std::string_view bare = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
    if (is_data_line(bare)) {
      if (++run_lines > KEPT_DATA_LINES) {
        ++folded_lines;
        folded_bytes += line.size();
      } else {
        out += line;
      }
    } else {
      close_run();
      out += line;
    }
    at = end;
  }
  close_run();
  return out;
}

// Where a cut before `limit` keeps whole lines, or at least whole characters.
std::size_t cut_before(std::string_view text, std::size_t limit) {
  const std::size_t nl = text.rfind('\n', limit - 1);
  if (nl != std::string_view::npos && nl > 0) return nl + 1;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::optional<std::string> folded_for_display(std::string_view text) {
  if (text.size() <= SHOWN_BYTES) return std::nullopt;
  const std::string_view eol = break_of(text.substr(0, std::min<std::size_t>(text.size(), 64 * 1024)));
  std::string shown = fold_data_runs(text, eol);
  if (shown.size() > SHOWN_BYTES) {
    const std::size_t cut = cut_before(shown, SHOWN_BYTES);
    const std::size_t rest = shown.size() - cut;
    shown.resize(cut);
    if (!shown.empty() && !shown.ends_with('\n')) shown += eol;
    shown += stub(" more of this message", rest, 0);
    shown += eol;
  }
  return shown;
}

}  // namespace entry_phishing
