// The ZELSIP members as page script calls them against sipp on loopback: the listener start and
// stop with a digest registrar and the connection check between them, an incoming call the page answers from its invite handler, DTMF
// over INFO, transfers refused while ringing or without a page for the transfer event, and the
// events on the page in the order the wire shows.
#include <gtest/gtest.h>

#include <string>

#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "call/zelsip/peer_run.h"
#include "call/zelsip/member_page.h"
#include "call/zelsip/zelsip.h"

namespace {

using bridgetest::TestContainer;
using peertest::PeerRun;

TEST(ZELSIPMembersPeer, ListenerWithDigestRegistrar) {
  if (!peertest::SippInstalled()) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  PeerRun run;
  ASSERT_TRUE(run.StartSipp("registrar_uas.xml", false));
  ASSERT_TRUE(run.StartAgent(true, "s3cret"));
  MemberPage page(
      "function ZELOnSIPConnectionParametersChanged(s, code, same) {"
      "  log.push('changed:' + code + ':' + (same !== s && same.WeakId == s.WeakId)); return 8193; }");
  ASSERT_TRUE(run.GiveAccount(page.page->Window()));
  EXPECT_EQ(page.Eval("account.ConnectionStatus"), "0");
  EXPECT_EQ(page.Eval("account.StartListener(0)"), "0");
  ASSERT_TRUE(page.WaitFor(run, "register:1")) << page.Log() << run.Diagnostics();
  ASSERT_TRUE(run.WaitListenerStarted(5000));
  EXPECT_EQ(page.Log(), "local:0,remote:0,register:1");
  EXPECT_EQ(page.Eval("account.ConnectionStatus & 7"), "7");  // local, remote, registered
  // The connection check: nothing moved, then the socket's port did (one event, with a second
  // object of the account).
  EXPECT_EQ(page.Eval("account.UpdateConnectionIfNeeded().join(',')"), "2");
  run.MisplaceListenerPort();
  EXPECT_EQ(page.Eval("account.UpdateConnectionIfNeeded().join(',')"), "0");
  ASSERT_TRUE(page.WaitFor(run, "changed:0:true")) << page.Log() << run.Diagnostics();
  EXPECT_EQ(page.Eval("account.UpdateConnectionIfNeeded().join(',')"), "2");
  EXPECT_EQ(page.Eval("new ZELSIP().UpdateConnectionIfNeeded().join(',')"), "2");  // not registered
  // Only a root object starts a listener; a listening account does not start again.
  EXPECT_EQ(page.Eval("new ZELSIP(account).StartListener(0)"), "1");
  EXPECT_EQ(page.Eval("account.StartListener(0)"), "105");
  EXPECT_EQ(page.Eval("log = []; account.StopListener(0)"), "0");
  ASSERT_TRUE(page.WaitFor(run, "registerend:2")) << page.Log() << run.Diagnostics();
  EXPECT_EQ(page.Log(), "unregister:1,remotedown:0,localdown:0,registerend:2");
  EXPECT_TRUE(run.Pump([&] { return run.CountSent("expires=0") == 1; }, 2000));
  EXPECT_EQ(page.Eval("account.Alive + ':' + account.Status"), "false:destroyed");
  EXPECT_EQ(page.Eval("account.StopListener(0) + ':' + account.UpdateConnectionIfNeeded().join(',')"), "502:502");
}

// sipp calls; the page answers inside its invite handler, is refused a transfer it has no handler
// for, sends one key as INFO, and hears the caller hang up.
TEST(ZELSIPMembersPeer, PageAnswersTransfersAndSendsDTMF) {
  if (!peertest::SippInstalled()) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  PeerRun run;
  ASSERT_TRUE(run.StartAgent(false, nullptr));
  MemberPage page(
      "function ZELOnSIPInvite(s, code) { call = s; log.push('invite:' + code);"
      "  log.push('accept=' + s.AcceptInvite()); return 8193; }");
  ASSERT_TRUE(run.GiveAccount(page.page->Window()));
  page.Eval("account.DTMFType = 3;");
  // A transaction without a dialog that cannot complete either (no request came): 504, left idle.
  EXPECT_EQ(page.Eval("var lone = new ZELSIP(account); lone.AcceptInvite() + ':' + lone.Status"), "504:idle");
  ASSERT_TRUE(run.StartSipp("page_answers_uac.xml", true));
  ASSERT_TRUE(page.WaitFor(run, "accepted:2")) << page.Log() << run.Diagnostics();
  EXPECT_EQ(page.Log(), "invite:1,accept=0,accepted:2");
  EXPECT_EQ(page.Eval("call.Status + ':' + call.Type"), "completed:3");
  // A second accept finds the call accepted already.
  EXPECT_EQ(page.Eval("call.AcceptInvite()"), "504");
  // No page handles "ZELOnSIPTransfer": cancelled, and no REFER goes out.
  EXPECT_EQ(page.Eval("call.Transfer('sip:carol@127.0.0.1:5999').join(',')"), "307");
  EXPECT_EQ(run.CountSent("REFER "), 0);

  // A key release, and media that does not stream, send nothing; a key press sends one INFO.
  EXPECT_EQ(page.Eval("call.SendDTMF(5, 0)"), "0");
  EXPECT_EQ(page.Eval("call.SendDTMF(5, 1)"), "0");
  EXPECT_EQ(run.CountSent("INFO "), 0);
  PeerRun::SetStreaming(true);
  EXPECT_EQ(page.Eval("call.SendDTMF(5, 0)"), "0");
  EXPECT_EQ(page.Eval("call.SendDTMF(5, 1)"), "0");
  PeerRun::SetStreaming(false);
  const std::vector<std::string> infos = run.SentStarting("INFO ");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_NE(infos[0].find("Content-Type: application/dtmf-relay"), std::string::npos) << infos[0];
  EXPECT_NE(infos[0].find("Signal=5\r\nDuration=250"), std::string::npos) << infos[0];

  EXPECT_EQ(run.FinishSipp(15000), 0) << run.Diagnostics();
  ASSERT_TRUE(page.WaitFor(run, "finalized:1")) << page.Log() << run.Diagnostics();
  EXPECT_EQ(page.Log(), "invite:1,accept=0,accepted:2,finalized:1");
  EXPECT_EQ(page.Eval("call.Alive + ':' + call.SendDTMF(5, 1) + ':' + call.CloseTransaction()"), "false:502:0");
}

// An outgoing call that rings cannot be transferred yet ([202]); the page cancels it.
TEST(ZELSIPMembersPeer, TransferWhileRingingAndCancel) {
  if (!peertest::SippInstalled()) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  PeerRun run;
  ASSERT_TRUE(run.StartSipp("no_answer_uas.xml", false));
  ASSERT_TRUE(run.StartAgent(false, nullptr));
  // An outgoing call goes out once the page lets it ("ZELOnSIPInvite" with code 2).
  MemberPage page("var ZELOnSIPInvite = On('invite');");
  ASSERT_TRUE(run.GiveAccount(page.page->Window()));
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(run.SippPort());
  EXPECT_EQ(page.Eval("call = new ZELSIP(account); call.Invite('" + target + "')"), "0");
  ASSERT_TRUE(page.WaitFor(run, "ringing:1")) << page.Log() << run.Diagnostics();
  EXPECT_EQ(page.Eval("call.Transfer('sip:carol@127.0.0.1:5999').join(',')"), "202");
  EXPECT_EQ(page.Eval("call.CancelInvite(0, 0)"), "0");
  ASSERT_TRUE(page.WaitFor(run, "cancelled:2")) << page.Log() << run.Diagnostics();
  EXPECT_EQ(page.Log(), "invite:2,ringing:1,cancelled:2");
  EXPECT_EQ(run.FinishSipp(15000), 0) << run.Diagnostics();
}

}  // namespace
