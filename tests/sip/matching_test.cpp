/*
 * Parses hand-written SIP messages and checks which listed transaction each one is paired with.
 * The fixture lists six transactions before every test of its group, and Match turns the matcher's
 * answer into a name, so a table row can state its message, its two flags and the expected result.
 * Further tests change a listed request and look it up again, compare URIs, Vias and tags
 * directly, and check that the list refuses use without the global lock. The matcher's self-check
 * is on while a fixture test runs, and its failure count must be zero at the end.
 */
#include "sip/matching.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "sip/listed_internal.h"
#include "sip_test_support.h"

namespace {

// Call-ID, CSeq, Via, To tag and Request-URI vary, while the To address and the From line stay
// fixed. A row with another uri therefore differs from the listed request in its first line alone.
// The Via goes in as given, so a request has a branch only if the caller wrote one.
std::string Request(const std::string& method, const std::string& via, const std::string& callId, int cseq,
                    const std::string& cseqMethod, const std::string& toTag,
                    const std::string& uri = "sip:bob@b.example") {
  // An empty toTag leaves the parameter out altogether, as in a request sent before any answer
  // gave a tag.
  std::string to = "To: <sip:bob@b.example>" + (toTag.empty() ? "" : ";tag=" + toTag);
  return method + " " + uri + " SIP/2.0\r\nVia: " + via + "\r\n" + to +
         "\r\nFrom: <sip:alice@a.example>;tag=f1\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " +
         cseqMethod + "\r\nContent-Length: 0\r\n\r\n";
}

// Call-ID c1 and CSeq number 1 are fixed, though invC was sent with Call-ID c0. A row that expects
// invC thus shows that the branch and the CSeq method decide the match for a response, not the
// Call-ID.
std::string Response(const std::string& via, const std::string& cseqMethod) {
  return "SIP/2.0 200 OK\r\nVia: " + via +
         "\r\nTo: <sip:bob@b.example>;tag=t9\r\nFrom: <sip:alice@a.example>;tag=f1\r\nCall-ID: c1\r\nCSeq: 1 " +
         cseqMethod + "\r\nContent-Length: 0\r\n\r\n";
}

// Shared by invS and canS, so these two differ by method and not by branch.
const std::string kInvVia = "SIP/2.0/UDP a.example:5060;branch=z9hG4bKinv1";

// Active transactions, oldest first: the request each one holds and the To tag it answered with.
struct Active {
  const char* name;
  INT32 type;  // even: client, odd: server
  std::string request;
  const char* ownToTag;
};

class MatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switched on before the first push, so that the lookups of the test run under it.
    SIPSetMatchingSelfCheck(1);
    const Active fixture[] = {
        {"invC", 4, Request("INVITE", "SIP/2.0/UDP me.example:5060;branch=z9hG4bKcli1", "c0", 1, "INVITE", ""), ""},
        {"invS", 3, Request("INVITE", kInvVia, "c1", 1, "INVITE", ""), "t1"},
        {"canS", 5, Request("CANCEL", kInvVia, "c1", 1, "CANCEL", ""), ""},
        {"oldS", 3, Request("INVITE", "SIP/2.0/UDP old.example:5060", "c2", 5, "INVITE", ""), "t2"},
        {"invS3", 3, Request("INVITE", "SIP/2.0/UDP a.example:5060;branch=z9hG4bKinv3", "c3", 1, "INVITE", ""), "t3"},
        {"optS", 13, Request("OPTIONS", "SIP/2.0/UDP old.example:5060", "c4", 7, "OPTIONS", ""), ""},
    };
    for (const Active& a : fixture) {
      SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
      SIPPushTransaction(a.type, t, SIPTransactionPtr(), SIPTransactionPtr());
      SIPTransactionPtr request = ParseWire(a.request);
      ASSERT_TRUE(request.IsSet()) << a.name;
      // The transaction is already listed at this point, so setting its Request has to file it
      // under the new record for the lookups to find it.
      t->Request.ShareFrom(request);
      // The fixture requests carry no To tag. The tag of our answer is kept on the transaction
      // itself, and an ACK is compared with it: t1 finds invS, t3 with the same Call-ID does not.
      std::strcpy(t->To.Tag, a.ownToTag);
      byName_[a.name] = t;
    }
  }
  void TearDown() override {
    for (auto& [name, t] : byName_) SIPDestroyTransaction(t);
    EXPECT_EQ(SIPMatchingSelfCheckFailures(), 0);
    SIPSetMatchingSelfCheck(0);
  }

  // The name of the matched transaction, "none" when the message itself came back.
  std::string Match(const std::string& wire, INT32 exactAck, INT32 cancelTarget) {
    SIPTransactionPtr message = ParseWire(wire);
    if (!message.IsSet()) return "unparsed";
    SIPTransactionPtr found = SIPFindMatchingTransaction(message, exactAck, cancelTarget);
    // The matcher hands back the message itself when nothing fits, so a set pointer alone does not
    // mean a match.
    if (!SIPIsOtherTransaction(found, message)) return "none";
    for (auto& [name, t] : byName_) {
      if (t.get() == found.get()) return name;
    }
    // A match outside the fixture gets its own word, so that it cannot pass for "none".
    return "stranger";
  }

  // Declared before byName_ and so destroyed after it: the map's transaction pointers are released
  // while the services still exist.
  SipTestServices services_;
  std::map<std::string, SIPTransactionPtr> byName_;
};

TEST_F(MatchingTest, Table) {
  struct Row {
    const char* what;
    std::string wire;
    // With exactAck 1 an ACK on a new branch can still find its INVITE. With cancelTarget 1 a
    // CANCEL finds the INVITE it cancels (invS), with 0 the earlier CANCEL on the same branch
    // (canS).
    INT32 exactAck, cancelTarget;
    const char* expected;
  };
  // Same sent-by as kInvVia but a branch that no listed transaction has. An ACK for c1, number 1,
  // tag t1 finds invS by exactAck alone; number 2, call c9 or tag t3 each turn that into "none".
  const std::string ackVia2 = "SIP/2.0/UDP a.example:5060;branch=z9hG4bKack2";
  const Row rows[] = {
      {"200 to our INVITE", Response("SIP/2.0/UDP me.example:5060;branch=z9hG4bKcli1", "INVITE"), 0, 1, "invC"},
      {"200 to a BYE on the INVITE's branch", Response("SIP/2.0/UDP me.example:5060;branch=z9hG4bKcli1", "BYE"), 0, 1,
       "none"},
      {"cookie is compared without case", Response("SIP/2.0/UDP me.example:5060;branch=Z9HG4BKCLI1", "INVITE"), 0, 1,
       "invC"},
      {"INVITE retransmission", Request("INVITE", kInvVia, "c1", 1, "INVITE", ""), 0, 1, "invS"},
      {"ACK of a non-2xx, same branch", Request("ACK", kInvVia, "c1", 1, "ACK", "t1"), 0, 1, "invS"},
      {"ACK of a 2xx, new branch", Request("ACK", ackVia2, "c1", 1, "ACK", "t1"), 0, 1, "none"},
      {"ACK of a 2xx by CSeq number", Request("ACK", ackVia2, "c1", 1, "ACK", "t1"), 1, 1, "invS"},
      {"ACK of a 2xx, wrong CSeq number", Request("ACK", ackVia2, "c1", 2, "ACK", "t1"), 1, 1, "none"},
      {"ACK of a 2xx of the second call", Request("ACK", ackVia2, "c3", 1, "ACK", "t3"), 1, 1, "invS3"},
      {"ACK of another call never matches", Request("ACK", ackVia2, "c9", 1, "ACK", "t1"), 1, 1, "none"},
      {"ACK with another dialog's To tag", Request("ACK", ackVia2, "c1", 1, "ACK", "t3"), 1, 1, "none"},
      {"CANCEL to the INVITE", Request("CANCEL", kInvVia, "c1", 1, "CANCEL", ""), 0, 1, "invS"},
      {"CANCEL retransmission", Request("CANCEL", kInvVia, "c1", 1, "CANCEL", ""), 0, 0, "canS"},
      {"CANCEL of another call by sent-by", Request("CANCEL", ackVia2, "c9", 1, "CANCEL", ""), 1, 1, "none"},
      {"different sent-by, same branch",
       Request("INVITE", "SIP/2.0/UDP z.example:5060;branch=z9hG4bKinv1", "c1", 1, "INVITE", ""), 0, 1, "none"},
      // The older comparison, without the cookie.
      {"INVITE retransmission, no branch", Request("INVITE", "SIP/2.0/UDP old.example:5060", "c2", 5, "INVITE", ""), 0,
       1, "oldS"},
      {"branch 0 skips the branch test",
       Request("INVITE", "SIP/2.0/UDP old.example:5060;branch=0", "c2", 5, "INVITE", ""), 0, 1, "oldS"},
      {"other Request-URI",
       Request("INVITE", "SIP/2.0/UDP old.example:5060", "c2", 5, "INVITE", "", "sip:carol@b.example"), 0, 1, "none"},
      {"other sent-by", Request("INVITE", "SIP/2.0/UDP new.example:5060", "c2", 5, "INVITE", ""), 0, 1, "none"},
      {"ACK without To tag", Request("ACK", "SIP/2.0/UDP old.example:5060", "c2", 5, "ACK", ""), 0, 1, "oldS"},
      {"ACK without To tag, exactAck", Request("ACK", "SIP/2.0/UDP old.example:5060", "c2", 5, "ACK", ""), 1, 1,
       "none"},
      {"ACK with the To tag we sent", Request("ACK", "SIP/2.0/UDP old.example:5060", "c2", 5, "ACK", "t2"), 1, 1,
       "oldS"},
      {"ACK with a To tag, no exactAck", Request("ACK", "SIP/2.0/UDP old.example:5060", "c2", 5, "ACK", "t2"), 0, 1,
       "none"},
      {"ACK of another call, no branch", Request("ACK", "SIP/2.0/UDP old.example:5060", "c8", 5, "ACK", "t2"), 1, 1,
       "none"},
      {"CANCEL of an INVITE, no branch", Request("CANCEL", "SIP/2.0/UDP old.example:5060", "c2", 5, "CANCEL", ""), 0, 1,
       "oldS"},
      {"CANCEL of an INVITE, cancelTarget 0", Request("CANCEL", "SIP/2.0/UDP old.example:5060", "c2", 5, "CANCEL", ""),
       0, 0, "none"},
      {"CANCEL of an OPTIONS, cancelTarget 0", Request("CANCEL", "SIP/2.0/UDP old.example:5060", "c4", 7, "CANCEL", ""),
       0, 0, "optS"},
      {"OPTIONS retransmission", Request("OPTIONS", "SIP/2.0/UDP old.example:5060", "c4", 7, "OPTIONS", ""), 0, 1,
       "optS"},
      // A request is never taken for one we sent (another user agent of this process receiving our
      // INVITE), nor a response for one we answered.
      {"our own INVITE received",
       Request("INVITE", "SIP/2.0/UDP me.example:5060;branch=z9hG4bKcli1", "c0", 1, "INVITE", ""), 0, 1, "none"},
      {"a 200 on a server transaction's branch", Response(kInvVia, "INVITE"), 0, 1, "none"},
  };
  for (const Row& row : rows) {
    // The rows run against one set of transactions, so a lookup must leave the list as it found
    // it.
    EXPECT_EQ(Match(row.wire, row.exactAck, row.cancelTarget), row.expected) << row.what;
  }
}

// A listed transaction is found by its Request record as it is now: a new record, or a new branch
// written into it by a credentials resend, files it again.
TEST_F(MatchingTest, FoundByItsCurrentRequestRecord) {
  const std::string via3 = "SIP/2.0/UDP me.example:5060;branch=z9hG4bKcli3";
  SIPTransactionPtr invC = byName_["invC"];
  invC->Request.ShareFrom(ParseWire(Request("INVITE", via3, "c0", 2, "INVITE", "")));
  // The new request has CSeq number 2 and the response number 1, yet they match, since the branch
  // and method agree.
  EXPECT_EQ(Match(Response(via3, "INVITE"), 0, 1), "invC");
  // The old branch must stop matching, or a late response would reach a transaction that has moved
  // on.
  EXPECT_EQ(Match(Response("SIP/2.0/UDP me.example:5060;branch=z9hG4bKcli1", "INVITE"), 0, 1), "none");
  std::strcpy(invC->Request->Via[0].Branch, "z9hG4bKcli4");
  // The branch was overwritten inside the record, with no assignment to Request that could file it
  // again, so the call is made by hand.
  SIPRefileTransaction(invC.get());
  EXPECT_EQ(Match(Response("SIP/2.0/UDP me.example:5060;branch=z9hG4bKcli4", "INVITE"), 0, 1), "invC");
  // The transaction stays listed without a request and must then match nothing.
  invC->Request.Release();
  EXPECT_EQ(Match(Response("SIP/2.0/UDP me.example:5060;branch=z9hG4bKcli4", "INVITE"), 0, 1), "none");
}

// The BYE has the branch of invS and canS but another method and call. The result is the same
// pointer that was passed in, not an empty one.
TEST_F(MatchingTest, NoMatchReturnsTheMessageItself) {
  SIPTransactionPtr message = ParseWire(Request("BYE", kInvVia, "c7", 3, "BYE", "t1"));
  SIPTransactionPtr found = SIPFindMatchingTransaction(message, 0, 1);
  EXPECT_EQ(found.get(), message.get());
}

TEST(SipCompare, UriAndViaRules) {
  SIPAddress a{}, b{};
  SIPParseURI(&a, "sip:bob@B.Example:5060;transport=UDP");
  SIPParseURI(&b, "sip:bob@b.example:05060;transport=udp");
  EXPECT_TRUE(SIPURIEqual(&a, &b));  // host and parameters without case, ports as numbers
  SIPParseURI(&b, "sip:Bob@b.example:5060;transport=udp");
  EXPECT_FALSE(SIPURIEqual(&a, &b));  // user part exactly
  SIPVia r{}, m{};
  std::strcpy(r.Protocol, "SIP/2.0/UDP");
  std::strcpy(r.SentBy, "a.example");
  std::strcpy(r.Branch, "abc");
  m = r;
  std::strcpy(m.SentBy, "A.EXAMPLE");
  std::strcpy(m.Branch, "0");
  EXPECT_TRUE(SIPViaEqual(&r, &m));
  // Back to a real branch: abd against abc is now the one difference that counts, as the sent-by
  // differs only in case.
  std::strcpy(m.Branch, "abd");
  EXPECT_FALSE(SIPViaEqual(&r, &m));
  EXPECT_TRUE(SIPTagMatches("", "x"));
  EXPECT_FALSE(SIPTagMatches("x", "y"));
}

// The active list and its indexes are read and changed only under the global SIP lock, and the
// lock is never left by a thread that does not hold it.
TEST(SipLockDeathTest, ListUseWithoutTheLockAndAStrayUnlockAreCaught) {
#if defined(ZELCC_NO_ASSERTS)
  GTEST_SKIP() << "invariants are compiled out of this build";
#else
  // This style runs the test program afresh for each death check instead of only forking it, which
  // suits a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(sipinternal::ListedCount(), "invariant broken: SIPLockHeld\\(\\)");
  EXPECT_DEATH(SIPUnlock(), "invariant broken: t_lockDepth > 0");
  // Taken only after both death checks, which need a thread that does not hold the lock.
  SIPLockScope lock;  // held, the list reads
  EXPECT_EQ(sipinternal::ListedCount(), SIPListedTransactionCount());
#endif
}

}  // namespace
