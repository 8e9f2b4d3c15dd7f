// VP8 through the video coding module in real-time mode at 352x288, 640x480 and 1280x720, beside
// libvpx's own command-line encoder and decoder (vpxenc --rt, vpxdec) on the same raw frames and
// the same stream in the same run; and the jitter buffer's packet insertion and NACK-list build.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/video/video_coding_module.h"
#include "media/video/video_jitter_buffer.h"

using namespace dederi;

namespace {

// Measures VP8 encoding and decoding at three picture sizes, through the module in this process
// and through command-line tools run as child processes, and separately times two jitter buffer
// operations. Frames supplies synthetic pictures and Stream the VP8 frames encoded from them; both
// fill a static cache on first use, ahead of the timed loops, so the compared runs share their
// input. The command-line runs read theirs from a temporary file written before timing and removed
// afterwards. The jitter buffer runs use made-up packets and a hand-moved clock.
constexpr int kFrames = 120;

struct Size {
  int width, height, kbps;
};
// Callers must pass a reference to an element of this array: Frames and Stream find their cache
// slot from the element's address, and a copied Size would give a meaningless index. Their caches
// have three slots, so a further size needs them enlarged.
constexpr Size kSizes[] = {{352, 288, 500}, {640, 480, 1200}, {1280, 720, 2500}};

// A moving picture: a gradient that scrolls and a bright square that travels.
void MakeFrame(I420Picture& p, int width, int height, int index) {
  // Rounded up so that an odd width still has a chroma sample for its last column: 353 gives 177.
  const int half = (width + 1) / 2;
  p.AllocatePicture(width, height, width, half, half);
  uint8_t* y = p.PlaneData(kYPlane);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // The modulus keeps the whole 64-pixel square inside the picture and sends it back to the
      // edge: at width 352, picture 57 puts it at column 285 and picture 58 at 290 % 288 = 2.
      // Width and height must exceed 64, or the modulus is zero or negative.
      const bool square = c >= (index * 5) % (width - 64) && c < (index * 5) % (width - 64) + 64 &&
                          r >= (index * 3) % (height - 64) && r < (index * 3) % (height - 64) + 64;
      // The gradient stays within 16 to 215, so the square at 230 is always brighter. Rows are
      // width bytes apart because AllocatePicture was given width as the luma stride.
      y[r * width + c] = static_cast<uint8_t>(square ? 230 : 16 + (r + c + index) % 200);
    }
  }
  for (PlaneType plane : {kUPlane, kVPlane}) {
    uint8_t* data = p.PlaneData(plane);
    for (int i = 0; i < half * ((height + 1) / 2); ++i)
      data[i] = static_cast<uint8_t>(plane == kUPlane ? 110 + i % 40 : 140);
  }
  // 3000 ticks of the 90 kHz video clock are one picture at 30 per second, the rate vpxenc is told
  // too.
  p.SetTimestamp(static_cast<uint32_t>(index) * 3000);
}

// Pictures stay in memory until the process ends; at 1280x720 the 120 of them take about 166 MB.
const std::vector<std::unique_ptr<I420Picture>>& Frames(const Size& size) {
  static std::vector<std::unique_ptr<I420Picture>> cache[3];
  auto& frames = cache[&size - kSizes];
  if (frames.empty()) {
    for (int i = 0; i < kFrames; ++i) {
      frames.push_back(std::make_unique<I420Picture>());
      MakeFrame(*frames.back(), size.width, size.height, i);
    }
  }
  return frames;
}

std::string TempPath(const std::string& name) {
  return "/tmp/zelcc-bench-video-" + std::to_string(getpid()) + "-" + name;
}

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

VideoCodec Vp8(const Size& size) {
  VideoCodec codec;
  VideoCodingModule::Codec(0, &codec);
  codec.width = static_cast<uint16_t>(size.width);
  codec.height = static_cast<uint16_t>(size.height);
  codec.startBitrate = static_cast<uint32_t>(size.kbps);
  codec.maxBitrate = 0;
  codec.vp8.denoisingOn = false;
  // BM_ModuleEncodeVp8 counts calls, not output frames, so a dropped picture would raise its fps
  // without being encoded.
  codec.vp8.frameDroppingOn = false;
  return codec;
}

// Collects the encoded frames of a module.
class Collector : public VideoTransportCallback, public VideoReceiveCallback {
 public:
  int32_t SendData(FrameType type, uint8_t payloadType, uint32_t timestamp, int64_t, const uint8_t* data, uint32_t size,
                   const FragmentationInfo&, const RTPVideoHeader*) override {
    // The encode benchmark leaves keep off, so its timing excludes the copying below; Stream turns
    // it on.
    if (!keep) return 0;
    auto frame = std::make_unique<EncodedFrameData>();
    frame->EnsureBuffer(size);
    std::copy(data, data + size, frame->payloadData);
    frame->payloadSize = size;
    frame->payloadType = payloadType;
    frame->timeStamp = timestamp;
    frame->frameType = type;
    frame->completeFrame = true;
    frame->codec = kVideoCodecVP8;
    frames.push_back(std::move(frame));
    return 0;
  }
  int32_t RenderFrame(const I420Picture&) override {
    ++rendered;
    return 0;
  }
  bool keep = false;
  std::vector<std::unique_ptr<EncodedFrameData>> frames;
  int rendered = 0;
};

// The module is handed the bare sink pointer, so sink has to outlive it; callers declare it first
// or keep it static.
std::unique_ptr<VideoCodingModule> Encoder(const Size& size, Collector* sink) {
  std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(1));
  vcm->InitializeSender();
  vcm->RegisterTransportCallback(sink);
  const VideoCodec codec = Vp8(size);
  vcm->RegisterSendCodec(&codec, 1, 1440);
  vcm->EnableFrameDropper(false);
  return vcm;
}

void BM_ModuleEncodeVp8(benchmark::State& state) {
  const Size& size = kSizes[state.range(0)];
  const auto& frames = Frames(size);
  Collector sink;
  auto vcm = Encoder(size, &sink);
  int64_t encoded = 0;
  for (auto _ : state) {
    // Pictures repeat after 120 calls, so call 121 encodes picture 0 again with its timestamp 0.
    vcm->EncodeVideoFrame(*frames[encoded % kFrames]);
    ++encoded;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(encoded), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

// The stream our encoder makes of the frames, first frame a key frame.
const std::vector<std::unique_ptr<EncodedFrameData>>& Stream(const Size& size) {
  static Collector sinks[3];
  Collector& sink = sinks[&size - kSizes];
  if (sink.frames.empty()) {
    // Set before encoding, since SendData discards frames while keep is off. The module goes away
    // at the end of this block; the frames stay in the static sink.
    sink.keep = true;
    auto vcm = Encoder(size, &sink);
    for (const auto& frame : Frames(size)) vcm->EncodeVideoFrame(*frame);
  }
  return sink.frames;
}

void BM_ModuleDecodeVp8(benchmark::State& state) {
  const Size& size = kSizes[state.range(0)];
  const auto& stream = Stream(size);
  Collector renderer;
  std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(2));
  vcm->InitializeReceiver();
  const VideoCodec codec = Vp8(size);
  vcm->RegisterReceiveCodec(&codec, 1);
  vcm->RegisterReceiveCallback(&renderer);
  size_t next = 0;
  for (auto _ : state) {
    vcm->DecodeFromStorage(*stream[next]);
    next = (next + 1) % stream.size();  // starts over at the key frame
  }
  // Counts rendered pictures rather than calls, so a frame that yields no picture adds nothing.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(renderer.rendered), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

double RunSeconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  // The start of the shell and of the program falls inside the interval. A non-zero status becomes
  // -1, which callers detect as a negative time.
  const int status = std::system(command.c_str());
  const auto end = std::chrono::steady_clock::now();
  return status == 0 ? std::chrono::duration<double>(end - start).count() : -1.0;
}

void BM_VpxencRealtime(benchmark::State& state) {
  if (!HaveProgram("vpxenc")) {
    state.SkipWithError("vpxenc (vpx-tools) is not installed");
    return;
  }
  const Size& size = kSizes[state.range(0)];
  const std::string raw = TempPath("in.yuv");
  {
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    for (const auto& frame : Frames(size)) WritePictureToFile(*frame, f);
    // Closing flushes the pictures to the file before the child process opens it.
    std::fclose(f);
  }
  // The settings our encoder hands libvpx, one thread.
  const std::string command =
      "vpxenc --codec=vp8 --rt --quiet --passes=1 --lag-in-frames=0 --threads=1 --cpu-used=-6 --end-usage=cbr"
      " --target-bitrate=" +
      std::to_string(size.kbps) +
      " --min-q=2 --max-q=56 --undershoot-pct=100"
      " --overshoot-pct=15 --buf-initial-sz=500 --buf-optimal-sz=600 --buf-sz=1000 --static-thresh=1"
      " --kf-max-dist=3000 --i420 -w " +
      std::to_string(size.width) + " -h " + std::to_string(size.height) + " --fps=30/1 --ivf -o /dev/null " + raw +
      " >/dev/null 2>&1";
  for (auto _ : state) {
    const double seconds = RunSeconds(command);
    if (seconds < 0) {
      state.SkipWithError("vpxenc failed");
      // A break rather than a return, so the temporary file is still removed below.
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::remove(raw.c_str());
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " (process start included)");
}

void PutLe(std::FILE* f, uint64_t value, int bytes) {
  // Shifting emits the low byte first whatever the host's byte order: 300 in two bytes is 0x2C,
  // 0x01.
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), f);
}

void BM_VpxdecSameStream(benchmark::State& state) {
  if (!HaveProgram("vpxdec")) {
    state.SkipWithError("vpxdec (vpx-tools) is not installed");
    return;
  }
  const Size& size = kSizes[state.range(0)];
  const auto& stream = Stream(size);
  const std::string ivf = TempPath("stream.ivf");
  {
    std::FILE* f = std::fopen(ivf.c_str(), "wb");
    // The IVF file header: the fields from here to the last zero add up to 32 bytes, the length
    // stored in its third field.
    std::fwrite("DKIF", 1, 4, f);
    PutLe(f, 0, 2);
    PutLe(f, 32, 2);
    std::fwrite("VP80", 1, 4, f);
    PutLe(f, static_cast<uint64_t>(size.width), 2);
    PutLe(f, static_cast<uint64_t>(size.height), 2);
    PutLe(f, 30, 4);
    PutLe(f, 1, 4);
    PutLe(f, stream.size(), 4);
    PutLe(f, 0, 4);
    for (size_t i = 0; i < stream.size(); ++i) {
      // Every frame has a 12-byte prefix: its payload size, then its index as the time stamp, in
      // units of 1/30 s as set by the header's 30 and 1.
      PutLe(f, stream[i]->payloadSize, 4);
      PutLe(f, i, 8);
      std::fwrite(stream[i]->payloadData, 1, stream[i]->payloadSize, f);
    }
    std::fclose(f);
  }
  // Our decoder deblocks and demacroblocks at level 3; the reference does the same.
  const std::string command =
      "vpxdec --codec=vp8 --threads=1 --postproc --deblock --demacroblock-level=3 --i420"
      " -o /dev/null " +
      ivf + " >/dev/null 2>&1";
  for (auto _ : state) {
    const double seconds = RunSeconds(command);
    if (seconds < 0) {
      state.SkipWithError("vpxdec failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::remove(ivf.c_str());
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(stream.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " (process start included)");
}

// A clock the benchmark moves.
class StepClock : public VideoClock {
 public:
  int64_t NowMs() override { return now; }
  int64_t now = 1000000;
};

VideoPacket PacketOf(const uint8_t* payload, uint16_t seq, uint32_t timestamp, bool first, bool last) {
  DedEriRTPHeader h{};
  h.header.payloadType = 120;
  h.header.sequenceNumber = seq;
  h.header.timestamp = timestamp;
  h.header.markerBit = last;
  // Only a frame's first packet is marked as key. The length below is fixed at 1200, so payload
  // must hold that many bytes.
  h.frameType = first ? kVideoFrameKey : kVideoFrameDelta;
  h.type.Video.codec = kRTPVideoVP8;
  h.type.Video.isFirstPacket = first;
  h.type.Video.codecHeader.pictureId = -1;
  h.type.Video.codecHeader.temporalIdx = -1;
  h.type.Video.codecHeader.tl0PicIdx = -1;
  h.type.Video.codecHeader.keyIdx = -1;
  return VideoPacket(payload, 1200, h);
}

void BM_JitterBufferInsert(benchmark::State& state) {
  StepClock clock;
  VideoJitterBuffer jb(&clock, 0, 1, true);
  jb.Start();
  const std::vector<uint8_t> payload(1200, 0x42);
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    // One frame of three packets, then take it as a decoder would.
    for (int p = 0; p < 3; ++p) {
      const VideoPacket packet = PacketOf(payload.data(), seq++, timestamp, p == 0, p == 2);
      FrameBuffer* frame = nullptr;
      if (jb.FrameForPacket(packet, &frame) == kJbOk) jb.InsertPacket(frame, packet);
    }
    packets += 3;
    // Giving the frame back on every pass keeps frames from piling up in the jitter buffer.
    jb.ReleaseFrame(jb.TakeCompleteFrame(0));
    timestamp += 3000;
    // 3000 ticks at 90 kHz are 33.3 ms, so the clock roughly keeps pace with the timestamps.
    clock.now += 33;
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

void BM_NackListOf450(benchmark::State& state) {
  StepClock clock;
  VideoJitterBuffer jb(&clock, 0, 1, true);
  jb.Start();
  jb.SetNackMode(kNackWait, -1, -1);
  const std::vector<uint8_t> payload(1200, 0x42);
  auto insert = [&](const VideoPacket& packet) {
    FrameBuffer* frame = nullptr;
    if (jb.FrameForPacket(packet, &frame) == kJbOk) jb.InsertPacket(frame, packet);
  };
  // One packet that is both first and last makes a complete key frame. With it taken out, 1001 to
  // 1449 are the numbers missing before the next packet.
  insert(PacketOf(payload.data(), 1000, 3000, true, true));
  jb.ReleaseFrame(jb.TakeCompleteFrame(0));
  // The next packet that arrives is 450 numbers later: 449 missing ones around it in the list.
  insert(PacketOf(payload.data(), 1450, 6000, false, true));
  uint16_t size = 0;
  bool extended = false;
  // Nothing is inserted or taken out between passes and the clock stands still, so only the list
  // build is timed.
  for (auto _ : state) {
    benchmark::DoNotOptimize(jb.BuildNackList(&size, &extended));
  }
  state.counters["entries"] = size;
}

}  // namespace

// DenseRange(0, 2) covers indices 0, 1 and 2 of kSizes. These loops are rated by the benchmark
// thread's CPU time, the library's default, while the command-line runs supply wall time
// themselves.
BENCHMARK(BM_ModuleEncodeVp8)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VpxencRealtime)->DenseRange(0, 2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleDecodeVp8)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VpxdecSameStream)->DenseRange(0, 2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JitterBufferInsert);
BENCHMARK(BM_NackListOf450);
