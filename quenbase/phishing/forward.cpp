// A message that opens with a forwarded block: whoever forwarded it is the sender
// that the headers show, while the original sender stands only in the quoted
// "From:" line. The markers are those that the common mail programs write, in
// English, Portuguese, Spanish, French and German.
#include "quenbase/phishing/carried_checks_p.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

namespace quenbase::phishing {

namespace {

// The forwarded block must begin within this many bytes of the text's start (as many
// characters in the Latin scripts of the markers): room for a short note of the
// forwarder's, or the head of an HTML body.
constexpr std::size_t OPENING = 1000;
// The quoted From line must stand within this many bytes after the marker.
constexpr std::size_t HEADER_REACH = 600;
// The quoted sender is kept to this many characters.
constexpr std::size_t SHOWN_SENDER = 200;

// The words of the dashed marker lines that only a forward writes, as in
// "---------- Forwarded message ---------", in lower case.
constexpr std::string_view FORWARD_LINES[] = {
    "forwarded message", "mensagem encaminhada", "mensagem reencaminhada", "mensaje reenviado",
    "message transf\u00e9r\u00e9", "message r\u00e9exp\u00e9di\u00e9", "weitergeleitete nachricht",
};
// The lines that open a forward and end with a colon ("Begin forwarded message:").
constexpr std::string_view FORWARD_OPENERS[] = {
    "begin forwarded message",           "in\u00edcio da mensagem encaminhada",
    "in\u00edcio da mensagem reencaminhada", "comienzo del mensaje reenviado",
    "inicio del mensaje reenviado",     "d\u00e9but du message transf\u00e9r\u00e9",
    "d\u00e9but du message r\u00e9exp\u00e9di\u00e9", "anfang der weitergeleiteten nachricht",
};
// Dashed lines that replies write too ("-----Original Message-----"): a forward only
// under a forwarding subject, as is Outlook's rule of underscores above a header block.
constexpr std::string_view ORIGINAL_LINES[] = {
    "original message", "mensagem original",      "mensaje original",         "message d'origine",
    "message original", "urspr\u00fcngliche nachricht", "urspruengliche nachricht", "original-nachricht",
};
constexpr std::size_t UNDERSCORE_RULE = 10;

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

// Whether `s` begins with `lower_phrase`, ASCII letters in either case; where it
// ends in `s`.
std::optional<std::size_t> phrase_at(std::string_view s, std::size_t pos, std::string_view lower_phrase) {
  if (s.size() - pos < lower_phrase.size()) return std::nullopt;
  for (std::size_t i = 0; i < lower_phrase.size(); ++i)
    if (text::lower_ascii(s[pos + i]) != lower_phrase[i]) return std::nullopt;
  return pos + lower_phrase.size();
}

std::size_t skip_blanks(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// Where the first marker line of `phrases` ends in `opening`: a run of two or more
// dashes, one of the phrases, and another such run. Only the runs are visited,
// so a message without dashes costs one search.
template <std::size_t N>
std::optional<std::size_t> dashed_marker(std::string_view opening, const std::string_view (&phrases)[N]) {
  for (std::size_t run = opening.find("--"); run != std::string_view::npos; run = opening.find("--", run)) {
    std::size_t pos = run;
    while (pos < opening.size() && opening[pos] == '-') ++pos;
    run = pos;
    pos = skip_blanks(opening, pos);
    for (std::string_view phrase : phrases) {
      const std::optional<std::size_t> end = phrase_at(opening, pos, phrase);
      if (!end) continue;
      std::size_t after = skip_blanks(opening, *end);
      if (opening.substr(after, 2) != "--") continue;
      while (after < opening.size() && opening[after] == '-') ++after;
      return after;
    }
  }
  return std::nullopt;
}

// Where the first line that is one of FORWARD_OPENERS and a colon ends: every line
// that ends with a colon is looked at from its start.
std::optional<std::size_t> opener_line(std::string_view opening) {
  for (std::size_t colon = opening.find(':'); colon != std::string_view::npos; colon = opening.find(':', colon + 1)) {
    const std::size_t after = skip_blanks(opening, colon + 1);
    if (after < opening.size() && opening[after] != '\n' && opening[after] != '\r') continue;
    // The line's start: just past the last line break before the colon.
    std::size_t start = colon;
    while (start > 0 && opening[start - 1] != '\n' && opening[start - 1] != '\r') --start;
    while (start < colon && (opening[start] == ' ' || opening[start] == '\t' || opening[start] == '>')) ++start;
    std::size_t end = colon;
    while (end > start && (opening[end - 1] == ' ' || opening[end - 1] == '\t')) --end;
    for (std::string_view phrase : FORWARD_OPENERS)
      if (end - start == phrase.size() && phrase_at(opening, start, phrase)) return colon + 1;
  }
  return std::nullopt;
}

// Where a rule of underscores ends.
std::optional<std::size_t> underscore_rule(std::string_view opening) {
  const std::size_t rule = opening.find(std::string(UNDERSCORE_RULE, '_'));
  if (rule == std::string_view::npos) return std::nullopt;
  std::size_t end = rule;
  while (end < opening.size() && opening[end] == '_') ++end;
  return end;
}

// The first `n` bytes of `s`, or fewer so as not to cut a character in two.
std::string_view head(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::optional<Forward> _forwarded_block(std::string_view readable, std::string_view subject) {
  const std::string_view text = text::trim(readable);
  const std::string_view opening = head(text, OPENING);
  std::optional<std::size_t> marker = dashed_marker(opening, FORWARD_LINES);
  if (!marker) marker = opener_line(opening);
  if (!marker && patterns().subject.search(head(subject, 60))) {
    marker = dashed_marker(opening, ORIGINAL_LINES);
    if (!marker) marker = underscore_rule(opening);
  }
  if (!marker) return std::nullopt;
  // The quoted header block follows the marker, in the whole text (it may run past
  // the opening).
  const std::string_view block = head(text.substr(*marker), HEADER_REACH);
  return Forward{quoted_sender(block)};
}

}  // namespace quenbase::phishing
