// Marshal envelopes: how a locked pointer crosses a thread, a window message or a window property.
//
// An envelope is a small heap record carrying its own heap LockedPtr (one share of the object for
// as long as the envelope lives) and a tag bound to this process, so a receiver can tell a live
// envelope from a stale or foreign value. One-shot envelopes (free-on-adopt 1) are freed by the
// receiver's adoption; reusable ones (0) are adopted any number of times and freed by their owner.
// The typed operations (ZELCCMarshalCreate<T>, ZELCCMarshalFree<T>, LockedPtr<T>::Marshal and
// Unmarshal) are in base/lockedptr.h.
#pragma once

#include <platform/types.h>

#define ZELCCMARSHAL_TAG_SIZE 24

struct ZELCCMARSHAL {
  char tag[ZELCCMARSHAL_TAG_SIZE];  // "+ZELCCMARSHAL%08X" of the process id; "-" first once freed
  void* carried;                    // heap LockedPtr<T>
  DWORD freeOnAdopt;
  DWORD id;  // number in the id table once asked for, else 0
};

// Writes the live tag of this process into the envelope.
void MarshalEnvelopeWriteTag(ZELCCMARSHAL* envelope);
// Writes the tag an envelope of the given process carries (buffer of ZELCCMARSHAL_TAG_SIZE).
void MarshalEnvelopeFormatTag(char* buffer, DWORD processId);
// 1 when the address holds a live envelope of this process; never reads memory that is not a live
// heap block of an envelope's size.
BOOL IsMarshalEnvelope(const void* address);
// The tag test of IsMarshalEnvelope alone, for an address the caller knows to be a live block of
// an envelope's size (an entry of a list that frees its envelopes only after removing them).
BOOL IsMarshalEnvelopeTagged(const ZELCCMARSHAL* envelope);

// Carriers of 32-bit numbers (and any carrier that may deliver a value after the envelope was
// freed) pass the envelope's id instead of its address: a stale id finds no envelope, whereas a
// freed address may by then hold another envelope. The id lives until the envelope is freed.
DWORD MarshalEnvelopeId(ZELCCMARSHAL* envelope);
// The live envelope with that id, or null.
ZELCCMARSHAL* MarshalEnvelopeFromId(DWORD id);
// Marks a live envelope dead ("-" first) and retires its id; the typed free does the rest.
void MarshalEnvelopeRetire(ZELCCMARSHAL* envelope);
