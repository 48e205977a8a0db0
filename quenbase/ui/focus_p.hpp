// What the kit's widgets that take the keyboard focus share: the insertion cursor
// that they draw themselves, and the rule for when the focus ring shows.
#pragma once

#include "detail_p.hpp"

#include <QApplication>
#include <QObject>
#include <QPainter>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace quenbase::ui::detail {

// The insertion cursor of the kit's text widgets, one pixel wide in INK. Qt draws
// its own cursor by inverting the pixels under it, which on CARD_2 gives a
// near-white that is not INK; the widgets turn Qt's off and draw this one, which
// blinks at the desktop's rate while the widget has the keyboard focus.
class Caret final : public QObject {
 public:
  explicit Caret(QWidget* owner) : QObject(owner), owner_(owner) {
    QObject::connect(&blink_, &QTimer::timeout, this, [this] {
      on_ = !on_;
      repaint();
    });
  }
  // Shown at once, blinking from now: on focus, typing and moving the cursor.
  void restart() {
    on_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0)
      blink_.start(flash / 2);
    else
      blink_.stop();
    repaint();
  }
  void stop() {
    blink_.stop();
    on_ = false;
    repaint();
  }
  // Draws the cursor at the left edge of `at` (the cursor's rectangle in the
  // painter's coordinates) when it is due.
  void paint(QPainter& p, const QRect& at) const {
    if (on_ && owner_->hasFocus()) p.fillRect(QRect(at.x(), at.y(), 1, at.height()), colour(theme::INK));
  }
  std::function<void()> repaint = [] {};

 private:
  QWidget* owner_;
  QTimer blink_;
  bool on_ = false;
};

// Whether a widget shows the kit's focus ring. A click shows where the pointer is
// already, so focus from the mouse goes unmarked; every other focus is marked: the
// keyboard's, the focus a window gives its widget when it is shown, and the focus
// that comes back by itself once a dialog has closed, for the next key goes there.
// A popup (a context menu) that closes gives back the mark that was there before it.
class FocusMark {
 public:
  // Called on focus in; returns whether the ring shows now.
  bool arrived(Qt::FocusReason reason) {
    if (reason == Qt::MouseFocusReason)
      marked_ = false;
    else if (reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason)
      marked_ = true;
    return marked_;
  }

 private:
  bool marked_ = false;
};

}  // namespace quenbase::ui::detail
