// Decoding through libavformat, libavcodec and libswresample (see decoder.h), loaded on first use.
#include "decoder.h"

#include <platform/textkit.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace platform::media {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libavformat and the codecs bring about 130 shared libraries with them: they are loaded the first
// time something is decoded instead of at every start of the program.
#define ZELCC_AV_FUNCTIONS(X)               \
  X(avutil, av_log_set_level)               \
  X(avutil, av_dict_set)                    \
  X(avutil, av_dict_free)                   \
  X(avutil, av_rescale)                     \
  X(avutil, av_rescale_q)                   \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_channel_layout_default)      \
  X(avutil, av_channel_layout_uninit)       \
  X(avformat, avformat_alloc_context)       \
  X(avformat, avformat_open_input)          \
  X(avformat, avformat_find_stream_info)    \
  X(avformat, avformat_close_input)         \
  X(avformat, av_find_best_stream)          \
  X(avformat, av_seek_frame)                \
  X(avformat, avformat_seek_file)           \
  X(avformat, av_read_frame)                \
  X(avcodec, avcodec_alloc_context3)        \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_open2)                 \
  X(avcodec, avcodec_free_context)          \
  X(avcodec, avcodec_flush_buffers)         \
  X(avcodec, avcodec_send_packet)           \
  X(avcodec, avcodec_receive_frame)         \
  X(avcodec, av_packet_alloc)               \
  X(avcodec, av_packet_free)                \
  X(avcodec, av_packet_unref)               \
  X(swresample, swr_alloc_set_opts2)        \
  X(swresample, swr_init)                   \
  X(swresample, swr_free)                   \
  X(swresample, swr_convert)                \
  X(swresample, swr_get_out_samples)

struct AvFunctions {
#define ZELCC_AV_MEMBER(library, name) decltype(&::name) name = nullptr;
  ZELCC_AV_FUNCTIONS(ZELCC_AV_MEMBER)
#undef ZELCC_AV_MEMBER
};

// The functions, or null when a library or one of its functions is missing.
const AvFunctions* LoadAv() {
  static const AvFunctions* loaded = []() -> const AvFunctions* {
    struct {
      const char* name;
      void* handle;
    } libraries[] = {{"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), nullptr},
                     {"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), nullptr},
                     {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr},
                     {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), nullptr}};
    for (auto& library : libraries) {
      library.handle = dlopen(library.name, RTLD_NOW | RTLD_LOCAL);
      if (!library.handle) {
        std::fprintf(stderr, "zelcc platform: media decoding is not available: %s\n", dlerror());
        return nullptr;
      }
    }
    auto* av = new AvFunctions;  // kept for the life of the process, as the libraries are
    bool complete = true;
    auto resolve = [&](void* handle, const char* name) {
      void* symbol = dlsym(handle, name);
      if (!symbol) {
        std::fprintf(stderr, "zelcc platform: media decoding is not available: %s is missing\n", name);
        complete = false;
      }
      return symbol;
    };
    void* avutil = libraries[0].handle;
    void* swresample = libraries[1].handle;
    void* avcodec = libraries[2].handle;
    void* avformat = libraries[3].handle;
#define ZELCC_AV_RESOLVE(library, name) av->name = reinterpret_cast<decltype(&::name)>(resolve(library, #name));
    ZELCC_AV_FUNCTIONS(ZELCC_AV_RESOLVE)
#undef ZELCC_AV_RESOLVE
    if (!complete) {
      delete av;
      return nullptr;
    }
    return av;
  }();
  return loaded;
}

// Only reached once Open has loaded the functions.
const AvFunctions& Av() {
  return *LoadAv();
}

}  // namespace

Decoder::~Decoder() {
  Close();
}

void Decoder::Close() {
  if (!swr_ && !codec_ && !format_ && !packet_ && !frame_) return;  // the libraries may not even be loaded
  Av().swr_free(&swr_);
  Av().avcodec_free_context(&codec_);
  Av().avformat_close_input(&format_);
  Av().av_packet_free(&packet_);
  Av().av_frame_free(&frame_);
}

int Decoder::Interrupt(void* self) {
  auto* d = static_cast<Decoder*>(self);
  return d->abort_.load() || NowNs() - d->lastProgressNs_.load() > kStallSeconds * 1000000000ll;
}

bool Decoder::OpenInput(const std::string& url) {
  format_ = Av().avformat_alloc_context();
  if (!format_) return false;
  format_->interrupt_callback.callback = &Decoder::Interrupt;
  format_->interrupt_callback.opaque = this;
  lastProgressNs_ = NowNs();
  AVDictionary* options = nullptr;
  // Only files, web locations and streaming servers are opened, whatever a playlist or redirect
  // names (RTSP brings its media over RTP on UDP or inside its TCP connection).
  Av().av_dict_set(&options, "protocol_whitelist", "file,http,https,tcp,tls,rtsp,rtp,udp,mmsh,mmst", 0);
  Av().av_dict_set(&options, "rw_timeout", std::to_string(kStallSeconds * 1000000ll).c_str(), 0);
  if (platform::StartsWithNoCase(url, "rtsp://")) {
    // RTP over UDP first, inside the server's connection when no packet comes (servers that
    // cannot interleave refuse a TCP setup outright, so it is not asked first).
    Av().av_dict_set(&options, "timeout", std::to_string(kStallSeconds * 1000000ll).c_str(), 0);
  }
  const int opened = Av().avformat_open_input(&format_, url.c_str(), nullptr, &options);
  Av().av_dict_free(&options);
  return opened >= 0;  // format_ is freed by a failed open
}

bool Decoder::Open(const std::string& location) {
  if (!LoadAv()) return false;
  // The libraries' warnings about the streams they read are theirs; errors still show.
  static std::once_flag quiet;
  std::call_once(quiet, [] { Av().av_log_set_level(AV_LOG_ERROR); });
  Close();
  std::string url = location;
  if (url.find("://") == std::string::npos) std::replace(url.begin(), url.end(), '\\', '/');
  bool opened = false;
  if (platform::StartsWithNoCase(url, "mms://")) {
    // An "mms" location names the server, not the transport: MMS over HTTP first, then over TCP.
    const std::string rest = url.substr(3);
    opened = OpenInput("mmsh" + rest) || OpenInput("mmst" + rest);
  } else {
    opened = OpenInput(url);
  }
  if (!opened) return false;
  if (Av().avformat_find_stream_info(format_, nullptr) < 0) return false;
  if (format_->duration > 0) duration_ = Av().av_rescale(format_->duration, 10000000, AV_TIME_BASE);
  packet_ = Av().av_packet_alloc();
  frame_ = Av().av_frame_alloc();
  if (!packet_ || !frame_) return false;
  const AVCodec* codec = nullptr;
  stream_ = Av().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream_ < 0 || !codec) return true;  // readable, but nothing to hear
  AVCodecContext* ctx = Av().avcodec_alloc_context3(codec);
  if (!ctx || Av().avcodec_parameters_to_context(ctx, format_->streams[stream_]->codecpar) < 0 ||
      Av().avcodec_open2(ctx, codec, nullptr) < 0 || ctx->sample_rate <= 0 || ctx->ch_layout.nb_channels <= 0) {
    Av().avcodec_free_context(&ctx);
    return true;
  }
  rate_ = static_cast<DWORD>(ctx->sample_rate);
  channels_ = static_cast<WORD>(std::min(ctx->ch_layout.nb_channels, 2));
  AVChannelLayout out;
  Av().av_channel_layout_default(&out, channels_);
  if (Av().swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, ctx->sample_rate, &ctx->ch_layout, ctx->sample_fmt,
                               ctx->sample_rate, 0, nullptr) < 0 ||
      Av().swr_init(swr_) < 0) {
    Av().av_channel_layout_uninit(&out);
    Av().avcodec_free_context(&ctx);
    Av().swr_free(&swr_);
    return true;
  }
  Av().av_channel_layout_uninit(&out);
  codec_ = ctx;
  return true;
}

bool Decoder::Seek(int64_t position) {
  if (!codec_) return false;
  lastProgressNs_ = NowNs();
  const AVStream* s = format_->streams[stream_];
  const int64_t ts = Av().av_rescale_q(position, AVRational{1, 10000000}, s->time_base);
  if (Av().av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      Av().avformat_seek_file(format_, -1, INT64_MIN, Av().av_rescale(position, AV_TIME_BASE, 10000000), INT64_MAX, 0) <
          0) {
    return false;
  }
  Av().avcodec_flush_buffers(codec_);
  Av().swr_convert(swr_, nullptr, 0, nullptr, 0);
  draining_ = false;
  next_ = position;
  skipUntil_ = position;
  return true;
}

bool Decoder::Read(std::vector<int16_t>* out, int64_t* time) {
  if (!codec_) return false;
  for (;;) {
    const int got = Av().avcodec_receive_frame(codec_, frame_);
    if (got == 0) {
      lastProgressNs_ = NowNs();
      int64_t start = next_;
      if (frame_->pts != AV_NOPTS_VALUE) {
        start = Av().av_rescale_q(frame_->pts, format_->streams[stream_]->time_base, AVRational{1, 10000000});
      }
      const int room = Av().swr_get_out_samples(swr_, frame_->nb_samples);
      std::vector<int16_t> pcm(static_cast<size_t>(std::max(room, 0)) * channels_);
      uint8_t* dst = reinterpret_cast<uint8_t*>(pcm.data());
      const int n =
          Av().swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
      Av().av_frame_unref(frame_);
      if (n <= 0) continue;
      pcm.resize(static_cast<size_t>(n) * channels_);
      // After a seek the decoder starts at the packet before the position: drop what precedes it.
      size_t skip = 0;
      if (start < skipUntil_) {
        skip = static_cast<size_t>(std::min<int64_t>((skipUntil_ - start) * rate_ / 10000000, n));
        start += static_cast<int64_t>(skip) * 10000000 / rate_;
      }
      skipUntil_ = 0;
      next_ = start + static_cast<int64_t>(n - skip) * 10000000 / rate_;
      if (skip == static_cast<size_t>(n)) continue;
      *time = start;
      out->insert(out->end(), pcm.begin() + static_cast<long>(skip * channels_), pcm.end());
      return true;
    }
    if (got == AVERROR_EOF) return false;
    if (got != AVERROR(EAGAIN)) return false;
    if (draining_) return false;
    const int r = Av().av_read_frame(format_, packet_);
    if (r < 0) {
      if (abort_.load() || Interrupt(this)) return false;
      draining_ = true;
      Av().avcodec_send_packet(codec_, nullptr);
      continue;
    }
    lastProgressNs_ = NowNs();
    if (packet_->stream_index == stream_) Av().avcodec_send_packet(codec_, packet_);
    Av().av_packet_unref(packet_);
  }
}

}  // namespace platform::media
