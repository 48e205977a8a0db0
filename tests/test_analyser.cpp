// The Analyser window, driven offscreen through its real widgets: its buttons are
// clicked, its labels and colours read back. The save dialog and the desktop's
// "open file" are replaced through their seams; everything else is real, down to
// the PDF files, which qpdf and pdftotext check.
#include "_entry_phishing/analyser.hpp"
#include "_entry_phishing/fold.hpp"
#include "_entry_phishing/worker_link.hpp"
#include "_entry_phishing/worker_main.hpp"
#include "quenbase/phishing/report.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QCursor>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPushButton>
#include <QScrollBar>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace theme = quenbase::theme;
namespace ui = quenbase::ui;
using entry_phishing::Analyser;
using quenbase::phishing::AnalysisResult;
namespace worker = entry_phishing::worker;
using quenbase::phishing::F;
using quenbase::phishing::Finding;
using entry_phishing::CommandLine;
using entry_phishing::read_command_line;

constexpr const char* TOO_SHORT = "Paste the email \u2014 headers too, if you can get them.";
constexpr const char* NO_HEADERS =
    "No headers found \u2014 paste the original message for the sender and authentication checks.";
constexpr const char* CLOSING_NOTE =
    "The message was analysed on this computer. It was not uploaded, and no copy of it is held "
    "anywhere. This report contains only the sender, the subject and the findings above.";
// Two messages written for these tests, with different verdicts and findings.
constexpr const char* PHISHING_MESSAGE = "phishing.eml";
constexpr const char* SUSPICIOUS_MESSAGE = "suspicious.eml";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixture(const char* name) {
  const fs::path path = fs::path(QUENDRY_TEST_FIXTURES) / name;
  if (!fs::exists(path)) throw std::runtime_error("test fixture missing: " + path.string());
  return read_file(path);
}

std::string s(const QString& q) { return q.toStdString(); }
std::string hex(const QColor& c) { return s(c.name(QColor::HexRgb).toUpper()); }
std::string ink(const QWidget* w) { return hex(w->palette().color(QPalette::WindowText)); }

std::vector<QWidget*> children(QWidget* parent) {
  auto list = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  return {list.begin(), list.end()};
}

// Every label under `w`, in the order in which they were made.
std::vector<QLabel*> labels(QWidget* w) {
  auto list = w->findChildren<QLabel*>();
  return {list.begin(), list.end()};
}

std::vector<std::string> texts(QWidget* w) {
  std::vector<std::string> out;
  for (QLabel* l : labels(w)) out.push_back(s(l->text()));
  return out;
}

QLabel* find_label(QWidget* w, const std::string& text) {
  for (QLabel* l : labels(w))
    if (s(l->text()) == text) return l;
  return nullptr;
}

// Runs a program; returns its exit status and fills `out` with what it printed on
// standard output and standard error.
int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  test_support::RunOptions merged;
  merged.err_into_out = true;
  const test_support::Ran ran = test_support::run(argv, merged);
  if (out) *out = ran.out + ran.err;
  return ran.status;
}

// pdftotext's reading of a file, every run of white space made one blank.
std::string pdf_text(const fs::path& pdf) {
  std::string raw;
  EXPECT_EQ(run({PDFTOTEXT_BIN, "-enc", "UTF-8", pdf.string(), "-"}, &raw), 0) << raw;
  std::string flat;
  std::istringstream words(raw);
  for (std::string word; words >> word;) flat += (flat.empty() ? "" : " ") + word;
  return flat;
}

AnalysisResult result_of(std::string verdict, std::vector<Finding> findings, std::string from = {},
                         bool headers_present = true) {
  AnalysisResult r;
  r.verdict = std::move(verdict);
  r.advice = "Advice for " + r.verdict + ".";
  r.from = std::move(from);
  r.subject = "A subject";
  r.headers_present = headers_present;
  r.findings = std::move(findings);
  return r;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "analyser-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// One real window per test, shown offscreen, with the save dialog answering
// `answer` and the desktop's viewer replaced by a record of what it was asked.
class Window : public ::testing::Test {
 protected:
  Window() {
    a.open_file = [this](const std::string& path, const entry_phishing::Analyser::Unopened& unopened) {
      opened.push_back(path);
      if (!viewer_found) unopened();
    };
    a.app.dialogs.save = [this](QWidget*, const ui::SaveRequest& request) {
      asked.push_back(request);
      return answer;
    };
    a.app.root->show();
    QApplication::processEvents();
  }

  void paste_and_analyse(const std::string& message) {
    a.text->setPlainText(QString::fromStdString(message));
    a.go->click();
    a.settle();
    QApplication::processEvents();
  }

  // The verdict card: the one container in the verdict area, or null.
  QWidget* card() {
    auto kids = children(a.verdict);
    EXPECT_LE(kids.size(), 1u);
    return kids.empty() ? nullptr : kids.front();
  }
  // The finding rows on screen, top to bottom. The list makes its rows as they come
  // into view, each in a slot of its own in `inner`.
  std::vector<QWidget*> rows() {
    std::vector<QWidget*> out;
    for (QWidget* slot : children(a.list.inner))
      if (slot->isVisibleTo(a.list.inner))
        for (QWidget* row : children(slot)) out.push_back(row);
    std::sort(out.begin(), out.end(), [this](QWidget* x, QWidget* y) { return top_of(x) < top_of(y); });
    return out;
  }
  // Where `row` stands in the list's view.
  int top_of(QWidget* row) { return row->mapTo(a.list.inner, QPoint(0, 0)).y(); }
  // The texts of every row of the list, top to bottom: rows exist only near the
  // view, so the list is paged through from its top, each row keyed by where it
  // stands in the whole list.
  std::vector<std::vector<std::string>> all_row_texts() {
    std::map<int, std::vector<std::string>> by_top;
    a.list.bar->setValue(0);
    for (;;) {
      for (QWidget* row : rows()) by_top.emplace(top_of(row) + a.list.bar->value(), texts(row));
      if (a.list.bar->value() >= a.list.bar->maximum()) break;
      a.list.bar->setValue(a.list.bar->value() + a.list.bar->pageStep());
    }
    a.list.bar->setValue(0);
    std::vector<std::vector<std::string>> out;
    for (auto& [top, t] : by_top) out.push_back(std::move(t));
    return out;
  }
  std::string status() { return s(a.app.status->text()); }
  std::string status_ink() { return ink(a.app.status); }

  // A failed save: the status line gives the system's own reason, nothing is
  // opened, and the window stays as it was.
  void expect_refused(const std::string& path, int err) {
    EXPECT_EQ(status(), "Could not save: " + std::string(std::system_error(err, std::generic_category(), path).what()));
    EXPECT_EQ(status_ink(), theme::BAD);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(a.result.has_value());
    EXPECT_TRUE(a.save->isEnabled());
    EXPECT_FALSE(fs::exists(path));
  }

  Analyser a;
  std::string answer;
  std::vector<ui::SaveRequest> asked;
  std::vector<std::string> opened;
  bool viewer_found = true;
};

// ---------------------------------------------------------------------------

TEST_F(Window, StartsEmptyWithItsFrameAndFirstMessage) {
  EXPECT_EQ(s(a.app.root->windowTitle()), "Quendry Phishing Analyser");
  EXPECT_EQ(a.app.root->width(), 1060);
  EXPECT_EQ(a.app.root->height(), 800);
  EXPECT_NE(find_label(a.app.root,
                       "Paste the message \u2014 headers too, if you can get them. Nothing leaves this machine."),
            nullptr);

  const auto badges = labels(a.app.head_right);
  ASSERT_EQ(badges.size(), 1u);
  EXPECT_EQ(s(badges[0]->text()), "Offline \u00B7 nothing stored");
  EXPECT_EQ(ink(badges[0]), theme::GOOD);

  QLabel* caption = find_label(a.app.body, "The email");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(ink(caption), theme::INK_2);
  EXPECT_TRUE(caption->font().bold());
  QLabel* hint = find_label(a.app.body,
                            "In most clients: More \u2192 Show original, or File \u2192 Properties \u2192 Internet "
                            "headers. Without headers this still works, but the strongest checks need them.");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(ink(hint), theme::INK_3);
  EXPECT_FALSE(hint->wordWrap());

  EXPECT_TRUE(a.text->toPlainText().isEmpty());
  EXPECT_EQ(a.text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_FALSE(a.text->isReadOnly());
  EXPECT_EQ(s(a.go->text()), "Analyse");
  EXPECT_EQ(s(a.save->text()), "Save report");
  EXPECT_TRUE(a.go->isEnabled());
  EXPECT_FALSE(a.save->isEnabled());
  const auto buttons = children(a.go->parentWidget());
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_LT(buttons[0]->x(), buttons[1]->x());
  EXPECT_LT(buttons[1]->x(), buttons[2]->x());
  EXPECT_EQ(s(static_cast<QPushButton*>(buttons[1])->text()), "Clear");
  // Clear stands 8 px from each neighbour.
  EXPECT_EQ(buttons[1]->x() - (buttons[0]->x() + buttons[0]->width()), 8);
  EXPECT_EQ(buttons[2]->x() - (buttons[1]->x() + buttons[1]->width()), 8);

  EXPECT_FALSE(a.result.has_value());
  EXPECT_EQ(card(), nullptr);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(status(), "Paste an email and press Analyse.");
  EXPECT_EQ(status_ink(), theme::INK_3);
}

TEST_F(Window, RightColumnKeepsItsWidthBesideTheMessageBox) {
  QWidget* right = a.verdict->parentWidget();
  QWidget* left = a.go->parentWidget()->parentWidget();
  EXPECT_EQ(right->width(), 480);
  EXPECT_EQ(right->x() - (left->x() + left->width()), 16);  // 16 px between the columns
  EXPECT_EQ(right->x() + right->width(), a.app.body->width());
  EXPECT_EQ(a.list.outer->y() - (a.verdict->y() + a.verdict->height()), 10);

  // Rows as wide as any text they hold do not widen the column.
  paste_and_analyse(fixture(PHISHING_MESSAGE));
  QApplication::processEvents();
  EXPECT_EQ(right->width(), 480);
  a.app.root->resize(1400, 900);
  QApplication::processEvents();
  EXPECT_EQ(right->width(), 480);
  EXPECT_EQ(left->width(), a.app.body->width() - 480 - 16);
}

TEST_F(Window, AnalysePaintsTheCardTheRowsAndTheCount) {
  const std::string message = fixture(PHISHING_MESSAGE);
  const AnalysisResult expected = quenbase::phishing::analyse(message);
  ASSERT_GE(expected.findings.size(), 3u);
  ASSERT_FALSE(expected.from.empty());

  paste_and_analyse(message);

  ASSERT_TRUE(a.result.has_value());
  EXPECT_EQ(a.result->verdict, expected.verdict);
  EXPECT_EQ(a.result->findings, expected.findings);
  EXPECT_TRUE(a.save->isEnabled());
  EXPECT_EQ(s(a.text->toPlainText()), message) << "the paste stays in the box";

  const std::string colour(entry_phishing::verdict_colour(expected.verdict));
  QWidget* c = card();
  ASSERT_NE(c, nullptr);
  const auto card_labels = labels(c);
  ASSERT_EQ(card_labels.size(), 3u);
  EXPECT_EQ(s(card_labels[0]->text()), expected.verdict);
  EXPECT_EQ(ink(card_labels[0]), colour);
  EXPECT_EQ(card_labels[0]->font().pointSize(), 15);
  EXPECT_TRUE(card_labels[0]->font().bold());
  EXPECT_EQ(s(card_labels[1]->text()), expected.advice);
  EXPECT_EQ(ink(card_labels[1]), theme::INK_2);
  EXPECT_EQ(s(card_labels[2]->text()), "From: " + expected.from);
  EXPECT_EQ(ink(card_labels[2]), theme::INK_3);

  const auto all = all_row_texts();
  ASSERT_EQ(all.size(), expected.findings.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& t = all[i];
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[1], expected.findings[i].title);
    EXPECT_EQ(t[2], s(QString::fromStdString(expected.findings[i].sev).toUpper()));
    EXPECT_EQ(t[3], expected.findings[i].detail);
    EXPECT_EQ(t.size(), expected.findings[i].evidence ? 5u : 4u);
    for (const auto& line : t) EXPECT_FALSE(line.starts_with("Fix: ")) << "rows of this window have no fix";
  }
  // Rows are stacked 8 px apart, the first at the top of the list.
  const auto r = rows();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(top_of(r[0]), 0);
  for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(top_of(r[i]) - (top_of(r[i - 1]) + r[i - 1]->height()), 8);

  EXPECT_EQ(status(), std::to_string(expected.findings.size()) + " signal(s) found. Nothing was uploaded or saved.");
  EXPECT_EQ(status_ink(), colour);
}

TEST_F(Window, AFloodOfFindingsIsListedInFullFromTheStart) {
  // Many findings: the list's range holds them all at once, the keyboard reaches the
  // last one, and only the rows near the view exist as widgets.
  std::vector<Finding> many;
  for (int i = 0; i < 30000; ++i)
    many.push_back(F("critical", "Link " + std::to_string(i), "The text and the target differ.",
                     "b.example/" + std::to_string(i) + "  ->  a.example/" + std::to_string(i)));
  a.engine = [&many](std::string_view) { return result_of("Phishing", many); };
  paste_and_analyse("From: someone@example.org\n\nA body long enough to be analysed.");

  EXPECT_EQ(status(), "30000 signal(s) found. Nothing was uploaded or saved.");
  EXPECT_GT(a.list.bar->maximum(), 30000 * 60);
  EXPECT_LT(children(a.list.inner).size(), 200u);
  ASSERT_FALSE(rows().empty());
  EXPECT_EQ(texts(rows().front())[1], "Link 0");

  a.list.canvas->setFocus(Qt::TabFocusReason);
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QApplication::sendEvent(a.list.canvas, &end);
  const auto r = rows();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(texts(r.back())[1], "Link 29999");
  EXPECT_EQ(top_of(r.back()) + r.back()->height() + 8, a.list.canvas->height());
  EXPECT_EQ(s(r.back()->accessibleName()),
            "critical, Link 29999, The text and the target differ., b.example/29999  ->  a.example/29999");

  a.clear();
  EXPECT_TRUE(children(a.list.inner).empty());
  EXPECT_EQ(a.list.bar->maximum(), 0);
}

TEST_F(Window, ThePasteReachesTheEngineExactly) {
  // No-break spaces and line separators are characters of their own to the
  // analysis, not blanks and line ends.
  const std::string paste = "Subject:\u00A0Invoice\u2028due\nFrom: a@b.example\n\n\tbody\u00A0text and more";
  std::string seen;
  a.engine = [&seen](std::string_view raw) {
    seen = std::string(raw);
    return result_of("Phishing", {});
  };
  QApplication::clipboard()->setText(QString::fromStdString(paste));
  a.text->paste();
  a.go->click();
  a.settle();
  EXPECT_EQ(seen, paste);
}

TEST_F(Window, VerdictColourOnTheCardAndInTheStatusLine) {
  struct Case {
    std::string verdict;
    std::vector<Finding> findings;
    std::string colour;
    std::string count;
  };
  const std::vector<Case> cases = {
      {"Phishing", {F("critical", "t", "d")}, std::string(theme::BAD), "1"},
      {"Suspicious", {F("high", "t", "d"), F("low", "u", "e")}, std::string(theme::WARN), "2"},
      {"Be careful", {F("medium", "t", "d")}, std::string(theme::AMBER), "1"},
      // No findings at all: the card alone, and the count 0.
      {"Nothing obviously wrong", {}, std::string(theme::GOOD), "0"},
      // A reassuring finding still counts.
      {"Nothing obviously wrong", {F("good", "t", "d")}, std::string(theme::GOOD), "1"},
      {"Something new", {F("info", "t", "d")}, std::string(theme::INK_2), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict + " with " + c.count);
    a.engine = [&c](std::string_view) { return result_of(c.verdict, c.findings); };
    a.go->click();
    a.settle();
    QApplication::processEvents();

    QWidget* k = card();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(ink(labels(k)[0]), c.colour);
    // The card's 1-pixel border is drawn in the verdict colour.
    const QImage picture = k->grab().toImage();
    EXPECT_EQ(hex(picture.pixelColor(0, picture.height() / 2)), c.colour);
    EXPECT_EQ(hex(picture.pixelColor(picture.width() / 2, 0)), c.colour);
    EXPECT_EQ(rows().size(), c.findings.size());
    EXPECT_EQ(status(), c.count + " signal(s) found. Nothing was uploaded or saved.");
    EXPECT_EQ(status_ink(), c.colour);
  }
}

TEST_F(Window, NoHeadersNoteAndSenderLine) {
  struct Case {
    std::string paste;
    bool note;
    std::string from_line;  // empty: none
  };
  const std::vector<Case> cases = {
      {"Hi Anna, the minutes of Tuesday's meeting are below. See you on Friday.", true, ""},
      {"From: Anna Berg <anna@example.org>\nSubject: Minutes\n\nThe minutes are below. See you on Friday.",
       false, "From: Anna Berg <anna@example.org>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paste);
    paste_and_analyse(c.paste);
    QWidget* k = card();
    ASSERT_NE(k, nullptr);
    QLabel* note = find_label(k, NO_HEADERS);
    EXPECT_EQ(note != nullptr, c.note);
    if (note) {
      EXPECT_EQ(ink(note), theme::AMBER);
      EXPECT_EQ(note, labels(k).back()) << "the note stands under the advice";
    }
    std::vector<std::string> from_lines;
    for (const auto& t : texts(k))
      if (t.starts_with("From: ")) from_lines.push_back(t);
    EXPECT_EQ(from_lines, c.from_line.empty() ? std::vector<std::string>{} : std::vector{c.from_line});
  }
}

TEST_F(Window, EvidenceLineOnlyWhereThereIsEvidence) {
  a.engine = [](std::string_view) {
    return result_of("Suspicious", {F("high", "With evidence", "Its detail.", "evil.example"),
                                    F("info", "Without evidence", "Ends with the detail.")});
  };
  a.go->click();
  a.settle();
  const auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  const auto first = labels(r[0]);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(s(first.back()->text()), "evil.example");
  EXPECT_EQ(ink(first.back()), theme::CYAN);
  const auto second = labels(r[1]);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(s(second.back()->text()), "Ends with the detail.");
}

TEST_F(Window, TooShortPasteFromEmptyShowsTheMessageAndNothingElse) {
  for (const std::string paste : {"", "   \n\t  ", "nineteen characters"}) {
    SCOPED_TRACE(paste);
    paste_and_analyse(paste);
    EXPECT_EQ(status(), TOO_SHORT);
    EXPECT_EQ(status_ink(), theme::BAD);
    EXPECT_EQ(card(), nullptr);
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(a.result.has_value());
    EXPECT_FALSE(a.save->isEnabled());
  }
}

// A result belongs to the text it was made from. Whatever takes the box away
// from that text (an edit, a paste, an analysis of other text that fails), the
// card stays on screen marked as made for other text, and Save report saves
// nothing, until the box holds that text again.
TEST_F(Window, AResultIsSavedOnlyWhileTheBoxHoldsTheTextItWasMadeFrom) {
  const std::string message = fixture(PHISHING_MESSAGE), other = fixture(SUSPICIOUS_MESSAGE);
  const std::string crashed = "The analysis was stopped: this message made the sealed analyser fail. "
                              "Nothing else was affected.";
  const std::string hung = "The analysis was stopped: the sealed analyser made no progress for 1 s. "
                           "Nothing else was affected.";
  const auto generous = [](Analyser::Work, std::size_t) { return std::chrono::milliseconds(std::chrono::minutes(10)); };
  struct Case {
    const char* what;
    std::function<void()> away;  // takes the box away from the analysed text
    std::string says;            // the status line after it; empty: as it was
  };
  const std::vector<Case> cases = {
      {"a letter typed at its end", [&] {
         a.text->setFocus();
         a.text->moveCursor(QTextCursor::End);
         QTest::keyClick(a.text, Qt::Key_X);
       }, ""},
      {"another message pasted over it", [&] {
         a.text->setFocus();
         QApplication::clipboard()->setText(QString::fromStdString(other));
         QTest::keyClick(a.text, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(a.text, Qt::Key_V, Qt::ControlModifier);
       }, ""},
      {"a paste too short, analysed", [&] { paste_and_analyse("too short"); }, TOO_SHORT},
      {"another message on which the engine fails", [&] {
         a.engine = [](std::string_view) -> AnalysisResult { throw std::runtime_error("engine broke"); };
         paste_and_analyse(other);
         a.engine = nullptr;
       }, "The analysis of this message failed. Nothing else was affected."},
      {"another message on which the worker crashes", [&] {
         ASSERT_TRUE(a.worker()->call(worker::ArmRequest{worker::Fault::segfault}));
         paste_and_analyse(other);
       }, crashed},
      {"another message on which the worker hangs", [&] {
         ASSERT_TRUE(a.worker()->call(worker::ArmRequest{worker::Fault::hang}));
         a.time_limit = [](Analyser::Work, std::size_t) { return std::chrono::milliseconds(300); };
         paste_and_analyse(other);
         a.time_limit = generous;
       }, hung},
  };
  TempDir dir;
  a.time_limit = generous;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    paste_and_analyse(message);
    ASSERT_TRUE(a.result.has_value());
    const AnalysisResult earlier = *a.result;
    const std::string earlier_status = status();
    const std::size_t rows_before = all_row_texts().size();
    asked.clear();

    c.away();
    EXPECT_EQ(status(), c.says.empty() ? earlier_status : c.says);
    EXPECT_NE(card(), nullptr) << "the earlier card stays";
    EXPECT_EQ(all_row_texts().size(), rows_before);
    EXPECT_TRUE(a.stale_note()->isVisibleTo(a.app.root));
    EXPECT_EQ(s(a.stale_note()->text()), "The message has changed since this result; press Analyse again");
    EXPECT_FALSE(a.save->isEnabled());
    EXPECT_FALSE(a.result_is_current());
    QTest::keyClick(a.app.root, Qt::Key_S, Qt::ControlModifier);
    a.export_();
    EXPECT_TRUE(asked.empty()) << "no report of the earlier message";

    // The same text again: the result is its own once more, and Save report saves it.
    a.text->setPlainText(QString::fromStdString(message));
    EXPECT_FALSE(a.stale_note()->isVisibleTo(a.app.root));
    ASSERT_TRUE(a.save->isEnabled());
    answer = (dir.path / "earlier.pdf").string();
    a.save->click();
    EXPECT_EQ(status(), "Saved " + answer);
    EXPECT_NE(pdf_text(answer).find(earlier.findings.front().title), std::string::npos);
  }
}

TEST_F(Window, AFailingEngineLeavesTheWindowUsableAndSaysSo) {
  const std::string message = fixture(PHISHING_MESSAGE);
  paste_and_analyse(message);
  ASSERT_TRUE(a.result.has_value());
  const AnalysisResult earlier = *a.result;

  const std::string failed = "The analysis of this message failed. Nothing else was affected.";
  const std::vector<std::pair<std::function<AnalysisResult(std::string_view)>, std::string>> failures = {
      {[](std::string_view) -> AnalysisResult { throw std::runtime_error("engine broke"); }, failed},
      {[](std::string_view) -> AnalysisResult { throw 42; }, failed},  // not even an exception class
      {[](std::string_view) -> AnalysisResult { throw std::bad_alloc(); },
       "The analysis was stopped: this message needs more memory than the sealed analyser may use. "
       "Nothing else was affected."},
  };
  for (const auto& [failure, words] : failures) {
    SCOPED_TRACE(words);
    a.engine = failure;
    a.go->click();  // must not end the program
    a.settle();
    QApplication::processEvents();
    EXPECT_NE(card(), nullptr) << "the earlier card stays";
    ASSERT_TRUE(a.result.has_value());
    EXPECT_EQ(a.result->findings, earlier.findings);
    EXPECT_TRUE(a.save->isEnabled()) << "the box still holds what the earlier result was made from";
    EXPECT_EQ(status(), words);
    EXPECT_EQ(status_ink(), theme::BAD);
    EXPECT_EQ(s(a.text->toPlainText()), message);
    EXPECT_TRUE(a.app.root->isVisible());
  }

  a.engine = nullptr;  // the worker again
  a.go->click();
  a.settle();
  EXPECT_NE(card(), nullptr);
  EXPECT_EQ(all_row_texts().size(), earlier.findings.size());
}

TEST_F(Window, ASecondAnalysisReplacesTheFirstWholly) {
  const std::string first = fixture(PHISHING_MESSAGE), second = fixture(SUSPICIOUS_MESSAGE);
  const AnalysisResult expected = quenbase::phishing::analyse(second);
  ASSERT_NE(quenbase::phishing::analyse(first).verdict, expected.verdict);

  paste_and_analyse(first);
  paste_and_analyse(second);

  // What the window shows is exactly what a fresh window shows for the second message.
  Analyser fresh;
  fresh.app.root->show();
  fresh.text->setPlainText(QString::fromStdString(second));
  fresh.go->click();
  fresh.settle();
  EXPECT_EQ(texts(a.verdict), texts(fresh.verdict));
  EXPECT_EQ(texts(a.list.inner), texts(fresh.list.inner));
  EXPECT_EQ(all_row_texts().size(), expected.findings.size());
  EXPECT_EQ(children(a.verdict).size(), 1u);
  EXPECT_EQ(a.result->verdict, expected.verdict);
  EXPECT_EQ(status(), std::to_string(expected.findings.size()) + " signal(s) found. Nothing was uploaded or saved.");
}

TEST_F(Window, TheScreenShowsEachResultAsSoonAsTheCommandEnds) {
  // The status line redraws the whole window at once and drops the redraws that the
  // widgets shown on the way had queued: what is on screen (the offscreen platform
  // keeps it) must be the window as drawn afresh once everything has settled, and
  // so already before the event loop turns. (The list scrolled by its bar is drawn
  // by the event loop.) A long list is scrolled in between, which shows rows of its own.
  std::vector<Finding> many;
  for (int i = 0; i < 40; ++i) many.push_back(F("high", "Row " + std::to_string(i), "The text and the target differ."));
  const std::string first = fixture(PHISHING_MESSAGE), second = fixture(SUSPICIOUS_MESSAGE);
  a.text->setPlainText(QString::fromStdString(first));
  a.text->clearFocus();  // the blinking insertion cursor would differ between two pictures
  QApplication::processEvents();
  auto shown = [this] {
    return a.app.root->screen()->grabWindow(a.app.root->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  auto drawn = [this] { return a.app.root->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"first analysis", [this] {
         a.go->click();
         a.settle();
       }},
      {"second analysis", [&] {
         a.text->setPlainText(QString::fromStdString(second));
         a.text->clearFocus();
         a.go->click();
         a.settle();
       }},
      {"a long list", [&] {
         a.engine = [&many](std::string_view) { return result_of("Suspicious", many); };
         a.go->click();
         a.settle();
       }},
      {"the list scrolled", [this] { a.list.bar->setValue(a.list.bar->maximum() / 2); }},
      {"cleared", [this] {
         a.clear();
         a.text->clearFocus();
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    const QImage at_once = shown();
    // Each turn of the loop carries out what the one before it posted: a layout
    // request up the chain of containers, then the redraw of what moved.
    for (int turn = 0; turn < 4; ++turn) QApplication::processEvents();
    const QImage settled = drawn();
    EXPECT_EQ(shown(), settled) << "after the event loop";
    if (name != "the list scrolled") {
      EXPECT_EQ(at_once, settled) << "the first picture on screen is already the final one";
    }
  }
}

TEST_F(Window, ClearForgetsEverythingButOneUndoBringsTheMessageBack) {
  const std::string message = fixture(PHISHING_MESSAGE);
  paste_and_analyse(message);
  ASSERT_NE(card(), nullptr);
  const QString pasted = a.text->toPlainText();
  const std::string counted = status();

  for (int round = 0; round < 2; ++round) {  // from Showing, then from Empty
    SCOPED_TRACE(round);
    QWidget* clear = children(a.go->parentWidget())[1];
    static_cast<QPushButton*>(clear)->click();
    EXPECT_TRUE(a.text->toPlainText().isEmpty());
    EXPECT_EQ(card(), nullptr);
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(a.save->isEnabled());
    EXPECT_FALSE(a.result.has_value());
    EXPECT_EQ(status(), "Cleared. Nothing was kept.");
    EXPECT_EQ(status_ink(), theme::INK_3);
    EXPECT_EQ(QApplication::focusWidget(), a.text) << "the next key, a paste or an undo, goes to the box";
  }
  // Clear is an edit of the box, not a reset: Ctrl+Z takes it back, a slip of the
  // mouse costs nothing; the window is as it was before.
  QTest::keyClick(a.text, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(a.text->toPlainText(), pasted);
  EXPECT_NE(card(), nullptr);
  EXPECT_EQ(status(), counted);
  EXPECT_TRUE(a.save->isEnabled());
}

// ---------------------------------------------------------------------------
// Save report.

TEST_F(Window, ExportWritesAValidReportAndOpensIt) {
  const std::string message = fixture(PHISHING_MESSAGE);
  paste_and_analyse(message);
  const AnalysisResult held = *a.result;
  TempDir dir;
  answer = (dir.path / "my report.pdf").string();

  a.save->click();

  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].default_name, quenbase::phishing::default_report_name());
  EXPECT_EQ(asked[0].extension, ".pdf");
  const std::vector<std::pair<std::string, std::string>> filters = {{"PDF file", "*.pdf"}, {"All files", "*.*"}};
  EXPECT_EQ(asked[0].filters, filters);

  EXPECT_EQ(status(), "Saved " + answer);
  EXPECT_EQ(status_ink(), theme::GOOD);
  EXPECT_EQ(opened, std::vector{answer});
  std::string qpdf;
  EXPECT_EQ(run({QPDF_BIN, "--check", answer}, &qpdf), 0) << qpdf;
  const std::string pdf = pdf_text(answer);
  EXPECT_NE(pdf.find(held.verdict), std::string::npos);
  EXPECT_NE(pdf.find("WHAT WAS FOUND"), std::string::npos);
  for (const Finding& f : held.findings) EXPECT_NE(pdf.find(f.title), std::string::npos) << f.title;
  EXPECT_NE(pdf.find(CLOSING_NOTE), std::string::npos);
  // Only the folder's one chosen file: no temporary is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  // The window is as it was, and a second export of the same result works too.
  EXPECT_TRUE(a.result.has_value());
  EXPECT_TRUE(a.save->isEnabled());
  EXPECT_NE(card(), nullptr);
  a.save->click();
  EXPECT_EQ(status(), "Saved " + answer);
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(Window, ASavedReportThatNoProgramCanOpenIsSaidSoBesideTheSave) {
  a.engine = [](std::string_view) { return result_of("Phishing", {F("critical", "t", "d")}); };
  a.go->click();
  TempDir dir;
  answer = (dir.path / "report <1>.pdf").string();
  viewer_found = false;
  a.save->click();
  ASSERT_TRUE(fs::exists(answer));
  EXPECT_EQ(opened, std::vector{answer});
  EXPECT_EQ(a.app.said(), "Saved " + answer + " \u2014 no program could open it.");
  // The save in GOOD, the part about opening in AMBER, side by side on the line.
  // Letters are smoothed into the ground at their edges, so each inked pixel is
  // told by its hue: green over red for GOOD (#34D399), red over green for AMBER
  // (#FFB020); the ground (#041A34) has little of either.
  const QImage line = a.app.status->grab().toImage();
  int good = 0, amber = 0, first_amber = line.width(), last_good = 0;
  for (int y = 0; y < line.height(); ++y)
    for (int x = 0; x < line.width(); ++x) {
      const QColor c = line.pixelColor(x, y);
      if (c.green() > 110 && c.green() > c.red() + 40) ++good, last_good = std::max(last_good, x);
      if (c.red() > 110 && c.red() > c.green() + 20) ++amber, first_amber = std::min(first_amber, x);
    }
  EXPECT_GT(good, 50);
  EXPECT_GT(amber, 50);
  EXPECT_LT(last_good, first_amber) << "the save first, then the warning";

  // A viewer found again: the plain "Saved" line.
  viewer_found = true;
  a.save->click();
  EXPECT_EQ(status(), "Saved " + answer);
  EXPECT_EQ(a.app.said(), "Saved " + answer);
  EXPECT_EQ(status_ink(), theme::GOOD);
}

// The desktop's launcher for real, stood in for by a program on PATH: its exit
// status tells whether a viewer took the report, and the report's name reaches it
// byte for byte, as an address (xdg-open decodes file: addresses).
TEST(OpenWithDesktop, TheLaunchersExitStatusSaysWhetherTheReportWasOpened) {
  TempDir dir;
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path.c_str(), 1);
  const fs::path said = dir.path / "asked";
  const std::string report = (dir.path / "r\xE9sum\xE9 1.pdf").string();
  for (const int status : {0, 3, 4}) {
    SCOPED_TRACE(status);
    fs::remove(said);
    {
      std::ofstream launcher(dir.path / "xdg-open");
      launcher << "#!/bin/sh\nprintf '%s' \"$1\" > '" << said.string() << ".part'\n/bin/mv '" << said.string()
               << ".part' '" << said.string() << "'\nexit " << status << "\n";
    }
    fs::permissions(dir.path / "xdg-open", fs::perms::owner_all);
    bool unopened = false;
    entry_phishing::Analyser::open_with_desktop(report, [&unopened] { unopened = true; });
    // Until the launcher has been asked and, for a failure, has been heard.
    for (int i = 0; i < 500 && !(fs::exists(said) && (unopened || status == 0)); ++i) QTest::qWait(10);
    QTest::qWait(50);  // a success says nothing, however long one waits
    EXPECT_EQ(unopened, status != 0);
    std::ifstream asked(said);
    const std::string address((std::istreambuf_iterator<char>(asked)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(address.starts_with("file://")) << address;
    EXPECT_EQ(QByteArray::fromPercentEncoding(QByteArray::fromStdString(address.substr(7))).toStdString(), report);
  }
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Window, ExportOfAResultWithoutFindings) {
  a.engine = [](std::string_view) { return result_of("Nothing obviously wrong", {}); };
  a.go->click();
  a.settle();
  TempDir dir;
  answer = (dir.path / "empty.pdf").string();
  a.save->click();
  EXPECT_EQ(status(), "Saved " + answer);
  EXPECT_EQ(run({QPDF_BIN, "--check", answer}), 0);
  const std::string pdf = pdf_text(answer);
  EXPECT_NE(pdf.find("Nothing obviously wrong"), std::string::npos);
  EXPECT_NE(pdf.find("WHAT WAS FOUND"), std::string::npos);
  EXPECT_NE(pdf.find(CLOSING_NOTE), std::string::npos);
}

TEST_F(Window, ExportCancelledOrWithoutResultDoesNothing) {
  a.save->setEnabled(true);  // even if the button were pressed with nothing held
  a.export_();
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(status(), "Paste an email and press Analyse.");

  a.engine = [](std::string_view) { return result_of("Be careful", {F("medium", "t", "d")}); };
  a.go->click();
  a.settle();
  const std::string before = status(), before_ink = status_ink();
  TempDir dir;
  fs::current_path(dir.path);  // a relative write would land here
  answer.clear();
  a.save->click();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(status(), before);
  EXPECT_EQ(status_ink(), before_ink);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(fs::is_empty(dir.path));
  fs::current_path(fs::temp_directory_path());
}

TEST_F(Window, ExportToAPlaceThatCannotHoldAFile) {
  a.engine = [](std::string_view) { return result_of("Phishing", {F("critical", "t", "d")}); };
  a.go->click();
  a.settle();
  TempDir dir;
  std::ofstream(dir.path / "a-file") << "x";
  struct Case {
    fs::path path;
    int err;
  };
  const std::vector<Case> cases = {
      {dir.path / "no-such-folder" / "report.pdf", ENOENT},
      {dir.path / "a-file" / "report.pdf", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    answer = c.path.string();
    a.save->click();
    expect_refused(answer, c.err);
  }
}

// Whether this process may create a file in `folder` although its mode forbids it,
// as root may while it holds the right to pass over file modes.
bool passes_over_file_modes(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  ::close(fd);
  fs::remove(probe);
  return true;
}

// Writing into a folder without write permission. Root may write anywhere, so as
// root the test runs itself again in a child that stays root but gives up the two
// capabilities that pass over file modes (they leave the bounding set, which an
// exec cannot refill): the child is then refused by a 0500 folder as its owner
// would be. Nothing changes user, so the binary may sit in a private folder.
TEST_F(Window, ExportIntoAFolderWithoutWritePermission) {
  TempDir dir;
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  if (passes_over_file_modes(dir.path)) {
    ASSERT_EQ(::prctl(PR_CAPBSET_READ, CAP_DAC_OVERRIDE, 0, 0, 0), 1)
        << "a 0500 folder takes a file although the right to pass over file modes is gone";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=Window.ExportIntoAFolderWithoutWritePermission";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
          ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)
        ::_exit(90);
      ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 90) GTEST_SKIP() << "this process may not give up capabilities (no CAP_SETPCAP)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run without the right to pass over file modes failed (91: exec)";
    return;
  }
  a.engine = [](std::string_view) { return result_of("Phishing", {F("critical", "t", "d")}); };
  a.go->click();
  a.settle();
  answer = (dir.path / "report.pdf").string();
  a.save->click();
  expect_refused(answer, EACCES);
}


// ---------------------------------------------------------------------------
// The keyboard.

class Keys : public Window {
 protected:
  Keys() {
    a.app.root->activateWindow();
    QApplication::setActiveWindow(a.app.root);
    focus(a.text, Qt::OtherFocusReason);
  }
  void focus(QWidget* w, Qt::FocusReason why) {
    w->setFocus(why);
    QApplication::processEvents();
  }
  QPushButton* clear_button() { return static_cast<QPushButton*>(children(a.go->parentWidget())[1]); }
  // Whether any pixel of `w`'s picture is the focus ring's colour.
  static bool shows_ring(QWidget* w) {
    const QImage picture = w->grab().toImage();
    for (int x = 0; x < picture.width(); ++x)
      if (picture.pixelColor(x, 0) == QColor(QString::fromStdString(std::string(theme::INK)))) return true;
    return false;
  }
};

TEST_F(Keys, TabLeavesTheMessageBoxWithoutTypingAndShiftTabComesBack) {
  QTest::keyClicks(a.text, "typed");
  QTest::keyClick(a.text, Qt::Key_Tab);
  EXPECT_EQ(s(a.text->toPlainText()), "typed");
  EXPECT_EQ(QApplication::focusWidget(), a.go);
  QTest::keyClick(a.go, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), clear_button());
  QTest::keyClick(clear_button(), Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(a.go, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), a.text);
}

TEST_F(Keys, ReturnEnterAndSpacePressTheFocusedButton) {
  int analysed = 0;
  a.engine = [&](std::string_view) {
    ++analysed;
    return result_of("Phishing", {F("critical", "t", "d")});
  };
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } presses[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Space, Qt::NoModifier}};
  for (const auto& press : presses) {
    SCOPED_TRACE(press.key);
    focus(a.go, Qt::TabFocusReason);
    const int before = analysed;
    QTest::keyClick(a.go, press.key, press.mods);
    EXPECT_EQ(analysed, before + 1);
  }
  // A disabled button is not pressed.
  a.save->setEnabled(false);
  QTest::keyClick(a.save, Qt::Key_Return);
  EXPECT_TRUE(asked.empty());
}

TEST_F(Keys, ControlReturnAnalysesFromAnywhereAndControlSSavesOnlyWhenItCan) {
  int analysed = 0;
  a.engine = [&](std::string_view) {
    ++analysed;
    return result_of("Phishing", {F("critical", "t", "d")});
  };
  QTest::keyClicks(a.text, "a message");
  QTest::keyClick(a.text, Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(asked.empty()) << "Save report is disabled before an analysis";
  QTest::keyClick(a.text, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(analysed, 1);
  EXPECT_EQ(s(a.text->toPlainText()), "a message") << "Ctrl+Return types no line break";
  QTest::keyClick(a.go, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(analysed, 2);
  QTest::keyClick(a.verdict, Qt::Key_Enter, Qt::ControlModifier);
  EXPECT_EQ(analysed, 3);

  QTest::keyClick(a.text, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(asked.size(), 1u) << "Ctrl+S runs Save report once it is enabled";
}

TEST_F(Keys, TheFocusRingShowsForKeyboardFocusOnly) {
  const QImage plain = a.go->grab().toImage();
  focus(a.go, Qt::MouseFocusReason);
  EXPECT_EQ(a.go->grab().toImage(), plain) << "a click leaves the button as it looks";
  focus(a.text, Qt::MouseFocusReason);
  focus(a.go, Qt::TabFocusReason);
  EXPECT_TRUE(shows_ring(a.go));
  focus(a.text, Qt::BacktabFocusReason);
  EXPECT_FALSE(shows_ring(a.go));
  // The message box shows it in its frame.
  EXPECT_TRUE(shows_ring(a.text->parentWidget()));
  focus(a.go, Qt::MouseFocusReason);
  EXPECT_FALSE(shows_ring(a.text->parentWidget()));
}

TEST_F(Keys, TheRingShowsWhereTheNextKeyGoesAtStartAndAfterADialog) {
  // At start the box has the focus, and shows it: the first key, a paste, goes there.
  Analyser fresh;
  fresh.app.root->show();
  QApplication::setActiveWindow(fresh.app.root);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), fresh.text);
  EXPECT_TRUE(shows_ring(fresh.text->parentWidget()));
  fresh.app.root->close();
  QApplication::setActiveWindow(a.app.root);

  // Save report pressed with the mouse shows no ring; once the dialog it opened has
  // closed, the focus that came back to it does, whether the dialog was cancelled or not.
  a.engine = [](std::string_view) { return result_of("Phishing", {F("critical", "t", "d")}); };
  a.go->click();
  a.app.dialogs.save = [](QWidget* window, const ui::SaveRequest&) {
    QDialog dialog(window);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QApplication::processEvents();
    dialog.hide();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
    return std::string();
  };
  focus(a.save, Qt::MouseFocusReason);
  EXPECT_FALSE(shows_ring(a.save));
  a.save->click();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), a.save);
  EXPECT_TRUE(shows_ring(a.save));
}

TEST_F(Keys, AnEmptyFindingsListIsNoTabStop) {
  auto stops = [this] {
    std::vector<QWidget*> seen;
    focus(a.text, Qt::OtherFocusReason);
    for (int i = 0; i < 8; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen.push_back(QApplication::focusWidget());
    }
    return seen;
  };
  auto lands_on_list = [this](const std::vector<QWidget*>& seen) {
    return std::find(seen.begin(), seen.end(), a.list.canvas) != seen.end();
  };
  EXPECT_FALSE(lands_on_list(stops())) << "empty at start";
  a.engine = [](std::string_view) { return result_of("Phishing", {F("critical", "t", "d")}); };
  a.go->click();
  EXPECT_TRUE(lands_on_list(stops())) << "a list with a row is one";
  // A result without findings empties it again, with the focus on it: the focus moves on.
  a.engine = [](std::string_view) { return result_of("Nothing obviously wrong", {}); };
  focus(a.list.canvas, Qt::TabFocusReason);
  QTest::keyClick(a.list.canvas, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_NE(QApplication::focusWidget(), a.list.canvas);
  EXPECT_FALSE(lands_on_list(stops()));
}

// ---------------------------------------------------------------------------
// Copying what the window shows.

// Runs `choose` on the context menu that `open` pops up, then closes the menu.
void with_context_menu(const std::function<void()>& open, const std::function<void(QMenu&)>& choose) {
  QTimer::singleShot(0, [choose] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      choose(*menu);
      menu->close();
    }
  });
  QWidget* window = QApplication::activeWindow();
  open();
  QApplication::setActiveWindow(window);  // offscreen, a closed popup leaves none active
  QApplication::processEvents();
}

std::vector<std::string> entries(const QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) out.push_back(s(action->text()));
  return out;
}

TEST(RowCopy, SeverityTitleDetailEvidenceAndFixOneLineEach) {
  const struct {
    std::optional<std::string_view> fix, evidence;
    const char* detail;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, "Detail.", "HIGH\nTitle\nDetail."},
      {std::nullopt, "a -> b", "Detail.", "HIGH\nTitle\nDetail.\na -> b"},
      {"Do this.", "", "Detail.", "HIGH\nTitle\nDetail.\nFix: Do this."},
      // A text's own line breaks would split it over lines of its own.
      {std::nullopt, "line one\r\nline two", "two\nlines", "HIGH\nTitle\ntwo lines\nline one  line two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ui::row_copy("high", "Title", c.detail, c.fix, c.evidence), c.expected);
  }
  // Evidence is copied whole, where the row shows its first 400 characters.
  const std::string long_evidence(450, 'e');
  EXPECT_EQ(ui::row_copy("low", "T", "D", std::nullopt, long_evidence), "LOW\nT\nD\n" + long_evidence);
}

TEST_F(Keys, TheTextsOfTheCardAndTheRowsCanBeSelectedAndCopied) {
  a.engine = [](std::string_view) {
    return result_of("Phishing", {F("critical", "First finding", "Its detail.", "evidence one"),
                                  F("high", "Second finding", "More detail.")}, "Sender <s@example.com>");
  };
  a.go->click();
  QApplication::processEvents();
  ASSERT_GE(rows().size(), 2u);
  QLabel* detail = find_label(rows()[0], "Its detail.");
  ASSERT_NE(detail, nullptr);

  // A drag of the mouse over the detail selects it; Ctrl+C copies the selection.
  const QImage before = detail->grab().toImage();
  QTest::mousePress(detail, Qt::LeftButton, Qt::NoModifier, QPoint(1, detail->height() / 2));
  QMouseEvent drag(QEvent::MouseMove, QPointF(detail->width() - 1, detail->height() / 2),
                   detail->mapToGlobal(QPointF(detail->width() - 1, detail->height() / 2)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(detail, &drag);
  QTest::mouseRelease(detail, Qt::LeftButton, Qt::NoModifier, QPoint(detail->width() - 1, detail->height() / 2));
  EXPECT_NE(detail->grab().toImage(), before) << "the selection shows";
  QApplication::clipboard()->clear();
  QTest::keyClick(detail, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(s(QApplication::clipboard()->text()), "Its detail.");

  // The row's context menu: Copy, Select all and Copy finding.
  std::vector<std::string> offered;
  with_context_menu(
      [&] {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(2, 2), detail->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(detail, &menu);
      },
      [&](QMenu& menu) {
        offered = entries(menu);
        for (QAction* action : menu.actions())
          if (action->text() == "Copy finding") action->trigger();
      });
  EXPECT_EQ(offered, (std::vector<std::string>{"Copy", "Select all", "Copy finding"}));
  EXPECT_EQ(s(QApplication::clipboard()->text()), "CRITICAL\nFirst finding\nIts detail.\nevidence one");

  // From the keyboard: the card is a Tab stop after Save report, copied whole with
  // Ctrl+C; then the list, where Ctrl+C copies the finding at the top of the view.
  focus(a.save, Qt::TabFocusReason);
  QTest::keyClick(a.save, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), card());
  EXPECT_TRUE(shows_ring(card()));
  QTest::keyClick(card(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(s(QApplication::clipboard()->text()), "Phishing\nAdvice for Phishing.\nFrom: Sender <s@example.com>");
  QTest::keyClick(card(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), a.list.canvas);
  QTest::keyClick(a.list.canvas, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(s(QApplication::clipboard()->text()), "CRITICAL\nFirst finding\nIts detail.\nevidence one");
  // The context-menu key opens that row's menu.
  with_context_menu(
      [&] {
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), a.list.canvas->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(a.list.canvas, &key);
      },
      [&](QMenu& menu) { offered = entries(menu); });
  EXPECT_EQ(offered, (std::vector<std::string>{"Copy finding"}));
}

// ---------------------------------------------------------------------------
// What assistive technologies read.

// A worker that dies, however it dies, takes nothing of the window with it: the
// window stays, the text stays in the box, the earlier result stays held for Save
// report, the status line says what happened, and the next Analyse starts a fresh
// worker that paints the verdict.
TEST_F(Window, AWorkerThatDiesLeavesTheWindowAsItWasAndTheNextAnalyseWorks) {
  const std::string message = fixture(PHISHING_MESSAGE);
  const std::string crashed = "The analysis was stopped: this message made the sealed analyser fail. "
                              "Nothing else was affected.";
  struct Case {
    const char* what;
    std::optional<worker::Fault> fault;  // inside the next analysis; none: killed while idle
    std::string says;                    // empty: nothing to say, the next Analyse just works
  };
  const std::vector<Case> cases = {
      {"killed from outside while idle", std::nullopt, ""},
      {"a segmentation fault in the analysis", worker::Fault::segfault, crashed},
      {"an abort in the analysis", worker::Fault::abort, crashed},
      {"an analysis that hangs", worker::Fault::hang,
       "The analysis was stopped: the sealed analyser made no progress for 1 s. Nothing else was affected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the hanging worker meets the limit, whatever the machine's speed: it is
    // short for it and generous for every other.
    const bool hangs = c.fault == worker::Fault::hang;
    a.time_limit = [](Analyser::Work, std::size_t) { return std::chrono::milliseconds(std::chrono::minutes(10)); };
    paste_and_analyse(message);
    ASSERT_TRUE(a.result.has_value());
    const AnalysisResult earlier = *a.result;
    ASSERT_NE(a.worker(), nullptr);
    const pid_t first = a.worker()->pid();
    if (c.fault) {
      ASSERT_TRUE(a.worker()->call(worker::ArmRequest{*c.fault}));
      if (hangs) a.time_limit = [](Analyser::Work, std::size_t) { return std::chrono::milliseconds(300); };
      a.go->click();
      ASSERT_TRUE(a.settle());
      QApplication::processEvents();
      EXPECT_TRUE(a.app.root->isVisible());
      EXPECT_EQ(s(a.text->toPlainText()), message);
      EXPECT_EQ(status(), c.says);
      EXPECT_EQ(status_ink(), theme::BAD);
      ASSERT_TRUE(a.result.has_value());
      EXPECT_EQ(a.result->findings, earlier.findings);
      EXPECT_NE(card(), nullptr) << "the earlier card stays";
      EXPECT_TRUE(a.save->isEnabled()) << "the box holds what the earlier result was made from";
      EXPECT_FALSE(a.stale_note()->isVisibleTo(a.app.root));
      EXPECT_TRUE(a.go->isEnabled());
    } else {
      ASSERT_EQ(::kill(first, SIGSEGV), 0);
      while (::kill(first, 0) == 0 && a.worker() && a.worker()->pid() == first) QApplication::processEvents();
    }
    a.time_limit = [](Analyser::Work, std::size_t) { return std::chrono::milliseconds(std::chrono::minutes(10)); };
    paste_and_analyse(message);
    EXPECT_NE(card(), nullptr);
    ASSERT_TRUE(a.result.has_value());
    EXPECT_EQ(a.result->findings, earlier.findings);
    EXPECT_EQ(status(), std::to_string(earlier.findings.size()) + " signal(s) found. Nothing was uploaded or saved.");
    ASSERT_NE(a.worker(), nullptr);
    EXPECT_NE(a.worker()->pid(), first) << "a fresh worker";
  }
}

TEST_F(Window, AMessageTooLargeForTheWorkersMemoryIsToldApart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds run the worker without a memory limit";
#endif
  paste_and_analyse(fixture(PHISHING_MESSAGE));
  ASSERT_TRUE(a.worker()->call(worker::ArmRequest{worker::Fault::hog}));
  a.go->click();
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(status(),
            "The analysis was stopped: this message needs more memory than the sealed analyser may use. "
            "Nothing else was affected.");
  EXPECT_EQ(status_ink(), theme::BAD);
  EXPECT_TRUE(a.save->isEnabled());
}

// What is installed answers no test request: it ends, as for any request it cannot
// read. And it seals itself and bounds its memory like the worker tests see.
TEST(InstalledWorker, HasNoTestHooksAndIsSealed) {
  worker::Link link(PHISHING_ANALYSER_BIN);
  const auto sealed = link.wait_sealed();
  ASSERT_TRUE(sealed);
  if (sealed->seccomp) {
    std::ifstream status("/proc/" + std::to_string(link.pid()) + "/status");
    std::string all{std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>()};
    EXPECT_NE(all.find("\nSeccomp:\t2\n"), std::string::npos);
    EXPECT_NE(all.find("\nNoNewPrivs:\t1\n"), std::string::npos);
  }
  EXPECT_EQ(link.call(worker::ArmRequest{worker::Fault::segfault}), std::nullopt);
  const worker::Ending ending = link.reap();
  EXPECT_FALSE(ending.signalled) << worker::describe(ending);
  EXPECT_EQ(ending.code, 2) << worker::describe(ending);
}

TEST_F(Window, TheWindowIsAFrameTheBoxIsNamedAndTheCardReadsItsVerdict) {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(a.app.root);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(s(window->text(QAccessible::Name)), "Quendry Phishing Analyser");

  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(a.text);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(s(box->text(QAccessible::Name)), "The email");

  a.engine = [](std::string_view) { return result_of("Suspicious", {F("high", "t", "d")}); };
  a.go->click();
  a.settle();
  ASSERT_NE(card(), nullptr);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(card());
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::Grouping);
  EXPECT_EQ(s(face->text(QAccessible::Name)), "Suspicious");
  EXPECT_EQ(s(face->text(QAccessible::Description)), "Advice for Suspicious.");
}

// ---------------------------------------------------------------------------
// Opening saved messages.

constexpr const char* SAVED =
    "From: Account Team <security@examp1e-bank.top>\r\nSubject: Verify now\r\n\r\n"
    "Your account will be suspended. Verify at http://192.0.2.7/login today.\r\n";

class Opening : public Window {
 protected:
  Opening() {
    file = dir.path / "Saved message \u00FC.eml";
    std::ofstream(file, std::ios::binary) << SAVED;
    a.text->setPlainText("typed by hand");
  }
  // What a paste of the file's raw text puts into the box.
  std::string pasted_text() {
    QPlainTextEdit other;
    other.insertPlainText(QString::fromStdString(SAVED));
    return s(other.toPlainText());
  }
  void expect_opened(const std::string& name = "Saved message \u00FC.eml") {
    ASSERT_TRUE(a.settle());
    EXPECT_EQ(s(a.text->toPlainText()), pasted_text());
    EXPECT_EQ(status(), "Opened " + name + " \u2014 press Analyse.");
    EXPECT_EQ(status_ink(), theme::GOOD);
    EXPECT_FALSE(a.result.has_value()) << "nothing is analysed before Analyse";
  }
  static QMimeData* files(const std::vector<fs::path>& paths, const QString& text = {}) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    mime->setUrls(urls);
    if (!text.isNull()) mime->setText(text);
    return mime;
  }
  // A drag that enters `target` and is dropped there, as the desktop delivers it.
  void drop_on(QWidget* target, QMimeData* mime) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QApplication::processEvents();
    delete mime;
  }
  TempDir dir;
  fs::path file;
};

TEST_F(Opening, ADroppedFileReplacesTheBoxInsteadOfItsAddress) {
  drop_on(a.text->viewport(), files({file}));
  expect_opened();
  // On any other part of the window, a caption for one.
  a.text->setPlainText("typed again");
  drop_on(find_label(a.app.body, "The email"), files({file}));
  expect_opened();
}

TEST_F(Opening, FilesDraggedOverTheWindowMarkItUntilTheyLeaveOrAreDropped) {
  auto marked = [this] {
    auto* mark = a.app.root->findChild<QWidget*>(QStringLiteral("quendry-drop-mark"));
    return mark && mark->isVisible() && mark->geometry() == a.app.root->rect();
  };
  auto enter = [](QWidget* target, QMimeData* mime) {
    QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  };
  auto leave = [](QWidget* target) {
    QDragLeaveEvent e;
    QApplication::sendEvent(target, &e);
  };
  QWidget* caption = find_label(a.app.body, "The email");
  for (QWidget* target : {static_cast<QWidget*>(caption), a.text->viewport()}) {
    SCOPED_TRACE(target == caption ? "over the caption" : "over the box");
    std::unique_ptr<QMimeData> text_only(new QMimeData);
    text_only->setText("just words");
    enter(target, text_only.get());
    EXPECT_FALSE(marked()) << "words are no file";
    std::unique_ptr<QMimeData> mime(files({file}));
    enter(target, mime.get());
    EXPECT_TRUE(marked());
    leave(target);
    EXPECT_FALSE(marked());
  }
  drop_on(caption, files({file}));
  EXPECT_FALSE(marked()) << "gone once dropped";
  expect_opened();
}

TEST_F(Opening, APastedFileOpensAndAnythingElseIsPastedAsText) {
  QApplication::clipboard()->setMimeData(files({file}));
  a.text->setFocus();
  QTest::keyClick(a.text, Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
  expect_opened();

  // A file manager's copy: the addresses, and a text that only repeats them.
  a.text->setPlainText("typed");
  QApplication::clipboard()->setMimeData(files({file}, QString::fromStdString(file.string())));
  QTest::keyClick(a.text, Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
  expect_opened();

  // Text of its own beside an address is text.
  a.text->clear();
  QApplication::clipboard()->setMimeData(files({file}, "see this file"));
  QTest::keyClick(a.text, Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(s(a.text->toPlainText()), "see this file");
}

TEST_F(Opening, PastingFromAnEmptyClipboardChangesNothing) {
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setMimeData(new QMimeData);
  a.text->setFocus();
  QTest::keyClick(a.text, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(a.text, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(s(a.text->toPlainText()), "typed by hand");
}

TEST_F(Opening, ControlOAsksThroughTheSeamAndACancelChangesNothing) {
  std::vector<ui::OpenRequest> requests;
  std::string chosen;
  a.app.dialogs.open = [&](QWidget*, const ui::OpenRequest& r) {
    requests.push_back(r);
    return chosen;
  };
  a.text->setFocus();
  QTest::keyClick(a.text, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> filters = {{"Email messages", "*.eml *.msg *.mbox *.txt"},
                                                                    {"All files", "*"}};
  EXPECT_EQ(requests[0].filters, filters);
  EXPECT_EQ(s(a.text->toPlainText()), "typed by hand");
  EXPECT_EQ(status(), "Paste an email and press Analyse.");

  chosen = file.string();
  QTest::keyClick(a.text, Qt::Key_O, Qt::ControlModifier);
  expect_opened();
}

TEST_F(Opening, OpeningForgetsTheOldResultAndOneUndoBringsTheTypedTextBack) {
  a.engine = [](std::string_view) { return result_of("Phishing", {F("critical", "t", "d")}); };
  a.go->click();
  a.settle();
  ASSERT_NE(card(), nullptr);
  a.open(file.string());
  a.settle();
  expect_opened();
  EXPECT_EQ(card(), nullptr);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(a.save->isEnabled());
  a.text->undo();
  EXPECT_EQ(s(a.text->toPlainText()), "typed by hand");
}

TEST_F(Opening, TheTitleNamesTheOpenedFileWhileItsTextIsInTheBox) {
  EXPECT_EQ(s(a.app.root->windowTitle()), "Quendry Phishing Analyser");
  a.open(file.string());
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(s(a.app.root->windowTitle()), "Saved message \u00FC.eml \u2014 Quendry Phishing Analyser");
  a.go->click();
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(s(a.app.root->windowTitle()), "Saved message \u00FC.eml \u2014 Quendry Phishing Analyser");
  static_cast<QPushButton*>(children(a.go->parentWidget())[1])->click();  // Clear
  EXPECT_EQ(s(a.app.root->windowTitle()), "Quendry Phishing Analyser");
  a.text->setPlainText("typed after Clear");
  EXPECT_EQ(s(a.app.root->windowTitle()), "Quendry Phishing Analyser") << "no longer the file's text";
}

TEST_F(Opening, ANameThatIsNotUtf8OpensFromAPastedOrDroppedAddress) {
  // A name in Latin-1, as older systems wrote them: "caf\xE9.eml".
  const fs::path latin = dir.path / std::string("caf\xE9.eml");
  std::ofstream(latin, std::ios::binary) << SAVED;
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("text/uri-list"),
                "file://" + QByteArray::fromStdString(latin.string()).toPercentEncoding("/") + "\r\n");
  QApplication::clipboard()->setMimeData(mime);
  a.text->setFocus();
  QTest::keyClick(a.text, Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(s(a.text->toPlainText()), pasted_text()) << status();
  EXPECT_EQ(status_ink(), theme::GOOD);

  // The kit's reading of such a name, and of what Qt's dialogs give for it.
  const QUrl url(QString::fromLatin1("file://" + QByteArray::fromStdString(latin.string()).toPercentEncoding("/")));
  EXPECT_EQ(ui::local_path(url), latin.string());
  EXPECT_EQ(ui::existing_path(QFile::decodeName(QByteArray::fromStdString(latin.string()))), latin.string());
  EXPECT_EQ(ui::existing_path(QString::fromStdString(file.string())), file.string());
}

TEST_F(Opening, AFileThatCannotBeOpenedLeavesEverythingAsItWas) {
  a.engine = [](std::string_view) { return result_of("Phishing", {F("critical", "t", "d")}); };
  a.go->click();
  a.settle();
  std::ofstream(dir.path / "empty.eml", std::ios::binary).flush();
  std::ofstream(dir.path / "picture.eml", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\x02\x03\x04\x05\x06\x07", 24);
  for (const fs::path& bad : {dir.path / "missing.eml", dir.path, dir.path / "empty.eml", dir.path / "picture.eml"}) {
    SCOPED_TRACE(bad);
    a.open(bad.string());
    a.settle();
    const std::string named = "Could not open " + bad.filename().string() + ": ";
    EXPECT_EQ(status().rfind(named, 0), 0u) << status();
    EXPECT_GT(status().size(), named.size());
    EXPECT_EQ(status_ink(), theme::BAD);
    EXPECT_EQ(s(a.text->toPlainText()), "typed by hand");
    EXPECT_NE(card(), nullptr);
    EXPECT_TRUE(a.save->isEnabled());
  }
  a.open((dir.path / "missing.eml").string());
  a.settle();
  EXPECT_EQ(status(), "Could not open missing.eml: " + std::string(std::strerror(ENOENT)));
  a.open((dir.path / "picture.eml").string());
  a.settle();
  EXPECT_EQ(status(), "Could not open picture.eml: not a message: binary data, such as a picture or an archive");
  // A folder in the words of the other things that are no message file.
  a.open(dir.path.string());
  a.settle();
  EXPECT_EQ(status(), "Could not open " + dir.path.filename().string() + ": a folder, not a file");
}

TEST_F(Opening, AMailboxOfSeveralMessagesIsSteppedThroughMessageByMessage) {
  std::string mbox;
  for (const char* subject : {"First", "Second", "Third"})
    quenbase::msgfile::append_mbox_message(
        mbox, std::string("From: a@example.com\nSubject: ") + subject + "\n\nBody of " + subject + ".\n");
  const fs::path inbox = dir.path / "Inbox.mbox";
  std::ofstream(inbox, std::ios::binary) << mbox;
  QWidget* bar = a.next_message_button()->parentWidget();
  EXPECT_FALSE(bar->isVisible()) << "no bar before a mailbox is open";
  const QRect box_before = a.text->parentWidget()->geometry();

  a.open(inbox.string());
  ASSERT_TRUE(a.settle());
  ASSERT_TRUE(bar->isVisible());
  EXPECT_NE(s(a.text->toPlainText()).find("Subject: First"), std::string::npos);
  EXPECT_EQ(status(), "Opened the first of 3 messages in Inbox.mbox \u2014 press Analyse.");
  QLabel* where = labels(bar).front();
  EXPECT_EQ(s(where->text()), "Message 1 of 3 in Inbox.mbox");
  EXPECT_FALSE(a.previous_message_button()->isEnabled());
  EXPECT_TRUE(a.next_message_button()->isEnabled());
  EXPECT_LT(a.text->parentWidget()->geometry().height(), box_before.height()) << "the bar takes its room from the box";

  a.next_message_button()->click();
  ASSERT_TRUE(a.settle());
  EXPECT_NE(s(a.text->toPlainText()).find("Subject: Second"), std::string::npos);
  EXPECT_EQ(status(), "Opened message 2 of 3 in Inbox.mbox \u2014 press Analyse.");
  EXPECT_EQ(s(where->text()), "Message 2 of 3 in Inbox.mbox");
  a.text->setFocus();
  QTest::keyClick(a.text, Qt::Key_PageDown, Qt::ControlModifier);
  ASSERT_TRUE(a.settle());
  EXPECT_NE(s(a.text->toPlainText()).find("Body of Third."), std::string::npos);
  EXPECT_FALSE(a.next_message_button()->isEnabled());
  QTest::keyClick(a.text, Qt::Key_PageDown, Qt::ControlModifier);  // at the last: stays
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(s(where->text()), "Message 3 of 3 in Inbox.mbox");
  QTest::keyClick(a.text, Qt::Key_PageUp, Qt::ControlModifier);
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(s(where->text()), "Message 2 of 3 in Inbox.mbox");
  EXPECT_EQ(s(a.app.root->windowTitle()), "Inbox.mbox \u2014 Quendry Phishing Analyser");

  // What screen readers meet: a group named Mailbox, its place, and two named buttons.
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->role(), QAccessible::Grouping);
  EXPECT_EQ(s(group->text(QAccessible::Name)), "Mailbox");
  EXPECT_EQ(s(QAccessible::queryAccessibleInterface(a.next_message_button())->text(QAccessible::Name)), "Next message");

  // Another file, or Clear, puts the bar away and gives the box its room back.
  a.open(file.string());
  ASSERT_TRUE(a.settle());
  EXPECT_FALSE(bar->isVisible());
  QApplication::processEvents();
  EXPECT_EQ(a.text->parentWidget()->geometry(), box_before);
  a.open(inbox.string(), 2);
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(s(where->text()), "Message 3 of 3 in Inbox.mbox");
  static_cast<QPushButton*>(children(a.go->parentWidget())[1])->click();
  EXPECT_FALSE(bar->isVisible());
}

// A mailbox of three messages in the test's folder, opened at its second.
class MailboxOpen : public Opening {
 protected:
  MailboxOpen() {
    std::string mbox;
    for (const char* subject : {"First", "Second", "Third"})
      quenbase::msgfile::append_mbox_message(
          mbox, std::string("From: a@example.com\nSubject: ") + subject + "\n\nBody of " + subject + ".\n");
    inbox = dir.path / "Inbox.mbox";
    std::ofstream(inbox, std::ios::binary) << mbox;
    a.open(inbox.string(), 1);
    EXPECT_TRUE(a.settle());
    opened_text = a.text->toPlainText();
    a.app.root->activateWindow();
    QApplication::setActiveWindow(a.app.root);
  }
  QWidget* bar() { return a.next_message_button()->parentWidget(); }
  std::string place() { return s(labels(bar()).front()->text()); }
  std::string title() { return s(a.app.root->windowTitle()); }
  // The window names the mailbox and its second message.
  void expect_named() {
    EXPECT_EQ(title(), "Inbox.mbox \u2014 Quendry Phishing Analyser");
    EXPECT_TRUE(bar()->isVisibleTo(a.app.root));
    EXPECT_EQ(place(), "Message 2 of 3 in Inbox.mbox");
  }
  void expect_unnamed() {
    EXPECT_EQ(title(), "Quendry Phishing Analyser");
    EXPECT_FALSE(bar()->isVisibleTo(a.app.root));
  }
  fs::path inbox;
  QString opened_text;
};

// The title and the bar name the file only while the box holds its text; the
// undo that brings the text back brings them back.
TEST_F(MailboxOpen, TheNamesFollowTheTextAndComeBackWithAnUndo) {
  expect_named();
  const struct {
    const char* what;
    std::function<void()> edit;
  } edits[] = {
      {"select all and paste another message", [&] {
         QApplication::clipboard()->setText(QStringLiteral("From: x@example.org\nSubject: Other\n\nPasted.\n"));
         QTest::keyClick(a.text, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(a.text, Qt::Key_V, Qt::ControlModifier);
       }},
      {"select all and type", [&] {
         QTest::keyClick(a.text, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClicks(a.text, "typed");
       }},
      {"one letter added", [&] { QTest::keyClick(a.text, Qt::Key_Q); }},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    a.text->setFocus();
    e.edit();
    expect_unnamed();
    const std::string said = status();
    QTest::keyClick(a.text, Qt::Key_PageDown, Qt::ControlModifier);  // no mailbox to step through
    EXPECT_FALSE(a.busy());
    EXPECT_EQ(status(), said);
    while (a.text->toPlainText() != opened_text && a.text->document()->isUndoAvailable())
      QTest::keyClick(a.text, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(a.text->toPlainText(), opened_text);
    expect_named();
  }
}

// Right after Clear, Ctrl+Z works wherever the focus is and brings back the box,
// the card, the status line, the title and the mailbox bar.
TEST_F(MailboxOpen, ControlZRightAfterClearBringsBackTheWindowFromAnywhere) {
  a.go->click();
  ASSERT_TRUE(a.settle());
  ASSERT_NE(card(), nullptr);
  const std::string counted = status();
  QPushButton* clear = static_cast<QPushButton*>(children(a.go->parentWidget())[1]);
  for (QWidget* focused : std::vector<QWidget*>{a.text, clear, a.go, a.save}) {
    SCOPED_TRACE(s(focused->accessibleName().isEmpty() ? focused->metaObject()->className() : focused->accessibleName()));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(status(), "Cleared. Nothing was kept.");
    expect_unnamed();
    focused->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(a.text->toPlainText(), opened_text);
    EXPECT_EQ(status(), counted);
    expect_named();
    EXPECT_NE(card(), nullptr);
    EXPECT_TRUE(a.save->isEnabled());
  }
}

// Tab goes through the window as it is laid out: the mailbox bar over the box,
// the box, the buttons under it, then the card and the findings to the right.
TEST_F(MailboxOpen, TabFollowsTheLayout) {
  a.engine = [](std::string_view) { return result_of("Phishing", {F("critical", "t", "d")}); };
  a.go->click();
  a.previous_message_button()->setFocus(Qt::OtherFocusReason);
  std::vector<QWidget*> seen = {QApplication::focusWidget()};
  for (int i = 0; i < 7; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen.push_back(QApplication::focusWidget());
  }
  QWidget* clear = children(a.go->parentWidget())[1];
  const std::vector<QWidget*> expected = {a.previous_message_button(), a.next_message_button(), a.text, a.go,
                                          clear, a.save, card(), a.list.canvas};
  EXPECT_EQ(seen, expected);
}

// Escape stops an Open or an Analyse that hangs: the worker is ended and a fresh
// one started, and box and card stay as they were. Meanwhile the box cannot be
// edited, and every command that would start another request says why it waits.
TEST_F(MailboxOpen, EscapeStopsAHangingRunAndWhatComesMeanwhileIsRefusedInWords) {
  a.engine = nullptr;
  a.text->setPlainText(QString::fromStdString(fixture(PHISHING_MESSAGE)));
  a.go->click();
  ASSERT_TRUE(a.settle());
  ASSERT_NE(card(), nullptr);
  const QString box = a.text->toPlainText();
  const AnalysisResult earlier = *a.result;
  int dialogs = 0;
  a.app.dialogs.open = [&](QWidget*, const ui::OpenRequest&) {
    ++dialogs;
    return file.string();
  };
  const std::string waits = " \u2014 wait for it, or press Escape to stop it.";
  const struct {
    const char* what;
    std::function<void()> start;
    std::string doing, stopped;
  } runs[] = {
      {"an analysis", [&] { a.go->click(); }, "Analysing the message",
       "Stopped analysing the message. Nothing else was affected."},
      {"an open", [&] { a.open(file.string()); }, "Opening Saved message \u00FC.eml",
       "Stopped opening Saved message \u00FC.eml. Nothing else was affected."},
  };
  const struct {
    const char* what;
    std::function<void()> ask;
  } refused[] = {
      {"typing into the box", [&] { QTest::keyClicks(a.text, "typed"); }},
      {"a paste into the box", [&] {
         QApplication::clipboard()->setText(QStringLiteral("pasted"));
         QTest::keyClick(a.text, Qt::Key_V, Qt::ControlModifier);
       }},
      {"Ctrl+Return", [&] { QTest::keyClick(a.text, Qt::Key_Return, Qt::ControlModifier); }},
      {"Ctrl+O", [&] { QTest::keyClick(a.text, Qt::Key_O, Qt::ControlModifier); }},
      {"a file dropped", [&] { drop_on(a.app.root, files({file})); }},
      {"Ctrl+Z", [&] { QTest::keyClick(a.go, Qt::Key_Z, Qt::ControlModifier); }},
  };
  a.time_limit = [](Analyser::Work, std::size_t) { return std::chrono::milliseconds(std::chrono::minutes(10)); };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    const pid_t first = a.worker()->pid();
    ASSERT_TRUE(a.worker()->call(worker::ArmRequest{worker::Fault::hang}));
    run.start();
    ASSERT_TRUE(a.busy());
    EXPECT_TRUE(a.text->isReadOnly());
    a.text->setFocus();
    QTest::keyClicks(a.text, "typed");
    EXPECT_EQ(a.text->toPlainText(), box) << "nothing typed while a run reads the box";
    for (const auto& r : refused) {
      SCOPED_TRACE(r.what);
      r.ask();
      EXPECT_EQ(status().rfind(run.doing + "\u2026", 0), 0u) << status();
      EXPECT_TRUE(status().ends_with(waits)) << status();
    }
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(a.text->toPlainText(), box) << "nothing typed or pasted while a run reads the box";
    QTest::keyClick(a.text, Qt::Key_Escape);
    EXPECT_FALSE(a.busy());
    EXPECT_EQ(status(), run.stopped);
    EXPECT_FALSE(a.text->isReadOnly());
    EXPECT_EQ(a.text->toPlainText(), box);
    EXPECT_NE(card(), nullptr);
    ASSERT_TRUE(a.result.has_value());
    EXPECT_EQ(a.result->findings, earlier.findings);
    EXPECT_TRUE(a.save->isEnabled());
    ASSERT_NE(a.worker(), nullptr);
    EXPECT_NE(a.worker()->pid(), first) << "a fresh worker";
    // What the stopped run would have done never comes.
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(status(), run.stopped);
  }
  a.go->click();
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(status(), std::to_string(earlier.findings.size()) + " signal(s) found. Nothing was uploaded or saved.");
}

// What comes from outside and opens nothing, or more than one file, is said.
TEST_F(Opening, DropsOfSeveralFilesOrOfWebAddressesAreToldWhatBecameOfThem) {
  const fs::path second = dir.path / "second.eml", third = dir.path / "third.eml";
  std::ofstream(second, std::ios::binary) << SAVED;
  std::ofstream(third, std::ios::binary) << SAVED;
  auto web = [] {
    auto* mime = new QMimeData;
    mime->setUrls({QUrl(QStringLiteral("https://login.example.com/verify"))});
    mime->setText(QStringLiteral("https://login.example.com/verify"));
    return mime;
  };
  const std::string opened = "Opened Saved message \u00FC.eml \u2014 press Analyse.";
  const std::string web_words = "Only files can be opened: a web address is not fetched.";
  const struct {
    const char* what;
    QWidget* target;
    std::function<QMimeData*()> mime;
    std::string says;
  } cases[] = {
      {"two files on the window", a.app.root, [&] { return files({file, second}); },
       opened + " One file opens at a time: the other one was left."},
      {"three files into the box", a.text->viewport(), [&] { return files({file, second, third}); },
       opened + " One file opens at a time: the other 2 were left."},
      {"a web address on the window", a.app.root, web, web_words},
      {"a web address into the box", a.text->viewport(), web, web_words},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a.text->setPlainText("typed by hand");
    drop_on(c.target, c.mime());
    ASSERT_TRUE(a.settle());
    EXPECT_EQ(status(), c.says);
    if (c.says == web_words) {
      EXPECT_EQ(s(a.text->toPlainText()), "typed by hand");
      EXPECT_EQ(status_ink(), theme::BAD);
    } else {
      EXPECT_EQ(s(a.text->toPlainText()), pasted_text());
    }
  }
}

// How long the worker may stay silent: 5 s from its last sign of life, and for a
// request of a large message, which the worker works through without a word, the
// time its size needs.
TEST(TimeLimit, FiveSecondsOfSilenceWhateverTheSize) {
  // A long single call is announced by the worker (its allowance is the Link's);
  // the window itself allows five seconds of silence for a paste or a 150 MB file alike.
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{8} << 20, std::size_t{161'480'000}})
    for (const auto what : {Analyser::Work::open, Analyser::Work::analyse})
      EXPECT_EQ(Analyser::default_time_limit(what, bytes), std::chrono::milliseconds(5000));
}

TEST(OpenBytes, TheMessageAtItsPlaceAndNoneBeyond) {
  std::string mbox;
  for (const char* body : {"one", "two"})
    quenbase::msgfile::append_mbox_message(mbox, std::string("Subject: s\n\n") + body + "\n");
  const std::string single = "Subject: s\n\nonly\n";
  EXPECT_EQ(quenbase::msgfile::open_bytes(mbox, 1).text, "Subject: s\n\ntwo\n");
  EXPECT_EQ(quenbase::msgfile::open_bytes(mbox, 1).messages, 2u);
  EXPECT_EQ(quenbase::msgfile::open_bytes(mbox, 0).text, quenbase::msgfile::open_bytes(mbox).text);
  EXPECT_THROW(quenbase::msgfile::open_bytes(mbox, 2), quenbase::msgfile::OpenError);
  EXPECT_EQ(quenbase::msgfile::open_bytes(single, 0).text, single);
  EXPECT_THROW(quenbase::msgfile::open_bytes(single, 1), quenbase::msgfile::OpenError);
}

TEST(OpenedStatus, NamesTheFileAndForAMailboxHowManyItHolds) {
  using quenbase::msgfile::Format;
  const struct {
    Format format;
    std::size_t messages;
    std::string expected;
    std::size_t index = 0;
  } cases[] = {
      {Format::text, 1, "Opened message.eml \u2014 press Analyse."},
      {Format::outlook, 1, "Opened message.eml \u2014 press Analyse."},
      {Format::mbox, 1, "Opened message.eml \u2014 press Analyse."},
      {Format::mbox, 12, "Opened the first of 12 messages in message.eml \u2014 press Analyse."},
      {Format::mbox, 12, "Opened message 12 of 12 in message.eml \u2014 press Analyse.", 11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entry_phishing::opened_status("/home/u/Mail/message.eml", {c.format, "text", c.messages}, c.index),
              c.expected);
}

TEST(CommandLine, NothingOrOneFileOrAQuestion) {
  using Asks = CommandLine::Asks;
  const struct {
    std::vector<const char*> args;
    bool usable;
    std::optional<std::string> file;
    Asks asks = Asks::window;
  } cases[] = {
      {{"phishing-analyser"}, true, std::nullopt},
      {{"phishing-analyser", "/home/u/message.eml"}, true, "/home/u/message.eml"},
      {{"phishing-analyser", "relative name.msg"}, true, "relative name.msg"},
      {{"phishing-analyser", "file:///home/u/Saved%20mail.eml"}, true, "/home/u/Saved mail.eml"},
      // A name that is not UTF-8 keeps its bytes.
      {{"phishing-analyser", "file:///home/u/caf%E9.eml"}, true, "/home/u/caf\xE9.eml"},
      {{"phishing-analyser", "./-odd.eml"}, true, "./-odd.eml"},
      {{"phishing-analyser", "--help"}, true, std::nullopt, Asks::help},
      {{"phishing-analyser", "-h"}, true, std::nullopt, Asks::help},
      {{"phishing-analyser", "--version"}, true, std::nullopt, Asks::version},
      {{"phishing-analyser", "--frobnicate"}, false, std::nullopt},
      {{"phishing-analyser", "--help", "a.eml"}, false, std::nullopt},
      {{"phishing-analyser", ""}, false, std::nullopt},
      {{"phishing-analyser", "a.eml", "b.eml"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    const CommandLine got = read_command_line(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(got.usable, c.usable);
    EXPECT_EQ(got.file, c.file);
    if (c.usable) {
      EXPECT_EQ(got.asks, c.asks);
    }
  }
}

// ---------------------------------------------------------------------------
// Small screens (run again by ctest on a laptop-sized screen).

TEST(ScreenFit, TheWindowItsButtonsAndItsStatusLineFitTheScreen) {
  Analyser a;
  a.app.root->show();
  QApplication::processEvents();
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(a.app.root->width(), room.width());
  EXPECT_LE(a.app.root->height(), room.height());
  EXPECT_LE(a.app.root->minimumWidth(), room.width());
  EXPECT_LE(a.app.root->minimumHeight(), room.height());
  if (room.width() >= 1100 && room.height() >= 860) {
    EXPECT_EQ(a.app.root->size(), QSize(1060, 800));
  }
  // Every button and the status line whole, inside the window: no label cut.
  std::vector<QWidget*> whole = {a.app.status};
  for (QWidget* b : children(a.go->parentWidget())) whole.push_back(b);
  for (QWidget* w : whole) {
    SCOPED_TRACE(s(w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName()));
    const QRect at(w->mapTo(a.app.root, QPoint(0, 0)), w->size());
    EXPECT_TRUE(a.app.root->rect().contains(at)) << "cut off at " << at.x() << "," << at.y() << " " << at.width()
                                                 << "x" << at.height();
    EXPECT_GE(w->width(), w->sizeHint().width()) << "its label is cut";
    EXPECT_GE(w->height(), w->sizeHint().height());
  }
  EXPECT_TRUE(a.app.status->isVisible());
  EXPECT_GT(a.app.status->height(), 0);
  // The message box keeps 30 columns of its text.
  const int columns = a.text->viewport()->width() / a.text->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  EXPECT_GE(columns, 30);
  // The right column gives up width only where the screen is too small for it.
  QWidget* right = a.verdict->parentWidget();
  if (room.width() >= 1100) {
    EXPECT_EQ(right->width(), 480);
  }

  // With a mailbox open and findings listed: every button of the mailbox bar, and
  // every severity word beside a long title, whole.
  TempDir dir;
  std::string mbox;
  for (const char* subject : {"First", "Second", "Third"})
    quenbase::msgfile::append_mbox_message(mbox, std::string("From: a@example.com\nSubject: ") + subject + "\n\nBody.\n");
  const fs::path inbox = dir.path / "A mailbox with a rather long name of its own.mbox";
  std::ofstream(inbox, std::ios::binary) << mbox;
  a.open(inbox.string(), 1);
  ASSERT_TRUE(a.settle());
  a.engine = [](std::string_view) {
    return result_of("Phishing", {F("critical", "A title long enough to fill the whole width of the row on any screen",
                                    "d"),
                                  F("medium", "Short", "d"), F("info", "Another title that runs on and on and on", "d")});
  };
  a.go->click();
  QApplication::processEvents();
  QWidget* bar = a.next_message_button()->parentWidget();
  ASSERT_TRUE(bar->isVisible());
  auto expect_whole = [&a](QWidget* w, QWidget* within) {
    const QRect at(w->mapTo(within, QPoint(0, 0)), w->size());
    EXPECT_TRUE(within->rect().contains(at)) << "cut off at " << at.x() << "," << at.y() << " " << at.width() << "x"
                                             << at.height() << " in " << within->width() << "x" << within->height();
    EXPECT_GE(w->width(), w->sizeHint().width()) << "its label is cut";
  };
  for (QPushButton* b : {a.previous_message_button(), a.next_message_button()}) {
    SCOPED_TRACE(s(b->text()));
    expect_whole(b, a.app.root);
  }
  int words = 0;
  for (QLabel* l : a.list.inner->findChildren<QLabel*>()) {
    const std::string t = s(l->text());
    if (t != "CRITICAL" && t != "MEDIUM" && t != "INFO") continue;
    SCOPED_TRACE(t);
    ++words;
    expect_whole(l, a.list.canvas);
    // The title beside it ends before it.
    for (QLabel* other : l->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (other != l && other->text().size() > 1) {
        EXPECT_LE(other->mapTo(l->parentWidget(), QPoint(other->width(), 0)).x(), l->x()) << s(other->text());
      }
  }
  EXPECT_EQ(words, 3);
}
}  // namespace

int main(int argc, char** argv) {
  // Started again as the window's worker: that, and nothing else.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
  // Offscreen on a desktop-sized screen unless told otherwise.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(test_support::offscreen_platform(QUENDRY_TEST_SCREEN)));
  // Text measured in the tests' own fonts, not the machine's, run by ctest or by hand.
  if (!qEnvironmentVariableIsSet("FONTCONFIG_FILE")) qputenv("FONTCONFIG_FILE", QUENDRY_TEST_FONTS);
  // One application for every window of the run; each App finds it and keeps it.
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
