// The byte searches: every twin (scalar, and SSE2 or NEON where the build has it) against a
// plain reference loop written from the contract, on random texts of every length
// across the block edges, at every alignment and from many starts.
#include "quenbase/text/ascii.hpp"
#include "quenbase/text/scan.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace scan = quenbase::text::scan;

namespace {

// What a search gives, as numbers: one position, or a list (with whatever else
// it reports appended).
using Result = std::vector<std::size_t>;
// A search over `text` from `from`; `end` is where the searched part of `text`
// ends. The bytes from `end` on are poison: every search would stop at them,
// so a twin that reads past `end` gives itself away.
using Search = std::function<Result(std::string_view text, std::size_t from, std::size_t end)>;

// One twin's searches.
struct Twin {
  const char* name;
  decltype(&scan::scalar::find_byte) find_byte;
  decltype(&scan::scalar::find_pair) find_pair;
  decltype(&scan::scalar::find_line_break) find_line_break;
  decltype(&scan::scalar::find_lines_beginning) find_lines_beginning;
  decltype(&scan::scalar::find_non_ascii) find_non_ascii;
  decltype(&scan::scalar::find_non_ascii_or) find_non_ascii_or;
  decltype(&scan::scalar::find_space_non_ascii_or) find_space_non_ascii_or;
  decltype(&scan::scalar::find_control_or) find_control_or;
  decltype(&scan::scalar::copy_until) copy_until;
  decltype(&scan::scalar::count_control_or) count_control_or;
  decltype(&scan::scalar::find_word_starts) find_word_starts;
};

#define QUENDRY_TWIN(ns)                                                                                   \
  Twin {                                                                                                  \
    #ns, &ns::find_byte, &ns::find_pair, &ns::find_line_break, &ns::find_lines_beginning, &ns::find_non_ascii, \
        &ns::find_non_ascii_or, &ns::find_space_non_ascii_or, &ns::find_control_or, &ns::copy_until,      \
        &ns::count_control_or, &ns::find_word_starts                                                      \
  }

const std::vector<Twin>& twins() {
  static const std::vector<Twin> all = {
      QUENDRY_TWIN(scan::scalar),
#if QUENDRY_SCAN_SSE2
      QUENDRY_TWIN(scan::sse2),
#endif
#if QUENDRY_SCAN_NEON
      QUENDRY_TWIN(scan::neon),
#endif
  };
  return all;
}

struct Primitive {
  const char* name;
  // Receives the text with its poison still attached, so it has to respect `end` by itself.
  Search reference;
  // Adapts one twin's function to the common shape: it cuts the view at `end` where the function
  // takes no end, and turns whatever comes back into a Result.
  std::function<Result(const Twin&, std::string_view text, std::size_t from, std::size_t end)> twin;
  // Must not be empty, since the fill loop takes an index modulo its size.
  std::string poison;  // repeated after the end of the text
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }
// The cast matters where char is signed: there 0x80 is negative and would compare as less than
// 0x80.
bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }
// `c` matches `want`; a lower-case letter matches its capital too.
bool caseless(char c, char want) { return c == want || (want >= 'a' && want <= 'z' && c == want - 32); }

// The predicate gets the whole text and an index rather than one byte, so that it can look at the
// following byte too. It must then check `end` itself for that byte.
template <class Pred>
Result first_where(std::string_view s, std::size_t from, std::size_t end, Pred pred) {
  for (std::size_t i = from; i < end; ++i)
    if (pred(s, i)) return {i};
  // A miss is reported as `end`, not npos; an empty range gives the same answer.
  return {end};
}

constexpr std::string_view STOPS = "<>\"')]";

// Where copy_until stopped, how far it advanced its output, and what it copied.
Result copied(std::size_t stop, const std::string& buffer, std::size_t advanced) {
  Result r{stop, advanced};
  // The bound on the buffer's size keeps a twin that advanced its output too far from causing a
  // read past the buffer here. The wrong `advanced` is already in the result and fails the
  // comparison.
  for (std::size_t i = 0; i < advanced && i < buffer.size(); ++i) r.push_back(static_cast<unsigned char>(buffer[i]));
  return r;
}

std::vector<Primitive> primitives() {
  std::vector<Primitive> p;
  p.push_back({"find_byte '<'",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 return first_where(s, from, end, [](std::string_view t, std::size_t i) { return t[i] == '<'; });
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 return Result{t.find_byte(s.substr(0, end), from, '<')};
               },
               "<"});
  // A pair without case, one whose second letter matches its capital too, and one
  // whose first does.
  struct Pair {
    const char* name;
    char first, second;
  };
  for (const Pair pair : {Pair{"find_pair ':/'", ':', '/'}, Pair{"find_pair '<a'", '<', 'a'},
                          Pair{"find_pair 'f='", 'f', '='}}) {
    const char first = pair.first, second = pair.second;
    p.push_back({pair.name,
                 [first, second](std::string_view s, std::size_t from, std::size_t end) {
                   return first_where(s, from, end, [&](std::string_view t, std::size_t i) {
                     return i + 1 < end && caseless(t[i], first) && caseless(t[i + 1], second);
                   });
                 },
                 [first, second](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                   return Result{t.find_pair(s.substr(0, end), from, first, second)};
                 },
                 std::string{first, second}});
  }
  p.push_back({"find_line_break",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 return first_where(s, from, end,
                                    [](std::string_view t, std::size_t i) { return t[i] == '\r' || t[i] == '\n'; });
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 return Result{t.find_line_break(s, from, end)};
               },
               "\n\r"});
  p.push_back({"find_lines_beginning '--'",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 Result r{7};  // what `out` held before
                 for (std::size_t i = from; i + 2 < end; ++i)
                   if ((s[i] == '\r' || s[i] == '\n') && s[i + 1] == '-' && s[i + 2] == '-') r.push_back(i + 1);
                 return r;
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 return t.find_lines_beginning(s.substr(0, end), from, '-', '-', Result{7});
               },
               "\n--"});
  p.push_back({"find_non_ascii",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 return first_where(s, from, end, [](std::string_view t, std::size_t i) { return is_high(t[i]); });
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 return Result{t.find_non_ascii(s, from, end)};
               },
               "\x80"});
  p.push_back({"find_non_ascii_or '='",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 return first_where(s, from, end,
                                    [](std::string_view t, std::size_t i) { return is_high(t[i]) || t[i] == '='; });
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 return Result{t.find_non_ascii_or(s, from, end, '=')};
               },
               "=\xC5"});
  p.push_back({"find_space_non_ascii_or",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 return first_where(s, from, end, [](std::string_view t, std::size_t i) {
                   const char c = t[i];
                   return is_high(c) || c == ' ' || (c >= '\t' && c <= '\r') || STOPS.find(c) != STOPS.npos;
                 });
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 return Result{t.find_space_non_ascii_or(s.substr(0, end), from, STOPS)};
               },
               " )\x0B\xFF"});
  p.push_back({"find_control_or",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 return first_where(s, from, end, [](std::string_view t, std::size_t i) {
                   return static_cast<unsigned char>(t[i]) < 0x20 || t[i] == '"' || t[i] == '\\';
                 });
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 return Result{t.find_control_or(s.substr(0, end), from, '"', '\\')};
               },
               "\"\\\x1F"});
  // Counted over [from, end): the poison after the end is what it counts, so a
  // twin that reads past the end counts too many.
  p.push_back({"count_control_or DEL",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 std::size_t n = 0;
                 for (std::size_t i = from; i < end; ++i)
                   n += static_cast<unsigned char>(s[i]) < 0x20 || s[i] == '\x7F';
                 return Result{n};
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 return Result{t.count_control_or(s.substr(0, end).substr(std::min(from, end)), '\x7F')};
               },
               "\x7F\x1F"});
  p.push_back({"copy_until '<'",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 const std::size_t stop = first_where(s, from, end, [](std::string_view t, std::size_t i) {
                                            return t[i] == '<';
                                          }).front();
                 const std::size_t at = std::min(from, stop);
                 return copied(stop, std::string(s.substr(at, stop - at)), stop - at);
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 std::string buffer(end + 32, '\0');
                 char* out = buffer.data();
                 const std::size_t stop = t.copy_until(s.substr(0, end), from, '<', out);
                 return copied(stop, buffer, static_cast<std::size_t>(out - buffer.data()));
               },
               "<"});
  p.push_back({"find_word_starts",
               [](std::string_view s, std::size_t from, std::size_t end) {
                 bool prev = from % 3 == 1;
                 Result r;
                 for (std::size_t i = from; i < end; ++i) {
                   if ((is_letter(s[i]) && !prev) || s[i] == '\xC5' || s[i] == '\xE2') r.push_back(i - from);
                   prev = is_word(s[i]);
                 }
                 r.push_back(prev ? 1 : 0);
                 return r;
               },
               [](const Twin& t, std::string_view s, std::size_t from, std::size_t end) {
                 bool prev = from % 3 == 1;
                 std::vector<std::uint32_t> out(end - std::min(from, end) + 8);
                 const std::size_t count =
                     t.find_word_starts(s, from, end, '\xC5', '\xE2', prev, out.data());
                 Result r(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
                 r.push_back(prev ? 1 : 0);
                 return r;
               },
               "a\xC5"});
  return p;
}

// Bytes that some search stops at, and a filler that none does. Texts are the
// filler with these sprinkled in at a chosen density, so that the blocks of
// sixty-four bytes see hits near their edges and long runs without any.
constexpr std::string_view SPECIAL = "<>aA_9-\r\n\t =\"'\\)]:/fF\x1F\x7F\x80\xC5\xE2\xFF";

std::string random_text(std::mt19937& random, std::size_t size, unsigned per_thousand) {
  std::string s(size, '.');
  // At 600 per thousand more than half the bytes are special; at 4, a text of 200 bytes has 0.8 on
  // average, so many have none.
  for (char& c : s)
    if (random() % 1000 < per_thousand) c = SPECIAL[random() % SPECIAL.size()];
  return s;
}

TEST(Scan, EveryTwinAgreesWithThePlainLoopAtEveryLengthAlignmentAndStart) {
  // The seed is fixed and the texts are drawn with plain remainders, not a library distribution,
  // so a failure repeats on the next run.
  std::mt19937 random(20261221);
  const std::vector<Primitive> table = primitives();
  for (const Primitive& prim : table) {
    SCOPED_TRACE(prim.name);
    for (const unsigned density : {600u, 40u, 4u}) {
      for (std::size_t size = 0; size <= 200; ++size) {
        const std::string text = random_text(random, size, density);
        // The text at each of sixteen alignments, the poison right after it, and the
        // allocation ending with the poison (a read beyond it is caught by ASan).
        const std::size_t poison = 32;
        // Sixteen consecutive offsets cover each remainder modulo 16, whatever address the
        // allocation starts at.
        for (std::size_t align = 0; align < 16; ++align) {
          std::unique_ptr<char[]> buffer(new char[align + size + poison]);
          std::memcpy(buffer.get() + align, text.data(), size);
          for (std::size_t k = 0; k < poison; ++k) buffer[align + size + k] = prim.poison[k % prim.poison.size()];
          // The view includes the poison, so the `size` passed as `end` is all that tells a twin
          // where to stop.
          const std::string_view s(buffer.get() + align, size + poison);
          // Starts on both sides of a sixteen-byte edge, in the middle, at the last byte, and at
          // the end for an empty range. The check on size keeps size - 1 from wrapping for an
          // empty text.
          for (const std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{17},
                                         size / 2, size > 0 ? size - 1 : 0, size}) {
            // For a text of 10 bytes this drops 15 and 17; starts beyond the end are not tested.
            if (from > size) continue;
            const Result want = prim.reference(s, from, size);
            for (const Twin& t : twins())
              ASSERT_EQ(prim.twin(t, s, from, size), want)
                  << t.name << " size " << size << " align " << align << " from " << from;
          }
        }
      }
    }
  }
}

// Long texts: many blocks of sixty-four in a row before the first hit.
TEST(Scan, EveryTwinAgreesWithThePlainLoopOnLongTexts) {
  std::mt19937 random(7);
  const std::vector<Primitive> table = primitives();
  for (const Primitive& prim : table) {
    SCOPED_TRACE(prim.name);
    for (int n = 0; n < 200; ++n) {
      const std::size_t size = 200 + random() % 5000;
      // One to three special bytes per thousand, and a given search stops at only some of them.
      // The poison follows just once here, not repeated.
      const std::string text = random_text(random, size, 1 + random() % 3) + prim.poison;
      const std::string_view s = text;
      // Less than `size`, so the searched range has at least one byte.
      const std::size_t from = random() % size;
      const Result want = prim.reference(s, from, size);
      for (const Twin& t : twins()) ASSERT_EQ(prim.twin(t, s, from, size), want) << t.name << " size " << size;
    }
  }
}

// A count held per lane of a block must not wrap where every byte is a hit for
// many blocks in a row (a binary file's run of zeros).
TEST(Scan, CountsHoldOverLongRunsOfHits) {
  for (const std::size_t size : {std::size_t{4079}, std::size_t{4080}, std::size_t{4097}, std::size_t{70001}}) {
    const std::string zeros(size, '\0');
    for (const Twin& t : twins()) EXPECT_EQ(t.count_control_or(zeros, '\x7F'), size) << t.name << " size " << size;
  }
}

TEST(Scan, TheSwitchPicksTheFastestTwinThisBuildHas) {
  using Fn = std::size_t (*)(std::string_view, std::size_t, char);
#if QUENDRY_SCAN_SSE2
  EXPECT_EQ(static_cast<Fn>(&scan::find_byte), static_cast<Fn>(&scan::sse2::find_byte));
#elif QUENDRY_SCAN_NEON
  EXPECT_EQ(static_cast<Fn>(&scan::find_byte), static_cast<Fn>(&scan::neon::find_byte));
#else
  EXPECT_EQ(static_cast<Fn>(&scan::find_byte), static_cast<Fn>(&scan::scalar::find_byte));
#endif
}

TEST(Ascii, HexValueIsDefinedForTheSixteenDigitsOfEitherCaseOnly) {
  // An int counter, since a char could not reach 256 to end the loop.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string_view digits = "0123456789abcdef", upper = "0123456789ABCDEF";
    // Both strings place a digit at its value, so the position is the expected result: 'b' and 'B'
    // give 11, 'g' is in neither and expects -1.
    const std::size_t at = digits.find(c) != digits.npos ? digits.find(c) : upper.find(c);
    EXPECT_EQ(quenbase::text::hex_value(c), at == std::string_view::npos ? -1 : static_cast<int>(at)) << b;
  }
}

TEST(Ascii, IsAsciiAndTrimWsp) {
  EXPECT_TRUE(quenbase::text::is_ascii(""));
  // 0x7F is the highest byte that passes. The next check puts a single 0x80 at the very end, index
  // 99, so the tail has to be looked at as well.
  EXPECT_TRUE(quenbase::text::is_ascii(std::string(100, '\x7F')));
  EXPECT_FALSE(quenbase::text::is_ascii(std::string(99, 'a') + "\x80"));
  EXPECT_FALSE(quenbase::text::is_ascii("caf\u00E9 and more"));
  struct Case {
    std::string_view in, out;
  };
  // Only spaces and tabs at the two ends go. Inner blanks, line breaks and no-break spaces stay,
  // and a text of blanks alone becomes empty.
  for (const Case c : {Case{"", ""}, Case{" \t ", ""}, Case{"\t a b \t", "a b"}, Case{"\r\na\n", "\r\na\n"},
                       Case{"\u00A0a\u00A0", "\u00A0a\u00A0"}})
    EXPECT_EQ(quenbase::text::trim_wsp(c.in), c.out) << c.in;
}

}  // namespace
