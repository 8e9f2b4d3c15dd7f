// The call's media hooks: what the call sends (microphone, conference legs, a sound played into
// the call) and what it plays (conference distribution, the local sound, speaker switches and
// gain), the recording of both ends and the taps.
#include "call/media/hooks.h"

#include <platform/files.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "call/media/callmedia.h"
#include "call/sound/audio.h"
#include "call/sound/player.h"
#include "call/sound/wavefile.h"
#include "media/coding/acm_resampler.h"
#include "media/voice/voe_external_media.h"
#include "media/voice/voe_volume_control.h"
#include "sip/services.h"

using namespace dederi;

namespace {

// Upper limit, in samples, of the stack buffers in both hooks. A hook returns at once when a block
// is longer than kMaxBlock * 2 bytes, so the copies below cannot run past those buffers.
constexpr int kMaxBlock = ACMAudioResampler::kMaxOutSamplesPerChannel;  // 10 ms at 48 kHz
std::atomic<LONG> g_droppedBlocks{0};

// Makes a ring for 100 ms of 16-bit mono audio: rate / 50 is the byte count of 10 ms, so 8000 Hz
// gives 160 * 10 = 1600 bytes. Null when the record cannot be allocated.
ZELCBUFFER* NewRing(int rate) {
  auto* record = static_cast<ZELCBUFFER*>(HeapAllocExt(sizeof(ZELCBUFFER)));
  return record != nullptr ? ZELCBufferCreate(static_cast<DWORD>(rate / 50 * 10), record) : nullptr;
}

// Either side's hold counts. The two fields are plain integers in the transaction, so they are
// read through atomic_ref on the audio thread.
bool HeldTransaction(SIPTransaction* t) {
  return std::atomic_ref<INT32>(t->LocalHold).load() != 0 || std::atomic_ref<INT32>(t->RemoteHold).load() != 0;
}

// The focus rule both directions share: a call outside the conference is heard only with the
// focus; a conference call is silent while a call outside the conference has the focus.
bool FocusSilences(const SIPTransactionPtr& call, CallMedia* media, const ZELContainerPtr& container) {
  const bool inConference = media->conference.load() != 0;
  if (!inConference) return media->focus.load() == 0;
  const DWORD focused = ZELVEFocusedCall(container);
  // With no focused call the conference stays audible. The same goes for a focused id whose call
  // is gone or is this very call.
  if (focused == 0) return false;
  SIPTransactionPtr other;
  other.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(focused));
  if (!SIPIsValidTransaction(other) || other.get() == call.get()) return false;
  // Reads the stored media state directly, since SIPCallMediaOf would create one for a call that
  // has none. A focused call without media state counts as outside the conference and therefore
  // silences it.
  CallMedia* otherMedia = static_cast<CallMedia*>(other->Media.Extra.get());
  return otherMedia == nullptr || otherMedia->conference.load() == 0;
}

// Resamples one 10-ms block into `out` (at most kMaxBlock samples); the samples written.
int Resample(ACMAudioResampler* resampler, const INT16* in, int inRate, INT16* out, int outRate) {
  // Equal rates skip the resampler: at 16000 Hz, 160 samples (320 bytes) are copied unchanged.
  if (inRate == outRate) {
    std::memcpy(out, in, static_cast<size_t>(inRate / 100) * 2);
    return inRate / 100;
  }
  const int n = resampler->Resample10Msec(in, inRate, out, outRate, 1);
  // A failed conversion yields a full block of silence, so callers that mix or store the result
  // don't pick up leftovers of the buffer's earlier use.
  if (n < 0) {
    std::memset(out, 0, static_cast<size_t>(outRate / 100) * 2);
    return outRate / 100;
  }
  return n;
}

// Turns a weak id into a counted pointer that keeps the call alive while one block is processed.
// Callers must test IsSet, as the call may have ended.
SIPTransactionPtr ShareCall(DWORD id) {
  SIPTransactionPtr shared;
  shared.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(id));
  return shared;
}

}  // namespace

// ---- Recording ----

CallRecording::CallRecording() : slots(kSlots) {}

CallRecording::~CallRecording() {
  Close();
}

// Producer side of the recording queue. The capture hook calls it under recordLock, which keeps it
// to one producer; the writer thread is the one consumer. It doesn't wait: with kSlots blocks
// outstanding the new block is dropped, counted and refused with -1, and the first drop of a
// recording is traced.
int CallRecording::Push(const void* data, int bytes, int blockRate) {
  const unsigned h = head.load(std::memory_order_relaxed);
  // The unsigned difference is the number of slots in use. The acquire pairs with the writer's
  // release of tail, so a slot is filled again after its old block went to WriteFile.
  if (h - tail.load(std::memory_order_acquire) >= kSlots) {
    if (dropped.fetch_add(1) == 0) ZELTrace("SIPRecordWrite: queue full, block dropped (%s)", path.c_str());
    g_droppedBlocks.fetch_add(1);
    return -1;
  }
  // The first queued block sets the rate that Close puts into the WAV header.
  if (rate.load() == 0) rate = blockRate;
  Slot& slot = slots[h % kSlots];
  slot.bytes = std::min(bytes, kSlotBytes);
  std::memcpy(slot.data, data, static_cast<size_t>(slot.bytes));
  // Published after the copy, with release order, so the writer cannot see the new head before the
  // slot's bytes.
  head.store(h + 1, std::memory_order_release);
  return 0;
}

// Ends the recording: the writer drains the queue and is joined, and then the header is written,
// when no other thread uses the file. A second call finds file null and returns 0, which lets the
// destructor call it after an explicit close.
BOOL CallRecording::Close() {
  if (file == nullptr) return 0;
  stop = true;
  if (writer.joinable()) writer.join();
  SoundChunk chunk{};
  std::snprintf(reinterpret_cast<char*>(chunk.body + kSoundDescriptionOffset), kSoundDescriptionBytes, "%s",
                description.c_str());
  // A recording that received no block has rate 0 and gets a header for 8000 Hz.
  ZELWaveFileWriteHeader(&chunk, file, "", 1, static_cast<DWORD>(rate.load() != 0 ? rate.load() : 8000), 16);
  CloseHandleExt(&file);
  file = nullptr;
  // Works on the path, so it comes after the handle is closed: the file was opened without
  // sharing.
  if (!password.empty()) SoundSetPassword(password.c_str(), path.c_str(), "");
  return 1;
}

LONG SIPRecordDroppedBlocks() {
  return g_droppedBlocks.load();
}

INT32 SIPStartRecordCall(const SIPTransactionPtr& transaction, const char* path, const char* password,
                         const char* description) {
  CallMedia* media = SIPCallMediaOf(transaction);
  if (media == nullptr || path == nullptr) return 2;
  // An earlier recording is completed first. Its file is then closed even if the new one uses the
  // same path or cannot be created.
  SIPCloseRecordFiles(transaction);
  auto recording = std::make_shared<CallRecording>();
  recording->path = path;
  recording->password = password != nullptr ? password : "";
  recording->description = description != nullptr ? description : "";
  CreateParentDirectory(path);
  // No sharing: the upload client cannot open a file still being recorded.
  recording->file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (recording->file == INVALID_HANDLE_VALUE) {
    recording->file = nullptr;
    return 2;
  }
  // Zero bytes hold the header's place so that the samples start behind it; the real header is
  // written at the close, when the rate is known.
  BYTE header[kWaveHeaderBytes] = {};
  DWORD written = 0;
  WriteFile(recording->file, header, sizeof header, &written, nullptr);
  // The writer gets a plain pointer on purpose: a shared one would keep the recording alive from
  // its own thread, and the destructor that stops and joins the writer would not run.
  CallRecording* r = recording.get();
  recording->writer = std::thread([r] {
    for (;;) {
      // Read before the queue is drained. Blocks queued before the stop was seen are thus written
      // in this last round; testing stop after the drain could lose a block pushed in between.
      const bool stopping = r->stop.load();
      unsigned t = r->tail.load(std::memory_order_relaxed);
      while (t != r->head.load(std::memory_order_acquire)) {
        const CallRecording::Slot& slot = r->slots[t % CallRecording::kSlots];
        DWORD done = 0;
        WriteFile(r->file, slot.data, static_cast<DWORD>(slot.bytes), &done, nullptr);
        r->tail.store(++t, std::memory_order_release);
      }
      if (stopping) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Handed to the hooks last, once the file has its header space and the writer runs.
  std::lock_guard<std::mutex> hold(media->recordLock);
  media->recording = std::move(recording);
  return 0;
}

BOOL SIPCloseRecordFiles(const SIPTransactionPtr& transaction) {
  // Leaves early so that closing doesn't create media state for a call that never had any.
  if (!transaction.IsSet() || !transaction->Media.Extra) return 0;
  CallMedia* media = SIPCallMediaOf(transaction);
  std::shared_ptr<CallRecording> recording;
  {
    std::lock_guard<std::mutex> hold(media->recordLock);
    // Taking the pointer out under recordLock ends the hook's access to it. Close then runs
    // outside the lock, because it joins the writer and the hooks would miss recording blocks
    // meanwhile.
    recording = std::move(media->recording);
  }
  return recording ? recording->Close() : 0;
}

std::shared_ptr<SoundCallSource> SIPCallSoundSource(const SIPTransactionPtr& transaction) {
  CallMedia* media = SIPCallMediaOf(transaction);
  if (media == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(media->soundLock);
  if (!media->sound) media->sound = std::make_shared<SoundCallSource>();
  return media->sound;
}

// ---- Attach and detach ----

int SIPVEAttachProcessing(SIPVOICEENGINE* r, const SIPTransactionPtr& transaction, BOOL attach) {
  CallMedia* media = SIPCallMediaOf(transaction);
  VoEExternalMedia* external = r->Wrapper != nullptr ? r->Wrapper->_veExternalPtr : nullptr;
  if (attach) {
    // Refuses with -1 without an external media interface or a channel, and when the capture hook
    // object already exists.
    if (external == nullptr || r->Channel == -1 || media->processInput) return -1;
    // The hook object gets the call's weak id, so being registered with the engine doesn't keep
    // the call alive.
    media->processInput = std::make_unique<SIPVEProcessInput>(LockedPtrGetWeakId(transaction));
    int result = external->RegisterExternalMediaProcessing(r->Channel, kRecordingPerChannel, *media->processInput);
    if (result == 0 && !media->processOutput) {
      media->processOutput = std::make_unique<SIPVEProcessOutput>(LockedPtrGetWeakId(transaction));
      result = external->RegisterExternalMediaProcessing(r->Channel, kPlaybackPerChannel, *media->processOutput);
      // Without the playback hook the capture hook is withdrawn too, so the engine isn't left with
      // one direction.
      if (result != 0) external->DeRegisterExternalMediaProcessing(r->Channel, kRecordingPerChannel);
    }
    return result;
  }
  int result = -1;
  if (external == nullptr) return -1;
  if (media->processInput) {
    // Deregister before the reset: the engine was given a reference to this object and must let go
    // of it before it is destroyed.
    result = external->DeRegisterExternalMediaProcessing(r->Channel, kRecordingPerChannel);
    media->processInput.reset();
  }
  if (media->processOutput) {
    result = external->DeRegisterExternalMediaProcessing(r->Channel, kPlaybackPerChannel);
    media->processOutput.reset();
  }
  return result;
}

std::shared_mutex& ZELContainerEngineLock() {
  // Allocated once and not freed, so the lock is still usable by an audio thread while static
  // objects are being destroyed.
  static auto* lock = new std::shared_mutex;
  return *lock;
}

// ---- Capture ----

void SIPVECaptureProcess(const SIPTransactionPtr& call, INT16* block, int bytes, int rate) {
  SIPTransaction* x = call.get();
  CallMedia* media = static_cast<CallMedia*>(x->Media.Extra.get());
  if (media == nullptr || rate <= 0 || bytes > kMaxBlock * 2) return;
  const ZELContainerPtr container = SIPCallContainer(call);
  media->audioSent = 1;
  const int samples = bytes / 2;
  INT16 local[kMaxBlock];
  // These conditions silence the microphone alone. Conference legs and a played sound are mixed in
  // afterwards, so they are still sent while the microphone is off or the call is on hold.
  const bool silent = (container.IsSet() && container->micEnabled.load() == 0) ||
                      FocusSilences(call, media, container) || HeldTransaction(x) || SIPIsAncestorOnHold(call) ||
                      media->disableAudioInput.load() != 0;
  if (silent) {
    std::memset(local, 0, static_cast<size_t>(bytes));
  } else {
    std::memcpy(local, block, static_cast<size_t>(bytes));
  }
  INT16 in[kMaxBlock], out[kMaxBlock];
  {
    // The playback hooks of the other conference calls fill and add these legs from their own
    // threads.
    std::lock_guard<std::mutex> hold(media->legsLock);
    for (ConferenceLeg& leg : media->conferenceLegs) {
      if (leg.ring == nullptr || leg.rate <= 0) continue;
      const DWORD legBytes = static_cast<DWORD>(leg.rate / 50);
      // A leg with less than 10 ms waiting contributes silence; at 16000 Hz that is 320 bytes.
      if (!RingBufferRead(leg.ring, in, legBytes)) std::memset(in, 0, legBytes);
      const int n = Resample(media->captureResampler.get(), in, leg.rate, out, rate);
      PcmMixSaturate(static_cast<DWORD>(std::min(n, samples)), out, local);
    }
  }
  std::shared_ptr<SoundCallSource> sound;
  {
    // The source is copied and soundLock released before the source's own lock is taken, so the
    // two aren't held together.
    std::lock_guard<std::mutex> hold(media->soundLock);
    sound = media->sound;
  }
  if (sound) {
    DWORD soundRate = 0;
    {
      std::lock_guard<std::mutex> hold(sound->lock);
      soundRate = sound->active ? sound->sampleRate : 0;
    }
    // The range check bounds the read: 48000 / 100 = 480 samples still fit the buffer.
    if (soundRate >= 8000 && soundRate <= 48000 && SoundCallSourceRead(sound.get(), in, soundRate / 100, &soundRate)) {
      const int n = Resample(media->captureResampler.get(), in, static_cast<int>(soundRate), out, rate);
      {
        std::lock_guard<std::mutex> hold(media->soundLock);
        if (media->soundResampleBuffer == nullptr) media->soundResampleBuffer = NewRing(rate);
        // Kept at the call's rate after resampling, because the playback hook mixes it into its
        // block without converting it.
        RingBufferWrite(media->soundResampleBuffer, out, static_cast<DWORD>(n * 2));
      }
      PcmMixSaturate(static_cast<DWORD>(std::min(n, samples)), out, local);
    }
  }
  std::memcpy(block, local, static_cast<size_t>(bytes));
  // When a recording is being started or closed the lock may be taken; this block then goes
  // unrecorded and the audio thread carries on.
  std::unique_lock<std::mutex> record(media->recordLock, std::try_to_lock);
  if (record.owns_lock() && media->recording && media->recordFarEnd != nullptr) {
    const int farRate = media->recordRate.load();
    // Far-end audio paces the recording: a block is queued when a full 10 ms of it is waiting, at
    // 8000 Hz 160 bytes. The near end is converted to that rate before the two are mixed.
    if (farRate > 0 && RingBufferRead(media->recordFarEnd, in, static_cast<DWORD>(farRate / 50))) {
      const int n = Resample(media->recordResampler.get(), block, rate, out, farRate);
      PcmMixSaturate(static_cast<DWORD>(std::min(n, farRate / 100)), in, out);
      media->recording->Push(out, farRate / 50, farRate);
    }
  }
  if (record.owns_lock()) record.unlock();
  RingBufferWrite(media->sentTap, block, static_cast<DWORD>(bytes));
}

// ---- Playback ----

void SIPVEPlaybackProcess(const SIPTransactionPtr& call, INT16* block, int bytes, int rate) {
  SIPTransaction* x = call.get();
  CallMedia* media = static_cast<CallMedia*>(x->Media.Extra.get());
  if (media == nullptr || rate <= 0 || bytes > kMaxBlock * 2) return;
  const ZELContainerPtr container = SIPCallContainer(call);
  media->audioReceived = 1;
  // Distribution precedes the local sound and the speaker switches, so the other members get the
  // received audio even when this user has muted the speaker. One member's legsLock is held at a
  // time.
  if (media->conference.load() != 0) {
    DWORD ids[100];
    const int count = ZELVEConferenceSnapshot(container, ids, 100);
    const DWORD self = LockedPtrGetWeakId(call);
    for (int i = 0; i < count; ++i) {
      if (ids[i] == self) continue;
      SIPTransactionPtr other;
      other.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(ids[i]));
      if (!SIPIsValidTransaction(other)) continue;
      CallMedia* y = static_cast<CallMedia*>(other->Media.Extra.get());
      // The snapshot may be out of date, so membership is checked again.
      if (y == nullptr || y->conference.load() == 0) continue;
      std::lock_guard<std::mutex> hold(y->legsLock);
      auto leg = std::find_if(y->conferenceLegs.begin(), y->conferenceLegs.end(),
                              [&](const ConferenceLeg& l) { return l.call == self; });
      // Each sender owns one leg in the receiving call, found by its weak id and created with its
      // first block.
      if (leg == y->conferenceLegs.end() || leg->ring == nullptr) {
        y->conferenceLegs.push_back({self, rate, NewRing(rate)});
        leg = y->conferenceLegs.end() - 1;
      }
      RingBufferWrite(leg->ring, block, static_cast<DWORD>(bytes));
    }
  }
  std::shared_ptr<SoundCallSource> sound;
  {
    std::lock_guard<std::mutex> hold(media->soundLock);
    sound = media->sound;
  }
  if (sound) {
    bool active = false;
    {
      std::lock_guard<std::mutex> hold(sound->lock);
      active = sound->active;
    }
    std::lock_guard<std::mutex> hold(media->soundLock);
    INT16 heard[kMaxBlock];
    if (active && media->soundResampleBuffer != nullptr &&
        RingBufferRead(media->soundResampleBuffer, heard, static_cast<DWORD>(bytes))) {
      PcmMixSaturate(static_cast<DWORD>(bytes / 2), heard, block);
    }
  }
  // The speaker switches come first, also for a block that carries a gain change.
  const bool silent = (container.IsSet() && container->speakerEnabled.load() == 0) ||
                      FocusSilences(call, media, container) || media->disableAudioOutput.load() != 0;
  // Follows the mixing of the local sound, so that is silenced as well. Hold is not among the
  // conditions here, unlike on the capture side.
  if (silent) std::memset(block, 0, static_cast<size_t>(bytes));
  {
    // The page may be swapping the container's own wrapper right now: the gain is then looked at
    // in the next block, the audio thread never waits for it.
    std::shared_lock<std::shared_mutex> reading(ZELContainerEngineLock(), std::try_to_lock);
    VOICEENGINE* wrapper = nullptr;
    if (reading.owns_lock()) {
      wrapper = container.IsSet() && container->voiceEngine != nullptr
                    ? static_cast<VOICEENGINE*>(container->voiceEngine)
                    : x->Media.VoiceEngine.Wrapper;
    }
    const float gain = wrapper != nullptr ? std::atomic_ref<float>(wrapper->_speakerGain).load() : 0.0f;
    // The engine is called when the gain differs from the last one applied, not for every block.
    // Such a block returns here: it plays, but goes neither into the recording's ring nor into the
    // tap.
    if (wrapper != nullptr && gain != media->outputScaling) {
      media->outputScaling = gain;
      if (wrapper->_veVolumeControlPtr != nullptr) {
        wrapper->_veVolumeControlPtr->SetChannelOutputVolumeScaling(x->Media.VoiceEngine.Channel, gain);
      }
      return;
    }
  }
  std::unique_lock<std::mutex> record(media->recordLock, std::try_to_lock);
  if (record.owns_lock()) {
    // A rate change replaces the ring, dropping what it held, so one ring never mixes two rates.
    // The capture hook reads ring and rate under the same lock and sees them agree.
    if (media->recordFarEnd == nullptr || media->recordRate.load() != rate) {
      if (media->recordFarEnd != nullptr) ZELCBufferFree(media->recordFarEnd);
      media->recordFarEnd = NewRing(rate);
    }
    media->recordRate = rate;
    // Filled even with no recording open. The block is the one after the speaker switches, so a
    // muted far end is recorded as silence.
    RingBufferWrite(media->recordFarEnd, block, static_cast<DWORD>(bytes));
    record.unlock();
  }
  RingBufferWrite(media->receivedTap, block, static_cast<DWORD>(bytes));
}

void SIPVEProcessInput::Process(int, ProcessingTypes, int16_t audio10ms[], int length, int samplingFreq, bool) {
  // The call is looked up anew for each block; once it is gone the block passes unchanged. The
  // engine counts samples, the processing counts bytes, hence length * 2.
  SIPTransactionPtr call = ShareCall(call_);
  if (call.IsSet()) SIPVECaptureProcess(call, audio10ms, length * 2, samplingFreq);
}

void SIPVEProcessOutput::Process(int, ProcessingTypes, int16_t audio10ms[], int length, int samplingFreq, bool) {
  SIPTransactionPtr call = ShareCall(call_);
  if (call.IsSet()) SIPVEPlaybackProcess(call, audio10ms, length * 2, samplingFreq);
}
