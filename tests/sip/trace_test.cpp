/*
 * Feeds hand-built SIP transactions and parsed wire messages to the trace writer and compares the
 * resulting text records with literal expectations. The TraceTest fixture installs Capture as the
 * sink, so what SIPWriteTraceRecord emits lands in the list behind Captured(), and it pins the
 * time zone and the clock so that the closing Date and Time are constant. Head checks that closing
 * line and strips it, which leaves the part a test can predict from its own transactions. The last
 * test works without the fixture and writes to a real log file, to show that percent signs
 * survive.
 */
#include "sip/trace.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/manualclock.h>
#include <platform/threads.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sip_test_support.h"

namespace {

// A function-local static gives the sink and the tests one shared list. It outlives a single test,
// so SetUp has to clear it before indices such as Captured()[0] mean anything.
std::vector<std::pair<std::string, DWORD>>& Captured() {
  static std::vector<std::pair<std::string, DWORD>> records;
  return records;
}
// Copies the text into a std::string, so the test can read it after the writer's buffer is gone.
// The flags are kept beside it.
void Capture(const char* record, DWORD flags) {
  Captured().emplace_back(record, flags);
}

// Ids print as eight upper-case hex digits; a null pointer gives "00000000", the form expected for
// a missing base.
std::string Hex(const void* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", p != nullptr ? SIPTraceId(static_cast<const SIPTransaction*>(p)) : 0);
  return text;
}
std::string Hex(DWORD v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

const std::string kInvite =
    "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKt1\r\n"
    "From: <sip:alice@a.example>;tag=f1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: call-1\r\nCSeq: 1 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

// Records at 04/03/2026 05:06:07.089 UTC; the closing attributes are split off and checked apart.
class TraceTest : public ::testing::Test {
 protected:
  // tzset makes the C library take up the changed TZ; without it the expected 05:06:07 could come
  // out in the machine's local time.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    Captured().clear();
    SIPSetTraceSink(Capture);
  }
  // Takes the sink away again, so that records of later tests do not end up in this list.
  void TearDown() override { SIPSetTraceSink(nullptr); }
  // The record before its closing line; checks the closing attributes.
  static std::string Head(const std::string& record) {
    // Searches from the end, because the message text may hold line breaks of its own and the
    // closing line is the last one.
    size_t at = record.rfind("\r\nThread=");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return record;
    const std::string closing = record.substr(at);
    // Expects the id of the calling thread, so the record must be written on the thread that runs
    // the test.
    const std::string fixed =
        "\r\nThread=\"" + Hex(GetCurrentThreadId()) + "\", Date=\"04/03/2026\", Time=\"05:06:07:089\", HRCounter=\"";
    EXPECT_EQ(closing.substr(0, fixed.size()), fixed);
    // substr throws when its start lies past the end. The clamp turns a closing line that is too
    // short into an empty counter, which then fails the check below with a readable message.
    const std::string counter = closing.substr(std::min(fixed.size(), closing.size()));
    // The first character that is neither digit nor minus must be the quote that starts the
    // four-character ending. For 123"/>> the size is 7 and that quote is at 3, which is 7 - 4.
    EXPECT_TRUE(counter.size() > 4 && counter.substr(counter.size() - 4) == "\"/>>" &&
                counter.find_first_not_of("-0123456789") == counter.size() - 4)
        << closing;
    return record.substr(0, at);
  }
  SipTestServices services_;
  ManualClock clock_{1000ull * 1000000000ull, 134170743670890000ull};
  // Declared after clock_, so it is destroyed first and the clock it points to is still there.
  ScopedClockSource use_{&clock_};
};

TEST_F(TraceTest, LayoutsOfEachRecordType) {
  // The account's connection, the received INVITE (matching nothing) and a listed probe REGISTER.
  SIPTransactionPtr account = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  std::strcpy(account->From.Address.User, "alice");
  std::strcpy(account->From.Address.Host, "a.example");
  account->UniqueId = 0x1234;
  SIPTransactionPtr invite = ParseWire(kInvite);
  ASSERT_TRUE(invite.IsSet());
  std::strcpy(invite->Listener.LocalAddressText, "127.0.0.1");
  invite->Listener.LocalPort = 5060;
  invite->UniqueId = 0x77;

  // For an incoming message the listener's address becomes Target and the address passed in
  // becomes Source. The invite has no base, so BaseId is zero and RootId is its own UniqueId,
  // 0x77. Account comes from the last argument.
  SIPWriteTraceRecord("SIP:Message", "INVITE sip:bob@127.0.0.1 SIP/2.0", "", 0, "", "Direction=\"IN\"", "127.0.0.1",
                      5070, 0, invite, account);
  ASSERT_EQ(Captured().size(), 1u);
  EXPECT_EQ(Head(Captured()[0].first),
            "<<\\Type=\"SIP:Message\", Account=\"sip:alice@a.example\", Category=\"INVITE\", Id=\"" +
                Hex(invite.get()) +
                "\", BaseId=\"00000000\", RootId=\"00000077\", GroupId=\"call-1\", Target=\"127.0.0.1:5060\", "
                "Source=\"127.0.0.1:5070\", ResultCode=\"00000000\", ResultMessage=\"\", Direction=\"IN\"\r\n"
                "< INVITE sip:bob@127.0.0.1 SIP/2.0");

  SIPTransactionPtr probe = SIPCreateTransaction(account, SIPTransactionPtr(), SIPTransactionPtr());
  SIPPushTransaction(0, probe, SIPTransactionPtr(), SIPTransactionPtr());
  std::strcpy(probe->CallId, "probe-1");
  std::strcpy(probe->Request->MethodText, "REGISTER");
  // Set on the account and not on the probe: the Source expected below is read from the base's
  // listener.
  std::strcpy(account->Listener.LocalAddressText, "10.0.0.2");
  account->Listener.LocalPort = 5062;
  // Outgoing swaps the roles: the listener is Source, the given address is Target, and the arrow
  // is ">". No account is passed, so alice is found through the probe's base. The header and body
  // texts are joined by a line break with their percent signs intact.
  SIPWriteTraceRecord("SIP:Message", "REGISTER sip:a.example SIP/2.0\r\nX: 100%", "v=0 %d %s%%", 0x2745, "Timed out",
                      "Label=\"Network Connection Failure\", Direction=\"OUT\"", "192.0.2.1", 5060, 1, probe,
                      SIPTransactionPtr());
  ASSERT_EQ(Captured().size(), 2u);
  EXPECT_EQ(Captured()[1].second, 1u);
  EXPECT_EQ(Head(Captured()[1].first),
            "<<\\Type=\"SIP:Message\", Account=\"sip:alice@a.example\", Category=\"REGISTER\", Id=\"" +
                Hex(probe.get()) + "\", BaseId=\"" + Hex(account.get()) +
                "\", RootId=\"00001234\", GroupId=\"probe-1\", Source=\"10.0.0.2:5062\", Target=\"192.0.2.1:5060\", "
                "ResultCode=\"00002745\", ResultMessage=\"Timed out\", Label=\"Network Connection Failure\", "
                "Direction=\"OUT\", Mode=\"Probe\"\r\n> REGISTER sip:a.example SIP/2.0\r\nX: 100%\r\nv=0 %d %s%%");

  SIPWriteTraceRecord("SIP:Event", "ZELOnSIPRegister", "", 0, "OK", "Name=\"Register\"", "", 0, 0, probe,
                      SIPTransactionPtr());
  // An event puts Name right behind Type, carries no Account, Category or addresses, and its text
  // has no arrow.
  EXPECT_EQ(Head(Captured()[2].first), "<<\\Type=\"SIP:Event\", Name=\"Register\", Id=\"" + Hex(probe.get()) +
                                           "\", BaseId=\"" + Hex(account.get()) +
                                           "\", RootId=\"00001234\", GroupId=\"probe-1\", ResultCode=\"00000000\", "
                                           "ResultMessage=\"OK\"\r\nZELOnSIPRegister");

  // Another type: OUT wins over IN.
  SIPWriteTraceRecord("SIP:GetDestination", "", "", 0, "", "Via=\"IN\", Direction=\"IN\", Direction=\"OUT\"",
                      "192.0.2.9", 5080, 0, probe, SIPTransactionPtr());
  EXPECT_EQ(Head(Captured()[3].first),
            "<<\\Type=\"SIP:GetDestination\", Id=\"" + Hex(probe.get()) + "\", BaseId=\"" + Hex(account.get()) +
                "\", RootId=\"00001234\", GroupId=\"probe-1\", Target=\"192.0.2.9:5080\", ResultCode=\"00000000\", "
                "ResultMessage=\"\", Via=\"IN\", Direction=\"IN\", Direction=\"OUT\"");

  // No record at all: nothing is written.
  SIPWriteTraceRecord("SIP:Message", "x", "", 0, "", "Direction=\"IN\"", "", 0, 0, SIPTransactionPtr(),
                      SIPTransactionPtr());
  // With both transaction handles empty the sink is not called, so the count stays at four.
  EXPECT_EQ(Captured().size(), 4u);
  // The probe was pushed onto the global list, so it is taken off before the next test.
  SIPDestroyTransaction(probe);
}

TEST_F(TraceTest, ResponseIsTracedAgainstItsTransactionWithItsAccount) {
  SIPTransactionPtr account = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  std::strcpy(account->From.Address.User, "carol");
  std::strcpy(account->From.Address.Host, "c.example");
  SIPTransactionPtr sent = SIPCreateTransaction(account, SIPTransactionPtr(), SIPTransactionPtr());
  SIPTransactionPtr request = ParseWire(kInvite);
  SIPPushTransaction(4, sent, SIPTransactionPtr(), SIPTransactionPtr());
  // The shared request carries branch z9hG4bKt1, the same as in the Via of the response below, and
  // the Call-ID agrees too.
  sent->Request.ShareFrom(request);
  std::strcpy(sent->CallId, "call-1");
  SIPTransactionPtr response = ParseWire(
      "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKt1\r\nFrom: <sip:alice@a.example>;tag=f1"
      "\r\nTo: <sip:bob@127.0.0.1>;tag=b\r\nCall-ID: call-1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
  // Formats without going through the sink. Id must be that of the sent INVITE and not of the
  // response record, and Account must be carol from its base although the From header names alice.
  std::string record = SIPFormatTraceRecord("SIP:Message", "SIP/2.0 180 Ringing", "", 0, "", "Direction=\"IN\"",
                                            "127.0.0.1", 5070, response, SIPTransactionPtr());
  EXPECT_NE(record.find("Account=\"sip:carol@c.example\", Category=\"INVITE\", Id=\"" + Hex(sent.get()) + "\""),
            std::string::npos)
      << record;
  SIPDestroyTransaction(sent);
}

// Written into a real log file: a "%" in the message stays a single "%", and no format is applied.
TEST(SipTraceLog, PercentSignsReachTheFileUnchanged) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable array.
  char pattern[] = "/tmp/zelcc-trace-XXXXXX";
  std::string folder = mkdtemp(pattern);
  ZELCCLOG log{};
  LogInit(&log);
  // The log is initialised but not open yet, so this line must be missing from the file at the
  // end.
  SIPTraceWriteLog(&log, "closed: dropped");
  ASSERT_TRUE(LogOpen(&log, platform::SystemPath(folder + "/t.log").c_str(), TRUE));
  // Tracing may run between a failing call and the code that reads its error, so a write has to
  // leave the thread's last error unchanged.
  SetLastError(1234);
  // There are no arguments behind %s, %n and %d; treating the text as a format would read garbage
  // or write through a stray pointer.
  SIPTraceWriteLog(&log, "<<\\Type=\"SIP:Message\"\r\n< MESSAGE 100% %s %n %d/>>");
  EXPECT_EQ(GetLastError(), 1234u);
  LogClose(&log);
  LogDestroy(&log);
  std::ifstream in(folder + "/t.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("MESSAGE 100% %s %n %d/>>"), std::string::npos) << text;
  EXPECT_EQ(text.find("closed: dropped"), std::string::npos);
  ASSERT_EQ(0, std::system(("rm -rf '" + folder + "'").c_str()));
}

}  // namespace
