/*
 * Searches, compares, edits and formats null-terminated char and WCHAR strings, keeping no state
 * between calls. The hand-written searches try a prefix match or character test at successive
 * positions, track a quoted flag where quotes matter, and give back pointers or offsets into the
 * caller's text. Trims, filters and collapses rewrite the buffer in place, with a write pointer
 * that never passes the read pointer. Code that lengthens text relies on spare room from the
 * caller or puts the result in a heap block. Narrow formatting measures first and then writes,
 * while WCHAR formats are parsed here conversion by conversion.
 */
#include "base/strings.h"

#include <platform/text.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/heap.h"

namespace {

using WTraits = std::char_traits<WCHAR>;

// Only space and tab count, so trimming leaves carriage returns and line feeds in place.
inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
inline bool IsBlankW(WCHAR c) {
  return c == u' ' || c == u'\t';
}
// Folds ASCII letters only and ignores the locale; bytes from 0x80 up compare as they are, so an
// accented letter and its capital stay different.
inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
inline char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
inline WCHAR UpperW(WCHAR c) {
  return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c;
}
inline bool SameChar(char a, char b, bool exact) {
  return exact ? a == b : Upper(a) == Upper(b);
}
inline bool SameCharW(WCHAR a, WCHAR b, bool exact) {
  return exact ? a == b : UpperW(a) == UpperW(b);
}

size_t WLen(const WCHAR* s) {
  return WTraits::length(s);
}

// A double quote that toggles the quoted state: one that no backslash stands before.
inline bool IsToggleQuote(const char* text, const char* p) {
  // The p == text test must come first, because p[-1] would otherwise read before the buffer. Just
  // one character is looked at, so a quote after two backslashes still counts as escaped here.
  return *p == '"' && (p == text || p[-1] != '\\');
}

bool InSet(char c, const char* set, bool exact) {
  for (const char* s = set; *s; ++s) {
    if (SameChar(*s, c, exact)) return true;
  }
  return false;
}

// Tests whether needle is a prefix of p, stopping at the end of either string so it never reads
// past p's terminator. An empty needle matches everywhere, which is why the searches turn it away
// before calling.
bool MatchesAt(const char* p, const char* needle, bool exact) {
  for (; *needle; ++p, ++needle) {
    if (!*p || !SameChar(*p, *needle, exact)) return false;
  }
  return true;
}

bool MatchesAtW(const WCHAR* p, const WCHAR* needle, bool exact) {
  for (; *needle; ++p, ++needle) {
    if (!*p || !SameCharW(*p, *needle, exact)) return false;
  }
  return true;
}

// The const_cast lets callers edit at the hit, as StrReplaceAll does; the pointer is into text,
// not a copy.
char* Search(const char* text, const char* needle, bool exact) {
  if (!text || !needle || !*needle) return nullptr;
  for (const char* p = text; *p; ++p) {
    if (MatchesAt(p, needle, exact)) return const_cast<char*>(p);
  }
  return nullptr;
}

WCHAR* SearchW(const WCHAR* text, const WCHAR* needle, bool exact) {
  if (!text || !needle || !*needle) return nullptr;
  for (const WCHAR* p = text; *p; ++p) {
    if (MatchesAtW(p, needle, exact)) return const_cast<WCHAR*>(p);
  }
  return nullptr;
}

// Just the start of a match has to lie outside quotes: a needle that begins outside may run on
// through a quote. Since a toggling quote is skipped, a match cannot start on one.
WCHAR* SearchOutsideQuotesW(const WCHAR* text, const WCHAR* needle, bool exact) {
  if (!text || !needle || !*needle) return nullptr;
  bool quoted = false;
  for (const WCHAR* p = text; *p; ++p) {
    if (*p == u'"' && (p == text || p[-1] != u'\\')) {
      quoted = !quoted;
      continue;
    }
    if (!quoted && MatchesAtW(p, needle, exact)) return const_cast<WCHAR*>(p);
  }
  return nullptr;
}

}  // namespace

BOOL IsStrEmpty(const char* text) {
  return !text || !*text;
}
BOOL IsWStrEmpty(const WCHAR* text) {
  return !text || !*text;
}
BOOL IsValidId(INT_PTR value) {
  return value != 0 && value != -1;
}
BOOL HasWildcards(const char* text) {
  return !IsStrEmpty(text) && std::strpbrk(text, "*?") != nullptr;
}
BOOL CharEqualNoCase(char a, char b) {
  return SameChar(a, b, false);
}
BOOL WCharEqualNoCase(WCHAR a, WCHAR b) {
  return SameCharW(a, b, false);
}

// Null and empty are equal and sort before other text. Letters are folded to lower case and
// compared as unsigned bytes, so '_' (95) sorts before 'A', which is compared as 'a' (97). Use the
// sign of the result only: the empty-string cases return an unfolded byte.
int TextCompareNoCase(const char* first, const char* second) {
  bool firstEmpty = IsStrEmpty(first), secondEmpty = IsStrEmpty(second);
  if (firstEmpty && secondEmpty) return 0;
  if (firstEmpty) return -static_cast<unsigned char>(second[0]);
  if (secondEmpty) return static_cast<unsigned char>(first[0]);
  for (;; ++first, ++second) {
    int a = static_cast<unsigned char>(Lower(*first)), b = static_cast<unsigned char>(Lower(*second));
    if (a != b || !a) return a - b;
  }
}

char* StrEnd(const char* text) {
  return text ? const_cast<char*>(text + std::strlen(text)) : nullptr;
}

// The result is moved to the front rather than returned as an inner pointer, so the caller's
// pointer still names the start of its block. For "  ab " start skips two spaces, n drops from 3
// to 2, and "ab" is moved down. Text that is all blanks becomes empty. The ranges can overlap,
// hence memmove.
char* StrTrim(char* text) {
  if (!text) return text;
  char* start = text;
  while (IsBlank(*start)) ++start;
  size_t n = std::strlen(start);
  while (n && IsBlank(start[n - 1])) --n;
  std::memmove(text, start, n);
  text[n] = 0;
  return text;
}

WCHAR* TrimW(WCHAR* text) {
  if (!text) return text;
  WCHAR* start = text;
  while (IsBlankW(*start)) ++start;
  size_t n = WLen(start);
  while (n && IsBlankW(start[n - 1])) --n;
  WTraits::move(text, start, n);
  text[n] = 0;
  return text;
}

char* StrTrimChar(char* text, char character) {
  // A zero character has to be refused, because the leading loop would match the terminator and
  // run on past the end.
  if (!text || !character) return text;
  char* start = text;
  while (*start == character) ++start;
  size_t n = std::strlen(start);
  while (n && start[n - 1] == character) --n;
  std::memmove(text, start, n);
  text[n] = 0;
  return text;
}

// Trims blanks, then removes at most one outer pair. The two ends need not be the same kind of
// quote, and a lone quote character is kept because n must be at least 2.
char* StrTrimQuotes(char* text) {
  if (!StrTrim(text)) return text;
  size_t n = std::strlen(text);
  auto isQuote = [](char c) { return c == '"' || c == '\''; };
  if (n >= 2 && isQuote(text[0]) && isQuote(text[n - 1])) {
    std::memmove(text, text + 1, n - 2);
    text[n - 2] = 0;
  }
  return text;
}

// Unlike StrTrimQuotes, each end is handled by itself, so a quote at one end only is removed too.
// Double quotes are tried before apostrophes, so the nesting order matters: "'a'" gives a, while
// '"a"' loses just its apostrophes and gives "a".
WCHAR* TrimAndUnquoteW(WCHAR* text) {
  if (!TrimW(text)) return text;
  size_t n = WLen(text);
  for (WCHAR q : {u'"', u'\''}) {
    if (n && text[0] == q) {
      WTraits::move(text, text + 1, n);  // with the terminator
      --n;
    }
  }
  for (WCHAR q : {u'"', u'\''}) {
    if (n && text[n - 1] == q) text[--n] = 0;
  }
  return text;
}

// With runsOnly set, the first character of each unquoted run stays and the repeats go; without
// it, all unquoted occurrences go. For ',' the text a,,b becomes a,b or ab.
char* StrRemoveCharOutsideQuotes(char* text, char character, BOOL runsOnly) {
  if (!text) return text;
  bool quoted = false, lastWasChar = false;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (IsToggleQuote(text, p)) quoted = !quoted;
    if (!quoted && c == character) {
      if (runsOnly && !lastWasChar) *out++ = c;
      lastWasChar = true;
      continue;
    }
    lastWasChar = false;
    *out++ = c;
  }
  *out = 0;
  return text;
}

// Collapses spaces only, not tabs, and here a quote toggles even after a backslash. p[-1] still
// holds the source character, because writes made so far end before it or have put back the same
// value.
char* StrCollapseBlanks(char* text) {
  if (!text) return text;
  bool quoted = false;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && *p == ' ' && p > text && p[-1] == ' ') continue;
    *out++ = *p;
  }
  *out = 0;
  return text;
}

// Trims first, then keeps the first blank of each unquoted run as it was, so a tab followed by a
// space leaves the tab. Blanks inside double quotes are untouched.
char* StrNormalizeBlanks(char* text) {
  if (!StrTrim(text)) return text;
  bool quoted = false;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (IsToggleQuote(text, p)) quoted = !quoted;
    if (!quoted && IsBlank(*p) && p > text && IsBlank(p[-1])) continue;
    *out++ = *p;
  }
  *out = 0;
  return text;
}

// Shortens each run of the character to one, quoted or not. The return value is 1 in every case,
// including null text, so it does not tell whether anything changed.
int StrCollapseDoubled(char character, char* text) {
  if (!text || !character) return 1;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (*p == character && p > text && p[-1] == character) continue;
    *out++ = *p;
  }
  *out = 0;
  return 1;
}

// Outside double quotes, a run of dashes becomes one: --x---y turns into -x-y.
WCHAR* WStrCollapseDashes(WCHAR* text) {
  if (!text) return text;
  bool quoted = false;
  WCHAR* out = text;
  for (const WCHAR* p = text; *p; ++p) {
    if (*p == u'"' && (p == text || p[-1] != u'\\')) quoted = !quoted;
    if (!quoted && *p == u'-' && p > text && p[-1] == u'-') continue;
    *out++ = *p;
  }
  *out = 0;
  return text;
}

// Two passes in a fixed order: unescaped quotes are dropped while the backslashes that mark the
// escaped ones are still there, and then the backslashes are resolved. "a \"b\"" becomes a \"b\"
// after the first pass and a "b" after the second.
char* StrUnescapeQuotes(char* text) {
  if (!text) return text;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (!IsToggleQuote(text, p)) *out++ = *p;
  }
  *out = 0;
  // A backslash escapes the character after it, so a doubled backslash leaves one.
  out = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') {
      // A lone backslash at the end is dropped; stepping over it would carry the loop past the
      // terminator.
      if (!p[1]) break;
      ++p;
    }
    *out++ = *p;
  }
  *out = 0;
  return text;
}

char* StrKeepAlnum(char* text) {
  if (!text) return text;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) *out++ = c;
  }
  *out = 0;
  return text;
}

// The needle comes first here, the reverse of StrFindNoCase and StrFindExact. Since strstr does
// the search, an empty needle returns text itself rather than null.
char* StrFind(const char* needle, const char* text) {
  if (!needle || !text) return nullptr;
  return const_cast<char*>(std::strstr(text, needle));
}

char* StrFindNoCase(const char* text, const char* needle) {
  return Search(text, needle, false);
}
WCHAR* WStrFindNoCase(const WCHAR* text, const WCHAR* needle) {
  return SearchW(text, needle, false);
}

// Resumes after each whole hit, so matches are counted left to right without overlap: "aa" in
// "aaaa" gives offset 2.
char* StrFindLast(const char* text, const char* needle, BOOL exact) {
  if (!text || !needle || !*needle) return nullptr;
  size_t n = std::strlen(needle);
  char* last = nullptr;
  for (char* hit = Search(text, needle, exact); hit; hit = Search(hit + n, needle, exact)) last = hit;
  return last;
}

char* StrFindCharNoCase(char character, const char* text) {
  return StrFindCharEx(character, text, FALSE);
}

char* StrFindCharEx(char character, const char* text, BOOL exact) {
  if (!text) return nullptr;
  for (const char* p = text; *p; ++p) {
    if (SameChar(*p, character, exact)) return const_cast<char*>(p);
  }
  return nullptr;
}

// n counts from 1. The && lowers n on matching characters only, so for ',' and n = 2 the text
// a,b,c gives offset 3. Too few matches give null.
char* StrFindNthChar(const char* text, char character, int n, BOOL exact) {
  if (!text || n < 1) return nullptr;
  for (const char* p = text; *p; ++p) {
    if (SameChar(*p, character, exact) && --n == 0) return const_cast<char*>(p);
  }
  return nullptr;
}

// Finds the first character of text that is in set. The flag flips before the test, so an opening
// quote already counts as inside and a closing quote as outside. With quotes false, quotes are
// ordinary characters.
char* StrFindCharOutsideQuotes(const char* set, const char* text, BOOL exact, BOOL quotes) {
  if (!set || !text) return nullptr;
  bool quoted = false;
  for (const char* p = text; *p; ++p) {
    if (quotes && IsToggleQuote(text, p)) quoted = !quoted;
    if (!quoted && InSet(*p, set, exact)) return const_cast<char*>(p);
  }
  return nullptr;
}

// Wraps the character as a one-character set. A zero character makes the set empty, so the result
// is null.
char* StrFindCharOutsideQuotes(char character, const char* text, BOOL exact, BOOL quotes) {
  const char set[2] = {character, 0};
  return StrFindCharOutsideQuotes(set, text, exact, quotes);
}

WCHAR* WStrFindCharOutsideQuotes(BOOL exact, const WCHAR* set, const WCHAR* text, BOOL doubleQuotes, BOOL apostrophes) {
  if (!set || !text) return nullptr;
  bool quoted = false;
  for (const WCHAR* p = text; *p; ++p) {
    bool escaped = p > text && p[-1] == u'\\';
    if (!escaped && ((doubleQuotes && *p == u'"') || (apostrophes && *p == u'\''))) quoted = !quoted;
    if (!quoted && WCharInSet(*p, exact, set)) return const_cast<WCHAR*>(p);
  }
  return nullptr;
}

WCHAR* WStrFindCharOutsideQuotes(BOOL exact, WCHAR character, const WCHAR* text, BOOL doubleQuotes, BOOL apostrophes) {
  const WCHAR set[2] = {character, 0};
  return WStrFindCharOutsideQuotes(exact, set, text, doubleQuotes, apostrophes);
}

char* StrFindOutsideQuotesNoCase(const char* text, const char* needle, BOOL quotes) {
  if (!text || !needle || !*needle) return nullptr;
  bool quoted = false;
  for (const char* p = text; *p; ++p) {
    if (quotes && IsToggleQuote(text, p)) {
      quoted = !quoted;
      continue;
    }
    if (!quoted && MatchesAt(p, needle, false)) return const_cast<char*>(p);
  }
  return nullptr;
}

char* StrFindExact(const char* text, const char* needle) {
  if (!text || !needle) return nullptr;
  return const_cast<char*>(std::strstr(text, needle));
}

// An empty needle acts differently by mode: the exact routes use strstr and return text, the
// case-blind ones return null.
char* StrFindEx(const char* text, const char* needle, BOOL flag, BOOL exact) {
  if (exact) return flag ? StrFindExact(text, needle) : StrFind(needle, text);
  return flag ? StrFindOutsideQuotesNoCase(text, needle, FALSE) : StrFindNoCase(text, needle);
}

// flag limits the search to matches that start outside double quotes, and exact selects
// case-sensitive comparison. An empty needle gives null on all four routes.
WCHAR* WStrFindEx(const WCHAR* text, const WCHAR* needle, BOOL flag, BOOL exact) {
  if (exact) return flag ? WStrFindOutsideQuotes(text, needle) : SearchW(text, needle, true);
  return flag ? WStrFindOutsideQuotesNoCase(text, needle) : WStrFindNoCase(text, needle);
}

WCHAR* WStrFindOutsideQuotes(const WCHAR* text, const WCHAR* needle) {
  return SearchOutsideQuotesW(text, needle, true);
}

WCHAR* WStrFindOutsideQuotesNoCase(const WCHAR* text, const WCHAR* needle) {
  return SearchOutsideQuotesW(text, needle, false);
}

// The pointer returned is into set, not into the text being scanned; callers here use it only as a
// yes or no.
const WCHAR* WCharInSet(WCHAR character, BOOL exact, const WCHAR* set) {
  if (!set) return nullptr;
  for (const WCHAR* s = set; *s; ++s) {
    if (SameCharW(*s, character, exact)) return s;
  }
  return nullptr;
}

int StrCountChar(const char* text, char character, BOOL exact) {
  int count = 0;
  if (!text) return 0;
  for (const char* p = text; *p; ++p) count += SameChar(*p, character, exact);
  return count;
}

// Case-sensitive, and counts the label wherever it occurs, not just at line starts. Null text
// gives 0 because StrFindExact handles it; the step of 8 is the length of "Contact:".
int CountContactHeaders(const char* text) {
  int count = 0;
  for (const char* p = StrFindExact(text, "Contact:"); p; p = std::strstr(p + 8, "Contact:")) ++count;
  return count;
}

// Returns a pointer into the same text, past the four characters of the prefix in any letter case,
// or text unchanged, null included.
const char* SkipZelScheme(const char* text) {
  if (text && MatchesAt(text, "zel:", false)) return text + 4;
  return text;
}

// Remembers which quote opened the span, so an apostrophe inside double quotes does not close it.
// A backslash skips the next character both inside and outside quotes. For the set "," the text
// "a,b",c gives 5, the comma after the closing quote.
int FindFirstOfOutsideQuotes(const char* set, const char* text) {
  if (!set || !text) return -1;
  char quote = 0;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == '\\') {
      if (!p[1]) break;
      ++p;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    // c is never zero here, which matters because strchr would find the set's own terminator.
    if (std::strchr(set, c)) return static_cast<int>(p - text);
  }
  return -1;
}

// Same quote and backslash rules as FindFirstOfOutsideQuotes, but matching a whole string,
// case-sensitively. Empty text gives -1 even for an empty word; otherwise an empty word gives the
// text's length.
int FindOutsideQuotes(const char* text, const char* word) {
  if (IsStrEmpty(text)) return -1;
  if (!word || !*word) return static_cast<int>(std::strlen(text));
  char quote = 0;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == '\\') {
      if (!p[1]) break;
      ++p;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    // Tested before a quote opens a span, so a word that itself starts with a quote can still be
    // found.
    if (MatchesAt(p, word, true)) return static_cast<int>(p - text);
    if (c == '"' || c == '\'') quote = c;
  }
  return -1;
}

// Any unquoted substring counts, with no check of word boundaries: cat is found in concat. An
// empty word counts as found in text that is not empty.
BOOL TextContainsWord(const char* word, const char* text) {
  return FindOutsideQuotes(text, word) >= 0;
}

// Works in place, so when the replacement is longer the buffer must have room for the growth of
// all the hits plus the terminator. Returns the number of replacements, which is 0 for an
// identical pair.
int StrReplaceAll(char* text, const char* find, const char* replacement, BOOL exact) {
  if (!text || !find || !*find || !replacement || std::strcmp(find, replacement) == 0) return 0;
  size_t findLength = std::strlen(find), replacementLength = std::strlen(replacement);
  int count = 0;
  for (char* hit = Search(text, find, exact); hit; hit = Search(hit, find, exact)) {
    // The tail, terminator included, has to move before the replacement is written, or a longer
    // replacement would overwrite it.
    std::memmove(hit + replacementLength, hit + findLength, std::strlen(hit + findLength) + 1);
    std::memcpy(hit, replacement, replacementLength);
    // Searching on from behind the inserted text keeps a replacement that contains find, such as a
    // to aa, from being matched again without end.
    hit += replacementLength;
    ++count;
  }
  return count;
}

// A zero newChar deletes oldChar instead of replacing it; a zero write would cut the text short.
char* StrReplaceChar(char newChar, char* text, char oldChar) {
  if (!text || !oldChar) return text;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (*p != oldChar) {
      *out++ = *p;
    } else if (newChar) {
      *out++ = newChar;
    }
  }
  *out = 0;
  return text;
}

char* StrDeleteChar(char* position) {
  // Moving strlen(position) bytes from position + 1 takes the terminator along: at "abc" it moves
  // b, c and the zero.
  if (position && *position) std::memmove(position, position + 1, std::strlen(position));
  return position;
}

// text must have count spare bytes after its terminator. prefix must not overlap the text, which
// has already been shifted when the prefix is copied.
char* StrPrependBytes(const char* prefix, size_t count, char* text) {
  std::memmove(text + count, text, std::strlen(text) + 1);
  std::memcpy(text, prefix, count);
  return text;
}

char* StrPrependUnchecked(const char* prefix, char* text) {
  return StrPrependBytes(prefix, std::strlen(prefix), text);
}

char* StrPrepend(const char* prefix, char* text) {
  if (!prefix || !text) return nullptr;
  return StrPrependUnchecked(prefix, text);
}

// Replaces part of a heap buffer and returns the position just after the inserted bytes. remaining
// counts the characters from offset to the end of the text. In abXcd with offset 2, remaining 3,
// replaced 1 and YZ inserted, three bytes (c, d, terminator) move up by one and length goes from 5
// to 6.
char* StrReplaceRange(int remaining, char** buffer, int* length, int replaced, const char* replacement,
                      int replacementLength, int offset) {
  int growth = replacementLength - replaced;
  // Reallocation may move the block, so the caller's pointer is updated here and at is computed
  // only afterwards. Older pointers into the buffer must not be used after the call.
  if (growth > 0) *buffer = static_cast<char*>(HeapReAllocExt(*buffer, *length + growth + 3));
  char* at = *buffer + offset;
  std::memmove(at + replacementLength, at + replaced, remaining - replaced + 1);
  std::memcpy(at, replacement, replacementLength);
  *length += growth;
  return at + replacementLength;
}

// Returns how many characters need a backslash, which is also the number of bytes added. A first
// call with countOnly lets the caller make room for strlen + count + 1 bytes before the call that
// edits.
int StrEscapeC(char* text, BOOL countOnly) {
  if (!text) return 0;
  static const char kSpecial[] = "\\\r\n\t\"'";
  static const char kLetter[] = "\\rnt\"'";
  int count = 0;
  size_t n = 0;
  for (; text[n]; ++n) count += std::strchr(kSpecial, text[n]) != nullptr;
  if (countOnly || !count) return count;
  // Walk backwards so every byte moves once.
  char* out = text + n + count;
  *out = 0;
  // The gap between out and the byte being read equals the escapes still to be written, so unread
  // bytes are never overwritten. In a"b the terminator goes to index 4, b to 3, the escaped quote
  // to 1 and 2, and a stays at 0.
  for (size_t i = n; i-- > 0;) {
    const char* hit = std::strchr(kSpecial, text[i]);
    if (hit) {
      *--out = kLetter[hit - kSpecial];
      *--out = '\\';
    } else {
      *--out = text[i];
    }
  }
  return count;
}

char* RemoveAccents(char* text) {
  if (!text) return nullptr;
  // Latin-1 0xC0..0xFF; 0 keeps the byte.
  static const char kMap[64 + 1] =
      "AAAAAA\0CEEEEIIII"
      "DNOOOOO\0OUUUU\0\0\0"
      "aaaaaa\0ceeeeiiii"
      "enooooo\0ouuuuy\0y";
  for (char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // One byte replaces one byte, so the length stays the same. 0xE9 gives index 41 and becomes e;
    // 0xC6 maps to 0 and is left alone. The text must be single-byte, since the lead bytes of
    // UTF-8 sequences fall in this range too.
    if (c >= 0xC0 && kMap[c - 0xC0]) *p = kMap[c - 0xC0];
  }
  return text;
}

char* UrlEscapeSpaces(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text), spaces = StrCountChar(text, ' ', TRUE);
  // Each space grows by two bytes as it becomes %20. The block takes the larger of that need and n
  // + 2049, so short text gets generous slack.
  size_t size = n + 2 * spaces + 1 > n + 2049 ? n + 2 * spaces + 1 : n + 2049;
  char* out = static_cast<char*>(HeapAllocExt(size));
  char* w = out;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ') {
      std::memcpy(w, "%20", 3);
      w += 3;
    } else {
      *w++ = *p;
    }
  }
  return out;
}

// Null text clears the n bytes of buffer, and copying a buffer onto itself does nothing.
char* StrCopyN(size_t n, char* buffer, const char* text) {
  if (!buffer) return nullptr;
  if (text == buffer) return buffer;
  if (!text) {
    std::memset(buffer, 0, n);
    return buffer;
  }
  size_t k = std::strlen(text) + 1;
  if (k > n) k = n;
  std::memcpy(buffer, text, k);
  buffer[k] = 0;
  return buffer;
}

void* MemDup(const void* data, size_t n) {
  if (!data) return nullptr;
  void* block = HeapAllocExt(n + 3);
  std::memcpy(block, data, n);
  return block;
}

// extra reserves bytes beyond the formatted text so the caller can append without reallocating.
// args is used up by the call, though the caller still has to end it.
char* StrFormatVAlloc(va_list args, size_t extra, const char* format) {
  va_list measure;
  // A va_list can be walked only once, so the measuring pass works on a copy and args stays fresh
  // for the real one.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) length = 0;
  char* block = static_cast<char*>(HeapAllocExt(length + extra + 4));
  std::vsnprintf(block, length + 1, format, args);
  return block;
}

char* StrFormatAlloc(size_t extra, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* block = StrFormatVAlloc(args, extra, format);
  va_end(args);
  return block;
}

std::string StdStringFormat(const char* format, ...) {
  va_list args, measure;
  va_start(args, format);
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string out;
  if (length > 0) {
    out.resize(length);
    // The length + 1 lets vsnprintf put its zero on the string's own terminator, so size() stays
    // equal to length.
    std::vsnprintf(out.data(), length + 1, format, args);
  }
  va_end(args);
  return out;
}

// Each conversion is rebuilt as a narrow format for snprintf, except text, characters and %%,
// which are handled directly. Arguments must be read in format order and with the right type, or
// the later ones go out of step. A null format gives an empty string.
std::u16string WStdStringVFormat(const WCHAR* format, va_list args) {
  std::u16string out;
  if (!format) return out;
  // Widens byte by byte, which is enough because it only receives numeric output from snprintf.
  auto appendNarrow = [&out](const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(s[i]));
  };
  for (const WCHAR* p = format; *p; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    // Collect the conversion: flags, width, precision, length and the conversion letter.
    std::string conv = "%";
    const WCHAR* q = p + 1;
    while (*q && *q < 128 && std::strchr("-+ #0", static_cast<char>(*q))) conv += static_cast<char>(*q++);
    // -1 means not given. A dot without digits gives precision 0, and a negative precision passed
    // through * counts as none.
    int width = -1, precision = -1;
    if (*q == u'*') {
      width = va_arg(args, int);
      ++q;
    } else {
      for (width = 0; *q >= u'0' && *q <= u'9'; ++q) width = width * 10 + (*q - u'0');
    }
    if (*q == u'.') {
      ++q;
      if (*q == u'*') {
        precision = va_arg(args, int);
        ++q;
      } else {
        for (precision = 0; *q >= u'0' && *q <= u'9'; ++q) precision = precision * 10 + (*q - u'0');
      }
    }
    enum { kDefault, kShort, kChar, kLong, kLongLong, kSize, kLongDouble } size = kDefault;
    bool wide = false, narrow = false;
    for (bool more = true; more && *q;) {
      switch (*q) {
        case u'h':
          // A second h means char, just as a second l below means long long.
          size = size == kShort ? kChar : kShort;
          // Length letters also choose the text type: h makes %s and %c narrow, while l or w makes
          // %S and %C wide. Without one, the lower-case letters are wide and the upper-case ones
          // narrow.
          narrow = true;
          ++q;
          break;
        case u'l':
          size = size == kLong ? kLongLong : kLong;
          wide = true;
          ++q;
          break;
        case u'w':
          wide = true;
          ++q;
          break;
        case u'L':
          size = kLongDouble;
          ++q;
          break;
        case u'z':
        case u't':
        case u'j':
          size = kSize;
          ++q;
          break;
        case u'I':
          if (q[1] == u'6' && q[2] == u'4') {
            size = kLongLong;
            q += 3;
          } else if (q[1] == u'3' && q[2] == u'2') {
            size = kDefault;
            q += 3;
          } else {
            size = kSize;
            ++q;
          }
          break;
        default:
          more = false;
      }
    }
    WCHAR conversion = *q;
    // The format ended inside a conversion, so a trailing % or %5 produces no output.
    if (!conversion) break;
    // Moves onto the conversion letter, so the loop's ++p continues just after it.
    p = q;
    if (width >= 0) conv += std::to_string(width);
    if (precision >= 0) conv += "." + std::to_string(precision);
    bool leftAlign = conv.find('-') != std::string::npos;
    // Pads text and characters only; numbers get their width from snprintf. With width 5, ab gets
    // three spaces in front, or behind with the - flag.
    auto pad = [&](std::u16string body) {
      if (width > 0 && body.size() < static_cast<size_t>(width)) {
        std::u16string fill(width - body.size(), u' ');
        body = leftAlign ? body + fill : fill + body;
      }
      out += body;
    };
    char buffer[512];
    switch (conversion) {
      case u'%':
        out.push_back(u'%');
        break;
      case u'c':
      case u'C': {
        int c = va_arg(args, int);
        bool asNarrow = conversion == u'C' ? !wide : narrow;
        pad(std::u16string(1, asNarrow ? static_cast<WCHAR>(static_cast<unsigned char>(c)) : static_cast<WCHAR>(c)));
        break;
      }
      case u's':
      case u'S': {
        bool asNarrow = conversion == u'S' ? !wide : narrow;
        std::u16string body;
        if (asNarrow) {
          const char* s = va_arg(args, const char*);
          if (!s) s = "(null)";
          size_t n = std::strlen(s);
          // For narrow text the precision limits source bytes before conversion, not the WCHARs
          // produced. The string must be terminated even when a precision is given.
          if (precision >= 0 && static_cast<size_t>(precision) < n) n = precision;
          if (n) {
            // The first call asks for the size and the second fills it. Because n is passed
            // explicitly, no terminator is added to body.
            int w = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
            body.resize(w > 0 ? w : 0);
            if (w > 0) MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), body.data(), w);
          }
        } else {
          const WCHAR* s = va_arg(args, const WCHAR*);
          if (!s) s = u"(null)";
          size_t n = WLen(s);
          if (precision >= 0 && static_cast<size_t>(precision) < n) n = precision;
          body.assign(s, n);
        }
        pad(body);
        break;
      }
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        std::string f = conv;
        bool isSigned = conversion == u'd' || conversion == u'i';
        long long value;
        if (size == kLongLong) {
          value = va_arg(args, long long);
        } else if (size == kSize) {
          value = static_cast<long long>(va_arg(args, INT_PTR));
          if (!isSigned) value = static_cast<long long>(static_cast<UINT_PTR>(value));
        } else {
          // Types smaller than int arrive promoted to int, so they are cut back to size after
          // reading: %hx with -1 becomes 65535 and prints ffff, and %hhd with 255 prints -1.
          int v = va_arg(args, int);
          if (size == kShort) v = isSigned ? static_cast<short>(v) : static_cast<unsigned short>(v);
          if (size == kChar) v = isSigned ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
          // Going through unsigned stops sign extension, so %u with -1 prints 4294967295 rather
          // than a 64-bit value.
          value = isSigned ? v : static_cast<long long>(static_cast<unsigned>(v));
        }
        // The value has been widened to long long whatever its original size, so the rebuilt
        // format needs ll to match.
        f += "ll";
        f += static_cast<char>(conversion);
        int n = std::snprintf(buffer, sizeof buffer, f.c_str(), value);
        // snprintf returns the length it wanted, which can exceed the buffer; the clamp stops the
        // read at the 511 characters it can hold.
        appendNarrow(buffer, n < 0 ? 0 : std::min<size_t>(n, sizeof buffer - 1));
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        std::string f = conv;
        f += static_cast<char>(conversion);
        double value = size == kLongDouble ? static_cast<double>(va_arg(args, long double)) : va_arg(args, double);
        int n = std::snprintf(buffer, sizeof buffer, f.c_str(), value);
        appendNarrow(buffer, n < 0 ? 0 : std::min<size_t>(n, sizeof buffer - 1));
        break;
      }
      case u'p': {
        // Zero-padded upper-case hex without 0x, two digits for each pointer byte: 16 digits on a
        // 64-bit build. Width and flags in the format are ignored.
        int n = std::snprintf(buffer, sizeof buffer, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                              static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(va_arg(args, void*))));
        appendNarrow(buffer, n < 0 ? 0 : n);
        break;
      }
      // The pointer is taken so that later arguments stay in step, but nothing is written through
      // it.
      case u'n':
        (void)va_arg(args, void*);
        break;
      default:
        // An unknown letter is printed with its % and takes no argument; flags and width are
        // dropped.
        out.push_back(u'%');
        out.push_back(conversion);
    }
  }
  return out;
}

std::u16string WStdStringFormat(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out = WStdStringVFormat(format, args);
  va_end(args);
  return out;
}

// Appends to text and returns the same string, so calls can be nested or chained.
std::u16string& WStrAppendFormat(std::u16string& text, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  text += WStdStringVFormat(format, args);
  va_end(args);
  return text;
}

// Capacity and length count WCHARs, not bytes, and length leaves out the terminator. Buffer and
// capacity are updated through their pointers, so the caller must use those values afterwards.
WCHAR* WStrAppendChar(size_t* capacity, WCHAR** buffer, size_t* length, WCHAR character) {
  // Room is needed for the new character and the terminator: with capacity 1024, length 1022 still
  // fits, while 1023 grows the block to 2048.
  if (!*buffer || *length + 1 >= *capacity) {
    size_t grown = *capacity + 1024;
    *buffer = static_cast<WCHAR*>(HeapReAllocExt(*buffer, grown * 2));
    *capacity = grown;
  }
  (*buffer)[(*length)++] = character;
  (*buffer)[*length] = 0;
  return *buffer;
}

void NoOperation() {}
