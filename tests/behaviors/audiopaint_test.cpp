// The audio meter painted by its behavior into the page's window surface: its bar colour where the
// level reaches, the page around it, and no bar once the level falls to 0.
#include <gtest/gtest.h>
#include <platform/surface.h>
#include <platform/windowing.h>

#include <cstdint>
#include <string>

#include "behaviorpage.h"

using behaviortest::PaintedPage;

namespace {

using MeterPainting = PaintedPage;

TEST_F(MeterPainting, TheBarShowsTheLevelAndGoesAtZero) {
  Open("meterpaint.htm",
       "<div id=\"m\" Level=\"50\" Interval=\"20\" Orientation=\"BottomTop\" BarColor=\"#FF0000\" "
       "style=\"behavior:url(#default#ZELAudioMeter);position:absolute;left:20px;top:10px;width:20px;"
       "height:100px\"></div>");
  ShowWindow(window_, SW_SHOW);
  server_ = FindIEServer(window_);
  ASSERT_NE(nullptr, server_);
  ZELBehavior* meter = Behavior("m");
  ASSERT_TRUE(meter && meter->records.audioMeter);
  ASSERT_TRUE(wintest::PumpUntil([&] { return meter->records.audioMeter->lastLevel == 50; }, 3000));
  Repaint();
  EXPECT_EQ(0xFF0000u, Pixel(30, 100)) << std::hex << Pixel(30, 100);
  EXPECT_EQ(0xFF0000u, Pixel(30, 60)) << "the bar's top row";
  EXPECT_NE(0xFF0000u, Pixel(30, 59)) << "above the level";
  EXPECT_NE(0xFF0000u, Pixel(45, 100)) << "beside the element";
  Eval("document.getElementById('m').setAttribute('Level', '0')");
  ASSERT_TRUE(wintest::PumpUntil([&] { return meter->records.audioMeter->lastLevel == 0; }, 3000));
  Repaint();
  EXPECT_NE(0xFF0000u, Pixel(30, 100));
}

}  // namespace
