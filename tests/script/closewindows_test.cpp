// Every kind of window a page opens, closed by that page through ZELCloseWindow, on an Xvfb of the
// test's own: each close answers 0, and over rounds of opening and closing neither the program's
// windows nor its heap grow.
#include <gtest/gtest.h>
#include <malloc.h>
#include <platform/heap.h>

#include <cstdio>
#include <string>

#include "browser/dispatchex.h"
#include "browser/hostservices.h"
#include "platform/xvfb.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"
#include "windows/messagebox.h"

using namespace wintest;

namespace {

int TopLevelWindows() {
  int count = 0;
  EnumWindows(
      [](HWND, LPARAM out) {
        ++*reinterpret_cast<int*>(out);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// A box that a case failed to close would hold its modal loop, and the test, for ever: after a
// while it is cancelled as the user would.
void CALLBACK CancelBoxes(HWND, UINT, UINT_PTR, DWORD) {
  EnumWindows(
      [](HWND window, LPARAM) {
        if (ZELMessageBoxRecord(window)) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
      },
      0);
}

// The host page: open(kind) opens a window of that kind and answers what names it, shut(w) closes
// it as a page does.
const char kHost[] =
    "<html><head><title>Host</title><script>"
    "var n = 0, boxClosed = -1;"
    "function page() { return external.ZELGetContainer()[1]; }"
    "function win(parent, flags) {"
    "  return external.ZELNewWindow(parent, OPENED, 'Opened', -1, -1, 200, 100, 0, null, 'w' + ++n, '', flags, '')[1];"
    "}"
    "function onBox(box, what) { if (what == 'ZELMessageBoxOpen') boxClosed = external.ZELCloseWindow(box, 0, 0); }"
    "function open(kind) {"
    "  switch (kind) {"
    "    case 'top': return win(null, 0);"
    "    case 'owned': return win(page(), 0);"
    "    case 'modal': return win(page(), 1);"
    "    case 'thread': return win(null, 0x80000);"
    "    case 'modeless': return external.ZELMessageBox(null, 'Go on?', '', 'Box', 0x2001, '', '', '', '', '', '', '',"
    "                                                   '', null)[1];"
    "  }"
    "}"
    "function shut(w) { return external.ZELCloseWindow(w, 'v', 0); }"
    "function modalBox() {"
    "  boxClosed = -1;"
    "  var answer = external.ZELMessageBox(null, 'Go on?', '', 'Box', 1, '', '', '', '', '', '', '', 'onBox', null);"
    "  return boxClosed + ':' + answer[1];"
    "}"
    "</script></head><body>host</body></html>";

class ClosingWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    static const pid_t server = testing_screen::StartXvfb();
    if (!server) GTEST_SKIP() << "Xvfb did not start (xvfb)";
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELInstallHostServices();
    ZELInstallMessageBoxes();
    Entry("closing\\opened.htm", "<html><head><title>Opened</title></head><body>opened</body></html>");
    std::string host = kHost;
    std::string opened = "'";
    for (char c : Url("closing\\opened.htm")) opened += c == '\\' ? std::string("\\\\") : std::string(1, c);
    opened += "'";
    for (size_t at; (at = host.find("OPENED")) != std::string::npos;) host.replace(at, 6, opened);
    Entry("closing\\host.htm", host);
    ASSERT_EQ(0, ZELIBCCreate("closing", "Host", Url("closing\\host.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW | WB_VISIBLE, 0, &window_, {}, {}));
    ASSERT_TRUE(window_ && WaitReady(window_));
    host_ = ContainerOf(window_);
    timer_ = SetTimer(nullptr, 0, 5000, CancelBoxes);
  }
  void TearDown() override {
    if (timer_) KillTimer(nullptr, timer_);
    host_ = ZELContainerPtr();
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    PumpUntil([] { return false; }, 50);
  }
  // What stays once the page collected its garbage and the windows closing have gone.
  void Settle(int windows) {
    PumpUntil([&] { return TopLevelWindows() <= windows; }, 5000);
    Eval(host_, "CollectGarbage(); 2");
    PumpUntil([] { return false; }, 50);
  }

  HWND window_ = nullptr;
  ZELContainerPtr host_;
  UINT_PTR timer_ = 0;
};

TEST_F(ClosingWindows, EveryKindAPageOpensClosesAndLeavesNothing) {
  struct Kind {
    const char* name;
    const char* round;   // one round's script
    const char* answer;  // its value when the window closed as asked
  };
  const Kind kinds[] = {
      {"top", "shut(open('top'))", "0"},
      {"owned", "shut(open('owned'))", "0"},
      {"modal", "shut(open('modal'))", "0"},
      {"own thread", "shut(open('thread'))", "0"},
      {"modeless box", "var b = open('modeless'); external.ZELShowWindow(true, b) + ':' + shut(b)", "0:0"},
      {"modal box", "modalBox()", "0:8"},  // closed from its open notification: no button, 8
  };
  constexpr int kWarm = 10, kRounds = 500;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const int windows = TopLevelWindows();
    bool closes = true;
    for (int i = 0; i < kWarm && closes; ++i) {
      const std::string answer = Eval(host_, kind.round);
      EXPECT_EQ(kind.answer, answer);
      closes = answer == kind.answer;
      Settle(windows);
    }
    if (!closes) {
      EXPECT_EQ(windows, TopLevelWindows()) << "windows left open";
      continue;
    }
    const SIZE_T bytes = HeapLiveBytes(), blocks = HeapLiveBlocks();
    const size_t used = mallinfo2().uordblks, objects = ZELDispatchLiveObjects();
    int wrong = 0;
    std::string first;
    for (int i = 0; i < kRounds; ++i) {
      const std::string answer = Eval(host_, kind.round);
      if (answer != kind.answer && !wrong++) first = answer;
      PumpUntil([&] { return TopLevelWindows() <= windows; }, 5000);
    }
    Settle(windows);
    EXPECT_EQ(0, wrong) << "the first wrong answer: " << first;
    EXPECT_EQ(windows, TopLevelWindows()) << "windows left open";
    const long grownBytes = static_cast<long>(HeapLiveBytes()) - static_cast<long>(bytes);
    const long grownBlocks = static_cast<long>(HeapLiveBlocks()) - static_cast<long>(blocks);
    const long grownMalloc = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(used);
    std::printf("%s: %d rounds, heap %+ld bytes in %+ld blocks, C allocator %+ld bytes\n", kind.name, kRounds,
                grownBytes, grownBlocks, grownMalloc);
    EXPECT_LT(grownBytes, 64 * 1024) << "the heap grew with the rounds";
    EXPECT_LT(grownBlocks, kRounds / 4) << "blocks stayed with the rounds";
    EXPECT_LT(grownMalloc, 1024L * 1024) << "the C allocator's memory grew with the rounds";
    EXPECT_LE(ZELDispatchLiveObjects(), objects + 8) << "script objects stayed with the rounds";
  }
}

}  // namespace
