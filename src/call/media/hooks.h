// The two media hooks of a call, which the voice engine calls on its capture and playout threads
// for every 10-ms block of the call's channel, and the call's recording file with its writer.
#pragma once

#include <platform/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/voice/voe_media_process.h"
#include "sip/transaction.h"

class SIPVEProcessInput final : public dederi::VoEMediaProcess {
 public:
  explicit SIPVEProcessInput(DWORD call) : call_(call) {}
  void Process(int channel, dederi::ProcessingTypes type, int16_t audio10ms[], int length, int samplingFreq,
               bool isStereo) override;

 private:
  DWORD call_;  // the call's weak id: the hook lives inside the call and holds no share of it
};

class SIPVEProcessOutput final : public dederi::VoEMediaProcess {
 public:
  explicit SIPVEProcessOutput(DWORD call) : call_(call) {}
  void Process(int channel, dederi::ProcessingTypes type, int16_t audio10ms[], int length, int samplingFreq,
               bool isStereo) override;

 private:
  DWORD call_;
};

// A call's recording: the capture hook queues mixed blocks into a bounded single-producer ring of
// slots that the writer thread appends to the file, so the audio thread never waits for a lock or
// the disk. A full ring drops the block (counted and logged).
struct CallRecording {
  static constexpr int kSlots = 256;       // 2.56 s of audio
  static constexpr int kSlotBytes = 1920;  // 10 ms at 48 kHz, 16-bit mono
  struct Slot {
    INT32 bytes = 0;
    BYTE data[kSlotBytes];
  };
  CallRecording();
  ~CallRecording();
  // Capture thread: 0 when queued, -1 when the ring is full.
  int Push(const void* data, int bytes, int rate);
  // Stops the writer after it has drained the ring, completes the WAV file; 1 when it was open.
  BOOL Close();

  HANDLE file = nullptr;
  std::string path;
  std::string password;
  std::string description;
  std::atomic<INT32> rate{0};
  std::vector<Slot> slots;
  std::atomic<unsigned> head{0};  // next slot to fill (capture thread)
  std::atomic<unsigned> tail{0};  // next slot to write (writer thread)
  std::atomic<bool> stop{false};
  std::atomic<LONG> dropped{0};
  std::thread writer;
};
