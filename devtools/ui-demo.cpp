// Renders a window built from the kit to a PNG file, for looking at the kit's
// layout and colours without a desktop (run with QT_QPA_PLATFORM=offscreen).
//
//   ui-demo analyser OUT.png   the analyser's layout: message box, buttons, verdict card, findings
//   ui-demo kit OUT.png        the other factories: card, heading, fields, danger button, status colours
//   ui-demo MODE OUT.png X Y W H ZOOM   only that part of the window, enlarged ZOOM times
#include "quenbase/theme.hpp"
#include "quenbase/ui.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace theme = quenbase::theme;
namespace ui = quenbase::ui;
using ui::Fill;
using ui::Side;

namespace {

// Builds a still layout: the button handlers are empty and the texts are made up, so no analysis
// runs. The left column takes the spare width through expand, while the right one is held at 480,
// so of the 1060 that main asks for the left gets at most 1060 - 480 - 16 = 564.
void analyser(ui::App& app) {
  app.badge("Offline \u00B7 nothing stored", theme::GOOD);
  app.badge("Demo", theme::CYAN);

  QWidget* left = ui::pack(ui::container(app.body, theme::GROUND),
                           {.side = Side::left, .fill = Fill::both, .expand = true});
  ui::pack(ui::label(left, "The email", theme::INK_2, theme::FONT_B), {.anchor = ui::Anchor::w});
  // A short hint: one unwrapped line as long as the analyser's own asks for most of the body's width.
  ui::pack(ui::label(left, "In most clients: More \u2192 Show original.", theme::INK_3, theme::FONT_SUB),
           {.pady = {2, 6}, .anchor = ui::Anchor::w});
  // mono_box returns two widgets: the frame is the one to place in the layout, and the text box
  // inside it is the one to fill.
  auto [frame, text] = ui::mono_box(left, 26, "word");
  ui::pack(frame, {.fill = Fill::both, .expand = true});
  std::string sample = "From: \"PayPal\" <service@paypa1-secure.top>\nSubject: Your account is limited\n\n";
  for (int i = 0; i < 60; ++i) sample += "Line " + std::to_string(i) + " of a long message body that wraps at word boundaries.\n";
  text->setPlainText(QString::fromStdString(sample));

  QWidget* row = ui::pack(ui::container(left, theme::GROUND), {.fill = Fill::x, .pady = 10});
  ui::pack(ui::button(row, "Analyse", [] {}, true), {.side = Side::left});
  ui::pack(ui::button(row, "Clear", [] {}), {.side = Side::left, .padx = 8});
  // pack hands back the widget it was given, still typed as a button, so it can be placed first
  // and disabled afterwards. That puts the disabled look beside two enabled buttons.
  QPushButton* save = ui::pack(ui::button(row, "Save report", [] {}), {.side = Side::left});
  save->setEnabled(false);

  QWidget* right = ui::container(app.body, theme::GROUND);
  ui::keep_size(right, 480, 0);
  ui::pack(right, {.side = Side::left, .fill = Fill::both, .padx = {16, 0}});
  QWidget* verdict = ui::pack(ui::container(right, theme::GROUND), {.fill = Fill::x});
  QWidget* card = ui::pack(ui::container(verdict, theme::CARD, theme::BAD), {.fill = Fill::x});
  // The padding sits on this inner container, which keeps the text off the card's edge. With 16 on
  // each side the 480 column leaves 448, so the 430 given to the two long labels below fits.
  QWidget* in = ui::pack(ui::container(card, theme::CARD), {.fill = Fill::x, .padx = 16, .pady = 13});
  ui::pack(ui::label(in, "Phishing", theme::BAD, theme::FONT_H), {.fill = Fill::x});
  ui::pack(ui::label(in, "Do not click anything in this message. Delete it, and if it claims to come from a "
                         "service you use, go to that service by typing its address yourself.",
                     theme::INK_2, theme::FONT_SUB, 430),
           {.fill = Fill::x, .pady = {5, 0}});
  ui::pack(ui::label(in, "From: \"PayPal\" <service@paypa1-secure.top>", theme::INK_3, theme::MONO_S, 430),
           {.fill = Fill::x, .pady = {8, 0}});

  ui::Scroller list = ui::Scroller(right).pack({.fill = Fill::both, .expand = true, .pady = {10, 0}});
  // The last name is not a real severity; it shows how finding_row draws one it is not expected to
  // know. The loop bound and the count in the status line are both written out as 7, so change
  // them together with this list.
  const char* sev[] = {"critical", "high", "medium", "low", "info", "good", "bogus"};
  for (int i = 0; i < 7; ++i) {
    // The two optional texts vary by row so that several shapes of row appear: i = 1 (high) has
    // both, i = 3 and 5 (low and good) have the address alone, and the even rows have neither. The
    // address is one long word without spaces, a hard case for wrapping.
    QWidget* r = ui::finding_row(list.inner, sev[i], std::string("Finding number ") + std::to_string(i + 1),
                                 "The sender's domain imitates a well-known brand with look-alike characters; "
                                 "the detail wraps at 760 px or at the row's width when that is narrower.",
                                 i == 1 ? std::optional<std::string_view>("Check the address by hand.") : std::nullopt,
                                 i % 2 ? std::optional<std::string_view>("https://paypa1-secure.top/login?session="
                                                                         "0123456789abcdef0123456789abcdef0123456789")
                                       : std::nullopt);
    // Rows go into list.inner, their parent, and not into the scroller itself; the 8 below each
    // one separates it from the next.
    ui::pack(r, {.fill = Fill::x, .pady = {0, 8}});
  }
  app.say("7 signal(s) found. Nothing was uploaded or saved.", theme::BAD);
}

// Shows what the analyser layout leaves out: a card of fixed width 360 on the left, and beside it
// a column that expands over the rest. As there, nothing is wired up, and the saved path in the
// status line is only sample text.
void kit(ui::App& app) {
  app.badge("Kit", theme::CYAN);
  QWidget* c = ui::pack(ui::card(app.body), {.side = Side::left, .fill = Fill::y});
  ui::keep_size(c, 360, 0);
  QWidget* in = ui::pack(ui::container(c), {.fill = Fill::both, .expand = true, .padx = 16, .pady = 12});
  ui::pack(ui::heading(in, "Sign in"), {.anchor = ui::Anchor::w});
  ui::field(in, "User name", "alice");
  ui::field(in, "Password", "secret", 32, "*");
  QWidget* row = ui::pack(ui::container(in), {.fill = Fill::x, .pady = {14, 0}});
  ui::pack(ui::button(row, "Delete", [] {}, false, true), {.side = Side::left});
  // Both buttons set the last flag, which the analyser layout never does, and differ in the one
  // before it, which Analyse sets too. Qt reads an ampersand in a button's text as a shortcut
  // mark, so this caption also shows whether the sign survives.
  ui::pack(ui::button(row, "Delete & go", [] {}, true, true), {.side = Side::left, .padx = {8, 0}});

  QWidget* side = ui::pack(ui::container(app.body), {.side = Side::left, .fill = Fill::both, .expand = true,
                                                     .padx = {16, 0}});
  ui::pack(ui::heading(side, "Heading 15", 15), {.anchor = ui::Anchor::w});
  ui::pack(ui::label(side, "Default label (INK_2, FONT)"), {.anchor = ui::Anchor::w});
  ui::pack(ui::label(side, "Two lines,\nboth aligned left", theme::INK_3, theme::FONT_SUB), {.anchor = ui::Anchor::w});
  ui::pack(ui::entry(side, 20), {.pady = 6, .anchor = ui::Anchor::w});
  // Called without the "word" argument used in the analyser layout, so the long line below shows
  // the unwrapped case.
  auto [frame, text] = ui::mono_box(side, 8);
  ui::pack(frame, {.fill = Fill::x});
  text->setPlainText("A box without wrapping: this long line is not broken and runs out of the box on the right side");
  app.say("Saved /tmp/report.pdf", theme::GOOD);
}

}  // namespace

int main(int argc, char** argv) {
  // As on a desktop screen: the offscreen platform's own screen is 800 x 800 pixels,
  // smaller than the window, which would be cut to fit it.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty() || qgetenv("QT_QPA_PLATFORM") == "offscreen")
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUENDRY_DESKTOP_SCREEN);
  // Must come after the platform variable is set, because Qt picks its platform while this object
  // is built, and before ui::App, because widgets need it to exist.
  QApplication qt(argc, argv);
  // Only "kit" is compared for, so any other word gives the analyser layout.
  const std::string mode = argc > 1 ? argv[1] : "analyser";
  const std::string out = argc > 2 ? argv[2] : "ui-demo.png";
  ui::App app(mode == "kit" ? "Kit Demo" : "Phishing Analyser",
              "Paste the message \u2014 headers too, if you can get them. Nothing leaves this machine.", 1060, 800);
  if (mode == "kit")
    kit(app);
  else
    analyser(app);
  app.root->show();
  // Handling one event can post others, such as a layout that asks for a repaint, so a few passes
  // run before the picture is taken.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  QPixmap shot = app.root->grab();
  // The part is cut out only when all five numbers are given, ZOOM being argv[7]; with fewer they
  // are ignored and the whole window is saved.
  if (argc > 7) {
    const int zoom = std::atoi(argv[7]);
    // Cuts first and enlarges after, so X Y W H count in unenlarged pixels: 100 50 40 30 4 takes a
    // 40 x 30 piece and saves 160 x 120. The fast transformation repeats pixels without blending
    // them, which keeps edges and colours exact for inspection.
    shot = shot.copy(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    shot = shot.scaled(shot.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  // No format is passed, so Qt takes it from the suffix of the file name, and a name without a
  // known one fails here.
  if (!shot.save(QString::fromStdString(out))) {
    std::fprintf(stderr, "could not write %s\n", out.c_str());
    return 1;
  }
  // Prints the size of the window, which is not that of the picture when a part was cut out.
  std::printf("%s %dx%d\n", out.c_str(), app.root->width(), app.root->height());
  return 0;
}
