// The audio back end's drivers: what the wave, mixer and Core Audio front ends of the layer stand
// on. Internal to the platform layer.
//
// A driver lists render and capture endpoints, opens 16-bit PCM streams on them and describes its
// mixers. Streams are paced in periods on the layer's clock by their own thread, which calls the
// front end's tick once per period; between ticks the front end moves frames with Write/Read.
#pragma once

#include <platform/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {

enum class Flow { kRender = 0, kCapture = 1 };

struct Format {
  DWORD rate = 0;
  WORD channels = 0;
};

// Volume, mute and boost of one endpoint. Volume is 0..65535 (full scale).
class EndpointControls {
 public:
  virtual ~EndpointControls() = default;
  virtual bool HasVolume() const { return false; }
  virtual bool HasMute() const { return false; }
  virtual bool HasBoost() const { return false; }
  virtual bool Volume(DWORD* volume) { return volume && false; }
  virtual bool SetVolume(DWORD) { return false; }
  virtual bool Mute(bool* mute) { return mute && false; }
  virtual bool SetMute(bool) { return false; }
  virtual bool Boost(bool* boost) { return boost && false; }
  virtual bool SetBoost(bool) { return false; }
};

// Controls kept in memory and applied to the samples in software.
class SoftwareControls : public EndpointControls {
 public:
  explicit SoftwareControls(bool boost) : hasBoost_(boost) {}
  bool HasVolume() const override { return true; }
  bool HasMute() const override { return true; }
  bool HasBoost() const override { return hasBoost_; }
  bool Volume(DWORD* v) override {
    if (!v) return false;
    *v = volume_.load();
    return true;
  }
  bool SetVolume(DWORD v) override {
    volume_ = v > 65535 ? 65535 : v;
    return true;
  }
  bool Mute(bool* m) override {
    if (!m) return false;
    *m = mute_.load();
    return true;
  }
  bool SetMute(bool m) override {
    mute_ = m;
    return true;
  }
  bool Boost(bool* b) override {
    if (!b || !hasBoost_) return false;
    *b = boost_.load();
    return true;
  }
  bool SetBoost(bool b) override {
    if (!hasBoost_) return false;
    boost_ = b;
    return true;
  }
  // Scales `count` samples in place: volume, then boost (+20 dB), then mute; saturating.
  void Apply(int16_t* samples, size_t count) const;

 private:
  bool hasBoost_;
  std::atomic<DWORD> volume_{65535};
  std::atomic<bool> mute_{false};
  std::atomic<bool> boost_{false};
};

// What a render endpoint plays, handed to listeners (the voice-capture echo canceller takes its
// reference here). Listeners run on the stream's thread with the stream locked: they only copy.
class RenderTap {
 public:
  using Listener = std::function<void(const int16_t* frames, size_t count, const Format& format)>;
  int Add(Listener listener) {
    std::lock_guard<std::mutex> guard(lock_);
    listeners_[next_] = std::move(listener);
    return next_++;
  }
  void Remove(int id) {
    std::lock_guard<std::mutex> guard(lock_);
    listeners_.erase(id);
  }
  void Feed(const int16_t* frames, size_t count, const Format& format) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : listeners_) entry.second(frames, count, format);
  }

 private:
  std::mutex lock_;
  std::map<int, Listener> listeners_;
  int next_ = 1;
};

// A PCM stream paced on the layer's clock. The owner calls Start/Stop and moves frames; the
// stream's thread calls `tick` once per period while started (never with the stream's lock held).
class PcmStream {
 public:
  PcmStream(Flow flow, Format format, DWORD periodFrames, DWORD capacityFrames);
  virtual ~PcmStream();  // derived classes call Stop() first
  PcmStream(const PcmStream&) = delete;
  PcmStream& operator=(const PcmStream&) = delete;

  Flow flow() const { return flow_; }
  const Format& format() const { return format_; }
  DWORD periodFrames() const { return period_; }
  DWORD capacityFrames() const { return capacity_; }

  void SetTick(std::function<void()> tick) { tick_ = std::move(tick); }
  // Render streams feed what they play to `tap`.
  void SetTap(std::shared_ptr<RenderTap> tap) { tap_ = std::move(tap); }
  // A device whose clock runs at `speed` times the layer's clock (tests of clock drift).
  void SetSpeed(double speed) { speed_ = speed; }
  // Begins moving frames; the first tick comes one period later. False when the device failed.
  bool Start();
  // Ends the thread (waits for a tick that runs); queued render frames stay queued.
  void Stop();
  bool Running() const { return running_.load(); }
  // Render: queues frames; returns how many fitted. Capture: takes captured frames.
  size_t Write(const int16_t* frames, size_t count);
  size_t Read(int16_t* frames, size_t count);
  // Render: frames queued and not yet played. Capture: frames captured and not yet read.
  size_t Pending();
  // Frames played or captured since the stream was opened or flushed.
  uint64_t Position();
  // Drops the queue and sets the position to 0.
  void Flush();
  // For owners that keep the time themselves (the DirectSound rings): readies the device without
  // a thread of the stream's own, then hands frames straight to it (render) or takes them from it
  // (capture, silence where the device has none). Not mixed with Start/Stop.
  bool Prepare();
  void Unprepare();
  void EmitNow(const int16_t* frames, size_t count);
  void CaptureNow(int16_t* frames, size_t count);
  // True once the device is gone (a removed endpoint, a failed write); calls keep failing then.
  bool Failed() const { return failed_.load(); }
  void MarkFailed() { failed_ = true; }

 protected:
  // Frames leave the device (render) or come in (capture); called with the stream's lock held.
  // Capture returns how many of `count` frames the device produced (fewer when it stalls).
  virtual void Emit(const int16_t* frames, size_t count) = 0;
  virtual size_t Capture(int16_t* frames, size_t count) = 0;
  virtual bool OnStart() { return true; }
  virtual void OnStop() {}
  // A render stream of a device without a clock of its own never loses time: what comes late
  // is played late, and the device catches up (no silence is heard).
  void CatchUpAfterUnderruns() { catchUp_ = true; }

 private:
  void Advance();  // lock held
  void Run();

  const Flow flow_;
  const Format format_;
  const DWORD period_;
  const DWORD capacity_;
  std::function<void()> tick_;
  std::shared_ptr<RenderTap> tap_;
  std::mutex lock_;
  std::vector<int16_t> ring_;  // capacity_ frames
  size_t head_ = 0;            // frames
  size_t size_ = 0;            // frames
  uint64_t position_ = 0;
  uint64_t clockFrames_ = 0;  // frames of time accounted since Start
  bool catchUp_ = false;
  double speed_ = 1.0;
  uint64_t owed_ = 0;  // frames of time a catching-up stream still has to play
  ULONGLONG startNs_ = 0;
  std::vector<int16_t> scratch_;
  std::vector<int16_t> silence_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
};

struct EndpointInfo {
  std::u16string name;  // friendly name
  std::u16string id;    // unique id string
  bool present = true;  // false once removed
};

// One mixer device: a speaker destination and a wave-in destination (see mixer.cpp).
struct MixerInfo {
  std::u16string name;
  std::shared_ptr<EndpointControls> speaker;
  std::shared_ptr<EndpointControls> microphone;
  bool mux = false;  // the wave-in destination selects among sources with a MUX control
  std::shared_ptr<std::atomic<DWORD>> muxItem = std::make_shared<std::atomic<DWORD>>(0);
  // Further on/off controls of the microphone's line, by name (at most kMaxMicSwitches).
  static constexpr size_t kMaxMicSwitches = 8;
  std::vector<std::u16string> micSwitches;
  std::shared_ptr<std::array<std::atomic<DWORD>, kMaxMicSwitches>> micSwitchValues =
      std::make_shared<std::array<std::atomic<DWORD>, kMaxMicSwitches>>();
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual const char* Name() const = 0;
  virtual int Count(Flow flow) = 0;
  virtual bool Info(Flow flow, int index, EndpointInfo* info) = 0;
  // The index of the default endpoint of the direction, or -1 when there is none.
  virtual int DefaultIndex(Flow flow) { return Count(flow) > 0 ? 0 : -1; }
  virtual bool Supports(Flow flow, int index, const Format& format) = 0;
  // A format the endpoint runs (its mix format).
  virtual Format Preferred(Flow flow, int index) = 0;
  virtual std::unique_ptr<PcmStream> Open(Flow flow, int index, const Format& format, DWORD periodFrames) = 0;
  virtual std::shared_ptr<EndpointControls> Controls(Flow flow, int index) = 0;
  virtual std::vector<MixerInfo> Mixers() = 0;
  // The mixer of an endpoint (wave device).
  virtual UINT MixerOf(Flow, int) { return 0; }
  // Bits of the position counters (32 unless a test narrows them).
  virtual int PositionBits() const { return 32; }
  // Tests: waveInAddBuffer fails from this call on (counting per open handle), or never (-1).
  virtual int FailAddBufferAfter() const { return -1; }

  // Endpoints a test has taken away stay counted but are not present.
  bool Present(Flow flow, int index) const {
    return index < 0 || index >= kMaxTracked || !removed_[static_cast<int>(flow)][index].load();
  }
  void SetPresent(Flow flow, int index, bool present) {
    if (index >= 0 && index < kMaxTracked) removed_[static_cast<int>(flow)][index] = !present;
  }

  // The tap of a render endpoint.
  std::shared_ptr<RenderTap> Tap(int index) {
    std::lock_guard<std::mutex> guard(volumeLock_);
    auto& tap = taps_[index];
    if (!tap) tap = std::make_shared<RenderTap>();
    return tap;
  }

  // Wave-out volume of an endpoint (left low word, right high word; full scale by default).
  DWORD WaveOutVolume(int index) {
    std::lock_guard<std::mutex> guard(volumeLock_);
    auto it = waveOutVolume_.find(index);
    return it == waveOutVolume_.end() ? 0xFFFFFFFFu : it->second;
  }
  void SetWaveOutVolume(int index, DWORD volume) {
    std::lock_guard<std::mutex> guard(volumeLock_);
    waveOutVolume_[index] = volume;
  }

 private:
  static constexpr int kMaxTracked = 16;
  std::mutex volumeLock_;
  std::map<int, DWORD> waveOutVolume_;
  std::map<int, std::shared_ptr<RenderTap>> taps_;
  std::atomic<bool> removed_[2][kMaxTracked] = {};
};

// The process's driver (chosen from ZELCC_AUDIO on first use). Shared so that open streams keep
// theirs after ZelccAudioReset.
std::shared_ptr<Driver> CurrentDriver();

std::shared_ptr<Driver> MakeFileDriver(const std::string& setting);
std::shared_ptr<Driver> MakeAlsaDriver();
// True when ALSA lists a PCM other than "null".
bool AlsaHasDevice();
std::shared_ptr<Driver> MakeNoDriver();

}  // namespace platform::audio
