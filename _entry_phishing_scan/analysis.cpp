#include "_entry_phishing_scan/analysis.hpp"

#include "_entry_phishing_scan/output.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/phishing/report.hpp"

#include <exception>
#include <optional>
#include <new>

namespace ph = quenbase::phishing;
namespace msgfile = quenbase::msgfile;

namespace phishing_scan {

namespace {

constexpr std::string_view PROGRAM = "phishing-scan";

}  // namespace

std::string shown_name(const std::string& name, std::size_t message) {
  std::string s = name == "-" ? "<stdin>" : name;
  if (message > 0) s += ", message " + std::to_string(message);
  return s;
}

protocol::Outcome unreadable(const std::string& name, std::string_view why) {
  protocol::Outcome o;
  o.err = std::string(PROGRAM) + ": cannot read " + shown_name(name, 0) + ": " + std::string(why) + "\n";
  o.unreadable = true;
  return o;
}

protocol::Outcome analyse_one(const Printing& printing, const std::string& name, std::size_t message,
                              std::string_view bytes, Scratch& scratch) {
  protocol::Outcome o;
  const std::string shown = shown_name(name, message);
  try {
    // Checked for well-formed UTF-8 as it is read, and not again by the analysis.
    std::optional<quenbase::text::Utf8View> text;
    try {
      text = message > 0 ? msgfile::text_view_of_bytes(bytes, scratch.repaired)
                         : msgfile::message_view(bytes, scratch.rebuilt);
    } catch (const msgfile::OpenError& e) {
      return unreadable(name, e.what());
    }
    if (printing.show) {
      if (message > 0) msgfile::append_mbox_message(o.out, text->view());
      else o.out.assign(text->view());
      return o;
    }
    const ph::AnalysisResult result = ph::analyse(*text);
    if (printing.json) {
      append_json(o.out, result, printing.labelled ? &name : nullptr, message);
    } else {
      if (printing.labelled) {
        o.separated = true;
        o.out += "==> " + printable(shown) + " <==\n";
      }
      append_summary(o.out, result);
    }
    if (printing.pdf) o.pdf = ph::report(result).build();
  } catch (const ph::InputError& e) {
    if (printing.labelled) o.err += shown + ": ";
    o.err += std::string(e.what()) + "\n";
    o.rejected = true;
  } catch (const std::bad_alloc&) {
    o = protocol::Outcome{};
    o.out_of_memory = true;
  } catch (const std::exception& e) {
    o.err += std::string(PROGRAM) + ": " + shown + ": internal error: " + e.what() + "\n";
    o.internal = true;
  }
  // Scratch buffers are kept for the next input, but one huge input must not pin
  // its memory for the rest of the run.
  for (std::string* buffer : {&scratch.repaired, &scratch.rebuilt})
    if (buffer->capacity() > (64u << 20)) std::string().swap(*buffer);
  return o;
}

}  // namespace phishing_scan
