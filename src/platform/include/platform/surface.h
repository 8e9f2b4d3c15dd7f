// Window surfaces as the display back end and screenshots see them.
//
// Each top-level window owns one premultiplied BGRA surface of its window size (a 32-bit DIB's
// byte order, rows top-down); its child windows draw into their place in it. Only layered windows
// whose pixels UpdateLayeredWindow gave with ULW_ALPHA are `layered` (their alpha counts); all others
// are shown opaque (their alpha bytes mean nothing: GDI leaves 0 there).
//
// Changes are coalesced per window and told to the listeners on the window's own thread when it
// next takes messages (GetMessage, PeekMessage, FlushSurfaceChanges): the rectangle in surface
// coordinates, or an empty rectangle when the window was hidden, moved or destroyed.
#pragma once

#include <platform/types.h>

#include <functional>
#include <memory>
#include <mutex>

namespace platform::wm {

struct SurfacePixels {
  const BYTE* pixels = nullptr;  // null when the window has no surface
  int width = 0;
  int height = 0;
  int stride = 0;
  bool layered = false;  // the pixels carry alpha
  std::shared_ptr<const void> keep;   // the surface outlives its window while this is held
  std::unique_lock<std::mutex> lock;  // the surface stays as it is while this is held
};
// Locks the surface of a top-level window for reading.
SurfacePixels SurfaceOf(HWND topLevel);

using SurfaceListener = std::function<void(HWND topLevel, const RECT& changed)>;
// An id for RemoveSurfaceListener. Listeners run on the thread that owns the window.
int AddSurfaceListener(SurfaceListener listener);
void RemoveSurfaceListener(int id);
// Tells the listeners what changed in the calling thread's windows.
void FlushSurfaceChanges();

}  // namespace platform::wm

// Writes what a window shows (its part of its top-level window's surface, opaque unless layered)
// as a PNG file. FALSE with the error of the window or the file.
BOOL ZelccSaveWindowImage(HWND window, LPCSTR path);
