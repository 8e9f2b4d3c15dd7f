// Helpers of the global functions: the key of the functions that encipher and decipher texts and
// files (a key the page gives or, when it gives none or asks for it, the application key that
// packages without a password use; no key is written in the program), and file times put into
// script arrays.
#pragma once

#include <platform/types.h>

#include "base/jsarray.h"

inline constexpr DWORD kCipherKeyNoMode = 1;       // the mode word becomes 0
inline constexpr DWORD kCipherKeyApplication = 2;  // the application key replaces the given one
inline constexpr size_t kCipherKeyMaxLength = 56;

// Readies `key` (a buffer of 65 bytes holding the page's key text): 0 for a null buffer, for a key
// of more than 56 characters, or when the application key is asked for and there is none. Sets
// `*mode` (may be null) to 1, or 0 with kCipherKeyNoMode. 1 when the key is ready.
BOOL PrepareCipherKey(char* key, DWORD* mode, DWORD flags);

// Appends the file time as its date-and-time text (VariantFromDateTime; `local` converts it to
// local time first). 1.
BOOL JSArrayPushDateTime(JSARRAY* array, DWORD low, DWORD high, BOOL local);
