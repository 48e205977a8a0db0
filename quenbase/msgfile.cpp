#include "quenbase/msgfile.hpp"

#include "quenbase/msgfile/codepage_p.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/scan.hpp"

#include <cstdint>

namespace quenbase::msgfile {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view UTF16LE_BOM = "\xFF\xFE";
constexpr std::string_view UTF16BE_BOM = "\xFE\xFF";
constexpr std::string_view CFB_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::size_t SAMPLE = 8192;

// Windows' numbers for UTF-16, which from_codepage reads.
constexpr int UTF16LE = 1200, UTF16BE = 1201;

int utf16_codepage(std::string_view bytes) {
  if (bytes.starts_with(UTF16LE_BOM)) return UTF16LE;
  if (bytes.starts_with(UTF16BE_BOM)) return UTF16BE;
  return 0;
}

// Six of the eight signature bytes in place, or a file too short for a whole
// signature that starts with at least four of them: what is left of an Outlook
// file after a damaged first sector or a cut at its very start.
bool is_near_outlook(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), CFB_SIGNATURE.size());
  std::size_t same = 0;
  for (std::size_t i = 0; i < n; ++i) same += bytes[i] == CFB_SIGNATURE[i];
  return n == CFB_SIGNATURE.size() ? same >= 6 : n >= 4 && same == n;
}

[[noreturn]] void no_message_at(std::size_t index) {
  throw OpenError("it holds no message " + std::to_string(index + 1));
}

bool is_control(unsigned char c) {
  if (c == 0x7F) return true;
  if (c >= 0x20) return false;
  return c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x0E && c != 0x0F && c != 0x1B;
}

// The rule written at the top of the header, on the first SAMPLE bytes.
bool is_binary(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, SAMPLE);
  // Every byte below 0x20 and DEL, line ends and tabs included: a bound on the
  // control bytes from above, counted at the speed of the byte scans. Text has far
  // fewer than one in sixteen, so nearly every file is settled here, undecoded.
  if (16 * text::scan::count_control_or(sample, '\x7F') < sample.size()) return false;
  std::size_t controls = 0, ill_formed = 0;
  for (std::size_t pos = 0; pos < sample.size();) {
    const auto c = static_cast<unsigned char>(sample[pos]);
    if (c < 0x80) {
      controls += is_control(c);
      ++pos;
      continue;
    }
    const std::size_t at = pos;
    // An ill-formed byte decodes as U+FFFD and advances by one; a well-formed
    // U+FFFD takes three.
    if (text::next_code_point(sample, pos) == U'\uFFFD' && pos == at + 1) ++ill_formed;
  }
  return 2 * (controls + ill_formed) >= sample.size() && 16 * controls >= sample.size();
}

}  // namespace

text::Utf8View text_view_of_bytes(std::string_view bytes, std::string& repaired) {
  if (const int cp = utf16_codepage(bytes)) {
    repaired = from_codepage(bytes.substr(2), cp);
    return text::Utf8View::repaired(repaired, repaired);
  }
  if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
  return text::Utf8View::repaired(bytes, repaired);
}

std::string text_of_bytes(std::string_view bytes) {
  std::string repaired;
  const std::string_view view = text_view_of_bytes(bytes, repaired).view();
  if (view.data() == repaired.data()) return repaired;
  return std::string(view);
}

bool is_outlook(std::string_view bytes) { return bytes.starts_with(CFB_SIGNATURE); }

void check_is_message(std::string_view bytes) {
  if (is_outlook(bytes)) return;
  if (bytes.empty()) throw OpenError("not a message: the file is empty");
  if (is_near_outlook(bytes)) throw OpenError("damaged Outlook message: its signature is wrong");
  if (utf16_codepage(bytes)) return;
  if (is_binary(bytes)) throw OpenError("not a message: binary data, such as a picture or an archive");
}

text::Utf8View message_view(std::string_view bytes, std::string& scratch) {
  check_is_message(bytes);
  if (is_outlook(bytes)) {
    scratch = outlook_message(bytes);
    return text::Utf8View::repaired(scratch, scratch);
  }
  return text_view_of_bytes(bytes, scratch);
}

std::string message_text(std::string_view bytes) {
  std::string scratch;
  const std::string_view view = message_view(bytes, scratch).view();
  if (view.data() == scratch.data()) return scratch;
  return std::string(view);
}

Opened open_bytes(std::string_view bytes, std::size_t index, const OpenProgress* progress) {
  const auto step = [progress](std::size_t size) {
    if (progress && progress->step) progress->step(size);
  };
  check_is_message(bytes);
  if (is_outlook(bytes)) {
    step(bytes.size());
    Opened opened{Format::outlook, outlook_message(bytes), 1};
    if (index != 0) no_message_at(index);
    return opened;
  }
  if (bytes.starts_with("From ")) {
    // Perhaps a mailbox: count its messages in one pass, keeping the one asked for.
    MboxReader mailbox(bytes, MboxReader::InMemory::bytes);
    Opened opened{Format::mbox, {}, 0};
    std::string message, chosen;
    while (mailbox.next(message)) {
      if (opened.messages++ == index) chosen.swap(message);
      if (progress && progress->counted) progress->counted();
    }
    if (opened.messages > 1) {
      if (index >= opened.messages) no_message_at(index);
      step(chosen.size());
      opened.text = text_of_bytes(chosen);
      return opened;
    }
  }
  if (index != 0) no_message_at(index);
  step(bytes.size());
  return Opened{Format::text, text_of_bytes(bytes), 1};
}

Opened open_message(const std::string& path, std::size_t limit) {
  std::string bytes;
  read_file(path, bytes, limit);
  return open_bytes(bytes);
}

}  // namespace quenbase::msgfile
