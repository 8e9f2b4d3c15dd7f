// Fuzz target: presence NOTIFY requests as a watched contact's server sends them (any bytes as the
// body of a NOTIFY carrying a presence document, the content type and event header picked by the
// first byte), through the parser and the presence status read from the body.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_reader.h"
#include "sip/builder.h"
#include "sip/message.h"
#include "sip/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t pick = in.Byte();
  const std::vector<uint8_t> rest = in.Rest();
  std::string body(rest.begin(), rest.end());
  body = body.c_str();  // messages are NUL-terminated text
  static const char* const types[] = {"application/pidf+xml", "application/PIDF+XML; charset=utf-8",
                                      "application/xpidf+xml", "text/plain"};
  static const char* const events[] = {"presence", "Presence;id=1", "dialog", ""};
  const std::string head = std::string("NOTIFY sip:alice@127.0.0.1:5060 SIP/2.0\r\n") +
                           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-fuzz\r\n"
                           "From: <sip:bob@127.0.0.1>;tag=b1\r\nTo: <sip:alice@127.0.0.1>;tag=a1\r\n"
                           "Call-ID: presence-fuzz\r\nCSeq: 7 NOTIFY\r\nMax-Forwards: 70\r\n"
                           "Event: " + events[(pick >> 2) % 4] + "\r\nSubscription-State: active;expires=600\r\n"
                           "Content-Type: " + types[pick % 4] + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  SIPTransactionPtr notify = SIPCreateParsed(head.c_str(), body.c_str(), SIPTransactionPtr(), nullptr);
  if (!notify.IsSet()) return 0;
  INT32 status = -1;
  if (SIPGetPresenceStatus(&status, notify.get()) && (status < 0 || status > 4)) __builtin_trap();
  return 0;
}
