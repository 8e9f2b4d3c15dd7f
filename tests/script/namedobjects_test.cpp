// Named event objects and profilers in pages of two containers: one page waits while the other's
// timer signals (its messages keep flowing unless the page asks otherwise), names are shared
// between the containers, and profilers report the seconds of their running interval.
#include <gtest/gtest.h>
#include <platform/threads.h>

#include <cstdio>
#include <string>

#include "behaviors/behavior.h"
#include "browser/handles.h"
#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

const char kPage[] = "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div></body></html>";

class NamedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("named\\page.htm", kPage);
    a_ = Open();
    b_ = Open();
  }
  void TearDown() override {
    for (HWND w : windows_)
      if (IsWindow(w)) DestroyWindow(w);
  }
  ZELContainerPtr Open() {
    HWND window = nullptr;
    EXPECT_EQ(0, ZELIBCCreate("named", "Named", Url("named\\page.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window, {}, {}));
    EXPECT_TRUE(window && WaitReady(window));
    windows_.push_back(window);
    return ContainerOf(window);
  }

  ZELContainerPtr a_, b_;
  std::vector<HWND> windows_;
};

TEST_F(NamedObjects, AnEventSignalledInOneContainerReleasesTheOther) {
  const struct {
    bool inA;
    const char* code;
    const char* answer;
  } steps[] = {
      {true, "var e = external.ZELCreateEventObject('go'); [e.length, e[0]].join()", "2,0"},
      {false, "var o = external.ZELOpenEventObject('go'); o[0]", "0"},
      {false, "external.ZELOpenEventObject('nobody').join()", "104"},
      {true, "external.ZELWaitEventObject(e[1], 0, 0)", "201"},
      // B's timer runs while A waits, on the thread they share.
      {false, "setTimeout(function() { external.ZELSignalEventObject(o[1], 'from b'); }, 50); 1", "1"},
      {true, "external.ZELWaitEventObject(e[1], 5000, 0)", "0"},
      {true, "external.ZELWaitEventObject(e[1], 0, 0)", "0"},  // manual reset: it stays set
      {false, "external.ZELResetEventObject(o[1])", "0"},
      // With bit 0 the wait handles no messages, so B's timer cannot signal before it times out.
      {false, "setTimeout(function() { external.ZELSignalEventObject(o[1], ''); }, 20); 1", "1"},
      {true, "external.ZELWaitEventObject(e[1], 300, 1)", "201"},
      {true, "external.ZELWaitEventObject(e[1], 5000, 0)", "0"},
      {true, "external.ZELCreateEventObject('go')[1].Id == e[1].Id", "true"},
      {true, "var u = external.ZELCreateEventObject(''); u[0] + ',' + (u[1].Id != external.ZELCreateEventObject('')[1].Id)",
       "0,true"},
      {true,
       "var t = external.ZELCreateEventObject('auto', false)[1]; external.ZELSignalEventObject(t, '');"
       "[external.ZELWaitEventObject(t, 0, 1), external.ZELWaitEventObject(t, 0, 1)].join()",
       "0,201"},
      {true,
       "[external.ZELSignalEventObject(external, 'x'), external.ZELWaitEventObject(null, 0, 0),"
       " external.ZELResetEventObject(1), external.ZELDestroyEventObject('go')].join()",
       "2,2,2,2"},
  };
  for (const auto& s : steps) EXPECT_EQ(s.answer, Eval(s.inA ? a_ : b_, s.code)) << s.code;
  EXPECT_EQ(Eval(a_, "e[1].Id"), Eval(b_, "o[1].Id"));

  // The signal's text stays with the event's record.
  char name[64];
  std::snprintf(name, sizeof name, "ZELCC.ZELEVENT.%08X.go", static_cast<unsigned>(GetCurrentProcessId()));
  LockedPtr<ZELHandleRecord> record = ZELHandleFindByName(name);
  ASSERT_TRUE(record.IsSet());
  EXPECT_EQ("from b", record->secondText);
  record.Release();

  // Destroying it through one container closes it for both.
  EXPECT_EQ("0", Eval(b_, "external.ZELDestroyEventObject(o[1])"));
  EXPECT_EQ("2", Eval(a_, "external.ZELSignalEventObject(e[1], '')"));
  EXPECT_EQ("104", Eval(a_, "external.ZELOpenEventObject('go').join()"));
}

TEST_F(NamedObjects, ProfilersCountTheSecondsOfTheirInterval) {
  const struct {
    bool inA;
    const char* code;
    const char* answer;
  } steps[] = {
      {true, "var p = external.ZELCreateProfiler('load'); [p.length, p[0]].join()", "2,0"},
      {false, "var q = external.ZELCreateProfiler('load'); q[0]", "0"},
      {true, "external.ZELCreateProfiler('').join()", "2"},
      {true, "external.ZELSleep(60); var s = external.ZELGetProfilerInfo(p[1], 0); [s[0], s[1] >= 0.055].join()",
       "0,true"},
      // Without the restart flag (only its low 16 bits count) the seconds keep growing.
      {true, "external.ZELSleep(20); var r = external.ZELGetProfilerInfo(p[1], 65536)[1]; r >= s[1] + 0.015", "true"},
      {true, "external.ZELGetProfilerInfo(p[1], 1)[1] >= r", "true"},
      {true, "external.ZELGetProfilerInfo(p[1], 0)[1] < 0.05", "true"},
      {true, "external.ZELSleep(60); external.ZELResetProfiler(p[1])", "0"},
      {true, "external.ZELGetProfilerInfo(p[1], 0)[1] < 0.05", "true"},
      {true, "[external.ZELGetProfilerInfo(external, 0).join(), external.ZELResetProfiler(null)].join()", "2,2"},
  };
  for (const auto& s : steps) EXPECT_EQ(s.answer, Eval(s.inA ? a_ : b_, s.code)) << s.code;
  // Both containers hold the one profiler of that name.
  EXPECT_EQ(Eval(a_, "p[1].Id"), Eval(b_, "q[1].Id"));
}

}  // namespace
