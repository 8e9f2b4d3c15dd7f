/*
 * Takes apart short texts such as parameter strings, comma lists, sizes and IPv4 addresses, and
 * matches texts against wildcard patterns. The functions share no state and can be called in any
 * order; a few build on others, as the pattern list does on the single wildcard match and the size
 * reader on the percentage. Results are either pointers into the caller's own text, which live
 * only as long as it does, or new heap blocks that pass to the caller.
 */
#include "base/params.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "base/strings.h"

namespace {

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
// Folds ASCII letters only, whatever the locale; other bytes are compared as they are.
inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Membership in a character class: "^abc" is everything but a, b and c (and never the terminator).
bool InClass(char c, const char* set) {
  // strchr also finds the terminator of the set, so without this test a plain class would contain
  // the end of the text and scans could run past it.
  if (!c) return false;
  if (set[0] == '^') return std::strchr(set + 1, c) == nullptr;
  return std::strchr(set, c) != nullptr;
}

char* SearchName(char* from, const char* name, bool exact) {
  return exact ? std::strstr(from, name) : StrFindNoCase(from, name);
}

// Whether the match at `hit` is the whole token that ends with it: walk back over the value class of the
// end set, then compare the trimmed token with the name.
bool IsWholeToken(const char* text, const char* hit, size_t nameLength, const char* name, const char* endSet,
                  bool exact) {
  // With the name "height" and the end set "^;", the first hit in "max-height=5;height=3" walks
  // back to "max-height" and is refused; the second stops at the semicolon and is accepted. Blanks
  // around the token do not count.
  const char* p = hit;
  while (p > text && InClass(p[-1], endSet)) --p;
  std::string token(p, hit + nameLength);
  size_t b = token.find_first_not_of(" \t"), e = token.find_last_not_of(" \t");
  token = b == std::string::npos ? std::string() : token.substr(b, e - b + 1);
  return exact ? token == name : TextCompareNoCase(token.c_str(), name) == 0 && token.size() == nameLength;
}

}  // namespace

// Both sets are classes for InClass: the value begins at the first character inside startSet and
// ends before the first one outside endSet. With "^=" and "^;", the name "b" in "a=1;b=2;c=3"
// gives "2". A null endSet takes the rest of the text. Without a name the value is read from the
// start of the text and *found stays 0.
char* GetParameterValue(char* text, const char* name, std::string* value, const char* startSet, const char* endSet,
                        DWORD flags, DWORD* found) {
  if (value) value->clear();
  if (found) *found = 0;
  if (IsStrEmpty(text)) return text;
  bool exact = flags & PARAM_EXACT;
  char* cutFrom = text;  // first byte that flag 2 removes
  char* p = text;
  if (name && *name) {
    size_t nameLength = std::strlen(name);
    char* hit = SearchName(text, name, exact);
    if ((flags & PARAM_TOKEN) && endSet) {
      // A hit at the very start has nothing before it and needs no test.
      while (hit && hit != text && !IsWholeToken(text, hit, nameLength, name, endSet, exact)) {
        hit = SearchName(hit + nameLength, name, exact);
      }
    }
    if (!hit) return text;
    if (found) *found |= PARAM_FOUND;
    cutFrom = hit;
    p = hit + nameLength;
    if (startSet) {
      while (*p && !InClass(*p, startSet)) ++p;
    }
  }
  const char* valueStart = p;
  bool quoted = false;
  while (*p) {
    // Quotes stay in the value; they only keep characters outside endSet from ending it. A quote
    // after a backslash does not switch the state.
    if ((flags & PARAM_QUOTES) && *p == '"' && (p == text || p[-1] != '\\')) {
      quoted = !quoted;
    } else if (!quoted && endSet && !InClass(*p, endSet)) {
      break;
    }
    ++p;
  }
  if (value) value->assign(valueStart, p - valueStart);
  if (flags & PARAM_SEPARATORS) {
    if (*p) {
      while (*p && !InClass(*p, endSet)) ++p;
    } else if (p > valueStart && endSet) {
      while (p > valueStart && !InClass(p[-1], endSet)) --p;
    }
  }
  // With PARAM_SEPARATORS too, taking "b" out of "a=1;b=2;c=3" leaves "a=1;c=3" and returns the
  // place of "c=3". The ranges overlap, hence memmove, and the + 1 moves the terminator along.
  if (flags & PARAM_EXTRACT) {
    std::memmove(cutFrom, p, std::strlen(p) + 1);
    return cutFrom;
  }
  return p;
}

// Returns the place just after the name, so the caller can go on to its value: "q" in "a; q=1"
// gives "=1".
char* FindListToken(const char* text, const char* name, BOOL exact) {
  if (IsStrEmpty(text) || IsStrEmpty(name)) return nullptr;
  const char* hit = exact ? std::strstr(text, name) : StrFindNoCase(text, name);
  if (!hit) return nullptr;
  if (hit != text && !std::strchr(" ,;", hit[-1])) return nullptr;
  const char* after = hit + std::strlen(name);
  if (*after && !std::strchr(" ,:;=", *after)) return nullptr;
  return const_cast<char*>(after);
}

// Stricter than FindListToken about what follows: "=" and ":" do not end a token here, so "q" is
// not found in "q=1".
BOOL WStrHasListToken(const WCHAR* text, const WCHAR* name) {
  if (IsWStrEmpty(text) || IsWStrEmpty(name)) return FALSE;
  const WCHAR* hit = WStrFindNoCase(text, name);
  if (!hit) return FALSE;
  auto separator = [](WCHAR c) { return c == u' ' || c == u',' || c == u';'; };
  if (hit != text && !separator(hit[-1])) return FALSE;
  const WCHAR* after = hit + std::char_traits<WCHAR>::length(name);
  return !*after || separator(*after);
}

// The variable arguments are `parts` pairs of char** and int*, either of which may be null. The
// last part takes the whole rest: "a,b,c" in two parts gives "a" and "b,c". The sizes are those of
// the blocks, text plus `extra` plus 1, so 2 and 4 here when `extra` is 0.
int StrSplit(char* text, char separator, int extra, int parts, ...) {
  if (parts <= 0) return 1;
  va_list args;
  va_start(args, parts);
  int produced = 0;
  char* rest = text;
  for (int i = 0; i < parts; ++i) {
    char** out = va_arg(args, char**);
    int* size = va_arg(args, int*);
    if (out) *out = nullptr;
    if (size) *size = 0;
    // Goes on rather than stopping, so that the outputs of missing parts are still cleared.
    if (!rest) continue;
    char* cut = i + 1 < parts ? StrFindCharOutsideQuotes(separator, rest, TRUE, TRUE) : nullptr;
    size_t length = cut ? static_cast<size_t>(cut - rest) : std::strlen(rest);
    int blockSize = static_cast<int>(length) + extra + 1;
    if (out) {
      *out = static_cast<char*>(HeapAllocExt(blockSize));
      std::memcpy(*out, rest, length);
    }
    if (size) *size = blockSize;
    ++produced;
    rest = cut ? StrTrim(cut + 1) : nullptr;
  }
  va_end(args);
  return produced;
}

BOOL WildcardMatch(const char* pattern, const char* text, DWORD flags, int* matchLength) {
  if (matchLength) *matchLength = 0;
  if (!pattern || !text) return FALSE;
  std::string p;
  for (const char* c = pattern; *c; ++c) {
    if (*c == '*' && !p.empty() && p.back() == '*') continue;
    p += *c;
  }
  const bool exact = flags & 1, textWildcards = flags & 2;
  const size_t m = p.size(), n = std::strlen(text);
  auto same = [exact](char a, char b) { return exact ? a == b : Upper(a) == Upper(b); };
  if (!textWildcards) {
    // Wildcards in the pattern only: greedy scan that returns to the last "*" on a mismatch.
    size_t i = 0, j = 0, star = std::string::npos, resume = 0;
    while (j < n) {
      if (i < m && p[i] == '*') {
        star = i++;
        resume = j;
      } else if (i < m && (p[i] == '?' || same(p[i], text[j]))) {
        ++i;
        ++j;
      } else if (star != std::string::npos) {
        i = star + 1;
        // Lets the last star swallow one more character and tries again. For "a*bc" and "abxbc",
        // "b" fits at 1 but "c" fails on "x"; the retry at 2 fails, and the one at 3 matches to
        // the end.
        j = ++resume;
      } else {
        return FALSE;
      }
    }
    while (i < m && p[i] == '*') ++i;
    if (i != m) return FALSE;
    if (matchLength) *matchLength = static_cast<int>(n);
    return TRUE;
  }
  // Wildcards on both sides. match[i][j]: pattern from i matches text from j; filled from the ends.
  std::vector<char> match((m + 1) * (n + 1), 0);
  auto at = [&](size_t i, size_t j) -> char& { return match[i * (n + 1) + j]; };
  at(m, n) = 1;
  // A cell needs only cells with a higher i or j, so running backwards finds them ready. A star on
  // either side matches nothing or swallows one character of the other side: the pattern "ab"
  // matches the text "a*".
  for (size_t i = m + 1; i-- > 0;) {
    for (size_t j = n + 1; j-- > 0;) {
      if (i == m && j == n) continue;
      bool ok = false;
      if (i < m && p[i] == '*') {
        ok = at(i + 1, j) || (j < n && at(i, j + 1));
      } else if (j < n && text[j] == '*') {
        ok = at(i, j + 1) || (i < m && at(i + 1, j));
      } else if (i < m && j < n) {
        ok = (p[i] == '?' || text[j] == '?' || same(p[i], text[j])) && at(i + 1, j + 1);
      }
      at(i, j) = ok;
    }
  }
  if (!at(0, 0)) return FALSE;
  if (matchLength) *matchLength = static_cast<int>(n);
  return TRUE;
}

// The first pattern that matches decides, and a leading "-" makes its answer FALSE, so order
// matters. When none matches, the answer is the opposite of the last pattern's: "a.doc" passes
// "-*.tmp" but not "-*.tmp,*.txt".
BOOL MatchPatternList(const char* patterns, const char* text, DWORD flags) {
  if (IsStrEmpty(patterns) || std::strcmp(patterns, "*") == 0) return TRUE;
  // Works on a copy, because the commas are overwritten with terminators.
  std::string list(patterns);
  char* rest = list.data();
  bool lastNegated = false;
  while (rest) {
    char* comma = StrFindCharOutsideQuotes(',', rest, TRUE, TRUE);
    if (comma) *comma = 0;
    char* pattern = StrTrimQuotes(rest);
    rest = comma ? comma + 1 : nullptr;
    lastNegated = pattern[0] == '-';
    if (lastNegated) ++pattern;
    if (WildcardMatch(pattern, text ? text : "", flags, nullptr)) return lastNegated ? FALSE : TRUE;
  }
  return lastNegated ? TRUE : FALSE;
}

// "3,4,5,6" gives 3 and 4 and returns "5,6", ready for the next call. Null means no second comma,
// though the pair may still be filled: "7" gives 7 and 0.
char* ParseIntCommaList(const char* text, int pair[2]) {
  pair[0] = pair[1] = 0;
  if (IsStrEmpty(text)) return nullptr;
  pair[0] = std::atoi(text);
  const char* first = std::strchr(text, ',');
  if (!first) return nullptr;
  pair[1] = std::atoi(first + 1);  // atoi stops at the next comma
  const char* second = std::strchr(first + 1, ',');
  return second ? const_cast<char*>(second + 1) : nullptr;
}

int PercentOf(int percent, int reference) {
  if (!reference) return 0;
  // The product is taken in 64 bits, as it may not fit an int; the division drops the fraction, so
  // 33 percent of 10 is 3.
  long long v = static_cast<long long>(reference) * percent / 100;
  return v < 0 ? 0 : static_cast<int>(v);
}

// "50%" of 640 is 320, while "50" is 50 whatever the reference. Only the percent form turns
// negative results into 0.
int ParseSizeValue(const char* text, int reference) {
  if (!text) return 0;
  if (std::strchr(text, '%')) return PercentOf(std::atoi(text), reference);
  return std::atoi(text);
}

DWORD IsDottedIPv4(const char* text) {
  // Texts that come from peers: anything as long as the historic 68-byte copy is no address.
  if (IsStrEmpty(text) || std::strlen(text) >= 68) return 0;
  DWORD address = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part && *p++ != '.') return 0;
    if (*p < '0' || *p > '9') return 0;
    unsigned value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      value = value * 10 + (*p - '0');
      if (value > 255) return 0;
    }
    address |= value << (8 * part);
  }
  return *p ? 0 : address;
}

BOOL IsIPv4Text(const char* text) {
  if (!text) return FALSE;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part && *p++ != '.') return FALSE;
    int digits = 0, value = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (digits == 3) return FALSE;  // a fourth digit: stop before the value can overflow
      value = value * 10 + (*p - '0');
    }
    if (digits < 1 || value > 255) return FALSE;
  }
  return *p == 0;
}

// `position` must lie within the text that begins at textStart. On a line end it yields the line
// before that character, and between "\r" and "\n" an empty one. Flag 1 trims spaces and tabs at
// both ends. The caller owns the new block.
BOOL StrGetLineAt(const char* position, const char* textStart, char** line, DWORD flags) {
  if (!position || !textStart || !line) return FALSE;
  const char* b = position;
  while (b > textStart && b[-1] != '\r' && b[-1] != '\n') --b;
  const char* e = position;
  while (*e && *e != '\r' && *e != '\n') ++e;
  if (flags & 1) {
    while (b < e && IsBlank(*b)) ++b;
    while (e > b && IsBlank(e[-1])) --e;
  }
  *line = static_cast<char*>(HeapAllocExt(e - b + 1));
  std::memcpy(*line, b, e - b);
  return TRUE;
}
