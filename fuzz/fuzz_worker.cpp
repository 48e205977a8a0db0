// libFuzzer entry for what the worker reads from the window: the body of one request
// frame. The only failure allowed is ProtocolError, and whatever decodes must encode
// back to the same bytes: the encoding has one spelling for each request, so nothing
// the decoder accepts is read two ways. (The window's side: fuzz_worker_replies.)
#include "_entry_phishing/worker_protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace worker = entry_phishing::worker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  try {
    const worker::Request request = worker::decode_request(std::string(body));
    const worker::Frame frame = worker::encode(request);
    // The frame is the length (8 bytes) and the body.
    if (frame.head.size() < 8 || frame.head.substr(8) + std::string(frame.tail) != body) std::abort();
  } catch (const worker::ProtocolError&) {
  }
  return 0;
}
