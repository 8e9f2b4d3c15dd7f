// The sound player: starting, the thread, PCM playback on a device or into a call, MP3 playback
// through the graph, the monitoring wait, pause, resume, moving and closing.
#include "call/sound/player.h"

#include <platform/clock.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <cstring>
#include <exception>

#include "base/heap.h"
#include "base/log.h"
#include "base/msgloop.h"
#include "browser/basecontainer.h"

namespace {

// Plays a sound object, a wav file or an mp3 file, each play being one reference-counted
// SoundPlayer. SoundPlayerStart fills the player and runs SoundPlayerRun on the caller's thread or
// a new one; that loads the samples for SoundPlayWave or hands the file to PlayMp3. PCM goes to a
// ZELAUDIO device buffer or into a SoundCallSource, which the call drains through
// SoundCallSourceRead. ZELPlaySoundSleep is the shared wait, and other threads steer it through
// `alive`, `playing` and `flags`. Device state is guarded by the audio's section, call state by
// the source's mutex.
std::atomic<LONG> g_players{0};

// Without a window or a container the speaker counts as on; only a container whose speakerEnabled
// is 0 mutes.
bool SpeakerOn(HWND window) {
  if (!window) return true;
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  return !container.IsSet() || container->speakerEnabled.load() != 0;
}

// Acts on device playback alone. The wait repeats it at every poll, so a speaker switched off in
// the middle of a sound falls silent within a poll or so.
void ApplySpeaker(SoundPlayer* p) {
  if (p->audio.IsSet()) ZELAudioMute(p->audio.get(), SpeakerOn(p->window) ? 0 : 1);
}

// A buffer played once stops by itself at its end. A poll that comes later than the whole rest of
// the sound sees the cursor back where it was and counts nothing played: the stopped buffer tells
// the end all the same (a paused player is not at its end).
bool PlayedOut(const SoundPlayer* p, ZELAUDIO* a) {
  DWORD status = 0;
  return p->playing && a->playbackBuffer && SUCCEEDED(a->playbackBuffer->GetStatus(&status)) &&
         !(status & DSBSTATUS_PLAYING);
}

enum class SoundKind { kNone, kPcm, kMp3 };

// A sound object wins over the path, in the same order in which SoundPlayerRun picks its source.
// kNone makes SoundPlayerStart give back an empty pointer.
SoundKind KindOf(const SoundPlayRequest& request) {
  if (request.sound.IsSet() || SoundPathHasExtension(request.path.c_str(), "wav")) return SoundKind::kPcm;
  if (SoundPathHasExtension(request.path.c_str(), "mp3")) return SoundKind::kMp3;
  return SoundKind::kNone;
}

// Closes the player's own thread handle (the starter waits on a duplicate of it).
void CloseThread(SoundPlayer* p) {
  HANDLE thread = p->thread;
  // Cleared before the handle is closed, so the destructor does not close it a second time.
  p->thread = INVALID_HANDLE_VALUE;
  if (thread && thread != INVALID_HANDLE_VALUE) CloseHandle(thread);
}

void PlayMp3(const LockedPtr<SoundPlayer>& player) {
  SoundPlayer* p = player.get();
  const INT32 device = p->device == -1 ? 0 : p->device;
  p->graph = std::make_unique<DirectShowPlayback>();
  DirectShowPlaybackInit(p->graph.get());
  // On failure the result code stays at the 2 that SoundPlayerRun set beforehand.
  if (!DirectShowPlaybackOpen(p->path.c_str(), p->graph.get(), device)) return;
  p->resultCode = 0;
  DirectShowPlayback* graph = p->graph.get();
  // The wait for a graph goes by time alone, since ZELPlaySoundSleep looks for the end of a sound
  // only when there is a ZELAUDIO. Without a play time the file's own duration is the limit.
  const DWORD wait = (p->flags & kSoundPlayTime) ? p->playTime : static_cast<DWORD>(graph->duration);
  DWORD passes = 0;
  while (p->alive) {
    DirectShowPlaybackRun(graph);
    ++passes;
    p->playing = 1;
    p->flags |= kSoundStarted;
    if (p->repeatCount) {
      if (passes <= p->repeatCount) {
        if (!ZELPlaySoundSleep(wait, player)) break;
        DirectShowStopAndRewind(graph);
        if (p->pauseTime && !ZELPlaySoundSleep(p->pauseTime, player)) break;
        // With a repeat count of 3, passes 1 and 2 go round again and pass 3 falls through to the
        // final rewind.
        if (passes < p->repeatCount) continue;
      }
      DirectShowStopAndRewind(graph);
      break;
    }
    // An asynchronous file on the starter's thread skips both waits: the function returns while
    // the graph plays on, held by the player.
    if (p->flags & kSoundOwnThread) {
      ZELPlaySoundSleep(wait, player);
    } else if (!(p->flags & kSoundAsynchronous)) {
      ZELPlaySoundSleep(wait, player);
    }
    break;
  }
}

// Takes over everything but the samples, which SoundPlayerRun copies separately. The player may
// then change its own header, as folding to mono does, without touching the shared sound object.
void CopyFormat(RawSound* to, const RawSound& from) {
  to->chunk = from.chunk;
  to->formatTag = from.formatTag;
  to->channels = from.channels;
  to->sampleRate = from.sampleRate;
  to->avgBytesPerSec = from.avgBytesPerSec;
  to->blockAlign = from.blockAlign;
  to->bitsPerSample = from.bitsPerSample;
  to->durationMs = from.durationMs;
  to->password = from.password;
}

}  // namespace

SoundPlayer::SoundPlayer() {
  ++g_players;
}

// Playback is stopped before anything is let go. The thread handle is still here only if
// CloseThread has not run.
SoundPlayer::~SoundPlayer() {
  --g_players;
  if (audio.IsSet()) ZELAudioStop(audio.get());
  if (graph) {
    if (graph->loaded) DirectShowStopAndRewind(graph.get());
    DirectShowPlaybackRelease(graph.get());
  }
  if (thread && thread != INVALID_HANDLE_VALUE) CloseHandle(thread);
  audio.Release();
}

LONG SoundPlayerCount() {
  return g_players.load();
}

// Hands the call its next `count` samples and answers false while the source is idle or paused.
// The read that reaches the end still answers true, and the following one false.
bool SoundCallSourceRead(SoundCallSource* source, INT16* samples, DWORD count, DWORD* sampleRate) {
  LockedPtr<SoundPlayer> ended;
  {
    std::lock_guard<std::mutex> hold(source->lock);
    if (!source->active) return false;
    const size_t bytes = static_cast<size_t>(count) * 2;
    const size_t left = source->buffer.size() - source->position;
    const size_t take = std::min(bytes, left);
    std::memcpy(samples, source->buffer.data() + source->position, take);
    // A short last block is filled up with silence: for 160 samples with 100 bytes left, 100 bytes
    // are copied and 220 cleared.
    std::memset(reinterpret_cast<BYTE*>(samples) + take, 0, bytes - take);
    source->position += take;
    if (sampleRate) *sampleRate = source->sampleRate;
    if (source->position >= source->buffer.size()) {
      source->active = false;
      // The reference moves to a local so that the event can be raised after the mutex is let go.
      // A page handler may pause or close the player, which takes this same mutex, and it is not
      // recursive.
      ended = source->player;
      source->player.Release();
    }
  }
  if (ended.IsSet()) {
    ended->playing = 0;
    ended->startLook.AwaitEnd();
    SoundRaiseEvent(ended->window, "ZELOnPlaySoundFinalize", kSoundHandlePlayer, &ended);
  }
  return true;
}

// Starts or moves playback at a position in milliseconds. A negative position only reapplies the
// speaker setting. Otherwise `wave` must be set, because the byte offset is worked out from its
// header.
INT32 SoundPlayerPlayFrom(const LockedPtr<SoundPlayer>& player, double position) {
  SoundPlayer* p = player.get();
  ApplySpeaker(p);
  if (position < 0) return p->playing;
  const WAVEFORMATEX format{WAVE_FORMAT_PCM,
                            p->wave->channels,
                            p->wave->sampleRate,
                            p->wave->avgBytesPerSec,
                            p->wave->blockAlign,
                            p->wave->bitsPerSample,
                            0};
  const DWORD length = static_cast<DWORD>(p->data.size());
  const DWORD offset = SoundMsToByteOffset(&format, length, position);
  if (p->call) {
    {
      std::lock_guard<std::mutex> hold(p->call->lock);
      // The call gets its own copy of the rest of the sound, so its read position starts at 0
      // again. An offset at the very end leaves an empty buffer, and the next read ends the sound.
      p->call->buffer.assign(p->data.begin() + offset, p->data.end());
      p->call->position = 0;
      p->call->sampleRate = p->wave->sampleRate;
      // The source now holds the player while the player holds the source. The end of the sound or
      // ZELPlaySoundClose breaks this circle.
      p->call->player = player;
      p->call->active = true;
    }
    p->playing = 1;
  } else if (p->audio.IsSet()) {
    ZELAUDIO* a = p->audio.get();
    AutoCriticalSection held(ZELAudioSection(a));
    // A running buffer only has its position moved; a stopped one is started and its outcome
    // becomes `playing`.
    if (a->isPlaying) {
      ZELAudioSetPosition(offset, a);
    } else {
      a->isPlaying = ZELAudioPlayFrom(a, offset, (p->flags & kSoundPlayTime) != 0);
      p->playing = a->isPlaying;
    }
  }
  return p->playing;
}

// Waits for the time to pass, the player to close or, with -1, the sound to end, polling about
// every 10 ms. It answers 1 in each of these cases, so callers must check `alive` to tell a closed
// player.
BOOL ZELPlaySoundSleep(DWORD milliseconds, const LockedPtr<SoundPlayer>& player) {
  SoundPlayer* p = player.get();
  // Its own reference keeps the audio alive for the whole wait.
  LockedPtr<ZELAUDIO> audio = p->audio;
  // A hundredth of a second of sound: 1764 bytes at 176400 bytes a second.
  const DWORD block = audio.IsSet() ? audio->format->nAvgBytesPerSec / 100 : 0;
  std::vector<BYTE> scratch(static_cast<size_t>(block) * 2 + 2);
  const TimeLimit limit(milliseconds);
  for (;;) {
    try {
      if (limit.Passed()) return 1;
      if (!p->alive) return 1;
      if (ZELAUDIO* a = audio.get()) {
        bool ended = false;
        ApplySpeaker(p);
        {
          AutoCriticalSection held(ZELAudioSection(a));
          if (ZELAudioUpdatePlayPositions(a)) {
            if (block && a->played >= block && ZELAudioReadPlayed(a, block, scratch.data())) {
              // With no output and a gain of 1 this only updates the meter; the same block then
              // goes to the scope ring.
              PcmGainAndLevel(scratch.data(), nullptr, block, a->bitsPerSample, 1.0, 0, a->meter);
              RingBufferWrite(a->scopeRing, scratch.data(), block);
            }
            // The end is looked for only in an open-ended wait. The timed pause between repeats
            // therefore does not take its stopped buffer for the end.
            ended = milliseconds == static_cast<DWORD>(-1) && !(p->flags & kSoundPlayTime) &&
                    (a->playPosition >= p->data.size() || PlayedOut(p, a));
          }
        }
        // The page hears of the end without the object's lock: its handler may seek or stop.
        if (ended) {
          // Repeated sounds raise no event here: SoundPlayWave lowers the count only after this
          // wait returns, so it is still 1 during the last pass.
          if ((p->flags & kSoundAsynchronous) && p->repeatCount == 0) {
            p->startLook.AwaitEnd();
            SoundRaiseEvent(p->window, "ZELOnPlaySoundFinalize", kSoundHandlePlayer, &player);
          }
          return 1;
        }
      }
    } catch (const std::exception&) {
      // An exception costs one poll; the wait goes on after the sleep.
      ZELTraceLine("!ZELPlaySoundSleep: Unexpected exception...");
    }
    Sleep(10);
  }
}

// Prepares the samples in place and plays them into the call or on the device. The order matters:
// the password is applied first because the gain needs the actual sample values, and folding to
// mono comes last. It answers 0 when nothing was started.
INT32 SoundPlayWave(const LockedPtr<SoundPlayer>& player) {
  SoundPlayer* p = player.get();
  if (!p->alive || p->data.empty()) return 0;
  const DWORD length = static_cast<DWORD>(p->data.size());
  if (!p->password.empty()) SoundCipher(p->password.c_str(), p->data.data(), length, FALSE);
  RawSound* w = p->wave.get();
  if (!PcmGainAndLevel(p->data.data(), p->data.data(), length, w->bitsPerSample, p->volume, 0, nullptr)) {
    p->resultCode = 2;
    return 0;
  }
  if (p->call) {
    if (w->bitsPerSample != 16) {
      p->resultCode = kSoundNotSupported;
      return 0;
    }
    if (w->channels > 1) {
      const DWORD frames = length / 4;
      std::vector<BYTE> mono(static_cast<size_t>(frames) * 2);
      PcmStereoToMono(reinterpret_cast<const INT16*>(p->data.data()), frames, reinterpret_cast<INT16*>(mono.data()));
      p->data.swap(mono);
      // The header must follow the folded data, as SoundPlayerPlayFrom computes offsets from it:
      // stereo at 8000 Hz goes from 32000 to 16000 bytes a second.
      w->channels = 1;
      w->blockAlign = 2;
      w->avgBytesPerSec = w->sampleRate * 2;
    }
    p->resultCode = 0;
    p->flags |= kSoundStarted;
    // Returns at once: the call pulls the samples at its own pace, and SoundCallSourceRead reports
    // the end.
    SoundPlayerPlayFrom(player, 0);
    return 1;
  }
  LockedPtr<ZELAUDIO> audio;
  ZELAUDIO* a = audio.InitNew(w->channels, w->sampleRate, w->bitsPerSample, static_cast<INT32>(length), p->volume);
  p->audio = audio;
  a->opened = ZELAudioOpenPlayback(a, p->window, p->device);
  a->deviceIndex = p->device;
  // The whole sound is written before playback starts. A failure in any of these steps leaves the
  // result code at 2.
  if (!a->opened || !ZELAudioWrite(a, length, p->data.data()) || !SoundPlayerPlayFrom(player, 0)) return 0;
  // The start reads the code once it sees the flag.
  p->resultCode = 0;
  p->flags |= kSoundStarted;
  const DWORD wait = (p->flags & kSoundPlayTime) ? p->playTime : static_cast<DWORD>(-1);
  if (p->repeatCount) {
    while (p->repeatCount && p->alive) {
      if (!ZELPlaySoundSleep(wait, player)) break;
      ZELAudioStop(a);
      p->playing = 0;
      // A count of 2 plays, stops, pauses, plays again and stops; no pause follows the last pass.
      if (--p->repeatCount) {
        if (p->pauseTime && !ZELPlaySoundSleep(p->pauseTime, player)) break;
        if (p->alive) SoundPlayerPlayFrom(player, 0);
      }
    }
    p->repeatCount = 0;
    return 1;
  }
  if (!(p->flags & kSoundOwnThread) && (p->flags & kSoundAsynchronous)) return 1;
  // A sound started with the play-time flag goes on looping until the player is stopped.
  ZELPlaySoundSleep(wait, player);
  return 1;
}

// Thread entry, also called directly by SoundPlayerStart. The envelope carries a reference to the
// player, taken over here by Unmarshal.
DWORD WINAPI SoundPlayerRun(void* envelope) {
  LockedPtr<SoundPlayer> player;
  player.Unmarshal(static_cast<ZELCCMARSHAL*>(envelope));
  SoundPlayer* p = player.get();
  // Failure is assumed until playback starts; a more exact code set on the way stays in place.
  p->resultCode = 2;
  if (p->sound.IsSet()) {
    p->wave = std::make_unique<RawSound>();
    CopyFormat(p->wave.get(), *p->sound.get());
    // Password and gain rewrite the samples in place, so the player works on a copy and the sound
    // object can be played again.
    p->data = p->sound->data;
    if (SoundPlayWave(player)) p->resultCode = 0;
  } else if (SoundPathHasExtension(p->path.c_str(), "wav")) {
    WaveFileData file{};
    const INT32 read = WaveFileRead(p->path.c_str(), p->password.c_str(), &file);
    if (read == kSoundNotAcceptable) {
      p->resultCode = kSoundNotAcceptable;
    } else if (read == kSoundNoError) {
      p->wave = std::make_unique<RawSound>();
      RawSound* w = p->wave.get();
      w->formatTag = file.formatTag;
      w->channels = file.channels;
      w->sampleRate = file.sampleRate;
      w->avgBytesPerSec = file.avgBytesPerSec;
      w->blockAlign = file.blockAlign;
      w->bitsPerSample = file.bitsPerSample;
      w->chunk = file.chunk;
      p->data.assign(file.data, file.data + file.dataLength);
      if (SoundPlayWave(player)) p->resultCode = 0;
    }
    HeapFreeExt(file.data);
  } else {
    PlayMp3(player);
  }
  if (p->flags & kSoundOwnThread) CloseThread(p);
  return 0;
}

// Answers an empty pointer for an unknown kind, a path too long, a thread that did not start or a
// player closed meanwhile. A sound that failed to play can still come back as a player, so its
// resultCode has to be looked at.
LockedPtr<SoundPlayer> SoundPlayerStart(const SoundPlayRequest& request) {
  const SoundKind kind = KindOf(request);
  if (kind == SoundKind::kNone || request.path.size() >= kSoundPathBytes) return LockedPtr<SoundPlayer>();
  LockedPtr<SoundPlayer> player;
  SoundPlayer* p = player.InitNew();
  p->window = request.window;
  p->sound = request.sound;
  p->device = request.device;
  p->call = request.call;
  p->path = request.path;
  p->password = request.password.substr(0, kSoundPasswordBytes - 1);
  p->playTime = request.playTime;
  p->repeatCount = request.repeatCount;
  p->pauseTime = request.pauseTime;
  p->volume = request.volume;
  // Only these two flags are taken from the request; the started and own-thread flags are the
  // player's own state.
  p->flags = request.flags & (kSoundAsynchronous | kSoundPlayTime);
  // PCM needs a thread to repeat or to be asynchronous, as something must watch the buffer. An mp3
  // needs one only to repeat, since its graph plays on by itself.
  const bool ownThread = kind == SoundKind::kPcm ? (request.repeatCount || (request.flags & kSoundAsynchronous))
                                                 : request.repeatCount != 0;
  if (!ownThread) {
    SoundPlayerRun(player.Marshal(1));
    return p->alive ? player : LockedPtr<SoundPlayer>();
  }
  // Set before the thread exists, because SoundPlayerRun reads it to decide whether to close the
  // thread handle.
  p->flags |= kSoundOwnThread;
  if (!SoundThreadStart(
          SoundPlayerRun, player.Marshal(1), &p->thread, request.window, &p->startLook,
          [p] { return !p->alive || (p->flags & kSoundStarted); },
          [p] { return p->alive && !(p->flags & kSoundAsynchronous); })) {
    return LockedPtr<SoundPlayer>();
  }
  return p->alive ? player : LockedPtr<SoundPlayer>();
}

INT32 SoundPlayerPause(const LockedPtr<SoundPlayer>& player) {
  SoundPlayer* p = player.get();
  // Not playing before the buffer stops: the monitoring wait must not take the stop for the end.
  p->playing = 0;
  if (p->call) {
    std::lock_guard<std::mutex> hold(p->call->lock);
    // The source keeps its buffer and position, so a resume goes on from the same sample.
    p->call->active = false;
  } else if (ZELAUDIO* a = p->audio.get()) {
    // The monitoring wait reads the buffer's state under this lock.
    AutoCriticalSection held(ZELAudioSection(a));
    // With isPlaying at 0, a later SoundPlayerPlayFrom starts the buffer again instead of just
    // moving its position.
    if (a->playbackBuffer && SUCCEEDED(a->playbackBuffer->Stop())) a->isPlaying = 0;
  } else if (p->graph && p->graph->loaded) {
    DirectShowPlaybackPause(p->graph.get());
  }
  p->playing = 0;
  return 0;
}

INT32 SoundPlayerResume(const LockedPtr<SoundPlayer>& player) {
  SoundPlayer* p = player.get();
  if (p->call) {
    std::lock_guard<std::mutex> hold(p->call->lock);
    p->call->active = true;
  } else if (ZELAUDIO* a = p->audio.get()) {
    // The playing thread moves the cursors under this lock.
    AutoCriticalSection held(ZELAudioSection(a));
    if (a->playbackBuffer) {
      DWORD play = 0, write = 0;
      if (SUCCEEDED(a->playbackBuffer->GetCurrentPosition(&play, &write))) {
        // The remembered cursors are brought up to date before the buffer starts, so that progress
        // is measured from the point of resuming.
        a->prevPlayCursor = play;
        a->prevWriteCursor = write;
      }
      // Using the stored play flags again keeps a looping buffer looping.
      if (SUCCEEDED(a->playbackBuffer->Play(0, 0, a->playFlags))) a->isPlaying = 1;
    }
    p->playing = 1;
  } else if (p->graph && p->graph->loaded) {
    DirectShowPlaybackRun(p->graph.get());
  }
  p->playing = 1;
  return 0;
}

// In a call the rest of the sound is copied afresh, which also sets a paused source going. A
// negative position changes nothing there, whereas on a device it becomes offset 0.
INT32 SoundPlayerSetPosition(const LockedPtr<SoundPlayer>& player, double position) {
  SoundPlayer* p = player.get();
  if (p->call) {
    SoundPlayerPlayFrom(player, position);
  } else if (ZELAUDIO* a = p->audio.get()) {
    ZELAudioSetPosition(SoundMsToByteOffset(a->format, static_cast<DWORD>(p->data.size()), position), a);
  } else if (p->graph && p->graph->loaded) {
    DirectShowPlaybackPause(p->graph.get());
    DirectShowPlaybackSeek(p->graph.get(), static_cast<double>(static_cast<long long>(position)));
  }
  return 0;
}

// Ends playback without destroying the player, which lives on while references remain. Clearing
// `alive` first lets a running wait or repeat loop finish at its next check.
BOOL ZELPlaySoundClose(const LockedPtr<SoundPlayer>& player) {
  SoundPlayer* p = player.get();
  if (!p) return 0;
  p->alive = 0;
  p->playing = 0;
  if (ZELAUDIO* a = p->audio.get()) {
    ZELAudioStop(a);
  } else if (p->graph && p->graph->loaded) {
    DirectShowStopAndRewind(p->graph.get());
  }
  if (p->call) {
    std::lock_guard<std::mutex> hold(p->call->lock);
    // Another player may have taken over the call source since; only the one still registered
    // there may silence it.
    if (p->call->player.get() == p) {
      p->call->active = false;
      p->call->player.Release();
    }
  }
  return 1;
}
