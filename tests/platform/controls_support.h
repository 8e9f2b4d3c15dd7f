// Helpers of the control tests: a parent window that records the notifications its controls send,
// keys typed through the thread's queue (so TranslateMessage makes the characters), and key states.
#pragma once

#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/gdi.h>
#include <platform/windowing.h>

#include <cstring>
#include <string>
#include <vector>

namespace ctl_test {

struct Heard {
  UINT message;  // WM_COMMAND or WM_NOTIFY
  int id;
  UINT code;
};

// What the test parent heard, and how it answers WM_NOTIFY (per code; 0 otherwise).
struct Recorder {
  std::vector<Heard> heard;
  std::vector<std::pair<UINT, LRESULT>> answers;
  // Called for every WM_NOTIFY before answering (may delete items or destroy the sender).
  LRESULT (*onNotify)(NMHDR*, void*) = nullptr;
  void* context = nullptr;
  std::vector<UINT> codes(UINT message = 0) const {
    std::vector<UINT> out;
    for (const Heard& h : heard)
      if (!message || h.message == message) out.push_back(h.code);
    return out;
  }
};

inline Recorder*& CurrentRecorder() {
  static Recorder* r = nullptr;
  return r;
}

inline LRESULT CALLBACK ParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Recorder* r = CurrentRecorder();
  if (r && m == WM_COMMAND && lp) {
    r->heard.push_back({WM_COMMAND, LOWORD(wp), HIWORD(wp)});
    return 0;
  }
  if (r && m == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    r->heard.push_back({WM_NOTIFY, static_cast<int>(h->idFrom), h->code});
    if (r->onNotify) return r->onNotify(h, r->context);
    for (auto& [code, answer] : r->answers)
      if (code == h->code) return answer;
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// A visible top-level parent of `w` x `h` with a recorder.
struct Parent {
  HWND hwnd = nullptr;
  Recorder recorder;
  explicit Parent(int w = 400, int h = 300) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "CtlTestParent";
    wc.hbrBackground = GetSysColorBrush(COLOR_3DFACE);
    RegisterClassExA(&wc);
    CurrentRecorder() = &recorder;
    hwnd = CreateWindowExA(0, "CtlTestParent", "", WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, w, h, nullptr, nullptr, nullptr,
                           nullptr);
  }
  ~Parent() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    CurrentRecorder() = nullptr;
    SetFocus(nullptr);
    // Input the case queued and never read (a SetCursorPos moves the mouse for the window under it)
    // goes with it: the next case on this thread would read it first.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND Child(const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id, DWORD ex = 0) {
    return CreateWindowExA(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, hwnd,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
  }
};

// Takes (translates, dispatches) every message waiting for the thread.
inline void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Holds modifier keys down for the keys typed meanwhile.
struct Modifiers {
  BYTE saved[256];
  Modifiers(bool shift, bool control, bool alt = false) {
    GetKeyboardState(saved);
    BYTE now[256];
    std::memcpy(now, saved, sizeof now);
    now[VK_SHIFT] = now[VK_LSHIFT] = shift ? 0x80 : 0;
    now[VK_CONTROL] = now[VK_LCONTROL] = control ? 0x80 : 0;
    now[VK_MENU] = now[VK_LMENU] = alt ? 0x80 : 0;
    SetKeyboardState(now);
  }
  ~Modifiers() { SetKeyboardState(saved); }
};

// Types a key at a window through the queue: key down (and the character it makes), key up.
inline void Key(HWND w, UINT vk) {
  PostMessageA(w, WM_KEYDOWN, vk, 1);
  Pump();
  PostMessageA(w, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
  Pump();
}

inline void Type(HWND w, const char* text) {
  for (const char* p = text; *p; ++p) PostMessageA(w, WM_CHAR, static_cast<BYTE>(*p), 1);
  Pump();
}

inline LPARAM At(int x, int y) {
  return MAKELPARAM(x, y);
}

inline void Click(HWND w, int x, int y) {
  SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
  SendMessageA(w, WM_LBUTTONUP, 0, At(x, y));
}

inline std::string Text(HWND w) {
  char buffer[1024];
  GetWindowTextA(w, buffer, sizeof buffer);
  return buffer;
}

inline std::pair<int, int> Selection(HWND edit) {
  DWORD a = 0, b = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  return {static_cast<int>(a), static_cast<int>(b)};
}

// The client pixels of a window as painted by WM_PRINTCLIENT into a 32-bit DIB.
inline std::vector<uint32_t> PrintClient(HWND w) {
  RECT r;
  GetClientRect(w, &r);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), r.right, -r.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageA(w, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  std::vector<uint32_t> out(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + r.right * r.bottom);
  for (auto& p : out) p &= 0xFFFFFF;
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  return out;
}

// The client pixels as the window painted them on its surface (after WM_PAINT).
inline std::vector<uint32_t> ScreenClient(HWND w) {
  RECT r;
  GetClientRect(w, &r);
  HDC screen = GetDC(w);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), r.right, -r.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(mem, 0, 0, r.right, r.bottom, screen, 0, 0, SRCCOPY);
  std::vector<uint32_t> out(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + r.right * r.bottom);
  for (auto& p : out) p &= 0xFFFFFF;
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bitmap);
  ReleaseDC(w, screen);
  return out;
}

}  // namespace ctl_test
