// The module's receive path: decoder registration (master and slave NetEq instances for
// stereo), received and bare payloads, codec changes, playout and statistics.
#include <cstring>
#include <new>
#include <random>

#include "media/coding/acm_codec_base.h"
#include "media/coding/audio_coding_module_impl.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

// Matches by name, so the comfort-noise row of every rate counts. A row the database does not know
// makes the Codec call fail and gives false.
bool IsCNRow(int row) {
  CodecInst c;
  return ACMCodecDB::Codec(row, &c) == 0 && ACMSameName(c.plname, "CN");
}

bool IsREDRow(int row) {
  CodecInst c;
  return ACMCodecDB::Codec(row, &c) == 0 && ACMSameName(c.plname, "red");
}

}  // namespace

int AudioCodingModuleImpl::FindRegisteredRow(uint8_t payloadType) const {
  // A free slot holds -1 and payloadType lies in 0..255, so a free slot can never match, not even
  // for kNoPayloadType (255).
  for (int i = 0; i < kMaxCodecs; ++i) {
    if (registered_pltypes_[i] == payloadType) return i;
  }
  return -1;
}

int32_t AudioCodingModuleImpl::InitializeReceiver() {
  CriticalSectionScoped lock(acm_crit_sect_);
  return InitializeReceiverSafe();
}

int32_t AudioCodingModuleImpl::InitializeReceiverSafe() {
  // A second initialization first takes every row out of NetEq and destructs the decoders. Rows
  // that were never registered pass through UnregisterReceiveCodecSafe as a success.
  if (receiver_initialized_) {
    for (int row = 0; row < ACMCodecDB::kNumCodecs; ++row) {
      if (UnregisterReceiveCodecSafe(row) < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "InitializeReceiver() failed, Could not unregister codec");
        return -1;
      }
    }
  }
  if (neteq_.Init() < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InitializeReceiver() failed, Could not initialize NetEQ");
    return -1;
  }
  neteq_.SetUniqueId(id_);
  if (neteq_.AllocatePacketBuffer(ACMCodecDB::NetEqDecoders(), ACMCodecDB::kNumCodecs) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "NetEQ cannot allocatePacket Buffer");
    return -1;
  }
  // Comfort noise and RED are understood without registration.
  for (int row = 0; row < ACMCodecDB::kNumCodecs; ++row) {
    if (!IsCNRow(row) && !IsREDRow(row)) continue;
    CodecInst codec;
    ACMCodecDB::Codec(row, &codec);
    // Each of these rows is passed as its own mirror, so it gets a wrapper of its own, under the
    // payload type the database gives by default. A later RegisterReceiveCodec can move it to
    // another type.
    if (RegisterRecCodecMSSafe(codec, row, row, true) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot register master codec.");
      return -1;
    }
    registered_pltypes_[row] = static_cast<int16_t>(codec.pltype);
    if (IsREDRow(row)) receive_red_pltype_ = static_cast<uint8_t>(codec.pltype);
  }
  // Set only once every step has succeeded. When a first initialization fails, the flag stays
  // false and the next RegisterReceiveCodec tries again.
  receiver_initialized_ = true;
  return 0;
}

// Sets up one side, master or slave, of one row and enters it in NetEq. Rows with the same mirror
// share one wrapper: it is created in the mirror's slot and the row's slot points to the same
// object. The caller holds the module lock and records the payload type itself, since nothing here
// touches registered_pltypes_.
int32_t AudioCodingModuleImpl::RegisterRecCodecMSSafe(const CodecInst& codec, int row, int mirror, bool master) {
  ACMCodecBase** table = codecs_;
  if (!master) {
    // A wrapper that serves both channels is entered in both tables. Together with the mirror rows
    // this means that several slots may hold the same pointer, so cleanup must free each object
    // only once.
    if (codecs_[mirror] != nullptr && codecs_[mirror]->SharesDecoderWithSlave()) {
      slave_codecs_[mirror] = codecs_[mirror];
    }
    table = slave_codecs_;
  }
  if (table[mirror] == nullptr) {
    table[mirror] = CreateCodec(codec);
    if (table[mirror] == nullptr) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot create codec to register as receive codec");
      return -1;
    }
    // An index that points to itself marks the row as owner of the decoder.
    // UnregisterReceiveCodecSafe relies on this when it decides whether to destruct it.
    mirror_codec_idx_[mirror] = static_cast<int16_t>(mirror);
  }
  if (mirror != row) {
    table[row] = table[mirror];
    mirror_codec_idx_[row] = static_cast<int16_t>(mirror);
  }
  ACMCodecBase* wrapper = table[row];
  wrapper->SetIsMaster(master);
  ACMCodecParams params{codec, false, false, 0};
  int16_t status = 0;
  // The mirror row may already be decoding with this shared wrapper, and a new initialization
  // would throw its state away. For a borrowing row it is enough to store the parameters under its
  // payload type.
  if (wrapper->DecoderInitialized() && row != mirror) {
    wrapper->StoreDecoderParam(params);
  } else {
    status = wrapper->InitDecoder(&params, true);
    if (status < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "could not initialize the receive codec, codec not registered");
      return -1;
    }
  }
  if (wrapper->RegisterInNetEq(&neteq_, codec) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Receive codec could not be registered in NetEQ");
    return -1;
  }
  wrapper->StoreDecoderParam(params);
  return status;
}

int32_t AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& codec) {
  if (codec.channels > 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "More than 2 audio channel is not supported.");
    return -1;
  }
  CriticalSectionScoped lock(acm_crit_sect_);
  // ReceiverCodecNumber returns the row for exactly this codec and also fills in the mirror, the
  // row whose wrapper it shares.
  int mirror = -1;
  const int row = ACMCodecDB::ReceiverCodecNumber(&codec, &mirror);
  if (row < 0 || row >= ACMCodecDB::kNumCodecs) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Wrong codec params to be registered as receive codec");
    return -1;
  }
  if (!ACMCodecDB::ValidPayloadType(codec.pltype)) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid payload-type %d for %s.", codec.pltype, codec.plname);
    return -1;
  }
  if (!receiver_initialized_ && InitializeReceiverSafe() < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot initialize reciver, so failed registering a codec.");
    return -1;
  }
  // Must come before the unregistering below: that would drop the comfort noise of every rate,
  // just to enter the same type again.
  if (IsCNRow(row) && registered_pltypes_[row] == codec.pltype) return 0;
  // A row holds one payload type at a time. Registering a codec again, for instance moving it from
  // type 103 to 104, first removes the old entry from NetEq.
  if (registered_pltypes_[row] != -1 && UnregisterReceiveCodecSafe(row) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot register master codec.");
    return -1;
  }
  if (RegisterRecCodecMSSafe(codec, row, mirror, true) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot register master codec.");
    return -1;
  }

  // Comfort noise and RED are registered with one channel, yet once a slave exists it must know
  // them as well, so they take the stereo branch too.
  if (codec.channels == 2 || (stereo_receive_registered_ && (IsCNRow(row) || IsREDRow(row)))) {
    // The first stereo codec creates the slave instance. A new slave knows no decoders, so the
    // comfort-noise and RED rows the master already has are copied to it before the codec itself.
    if (!stereo_receive_registered_) {
      if (neteq_.AddSlave(ACMCodecDB::NetEqDecoders(), ACMCodecDB::kNumCodecs) < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot add slave jitter buffer to NetEQ.");
        return -1;
      }
      for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
        if (registered_pltypes_[i] == -1 || !(IsREDRow(i) || IsCNRow(i))) continue;
        stereo_receive_[i] = 1;
        CodecInst c;
        ACMCodecDB::Codec(i, &c);
        // The database fills in its default type, but the slave must use the type under which the
        // master has this row registered.
        c.pltype = registered_pltypes_[i];
        if (RegisterRecCodecMSSafe(c, i, i, false) < 0) {
          Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot register slave codec.");
          return -1;
        }
      }
    }
    if (RegisterRecCodecMSSafe(codec, row, mirror, false) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot register slave codec.");
      return -1;
    }
    // A type that was mono before must be looked at again when its next packet comes.
    if (!stereo_receive_[row] && last_recv_audio_codec_pltype_ == codec.pltype) {
      last_recv_audio_codec_pltype_ = kNoPayloadType;
    }
    stereo_receive_[row] = 1;
    stereo_receive_registered_ = true;
  } else {
    stereo_receive_[row] = 0;
  }
  // Written last: up to here the row holds -1, so when a step above fails, FindRegisteredRow does
  // not find a half-registered codec.
  registered_pltypes_[row] = static_cast<int16_t>(codec.pltype);
  if (IsREDRow(row)) receive_red_pltype_ = static_cast<uint8_t>(codec.pltype);
  return 0;
}

// Takes a row out of NetEq, then out of the module's tables. A row that is not registered is a
// success and leaves NetEq alone. The wrapper object stays in its slot for a later registration;
// only its decoder is destructed. The caller holds the module lock.
int32_t AudioCodingModuleImpl::UnregisterReceiveCodecSafe(int row) {
  const int* kinds = ACMCodecDB::NetEqDecoders();
  if (row < ACMCodecDB::kNumCodecs && codecs_[row] != nullptr && registered_pltypes_[row] != -1) {
    const bool stereo = stereo_receive_[row] != 0;
    // NetEq goes first, so that if it refuses, the module's tables still describe the codec as
    // registered.
    if (neteq_.RemoveCodec(kinds[row], stereo) < 0) {
      CodecInst c;
      ACMCodecDB::Codec(row, &c);
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Unregistering %s-%d from NetEQ failed.", c.plname, c.plfreq);
      return -1;
    }
    if (IsCNRow(row)) {
      // NetEq keeps one comfort-noise entry for every rate: all of them go together.
      for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
        if (!IsCNRow(i)) continue;
        stereo_receive_[i] = 0;
        registered_pltypes_[i] = -1;
      }
    } else if (mirror_codec_idx_[row] == row) {
      codecs_[row]->DestructDecoder();
      if (stereo && slave_codecs_[row] != nullptr) slave_codecs_[row]->DestructDecoder();
      stereo_receive_[row] = 0;
    } else {
      stereo_receive_[row] = 0;
    }
    // The slave goes only when no row at all is marked stereo. Comfort-noise and RED rows that
    // were copied to the slave carry the mark and count here too.
    if (stereo) {
      bool anyStereo = false;
      for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) anyStereo |= stereo_receive_[i] != 0;
      if (!anyStereo) {
        neteq_.RemoveSlaves();
        stereo_receive_registered_ = false;
        // Playout goes on in mono: without the slave, stereo output has nothing to pull from.
        neteq_.SetReceivedStereo(false);
        expected_channels_ = 1;
      }
    }
  }
  // Without a RED type, IncomingPacket no longer looks inside a payload for the type of its first
  // block. A comfort-noise row already holds -1 at this point and skips this.
  if (registered_pltypes_[row] != -1 && registered_pltypes_[row] == receive_red_pltype_) {
    receive_red_pltype_ = kNoPayloadType;
  }
  registered_pltypes_[row] = -1;
  return 0;
}

int32_t AudioCodingModuleImpl::RemoveReceiveCodec(uint8_t payloadType) {
  CriticalSectionScoped lock(acm_crit_sect_);
  const int row = FindRegisteredRow(payloadType);
  // Removing a type that is not registered counts as success, so callers may remove it twice.
  return row < 0 ? 0 : UnregisterReceiveCodecSafe(row);
}

// Asks each initialized wrapper for the parameters stored under the last received payload type and
// takes the first match. When there is none, only pltype is set, to -1, and the other fields of
// the result keep their old contents.
int32_t AudioCodingModuleImpl::LastReceiveCodec(CodecInst* codec) const {
  CriticalSectionScoped lock(acm_crit_sect_);
  ACMCodecParams params;
  for (ACMCodecBase* wrapper : codecs_) {
    if (wrapper && wrapper->DecoderInitialized() && wrapper->DecoderParams(&params, last_recv_audio_codec_pltype_)) {
      *codec = params.codecInstant;
      return 0;
    }
  }
  codec->pltype = -1;
  return -1;
}

int32_t AudioCodingModuleImpl::ResetDecoder() {
  CriticalSectionScoped lock(acm_crit_sect_);
  for (int i = 0; i < kMaxCodecs; ++i) {
    // The first decoder that fails ends the loop, and then the packet buffers are not flushed
    // either.
    if (codecs_[i] != nullptr && registered_pltypes_[i] != -1 && codecs_[i]->ResetDecoder(registered_pltypes_[i]) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "ResetDecoder failed:");
      return -1;
    }
  }
  return neteq_.FlushBuffers();
}

// Switches the receiver to the codec in this row, called under the module lock when a packet
// brings a new payload type. From mono to stereo it flushes, rebuilds the slave and then expects 2
// channels; from stereo to mono it flushes and expects 1, while the slave remains for later stereo
// packets.
int32_t AudioCodingModuleImpl::UpdateUponReceivingCodec(int row) {
  if (codecs_[row] == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "IncomingPacket() error: payload type found but corresponding codec is NULL");
    return -1;
  }
  codecs_[row]->UpdateDecoderRate(row);
  const bool stereo = stereo_receive_[row] != 0;
  neteq_.SetReceivedStereo(stereo);
  current_receive_codec_idx_ = row;
  // Packets still buffered were inserted for the other channel count, so they are dropped and the
  // decoder starts afresh. A change between two codecs with the same channel count keeps the
  // buffer.
  if (stereo != (expected_channels_ == 2)) {
    neteq_.FlushBuffers();
    codecs_[row]->ResetDecoder(registered_pltypes_[row]);
  }
  if (stereo && expected_channels_ == 1) {
    // The slave starts over in step with the master.
    neteq_.RemoveSlaves();
    if (neteq_.AddSlave(ACMCodecDB::NetEqDecoders(), ACMCodecDB::kNumCodecs) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot add slave jitter buffer to NetEQ.");
      return -1;
    }
    // The new slave is empty, so each registered stereo row is entered again, with the parameters
    // its master wrapper stored at registration.
    for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
      if (!stereo_receive_[i] || registered_pltypes_[i] == -1 || codecs_[i] == nullptr) continue;
      ACMCodecParams params;
      if (!codecs_[i]->DecoderParams(&params, static_cast<uint8_t>(registered_pltypes_[i]))) continue;
      if (RegisterRecCodecMSSafe(params.codecInstant, i, ACMCodecDB::MirrorId(i), false) < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot register slave codec.");
        return -1;
      }
    }
  }
  // Changed only at the end. If the slave could not be rebuilt, the old count stays, and since
  // IncomingPacket then does not record the payload type, the next packet of that type runs the
  // whole switch again.
  expected_channels_ = stereo ? 2 : 1;
  return 0;
}

int32_t AudioCodingModuleImpl::IncomingPacket(const uint8_t* payload, int32_t length, const DedEriRTPHeader& header) {
  if (length < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  // The caller's header is const, and the channel field has to be set before NetEq sees it.
  DedEriRTPHeader rtp = header;
  int expected = 1;
  ACMCodecBase* splitter = nullptr;
  {
    CriticalSectionScoped lock(acm_crit_sect_);
    uint8_t payloadType = rtp.header.payloadType;
    if (payloadType == receive_red_pltype_) {
      if (length < 1) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "IncomingPacket() Error, RED payload is empty");
        return -1;
      }
      // The top bit of a RED block header tells whether another block follows and is not part of
      // the type: 0xE7 gives 0x67, which is type 103.
      payloadType = payload[0] & 0x7F;  // the first block's type tells the codec
    }
    // Comfort-noise packets never change the receive codec.
    if (!rtp.type.Audio.isCNG && payloadType != last_recv_audio_codec_pltype_) {
      const int row = FindRegisteredRow(payloadType);
      if (row >= 0 && UpdateUponReceivingCodec(row) < 0) return -1;
      // A type without a registered row is recorded too. Current codec and channel count then stay
      // as they were, and the packet still goes on to NetEq.
      last_recv_audio_codec_pltype_ = payloadType;
    }
    expected = expected_channels_;
    if (current_receive_codec_idx_ >= 0) splitter = codecs_[current_receive_codec_idx_];
  }

  if (expected == 2) {
    if (rtp.type.Audio.isCNG) return 0;  // one channel of comfort noise cannot be split
    // Keeps the copy below within the stack buffer; a payload of exactly kACMStereoSplitBytes
    // still fits.
    if (length > kACMStereoSplitBytes) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_,
                 "IncomingPacket() Error, stereo payload of %d bytes is longer than the %d bytes it can split", length,
                 kACMStereoSplitBytes);
      return -1;
    }
    // The split works in place and may change the length, so it runs on a copy and leaves the
    // caller's payload untouched.
    uint8_t split[kACMStereoSplitBytes];
    std::memcpy(split, payload, static_cast<size_t>(length));
    int32_t splitLength = length;
    if (splitter != nullptr) splitter->SplitStereoPayload(split, &splitLength);
    rtp.type.Audio.channel = 2;
    return neteq_.RecIn(split, splitLength, rtp);
  }
  rtp.type.Audio.channel = 1;
  return neteq_.RecIn(payload, length, rtp);
}

// Accepts a payload without RTP header by keeping a header of its own that runs on from call to
// call. The first call creates it with a random sequence number and timestamp; each payload NetEq
// accepts moves both forward.
int32_t AudioCodingModuleImpl::IncomingBarePayload(const uint8_t* payload, int32_t length, uint8_t payloadType,
                                                   uint32_t timestamp) {
  if (length < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  // Looks up the packet size in samples, by which the timestamp advances per payload. It reads the
  // codec tables, so the module lock must be held. On failure the step keeps its old value.
  auto stepOf = [this](uint8_t type, int16_t* step) {
    const int row = FindRegisteredRow(type);
    ACMCodecParams params;
    if (row < 0 || codecs_[row] == nullptr || !codecs_[row]->DecoderParams(&params, type)) return false;
    *step = static_cast<int16_t>(params.codecInstant.pacsize);
    return true;
  };
  DedEriRTPHeader rtp;
  {
    CriticalSectionScoped lock(acm_crit_sect_);
    if (bare_header_ == nullptr) {
      bare_header_ = new (std::nothrow) DedEriRTPHeader{};
      if (bare_header_ == nullptr) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "IncomingPacket() Error, out of memory");
        return -1;
      }
      std::random_device seed;
      std::mt19937 random(seed());
      std::uniform_int_distribution<uint32_t> value(0, 32767);
      bare_header_->header.markerBit = false;
      bare_header_->header.ssrc = 0;
      bare_header_->header.payloadType = payloadType;
      bare_header_->header.sequenceNumber = static_cast<uint16_t>(value(random));
      // Each half is at most 32767, so the highest start is 32767 * 65536 + 32767 = 2147450879,
      // which fits in 32 bits.
      bare_header_->header.timestamp = (value(random) << 16) + value(random);
      bare_header_->type.Audio.channel = 1;
      // For an unregistered type the new header is discarded, so the next call starts over instead
      // of running on without a valid step.
      if (!stepOf(payloadType, &bare_timestamp_step_)) {
        delete bare_header_;
        bare_header_ = nullptr;
        return -1;
      }
    }
    if (payloadType != bare_header_->header.payloadType) {
      if (!stepOf(payloadType, &bare_timestamp_step_)) return -1;
      bare_header_->header.payloadType = payloadType;
    }
    // Zero stands for no timestamp given, and the header's running value is used. Any other value
    // replaces it, and later payloads count on from there.
    if (timestamp != 0) bare_header_->header.timestamp = timestamp;
    last_recv_audio_codec_pltype_ = payloadType;
    rtp = *bare_header_;
  }
  if (neteq_.RecIn(payload, length, rtp) < 0) return -1;
  // Advances only after NetEq took the payload, so a rejected one leaves no gap. With a packet
  // size of 160, timestamp 8000 becomes 8160; sequence number 65535 wraps to 0.
  CriticalSectionScoped lock(acm_crit_sect_);
  if (bare_header_ != nullptr) {
    ++bare_header_->header.sequenceNumber;
    bare_header_->header.timestamp += static_cast<uint32_t>(bare_timestamp_step_);
  }
  return 0;
}

int32_t AudioCodingModuleImpl::PlayoutData10Ms(int32_t desiredFreqHz, AudioFrame* frame) {
  // Pulls the decoded audio into the member frame before the module lock is taken, so NetEq is not
  // called with that lock held.
  if (neteq_.RecOut(audio_frame_) != 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "PlayoutData failed, RecOut Failed");
    return -1;
  }
  frame->num_channels_ = audio_frame_.num_channels_;
  frame->vad_activity_ = audio_frame_.vad_activity_;
  frame->speech_type_ = audio_frame_.speech_type_;
  {
    CriticalSectionScoped lock(acm_crit_sect_);
    const int32_t decodedHz = audio_frame_.sample_rate_hz_;
    // A desired rate of -1 means the decoder's own rate. For 10 ms at 16 kHz in stereo the copy is
    // 160 * 2 * 2 = 640 bytes.
    if (desiredFreqHz == -1 || desiredFreqHz == decodedHz) {
      std::memcpy(
          frame->data_, audio_frame_.data_,
          static_cast<size_t>(audio_frame_.samples_per_channel_) * audio_frame_.num_channels_ * sizeof(int16_t));
      frame->samples_per_channel_ = audio_frame_.samples_per_channel_;
      frame->sample_rate_hz_ = decodedHz;
    } else {
      const int16_t n = output_resampler_.Resample10Msec(audio_frame_.data_, decodedHz, frame->data_, desiredFreqHz,
                                                         static_cast<uint8_t>(audio_frame_.num_channels_));
      if (n < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "PlayoutData failed, resampler failed");
        return -1;
      }
      // The resampler's result is the new count per channel; the channel count set above stays
      // valid.
      frame->samples_per_channel_ = n;
      frame->sample_rate_hz_ = desiredFreqHz;
    }
    frame->id_ = id_;
  }
  frame->energy_ = 0xFFFFFFFF;
  frame->timestamp_ = 0;
  return 0;
}

int32_t AudioCodingModuleImpl::ReceiveFrequency() const {
  Trace::Add(kTraceStream, kTraceAudioCoding, id_, "ReceiveFrequency()");
  {
    CriticalSectionScoped lock(acm_crit_sect_);
    const int row = FindRegisteredRow(last_recv_audio_codec_pltype_);
    // The search covers all kMaxCodecs slots, but the database describes only the first
    // kNumCodecs. When no registered type matches, as before the first packet, NetEq's current
    // rate is the answer.
    if (row >= 0 && row < ACMCodecDB::kNumCodecs) {
      const int hz = ACMCodecDB::CodecFrequency(row);
      return hz == 48000 ? 32000 : hz;  // NetEq plays 48 kHz codecs at 32 kHz
    }
  }
  return neteq_.CurrentSampFreqHz();
}

int32_t AudioCodingModuleImpl::PlayoutFrequency() const {
  Trace::Add(kTraceStream, kTraceAudioCoding, id_, "PlayoutFrequency()");
  return neteq_.CurrentSampFreqHz();
}

int32_t AudioCodingModuleImpl::SetMinimumDelay(int32_t timeMs) {
  // Both ends are allowed: 0 and 1000 pass, -1 and 1001 are refused before NetEq is asked.
  if (timeMs < 0 || timeMs > 1000) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Delay must be in the range of 0-1000 milliseconds.");
    return -1;
  }
  return neteq_.SetExtraDelay(timeMs);
}

// Tone callbacks are not supported: both arguments are ignored and every call fails.
int32_t AudioCodingModuleImpl::RegisterToneCallback(void*, int) {
  return -1;
}

int32_t AudioCodingModuleImpl::SetAVTPlayout(bool enable) {
  return neteq_.SetAVTPlayout(enable);
}

bool AudioCodingModuleImpl::AVTPlayout() const {
  return neteq_.AVTPlayout();
}

int32_t AudioCodingModuleImpl::SetBackgroundNoiseMode(int mode) {
  if (mode < 0 || mode > 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "The specified background noise is out of range.\n");
    return -1;
  }
  return neteq_.SetBackgroundNoiseMode(mode);
}

int32_t AudioCodingModuleImpl::BackgroundNoiseMode(int* mode) {
  return neteq_.BackgroundNoiseMode(mode);
}

int32_t AudioCodingModuleImpl::PlayoutTimestamp(uint32_t* timestamp) {
  Trace::Add(kTraceStream, kTraceAudioCoding, id_, "PlayoutTimestamp()");
  return neteq_.PlayoutTimestamp(timestamp);
}

// Gives an estimate only while the last received payload type is one of the two iSAC types in the
// database; otherwise, or when no wrapper exists for the first iSAC row, the result is -1.
int32_t AudioCodingModuleImpl::DecoderEstimatedBandwidth() const {
  int row = -1;
  for (int i = 0; i < ACMCodecDB::kNumCodecs && row < 0; ++i) {
    CodecInst c;
    ACMCodecDB::Codec(i, &c);
    if (ACMSameName(c.plname, "isac")) row = i;
  }
  if (row < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "DecoderEstimatedBandwidth failed");
    return -1;
  }
  CodecInst wideband;
  CodecInst superWideband;
  ACMCodecDB::Codec(row, &wideband);
  // Relies on the database order: the super-wideband row must directly follow the first iSAC row.
  // The estimate for both is read from the first row's wrapper.
  ACMCodecDB::Codec(row + 1, &superWideband);
  CriticalSectionScoped lock(acm_crit_sect_);
  if (last_recv_audio_codec_pltype_ != wideband.pltype && last_recv_audio_codec_pltype_ != superWideband.pltype) {
    return -1;
  }
  return codecs_[row] ? codecs_[row]->EstimatedBandwidth() : -1;
}

int32_t AudioCodingModuleImpl::SetPlayoutMode(int mode) {
  // Checked here so that NetEq only receives modes 0, 1 and 2; a refused mode leaves the current
  // one in force.
  if (mode < 0 || mode > 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid playout mode.");
    return -1;
  }
  return neteq_.SetPlayoutMode(mode);
}

int AudioCodingModuleImpl::PlayoutMode() const {
  return neteq_.PlayoutMode();
}

int32_t AudioCodingModuleImpl::SetVADMode(int mode) {
  return neteq_.SetVADMode(mode);
}

int AudioCodingModuleImpl::VADMode() const {
  return neteq_.VADMode();
}

// The module keeps no network counters of its own. The call goes straight to NetEq without taking
// the module lock.
int32_t AudioCodingModuleImpl::NetworkStatistics(ACMNetworkStats* statistics) const {
  return neteq_.NetworkStatistics(statistics);
}

}  // namespace dederi
