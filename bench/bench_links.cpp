// Hostile and real mail through the link, attachment and wording checks. Each hostile
// shape runs at 1 MB and 8 MB: linear code takes about eight times as long for the
// larger one. The corpus benchmark reports messages per second on one core.
#include "quenbase/mime.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/text.hpp"
#include "tests/support/corpus.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ph = quenbase::phishing;

namespace {

constexpr std::int64_t MB = 1 << 20;

std::string repeat_to(std::string_view piece, std::size_t size) {
  std::string s;
  s.reserve(size + piece.size());
  while (s.size() < size) s += piece;
  return s;
}

// A paste with headers whose body is `body`, so that analyse reaches every stage.
std::string paste(std::string_view content_type, std::string_view body) {
  std::string s = "From: Bank <service@bank.example>\nSubject: Your account\nContent-Type: ";
  s += content_type;
  s += "\n\n";
  s += body;
  return s;
}

void run_links(benchmark::State& state, std::string_view body, std::string_view html) {
  for (auto _ : state) benchmark::DoNotOptimize(ph::_check_links(body, html));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size() + html.size()));
}

void run_analyse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(ph::analyse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The anchor pass: tags that are never closed, and bare "<a" openings.
void BM_Links_UnclosedAnchors(benchmark::State& state) {
  run_links(state, "", repeat_to("<a href=http://x.example/>", state.range(0)));
}
void BM_Links_BareOpenings(benchmark::State& state) {
  run_links(state, "", repeat_to("<a", state.range(0)));
}
// Anchors that all mismatch: every one is judged and reported.
void BM_Links_MismatchedAnchors(benchmark::State& state) {
  run_links(state, "", repeat_to("<a href=http://a.example/>http://b.example/</a>", state.range(0)));
}
// One tag full of "href=" attributes: only the last usable one counts.
void BM_Links_HrefsInOneTag(benchmark::State& state) {
  run_links(state, "", "<a " + repeat_to("href=http://", state.range(0)) + ">l</a>");
}
// The address pass: schemes back to back form one endless address; with a space
// between them every one fails to start an address.
void BM_Links_SchemesJoined(benchmark::State& state) {
  run_links(state, repeat_to("http://", state.range(0)), "");
}
void BM_Links_SchemesApart(benchmark::State& state) {
  run_links(state, repeat_to("http:// ", state.range(0)), "");
}
void BM_Links_OneLongLink(benchmark::State& state) {
  run_links(state, "http://" + repeat_to("a", state.range(0)) + ".example/", "");
}

// The same shapes through the whole analysis: parser, tag stripping, wording included.
void BM_Analyse_UnclosedAnchors(benchmark::State& state) {
  run_analyse(state, paste("text/html", repeat_to("<a href=http://x.example/>", state.range(0))));
}
void BM_Analyse_BareOpenings(benchmark::State& state) {
  run_analyse(state, paste("text/plain", repeat_to("<a ", state.range(0))));
}
void BM_Analyse_SchemesJoined(benchmark::State& state) {
  run_analyse(state, paste("text/plain", repeat_to("http://", state.range(0))));
}
void BM_Analyse_OneLongLink(benchmark::State& state) {
  run_analyse(state, paste("text/plain", "http://" + repeat_to("a", state.range(0)) + ".example/"));
}
void BM_Analyse_UnclosedTags(benchmark::State& state) {
  run_analyse(state, paste("text/html", repeat_to("<", state.range(0))));
}

// Wording shapes that make a backtracking search retry at every word.
void BM_Wording_VerbsWithoutNouns(benchmark::State& state) {
  const std::string body = repeat_to("lock verify tax ", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ph::_check_wording("", body));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
void BM_Wording_LongWhiteSpace(benchmark::State& state) {
  const std::string body = "in" + repeat_to(" ", state.range(0)) + "x unusual" + repeat_to("\n", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ph::_check_wording("", body));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

// Many attachments, each an executable, through the whole analysis.
void BM_Analyse_Attachments(benchmark::State& state) {
  std::string m = "From: a@b.example\nSubject: files\nContent-Type: multipart/mixed; boundary=XX\n\n";
  for (std::int64_t i = 0; i < state.range(0); ++i)
    m += "--XX\nContent-Disposition: attachment; filename=\"f" + std::to_string(i) + ".exe\"\n\nMZ\n";
  m += "--XX--\n";
  for (auto _ : state) benchmark::DoNotOptimize(ph::analyse(m));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["bytes"] = static_cast<double>(m.size());
}

// Every file of the corpus of real mail through analyse; items are messages.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> messages = [] {
    std::vector<std::string> out;
    for (const auto& path : test_support::corpus_files())
      out.push_back(quenbase::text::to_valid_utf8(test_support::file_bytes(path)));
    return out;
  }();
  return messages;
}

void BM_Analyse_Corpus(benchmark::State& state) {
  const std::vector<std::string>& messages = corpus();
  if (messages.empty()) {
    static const std::string missing = "no corpus at " + test_support::corpus_root().string();
    state.SkipWithError(missing.c_str());
    return;
  }
  std::int64_t bytes = 0;
  for (const std::string& m : messages) bytes += static_cast<std::int64_t>(m.size());
  for (auto _ : state) {
    for (const std::string& m : messages) {
      try {
        benchmark::DoNotOptimize(ph::analyse(m));
      } catch (const ph::InputError&) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["messages"] = static_cast<double>(messages.size());
}

}  // namespace

BENCHMARK(BM_Links_UnclosedAnchors)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Links_BareOpenings)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Links_MismatchedAnchors)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Links_HrefsInOneTag)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Links_SchemesJoined)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Links_SchemesApart)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Links_OneLongLink)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyse_UnclosedAnchors)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyse_BareOpenings)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyse_SchemesJoined)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyse_OneLongLink)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyse_UnclosedTags)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wording_VerbsWithoutNouns)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wording_LongWhiteSpace)->Arg(MB)->Arg(8 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyse_Attachments)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyse_Corpus)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
