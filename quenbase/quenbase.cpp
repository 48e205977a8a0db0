#include "quenbase/quenbase.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace quenbase {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// The per-user folder

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // No $HOME (a service, a stripped environment): ask the user database instead.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  throw fs::filesystem_error("cannot find the home folder",
                             std::make_error_code(std::errc::no_such_file_or_directory));
}

fs::path user_root() {
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && *appdata != '\0') return appdata;
  return home_folder();
}

// ---------------------------------------------------------------------------
// Writing
//
// The library writes the whole layout except one thing: it turns NaN and the
// infinities into null. So every subtree free of those goes through the library's
// own dump, and only the non-finite numbers themselves and the containers on the
// way down to them are written here, in the same layout.

std::string_view non_finite_word(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "Infinity" : "-Infinity";
}

bool is_non_finite(const Json& value) {
  return value.is_number_float() && !std::isfinite(value.get<double>());
}

// One pass over the document: refuses binary values, which have no JSON form
// (the library would write them as an object of bytes), and collects the
// containers that hold a non-finite number somewhere below them.
bool mark_non_finite(const Json& value, std::unordered_set<const Json*>& marked) {
  if (value.is_binary()) throw std::invalid_argument("a binary value has no JSON form");
  if (!value.is_structured()) return is_non_finite(value);
  bool below = false;
  for (const Json& child : value) below = mark_non_finite(child, marked) || below;
  if (below) marked.insert(&value);
  return below;
}

void indent(std::string& out, std::size_t depth) { out.append(2 * depth, ' '); }

// The library's dump of a subtree that starts at `depth`. With escaped output a
// raw line break only ever separates lines of the layout, so shifting each one
// moves the whole subtree to its depth.
void append_library_dump(std::string& out, const Json& value, std::size_t depth) {
  const std::string text = value.dump(2, ' ', true, Json::error_handler_t::strict);
  for (const char c : text) {
    out += c;
    if (c == '\n') indent(out, depth);
  }
}

void append_value(std::string& out, const Json& value, std::size_t depth,
                  const std::unordered_set<const Json*>& marked) {
  if (is_non_finite(value)) {
    out += non_finite_word(value.get<double>());
    return;
  }
  if (!marked.contains(&value)) {
    append_library_dump(out, value, depth);
    return;
  }
  // A marked container is never empty: it holds a non-finite number.
  const bool object = value.is_object();
  out += object ? "{\n" : "[\n";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    indent(out, depth + 1);
    if (object) {
      out += Json(it.key()).dump(-1, ' ', true, Json::error_handler_t::strict);
      out += ": ";
    }
    append_value(out, *it, depth + 1, marked);
  }
  out += '\n';
  indent(out, depth);
  out += object ? '}' : ']';
}

[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::system_category()));
}

// Closes the descriptor unless it was handed back by release().
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes `text` into a new or truncated file and flushes it to the disk, so that
// once it is renamed into place its content is there after a power cut too.
void write_durably(const fs::path& path, std::string_view text) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) fail("cannot open for writing", path);
  try {
    while (!text.empty()) {
      const ssize_t written = ::write(file.get(), text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("cannot write", path);
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(file.get()) != 0) fail("cannot flush to disk", path);
    // close() is where some file systems (NFS) report a failed write.
    if (::close(file.release()) != 0) fail("cannot close", path);
  } catch (...) {
    // A half-written file is of no use, and on a full disk it holds the space.
    ::unlink(path.c_str());
    throw;
  }
}

// Flushes the folder's entries, so that the rename itself survives a power cut.
// By now the new document is in place and every reader sees it, so this step can
// only add durability, never undo the save: a folder that cannot be opened (one
// the user may write to but not list) or flushed is left as it is, and the save
// stands as done.
void sync_folder(const fs::path& folder) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// ---------------------------------------------------------------------------
// Reading
//
// The library's parser rejects the bare words NaN, Infinity and -Infinity. A pre-pass
// turns each one that stands outside a string into an empty string token and notes
// which string token, counted from the start of the text, it became; the reader
// below then puts the number in place of that token. In a text that parses, string
// tokens are delimited exactly as the pre-pass sees them, so the count matches the
// parser's; a text that does not parse is refused whatever the pre-pass did.

struct BareWord {
  std::size_t token;  // index of the string token that stands in for the word
  double value;
};

struct Prepared {
  std::string text;
  std::vector<BareWord> words;  // in text order
};

Prepared replace_bare_words(std::string_view in) {
  constexpr std::string_view NAN_WORD = "NaN";
  constexpr std::string_view INF_WORD = "Infinity";
  Prepared out;
  out.text.reserve(in.size());
  std::size_t strings = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (in_string) {
      out.text += c;
      if (c == '\\' && i + 1 < in.size()) {
        out.text += in[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++strings;
      out.text += c;
    } else if (in.substr(i, NAN_WORD.size()) == NAN_WORD) {
      out.words.push_back({strings++, std::numeric_limits<double>::quiet_NaN()});
      out.text += "\"\"";
      i += NAN_WORD.size() - 1;
    } else if (in.substr(i, INF_WORD.size()) == INF_WORD) {
      // A minus sign right before the word belongs to it ("-Infinity"); the sign
      // was copied already, and no other token of valid JSON ends in one.
      const bool negative = !out.text.empty() && out.text.back() == '-';
      if (negative) out.text.pop_back();
      const double infinity = std::numeric_limits<double>::infinity();
      out.words.push_back({strings++, negative ? -infinity : infinity});
      out.text += "\"\"";
      i += INF_WORD.size() - 1;
    } else {
      out.text += c;
    }
  }
  return out;
}

// Builds the document from the parser's events, putting the bare words back.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(const std::vector<BareWord>& words) : words_(words) {}

  Json take() { return std::move(root_); }

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool binary(binary_t&) override { return false; }  // never produced by the JSON parser

  bool string(string_t& value) override {
    if (const BareWord* word = next_bare_word()) return add(word->value);
    return add(std::move(value));
  }

  bool key(string_t& name) override {
    if (next_bare_word() != nullptr) return false;  // NaN or Infinity cannot name a member
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
    return false;
  }

 private:
  // Counts one more string token and returns the bare word it stands for, if any.
  const BareWord* next_bare_word() {
    const std::size_t token = strings_++;
    if (next_word_ < words_.size() && words_[next_word_].token == token) return &words_[next_word_++];
    return nullptr;
  }

  // Puts a finished value where the parser is; returns where it now lives.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  // Only the innermost open container ever grows, so the pointers to the
  // containers around it stay valid.
  bool open(Json empty) {
    open_.push_back(place(std::move(empty)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  const std::vector<BareWord>& words_;
  std::size_t next_word_ = 0;
  std::size_t strings_ = 0;
  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
};

std::optional<Json> parse_document(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  // The parser would skip a byte-order mark silently; such a file is refused instead.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Bytes that are not UTF-8 need no check of their own: the parser allows only
  // ASCII outside strings and checks every string for well-formed UTF-8.
  const Prepared prepared = replace_bare_words(bytes);
  Reader reader(prepared.words);
  if (!Json::sax_parse(prepared.text, &reader)) return std::nullopt;
  return reader.take();
}

}  // namespace

std::string store(std::string_view product) {
  const fs::path folder = user_root() / "Quendry" / fs::path(std::string(product));
  fs::create_directories(folder);
  return folder.string();
}

Json load_json(const std::string& path, std::optional<Json> fallback) {
  try {
    if (std::optional<Json> document = parse_document(path)) return std::move(*document);
  } catch (const std::exception&) {
    // Out of memory on a huge file, or an error from the library: a failure like any other.
  }
  return fallback ? std::move(*fallback) : Json::object();
}

std::string _dump_json(const Json& data) {
  std::unordered_set<const Json*> marked;
  mark_non_finite(data, marked);
  std::string out;
  append_value(out, data, 0, marked);
  return out;
}

std::string save_json(const std::string& path, const Json& data) {
  const fs::path target(path);
  const fs::path folder = target.parent_path();
  if (!folder.empty()) fs::create_directories(folder);
  // The whole text is made before any file is touched, so a value with no JSON form
  // fails without writing anything.
  const std::string text = _dump_json(data);
  const fs::path temporary(path + ".tmp");
  write_durably(temporary, text);
  try {
    fs::rename(temporary, target);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  sync_folder(folder.empty() ? fs::path(".") : folder);
  return path;
}

}  // namespace quenbase
