#include "base/marshal.h"

#include <platform/threads.h>

#include <cstdio>
#include <cstring>

#include "base/heap.h"
#include "base/idtable.h"

namespace {

constexpr DWORD kEnvelopeKind = 0x4D415253;  // "MARS"

struct ProcessTag {
  char text[ZELCCMARSHAL_TAG_SIZE];
  size_t compared;  // the text and its terminator
};

// The tag of this process, formatted once: list walks test every entry, and the process id is a
// system call. Children are started with a fresh image (never forked into), so the id is fixed.
const ProcessTag& OwnTag() {
  static const ProcessTag tag = [] {
    ProcessTag t{};
    MarshalEnvelopeFormatTag(t.text, GetCurrentProcessId());
    t.compared = std::strlen(t.text) + 1;
    return t;
  }();
  return tag;
}

}  // namespace

void MarshalEnvelopeFormatTag(char* buffer, DWORD processId) {
  std::memset(buffer, 0, ZELCCMARSHAL_TAG_SIZE);
  std::snprintf(buffer, ZELCCMARSHAL_TAG_SIZE, "+ZELCCMARSHAL%08X", processId);
}

void MarshalEnvelopeWriteTag(ZELCCMARSHAL* envelope) {
  std::memcpy(envelope->tag, OwnTag().text, ZELCCMARSHAL_TAG_SIZE);
}

BOOL IsMarshalEnvelope(const void* address) {
  if (address == nullptr || !IsValidMemoryBlock(address, sizeof(ZELCCMARSHAL))) return FALSE;
  return IsMarshalEnvelopeTagged(static_cast<const ZELCCMARSHAL*>(address));
}

BOOL IsMarshalEnvelopeTagged(const ZELCCMARSHAL* envelope) {
  if (envelope == nullptr) return FALSE;
  const ProcessTag& own = OwnTag();
  // Compared as whole texts, terminator included.
  return std::memcmp(envelope->tag, own.text, own.compared) == 0 ? TRUE : FALSE;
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
