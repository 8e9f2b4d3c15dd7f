// Message boxes for tests: a box's actions run from inside its modal loop once it is shown, a
// watchdog that closes a box a test left open, and modal boxes made from a few fields.
#pragma once

#include <gtest/gtest.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/msgbox.h>
#include <platform/threads.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "base/heap.h"
#include "browser/basecontainer.h"
#include "browser/hostservices.h"
#include "topfixture.h"
#include "windows/messagebox.h"

namespace msgboxtest {

inline constexpr char kBoxClass[] = "ZELCC MessageBox Window";

// What a test does with a box from inside its modal loop: run once the box is shown.
inline std::function<void(HWND)> g_act;
// The owner of a child-modal box (which is no top-level window).
inline HWND g_childOwner = nullptr;

// A box of this process: the search by class also finds the boxes of other programs, such as the
// tests that run beside this one.
inline HWND OwnBox() {
  for (HWND box = FindWindowExA(nullptr, nullptr, kBoxClass, nullptr); box;
       box = FindWindowExA(nullptr, box, kBoxClass, nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(box, &process);
    if (process == GetCurrentProcessId()) return box;
  }
  return nullptr;
}

inline HWND FindBox() {
  if (HWND box = OwnBox()) return box;
  return g_childOwner ? static_cast<HWND>(GetPropA(g_childOwner, "MESSAGEBOX::CHILDMODAL")) : nullptr;
}

inline void CALLBACK Act(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = FindBox();
  if (!box || !IsWindowVisible(box) || !g_act) return;
  KillTimer(nullptr, id);
  auto act = std::move(g_act);
  g_act = nullptr;
  act(box);
}

// The watchdog of the latest box; a test's end stops it (a watchdog left over from an earlier
// box or test would close whatever box is open when it fires).
inline UINT_PTR g_watchdog = 0;

inline void StopWatchdog() {
  if (g_watchdog) KillTimer(nullptr, g_watchdog);
  g_watchdog = 0;
}

// A box a test failed to close is closed after a while, so that the modal call returns. The time
// is generous: on a busy machine a box may stay open for seconds while its test works on it.
inline void CALLBACK Watchdog(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (id == g_watchdog) g_watchdog = 0;
  if (HWND box = FindBox()) {
    ADD_FAILURE() << "a box was left open";
    DestroyWindow(box);
  }
}

inline void WhenShown(std::function<void(HWND)> act) {
  g_act = std::move(act);
  SetTimer(nullptr, 0, 10, Act);
  StopWatchdog();
  g_watchdog = SetTimer(nullptr, 0, 30000, Watchdog);
}

inline std::string Text(HWND window) {
  char text[300] = "";
  if (window) GetWindowTextA(window, text, sizeof text);
  return text;
}

inline RECT ChildRect(HWND box, int id) {
  RECT r{0, 0, 0, 0};
  HWND child = GetDlgItem(box, id);
  if (!child) return r;
  GetWindowRect(child, &r);
  RECT w{};
  GetWindowRect(box, &w);
  OffsetRect(&r, -w.left, -w.top);
  return r;
}

inline void Key(HWND window, UINT vk) {
  PostMessageA(window, WM_KEYDOWN, vk, 0);
  PostMessageA(window, WM_KEYUP, vk, 0xC0000000);
}

// A modal box with the common parts given; the result, the check state and the result text.
struct Answer {
  INT_PTR result = -1;
  LONG check = -1;
  std::string text;
  bool textNull = true;
};

struct Box {
  HWND owner = nullptr;
  const char* text = "Mensagem";
  DWORD style = 0;
  DWORD flags = 0;
  const char* input = nullptr;
  const char* checkBox = nullptr;
  const char* details = nullptr;
  const char* callback = nullptr;
  const char* labels[3] = {nullptr, nullptr, nullptr};
  const char* title = "Teste";
};

inline Answer Show(const Box& b) {
  Answer a;
  char* text = reinterpret_cast<char*>(1);
  a.result =
      ZELMessageBoxCreate(b.owner, b.text, b.details, b.title, b.style, b.flags, b.labels[0], b.labels[1], b.labels[2],
                          b.input, b.checkBox, nullptr, nullptr, &a.check, &text, nullptr, b.callback);
  a.textNull = text == nullptr;
  if (text) a.text = text;
  HeapFreeExt(text);
  return a;
}

class MessageBoxes : public toptest::SkinnedWindows {
 protected:
  void SetUp() override {
    SkinnedWindows::SetUp();
    ZELInstallHostServices();  // the modal loop's keys
    ZELInstallMessageBoxes();
    ZelccSetInteractive(TRUE);  // the tests answer the boxes
  }
  void TearDown() override {
    g_act = nullptr;
    g_childOwner = nullptr;
    StopWatchdog();
    while (HWND box = OwnBox()) DestroyWindow(box);
    SkinnedWindows::TearDown();
  }
};

}  // namespace msgboxtest
