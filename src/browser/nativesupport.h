// Support routines of the native script classes: the file-attribute words page script sees, the
// database's close and function registration, predefined registry roots, the global functions'
// thunk-data record and a list item as wide text.
#pragma once

#include <platform/oleauto.h>
#include <platform/registry.h>
#include <platform/types.h>
#include <sqlite3.h>

#include "base/heap.h"

// Script attribute word <-> system attribute word; bits without a counterpart are dropped.
DWORD ZELFileAttributesToNative(DWORD scriptAttributes);
DWORD ZELFileAttributesFromNative(DWORD nativeAttributes);

// Closes the database of *database, finalising statements still open while the close answers
// busy; the handle becomes null. The last close result, or 1 for a null pointer.
int ZELSQLiteClose(sqlite3** database);
// Registers a one-argument UTF-8 scalar function, retrying every 10 ms while the database is
// busy (11 attempts in all). The last answer.
int ZELSQLiteCreateFunction(sqlite3* database, void (*function)(sqlite3_context*, int, sqlite3_value**),
                            const char* name);

// 1 for the predefined root keys, 0 for any other key.
BOOL ZELIsPredefinedRegistryRoot(HKEY key);

struct ZELTHUNKDATA {
  TaggedHeader header;  // "+ZELTHUNKDATA"
  HANDLE event;
  DWORD words[4];
};
// A zeroed record with its event (unsignalled, the given reset mode and name), or null when the
// event cannot be made. ZELThunkDataFree closes the event and frees the record.
ZELTHUNKDATA* ZELThunkDataCreate(BOOL manualReset, const char* eventName);
void ZELThunkDataFree(ZELTHUNKDATA* record);

// Writes a string VARIANT (at most 1,023 characters and a terminator) or a number ("%x" of its
// integer value) into a buffer of 1,024 wide characters; other types leave it untouched.
WCHAR* ZELVariantToWideText(WCHAR* buffer, const VARIANT* value);
