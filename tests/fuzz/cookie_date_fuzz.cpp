// Fuzz target: dates of Set-Cookie Expires attributes and HTTP date headers, as servers send them.
// A date that parses is one a 64-bit count of seconds holds, and parsing it again gives the same.
#include <cstdint>
#include <string>

#include "platform/inet_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  LONGLONG first = 0;
  if (platform::inet::ParseCookieDate(text, &first)) {
    LONGLONG second = 0;
    if (!platform::inet::ParseCookieDate(text, &second) || second != first) __builtin_trap();
  }
  return 0;
}
