/*
 * Parses fields, parameters and tags out of narrow texts, checks and shortens paths, and moves
 * short lines over sockets. The functions are independent and share no state. Quote-aware
 * searching is left to base/strings.h and the brace removal to GetParameterValue. Null is handled
 * in most places, but ReceiveLine and SendTextWithoutTabs need a real buffer.
 */
#include "base/texthelpers.h"

#include <platform/text.h>

#include <cstring>

#include "base/fileext.h"
#include "base/params.h"
#include "base/strings.h"

DWORD DetectTextBOM(const BYTE* bytes, size_t size) {
  if (!bytes) return 0;
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return 2;
  if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return 8;
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return 4;
  return 0;
}

// Runs in two steps, the quoted part and then the plain rest: "a""b"c,d yields a"bc and returns
// the comma. The caller steps over that character to reach the next field.
const char* ParseCsvField(char* out, const char* text, char delimiter, size_t capacity) {
  size_t used = 0;
  // Bytes beyond the capacity are dropped while parsing goes on, so the returned position is right
  // even for a cut field.
  auto put = [&](char c) {
    if (used + 1 < capacity) out[used++] = c;
  };
  const char* p = text;
  if (p && *p == '"') {
    for (++p; *p; ++p) {
      if (*p == '"') {
        if (p[1] != '"') {
          ++p;
          break;
        }
        ++p;  // a doubled quote stands for one
      }
      put(*p);
    }
  }
  // Unquoted text, or what follows the closing quote, runs to the delimiter or the line end.
  for (; p && *p && *p != delimiter && *p != '\r' && *p != '\n'; ++p) put(*p);
  if (capacity) out[used] = 0;
  return p && *p ? p : nullptr;
}

const char* StrFindNthDot(const char* text, int n) {
  if (!text || n <= 0) return nullptr;
  for (const char* p = std::strchr(text, '.'); p; p = std::strchr(p + 1, '.'))
    if (--n == 0) return p;
  return nullptr;
}

BOOL AppendWord(char* text, size_t capacity, const char* word) {
  if (!text || !word) return FALSE;
  const size_t length = std::strlen(text), add = std::strlen(word);
  const bool blank = length > 0 && text[length - 1] != ' ';
  // `blank` counts as 0 or 1: "ab" plus "cd" needs 2 + 1 + 2 + 1 = 6 bytes.
  if (length + blank + add + 1 > capacity) return FALSE;
  if (blank) text[length] = ' ';
  std::memcpy(text + length + blank, word, add + 1);
  return TRUE;
}

// Single-byte reads leave the next line in the socket. The last byte of the buffer is not written
// after the zero fill, so the text stays terminated.
BOOL ReceiveLine(char* buffer, SOCKET socket) {
  std::memset(buffer, 0, kReceiveLineSize);
  for (size_t used = 0; used < kReceiveLineSize - 1; ++used) {
    if (recv(socket, buffer + used, 1, 0) != 1) return FALSE;
    if (buffer[used] == '\n') return TRUE;
  }
  return FALSE;
}

// The caller's text is changed even when sending fails. A text of nothing but tabs sends nothing
// and succeeds; a partial send counts as failure.
BOOL SendTextWithoutTabs(char* text, SOCKET socket) {
  char* kept = text;
  for (const char* p = text; *p; ++p)
    if (*p != '\t') *kept++ = *p;
  *kept = 0;
  const int length = static_cast<int>(kept - text);
  return length == 0 || send(socket, text, length, 0) == length ? TRUE : FALSE;
}

BOOL ExtractParameterAfter(const char* name, const char* text, std::string* value) {
  if (value) value->clear();
  if (IsStrEmpty(name) || IsStrEmpty(text)) return FALSE;
  const int at = FindOutsideQuotes(text, name);
  if (at < 0) return FALSE;
  // With the name "size=" and the text "size=10, x" the value starts at "10, x" and ends at index
  // 2, giving "10". Quotes around a value are kept.
  const char* start = text + at + std::strlen(name);
  const int end = FindFirstOfOutsideQuotes(" ,;", start);
  if (value) value->assign(start, end < 0 ? std::strlen(start) : static_cast<size_t>(end));
  return TRUE;
}

const char* FindTagStart(const char* text, const char* name) {
  if (IsStrEmpty(text) || IsStrEmpty(name)) return nullptr;
  // Each hit is checked backwards for "<"; a slash in between, as in "</b", rules it out, and the
  // search resumes one byte later.
  for (const char* hit = StrFindNoCase(text, name); hit; hit = StrFindNoCase(hit + 1, name)) {
    const char* p = hit;
    while (p > text && (p[-1] == ' ' || p[-1] == '\t')) --p;
    if (p > text && p[-1] == '<') return p - 1;
  }
  return nullptr;
}

HRESULT WideCopy512(const WCHAR* source, WCHAR* destination) {
  if (!destination) return E_INVALIDARG;
  size_t n = 0;
  for (; source && source[n] && n < kWideCopySize - 1; ++n) destination[n] = source[n];
  destination[n] = 0;
  // A character left at `n` means that the copy stopped at the limit, not at the end of the
  // source.
  return source && source[n] ? static_cast<HRESULT>(0x8007007A) : S_OK;
}

BOOL HasNoDotDash(const char* text) {
  return !text || !std::strstr(text, ".-");
}

BOOL IsValidFilePath(const char* path) {
  if (!path || !*path) return FALSE;
  if (_strnicmp(path, "zel:", 4) == 0) path += 4;
  // A "file:" URL is held to the same rule behind its slashes ("file:///C:\\...").
  const char* body = path;
  if (_strnicmp(path, "file:", 5) == 0) {
    body = path + 5;
    while (*body == '/' || *body == '\\') ++body;
  } else if (std::strncmp(path, "\\\\", 2) != 0 && std::strncmp(path, "//", 2) != 0 &&
             !(((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':')) {
    return FALSE;
  }
  if (std::strpbrk(path, "*?\"<>|")) return FALSE;
  const char* colon = std::strchr(body, ':');
  // The colon must be the second character of `body` and the last one: "C:\a" passes, "C:\a:b"
  // does not. Network paths pass by having none.
  return !colon || (colon == body + 1 && !std::strchr(colon + 1, ':')) ? TRUE : FALSE;
}

char* PathMacroPrepare(char* text) {
  if (!text) return text;
  const char* hash = std::strchr(text, '#');
  // When the last backslash lies before the "#", cutting there would remove the device part
  // itself, so such a text is left whole.
  if (!hash || std::strchr(hash, '\\')) {
    char* last = std::strrchr(text, '\\');
    if (last) *last = 0;
  }
  GetParameterValue(text, "#{", nullptr, nullptr, "^}", PARAM_EXTRACT | PARAM_SEPARATORS, nullptr);
  return text;
}
