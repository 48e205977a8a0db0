// Office Open XML: a ZIP (read with minizip, from memory) of XML parts (read with
// expat, streaming). Two passes over the entries: the relationship parts first,
// which name each external target by an id, then the other parts, where a
// hyperlink that refers to such an id gives the target with the text it shows,
// and a HYPERLINK field gives its own target with its result as the text. The
// external targets that no hyperlink showed follow, in the order of their parts.
//
// Only entries stored or deflated, and not encrypted, are read, so that of the
// ZIP's methods only zlib's inflate meets the bytes; every read is bounded in
// entries and in inflated bytes, whatever the directory claims.
#include "quenbase/carried.hpp"
#include "quenbase/carried/links_p.hpp"
#include "quenbase/carried/xml_p.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

#include <unzip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quenbase::carried {

namespace {

// The most entries looked at, and the most bytes inflated from all of them.
constexpr std::int64_t MAX_ENTRIES = 4096;
constexpr std::size_t MAX_INFLATED = 64u << 20;
// The most HTML parts kept, and the longest.
constexpr std::size_t MAX_HTML_DOCUMENTS = 16;
constexpr std::size_t MAX_HTML_SIZE = 4u << 20;
// How deep fields may nest inside each other's code or result.
constexpr std::size_t MAX_FIELD_DEPTH = 16;
// The longest field code kept.
constexpr std::size_t MAX_FIELD_CODE = 8192;

// A ZIP's directory ends with one end record; a file with many of them in its
// last 64 KiB is not one that a program wrote, and is refused.
constexpr std::size_t MAX_END_RECORDS = 4;

using State = Content::State;

using text::lower_ascii;

bool iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && text::iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

std::size_t count_end_records(std::string_view bytes) {
  const std::size_t tail = std::min<std::size_t>(bytes.size(), 65535 + 22);
  const std::string_view window = bytes.substr(bytes.size() - tail);
  std::size_t count = 0;
  for (std::size_t at = window.find("PK\x05\x06"); at != std::string_view::npos; at = window.find("PK\x05\x06", at + 1))
    ++count;
  return count;
}

// The relationship part that belongs to the part `name`: "word/document.xml" has
// "word/_rels/document.xml.rels".
std::string relationships_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(base) + ".rels";
}

// The target of a HYPERLINK field code (HYPERLINK "https://…" \o "tip"), or
// empty when the code is another field or links within the document alone (\l).
std::string hyperlink_target(std::string_view code) {
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < code.size() && (code[at] == ' ' || code[at] == '\t' || code[at] == '\r' || code[at] == '\n')) ++at;
  };
  const auto next_argument = [&]() -> std::string {
    skip_blanks();
    std::string out;
    if (at < code.size() && (code[at] == '"' || code[at] == '\xE2')) {
      // A quoted argument, in straight quotes or in the curly ones a word processor may put.
      const bool curly = code[at] == '\xE2';
      if (curly) {
        if (code.substr(at, 3) != "\xE2\x80\x9C") return {};
        at += 3;
      } else {
        ++at;
      }
      while (at < code.size()) {
        if (!curly && code[at] == '"') break;
        if (curly && code.substr(at, 3) == "\xE2\x80\x9D") break;
        if (!curly && code[at] == '\\' && at + 1 < code.size() && code[at + 1] == '"') ++at;
        out += code[at++];
      }
      at = std::min(code.size(), at + (curly ? 3 : 1));
      return out;
    }
    while (at < code.size() && code[at] != ' ' && code[at] != '\t') out += code[at++];
    return out;
  };
  skip_blanks();
  if (!text::iequals_ascii(code.substr(at, 9), "HYPERLINK")) return {};
  at += 9;
  if (at < code.size() && code[at] != ' ' && code[at] != '\t' && code[at] != '"') return {};
  while (at < code.size()) {
    std::string argument = next_argument();
    if (argument.empty()) return {};
    if (argument[0] != '\\') return argument;
    // A switch: \l (a place in this document), \o (a tip), \t (a frame) take an
    // argument; \m and \n do not.
    if (argument == "\\l" || argument == "\\o" || argument == "\\t") next_argument();
  }
  return {};
}

// The external targets of one relationship part, by id and in the part's order.
struct Targets {
  std::map<std::string, std::string> by_id;
  std::vector<std::string> ids;
};
// Every relationship part's external targets, by the part's name.
using Relationships = std::map<std::string, Targets, std::less<>>;

class RelationshipReader : public XmlHandler {
 public:
  explicit RelationshipReader(Targets& targets) : targets_(targets) {}
  void start(std::string_view name, const XML_Char** attributes) override {
    if (local_name(name) != "Relationship") return;
    if (!text::iequals_ascii(attribute(attributes, "TargetMode"), "External")) return;
    const std::string_view id = attribute(attributes, "Id");
    const std::string_view target = attribute(attributes, "Target");
    if (!target.empty() && targets_.by_id.emplace(std::string(id), std::string(target)).second)
      targets_.ids.emplace_back(id);
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}

 private:
  Targets& targets_;
};

// One field of a document: its code while before its separator, then its result.
struct Field {
  std::string code;
  std::string result;
  bool in_result = false;
  bool simple = false;  // a fldSimple element, which ends with its element
};

// The hyperlinks and fields of one part of a document.
class PartReader : public XmlHandler {
 public:
  PartReader(const Targets* targets, std::set<std::string>& shown_ids, LinkList& links)
      : targets_(targets), shown_ids_(shown_ids), links_(links) {}

  void start(std::string_view name, const XML_Char** attributes) override {
    const std::string_view local = local_name(name);
    if (local == "t") {
      in_text_ = true;
    } else if (local == "instrText") {
      in_code_ = true;
    } else if (local == "fldChar") {
      const std::string_view type = attribute(attributes, "fldCharType");
      if (type == "begin")
        open_field(false);
      else if (type == "separate" && open_fields() > 0 && fields_.size() == open_fields())
        fields_.back().in_result = true;
      else if (type == "end")
        close_field();
    } else if (local == "fldSimple") {
      open_field(true);
      if (fields_.size() == open_fields()) {
        fields_.back().code = std::string(attribute(attributes, "instr")).substr(0, MAX_FIELD_CODE);
        fields_.back().in_result = true;
      }
    } else if (local == "hyperlink" || local == "hlinkClick") {
      const std::string_view id = attribute(attributes, "id", "relationships");
      const std::string_view display = attribute(attributes, "display");
      const std::string* target = find_target(id);
      if (local == "hyperlink" && target != nullptr && display.empty()) {
        // A document's hyperlink element: the text of its runs is what it shows.
        hyperlinks_.push_back({.target = *target, .shown = {}, .depth = depth_});
        shown_ids_.insert(std::string(id));
      } else if (target != nullptr) {
        // A sheet's hyperlink names its shown text; a drawing's click shows the run around it.
        add(*target, display);
        shown_ids_.insert(std::string(id));
      }
    }
    ++depth_;
  }

  void end(std::string_view name) override {
    --depth_;
    const std::string_view local = local_name(name);
    if (local == "t") {
      in_text_ = false;
    } else if (local == "instrText") {
      in_code_ = false;
    } else if (local == "fldSimple") {
      close_field();
    } else if (local == "hyperlink" && !hyperlinks_.empty() && hyperlinks_.back().depth == depth_) {
      add(hyperlinks_.back().target, hyperlinks_.back().shown);
      hyperlinks_.pop_back();
    }
  }

  void text(std::string_view text) override {
    if (in_code_ && open_fields() > 0 && fields_.size() == open_fields() && !fields_.back().in_result) {
      Field& field = fields_.back();
      field.code += text.substr(0, MAX_FIELD_CODE - std::min(MAX_FIELD_CODE, field.code.size()));
    }
    if (!in_text_) return;
    // The shown text of every field and hyperlink that this text stands inside.
    for (Field& field : fields_)
      if (field.in_result && field.result.size() < MAX_TEXT) field.result += text.substr(0, MAX_TEXT);
    for (Hyperlink& link : hyperlinks_)
      if (link.shown.size() < MAX_TEXT) link.shown += text.substr(0, MAX_TEXT);
  }

  bool over_limit() const { return links_.full(); }

 private:
  struct Hyperlink {
    std::string target;
    std::string shown;
    int depth;
  };

  const std::string* find_target(std::string_view id) const {
    if (targets_ == nullptr || id.empty()) return nullptr;
    const auto found = targets_->by_id.find(std::string(id));
    return found == targets_->by_id.end() ? nullptr : &found->second;
  }

  std::size_t open_fields() const { return open_; }

  void open_field(bool simple) {
    ++open_;
    // Fields nested deeper than the limit are counted, so that their ends pair up, but not kept.
    if (fields_.size() + 1 == open_ && fields_.size() < MAX_FIELD_DEPTH) {
      Field field;
      field.simple = simple;
      fields_.push_back(std::move(field));
    }
  }

  void close_field() {
    if (open_ == 0) return;
    if (fields_.size() == open_) {
      const Field& field = fields_.back();
      if (const std::string target = hyperlink_target(field.code); !target.empty()) add(target, field.result);
      fields_.pop_back();
    }
    --open_;
  }

  void add(std::string_view url, std::string_view shown) { links_.add(url, shown); }

  const Targets* targets_;
  std::set<std::string>& shown_ids_;
  LinkList& links_;
  std::vector<Field> fields_;
  std::size_t open_ = 0;
  std::vector<Hyperlink> hyperlinks_;
  int depth_ = 0;
  bool in_text_ = false;
  bool in_code_ = false;
};

// The bytes of the package, as minizip's file functions see them.
struct MemoryFile {
  std::string_view bytes;
  std::size_t at = 0;
};

voidpf memory_open(voidpf opaque, const void*, int) { return opaque; }
uLong memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  const std::size_t n = std::min<std::size_t>(size, file->bytes.size() - file->at);
  std::memcpy(buffer, file->bytes.data() + file->at, n);
  file->at += n;
  return static_cast<uLong>(n);
}
uLong memory_write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T memory_tell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->at; }
long memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<MemoryFile*>(stream);
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    base = file->at;
  else if (origin == ZLIB_FILEFUNC_SEEK_END)
    base = file->bytes.size();
  else if (origin != ZLIB_FILEFUNC_SEEK_SET)
    return -1;
  if (offset > file->bytes.size() - base) return -1;
  file->at = static_cast<std::size_t>(base + offset);
  return 0;
}
int memory_close(voidpf, voidpf) { return 0; }
int memory_error(voidpf, voidpf) { return 0; }

// A ZIP in memory, read with minizip (which converts no time stamps and so,
// unlike libraries that do, never looks up the local time zone).
class Package {
 public:
  explicit Package(std::string_view bytes) : file_{bytes} {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = &file_;
    archive_ = unzOpen2_64("package", &functions);
  }
  ~Package() {
    if (archive_ != nullptr) unzClose(archive_);
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  bool opened() const { return archive_ != nullptr; }

  // Visits the entries in the order of the directory, at most MAX_ENTRIES of
  // them, with each entry's name: `visit` returns false to stop. The state the
  // walk leaves: over_limit when entries were left unvisited for the limit,
  // damaged when the directory could not be walked to its end.
  template <typename Visit>
  State each_entry(Visit&& visit) {
    std::int64_t count = 0;
    for (int rc = unzGoToFirstFile(archive_); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(archive_)) {
      if (rc != UNZ_OK) return State::damaged;
      if (++count > MAX_ENTRIES) return State::over_limit;
      char name[1024];
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(archive_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return State::damaged;
      name[sizeof name - 1] = 0;
      current_ = info;
      if (!visit(std::string_view(name))) return State::read;
    }
    return State::read;
  }

  // Inflates the entry being visited chunk by chunk into `sink`, within what is
  // left of the budget; the state that reading it leaves (read, over_limit or damaged).
  template <typename Sink>
  State read(Sink&& sink) {
    if (current_.compression_method != 0 && current_.compression_method != Z_DEFLATED)
      return State::read;  // a method no Office program writes: not looked into
    if ((current_.flag & 1) != 0) return State::read;  // encrypted
    if (unzOpenCurrentFile(archive_) != UNZ_OK) return State::damaged;
    char buffer[64 * 1024];
    State state = State::read;
    while (true) {
      if (inflated_ >= MAX_INFLATED) {
        state = State::over_limit;
        break;
      }
      const std::size_t want = std::min(sizeof buffer, MAX_INFLATED - inflated_);
      const int got = unzReadCurrentFile(archive_, buffer, static_cast<unsigned>(want));
      if (got < 0) {
        state = State::damaged;
        break;
      }
      inflated_ += static_cast<std::size_t>(got);
      const bool last = got == 0;
      if (!sink(std::string_view(buffer, static_cast<std::size_t>(got)), last)) {
        state = State::damaged;
        break;
      }
      if (last) break;
    }
    // Closing checks the entry's CRC once it was read to its end.
    if (unzCloseCurrentFile(archive_) != UNZ_OK && state == State::read) state = State::damaged;
    return state;
  }

 private:
  MemoryFile file_;
  unzFile archive_ = nullptr;
  unz_file_info64 current_{};
  std::size_t inflated_ = 0;
};

// The worse of two states: damage over a limit over a whole read.
State worse(State a, State b) {
  const auto rank = [](State s) { return s == State::damaged ? 2 : s == State::over_limit ? 1 : 0; };
  return rank(b) > rank(a) ? b : a;
}

}  // namespace

Content read_office(std::string_view bytes) {
  Content content;
  if (count_end_records(bytes) > MAX_END_RECORDS) {
    content.state = State::damaged;
    return content;
  }
  Package package(bytes);
  if (!package.opened()) {
    content.state = State::damaged;
    return content;
  }

  // First the relationship parts, in the order of the package.
  Relationships relationships;
  std::vector<std::string> relationship_order;
  State walk = package.each_entry([&](std::string_view name) {
    if (!iends_with(name, ".rels")) return true;
    auto& targets = relationships[std::string(name)];
    relationship_order.emplace_back(name);
    RelationshipReader reader(targets);
    XmlStream stream(reader);
    content.state = worse(content.state, package.read([&](std::string_view chunk, bool last) {
                            return stream.feed(chunk, last);
                          }));
    return content.state == State::read;
  });
  content.state = worse(content.state, walk);

  // Then the parts, with the hyperlinks and fields in them.
  LinkList links;
  std::map<std::string, std::set<std::string>> shown_ids;
  if (content.state == State::read) {
    walk = package.each_entry([&](std::string_view name) {
      if (iends_with(name, ".xml") && name != "[Content_Types].xml") {
        const std::string rels = relationships_of(name);
        const auto found = relationships.find(rels);
        PartReader reader(found == relationships.end() ? nullptr : &found->second, shown_ids[rels], links);
        XmlStream stream(reader);
        content.state = worse(content.state, package.read([&](std::string_view chunk, bool last) {
                                return stream.feed(chunk, last) && !reader.over_limit();
                              }));
        if (reader.over_limit()) content.state = State::over_limit;
      } else if (iends_with(name, ".htm") || iends_with(name, ".html") || iends_with(name, ".xhtml")) {
        std::string html;
        bool too_big = false;
        const State read = package.read([&](std::string_view chunk, bool) {
          if (html.size() + chunk.size() > MAX_HTML_SIZE) too_big = true;
          if (!too_big) html += chunk;
          return !too_big;
        });
        if (too_big || content.html.size() == MAX_HTML_DOCUMENTS) {
          content.state = State::over_limit;
        } else {
          content.state = worse(content.state, read);
          if (read == State::read) content.html.push_back(clean_text(html, MAX_HTML_SIZE));
        }
      }
      return content.state == State::read;
    });
    content.state = worse(content.state, walk);
  }

  // Then the external targets that no hyperlink showed.
  for (const std::string& rels : relationship_order) {
    const auto& targets = relationships[rels];
    const auto& shown = shown_ids[rels];
    for (const std::string& id : targets.ids) {
      if (shown.count(id) != 0) continue;
      if (!links.add(targets.by_id.at(id))) {
        content.state = worse(content.state, State::over_limit);
        break;
      }
    }
  }
  content.links = links.take();
  return content;
}

}  // namespace quenbase::carried
