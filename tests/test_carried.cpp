// The readers of carried content on small files made for them (tests/fixtures/carried,
// see its README) and on hostile shapes built here: many annotations, entries and
// links, decompression bombs, deep nesting, huge picture headers, damage.
#include "quenbase/carried.hpp"
#include "quenbase/carried/links_p.hpp"
#include "quenbase/carried/pdf_p.hpp"
#include "quenbase/carried/pdf_text_p.hpp"
#include "quenbase/carried/picture_p.hpp"
#include "tests/support/carried_shapes.hpp"

#include <gtest/gtest.h>
#include <seccomp.h>

#include <sys/prctl.h>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
using namespace carried_shapes;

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
  // A cross-reference stream that inflates to 100 MB (which qpdf would decode
  // whole as it opens the file), twice: as the file's own, and behind a table's /Prev.
  {
    const std::vector<string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Annots [4 0 R] >>",
                                         uri_annotation("https://x.example/")};
    string file = "%PDF-1.7\n";
    for (std::size_t i = 0; i < objects.size(); ++i)
      file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    const std::size_t at = file.size();
    const string bomb = deflate_repeated('\0', 100u << 20, false);
    file += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 2 1] /Root 1 0 R /Length " + std::to_string(bomb.size()) +
            " /Filter /FlateDecode >>\nstream\n" + bomb + "\nendstream\nendobj\n";
    const Content own = carried::read_pdf(file + "startxref\n" + std::to_string(at) + "\n%%EOF\n");
    EXPECT_EQ(own.state, State::over_limit);
    const std::size_t table = file.size();
    file += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(at) + " >>\n";
    EXPECT_EQ(carried::read_pdf(file + "startxref\n" + std::to_string(table) + "\n%%EOF\n").state, State::over_limit);
  }
  // An object stream that holds the annotation and then `chunks` × 64 KiB of
  // spaces: qpdf would decode it whole at the first read of an object inside,
  // so it is measured within a budget first. Small, it is read; at 100 MB, refused.
  const auto object_stream_pdf = [](int chunks) {
    string file = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    const auto object = [&](const string& body) {
      offsets.push_back(file.size());
      file += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Annots [5 0 R] >>");
    const string annotation = uri_annotation("https://inside.example/");
    z_stream z{};
    deflateInit(&z, 9);
    string packed;
    const string head = "5 0 " + annotation;
    const string spaces(1 << 16, ' ');
    char out[1 << 16];
    const auto feed = [&](const string& in, int flush) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        deflate(&z, flush);
        packed.append(out, sizeof out - z.avail_out);
      } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (int i = 0; i < chunks; ++i) feed(spaces, Z_NO_FLUSH);
    feed("", Z_FINISH);
    deflateEnd(&z);
    object("<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(packed.size()) +
           " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream");
    // The cross-reference stream: each entry a type (1 byte), a field of 4 and one of 2.
    string entries;
    const auto entry = [&](int type, std::uint32_t a, unsigned b) {
      entries += static_cast<char>(type);
      put32_big(entries, a);
      entries += static_cast<char>(b >> 8);
      entries += static_cast<char>(b & 0xFF);
    };
    entry(0, 0, 65535);
    for (int i = 0; i < 4; ++i) entry(1, static_cast<std::uint32_t>(offsets[static_cast<std::size_t>(i)]), 0);
    entry(2, 4, 0);
    const std::size_t xref = file.size();
    entry(1, static_cast<std::uint32_t>(xref), 0);
    file += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entries.size()) +
            " >>\nstream\n" + entries + "\nendstream\nendobj\n";
    return file + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  };
  {
    const Content small = carried::read_pdf(object_stream_pdf(16));
    EXPECT_EQ(small.state, State::read);
    EXPECT_EQ(urls(small), std::vector<string>{"https://inside.example/"});
    EXPECT_EQ(carried::read_pdf(object_stream_pdf(1600)).state, State::over_limit);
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
  // A page tree nested 150,000 deep (qpdf's own walk of it would overflow the stack).
  {
    std::vector<string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int i = 0; i < 150000; ++i)
      objects.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 3) + " 0 R] /Count 1 >>");
    objects.push_back("<< /Type /Page /MediaBox [0 0 1 1] >>");
    EXPECT_EQ(carried::read_pdf(pdf(objects)).state, State::over_limit);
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

// The page text read straight from a content stream is what qpdf's parser gives
// for every stream that the fast reader takes; the rest it leaves to qpdf.
TEST(CarriedPdf, ContentStreamTextIsTheParsersText) {
  struct Case {
    string content;
    bool own;  // read by content_stream_text itself
  };
  const std::vector<Case> cases = {
      {"BT /F1 12 Tf 72 720 Td (Visit https://a.example/x today) Tj ET", true},
      {"BT [(https://sta)-20(tements.exa)10(mple/v) -400 (now) -249.99(x)-0250.0(y)-.5(z)+3(w)] TJ ET", true},
      {"BT <68747470733a2f2f 682e6578616d706c652f 6> Tj <> Tj ET", true},
      {"BT (a\\(b\\)c\\\\d\\101\\0\\12x\\\ncontinued\\\r\nagain \\n\\r\\t\\b\\f\\377) Tj ET", true},
      {"BT (a(b)c) Tj % (not shown) Tj\n(shown) Tj ET", true},
      {"BT (one) ' 1 2 (two) \" (three) true Tj (four) null Tj 5 Tj /Name Tj T* (five)Tj ET", true},
      {"BT 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 (past the sixteenth) Tj (kept)Tj ET", true},
      {"/P <</MCID 0 /Sub [1 (x) <</A [(y)]>>]>> BDC BT (marked) Tj ET EMC", true},
      {"BT [(a) [(nested)] <</K (v)>> /N true -300 (c)] TJ [(d)] (last) TJ ET", true},
      {string("BT\0(nul\0\tspaced)\fTj\r\n1 0 0 1 5 5 Tm (moved) Tj TD TD ET", 55), true},
      {"BT (open", false},
      {"BT [(a) (b)", false},
      {"BT (a) Tj ) ET", false},
      {"BT <6g> Tj ET", false},
      {"BT (\\q) Tj ET", false},
      {"BT (a\rb) Tj ET", false},
      {"BT (\\400) Tj ET", false},
      {"BT [(a) Tj] TJ ET", false},
      {"<< 1 2 >> BDC (x) Tj", false},
      {"<< /A >> BDC (x) Tj", false},
      {"{ 1 } (x) Tj", false},
      {"1 0 R (x) Tj", false},
      {"--5 (x) Tj", false},
      {"12345678901234567 (x) Tj", false},
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID \xFF(\x01 EI (after) Tj", false},
      {string(100, '[') + string(100, ']') + " TJ (x) Tj", false},
  };
  for (const Case& c : cases) {
    const std::optional<string> own = carried::content_stream_text(c.content);
    EXPECT_EQ(own.has_value(), c.own) << c.content;
    if (own) {
      EXPECT_EQ(*own, carried::parsed_content_stream_text(c.content)) << c.content;
    }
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

// A PNG of the given size, bit depth and colour type, its rows (each without its
// filter byte) unfiltered, with any further chunks (PLTE, tRNS) before the data.
string png_of(std::uint32_t width, std::uint32_t height, int depth, int type, const std::vector<string>& rows,
              const string& chunks = "") {
  string header;
  put32_big(header, width);
  put32_big(header, height);
  header += static_cast<char>(depth);
  header += static_cast<char>(type);
  header += string(3, '\0');
  string data;
  for (const string& row : rows) data += string(1, '\0') + row;
  return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + chunks + png_chunk("IDAT", deflate_text(data, false)) +
         png_chunk("IEND", "");
}

TEST(CarriedQr, PicturesTooSmallForACodeAreLeftUndecoded) {
  // Headers of pictures with a side under 21 pixels, whose pixels do not decode at all.
  const string png = png_of(20, 400, 8, 0, {}).substr(0, 33) + png_chunk("IDAT", "junk") + png_chunk("IEND", "");
  string gif = fixture("qr.gif");
  gif[6] = 64, gif[7] = 1, gif[8] = 20, gif[9] = 0;  // a 320 × 20 screen
  string jpeg = fixture("qr.jpg");
  const std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, string::npos);
  jpeg.replace(sof + 5, 2, string("\x00\x14", 2));  // 20 rows
  for (const string& small : {png, gif, jpeg}) {
    const carried::QrCodes codes = carried::read_picture(small);
    EXPECT_EQ(codes.state, State::read) << small.substr(0, 3);
    EXPECT_TRUE(codes.texts.empty()) << small.substr(0, 3);
    const carried::Lightness undecoded = carried::decode_picture(small, {.min_side = 21});
    EXPECT_EQ(undecoded.state, State::read) << small.substr(0, 3);
    EXPECT_TRUE(undecoded.too_small && undecoded.pixels.empty()) << small.substr(0, 3);
  }
  // Decoded, the PNG shows its damage: it was never looked at above.
  EXPECT_EQ(carried::decode_picture(png).state, State::damaged);
}

// Every kind of PNG row becomes the same lightness, whole and reduced: each
// reduced pixel the rounded average of its square, the squares at the right and
// bottom edges narrower.
TEST(CarriedQr, LightnessOfEachKindOfPngWholeAndReduced) {
  // Five by three, as lightness.
  const std::vector<std::vector<std::uint8_t>> light = {{0, 255, 0, 255, 0}, {10, 20, 30, 40, 50}, {255, 255, 0, 0, 100}};
  const auto rows_of = [&](auto pixel) {
    std::vector<string> rows;
    for (const auto& line : light) {
      string row;
      for (const std::uint8_t v : line) row += pixel(v);
      rows.push_back(row);
    }
    return rows;
  };
  const auto byte = [](int v) { return string(1, static_cast<char>(v)); };
  // A palette that holds each lightness once, in order of first use.
  std::vector<std::uint8_t> shades;
  for (const auto& line : light)
    for (const std::uint8_t v : line)
      if (std::find(shades.begin(), shades.end(), v) == shades.end()) shades.push_back(v);
  string palette;
  for (const std::uint8_t v : shades) palette += byte(v) + byte(v) + byte(v);
  const auto index = [&](std::uint8_t v) { return byte(static_cast<int>(std::find(shades.begin(), shades.end(), v) - shades.begin())); };
  // Grey of 4 bits a sample: lightness 17 × level; the rows here use levels 0 and 15 alone.
  const std::vector<std::vector<std::uint8_t>> two_level = {{0, 255, 0, 255, 0}, {255, 255, 255, 0, 0}, {0, 0, 0, 0, 255}};
  std::vector<string> nibble_rows;
  for (const auto& line : two_level) {
    string row(3, '\0');
    for (std::size_t x = 0; x < line.size(); ++x)
      row[x / 2] = static_cast<char>(row[x / 2] | ((line[x] / 17) << (x % 2 == 0 ? 4 : 0)));
    nibble_rows.push_back(row);
  }
  struct Case {
    const char* what;
    string png;
    std::vector<std::vector<std::uint8_t>> expected;
  };
  const std::vector<Case> cases = {
      {"grey", png_of(5, 3, 8, 0, rows_of(byte)), light},
      {"grey, 4 bits", png_of(5, 3, 4, 0, nibble_rows), two_level},
      {"RGB", png_of(5, 3, 8, 2, rows_of([&](std::uint8_t v) { return byte(v) + byte(v) + byte(v); })), light},
      {"RGBA, opaque", png_of(5, 3, 8, 6, rows_of([&](std::uint8_t v) { return byte(v) + byte(v) + byte(v) + byte(255); })), light},
      {"grey and alpha, transparent", png_of(5, 3, 8, 4, rows_of([&](std::uint8_t v) { return byte(v) + byte(0); })),
       {{255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}}},
      {"palette", png_of(5, 3, 8, 3, rows_of(index), png_chunk("PLTE", palette)), light},
      // The first palette entry (lightness 0) half transparent: over white, 128.
      {"palette with tRNS", png_of(5, 3, 8, 3, rows_of(index), png_chunk("PLTE", palette) + png_chunk("tRNS", byte(127))),
       {{128, 255, 128, 255, 128}, {10, 20, 30, 40, 50}, {255, 255, 128, 128, 100}}},
  };
  for (const Case& c : cases) {
    const carried::Lightness whole = carried::decode_picture(c.png);
    ASSERT_EQ(whole.state, State::read) << c.what;
    std::vector<std::uint8_t> flat;
    for (const auto& line : c.expected) flat.insert(flat.end(), line.begin(), line.end());
    EXPECT_EQ(whole.pixels, flat) << c.what;
    // At most six pixels: reduced by two, to three by two.
    const carried::Lightness reduced = carried::decode_picture(c.png, {.max_pixels = 6});
    ASSERT_EQ(reduced.state, State::read) << c.what;
    EXPECT_EQ(reduced.factor, 2) << c.what;
    ASSERT_EQ(std::pair(reduced.width, reduced.height), std::pair(3, 2)) << c.what;
    const auto average = [&](std::size_t x, std::size_t y) {
      unsigned sum = 0, count = 0;
      for (std::size_t yy = y; yy < std::min<std::size_t>(y + 2, 3); ++yy)
        for (std::size_t xx = x; xx < std::min<std::size_t>(x + 2, 5); ++xx) sum += c.expected[yy][xx], ++count;
      return static_cast<std::uint8_t>((sum + count / 2) / count);
    };
    std::vector<std::uint8_t> averages;
    for (std::size_t y = 0; y < 3; y += 2)
      for (std::size_t x = 0; x < 5; x += 2) averages.push_back(average(x, y));
    EXPECT_EQ(reduced.pixels, averages) << c.what;
  }
}

// Over a picture of random shades whose sides are no multiple of the factor:
// each reduced pixel is the rounded average of its square, up to squares of
// thousands of pixels, whose sums the 16-bit column sums must hold exactly.
TEST(CarriedQr, ReductionIsTheRoundedAverageOfEachSquare) {
  const std::size_t width = 203, height = 131;
  std::vector<std::uint8_t> shades(width * height);
  std::uint32_t state = 12345;
  for (std::uint8_t& v : shades) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(state >> 24);
  }
  // Mostly white at the start, so that some squares sum close to 255 a pixel.
  std::fill(shades.begin(), shades.begin() + 70 * width, std::uint8_t{255});
  std::vector<string> rows;
  for (std::size_t y = 0; y < height; ++y) rows.emplace_back(shades.begin() + y * width, shades.begin() + (y + 1) * width);
  const string png = png_of(width, height, 8, 0, rows);
  for (const std::size_t factor : {2u, 3u, 4u, 5u, 8u, 16u, 131u}) {
    const std::size_t out_w = (width + factor - 1) / factor, out_h = (height + factor - 1) / factor;
    const carried::Lightness reduced = carried::decode_picture(png, {.max_pixels = out_w * out_h});
    ASSERT_EQ(reduced.factor, static_cast<int>(factor));
    ASSERT_EQ(std::pair(reduced.width, reduced.height), std::pair(static_cast<int>(out_w), static_cast<int>(out_h)));
    std::vector<std::uint8_t> expected;
    for (std::size_t oy = 0; oy < out_h; ++oy)
      for (std::size_t ox = 0; ox < out_w; ++ox) {
        unsigned sum = 0, count = 0;
        for (std::size_t y = oy * factor; y < std::min(height, (oy + 1) * factor); ++y)
          for (std::size_t x = ox * factor; x < std::min(width, (ox + 1) * factor); ++x) sum += shades[y * width + x], ++count;
        expected.push_back(static_cast<std::uint8_t>((sum + count / 2) / count));
      }
    EXPECT_EQ(reduced.pixels, expected) << factor;
  }
}

// A GIF89a of one image of colour indices (row after row, as shown) placed at
// (left, top) on its screen, with a palette of four colours and, when
// `transparent` is an index, that index transparent. Its LZW codes stay 3 bits
// wide: a clear code before every two pixels.
string gif_of(int screen_w, int screen_h, int left, int top, int width, int height,
              const std::vector<std::uint8_t>& indices, bool interlaced, int transparent = -1) {
  const auto le16 = [](int v) { return string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  string out = "GIF89a" + le16(screen_w) + le16(screen_h) + "\x81" + string(2, '\0');
  out += string("\x00\x00\x00" "\xFF\xFF\xFF" "\x64\x64\x64" "\xFF\x00\x00", 12);  // black, white, grey 100, red
  if (transparent >= 0) out += string("\x21\xF9\x04\x01\x00\x00", 6) + static_cast<char>(transparent) + '\0';
  out += "\x2C" + le16(left) + le16(top) + le16(width) + le16(height) + static_cast<char>(interlaced ? 0x40 : 0);
  std::vector<int> rows;
  if (interlaced) {
    for (const auto& [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
      for (int y = start; y < height; y += step) rows.push_back(y);
  } else {
    for (int y = 0; y < height; ++y) rows.push_back(y);
  }
  std::vector<int> codes;
  int n = 0;
  for (const int y : rows)
    for (int x = 0; x < width; ++x) {
      if (n++ % 2 == 0) codes.push_back(4);  // clear
      codes.push_back(indices[static_cast<std::size_t>(y * width + x)]);
    }
  codes.push_back(5);  // end of information
  string data;
  unsigned bits = 0, count = 0;
  for (const int code : codes) {
    bits |= static_cast<unsigned>(code) << count;
    count += 3;
    while (count >= 8) {
      data += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) data += static_cast<char>(bits & 0xFF);
  out += '\x02';  // the least code size
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const string block = data.substr(at, 255);
    out += static_cast<char>(block.size()) + block;
  }
  return out + '\0' + ";";
}

// The first image of a GIF lands where it stands on the screen, whatever the
// order of its rows; the screen around it, and its transparent colour, show
// white; what lies past the screen is not shown; and a cut image is damaged.
TEST(CarriedQr, GifImagesOnTheirScreen) {
  // Five rows of three: index 3 (red) is the transparent one where asked.
  const std::vector<std::uint8_t> indices = {0, 1, 2, 2, 0, 1, 1, 2, 0, 0, 0, 0, 3, 1, 0};
  const std::uint8_t red = (299 * 255) / 1000;
  for (const bool interlaced : {false, true}) {
    for (const int transparent : {-1, 3}) {
      const string gif = gif_of(6, 7, 1, 2, 3, 5, indices, interlaced, transparent);
      const carried::Lightness picture = carried::decode_picture(gif);
      ASSERT_EQ(picture.state, State::read) << interlaced;
      ASSERT_EQ(std::pair(picture.width, picture.height), std::pair(6, 7));
      std::vector<std::uint8_t> expected(6 * 7, 255);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) {
          const std::uint8_t index = indices[static_cast<std::size_t>(y * 3 + x)];
          const std::uint8_t shade[] = {0, 255, 100, transparent == 3 ? std::uint8_t{255} : red};
          expected[static_cast<std::size_t>((y + 2) * 6 + x + 1)] = shade[index];
        }
      EXPECT_EQ(picture.pixels, expected) << interlaced << transparent;
      // Through the reduction, each square's average (the last row of squares one pixel high).
      const carried::Lightness reduced = carried::decode_picture(gif, {.max_pixels = 12});
      ASSERT_EQ(std::pair(reduced.width, reduced.height), std::pair(3, 4));
      EXPECT_EQ(reduced.pixels[0], 255);
      const unsigned square = expected[2 * 6 + 2] + expected[2 * 6 + 3] + expected[3 * 6 + 2] + expected[3 * 6 + 3];
      EXPECT_EQ(reduced.pixels[1 * 3 + 1], (square + 2) / 4) << interlaced << transparent;
      EXPECT_EQ(reduced.pixels[3 * 3 + 1], (expected[6 * 6 + 2] + expected[6 * 6 + 3] + 1) / 2);
    }
    // An image that reaches past the screen is cut at its edges.
    const carried::Lightness past = carried::decode_picture(gif_of(3, 3, 1, 1, 3, 5, indices, interlaced));
    ASSERT_EQ(past.state, State::read);
    EXPECT_EQ(past.pixels, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 255, 255, 100, 0})) << interlaced;
    // Cut inside the image, in its first block of data, or in its last, which holds
    // only rows past the bottom of the screen.
    const string tall = gif_of(40, 10, 0, 0, 40, 40, std::vector<std::uint8_t>(1600, 1), interlaced);
    ASSERT_EQ(carried::decode_picture(tall).state, State::read);
    for (const std::size_t keep : {std::size_t{100}, tall.size() - 20})
      EXPECT_EQ(carried::decode_picture(tall.substr(0, keep)).state, State::damaged) << interlaced << keep;
  }
}

TEST(CarriedQr, LargePicturesReducedAndTurnedOnesAsTheyAre) {
  // A code of 4-pixel modules on a 2932 × 1932 page: read at a third of its size.
  const string page = fixture("qr-page.png");
  const carried::QrCodes codes = carried::read_picture(page);
  EXPECT_EQ(codes.state, State::read);
  EXPECT_EQ(codes.texts, std::vector<string>{"https://bit.ly/qr-parcel"});
  const carried::Lightness reduced = carried::decode_picture(page, {.max_pixels = 1u << 20});
  EXPECT_EQ(reduced.factor, 3);
  EXPECT_EQ(std::pair(reduced.width, reduced.height), std::pair(978, 644));

  // Turned a quarter: a code is found at any angle, the picture itself never turned.
  const carried::Lightness upright = carried::decode_picture(fixture("qr.png"));
  ASSERT_EQ(upright.state, State::read);
  std::vector<string> turned_rows(static_cast<std::size_t>(upright.width));
  for (int y = 0; y < upright.width; ++y)
    for (int x = 0; x < upright.height; ++x)
      turned_rows[static_cast<std::size_t>(y)] += static_cast<char>(
          upright.pixels[static_cast<std::size_t>((upright.height - 1 - x) * upright.width + y)]);
  const string turned = png_of(static_cast<std::uint32_t>(upright.height), static_cast<std::uint32_t>(upright.width), 8, 0,
                               turned_rows);
  EXPECT_EQ(carried::read_qr_codes(turned), std::vector<string>{"https://bit.ly/qr-parcel"});

  // A JPEG is reduced by its decoder's own scaling: close to the average of each
  // square of the whole picture.
  const string jpeg = fixture("qr.jpg");
  const carried::Lightness whole = carried::decode_picture(jpeg);
  const carried::Lightness half = carried::decode_picture(jpeg, {.max_pixels = 99 * 99});
  ASSERT_EQ(half.state, State::read);
  EXPECT_EQ(half.factor, 2);
  ASSERT_EQ(std::pair(half.width, half.height), std::pair(99, 99));
  double difference = 0;
  for (int y = 0; y < 99; ++y)
    for (int x = 0; x < 99; ++x) {
      const auto at = [&](int xx, int yy) { return whole.pixels[static_cast<std::size_t>(yy * whole.width + xx)]; };
      const double average = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4.0;
      difference += std::abs(average - half.pixels[static_cast<std::size_t>(y * 99 + x)]);
    }
  EXPECT_LT(difference / (99 * 99), 8.0);
}

// Each reader, in a child process whose filter ends it at the first call that
// would reach beyond its memory: opening or examining a file, listing a folder,
// starting a thread or a process, a socket, or a write to standard output or
// error. As in the sealed processes, prepare_before_seal() comes first; otherwise
// the readers run there for the first time in their process (ctest runs each test
// in a process of its own), so that whatever else a library sets up on first use
// is tried under the filter too.
TEST(CarriedPurity, ReadersTouchNothingButMemory) {
  constexpr int FORBIDDEN = 98;
  struct Input {
    string name, bytes, expected;
  };
  std::vector<Input> inputs;
  for (const auto& [name, expected] : {std::pair{"statement.pdf", "https://bit.ly/3kTzQ9x"},
                                       std::pair{"locked.pdf", "https://bit.ly/3kTzQ9x"},
                                       std::pair{"invoice.docx", "https://qr-redirect.example.com/a1b2"},
                                       std::pair{"meeting.ics", "https://meet.example-payroll.top/join?id=42"},
                                       std::pair{"qr.png", "https://bit.ly/qr-parcel"},
                                       std::pair{"qr.jpg", "https://bit.ly/qr-parcel"},
                                       std::pair{"qr.gif", "https://bit.ly/qr-parcel"}})
    inputs.push_back({name, fixture(name), expected});

  // A forbidden call traps; the child then hands its number up a pipe of its own,
  // so that a failure names the call.
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(told[0]);
    static int tell_fd = -1;
    tell_fd = told[1];
    struct sigaction trap {};
    trap.sa_flags = SA_SIGINFO;
    trap.sa_sigaction = [](int, siginfo_t* info, void*) {
      const int call = info->si_syscall;
      (void)!::write(tell_fd, &call, sizeof call);
      _exit(FORBIDDEN);
    };
    sigaction(SIGSYS, &trap, nullptr);
    carried::prepare_before_seal();
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(creat), SCMP_SYS(stat),
                           SCMP_SYS(lstat), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(access),
                           SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
                           SCMP_SYS(getdents64), SCMP_SYS(clone), SCMP_SYS(clone3), SCMP_SYS(fork), SCMP_SYS(vfork),
                           SCMP_SYS(execve), SCMP_SYS(socket), SCMP_SYS(connect)})
      seccomp_rule_add(filter, SCMP_ACT_TRAP, call, 0);
    for (const int call : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(pwrite64)})
      for (const scmp_datum_t stream : {1u, 2u}) seccomp_rule_add(filter, SCMP_ACT_TRAP, call, 1, SCMP_A0(SCMP_CMP_EQ, stream));
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || seccomp_load(filter) != 0) _exit(77);
    int wrong = 0;
    const std::vector<string> passwords = {"wrong", "1234"};
    for (const Input& input : inputs) {
      std::vector<string> found;
      switch (carried::kind_of(input.bytes, input.name, "")) {
        case Kind::pdf: found = urls(carried::read_pdf(input.bytes, passwords)); break;
        case Kind::office: found = urls(carried::read_office(input.bytes)); break;
        case Kind::calendar: found = urls(carried::read_calendar(input.bytes)); break;
        case Kind::image: found = carried::read_qr_codes(input.bytes); break;
        default: break;
      }
      wrong += has(found, input.expected) ? 0 : 1;
    }
    _exit(wrong);
  }
  close(told[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  int call = -1;
  const bool named = ::read(told[0], &call, sizeof call) == static_cast<ssize_t>(sizeof call);
  close(told[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter could be loaded here";
  ASSERT_FALSE(WIFSIGNALED(status)) << "a reader's process ended by signal " << WTERMSIG(status);
  if (named) {
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, call);
    ADD_FAILURE() << "a reader made a forbidden call: " << (name ? name : "number " + std::to_string(call));
    std::free(name);
    return;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "readers that did not find their link";
}
