// The ZELRadio class as page script uses it, in a real page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/variants.h"
#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "call/sound/radio.h"
#include "call/sound_graph/media_fixtures.h"
#include "platform/audio_file_device.h"

namespace {

using bridgetest::TestContainer;
using wavtest::FileDevice;
using wavtest::Wav;

// A path as page script writes it in a string literal.
std::string Literal(const std::string& path) {
  // The path goes in unescaped, so a quote or backslash in it would break the script; the mkdtemp
  // paths passed here hold neither.
  return "'" + path + "'";
}

// One radio goes through load, play, pause, stop and close, and the page's log array gathers one
// entry for each state callback. Each step checks the state at once and then waits for its
// callback, so the log's order can be compared as a whole.
TEST(ZELRadioScript, PlayerStatesCallbacksAndErrors) {
  if (!mediatest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed; it makes the media files";
  char tmpl[] = "/tmp/zelcc-radio-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string high = dir + "/high.wma", low = dir + "/low.mp3";
  // The two tones differ in pitch, so the frequency measured in the output tells which file was
  // playing.
  ASSERT_TRUE(mediatest::MakeTone(high, 1000, 14.0, 22050, "wmav2"));
  ASSERT_TRUE(mediatest::MakeTone(low, 500, 3.0, 22050, "libmp3lame"));
  FileDevice device(Wav{8000, 1, {0}});
  auto page = TestContainer::Create("radio", "<p></p>");
  ZELRadioRegisterClass();
  ASSERT_TRUE(ZELRegisterScriptClasses(page));
  auto callbacks = [&](const std::string& count) {
    // Eval gives text, so the count is compared as a string. The match is exact: a surplus
    // callback that had already arrived would let the wait run out after 10 s.
    return bridgetest::PumpUntil([&] { return page->Eval("log.length") == count; }, 10000);
  };

  EXPECT_EQ(page->Eval("var log = []; var r = new ZELRadio(); r.Success + ':' + typeof r.State + ':[' + r.State + ']'"),
            "true:string:[]");
  // The callback gets one argument: element 0 is the state text and element 1 the radio itself, so
  // an entry reads like " loaded true".
  EXPECT_EQ(page->Eval("r.ZELOnStateChange = function (a) { log.push(a[0] + (a[1] === r)); };"
                       "typeof r.ZELOnStateChange"),
            "function");
  EXPECT_EQ(page->Eval("try { r.Load('x'); 'no' } catch (e) { e.number == -2147352562 }"), "true");
  // Without a loaded file Play doesn't throw; it returns a result with Success false and an
  // ErrorCode, and causes no callback.
  EXPECT_EQ(page->Eval("r.Play().Success + ':' + r.Play().ErrorCode + ':' + log.length"), "false:2:0");
  // 22050 samples of 2 bytes on 1 channel give the 44100 bytes per second.
  EXPECT_EQ(page->Eval("var l = r.Load(" + Literal(high) +
                       ", 0); [l.Success, l.PCMChannels, l.PCMBitsPerSample, l.PCMSamplesPerSecond, "
                       "l.PCMBytesPerSecond].join(':')"),
            "true:1:16:22050:44100");
  ASSERT_TRUE(callbacks("1"));
  EXPECT_EQ(page->Eval("r.Play().Success + r.State"), "true loaded playing ");
  ASSERT_TRUE(callbacks("2"));
  EXPECT_EQ(page->Eval("r.Pause().Success + r.State"), "true loaded paused ");
  ASSERT_TRUE(callbacks("3"));
  EXPECT_EQ(page->Eval("r.Position = 12.9; r.Position"), "12.9");
  EXPECT_EQ(page->Eval("r.Stop().Success + '[' + r.State + ']'"), "true[ loaded ]");
  ASSERT_TRUE(callbacks("4"));
  // Four entries for four state changes: setting Position added none, and Stop went back to plain
  // "loaded".
  EXPECT_EQ(page->Eval("log.join('|')"), " loaded true| loaded playing true| loaded paused true| loaded true");
  // The volume doesn't read back as written: 50 returns as 50.119, which equals 100 * 10^(-6/20),
  // the percentage of -6 dB.
  EXPECT_EQ(page->Eval("r.Volume = 50; Math.round(r.Volume * 1000)"), "50119");
  EXPECT_EQ(page->Eval("try { r.State = 'x'; 'written' } catch (e) { e.number == -2147352573 }"), "true");

  // A second file replaces the first: only its tone is heard.
  EXPECT_EQ(page->Eval("r.Load(" + Literal(low) + ", 0).Success + ':' + r.Play().Success"), "true:true");
  // Playback runs in real time, so this wait is what puts the second tone into the output.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(page->Eval("r.Stop().Success"), "true");
  wavtest::Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  // The next line subtracts 8000 from an unsigned size, which would wrap on a shorter output.
  ASSERT_GT(out.samples.size(), 8000u);
  // The 6000 measured samples start 8000 before the end, which leaves out the last 2000, around
  // the stop.
  EXPECT_NEAR(mediatest::Frequency(out.samples, out.rate, out.samples.size() - 8000, 6000), 500.0, 10.0);

  // A function set twice replaces the first; a value that is no object clears it.
  EXPECT_EQ(page->Eval("var other = 0; r.ZELOnStateChange = function () { other++; }; r.Play(); r.Stop(); "
                       "r.ZELOnStateChange = 7; typeof r.ZELOnStateChange"),
            "undefined");
  // Clearing the function in the same script doesn't drop the calls that Play and Stop caused;
  // both are still counted.
  ASSERT_TRUE(bridgetest::PumpUntil([&] { return page->Eval("other") == "2"; }, 10000));
  // After Close the State is empty, Position is 0 and Volume is -1, and a second Close reports
  // false.
  EXPECT_EQ(page->Eval("r.Close().Success + '[' + r.State + ']' + r.Close().Success + r.Position + r.Volume"),
            "true[]false0-1");
  page->Close();
  std::system(("rm -rf " + dir).c_str());
}

TEST(ZELRadioScript, ScopeIsNamedButNeverAnswersAndTheScopeReadsTheRing) {
  if (!mediatest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed; it makes the media files";
  char tmpl[] = "/tmp/zelcc-radio-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  ASSERT_TRUE(mediatest::MakeTone(dir + "/tone.mp3", 1000, 2.0, 8000, "libmp3lame"));
  FileDevice device(Wav{8000, 1, {0}});
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CZELDispatchEx* prototype = CZELDispatchEx::Create(u"ZELRadio", nullptr, ZELRadioGetDispID, ZELRadioInvoke, 0);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT made;
  VariantInit(&made);
  // Invoking DISPID_VALUE with DISPATCH_CONSTRUCT is what "new ZELRadio()" does in script; the new
  // object arrives in made.
  ASSERT_EQ(prototype->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr), S_OK);
  ASSERT_EQ(made.vt, VT_DISPATCH);
  // QueryInterface adds a reference of its own, so radio is released separately from made.
  IDispatchEx* radio = nullptr;
  ASSERT_EQ(made.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&radio)), S_OK);
  BSTR name = SysAllocString(u"Scope");
  DISPID id = 0;
  ASSERT_EQ(radio->GetDispID(name, fdexNameCaseSensitive, &id), S_OK);
  EXPECT_EQ(id, 10);
  VARIANT value;
  VariantInit(&value);
  // The name resolves to an id, yet reading it fails, so GetDispID succeeding doesn't mean that
  // the member has a value.
  EXPECT_EQ(radio->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  SysFreeString(name);

  // This points at the object held in made, so made stays uncleared until the last scope read.
  CZELDispatchEx* object = ZELVariantToDispatchEx(&made);
  BYTE block[320];
  WAVEFORMATEX format{};
  EXPECT_EQ(RadioScopeRead(object, block, sizeof block, &format), 0);  // nothing loaded
  VARIANT args[2];
  VariantFromInt(&args[0], 0);  // arguments come last first
  VariantFromAnsi(&args[1], (dir + "/tone.mp3").c_str());
  DISPPARAMS load{args, nullptr, 2, 0};
  ASSERT_EQ(radio->InvokeEx(1, 0, DISPATCH_METHOD, &load, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(radio->InvokeEx(3, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  // The ring fills only as playback goes on, so early reads may find no block yet; the read that
  // ends the wait has also filled in the format.
  ASSERT_TRUE(bridgetest::PumpUntil([&] { return RadioScopeRead(object, block, sizeof block, &format) == 1; }, 10000));
  EXPECT_EQ(format.nSamplesPerSec, 8000u);
  ASSERT_EQ(radio->InvokeEx(5, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  // Only the path needs clearing; the integer in args[0] owns nothing.
  VariantClear(&args[1]);
  std::system(("rm -rf " + dir).c_str());
  radio->Release();
  VariantClear(&made);
  prototype->Release();
}

}  // namespace
