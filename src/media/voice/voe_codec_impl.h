// The codec interface over the coding module's codec list and the channels (see voe_codec.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_codec.h"

namespace dederi {

namespace voe {
class SharedData;
}

// Release is not implemented here, so the class stays abstract and a derived class has to supply
// it.
class VoECodecImpl : public VoECodec {
 public:
  int NumOfCodecs() override;
  int GetCodec(int index, CodecInst& codec) override;
  int SetSendCodec(int channel, const CodecInst& codec) override;
  int GetSendCodec(int channel, CodecInst& codec) override;
  int GetRecCodec(int channel, CodecInst& codec) override;
  // The overrides carry no default arguments. C++ takes defaults from the static type, so calls
  // through VoECodec may omit them and calls through this class may not.
  int SetISACInitTargetRate(int channel, int rateBps, bool useFixedFrameSize) override;
  int SetISACMaxRate(int channel, int rateBps) override;
  int SetISACMaxPayloadSize(int channel, int sizeBytes) override;
  int SetRecPayloadType(int channel, const CodecInst& codec) override;
  int GetRecPayloadType(int channel, CodecInst& codec) override;
  int SetSendCNPayloadType(int channel, int type, int frequency) override;
  int SetVADStatus(int channel, bool enable, VadModes mode, bool disableDTX) override;
  int GetVADStatus(int channel, bool& enabled, VadModes& mode, bool& disabledDTX) override;
  int SetAMREncFormat(int channel, int mode) override;
  int SetAMRDecFormat(int channel, int mode) override;
  int SetAMRWbEncFormat(int channel, int mode) override;
  int SetAMRWbDecFormat(int channel, int mode) override;

 protected:
  // Protected, as is the destructor, so the object exists as a base of another class and is not
  // deleted through this type.
  explicit VoECodecImpl(voe::SharedData* shared);
  ~VoECodecImpl() override;

 private:
  int32_t TraceId() const;
  // Not owned: the destructor does not free it, and it must outlive this object.
  voe::SharedData* shared_;
};

}  // namespace dederi
