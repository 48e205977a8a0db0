// A multipart body whose "--" lines were chosen to collide under an unkeyed string
// hash: std::hash<std::string_view>, which gives the same value in every run (in
// libstdc++ a MurmurHash2 variant with a fixed seed). 16,000 distinct lines agree
// in the low 15 bits of that hash, so an open-addressing table of up to 32,768
// slots keyed by it piles them into one cluster; the last line is then repeated to
// the wanted size, each repetition a lookup at the far end of the cluster.
// Lines hashed under a per-process random key spread out as ordinary lines do.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline const std::vector<std::string>& colliding_tokens() {
  static const std::vector<std::string> tokens = [] {
    constexpr std::size_t WANTED = 16000;
    constexpr std::size_t LOW_BITS = (1u << 15) - 1;
    constexpr std::string_view DIGITS = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> found;
    found.reserve(WANTED);
    std::string token = "collide-000000000";
    const std::size_t first_digit = token.find('0');
    std::size_t target = 0;
    // A brute-force search over a counter written in base 62: about 2^15 tries
    // per hit, a few seconds in all.
    for (unsigned long long n = 0; found.size() < WANTED; ++n) {
      unsigned long long v = n;
      for (std::size_t i = token.size(); i-- > first_digit; v /= DIGITS.size()) token[i] = DIGITS[v % DIGITS.size()];
      const std::size_t h = std::hash<std::string_view>{}(token) & LOW_BITS;
      if (found.empty()) target = h;
      if (h == target) found.push_back(token);
    }
    return found;
  }();
  return tokens;
}

// A multipart message of about `size` bytes made of the colliding delimiter lines.
inline std::string colliding_delimiters(std::size_t size) {
  std::string s = "From: a@b.example\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n\npart\n";
  for (const std::string& t : colliding_tokens()) s.append("--").append(t).append("\n");
  const std::string last = "--" + colliding_tokens().back() + "\n";
  while (s.size() < size) s += last;
  return s + "--b--\n";
}

}  // namespace bench
