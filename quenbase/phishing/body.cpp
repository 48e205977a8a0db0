// The readable text and the HTML of a message: the first non-empty plain-text part
// and the first non-empty HTML part, whatever their disposition.
#include "quenbase/phishing/anchor_scan_p.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/mime.hpp"

namespace quenbase::phishing {

namespace {

std::pair<std::string, std::string> text_and_html(const mime::ParsedMessage& msg) {
  std::pair<std::string, std::string> found;
  auto& [readable, html] = found;
  const std::vector<const mime::ParsedMessage*> parts =
      msg.has_subparts() ? msg.all_parts() : std::vector<const mime::ParsedMessage*>{&msg};
  for (const mime::ParsedMessage* part : parts) {
    // Only a part whose slot is still open is decoded, so a later part with an
    // unknown charset cannot spoil what an earlier one gave.
    const std::string type = part->content_type();
    if (type == "text/plain" && readable.empty())
      readable = part->text_content();
    else if (type == "text/html" && html.empty())
      html = part->text_content();
  }
  return found;
}

}  // namespace

std::pair<std::string, std::string> _body_text(const mime::ParsedMessage& msg) {
  std::pair<std::string, std::string> found;
  try {
    found = text_and_html(msg);
  } catch (const mime::UnknownCharset&) {
    // A part in a character set no converter knows: the caller then reads the whole
    // paste instead, which is the safer fallback than half a message. Any other
    // failure is a fault and goes on to the caller.
    return {};
  }
  if (found.first.empty() && !found.second.empty()) found.first = replace_tags(found.second, " ");
  return found;
}

}  // namespace quenbase::phishing
