// Fuzz target: texts that the network objects read from peers: WebSocket frames as the server takes
// them from a connection (the frame's length first, then the frame), HTTP status lines, header
// values and request methods, and URLs as pages and redirects hand them in. The first byte picks the
// reader; each piece lives in a heap block of its own size, so a read past its end shows.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "fuzz/fuzz_reader.h"
#include "net/httptext.h"
#include "net/websocket.h"

namespace {

struct HeapText {
  explicit HeapText(const std::string& text) : p(StrDupExt(text.c_str())) {}
  ~HeapText() { HeapFreeExt(p); }
  char* p;
};

// A connection's bytes as the server reads them: frame after frame while their lengths say whole.
void Frames(FuzzReader& in) {
  const uint64_t limit = in.Dword();
  const std::vector<uint8_t> stream = in.Rest();
  size_t at = 0;
  while (at < stream.size()) {
    std::vector<uint8_t> rest(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
    const int64_t length = wsFrameLength(rest.data(), rest.size(), limit);
    if (length <= 0) break;
    if (static_cast<uint64_t>(length) > rest.size()) __builtin_trap();  // a length past what arrived
    const wsFrame frame = DecodeFrame(std::string(rest.begin(), rest.begin() + length));
    if (frame.code == 0 && frame.payload.size() > static_cast<size_t>(length)) __builtin_trap();
    at += static_cast<size_t>(length);
  }
  // A frame taken whole, whatever its header says.
  DecodeFrame(std::string(stream.begin(), stream.end()));
}

void Head(FuzzReader& in) {
  HeapText text(in.Text());
  HTTPStatusLine line{};
  HTTPParseStatusLine(text.p, &line);
  HTTPGetRequestMethod(text.p);
  const std::string name = in.Text();
  char value[256];
  GetHeaderValue(text.p, name.c_str(), value, 1 + in.Byte());
}

void Url(FuzzReader& in) {
  HeapText text(in.Text());
  URLParts parts{};
  if (CrackURL(text.p, &parts)) CrackURLFree(&parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  switch (in.Byte() % 3) {
    case 0:
      Frames(in);
      break;
    case 1:
      Head(in);
      break;
    default:
      Url(in);
      break;
  }
  return 0;
}
