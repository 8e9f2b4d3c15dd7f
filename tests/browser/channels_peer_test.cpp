// The pipe channel and the instance channel through real pages of the HTML engine reached by the
// delivery to page script, with outside peers (socat, python3) on the pipe and a second process
// (instance_peer) on the instance channel.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/pipes.h>
#include <platform/process.h>
#include <platform/sync.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "base/appstate.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/logcapture.h"
#include "base/mainwindow.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/pipechannel.h"
#include "browser/hostservices.h"
#include "debian_python.h"
#include "mainwindow_fixture.h"
#include "pagehost.h"
#include "test_tree.h"

using namespace bridgetest;

namespace {

std::string Unique(const char* what) {
  return std::string("zelcc-test-") + what + "-" + std::to_string(getpid());
}

// Runs a shell command on another thread while this thread handles its messages; its output.
std::string RunPumping(const std::string& command, int limitMs = 15000) {
  std::string output;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe) {
      char buffer[512];
      while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
      pclose(pipe);
    }
    done = true;
  });
  PumpUntil([&] { return done.load(); }, limitMs);
  runner.join();
  return output;
}

bool HaveProgram(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// ---- The pipe channel with outside peers ----

struct PipeChannelTest : public MainWindowTest {
  void SetUp() override {
    MainWindowTest::SetUp();
    name = Unique("pipe");
    server = PipeServerStart(window, name.c_str());
    ASSERT_TRUE(server.IsSet());
    ASSERT_EQ(1, server->serving);
    path = platform::PipeSocketPath(name.c_str());
  }
  void TearDown() override {
    PipeServerStop(server.get());
    server.Clear();
    MainWindowTest::TearDown();
  }
  // socat writes the text as one message and prints the answer.
  std::string Socat(const std::string& text) {
    return RunPumping("printf '%s' '" + text + "' | timeout 10 socat -t 2 - UNIX-CONNECT:" + path + ",type=5");
  }
  std::string name, path;
  PipeServerPtr server;
};

TEST_F(PipeChannelTest, OutsideClientsGetAnswersOnTheirConnection) {
  if (!HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
  // "Message": the page's string answer comes back base64-encoded ("reply to hi").
  EXPECT_EQ("{\"t\":\"r\",\"p\":[\"cmVwbHkgdG8gaGk=\"]}", Socat(R"({"t":"c","c":"Message","p":["aGk="]})"));
  EXPECT_EQ("{\"t\":\"r u\",\"p\":[]}", Socat(R"({"t":"c","c":"Other","p":["aGk="]})"));
  EXPECT_EQ("{\"t\":\"r u\",\"p\":[]}", Socat(R"({"t":"g","c":"Message"})"));
  EXPECT_EQ("{\"t\":\"r u\",\"p\":[]}", Socat(R"({"t":"s","c":"Message"})"));
  EXPECT_EQ("{\"t\":\"r\",\"p\":[]}", Socat(R"({"t":"e","c":"Ping","p":["eA==",7,1.5,true,{"t":"q","v":1}]})"));
  // Asynchronous: no answer at all; not JSON: dropped.
  EXPECT_EQ("", Socat(R"({"t":"e a","c":"Ping","p":[]})"));
  EXPECT_EQ("", Socat("no json"));
  PumpUntil([&] { return Log().find("ping()") != std::string::npos; }, 3000);
  EXPECT_EQ("message(" + name + ",hi) ping(x,7,1.5,true) ping()", Log());
}

TEST_F(PipeChannelTest, ACallbackRequestIsAnsweredOnTheSendersPipe) {
  if (!test_python::Available()) GTEST_SKIP() << "python3 is not installed";
  const std::string sender = Unique("sender");
  const std::string senderPath = platform::PipeSocketPath(sender.c_str());
  // The sender serves its own pipe, sends a request naming a callback, and reads what comes back
  // on its request's connection (nothing) and on its own pipe (the reply).
  const std::string script =
      "import socket,os\n"
      "own=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET)\n"
      "own.bind('" + senderPath + "'); os.chmod('" + senderPath + "',0o600); own.listen(1); own.settimeout(10)\n"
      "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET); s.settimeout(10); s.connect('" + path + "')\n"
      "s.send(b'{\"t\":\"c\",\"c\":\"Message\",\"cb\":\"" + sender + ":42:8000000000000001\",\"p\":[\"eW8=\"]}')\n"
      "first=s.recv(65536)\n"
      "c,_=own.accept(); reply=c.recv(65536)\n"
      "os.unlink('" + senderPath + "')\n"
      "print(repr(first)); print(reply.decode())\n";
  std::ofstream("/tmp/" + sender + ".py") << script;
  const std::string out = RunPumping("timeout 20 " + std::string(test_python::kPython) + " /tmp/" + sender + ".py");
  std::remove(("/tmp/" + sender + ".py").c_str());
  EXPECT_EQ("b''\n{\"t\":\"r\",\"cb\":\"42:8000000000000001\",\"p\":[\"cmVwbHkgdG8geW8=\"]}\n", out);
}

TEST_F(PipeChannelTest, ASecondServerReportsTheFirstAndTheIdStopsTheServer) {
  if (!HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
  PipeServerPtr second = PipeServerStart(window, name.c_str());
  ASSERT_TRUE(second.IsSet());
  EXPECT_EQ(0, second->serving);
  EXPECT_EQ(0u, second->lastError);  // the probe reached the first server
  PipeServerStop(second.get());
  second.Clear();

  EXPECT_EQ("", Socat(name));
  HANDLE thread = server->thread;
  EXPECT_EQ(1u, WaitPumping(&thread, 5000, nullptr, ZELWAIT_ALLINPUT));
  EXPECT_EQ(1, server->stop);
  EXPECT_EQ(INVALID_HANDLE_VALUE, PipeOpenClient(name.c_str()));
  struct stat st;
  EXPECT_NE(0, stat(path.c_str(), &st));
}

TEST_F(PipeChannelTest, RepliesReachTheRegisteredCallbackAndScriptClientsLog) {
  // This instance asks another one (here: itself) and the reply runs the registered callback.
  LogCapture capture;
  PipeMessage request(PIPEMSG_COMMAND, "Message");
  PipeAddBase64StringParam(&request, "me");
  EXPECT_EQ(0, PipeSendRequestWithCallback(&request, server.get(), name.c_str(), 0));  // value 0: no window to call
  PumpUntil([&] { return server->callbacks.empty(); }, 3000);
  EXPECT_TRUE(server->callbacks.empty());
  EXPECT_EQ("message(" + name + ",me)", Log());

  EXPECT_EQ(nullptr, GetPipeHandle(("zel:\\\\.\\pipe\\" + Unique("absent")).c_str()));
  HANDLE pipe = GetPipeHandle(("ZEL:\\\\.\\pipe\\" + name).c_str());
  ASSERT_NE(nullptr, pipe);
  EXPECT_TRUE(SendToPipe(pipe, "x"));  // two bytes of UTF-16: not JSON, dropped
  std::vector<char> buffer(65536);
  DWORD read = 99;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    EXPECT_FALSE(PipeReadBlocking(pipe, buffer.data(), &read));  // ends with the connection
    ended = true;
  });
  PumpUntil([&] { return ended.load(); }, 5000);
  reader.join();
  EXPECT_EQ(0u, read);
  CloseHandle(pipe);
  bool logged = false;
  for (const std::string& line : capture.Lines()) logged |= line.find("GetPipeHandle: \"\\\\.\\pipe\\") == 0;
  EXPECT_TRUE(logged);
}

// ---- The instance channel between two processes ----

namespace {

struct Peer {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Peer StartPeer(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  Peer peer;
  peer.pid = fork();
  if (peer.pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv;
    std::string program = test_tree::Built(INSTANCE_PEER);
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  peer.out = fdopen(fds[0], "r");
  return peer;
}

std::string ReadLine(FILE* in) {
  char line[4096] = "";
  if (!fgets(line, sizeof line, in)) return {};
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int WaitExit(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    Sleep(50);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

TEST(InstanceChannel, TwoProcessesExchangeCommands) {
  const std::string name = Unique("instance");
  const std::string record = "/tmp/" + name + ".txt";
  Peer first = StartPeer({"serve", name, record});
  ASSERT_EQ("ready", ReadLine(first.out));
  const std::string nameText = ZELFormatInstanceNameText(name.c_str());
  HWND target = FindWindowExA(nullptr, nullptr, "ZELCC Main Window", nameText.c_str());
  ASSERT_NE(nullptr, target);

  // Information at the exact offsets.
  std::string area(kInstanceInfoSize, '\0');
  ZELCCInstanceHeader* header =
      ZELCCInstanceSendCommand(nameText.c_str(), kInstanceInfoSize - 25 + 1, target, ZELCCMC_GETINFO, area.data(), 5000,
                               ZELCCSIF_WAIT);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(0u, header->returnCode);
  EXPECT_EQ(ZELCCMR_STATE_DONE, header->state);
  EXPECT_EQ(4u, header->major);
  HeapFreeExt(header);
  auto word = [&](size_t offset) {
    DWORD value;
    std::memcpy(&value, area.data() + offset - kInstanceHeaderSize, sizeof value);
    return value;
  };
  auto text = [&](size_t offset) { return std::string(area.data() + offset - kInstanceHeaderSize); };
  EXPECT_EQ(77u, word(24));
  EXPECT_EQ("Peer Application", text(28));
  EXPECT_EQ("1.2.3.4 en-US (RELEASE)", text(1053));
  EXPECT_EQ("RELEASE", text(1566));
  EXPECT_EQ(9u, word(2080));
  EXPECT_EQ(1u, word(2084));
  EXPECT_EQ(77u, word(2088));
  EXPECT_EQ("4.0.10", text(2092));
  EXPECT_EQ("/peer/path", text(2157));
  EXPECT_EQ("2.5.0", text(2418));

  // Too small an area for the information: 2.
  char small[32] = {};
  header = ZELCCInstanceSendCommand(nameText.c_str(), 8, target, ZELCCMC_GETINFO, small, 5000, ZELCCSIF_WAIT);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(2u, header->returnCode);
  HeapFreeExt(header);
  // An unknown negative command: done with 2 and nothing else.
  header = ZELCCInstanceSendCommand(nameText.c_str(), -1, target, -5, small, 5000, ZELCCSIF_WAIT);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(2u, header->returnCode);
  HeapFreeExt(header);

  // User commands from several threads at once: each gets its own answer.
  std::vector<std::thread> senders;
  std::atomic<int> good{0};
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        std::string message = "t" + std::to_string(t) + "m" + std::to_string(i) + std::string(20, '.');
        // The answer fits the sender's area: its length less the terminator.
        const std::string expected = ("echo " + message).substr(0, message.size());
        ZELCCInstanceHeader* h = ZELCCInstanceSendCommand(nameText.c_str(), static_cast<int>(message.size()), target,
                                                          t, message.data(), 5000, ZELCCSIF_WAIT);
        if (h && h->returnCode == 0 && std::string(message.c_str()) == expected) ++good;
        HeapFreeExt(h);
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(12, good.load());

  // A second start forwards its command line; the first answers 8194 and the second ends with 0.
  Peer second = StartPeer({"forward", name, "\"open this file\""});
  EXPECT_EQ(0, WaitExit(second.pid));
  fclose(second.out);
  std::ifstream recorded(record);
  std::string line;
  std::getline(recorded, line);
  EXPECT_EQ("instance(open this file)", line);

  kill(first.pid, SIGTERM);
  WaitExit(first.pid);
  fclose(first.out);
  std::remove(record.c_str());
}
