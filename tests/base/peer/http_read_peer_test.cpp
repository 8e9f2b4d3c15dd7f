// HTTPReadRequest with curl as the client.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "base/heap.h"
#include "base/sockethelpers.h"

TEST(HttpReadPeer, CurlRequestsAreReadWithTheirBody) {
  if (system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays 0 from the initialiser, so the system picks a free one; getsockname below reads
  // it back for the URL.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";
  std::string output;
  // curl runs on its own thread because reading its output blocks until this side has accepted and
  // answered; the socket is listening already, so the connection is queued if curl is first.
  std::thread client([&] {
    FILE* pipe = popen(("curl -s -m 10 -H 'X-Test: yes' --data-binary 'field=value&more' " + url).c_str(), "r");
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  });
  SOCKET s = accept(listener, nullptr, nullptr);
  InitializeSocket(s);
  char* header = nullptr;
  char* body = nullptr;
  DWORD bodyLength = 0;
  EXPECT_TRUE(HTTPReadRequest(s, &header, &body, &bodyLength));
  const std::string text = header ? header : "";
  EXPECT_EQ(0u, text.find("POST /upload HTTP/1.1\r\n"));
  EXPECT_NE(std::string::npos, text.find("X-Test: yes\r\n"));
  EXPECT_EQ("\r\n\r\n", text.substr(text.size() - 4));
  // The body is taken by its length, here 16 bytes, and not up to a NUL.
  EXPECT_EQ("field=value&more", std::string(body ? body : "", bodyLength));
  const char response[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  // The array's closing NUL is not sent, so the body is the two bytes that Content-Length
  // promises.
  EXPECT_EQ(0, SendBuffer(s, response, sizeof response - 1, 0));
  CloseSocketExt(&s);
  // The thread writes output, so it has to end before the text is compared.
  client.join();
  EXPECT_EQ("ok", output);
  HeapFreeExt(header);
  HeapFreeExt(body);
  closesocket(listener);
}
