// Reading the requests that clients send to a page's HTTP server: where the head ends, whether the
// body is all there and within the limits, the head's header lines, and whether the request waits
// for pushed events.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "net/httpserver.h"

namespace httpserver_request {

inline constexpr size_t kRequestLineSize = 2052;

enum class ReadResult { kOk, kGone, kTimedOut, kHeadTooLarge, kBadHead, kBadLength, kBodyTooLarge, kMore };

// Looks at what has arrived of a request: kOk with its head and body once complete, a refusal, or
// kMore with the most that the next receive may take (never past the body). A NUL byte in the
// head is kBadHead as soon as it arrives (the head is text, read up to its first NUL further on);
// the body is taken byte for byte, NULs included.
ReadResult ParseRequest(const std::string& data, const ZELHTTPServerLimits& limits, std::string* head,
                        std::string* body, size_t* wanted);
// "Name: value" lines (each ended by CRLF) of a text, after its first line when asked; names and
// values without surrounding blanks.
std::vector<std::pair<std::string, std::string>> HeaderLines(const std::string& text, bool skipFirst);
// A GET of a path that starts with "/Events".
bool IsEventListenerRequest(const std::string& head);
bool EqualNoCase(const std::string& a, const char* b);

}  // namespace httpserver_request
