// Speed of analyse() on a typical message, on the real corpus, and on hostile pastes
// of 1 MB and 8 MB. For each hostile shape the run ends with the ratio of the 8 MB
// time to the 1 MB time: about 8 means linear, about 64 would mean quadratic.
#include "bench/colliding_delimiters.hpp"
#include "bench/keep_freed_memory.hpp"
#include "bench/write_shapes.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/text.hpp"
#include "tests/support/corpus.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace ph = quenbase::phishing;

namespace {

constexpr std::size_t MB = 1 << 20;

// A plausible shop mail that holds much at once: folded headers, encoded words in both q and b
// form, authentication results, a quoted-printable text part and an HTML part with links and an
// image. Its lines end in CRLF, while the hostile shapes built below use a bare LF.
std::string typical_message() {
  return "Return-Path: <bounce@mailer.shop.example>\r\n"
         "Received: from mx.shop.example (mx.shop.example [192.0.2.10])\r\n"
         "\tby mail.receiver.example with ESMTPS id abc123; Mon, 3 Mar 2025 09:12:44 +0000\r\n"
         "Authentication-Results: mail.receiver.example; spf=pass smtp.mailfrom=shop.example;\r\n"
         " dkim=pass header.d=shop.example; dmarc=pass header.from=shop.example\r\n"
         "From: =?utf-8?q?Shop_Service?= <service@shop.example>\r\n"
         "Reply-To: support@shop.example\r\n"
         "To: customer@receiver.example\r\n"
         "Subject: =?utf-8?b?WW91ciBvcmRlciBoYXMgc2hpcHBlZA==?=\r\n"
         "Date: Mon, 3 Mar 2025 09:12:40 +0000\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"=_b1\"\r\n"
         "\r\n"
         "--=_b1\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "Hello,\r\n\r\nyour order 4711 has shipped and should arrive within three days.\r\n"
         "Track it at https://shop.example/track/4711 or contact us at\r\n"
         "https://help.shop.example/contact.\r\n\r\nThank you for shopping with us =E2=80=94 the team\r\n"
         "\r\n"
         "--=_b1\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<html><body><p>Hello,</p><p>your order 4711 has shipped.</p>"
         "<p><a href=\"https://shop.example/track/4711\">https://shop.example/track/4711</a></p>"
         "<p><a href=\"https://help.shop.example/contact\">Contact us</a></p>"
         "<img src=\"https://cdn.shop.example/logo.png\" alt=\"logo\"></body></html>\r\n"
         "--=_b1--\r\n";
}

// Hostile shapes, each built to about `size` bytes.
std::string long_header_line(std::size_t size) {
  return "From: a@b.example\nSubject: " + std::string(size, 'x') + "\n\nbody text\n";
}

// Every @ is a possible split between local part and domain, so code that rescans the rest of the
// line at each one turns quadratic.
std::string at_signs_in_from(std::size_t size) {
  return "From: " + std::string(size, '@') + "\nSubject: hi\n\nbody text\n";
}

// A display name that nearly holds the sender domain at every position: half the
// size in "a", then a domain of a quarter of the size in "a" that ends otherwise.
std::string display_name_near_domain(std::size_t size) {
  // At 1 MB the name is 524288 letters and the domain starts with 262144. A search that starts
  // over at each position would match 262144 letters before failing on the b, from about as many
  // starting points: some 69 billion comparisons.
  const std::string name(size / 2, 'a'), domain(size / 4, 'a');
  return "From: \"" + name + "@\" <x@" + domain + "b.example>\nSubject: hi\n\nbody text\n";
}

// Parts are siblings under one short boundary. Each takes about 60 bytes, so 1 MB holds around
// 17000 of them, and any work that grows with the number of parts for each part shows up in the
// ratio.
std::string many_mime_parts(std::size_t size) {
  std::string s = "From: a@b.example\nContent-Type: multipart/mixed; boundary=\"b\"\n\n";
  for (int i = 0; s.size() < size; ++i)
    s += "--b\nContent-Type: text/plain\n\npart " + std::to_string(i) + " of many, plain text.\n";
  return s + "--b--\n";
}

// Each round opens a multipart inside the one before and writes its first delimiter, but no
// closing one. At under 60 bytes a level, 1 MB nests about 18000 deep, which tests both recursion
// and the matching of a line against all open boundaries.
std::string nested_multiparts(std::size_t size) {
  std::string s = "From: a@b.example\n";
  for (int i = 0; s.size() < size; ++i) {
    // Appended piece by piece: g++ 12 at -O3 warns (wrongly) about "b" + to_string(i).
    std::string b = "b";
    b += std::to_string(i);
    s += "Content-Type: multipart/mixed; boundary=\"";
    s += b;
    s += "\"\n\n--";
    s += b;
    s += "\n";
  }
  return s + "Content-Type: text/plain\n\ninnermost\n";
}

// No tag ever gets its '>', so a search for the end of a tag runs to the end of the text. With 10
// bytes a tag, 1 MB has about 105000 places to start such a search.
std::string unclosed_anchors(std::size_t size) {
  std::string s = "From: a@b.example\nContent-Type: text/html\n\n";
  while (s.size() < size) s += "<a href=x ";
  return s;
}

// The counter gives every link a host of its own, so dropping duplicates does not shorten the
// list: 1 MB holds about 44000 different hosts.
std::string many_links(std::size_t size) {
  std::string s = "From: a@b.example\n\n";
  for (int i = 0; s.size() < size; ++i) s += "http://h" + std::to_string(i) + ".example/p ";
  return s;
}

// What a message carries: HTML files whose links are read, data: addresses in the
// body, attached messages nested in one another, and many attached messages side by
// side. Each is analysed as a message or carrier of its own, within the depth and the
// number of carriers that the checks look into.
std::string many_html_files(std::size_t size) {
  std::string s = "From: a@b.example\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                  "--b\nContent-Type: text/plain\n\nsee the files\n";
  for (int i = 0; s.size() < size; ++i)
    s += "--b\nContent-Type: application/octet-stream; name=\"p" + std::to_string(i) +
         ".html\"\n\n<a href=\"https://x" + std::to_string(i) + ".example/\">https://bank.example/</a>\n";
  return s + "--b--\n";
}

std::string many_data_addresses(std::size_t size) {
  std::string s = "From: a@b.example\nContent-Type: text/html\n\n";
  while (s.size() < size) s += "<iframe src=\"data:text/html,%3Ca href=%22https://evil.example/%22%3Ehttps://bank.example/%3C/a%3E\"> style=\"a:b\" ";
  return s;
}

std::string nested_attached_messages(std::size_t size) {
  std::string s = "From: a@b.example\nSubject: outer\n";
  for (int i = 0; s.size() < size / 2; ++i) s += "Content-Type: message/rfc822\n\nFrom: x@y.example\nSubject: level\n";
  s += "Content-Type: text/plain\n\n";
  while (s.size() < size) s += "https://bit.ly/x innermost text ";
  return s;
}

std::string many_attached_messages(std::size_t size) {
  std::string s = "From: a@b.example\nContent-Type: multipart/digest; boundary=\"d\"\n\n";
  for (int i = 0; s.size() < size; ++i)
    s += "--d\n\nFrom: s" + std::to_string(i) + "@paypal-login.example\nSubject: hold\n\nVerify your account at https://bit.ly/" +
         std::to_string(i) + "\n";
  return s + "--d--\n";
}

void run_analyse(benchmark::State& state, const std::string& message) {
  for (auto _ : state) {
    auto result = ph::analyse(message);
    // Makes the result count as used, so that the compiler cannot drop the call being timed.
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(message.size()));
}

std::vector<std::string> corpus_messages() {
  std::vector<std::string> out;
  for (const auto& path : test_support::corpus_files()) {
    std::string raw = quenbase::text::to_valid_utf8(test_support::file_bytes(path));
    // Repaired to valid UTF-8 first, so that length and trim see the same text analyse() will get.
    // Messages under 20 after trimming are left out.
    if (quenbase::text::length(quenbase::text::trim(raw)) >= 20) out.push_back(std::move(raw));
  }
  return out;
}

// The console report, followed by the 8 MB / 1 MB time ratio of each hostile shape.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Aggregates such as mean or median, and runs that failed, are passed over. The accumulated
    // time covers all iterations, so it is divided by their number; the display unit plays no part
    // in it.
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n8 MB / 1 MB time ratio (8 is linear):\n");
    for (const auto& [name, t1] : times_) {
      const auto slash = name.rfind("/1MB");
      // Only names that end in /1MB start a line: in "many_links/1MB" the slash is at 10, and 10 +
      // 4 is the length 14. When a filter left out the matching /8MB run, the shape is skipped.
      if (slash == std::string::npos || slash + 4 != name.size()) continue;
      const auto big = times_.find(name.substr(0, slash) + "/8MB");
      if (big == times_.end()) continue;
      std::printf("  %-28s %6.2f\n", name.substr(0, slash).c_str(), big->second / t1);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  bench::keep_freed_memory();
  benchmark::Initialize(&argc, argv);

  const std::string typical = typical_message();
  benchmark::RegisterBenchmark("typical_message", [typical](benchmark::State& s) { run_analyse(s, typical); })
      ->Unit(benchmark::kMicrosecond);

  const std::vector<std::string> corpus = corpus_messages();
  if (!corpus.empty()) {
    std::size_t bytes = 0;
    for (const auto& m : corpus) bytes += m.size();
    benchmark::RegisterBenchmark("corpus_per_message", [&corpus, bytes](benchmark::State& s) {
      std::size_t i = 0;
      for (auto _ : s) {
        auto result = ph::analyse(corpus[i]);
        benchmark::DoNotOptimize(result);
        if (++i == corpus.size()) i = 0;
      }
      s.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(s.iterations()) *
                                               static_cast<double>(bytes) / static_cast<double>(corpus.size())));
    })->Unit(benchmark::kMicrosecond);
  }

  const std::pair<const char*, std::function<std::string(std::size_t)>> shapes[] = {
      {"long_header_line", long_header_line}, {"at_signs_in_from", at_signs_in_from},
      {"display_name_near_domain", display_name_near_domain},
      {"many_mime_parts", many_mime_parts},   {"nested_multiparts", nested_multiparts},
      {"unclosed_anchors", unclosed_anchors}, {"many_links", many_links},
      {"colliding_delimiters", bench::colliding_delimiters},
      {"many_html_files", many_html_files},   {"many_data_addresses", many_data_addresses},
      {"nested_attached_messages", nested_attached_messages},
      {"many_attached_messages", many_attached_messages},
  };
  // The inputs are built once, outside the timed loops, and live until the runs end.
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, const std::string*>> named;
  inputs.reserve(std::size(shapes) * 2);
  for (const auto& [name, make] : shapes)
    for (std::size_t mb : {1, 8}) {
      inputs.push_back(make(mb * MB));
      const std::string* input = &inputs.back();
      named.emplace_back(std::string(name) + "/" + std::to_string(mb) + "MB", input);
      benchmark::RegisterBenchmark(named.back().first.c_str(),
                                   [input](benchmark::State& s) { run_analyse(s, *input); })
          ->Unit(benchmark::kMillisecond);
    }
  for (auto& [name, input] : named) std::replace(name.begin(), name.end(), '/', '-');
  if (int status; bench::write_shapes_if_asked(named, status)) return status;

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
