// The whole analysis beside a bare parse by GMime 3 over the same corpus files, on
// one thread. GMime's side parses each file, renders From and Subject and decodes
// every text part to UTF-8, with no checks at all; ours runs analyse() on each
// file's text as phishing-scan gives it (valid UTF-8, without a byte order mark).
// The run ends with both times per pass over the corpus and their ratio.
//
//   taskset -c 0 build/bench_gmime
//   taskset -c 0 build/bench_gmime --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// (the second takes the ratio of the medians of runs in shuffled order, steadier
// on a busy machine).
//
// GMime is this benchmark's yardstick only; the tool itself never links it.
#include "quenbase/phishing.hpp"
#include "quenbase/text.hpp"
#include "tests/support/corpus.hpp"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> corpus_files() {
  std::vector<std::string> out;
  for (const auto& path : test_support::corpus_files()) out.push_back(test_support::file_bytes(path));
  return out;
}

void decode_text_part(GMimeObject*, GMimeObject* part, gpointer sink) {
  if (!GMIME_IS_TEXT_PART(part)) return;
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  if (text != nullptr) *static_cast<std::size_t*>(sink) += std::strlen(text);
  g_free(text);
}

// Parse, From and Subject rendered, every text part decoded; the byte count keeps
// the work from being optimised away.
std::size_t gmime_parse(const std::string& raw) {
  std::size_t n = 0;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (message != nullptr) {
    if (InternetAddressList* from = g_mime_message_get_from(message)) {
      char* rendered = internet_address_list_to_string(from, nullptr, FALSE);
      if (rendered != nullptr) n += std::strlen(rendered);
      g_free(rendered);
    }
    if (const char* subject = g_mime_message_get_subject(message)) n += std::strlen(subject);
    g_mime_message_foreach(message, decode_text_part, &n);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return n;
}

// The text phishing-scan hands to analyse(): valid UTF-8, no byte order mark.
std::string as_pasted(const std::string& raw) {
  std::string text = quenbase::text::to_valid_utf8(raw);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::size_t analyse_one(const std::string& text) {
  try {
    return quenbase::phishing::analyse(text).findings.size();
  } catch (const quenbase::phishing::InputError&) {
    return 0;  // too short to be a message; phishing-scan reports it the same way
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the medians count; they are reported last.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Iteration || median)
        seconds_[r.run_name.function_name] =
            median ? r.GetAdjustedRealTime() / 1e3 : r.real_accumulated_time / static_cast<double>(r.iterations);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto g = seconds_.find("gmime_bare_parse"), a = seconds_.find("quendry_analyse");
    if (g == seconds_.end() || a == seconds_.end()) return;
    std::printf("\nper pass over the corpus: GMime bare parse %.3f s, analyse %.3f s\n", g->second, a->second);
    std::printf("ratio analyse / GMime: %.3f\n", a->second / g->second);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_mime_init();

  const std::vector<std::string> raw = corpus_files();
  if (raw.empty()) {
    std::fprintf(stderr, "no corpus at %s\n", test_support::corpus_root().c_str());
    return 1;
  }
  std::vector<std::string> pasted;
  pasted.reserve(raw.size());
  std::size_t bytes = 0;
  for (const std::string& r : raw) {
    pasted.push_back(as_pasted(r));
    bytes += r.size();
  }
  std::printf("%zu files, %.1f MB\n", raw.size(), static_cast<double>(bytes) / 1e6);

  auto over_corpus = [bytes](benchmark::State& state, const std::vector<std::string>& inputs, auto work) {
    for (auto _ : state)
      for (const std::string& input : inputs) benchmark::DoNotOptimize(work(input));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  };
  benchmark::RegisterBenchmark("gmime_bare_parse", [&](benchmark::State& s) { over_corpus(s, raw, gmime_parse); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("quendry_analyse", [&](benchmark::State& s) { over_corpus(s, pasted, analyse_one); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(3.0);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_mime_shutdown();
}
