/*
 * Plays an animation held in one strip picture by moving a frame number along at a fixed rate.
 * ZELMotionReadAttributes fills the record from an element's settings. A window-bound record is
 * then driven by a thread timer through ZELMotionStart, MotionTimerProc and ZELMotionStep, while
 * an element's record is stepped by its caller through ZELMotionBehaviorStep. Both steps work on
 * the same period, lastStep and frame number. The timer callbacks find their record by timer id
 * and check its tag before touching it.
 */
#include "paint/motion.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/args.h"
#include "base/heap.h"
#include "base/strings.h"
#include "base/timers.h"
#include "package/vfs.h"
#include "paint/skinimages.h"

namespace {

constexpr UINT kDeferredRelease = 5000;

void CALLBACK MotionTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  auto* motion = static_cast<ZELMOTION*>(GetW32Timer(nullptr, id));
  if (ZELIsValidMotion(motion)) ZELMotionStep(motion, GetTickCount());
}

void CALLBACK DeferredFree(HWND, UINT, UINT_PTR id, DWORD) {
  auto* motion = static_cast<ZELMOTION*>(GetW32Timer(nullptr, id));
  // Killing the timer first makes this a one-shot, as a Windows timer otherwise keeps firing.
  KillW32Timer(id, nullptr);
  if (!ZELIsValidMotion(motion)) return;
  // Cleared before the release, because the record may be gone afterwards; if other references
  // keep it alive, a later ZELMotionReleaseDeferred can schedule again.
  if (motion->releaseTimer == id) motion->releaseTimer = 0;
  ZELMotionRelease(motion);
}

std::string Trimmed(std::string text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

}  // namespace

BOOL ZELIsValidMotion(const ZELMOTION* motion) {
  return motion && IsValidTaggedRecord(motion, "+ZELMOTION");
}

BOOL ZELMotionStart(ZELMOTION* motion) {
  // A non-zero timer id means the animation already runs, so a second start is refused; a speed of
  // 0 or less would give no usable period.
  if (!ZELIsValidMotion(motion) || ZELMotionTimer(motion).load(std::memory_order_relaxed) != 0 ||
      motion->framesPerSecond <= 0)
    return FALSE;
  // The fraction is cut off: 24 frames per second gives 41 ms, not 41.67.
  motion->period = static_cast<LONG>(1000.0 / motion->framesPerSecond);
  const UINT_PTR timer = ZELSetW32Timer(nullptr, 0, static_cast<UINT>(motion->period), MotionTimerProc, motion);
  ZELMotionTimer(motion).store(timer, std::memory_order_relaxed);
  return timer != 0;
}

BOOL ZELMotionStop(ZELMOTION* motion) {
  if (!ZELIsValidMotion(motion)) return FALSE;
  // The exchange hands the id to one caller, so two threads stopping at once don't both kill the
  // timer.
  if (const UINT_PTR timer = ZELMotionTimer(motion).exchange(0, std::memory_order_relaxed))
    KillW32Timer(timer, nullptr);
  // A negative stopToFrame means none is set and the animation halts on the frame it had reached.
  if (motion->stopToFrame >= 0) ZELMotionFrame(motion).store(motion->stopToFrame, std::memory_order_relaxed);
  if (motion->window && IsWindow(motion->window)) InvalidateRect(motion->window, nullptr, FALSE);
  return TRUE;
}

BOOL ZELMotionStep(ZELMOTION* motion, DWORD now) {
  if (!ZELIsValidMotion(motion)) return FALSE;
  // The subtraction is unsigned, so it stays right when GetTickCount wraps past zero. A tick that
  // comes before the period is over changes nothing.
  if (now - motion->lastStep < static_cast<DWORD>(motion->period)) return FALSE;
  if (motion->window && IsWindow(motion->window)) InvalidateRect(motion->window, nullptr, FALSE);
  const std::atomic_ref<LONG> frame = ZELMotionFrame(motion);
  LONG next = frame.load(std::memory_order_relaxed) + (motion->inversePlay ? -1 : 1);
  // With 8 frames, playing forward from 7 gives 8 and wraps to 0; playing backward from 0 gives -1
  // and wraps to 7.
  if (motion->inversePlay ? next < 0 : next > motion->frameCount - 1)
    next = motion->inversePlay ? motion->frameCount - 1 : 0;
  frame.store(next, std::memory_order_relaxed);
  motion->lastStep = now;
  return TRUE;
}

BOOL ZELMotionBehaviorStep(ZELMOTION* motion, DWORD now, void (*stop)(void* context), void* context) {
  if (!ZELIsValidMotion(motion)) return FALSE;
  if (now - motion->lastStep < static_cast<DWORD>(motion->period)) return FALSE;
  const LONG next = motion->currentFrame + (motion->inversePlay ? -1 : 1);
  const bool past = motion->inversePlay ? next < 0 : next > motion->frameCount - 1;
  if (!past) {
    motion->currentFrame = next;
  } else if (motion->stopAtLastFrame) {
    // The frame is left outside the range, for instance 8 of 8 frames or -1 when playing backward,
    // and not wrapped.
    motion->currentFrame = next;
    if (stop) stop(context);
  } else {
    motion->currentFrame = motion->inversePlay ? motion->frameCount - 1 : 0;
  }
  // Written after `stop` has returned, so the callback must leave the record alive.
  motion->lastStep = now;
  return TRUE;
}

BOOL ZELMotionReleaseDeferred(ZELMOTION* motion) {
  if (!ZELIsValidMotion(motion)) return FALSE;
  ZELMotionStop(motion);
  // A release is already pending; repeated calls within the delay drop one reference between them,
  // not one per call.
  if (motion->releaseTimer) return TRUE;
  motion->releaseTimer = ZELSetW32Timer(nullptr, 0, kDeferredRelease, DeferredFree, motion);
  // Without a timer the reference goes at once rather than never.
  if (!motion->releaseTimer) ZELMotionRelease(motion);
  return TRUE;
}

// The default stands in only when the setting doesn't exist. A setting that is present but blank,
// or holds another word such as "1", reads as FALSE.
BOOL ReadAttributeOrStyleBool(const ZELAttributeSource& source, const char* name, BOOL defaultValue) {
  std::string value;
  if (!source.Get(name, &value)) return defaultValue;
  value = Trimmed(value);
  return !strcasecmp(value.c_str(), "true") || !strcasecmp(value.c_str(), "yes");
}

int ReadAttributeOrStyleInt(const ZELAttributeSource& source, const char* name, int defaultValue) {
  std::string value;
  // Unlike the bool reader, a blank value counts as missing here. Text that isn't a number becomes
  // 0 through atoi, not the default.
  if (!source.Get(name, &value) || Trimmed(value).empty()) return defaultValue;
  return atoi(Trimmed(value).c_str());
}

double ReadAttributeOrStyleDouble(const ZELAttributeSource& source, const char* name, double defaultValue) {
  std::string value;
  if (!source.Get(name, &value) || Trimmed(value).empty()) return defaultValue;
  return atof(Trimmed(value).c_str());
}

std::string ReadAttributeOrStyleText(const ZELAttributeSource& source, const char* name) {
  std::string value;
  source.Get(name, &value);
  return Trimmed(value);
}

std::string ReadAttributeOrStylePath(const ZELAttributeSource& source, const char* name) {
  std::string value = ReadAttributeOrStyleText(source, name);
  if (value.empty()) return value;
  // ExpandMacros works on a heap buffer and may return a different one, so its result replaces
  // `text` and is what gets freed. If it returns null, the unexpanded value goes on to
  // ZELExpandPath.
  char* text = StrDupExt(value.c_str());
  int length = static_cast<int>(value.size()), growth = 0;
  text = ExpandMacros(nullptr, text, &length, &growth, EXPAND_HEAP_TEXT);
  if (text) {
    StrTrimQuotes(text);
    value = text;
    HeapFreeExt(text);
  }
  ZELExpandPath(&value, nullptr);
  return value;
}

BOOL ReadMotionFrameSize(const ZELAttributeSource& source, const char* name, LONG* width, LONG* height) {
  const std::string value = ReadAttributeOrStyleText(source, name);
  if (value.empty()) return FALSE;
  *width = atol(value.c_str());
  // "64,32" gives 64 by 32, and "64" alone gives a height of 0. When the setting is missing both
  // outputs keep their old values.
  const size_t comma = value.find(',');
  *height = comma == std::string::npos ? 0 : atol(value.c_str() + comma + 1);
  return TRUE;
}

BOOL ZELMotionReadAttributes(ZELMOTION* motion, const ZELAttributeSource& source, BOOL* refreshPending,
                             void (*restart)(ZELMOTION* motion, void* context), void* context) {
  if (!ZELIsValidMotion(motion)) return FALSE;
  // A null `refreshPending` means read unconditionally.
  if (refreshPending && !*refreshPending) return TRUE;
  const std::string path = ReadAttributeOrStylePath(source, "ZELMotionImagePath");
  // Leaves before the flag is cleared, so the next call tries again once a path is there.
  if (path.empty()) return FALSE;
  SKINLoadImage(path.c_str(), &motion->bitmap, 32, nullptr, nullptr);
  if (motion->bitmap->handle) {
    ReadMotionFrameSize(source, "ZELMotionFrameSize", &motion->frameWidth, &motion->frameHeight);
    std::string orientation = ReadAttributeOrStyleText(source, "ZELMotionOrientation");
    if (orientation.empty()) orientation = "V";
    // The first letter alone decides, in either case; the cast keeps characters above 127 from
    // reaching tolower as negative values.
    const bool horizontal = tolower(static_cast<unsigned char>(orientation[0])) == 'h';
    motion->vertical = horizontal ? 0 : 1;
    // Whole frames are counted along the strip: a picture 320 high with frames 40 high holds 8. A
    // frame size of 0 gives a count of 0 instead of a division by zero.
    motion->frameCount = horizontal ? (motion->frameWidth > 0 ? motion->bitmap->width / motion->frameWidth : 0)
                                    : (motion->frameHeight > 0 ? motion->bitmap->height / motion->frameHeight : 0);
    motion->inversePlay = ReadAttributeOrStyleBool(source, "ZELMotionInversePlay", motion->inversePlay);
    // -1 marks a record with no frame chosen yet, which begins at the end it plays from.
    if (motion->currentFrame == -1) motion->currentFrame = motion->inversePlay ? motion->frameCount - 1 : 0;
    if (motion->inversePlay && motion->currentFrame < 0) motion->currentFrame = motion->frameCount - 1;
    if (!motion->inversePlay && motion->currentFrame > motion->frameCount - 1) motion->currentFrame = 0;
    // Read after the start frame is worked out, so that frame serves as the default and an
    // explicit setting wins.
    motion->currentFrame = ReadAttributeOrStyleInt(source, "ZELMotionFrame", motion->currentFrame);
    motion->framesPerSecond = ReadAttributeOrStyleDouble(source, "ZELMotionFramesPerSecond", 0);
    motion->stopToFrame = ReadAttributeOrStyleInt(source, "OnStopGoToFrame", -1);
    motion->stopAtLastFrame = ReadAttributeOrStyleBool(source, "AutoStopAtLastFrame", FALSE);
    motion->offsetX = ReadAttributeOrStyleInt(source, "OffsetX", 0);
    motion->offsetY = ReadAttributeOrStyleInt(source, "OffsetY", 0);
  }
  if (motion->autoPlay) {
    // Cleared so that later refreshes don't count another play request for the same setting.
    motion->autoPlay = 0;
    ++motion->playRequests;
    if (motion->framesPerSecond > 0 && restart) restart(motion, context);
  }
  if (refreshPending) *refreshPending = FALSE;
  return TRUE;
}
