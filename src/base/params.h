// Parsing of header-like texts: the general parameter extractor (SIP header parameters, definition values,
// option lists), list tokens, the splitter of delimited texts, wildcard pattern lists and small number parsers.
//
// Character sets are texts; a set that begins with "^" stands for every character not listed after it.
#pragma once

#include <platform/types.h>

#include <string>

// GetParameterValue flags.
inline constexpr DWORD PARAM_EXACT = 0x1;        // exact case in the name search and comparison
inline constexpr DWORD PARAM_EXTRACT = 0x2;      // cut the name, the skipped characters and the value out of the text
inline constexpr DWORD PARAM_TOKEN = 0x4;        // the name must stand as a token of its own
inline constexpr DWORD PARAM_QUOTES = 0x8;       // inside double quotes the end set does not apply
inline constexpr DWORD PARAM_SEPARATORS = 0x10;  // also pass over (or cut) the separators after the value
inline constexpr DWORD PARAM_FOUND = 0x1;        // bit of the found word

// Returns the position behind what was consumed; the text itself when it is null or empty or the name is absent.
// The value receives the value text (empty when nothing was found); `found` gets PARAM_FOUND when the name was.
char* GetParameterValue(char* text, const char* name, std::string* value, const char* startSet, const char* endSet,
                        DWORD flags, DWORD* found);

// List tokens: `name` standing between the list's separators (before it " ,;" or the start; after it
// " ,:;=" or the end for FindListToken, " ,;" or the end for the wide test). Only the first
// occurrence is looked at: a name that first appears inside a longer word is not found even when a
// separate token follows. FindListToken answers the position behind the name (null when absent or
// when either text is null or empty); the wide test TRUE or FALSE. `exact` keeps case.
char* FindListToken(const char* text, const char* name, BOOL exact);
BOOL WStrHasListToken(const WCHAR* text, const WCHAR* name);

// StrSplit(text, separator, extra, parts, char** part1, int* size1, char** part2, int* size2, ...):
// each part is a new heap text (HeapFreeExt) of length + extra + 1 bytes; parts after the first are trimmed
// in place in the text. Returns the number of parts produced (unfilled outputs become null and 0), or 1
// without output when `parts` is not positive.
int StrSplit(char* text, char separator, int extra, int parts, ...);

// WildcardMatch: "*" and "?" over the whole text (flag 1 keeps case, flag 2 lets the text's own
// wildcards match too); FALSE for a null pattern or text. *matchLength gets the text's length on a
// match and 0 otherwise. MatchPatternList: comma-separated patterns (quoted ones may hold commas; "-"
// before a pattern negates it); the first that matches decides. No match answers TRUE only when the
// last pattern was negated; an empty list or "*" matches everything.
BOOL WildcardMatch(const char* pattern, const char* text, DWORD flags, int* matchLength);
BOOL MatchPatternList(const char* patterns, const char* text, DWORD flags);

// Small number readers. ParseIntCommaList reads "a,b" into the pair (0 for what is missing) and answers
// the position behind a comma after b ("a,b,rest": "rest"), or null. PercentOf answers `percent` of
// `reference`, never below 0.
// ParseSizeValue reads a number, or a percentage of `reference` when the text holds "%"; 0 for null.
char* ParseIntCommaList(const char* text, int pair[2]);
int PercentOf(int percent, int reference);
int ParseSizeValue(const char* text, int reference);
// IsDottedIPv4 answers the address of exactly four dotted decimal parts, each 0..255, the first part in
// the lowest byte (network order in memory); 0 for anything else, so "0.0.0.0" is not told from a
// refusal. Texts of 68 bytes or more are refused. IsIPv4Text answers the same test as TRUE or FALSE,
// refusing parts of more than three digits.
DWORD IsDottedIPv4(const char* text);
BOOL IsIPv4Text(const char* text);
// The whole line holding `position` (CR and LF end lines; the text starts at `textStart`) as a new heap
// text (HeapFreeExt); flag 1 trims its blanks. FALSE only for a null argument.
BOOL StrGetLineAt(const char* position, const char* textStart, char** line, DWORD flags);
