// Malformed and extension requests sent over UDP and TCP to the listener get the answers RFC 3261
// gives them (400, 405 with Allow, 413, 501, 505, 513) or none where none is allowed; bodies of any size
// and any octets arrive whole. The listener is an account on loopback whose request handler answers
// 200 and keeps the body it saw.
#include <gtest/gtest.h>
#include <malloc.h>
#include <platform/clock.h>
#include <platform/heap.h>
#include <platform/manualclock.h>
#include <platform/sanitizers.h>
#include <platform/sockets.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/timers.h"
#include "sip/builder.h"
#include "sip/completed.h"
#include "sip/connection.h"
#include "sip/matching.h"
#include "sip/receive.h"
#include "sip/routing.h"
#include "sip/send.h"
#include "sip/timers.h"
#include "sip_test_support.h"
#include "sip_window_support.h"

namespace {

std::string g_body;  // the body of the last request the handler answered

void OnRequest(INT32, const SIPTransactionPtr& m, const char*) {
  g_body.assign(m->Body != nullptr ? m->Body : "", static_cast<size_t>(m->BodyLength));
  if (std::strcmp(m->MethodText, "ACK") == 0) return;
  if (SIPPrepareResponseBuffer(200, nullptr, nullptr, nullptr, m).IsSet()) SendSIPMessage(m, 0);
}
const SIPRoutingHandlers kHandlers = {OnRequest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The flood's handler answers as the user agent does: a server transaction of its own per request,
// and a retransmission gets that transaction's answer again.
int g_newTransactions = 0;
void OnFloodRequest(INT32, const SIPTransactionPtr& m, const char*) {
  SIPTransactionPtr existing = SIPFindMatchingTransaction(m, 0, 0);
  if (SIPIsOtherTransaction(existing, m)) {
    SendSIPMessage(existing, 0);
    return;
  }
  SIPTransactionPtr t = SIPCreateTransaction(SIPGetRootTransaction(m), SIPTransactionPtr(), SIPTransactionPtr());
  SIPCopyParsedMessage(t, m);
  SIPPushTransaction(13, t, SIPTransactionPtr(), SIPTransactionPtr());
  t->Request.ShareFrom(m);
  ++g_newTransactions;
  if (SIPSetTransactionState(t, SIP_STATE_TRYING) &&
      SIPPrepareTransactionResponse(200, nullptr, nullptr, nullptr, t, nullptr).IsSet()) {
    SendSIPMessage(t, 0);
  }
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);
}
const SIPRoutingHandlers kFloodHandlers = {OnFloodRequest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The INVITE handler answers as the user agent does once its page has accepted the call: a server
// transaction of its own per INVITE, Accepted (Timer L running) with its 200 sent; an INVITE that
// finds its transaction gets the 200 again.
int g_newInvites = 0;
SIPTransactionPtr g_answered;
void OnInviteRequest(INT32, const SIPTransactionPtr& m, const char*) {
  SIPTransactionPtr existing = SIPFindMatchingTransaction(m, 0, 1);
  if (SIPIsOtherTransaction(existing, m)) {
    SIPRetransmit(existing);
    return;
  }
  SIPTransactionPtr t = SIPCreateTransaction(SIPGetRootTransaction(m), SIPTransactionPtr(), SIPTransactionPtr());
  SIPCopyParsedMessage(t, m);
  SIPPushTransaction(SIP_TYPE_INVITE_SERVER, t, SIPTransactionPtr(), SIPTransactionPtr());
  t->Request.ShareFrom(m);
  t->UserHandled = 1;
  ++g_newInvites;
  g_answered = t;
  if (SIPSetTransactionState(t, SIP_STATE_PROCEEDING) && SIPSetTransactionState(t, SIP_STATE_ACCEPTED) &&
      SIPPrepareTransactionResponse(200, nullptr, nullptr, nullptr, t, nullptr).IsSet()) {
    SendSIPMessage(t, 0);
  }
}
const SIPRoutingHandlers kInviteHandlers = {OnInviteRequest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void Route(const SIPTransactionPtr& owner, const SIPReceivedMessage& message) {
  SIPListenerProcessReceived(message, owner);
}

bool Readable(SOCKET s) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Our listener (UDP or TCP) on loopback and a peer socket talking to it.
class Listener {
 public:
  explicit Listener(bool tcp) : tcp_(tcp) {
    SipLogCapture(true);  // its tail explains a missing answer
    window_ = CreateSipTestWindow(nullptr);
    SIPInstallWindowNotifier(window_, SipSocketMessage());
    SIPSetMessageRouter(Route);
    SIPSetRoutingHandlers(&kHandlers);
    SIPSetMatchingSelfCheck(1);
    SOCKET s = BindLoopback(tcp ? SOCK_STREAM : SOCK_DGRAM, &port_);
    if (tcp) listen(s, 4);
    peer_ = BindLoopback(tcp ? SOCK_STREAM : SOCK_DGRAM, &peerPort_);
    root_ = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
    SetTestAccount(&root_->Account, "me", "127.0.0.1", "");
    SIPInitFromHeader(root_.get());  // the account's identity: a TCP answer finds its connection by it
    ok_ = ListenOnLoopback(root_, s, port_, peerPort_, tcp);
    if (tcp) Reconnect();
  }
  ~Listener() {
    EXPECT_EQ(SIPMatchingSelfCheckFailures(), 0);
    SIPSetMatchingSelfCheck(0);
    closesocket(peer_);
    SIPSetRoutingHandlers(nullptr);
    SIPSetMessageRouter(nullptr);
    SIPCloseRootRelatedConnections(1, root_);
    SIPDestroyTransaction(root_);
    SIPSetSocketNotifier(nullptr);
    DrainSipQueue();
    DestroyWindow(window_);
  }
  bool ok() const { return ok_; }
  HWND window() const { return window_; }

  // The answers that have arrived, without waiting.
  std::string Arrived() {
    std::string answers;
    char buffer[8192];
    while (Readable(peer_)) {
      const ssize_t n = recv(peer_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answers.append(buffer, static_cast<size_t>(n));
    }
    return answers;
  }

  // A new connection after the listener closed the last one.
  void Reconnect() {
    closesocket(peer_);
    peer_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<u_short>(port_));
    ok_ = ok_ && connect(peer_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    sockaddr_in local{};
    int length = sizeof local;
    getsockname(peer_, reinterpret_cast<sockaddr*>(&local), &length);
    peerPort_ = ntohs(local.sin_port);
  }

  // The Via the peer writes: its own address, so that answers find it.
  std::string Via(const std::string& branch) const {
    return std::string("Via: SIP/2.0/") + (tcp_ ? "TCP" : "UDP") + " 127.0.0.1:" + std::to_string(peerPort_) +
           ";branch=z9hG4bK" + branch + "\r\n";
  }

  void Send(const std::string& message) {
    if (tcp_) {
      send(peer_, message.data(), message.size(), MSG_NOSIGNAL);
      return;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<u_short>(port_));
    sendto(peer_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }

  // The answer, "" when none came within the time; *closed tells a TCP connection the listener ended.
  std::string Answer(int waitMs, bool* closed = nullptr) {
    std::string answer;
    PumpSipQueue(
        [&] {
          while (Readable(peer_)) {
            char buffer[8192];
            const ssize_t n = recv(peer_, buffer, sizeof buffer, 0);
            if (n <= 0) {
              if (closed != nullptr) *closed = true;
              return true;
            }
            answer.append(buffer, static_cast<size_t>(n));
          }
          return answer.find("\r\n\r\n") != std::string::npos && (closed == nullptr || !tcp_);
        },
        waitMs);
    return answer;
  }

 private:
  bool tcp_;
  HWND window_ = nullptr;
  int port_ = 0;
  int peerPort_ = 0;
  SOCKET peer_ = INVALID_SOCKET;
  SIPTransactionPtr root_;
  bool ok_ = false;
};

// An OPTIONS of the peer; `drop` names header lines to leave out, `extra` goes in front of the
// empty line.
std::string Options(const Listener& l, const std::string& branch, const std::vector<std::string>& drop = {},
                    const std::string& extra = "", const std::string& method = "OPTIONS",
                    const std::string& cseq = "") {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Via", l.Via(branch)},
      {"From", "From: <sip:peer@127.0.0.1>;tag=p" + branch + "\r\n"},
      {"To", "To: <sip:me@127.0.0.1>\r\n"},
      {"Call-ID", "Call-ID: c" + branch + "\r\n"},
      {"CSeq", "CSeq: " + (cseq.empty() ? "1 " + method : cseq) + "\r\n"},
      {"Max-Forwards", "Max-Forwards: 70\r\n"},
  };
  std::string text = method + " sip:me@127.0.0.1 SIP/2.0\r\n";
  for (const auto& [name, line] : lines) {
    bool dropped = false;
    for (const std::string& d : drop) dropped = dropped || d == name;
    if (!dropped) text += line;
  }
  return text + extra + "\r\n";
}

std::string Status(const std::string& answer) {
  return answer.size() >= 11 && answer.rfind("SIP/2.0 ", 0) == 0 ? answer.substr(8, 3) : "";
}

struct Row {
  const char* name;
  std::string (*message)(const Listener&, const std::string& branch);
  const char* status;  // "" when the RFC lets the request go unanswered
  bool udp;
  bool tcp;
  bool closes;             // over TCP the listener ends the connection after its answer
  const char* has = "";    // a line the answer must carry
  const char* lacks = "";  // a header the answer must not carry
};

// Allow names exactly the methods the listener serves (RFC 3261 8.2.1, 20.5).
const char kServedAllow[] = "\r\nAllow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE\r\n";

std::string WithMethod(const Listener& l, const std::string& b, const char* method) {
  return Options(l, b, {}, "", method);
}

const Row kRows[] = {
    {"a well-formed request", [](const Listener& l, const std::string& b) { return Options(l, b); }, "200", true, true,
     false},
    {"no Call-ID", [](const Listener& l, const std::string& b) { return Options(l, b, {"Call-ID"}); }, "400", true,
     true, false, "", "\r\nCall-ID"},
    {"no CSeq", [](const Listener& l, const std::string& b) { return Options(l, b, {"CSeq"}); }, "400", true, true,
     false, "", "\r\nCSeq"},
    {"CSeq that is no number",
     [](const Listener& l, const std::string& b) { return Options(l, b, {}, "", "OPTIONS", "abc"); }, "400", true, true,
     false, "\r\nCSeq: abc\r\n"},
    {"no From", [](const Listener& l, const std::string& b) { return Options(l, b, {"From"}); }, "400", true, true,
     false},
    {"no To", [](const Listener& l, const std::string& b) { return Options(l, b, {"To"}); }, "400", true, true, false},
    {"CSeq without a number",
     [](const Listener& l, const std::string& b) { return Options(l, b, {}, "", "OPTIONS", "OPTIONS"); }, "400", true,
     true, false},
    {"CSeq number of 2^31",
     [](const Listener& l, const std::string& b) { return Options(l, b, {}, "", "OPTIONS", "2147483648 OPTIONS"); },
     "400", true, true, false},
    {"CSeq naming another method",
     [](const Listener& l, const std::string& b) { return Options(l, b, {}, "", "OPTIONS", "1 INVITE"); }, "400", true,
     true, false},
    {"blanks inside the Request-URI",
     [](const Listener& l, const std::string& b) {
       std::string m = Options(l, b);
       return m.replace(m.find("sip:me@127.0.0.1"), 16, "sip:me@127.0.0.1; lr");
     },
     "400", true, true, false},
    {"NUL inside a header",
     [](const Listener& l, const std::string& b) { return Options(l, b, {}, std::string("Subject: a\0b\r\n", 14)); },
     "400", true, true, false},
    {"Content-Length that is no number",
     [](const Listener& l, const std::string& b) { return Options(l, b, {}, "Content-Length: 12x\r\n"); }, "400", true,
     true, true},
    {"Content-Length beyond the datagram",
     [](const Listener& l, const std::string& b) { return Options(l, b, {}, "Content-Length: 20\r\n") + "short"; },
     "400", true, false, false},
    // Methods it knows and does not serve: 405 with Allow; methods it does not recognise: 501.
    {"PUBLISH", [](const Listener& l, const std::string& b) { return WithMethod(l, b, "PUBLISH"); }, "405", true, true,
     false, kServedAllow},
    {"UPDATE", [](const Listener& l, const std::string& b) { return WithMethod(l, b, "UPDATE"); }, "405", true, true,
     false, kServedAllow},
    {"MESSAGE", [](const Listener& l, const std::string& b) { return WithMethod(l, b, "MESSAGE"); }, "405", true, true,
     false, kServedAllow},
    {"INFO", [](const Listener& l, const std::string& b) { return WithMethod(l, b, "INFO"); }, "405", true, true, false,
     kServedAllow},
    {"FOO", [](const Listener& l, const std::string& b) { return WithMethod(l, b, "FOO"); }, "501", true, true, false,
     "", "\r\nAllow"},
    {"known method in lower case", [](const Listener& l, const std::string& b) { return WithMethod(l, b, "options"); },
     "501", true, true, false},
    {"extension method token",
     [](const Listener& l, const std::string& b) { return WithMethod(l, b, "X-Ext.method!~"); }, "501", true, true,
     false},
    {"bare LF line ends",
     [](const Listener& l, const std::string& b) {
       std::string m = Options(l, b);
       for (size_t at = m.find("\r\n"); at != std::string::npos; at = m.find("\r\n", at)) m.erase(at, 1);
       return m;
     },
     "200", true, true, false},
    {"header over 4096 bytes",
     [](const Listener& l, const std::string& b) {
       return Options(l, b, {}, "Subject: " + std::string(5000, 's') + "\r\n");
     },
     "513", true, true, true},
    {"body over the message limit",
     [](const Listener& l, const std::string& b) { return Options(l, b, {}, "Content-Length: 70000\r\n"); }, "413",
     false, true, true},
    {"no Via: nowhere to answer", [](const Listener& l, const std::string& b) { return Options(l, b, {"Via"}); }, "",
     true, true, false},
    {"an ACK is never answered",
     [](const Listener& l, const std::string& b) { return Options(l, b, {"Call-ID"}, "", "ACK"); }, "", true, true,
     false},
};

void RunRows(bool tcp) {
  SipTestServices services;
  Listener listener(tcp);
  ASSERT_TRUE(listener.ok());
  int n = 0;
  for (const Row& row : kRows) {
    if (!(tcp ? row.tcp : row.udp)) continue;
    SCOPED_TRACE(row.name);
    const std::string branch = std::to_string(++n) + (tcp ? "t" : "u");
    listener.Send(row.message(listener, branch));
    bool closed = false;
    const std::string answer = listener.Answer(row.status[0] != '\0' ? 3000 : 300, row.closes && tcp ? &closed : nullptr);
    EXPECT_EQ(Status(answer), row.status) << answer << SipLogTail(30);
    if (row.has[0] != '\0') {
      EXPECT_NE(answer.find(row.has), std::string::npos) << answer;
    }
    // A header the sender never sent is not made up for the answer.
    if (row.lacks[0] != '\0') {
      EXPECT_EQ(answer.find(row.lacks), std::string::npos) << answer;
    }
    if (tcp && row.closes) {
      EXPECT_TRUE(closed);
      listener.Reconnect();
    }
  }
}

TEST(SipConformance, MalformedAndExtensionRequestsOverUdp) {
  RunRows(false);
}

TEST(SipConformance, MalformedAndExtensionRequestsOverTcp) {
  RunRows(true);
}

// Bodies arrive byte for byte: every octet value, NUL included, up to the largest datagram.
TEST(SipConformance, BodiesArriveWhole) {
  SipTestServices services;
  for (bool tcp : {false, true}) {
    Listener listener(tcp);
    ASSERT_TRUE(listener.ok());
    int n = 0;
    for (size_t size : {size_t{5000}, size_t{60000}}) {
      std::string body(size, '\0');
      for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7) & 0xFF);
      const std::string branch = "b" + std::to_string(++n) + (tcp ? "t" : "u");
      g_body.clear();
      listener.Send(Options(listener, branch, {}, "Content-Length: " + std::to_string(size) + "\r\n") + body);
      EXPECT_EQ(Status(listener.Answer(3000)), "200") << size << (tcp ? " TCP" : " UDP");
      EXPECT_TRUE(g_body == body) << size << (tcp ? " TCP" : " UDP") << ": " << g_body.size() << " bytes arrived";
    }
  }
  // Over UDP, octets beyond Content-Length are not part of the body.
  Listener listener(false);
  listener.Send(Options(listener, "short", {}, "Content-Length: 4\r\n") + "abcdefgh");
  EXPECT_EQ(Status(listener.Answer(3000)), "200");
  EXPECT_EQ(g_body, "abcd");
}

// An INVITE answered 200 leaves the list when its ACK comes, or when its call ends before the ACK.
// Until Timer L (64*T1) has run out a copy of it read late, as a proxy that had heard nothing from us
// within T1 sends it, is absorbed: no answer, and no handler sees it (before, the handler took it
// for a new INVITE: a second call of the same Call-ID answered with a To tag of its own). After
// Timer L, and over TCP (nothing is sent again), nothing of it is kept.
TEST(SipConformance, AnInviteAnswered2xxAbsorbsItsLateCopiesUntilTimerL) {
  SipTestServices services;
  ManualClock clock{1000000000ull};
  ScopedClockSource use{&clock};
  // Real time bounds the waits: waits on the manual clock would not block.
  auto answerWithin = [](Listener& listener, int ms) {
    std::string answer;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until;) {
      DrainSipQueue();
      answer += listener.Arrived();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer;
  };
  struct Case {
    const char* name;
    bool tcp;
    bool endedBeforeTheAck;
  } cases[] = {{"acknowledged", false, false}, {"ended before its ACK", false, true}, {"over TCP", true, false}};
  static int runs = 0;  // the key of a run's INVITE outlives the test by Timer L
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(c.tcp);
    ASSERT_TRUE(listener.ok());
    SIPSetRoutingHandlers(&kInviteHandlers);
    HWND previous = GetZELMainWindow();
    SetZELMainWindow(listener.window());
    SIPInstallTransactionTimerService();
    g_newInvites = 0;
    const std::string invite = Options(listener, "late" + std::to_string(++runs), {}, "", "INVITE");
    listener.Send(invite);
    EXPECT_EQ(Status(answerWithin(listener, 3000)), "200");
    if (!c.tcp) {
      listener.Send(invite);  // before the ACK: the 200 again
      EXPECT_EQ(Status(answerWithin(listener, 3000)), "200");
    }
    const LONG kept = SIPKeptAnswerCount();
    if (c.endedBeforeTheAck) {
      SIPDestroyTransaction(g_answered);
    } else {
      EXPECT_EQ(SIPSetTransactionState(g_answered, SIP_STATE_TERMINATED), 1);  // as its ACK does
    }
    EXPECT_FALSE(SIPIsTransactionListed(g_answered.get()));
    EXPECT_EQ(SIPKeptAnswerCount(), kept + (c.tcp ? 0 : 1));
    listener.Send(invite);
    const std::string late = answerWithin(listener, c.tcp ? 3000 : 300);
    EXPECT_EQ(Status(late), c.tcp ? "200" : "") << late;
    EXPECT_EQ(g_newInvites, c.tcp ? 2 : 1);
    if (!c.tcp) {
      for (int ms = 0; ms < 33000; ms += 100) {
        clock.AdvanceMilliseconds(100);
        ZELTimerScan();
        DrainSipQueue();
      }
      EXPECT_EQ(SIPKeptAnswerCount(), kept);
      listener.Send(invite);
      EXPECT_EQ(Status(answerWithin(listener, 3000)), "200");
      EXPECT_EQ(g_newInvites, 2);
    }
    SIPTransactionDestroyTimer(SIP_ALL_TIMERS, g_answered);  // no key left behind by the test's end
    SIPDestroyTransaction(g_answered);
    g_answered.Release();
    SetZELMainWindow(previous);
  }
}

// A flood of OPTIONS over UDP, each answered 200 by a server transaction, every tenth sent twice.
// A completed transaction keeps only its answer for the retransmission (at most 1 KB, every block
// counted) and its record goes at once; once Timer J has run out on the manual clock, nothing is
// left: no record alive or listed, no answer kept, and the heap's bytes and blocks where they were.
TEST(SipConformance, FloodKeepsOnlyAnswersAndLeavesNothingBehind) {
  SipTestServices services;
  ManualClock clock{1000000000ull};
  ScopedClockSource use{&clock};
  Listener listener(false);
  ASSERT_TRUE(listener.ok());
  SipLogCapture(false);
  SIPSetMatchingSelfCheck(0);  // its walk of every listed transaction would make the flood crawl
  SIPSetRoutingHandlers(&kFloodHandlers);
  HWND previous = GetZELMainWindow();
  SetZELMainWindow(listener.window());
  SIPInstallTransactionTimerService();

  // Sends `count` OPTIONS in batches (so that no datagram is lost to a full socket buffer), every
  // tenth twice, and reads every answer.
  int sent = 0;
  int distinct = 0;
  auto flood = [&](int count) {
    g_newTransactions = 0;
    distinct = 0;
    int answered = 0;
    while (answered < count) {
      int batch = 0;
      for (int i = 0; i < 100 && answered + batch < count; ++i) {
        const std::string request = Options(listener, "f" + std::to_string(++sent));
        listener.Send(request);
        ++batch;
        ++distinct;
        if (sent % 10 == 0) {
          listener.Send(request);
          ++batch;
        }
      }
      // Real time bounds the wait: waits on the manual clock would not block.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      int got = 0;
      while (got < batch && std::chrono::steady_clock::now() < until) {
        DrainSipQueue();
        const std::string answers = listener.Arrived();
        for (size_t at = answers.find("SIP/2.0 200 "); at != std::string::npos; at = answers.find("SIP/2.0 200 ", at + 1)) {
          ++got;
        }
        if (answers.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_EQ(got, batch) << "answers missing after " << answered;
      answered += batch;
    }
    // One transaction per request; a retransmission met the kept answer.
    EXPECT_EQ(g_newTransactions, distinct);
  };
  // Lets 40 s pass, beyond Timer J of every transaction.
  auto runOutTimers = [&] {
    for (int ms = 0; ms < 40000; ms += 100) {
      clock.AdvanceMilliseconds(100);
      ZELTimerScan();
      DrainSipQueue();
    }
  };

  flood(200);  // what the first requests make once (buffers, tables) is not counted
  runOutTimers();
  const LONG live = SIPLiveTransactionCount();
  const LONG listed = SIPListedTransactionCount();
  const SIZE_T bytes = HeapLiveBytes();
  const SIZE_T blocks = HeapLiveBlocks();
  const size_t allocated = mallinfo2().uordblks;
#if defined(ZELCC_TSAN)
  flood(2000);  // the thread sanitizer's tables do not hold the locks of 20,000 live transactions
#else
  flood(20000);
#endif
  // While they wait for Timer J: no record, only the answers, each at most 1 KB with every block of
  // the C library counted (the sanitizers' allocators report none).
  EXPECT_EQ(SIPKeptAnswerCount(), distinct);
  EXPECT_EQ(SIPLiveTransactionCount(), live);
  EXPECT_EQ(SIPListedTransactionCount(), listed);
  EXPECT_LE((std::max(HeapLiveBytes(), bytes) - bytes) / static_cast<SIZE_T>(distinct), 1024u);
  const size_t held = mallinfo2().uordblks;
  if (held > allocated) {
    EXPECT_LE((held - allocated) / static_cast<size_t>(distinct), 1024u);
  }
  // A retransmission within Timer J still gets the answer.
  listener.Send(Options(listener, "f" + std::to_string(sent)));
  std::string again;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       again.empty() && std::chrono::steady_clock::now() < until;) {
    DrainSipQueue();
    again = listener.Arrived();
  }
  EXPECT_EQ(Status(again), "200");
  EXPECT_EQ(g_newTransactions, distinct);

  runOutTimers();
  EXPECT_EQ(SIPKeptAnswerCount(), 0);
  EXPECT_EQ(SIPLiveTransactionCount(), live);
  EXPECT_EQ(SIPListedTransactionCount(), listed);
  EXPECT_EQ(HeapLiveBytes(), bytes);
  EXPECT_EQ(HeapLiveBlocks(), blocks);

  SetZELMainWindow(previous);
}

}  // namespace
