#include "base/windowext.h"

#include <platform/threads.h>

#include <cstring>

HANDLE GetPropExt(HWND window, const char* key) {
  if (!window || !IsWindow(window)) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId()) return nullptr;
  return GetPropA(window, key);
}

HWND GetParentWindowExt(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  HWND parent = GetAncestor(window, GA_PARENT);
  if (!parent || parent == GetDesktopWindow()) return nullptr;
  char name[16] = {};
  if (GetClassNameA(parent, name, sizeof name) && !strcmp(name, "#32769")) return nullptr;
  return parent;
}

HWND GetTopLevelWindowExt(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  while (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) {
    HWND parent = GetParentWindowExt(window);
    if (!parent) break;
    window = parent;
  }
  return window;
}

BOOL MapRectToWindow(RECT* rect, HWND window) {
  RECT frame{};
  if (!rect || !window || !IsWindow(window) || !GetWindowRect(window, &frame)) return FALSE;
  LONG x = rect->left - frame.left, y = rect->top - frame.top;
  LONG width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (x < 0) {
    x = 0;
    width = rect->right - frame.left;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  *rect = RECT{x, y, width, height};
  return TRUE;
}

BOOL IsPrimaryButtonDown() {
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(button) & 0x8000) != 0;
}
