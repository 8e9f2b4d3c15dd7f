// Pages on threads of their own: a ZELThread page started with arguments reads its thread object
// and exits with a value that Wait returns; a page that never yields is given up by Terminate
// within its bound; Suspend stops a page's timer and Resume lets it go on. And the container object
// of a page: its properties, zoom and access tokens.
#include <gtest/gtest.h>
#include <platform/threads.h>

#include <string>

#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "script/zelthread.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

const char kBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    Entry("thr\\host.htm", std::string("<html><head><title>Host</title></head><body>") + kBase + "</body></html>");
    // Reads its argument and exits through its thread object with the argument plus 2.
    Entry("thr\\adder.htm", std::string("<html><body onload=\"var me = external.ZELGetWindow()[1]; "
                                        "var t = me.ThreadObject; var a = me.Arguments; "
                                        "t.Exit(a + 2);\">") +
                                kBase + "</body></html>");
    // Does not yield for 6 s.
    Entry("thr\\busy.htm", std::string("<html><body onload=\"var end = new Date().getTime() + 6000; "
                                       "while (new Date().getTime() < end) {}\">") +
                               kBase + "</body></html>");
    // Counts timer ticks into a process-wide value.
    Entry("thr\\ticker.htm", std::string("<html><body onload=\"var g = new ZELCCGlobal(); g.ticks = 0; "
                                         "setInterval(function () { g.ticks++; }, 20);\">") +
                                 kBase + "</body></html>");
  }
  void TearDown() override {
    for (HWND window : windows_) DestroyWindow(window);
  }
  ZELContainerPtr Host() {
    HWND window = nullptr;
    const std::string page = Url("thr\\host.htm");
    EXPECT_EQ(0, ZELIBCCreate("win", "Host", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | WB_TOPWINDOW, 0,
                              &window, {}, {}));
    EXPECT_TRUE(window && WaitReady(window));
    windows_.push_back(window);
    return ContainerOf(window);
  }
  // A page's address as a script string literal.
  static std::string Literal(const std::string& name) {
    std::string out = "'";
    for (char c : Url(name)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "'";
  }
  // Runs the code in the page until it gives `expected` or the time is up.
  static bool EvalUntil(const ZELContainerPtr& c, const std::string& code, const std::string& expected,
                        int limitMs = 10000) {
    return PumpUntil([&] { return Eval(c, code) == expected; }, limitMs);
  }
  std::vector<HWND> windows_;
};

TEST_F(Threads, AThreadPageGetsItsArgumentsAndItsExitValueComesBack) {
  ZELContainerPtr host = Host();
  const std::string url = Literal("thr\\adder.htm");
  EXPECT_EQ("true,0", Eval(host, "var t = new ZELThread(" + url + ", 40, 0); [t.Success, t.ErrorCode].join()"));
  EXPECT_EQ("true", Eval(host, "t.Start().Success"));
  EXPECT_EQ("true,42", Eval(host, "var w = t.Wait(10000); [w.Success, w.ExitArguments].join()"));
  // Waiting on an ended thread returns at once.
  EXPECT_EQ("true", Eval(host, "t.Wait(0).Success"));
  for (const char* code : {"new ZELThread('x')", "new ZELThread()", "new ZELThread(1, 2, 3, 4)"})
    EXPECT_EQ("threw", Eval(host, std::string("try { ") + code + "; 'made' } catch (e) { 'threw' }")) << code;
}

TEST_F(Threads, TerminateGivesUpAThreadThatNeverYieldsWithinItsBound) {
  ZELContainerPtr host = Host();
  const std::string url = Literal("thr\\busy.htm");
  EXPECT_EQ("true", Eval(host, "var t = new ZELThread(" + url + ", 0); t.Start().Success"));
  // Let the page start its loop.
  Sleep(300);
  const DWORD start = GetTickCount();
  EXPECT_EQ("true", Eval(host, "t.Terminate('stop').Success"));
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ("true,stop", Eval(host, "var w = t.Wait(); [w.Success, w.ExitArguments].join()"));
  const DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited + 50, kZELThreadTerminateWaitMs);
  EXPECT_LT(waited, kZELThreadTerminateWaitMs + 2000);
  // The page ends by itself once its loop is over; give it the time before the process goes on.
  PumpUntil([] { return false; }, 2000);
}

TEST_F(Threads, SuspendStopsAThreadsTimerAndResumeLetsItGoOn) {
  ZELContainerPtr host = Host();
  const std::string url = Literal("thr\\ticker.htm");
  EXPECT_EQ("true", Eval(host, "var t = new ZELThread(" + url + ", 0); t.Start().Success"));
  ASSERT_TRUE(EvalUntil(host, "new ZELCCGlobal().ticks > 3", "true"));
  EXPECT_EQ("true,0", Eval(host, "var s = t.Suspend(); [s.Success, s.ErrorCode].join()"));
  Sleep(100);  // a tick under way ends
  const std::string parked = Eval(host, "new ZELCCGlobal().ticks");
  Sleep(300);
  EXPECT_EQ(parked, Eval(host, "new ZELCCGlobal().ticks"));
  EXPECT_EQ("true,1", Eval(host, "var s = t.Resume(); [s.Success, s.ErrorCode].join()"));
  EXPECT_TRUE(EvalUntil(host, "new ZELCCGlobal().ticks > " + parked + " + 3", "true"));
  EXPECT_EQ("true", Eval(host, "t.Exit().Success"));
  EXPECT_EQ("true", Eval(host, "t.Wait(10000).Success"));
}

TEST_F(Threads, TheContainerObjectAnswersItsPropertiesAndAccessTokens) {
  ZELContainerPtr host = Host();
  EXPECT_EQ("true,true", Eval(host, "var me = external.ZELGetWindow()[1]; [me.Id > 0, me.IsTopLevel].join()"));
  EXPECT_EQ("true", Eval(host, "me.LocationURL.indexOf('host.htm') > 0"));
  EXPECT_EQ("1,2", Eval(host, "me.Arguments = [1, 2]; me.StartArguments.join()"));
  EXPECT_EQ("125", Eval(host, "me.Zoom = 125; me.Zoom"));
  // A token made by this page enables on a container with no key, once; numbers made up find nothing.
  EXPECT_EQ("0,2,0,2", Eval(host,
                            "var k = me.CreateAccessToken('relatetothread', 5, ''); "
                            "[me.SetAccessToken(k, true), me.SetAccessToken(k, true), "
                            "me.SetAccessToken(k, false), me.SetAccessToken(k + 1, true)].join()"));
  EXPECT_EQ("false", Eval(host, "me.CreateAccessToken('', 1, new Array(265).join('k'))"));
  EXPECT_EQ("undefined", Eval(host, "typeof me.ThreadObject"));
}

}  // namespace
