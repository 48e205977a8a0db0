// The window shell: the one top-level window of a tool, its status line and
// badges, the background job runner, the main loop and the program's data files.
#include "quenbase/quenbase.hpp"
#include "accessible_p.hpp"
#include "detail_p.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QSettings>
#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef QUENDRY_SOURCE_ROOT
#error "QUENDRY_SOURCE_ROOT must name the folder that holds quenbase/"
#endif
#ifndef QUENDRY_DATA_SUBDIR
#define QUENDRY_DATA_SUBDIR "share/quendry"
#endif

namespace quenbase::ui {

namespace detail {

// Jobs finish on their own threads while the window may be closing on the UI
// thread. The lock keeps the window's inbox from being destroyed between a job's
// look at it and its post: a completion is either posted while the inbox lives
// (and dropped by Qt if the inbox dies before it runs) or not posted at all.
class Relay {
 public:
  explicit Relay(QObject* inbox) : inbox_(inbox) {}

  void post(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inbox_) QMetaObject::invokeMethod(inbox_, std::move(call), Qt::QueuedConnection);
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* inbox_;
};

void RootWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && on_close) on_close();
}

namespace {

// Calls `action` when the first mouse button is pressed on the watched widget.
class OnPress final : public QObject {
 public:
  OnPress(std::function<void()> action, QObject* parent) : QObject(parent), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
      action_();
    return false;
  }

 private:
  std::function<void()> action_;
};

// Drops the redraws queued for the widgets of `window`, which has just been drawn
// whole. Qt queues one for every widget shown, of the widget's own area, to be
// carried out when the event loop next turns: after a full redraw it would only
// draw the same pixels again (each row of a fresh list of findings, a fresh card).
// Other top-level windows among its children keep theirs.
void drop_queued_redraws(QWidget* window) {
  QCoreApplication::removePostedEvents(window, QEvent::UpdateLater);
  for (QWidget* widget : window->findChildren<QWidget*>())
    if (widget->window() == window) QCoreApplication::removePostedEvents(widget, QEvent::UpdateLater);
}

// Counts the layout requests that the application delivers while it is installed.
class LayoutRequestCount final : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest) ++count;
    return false;
  }
};

// Carries out every pending layout request, and those that they post in turn. A
// container laid out anew asks its own container for another layout, one level up
// per round: requests posted while a round is delivered wait for the next one. The
// rounds stop at a depth no window of the kit reaches, should a layout keep asking
// for itself; the event loop carries out the rest.
void lay_out_pending() {
  constexpr int MOST_ROUNDS = 64;
  LayoutRequestCount delivered;
  qApp->installEventFilter(&delivered);
  for (int round = 0, before = -1; round < MOST_ROUNDS && delivered.count != before; ++round) {
    before = delivered.count;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  qApp->removeEventFilter(&delivered);
}

std::filesystem::path program_folder() {
  if (QCoreApplication::instance())
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

void fit_to_screen(QWidget* window, QSize first, QSize least) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) {
    window->resize(first);
    window->setMinimumSize(least);
    return;
  }
  // The desktop's frame (title bar and borders) is not known before the window is
  // shown; this much room is left for it.
  const QSize room = (screen->availableGeometry().size() - QSize(12, 40)).expandedTo(QSize(1, 1));
  window->setMinimumSize(least.boundedTo(room));
  window->resize(first.boundedTo(room));
}

void keep_no_settings() {
  // The kit keeps no settings, and Qt's own file dialog would keep the folders the
  // user looked in (its history and last folder) in QtProject.conf under the
  // user's configuration folder. Per-user settings of every format are sent to
  // /dev/null, which is no folder: a save there fails at once, creating nothing,
  // and a read finds nothing.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

}  // namespace detail

using namespace detail;

struct App::Toolkit {
  // QApplication keeps references to argc and argv for its whole life. The program's
  // name is the application's name, which the desktop reads back as the instance
  // part of the window's class (X11's WM_CLASS), as it reads the application name
  // as the class part; "quendry" when the program has given none.
  int argc = 1;
  std::string name = QCoreApplication::applicationName().isEmpty()
                         ? std::string("quendry")
                         : QCoreApplication::applicationName().toStdString();
  char* argv[2] = {name.data(), nullptr};
  std::unique_ptr<QApplication> application;
  QPointer<RootWindow> window;
  QPointer<QObject> inbox;
};

App::App(std::string_view title, std::string_view tagline, int width, int height, std::string_view icon)
    : toolkit_(std::make_unique<Toolkit>()) {
  if (!QApplication::instance())
    toolkit_->application = std::make_unique<QApplication>(toolkit_->argc, toolkit_->argv);
  keep_no_settings();
  // Menus, tips and popups in the window's colours, on every desktop.
  QApplication::setPalette(kit_palette());
  if (QStyle* fusion = kit_style()) QApplication::setStyle(fusion);

  install_accessible_faces();
  const std::string full_title = "Quendry " + std::string(title);
  auto* window = new RootWindow;
  give_role(window, QAccessible::Window);  // before anything asks for its interface
  toolkit_->window = window;
  root = window;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(qs(full_title));
  set_background(window, colour(theme::GROUND));
  fit_to_screen(window, QSize(width, height), QSize(880, 600));

  // A missing or unreadable icon leaves the desktop's default, without a word.
  const QString icon_path = qs(resource(icon));
  // Checked first: QImageReader would otherwise probe a dozen suffixed names.
  if (QFileInfo::exists(icon_path) && QImageReader(icon_path).canRead()) {
    const QIcon loaded(icon_path);
    if (!loaded.isNull()) window->setWindowIcon(loaded);
  } else if (const QString entry = QGuiApplication::desktopFileName(); !entry.isEmpty()) {
    // An installed program's icon is in the icon theme under its desktop entry's name.
    if (const QIcon themed = QIcon::fromTheme(entry); !themed.isNull()) window->setWindowIcon(themed);
  }

  // Job completions are posted to the inbox; closing the window destroys it, and
  // with it every completion not yet run.
  auto* inbox = new QObject(window);
  toolkit_->inbox = inbox;
  relay_ = std::make_shared<Relay>(inbox);
  QObject::connect(inbox, &QObject::destroyed, [relay = relay_] { relay->close(); });
  window->on_close = [inbox = QPointer<QObject>(inbox)] { delete inbox.data(); };

  QWidget* head = pack(container(window, theme::GROUND), {.fill = Fill::x, .padx = 22, .pady = {16, 6}});
  pack(label(head, full_title, theme::INK, theme::FONT_H), {.side = Side::left});
  head_right = pack(container(head, theme::GROUND), {.side = Side::right});

  pack(label(window, tagline, theme::INK_3, theme::FONT_SUB), {.fill = Fill::x, .padx = 22, .pady = {0, 10}});

  // The foot is placed before the body, against the bottom: on a window too short
  // for everything, the body gives up space and the status line stays in view. The
  // body is made first all the same, so that screen readers and the focus chain
  // meet it before the foot.
  body = container(window, theme::GROUND);
  QWidget* foot = pack(container(window, theme::GROUND),
                       {.side = Side::bottom, .fill = Fill::x, .padx = 22, .pady = {6, 12}});
  status = label(foot, "", theme::INK_3, theme::MONO);
  status->setProperty(STATUS_LINE, true);  // before it shows: read as a status bar
  pack(status, {.side = Side::left});
  QLabel* link = pack(label(foot, theme::SITE_HOST, theme::CYAN, theme::MONO), {.side = Side::right});
  link->setCursor(Qt::PointingHandCursor);
  // Whether a browser could be started is not looked at.
  link->installEventFilter(new OnPress([] { QDesktopServices::openUrl(QUrl(qs(theme::SITE))); }, link));

  pack(body, {.fill = Fill::both, .expand = true, .padx = 22});
}

App::~App() {
  relay_->close();
  delete toolkit_->window.data();
}

void App::say(std::string_view text, std::string_view colour_hex) {
  said_ = {{std::string(text), std::string(colour_hex)}};
  status->setTextFormat(Qt::PlainText);
  status->setText(qs(text));
  // Screen readers hear the change as the status bar's new name.
  status->setAccessibleName(qs(text));
  set_foreground(status, colour(colour_hex.empty() ? theme::INK_3 : colour_hex));
  show_said_now();
}

void App::say(const std::vector<Said>& parts) {
  said_ = parts;
  // Each part in its own colour: the label takes the parts as rich text, every
  // character of their own texts escaped, so that a path with "<" stays a path.
  QString rich, plain;
  for (const Said& part : parts) {
    const QString text = qs(part.text);
    plain += text;
    rich += QStringLiteral("<span style=\"color:%1\">%2</span>")
                .arg(qs(part.colour.empty() ? theme::INK_3 : part.colour), text.toHtmlEscaped());
  }
  status->setTextFormat(Qt::RichText);
  status->setText(QStringLiteral("<span style=\"white-space:pre\">%1</span>").arg(rich));
  status->setAccessibleName(plain);
  set_foreground(status, colour(parts.empty() || parts.front().colour.empty() ? theme::INK_3 : parts.front().colour));
  show_said_now();
}

QWidget* App::window() const { return toolkit_->window.data(); }

std::string App::said() const { return status->accessibleName().toStdString(); }

void App::show_said_now() {
  // Lay out and redraw now, without turning the event loop: no input is handled.
  // The posted layout requests re-lay the strips up to the window's own layout, so
  // that the redraw shows the final places (a card gone, the list moved up).
  lay_out_pending();
  if (QLayout* layout = root->layout()) layout->activate();
  if (root->isVisible()) {
    root->repaint();
    drop_queued_redraws(root);
  }
}

QLabel* App::badge(std::string_view text, std::string_view colour_hex) {
  return pack(label(head_right, text, colour_hex.empty() ? theme::INK_3 : colour_hex, theme::MONO),
              {.side = Side::left, .padx = {14, 0}});
}

int App::run() {
  if (!toolkit_->window) return 0;
  toolkit_->window->show();
  return QApplication::exec();
}

std::string App::resource(std::string_view name) { return ui::resource(name); }

void App::_start(std::function<std::function<void()>()> job, QPushButton* button, std::string_view busy_label) {
  struct Restore {
    QPointer<QPushButton> button;
    QString label;
  };
  auto restore = std::make_shared<Restore>();
  if (button) {
    restore->button = button;
    restore->label = button->text();
    button->setEnabled(false);
    button->setText(button_text(busy_label));
  }
  auto relay = relay_;
  try {
    std::thread([relay, restore, job = std::move(job)] {
      std::function<void()> complete = job();
      relay->post([restore, complete = std::move(complete)] {
        if (restore->button) {
          restore->button->setEnabled(true);
          restore->button->setText(restore->label);
        }
        complete();
      });
    }).detach();
  } catch (...) {
    // No thread could be started: the button must not stay disabled for a job that never runs.
    if (restore->button) {
      restore->button->setEnabled(true);
      restore->button->setText(restore->label);
    }
    throw;
  }
}

std::string resource(std::string_view name) {
  namespace fs = std::filesystem;
  const fs::path file{std::string(name)};
  const fs::path program = program_folder();
  std::error_code ec;
  // An installed program runs from <prefix>/bin: its data folder is the one beside,
  // whether or not the package put anything there. Looking in the source tree from
  // an installed program would probe paths of the machine it was built on.
  if (!program.empty()) {
    const fs::path installed = program.parent_path() / QUENDRY_DATA_SUBDIR;
    if (program.filename() == QUENDRY_BIN_SUBDIR || fs::is_directory(installed, ec))
      return (installed / file).string();
  }
  return (fs::path(QUENDRY_SOURCE_ROOT) / file).string();
}

std::string appdata(std::string_view product) { return quenbase::store(product); }

}  // namespace quenbase::ui
