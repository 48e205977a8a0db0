// libFuzzer entry for what the window and its worker read from each other: the first
// byte says which side reads the rest, as the body of one frame. The only failure
// allowed is ProtocolError, and whatever decodes must encode back to the same bytes:
// the encoding has one spelling for each message, so nothing a decoder accepts is
// read two ways.
#include "_entry_phishing/worker_protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace worker = entry_phishing::worker;

namespace {

template <class Message>
void check_round_trip(const Message& message, const std::string& body) {
  const worker::Frame frame = worker::encode(message);
  // The frame is the length (8 bytes) and the body.
  if (frame.head.size() < 8 || frame.head.substr(8) + std::string(frame.tail) != body) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      const worker::Request request = worker::decode_request(std::string(body));
      check_round_trip(request, body);
    } else {
      const worker::Reply reply = worker::decode_reply(std::string(body));
      check_round_trip(reply, body);
    }
  } catch (const worker::ProtocolError&) {
  }
  return 0;
}
