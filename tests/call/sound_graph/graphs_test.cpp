// The MP3 playback graph and the radio graph on the file device, with ffmpeg-made files and a
// loopback HTTP stream and a live RTSP stream.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "call/sound/graphs.h"
#include "call/sound_graph/media_fixtures.h"
#include "platform/audio_file_device.h"

namespace {

using wavtest::FileDevice;
using wavtest::ReadWav;
using wavtest::Wav;

// Plays generated tones through the playback graph and the radio graph into a device that records
// to a file, then measures the recording. The fixture makes a temporary folder and the file device
// for each test; Tone fills the folder and Out reads back what was played. Since playback runs on
// its own, tests poll with WaitFor for an end event, a finished graph or data in the ring. Out is
// called only after the graph has been stopped or released.
class SoundGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before the folder is made. TearDown still runs, which is why it tests
    // dir_ for being empty before the removal.
    if (!mediatest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed; it makes the media files";
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    char tmpl[] = "/tmp/zelcc-graph-XXXXXX";
    dir_ = mkdtemp(tmpl);
    device_ = std::make_unique<FileDevice>(Wav{8000, 1, {0}});
  }
  void TearDown() override {
    device_.reset();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    CoUninitialize();
  }
  std::string Tone(const std::string& name, int hz, double seconds, int rate, const std::string& codec) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(mediatest::MakeTone(path, hz, seconds, rate, codec));
    return path;
  }
  Wav Out() {
    Wav w;
    EXPECT_TRUE(ReadWav(device_->out, &w));
    return w;
  }
  static bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tried at least once and may have side effects, such as taking an event or
    // ring data. A call that blocks is not cut short, so the wait can run past its limit.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  std::string dir_;
  std::unique_ptr<FileDevice> device_;
};

TEST_F(SoundGraph, Mp3PlaysThroughThePlaybackGraphAtItsPace) {
  const std::string mp3 = Tone("tone.mp3", 1000, 1.0, 44100, "libmp3lame");
  DirectShowPlayback p;
  DirectShowPlaybackInit(&p);
  ASSERT_EQ(DirectShowPlaybackOpen(mp3.c_str(), &p, 0), 1);
  EXPECT_NEAR(static_cast<double>(p.duration), 1000.0, 60.0);
  ASSERT_EQ(DirectShowPlaybackRun(&p), 1);
  ASSERT_TRUE(WaitFor(
      [&] {
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        // A timeout of 0 makes GetEvent return at once. Each successful call takes one event off
        // the queue, so events ahead of EC_COMPLETE are dropped one per poll.
        return p.events->GetEvent(&code, &a, &b, 0) == S_OK && code == EC_COMPLETE;
      },
      10));
  DirectShowPlaybackRelease(&p);
  EXPECT_EQ(p.graph, nullptr);
  const Wav out = Out();
  ASSERT_EQ(out.rate, 44100u);
  // The whole tone (the coder adds some silence at both ends), at its frequency.
  EXPECT_NEAR(static_cast<double>(out.samples.size()), 44100.0, 44100.0 * 0.1);
  // Measures half a second starting 0.1 s in, past the silence at the front.
  EXPECT_NEAR(mediatest::Frequency(out.samples, out.rate, 4410, 22050), 1000.0, 10.0);
}

TEST_F(SoundGraph, PlaybackSeeksInWholeSecondsAndNeedsAKnownDevice) {
  const std::string mp3 = Tone("long.mp3", 440, 4.0, 8000, "libmp3lame");
  DirectShowPlayback p;
  DirectShowPlaybackInit(&p);
  ASSERT_EQ(DirectShowPlaybackOpen(mp3.c_str(), &p, 0), 1);
  ASSERT_EQ(DirectShowPlaybackSeek(&p, 2.9), 1);
  LONGLONG position = 0;
  ASSERT_EQ(p.seeking->GetCurrentPosition(&position), S_OK);
  // Positions count units of 100 ns: 2.9 is cut to 2 whole seconds, 2 * 10,000,000.
  EXPECT_EQ(position, 20000000);
  EXPECT_EQ(DirectShowStopAndRewind(&p), 1);
  ASSERT_EQ(p.seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 0);
  DirectShowPlaybackRelease(&p);

  // No renderer for a device that does not exist: nothing is rendered.
  DirectShowPlaybackInit(&p);
  EXPECT_EQ(DirectShowPlaybackOpen(mp3.c_str(), &p, 5), 0);
  // A failed open leaves p in a state where Run answers 0 and Release can still be called.
  EXPECT_EQ(DirectShowPlaybackRun(&p), 0);
  DirectShowPlaybackRelease(&p);
  // The counterpart to device 5: device 0 does have a renderer, and the caller owns the reference
  // it gets.
  IBaseFilter* renderer = AudioRendererForWaveOut(0);
  ASSERT_NE(renderer, nullptr);
  renderer->Release();
}

// Ties a radio graph's lifetime to a scope. The state points at this object's own g, so a Radio
// must stay where it was built: a copy would point into the original and release the same graph
// twice.
struct Radio {
  RadioGraph g{};
  RadioState state;
  Radio() {
    // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(RadioGraphCreate(&g), 1);
    state.graph = &g;
  }
  ~Radio() {
    // Runs for radios that never loaded anything as well, so stopping has to cope with an empty
    // graph.
    RadioStop(&g);
    RadioGraphRelease(&g);
  }
  std::string Text() {
    char text[129] = {};
    RadioStateText(text, &state);
    return text;
  }
};

TEST_F(SoundGraph, RadioPlaysAWindowsMediaFileAndTellsItsState) {
  const std::string wma = Tone("tone.wma", 500, 14.0, 22050, "wmav2");
  Radio r;
  EXPECT_EQ(r.Text(), "");
  ASSERT_EQ(RadioGraphLoad(0, &r.g, wma.c_str()), 1);
  EXPECT_EQ(r.g.format.nChannels, 1);
  EXPECT_EQ(r.g.format.wBitsPerSample, 16);
  EXPECT_EQ(r.g.format.nSamplesPerSec, 22050u);
  // 22050 samples of two bytes, one channel.
  EXPECT_EQ(r.g.format.nAvgBytesPerSec, 44100u);
  EXPECT_NEAR(static_cast<double>(r.g.duration), 14000.0, 100.0);
  EXPECT_EQ(r.Text(), " loaded ");
  ASSERT_EQ(RadioPlay(&r.g), 1);
  EXPECT_EQ(r.Text(), " loaded playing ");
  // The grabber fills the one-second ring while it plays.
  std::vector<BYTE> taken(8000);
  // 8000 bytes are about 0.18 s of this sound, well within what the ring holds.
  ASSERT_TRUE(WaitFor([&] { return RingBufferRead(r.g.ring, taken.data(), 8000) == 1; }, 10));
  ASSERT_EQ(RadioPause(&r.g), 1);
  EXPECT_EQ(r.Text(), " loaded paused ");
  ASSERT_EQ(RadioSetPosition(&r.g, 12.9), 1);
  // The graph keeps the position as it was asked for, while the seek itself goes to the whole
  // second: 12.9 becomes 12, or 120000000 units of 100 ns.
  EXPECT_EQ(r.g.position, 12.9);
  LONGLONG position = 0;
  ASSERT_EQ(r.g.seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 120000000);
  ASSERT_EQ(RadioStop(&r.g), 1);
  EXPECT_EQ(r.Text(), " loaded ");

  // Volume in percent to hundredths of a decibel and back.
  const struct {
    double percent;
    LONG volume;
    double back;
  } volumes[] = {{0, -10000, 0.001}, {50, -602, 100 * std::pow(10.0, -6 / 20.0)}, {100, 0, 100}};
  for (const auto& v : volumes) {
    ASSERT_EQ(RadioSetVolume(&r.g, v.percent), 1);
    // Neither 1 here nor -1 below is a possible result, so a call that leaves its output unset
    // shows up.
    LONG volume = 1;
    ASSERT_EQ(r.g.audio->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, v.volume) << v.percent;
    double back = -1;
    ASSERT_EQ(RadioGetVolume(&r.g, &back), 1);
    EXPECT_NEAR(back, v.back, 1e-9) << v.percent;
  }
}

TEST_F(SoundGraph, RadioPlaysAnHttpStreamToItsEnd) {
  const std::string mp3 = Tone("stream.mp3", 750, 1.0, 16000, "libmp3lame");
  // Declared before the Radio and so destroyed after it: the graph is released while the server
  // still runs.
  mediatest::HttpFile server(mp3);
  Radio r;
  ASSERT_EQ(RadioGraphLoad(0, &r.g, server.Url("stream.mp3").c_str()), 1);
  EXPECT_EQ(r.g.format.nSamplesPerSec, 16000u);
  ASSERT_EQ(RadioPlay(&r.g), 1);
  ASSERT_TRUE(WaitFor([&] { return RadioGraphEnded(&r.g) != 0; }, 10));
  // At least one, because the number of connections the graph opens is not fixed.
  EXPECT_GE(server.requests(), 1);
  ASSERT_EQ(RadioStop(&r.g), 1);
  const Wav out = Out();
  EXPECT_NEAR(mediatest::Frequency(out.samples, out.rate, 1600, 8000), 750.0, 10.0);
}

TEST_F(SoundGraph, RadioPlaysALiveRtspStream) {
  if (!mediatest::RtspSource::Available()) GTEST_SKIP() << "rtsp-server-perl is not installed; it serves the stream";
  // The source sends in real time, so these 30 seconds have to cover both connecting and
  // listening.
  const std::string wav = Tone("live.wav", 750, 30.0, 8000, "pcm_s16le");
  mediatest::RtspSource source(wav);
  ASSERT_TRUE(source.ready()) << "the RTSP server did not start";
  // The stream exists once ffmpeg has announced it.
  std::unique_ptr<Radio> r;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Each try gets a new graph, so nothing of a failed load carries over. The old Radio is
        // stopped and released once the new one has been built.
        r = std::make_unique<Radio>();
        return RadioGraphLoad(0, &r->g, source.Url().c_str()) == 1;
      },
      20));
  EXPECT_EQ(r->g.format.nSamplesPerSec, 8000u);
  EXPECT_EQ(r->g.format.nChannels, 1);
  ASSERT_EQ(RadioPlay(&r->g), 1);
  // A live stream has no end: it plays until a second and a half of it went through the grabber.
  std::vector<BYTE> taken(8000);
  int halfSeconds = 0;
  // The comparison binds tighter than +=, so each successful read adds 1. At 8000 Hz, 16-bit mono,
  // 8000 bytes are half a second, and three reads make the second and a half.
  ASSERT_TRUE(WaitFor([&] { return (halfSeconds += RingBufferRead(r->g.ring, taken.data(), 8000) == 1) >= 3; }, 20));
  ASSERT_EQ(RadioStop(&r->g), 1);
  const Wav out = Out();
  // Guards the subtraction below: with fewer than 4000 samples the unsigned start index would wrap
  // to a huge value.
  ASSERT_GE(out.samples.size(), 4000u);
  // Measures the last half second that was played.
  EXPECT_NEAR(mediatest::Frequency(out.samples, out.rate, out.samples.size() - 4000, 4000), 750.0, 15.0);
}

TEST_F(SoundGraph, RadioRefusesWhatItCannotPlay) {
  const std::string video = dir_ + "/video.wmv";
  ASSERT_TRUE(mediatest::MakeVideoOnly(video));
  {
    Radio r;
    EXPECT_EQ(RadioPlay(&r.g), 0);  // nothing loaded
    EXPECT_EQ(RadioGraphLoad(0, &r.g, video.c_str()), 0);
    // A refused load must not leave the state at " loaded ".
    EXPECT_EQ(r.Text(), "");
  }
  {
    Radio r;
    EXPECT_EQ(RadioGraphLoad(0, &r.g, (dir_ + "/missing.mp3").c_str()), 0);
  }
  {
    // Only files, web locations and streaming servers are opened.
    Radio r;
    EXPECT_EQ(RadioGraphLoad(0, &r.g, ("subfile,,start,0,end,0,,:" + video).c_str()), 0);
  }
  {
    // An MMS server that does not answer, over HTTP or TCP.
    Radio r;
    // The port was free a moment ago, so nothing is expected to listen there and the load has to
    // fail.
    const std::string closed = "mms://127.0.0.1:" + std::to_string(mediatest::FreePort()) + "/none";
    EXPECT_EQ(RadioGraphLoad(0, &r.g, closed.c_str()), 0);
  }
}

}  // namespace
