#include "windows/modal.h"

#include <platform/controls.h>
#include <platform/display.h>
#include <strings.h>

#include <cstring>
#include <vector>

#include "base/locks.h"
#include "base/resultcodes.h"
#include "base/timers.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/delivery.h"
#include "browser/lookups.h"
#include "browser/zelapp.h"
#include "paint/cursors.h"
#include "paint/drawing.h"
#include "paint/skindraw.h"
#include "paint/skinhelpers.h"
#include "windows/containerproc.h"
#include "windows/windowclass.h"

namespace {

constexpr DWORD kNoDelivery = ZELAPC_NOTARGET;  // 104: nothing was delivered
constexpr LONG kLayerDisabled = static_cast<LONG>(SKINSTATE_DISABLED);
constexpr int kCloseLayerSearch = 15;

// The skin's lock for a block: a window of another thread (a splash) may be painting this skin
// behind itself, reading the layers' states and the skin's flags and writing the layers' frames.
// Never held across a call that waits for the page or for another thread.
class SkinStateLock {
 public:
  explicit SkinStateLock(ZELBASESKIN* skin) : skin_(skin) { Enter(); }
  ~SkinStateLock() { Leave(); }
  SkinStateLock(const SkinStateLock&) = delete;
  SkinStateLock& operator=(const SkinStateLock&) = delete;
  void Enter() {
    if (!held_) LockRecord(&skin_->cacheLock);
    held_ = true;
  }
  void Leave() {
    if (held_) UnlockRecord(&skin_->cacheLock);
    held_ = false;
  }

 private:
  ZELBASESKIN* skin_;
  bool held_ = false;
};

// A "before" event: the page's answer (104 without a container).
DWORD Ask(const ZELContainerPtr& container, const char* name) {
  if (!container.IsSet() || !container->window) return kNoDelivery;
  return ZELDeliverAPC(container->window, name, nullptr, ZELPageContainerOf(container), nullptr, nullptr, ZELAPC_ACTION,
                       nullptr, 0, nullptr);
}

// An "after" event: a pending one of the same name for the container is replaced.
void Tell(const ZELContainerPtr& container, const char* name) {
  if (container.IsSet() && container->window)
    ZELDeliverAPC(container->window, name, nullptr, ZELPageContainerOf(container), nullptr, nullptr, ZELAPC_COALESCE,
                  nullptr, 0, nullptr);
}

bool IsAppBar(HWND window) {
  return GetPropExt(window, "ZELAPPBAR") != nullptr;
}

// Runs a show command with the events around it; the before-event may cancel.
void ShowWithEvents(HWND window, const ZELContainerPtr& container, BOOL fire, const char* before, const char* after,
                    int command) {
  if (fire && Ask(container, before) == ZELACTION_CANCEL) return;
  ShowWindowExt(window, command);
  if (fire) Tell(container, after);
}

// The windows of a record's modal followers (their containers' top-level windows).
std::vector<HWND> ModalFollowers(ZELBASEWINDOW* record) {
  std::vector<HWND> windows;
  LockedList* list = record->modalFollowers.list;
  if (!list) return windows;
  LockedListLock(list);
  for (LONG i = 0; i < LockedListGetCount(list); ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
    auto* container = item ? reinterpret_cast<ZELBASECONTAINER*>(item->key) : nullptr;
    if (HWND top = container ? GetTopLevelWindowExt(container->window) : nullptr) windows.push_back(top);
  }
  LockedListUnlock(list);
  return windows;
}

// Forces the wait cursor of the window's own skin (the system's when the skin has none), or pops
// the forced cursor.
void ForceWaitCursor(HWND window, bool on) {
  if (!on) {
    ZELOverrideWindowCursor(nullptr, window);
    return;
  }
  ZELSkinPtr skin;
  if (!ZELGetWindowSkin(window, &skin)) return;
  const SkinCursor& wait = skin->frame.wait;
  HCURSOR cursor = wait.cursor.IsSet() ? static_cast<HCURSOR>(wait.cursor->handle) : nullptr;
  ZELOverrideWindowCursor(cursor ? cursor : LoadCursorA(nullptr, IDC_WAIT), window);
}

// Raises or lowers the slide depth of the record and its modal followers' records.
void CountSlide(ZELBASEWINDOW* record, LONG step) {
  record->slideDepth += step;
  for (HWND follower : ModalFollowers(record)) {
    ZELWindowPtr other = ZELGetWindowParam(follower);
    if (other.IsSet() && other.get() != record) other->slideDepth += step;
  }
}

// A window held by a modal child takes no input, as the desktop keeps a dialog's owner: it is
// disabled for as long as the hold lasts, unless it already was (the page's own choice stays).
void DisableForHold(HWND window, ZELBASEWINDOW* record) {
  if (!record || record->modalDisabled || !window || !IsWindow(window) || !IsWindowEnabled(window)) return;
  record->modalDisabled = 1;
  EnableWindow(window, FALSE);
}

void EnableAfterHold(HWND window, ZELBASEWINDOW* record) {
  if (!record || !record->modalDisabled || record->blockingDepth > 0) return;
  record->modalDisabled = 0;
  if (window && IsWindow(window)) EnableWindow(window, TRUE);
}

}  // namespace

BOOL ZELWindowKeepHold(HWND window) {
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet() || record->window != window || record->blockingDepth <= 0) return FALSE;
  // (a page that simulates the hold on its own window keeps its input)
  HWND child = record->modalChild;
  if (!child || child == window || !IsWindow(child) || !IsWindowEnabled(window)) return FALSE;
  record->modalDisabled = 1;
  EnableWindow(window, FALSE);
  return TRUE;
}

namespace {

bool SkinHasContent(const ZELWindowPtr& record) {
  return record.IsSet() && SKINHasLayers(record->skin);
}

RECT LayerRect(ZELBASESKIN* skin, int layer, const RECT& area, bool* ok) {
  RECT rect{};
  *ok = layer >= 0 && layer < skin->layerCount &&
        SKINGetLayerRect(layer, skin, area.left, &rect, area.top, area.right, area.bottom);
  return rect;
}

void RedrawLayer(HWND window, ZELBASESKIN* skin, int layer) {
  RECT client{};
  GetClientRect(window, &client);
  bool ok = false;
  SkinStateLock hold(skin);
  const RECT rect = LayerRect(skin, layer, client, &ok);
  hold.Leave();
  if (ok) InvalidateRect(window, &rect, FALSE);
}

// The action text of a layer released over itself.
void RunLayerAction(HWND window, ZELBASESKIN* skin, int layer) {
  const std::string action = skin->layers[layer].clickScript;
  if (action.empty()) return;
  if (action == "$system.close()") {
    ZELWindowAskClose(window);
  } else if (action == "$system.minimize()") {
    ZELWindowMinimize(window, TRUE);
  } else if (action == "$system.maximize()") {
    ZELWindowMaximizeOrRestore(window, TRUE);
  } else if (action[0] != '$') {
    const ZELWindowPtr record = ZELGetWindowParam(window);
    const ZELContainerPtr container = record.IsSet() ? record->container : ZELContainerPtr();
    if (!container.IsSet() || !container->window) return;
    // Shown pressed until the script has run; the container puts the layer back afterwards.
    {
      SkinStateLock hold(skin);
      skin->layers[layer].word = 2;
    }
    SetPropA(container->window, "SKINSTATE::RELATEDSKINWINDOW", window);
    SetPropA(container->window, "SKINSTATE::RELATEDSKINLAYER",
             reinterpret_cast<HANDLE>(static_cast<INT_PTR>(layer + 1)));
    PostScriptText(action.c_str(), container->window);
  }
}

}  // namespace

void ZELWindowMinimize(HWND window, BOOL fireEvents) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet() || IsAppBar(window)) return;
  if (!(record->flags & ZELWF_ALLOWSMINIMIZE) || IsIconic(window)) return;
  ShowWithEvents(window, record->container, fireEvents, "ZELOnBeforeMinimizeWindow", "ZELOnAfterMinimizeWindow",
                 IsWindowVisible(window) ? SW_SHOWMINIMIZED : SW_SHOWMINNOACTIVE);
}

void ZELWindowMaximizeOrRestore(HWND window, BOOL fireEvents) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet() || IsAppBar(window)) return;
  if (IsIconic(window) || IsZoomed(window)) {
    ShowWithEvents(window, record->container, fireEvents, "ZELOnBeforeRestoreWindow", "ZELOnAfterRestoreWindow",
                   SW_RESTORE);
  } else if (record->flags & ZELWF_ALLOWSMAXIMIZE) {
    ShowWithEvents(window, record->container, fireEvents, "ZELOnBeforeMaximizeWindow", "ZELOnAfterMaximizeWindow",
                   SW_SHOWMAXIMIZED);
  }
}

void ZELWindowToggleMinimize(HWND window, BOOL fireEvents) {
  if (IsIconic(window) || IsZoomed(window))
    ZELWindowMaximizeOrRestore(window, fireEvents);
  else
    ZELWindowMinimize(window, fireEvents);
}

void ZELWindowAskClose(HWND window) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet() || (record->flags & ZELWF_DENYCLOSE)) return;
  if (record->container.IsSet()) {
    const DWORD answer = Ask(record->container, "ZELOnCloseWindow");
    if (answer != ZELACTION_CONTINUE && answer != kNoDelivery) return;
  }
  ZELWindowRequestClose(TRUE, window, 0);
}

void ZELWindowShowMenu(HWND window) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (record.IsSet() && record->container.IsSet()) Ask(record->container, "ZELOnShowWindowMenu");
}

LRESULT ZELWindowEscape(HWND window) {
  HWND top = GetTopLevelWindowExt(window);
  char name[64] = {};
  if (!top || (GetClassNameA(top, name, sizeof name) && !strcasecmp(name, "COMBOBOX"))) return 1;
  const ZELWindowPtr record = ZELGetWindowParam(top);
  // Pages handle Escape themselves.
  if (!record.IsSet() || record->container.IsSet() || !SkinHasContent(record)) return 1;
  if (record->flags & (ZELWF_ALLOWSMINIMIZE | ZELWF_ALLOWSMAXIMIZE))
    ZELWindowMinimize(top, TRUE);
  else
    ZELWindowAskClose(top);
  return 1;
}

namespace {

// The layer state at a screen point (the input message's, or a hit test's own point). The button
// is the thread's view as of the message being handled: a release still queued behind the press
// must not count before its own message runs the layer's action.
LONG LayerSetStateAt(int i, int kind, ZELBASESKIN* skin, POINT at) {
  HWND window = skin ? skin->source.window : nullptr;
  if (!window || !IsWindow(window)) return 0;
  const bool down = IsPrimaryButtonDownAtMessage() != FALSE;
  if (down && kind == ZELSKINBUTTON_TIMER) return 1;
  RECT area{};
  GetClientRect(window, &area);
  ScreenToClient(window, &at);
  const bool outside = !PtInRect(&area, at);

  SkinStateLock hold(skin);
  LONG s = -1;
  bool ok = false;
  const RECT rect = LayerRect(skin, i, area, &ok);
  if (ok) {
    const bool in = at.x >= rect.left && at.x <= rect.right && at.y >= rect.top && at.y <= rect.bottom;
    if (kind == ZELSKINBUTTON_DOWN)
      s = in ? 2 : 0;
    else if (kind == ZELSKINBUTTON_UP)
      s = in ? 1 : 0;
    else if (kind == ZELSKINBUTTON_UPDATE || kind == ZELSKINBUTTON_TIMER)
      s = in ? (down ? 2 : 1) : 0;
    else
      s = in && !down ? 1 : 0;
  } else {
    i = -1;
  }

  std::vector<int> redraw;
  if (!down && skin->pressedLayer != -1) {
    const int pressed = skin->pressedLayer;
    // Cleared before the action runs: its events wait for the page and let other mouse messages in.
    skin->pressedLayer = -1;
    SKINHitTestLayers(skin, at.x, at.y, area.right - area.left, area.bottom - area.top, skin->layerCount, TRUE);
    const bool act = !outside && pressed >= 0 && pressed < skin->layerCount && skin->layers[pressed].hitMark &&
                     skin->hoverLayer == pressed;
    hold.Leave();
    if (act) RunLayerAction(window, skin, pressed);
    if (!IsWindow(window)) return 0;
    hold.Enter();
    SKINSetFlags(static_cast<DWORD>(s), skin, TRUE);
    redraw.push_back(pressed);
  }
  if (i >= 0) {
    SkinLayer& layer = skin->layers[i];
    if (layer.hitMark && static_cast<DWORD>(s) != (skin->flags & 0xFFFF)) {
      SKINSetFlags(static_cast<DWORD>(s), skin, TRUE);
      redraw.push_back(i);
    }
    // A layer the cursor just entered or left is drawn again in its new state.
    if (layer.hitMarkChanged) {
      layer.hitMarkChanged = 0;
      redraw.push_back(i);
    }
    if (kind == ZELSKINBUTTON_DOWN) {
      skin->pressedLayer = i;
      redraw.push_back(i);
    }
  }
  hold.Leave();
  for (int layer : redraw) RedrawLayer(window, skin, layer);

  if (s == 1) {
    if (ZELSetW32Timer(window, ZELSKIN_HOVERTIMER, 25, nullptr, reinterpret_cast<void*>(static_cast<INT_PTR>(i + 1))))
      skin->windowTimer = ZELSKIN_HOVERTIMER;
  }
  if (skin->windowTimer && outside && s == 0) {
    ZELKillW32TimerRef(&skin->windowTimer, window);
    hold.Enter();
    SKINSetFlags(0, skin, TRUE);
    ZELResetLayerStates(skin);
    hold.Leave();
    InvalidateRect(window, nullptr, FALSE);
  }
  return 0;
}

}  // namespace

LONG ZELSkinLayerSetState(int i, int kind, ZELBASESKIN* skin) {
  return LayerSetStateAt(i, kind, skin, GetMessagePoint());
}

void ZELSkinTrackMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ZELSkinPtr skin;
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) {
    // Only a child's own skin: the program window's skin tracks in the program window.
    skin = ZELGetWindowBlockSkin(window);
  } else if (record.IsSet()) {
    skin = record->skin;
  }
  if (!skin.IsSet()) return;
  ZELBASESKIN* s = skin.get();
  switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      ZELSkinLayerSetState(s->hoverLayer, ZELSKINBUTTON_UPDATE, s);
      break;
    case WM_NCHITTEST: {
      // The point asked about: input is hit-tested when it is taken, before the pointer's later moves.
      const POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      POINT at = screen;
      ScreenToClient(window, &at);
      RECT client{};
      GetClientRect(window, &client);
      SKINHitTestLayers(s, at.x, at.y, client.right - client.left, client.bottom - client.top, s->layerCount, TRUE);
      for (int i = 0; i < s->layerCount && i < kSkinLayers; ++i) LayerSetStateAt(i, ZELSKINBUTTON_UPDATE, s, screen);
      if (!record.IsSet()) break;
      // The skin's tool tip follows the layer under the cursor.
      LONG tool = -1;
      for (int i = 0; i < s->layerCount && i < kSkinLayers; ++i)
        if (s->layers[i].hitMark && !s->layers[i].tip.empty()) {
          tool = i;
          break;
        }
      if ((tool == -1 || tool != record->currentTool) && record->toolTip) SendMessageA(record->toolTip, TTM_POP, 0, 0);
      record->currentTool = tool;
      break;
    }
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
      ZELSkinLayerSetState(s->hoverLayer, ZELSKINBUTTON_DOWN, s);
      break;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
      ZELSkinLayerSetState(s->hoverLayer, ZELSKINBUTTON_UP, s);
      break;
    case WM_TIMER:
      if (wParam == ZELSKIN_HOVERTIMER && s->source.window) {
        const auto data = reinterpret_cast<INT_PTR>(GetW32Timer(s->source.window, ZELSKIN_HOVERTIMER));
        ZELSkinLayerSetState(static_cast<int>(data) - 1, ZELSKINBUTTON_TIMER, s);
      }
      break;
    default:
      break;
  }
}

BOOL ZELWindowModalState(HWND modalChild, DWORD flags, ZELBASEWINDOW* record) {
  if (!record) return FALSE;
  if (flags & ZELMODAL_BEGIN) {
    if (flags & ZELMODAL_MODAL) {
      record->modalChild = modalChild;
      ZELWindowCloseLock(record, TRUE);
      ++record->modalDepth;
      ++record->blockingDepth;
      ForceWaitCursor(record->window, true);
      // A page that simulates the hold on its own window keeps its input.
      const bool held = modalChild && modalChild != record->window;
      if (held) DisableForHold(record->window, record);
      for (HWND follower : ModalFollowers(record)) {
        ZELWindowPtr other = ZELGetWindowParam(follower);
        if (!other.IsSet()) continue;
        ForceWaitCursor(follower, true);
        if (held && other.get() != record) DisableForHold(follower, other.get());
      }
    } else if (flags & ZELMODAL_SLIDE) {
      CountSlide(record, 1);
    }
  }
  if (flags & ZELMODAL_END) {
    if (flags & ZELMODAL_MODAL) {
      record->modalChild = nullptr;
      --record->modalDepth;
      ZELWindowCloseLock(record, FALSE);
      if (--record->blockingDepth == 0) {
        ForceWaitCursor(record->window, false);
        EnableAfterHold(record->window, record);
        for (HWND follower : ModalFollowers(record)) {
          ForceWaitCursor(follower, false);
          ZELWindowPtr other = ZELGetWindowParam(follower);
          if (other.IsSet() && other.get() != record) EnableAfterHold(follower, other.get());
        }
      }
    } else if (flags & ZELMODAL_SLIDE) {
      CountSlide(record, -1);
    }
  }
  return TRUE;
}

BOOL ZELWindowCloseLock(ZELBASEWINDOW* record, BOOL raise) {
  if (!record) return FALSE;
  record->denyCloseDepth += raise ? 1 : -1;
  ZELWindowChangeFlags(record, ZELWF_DENYCLOSE, record->denyCloseDepth > 0 || record->denyCloseAtCreation);
  ZELBASESKIN* skin = record->skin.IsSet() ? record->skin.get() : nullptr;
  if (!skin) return TRUE;
  for (int i = 0; i < kCloseLayerSearch && i < skin->layerCount; ++i) {
    SkinLayer& layer = skin->layers[i];
    if (layer.clickScript.find("$system.close()") == std::string::npos) continue;
    // -1 hands the layer back to the mouse (a fixed 0 would keep it from showing hover).
    {
      SkinStateLock hold(skin);
      layer.word = (record->flags & ZELWF_DENYCLOSE) ? kLayerDisabled : -1;
    }
    if (record->window && IsWindow(record->window)) RedrawLayer(record->window, skin, i);
    break;
  }
  return TRUE;
}

BOOL ZELUserInputAllowed(HWND window) {
  const bool locked = !ZELIsUserInputEnabled(window);
  if (!locked) return ZELWindowAcceptsInput(window) ? TRUE : FALSE;
  const ZELContainerPtr container = ZELGetBaseContainerPtr(GetBaseContainerWindow(window));
  if (container.IsSet() && (container->flags & WB_ALLOWSZEL) &&
      ZELDeliverMouseEvent(window, "ZELOnUserInputEnabled", container) == ZELACTION_CONTINUE)
    return TRUE;
  return FALSE;
}

DWORD ZELDeliverMouseEvent(HWND window, const char* eventName, const ZELContainerPtr& container) {
  if (!window || !container.IsSet() || !container->window) return kNoDelivery;
  POINT at{};
  GetCursorPos(&at);
  char name[64] = {};
  if (WindowFromPoint(at) != window || !GetClassNameA(window, name, sizeof name) ||
      strcmp(name, "Internet Explorer_Server") != 0)
    return kNoDelivery;
  IHTMLElement* element = ZELElementUnderCursor(container->window);
  IDispatch* object = nullptr;
  if (element) element->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
  VARIANT argument;
  VariantFromDispatch(&argument, object);
  const DWORD answer = ZELDeliverAPC(container->window, eventName, nullptr, ZELPageContainerOf(container), &argument,
                                     nullptr, ZELAPC_ACTION, nullptr, 0, nullptr);
  if (object) object->Release();
  if (element) element->Release();
  return answer;
}
