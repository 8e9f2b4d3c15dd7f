// App-bar records and shell calls; see appbar.h.
#include "base/appbar.h"

#include <platform/shell.h>

#include "base/messages.h"
#include "base/windowext.h"

namespace {

// The property stores a bare pointer, so setting or removing it has to be matched by hand with a
// reference taken or released.
constexpr const char* kProperty = "ZELAPPBAR";

APPBARDATA DataFor(HWND window) {
  APPBARDATA data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uCallbackMessage = CMSG_APPBAR;
  return data;
}

}  // namespace

ZELAPPBAR* ZELAppBarCreate() {
  return new ZELAPPBAR;
}

void ZELAppBarAddRef(ZELAPPBAR* record) {
  if (record) record->refs.fetch_add(1, std::memory_order_relaxed);
}

void ZELAppBarRelease(ZELAPPBAR* record) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  if (record && record->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

std::mutex& ZELAppBarLock() {
  // Never deleted, so threads still running during static destruction can lock it.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

ZELAPPBAR* ZELAppBarFromWindow(HWND window) {
  std::lock_guard<std::mutex> guard(ZELAppBarLock());
  auto* record = static_cast<ZELAPPBAR*>(GetPropExt(window, kProperty));
  ZELAppBarAddRef(record);
  return record;
}

BOOL ZELAppBarPublish(ZELAPPBAR* record) {
  if (!record || !IsWindow(record->window)) return FALSE;
  ZELAPPBAR* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(ZELAppBarLock());
    old = static_cast<ZELAPPBAR*>(GetPropExt(record->window, kProperty));
    // The property already holds its reference; a second would leak, since unpublishing drops just
    // one for it.
    if (old == record) return TRUE;
    if (!SetPropA(record->window, kProperty, record)) return FALSE;
    ZELAppBarAddRef(record);
  }
  ZELAppBarRelease(old);
  return TRUE;
}

BOOL ZELAppBarUnpublish(HWND window) {
  ZELAPPBAR* record = nullptr;
  LONG held = 0;
  {
    std::lock_guard<std::mutex> guard(ZELAppBarLock());
    record = static_cast<ZELAPPBAR*>(GetPropExt(window, kProperty));
    if (!record) return FALSE;
    RemovePropA(window, kProperty);
    // One for the property plus one per pending placing: with two posted, three releases follow.
    held = 1 + record->posted;
    record->posted = 0;
  }
  while (held-- > 0) ZELAppBarRelease(record);
  return TRUE;
}

BOOL ZELAppBarPostPlacing(ZELAPPBAR* record) {
  if (!record) return FALSE;
  std::lock_guard<std::mutex> guard(ZELAppBarLock());
  // Posting under the lock makes ZELAppBarTakePlacing wait until the placing is counted. Otherwise
  // the window's thread could find posted at 0, take a fresh reference and leave this one
  // outstanding.
  if (!PostMessageA(record->window, CMSG_APPBARSETPOSITION, 0, 0)) return FALSE;
  ZELAppBarAddRef(record);
  ++record->posted;
  return TRUE;
}

ZELAPPBAR* ZELAppBarTakePlacing(HWND window) {
  std::lock_guard<std::mutex> guard(ZELAppBarLock());
  auto* record = static_cast<ZELAPPBAR*>(GetPropExt(window, kProperty));
  if (!record) return nullptr;
  if (record->posted > 0) {
    --record->posted;  // the posted placing's reference goes to the caller
  } else {
    // No placing is counted, so a new reference is taken and the caller can release once either
    // way.
    ZELAppBarAddRef(record);
  }
  return record;
}

void AppBarRegister(HWND window, BOOL registerBar) {
  APPBARDATA data = DataFor(window);
  SHAppBarMessage(registerBar ? ABM_NEW : ABM_REMOVE, &data);
}

BOOL AppBarRegisterAndRemove(HWND window) {
  AppBarRegister(window, TRUE);
  AppBarRegister(window, FALSE);
  return TRUE;
}

void UnregisterAppBarWindow(const ZELAPPBAR* record) {
  // Does nothing once ZELAppBarUnpublish has removed the property, so call this first.
  if (!record || !GetPropExt(record->window, kProperty)) return;
  AppBarRegister(record->window, FALSE);
}
