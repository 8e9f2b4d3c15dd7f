/*
 * Calls the transaction timer callbacks directly and checks the intervals they set, the datagrams
 * they send and the way they end a transaction. No time passes: the fake service stores each timer
 * with its interval, and a test plays the part of the clock by invoking a callback with the timer,
 * the transaction's weak id and, for retransmits, the run number. State changes arm the timers, so
 * account and transport values have to be set before them. Hooks and the error sink write their
 * results to one shared record, which is reset for each test.
 */
#include "sip/timers.h"

#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/send.h"
#include "sip_test_support.h"

namespace {

struct Recorded {
  std::vector<INT32> errors;
  int destroyed = 0;
  int closed = 0;
  // Returned by the Ask hook. With 0 a ringing INVITE survives its B timer, which is then armed
  // again.
  BOOL answer = 1;
};
Recorded g_recorded;

void OnError(const SIPTransactionPtr&, INT32 code) {
  g_recorded.errors.push_back(code);
}
BOOL Ask(const SIPTransactionPtr&) {
  return g_recorded.answer;
}
void Close(const SIPTransactionPtr&) {
  ++g_recorded.closed;
}
void Destroy(const SIPTransactionPtr&) {
  ++g_recorded.destroyed;
}
// At file scope so that the address given out in SetUp outlives each test. The third hook is left
// null.
const SIPTimerHooks kHooks = {Ask, Close, nullptr, Destroy};

class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is global, so results of an earlier test would otherwise still be in it.
    g_recorded = Recorded{};
    SIPSetTimerHooks(&kHooks);
    SIPSetErrorEventSink(OnError);
  }
  void TearDown() override {
    SIPSetTimerHooks(nullptr);
    SIPSetErrorEventSink(nullptr);
    // Runs after the hooks and the sink are detached, so destroying the transactions cannot reach
    // the recorder.
    for (auto& t : made_) SIPDestroyTransaction(t);
  }
  // A listed transaction of the type moved through the given states.
  SIPTransactionPtr Make(INT32 type, std::vector<INT32> states, INT32 transport = 1) {
    // Types used in these tests: 4 is an INVITE client, 3 an INVITE server, 14 and 13 the client
    // and server for other requests, and 2 a REGISTER client.
    SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
    // Must precede the state changes below: with transport 2 no A or E timer is armed.
    t->Listener.Transport = transport;
    // Time-outs are in seconds while timer intervals are in milliseconds, so 256 shows up as
    // 256000 in slot B.
    t->Account.CallingTimeout = 256;
    t->Account.RegisterTimeout = 32;
    SIPPushTransaction(type, t, SIPTransactionPtr(), SIPTransactionPtr());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    for (INT32 s : states) EXPECT_TRUE(SIPSetTransactionState(t, s)) << type << " -> " << s;
    made_.push_back(t);
    return t;
  }
  // The intervals a retransmit timer is re-armed with on runs 1..count.
  static std::vector<DWORD> Schedule(const SIPTransactionPtr& t, INT32 slot, int count) {
    std::vector<DWORD> out;
    SIPTIMER* timer = t->TimerSlots[slot];
    // An empty list makes the caller's comparison fail instead of dereferencing a null timer.
    if (timer == nullptr) return out;
    // The interval set on arming comes first, so a count of 6 gives seven entries.
    out.push_back(timer->interval);
    for (int n = 1; n <= count; ++n) {
      SIPTransactionRetransmitTimer(timer, LockedPtrGetWeakId(t), n);
      out.push_back(timer->interval);
    }
    return out;
  }
  // Declared before the transactions, so it is destroyed after they are released.
  SipTestServices services_;
  std::vector<SIPTransactionPtr> made_;
};

TEST_F(TimersTest, RetransmitSchedules) {
  const INT32 T = SIP_STATE_TRYING, P = SIP_STATE_PROCEEDING, C = SIP_STATE_COMPLETED, A = SIP_STATE_ACCEPTED;
  // INVITE client: A doubles without cap; B at the calling time-out.
  SIPTransactionPtr invite = Make(4, {SIP_STATE_CALLING});
  // Run n sets 500 ms times 2 to the power n, so run 6 gives 32000.
  EXPECT_EQ(Schedule(invite, SIP_SLOT_A, 6), (std::vector<DWORD>{500, 1000, 2000, 4000, 8000, 16000, 32000}));
  EXPECT_EQ(invite->TimerSlots[SIP_SLOT_B]->interval, 256000u);
  // Regular client: E capped at 4 s, and 4 s once a provisional came; F 32 s, REGISTER at its own time-out.
  SIPTransactionPtr options = Make(14, {T});
  EXPECT_EQ(Schedule(options, SIP_SLOT_E, 5), (std::vector<DWORD>{500, 1000, 2000, 4000, 4000, 4000}));
  EXPECT_EQ(options->TimerSlots[SIP_SLOT_F]->interval, 32000u);
  SIPSetTransactionState(options, P);
  // Run 1 would give 1000 in TRYING; in PROCEEDING the same run number gives 4000.
  SIPTransactionRetransmitTimer(options->TimerSlots[SIP_SLOT_E], LockedPtrGetWeakId(options), 1);
  EXPECT_EQ(options->TimerSlots[SIP_SLOT_E]->interval, 4000u);
  SIPTransactionPtr reg = Make(2, {T});
  EXPECT_EQ(reg->TimerSlots[SIP_SLOT_F]->interval, 32000u);
  // Made without states so that the time-out can still be changed before TRYING arms slot F.
  SIPTransactionPtr reg15 = Make(2, {});
  reg15->Account.RegisterTimeout = 15;
  SIPSetTransactionState(reg15, T);
  EXPECT_EQ(reg15->TimerSlots[SIP_SLOT_F]->interval, 15000u);
  // INVITE server: G in COMPLETED and 2xx in ACCEPTED, both capped.
  SIPTransactionPtr server = Make(3, {P, C});
  EXPECT_EQ(Schedule(server, SIP_SLOT_G, 4), (std::vector<DWORD>{500, 1000, 2000, 4000, 4000}));
  SIPTransactionPtr accepted = Make(3, {P, A});
  EXPECT_EQ(Schedule(accepted, SIP_SLOT_2XX, 4), (std::vector<DWORD>{500, 1000, 2000, 4000, 4000}));
  // A retransmit timer in a state that has none left is not re-armed.
  SIPSetTransactionState(invite, P);
  SIPTIMER* a = SipTestServices::NewTimer();
  // A marker that no schedule here produces, so any re-arming would show.
  a->interval = 777;
  SIPTransactionRetransmitTimer(a, LockedPtrGetWeakId(invite), 3);
  EXPECT_EQ(a->interval, 777u);
}

TEST_F(TimersTest, TcpArmsNoRetransmitTimers) {
  SIPTransactionPtr invite = Make(4, {SIP_STATE_CALLING}, 2);
  EXPECT_EQ(invite->TimerSlots[SIP_SLOT_A], nullptr);
  EXPECT_NE(invite->TimerSlots[SIP_SLOT_B], nullptr);
  SIPTransactionPtr options = Make(14, {SIP_STATE_TRYING}, 2);
  EXPECT_EQ(options->TimerSlots[SIP_SLOT_E], nullptr);
  EXPECT_EQ(options->TimerSlots[SIP_SLOT_F]->interval, 32000u);
  SIPSetTransactionState(options, SIP_STATE_COMPLETED);
  ASSERT_NE(options->TimerSlots[SIP_SLOT_K], nullptr);
  // The K timer still exists over TCP, but with no waiting time. The null check above keeps a
  // missing timer apart from a zero interval.
  EXPECT_EQ(options->TimerSlots[SIP_SLOT_K]->interval, 0u);
}

TEST_F(TimersTest, RetransmissionsReachThePeer) {
  SOCKET peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so the system picks a free one. getsockname reads it back for the
  // Request-URI, which is how the retransmissions find this socket.
  bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int length = sizeof a;
  getsockname(peer, reinterpret_cast<sockaddr*>(&a), &length);
  SIPTransactionPtr options = Make(14, {});
  ParseWire(
      "OPTIONS sip:bob@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
          " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKr\r\nFrom: <sip:me@h>;tag=1\r\nTo: <sip:bob@h>\r\n"
          "Call-ID: r1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
      options);
  options->Account.Outbound = 1;
  // Leaves out the port that the parsed URI has, so the log check below shows that the text comes
  // from LastMessage. The sizeof includes the terminating NUL that strcpy writes.
  const char kSent[] = "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\n\r\n";
  std::strcpy(options->LastMessage.Alloc(sizeof kSent), kSent);
  SIPSetTransactionState(options, SIP_STATE_TRYING);
  for (int n = 1; n <= 3; ++n) {
    SIPTransactionRetransmitTimer(options->TimerSlots[SIP_SLOT_E], LockedPtrGetWeakId(options), n);
  }
  // Bounds the wait, so a lost datagram gives a count below 3 instead of a test that hangs.
  timeval wait{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buffer[512];
  int received = 0;
  while (received < 3 && recv(peer, buffer, sizeof buffer, 0) > 0) ++received;
  EXPECT_EQ(received, 3);
  EXPECT_TRUE(SipTestServices::Logged("Retry: 3 ( \"OPTIONS sip:bob@127.0.0.1 SIP/2.0...\" )"));
  SIPCloseRootRelatedConnections(1, options);
  closesocket(peer);
}

TEST_F(TimersTest, TimeoutOutcomes) {
  // INVITE client, no answer: B expires it with 504 and the destroy event; A is killed.
  SIPTransactionPtr invite = Make(4, {SIP_STATE_CALLING});
  // Kept because the time-out clears the slot; the fake timer's alive flag can still be read
  // afterwards.
  SIPTIMER* a = invite->TimerSlots[SIP_SLOT_A];
  SIPTransactionTimeoutTimer(invite->TimerSlots[SIP_SLOT_B], LockedPtrGetWeakId(invite));
  EXPECT_EQ(invite->EndReason, SIP_END_EXPIRED);
  EXPECT_FALSE(a->alive);
  EXPECT_EQ(g_recorded.errors, std::vector<INT32>{504});
  EXPECT_EQ(g_recorded.destroyed, 1);

  // Ringing, and page script keeps the call: B armed again, A killed, no expiry.
  g_recorded = Recorded{};
  g_recorded.answer = 0;
  SIPTransactionPtr ringing = Make(4, {SIP_STATE_CALLING, SIP_STATE_PROCEEDING});
  // Puts a timer in slot A whatever the state changes left there, so that the null check below
  // proves the time-out removed it.
  ringing->TimerSlots[SIP_SLOT_A] = SipTestServices::NewTimer();
  SIPTIMER* b = ringing->TimerSlots[SIP_SLOT_B];
  SIPTransactionTimeoutTimer(b, LockedPtrGetWeakId(ringing));
  EXPECT_EQ(ringing->EndReason, 0u);
  ASSERT_NE(ringing->TimerSlots[SIP_SLOT_B], nullptr);
  EXPECT_EQ(ringing->TimerSlots[SIP_SLOT_B]->interval, 256000u);
  EXPECT_EQ(ringing->TimerSlots[SIP_SLOT_A], nullptr);
  EXPECT_TRUE(SipTestServices::Logged("SIPTransactionTimeoutTimer: [CANCELLED] SIP: "));
  EXPECT_TRUE(g_recorded.errors.empty());

  // An unanswered CANCEL expires the INVITE without an error event.
  g_recorded = Recorded{};
  ringing->TimerSlots[SIP_SLOT_CANCEL] =
      SIPTransactionCreateTimer(32000, SIP_TIMER_TIMEOUT, 0, ringing, SIP_SLOT_CANCEL);
  SIPTransactionTimeoutTimer(ringing->TimerSlots[SIP_SLOT_CANCEL], LockedPtrGetWeakId(ringing));
  EXPECT_EQ(ringing->EndReason, SIP_END_EXPIRED);
  EXPECT_TRUE(g_recorded.errors.empty());
  EXPECT_EQ(g_recorded.destroyed, 1);

  // A REGISTER that gets no answer: expired, 504, and its connection closed.
  g_recorded = Recorded{};
  // Slot F leads to the same expiry and 504 as slot B of an INVITE, with the Close hook called as
  // well.
  SIPTransactionPtr reg = Make(2, {SIP_STATE_TRYING});
  SIPTransactionTimeoutTimer(reg->TimerSlots[SIP_SLOT_F], LockedPtrGetWeakId(reg));
  EXPECT_EQ(reg->EndReason, SIP_END_EXPIRED);
  EXPECT_EQ(g_recorded.errors, std::vector<INT32>{504});
  EXPECT_EQ(g_recorded.closed, 1);
  EXPECT_EQ(reg->TimerSlots[SIP_SLOT_E], nullptr);

  // A regular server times out without an outcome.
  g_recorded = Recorded{};
  SIPTransactionPtr server = Make(13, {SIP_STATE_TRYING});
  // The callback needs some timer to be called with, and this one sits in no slot of the
  // transaction.
  SIPTIMER* stray = SipTestServices::NewTimer();
  SIPTransactionTimeoutTimer(stray, LockedPtrGetWeakId(server));
  EXPECT_EQ(server->EndReason, 0u);
  EXPECT_TRUE(SipTestServices::Logged("SIPTransactionTimeoutTimer: [LEAVE - INVALID STATE] SIP: "));

  // A timer whose transaction is gone does nothing.
  SIPTransactionTimeoutTimer(stray, 0x7FFFFFF0);
  SIPTransactionRetransmitTimer(stray, 0x7FFFFFF0, 1);
  SIPTransactionTerminateTimer(stray, 0x7FFFFFF0);
}

TEST_F(TimersTest, TerminateEndsCompletedTransactions) {
  SIPTransactionPtr options = Make(14, {SIP_STATE_TRYING, SIP_STATE_COMPLETED});
  SIPTransactionTerminateTimer(options->TimerSlots[SIP_SLOT_K], LockedPtrGetWeakId(options));
  // The local pointer still holds the transaction, so get() stays usable after it has left the
  // list.
  EXPECT_FALSE(SIPIsTransactionListed(options.get()));  // TERMINATED pops it
  SIPTransactionPtr proceeding = Make(14, {SIP_STATE_TRYING, SIP_STATE_PROCEEDING});
  // Terminating has no effect in PROCEEDING, so a late or misdirected timer cannot end a
  // transaction that still awaits its final response.
  SIPTransactionTerminateTimer(SipTestServices::NewTimer(), LockedPtrGetWeakId(proceeding));
  EXPECT_EQ(proceeding->State, SIP_STATE_PROCEEDING);
}

}  // namespace
