// What a message carries beyond its own text: the web addresses inside a PDF, an
// Office document, a calendar invitation or a QR code in a picture. Each reader is
// a pure function from the attachment's bytes to what the link checks read; none
// opens a file or a socket, and each is bounded in time and memory by its input
// (a reader that meets more than its limits stops and says so in `state`).
//
// These readers are large attack surfaces (PDF and ZIP above all): they are called
// only inside the sealed processes.
#pragma once

#include "quenbase/carried/content.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenbase::carried {

// What an attachment's bytes are, judged by the bytes first and by its file name
// and declared type only where the bytes cannot tell.
enum class Kind {
  other,     // nothing these readers look into
  pdf,
  office,    // Office Open XML: .docx, .xlsx, .pptx (a ZIP of XML parts)
  calendar,  // iCalendar (.ics)
  html,      // HTML, whatever its declared type
  svg,
  image,     // PNG, JPEG or GIF: looked at for QR codes
  message,   // an Internet message (.eml, message/rfc822)
  outlook,   // an Outlook .msg (a Compound File)
};

Kind kind_of(std::string_view bytes, std::string_view file_name, std::string_view declared_type);

// The web addresses of a PDF's actions (URI actions, and the file of Launch,
// GoToR, GoToE and SubmitForm actions when it is a web address) and of its text:
// first the document's actions (its open action, its outline), then page by
// page the page's actions, its annotations' actions (link annotations and any
// other with one) and the addresses in its text, where its content streams show
// the text as strings. Each link once.
// A locked file is opened as it is first (an owner password alone needs none),
// then with each of `passwords` in order (the first 32): `password` names the one
// that opened it; when none does, the state is `locked` and there are no links.
Content read_pdf(std::string_view bytes, std::span<const std::string> passwords = {});

// HYPERLINK fields (complex and simple) with their result as `shown`, hyperlinks
// that name an external relationship (a document's, with its text as `shown`; a
// sheet's, with its display text), then the external relationship targets that
// no hyperlink showed (an attached template, say). HTML parts go to `html`.
Content read_office(std::string_view bytes);

// URL properties, and the addresses in DESCRIPTION and LOCATION texts, of every
// component, each line unfolded and each text's escapes undone; an HTML
// description (X-ALT-DESC;FMTTYPE=text/html) goes to `html`. A text that does
// not open with BEGIN:VCALENDAR is `damaged`.
Content read_calendar(std::string_view bytes);

// The texts of the QR codes in a PNG, JPEG or GIF picture, in the order found.
// A picture larger than the reader decodes (its size is read from its header
// before any pixel) or one that does not decode gives none; one with a side
// shorter than a code's 21 modules is not decoded at all. A picture of more than
// a megapixel (2^20 pixels) is looked at reduced by the smallest whole factor
// that brings it within, so a code is found whose modules are about two reduced
// pixels wide or more.
std::vector<std::string> read_qr_codes(std::string_view image_bytes);

// The same, with how far the picture could be read: `read` once decoded (with
// codes or without) or too small to hold a code, `over_limit` for a picture too
// large to decode, `damaged` for one that is not a whole PNG, JPEG or GIF.
struct QrCodes {
  Content::State state = Content::State::read;
  std::vector<std::string> texts;
};
QrCodes read_picture(std::string_view image_bytes);

// Does now what the readers' libraries would otherwise do on first use and read a
// file for (libjpeg-turbo reads /proc/cpuinfo on 64-bit ARM): a process calls it
// before it seals itself, after which no file can be read.
void prepare_before_seal();

}  // namespace quenbase::carried
