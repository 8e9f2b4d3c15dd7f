// Reading the requests that clients send to a page's HTTP server: the head as it arrives (line
// ends of CRLF or a bare LF, blank lines before the request line skipped), the body by its
// Content-Length or its chunked framing (decoded in place, trailers dropped), within the limits;
// the head's header lines, and whether the request waits for pushed events. Every byte that
// arrives is looked at once, so a request costs what its size does however it is cut up.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/httpserver.h"

namespace httpserver_request {

inline constexpr size_t kRequestLineSize = 2052;

enum class ReadResult {
  kOk,
  kGone,
  kTimedOut,
  kHeadTooLarge,   // head (or chunked trailers) past kHTTPServerMaxHead: 431
  kBadHead,        // a NUL byte in the head: 400
  kBadLength,      // a Content-Length that is no plain number, or two that differ: 400
  kBadFraming,     // chunked framing that does not parse, or a transfer coding beside a length: 400
  kUnknownCoding,  // a transfer coding other than chunked: 501
  kBodyTooLarge,   // a body (or a chunk size) past the limit: 413
  kMore,
};

class RequestReader {
 public:
  explicit RequestReader(const ZELHTTPServerLimits& limits) : limits_(limits) {}

  // Where the next receive puts its bytes and how many it may take: never 0 while the request is
  // incomplete, and never past the end of a body of known length. The room grows with what has
  // arrived, so a client that announces a large body and sends nothing costs little.
  char* Space(size_t* room);
  // Reads the `count` bytes that the last receive put at Space(): kOk once the request is whole,
  // a refusal, or kMore. After kOk or a refusal the result stays and nothing more is read.
  ReadResult Arrived(size_t count);
  // The same for bytes from elsewhere; what follows a whole request is ignored.
  ReadResult Add(const char* bytes, size_t size);

  // The head has arrived whole (its blank line is there).
  bool HeadDone() const { return phase_ > Phase::kHead; }
  // Once kOk: the head with CRLF line ends (request line, header lines, blank line), and the body
  // (decoded when it came chunked). The body lives in the reader.
  const std::string& Head() const { return head_; }
  std::string_view Body() const { return std::string_view(data_.get() + bodyStart_, decoded_); }

 private:
  enum class Phase { kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailer, kDone };

  ReadResult ScanHead();
  ReadResult StartBody();
  ReadResult TakeLength();
  ReadResult ScanChunks();
  ReadResult Finish(ReadResult result);

  ZELHTTPServerLimits limits_;
  Phase phase_ = Phase::kHead;
  ReadResult result_ = ReadResult::kMore;
  std::unique_ptr<char[]> data_;  // what arrived; after the head the body is decoded in place
  size_t capacity_ = 0;
  size_t used_ = 0;          // bytes of data_ that hold what arrived
  size_t scanned_ = 0;       // bytes of data_ already looked at
  size_t lineStart_ = 0;     // where the line being scanned begins
  bool started_ = false;     // a line with something in it has arrived
  size_t headStart_ = 0;     // the request line's first byte (blank lines before it skipped)
  size_t bodyStart_ = 0;     // the first byte after the head
  size_t decoded_ = 0;       // bytes of body at bodyStart_
  size_t length_ = 0;        // Content-Length, or what is left of the current chunk
  size_t trailerBytes_ = 0;  // chunked trailer bytes so far
  std::string head_;
};

// "Name: value" lines (each ended by CRLF) of a text, after its first line when asked; names and
// values without surrounding blanks.
std::vector<std::pair<std::string, std::string>> HeaderLines(const std::string& text, bool skipFirst);
// A GET of a path that starts with "/Events".
bool IsEventListenerRequest(const std::string& head);
bool EqualNoCase(const std::string& a, const char* b);

}  // namespace httpserver_request
