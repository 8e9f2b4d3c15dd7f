// Decoding through libavformat, libavcodec and libswresample (see decoder.h).
#include "decoder.h"

#include <platform/textkit.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <mutex>

namespace platform::media {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Decoder::~Decoder() {
  Close();
}

void Decoder::Close() {
  swr_free(&swr_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

int Decoder::Interrupt(void* self) {
  auto* d = static_cast<Decoder*>(self);
  return d->abort_.load() || NowNs() - d->lastProgressNs_.load() > kStallSeconds * 1000000000ll;
}

bool Decoder::OpenInput(const std::string& url) {
  format_ = avformat_alloc_context();
  if (!format_) return false;
  format_->interrupt_callback.callback = &Decoder::Interrupt;
  format_->interrupt_callback.opaque = this;
  lastProgressNs_ = NowNs();
  AVDictionary* options = nullptr;
  // Only files, web locations and streaming servers are opened, whatever a playlist or redirect
  // names (RTSP brings its media over RTP on UDP or inside its TCP connection).
  av_dict_set(&options, "protocol_whitelist", "file,http,https,tcp,tls,rtsp,rtp,udp,mmsh,mmst", 0);
  av_dict_set(&options, "rw_timeout", std::to_string(kStallSeconds * 1000000ll).c_str(), 0);
  if (platform::StartsWithNoCase(url, "rtsp://")) {
    // RTP over UDP first, inside the server's connection when no packet comes (servers that
    // cannot interleave refuse a TCP setup outright, so it is not asked first).
    av_dict_set(&options, "timeout", std::to_string(kStallSeconds * 1000000ll).c_str(), 0);
  }
  const int opened = avformat_open_input(&format_, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  return opened >= 0;  // format_ is freed by a failed open
}

bool Decoder::Open(const std::string& location) {
  // The libraries' warnings about the streams they read are theirs; errors still show.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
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
  if (avformat_find_stream_info(format_, nullptr) < 0) return false;
  if (format_->duration > 0) duration_ = av_rescale(format_->duration, 10000000, AV_TIME_BASE);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) return false;
  const AVCodec* codec = nullptr;
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream_ < 0 || !codec) return true;  // readable, but nothing to hear
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx || avcodec_parameters_to_context(ctx, format_->streams[stream_]->codecpar) < 0 ||
      avcodec_open2(ctx, codec, nullptr) < 0 || ctx->sample_rate <= 0 || ctx->ch_layout.nb_channels <= 0) {
    avcodec_free_context(&ctx);
    return true;
  }
  rate_ = static_cast<DWORD>(ctx->sample_rate);
  channels_ = static_cast<WORD>(std::min(ctx->ch_layout.nb_channels, 2));
  AVChannelLayout out;
  av_channel_layout_default(&out, channels_);
  if (swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, ctx->sample_rate, &ctx->ch_layout, ctx->sample_fmt,
                          ctx->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr_) < 0) {
    av_channel_layout_uninit(&out);
    avcodec_free_context(&ctx);
    swr_free(&swr_);
    return true;
  }
  av_channel_layout_uninit(&out);
  codec_ = ctx;
  return true;
}

bool Decoder::Seek(int64_t position) {
  if (!codec_) return false;
  lastProgressNs_ = NowNs();
  const AVStream* s = format_->streams[stream_];
  const int64_t ts = av_rescale_q(position, AVRational{1, 10000000}, s->time_base);
  if (av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(format_, -1, INT64_MIN, av_rescale(position, AV_TIME_BASE, 10000000), INT64_MAX, 0) < 0) {
    return false;
  }
  avcodec_flush_buffers(codec_);
  swr_convert(swr_, nullptr, 0, nullptr, 0);
  draining_ = false;
  next_ = position;
  skipUntil_ = position;
  return true;
}

bool Decoder::Read(std::vector<int16_t>* out, int64_t* time) {
  if (!codec_) return false;
  for (;;) {
    const int got = avcodec_receive_frame(codec_, frame_);
    if (got == 0) {
      lastProgressNs_ = NowNs();
      int64_t start = next_;
      if (frame_->pts != AV_NOPTS_VALUE) {
        start = av_rescale_q(frame_->pts, format_->streams[stream_]->time_base, AVRational{1, 10000000});
      }
      const int room = swr_get_out_samples(swr_, frame_->nb_samples);
      std::vector<int16_t> pcm(static_cast<size_t>(std::max(room, 0)) * channels_);
      uint8_t* dst = reinterpret_cast<uint8_t*>(pcm.data());
      const int n = swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
      av_frame_unref(frame_);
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
    const int r = av_read_frame(format_, packet_);
    if (r < 0) {
      if (abort_.load() || Interrupt(this)) return false;
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    lastProgressNs_ = NowNs();
    if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
  }
}

}  // namespace platform::media
