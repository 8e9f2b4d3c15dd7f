// Dictionary: the sorted key/value store behind definitions files and descriptions. Keys are
// dotted texts ("log.max size"), values texts; a dictionary is a list holder whose list is sorted
// with exact comparison. Typed readers turn values into flags, numbers, colours, rectangles and
// percentages; "@@name" references inside a text are expanded from it.
#pragma once

#include <platform/types.h>

#include "base/colors.h"
#include "base/lockedlist.h"

using Dictionary = LLRef;

// "section.name", or the name alone for a null or empty section (HeapFreeExt).
char* ZELFormatQualifiedName(const char* section, const char* name);

BOOL DictionaryHasValue(Dictionary* dictionary, const char* section, const char* name);
// The stored text (owned by the dictionary) and found = 1, or the default and found = 0.
const char* DictionaryGetValue(Dictionary* dictionary, const char* section, const char* name, const char* defaultValue,
                               BOOL* found);
// The same for a full key, for a caller that holds the dictionary's lock (its list's) while it
// reads the value.
const char* DictionaryGetValueLocked(Dictionary* dictionary, const char* key, BOOL* found);
BOOL DictionaryDeleteValue(Dictionary* dictionary, const char* key);
// Stores a copy of the value under the full key (an existing key gets the new value); 0 for a null
// dictionary or an empty key.
BOOL DictionarySetValue(Dictionary* dictionary, const char* key, const char* value);
// Removes the key and the keys below it (that begin with key + "."); returns how many.
LONG DictionaryDeleteTree(Dictionary* dictionary, const char* key);
// The keys directly below section.name (any depth when asked), filtered by a pattern list; a new
// unsorted list of copied keys whose values are borrowed (free it with LLDelete), or null when the
// parent key does not exist.
LockedList* LockedListGetSubKeys(Dictionary* dictionary, const char* section, const char* name, const char* patterns,
                                 BOOL anyDepth);
// Expands "@@name" and "@@name@@" references in a heap text (HeapAllocExt); 0 when done, 2 when a
// reference names a missing key (the text is expanded up to it).
int DictionaryExpandReferences(Dictionary* dictionary, char** text, char** previous, int* length);

// Each returns 1 when the value was present (and converted), 0 when the default was taken.
BOOL DictionaryGetBool(Dictionary* dictionary, const char* section, const char* name, BOOL* value, BOOL defaultValue);
BOOL DictionaryGetInt(Dictionary* dictionary, const char* section, const char* name, int* value, int defaultValue);
// The value, or the default text, copied into buffer; 0 only when there is neither.
BOOL DictionaryGetString(Dictionary* dictionary, const char* section, const char* name, char* buffer, size_t size,
                         const char* defaultValue);
BOOL DictionaryGetColor(Dictionary* dictionary, const char* section, const char* name, DWORD* value, DWORD defaultValue,
                        BOOL options);
BOOL DictionaryGetAlpha(Dictionary* dictionary, const char* section, const char* name, int* value, int defaultValue);
BOOL DictionaryGetRect(Dictionary* dictionary, const char* section, const char* name, RECT* value,
                       const RECT* defaultValue);
BOOL DictionaryGetIntPair(Dictionary* dictionary, const char* section, const char* name, int value[2],
                          const int defaultValue[2]);
BOOL DictionaryGetSplashFrameRate(Dictionary* dictionary, double* value, double defaultValue);
// Replaces the log's size limit when the definitions set "log.max size".
BOOL DictionaryGetLogMaxSize(Dictionary* dictionary);
