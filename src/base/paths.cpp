#include "base/paths.h"

#include <platform/text.h>
#include <strings.h>

#include <cmath>
#include <cstring>

#include "base/fileext.h"
#include "base/log.h"
#include "base/strings.h"

BOOL IsZELURL(char* text, BOOL strip) {
  if (!text || _strnicmp(text, "zel:", 4) != 0) return FALSE;
  if (strip) memmove(text, text + 4, strlen(text + 4) + 1);
  return TRUE;
}

BOOL IsZELURL(const char* text) {
  return text && _strnicmp(text, "zel:", 4) == 0;
}

BOOL IsWebURL(const char* path) {
  if (!path) return FALSE;
  if (IsZELURL(path)) path += 4;
  return strncmp(path, "//", 2) == 0 || _strnicmp(path, "http:", 5) == 0 || _strnicmp(path, "https:", 6) == 0 ||
         _strnicmp(path, "www.", 4) == 0;
}

BOOL SmartNormalizePath(char* path) {
  if (!path || !*path) {
    ZELTrace("@SmartNormalizePath: Path Is Empty");
    return FALSE;
  }
  IsZELURL(path, TRUE);
  if (NormalizePathToFSFormat(path)) return FALSE;
  return NormalizePathToURLFormat(path);
}

BOOL NormalizePathToURLFormat(char* path) {
  if (!path || !*path) {
    ZELTrace("@NormalizePathToURLFormat: Path Is Empty");
    return FALSE;
  }
  if (!IsWebURL(path)) return FALSE;
  for (char* p = path; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
  if (NormalizePathToFSFormat(path)) StrPrepend("file://", path);
  return TRUE;
}

void LoadBigEndianPair(const BYTE bytes[8], DWORD pair[2]) {
  for (int i = 0; i < 2; ++i) {
    const BYTE* b = bytes + 4 * i;
    pair[i] =
        (static_cast<DWORD>(b[0]) << 24) | (static_cast<DWORD>(b[1]) << 16) | (static_cast<DWORD>(b[2]) << 8) | b[3];
  }
}

void HexTextW(WCHAR* text, DWORD value) {
  char narrow[16];
  snprintf(narrow, sizeof narrow, "%x", value);
  size_t i = 0;
  for (; narrow[i] && i < 511; ++i) text[i] = static_cast<WCHAR>(narrow[i]);
  text[i] = 0;
}

char* StrEraseChars(char* text, const char* set) {
  if (!text || !set) return text;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (!strchr(set, *p)) *out++ = *p;
  }
  *out = 0;
  return text;
}

void StringReplaceAll(std::string& text, const std::string& find, const std::string& replacement) {
  if (find.empty()) return;
  size_t pos = text.find(find);
  if (pos == std::string::npos) return;
  // One pass into a new text: replacing in place moves the rest of the text for every occurrence.
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (; pos != std::string::npos; pos = text.find(find, from)) {
    out.append(text, from, pos - from);
    out += replacement;
    from = pos + find.size();
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
}

UserPattern MakeUserPattern(const char* text) {
  UserPattern pattern;
  pattern.text = text ? text : "";
  pattern.length = pattern.text.size();
  pattern.noAt = pattern.text.find('@') == std::string::npos;
  return pattern;
}

BOOL UserPatternMatch(const UserPattern& pattern, const char* candidate) {
  if (!candidate) return FALSE;
  if (!pattern.noAt) return pattern.text == candidate;
  if (strlen(candidate) < 4) return FALSE;
  const char* rest = candidate + 4;
  const char* at = strchr(rest, '@');
  if (!at) return pattern.text == rest;
  return static_cast<size_t>(at - rest) == pattern.length && strncmp(rest, pattern.text.c_str(), pattern.length) == 0;
}

const char* UserPatternFind(const std::vector<std::string>& table, const UserPattern& pattern) {
  for (const std::string& entry : table) {
    if (UserPatternMatch(pattern, entry.c_str())) return entry.c_str();
  }
  return nullptr;
}

int SignWithDeadZone(double value) {
  if (static_cast<long long>(value * 1000) == 0) return 0;
  return value < 0 ? -1 : 1;
}

void WipeTextFields(char (&first)[128], char (&second)[64]) {
  memset(first, 0, sizeof first);
  memset(second, 0, sizeof second);
}
