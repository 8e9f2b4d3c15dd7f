// Small pieces shared by the engine's parts: trace ids, the largest sample, saturating mixing and
// the frame converter that the mixers use between their rates and channel counts.
#pragma once

#include <cstdint>

namespace dederi {

class AudioFrame;
class FileCallback;
class FileRecorder;
class FileResampler;
class OutStream;
enum class FileFormat : int32_t;
struct CodecInst;

// Trace id of an engine line: the instance in the upper 16 bits, then the channel, or 99 for a
// line of no channel (channel -1).
inline int32_t VoEId(int32_t instanceId, int32_t channelId) {
  return channelId == -1 ? (instanceId << 16) + 99 : (instanceId << 16) + channelId;
}

namespace voe {

// The largest |sample| of `length` samples, 32767 for -32768; 0 for none.
int16_t MaxAbsValue(const int16_t* samples, int length);

// Adds `source` to `target` with every sum clipped to 16 bits: a mono source into both channels of
// a stereo target; a stereo source averaged into a mono target (sourceLength counts the
// interleaved samples); otherwise sample by sample, sourceLength samples.
void MixSaturated(int16_t* target, int targetChannels, const int16_t* source, int sourceChannels,
                  int sourceLength);

// Fills `destination`, whose channels and rate the caller has set, from `source`: a stereo source
// is averaged to mono for a mono destination, the samples are resampled with `resampler`, and a
// mono source is doubled for a stereo destination. Only the samples, their count and the
// channel count of the destination change. On failure the destination becomes a copy of the
// source and -1 is returned (traced); else 0.
int RemixAndResample(const AudioFrame& source, FileResampler& resampler, AudioFrame& destination);

// The file format and codec of a recording made by the engine: raw 16 kHz L16 PCM without a
// codec, WAV for L16, PCMU and PCMA (any case), a compressed file for other codecs.
void RecordingFormat(const CodecInst* codecInst, FileFormat& format, CodecInst& codec);

class Statistics;

// Starts a recording of the playout in `recorder` (made afresh, an old one dropped) on the named
// file or the stream, in the format RecordingFormat chooses, with `callback` as its file callback.
// A file takes a codec of one or two channels, a stream of one. The caller holds its file lock.
// Errors go to `statistics`: 10021 for the codec, 8005 for the format, 10016 with `startFailed`.
int StartPlayoutRecorder(FileRecorder*& recorder, int32_t recorderId, const char* fileName, OutStream* stream,
                         const CodecInst* codecInst, FileCallback* callback, Statistics& statistics,
                         const char* startFailed);

}  // namespace voe
}  // namespace dederi
