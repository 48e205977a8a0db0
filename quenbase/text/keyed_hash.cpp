/*
 * Hashes a text with SipHash. The key seeds four 64-bit state words, the text is absorbed eight
 * bytes at a time, a last word adds the leftover bytes and the length, and further rounds mix the
 * state before it is folded into one number. The keyed entry point supplies the process key and
 * the round counts. Its results differ from one process to the next, so they must not be stored or
 * sent elsewhere.
 */
#include "quenbase/text/keyed_hash.hpp"

#include <array>
#include <random>

namespace quenbase::text {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

std::uint64_t load_le64(const char* p) {
  std::uint64_t v = 0;
  // Starting from the highest byte leaves p[0] lowest, whatever the machine's byte order: 01
  // followed by seven zero bytes gives 1.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Drawn once, on first use, and never changed: lookups made by different threads
// and different messages of one process agree.
const std::array<std::uint64_t, 2>& process_key() {
  static const std::array<std::uint64_t, 2> key = [] {
    std::random_device device;
    auto draw64 = [&device] {
      return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
    };
    return std::array<std::uint64_t, 2>{draw64(), draw64()};
  }();
  return key;
}

}  // namespace

std::uint64_t siphash(std::uint64_t key0, std::uint64_t key1, std::string_view s, int compression_rounds,
                      int finalisation_rounds) noexcept {
  SipState st{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
              key1 ^ 0x7465646279746573ULL};
  const std::size_t whole = s.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) st.absorb(load_le64(s.data() + i), compression_rounds);
  // At most seven bytes are left over, so the top byte is free for the length modulo 256. Eleven
  // bytes give whole = 8, three bytes in bits 0 to 23 and 0x0B on top. Empty text still absorbs
  // one word.
  std::uint64_t last = static_cast<std::uint64_t>(s.size() & 0xFF) << 56;
  for (std::size_t i = whole; i < s.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * (i - whole));
  st.absorb(last, compression_rounds);
  st.v2 ^= 0xFF;
  for (int i = 0; i < finalisation_rounds; ++i) st.round();
  return st.v0 ^ st.v1 ^ st.v2 ^ st.v3;
}

std::uint64_t keyed_hash(std::string_view s) noexcept {
  const auto& key = process_key();
  // One compression and three finalisation rounds: SipHash-1-3, the variant that
  // hash tables commonly use.
  return siphash(key[0], key[1], s, 1, 3);
}

}  // namespace quenbase::text
