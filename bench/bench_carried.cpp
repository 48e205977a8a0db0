// The readers of carried content on the shapes a hostile file takes, at doubling
// sizes below the readers' limits: the time per item must stay flat (reading is
// linear), and past the limits the time must stop growing. Each benchmark names
// its complexity, so the report gives the fit and its error; the per-doubling
// ratios come from the times of neighbouring sizes.
//
//   build/bench_carried --benchmark_filter=. --benchmark_min_time=0.2
#include "quenbase/carried.hpp"
#include "tests/support/carried_shapes.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace carried = quenbase::carried;
using namespace carried_shapes;
using std::string;

namespace {

// A page with `n` link annotations, each to its own address.
string pdf_with_annotations(std::size_t n) {
  std::vector<string> annots;
  string refs;
  for (std::size_t i = 0; i < n; ++i) {
    annots.push_back(uri_annotation("https://many.example/" + std::to_string(i)));
    refs += std::to_string(i + 4) + " 0 R ";
  }
  return one_page_pdf("/Annots [" + refs + "]", annots);
}

// A page whose text is `n` lines, each with an address, split by kerning.
string pdf_with_text(std::size_t n) {
  string text = "BT /F1 10 Tf ";
  for (std::size_t i = 0; i < n; ++i) text += "0 -12 Td [(see https://text.exa)-20(mple/" + std::to_string(i % 1000) + ")] TJ ";
  text += "ET";
  const string packed = deflate_text(text, false);
  return one_page_pdf("/Contents 4 0 R",
                      {"<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
                       "\nendstream"});
}

// A package of `n` relationship parts, each with one external target.
string zip_with_entries(std::size_t n) {
  std::vector<ZipEntry> entries;
  for (std::size_t i = 0; i < n; ++i)
    entries.push_back({.name = "word/_rels/p" + std::to_string(i) + ".xml.rels",
                       .data = "<Relationships><Relationship Id=\"a\" Target=\"https://e.example/" +
                               std::to_string(i % 1000) + "\" TargetMode=\"External\"/></Relationships>"});
  return zip(entries);
}

// A document of `n` paragraphs, each a HYPERLINK field (repeating, as above).
string docx_with_fields(std::size_t n) {
  string body;
  for (std::size_t i = 0; i < n; ++i)
    body += "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>HYPERLINK \"https://f.example/" +
            std::to_string(i % 100) + "\"</w:instrText><w:fldChar w:fldCharType=\"separate\"/><w:t>shown " +
            std::to_string(i % 100) + "</w:t><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  return docx(body);
}

// Elements nested `n` deep.
string docx_nested(std::size_t n) {
  string body;
  for (std::size_t i = 0; i < n; ++i) body += "<w:r>";
  for (std::size_t i = 0; i < n; ++i) body += "</w:r>";
  return docx(body);
}

// A part that inflates to `n` KiB of spaces (a bomb past 64 MiB).
string zip_bomb(std::size_t kib) {
  const std::size_t size = kib << 10;
  const string spaces(1 << 10, ' ');
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t done = 0; done < size; done += spaces.size())
    crc = crc32(crc, reinterpret_cast<const Bytef*>(spaces.data()), static_cast<uInt>(spaces.size()));
  return zip({{.name = "word/document.xml", .data = "", .packed = deflate_repeated(' ', size, true), .size = size,
               .crc = static_cast<std::uint32_t>(crc)}});
}

// A calendar of `n` events, each with a URL and a folded description (the
// addresses repeat, so that the list of links stays below its limit).
string calendar_with_events(std::size_t n) {
  string text = "BEGIN:VCALENDAR\r\n";
  for (std::size_t i = 0; i < n; ++i)
    text += "BEGIN:VEVENT\r\nURL:https://c.example/" + std::to_string(i % 100) +
            "\r\nDESCRIPTION:Join at https://d.exa\r\n mple/" + std::to_string(i % 100) + "\\, please\r\nEND:VEVENT\r\n";
  return text + "END:VCALENDAR\r\n";
}

// A grey PNG of `side` × `side` pixels, all white.
string blank_png(std::size_t side) {
  string header;
  put32_big(header, static_cast<std::uint32_t>(side));
  put32_big(header, static_cast<std::uint32_t>(side));
  header += string("\x08\x00\x00\x00\x00", 5);
  string rows;
  for (std::size_t y = 0; y < side; ++y) rows += '\0' + string(side, '\xFF');
  return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", deflate_text(rows, false)) +
         png_chunk("IEND", "");
}

template <typename Read>
void run(benchmark::State& state, const string& bytes, Read read) {
  for (auto _ : state) benchmark::DoNotOptimize(read(bytes));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_PdfAnnotations(benchmark::State& state) {
  run(state, pdf_with_annotations(static_cast<std::size_t>(state.range(0))),
      [](const string& b) { return carried::read_pdf(b); });
}
void BM_PdfText(benchmark::State& state) {
  run(state, pdf_with_text(static_cast<std::size_t>(state.range(0))), [](const string& b) { return carried::read_pdf(b); });
}
void BM_OfficeEntries(benchmark::State& state) {
  run(state, zip_with_entries(static_cast<std::size_t>(state.range(0))),
      [](const string& b) { return carried::read_office(b); });
}
void BM_OfficeFields(benchmark::State& state) {
  run(state, docx_with_fields(static_cast<std::size_t>(state.range(0))),
      [](const string& b) { return carried::read_office(b); });
}
void BM_OfficeNesting(benchmark::State& state) {
  run(state, docx_nested(static_cast<std::size_t>(state.range(0))),
      [](const string& b) { return carried::read_office(b); });
}
void BM_OfficeBomb(benchmark::State& state) {
  run(state, zip_bomb(static_cast<std::size_t>(state.range(0))), [](const string& b) { return carried::read_office(b); });
}
void BM_Calendar(benchmark::State& state) {
  run(state, calendar_with_events(static_cast<std::size_t>(state.range(0))),
      [](const string& b) { return carried::read_calendar(b); });
}
void BM_PicturePixels(benchmark::State& state) {
  run(state, blank_png(static_cast<std::size_t>(state.range(0))),
      [](const string& b) { return carried::read_picture(b); });
}

}  // namespace

BENCHMARK(BM_PdfAnnotations)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfText)->RangeMultiplier(2)->Range(2000, 16000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfficeEntries)->RangeMultiplier(2)->Range(500, 4000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfficeFields)->RangeMultiplier(2)->Range(1000, 16000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfficeNesting)->RangeMultiplier(2)->Range(125000, 1000000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
// In KiB of inflated text: the last two sizes are past the 64 MiB the reader inflates.
BENCHMARK(BM_OfficeBomb)->RangeMultiplier(2)->Range(16384, 262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Calendar)->RangeMultiplier(2)->Range(1000, 16000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
// The side of a square picture: pixels grow fourfold per doubling.
BENCHMARK(BM_PicturePixels)->RangeMultiplier(2)->Range(256, 4096)->Complexity(benchmark::oNSquared)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
