// URL and HTTP text routines: splitting and completing URLs, reading status lines and header
// blocks, building request heads, and a minimal GET over a connected socket. Used by the HTTP
// client and server objects, the proxy, the mail client, the recording uploads and the path code
// of the runtime base. Texts are 8-bit in the active code page; new texts come from the process
// heap (base/heap.h). Fixed capacities bound every copy: input that does not fit is refused.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>

#include <cstddef>

class CZELDispatchEx;
struct LockedList;

// Capacities in bytes, terminating NUL included.
inline constexpr size_t kURLSchemeSize = 34;
inline constexpr size_t kURLSlashesSize = 34;
inline constexpr size_t kURLUserSize = 515;
inline constexpr size_t kURLHostSize = 2051;
inline constexpr size_t kURLPortSize = 34;
inline constexpr size_t kURLPathSize = 2051;
inline constexpr size_t kURLQuerySize = 2051;

// The parts of a URL, each a zero-filled heap text of the capacity above.
struct URLParts {
  char* scheme;   // "http:" ...; empty when none
  char* slashes;  // one "/" per leading slash or backslash, at most two
  char* user;     // user information with its "@"
  char* host;
  char* port;     // digits without the colon
  char* path;     // from the first separator after the host
  char* query;    // from the "?"
};

// Splits a URL (a leading "zel:" is skipped). The text is cut at its "?" (the query moves to its
// part). 1, or 0 with the parts cleared when the URL is null or a part is longer than its capacity.
BOOL CrackURL(char* url, URLParts* parts);
void CrackURLFree(URLParts* parts);

// Escapes the spaces of a text in place; 0 with the text unchanged when the escaped form does not
// fit the buffer's capacity.
BOOL EscapeURLInPlace(char* text, size_t capacity);

// Completes an address the user typed ("word" to "http://www.word.com" with Ctrl held and flag 2;
// Shift adds ".br"), writing it back over the buffer. 0 when it cannot be split or does not fit.
BOOL CompleteTypedURL(char* address, size_t capacity, DWORD flags);

// The value of a header (name matched at the start of a line, without case, colon after optional
// blanks), without its CRLF. 0 when absent or longer than the value buffer allows.
BOOL GetHeaderValue(const char* headers, const char* name, char* value, size_t capacity);

struct HTTPStatusLine {
  char version[20];     // after "HTTP/", e.g. "1.1"
  INT32 status;
  INT32 contentLength;  // 0 without a Content-Length header
};

// 1 when the text begins with an HTTP status line.
BOOL HTTPParseStatusLine(const char* text, HTTPStatusLine* line);

enum HTTPRequestMethod : int {
  HTTP_METHOD_NONE = 0,
  HTTP_METHOD_HEAD = 1,
  HTTP_METHOD_GET = 2,
  HTTP_METHOD_POST = 3,
  HTTP_METHOD_PUT = 4,
  HTTP_METHOD_DELETE = 5,
  HTTP_METHOD_OPTIONS = 6,
  HTTP_METHOD_PATCH = 7,
  HTTP_METHOD_TRACE = 8,
};

// The method of an HTTP/1.1 request text; 0 for anything else.
int HTTPGetRequestMethod(const char* text);

// Adds each "Name: value" line of a message head (after its first line when skipFirst is set) to
// the result object as a text property and to the list as a text key with a heap copy of the value
// in value 1. Parsing ends at the blank line or the first line without its CRLF. Returns 1.
BOOL HTTPParseHeaderLines(BOOL skipFirst, const char* text, CZELDispatchEx* result, LockedList* list);

// printf into the buffer (at most 4,096 characters and the capacity), then removes every TAB.
void FormatStripTabs(char* buffer, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "METHOD path HTTP/1.1\r\n" + formatted header lines + "\r\n\r\n", spaces of the path as "_",
// without TABs. A new heap text.
char* HTTPBuildRequestHead(const char* method, const char* path, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Sends a plain HTTP/1.0 GET of the URL and receives the response head into the buffer. 0 when a
// send or receive fails or the head does not fit the capacity.
BOOL HTTPSimpleGet(URLParts* parts, SOCKET socket, char* response, size_t capacity);

// Formats (at most 8,192 characters) and sends the text in one send call; 0 when the send fails
// or the text is too long.
BOOL SocketPrintf(SOCKET socket, const char* format, ...) __attribute__((format(printf, 2, 3)));
