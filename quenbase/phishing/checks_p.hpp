// The three stages of an analysis. Each stage reads what analyse() has taken from
// the message and appends findings; none fails on any input.
#pragma once

#include "quenbase/mime.hpp"
#include "quenbase/phishing.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenbase::phishing {

// What the sender and authentication checks read.
struct SenderFacts {
  std::string_view frm;                      // rendered From value, empty when absent
  std::optional<std::string> from_domain;    // empty counts as absent
  std::optional<std::string> reply_domain;
  std::optional<std::string> envelope_domain;
  bool headers_present = false;
  const mime::ParsedMessage* message = nullptr;  // for its Authentication-Results headers
};

// Stage 1: sender and authentication checks, in their fixed order.
void _check_sender(const SenderFacts& facts, std::vector<Finding>& findings);
// Its last three checks, which need no header but the From value: look-alike
// characters in the display name, an imitated brand and a high-abuse top-level domain.
void _check_sender_domain(std::string_view frm, const std::optional<std::string>& from_domain,
                          std::vector<Finding>& findings);

// Stage 2: the readable text and the HTML of the message (either may be empty).
std::pair<std::string, std::string> _body_text(const mime::ParsedMessage& msg);
// The same, with the parts they came from: the carried-content checks read every
// other text part.
struct BodyParts {
  // Views of the pasted text where a part's body is its text as it stands, else of
  // the decoded texts below.
  std::string_view readable, html;
  // Where decoding (or taking the tags out of the HTML) made a text: on the heap, so
  // that the views stay good when the whole is moved.
  std::unique_ptr<const std::string> readable_text, html_text;
  const mime::ParsedMessage* readable_part = nullptr;  // null when tag-stripped HTML or none
  const mime::ParsedMessage* html_part = nullptr;
  bool failed = false;  // a part's charset was unknown: both texts are empty
};
BodyParts _body_parts(const mime::ParsedMessage& msg);
// The link findings for a body and its HTML, in the order found.
std::vector<Finding> _check_links(std::string_view body, std::string_view html = {});

// Stage 3: one finding per risky attachment, in part order.
void _check_attachments(const mime::ParsedMessage& msg, std::vector<Finding>& findings);
// The rows of URGENCY that match somewhere in `text`, in table order.
std::vector<std::size_t> _urgency_rows(std::string_view text);
// At most one finding for pressure wording in the subject and the body.
std::optional<Finding> _check_wording(std::string_view subject, std::string_view body);

}  // namespace quenbase::phishing
