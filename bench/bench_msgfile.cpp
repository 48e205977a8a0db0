// The reader of saved message files, at growing sizes: the time per byte must stay
// flat (reading is linear in the file), for Outlook directories of every shape
// too (tests/support/cfb_shapes.hpp): 10,000 to 160,000 entries chained through
// their sibling links, balanced or nested, as recipients, attachments, other
// storages or streams.
#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/rtf_p.hpp"
#include "tests/support/cfb_shapes.hpp"
#include "tests/support/msg_writer.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace mf = quenbase::msgfile;

namespace {

// The running number makes every line different; the result passes `bytes` by less than one line.
std::string plain_text(std::size_t bytes) {
  std::string s;
  for (unsigned i = 0; s.size() < bytes; ++i)
    s += "Line " + std::to_string(i) + ": please verify your account at the usual address.\r\n";
  return s;
}

void BM_OutlookMessage(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  msg_writer::Node m;
  m.unicode(0x0037, "Subject").unicode(0x0C1F, "a@example.org").unicode(0x1000, plain_text(size / 2));
  // \fromhtml1 marks RTF that wraps HTML, with the markup in \htmltag groups, so the reader gets
  // such a body besides the plain one. The last "}" closes the group opened by "{\\rtf1".
  m.binary(0x1009, msg_writer::compress_literally("{\\rtf1\\fromhtml1 {\\*\\htmltag <p>}" + plain_text(size / 4) + "}"));
  const std::string file = msg_writer::write(m);
  for (auto _ : state) benchmark::DoNotOptimize(mf::outlook_message(file));
  // The argument only sets the rough scale; throughput is taken from the size of the file actually
  // written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_OutlookMessage)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// range(0): entries; range(1): the shape; range(2): the names.
void BM_OutlookDirectory(benchmark::State& state) {
  const std::string file = cfb_shapes::build(static_cast<std::uint32_t>(state.range(0)),
                                             static_cast<cfb_shapes::Shape>(state.range(1)),
                                             static_cast<cfb_shapes::Names>(state.range(2)));
  for (auto _ : state) benchmark::DoNotOptimize(mf::outlook_message(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OutlookDirectory)
    ->ArgsProduct({{10000, 20000, 40000, 80000, 160000}, {0, 1, 2, 3}, {0, 1, 2, 3}})
    ->ArgNames({"entries", "shape", "names"})
    ->Unit(benchmark::kMillisecond);

void BM_DecompressRtf(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string stream = msg_writer::compress_literally(plain_text(size));
  // Twice the requested size is well above the real text length, which exceeds `size` by less than
  // a line.
  for (auto _ : state) benchmark::DoNotOptimize(mf::decompress_rtf(stream, size * 2));
  // Throughput counts the compressed input, not the text that comes out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecompressRtf)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_MboxReader(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  // The process id keeps benchmarks running at the same time from overwriting each other's file.
  const std::string path = "/tmp/bench-msgfile-" + std::to_string(::getpid()) + ".mbox";
  {
    // The enclosing block closes the stream, which flushes it, before any reader opens the path.
    std::ofstream out(path, std::ios::binary);
    // The final newline leaves a blank line before the next "From " separator, while ">From " is a
    // quoted body line that must not start a message.
    const std::string message = "Subject: hello\n\n>From a quoted line\n" + plain_text(20000) + "\n";
    for (std::size_t written = 0; written < size; written += message.size() + 40)
      out << "From bench@example.org Mon Jan  1 00:00:00 2024\n" << message;
  }
  for (auto _ : state) {
    // A new reader for each iteration starts again at the first message, so opening the file is
    // part of the measured time.
    mf::MboxReader reader(path);
    std::size_t n = 0;
    for (std::string m; reader.next(m);) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  std::remove(path.c_str());
}
BENCHMARK(BM_MboxReader)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
