// Motion images: timer periods, frame counts from the element's settings, stepping forwards and
// backwards, stopping at the last frame and the deferred release.
#include "paint/motion.h"

#include <gtest/gtest.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <map>
#include <string>

#include "paintutil.h"

namespace {

// The tests drive motion records directly: they set fields or hand over settings, call the
// stepping and reading functions, and check the fields afterwards. Attributes is a settings source
// backed by a map, and a missing name is reported as false with the output untouched. Motion owns
// one record for the length of a test. Stepping gets invented tick values, so its results don't
// depend on the real clock; the deferred release is measured against real time.
class Attributes : public ZELAttributeSource {
 public:
  std::map<std::string, std::string> values;
  bool Get(const char* name, std::string* value) const override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    *value = it->second;
    return true;
  }
};

struct Motion {
  Motion() : record(ZELMotionInit(HeapAllocExt(sizeof(ZELMOTION)))) {}
  ~Motion() {
    // A record that no longer checks as valid has already been released, so it must not be
    // released again.
    if (ZELIsValidMotion(record)) ZELMotionRelease(record);
  }
  // A copy would hold the same record, and both destructors would try to release it.
  Motion(const Motion&) = delete;
  Motion& operator=(const Motion&) = delete;
  ZELMOTION* record;
};

TEST(Motion, PeriodsFollowTheFrameRate) {
  // The period is 1000 / fps in whole milliseconds, with the fraction dropped: 1000 / 3 gives 333.
  for (const auto& [fps, period] : {std::pair{10.0, 100}, std::pair{3.0, 333}}) {
    Motion m;
    m.record->framesPerSecond = fps;
    ASSERT_TRUE(ZELMotionStart(m.record));
    EXPECT_EQ(period, m.record->period);
    EXPECT_FALSE(ZELMotionStart(m.record)) << "already running";
    ZELMotionStop(m.record);
    EXPECT_EQ(0u, m.record->timer);
  }
}

TEST(Motion, StepsWrapForwardsAndBackwards) {
  Motion m;
  m.record->frameCount = 10;
  m.record->period = 100;
  m.record->currentFrame = 7;
  std::vector<LONG> frames;
  // Starting at frame 7, tick 100 steps to 8. Tick 150 comes only 50 after that step, less than
  // the period of 100, so nothing is pushed. Ticks 200 and 300 give 9 and then 0, wrapping after
  // the last of ten frames.
  for (DWORD now : {100u, 150u, 200u, 300u}) {
    if (ZELMotionStep(m.record, now)) frames.push_back(m.record->currentFrame);
  }
  EXPECT_EQ((std::vector<LONG>{8, 9, 0}), frames) << "no step before a period passed";
  m.record->inversePlay = 1;
  m.record->currentFrame = 2;
  frames.clear();
  // These ticks are a full period apart, so each call steps and the result needs no check: 2 goes
  // to 1, 0, and then wraps to 9.
  for (DWORD now : {400u, 500u, 600u}) {
    ZELMotionStep(m.record, now);
    frames.push_back(m.record->currentFrame);
  }
  EXPECT_EQ((std::vector<LONG>{1, 0, 9}), frames);

  // An element animation that stops at its last frame asks its behavior to stop.
  int stops = 0;
  m.record->inversePlay = 0;
  m.record->stopAtLastFrame = 1;
  m.record->currentFrame = 9;
  // Tick 700 is again one period after the last step. Instead of wrapping to 0, the frame moves
  // from 9 to 10, equal to the frame count, and the callback runs once with the counter as its
  // context.
  ZELMotionBehaviorStep(
      m.record, 700, [](void* c) { ++*static_cast<int*>(c); }, &stops);
  EXPECT_EQ(1, stops);
  EXPECT_EQ(10, m.record->currentFrame);
}

class MotionFiles : public painttest::Folder {};

TEST_F(MotionFiles, ElementSettingsGiveFrameCounts) {
  // A strip 320 wide cut into frames of 32 gives the 10 frames expected below.
  Write(Host("strip.png"), painttest::Png(painttest::Picture(320, 32, 0xFF808080)));
  Attributes a;
  a.values = {{"ZELMotionImagePath", Sys("strip.png")},
              {"ZELMotionFrameSize", "32,32"},
              {"ZELMotionOrientation", "horizontal"},
              {"ZELMotionFramesPerSecond", "10"}};
  Motion m;
  BOOL refresh = TRUE;
  ASSERT_TRUE(ZELMotionReadAttributes(m.record, a, &refresh, nullptr, nullptr));
  EXPECT_FALSE(refresh);
  EXPECT_EQ(10, m.record->frameCount);
  EXPECT_EQ(0, m.record->currentFrame);
  EXPECT_EQ(-1, m.record->stopToFrame);
  // Past the end: back to the first frame at the next read.
  m.record->currentFrame = 12;
  refresh = TRUE;
  ZELMotionReadAttributes(m.record, a, &refresh, nullptr, nullptr);
  EXPECT_EQ(0, m.record->currentFrame);
  // The single letter is accepted too. Cut vertically, the 32-pixel height holds just one 32-pixel
  // frame.
  a.values["ZELMotionOrientation"] = "V";
  refresh = TRUE;
  ZELMotionReadAttributes(m.record, a, &refresh, nullptr, nullptr);
  EXPECT_EQ(1, m.record->frameCount);
  // Nothing is read again until a refresh is asked for; no picture path, no animation.
  EXPECT_TRUE(ZELMotionReadAttributes(m.record, a, &refresh, nullptr, nullptr));
  refresh = TRUE;
  EXPECT_FALSE(ZELMotionReadAttributes(m.record, Attributes(), &refresh, nullptr, nullptr));
}

TEST(Motion, AReleasedRecordStaysValidForFiveSeconds) {
  // The bare pointer is deliberate: the deferred release disposes of the record, so no Motion may
  // own it.
  ZELMOTION* record = ZELMotionInit(HeapAllocExt(sizeof(ZELMOTION)));
  const DWORD start = GetTickCount();
  ASSERT_TRUE(ZELMotionReleaseDeferred(record));
  MSG message;
  // The 8000 ms limit ends the loop even if the record never becomes invalid. Messages are
  // dispatched throughout, since a timer on this thread can't fire without that.
  while (ZELIsValidMotion(record) && GetTickCount() - start < 8000) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    // Checking stops 200 ms short of the five seconds, so a slow pass through the loop doesn't
    // fail the test.
    if (GetTickCount() - start < 4800) {
      ASSERT_TRUE(ZELIsValidMotion(record));
    }
    Sleep(20);
  }
  EXPECT_FALSE(ZELIsValidMotion(record));
  EXPECT_GE(GetTickCount() - start, 5000u);
}

}  // namespace
