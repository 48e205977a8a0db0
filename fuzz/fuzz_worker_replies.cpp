// libFuzzer entry for what the window reads from its worker, which may have been
// taken over by the message it read: the first ten bytes say what the window asked
// (what, and the size of its input as eight bytes, and the message asked for as one),
// the rest is the body of one reply frame. The only failure allowed is
// ProtocolError; whatever decodes answers what was asked, fits its limit, holds no
// more findings than its bytes can spell (so that its memory stays a small multiple
// of them), and encodes back to the same bytes.
#include "_entry_phishing/worker_protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

namespace worker = entry_phishing::worker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  worker::Asked asked;
  asked.what = static_cast<worker::Asked::What>(data[0] % 5);
  for (int i = 0; i < 8; ++i) asked.bytes |= std::uint64_t{data[1 + i]} << (8 * i);
  asked.message = data[9] % 4;
  const std::string body(reinterpret_cast<const char*>(data) + 10, size - 10);
  try {
    const worker::Reply reply = worker::decode_reply(std::string(body), asked);
    const auto limit = worker::reply_limit(asked, static_cast<std::uint8_t>(body[0]));
    if (!limit || body.size() > *limit) std::abort();
    // A finding takes 45 bytes at least: sev, title, detail and two optional fields.
    if (const auto* a = std::get_if<worker::AnalyseReply>(&reply); a && a->result.findings.size() * 45 > body.size())
      std::abort();
    const worker::Frame frame = worker::encode(reply);
    if (frame.head.size() < 8 || frame.head.substr(8) + std::string(frame.tail) != body) std::abort();
  } catch (const worker::ProtocolError&) {
  }
  return 0;
}
