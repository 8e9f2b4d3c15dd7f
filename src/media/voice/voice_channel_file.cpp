// The voice channel's files (played locally or as microphone, the playout recording), its external
// media hooks, receive-side noise suppression and gain control, and its RTP dumps.
#include <algorithm>

#include "media/file/file_player.h"
#include "media/file/file_recorder.h"
#include "media/file/rtp_dump.h"
#include "media/system/trace.h"
#include "media/voice/audio_processing.h"
#include "media/voice/output_mixer.h"
#include "media/voice/statistics.h"
#include "media/voice/utility.h"
#include "media/voice/voice_channel.h"

namespace dederi::voe {

namespace {

// Takes the pointer by reference, so the caller's own member ends up null, which is what the other
// methods test for. The player must not be null, and a callback already set on it has to be
// detached first, because this does not do it.
void DropPlayer(FilePlayer*& player) {
  player->StopPlayingFile();
  FilePlayer::Destroy(player);
  player = nullptr;
}

}  // namespace

// ---- Files played locally ----

int VoiceChannel::StartPlayingFileLocally(const char* fileName, bool loop, FileFormat format, int startPosition,
                                          float volumeScaling, int stopPosition, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "Channel::StartPlayingFileLocally(fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
             "startPosition=%d, stopPosition=%d)",
             fileName != nullptr ? fileName : "", loop, static_cast<int>(format), volumeScaling, startPosition,
             stopPosition);
  // Exactly one source is handed on: a null stream makes StartPlayer() open the file by name.
  return StartPlayingLocally(fileName, nullptr, loop, format, startPosition, volumeScaling, stopPosition, codecInst);
}

int VoiceChannel::StartPlayingFileLocally(InStream* stream, FileFormat format, int startPosition,
                                          float volumeScaling, int stopPosition, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "Channel::StartPlayingFileLocally(format=%d, volumeScaling=%5.3f, startPosition=%d, stopPosition=%d)",
             static_cast<int>(format), volumeScaling, startPosition, stopPosition);
  // A null stream has to be refused here, since further down a null stream means "use the file
  // name", and there is no name on this path.
  if (stream == nullptr) {
    SetLastError(kVeFileStartFailed, kTraceError, "StartPlayingFileLocally() NULL as input stream");
    return -1;
  }
  // Streams are played once; this overload has no loop argument, so loop is fixed to false.
  return StartPlayingLocally(nullptr, stream, false, format, startPosition, volumeScaling, stopPosition, codecInst);
}

// Common path of both local overloads. It starts the player under the file lock, then offers the
// channel to the mixer. A second start while a file plays is an error here, whereas the microphone
// variant only warns and returns 0.
int VoiceChannel::StartPlayingLocally(const char* fileName, InStream* stream, bool loop, FileFormat format,
                                      int startPosition, float volumeScaling, int stopPosition,
                                      const CodecInst* codecInst) {
  if (output_file_playing_) {
    SetLastError(kVeAlreadyPlaying, kTraceError, "StartPlayingFileLocally() is already playing");
    return -1;
  }
  {
    // The lock covers the player and its flag only. It is released before
    // RegisterFilePlayingToMixer(), so the mixer is called without the file lock, as in
    // StopPlayingFileLocally().
    CriticalSectionScoped cs(*file_crit_sect_);
    if (StartPlayer(output_file_player_, output_file_player_id_, fileName, stream, loop, format, startPosition,
                    volumeScaling, stopPosition, codecInst,
                    stream != nullptr ? "StartPlayingFileLocally() filePlayer format isnot correct"
                                      : "StartPlayingFileLocally() filePlayer format is not correct") != 0) {
      return -1;
    }
    // Must be set before the mixer step, because RegisterFilePlayingToMixer() does nothing and
    // returns 0 while this flag is false.
    output_file_playing_ = true;
  }
  return RegisterFilePlayingToMixer();
}

// Creates and starts a player in the given slot, for local and microphone playout alike. The
// caller must hold the file lock and sets its own playing flag when this returns 0. On failure the
// slot is left null. formatError is the caller's wording for the case where no player can be
// created for the format.
int VoiceChannel::StartPlayer(FilePlayer*& player, int32_t id, const char* fileName, InStream* stream, bool loop,
                              FileFormat format, int startPosition, float volumeScaling, int stopPosition,
                              const CodecInst* codecInst, const char* formatError) {
  // A player can still be here although nothing plays: PlayFileEnded() clears only the flag and
  // leaves the object for the next start to remove.
  if (player != nullptr) {
    // Detach before destroying. Old and new player share the same id, so a late PlayFileEnded()
    // from the old one would clear the flag of the new one.
    player->SetFileCallback(nullptr);
    FilePlayer::Destroy(player);
    player = nullptr;
  }
  player = FilePlayer::Create(id, static_cast<int32_t>(format));
  if (player == nullptr) {
    SetLastError(kVeInvalidArgument, kTraceError, formatError);
    return -1;
  }
  // The positions are passed on unsigned and are not range-checked here, so they must not be
  // negative: -1 would turn into 4294967295.
  const uint32_t start = static_cast<uint32_t>(startPosition), stop = static_cast<uint32_t>(stopPosition);
  // The stream wins if both sources are given. With neither, the result is -1 and the ordinary
  // failure path below cleans up.
  const int32_t started = stream != nullptr ? player->StartPlayingFile(*stream, start, volumeScaling, 0, stop, codecInst)
                          : fileName != nullptr
                              ? player->StartPlayingFile(fileName, loop, start, volumeScaling, 0, stop, codecInst)
                              : -1;
  if (started != 0) {
    SetLastError(kVeFileStartFailed, kTraceError, "StartPlayingFile() failed to start file playout");
    // No callback is set yet at this point, so DropPlayer() can be used without detaching first.
    DropPlayer(player);
    return -1;
  }
  // Set only once the start has succeeded, so a failed start sends no callbacks to the channel.
  // From here on, whoever destroys the player has to reset the callback first.
  player->SetFileCallback(this);
  return 0;
}

// Makes the channel an anonymous participant of the mixer. If the mixer refuses, the start is
// undone completely: the flag is cleared and the player destroyed, so a later start begins from a
// clean slot.
int VoiceChannel::RegisterFilePlayingToMixer() {
  // The file joins the mix only while the channel plays; StartPlayout adds it later otherwise.
  if (!playing_ || !output_file_playing_) return 0;
  if (output_mixer_->SetAnonymousMixabilityStatus(*this, true) != 0) {
    CriticalSectionScoped cs(*file_crit_sect_);
    output_file_playing_ = false;
    SetLastError(kVeConferenceMixerError, kTraceError, "StartPlayingFile() failed to add participant as file to mixer");
    // The file lock was not held during the mixer call, so the player may have been removed in the
    // meantime and has to be checked again.
    if (output_file_player_ != nullptr) {
      output_file_player_->SetFileCallback(nullptr);
      DropPlayer(output_file_player_);
    }
    return -1;
  }
  return 0;
}

// Undoes StartPlayingLocally() in two steps, first the player under the file lock, then the mixer
// without it. Stopping when nothing plays is only a warning and returns 0, so a repeated call does
// no harm to its caller.
int VoiceChannel::StopPlayingFileLocally() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopPlayingFileLocally()");
  if (!output_file_playing_) {
    SetLastError(kVeInvalidOperation, kTraceWarning, "StopPlayingFileLocally() isnot playing");
    return 0;
  }
  {
    CriticalSectionScoped cs(*file_crit_sect_);
    // If the player cannot be stopped, both it and the flag stay as they are, and the caller may
    // try again.
    if (output_file_player_->StopPlayingFile() != 0) {
      SetLastError(kVeStopRecordingFailed, kTraceError, "StopPlayingFile() could not stop playing");
      return -1;
    }
    // The callback goes before the object does, so that the player cannot report to the channel
    // while it is being destroyed.
    output_file_player_->SetFileCallback(nullptr);
    FilePlayer::Destroy(output_file_player_);
    output_file_player_ = nullptr;
    output_file_playing_ = false;
  }
  // By now the player is gone and the flag is false. A result of -1 from here therefore means that
  // the file has stopped but the mixer did not accept the change.
  if (output_mixer_->SetAnonymousMixabilityStatus(*this, false) != 0) {
    SetLastError(kVeConferenceMixerError, kTraceError,
                 "StopPlayingFile() failed to stop participant from playing asfile in the mixer");
    return -1;
  }
  return 0;
}

int VoiceChannel::ScaleLocalFilePlayout(float scale) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::ScaleLocalFilePlayout(scale=%5.3f)", scale);
  CriticalSectionScoped cs(*file_crit_sect_);
  // Both checks matter: after the file has ended the player object still exists but the flag is
  // false, and scaling is then refused.
  if (!output_file_playing_ || output_file_player_ == nullptr) {
    SetLastError(kVeInvalidOperation, kTraceError, "ScaleLocalFilePlayout() isnot playing");
    return -1;
  }
  if (output_file_player_->SetAudioScaling(scale) != 0) {
    SetLastError(kVeBadFileParameter, kTraceError, "SetAudioScaling() failed to scale the playout");
    return -1;
  }
  return 0;
}

int VoiceChannel::GetLocalPlayoutPosition(int& positionMs) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::GetLocalPlayoutPosition(positionMs=?)");
  CriticalSectionScoped cs(*file_crit_sect_);
  // Only the object is checked, not the playing flag, so a position can still be requested after
  // the file has ended, for as long as its player has not been replaced or destroyed.
  if (output_file_player_ == nullptr) {
    SetLastError(kVeInvalidOperation, kTraceError, "GetLocalPlayoutPosition() filePlayer instance doesnot exist");
    return -1;
  }
  // Read into a local first; positionMs is left untouched when the call fails.
  uint32_t position = 0;
  if (output_file_player_->PlayedMs(position) != 0) {
    SetLastError(kVeFileStartFailed, kTraceError, "GetLocalPlayoutPosition() failed");
    return -1;
  }
  positionMs = static_cast<int>(position);
  return 0;
}

// Adds the next 10 ms of the local file to audioFrame, resampled or read at mixingFrequency as the
// player provides it. The file block is passed on as a single channel whatever the channel count
// of the frame. On any failure the frame is left unchanged and -1 is returned.
int VoiceChannel::MixAudioWithFile(AudioFrame& audioFrame, int mixingFrequency) {
  // 10 ms of one channel is mixingFrequency / 100 samples: 480 at 48000 Hz, while 960 corresponds
  // to 96000 Hz.
  int16_t fileBuffer[960];
  uint32_t fileSamples = 0;
  {
    // The lock is needed only while the player is read; the mixing below works on the local buffer
    // and the caller's frame.
    CriticalSectionScoped cs(*file_crit_sect_);
    if (output_file_player_ == nullptr ||
        output_file_player_->Get10msAudioFromFile(fileBuffer, fileSamples, mixingFrequency) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::MixAudioWithFile() file mixing failed");
      return -1;
    }
  }
  // Lengths must match exactly, as nothing is padded or cut. A frame of 480 samples with a file
  // block of 320 is rejected, and so is an empty block for a frame that has samples.
  if (static_cast<int>(fileSamples) != audioFrame.samples_per_channel_) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "Channel::MixAudioWithFile() samples_per_channel_(%d) != fileSamples(%d)",
               audioFrame.samples_per_channel_, static_cast<int>(fileSamples));
    return -1;
  }
  MixSaturated(audioFrame.data_, audioFrame.num_channels_, fileBuffer, 1, static_cast<int>(fileSamples));
  return 0;
}

// ---- Files played as microphone ----

int VoiceChannel::StartPlayingFileAsMicrophone(const char* fileName, bool loop, FileFormat format,
                                               int startPosition, float volumeScaling, int stopPosition,
                                               const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "Channel::StartPlayingFileAsMicrophone(fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
             "startPosition=%d, stopPosition=%d)",
             fileName != nullptr ? fileName : "", loop, static_cast<int>(format), volumeScaling, startPosition,
             stopPosition);
  // An active microphone file is kept and the new one is ignored, yet the caller gets 0. Only the
  // last error tells that nothing was started.
  if (input_file_playing_) {
    SetLastError(kVeAlreadyPlaying, kTraceWarning, "StartPlayingFileAsMicrophone() filePlayer is playing");
    return 0;
  }
  return StartPlayingAsMicrophone(fileName, nullptr, loop, format, startPosition, volumeScaling, stopPosition,
                                  codecInst);
}

int VoiceChannel::StartPlayingFileAsMicrophone(InStream* stream, FileFormat format, int startPosition,
                                               float volumeScaling, int stopPosition, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "Channel::StartPlayingFileAsMicrophone(format=%d, volumeScaling=%5.3f, startPosition=%d, "
             "stopPosition=%d)",
             static_cast<int>(format), volumeScaling, startPosition, stopPosition);
  // Checked before the playing flag, so a null stream gives -1 even while another file is playing.
  if (stream == nullptr) {
    SetLastError(kVeFileStartFailed, kTraceError, "StartPlayingFileAsMicrophone NULL as input stream");
    return -1;
  }
  if (input_file_playing_) {
    SetLastError(kVeAlreadyPlaying, kTraceWarning, "StartPlayingFileAsMicrophone() is playing");
    return 0;
  }
  return StartPlayingAsMicrophone(nullptr, stream, false, format, startPosition, volumeScaling, stopPosition,
                                  codecInst);
}

// Common path of both microphone overloads. No mixer is involved: the audio is fetched later by
// MixOrReplaceAudioWithFile(), so the player and its flag can be set up under one lock.
int VoiceChannel::StartPlayingAsMicrophone(const char* fileName, InStream* stream, bool loop, FileFormat format,
                                           int startPosition, float volumeScaling, int stopPosition,
                                           const CodecInst* codecInst) {
  CriticalSectionScoped cs(*file_crit_sect_);
  if (StartPlayer(input_file_player_, input_file_player_id_, fileName, stream, loop, format, startPosition,
                  volumeScaling, stopPosition, codecInst,
                  stream != nullptr ? "StartPlayingInputFile() filePlayer format isnot correct"
                                    : "StartPlayingFileAsMicrophone() filePlayer format isnot correct") != 0) {
    return -1;
  }
  input_file_playing_ = true;
  return 0;
}

int VoiceChannel::StopPlayingFileAsMicrophone() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopPlayingFileAsMicrophone()");
  // As for local files, having nothing to stop counts as success with a warning. This is also the
  // outcome once PlayFileEnded() has cleared the flag.
  if (!input_file_playing_) {
    SetLastError(kVeInvalidOperation, kTraceWarning, "StopPlayingFileAsMicrophone() isnot playing");
    return 0;
  }
  CriticalSectionScoped cs(*file_crit_sect_);
  if (input_file_player_->StopPlayingFile() != 0) {
    SetLastError(kVeStopRecordingFailed, kTraceError, "StopPlayingFile() could not stop playing");
    return -1;
  }
  // Same order as in StopPlayingFileLocally(): detach, destroy, then clear pointer and flag, all
  // under the file lock so that a reader sees either a whole player or none.
  input_file_player_->SetFileCallback(nullptr);
  FilePlayer::Destroy(input_file_player_);
  input_file_player_ = nullptr;
  input_file_playing_ = false;
  return 0;
}

int VoiceChannel::ScaleFileAsMicrophonePlayout(float scale) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::ScaleFileAsMicrophonePlayout(scale=%5.3f)", scale);
  CriticalSectionScoped cs(*file_crit_sect_);
  // A file that has ended keeps its player but not its flag, so it can no longer be scaled.
  if (!input_file_playing_ || input_file_player_ == nullptr) {
    SetLastError(kVeInvalidOperation, kTraceError, "ScaleFileAsMicrophonePlayout() isnot playing");
    return -1;
  }
  if (input_file_player_->SetAudioScaling(scale) != 0) {
    SetLastError(kVeBadFileParameter, kTraceError, "SetAudioScaling() failed to scale playout");
    return -1;
  }
  return 0;
}

// Puts the next 10 ms of the microphone file into audio_frame_, either added to the captured audio
// or in place of it. It goes by the player pointer, not by input_file_playing_. A missing player
// or a failed read gives -1.
int VoiceChannel::MixOrReplaceAudioWithFile(int mixingFrequency) {
  int16_t fileBuffer[640];
  uint32_t fileSamples = 0;
  {
    CriticalSectionScoped cs(*file_crit_sect_);
    if (input_file_player_ == nullptr) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::MixOrReplaceAudioWithFile() fileplayer doesnt exist");
      return -1;
    }
    if (input_file_player_->Get10msAudioFromFile(fileBuffer, fileSamples, mixingFrequency) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::MixOrReplaceAudioWithFile() file mixing failed");
      return -1;
    }
    // An empty block is not an error: audio_frame_ keeps its captured audio and the caller gets 0.
    if (fileSamples == 0) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::MixOrReplaceAudioWithFile() file is ended");
      return 0;
    }
  }
  fileSamples = std::min<uint32_t>(fileSamples, 640);
  // When mixing, the shorter of the two lengths counts. With 320 file samples and a frame of 160,
  // only 160 are added; with 160 file samples and a frame of 320, the second half stays as
  // captured.
  if (mix_file_with_microphone_) {
    MixSaturated(audio_frame_.data_, audio_frame_.num_channels_, fileBuffer, 1,
                 std::min<int>(static_cast<int>(fileSamples), audio_frame_.samples_per_channel_));
  } else {
    // When replacing, the captured audio is discarded and the frame is rebuilt from the file
    // block, with the block's length, one channel and mixingFrequency as its rate. Voice activity
    // is marked unknown, as none was determined for the file's audio.
    audio_frame_.UpdateFrame(channel_id_, 0xFFFFFFFF, fileBuffer, static_cast<int32_t>(fileSamples), mixingFrequency,
                             AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  }
  return 0;
}

// ---- Recording the playout ----

int VoiceChannel::StartRecordingPlayout(const char* fileName, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartRecordingPlayout(fileName=%s)",
             fileName != nullptr ? fileName : "");
  return StartRecording(fileName, nullptr, codecInst);
}

int VoiceChannel::StartRecordingPlayout(OutStream* stream, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartRecordingPlayout(stream)");
  return StartRecording(nullptr, stream, codecInst);
}

// Common path of both recording overloads; a null stream selects the file name. If a recording is
// already running it continues, the new target is ignored and the result is still 0.
int VoiceChannel::StartRecording(const char* fileName, OutStream* stream, const CodecInst* codecInst) {
  if (output_file_recording_) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "StartRecordingPlayout() is already recording");
    return 0;
  }
  // The statistics object is passed on by reference below, so it has to exist. This case returns
  // -1 without setting a last error.
  if (engine_statistics_ == nullptr) return -1;
  CriticalSectionScoped cs(*file_crit_sect_);
  if (StartPlayoutRecorder(output_file_recorder_, output_file_recorder_id_, fileName, stream, codecInst, this,
                           *engine_statistics_,
                           stream != nullptr ? "StartRecordingPlayout() failed to start file recording"
                                             : "StartRecordingAudioFile() failed to start file recording") != 0) {
    return -1;
  }
  // Set only after the recorder has started, because StopRecordingPlayout() relies on the flag
  // before it uses the recorder pointer.
  output_file_recording_ = true;
  return 0;
}

int VoiceChannel::StopRecordingPlayout() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopRecordingPlayout()");
  // Unlike the two stop methods for playing, stopping an idle recording is a failure here,
  // reported through the trace and the return value but not as a last error.
  if (!output_file_recording_) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StopRecordingPlayout() isnot recording");
    return -1;
  }
  CriticalSectionScoped cs(*file_crit_sect_);
  if (output_file_recorder_->StopRecording() != 0) {
    SetLastError(kVeStopRecordingFailed, kTraceError, "StopRecording() could not stop recording");
    return -1;
  }
  // Detach first, so that the recorder cannot call back into the channel while it is destroyed.
  output_file_recorder_->SetFileCallback(nullptr);
  FileRecorder::Destroy(output_file_recorder_);
  output_file_recorder_ = nullptr;
  output_file_recording_ = false;
  return 0;
}

// ---- File callbacks ----

void VoiceChannel::PlayNotification(int32_t id, uint32_t durationMs) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::PlayNotification(id=%d, durationMs=%d)", id,
             static_cast<int>(durationMs));
}

void VoiceChannel::RecordNotification(int32_t id, uint32_t durationMs) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RecordNotification(id=%d, durationMs=%d)", id,
             static_cast<int>(durationMs));
}

// Uses the id to tell which of the two players has ended, so their ids must differ. Only the flag
// is cleared. The player must not be destroyed here, since this call comes from inside its own
// read; StartPlayer() removes it at the next start.
void VoiceChannel::PlayFileEnded(int32_t id) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::PlayFileEnded(id=%d)", id);
  // Called from a player's read, which its caller makes under the file lock (a recursive lock).
  CriticalSectionScoped cs(*file_crit_sect_);
  if (id == input_file_player_id_) {
    input_file_playing_ = false;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::PlayFileEnded() => input file player module is shutdown");
  } else if (id == output_file_player_id_) {
    output_file_playing_ = false;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::PlayFileEnded() => output file player module is shutdown");
  }
}

// The id is only traced, as the channel has a single recorder to which this can refer. The
// recorder object itself is left in place.
void VoiceChannel::RecordFileEnded(int32_t id) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RecordFileEnded(id=%d)", id);
  CriticalSectionScoped cs(*file_crit_sect_);
  output_file_recording_ = false;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "Channel::RecordFileEnded() => output file recorder module is shutdown");
}

// ---- External media ----

int VoiceChannel::RegisterExternalMediaProcessing(ProcessingTypes type, VoEMediaProcess& processObject) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RegisterExternalMediaProcessing()");
  if (type == kPlaybackPerChannel) {
    return RegisterObserver(output_external_media_callback_, processObject,
                            "Channel::RegisterExternalMediaProcessing() output external media already enabled");
  }
  if (type == kRecordingPerChannel) {
    return RegisterObserver(input_external_media_callback_, processObject,
                            "Channel::RegisterExternalMediaProcessing() input external media already enabled");
  }
  return 0;
}

// Counterpart of the registration, choosing the slot in the same way. Types that are not per
// channel change nothing and return 0.
int VoiceChannel::DeRegisterExternalMediaProcessing(ProcessingTypes type) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::DeRegisterExternalMediaProcessing()");
  if (type == kPlaybackPerChannel) {
    return DeRegisterObserver(output_external_media_callback_,
                              "Channel::DeRegisterExternalMediaProcessing() output external media already disabled");
  }
  if (type == kRecordingPerChannel) {
    return DeRegisterObserver(input_external_media_callback_,
                              "Channel::DeRegisterExternalMediaProcessing() input external media already disabled");
  }
  return 0;
}

// ---- Receive-side processing ----

int VoiceChannel::ApmProcessRx(AudioFrame& audioFrame) {
  // The rate is set only when it differs. If the module runs at 16000 Hz and a 48000 Hz frame
  // arrives, it is switched once, and further 48000 Hz frames skip the call.
  if (rx_audio_processing_->sample_rate_hz() != audioFrame.sample_rate_hz_ &&
      rx_audio_processing_->set_sample_rate_hz(audioFrame.sample_rate_hz_) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "AudioProcessingModule::set_sample_rate_hz(sample_rate_hz_=%u) => error",
               static_cast<unsigned>(audioFrame.sample_rate_hz_));
  }
  if (rx_audio_processing_->ProcessStream(&audioFrame) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessingModule::ProcessStream() => error");
  }
  return 0;
}

// Sets the level first and then the state, and updates the channel's flags only if both succeed.
// If Enable() fails, the new level is already in force while the flags keep their old values.
int VoiceChannel::SetRxNsStatus(bool enable, int mode) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetRxNsStatus(enable=%d, mode=%d)", enable, mode);
  using Ns = AudioProcessing::NoiseSuppression;
  Ns* ns = rx_audio_processing_->noise_suppression();
  Ns::Level level;
  // Mode 0 keeps the current level, which allows switching on or off without changing it. Numbers
  // not listed, such as 1 and 4, mean moderate; no mode is rejected.
  switch (mode) {
    case 0:
      level = ns->level();
      break;
    case 2:
    case 5:
      level = Ns::kHigh;
      break;
    case 3:
      level = Ns::kLow;
      break;
    case 6:
      level = Ns::kVeryHigh;
      break;
    default:
      level = Ns::kModerate;
      break;
  }
  if (ns->set_level(level) != 0) {
    SetLastError(kVeApmError, kTraceError, "SetRxNsStatus() failed to set Ns level");
    return -1;
  }
  if (ns->Enable(enable) != 0) {
    SetLastError(kVeApmError, kTraceError, "SetRxNsStatus() failed to set Ns state");
    return -1;
  }
  rx_ns_is_enabled_ = enable;
  // The shared flag stays true while either of the two is on: with gain control still enabled,
  // switching noise suppression off leaves it set.
  rx_apm_is_enabled_ = rx_agc_is_enabled_ || rx_ns_is_enabled_;
  return 0;
}

int VoiceChannel::GetRxNsStatus(bool& enabled, int& mode) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::GetRxNsStatus(enable=?, mode=?)");
  const AudioProcessing::NoiseSuppression* ns = rx_audio_processing_->noise_suppression();
  enabled = ns->is_enabled();
  // The inverse of the switch in SetRxNsStatus(), and dependent on the order of the Level values:
  // if kLow is 0 and the others count up from there, low reads back as 3 and very high as 6. A
  // level set with mode 2 therefore comes back as 5.
  mode = 3 + static_cast<int>(ns->level());
  return 0;
}

// Built like SetRxNsStatus(), but stricter: an unknown mode is refused before anything is changed.
int VoiceChannel::SetRxAgcStatus(bool enable, int mode) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetRxAgcStatus(enable=%d, mode=%d)", enable, mode);
  using Gc = AudioProcessing::GainControl;
  Gc* gc = rx_audio_processing_->gain_control();
  Gc::Mode agcMode;
  // Mode 0 keeps the current mode. Modes 1 and 3 both select adaptive digital, which
  // GetRxAgcStatus() reports as 3. Other numbers, 2 among them, are invalid.
  switch (mode) {
    case 0:
      agcMode = gc->mode();
      break;
    case 1:
    case 3:
      agcMode = Gc::kAdaptiveDigital;
      break;
    case 4:
      agcMode = Gc::kFixedDigital;
      break;
    default:
      SetLastError(kVeInvalidArgument, kTraceError, "SetRxAgcStatus() invalid Agc mode");
      return -1;
  }
  if (gc->set_mode(agcMode) != 0) {
    SetLastError(kVeApmError, kTraceError, "SetRxAgcStatus() failed to set Agc mode");
    return -1;
  }
  if (gc->Enable(enable) != 0) {
    SetLastError(kVeApmError, kTraceError, "SetRxAgcStatus() failed to set Agc state");
    return -1;
  }
  rx_agc_is_enabled_ = enable;
  // Recomputed from both flags, so that disabling gain control does not switch off processing that
  // noise suppression still needs.
  rx_apm_is_enabled_ = rx_agc_is_enabled_ || rx_ns_is_enabled_;
  return 0;
}

int VoiceChannel::GetRxAgcStatus(bool& enabled, int& mode) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::GetRxAgcStatus(enable=?, mode=?)");
  const AudioProcessing::GainControl* gc = rx_audio_processing_->gain_control();
  enabled = gc->is_enabled();
  switch (gc->mode()) {
    case AudioProcessing::GainControl::kAdaptiveDigital:
      mode = 3;
      return 0;
    case AudioProcessing::GainControl::kFixedDigital:
      mode = 4;
      return 0;
    // A mode without a number in this interface is an error. By then enabled has already been
    // filled in, while mode keeps the caller's value.
    default:
      SetLastError(kVeApmError, kTraceError, "GetRxAgcStatus() invalid Agc mode");
      return -1;
  }
}

// Applies the three settings one after another and stops at the first that is refused. Earlier
// ones are not rolled back: if the gain is rejected, the new target level stays in force.
// GetRxAgcConfig() shows what actually applies.
int VoiceChannel::SetRxAgcConfig(const AgcConfig& config) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetRxAgcConfig()");
  AudioProcessing::GainControl* gc = rx_audio_processing_->gain_control();
  if (gc->set_target_level_dbfs(config.targetLeveldBOv) != 0) {
    SetLastError(kVeApmError, kTraceError,
                 "SetRxAgcConfig() failed to set target peak |level|(or envelope) of the Agc");
    return -1;
  }
  if (gc->set_compression_gain_db(config.digitalCompressionGaindB) != 0) {
    SetLastError(kVeApmError, kTraceError,
                 "SetRxAgcConfig() failed to set the range in |gain| the digital compression stage may apply");
    return -1;
  }
  if (gc->enable_limiter(config.limiterEnable) != 0) {
    SetLastError(kVeApmError, kTraceError, "SetRxAgcConfig() failed to set hard limiter to the signal");
    return -1;
  }
  return 0;
}

int VoiceChannel::GetRxAgcConfig(AgcConfig& config) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::GetRxAgcConfig(config=?)");
  const AudioProcessing::GainControl* gc = rx_audio_processing_->gain_control();
  config.targetLeveldBOv = static_cast<unsigned short>(gc->target_level_dbfs());
  config.digitalCompressionGaindB = static_cast<unsigned short>(gc->compression_gain_db());
  config.limiterEnable = gc->is_limiter_enabled();
  return 0;
}

int VoiceChannel::VoiceActivityIndicator(int& activity) const {
  // Passes on the stored frame type as it is, not reduced to yes or no.
  activity = send_frame_type_;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Channel::VoiceActivityIndicator(indicator=%d)", activity);
  return 0;
}

// ---- RTP dumps ----

int VoiceChannel::StartRTPDump(const char* fileName, int direction) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartRTPDump(fileName=%s, direction=%d)",
             fileName != nullptr ? fileName : "", direction);
  if (direction != 0 && direction != 1) {
    SetLastError(kVeInvalidArgument, kTraceError, "StartRTPDump() invalid RTP direction");
    return -1;
  }
  RtpDump* dump = direction == 0 ? rtp_dump_in_ : rtp_dump_out_;
  // A running dump is closed before the name is checked, so a call with a null name, or one whose
  // file cannot be created, still ends the previous dump and then returns -1.
  if (dump->IsActive()) dump->Stop();
  if (fileName == nullptr || dump->Start(fileName) != 0) {
    SetLastError(kVeFileStartFailed, kTraceError, "StartRTPDump() failed to create file");
    return -1;
  }
  return 0;
}

int VoiceChannel::StopRTPDump(int direction) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopRTPDump(direction=%d)", direction);
  if (direction != 0 && direction != 1) {
    SetLastError(kVeInvalidArgument, kTraceError, "StopRTPDump() invalid RTP direction");
    return -1;
  }
  RtpDump* dump = direction == 0 ? rtp_dump_in_ : rtp_dump_out_;
  // Stopping an inactive dump succeeds with 0; otherwise the caller gets the dump's own result.
  return dump->IsActive() ? dump->Stop() : 0;
}

// False can mean either an inactive dump or an invalid direction; only the latter sets the last
// error.
bool VoiceChannel::RTPDumpIsActive(int direction) {
  if (direction != 0 && direction != 1) {
    SetLastError(kVeInvalidArgument, kTraceError, "RTPDumpIsActive() invalid RTP direction");
    return false;
  }
  return (direction == 0 ? rtp_dump_in_ : rtp_dump_out_)->IsActive();
}

// Writes one packet to a dump if it is active. It returns nothing and only traces a failed write
// with the caller's text, so dumping does not affect how the packet is handled.
void VoiceChannel::DumpPacket(RtpDump* dump, const void* data, int length, const char* failure) {
  // WritePacket() takes a 16-bit length, hence the upper limit: 65535 still fits, but 65536 would
  // be cut to 0 by the cast below.
  if (dump == nullptr || !dump->IsActive() || length <= 0 || length > 0xFFFF) return;
  if (dump->WritePacket(static_cast<const uint8_t*>(data), static_cast<uint16_t>(length)) == -1) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "%s", failure);
  }
}

}  // namespace dederi::voe
