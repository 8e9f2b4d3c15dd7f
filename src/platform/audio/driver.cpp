// Paced PCM streams, software controls and the choice of the process's driver.
#include "driver.h"

#include <platform/audio.h>
#include <platform/clock.h>
#include <platform/kernel_object.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::audio {

void SoftwareControls::Apply(int16_t* samples, size_t count) const {
  if (mute_.load()) {
    std::memset(samples, 0, count * sizeof(int16_t));
    return;
  }
  const DWORD volume = volume_.load();
  const bool boost = hasBoost_ && boost_.load();
  if (volume == 65535 && !boost) return;
  // Gain in Q16: the volume scales linearly, the boost adds 20 dB.
  const int64_t gain = static_cast<int64_t>(volume) * (boost ? 10 : 1);
  for (size_t i = 0; i < count; ++i) {
    int64_t v = (static_cast<int64_t>(samples[i]) * gain) / 65535;
    samples[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
  }
}

PcmStream::PcmStream(Flow flow, Format format, DWORD periodFrames, DWORD capacityFrames)
    : flow_(flow),
      format_(format),
      period_(periodFrames ? periodFrames : std::max<DWORD>(1, format.rate / 100)),
      capacity_(std::max(capacityFrames, period_)),
      ring_(static_cast<size_t>(capacity_) * format.channels) {}

PcmStream::~PcmStream() {
  // A derived stream has stopped already; this only catches a base left running.
  if (thread_.joinable()) {
    stopping_ = true;
    thread_.join();
  }
}

bool PcmStream::Start() {
  if (running_.load()) return true;
  if (failed_.load() || !OnStart()) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    startNs_ = CurrentClockSource()->MonotonicNanoseconds();
    clockFrames_ = 0;
    owed_ = 0;
  }
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PcmStream::Stop() {
  if (!running_.load()) return;
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    Advance();  // what the device moved up to now still counts
  }
  running_ = false;
  OnStop();
}

bool PcmStream::Prepare() {
  std::lock_guard<std::mutex> guard(lock_);
  return !failed_.load() && OnStart();
}

void PcmStream::Unprepare() {
  std::lock_guard<std::mutex> guard(lock_);
  OnStop();
}

void PcmStream::EmitNow(const int16_t* frames, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (flow_ != Flow::kRender || failed_.load() || count == 0) return;
  position_ += count;
  Emit(frames, count);
  if (tap_) tap_->Feed(frames, count, format_);
}

void PcmStream::CaptureNow(int16_t* frames, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  const size_t samples = count * format_.channels;
  size_t produced = 0;
  if (flow_ == Flow::kCapture && !failed_.load()) produced = std::min(count, Capture(frames, count));
  std::fill(frames + produced * format_.channels, frames + samples, int16_t{0});
  position_ += count;
}

void PcmStream::Run() {
  // The stream's thread stands for the sound card's clock: it runs at real-time priority where
  // the system allows it (a refusal only costs timing under load).
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 4;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  const ULONGLONG periodNs = static_cast<ULONGLONG>(period_) * 1000000000ull / format_.rate;
  ULONGLONG start;
  {
    std::lock_guard<std::mutex> guard(lock_);
    start = startNs_;
  }
  for (ULONGLONG k = 1; !stopping_.load(); ++k) {
    // An absolute grid, so the periods do not drift with the time spent in ticks.
    const ULONGLONG deadline = start + k * periodNs;
    ClockSource* clock = CurrentClockSource();
    const ULONGLONG now = clock->MonotonicNanoseconds();
    if (deadline > now) clock->SleepNanoseconds(deadline - now);
    if (stopping_.load()) break;
    {
      std::lock_guard<std::mutex> guard(lock_);
      Advance();
    }
    if (tick_) tick_();
  }
}

void PcmStream::Advance() {
  if (!running_.load()) return;  // time counts only while the stream runs
  const ULONGLONG now = CurrentClockSource()->MonotonicNanoseconds();
  if (now < startNs_) return;
  uint64_t target = static_cast<uint64_t>((static_cast<unsigned __int128>(now - startNs_) * format_.rate) /
                                          1000000000ull);
  if (speed_ != 1.0) target = static_cast<uint64_t>(static_cast<double>(target) * speed_);
  // A capture device hands its input over a whole period at a time, as a sound card does: a
  // period-sized buffer is then either full or still empty, however late this thread runs.
  if (flow_ == Flow::kCapture) target -= target % period_;
  if (target <= clockFrames_) return;
  uint64_t due = target - clockFrames_;
  clockFrames_ = target;
  if (failed_.load()) return;
  const size_t ch = format_.channels;
  // After a long stall only the last buffer's worth is moved.
  due = std::min<uint64_t>(due, capacity_);
  if (flow_ == Flow::kRender) {
    if (catchUp_ && position_ > 0) {
      // Up to 100 ms are made up once playing began; a longer silence is a pause, not a delay.
      owed_ = std::min<uint64_t>(owed_ + due, 10ull * period_);
      due = owed_;
    }
    const size_t take = std::min<size_t>(due, size_);
    if (catchUp_ && owed_ > 0) {
      owed_ -= std::min<uint64_t>(owed_, take);
      due = take;  // the rest comes when the frames do
    }
    // When the queue runs dry the device plays silence after the last frames: listeners hear it,
    // the sink gets nothing.
    auto feedSilence = [&] {
      if (!tap_ || due == take) return;
      silence_.assign((due - take) * ch, 0);
      tap_->Feed(silence_.data(), due - take, format_);
    };
    if (take == 0) {
      feedSilence();
      return;
    }
    scratch_.resize(take * ch);
    const size_t first = std::min(take, capacity_ - head_);
    std::memcpy(scratch_.data(), &ring_[head_ * ch], first * ch * sizeof(int16_t));
    if (take > first) std::memcpy(&scratch_[first * ch], ring_.data(), (take - first) * ch * sizeof(int16_t));
    head_ = (head_ + take) % capacity_;
    size_ -= take;
    position_ += take;
    Emit(scratch_.data(), take);
    if (tap_) tap_->Feed(scratch_.data(), take, format_);
    feedSilence();
  } else {
    const size_t n = static_cast<size_t>(due);
    scratch_.assign(n * ch, 0);
    const size_t produced = std::min(n, Capture(scratch_.data(), n));
    for (size_t i = 0; i < produced; ++i) {
      if (size_ == capacity_) {  // overrun: the oldest frame is lost
        head_ = (head_ + 1) % capacity_;
        --size_;
      }
      const size_t tail = (head_ + size_) % capacity_;
      std::memcpy(&ring_[tail * ch], &scratch_[i * ch], ch * sizeof(int16_t));
      ++size_;
    }
    position_ += produced;
  }
}

size_t PcmStream::Write(const int16_t* frames, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (flow_ != Flow::kRender || failed_.load()) return 0;
  Advance();
  const size_t ch = format_.channels;
  const size_t n = std::min(count, static_cast<size_t>(capacity_) - size_);
  for (size_t i = 0; i < n; ++i) {
    const size_t tail = (head_ + size_) % capacity_;
    std::memcpy(&ring_[tail * ch], frames + i * ch, ch * sizeof(int16_t));
    ++size_;
  }
  return n;
}

size_t PcmStream::Read(int16_t* frames, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (flow_ != Flow::kCapture) return 0;
  Advance();
  const size_t ch = format_.channels;
  const size_t n = std::min(count, size_);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(frames + i * ch, &ring_[head_ * ch], ch * sizeof(int16_t));
    head_ = (head_ + 1) % capacity_;
  }
  size_ -= n;
  return n;
}

size_t PcmStream::Pending() {
  std::lock_guard<std::mutex> guard(lock_);
  Advance();
  return size_;
}

uint64_t PcmStream::Position() {
  std::lock_guard<std::mutex> guard(lock_);
  Advance();
  return position_;
}

void PcmStream::Flush() {
  std::lock_guard<std::mutex> guard(lock_);
  Advance();
  head_ = 0;
  size_ = 0;
  position_ = 0;
}

namespace {

class NoDriver final : public Driver {
 public:
  const char* Name() const override { return "none"; }
  int Count(Flow) override { return 0; }
  bool Info(Flow, int, EndpointInfo*) override { return false; }
  bool Supports(Flow, int, const Format&) override { return false; }
  Format Preferred(Flow, int) override { return {}; }
  std::unique_ptr<PcmStream> Open(Flow, int, const Format&, DWORD) override { return nullptr; }
  std::shared_ptr<EndpointControls> Controls(Flow, int) override { return nullptr; }
  std::vector<MixerInfo> Mixers() override { return {}; }
};

std::mutex g_driverLock;
std::shared_ptr<Driver> g_driver;
// Without a setting and without a sound device the machine is looked at again now and then, so
// that a device plugged in later is used.
bool g_awaitingDevice = false;
ULONGLONG g_lookedAt = 0;
constexpr ULONGLONG kLookAgainMs = 2000;

std::shared_ptr<Driver> ChooseDriver() {
  g_awaitingDevice = false;
  const char* env = std::getenv("ZELCC_AUDIO");
  const std::string setting = env ? env : "";
  if (setting.rfind("file:", 0) == 0) return MakeFileDriver(setting.substr(5));
  if (setting == "alsa") return MakeAlsaDriver();
  if (setting == "none") return MakeNoDriver();
  if (!setting.empty()) platform::LogUnsupported("ZELCC_AUDIO", setting.c_str());
  if (AlsaHasDevice()) return MakeAlsaDriver();
  g_awaitingDevice = true;
  g_lookedAt = GetTickCount64();
  return MakeNoDriver();
}

}  // namespace

std::shared_ptr<Driver> MakeNoDriver() {
  return std::make_shared<NoDriver>();
}

std::shared_ptr<Driver> CurrentDriver() {
  std::lock_guard<std::mutex> guard(g_driverLock);
  if (!g_driver) {
    g_driver = ChooseDriver();
  } else if (g_awaitingDevice && GetTickCount64() - g_lookedAt >= kLookAgainMs) {
    g_lookedAt = GetTickCount64();
    if (AlsaHasDevice()) {
      g_awaitingDevice = false;
      g_driver = MakeAlsaDriver();
    }
  }
  return g_driver;
}

}  // namespace platform::audio

void ZelccAudioReset() {
  std::lock_guard<std::mutex> guard(platform::audio::g_driverLock);
  platform::audio::g_driver.reset();
}
