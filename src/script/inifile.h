// INI text parsing and the ZELINIFile script class.
//
// ParseIniText turns INI text (a file or the text itself) into a sorted locked list: one item per
// section (key: the section name) and one per value (key "section:key", value 1 an owned copy of
// the value text), keys compared without case. Lines end in CR LF, LF or a lone CR; lines of any
// length are kept whole. With the shared option, keys beginning with "@" go to the process-wide
// list ZELSharedEntries instead.
//
// ZELINIFile (path [, flags]) parses its file once; Get answers from that list, Set and Delete
// change the list and write the file through the profile functions.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/lockedlist.h"
#include "browser/dispatchex.h"

// The new list (free it with LLDelete), or null when the source is a file that cannot be read.
LockedList* ParseIniText(const char* source, BOOL shared, BOOL fromFile);
// The process-wide list of "@" keys of shared parses (kept to the end of the process).
LockedList* ZELSharedEntries();

// Construction flags.
inline constexpr DWORD ZELINI_EMPTY = 0x1;   // the file is created or emptied first
inline constexpr DWORD ZELINI_CREATE = 0x2;  // the file is created when missing
inline constexpr DWORD ZELINI_SHARED = 0x4;  // "@" keys go to the shared list

HRESULT ZELINIFileInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, IServiceProvider* caller);
