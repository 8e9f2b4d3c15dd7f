#include "base/marshal.h"

#include <platform/threads.h>

#include <cstdio>
#include <cstring>

#include "base/heap.h"
#include "base/idtable.h"

namespace {

constexpr DWORD kEnvelopeKind = 0x4D415253;  // "MARS"

}  // namespace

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

DWORD MarshalEnvelopeId(ZELCCMARSHAL* envelope) {
  if (!IsMarshalEnvelope(envelope)) return 0;
  if (envelope->id == 0) envelope->id = IdTableAdd(envelope, kEnvelopeKind);
  return envelope->id;
}

ZELCCMARSHAL* MarshalEnvelopeFromId(DWORD id) {
  auto* envelope = static_cast<ZELCCMARSHAL*>(IdTableGet(id, kEnvelopeKind));
  return IsMarshalEnvelope(envelope) ? envelope : nullptr;
}

void MarshalEnvelopeRetire(ZELCCMARSHAL* envelope) {
  envelope->tag[0] = '-';
  if (envelope->id != 0) IdTableRemove(envelope->id, kEnvelopeKind);
  envelope->id = 0;
}
