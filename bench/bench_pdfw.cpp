// Cost of drawing and assembling a report of a few pages.
#include <benchmark/benchmark.h>

#include <string>

#include "quenbase/pdfw.hpp"

namespace pdfw = quenbase::pdfw;

namespace {

// The em dash puts a character outside ASCII into every text built from this string, so escaping
// and line layout do not see ASCII alone.
const std::string DETAIL =
    "The sender's address claims to be a well-known bank, but the domain it comes from was "
    "registered recently and differs from the bank's own by a single look-alike character \u2014 "
    "a common trick to make a message look genuine at a glance.";

// Roughly what an assessment report with `findings` findings draws: a header,
// a verdict box, advice, and per finding a bar, title, severity and two paragraphs.
pdfw::Pdf draw_report(int findings) {
  // `y` is the running position down the page: header() and paragraph() return where drawing goes
  // on, and each later offset is relative to that.
  pdfw::Pdf pdf;
  double y = pdf.header("Phishing Analyser", "Message assessment", "Suspicious", "2025-03-07");
  pdf.rect(48, y - 16, pdf.w() - 96, 44, pdfw::WASH);
  pdf.text(62, y + 2, "Suspicious", "F2", 14, pdfw::ORANGE);
  y = pdf.paragraph(48, y + 46, pdf.w() - 96, DETAIL, "F1", 9) + 8;
  pdf.line(48, y, pdf.w() - 48, y);
  y += 18;
  for (int i = 0; i < findings; ++i) {
    // Checked before a finding is begun, so its bar, title and paragraphs start with at least 110
    // units left above the page's end.
    if (y > pdf.h() - 110) {
      pdf.add_page();
      y = pdf.header("Phishing Analyser", "Message assessment (continued)");
    }
    pdf.rect(48, y - 8, 3, 11, pdfw::ORANGE);
    pdf.text(58, y, "Sender domain imitates a known brand", "F2", 9.5);
    pdf.text(pdf.w() - 48, y, "HIGH", "F3", 7, pdfw::ORANGE, "right");
    // Starting at 58 with a width of w - 116 leaves 58 free on the right as well.
    y = pdf.paragraph(58, y + 13, pdf.w() - 116, DETAIL, "F1", 8.5);
    y = pdf.paragraph(58, y + 2, pdf.w() - 116, "From: \"Bank\" <service@examp1e-bank.top>", "F3",
                      7.5, pdfw::GREY) + 11;
  }
  pdf.footer("Quendry");
  return pdf;
}

void BM_DrawReport(benchmark::State& state) {
  // Times drawing alone; the finished Pdf is never assembled into a file here.
  for (auto _ : state) benchmark::DoNotOptimize(draw_report(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DrawReport)->Arg(30);

void BM_BuildReport(benchmark::State& state) {
  // Drawn once outside the loop, so that only build() is timed; the same const Pdf is assembled
  // anew in each iteration.
  const pdfw::Pdf pdf = draw_report(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string file = pdf.build();
    // Kept outside the loop because the counters below need the file size after the last
    // iteration.
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["pages"] = static_cast<double>(pdf.pages().size());
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildReport)->Arg(30)->Arg(300);

void BM_Escape(benchmark::State& state) {
  std::string text;
  while (text.size() < 1 << 20) text += DETAIL;
  for (auto _ : state) benchmark::DoNotOptimize(pdfw::_esc(text));
  // Counts the input text, not the longer or shorter escaped result.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Escape);

void BM_ParagraphOfOneMegabyte(benchmark::State& state) {
  // Each copy of DETAIL ends in a newline, so the megabyte is several thousand short runs of text
  // and not one unbroken line.
  std::string text;
  while (text.size() < 1 << 20) text += DETAIL + "\n";
  for (auto _ : state) {
    // A fresh document per iteration keeps drawn content from piling up across iterations;
    // creating and destroying it is timed too.
    pdfw::Pdf pdf;
    // 499.28 is a width of 595.28, an A4 page in points, less a margin of 48 on both sides, as in
    // draw_report().
    benchmark::DoNotOptimize(pdf.paragraph(48, 100, 499.28, text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParagraphOfOneMegabyte);

}  // namespace
