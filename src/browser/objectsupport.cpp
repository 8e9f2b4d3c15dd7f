/*
 * Holds independent helpers for native script classes: a custom SQL match, a recursive registry
 * listing, a flag translation and two guarded reads of an element attribute and a window property.
 * They share no state. The match is the longest path: it peels markers off the pattern, normalizes
 * copies of both texts alike, then picks a comparison by the first character left.
 */
#include "browser/objectsupport.h"

#include <platform/text.h>
#include <platform/threads.h>

#include <cstring>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/params.h"
#include "base/strings.h"
#include "base/variants.h"

namespace {

// A heap copy of a UTF-8 argument: in the ANSI code page when accents are to go (the accent table
// works on single-byte letters), else as it is.
char* LikeText(const char* text, bool ansi) {
  if (!ansi) return StrDupExt(text);
  int length = 0;
  char* converted = Utf8ToAnsi(text, &length);
  return converted ? converted : StrDupExt(text);
}

bool Like(const char* patternArgument, const char* valueArgument) {
  const char* markers = patternArgument;
  bool accents = false, alnum = false;
  // The markers may come in either order and repeat; "*#abc" sets both switches and leaves "abc"
  // as the pattern.
  for (;; ++markers) {
    if (*markers == '*') {
      accents = true;
    } else if (*markers == '#') {
      alnum = true;
    } else {
      break;
    }
  }
  char* pattern = LikeText(markers, accents);
  char* value = LikeText(valueArgument, accents);
  if (accents) {
    RemoveAccents(pattern);
    RemoveAccents(value);
  }
  if (alnum) {
    StrKeepAlnum(pattern);
    StrKeepAlnum(value);
  }
  bool match;
  const size_t length = std::strlen(pattern);
  if (pattern[0] == '%') {
    // "%text%": both ends go, whatever the last character is.
    if (length >= 2) pattern[length - 1] = 0;
    // "%abc%" searches for "abc", while "%" and "%%" leave an empty needle, which matches every
    // value.
    const char* needle = pattern + 1;
    match = *needle == 0 || StrFindNoCase(value, needle) != nullptr;
  } else if (pattern[0] == '$') {
    const char* list = pattern + 1;
    // The '^' is optional: "$^list" and "$list" give the same match.
    if (*list == '^') ++list;
    match = MatchPatternList(list, value, 0) != FALSE;
  } else {
    match = _stricmp(pattern, value) == 0;
  }
  HeapFreeExt(pattern);
  HeapFreeExt(value);
  return match;
}

}  // namespace

void ZELSQLiteLike(sqlite3_context* context, int count, sqlite3_value** values) {
  const char* pattern = count >= 2 ? reinterpret_cast<const char*>(sqlite3_value_text(values[0])) : nullptr;
  const char* value = count >= 2 ? reinterpret_cast<const char*>(sqlite3_value_text(values[1])) : nullptr;
  // An SQL NULL on either side arrives as a null pointer and answers 0, not NULL.
  sqlite3_result_int(context, pattern != nullptr && value != nullptr && Like(pattern, value) ? 1 : 0);
}

LONG ZELRegListSubKeys(HKEY key, const char* path, const char* patterns, std::vector<std::string>* result,
                       DWORD flags) {
  char name[513];
  for (DWORD index = 0;; ++index) {
    const LSTATUS status = RegEnumKeyA(key, index, name, sizeof name);
    if (status == ERROR_NO_MORE_ITEMS) return 0;
    if (status != ERROR_SUCCESS) return status;
    std::string entry = std::string(path != nullptr ? path : "") + "\\" + name;
    // The patterns see the bare key name, not the path built so far. Descent below does not depend
    // on the match, so a fitting key under an unfitting parent is still listed.
    if (result != nullptr && MatchPatternList(patterns, name, 0)) result->push_back(entry);
    if (flags & 1) {
      HKEY sub = nullptr;
      LSTATUS opened = RegOpenKeyExA(key, name, 0, KEY_READ, &sub);
      // One sub-key that cannot be opened ends the whole listing with its error; entries found
      // before it stay in `result`.
      if (opened != ERROR_SUCCESS) return opened;
      const LONG listed = ZELRegListSubKeys(sub, entry.c_str(), patterns, result, flags);
      RegCloseKey(sub);
      if (listed != 0) return listed;
    }
  }
}

DWORD ZELMapWindowOpenFlags(DWORD options) {
  static const DWORD kMap[][2] = {
      {0x1, 0x2000000},     {0x100, 0x8},   {0x1000, 0x10},      {0x2000, 0x20},       {0x8000, 0x4000},
      {0x10000, 0x400000}, {0x20000, 0x40}, {0x800000, 0x200}, {0x2000000, 0x80000},
  };
  DWORD mapped = 0;
  for (const auto& pair : kMap) {
    // Bits add up: options 0x101 become 0x2000008.
    if (options & pair[0]) mapped |= pair[1];
  }
  return mapped;
}

BOOL ElementGetBoolAttribute(IHTMLElement* element, BOOL defaultValue, BOOL* found, const char* name) {
  if (element == nullptr) return 0;
  BSTR attribute = AnsiToBSTR(name);
  VARIANT value;
  VariantInit(&value);
  BOOL result = defaultValue;
  if (SUCCEEDED(element->getAttribute(attribute, 1, &value)) && value.vt != VT_NULL) {
    // `found` is never set to 0 here, so the caller must clear it before the call.
    if (found != nullptr) *found = 1;
    result = VariantToBool(value);
  }
  VariantClear(&value);
  SysFreeString(attribute);
  return result;
}

HANDLE ZELGetWindowCheckedProp(HWND window) {
  if (!IsWindow(window)) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // If the process lookup fails, `process` stays 0 and the window is refused as foreign.
  if (process != GetCurrentProcessId()) return nullptr;
  return GetPropA(window, "checked");
}
