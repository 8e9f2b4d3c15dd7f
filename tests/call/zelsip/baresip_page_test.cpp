// A page in the HTML engine calls baresip through its ZELSIP account, on the real call media (its
// own process: the voice engine and its file audio device live as long as the process).
#include <gtest/gtest.h>

#include <string>

#include "call/zelsip/member_page.h"

namespace {

using peertest::PeerRun;

// The page calls baresip, which answers; the call streams until the page hangs up, and the end
// event comes after the media stopped.
TEST(ZELSIPMembersPeer, PageCallsBaresip) {
  if (!peertest::BaresipInstalled()) GTEST_SKIP() << "baresip (package baresip-core) is not installed";
  PeerRun run;
  ASSERT_TRUE(run.StartBaresipAndAgent()) << run.Diagnostics();
  MemberPage page("var ZELOnSIPInvite = On('invite'), ZELOnPlayRTPMedia = On('play');");
  ASSERT_TRUE(run.GiveAccount(page.page->Window()));
  EXPECT_EQ(page.Eval("call = new ZELSIP(account); call.Invite('" + run.BaresipUri() + "')"), "0");
  ASSERT_TRUE(page.WaitFor(run, "accepted:1")) << page.Log() << run.Diagnostics();
  ASSERT_TRUE(run.Pump([&] { return page.Eval("call.IsRTPMediaStreaming") == "true"; }, 8000)) << run.Diagnostics();
  EXPECT_EQ(page.Eval("call.FinalizeSession(0, 0)"), "0");
  ASSERT_TRUE(page.WaitFor(run, "finalized:2")) << page.Log() << run.Diagnostics();
  // In the order of the wire: offered, rung (when baresip sends 180), answered, ended. The media
  // start is posted from the media thread without waiting and may come at any point after the answer,
  // even after the end event.
  const std::string log = page.Eval("log.filter(function(e) { return e != 'play:1'; }).join(',')");
  EXPECT_TRUE(log == "invite:2,ringing:1,accepted:1,finalized:2" || log == "invite:2,accepted:1,finalized:2") << log;
  // The media thread raised the end event once the media had stopped; the call goes right after the
  // page's handler returned.
  EXPECT_TRUE(run.Pump([&] { return page.Eval("call.Alive") == "false"; }, 5000));
  EXPECT_EQ(page.Eval("call.Alive + ':' + call.Status"), "false:destroyed");
  EXPECT_TRUE(run.WaitBaresip("CALL_CLOSED", 1)) << run.Diagnostics();
}

}  // namespace
