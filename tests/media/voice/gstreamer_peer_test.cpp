// GStreamer as the far end of a voice channel, in real time, both directions at once: one
// gst-launch-1.0 sends espeak-ng speech from a WAV file as RTP to our channel, another receives our
// channel's RTP into a WAV file. PCMU, G.722 and Opus; each side must hear the other's speech at
// about its level.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "media/coding/audio_coding_module.h"
#include "media/coding/speech_fixture.h"
#include "media/voice/voe_codec.h"
#include "media/voice/voice_call_fixture.h"
#include "platform/wav_file.h"
#include "sip/peer/peer_process.h"

namespace dederi {
namespace {

using voice_test::Compare;
using voice_test::Match;
using voice_test::Side;
namespace fs = std::filesystem;

constexpr int kRate = 16000;

// One gst-launch-1.0 run through the shell; stopped with SIGINT (so that -e ends the stream and the
// WAV writer finishes its header), then SIGKILL.
class Gst {
 public:
  bool Start(const std::string& pipeline, const std::string& log) {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      PeerEndWithParent(parent);
      execl("/bin/sh", "sh", "-c", ("exec gst-launch-1.0 -q -e " + pipeline + " >" + log + " 2>&1").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0;
  }
  // The exit status, or -1 while it runs after the time.
  int Wait(int timeoutMs) {
    for (int waited = 0; pid_ > 0; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        break;
      }
      if (waited >= timeoutMs) return -1;
      usleep(10000);
    }
    return status_;
  }
  int Stop() {
    if (pid_ <= 0) return 0;
    kill(pid_, SIGINT);
    const int status = Wait(5000);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return status;
  }
  ~Gst() { Stop(); }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// The lag (in samples, -0.5 s .. 1.5 s) at which the 10 ms envelopes of `in` and `out` match best.
// Each envelope is taken about its mean and the match is counted against the whole of both, so
// that neither the envelopes' common level nor a lag that overlaps only a few blocks (a
// syllable's shape against another's) scores as a match.
long EnvelopeLag(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int rate) {
  const size_t block = static_cast<size_t>(rate / 100);
  auto envelope = [&](const std::vector<int16_t>& x, double* energy) {
    std::vector<double> e(x.size() / block);
    double mean = 0;
    for (size_t i = 0; i < e.size(); ++i) mean += e[i] = voice_test::Rms(&x[i * block], block);
    mean /= std::max<size_t>(e.size(), 1);
    *energy = 0;
    for (double& v : e) {
      v -= mean;
      *energy += v * v;
    }
    return e;
  };
  double xx = 0, yy = 0;
  const std::vector<double> ei = envelope(in, &xx), eo = envelope(out, &yy);
  if (xx <= 0 || yy <= 0) return 0;
  long best = 0;
  double bestScore = -2;
  for (long lag = -50; lag <= 150; ++lag) {
    double xy = 0;
    for (size_t i = 0; i < ei.size(); ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j >= 0 && j < static_cast<long>(eo.size())) xy += ei[i] * eo[static_cast<size_t>(j)];
    }
    const double score = xy / std::sqrt(xx * yy);
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best * static_cast<long>(block);
}

// How `out` carries `in` once the coarse lag is taken out (the two started at different times).
Match Carried(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int rate) {
  const long margin = rate * 3 / 50;  // 60 ms either side of the coarse lag: NetEq may stretch
  const long shift = EnvelopeLag(in, out, rate) - margin;
  std::vector<int16_t> aligned;
  for (long i = shift; i < static_cast<long>(out.size()); ++i) aligned.push_back(i < 0 ? 0 : out[static_cast<size_t>(i)]);
  aligned.resize(std::max(aligned.size(), in.size() + static_cast<size_t>(2 * margin)), 0);
  return Compare(in, aligned, rate, static_cast<int>(2 * margin));
}

struct PeerCase {
  const char* name;   // our codec
  int frequency;
  const char* encode;  // raw 16 kHz mono audio to RTP, in GStreamer's words
  const char* decode;  // RTP of the caps below to raw audio
  const char* caps;
  double minCorrelation;
};

class GStreamerPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(GStreamerPeer, SpeechBothWaysInRealTime) {
  const PeerCase& c = GetParam();
  const std::string probe = std::string("gst-inspect-1.0 ") + (std::strstr(c.encode, "g722") ? "avenc_g722" : "wavparse") +
                            " >/dev/null 2>&1";
  if (system("gst-launch-1.0 --version >/dev/null 2>&1") != 0 || system(probe.c_str()) != 0) {
    GTEST_SKIP() << "gst-launch-1.0 with its base, good and libav plugins is not installed";
  }
  coding_test::Speech speech = coding_test::SpeechWithPauses(kRate, 300);
  if (speech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  // Two seconds each way: GStreamer speaks them, we speak them backwards (the same sounds, so
  // that the narrow-band codecs cut both directions alike).
  const size_t length = std::min<size_t>(speech.samples.size(), 2 * kRate);
  const std::vector<int16_t> theirs(speech.samples.begin(), speech.samples.begin() + static_cast<long>(length));
  const std::vector<int16_t> ours(theirs.rbegin(), theirs.rend());

  const fs::path dir = fs::temp_directory_path() / ("voice-gst-" + std::string(c.name) + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Remove {
    fs::path p;
    ~Remove() { fs::remove_all(p); }
  } remove{dir};
  setenv("GST_REGISTRY_1_0", (dir / "registry.bin").c_str(), 1);
  // The plug-in registry is built before the clock runs.
  ASSERT_EQ(system("gst-inspect-1.0 wavparse >/dev/null 2>&1"), 0);
  wavtest::Wav in;
  in.rate = kRate;
  in.channels = 1;
  in.samples = theirs;
  ASSERT_TRUE(wavtest::WriteWav((dir / "in.wav").string(), in));

  Side side;
  ASSERT_EQ(side.base->Init(&side.adm), 0);
  side.channel = side.base->CreateChannel();
  const uint16_t ourPort = dederi::testing::FreePortPair(), theirPort = dederi::testing::FreePortPair();
  ASSERT_NE(ourPort, 0);
  ASSERT_NE(theirPort, 0);
  // GStreamer's packets come to the test's relay, which hands them on to our channel.
  dederi::testing::Peer relay;
  ASSERT_TRUE(relay.ok());
  const int bufferBytes = 1 << 20;  // all of GStreamer's packets may wait here
  setsockopt(relay.fd(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  ASSERT_EQ(side.base->SetLocalReceiver(side.channel, ourPort), 0);
  ASSERT_EQ(side.base->SetSendDestination(side.channel, theirPort, "127.0.0.1"), 0);
  CodecInst codec{};
  ASSERT_EQ(AudioCodingModule::CodecByName(c.name, &codec, c.frequency, 1), 0);
  ASSERT_EQ(side.With([&](voe::VoiceChannel& ch) { return ch.SetSendCodec(codec); }), 0);

  Gst receiver, sender;
  ASSERT_TRUE(receiver.Start("udpsrc address=127.0.0.1 port=" + std::to_string(theirPort) + " caps=\"" + c.caps +
                                 "\" ! " + c.decode +
                                 " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=16000,channels=1 "
                                 "! wavenc ! filesink location=" + (dir / "out.wav").string(),
                             (dir / "receiver.log").string()));
  // Seen in the system's socket table: a trial bind would take the port from under GStreamer's.
  ASSERT_TRUE(PeerWaitForPortOf(receiver.Pid(), SOCK_DGRAM, theirPort, 60000))
      << "the GStreamer receiver did not come up: " << PeerReadFile((dir / "receiver.log").string());
  ASSERT_EQ(side.base->StartReceive(side.channel), 0);
  ASSERT_EQ(side.base->StartPlayout(side.channel), 0);
  ASSERT_EQ(side.base->StartSend(side.channel), 0);
  ASSERT_TRUE(sender.Start("filesrc location=" + (dir / "in.wav").string() + " ! wavparse ! audioconvert ! "
                               "audioresample ! " + c.encode + " ! udpsink host=127.0.0.1 port=" +
                               std::to_string(relay.port()),
                           (dir / "sender.log").string()));

  // Our device: 10 ms of capture and of playout per block, until we have said ours and GStreamer
  // has ended and all it sent was played, 15 s at most. Until GStreamer's first packet the blocks
  // follow the clock; from then on each block waits (bounded) for the packet that holds it, which
  // the relay hands on to our channel then, and is played at once. So NetEq holds what a steady
  // stream would give it however GStreamer's sending and this thread run on a loaded machine: a
  // burst GStreamer sent after a late start, or packets that came while this thread was held, no
  // longer reach it at once to be played time-compressed. What we played counts from GStreamer's
  // first packet.
  const size_t block = kRate / 100;
  std::vector<int16_t> played, out(block), silence(block, 0);
  long firstBlock = -1, endedBlock = -1, lastBlock = -1;
  int senderStatus = -1;
  uint32_t handedOn = 0;
  auto handOn = [&] {  // the next packet GStreamer sent, if it came
    char datagram[4096];
    const ssize_t got = recv(relay.fd(), datagram, sizeof datagram, MSG_DONTWAIT);
    if (got <= 0) return false;
    relay.SendTo(ourPort, std::string(datagram, static_cast<size_t>(got)));
    ++handedOn;
    return true;
  };
  auto tick = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 1500; ++i) {
    side.Capture(i * block + block <= ours.size() ? &ours[i * block] : silence.data(), kRate);
    if (endedBlock < 0 && (senderStatus = sender.Wait(0)) != -1) endedBlock = static_cast<long>(i);
    if (firstBlock < 0) {
      if (handOn()) {
        firstBlock = lastBlock = static_cast<long>(i);
      } else {
        tick += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(tick);
      }
    } else {
      const uint32_t needed = static_cast<uint32_t>((static_cast<long>(i) - firstBlock) / 2 + 1);  // 20 ms packets
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (handedOn < needed && std::chrono::steady_clock::now() < until) {
        if (handOn()) {
          lastBlock = static_cast<long>(i);
        } else if (sender.Wait(0) != -1) {
          break;  // it has ended, and all it sent has been handed on
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
      }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (side.PacketsReceived() < handedOn && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    side.Play(out.data(), kRate);
    if (firstBlock >= 0) played.insert(played.end(), out.begin(), out.end());
    if (endedBlock >= 0 && i * block > ours.size() && static_cast<long>(i) > lastBlock + 30) break;
  }
  EXPECT_EQ(senderStatus, 0) << "the GStreamer sender failed or did not end";
  ASSERT_GE(firstBlock, 0) << "nothing came from GStreamer";
  ASSERT_EQ(side.base->StopSend(side.channel), 0);
  receiver.Stop();
  unsetenv("GST_REGISTRY_1_0");

  wavtest::Wav heard;
  ASSERT_TRUE(wavtest::ReadWav((dir / "out.wav").string(), &heard)) << "GStreamer wrote no WAV file";
  for (auto [sent, got, who] : {std::tuple{&theirs, &played, "GStreamer to us"},
                                std::tuple{&ours, &heard.samples, "us to GStreamer"}}) {
    SCOPED_TRACE(who);
    const Match m = Carried(*sent, *got, kRate);
    EXPECT_GT(m.correlation, c.minCorrelation);
    EXPECT_NEAR(m.levelDb, 0.0, 3.0);
    std::printf("%s %s: correlation %.3f, level %.2f dB\n", c.name, who, m.correlation, m.levelDb);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, GStreamerPeer,
    ::testing::Values(
        PeerCase{"PCMU", 8000, "audio/x-raw,format=S16LE,rate=8000,channels=1 ! mulawenc ! rtppcmupay pt=0 min-ptime=20000000 max-ptime=20000000",
                 "rtppcmudepay ! mulawdec", "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0",
                 0.8},
        PeerCase{"G722", 16000, "audio/x-raw,format=S16LE,rate=16000,channels=1 ! avenc_g722 ! rtpg722pay pt=9 min-ptime=20000000 max-ptime=20000000",
                 "rtpg722depay ! avdec_g722",
                 "application/x-rtp,media=audio,clock-rate=8000,encoding-name=G722,payload=9", 0.8},
        PeerCase{"opus", 48000, "audio/x-raw,format=S16LE,rate=48000,channels=1 ! opusenc ! rtpopuspay pt=120",
                 "rtpopusdepay ! opusdec",
                 "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=120", 0.65}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dederi
