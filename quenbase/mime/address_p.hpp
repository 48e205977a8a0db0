// Normal form of address headers (From, Reply-To). Internal to quenbase::mime.
#pragma once

#include "codec_p.hpp"

#include <string>
#include <string_view>

namespace quenbase::mime::detail {

// Renders an unfolded address-list value: each mailbox as `name <address>` or
// the bare address, names with RFC 5322 specials in double quotes (after their
// encoded words are decoded), comments dropped, mailboxes joined by ", ",
// groups as `name: members;`. Encoded words are decoded in display names,
// group names and phrases, never in an address: its local part and domain
// render as written. Never fails; one pass over the value, so
// unbalanced quotes, brackets and comments and any number of "@" cost linear time.
std::string render_address_list(std::string_view value, Charsets& charsets);

}  // namespace quenbase::mime::detail
