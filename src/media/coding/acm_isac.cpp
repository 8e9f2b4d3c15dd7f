/*
 * Wraps a single iSAC instance that encodes, decodes and estimates bandwidth. Because both sides
 * share it, destroying one side only clears flags, and the instance lives until the destructor.
 * NetEq reaches the same instance through the hooks given out by CodeDef, so methods that touch
 * state shared with decoding take the decode lock. In adaptive mode the codec may pick a new rate
 * and frame length, so both are read back from it after encoding or reconfiguring.
 */
#include "media/coding/acm_isac.h"

#include <cstring>

#include "media/coding/acm_codec_database.h"
#include "media/coding/codecs/isac/isac.h"
#include "media/coding/neteq/codec_db.h"
#include "media/system/rw_lock_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

// The rate of each bandwidth index as the module reports it: wideband (the second twelve
// carry the long-delay flag) and super-wideband.
constexpr int32_t kWidebandIndexRates[24] = {10000, 11100, 12300, 13700, 15200, 16900, 18800, 20900,
                                             23300, 25900, 28700, 31900, 10100, 11200, 12400, 13800,
                                             15300, 17000, 18900, 21000, 23400, 26000, 28800, 32000};
// Ascending order matters in this table: SetEstimatedBandwidthSafe takes the first entry that
// reaches the wanted rate.
constexpr int32_t kSuperWidebandIndexRates[24] = {10000, 11000, 12400, 13800, 15300, 17000, 18900, 21000,
                                                  23200, 25400, 27600, 29800, 32000, 34100, 36300, 38500,
                                                  40700, 42900, 45100, 47300, 49500, 51700, 53900, 56000};

// The state NetEq passes to each hook is the isac_ pointer that CodeDef stored in the definition.
IsacInstance* Instance(void* state) {
  return static_cast<IsacInstance*>(state);
}

int16_t IsacDecodeHook(void* state, const uint8_t* payload, int16_t lengthBytes, int16_t* out, int16_t* speechType) {
  return IsacDecode(Instance(state), payload, lengthBytes, out, speechType);
}

int16_t DecodeRedundantHook(void* state, const uint8_t* payload, int16_t lengthBytes, int16_t* out,
                            int16_t* speechType) {
  return IsacDecodeRedundant(Instance(state), payload, lengthBytes, out, speechType);
}

int16_t IsacInitHook(void* state) {
  return IsacInitDecoder(Instance(state));
}

int16_t UpdateBweHook(void* state, const uint8_t* payload, int32_t lengthBytes, uint16_t sequenceNumber,
                      uint32_t sendTimestamp, uint32_t arrivalTimestamp) {
  return IsacUpdateBandwidthEstimate(Instance(state), payload, lengthBytes, sequenceNumber, sendTimestamp,
                                     arrivalTimestamp);
}

int16_t ErrorCodeHook(void* state) {
  return IsacGetErrorCode(Instance(state));
}

bool FixedRate(int32_t rate) {
  return rate >= 10000 && rate <= 56000;
}

}  // namespace

ACMISACCodec::ACMISACCodec(int16_t codecId) : ACMCodecBase(codecId) {
  std::memset(&decoder_params_32khz_, 0, sizeof decoder_params_32khz_);
  // No payload type matches -1, so DecoderParamsSafe skips the 32 kHz set until StoreDecoderParams
  // fills it.
  decoder_params_32khz_.codecInstant.pltype = -1;
}

ACMISACCodec::~ACMISACCodec() {
  IsacFree(isac_);
}

int16_t ACMISACCodec::CreateInstance() {
  if (isac_ != nullptr) return 0;
  return IsacCreate(&isac_) < 0 ? -1 : 0;
}

int16_t ACMISACCodec::InternalCreateEncoder() {
  if (CreateInstance() < 0) return -1;
  // The decoder's flags change only if it did not exist before; a decoder already initialised on
  // the shared instance stays so.
  if (!decoder_exist_) {
    decoder_exist_ = true;
    decoder_initialized_ = false;
  }
  return 0;
}

int16_t ACMISACCodec::InternalCreateDecoder() {
  if (CreateInstance() < 0) return -1;
  if (!encoder_exist_) {
    encoder_exist_ = true;
    encoder_initialized_ = false;
  }
  return 0;
}

void ACMISACCodec::DestroyEncoder() {
  // The instance is not freed, since the decoder may still be using it.
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

void ACMISACCodec::DestroyDecoder() {
  // Forgets the 32 kHz registration, so its payload type no longer matches.
  decoder_params_32khz_.codecInstant.pltype = -1;
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

void ACMISACCodec::RefreshFrameLength() {
  // The codec decides the length of its next frame; the wrapper's copy and the stored packet size
  // must follow it.
  frame_len_smpl_ = IsacGetNextFrameLength(isac_);
  encoder_params_.codecInstant.pacsize = frame_len_smpl_;
}

int16_t ACMISACCodec::InternalInitEncoder(ACMCodecParams* params) {
  const int32_t rate = params->codecInstant.rate;
  int16_t mode;
  // -1 asks for the channel-adaptive mode; any other value must be a fixed rate from 10000 to
  // 56000.
  if (rate == -1) {
    mode = 0;
  } else if (FixedRate(rate)) {
    mode = 1;
    current_rate_ = rate;
  } else {
    return -1;
  }
  // The sampling rate is set before the encoder is initialised. If it differs from the current
  // one, buffered input is dropped.
  if (SetEncoderRate(params->codecInstant.plfreq) < 0) return -1;
  if (IsacInitEncoder(isac_, mode) < 0) return -1;
  coding_mode_ = mode;
  if (mode == 0) {
    // In adaptive mode the rate comes from the estimator, not from the caller.
    IsacGetUplinkBottleneck(isac_, &current_rate_);
  } else {
    // The packet size is in samples: 960 at 32 kHz are 960 / 32 = 30 ms, and 480 at 16 kHz are
    // also 30 ms.
    const int32_t frameMs = params->codecInstant.pacsize / (params->codecInstant.plfreq / 1000);
    if (IsacSetRateAndFrameSize(isac_, rate, static_cast<int16_t>(frameMs)) < 0) return -1;
  }
  frame_len_smpl_ = IsacGetNextFrameLength(isac_);
  return 0;
}

int16_t ACMISACCodec::InternalInitDecoder(ACMCodecParams* params) {
  if (isac_ == nullptr) return -1;
  if (IsacSetDecoderSampleRate(isac_, params->codecInstant.plfreq == 32000 ? 32 : 16) < 0) return -1;
  // The bandwidth estimator lives with the encoder: it must run before anything is decoded.
  if (!encoder_initialized_) {
    // Works on a copy, so the caller's decoder parameters keep their own rate and size. 960
    // samples are 60 ms at 16 kHz and 30 ms at 32 kHz. encoder_initialized_ is not set here, so
    // the encoder still counts as uninitialised.
    ACMCodecParams encoder = *params;
    encoder.codecInstant.rate = 32000;
    encoder.codecInstant.pacsize = 960;
    if (InternalInitEncoder(&encoder) < 0) return -1;
  }
  return IsacInitDecoder(isac_);
}

int16_t ACMISACCodec::InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) {
  *lengthBytes = 0;
  int16_t n = 0;
  // The codec takes 10 ms per call and returns 0 until a frame is full. With 30 ms frames at 16
  // kHz, two calls of 160 samples give 0 and the third gives the bytes.
  while (n == 0) {
    if (in_audio_ix_read_ + samples_in_10ms_ > in_audio_ix_write_) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
                 "The actual fram-size of iSAC appears to be larger that expected. All audio pushed in but no "
                 "bit-stream is generated.");
      return -1;
    }
    n = IsacEncode(isac_, in_audio_ + in_audio_ix_read_, bitstream);
    in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + samples_in_10ms_);
    if (n < 0) return -1;
    // A full frame's worth of input without output ends the loop with length 0, which is not
    // reported as an error.
    if (n == 0 && in_audio_ix_read_ >= frame_len_smpl_) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, unique_id_,
                 "ISAC Has encoded the whole frame but no bit-stream is generated.");
      break;
    }
  }
  *lengthBytes = n;
  // Adaptive coding can move the rate from frame to frame, so the reported one is read again.
  if (n > 0 && coding_mode_ == 0) IsacGetUplinkBottleneck(isac_, &current_rate_);
  // The next frame may have another length, and frame_len_smpl_ must be right before more audio is
  // gathered for it.
  RefreshFrameLength();
  return n;
}

int16_t ACMISACCodec::SetBitRateSafe(int32_t bitsPerSecond) {
  // The estimator, which NetEq updates, is part of the encoder.
  SharedDecodeLock decodeLock(neteq_decode_lock_);
  int16_t mode;
  if (bitsPerSecond == -1) {
    mode = 0;
  } else if (FixedRate(bitsPerSecond)) {
    mode = 1;
  } else {
    return -1;
  }
  // The encoder is initialised again only when the mode changes; a new rate within fixed mode
  // keeps it running.
  if (mode != coding_mode_) {
    if (IsacInitEncoder(isac_, mode) < 0) return -1;
    coding_mode_ = mode;
  }
  int16_t status = 0;
  if (mode == 1) {
    current_rate_ = bitsPerSecond;
    // Keeps the present frame length at 16 kHz, where 960 samples / 16 = 60 ms; at 32 kHz it is
    // always 30 ms.
    const int16_t frameMs = IsacGetEncoderSampleRate(isac_) == 32 ? 30 : static_cast<int16_t>(frame_len_smpl_ / 16);
    status = IsacSetRateAndFrameSize(isac_, bitsPerSecond, frameMs);
  }
  // In adaptive mode this stores -1, the marker for that mode, and not the current rate.
  encoder_params_.codecInstant.rate = bitsPerSecond;
  RefreshFrameLength();
  return status;
}

int32_t ACMISACCodec::ConfigISACBandwidthEstimator(uint8_t initFrameMs, uint16_t initRate, bool enforceFrameSize) {
  // Wherever this class takes both locks, the wrapper lock comes first; taking them the other way
  // round could deadlock.
  WriteLockScoped lock(*codec_wrapper_lock_);
  SharedDecodeLock decodeLock(neteq_decode_lock_);
  if (isac_ == nullptr) return -1;
  const bool super = IsacGetEncoderSampleRate(isac_) == 32;
  // At 32 kHz the caller's frame length and enforce flag are overridden: 30 ms, always enforced.
  if (IsacConfigBandwidthEstimator(isac_, initRate, super ? 30 : initFrameMs, super || enforceFrameSize ? 1 : 0) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Coutn't config iSAC BWE.");
    return -1;
  }
  // The new estimator settings can change both the next frame length and the rate, so both copies
  // are renewed.
  RefreshFrameLength();
  IsacGetUplinkBottleneck(isac_, &current_rate_);
  return 0;
}

int32_t ACMISACCodec::SetISACMaxPayloadSize(uint16_t bytes) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (isac_ == nullptr) return -1;
  // The codec takes a signed 16-bit size, so 40000 is cut to 32767; a plain cast would turn it
  // negative.
  return IsacSetMaxPayloadSize(isac_, static_cast<int16_t>(bytes > 0x7FFF ? 0x7FFF : bytes));
}

int32_t ACMISACCodec::SetISACMaxRate(uint32_t bitsPerSecond) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (isac_ == nullptr) return -1;
  // Cut to the largest signed 32-bit value for the same reason.
  return IsacSetMaxRate(isac_, static_cast<int32_t>(bitsPerSecond > 0x7FFFFFFF ? 0x7FFFFFFF : bitsPerSecond));
}

int16_t ACMISACCodec::SetEncoderRate(int32_t hz) {
  if (isac_ == nullptr) return -1;
  // An unchanged rate returns before the buffer is reset, so repeated calls lose no audio.
  if (hz == IsacGetEncoderSampleRate(isac_) * 1000) return 0;
  if (hz != 16000 && hz != 32000) return -1;
  // Samples buffered at the old rate cannot be mixed with those at the new one, so the audio and
  // timestamp positions start again at zero.
  in_audio_ix_read_ = 0;
  in_audio_ix_write_ = 0;
  in_timestamp_ix_write_ = 0;
  if (IsacSetEncoderSampleRate(isac_, hz / 1000) < 0) return -1;
  // 160 samples at 16 kHz, 320 at 32 kHz; InternalEncode advances by this step.
  samples_in_10ms_ = static_cast<int16_t>(hz / 100);
  RefreshFrameLength();
  encoder_params_.codecInstant.plfreq = hz;
  return 0;
}

int16_t ACMISACCodec::UpdateEncoderRate(int32_t hz) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  // SetEncoderRate takes no lock itself, because InternalInitEncoder calls it too.
  return SetEncoderRate(hz);
}

int16_t ACMISACCodec::EncoderSampFreq(uint16_t* hz) {
  if (isac_ == nullptr) return ACMCodecBase::EncoderSampFreq(hz);
  *hz = IsacGetEncoderSampleRate(isac_) == 32 ? 32000 : 16000;
  return 0;
}

int16_t ACMISACCodec::UpdateDecoderRate(int row) {
  if (row != ACMCodecDB::kISAC && row != ACMCodecDB::kISACSWB) return -1;
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (isac_ == nullptr) return -1;
  const int kHz = row == ACMCodecDB::kISAC ? 16 : 32;
  // Checked before the exclusive lock is taken, so asking for the current rate does not hold up
  // decoding.
  if (IsacGetDecoderSampleRate(isac_) == kHz) return 0;
  // NetEq decodes with this instance: keep it out while the decoder changes.
  ExclusiveDecodeLock decodeLock(neteq_decode_lock_);
  return IsacSetDecoderSampleRate(isac_, kHz);
}

int16_t ACMISACCodec::CodeDef(NetEqCodecDef& def, const CodecInst& codec) {
  if (isac_ == nullptr || !decoder_exist_ || !decoder_initialized_) return -1;
  const bool super = codec.plfreq == 32000;
  def = NetEqCodecDef{};
  def.codec = super ? kNetEqISACswb : kNetEqISAC;
  def.payloadType = codec.pltype;
  def.decode = IsacDecodeHook;
  def.decodeRedundant = DecodeRedundantHook;
  def.init = IsacInitHook;
  def.updateBandwidthEstimate = UpdateBweHook;
  def.getErrorCode = ErrorCodeHook;
  // Both rows hand out the same instance, so the 16 and 32 kHz definitions share one decoder
  // state; it must outlive their use in NetEq.
  def.state = isac_;
  def.sampleRate = static_cast<uint16_t>(super ? 32000 : 16000);
  return 0;
}

int32_t ACMISACCodec::EstimatedBandwidthSafe() {
  SharedDecodeLock decodeLock(neteq_decode_lock_);
  if (isac_ == nullptr) return -1;
  int16_t index = 0, jitter = 0;
  // The index selects from 24-entry tables, so anything outside 0 to 23 is refused.
  if (IsacGetDownlinkBandwidthIndex(isac_, &index, &jitter) < 0 || index < 0 || index > 23) return -1;
  // The decoder's sampling rate picks the table: index 5 means 17000 at 32 kHz and 16900 at 16
  // kHz.
  return IsacGetDecoderSampleRate(isac_) == 32 ? kSuperWidebandIndexRates[index] : kWidebandIndexRates[index];
}

int32_t ACMISACCodec::SetEstimatedBandwidthSafe(int32_t bitsPerSecond) {
  SharedDecodeLock decodeLock(neteq_decode_lock_);
  if (isac_ == nullptr) return -1;
  // Stays at the highest entry if the rate is above the whole table. A rate of 20000 gives index
  // 7, the 21000 entry.
  int16_t index = 23;
  if (IsacGetEncoderSampleRate(isac_) == 32) {
    for (int16_t i = 0; i < 24; ++i) {
      if (kSuperWidebandIndexRates[i] >= bitsPerSecond) {
        index = i;
        break;
      }
    }
  } else {
    // Without a match the result is 11, the highest rate without the long-delay flag.
    index = 11;
    for (int16_t j = 0; j < 12; ++j) {
      if (kWidebandIndexRates[j] == bitsPerSecond || kWidebandIndexRates[j] > bitsPerSecond) {
        index = j;
        break;
      }
      // The flagged half is chosen only on an exact match: 17000 gives index 17, while 17500 is
      // rounded up to 18800, index 6. This works because each flagged rate lies between its
      // unflagged partner and the next one.
      if (kWidebandIndexRates[j + 12] == bitsPerSecond) {
        index = static_cast<int16_t>(j + 12);
        break;
      }
    }
  }
  return IsacSetUplinkBandwidthIndex(isac_, index);
}

int32_t ACMISACCodec::RedundantPayloadSafe(uint8_t* payload, int16_t* lengthBytes) {
  if (isac_ == nullptr) return -1;
  // The length is written only on success; on failure the caller's value stays.
  const int16_t n = IsacGetRedundantPayload(isac_, payload);
  if (n < 0) return -1;
  *lengthBytes = n;
  return 0;
}

int16_t ACMISACCodec::REDPayloadISAC(int32_t rate, int16_t bandwidthIndex, uint8_t* payload, int16_t* lengthBytes) {
  ReadLockScoped lock(*codec_wrapper_lock_);
  SharedDecodeLock decodeLock(neteq_decode_lock_);
  // A missing instance is treated like a failed transcode, so both end with length 0 and -1.
  const int16_t n = isac_ ? IsacTranscode(isac_, bandwidthIndex, 0, rate, payload, 1) : -1;
  if (n < 0) {
    *lengthBytes = 0;
    return -1;
  }
  *lengthBytes = n;
  return 0;
}

void ACMISACCodec::RefreshRate(int32_t* rate) {
  // In fixed-rate mode the caller's value is left as it is.
  if (isac_ != nullptr && coding_mode_ == 0) IsacGetUplinkBottleneck(isac_, rate);
}

void ACMISACCodec::StoreDecoderParams(const ACMCodecParams& params) {
  // One wrapper serves both rows, so the two registrations are kept apart and neither overwrites
  // the other.
  if (params.codecInstant.plfreq == 32000)
    decoder_params_32khz_ = params;
  else
    decoder_params_ = params;
}

bool ACMISACCodec::DecoderParamsSafe(ACMCodecParams* params, uint8_t payloadType) {
  // Looks in the 16 kHz set first, then the 32 kHz one; with no match or an uninitialised decoder,
  // the base class answers.
  if (decoder_initialized_) {
    if (payloadType == decoder_params_.codecInstant.pltype) {
      *params = decoder_params_;
      return true;
    }
    if (payloadType == decoder_params_32khz_.codecInstant.pltype) {
      *params = decoder_params_32khz_;
      return true;
    }
  }
  return ACMCodecBase::DecoderParamsSafe(params, payloadType);
}

ACMCodecBase* CreateACMISACCodec(int16_t codecId) {
  return new ACMISACCodec(codecId);
}

}  // namespace dederi
