// The media side of a call as the SIP code sees it: the voice-engine wrapper the program holds, the
// per-call voice-engine record, and the call's codec settings that SDP offers and answers use.
//
// The voice engine is reached only through the small interfaces below, so the SIP code can run
// against a fake until the real engine is wired in.
#pragma once

#include <platform/types.h>

#include <memory>

#include "media/system/codec_inst.h"

namespace dederi {
class VoiceEngine;
class VoECodec;
class VoEDtmf;
class VoEExternalMedia;
class VoEVolumeControl;
class VoEEncryption;
class VoEHardware;
class VoEVideoSync;
class VoENetwork;
class VoEFile;
class VoEAudioProcessing;
class VoEBase;
class VoERTP_RTCP;
}  // namespace dederi

using CodecInst = dederi::CodecInst;

struct SIPVoECodec {
  virtual ~SIPVoECodec() = default;
  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, CodecInst* codec) = 0;
};

struct SIPVoEBase {
  virtual ~SIPVoEBase() = default;
  virtual int SetOnHoldStatus(int channel, bool enable, int mode) = 0;
  virtual int GetSendDestination(int channel, int* port, char* address, int* sourcePort, int* rtcpPort) = 0;
  virtual int SetSendDestination(int channel, int port, const char* address, int sourcePort, int rtcpPort) = 0;
  virtual int SetLocalReceiver(int channel, int port, int rtcpPort, const char* address,
                               const char* multicastAddress) = 0;
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;
};

struct SIPVoEDtmf {
  virtual ~SIPVoEDtmf() = default;
  virtual int SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb) = 0;
  virtual int SetDtmfPlayoutStatus(int channel, bool enable) = 0;
  virtual int SetSendTelephoneEventPayloadType(int channel, unsigned char type) = 0;
};

struct SIPVoEVolume {
  virtual ~SIPVoEVolume() = default;
  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int SetMicVolume(unsigned int volume) = 0;
  virtual int GetMicVolume(unsigned int* volume) = 0;
};

struct SIPVoERTP_RTCP {
  virtual ~SIPVoERTP_RTCP() = default;
  virtual int SetRTCPStatus(int channel, bool enable) = 0;
};

// What the call media library keeps beside the seams above (it owns and frees it).
struct SIPVoEOwned {
  virtual ~SIPVoEOwned() = default;
};

// The program-wide wrapper. The SIP code reaches the engine through the seams (null when the
// engine lacks one); the call media library creates the engine, fills the seams over the engine's
// own interfaces (the underscored fields) and defines the operations below.
struct VOICEENGINE {
  void* Engine;
  SIPVoECodec* Codec;
  SIPVoEDtmf* Dtmf;
  void* ExternalMedia;
  SIPVoEVolume* Volume;
  void* Encryption;
  void* Hardware;
  void* VideoSync;
  void* Network;
  void* File;
  void* AudioProcessing;
  SIPVoEBase* Base;
  SIPVoERTP_RTCP* RtpRtcp;

  dederi::VoiceEngine* _vePtr = nullptr;
  dederi::VoECodec* _veCodecPtr = nullptr;
  dederi::VoEDtmf* _veDtmfPtr = nullptr;
  dederi::VoEExternalMedia* _veExternalPtr = nullptr;
  dederi::VoEVolumeControl* _veVolumeControlPtr = nullptr;
  dederi::VoEEncryption* _veEncryptionPtr = nullptr;
  dederi::VoEHardware* _veHardwarePtr = nullptr;
  dederi::VoEVideoSync* _veVideoSyncPtr = nullptr;
  dederi::VoENetwork* _veNetworkPtr = nullptr;
  dederi::VoEFile* _veFilePtr = nullptr;
  dederi::VoEAudioProcessing* _veAudioProcessingPtr = nullptr;
  dederi::VoEBase* _veBasePtr = nullptr;
  dederi::VoERTP_RTCP* _veRtpRtcpPtr = nullptr;
  float _speakerGain = 1.0f;  // 1.0 .. 10.0, applied by each call's playback hook
  INT32 _speakerVolume = -1;
  INT32 _channel = -1;
  INT32 _recordingDevice = -1;
  INT32 _playoutDevice = -1;
  std::unique_ptr<SIPVoEOwned> Seams;

  // Defined by the call media library.
  VOICEENGINE* Initialize();
  int Terminate();
  int SetRecordingDevice(int index);
  int SetPlayoutDevice(int index);
  int GetMicrophoneVolume();
  int SetMicrophoneVolume(int volume);
  int GetSpeakerVolume();
  int SetSpeakerVolume(int volume);
};

// Installs the program's wrapper (null: no voice engine).
void SIPSetVoiceEngine(VOICEENGINE* engine);
VOICEENGINE* SIPGetVoiceEngine();

// The per-call record. Every channel operation answers -1 when the wrapper lacks the interface it
// needs or the channel is -1; otherwise the interface call's result (0 success).
struct SIPVOICEENGINE {
  VOICEENGINE* Wrapper;
  INT32 Value;
  INT32 Receiving;
  INT32 Sending;
  INT32 Playing;
  INT32 Channel;
  CodecInst Codec;
  INT32 CodecSet;

  static void Construct(SIPVOICEENGINE* record, INT32 value);
  static int SetCodec(SIPVOICEENGINE* record, const CodecInst& codec);
  static int SetOnHold(SIPVOICEENGINE* record, int flag);
  static int GetSendDestination(SIPVOICEENGINE* record, char* address, int* port, int* sourcePort, int* rtcpPort);
  static int SetSendDestination(SIPVOICEENGINE* record, int port, const char* address);
  static int SetLocalReceiver(SIPVOICEENGINE* record, int port);
  static int SendDTMF(SIPVOICEENGINE* record, int eventCode, int outOfBand);
  static int SetTelephoneEventPayload(SIPVOICEENGINE* record, int payloadType);
  static int StartPlayout(SIPVOICEENGINE* record);
  static int StopPlayout(SIPVOICEENGINE* record);
};

// -1 without a codec interface; 1 with a new heap copy of the codec in *found (HeapFreeExt) when
// one matches the name (case ignored) and frequency; 0 otherwise.
int SIPFindCodec(VOICEENGINE* engine, const char* name, int frequency, CodecInst** found);

// The volume of an audio graph in hundredths of a decibel.
struct SIPBasicAudio {
  virtual ~SIPBasicAudio() = default;
  virtual long put_Volume(long level) = 0;   // 0 when accepted
  virtual long get_Volume(long* level) = 0;  // 0 on success
};
BOOL SetGraphVolumePercent(SIPBasicAudio* graph, double percent);
BOOL GetGraphVolumePercent(SIPBasicAudio* graph, double* percent);

inline constexpr int SIP_MAX_CALL_CODECS = 32;

// The call's media settings kept in its transaction.
struct SIPCallMedia {
  CodecInst Codecs[SIP_MAX_CALL_CODECS];  // configured codecs, in the order of preference
  INT32 CodecCount;
  SIPVOICEENGINE VoiceEngine;  // the chosen codec is VoiceEngine.Codec, set when CodecSet
  INT32 VoiceEngineReady;
  INT32 LocalRtpPort;
  DWORD Ssrc;
  char Cname[65];
  char ConnectionAddress[65];  // the public address when known, else the RTP local address
  INT32 DtmfPayload;           // the account's, or the one the peer's SDP names
  INT32 DtmfType;
  // The call media library's part of the call (channel state, media thread, hooks), made by the
  // call's first SIPSetRTP and freed with the transaction.
  std::unique_ptr<SIPVoEOwned> Extra;
};
