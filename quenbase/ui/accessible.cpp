// How the kit's widgets read to assistive technologies: the application under its
// display name, the program's window as a frame, described containers as groups,
// the status line as the status bar, lists and rows by the role they are given.
#include "accessible_p.hpp"
#include "detail_p.hpp"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QVariant>

#include <mutex>

namespace quenbase::ui {

namespace detail {

void give_role(QWidget* widget, QAccessible::Role role) {
  install_accessible_faces();
  widget->setProperty(ROLE_PROPERTY, static_cast<int>(role));
}

// The kit's widget classes carry no meta-object of their own, so Qt knows them only
// as plain widgets, which read as filler: the program's window, lists and rows get
// the roles given them (give_role), and a described container reads as a group.
//
// The application reads to assistive technologies under its display name, the
// name people know it by, where Qt would give its short program name.
class ApplicationFace final : public QAccessibleApplication {
 public:
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? QGuiApplication::applicationDisplayName() : QAccessibleApplication::text(t);
  }
};

QAccessibleInterface* accessible_face(const QString&, QObject* object) {
  if (object && object == QCoreApplication::instance()) return new ApplicationFace;
  if (auto* widget = qobject_cast<QWidget*>(object)) {
    const QVariant role = widget->property(ROLE_PROPERTY);
    if (role.isValid()) return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
  }
  if (auto* box = dynamic_cast<Box*>(object); box && box->property(DESCRIBED).toBool())
    return new QAccessibleWidget(box, QAccessible::Grouping);
  // The status line is the window's status bar: screen readers can ask for it at
  // any time and hear its changes. Its name is its text (see App::say).
  if (auto* line = dynamic_cast<Label*>(object); line && line->property(STATUS_LINE).toBool())
    return new QAccessibleWidget(line, QAccessible::StatusBar);
  return nullptr;
}

void install_accessible_faces() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(accessible_face); });
}

}  // namespace detail

using namespace detail;

void describe(QWidget* widget, std::string_view name, std::string_view description) {
  if (dynamic_cast<Box*>(widget)) {
    install_accessible_faces();
    widget->setProperty(DESCRIBED, true);
  }
  widget->setAccessibleName(qs(name));
  widget->setAccessibleDescription(qs(description));
}

}  // namespace quenbase::ui
