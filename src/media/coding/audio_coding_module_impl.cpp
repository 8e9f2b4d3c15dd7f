// The module object, its static database queries and the send path.
#include "media/coding/audio_coding_module_impl.h"

#include <cstring>
#include <new>

#include "media/coding/acm_codec_base.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

bool IsCN(const char* name) {
  return ACMSameName(name, "CN");
}

bool IsRED(const char* name) {
  return ACMSameName(name, "red");
}

}  // namespace

// The nothrow form turns a failed allocation of the object into the null that callers must check
// for.
AudioCodingModule* AudioCodingModule::Create(int32_t id) {
  return new (std::nothrow) AudioCodingModuleImpl(id);
}

uint8_t AudioCodingModule::NumberOfCodecs() {
  return ACMCodecDB::kNumCodecs;
}

int32_t AudioCodingModule::Codec(uint8_t row, CodecInst* codec) {
  return ACMCodecDB::Codec(row, codec);
}

int32_t AudioCodingModule::CodecByName(const char* payloadName, CodecInst* codec, int samplingFreqHz, int channels) {
  const int row = ACMCodecDB::FindCodec(payloadName, samplingFreqHz, channels);
  if (row < 0) {
    codec->pltype = -1;
    codec->plname[0] = '\0';
    codec->plfreq = 0;
    codec->pacsize = 0;
    codec->rate = 0;
    return -1;
  }
  return ACMCodecDB::Codec(row, codec);
}

bool AudioCodingModule::IsCodecValid(const CodecInst& codec) {
  int mirror = -1;
  char message[500];
  // The lookup also yields a mirror row, which is not needed here. A negative result means the
  // codec was refused, and message then holds the reason.
  if (ACMCodecDB::CodecNumber(&codec, &mirror, message, sizeof(message)) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "%s", message);
    return false;
  }
  return true;
}

AudioCodingModuleImpl::AudioCodingModuleImpl(int32_t id)
    : id_(id),
      acm_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      red_buffer_(new uint8_t[kACMMaxPayloadBytes]()) {
  std::memset(&send_codec_inst_, 0, sizeof(send_codec_inst_));
  send_codec_inst_.pltype = -1;
  std::strcpy(send_codec_inst_.plname, "noCodecRegistered");
  for (int i = 0; i < kMaxCodecs; ++i) {
    mirror_codec_idx_[i] = -1;
    registered_pltypes_[i] = -1;
  }
  // The comfort noise and RED payload types start from the database rows, so DTX and RED have
  // types to send with before the caller registers others.
  CodecInst row;
  ACMCodecDB::Codec(ACMCodecDB::kCNNB, &row);
  cng_nb_pltype_ = static_cast<uint8_t>(row.pltype);
  ACMCodecDB::Codec(ACMCodecDB::kCNWB, &row);
  cng_wb_pltype_ = static_cast<uint8_t>(row.pltype);
  ACMCodecDB::Codec(ACMCodecDB::kCNSWB, &row);
  cng_swb_pltype_ = static_cast<uint8_t>(row.pltype);
  ACMCodecDB::Codec(ACMCodecDB::kCNFB, &row);
  cng_fb_pltype_ = static_cast<uint8_t>(row.pltype);
  ACMCodecDB::Codec(ACMCodecDB::kRED, &row);
  red_pltype_ = static_cast<uint8_t>(row.pltype);
  // Two descriptions are kept, each with a primary and a redundant entry. fragmentation_ carries
  // state from packet to packet under the module lock; red_fragmentation_ is filled for the
  // callback under the callback lock.
  fragmentation_.VerifyAndAllocateFragmentationHeader(2);
  red_fragmentation_.VerifyAndAllocateFragmentationHeader(2);
  ResetFragmentation();
  // A constructor has no return value, so a failure here is traced and the object still comes into
  // being.
  if (InitializeReceiverSafe() < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot initialize reciever");
  }
  Trace::Add(kTraceMemory, kTraceAudioCoding, id_, "Created");
}

AudioCodingModuleImpl::~AudioCodingModuleImpl() {
  {
    CriticalSectionScoped lock(acm_crit_sect_);
    // Rows share wrappers with their mirror row and sometimes with the slave slot: delete
    // each wrapper once.
    ACMCodecBase* owned[2 * kMaxCodecs];
    // The array has room for the worst case, in which no two slots of the two tables share a
    // wrapper.
    int count = 0;
    for (ACMCodecBase** table : {codecs_, slave_codecs_}) {
      for (int i = 0; i < kMaxCodecs; ++i) {
        ACMCodecBase* c = table[i];
        table[i] = nullptr;
        if (c == nullptr) continue;
        bool seen = false;
        for (int k = 0; k < count && !seen; ++k) seen = owned[k] == c;
        if (!seen) owned[count++] = c;
      }
    }
    for (int k = 0; k < count; ++k) delete owned[k];
    delete[] red_buffer_;
    red_buffer_ = nullptr;
    delete bare_header_;
    bare_header_ = nullptr;
  }
  // The block above ends first so that the scoped lock lets go of acm_crit_sect_ before that
  // critical section is deleted.
  delete callback_crit_sect_;
  delete acm_crit_sect_;
  Trace::Add(kTraceMemory, kTraceAudioCoding, id_, "Destroyed");
}

int32_t AudioCodingModuleImpl::ChangeUniqueId(int32_t id) {
  {
    CriticalSectionScoped lock(acm_crit_sect_);
    id_ = id;
    for (int i = 0; i < kMaxCodecs; ++i) {
      if (codecs_[i]) codecs_[i]->SetUniqueId(id);
      if (slave_codecs_[i]) slave_codecs_[i]->SetUniqueId(id);
    }
  }
  neteq_.SetUniqueId(id);
  return 0;
}

// Common gate for the operations that need an encoder. Callers must hold acm_crit_sect_ and keep
// it while they use the codec, because the index and the table change under that lock. The
// operation name goes into the trace.
bool AudioCodingModuleImpl::HaveValidSendCodec(const char* operation) const {
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 || current_send_codec_idx_ >= ACMCodecDB::kNumCodecs) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: No send codec is registered.", operation);
    return false;
  }
  if (codecs_[current_send_codec_idx_] == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: Send codec is NULL pointer.", operation);
    return false;
  }
  return true;
}

int32_t AudioCodingModuleImpl::TimeUntilNextProcess() {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!HaveValidSendCodec("TimeUntilNextProcess")) return -1;
  // Samples per millisecond turn the remaining samples into a wait: at 16000 Hz this is 16, so 320
  // missing samples mean 20 ms. The check below avoids dividing by zero for a frequency under
  // 1000.
  const int perMs = send_codec_inst_.plfreq / 1000;
  if (perMs <= 0) return -1;
  return codecs_[current_send_codec_idx_]->SamplesLeftToEncode() / perMs;
}

// Encodes under the module lock, then delivers under the callback lock from local copies. Returns
// the payload length in bytes, 0 when there is nothing to send or the frame is empty, and -1 on
// failure. A length is also returned for the speech frame that only primes RED and is not
// delivered.
int32_t AudioCodingModuleImpl::Process() {
  // Must have room for two payloads, since the redundant block is placed at kACMMaxPayloadBytes
  // however short the primary one is.
  uint8_t stream[kACMEncodeBufferBytes];
  int16_t lengthBytes = 0;
  uint32_t rtpTimestamp = 0;
  ACMEncodingType encodingType = kNoEncoding;
  FrameType frameType = kAudioFrameSpeech;
  uint8_t payloadType = 0;
  bool deliver = false;
  bool redApplied = false;
  // The RED description of this packet, handed over outside the module lock.
  uint32_t redLengths[2] = {0, 0};
  uint16_t redTimeDiff = 0;
  uint8_t redTypes[2] = {0, 0};
  int16_t redundantLength = 0;
  {
    CriticalSectionScoped lock(acm_crit_sect_);
    if (!HaveValidSendCodec("Process")) return -1;
    ACMCodecBase* codec = codecs_[current_send_codec_idx_];
    const int16_t status = codec->Encode(stream, &lengthBytes, &rtpTimestamp, &encodingType);
    if (status < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Process(): Encoding Failed");
      return -1;
    }
    // Nothing was encoded, so neither callback is called.
    if (status == 0) return 0;

    switch (encodingType) {
      // An empty frame is still delivered, with length 0 and the payload type of the frame before
      // it, so the callback hears of the timestamp.
      case kNoEncoding:
        payloadType = previous_pltype_;
        frameType = kFrameEmpty;
        lengthBytes = 0;
        break;
      case kActiveNormalEncoded:
      case kPassiveNormalEncoded:
        payloadType = static_cast<uint8_t>(send_codec_inst_.pltype);
        frameType = kAudioFrameSpeech;
        break;
      case kPassiveDTXNB:
        payloadType = cng_nb_pltype_;
        frameType = kAudioFrameCN;
        // Comfort noise breaks the run of speech. Priming starts over, so that the next speech
        // frame is not paired with a payload saved before the pause.
        is_first_red_ = true;
        break;
      case kPassiveDTXWB:
        payloadType = cng_wb_pltype_;
        frameType = kAudioFrameCN;
        is_first_red_ = true;
        break;
      case kPassiveDTXSWB:
        payloadType = cng_swb_pltype_;
        frameType = kAudioFrameCN;
        is_first_red_ = true;
        break;
      case kPassiveDTXFB:
        payloadType = cng_fb_pltype_;
        frameType = kAudioFrameCN;
        is_first_red_ = true;
        break;
    }
    deliver = true;
    // Stored before RED replaces payloadType below, so a later empty frame repeats the codec's or
    // the comfort noise type and not the RED one.
    previous_pltype_ = payloadType;

    // Comfort noise and empty frames bypass RED and go out as they are.
    if (red_enabled_ && (encodingType == kActiveNormalEncoded || encodingType == kPassiveNormalEncoded)) {
      redApplied = true;
      // The first speech frame after a start only primes the redundancy.
      deliver = !is_first_red_;
      if (!is_first_red_) {
        // red_buffer_ holds what the preceding speech frame saved, and entry 1 already has its
        // length from the end of that call.
        std::memcpy(stream + kACMMaxPayloadBytes, red_buffer_, fragmentation_.fragmentationLength[1]);
        // Entry 1 takes over the old type of entry 0, so this has to come before entry 0 is
        // overwritten below. The unsigned difference survives a timestamp wrap: 0x00000050 minus
        // 0xFFFFFFB0 gives 160.
        fragmentation_.fragmentationPlType[1] = fragmentation_.fragmentationPlType[0];
        fragmentation_.fragmentationTimeDiff[1] = static_cast<uint16_t>(rtpTimestamp - last_fec_timestamp_);
      }
      fragmentation_.fragmentationLength[0] = static_cast<uint32_t>(lengthBytes);
      fragmentation_.fragmentationPlType[0] = payloadType;
      last_fec_timestamp_ = rtpTimestamp;
      // This is the sum of the two blocks, not the span they cover in stream. With 38 bytes each
      // it is 76, though the second block starts at kACMMaxPayloadBytes; the callback must
      // therefore go by the offsets.
      lengthBytes = static_cast<int16_t>(fragmentation_.fragmentationLength[0] + fragmentation_.fragmentationLength[1]);

      redundantLength = kACMMaxPayloadBytes;
      // On -1 from the codec the primary payload itself is saved, and the next packet repeats it
      // as its redundant block.
      if (codec->RedundantPayload(red_buffer_, &redundantLength) == -1) {
        std::memcpy(red_buffer_, stream, fragmentation_.fragmentationLength[0]);
        redundantLength = static_cast<int16_t>(fragmentation_.fragmentationLength[0]);
      }
      // Copied out now for two reasons: the length of entry 1 is about to be replaced with that of
      // the next redundant block, and fragmentation_ belongs to the module lock, which is released
      // before delivery.
      for (int i = 0; i < 2; ++i) {
        redLengths[i] = fragmentation_.fragmentationLength[i];
        redTypes[i] = fragmentation_.fragmentationPlType[i];
      }
      redTimeDiff = fragmentation_.fragmentationTimeDiff[1];
      // What this packet's redundant block will be in the next one.
      fragmentation_.fragmentationLength[1] = static_cast<uint32_t>(redundantLength);
      payloadType = red_pltype_;
      is_first_red_ = false;
    }
  }

  if (deliver) {
    // The module lock is free by now, so a callback may call module operations that take it, and a
    // slow one does not block Add10MsData. The callback lock is held to the end of delivery, which
    // makes a change of callback wait.
    CriticalSectionScoped lock(callback_crit_sect_);
    if (packetization_callback_ != nullptr) {
      const FragmentationInfo* fragmentation = nullptr;
      if (redApplied) {
        red_fragmentation_.fragmentationOffset[0] = 0;
        red_fragmentation_.fragmentationOffset[1] = kACMMaxPayloadBytes;
        red_fragmentation_.fragmentationTimeDiff[0] = 0;
        red_fragmentation_.fragmentationTimeDiff[1] = redTimeDiff;
        for (int i = 0; i < 2; ++i) {
          red_fragmentation_.fragmentationLength[i] = redLengths[i];
          red_fragmentation_.fragmentationPlType[i] = redTypes[i];
        }
        fragmentation = &red_fragmentation_;
      }
      packetization_callback_->SendData(frameType, payloadType, rtpTimestamp, stream,
                                        static_cast<uint16_t>(lengthBytes), fragmentation);
    }
    // Gets the encoding type, which tells active from passive speech, where SendData sees one
    // speech frame type for both.
    if (vad_callback_ != nullptr) vad_callback_->InFrameType(encodingType);
  }
  return lengthBytes;
}

// Drops the send codec and its encoders but leaves the wrappers in the table, where a later
// registration finds them again. The VAD/DTX settings and the comfort noise and RED payload types
// stay as they were.
int32_t AudioCodingModuleImpl::InitSender() {
  CriticalSectionScoped lock(acm_crit_sect_);
  send_codec_registered_ = false;
  current_send_codec_idx_ = -1;
  send_codec_inst_.plname[0] = '\0';
  for (ACMCodecBase* codec : codecs_) {
    if (codec) codec->DestructEncoder();
  }
  is_first_red_ = true;
  // With RED off the saved payload can stay, because SetREDStatus clears it when RED is turned on.
  if (red_enabled_) {
    std::memset(red_buffer_, 0, kACMMaxPayloadBytes);
    ResetFragmentation();
  }
  return 0;
}

int32_t AudioCodingModuleImpl::ResetEncoder() {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!HaveValidSendCodec("ResetEncoder")) return -1;
  return codecs_[current_send_codec_idx_]->ResetEncoder();
}

// Makes a wrapper and gives it the module's id and NetEq's decode lock before it is put to use.
// The caller must store the result in a codec table, since the destructor deletes what it finds
// there.
ACMCodecBase* AudioCodingModuleImpl::CreateCodec(const CodecInst& codec) {
  ACMCodecBase* wrapper = ACMCodecDB::CreateCodecInstance(&codec);
  if (wrapper == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "ACMCodecDB::CreateCodecInstance() failed in CreateCodec()");
    return nullptr;
  }
  wrapper->SetUniqueId(id_);
  wrapper->SetNetEqDecodeLock(neteq_.DecodeLock());
  return wrapper;
}

// Zero lengths matter for the priming frame, whose total includes entry 1: 40 + 0 = 40. The
// offsets are fixed, with the redundant block behind the largest possible primary one.
void AudioCodingModuleImpl::ResetFragmentation() {
  for (int i = 0; i < 2; ++i) {
    fragmentation_.fragmentationLength[i] = 0;
    fragmentation_.fragmentationTimeDiff[i] = 0;
    fragmentation_.fragmentationPlType[i] = 0;
  }
  fragmentation_.fragmentationOffset[0] = 0;
  fragmentation_.fragmentationOffset[1] = kACMMaxPayloadBytes;
}

// RED and comfort noise entries only record a payload type and leave the send codec alone;
// telephone-event is refused. Any other codec either replaces the send codec, which means a full
// encoder setup, or, when it shares the current one's row or mirror row, changes just the
// parameters that differ.
int32_t AudioCodingModuleImpl::RegisterSendCodec(const CodecInst& sendCodec) {
  if (sendCodec.channels != 1 && sendCodec.channels != 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Registering Send codec failed due to wrong number of channels, %d. Only mono codecs are supported, "
               "i.e. channels=1.",
               sendCodec.channels);
    return -1;
  }
  char message[500];
  int mirror = -1;
  // The lookup works on the argument and local variables, so it can run before the lock is taken;
  // its result is judged under the lock.
  const int row = ACMCodecDB::CodecNumber(&sendCodec, &mirror, message, sizeof(message));
  CriticalSectionScoped lock(acm_crit_sect_);
  if (row < 0) {
    if (!send_codec_registered_) current_send_codec_idx_ = -1;
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s", message);
    return -1;
  }
  if (ACMSameName(sendCodec.plname, "telephone-event")) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "telephone-event cannot be registered as send codec");
    return -1;
  }
  if (IsRED(sendCodec.plname)) {
    if (!ACMCodecDB::ValidPayloadType(sendCodec.pltype)) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid payload-type %d for %s.", sendCodec.pltype,
                 sendCodec.plname);
      return -1;
    }
    red_pltype_ = static_cast<uint8_t>(sendCodec.pltype);
    return 0;
  }
  if (IsCN(sendCodec.plname)) {
    // Each comfort noise rate has a payload type of its own, and Process picks among them by the
    // encoding type of the frame.
    switch (sendCodec.plfreq) {
      case 8000:
        cng_nb_pltype_ = static_cast<uint8_t>(sendCodec.pltype);
        break;
      case 16000:
        cng_wb_pltype_ = static_cast<uint8_t>(sendCodec.pltype);
        break;
      case 32000:
        cng_swb_pltype_ = static_cast<uint8_t>(sendCodec.pltype);
        break;
      case 48000:
        cng_fb_pltype_ = static_cast<uint8_t>(sendCodec.pltype);
        break;
      default:
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "RegisterSendCodec() failed, invalid frequency for CNG registration");
        return -1;
    }
    return 0;
  }
  if (!ACMCodecDB::ValidPayloadType(sendCodec.pltype)) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid payload-type %d for %s.", sendCodec.pltype,
               sendCodec.plname);
    return -1;
  }
  if (ACMCodecDB::MaxChannels(row) < sendCodec.channels) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%d number of channels not supportedn for %s.", sendCodec.channels,
               sendCodec.plname);
    return -1;
  }
  // Stereo sending excludes VAD and DTX: they are switched off here, and SetVAD refuses them while
  // stereo_send_ is set. Going back to mono does not restore them, so the caller has to ask again.
  if (sendCodec.channels == 2) {
    stereo_send_ = true;
    if (vad_enabled_ || dtx_enabled_) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, id_, "VAD/DTX is turned off, not supported when sending stereo.");
    }
    vad_enabled_ = false;
    dtx_enabled_ = false;
  } else {
    stereo_send_ = false;
  }

  bool sameCodec = false;
  if (send_codec_registered_) {
    int sendMirror = -1;
    const int sendRow = ACMCodecDB::CodecNumber(&send_codec_inst_, &sendMirror);
    // Rows with one mirror row share a wrapper, so a move between them keeps the encoder object
    // and takes the parameter path below.
    sameCodec = sendRow == row || sendMirror == mirror;
  }

  if (!sameCodec) {
    // The wrapper is created once, in the slot of the mirror row, and reused if an earlier
    // registration left it there.
    if (codecs_[mirror] == nullptr) {
      codecs_[mirror] = CreateCodec(sendCodec);
      if (codecs_[mirror] == nullptr) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Create the codec");
        return -1;
      }
      mirror_codec_idx_[mirror] = static_cast<int16_t>(mirror);
    }
    if (mirror != row) {
      // A second pointer to the same object, not a second owner; the destructor relies on
      // comparing pointers to delete it once.
      codecs_[row] = codecs_[mirror];
      mirror_codec_idx_[row] = static_cast<int16_t>(mirror);
    }
    ACMCodecBase* codec = codecs_[row];
    ACMCodecParams params{sendCodec, dtx_enabled_, vad_enabled_, vad_mode_};
    const int16_t status = codec->InitEncoder(&params, true);
    // Status 1 means VAD is on in the encoder whatever was asked, so the module's flag has to
    // follow.
    if (status == 1) {
      vad_enabled_ = true;
    } else if (status < 0) {
      // The current row and send_codec_inst_ have not been touched yet, so an earlier codec stays
      // registered and goes on sending.
      if (!send_codec_registered_) {
        current_send_codec_idx_ = -1;
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Initialize the encoder No Encoder is registered");
      } else {
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "Cannot Initialize the encoder, continue encoding with the previously registered codec");
      }
      return -1;
    }
    if (send_codec_registered_) {
      // The saved redundant payload came from the codec being replaced, so RED has to prime again
      // with the new one.
      is_first_red_ = true;
      // A codec that refuses the VAD/DTX settings is still registered, with both turned off.
      if (codec->SetVAD(dtx_enabled_, vad_enabled_, vad_mode_) < 0) {
        vad_enabled_ = false;
        dtx_enabled_ = false;
      }
    }
    // The switch happens only after the encoder is set up, so the failures above leave the former
    // codec described here.
    current_send_codec_idx_ = row;
    send_codec_registered_ = true;
    send_codec_inst_ = sendCodec;
    // Gives an empty frame a payload type to carry even before the new codec has sent any speech.
    previous_pltype_ = static_cast<uint8_t>(send_codec_inst_.pltype);
    return 0;
  }

  // The same codec: only its parameters change.
  if (mirror != row) {
    codecs_[row] = codecs_[mirror];
    mirror_codec_idx_[row] = static_cast<int16_t>(mirror);
  }
  if (sendCodec.pltype != send_codec_inst_.pltype && !ACMCodecDB::ValidPayloadType(sendCodec.pltype)) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Out of range payload type");
    return -1;
  }
  // A new sampling frequency, packet size or channel count restarts the encoder. Changing pacsize
  // from 160 to 320 does so, while a new payload type or bit rate alone leaves its state
  // untouched.
  bool forceInit = false;
  if (send_codec_inst_.plfreq != sendCodec.plfreq) {
    forceInit = true;
    // The saved payload and last_fec_timestamp_ belong to the old clock, and a time difference
    // taken across the two rates would be meaningless.
    is_first_red_ = true;
  }
  if (send_codec_inst_.pacsize != sendCodec.pacsize) forceInit = true;
  if (forceInit || send_codec_inst_.channels != sendCodec.channels) {
    ACMCodecParams params{sendCodec, dtx_enabled_, vad_enabled_, vad_mode_};
    // The current index may still name another row with the same mirror row. Both slots point to
    // one wrapper, so this reaches the same encoder as codecs_[row].
    if (codecs_[current_send_codec_idx_]->InitEncoder(&params, true) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Could not change the codec packet-size.");
      return -1;
    }
    // Each group of fields is taken over after its step succeeded. If the bit rate is refused
    // further down, the new packet size and payload type remain in force although the call returns
    // -1.
    send_codec_inst_.plfreq = sendCodec.plfreq;
    send_codec_inst_.pacsize = sendCodec.pacsize;
    send_codec_inst_.channels = sendCodec.channels;
  }
  send_codec_inst_.pltype = sendCodec.pltype;
  if (sendCodec.rate != send_codec_inst_.rate) {
    if (codecs_[row]->SetBitRate(sendCodec.rate) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Could not change the codec rate.");
      return -1;
    }
    send_codec_inst_.rate = sendCodec.rate;
  }
  previous_pltype_ = static_cast<uint8_t>(send_codec_inst_.pltype);
  return 0;
}

int32_t AudioCodingModuleImpl::SendCodec(CodecInst* codec) const {
  Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendCodec()");
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!send_codec_registered_ || codecs_[current_send_codec_idx_] == nullptr) {
    Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendCodec Failed, no codec is registered");
    return -1;
  }
  ACMCodecParams params;
  codecs_[current_send_codec_idx_]->EncoderParams(&params);
  // The other values come from the encoder, but a payload type can change without the encoder
  // being told, so the module's copy counts.
  params.codecInstant.pltype = send_codec_inst_.pltype;
  *codec = params.codecInstant;
  return 0;
}

int32_t AudioCodingModuleImpl::SendFrequency() const {
  Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendFrequency()");
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!send_codec_registered_) {
    Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendFrequency Failed, no codec is registered");
    return -1;
  }
  return send_codec_inst_.plfreq;
}

int32_t AudioCodingModuleImpl::SendBitrate() const {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!send_codec_registered_ || codecs_[current_send_codec_idx_] == nullptr) {
    Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendBitrate Failed, no codec is registered");
    return -1;
  }
  ACMCodecParams params;
  codecs_[current_send_codec_idx_]->EncoderParams(&params);
  // This is the rate the encoder reports, not the one last registered in send_codec_inst_.
  return params.codecInstant.rate;
}

int32_t AudioCodingModuleImpl::SetReceivedBandwidthEstimate(int32_t bitsPerSecond) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 || codecs_[current_send_codec_idx_] == nullptr) return -1;
  return codecs_[current_send_codec_idx_]->SetEstimatedBandwidth(bitsPerSecond);
}

// Waits for a delivery in progress on another thread, so once this returns the former callback is
// no longer in use. With null, Process goes on encoding and the payloads are dropped.
int32_t AudioCodingModuleImpl::RegisterPacketizationCallback(AudioPacketizationCallback* callback) {
  CriticalSectionScoped lock(callback_crit_sect_);
  packetization_callback_ = callback;
  return 0;
}

// Checks the frame, mixes it to the send codec's channels, resamples it to the codec's rate and
// stores it in the wrapper; the encoding itself waits for Process. Channels are converted first,
// so the resampler runs with the send codec's channel count.
int32_t AudioCodingModuleImpl::Add10MsData(const AudioFrame& frame) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!HaveValidSendCodec("Add10MsData")) return -1;
  if (frame.samples_per_channel_ == 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Add 10 ms audio, payload length is zero");
    return -1;
  }
  const int rate = frame.sample_rate_hz_;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Add 10 ms audio, input frequency not valid");
    return -1;
  }
  // Holds the frame to exactly 10 ms, for example 160 samples per channel at 16000 Hz. The local
  // buffers and the resampler count on this.
  if (frame.samples_per_channel_ != rate / 100) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Add 10 ms audio, input frequency and length doesn't match");
    return -1;
  }
  if (frame.num_channels_ != 1 && frame.num_channels_ != 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Add 10 ms audio, number of channels not valid");
    return -1;
  }

  const int n = frame.samples_per_channel_;
  const int sendChannels = send_codec_inst_.channels;
  const int16_t* audio = frame.data_;
  int16_t converted[kLocalBufferSamples];
  if (sendChannels != frame.num_channels_) {
    if (sendChannels == 1) {
      for (int k = 0; k < n; ++k) {
        // The sum needs 32 bits: two samples of 30000 add up to 60000, beyond int16_t, and the
        // shift brings them back to 30000.
        converted[k] = static_cast<int16_t>((static_cast<int32_t>(frame.data_[2 * k]) + frame.data_[2 * k + 1]) >> 1);
      }
    } else {
      for (int k = 0; k < n; ++k) converted[2 * k] = converted[2 * k + 1] = frame.data_[k];
    }
    audio = converted;
  }

  uint32_t timestamp = frame.timestamp_;
  int16_t samples = static_cast<int16_t>(n);
  int16_t resampled[kLocalBufferSamples];
  if (rate != send_codec_inst_.plfreq) {
    // Input timestamps count at the frame's rate, so only the step since the last frame is scaled.
    // From 48000 to 16000 Hz a step of 480 becomes 160, added to the last timestamp passed on. The
    // unsigned subtraction holds across a wrap.
    const uint32_t elapsed = frame.timestamp_ - last_in_timestamp_;
    timestamp = last_timestamp_ + static_cast<uint32_t>(static_cast<double>(elapsed) *
                                                        (static_cast<double>(send_codec_inst_.plfreq) / rate));
    samples = input_resampler_.Resample10Msec(audio, rate, resampled, send_codec_inst_.plfreq,
                                              static_cast<uint8_t>(sendChannels));
    if (samples < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot add 10 ms audio, resmapling failed");
      return -1;
    }
    audio = resampled;
  }
  const int32_t status = codecs_[current_send_codec_idx_]->Add10MsData(timestamp, audio, static_cast<uint16_t>(samples),
                                                                       static_cast<uint8_t>(sendChannels));
  // Kept for frames that need no resampling too, so that a later rate change continues from the
  // last timestamp. A failed resampling returns earlier, and the next step then covers the lost
  // frame as well.
  last_in_timestamp_ = frame.timestamp_;
  last_timestamp_ = timestamp;
  return status;
}

// The saved payload is cleared on a real change only, but priming restarts on every call; with RED
// on, the next speech frame is then held back again.
int32_t AudioCodingModuleImpl::SetREDStatus(bool enable) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (red_enabled_ != enable) {
    std::memset(red_buffer_, 0, kACMMaxPayloadBytes);
    ResetFragmentation();
    red_enabled_ = enable;
  }
  is_first_red_ = true;
  return 0;
}

bool AudioCodingModuleImpl::REDStatus() const {
  CriticalSectionScoped lock(acm_crit_sect_);
  return red_enabled_;
}

int32_t AudioCodingModuleImpl::SetVAD(bool enableDTX, bool enableVAD, int vadMode) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (vadMode < 0 || vadMode > 3) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid VAD Mode %d, no change is made to VAD/DTX status",
               vadMode);
    return -1;
  }
  if ((enableDTX || enableVAD) && stereo_send_) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "VAD/DTX not supported for stereo sending");
    return -1;
  }
  // Without a send codec the settings are just stored, and the next registration hands them to its
  // encoder.
  if (HaveValidSendCodec("SetVAD")) {
    const int16_t status = codecs_[current_send_codec_idx_]->SetVAD(enableDTX, enableVAD, vadMode);
    // Status 1 means the codec has VAD on even if it was not asked for: SetVAD(true, false, 2)
    // then leaves DTX and VAD on with mode 2.
    if (status == 1) {
      vad_enabled_ = true;
      dtx_enabled_ = enableDTX;
      vad_mode_ = vadMode;
      return 0;
    }
    if (status < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "SetVAD failed");
      // After a failure both flags go off, whatever they were before, while the mode keeps its old
      // value.
      vad_enabled_ = false;
      dtx_enabled_ = false;
      return -1;
    }
  }
  vad_enabled_ = enableVAD;
  dtx_enabled_ = enableDTX;
  vad_mode_ = vadMode;
  return 0;
}

int32_t AudioCodingModuleImpl::VADStatus(bool* dtxEnabled, bool* vadEnabled, int* vadMode) const {
  CriticalSectionScoped lock(acm_crit_sect_);
  *dtxEnabled = dtx_enabled_;
  *vadEnabled = vad_enabled_;
  *vadMode = vad_mode_;
  return 0;
}

int32_t AudioCodingModuleImpl::ReplaceInternalDTXWithDedEri(bool useDedEriDTX) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!HaveValidSendCodec("ReplaceInternalDTXWithDedEri")) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot replace codec internal DTX when no send codec is registered.");
    return -1;
  }
  const int32_t status = codecs_[current_send_codec_idx_]->ReplaceInternalDTXWithDedEri(useDedEriDTX);
  // Status 1 means the change switched VAD on, which VADStatus must show; the caller still gets 0.
  if (status == 1) {
    vad_enabled_ = true;
    return 0;
  }
  if (status < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Failed to set ReplaceInternalDTXWithDedEri(%d)",
               useDedEriDTX ? 1 : 0);
    return status;
  }
  return 0;
}

int32_t AudioCodingModuleImpl::IsInternalDTXReplacedWithDedEri(bool* usesDedEriDTX) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!HaveValidSendCodec("IsInternalDTXReplacedWithDedEri")) return -1;
  // Folds the codec's result into the module's convention, so a positive status also becomes 0.
  return codecs_[current_send_codec_idx_]->IsInternalDTXReplacedWithDedEri(usesDedEriDTX) < 0 ? -1 : 0;
}

int32_t AudioCodingModuleImpl::RegisterVADCallback(ACMVADCallback* callback) {
  Trace::Add(kTraceDebug, kTraceAudioCoding, id_, "RegisterVADCallback()");
  // Process calls this callback under the same lock, so replacing it waits for a call in progress
  // on another thread.
  CriticalSectionScoped lock(callback_crit_sect_);
  vad_callback_ = callback;
  return 0;
}

// This and the two operations below go to whichever send codec is current, and its wrapper's
// answer is returned unchanged.
int32_t AudioCodingModuleImpl::SetISACMaxRate(uint32_t bitsPerSecond) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!HaveValidSendCodec("SetISACMaxRate")) return -1;
  return codecs_[current_send_codec_idx_]->SetISACMaxRate(bitsPerSecond);
}

int32_t AudioCodingModuleImpl::SetISACMaxPayloadSize(uint16_t bytes) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!HaveValidSendCodec("SetISACMaxPayloadSize")) return -1;
  return codecs_[current_send_codec_idx_]->SetISACMaxPayloadSize(bytes);
}

int32_t AudioCodingModuleImpl::ConfigISACBandwidthEstimator(uint8_t initFrameSizeMs, uint16_t initRateBitsPerSecond,
                                                            bool enforceFrameSize) {
  CriticalSectionScoped lock(acm_crit_sect_);
  if (!HaveValidSendCodec("ConfigISACBandwidthEstimator")) return -1;
  return codecs_[current_send_codec_idx_]->ConfigISACBandwidthEstimator(initFrameSizeMs, initRateBitsPerSecond,
                                                                        enforceFrameSize);
}

}  // namespace dederi
