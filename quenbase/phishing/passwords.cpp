// The passwords that a message offers for its locked attachments: "Senha: 1234",
// "Password for the file: x7Kq", "PIN: 0000". Sending the password beside the
// locked file is how such mail gets past filters that cannot look inside it.
#include "quenbase/phishing/carried_checks_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>

namespace quenbase::phishing {

namespace {

// At most this many candidates are tried on each locked file.
constexpr std::size_t MAX_PASSWORDS = 8;

// The word for a password in the languages such mail comes in, then a few words
// on the same line ("de acesso", "for the file", "du fichier "), a colon, and the
// candidate: the next run of characters that are not white space.
const text::Pattern& offer_pattern() {
  static const text::Pattern re(
      R"(\b(?:passwords?|passwort|kennwort|passcode|passwd|pass|senha|contraseñas?|contrasenas?|clave|)"
      R"(mot de passe|mdp|code pin|pin|wachtwoord|parola|hasło|lösenord|salasana)\b)"
      R"([^:\r\n]{0,30}:[\t \x{A0}]*([^\s]+))",
      text::Pattern::CASELESS);
  return re;
}

// Quotation marks, brackets and emphasis around a word, and a sentence's
// punctuation after it, are not part of what the reader would type.
std::string_view unwrapped(std::string_view word) {
  static constexpr std::string_view leading = "\"'*([{<`";
  static constexpr std::string_view trailing = "\"'*)]}>`.,;!?";
  while (!word.empty() && leading.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && trailing.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  // Typographic quotation marks (three bytes each in UTF-8).
  for (std::string_view mark : {"\u201c", "\u201d", "\u2018", "\u2019", "\u00ab", "\u00bb"}) {
    if (word.starts_with(mark)) word.remove_prefix(mark.size());
    if (word.ends_with(mark)) word.remove_suffix(mark.size());
  }
  return word;
}

}  // namespace

std::vector<std::string> _offered_passwords(std::string_view text) {
  std::vector<std::string> found;
  auto add = [&found](std::string_view candidate) {
    if (candidate.empty() || found.size() >= MAX_PASSWORDS) return;
    if (std::find(found.begin(), found.end(), candidate) == found.end()) found.emplace_back(candidate);
  };
  for (const text::Match& m : offer_pattern().find_all(text, MAX_PASSWORDS * 4)) {
    const std::string_view word = m.str(text, 1);
    // The cleaned form first: "1234." is far more often "1234" than a password
    // that ends in a full stop, but both are tried.
    add(unwrapped(word));
    add(word);
  }
  return found;
}

}  // namespace quenbase::phishing
