// What a message carries, judged by the rules that judge the message itself: the
// links inside its attachments, further text parts and data: documents go through
// both link passes, each carrier on its own budget so that the body's findings
// never change; a locked PDF is tried with the passwords the body offers; a QR code
// in a picture is read as a link; a forward names its original sender; a message
// that is only a picture says so. Attached messages are handed back to analyse().
#include "quenbase/phishing/carried_checks_p.hpp"
#include "quenbase/phishing/domains_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>

namespace quenbase::phishing {

namespace {

// Carriers looked into per message; the rest are named in one note. Each carrier's
// own reader is bounded by its bytes, so this bounds the findings a message can
// bring, not the time.
constexpr std::size_t MAX_CARRIERS = 200;
// A readable text shorter than this beside a picture: the picture is the message.
constexpr std::size_t PICTURE_TEXT = 100;
// The quoted sender of a forward, as evidence.
constexpr std::size_t SHOWN_SENDER = 160;
// A file's kind is told from this many of its first bytes: the marks of every kind
// stand in the first kilobyte, and a message shows the first lines of its header
// block there.
constexpr std::size_t SNIFFED_BYTES = 1024;

// How the checks read a carrier.
enum class Reading { none, text, html, pdf, office, calendar, image, message };

Reading reading_of(carried::Kind kind) {
  switch (kind) {
    case carried::Kind::pdf: return Reading::pdf;
    case carried::Kind::office: return Reading::office;
    case carried::Kind::calendar: return Reading::calendar;
    case carried::Kind::html:
    case carried::Kind::svg: return Reading::html;
    case carried::Kind::image: return Reading::image;
    case carried::Kind::message: return Reading::message;
    case carried::Kind::other:
    case carried::Kind::outlook: break;  // an Outlook file is opened by the message-file reader, not here
  }
  return Reading::none;
}

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && text::iequals_ascii(name.substr(name.size() - suffix.size()), suffix);
}

bool is_attached_message_type(std::string_view type) {
  return type == "message/rfc822" || type == "message/global" || type == "message/news";
}

// What the declared type and the file name say, for the carriers that the checks
// read themselves (text, HTML, SVG, messages): a part that the byte sniffer passes
// over is still one of these when it says so.
Reading declared_reading(std::string_view name, std::string_view type) {
  if (type == "text/html" || type == "application/xhtml+xml" || type == "image/svg+xml" ||
      ends_with_ci(name, ".html") || ends_with_ci(name, ".htm") || ends_with_ci(name, ".svg"))
    return Reading::html;
  if (is_attached_message_type(type) || ends_with_ci(name, ".eml")) return Reading::message;
  if (type.starts_with("text/") && type != "text/calendar") return Reading::text;
  return Reading::none;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

// Characters of `text`, a run of white space counting as one, up to `cap`.
std::size_t shown_length_of_text(std::string_view text, std::size_t cap) {
  std::size_t length = 0;
  bool in_space = true;
  for (std::size_t pos = 0; pos < text.size() && length < cap;) {
    const bool space = text::is_space(text::next_code_point(text, pos));
    if (!space || !in_space) ++length;
    in_space = space;
  }
  return length;
}

bool starts_with_ci(std::string_view s, std::size_t pos, std::string_view lower) {
  return s.size() - pos >= lower.size() && text::iequals_ascii(s.substr(pos, lower.size()), lower);
}

// The characters that an HTML text shows, counted as shown_length_of_text counts, up
// to `cap`: tags, comments and the insides of style and script elements show none
// (they part words as a space does), and a character reference shows one. Each byte
// is passed once.
std::size_t shown_length(std::string_view html, std::size_t cap) {
  std::size_t length = 0;
  bool in_space = true;
  auto shown = [&](bool space) {
    if (!space || !in_space) ++length;
    in_space = space;
  };
  for (std::size_t i = 0; i < html.size() && length < cap;) {
    const char c = html[i];
    if (c == '<') {
      std::string_view closing;
      if (starts_with_ci(html, i, "<!--")) closing = "-->";
      else if (starts_with_ci(html, i, "<style")) closing = "</style";
      else if (starts_with_ci(html, i, "<script")) closing = "</script";
      std::size_t end = i + 1;
      if (!closing.empty()) {
        while (end < html.size() && !starts_with_ci(html, end, closing)) ++end;
        end = std::min(end + closing.size(), html.size());
        if (closing == "-->") --end;  // its ">" ends it
      }
      end = html.find('>', end);
      i = end == std::string_view::npos ? html.size() : end + 1;
      shown(true);
      continue;
    }
    if (c == '&') {
      const std::size_t semicolon = html.find(';', i);
      if (semicolon != std::string_view::npos && semicolon - i <= 10) {
        shown(starts_with_ci(html, i, "&nbsp;"));
        i = semicolon + 1;
        continue;
      }
    }
    // One character for each byte that begins one; ASCII white space is space.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) shown(c == ' ' || (c >= '\t' && c <= '\r'));
    ++i;
  }
  return length;
}

class CarriedScan {
 public:
  CarriedScan(const CarriedFacts& facts, const Readers& readers, std::vector<text::Utf8Text>& messages)
      : facts_(facts), readers_(readers), messages_(messages) {}

  void run(std::vector<Finding>& out) {
    walk(*facts_.message);
    read_data_documents(facts_.html);
    check_forward(out);
    check_picture(out);
    for (Finding& f : carried_) out.push_back(std::move(f));
    if (skipped_)
      out.push_back(with_where(F("info", "Not every attachment was checked",
                                 "The message carries more files and parts than these checks look "
                                 "into; only the first " + std::to_string(MAX_CARRIERS) +
                                     " were examined."),
                               *skipped_));
  }

 private:
  static Finding with_where(Finding f, std::string where) {
    f.where = std::move(where);
    return f;
  }

  // A carrier is looked into while the budget lasts; the first one turned away is
  // named in the closing note.
  bool take(const std::string& name) {
    if (taken_ < MAX_CARRIERS) {
      ++taken_;
      return true;
    }
    if (!skipped_) skipped_ = name;
    return false;
  }

  void walk(const mime::ParsedMessage& part) {
    const std::string type = part.content_type();
    if (is_attached_message_type(type)) {
      ++leaves_;
      if (take(name_of(part.file_name(), type))) messages_.emplace_back(part.body_bytes());
      return;
    }
    if (part.has_subparts()) {
      for (const mime::ParsedMessage& sub : part.subparts()) walk(sub);
      return;
    }
    ++leaves_;
    leaf(part, type);
  }

  // The part's file name, or failing that what it is and where it stands.
  std::string name_of(const std::optional<std::string>& file_name, std::string_view type) const {
    if (file_name && !file_name->empty()) return *file_name;
    return "part " + std::to_string(leaves_) + " (" + std::string(type) + ")";
  }

  void leaf(const mime::ParsedMessage& part, const std::string& type) {
    const BodyParts& body = *facts_.body_parts;
    if (&part == body.readable_part || &part == body.html_part) return;
    // When a text part's charset was unknown, the whole paste was scanned in its place.
    if (body.failed && (type == "text/plain" || type == "text/html")) return;
    const std::optional<std::string> file_name = part.file_name();
    const std::string name = name_of(file_name, type);
    // What a file is shows in its first bytes; only a file that is then read is
    // decoded whole. (An Office file names its parts' types in its first entry, as
    // Office writes it; one that does not is still told by its name or type.) A
    // head that was cut ends at a line break, so that a text's last line is whole.
    std::string bytes = part.body_bytes(SNIFFED_BYTES);
    const bool cut = bytes.size() == SNIFFED_BYTES;  // else it is the whole body
    if (cut) {
      const std::size_t last_break = bytes.rfind('\n');
      if (last_break != std::string::npos) bytes.resize(last_break + 1);
    }
    if (text::trim(bytes).empty()) return;
    Reading reading = reading_of(readers_.kind_of(bytes, name, type));
    if (reading == Reading::none) reading = declared_reading(file_name.value_or(""), type);
    if (reading == Reading::image || type.starts_with("image/")) note_picture(file_name);
    if (reading == Reading::none || !take(name)) return;
    if (cut) bytes = part.body_bytes();  // the head told the kind; the reader reads it all
    read(reading, name, bytes, [&] {
      if (!type.starts_with("text/")) return text::to_valid_utf8(bytes);
      try {
        return part.text_content();
      } catch (const mime::UnknownCharset&) {
        return text::to_valid_utf8(bytes);
      }
    });
  }

  void note_picture(const std::optional<std::string>& file_name) {
    if (picture_seen_) return;
    picture_seen_ = true;
    if (file_name && !file_name->empty()) picture_name_ = *file_name;
  }

  template <typename TextOf>
  void read(Reading reading, const std::string& name, const std::string& bytes, TextOf text_of) {
    switch (reading) {
      case Reading::none: return;
      case Reading::message: messages_.emplace_back(bytes); return;
      case Reading::text: add(name, name, _check_carried_links(text_of(), {})); return;
      case Reading::html: {
        const std::string html = text_of();
        add(name, name, _check_carried_links({}, html));
        read_data_documents(html);
        return;
      }
      case Reading::pdf: read_content(name, readers_.read_pdf(bytes, passwords())); return;
      case Reading::office: read_content(name, readers_.read_office(bytes)); return;
      case Reading::calendar: read_content(name, readers_.read_calendar(bytes)); return;
      case Reading::image: {
        const std::vector<std::string> codes = readers_.read_qr_codes(bytes);
        if (!codes.empty()) add(name, "the QR code in " + name, _check_carried_links(joined(codes), {}));
        return;
      }
    }
  }

  // The documents in the data: addresses of an HTML text. Those inside a data:
  // document are not followed further.
  void read_data_documents(std::string_view html) {
    if (html.empty() || in_data_document_) return;
    in_data_document_ = true;
    for (DataDocument& doc : _data_documents(html, MAX_CARRIERS)) {
      const std::string name = "data URI " + std::to_string(++data_documents_);
      Reading reading = reading_of(readers_.kind_of(doc.bytes, {}, doc.type));
      if (reading == Reading::none) reading = declared_reading({}, doc.type);
      if (reading == Reading::none || reading == Reading::message || !take(name)) continue;
      read(reading, name, doc.bytes, [&] { return text::to_valid_utf8(doc.bytes); });
    }
    in_data_document_ = false;
  }

  void read_content(const std::string& name, const carried::Content& content) {
    std::vector<std::string> urls;
    urls.reserve(content.links.size());
    for (const carried::Link& link : content.links) urls.push_back(link.url);
    add(name, name, _check_carried_links(joined(urls), joined(content.html), content.links));

    using State = carried::Content::State;
    if (content.password)
      carried_.push_back(with_where(
          F("info", "Attachment locked with a password that the message gives: " + name,
            "The file is protected by a password, and the message itself says what it is. Mail "
            "filters cannot look inside a locked file, so sending the password beside it is a "
            "well-known way past them. It was opened with that password and its links checked.",
            *content.password),
          name));
    if (content.state == State::locked)
      carried_.push_back(with_where(
          F("info", "Locked attachment could not be checked: " + name,
            "The file is protected by a password, and nothing in the message opened it, so what "
            "it holds could not be examined. Locking a file is a well-known way past mail "
            "filters.",
            name),
          name));
    if (content.state == State::over_limit)
      carried_.push_back(with_where(
          F("info", "Attachment too large to check fully: " + name,
            "It holds more than these checks look into, so only part of it was examined; links "
            "in the rest were not seen.",
            name),
          name));
  }

  // The findings of one carrier: the evidence says where, as `label` names it.
  void add(const std::string& where, const std::string& label, std::vector<Finding> found) {
    for (Finding& f : found) {
      f.evidence = "in " + label + ": " + f.evidence.value_or("");
      f.where = where;
      carried_.push_back(std::move(f));
    }
  }

  // The body offers the same passwords to every locked file; they are looked for
  // only when a PDF is there to try them on.
  std::span<const std::string> passwords() {
    if (!passwords_) passwords_ = _offered_passwords(facts_.body);
    return *passwords_;
  }

  void check_forward(std::vector<Finding>& out) const {
    const BodyParts& body = *facts_.body_parts;
    if (body.failed || body.readable.empty()) return;
    const std::optional<Forward> forward = _forwarded_block(body.readable, facts_.subject);
    if (!forward) return;
    std::string detail =
        "The message opens with another one that was forwarded. The sender and authentication "
        "checks judge the person who forwarded it, not the original sender, who stands only in "
        "the quoted block, where anyone can write anything.";
    std::optional<std::string> evidence;
    if (forward->original_from) {
      detail += " The look-alike, brand and top-level-domain checks also ran on the quoted address.";
      evidence = "Original sender: " + text::cut(*forward->original_from, SHOWN_SENDER);
    }
    out.push_back(with_where(F("info", "Forwarded message: the sender checks see whoever forwarded it",
                               std::move(detail), std::move(evidence)),
                             "forward"));
    if (!forward->original_from) return;
    std::vector<Finding> quoted;
    _check_sender_domain(*forward->original_from, _domain_of(*forward->original_from), quoted);
    for (Finding& f : quoted) {
      f.title = "In the forwarded message: " + f.title;
      out.push_back(with_where(std::move(f), "forward"));
    }
  }

  void check_picture(std::vector<Finding>& out) const {
    const BodyParts& body = *facts_.body_parts;
    if (!picture_seen_ || body.failed) return;
    // When the readable text is the HTML with its tags taken out, what a reader sees
    // of it is counted: style sheets and scripts show nothing.
    const std::size_t length = body.readable_part == nullptr && body.html_part != nullptr
                                   ? shown_length(body.html, PICTURE_TEXT)
                                   : shown_length_of_text(body.readable, PICTURE_TEXT);
    if (length >= PICTURE_TEXT) return;
    out.push_back(with_where(
        F("info", "The message is a picture of text",
          "Almost everything this message shows is in an image, and these checks cannot read "
          "the text in a picture. Sending a picture of text is a well-known way past mail "
          "filters: judge what it asks of you as you would any other request.",
          picture_name_),
        "picture"));
  }

  const CarriedFacts& facts_;
  const Readers& readers_;
  std::vector<text::Utf8Text>& messages_;
  std::vector<Finding> carried_;
  std::optional<std::vector<std::string>> passwords_;
  std::optional<std::string> skipped_;
  std::optional<std::string> picture_name_;
  std::size_t taken_ = 0;
  std::size_t leaves_ = 0;
  std::size_t data_documents_ = 0;
  bool picture_seen_ = false;
  bool in_data_document_ = false;
};

}  // namespace

const Readers& real_readers() {
  static const Readers readers{carried::kind_of, carried::read_pdf, carried::read_office,
                               carried::read_calendar, carried::read_qr_codes};
  return readers;
}

void _check_carried(const CarriedFacts& facts, const Readers& readers, std::vector<Finding>& findings,
                    std::vector<text::Utf8Text>& attached_messages) {
  CarriedScan(facts, readers, attached_messages).run(findings);
}

}  // namespace quenbase::phishing
