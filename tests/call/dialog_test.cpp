// The dialog list of the user agent: the sides and route set a dialog takes from the message that
// makes it, the look-up with letter case ignored, the pending-request test, and which dialogs the
// end of a transaction takes with it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "call/agent/agent_internal.h"
#include "call/agent/dialog.h"
#include "sip/sip_test_support.h"

namespace {

const char kInvite[] =
    "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKdlg1\r\n"
    "Record-Route: <sip:r1.example;lr>\r\n"
    "Record-Route: <sip:r2.example;lr>, <sip:r3.example;lr>\r\n"
    "From: \"Bob\" <sip:bob@127.0.0.1>;tag=BobTag\r\n"
    "To: \"Alice\" <sip:alice@127.0.0.1>;tag=AliceTag\r\n"
    "Contact: <sip:bob@127.0.0.1:5070>\r\n"
    "Call-ID: DialogCall@127.0.0.1\r\n"
    "CSeq: 7 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

SIPTransactionPtr Message(INT32 type) {
  SIPTransactionPtr t = ParseWire(kInvite);
  t->Type = type;
  return t;
}

std::string Hosts(const SIPDialog* d) {
  std::string hosts;
  for (const SIPRoute& r : d->RouteSet) {
    if (r.Present) hosts += std::string(r.Address.Host).substr(0, 2) + " ";
  }
  return hosts;
}

TEST(CallAgentDialog, SidesAndRouteSetByDirection) {
  SipTestServices services;
  struct Case {
    INT32 type;
    const char* localTag;
    const char* remoteTag;
    const char* routes;
    INT32 localCSeq;
    INT32 remoteCSeq;
  } cases[] = {
      {3, "AliceTag", "BobTag", "r1 r2 r3 ", 0, 7},  // the peer's INVITE: in order
      {4, "BobTag", "AliceTag", "r3 r2 r1 ", 7, 0},  // our INVITE's answer: reversed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SIPTransactionPtr t = Message(c.type);
    SIPDialogPtr d = SIPCreateDialog(t);
    ASSERT_TRUE(d.IsSet());
    EXPECT_STREQ(d->LocalTag, c.localTag);
    EXPECT_STREQ(d->RemoteTag, c.remoteTag);
    EXPECT_EQ(Hosts(d.get()), c.routes);
    EXPECT_EQ(d->LocalCSeq, c.localCSeq);
    EXPECT_EQ(d->RemoteCSeq, c.remoteCSeq);
    EXPECT_STREQ(d->RemoteTarget.Host, "127.0.0.1");
    EXPECT_EQ(SIPDialogTransaction(d).get(), t.get());
    // A later answer's route set replaces it, in the same order rule.
    t->RouteSet[2] = SIPRoute{};
    EXPECT_EQ(SIPDialogSetRouteSet(d, t), 1);
    EXPECT_EQ(Hosts(d.get()), c.type == 3 ? "r1 r2 " : "r2 r1 ");
    EXPECT_EQ(SIPPopDialog(d), 1);
    EXPECT_EQ(SIPIsDialogListed(d), 0);
  }
  // Without a To tag no dialog is made.
  SIPTransactionPtr untagged = Message(3);
  untagged->To.Tag[0] = '\0';
  const LONG listed = SIPListedDialogCount();
  EXPECT_FALSE(SIPCreateDialog(untagged).IsSet());
  EXPECT_EQ(SIPListedDialogCount(), listed);
}

TEST(CallAgentDialog, FoundWithLetterCaseIgnoredAndListedOnce) {
  SipTestServices services;
  SIPTransactionPtr call = Message(3);
  SIPDialogPtr d = SIPCreateDialog(call);
  EXPECT_EQ(SIPPushDialog(d), 1);  // listed already: not twice
  EXPECT_EQ(SIPListedDialogCount(), 1);
  // A BYE of the peer whose tags and Call-ID differ from the dialog's only in letter case.
  EXPECT_EQ(SIPFindDialog(0, "DIALOGCALL@127.0.0.1", "alicetag", "BOBTAG").get(), d.get());
  // Ours matches with the tags the other way round.
  EXPECT_EQ(SIPFindDialog(1, "dialogcall@127.0.0.1", "BobTag", "AliceTag").get(), d.get());
  EXPECT_FALSE(SIPFindDialog(1, "DialogCall@127.0.0.1", "AliceTag", "BobTag").IsSet());
  EXPECT_FALSE(SIPFindDialog(0, "OtherCall@127.0.0.1", "AliceTag", "BobTag").IsSet());
  EXPECT_EQ(SIPFindDialogTransaction(call).get(), d.get());
  SIPRemoveTransactionDialogs(call);
  EXPECT_EQ(SIPListedDialogCount(), 0);
}

// The end of a re-INVITE or BYE of a call (same tags) leaves the call's dialog listed.
TEST(CallAgentDialog, EndOfARequestInTheDialogKeepsTheCallsDialog) {
  SipTestServices services;
  SIPTransactionPtr call = Message(3);
  SIPDialogPtr d = SIPCreateDialog(call);
  SIPTransactionPtr bye = Message(7);
  SIPRemoveTransactionDialogs(bye);
  EXPECT_EQ(SIPIsDialogListed(d), 1);
  SIPRemoveTransactionDialogs(call);
  EXPECT_EQ(SIPIsDialogListed(d), 0);
}

TEST(CallAgentDialog, PendingRequestOfTheDialog) {
  SipTestServices services;
  SIPTransactionPtr call = Message(3);  // the peer placed the call
  SIPDialogPtr d = SIPCreateDialog(call);
  // Our re-INVITE in the call's dialog, not answered yet.
  SIPTransactionPtr ours = Message(4);
  std::strcpy(ours->From.Tag, "AliceTag");
  std::strcpy(ours->To.Tag, "BobTag");
  SIPPushTransaction(4, ours, call, SIPTransactionPtr());
  SIPTransactionPtr theirs = Message(-1);  // the peer's re-INVITE, not listed yet
  struct Case {
    INT32 state;
    const char* method;
    BOOL pending;
  } cases[] = {{SIP_STATE_CALLING, "INVITE", 1},
               {SIP_STATE_PROCEEDING, "invite", 1},
               {SIP_STATE_COMPLETED, "INVITE", 0},
               {SIP_STATE_CALLING, "BYE", 0}};
  for (const Case& c : cases) {
    ours->State = c.state;
    EXPECT_EQ(SIPHasPendingDialogRequest(c.method, d, theirs), c.pending) << c.state << " " << c.method;
  }
  // The rule compares the direction of the call with that of the asking transaction.
  ours->State = SIP_STATE_CALLING;
  EXPECT_EQ(SIPHasPendingDialogRequest("INVITE", d, ours), 0);
  SIPDestroyTransaction(ours);
  SIPRemoveTransactionDialogs(call);
}

// The dialog list is used only under the dialog lock, and a call's hold retry is cancelled only
// under the call's hold lock.
TEST(CallAgentLockDeathTest, DialogListAndHoldRetryWithoutTheirLockAreCaught) {
#if defined(ZELCC_NO_ASSERTS)
  GTEST_SKIP() << "invariants are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SipTestServices services;
  EXPECT_DEATH(sipagent::Dialogs(), "invariant broken: SIPDialogLockHeld\\(\\)");
  SIPTransactionPtr call = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  EXPECT_DEATH(sipagent::CancelHoldRetry(call.get()), "invariant broken: HeldByThisThread");
  {
    SIPDialogLockScope hold;  // held, the list reads
    EXPECT_EQ(static_cast<LONG>(sipagent::Dialogs().size()), SIPListedDialogCount());
  }
  LockRecord(&call->HoldLock);  // held, the empty slot stays empty
  sipagent::CancelHoldRetry(call.get());
  UnlockRecord(&call->HoldLock);
  EXPECT_EQ(call->TimerSlots[SIP_SLOT_HOLD], nullptr);
  SIPDestroyTransaction(call);
#endif
}

}  // namespace
