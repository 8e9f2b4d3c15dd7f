/*
 * Decides which cursor a window shows and keeps the counted overrides that take precedence over
 * its usual one. An override is stored in the window's skin or, where it has none, in a menu
 * record; setting or clearing one then runs the normal choice again so that the change shows at
 * once. That choice asks the overrides first and the window's cursor properties last. The
 * remaining functions are small window helpers, among them the upkeep of one process-wide window
 * list.
 */
#include "paint/cursors.h"

#include <platform/controls.h>
#include <platform/gdi.h>
#include <platform/threads.h>

#include "base/timers.h"
#include "base/windowext.h"
#include "paint/skindraw.h"

namespace {

const char* const kCursorKinds[] = {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"};

HCURSOR OverrideOf(const ZELSkinPtr& skin) {
  const ZELBitmapPtr& holder = skin->frame.overrideCursor;
  return holder.IsSet() ? static_cast<HCURSOR>(holder->handle) : nullptr;
}

HCURSOR Loaded(const SkinCursor& cursor) {
  return cursor.cursor.IsSet() ? static_cast<HCURSOR>(cursor.cursor->handle) : nullptr;
}

// A menu record's override, for a window of this process that carries one.
bool MenuOverride(HWND window, HCURSOR** cursor, LONG** count) {
  // The window may belong to another program, since one caller passes whatever lies under the
  // pointer, so the process is compared before the menu record is looked up. On success both
  // results point to the stored values, and writing through them changes the override itself.
  DWORD process = 0;
  if (!window || !IsWindow(window)) return false;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId() && ZELGetMenuOverrideCursor(window, cursor, count);
}

// One more setter for a cursor, one fewer for a clear; never below 0.
void Count(LONG* count, HCURSOR cursor) {
  *count += cursor ? 1 : -1;
  // A clear without a matching setter stays at 0; at -1 the next setter would only bring the count
  // back to 0.
  if (*count < 0) *count = 0;
}

}  // namespace

BOOL ZELApplyWindowCursor(HWND window) {
  // Only the program's own windows with window parameters choose their cursor.
  if (!GetPropExt(GetTopLevelWindowExt(window), "ZELWINDOWPARAM")) return FALSE;
  // The nearest override wins: the walk starts at the window itself and goes up through its
  // parents, and a skin without an override does not end it.
  for (HWND w = window; w; w = GetParentWindowExt(w)) {
    ZELSkinPtr skin;
    if (ZELGetWindowSkin(w, &skin)) {
      if (HCURSOR cursor = OverrideOf(skin)) {
        SetCursor(cursor);
        return TRUE;
      }
    }
  }
  HCURSOR* menuCursor = nullptr;
  LONG* menuCount = nullptr;
  // This asks about the top-level window under the pointer, which need not be the one that holds
  // `window`.
  if (MenuOverride(GetTopLevelWindowExt(GetWindowUnderCursor()), &menuCursor, &menuCount) && *menuCursor) {
    SetCursor(*menuCursor);
    return TRUE;
  }
  ZELSkinPtr skin;
  ZELGetWindowSkin(window, &skin);
  static const struct {
    const char* key;
    SkinCursor SkinFrame::*skinCursor;
    LPCSTR system;
  } kKinds[] = {{"ARROWCURSOR", &SkinFrame::arrow, IDC_ARROW},
                {"HANDCURSOR", &SkinFrame::hand, IDC_HAND},
                {"WAITCURSOR", &SkinFrame::wait, IDC_WAIT}};
  // The order of the table decides when a window carries several of these properties: arrow before
  // hand before wait. A skin lacking that cursor, or a window with no skin, gets the system's
  // cursor of the same kind.
  for (const auto& kind : kKinds) {
    if (!GetPropExt(window, kind.key)) continue;
    HCURSOR cursor = skin.IsSet() ? Loaded(skin->frame.*kind.skinCursor) : nullptr;
    SetCursor(cursor ? cursor : LoadCursorA(nullptr, kind.system));
    return TRUE;
  }
  return FALSE;
}

BOOL ZELOverrideWindowCursor(HCURSOR cursor, HWND window) {
  HWND top = GetTopLevelWindowExt(window);
  if (!top) return FALSE;
  // Clearing also drops the window's cursor properties, and does so before the checks below, so
  // they go even when no override was set and the result is FALSE.
  if (!cursor)
    for (const char* key : kCursorKinds) RemovePropA(window, key);
  ZELSkinPtr skin;
  if (ZELGetWindowSkin(window, &skin)) {
    // Setting the cursor already in force is not counted again. With A set, then B, the count is
    // 2; one clear leaves 1 and B still showing, and the second reaches 0 and releases it.
    if (cursor == OverrideOf(skin)) return FALSE;
    LONG* count = &skin->frame.overrideCount;
    Count(count, cursor);
    if (cursor) {
      ZELBitmap* holder = skin->frame.overrideCursor.InitNew(cursor);
      holder->ownsHandle = FALSE;  // the setter keeps its cursor
    } else if (*count == 0) {
      skin->frame.overrideCursor.Release();
    }
  } else {
    HCURSOR* menuCursor = nullptr;
    LONG* menuCount = nullptr;
    if (!MenuOverride(top, &menuCursor, &menuCount) || cursor == *menuCursor) return FALSE;
    Count(menuCount, cursor);
    if (cursor) {
      *menuCursor = cursor;
    } else if (*menuCount == 0) {
      *menuCursor = nullptr;
    }
  }
  // FALSE here can also mean that the override was stored but no cursor was applied, as for a
  // window whose top-level window lacks the window parameters.
  const BOOL applied = ZELApplyWindowCursor(window);
  // Putting the cursor back where it is makes the window under it ask for its cursor again.
  POINT at{};
  GetCursorPos(&at);
  SetCursorPos(at.x, at.y);
  return applied;
}

HCURSOR GetWindowOverrideCursor(HWND window) {
  HWND top = GetTopLevelWindowExt(window);
  if (!top) return nullptr;
  ZELSkinPtr skin;
  // The first skin found settles the answer: if it has no override the result is null, and neither
  // the top-level window's skin nor the menu record is asked.
  if (ZELGetWindowSkin(window, &skin) || ZELGetWindowSkin(top, &skin)) return OverrideOf(skin);
  HCURSOR* menuCursor = nullptr;
  LONG* menuCount = nullptr;
  return MenuOverride(top, &menuCursor, &menuCount) ? *menuCursor : nullptr;
}

HWND ChildWindowUnderCursor(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  POINT at{};
  GetCursorPos(&at);
  ScreenToClient(window, &at);
  // Looks at direct children only. A point inside the window but over none of them yields the
  // window itself, and one outside it yields null.
  return ChildWindowFromPointEx(window, at, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED);
}

BOOL SetForegroundWindowExt(HWND window) {
  return window && IsWindow(window) ? SetForegroundWindow(window) : FALSE;
}

LLRef* ZELProgramWindowList() {
  static LLRef holder{};
  // Created on the first call and shared by every later one; the holder is static because the list
  // is built on it.
  static LLRef* list = LockedListCreate(&holder);
  return list;
}

BOOL TrackWindowMessage(LPARAM param, HWND window, UINT message) {
  switch (message) {
    case WM_CREATE:
    case WM_INITDIALOG:
      LockedListInsert(0, ZELProgramWindowList()->list, window, LL_APPEND, 0, 0, LLF_VALUEITEM, nullptr);
      return FALSE;
    case WM_NCDESTROY:
      // A destroyed window leaves the list, so a later window with the same handle is not
      // mistaken for it.
      LockedListRemoveKey(window, ZELProgramWindowList());
      return FALSE;
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(param);
      if (!item || item->CtlType != ODT_COMBOBOX) return FALSE;
      item->itemHeight = 15;
      return TRUE;
    }
    default:
      return FALSE;
  }
}

BOOL ZELKillW32TimerRef(UINT_PTR* timer, HWND window) {
  if (!timer || *timer == 0) return FALSE;
  // The caller's id is zeroed even if the kill fails, so a second call returns FALSE without
  // touching a timer that may have taken over the id.
  const BOOL killed = KillW32Timer(*timer, window);
  *timer = 0;
  return killed;
}

// Both values are tested because Windows functions differ in how they report failure: CreateFile
// returns INVALID_HANDLE_VALUE, CreateEvent null.
BOOL IsValidHandle(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}
