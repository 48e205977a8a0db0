// The window kit on real Qt widgets, offscreen: the shell's frame, status line,
// badges, site link and job runner; the packing placement; the factories' looks
// (read back from palettes, geometry and rendered pixels); the scrolling area's
// wheel handling; and the dialogs, both through the seam and as real Qt dialogs.
#include "quenbase/quenbase.hpp"
#include "quenbase/text.hpp"
#include "quenbase/theme.hpp"
#include "quenbase/ui.hpp"
#include "quenbase/ui/detail_p.hpp"
#include "tests/support/run.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QCompleter>
#include <QAbstractItemView>
#include <QMenu>
#include <QStyle>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QLibraryInfo>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace theme = quenbase::theme;
namespace ui = quenbase::ui;
namespace fs = std::filesystem;
using ui::Fill;
using ui::Side;

namespace {

// A string_view need not end in a zero byte, so its length is passed along with the pointer. The
// same holds for qs below.
QColor qc(std::string_view hex) { return QColor(QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size()))); }
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Labels draw their text with the WindowText role, so this is the colour that a factory or say()
// has set, read without rendering anything.
QColor ink_of(const QWidget* w) { return w->palette().color(QPalette::WindowText); }
// backgroundRole() names the role that the widget fills itself with; a widget without a role of
// its own takes its parent's. Reading a fixed role here could return a colour that is not on
// screen.
QColor ground_of(const QWidget* w) { return w->palette().color(w->backgroundRole()); }

// Turns the event loop until `ready` holds (or a generous deadline passes).
bool wait_for(const std::function<bool()>& ready, int timeout_ms = 20000) {
  // The condition is tested before the deadline, so one that already holds returns true without
  // turning the loop. Each round handles events for about 5 ms and then sleeps 1 ms, which lets
  // worker threads run. On expiry the result is false, so callers have to check it.
  QDeadlineTimer deadline(timeout_ms);
  while (!ready()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Lets posted layout requests run until the window stands still.
void settle() {
  // One pass is not enough: laying out a window resizes its children, and that can post new layout
  // requests for their own contents. Six passes let such a chain run down through nested
  // containers. Deferred deletions are a separate matter and are flushed explicitly where a test
  // needs them.
  for (int i = 0; i < 6; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Direct children come back in the order in which they stand under the parent. parts_of and the
// row-order checks rely on that order.
QList<QWidget*> children_of(const QWidget* w) { return w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly); }

// Searches the whole tree below root and returns the first label whose text matches exactly, or
// nullptr. Callers assert the pointer before they use it.
QLabel* label_with_text(const QWidget* root, const QString& text) {
  for (QLabel* l : root->findChildren<QLabel*>())
    if (l->text() == text) return l;
  return nullptr;
}

// Counts exact colour matches, ignoring alpha. Smoothed glyph edges are blends and do not count,
// so the tests ask for a modest minimum, such as more than 20 pixels, instead of a precise number.
int pixels_of(const QImage& image, const QColor& c) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).rgb() == c.rgb()) ++n;
  return n;
}

QImage shot(QWidget* w) { return w->grab().toImage(); }

// Every Qt message printed while it lives.
class MessageLog {
 public:
  // Qt takes a plain function pointer as handler, so the lambda captures nothing and writes to a
  // static list instead. The list is emptied here so that messages of an earlier log do not count;
  // a second log made while one is alive would empty the first one's list as well.
  MessageLog() {
    lines().clear();
    previous_ = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines().push_back(text.toStdString()); });
  }
  // Puts the former handler back, so messages after the scope are treated as before.
  ~MessageLog() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
  }

 private:
  QtMessageHandler previous_;
};

// A widget of a fixed asked-for size, for checking the packer's arithmetic.
class Block : public QWidget {
 public:
  Block(QSize asks, QWidget* parent) : QWidget(parent), asks_(asks) {}
  QSize sizeHint() const override { return asks_; }
  // A minimum of zero lets the packer squeeze a Block down to nothing, so what a test measures is
  // the packer's own division of space and not a limit set by the child.
  QSize minimumSizeHint() const override { return {0, 0}; }

 private:
  QSize asks_;
};

// Gives each test that uses it a fresh App with the default size. The window is built but not
// shown, so a test can look at it, or add to it, before the first layout.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override { app = std::make_unique<ui::App>("Test Tool", "A tagline for the test."); }
  // Widgets released with deleteLater() wait for an event loop that these tests do not run. The
  // App goes first, then the pending deletions are carried out, so that nothing of this test lives
  // on into the next.
  void TearDown() override {
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void show() {
    app->root->show();
    settle();
  }
  std::unique_ptr<ui::App> app;
};

}  // namespace

// ---------------------------------------------------------------------------
// Placement

TEST(Pack, SidesSlotsExpansionAndAnchors) {
  QWidget box;
  box.resize(300, 200);
  auto* a = new Block({100, 20}, &box);
  auto* b = new Block({40, 30}, &box);
  auto* c = new Block({50, 10}, &box);
  auto* d = new Block({60, 25}, &box);
  // Children take their slots from the remaining space in packing order. This one takes a strip 20
  // px high across the whole top, which leaves 300 x 180 px starting at y = 20 for the others; its
  // own left edge is moved in by 10 px.
  ui::pack(a, {.side = Side::top, .padx = {10, 0}, .anchor = ui::Anchor::w});  // left edge at the left
  ui::pack(b, {.side = Side::left, .fill = Fill::both, .expand = true});       // takes what is left over
  ui::pack(c, {.side = Side::right, .pady = {5, 5}});                          // centred in its slot
  ui::pack(d, {.side = Side::bottom, .fill = Fill::x, .ipady = 2});            // inner padding grows it
  box.show();
  settle();
  EXPECT_EQ(a->geometry(), QRect(10, 0, 100, 20));
  // b expands, but keeps back the 60 px that d, placed later against the bottom, asks for.
  EXPECT_EQ(b->geometry(), QRect(0, 20, 190, 180));
  // The slot of c is 50 px wide and 180 px high. Its own 10 px and 5 + 5 px of padding leave 160
  // px, half of which goes above it: 20 + 5 + 80 = 105.
  EXPECT_EQ(c->geometry(), QRect(250, 20 + 5 + (180 - 10 - 10) / 2, 50, 10));
  // Between b, which ends at x = 190, and c, which starts at x = 250, 60 px are left. The inner
  // padding counts on both sides, so the height is 25 + 2 * 2 = 29 px and the top is 200 - 29 =
  // 171.
  EXPECT_EQ(d->geometry(), QRect(190, 200 - 29, 60, 25 + 4));

  // Placing again changes only the options given and keeps the order.
  ui::pack(a, {.pady = {4, 6}});
  settle();
  // The strip is now 4 + 20 + 6 = 30 px high, so b starts at y = 30 and keeps 170 px. The side,
  // the 10 px on the left and the anchor still hold from the first call.
  EXPECT_EQ(a->geometry(), QRect(10, 4, 100, 20));
  EXPECT_EQ(b->geometry(), QRect(0, 30, 190, 170));
}

TEST(Pack, EarlierChildrenAreServedFirstWhenSpaceRunsShort) {
  QWidget box;
  box.resize(120, 40);
  auto* a = new Block({100, 20}, &box);
  auto* b = new Block({50, 20}, &box);
  auto* c = new Block({50, 20}, &box);
  // Space is handed out in packing order and is not shared in proportion: of 120 px the first
  // takes 100, the second gets the remaining 20 of the 50 it asks for, and the third gets nothing.
  // What must stay visible has to be packed early.
  ui::pack(a, {.side = Side::left});
  ui::pack(b, {.side = Side::left});
  ui::pack(c, {.side = Side::left});
  box.show();
  settle();
  EXPECT_EQ(a->width(), 100);
  EXPECT_EQ(b->width(), 20);
  EXPECT_EQ(c->width(), 0);  // squeezed to nothing, as an unmapped window
}

TEST(Pack, KeptSizeIsAskedForInsteadOfTheContent) {
  QWidget outer;
  QWidget* column = ui::container(&outer, theme::GROUND);
  new Block({900, 900}, column);
  ui::pack(column->findChild<Block*>(), {});
  EXPECT_GE(column->sizeHint().width(), 900);
  // A zero is kept as a real height and does not mean "as the content asks": the hint becomes
  // exactly 480 x 0, although the Block inside still asks for 900 x 900.
  ui::keep_size(column, 480, 0);
  EXPECT_EQ(column->sizeHint(), QSize(480, 0));
}

TEST(Pack, ContainersFilledUnderAHiddenOneAreLaidOutOnceShown) {
  // As a list is filled: hidden while its rows are made, shown when all are in.
  QWidget top;
  top.resize(100, 200);
  QWidget* list = ui::container(&top, theme::GROUND);
  ui::keep_size(list, 100, 50);
  ui::pack(list, {.anchor = ui::Anchor::nw});
  QWidget* kept = ui::container(list, theme::CARD);
  ui::keep_size(kept, 100, 30);
  // This row is filled and shown once before the list is hidden, while `grown` below is made
  // entirely under the hidden list. The two take different ways to their first layout after the
  // list returns.
  auto* first = new Block({30, 10}, kept);
  ui::pack(first, {.anchor = ui::Anchor::nw});
  ui::pack(kept);
  top.show();
  settle();
  list->hide();
  QWidget* grown = ui::pack(ui::container(list, theme::CARD), {.fill = Fill::x});
  auto* wide = new Block({40, 12}, grown);
  ui::pack(wide, {.fill = Fill::x, .padx = 5});
  // A container shown before, filled and shown again under the hidden list, and
  // given the place it already has: no resize reaches it when the list is shown.
  kept->hide();
  auto* second = new Block({20, 10}, kept);
  ui::pack(second, {.side = Side::right, .anchor = ui::Anchor::n});
  kept->show();
  list->show();
  settle();
  EXPECT_EQ(kept->geometry(), QRect(0, 0, 100, 30));
  EXPECT_EQ(first->geometry(), QRect(0, 0, 30, 10));
  // The first child took a strip 10 px high across all 100 px, so the slot of the second starts at
  // y = 10. The right side puts it at x = 100 - 20 = 80, and anchor n holds it at the top of that
  // slot instead of centring it.
  EXPECT_EQ(second->geometry(), QRect(80, 10, 20, 10));  // beside the space that `first` takes
  EXPECT_EQ(grown->geometry(), QRect(0, 30, 100, 12));
  // `grown` fills the 100 px of the list below the 30 px of `kept`, and 5 px on each side leave 90
  // px for its child.
  EXPECT_EQ(wide->geometry(), QRect(5, 0, 90, 12));
}

// ---------------------------------------------------------------------------
// The shell

TEST_F(Shell, BuildsTheFrameInOrderWithItsPadding) {
  EXPECT_EQ(app->root->windowTitle(), "Quendry Test Tool");
  EXPECT_EQ(ground_of(app->root), qc(theme::GROUND));
  EXPECT_EQ(app->root->size(), QSize(1040, 740));
  show();

  // The strips are reached as parents of widgets that App exposes: head_right stands in the head
  // strip and status in the foot.
  QWidget* head = app->head_right->parentWidget();
  QLabel* title = label_with_text(head, "Quendry Test Tool");
  QLabel* tagline = label_with_text(app->root, "A tagline for the test.");
  QWidget* foot = app->status->parentWidget();
  QLabel* link = label_with_text(foot, qs(theme::SITE_HOST));
  ASSERT_TRUE(title && tagline && link);

  // Head strip, tagline, body and foot from top to bottom, 22 px in from both sides.
  EXPECT_EQ(head->geometry().top(), 16);
  // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row below it; the
  // number after it is the gap. The checks below chain the strips in this way, so a change in one
  // gap shows up in one line only.
  EXPECT_EQ(tagline->geometry().top(), head->geometry().bottom() + 1 + 6);
  EXPECT_EQ(app->body->geometry().top(), tagline->geometry().bottom() + 1 + 10);
  EXPECT_EQ(foot->geometry().top(), app->body->geometry().bottom() + 1 + 6);
  // 12 px stay free below the foot. Rows count from 0, so its last row is 740 - 12 - 1 = 727.
  EXPECT_EQ(foot->geometry().bottom(), 740 - 12 - 1);
  for (QWidget* strip : {head, static_cast<QWidget*>(tagline), app->body, foot}) {
    EXPECT_EQ(strip->geometry().left(), 22);
    EXPECT_EQ(strip->geometry().right(), 1040 - 22 - 1);
  }

  EXPECT_EQ(ink_of(title), qc(theme::INK));
  EXPECT_EQ(title->font().pointSize(), 15);
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(title->geometry().left(), 0);
  EXPECT_EQ(app->head_right->geometry().right(), head->width() - 1);
  EXPECT_EQ(ink_of(tagline), qc(theme::INK_3));
  EXPECT_EQ(tagline->font().pointSize(), 8);
  EXPECT_TRUE(tagline->alignment() & Qt::AlignLeft);

  EXPECT_TRUE(app->status->text().isEmpty());
  EXPECT_EQ(ink_of(app->status), qc(theme::INK_3));
  EXPECT_EQ(app->status->font().family(), "Consolas");
  EXPECT_EQ(app->status->geometry().left(), 0);
  EXPECT_EQ(ink_of(link), qc(theme::CYAN));
  EXPECT_EQ(link->geometry().right(), foot->width() - 1);
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_FALSE(link->font().underline());
  // Labels beside each other in a strip are centred vertically in it.
  for (QLabel* l : {link, app->status, title})
    EXPECT_LE(std::abs(l->geometry().center().y() - l->parentWidget()->rect().center().y()), 1);
}

TEST_F(Shell, CannotBeMadeSmallerThanItsMinimum) {
  show();
  app->root->resize(100, 100);
  // The request is raised to the least size in both directions, and the larger one below is taken
  // unchanged, so there is a lower bound but no upper one at this size.
  EXPECT_EQ(app->root->size(), QSize(880, 600));
  app->root->resize(1200, 900);
  EXPECT_EQ(app->root->size(), QSize(1200, 900));
}

// Run by ctest on a desktop screen, on a 1366 x 768 laptop screen and on a desktop
// screen at twice the scale, where a 1060 x 800 window would need 2120 x 1600 pixels.
TEST(ScreenFit, FirstAndLeastSizesFitTheAvailableAreaAndTheFootStaysInView) {
  ui::App app("Fit", "A tagline.", 1060, 800);
  const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
  // The least size has to give way with the first size: on a small screen a fixed minimum of 880 x
  // 600 could otherwise be larger than the window's opening size.
  const QSize first = app.root->size(), least = app.root->minimumSize();
  EXPECT_LE(first.width(), room.width());
  EXPECT_LE(first.height(), room.height());
  EXPECT_LE(least.width(), first.width());
  EXPECT_LE(least.height(), first.height());
  // The exact sizes are demanded only where the screen has 40 px more width and 60 px more height
  // than the window asks for. Otherwise only the height must have shrunk, since the width may
  // still fit: 1366 px are enough for 1060, while 768 px are not enough for 800.
  if (room.width() >= 1100 && room.height() >= 860) {
    EXPECT_EQ(first, QSize(1060, 800));
    EXPECT_EQ(least, QSize(880, 600));
  } else {
    EXPECT_LT(first.height(), 800);
  }
  // A body that asks for more than the window has does not push the foot out.
  ui::pack(new Block(QSize(400, 2000), app.body), {.fill = ui::Fill::both, .expand = true});
  app.root->show();
  settle();
  const QWidget* foot = app.status->parentWidget();
  EXPECT_LE(foot->geometry().bottom(), app.root->height() - 1);
  EXPECT_GE(foot->geometry().top(), 0);
}

TEST(ShellRun, RunReturnsOnceTheWindowIsClosedAndTheWindowIsGone) {
  ui::App app("Runner", "tagline");
  // A QPointer turns null when its widget is destroyed, so it can be tested after run() although
  // the window is gone by then. The App object outlives its window here, so its destructor has to
  // cope with that.
  QPointer<QWidget> window = app.root;
  bool was_shown = false;
  // The zero timer cannot fire before run() turns the event loop. It therefore sees the window as
  // run() has shown it, and closing the window from inside the loop is what lets run() return.
  QTimer::singleShot(0, [&] {
    was_shown = window && window->isVisible();
    window->close();
  });
  app.run();
  EXPECT_TRUE(was_shown);
  EXPECT_TRUE(window.isNull());
}

TEST(ShellIcon, AnIconThatDoesNotLoadIsIgnoredWithoutAMessage) {
  QTemporaryDir dir;
  const QString garbage = dir.filePath("garbage.ico");
  // The temporary stream is closed at the end of the statement, so the file is complete before an
  // App tries to read it.
  std::ofstream(garbage.toStdString()) << "not an icon";
  const QString good = dir.filePath("good.png");
  QImage picture(16, 16, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(good));

  for (const QString& icon : {QString("no-such-icon.ico"), garbage}) {
    // The log has to exist before the App, because a message about a bad icon would be printed
    // while the App is being constructed.
    MessageLog log;
    ui::App app("Iconless", "tagline", 1040, 740, icon.toStdString());
    EXPECT_TRUE(MessageLog::lines().empty()) << MessageLog::lines().front();
    // A window without an icon of its own reports the application's icon. Equal cache keys
    // therefore show that none was set, for the file that does not exist as well as for the
    // unreadable one.
    EXPECT_EQ(app.root->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey()) << icon.toStdString();
  }
  // A file name that is a full path is taken as it is, and a real image becomes the icon.
  ui::App app("Iconic", "tagline", 1040, 740, good.toStdString());
  EXPECT_FALSE(app.root->windowIcon().isNull());
  EXPECT_NE(app.root->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

TEST_F(Shell, SayShowsTextInItsColourAndRedrawsBeforeReturningWithoutHandlingInput) {
  show();
  app->say("Saved /tmp/x.pdf", theme::GOOD);
  EXPECT_EQ(app->status->text(), "Saved /tmp/x.pdf");
  EXPECT_EQ(ink_of(app->status), qc(theme::GOOD));
  app->say("Next message");
  EXPECT_EQ(ink_of(app->status), qc(theme::INK_3));
  // An empty colour means the default, INK_3. The colour is set anew with each message, so the
  // green of the first one does not stay.
  app->say("Also default", "");
  EXPECT_EQ(ink_of(app->status), qc(theme::INK_3));
  app->say("");
  EXPECT_TRUE(app->status->text().isEmpty());

  // Pending input and queued calls stay pending; layout and painting happen now.
  bool queued_ran = false;
  int keys = 0, paints = 0;
  // Counts events on their way to the status line and the window. Returning false lets them go on
  // to their target, so watching changes nothing in how they are handled.
  struct Watch : QObject {
    int* keys;
    int* paints;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) ++*keys;
      if (e->type() == QEvent::Paint) ++*paints;
      return false;
    }
  } watch;
  watch.keys = &keys;
  watch.paints = &paints;
  app->status->installEventFilter(&watch);
  app->root->installEventFilter(&watch);
  // postEvent takes ownership of the event, so it is created with new and not deleted here. It and
  // the queued call below are waiting when say() is called, which makes visible whether say() runs
  // the whole event loop or just repaints.
  QCoreApplication::postEvent(app->root, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
  QMetaObject::invokeMethod(app->root, [&] { queued_ran = true; }, Qt::QueuedConnection);
  const QString long_text(80, QLatin1Char('x'));  // longer than before, still fits the foot
  app->say(long_text.toStdString(), theme::BAD);
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(keys, 0);
  EXPECT_GT(paints, 0);
  // The label has to be wide enough for the 80 characters already, which shows that the layout was
  // redone inside say(). Painting alone would have drawn the new text cut to the old width.
  EXPECT_GE(app->status->width(), app->status->sizeHint().width());
  settle();
  EXPECT_TRUE(queued_ran);
  // The waiting key arrives exactly once after say() has returned: input was held back and not
  // thrown away.
  EXPECT_EQ(keys, 1);
}

TEST_F(Shell, TheWindowReadsAsAFrameAndTheStatusLineAsAStatusBarNamedByItsText) {
  show();
  // The interface belongs to Qt's accessibility cache, so the test does not delete it.
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(app->root);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  app->say("Something happened.", theme::GOOD);
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(app->status);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->role(), QAccessible::StatusBar);
  // The name is read from the status line after say(), so a screen reader hears the message itself
  // and not a fixed title.
  EXPECT_EQ(status->text(QAccessible::Name), "Something happened.");
}

TEST_F(Shell, BadgesStandLeftToRightAtTheRightEndOfTheHeadStrip) {
  QLabel* first = app->badge("Offline \u00B7 nothing stored", theme::GOOD);
  QLabel* second = app->badge("Beta", theme::CYAN);
  show();
  QWidget* head = app->head_right->parentWidget();
  EXPECT_EQ(first->text(), QString::fromUtf8("Offline \u00B7 nothing stored"));
  EXPECT_EQ(ink_of(first), qc(theme::GOOD));
  EXPECT_EQ(ink_of(second), qc(theme::CYAN));
  EXPECT_EQ(first->font().family(), "Consolas");
  EXPECT_EQ(first->font().pointSize(), 8);
  EXPECT_EQ(ground_of(first), qc(theme::GROUND));
  // Each badge brings 14 px on its left and nothing on its right. With two of them head_right is
  // 14 + first + 14 + second px wide, and the last one ends flush with the strip.
  EXPECT_EQ(first->geometry().left(), 14);
  EXPECT_EQ(second->geometry().left(), first->geometry().right() + 1 + 14);
  EXPECT_EQ(second->geometry().right(), app->head_right->width() - 1);
  EXPECT_EQ(app->head_right->geometry().right(), head->width() - 1);
}

namespace {
// QDesktopServices calls the handler by the name of its slot, so this has to be a QObject with the
// Q_OBJECT macro and a slot called "open". Because the class is defined in a .cpp file, its
// generated code is included at the end of that file.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};
}  // namespace

TEST_F(Shell, SiteLinkOpensTheSiteOnAPressOfTheFirstButtonOnly) {
  show();
  UrlCatcher catcher;
  const QString scheme = QUrl(qs(theme::SITE)).scheme();
  // The handler is registered for the whole process and refers to the local catcher, so it is
  // taken out again at the end of the test, before the catcher goes. While it is set, no browser
  // is started.
  QDesktopServices::setUrlHandler(scheme, &catcher, "open");
  QLabel* link = label_with_text(app->root, qs(theme::SITE_HOST));
  ASSERT_TRUE(link);
  QTest::mousePress(link, Qt::RightButton);
  QTest::mouseRelease(link, Qt::RightButton);
  EXPECT_TRUE(catcher.opened.isEmpty());
  // The link acts on the press, so the address has to be there before the button is released. The
  // release below must not open it a second time.
  QTest::mousePress(link, Qt::LeftButton);
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened.front(), QUrl(qs(theme::SITE)));
  QTest::mouseRelease(link, Qt::LeftButton);
  EXPECT_EQ(catcher.opened.size(), 1);
  QDesktopServices::unsetUrlHandler(scheme);
}

// ---------------------------------------------------------------------------
// The job runner

TEST_F(Shell, WorkRunsTheJobAwayAndHandsTheOutcomeToTheUiThreadAfterRestoringTheButton) {
  // The second button is never handed to work(). It shows that a running job disables just the
  // button it was given and leaves the rest of the window usable.
  QPushButton* go = ui::pack(ui::button(app->body, "Go", [] {}), {});
  QPushButton* other = ui::pack(ui::button(app->body, "Other", [] {}), {});
  show();
  const auto ui_thread = std::this_thread::get_id();

  struct Case {
    const char* name;
    QPushButton* button;
    std::string busy;
  };
  for (const Case& c : {Case{"with button", go, "Working\u2026"}, Case{"busy label", go, "Checking"},
                        Case{"without button", nullptr, ""}}) {
    SCOPED_TRACE(c.name);
    // The job waits on this gate until the test opens it, so the checks made "while the job runs"
    // do not depend on timing. The future is shared because the job holds its own copy of it,
    // which a plain std::future does not allow.
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::thread::id job_thread;
    bool done = false;
    auto job = [gate, &job_thread] {
      job_thread = std::this_thread::get_id();
      gate.wait();
      return 42;
    };
    // Runs as the completion callback. That the button is enabled and has its old text again is
    // checked in here, because a callback may start the next job with the same button.
    auto finish = [&](std::optional<int> result, std::exception_ptr error) {
      EXPECT_EQ(std::this_thread::get_id(), ui_thread);
      EXPECT_EQ(result, 42);
      EXPECT_FALSE(error);
      EXPECT_TRUE(go->isEnabled());
      EXPECT_EQ(go->text(), "Go");
      done = true;
    };
    // The first case leaves the busy text out and so checks the default; the others pass it.
    // Without a button the text is passed too and has nothing to act on.
    if (c.busy == "Working\u2026")
      app->work(job, finish, c.button);
    else
      app->work(job, finish, c.button, c.busy);
    if (c.button) {
      EXPECT_FALSE(go->isEnabled());
      EXPECT_EQ(go->text(), qs(c.busy));
    } else {
      EXPECT_TRUE(go->isEnabled());
    }
    EXPECT_TRUE(other->isEnabled());
    // The window keeps handling events while the job runs.
    bool handled = false;
    // This call is queued behind whatever is pending in the UI thread. It can run only if work()
    // has returned and left the event loop free, while the job is still held at the gate.
    QMetaObject::invokeMethod(app->root, [&] { handled = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(wait_for([&] { return handled; }));
    EXPECT_FALSE(done);
    release.set_value();
    // Waiting for the callback also keeps the locals of this round alive until the job and the
    // callback, which refer to them, have finished.
    ASSERT_TRUE(wait_for([&] { return done; }));
    EXPECT_NE(job_thread, ui_thread);
    EXPECT_EQ(other->text(), "Other");
  }
}

TEST_F(Shell, WorkHandsAFailureOnAsTheErrorWithoutAResult) {
  QPushButton* go = ui::pack(ui::button(app->body, "Fetch", [] {}), {});
  show();
  bool done = false;
  // The return type is written out because a lambda that only throws would otherwise return void,
  // and the callback would then not receive an optional string.
  app->work([]() -> std::string { throw std::runtime_error("network down"); },
            [&](std::optional<std::string> result, std::exception_ptr error) {
              EXPECT_FALSE(result);
              // An ASSERT inside the callback leaves just the callback. `done` then stays false,
              // and the wait at the end makes the test fail as well.
              ASSERT_TRUE(error);
              // An exception_ptr can be looked into only by throwing it again. That the catch
              // names runtime_error shows that the type came across the threads together with the
              // message.
              try {
                std::rethrow_exception(error);
              } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "network down");
              }
              EXPECT_TRUE(go->isEnabled());
              EXPECT_EQ(go->text(), "Fetch");
              done = true;
            },
            go);
  ASSERT_TRUE(wait_for([&] { return done; }));
}

TEST_F(Shell, WorkWhoseJobReturnsNothingGetsNeitherResultNorError) {
  for (int variant = 0; variant < 2; ++variant) {
    bool done = false;
    // The parameter is generic because work() chooses the result type for a job that returns
    // nothing. The same check then fits both variants, as both hand over something with
    // has_value().
    auto check = [&](auto result, std::exception_ptr error) {
      EXPECT_FALSE(result.has_value());
      EXPECT_FALSE(error);
      done = true;
    };
    if (variant == 0)
      app->work([] {}, check);
    else
      app->work([]() -> std::optional<int> { return std::nullopt; }, check);
    // In the second variant the job's own empty optional must arrive as empty. If it were wrapped
    // in another optional, the outer one would hold a value and has_value() would be true.
    ASSERT_TRUE(wait_for([&] { return done; }));
  }
}

TEST_F(Shell, AJobThatEndsAfterTheWindowClosedNeverCallsDone) {
  show();
  std::promise<void> release;
  auto gate = release.get_future().share();
  // The job's result tells when the worker has let go of it, posted or not.
  std::atomic<bool> outcome_gone{false};
  // Sets the flag when it is destroyed. The job returns it through a shared_ptr, so moving or
  // copying the result does not trigger it; it fires when the last holder of the outcome lets go.
  struct Probe {
    std::atomic<bool>* gone;
    ~Probe() { *gone = true; }
  };
  bool done = false;
  app->work(
      [gate, &outcome_gone] {
        gate.wait();
        return std::make_shared<Probe>(&outcome_gone);
      },
      [&](auto, std::exception_ptr) { done = true; });
  // The window is closed while the job still waits at the gate, which fixes the order: the outcome
  // exists only after the window has gone.
  EXPECT_TRUE(app->root->close());
  release.set_value();
  ASSERT_TRUE(wait_for([&] { return outcome_gone.load(); }));
  // Gives a callback that was posted all the same the chance to run, so that the check below would
  // notice it.
  settle();
  EXPECT_FALSE(done);
}

// ---------------------------------------------------------------------------
// Factories

TEST(Factories, LabelsTakeTheParentsBackgroundAndTheirDefaults) {
  QWidget top;
  // Two different backgrounds are tried, so a factory that used one fixed colour instead of its
  // parent's would fail on the other.
  for (std::string_view ground : {theme::GROUND, theme::CARD}) {
    QWidget* area = ui::container(&top, ground);
    QLabel* plain = ui::label(area, "text", "");
    EXPECT_EQ(ground_of(plain), qc(ground));
    EXPECT_EQ(ink_of(plain), qc(theme::INK_2));
    EXPECT_EQ(plain->font().family(), "Segoe UI");
    EXPECT_EQ(plain->font().pointSize(), 9);
    EXPECT_FALSE(plain->font().bold());
    EXPECT_TRUE(plain->alignment() & Qt::AlignLeft);
    QLabel* head = ui::heading(area, "Heading");
    EXPECT_EQ(ground_of(head), qc(ground));
    EXPECT_EQ(ink_of(head), qc(theme::INK));
    EXPECT_EQ(head->font().pointSize(), 11);
    EXPECT_TRUE(head->font().bold());
    EXPECT_EQ(ui::heading(area, "Big", 15)->font().pointSize(), 15);
    QLabel* field_caption = nullptr;
    // field() returns the line edit and not its caption, so the caption is searched for by its
    // text below.
    ui::field(area, "Caption");
    for (QLabel* l : area->findChildren<QLabel*>())
      if (l->text() == "Caption") field_caption = l;
    ASSERT_TRUE(field_caption);
    EXPECT_EQ(ground_of(field_caption), qc(ground));
  }
  // Text is shown as it stands: no markup, no shortcut marker.
  QLabel* odd = ui::label(&top, "<b>bold?</b> & more");
  EXPECT_EQ(odd->textFormat(), Qt::PlainText);
  QLabel* given = ui::label(&top, "x", theme::CYAN, theme::MONO_S);
  EXPECT_EQ(ink_of(given), qc(theme::CYAN));
  EXPECT_EQ(given->font().pointSize(), 7);
}

TEST(Factories, AWrappedLabelBreaksBetweenWordsAtItsWrapLength) {
  QWidget top;
  const std::string words = "one two three four five six seven eight nine ten eleven twelve";
  QLabel* line = ui::label(&top, words);
  QLabel* wrapped = ui::label(&top, words, "", {}, 120);
  EXPECT_EQ(line->sizeHint().height(), ui::label(&top, "one")->sizeHint().height());
  // The wrap length is an upper bound: breaking between words can make the widest line shorter
  // than 120 px, so equality is not demanded.
  EXPECT_LE(wrapped->sizeHint().width(), 120);
  // At least three lines are expected, with 3 px of slack because a block of lines need not be
  // exactly a multiple of a single label's height.
  EXPECT_GE(wrapped->sizeHint().height(), 3 * line->sizeHint().height() - 3);
  // Narrower than its wrap length, it wraps at its own width and grows taller.
  EXPECT_GT(wrapped->heightForWidth(60), wrapped->heightForWidth(120));
  // More width than the wrap length does not help: at 500 px the text still breaks at 120 px, so
  // the height stays the same.
  EXPECT_EQ(wrapped->heightForWidth(500), wrapped->heightForWidth(120));
}

TEST(Factories, UnwrappedLabelsAskForWhatAPlainQLabelAsksFor) {
  QWidget top;
  for (const theme::Font& f : {theme::FONT, theme::FONT_H, theme::MONO_S}) {
    // The texts are those on which a home-made measurement could differ from Qt's: empty, blank,
    // several lines, tabs, an ampersand, right-to-left script, Chinese characters and a single
    // symbol.
    for (const char* text : {"", " ", "x", "Quendry Test Tool", "two\nlines", "\n", "tab\tand\ttab", "A & B",
                             "\u05E9\u05DC\u05D5\u05DD world", "\u65E5\u672C\u8A9E", "\u25CF"}) {
      SCOPED_TRACE(text);
      QLabel* ours = ui::label(&top, text, "", f);
      QLabel plain;
      plain.setTextFormat(Qt::PlainText);
      plain.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      // The font is copied from the label under test, so the comparison is about measuring alone
      // and not about which font was chosen.
      plain.setFont(ours->font());
      plain.setText(qs(text));
      EXPECT_EQ(ours->sizeHint(), plain.sizeHint());
      EXPECT_EQ(ours->minimumSizeHint(), plain.minimumSizeHint());
      // A new text or font is measured anew.
      ours->setText(qs(text) + "wider");
      plain.setText(qs(text) + "wider");
      EXPECT_EQ(ours->sizeHint(), plain.sizeHint());
    }
  }
  QLabel* status = ui::label(&top, "short");
  const QSize before = status->sizeHint();
  // The label has already been asked for its size once. A hint remembered from then would stay too
  // small for the larger font, so a change of font has to discard it as a change of text does.
  status->setFont(QFont("Segoe UI", 20));
  EXPECT_GT(status->sizeHint().height(), before.height());
}

TEST(Factories, EntryAndFieldLookAndMasking) {
  QWidget top;
  top.resize(400, 200);
  QLineEdit* narrow = ui::entry(&top, 10);
  QLineEdit* wide = ui::entry(&top, 40);
  const QFontMetrics fm(narrow->font());
  // Taking the difference of two widths cancels borders and margins: 40 - 10 = 30 characters, each
  // as wide as a "0".
  EXPECT_EQ(wide->sizeHint().width() - narrow->sizeHint().width(), 30 * fm.horizontalAdvance('0'));
  EXPECT_EQ(narrow->font().family(), "Consolas");
  EXPECT_EQ(narrow->echoMode(), QLineEdit::Normal);

  QLineEdit* secret = ui::field(&top, "Password", "abc", 32, "*");
  EXPECT_EQ(secret->text(), "abc");
  // "*" sets both the password mode and the character displayed, while text() still returns what
  // was typed. The bullet below shows that the character is taken from the argument.
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  EXPECT_EQ(secret->displayText(), "***");
  QLineEdit* dotted = ui::entry(&top, 32, "\u2022");
  dotted->setText("xy");
  EXPECT_EQ(dotted->displayText(), QString::fromUtf8("\u2022\u2022"));

  top.show();
  settle();
  QLabel* caption = label_with_text(&top, "Password");
  ASSERT_TRUE(caption);
  EXPECT_EQ(ink_of(caption), qc(theme::INK_2));
  EXPECT_EQ(caption->font().pointSize(), 8);
  EXPECT_EQ(caption->geometry().top(), 8);
  EXPECT_EQ(secret->geometry().top(), caption->geometry().bottom() + 1 + 2);
  EXPECT_EQ(secret->width(), 400);  // filling across
  EXPECT_EQ(secret->height(), secret->sizeHint().height() + 8);

  // Flat, on CARD_2, a LINE border while it does not have the focus, the focus colour while it has.
  secret->clearFocus();
  QImage look = shot(secret);
  EXPECT_EQ(look.pixelColor(0, look.height() / 2).rgb(), qc(theme::LINE).rgb());
  // The sample lies just inside the right-hand border, where the three masked characters at the
  // left end cannot cover the background.
  EXPECT_EQ(look.pixelColor(look.width() - 3, look.height() / 2).rgb(), qc(theme::CARD_2).rgb());
  top.activateWindow();
  secret->setFocus();
  // Focus arrives through the event loop after the window has been activated, so the picture of
  // the focused state has to wait for it.
  ASSERT_TRUE(wait_for([&] { return secret->hasFocus(); }));
  look = shot(secret);
  EXPECT_EQ(look.pixelColor(0, look.height() / 2).rgb(), secret->palette().color(QPalette::Highlight).rgb());
}

TEST(Factories, ButtonColoursFollowPrimaryAndDanger) {
  // The two flags act on different states: `danger` decides the idle background, whatever
  // `primary` says, and `primary` decides the colour while pressed. With both set, the button is
  // red at rest and CYAN when pressed.
  struct Row {
    bool primary, danger;
    std::string_view background, text, active;
  };
  const Row rows[] = {
      {false, false, theme::CARD, theme::INK, theme::LINE},
      {true, false, theme::BLUE, "#FFFFFF", theme::CYAN},
      {false, true, "#7A2020", "#FFFFFF", theme::LINE},
      {true, true, "#7A2020", "#FFFFFF", theme::CYAN},
  };
  QWidget top;
  top.resize(600, 300);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.background) + (row.primary ? " primary" : "") + (row.danger ? " danger" : ""));
    int clicks = 0;
    QPushButton* b = ui::pack(ui::button(&top, "Save report", [&] { ++clicks; }, row.primary, row.danger), {});
    top.show();
    settle();
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();  // no focus ring in the pictures
    QTest::mouseMove(&top, QPoint(590, 290));  // not over the button: no active look yet
    EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(b->font().bold());
    EXPECT_EQ(b->font().pointSize(), 9);
    const QFontMetrics fm(b->font());
    EXPECT_GE(b->sizeHint().width(), fm.horizontalAdvance("Save report") + 32);
    EXPECT_GE(b->sizeHint().height(), fm.height() + 14);

    QImage idle = shot(b);
    EXPECT_EQ(idle.pixelColor(1, 1).rgb(), qc(row.background).rgb());  // flat: no bevel at the edge
    EXPECT_GT(pixels_of(idle, qc(row.text)), 20);

    QTest::mousePress(b, Qt::LeftButton);
    QImage pressed = shot(b);
    EXPECT_EQ(pressed.pixelColor(1, 1).rgb(), qc(row.active).rgb());
    // Pressed text is white in all four rows, also for the plain button, whose idle text is INK.
    EXPECT_GT(pixels_of(pressed, QColor("#FFFFFF")), 20);
    QTest::mouseRelease(b, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    b->setEnabled(false);
    QImage off = shot(b);
    EXPECT_EQ(off.pixelColor(1, 1).rgb(), qc(row.background).rgb());
    EXPECT_GT(pixels_of(off, qc(theme::INK_3)), 20);
    // A disabled button keeps its background and changes its text to INK_3. No pixel of the
    // enabled text colour may be left, or it would still look usable.
    EXPECT_EQ(pixels_of(off, qc(row.text)), 0);
    // The button goes before the next row is tried, so the next one gets the same place in the
    // window and the mouse position chosen above stays off it.
    delete b;
  }
}

TEST(Factories, CardIsBorderedAndKeepsTheSizeItIsGiven) {
  QWidget top;
  top.resize(400, 300);
  QWidget* c = ui::card(&top);
  ui::pack(ui::label(c, "a long caption that would ask for more room than the card has"), {});
  // A card normally asks for what its content needs. Fixing the size makes it ignore the long
  // caption, which is then cut by the card instead of widening it.
  ui::keep_size(c, 200, 80);
  ui::pack(c, {});
  top.show();
  settle();
  EXPECT_EQ(c->size(), QSize(200, 80));
  const QImage look = shot(c);
  EXPECT_EQ(look.pixelColor(0, 40).rgb(), qc(theme::LINE).rgb());
  // In a card of 200 x 80 px the last pixel is (199, 79) and belongs to the border. Row 78, one
  // further in, already has the card's own colour, so the border is exactly one pixel thick at the
  // bottom.
  EXPECT_EQ(look.pixelColor(199, 79).rgb(), qc(theme::LINE).rgb());
  EXPECT_EQ(look.pixelColor(100, 78).rgb(), qc(theme::CARD).rgb());
}

TEST(Factories, TheInsertionCursorOfEntriesAndTextBoxesIsInk) {
  QWidget top;
  top.resize(500, 300);
  QLineEdit* line = ui::pack(ui::entry(&top), {.fill = Fill::x});
  auto [frame, box] = ui::mono_box(&top, 6, "word");
  ui::pack(frame, {.fill = Fill::both, .expand = true});
  box->setPlainText("some text");
  top.show();
  settle();
  top.activateWindow();
  // Qt's own cursor inverts every bit under it, alpha included: on screen a
  // near-white, in a picture a hole.
  auto inverted = [](const QImage& image) {
    // Counts pixels that are not opaque. Where Qt's inverting cursor has been drawn, the alpha of
    // 255 has been turned to 0, so a single such pixel gives it away.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) != 255;
    return n;
  };
  for (QWidget* w : {static_cast<QWidget*>(line), static_cast<QWidget*>(box)}) {
    SCOPED_TRACE(w->metaObject()->className());
    w->setFocus();
    ASSERT_TRUE(wait_for([&] { return w->hasFocus(); }));
    QImage look = shot(w);
    // The entry is empty and the text of the box has another colour, so pixels in INK can come
    // only from the cursor. After the focus has gone there must be none.
    EXPECT_GE(pixels_of(look, qc(theme::INK)), 8);
    EXPECT_EQ(inverted(look), 0);
    w->clearFocus();
    settle();
    look = shot(w);
    EXPECT_EQ(pixels_of(look, qc(theme::INK)), 0);  // the entry is empty, the box's text INK_2
  }
}

// An empty clipboard hands Qt's text box an empty QMimeData (on X11, when nothing
// owns the clipboard), which Qt 6.4's own paste does not survive.
TEST(Factories, MonoBoxSurvivesPastesFromAnEmptyClipboardAndStillPastesText) {
  QWidget parent;
  auto [frame, box] = ui::mono_box(&parent, 5);
  ui::pack(frame);
  parent.show();
  settle();
  box->setPlainText("typed");
  box->moveCursor(QTextCursor::End);
  box->setFocus();
  QApplication::clipboard()->clear();
  // The clipboard takes ownership of the object. Setting an empty one explicitly produces the "no
  // formats at all" state on platforms where clear() leaves something else behind.
  QApplication::clipboard()->setMimeData(new QMimeData);
  // Three ways of pasting are tried, because each reaches the text box by its own event: two key
  // combinations and the middle button. The click goes to the viewport, which is the part of a
  // scrolling widget that receives the mouse.
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_Insert, Qt::ShiftModifier);
  QTest::mouseClick(box->viewport(), Qt::MiddleButton);
  EXPECT_EQ(box->toPlainText(), "typed");
  EXPECT_FALSE(box->canPaste());

  QApplication::clipboard()->setText(" and pasted");
  // Real text must still go in, so the guard may stop just the empty case. The cursor is still at
  // the end of "typed", which is where the text is added.
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(box->toPlainText(), "typed and pasted");
}

// A clipboard that holds HTML alone (as some programs copy a part of a page)
// pastes its text; the tags, and what head, script and style hold, are left out.
TEST(Factories, MonoBoxPastesTheTextOfHtmlAlone) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Dear <b>customer</b>,</p><p>verify <a href=\"http://x.example/\">here</a>.</p>",
       "Dear customer,\n\nverify here."},
      {"<html><head><title>T</title><style>p { color: red }</style></head><body>One<br>Two</body></html>",
       "One\nTwo"},
      {"<script>alert('<p>')</script>a &amp; b &lt;c&gt; &#x41;&#66;&nbsp;&bogus; 3 < 4", "a & b <c> AB\u00A0&bogus; 3 < 4"},
      {"<!-- <p>hidden</p> -->  spread\n   over \t lines  ", "spread over lines"},
      {"<table><tr><td>cell</td><td>next</td></tr><tr><td>row</td></tr></table>", "cell next\nrow"},
      {"<div title=\"a > b\">quoted</div>", "quoted"},
      {"unclosed <b", "unclosed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(ui::detail::text_of_html(QString::fromUtf8(c.html)).toStdString(), c.text);
  }
  QWidget parent;
  auto [frame, box] = ui::mono_box(&parent, 5);
  ui::pack(frame);
  parent.show();
  settle();
  box->setFocus();
  auto* html = new QMimeData;
  html->setHtml(QString::fromUtf8(cases[0].html));
  QApplication::clipboard()->setMimeData(html);
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(box->toPlainText().toStdString(), cases[0].text);
  // HTML beside plain text: the plain text, as the copying program gave it.
  auto* both = new QMimeData;
  both->setHtml(QStringLiteral("<p>rich</p>"));
  both->setText(QStringLiteral(" plain"));
  QApplication::clipboard()->setMimeData(both);
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(box->toPlainText().toStdString(), std::string(cases[0].text) + " plain");
}

TEST(Factories, MonoBoxCouplesItsBarWithTheTextBothWays) {
  QWidget top;
  top.resize(500, 400);
  auto [frame, text] = ui::mono_box(&top, 10, "word");
  ui::pack(frame, {.fill = Fill::both, .expand = true});
  auto [frame_none, text_none] = ui::mono_box(&top);
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  // Without a wrap argument long lines are not broken. Since the horizontal bar is off in both
  // boxes, such lines are followed with the cursor.
  EXPECT_EQ(text_none->lineWrapMode(), QPlainTextEdit::NoWrap);
  for (QPlainTextEdit* t : {text, text_none}) {
    EXPECT_EQ(t->parentWidget(), t == text ? frame : frame_none);
    EXPECT_EQ(t->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(t->isReadOnly());
    EXPECT_EQ(t->font().family(), "Consolas");
  }
  const QFontMetrics fm(text->font());
  // The hint is the number of rows times the line height, plus 8 px above and 8 px below. The
  // second box was given no number and gets 14 rows.
  EXPECT_EQ(text->sizeHint().height(), 10 * fm.height() + 16);
  EXPECT_EQ(text_none->sizeHint().height(), 14 * fm.height() + 16);

  QStringList lines;
  for (int i = 0; i < 300; ++i) lines << QString("line %1").arg(i);
  text->setPlainText(lines.join('\n'));
  top.show();
  settle();
  text->clearFocus();  // the window gave it the focus, with the ring in the frame, when it was shown
  settle();

  // Only direct children of the frame are searched: the text box has scroll bars of its own deeper
  // in the tree, and the one wanted here is the separate bar beside it.
  QScrollBar* bar = nullptr;
  for (QWidget* w : children_of(frame))
    if (auto* b = qobject_cast<QScrollBar*>(w)) bar = b;
  ASSERT_TRUE(bar);
  // The bar stands at the right inside the 1-pixel border; the text box fills the rest.
  EXPECT_EQ(bar->geometry().right(), frame->width() - 2);
  EXPECT_EQ(bar->geometry().top(), 1);
  EXPECT_EQ(bar->geometry().bottom(), frame->height() - 2);
  // The box covers the columns from 1 up to the one before the bar, which makes bar.left - 1
  // columns. In height it loses one pixel of border at the top and one at the bottom.
  EXPECT_EQ(text->geometry(), QRect(1, 1, bar->geometry().left() - 1, frame->height() - 2));
  // Inner margins: 10 px left and right, 8 px above and below.
  EXPECT_EQ(text->viewport()->geometry(), QRect(10, 8, text->width() - 20, text->height() - 16));

  QScrollBar* view = text->verticalScrollBar();
  ASSERT_GT(view->maximum(), 0);
  EXPECT_EQ(bar->maximum(), view->maximum());
  // First the bar moves the text, then the text, by its cursor, moves the bar. Both directions are
  // connected, so each has to end on the same value without sending the other back and forth.
  bar->setValue(40);
  EXPECT_EQ(view->value(), 40);
  text->moveCursor(QTextCursor::End);
  text->ensureCursorVisible();
  settle();
  EXPECT_EQ(bar->value(), view->maximum());
  EXPECT_EQ(view->value(), view->maximum());

  const QImage look = shot(frame);
  EXPECT_EQ(look.pixelColor(0, 50).rgb(), qc(theme::LINE).rgb());
  EXPECT_EQ(look.pixelColor(5, 3).rgb(), qc(theme::CARD_2).rgb());
}

namespace {

// Delivers the key directly and at once, without the event queue, and so also to a widget that
// does not have the focus.
void press(QWidget* w, Qt::Key key) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Only the angle delta is filled in, with 120 for one notch of a usual wheel; a positive value
// turns up, away from the user. The pixel delta stays empty, as with a plain mouse.
QWheelEvent wheel_of(int delta) {
  return QWheelEvent(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
}

// A Scroller filling the body of a shown window, with `rows` finding rows in it.
struct ListWindow {
  explicit ListWindow(int rows) : app("List", "tagline"), list(ui::Scroller(app.body).pack({.fill = Fill::both, .expand = true})) {
    for (int i = 0; i < rows; ++i)
      ui::pack(ui::finding_row(list.inner, "high", "Row " + std::to_string(i), "detail"), {.pady = {0, 8}});
    app.root->show();
    settle();
  }
  // The body runs before the members are destroyed, so rows that were released during the test go
  // while the window still stands. `app` is declared before `list` because the list is built
  // inside its body.
  ~ListWindow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // Scrolling moves the inner widget up behind the view, so its y is negative or zero and the
  // offset is its opposite.
  int offset() const { return -list.inner->y(); }
  ui::App app;
  ui::Scroller list;
};

}  // namespace

TEST(Scroller, InnerSpansTheViewAndTheScrollRegionFollowsTheRows) {
  ListWindow w(40);
  ui::Scroller& s = w.list;
  EXPECT_EQ(s.window, s.inner);
  EXPECT_EQ(s.inner->parentWidget(), s.canvas);
  EXPECT_EQ(s.canvas->parentWidget(), s.outer);
  EXPECT_EQ(s.bar->parentWidget(), s.outer);
  EXPECT_EQ(s.bar->geometry().right(), s.outer->width() - 1);
  EXPECT_EQ(s.canvas->geometry().left(), 0);
  EXPECT_EQ(s.canvas->geometry().right() + 1, s.bar->geometry().left());
  for (QWidget* part : {s.outer, s.canvas, s.inner}) EXPECT_EQ(ground_of(part), qc(theme::GROUND));
  EXPECT_EQ(s.canvas->focusPolicy(), Qt::StrongFocus);  // for the keyboard; its ring shows only then

  EXPECT_EQ(s.inner->width(), s.canvas->width());
  const QWidget* last = children_of(s.inner).back();
  // The last row was packed with 8 px below it, and this gap counts as content. Without it the
  // last row would stick to the lower edge at the end of the scroll range.
  EXPECT_EQ(s.inner->height(), last->geometry().bottom() + 1 + 8);
  EXPECT_GT(s.inner->height(), s.canvas->height());
  // The bar counts in pixels of hidden content: at its maximum the lower edge of the content meets
  // the lower edge of the view.
  EXPECT_EQ(s.bar->maximum(), s.inner->height() - s.canvas->height());

  w.app.root->resize(1300, 800);
  settle();
  EXPECT_EQ(s.inner->width(), s.canvas->width());

  s.bar->setValue(s.bar->maximum());
  EXPECT_EQ(w.offset(), s.bar->maximum());
  // Cleared while scrolled to the very end. The offset has to return to 0, otherwise new rows
  // would start out of sight above the view.
  s.clear();
  EXPECT_TRUE(children_of(s.inner).isEmpty());
  EXPECT_EQ(s.inner->height(), 0);
  EXPECT_EQ(s.bar->maximum(), 0);
  EXPECT_EQ(w.offset(), 0);
  s.clear();  // on an empty area: nothing happens
  EXPECT_EQ(s.inner->height(), 0);
  // pack() returns the same object, which allows a Scroller to be made and placed in one
  // expression, as ListWindow does.
  EXPECT_EQ(&s.pack({}), &s);
}

// A wheel step is an arrow key's step, a whole tenth of the view, the same up as
// down. The view is made a height that is not a multiple of ten, where a step cut
// from a fractional tenth would be a pixel longer one way than the other.
TEST(Scroller, WheelStepsAreWholeTenthsOfTheViewAsTheArrowKeysStep) {
  ListWindow w(60);
  ui::Scroller& s = w.list;
  // Changing the window by 5 minus the last digit brings the last digit of the view to 5: 612 px
  // grow by 3 to 615, and 618 px shrink by 3 to 615. It is tried again in case the layout does not
  // pass the change on one for one.
  for (int tries = 0; tries < 3 && s.canvas->height() % 10 != 5; ++tries) {
    w.app.root->resize(w.app.root->width(), w.app.root->height() + 5 - s.canvas->height() % 10);
    settle();
  }
  const int view = s.canvas->height();
  ASSERT_EQ(view % 10, 5);
  const int middle = s.bar->maximum() / 2;
  // From here three steps of a tenth stay clear of both ends, so no case below is cut short by a
  // limit.
  ASSERT_GT(middle, view);
  struct Case {
    int delta, steps;
  };
  // The delta is divided by 120 and cut towards zero, and the sign is turned round: 239 gives one
  // step up, -359 gives two steps down, and -119 gives none. Rounding down instead would make -119
  // a full step.
  for (const Case c : {Case{120, -1}, Case{-240, 2}, Case{60, 0}, Case{-119, 0}, Case{-120, 1}, Case{360, -3},
                       Case{239, -1}, Case{-359, 2}}) {
    SCOPED_TRACE(c.delta);
    s.bar->setValue(middle);
    // Calling the handler directly leaves out the question whether the pointer is over the view,
    // which has a test of its own.
    s._wheel(wheel_of(c.delta));
    EXPECT_EQ(w.offset(), middle + c.steps * (view / 10));
    EXPECT_EQ(s.bar->value(), w.offset());
    s._wheel(wheel_of(-c.delta));
    EXPECT_EQ(w.offset(), middle) << "a step back returns to where it was";
  }
  s.bar->setValue(middle);
  press(s.canvas, Qt::Key_Down);
  const int key_step = w.offset() - middle;
  s.bar->setValue(middle);
  s._wheel(wheel_of(-120));
  EXPECT_EQ(w.offset() - middle, key_step);
  EXPECT_EQ(s.bar->singleStep(), key_step);
  // Never past either end.
  s.bar->setValue(0);
  s._wheel(wheel_of(120));
  EXPECT_EQ(w.offset(), 0);
  s.bar->setValue(s.bar->maximum());
  // Ten steps at once, already at the end: the offset stays at the maximum.
  s._wheel(wheel_of(-1200));
  EXPECT_EQ(w.offset(), s.bar->maximum());
}

TEST(Scroller, TheWheelScrollsOnlyWhileThePointerIsOverTheView) {
  ListWindow w(60);
  ui::Scroller& s = w.list;
  QWidget* row_label = s.inner->findChild<QLabel*>();
  ASSERT_TRUE(row_label);
  auto turn = [](QWidget* target, int delta) {
    QWheelEvent e = wheel_of(delta);
    QApplication::sendEvent(target, &e);
  };

  // A window that appears under the pointer may have received an enter event by itself. Sending a
  // leave first gives a known starting state.
  QEvent away(QEvent::Leave);
  QApplication::sendEvent(s.canvas, &away);
  turn(row_label, -120);
  EXPECT_EQ(w.offset(), 0);

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(s.canvas, &enter);
  turn(row_label, -120);
  const int one = w.offset();
  // One notch moves the view by a tenth of its height with the fraction dropped, so a view of 615
  // px moves by 61.
  EXPECT_EQ(one, static_cast<int>(0.1 * s.canvas->height()));
  turn(w.app.status, -120);  // the binding holds for the whole application
  EXPECT_GT(w.offset(), one);

  // After the leave, the same wheel event on the same label must do nothing. What counts is the
  // pointer state and not the widget that receives the event.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(s.canvas, &leave);
  const int before = w.offset();
  turn(row_label, -120);
  EXPECT_EQ(w.offset(), before);
}

TEST(Scroller, SeveralScrollersEachScrollOnlyUnderThePointer) {
  ListWindow w(0);
  ui::Scroller second = ui::Scroller(w.app.body).pack({.fill = Fill::both, .expand = true});
  for (ui::Scroller* s : {&w.list, &second})
    for (int i = 0; i < 40; ++i) ui::pack(ui::finding_row(s->inner, "low", "Row", "detail"), {});
  settle();
  // Both lists watch the wheel for the whole application. Each is first told that the pointer is
  // elsewhere, so that just the one entered below may react.
  for (ui::Scroller* s : {&w.list, &second}) {
    QEvent away(QEvent::Leave);
    QApplication::sendEvent(s->canvas, &away);
  }
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(second.canvas, &enter);
  QWheelEvent e = wheel_of(-240);
  QApplication::sendEvent(second.inner, &e);
  EXPECT_EQ(w.list.inner->y(), 0);
  EXPECT_LT(second.inner->y(), 0);
  // Ends with the pointer outside, so the second list leaves the test in the same state as the
  // first.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(second.canvas, &leave);
}

namespace {

// A row of a test list: the wrapped detail of every `tall_every`-th row takes
// several lines, so that rows differ in height.
std::string detail_of(std::size_t i, std::size_t tall_every) {
  // 0 switches tall rows off and also keeps the remainder from being taken by zero. With 7, rows
  // 0, 7, 14 and so on get the long text: one word of 60 characters and one of 400, which is wider
  // than a line and has to be broken.
  return tall_every && i % tall_every == 0 ? std::string(60, 'w') + " " + std::string(400, 'x') : "detail";
}

// Returns a maker that builds row i in the place it is given. The list may call it long after this
// function has returned, so `tall_every` is captured by value. Odd rows carry evidence, which
// gives a second source of differing heights.
ui::RowMaker rows_of(std::size_t tall_every) {
  return [tall_every](QWidget* slot, std::size_t i) {
    std::optional<std::string_view> evidence;
    if (i % 2) evidence = "evidence";
    ui::pack(ui::finding_row(slot, "high", "Row " + std::to_string(i), detail_of(i, tall_every), std::nullopt, evidence),
             {.pady = {0, 8}});
  };
}

// The rows that `s` shows, as {title, top in the view, height}, top to bottom.
struct Seen {
  std::string title;
  int top, height;
};
// Collects what a user would see, from the labels alone and without asking the list about its
// rows, so packed rows and rows made on demand can be compared.
std::vector<Seen> seen_rows(const ui::Scroller& s) {
  std::vector<Seen> out;
  for (QLabel* l : s.inner->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(s.canvas) || !l->text().startsWith("Row ")) continue;
    // The title label stands in the head line, that in the inner area, and that in the row, so the
    // row is three parents up. A further container in finding_row would have to be followed here.
    QWidget* row = l->parentWidget()->parentWidget()->parentWidget();
    const int top = row->mapTo(s.canvas, QPoint(0, 0)).y();
    // A row counts as soon as one pixel of it is inside: with a height of 60 px it is seen at top
    // -59 and no longer at -60.
    if (top + row->height() > 0 && top < s.canvas->height())
      out.push_back({l->text().toStdString(), top, row->height()});
  }
  // findChildren follows the widget tree and not the position, and positions are what the tests
  // compare.
  std::sort(out.begin(), out.end(), [](const Seen& a, const Seen& b) { return a.top < b.top; });
  return out;
}

}  // namespace

TEST(ScrollerRows, RowsMadeOnDemandStandAsPackedRowsDo) {
  // The same 30 rows of mixed heights, packed in one list and made on demand in the other.
  ListWindow packed(0), lazy(0);
  // The maker is called straight away with the list itself as its place. So both lists come from
  // the same code, and differences can only come from how rows are placed.
  for (std::size_t i = 0; i < 30; ++i) rows_of(7)(packed.list.inner, i);
  lazy.list.rows(30, rows_of(7));
  // A change of width breaks the long details anew and so changes the heights of rows, also of
  // those that are not on screen. The range of the bar has to be right again before anything is
  // scrolled.
  for (int width : {1040, 1300, 900}) {
    SCOPED_TRACE(width);
    packed.app.root->resize(width, 740);
    lazy.app.root->resize(width, 740);
    settle();
    ASSERT_EQ(lazy.list.canvas->size(), packed.list.canvas->size());
    EXPECT_EQ(lazy.list.bar->maximum(), packed.list.bar->maximum()) << "the whole range from the start";
    // The positions cover both ends, the middle and an offset that cuts through a row.
    for (int at : {0, 333, packed.list.bar->maximum() / 2, packed.list.bar->maximum()}) {
      SCOPED_TRACE(at);
      packed.list.bar->setValue(at);
      lazy.list.bar->setValue(at);
      settle();
      const auto want = seen_rows(packed.list), got = seen_rows(lazy.list);
      ASSERT_FALSE(got.empty());
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].title, want[i].title);
        EXPECT_EQ(got[i].top, want[i].top);
        EXPECT_EQ(got[i].height, want[i].height);
      }
      EXPECT_EQ(shot(lazy.list.canvas), shot(packed.list.canvas));
    }
  }
}

TEST(ScrollerRows, ALongListCostsWhatIsVisibleAndEveryRowIsReachable) {
  ListWindow w(0);
  ui::Scroller& s = w.list;
  const std::size_t n = 20000;
  s.rows(n, rows_of(0));
  settle();
  // More than 1,000,000 px for 20,000 rows, so rows that have not been made yet already count with
  // an estimated height of more than 50 px on average.
  EXPECT_GT(s.bar->maximum(), 20000 * 50) << "every row counts in the range at once";
  EXPECT_LT(s.inner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 200);
  ASSERT_FALSE(seen_rows(s).empty());
  EXPECT_EQ(seen_rows(s).front().title, "Row 0");

  // The end of the bar shows the last row, its gap below it at the bottom of the view.
  s.bar->setValue(s.bar->maximum());
  settle();
  auto end = seen_rows(s);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(end.back().title, "Row 19999");
  // The gap of 8 px below the last row belongs to the range here as it does with packed rows.
  EXPECT_EQ(end.back().top + end.back().height + 8, s.canvas->height());
  EXPECT_EQ(s.bar->value(), s.bar->maximum());
  // The rows stand among the list's children in the list's order, as screen readers take them.
  std::vector<int> order;
  // The dot is the first label in a row and the title the second; mid(4) cuts off "Row " and
  // leaves the number. Places that are kept hidden are skipped, since their position in the order
  // says nothing.
  for (QWidget* slot : children_of(s.inner))
    if (slot->isVisibleTo(s.inner)) order.push_back(slot->findChildren<QLabel*>()[1]->text().mid(4).toInt());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.back(), 19999);
  // Rows that are scrolled away may be released with deleteLater(). Carrying out these deletions
  // first makes the count below cover the widgets that are really kept.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_LT(s.inner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 200) << "rows far away are gone";

  s.clear();
  EXPECT_TRUE(s.inner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
  EXPECT_EQ(s.bar->maximum(), 0);
  // Packed rows work again after the list has been cleared.
  QWidget* packed = ui::pack(ui::finding_row(s.inner, "low", "Row packed", "detail"), {});
  settle();
  // The row has its own distance of 1 px and starts at the very top, so no place or height of the
  // former 20,000 rows is left over.
  EXPECT_EQ(packed->y(), 1);
  EXPECT_EQ(seen_rows(s).front().title, "Row packed");
}

TEST(ScrollerRows, CorrectedEstimatesNeverMoveTheRowsOnScreen) {
  // Beyond the first rows measured at once, every third row is taller than the
  // estimate; scrolling down to the end and back up, each wheel step moves the rows
  // on screen by exactly one step, and both ends are reached.
  ListWindow w(0);
  ui::Scroller& s = w.list;
  s.rows(150, rows_of(3));
  settle();
  const int step = static_cast<int>(0.1 * s.canvas->height());
  for (int direction : {-120, 120}) {
    for (int i = 0; i < 2000; ++i) {
      // Rows are compared from right before a step to right after it, with no settle() in between.
      // A correction that shows only for a moment would therefore be noticed too.
      const auto before = seen_rows(s);
      const int offset = s.bar->value();
      s._wheel(wheel_of(direction));
      const auto after = seen_rows(s);
      // At an end a step may be shorter than usual, so the comparison of positions is left out
      // there. The end is recognised by its first or last row and not by the offset alone.
      const bool at_end = direction < 0 ? after.back().title == "Row 149" && s.bar->value() == s.bar->maximum()
                                        : after.front().title == "Row 0" && after.front().top == 0;
      // An offset that no longer changes is accepted only at an end. The limit of 2000 steps is
      // far more than the list needs and just keeps the loop from running on.
      if (s.bar->value() == offset) {
        ASSERT_TRUE(at_end) << "stuck at " << offset;
        break;
      }
      for (const Seen& b : before) {
        for (const Seen& a : after) {
          if (a.title == b.title && !at_end) {
            // A row seen both before and after must have moved by exactly one step. When a newly
            // made row above the view is taller than estimated, the offset has to take up the
            // difference, or everything on screen would jump.
            ASSERT_EQ(a.top, b.top + (direction < 0 ? -step : step)) << a.title;
          }
        }
      }
    }
  }
  EXPECT_EQ(s.bar->value(), 0);
}

TEST(ScrollerRows, TheKeyboardReachesAndScrollsTheList) {
  ListWindow w(0);
  ui::Scroller& s = w.list;
  s.rows(500, rows_of(0));
  QLineEdit* before = ui::pack(ui::entry(w.app.body), {});
  settle();
  w.app.root->activateWindow();
  before->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(s.canvas->hasFocus()) << "Tab reaches the list";
  const int view = s.canvas->height();
  struct Case {
    Qt::Key key;
    int from, to;
  };
  const int max = s.bar->maximum();
  // Arrow keys move by a tenth of the view and page keys by a whole view, both stopping at the
  // ends. In a view of 600 px, Up goes from 500 to 440 and Page Up from 1000 to 400; Up at 0 stays
  // at 0.
  for (const Case c : {Case{Qt::Key_Down, 0, view / 10}, Case{Qt::Key_Up, 500, 500 - view / 10},
                       Case{Qt::Key_PageDown, 100, 100 + view}, Case{Qt::Key_PageUp, 1000, 1000 - view},
                       Case{Qt::Key_Up, 0, 0}, Case{Qt::Key_End, 0, max}, Case{Qt::Key_Home, 900, 0},
                       Case{Qt::Key_PageDown, max, max}}) {
    SCOPED_TRACE(c.key);
    s.bar->setValue(c.from);
    press(s.canvas, c.key);
    EXPECT_EQ(s.bar->value(), c.to);
  }
  // The same two keys again, now judged by the rows: jumping across hundreds of rows that were
  // never made has to put the right ones in view, not just set the bar.
  press(s.canvas, Qt::Key_End);
  EXPECT_EQ(seen_rows(s).back().title, "Row 499");
  press(s.canvas, Qt::Key_Home);
  EXPECT_EQ(seen_rows(s).front().title, "Row 0");
}

TEST(ScrollerRows, TheFocusRingShowsOnlyForKeyboardFocus) {
  ListWindow w(3);
  ui::Scroller& s = w.list;
  settle();
  s.canvas->clearFocus();  // the window gave it the focus, with the ring, when it was shown
  settle();
  // The reference picture without focus. Later pictures are compared with it as a whole, so a ring
  // that is not fully erased would be found wherever it is.
  const QImage plain = shot(s.canvas);
  // The reason given with the focus decides: after a click the list has the focus and takes keys
  // but shows no ring, while focus reached by Tab shows one.
  s.canvas->setFocus(Qt::MouseFocusReason);
  settle();
  EXPECT_EQ(shot(s.canvas), plain) << "no ring after a click";
  s.canvas->clearFocus();
  s.canvas->setFocus(Qt::TabFocusReason);
  settle();
  const QImage ringed = shot(s.canvas);
  EXPECT_EQ(ringed.pixelColor(0, s.canvas->height() / 2).rgb(), qc(theme::INK).rgb());
  EXPECT_EQ(ringed.pixelColor(s.canvas->width() / 2, 1).rgb(), qc(theme::INK).rgb());
  s.canvas->clearFocus();
  settle();
  EXPECT_EQ(shot(s.canvas), plain);
}

TEST(ScrollerRows, EachRowReadsAsSeverityTitleDetailEvidence) {
  ListWindow w(0);
  w.list.rows(3, rows_of(0));
  settle();
  std::vector<std::string> names;
  for (QLabel* l : w.list.inner->findChildren<QLabel*>())
    if (l->text().startsWith("Row ")) {
      // The accessible interface belongs to the row and not to its labels, hence the same climb of
      // three parents as in seen_rows.
      QWidget* row = l->parentWidget()->parentWidget()->parentWidget();
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->role(), QAccessible::ListItem);
      names.push_back(a->text(QAccessible::Name).toStdString());
    }
  EXPECT_EQ(names, (std::vector<std::string>{"high, Row 0, detail", "high, Row 1, detail, evidence",
                                              "high, Row 2, detail"}));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(w.list.canvas)->role(), QAccessible::List);
  // The fix comes before the evidence in the arguments but is read last. The evidence is cut to
  // 400 characters first, so its 401st is gone and the fix is still read whole.
  EXPECT_EQ(ui::row_reading("low", "T", "D", "Check it.", std::string(401, 'e')),
            "low, T, D, " + std::string(400, 'e') + ", Fix: Check it.");
}

namespace {

struct RowParts {
  QLabel *dot, *title, *word;
  QList<QLabel*> lines;  // detail, then evidence and fix when present
};

// Finds the parts purely by their order: the area is the row's first child, the head line is the
// area's first, and dot, title and word follow in it. takeFirst() removes the head line, which
// leaves the detail lines. The casts are not checked, so a new or reordered child in finding_row
// has to be followed here.
RowParts parts_of(QWidget* row) {
  QWidget* area = children_of(row).front();
  QList<QWidget*> inside = children_of(area);
  QWidget* top = inside.takeFirst();
  QList<QWidget*> head = children_of(top);
  RowParts p{static_cast<QLabel*>(head[0]), static_cast<QLabel*>(head[1]), static_cast<QLabel*>(head[2]), {}};
  for (QWidget* w : inside) p.lines << static_cast<QLabel*>(w);
  return p;
}

}  // namespace

TEST(FindingRow, SeverityColourWordAndLayout) {
  QWidget top;
  top.resize(700, 600);
  struct Case {
    std::string_view severity;
    std::string_view colour;
    const char* word;
  };
  // "Critical" and "bogus" are not in the table, so both fall back to INK_3. The word is still
  // shown in capitals, so "Critical" reads like the real severity but does not get its colour.
  for (const Case c : {Case{"critical", theme::BAD, "CRITICAL"}, Case{"medium", theme::AMBER, "MEDIUM"},
                       Case{"good", theme::GOOD, "GOOD"}, Case{"Critical", theme::INK_3, "CRITICAL"},
                       Case{"bogus", theme::INK_3, "BOGUS"}}) {
    SCOPED_TRACE(std::string(c.severity));
    QWidget* list = ui::pack(ui::container(&top, theme::GROUND), {.fill = Fill::x});
    QWidget* row = ui::finding_row(list, c.severity, "Sender imitates a brand", "The detail.");
    top.show();
    settle();
    RowParts p = parts_of(row);
    EXPECT_EQ(p.dot->text(), QString::fromUtf8("\u25CF"));
    EXPECT_EQ(ink_of(p.dot), qc(c.colour));
    EXPECT_EQ(p.dot->font().pointSize(), 9);
    EXPECT_FALSE(p.dot->font().bold());
    EXPECT_EQ(p.word->text(), c.word);
    EXPECT_EQ(ink_of(p.word), qc(c.colour));
    EXPECT_EQ(p.word->font().pointSize(), 7);
    EXPECT_EQ(p.title->text(), "Sender imitates a brand");
    EXPECT_EQ(ink_of(p.title), qc(theme::INK));
    EXPECT_TRUE(p.title->font().bold());
    ASSERT_EQ(p.lines.size(), 1);
    EXPECT_EQ(ink_of(p.lines[0]), qc(theme::INK_2));
    EXPECT_EQ(p.lines[0]->font().pointSize(), 8);
    for (QLabel* l : {p.dot, p.title, p.word, p.lines[0]}) EXPECT_EQ(ground_of(l), qc(theme::CARD));

    // Geometry: 1 px around the row, 14/10 px around the inner area, the dot and
    // title at the left 8 px apart, the word at the right, the detail 20 px in.
    QWidget* area = p.lines[0]->parentWidget();
    QWidget* line = p.dot->parentWidget();
    // finding_row has already placed the row by itself, with 1 px on each side; it was not passed
    // to pack() here.
    EXPECT_EQ(row->geometry(), QRect(1, 1, list->width() - 2, row->height()));
    EXPECT_EQ(area->geometry().topLeft(), QPoint(14, 10));
    EXPECT_EQ(area->width(), row->width() - 28);
    EXPECT_EQ(row->height(), area->height() + 20);
    EXPECT_EQ(line->width(), area->width());
    EXPECT_EQ(p.dot->geometry().left(), 0);
    EXPECT_EQ(p.title->geometry().left(), p.dot->geometry().right() + 1 + 8);
    EXPECT_EQ(p.word->geometry().right(), line->width() - 1);
    EXPECT_EQ(p.lines[0]->geometry().left(), 20);
    EXPECT_EQ(p.lines[0]->geometry().top(), line->geometry().bottom() + 1 + 4);
    // Removes this case's list, so that the next one starts at the top of the window again.
    delete list;
  }
}

TEST(FindingRow, OnANarrowLineTheTitleGivesWayAndTheSeverityWordShowsWhole) {
  const std::string long_title =
      "The sender's address imitates a well-known brand with a look-alike domain registered last week";
  struct Case {
    int width;
    std::string_view severity;
    std::string title;
    bool title_whole;  // whether the line is wide enough for all of it
  };
  for (const Case& c : {Case{900, "critical", "Sender imitates a brand", true},
                        Case{420, "critical", long_title, false}, Case{300, "medium", long_title, false},
                        Case{260, "informational", long_title, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::string(c.severity));
    QWidget top;
    top.resize(c.width, 400);
    QWidget* list = ui::pack(ui::container(&top, theme::GROUND), {.fill = Fill::x});
    RowParts p = parts_of(ui::finding_row(list, c.severity, c.title, "The detail."));
    top.show();
    settle();
    QWidget* line = p.dot->parentWidget();
    // The word keeps the full width it asks for in each case. Space that is short is taken from
    // the title, which has to end before the word begins.
    EXPECT_EQ(p.word->width(), p.word->sizeHint().width());
    EXPECT_EQ(p.word->geometry().right(), line->width() - 1);
    EXPECT_LE(p.title->geometry().right(), p.word->geometry().left() - 1);
    EXPECT_EQ(p.title->geometry().left(), p.dot->geometry().right() + 1 + 8);
    // Compares two truth values: on the wide line the title must have its full width, and on the
    // narrow ones it must not, which shows that they were really too narrow.
    EXPECT_EQ(p.title->width() == p.title->sizeHint().width(), c.title_whole);
  }
}

TEST(FindingRow, RowsMadeInAHiddenListLookAsRowsMadeInAShownOne) {
  // Two equal windows: one list stays visible while it is filled, the other is hidden. Any
  // difference afterwards can only come from the hiding.
  QWidget top[2];
  QWidget* lists[2];
  for (int i = 0; i < 2; ++i) {
    top[i].resize(480, 900);
    lists[i] = ui::pack(ui::container(&top[i], theme::GROUND), {.fill = Fill::x});
    top[i].show();
  }
  settle();
  lists[1]->hide();  // as the window fills its list of findings
  // 300 letters without a space have no word boundary to break at, while the text below has many.
  // With "short" these give three kinds of height.
  const std::string detail(300, 'w');
  const std::string words = "a detail long enough to be wrapped at the width of this narrow column, twice over";
  std::vector<QWidget*> rows[2];
  for (int i = 0; i < 2; ++i)
    for (const std::string& d : {words, detail, std::string("short")}) {
      QWidget* row = ui::finding_row(lists[i], "high", "Title", d, "Fix it.", "evidence " + d);
      rows[i].push_back(ui::pack(row, {.fill = Fill::x, .pady = {0, 8}}));
    }
  lists[1]->show();
  settle();
  ASSERT_EQ(lists[0]->geometry(), lists[1]->geometry());
  for (std::size_t r = 0; r < rows[0].size(); ++r) {
    SCOPED_TRACE(r);
    const QList<QWidget*> a = rows[0][r]->findChildren<QWidget*>(), b = rows[1][r]->findChildren<QWidget*>();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(rows[0][r]->geometry(), rows[1][r]->geometry());
    // Comparing nested widgets one by one names the part that is off, which the comparison of
    // pictures below could not do.
    for (qsizetype k = 0; k < a.size(); ++k) EXPECT_EQ(a[k]->geometry(), b[k]->geometry()) << k;
    EXPECT_EQ(shot(rows[0][r]), shot(rows[1][r]));
  }
}

TEST(FindingRow, EvidenceIsCutTo400CharactersAndOptionalLinesShowOnlyWhenGiven) {
  QWidget top;
  std::string evidence;
  // 401 characters make 802 bytes. A cut that counted bytes would leave 200 characters, so the 400
  // checked below show that characters are counted.
  for (int i = 0; i < 401; ++i) evidence += "\u00E9";  // two bytes each
  QWidget* full = ui::finding_row(&top, "high", "T", "D", "Check the sender.", evidence);
  RowParts p = parts_of(full);
  // The lines stand in the order detail, evidence, fix, although the fix comes before the evidence
  // in the arguments.
  ASSERT_EQ(p.lines.size(), 3);
  EXPECT_EQ(p.lines[1]->text().toStdString(), quenbase::text::cut(evidence, 400));
  EXPECT_EQ(p.lines[1]->text().size(), 400);
  EXPECT_EQ(ink_of(p.lines[1]), qc(theme::CYAN));
  EXPECT_EQ(p.lines[1]->font().family(), "Consolas");
  EXPECT_EQ(p.lines[1]->font().pointSize(), 7);
  EXPECT_EQ(p.lines[2]->text(), "Fix: Check the sender.");
  EXPECT_EQ(ink_of(p.lines[2]), qc(theme::GOOD));
  EXPECT_EQ(p.lines[2]->font().pointSize(), 8);

  EXPECT_EQ(parts_of(ui::finding_row(&top, "high", "T", "D", std::nullopt, "<a href=x>")).lines[1]->text(),
            "<a href=x>");
  // An empty string is treated like a value that was not given: no line and no bare "Fix: "
  // appears.
  EXPECT_EQ(parts_of(ui::finding_row(&top, "high", "T", "D", "", "")).lines.size(), 1);
  EXPECT_EQ(parts_of(ui::finding_row(&top, "high", "T", "D")).lines.size(), 1);
  const std::optional<std::string> none;
  EXPECT_EQ(parts_of(ui::finding_row(&top, "high", "T", "D", none, none)).lines.size(), 1);
}

TEST(FindingRow, PlacedAgainItKeepsTheOptionsNotGiven) {
  QWidget top;
  top.resize(600, 400);
  QWidget* a = ui::finding_row(&top, "low", "A", "first");
  QWidget* b = ui::finding_row(&top, "low", "B", "second");
  ui::pack(a, {.fill = Fill::x, .pady = {0, 8}});
  top.show();
  settle();
  // The 1 px at the left and right comes from the placement that finding_row made itself. The
  // second call gave only the fill and the vertical padding, so it stays.
  EXPECT_EQ(a->geometry().left(), 1);
  EXPECT_EQ(a->geometry().right(), 600 - 2);
  EXPECT_EQ(a->geometry().top(), 0);
  // Between the rows lie the 8 px given below the first and the 1 px above the second, which was
  // not placed again and has its original padding.
  EXPECT_EQ(b->geometry().top(), a->geometry().bottom() + 1 + 8 + 1);
}

// ---------------------------------------------------------------------------
// Dialogs

TEST_F(Shell, SaveDialogAsksForTheExtensionAndFiltersOfItsKind) {
  std::vector<ui::SaveRequest> asked;
  QWidget* over = nullptr;
  // The handler refers to this variable, so the answer can be changed between calls without
  // setting the handler again. An empty string stands for a cancelled dialog and is passed on as
  // it is.
  std::string answer = "/home/u/report.pdf";
  app->dialogs.save = [&](QWidget* window, const ui::SaveRequest& r) {
    over = window;
    asked.push_back(r);
    return answer;
  };
  // The handler takes the place of a real dialog, so this returns at once and the request can be
  // read from `asked`.
  EXPECT_EQ(ui::save_dialog("phishing-analysis-2024-01-31.pdf", "PDF", app.get()), "/home/u/report.pdf");
  answer = "";
  EXPECT_EQ(ui::save_dialog("notes", "Text", app.get()), "");
  EXPECT_EQ(ui::save_dialog("x", "pdf", app.get()), "");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(over, app->root);

  using Filters = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(asked[0].default_name, "phishing-analysis-2024-01-31.pdf");
  EXPECT_EQ(asked[0].extension, ".pdf");
  EXPECT_EQ(asked[0].filters, (Filters{{"PDF file", "*.pdf"}, {"All files", "*.*"}}));
  EXPECT_EQ(asked[1].extension, ".txt");
  EXPECT_EQ(asked[1].filters, (Filters{{"Text file", "*.txt"}, {"All files", "*.*"}}));
  EXPECT_EQ(asked[2].extension, ".txt");  // only exactly "PDF" means PDF
  // The kind is used as written for the description, while the extension falls back to .txt for
  // anything that is not exactly "PDF".
  EXPECT_EQ(asked[2].filters.front(), (std::pair<std::string, std::string>{"pdf file", "*.txt"}));
}

namespace {
// Runs `act` on the first modal dialog of type D once it is shown.
template <class D>
void when_shown(std::function<void(D*)> act) {
  // Has to be called before the dialog is opened, because opening it blocks the caller. The timer
  // then fires inside the dialog's own event loop and looks every 10 ms for an active modal window
  // of the wanted type.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
      // Stopped before `act` runs, so the action happens once even if it turns the event loop
      // itself. The timer is in the middle of its own signal here, so it is released with
      // deleteLater() and not deleted directly.
      timer->stop();
      timer->deleteLater();
      act(d);
    }
  });
  timer->start(10);
}
}  // namespace

TEST_F(Shell, TheRealSaveDialogAddsTheDefaultExtensionAndReportsCancel) {
  show();
  QTemporaryDir dir;
  QStringList filters;
  QString suffix;
  when_shown<QFileDialog>([&](QFileDialog* d) {
    filters = d->nameFilters();
    suffix = d->defaultSuffix();
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->parentWidget(), app->root);
    // Typed as a user would; selectFile() would wait for the folder to load.
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    if (!name) {
      ADD_FAILURE() << "the dialog has no file name edit";
      // The dialog has to be closed on this path too, or the blocked save_dialog call below would
      // never return.
      return d->reject();
    }
    name->setText(dir.filePath("assessment"));
    // accept() is protected in QFileDialog, so it is called by name. The name typed above has no
    // extension, which leaves it to the dialog's default suffix to turn "assessment" into
    // "assessment.pdf".
    QMetaObject::invokeMethod(d, "accept");
  });
  EXPECT_EQ(ui::save_dialog("phishing-analysis.pdf", "PDF", app.get()), dir.filePath("assessment.pdf").toStdString());
  // Qt keeps the suffix without its dot, whereas the request passed to the replaceable handler has
  // ".pdf".
  EXPECT_EQ(suffix, "pdf");
  EXPECT_EQ(filters, (QStringList{"PDF file (*.pdf)", "All files (*.*)"}));

  when_shown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  EXPECT_EQ(ui::save_dialog("notes.txt", "Text", app.get()), "");
}

// The desktop's own choosers (GTK's, also behind the XDG desktop portal) keep a
// list of recently used files in the user's home; Qt's own keeps nothing.
TEST_F(Shell, TheFileDialogsAreQtsOwnInTheWindowsColoursAndOpenWideEnoughForTheirColumns) {
  show();
  for (const bool saving : {true, false}) {
    SCOPED_TRACE(saving ? "save" : "open");
    QPalette palette, popup;
    QSize size;
    bool own = false;
    std::vector<QHeaderView::ResizeMode> modes;
    when_shown<QFileDialog>([&](QFileDialog* d) {
      own = d->testOption(QFileDialog::DontUseNativeDialog);
      palette = d->palette();
      if (auto* name = d->findChild<QLineEdit*>("fileNameEdit"); name && name->completer())
        popup = name->completer()->popup()->palette();
      size = d->size();
      if (auto* details = d->findChild<QTreeView*>("treeView"))
        for (int column = 0; column < details->header()->count(); ++column)
          modes.push_back(details->header()->sectionResizeMode(column));
      d->reject();
    });
    EXPECT_EQ(saving ? ui::save_dialog("x.pdf", "PDF", app.get()) : ui::open_dialog({{"All files", "*"}}, app.get()), "");
    EXPECT_TRUE(own);
    EXPECT_EQ(palette.color(QPalette::Window), qc(theme::GROUND));
    EXPECT_EQ(palette.color(QPalette::Base), qc(theme::CARD_2));
    EXPECT_EQ(palette.color(QPalette::Text), qc(theme::INK));
    EXPECT_EQ(popup.color(QPalette::Base), qc(theme::CARD_2)) << "the name's completion popup";
    EXPECT_EQ(popup.color(QPalette::Text), qc(theme::INK));
    EXPECT_GE(size.width(), 900);  // Qt's own first size, 624 wide, cuts its columns
    // Names take what sizes, types and dates leave, which are never cut.
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0], QHeaderView::Stretch);
    for (std::size_t column = 1; column < modes.size(); ++column) EXPECT_EQ(modes[column], QHeaderView::ResizeToContents);
  }
}

// What Qt draws from the palette rather than from the kit's styles: the menus of
// the text box and the labels, tips, and the popups of the dialogs.
TEST_F(Shell, MenusAndPopupsWearTheWindowsColours) {
  show();
  auto [frame, box] = ui::mono_box(app->body, 5);
  ui::pack(frame);
  std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
  QLabel* label = ui::label(app->body, "words");
  for (const QPalette& p : {menu->palette(), QApplication::palette(), QApplication::palette(label)}) {
    EXPECT_EQ(p.color(QPalette::Window), qc(theme::GROUND));
    EXPECT_EQ(p.color(QPalette::WindowText), qc(theme::INK));
    EXPECT_EQ(p.color(QPalette::Base), qc(theme::CARD_2));
    EXPECT_EQ(p.color(QPalette::ToolTipBase), qc(theme::CARD));
  }
  EXPECT_STREQ(QApplication::style()->metaObject()->className(), "QFusionStyle") << "a style that paints with the palette";
}

TEST_F(Shell, TheRealMessageBoxesHaveOneButtonAndTheirStyle) {
  show();
  struct Case {
    bool warning;
    QMessageBox::Icon icon;
  };
  for (const Case c : {Case{true, QMessageBox::Warning}, Case{false, QMessageBox::Information}}) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    qsizetype buttons = 0;
    when_shown<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons().size();
      // Clicking the button closes the box and lets the blocked call return. The values have been
      // copied before that.
      box->buttons().front()->click();
    });
    if (c.warning)
      ui::warn("Could not save", "Disk full \u2014 try again", app.get());
    else
      ui::inform("Saved", "All done", app.get());
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(title, c.warning ? "Could not save" : "Saved");
    EXPECT_EQ(text, c.warning ? QString::fromUtf8("Disk full \u2014 try again") : QString("All done"));
  }
}

TEST_F(Shell, MessageBoxesGoThroughTheSeamToo) {
  std::vector<std::tuple<QWidget*, ui::Notice, std::string, std::string>> shown;
  // One handler serves both functions; the notice value tells a warning from an information. The
  // window passed is the App's root, so a real box would stand over it.
  app->dialogs.message = [&](QWidget* w, ui::Notice n, const std::string& t, const std::string& x) {
    shown.emplace_back(w, n, t, x);
  };
  ui::warn("W", "careful", app.get());
  ui::inform("I", "note", app.get());
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::make_tuple(app->root, ui::Notice::warning, std::string("W"), std::string("careful")));
  EXPECT_EQ(shown[1], std::make_tuple(app->root, ui::Notice::information, std::string("I"), std::string("note")));
}

// ---------------------------------------------------------------------------
// Data files and the per-user folder

TEST(Files, ResourceFromTheSourceTreeIsBesideTheKitsFolder) {
  const fs::path icon = ui::resource("icon.ico");
  EXPECT_EQ(icon.filename(), "icon.ico");
  EXPECT_TRUE(fs::is_directory(icon.parent_path() / "quenbase"));
  // Both paths are brought to their canonical form first, so links or ".." in either of them do
  // not make equal folders look different.
  EXPECT_EQ(fs::weakly_canonical(icon.parent_path()), fs::weakly_canonical(QUENDRY_SOURCE_ROOT));
  EXPECT_EQ(ui::App::resource("sub/x.png"), (icon.parent_path() / "sub/x.png").string());
}

TEST(Files, AppdataIsTheStoreOfTheProduct) {
  QTemporaryDir dir;
  const char* old = std::getenv("APPDATA");
  // Copied before setenv() runs, because the pointer from getenv() may no longer be valid once the
  // variable has changed. `old` itself is used afterwards only to tell whether the variable was
  // set.
  const std::string saved = old ? old : "";
  setenv("APPDATA", dir.path().toStdString().c_str(), 1);
  const std::string folder = ui::appdata("Asset List");
  EXPECT_EQ(folder, quenbase::store("Asset List"));
  EXPECT_EQ(fs::path(folder), fs::path(dir.path().toStdString()) / "Quendry" / "Asset List");
  // The folder exists after the call, so a caller can write into it without creating it.
  EXPECT_TRUE(fs::is_directory(folder));
  if (old)
    setenv("APPDATA", saved.c_str(), 1);
  else
    unsetenv("APPDATA");
}

// The tests need their own main because widgets require a QApplication, and the environment has to
// be prepared before that is constructed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
  // Offscreen on a desktop-sized screen unless told otherwise.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(test_support::offscreen_platform(QUENDRY_TEST_SCREEN)));
  // Text measured in the tests' own fonts, not the machine's, run by ctest or by hand.
  if (!qEnvironmentVariableIsSet("FONTCONFIG_FILE")) qputenv("FONTCONFIG_FILE", QUENDRY_TEST_FONTS);
  // Declared before the application and therefore destroyed after it, so the folder exists for as
  // long as Qt may use it.
  QTemporaryDir runtime;  // keeps Qt from warning about a missing runtime folder
  if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
    // Qt expects the runtime folder to be accessible to its owner alone and warns about wider
    // permissions.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  }
  // Qt reads the platform and the fonts configuration while it starts, so the variables above have
  // to be set by now. The application then lives until all tests have run.
  QApplication qt(argc, argv);
  return RUN_ALL_TESTS();
}

#include "test_ui.moc"
