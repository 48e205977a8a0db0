#include "quenbase/msgfile/rtf.hpp"

#include "quenbase/msgfile/codepage.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

#include <array>
#include <map>
#include <vector>

namespace quenbase::msgfile {

namespace {

// The dictionary every compressed RTF stream starts from.
constexpr std::string_view INITIAL_DICTIONARY =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(INITIAL_DICTIONARY.size() == 207);

constexpr std::uint32_t COMPRESSED = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t UNCOMPRESSED = 0x414C454D;  // "MELA"

std::uint32_t le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

constexpr std::array<std::uint32_t, 256> CRC_TABLE = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

}  // namespace

std::uint32_t rtf_crc(std::string_view data) {
  std::uint32_t crc = 0;
  for (const char c : data) crc = CRC_TABLE[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::string decompress_rtf(std::string_view stream, std::size_t limit) {
  if (stream.size() < 16) throw RtfError("compressed RTF header cut short");
  const std::uint32_t compressed_size = le32(stream, 0);
  const std::uint32_t raw_size = le32(stream, 4);
  const std::uint32_t type = le32(stream, 8);
  if (compressed_size < 12 || compressed_size - 12 > stream.size() - 16)
    throw RtfError("compressed RTF cut short");
  const std::string_view data = stream.substr(16, compressed_size - 12);
  const std::size_t cap = std::min<std::size_t>(raw_size, limit);
  if (type == UNCOMPRESSED) return std::string(data.substr(0, cap));
  if (type != COMPRESSED) throw RtfError("unknown compressed RTF type");
  if (rtf_crc(data) != le32(stream, 12)) throw RtfError("compressed RTF fails its CRC check");

  std::array<char, 4096> dict{};
  std::copy(INITIAL_DICTIONARY.begin(), INITIAL_DICTIONARY.end(), dict.begin());
  std::size_t write = INITIAL_DICTIONARY.size();
  std::string out;
  out.reserve(std::min(cap, data.size() * 8));
  const auto put = [&](char c) {
    out += c;
    dict[write] = c;
    write = (write + 1) & 4095;
  };
  std::size_t pos = 0;
  while (out.size() < cap) {
    if (pos >= data.size()) break;
    const auto control = static_cast<unsigned char>(data[pos++]);
    for (int bit = 0; bit < 8 && out.size() < cap; ++bit) {
      if (!(control & (1u << bit))) {
        if (pos >= data.size()) break;
        put(data[pos++]);
        continue;
      }
      if (pos + 2 > data.size()) throw RtfError("compressed RTF cut short");
      const unsigned ref = (static_cast<unsigned char>(data[pos]) << 8) | static_cast<unsigned char>(data[pos + 1]);
      pos += 2;
      const std::size_t offset = ref >> 4;
      const std::size_t length = (ref & 15) + 2;
      if (offset == write) return out;  // the end marker
      for (std::size_t i = 0; i < length && out.size() < cap; ++i) put(dict[(offset + i) & 4095]);
    }
  }
  if (out.size() < cap) throw RtfError("compressed RTF ends before its end");
  return out;
}

namespace {

// Groups whose content is never text of the document.
bool is_hidden_destination(std::string_view word) {
  static constexpr std::string_view HIDDEN[] = {
      "fonttbl", "colortbl", "stylesheet", "info",     "pict",     "object",  "listtable",
      "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "themedata", "datastore",
      "latentstyles", "header", "footer", "filetbl", "revtbl"};
  for (std::string_view h : HIDDEN)
    if (word == h) return true;
  return false;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Group {
  bool hidden = false;   // inside a destination that holds no text
  bool htmltag = false;  // inside \*\htmltag: HTML as is
  bool htmlrtf = false;  // inside \htmlrtf … \htmlrtf0: RTF only, not HTML
  bool fonttbl = false;  // inside the font table
  int uc = 1;            // characters that stand in for each \uN
  int font = -1;         // the current font (\fN); -1: the default font (\deffN)
  int cpg = 0;           // a code page set for the group by \cpgN; 0: none
};

// The Windows code page of an RTF (and Windows GDI) character set; 0 for the
// character sets that mean "the document's code page" (ANSI, default, symbol) and
// for unknown ones.
int codepage_of_charset(long charset) {
  static constexpr std::pair<int, int> MAP[] = {
      {77, 10000},  {78, 10001},  {79, 10003},  {80, 10008},  {81, 10002},  {83, 10005}, {84, 10004},
      {85, 10006},  {86, 10081},  {87, 10021},  {88, 10029},  {89, 10007},  {128, 932},  {129, 949},
      {130, 1361},  {134, 936},   {136, 950},   {161, 1253},  {162, 1254},  {163, 1258}, {177, 1255},
      {178, 1256},  {186, 1257},  {204, 1251},  {222, 874},   {238, 1250},  {254, 437},  {255, 850}};
  for (const auto& [set, cp] : MAP)
    if (set == charset) return cp;
  return 0;
}

// A font of the font table: what its character set or code page says its text is in.
struct Font {
  int charset_cp = 0;  // from \fcharsetN
  int cpg = 0;         // from \cpgN, which takes precedence
};

class HtmlExtractor {
 public:
  HtmlExtractor(std::string_view rtf, int codepage) : rtf_(rtf), codepage_(codepage) {}

  std::string run() {
    std::vector<Group> stack{Group{}};
    while (pos_ < rtf_.size()) {
      const char c = rtf_[pos_];
      if (c == '{') {
        ++pos_;
        Group g = stack.back();
        open_group(g);
        if (stack.size() < 10000) stack.push_back(g);
        else stack.back() = g;  // absurdly deep: keep going without a stack of its own
      } else if (c == '}') {
        ++pos_;
        if (stack.size() > 1) stack.pop_back();
      } else if (c == '\\') {
        ++pos_;
        control(stack.back());
      } else {
        ++pos_;
        if (c != '\r' && c != '\n') byte(stack.back(), c);
      }
    }
    flush();
    return from_html_ ? std::move(html_) : std::string();
  }

 private:
  bool active(const Group& g) const { return !g.hidden && (g.htmltag || !g.htmlrtf); }

  // A group that starts with \* (an optional destination) holds no text unless it is
  // an \htmltag; a few well-known destinations hold none either.
  void open_group(Group& g) {
    std::size_t p = pos_;
    bool optional = false;
    if (rtf_.substr(p, 2) == "\\*") {
      optional = true;
      p += 2;
      while (p < rtf_.size() && (rtf_[p] == '\r' || rtf_[p] == '\n' || rtf_[p] == ' ')) ++p;
    }
    std::string_view word;
    if (p < rtf_.size() && rtf_[p] == '\\') {
      std::size_t e = p + 1;
      while (e < rtf_.size() && is_letter(rtf_[e])) ++e;
      word = rtf_.substr(p + 1, e - p - 1);
    }
    if (optional && word == "htmltag") {
      g.htmltag = true;
      g.hidden = false;
    } else if (optional || is_hidden_destination(word)) {
      g.hidden = true;
    }
    if (word == "fonttbl") g.fonttbl = true;
  }

  // The code page that a byte of text in `g` is in: the group's \cpg, else its
  // font's, else the document's.
  int codepage_of(const Group& g) const {
    if (g.cpg > 0) return g.cpg;
    const auto it = fonts_.find(g.font >= 0 ? g.font : default_font_);
    if (it != fonts_.end()) {
      if (it->second.cpg > 0) return it->second.cpg;
      if (it->second.charset_cp > 0) return it->second.charset_cp;
    }
    return codepage_;
  }

  // Font table entries and font changes, which decide the code page of text.
  void font_word(Group& g, std::string_view word, bool has_param, long long param) {
    if (!has_param || param < 0 || param > 0xFFFF) return;
    const int n = static_cast<int>(param);
    if (g.fonttbl) {
      if (word == "f") defining_font_ = n;
      else if (fonts_.size() < 4096 || fonts_.contains(defining_font_)) {
        if (word == "fcharset") fonts_[defining_font_].charset_cp = codepage_of_charset(n);
        else if (word == "cpg") fonts_[defining_font_].cpg = n;
      }
      return;
    }
    if (word == "f") g.font = n;
    else if (word == "cpg") g.cpg = n;
    else if (word == "deff") default_font_ = n;
  }

  void control(Group& g) {
    if (pos_ >= rtf_.size()) return;
    const char c = rtf_[pos_];
    if (!is_letter(c)) {
      ++pos_;
      switch (c) {
        case '\\': case '{': case '}': byte(g, c); break;
        case '\'': {
          const int hi = pos_ < rtf_.size() ? text::hex_value(rtf_[pos_]) : -1;
          const int lo = pos_ + 1 < rtf_.size() ? text::hex_value(rtf_[pos_ + 1]) : -1;
          if (hi < 0 || lo < 0) {  // a broken escape: drop it
            pos_ += hi >= 0 ? 1 : 0;
            break;
          }
          pos_ += 2;
          byte(g, static_cast<char>(hi * 16 + lo));
          break;
        }
        case '~': byte(g, '\xA0'); break;
        case '_': byte(g, '-'); break;
        case '\r': case '\n': emit_text(g, "\r\n"); break;
        default: break;  // \*, \-, \| and the like carry no text
      }
      return;
    }
    const std::size_t start = pos_;
    while (pos_ < rtf_.size() && is_letter(rtf_[pos_])) ++pos_;
    const std::string_view word = rtf_.substr(start, pos_ - start);
    bool has_param = false, negative = false;
    long long param = 0;
    if (pos_ < rtf_.size() && rtf_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    while (pos_ < rtf_.size() && is_digit(rtf_[pos_])) {
      has_param = true;
      if (param < 10000000) param = param * 10 + (rtf_[pos_] - '0');
      ++pos_;
    }
    if (negative) param = -param;
    if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word

    if (word == "f" || word == "fcharset" || word == "cpg" || word == "deff") font_word(g, word, has_param, param);
    else if (word == "plain") g.font = -1;
    else if (word == "htmlrtf") g.htmlrtf = !has_param || param != 0;
    else if (word == "fromhtml") from_html_ = true;
    else if (word == "ansicpg" && has_param) codepage_ = static_cast<int>(param);
    else if (word == "uc" && has_param) g.uc = static_cast<int>(std::max(0LL, param));
    else if (word == "par" || word == "line") emit_text(g, "\r\n");
    else if (word == "tab") emit_text(g, "\t");
    else if (word == "u" && has_param) {
      if (active(g)) {
        flush();
        const auto cp = static_cast<char32_t>(param < 0 ? param + 65536 : param);
        text::append_utf8(html_, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? U'\uFFFD' : cp);
      }
      fallback_left_ = g.uc;
    }
  }

  void emit_text(const Group& g, std::string_view s) {
    fallback_left_ = 0;
    if (active(g)) pending_ += s;
  }

  // A byte of text in the code page of its group. Bytes of one code page are
  // decoded together: a double-byte character comes as two \'hh escapes.
  void byte(const Group& g, char c) {
    if (fallback_left_ > 0) {
      --fallback_left_;
      return;
    }
    if (!active(g)) return;
    const int cp = codepage_of(g);
    if (cp != pending_cp_) {
      flush();
      pending_cp_ = cp;
    }
    pending_ += c;
  }

  void flush() {
    if (pending_.empty()) return;
    html_ += from_codepage(pending_, pending_cp_);
    pending_.clear();
  }

  std::string_view rtf_;
  std::size_t pos_ = 0;
  std::string html_, pending_;
  int codepage_;  // the document's: \ansicpg, else what the caller gives
  int pending_cp_ = 0;
  std::map<int, Font> fonts_;
  int defining_font_ = 0, default_font_ = 0;
  int fallback_left_ = 0;
  bool from_html_ = false;
};

}  // namespace

std::string html_from_rtf(std::string_view rtf, int codepage) { return HtmlExtractor(rtf, codepage).run(); }

std::optional<int> rtf_ansicpg(std::string_view rtf) {
  constexpr std::string_view WORD = "\\ansicpg";
  for (std::size_t at = rtf.find(WORD); at != std::string_view::npos; at = rtf.find(WORD, at + 1)) {
    std::size_t p = at + WORD.size();
    long value = 0;
    while (p < rtf.size() && is_digit(rtf[p]) && value < 100000) value = value * 10 + (rtf[p++] - '0');
    if (p > at + WORD.size() && (p == rtf.size() || !is_letter(rtf[p]))) return static_cast<int>(value);
  }
  return std::nullopt;
}

}  // namespace quenbase::msgfile
