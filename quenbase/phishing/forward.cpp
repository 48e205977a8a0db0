// A message that opens with a forwarded block: whoever forwarded it is the sender
// that the headers show, while the original sender stands only in the quoted
// "From:" line. The markers are those that the common mail programs write, in
// English, Portuguese, Spanish, French and German.
#include "quenbase/phishing/carried_checks_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>

namespace quenbase::phishing {

namespace {

// The forwarded block must begin within this many characters of the text's start:
// room for a short note of the forwarder's, or the head of an HTML body.
constexpr std::size_t OPENING = 1000;
// The quoted From line must stand within this many bytes after the marker.
constexpr std::size_t HEADER_REACH = 600;
// The quoted sender is kept to this many characters.
constexpr std::size_t SHOWN_SENDER = 200;

// Markers that only a forward writes: the dashed lines of webmail and desktop
// programs ("---------- Forwarded message ---------") and the line that some
// programs end with a colon ("Begin forwarded message:").
constexpr std::string_view FORWARD_MARKER =
    R"((?:-{2,}[ \t]*(?:forwarded message|mensagem (?:re)?encaminhada|mensaje reenviado|)"
    R"(message (?:transf[ée]r[ée]|r[ée]exp[ée]di[ée])|weitergeleitete nachricht)[ \t]*-{2,})"
    R"(|(?m:^)[ \t>]*(?:begin forwarded message|in[ií]cio da mensagem (?:re)?encaminhada|)"
    R"((?:comienzo|inicio) del mensaje reenviado|d[ée]but du message (?:transf[ée]r[ée]|r[ée]exp[ée]di[ée])|)"
    R"(anfang der weitergeleiteten nachricht)[ \t]*:))";

// Markers that replies write too ("-----Original Message-----", the underscore rule
// above an Outlook header block): a forward only under a forwarding subject.
constexpr std::string_view ORIGINAL_MARKER =
    R"((?:-{2,}[ \t]*(?:original message|mensagem original|mensaje original|message d'origine|)"
    R"(message original|urspr(?:ü|ue)ngliche nachricht|original-nachricht)[ \t]*-{2,}|_{10,}))";

// "Fwd:", "Fw:", "TR:", "WG:", "RV:", "Enc:" near the start of the subject.
constexpr std::string_view FORWARD_SUBJECT = R"(^(?:[^:]{0,20}:[ \t]*)??\b(?:fwd?|tr|wg|rv|enc)[ \t]*:)";

// The quoted sender's line, in the same languages (and Italian and Dutch, whose
// programs share the layout), with the emphasis that plain-text copies of bold
// labels keep.
constexpr std::string_view FROM_LINE =
    R"((?:^|[\s*>])(?:from|de|von|da|van|remitente|exp[ée]diteur|absender)[ \t*]*:[ \t*]*([^\r\n]+))";

// A further field of the quoted header block on the same line: in an HTML body with
// its tags taken out, the whole block can stand on one line.
constexpr std::string_view NEXT_FIELD =
    R"([\s*](?:sent|date|to|cc|subject|enviado|enviada|data|para|assunto|fecha|asunto|envoy[ée]|[àa]|objet|)"
    R"(gesendet|datum|an|betreff)[ \t*]*:)";

struct Patterns {
  text::Pattern forward{FORWARD_MARKER, text::Pattern::CASELESS};
  text::Pattern original{ORIGINAL_MARKER, text::Pattern::CASELESS};
  text::Pattern subject{FORWARD_SUBJECT, text::Pattern::CASELESS};
  text::Pattern from{FROM_LINE, text::Pattern::CASELESS};
  text::Pattern next_field{NEXT_FIELD, text::Pattern::CASELESS};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// The few character references that HTML mail writes around an address.
std::string without_entities(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> references[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#64;", "@"}, {"&nbsp;", " "}, {"&amp;", "&"},
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&')
      for (const auto& [from, to] : references)
        if (s.substr(i, from.size()) == from) {
          out += to;
          i += from.size();
          replaced = true;
          break;
        }
    if (!replaced) out += s[i++];
  }
  return out;
}

std::optional<std::string> quoted_sender(std::string_view block) {
  const auto line = patterns().from.search(block);
  if (!line) return std::nullopt;
  std::string_view value = line->str(block, 1);
  if (const auto next = patterns().next_field.search(value)) value = value.substr(0, next->begin());
  std::string cleaned = without_entities(value);
  std::string_view trimmed = text::trim(cleaned);
  while (!trimmed.empty() && trimmed.back() == '*') trimmed.remove_suffix(1);
  trimmed = text::trim(trimmed);
  if (trimmed.empty()) return std::nullopt;
  return text::cut(trimmed, SHOWN_SENDER);
}

}  // namespace

std::optional<Forward> _forwarded_block(std::string_view readable, std::string_view subject) {
  const std::string opening = text::cut(text::trim(readable), OPENING);
  std::optional<text::Match> marker = patterns().forward.search(opening);
  if (!marker && patterns().subject.search(text::cut(subject, 40)))
    marker = patterns().original.search(opening);
  if (!marker) return std::nullopt;
  // The quoted header block follows the marker, in the whole text (it may run past
  // the opening).
  const std::string_view rest = text::trim(readable);
  const std::size_t start = marker->end();
  std::size_t reach = std::min(HEADER_REACH, rest.size() - start);
  // Never cut a character in two.
  while (start + reach < rest.size() && (static_cast<unsigned char>(rest[start + reach]) & 0xC0) == 0x80) --reach;
  return Forward{quoted_sender(rest.substr(start, reach))};
}

}  // namespace quenbase::phishing
