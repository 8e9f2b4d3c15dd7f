/*
 * Plays strips of animation frames in windows: a skin's splash laid over the browser host, and
 * moving pictures in static controls. For a splash, a motion record is filled from the skin and
 * passed to a new thread, which creates an outer and an inner window, attaches the record to the
 * inner one, fits both to the host, starts the frames and runs a message loop. Painting and
 * stopping find the record again through the inner window's "ZELSPLASH" property. The record is
 * reference counted, one reference for its creator and one for the window, and whoever takes the
 * property off drops the window's.
 */
#include "windows/splash.h"

#include <platform/controls.h>
#include <platform/process.h>
#include <platform/threads.h>

#include <atomic>

#include "base/heap.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "browser/ibc.h"
#include "paint/motion.h"
#include "paint/skindraw.h"
#include "paint/skinhelpers.h"
#include "paint/skinimages.h"
#include "windows/subclass.h"

namespace {

constexpr const char* kSplashProperty = "ZELSPLASH";
constexpr DWORD kSplashStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// The host and the outer window carry this value under the same property name that holds a record
// pointer on the inner window, so it must not be read as a record.
HANDLE Mark() {
  return reinterpret_cast<HANDLE>(1);
}

// The count is a plain LONG in the record, but several threads change it, so it is reached through
// an atomic view.
std::atomic_ref<LONG> References(ZELMOTION* record) {
  return std::atomic_ref<LONG>(record->references);
}

// The splash record a window carries (the inner window's), or null.
ZELMOTION* SplashRecordOf(HWND window) {
  if (!window) return nullptr;
  DWORD process = 0;
  // The property holds a bare pointer, which means something only in the process that stored it.
  // Windows of other processes and dead handles give null.
  if (!GetWindowThreadProcessId(window, &process) || process != GetCurrentProcessId()) return nullptr;
  auto* record = static_cast<ZELMOTION*>(GetPropA(window, kSplashProperty));
  return ZELIsValidMotion(record) ? record : nullptr;
}

// Frees the record without looking at its count, which is right only while no thread or window has
// been given it.
void FreeRecord(ZELMOTION* record) {
  ZELMotionDestroy(record);
  HeapFreeExt(record);
}

void ShowBrowser(HWND host, UINT flag) {
  if (!IsWindow(host)) return;
  if (HWND browser = FindChildWindow(host, "Shell Embedding", nullptr))
    SetWindowPosExt(browser, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | flag);
}

}  // namespace

ZELContainerPtr ZELFindSkinnedContainer(HWND window) {
  if (!IsWindow(window)) return ZELContainerPtr();
  HWND host = GetDlgItem(GetTopLevelWindowExt(window), kBrowserHostId);
  if (!host) return ZELContainerPtr();
  ZELContainerPtr container = ZELGetBaseContainerPtr(host);
  // An unskinned window's container holds an empty skin.
  if (!container.IsSet() || !SKINHasLayers(container->skin)) return ZELContainerPtr();
  return container;
}

BOOL ZELSplashShow(HWND host) {
  const ZELContainerPtr container = ZELFindSkinnedContainer(host);
  if (!container.IsSet()) return FALSE;
  ZELBASESKIN* skin = container->skin.get();
  // No frame height or no frame rate: no frames to count and no interval to play them at.
  if (skin->splashSize.y <= 0 || skin->splashFramesPerSecond <= 0) return FALSE;
  SetPropA(host, kSplashProperty, Mark());
  // The host's mark and the hidden browser are both undone by ZELSplashRemove.
  ShowBrowser(host, SWP_HIDEWINDOW);
  if (GetDlgItem(host, kSplashWindowId)) return FALSE;

  auto* record = ZELMotionInit(HeapAllocExt(sizeof(ZELMOTION)));
  record->host = host;
  record->position = skin->splashPosition;
  record->frameWidth = skin->splashSize.x;
  record->frameHeight = skin->splashSize.y;
  record->framesPerSecond = skin->splashFramesPerSecond;
  // Milliseconds per frame, cut to a whole number: 25 frames a second give 40, 30 give 33.
  record->period = static_cast<LONG>(1000.0 / skin->splashFramesPerSecond);
  record->autoStop = skin->splashStopAtFirstFrame;
  record->vertical = skin->splashVertical;
  record->currentFrame = 0;
  // Zero or more makes ZELSplashStop leave that frame on show; a negative value would keep the
  // current one.
  record->stopToFrame = 0;

  SKINImageEnsureLoaded(&skin->splashImage, skin);
  const ZELBitmapPtr& source = skin->splashImage.bitmap;
  if (!source.IsSet() || !source->handle) {
    FreeRecord(record);
    return FALSE;
  }
  BITMAP info{};
  GetObjectA(source->handle, sizeof info, &info);
  // Bits are reported only for a DIB section. Asking for one again keeps the 32-bit pixels, alpha
  // included, where a plain copy could be converted to the display's format.
  const UINT copyFlags = info.bmBitsPixel == 32 && info.bmBits ? LR_CREATEDIBSECTION : 0;
  HANDLE copy = CopyImage(source->handle, IMAGE_BITMAP, 0, 0, copyFlags);
  BITMAP measured{};
  if (!copy || !GetObjectA(copy, sizeof measured, &measured)) {
    if (copy) DeleteObject(copy);
    FreeRecord(record);
    return FALSE;
  }
  // From here the record owns the copy, so the failure path below frees the record and does not
  // delete the bitmap itself.
  ZELBitmapSetHandle(record->bitmap.get(), copy);
  record->bitmap->ownsHandle = TRUE;
  // The skin's colour effect for the splash image, applied when the frames are first drawn.
  record->bitmap->effect = skin->splashImage.effect;

  // Once the thread has started the record belongs to it and must not be touched here, since it
  // may be freed at any moment.
  const UINT_PTR thread = _beginthreadex(nullptr, 0, thZELSplash, record, 0, nullptr);
  if (!thread) {
    FreeRecord(record);
    return FALSE;
  }
  // Closing the handle does not stop the thread.
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return TRUE;
}

// A window's messages arrive on the thread that created it, so the splash windows are made here
// and keep animating while the host's thread is busy.
unsigned __stdcall thZELSplash(void* parameter) {
  auto* record = static_cast<ZELMOTION*>(parameter);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  HWND outer = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", kSplashStyle, 0, 0, 0, 0, record->host,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kSplashWindowId)), instance, nullptr);
  HWND inner = outer
                   ? CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", kSplashStyle, 0, 0, 0, 0, outer,
                                     reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kSplashImageId)), instance, nullptr)
                   : nullptr;
  record->outer = outer;
  // Must be set before ZELSplashAttach, which puts the property on this window.
  record->window = inner;
  if (!outer) {
    // Nothing to show and no window whose end would end this thread: the creator's reference goes.
    ZELMotionRelease(record);
    return 0;
  }
  SetPropA(outer, kSplashProperty, Mark());
  ZELEnumChildControlsProc(outer, 0);
  InvalidateRect(outer, nullptr, TRUE);
  if (inner) {
    SetPropA(inner, "TRANSPARENT", Mark());
    ZELEnumChildControlsProc(inner, 0);
  }
  // From here on only the outer window's handle is used: a failed attachment may have freed the record.
  const HWND host = record->host;
  // The order matters: the fit finds the record through the property the attachment sets, and the
  // windows have no size until they are fitted.
  if (ZELSplashAttach(record)) {
    ZELSplashFit(host);
    ZELMotionStart(record);
  }
  // An exception leaving the thread procedure would end the whole program; here it ends just the
  // splash thread.
  try {
    ZELRunMessageLoop(outer, nullptr);
  } catch (...) {
  }
  return 0;
}

BOOL ZELSplashAttach(ZELMOTION* record) {
  if (!ZELIsValidMotion(record)) return FALSE;
  BITMAP info{};
  if (!record->bitmap.IsSet() || !record->bitmap->handle || !GetObjectA(record->bitmap->handle, sizeof info, &info)) {
    ZELMotionRelease(record);
    return FALSE;
  }
  // Counted before the property is set, because from then on another thread can find the record
  // and drop this reference.
  References(record).fetch_add(1);
  record->displayWidth = record->frameWidth;
  record->displayHeight = record->frameHeight;
  if (!record->window || !SetPropA(record->window, kSplashProperty, record)) {
    ZELMotionRelease(record);
    return FALSE;
  }
  // A strip 640 pixels high with frames of 64 has 10 frames; a remainder smaller than a frame is
  // ignored.
  record->frameCount = record->frameHeight > 0 ? info.bmHeight / record->frameHeight : 0;
  return TRUE;
}

BOOL ZELSplashFit(HWND host) {
  if (!ZELFindSkinnedContainer(host).IsSet()) return FALSE;
  UpdateWindow(GetTopLevelWindowExt(host));
  HWND outer = GetDlgItem(host, kSplashWindowId);
  HWND inner = outer ? GetDlgItem(outer, kSplashImageId) : nullptr;
  ZELMOTION* record = SplashRecordOf(inner);
  if (!record) return TRUE;
  RECT r{};
  GetWindowRect(host, &r);
  const LONG width = r.right - r.left, height = r.bottom - r.top;
  // A host smaller than one frame leaves both windows as they are, which is without a size if they
  // were not fitted before.
  if (width < record->displayWidth || height < record->displayHeight) return TRUE;
  // A negative coordinate centres the frame on that axis: a host 800 wide and a frame 200 wide
  // give 400 - 100 = 300.
  const LONG x = record->position.x < 0 ? width / 2 - record->frameWidth / 2 : record->position.x;
  const LONG y = record->position.y < 0 ? height / 2 - record->frameHeight / 2 : record->position.y;
  SetWindowPosExt(outer, nullptr, 0, 0, width, height, SWP_NOZORDER);
  SetWindowPosExt(inner, nullptr, x, y, record->displayWidth, record->displayHeight, SWP_NOZORDER);
  return TRUE;
}

// Drops the window's reference only. The caller needs the creator's reference to keep the record
// alive past this call.
BOOL ZELSplashStop(ZELMOTION* record) {
  if (!ZELIsValidMotion(record)) return FALSE;
  // The splash's thread steps and paints the frames while this one stops them.
  if (const UINT_PTR timer = ZELMotionTimer(record).exchange(0, std::memory_order_relaxed))
    KillW32Timer(timer, nullptr);
  HWND inner = record->window;
  if (record->stopToFrame >= 0) {
    ZELMotionFrame(record).store(record->stopToFrame, std::memory_order_relaxed);
    if (IsWindow(inner)) InvalidateRect(inner, nullptr, FALSE);
  }
  if (IsWindow(inner)) {
    // Paints the last frame now, while the property still leads the paint code to the record.
    UpdateWindow(inner);
    // Only the one who takes the property off drops its reference.
    if (RemovePropA(inner, kSplashProperty)) ZELMotionRelease(record);
  }
  return TRUE;
}

BOOL ZELSplashRemove(HWND host) {
  RemovePropA(host, kSplashProperty);
  if (HWND outer = GetDlgItem(host, kSplashWindowId)) {
    if (ZELMOTION* record = SplashRecordOf(GetDlgItem(outer, kSplashImageId))) {
      ZELSplashStop(record);
      // This is the creator's reference. With the property already off, the window's destruction
      // finds no record and releases nothing twice.
      ZELMotionReleaseDeferred(record);
    }
    // DestroyWindow works only on the thread that created the window, so a splash of another
    // thread is asked by message to close itself.
    if (GetWindowThreadProcessId(outer, nullptr) == GetCurrentThreadId()) {
      DestroyWindow(outer);
    } else {
      PostMessageA(outer, CMSG_DESTROYWND, 0, 0);
    }
  }
  ShowBrowser(host, SWP_SHOWWINDOW);
  return TRUE;
}

void ZELSplashWindowDestroyed(HWND window) {
  ZELMOTION* record = SplashRecordOf(window);
  if (!record || !RemovePropA(window, kSplashProperty)) return;
  // The timer stops before the references go, as a tick must not reach a freed record.
  if (const UINT_PTR timer = ZELMotionTimer(record).exchange(0, std::memory_order_relaxed))
    KillW32Timer(timer, nullptr);
  ZELMotionRelease(record);  // the window's
  ZELMotionRelease(record);  // the creator's: with the window gone no removal will come for it
}

BOOL ZELSplashPaintFrame(HWND window, HDC dc) {
  ZELMOTION* record = SplashRecordOf(window);
  if (!record || !record->bitmap.IsSet() || !record->bitmap->handle) return FALSE;
  const LONG frame = ZELMotionFrame(record).load(std::memory_order_relaxed);
  const RECT place{0, 0, record->displayWidth, record->displayHeight};
  // The offset runs along the strip's direction only: frame 3 of a vertical strip with frames 64
  // high starts at y = 192.
  const int x = record->vertical ? 0 : frame * record->frameWidth;
  const int y = record->vertical ? frame * record->frameHeight : 0;
  return SKINDrawImagePart(&place, record->frameHeight, x, y, record->frameWidth, 0, 255, dc, record->bitmap.get());
}

BOOL ZELStaticSetImage(HWND window, const char* reference, LONG* width, LONG* height) {
  if (!window || !reference || !*reference) return FALSE;
  SetPropA(window, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  ZELSubclassChildControl(window);
  ZELBitmapPtr bitmap;
  ZELMOTION* motion = nullptr;
  SKINLoadImage(reference, &bitmap, 0, nullptr, &motion);
  if (!bitmap.IsSet() || !bitmap->handle) {
    if (motion) ZELMotionRelease(motion);
    return FALSE;
  }
  LONG w = bitmap->width, h = bitmap->height;
  // Reached only after the new image has loaded, so a failed load leaves the old picture in place.
  if (auto* old = static_cast<ZELCCMARSHAL*>(RemovePropA(window, "ZELIMAGE::MARSHAL"))) ZELCCMarshalFree<ZELBitmap>(old);
  bool playing = false;
  // A window that already carries the property gets no second record; the new motion is released
  // and the image is kept as a still.
  if (motion && motion->frameWidth > 0 && motion->frameHeight > 0 && motion->framesPerSecond > 0 &&
      !GetPropA(window, kSplashProperty)) {
    motion->window = window;
    // The window's reference; the one the load gave goes with the window too (ZELSplashWindowDestroyed).
    if (ZELSplashAttach(motion)) {
      // A strip laid out side by side counts its frames across.
      if (!motion->vertical) motion->frameCount = bitmap->width / motion->frameWidth;
      // A start frame outside the strip, such as 8 of 8, falls back to the first.
      if (motion->currentFrame < 0 || motion->currentFrame >= motion->frameCount) motion->currentFrame = 0;
      ZELMotionStart(motion);
      w = motion->frameWidth;
      h = motion->frameHeight;
      playing = true;
    }
  } else if (motion) {
    ZELMotionRelease(motion);
  }
  // A still needs the stored image for painting; a playing window draws from its motion record
  // instead.
  if (!playing) SetPropA(window, "ZELIMAGE::MARSHAL", bitmap.Marshal(0));
  // For an animation this is the size of one frame: 64 and not 512 for eight frames of 64 side by
  // side.
  if (width) *width = w;
  if (height) *height = h;
  InvalidateRect(window, nullptr, TRUE);
  return TRUE;
}

void ZELInstallSplash() {
  const ZELSplashHooks hooks{ZELSplashShow, ZELSplashRemove};
  ZELSetSplashHooks(&hooks);
}
