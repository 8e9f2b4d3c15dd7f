#include "base/marshal.h"

#include <platform/threads.h>

#include <cstdio>
#include <cstring>

#include "base/heap.h"

void MarshalEnvelopeFormatTag(char* buffer, DWORD processId) {
  std::memset(buffer, 0, ZELCCMARSHAL_TAG_SIZE);
  std::snprintf(buffer, ZELCCMARSHAL_TAG_SIZE, "+ZELCCMARSHAL%08X", processId);
}

void MarshalEnvelopeWriteTag(ZELCCMARSHAL* envelope) {
  MarshalEnvelopeFormatTag(envelope->tag, GetCurrentProcessId());
}

BOOL IsMarshalEnvelope(const void* address) {
  if (address == nullptr || !IsValidMemoryBlock(address, sizeof(ZELCCMARSHAL))) return FALSE;
  char expected[ZELCCMARSHAL_TAG_SIZE];
  MarshalEnvelopeFormatTag(expected, GetCurrentProcessId());
  const auto* envelope = static_cast<const ZELCCMARSHAL*>(address);
  // Compared as whole texts, terminator included.
  return strncmp(envelope->tag, expected, ZELCCMARSHAL_TAG_SIZE) == 0 ? TRUE : FALSE;
}
