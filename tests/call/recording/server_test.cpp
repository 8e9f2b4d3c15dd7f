// The recording server against curl and raw clients on loopback, and the upload client and folder
// monitor against the server.
#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <platform/files.h>

#include "base/hosthooks.h"
#include "call/recording/recording.h"
#include "high_descriptors.h"

namespace {

// The tests drive a recording server on loopback through raw sockets, curl and the upload client,
// then check its answers, the files under RECORD-SERVER and the events it raised. Each test gets
// its own temporary root and a running server from the fixture, and reads the port from the server
// object. Events travel through the host hooks to CaptureEvent, which gathers their names in
// g_events under g_lock. An event may come later than the answer it belongs to, so tests wait for
// a count instead of reading it once.
std::mutex g_lock;
std::vector<std::string> g_events;

// Keeps the event name alone and drops the arguments, so the tests can count events but not
// inspect what they carried.
DWORD CaptureEvent(HWND, const char* name, JSARRAY*, VARIANT*, DWORD) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.push_back(name);
  return 0;
}

// Takes g_lock itself. A caller that already holds it would deadlock, since std::mutex is not
// recursive.
int Count(const std::string& name) {
  std::lock_guard<std::mutex> hold(g_lock);
  return static_cast<int>(std::count(g_events.begin(), g_events.end(), name));
}

// Polls up to 500 times at 10 ms, about 5 s in all. The last Count also sees an event that came
// during the final sleep. More events than asked for still pass.
bool WaitCount(const std::string& name, int count) {
  for (int i = 0; i < 500 && Count(name) < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Count(name) >= count;
}

// A missing file reads as an empty string, so an expected empty file has to be checked with Exists
// instead.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the data is in the file before
// the caller goes on.
void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

class RecordServer : public ::testing::Test {
 protected:
  // The hooks, the root, the bind address and the length limit are all set before the server is
  // started. mkdtemp writes the final name into its argument, hence the local array.
  void SetUp() override {
    char folder[] = "/tmp/zelcc-recserver-XXXXXX";
    root_ = mkdtemp(folder);
    mkdir((root_ + "/RECORD-SERVER").c_str(), 0700);
    ZELHostHooks hooks{};
    hooks.deliverEvent = CaptureEvent;
    ZELSetHostHooks(&hooks);
    {
      // g_events is global and outlives a test, so names left by an earlier one would spoil the
      // counts.
      std::lock_guard<std::mutex> hold(g_lock);
      g_events.clear();
    }
    ZELCCRECServerSetRoot(root_.c_str());
    ZELCCRECServerSetBindAddress("127.0.0.1");
    // 64 << 20 is 67,108,864 bytes. Setting it here also undoes the limit of 100 that
    // StoresUploads leaves behind.
    ZELCCRECServerSetMaxContentLength(64 << 20);
    server_ = ZELCCRECServerInitialize(0);
    ASSERT_NE(server_, nullptr);
    port_ = server_->port;
  }
  // The server is closed while the event hook is still set, and its folder is removed last.
  void TearDown() override {
    ZELCCRECServerClose(server_);
    ZELSetHostHooks(nullptr);
    std::system(("rm -rf " + root_).c_str());
  }
  std::string Stored(const std::string& name) { return root_ + "/RECORD-SERVER/" + name; }

  // Sends the parts (a pause between them) and returns everything the server answered.
  std::string Exchange(const std::vector<std::string>& parts, bool closeEarly = false) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<u_short>(port_));
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    std::string answer;
    for (const std::string& part : parts) {
      // MSG_NOSIGNAL turns a write to a connection the server has closed into an error. Without it
      // SIGPIPE would end the test process.
      send(s, part.data(), part.size(), MSG_NOSIGNAL);
      // The pause makes it likely that the server reads each part on its own, which is what the
      // split requests are meant to exercise.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Closes without reading, so the caller has to judge the outcome by events and files.
    if (closeEarly) {
      closesocket(s);
      return "";
    }
    // The loop below ends when the server closes the connection. If it stays open, recv gives up
    // after 5 s without data and what has arrived is returned.
    timeval wait{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    ssize_t n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    closesocket(s);
    return answer;
  }
  // The -i option puts the status line at the very start of the output, where the caller looks for
  // it. The arguments reach the shell unquoted.
  std::string Curl(const std::string& arguments) {
    const std::string command = "curl -s -i --max-time 10 " + arguments + " 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::string root_;
  ZELCCRECServer* server_ = nullptr;
  int port_ = 0;
};

TEST_F(RecordServer, AnswersCurl) {
  if (system("command -v curl > /dev/null") != 0) GTEST_SKIP() << "curl is not installed";
  // The stored name has a space where the URLs have an underscore, so the 200 shows that the
  // server turns one into the other.
  WriteAll(Stored("My Call.wav"), std::string(1234, 'x'));
  struct Row {
    std::string arguments, status, header;
  };
  // Without --path-as-is curl would resolve the dot segments itself and the server would never see
  // them. A server that merely stripped "../" would find My Call.wav and answer 200 in place of
  // the expected 404.
  const Row rows[] = {
      {"-I " + Url("/My_Call.wav"), "HTTP/1.1 200 OK", "X-ZELCC-REC-FileSize: 1234"},
      {"-I " + Url("/none.wav"), "HTTP/1.1 404 Not found", "Server: ZELHTTP 1.1"},
      {Url("/My_Call.wav"), "HTTP/1.1 405 Method Not Allowed", "Connection: close"},
      {"-0 -I " + Url("/My_Call.wav"), "HTTP/1.1 405 Method Not Allowed", ""},
      {"-I --path-as-is " + Url("/../My_Call.wav"), "HTTP/1.1 404 Not found", ""},
      {"-I --path-as-is " + Url("/sub/../../x.wav"), "HTTP/1.1 404 Not found", ""},
      {"-I " + Url("/C:_x.wav"), "HTTP/1.1 404 Not found", ""},
  };
  for (const Row& row : rows) {
    const std::string answer = Curl(row.arguments);
    // rfind with position 0 can match only at the start, so a result of 0 means that the answer
    // begins with the status.
    EXPECT_EQ(answer.rfind(row.status, 0), 0u) << row.arguments << "\n" << answer;
    EXPECT_NE(answer.find(row.header), std::string::npos) << row.arguments << "\n" << answer;
  }
}

TEST_F(RecordServer, StoresUploads) {
  // An empty body: both answers, and an empty file.
  std::string answer = Exchange({"POST /empty.wav HTTP/1.1\r\nContent-Length: 0\r\n\r\n"});
  EXPECT_EQ(answer,
            "HTTP/1.1 200 Start send content\r\nServer: ZELHTTP 1.1\r\nConnection: keep-alive\r\n\r\n"
            "HTTP/1.1 200 OK\r\nServer: ZELHTTP 1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(Exists(Stored("empty.wav")));
  // The head split over two segments, the body starting in the second.
  answer = Exchange({"POST /two_parts.wav HTTP/1.1\r\nContent-Le", "ngth: 5\r\n\r\nab", "cde"});
  EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
  EXPECT_EQ(ReadAll(Stored("two parts.wav")), "abcde");
  EXPECT_TRUE(WaitCount("ZELOnSIPRecordServerRequestSucceeded", 2));
  // Refused lengths: too long, negative, not a number.
  ZELCCRECServerSetMaxContentLength(100);
  // With the limit at 100, 101 is the first length too long. A parser that stopped at the first
  // letter would read "12abc" as 12 and accept it.
  for (const char* length : {"101", "-1", "12abc"}) {
    answer = Exchange({std::string("POST /big.wav HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n"});
    EXPECT_EQ(answer.rfind("HTTP/1.1 501 Unable to Create File", 0), 0u) << length << answer;
  }
  EXPECT_FALSE(Exists(Stored("big.wav")));
  // A client that stops mid-body: the error event, and no file at all.
  const int errors = Count("ZELOnSIPRecordServerRequestError");
  Exchange({"POST /cut.wav HTTP/1.1\r\nContent-Length: 50\r\n\r\n0123456789"}, true);
  EXPECT_TRUE(WaitCount("ZELOnSIPRecordServerRequestError", errors + 1));
  // Six connections so far: the empty file, the split one, three refused lengths and the one cut
  // off.
  EXPECT_TRUE(WaitCount("ZELOnSIPRecordServerRequestExit", 6));
  EXPECT_FALSE(Exists(Stored("cut.wav")));
  // The server still serves.
  EXPECT_EQ(Exchange({"GET / HTTP/1.1\r\n\r\n"}).rfind("HTTP/1.1 405", 0), 0u);
}

// A process that holds many connections has sockets numbered past select's 1,024: the server
// starts among them (a waiting accept has the number of its descriptor already).
class RecordServerAmongManyDescriptors : public RecordServer {
 protected:
  // The descriptors are taken first, so the sockets opened afterwards get high numbers. A skip
  // returns before the base SetUp, leaving server_ null.
  void SetUp() override {
    high_ = std::make_unique<test_descriptors::HighDescriptors>();
    if (!high_->Ready()) GTEST_SKIP() << "the descriptor limit cannot be raised";
    RecordServer::SetUp();
  }
  void TearDown() override {
    // GoogleTest runs TearDown after a skipped SetUp too, and then there is no server to close.
    if (server_) RecordServer::TearDown();
  }
  std::unique_ptr<test_descriptors::HighDescriptors> high_;
};

TEST_F(RecordServerAmongManyDescriptors, StoresUploadsOnSocketsNumberedPastTheSelectLimit) {
  const std::string answer = Exchange({"POST /high.wav HTTP/1.1\r\nContent-Le", "ngth: 5\r\n\r\nab", "cde"});
  EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
  EXPECT_EQ(ReadAll(Stored("high.wav")), "abcde");
}

TEST_F(RecordServer, UploadClientAndFolderMonitor) {
  char folder[] = "/tmp/zelcc-recclient-XXXXXX";
  const std::string local = mkdtemp(folder);
  std::string content(300000, '\0');
  // The fixed seed gives the same binary content on each run.
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  WriteAll(local + "/My Call.wav", content);
  const std::string server = "127.0.0.1:" + std::to_string(port_);
  DWORD error = 0;
  EXPECT_EQ(ZELCCRECClientUpload(server.c_str(), (local + "/My Call.wav").c_str(), &error), 0);
  // Read as soon as the client returns, so the server must have the whole file in place by then.
  EXPECT_EQ(ReadAll(Stored("My Call.wav")), content);
  EXPECT_FALSE(Exists(local + "/My Call.wav"));  // deleted once stored

  // Nobody listening: result 3, the file stays.
  WriteAll(local + "/kept.wav", "abc");
  const int closedPort = port_;
  ZELCCRECServerClose(server_);
  server_ = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ZELCCRECClientUpload(("127.0.0.1:" + std::to_string(closedPort)).c_str(), (local + "/kept.wav").c_str(),
                                 &error),
            3);
  EXPECT_TRUE(Exists(local + "/kept.wav"));

  // The monitor uploads what is finished and leaves a file being written.
  server_ = ZELCCRECServerInitialize(0);
  ASSERT_NE(server_, nullptr);
  // The restarted server may have another port, and the monitor's address below is built from
  // port_.
  port_ = server_->port;
  // Share mode 0 keeps the file exclusive until CloseHandle. It is opened before the monitor
  // starts, so the monitor never meets it unlocked.
  HANDLE recording = CreateFileA((local + "/recording.wav").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(recording, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ZELStartSIPRecordClient(local.c_str(), ("127.0.0.1:" + std::to_string(port_)).c_str()));
  for (int i = 0; i < 100 && Exists(local + "/kept.wav"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Exists(local + "/kept.wav"));
  // The local file goes only after it is stored, so its disappearance means this copy can be read
  // without another wait.
  EXPECT_EQ(ReadAll(Stored("kept.wav")), "abc");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(Exists(local + "/recording.wav"));  // still open for writing
  CloseHandle(recording);
  for (int i = 0; i < 100 && Exists(local + "/recording.wav"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(Exists(local + "/recording.wav"));
  // The monitor is stopped before its folder is removed and before TearDown closes the server it
  // uploads to.
  EXPECT_TRUE(ZELStopSIPRecordClient());
  std::system(("rm -rf " + local).c_str());
}

}  // namespace
