// Fuzz target: HTTP requests as clients send them to the program's servers. The first byte picks
// the reader: the local proxy's request head (method, host and port; "Proxy-Connection" rewritten
// in place), the recording server's header lines, or the recording server itself, which a client
// of the harness reaches on 127.0.0.1 with the input as its whole request (it then ends its side
// and reads the answer to the end). Uploads go to a scratch folder and are capped at 64 KiB.
#include <netinet/in.h>
#include <platform/files.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "call/recording/recording.h"
#include "fuzz/scratch_folder.h"
#include "net/httpproxy.h"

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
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
    default:
      AskTheServer(request);
      break;
  }
  return 0;
}
