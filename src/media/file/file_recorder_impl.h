// The file recorder of every format but AVI: a MediaFile underneath, encoding through the audio
// coding bridge for any codec other than 16-bit linear PCM, resampled to the codec's rate. The AVI
// recorder (avi_recorder.h) extends it with video. Internal to the media file folder.
#pragma once

#include <platform/text.h>

#include <cstring>
#include <memory>

#include "media/coding/audio_frame_ops.h"
#include "media/file/audio_coding_bridge.h"
#include "media/file/file_recorder.h"
#include "media/file/file_resampler.h"
#include "media/system/trace.h"

namespace dederi {

class AudioFileRecorder : public FileRecorder {
 public:
  static constexpr uint32_t kMaxEncodedBytes = 3840;
  AudioFileRecorder(int32_t instanceId, FileFormat format)
      : id_(instanceId), format_(format), file_(MakeMediaFile(instanceId)), bridge_(instanceId) {
    std::memset(&codec_, 0, sizeof(codec_));
  }

  int32_t SetFileCallback(FileCallback* callback) override { return file_->SetFileCallback(callback); }

  FileFormat FormatOfRecording() const override { return format_; }

  int32_t StartRecordingAudioFile(OutStream& destStream, const CodecInst& codec, uint32_t notificationMs,
                                  int32_t storageFormat) override {
    codec_ = codec;
    storage_format_ = storageFormat;
    if (file_->StartRecordingToStream(destStream, format_, codec, notificationMs) != 0 || SetUpAudioEncoder() != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, id_,
                 "FileRecorder::StartRecording() failed to initialize outStream for recording.");
      Abandon();
      return -1;
    }
    return 0;
  }

  int32_t StartRecordingAudioFile(const char* fileNameUTF8, const CodecInst& codec, uint32_t notificationMs,
                                  int32_t storageFormat) override {
    codec_ = codec;
    storage_format_ = storageFormat;
    // An AVI file is opened by StartRecordingVideo: here only the audio encoder is set up.
    const bool opened =
        format_ == FileFormat::Avi || file_->StartRecordingToFile(fileNameUTF8, format_, codec, notificationMs, 0) == 0;
    if (!opened || SetUpAudioEncoder() != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, id_,
                 "FileRecorder::StartRecording() failed to initialize file %s for recording.",
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "");
      Abandon();
      return -1;
    }
    return 0;
  }

  int32_t StopRecording() override {
    std::memset(&codec_, 0, sizeof(codec_));
    return file_->StopRecording();
  }

  bool IsRecording() const override { return file_->IsRecording(); }

  int32_t codec_info(CodecInst& codec) const override {
    if (codec_.plfreq == 0) return -1;
    codec = codec_;
    return 0;
  }

  int32_t RecordAudioToFile(const AudioFrame& frame, const int64_t* playoutTimeMs) override {
    if (codec_.plfreq == 0) {
      Trace::Add(kTraceWarning, kTraceVoice, id_, "FileRecorder::RecordAudioToFile() recording audio is not turned on");
      return -1;
    }
    // Bring the frame to the file's channels.
    const AudioFrame* source = &frame;
    const bool stereoFile = file_->IsStereo();
    if (frame.num_channels_ == 2 && !stereoFile) {
      temp_ = frame;
      for (int i = 0; i < frame.samples_per_channel_; ++i) {
        temp_.data_[i] = static_cast<int16_t>((frame.data_[2 * i] + frame.data_[2 * i + 1] + 1) >> 1);
      }
      temp_.num_channels_ = 1;
      source = &temp_;
    } else if (frame.num_channels_ == 1 && stereoFile) {
      temp_ = frame;
      if (AudioFrameOps::MonoToStereo(&temp_) == -1) return -1;
      source = &temp_;
    }

    uint32_t length = 0;
    if (format_ == FileFormat::PreEncoded || !IsL16(codec_)) {
      length = sizeof(encoded_);
      if (bridge_.Encode(*source, reinterpret_cast<int8_t*>(encoded_), length) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, id_,
                   "FileRecorder::RecordAudioToFile() codec %s not supported or failed to encode stream",
                   codec_.plname);
        return -1;
      }
    } else {
      int samples = 0;
      if (resampler_.ResetIfNeeded(source->sample_rate_hz_, codec_.plfreq, source->num_channels_) == -1 ||
          resampler_.Push(source->data_, source->samples_per_channel_ * source->num_channels_, encoded_,
                          static_cast<int>(kMaxEncodedBytes / 2), samples) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, id_, "FileRecorder::RecordAudioToFile() failed to resample");
        return -1;
      }
      length = static_cast<uint32_t>(samples) * 2;
    }
    if (length == 0) return 0;  // the encoder is still collecting a packet

    // An encoded packet lasts the codec's packet time (20 ms PCMU packets come every other frame);
    // 16-bit PCM lasts the frame.
    const bool encoded = format_ == FileFormat::PreEncoded || !IsL16(codec_);
    const int32_t perMs = encoded ? codec_.plfreq / 1000 : source->sample_rate_hz_ / 1000;
    const int32_t samples = encoded ? codec_.pacsize : source->samples_per_channel_;
    const uint16_t durationMs = static_cast<uint16_t>(perMs > 0 ? samples / perMs : 0);
    return StoreEncodedAudio(reinterpret_cast<const int8_t*>(encoded_), static_cast<uint16_t>(length), durationMs,
                             playoutTimeMs) == -1
               ? -1
               : 0;
  }

  int32_t StoreEncodedAudio(const int8_t* audioBuffer, uint16_t bufferLength, uint16_t /*durationMs*/,
                            const int64_t* /*playoutTimeMs*/) override {
    return file_->IncomingData(audioBuffer, bufferLength);
  }

 protected:
  int32_t SetUpAudioEncoder() {
    if ((format_ == FileFormat::PreEncoded || !IsL16(codec_)) && bridge_.SelectEncodeCodec(codec_) == -1) {
      Trace::Add(kTraceError, kTraceVoice, id_, "FileRecorder::StartRecording() codec %s not supported", codec_.plname);
      return -1;
    }
    return 0;
  }

  // A failed start leaves the recorder idle and reusable.
  void Abandon() {
    if (file_->IsRecording()) file_->StopRecording();
    std::memset(&codec_, 0, sizeof(codec_));
  }

  int32_t id_;
  FileFormat format_;
  std::unique_ptr<MediaFile> file_;
  CodecInst codec_;  // a frequency of 0: no recording set up
  int32_t storage_format_ = 2;
  int16_t encoded_[kMaxEncodedBytes / 2] = {};
  AudioCodingBridge bridge_;
  FileResampler resampler_;
  AudioFrame temp_;
};

}  // namespace dederi
