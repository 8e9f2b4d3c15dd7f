/*
 * Stores, reads and expands texts kept under dotted keys in a sorted LockedList. Readers that take
 * a section and a name go through Lookup, which joins the two into one key, searches under the
 * list's lock and reports apart whether the key exists and what its text is. The typed readers use
 * that split to tell a missing key, which takes the caller's default, from a present one, which is
 * converted. Code that works with positions holds the lock from the search to the last use, since
 * a position is an index that another change would shift. Tree deletion and sub-key listing also
 * rely on the sort order, which keeps keys with the same beginning together.
 */
#include "base/dictionary.h"

#include <platform/text.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/heap.h"
#include "base/listvalues.h"
#include "base/log.h"
#include "base/params.h"
#include "base/strings.h"

namespace {

// The position of a full key, or -1 (with the list locked by the caller).
LONG FindKey(LockedList* list, const char* key) {
  if (!key || !*key) return -1;
  return LockedListFindSortedText(key, list, TRUE, 0);
}

// FALSE asks the list for the item's key text; LockedListGetSubKeys passes TRUE to get the LLITEM
// itself.
const char* KeyAt(LockedList* list, LONG position) {
  return static_cast<const char*>(LockedListGetItem(list, position, FALSE));
}

// The value of a full key, its item found under the list's lock that the caller holds.
const char* FindValue(LockedList* list, const char* key, bool* found) {
  const LLITEM* item = key && *key ? LockedListFindSortedTextItemHeld(list, key, TRUE) : nullptr;
  *found = item != nullptr;
  // An item in a list that refuses reading counts as found but gives null, so callers must be
  // ready for found with a null text.
  return item && !list->refuseRead ? reinterpret_cast<const char*>(item->value1) : nullptr;
}

// Looks the qualified key up; the value text or null.
const char* Lookup(Dictionary* dictionary, const char* section, const char* name, bool* found) {
  *found = false;
  if (!dictionary || !dictionary->list) return nullptr;
  // A name without a section is the full key as it stands.
  const bool qualified = section && *section;
  // The key is built before the lock is taken and freed after it is released, which keeps heap
  // work out of the locked stretch. Section "log" with name "max size" searches for "log.max
  // size".
  char* key = qualified ? ZELFormatQualifiedName(section, name) : nullptr;
  LockedListLock(dictionary->list);
  const char* value = FindValue(dictionary->list, qualified ? key : name, found);
  LockedListUnlock(dictionary->list);
  HeapFreeExt(key);
  return value;
}

// Tells where an "@@name" reference ends. The dot is not in the set, so a dotted key such as
// "log.path" is read as one name. The parameter is unsigned so that the two byte values above 0x7F
// compare as written.
bool IsSeparator(unsigned char c) {
  static const char* kSet = " ,;:!?@()=+*#$%&\"'\r\n\t[]<>{}\\/|~^`";
  // strchr also matches the terminator of the set, so a zero byte is ruled out first.
  return c == 0xB4 || c == 0xA8 || (c && strchr(kSet, c));
}

}  // namespace

// The result is a new heap text in both branches, so the caller frees it the same way. A null name
// counts as empty: section "log" with a null name gives "log.".
char* ZELFormatQualifiedName(const char* section, const char* name) {
  if (!section || !*section) return StrDupExt(name ? name : "");
  return StrFormatAlloc(0, "%s.%s", section, name ? name : "");
}

BOOL DictionaryHasValue(Dictionary* dictionary, const char* section, const char* name) {
  bool found = false;
  Lookup(dictionary, section, name, &found);
  return found;
}

const char* DictionaryGetValue(Dictionary* dictionary, const char* section, const char* name, const char* defaultValue,
                               BOOL* found) {
  bool present = false;
  const char* value = Lookup(dictionary, section, name, &present);
  if (found) *found = present;
  // The default stands in for a missing key alone; a present key whose text cannot be read gives
  // null with found set.
  return present ? value : defaultValue;
}

// Takes no lock and builds no key: the caller's lock has to cover both this search and the use of
// the returned pointer, which is the item's own text.
const char* DictionaryGetValueLocked(Dictionary* dictionary, const char* key, BOOL* found) {
  bool present = false;
  const char* value = dictionary && dictionary->list ? FindValue(dictionary->list, key, &present) : nullptr;
  if (found) *found = present;
  return value;
}

// Removes this one key and leaves the keys below it; DictionaryDeleteTree takes those too.
BOOL DictionaryDeleteValue(Dictionary* dictionary, const char* key) {
  if (!dictionary || !dictionary->list || !key || !*key) return FALSE;
  // One lock spans search and removal, as the position would point at another item if the list
  // changed in between.
  LockedListLock(dictionary->list);
  const LONG position = FindKey(dictionary->list, key);
  const BOOL removed = position >= 0 && LockedListRemoveAt(position, dictionary->list);
  LockedListUnlock(dictionary->list);
  return removed;
}

BOOL DictionarySetValue(Dictionary* dictionary, const char* key, const char* value) {
  if (!dictionary || !dictionary->list || !key || !*key) return FALSE;
  // A null value is stored as an empty text, so the key still exists afterwards.
  char* copy = StrDupExt(value ? value : "");
  // On success the copy belongs to the item, whose LLF_VALUE1_HEAP flag marks it as a heap block;
  // after a failed insert it is still ours and is freed below.
  if (LockedListInsertSortedText(key, LLF_VALUE1_HEAP | LLF_VALUE2_HEAP, dictionary->list,
                                 reinterpret_cast<ULONG_PTR>(copy), 0, TRUE))
    return TRUE;
  HeapFreeExt(copy);
  return FALSE;
}

// The key itself must exist: without it nothing is removed and the result is 0, even if longer
// keys below it are stored. With "a", "a b", "a.x" and "ab" stored, deleting "a" removes "a" and
// "a.x" and returns 2.
LONG DictionaryDeleteTree(Dictionary* dictionary, const char* key) {
  if (!dictionary || !dictionary->list || !key || !*key) return 0;
  LockedList* list = dictionary->list;
  const size_t length = strlen(key);
  LockedListLock(list);
  const LONG position = FindKey(list, key);
  LONG removed = 0;
  if (position >= 0) {
    LockedListRemoveAt(position, list);
    removed = 1;
    // The keys that begin with the key follow it; only those continuing with a dot are below it.
    for (LONG i = position; i < LockedListGetCount(list);) {
      const char* other = KeyAt(list, i);
      // Sorting puts the keys that share this beginning in one run, so the first key without it
      // ends the search.
      if (!other || strncmp(other, key, length) != 0) break;
      if (other[length] == '.') {
        // The next item moves into position i, so i stays put here and advances only past a key
        // that is kept.
        LockedListRemoveAt(i, list);
        ++removed;
      } else {
        ++i;
      }
    }
  }
  LockedListUnlock(list);
  return removed;
}

// Null means that the parent key is missing; a parent with no matching keys below it gives an
// empty list. The list's lock is held throughout, as the loop walks by position.
LockedList* LockedListGetSubKeys(Dictionary* dictionary, const char* section, const char* name, const char* patterns,
                                 BOOL anyDepth) {
  if (!dictionary || !dictionary->list) return nullptr;
  LockedList* list = dictionary->list;
  LockedListLock(list);
  char* parent = ZELFormatQualifiedName(section, name);
  const size_t length = strlen(parent);
  LLRef holder = {nullptr};
  LockedListCreate(&holder);
  const LONG position = FindKey(list, parent);
  if (position < 0) {
    LLDelete(holder.list);
    holder.list = nullptr;
  } else {
    for (LONG i = position + 1; i < LockedListGetCount(list); ++i) {
      auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
      const char* key = reinterpret_cast<const char*>(item->key);
      if (!key || strncmp(key, parent, length) != 0) break;
      // "ab" lies in the same run as "a" and "a.x" but is not below "a", so it is passed over
      // without ending the loop.
      if (key[length] != '.') continue;
      // Counts dots after the parent's own dot: below "a", "a.b" leaves "b" and is direct, while
      // "a.b.c" leaves "b.c" and needs anyDepth.
      if (!anyDepth && StrCountChar(key + length + 1, '.', TRUE) > 0) continue;
      // The patterns are matched against the full key, parent included, not against the part below
      // it.
      if (!MatchPatternList(patterns, key, 0)) continue;
      LLITEM* copy = LockedListInsert(static_cast<DWORD>(strlen(key) + 1), holder.list, key, 0x7FFFFFFF, item->value1,
                                      item->value2, 0x10000000, nullptr);
      // The copy takes over the source item's sequence in place of its own.
      if (copy) copy->sequence = item->sequence;
    }
  }
  HeapFreeExt(parent);
  LockedListUnlock(list);
  return holder.list;
}

// Works on a string copy and swaps the heap text at the end, if it changed. *previous, when asked
// for, must hold null or a heap text; it ends up with the text as it stood before the last
// replacement. A null text returns 0 and leaves *length alone.
int DictionaryExpandReferences(Dictionary* dictionary, char** text, char** previous, int* length) {
  if (!text || !*text) return 0;
  std::string work = *text;
  int result = 0;
  size_t scan = 0;
  for (;;) {
    const size_t marker = work.find("@@", scan);
    if (marker == std::string::npos) break;
    const size_t start = marker + 2;
    const size_t second = work.find("@@", start);
    size_t end = start;
    while (end < work.size() && !IsSeparator(static_cast<unsigned char>(work[end]))) ++end;
    size_t replaced;
    // '@' is a separator, so the scan stops at a closing marker at the latest. In "@@x@@" it stops
    // on the marker and the 5 characters are replaced; in "@@a b@@c" it stops at the blank, so
    // "@@a" is replaced and the second marker opens its own reference.
    if (second != std::string::npos && end >= second) {
      end = second;
      replaced = second + 2 - marker;  // "@@name@@"
    } else {
      replaced = end - marker;
    }
    std::string name = work.substr(start, end - start);
    size_t dots = 0;
    while (!name.empty() && name.back() == '.') {
      name.pop_back();
      ++dots;
    }
    // A marker with no name after it stays in the text, and the search resumes behind it.
    if (name.empty()) {
      scan = start;
      continue;
    }
    // "see @@name." looks up "name" and keeps the full stop: 7 characters less 1 dot are replaced.
    // In the closed form "@@name.@@" the dot lies inside the markers and goes with them.
    if (replaced == end - marker) replaced -= dots;  // trailing dots stay in the text
    bool found = false;
    const char* value = Lookup(dictionary, nullptr, name.c_str(), &found);
    if (!found) {
      result = 2;
      break;
    }
    if (previous) {
      if (*previous) HeapFreeExt(*previous);
      *previous = StrDupExt(work.c_str());
    }
    const std::string replacement = value ? value : "";
    work.replace(marker, replaced, replacement);
    // Resuming behind the inserted value means references inside a value are not expanded, so a
    // key that refers to itself cannot loop.
    scan = marker + replacement.size();
  }
  if (work != *text) {
    HeapFreeExt(*text);
    *text = StrDupExt(work.c_str());
  }
  if (length) *length = static_cast<int>(work.size());
  return result;
}

// YES and TRUE in either letter case give TRUE. Another text, such as "1" or "on", gives FALSE in
// *value while the function still returns 1, so the default does not apply.
BOOL DictionaryGetBool(Dictionary* dictionary, const char* section, const char* name, BOOL* value, BOOL defaultValue) {
  bool found = false;
  const char* text = Lookup(dictionary, section, name, &found);
  if (!found) {
    *value = defaultValue;
    return FALSE;
  }
  *value = text && (_stricmp(text, "YES") == 0 || _stricmp(text, "TRUE") == 0);
  return TRUE;
}

BOOL DictionaryGetInt(Dictionary* dictionary, const char* section, const char* name, int* value, int defaultValue) {
  bool found = false;
  const char* text = Lookup(dictionary, section, name, &found);
  if (!found) {
    *value = defaultValue;
    return FALSE;
  }
  const char* p = text ? text : "";
  int sign = 1;
  // The sign is taken off first, so it works with the prefixed forms too: "-0x10" gives -16.
  if (*p == '-' || *p == '+') sign = *p++ == '-' ? -1 : 1;
  long long number;
  // The dot is tested before the prefixes, so "010.5" is read as decimal 10 and "1.9" is cut to 1.
  if (strchr(p, '.')) {
    number = static_cast<long long>(atof(p));
  } else if (*p == 'x' || *p == 'X') {
    number = static_cast<long long>(strtoul(p + 1, nullptr, 16));
  } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    number = static_cast<long long>(strtoul(p + 2, nullptr, 16));
  } else if (p[0] == '0') {
    // A leading 0 means octal: "010" gives 8. A lone "0" leaves an empty rest, which reads as 0.
    number = static_cast<long long>(strtoul(p + 1, nullptr, 8));
  } else {
    number = atoi(p);
  }
  *value = static_cast<int>(sign * number);
  return TRUE;
}

BOOL DictionaryGetString(Dictionary* dictionary, const char* section, const char* name, char* buffer, size_t size,
                         const char* defaultValue) {
  bool found = false;
  const char* text = Lookup(dictionary, section, name, &found);
  if (!found) text = defaultValue;
  // Unlike the other typed readers this one returns 1 for a copied default as well. Refusing size
  // 0 also keeps size - 1 from wrapping round.
  if (!text || !buffer || size == 0) return FALSE;
  StrCopyN(size - 1, buffer, text);
  return TRUE;
}

BOOL DictionaryGetColor(Dictionary* dictionary, const char* section, const char* name, DWORD* value, DWORD defaultValue,
                        BOOL options) {
  bool found = false;
  const char* text = Lookup(dictionary, section, name, &found);
  if (!found) {
    *value = defaultValue;
    return FALSE;
  }
  *value = ParseColor(text ? text : "", options);
  return TRUE;
}

// Scales a percentage to a byte range and cuts the fraction. The float constant lies just below
// 2.55, so "50" gives 127 and "100" gives 254.
BOOL DictionaryGetAlpha(Dictionary* dictionary, const char* section, const char* name, int* value, int defaultValue) {
  bool found = false;
  const char* text = Lookup(dictionary, section, name, &found);
  if (!found) {
    *value = defaultValue;
    return FALSE;
  }
  *value = static_cast<int>(atoi(text ? text : "") * static_cast<double>(2.55f));
  return TRUE;
}

BOOL DictionaryGetRect(Dictionary* dictionary, const char* section, const char* name, RECT* value,
                       const RECT* defaultValue) {
  bool found = false;
  const char* text = Lookup(dictionary, section, name, &found);
  if (!found) {
    // With a null default, *value keeps what the caller put there.
    if (defaultValue) *value = *defaultValue;
    return FALSE;
  }
  ParseRectText(text ? text : "", value, nullptr);
  return TRUE;
}

BOOL DictionaryGetIntPair(Dictionary* dictionary, const char* section, const char* name, int value[2],
                          const int defaultValue[2]) {
  bool found = false;
  const char* text = Lookup(dictionary, section, name, &found);
  if (!found) {
    if (defaultValue) {
      value[0] = defaultValue[0];
      value[1] = defaultValue[1];
    }
    return FALSE;
  }
  ParseIntCommaList(text ? text : "", value);
  return TRUE;
}

BOOL DictionaryGetSplashFrameRate(Dictionary* dictionary, double* value, double defaultValue) {
  bool found = false;
  const char* text = Lookup(dictionary, "#class", "splash.frames/s", &found);
  *value = found ? strtod(text ? text : "", nullptr) : defaultValue;
  return found;
}

// Passes the number on to the log instead of returning it; the result tells whether the key was
// there. Without the key the current limit stays.
BOOL DictionaryGetLogMaxSize(Dictionary* dictionary) {
  bool found = false;
  const char* text = Lookup(dictionary, "log", "max size", &found);
  if (found) LogSetSizeLimit(static_cast<DWORD>(strtoul(text ? text : "", nullptr, 10)));
  return found;
}
