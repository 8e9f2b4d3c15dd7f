// The AVI recorder recording 10 s of VP8 video (352x288 and 640x480, 30 fps) with PCMU audio in
// real time, beside ffmpeg encoding the same raw frames and audio with libvpx in real-time mode
// into an AVI file in the same run. The rate each sustains is pictures per second of processor
// time: the recorder's over the whole recording (its process, whose feeding loop mostly sleeps),
// ffmpeg's as a child process (its start included).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/coding/audio_frame.h"
#include "media/file/avi_file.h"
#include "media/file/avi_recorder.h"
#include "media/system/tick_util.h"
#include "media/video/video_coding_module.h"

using namespace dederi;

namespace {

// Measures how many pictures per processor second each recorder sustains on the same synthetic
// input. MakeFrame and Tone produce the pictures and audio for both benchmarks. The AVI recorder
// is fed them at real-time pace and charged the CPU time of this process, while ffmpeg reads them
// from raw files and is charged the CPU time of finished child processes. Both report through
// manual iteration time, which is what turns the fps counters into rates per processor second.
constexpr int kSeconds = 10;
constexpr int kFrames = kSeconds * 30;

struct Size {
  int width, height, kbps;
};
constexpr Size kSizes[] = {{352, 288, 800}, {640, 480, 1500}};

// Fills a picture with a diagonal luma ramp that shifts by 3 with each index, so that successive
// pictures differ. Luma stays within 16 to 215. The chroma size rounds up for odd dimensions: a
// width of 353 gives 177. Indexing by r * width relies on the luma stride being set to width here.
void MakeFrame(I420Picture& p, int width, int height, int index) {
  const int half = (width + 1) / 2;
  p.AllocatePicture(width, height, width, half, half);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      p.PlaneData(kYPlane)[r * width + c] = static_cast<uint8_t>(16 + (r + c + 3 * index) % 200);
    }
  }
  std::fill(p.PlaneData(kUPlane), p.PlaneData(kUPlane) + half * ((height + 1) / 2),
            static_cast<uint8_t>(110 + index % 30));
  std::fill(p.PlaneData(kVPlane), p.PlaneData(kVPlane) + half * ((height + 1) / 2), static_cast<uint8_t>(140));
}

// The phase runs on from block * 80, so consecutive 10 ms blocks form one unbroken tone.
AudioFrame Tone(int block) {
  AudioFrame frame;
  frame.sample_rate_hz_ = 8000;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = 80;
  for (int i = 0; i < 80; ++i) frame.data_[i] = static_cast<int16_t>(6000 * std::sin(0.39 * (block * 80 + i)));
  return frame;
}

// The process id keeps runs at the same time from overwriting each other's files.
std::string TempPath(const std::string& name) {
  return "/tmp/zelcc-bench-avi-" + std::to_string(getpid()) + "-" + name;
}

// Counts the pictures that really reached the file by reading it back. Returns 0 if it cannot be
// opened; any nonzero result from ReadVideo ends the count.
int VideoChunks(const std::string& path) {
  AviFile avi;
  if (avi.OpenAVIFile(AviFile::AVI_VIDEO, path.c_str()) != 0) return 0;
  std::vector<uint8_t> buffer(1 << 20);
  int count = 0;
  // The length goes back to the full 1 MiB before each read, so a value changed by one call does
  // not limit the next.
  for (int32_t length = static_cast<int32_t>(buffer.size()); avi.ReadVideo(buffer.data(), length) == 0;
       length = static_cast<int32_t>(buffer.size())) {
    ++count;
  }
  return count;
}

// Covers all threads of the process, so encoding on a worker thread counts too, while sleeping
// adds almost nothing.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Counts only children that have ended and been waited for. std::system waits for its shell, so
// ffmpeg's time is included once the call returns.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_AviRecorderVp8WithAudio(benchmark::State& state) {
  const Size& size = kSizes[state.range(0)];
  // All pictures are made before the clock is read, so drawing them is not charged to the
  // recorder.
  std::vector<std::unique_ptr<I420Picture>> frames;
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(std::make_unique<I420Picture>());
    MakeFrame(*frames.back(), size.width, size.height, i);
  }
  CodecInst pcmu{0, "PCMU", 8000, 80, 1, 64000};
  VideoCodec video;
  VideoCodingModule::Codec(0, &video);
  video.width = static_cast<uint16_t>(size.width);
  video.height = static_cast<uint16_t>(size.height);
  video.startBitrate = static_cast<uint32_t>(size.kbps);
  const std::string path = TempPath("ours.avi");
  int64_t written = 0;
  for (auto _ : state) {
    AviRecorder recorder(1);
    if (recorder.StartRecordingVideo(path.c_str(), pcmu, video) != 0) {
      state.SkipWithError("cannot record");
      break;
    }
    const double cpuBefore = ProcessCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    int picture = 0;
    for (int block = 0; block < kSeconds * 100; ++block) {
      // Spreads 30 pictures over every 100 blocks: pictures 0, 1, 2 and 3 go out at blocks 0, 4, 7
      // and 10. Picture 299 goes out at block 997, and index 300 would need block 1000, so the
      // array is not overrun.
      if (block * 30 >= picture * 100) {
        frames[static_cast<size_t>(picture)]->SetRenderTimeMs(TickTime::Now());
        recorder.RecordVideoToFile(*frames[static_cast<size_t>(picture++)]);
      }
      const int64_t playout = TickTime::Now();
      recorder.RecordAudioToFile(Tone(block), &playout);
      next += std::chrono::milliseconds(10);
      // Sleeping until an absolute time keeps the pace from drifting by the time each pass takes.
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    recorder.StopRecording();
    // Set before VideoChunks, so that reading the file back is not counted.
    state.SetIterationTime(ProcessCpuSeconds() - cpuBefore);
    written += VideoChunks(path);
  }
  std::remove(path.c_str());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
  // The max avoids a division by zero. A value below 300 means that some pictures did not reach
  // the file.
  state.counters["chunks"] = static_cast<double>(written) / std::max<int64_t>(1, state.iterations());
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + ", per processor second");
}

void BM_FfmpegLibvpxRealtimeAvi(benchmark::State& state) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  const Size& size = kSizes[state.range(0)];
  const std::string raw = TempPath("in.yuv"), pcm = TempPath("in.pcm"), out = TempPath("ffmpeg.avi");
  {
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    for (int i = 0; i < kFrames; ++i) {
      I420Picture frame;
      MakeFrame(frame, size.width, size.height, i);
      WritePictureToFile(frame, f);
    }
    std::fclose(f);
    f = std::fopen(pcm.c_str(), "wb");
    for (int block = 0; block < kSeconds * 100; ++block) {
      const AudioFrame tone = Tone(block);
      std::fwrite(tone.data_, 2, 80, f);
    }
    std::fclose(f);
  }
  // Uses the same picture size, rate and bitrate as the recorder, with one encoder thread. -y lets
  // each pass overwrite the file of the one before.
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(size.width) + "x" +
                              std::to_string(size.height) + " -r 30 -i " + raw + " -f s16le -ar 8000 -ac 1 -i " + pcm +
                              " -c:v libvpx -deadline realtime -cpu-used 6 -threads 1 -b:v " +
                              std::to_string(size.kbps) + "k -c:a pcm_mulaw " + out + " >/dev/null 2>&1";
  for (auto _ : state) {
    const double before = ChildrenCpuSeconds();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(ChildrenCpuSeconds() - before);
  }
  std::remove(raw.c_str());
  std::remove(pcm.c_str());
  std::remove(out.c_str());
  // Assumes all 300 pictures per pass instead of counting them in the output file.
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                 ", per processor second (process start included)");
}

}  // namespace

// The pass count is fixed because each pass takes over 10 s of real time but reports only its
// processor time.
BENCHMARK(BM_AviRecorderVp8WithAudio)->DenseRange(0, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegLibvpxRealtimeAvi)->DenseRange(0, 1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
