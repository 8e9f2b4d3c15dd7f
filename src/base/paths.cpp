/*
 * Sorts addresses by their leading characters into web, local and "zel:" forms and rewrites them
 * between URL and file-system spelling, mostly in the caller's own buffer. SmartNormalizePath
 * strips the scheme, tries the file-system form and only then hands over to
 * NormalizePathToURLFormat; on the wide side, PathToFileUrl builds on FileUrlToPath, which relies
 * on ZELIsLocalPath. The remaining functions are independent helpers for replacing text, matching
 * user names and converting small values. Nothing here keeps state between calls.
 */
#include "base/paths.h"

#include <platform/text.h>
#include <platform/urlmon.h>
#include <strings.h>

#include <cmath>
#include <cstring>

#include "base/fileext.h"
#include "base/log.h"
#include "base/strings.h"

BOOL IsZELURL(char* text, BOOL strip) {
  if (!text || _strnicmp(text, "zel:", 4) != 0) return FALSE;
  // The ranges overlap, hence memmove; the extra 1 carries the terminator along.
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

bool IsWebAddress(const char* path) {
  if (!path) return false;
  if (IsZELURL(path)) path += 4;
  return IsWebURL(path) && strncmp(path, "//", 2) != 0;
}

std::string ZELURLFilePart(const char* text) {
  if (!text) return std::string();
  if (!IsZELURL(text) || IsWebAddress(text)) return text;
  // strcspn answers the full length when neither character occurs, so a plain URL is copied whole.
  // The scheme stays: "zel:a.htm?x#y" gives "zel:a.htm".
  return std::string(text, strcspn(text, "?#"));
}

BOOL StripZelPrefix(WCHAR* url) {
  if (!url || _wcsnicmp(url, u"zel:", 4) != 0) return FALSE;
  memmove(url, url + 4, (wcslen(url + 4) + 1) * sizeof(WCHAR));
  return TRUE;
}

namespace {

bool StartsWithW(const WCHAR* text, const char16_t* prefix) {
  const size_t n = wcslen(prefix);
  return wcslen(text) >= n && _wcsnicmp(text, prefix, n) == 0;
}

bool IsAsciiLetterW(WCHAR c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The URL behind one leading "zel:", or null for no text.
const WCHAR* BehindZelScheme(const WCHAR* url) {
  if (!url || !*url) return nullptr;
  return StartsWithW(url, u"zel:") ? url + 4 : url;
}

}  // namespace

bool ZELIsLocalPath(const WCHAR* url) {
  const WCHAR* rest = BehindZelScheme(url);
  if (!rest) return false;
  // For a bare "zel:" the rest is empty, so the letter test fails before rest[1] would be read
  // past the terminator.
  return StartsWithW(rest, u"file:") || StartsWithW(rest, u"\\\\") || StartsWithW(rest, u"//") ||
         (IsAsciiLetterW(rest[0]) && rest[1] == u':');
}

// Not the opposite of ZELIsLocalPath: text led by two slashes passes both tests.
bool ZELIsWebURL(const WCHAR* url) {
  const WCHAR* rest = BehindZelScheme(url);
  if (!rest) return false;
  return StartsWithW(rest, u"//") || StartsWithW(rest, u"http:") || StartsWithW(rest, u"https:") ||
         StartsWithW(rest, u"www.");
}

BOOL FileUrlToPath(std::u16string* text) {
  if (!text || !ZELIsLocalPath(text->c_str())) return FALSE;
  for (char16_t& c : *text)
    if (c == u'/') c = u'\\';
  if (!StartsWithW(text->c_str(), u"file:")) return TRUE;
  UrlUnescapeW(text->data(), nullptr, nullptr, URL_UNESCAPE_INPLACE);
  // Unescaping shortens the characters but not the string's recorded size, so the size is cut back
  // to the new terminator.
  text->resize(wcslen(text->c_str()));
  text->erase(0, 5);
  text->erase(0, text->find_first_not_of(u'\\'));
  const bool drive = text->size() >= 2 && IsAsciiLetterW((*text)[0]) && ((*text)[1] == u':' || (*text)[1] == u'|');
  if (!drive) text->insert(0, u"\\\\");
  return TRUE;
}

DWORD PathToFileUrl(std::u16string* text) {
  if (!text) return 1;
  for (char16_t& c : *text)
    if (c == u'\\') c = u'/';
  FileUrlToPath(text);
  if (!ZELIsLocalPath(text->c_str())) return 1;
  text->insert(0, u"file://");
  return 0;
}

BOOL SmartNormalizePath(char* path) {
  if (!path || !*path) {
    ZELTrace("@SmartNormalizePath: Path Is Empty");
    return FALSE;
  }
  IsZELURL(path, TRUE);
  // Success here means file-system form, which this function reports as FALSE.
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
    // The casts keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
    // Bytes 01 02 03 04 give 0x01020304.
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
    // The write position never overtakes the read position, so the text can be filtered in place.
    if (!strchr(set, *p)) *out++ = *p;
  }
  *out = 0;
  return text;
}

void StringReplaceAll(std::string& text, const std::string& find, const std::string& replacement) {
  // An empty search text matches everywhere without advancing, and the loop below would never end.
  if (find.empty()) return;
  size_t pos = text.find(find);
  if (pos == std::string::npos) return;
  // One pass into a new text: replacing in place moves the rest of the text for every occurrence.
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // Matches do not overlap: replacing "aa" by "b" in "aaa" copies nothing, adds "b", moves on to 2
  // and leaves "a" for the tail, giving "ba".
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
  // Four leading characters, the length of "sip:", are skipped below whatever they are, so shorter
  // candidates must be refused first.
  if (strlen(candidate) < 4) return FALSE;
  const char* rest = candidate + 4;
  const char* at = strchr(rest, '@');
  if (!at) return pattern.text == rest;
  // Comparing lengths first keeps "al" from matching "sip:alice@host", where the name part is 5
  // long.
  return static_cast<size_t>(at - rest) == pattern.length && strncmp(rest, pattern.text.c_str(), pattern.length) == 0;
}

const char* UserPatternFind(const std::vector<std::string>& table, const UserPattern& pattern) {
  for (const std::string& entry : table) {
    // The pointer belongs to the table's entry and is good only while that entry stays unchanged.
    if (UserPatternMatch(pattern, entry.c_str())) return entry.c_str();
  }
  return nullptr;
}

int SignWithDeadZone(double value) {
  // The cast truncates toward zero, so the zone is symmetric: -0.0009 becomes 0, -0.0015 becomes
  // -1.
  if (static_cast<long long>(value * 1000) == 0) return 0;
  return value < 0 ? -1 : 1;
}

void WipeTextFields(char (&first)[128], char (&second)[64]) {
  // The parameters are array references, so sizeof gives the full field size, not that of a
  // pointer.
  memset(first, 0, sizeof first);
  memset(second, 0, sizeof second);
}
