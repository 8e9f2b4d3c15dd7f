// Drag and drop (see ole.h): drop targets kept as window properties with the registering thread,
// DoDragDrop's loop on the calling thread's input, and files dropped from the desktop handed to a
// registered target.
#include <platform/clipboard.h>
#include <platform/display.h>
#include <platform/gdi.h>
#include <platform/ole.h>
#include <platform/threads.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "com_object.h"
#include "window_internal.h"

namespace {

constexpr char kTargetProperty[] = "OleDropTargetInterface";
constexpr char kTrackerClass[] = "ZelccDragTracker";
constexpr DWORD MK_ALT_KEY = 0x20;

// What a window's property holds: the target (one reference) and the thread that registered it.
struct Registration {
  IDropTarget* target;
  DWORD thread;
};

Registration* RegistrationOf(HWND window) {
  if (!window || !platform::wm::IsLocalWindow(window)) return nullptr;
  return static_cast<Registration*>(GetPropA(window, kTargetProperty));
}

// The window under the point, or its nearest ancestor, that has a target.
HWND TargetWindowAt(POINT point) {
  for (HWND w = WindowFromPoint(point); w; w = GetAncestor(w, GA_PARENT))
    if (RegistrationOf(w)) return w;
  return nullptr;
}

// Calls the target on the thread that registered it (the caller handles what is sent to it meanwhile).
HRESULT OnTargetThread(HWND window, const std::function<HRESULT(IDropTarget*)>& call) {
  Registration* r = RegistrationOf(window);
  if (!r) return E_UNEXPECTED;
  IDropTarget* target = r->target;
  target->AddRef();
  HRESULT hr = E_UNEXPECTED;
  if (r->thread == GetCurrentThreadId())
    hr = call(target);
  else if (!platform::wm::RunOnThread(r->thread, [&] { hr = call(target); }))
    hr = E_UNEXPECTED;
  target->Release();
  return hr;
}

// The buttons and modifier keys held, as the MK_ bits of drag key states.
DWORD KeyState() {
  DWORD keys = 0;
  if (GetKeyState(VK_LBUTTON) & 0x8000) keys |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) & 0x8000) keys |= MK_RBUTTON;
  if (GetKeyState(VK_MBUTTON) & 0x8000) keys |= MK_MBUTTON;
  if (GetKeyState(VK_SHIFT) & 0x8000) keys |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) & 0x8000) keys |= MK_CONTROL;
  if (GetKeyState(VK_MENU) & 0x8000) keys |= MK_ALT_KEY;
  return keys;
}

bool IsKeyMessage(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

// The hidden window of the calling thread that holds the capture during a drag.
HWND CreateTracker() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = kTrackerClass;
    RegisterClassA(&wc);
  });
  return CreateWindowExA(0, kTrackerClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// The drag's side of the targets: which window's target has the drag and what it last allowed.
class Tracking {
 public:
  Tracking(IDataObject* data, DWORD okEffects) : data_(data), ok_(okEffects) {}

  // Moves the drag to the point: DragLeave for a target left, DragEnter for one entered, DragOver
  // while it stays. Answers the effect the target allows (none without a target).
  DWORD MoveTo(POINT point, DWORD keys) {
    point_ = point;
    keys_ = keys;
    HWND over = TargetWindowAt(point);
    const POINTL at{point.x, point.y};
    if (over != window_) {
      Leave();
      if (over) {
        DWORD chosen = ok_;
        IDataObject* data = data_;
        if (OnTargetThread(over, [&](IDropTarget* t) { return t->DragEnter(data, keys, at, &chosen); }) == S_OK) {
          window_ = over;
          effect_ = chosen & ok_;
        }
      }
      return effect_;
    }
    if (!window_) return effect_;
    DWORD chosen = ok_;
    if (FAILED(OnTargetThread(window_, [&](IDropTarget* t) { return t->DragOver(keys, at, &chosen); })))
      chosen = DROPEFFECT_NONE;
    effect_ = chosen & ok_;
    return effect_;
  }

  void Leave() {
    if (window_) OnTargetThread(window_, [](IDropTarget* t) { return t->DragLeave(); });
    window_ = nullptr;
    effect_ = DROPEFFECT_NONE;
  }

  // Drops on the current target when it took the drag: DRAGDROP_S_DROP with Drop's effect, else
  // DRAGDROP_S_CANCEL after DragLeave; a failing Drop's result as it came.
  HRESULT Drop(DWORD* effect) {
    *effect = DROPEFFECT_NONE;
    if (!window_ || effect_ == DROPEFFECT_NONE) {
      Leave();
      return DRAGDROP_S_CANCEL;
    }
    DWORD chosen = ok_;
    const POINTL at{point_.x, point_.y};
    IDataObject* data = data_;
    const DWORD keys = keys_;
    const HRESULT hr = OnTargetThread(window_, [&](IDropTarget* t) { return t->Drop(data, keys, at, &chosen); });
    window_ = nullptr;
    effect_ = DROPEFFECT_NONE;
    if (FAILED(hr)) return hr;
    *effect = chosen & ok_;
    return DRAGDROP_S_DROP;
  }

  POINT point() const { return point_; }
  bool tracked() const { return tracked_; }
  void set_tracked() { tracked_ = true; }

 private:
  IDataObject* data_;
  DWORD ok_;
  HWND window_ = nullptr;
  DWORD effect_ = DROPEFFECT_NONE;
  POINT point_{0, 0};
  DWORD keys_ = 0;
  bool tracked_ = false;
};

// The data of a desktop drop: one CF_HDROP block, copied for each GetData.
class FileDropData final : public IDataObject, public platform::RefCounted {
 public:
  explicit FileDropData(HGLOBAL block) : block_(block) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return platform::Answer<IDataObject>(this, riid, IID_IDataObject, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    std::memset(medium, 0, sizeof *medium);
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    const SIZE_T size = GlobalSize(block_);
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, size);
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(GlobalLock(copy), GlobalLock(block_), size);
    GlobalUnlock(block_);
    GlobalUnlock(copy);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    return format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** formats) override {
    if (formats) *formats = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  HGLOBAL block_;  // the caller's
};

}  // namespace

HRESULT RegisterDragDrop(HWND window, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  if (!IsWindow(window) || !platform::wm::IsLocalWindow(window)) return DRAGDROP_E_INVALIDHWND;
  if (GetPropA(window, kTargetProperty)) return DRAGDROP_E_ALREADYREGISTERED;
  target->AddRef();
  auto* r = new Registration{target, GetCurrentThreadId()};
  if (!SetPropA(window, kTargetProperty, r)) {
    target->Release();
    delete r;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT RevokeDragDrop(HWND window) {
  if (!IsWindow(window)) return DRAGDROP_E_INVALIDHWND;
  Registration* r = RegistrationOf(window);
  if (!r) return DRAGDROP_E_NOTREGISTERED;
  RemovePropA(window, kTargetProperty);
  r->target->Release();
  delete r;
  return S_OK;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  HWND tracker = CreateTracker();
  if (!tracker) return E_OUTOFMEMORY;
  SetCapture(tracker);
  Tracking tracking(data, okEffects);
  HRESULT hr = S_OK;
  for (;;) {
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      hr = DRAGDROP_S_CANCEL;
      break;
    }
    const bool mouse = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
    if (!mouse && !IsKeyMessage(msg.message)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      continue;
    }
    if (GetCapture() != tracker) {  // someone took the mouse away: the drag is over
      hr = DRAGDROP_S_CANCEL;
      break;
    }
    const bool escape = msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE;
    const DWORD keys = KeyState();
    hr = source->QueryContinueDrag(escape, keys);
    if (hr != S_OK) {
      // A drop where the pointer is now, even when no move led there.
      if (hr == DRAGDROP_S_DROP && mouse &&
          (!tracking.tracked() || msg.pt.x != tracking.point().x || msg.pt.y != tracking.point().y))
        tracking.MoveTo(msg.pt, keys);
      break;
    }
    const POINT at = mouse ? msg.pt : tracking.point();
    if (!mouse && !tracking.tracked()) continue;  // no place known yet
    const DWORD shown = tracking.MoveTo(at, keys);
    tracking.set_tracked();
    if (source->GiveFeedback(shown) == DRAGDROP_S_USEDEFAULTCURSORS)
      SetCursor(LoadCursorA(nullptr, shown == DROPEFFECT_NONE ? IDC_NO : IDC_ARROW));
  }
  if (hr == DRAGDROP_S_DROP) {
    hr = tracking.Drop(effect);
  } else {
    tracking.Leave();
  }
  if (GetCapture() == tracker) ReleaseCapture();
  DestroyWindow(tracker);
  return hr;
}

namespace platform::wm {

bool DropFilesOnTarget(HWND window, POINT point, HGLOBAL files) {
  HWND over = nullptr;
  for (HWND w = window; w; w = GetAncestor(w, GA_PARENT))
    if (RegistrationOf(w)) {
      over = w;
      break;
    }
  if (!over) return false;
  auto* data = new FileDropData(files);
  const POINTL at{point.x, point.y};
  const DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  DWORD chosen = allowed;
  const DWORD keys = KeyState();
  if (OnTargetThread(over, [&](IDropTarget* t) { return t->DragEnter(data, keys, at, &chosen); }) == S_OK &&
      (chosen & allowed) != DROPEFFECT_NONE) {
    chosen = allowed;
    OnTargetThread(over, [&](IDropTarget* t) { return t->Drop(data, keys, at, &chosen); });
  } else {
    OnTargetThread(over, [](IDropTarget* t) { return t->DragLeave(); });
  }
  data->Release();
  return true;
}

void ForgetDropTarget(HWND window) {
  auto* r = static_cast<Registration*>(RemovePropA(window, kTargetProperty));
  if (!r) return;
  r->target->Release();
  delete r;
}

}  // namespace platform::wm
