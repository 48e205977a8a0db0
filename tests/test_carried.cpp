// The readers of carried content on small files made for them (tests/fixtures/carried,
// see its README) and on hostile shapes built here: many annotations, entries and
// links, decompression bombs, deep nesting, huge picture headers, damage.
#include "quenbase/carried.hpp"
#include "quenbase/carried/links_p.hpp"
#include "quenbase/carried/picture_p.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace carried = quenbase::carried;
using carried::Content;
using carried::Kind;
using State = carried::Content::State;
using std::string;

namespace {

string fixture(const string& name) {
  std::ifstream in(string(QUENDRY_CARRIED_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<string> urls(const Content& content) {
  std::vector<string> out;
  for (const auto& link : content.links) out.push_back(link.url);
  return out;
}

std::vector<std::pair<string, string>> links(const Content& content) {
  std::vector<std::pair<string, string>> out;
  for (const auto& link : content.links) out.emplace_back(link.url, link.shown);
  return out;
}

bool has(const std::vector<string>& list, const string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void put16(string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put32_big(string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// `count` copies of `c`, deflated (raw, as in a ZIP, or with zlib's wrapper, as in a PDF).
string deflate_repeated(char c, std::size_t count, bool raw) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, raw ? -15 : 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const string chunk(1 << 16, c);
  string out;
  char buffer[1 << 16];
  std::size_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t n = std::min(left, chunk.size());
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

string deflate_text(const string& text, bool raw) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP of the given entries, each deflated unless `packed` gives its
// compressed bytes and size as they are (a bomb, say).
struct ZipEntry {
  string name;
  string data;               // the entry's content
  string packed = {};        // when set, the deflated bytes to store instead of deflating `data`
  std::uint64_t size = 0;    // with `packed`: the inflated size
  std::uint32_t crc = 0;     // with `packed`: the CRC to claim
  bool wrong_crc = false;
};

string zip(const std::vector<ZipEntry>& entries) {
  string out, directory;
  for (const ZipEntry& e : entries) {
    const string packed = e.packed.empty() ? deflate_text(e.data, true) : e.packed;
    const std::uint32_t size = static_cast<std::uint32_t>(e.packed.empty() ? e.data.size() : e.size);
    std::uint32_t crc = e.packed.empty()
                            ? static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                               static_cast<uInt>(e.data.size())))
                            : e.crc;
    if (e.wrong_crc) crc ^= 0x5A5A5A5A;
    const auto header = [&](string& to, bool central) {
      put32(to, central ? 0x02014b50 : 0x04034b50);
      if (central) put16(to, 20);
      put16(to, 20);
      put16(to, 0);
      put16(to, 8);
      put16(to, 0);
      put16(to, 0x21);
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(packed.size()));
      put32(to, size);
      put16(to, static_cast<unsigned>(e.name.size()));
      put16(to, 0);
    };
    string central;
    header(central, true);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, static_cast<std::uint32_t>(out.size()));
    central += e.name;
    directory += central;
    header(out, false);
    out += e.name;
    out += packed;
  }
  const std::size_t at = out.size();
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, static_cast<std::uint32_t>(at));
  put16(out, 0);
  return out;
}

const string W_NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A document whose body is `body` (WordprocessingML) with the external
// relationships `rels` (Id, Target).
string docx(const string& body, const std::vector<std::pair<string, string>>& rels = {}) {
  string relationships = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, target] : rels)
    relationships += "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" + target + "\" TargetMode=\"External\"/>";
  relationships += "</Relationships>";
  return zip({{.name = "[Content_Types].xml", .data = "<Types/>"},
              {.name = "word/document.xml", .data = "<w:document " + W_NS + "><w:body>" + body + "</w:body></w:document>"},
              {.name = "word/_rels/document.xml.rels", .data = relationships}});
}

// A PDF from its objects' bodies, numbered from 1, with a cross-reference table.
string pdf(const std::vector<string>& objects) {
  string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A one-page PDF with the given page keys (after /Type /Page) and further objects from 4 on.
string one_page_pdf(const string& page_keys, const std::vector<string>& more = {}) {
  std::vector<string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_keys + " >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return pdf(objects);
}

string uri_annotation(const string& url) {
  return "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (" + url + ") >> >>";
}

// A PNG chunk with its CRC.
string png_chunk(const string& type, const string& data) {
  string out;
  put32_big(out, static_cast<std::uint32_t>(data.size()));
  const string body = type + data;
  out += body;
  put32_big(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
  return out;
}

}  // namespace

TEST(CarriedKind, BytesDecideBeforeNameAndType) {
  const string outlook_directory_name = string("_\0_\0s\0u\0b\0s\0t\0g\0" "1\0.\0" "0\0_\0", 24);
  const string compound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + string(100, '\0');
  struct Case {
    string bytes, name, type;
    Kind expected;
  } cases[] = {
      {"%PDF-1.7\n...", "", "", Kind::pdf},
      {"junk before\n%PDF-1.4\n", "x.bin", "application/octet-stream", Kind::pdf},
      {"PK\x03\x04....[Content_Types].xml....", "x.zip", "", Kind::office},
      {"PK\x03\x04....word/document.xml", "x.zip", "", Kind::other},  // a ZIP, not a package
      {"PK\x03\x04....", "report.docx", "", Kind::office},
      {"\xEF\xBB\xBF\r\nbegin:vcalendar\r\n", "", "", Kind::calendar},
      {"  <!DOCTYPE html><p>", "", "application/octet-stream", Kind::html},
      {"<form action=x>", "", "text/plain", Kind::html},
      {"<?xml version=\"1.0\"?>\n<!-- drawn -->\n<svg xmlns=\"http://www.w3.org/2000/svg\">", "a.txt", "", Kind::svg},
      {"<?xml version=\"1.0\"?><html><body><svg></svg>", "", "", Kind::html},  // a page with a drawing
      {"<?xml version=\"1.0\"?><svg><script>x</script>", "", "", Kind::svg},   // a drawing with a script
      {"\x89PNG\r\n\x1A\n....", "invoice.pdf", "application/pdf", Kind::image},
      {"\xFF\xD8\xFF\xE0", "", "", Kind::image},
      {"GIF89a", "", "", Kind::image},
      {compound + outlook_directory_name, "", "", Kind::outlook},
      {compound, "old.doc", "application/msword", Kind::other},
      {"From: a@b.example\r\nSubject: hi\r\n\r\nbody", "", "application/octet-stream", Kind::message},
      {"Subject: hi\r\n folded\r\nX-Thing: 1\r\n\r\n", "", "", Kind::other},  // one known field is not enough
      {"Hello: there\r\nThis is prose, not a header\r\n", "", "", Kind::other},
      {"plain words", "statement.PDF", "", Kind::pdf},
      {"plain words", "", "text/calendar; method=REQUEST", Kind::calendar},
      {"plain words", "note.txt", "message/rfc822", Kind::message},
      {"plain words", "mail.msg", "", Kind::outlook},
      {"plain words", "archive.tar.gz", "application/gzip", Kind::other},
      {"", "", "", Kind::other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(carried::kind_of(c.bytes, c.name, c.type), c.expected) << c.bytes << " / " << c.name << " / " << c.type;
}

TEST(CarriedLinks, FindsWebAddressesInText) {
  struct Case {
    string text;
    std::vector<string> expected;
  } cases[] = {
      {"Go to https://example.com/a?b=c. Then stop.", {"https://example.com/a?b=c"}},
      {"(see http://example.org/x_(y)) and www.example.net,", {"http://example.org/x_(y)", "www.example.net"}},
      {"HTTPS://LOUD.EXAMPLE/ and <https://in.brackets/>", {"HTTPS://LOUD.EXAMPLE/", "https://in.brackets/"}},
      {"\"https://quoted.example/\"", {"https://quoted.example/"}},
      {"nohttps://glued.example xwww.glued.example", {}},
      {"https:// alone, http://", {}},
      {"a\nhttps://line.example\tb", {"https://line.example"}},
  };
  for (const Case& c : cases) {
    std::vector<string> found;
    for (const auto url : carried::find_urls(c.text)) found.emplace_back(url);
    EXPECT_EQ(found, c.expected) << c.text;
  }
}

TEST(CarriedLinks, ListKeepsEachLinkOnceCleanAndBounded) {
  carried::LinkList list;
  EXPECT_TRUE(list.add("https://a.example/", "A"));
  EXPECT_TRUE(list.add(" https://a.example/ ", "A"));  // the same once trimmed
  EXPECT_TRUE(list.add("https://a.example/", "other text"));
  EXPECT_TRUE(list.add("   "));
  EXPECT_TRUE(list.add("https://bad\xFF.example/"));
  EXPECT_TRUE(list.add(string(carried::MAX_TEXT + 100, 'x')));
  const std::vector<carried::Link> kept = list.take();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[1].shown, "other text");
  EXPECT_EQ(kept[2].url, "https://bad\xEF\xBF\xBD.example/");
  EXPECT_EQ(kept[3].url.size(), carried::MAX_TEXT);

  carried::LinkList full;
  std::size_t added = 0;
  while (full.add("https://example.com/" + std::to_string(added))) ++added;
  EXPECT_EQ(added, carried::MAX_LINKS);
}

TEST(CarriedPdf, ReadsAnnotationsActionsOutlineAndText) {
  const Content content = carried::read_pdf(fixture("statement.pdf"));
  EXPECT_EQ(content.state, State::read);
  EXPECT_FALSE(content.password);
  // The open action (a remote go-to whose file is a URL, then a launch of one),
  // the outline, the link annotation, and the address in the page's text, which
  // the TJ array splits; a launch of a file that is no address is not a link.
  EXPECT_EQ(urls(content), (std::vector<string>{"https://files.example.org/remote.pdf",
                                                "http://launch.example.org/run.exe",
                                                "https://pay.example.com/outline", "https://bit.ly/3kTzQ9x",
                                                "https://statements.example.net/view"}));
}

TEST(CarriedPdf, TriesThePasswordsInOrder) {
  const string locked = fixture("locked.pdf");
  struct Case {
    std::vector<string> passwords;
    State state;
    std::optional<string> used;
  } cases[] = {
      {{}, State::locked, std::nullopt},
      {{"Senha", "12345"}, State::locked, std::nullopt},
      {{"wrong", "1234", "owner-secret"}, State::read, "1234"},
      {{"owner-secret", "1234"}, State::read, "owner-secret"},  // the owner's password opens it too
  };
  for (const Case& c : cases) {
    const Content content = carried::read_pdf(locked, c.passwords);
    EXPECT_EQ(content.state, c.state) << testing::PrintToString(c.passwords);
    EXPECT_EQ(content.password, c.used);
    EXPECT_EQ(has(urls(content), "https://bit.ly/3kTzQ9x"), c.state == State::read);
  }
  // A file that needs no password says none, whatever was offered.
  const std::vector<string> offered = {"1234"};
  EXPECT_FALSE(carried::read_pdf(fixture("statement.pdf"), offered).password);
}

TEST(CarriedPdf, DamageIsSaidAndWhatWasReadIsKept) {
  EXPECT_EQ(carried::read_pdf("not a pdf at all").state, State::damaged);
  EXPECT_EQ(carried::read_pdf("").state, State::damaged);
  // Cut anywhere, the file gives what it can (qpdf recovers what it finds) and no more.
  const string whole = fixture("statement.pdf");
  for (std::size_t cut = 0; cut < whole.size(); cut += 97) {
    const Content content = carried::read_pdf(whole.substr(0, cut));
    for (const string& url : urls(content)) EXPECT_TRUE(has(urls(carried::read_pdf(whole)), url)) << url;
  }
}

TEST(CarriedPdf, HostileShapesStopAtTheirLimits) {
  // Ten thousand link annotations.
  {
    std::vector<string> annots;
    string refs;
    for (int i = 0; i < 10000; ++i) {
      annots.push_back(uri_annotation("https://many.example/" + std::to_string(i)));
      refs += std::to_string(i + 4) + " 0 R ";
    }
    const Content content = carried::read_pdf(one_page_pdf("/Annots [" + refs + "]", annots));
    EXPECT_EQ(content.state, State::over_limit);
    EXPECT_GE(content.links.size(), 1000u);
    EXPECT_LE(content.links.size(), carried::MAX_LINKS);
    EXPECT_EQ(content.links.front().url, "https://many.example/0");
  }
  // A content stream that inflates to 100 MB: the link is kept, the text not read to its end.
  {
    const string bomb = deflate_repeated(' ', 100u << 20, false);
    const Content content = carried::read_pdf(one_page_pdf(
        "/Annots [4 0 R] /Contents 5 0 R",
        {uri_annotation("https://kept.example/"),
         "<< /Length " + std::to_string(bomb.size()) + " /Filter /FlateDecode >>\nstream\n" + bomb + "\nendstream"}));
    EXPECT_EQ(content.state, State::over_limit);
    EXPECT_EQ(urls(content), std::vector<string>{"https://kept.example/"});
  }
  // A chain of 100,000 actions, each the /Next of the one before.
  {
    std::vector<string> chain;
    for (int i = 0; i < 100000; ++i)
      chain.push_back("<< /S /URI /URI (https://chain.example/" + std::to_string(i) + ") /Next " +
                      std::to_string(i + 6) + " 0 R >>");
    chain.push_back("<< /S /URI /URI (https://chain.example/end) >>");
    const Content content =
        carried::read_pdf(one_page_pdf("/Annots [4 0 R]", [&] {
          std::vector<string> objects = {"<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A 5 0 R >>"};
          objects.insert(objects.end(), chain.begin(), chain.end());
          return objects;
        }()));
    EXPECT_EQ(content.state, State::over_limit);
    EXPECT_EQ(content.links.front().url, "https://chain.example/0");
  }
  // Actions and outline items that lead back to themselves are read once.
  {
    std::vector<string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /OpenAction 6 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>",
        "<< /First 5 0 R >>",
        "<< /Title (loop) /First 5 0 R /Next 5 0 R /A 6 0 R >>",
        "<< /S /URI /URI (https://loop.example/) /Next [6 0 R 6 0 R] >>"};
    const Content content = carried::read_pdf(pdf(objects));
    EXPECT_EQ(content.state, State::read);
    EXPECT_EQ(urls(content), std::vector<string>{"https://loop.example/"});
  }
  // Arrays nested 100,000 deep in the page's text, and in an annotation.
  {
    const string deep = string(100000, '[') + string(100000, ']');
    const string text = "BT " + deep + " TJ (https://after.example/) Tj ET";
    const Content content = carried::read_pdf(one_page_pdf(
        "/Contents 4 0 R /Annots [5 0 R]",
        {"<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
         "<< /Subtype /Link /A << /S /URI /URI (https://deep.example/) /X " + deep + " >> >>"}));
    // The text after the nesting is still read (qpdf drops the object nested too deep).
    EXPECT_EQ(content.state, State::read);
    EXPECT_TRUE(has(urls(content), "https://after.example/"));
  }
}

TEST(CarriedOffice, ReadsFieldsHyperlinksAndExternalTargets) {
  const Content content = carried::read_office(fixture("invoice.docx"));
  EXPECT_EQ(content.state, State::read);
  // The field's target with the text it shows (its code split over two runs, its
  // result over two texts); a simple field; a hyperlink through a relationship,
  // with its text; an external template that nothing shows. The PAGE field and
  // the link to a bookmark of the document itself are no links.
  EXPECT_EQ(links(content), (std::vector<std::pair<string, string>>{
                                {"https://qr-redirect.example.com/a1b2", "https://amazon.com"},
                                {"https://simple.example.org/", "our site"},
                                {"https://login.example-bank.top/verify", "Sign in to your bank"},
                                {"http://templates.example.net/t.dotm", ""}}));
}

TEST(CarriedOffice, HyperlinkFieldCodes) {
  const auto field = [](const string& code, const string& shown) {
    return "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>" + code +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + shown +
           "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  };
  struct Case {
    string body;
    std::vector<std::pair<string, string>> expected;
  } cases[] = {
      {field("HYPERLINK \"https://a.example/\"", "A"), {{"https://a.example/", "A"}}},
      {field("  hyperlink https://bare.example/x \\o \"tip\"", "B"), {{"https://bare.example/x", "B"}}},
      {field("HYPERLINK \\o \"tip\" \\t \"_blank\" \"https://after-switches.example/\"", "C"),
       {{"https://after-switches.example/", "C"}}},
      {field("HYPERLINK \xE2\x80\x9Chttps://curly.example/\xE2\x80\x9D", "D"), {{"https://curly.example/", "D"}}},
      {field("HYPERLINK \\l \"bookmark\"", "E"), {}},
      {field("HYPERLINKS \"https://not-a-field.example/\"", "F"), {}},
      {field("MERGEFIELD name", "G"), {}},
      // A field inside another field's result shows in the outer one's text too.
      {"<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>HYPERLINK \"https://outer.example/\"</w:instrText>"
       "<w:fldChar w:fldCharType=\"separate\"/></w:r>" +
           field("HYPERLINK \"https://inner.example/\"", "inner") +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       {{"https://inner.example/", "inner"}, {"https://outer.example/", "inner"}}},
      // A stray end is ignored; a field that never ends gives nothing, while a whole field inside it counts.
      {"<w:p><w:r><w:fldChar w:fldCharType=\"end\"/><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>" +
           field("HYPERLINK \"https://z.example/\"", "Z"),
       {{"https://z.example/", "Z"}}},
  };
  for (const Case& c : cases) {
    const Content content = carried::read_office(docx(c.body));
    EXPECT_EQ(content.state, State::read) << c.body;
    EXPECT_EQ(links(content), c.expected) << c.body;
  }
}

TEST(CarriedOffice, SheetsAndSlidesLinkThroughTheirRelationships) {
  const string sheet_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Target=\"https://sheet.example/\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Target=\"../drawings/drawing1.xml\"/></Relationships>";
  const string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\" display=\"Open the invoice\"/>"
      "<hyperlink ref=\"A2\" r:id=\"rId2\" display=\"internal\"/></hyperlinks></worksheet>";
  const Content content = carried::read_office(zip({{.name = "[Content_Types].xml", .data = "<Types/>"},
                                                    {.name = "xl/worksheets/sheet1.xml", .data = sheet},
                                                    {.name = "xl/worksheets/_rels/sheet1.xml.rels", .data = sheet_rels},
                                                    {.name = "word/afchunk.htm", .data = "<html><a href=x>y</a></html>"}}));
  EXPECT_EQ(content.state, State::read);
  EXPECT_EQ(links(content), (std::vector<std::pair<string, string>>{{"https://sheet.example/", "Open the invoice"}}));
  EXPECT_EQ(content.html, std::vector<string>{"<html><a href=x>y</a></html>"});
}

TEST(CarriedOffice, HostileShapesStopAtTheirLimits) {
  // Ten thousand entries, each a part with a link.
  {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 10000; ++i)
      entries.push_back({.name = "word/_rels/p" + std::to_string(i) + ".xml.rels",
                         .data = "<Relationships><Relationship Id=\"a\" Target=\"https://e.example/" +
                                 std::to_string(i) + "\" TargetMode=\"External\"/></Relationships>"});
    const Content content = carried::read_office(zip(entries));
    EXPECT_EQ(content.state, State::over_limit);
    EXPECT_FALSE(content.links.empty());
    EXPECT_EQ(content.links.front().url, "https://e.example/0");
  }
  // A part that inflates to 100 MB of spaces, after a part that was read.
  {
    const std::size_t size = 100u << 20;
    const string spaces(1 << 16, ' ');
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < size; done += spaces.size())
      crc = crc32(crc, reinterpret_cast<const Bytef*>(spaces.data()), static_cast<uInt>(spaces.size()));
    const Content content = carried::read_office(zip(
        {{.name = "word/_rels/document.xml.rels",
          .data = "<Relationships><Relationship Id=\"a\" Target=\"https://before.example/\" "
                  "TargetMode=\"External\"/></Relationships>"},
         {.name = "word/document.xml", .data = "", .packed = deflate_repeated(' ', size, true), .size = size,
          .crc = static_cast<std::uint32_t>(crc)}}));
    EXPECT_EQ(content.state, State::over_limit);
    EXPECT_EQ(urls(content), std::vector<string>{"https://before.example/"});
  }
  // Entities that would multiply (and any document type at all) are refused as damage.
  {
    const string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><Relationships><Relationship Id=\"x\" Target=\"&c;\" "
        "TargetMode=\"External\"/></Relationships>";
    const Content content = carried::read_office(zip({{.name = "_rels/.rels", .data = laughs}}));
    EXPECT_EQ(content.state, State::damaged);
    EXPECT_TRUE(content.links.empty());
  }
  // Elements nested a million deep.
  {
    string body;
    for (int i = 0; i < 1000000; ++i) body += "<w:r>";
    for (int i = 0; i < 1000000; ++i) body += "</w:r>";
    EXPECT_EQ(carried::read_office(docx(body)).state, State::read);
  }
  // A part whose CRC is wrong, a ZIP cut short, a ZIP with many end records, no ZIP.
  {
    EXPECT_EQ(carried::read_office(zip({{.name = "word/document.xml", .data = "<a/>", .wrong_crc = true}})).state,
              State::damaged);
    const string whole = fixture("invoice.docx");
    EXPECT_EQ(carried::read_office(whole.substr(0, whole.size() - 30)).state, State::damaged);
    EXPECT_EQ(carried::read_office(whole + string(5 * 22, '\0').replace(0, 4, "PK\x05\x06") +
                                   "PK\x05\x06PK\x05\x06PK\x05\x06PK\x05\x06")
                  .state,
              State::damaged);
    EXPECT_EQ(carried::read_office("PK\x03\x04 nothing more").state, State::damaged);
  }
}

TEST(CarriedCalendar, ReadsAddressesOfEveryComponent) {
  const Content content = carried::read_calendar(fixture("meeting.ics"));
  EXPECT_EQ(content.state, State::read);
  // The URL property; the description's addresses, one folded over two lines and
  // ending before an escaped comma; the location's, inside brackets; the alarm's.
  EXPECT_EQ(urls(content), (std::vector<string>{"https://meet.example-payroll.top/join?id=42",
                                                "https://payroll.example.net/confirm", "www.backup.example.org/x",
                                                "https://rooms.example.com/r/7", "https://alarm.example.com"}));
}

TEST(CarriedCalendar, ContentLineForms) {
  struct Case {
    string lines;  // after BEGIN:VCALENDAR
    std::vector<string> expected;
  } cases[] = {
      {"URL:https://lf.example/a\n b\n", {"https://lf.example/ab"}},              // bare LF, folded
      {"url:https://tab.example/\r\n\tx\r\n", {"https://tab.example/x"}},          // tab fold, lower case
      {"item1.URL;X-P=\"a:b;c\":https://grouped.example/\r\n", {"https://grouped.example/"}},
      {"LOCATION:Room 1\\nhttps://after-newline.example\\, then\r\n", {"https://after-newline.example"}},
      {"DESCRIPTION:escaped backslash \\\\https://x.example\r\n", {"https://x.example"}},
      {"SUMMARY:https://summary.example/ is not read\r\n", {}},
      {"DESCRIPTION\r\n", {}},  // no colon
  };
  for (const Case& c : cases) {
    const Content content = carried::read_calendar("BEGIN:VCALENDAR\r\n" + c.lines + "END:VCALENDAR\r\n");
    EXPECT_EQ(content.state, State::read) << c.lines;
    EXPECT_EQ(urls(content), c.expected) << c.lines;
  }
  const Content html = carried::read_calendar(
      "BEGIN:VCALENDAR\r\nX-ALT-DESC;FMTTYPE=text/html:<a href=\"https://h.example/\">here</a>\\, now\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(html.html, std::vector<string>{"<a href=\"https://h.example/\">here</a>, now"});
}

TEST(CarriedCalendar, WhatIsNotACalendarAndTooManyLinks) {
  EXPECT_EQ(carried::read_calendar("URL:https://x.example/\r\n").state, State::damaged);
  EXPECT_TRUE(carried::read_calendar("URL:https://x.example/\r\n").links.empty());
  EXPECT_EQ(carried::read_calendar("").state, State::damaged);
  string many = "BEGIN:VCALENDAR\r\nDESCRIPTION:";
  for (int i = 0; i < 5000; ++i) many += "https://e.example/" + std::to_string(i) + " ";
  const Content content = carried::read_calendar(many + "\r\n");
  EXPECT_EQ(content.state, State::over_limit);
  EXPECT_EQ(content.links.size(), carried::MAX_LINKS);
}

TEST(CarriedQr, ReadsTheCodeInEachKindOfPicture) {
  for (const char* name : {"qr.png", "qr.jpg", "qr.gif"}) {
    const carried::QrCodes codes = carried::read_picture(fixture(name));
    EXPECT_EQ(codes.state, State::read) << name;
    EXPECT_EQ(codes.texts, std::vector<string>{"https://bit.ly/qr-parcel"}) << name;
    EXPECT_EQ(carried::read_qr_codes(fixture(name)), codes.texts) << name;
  }
}

TEST(CarriedQr, HugeDamagedAndForeignPictures) {
  // Headers that claim pictures far larger than the reader decodes.
  string png = "\x89PNG\r\n\x1A\n";
  string header;
  put32_big(header, 100000);
  put32_big(header, 100000);
  header += string("\x08\x00\x00\x00\x00", 5);
  png += png_chunk("IHDR", header) + png_chunk("IDAT", deflate_text(string(1000, '\0'), false)) +
         png_chunk("IEND", "");
  string gif = fixture("qr.gif");
  gif[6] = gif[7] = gif[8] = gif[9] = '\xFF';  // a 65535 × 65535 screen
  string jpeg = fixture("qr.jpg");
  const std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, string::npos);
  jpeg.replace(sof + 5, 4, "\xFF\xD0\xFF\xD0");  // 65488 × 65488, within the format
  for (const string& huge : {png, gif, jpeg}) EXPECT_EQ(carried::read_picture(huge).state, State::over_limit) << huge.substr(0, 3);

  // Cut short, or not a picture at all.
  for (const char* name : {"qr.png", "qr.jpg", "qr.gif"}) {
    const string whole = fixture(name);
    const carried::QrCodes cut = carried::read_picture(whole.substr(0, whole.size() / 2));
    EXPECT_TRUE(cut.texts.empty()) << name;
  }
  EXPECT_EQ(carried::read_picture(fixture("qr.png").substr(0, 40)).state, State::damaged);
  EXPECT_EQ(carried::read_picture("GIF89a").state, State::damaged);
  EXPECT_EQ(carried::read_picture("no picture").state, State::damaged);
  EXPECT_TRUE(carried::read_qr_codes("").empty());
}

TEST(CarriedQr, TransparencyShowsAsWhite) {
  // A 2 × 1 grey-and-alpha PNG: a transparent black pixel and an opaque black one.
  string header;
  put32_big(header, 2);
  put32_big(header, 1);
  header += string("\x08\x04\x00\x00\x00", 5);
  const string row = string("\x00", 1) + string("\x00\x00\x00\xFF", 4);
  const string png = "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", deflate_text(row, false)) +
                     png_chunk("IEND", "");
  const carried::Lightness picture = carried::decode_picture(png);
  ASSERT_EQ(picture.state, State::read);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{255, 0}));
}
