// The finding row of the kit, with what a screen reader says for it and what
// "Copy finding" copies.
#include "quenbase/text.hpp"
#include "accessible_p.hpp"
#include "detail_p.hpp"

#include <QLabel>

#include <algorithm>

#include <optional>
#include <string>

namespace quenbase::ui {

using namespace detail;

std::string row_reading(std::string_view severity, std::string_view title, std::string_view detail,
                        std::optional<std::string_view> fix, std::optional<std::string_view> evidence) {
  std::string out = std::string(severity) + ", " + std::string(title) + ", " + std::string(detail);
  if (evidence && !evidence->empty()) out += ", " + text::cut(*evidence, 400);
  if (fix && !fix->empty()) out += ", Fix: " + std::string(*fix);
  return out;
}

namespace {

// One line of a copied text: its own line breaks become blanks.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

std::string row_copy(std::string_view severity, std::string_view title, std::string_view detail,
                     std::optional<std::string_view> fix, std::optional<std::string_view> evidence) {
  std::string out = utf8(qs(severity).toUpper()) + "\n" + one_line(title) + "\n" + one_line(detail);
  if (evidence && !evidence->empty()) out += "\n" + one_line(*evidence);
  if (fix && !fix->empty()) out += "\nFix: " + one_line(*fix);
  return out;
}

QWidget* finding_row(QWidget* parent, std::string_view severity, std::string_view title, std::string_view detail,
                     std::optional<std::string_view> fix, std::optional<std::string_view> evidence) {
  const std::string_view tone = theme::lookup(theme::SEVERITY, severity).value_or(theme::INK_3);
  const Pack under_detail_3{.fill = Fill::x, .padx = {20, 0}, .pady = {3, 0}};

  // Each container is placed once it is filled: a container that is placed is laid
  // out at once, and again for every child that it gets afterwards.
  QWidget* row = container(parent, theme::CARD);
  QWidget* area = container(row, theme::CARD);
  QWidget* top = container(area, theme::CARD);
  pack(label(top, "\u25CF", tone, theme::FONT), {.side = Side::left, .padx = {0, 8}});
  QLabel* heading = label(top, title, theme::INK, theme::FONT_B);
  // A title too long for the line gives up its end rather than pushing the word
  // out of sight or running under it.
  heading->setMinimumWidth(std::min(heading->sizeHint().width(), heading->fontMetrics().horizontalAdvance(QStringLiteral("Title"))));
  QLabel* word = label(top, utf8(qs(severity).toUpper()), tone, theme::MONO_S);
  // The word is placed before the title, so that it is served first: on a line too
  // narrow for both, the title gives way and the word stays whole at the right.
  pack(word, {.side = Side::right, .padx = {8, 0}});
  pack(heading, {.side = Side::left});
  pack(top, {.fill = Fill::x});
  pack(label(area, detail, theme::INK_2, theme::FONT_SUB, 760), {.fill = Fill::x, .padx = {20, 0}, .pady = {4, 0}});
  if (evidence && !evidence->empty())
    pack(label(area, text::cut(*evidence, 400), theme::CYAN, theme::MONO_S, 760), under_detail_3);
  if (fix && !fix->empty())
    pack(label(area, "Fix: " + std::string(*fix), theme::GOOD, theme::FONT_SUB, 760), under_detail_3);
  pack(area, {.fill = Fill::x, .padx = 14, .pady = 10});
  give_role(row, QAccessible::ListItem);  // before anything asks for the row's interface
  row->setAccessibleName(qs(row_reading(severity, title, detail, fix, evidence)));
  const std::string copied = row_copy(severity, title, detail, fix, evidence);
  row->setProperty(COPY_TEXT, qs(copied));
  for (QLabel* l : row->findChildren<QLabel*>()) selectable(l, {{"Copy finding", [copied] { copy_text(copied); }}});
  return pack(row, {.fill = Fill::x, .padx = 1, .pady = 1});
}

}  // namespace quenbase::ui
