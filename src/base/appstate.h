// The application state word of the process: 0 while the application runs; start-up and shutdown
// move it on (4 while the window classes are unregistered, 0x80000000 once the process is exiting).
// Work that would reach page script (deliveries, page calls) is refused once the word is 2 or
// more, read as an unsigned number.
#pragma once

#include <platform/types.h>

DWORD ZELGetApplicationState();
void ZELSetApplicationState(DWORD state);
// 1 while the application takes new work for page script (the state word below 2).
BOOL ZELApplicationRunning();

// The process's exit code (0 unless page script or a forwarding start set another).
DWORD ZELGetExitCode();
void ZELSetExitCode(DWORD code);

// The process-wide test word page script sets: bits 0 and 1 make the probes of the network and host
// monitors count as failed; nothing else reads it.
DWORD ZELGetTestWord();
void ZELSetTestWord(DWORD word);
