// What a reader of carried content gives: the links it found, and how far it
// could read. Kept apart from the readers' declarations (quenbase/carried.hpp)
// and within C++17, so that the unit built on qpdf, whose headers clang reads
// only as C++17, can fill it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenbase::carried {

// One web address found in a carrier.
struct Link {
  std::string url;    // as the carrier holds it
  std::string shown;  // the text the carrier shows for it (an Office field's display text); may be empty
};

struct Content {
  enum class State {
    read,        // everything was read
    locked,      // password-protected, and no password given opened it
    over_limit,  // larger than the reader will look into (entries, pages, decompressed size); what was read is kept
    damaged,     // not a readable file of its kind; what was read before the damage is kept
  };
  State state = State::read;
  std::vector<Link> links;        // in the carrier's own order
  std::vector<std::string> html;  // HTML documents inside (an Office document's HTML part, say)
  std::optional<std::string> password;  // the password that opened it, when one was needed
};

}  // namespace quenbase::carried
