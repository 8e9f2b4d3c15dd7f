// Reading the requests of a page's HTTP server (see httpserver_request.h).
#include "net/httpserver_request.h"

#include <platform/text.h>

#include <algorithm>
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

namespace {

constexpr size_t kHeadRoom = 4096;
constexpr size_t kBodyRoom = 64 * 1024;
constexpr size_t kEagerBody = 1u << 20;
// A chunk-size line (size and extensions) or the end of a chunk's data; longer is no framing.
constexpr size_t kChunkLineMax = 4096;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

char* RequestReader::Space(size_t* room) {
  size_t want = 0;
  switch (phase_) {
    case Phase::kHead:
      want = kHeadRoom;
      break;
    case Phase::kLength:
      want = std::min(length_ - decoded_, std::max(kBodyRoom, used_));
      break;
    case Phase::kDone:
      want = 0;
      break;
    default: {
      // The framing already read goes: what is left of a line moves down onto the body.
      const size_t body = bodyStart_ + decoded_;
      if (lineStart_ > body) {
        const size_t shift = lineStart_ - body;
        std::memmove(data_.get() + body, data_.get() + lineStart_, used_ - lineStart_);
        lineStart_ -= shift;
        scanned_ -= shift;
        used_ -= shift;
      }
      want = std::max(kBodyRoom, std::min(decoded_, static_cast<size_t>(limits_.bodyLimit)));
      break;
    }
  }
  if (capacity_ < used_ + want) {
    // Grown by doubling, so what arrived is moved a bounded number of times; a body of known
    // length up to a mebibyte gets its room at once.
    size_t capacity = std::max(used_ + want, 2 * capacity_);
    if (phase_ == Phase::kLength && length_ <= kEagerBody) capacity = std::max(capacity, bodyStart_ + length_);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (used_) std::memcpy(grown.get(), data_.get(), used_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  *room = want;
  return data_.get() + used_;
}

ReadResult RequestReader::Arrived(size_t count) {
  if (phase_ == Phase::kDone) return result_;
  used_ += std::min(count, capacity_ - used_);
  switch (phase_) {
    case Phase::kHead:
      return ScanHead();
    case Phase::kLength:
      return TakeLength();
    default:
      return ScanChunks();
  }
}

ReadResult RequestReader::Add(const char* bytes, size_t size) {
  ReadResult result = phase_ == Phase::kDone ? result_ : ReadResult::kMore;
  while (phase_ != Phase::kDone && size > 0) {
    size_t room = 0;
    char* space = Space(&room);
    const size_t piece = std::min(room, size);
    std::memcpy(space, bytes, piece);
    bytes += piece;
    size -= piece;
    result = Arrived(piece);
  }
  return result;
}

ReadResult RequestReader::Finish(ReadResult result) {
  phase_ = Phase::kDone;
  result_ = result;
  return result;
}

ReadResult RequestReader::ScanHead() {
  for (; scanned_ < used_; ++scanned_) {
    const char c = data_[scanned_];
    if (c == '\0') return Finish(ReadResult::kBadHead);
    if (c != '\n') continue;
    size_t end = scanned_;
    if (end > lineStart_ && data_[end - 1] == '\r') --end;
    if (end > lineStart_ || !started_) {
      // Blank lines before the request line are skipped.
      if (end > lineStart_ && !started_) {
        started_ = true;
        headStart_ = lineStart_;
      }
      lineStart_ = scanned_ + 1;
      continue;
    }
    bodyStart_ = ++scanned_;
    if (bodyStart_ > kHTTPServerMaxHead) return Finish(ReadResult::kHeadTooLarge);
    // The head as the page and the rest of the server read it: every line ended by CRLF.
    head_.reserve(bodyStart_ - headStart_ + 64);
    for (size_t line = headStart_; line < bodyStart_;) {
      const size_t lf =
          static_cast<const char*>(std::memchr(data_.get() + line, '\n', bodyStart_ - line)) - data_.get();
      size_t stop = lf;
      if (stop > line && data_[stop - 1] == '\r') --stop;
      head_.append(data_.get() + line, stop - line).append("\r\n");
      line = lf + 1;
    }
    return StartBody();
  }
  if (scanned_ > kHTTPServerMaxHead) return Finish(ReadResult::kHeadTooLarge);
  return ReadResult::kMore;
}

ReadResult RequestReader::StartBody() {
  // Content-Length must be one plain decimal number; two different values are refused.
  unsigned long long length = 0;
  bool seen = false;
  std::vector<std::string> codings;
  for (const auto& [name, value] : HeaderLines(head_, true)) {
    if (EqualNoCase(name, "Transfer-Encoding")) {
      for (size_t at = 0; at <= value.size();) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        const std::string coding = Trim(value.substr(at, comma - at));
        if (!coding.empty()) codings.push_back(coding);
        at = comma + 1;
      }
      continue;
    }
    if (!EqualNoCase(name, "Content-Length")) continue;
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
      return Finish(ReadResult::kBadLength);
    const unsigned long long parsed = std::strtoull(value.c_str(), nullptr, 10);
    if (seen && parsed != length) return Finish(ReadResult::kBadLength);
    seen = true;
    length = parsed;
  }
  scanned_ = lineStart_ = bodyStart_;
  if (!codings.empty()) {
    // A body framed twice, by an HTTP/1.0 client (which has no transfer codings), or whose last
    // coding is not chunked has no length one can trust; chunked comes once, last.
    const std::string line = head_.substr(0, head_.find("\r\n"));
    const bool old = line.size() >= 9 && line.compare(line.size() - 9, 9, " HTTP/1.0") == 0;
    if (seen || old || !EqualNoCase(codings.back(), "chunked")) return Finish(ReadResult::kBadFraming);
    for (size_t i = 0; i + 1 < codings.size(); ++i) {
      if (EqualNoCase(codings[i], "chunked")) return Finish(ReadResult::kBadFraming);
    }
    if (codings.size() > 1) return Finish(ReadResult::kUnknownCoding);
    phase_ = Phase::kChunkSize;
    return ScanChunks();
  }
  if (length > limits_.bodyLimit) return Finish(ReadResult::kBodyTooLarge);
  length_ = static_cast<size_t>(length);
  phase_ = Phase::kLength;
  return TakeLength();
}

// A body of known length: what arrived beyond it is not the page's.
ReadResult RequestReader::TakeLength() {
  decoded_ = std::min(used_ - bodyStart_, length_);
  return decoded_ == length_ ? Finish(ReadResult::kOk) : ReadResult::kMore;
}

// Chunked framing: lines (chunk size, the end of a chunk's data, trailers) are scanned byte by
// byte; chunk data is moved down onto the body decoded so far, so the body ends up whole after
// the head and every byte is moved at most once.
ReadResult RequestReader::ScanChunks() {
  while (scanned_ < used_) {
    if (phase_ == Phase::kChunkData) {
      const size_t piece = std::min(length_, used_ - scanned_);
      if (bodyStart_ + decoded_ != scanned_)
        std::memmove(data_.get() + bodyStart_ + decoded_, data_.get() + scanned_, piece);
      decoded_ += piece;
      scanned_ += piece;
      length_ -= piece;
      if (length_ == 0) phase_ = Phase::kChunkEnd;
      lineStart_ = scanned_;
      continue;
    }
    const char c = data_[scanned_++];
    if (c == '\0') return Finish(ReadResult::kBadFraming);
    if (c != '\n') {
      if (phase_ == Phase::kTrailer) {
        if (trailerBytes_ + (scanned_ - lineStart_) > kHTTPServerMaxHead) return Finish(ReadResult::kHeadTooLarge);
      } else if (scanned_ - lineStart_ > kChunkLineMax) {
        return Finish(ReadResult::kBadFraming);
      }
      continue;
    }
    const size_t begin = lineStart_;
    size_t end = scanned_ - 1;
    if (end > begin && data_[end - 1] == '\r') --end;
    lineStart_ = scanned_;
    if (phase_ == Phase::kChunkEnd) {
      if (end != begin) return Finish(ReadResult::kBadFraming);
      phase_ = Phase::kChunkSize;
    } else if (phase_ == Phase::kTrailer) {
      // Trailer fields are not kept; the blank line ends the body.
      if (end == begin) return Finish(ReadResult::kOk);
      trailerBytes_ += scanned_ - begin;
    } else {
      // chunk-size [ BWS ";" extensions ], the size in hexadecimal; a size past the limit is
      // refused as it is read, so no size overflows.
      size_t at = begin;
      unsigned long long size = 0;
      for (int digit; at < end && (digit = HexValue(data_[at])) >= 0; ++at) {
        size = size * 16 + static_cast<unsigned>(digit);
        if (size > limits_.bodyLimit) return Finish(ReadResult::kBodyTooLarge);
      }
      if (at == begin) return Finish(ReadResult::kBadFraming);
      while (at < end && (data_[at] == ' ' || data_[at] == '\t')) ++at;
      if (at < end && data_[at] != ';') return Finish(ReadResult::kBadFraming);
      for (; at < end; ++at) {
        const auto byte = static_cast<unsigned char>(data_[at]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return Finish(ReadResult::kBadFraming);
      }
      if (decoded_ + size > limits_.bodyLimit) return Finish(ReadResult::kBodyTooLarge);
      length_ = static_cast<size_t>(size);
      phase_ = size == 0 ? Phase::kTrailer : Phase::kChunkData;
    }
  }
  return ReadResult::kMore;
}

bool IsEventListenerRequest(const std::string& head) {
  if (HTTPGetRequestMethod(head.c_str()) != HTTP_METHOD_GET) return false;
  char path[kRequestLineSize] = "";
  if (std::sscanf(head.c_str(), "%*s %2051s", path) != 1) return false;
  return std::strncmp(path, "/Events", 7) == 0;
}

}  // namespace httpserver_request
