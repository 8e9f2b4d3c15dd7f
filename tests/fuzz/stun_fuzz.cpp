// Fuzz target: a datagram as the answer to a STUN binding request. The transaction id is taken from
// the datagram itself, so that the walk over the attributes is reached.
#include <cstdint>
#include <cstring>

#include "sip/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BYTE id[12] = {};
  if (size >= 20) std::memcpy(id, data + 8, sizeof id);
  DWORD address = 0;
  STUNParseBindingResponse(data, size, id, &address);
  return 0;
}
