// The numbers page script is answered with: result codes of the script-facing functions and
// members (ZELERROR_*), and what a page's event handler answers (ZELACTION_*). One set for the
// whole program, so the script bridge and the call library can be used from one file.
#pragma once

#include <platform/types.h>

inline constexpr DWORD ZELERROR_NOERROR = 0;
inline constexpr DWORD ZELERROR_INVALIDARGUMENT = 1;
inline constexpr DWORD ZELERROR_GENERALFAILURE = 2;
inline constexpr DWORD ZELERROR_NOTFOUND = 104;
inline constexpr DWORD ZELERROR_ALREADYEXISTS = 105;
inline constexpr DWORD ZELERROR_OUTOFRANGE = 107;
inline constexpr DWORD ZELERROR_TIMEOUT = 201;
inline constexpr DWORD ZELERROR_TRYAGAIN = 202;
inline constexpr DWORD ZELERROR_CANCELLED = 307;
inline constexpr DWORD ZELERROR_NOTPREPARED = 309;
inline constexpr DWORD ZELERROR_UNEXPECTED = 311;  // an exception stopped the work
inline constexpr DWORD ZELERROR_NOTACCEPTABLE = 501;
inline constexpr DWORD ZELERROR_NOTAPPLICABLE = 502;  // also: the object's transaction is gone
inline constexpr DWORD ZELERROR_NOTALLOWED = 504;
inline constexpr DWORD ZELERROR_READING = 603;
inline constexpr DWORD ZELERROR_WRITING = 604;

inline constexpr DWORD ZELACTION_CONTINUE = 8193;
inline constexpr DWORD ZELACTION_CANCEL = 8194;  // also: no page took the event
inline constexpr DWORD ZELACTION_IGNORE = 8195;  // the event was dropped before any page saw it
