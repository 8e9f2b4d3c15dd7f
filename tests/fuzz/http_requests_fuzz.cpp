// Fuzz target: HTTP requests as clients send them to the program's servers. The first byte picks
// the reader: the local proxy's request head (method, host and port; "Proxy-Connection" rewritten
// in place), the recording server's header lines, the recording server itself, which a client of
// the harness reaches on 127.0.0.1 with the input as its whole request (it then ends its side and
// reads the answer to the end; uploads go to a scratch folder and are capped at 64 KiB), or the
// page server's reading of a request as its pieces arrive (the rest of the first byte gives the
// most a piece holds).
#include <netinet/in.h>
#include <platform/files.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "call/recording/recording.h"
#include "fuzz/scratch_folder.h"
#include "net/httpproxy.h"
#include "net/httpserver_request.h"

namespace {

ZELCCRECServer* g_server = nullptr;

void AskTheServer(const std::string& request) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(g_server->port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(s, SHUT_WR);
    char sink[4096];
    while (::recv(s, sink, sizeof sink, 0) > 0) {
    }
  }
  ::close(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  platform::SetDriveRoot(fuzz::ScratchFolder("http-requests"));
  ZELCCRECServerSetBindAddress("127.0.0.1");
  ZELCCRECServerSetRoot("C:\\");
  ZELCCRECServerSetMaxContentLength(64 * 1024);
  g_server = ZELCCRECServerInitialize(0);
  if (!g_server) __builtin_trap();
  return 0;
}

namespace {

// The page server's reading of a request as it arrives, in pieces of `piece` bytes at most.
httpserver_request::ReadResult ReadInPieces(const std::string& input, size_t piece,
                                            httpserver_request::RequestReader* reader) {
  httpserver_request::ReadResult read = httpserver_request::ReadResult::kMore;
  for (size_t at = 0; at < input.size() && read == httpserver_request::ReadResult::kMore;) {
    size_t room = 0;
    char* space = reader->Space(&room);
    if (room == 0) __builtin_trap();  // asking for nothing would never end
    const size_t n = std::min({room, piece, input.size() - at});
    std::memcpy(space, input.data() + at, n);
    at += n;
    read = reader->Arrived(n);
  }
  return read;
}

// The same request read whole and in small pieces is the same request (or the same refusal); a
// request read has a head of CRLF lines ended by a blank line, no NUL in it, and a body within
// the limit.
void PageServerReads(const std::string& input, size_t piece) {
  using namespace httpserver_request;
  ZELHTTPServerLimits limits;
  limits.bodyLimit = 4096;
  RequestReader whole(limits), pieces(limits);
  const ReadResult read = whole.Add(input.data(), input.size());
  if (ReadInPieces(input, piece, &pieces) != read) __builtin_trap();
  if (read != ReadResult::kOk) return;
  const std::string& head = whole.Head();
  if (head != pieces.Head() || whole.Body() != pieces.Body() || whole.Body().size() > limits.bodyLimit)
    __builtin_trap();
  if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0 || head.find('\0') != std::string::npos)
    __builtin_trap();
  for (size_t lf = head.find('\n'); lf != std::string::npos; lf = head.find('\n', lf + 1)) {
    if (lf == 0 || head[lf - 1] != '\r') __builtin_trap();
  }
  for (const auto& [name, value] : HeaderLines(head, true)) {
    if (name.find("\r\n") != std::string::npos || value.find("\r\n") != std::string::npos) __builtin_trap();
  }
  IsEventListenerRequest(head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      char method[261], host[261];
      int port = 0;
      ZELHTTPProxyGetRequestInfo(request.c_str(), method, host, &port);
      std::vector<char> head(request.c_str(), request.c_str() + std::strlen(request.c_str()) + 1);
      ZELHTTPProxyAdjustRequestMessage(head.data());
      break;
    }
    case 1: {
      std::map<std::string, std::string> headers;
      ZELParseHTTPHeaders(request.c_str(), &headers);
      break;
    }
    case 2:
      AskTheServer(request);
      break;
    default:
      PageServerReads(request, 1 + data[0] / 4);
      break;
  }
  return 0;
}
