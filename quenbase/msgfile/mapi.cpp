#include "quenbase/msgfile/mapi_p.hpp"

#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/cfb_p.hpp"
#include "quenbase/msgfile/codepage_p.hpp"
#include "quenbase/msgfile/rtf_p.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

#include <algorithm>

namespace quenbase::msgfile {

namespace {

[[noreturn]] void damaged(const std::string& why) { throw OpenError("damaged Outlook message: " + why); }

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

bool is_hex(std::string_view s) {
  for (const char c : s)
    if (text::hex_value(c) < 0) return false;
  return true;
}

constexpr std::string_view VALUE_PREFIX = "__substg1.0_";

// "__substg1.0_0037001F": identifier 0x0037, type 0x001F.
bool parse_value_stream(std::string_view name, std::uint16_t& id, std::uint16_t& type) {
  if (!name.starts_with(VALUE_PREFIX) || name.size() != VALUE_PREFIX.size() + 8) return false;
  std::uint32_t tag = 0;
  for (const char c : name.substr(VALUE_PREFIX.size())) {
    const int d = text::hex_value(c);
    if (d < 0) return false;
    tag = (tag << 4) | static_cast<std::uint32_t>(d);
  }
  id = static_cast<std::uint16_t>(tag >> 16);
  type = static_cast<std::uint16_t>(tag & 0xFFFF);
  return true;
}

// "__recip_version1.0_#00000000" and the like: `prefix` and eight hex digits.
bool is_numbered(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && name.size() == prefix.size() + 8 && is_hex(name.substr(prefix.size()));
}

constexpr std::string_view PROPERTIES = "__properties_version1.0";
constexpr std::string_view RECIPIENT = "__recip_version1.0_#";
constexpr std::string_view ATTACHMENT = "__attach_version1.0_#";
constexpr std::string_view NAMED = "__nameid_version1.0";

// True for every name that a property object's storage holds in a well-formed
// file: its property stream, its value streams (a multiple value's items as
// "__substg1.0_XXXXXXXX-XXXXXXXX"), its recipients and attachments and the
// named-property map.
bool is_known_name(std::string_view name) {
  if (name == PROPERTIES || name == NAMED) return true;
  if (is_numbered(name, RECIPIENT) || is_numbered(name, ATTACHMENT)) return true;
  if (!name.starts_with(VALUE_PREFIX)) return false;
  const std::string_view tag = name.substr(VALUE_PREFIX.size());
  if (tag.size() == 8) return is_hex(tag);
  return tag.size() == 17 && tag[8] == '-' && is_hex(tag.substr(0, 8)) && is_hex(tag.substr(9));
}

// True for a name that is none of the known ones but was one before a byte of it
// was damaged: it keeps the "__" that only those names start with, or it has the
// length of one of them and differs from its fixed text in at most two places.
// Behind such a name stands a recipient, an attachment or a property the message
// would otherwise lose without a word. Other programs' entries (a document's
// summary information, say) look like neither and are left alone.
bool is_damaged_name(std::string_view name) {
  if (is_known_name(name)) return false;
  if (name.starts_with("__")) return true;
  std::u32string units;
  for (std::size_t pos = 0; pos < name.size();) units += text::next_code_point(name, pos);
  struct Form {
    std::string_view fixed;
    std::size_t length;
  };
  static constexpr Form FORMS[] = {{PROPERTIES, 23}, {NAMED, 19},        {RECIPIENT, 28},
                                   {ATTACHMENT, 29}, {VALUE_PREFIX, 20}, {VALUE_PREFIX, 29}};
  for (const Form& form : FORMS) {
    if (units.size() != form.length) continue;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < form.fixed.size(); ++i) differ += units[i] != static_cast<char32_t>(form.fixed[i]);
    if (differ <= 2) return true;
  }
  return false;
}

constexpr int ATTACH_EMBEDDED_MESSAGE = 5;

class Reader {
 public:
  explicit Reader(const Container& file) : file_(file) {}

  // One property object stored in `dir`; `header` is the size of its property
  // stream's header (32 for a message, 24 for an attached one, 8 otherwise).
  void read_properties(Container::Id dir, std::size_t header, Properties& props) {
    for (const Container::Id child : file_.children(dir)) {
      const std::string name = file_.name(child);
      if (is_damaged_name(name)) damaged("a name in its directory is damaged, so a part of the message cannot be read");
      const bool stream = file_.kind(child) == Container::Kind::stream;
      std::uint16_t id = 0, type = 0;
      if (name == PROPERTIES && stream) {
        const std::string values = file_.stream(child);
        for (std::size_t at = header; at + 16 <= values.size(); at += 16) {
          const std::uint32_t tag = le32(values.data() + at);
          const auto t = static_cast<std::uint16_t>(tag & 0xFFFF);
          if (t == ptype::LONG || t == ptype::SYSTIME || t == 0x000B || t == 0x0014 || t == 0x0002)
            props.values.insert_or_assign(static_cast<std::uint16_t>(tag >> 16),
                                          Properties::Value{t, values.substr(at + 8, 8)});
        }
      } else if (stream && parse_value_stream(name, id, type) &&
                 (type == ptype::UNICODE || type == ptype::STRING8 || type == ptype::BINARY)) {
        props.values.insert_or_assign(id, Properties::Value{type, file_.stream(child)});
      }
    }
  }

  void read_message(Container::Id dir, std::size_t header, int depth_left, MapiMessage& msg) {
    read_properties(dir, header, msg.props);
    for (const Container::Id child : file_.children(dir)) {
      if (file_.kind(child) != Container::Kind::storage) continue;
      const std::string name = file_.name(child);
      const bool recipient = is_numbered(name, RECIPIENT);
      const bool attachment = is_numbered(name, ATTACHMENT);
      if (recipient) {
        read_properties(child, 8, msg.recipients.emplace_back());
        continue;
      }
      if (!attachment) continue;
      MapiAttachment& a = msg.attachments.emplace_back();
      read_properties(child, 8, a.props);
      // Only an attached message's object is a message; other objects (embedded
      // documents) hold storages of their own program's making.
      if (depth_left <= 0 || a.props.integer(prop::ATTACH_METHOD).value_or(0) != ATTACH_EMBEDDED_MESSAGE) continue;
      for (const Container::Id object : file_.children(child)) {
        if (file_.kind(object) != Container::Kind::storage || file_.name(object) != "__substg1.0_3701000D") continue;
        a.message = std::make_unique<MapiMessage>();
        read_message(object, 24, depth_left - 1, *a.message);
        break;
      }
      // An attached message whose storage went missing (its name damaged into
      // another property's) would leave an empty attachment in its place.
      if (!a.message) damaged("an attached message is missing from its directory");
    }
  }

 private:
  const Container& file_;
};

}  // namespace

const Properties::Value* Properties::find(std::uint16_t id) const {
  const auto it = values.find(id);
  return it == values.end() ? nullptr : &it->second;
}

std::optional<std::int32_t> Properties::integer(std::uint16_t id) const {
  const Value* v = find(id);
  if (!v || v->bytes.size() < 4 || v->type != ptype::LONG) return std::nullopt;
  return static_cast<std::int32_t>(le32(v->bytes.data()));
}

std::optional<std::uint64_t> Properties::time(std::uint16_t id) const {
  const Value* v = find(id);
  if (!v || v->bytes.size() < 8 || v->type != ptype::SYSTIME) return std::nullopt;
  return le32(v->bytes.data()) | (static_cast<std::uint64_t>(le32(v->bytes.data() + 4)) << 32);
}

std::optional<std::string> Properties::text(std::uint16_t id, int codepage) const {
  const Value* v = find(id);
  if (!v) return std::nullopt;
  std::string out;
  if (v->type == ptype::UNICODE) {
    const std::string& b = v->bytes;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      char32_t u = static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
      if (u == 0) break;
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
        const char32_t lo = static_cast<unsigned char>(b[i + 2]) | (static_cast<unsigned char>(b[i + 3]) << 8);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      text::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
    }
  } else if (v->type == ptype::STRING8) {
    std::string_view b = v->bytes;
    if (const auto nul = b.find('\0'); nul != std::string_view::npos) b = b.substr(0, nul);
    out = from_codepage(b, codepage);
  } else {
    return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string_view> Properties::binary(std::uint16_t id) const {
  const Value* v = find(id);
  if (!v || v->type != ptype::BINARY) return std::nullopt;
  return std::string_view(v->bytes);
}

int MapiMessage::codepage() const {
  const auto positive = [&](std::uint16_t id) -> std::optional<int> {
    if (const auto v = props.integer(id); v && *v > 0) return *v;
    return std::nullopt;
  };
  if (const auto cp = positive(prop::MESSAGE_CODEPAGE)) return stored_codepage(*cp);
  if (const auto rtf = props.binary(prop::RTF_COMPRESSED)) {
    try {
      // The control words that name the code page come first in the document.
      if (const auto cp = rtf_ansicpg(decompress_rtf(*rtf, 4096)); cp && *cp > 0) return stored_codepage(*cp);
    } catch (const RtfError&) {
      // A damaged body is reported where the body is read.
    }
  }
  for (const std::uint16_t id : {prop::MESSAGE_LOCALE_ID, prop::LOCALE_ID})
    if (const auto lcid = positive(id))
      if (const int cp = codepage_of_locale(static_cast<std::uint32_t>(*lcid))) return cp;
  if (const auto cp = positive(prop::INTERNET_CODEPAGE)) return stored_codepage(*cp);
  return 1252;
}

int MapiMessage::html_codepage(std::string_view html) const {
  for (const std::uint16_t id : {prop::INTERNET_CODEPAGE, prop::MESSAGE_CODEPAGE}) {
    const auto cp = props.integer(id);
    if (!cp || *cp <= 0) continue;
    if (!is_transport_codepage(*cp)) return *cp;
    return text::is_ascii(html) ? *cp : stored_codepage(*cp);
  }
  return 1252;
}

namespace {

// The appointment properties in the file's named-property map, "__nameid_version1.0":
// its GUID stream (16 bytes a GUID), its entry stream (8 bytes an entry: the
// numeric name, then the GUID index and kind in 16 bits, then the property index;
// the property is 0x8000 plus that index). GUID indexes from 3 on name the GUID
// stream's GUIDs.
AppointmentIds appointment_ids(const Container& file) {
  // {00062002-0000-0000-C000-000000000046}, as stored.
  static constexpr char APPOINTMENT[16] = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           static_cast<char>(0xC0), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  constexpr std::uint32_t LOCATION = 0x8208, START_WHOLE = 0x820D, END_WHOLE = 0x820E;
  AppointmentIds ids;
  for (const Container::Id map : file.children(Container::ROOT)) {
    if (file.kind(map) != Container::Kind::storage || file.name(map) != NAMED) continue;
    std::string guids, entries;
    for (const Container::Id s : file.children(map)) {
      if (file.kind(s) != Container::Kind::stream) continue;
      const std::string name = file.name(s);
      if (name == "__substg1.0_00020102") guids = file.stream(s);
      else if (name == "__substg1.0_00030102") entries = file.stream(s);
    }
    for (std::size_t at = 0; at + 8 <= entries.size(); at += 8) {
      const std::uint32_t lid = le32(entries.data() + at);
      const std::uint32_t info = le32(entries.data() + at + 4);
      if (info & 1) continue;  // a name of characters
      const std::size_t guid = (info & 0xFFFF) >> 1;
      if (guid < 3 || (guid - 3 + 1) * 16 > guids.size() || guids.compare((guid - 3) * 16, 16, APPOINTMENT, 16) != 0)
        continue;
      const auto id = static_cast<std::uint16_t>(0x8000 + (info >> 16));
      if (lid == LOCATION) ids.location = id;
      else if (lid == START_WHOLE) ids.start = id;
      else if (lid == END_WHOLE) ids.end = id;
    }
  }
  return ids;
}

void share_appointment_ids(MapiMessage& m, const AppointmentIds& ids) {
  m.appointment = ids;
  for (MapiAttachment& a : m.attachments)
    if (a.message) share_appointment_ids(*a.message, ids);
}

}  // namespace

MapiMessage read_mapi(std::string_view bytes, int max_depth) {
  const Container file(bytes);
  MapiMessage msg;
  Reader(file).read_message(Container::ROOT, 32, max_depth, msg);
  share_appointment_ids(msg, appointment_ids(file));
  return msg;
}

}  // namespace quenbase::msgfile
