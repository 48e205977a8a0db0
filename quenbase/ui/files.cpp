// Files that reach the window from outside: the paths that Qt's addresses and
// names stand for, the content that counts as files, and their drops on a window.
#include "detail_p.hpp"
#include "files_p.hpp"

#include <QByteArray>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quenbase::ui {

using namespace detail;

std::string local_path(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  std::string out;
  if (const QString host = url.host(); !host.isEmpty() && host != QStringLiteral("localhost"))
    out = "//" + utf8(host);
  const QByteArray raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return out + raw.toStdString();
}

std::string existing_path(const QString& path) {
  namespace fs = std::filesystem;
  const QByteArray written = QFile::encodeName(path);
  std::error_code ec;
  if (!path.contains(QChar::ReplacementCharacter) || fs::exists(written.toStdString(), ec)) return written.toStdString();
  fs::path found = path.startsWith(u'/') ? fs::path("/") : fs::path();
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    const fs::path as_written = found / QFile::encodeName(part).toStdString();
    if (fs::exists(as_written, ec)) {
      found = as_written;
      continue;
    }
    std::vector<fs::path> same;
    for (const fs::directory_entry& e : fs::directory_iterator(found.empty() ? fs::path(".") : found, ec)) {
      const std::string name = e.path().filename().string();
      if (QFile::decodeName(QByteArray::fromStdString(name)) == part) same.push_back(found / name);
    }
    if (same.size() != 1) return written.toStdString();
    found = same.front();
  }
  return found.string();
}

namespace detail {

// The local files that `source` holds when it holds nothing else: file addresses
// alone, or with a text that only repeats them (as file managers add). Empty when
// `source` carries any other content, which is then pasted as text.
std::vector<std::string> files_only(const QMimeData& source) {
  if (!source.hasUrls()) return {};
  std::vector<std::string> paths;
  QStringList spelled;
  for (const QUrl& url : source.urls()) {
    if (!url.isLocalFile()) return {};
    paths.push_back(local_path(url));
    spelled << url.toString() << url.toDisplayString() << url.toLocalFile();
  }
  if (source.hasText())
    for (const QString& line : source.text().split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts))
      if (!spelled.contains(line.trimmed())) return {};
  return paths;
}

bool web_addresses_only(const QMimeData& source) {
  if (!source.hasUrls() || source.urls().isEmpty()) return false;
  QStringList spelled;
  for (const QUrl& url : source.urls()) {
    if (url.isLocalFile() || url.isEmpty()) return false;
    spelled << url.toString() << url.toDisplayString() << url.toString(QUrl::FullyEncoded);
  }
  if (source.hasText())
    for (const QString& line : source.text().split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts))
      if (!spelled.contains(line.trimmed())) return false;
  return true;
}

namespace {

// What the window shows while files are dragged over a part of it that takes them:
// a frame in CYAN around the window and, at its top, what a drop will do. It lies
// over everything and lets the pointer, and with it the drag, through.
class DropMark final : public QWidget {
 public:
  explicit DropMark(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("quendry-drop-mark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }
  // Shows or hides the mark over the whole of `window`.
  static void over(QWidget* window, bool on) {
    if (!window) return;
    auto* mark = window->findChild<DropMark*>(QStringLiteral("quendry-drop-mark"), Qt::FindDirectChildrenOnly);
    if (!mark) {
      if (!on) return;
      mark = new DropMark(window);
    }
    if (on) {
      mark->setGeometry(window->rect());
      mark->raise();
      mark->show();
    } else {
      mark->hide();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor cyan = colour(theme::CYAN);
    p.setPen(QPen(cyan, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5));
    const QString words = QStringLiteral("Drop to open the message");
    p.setFont(detail::font(theme::FONT_B));
    const QFontMetrics fm(p.font());
    const QRect pill(width() / 2 - fm.horizontalAdvance(words) / 2 - 16, 12, fm.horizontalAdvance(words) + 32,
                     fm.height() + 14);
    p.setPen(QPen(cyan, 1));
    p.setBrush(colour(theme::CARD));
    p.drawRect(pill.adjusted(0, 0, -1, -1));
    p.setPen(colour(theme::INK));
    p.drawText(pill, Qt::AlignCenter, words);
  }
};

}  // namespace

void mark_drop(QWidget* window, bool on) { DropMark::over(window, on); }

}  // namespace detail

namespace {

// Takes drops of local files on a widget that is not a text box.
class FileDrops final : public QObject {
 public:
  FileDrops(std::function<void(const std::vector<std::string>&)> open, QObject* parent)
      : QObject(parent), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    QWidget* window = watched->isWidgetType() ? static_cast<QWidget*>(watched)->window() : nullptr;
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(e);
        const bool files = drag->mimeData() && !files_only(*drag->mimeData()).empty();
        // A web address is taken too, to be told that only files open.
        if (files || (drag->mimeData() && web_addresses_only(*drag->mimeData())))
          drag->acceptProposedAction();
        else
          drag->ignore();
        mark_drop(window, files);
        return true;
      }
      case QEvent::DragLeave: mark_drop(window, false); return false;
      case QEvent::Drop: {
        mark_drop(window, false);
        auto* drop = static_cast<QDropEvent*>(e);
        const std::vector<std::string> files =
            drop->mimeData() ? files_only(*drop->mimeData()) : std::vector<std::string>{};
        if (files.empty() && !(drop->mimeData() && web_addresses_only(*drop->mimeData()))) {
          drop->ignore();
          return true;
        }
        drop->acceptProposedAction();
        QTimer::singleShot(0, this, [this, files] { open_(files); });
        return true;
      }
      default: return false;
    }
  }

 private:
  std::function<void(const std::vector<std::string>&)> open_;
};

}  // namespace

void take_files(QWidget* target, std::function<void(const std::vector<std::string>&)> open) {
  if (text_box_takes_files(target, open)) return;
  target->setAcceptDrops(true);
  target->installEventFilter(new FileDrops(std::move(open), target));
}

}  // namespace quenbase::ui
