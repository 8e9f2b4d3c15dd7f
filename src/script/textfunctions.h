// The text tools of the global functions object: splitting texts and CSV data, wildcard pattern
// lists, accents, base64, Blowfish for short texts, MD5 of texts and files, conversions between the
// ANSI code page, UTF-8 and UTF-16, GUID texts, bit fields and readable numbers, sizes and
// durations.
//
// Each is a body of the object's call frame (its argument count already checked) and answers a
// result array: [0, values ...] on success, [2] for empty input or a failing step; texts go in and
// out in the ANSI code page unless the function says otherwise.
#pragma once

#include "script/globalfunctions.h"

// [0, piece, ...]; in CSV mode [0, [field, ...], ...] with one row per line. [311] when splitting
// stopped on an exception.
HRESULT ZELSplit(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELMatchWildcard(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELRemoveStringAccents(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// Base64 of the text's bytes (flag 2: CR LF after every 76 characters) and back.
HRESULT ZELConvertToBase64(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELConvertFromBase64(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// Blowfish under the page's key (flag 1: blocks independent of each other; flag 2 or no key: the
// application key), zero-padded to the next multiple of 8 bytes, as base64; and back, up to the
// first zero byte. Key texts are wiped.
HRESULT ZELEncryptBuffer(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELDecryptBuffer(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// 32 lower-case hexadecimal digits of the text's bytes, or with flag bit 0 of the named file.
HRESULT ZELMD5(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// [0, converted, code]: the code tells what the input was (0x80000002 a UTF-8 mark, 0x80000004 a
// UTF-16 LE mark, 4 unmarked UTF-16, 0 otherwise). The input's characters are its bytes in the ANSI
// code page, NULs included.
HRESULT ZELAnsiToUTF8(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELUTF8ToAnsi(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELUTF8ToUTF16(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELCreateUUID(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// Bit fields of a 32-bit word: width 0 is an empty field, a width of 32 or more the whole word.
HRESULT ZELGetBits(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELSetBits(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetFormatedTime(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetFormatedNumber(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetFormatedFileSize(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
