// Code pages and C-runtime text functions.
//
// The ANSI code page is Windows-1252 (GetACP answers 1252) and the OEM code page is 437;
// MultiByteToWideChar/WideCharToMultiByte convert those and UTF-8 with the platform's rules
// (every 1252 byte round-trips; characters a code page cannot hold get a best-fit or the default
// character). The wide C-runtime functions are overloads on WCHAR (char16_t) text; the narrow ones
// are those of the platform's C runtime that glibc lacks. Case rules are those of Windows-1252
// (ASCII and the Latin-1 letters, plus S/Z/OE/Y with their accented forms) for narrow and wide
// text alike. Stands on types.h and the C library.
#pragma once

#include <platform/types.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>

// Code pages.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_SYMBOL 42
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);
BOOL IsDBCSLeadByte(BYTE testChar);
struct CPINFO {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];
};
using LPCPINFO = CPINFO*;
BOOL GetCPInfo(UINT codePage, CPINFO* info);

// Lengths count units; -1 means "up to and including the terminating zero". A zero output size
// asks for the size needed. Failures answer 0 with ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS,
// ERROR_INSUFFICIENT_BUFFER or ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide, int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte, int multiByteLength,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

// Wide-text C runtime (overloads on WCHAR).
size_t wcslen(const WCHAR* text);
size_t wcsnlen(const WCHAR* text, size_t maximum);
WCHAR* wcscpy(WCHAR* destination, const WCHAR* source);
WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t count);
WCHAR* wcscat(WCHAR* destination, const WCHAR* source);
WCHAR* wcsncat(WCHAR* destination, const WCHAR* source, size_t count);
int wcscmp(const WCHAR* first, const WCHAR* second);
int wcsncmp(const WCHAR* first, const WCHAR* second, size_t count);
int _wcsicmp(const WCHAR* first, const WCHAR* second);
int _wcsnicmp(const WCHAR* first, const WCHAR* second, size_t count);
WCHAR* wcschr(const WCHAR* text, WCHAR character);
WCHAR* wcsrchr(const WCHAR* text, WCHAR character);
WCHAR* wcsstr(const WCHAR* text, const WCHAR* search);
WCHAR* _wcslwr(WCHAR* text);
WCHAR* _wcsupr(WCHAR* text);
WCHAR* _wcsdup(const WCHAR* text);  // free() the copy
long wcstol(const WCHAR* text, WCHAR** end, int base);
unsigned long wcstoul(const WCHAR* text, WCHAR** end, int base);
int _wtoi(const WCHAR* text);
long _wtol(const WCHAR* text);
LONGLONG _wtoi64(const WCHAR* text);
WCHAR* _itow(int value, WCHAR* buffer, int radix);
WCHAR* _ultow(unsigned long value, WCHAR* buffer, int radix);
WCHAR* _i64tow(LONGLONG value, WCHAR* buffer, int radix);

// Narrow C runtime additions.
int _stricmp(const char* first, const char* second);
int _strnicmp(const char* first, const char* second, size_t count);
int _memicmp(const void* first, const void* second, size_t count);
char* _strlwr(char* text);
char* _strupr(char* text);
char* _strdup(const char* text);  // free() the copy
// Radix 2-36, lower-case digits; only radix 10 shows a sign (other radices print the bits).
char* _itoa(int value, char* buffer, int radix);
char* _ltoa(long value, char* buffer, int radix);
char* _ultoa(unsigned long value, char* buffer, int radix);
char* _i64toa(LONGLONG value, char* buffer, int radix);
char* _ui64toa(ULONGLONG value, char* buffer, int radix);
LONGLONG _atoi64(const char* text);
// Unlike snprintf: no terminating zero and -1 when the text does not fit.
int _snprintf(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int _vsnprintf(char* buffer, size_t count, const char* format, va_list arguments);

// The Windows-1252 case of one character.
char ToLower1252(char character);
char ToUpper1252(char character);
WCHAR ToLower1252(WCHAR character);
WCHAR ToUpper1252(WCHAR character);
