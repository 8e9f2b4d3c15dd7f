// Beep: a sine tone of a frequency for a duration on the default playback device (a DirectSound
// buffer of 48 kHz mono), returning when the duration has passed on the layer's clock. Frequencies
// outside 37 to 32,767 Hz fail with ERROR_INVALID_PARAMETER; a device that cannot play fails with
// ERROR_NOT_SUPPORTED, after the duration has passed all the same.
#pragma once

#include <platform/types.h>

BOOL Beep(DWORD frequency, DWORD duration);
