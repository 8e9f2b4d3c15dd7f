// The audio meter and the audio scope painted by their behaviors into the page's window surface:
// the meter's bar colour where the level reaches, the page around it, and no bar once the level
// falls to 0; a scope following a sound player's sine shows its spectrum's bar in the sine's
// column and its oscilloscope trace within the sine's swing.
#include <gtest/gtest.h>
#include <platform/surface.h>
#include <platform/windowing.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "behaviorpage.h"
#include "behaviors/audiosources.h"
#include "browser/handles.h"
#include "call/sound/player.h"
#include "platform/audio_file_device.h"
#include "soundkinds.h"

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

using ScopePainting = PaintedPage;

// A sine of `frequency` Hz at `amplitude` of full scale, 8000 samples a second, for `seconds`.
wavtest::Wav Sine(int frequency, double amplitude, int seconds) {
  wavtest::Wav wav{8000, 1, std::vector<int16_t>(static_cast<size_t>(8000 * seconds))};
  for (size_t k = 0; k < wav.samples.size(); ++k) {
    wav.samples[k] = static_cast<int16_t>(32767 * amplitude * std::sin(2 * 3.14159265358979 * frequency * k / 8000.0));
  }
  return wav;
}

TEST_F(ScopePainting, ASinesSpectrumBarAndTraceLieAtTheirPixels) {
  wavtest::FileDevice device(wavtest::Wav{8000, 1, {0}});
  ZELBehaviorAudioInstall();
  const std::string path = device.dir + "/sine.wav";
  // 1 kHz at a quarter of full scale: the trace swings 25 px around the middle of a 100 x 100 scope.
  ASSERT_TRUE(wavtest::WriteWav(path, Sine(1000, 0.25, 5)));
  struct Case {
    const char* name;
    const char* attributes;
    int width, height;
    uint32_t color;
  };
  const Case cases[] = {
      {"spectrum",
       "ASWidth=\"64\" ASSampleWidth=\"1024\" ASBarWidth=\"2\" ASBarSeparation=\"1\" ASBarHeight=\"64\" "
       "ASPaintPeaks=\"0\" ASSignalDivisor=\"200\" ASPowerDecay=\"1\" ASBarColor=\"#FF0000\"",
       128, 64, 0xFF0000},
      {"trace", "ASMode=\"1\" ASSampleWidth=\"512\" ASLineColor=\"#0000FF\"", 100, 100, 0x0000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundPlayRequest request;
    request.path = path;
    request.flags = kSoundAsynchronous;
    LockedPtr<SoundPlayer> player = SoundPlayerStart(request);
    ASSERT_TRUE(player.IsSet());
    CZELDispatchEx* handle = ZELHandleCreate<SoundPlayer>(0, player, nullptr);
    Open(std::string("scope") + c.name + ".htm",
         "<div id=\"s\" " + std::string(c.attributes) +
             " style=\"behavior:url(#default#ZELAudioScope);position:absolute;left:10px;top:10px;width:" +
             std::to_string(c.width) + "px;height:" + std::to_string(c.height) + "px\"></div>");
    ShowWindow(window_, SW_SHOW);
    server_ = FindIEServer(window_);
    ASSERT_NE(nullptr, server_);
    ZELBehavior* scope = Behavior("s");
    ASSERT_TRUE(scope && scope->records.audioScope);
    IHTMLElement* element = nullptr;
    scope->elementSite->GetElement(&element);
    ASSERT_NE(nullptr, element);
    VARIANT source;
    source.vt = VT_DISPATCH;
    source.pdispVal = handle;
    BSTR name = SysAllocString(u"ASSourceData");
    element->setAttribute(name, source, 0);
    SysFreeString(name);
    element->Release();
    EXPECT_EQ("0", Eval("document.getElementById('s').ZELPlay()"));
    // The scope's timer fetches the sound and repaints; the page's own pixels are read back.
    auto lit = [&](int x, int y) { return Pixel(10 + x, 10 + y) == c.color; };
    if (std::string(c.name) == "spectrum") {
      // 512 samples of 8000 Hz: 1 kHz falls in bar 23 (x 46), which stands on the bottom row and
      // rises well above it; its gap, and bars four and more away, stay empty at row 50.
      ASSERT_TRUE(wintest::PumpUntil([&] { return lit(46, 63) && lit(46, 50); }, 3000))
          << std::hex << Pixel(10 + 46, 10 + 63) << " " << Pixel(10 + 46, 10 + 50);
      EXPECT_FALSE(lit(47, 63)) << "the gap beside the bar";
      for (int bar : {2, 19, 27, 40, 60}) EXPECT_FALSE(lit(2 * bar, 50)) << "bar " << bar;
    } else {
      // Every trace pixel lies within the swing (rows 25 .. 75, one pixel of pen either side), and
      // the trace reaches both of its ends and crosses the whole width.
      int top = 100, bottom = -1, left = 100, right = -1;
      ASSERT_TRUE(wintest::PumpUntil(
          [&] {
            top = 100, bottom = -1, left = 100, right = -1;
            Repaint();
            for (int y = 0; y < c.height; ++y) {
              for (int x = 0; x < c.width; ++x) {
                if (!lit(x, y)) continue;
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
              }
            }
            return top <= 27 && bottom >= 73;
          },
          3000))
          << top << ".." << bottom;
      EXPECT_GE(top, 24);
      EXPECT_LE(top, 27);
      EXPECT_GE(bottom, 73);
      EXPECT_LE(bottom, 76);
      EXPECT_LE(left, 2);
      EXPECT_GE(right, 96);
    }
    EXPECT_EQ("0", Eval("document.getElementById('s').ZELStop()"));
    ZELPlaySoundClose(player);
    handle->Release();
    DestroyWindow(window_);
    window_ = nullptr;
  }
}

}  // namespace
