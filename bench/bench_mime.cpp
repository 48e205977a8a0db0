// Hostile message shapes at 1 MB and 8 MB: the time per byte must stay flat
// (an 8 MB input takes about eight times as long as a 1 MB one).
//
//   bench_mime --benchmark_filter=. --benchmark_counters_tabular=true

#include "bench/colliding_delimiters.hpp"
#include "bench/keep_freed_memory.hpp"
#include "bench/write_shapes.hpp"
#include "quenbase/mime.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using quenbase::mime::parse_message;
using quenbase::mime::ParsedMessage;

// Everything the analysis asks of a message: its sender headers, all headers,
// and each part's type and file name, and the text of its text parts.
std::size_t exercise(const ParsedMessage& m) {
  // The sum depends on each value read, so handing it to DoNotOptimize in run() keeps the lookups
  // and decoding from being dropped as unused.
  std::size_t n = 0;
  for (const char* name : {"from", "reply-to", "return-path", "subject", "received"})
    n += m.header_value(name).value_or("").size();
  for (const auto& [name, value] : m.headers()) n += value.size();
  for (const ParsedMessage* p : m.all_parts()) {
    const std::string type = p->content_type();
    n += type.size() + p->has_subparts() + p->file_name().value_or("").size();
    // compare() looks at no more than the first five characters, so a type shorter than that, even
    // an empty one, simply differs and is skipped.
    if (type.compare(0, 5, "text/") != 0) continue;
    // A part in an unknown charset adds only its type and name to the sum, and the remaining parts
    // are still read.
    try {
      n += p->text_content().size();
    } catch (const quenbase::mime::UnknownCharset&) {
    }
  }
  return n;
}

// Repeats `unit` until the text reaches `size` bytes.
std::string fill(std::size_t size, const std::string& unit) {
  std::string s;
  // The loop overshoots by less than one unit, so this reservation avoids regrowth: size 10 with a
  // 4-byte unit ends at 12, within the 14 reserved. An empty unit would never end the loop.
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  return s;
}

using Shape = std::function<std::string(std::size_t)>;

void run(benchmark::State& state, const Shape& shape) {
  // The text is built before the timed loop, so only parsing, exercise() and the destruction of
  // the message are measured.
  const std::string text = shape(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const ParsedMessage m = parse_message(text);
    benchmark::DoNotOptimize(exercise(m));
  }
  // Counts the real text length, which includes the fixed headers and fill()'s overshoot and so
  // differs a little from the argument.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const Shape LONG_HEADER_LINE = [](std::size_t n) {
  return "Subject: " + fill(n, "word =?utf-8?q?x?= ") + "\nFrom: a@b.example\n\nbody\n";
};
const Shape MANY_AT_IN_FROM = [](std::size_t n) { return "From: " + std::string(n, '@') + "\n\nbody\n"; };
// The round, angle and square brackets are opened again in every unit and never closed.
const Shape UNBALANCED_FROM = [](std::size_t n) { return "From: " + fill(n, "\"(<[a@b,") + "\n\nbody\n"; };
// A comment reader that recursed once per parenthesis would go over eight million levels deep at 8
// MB.
const Shape OPEN_COMMENTS_FROM = [](std::size_t n) { return "From: " + std::string(n, '(') + "\n\nbody\n"; };
// No "?=" ever ends a word here. Each 11-byte unit is a new start, about 95,000 at 1 MB, so
// scanning to the end of the line from each one would take quadratic time.
const Shape ENCODED_WORD_TRAPS = [](std::size_t n) { return "Subject: " + fill(n, "=?utf-8?q?a") + "\n\n"; };
// Adjacent encoded words in a shifting set are decoded one by one, and words
// in unknown sets through the UTF-8 fallback.
const Shape ADJACENT_WORDS_FROM = [](std::size_t n) {
  return "From: " + fill(n, "=?iso-2022-jp?b?GyRCJUYlOSVIGyhC?= =?x-unknown?q?a=E9?= ") + "<a@b.example>\n\n";
};
// One logical header of about 75,000 folded lines at 1 MB; the closing "z" keeps the last
// continuation line from being blank.
const Shape FOLDED_HEADER = [](std::size_t n) { return "Received: " + fill(n, "from x by y\r\n\t") + "z\r\n\r\n"; };
const Shape MANY_HEADERS = [](std::size_t n) { return fill(n, "X-Header: some value here\n") + "\nbody\n"; };
const Shape MANY_PARTS = [](std::size_t n) {
  return "Content-Type: multipart/mixed; boundary=b\n\n" +
         fill(n, "--b\nContent-Type: text/plain; name=\"f.txt\"\n\nsome text\n") + "--b--\n";
};
// Each level has its own boundary (b0, b1, ...) and none is closed, so the set of open delimiters
// grows with the depth.
const Shape DEEP_NESTING = [](std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  return s + "\ninner\n";
};
// Each body is itself a message, at 30 bytes a level: roughly 35,000 levels at 1 MB.
const Shape NESTED_MESSAGES = [](std::size_t n) { return fill(n, "Content-Type: message/rfc822\n\n"); };
// Near misses of the boundary "b": "--bx" runs on past it, and "--b-" is one dash short of the
// closing "--b--".
const Shape DASH_LINES = [](std::size_t n) {
  return "Content-Type: multipart/mixed; boundary=b\n\n--b\n\n" + fill(n, "--\n--bx\n--b-\n") + "--b--\n";
};
// The 16,000 distinct lines take 20 bytes each, 320,000 in all, so even at 1 MB most of the text
// is repeats of the last line.
const Shape COLLIDING_DELIMITERS = bench::colliding_delimiters;
// Every line ends in "==" padding, so a decoder that stopped at the first padding would do only
// one line of work.
const Shape BASE64_BODY = [](std::size_t n) {
  return "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
         fill(n, "SGVsbG8sIHdvcmxkISDDqcOgw7zigqwgaHR0cDovL2V4YW1wbGUuY29tLw==\n");
};
// Mixes valid escapes, a soft line break, raw 8-bit bytes and the invalid escape "=ZZ", so that
// every unit leaves the decoder's plain path several times.
const Shape QP_BODY = [](std::size_t n) {
  return "Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n" +
         fill(n, "<p>caf=E9 =3D soft=\nbreak \xE2\x80\x94 =ZZ damaged</p>\n");
};
const Shape PLAIN_BODY = [](std::size_t n) {
  return "From: a@b.example\nSubject: s\n\n" + fill(n, "Plain text with some words \xE2\x80\x94 and more.\n");
};

// Every shape, for the timed runs and for QUENDRY_BENCH_WRITE_SHAPES.
#define MIME_SHAPES(X)       \
  X(LONG_HEADER_LINE)        \
  X(MANY_AT_IN_FROM)         \
  X(UNBALANCED_FROM)         \
  X(OPEN_COMMENTS_FROM)      \
  X(ENCODED_WORD_TRAPS)      \
  X(ADJACENT_WORDS_FROM)     \
  X(FOLDED_HEADER)           \
  X(MANY_HEADERS)            \
  X(MANY_PARTS)              \
  X(DEEP_NESTING)            \
  X(NESTED_MESSAGES)         \
  X(DASH_LINES)              \
  X(COLLIDING_DELIMITERS)    \
  X(BASE64_BODY)             \
  X(QP_BODY)                 \
  X(PLAIN_BODY)

// `name` serves both as the Shape variable and as the suffix of the benchmark, so QP_BODY is timed
// as BM_QP_BODY.
#define MIME_SHAPE(name)                                           \
  void BM_##name(benchmark::State& state) { run(state, name); } \
  BENCHMARK(BM_##name)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);
MIME_SHAPES(MIME_SHAPE)

}  // namespace

int main(int argc, char** argv) {
  bench::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (std::getenv("QUENDRY_BENCH_WRITE_SHAPES") != nullptr) {
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, const std::string*>> named;
    const std::pair<const char*, const Shape*> shapes[] = {
#define MIME_SHAPE_ENTRY(name) {#name, &name},
        MIME_SHAPES(MIME_SHAPE_ENTRY)
#undef MIME_SHAPE_ENTRY
    };
    // `named` keeps pointers into `texts`, so the vector must not reallocate while it fills: two
    // sizes per shape need exactly this capacity.
    texts.reserve(std::size(shapes) * 2);
    for (const auto& [name, shape] : shapes)
      for (std::size_t mb : {1, 8}) {
        texts.push_back((*shape)(mb << 20));
        named.emplace_back(std::string(name) + "-" + std::to_string(mb) + "MB", &texts.back());
      }
    int status = 0;
    // The returned flag can be ignored because the variable was found set above; status becomes 1
    // if a file could not be written.
    bench::write_shapes_if_asked(named, status);
    return status;
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
