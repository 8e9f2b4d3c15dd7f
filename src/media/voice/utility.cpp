/*
 * Does the sample arithmetic and the recorder set-up that the engine's mixers share. Sums are
 * formed in 32 bits and then clipped, so loud signals saturate instead of wrapping round. Frame
 * conversion averages stereo to mono before resampling and doubles mono to stereo after it, so the
 * resampler works on as few channels as it can. Starting a recorder checks the codec first; past
 * that check the caller's pointer ends up either at a running recorder or null.
 */
#include "media/voice/utility.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "media/coding/audio_frame.h"
#include "media/coding/audio_frame_ops.h"
#include "media/system/codec_inst.h"
#include "media/file/file_recorder.h"
#include "media/file/file_resampler.h"
#include "media/file/media_file.h"
#include "media/system/trace.h"
#include "media/voice/statistics.h"
#include "media/voice/voe_errors.h"

namespace dederi::voe {
namespace {

int16_t Clip16(int32_t v) {
  // Two 16-bit samples always fit in a 32-bit sum, so only this step can lose anything: 30000 +
  // 10000 = 40000 becomes 32767.
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

int16_t MaxAbsValue(const int16_t* samples, int length) {
  int32_t peak = 0;
  // The sample is widened before abs because 32768, the magnitude of -32768, does not fit in 16
  // bits; the cap to 32767 follows after the loop.
  for (int i = 0; i < length; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(samples[i])));
  return static_cast<int16_t>(std::min(peak, 32767));
}

void MixSaturated(int16_t* target, int targetChannels, const int16_t* source, int sourceChannels,
                  int sourceLength) {
  if (targetChannels == 2 && sourceChannels == 1) {
    for (int i = 0; i < sourceLength; ++i) {
      target[2 * i] = Clip16(target[2 * i] + source[i]);
      target[2 * i + 1] = Clip16(target[2 * i + 1] + source[i]);
    }
  } else if (targetChannels == 1 && sourceChannels == 2) {
    // Each pair yields one target sample, so 320 interleaved samples touch 160 of the target. The
    // average is made in 32 bits and the shift rounds down: (-3 + 0) >> 1 is -2.
    for (int i = 0; i < sourceLength / 2; ++i) {
      target[i] = Clip16(target[i] + ((source[2 * i] + source[2 * i + 1]) >> 1));
    }
  } else {
    for (int i = 0; i < sourceLength; ++i) target[i] = Clip16(target[i] + source[i]);
  }
}

int RemixAndResample(const AudioFrame& source, FileResampler& resampler, AudioFrame& destination) {
  const int16_t* samples = source.data_;
  int channels = source.num_channels_;
  int16_t mono[AudioFrame::kMaxDataSizeSamples / 2];
  if (channels == 2 && destination.num_channels_ == 1) {
    AudioFrameOps::StereoToMono(source.data_, source.samples_per_channel_, mono);
    samples = mono;
    channels = 1;
  }
  if (resampler.ResetIfNeeded(source.sample_rate_hz_, destination.sample_rate_hz_, channels) != 0) {
    // The whole frame is copied, so after a failure the destination also has the source's rate and
    // channel count, not those the caller asked for.
    destination = source;
    Trace::Add(kTraceError, kTraceVoice, -1, "%s ResetIfNeeded failed", "dederi::voe::RemixAndResample");
    return -1;
  }
  int out = 0;
  if (resampler.Push(samples, source.samples_per_channel_ * channels, destination.data_,
                     AudioFrame::kMaxDataSizeSamples, out) != 0) {
    destination = source;
    Trace::Add(kTraceError, kTraceVoice, -1, "%s resampling failed", "dederi::voe::RemixAndResample");
    return -1;
  }
  // The resampler counts samples over all channels: 960 out of a stereo push are 480 per channel.
  destination.samples_per_channel_ = out / channels;
  // The request for stereo must be read before the next line overwrites it with the channel count
  // the buffer really holds, which is what the doubling starts from.
  const bool wantsStereo = destination.num_channels_ == 2;
  destination.num_channels_ = channels;
  if (channels == 1 && wantsStereo) AudioFrameOps::MonoToStereo(&destination);
  return 0;
}

void RecordingFormat(const CodecInst* codecInst, FileFormat& format, CodecInst& codec) {
  if (codecInst == nullptr) {
    format = FileFormat::Pcm16kHz;
    codec = {100, "L16", 16000, 320, 1, 320000};
    return;
  }
  codec = *codecInst;
  const bool wav = strcasecmp(codec.plname, "L16") == 0 || strcasecmp(codec.plname, "PCMU") == 0 ||
                   strcasecmp(codec.plname, "PCMA") == 0;
  format = wav ? FileFormat::Wav : FileFormat::Compressed;
}

int StartPlayoutRecorder(FileRecorder*& recorder, int32_t recorderId, const char* fileName, OutStream* stream,
                         const CodecInst* codecInst, FileCallback* callback, Statistics& statistics,
                         const char* startFailed) {
  // A null codec passes, since RecordingFormat then supplies its own. A refusal here comes before
  // the old recorder is touched, so that one is kept.
  if (codecInst != nullptr && (stream != nullptr ? codecInst->channels != 1
                                                  : codecInst->channels != 1 && codecInst->channels != 2)) {
    statistics.SetLastError(kVeBadFileParameter, kTraceError, "StartRecordingPlayout() invalid compression");
    return -1;
  }
  FileFormat format;
  CodecInst codec;
  RecordingFormat(codecInst, format, codec);
  if (recorder != nullptr) {
    // The callback is detached before the old recorder is destroyed, so its teardown cannot notify
    // the caller.
    recorder->SetFileCallback(nullptr);
    FileRecorder::Destroy(recorder);
    recorder = nullptr;
  }
  recorder = FileRecorder::Create(recorderId, static_cast<int32_t>(format));
  if (recorder == nullptr) {
    statistics.SetLastError(kVeInvalidArgument, kTraceError, "StartRecordingPlayout() fileRecorder format isnot correct");
    return -1;
  }
  // The stream wins when both are given; with neither, the -1 takes the same clean-up path as a
  // failed start.
  const int32_t started = stream != nullptr     ? recorder->StartRecordingAudioFile(*stream, codec, 0, 2)
                          : fileName != nullptr ? recorder->StartRecordingAudioFile(fileName, codec, 0, 2)
                                                : -1;
  if (started != 0) {
    statistics.SetLastError(kVeFileStartFailed, kTraceError, startFailed);
    recorder->StopRecording();
    FileRecorder::Destroy(recorder);
    recorder = nullptr;
    return -1;
  }
  recorder->SetFileCallback(callback);
  return 0;
}

}  // namespace dederi::voe
