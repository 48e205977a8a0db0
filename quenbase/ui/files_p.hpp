// The kit's side of files dragged, dropped or pasted onto a window: which content
// counts as files, the mark the window shows while they are dragged over it, and
// the text box's own way of taking them.
#pragma once

#include <QMimeData>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace quenbase::ui::detail {

using FilesTaken = std::function<void(const std::vector<std::string>& paths)>;

// The local files that `source` holds when it holds nothing else: file addresses
// alone, or with a text that only repeats them (as file managers add). Empty when
// `source` carries any other content, which is then pasted as text.
std::vector<std::string> files_only(const QMimeData& source);

// Whether `source` holds addresses of things that are no local files (web pages)
// and nothing else; a drop of them is handed on as no files at all, for the
// program to say that only files open.
bool web_addresses_only(const QMimeData& source);

// Shows or hides, over the whole of `window`, the mark that a drop of files there
// will open them.
void mark_drop(QWidget* window, bool on);

// Hands `open` to `target` when it is the text box of a mono_box, which then takes
// dropped and pasted files itself; false for any other widget.
bool text_box_takes_files(QWidget* target, FilesTaken& open);

}  // namespace quenbase::ui::detail
