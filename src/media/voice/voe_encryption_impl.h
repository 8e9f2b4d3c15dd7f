// The encryption interface over the channels (see voe_encryption.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_encryption.h"

namespace dederi {

namespace voe {
class SharedData;
}

// Still abstract: Release() is not overridden here, so a derived class has to supply it, and the
// protected constructor and destructor leave creation and deletion to that class.
class VoEEncryptionImpl : public VoEEncryption {
 public:
  int EnableSRTPSend(int channel, int cipherType, int cipherKeyLength, int authType, int authKeyLength,
                     int authTagLength, int level, const unsigned char key[30], bool useForRTCP) override;
  int DisableSRTPSend(int channel) override;
  int EnableSRTPReceive(int channel, int cipherType, int cipherKeyLength, int authType, int authKeyLength,
                        int authTagLength, int level, const unsigned char key[30], bool useForRTCP) override;
  int DisableSRTPReceive(int channel) override;
  int RegisterExternalEncryption(int channel, Encryption& encryption) override;
  int DeRegisterExternalEncryption(int channel) override;

 protected:
  explicit VoEEncryptionImpl(voe::SharedData* shared);
  ~VoEEncryptionImpl() override;

 private:
  int32_t TraceId() const;
  // Not freed by this class. The constructor, the destructor and the calls all read it for
  // tracing, so it must outlive the object.
  voe::SharedData* shared_;
};

}  // namespace dederi
