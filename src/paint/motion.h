// Motion images: an animation played from one picture holding every frame side by side (or
// stacked). Window-bound animations step on a timer of the thread that started them; element
// animations step through their behavior. A released record stays valid 5 s for paints already
// queued.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <string>

#include "base/imagerecords.h"

// A window-bound record's frame and timer, read and changed whole: a splash plays on a thread of
// its own while the thread of the window it covers may stop it.
inline std::atomic_ref<LONG> ZELMotionFrame(ZELMOTION* motion) {
  return std::atomic_ref<LONG>(motion->currentFrame);
}
inline std::atomic_ref<UINT_PTR> ZELMotionTimer(ZELMOTION* motion) {
  return std::atomic_ref<UINT_PTR>(motion->timer);
}

BOOL ZELIsValidMotion(const ZELMOTION* motion);
// Starts the frame timer when none runs; period = 1000 / frames per second. 1 when started.
BOOL ZELMotionStart(ZELMOTION* motion);
// Kills the timer and shows the stop-to frame when one is set. 1.
BOOL ZELMotionStop(ZELMOTION* motion);
// One window-bound step at `now` (GetTickCount): nothing before a period has passed, else the next
// frame (wrapping) and the window repainted. 1 when it stepped.
BOOL ZELMotionStep(ZELMOTION* motion, DWORD now);
// One element step: as above, but past the end with stop at last frame `stop` is called (the
// behavior's ZELStop) and the frame stays past the end. 1 when it stepped.
BOOL ZELMotionBehaviorStep(ZELMOTION* motion, DWORD now, void (*stop)(void* context), void* context);
// Stops the animation and drops one reference 5 s later. 1.
BOOL ZELMotionReleaseDeferred(ZELMOTION* motion);

// Where an element's animation settings come from: the element's attribute of the name, else its
// computed style value of the same name. False when neither exists.
class ZELAttributeSource {
 public:
  virtual ~ZELAttributeSource() = default;
  virtual bool Get(const char* name, std::string* value) const = 0;
};
BOOL ReadAttributeOrStyleBool(const ZELAttributeSource& source, const char* name, BOOL defaultValue);
int ReadAttributeOrStyleInt(const ZELAttributeSource& source, const char* name, int defaultValue);
double ReadAttributeOrStyleDouble(const ZELAttributeSource& source, const char* name, double defaultValue);
std::string ReadAttributeOrStyleText(const ZELAttributeSource& source, const char* name);
// Macros expanded, the path resolved.
std::string ReadAttributeOrStylePath(const ZELAttributeSource& source, const char* name);
// "width,height"; false when the value is missing.
BOOL ReadMotionFrameSize(const ZELAttributeSource& source, const char* name, LONG* width, LONG* height);

// Reads the animation of an element into the record while `refreshPending` is set (and clears it):
// picture, frame size, orientation and count, play direction, frame, speed and stop settings. An
// auto-play setting becomes one play request and starts the timer when `restart` is given. 0 for
// an invalid record or an empty picture path, else 1.
BOOL ZELMotionReadAttributes(ZELMOTION* motion, const ZELAttributeSource& source, BOOL* refreshPending,
                             void (*restart)(ZELMOTION* motion, void* context), void* context);
