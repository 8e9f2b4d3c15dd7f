// Conversions between the ANSI code page (native code), UTF-16 (script and COM) and UTF-8 (files and
// peers), and the decoding of loaded text files by their byte-order mark.
//
// Every converted text is a new zeroed heap block (HeapFreeExt) with 3 spare bytes beyond the text and
// its terminator, plus any extra the caller asks for. A null source gives null. Characters the target
// code page cannot hold become its default character.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include <string>

WCHAR* AnsiToWide(const char* text, int extra);
WCHAR* Utf8ToWide(const char* text, int* length);
char* WideToAnsi(const WCHAR* text, int extra);
// `length` receives the bytes without the terminator plus `extra`.
char* WideToAnsiEx(const WCHAR* text, int* length, int extra);
char* WideToUtf8(const WCHAR* text, int* length, int extra);
char* Utf8ToAnsi(const char* text, int* length);
char* AnsiToUtf8(const char* text, int* length, int extra);
BSTR AnsiToBSTR(const char* text);
// Narrows the leading run of ASCII characters (1 to 0x7F) among the first `length` characters of
// `text` into `out` (not terminated) and gives the run's length: `length` when every character is
// ASCII, else the index of the first that is not (or of a NUL).
size_t NarrowAsciiRun(const WCHAR* text, size_t length, char* out);
void AnsiToBSTROut(const char* text, BSTR* out);

// A null or empty source gives ""; otherwise the buffer is zeroed and receives at most `capacity` bytes
// (a text that does not fit with its terminator leaves it empty).
char* WideToAnsiBuffer(int capacity, const WCHAR* text, char* buffer);
// Copies min(length + 1, n) characters and terminates at that index: the buffer holds n + 1 characters.
WCHAR* WideStrCopyN(const WCHAR* text, WCHAR* buffer, size_t n);
WCHAR* WideStrDup(const WCHAR* text, size_t extra);
WCHAR* AllocWideChars(size_t n);
// The buffer must hold the UTF-8 text's length plus its terminator.
char* Utf8ToAnsiInPlace(const char* text, char* buffer);

// Results of the byte-order-mark decoders.
inline constexpr DWORD TEXT_FROM_UTF8 = 0x80000002;
inline constexpr DWORD TEXT_FROM_UTF16 = 0x80000004;
inline constexpr DWORD TEXT_UNMARKED_UTF16 = 4;

// Loaded text to ANSI: EF BB BF and FF FE are converted (the block is replaced and the size updated),
// FE FF is left alone, unmarked text is converted when it looks like UTF-16.
DWORD DecodeTextBOM(char** text, DWORD* size);
// Loaded text to UTF-16 by its mark: EF BB BF converted (TEXT_FROM_UTF8); FE FF turned round to
// little-endian and, like FF FE, the mark dropped (TEXT_FROM_UTF16); unmarked text that
// IsTextUnicode accepts kept whole (TEXT_UNMARKED_UTF16); other text widened from ANSI (size doubled).
DWORD TextToWideByBOM(void** text, DWORD* size);
// Flag 1: DecodeTextBOM; else flag 2: the virtual file system's normaliser; else flag 4 without 8:
// TextToWideByBOM; otherwise nothing.
DWORD DecodeTextByFlags(DWORD* size, char** text, DWORD flags);
using TextEncodingNormalizer = DWORD (*)(DWORD* size, char** text);
void SetTextEncodingNormalizer(TextEncodingNormalizer normalizer);

// Whether an unmarked buffer is UTF-16 little-endian text.
BOOL LooksLikeUtf16(const void* data, DWORD size);

void WStringAssignConcat(std::u16string* target, std::u16string first, std::u16string second);
