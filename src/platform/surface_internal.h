// Window surfaces: shared between the window manager, the DCs and the display seam; not part of
// the layer's interface.
#pragma once

#include <platform/surface.h>

#include <atomic>
#include <memory>

#include "gdi_internal.h"

namespace platform::wm {

struct Surface : gdi::Canvas, std::enable_shared_from_this<Surface> {
  Surface(HWND window, DWORD owner);
  ~Surface() override;
  const HWND window;
  const DWORD owner;
  bool layered = false;  // guarded by lock
  // Resizes keeping the top-left pixels (new pixels are 0). Until the pixels are first wanted
  // only the size is kept, so a window set up hidden and sized several times allocates once.
  void Resize(int width, int height);
  // With the lock held: makes the pixels at the kept size if they are not made yet. Called by
  // everything that reads or draws them (DC drawing and reading, the screen, the display).
  void Ready() override;
  void Changed(const RECT& r) override;

 private:
  friend void FlushSurfaceChanges();
  void Allocate(int width, int height);
  bool made_ = false;  // guarded by lock
  int width_ = 0;      // the size to make while not made; guarded by lock
  int height_ = 0;
  RECT dirty_{0, 0, 0, 0};  // guarded by lock
  bool queued_ = false;     // guarded by lock
};

// Tells the owner thread's next message taking that a window changed without new pixels
// (hidden, moved, destroyed): listeners get an empty rectangle.
void NoteWindowGone(HWND window, DWORD owner);
// True when some thread has changes to tell; cheap.
bool SurfaceChangesPending();

// Composes the visible top-level windows (topmost last drawn) into a width x height BGRA
// buffer of screen area (x, y); the desktop shows black.
void ComposeScreen(int x, int y, int width, int height, uint32_t* out);

}  // namespace platform::wm
