// Small shared helpers of the runtime base: the log seam, texts for durations, numbers and file
// times, percentages, handle checks, the CRAM-MD5 answer of the mail client and the folder part
// of a wide path.
#pragma once

#include <platform/clock.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/dictionary.h"
#include "base/ringbuffer.h"

// The log seam: the runtime base writes its log lines through this sink, which the log fills at
// start-up. Without a sink the lines are dropped.
using ZELTraceSink = void (*)(const char* line);
void SetZELTraceSink(ZELTraceSink sink);
void ZELTraceText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%02d hr %02d min %02d seg" and its shorter forms by which parts are not zero; 1 when not empty.
BOOL DurationText(DWORD seconds, char* out);
// The value with "." between groups of three digits and no decimals (1234567 -> "1.234.567").
BOOL FormatGroupedNumber(double value, char* out);
DWORD PercentRatio(double a, double b);
DWORD PercentOf(double a, double b);
BOOL IsValidHandleValue(HANDLE handle);
// "MM/DD/YYYY hh:mm:ss"; zero and the first of January 1800 stay "00/00/0000 00:00:00".
BOOL FileTimeToText(BOOL toLocal, const FILETIME* fileTime, char* out);
// RFC 2195: base64 of "user hex(HMAC-MD5(password, decoded challenge))" as a new heap text.
char* SMTPCramMD5Response(const char* password, char* challenge, const char* user);
// The part of a path up to and including its last separator ("\" for local paths, "/" for web URLs).
bool GetPathBaseW(const WCHAR* path, WCHAR* out);

// The lock of a circular byte buffer.
void RingBufferLock(ZELCBUFFER* buffer);
void RingBufferUnlock(ZELCBUFFER* buffer);
// Detaches the input of the threads of two windows (the calling thread for a null first window).
BOOL DetachWindowThreadInput(HWND first, HWND second);
// A key press or release, with the extended flag for the navigation keys.
BOOL SendKeyEvent(BOOL keyDown, BYTE virtualKey);
// Stores a copy of the value under the name, replacing an existing one; 1.
BOOL DictionarySetText(Dictionary* dictionary, const char* name, const char* value);
// Copies the files of a folder whose names match the pattern list; with flags 1 the sub-folders
// too. 1 when everything was copied.
BOOL CopyFolderTree(const char* source, const char* target, const char* patterns, DWORD reserved, DWORD flags);
