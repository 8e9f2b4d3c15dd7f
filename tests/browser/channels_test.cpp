// The main window and the message loops, with the main container's real page reached by the
// delivery to page script.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/pipes.h>
#include <platform/process.h>
#include <platform/sync.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "base/appstate.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/logcapture.h"
#include "base/mainwindow.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/pipechannel.h"
#include "browser/hostservices.h"
#include "mainwindow_fixture.h"
#include "pagehost.h"

using namespace bridgetest;

TEST_F(MainWindowTest, SystemAndRegisteredMessagesBecomePageEvents) {
  // The three registered messages differ in what they pass on: the first only its LPARAM (5), the
  // second only its WPARAM (1), the third both (2,3).
  SendMessageA(window, CMSG_ZELCCMICACCESSDENIED, 0, 5);
  SendMessageA(window, CMSG_ZELCCLASTSESSIONNOTPROPERLYCLOSED, 1, 0);
  SendMessageA(window, CMSG_ZELCCNOTIFY_SYSTEMBROADCAST, 2, 3);
  // The unit mask 0x10 has bit 4 set, which is drive E, and reaches the page as the number 16,
  // followed by the flags value 1.
  DEV_BROADCAST_VOLUME volume{sizeof volume, DBT_DEVTYP_VOLUME, 0, 0x10, 1};
  EXPECT_EQ(1, SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)));
  // The structure ends in a one-character name array that really runs on past its end, so the 16
  // extra bytes make room for the nine characters and the terminator.
  char buffer[sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + 16] = {};
  auto* device = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer);
  device->dbcc_size = sizeof buffer;
  device->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::strcpy(device->dbcc_name, "\\\\?\\usb#x");
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(device));
  DEV_BROADCAST_HDR port{sizeof port, 3, 0};  // a port: no event
  EXPECT_EQ(1, SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&port)));
  SendMessageA(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_EQ(1, SendMessageA(window, WM_CONTEXTMENU, 0, 0));
  // Resume is the last event sent, so waiting for it lets the comparison see the whole sequence in
  // order. The port and the context menu were answered with 1 but must leave no entry.
  PumpUntil([&] { return Log().find("resume") != std::string::npos; });
  EXPECT_EQ("mic(5) last(1) broadcast(2,3) insert(1,16,1) remove(0,\\\\?\\usb#x) resume()", Log());
}

TEST_F(MainWindowTest, TheLoaderOpensThroughTheHookAndDestructionEndsTheLoop) {
  // Static, because a lambda used as a plain function pointer cannot capture. It is reset
  // separately since a static keeps its value if the test is repeated in one process.
  static HWND opened;
  opened = nullptr;
  ZELHostHooks hooks = ZELGetHostHooks();
  // The changed set starts as a copy, so only openLoader differs, and the saved one is put back at
  // the end for the tests that follow.
  const ZELHostHooks saved = hooks;
  hooks.openLoader = [](HWND focus) { opened = focus; };
  ZELSetHostHooks(&hooks);
  PostMessageA(window, WM_COMMAND, kZELOpenLoaderCommand, reinterpret_cast<LPARAM>(page->Window()));
  // The loop runs the opening first, then ends when the window goes.
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(ZELRunMessageLoop(window, nullptr));
  EXPECT_EQ(page->Window(), opened);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(0x80000000u, ZELGetApplicationState());
  ZELSetHostHooks(&saved);
}

TEST(MessageLoops, WaitPumpingEndsWithTheHandleItsTimeOutOrItsSignal) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A return of 0 covers several endings and only GetLastError tells them apart: WAIT_TIMEOUT
  // here, 128 for a closed handle or a closing application. A signalled handle returns 1.
  EXPECT_EQ(0u, WaitPumping(&event, 30, nullptr, ZELWAIT_ALLINPUT));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), GetLastError());

  // The handle is closed during an endless wait. CloseHandleExt takes the variable's address and
  // leaves INVALID_HANDLE_VALUE in it, which is why the waits are also given the address and not
  // the value.
  std::thread closer([&] {
    Sleep(30);
    CloseHandleExt(&event);
  });
  EXPECT_EQ(0u, WaitPumping(&event, INFINITE, nullptr, ZELWAIT_ALLINPUT));
  EXPECT_EQ(128u, GetLastError());
  // Joined before event is read again, so the other thread has finished writing it.
  closer.join();
  EXPECT_EQ(INVALID_HANDLE_VALUE, event);
  EXPECT_EQ(0u, WaitForSingleObjectExt(&event, 10, nullptr, 0));
  EXPECT_EQ(128u, GetLastError());

  // A message posted meanwhile is handled while waiting; the signal ends the wait.
  HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  static HANDLE toSet;
  toSet = second;
  // A timer without a window runs its callback only when this thread dispatches WM_TIMER, so the
  // event gets set only if WaitPumping really handles messages. The callback kills the timer by
  // the id it receives, as the 0 passed in is not that id.
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    SetEvent(toSet);
  });
  EXPECT_EQ(1u, WaitPumping(&second, 5000, nullptr, ZELWAIT_ALLINPUT));
  ZELSetApplicationState(2);
  // The event is manual-reset and still signalled from the wait before; without this the next wait
  // could end with the signal instead of the application state.
  ResetEvent(second);
  EXPECT_EQ(0u, WaitPumping(&second, INFINITE, nullptr, ZELWAIT_ALLINPUT));
  EXPECT_EQ(128u, GetLastError());
  // The state outlives this test, and left at 2 it would end later waits early.
  ZELSetApplicationState(0);
  CloseHandle(second);
}

TEST(MessageLoops, ThrottledTextsCarryColumnAndRow) {
  WNDCLASSEXA type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = DefWindowProcA;
  type.lpszClassName = "ZELCC Test Statistics";
  RegisterClassExA(&type);
  HWND target = CreateWindowExA(0, type.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, target);
  // The clock stands still: the second text comes within 100 ms however late this thread runs.
  ManualClock clock(GetTickCount() * 1000000ull);
  ScopedClockSource use(&clock);
  // A stamp one second old puts the first text well past the 100 ms limit, so it is posted; the
  // second finds the stamp renewed and is refused.
  DWORD stamp = GetTickCount() - 1000;
  EXPECT_TRUE(PostThrottledUserMessage(100, &stamp, target, -60, "IBW: %d", 3));
  EXPECT_FALSE(PostThrottledUserMessage(100, &stamp, target, -60, "IBW: %d", 4));  // within 100 ms
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, target, WM_USER, WM_USER, PM_REMOVE));
  // As 16 bits -60 is 0xFFC4, and with 100 (0x64) in the high word the whole value is 0x0064FFC4.
  EXPECT_EQ(static_cast<WPARAM>((100u << 16) ^ 0xFFC4u), message.wParam);
  // The message carries a heap text that belongs to whoever takes it from the queue, so each one
  // removed here is freed with HeapFreeExt.
  char* text = reinterpret_cast<char*>(message.lParam);
  EXPECT_STREQ("IBW: 3", text);
  HeapFreeExt(text);
  EXPECT_FALSE(PeekMessageA(&message, target, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(14, ZELPostStatistics(target));
  while (PeekMessageA(&message, target, WM_USER, WM_USER, PM_REMOVE)) HeapFreeExt(reinterpret_cast<char*>(message.lParam));
  DestroyWindow(target);
}

