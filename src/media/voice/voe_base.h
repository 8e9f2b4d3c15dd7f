// The voice engine's base interface: initialisation over an audio device module, termination,
// channels, their addresses, and the start and stop of receiving, playout and sending. Got with
// VoEBase::GetInterface(engine) and given back with Release.
//
// Every method traces its call and returns 0 on success, or -1 with the engine's last error set
// (read with LastError); the codes are in voe_errors.h. Channel operations need an initialised
// engine (8026) and an existing channel (8002). Methods may be called from any thread.
#pragma once

#include <cstdint>

namespace dederi {

class AudioDeviceModule;
class VoiceEngine;

// Receives what goes wrong while the engine runs, on the thread that found it: the device's
// errors and warnings, the capture warnings (typing noise, saturation) and the channels' packet
// time-outs. Owned by the caller, who keeps it alive while it is registered.
class VoiceEngineObserver {
 public:
  // channel -1 for the engine-wide codes.
  virtual void CallbackOnError(int channel, int errCode) = 0;
  virtual ~VoiceEngineObserver() = default;
};

enum OnHoldModes {
  kHoldSendAndPlay = 0,  // hold both directions
  kHoldSendOnly = 1,     // stop encoding (the send timestamp still advances)
  kHoldPlayOnly = 2,     // silence the playout
};

enum NetEqModes { kNetEqDefault = 0, kNetEqStreaming = 1, kNetEqFax = 2 };

enum NetEqBgnModes { kBgnOn = 0, kBgnFade = 1, kBgnOff = 2 };

class VoEBase {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEBase* GetInterface(VoiceEngine* voiceEngine);

  // Drops one reference to the engine; returns the references left (the engine deletes itself
  // at 0). Shared by every sub-interface of one engine.
  virtual int Release() = 0;

  // One observer at a time (8088 when one is set). Removing none sets 8088 and still returns 0.
  virtual int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) = 0;
  virtual int DeRegisterVoiceEngineObserver() = 0;

  // Makes (or, with external_adm, adopts) the audio device module, starts the module process
  // thread and makes the capture-side audio processing module. 0 when already initialised. A
  // failure leaves nothing started behind, so Init may be called again.
  virtual int Init(AudioDeviceModule* external_adm = nullptr) = 0;
  // Deletes every channel and drops the device and processing modules.
  virtual int Terminate() = 0;

  // 32.
  virtual int MaxNumOfChannels() = 0;
  // The new channel's id (0..31), or -1.
  virtual int CreateChannel() = 0;
  // Stops the device's recording and playout when no channel needs them any more.
  virtual int DeleteChannel(int channel) = 0;

  // RTCPport -1 means the RTP port + 1; either address may be null.
  virtual int SetLocalReceiver(int channel, int port, int RTCPport = -1, const char ipAddr[64] = nullptr,
                               const char multiCastAddr[64] = nullptr) = 0;
  virtual int GetLocalReceiver(int channel, int& port, int& RTCPport, char ipAddr[64]) = 0;
  // sourcePort and RTCPport -1 for the defaults.
  virtual int SetSendDestination(int channel, int port, const char ipaddr[64], int sourcePort = -1,
                                 int RTCPport = -1) = 0;
  virtual int GetSendDestination(int channel, int& port, char ipAddr[64], int& sourcePort, int& RTCPport) = 0;

  virtual int StartReceive(int channel) = 0;
  virtual int StopListen(int channel) = 0;
  // Starts the device playout when it is not running yet.
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;
  // Needs a send destination (8104); starts the device recording when it is not running yet.
  virtual int StartSend(int channel) = 0;
  virtual int StopSend(int channel) = 0;

  // Writes the version text into `version` (room for 1024 bytes).
  virtual int GetVersion(char version[1024]) = 0;
  // The last error code; 0 when none was stored.
  virtual int LastError() = 0;

  virtual int SetOnHoldStatus(int channel, bool enable, OnHoldModes mode = kHoldSendAndPlay) = 0;
  virtual int GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) = 0;
  virtual int SetNetEQPlayoutMode(int channel, NetEqModes mode) = 0;
  virtual int GetNetEQPlayoutMode(int channel, NetEqModes& mode) = 0;
  virtual int SetNetEQBGNMode(int channel, NetEqBgnModes mode) = 0;
  virtual int GetNetEQBGNMode(int channel, NetEqBgnModes& mode) = 0;

 protected:
  virtual ~VoEBase() = default;
};

}  // namespace dederi
