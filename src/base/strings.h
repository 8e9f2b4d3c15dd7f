// Text toolkit: trimming, quote handling, searching with and without case and outside quoted parts,
// replacing, counting, escaping and formatting into new heap texts.
//
// Texts are NUL-terminated bytes in the ANSI code page; wide texts are NUL-terminated UTF-16 (WCHAR).
// Blanks are the space and the tab only. Case folding touches the ASCII letters only.
// A double quote toggles the quoted state unless a backslash stands before it.
// Texts returned as new blocks come from the process heap (base/heap.h) and are released with HeapFreeExt.
// Searches take const texts and hand back mutable positions into them, as strstr does.
#pragma once

#include <platform/types.h>

#include <cstdarg>
#include <cstddef>
#include <string>

// Tests and small values.
BOOL IsStrEmpty(const char* text);
BOOL IsWStrEmpty(const WCHAR* text);
BOOL IsValidId(INT_PTR value);
BOOL HasWildcards(const char* text);
BOOL CharEqualNoCase(char a, char b);
BOOL WCharEqualNoCase(WCHAR a, WCHAR b);
int TextCompareNoCase(const char* first, const char* second);
char* StrEnd(const char* text);

// Trimming and quotes, in place; each returns the text.
char* StrTrim(char* text);
WCHAR* TrimW(WCHAR* text);
char* StrTrimChar(char* text, char character);
char* StrTrimQuotes(char* text);
WCHAR* TrimAndUnquoteW(WCHAR* text);
char* StrRemoveCharOutsideQuotes(char* text, char character, BOOL runsOnly);
char* StrCollapseBlanks(char* text);
char* StrNormalizeBlanks(char* text);
int StrCollapseDoubled(char character, char* text);
WCHAR* WStrCollapseDashes(WCHAR* text);
char* StrUnescapeQuotes(char* text);
char* StrKeepAlnum(char* text);

// Searching: positions or null; null texts give null.
char* StrFind(const char* needle, const char* text);
char* StrFindNoCase(const char* text, const char* needle);
WCHAR* WStrFindNoCase(const WCHAR* text, const WCHAR* needle);
char* StrFindLast(const char* text, const char* needle, BOOL exact);
char* StrFindCharNoCase(char character, const char* text);
char* StrFindCharEx(char character, const char* text, BOOL exact);
char* StrFindNthChar(const char* text, char character, int n, BOOL exact);
char* StrFindCharOutsideQuotes(const char* set, const char* text, BOOL exact, BOOL quotes);
char* StrFindCharOutsideQuotes(char character, const char* text, BOOL exact, BOOL quotes);
WCHAR* WStrFindCharOutsideQuotes(BOOL exact, const WCHAR* set, const WCHAR* text, BOOL doubleQuotes, BOOL apostrophes);
WCHAR* WStrFindCharOutsideQuotes(BOOL exact, WCHAR character, const WCHAR* text, BOOL doubleQuotes, BOOL apostrophes);
char* StrFindOutsideQuotesNoCase(const char* text, const char* needle, BOOL quotes);
char* StrFindExact(const char* text, const char* needle);
char* StrFindEx(const char* text, const char* needle, BOOL flag, BOOL exact);
WCHAR* WStrFindEx(const WCHAR* text, const WCHAR* needle, BOOL flag, BOOL exact);
WCHAR* WStrFindOutsideQuotes(const WCHAR* text, const WCHAR* needle);
WCHAR* WStrFindOutsideQuotesNoCase(const WCHAR* text, const WCHAR* needle);
const WCHAR* WCharInSet(WCHAR character, BOOL exact, const WCHAR* set);
int StrCountChar(const char* text, char character, BOOL exact);
int CountContactHeaders(const char* text);
const char* SkipZelScheme(const char* text);

// Quote-aware searches that answer an index: -1 when nothing is found.
// Both single and double quotes toggle their own state; a character after a backslash is skipped.
int FindFirstOfOutsideQuotes(const char* set, const char* text);
int FindOutsideQuotes(const char* text, const char* word);
BOOL TextContainsWord(const char* word, const char* text);

// Replacing and inserting, in place: the caller's buffer must have room.
int StrReplaceAll(char* text, const char* find, const char* replacement, BOOL exact);
char* StrReplaceChar(char newChar, char* text, char oldChar);
char* StrDeleteChar(char* position);
char* StrPrepend(const char* prefix, char* text);
char* StrPrependUnchecked(const char* prefix, char* text);
char* StrPrependBytes(const char* prefix, size_t count, char* text);
// Replaces `replaced` bytes at `offset` of a heap text (HeapAllocExt) by the replacement, growing the block when
// needed; `remaining` is the number of bytes from the offset to the terminator. Returns the position after
// the replacement in the (possibly moved) block.
char* StrReplaceRange(int remaining, char** buffer, int* length, int replaced, const char* replacement,
                      int replacementLength, int offset);
int StrEscapeC(char* text, BOOL countOnly);
char* RemoveAccents(char* text);
char* UrlEscapeSpaces(const char* text);

// Copying and formatting.
char* StrCopyN(size_t n, char* buffer, const char* text);
void* MemDup(const void* data, size_t n);
char* StrFormatAlloc(size_t extra, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* StrFormatVAlloc(va_list args, size_t extra, const char* format);
std::string StdStringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Wide formats follow the platform's wide printf: %s and %ls take a wide text, %S and %hs a narrow one.
std::u16string WStdStringFormat(const WCHAR* format, ...);
std::u16string WStdStringVFormat(const WCHAR* format, va_list args);
std::u16string& WStrAppendFormat(std::u16string& text, const WCHAR* format, ...);
WCHAR* WStrAppendChar(size_t* capacity, WCHAR** buffer, size_t* length, WCHAR character);

void NoOperation();
