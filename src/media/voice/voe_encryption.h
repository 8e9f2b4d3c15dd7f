// The encryption interface of the voice engine: an application's encryption of a channel's RTP and
// RTCP packets. SRTP is not supported (8003). Got with VoEEncryption::GetInterface(engine) and
// given back with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

namespace dederi {

class VoiceEngine;

// Encrypts and decrypts whole packets. The out buffer holds the packet's length plus 512 bytes;
// a longer result (or one of 0 bytes) drops the packet.
class Encryption {
 public:
  virtual void encrypt(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                       int* bytes_out) = 0;
  virtual void decrypt(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                       int* bytes_out) = 0;
  virtual void encrypt_rtcp(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                            int* bytes_out) = 0;
  virtual void decrypt_rtcp(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                            int* bytes_out) = 0;
  virtual ~Encryption() = default;
};

class VoEEncryption {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEEncryption* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int EnableSRTPSend(int channel, int cipherType, int cipherKeyLength, int authType, int authKeyLength,
                             int authTagLength, int level, const unsigned char key[30], bool useForRTCP = false) = 0;
  virtual int DisableSRTPSend(int channel) = 0;
  virtual int EnableSRTPReceive(int channel, int cipherType, int cipherKeyLength, int authType, int authKeyLength,
                                int authTagLength, int level, const unsigned char key[30],
                                bool useForRTCP = false) = 0;
  virtual int DisableSRTPReceive(int channel) = 0;
  virtual int RegisterExternalEncryption(int channel, Encryption& encryption) = 0;
  virtual int DeRegisterExternalEncryption(int channel) = 0;

 protected:
  virtual ~VoEEncryption() = default;
};

}  // namespace dederi
