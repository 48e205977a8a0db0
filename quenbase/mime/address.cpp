#include "address_p.hpp"

#include "quenbase/text/ascii.hpp"

#include <optional>

namespace quenbase::mime::detail {

namespace {

bool is_special(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case ':': case ';':
    case '@': case '\\': case ',': case '.': case '"':
      return true;
    default:
      return false;
  }
}

bool has_special(std::string_view s) {
  for (char c : s)
    if (is_special(c)) return true;
  return false;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A quoted local part keeps its quotes unless it reads as a plain dot-atom.
std::string local_part(std::string_view content) {
  bool dot_atom = !content.empty() && content.front() != '.' && content.back() != '.';
  for (std::size_t i = 0; dot_atom && i < content.size(); ++i) {
    const char c = content[i];
    if (c == '.' ? (i > 0 && content[i - 1] == '.') : (is_special(c) || is_wsp(c) || c < 0x20)) dot_atom = false;
  }
  return dot_atom ? std::string(content) : quote(content);
}

enum class Kind { Space, Quoted, Word, Encoded, Literal, Special };

struct Token {
  Kind kind;
  std::string_view text;         // Word/Literal/Special: as written; Quoted: the content
  std::optional<EncodedWord> ew;  // Encoded
};

// Splits the value into RFC 5322 lexical tokens. Comments come back as Space;
// an unclosed quote, comment or domain literal runs to the end of the value.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  bool next(Token& t) {
    const std::size_t n = s_.size();
    if (pos_ >= n) return false;
    const std::size_t begin = pos_;
    const char c = s_[pos_];
    if (is_wsp(c)) {
      while (pos_ < n && is_wsp(s_[pos_])) ++pos_;
      t = {Kind::Space, {}, {}};
      return true;
    }
    if (c == '(') {
      int depth = 0;
      while (pos_ < n) {
        const char d = s_[pos_++];
        if (d == '\\') {
          if (pos_ < n) ++pos_;
        } else if (d == '(') {
          ++depth;
        } else if (d == ')' && --depth == 0) {
          break;
        }
      }
      t = {Kind::Space, {}, {}};
      return true;
    }
    if (c == '"') {
      ++pos_;
      while (pos_ < n && s_[pos_] != '"') pos_ += (s_[pos_] == '\\' && pos_ + 1 < n) ? 2 : 1;
      t = {Kind::Quoted, s_.substr(begin + 1, pos_ - begin - 1), {}};
      if (pos_ < n) ++pos_;
      return true;
    }
    if (c == '[') {
      while (pos_ < n && s_[pos_] != ']') ++pos_;
      if (pos_ < n) ++pos_;
      t = {Kind::Literal, s_.substr(begin, pos_ - begin), {}};
      return true;
    }
    if (c == '=') {
      if (auto w = match_encoded_word(s_, pos_)) {
        pos_ = w->end;
        t = {Kind::Encoded, s_.substr(begin, pos_ - begin), w};
        return true;
      }
    }
    if (is_special(c)) {
      ++pos_;
      t = {Kind::Special, s_.substr(begin, 1), {}};
      return true;
    }
    // An atom; an encoded word glued to its end starts a token of its own.
    ++pos_;
    while (pos_ < n && !is_special(s_[pos_]) && !is_wsp(s_[pos_])) {
      if (s_[pos_] == '=' && match_encoded_word(s_, pos_)) break;
      ++pos_;
    }
    t = {Kind::Word, s_.substr(begin, pos_ - begin), {}};
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string unescape(std::string_view quoted) {
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    out.push_back(quoted[i]);
  }
  return out;
}

// Words as they come in, encoded words decoded and the white space between two
// encoded words dropped. As a display name, a space stands wherever white
// space or a comment stood; as an addr-spec, only between two words, so that
// "john @ bank . example" reads john@bank.example.
class Words {
 public:
  Words(Charsets& cs, bool addr_spec) : cs_(cs), addr_spec_(addr_spec) {}
  void space() { space_ = true; }
  void encoded(const Token& t) {
    if (run_.active()) {
      space_ = false;  // white space between two encoded words goes
    } else {
      separate(true);
      word_last_ = true;
    }
    run_.add(*t.ew, cs_, s_);
  }
  void word(std::string_view t) {
    separate(true);
    s_.append(t);
    word_last_ = true;
  }
  void special(std::string_view t) {
    separate(false);
    s_.append(t);
    word_last_ = false;
  }
  std::string take() {
    run_.flush(s_);
    std::string out = std::string(text::trim_wsp(s_));
    s_.clear();
    space_ = word_last_ = false;
    return out;
  }

 private:
  void separate(bool is_word) {
    run_.flush(s_);
    if (space_ && !s_.empty() && (!addr_spec_ || (is_word && word_last_))) s_.push_back(' ');
    space_ = false;
  }
  Charsets& cs_;
  bool addr_spec_;
  std::string s_;
  WordRun run_;
  bool space_ = false, word_last_ = false;
};

// One mailbox (or the name of a group) while its tokens come in.
//
// A mailbox without angle brackets is read two ways until it ends: as an
// addr-spec, whose encoded words stay as written, and as a phrase, whose
// encoded words are decoded. An "@" between its tokens makes it an address.
// Mail is routed by the address as written, so an encoded word in the local
// part or the domain is never decoded: decoded, "=?..?=@a.example" could
// carry an "@" of its own and pass for an address at another domain.
struct Mailbox {
  explicit Mailbox(Charsets& charsets) : cs(charsets), name(cs, false), bare(cs, true), phrase(cs, true) {}
  Charsets& cs;
  Words name;        // the display name, should an address in angle brackets follow
  Words bare;        // the tokens as an addr-spec, for a mailbox without angle brackets
  Words phrase;      // the same tokens with their encoded words decoded, until an "@" comes
  std::string addr;  // inside the angle brackets, as written
  bool angle = false, in_angle = false, closed = false, has_at = false;

  // A token outside angle brackets.
  void add(const Token& t) {
    if (t.kind == Kind::Special && t.text == "@" && !has_at) {
      has_at = true;
      phrase.take();  // no longer needed: it is an address
    }
    switch (t.kind) {
      case Kind::Space:
        name.space();
        bare.space();
        if (!has_at) phrase.space();
        break;
      case Kind::Quoted: {
        const std::string content = unescape(t.text);
        const std::string local = local_part(content);
        name.word(decode_words(content, cs));
        bare.word(local);
        if (!has_at) phrase.word(local);
        break;
      }
      case Kind::Encoded:
        name.encoded(t);
        bare.word(t.text);
        if (!has_at) phrase.encoded(t);
        break;
      case Kind::Word:
      case Kind::Literal:
        name.word(t.text);
        bare.word(t.text);
        if (!has_at) phrase.word(t.text);
        break;
      case Kind::Special:
        name.word(t.text);
        bare.special(t.text);
        if (!has_at) phrase.special(t.text);
        break;
    }
  }

  // The rendered mailbox; empty when it held nothing.
  std::string take() {
    std::string display = name.take();
    std::string as_address = bare.take();
    std::string as_phrase = phrase.take();
    std::string out;
    if (angle) {
      if (display.empty())
        out = addr.empty() ? "<>" : addr;
      else
        out = (has_special(display) ? quote(display) : display) + " <" + addr + ">";
    } else {
      out = has_at ? std::move(as_address) : std::move(as_phrase);
    }
    addr.clear();
    angle = in_angle = closed = has_at = false;
    return out;
  }
};

}  // namespace

std::string render_address_list(std::string_view value, Charsets& charsets) {
  std::string out;
  std::string members;  // of the open group
  std::string group;    // its name
  bool in_group = false;
  Mailbox box(charsets);

  auto append = [](std::string& list, const std::string& item) {
    if (item.empty()) return;
    if (!list.empty()) list += ", ";
    list += item;
  };
  auto end_mailbox = [&] { append(in_group ? members : out, box.take()); };
  auto end_group = [&] {
    end_mailbox();
    std::string item = (has_special(group) ? quote(group) : group) + ":";
    if (!members.empty()) item += " " + members;
    item += ";";
    append(out, item);
    members.clear();
    group.clear();
    in_group = false;
  };

  Lexer lex(value);
  Token t;
  while (lex.next(t)) {
    if (box.in_angle) {
      // Inside angle brackets: the address as written (encoded words too),
      // without white space or comments; an obsolete route ("@a,@b:") ends at
      // its colon and is dropped.
      if (t.kind == Kind::Space) continue;
      if (t.kind == Kind::Special && t.text == ">") {
        box.in_angle = false;
        box.closed = true;
      } else if (t.kind == Kind::Special && t.text == ":") {
        box.addr.clear();
      } else if (t.kind == Kind::Quoted) {
        box.addr += local_part(unescape(t.text));
      } else {
        box.addr.append(t.text);
      }
      continue;
    }
    if (t.kind == Kind::Special) {
      const char c = t.text[0];
      if (c == ',') {
        end_mailbox();
        continue;
      }
      if (c == ';') {
        if (in_group)
          end_group();
        else
          end_mailbox();
        continue;
      }
      if (c == ':' && !in_group && !box.angle) {
        group = box.name.take();
        box.take();
        in_group = true;
        continue;
      }
      if (c == '<' && !box.angle) {
        box.angle = box.in_angle = true;
        continue;
      }
    }
    if (box.closed) continue;  // words after "<address>" belong to nothing
    box.add(t);
  }
  if (in_group)
    end_group();
  else
    end_mailbox();
  return out;
}

}  // namespace quenbase::mime::detail
