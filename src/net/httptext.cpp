/*
 * Takes URLs and HTTP heads apart and puts them together again as NUL-terminated texts. CrackURL
 * is the base of the URL side: CompleteTypedURL splits a copy with it, rebuilds the address from
 * the parts and releases them with CrackURLFree, and HTTPSimpleGet makes its request line from
 * such parts. FindHeader serves the lookups of GetHeaderValue and HTTPParseStatusLine, while
 * HTTPParseHeaderLines walks the lines itself to hand them on. No state is kept between calls;
 * what matters is ownership, since parts filled by CrackURL stay on the heap until CrackURLFree.
 */
#include "net/httptext.h"

#include "base/encodings.h"
#include "base/heap.h"
#include "base/lockedlist.h"
#include "base/strings.h"
#include "base/text.h"
#include "browser/returndata.h"

#include <platform/urlmon.h>
#include <platform/windowing.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The colon is part of each entry, so "http:" cannot match the start of "https:" and a host such
// as "ftp.example" is not taken for a scheme.
constexpr const char* kSchemes[] = {"http:", "https:", "ftp:", "file:", "news:", "mailto:", "mms:"};
constexpr const char* kSimpleGetUserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1 )";

// Copies n bytes into a part; false when they do not fit with the terminator.
bool PutPart(char* part, size_t capacity, const char* text, size_t n) {
  // Equality is refused too, because the NUL needs a byte: a port part of 34 bytes takes at most
  // 33 characters. A refused part is left untouched.
  if (n >= capacity) return false;
  std::memcpy(part, text, n);
  part[n] = 0;
  return true;
}

bool PutPart(char* part, size_t capacity, const char* text) { return PutPart(part, capacity, text, std::strlen(text)); }

void RemoveTabs(char* text) {
  char* w = text;
  for (const char* r = text; *r; ++r) {
    // The write position never passes the read position, so the text can shrink within its own
    // buffer.
    if (*r != '\t') *w++ = *r;
  }
  *w = 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first "name" at the start of a line of the head whose next non-blank is ":"; the value
// start (after blanks) and its end (the CRLF) come back. The head ends at a blank line.
bool FindHeader(const char* headers, const char* name, const char** valueStart, const char** valueEnd) {
  const size_t nameLength = std::strlen(name);
  if (nameLength == 0) return false;
  const char* line = headers;
  while (*line) {
    const char* eol = std::strstr(line, "\r\n");
    // A last line without its CRLF is not searched, even if it holds the name.
    if (!eol) return false;
    if (eol != line) {
      if (std::strlen(line) >= nameLength && base::StartsWithNoCase(line, name)) {
        const char* p = line + nameLength;
        while (IsBlank(*p)) ++p;
        // The colon test rejects longer names that merely begin with this one: looking for
        // "Content" stops at the "-" of "Content-Length:" and goes on to the next line.
        if (*p == ':') {
          ++p;
          while (IsBlank(*p)) ++p;
          *valueStart = p < eol ? p : eol;
          *valueEnd = eol;
          return true;
        }
      }
    } else if (line != headers) {
      // Only a blank line after the first position ends the search; one at the very start of the
      // text is passed over.
      return false;  // blank line: end of the head
    }
    line = eol + 2;
  }
  return false;
}

void PrefixWWW(std::string& host) {
  for (const char* known : {"www.", "ww2.", "ww1.", "ww3.", "web."}) {
    // One of these anywhere in the host, not just at its start, leaves the host as typed.
    if (base::ContainsNoCase(host.c_str(), known)) return;
  }
  host.insert(0, "www.");
}

// The high bit says the key is down at this moment; the other bits are masked off.
bool KeyDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

}  // namespace

BOOL CrackURL(char* url, URLParts* parts) {
  if (!parts) return FALSE;
  *parts = URLParts{};
  if (!url) return FALSE;
  parts->scheme = static_cast<char*>(HeapAllocExt(kURLSchemeSize));
  parts->slashes = static_cast<char*>(HeapAllocExt(kURLSlashesSize));
  parts->user = static_cast<char*>(HeapAllocExt(kURLUserSize));
  parts->host = static_cast<char*>(HeapAllocExt(kURLHostSize));
  parts->port = static_cast<char*>(HeapAllocExt(kURLPortSize));
  parts->path = static_cast<char*>(HeapAllocExt(kURLPathSize));
  parts->query = static_cast<char*>(HeapAllocExt(kURLQuerySize));

  char* rest = url;
  if (base::StartsWithNoCase(rest, "zel:")) rest += 4;
  for (const char* scheme : kSchemes) {
    if (base::StartsWithNoCase(rest, scheme)) {
      std::strcpy(parts->scheme, scheme);
      rest += std::strlen(scheme);
      break;
    }
  }
  for (int i = 0; i < 2 && (*rest == '/' || *rest == '\\'); ++i, ++rest) parts->slashes[i] = '/';

  bool fits = true;
  // The query is cut off first, so that an "@", a colon or a slash inside it cannot be mistaken
  // for one of the separators searched for below.
  if (char* question = std::strchr(rest, '?')) {
    fits = PutPart(parts->query, kURLQuerySize, question);
    *question = 0;
  }
  if (char* at = std::strchr(rest, '@')) {
    // The extra 1 takes the "@" along, which lets CompleteTypedURL join user and host again
    // without adding anything.
    fits = fits && PutPart(parts->user, kURLUserSize, rest, static_cast<size_t>(at - rest) + 1);
    rest = at + 1;
  }
  // The authority ends at the first separator; only a colon before it introduces a port.
  char* separator = std::strchr(rest, '/');
  if (!separator) separator = std::strchr(rest, '\\');
  char* authorityEnd = separator ? separator : rest + std::strlen(rest);
  char* colon = static_cast<char*>(std::memchr(rest, ':', static_cast<size_t>(authorityEnd - rest)));
  char* hostEnd = colon ? colon : authorityEnd;
  fits = fits && PutPart(parts->host, kURLHostSize, rest, static_cast<size_t>(hostEnd - rest));
  if (colon) fits = fits && PutPart(parts->port, kURLPortSize, colon + 1, static_cast<size_t>(authorityEnd - colon - 1));
  if (separator) fits = fits && PutPart(parts->path, kURLPathSize, separator);
  if (!fits) {
    // Frees and nulls all the parts, so a caller has nothing to release after a failure.
    CrackURLFree(parts);
    return FALSE;
  }
  return TRUE;
}

void CrackURLFree(URLParts* parts) {
  if (!parts) return;
  for (char** part : {&parts->scheme, &parts->slashes, &parts->user, &parts->host, &parts->port, &parts->path,
                      &parts->query}) {
    HeapFreeExt(*part);
    *part = nullptr;
  }
}

BOOL EscapeURLInPlace(char* text, size_t capacity) {
  if (!text) return FALSE;
  // The worst case is a text of spaces, each growing to the three characters of "%20", plus the
  // NUL.
  DWORD length = static_cast<DWORD>(std::strlen(text) * 3 + 1);
  std::string escaped(length, '\0');
  if (FAILED(UrlEscapeA(text, escaped.data(), &length, URL_ESCAPE_SPACES_ONLY))) return FALSE;
  // After success length no longer counts the NUL: "a b" becomes "a%20b" with length 5 and needs a
  // capacity of at least 6.
  if (length >= capacity) return FALSE;
  std::memcpy(text, escaped.data(), length + 1);
  return TRUE;
}

BOOL CompleteTypedURL(char* address, size_t capacity, DWORD flags) {
  if (!address) return FALSE;
  URLParts parts;
  // CrackURL cuts its input at the "?", so it works on a copy and the caller's address stays whole
  // if anything fails.
  std::string copy(address);
  if (!CrackURL(copy.data(), &parts)) return FALSE;
  StrTrim(parts.host);
  const std::string typedHost = parts.host;
  std::string host = typedHost;
  const bool noScheme = parts.scheme[0] == 0;
  const bool completing = (flags & 2) != 0;
  bool ctrlApplied = false;
  if (completing && KeyDown(VK_CONTROL)) {
    ctrlApplied = true;
    if (noScheme) PrefixWWW(host);
    if (!base::ContainsNoCase(typedHost.c_str(), ".com")) host += ".com";
  }
  if (completing && KeyDown(VK_SHIFT)) {
    if (!ctrlApplied && noScheme) PrefixWWW(host);
    if (!base::ContainsNoCase(typedHost.c_str(), ".br")) {
      if (base::ContainsNoCase(typedHost.c_str(), ".com")) {
        // The search resumes 7 characters on, the length of ".com.br"; from the same place it
        // would find the new ".com" again and never end.
        for (size_t at = host.find(".com"); at != std::string::npos; at = host.find(".com", at + 7)) host.replace(at, 4, ".com.br");
      } else {
        host += ".br";
      }
    }
  }
  std::string out = noScheme ? "http:" : parts.scheme;
  out += parts.slashes[0] ? parts.slashes : "//";
  out += parts.user;
  out += host;
  if (parts.port[0]) {
    out += ':';
    out += parts.port;
  }
  out += parts.path;
  out += parts.query;
  // All parts have been copied into out by now, so freeing them before the capacity test covers
  // both returns.
  CrackURLFree(&parts);
  if (out.size() >= capacity) return FALSE;
  std::memcpy(address, out.c_str(), out.size() + 1);
  return TRUE;
}

BOOL GetHeaderValue(const char* headers, const char* name, char* value, size_t capacity) {
  if (!headers || !name || !value || capacity == 0) return FALSE;
  const char* start;
  const char* end;
  if (!FindHeader(headers, name, &start, &end)) return FALSE;
  // A header with nothing after its colon counts as found and gives an empty value.
  return PutPart(value, capacity, start, static_cast<size_t>(end - start));
}

BOOL HTTPParseStatusLine(const char* text, HTTPStatusLine* line) {
  if (!line) return FALSE;
  *line = HTTPStatusLine{};
  if (!text || std::strncmp(text, "HTTP/", 5) != 0) return FALSE;
  const char* version = text + 5;
  size_t versionLength = std::strcspn(version, " \t\r\n");
  // The version must be shorter than its field, as its NUL comes from the clearing of the struct
  // above.
  if (versionLength == 0 || versionLength >= sizeof(line->version)) return FALSE;
  std::memcpy(line->version, version, versionLength);
  const char* p = version + versionLength;
  while (IsBlank(*p)) ++p;
  char* end;
  long status = std::strtol(p, &end, 10);
  // A missing or out-of-range status leaves 0 and the call still returns TRUE, so callers must
  // look at status as well.
  if (end != p && status >= 0 && status <= 999) line->status = static_cast<INT32>(status);
  const char* start;
  const char* valueEnd;
  if (FindHeader(text, "Content-Length", &start, &valueEnd)) {
    long long length = std::strtoll(start, &end, 10);
    // A length that is negative or above the INT32 range also leaves 0, which cannot be told from
    // an absent header.
    if (end != start && length >= 0 && length <= 0x7FFFFFFF) line->contentLength = static_cast<INT32>(length);
  }
  return TRUE;
}

int HTTPGetRequestMethod(const char* text) {
  if (!text || !*text) return HTTP_METHOD_NONE;
  const char* eol = std::strstr(text, "\r\n");
  // The first line must end in these 8 characters, right before a CRLF, so an HTTP/1.0 request
  // gives HTTP_METHOD_NONE. The length test keeps eol - 8 from pointing before the text.
  if (!eol || eol - text < 8 || !base::StartsWithNoCase(eol - 8, "HTTP/1.1")) return HTTP_METHOD_NONE;
  static constexpr struct {
    const char* prefix;
    int method;
  } kMethods[] = {{"HEAD ", HTTP_METHOD_HEAD},       {"GET ", HTTP_METHOD_GET},     {"POST ", HTTP_METHOD_POST},
                  {"PUT ", HTTP_METHOD_PUT},         {"DELETE ", HTTP_METHOD_DELETE}, {"OPTIONS ", HTTP_METHOD_OPTIONS},
                  {"PATCH ", HTTP_METHOD_PATCH},     {"TRACE ", HTTP_METHOD_TRACE}};
  for (const auto& m : kMethods) {
    if (base::StartsWithNoCase(text, m.prefix)) return m.method;
  }
  return HTTP_METHOD_NONE;
}

BOOL HTTPParseHeaderLines(BOOL skipFirst, const char* text, CZELDispatchEx* result, LockedList* list) {
  if (!text) return TRUE;
  const char* line = text;
  if (skipFirst) {
    const char* eol = std::strstr(text, "\r\n");
    if (!eol) return TRUE;
    line = eol + 2;
  }
  for (const char* eol; (eol = std::strstr(line, "\r\n")) != nullptr && eol != line; line = eol + 2) {
    // The first colon splits the line, so "Host: a:80" gives the value "a:80". Lines without one
    // are skipped.
    const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(eol - line)));
    if (!colon) continue;
    std::string name(line, colon);
    std::string value(colon + 1, eol);
    StrTrim(value.data());
    // Brings the string's length back in line with the NUL that now ends the trimmed text.
    value.resize(std::strlen(value.c_str()));
    if (result) {
      WCHAR* wideName = AnsiToWide(name.c_str(), 0);
      if (wideName) {
        TrimW(wideName);
        ZELReturnDataAddString(result, wideName, value.c_str());
        HeapFreeExt(wideName);
      }
    }
    if (list) {
      char* data = StrDupExt(value.c_str());
      // The key is the name as it stood before the colon, with its NUL counted in the size; only
      // the property name above is trimmed. The value copy is freed here only when the insert
      // fails.
      if (!LockedListInsert(static_cast<DWORD>(name.size() + 1), list, name.c_str(), LL_APPEND,
                            reinterpret_cast<ULONG_PTR>(data), 0, LLF_TEXTKEY | LLF_VALUE1_HEAP, nullptr)) {
        HeapFreeExt(data);
      }
    }
  }
  return TRUE;
}

void FormatStripTabs(char* buffer, size_t capacity, const char* format, ...) {
  if (!buffer || capacity == 0) return;
  va_list args;
  va_start(args, format);
  // The limit of 4097 includes the NUL. Longer output is cut silently, and TABs count towards the
  // limit because they are removed afterwards.
  std::vsnprintf(buffer, capacity < 4097 ? capacity : 4097, format, args);
  va_end(args);
  RemoveTabs(buffer);
}

char* HTTPBuildRequestHead(const char* method, const char* path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* headers = StrFormatVAlloc(args, 0, format);
  va_end(args);
  std::string head = method ? method : "";
  head += ' ';
  head += path ? path : "";
  // Starts at the path's first character, so the space after the method survives: "GET" with "/a
  // b" becomes "GET /a_b".
  for (size_t i = head.size() - (path ? std::strlen(path) : 0); i < head.size(); ++i) {
    if (head[i] == ' ') head[i] = '_';
  }
  head += " HTTP/1.1\r\n";
  head += headers ? headers : "";
  // The first CRLF ends the last header line and the second makes the blank line, so the formatted
  // headers should come without a final CRLF.
  head += "\r\n\r\n";
  HeapFreeExt(headers);
  char* out = StrDupExt(head.c_str());
  RemoveTabs(out);
  return out;
}

BOOL HTTPSimpleGet(URLParts* parts, SOCKET socket, char* response, size_t capacity) {
  if (!parts || !parts->scheme || !response || capacity == 0) return FALSE;
  if (!parts->scheme[0]) std::strcpy(parts->scheme, "http:");
  if (!parts->slashes[0]) std::strcpy(parts->slashes, "//");
  if (!SocketPrintf(socket, "GET %s%s%s%s HTTP/1.0\r\nUser-Agent: %s\r\n\r\n", parts->scheme, parts->slashes,
                    parts->host, parts->path, kSimpleGetUserAgent)) {
    return FALSE;
  }
  std::memset(response, 0, capacity);
  size_t used = 0;
  for (bool first = true;; first = false) {
    char piece[80];
    ssize_t n = recv(socket, piece, sizeof(piece), 0);
    if (n < 0) return FALSE;
    // The peer closing the connection ends the read successfully with whatever has arrived, even
    // without a blank line.
    if (n == 0) return TRUE;
    // Keeps one byte free for the NUL written below.
    if (used + static_cast<size_t>(n) >= capacity) return FALSE;
    std::memcpy(response + used, piece, static_cast<size_t>(n));
    // The blank line may be split between two receives, so the search steps back 3 bytes: with 80
    // bytes held it starts at 77.
    size_t searchFrom = used >= 3 ? used - 3 : 0;
    used += static_cast<size_t>(n);
    response[used] = 0;
    if (char* end = std::strstr(response + searchFrom, "\r\n\r\n")) {
      end[4] = 0;
      return TRUE;
    }
    // A reply that does not open like HTTP is returned after its first piece, so TRUE does not
    // prove a status line; HTTPParseStatusLine tests for that.
    if (first && std::strncmp(response, "HTTP/", 5) != 0) return TRUE;
  }
}

BOOL SocketPrintf(SOCKET socket, const char* format, ...) {
  constexpr size_t kLimit = 8192;
  char buffer[kLimit + 3];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kLimit + 1, format, args);
  va_end(args);
  // vsnprintf returns the full length even when it cuts, so a text of 8,193 characters is refused
  // here before any of it is sent.
  if (n < 0 || static_cast<size_t>(n) > kLimit) return FALSE;
  // MSG_NOSIGNAL makes a connection closed by the peer a failed send instead of a SIGPIPE that
  // could end the process.
  return send(socket, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) >= 0 ? TRUE : FALSE;
}
