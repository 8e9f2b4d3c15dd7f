// One audio stream of a file or an http/https location decoded to 16-bit interleaved PCM at the
// stream's rate (at most two channels), through libavformat, libavcodec and libswresample.
// Internal to the platform layer.
#pragma once

#include <platform/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;

namespace platform::media {

class Decoder {
 public:
  // Seconds a stream may deliver nothing before it counts as ended.
  static constexpr int kStallSeconds = 15;

  Decoder() = default;
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Opens `location` (a path with '\' or '/' separators, an http/https URL, or a streaming
  // server's rtsp:// or mms:// location); false when it cannot be read. HasAudio tells whether it
  // has an audio stream to decode.
  bool Open(const std::string& location);
  bool HasAudio() const { return codec_ != nullptr; }
  DWORD Rate() const { return rate_; }
  WORD Channels() const { return channels_; }
  // 100 ns units; 0 when unknown (a live stream).
  int64_t Duration() const { return duration_; }
  // Positions the next Read at `position` (100 ns units).
  bool Seek(int64_t position);
  // Appends the next decoded samples to `out` and sets `time` (100 ns units) to their start;
  // false at the end of the data, on a read error or after the stall time-out.
  bool Read(std::vector<int16_t>* out, int64_t* time);
  // Makes a Read or Open that waits on the network give up.
  void Abort() { abort_ = true; }
  void Unabort() { abort_ = false; }

 private:
  static int Interrupt(void* self);
  void Close();
  // One avformat_open_input of the URL with the allowed protocols and the stall limits.
  bool OpenInput(const std::string& url);

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  DWORD rate_ = 0;
  WORD channels_ = 0;
  int64_t duration_ = 0;
  int64_t next_ = 0;  // 100 ns units: where the samples after the last read start
  int64_t skipUntil_ = 0;  // after a seek: samples before this are dropped
  bool draining_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<int64_t> lastProgressNs_{0};
};

}  // namespace platform::media
