// What a message carries beyond its own text — attachments, further text parts,
// documents in data: addresses, QR codes in pictures, attached messages, a quoted
// forward — judged by the same rules as the message itself. Every finding made
// here names where it was found (Finding::where), so that the findings of the
// message's own checks can always be told apart.
#pragma once

#include "quenbase/carried.hpp"
#include "quenbase/mime.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/phishing/checks_p.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenbase::phishing {

// The readers of carried content that the analysis calls. analyse() uses the real
// ones; tests hand in their own to show what the checks make of a reader's answer.
struct Readers {
  std::function<carried::Kind(std::string_view bytes, std::string_view file_name, std::string_view type)>
      kind_of;
  std::function<carried::Content(std::string_view bytes, std::span<const std::string> passwords)> read_pdf;
  std::function<carried::Content(std::string_view bytes)> read_office;
  std::function<carried::Content(std::string_view bytes)> read_calendar;
  std::function<std::vector<std::string>(std::string_view bytes)> read_qr_codes;
};
const Readers& real_readers();

// analyse() with the given readers.
AnalysisResult _analyse_with(std::optional<std::string_view> raw, const Readers& readers);

// The link findings of one carrier: anchors for the links that show a text of their
// own, then both passes over `html`, and the address pass over `body` then `html`,
// with the address pass's limits counted for this carrier alone.
std::vector<Finding> _check_carried_links(std::string_view body, std::string_view html,
                                          std::span<const carried::Link> links = {});

// What the checks of one message read of it besides its headers.
struct CarriedFacts {
  const mime::ParsedMessage* message = nullptr;
  const BodyParts* body_parts = nullptr;
  std::string_view body;     // the body of the analysis (the whole paste when no text part gave any)
  std::string_view html;     // the HTML the link checks scanned
  std::string_view subject;  // the full decoded subject
};

// The findings about what the message carries, in this order: the forward, the
// picture, then each carrier in the order of the parts. The texts of attached
// messages are handed back in their order, for the caller to analyse.
void _check_carried(const CarriedFacts& facts, const Readers& readers, std::vector<Finding>& findings,
                    std::vector<text::Utf8Text>& attached_messages);

// Candidate passwords that a text offers: the word after "password:", "senha:",
// "PIN:" and their kin, in order, without repeats.
std::vector<std::string> _offered_passwords(std::string_view text);

// A forwarded block at the opening of a readable text.
struct Forward {
  std::optional<std::string> original_from;  // the quoted From value, when the block has one
};
std::optional<Forward> _forwarded_block(std::string_view readable, std::string_view subject);

// One document in a data: address of an HTML text.
struct DataDocument {
  std::string type;   // lower-case media type, "text/plain" when none is given
  std::string bytes;  // the data, its base64 or percent-encoding undone
};
// The data: addresses of `html`, in order, at most `limit` of them.
std::vector<DataDocument> _data_documents(std::string_view html, std::size_t limit);

}  // namespace quenbase::phishing
