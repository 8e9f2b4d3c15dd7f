/*
 * Drives the SIP transaction records through creation, listing, state changes and destruction,
 * with SipTestServices supplying timers and a searchable log. A record is usually created, pushed
 * with a Type that fixes its method and role, moved by SIPSetTransactionState, and then popped or
 * destroyed. Destroying ends validity at once, while the memory stays as long as a handle holds
 * it, and many checks turn on that difference. The list and the live count are shared by the whole
 * process, so tests compare counts with a starting value and destroy what they listed.
 */
#include "sip/transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sip_test_support.h"

namespace {

// With the default empty base the new transaction is a root; passing one makes a child that the
// root walks can climb from.
SIPTransactionPtr NewTransaction(const SIPTransactionPtr& base = SIPTransactionPtr()) {
  return SIPCreateTransaction(base, SIPTransactionPtr(), SIPTransactionPtr());
}

TEST(SipTransactionType, ParityTable) {
  // Columns are the method name, the method number and the server Type. The client Type is the
  // server Type plus one, but the numbers do not follow the Type order: BYE has Type 7 and number
  // 4, ACK has Type 21 and number 3.
  struct {
    const char* method;
    INT32 number;
    INT32 server;
  } rows[] = {{"REGISTER", 1, 1}, {"INVITE", 2, 3},  {"CANCEL", 5, 5},   {"BYE", 4, 7},
              {"MESSAGE", 12, 9}, {"NOTIFY", 6, 11}, {"OPTIONS", 7, 13}, {"SUBSCRIBE", 9, 15},
              {"REFER", 10, 17},  {"INFO", 8, 19},   {"ACK", 3, 21},     {"PRACK", 11, 23}};
  SIPTransaction t{};
  for (const auto& row : rows) {
    // Both halves of the pair give the same method: INVITE is 3 as server and 4 as client, and
    // both answer number 2. An even Type means client.
    for (INT32 type : {row.server, row.server + 1}) {
      t.Type = type;
      EXPECT_EQ(SIPGetTransactionMethod(&t), row.number) << type;
      EXPECT_EQ(SIPIsClientTransaction(&t), type % 2 == 0 ? 1 : 0) << type;
      EXPECT_STREQ(SIPMethodName(SIPGetTransactionMethod(&t)), row.method) << type;
    }
  }
  // Values just outside the table, whose last Type is 24 for the PRACK client, answer method 0.
  for (INT32 type : {0, 25, -5}) {
    t.Type = type;
    EXPECT_EQ(SIPGetTransactionMethod(&t), 0) << type;
  }
  // Unset Type: the role follows the current message.
  t.Type = -1;
  // Kinds 0 and 2 make a server, 1 and 3 a client. Kind -1 leaves the role undecided, which is -1
  // and must not be read as true.
  for (auto [kind, role] : {std::pair{0, 0}, {2, 0}, {1, 1}, {3, 1}, {-1, -1}}) {
    t.MessageKind = kind;
    EXPECT_EQ(SIPIsClientTransaction(&t), role) << kind;
  }
}

TEST(SipTransaction, CreationDefaults) {
  SipTestServices services;
  // The count covers the whole process, so the test compares against this value and not against
  // zero.
  LONG live = SIPLiveTransactionCount();
  SIPTransactionPtr t = NewTransaction();
  EXPECT_EQ(SIPLiveTransactionCount(), live + 1);
  EXPECT_STREQ(t->Tag, "+ZELSIP");
  EXPECT_STREQ(t->AliveMarker, "TRUE");
  EXPECT_EQ(t->Type, -1);
  EXPECT_EQ(t->MessageKind, -1);
  EXPECT_EQ(t->Account.CallingTimeout, 256);
  EXPECT_EQ(t->Account.RegisterTimeout, 32);
  EXPECT_EQ(strlen(t->CallId), 32u);
  // A branch is the RFC 3261 prefix z9hG4bK plus 32 characters, 7 + 32 = 39 in all.
  EXPECT_EQ(strncmp(t->Via[0].Branch, "z9hG4bK", 7), 0);
  EXPECT_EQ(strlen(t->Via[0].Branch), 39u);
  EXPECT_EQ(strlen(t->From.Tag), 16u);
  EXPECT_STREQ(t->UserAgent, "ZELCC 4.0");
  EXPECT_EQ(t->SDPSessionId, t->UniqueId);
  // The low 16 bits of UniqueId repeat those of Sequence; the upper bits are not checked here.
  EXPECT_EQ(t->UniqueId & 0xFFFFu, static_cast<DWORD>(t->Sequence) & 0xFFFFu);
  SIPTransactionPtr other = NewTransaction();
  EXPECT_STRNE(other->CallId, t->CallId);
  // Dropping the last handle is enough to delete a record that was not listed, without calling
  // SIPDestroyTransaction.
  t.Release();
  other.Release();
  EXPECT_EQ(SIPLiveTransactionCount(), live);
  EXPECT_TRUE(services.Logged("SIPTransaction::Delete - SIP: "));
}

TEST(SipTransaction, UserAgentFromApplicationAndFromHeaderFromAccount) {
  SipTestServices services;
  SIPHooks hooks{};
  hooks.ApplicationName = [](char* name, SIZE_T, char* version, SIZE_T) -> BOOL {
    strcpy(name, "Phone");
    strcpy(version, "2.1");
    return 1;
  };
  // The hooks must be in place before the transaction is made, because UserAgent is filled in
  // during creation, as name, space and version.
  SIPSetHooks(&hooks);
  SIPTransactionPtr root = NewTransaction();
  EXPECT_STREQ(root->UserAgent, "Phone 2.1");
  strcpy(root->Account.DisplayName, "Al");
  strcpy(root->Account.User, "al@home");
  strcpy(root->Account.Domain, "example.com");
  // Created after the account was filled in, since the From address is built from it at creation.
  // The "@" in the user name becomes %40, as a bare one would end the user part of the URI.
  SIPTransactionPtr child = NewTransaction(root);
  EXPECT_STREQ(child->From.Address.DisplayName, "Al");
  EXPECT_STREQ(child->From.Address.User, "al%40home");
  EXPECT_STREQ(child->From.Address.Host, "example.com");
}

TEST(SipTransaction, LifecycleAliveMarkerAndRootWalks) {
  SipTestServices services;
  SIPTransactionPtr root = NewTransaction();
  // Three different timeouts, 11, 22 and 33, show which record of the chain answered a lookup.
  root->Account.CallingTimeout = 11;
  SIPTransactionPtr middle = NewTransaction(root);
  middle->Account.CallingTimeout = 22;
  SIPTransactionPtr leaf = NewTransaction(middle);
  leaf->Account.CallingTimeout = 33;
  EXPECT_EQ(SIPGetRootAccount(leaf.get())->CallingTimeout, 11);
  EXPECT_EQ(SIPGetRootTransaction(leaf).get(), root.get());

  // Owns nothing; reading through it after the destroy is valid because holder still keeps the
  // memory.
  SIPTransaction* raw = middle.get();
  SIPTransactionPtr holder(middle);
  EXPECT_EQ(SIPDestroyTransaction(middle), 1);
  // The memory stays while holders keep it, but every validity test fails.
  EXPECT_STREQ(raw->AliveMarker, "FALSE");
  EXPECT_FALSE(SIPIsValidTransaction(holder));
  EXPECT_FALSE(SIPIsLiveTransactionObject(raw));
  // A set handle only says that it points at something. Code that wants a usable transaction has
  // to ask SIPIsValidTransaction.
  EXPECT_TRUE(SIPTransactionPtrIsSet(holder));
  // A base that is destroyed stops the live walk: the leaf answers its own blocks.
  EXPECT_EQ(SIPGetRootAccount(leaf.get())->CallingTimeout, 33);
  EXPECT_EQ(SIPGetRootListenerInfo(leaf.get()), &leaf->Listener);
  // The plain walks go past it to the root.
  EXPECT_EQ(SIPGetBaseChainAccount(leaf.get())->CallingTimeout, 11);
  EXPECT_EQ(SIPGetRootTransaction(leaf).get(), root.get());

  services.ClearLog();
  // A repeated destroy still returns 1, so the numbered log line is what tells it from a first
  // one.
  EXPECT_EQ(SIPDestroyTransaction(holder), 1);
  EXPECT_TRUE(services.Logged("SIPDestroyTransaction: [ALREADY DESTROYED #1] SIP: "));
  EXPECT_FALSE(SIPIsLiveTransactionObject(nullptr));
  int local = 0;
  EXPECT_FALSE(SIPIsLiveTransactionObject(&local));  // not a heap record
}

TEST(SipTransaction, PushPopAndRequestRecord) {
  SipTestServices services;
  SIPTransactionPtr t = NewTransaction();
  // Set before the push, because the push makes the request record and copies the account into it.
  strcpy(t->Account.User, "carol");
  SIPTransactionPtr pushed = SIPPushTransaction(4, t, SIPTransactionPtr(), SIPTransactionPtr());
  EXPECT_EQ(pushed.get(), t.get());
  EXPECT_TRUE(SIPIsTransactionListed(t.get()));
  EXPECT_STREQ(t->MethodText, "INVITE");
  ASSERT_TRUE(SIPIsValidTransaction(t->Request));
  EXPECT_EQ(t->Request->IsMessageRecord, 1);
  EXPECT_STREQ(t->Request->Account.User, "carol");

  t->AuthAttempts = 2;
  t->LastError = 401;
  t->State = SIP_STATE_COMPLETED;
  // One timer that popping kills and one that it must leave alone.
  t->TimerSlots[SIP_SLOT_A] = SipTestServices::NewTimer();
  t->TimerSlots[SIP_SLOT_HOLD] = SipTestServices::NewTimer();
  SIPTIMER* hold = t->TimerSlots[SIP_SLOT_HOLD];
  // Pushing a listed transaction pops and lists it again. State returns to ready, but AuthAttempts
  // and LastError survive, so a request sent again after a 401 does not lose its count of
  // attempts.
  SIPPushTransaction(4, t, SIPTransactionPtr(), SIPTransactionPtr());  // listed: re-initialised
  EXPECT_EQ(t->State, SIP_STATE_READY);
  EXPECT_EQ(t->AuthAttempts, 2);
  EXPECT_EQ(t->LastError, 401);
  EXPECT_EQ(t->TimerSlots[SIP_SLOT_A], nullptr);
  EXPECT_EQ(t->TimerSlots[SIP_SLOT_HOLD], hold);  // the pop never kills HOLD
  EXPECT_TRUE(SIPIsTransactionListed(t.get()));

  EXPECT_EQ(SIPPopTransaction(t), 1);
  // A transaction that is no longer listed answers 0, so a second pop does no harm to the list.
  EXPECT_EQ(SIPPopTransaction(t), 0);
  // Unlike the repeated push above, this one follows a pop, so the 2 attempts and the 401 go back
  // to zero. The request record of the earlier client push is gone as well.
  SIPPushTransaction(3, t, SIPTransactionPtr(), SIPTransactionPtr());  // new push: counters reset
  EXPECT_EQ(t->AuthAttempts, 0);
  EXPECT_EQ(t->LastError, 0);
  EXPECT_FALSE(t->Request.IsSet());  // a server transaction's request comes from its handler
  EXPECT_TRUE(services.Logged("SIPPushTransaction: SIP: "));
  EXPECT_TRUE(services.Logged("- Remaining Transactions: "));
  // Destroying a listed transaction also takes it off the list, with no separate pop.
  SIPDestroyTransaction(t);
  EXPECT_FALSE(SIPIsTransactionListed(t.get()));
}

// One table for every machine: from, to, permitted, timers armed (slot, interval) and killed.
struct Transition {
  INT32 type;
  INT32 from;
  INT32 to;
  bool permitted;
  // Pairs of slot and interval in milliseconds. A slot named in none of the three lists must keep
  // its timer untouched.
  std::vector<std::pair<INT32, DWORD>> armed;
  std::vector<INT32> killed;
  // Selects Transport 2 in place of 1.
  bool tcp = false;
  std::vector<INT32> refused = {};  // creation refused: the slot ends up empty
};

// Runs every row on a transaction of its own, with the start state forced, so that rows do not
// depend on each other. All slots are checked, not just those the row names, which also catches a
// transition that touches a timer it should not.
TEST(SipStateMachine, TransitionTable) {
  SipTestServices services;
  // State 1 is shared: it is called CALLING for an INVITE client and TRYING for the regular
  // machines.
  const INT32 R = SIP_STATE_READY, T = 1, P = SIP_STATE_PROCEEDING, C = SIP_STATE_COMPLETED, F = SIP_STATE_CONFIRMED,
              A = SIP_STATE_ACCEPTED;
  // Over TCP the waits in D, I, J and K shrink to 0, since a reliable transport leaves no
  // retransmissions to absorb. The final timeouts B and H keep their length. Timer B's 256000 ms
  // equals the default CallingTimeout of 256 seconds.
  const Transition table[] = {
      // INVITE client (Type 4)
      {4, R, T, true, {{SIP_SLOT_A, 500}, {SIP_SLOT_B, 256000}}, {}},
      {4, T, P, true, {}, {SIP_SLOT_A}},
      {4, T, C, true, {{SIP_SLOT_D, 32000}}, {SIP_SLOT_A, SIP_SLOT_B}},
      {4, P, C, true, {{SIP_SLOT_D, 32000}}, {SIP_SLOT_A, SIP_SLOT_B}},
      {4, P, C, true, {{SIP_SLOT_D, 0}}, {SIP_SLOT_A, SIP_SLOT_B}, true},
      {4, R, T, true, {{SIP_SLOT_B, 256000}}, {}, true, {SIP_SLOT_A}},  // no retransmission over TCP
      {4, P, P, false, {}, {}},
      {4, C, F, false, {}, {}},
      {4, P, A, false, {}, {}},
      {4, R, P, false, {}, {}},
      // Regular client (REGISTER Type 2 and BYE Type 8)
      {2, R, T, true, {{SIP_SLOT_E, 500}, {SIP_SLOT_F, 32000}}, {}},
      {8, R, T, true, {{SIP_SLOT_E, 500}, {SIP_SLOT_F, 32000}}, {}},
      {8, T, P, true, {}, {}},
      {8, P, C, true, {{SIP_SLOT_K, 5000}}, {SIP_SLOT_E}},
      {8, T, C, true, {{SIP_SLOT_K, 0}}, {SIP_SLOT_E}, true},
      {8, C, T, false, {}, {}},
      {8, R, C, false, {}, {}},
      // INVITE server (Type 3)
      {3, R, P, true, {}, {}},
      {3, R, T, false, {}, {}},
      {3, P, C, true, {{SIP_SLOT_G, 500}, {SIP_SLOT_H, 32000}}, {}},
      {3, C, F, true, {{SIP_SLOT_I, 5000}}, {SIP_SLOT_G}},
      {3, A, F, true, {{SIP_SLOT_I, 0}}, {SIP_SLOT_G}, true},
      {3, P, A, true, {{SIP_SLOT_L, 32000}, {SIP_SLOT_2XX, 500}}, {SIP_SLOT_G}},
      {3, C, A, false, {}, {}},
      // Regular server (OPTIONS Type 13)
      {13, R, T, true, {}, {}},
      {13, T, P, true, {}, {}},
      {13, P, C, true, {{SIP_SLOT_J, 32000}}, {}},
      {13, T, C, true, {{SIP_SLOT_J, 0}}, {}, true},
      {13, R, P, false, {}, {}},
      {13, C, F, false, {}, {}},
  };
  for (const Transition& row : table) {
    SCOPED_TRACE("type " + std::to_string(row.type) + " " + std::to_string(row.from) + "->" + std::to_string(row.to) +
                 (row.tcp ? " tcp" : ""));
    SIPTransactionPtr t = NewTransaction();
    t->Listener.Transport = row.tcp ? 2 : 1;
    SIPPushTransaction(row.type, t, SIPTransactionPtr(), SIPTransactionPtr());
    // Written directly, after the push, because the push sets the state to ready. This reaches
    // start states without walking the machine there.
    t->State = row.from;
    SIPTIMER* before[SIP_SLOT_COUNT];
    for (INT32 s = 0; s < SIP_SLOT_COUNT; ++s) {
      // Slots that should be armed or refused start empty, so a timer found there later was made
      // by the transition. The others start with a timer, so that a kill can be seen. For the
      // INVITE client going from 1 to PROCEEDING every slot is filled and A alone may be emptied.
      bool armedHere = false;
      for (const auto& [slot, interval] : row.armed) armedHere |= slot == s;
      for (INT32 slot : row.refused) armedHere |= slot == s;
      t->TimerSlots[s] = armedHere ? nullptr : SipTestServices::NewTimer();
      before[s] = t->TimerSlots[s];
    }
    // Must come after the timers above are made and before the transition, so that a set count of
    // 0 later means the timer was not armed again.
    SipTestServices::ResetSetCounts();
    services.ClearLog();
    // A forbidden transition returns 0 and leaves the state as it was.
    EXPECT_EQ(SIPSetTransactionState(t, row.to), row.permitted ? 1 : 0);
    EXPECT_EQ(t->State, row.permitted ? row.to : row.from);
    for (INT32 s = 0; s < SIP_SLOT_COUNT; ++s) {
      bool armed = false;
      DWORD interval = 0;
      for (const auto& [slot, value] : row.armed) {
        if (slot == s) {
          armed = true;
          interval = value;
        }
      }
      bool killed = false;
      for (INT32 slot : row.killed) killed |= slot == s;
      bool refused = false;
      for (INT32 slot : row.refused) refused |= slot == s;
      // This slot was empty before and must still be; the INVITE client over TCP arms B but not
      // the retransmission timer A.
      if (refused) {
        EXPECT_EQ(t->TimerSlots[s], nullptr) << "slot " << s;
      } else if (armed) {
        ASSERT_NE(t->TimerSlots[s], nullptr) << "slot " << s;
        EXPECT_EQ(t->TimerSlots[s]->interval, interval) << "slot " << s;
        EXPECT_TRUE(t->TimerSlots[s]->alive) << "slot " << s;
      } else if (killed) {
        EXPECT_EQ(t->TimerSlots[s], nullptr) << "slot " << s;
        // An emptied slot alone would also fit a timer that was forgotten while still running, so
        // the timer itself must be dead too.
        EXPECT_FALSE(before[s]->alive) << "slot " << s;
      } else {
        // Comparing pointers shows that the timer was not replaced by another one with the same
        // interval.
        EXPECT_EQ(t->TimerSlots[s], before[s]) << "slot " << s;
        if (before[s] != nullptr) {
          EXPECT_TRUE(before[s]->alive && before[s]->sets == 0) << "slot " << s;
        }
      }
    }
    if (!row.permitted) {
      EXPECT_TRUE(services.Logged("- Invalid State - Current: "));
    }
    SIPDestroyTransaction(t);
  }
}

TEST(SipStateMachine, LogTextsAndStateNames) {
  SipTestServices services;
  SIPTransactionPtr t = NewTransaction();
  SIPPushTransaction(4, t, SIPTransactionPtr(), SIPTransactionPtr());
  ASSERT_EQ(SIPSetTransactionState(t, 1), 1);
  EXPECT_TRUE(services.Logged("SIPSetTransactionState: INVITE Client Transaction: SIP: "));
  EXPECT_TRUE(services.Logged(" - [CALLING]"));
  EXPECT_TRUE(services.Logged("SIPTransactionCreateTimer: SIP: "));
  EXPECT_TRUE(services.Logged("- Timer B (TIMEOUT) - Id: "));
  EXPECT_TRUE(services.Logged(", Fire: 256000ms"));
  char name[65];
  SIPTransactionStateName(name, t);
  // The text is state name, Type and role, where UAC stands for client and UAS for server.
  EXPECT_STREQ(name, "CALLING, 4, UAC");
  // The same state 1 under an odd Type reads TRYING and UAS, so the name depends on Type as well
  // as on State.
  t->Type = 13;
  t->State = 1;
  SIPTransactionStateName(name, t);
  EXPECT_STREQ(name, "TRYING, 13, UAS");
  // A state without a name falls back to its number.
  t->State = 9;
  SIPTransactionStateName(name, t);
  EXPECT_STREQ(name, "STATUS: 9, 13, UAS");
  SIPDestroyTransaction(t);
}

TEST(SipStateMachine, UnlistedAndUndecidableTransactions) {
  SipTestServices services;
  SIPTransactionPtr t = NewTransaction();
  t->Type = 4;  // not pushed: RFC timers are refused, the transition stands
  EXPECT_EQ(SIPSetTransactionState(t, 1), 1);
  EXPECT_EQ(t->TimerSlots[SIP_SLOT_A], nullptr);
  EXPECT_EQ(t->TimerSlots[SIP_SLOT_B], nullptr);
  EXPECT_TRUE(services.Logged("*** SIPTransactionCreateTimer: SIP: "));
  // L and HOLD may be armed unlisted.
  t->TimerSlots[SIP_SLOT_L] = SIPTransactionCreateTimer(32000, SIP_TIMER_TIMEOUT, 0, t, SIP_SLOT_L);
  EXPECT_NE(t->TimerSlots[SIP_SLOT_L], nullptr);

  SIPTransactionPtr undecided = NewTransaction();  // Type -1, MessageKind -1
  // With neither Type nor MessageKind there is no role and so no machine to consult, and the move
  // is refused. TERMINATED needs no role and is accepted.
  EXPECT_EQ(SIPSetTransactionState(undecided, 1), 0);
  EXPECT_EQ(SIPSetTransactionState(undecided, SIP_STATE_TERMINATED), 1);
}

TEST(SipStateMachine, TerminatedPopsOrDestroys) {
  SipTestServices services;
  SIPTransactionPtr held = NewTransaction();
  SIPPushTransaction(8, held, SIPTransactionPtr(), SIPTransactionPtr());
  // Marks the transaction as in use by script: termination then takes it off the list and kills
  // its timers but does not destroy it.
  held->UserHandled = 1;
  held->TimerSlots[SIP_SLOT_F] = SipTestServices::NewTimer();
  // Kept aside because the slot may be cleared when the timer is killed.
  SIPTIMER* f = held->TimerSlots[SIP_SLOT_F];
  EXPECT_EQ(SIPSetTransactionState(held, SIP_STATE_TERMINATED), 1);
  EXPECT_FALSE(SIPIsTransactionListed(held.get()));
  EXPECT_TRUE(SIPIsValidTransaction(held));  // kept for script
  EXPECT_FALSE(f->alive);
  EXPECT_TRUE(services.Logged("[TERMINATED] - User Handled: 1"));

  SIPTransactionPtr plain = NewTransaction();
  SIPPushTransaction(8, plain, SIPTransactionPtr(), SIPTransactionPtr());
  // With UserHandled left at 0 the same transition destroys the transaction, though this handle
  // still holds its memory.
  EXPECT_EQ(SIPSetTransactionState(plain, SIP_STATE_TERMINATED), 1);
  EXPECT_FALSE(SIPIsValidTransaction(plain));
  EXPECT_TRUE(services.Logged("Called from SIPSetTransactionState( TERMINATED )"));
  // A second request is refused, and nothing is destroyed twice.
  services.ClearLog();
  // held is already terminated, so asking again returns 0 and leaves it valid for script.
  EXPECT_EQ(SIPSetTransactionState(held, SIP_STATE_TERMINATED), 0);
  EXPECT_FALSE(services.Logged("SIPDestroyTransaction"));
}

TEST(SipGlue, HoldEndReasonAndScriptList) {
  SipTestServices services;
  SIPTransactionPtr call = NewTransaction();
  // Has the call as its base, and the call's hold flag is what the lookups below should or should
  // not find.
  SIPTransactionPtr reinvite = NewTransaction(call);
  call->RemoteHold = 1;
  // With 0 just the transaction's own flags count; with 1 the base is asked as well.
  EXPECT_EQ(SIPIsOnHold(reinvite, 0), 0);
  EXPECT_EQ(SIPIsOnHold(reinvite, 1), 1);
  SIPDestroyTransaction(call);
  EXPECT_EQ(SIPIsOnHold(reinvite, 1), 0);  // a destroyed base no longer counts

  reinvite->EndReason = SIP_END_CANCELLED;
  EXPECT_EQ(SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, reinvite), 0);  // the first reason stays
  EXPECT_EQ(reinvite->EndReason, SIP_END_CANCELLED);
  // A 1 as second argument overrides a reason that is already set.
  EXPECT_EQ(SIPSetTransactionEndReason(SIP_END_FINALIZED, 1, reinvite), 1);
  EXPECT_EQ(reinvite->EndReason, SIP_END_FINALIZED);
  // The call was destroyed above, so it takes no reason even when the override is asked for.
  EXPECT_EQ(SIPSetTransactionEndReason(SIP_END_FINALIZED, 1, call), 0);

  SIPTransactionPair pair;
  pair.first.ShareFrom(call);
  pair.second.ShareFrom(reinvite);
  // The first of the pair is destroyed and the second still valid. The second gets marked, and
  // REFUSED replaces the FINALIZED it already had.
  EXPECT_EQ(SIPMarkRefused(&pair), 1);
  EXPECT_EQ(reinvite->EndReason, SIP_END_REFUSED);
  SIPReleasePointerPair(&pair);
  EXPECT_FALSE(pair.first.IsSet() || pair.second.IsSet());

  // Static, so that the hook, a lambda without captures, can reach it. It is set to zero
  // separately because a static keeps its value if the test is repeated in one run.
  static int snapshots;
  snapshots = 0;
  SIPHooks hooks{};
  hooks.SIPSnapshotTransactionToScript = [](const SIPTransactionPtr&) { ++snapshots; };
  SIPSetHooks(&hooks);
  EXPECT_FALSE(SIPFindScriptTransaction(reinvite).IsSet());
  SIPAddScriptTransaction(reinvite);
  EXPECT_EQ(SIPFindScriptTransaction(reinvite).get(), reinvite.get());
  SIPDestroyTransaction(reinvite);  // releases the script entry after a snapshot
  EXPECT_EQ(snapshots, 1);
  EXPECT_FALSE(SIPFindScriptTransaction(reinvite).IsSet());
}

TEST(SipGlue, HoldRetryTimerReachesOnlyLiveTransactions) {
  SipTestServices services;
  static std::vector<INT32> calls;
  calls.clear();
  SIPHooks hooks{};
  hooks.SIPPutOnHold = [](const SIPTransactionPtr&, INT32 hold, SIPTIMER*) -> BOOL {
    calls.push_back(hold);
    return 1;
  };
  SIPSetHooks(&hooks);
  SIPTransactionPtr t = NewTransaction();
  // The timer procedures receive this number and not a pointer, so a timer that fires late cannot
  // touch freed memory.
  DWORD id = LockedPtrGetWeakId(t);
  SIPHoldRetryTimerProc(nullptr, id);
  SIPResumeRetryTimerProc(nullptr, id);
  SIPDestroyTransaction(t);
  SIPHoldRetryTimerProc(nullptr, id);  // destroyed but still held: not valid
  t.Release();
  SIPHoldRetryTimerProc(nullptr, id);  // freed: the weak id no longer resolves
  // Hold passes 1 and resume passes 0. The two calls after the destroy and the release add
  // nothing.
  EXPECT_EQ(calls, (std::vector<INT32>{1, 0}));
}

}  // namespace

namespace {

TEST(SipTransaction, DestroyRunsTheTeardownsInOrder) {
  SipTestServices services;
  static std::vector<std::string> steps;
  steps.clear();
  SIPHooks hooks{};
  hooks.SIPREGISTERProccessDestroy = [](const SIPTransactionPtr&) { steps.push_back("unregister"); };
  hooks.SubscriptionTeardown = [](const SIPTransactionPtr&) { steps.push_back("subscription"); };
  // Records whether the transaction is still listed at this point: the session has to be told
  // before the list entry goes.
  hooks.SIPSessionSignalToTerminate = [](const SIPTransactionPtr& t) {
    steps.push_back(SIPIsTransactionListed(t.get()) ? "session(listed)" : "session");
  };
  hooks.SIPCloseRecordFiles = [](const SIPTransactionPtr&) { steps.push_back("records"); };
  hooks.SIPRemoveTransactionDialogs = [](const SIPTransactionPtr&) { steps.push_back("dialogs"); };
  SIPSetHooks(&hooks);
  SIPTransactionPtr reg = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  // Type 2 is the REGISTER client, the case in which the unregister step comes first. The
  // subscription hook must stay silent for it.
  SIPPushTransaction(2, reg, SIPTransactionPtr(), SIPTransactionPtr());
  SIPDestroyTransaction(reg);
  EXPECT_EQ(steps, (std::vector<std::string>{"unregister", "session(listed)", "records", "dialogs"}));
  EXPECT_FALSE(SIPIsTransactionListed(reg.get()));
  steps.clear();
  SIPTransactionPtr sub = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  // Type 16 is the SUBSCRIBE client. It is set directly and not pushed, so the teardown must go by
  // Type and not by list membership.
  sub->Type = 16;
  SIPDestroyTransaction(sub);
  EXPECT_EQ(steps.front(), "subscription");
}

// Several threads list, move and end transactions at once: the global lock keeps the list whole.
// Released records leave their blocks for the next ones: a stale address to a released record is
// no valid record, and a record made in a reused block keeps nothing of the one before.
TEST(SipTransaction, ReusedBlocksStartClearAndStaleAddressesAreInvalid) {
  SipTestServices services;
  std::vector<const void*> released;
  for (int i = 0; i < 4; ++i) {
    // Alternates between bare message records and full transactions, so that blocks of both
    // origins are left behind. The handle goes out of scope at the end of each pass and releases
    // the record with its fields still filled.
    SIPTransactionPtr t = i % 2 == 0 ? SIPCreateMessageRecord() : NewTransaction();
    strcpy(t->CallId, "stale-call-id");
    t->CSeqNumber = 77;
    t->StatusCode = 486;
    t->Body = StrDupExt("v=0");
    t->BodyLength = 3;
    t->Via[1].Present = 1;
    t->RequestHeaders.Items.emplace_back("X-Old", "1");
    // Kept as a plain address that is tested but not read through.
    released.push_back(t.get());
  }
  // Has to run before new records are made: one of them may take over a block, and the old address
  // would then be live again.
  for (const void* record : released) EXPECT_FALSE(SIPIsLiveTransactionObject(record));
  for (int i = 0; i < 4; ++i) {
    SIPTransactionPtr fresh = SIPCreateMessageRecord();
    EXPECT_TRUE(SIPIsValidTransaction(fresh));
    // A message record starts with an empty Call-ID, while a full transaction gets a generated
    // one, so any text here would be left over.
    EXPECT_STREQ(fresh->CallId, "");
    EXPECT_EQ(fresh->CSeqNumber, 0);
    EXPECT_EQ(fresh->StatusCode, 0);
    EXPECT_EQ(fresh->Body, nullptr);
    EXPECT_EQ(fresh->BodyLength, 0);
    EXPECT_EQ(SIPCountVias(fresh->Via), 0);
    EXPECT_TRUE(fresh->RequestHeaders.Items.empty());
  }
}

TEST(SipTransaction, ConcurrentLifecycles) {
  SipTestServices services;
  // Both starting counts are taken before the first thread starts.
  LONG live = SIPLiveTransactionCount();
  LONG listed = SIPListedTransactionCount();
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([n] {
      for (int i = 0; i < 50; ++i) {
        SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
        // Even threads run INVITE clients and odd ones BYE clients, so two different machines work
        // on the one list.
        INT32 type = (n % 2 == 0) ? 4 : 8;
        SIPPushTransaction(type, t, SIPTransactionPtr(), SIPTransactionPtr());
        SIPSetTransactionState(t, 1);
        SIPSetTransactionState(t, SIP_STATE_PROCEEDING);
        SIPSetTransactionState(t, SIP_STATE_COMPLETED);
        // On even passes TERMINATED destroys the transaction and the last call meets one already
        // destroyed. On odd passes it is popped and the last call does the destroying. Both routes
        // must end with equal counts.
        t->UserHandled = i % 2;
        SIPSetTransactionState(t, SIP_STATE_TERMINATED);
        SIPDestroyTransaction(t);
      }
    });
  }
  // The counts are steady once all 4 x 50 = 200 lifecycles have ended and their handles are gone.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(SIPListedTransactionCount(), listed);
  EXPECT_EQ(SIPLiveTransactionCount(), live);
}

}  // namespace
