// The codec interface of the voice engine: the codec list, a channel's send codec, receive
// payload types, comfort noise, VAD and the iSAC limits. Got with VoECodec::GetInterface(engine)
// and given back with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

#include "media/system/codec_inst.h"

namespace dederi {

class VoiceEngine;

enum VadModes : int { kVadConventional = 0, kVadAggressiveLow = 1, kVadAggressiveMid = 2, kVadAggressiveHigh = 3 };

class VoECodec {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoECodec* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetSendCodec(int channel, const CodecInst& codec) = 0;
  virtual int GetSendCodec(int channel, CodecInst& codec) = 0;
  virtual int GetRecCodec(int channel, CodecInst& codec) = 0;
  virtual int SetISACInitTargetRate(int channel, int rateBps, bool useFixedFrameSize = false) = 0;
  virtual int SetISACMaxRate(int channel, int rateBps) = 0;
  virtual int SetISACMaxPayloadSize(int channel, int sizeBytes) = 0;
  // A payload type of -1 removes the codec from the receive table.
  virtual int SetRecPayloadType(int channel, const CodecInst& codec) = 0;
  virtual int GetRecPayloadType(int channel, CodecInst& codec) = 0;
  // Payload type 96..127 at 16,000 or 32,000 Hz.
  virtual int SetSendCNPayloadType(int channel, int type, int frequency = 16000) = 0;
  virtual int SetVADStatus(int channel, bool enable, VadModes mode = kVadConventional, bool disableDTX = false) = 0;
  virtual int GetVADStatus(int channel, bool& enabled, VadModes& mode, bool& disabledDTX) = 0;
  // Not supported: 8003.
  virtual int SetAMREncFormat(int channel, int mode) = 0;
  virtual int SetAMRDecFormat(int channel, int mode) = 0;
  virtual int SetAMRWbEncFormat(int channel, int mode) = 0;
  virtual int SetAMRWbDecFormat(int channel, int mode) = 0;

 protected:
  virtual ~VoECodec() = default;
};

}  // namespace dederi
