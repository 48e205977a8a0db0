// A string hash whose collisions no input can plan: SipHash-1-3 under a key drawn
// at random once per process. Every hash table over message text uses it, so that
// a crafted message cannot make lookups degrade into linear scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenbase::text {

// SipHash-c-d of `s` under the 128-bit key (key0, key1), both halves read as
// little-endian words, as the reference implementation does.
std::uint64_t siphash(std::uint64_t key0, std::uint64_t key1, std::string_view s, int compression_rounds,
                      int finalisation_rounds) noexcept;

// SipHash-1-3 of `s` under this process's random key.
std::uint64_t keyed_hash(std::string_view s) noexcept;

// The hasher for std::unordered_* containers keyed by text; transparent, so that
// a std::string_view finds a std::string key without a copy.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(keyed_hash(s)); }
  std::size_t operator()(const std::string& s) const noexcept { return (*this)(std::string_view(s)); }
  std::size_t operator()(const char* s) const noexcept { return (*this)(std::string_view(s)); }
};

}  // namespace quenbase::text
