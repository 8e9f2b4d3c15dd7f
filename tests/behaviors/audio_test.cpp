// The audio meter and the audio scope on a real page: where the meter's level comes from and how
// its bar is drawn, the scope's attributes, its pause reset, its spectrum of a sound a sound player
// plays (WAVs made with sox) and its oscilloscope trace.
#include <gtest/gtest.h>
#include <platform/gdi.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "behaviorpage.h"
#include "behaviors/audiometer.h"
#include "behaviors/audioscope.h"
#include "behaviors/audiosources.h"
#include "behaviors/timers.h"
#include "browser/handles.h"
#include "call/sound/player.h"
#include "call/sound/recorder.h"
#include "platform/audio_file_device.h"
#include "soundkinds.h"

using behaviortest::BehaviorPage;

namespace {

// A 32-bit top-down surface cleared to 0, read back as BGRA words.
class Surface {
 public:
  Surface(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // The negative height puts row 0 at the top, which At relies on when it indexes y * width + x.
    // At 32 bits a pixel the rows need no padding, so the width alone is the stride.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    // The bitmap that was selected before is kept because it has to go back into the context
    // before bitmap_ can be deleted.
    old_ = SelectObject(dc_, bitmap_);
    std::fill(bits_, bits_ + width * height, 0u);
  }
  ~Surface() {
    // The order matters: a bitmap still selected into a context cannot be deleted, so the old one
    // is selected back first, then the bitmap goes, then the context.
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // There is no bounds check, so x and y must lie within the width and height given to the
  // constructor.
  DWORD At(int x, int y) const {
    // GDI may batch its drawing calls. Reading the section's memory directly without a flush could
    // show pixels from before the last one.
    GdiFlush();
    return bits_[y * width_ + x];
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  // Points into the memory of bitmap_ and is valid only until the destructor deletes that bitmap;
  // it is not freed on its own.
  DWORD* bits_ = nullptr;
};

// Holds one reference of the element.
class Element {
 public:
  // Takes over the caller's reference without adding one, so the caller must not release it as
  // well. Null is accepted and released as nothing.
  explicit Element(IHTMLElement* element) : element_(element) {}
  ~Element() {
    if (element_) element_->Release();
  }
  // A copy would release the same single reference a second time.
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  IHTMLElement* get() const { return element_; }
  IHTMLElement* operator->() const { return element_; }

 private:
  IHTMLElement* element_;
};

// GetElement hands out a reference that the caller must release; the tests do so by wrapping the
// result in Element.
IHTMLElement* ElementOfBehavior(ZELBehavior* behavior) {
  IHTMLElement* element = nullptr;
  behavior->elementSite->GetElement(&element);
  return element;
}

// Only the name's string is made and freed here. The value stays the caller's to clear, which
// SetText and SetObject handle differently.
void SetAttribute(IHTMLElement* element, const char16_t* name, VARIANT value) {
  BSTR n = SysAllocString(name);
  element->setAttribute(n, value, 0);
  SysFreeString(n);
}

void SetText(IHTMLElement* element, const char16_t* name, const char16_t* text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  SetAttribute(element, name, v);
  // Frees the string allocated above, since setting an attribute does not take over its argument.
  VariantClear(&v);
}

// The variant borrows the object: no reference is added and VariantClear is not called, as it
// would release the reference the caller still holds and releases itself.
void SetObject(IHTMLElement* element, const char16_t* name, IDispatch* object) {
  VARIANT v;
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  SetAttribute(element, name, v);
}

HRESULT NoNames(CZELDispatchEx*, const WCHAR*, DWORD, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}
HRESULT NoMembers(CZELDispatchEx*, DISPID id, LCID, WORD flags, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  // Succeeds only for the pair id 0 and flags 0, and even then leaves the result variant
  // untouched.
  return id == 0 && flags == 0 ? S_OK : DISP_E_MEMBERNOTFOUND;
}

// A call whose voice engine says input 9, output 0.
LONG FakeLevel(const VARIANT*, BOOL output) {
  return output ? 0 : 9;
}

// Swaps the behaviors' call audio functions for the fake ones for the length of a scope.
class CallTable {
 public:
  // The current table is saved in the initializer list, before the body replaces it.
  CallTable() : saved_(ZELGetBehaviorCallAudio()) {
    const ZELBehaviorCallAudio fake{FakeLevel, nullptr, nullptr};
    ZELSetBehaviorCallAudio(&fake);
  }
  // Runs even when a failed ASSERT leaves the test early, so the fake level does not reach later
  // tests.
  ~CallTable() { ZELSetBehaviorCallAudio(&saved_); }

 private:
  ZELBehaviorCallAudio saved_;
};

// Reads the attributes and asks for the level by direct calls, so the result of each source type
// can be checked without waiting for the meter's timer.
TEST_F(BehaviorPage, AMetersLevelComesFromItsSourceOrItsLevelAttribute) {
  Open("meterlevel.htm",
       "<div id=\"m\" Orientation=\"BottomTop\" style=\"behavior:url(#default#ZELAudioMeter);width:20px;height:100px\">"
       "</div>");
  ZELBehavior* behavior = Behavior("m");
  ASSERT_TRUE(behavior && behavior->records.audioMeter);
  ZELAudioMeterRecord* meter = behavior->records.audioMeter;
  Element element(ElementOfBehavior(behavior));
  CallTable calls;
  CZELDispatchEx* call = CZELDispatchEx::Create(u"ZELSIP", nullptr, NoNames, NoMembers, 0);
  SetObject(element.get(), u"SourceData", call);
  struct Case {
    const char16_t* type;
    const char16_t* level;  // the element's "Level", or none
    LONG expected;
  };
  // The halving is integer division: (9 + 0) / 2 is 4, and 4 x 11 is 44, while INPUT alone gives 9
  // x 11 = 99. The case with a Level must stay last, because the attribute remains on the element
  // and would decide the cases after it.
  const Case cases[] = {
      {u"BOTH", nullptr, 44},  // (9 + 0) / 2 x 11
      {u"INPUT", nullptr, 99}, {u"OUTPUT", nullptr, 0},
      {u"other", nullptr, 0},  {u"BOTH", u"70", 70},  // the attribute wins over any source
  };
  for (const Case& c : cases) {
    SetText(element.get(), u"SourceType", c.type);
    if (c.level) SetText(element.get(), u"Level", c.level);
    behavior->refreshPending = 1;
    ReadAudioMeterAttributes(meter, element.get());
    // The label takes the first four characters of the type, so a type in the table needs at least
    // four; BOTH is exactly that long.
    EXPECT_EQ(c.expected, AudioMeterGetLevel(meter)) << std::string(c.type, c.type + 4);
  }
  // A value that is no source gives 0.
  SetText(element.get(), u"SourceData", u"12345");
  // The last case left Level at 70, which would win over the source again, so it is removed before
  // the invalid source is tested.
  BSTR level = SysAllocString(u"Level");
  element->removeAttribute(level, 0, nullptr);
  SysFreeString(level);
  behavior->refreshPending = 1;
  ReadAudioMeterAttributes(meter, element.get());
  EXPECT_EQ(0, AudioMeterGetLevel(meter));
  // Drops the test's own reference, which SetObject did not give away.
  call->Release();
}

TEST_F(BehaviorPage, AMeterDrawsOnlyItsBarAndNothingWithoutAnOrientation) {
  Open("meterbar.htm",
       "<div id=\"up\" Orientation=\"BottomTop\" BarColor=\"#FF0000\" "
       "style=\"behavior:url(#default#ZELAudioMeter);width:20px;height:100px\"></div>"
       "<div id=\"right\" Orientation=\"leftright\" BarColor=\"#0000FF\" "
       "style=\"behavior:url(#default#ZELAudioMeter);width:100px;height:20px\"></div>"
       "<div id=\"none\" BarColor=\"#FF0000\" style=\"behavior:url(#default#ZELAudioMeter);width:20px;height:100px\">"
       "</div>");
  struct Case {
    const char* id;
    int width, height;
    LONG level;
    BOOL drawn;
    POINT inside, outside;  // a pixel of the bar, and one just past its end
    DWORD color;
  };
  // The pixel pairs pin the bar's exact end. Level 44 in a height of 100 fills rows 56 to 99 from
  // the bottom, so row 56 is lit and row 55 is not. Level 30 in a width of 100 fills columns 0 to
  // 29. The colours are BGRA words with full alpha, so #FF0000 reads back as 0xFFFF0000.
  const Case cases[] = {
      {"up", 20, 100, 44, TRUE, {10, 56}, {10, 55}, 0xFFFF0000},
      {"right", 100, 20, 30, TRUE, {29, 10}, {30, 10}, 0xFF0000FF},
      {"none", 20, 100, 44, FALSE, {10, 99}, {10, 0}, 0xFFFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ZELBehavior* behavior = Behavior(c.id);
    ASSERT_TRUE(behavior && behavior->records.audioMeter);
    Element element(ElementOfBehavior(behavior));
    behavior->refreshPending = 1;
    ReadAudioMeterAttributes(behavior->records.audioMeter, element.get());
    // Set by hand after the attributes are read, so the bar's length depends on the case alone and
    // not on a source or a timer.
    behavior->records.audioMeter->lastLevel = c.level;
    Surface surface(c.width, c.height);
    const RECT rect{0, 0, c.width, c.height};
    EXPECT_EQ(c.drawn, AudioMeterPaint(behavior->records.audioMeter, surface.dc(), POINT{0, 0}, &rect));
    // Without an orientation the pixel must still hold the 0 that Surface was cleared to.
    EXPECT_EQ(c.drawn ? c.color : 0u, surface.At(c.inside.x, c.inside.y));
    EXPECT_EQ(0u, surface.At(c.outside.x, c.outside.y));
  }
}

// Follows the whole path from a playing sound through its handle and the meter's own timer to
// lastLevel, and back to 0 once the sound is closed.
TEST_F(BehaviorPage, AMetersTimerFollowsAPlayingSound) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  wavtest::FileDevice device(wavtest::Wav{8000, 1, {0}});
  ZELBehaviorAudioInstall();  // the program's sources, whatever an earlier test left
  Open("meterlive.htm",
       "<div id=\"m\" Interval=\"20\" Orientation=\"leftright\" "
       "style=\"behavior:url(#default#ZELAudioMeter);width:100px;height:10px\"></div>");
  ZELBehavior* behavior = Behavior("m");
  ASSERT_TRUE(behavior && behavior->records.audioMeter);
  const std::string path = device.dir + "/tone.wav";
  // Three seconds of a 1 kHz tone at half amplitude, as long as the longest wait for a level
  // below, so the sound does not run out before the meter has had its chance to read it.
  ASSERT_EQ(0, std::system(("sox -n -r 8000 -b 16 -c 1 " + path + " synth 3 sine 1000 vol 0.5").c_str()));
  SoundPlayRequest request;
  request.path = path;
  // The start has to return while the sound still plays, because the meter's timer only runs when
  // the test pumps messages.
  request.flags = kSoundAsynchronous;
  LockedPtr<SoundPlayer> player = SoundPlayerStart(request);
  ASSERT_TRUE(player.IsSet());
  // Wraps the player in a dispatch object, the form in which an attribute can hold it as a source.
  CZELDispatchEx* handle = ZELHandleCreate<SoundPlayer>(0, player, nullptr);
  Element element(ElementOfBehavior(behavior));
  SetObject(element.get(), u"SourceData", handle);
  // The level timer reads the source and keeps the sound's level.
  EXPECT_TRUE(wintest::PumpUntil([&] { return behavior->records.audioMeter->lastLevel > 0; }, 3000));
  // A stopped sound is silent, whatever level its last block had.
  ZELPlaySoundClose(player);
  // The level was above 0 just before, so reaching 0 here shows a fresh reading and not the
  // starting value.
  EXPECT_TRUE(wintest::PumpUntil([&] { return behavior->records.audioMeter->lastLevel == 0; }, 3000));
  handle->Release();
}

// The recorder measures its blocks on its own thread while the meter's timer reads the level on
// the page's: both under the audio object's lock (a race here is what the thread sanitizer sees).
TEST_F(BehaviorPage, AMetersTimerFollowsARecording) {
  // Three seconds of input at 8000 samples a second, filled below with a 500 Hz sine, which has 16
  // samples to a period.
  wavtest::Wav input{8000, 1, std::vector<int16_t>(8000 * 3)};
  for (size_t k = 0; k < input.samples.size(); ++k) {
    input.samples[k] = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265358979 * 500 * k / 8000.0));
  }
  wavtest::FileDevice device(input);
  ZELBehaviorAudioInstall();
  Open("meterrecord.htm",
       "<div id=\"m\" Interval=\"10\" Orientation=\"leftright\" "
       "style=\"behavior:url(#default#ZELAudioMeter);width:100px;height:10px\"></div>");
  ZELBehavior* behavior = Behavior("m");
  ASSERT_TRUE(behavior && behavior->records.audioMeter);
  // Asks for the input's own format: one channel, 8000 samples a second, 16 bits.
  LockedPtr<WaveRecorder> recorder = WaveRecorderStart(nullptr, -1, 1, 8000, 16, "", "", 1.0);
  ASSERT_TRUE(recorder.IsSet());
  CZELDispatchEx* handle = ZELHandleCreate<WaveRecorder>(0, recorder, nullptr);
  Element element(ElementOfBehavior(behavior));
  SetObject(element.get(), u"SourceData", handle);
  EXPECT_TRUE(wintest::PumpUntil([&] { return behavior->records.audioMeter->lastLevel > 0; }, 3000));
  // Some more readings while the thread goes on measuring.
  wintest::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(0, ZELRecordSoundClose(recorder));
  EXPECT_TRUE(wintest::PumpUntil([&] { return behavior->records.audioMeter->lastLevel == 0; }, 3000));
  handle->Release();
}

// A scope of the element read for its rectangle, its buffers made, and running.
ZELAudioScopeRecord* Prepare(ZELBehavior* behavior, int width, int height) {
  ZELAudioScopeRecord* painter = behavior->records.audioScope;
  // The scope must exist before the attributes are read, since the read fills in its sizes.
  AudioScope* scope = ZELAudioScopeEnsure(painter);
  Element element(ElementOfBehavior(behavior));
  const RECT rect{0, 0, width, height};
  behavior->refreshPending = 1;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(ReadAudioScopeAttributes(painter, element.get(), &rect));
  // Comes after the read, because the buffers are made to the sizes the attributes have just set.
  ZELAudioScopeAllocate(scope);
  painter->users = 1;
  painter->lastPaint = GetTickCount();  // no pause: the first paint keeps the samples
  return painter;
}

TEST_F(BehaviorPage, AScopesAttributesSetItsSizesAndColours) {
  Open("scopeattr.htm",
       "<div id=\"a\" ASSampleWidth=\"100\" ASLineColor=\"#00FF00\" "
       "style=\"behavior:url(#default#ZELAudioScope);width:80px;height:50px\"></div>"
       "<div id=\"b\" ASSampleRate=\"44100\" ASColor=\"#FF0000\" ASPeakColor=\"#0000FF\" "
       "style=\"behavior:url(#default#ZELAudioScope);width:80px;height:50px\"></div>");
  ZELAudioScopeRecord* a = Prepare(Behavior("a"), 80, 50);
  // A sample width of 100 is rounded up to the next power of two, 128.
  EXPECT_EQ(128u, a->scope->blockBytes);
  EXPECT_EQ(128u, a->scope->analysisBytes);
  EXPECT_EQ(80u, a->scope->barCount);  // one bar per pixel of width
  EXPECT_EQ(40u, a->scope->barScale);
  EXPECT_EQ(8000u, a->scope->sampleRate);
  EXPECT_EQ(5, a->barWidth);  // the height's tenth
  EXPECT_EQ(1, a->barSeparation);
  // ASLineColor is the only colour given here, so it has to serve the trace, the bars and the
  // peaks alike.
  for (DWORD color : {a->traceColor, a->barColor, a->peakColor}) EXPECT_EQ(0xFF00FF00u, color);
  ZELAudioScopeRecord* b = Prepare(Behavior("b"), 80, 50);
  EXPECT_EQ(512u, b->scope->blockBytes);  // 441 rounded up
  // ASColor gives the trace and the bars their colour, while the peaks take their own from
  // ASPeakColor.
  EXPECT_EQ(0xFFFF0000u, b->traceColor);
  EXPECT_EQ(0xFFFF0000u, b->barColor);
  EXPECT_EQ(0xFF0000FFu, b->peakColor);
  // The edges of the rounding: 0 stays 0, and a number that is already a power of two is not
  // doubled.
  EXPECT_EQ(0u, AudioScopeRoundUp(0));
  EXPECT_EQ(1u, AudioScopeRoundUp(1));
  EXPECT_EQ(1024u, AudioScopeRoundUp(1024));
}

TEST_F(BehaviorPage, AScopeStartsFromEmptyBuffersAfterAPause) {
  Open("scopepause.htm",
       "<div id=\"s\" ASRefreshInterval=\"40\" style=\"behavior:url(#default#ZELAudioScope);width:40px;height:40px\">"
       "</div>");
  ZELAudioScopeRecord* painter = Prepare(Behavior("s"), 40, 40);
  AudioScope* scope = painter->scope.get();
  Surface surface(40, 40);
  const RECT rect{0, 0, 40, 40};
  painter->users = 0;  // only the reset is looked at
  // The two pauses lie on either side of 400 ms, ten times the refresh interval of 40: after 300
  // ms the buffers must be kept, after 1000 ms cleared.
  for (DWORD pause : {300u, 1000u}) {
    // Marks one bar and its cap with values other than 0, so that a reset can be told from buffers
    // left alone.
    scope->barLevels[3] = 5000;
    scope->capPositions[3] = 7;
    // Moves the last paint back in time instead of sleeping through the pause.
    painter->lastPaint = GetTickCount() - pause;
    AudioScopePaint(painter, surface.dc(), &rect);
    const bool reset = pause > 400;
    EXPECT_EQ(reset ? 0u : 5000u, scope->barLevels[3]) << pause;
    EXPECT_EQ(reset ? 0u : 7u, scope->capPositions[3]) << pause;
  }
}

// Puts a known sine straight into the sample block, paints once and compares each lit pixel with
// the place its samples should have.
TEST_F(BehaviorPage, AnOscilloscopeTraceLiesOnTheSamples) {
  Open("scopetrace.htm",
       "<div id=\"s\" ASMode=\"1\" ASSampleWidth=\"512\" ASLineColor=\"#FFFFFF\" "
       "style=\"behavior:url(#default#ZELAudioScope);width:100px;height:100px\"></div>");
  ZELAudioScopeRecord* painter = Prepare(Behavior("s"), 100, 100);
  AudioScope* scope = painter->scope.get();
  ASSERT_EQ(512u, scope->blockBytes);
  // 256 samples of two bytes fill the 512-byte block exactly; the copy below depends on that.
  std::vector<INT16> samples(256);
  for (size_t k = 0; k < samples.size(); ++k) {
    // A period of 64 samples gives four waves in the block. The amplitude of 8000 comes to 8000 x
    // 100 / 32767, about 24 pixels either side of the centre.
    samples[k] = static_cast<INT16>(8000 * std::sin(2 * 3.14159265358979 * k / 64));
  }
  std::memcpy(scope->sampleBlock, samples.data(), 512);
  Surface surface(100, 100);
  const RECT rect{0, 0, 100, 100};
  AudioScopePaint(painter, surface.dc(), &rect);
  // Where frame k lands: x = k x step, y = sample x width / 32767 + centre.
  const float scale = 100.0f / 32767.0f;
  const float step = 100.0f / 256.0f;
  int lit = 0;
  for (int x = 0; x < 100; ++x) {
    for (int y = 0; y < 100; ++y) {
      // The mask drops the alpha byte, so a pixel counts as lit only by its colour.
      if ((surface.At(x, y) & 0xFFFFFF) == 0) continue;
      ++lit;
      bool near = false;
      for (size_t k = 1; k < samples.size() && !near; ++k) {
        const int fx = static_cast<int>(k * step);
        const int fy = static_cast<int>(samples[k] * scale + 50.0f);
        // One pixel of tolerance is enough for the lines between samples: at this amplitude and
        // period, neighbours differ by at most about 2.4 rows, so the ranges around the two ends
        // meet.
        near = std::abs(fx - x) <= 1 && std::abs(fy - y) <= 1;
      }
      EXPECT_TRUE(near) << x << "," << y;
    }
  }
  // The loop above would pass on an empty surface, so this demands more than one lit pixel for
  // each column on average.
  EXPECT_GT(lit, 100);
}

// The column of the first highest bar (bars are 2 px apart, bar colour red).
int HighestBar(const Surface& surface, int bars) {
  // Stays -1 when no bar is lit, which the caller can tell from bar 0. The surface must be at
  // least 2 x bars - 1 pixels wide, since At does not check its range.
  int best = -1, bestHeight = 0;
  for (int j = 0; j < bars; ++j) {
    int height = 0;
    for (int y = 0; y < surface.height(); ++y) height += surface.At(2 * j, y) == 0xFFFF0000 ? 1 : 0;
    // The strict comparison keeps the leftmost of several bars of equal height.
    if (height > bestHeight) {
      best = j;
      bestHeight = height;
    }
  }
  return best;
}

// Checks the layout of the bars and not which one is highest: each of the 64 bars has an even
// column to itself, with an empty odd column after it.
TEST_F(BehaviorPage, SpectrumBarsAndPeaksStandInTheirColumns) {
  Open("scopebars.htm",
       "<div id=\"s\" ASWidth=\"64\" ASSampleWidth=\"1024\" ASBarWidth=\"2\" ASBarSeparation=\"1\" "
       "ASBarHeight=\"64\" ASPaintPeaks=\"1\" ASSignalDivisor=\"1000\" ASBarColor=\"#FF0000\" "
       "ASPeakColor=\"#00FF00\" style=\"behavior:url(#default#ZELAudioScope);width:128px;height:64px\"></div>");
  ZELAudioScopeRecord* painter = Prepare(Behavior("s"), 128, 64);
  AudioScope* scope = painter->scope.get();
  ASSERT_EQ(1024u, scope->blockBytes);
  std::vector<INT16> samples(512);
  for (size_t k = 0; k < samples.size(); ++k)
    samples[k] = static_cast<INT16>(12000 * std::sin(2 * 3.14159265358979 * 1000 * k / 8000.0));
  std::memcpy(scope->sampleBlock, samples.data(), 1024);
  Surface surface(128, 64);
  const RECT rect{0, 0, 128, 64};
  AudioScopePaint(painter, surface.dc(), &rect);
  int withBar = 0;
  for (int j = 0; j < 64; ++j) {
    for (int y = 0; y < 64; ++y) EXPECT_EQ(0u, surface.At(2 * j + 1, y) & 0xFFFFFF) << "gap of bar " << j;
    // Down a bar's column: background, its (falling) peak, background, then its bar to the bottom.
    auto skip = [&](int y, auto is) {
      while (y < 64 && is(surface.At(2 * j, y))) ++y;
      // The loop tests y before it reads the pixel, so once y is 64 further skips return 64
      // without reading outside the surface.
      return y;
    };
    auto background = [](DWORD p) { return (p & 0xFFFFFF) == 0; };
    int y = skip(0, background);
    y = skip(y, [](DWORD p) { return p == 0xFF00FF00u; });
    y = skip(y, background);
    // In a column without a bar the skips have already run to 64, so barTop is 64 and the bar is
    // not counted below.
    const int barTop = y;
    y = skip(y, [](DWORD p) { return p == 0xFFFF0000u; });
    // A foreign colour, or background below the bar, stops one of the skips early and leaves y
    // short of 64.
    EXPECT_EQ(64, y) << "bar " << j;
    if (barTop < 64) ++withBar;
  }
  EXPECT_GT(withBar, 0);
}

// Plays two tones one after the other through the same scope and compares the columns of their
// highest bars.
TEST_F(BehaviorPage, ASpectrumOfAPlayedSinePeaksInTheBarOfItsFrequency) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  wavtest::FileDevice device(wavtest::Wav{8000, 1, {0}});
  Open("scopesine.htm",
       "<div id=\"s\" ASWidth=\"64\" ASSampleWidth=\"1024\" ASBarWidth=\"2\" ASBarSeparation=\"1\" "
       "ASBarHeight=\"64\" ASPaintPeaks=\"0\" ASSignalDivisor=\"1000\" ASBarColor=\"#FF0000\" "
       "style=\"behavior:url(#default#ZELAudioScope);width:128px;height:64px\"></div>");
  ZELBehavior* behavior = Behavior("s");
  ASSERT_TRUE(behavior && behavior->records.audioScope);
  Element element(ElementOfBehavior(behavior));
  int peaks[2] = {-1, -1};
  const int frequencies[2] = {1000, 3000};
  for (int i = 0; i < 2; ++i) {
    const std::string path = device.dir + "/tone" + std::to_string(frequencies[i]) + ".wav";
    const std::string make =
        "sox -n -r 8000 -b 16 -c 1 " + path + " synth 2 sine " + std::to_string(frequencies[i]) + " vol 0.5";
    ASSERT_EQ(0, std::system(make.c_str()));
    SoundPlayRequest request;
    request.path = path;
    request.flags = kSoundAsynchronous;
    LockedPtr<SoundPlayer> player = SoundPlayerStart(request);
    ASSERT_TRUE(player.IsSet());
    CZELDispatchEx* handle = ZELHandleCreate<SoundPlayer>(0, player, nullptr);
    // The source is set before Prepare, because Prepare is what reads the scope's attributes.
    SetObject(element.get(), u"ASSourceData", handle);
    ZELAudioScopeRecord* painter = Prepare(behavior, 128, 64);
    // The ring holds the sample width: a full one is the newest 64 ms.
    ASSERT_TRUE(wintest::PumpUntil([&] { return AudioScopeFetchSamples(painter->scope.get()) == 1024; }, 3000));
    Surface surface(128, 64);
    const RECT rect{0, 0, 128, 64};
    AudioScopePaint(painter, surface.dc(), &rect);
    peaks[i] = HighestBar(surface, 64);
    // Ends this tone before the next pass starts its own player and ties the scope to that one.
    ZELPlaySoundClose(player);
    handle->Release();
  }
  // Above 0 rules out both a spectrum without bars, which gives -1, and a peak in the very first
  // bar. The next check asks only for order: 3000 Hz must stand to the right of 1000 Hz.
  EXPECT_GT(peaks[0], 0);
  EXPECT_GT(peaks[1], peaks[0]);
}

}  // namespace
