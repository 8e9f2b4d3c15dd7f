// The voice channels' 10 ms cycles per codec with 1 and 8 channels: capture to send (the engine's
// capture callback, the transmit mixer, each channel's encoder and RTP packets sent to a loopback
// socket) and receive to playout (RTP packets through each channel's socket into NetEq, then the
// engine's render callback mixing the channels). Both report the processor time of the whole
// process (socket threads included) per second of audio. The reference in the same run:
// gst-launch-1.0 sending and receiving the same codec over loopback, its processor time per second
// of audio with its start-up taken out.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/coding/audio_coding_module.h"
#include "media/voice/channel_manager.h"
#include "media/voice/voe_base.h"
#include "media/voice/voe_network.h"
#include "media/voice/voice_channel.h"
#include "media/voice/voice_engine_impl.h"

using namespace dederi;

namespace {

struct Codec {
  const char* name;
  int frequency;
  const char* gstEncode;  // raw mono audio at the codec rate to RTP
  const char* gstDecode;  // RTP of gstCaps to raw audio
  const char* gstCaps;
};

const Codec kCodecs[] = {
    {"PCMU", 8000, "mulawenc ! rtppcmupay", "rtppcmudepay ! mulawdec",
     "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0"},
    {"G722", 16000, "avenc_g722 ! rtpg722pay", "rtpg722depay ! avdec_g722",
     "application/x-rtp,media=audio,clock-rate=8000,encoding-name=G722,payload=9"},
    {"opus", 48000, "opusenc ! rtpopuspay pt=120", "rtpopusdepay ! opusdec",
     "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=120"},
    {"G729", 8000, nullptr, nullptr, nullptr},
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A bound loopback UDP socket that nobody reads (what is sent to it is dropped once it is full).
struct Sink {
  Sink() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~Sink() { close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

uint16_t FreePort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Sink probe;
    const uint16_t port = probe.port;
    if (port % 2 != 0 || port > 65000) continue;
    Sink rtcp;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port + 1));
    close(rtcp.fd);
    rtcp.fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (bind(rtcp.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return port;
  }
  return 0;
}

// A tone with a slow level swing, in 10 ms blocks at `rate`.
std::vector<int16_t> Signal(int rate, int seconds) {
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    s[i] = static_cast<int16_t>(8000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 440 * t));
  }
  return s;
}

// An engine without a device, with `count` channels of `codec` started as a call needs them.
struct Engine {
  Engine(const Codec& codec, int count, bool send) {
    setenv("ZELCC_AUDIO", "none", 1);
    engine = VoiceEngine::Create();
    base = VoEBase::GetInterface(engine);
    base->Init();
    impl = static_cast<VoiceEngineImpl*>(engine);
    CodecInst inst{};
    AudioCodingModule::CodecByName(codec.name, &inst, codec.frequency, 1);
    for (int i = 0; i < count; ++i) {
      const int ch = base->CreateChannel();
      channels.push_back(ch);
      ports.push_back(FreePort());
      base->SetLocalReceiver(ch, ports.back());
      base->SetSendDestination(ch, sink.port, "127.0.0.1");
      With(ch, [&](voe::VoiceChannel& c) {
        c.SetSendCodec(inst);
        c.StartReceiving();
        c.StartPlayout();
        return send ? c.StartSend() : 0;
      });
    }
  }
  ~Engine() {
    base->Release();
    VoiceEngine::Delete(engine);
    unsetenv("ZELCC_AUDIO");
  }
  template <typename F>
  int With(int channel, F f) {
    voe::ChannelScope scope(impl->channel_manager(), channel);
    return f(*static_cast<voe::VoiceChannel*>(scope.ChannelPtr()));
  }
  uint32_t Received(int channel) {
    uint32_t bs = 0, ps = 0, br = 0, pr = 0;
    With(channel, [&](voe::VoiceChannel& c) { return c.RtpRtcpModulePtr()->DataCountersRTP(&bs, &ps, &br, &pr); });
    return pr;
  }
  Sink sink;
  VoiceEngine* engine = nullptr;
  VoEBase* base = nullptr;
  VoiceEngineImpl* impl = nullptr;
  std::vector<int> channels;
  std::vector<uint16_t> ports;
};

void Label(benchmark::State& state, const Codec& codec, double cpuSeconds, double audioSeconds) {
  state.counters["cpu_ms_per_audio_s"] = 1000 * cpuSeconds / std::max(audioSeconds, 1e-9);
  state.SetLabel(std::string(codec.name) + ", " + std::to_string(state.range(1)) + " channel(s), process CPU");
}

void BM_CaptureToSend(benchmark::State& state) {
  const Codec& codec = kCodecs[state.range(0)];
  Engine e(codec, static_cast<int>(state.range(1)), true);
  const std::vector<int16_t> signal = Signal(16000, 2);
  uint32_t newLevel = 0;
  size_t at = 0;
  auto capture = [&] {
    e.impl->RecordedDataIsAvailable(&signal[at], 160, 2, 1, 16000, 0, 0, 0, newLevel);
    at = (at + 160) % signal.size();
  };
  for (int i = 0; i < 50; ++i) capture();
  double cpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    capture();
    const double spent = ProcessCpuSeconds() - before;
    cpu += spent;
    state.SetIterationTime(spent);
  }
  Label(state, codec, cpu, static_cast<double>(state.iterations()) / 100);
}

// RTP packets of `codec` (20 ms, or the codec's own packet time), made by a sending channel of
// another engine through an application transport.
struct PacketSource : Transport {
  int SendPacket(int, const void* data, int length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return length;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  std::vector<std::vector<uint8_t>> packets;
};

std::vector<std::vector<uint8_t>> MakePackets(const Codec& codec, int seconds) {
  setenv("ZELCC_AUDIO", "none", 1);
  VoiceEngine* engine = VoiceEngine::Create();
  VoEBase* base = VoEBase::GetInterface(engine);
  VoENetwork* network = VoENetwork::GetInterface(engine);
  base->Init();
  auto* impl = static_cast<VoiceEngineImpl*>(engine);
  PacketSource source;
  const int ch = base->CreateChannel();
  network->RegisterExternalTransport(ch, source);
  CodecInst inst{};
  AudioCodingModule::CodecByName(codec.name, &inst, codec.frequency, 1);
  {
    voe::ChannelScope scope(impl->channel_manager(), ch);
    auto* c = static_cast<voe::VoiceChannel*>(scope.ChannelPtr());
    c->SetSendCodec(inst);
    c->StartSend();
  }
  const std::vector<int16_t> signal = Signal(16000, seconds);
  uint32_t newLevel = 0;
  for (size_t at = 0; at + 160 <= signal.size(); at += 160) {
    impl->RecordedDataIsAvailable(&signal[at], 160, 2, 1, 16000, 0, 0, 0, newLevel);
  }
  network->DeRegisterExternalTransport(ch);
  network->Release();
  base->Release();
  VoiceEngine::Delete(engine);
  unsetenv("ZELCC_AUDIO");
  return std::move(source.packets);
}

void BM_ReceiveToPlayout(benchmark::State& state) {
  const Codec& codec = kCodecs[state.range(0)];
  const std::vector<std::vector<uint8_t>> packets = MakePackets(codec, 4);
  if (packets.size() < 100) {
    state.SkipWithError("no packets to receive");
    return;
  }
  const int count = static_cast<int>(state.range(1));
  Engine e(codec, count, false);
  const int blocksPerPacket = static_cast<int>(400 / packets.size());  // 10 ms blocks per packet
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<int16_t> play(960);
  size_t next = 0;
  int block = 0;
  // One 10 ms cycle: when a packet is due, it goes to every channel's socket and is waited for;
  // then the render callback takes 10 ms of the mix.
  auto cycle = [&] {
    if (block++ % blocksPerPacket == 0) {
      const std::vector<uint8_t>& p = packets[next++ % packets.size()];
      std::vector<uint32_t> before(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        before[static_cast<size_t>(i)] = e.Received(e.channels[static_cast<size_t>(i)]);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(e.ports[static_cast<size_t>(i)]);
        sendto(out, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      for (int i = 0; i < count; ++i) {
        while (e.Received(e.channels[static_cast<size_t>(i)]) == before[static_cast<size_t>(i)] &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
      }
    }
    uint32_t got = 0;
    e.impl->NeedMorePlayData(160, 2, 1, 16000, play.data(), got);
  };
  for (int i = 0; i < 50; ++i) cycle();
  double cpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    cycle();
    const double spent = ProcessCpuSeconds() - before;
    cpu += spent;
    state.SetIterationTime(spent);
  }
  close(out);
  Label(state, codec, cpu, static_cast<double>(state.iterations()) / 100);
}

// gst-launch-1.0 through the shell, its output discarded; returns its pid.
pid_t Launch(const std::string& pipeline) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec gst-launch-1.0 -q " + pipeline + " >/dev/null 2>&1").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The children's processor time of one send-and-receive run of `buffers` 10 ms buffers in real time.
double GstRun(const Codec& codec, int buffers) {
  const uint16_t port = FreePort();
  const double before = ChildrenCpuSeconds();
  const pid_t receiver = Launch("udpsrc address=127.0.0.1 port=" + std::to_string(port) + " caps=\"" + codec.gstCaps +
                                "\" ! " + codec.gstDecode + " ! fakesink");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pid_t sender = Launch("audiotestsrc is-live=true num-buffers=" + std::to_string(buffers) +
                              " samplesperbuffer=" + std::to_string(codec.frequency / 100) +
                              " ! audio/x-raw,format=S16LE,channels=1,rate=" + std::to_string(codec.frequency) + " ! " +
                              codec.gstEncode + " ! udpsink host=127.0.0.1 port=" + std::to_string(port));
  waitpid(sender, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(receiver, SIGKILL);
  waitpid(receiver, nullptr, 0);
  return ChildrenCpuSeconds() - before;
}

void BM_GstSendAndReceive(benchmark::State& state) {
  const Codec& codec = kCodecs[state.range(0)];
  if (codec.gstEncode == nullptr) {
    state.SkipWithError("no GStreamer encoder for this codec");
    return;
  }
  if (std::system("gst-inspect-1.0 audiotestsrc >/dev/null 2>&1") != 0 ||
      (codec.frequency == 16000 && std::system("gst-inspect-1.0 avenc_g722 >/dev/null 2>&1") != 0)) {
    state.SkipWithError("gst-launch-1.0 with its base, good and libav plugins is not installed");
    return;
  }
  constexpr int kBuffers = 300;  // 3 s of audio
  double cpu = 0;
  for (auto _ : state) {
    const double startup = GstRun(codec, 1);
    const double run = GstRun(codec, kBuffers);
    cpu += std::max(0.0, run - startup);
    state.SetIterationTime(std::max(1e-6, run - startup));
  }
  state.counters["cpu_ms_per_audio_s"] = 1000 * cpu / (static_cast<double>(state.iterations()) * kBuffers / 100);
  state.SetLabel(std::string(codec.name) + ", one stream each way, gst-launch-1.0 CPU without start-up");
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int codec = 0; codec < 4; ++codec) {
    for (int channels : {1, 8}) b->Args({codec, channels});
  }
}

BENCHMARK(BM_CaptureToSend)->Apply(Arguments)->UseManualTime();
BENCHMARK(BM_ReceiveToPlayout)->Apply(Arguments)->UseManualTime();
BENCHMARK(BM_GstSendAndReceive)->Args({0, 1})->Args({1, 1})->Args({2, 1})->Iterations(1)->UseManualTime();

}  // namespace
