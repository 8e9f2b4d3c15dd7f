// Instance messages between two processes: a page of this process sends to a second instance
// (instance_peer, serving its pipe with a page that answers), and the answer reaches the sending
// page's function on that page's own thread. Answers are matched by the reply id alone: the
// callback key written into an answer is never used, and answers to ids never sent are dropped; a
// server that stops lets go of the functions still waiting for an answer.
#include <gtest/gtest.h>
#include <platform/pipes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/comptr.h"
#include "base/logcapture.h"
#include "base/pipechannel.h"
#include "base/startup.h"
#include "browser/mainwindow_fixture.h"
#include "browser/pagehost.h"
#include "script/globalfunctions.h"
#include "test_tree.h"

using namespace bridgetest;

namespace {

const char kSender[] = R"(<script>
  var got = [];
  function one(t) { got.push('one:' + Array.prototype.slice.call(arguments).join(',')); }
  function two(t) { got.push('two:' + t); }
  function send(to, text, f) { return window.external.ZELCCSendIPCMessage(to, text, f || null); }
</script>)";

std::string Unique(const char* what) {
  return std::string("zelcc-ipc-") + what + "-" + std::to_string(getpid());
}

struct Peer {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Peer StartPeer(const std::string& name, const std::string& record) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const std::string program = test_tree::Built(INSTANCE_PEER);
  Peer peer;
  peer.pid = fork();
  if (peer.pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl(program.c_str(), program.c_str(), "pipe", name.c_str(), record.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  peer.out = fdopen(fds[0], "r");
  return peer;
}

// Ends the peer (SIGKILL: without a chance to close its pipe) and waits for it.
void EndPeer(Peer& peer, int signal = SIGTERM) {
  kill(peer.pid, signal);
  waitpid(peer.pid, nullptr, 0);
  fclose(peer.out);
}

// A pipe served by this test itself, as another program would serve it.
HANDLE ServePipe(const std::string& name) {
  return CreateNamedPipeA(("\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
}

std::string ReadLine(FILE* in) {
  char line[256] = "";
  if (!in || !fgets(line, sizeof line, in)) return {};
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Instance 1: this process's pipe server on the hidden main window (this thread), and page A on
// a thread of its own with window.external a "ZELCC" object.
struct InstanceMessages : public MainWindowTest {
  void SetUp() override {
    MainWindowTest::SetUp();
    ZELRegisterGlobalFunctions();
    name = Unique("self");
    ZELApp().pipeServer = PipeServerStart(window, name.c_str());
    ASSERT_TRUE(ZELApp().pipeServer.IsSet() && ZELApp().pipeServer->serving);
    object = CZELDispatchEx::Create(u"ZELCC", nullptr, ZELCCGetDispID, ZELCCInvokeCore, 0x80001);
    sender =
        std::make_unique<PageThread>("sender", kSender, static_cast<IDispatch*>(static_cast<IDispatchEx*>(object)));
    sender->container()->flags = 0x100000;
    object->owner = sender->window();
  }
  void TearDown() override {
    sender.reset();
    object->Release();
    PipeServerStop(ZELApp().pipeServer.get());
    ZELApp().pipeServer.Clear();
    MainWindowTest::TearDown();
  }
  std::string Got() { return sender->Eval("got.join('|')"); }
  // Pumps this thread (where answers arrive) until page A has recorded `expected`.
  bool WaitFor(const std::string& expected, int limitMs = 10000) {
    return PumpUntil([&] { return Got() == expected; }, limitMs);
  }
  // Every answer has come: no function waits for one any more.
  void ExpectNoAnswerAwaited() {
    PumpUntil([&] { return ZELApp().pipeServer->callbacks.empty(); }, 5000);
    EXPECT_TRUE(ZELApp().pipeServer->callbacks.empty());
  }
  std::string name;
  CZELDispatchEx* object = nullptr;
  std::unique_ptr<PageThread> sender;
};

TEST_F(InstanceMessages, ASecondInstanceAnswersTheSendingPagesFunction) {
  const std::string peerName = Unique("peer");
  const std::string record = "/tmp/" + peerName + ".txt";
  Peer peer = StartPeer(peerName, record);
  ASSERT_EQ("ready", ReadLine(peer.out));

  // Texts travel in UTF-8 both ways; an answer without a function to call is simply dropped.
  EXPECT_EQ("0", sender->Eval("send('" + peerName + "', 'h\\u00e9llo', one)"));
  EXPECT_TRUE(WaitFor("one:reply to h\xC3\xA9llo"));
  EXPECT_EQ("0", sender->Eval("send('" + peerName + "', 'no function')"));
  // The largest text goes whole; one byte more is refused before anything is sent.
  EXPECT_EQ("0", sender->Eval("send('" + peerName + "', new Array(65537).join('x'), two)"));
  EXPECT_TRUE(WaitFor("one:reply to h\xC3\xA9llo|two:reply to " + std::string(65536, 'x')));
  EXPECT_EQ("2", sender->Eval("send('" + peerName + "', new Array(65538).join('x'), two)"));
  ExpectNoAnswerAwaited();

  EndPeer(peer);
  std::remove(record.c_str());
}

// Messages to an instance go one after the other on a connection this instance keeps to it; its
// answers come back the same way.
TEST_F(InstanceMessages, ManyMessagesAreAnsweredInTheOrderTheyWereSent) {
  const std::string peerName = Unique("order");
  const std::string record = "/tmp/" + peerName + ".txt";
  Peer peer = StartPeer(peerName, record);
  ASSERT_EQ("ready", ReadLine(peer.out));
  const int count = 200;
  EXPECT_EQ(std::string(count, '0'), sender->Eval("var codes = ''; for (var i = 0; i < " + std::to_string(count) +
                                                  "; i++) codes += send('" + peerName + "', 'm' + i, one); codes"));
  std::string expected;
  for (int i = 0; i < count; ++i) expected += (i ? "|one:reply to m" : "one:reply to m") + std::to_string(i);
  EXPECT_TRUE(WaitFor(expected, 30000)) << Got().substr(0, 300);
  ExpectNoAnswerAwaited();
  EndPeer(peer);
  std::remove(record.c_str());
}

// The instance dies with messages under way; one started under the same id is reached on a new
// connection (the one kept to the dead instance is found dead on the next message); once nobody
// serves the id, messages answer 104.
TEST_F(InstanceMessages, AnInstanceThatDiesMidStreamIsReplacedOrMissed) {
  const std::string peerName = Unique("restart");
  const std::string record = "/tmp/" + peerName + ".txt";
  Peer first = StartPeer(peerName, record);
  ASSERT_EQ("ready", ReadLine(first.out));
  EXPECT_EQ(std::string(50, '0'),
            sender->Eval("var codes = ''; for (var i = 0; i < 50; i++) codes += send('" + peerName +
                         "', 'm' + i, one); codes"));
  EndPeer(first, SIGKILL);

  Peer second = StartPeer(peerName, record);
  ASSERT_EQ("ready", ReadLine(second.out));
  EXPECT_EQ("0", sender->Eval("send('" + peerName + "', 'after', one)"));
  EXPECT_TRUE(PumpUntil([&] { return Got().find("one:reply to after") != std::string::npos; }, 10000)) << Got();
  // What the first instance answered before it died came whole and in order: m0, m1, ... mK.
  sender->Eval("got = got.filter(function (t) { return t != 'one:reply to after'; })");
  const std::string answered = Got();
  std::string prefix;
  for (int i = 0; i < 50 && prefix.size() < answered.size(); ++i)
    prefix += (i ? "|one:reply to m" : "one:reply to m") + std::to_string(i);
  EXPECT_EQ(prefix, answered);

  EndPeer(second);
  EXPECT_EQ("104", sender->Eval("send('" + peerName + "', 'gone', one)"));
  EXPECT_EQ("104", sender->Eval("send('" + peerName + "', 'still gone', one)"));
  std::remove(record.c_str());
}

// An instance that reads one message per connection and closes it (another build, another
// program) gets every message, in order, each on a connection of its own.
TEST_F(InstanceMessages, AnInstanceThatTakesOneMessagePerConnectionGetsThemAll) {
  const std::string old = Unique("one-each");
  HANDLE listener = ServePipe(old);
  ASSERT_NE(INVALID_HANDLE_VALUE, listener);
  const int count = 20;
  std::vector<std::string> texts;
  std::atomic<int> closedAfterOne{0};
  std::thread reader([&] {
    std::vector<char> buffer(65536);
    while (static_cast<int>(texts.size()) < count && ConnectNamedPipe(listener, nullptr)) {
      DWORD read = 0;
      if (ReadFile(listener, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read) {
        PipeMessage message;
        buffer[read] = 0;
        if (PipeMessageFromText(buffer.data(), &message)) texts.push_back(PipeMessageDecodedText(message));
        // The sender has closed its end after the one message.
        if (!ReadFile(listener, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
            GetLastError() == ERROR_BROKEN_PIPE)
          ++closedAfterOne;
      }
      DisconnectNamedPipe(listener);
    }
  });
  EXPECT_EQ(std::string(count, '0'), sender->Eval("var codes = ''; for (var i = 0; i < " + std::to_string(count) +
                                                  "; i++) codes += send('" + old + "', 'm' + i, one); codes"));
  reader.join();
  CloseHandle(listener);
  ASSERT_EQ(static_cast<size_t>(count), texts.size());
  for (int i = 0; i < count; ++i) EXPECT_EQ("m" + std::to_string(i), texts[i]);
  EXPECT_EQ(count, closedAfterOne.load());
}

TEST_F(InstanceMessages, FailuresAnswerTheirCodesAndSendNothing) {
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"send('zelcc-ipc-nobody-here', 'x', one)", "104"},
      {"send('zelcc-ipc-nobody-here', '', one)", "2"},
      {"send('', 'x', one)", "2"},
      {"try { window.external.ZELCCSendIPCMessage('a', 'b'); 'no' } catch (e) { 'threw' }", "threw"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, sender->Eval(c.call)) << c.call;
  EXPECT_TRUE(ZELApp().pipeServer->callbacks.empty());
  // Without a pipe server of its own an instance cannot be answered: nothing is sent.
  PipeServerPtr kept;
  kept.ShareFrom(ZELApp().pipeServer);
  ZELApp().pipeServer.Clear();
  EXPECT_EQ("2", sender->Eval("send('" + name + "', 'x', one)"));
  ZELApp().pipeServer.ShareFrom(kept);
}

TEST_F(InstanceMessages, OnlyTheKeptKeyOfAReplyIdCounts) {
  // A pipe that takes messages and never answers keeps both requests waiting.
  const std::string silent = Unique("silent");
  HANDLE listener = ServePipe(silent);
  ASSERT_NE(INVALID_HANDLE_VALUE, listener);
  std::atomic<int> taken{0};
  std::thread reader([&] {
    std::vector<char> buffer(65536);
    while (taken < 2 && ConnectNamedPipe(listener, nullptr)) {
      DWORD read = 0;
      if (ReadFile(listener, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read) ++taken;
      DisconnectNamedPipe(listener);
    }
  });
  EXPECT_EQ("0", sender->Eval("send('" + silent + "', 'first', one)"));
  EXPECT_EQ("0", sender->Eval("send('" + silent + "', 'second', two)"));
  reader.join();
  // Reply ids count up: the lower one is the first request's.
  std::vector<std::pair<int, ULONGLONG>> waiting;
  for (const auto& [id, entry] : ZELApp().pipeServer->callbacks) waiting.emplace_back(std::stoi(id), entry.value);
  ASSERT_EQ(2u, waiting.size());
  std::sort(waiting.begin(), waiting.end());
  const std::string firstId = std::to_string(waiting[0].first);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(waiting[1].second));

  LogCapture capture;
  // The first request's id with the second one's key: the first function gets the answer, with
  // its values of every type in their order (a value of an unknown type is left out).
  ASSERT_EQ(0, PipeSendText("{\"t\":\"r\",\"cb\":\"" + firstId + ":" + hex +
                                "\",\"p\":[\"Zm9yZ2Vk\",-7,true,2.5,{\"t\":\"x\",\"v\":\"y\"},false]}",
                            name.c_str()));
  EXPECT_TRUE(WaitFor("one:forged,-7,true,2.5,false")) << Got();
  // An id never sent, with a live key: nothing is called, a line is logged.
  ASSERT_EQ(0, PipeSendText(std::string("{\"t\":\"r\",\"cb\":\"777:") + hex + "\",\"p\":[\"eA==\"]}", name.c_str()));
  bool logged = false;
  PumpUntil(
      [&] {
        for (const std::string& line : capture.Lines())
          logged |= line.find("[DROPPED] Reply to \"777\"") != std::string::npos;
        return logged;
      },
      5000);
  EXPECT_TRUE(logged);
  PumpPending();
  EXPECT_EQ("one:forged,-7,true,2.5,false", Got());
  EXPECT_EQ(1u, ZELApp().pipeServer->callbacks.size());
  CloseHandle(listener);

  // The server stops with the second request unanswered: its function's registration goes too.
  const auto cookie = static_cast<DWORD>(waiting[1].second >> 32);
  IUnknown* held = GITGetInterface(cookie);
  ASSERT_NE(nullptr, held);
  held->Release();
  PipeServerStop(ZELApp().pipeServer.get());
  EXPECT_TRUE(ZELApp().pipeServer->callbacks.empty());
  EXPECT_EQ(nullptr, GITGetInterface(cookie));
}

}  // namespace
