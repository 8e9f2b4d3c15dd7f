// The file device: one capture endpoint reading a WAV file and one render endpoint writing one,
// paced on the layer's clock (see platform/audio.h for the options).
#include <platform/kernel_object.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver.h"

namespace platform::audio {
namespace {

// The value is built from single bytes, so the host's byte order does not matter: 0x34, 0x12 reads
// as 0x1234.
uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const unsigned char* p) {
  // Each byte is widened to uint32_t first; shifting a promoted int left by 24 would reach the
  // sign bit for bytes of 0x80 and up.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutLe32(unsigned char* p, uint32_t v) {
  // PutLe16 stores only the low 16 bits, so v can be passed whole for the lower half.
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

// Reads a PCM (8, 16, 24, 32-bit) or 32-bit float WAV file into 16-bit samples of `format`:
// channels are duplicated or averaged, the rate is converted by linear interpolation.
bool LoadWav(const std::string& path, const Format& format, std::vector<int16_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // The whole file stays in memory because the chunk walk keeps a pointer into it and the
  // resampler reads frames by index.
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
    return false;
  }
  unsigned tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const unsigned char* data = nullptr;
  size_t dataSize = 0;
  // Each chunk is a 4-byte tag, a 4-byte length and a body. Checks on the format wait until the
  // walk is over, so "fmt " and "data" may come in either order; of repeated chunks the last one
  // counts.
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    const uint32_t size = Le32(&bytes[pos + 4]);
    const size_t body = pos + 8;
    // A length that runs past the end of the file is cut to the bytes present, so a truncated
    // recording still loads. The loop condition keeps body within the file, so the subtraction
    // cannot wrap.
    const size_t avail = std::min<size_t>(size, bytes.size() - body);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && avail >= 16) {
      tag = Le16(&bytes[body]);
      channels = Le16(&bytes[body + 2]);
      rate = Le32(&bytes[body + 4]);
      bits = Le16(&bytes[body + 14]);
      if (tag == 0xFFFE && avail >= 26) tag = Le16(&bytes[body + 24]);  // the sub-format's tag
    } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      data = &bytes[body];
      dataSize = avail;
    }
    // Chunk bodies are padded to an even length: a size of 5 advances by 6. The declared size is
    // used here, not the cut one, so a truncated chunk ends the walk.
    pos = body + size + (size & 1);
  }
  // Tag 1 is integer PCM and tag 3 is IEEE float. Zero channels or a zero rate must be refused
  // here because both are divisors below.
  if (!data || channels == 0 || rate == 0 || !((tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                                               (tag == 3 && bits == 32))) {
    return false;
  }
  const size_t width = bits / 8;
  // Bytes that do not fill a whole frame are dropped: 4002 bytes of 16-bit stereo give 1000
  // frames.
  const size_t frames = dataSize / (width * channels);
  // Returns one sample on the 16-bit scale but as a double, so wider formats keep their fraction
  // until the single rounding at the end.
  auto sample = [&](size_t frame, unsigned ch) -> double {
    const unsigned char* p = data + (frame * channels + ch) * width;
    if (tag == 3) {
      float v;
      std::memcpy(&v, p, 4);
      // Full scale 1.0 becomes 32768, one too many for int16_t; the clamp at the end of the loop
      // brings it to 32767.
      return std::clamp(static_cast<double>(v), -1.0, 1.0) * 32768.0;
    }
    switch (bits) {
      case 8:
        // 8-bit WAV samples are unsigned with silence at 128, so 0 becomes -32768 and 255 becomes
        // 32512.
        return (static_cast<int>(p[0]) - 128) * 256.0;
      case 16:
        return static_cast<int16_t>(Le16(p));
      case 24:
        // The three bytes go to the top of the word so that their sign bit lands in bit 31.
        // Dividing by 65536 then gives the 16-bit scale: 0x800000 becomes -32768.
        return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                    (static_cast<uint32_t>(p[2]) << 24)) /
               65536.0;
      default:
        return static_cast<int32_t>(Le32(p)) / 65536.0;
    }
  };
  // One frame of the target's channel count from source frame i.
  auto frameAt = [&](size_t i, unsigned outCh) -> double {
    if (channels == format.channels) return sample(i, outCh);
    if (format.channels == 1) {
      double sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += sample(i, c);
      return sum / channels;
    }
    // A mono source repeats its one channel in each output channel. A source with more channels
    // than the target gives its leading ones: six to two takes channels 0 and 1.
    return sample(i, std::min<unsigned>(outCh, channels - 1));
  };
  // Keeps the duration: 44100 frames at 44100 Hz become 48000 frames at 48000 Hz. A fractional
  // frame is cut off.
  const size_t outFrames =
      rate == format.rate ? frames : static_cast<size_t>(static_cast<double>(frames) * format.rate / rate);
  out->assign(outFrames * format.channels, 0);
  for (size_t i = 0; i < outFrames; ++i) {
    for (unsigned c = 0; c < format.channels; ++c) {
      double v;
      if (rate == format.rate) {
        v = frameAt(i, c);
      } else {
        // Position of output frame i in the source. From 44100 to 48000 Hz, frame 100 falls at
        // 91.875, so it mixes 12.5% of frame 91 with 87.5% of frame 92.
        const double x = static_cast<double>(i) * rate / format.rate;
        const size_t i0 = static_cast<size_t>(x);
        const double frac = x - static_cast<double>(i0);
        // Near the end both neighbours are held at the last source frame. frames - 1 cannot wrap
        // here, since no source frames means no output frames and no pass through the loop.
        const double a = frameAt(std::min(i0, frames - 1), c);
        const double b = frameAt(std::min(i0 + 1, frames - 1), c);
        v = a + (b - a) * frac;
      }
      (*out)[i * format.channels + c] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
  }
  return true;
}

class FileRenderStream final : public PcmStream {
 public:
  FileRenderStream(const std::string& path, Format format, DWORD period, std::shared_ptr<SoftwareControls> controls)
      : PcmStream(Flow::kRender, format, period, format.rate * 4), controls_(std::move(controls)) {
    CatchUpAfterUnderruns();
    // The mode empties an existing file. On failure file_ stays null, and the failed mark lets
    // FileDriver::Open refuse the stream.
    file_ = std::fopen(path.c_str(), "wb+");
    if (!file_) {
      MarkFailed();
      return;
    }
    // Reserves the 44 header bytes before any block arrives, so samples start right behind them.
    WriteHeader();
  }
  ~FileRenderStream() override {
    // Stop comes before the close because Emit and OnStop write through file_. It belongs in this
    // destructor: from the base destructor, virtual calls no longer reach these overrides.
    Stop();
    if (file_) {
      WriteHeader();
      std::fclose(file_);
    }
  }

 protected:
  void Emit(const int16_t* frames, size_t count) override {
    if (!file_) return;
    const size_t samples = count * format().channels;
    // Apply changes samples in place and the caller's block is const, so it works on a copy. The
    // buffer is a member so that its memory is reused from block to block.
    out_.assign(frames, frames + samples);
    controls_->Apply(out_.data(), samples);
    // With an element size of 1, fwrite returns bytes, so a short write adds only what was
    // accepted and the header does not promise more.
    dataBytes_ += std::fwrite(out_.data(), 1, samples * 2, file_);
    // The header follows every block: a program that ends without stopping the device (its
    // process-wide engine lives to the end) still leaves a file whose header holds all its data.
    WriteHeader();
  }
  size_t Capture(int16_t*, size_t) override { return 0; }
  void OnStop() override {
    if (file_) WriteHeader();
  }

 private:
  // Writes the header for the data so far and returns to the end.
  void WriteHeader() {
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36. For 1000 stereo
    // frames there are 4000 data bytes and this field holds 4036.
    PutLe32(h + 4, static_cast<uint32_t>(36 + dataBytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);
    PutLe16(h + 22, format().channels);
    PutLe32(h + 24, format().rate);
    // Bytes per second at two bytes a sample: 192000 for 48000 Hz stereo. The field after it is
    // the size of one frame, here 4.
    PutLe32(h + 28, format().rate * format().channels * 2);
    PutLe16(h + 32, format().channels * 2);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, static_cast<uint32_t>(dataBytes_));
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_);
    // Back to the end, or the next block would overwrite the samples that follow the header.
    std::fseek(file_, 0, SEEK_END);
    std::fflush(file_);
  }

  std::shared_ptr<SoftwareControls> controls_;
  FILE* file_ = nullptr;
  uint64_t dataBytes_ = 0;
  std::vector<int16_t> out_;
};

// Plays samples decoded beforehand and then silence, so the end of the file does not end the
// recording.
class FileCaptureStream final : public PcmStream {
 public:
  FileCaptureStream(std::vector<int16_t> samples, Format format, DWORD period,
                    std::shared_ptr<SoftwareControls> controls, uint64_t stallAfterFrames)
      : PcmStream(Flow::kCapture, format, period, format.rate * 4),
        samples_(std::move(samples)),
        controls_(std::move(controls)),
        stallAfter_(stallAfterFrames) {}
  ~FileCaptureStream() override { Stop(); }

 protected:
  void Emit(const int16_t*, size_t) override {}
  size_t Capture(int16_t* frames, size_t count) override {
    // A stalled input (a test option) stops producing altogether.
    if (produced_ >= stallAfter_) return 0;
    // Shortens the block that reaches the stall point: with a limit of 72000 frames and 71800
    // produced, a request for 480 returns 200.
    count = static_cast<size_t>(std::min<uint64_t>(count, stallAfter_ - produced_));
    produced_ += count;
    const size_t want = count * format().channels;
    // Counted in samples: a request for 480 stereo frames wants 960, and if 100 are left, 860
    // zeros follow them.
    const size_t have = cursor_ < samples_.size() ? std::min(want, samples_.size() - cursor_) : 0;
    if (have) std::memcpy(frames, &samples_[cursor_], have * sizeof(int16_t));
    std::fill(frames + have, frames + want, int16_t{0});
    cursor_ += have;
    controls_->Apply(frames, want);
    return count;
  }

 private:
  std::vector<int16_t> samples_;
  // Index in samples, stopping at the end of the file, while produced_ counts frames and goes on
  // through the silence.
  size_t cursor_ = 0;
  std::shared_ptr<SoftwareControls> controls_;
  uint64_t stallAfter_;
  uint64_t produced_ = 0;
};

class FileDriver final : public Driver {
 public:
  explicit FileDriver(const std::string& setting) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits the setting at semicolons. At least one part is always pushed, even for an empty
    // setting, so parts[0] exists.
    for (;;) {
      const size_t end = setting.find(';', start);
      parts.push_back(setting.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    const std::string& files = parts[0];
    const size_t comma = files.find(',');
    in_ = files.substr(0, comma);
    // Without a comma there is only an input file; the empty out_ makes Count report no render
    // endpoint.
    out_ = comma == std::string::npos ? std::string() : files.substr(comma + 1);
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& o = parts[i];
      const size_t eq = o.find('=');
      const std::string key = o.substr(0, eq);
      // An option without "=" counts as 1.
      const unsigned long value = eq == std::string::npos ? 1 : std::strtoul(o.c_str() + eq + 1, nullptr, 10);
      if (key == "rate") {
        rate_ = static_cast<DWORD>(value);
      } else if (key == "channels") {
        channels_ = static_cast<WORD>(value);
      } else if (key == "posbits") {
        posBits_ = std::clamp(static_cast<int>(value), 8, 32);
      } else if (key == "mixers") {
        mixers_ = static_cast<int>(value);
      } else if (key == "mux") {
        mux_ = true;
      } else if (key == "micswitches") {
        const std::string names = o.substr(eq + 1);
        // Splits the names at "|" and stops at kMaxMicSwitches, dropping the rest. The loop also
        // runs with at equal to the size, so a trailing "|" adds an empty name.
        for (size_t at = 0; at <= names.size() && micSwitches_.size() < MixerInfo::kMaxMicSwitches;) {
          const size_t bar = std::min(names.find('|', at), names.size());
          micSwitches_.emplace_back(names.begin() + static_cast<long>(at), names.begin() + static_cast<long>(bar));
          at = bar + 1;
        }
      } else if (key == "speed") {
        speed_ = std::strtod(o.c_str() + eq + 1, nullptr);
      } else if (key == "stallin") {
        stallInMs_ = static_cast<int64_t>(value);
      } else if (key == "failaddbuffer") {
        failAddBuffer_ = static_cast<int>(value);
      } else {
        platform::LogUnsupported("ZELCC_AUDIO file option", o.c_str());
      }
    }
    Mixers();  // made here, so later calls only copy
  }

  const char* Name() const override { return "file"; }
  int Count(Flow flow) override { return (flow == Flow::kRender ? out_ : in_).empty() ? 0 : 1; }
  bool Info(Flow flow, int index, EndpointInfo* info) override {
    if (index != 0 || Count(flow) == 0 || !info) return false;
    const std::string& path = flow == Flow::kRender ? out_ : in_;
    // With no slash in the path, find_last_of gives npos and adding 1 wraps to 0, so the whole
    // path is the name.
    const std::string base = path.substr(path.find_last_of('/') + 1);
    std::u16string name = flow == Flow::kRender ? u"Speakers (" : u"Microphone (";
    // The cast through unsigned char keeps bytes of 0x80 and up from being sign-extended to
    // 0xFFxx.
    for (char c : base) name += static_cast<char16_t>(static_cast<unsigned char>(c));
    name += u")";
    info->name = name;
    info->id = flow == Flow::kRender ? u"{0.0.0.00000000}.{zelcc-file-render}" : u"{0.0.1.00000000}.{zelcc-file-capture}";
    info->present = true;
    return true;
  }
  bool Supports(Flow flow, int index, const Format& f) override {
    if (index != 0 || Count(flow) == 0) return false;
    // A configured rate is the only one accepted; otherwise 8000 to 192000 Hz is. Channels follow
    // the same pattern, with mono or stereo when none is set.
    if (rate_ ? f.rate != rate_ : (f.rate < 8000 || f.rate > 192000)) return false;
    return channels_ ? f.channels == channels_ : (f.channels == 1 || f.channels == 2);
  }
  Format Preferred(Flow, int) override { return Format{rate_ ? rate_ : 48000, channels_ ? channels_ : WORD{2}}; }
  std::unique_ptr<PcmStream> Open(Flow flow, int index, const Format& f, DWORD period) override {
    if (!Supports(flow, index, f)) return nullptr;
    if (flow == Flow::kRender) {
      auto stream = std::make_unique<FileRenderStream>(out_, f, period, render_);
      if (stream->Failed()) return nullptr;
      stream->SetSpeed(speed_);
      return stream;
    }
    std::vector<int16_t> samples;
    // An unreadable input is logged but still opens: samples stays empty, and the stream delivers
    // silence.
    if (!LoadWav(in_, f, &samples)) platform::LogUnsupported("file audio device: reading", in_.c_str());
    // Milliseconds to frames: 1500 ms at 48000 Hz is 72000. A negative setting gives a limit that
    // is never reached in practice.
    const uint64_t stall = stallInMs_ < 0 ? UINT64_MAX : static_cast<uint64_t>(stallInMs_) * f.rate / 1000;
    return std::make_unique<FileCaptureStream>(std::move(samples), f, period, capture_, stall);
  }
  std::shared_ptr<EndpointControls> Controls(Flow flow, int) override {
    if (flow == Flow::kRender) return render_;
    return capture_;
  }
  std::vector<MixerInfo> Mixers() override {
    if (!mixerList_.empty() || mixers_ <= 0) return mixerList_;
    std::vector<MixerInfo>& list = mixerList_;
    for (int i = 0; i < mixers_; ++i) {
      MixerInfo m;
      m.name = u"File Mixer";
      // Only the first mixer shares its controls with the streams made by Open, so only its
      // changes reach the audio. Further mixers get controls of their own.
      if (i == 0) {
        m.speaker = render_;
        m.microphone = capture_;
      } else {
        m.speaker = std::make_shared<SoftwareControls>(false);
        m.microphone = std::make_shared<SoftwareControls>(true);
      }
      m.mux = mux_;
      m.micSwitches = micSwitches_;
      list.push_back(std::move(m));
    }
    return list;
  }
  int PositionBits() const override { return posBits_; }
  int FailAddBufferAfter() const override { return failAddBuffer_; }

 private:
  std::string in_, out_;
  // Zero here and in channels_ means not configured; Supports and Preferred then fall back to
  // their defaults.
  DWORD rate_ = 0;
  WORD channels_ = 0;
  int posBits_ = 32;
  int mixers_ = 1;
  bool mux_ = false;
  std::vector<std::u16string> micSwitches_;
  double speed_ = 1.0;
  int64_t stallInMs_ = -1;
  int failAddBuffer_ = -1;
  std::vector<MixerInfo> mixerList_;  // made on first use, kept for the mixers' values
  std::shared_ptr<SoftwareControls> render_ = std::make_shared<SoftwareControls>(false);
  std::shared_ptr<SoftwareControls> capture_ = std::make_shared<SoftwareControls>(true);
};

}  // namespace

std::shared_ptr<Driver> MakeFileDriver(const std::string& setting) {
  return std::make_shared<FileDriver>(setting);
}

}  // namespace platform::audio
