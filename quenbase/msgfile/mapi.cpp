#include "quenbase/msgfile/mapi.hpp"

#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/cfb.hpp"
#include "quenbase/msgfile/codepage.hpp"
#include "quenbase/msgfile/rtf.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

#include <gsf/gsf.h>

#include <algorithm>
#include <mutex>

namespace quenbase::msgfile {

namespace {

// Owns one GObject reference.
template <class T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* ptr) : p(ptr) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

[[noreturn]] void damaged(const std::string& why) { throw OpenError("damaged Outlook message: " + why); }

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// "__substg1.0_0037001F": identifier 0x0037, type 0x001F.
bool parse_value_stream(std::string_view name, std::uint16_t& id, std::uint16_t& type) {
  constexpr std::string_view PREFIX = "__substg1.0_";
  if (!name.starts_with(PREFIX) || name.size() != PREFIX.size() + 8) return false;
  std::uint32_t tag = 0;
  for (const char c : name.substr(PREFIX.size())) {
    const int d = text::hex_value(c);
    if (d < 0) return false;
    tag = (tag << 4) | static_cast<std::uint32_t>(d);
  }
  id = static_cast<std::uint16_t>(tag >> 16);
  type = static_cast<std::uint16_t>(tag & 0xFFFF);
  return true;
}

// libgsf reports a damaged directory (an entry seen twice, a size beyond the file,
// a block outside it) as a log message and skips what it cannot use; some of its
// messages carry its own log domains, some none, and GLib's own checks log under
// theirs. While the reader runs on a thread, every message logged on that thread,
// of any domain, is noted there instead of printed, and the file counts as damaged:
// no raw library line reaches the user, and half a message is never read. Logs of
// other threads, and of this one outside the reader, go where they went before.
thread_local bool reading = false;
thread_local std::string gsf_complaint;

struct Forward {
  GLogFunc handler = g_log_default_handler;
  gpointer data = nullptr;
};

void route(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer forward) {
  if (!reading) {
    const Forward& to = *static_cast<const Forward*>(forward);
    to.handler(domain, level, message, to.data);
    return;
  }
  if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) && gsf_complaint.empty())
    gsf_complaint = message ? message : "unreadable container";
}

// Set once for the process, before the first file is read. The domains that have
// handlers of their own are caught by name; every other domain by the default
// handler, which hands on what is not the reader's to the handler it replaced.
void catch_library_logs() {
  static Forward previous;
  previous.handler = g_log_set_default_handler(route, &previous);
  if (!previous.handler) previous.handler = g_log_default_handler;
  static Forward plain;  // the named domains had GLib's default handler
  constexpr auto LEVELS = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
  for (const char* domain : {static_cast<const char*>(nullptr), "libgsf", "libgsf:msole", "GLib", "GLib-GObject", "GLib-GIO"})
    g_log_set_handler(domain, LEVELS, route, &plain);
}

// Marks the running thread as inside the reader for as long as it lives.
struct Reading {
  Reading() {
    reading = true;
    gsf_complaint.clear();
  }
  ~Reading() {
    reading = false;
    gsf_complaint.clear();
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
};

void check_complaints() {
  if (gsf_complaint.empty()) return;
  gsf_complaint.clear();
  damaged("its container structure is broken");
}

class Reader {
 public:
  explicit Reader(std::size_t file_size) : file_size_(file_size) {}

  // The whole stream `input`, its size checked against what the file can hold.
  std::string read_stream(GsfInput* input) {
    const gsf_off_t size = gsf_input_size(input);
    if (size < 0 || static_cast<std::uint64_t>(size) > file_size_) damaged("a stream claims more than the file holds");
    // Streams may share sectors in a damaged file; the budget keeps the total read
    // in proportion to the file.
    read_total_ += static_cast<std::uint64_t>(size);
    if (read_total_ > 4 * static_cast<std::uint64_t>(file_size_) + (1u << 20)) damaged("streams overlap");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !gsf_input_read(input, static_cast<std::size_t>(size), reinterpret_cast<guint8*>(bytes.data())))
      damaged("a stream is cut short");
    return bytes;
  }

  // One property object stored in `dir`; `header` is the size of its property
  // stream's header (32 for a message, 24 for an attached one, 8 otherwise).
  void read_properties(GsfInfile* dir, std::size_t header, Properties& props) {
    for_each_entry(dir, [&](int i, std::string_view name) {
      std::uint16_t id = 0, type = 0;
      if (name == "__properties_version1.0") {
        Ref<GsfInput> child(gsf_infile_child_by_index(dir, i));
        if (!child.p) damaged("a stream cannot be opened");
        const std::string stream = read_stream(child.p);
        for (std::size_t at = header; at + 16 <= stream.size(); at += 16) {
          const std::uint32_t tag = le32(stream.data() + at);
          const auto t = static_cast<std::uint16_t>(tag & 0xFFFF);
          if (t == ptype::LONG || t == ptype::SYSTIME || t == 0x000B || t == 0x0014 || t == 0x0002)
            props.values.insert_or_assign(static_cast<std::uint16_t>(tag >> 16),
                                          Properties::Value{t, stream.substr(at + 8, 8)});
        }
      } else if (parse_value_stream(name, id, type) &&
                 (type == ptype::UNICODE || type == ptype::STRING8 || type == ptype::BINARY)) {
        Ref<GsfInput> child(gsf_infile_child_by_index(dir, i));
        if (!child.p) damaged("a stream cannot be opened");
        if (GSF_IS_INFILE(child.p) && gsf_infile_num_children(GSF_INFILE(child.p)) > 0) return;
        props.values.insert_or_assign(id, Properties::Value{type, read_stream(child.p)});
      }
    });
  }

  void read_message(GsfInfile* dir, std::size_t header, int depth_left, MapiMessage& msg) {
    read_properties(dir, header, msg.props);
    for_each_entry(dir, [&](int i, std::string_view name) {
      const bool recipient = name.starts_with("__recip_version1.0_#");
      const bool attachment = name.starts_with("__attach_version1.0_#");
      if (!recipient && !attachment) return;
      Ref<GsfInput> child(gsf_infile_child_by_index(dir, i));
      if (!child.p || !GSF_IS_INFILE(child.p)) return;
      GsfInfile* storage = GSF_INFILE(child.p);
      if (recipient) {
        read_properties(storage, 8, msg.recipients.emplace_back());
        return;
      }
      MapiAttachment& a = msg.attachments.emplace_back();
      read_properties(storage, 8, a.props);
      if (depth_left <= 0) return;
      Ref<GsfInput> embedded(gsf_infile_child_by_name(storage, "__substg1.0_3701000D"));
      if (embedded.p && GSF_IS_INFILE(embedded.p)) {
        a.message = std::make_unique<MapiMessage>();
        read_message(GSF_INFILE(embedded.p), 24, depth_left - 1, *a.message);
      }
    });
  }

 private:
  // Calls `visit(index, name)` for each named entry of `dir`, counting every entry:
  // a directory that loops back on itself would list entries without end.
  template <class Visit>
  void for_each_entry(GsfInfile* dir, Visit visit) {
    const int n = gsf_infile_num_children(dir);
    for (int i = 0; i < n; ++i) {
      if (++entries_ > 200000) damaged("its directory goes round in a circle");
      if (const char* name = gsf_infile_name_by_index(dir, i)) visit(i, std::string_view(name));
    }
  }

  std::size_t file_size_;
  std::uint64_t read_total_ = 0;
  std::size_t entries_ = 0;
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

MapiMessage read_mapi(std::string_view bytes, int max_depth) {
  static std::once_flag init;
  std::call_once(init, [] {
    gsf_init();
    catch_library_logs();
  });
  check_container(bytes);
  const Reading guard;  // declared first: the references below are released inside it
  Ref<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                           static_cast<gsf_off_t>(bytes.size()), FALSE));
  if (!input.p) damaged("it cannot be read");
  GError* err = nullptr;
  Ref<GsfInfile> root(gsf_infile_msole_new(input.p, &err));
  if (!root.p) {
    // libgsf's own words name its internals ("Inconsistent block allocation table").
    if (err) g_error_free(err);
    damaged("its container structure is broken");
  }
  check_complaints();
  MapiMessage msg;
  Reader(bytes.size()).read_message(root.p, 32, max_depth, msg);
  check_complaints();
  return msg;
}

}  // namespace quenbase::msgfile
