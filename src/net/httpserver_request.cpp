// Reading the requests of a page's HTTP server (see httpserver_request.h).
#include "net/httpserver_request.h"

#include <platform/text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/httptext.h"

namespace httpserver_request {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> HeaderLines(const std::string& text, bool skipFirst) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t position = 0;
  if (skipFirst) {
    position = text.find("\r\n");
    if (position == std::string::npos) return lines;
    position += 2;
  }
  for (size_t end; (end = text.find("\r\n", position)) != std::string::npos; position = end + 2) {
    if (end == position) {
      if (skipFirst) break;  // the blank line ends a head
      continue;
    }
    const std::string line = text.substr(position, end - position);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    lines.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return lines;
}

bool EqualNoCase(const std::string& a, const char* b) {
  return _stricmp(a.c_str(), b) == 0;
}

ReadResult ParseRequest(const std::string& data, const ZELHTTPServerLimits& limits, std::string* head,
                        std::string* body, size_t* wanted) {
  const size_t end = data.find("\r\n\r\n");
  if (data.find('\0') < (end == std::string::npos ? data.size() : end)) return ReadResult::kBadHead;
  if (end == std::string::npos) {
    if (data.size() > kHTTPServerMaxHead) return ReadResult::kHeadTooLarge;
    *wanted = 4096;
    return ReadResult::kMore;
  }
  if (end + 4 > kHTTPServerMaxHead) return ReadResult::kHeadTooLarge;
  // Content-Length must be one plain decimal number; two different values are refused.
  unsigned long long length = 0;
  bool seen = false;
  for (const auto& [name, value] : HeaderLines(data.substr(0, end + 4), true)) {
    if (!EqualNoCase(name, "Content-Length")) continue;
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
      return ReadResult::kBadLength;
    const unsigned long long parsed = std::strtoull(value.c_str(), nullptr, 10);
    if (seen && parsed != length) return ReadResult::kBadLength;
    seen = true;
    length = parsed;
  }
  if (length > limits.bodyLimit) return ReadResult::kBodyTooLarge;
  const size_t arrived = data.size() - (end + 4);
  if (arrived < length) {
    *wanted = static_cast<size_t>(length - arrived);
    return ReadResult::kMore;
  }
  *head = data.substr(0, end + 4);
  *body = data.substr(end + 4, static_cast<size_t>(length));
  return ReadResult::kOk;
}

bool IsEventListenerRequest(const std::string& head) {
  if (HTTPGetRequestMethod(head.c_str()) != HTTP_METHOD_GET) return false;
  char path[kRequestLineSize] = "";
  if (std::sscanf(head.c_str(), "%*s %2051s", path) != 1) return false;
  return std::strncmp(path, "/Events", 7) == 0;
}

}  // namespace httpserver_request
