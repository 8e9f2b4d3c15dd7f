// Reading one HTTP request from a socket: HTTPReadRequest (header through its blank line, body by
// Content-Length) beside a plain read of the same bytes from the same kind of socket pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/heap.h"
#include "base/sockethelpers.h"

namespace {

// Content-Length is taken from the body itself, so the two agree if the size is changed. A wrong
// length would leave bytes in the socket for the next iteration or make the reader wait for more.
std::string Request() {
  const std::string body(1000, 'b');
  return "POST /api/contacts/update HTTP/1.1\r\n"
         "Host: 127.0.0.1:8080\r\n"
         "User-Agent: bench/1.0\r\n"
         "Accept: application/json\r\n"
         "Accept-Language: en-US,en;q=0.9\r\n"
         "Connection: keep-alive\r\n"
         "Content-Type: application/json; charset=utf-8\r\n"
         "Cookie: session=0123456789abcdef0123456789abcdef; theme=dark\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// fds[0] is the sending end and fds[1] the reading end throughout. The destructor closes both.
struct Pair {
  int fds[2] = {-1, -1};
  Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~Pair() {
    close(fds[0]);
    close(fds[1]);
  }
};

void BM_HTTPReadRequest(benchmark::State& state) {
  const std::string text = Request();
  Pair pair;
  for (auto _ : state) {
    // One thread both sends and reads, so the whole request must fit in the socket's buffer before
    // any of it is read; a much larger body could block here. The send is timed in both benchmarks
    // alike.
    if (::send(pair.fds[0], text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      state.SkipWithError("send failed");
      break;
    }
    char* header = nullptr;
    char* body = nullptr;
    DWORD length = 0;
    if (!HTTPReadRequest(pair.fds[1], &header, &body, &length)) {
      state.SkipWithError("not read");
      break;
    }
    // Header and body belong to the caller after a successful read and are freed within the timed
    // loop, so their release is part of the measured cost.
    HeapFreeExt(header);
    HeapFreeExt(body);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HTTPReadRequest);

void BM_SocketPairRead(benchmark::State& state) {
  const std::string text = Request();
  Pair pair;
  // Allocated once, outside the loop, so the plain read carries no allocation cost.
  std::string buffer(text.size(), '\0');
  for (auto _ : state) {
    if (::send(pair.fds[0], text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      state.SkipWithError("send failed");
      break;
    }
    size_t got = 0;
    // A stream socket may hand over less than was asked, so the read goes on until the full length
    // has arrived. Stopping early would leave a remainder for the next iteration.
    while (got < text.size()) {
      const ssize_t n = ::recv(pair.fds[1], buffer.data() + got, text.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SocketPairRead);

}  // namespace
