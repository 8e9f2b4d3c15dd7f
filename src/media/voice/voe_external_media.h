// The external media interface of the voice engine: hooks that see or change 10 ms of audio on its
// way (per channel or for the whole engine), and the external recording and playout mode in which
// the application moves the device audio itself. Got with VoEExternalMedia::GetInterface(engine)
// and given back with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

#include <cstdint>

#include "media/voice/voe_media_process.h"

namespace dederi {

class VoiceEngine;

class VoEExternalMedia {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEExternalMedia* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  // Types 0 and 2 belong to the channel, 1 to the output mixer, 3 and 4 to the transmit mixer.
  virtual int RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& processObject) = 0;
  virtual int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) = 0;
  // Refused while the device records (plays).
  virtual int SetExternalRecordingStatus(bool enable) = 0;
  virtual int SetExternalPlayoutStatus(bool enable) = 0;
  // Whole 10 ms blocks of mono capture at 16, 32, 44.1, 44 or 48 kHz, sent by the sending channels.
  virtual int ExternalRecordingInsertData(const int16_t speechData10ms[], int lengthSamples, int samplingFreqHz,
                                          int current_delay_ms) = 0;
  // 10 ms of the mixed playout, mono at the rate asked, and its sample count.
  virtual int ExternalPlayoutGetData(int16_t speechData10ms[], int samplingFreqHz, int current_delay_ms,
                                     int& lengthSamples) = 0;

 protected:
  virtual ~VoEExternalMedia() = default;
};

}  // namespace dederi
