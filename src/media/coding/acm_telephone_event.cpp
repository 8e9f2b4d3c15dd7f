/*
 * Describes telephone events and RED to NetEq by payload type and kind at a fixed 8000 Hz, with no
 * decoder function set; RED is refused until its decoder is initialized.
 */
#include "media/coding/acm_telephone_event.h"

#include "media/coding/acm_red.h"
#include "media/coding/neteq/codec_db.h"

namespace dederi {

int16_t ACMPayloadOnlyCodec::CodeDef(NetEqCodecDef& def, const CodecInst& codec) {
  if (needs_decoder_ && !decoder_initialized_) return -1;
  def = NetEqCodecDef{};
  def.codec = kind_;
  def.payloadType = codec.pltype;
  def.sampleRate = 8000;
  return 0;
}

ACMTelephoneEventCodec::ACMTelephoneEventCodec(int16_t codecId) : ACMPayloadOnlyCodec(codecId, kNetEqAVT, false) {}

ACMREDCodec::ACMREDCodec(int16_t codecId) : ACMPayloadOnlyCodec(codecId, kNetEqRED, true) {}

}  // namespace dederi
