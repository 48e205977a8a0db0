/*
 * Checks the JSON storage functions against a real file system: where the per-user folder lies,
 * what loading returns for good and bad files, the exact text written, and what a save leaves
 * behind when it succeeds or fails. A typical test makes its own TempDir, plants raw bytes with
 * write_bytes so the starting state does not depend on save_json, calls the library, then compares
 * bytes or parsed documents. Documents that may hold NaN are compared through same(), since NaN is
 * unequal to itself. The last tests mount a small tmpfs to provoke a full disk and a busy target,
 * and are skipped where mounting is not allowed.
 */
#include "quenbase/quenbase.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using quenbase::_dump_json;
using quenbase::load_json;
using quenbase::save_json;
using quenbase::store;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A fresh folder of its own for each test, removed afterwards.
class TempDir {
 public:
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string. If
  // it fails, the constructor throws and the destructor does not run, so nothing is removed.
  TempDir() {
    std::string pattern = (fs::path(testing::TempDir()) / "storage-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // A copy would have a second destructor removing the same folder while the first object still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Passing an error_code makes remove_all report a failure there and not by exception; an
  // exception leaving a destructor would end the process.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Gives a string because the library calls and the byte helpers take their paths that way. The
  // name may have several parts, as in "a/b/list.json", and nothing is created.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Sets or removes an environment variable for the life of the object.
class EnvVar {
 public:
  // The old value is copied before the change, because the pointer from getenv may stop being
  // valid once the environment is modified. A null value removes the variable, while "" leaves it
  // set but empty; the fallback test needs both states.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  // The optional keeps "was unset" apart from "was empty", so each is restored as it was. Tests
  // declare the EnvVar after the TempDir it points to, so the variable is put back before the
  // folder is deleted.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// A file that cannot be opened reads as an empty string, so a comparison with non-empty expected
// bytes fails if the file is missing.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the bytes are flushed before the next call reads the file. The
// parent folder must already exist.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Equality that counts NaN equal to NaN, which is what a round trip must keep.
bool same(const Json& a, const Json& b) {
  // The signbit test is needed because 0.0 == -0.0 is true, yet losing the sign would change the
  // document. Two NaNs match whatever their signs.
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
  }
  // Signed and unsigned integers are one kind of number; floats are another.
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  // A float against an integer ends here: 1 and 1.0 have different types and are told apart,
  // although the library's own == converts and calls them equal. Equal sizes also let the loops
  // below walk both containers with one end check.
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    // ordered_json iterates in insertion order, so the same members in a different order count as
    // a difference.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !same(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// ---------------------------------------------------------------------------
// The per-user folder

TEST(Store, LiesUnderAppdataAndIsCreated) {
  TempDir root;
  EnvVar appdata("APPDATA", root.path().c_str());
  const std::string expected = (root.path() / "Quendry" / "Asset Register").string();
  EXPECT_EQ(store("Asset Register"), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  // A second call finds the folder there and gives the same answer.
  EXPECT_EQ(store("Asset Register"), expected);
}

// An empty APPDATA must count as absent; otherwise the folder would be built from an empty base.
TEST(Store, FallsBackToHomeWhenAppdataIsEmptyOrUnset) {
  TempDir home;
  EnvVar home_var("HOME", home.path().c_str());
  const std::string expected = (home.path() / "Quendry" / "tool").string();
  // The cast gives both list elements one type; with a plain nullptr the element type of the
  // braced list could not be deduced.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value == nullptr ? "APPDATA unset" : "APPDATA empty");
    EnvVar appdata("APPDATA", value);
    EXPECT_EQ(store("tool"), expected);
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

TEST(Store, PassesOnAFailureToCreateTheFolder) {
  TempDir dir;
  // A regular file where the base folder should be blocks creation even for root, which a
  // permission bit would not.
  write_bytes(dir / "file", "not a folder");
  EnvVar appdata("APPDATA", (dir / "file").c_str());
  EXPECT_THROW(store("tool"), fs::filesystem_error);
}

// ---------------------------------------------------------------------------
// Loading

struct BadFile {
  const char* name;
  std::string bytes;
};

TEST(LoadJson, EveryFailureGivesTheFallback) {
  // Every case goes through the same two checks, whether the fault lies in the syntax, in the
  // UTF-8 or in how a bare word is spelled or placed. NaN, Infinity and -Infinity are accepted
  // only as exact whole values: a different case, a space after the minus or text run on to the
  // word rejects the whole file.
  const std::vector<BadFile> cases = {
      {"empty file", ""},
      {"not JSON", "hello"},
      {"unclosed object", "{\"a\": 1"},
      {"trailing text", "{} x"},
      {"comment", "// note\n{}"},
      {"single quotes", "{'a': 1}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}"},
      {"byte-order mark only", "\xEF\xBB\xBF"},
      {"stray continuation byte", "[\"\x80\"]"},
      {"overlong encoding", "[\"\xC0\xAF\"]"},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]"},
      {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]"},
      {"cut sequence at the end", "[\"\xE2\x82"},
      {"Latin-1 text", "[\"caf\xE9\"]"},
      {"non-ASCII outside a string", "[1,\xC2\xA0 2]"},
      {"lone surrogate escape", "[\"\\ud800\"]"},
      {"NaN as a key", "{NaN: 1}"},
      {"lower-case nan", "[nan]"},
      {"minus NaN", "[-NaN]"},
      {"spaced minus", "[- Infinity]"},
      {"double minus", "[--Infinity]"},
      {"word run on", "[Infinityx]"},
      {"two words", "[NaNNaN]"},
      {"number then word", "[1NaN]"},
      {"word then string", "[NaN\"\"]"},
  };
  TempDir dir;
  const std::string path = dir / "doc.json";
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path, c.bytes);
    // Two fallbacks of different types show that the result is the fallback and not a partly
    // parsed value. For "{} x" the parsed prefix would be {}, but the first call must give [].
    EXPECT_EQ(load_json(path, Json::array()), Json::array());
    EXPECT_EQ(load_json(path), Json::object());
  }
}

TEST(LoadJson, UnreadableFilesGiveTheFallback) {
  TempDir dir;
  EXPECT_EQ(load_json(dir / "missing.json"), Json::object());
  EXPECT_EQ(load_json(dir / "missing.json", Json::array()), Json::array());
  // The fallback may be any JSON value, not just a container.
  EXPECT_EQ(load_json(dir / "no-folder/x.json", Json("d")), Json("d"));
  EXPECT_EQ(load_json(dir.path().string(), Json::array()), Json::array());  // a folder

  const std::string locked = dir / "locked.json";
  write_bytes(locked, "[1]");
  ::chmod(locked.c_str(), 0);
  // Root can read a file of mode 0, so the expectation holds only for other users. Removing the
  // file later depends on the folder's permissions, not on the file's.
  if (::geteuid() != 0) {
    EXPECT_EQ(load_json(locked, Json::array()), Json::array());
  }
}

struct GoodFile {
  const char* name;
  std::string bytes;
  Json expected;
};

TEST(LoadJson, ReadsDocumentsWithBareWords) {
  // The library turns a braced list into an object when every element is a pair starting with a
  // string, so arrays that must stay arrays are spelled out with Json::array.
  const std::vector<GoodFile> cases = {
      {"top-level NaN", "NaN", Json(NaN)},
      {"top-level -Infinity", " -Infinity\n", Json(-INF)},
      {"words in an array", "[NaN,Infinity,-Infinity,1]", Json::array({NaN, INF, -INF, 1})},
      {"words as member values", "{\"a\": NaN, \"b\": {\"c\": -Infinity}}",
       Json{{"a", NaN}, {"b", {{"c", -INF}}}}},
      {"words inside strings stay text", R"(["NaN", "-Infinity", "x NaN y"])",
       Json::array({"NaN", "-Infinity", "x NaN y"})},
      {"escaped quotes before words in strings", R"(["a\"NaN", "\\", NaN, "\"Infinity\""])",
       Json::array({"a\"NaN", "\\", NaN, "\"Infinity\""})},
      {"word as a key's name in a string", R"({"NaN": NaN, "Infinity": "Infinity"})",
       Json{{"NaN", NaN}, {"Infinity", "Infinity"}}},
      {"members keep file order", R"({"b": 1, "a": 2, "c": 3})", Json{{"b", 1}, {"a", 2}, {"c", 3}}},
      {"a repeated key keeps its first place and last value", R"({"a": 1, "b": 2, "a": NaN})",
       Json{{"a", NaN}, {"b", 2}}},
      {"raw UTF-8 and escapes", "[\"caf\xC3\xA9\", \"\\u00e9\", \"\\ud83d\\ude00\"]",
       Json::array({"caf\xC3\xA9", "\xC3\xA9", "\xF0\x9F\x98\x80"})},
      {"numbers keep their kind", "[1, -2, 1.0, 18446744073709551615, 1e-05]",
       Json::array({1, -2, 1.0, 18446744073709551615ULL, 1e-05})},
      {"empty containers", "{\"a\": [], \"b\": {}}", Json{{"a", Json::array()}, {"b", Json::object()}}},
  };
  TempDir dir;
  const std::string path = dir / "doc.json";
  for (const GoodFile& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path, c.bytes);
    // The fallback string equals none of the expected documents, so a failed load shows as a
    // mismatch.
    const Json loaded = load_json(path, Json("fallback"));
    EXPECT_TRUE(same(loaded, c.expected)) << loaded.dump();
  }
  // Integers stay integers and floats floats, as they were written.
  write_bytes(path, "[1, 1.0]");
  const Json numbers = load_json(path);
  EXPECT_TRUE(numbers[0].is_number_integer());
  EXPECT_TRUE(numbers[1].is_number_float());
}

// ---------------------------------------------------------------------------
// The written layout

struct Layout {
  const char* name;
  Json data;
  // Compared in full, so the two-space indent and the absence of a final newline are both part of
  // the contract.
  std::string text;
};

TEST(DumpJson, WritesTheFixedLayout) {
  const std::vector<Layout> cases = {
      {"empty object", Json::object(), "{}"},
      {"empty array", Json::array(), "[]"},
      {"scalar", Json(42), "42"},
      {"members in document order, not sorted",
       Json{{"zeta", 1}, {"alpha", true}, {"mid", nullptr}},
       "{\n  \"zeta\": 1,\n  \"alpha\": true,\n  \"mid\": null\n}"},
      {"nested containers and empty ones",
       Json{{"list", {1, Json::object(), Json::array()}}, {"obj", {{"k", "v"}}}, {"none", Json::array()}},
       "{\n"
       "  \"list\": [\n"
       "    1,\n"
       "    {},\n"
       "    []\n"
       "  ],\n"
       "  \"obj\": {\n"
       "    \"k\": \"v\"\n"
       "  },\n"
       "  \"none\": []\n"
       "}"},
      {"non-ASCII escaped in lower case, surrogate pairs beyond the basic plane",
       Json{{"caf\xC3\xA9", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80 \xEF\xBF\xBF"}},
       "{\n  \"caf\\u00e9\": \"\\u00e9\\u2014\\ud83d\\ude00 \\uffff\"\n}"},
      {"control characters and quotes", Json("\"\\\n\t\x01/"), R"("\"\\\n\t\u0001/")"},
      {"numbers", Json::array({1, -7, 1.0, 0.1, -0.0, 1e100, 18446744073709551615ULL}),
       "[\n  1,\n  -7,\n  1.0,\n  0.1,\n  -0.0,\n  1e+100,\n  18446744073709551615\n]"},
      {"top-level bare words", Json(NaN), "NaN"},
      {"bare words beside library-written subtrees at depth",
       Json{{"a", {{"b", {NaN, {{"deep", {1, 2}}}, Json::object()}}, {"c", {{"d", "x"}}}}},
            {"inf", INF},
            {"neg", Json::array({-INF})},
            {"plain", {{"p", {1}}}}},
       "{\n"
       "  \"a\": {\n"
       "    \"b\": [\n"
       "      NaN,\n"
       "      {\n"
       "        \"deep\": [\n"
       "          1,\n"
       "          2\n"
       "        ]\n"
       "      },\n"
       "      {}\n"
       "    ],\n"
       "    \"c\": {\n"
       "      \"d\": \"x\"\n"
       "    }\n"
       "  },\n"
       "  \"inf\": Infinity,\n"
       "  \"neg\": [\n"
       "    -Infinity\n"
       "  ],\n"
       "  \"plain\": {\n"
       "    \"p\": [\n"
       "      1\n"
       "    ]\n"
       "  }\n"
       "}"},
      {"non-ASCII key beside a bare word", Json{{"\xC3\xA9", NaN}}, "{\n  \"\\u00e9\": NaN\n}"},
  };
  for (const Layout& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_dump_json(c.data), c.text);
  }
}

TEST(DumpJson, RefusesValuesWithNoJsonForm) {
  // The library's own dump would write a binary value as an object, so the refusal has to come
  // from _dump_json, at the top level and when nested.
  const Json binary = Json::binary({1, 2, 3});
  EXPECT_THROW(_dump_json(binary), std::invalid_argument);
  EXPECT_THROW(_dump_json(Json{{"a", {1, binary}}}), std::invalid_argument);
  // Beside a bare word the hand-written part of the layout is used, and it refuses the same.
  EXPECT_THROW(_dump_json(Json{{"x", NaN}, {"bad", "\xFF"}}), Json::type_error);
  // Keys are held to valid UTF-8 just as string values are; this one starts a two-byte sequence
  // that never ends.
  EXPECT_THROW(_dump_json(Json{{"x", NaN}, {"\xC3", 1}}), Json::type_error);
  // No bare word here, so the same exception type is shown to come from the ordinary route too.
  EXPECT_THROW(_dump_json(Json::array({"ok", "caf\xE9"})), Json::type_error);
}

// ---------------------------------------------------------------------------
// Saving

TEST(SaveJson, WritesTheDocumentAndReadsItBack) {
  TempDir dir;
  const std::string path = dir / "a/b/list.json";  // folders that do not exist yet
  const Json data = {{"name", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
                     {"items", {1, 2.5, NaN, INF, -INF, "NaN", nullptr, false}},
                     {"empty", Json::object()}};
  EXPECT_EQ(save_json(path, data), path);
  // The file holds exactly the dumped text, with nothing added around it.
  EXPECT_EQ(read_bytes(path), _dump_json(data));
  EXPECT_NE(read_bytes(path).find("Caf\\u00e9 \\ud83d\\ude00"), std::string::npos);
  EXPECT_TRUE(same(load_json(path), data));
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // Saving again replaces the whole document, a longer one by a shorter one included.
  EXPECT_EQ(save_json(path, Json::array()), path);
  EXPECT_EQ(read_bytes(path), "[]");
}

TEST(SaveJson, AcceptsAPathWithNoFolderPart) {
  TempDir dir;
  // The working directory belongs to the whole process, so it is put back before the file is
  // checked. "plain.json" has an empty parent path, which leaves no folder to create, and the
  // returned path stays relative as given.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(save_json("plain.json", Json{{"k", 1}}), "plain.json");
  fs::current_path(before);
  EXPECT_EQ(read_bytes(dir / "plain.json"), "{\n  \"k\": 1\n}");
}

struct FailedSave {
  const char* name;
  // Runs after the old document is written and before the save, and gets the document's path, not
  // the folder's.
  std::function<void(const std::string& path)> arrange;
  Json data;
  std::string message;  // a part of the error's own text
};

TEST(SaveJson, AFailedSaveReachesTheCallerAndKeepsTheOldDocument) {
  const auto nothing = [](const std::string&) {};
  // The first case fails when the temporary is opened, because a folder holds its name; the others
  // fail while the text is being built. In either case the old document must not have been
  // touched.
  const std::vector<FailedSave> cases = {
      {"temporary file cannot be opened", [](const std::string& path) { fs::create_directory(path + ".tmp"); },
       Json{{"k", "new"}}, "doc.json.tmp"},
      {"binary value", nothing, Json{{"k", Json::binary({1})}}, "binary"},
      {"string that is not UTF-8", nothing, Json{{"k", "\xFF"}}, "invalid UTF-8 byte"},
      {"key that is not UTF-8 beside a bare word", nothing, Json{{"n", NaN}, {"\xFF", 1}},
       "invalid UTF-8 byte"},
  };
  const std::string old = "{\n  \"k\": \"old\"\n}";
  for (const FailedSave& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that the folder left at doc.json.tmp by the first cannot make
    // the later ones fail for the wrong reason.
    TempDir dir;
    const std::string path = dir / "doc.json";
    write_bytes(path, old);
    c.arrange(path);
    try {
      save_json(path, c.data);
      // ADD_FAILURE records the failure without throwing, so the handler below does not swallow
      // it.
      ADD_FAILURE() << "save_json did not fail";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_bytes(path), old);
    // The parentheses around the braces keep the macro from splitting its arguments at the comma
    // inside them.
    EXPECT_EQ(load_json(path), Json({{"k", "old"}}));
  }
}

TEST(SaveJson, AFolderThatCannotBeCreatedReachesTheCaller) {
  TempDir dir;
  write_bytes(dir / "plain", "x");
  try {
    // "plain" is a regular file, so no folder can be made beneath it, with or without root rights.
    save_json(dir / "plain/sub/doc.json", Json::object());
    ADD_FAILURE() << "save_json did not fail";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::not_a_directory) << e.what();
  }
  EXPECT_EQ(read_bytes(dir / "plain"), "x");
}

TEST(SaveJson, AFailedRenameLeavesTheTargetAndNoTemporary) {
  // A folder stands where the document should go: the rename cannot replace it.
  TempDir dir;
  const std::string path = dir / "doc.json";
  fs::create_directory(path);
  // The file inside shows afterwards that the folder was neither replaced nor emptied.
  write_bytes(path + "/keep", "kept");
  try {
    save_json(path, Json{{"k", 1}});
    ADD_FAILURE() << "save_json did not fail";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("doc.json"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_bytes(path + "/keep"), "kept");
  // Here the temporary had already been written when the rename failed, so its absence means
  // save_json removed it before passing the error on.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// mkdtemp makes a folder only its owner may enter, so mode 0711 adds the search right that the
// unprivileged child needs to get through to "drop".
TEST(SaveJson, AFolderThatMayBeWrittenButNotListedStillTakesTheDocument) {
  // Write and search permission without read permission: the temporary file and
  // the rename work, only the folder cannot be opened to flush it afterwards.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0711);
  const std::string folder = dir / "drop";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0333);
  const std::string path = folder + "/doc.json";

  // Root may open any folder, so the save runs in a child without its privileges.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group must be given up first, since after setuid the process no longer has the right to
    // change it. Exit code 77 tells the parent that the privileges could not be dropped; a user
    // who is not root goes straight to the save.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
    // The child leaves through _exit so that it runs no destructors, which would delete the folder
    // under the parent, and does not carry on with the test run. Code 1 means a different path was
    // returned, 2 that the save threw.
    try {
      ::_exit(save_json(path, Json{{"k", "new"}}) == path ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(folder.c_str(), 0755);
  // The folder's mode is already back to 0755 at this point, so even if a check ends the test
  // early, TempDir can list and remove it.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a save that put the document in place reported a failure";
  EXPECT_EQ(read_bytes(path), "{\n  \"k\": \"new\"\n}");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(SaveJson, ReadersSeeTheWholeOldOrTheWholeNewDocument) {
  TempDir dir;
  const std::string path = dir / "doc.json";
  Json small = {{"which", "small"}};
  Json large = {{"which", "large"}, {"rows", Json::array()}};
  for (int i = 0; i < 2000; ++i) large["rows"].push_back({{"n", i}, {"text", "row of the large document"}});
  // The document must exist before the reading starts, or the first read would give the fallback
  // and count as torn.
  save_json(path, small);

  std::atomic<bool> done{false};
  // Even rounds write the large document and odd ones the small, so each save changes the content.
  // The lambda uses the test's locals by reference, which is why the thread is joined before they
  // go away.
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) save_json(path, i % 2 == 0 ? large : small);
    done = true;
  });
  int torn = 0;
  int reads = 0;
  // The second condition gives at least one read even if the writer finishes before the loop
  // begins.
  while (!done || reads == 0) {
    // The fallback equals neither document, so a file that is missing or cut short is counted
    // along with one that parses to something else.
    const Json seen = load_json(path, Json("torn"));
    ++reads;
    if (seen != small && seen != large) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// ---------------------------------------------------------------------------
// A file system that runs full

// A 64 KiB tmpfs mounted for one test; needs root (or the right to mount).
class TinyDisk : public testing::Test {
 protected:
  // A skip in SetUp bypasses the test body, but TearDown still runs; mounted_ tells it whether
  // there is anything to unmount.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a 64 KiB tmpfs; not run as a normal user";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      // errno is saved at once because building the message may change it.
      const int error = errno;
      GTEST_SKIP() << "mounting a 64 KiB tmpfs is not permitted here: " << std::strerror(error);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // Inner mounts go first, in reverse order, then the tmpfs that holds them. MNT_DETACH takes a
    // mount out of the tree even while it is in use. This must happen before dir_ is destroyed, so
    // that its destructor finds an ordinary folder to remove.
    for (auto it = extra_.rbegin(); it != extra_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }

  TempDir dir_;
  bool mounted_ = false;
  std::vector<std::string> extra_;  // mounts made inside the tmpfs
};

TEST_F(TinyDisk, SavingOntoAFullDiskKeepsTheOldDocument) {
  const std::string path = dir_ / "doc.json";
  const Json old = {{"items", {"a", "b"}}, {"n", NaN}};
  save_json(path, old);
  const std::string old_bytes = read_bytes(path);

  // 256 KiB of text is four times what the tmpfs holds, so the write runs out of space however
  // little the old document takes.
  const Json huge = {{"blob", std::string(256 * 1024, 'x')}};
  try {
    save_json(path, huge);
    ADD_FAILURE() << "save_json did not fail on a full disk";
  } catch (const fs::filesystem_error& e) {
    // The code has to be that of the failed write itself, not of the clean-up that follows it, and
    // the message names the temporary, since that is the file that ran out of room.
    EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.what();
    EXPECT_NE(std::string(e.what()).find("doc.json.tmp"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_bytes(path), old_bytes);
  EXPECT_TRUE(same(load_json(path), old));
  // The half-written temporary does not stay behind holding the space.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  const Json next = {{"items", Json::array()}};
  // This save goes through only if the failed one gave its blocks back.
  EXPECT_EQ(save_json(path, next), path);
  EXPECT_EQ(load_json(path), next);
}

TEST_F(TinyDisk, ARenameThatFailsKeepsTheOldDocument) {
  // A file mounted over the document makes it busy: the rename onto it fails
  // while the old document stays readable where it was.
  const std::string path = dir_ / "doc.json";
  const std::string old_bytes = "{\n  \"k\": \"old\"\n}";
  write_bytes(path, old_bytes);
  // Binding the file onto itself makes its path a mount point, which Linux refuses to replace by a
  // rename, while reads through the path still give the same bytes.
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    const int error = errno;
    GTEST_SKIP() << "bind-mounting a file is not permitted here: " << std::strerror(error);
  }
  // Recorded as soon as the mount exists, so TearDown releases it whatever the checks below do.
  extra_.push_back(path);
  try {
    save_json(path, Json{{"k", "new"}});
    ADD_FAILURE() << "save_json did not fail";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::device_or_resource_busy) << e.what();
  }
  EXPECT_EQ(read_bytes(path), old_bytes);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
