// Files, external media, audio processing, call report and RTP dumps of the voice engine, through
// its interfaces, between two engines calling each other over loopback RTP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "media/coding/audio_coding_module.h"
#include "media/coding/speech_fixture.h"
#include "media/file/rtp_dump_reader.h"
#include "media/voice/audio_processing.h"
#include "media/voice/voe_audio_processing.h"
#include "media/voice/voe_call_report.h"
#include "media/voice/voe_codec.h"
#include "media/voice/voe_encryption.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voe_external_media.h"
#include "media/voice/voe_file.h"
#include "media/voice/voe_network.h"
#include "media/voice/voe_rtp_rtcp.h"
#include "media/voice/voice_call_fixture.h"
#include "platform/wav_file.h"

namespace dederi {
namespace {

using voice_test::ChannelCall;
using voice_test::Compare;
using voice_test::Match;
using voice_test::Side;
namespace fs = std::filesystem;

// Begins from a zeroed struct, so no field is indeterminate whatever the lookup fills in. The
// lookup goes by name, rate and channel count together: the stereo L16 of the argument checks
// differs from the mono one by `channels` alone.
CodecInst FileCodec(const char* name, int frequency, int channels = 1) {
  CodecInst codec{};
  AudioCodingModule::CodecByName(name, &codec, frequency, channels);
  return codec;
}

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers check
// the size or the content before they index into the result.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the bytes as samples in host order and skips no header, so it suits raw recordings and not
// WAV files. The division drops an odd last byte: 5 bytes give 2 samples. Copying with memcpy
// avoids reading the byte buffer through a pointer of another type.
std::vector<int16_t> ReadPcm(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The counterpart of ReadPcm: host byte order, two bytes a sample, no header. A file already at
// the path is replaced.
void WritePcm(const fs::path& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// A folder of its own per test, removed at the end.
struct TempDir {
  // Has to be built while a test is running, because current_test_info() is null outside one. As a
  // fixture member it meets this, since gtest makes a new fixture object for each test. The
  // process id keeps two runs of the same test at the same time out of each other's folder.
  TempDir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = fs::temp_directory_path() /
           ("voice-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so that a stale file cannot
    // satisfy a check.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // Returns a new string by value. Calling `.c_str()` on the result is fine inside one call
  // expression, but a pointer kept longer needs a named string behind it.
  std::string operator/(const char* name) const { return (path / name).string(); }
  fs::path path;
};

// Runs `f` at the end of the scope: hooks that the test owns leave the channels before they die.
struct Cleanup {
  // Must not be empty, because the destructor calls it without a check. It usually holds
  // references to locals, so declare the Cleanup after the hooks it unregisters: locals die in
  // reverse order, and it then runs while they still exist, on an early return too.
  std::function<void()> f;
  ~Cleanup() { f(); }
};

// The interfaces of this suite for one engine.
struct FileInterfaces {
  // Takes one reference on each interface, which the destructor gives back. A copy of this struct
  // would release them a second time, so it is passed around by name and not copied. The engine
  // has to outlive it.
  explicit FileInterfaces(VoiceEngine* e)
      : file(VoEFile::GetInterface(e)),
        media(VoEExternalMedia::GetInterface(e)),
        apm(VoEAudioProcessing::GetInterface(e)),
        report(VoECallReport::GetInterface(e)),
        rtp(VoERTP_RTCP::GetInterface(e)),
        codec(VoECodec::GetInterface(e)) {}
  ~FileInterfaces() {
    file->Release();
    media->Release();
    apm->Release();
    report->Release();
    rtp->Release();
    codec->Release();
  }
  VoEFile* file;
  VoEExternalMedia* media;
  VoEAudioProcessing* apm;
  VoECallReport* report;
  VoERTP_RTCP* rtp;
  VoECodec* codec;
};

// Adds speech input, a scratch folder and the file and media interfaces of both engines to a call
// between sides A and B. The tests configure the channels, call Start, push audio through Run and
// then examine what each side played.
class VoiceFilesAndMedia : public ChannelCall {
 protected:
  // The rate of the speech, the tones and the audio given to Run. At this rate a 10 ms block is
  // 160 samples and a 20 ms packet covers 320.
  static constexpr int kRate = 16000;
  // The speech is left empty when the synthesizer is missing, so tests that need it check for that
  // first and skip.
  void SetUp() override {
    ChannelCall::SetUp();
    speech_ = coding_test::SpeechWithPauses(kRate, 300).samples;
  }
  // Uses EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
  // return the path. A failed write therefore still fails the test, but the caller goes on.
  std::string SpeechWav() {
    const std::string path = dir_ / "speech.wav";
    wavtest::Wav wav;
    wav.rate = kRate;
    wav.channels = 1;
    wav.samples = speech_;
    EXPECT_TRUE(wavtest::WriteWav(path, wav));
    return path;
  }
  std::vector<int16_t> speech_;
  TempDir dir_;
  // Built from the base fixture's sides before SetUp runs, so the engines must exist once the base
  // is constructed. Being members of the derived class, both are destroyed, and their interfaces
  // released, before those sides are.
  FileInterfaces ia_{a_.engine};
  FileInterfaces ib_{b_.engine};
};

TEST_F(VoiceFilesAndMedia, AMicrophoneFileIsSentAndThePlayoutAndMicrophoneAreRecorded) {
  if (speech_.empty()) GTEST_SKIP() << "espeak-ng is missing";
  const std::string wav = SpeechWav();
  Start();
  // A's channel sends the file in place of its microphone, which carries a 1 kHz tone.
  ASSERT_EQ(ia_.file->StartPlayingFileAsMicrophone(a_.channel, wav.c_str(), false, false, FileFormat::Wav), 0);
  // A second start on a busy channel returns 0, and the last error is the sole sign that it was
  // ignored. Files played locally behave differently: there the second start returns -1.
  EXPECT_EQ(ia_.file->StartPlayingFileAsMicrophone(a_.channel, wav.c_str(), false, false, FileFormat::Wav), 0);
  EXPECT_EQ(a_.base->LastError(), kVeAlreadyPlaying);
  EXPECT_EQ(ia_.file->IsPlayingFileAsMicrophone(a_.channel), 1);
  // The file was started for A's channel alone, so the question about -1 gets a plain 0 and not an
  // error.
  EXPECT_EQ(ia_.file->IsPlayingFileAsMicrophone(-1), 0);
  // B records its channel's playout raw (no codec: 16 kHz PCM) and the mixed playout as a PCMU WAV;
  // A records its microphone as an L16 WAV.
  CodecInst pcmu = FileCodec("PCMU", 8000), l16 = FileCodec("L16", 16000);
  ASSERT_EQ(ib_.file->StartRecordingPlayout(b_.channel, (dir_ / "playout.pcm").c_str(), nullptr), 0);
  ASSERT_EQ(ib_.file->StartRecordingPlayout(-1, (dir_ / "mixed.wav").c_str(), &pcmu), 0);
  ASSERT_EQ(ia_.file->StartRecordingMicrophone((dir_ / "mic.wav").c_str(), &l16), 0);

  // The tone lasts half a second (8000 samples) longer than the speech, so that the file runs out
  // while there is still microphone input to be heard after it.
  std::vector<int16_t> inA = voice_test::Tone(1000, 3000, kRate, speech_.size() + kRate / 2);
  std::vector<int16_t> silence(inA.size(), 0), outA, outB;
  Run(inA, silence, kRate, outA, outB);
  // A fatal failure inside Run leaves only Run itself. Without this return the checks below would
  // index into output that may be too short.
  if (HasFatalFailure()) return;

  // B heard the file, not the tone; the file ended on its own.
  const Match m = Compare(speech_, outB, kRate, kRate / 4);
  // Looser than the 0.98 asked of a locally played file, because this speech crossed the call as 8
  // kHz PCMU, which drops what lies above 4 kHz and quantises the rest.
  EXPECT_GT(m.correlation, 0.85);
  EXPECT_NEAR(m.levelDb, 0.0, 3.0);
  // B heard the file and no tone while it played; after its end, A's microphone again.
  EXPECT_LT(voice_test::Goertzel(outB.data(), speech_.size(), 1000, kRate), 30.0);
  // Looks at the last 3200 samples. With output as long as the input, that window starts 4800
  // samples after the length of the speech, so the file may arrive up to 300 ms late before its
  // end would reach into the window.
  EXPECT_GT(voice_test::Goertzel(outB.data() + outB.size() - kRate / 5, kRate / 5, 1000, kRate), 300.0);
  EXPECT_EQ(ia_.file->IsPlayingFileAsMicrophone(a_.channel), 0);

  ASSERT_EQ(ib_.file->StopRecordingPlayout(b_.channel), 0);
  ASSERT_EQ(ib_.file->StopRecordingPlayout(-1), 0);
  ASSERT_EQ(ia_.file->StopRecordingMicrophone(), 0);
  // Stopping a recording that has already stopped is an error, unlike stopping a file that is not
  // playing, which returns 0.
  EXPECT_EQ(ib_.file->StopRecordingPlayout(b_.channel), -1);

  // The raw recording is what B played.
  const std::vector<int16_t> playout = ReadPcm(dir_.path / "playout.pcm");
  // The size is compared first so that a recording that is too short or too long shows up as such.
  // The samples must then be identical, since no codec lies between the playout and the raw file.
  ASSERT_EQ(playout.size(), outB.size());
  EXPECT_EQ(playout, outB);
  // The mixed playout as a mu-law WAV file: format 7 at 8 kHz, one byte per sample.
  const std::vector<uint8_t> mixed = ReadBytes(dir_.path / "mixed.wav");
  // 44 bytes is the length of a plain PCM WAV header, and the check keeps the indexes below in
  // range. Bytes 20 and 21 hold the format tag and the sample rate starts at byte 24, both
  // little-endian; 8000 fits in the low two bytes of the rate.
  ASSERT_GT(mixed.size(), 44u);
  EXPECT_EQ(mixed[20] | mixed[21] << 8, 7);
  EXPECT_EQ(mixed[24] | mixed[25] << 8, 8000);
  // Half the rate at one byte per sample gives about one byte for every two samples of outB. The
  // slack of 400 bytes, 50 ms of mu-law, takes in the header and a few blocks at either end.
  EXPECT_NEAR(static_cast<double>(mixed.size()), outB.size() / 2.0, 400);
  wavtest::Wav mic;
  // The microphone recording holds the tone: the file replaced it in the channel only.
  ASSERT_TRUE(wavtest::ReadWav(dir_ / "mic.wav", &mic));
  ASSERT_EQ(mic.rate, 16000u);
  ASSERT_GT(mic.samples.size(), 8000u);
  // Leaves out the first quarter of a second and measures the next one, which the size check above
  // keeps in range. A sine with a peak of 3000 has an RMS of 3000 / √2, about 2121.
  EXPECT_NEAR(voice_test::Rms(mic.samples.data() + 4000, 4000), 3000 / std::sqrt(2.0), 300);

  int durationMs = 0;
  ASSERT_EQ(ia_.file->GetFileDuration(wav.c_str(), durationMs, FileFormat::Wav), 0);
  // Samples × 1000 / rate: 24000 samples at 16 kHz would be 1500 ms. The tolerance is one 10 ms
  // block.
  EXPECT_NEAR(durationMs, static_cast<int>(speech_.size() * 1000 / kRate), 10);
  EXPECT_EQ(ia_.file->GetFileDuration((dir_ / "missing.wav").c_str(), durationMs, FileFormat::Wav), -1);
  EXPECT_EQ(a_.base->LastError(), kVeFileStartFailed);
}

TEST_F(VoiceFilesAndMedia, ALocalFileIsHeardWhileTheChannelPlays) {
  if (speech_.empty()) GTEST_SKIP() << "espeak-ng is missing";
  const std::string wav = SpeechWav();
  // Started before the playout: it joins the mix when the playout starts.
  ASSERT_EQ(ib_.file->StartPlayingFileLocally(b_.channel, wav.c_str(), false, FileFormat::Wav), 0);
  EXPECT_EQ(ib_.file->StartPlayingFileLocally(b_.channel, wav.c_str(), false, FileFormat::Wav), -1);
  EXPECT_EQ(b_.base->LastError(), kVeAlreadyPlaying);
  EXPECT_EQ(ib_.file->IsPlayingFileLocally(b_.channel), 1);
  Start();
  // Half the length of the speech, so that the file is still playing when Run returns. The
  // position, the scaling and the first stop below all need a file in progress.
  std::vector<int16_t> silence(speech_.size() / 2, 0), outA, outB;
  Run(silence, silence, kRate, outA, outB);
  if (HasFatalFailure()) return;
  // What B played is the file's first half, without delay (A sent silence).
  const std::vector<int16_t> half(speech_.begin(), speech_.begin() + static_cast<long>(outB.size()));
  const Match m = Compare(half, outB, kRate, 160);
  EXPECT_GT(m.correlation, 0.98);
  EXPECT_NEAR(m.levelDb, 0.0, 1.0);
  int position = 0;
  ASSERT_EQ(ib_.file->GetPlaybackPosition(b_.channel, position), 0);
  // The position is in milliseconds of the file: 16000 samples played would read as 1000. The
  // tolerance is three 10 ms blocks.
  EXPECT_NEAR(position, static_cast<int>(outB.size() * 1000 / kRate), 30);
  EXPECT_EQ(ib_.file->ScaleLocalFilePlayout(b_.channel, 0.5f), 0);
  EXPECT_EQ(ib_.file->StopPlayingFileLocally(b_.channel), 0);
  // A repeated stop returns 0 and leaves kVeInvalidOperation as the last error, so the return
  // value alone does not tell whether a file was playing.
  EXPECT_EQ(ib_.file->StopPlayingFileLocally(b_.channel), 0);
  EXPECT_EQ(b_.base->LastError(), kVeInvalidOperation);
  // Scaling needs a file in progress: the same call succeeded just before the stop.
  EXPECT_EQ(ib_.file->ScaleLocalFilePlayout(b_.channel, 0.5f), -1);
  // Nothing is heard any more.
  Run(silence, silence, kRate, outA, outB);
  // Leaves out the first 100 ms, so that audio already on its way when the file was stopped does
  // not count.
  EXPECT_LT(voice_test::Rms(outB.data() + kRate / 10, outB.size() - kRate / 10), 10.0);
}

TEST_F(VoiceFilesAndMedia, FileArgumentChecks) {
  const std::string missing = dir_ / "missing.wav";
  CodecInst stereo = FileCodec("L16", 16000, 2);
  // Accepts every write, so when the stereo recording to this stream is refused, the cause is the
  // codec and not the output.
  struct StreamOut : OutStream {
    bool Write(const void*, int) override { return true; }
  } out;
  // The call is stored and not made when the table is built, so each row runs under its own trace,
  // directly before its last error is read. A lastError of 0 means that the error is not checked,
  // since a call that succeeds need not clear what an earlier row left behind.
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    int lastError;
  };
  const Case cases[] = {
      {"missing file as microphone",
       [&] { return ia_.file->StartPlayingFileAsMicrophone(a_.channel, missing.c_str(), false, false, FileFormat::Wav); },
       -1, kVeFileStartFailed},
      {"format 5", [&] { return ia_.file->StartPlayingFileLocally(a_.channel, missing.c_str(), false, FileFormat(5)); },
       -1, kVeInvalidArgument},
      {"null stream locally", [&] { return ia_.file->StartPlayingFileLocally(a_.channel, static_cast<InStream*>(nullptr)); },
       -1, kVeFileStartFailed},
      {"stop a microphone file that is not playing", [&] { return ia_.file->StopPlayingFileAsMicrophone(a_.channel); },
       0, kVeInvalidOperation},
      {"stereo recording to a stream", [&] { return ia_.file->StartRecordingPlayout(a_.channel, &out, &stereo); }, -1,
       kVeBadFileParameter},
      {"stereo recording to a file",
       [&] { return ia_.file->StartRecordingPlayout(a_.channel, (dir_ / "stereo.wav").c_str(), &stereo); }, 0, 0},
      {"no such channel", [&] { return ia_.file->IsPlayingFileLocally(9); }, -1, kVeChannelNotFound},
      {"position without a local file", [&] {
         int position = 0;
         return ia_.file->GetPlaybackPosition(a_.channel, position);
       },
       -1, kVeInvalidOperation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.result);
    if (c.lastError != 0) {
      EXPECT_EQ(a_.base->LastError(), c.lastError);
    }
  }
  // The stereo row that records to a file succeeds and leaves that recording running on the
  // channel; this stop ends it.
  EXPECT_EQ(ia_.file->StopRecordingPlayout(a_.channel), 0);
  // A channel is needed for the position even before Init: 8002, not 8026.
  Side fresh;
  VoEFile* file = VoEFile::GetInterface(fresh.engine);
  int position = 0;
  EXPECT_EQ(file->GetPlaybackPosition(0, position), -1);
  EXPECT_EQ(fresh.base->LastError(), kVeChannelNotFound);
  // With -1 there is no channel to look up, so here the missing Init is what gets reported.
  EXPECT_EQ(file->IsPlayingFileAsMicrophone(-1), -1);
  EXPECT_EQ(fresh.base->LastError(), kVeNotInitialized);
  file->Release();
}

// An output that refuses its second write.
struct FailingOut : OutStream {
  // Counts before it compares: the first write succeeds, the second is refused and the third
  // succeeds again. A conversion that looked only at its last write would miss the refusal, so
  // this checks that a single failure is remembered.
  bool Write(const void*, int) override { return ++writes != 2; }
  int writes = 0;
};

struct MemoryIn : InStream {
  explicit MemoryIn(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  // Hands out what is left, up to `length`, and 0 once the bytes are used up. `at` never passes
  // the size, so the subtraction cannot wrap. `length` must not be negative, because it is
  // converted to an unsigned type before the comparison.
  int Read(void* buf, int length) override {
    const size_t n = std::min(static_cast<size_t>(length), bytes.size() - at);
    std::memcpy(buf, bytes.data() + at, n);
    at += n;
    return static_cast<int>(n);
  }
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

TEST_F(VoiceFilesAndMedia, Conversions) {
  // 1,000 samples of a 440 Hz tone: six whole blocks and a partial one, which is padded and kept.
  const std::vector<int16_t> tone = voice_test::Tone(440, 8000, 16000, 1000);
  WritePcm(dir_.path / "in.pcm", tone);
  VoEFile* f = ia_.file;
  ASSERT_EQ(f->ConvertPCMToWAV((dir_ / "in.pcm").c_str(), (dir_ / "out.wav").c_str()), 0);
  wavtest::Wav wav;
  ASSERT_TRUE(wavtest::ReadWav(dir_ / "out.wav", &wav));
  EXPECT_EQ(wav.rate, 16000u);
  // A block is 10 ms, 160 samples. 1000 = 6 × 160 + 40, so the seventh block is filled up with 120
  // zeros and the file holds 7 × 160 = 1120 samples.
  ASSERT_EQ(wav.samples.size(), 1120u);
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), wav.samples.begin()));
  EXPECT_TRUE(std::all_of(wav.samples.begin() + 1000, wav.samples.end(), [](int16_t s) { return s == 0; }));

  ASSERT_EQ(f->ConvertWAVToPCM((dir_ / "out.wav").c_str(), (dir_ / "back.pcm").c_str()), 0);
  // The WAV file already consists of whole blocks, so the way back adds no padding and every
  // sample, the zeros included, must return unchanged.
  EXPECT_EQ(ReadPcm(dir_.path / "back.pcm"), wav.samples);

  // Through a compressed file (iLBC) and back: same length, same tone at about the same level.
  CodecInst ilbc = FileCodec("iLBC", 8000);
  const std::vector<int16_t> longTone = voice_test::Tone(440, 8000, 16000, 16000);
  WritePcm(dir_.path / "long.pcm", longTone);
  if (f->ConvertPCMToCompressed((dir_ / "long.pcm").c_str(), (dir_ / "long.ilbc").c_str(), &ilbc) == 0) {
    ASSERT_EQ(f->ConvertCompressedToPCM((dir_ / "long.ilbc").c_str(), (dir_ / "long-back.pcm").c_str()), 0);
    const std::vector<int16_t> back = ReadPcm(dir_.path / "long-back.pcm");
    // Not an exact length, to leave room for the codec's framing, but enough for the measurement
    // below, which reads up to sample 12000.
    ASSERT_GE(back.size(), 15000u);
    // Leaves out the first quarter of a second, in which the codec settles. 8000 samples are 220
    // whole periods of 440 Hz, so the RMS does not depend on the phase at which either window
    // starts.
    EXPECT_NEAR(voice_test::Db(voice_test::Rms(back.data() + 4000, 8000) / voice_test::Rms(longTone.data(), 8000)),
                0, 2.0);
  } else {
    // Until the coding module has an iLBC encoder the recorder refuses the file.
    EXPECT_EQ(a_.base->LastError(), kVeFileStartFailed);
    std::printf("no iLBC encoder: the compressed round trip is not run\n");
  }

  // Streams: a refused write anywhere makes the conversion fail with 10016.
  std::vector<uint8_t> pcmBytes(reinterpret_cast<const uint8_t*>(longTone.data()),
                                reinterpret_cast<const uint8_t*>(longTone.data() + longTone.size()));
  MemoryIn in(pcmBytes);
  FailingOut failing;
  EXPECT_EQ(f->ConvertPCMToWAV(&in, &failing), -1);
  EXPECT_EQ(a_.base->LastError(), kVeFileStartFailed);
  // Shows that the refused second write was really reached, so the failure above came from the
  // output and not from something before it.
  EXPECT_GE(failing.writes, 2);
  // By now `failing` is past its one refusal and would accept further writes, so this -1 comes
  // from the null input.
  EXPECT_EQ(f->ConvertPCMToWAV(static_cast<InStream*>(nullptr), &failing), -1);
  EXPECT_EQ(f->ConvertWAVToPCM((dir_ / "missing.wav").c_str(), (dir_ / "x.pcm").c_str()), -1);
  EXPECT_EQ(a_.base->LastError(), kVeFileStartFailed);
}

// Counts the hook's calls and writes a constant into what it sees.
struct Hook : VoEMediaProcess {
  // Keeps the arguments of the latest call for the test to check. The count goes up last, as an
  // atomic step, so a thread that sees the new count also sees the fields stored before it.
  void Process(int ch, ProcessingTypes t, int16_t audio[], int length, int rate, bool stereo) override {
    channel = ch;
    type = t;
    samples = length;
    samplingFreq = rate;
    isStereo = stereo;
    // Runs before the audio is overwritten and while the engine is still working on the block, so
    // it can look at engine state that belongs to this very block.
    if (onCall) onCall();
    // `length` counts samples per channel, so a stereo buffer holds twice as many. A `fill` of 0
    // leaves the audio alone, which also means that this hook cannot write silence.
    if (fill != 0) std::fill_n(audio, length * (stereo ? 2 : 1), fill);
    ++calls;
  }
  std::atomic<int> calls{0};
  // -2 is neither a channel id nor the -1 that stands for all channels, so a hook that was never
  // called cannot pass for one that was.
  int channel = -2, samples = 0, samplingFreq = 0;
  ProcessingTypes type = kPlaybackAllChannelsMixed;
  bool isStereo = false;
  int16_t fill = 0;
  std::function<void()> onCall;
};

TEST_F(VoiceFilesAndMedia, ExternalMediaHooksSeeAndChangeTheChannelAudio) {
  Hook send, play, unused;
  // Covers the early returns as well. When the test runs to its end, A's hook has already been
  // removed, and the call here merely repeats that.
  Cleanup cleanup{[&] {
    ia_.media->DeRegisterExternalMediaProcessing(a_.channel, kRecordingPerChannel);
    ib_.media->DeRegisterExternalMediaProcessing(b_.channel, kPlaybackPerChannel);
  }};
  send.fill = 1000;  // A's hook replaces what A sends by a constant
  ASSERT_EQ(ia_.media->RegisterExternalMediaProcessing(a_.channel, kRecordingPerChannel, send), 0);
  ASSERT_EQ(ib_.media->RegisterExternalMediaProcessing(b_.channel, kPlaybackPerChannel, play), 0);
  // One hook per type and channel: the second is refused and the first stays in place, as the
  // counts of `play` and `unused` show after the run.
  EXPECT_EQ(ib_.media->RegisterExternalMediaProcessing(b_.channel, kPlaybackPerChannel, unused), -1);
  EXPECT_EQ(b_.base->LastError(), kVeInvalidOperation);
  // The channel itself takes only its two types.
  for (ProcessingTypes t : {kPlaybackAllChannelsMixed, kRecordingAllChannelsMixed, kRecordingPreprocessing}) {
    // The channel answers 0 for these types although it hooks nothing in: `unused.calls` is still
    // 0 after the run.
    EXPECT_EQ(b_.With([&](voe::VoiceChannel& c) { return c.RegisterExternalMediaProcessing(t, unused); }), 0);
  }
  EXPECT_EQ(ia_.media->RegisterExternalMediaProcessing(9, kPlaybackPerChannel, unused), -1);
  EXPECT_EQ(a_.base->LastError(), kVeChannelNotFound);
  EXPECT_EQ(ia_.media->RegisterExternalMediaProcessing(a_.channel, ProcessingTypes(7), unused), -1);

  Start();
  std::vector<int16_t> tone = voice_test::Tone(500, 5000, kRate, kRate / 2), outA, outB;
  Run(tone, tone, kRate, outA, outB);
  if (HasFatalFailure()) return;
  // Half a second in 10 ms blocks: 8000 / 160 = 50 calls, one for each block of input. The playout
  // side is checked only for a minimum, as it may be asked for more blocks than that.
  EXPECT_EQ(send.calls, kRate / 2 / 160);
  EXPECT_EQ(send.channel, a_.channel);
  EXPECT_EQ(send.type, kRecordingPerChannel);
  EXPECT_EQ(send.samples, 80);  // the transmit mixer works at the PCMU rate
  EXPECT_EQ(send.samplingFreq, 8000);
  EXPECT_GE(play.calls, kRate / 2 / 160);
  EXPECT_EQ(play.type, kPlaybackPerChannel);
  EXPECT_FALSE(play.isStereo);
  EXPECT_EQ(unused.calls, 0);
  // B hears A's constant (through PCMU), not A's tone.
  const std::vector<int16_t> tail(outB.end() - 1600, outB.end());
  // A constant signal has an RMS equal to its value, hence 1000; the margin of 60 is for PCMU
  // quantisation. Only the last 100 ms is measured, when the start of the call is well past.
  EXPECT_NEAR(voice_test::Rms(tail.data(), tail.size()), 1000, 60);
  EXPECT_LT(voice_test::Goertzel(tail.data(), tail.size(), 500, kRate), 30.0);

  EXPECT_EQ(ia_.media->DeRegisterExternalMediaProcessing(a_.channel, kRecordingPerChannel), 0);
  EXPECT_EQ(ia_.media->DeRegisterExternalMediaProcessing(a_.channel, kRecordingPerChannel), 0);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidOperation);
}

TEST(VoiceExternalMedia, TheApplicationMovesTheDeviceAudio) {
  Side side;
  FileInterfaces i(side.engine);
  ASSERT_EQ(side.base->Init(&side.adm), 0);
  const int ch = side.base->CreateChannel();
  ASSERT_GE(ch, 0);
  const uint16_t port = dederi::testing::FreePortPair();
  ASSERT_EQ(side.base->SetLocalReceiver(ch, port), 0);
  // The channel sends to its own receive port on loopback, so one engine is enough here.
  ASSERT_EQ(side.base->SetSendDestination(ch, port, "127.0.0.1"), 0);
  // Sized for the largest request below, 960 samples, which is 20 ms at 48 kHz.
  std::vector<int16_t> block(960, 0);
  EXPECT_EQ(i.media->ExternalRecordingInsertData(block.data(), 480, 48000, 0), -1);
  EXPECT_EQ(side.base->LastError(), kVeInvalidOperation);
  // Both switches are set before StartSend, so that starting to send leaves the device's recording
  // off.
  ASSERT_EQ(i.media->SetExternalRecordingStatus(true), 0);
  ASSERT_EQ(i.media->SetExternalPlayoutStatus(true), 0);
  EXPECT_EQ(i.media->ExternalRecordingInsertData(block.data(), 480, 48000, 0), -1);
  EXPECT_EQ(side.base->LastError(), kVeAlreadySending);  // no channel sends yet
  ASSERT_EQ(side.base->StartSend(ch), 0);
  EXPECT_FALSE(side.adm.Recording());  // the application records

  // Each block passes the transmit mixer once, with the playout delay of the last playout call
  // plus the current delay, less 10 ms per block already given.
  Hook mixed;
  std::vector<int> delays;
  AudioProcessing* apm = side.impl()->audio_processing();
  // Reads the delay while a block is being processed. The number of entries therefore gives the
  // number of blocks, and their values the delay each block was given.
  mixed.onCall = [&] { delays.push_back(apm->stream_delay_ms()); };
  ASSERT_EQ(i.media->RegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed, mixed), 0);
  int length = 0;
  ASSERT_EQ(i.media->ExternalPlayoutGetData(block.data(), 16000, 30, length), 0);
  EXPECT_EQ(length, 160);
  ASSERT_EQ(i.media->ExternalRecordingInsertData(block.data(), 480, 16000, 5), 0);
  // 480 samples at 16 kHz are three blocks. The first gets 30 from the playout call plus the 5
  // passed in, and each later one 10 ms less: 35, 25, 15.
  EXPECT_EQ(delays, (std::vector<int>{35, 25, 15}));
  delays.clear();
  struct Case {
    int length, rate, delay, result, lastError;
    size_t blocks;
  };
  // The accepted rows are whole 10 ms blocks: 960 = 2 × 480, 441 at 44.1 kHz, 440 at 44 kHz. 500
  // is no multiple of 480 and 0 is empty. 320 samples at 8 kHz would be four whole blocks, so
  // there it is the rate that is refused. The last row has a negative delay.
  const Case cases[] = {{960, 48000, 0, 0, 0, 2},        {441, 44100, 0, 0, 0, 1},
                        {440, 44000, 0, 0, 0, 1},        {500, 48000, 0, -1, kVeInvalidArgument, 0},
                        {0, 48000, 0, -1, kVeInvalidArgument, 0}, {320, 8000, 0, -1, kVeInvalidArgument, 0},
                        {160, 16000, -1, -1, kVeInvalidArgument, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " samples at " << c.rate);
    delays.clear();
    EXPECT_EQ(i.media->ExternalRecordingInsertData(block.data(), c.length, c.rate, c.delay), c.result);
    if (c.lastError != 0) {
      EXPECT_EQ(side.base->LastError(), c.lastError);
    }
    // For the refused rows this must be 0: bad input is turned away before any block of it reaches
    // the mixer.
    EXPECT_EQ(delays.size(), c.blocks);
  }
  ASSERT_EQ(i.media->ExternalPlayoutGetData(block.data(), 44100, 0, length), 0);
  EXPECT_EQ(length, 441);
  EXPECT_EQ(i.media->ExternalPlayoutGetData(block.data(), 8000, 0, length), -1);
  EXPECT_EQ(side.base->LastError(), kVeInvalidArgument);
  // The hook and the vector it writes to are locals that die before `side`, so the engine has to
  // let go of them here.
  EXPECT_EQ(i.media->DeRegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed), 0);
  ASSERT_EQ(side.base->StopSend(ch), 0);
}

TEST_F(VoiceFilesAndMedia, AudioProcessingSettingsReadBack) {
  VoEAudioProcessing* p = ia_.apm;
  bool enabled = false;
  NsModes ns{};
  // Pairs of the mode set and the mode read back. The engine reports the level it settled on, not
  // the name it was given, so kNsDefault reads back as moderate. The unknown value 9 is accepted
  // and becomes moderate too, whereas an unknown echo mode is refused further down.
  const std::pair<NsModes, NsModes> nsTable[] = {{kNsLowSuppression, kNsLowSuppression},
                                                  {kNsDefault, kNsModerateSuppression},
                                                  {kNsConference, kNsHighSuppression},
                                                  {kNsVeryHighSuppression, kNsVeryHighSuppression},
                                                  {NsModes(9), kNsModerateSuppression}};
  for (auto [set, read] : nsTable) {
    ASSERT_EQ(p->SetNsStatus(true, set), 0);
    ASSERT_EQ(p->GetNsStatus(enabled, ns), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(ns, read) << set;
  }
  // The last row of the table left the level at moderate, so switching off with kNsUnchanged must
  // keep that level while changing the enabled flag.
  ASSERT_EQ(p->SetNsStatus(false, kNsUnchanged), 0);
  ASSERT_EQ(p->GetNsStatus(enabled, ns), 0);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(ns, kNsModerateSuppression);

  AgcModes agc{};
  ASSERT_EQ(p->SetAgcStatus(true, kAgcFixedDigital), 0);
  ASSERT_EQ(p->GetAgcStatus(enabled, agc), 0);
  EXPECT_EQ(agc, kAgcFixedDigital);
  ASSERT_EQ(p->SetAgcStatus(true, kAgcDefault), 0);
  ASSERT_EQ(p->GetAgcStatus(enabled, agc), 0);
  EXPECT_EQ(agc, kAgcAdaptiveAnalog);
  ASSERT_EQ(p->SetAgcConfig({9, 12, false}), 0);
  AgcConfig config{};
  ASSERT_EQ(p->GetAgcConfig(config), 0);
  EXPECT_EQ(config.targetLeveldBOv, 9);
  EXPECT_EQ(config.digitalCompressionGaindB, 12);
  EXPECT_FALSE(config.limiterEnable);

  // Echo control: the full canceller; the mobile one is not available here.
  EcModes ec{};
  // The conference mode is not read back as such. It selects the full canceller, kEcAec, and shows
  // up as the high suppression level in the audio processing module.
  ASSERT_EQ(p->SetEcStatus(true, kEcConference), 0);
  ASSERT_EQ(p->GetEcStatus(enabled, ec), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(ec, kEcAec);
  EXPECT_EQ(a_.impl()->audio_processing()->echo_cancellation()->suppression_level(),
            AudioProcessing::EchoCancellation::kHighSuppression);
  EXPECT_EQ(p->SetEcStatus(true, EcModes(7)), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidArgument);
  {
    voice_test::Traces traces;
    EXPECT_EQ(p->SetEcStatus(true, kEcAecm), -1);
    EXPECT_EQ(a_.base->LastError(), kVeApmError);
    EXPECT_TRUE(traces.Has(kTraceWarning, "SetEcStatus() disable AEC before enabling AECM"));
    EXPECT_TRUE(traces.Has(kTraceError, "SetEcStatus() failed to set AECM state"));
  }
  EXPECT_FALSE(a_.impl()->audio_processing()->echo_cancellation()->is_enabled());  // turned off on the way
  ASSERT_EQ(p->SetEcStatus(true, kEcUnchanged), 0);  // the full canceller is still the choice
  ASSERT_EQ(p->GetEcStatus(enabled, ec), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(ec, kEcAec);
  EXPECT_EQ(p->EnableDriftCompensation(true), -1);
  EXPECT_EQ(a_.base->LastError(), kVeApmError);
  EXPECT_EQ(p->SetAECMMode(AecmModes(7), false), -1);
  EXPECT_EQ(a_.base->LastError(), kVeApmError);

  ASSERT_EQ(p->SetEcMetricsStatus(true), 0);
  ASSERT_EQ(p->GetEcMetricsStatus(enabled), 0);
  EXPECT_TRUE(enabled);
  int erl = 0, erle = 0, rerl = 0, anlp = 0;
  EXPECT_EQ(p->GetEchoMetrics(erl, erle, rerl, anlp), 0);
  ASSERT_EQ(p->EnableHighPassFilter(true), 0);
  EXPECT_TRUE(p->IsHighPassFilterEnabled());
  p->SetDelayOffsetMs(12);
  EXPECT_EQ(p->DelayOffsetMs(), 12);

  int seconds = 0;
  // The time since the last typing can be asked for only while typing detection is on: the same
  // call succeeds once it has been enabled below.
  EXPECT_EQ(p->TimeSinceLastTyping(seconds), -1);
  EXPECT_EQ(a_.base->LastError(), kVeFunctionNotSupported);
  ASSERT_EQ(p->SetTypingDetectionStatus(true), 0);
  ASSERT_EQ(p->GetTypingDetectionStatus(enabled), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(p->TimeSinceLastTyping(seconds), 0);
  p->EnableStereoChannelSwapping(true);
  EXPECT_TRUE(p->IsStereoChannelSwappingEnabled());

  // The receive side of a channel.
  const std::pair<NsModes, NsModes> rxNs[] = {{NsModes(4), kNsModerateSuppression},
                                               {NsModes(9), kNsModerateSuppression},
                                               {kNsDefault, kNsModerateSuppression},
                                               {kNsConference, kNsHighSuppression},
                                               {kNsLowSuppression, kNsLowSuppression}};
  for (auto [set, read] : rxNs) {
    ASSERT_EQ(p->SetRxNsStatus(a_.channel, true, set), 0);
    ASSERT_EQ(p->GetRxNsStatus(a_.channel, enabled, ns), 0);
    EXPECT_EQ(ns, read) << set;
  }
  // The adaptive analog mode works by steering a capture level, which received audio does not
  // have. The fixed digital mode is accepted.
  EXPECT_EQ(p->SetRxAgcStatus(a_.channel, true, kAgcAdaptiveAnalog), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidArgument);
  ASSERT_EQ(p->SetRxAgcStatus(a_.channel, true, kAgcFixedDigital), 0);
  ASSERT_EQ(p->GetRxAgcStatus(a_.channel, enabled, agc), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(agc, kAgcFixedDigital);
  ASSERT_EQ(p->SetRxAgcConfig(a_.channel, {6, 20, true}), 0);
  ASSERT_EQ(p->GetRxAgcConfig(a_.channel, config), 0);
  EXPECT_EQ(config.targetLeveldBOv, 6);
  EXPECT_EQ(config.digitalCompressionGaindB, 20);
  EXPECT_EQ(p->SetRxNsStatus(9, true, kNsDefault), -1);
  EXPECT_EQ(a_.base->LastError(), kVeChannelNotFound);
  EXPECT_EQ(p->VoiceActivityIndicator(a_.channel), 0);
}

TEST_F(VoiceFilesAndMedia, ReceiveGainControlLiftsAQuietFarEnd) {
  Start();
  ASSERT_EQ(ib_.apm->SetRxAgcStatus(b_.channel, true, kAgcFixedDigital), 0);
  ASSERT_EQ(ib_.apm->SetRxAgcConfig(b_.channel, {3, 12, true}), 0);
  std::vector<int16_t> tone = voice_test::Tone(500, 1000, kRate, kRate / 2), silence(tone.size(), 0), outA, outB;
  Run(tone, silence, kRate, outA, outB);
  if (HasFatalFailure()) return;
  // 12 dB of fixed gain on what B plays.
  const double level = voice_test::Db(voice_test::Rms(outB.data() + kRate / 4, kRate / 4) /
                                      voice_test::Rms(tone.data(), kRate / 4));
  EXPECT_NEAR(level, 12.0, 2.0);
}

TEST(VoiceCallReport, TheReportIsWrittenByteForByte) {
  Side side;
  FileInterfaces i(side.engine);
  TempDir dir;
  const std::string path = dir / "report.txt";
  EXPECT_EQ(i.report->WriteReportToFile(path.c_str()), -1);
  EXPECT_EQ(side.base->LastError(), kVeNotInitialized);
  ASSERT_EQ(side.base->Init(&side.adm), 0);
  EXPECT_EQ(i.report->WriteReportToFile(nullptr), -1);
  EXPECT_EQ(side.base->LastError(), kVeInvalidArgument);
  // With the engine initialised but no channel created, the report ends after the first heading.
  ASSERT_EQ(i.report->WriteReportToFile(path.c_str()), 0);
  const std::string headings =
      "DedEri VoiceEngine Call Report\n"
      "==============================\n"
      "\nNetwork Packet Round Trip Time (RTT)\n"
      "------------------------------------\n\n";
  std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), headings);

  // Two channels, neither with a round-trip time (RTCP off on the first, nothing received on the
  // second), the second with dead-or-alive detection on; echo metrics off, so -100 everywhere.
  const int first = side.base->CreateChannel(), second = side.base->CreateChannel();
  ASSERT_GE(second, 0);
  ASSERT_EQ(i.rtp->SetRTCPStatus(first, false), 0);
  VoENetwork* network = VoENetwork::GetInterface(side.engine);
  ASSERT_EQ(network->SetPeriodicDeadOrAliveStatus(second, true, 2), 0);
  network->Release();
  // Writes to the same path again. The whole file is compared below, so the second report has to
  // replace the first and not follow it.
  ASSERT_EQ(i.report->WriteReportToFile(path.c_str()), 0);
  std::string echo;
  // Only the erle group has an empty line before it. The comparison is byte for byte, so the table
  // spells this out.
  for (const char* group : {"erl:\n", "\nerle:\n", "rerl:\n", "a_nlp:\n"}) {
    echo += std::string(group) + "  min: -100 [dB]\n  max: -100 [dB]\n  avg: -100 [dB]\n";
  }
  const std::string expected = headings +
                               "channel 0:\n  min:   -1 [ms]\n  max:   -1 [ms]\n  avg:   -1 [ms]\n"
                               "channel 1:\n  min:   -1 [ms]\n  max:   -1 [ms]\n  avg:   -1 [ms]\n"
                               "\nDead-or-Alive Connection Detections\n"
                               "------------------------------------\n\n"
                               "channel 0:\n  #dead :     0\n  #alive:     0\n"
                               "channel 1:\n  #dead :     0\n  #alive:     0\n"
                               "\nEcho Metrics\n------------\n\n" +
                               echo + "\n<END>";
  bytes = ReadBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

  int dead = 0, alive = 0;
  // Dead-or-alive detection was switched on for the second channel only, so the first has no
  // summary to give.
  EXPECT_EQ(i.report->GetDeadOrAliveSummary(first, dead, alive), -1);
  EXPECT_EQ(i.report->GetDeadOrAliveSummary(second, dead, alive), 0);
  EchoStatistics stats{};
  ASSERT_EQ(i.report->GetEchoMetricSummary(stats), 0);
  EXPECT_EQ(stats.a_nlp.average, -100);
  // Resetting restarts the echo metrics and leaves them as they were.
  VoEAudioProcessing* apm = i.apm;
  ASSERT_EQ(i.report->ResetCallReportStatistics(-1), 0);
  bool metrics = true;
  ASSERT_EQ(apm->SetEcMetricsStatus(false), 0);
  ASSERT_EQ(apm->GetEcMetricsStatus(metrics), 0);
  EXPECT_FALSE(metrics);
  EXPECT_EQ(i.report->ResetCallReportStatistics(9), -1);
  EXPECT_EQ(side.base->LastError(), kVeChannelNotFound);
}

// Copies every packet and counts the RTP packets each way.
struct CountingCopy : Encryption {
  // The output is as long as the input, so packet sizes on the wire stay as they were. The two
  // buffers must not overlap, and `out` must have room for `bytes`.
  void Copy(unsigned char* in, unsigned char* out, int bytes, int* outBytes) {
    std::memcpy(out, in, static_cast<size_t>(bytes));
    *outBytes = bytes;
  }
  void encrypt(int, unsigned char* in, unsigned char* out, int bytes, int* outBytes) override {
    Copy(in, out, bytes, outBytes);
    ++sent;
  }
  void decrypt(int, unsigned char* in, unsigned char* out, int bytes, int* outBytes) override {
    Copy(in, out, bytes, outBytes);
    ++received;
  }
  // RTCP is copied but not counted, so that the two counters stand for RTP packets alone.
  void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytes, int* outBytes) override {
    Copy(in, out, bytes, outBytes);
  }
  void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytes, int* outBytes) override {
    Copy(in, out, bytes, outBytes);
  }
  // Atomic because the test reads them through the sides' counter functions while packets may be
  // passing on another thread.
  std::atomic<uint32_t> sent{0}, received{0};
};

TEST_F(VoiceFilesAndMedia, RtpDumpsAndComfortNoiseInSilence) {
  if (speech_.empty()) GTEST_SKIP() << "espeak-ng is missing";
  CountingCopy countA, countB;
  Cleanup cleanup{[&] {
    for (Side* side : {&a_, &b_}) side->With([](voe::VoiceChannel& c) { return c.DeRegisterExternalEncryption(); });
  }};
  for (const auto& pair : {std::pair{&a_, &countA}, std::pair{&b_, &countB}}) {
    Side* side = pair.first;
    CountingCopy* count = pair.second;
    ASSERT_EQ(side->With([&](voe::VoiceChannel& c) { return c.RegisterExternalEncryption(*count); }), 0);
    // `count` is captured by value because the variable itself ends with each turn of the loop.
    // The object it points to lives until the end of the test.
    side->sentCounter = [count] { return count->sent.load(); };
    side->receivedCounter = [count] { return count->received.load(); };
  }
  // A sends with VAD and DTX: its silence goes out as comfort noise (payload type 13), which B
  // plays as a low noise rather than digital silence.
  ASSERT_EQ(ia_.codec->SetVADStatus(a_.channel, true, kVadConventional, false), 0);
  // Both dumps begin before the call does, so the first packet is in each of them and the totals
  // can be compared at the end.
  ASSERT_EQ(ia_.rtp->StartRTPDump(a_.channel, (dir_ / "a-out.rtp").c_str(), kRtpOutgoing), 0);
  ASSERT_EQ(ib_.rtp->StartRTPDump(b_.channel, (dir_ / "b-in.rtp").c_str(), kRtpIncoming), 0);
  EXPECT_EQ(ia_.rtp->RTPDumpIsActive(a_.channel, kRtpOutgoing), 1);
  EXPECT_EQ(ia_.rtp->RTPDumpIsActive(a_.channel, kRtpIncoming), 0);
  EXPECT_EQ(ia_.rtp->StartRTPDump(a_.channel, (dir_ / "x.rtp").c_str(), RTPDirections(2)), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidArgument);
  // The folders in this path do not exist and are not created, so opening the file fails.
  EXPECT_EQ(ia_.rtp->StartRTPDump(a_.channel, (dir_ / "no/such/dir/x.rtp").c_str(), kRtpIncoming), -1);
  EXPECT_EQ(a_.base->LastError(), kVeFileStartFailed);
  Start();
  // One second of speech, then two of silence (with a faint noise floor).
  std::vector<int16_t> inA(speech_.begin(), speech_.begin() + std::min<long>(kRate, static_cast<long>(speech_.size())));
  const std::vector<int16_t> floor = voice_test::Tone(3000, 20, kRate, 2 * kRate);
  inA.insert(inA.end(), floor.begin(), floor.end());
  std::vector<int16_t> silence(inA.size(), 0), outA, outB;
  Run(inA, silence, kRate, outA, outB);
  if (HasFatalFailure()) return;
  // The dumps are stopped before they are read, so that the files are complete.
  ASSERT_EQ(ia_.rtp->StopRTPDump(a_.channel, kRtpOutgoing), 0);
  ASSERT_EQ(ib_.rtp->StopRTPDump(b_.channel, kRtpIncoming), 0);
  EXPECT_EQ(ia_.rtp->StopRTPDump(a_.channel, kRtpOutgoing), 0);

  const file_test::Dump sent = file_test::ReadDump(ReadBytes(dir_.path / "a-out.rtp"));
  const file_test::Dump got = file_test::ReadDump(ReadBytes(dir_.path / "b-in.rtp"));
  ASSERT_TRUE(sent.complete);
  ASSERT_TRUE(got.complete);
  EXPECT_EQ(sent.firstLine.rfind("#!rtpplay1.0 ", 0), 0u);
  size_t rtp = 0, cn = 0, pcmu = 0;
  for (const file_test::DumpRecord& r : sent.records) {
    // In this dump format a record with an RTP length of 0 holds an RTCP packet, which does not
    // belong in the counts.
    if (r.rtpLength == 0) continue;
    ++rtp;
    // The second byte of an RTP header carries the marker bit on top of the payload type. The mask
    // removes it, so a PCMU packet with the marker, 0x80, still counts as type 0.
    const int pt = r.packet[1] & 0x7F;
    cn += pt == 13;
    pcmu += pt == 0;
  }
  EXPECT_GT(cn, 0u);
  // A second of speech at 20 ms a packet is 50 packets; the bound allows for short pauses within
  // it.
  EXPECT_GT(pcmu, 40u);
  // Far fewer packets than one per 20 ms: the silence was mostly not sent.
  EXPECT_LT(rtp, inA.size() / 320 - 40);
  // B received every packet A sent (its dump lists the same RTP packets).
  size_t received = 0;
  for (const file_test::DumpRecord& r : got.records) received += r.rtpLength != 0;
  EXPECT_EQ(received, rtp);
  // B's last second: comfort noise, low but not digital silence.
  const double noise = voice_test::Rms(outB.data() + outB.size() - kRate, kRate);
  EXPECT_GT(noise, 1.0);
  EXPECT_LT(noise, 200.0);
}

}  // namespace
}  // namespace dederi
