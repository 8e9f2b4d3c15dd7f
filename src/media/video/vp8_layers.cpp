/*
 * Decides which of VP8's three reference pictures (last, golden, alternate) a frame may read and
 * replace. LayerPattern does it by a repeating table: SetLayerRates picks the table, then
 * NextFrameFlags and FillFrameInfo are called in that order for each frame, sharing the position
 * in it. LongTermReferenceControl does it from the receiver's feedback, so that new references are
 * built on a picture known to have arrived.
 */
#include "media/video/vp8_layers.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

namespace dederi {

LayerPattern::LayerPattern(int numberOfLayers, uint8_t initialTl0PicIdx)
    : numberOfLayers_(numberOfLayers), tl0PicIdx_(initialTl0PicIdx) {}

// What is not excluded is allowed: entry 0 reads and replaces only the last picture, while entry 5
// reads all three and replaces none. An unknown entry, such as -1 from CurrentEntry, gives 0 and
// so no restriction.
int LayerPattern::EntryFlags(int entry) {
  switch (entry) {
    case 0:
      return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
    case 1:
      return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF;
    case 2:
      return VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF;
    case 3:
      return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF;
    case 4:
      return VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF;
    case 5:
      // Entries 5 to 7 keep nothing for later frames, not even the entropy state, so such a frame
      // can be lost without harming the next.
      return VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_UPD_ENTROPY;
    case 6:
      return VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF |
             VP8_EFLAG_NO_UPD_ENTROPY;
    case 7:
      return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF |
             VP8_EFLAG_NO_UPD_ENTROPY;
    case 8:
      return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
    case 9:
      return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF;
    case 10:
      return VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF;
    case 11:
      return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_UPD_ARF;
    default:
      return 0;
  }
}

// May be called again at any time for a new rate: the position in the pattern is not touched, so
// the sequence goes on in step. With 0 or 1 layers it succeeds without changing anything.
bool LayerPattern::SetLayerRates(int bitrateKbps, vpx_codec_enc_cfg* config) {
  if (numberOfLayers_ < 0 || numberOfLayers_ > 4) return false;
  if (numberOfLayers_ <= 1) return true;
  auto set = [this, config](const std::initializer_list<int>& ids, unsigned periodicity,
                            const std::initializer_list<unsigned>& decimators,
                            const std::initializer_list<unsigned>& rates, const std::initializer_list<int>& pattern) {
    config->ts_number_layers = static_cast<unsigned>(numberOfLayers_);
    config->ts_periodicity = periodicity;
    std::copy(decimators.begin(), decimators.end(), config->ts_rate_decimator);
    std::copy(rates.begin(), rates.end(), config->ts_target_bitrate);
    temporalIdCount_ = static_cast<int>(ids.size());
    std::copy(ids.begin(), ids.end(), temporalIds_);
    for (int i = 0; i < temporalIdCount_; ++i) config->ts_layer_id[i] = static_cast<unsigned>(temporalIds_[i]);
    patternLength_ = static_cast<int>(pattern.size());
    std::copy(pattern.begin(), pattern.end(), pattern_);
  };
  const float b = static_cast<float>(bitrateKbps);
  // Rates are cumulative, each including the layers below. With three layers and 500 kbps they are
  // 200, 300 and 500, so the layers add 200, 100 and 200. The decimators 4, 2, 1 match this: at 30
  // frames per second, 7.5, 15 and 30.
  const auto share = [b](float factor) { return static_cast<unsigned>(b * factor); };
  const unsigned full = static_cast<unsigned>(bitrateKbps);
  switch (numberOfLayers_) {
    case 2:
      set({0, 1}, 2, {2, 1}, {share(0.6f), full}, {11, 9, 8, 10, 8, 10, 8, 5});
      break;
    case 3:
      set({0, 2, 1, 2}, 4, {4, 2, 1}, {share(0.4f), share(0.6f), full}, {11, 7, 9, 5, 8, 5, 10, 5});
      break;
    case 4:
      set({0, 3, 2, 3, 1, 3, 2, 3}, 8, {8, 4, 2, 1}, {share(0.25f), share(0.4f), share(0.6f), full},
          {0, 5, 3, 5, 1, 5, 4, 5, 0, 5, 4, 5, 2, 5, 4, 5});
      break;
  }
  return true;
}

int LayerPattern::CurrentEntry() const {
  return patternLength_ > 0 ? pattern_[patternIdx_ % patternLength_] : -1;
}

int LayerPattern::NextFrameFlags() {
  // The patterns have 8 or 16 entries, which divide 256, so wrapping there causes no jump in the
  // sequence.
  ++patternIdx_;  // wraps at 256
  return EntryFlags(CurrentEntry());
}

// baseLayerSync is true for a key frame, which counts as base layer whatever its place in the
// pattern.
void LayerPattern::FillFrameInfo(bool baseLayerSync, CodecFrameInfoVP8* vp8, uint32_t timestamp) {
  if (baseLayerSync) {
    vp8->temporalIdx = 0;
    vp8->layerSync = true;
  } else {
    vp8->temporalIdx = static_cast<uint8_t>(temporalIdCount_ > 0 ? temporalIds_[patternIdx_ % temporalIdCount_] : 0);
    const int entry = CurrentEntry();
    // Entries 1, 3, 7 and 9 all leave the golden picture unread; entry 5 counts only with four
    // layers.
    vp8->layerSync = entry == 1 || entry == 3 || entry == 7 || entry == 9 || (entry == 5 && numberOfLayers_ == 4);
  }
  // A key frame replaces all references, so an upper-layer frame right after it depends on nothing
  // but the base layer.
  if (lastBaseLayerSync_ && vp8->temporalIdx != 0) vp8->layerSync = true;
  // Base frames with the same timestamp count once. Upper layers carry the index of the base frame
  // before them.
  if (vp8->temporalIdx == 0 && timestamp != lastTimestamp_) {
    ++tl0PicIdx_;
    lastTimestamp_ = timestamp;
  }
  lastBaseLayerSync_ = baseLayerSync;
  vp8->tl0PicIdx = tl0PicIdx_;
}

void LongTermReferenceControl::Restart() {
  updateGoldenNext_ = true;
  establishedGolden_ = false;
  receivedAck_ = false;
  lastSentRefPictureId_ = 0;
  lastRefUpdateTime_ = 0;
  establishedRefPictureId_ = 0;
  lastRefreshTime_ = 0;
  rtt_ = 0;
}

// Only the low 14 bits are compared, so the id 16389 is confirmed by 5. The confirmed picture
// becomes the established one and the other is next to be replaced, which keeps the confirmed one
// intact.
void LongTermReferenceControl::OnRpsi(uint32_t pictureId) {
  if ((pictureId & 0x3FFF) != (lastSentRefPictureId_ & 0x3FFF)) return;
  establishedGolden_ = updateGoldenNext_;
  receivedAck_ = true;
  updateGoldenNext_ = !updateGoldenNext_;
  establishedRefPictureId_ = lastSentRefPictureId_;
}

// Allows one refresh per round trip. The unsigned difference also holds across a timestamp wrap:
// from 4294967196 to 100 it is 200.
bool LongTermReferenceControl::OnSli(uint32_t nowTimestamp) {
  if (nowTimestamp - lastRefreshTime_ > rtt_) {
    lastRefreshTime_ = nowTimestamp;
    return true;
  }
  return false;
}

// A key frame overwrites both long-term pictures, so earlier acknowledgements no longer mean
// anything.
void LongTermReferenceControl::OnKeyFrame(uint32_t pictureId) {
  lastSentRefPictureId_ = pictureId;
  receivedAck_ = false;
}

void LongTermReferenceControl::SetRoundTrip(int rttMs) {
  // Milliseconds to 90 kHz ticks: 100 ms become 9000.
  rtt_ = static_cast<uint32_t>(rttMs) * 90;
}

uint32_t LongTermReferenceControl::UpdateInterval() const {
  // At least 900 ticks, or 10 ms, even while the round trip is unknown.
  return std::max<uint32_t>(900, static_cast<uint32_t>(rtt_ * rttFactor_));
}

// A refresh reads only the established picture, leaving out the last one, which may be damaged at
// the receiver.
int LongTermReferenceControl::NextFrameFlags(uint32_t pictureId, bool sendRefresh, uint32_t nowTimestamp) {
  int flags = 0;
  if (sendRefresh && receivedAck_) {
    flags = VP8_EFLAG_NO_REF_LAST | (establishedGolden_ ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF);
  }
  // Without an acknowledgement, or too soon after the last update, both long-term pictures are
  // kept and the unconfirmed one is not read.
  if (!receivedAck_ || nowTimestamp - lastRefUpdateTime_ <= UpdateInterval()) {
    return flags | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF |
           (establishedGolden_ ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF);
  }
  lastRefUpdateTime_ = nowTimestamp;
  lastSentRefPictureId_ = pictureId;
  // The picture being replaced and the last one are both excluded, so the new reference is
  // predicted from the established one alone.
  if (updateGoldenNext_) {
    return flags | VP8_EFLAG_FORCE_GF | VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_LAST;
  }
  return flags | VP8_EFLAG_FORCE_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_REF_LAST;
}

}  // namespace dederi
