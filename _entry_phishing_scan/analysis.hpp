// What the sealed part does with one message: reads its bytes as a message (text,
// an Outlook file or, for a mailbox's message, its text), analyses it and writes
// what phishing-scan prints for it. A pure function of the bytes: it opens nothing.
#pragma once

#include "_entry_phishing_scan/protocol.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace phishing_scan {

// How this run prints, the same for every input.
struct Printing {
  bool json = false;
  bool show = false;      // --show-message: the text, not the result
  bool pdf = false;       // the report's bytes too
  bool labelled = false;  // results name their input
};

// The input as messages name it: "<stdin>" for "-", "box.mbox, message 3".
std::string shown_name(const std::string& name, std::size_t message);

// The buffers one thread reuses from one message to the next.
struct Scratch {
  std::string repaired, rebuilt;  // `rebuilt`: an Outlook message, or repaired text
};

// The outcome of `bytes`: the whole file `name` when `message` is 0, else message
// `message` of that mailbox. Every failure of the message's own is an outcome;
// std::bad_alloc is an outcome marked out_of_memory.
protocol::Outcome analyse_one(const Printing& printing, const std::string& name, std::size_t message,
                              std::string_view bytes, Scratch& scratch);

// The outcome of a mailbox that cannot be read as one (`why`).
protocol::Outcome unreadable(const std::string& name, std::string_view why);

}  // namespace phishing_scan
