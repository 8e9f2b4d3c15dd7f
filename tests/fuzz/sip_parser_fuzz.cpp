// Fuzz target: any bytes as a SIP message, split at the first empty line into header part and body
// as the receive path hands them over, parsed into a fresh transaction and into a reused one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/heap.h"
#include "sip/message.h"
#include "sip/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string wire(reinterpret_cast<const char*>(data), size);
  wire = wire.c_str();  // messages are NUL-terminated text
  std::string head = wire;
  std::string body;
  size_t blank = wire.find("\r\n\r\n");
  if (blank != std::string::npos) {
    head = wire.substr(0, blank + 4);
    body = wire.substr(blank + 4);
  }
  static SIPTransactionPtr reused = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  char* normalized = nullptr;
  SIPTransactionPtr fresh = SIPCreateParsed(head.c_str(), body.c_str(), SIPTransactionPtr(), nullptr, &normalized);
  if (normalized != nullptr) {
    // The normalised text parses again.
    SIPTransactionPtr again = SIPCreateParsed(normalized, body.c_str(), reused, nullptr);
    if (!again.IsSet()) __builtin_trap();
    HeapFreeExt(normalized);
    char uri[1200];
    SIPFormatURI(&fresh->To.Address, uri, sizeof(uri), SIPURI_NAME_ADDR);
    SIPAddress parsed{};
    SIPParseNameAddr(&parsed, uri);
  }
  SIPAddress address{};
  SIPParseURI(&address, head.c_str());
  return 0;
}
