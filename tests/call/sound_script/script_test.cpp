// The sound functions as page script calls them through window.external, on the file device.
#include "call/sound/script.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/threads.h>

#include <string>

#include "browser/basecontainer.h"
#include "browser/pagehost.h"
#include "call/sound/sound_files.h"
#include "call/sound_graph/media_fixtures.h"
#include "platform/audio_file_device.h"

namespace {

using bridgetest::TestContainer;
using namespace soundtest;
using wavtest::FileDevice;
using wavtest::Wav;

std::string Literal(const std::string& text) {
  return "'" + text + "'";
}

// A page whose window.external is a global functions object with the sound table.
struct SoundPage {
  CZELDispatchEx* external;
  std::shared_ptr<TestContainer> page;
  SoundPage() {
    ZELSoundRegisterFunctions();
    external = CZELDispatchEx::Create(u"ZELCC", nullptr, ZELDispatchForwardGetDispID, ZELCCInvokeSound,
                                      ZELDISPATCH_NAMES, nullptr);
    page = TestContainer::Create("sound", "<p></p>", static_cast<IDispatchEx*>(external));
    external->owner = page->Window();
    page->Eval(
        "var e = window.external, log = [];"
        "function ZELOnPlaySoundFinalize(h) { log.push('sound:' + (h ? 'handle' : 'none')); }"
        "function ZELOnPlayRTTTLFinalize(h) { log.push('rtttl:' + (h ? 'handle' : 'none')); }");
  }
  ~SoundPage() {
    page->Close();
    external->Release();
  }
  std::string Eval(const std::string& code) { return page->Eval(code); }
  bool WaitLog(const std::string& count) {
    return bridgetest::PumpUntil([&] { return page->Eval("log.length") == count; }, 10000);
  }
};

TEST(SoundScript, CallChecksBeepAndDevices) {
  FileDevice device(Wav{8000, 1, {0}}, ";mixers=1");
  SoundPage page;
  // Argument counts are exact; a third argument of ZELBeep is converted and not used.
  EXPECT_EQ(page.Eval("try { e.ZELBeep(440, 10); 'no' } catch (x) { x.number == -2147352562 }"), "true");
  EXPECT_EQ(page.Eval("e.ZELBeep(440, 10, 0)"), "0");
  EXPECT_EQ(page.Eval("e.ZELBeep(5, 10, 0)"), "2");
  EXPECT_EQ(page.Eval("e.ZELQueryAudioDevices(5, 0).join('|')"), "2");
  // index, mixer id, maker, product, driver version, name, "", interface path, formats, channels
  EXPECT_EQ(page.Eval("var d = e.ZELQueryAudioDevices(1, 0); d.length + ':' + d[0] + ':' + d[1].length + ':' + "
                      "d[1][0] + ':' + d[1][5] + ':[' + d[1][6] + ']:' + d[1][7] + ':' + d[1][9]"),
            "2:0:10:0:Speakers (out.wav):[]:{0.0.0.00000000}.{zelcc-file-render}:2");
  EXPECT_EQ(page.Eval("var m = e.ZELQueryAudioDevices(2, 0); m.length + ':' + m[1][0] + ':' + m[1][1]"), "2:0:0");
  EXPECT_EQ(page.Eval("e.ZELQueryAudioDevices(0, 0)[1][5]"), "Microphone (in.wav)");
  EXPECT_EQ(page.Eval("e.ZELQueryPreferredAudioDevices().join(',')"), "0,0,0");
  // No voice engine in this container: 2, the default kept where the container has a record.
  EXPECT_EQ(page.Eval("e.ZELSetDefaultAudioDevice(1, 3, 0)"), "2");
  EXPECT_EQ(page.Eval("var h = e.ZELOpenMixer(0); h[0] + ':' + (h[1] ? 'handle' : 'none')"), "0:handle");
  EXPECT_EQ(page.Eval("var v = e.ZELMixerPerformAction(h[1], 4, 4, 0, 1, 0); v[0] + ':' + v.length"), "0:2");
  EXPECT_EQ(page.Eval("e.ZELCloseMixer(h[1]) + ':' + e.ZELCloseMixer(h[1]) + ':' + e.ZELCloseMixer(0)"), "0:2:2");
  EXPECT_EQ(page.Eval("e.ZELOpenMixer(7).join(',')"), "2");
}

TEST(SoundScript, NoInputDevicesAnswerNotFound) {
  FileDevice device(Wav{8000, 1, {0}});
  setenv("ZELCC_AUDIO", "none", 1);
  ZelccAudioReset();
  SoundPage page;
  EXPECT_EQ(page.Eval("e.ZELQueryAudioDevices(0, 0).join(',')"), "104");
}

TEST(SoundScript, FilesInfoPasswordsAndDescriptions) {
  Folder folder;
  FileDevice device(Wav{8000, 1, {0}});
  SoundPage page;
  const std::string path = folder / "a.wav";
  ASSERT_TRUE(WriteSound(path, Samples16(1000), 1, 8000, 16, "first"));
  EXPECT_EQ(page.Eval("e.ZELGetSoundInfo(" + Literal(path) + ", 0).join(',')"),
            "0,1,1,8000,16000,2,16,125,false,first");
  EXPECT_EQ(page.Eval("e.ZELSetSoundInfo(" + Literal(path) + ", '', 'second', 0).join(',')"), "0");
  EXPECT_EQ(page.Eval("e.ZELGetSoundInfo(" + Literal(path) + ", 0)[9]"), "second");
  // A description longer than the field is cut to 4,095 characters.
  EXPECT_EQ(page.Eval("var long = new Array(5001).join('x'); e.ZELSetSoundInfo(" + Literal(path) +
                      ", '', long, 0)[0] + ':' + e.ZELGetSoundInfo(" + Literal(path) + ", 0)[9].length"),
            "0:4095");
  EXPECT_EQ(page.Eval("e.ZELSetSoundPassword(" + Literal(path) + ", '', 'pw')"), "0");
  EXPECT_EQ(page.Eval("e.ZELGetSoundInfo(" + Literal(path) + ", 0)[8]"), "true");
  EXPECT_EQ(page.Eval("e.ZELSetSoundInfo(" + Literal(path) + ", 'bad', 'x', 0).join(',')"), "501");
  EXPECT_EQ(page.Eval("e.ZELSetSoundInfo(" + Literal(path) + ", 'pw', 'third', 0).join(',')"), "0");
  EXPECT_EQ(page.Eval("e.ZELSetSoundPassword(" + Literal(path) + ", 'bad', '')"), "501");
  EXPECT_EQ(page.Eval("e.ZELPlaySound(0, -1, " + Literal(path) + ", '', 0, 0, 0, 1, 0).join(',')"), "501");
  EXPECT_EQ(page.Eval("e.ZELPlaySound(0, -1, " + Literal(path) + ", 'pw', 0, 0, 0, 1, 0)[0]"), "0");
  EXPECT_EQ(page.Eval("e.ZELSetSoundPassword(" + Literal(folder / "a.txt") + ", '', 'pw')"), "502");
  EXPECT_EQ(page.Eval("e.ZELSetSoundPassword(" + Literal(folder / "none.wav") + ", '', 'pw')"), "104");

  // A password given to a file without a chunk enciphers its audio: it plays back with it.
  const std::string plain = folder / "plain.wav";
  ASSERT_TRUE(WriteSound(plain, Samples16(1000), 1, 8000, 16));
  EXPECT_EQ(page.Eval("e.ZELSetSoundInfo(" + Literal(plain) + ", 'new', 'd', 0).join(',')"), "0");
  WaveFileData wave{};
  ASSERT_EQ(WaveFileRead(plain.c_str(), "new", &wave), kSoundNoError);
  ASSERT_EQ(wave.dataLength, 2008u);
  ASSERT_TRUE(SoundCipher("new", wave.data, wave.dataLength, FALSE));
  std::vector<uint8_t> padded = Samples16(1000);
  padded.resize(2008, 0);
  EXPECT_EQ(std::vector<uint8_t>(wave.data, wave.data + wave.dataLength), padded);
  HeapFreeExt(wave.data);
  EXPECT_EQ(page.Eval("e.ZELGetSoundInfo(" + Literal(folder / "none.wav") + ", 0).join(',')"), "2");
}

TEST(SoundScript, PlayStopAndTheEndEvents) {
  Folder folder;
  FileDevice device(Wav{8000, 1, {0}});
  SoundPage page;
  const std::string path = folder / "s.wav";
  ASSERT_TRUE(WriteSound(path, Samples16(1600), 1, 8000, 16));  // 200 ms
  EXPECT_EQ(page.Eval("var p = e.ZELPlaySound(0, -1, " + Literal(path) +
                      ", '', 0, 0, 0, 1, 1); p[0] + ':' + (p[1] ? 'handle' : 'none')"),
            "0:handle");
  ASSERT_TRUE(page.WaitLog("1"));
  EXPECT_EQ(page.Eval("log[0]"), "sound:handle");
  EXPECT_EQ(page.Eval("e.ZELPauseRTTTL(p[1]) + ':' + e.ZELPauseSound(p[1]) + ':' + e.ZELResumeSound(p[1]) + ':' + "
                      "e.ZELSetSoundPosition(p[1], 0) + ':' + e.ZELStopSound(p[1]).join(',') + ':' + "
                      "e.ZELStopSound(0).join(',') + ':' + e.ZELPauseSound(0)"),
            "2:0:0:0:0:2:2");
  EXPECT_EQ(page.Eval("e.ZELPlaySound(0, -1, " + Literal(folder / "s.ogg") + ", '', 0, 0, 0, 1, 0).join(',')"), "2");

  // Ring tones: the end event of an asynchronous one; tempo 0 is refused with the event.
  EXPECT_EQ(page.Eval("var t = e.ZELPlayRTTTL(0, -1, 'T:d=16,o=5,b=200:c,e', '', 0, 0, 0, 1, 1); t[0] + ':' + "
                      "e.ZELPauseSound(t[1]) + ':' + e.ZELPauseRTTTL(t[1]) + ':' + e.ZELResumeRTTTL(t[1])"),
            "0:2:0:0");
  ASSERT_TRUE(page.WaitLog("2"));
  EXPECT_EQ(page.Eval("log[1] + ':' + e.ZELStopRTTTL(t[1]) + ':' + e.ZELStopRTTTL(0)"), "rtttl:handle:0:2");
  EXPECT_EQ(page.Eval("e.ZELPlayRTTTL(0, -1, 'Z:d=4,o=5,b=0:c', '', 0, 0, 0, 1, 0).join(',')"), "2");
  ASSERT_TRUE(page.WaitLog("3"));
}

// An asynchronous sound or ring tone that ends while its start still waits for it to start (the
// start handles the page's messages, and one of them keeps the page busy past the sound's end)
// answers its start with its handle all the same, and its end event reaches the page after that.
TEST(SoundScript, ASoundThatEndsWhileItsStartWaitsAnswersItsStartFirst) {
  Folder folder;
  FileDevice device(Wav{8000, 1, {0}});
  SoundPage page;
  const std::string path = folder / "short.wav";
  ASSERT_TRUE(WriteSound(path, Samples16(240), 1, 8000, 16));  // 30 ms
  const std::pair<const char*, std::string> cases[] = {
      {"sound", "e.ZELPlaySound(0, -1, " + Literal(path) + ", '', 0, 0, 0, 1, 1)"},
      {"rtttl", "e.ZELPlayRTTTL(0, -1, 'T:d=32,o=5,b=240:c', '', 0, 0, 0, 1, 1)"},
  };
  for (const auto& [kind, start] : cases) {
    SCOPED_TRACE(kind);
    // The timer is due before the start (the page's own busy wait lets it come), so the start's
    // first look at the player handles it.
    page.Eval(
        "log = []; function Busy() { for (var t = new Date().getTime(); new Date().getTime() - t < 400;) {} }"
        "window.setTimeout(Busy, 0); for (var t0 = new Date().getTime(); new Date().getTime() - t0 < 50;) {}");
    EXPECT_EQ(page.Eval("var s = " + start + "; log.push('started:' + s[0] + ':' + (s[1] ? 'handle' : 'none')); ''"),
              "");
    ASSERT_TRUE(page.WaitLog("2")) << page.Eval("log.join(' ')");
    EXPECT_EQ(page.Eval("log.join(' ')"), std::string("started:0:handle ") + kind + ":handle");
  }
}

TEST(SoundScript, RecordStopSaveAndPlayTheRawSound) {
  Folder folder;
  FileDevice device(Wav{8000, 1, std::vector<int16_t>(8000, 1234)});
  SoundPage page;
  const std::string path = folder / "rec.wav", saved = folder / "saved.wav";
  EXPECT_EQ(page.Eval("var r = e.ZELRecordSound(-1, 0, 1, 8000, 16, " + Literal(path) +
                      ", '', 1, 0); r[0] + ':' + (r[1] ? 'handle' : 'none')"),
            "0:handle");
  Sleep(200);
  EXPECT_EQ(page.Eval("var s = e.ZELStopSound(r[1]); s[0] + ':' + (s[1] ? 'handle' : 'none')"), "0:handle");
  EXPECT_EQ(page.Eval("e.ZELSaveRawSound(s[1], " + Literal(saved) + ", 0) + ':' + e.ZELSaveRawSound(r[1], " +
                      Literal(saved) + ", 0)"),
            "0:2");
  EXPECT_EQ(ReadAll(saved), ReadAll(path));
  SoundInfo info{};
  ASSERT_TRUE(WaveInfoRead(path.c_str(), &info));
  EXPECT_GT(info.durationMs, 100.0f);
  EXPECT_EQ(page.Eval("e.ZELPlaySound(s[1], -1, '', '', 0, 0, 0, 1, 0)[0]"), "0");
}

TEST(SoundScript, ClosingAHandleEndsItsObject) {
  Folder folder;
  FileDevice device(Wav{8000, 1, std::vector<int16_t>(16000, 1234)}, ";mixers=1");
  SoundPage page;
  const std::string sound = folder / "long.wav", recorded = folder / "rec.wav";
  ASSERT_TRUE(WriteSound(sound, Samples16(16000), 1, 8000, 16));  // 2 s
  EXPECT_EQ(page.Eval("var r = e.ZELRecordSound(-1, 0, 1, 8000, 16, " + Literal(recorded) + ", '', 1, 0); r[0]"), "0");
  Sleep(200);
  // The recorder's close completes its file: it reads as a sound of what was recorded.
  EXPECT_EQ(page.Eval("r[1].Close()[0] + ':' + e.ZELStopSound(r[1]).join(',')"), "0:2");
  SoundInfo info{};
  ASSERT_TRUE(WaveInfoRead(recorded.c_str(), &info));
  EXPECT_GT(info.durationMs, 100.0f);
  // Each kind's object is gone for every function that takes its handle.
  const std::pair<std::string, std::string> cases[] = {
      {"e.ZELPlaySound(0, -1, " + Literal(sound) + ", '', 0, 0, 0, 1, 1)", "e.ZELPauseSound(h)"},
      {"e.ZELPlayRTTTL(0, -1, 'T:d=1,o=5,b=40:c,e,g', '', 0, 0, 0, 1, 1)", "e.ZELPauseRTTTL(h)"},
      {"e.ZELOpenMixer(0)", "e.ZELCloseMixer(h)"},
      {"(function () { var q = e.ZELRecordSound(-1, 0, 1, 8000, 16, '', '', 1, 0); return e.ZELStopSound(q[1]); })()",
       "e.ZELSaveRawSound(h, " + Literal(folder / "saved.wav") + ", 0)"},
  };
  for (const auto& [make, use] : cases)
    EXPECT_EQ(page.Eval("var m = " + make + ", h = m[1]; m[0] + ':' + h.Close()[0] + ':' + " + use), "0:0:2") << make;
}

TEST(SoundScript, Mp3FilesPlayWithTheirDuration) {
  if (!mediatest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed; it makes the MP3 file";
  Folder folder;
  FileDevice device(Wav{8000, 1, {0}});
  SoundPage page;
  const std::string mp3 = folder / "t.mp3";
  ASSERT_TRUE(mediatest::MakeTone(mp3, 440, 1.0, 22050, "libmp3lame"));
  const std::string duration = page.Eval("e.ZELGetSoundInfo(" + Literal(mp3) + ", 0)[7]");
  EXPECT_NEAR(std::stod(duration), 1000.0, 100.0);  // the coder pads both ends
  // A WAV header is never written over an MP3 file.
  EXPECT_EQ(page.Eval("e.ZELSetSoundInfo(" + Literal(mp3) + ", '', 'x', 0).join(',')"), "502");
  const DWORD start = GetTickCount();
  EXPECT_EQ(page.Eval("var m = e.ZELPlaySound(0, -1, " + Literal(mp3) + ", '', 0, 0, 0, 1, 0); m[0]"), "0");
  EXPECT_NEAR(static_cast<double>(GetTickCount() - start), std::stod(duration), 300.0);
  EXPECT_EQ(page.Eval("e.ZELStopSound(m[1]).join(',')"), "0");
  Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  ASSERT_GT(out.samples.size(), 2000u);
  EXPECT_NEAR(mediatest::Frequency(out.samples, out.rate, 0, out.samples.size() / 2), 440.0, 10.0);
}

TEST(SoundScript, ContainerSwitchesAndDefaultDevices) {
  Folder folder;
  FileDevice device(Wav{8000, 1, std::vector<int16_t>(16000, 1234)});
  SoundPage page;
  ZELContainerPtr base;
  base.InitNew();
  base->window = page.page->Window();
  ZELPublishContainer(page.page->Window(), base, FALSE);
  // Without a voice engine the answer is 2, but the default is kept for later calls.
  EXPECT_EQ(page.Eval("e.ZELSetDefaultAudioDevice(1, 3, 0) + ':' + e.ZELSetDefaultAudioDevice(0, 2, 0)"), "2:2");
  EXPECT_EQ(base->speakerDevice.load(), 3);
  EXPECT_EQ(base->micDevice.load(), 2);
  // With a wrapper, the wrapper's device setter answers.
  static LONG set[2] = {-2, -2};
  ZELSetSoundDeviceSetter([](void*, LONG deviceClass, LONG index) -> INT32 {
    set[deviceClass] = index;
    return deviceClass == 0 ? 0 : -1;
  });
  int wrapper = 0;
  base->voiceEngine = &wrapper;
  EXPECT_EQ(page.Eval("e.ZELSetDefaultAudioDevice(0, 1, 0) + ':' + e.ZELSetDefaultAudioDevice(1, 4, 0) + ':' + "
                      "e.ZELSetDefaultAudioDevice(2, 4, 0)"),
            "0:-1:2");
  EXPECT_EQ(set[0], 1);
  EXPECT_EQ(set[1], 4);
  base->voiceEngine = nullptr;
  ZELSetSoundDeviceSetter(nullptr);
  base->micDevice = -1;

  // The microphone off: the recording goes on with silence.
  base->micEnabled = 0;
  const std::string path = folder / "silent.wav";
  EXPECT_EQ(page.Eval("var r = e.ZELRecordSound(-1, 0, 1, 8000, 16, " + Literal(path) + ", '', 1, 0); r[0]"), "0");
  Sleep(200);
  EXPECT_EQ(page.Eval("e.ZELStopSound(r[1])[0]"), "0");
  WaveFileData wave{};
  ASSERT_EQ(WaveFileRead(path.c_str(), "", &wave), kSoundNoError);
  ASSERT_GT(wave.dataLength, 0u);
  EXPECT_EQ(std::vector<uint8_t>(wave.data, wave.data + wave.dataLength), std::vector<uint8_t>(wave.dataLength, 0));
  HeapFreeExt(wave.data);

  // The speaker off: a local sound plays muted.
  base->speakerEnabled = 0;
  base->speakerDevice = -1;
  const std::string sound = folder / "loud.wav";
  ASSERT_TRUE(WriteSound(sound, Samples16(800), 1, 8000, 16));
  EXPECT_EQ(page.Eval("e.ZELPlaySound(0, -1, " + Literal(sound) + ", '', 0, 0, 0, 1, 0)[0]"), "0");
  Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  ASSERT_GE(out.samples.size(), 800u);
  EXPECT_EQ(std::vector<int16_t>(out.samples.end() - 800, out.samples.end()), std::vector<int16_t>(800, 0));
  ZELUnpublishContainer(page.page->Window());
}

}  // namespace
