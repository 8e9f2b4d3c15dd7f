// Where the audio meter and the audio scope take their sound from: a ZELSIP call (the voice
// engine's speech levels, and the taps of the audio the call sends and receives), a sound player's
// or wave recorder's handle (its level meter and its scope ring) and, for the scope, a ZELRadio
// object's ring. Each source keeps its own lock; the readers here take it for every access.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

// The call side, reached through a table so that the call media stay replaceable (tests give a
// call of their own). `level` answers 0 .. 9, or -1 when the value is no live call or it has no
// voice engine; `sizeBuffer` makes the tap of the sent (input) or received (output) audio hold at
// least `bytes`; `read` copies the newest `bytes` of that tap (every scope reads for itself), TRUE
// when that much has arrived.
struct ZELBehaviorCallAudio {
  LONG (*level)(const VARIANT* call, BOOL output);
  void (*sizeBuffer)(const VARIANT* call, BOOL output, DWORD bytes);
  BOOL (*read)(const VARIANT* call, BOOL output, void* destination, DWORD bytes);
};
// The table is copied; null empties it (no call gives a level or samples).
void ZELSetBehaviorCallAudio(const ZELBehaviorCallAudio* table);
ZELBehaviorCallAudio ZELGetBehaviorCallAudio();

// Whether the value is a ZELSIP object.
BOOL ZELAudioSourceIsCall(const VARIANT* source);
// The current level of a sound player (handle kind 9) or wave recorder (kind 22): the truncation of
// its level meter's value (0 while it neither plays nor records); -1 for any other value or once
// the object is gone.
LONG ZELAudioSourceHandleLevel(const VARIANT* source);
// Makes the scope ring of a player or recorder hold at least `bytes`; FALSE for any other value.
BOOL ZELAudioSourceSizeHandleBuffer(const VARIANT* source, DWORD bytes);
// The newest `bytes` of the ring of a player or recorder (copied, so every scope on it sees them)
// while it plays or records, or taken from a ZELRadio object's ring; FALSE when the value is none of
// them, the object is gone, silent, or not that much has arrived.
BOOL ZELAudioSourceReadHandle(const VARIANT* source, void* destination, DWORD bytes);

// Start-up: the behaviors' audio hooks (meter level, scope attributes, samples) and the call table
// filled with the program's sources.
void ZELBehaviorAudioInstall();
