// Two policies that steer which VP8 reference buffers (last, golden, alt-ref) each encoded frame
// may use and update. LayerPattern splits the stream into 2 to 4 temporal layers with a fixed
// repeating pattern and sets the encoder's per-layer rates; LongTermReferenceControl, in
// feedback mode, alternates golden and alt-ref as long-term references, switches to the one the
// receiver acknowledged (RPSI) and answers slice losses (SLI) by referring only to acknowledged
// pictures. Flags are the VP8 encoder's per-frame flags.
#pragma once

#include <cstdint>

#include "media/video/video_codec_interface.h"

struct vpx_codec_enc_cfg;

namespace dederi {

class LayerPattern {
 public:
  LayerPattern(int numberOfLayers, uint8_t initialTl0PicIdx);

  // Fills the encoder configuration's layer settings for 2 to 4 layers; 0 and 1 configure
  // nothing. False (configuration untouched) for any other count.
  bool SetLayerRates(int bitrateKbps, vpx_codec_enc_cfg* config);
  // Advances the pattern by one frame and answers its flags.
  int NextFrameFlags();
  // Temporal index, layer sync and TL0 picture index of the current frame.
  void FillFrameInfo(bool baseLayerSync, CodecFrameInfoVP8* vp8, uint32_t timestamp);

  // The flags a pattern entry stands for (0 for entries outside 0..11).
  static int EntryFlags(int entry);

 private:
  int CurrentEntry() const;

  int numberOfLayers_;
  int temporalIdCount_ = 0;
  int temporalIds_[16] = {};
  int patternLength_ = 0;
  int pattern_[16] = {};
  uint8_t tl0PicIdx_;
  uint8_t patternIdx_ = 255;
  uint32_t lastTimestamp_ = 0;
  bool lastBaseLayerSync_ = false;
};

class LongTermReferenceControl {
 public:
  LongTermReferenceControl() { Restart(); }

  void Restart();
  // An acknowledgement of the picture whose id matches the last sent reference in its low 14 bits.
  void OnRpsi(uint32_t pictureId);
  // True when a refresh is due (more than one round trip since the last one).
  bool OnSli(uint32_t nowTimestamp);
  void OnKeyFrame(uint32_t pictureId);
  void SetRoundTrip(int rttMs);
  int NextFrameFlags(uint32_t pictureId, bool sendRefresh, uint32_t nowTimestamp);

  // Ticks (90 kHz) between long-term reference updates.
  uint32_t UpdateInterval() const;

 private:
  double rttFactor_ = 1.33;
  bool updateGoldenNext_ = true;
  bool establishedGolden_ = false;
  bool receivedAck_ = false;
  uint32_t lastSentRefPictureId_ = 0;
  uint32_t lastRefUpdateTime_ = 0;
  uint32_t establishedRefPictureId_ = 0;
  uint32_t lastRefreshTime_ = 0;
  uint32_t rtt_ = 0;  // 90 kHz ticks
};

}  // namespace dederi
