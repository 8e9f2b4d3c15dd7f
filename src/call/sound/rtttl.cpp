// Ring tones: the RTTTL parser and the ring-tone player's thread.
#include "call/sound/rtttl.h"

#include <platform/clock.h>
#include <platform/sound.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/msgloop.h"

namespace {

// Frequencies at octave 7.
const std::map<std::string, DWORD>& NoteTable() {
  // A function-local static is built once, on the first call, and then shared. "p" maps to 0, the
  // frequency that ZELPlayRTTTL treats as a pause.
  static const std::map<std::string, DWORD> table = {
      {"p", 0},     {"c", 2093}, {"c#", 2217}, {"d", 2349}, {"d#", 2489}, {"e", 2637}, {"f", 2794},
      {"f#", 2960}, {"g", 3136}, {"g#", 3322}, {"a", 3520}, {"a#", 3729}, {"b", 3951},
  };
  return table;
}

// strchr also finds the terminator of the set, so without the test for 0 a null character would
// count as a member of every set.
bool In(char c, const char* set) {
  return c != 0 && std::strchr(set, c) != nullptr;
}

// Finds a setting ("d", "o", "b") as a key of its own: preceded by the start or a separator and
// followed by blanks, tabs or '='. Takes it, its value (up to ',' or ':') and the separators after
// it out of the text; the value, or empty when the setting is missing.
std::string TakeSetting(std::string* text, char key) {
  const size_t n = text->size();
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>((*text)[i])) != key) continue;
    if (i > 0 && !In((*text)[i - 1], ",: \t")) continue;
    size_t j = i + 1;
    if (j >= n || !In((*text)[j], " \t=")) continue;
    while (j < n && In((*text)[j], " \t=")) ++j;
    const size_t start = j;
    while (j < n && (*text)[j] != ',' && (*text)[j] != ':') ++j;
    std::string value = text->substr(start, j - start);
    while (!value.empty() && In(value.back(), " \t")) value.pop_back();
    while (j < n && In((*text)[j], ",: \t")) ++j;
    // Cutting the setting out leaves only the notes once all three are taken. From
    // "d=4,o=5,b=120:c,8e6", key 'd' returns "4" and leaves "o=5,b=120:c,8e6".
    text->erase(i, j - i);
    return value;
  }
  return std::string();
}

// Returns the index of the first character outside the set. A result equal to `from` means that
// the part is absent, which is how the parser detects a missing duration, note or octave.
size_t Run(const std::string& text, size_t from, const char* set) {
  size_t i = from;
  while (i < text.size() && In(text[i], set)) ++i;
  return i;
}

}  // namespace

// On false the vector may still hold the notes of earlier tokens; ZELPlayRTTTL drops them through
// Finalize. A melody without a colon has no tokens and gives true with no notes.
bool RTTTLParse(const std::string& melody, std::vector<RTTTLNote>* notes) {
  notes->clear();
  const auto& table = NoteTable();
  const size_t colon = melody.find(':');
  std::string text = colon == std::string::npos ? std::string() : melody.substr(colon + 1);
  const std::string duration = TakeSetting(&text, 'd');
  const std::string octave = TakeSetting(&text, 'o');
  // A missing tempo reads as 0, which is refused at the first note.
  const int tempo = std::atoi(TakeSetting(&text, 'b').c_str());
  std::string compact;
  for (char c : text) {
    if (c != ' ') compact += c;
  }
  text = compact;
  static const char kTokenSet[] = "\t 12345678pabcdefg#.";
  // Each token is the leading run of the set; what follows it outside the set separates it.
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = Run(text, at, kTokenSet);
    size_t first = at, last = end;
    at = end;
    while (at < text.size() && !In(text[at], kTokenSet)) ++at;
    while (first < last && In(text[first], " \t")) ++first;
    while (last > first && In(text[last - 1], " \t")) --last;
    const std::string token = text.substr(first, last - first);

    const size_t durationEnd = Run(token, 0, "12345678");
    // The token's own number wins over the default. With d=4 and o=5, "8e6" is an eighth e in
    // octave 6, while "c" takes 4 and 5.
    const int noteDuration = std::atoi(durationEnd ? token.substr(0, durationEnd).c_str() : duration.c_str());
    const size_t noteEnd = Run(token, durationEnd, "pabcdefg#");
    if (noteEnd == durationEnd) return false;
    const std::string note = token.substr(durationEnd, noteEnd - durationEnd);
    const size_t octaveEnd = Run(token, noteEnd, "4567");
    const int noteOctave =
        std::atoi(octaveEnd > noteEnd ? token.substr(noteEnd, octaveEnd - noteEnd).c_str() : octave.c_str());
    const bool dotted = octaveEnd < token.size() && token[octaveEnd] == '.';
    const auto found = table.find(note);
    if (found == table.end()) return false;
    // A tempo or duration of 0 would divide by zero: such a melody is refused.
    if (noteDuration <= 0 || tempo <= 0) return false;
    // A whole note is four beats, 4000 ms at 60 beats a minute, scaled by the tempo. A quarter at
    // tempo 120 gives 4000 / 4 = 1000, times 60 is 60000, divided by 120 is 500 ms; a dot makes it
    // 750.
    DWORD length = static_cast<DWORD>(static_cast<long long>((4000 / noteDuration) * 60.0) / tempo);
    if (dotted) length += length / 2;
    // Each octave below 7 halves the frequency: a in octave 5 is 3520 >> 2 = 880 Hz. The mask
    // keeps the shift count below the width of a DWORD; octave 8 shifts by 31 and gives 0, a
    // pause.
    notes->push_back({found->second >> ((7 - noteOctave) & 31), length});
  }
  return true;
}

RTTTLPlayer::~RTTTLPlayer() {
  if (thread && thread != INVALID_HANDLE_VALUE) CloseHandle(thread);
  audio.Release();
}

BOOL ZELPlayRTTTLSleep(DWORD milliseconds, const LockedPtr<RTTTLPlayer>& player) {
  try {
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps to 0. Polling `alive` every
    // pass lets a stop end a long pause early.
    while (GetTickCount() - start < milliseconds) {
      if (!player->alive) return 0;
      Sleep(1);
    }
    return 1;
  } catch (const std::exception&) {
    ZELTraceLine("-ZELPlayRTTTLSleep: Unexpected exception...");
    return 0;
  }
}

BOOL RTTTLPlayTone(DWORD frequency, INT32 length, LockedPtr<ZELAUDIO> audio, double volume) {
  ZELAUDIO* a = audio.get();
  if (!a) return 0;
  LockRecord(a->lock);
  // Gives the record's lock back on each way out, including the return when the device does not
  // open.
  struct Unlock {
    NamedLock* lock;
    ~Unlock() { UnlockRecord(lock); }
  } unlock{a->lock};
  if (!a->opened) {
    a->opened = ZELAudioOpenPlayback(a, nullptr, a->deviceIndex);
    if (!a->opened) return 0;
  }
  DWORD bytes = a->bufferBytes;
  // At 8 kHz and 16 bits a millisecond takes 16 bytes, and 500 ms are added beyond the length. A
  // 500-ms note asks for 1000 x 16 = 16000 bytes, limited by the buffer's size.
  if (length != -1) bytes = std::min<DWORD>(bytes, (static_cast<DWORD>(length) + 500) * 16);
  std::vector<BYTE> tone(bytes + 2);
  PcmTone(bytes, a->sampleRate, tone.data(), frequency);
  PcmGainAndLevel(tone.data(), tone.data(), bytes, a->bitsPerSample, volume, 0, nullptr);
  a->writeOffset = 0;
  ZELAudioUpdatePlayPositions(a);
  ZELAudioWrite(a, bytes, tone.data());
  a->isPlaying = ZELAudioPlayFrom(a, 0, length == -1);
  ZELAudioSleep(static_cast<DWORD>(length), audio);
  ZELAudioStop(a);
  return 1;
}

namespace {

// The event gets the address of the locked pointer itself, which DeliverEnd in script.cpp casts
// back to the same type. The started flag is not set when parsing failed, so that path skips the
// wait.
void Finalize(const LockedPtr<RTTTLPlayer>& player) {
  if (player->flags & kRTTTLStarted) player->startLook.AwaitEnd();
  SoundRaiseEvent(player->window, "ZELOnPlayRTTTLFinalize", kSoundHandleRTTTL, &player);
  player->notes.clear();
}

}  // namespace

INT32 ZELPlayRTTTL(LockedPtr<RTTTLPlayer> player) {
  RTTTLPlayer* p = player.get();
  if (!RTTTLParse(p->melody, &p->notes)) {
    Finalize(player);
    return 0;
  }
  if (p->device != kRTTTLBeepDevice) {
    LockedPtr<ZELAUDIO> audio;
    audio.InitNew(static_cast<WORD>(1), static_cast<DWORD>(8000), static_cast<WORD>(16), 160000, 1.0);
    audio->deviceIndex = p->device;
    p->audio = audio;
  }
  // The result code must be 0 before kRTTTLStarted is set: the starting thread watches that flag,
  // and its caller reads the code afterwards.
  p->resultCode = 0;
  p->playing = 1;
  p->flags |= kRTTTLStarted;
  const bool limited = (p->flags & kRTTTLTimeLimit) != 0;
  size_t index = 0;
  DWORD elapsed = 0, passes = 0;
  bool passOver = false;
  while (p->playing && p->alive) {
    // A pause takes effect between notes, as the current one is played out first. The loop
    // condition still sees a stop while paused.
    if (p->paused) {
      Sleep(10);
      continue;
    }
    if (index >= p->notes.size() || passOver) {
      ++passes;
      // The count is of repeats after the first pass: 0 plays once, and 2 plays three times, since
      // the third pass makes 3 > 2.
      if (p->repeatCount == 0 || passes > p->repeatCount) break;
      if (p->pauseTime && !ZELPlayRTTTLSleep(p->pauseTime, player)) break;
      index = 0;
      elapsed = 0;
      passOver = false;
      continue;
    }
    // A reference, so that the cut below changes the stored note. With a limit of 1000 ms and 900
    // elapsed, a 300-ms note becomes 100 ms.
    RTTTLNote& note = p->notes[index++];
    // The shortened note stays shortened in the passes that follow.
    if (limited && elapsed + note.length > p->timeLimit) note.length = p->timeLimit - elapsed;
    if (note.frequency) {
      if (p->device == kRTTTLBeepDevice) {
        Beep(note.frequency, note.length);
      } else {
        // The note is played through a pointer of its own because ZELSoundHandleClose releases the
        // player's pointer from another thread.
        LockedPtr<ZELAUDIO> audio = p->audio;
        RTTTLPlayTone(note.frequency, static_cast<INT32>(note.length), audio, p->volume);
      }
    } else if (!ZELPlayRTTTLSleep(note.length, player)) {
      break;
    }
    elapsed += note.length;
    if (limited && elapsed > p->timeLimit) passOver = true;
  }
  p->playing = 0;
  Finalize(player);
  return 0;
}

namespace {

DWORD WINAPI RTTTLPlayerThread(void* parameter) {
  auto* envelope = static_cast<ZELCCMARSHAL*>(parameter);
  LockedPtr<RTTTLPlayer> player;
  player.Unmarshal(envelope);
  // Set before parsing, so a refused melody leaves 2 for the starter to read.
  player->resultCode = 2;
  ZELPlayRTTTL(player);
  HANDLE thread = player->thread;
  // The field is marked before the handle is closed, so that the player's destructor does not
  // close it a second time.
  player->thread = INVALID_HANDLE_VALUE;
  if (thread && thread != INVALID_HANDLE_VALUE) CloseHandle(thread);
  player.Release();
  return 0;
}

}  // namespace

LockedPtr<RTTTLPlayer> RTTTLPlayerStart(HWND window, INT32 device, const char* melody, const char* text,
                                        DWORD timeLimit, DWORD repeatCount, DWORD pauseTime, DWORD flags,
                                        double volume) {
  LockedPtr<RTTTLPlayer> player;
  RTTTLPlayer* p = player.InitNew();
  p->window = window;
  p->device = device;
  p->repeatCount = repeatCount;
  p->pauseTime = pauseTime;
  p->timeLimit = timeLimit;
  p->volume = volume;
  // Other bits from the caller are dropped, above all kRTTTLStarted, which only the player's
  // thread may raise.
  p->flags = (flags & (kRTTTLAsynchronous | kRTTTLTimeLimit)) | kRTTTLOwnThread;
  p->melody = melody ? melody : "";
  if (text) p->text = text;
  if (!SoundThreadStart(
          RTTTLPlayerThread, player.Marshal(1), &p->thread, window, &p->startLook,
          [p] { return !p->alive || (p->flags & kRTTTLStarted); },
          [p] { return p->alive && !(p->flags & kRTTTLAsynchronous); })) {
    return LockedPtr<RTTTLPlayer>();
  }
  return p->alive ? player : LockedPtr<RTTTLPlayer>();
}

INT32 ZELSoundHandleClose(LockedPtr<RTTTLPlayer> player) {
  if (!player.IsSet()) return 2;
  // Clearing `alive` ends the play loop and its waits at their next check. Nothing here waits for
  // the thread, so a handle's close action can call this.
  player->alive = 0;
  player->audio.Release();
  return 0;
}
