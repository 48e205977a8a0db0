// The content-stream text of pdf_text_p.hpp: one pass of PDF's lexical rules
// over the bytes, keeping of each operand only what the text operators read (a
// string's bytes, a TJ array's strings and gaps), so that no object is built.
#include "quenbase/carried/pdf_text_p.hpp"

#include <cstddef>
#include <vector>

namespace quenbase::carried {

namespace {

constexpr std::size_t MAX_OPERANDS = 16;
constexpr int MAX_DEPTH = 64;
// Longer numbers are left to qpdf (its integers are 64-bit).
constexpr std::size_t MAX_NUMBER_LENGTH = 15;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
bool is_regular(char c) { return !is_space(c) && !is_delimiter(c); }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a run of regular characters is: a number as PDF writes one (an optional
// sign, digits with at most one point, at least one digit), a keyword that
// stands for a value, or an operator.
enum class Word { number, keyword, operator_, unsure };

Word kind_of_word(std::string_view word) {
  if (word == "true" || word == "false" || word == "null") return Word::keyword;
  std::size_t i = (word[0] == '+' || word[0] == '-') ? 1 : 0;
  bool digit = false, point = false;
  for (; i < word.size(); ++i) {
    if (word[i] >= '0' && word[i] <= '9') {
      digit = true;
    } else if (word[i] == '.' && !point) {
      point = true;
    } else {
      // Signs and points without a digit, or more of them, are left to the full parser.
      const bool numeric = word.find_first_not_of("+-.0123456789") == std::string_view::npos;
      return numeric ? Word::unsure : Word::operator_;
    }
  }
  if (!digit) return Word::unsure;
  return word.size() > MAX_NUMBER_LENGTH ? Word::unsure : Word::number;
}

// Whether a number (as kind_of_word judges one) is WORD_GAP below zero or
// further, told from its digits (no conversion, which the locale could sway).
bool is_wide_gap(std::string_view number) {
  if (number[0] != '-') return false;
  std::string_view whole = number.substr(1, number.find('.') == std::string_view::npos ? std::string_view::npos
                                                                                         : number.find('.') - 1);
  while (!whole.empty() && whole[0] == '0') whole.remove_prefix(1);
  static_assert(WORD_GAP == 250);
  return whole.size() > 3 || (whole.size() == 3 && whole >= "250");
}

// One operand, as much of it as the text operators read.
struct Operand {
  enum class Type { other, string, array, number } type = Type::other;
  std::string shown;      // a string's bytes; an array's strings and gaps, already as text
  bool wide_gap = false;  // a number of WORD_GAP below zero or further
};

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  std::optional<std::string> run() {
    while (true) {
      skip_space();
      if (at_ >= s_.size()) return std::move(text_);
      const char c = s_[at_];
      if (c == ')' || c == '>' || c == ']' || c == '}' || c == '{') return std::nullopt;
      if (is_regular(c)) {
        const std::string_view word = read_word();
        switch (kind_of_word(word)) {
          case Word::number: push(Operand{Operand::Type::number, {}, is_wide_gap(word)}); break;
          case Word::keyword: push(Operand{}); break;
          case Word::operator_:
            if (!operate(word)) return std::nullopt;
            break;
          case Word::unsure: return std::nullopt;
        }
        continue;
      }
      Operand operand;
      if (!read_object(operand, 0)) return std::nullopt;
      push(std::move(operand));
    }
  }

 private:
  void skip_space() {
    while (at_ < s_.size()) {
      if (is_space(s_[at_])) {
        ++at_;
      } else if (s_[at_] == '%') {
        while (at_ < s_.size() && s_[at_] != '\n' && s_[at_] != '\r') ++at_;
      } else {
        return;
      }
    }
  }

  std::string_view read_word() {
    const std::size_t start = at_;
    while (at_ < s_.size() && is_regular(s_[at_])) ++at_;
    return s_.substr(start, at_ - start);
  }

  void push(Operand operand) {
    if (operands_.size() < MAX_OPERANDS) operands_.push_back(std::move(operand));
  }

  static void show(const std::string& bytes, std::string& out) {
    for (const char c : bytes) {
      const unsigned char u = static_cast<unsigned char>(c);
      out += (u > 0x20 && u < 0x7F) ? c : ' ';
    }
  }

  // An operator: what it shows, then its operands are spent. False for one
  // that a full parser reads otherwise (an inline image, an object reference).
  bool operate(std::string_view op) {
    if (op == "ID" || op == "BI" || op == "EI" || op == "R") return false;
    const Operand* last = operands_.empty() ? nullptr : &operands_.back();
    if (op == "Tj" || op == "'" || op == "\"") {
      if (last != nullptr && last->type == Operand::Type::string) show(last->shown, text_);
      if (op != "Tj") text_ += '\n';
    } else if (op == "TJ") {
      if (last != nullptr && last->type == Operand::Type::array) text_ += last->shown;
    } else if (op == "Td" || op == "TD" || op == "T*" || op == "Tm" || op == "BT" || op == "ET") {
      text_ += '\n';
    }
    operands_.clear();
    return true;
  }

  // A string, a name, an array or a dictionary, starting at its delimiter (or,
  // inside an array or a dictionary, a number or a keyword). False for what is
  // left to the full parser.
  bool read_object(Operand& out, int depth) {
    const char c = s_[at_];
    if (c == '(') return read_literal(out);
    if (c == '/') {
      ++at_;
      read_word();
      return true;
    }
    if (c == '<' && at_ + 1 < s_.size() && s_[at_ + 1] == '<') {
      at_ += 2;
      return read_container(out, ">>", depth + 1);
    }
    if (c == '<') return read_hex(out);
    if (c == '[') {
      ++at_;
      out.type = Operand::Type::array;
      return read_container(out, "]", depth + 1);
    }
    if (is_regular(c)) {
      const std::string_view word = read_word();
      const Word kind = kind_of_word(word);
      if (kind == Word::number) {
        out.type = Operand::Type::number;
        out.wide_gap = is_wide_gap(word);
      }
      // An operator inside an array or a dictionary is the full parser's to judge.
      return kind == Word::number || kind == Word::keyword;
    }
    return false;
  }

  // The items of an array (its strings and wide gaps kept as text) or of a
  // dictionary (names for its keys, each with a value), up to `close`.
  bool read_container(Operand& out, std::string_view close, int depth) {
    if (depth > MAX_DEPTH) return false;
    const bool array = close == "]";
    bool key_next = !array;
    while (true) {
      skip_space();
      if (at_ >= s_.size()) return false;
      if (s_.substr(at_, close.size()) == close) {
        at_ += close.size();
        return array || key_next;
      }
      const char c = s_[at_];
      if (c == ')' || c == '>' || c == ']' || c == '}' || c == '{') return false;
      if (!array && key_next && c != '/') return false;
      Operand item;
      if (!read_object(item, depth)) return false;
      if (!array) {
        key_next = !key_next;
        continue;
      }
      if (item.type == Operand::Type::string)
        show(item.shown, out.shown);
      else if (item.type == Operand::Type::number && item.wide_gap)
        out.shown += ' ';
    }
  }

  bool read_literal(Operand& out) {
    out.type = Operand::Type::string;
    ++at_;
    int nesting = 1;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '\\') {
        if (at_ >= s_.size()) return false;
        const char e = s_[at_++];
        switch (e) {
          case 'n': out.shown += '\n'; break;
          case 'r': out.shown += '\r'; break;
          case 't': out.shown += '\t'; break;
          case 'b': out.shown += '\b'; break;
          case 'f': out.shown += '\f'; break;
          case '(': case ')': case '\\': out.shown += e; break;
          case '\r':
          case '\n':
            // A line continued: the break is no part of the string.
            if (e == '\r' && at_ < s_.size() && s_[at_] == '\n') ++at_;
            break;
          default:
            if (e >= '0' && e <= '7') {
              int value = e - '0';
              for (int k = 0; k < 2 && at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '7'; ++k)
                value = value * 8 + (s_[at_++] - '0');
              if (value > 0xFF) return false;
              out.shown += static_cast<char>(value);
            } else {
              return false;  // an escape PDF does not define: the full parser's to judge
            }
        }
        continue;
      }
      if (c == '(') ++nesting;
      if (c == ')' && --nesting == 0) return true;
      if (c == '\r') return false;  // how a bare carriage return stands in a string is the full parser's to say
      out.shown += c;
    }
    return false;
  }

  bool read_hex(Operand& out) {
    out.type = Operand::Type::string;
    ++at_;
    int high = -1;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '>') {
        if (high >= 0) out.shown += static_cast<char>(high << 4);
        return true;
      }
      if (is_space(c)) continue;
      const int v = hex_value(c);
      if (v < 0) return false;
      if (high < 0) {
        high = v;
      } else {
        out.shown += static_cast<char>((high << 4) | v);
        high = -1;
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::string text_;
  std::vector<Operand> operands_;
};

}  // namespace

std::optional<std::string> content_stream_text(std::string_view content) { return Scanner(content).run(); }

}  // namespace quenbase::carried
