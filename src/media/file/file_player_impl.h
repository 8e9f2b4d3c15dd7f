// The file player of every format but AVI: a MediaFile underneath, decoding through the audio
// coding bridge for any codec other than 16-bit linear PCM, resampling to the rate asked. The AVI
// player (avi_file_player.h) extends it with video. Internal to the media file folder.
#pragma once

#include <platform/text.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "media/coding/audio_frame_ops.h"
#include "media/file/audio_coding_bridge.h"
#include "media/file/file_player.h"
#include "media/file/file_resampler.h"
#include "media/system/trace.h"

namespace dederi {

// A zero codec_.plfreq marks the idle state: the constructor and StopPlayingFile clear codec_,
// SetUpAudioDecoder fills it from the opened file, and Get10msAudioFromFile refuses to run while
// it is zero. One call to the latter moves a block from file_ through the bridge, if the codec
// needs it, then the resampler and the scaling.
class FilePlayerImpl : public FilePlayer {
 public:
  static constexpr uint32_t kMaxPacketBytes = 3840;
  // Upper limit on what one call may write, equal to 10 ms at 192 kHz.
  static constexpr int kMaxOutSamples = 1920;
  FilePlayerImpl(int32_t instanceId, FileFormat format)
      : id_(instanceId), format_(format), file_(MakeMediaFile(instanceId)), bridge_(instanceId) {
    std::memset(&codec_, 0, sizeof(codec_));
  }

  int32_t Get10msAudioFromFile(int16_t* outBuffer, uint32_t& lengthInSamples, int frequencyInHz) override {
    // Cleared first, so the early returns below report no samples.
    lengthInSamples = 0;
    if (codec_.plfreq == 0) {
      Trace::Add(kTraceWarning, kTraceVoice, id_,
                 "FilePlayerImpl::Get10msAudioFromFile() playing not started! codecFreq = %d, wantedFreq = %d",
                 codec_.plfreq, frequencyInHz);
      return -1;
    }
    if (outBuffer == nullptr || frequencyInHz <= 0) return -1;

    AudioFrame& frame = decoded_;
    if (!IsL16(codec_)) {
      uint32_t packetBytes = 0;
      // A packet may cover several 10 ms blocks, so the file is read only when the counter reaches
      // frames_per_packet_. With 20 ms packets every second call reads; the calls between pass a
      // length of 0 to the bridge. A frames_per_packet_ of 0 or 1 reads on every call.
      if (++blocks_since_packet_ >= frames_per_packet_) {
        blocks_since_packet_ = 0;
        packetBytes = kMaxPacketBytes;
        if (file_->PlayoutData(packet_, packetBytes) == -1) return -1;
      }
      if (bridge_.Decode(frame, static_cast<uint32_t>(frequencyInHz), packet_, packetBytes) == -1) return -1;
    } else {
      // The length goes in as the buffer's capacity and comes back as the bytes read.
      uint32_t bytes = sizeof(frame.data_);
      if (file_->PlayoutData(reinterpret_cast<int8_t*>(frame.data_), bytes) == -1) return -1;
      if (bytes == 0) return 0;  // the file ended
      // Two bytes make one sample: 320 bytes of 16 kHz audio become 160 samples, or 10 ms.
      frame.samples_per_channel_ = static_cast<int32_t>(bytes / 2);
      frame.sample_rate_hz_ = codec_.plfreq;
      frame.num_channels_ = 1;
    }

    // The caller's buffer only has to hold frequencyInHz / 100 samples, so the resampler must not
    // be given a larger limit: 480 at 48 kHz.
    const int maxOut = std::min(kMaxOutSamples, frequencyInHz / 100);
    int samples = 0;
    // The rates are handed over on every call, so the caller may ask for a different frequency
    // from one block to the next.
    if (resampler_.ResetIfNeeded(frame.sample_rate_hz_, frequencyInHz, 1) == -1 ||
        resampler_.Push(frame.data_, frame.samples_per_channel_, outBuffer, maxOut, samples) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, id_, "FilePlayerImpl::Get10msAudioFromFile() unexpected codec");
      // A block that cannot be resampled is replaced by silence of the full length and reported as
      // success, so the caller keeps its 10 ms rhythm.
      std::memset(outBuffer, 0, sizeof(int16_t) * static_cast<size_t>(maxOut));
      lengthInSamples = static_cast<uint32_t>(maxOut);
      return 0;
    }
    lengthInSamples = static_cast<uint32_t>(samples);
    // A factor of exactly 1.0 would change nothing, so the loop is skipped.
    if (scaling_ != 1.0f) {
      for (int i = 0; i < samples; ++i) outBuffer[i] = ScaleSample(outBuffer[i], scaling_);
    }
    decoded_length_ms_ += 10;
    return 0;
  }

  int32_t SetFileCallback(FileCallback* callback) override { return file_->SetFileCallback(callback); }

  int32_t StartPlayingFile(InStream& sourceStream, uint32_t startPositionMs, float volumeScaling,
                           uint32_t notificationMs, uint32_t stopPositionMs, const CodecInst* codec) override {
    CodecInst pcm;
    // Raw PCM has no header to state its rate, so those formats get a generated codec. The
    // caller's codec is passed on only for pre-encoded streams; the remaining formats pass null.
    const CodecInst* used = PcmCodec(pcm) ? &pcm : nullptr;
    if (format_ == FileFormat::PreEncoded) {
      if (file_->StartPlayingFromStream(sourceStream, notificationMs, format_, codec, 0, 0) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, id_,
                   "FilePlayerImpl::StartPlayingFile() failed to initialize stream playout.");
        return -1;
      }
    } else if (file_->StartPlayingFromStream(sourceStream, notificationMs, format_, used, startPositionMs,
                                             stopPositionMs) != 0) {
      Trace::Add(kTraceError, kTraceVoice, id_,
                 "FilePlayerImpl::StartPlayingFile() failed to initialize stream playout.");
      return -1;
    }
    // The result is ignored: a factor outside 0.0 to 2.0 is traced, the earlier factor stays in
    // force and playing still starts.
    SetAudioScaling(volumeScaling);
    return SetUpAudioDecoder();
  }

  int32_t StartPlayingFile(const char* fileNameUTF8, bool loop, uint32_t startPositionMs, float volumeScaling,
                           uint32_t notificationMs, uint32_t stopPositionMs, const CodecInst* codec) override {
    CodecInst pcm;
    const bool isPcm = PcmCodec(pcm);
    if (format_ == FileFormat::PreEncoded) {
      // Pre-encoded frames are played whole: no start or stop point, no scaling.
      if (file_->StartPlayingFromFile(fileNameUTF8, notificationMs, loop, format_, codec, 0, 0) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, id_,
                   "FilePlayerImpl::StartPlayingPreEncodedFile() failed to initialize pre-encoded file %s playout.",
                   fileNameUTF8 != nullptr ? fileNameUTF8 : "");
        return -1;
      }
    } else {
      if (file_->StartPlayingFromFile(fileNameUTF8, notificationMs, loop, format_, isPcm ? &pcm : nullptr,
                                      startPositionMs, stopPositionMs) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, id_,
                   "FilePlayerImpl::StartPlayingFile() failed to initialize file %s playout.",
                   fileNameUTF8 != nullptr ? fileNameUTF8 : "");
        return -1;
      }
      SetAudioScaling(volumeScaling);
    }
    return SetUpAudioDecoder();
  }

  int32_t StopPlayingFile() override {
    // Returns the player to idle, so later audio requests answer -1 until a new start succeeds.
    // The scaling factor is kept for the next file.
    std::memset(&codec_, 0, sizeof(codec_));
    frames_per_packet_ = 0;
    blocks_since_packet_ = 0;
    return file_->StopPlaying();
  }

  bool FileIsPlaying() override { return file_->IsPlaying(); }

  int32_t PlayedMs(uint32_t& playedMs) override { return file_->PositionMs(playedMs); }

  int32_t FileAudioCodec(CodecInst& codec) override {
    // Succeeds even when idle, handing out a zeroed codec; a plfreq of 0 tells the caller that
    // nothing is set up.
    codec = codec_;
    return 0;
  }

  int32_t OutputFrequency() const override {
    switch (codec_.plfreq) {
      case 0:
        return -1;
      case 11000:
        return 16000;
      case 22000:
      case 44000:
      case 48000:
        return 32000;
      default:
        // Rates without a case of their own, such as 8000, 16000 and 32000, are returned
        // unchanged.
        return codec_.plfreq;
    }
  }

  int32_t SetAudioScaling(float scaleFactor) override {
    // Written as a test for the accepted range, so NaN, which fails both comparisons, is refused
    // as well.
    if (scaleFactor >= 0.0f && scaleFactor <= 2.0f) {
      scaling_ = scaleFactor;
      return 0;
    }
    Trace::Add(kTraceWarning, kTraceVoice, id_, "FilePlayerImpl::SetAudioScaling() not allowed scale factor");
    return -1;
  }

 protected:
  // Raw PCM files are described by a codec of their own rate; true for those formats.
  bool PcmCodec(CodecInst& codec) const {
    int frequency = 0;
    if (format_ == FileFormat::Pcm8kHz) frequency = 8000;
    if (format_ == FileFormat::Pcm16kHz) frequency = 16000;
    if (format_ == FileFormat::Pcm32kHz) frequency = 32000;
    // For other formats the caller's codec is left unfilled and must not be used.
    if (frequency == 0) return false;
    std::memset(&codec, 0, sizeof(codec));
    codec.pltype = 93;
    std::strcpy(codec.plname, "L16");
    codec.plfreq = frequency;
    // One packet is 10 ms and the rate is in bits per second: 16000 Hz gives 160 samples and
    // 256000.
    codec.pacsize = frequency / 100;
    codec.channels = 1;
    codec.rate = 16 * frequency;
    return true;
  }

  // Runs after the file is open and replaces codec_ with what the file reports. On failure it
  // calls the virtual StopPlayingFile, so a derived player's own clean-up runs too and codec_ is
  // zero again.
  int32_t SetUpAudioDecoder() {
    if (file_->CodecInfo(codec_) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, id_,
                 "FilePlayerImpl::StartPlayingFile() failed to retrieve Codec info of file data.");
      StopPlayingFile();
      return -1;
    }
    // 16-bit linear PCM is read straight into the frame, so the bridge needs no decoder for it.
    if (!IsL16(codec_) && bridge_.SelectDecodeCodec(codec_) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, id_, "FilePlayerImpl::StartPlayingFile() codec %s not supported",
                 codec_.plname);
      StopPlayingFile();
      return -1;
    }
    blocks_since_packet_ = 0;
    const int32_t blockSamples = codec_.plfreq / 100;
    // The number of 10 ms blocks in a packet: 160 samples at 8000 Hz are 160 / 80 = 2. The guard
    // avoids dividing by zero for a rate below 100.
    frames_per_packet_ = blockSamples > 0 ? codec_.pacsize / blockSamples : 0;
    return 0;
  }

  int32_t id_;
  FileFormat format_;
  std::unique_ptr<MediaFile> file_;
  uint32_t decoded_length_ms_ = 0;
  AudioCodingBridge bridge_;
  CodecInst codec_;
  int32_t frames_per_packet_ = 0;
  // Blocks served since the last packet was read; back to 0 at each read, start and stop.
  int32_t blocks_since_packet_ = 0;
  FileResampler resampler_;
  float scaling_ = 1.0f;
  AudioFrame decoded_;
  int8_t packet_[kMaxPacketBytes] = {};
};

}  // namespace dederi
