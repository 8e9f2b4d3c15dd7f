// Fuzz target: the receive path. The bytes go in once as a UDP datagram and once as a TCP stream
// cut into segments (the first byte picks the segment size); every message taken off the stream
// is split and parsed, and the matching walk runs on it as routing would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sip/matching.h"
#include "sip/receive.h"

namespace {

void Deliver(const std::string& text, bool datagram) {
  std::string header, body;
  bool pong = false;
  INT32 refusal = 0;
  if (!SIPSplitReceived(text, datagram, &header, &body, &pong, &refusal)) return;
  SIPParseCheck check{};
  SIPTransactionPtr parsed =
      SIPCreateParsedMessage(header.c_str(), body, SIPTransactionPtr(), nullptr, nullptr, &check);
  if (parsed.IsSet()) SIPFindMatchingTransaction(parsed, 0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  Deliver(wire, true);

  SIPStreamFramer framer;
  std::vector<std::string> messages;
  INT32 pongs = 0;
  for (size_t at = 0; at < wire.size(); at += step) {
    const size_t n = std::min(step, wire.size() - at);
    if (SIPStreamFeed(&framer, wire.data() + at, n, &messages, &pongs) == SIP_FRAME_VIOLATION) break;
  }
  if (framer.Buffer.size() > SIP_RECEIVE_MESSAGE_LIMIT + step) __builtin_trap();
  for (const std::string& m : messages) Deliver(m, false);
  return 0;
}
