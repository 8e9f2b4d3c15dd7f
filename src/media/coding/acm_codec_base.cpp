/*
 * Buffers 10 ms blocks of audio with their timestamps and turns them into payloads through a
 * codec's Internal hooks, with optional voice detection and comfort noise ahead of the encoder.
 * Add10MsData appends interleaved samples; Encode takes audio from the front, as noise or as
 * speech, and shifts the rest down. InitEncoder has to succeed before Encode can produce a
 * payload. Entry points such as Encode take codec_wrapper_lock_ first and, where needed, the NetEQ
 * decode lock second; the Safe variants take neither and expect the caller to hold them.
 */
#include "media/coding/acm_codec_base.h"

#include <cstdlib>
#include <cstring>

#include "media/coding/acm_codec_database.h"
#include "media/coding/acm_neteq.h"
#include "media/coding/codecs/cng/cng.h"
#include "media/coding/vad.h"
#include "media/system/rw_lock_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

// Marks the result as invalid with payload type -1 and an empty name. Fields not set here, such as
// the channel count, keep whatever the caller had in them.
void ClearParams(ACMCodecParams* params) {
  params->codecInstant.pltype = -1;
  params->codecInstant.plname[0] = '\0';
  params->codecInstant.pacsize = 0;
  params->codecInstant.rate = 0;
}

}  // namespace

// Holds the decode lock for the life of the object. A null lock turns both ends into no-ops, so
// callers need not check whether one has been set.
SharedDecodeLock::SharedDecodeLock(RWLockWrapper* lock) : lock_(lock) {
  if (lock_) lock_->AcquireLockShared();
}

SharedDecodeLock::~SharedDecodeLock() {
  if (lock_) lock_->ReleaseLockShared();
}

ExclusiveDecodeLock::ExclusiveDecodeLock(RWLockWrapper* lock) : lock_(lock) {
  if (lock_) lock_->AcquireLockExclusive();
}

ExclusiveDecodeLock::~ExclusiveDecodeLock() {
  if (lock_) lock_->ReleaseLockExclusive();
}

ACMCodecBase::ACMCodecBase(int16_t codecId) : codec_id_(codecId), codec_wrapper_lock_(RWLockWrapper::CreateRWLock()) {
  std::memset(in_audio_, 0, sizeof(in_audio_));
  std::memset(in_timestamp_, 0, sizeof(in_timestamp_));
  for (int16_t& label : vad_label_) label = 0;
  std::memset(&encoder_params_, 0, sizeof(encoder_params_));
  std::memset(&decoder_params_, 0, sizeof(decoder_params_));
  // Zero is a usable payload type, so -1 stands for "nothing stored". DecoderParamsSafe compares
  // this field with a uint8_t, which can never equal -1.
  encoder_params_.codecInstant.pltype = -1;
  decoder_params_.codecInstant.pltype = -1;
}

// Frees only the VAD and the noise encoder. The codec's own instances are left to the derived
// class, whose destructor has already run by now, so a virtual DestroyEncoder call from here would
// not reach it.
ACMCodecBase::~ACMCodecBase() {
  if (ptr_vad_inst_) VadFree(ptr_vad_inst_);
  if (ptr_dtx_inst_) std::free(ptr_dtx_inst_);
  delete codec_wrapper_lock_;
}

int16_t ACMCodecBase::Encode(uint8_t* bitstream, int16_t* lengthBytes, uint32_t* timestamp,
                             ACMEncodingType* encodingType) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  SharedDecodeLock decodeLock(neteq_decode_lock_);
  return EncodeSafe(bitstream, lengthBytes, timestamp, encodingType);
}

int32_t ACMCodecBase::Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t samplesPerChannel,
                                  uint8_t channels) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return Add10MsAudio(timestamp, data, samplesPerChannel, channels);
}

int32_t ACMCodecBase::Add10MsAudio(uint32_t timestamp, const int16_t* data, uint16_t samplesPerChannel,
                                   uint8_t channels) {
  uint16_t freq = 0;
  // The block must be exactly 10 ms at the codec's rate, for example 160 samples per channel at
  // 16000 Hz, in mono or stereo.
  if (EncoderSampFreq(&freq) < 0 || freq / 100 != samplesPerChannel || channels < 1 || channels > 2) return -1;
  const int m = samplesPerChannel * channels;

  // A repeated timestamp moves both write indexes back by one block, so that the new samples
  // replace the previous ones. With less than one block stored there is nothing to move back over,
  // and the data is appended as usual.
  if (timestamp == last_timestamp_) {
    if (in_audio_ix_write_ < m || in_timestamp_ix_write_ < 1) {
      Trace::Add(kTraceDebug, kTraceAudioCoding, unique_id_,
                 "Adding 10ms with previous timestamp, this will sound bad");
    } else {
      in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - m);
      --in_timestamp_ix_write_;
      Trace::Add(kTraceDebug, kTraceAudioCoding, unique_id_,
                 "Adding 10ms with previous timestamp, overwriting the previous 10ms");
    }
  }
  last_timestamp_ = timestamp;

  // A block is at least 80 samples, so the 32 timestamps never run out before the audio does.
  if (in_audio_ix_write_ + m <= kACMMaxInAudioSamples) {
    std::memcpy(in_audio_ + in_audio_ix_write_, data, m * sizeof(int16_t));
    in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ + m);
    in_timestamp_[in_timestamp_ix_write_++] = timestamp;
    is_audio_buff_fresh_ = false;
    return 0;
  }

  // Full: keep the newest audio and drop the oldest blocks with their timestamps.
  const int missed = in_audio_ix_write_ + m - kACMMaxInAudioSamples;
  // The kept samples and the m new ones fill the buffer exactly. The write index minus keep equals
  // missed, so the move below discards just that many samples from the front.
  const int keep = kACMMaxInAudioSamples - m;
  std::memmove(in_audio_, in_audio_ + (in_audio_ix_write_ - keep), keep * sizeof(int16_t));
  std::memcpy(in_audio_ + keep, data, m * sizeof(int16_t));
  in_audio_ix_write_ = kACMMaxInAudioSamples;
  // Converts interleaved samples to 10 ms blocks, rounding down: 320 dropped stereo samples at
  // 16000 Hz are 160 per channel, and 160 * 100 / 16000 gives 1 timestamp to discard. The two
  // limits that follow keep the count within what is stored and leave a free slot for the new
  // timestamp.
  int blocks = missed / channels * 100 / freq;
  if (blocks > in_timestamp_ix_write_) blocks = in_timestamp_ix_write_;
  if (in_timestamp_ix_write_ - blocks >= kACMMaxTimestamps) blocks = in_timestamp_ix_write_ - kACMMaxTimestamps + 1;
  std::memmove(in_timestamp_, in_timestamp_ + blocks, (in_timestamp_ix_write_ - blocks) * sizeof(uint32_t));
  in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - blocks);
  in_timestamp_[in_timestamp_ix_write_++] = timestamp;
  dropped_samples_ += missed;
  is_audio_buff_fresh_ = false;
  // Unlike the -1 for bad arguments, this negative value comes after the new block has been
  // stored; its magnitude is the number of old interleaved samples lost.
  return -missed;
}

// Codes audio from the front of the buffer. ProcessFrameVADDTX runs first and may consume samples
// as comfort noise; InternalEncode runs only if it consumed none. Returns the payload length, 0
// while less than a full frame is buffered, or -1 on failure.
int16_t ACMCodecBase::EncodeSafe(uint8_t* bitstream, int16_t* lengthBytes, uint32_t* timestamp,
                                 ACMEncodingType* encodingType) {
  if (in_audio_ix_write_ < frame_len_smpl_ * num_channels_ || frame_len_smpl_ <= 0) {
    *lengthBytes = 0;
    *timestamp = 0;
    *encodingType = kNoEncoding;
    return 0;
  }
  // A size of 0 selects a single InternalEncode call for the whole frame; a positive size selects
  // repeated calls until the frame has been read.
  const int block = ACMCodecDB::BasicBlockSamples(codec_id_);
  if (block < 0 || !encoder_exist_ || !encoder_initialized_) {
    *lengthBytes = 0;
    *timestamp = 0;
    *encodingType = kNoEncoding;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EncodeSafe: error, basic coding sample block is negative");
    return -1;
  }
  in_audio_ix_read_ = 0;
  *timestamp = in_timestamp_[0];

  uint16_t freq = 0;
  EncoderSampFreq(&freq);
  int16_t status;
  int16_t dtxSamples = 0;
  *lengthBytes = 0;
  status = ProcessFrameVADDTX(bitstream, lengthBytes, &dtxSamples);
  if (status < 0) {
    *timestamp = 0;
    *lengthBytes = 0;
    *encodingType = kNoEncoding;
  } else if (dtxSamples > 0) {
    // The count is already interleaved, so it serves directly as the read index. It can cover just
    // the first part of the frame, in which case the rest stays buffered for the next call.
    in_audio_ix_read_ = dtxSamples;
    switch (freq) {
      case 8000:
        *encodingType = kPassiveDTXNB;
        break;
      case 16000:
        *encodingType = kPassiveDTXWB;
        break;
      case 32000:
        *encodingType = kPassiveDTXSWB;
        break;
      case 48000:
        *encodingType = kPassiveDTXFB;
        break;
      default:
        status = -1;
        *encodingType = kNoEncoding;
        Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EncodeSafe: Wrong sampling frequency for DTX.");
        break;
    }
    if (status >= 0 && *lengthBytes == 0 && (sent_cn_previous_ || in_audio_ix_read_ >= in_audio_ix_write_)) {
      // Nothing new to say about the noise: an empty frame keeps the stream's timing.
      *lengthBytes = 1;
      *encodingType = kNoEncoding;
    }
    // Set even when this frame carried a SID, so that a following noise frame without a new SID
    // goes out as the one-byte empty frame instead of with length 0.
    sent_cn_previous_ = true;
  } else {
    sent_cn_previous_ = false;
    if (block == 0) {
      status = InternalEncode(bitstream, lengthBytes);
      if (status < 0 || *lengthBytes > kACMMaxPayloadBytes) {
        Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EncodeSafe: error in internalEncode");
        status = -1;
      }
    } else {
      int16_t chunk = 0;
      status = 0;
      // InternalEncode has to advance in_audio_ix_read_, since that is what normally ends the
      // loop. For a 160-sample mono frame and an encoder that reads 80 samples per call, it runs
      // twice, with the second chunk written right behind the first.
      while (status >= 0 && *lengthBytes <= kACMMaxPayloadBytes && in_audio_ix_read_ < frame_len_smpl_) {
        status = InternalEncode(bitstream + *lengthBytes, &chunk);
        *lengthBytes = static_cast<int16_t>(*lengthBytes + chunk);
      }
      if (status < 0 || *lengthBytes > kACMMaxPayloadBytes) {
        Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EncodeSafe: error in InternalEncode");
        status = -1;
      }
    }
    // On success the label of the first block names the whole frame, even if the second block was
    // judged differently.
    if (status < 0) {
      *lengthBytes = 0;
      *encodingType = kNoEncoding;
    } else {
      *encodingType = vad_label_[0] == 1 ? kActiveNormalEncoded : kPassiveNormalEncoded;
      if (*lengthBytes == 0 && in_audio_ix_read_ >= in_audio_ix_write_) {
        *lengthBytes = 1;
        *encodingType = kNoEncoding;
      }
    }
  }

  // Drop what was coded, with the timestamps of its 10 ms blocks.
  if (in_audio_ix_read_ > in_audio_ix_write_) in_audio_ix_read_ = in_audio_ix_write_;
  // The read index is interleaved too: 640 stereo samples at 16000 Hz are 320 per channel, and 320
  // * 100 / 16000 gives 2 timestamps to drop. freq stays 0 when the codec's rate is unknown, hence
  // the check before dividing by it.
  int blocks = freq > 0 ? in_audio_ix_read_ / num_channels_ * 100 / freq : 0;
  if (blocks > in_timestamp_ix_write_) blocks = in_timestamp_ix_write_;
  std::memmove(in_timestamp_, in_timestamp_ + blocks, (in_timestamp_ix_write_ - blocks) * sizeof(uint32_t));
  in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - blocks);
  std::memmove(in_audio_, in_audio_ + in_audio_ix_read_, (in_audio_ix_write_ - in_audio_ix_read_) * sizeof(int16_t));
  in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - in_audio_ix_read_);
  in_audio_ix_read_ = 0;
  last_encoded_timestamp_ = *timestamp;
  return status < 0 ? -1 : *lengthBytes;
}

// Labels the frame as speech or silence and, with the module's DTX on, codes silence at its start
// as comfort noise. On success samplesProcessed is the number of interleaved samples consumed; 0
// tells EncodeSafe to use the speech encoder. A negative result means that the VAD or the noise
// encoder failed.
int16_t ACMCodecBase::ProcessFrameVADDTX(uint8_t* bitstream, int16_t* lengthBytes, int16_t* samplesProcessed) {
  *samplesProcessed = 0;
  // Without VAD there is no silence decision, so the audio is labelled active and DTX does not
  // run.
  if (!vad_enabled_) {
    for (int16_t& label : vad_label_) label = 1;
    return 0;
  }
  uint16_t freq = 0;
  EncoderSampFreq(&freq);
  const int per10ms = freq / 100;
  if (per10ms <= 0) return -1;
  const int frameMs = frame_len_smpl_ * 1000 / freq;

  // Cuts the frame into pieces that fit the 30 ms mono buffer. At 16000 Hz a 40 ms frame becomes
  // 320 + 320 samples, a 60 ms frame 480 + 480, and a frame of up to 30 ms stays in one piece.
  int blockLen[2];
  int blockCount;
  if (frameMs == 40) {
    blockLen[0] = blockLen[1] = 2 * per10ms;
    blockCount = 2;
  } else if (frameMs > 30) {
    blockLen[0] = 3 * per10ms;
    blockLen[1] = frame_len_smpl_ - blockLen[0];
    blockCount = 2;
  } else {
    blockLen[0] = frame_len_smpl_;
    blockCount = 1;
  }

  int16_t mono[3 * 480];  // 30 ms at 48 kHz
  int16_t status = 0;
  int offset = 0;  // per channel
  for (int i = 0; i < blockCount; ++i) {
    const int n = blockLen[i];
    if (num_channels_ == 2) {
      for (int k = 0; k < n; ++k) {
        // The sum is formed in 32 bits because two 16-bit samples can exceed the 16-bit range
        // before they are halved.
        const int32_t l = in_audio_[2 * (offset + k)];
        const int32_t r = in_audio_[2 * (offset + k) + 1];
        mono[k] = static_cast<int16_t>((l + r) / 2);
      }
    } else {
      std::memcpy(mono, in_audio_ + offset, n * sizeof(int16_t));
    }
    status = static_cast<int16_t>(VadProcess(ptr_vad_inst_, freq, mono, n));
    vad_label_[i] = status;
    if (status < 0) {
      *samplesProcessed = static_cast<int16_t>(*samplesProcessed + n);
      return -1;
    }

    *samplesProcessed = 0;
    // Only the first block can become noise. If the first 30 ms of a 60 ms frame are silent, they
    // are consumed and the loop stops, leaving the other 30 ms in the buffer. If the first block
    // is active, the second is merely labelled and the frame goes to the speech encoder.
    if (vad_label_[i] == 0 && i == 0 && dtx_enabled_ && !has_internal_dtx_) {
      *lengthBytes = 0;
      for (int pos = 0; pos + per10ms <= n; pos += per10ms) {
        int16_t bytes = 0;
        // The last argument is 1 for the first 10 ms after active audio and 0 while the noise
        // continues, so it marks the start of a noise period.
        status = CngEncode(ptr_dtx_inst_, mono + pos, static_cast<int16_t>(per10ms), bitstream, &bytes,
                           prev_frame_cng_ ? 0 : 1);
        if (status < 0) return -1;
        prev_frame_cng_ = true;
        *samplesProcessed = static_cast<int16_t>(*samplesProcessed + per10ms * num_channels_);
        // Each 10 ms writes at the start of the payload; the newest SID is the one sent.
        if (bytes > 0) *lengthBytes = bytes;
      }
      // A block that is not a whole number of 10 ms steps leaves a remainder: 200 mono samples at
      // 16000 Hz give one step of 160. Both outputs are then reset, and the audio goes to the
      // speech encoder instead.
      if (*samplesProcessed != n * num_channels_) {
        *samplesProcessed = 0;
        *lengthBytes = 0;
      }
    } else {
      prev_frame_cng_ = false;
    }
    if (*samplesProcessed > 0) break;
    offset += n;
  }
  return status;
}

int16_t ACMCodecBase::InitEncoder(ACMCodecParams* params, bool force) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  SharedDecodeLock decodeLock(neteq_decode_lock_);
  return InitEncoderSafe(params, force);
}

// Creates the encoder if needed, initializes it and applies the VAD and DTX settings. The
// parameter checks come before any change, so rejected parameters leave a running encoder as it
// was. The result is that of SetVADSafe and can therefore be 1 as well as 0 or -1.
int16_t ACMCodecBase::InitEncoderSafe(ACMCodecParams* params, bool force) {
  int mirror = -1;
  const int row = ACMCodecDB::CodecNumber(&params->codecInstant, &mirror);
  if (row < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: error, codec number negative");
    return -1;
  }
  // The parameters may match either the row found or its mirror; a negative codec_id_ skips the
  // comparison.
  if (codec_id_ >= 0 && codec_id_ != row && codec_id_ != mirror) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InitEncoderSafe: current codec is not the same as the one given by codecParams");
    return -1;
  }
  if (!AcceptsEncoderChange(*params)) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: cannot change encoding parameters");
    return -1;
  }
  // Without force, an initialized encoder is left alone and the new parameters, VAD and DTX
  // settings included, are not applied.
  if (encoder_initialized_ && !force) return 0;
  if (!encoder_exist_) {
    encoder_initialized_ = false;
    if (InternalCreateEncoder() < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "CreateEncoder: error in internal create encoder");
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: cannot create encoder");
      return -1;
    }
    encoder_exist_ = true;
  }
  frame_len_smpl_ = static_cast<int16_t>(params->codecInstant.pacsize);
  num_channels_ = static_cast<int16_t>(params->codecInstant.channels);
  if (InternalInitEncoder(params) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: error in init encoder");
    encoder_initialized_ = false;
    return -1;
  }
  // Stored before SetVADSafe, which reads the codec name from here, and kept so that
  // ResetEncoderInstance can initialize with the same values again.
  encoder_params_ = *params;
  encoder_initialized_ = true;
  is_audio_buff_fresh_ = true;
  return SetVADSafe(params->enableDTX, params->enableVAD, params->vadMode);
}

int16_t ACMCodecBase::InitDecoder(ACMCodecParams* params, bool force) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  // The decode lock is taken exclusively, where Encode takes it shared, because NetEQ can be
  // holding a pointer to the decoder state that is initialized here.
  ExclusiveDecodeLock decodeLock(neteq_decode_lock_);
  return InitDecoderSafe(params, force);
}

int16_t ACMCodecBase::InitDecoderSafe(ACMCodecParams* params, bool force) {
  int mirror = -1;
  const int row = ACMCodecDB::ReceiverCodecNumber(&params->codecInstant, &mirror);
  if (row < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitDecoderSafe: error, invalid codec number");
    return -1;
  }
  if (codec_id_ >= 0 && codec_id_ != row && codec_id_ != mirror) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InitDecoderSafe: current codec is not the same as the one given by codecParams");
    return -1;
  }
  if (decoder_initialized_ && !force) return 0;
  if (!decoder_exist_) {
    decoder_initialized_ = false;
    if (InternalCreateDecoder() < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "CreateDecoder: error in internal create decoder");
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitDecoderSafe: cannot create decoder");
      return -1;
    }
    decoder_exist_ = true;
  }
  if (InternalInitDecoder(params) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitDecoderSafe: cannot init decoder");
    // decoder_exist_ stays set, so the next attempt reuses the instance and only repeats the
    // initialization.
    decoder_initialized_ = false;
    return -1;
  }
  StoreDecoderParams(*params);
  decoder_initialized_ = true;
  return 0;
}

int16_t ACMCodecBase::ResetEncoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  SharedDecodeLock decodeLock(neteq_decode_lock_);
  return ResetEncoderSafe();
}

// Empties the input buffers and restarts the codec, VAD and DTX with their current settings.
// Before the encoder is initialized there is nothing to reset, and the call succeeds.
int16_t ACMCodecBase::ResetEncoderSafe() {
  if (!encoder_exist_ || !encoder_initialized_) return 0;
  in_audio_ix_write_ = 0;
  in_audio_ix_read_ = 0;
  in_timestamp_ix_write_ = 0;
  dropped_samples_ = 0;
  std::memset(in_audio_, 0, sizeof(in_audio_));
  std::memset(in_timestamp_, 0, sizeof(in_timestamp_));
  is_audio_buff_fresh_ = true;
  // Read before StopDTX and DisableVAD clear the flags. SetVADSafe then builds fresh instances
  // from these copies, so no detector or noise history survives the reset.
  const bool enableVAD = vad_enabled_;
  const bool enableDTX = dtx_enabled_;
  const int mode = vad_mode_;
  if (ResetEncoderInstance() < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "ResetEncoderSafe: error in reset encoder");
    return -1;
  }
  StopDTX();
  DisableVAD();
  return SetVADSafe(enableDTX, enableVAD, mode);
}

int16_t ACMCodecBase::ResetEncoderInstance() {
  return InternalInitEncoder(&encoder_params_);
}

int16_t ACMCodecBase::ResetDecoder(int16_t payloadType) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  ExclusiveDecodeLock decodeLock(neteq_decode_lock_);
  if (!decoder_exist_ || !decoder_initialized_) return 0;
  ACMCodecParams params;
  std::memset(&params, 0, sizeof(params));
  // A payloadType other than the stored one yields cleared parameters with payload type -1, and
  // InternalInitDecoder still runs with them.
  DecoderParamsSafe(&params, static_cast<uint8_t>(payloadType));
  return InternalInitDecoder(&params);
}

int16_t ACMCodecBase::SetVAD(bool enableDTX, bool enableVAD, int mode) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetVADSafe(enableDTX, enableVAD, mode);
}

// The module's comfort noise depends on a voice decision, so turning DTX on also turns VAD on.
// Returns 1 when that happens although enableVAD was false, 0 when the request was met as given,
// and -1 on failure.
int16_t ACMCodecBase::SetVADSafe(bool enableDTX, bool enableVAD, int mode) {
  // G.729 whose own DTX was handed over to the module uses the module's comfort noise.
  const bool g729Replaced = ACMSameName(encoder_params_.codecInstant.plname, "G729") && !has_internal_dtx_;
  if (enableDTX) {
    if ((g729Replaced ? BaseStartDTX() : StartDTX()) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetVADSafe: error in enable DTX");
      return -1;
    }
    // A codec with its own DTX does not depend on the module's detector, so here VAD simply
    // follows enableVAD.
    if (has_internal_dtx_) {
      vad_mode_ = mode;
      if (enableVAD) return EnableVAD(mode);
      DisableVAD();
      return 0;
    }
    const bool vadWasEnabled = vad_enabled_;
    if (EnableVAD(mode) < 0) {
      // DTX is undone only if VAD was off before. A detector that was already running survives a
      // failed mode change, so DTX still gets its decisions.
      if (!vadWasEnabled) g729Replaced ? BaseStopDTX() : StopDTX();
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetVADSafe: error in enable VAD");
      return -1;
    }
    return enableVAD ? 0 : 1;
  }
  if (g729Replaced) {
    BaseStopDTX();
  } else {
    StopDTX();
  }
  if (enableVAD) return EnableVAD(mode);
  DisableVAD();
  return 0;
}

// Turns voice detection on in a mode from 0 to 3. If it is already on, only the mode changes, and
// the detector keeps its instance and history.
int16_t ACMCodecBase::EnableVAD(int mode) {
  if (mode < 0 || mode > 3) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EnableVAD: error in VAD mode range");
    return -1;
  }
  const bool created = !vad_enabled_;
  if (created) {
    if (ptr_vad_inst_ == nullptr && VadCreate(&ptr_vad_inst_) < 0) {
      ptr_vad_inst_ = nullptr;
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EnableVAD: error in create VAD");
      return -1;
    }
    if (VadInit(ptr_vad_inst_) < 0) {
      VadFree(ptr_vad_inst_);
      ptr_vad_inst_ = nullptr;
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EnableVAD: error in init VAD");
      return -1;
    }
  }
  if (VadSetMode(ptr_vad_inst_, mode) < 0) {
    // Only a detector set up by this call is discarded; one already in use stays enabled.
    if (created) {
      VadFree(ptr_vad_inst_);
      ptr_vad_inst_ = nullptr;
    }
    Trace::Add(kTraceDebug, kTraceAudioCoding, unique_id_, "EnableVAD: failed to set the VAD mode");
    return -1;
  }
  vad_mode_ = mode;
  vad_enabled_ = true;
  return 0;
}

void ACMCodecBase::DisableVAD() {
  if (ptr_vad_inst_) VadFree(ptr_vad_inst_);
  ptr_vad_inst_ = nullptr;
  vad_enabled_ = false;
}

int16_t ACMCodecBase::StartDTX() {
  return BaseStartDTX();
}

int16_t ACMCodecBase::StopDTX() {
  return BaseStopDTX();
}

// Creates the comfort-noise encoder at the codec's sampling rate. Codecs with their own DTX are
// refused, and a repeated start keeps the running encoder.
int16_t ACMCodecBase::BaseStartDTX() {
  if (has_internal_dtx_) return -1;
  if (dtx_enabled_) return 0;
  uint16_t freq = 0;
  EncoderSampFreq(&freq);
  if (CngCreateEncoder(&ptr_dtx_inst_) < 0) {
    ptr_dtx_inst_ = nullptr;
    return -1;
  }
  if (CngInitEncoder(ptr_dtx_inst_, freq, 100, num_lpc_params_) < 0) {
    std::free(ptr_dtx_inst_);
    ptr_dtx_inst_ = nullptr;
    return -1;
  }
  // Set last, so that the flag implies an initialized ptr_dtx_inst_, which ProcessFrameVADDTX uses
  // without a null check.
  dtx_enabled_ = true;
  return 0;
}

int16_t ACMCodecBase::BaseStopDTX() {
  if (has_internal_dtx_) return -1;
  if (ptr_dtx_inst_) std::free(ptr_dtx_inst_);
  ptr_dtx_inst_ = nullptr;
  dtx_enabled_ = false;
  return 0;
}

int16_t ACMCodecBase::EncoderParams(ACMCodecParams* params) {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return EncoderParamsSafe(params);
}

int16_t ACMCodecBase::EncoderParamsSafe(ACMCodecParams* params) {
  if (encoder_initialized_) {
    *params = encoder_params_;
    // Works on the caller's copy, so the rate stored at initialization stays unchanged in
    // encoder_params_.
    RefreshRate(&params->codecInstant.rate);
    return 0;
  }
  ClearParams(params);
  Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EncoderParamsSafe: error, encoder not initialized");
  return -1;
}

bool ACMCodecBase::DecoderParams(ACMCodecParams* params, uint8_t payloadType) {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return DecoderParamsSafe(params, payloadType);
}

bool ACMCodecBase::DecoderParamsSafe(ACMCodecParams* params, uint8_t payloadType) {
  if (decoder_initialized_ && payloadType == decoder_params_.codecInstant.pltype) {
    *params = decoder_params_;
    return true;
  }
  ClearParams(params);
  return false;
}

bool ACMCodecBase::DecoderInitialized() {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return decoder_initialized_;
}

int16_t ACMCodecBase::SamplesLeftToEncode() {
  ReadLockScoped lock(*codec_wrapper_lock_);
  // The write index counts interleaved samples; the answer is per channel.
  const int missing = frame_len_smpl_ * num_channels_ - in_audio_ix_write_;
  // For a stereo frame of 320 samples per channel with 400 samples written, 640 - 400 = 240 are
  // missing, which gives 120.
  return missing > 0 ? static_cast<int16_t>(missing / num_channels_) : 0;
}

int16_t ACMCodecBase::SetBitRate(int32_t bitsPerSecond) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetBitRateSafe(bitsPerSecond);
}

// Default for a codec with one fixed rate: the rate in its database row is accepted without
// changing anything, and other values are refused.
int16_t ACMCodecBase::SetBitRateSafe(int32_t bitsPerSecond) {
  CodecInst row;
  if (ACMCodecDB::Codec(codec_id_, &row) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetBitRateSafe: error in ACMCodecDB::Codec");
    return -1;
  }
  if (row.rate == bitsPerSecond) return 0;
  Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetBitRateSafe: rate value is not acceptable");
  return -1;
}

int32_t ACMCodecBase::EstimatedBandwidth() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return EstimatedBandwidthSafe();
}

int32_t ACMCodecBase::SetEstimatedBandwidth(int32_t bitsPerSecond) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetEstimatedBandwidthSafe(bitsPerSecond);
}

int32_t ACMCodecBase::RedundantPayload(uint8_t* payload, int16_t* lengthBytes) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return RedundantPayloadSafe(payload, lengthBytes);
}

int32_t ACMCodecBase::ReplaceInternalDTXWithDedEri(bool replace) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return ReplaceInternalDTXSafe(replace);
}

int32_t ACMCodecBase::IsInternalDTXReplacedWithDedEri(bool* replaced) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return IsInternalDTXReplacedSafe(replaced);
}

int16_t ACMCodecBase::IsInternalDTXReplacedSafe(bool* replaced) {
  *replaced = false;
  return 0;
}

void ACMCodecBase::StoreDecoderParam(const ACMCodecParams& params) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  StoreDecoderParams(params);
}

void ACMCodecBase::StoreDecoderParams(const ACMCodecParams& params) {
  decoder_params_ = params;
}

void ACMCodecBase::SetIsMaster(bool isMaster) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  is_master_ = isMaster;
}

// CodeDef describes the decoder and AddCodec passes that description to NetEQ along with
// is_master_. If either step fails, registered_in_neteq_ is cleared, even after an earlier
// success. ACMCNGCodec, for one, fails in CodeDef until its decoder is initialized, so InitDecoder
// has to come first.
int16_t ACMCodecBase::RegisterInNetEq(ACMNetEQ* netEq, const CodecInst& codec) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  NetEqCodecDef def{};
  if (CodeDef(def, codec) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "RegisterInNetEq: error, failed to register");
    registered_in_neteq_ = false;
    return -1;
  }
  if (netEq->AddCodec(&def, is_master_) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "RegisterInNetEq: error, failed to add codec");
    registered_in_neteq_ = false;
    return -1;
  }
  registered_in_neteq_ = true;
  return 0;
}

void ACMCodecBase::DestructEncoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  DisableVAD();
  vad_mode_ = 0;
  // DTX is cleared by hand because BaseStopDTX returns early, without freeing anything, when
  // has_internal_dtx_ is set.
  dtx_enabled_ = false;
  if (ptr_dtx_inst_) std::free(ptr_dtx_inst_);
  ptr_dtx_inst_ = nullptr;
  num_lpc_params_ = kACMNewCNGNumPLCParams;
  DestroyEncoder();
}

void ACMCodecBase::DestructDecoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  ExclusiveDecodeLock decodeLock(neteq_decode_lock_);
  // From here on the stored parameters match no payload type, so DecoderParams reports failure for
  // the destroyed decoder.
  decoder_params_.codecInstant.pltype = -1;
  DestroyDecoder();
}

void ACMCodecBase::SplitStereoPayload(uint8_t*, int32_t*) {}

// Reorders interleaved stereo in place so that the left samples come first: L0 R0 L1 R1 becomes L0
// L1 R0 R1. With 8 bytes and 2 bytes per sample there are 2 pairs, and the right half starts at
// byte 4. Bytes after the last full pair stay where they are, and a payload larger than the local
// copy is left untouched.
void ACMCodecBase::SeparateChannels(uint8_t* payload, int32_t lengthBytes, int bytesPerSample) {
  if (lengthBytes <= 0 || lengthBytes > kACMStereoSplitBytes) return;
  uint8_t copy[kACMStereoSplitBytes];
  std::memcpy(copy, payload, static_cast<size_t>(lengthBytes));
  const int pairs = lengthBytes / (2 * bytesPerSample);
  uint8_t* left = payload;
  uint8_t* right = payload + pairs * bytesPerSample;
  for (int i = 0; i < pairs; ++i) {
    std::memcpy(left + i * bytesPerSample, copy + 2 * i * bytesPerSample, bytesPerSample);
    std::memcpy(right + i * bytesPerSample, copy + (2 * i + 1) * bytesPerSample, bytesPerSample);
  }
}

int16_t ACMCodecBase::UpdateDecoderRate(int) {
  return 0;
}

// The default refuses a new encoder rate, while UpdateDecoderRate above accepts the call and
// changes nothing.
int16_t ACMCodecBase::UpdateEncoderRate(int32_t) {
  Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
             "It is asked for a change in smapling frequency while the current send-codec supports only one "
             "sampling rate.");
  return -1;
}

// Leaves hz untouched on failure. Callers here start from 0 and may ignore the result: in
// ProcessFrameVADDTX, for example, a rate of 0 makes per10ms 0 and ends the call with -1 before
// anything is divided by it.
int16_t ACMCodecBase::EncoderSampFreq(uint16_t* hz) {
  const int freq = ACMCodecDB::CodecFrequency(codec_id_);
  if (freq < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EncoderSampFreq: codec frequency is negative");
    return -1;
  }
  *hz = static_cast<uint16_t>(freq);
  return 0;
}

int32_t ACMCodecBase::ConfigISACBandwidthEstimator(uint8_t, uint16_t, bool) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, unique_id_,
             "The send-codec is not iSAC, failed to config iSAC bandwidth estimator.");
  return -1;
}

int32_t ACMCodecBase::SetISACMaxPayloadSize(uint16_t) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, unique_id_,
             "The send-codec is not iSAC, failed to set iSAC max payload-size.");
  return -1;
}

int32_t ACMCodecBase::SetISACMaxRate(uint32_t) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, unique_id_, "The send-codec is not iSAC, failed to set iSAC max rate.");
  return -1;
}

// Sets the length to 0 as well as failing, so a caller that looks only at the length finds no
// payload.
int16_t ACMCodecBase::REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t* lengthBytes) {
  *lengthBytes = 0;
  Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Error: REDPayloadISAC is an iSAC specific function");
  return -1;
}

}  // namespace dederi
