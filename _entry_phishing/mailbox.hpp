// One message of a saved message file, chosen by its place: what the worker reads
// when the user steps to another message of an mbox file in the window.
#pragma once

#include "quenbase/msgfile.hpp"

#include <cstddef>
#include <string_view>

namespace entry_phishing {

// The message at `index` (from 0) of a file's bytes, with the number of messages
// the file holds: for a mailbox of several messages its message at `index`, for
// any other file its one message at index 0, as msgfile::open_bytes gives it. A
// pure function of the bytes. Throws msgfile::OpenError, also for an index past
// the last message.
quenbase::msgfile::Opened open_bytes_at(std::string_view bytes, std::size_t index);

}  // namespace entry_phishing
