// The native dialogs of the kit: the save-file and open-file dialogs and the
// warning and information boxes, each through the `Dialogs` of the App it is given.
#include "detail_p.hpp"

#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeView>
#include <QUrl>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quenbase::ui {

using namespace detail;

namespace detail {

// The window's dark ground and light ink, for everything that Qt draws from the
// palette: its own file dialog, menus, tips and popups, so that none stands out as
// a white sheet over the window.
QPalette kit_palette() {
  QPalette p;
  const auto set = [&p](QPalette::ColorRole role, std::string_view hex) { p.setColor(role, colour(hex)); };
  set(QPalette::Window, theme::GROUND);
  set(QPalette::WindowText, theme::INK);
  set(QPalette::Base, theme::CARD_2);
  set(QPalette::AlternateBase, theme::GROUND);
  set(QPalette::Text, theme::INK);
  set(QPalette::PlaceholderText, theme::INK_3);
  set(QPalette::Button, theme::CARD);
  set(QPalette::ButtonText, theme::INK);
  set(QPalette::BrightText, WHITE);
  set(QPalette::Highlight, theme::BLUE);
  set(QPalette::HighlightedText, WHITE);
  set(QPalette::ToolTipBase, theme::CARD);
  set(QPalette::ToolTipText, theme::INK);
  set(QPalette::Link, theme::CYAN);
  set(QPalette::Light, theme::LINE);
  set(QPalette::Midlight, theme::LINE);
  set(QPalette::Mid, theme::CARD);
  set(QPalette::Dark, theme::CARD_2);
  set(QPalette::Shadow, theme::CARD_2);
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, colour(theme::INK_3));
  return p;
}

// The Fusion style, which paints with the palette (the desktop's style may not);
// one for the application.
QStyle* kit_style() {
  static constexpr auto name = "quendry-dialog-style";
  if (auto* s = qApp->findChild<QStyle*>(name, Qt::FindDirectChildrenOnly)) return s;
  QStyle* s = QStyleFactory::create(QStringLiteral("Fusion"));
  if (!s) return nullptr;
  s->setObjectName(name);
  s->setParent(qApp);  // outlives every dialog
  return s;
}

}  // namespace detail

namespace {

// A file dialog over `window`: always Qt's own, in the window's colours, wide
// enough for its columns of names, sizes and dates. The desktop's own choosers
// keep a list of the files they opened and saved (GTK's, also behind the XDG
// desktop portal, writes ~/.local/share/recently-used.xbel), and nothing may
// remember a message looked at here; Qt's own keeps nothing (see keep_no_settings).
void dress(QFileDialog& dialog, QWidget* window) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setPalette(kit_palette());
  // The completion popup of the name field is a window of its own.
  for (QCompleter* completer : dialog.findChildren<QCompleter*>())
    if (completer->popup()) completer->popup()->setPalette(kit_palette());
  if (QStyle* fusion = kit_style()) {
    dialog.setStyle(fusion);
    for (QWidget* part : dialog.findChildren<QWidget*>()) part->setStyle(fusion);
  }
  // The columns of Qt's own dialog are sized for a few letters each ("66....KiB");
  // names take the room that the sizes, types and dates leave them.
  if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  QSize size(920, 560);
  if (screen) size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
  dialog.resize(size);
}

// The path chosen in `dialog`, as the bytes of its name (see local_path).
std::string chosen_path(const QFileDialog& dialog) {
  const QList<QUrl> urls = dialog.selectedUrls();
  if (!urls.isEmpty() && urls.first().isLocalFile()) {
    std::string path = local_path(urls.first());
    std::error_code ec;
    if (dialog.acceptMode() == QFileDialog::AcceptSave || std::filesystem::exists(path, ec)) return path;
  }
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? std::string() : existing_path(chosen.first());
}

std::string native_save(QWidget* window, const SaveRequest& request) {
  QFileDialog dialog(window);
  dress(dialog, window);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(qs(request.extension).mid(request.extension.starts_with('.') ? 1 : 0));
  QStringList filters;
  for (const auto& [name, pattern] : request.filters) filters << qs(name) + QStringLiteral(" (") + qs(pattern) + ')';
  dialog.setNameFilters(filters);
  dialog.selectFile(qs(request.default_name));
  if (dialog.exec() != QDialog::Accepted) return {};
  return chosen_path(dialog);
}

void native_message(QWidget* window, Notice kind, const std::string& title, const std::string& text) {
  if (kind == Notice::warning)
    QMessageBox::warning(window, qs(title), qs(text));
  else
    QMessageBox::information(window, qs(title), qs(text));
}

std::string native_open(QWidget* window, const OpenRequest& request) {
  QFileDialog dialog(window);
  dress(dialog, window);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  QStringList filters;
  for (const auto& [name, pattern] : request.filters) filters << qs(name) + QStringLiteral(" (") + qs(pattern) + ')';
  dialog.setNameFilters(filters);
  if (dialog.exec() != QDialog::Accepted) return {};
  return chosen_path(dialog);
}

}  // namespace

Dialogs native_dialogs() { return Dialogs{native_save, native_open, native_message}; }

namespace {

// Where a dialog opens: over the window of `app` through its dialogs; without an
// App, the native dialogs over the application's active window.
struct Seat {
  QWidget* window;
  Dialogs dialogs;
};

Seat seat_of(const App* app) {
  if (app) return {app->window(), app->dialogs};
  return {QApplication::activeWindow(), native_dialogs()};
}

}  // namespace

std::string open_dialog(std::vector<std::pair<std::string, std::string>> filters, const App* app) {
  const Seat seat = seat_of(app);
  return seat.dialogs.open ? seat.dialogs.open(seat.window, OpenRequest{std::move(filters)}) : std::string();
}

std::string save_dialog(std::string_view default_name, std::string_view kind, const App* app) {
  SaveRequest request;
  request.default_name = std::string(default_name);
  request.extension = kind == "PDF" ? ".pdf" : ".txt";
  request.filters = {{std::string(kind) + " file", "*" + request.extension}, {"All files", "*.*"}};
  const Seat seat = seat_of(app);
  return seat.dialogs.save ? seat.dialogs.save(seat.window, request) : std::string();
}

void warn(std::string_view title, std::string_view text, const App* app) {
  if (const Seat seat = seat_of(app); seat.dialogs.message)
    seat.dialogs.message(seat.window, Notice::warning, std::string(title), std::string(text));
}

void inform(std::string_view title, std::string_view text, const App* app) {
  if (const Seat seat = seat_of(app); seat.dialogs.message)
    seat.dialogs.message(seat.window, Notice::information, std::string(title), std::string(text));
}

}  // namespace quenbase::ui
