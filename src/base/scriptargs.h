// Helpers of the script functions' calls: arguments built from type letters, a wide text put
// into a script array, the length of a base64 text and the freeing of key material. Apart from
// the headers of their kinds, which most of the program includes.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/jsarray.h"

// Puts a copy of the wide text (null: the empty text) at the position (LL_APPEND: the end). 1.
BOOL JSArrayPushWideString(JSARRAY* array, const WCHAR* text, LONG position = LL_APPEND);

// Script arguments built from a text of type letters, each taking the next value: b boolean (int),
// d and i int, g double, n null (takes nothing), o IDispatch* (null gives a null item), r VARIANT*
// passed by reference, s ANSI text (null gives the empty text), u unsigned, v VARIANT* copied, w
// wide text. Mode 0 answers a new VariantArray (VariantArrayDelete) with one item per letter, an
// unknown letter leaving an empty item and taking no value; a leading "<" fills it from the last
// slot, the order of DISPPARAMS. Mode 1 answers a new JSARRAY (JSArrayFree) in the given order.
// Other modes: null.
void* ZELMakeArguments(int mode, const char* format, ...);

// The length of the base64 text of `count` bytes: 4 per started group of 3; with
// BASE64_LINE_BREAKS 2 more for every full 76 characters, and 1.
DWORD Base64EncodedLength(DWORD count, DWORD flags);

// Frees a block of HeapAllocExt, first zeroing its first `length` bytes when `wipe` (keys,
// passwords). 0 for a null block, else 1.
BOOL SecureHeapFree(DWORD length, void* block, BOOL wipe);
