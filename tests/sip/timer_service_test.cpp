/*
 * Runs an INVITE client transaction against the real base timers, with time under the test's
 * control. Each loop step moves the manual clock, lets the scan find due timers, then drains the
 * message queue so that the window procedure runs them. The main window and the timer service must
 * be in place before the transaction enters CALLING, because that change arms the timers.
 */
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/windowing.h>

#include <vector>

#include "base/messages.h"
#include "base/timers.h"
#include "sip/send.h"
#include "sip/timers.h"
#include "sip_test_support.h"

namespace {

LRESULT CALLBACK TimerWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CMSG_ZELTIMER) {
    ZELTimerRunFromMessage(lParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Kept at file scope because the sink is a plain function with no context argument.
std::vector<INT32> g_timerErrors;
void TimerOnError(const SIPTransactionPtr&, INT32 code) {
  g_timerErrors.push_back(code);
}

// The real timers on a manual clock: scans every 10 ms, runs through the main window's queue.
TEST(SipTimerService, InviteScheduleOnTheBaseTimers) {
  SipTestServices services;  // installs the fake service; replaced below
  ManualClock clock{1000000000ull};
  // Declared after the clock it points to, so it is destroyed first.
  ScopedClockSource use{&clock};
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = TimerWindow;
  windowClass.lpszClassName = "ZelccSipTimerTest";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "ZelccSipTimerTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  HWND previous = GetZELMainWindow();
  SetZELMainWindow(window);
  SIPInstallTransactionTimerService();
  g_timerErrors.clear();
  SIPSetErrorEventSink(TimerOnError);

  SIPTransactionPtr invite = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  // In seconds. After the run at 7,500 ms the next would fall at 15,500 ms, so the time-out at
  // 8,000 ms allows four.
  invite->Account.CallingTimeout = 8;
  SIPPushTransaction(4, invite, SIPTransactionPtr(), SIPTransactionPtr());
  ASSERT_TRUE(SIPSetTransactionState(invite, SIP_STATE_CALLING));
  auto* a = reinterpret_cast<ZELTIMER*>(invite->TimerSlots[SIP_SLOT_A]);
  ASSERT_TRUE(ZELIsValidTimer(a));

  std::vector<int> retransmits;
  LONG runs = 0;
  int expiredAt = 0;
  MSG msg{};
  // The upper limit ends the loop one second after the expected expiry if the time-out never
  // comes.
  for (int ms = 10; ms <= 9000 && expiredAt == 0; ms += 10) {
    clock.AdvanceMilliseconds(10);
    ZELTimerScan();
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // Expiry kills the timer, so validity is tested before runCount is read.
    if (ZELIsValidTimer(a) && a->runCount != runs) {
      runs = a->runCount;
      retransmits.push_back(ms);
    }
    if (invite->EndReason != 0) expiredAt = ms;
  }
  // 500 ms after arming, then 1,000, 2,000 and 4,000 ms apart; B at the 8 s calling time-out.
  EXPECT_EQ(retransmits, (std::vector<int>{500, 1500, 3500, 7500}));
  EXPECT_EQ(expiredAt, 8000);
  EXPECT_EQ(g_timerErrors, std::vector<INT32>{504});
  EXPECT_EQ(invite->TimerSlots[SIP_SLOT_A], nullptr);

  // Detached before the transaction is destroyed, so the teardown cannot add errors.
  SIPSetErrorEventSink(nullptr);
  SIPDestroyTransaction(invite);
  SetZELMainWindow(previous);
  DestroyWindow(window);
}

}  // namespace
