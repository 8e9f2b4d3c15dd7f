// SIP events in a real page: which events reach the page that owns the account, with which
// arguments and results, the "SIP:Event" trace records, and the end event of a transaction.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "call/zelsip/event_calls.h"
#include "call/zelsip/zelsip.h"
#include "sip/listener.h"
#include "sip/services.h"
#include "sip/trace.h"

namespace {

using bridgetest::TestContainer;
using namespace eventtest;

std::mutex g_lock;
std::vector<std::string> g_records;
std::vector<std::string> g_log;

void CaptureTrace(const char* record, DWORD) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (std::string(record).find("SIP:Event") != std::string::npos) g_records.emplace_back(record);
}

void CaptureLog(const char* line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.emplace_back(line);
}

bool Logged(const std::string& fragment) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const std::string& line : g_log)
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

// A page with handlers that log what they receive, and an account owned by it.
struct EventPage {
  std::shared_ptr<TestContainer> page;
  SIPTransactionPtr account;
  EventPage() {
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_records.clear();
      g_log.clear();
    }
    SIPSetTraceSink(CaptureTrace);
    SIPSetLogFunction(CaptureLog);
    Install();
    page = TestContainer::Create("events", "<p></p>");
    ZELSIPRegisterClass();
    ZELRegisterScriptClasses(page);
    page->Eval(
        "var log = [];"
        "function Arg(a) { return (typeof a == 'object' || typeof a == 'function') && a !== null ? 'sip' + (a.WeakId == account.WeakId ? '=' : '') : a; }"
        "function Record(n, args) { var s = n; for (var i = 0; i < args.length; i++) s += ':' + Arg(args[i]);"
        "  log.push(s); }"
        "function ZELOnSIPInvite() { Record('invite', arguments); return 8193; }"
        "function ZELOnSIPError() { Record('error', arguments); return 8193; }"
        "function ZELOnSIPSubscribe() { Record('subscribe', arguments); return 8194; }"
        "function ZELOnSIPInviteFinalized() { Record('finalized', arguments); return 8193; }"
        "function ZELOnSIPRegisterRefused() { Record('refused', arguments); return 8194; }");
    // The page makes the account (its owner page, taken charge of by script).
    page->Eval("var account = new ZELSIP();");
    ZELSIPVisitObjects([this](CZELDispatchEx* object) {
      SIPTransactionPtr t = LockedPtrFromScriptObject(object);
      if (t.IsSet() && ZELSIPAccountOwnerWindow(t) == page->Window()) account = t;
    });
  }
  ~EventPage() {
    ClosePage();
    if (account.IsSet()) SIPDestroyTransaction(account);
    Uninstall();
    SIPSetTraceSink(nullptr);
    SIPSetLogFunction(nullptr);
  }
  void ClosePage() {
    if (closed) return;
    page->Eval("account = null;");
    page->Close();
    closed = true;
  }
  bool closed = false;
  std::string Log() { return page->Eval("var l = log.join('|'); log = []; l"); }
};

TEST(ZELSIPEvents, DropRulesAndResults) {
  EventPage page;
  SIPTransactionPtr call = SIPCreateTransaction(page.account, SIPTransactionPtr(), SIPTransactionPtr());
  struct Case {
    const char* label;
    const char* name;
    bool userHandled;
    bool listening;
    DWORD flags;
    INT32 result;
    const char* pageLog;
  } cases[] = {
      {"delivered", "ZELOnSIPInvite", true, true, 0, kContinue, "invite:sip:1:x:7"},
      {"not user handled", "ZELOnSIPInvite", false, true, 0, kIgnore, ""},
      {"not listening", "ZELOnSIPInvite", true, false, 0, kIgnore, ""},
      {"forced by name", "!ZELOnSIPInvite", true, false, 0, kContinue, "invite:sip:1:x:7"},
      {"forced by flag", "ZELOnSIPInvite", true, false, kForced, kContinue, "invite:sip:1:x:7"},
      {"page cancels", "ZELOnSIPSubscribe", true, true, 0, kCancel, "subscribe:sip:1:x:7"},
      {"no handler", "ZELOnSIPNothing", true, true, 0, kCancel, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    call->UserHandled = c.userHandled ? 1 : 0;
    SIPSetRegisterResult(page.account, c.listening ? 1 : 0);
    EXPECT_EQ(Raise(call, c.name, 1, c.flags), c.result);
    EXPECT_EQ(page.Log(), c.pageLog);
  }
  // Another transaction's object as an argument; the event's own object stands for its transaction.
  call->UserHandled = 1;
  EXPECT_EQ(RaiseWithCall(page.account, "ZELOnSIPInvite", 2, call), kContinue);
  EXPECT_EQ(page.Log(), "invite:sip=:2:sip:true");

  // One registration error per listener start.
  page.account->Type = SIP_TYPE_REGISTER_CLIENT;
  EXPECT_EQ(Error(page.account, 403), 1);
  EXPECT_EQ(Error(page.account, 408), 0);
  EXPECT_EQ(page.Log(), "error:sip=:0:403");
  EXPECT_TRUE(Logged("[ERROR ALREALDY SENT] ZELOnSIPError"));

  // An account whose page never took charge of it gets nothing.
  SIPTransactionPtr orphan = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  orphan->UserHandled = 1;
  EXPECT_EQ(Raise(orphan, "!ZELOnSIPInvite", 1, 0), kIgnore);
  EXPECT_TRUE(Logged("[IGNORE NO IBC] !ZELOnSIPInvite"));
  SIPDestroyTransaction(orphan);
  SIPDestroyTransaction(call);
}

TEST(ZELSIPEvents, TraceRecordsInAndOut) {
  EventPage page;
  SIPSetRegisterResult(page.account, 1);
  EXPECT_EQ(Error(page.account, 503), 1);
  EXPECT_EQ(Raise(page.account, "ZELOnSIPSubscribe", 1, 0), kCancel);
  // No records with the flag 0x10.
  EXPECT_EQ(Raise(page.account, "ZELOnSIPInvite", 1, kNoTrace), kContinue);
  std::vector<std::string> records;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    records = g_records;
  }
  ASSERT_EQ(records.size(), 4u);
  const struct {
    const char* label;
    const char* direction;
    const char* result;
    const char* message;
  } expected[] = {
      {"ZELOnSIPError", "IN", "00000000", "Code: 503"},
      {"ZELOnSIPError", "OUT", "00002001", "Code: 503"},  // the page's answer, 8193
      {"ZELOnSIPSubscribe", "IN", "00000000", "Code: 0"},
      {"ZELOnSIPSubscribe", "OUT", "00002002", "Code: 0"},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i]);
    EXPECT_NE(records[i].find("Label=\"" + std::string(expected[i].label) + "\""), std::string::npos);
    EXPECT_NE(records[i].find("Direction=\"" + std::string(expected[i].direction) + "\""), std::string::npos);
    EXPECT_NE(records[i].find("ResultMessage=\"" + std::string(expected[i].message) + "\""), std::string::npos);
    EXPECT_NE(records[i].find("ResultCode=\"" + std::string(expected[i].result) + "\""), std::string::npos);
  }
}

// The end event: raised once, named from the method and the end reason; a page's kCancel
// keeps the transaction, an event no page ran does not.
TEST(ZELSIPEvents, EndEventDestroysUnlessThePageKeepsIt) {
  EventPage page;
  SIPSetRegisterResult(page.account, 1);
  SIPTransactionPtr call = SIPCreateTransaction(page.account, SIPTransactionPtr(), SIPTransactionPtr());
  call->UserHandled = 1;
  call->Type = SIP_TYPE_INVITE_SERVER;
  SIPSetTransactionEndReason(SIP_END_FINALIZED, 1, call);
  EXPECT_EQ(End(call), kContinue);
  EXPECT_EQ(page.Log(), "finalized:sip:1");
  EXPECT_FALSE(SIPIsValidTransaction(call));
  EXPECT_EQ(End(call), kIgnore);
  EXPECT_TRUE(Logged("ZELInvokeSIPDestroyTransactionEvent: [IGNORE #2]"));

  // The page answers kCancel: the registration stays.
  SIPTransactionPtr refused = SIPCreateTransaction(page.account, SIPTransactionPtr(), SIPTransactionPtr());
  refused->UserHandled = 1;
  refused->Type = SIP_TYPE_REGISTER_CLIENT;
  SIPSetTransactionEndReason(SIP_END_REFUSED, 1, refused);
  EXPECT_EQ(End(refused), kCancel);
  EXPECT_EQ(page.Log(), "refused:sip:2");
  EXPECT_TRUE(SIPIsValidTransaction(refused));
  SIPDestroyTransaction(refused);

  // No handler for the end event, and later no page at all: destroyed all the same, and a call
  // gives back its RTP ports.
  for (const bool closePage : {false, true}) {
    SCOPED_TRACE(closePage ? "page gone" : "no handler");
    SIPTransactionPtr ended = SIPCreateTransaction(page.account, SIPTransactionPtr(), SIPTransactionPtr());
    ended->UserHandled = 1;
    ended->Type = closePage ? SIP_TYPE_INVITE_CLIENT : SIP_TYPE_OPTIONS_CLIENT;
    const int rtp = closePage ? GiveCallPorts(ended) : 0;
    if (closePage) {
      ASSERT_NE(rtp, 0);
      EXPECT_FALSE(PortFree(rtp));
      page.ClosePage();
    }
    SIPSetTransactionEndReason(SIP_END_EXPIRED, 1, ended);
    EXPECT_EQ(End(ended), kCancel);
    EXPECT_FALSE(SIPIsValidTransaction(ended));
    ended = SIPTransactionPtr();
    if (closePage) {
      EXPECT_TRUE(PortFree(rtp) && PortFree(rtp + 1));
    }
  }
  RemoveCallMedia();
}

}  // namespace
