// The Compound File Binary container of an Outlook message, checked before any
// library is trusted with it.
#pragma once

#include <string_view>

namespace quenbase::msgfile {

// Checks that the container in `bytes` is whole: a header of a known form; every
// sector that the FAT and DIFAT chains, the directory chain, the mini FAT chain
// and the mini stream claim lies inside the file; the directory holds every entry
// its tree points to, each reached once; and each stream of the tree has a chain
// of sectors (or mini sectors) inside the file, long enough for its size, that no
// other chain shares. A file cut short, or one whose chains lead astray, fails
// here, where a library would read what it can and drop the rest without a word.
// Throws OpenError "damaged Outlook message: …" with the reason in words.
void check_container(std::string_view bytes);

}  // namespace quenbase::msgfile
