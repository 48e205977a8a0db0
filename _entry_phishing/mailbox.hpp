// One message of a saved message file, chosen by its place: what the window's
// mailbox chooser reads when the user steps to another message of an mbox file.
#pragma once

#include "quenbase/msgfile.hpp"

#include <cstddef>
#include <string>

namespace entry_phishing {

// The message at `index` (from 0) of the file at `path`, with the number of
// messages the file holds. For a mailbox of several messages that is its message
// at `index`; any other file holds one message, its whole text, at index 0. Reads
// the file as msgfile::open_message does. Throws msgfile::OpenError, also for an
// index past the last message.
quenbase::msgfile::Opened open_message_at(const std::string& path, std::size_t index);

}  // namespace entry_phishing
