// Small path, console, waiting and date helpers shared by the package and file code and the
// rest of the system.
#pragma once

#include <platform/clock.h>
#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "base/lockedlist.h"

BOOL ZELHasExtension(const char* path, const char* extension);
// Copies the text after the last "." (at most 260 characters) unless the buffer is null or is that text.
BOOL ZELGetExtension(const char* path, char* buffer);
BOOL ZELEndsWithSeparator(const char* path);
BOOL PathRemoveTrailingSlash(char* path);
BOOL ZELIsValidFileName(const char* name);
// False for names that begin with "-" or contain ".-" (disabled in definitions and class files).
BOOL ZELIsEnabledName(const char* text);
BOOL ZELRemoveDirectoryLeaving(const char* path, DWORD* error);
BOOL ZELIsValidHandle(const HANDLE* handle);
// A heap block of length + 3 zeroed bytes holding length + 1 bytes of the source.
BYTE* HeapDupBuffer(DWORD length, const void* bytes);

// A child "STATIC" window without size or text (WS_CHILD, WS_CLIPSIBLINGS, WS_CLIPCHILDREN, the id
// as its menu) marked "PAINTING::DEFAULT" and kept in the process-wide list of placeholder windows
// until it is destroyed. Every browser container is created inside one; null when not made.
HWND ZELCreatePlaceholderWindow(UINT id, HWND parent);
// The list of live placeholder windows: value items keyed by the window handle.
LockedList* ZELPlaceholderWindowList();

BOOL ZELAttachConsole();
BOOL WriteConsoleLine(const char* text);

// Waits while handling this thread's messages (offered to the browser first, base/hosthooks.h); a
// WM_QUIT is posted again for the thread's own loop.
void ZELWaitPumpingMessages(DWORD milliseconds);

// "%02d/%02d/%04d %02d:%02d:%02d" (month, day, year ...) in a string VARIANT; a zero or "never" time
// gives "00/00/0000 00:00:00".
BOOL VariantFromDateTime(VARIANT* out, BOOL local, DWORD low, DWORD high);

// A copy of a path in its normal form and the separator of that form: "\\" when the file-system form
// takes it, "/" when the URL form does; false for a path in neither form.
bool ZELNormalizedPathForm(const char* path, std::string* normalised, char* separator);

// The folder part of a path, its last separator included, after normalising a copy: "\" when the
// file-system form takes it, "/" when the URL form does. 0 for a path in neither form, a path without
// a separator, or a folder that does not fit `size` with its terminator.
BOOL ZELGetPathFolder(char* folder, const char* path, DWORD size);
bool ZELPathFolder(const char* path, std::string* folder);
