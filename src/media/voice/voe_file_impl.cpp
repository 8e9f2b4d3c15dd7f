/*
 * Starts and stops file playout and recording, and converts audio files from one format to
 * another. Playout and recording calls are handed to a channel; in the microphone playback and
 * playout recording calls, channel -1 selects a mixer instead. Microphone recording goes through
 * the transmit mixer and may also start or stop the audio device. The conversions need no channel:
 * they all end in Convert, which pulls 10 ms blocks from a file player and pushes them into a file
 * recorder. They differ in the formats, the codec and the error texts they pass.
 */
#include "media/voice/voe_file_impl.h"

#include <cstring>
#include <memory>

#include "media/audio_device/audio_device.h"
#include "media/coding/audio_frame.h"
#include "media/file/file_player.h"
#include "media/file/file_recorder.h"
#include "media/system/trace.h"
#include "media/voice/output_mixer.h"
#include "media/voice/transmit_mixer.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::EngineInitialized;
using voe::OutputMixer;
using voe::TransmitMixer;
using voe::VoiceChannel;
using voe::WithVoiceChannel;

namespace {

// The intermediate form of every conversion: 16 kHz L16 in 10 ms blocks.
constexpr CodecInst kL16Codec{94, "L16", 16000, 160, 1, 256000};

// The texts of one conversion.
struct Conversion {
  const char* player;     // "... failed to create player object"
  const char* recorder;   // "... failed to create recorder object"
  // Goes to the trace alone, when a block cannot be put into a frame.
  const char* frame;      // "... failed during conversion (audio frame)"
  // Traced for each refused block, then left once as the last error after the loop.
  const char* write;      // "... failed during conversion (write frame)"
};

// Plays the input with a player of `inFormat` into a recorder of `outFormat` with `codec`, 10 ms at
// a time. A trailing partial block is padded with silence and converted too. Any refused write
// makes the result -1 (10016) though the rest is still converted.
int Convert(voe::SharedData* shared, int32_t traceId, const char* fileIn, const char* fileOut, InStream* streamIn,
            OutStream* streamOut, FileFormat inFormat, FileFormat outFormat, const CodecInst& codec,
            const Conversion& texts) {
  // Runs on every way out of Convert, including a failed start, so playing is stopped even if it
  // never began. unique_ptr does not call the deleter for a null pointer, so p needs no test.
  auto dropPlayer = [](FilePlayer* p) {
    p->StopPlayingFile();
    FilePlayer::Destroy(p);
  };
  auto dropRecorder = [](FileRecorder* r) {
    r->StopRecording();
    FileRecorder::Destroy(r);
  };
  // Declared before the recorder and so destroyed after it: the output is closed first, then the
  // input.
  std::unique_ptr<FilePlayer, decltype(dropPlayer)> player(FilePlayer::Create(-1, static_cast<int32_t>(inFormat)),
                                                           dropPlayer);
  // A stream takes precedence over a file name. With neither, the expression yields -1, so a null
  // input name ends here as a player failure.
  if (player == nullptr ||
      (streamIn != nullptr ? player->StartPlayingFile(*streamIn, 0, 1.0f, 0, 0, nullptr)
           : fileIn != nullptr ? player->StartPlayingFile(fileIn, false, 0, 1.0f, 0, 0, nullptr)
                               : -1) != 0) {
    shared->SetLastError(kVeFileStartFailed, kTraceError, texts.player);
    return -1;
  }
  // Created once the input is known to play, so an input that cannot be opened does not cause the
  // output to be opened.
  std::unique_ptr<FileRecorder, decltype(dropRecorder)> recorder(
      FileRecorder::Create(-1, static_cast<int32_t>(outFormat)), dropRecorder);
  // The same rule as for the input: the stream first, then the name, and -1 when both are null.
  if (recorder == nullptr ||
      (streamOut != nullptr ? recorder->StartRecordingAudioFile(*streamOut, codec, 0, 2)
           : fileOut != nullptr ? recorder->StartRecordingAudioFile(fileOut, codec, 0, 2)
                                : -1) != 0) {
    shared->SetLastError(kVeFileStartFailed, kTraceError, texts.recorder);
    return -1;
  }
  int result = 0;
  // Kept apart from result so that a refused write does not end the loop.
  bool writeFailed = false;
  AudioFrame frame;
  // Holds 10 ms at 16 kHz, 16000 / 100 = 160 samples, which is also the block size in kL16Codec.
  int16_t block[160];
  uint32_t samples = 0;
  // Both a non-zero return from the player and an empty block end the loop, and neither changes
  // the result by itself.
  while (player->Get10msAudioFromFile(block, samples, 16000) == 0 && samples > 0) {
    // A short block marks the end of the input. With 100 samples read, the next line clears the
    // other 60, the full 160 are recorded and the loop stops. An input of whole blocks ends
    // through the loop condition instead.
    const bool last = samples < 160;
    if (last) std::memset(block + samples, 0, sizeof(int16_t) * (160 - samples));
    if (frame.UpdateFrame(-1, 0, block, 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1,
                          0xFFFFFFFF) != 0) {
      Trace::Add(kTraceError, kTraceVoice, traceId, "%s", texts.frame);
      // Unlike a refused write, this ends the conversion at once and leaves no last error here;
      // the caller sees just the -1 and the trace.
      result = -1;
      break;
    }
    // The loop carries on after a refusal, so later blocks still reach the output.
    if (recorder->RecordAudioToFile(frame) != 0) {
      Trace::Add(kTraceError, kTraceVoice, traceId, "%s", texts.write);
      writeFailed = true;
    }
    if (last) break;
  }
  // The last error is set here rather than in the loop, so many refused blocks report it once.
  if (writeFailed) {
    shared->SetLastError(kVeFileStartFailed, kTraceError, texts.write);
    result = -1;
  }
  return result;
}

// Takes untyped pointers so that one test serves both stream classes. It traces a failure but sets
// no last error. Without it, a null stream would make Convert fall back to the file name, which is
// null in the stream calls.
bool StreamsGiven(int32_t traceId, const void* in, const void* out) {
  if (in != nullptr && out != nullptr) return true;
  Trace::Add(kTraceError, kTraceVoice, traceId, "invalid stream handles");
  return false;
}

const Conversion kPcmToWavFiles{"ConvertPCMToWAV failed to create player object",
                                "ConvertPCMToWAV failed to create recorder object",
                                "ConvertPCMToWAV failed during conversion (audio frame)",
                                "ConvertPCMToWAV failed during conversion (write frame)"};
// Reuses the pointers of kPcmToWavFiles, which must therefore stay above it; the frame text alone
// differs.
const Conversion kPcmToWavStreams{kPcmToWavFiles.player, kPcmToWavFiles.recorder,
                                  "ConvertPCMToWAV failed during conversion (create audio frame)",
                                  kPcmToWavFiles.write};
// Serves both the file and the stream form, as does kPcmToCompressed.
const Conversion kWavToPcm{"ConvertWAVToPCM failed to create player object",
                           "ConvertWAVToPCM failed to create recorder object",
                           "ConvertWAVToPCM failed during conversion (audio frame)",
                           "ConvertWAVToPCM failed during conversion (write frame)"};
const Conversion kPcmToCompressed{"ConvertPCMToCompressed failed to create player object",
                                  "ConvertPCMToCompressed failed to create recorder object",
                                  "ConvertPCMToCompressed failed during conversion (audio frame)",
                                  "ConvertPCMToCompressed failed during conversion (write frame)"};
const Conversion kCompressedToPcmFiles{"ConvertCompressedToPCM failed to create player object",
                                       "ConvertCompressedToPCM failed to create recorder object",
                                       "ConvertCompressedToPCM failed during conversion (create audio frame)",
                                       "ConvertCompressedToPCM failed during conversion (write frame)"};
// Takes three of its texts from kCompressedToPcmFiles, so changing those there changes them for
// the streams as well.
const Conversion kCompressedToPcmStreams{kCompressedToPcmFiles.player, kCompressedToPcmFiles.recorder,
                                         "ConvertCompressedToPCM failed during conversion (audio frame)",
                                         kCompressedToPcmFiles.write};

// Formatting a null pointer with %s is undefined, so traces show an empty text for it. The calls
// themselves still receive the original pointer.
const char* Name(const char* name) {
  return name != nullptr ? name : "";
}

}  // namespace

VoEFile* VoEFile::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  // Unchecked at run time: an object of another class derived from VoiceEngine must not be passed.
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  // Taken before the pointer is handed out, so the engine is already counted for its new holder.
  s->AddRef();
  return s;
}

// shared_ is set in the initialiser list because TraceId() in the body already reads it.
VoEFileImpl::VoEFileImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEFileImpl::VoEFileImpl() - ctor");
}

// TraceId() still goes through shared_ here, so the shared data must be destroyed later than this
// object.
VoEFileImpl::~VoEFileImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEFileImpl::~VoEFileImpl() - dtor");
}

int32_t VoEFileImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

int VoEFileImpl::StartPlayingFileLocally(int channel, const char fileNameUTF8[1024], bool loop, FileFormat format,
                                         float volumeScaling, int startPointMs, int stopPointMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "StartPlayingFileLocally(channel=%d, fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
             "startPointMs=%d, stopPointMs=%d)",
             channel, Name(fileNameUTF8), loop, static_cast<int>(format), volumeScaling, startPointMs, stopPointMs);
  return CallChannel(shared_, channel, "StartPlayingFileLocally() failed to locate channel", [&](VoiceChannel& c) {
    // The channel takes the start point before the scaling, the reverse of this method's own
    // order. An int and a float convert into each other silently, so swapping them would still
    // compile.
    return c.StartPlayingFileLocally(fileNameUTF8, loop, format, startPointMs, volumeScaling, stopPointMs, nullptr);
  });
}

// The stream form has no loop argument, so nothing is passed on about repeating. As in the file
// form, the start point precedes the scaling in the channel's call.
int VoEFileImpl::StartPlayingFileLocally(int channel, InStream* stream, FileFormat format, float volumeScaling,
                                         int startPointMs, int stopPointMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "StartPlayingFileLocally(channel=%d, stream, format=%d, volumeScaling=%5.3f, startPointMs=%d, "
             "stopPointMs=%d)",
             channel, static_cast<int>(format), volumeScaling, startPointMs, stopPointMs);
  return CallChannel(shared_, channel, "StartPlayingFileLocally() failed to locate channel", [&](VoiceChannel& c) {
    return c.StartPlayingFileLocally(stream, format, startPointMs, volumeScaling, stopPointMs, nullptr);
  });
}

int VoEFileImpl::StopPlayingFileLocally(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopPlayingFileLocally()");
  // The channel's own result is passed back, so what happens when no file is playing is decided
  // there.
  return CallChannel(shared_, channel, "StopPlayingFileLocally() failed to locate channel",
                     [](VoiceChannel& c) { return c.StopPlayingFileLocally(); });
}

int VoEFileImpl::IsPlayingFileLocally(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "IsPlayingFileLocally(channel=%d)", channel);
  // The result is an answer rather than a status: 1 means playing, not failure, so it must not be
  // tested against 0 as the other calls are.
  return CallChannel(shared_, channel, nullptr, [](VoiceChannel& c) { return c.IsPlayingFileLocally(); });
}

int VoEFileImpl::ScaleLocalFilePlayout(int channel, float scale) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ScaleLocalFilePlayout(channel=%d, scale=%5.3f)", channel,
             scale);
  return CallChannel(shared_, channel, nullptr, [&](VoiceChannel& c) { return c.ScaleLocalFilePlayout(scale); });
}

// Channel -1 puts the file into the transmit mixer, where it serves the whole engine; another id
// puts it into that channel. Both ways follow the same steps: start the file, then set whether the
// microphone is mixed in.
int VoEFileImpl::StartPlayingFileAsMicrophone(int channel, const char fileNameUTF8[1024], bool loop,
                                              bool mixWithMicrophone, FileFormat format, float volumeScaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "StartPlayingFileAsMicrophone(channel=%d, fileNameUTF8=%s, loop=%d, mixWithMicrophone=%d, format=%d, "
             "volumeScaling=%5.3f)",
             channel, Name(fileNameUTF8), loop, mixWithMicrophone, static_cast<int>(format), volumeScaling);
  if (!EngineInitialized(shared_)) return -1;
  if (channel == -1) {
    TransmitMixer* mixer = shared_->transmit_mixer();
    // The two zeros are the start and stop points, which this call does not offer to the
    // application.
    if (mixer->StartPlayingFileAsMicrophone(fileNameUTF8, loop, format, 0, volumeScaling, 0, nullptr) != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartPlayingFileAsMicrophone() failed to start playing file");
      return -1;
    }
    // Set after a successful start, so a refused file leaves the earlier mixing choice as it was.
    mixer->SetMixWithMicStatus(mixWithMicrophone);
    return 0;
  }
  return WithVoiceChannel(shared_, channel, "StartPlayingFileAsMicrophone() failed to locate channel",
                          [&](VoiceChannel& c) {
                            if (c.StartPlayingFileAsMicrophone(fileNameUTF8, loop, format, 0, volumeScaling, 0,
                                                               nullptr) != 0) {
                              Trace::Add(kTraceError, kTraceVoice, TraceId(),
                                         "StartPlayingFileAsMicrophone() failed to start playing file");
                              return -1;
                            }
                            // The same order as for the mixer: a failed start has already
                            // returned, and the channel's mixing choice is unchanged.
                            c.SetMixWithMicrophone(mixWithMicrophone);
                            return 0;
                          });
}

// Follows the file form step by step, without looping. A change to the order of starting and
// mixing in one of the two belongs in the other as well.
int VoEFileImpl::StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone,
                                              FileFormat format, float volumeScaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "StartPlayingFileAsMicrophone(channel=%d, stream, mixWithMicrophone=%d, format=%d, "
             "volumeScaling=%5.3f)",
             channel, mixWithMicrophone, static_cast<int>(format), volumeScaling);
  if (!EngineInitialized(shared_)) return -1;
  if (channel == -1) {
    TransmitMixer* mixer = shared_->transmit_mixer();
    if (mixer->StartPlayingFileAsMicrophone(stream, format, 0, volumeScaling, 0, nullptr) != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(),
                 "StartPlayingFileAsMicrophone() failed to start playing stream");
      return -1;
    }
    mixer->SetMixWithMicStatus(mixWithMicrophone);
    return 0;
  }
  return WithVoiceChannel(shared_, channel, "StartPlayingFileAsMicrophone() failed to locate channel",
                          [&](VoiceChannel& c) {
                            if (c.StartPlayingFileAsMicrophone(stream, format, 0, volumeScaling, 0, nullptr) != 0) {
                              Trace::Add(kTraceError, kTraceVoice, TraceId(),
                                         "StartPlayingFileAsMicrophone() failed to start playing stream");
                              return -1;
                            }
                            // Reached once the stream has started, so the setting always goes with
                            // a running source.
                            c.SetMixWithMicrophone(mixWithMicrophone);
                            return 0;
                          });
}

int VoEFileImpl::StopPlayingFileAsMicrophone(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopPlayingFileAsMicrophone(channel=%d)", channel);
  if (!EngineInitialized(shared_)) return -1;
  // Tested before the channel lookup, because -1 names the mixer here and not a channel.
  if (channel == -1) return shared_->transmit_mixer()->StopPlayingFileAsMicrophone();
  return WithVoiceChannel(shared_, channel, "StopPlayingFileAsMicrophone() failed to locate channel",
                          [](VoiceChannel& c) { return c.StopPlayingFileAsMicrophone(); });
}

// Gives -1 before the engine is initialised, and otherwise the answer of the mixer or channel. As
// -1 converts to true, the result should not be used directly as a bool.
int VoEFileImpl::IsPlayingFileAsMicrophone(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "IsPlayingFileAsMicrophone(channel=%d)", channel);
  if (!EngineInitialized(shared_)) return -1;
  if (channel == -1) return shared_->transmit_mixer()->IsPlayingFileAsMicrophone();
  return WithVoiceChannel(shared_, channel, "IsPlayingFileAsMicrophone() failed to locate channel",
                          [](VoiceChannel& c) { return c.IsPlayingFileAsMicrophone(); });
}

int VoEFileImpl::ScaleFileAsMicrophonePlayout(int channel, float scale) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ScaleFileAsMicrophonePlayout(channel=%d, scale=%5.3f)", channel,
             scale);
  if (!EngineInitialized(shared_)) return -1;
  // Scales the engine-wide file alone; a file started on a single channel has to be scaled through
  // that channel's id.
  if (channel == -1) return shared_->transmit_mixer()->ScaleFileAsMicrophonePlayout(scale);
  return WithVoiceChannel(shared_, channel, nullptr,
                          [&](VoiceChannel& c) { return c.ScaleFileAsMicrophonePlayout(scale); });
}

int VoEFileImpl::StartRecordingPlayout(int channel, const char* fileNameUTF8, CodecInst* compression,
                                       int maxSizeBytes) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "StartRecordingPlayout(channel=%d, fileNameUTF8=%s, compression, maxSizeBytes=%d)", channel,
             Name(fileNameUTF8), maxSizeBytes);
  if (!EngineInitialized(shared_)) return -1;
  // The output mixer holds the playout of all channels together, so -1 records the mix while
  // another id records one channel. The compression pointer is passed on as it is, and may be
  // null.
  if (channel == -1) return shared_->output_mixer()->StartRecordingPlayout(fileNameUTF8, compression);
  return WithVoiceChannel(shared_, channel, "StartRecordingPlayout() failed to locate channel",
                          [&](VoiceChannel& c) { return c.StartRecordingPlayout(fileNameUTF8, compression); });
}

int VoEFileImpl::StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartRecordingPlayout(channel=%d, stream, compression)",
             channel);
  if (!EngineInitialized(shared_)) return -1;
  // The recording must be stopped with the same channel value, as StopRecordingPlayout picks the
  // mixer or the channel by the same test.
  if (channel == -1) return shared_->output_mixer()->StartRecordingPlayout(stream, compression);
  return WithVoiceChannel(shared_, channel, "StartRecordingPlayout() failed to locate channel",
                          [&](VoiceChannel& c) { return c.StartRecordingPlayout(stream, compression); });
}

int VoEFileImpl::StopRecordingPlayout(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopRecordingPlayout(channel=%d)", channel);
  if (!EngineInitialized(shared_)) return -1;
  // Ends the recording of the mix and leaves those of single channels running.
  if (channel == -1) return shared_->output_mixer()->StopRecordingPlayout();
  return WithVoiceChannel(shared_, channel, "StopRecordingPlayout() failed to locate channel",
                          [](VoiceChannel& c) { return c.StopRecordingPlayout(); });
}

int VoEFileImpl::StartRecordingMicrophone(const char* fileNameUTF8, CodecInst* compression, int maxSizeBytes) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "StartRecordingMicrophone(fileNameUTF8=%s, compression, maxSizeBytes=%d)", Name(fileNameUTF8),
             maxSizeBytes);
  // The last argument is a CodecInst pointer, which cannot convert to the int maxSizeBytes, so
  // this picks the private overload and does not call itself.
  return StartRecordingMicrophone(fileNameUTF8, nullptr, compression);
}

int VoEFileImpl::StartRecordingMicrophone(OutStream* stream, CodecInst* compression) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartRecordingMicrophone(stream, compression)");
  // The null name tells the private overload nothing by itself; it chooses by whether the stream
  // is null.
  return StartRecordingMicrophone(nullptr, stream, compression);
}

// The common part of the two public forms. It starts the recording in the transmit mixer first and
// then makes sure that something delivers microphone audio, starting the device if need be.
int VoEFileImpl::StartRecordingMicrophone(const char* fileNameUTF8, OutStream* stream, CodecInst* compression) {
  if (!EngineInitialized(shared_)) return -1;
  TransmitMixer* mixer = shared_->transmit_mixer();
  // The stream decides: when it is null the file name is used, even if that is null too, and the
  // mixer's result then tells.
  const int started = stream != nullptr ? mixer->StartRecordingMicrophone(stream, compression)
                                        : mixer->StartRecordingMicrophone(fileNameUTF8, compression);
  if (started != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartRecordingMicrophone() failed to start recording");
    return -1;
  }
  AudioDeviceModule* adm = shared_->audio_device();
  // Audio already arrives, either from the running device or from the application through
  // ExternalRecordingInsertData, so the device needs no start.
  if (adm->Recording() || shared_->ext_recording()) return 0;
  // The device is initialised before it is started, and a failure here skips the start.
  if (adm->InitRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartRecordingMicrophone() failed to initialize recording");
    return -1;
  }
  if (adm->StartRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartRecordingMicrophone() failed to start recording");
    return -1;
  }
  return 0;
}

// Undoes both halves of StartRecordingMicrophone, the device and the mixer's recording, and
// attempts the second even if the first fails.
int VoEFileImpl::StopRecordingMicrophone() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopRecordingMicrophone()");
  if (!EngineInitialized(shared_)) return -1;
  int result = 0;
  AudioDeviceModule* adm = shared_->audio_device();
  // The device is stopped only when no channel is sending, because sending channels still need its
  // audio. With one channel sending, the device runs on and just the recording in the mixer ends.
  if (shared_->NumOfSendingChannels() == 0 && adm->Recording() && adm->StopRecording() != 0) {
    shared_->SetLastError(kVeDeviceStopRecordingFailed, kTraceError,
                          "StopRecordingMicrophone() failed to stop recording");
    // Remembered instead of returned, so that the mixer's recording below is still stopped.
    result = -1;
  }
  if (shared_->transmit_mixer()->StopRecordingMicrophone() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StopRecordingMicrophone() failed to stop recording to mixer");
    return -1;
  }
  return result;
}

int VoEFileImpl::GetFileDuration(const char* fileNameUTF8, int& durationMs, FileFormat format) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetFileDuration(fileNameUTF8=%s, format=%d)",
             Name(fileNameUTF8), static_cast<int>(format));
  // A media object made just for this measurement; unique_ptr frees it on both returns.
  std::unique_ptr<MediaFile> file(MakeMediaFile(-1));
  uint32_t duration = 0;
  // The tests run from left to right, so neither a missing object nor a null name reaches
  // DurationOfFile. All three failures give the same last error.
  if (file == nullptr || fileNameUTF8 == nullptr || file->DurationOfFile(fileNameUTF8, duration, format, 16000) != 0) {
    shared_->SetLastError(kVeFileStartFailed, kTraceError, "GetFileDuration() failed measure file duration");
    return -1;
  }
  // Written on success alone; after -1 the caller's variable keeps its old value.
  durationMs = static_cast<int>(duration);
  return 0;
}

int VoEFileImpl::GetPlaybackPosition(int channel, int& positionMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetPlaybackPosition(channel=%d)", channel);
  // The position is that of the file played locally, not of one played as the microphone.
  return WithVoiceChannel(shared_, channel, "GetPlaybackPosition() failed to locate channel",
                          [&](VoiceChannel& c) { return c.GetLocalPlayoutPosition(positionMs); });
}

// Names are not tested here. A null one fails inside Convert, which leaves kVeFileStartFailed with
// the text for the player or for the recorder, depending on which name is missing.
int VoEFileImpl::ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ConvertPCMToWAV(fileNameInUTF8=%s, fileNameOutUTF8=%s)",
             Name(fileNameInUTF8), Name(fileNameOutUTF8));
  return Convert(shared_, TraceId(), fileNameInUTF8, fileNameOutUTF8, nullptr, nullptr, FileFormat::Pcm16kHz,
                 FileFormat::Wav, kL16Codec, kPcmToWavFiles);
}

int VoEFileImpl::ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ConvertPCMToWAV(streamIn, streamOut)");
  // Unlike a null file name, a null stream returns -1 without setting a last error, since
  // StreamsGiven only traces it.
  if (!StreamsGiven(TraceId(), streamIn, streamOut)) return -1;
  return Convert(shared_, TraceId(), nullptr, nullptr, streamIn, streamOut, FileFormat::Pcm16kHz, FileFormat::Wav,
                 kL16Codec, kPcmToWavStreams);
}

int VoEFileImpl::ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ConvertWAVToPCM(fileNameInUTF8=%s, fileNameOutUTF8=%s)",
             Name(fileNameInUTF8), Name(fileNameOutUTF8));
  // The WAV file's own rate does not matter to this call: Convert asks the player for 16 kHz
  // blocks, and the recorder is given the 16 kHz L16 codec.
  return Convert(shared_, TraceId(), fileNameInUTF8, fileNameOutUTF8, nullptr, nullptr, FileFormat::Wav,
                 FileFormat::Pcm16kHz, kL16Codec, kWavToPcm);
}

int VoEFileImpl::ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ConvertWAVToPCM(streamIn, streamOut)");
  // Both streams are tested before either is used, so a missing output does not start reading the
  // input.
  if (!StreamsGiven(TraceId(), streamIn, streamOut)) return -1;
  return Convert(shared_, TraceId(), nullptr, nullptr, streamIn, streamOut, FileFormat::Wav, FileFormat::Pcm16kHz,
                 kL16Codec, kWavToPcm);
}

int VoEFileImpl::ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                        CodecInst* compression) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "ConvertPCMToCompressed(fileNameInUTF8=%s, fileNameOutUTF8=%s,  compression)", Name(fileNameInUTF8),
             Name(fileNameOutUTF8));
  // Has to come before the trace and the call below, which both dereference the pointer. The text
  // is the recorder's, as the codec concerns the output.
  if (compression == nullptr) {
    shared_->SetLastError(kVeFileStartFailed, kTraceError, kPcmToCompressed.recorder);
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "  compression: plname=%s, plfreq=%d, pacsize=%d",
             compression->plname, compression->plfreq, compression->pacsize);
  // The caller's codec describes the output only. The blocks handed to the recorder are still 160
  // samples at 16 kHz, whatever plfreq and pacsize say.
  return Convert(shared_, TraceId(), fileNameInUTF8, fileNameOutUTF8, nullptr, nullptr, FileFormat::Pcm16kHz,
                 FileFormat::Compressed, *compression, kPcmToCompressed);
}

int VoEFileImpl::ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut, CodecInst* compression) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ConvertPCMToCompressed(streamIn, streamOut, compression)");
  // Tested before the codec: if both a stream and the codec are missing, the call ends here and
  // the last error is left untouched.
  if (!StreamsGiven(TraceId(), streamIn, streamOut)) return -1;
  if (compression == nullptr) {
    shared_->SetLastError(kVeFileStartFailed, kTraceError, kPcmToCompressed.recorder);
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "  compression: plname=%s, plfreq=%d, pacsize=%d",
             compression->plname, compression->plfreq, compression->pacsize);
  return Convert(shared_, TraceId(), nullptr, nullptr, streamIn, streamOut, FileFormat::Pcm16kHz,
                 FileFormat::Compressed, *compression, kPcmToCompressed);
}

int VoEFileImpl::ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ConvertCompressedToPCM(fileNameInUTF8=%s, fileNameOutUTF8=%s)",
             Name(fileNameInUTF8), Name(fileNameOutUTF8));
  // No codec is named for the input: the player learns just that the format is Compressed, and
  // kL16Codec describes the output.
  return Convert(shared_, TraceId(), fileNameInUTF8, fileNameOutUTF8, nullptr, nullptr, FileFormat::Compressed,
                 FileFormat::Pcm16kHz, kL16Codec, kCompressedToPcmFiles);
}

int VoEFileImpl::ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ConvertCompressedToPCM(file, file);");
  if (!StreamsGiven(TraceId(), streamIn, streamOut)) return -1;
  // Passing null for both names makes the streams the only source and target that Convert can use.
  return Convert(shared_, TraceId(), nullptr, nullptr, streamIn, streamOut, FileFormat::Compressed,
                 FileFormat::Pcm16kHz, kL16Codec, kCompressedToPcmStreams);
}

}  // namespace dederi
