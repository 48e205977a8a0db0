// Copying from the window: the clipboard, selectable labels, and boxes that the
// keyboard reaches to copy what they show.
#include "detail_p.hpp"
#include "focus_p.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

#include <string>
#include <utility>
#include <vector>

namespace quenbase::ui {

using namespace detail;

void copy_text(std::string_view text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(qs(text), QClipboard::Clipboard);
  if (clipboard->supportsSelection()) clipboard->setText(qs(text), QClipboard::Selection);
}

void selectable(QLabel* label, std::vector<MenuAction> extra) {
  if (auto* l = dynamic_cast<Label*>(label)) l->make_selectable(std::move(extra));
}

namespace {

// The keyboard's side of a copyable box: the ring in its border while it has the
// focus, Ctrl+C, and the context menu from its key, Shift+F10 or the mouse.
class CopyStop final : public QObject {
 public:
  CopyStop(Box* box, std::string words, std::string text)
      : QObject(box), box_(box), words_(std::move(words)), text_(std::move(text)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::FocusIn: box_->show_ring(mark_.arrived(static_cast<QFocusEvent*>(e)->reason())); break;
      case QEvent::FocusOut: box_->show_ring(false); break;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->matches(QKeySequence::Copy)) {
          copy_text(text_);
          return true;
        }
        break;
      }
      case QEvent::ContextMenu: {
        auto* asked = static_cast<QContextMenuEvent*>(e);
        QMenu menu(box_);
        menu.addAction(qs(words_), box_, [text = text_] { copy_text(text); })->setShortcut(QKeySequence::Copy);
        menu.exec(asked->reason() == QContextMenuEvent::Mouse ? asked->globalPos()
                                                              : box_->mapToGlobal(QPoint(16, 16)));
        return true;
      }
      default: break;
    }
    return false;
  }

 private:
  Box* box_;
  std::string words_, text_;
  FocusMark mark_;
};

}  // namespace

void copyable(QWidget* box, std::string copy_words, std::string text) {
  auto* b = dynamic_cast<Box*>(box);
  if (!b) return;
  b->setFocusPolicy(Qt::StrongFocus);
  for (QLabel* l : b->findChildren<QLabel*>())
    selectable(l, {{copy_words, [text] { copy_text(text); }}});
  b->installEventFilter(new CopyStop(b, std::move(copy_words), std::move(text)));
}

}  // namespace quenbase::ui
