// The readable text and the HTML of a message: the first non-empty plain-text part
// and the first non-empty HTML part, whatever their disposition.
#include "quenbase/phishing/anchor_scan_p.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/mime.hpp"

#include <memory>
#include <utility>

namespace quenbase::phishing {

namespace {

// The text of `part`: in place when its body needs no decoding, else decoded into `kept`.
std::string_view text_of(const mime::ParsedMessage& part, std::unique_ptr<const std::string>& kept) {
  std::string decoded;
  const std::string_view text = part.text_content(decoded);
  if (text.data() != decoded.data()) return text;
  kept = std::make_unique<const std::string>(std::move(decoded));
  return *kept;
}

BodyParts text_and_html(const mime::ParsedMessage& msg) {
  BodyParts found;
  const std::vector<const mime::ParsedMessage*> parts =
      msg.has_subparts() ? msg.all_parts() : std::vector<const mime::ParsedMessage*>{&msg};
  for (const mime::ParsedMessage* part : parts) {
    // Only a part whose slot is still open is decoded, so a later part with an
    // unknown charset cannot spoil what an earlier one gave.
    const std::string type = part->content_type();
    if (type == "text/plain" && found.readable.empty()) {
      found.readable = text_of(*part, found.readable_text);
      found.readable_part = part;
    } else if (type == "text/html" && found.html.empty()) {
      found.html = text_of(*part, found.html_text);
      found.html_part = part;
    }
  }
  // A part that gave nothing is no source of the body.
  if (found.readable.empty()) found.readable_part = nullptr;
  if (found.html.empty()) found.html_part = nullptr;
  return found;
}

}  // namespace

BodyParts _body_parts(const mime::ParsedMessage& msg) {
  BodyParts found;
  try {
    found = text_and_html(msg);
  } catch (const mime::UnknownCharset&) {
    // A part in a character set no converter knows: the caller then reads the whole
    // paste instead, which is the safer fallback than half a message. Any other
    // failure is a fault and goes on to the caller.
    BodyParts failed;
    failed.failed = true;
    return failed;
  }
  if (found.readable.empty() && !found.html.empty()) {
    found.readable_text = std::make_unique<const std::string>(replace_tags(found.html, " "));
    found.readable = *found.readable_text;
  }
  return found;
}

std::pair<std::string, std::string> _body_text(const mime::ParsedMessage& msg) {
  const BodyParts found = _body_parts(msg);
  return {std::string(found.readable), std::string(found.html)};
}

}  // namespace quenbase::phishing
