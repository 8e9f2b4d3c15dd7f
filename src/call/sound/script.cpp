// The sound table of the global functions object.
#include "call/sound/script.h"

#include <platform/audio.h>
#include <platform/sound.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/handles.h"
#include "browser/renderer.h"
#include "call/sound/devices.h"
#include "call/sound/player.h"
#include "call/sound/recorder.h"
#include "call/sound/rtttl.h"
#include "package/vfshandle.h"

// The object behind a mixer handle.
struct OpenMixerRecord {
  ~OpenMixerRecord() {
    // Runs with the last reference. An explicit close sets `mixer` to null, so the device is not
    // closed twice.
    if (mixer) mixerClose(mixer);
  }
  HMIXER mixer = nullptr;
  UINT mixerId = 0;
  INT32 index = -1;
};

// These specialisations tie each object type to its handle kind. HandleObject compares the kind
// before it unmarshals, so a wrong pairing would let one type's object be read as another.
template <>
struct ZELHandleKindOf<SoundPlayer> {
  static constexpr DWORD value = kSoundHandlePlayer;
};
template <>
struct ZELHandleKindOf<OpenMixerRecord> {
  static constexpr DWORD value = kSoundHandleMixer;
};
template <>
struct ZELHandleKindOf<WaveRecorder> {
  static constexpr DWORD value = kSoundHandleRecorder;
};
template <>
struct ZELHandleKindOf<RawSound> {
  static constexpr DWORD value = kSoundHandleRawSound;
};
template <>
struct ZELHandleKindOf<RTTTLPlayer> {
  static constexpr DWORD value = kSoundHandleRTTTL;
};

std::atomic<SoundCallSourceLookup> g_callSourceLookup{nullptr};
std::atomic<SoundDeviceSetter> g_deviceSetter{nullptr};

void ZELSetSoundCallSourceLookup(SoundCallSourceLookup lookup) {
  // The hooks are atomic, so they can be set while another thread makes a call. Readers load one
  // into a local and test that copy for null.
  g_callSourceLookup.store(lookup);
}

void ZELSetSoundDeviceSetter(SoundDeviceSetter setter) {
  g_deviceSetter.store(setter);
}

namespace {

// A new id needs a row in kSoundFunctions and a case in CodeCall, or else a case in both
// AnswersArray and ArrayCall.
enum : DISPID {
  kPlaySound = 21137,
  kPauseSound = 21138,
  kResumeSound = 21139,
  kStopSound = 21140,
  kGetSoundInfo = 21141,
  kSetSoundPosition = 21142,
  kSetSoundPassword = 21143,
  kQueryAudioDevices = 21150,
  kSetDefaultAudioDevice = 21151,
  kQueryPreferredAudioDevices = 21154,
  kRecordSound = 21200,
  kSaveRawSound = 21201,
  kSetSoundInfo = 21202,
  kBeep = 1030,
  kPlayRTTTL = 21300,
  kPauseRTTTL = 21301,
  kResumeRTTTL = 21302,
  kStopRTTTL = 21303,
  kOpenMixer = 21000,
  kCloseMixer = 21002,
  kMixerPerformAction = 21003,
};

const SoundFunctionRow* RowOf(DISPID id) {
  for (const SoundFunctionRow& row : kSoundFunctions) {
    if (row.id == id) return &row;
  }
  // Null means that the id belongs to another function table, and ZELCCInvokeSound then answers
  // that the member is not found.
  return nullptr;
}

// One call: its container, arguments and result.
struct Call {
  CZELDispatchEx* object;
  ZELContainerRef page;
  ZELContainerPtr base;  // the container record with the sound switches, when the page has one
  DISPPARAMS* params;
  // ZELCCInvokeSound compares the argument count with the function's row before any of these
  // accessors run, so a function may read just the indexes its row allows.
  VARIANT* Arg(UINT index) const { return ZELArgument(params, index); }
  LONG Int(UINT index) const { return VariantToInt(*Arg(index)); }
  double Double(UINT index) const { return VariantToDouble(*Arg(index)); }
  std::string Text(UINT index) const {
    // The converted text is a heap block that must be freed here. A null result becomes an empty
    // string, so callers have no null to handle.
    char* text = VariantToAnsiAlloc(*Arg(index), 0);
    std::string out = text ? text : "";
    HeapFreeExt(text);
    return out;
  }
  std::string Path(UINT index) const {
    char* text = ZELVariantToFilePath(Arg(index));
    std::string out = text ? text : "";
    HeapFreeExt(text);
    return out;
  }
  // A device argument: -1 is the container's default.
  INT32 Device(UINT index, bool recording) const {
    const LONG device = Int(index);
    // An explicit device passes through unchanged. Without a container record there is no default
    // to look up, and -1 itself is handed on.
    if (device != -1 || !base.IsSet()) return device;
    return recording ? base->micDevice.load() : base->speakerDevice.load();
  }
  DWORD Owner() const { return page ? page->Id() : 0; }
};

// The object of a handle argument of the kind, or empty (no handle, another kind, no object).
template <class T>
LockedPtr<T> HandleObject(const VARIANT* value) {
  LockedPtr<T> object;
  CZELDispatchEx* handle = ZELVariantToDispatchEx(value);
  // Script may pass any value here, so the class and the user data are checked before the data is
  // used as a handle key.
  if (!handle || !ZELDispatchIsClass(handle, u"ZELHandle") || !handle->userData) return object;
  LockedPtr<ZELHandleRecord> record = ZELHandleFromKey(static_cast<const char*>(handle->userData));
  // The kind must match before Unmarshal, which takes the envelope's object to be a T without a
  // check of its own here.
  if (!record.IsSet() || record->kind != ZELHandleKindOf<T>::value || !record->envelope) return object;
  object.Unmarshal(record->envelope);
  return object;
}

// A result array: [code], or [0, handle] for a started object.
template <class T>
void Started(JSARRAY* array, const Call& call, const LockedPtr<T>& object, INT32 code) {
  // With no object the array keeps the code 2 it was created with. With an object whose code is an
  // error, that code is reported and no handle is made.
  if (!object.IsSet()) return;
  ZELSetResultCode(array, static_cast<DWORD>(code));
  if (code == kSoundNoError) ZELHandlePush(array, call.Owner(), object);
}

void PlaySound(const Call& call, JSARRAY* result) {
  SoundPlayRequest request;
  request.window = call.page->Window();
  // Empty when argument 0 is not a raw sound's handle.
  request.sound = HandleObject<RawSound>(call.Arg(0));
  if (IsDispatchVarType(call.Arg(1)->vt) && ZELDispatchIsClass(ZELVariantToDispatchEx(call.Arg(1)), u"ZELSIP")) {
    // A call's sound source belongs to the call media; a call without one cannot take the sound.
    const SoundCallSourceLookup lookup = g_callSourceLookup.load();
    request.call = lookup != nullptr ? lookup(ZELVariantToDispatchEx(call.Arg(1))) : nullptr;
    // Returning without a code leaves the array at [2], which is how the functions below report
    // failure too.
    if (!request.call) return;
  } else {
    request.device = call.Device(1, false);
  }
  request.path = call.Path(2);
  request.password = call.Text(3);
  request.playTime = static_cast<DWORD>(call.Int(4));
  request.repeatCount = static_cast<DWORD>(call.Int(5));
  request.pauseTime = static_cast<DWORD>(call.Int(6));
  request.volume = call.Double(7);
  // Only these two bits are taken from script; the player's other flags cannot be set from there.
  request.flags = static_cast<DWORD>(call.Int(8)) & (kSoundAsynchronous | kSoundPlayTime);
  LockedPtr<SoundPlayer> player = SoundPlayerStart(request);
  if (player.IsSet()) Started(result, call, player, player->resultCode);
}

void RecordSound(const Call& call, JSARRAY* result) {
  const INT32 device = call.Device(0, true);
  const std::string path = call.Path(5), password = call.Text(6);
  LockedPtr<WaveRecorder> recorder =
      WaveRecorderStart(call.page->Window(), device, static_cast<DWORD>(call.Int(2)), static_cast<DWORD>(call.Int(3)),
                        static_cast<DWORD>(call.Int(4)), path.c_str(), password.c_str(), call.Double(7));
  if (recorder.IsSet()) Started(result, call, recorder, recorder->resultCode);
}

void GetSoundInfo(const Call& call, JSARRAY* result) {
  const std::string path = call.Path(0);
  auto info = std::make_unique<SoundInfo>();
  std::memset(info.get(), 0, sizeof *info);
  // The record is zeroed before the read, and a file that cannot be read leaves the result at [2].
  if (!SoundInfoRead(path.c_str(), info.get())) return;
  ZELSetResultCode(result, 0);
  JSArrayPushUInt(result, info->formatTag);
  JSArrayPushUInt(result, info->channels);
  JSArrayPushUInt(result, info->sampleRate);
  JSArrayPushUInt(result, info->avgBytesPerSec);
  JSArrayPushUInt(result, info->blockAlign);
  JSArrayPushUInt(result, info->bitsPerSample);
  JSArrayPushDouble(result, LL_APPEND, info->durationMs);
  JSArrayPushBool(result, info->chunk.body[0] != 0);
  // Forces a terminator into the chunk's last byte, so that the description, which is read up to
  // its terminator, cannot run past the chunk.
  info->chunk.body[kSoundChunkBytes - 1] = 0;
  JSArrayPushString(result, reinterpret_cast<const char*>(info->chunk.body + kSoundDescriptionOffset));
}

void SetSoundInfo(const Call& call, JSARRAY* result) {
  const std::string path = call.Path(0), password = call.Text(1), description = call.Text(2);
  auto info = std::make_unique<SoundInfo>();
  std::memset(info.get(), 0, sizeof *info);
  if (!SoundInfoRead(path.c_str(), info.get())) return;
  // Only WAV files take a header and a chunk.
  if (!SoundPathHasExtension(path.c_str(), "wav")) {
    ZELSetResultCode(result, kSoundNotApplicable);
    return;
  }
  if (info->hasChunk) {
    // The check gets a copy because it takes a modifiable chunk, while info->chunk is written back
    // to the file below and must keep what was read.
    SoundChunk probe = info->chunk;
    if (!SoundPasswordCheck(password.c_str(), &probe, info->channels, info->sampleRate, info->bitsPerSample)) {
      ZELSetResultCode(result, kSoundNotAcceptable);
      return;
    }
  }
  // Share mode 0 keeps others from opening the file while its header and chunk are being replaced.
  HANDLE file = CreateFileExt(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return;
  if (info->hasChunk) {
    // The chunk is the last part of the file. Cutting it off before the header is written keeps
    // the old one from staying behind in the audio.
    SetFilePointerExt(file, FILE_END, -static_cast<LONG>(kSoundChunkFileBytes));
    SetEndOfFileExt(file);
  }
  // The field keeps its terminator: a longer description is cut.
  std::memset(info->chunk.body + kSoundDescriptionOffset, 0, kSoundDescriptionBytes);
  // At most kSoundDescriptionBytes - 1 bytes are copied over the zeroed field, so its last byte
  // stays 0.
  std::memcpy(info->chunk.body + kSoundDescriptionOffset, description.data(),
              std::min<size_t>(description.size(), kSoundDescriptionBytes - 1));
  // A new password on a file without a chunk enciphers its audio as a password change does.
  const bool newPassword = !info->hasChunk && !password.empty();
  // For a new password the file is first written without one, so that SoundSetPassword can then
  // change it from empty to the new password.
  const BOOL written = ZELWaveFileWriteHeader(&info->chunk, file, newPassword ? "" : password.c_str(), info->channels,
                                              info->sampleRate, info->bitsPerSample);
  // Must come before SoundSetPassword, which gets the path: this handle shares the file with
  // nobody.
  CloseHandleExt(&file);
  if (!written) return;
  ZELSetResultCode(result, newPassword ? SoundSetPassword(password.c_str(), path.c_str(), "") : 0);
}

void StopSound(const Call& call, JSARRAY* result) {
  // One script function stops both kinds of object. HandleObject is empty for another kind, so a
  // recorder's handle falls through to the second lookup.
  if (LockedPtr<SoundPlayer> player = HandleObject<SoundPlayer>(call.Arg(0)); player.IsSet()) {
    ZELPlaySoundClose(player);
    ZELSetResultCode(result, 0);
    return;
  }
  LockedPtr<WaveRecorder> recorder = HandleObject<WaveRecorder>(call.Arg(0));
  if (!recorder.IsSet()) return;
  const INT32 code = ZELRecordSoundClose(recorder);
  ZELSetResultCode(result, static_cast<DWORD>(code));
  if (code != kSoundNoError) return;
  // A stopped recording answers [0, handle], where the handle holds the recorded samples as a raw
  // sound. That handle can be passed to ZELPlaySound or ZELSaveRawSound.
  ZELHandlePush(result, call.Owner(), WaveRecorderTakeRawSound(recorder));
}

void PlayRTTTL(const Call& call, JSARRAY* result) {
  const INT32 device = call.Device(1, false);
  char* expanded = VariantToExpandedText(0, *call.Arg(2));
  const std::string melody = expanded ? expanded : "", text = call.Text(3);
  HeapFreeExt(expanded);
  LockedPtr<RTTTLPlayer> player =
      RTTTLPlayerStart(call.page->Window(), device, melody.c_str(), text.c_str(), static_cast<DWORD>(call.Int(4)),
                       static_cast<DWORD>(call.Int(5)), static_cast<DWORD>(call.Int(6)),
                       static_cast<DWORD>(call.Int(8)) & (kRTTTLAsynchronous | kRTTTLTimeLimit), call.Double(7));
  if (player.IsSet()) Started(result, call, player, player->resultCode);
}

// One device of a class as its array: index, mixer id, maker, product, driver version, name, an
// empty text, the device interface path, formats and channels.
void PushDevice(JSARRAY* list, UINT index, INT32 mixerId, WORD maker, WORD product, DWORD version, const char* name,
                const WCHAR* interfacePath, DWORD formats, DWORD channels) {
  // Scripts read these entries by position, so the order and the empty text must stay as they are.
  JSARRAY device{};
  JSArrayInit(&device);
  JSArrayPushUInt(&device, index);
  JSArrayPushInt(&device, mixerId);
  JSArrayPushUInt(&device, maker);
  JSArrayPushUInt(&device, product);
  JSArrayPushUInt(&device, version);
  JSArrayPushString(&device, name);
  JSArrayPushString(&device, "");
  VARIANT path;
  VariantInit(&path);
  VariantFromWide(&path, interfacePath);
  JSArrayPushVariant(&device, &path);
  VariantClear(&path);
  // Pushed as signed: a mask with its top bit set appears as a negative number in script.
  JSArrayPushInt(&device, static_cast<LONG>(formats));
  JSArrayPushInt(&device, static_cast<LONG>(channels));
  JSArrayPushArray(list, &device);
  JSArrayDestroy(&device);
}

std::string Ansi(const WCHAR* text) {
  char* converted = WideToAnsi(text, 0);
  std::string out = converted ? converted : "";
  HeapFreeExt(converted);
  return out;
}

void QueryAudioDevices(const Call& call, JSARRAY* result) {
  const LONG deviceClass = call.Int(0);
  if (deviceClass < 0 || deviceClass > 2) return;
  // Class 0 lists the inputs, 1 the outputs and 2 the mixers.
  const UINT count = deviceClass == 0 ? waveInGetNumDevs() : deviceClass == 1 ? waveOutGetNumDevs() : mixerGetNumDevs();
  if (count == 0) {
    ZELSetResultCode(result, kSoundNotFound);
    return;
  }
  // The result is [0, device, device, ...]. A device whose capabilities cannot be read is skipped,
  // so its place in the list may differ from its index; the index is therefore the first entry of
  // each device.
  ZELSetResultCode(result, 0);
  for (UINT i = 0; i < count; ++i) {
    WCHAR path[1024] = {};
    // -1 stands for no mixer. It is set again after a failed lookup, in case the call changed the
    // variable.
    UINT mixerId = static_cast<UINT>(-1);
    if (deviceClass == 2) {
      MIXERCAPSA caps{};
      if (mixerGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
      // The mixer functions accept a device number in place of a handle when the object flag says
      // so, hence the cast of the index.
      if (mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(i)), &mixerId, MIXER_OBJECTF_MIXER) !=
          MMSYSERR_NOERROR) {
        mixerId = static_cast<UINT>(-1);
      }
      PushDevice(result, i, static_cast<INT32>(mixerId), caps.wMid, caps.wPid, caps.vDriverVersion, caps.szPname, path,
                 caps.fdwSupport, caps.cDestinations);
      continue;
    }
    const bool input = deviceClass == 0;
    WORD maker = 0, product = 0, channels = 0;
    DWORD version = 0, formats = 0;
    std::string name;
    if (input) {
      WAVEINCAPSW caps{};
      if (waveInGetDevCapsW(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
      maker = caps.wMid, product = caps.wPid, version = caps.vDriverVersion, formats = caps.dwFormats;
      channels = caps.wChannels, name = Ansi(caps.szPname);
      // Input paths are asked with the smaller limit.
      waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(i)), DRV_QUERYDEVICEINTERFACE,
                    reinterpret_cast<DWORD_PTR>(path), 260);
    } else {
      WAVEOUTCAPSA caps{};
      if (waveOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
      maker = caps.wMid, product = caps.wPid, version = caps.vDriverVersion, formats = caps.dwFormats;
      channels = caps.wChannels, name = caps.szPname;
      // The size is in bytes, so the 1024 wide characters count as 2048. If the query fails, the
      // zeroed buffer gives an empty path.
      waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(i)), DRV_QUERYDEVICEINTERFACE,
                     reinterpret_cast<DWORD_PTR>(path), sizeof path);
    }
    if (mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(i)), &mixerId,
                   input ? MIXER_OBJECTF_WAVEIN : MIXER_OBJECTF_WAVEOUT) != MMSYSERR_NOERROR) {
      mixerId = static_cast<UINT>(-1);
    }
    PushDevice(result, i, static_cast<INT32>(mixerId), maker, product, version, name.c_str(), path, formats, channels);
  }
}

void QueryPreferredAudioDevices(JSARRAY* result) {
  DWORD input = static_cast<DWORD>(-1), output = static_cast<DWORD>(-1), status = 0;
  // The message is sent to the wave mapper, not to a device, and asks for the preferred device for
  // voice communication. A failed query gives -1, which script sees as 4294967295 because it is
  // pushed unsigned.
  if (waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(WAVE_MAPPER)), DRVM_MAPPER_CONSOLEVOICECOM_GET,
                    reinterpret_cast<DWORD_PTR>(&input), reinterpret_cast<DWORD_PTR>(&status)) != MMSYSERR_NOERROR) {
    input = static_cast<DWORD>(-1);
  }
  if (waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)), DRVM_MAPPER_CONSOLEVOICECOM_GET,
                     reinterpret_cast<DWORD_PTR>(&output), reinterpret_cast<DWORD_PTR>(&status)) != MMSYSERR_NOERROR) {
    output = static_cast<DWORD>(-1);
  }
  ZELSetResultCode(result, 0);
  JSArrayPushUInt(result, input);
  JSArrayPushUInt(result, output);
}

void OpenMixer(const Call& call, JSARRAY* result) {
  LockedPtr<OpenMixerRecord> mixer;
  OpenMixerRecord* m = mixer.InitNew();
  const LONG index = call.Int(0);
  // On failure the locked pointer goes out of scope here and destroys the record, so no handle is
  // left for a mixer that did not open.
  if (!MixerOpenDevice(call.page->Window(), &m->mixer, static_cast<UINT>(index), &m->mixerId)) return;
  m->index = index;
  ZELSetResultCode(result, 0);
  ZELHandlePush(result, call.Owner(), mixer);
}

void MixerPerformActionCall(const Call& call, JSARRAY* result) {
  LockedPtr<OpenMixerRecord> mixer = HandleObject<OpenMixerRecord>(call.Arg(0));
  // The handle can outlive its mixer: after ZELCloseMixer the record still exists, but with a null
  // mixer.
  if (!mixer.IsSet() || !mixer->mixer) return;
  // Goes both ways: it carries the new setting in for a set action and the current one out for a
  // get action. Only the get actions append it to the result.
  DWORD value = static_cast<DWORD>(call.Int(3));
  const LONG action = call.Int(4);
  if (!MixerPerformAction(mixer->mixer, &value, static_cast<DWORD>(call.Int(1)), static_cast<DWORD>(call.Int(2)),
                          action)) {
    return;
  }
  ZELSetResultCode(result, 0);
  if (action == MIXER_ACTION_GET_VOLUME || action == MIXER_ACTION_GET_MUTE || action == MIXER_ACTION_GET_BOOST) {
    JSArrayPushInt(result, static_cast<LONG>(value));
  }
}

// The functions that answer a code.
LONG CodeCall(const Call& call, DISPID id) {
  switch (id) {
    case kSetSoundPassword: {
      const std::string path = call.Path(0), oldPassword = call.Text(1), newPassword = call.Text(2);
      // The order differs from the script's: script passes path, old and new password, while this
      // call takes the new one first.
      return SoundSetPassword(newPassword.c_str(), path.c_str(), oldPassword.c_str());
    }
    case kSetSoundPosition:
    case kPauseSound:
    case kResumeSound: {
      LockedPtr<SoundPlayer> player = HandleObject<SoundPlayer>(call.Arg(0));
      if (!player.IsSet()) return 2;
      if (id == kSetSoundPosition) return SoundPlayerSetPosition(player, call.Double(1));
      return id == kPauseSound ? SoundPlayerPause(player) : SoundPlayerResume(player);
    }
    case kSaveRawSound: {
      LockedPtr<RawSound> sound = HandleObject<RawSound>(call.Arg(0));
      const std::string path = call.Path(1);
      return sound.IsSet() ? RawSoundSave(sound, path.c_str()) : 2;
    }
    case kBeep:
      // Beep returns only when the tone has ended, so the script thread waits for the whole
      // duration.
      return Beep(static_cast<DWORD>(call.Int(0)), static_cast<DWORD>(call.Int(1))) ? 0 : 2;
    case kPauseRTTTL:
    case kResumeRTTTL:
    case kStopRTTTL: {
      LockedPtr<RTTTLPlayer> player = HandleObject<RTTTLPlayer>(call.Arg(0));
      if (!player.IsSet()) return 2;
      if (id == kStopRTTTL) return ZELSoundHandleClose(player);
      // Only the flag changes here. The player's thread reads it between notes, so a note already
      // sounding is finished first.
      player->paused = id == kPauseRTTTL ? 1 : 0;
      return 0;
    }
    case kSetDefaultAudioDevice: {
      // Stored all the same; the answer comes from the container's voice engine, which the call
      // media attach (none here).
      const LONG deviceClass = call.Int(0), index = call.Int(1);
      // Later calls with device -1 pick this value up through Call::Device.
      if (call.base.IsSet() && deviceClass == 0) call.base->micDevice = index;
      if (call.base.IsSet() && deviceClass == 1) call.base->speakerDevice = index;
      const SoundDeviceSetter setter = g_deviceSetter.load();
      // The setter is called only for an input or output device and with a voice engine present.
      // In other cases the answer is 2, even though the container may have stored the new default.
      if (call.base.IsSet() && call.base->voiceEngine != nullptr && setter != nullptr &&
          (deviceClass == 0 || deviceClass == 1)) {
        return setter(call.base->voiceEngine, deviceClass, index);
      }
      return 2;
    }
    case kCloseMixer: {
      LockedPtr<OpenMixerRecord> mixer = HandleObject<OpenMixerRecord>(call.Arg(0));
      if (!mixer.IsSet() || !mixer->mixer) return 2;
      const MMRESULT closed = mixerClose(mixer->mixer);
      // Cleared whatever the close returned, so that neither the handle's close action nor the
      // record's destructor closes the mixer again.
      mixer->mixer = nullptr;
      return closed == MMSYSERR_NOERROR ? 0 : 2;
    }
    default:
      return 2;
  }
}

void ArrayCall(const Call& call, DISPID id, JSARRAY* result) {
  switch (id) {
    case kPlaySound:
      return PlaySound(call, result);
    case kRecordSound:
      return RecordSound(call, result);
    case kGetSoundInfo:
      return GetSoundInfo(call, result);
    case kSetSoundInfo:
      return SetSoundInfo(call, result);
    case kStopSound:
      return StopSound(call, result);
    case kPlayRTTTL:
      return PlayRTTTL(call, result);
    case kQueryAudioDevices:
      return QueryAudioDevices(call, result);
    case kQueryPreferredAudioDevices:
      return QueryPreferredAudioDevices(result);
    case kOpenMixer:
      return OpenMixer(call, result);
    case kMixerPerformAction:
      return MixerPerformActionCall(call, result);
    default:
      return;
  }
}

// Must list the same ids as ArrayCall. An id missing here would go to CodeCall and answer 2
// without running its function.
bool AnswersArray(DISPID id) {
  switch (id) {
    case kPlaySound:
    case kRecordSound:
    case kGetSoundInfo:
    case kSetSoundInfo:
    case kStopSound:
    case kPlayRTTTL:
    case kQueryAudioDevices:
    case kQueryPreferredAudioDevices:
    case kOpenMixer:
    case kMixerPerformAction:
      return true;
    default:
      return false;
  }
}

// The end events of players, delivered to the page of the owner window with the object's handle.
template <class T>
void DeliverEnd(HWND window, const char* event, const void* object) {
  ZELContainerRef page = ZELGetBaseContainer(window);
  // The window's page may be gone by the time a sound ends; the event is then dropped.
  if (!page) return;
  JSARRAY arguments{};
  JSArrayInit(&arguments);
  // The cast holds only if T matches the type the sender passed, which DeliverSoundEvent ensures
  // by choosing T from the kind.
  ZELHandlePush(&arguments, page->Id(), *static_cast<const LockedPtr<T>*>(object));
  VARIANT answer;
  VariantInit(&answer);
  ZELDeliverAPCEx(window, event, &arguments, &answer, ZELAPC_NOCALLER, nullptr, 0, nullptr, page);
  VariantClear(&answer);
  JSArrayDestroy(&arguments);
}

// What closing a sound handle does to its object: players and recorders stop, a raw sound lets go
// of its samples, a mixer closes. Run under the handle table's lock, so none of them may wait for
// a thread that makes handles.
template <class T>
LockedPtr<T> Wrapped(ZELHandleRecord* record) {
  LockedPtr<T> object;
  // No kind check is needed, because each close action is registered for a single kind.
  if (record->envelope) object.Unmarshal(record->envelope);
  return object;
}
void ClosePlayerHandle(ZELHandleRecord* record) {
  if (LockedPtr<SoundPlayer> player = Wrapped<SoundPlayer>(record); player.IsSet()) ZELPlaySoundClose(player);
}
void CloseRecorderHandle(ZELHandleRecord* record) {
  if (LockedPtr<WaveRecorder> recorder = Wrapped<WaveRecorder>(record); recorder.IsSet()) ZELRecordSoundClose(recorder);
}
void CloseRTTTLHandle(ZELHandleRecord* record) {
  // Needs no test for an empty pointer, since ZELSoundHandleClose answers 2 for one.
  ZELSoundHandleClose(Wrapped<RTTTLPlayer>(record));
}
void CloseRawSoundHandle(ZELHandleRecord* record) {
  // Swapping with an empty vector frees the samples' memory at once, where clear() would keep the
  // capacity. The raw sound itself may live on through other references.
  if (LockedPtr<RawSound> sound = Wrapped<RawSound>(record); sound.IsSet()) std::vector<BYTE>().swap(sound->data);
}
void CloseMixerHandle(ZELHandleRecord* record) {
  LockedPtr<OpenMixerRecord> mixer = Wrapped<OpenMixerRecord>(record);
  if (!mixer.IsSet() || !mixer->mixer) return;
  mixerClose(mixer->mixer);
  mixer->mixer = nullptr;
}

void DeliverSoundEvent(HWND window, const char* event, DWORD kind, const void* object) {
  // Recorders, raw sounds and mixers have no end event, so their kinds pass through without
  // effect.
  if (!window || !object) return;
  if (kind == kSoundHandlePlayer) DeliverEnd<SoundPlayer>(window, event, object);
  if (kind == kSoundHandleRTTTL) DeliverEnd<RTTTLPlayer>(window, event, object);
}

}  // namespace

// Name, id and exact argument count. The same rows serve to add the members and to check calls, so
// a wrong count makes its function impossible to call.
const SoundFunctionRow kSoundFunctions[21] = {
    {u"ZELPlaySound", kPlaySound, 9},
    {u"ZELRecordSound", kRecordSound, 9},
    {u"ZELGetSoundInfo", kGetSoundInfo, 2},
    {u"ZELSetSoundInfo", kSetSoundInfo, 4},
    {u"ZELSetSoundPassword", kSetSoundPassword, 3},
    {u"ZELSetSoundPosition", kSetSoundPosition, 2},
    {u"ZELStopSound", kStopSound, 1},
    {u"ZELPauseSound", kPauseSound, 1},
    {u"ZELResumeSound", kResumeSound, 1},
    {u"ZELSaveRawSound", kSaveRawSound, 3},
    {u"ZELBeep", kBeep, 3},
    {u"ZELPlayRTTTL", kPlayRTTTL, 9},
    {u"ZELPauseRTTTL", kPauseRTTTL, 1},
    {u"ZELResumeRTTTL", kResumeRTTTL, 1},
    {u"ZELStopRTTTL", kStopRTTTL, 1},
    {u"ZELQueryAudioDevices", kQueryAudioDevices, 2},
    {u"ZELQueryPreferredAudioDevices", kQueryPreferredAudioDevices, 0},
    {u"ZELSetDefaultAudioDevice", kSetDefaultAudioDevice, 3},
    {u"ZELOpenMixer", kOpenMixer, 1},
    {u"ZELMixerPerformAction", kMixerPerformAction, 6},
    {u"ZELCloseMixer", kCloseMixer, 1},
};

HRESULT ZELCCInvokeSound(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO*, IServiceProvider*) {
  // In this state the call only adds the function names to the object; no function runs and no
  // arguments are read.
  if (object->callState & ZELCALL_CREATE) {
    for (const SoundFunctionRow& row : kSoundFunctions)
      ZELDispatchAddMember(row.name, object, row.id, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  // Done before the checks, so that each error return leaves the caller with an empty result.
  if (result) VariantClear(result);
  // Every other table's id passes here: the id is checked before the page is looked up.
  const SoundFunctionRow* row = RowOf(id);
  if (!row || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  Call call{object, ZELGetBaseContainer(object->owner), ZELGetBaseContainerPtr(object->owner), params};
  if (!call.page) return DISP_E_MEMBERNOTFOUND;
  // The count must match exactly, as there are no optional arguments. The accessors of Call depend
  // on this check.
  if (ZELArgumentCount(params) != row->arguments) return DISP_E_BADPARAMCOUNT;
  if (!AnswersArray(id)) {
    const LONG code = CodeCall(call, id);
    if (result) VariantFromInt(result, code);
    return S_OK;
  }
  JSARRAY array{};
  JSArrayInit(&array);
  // The array starts as [2], so a function that returns early has already answered failure.
  // Success replaces the code and adds its values behind it.
  JSArrayPushUInt(&array, 2);
  ArrayCall(call, id, &array);
  if (result) JSArrayToSafeArrayOut(result, &array);
  // The function runs even when the caller wants no result; the array is then just destroyed.
  JSArrayDestroy(&array);
  return S_OK;
}

void ZELSoundRegisterFunctions() {
  ZELAddGlobalFunctionTable(ZELCCInvokeSound);
  // Connects the players' end events to the pages: SoundRaiseEvent in the ring-tone player hands
  // over a kind and a pointer, and DeliverSoundEvent turns them into a script call.
  SoundSetEventHook(DeliverSoundEvent);
  ZELHandleSetCloseAction(kSoundHandlePlayer, ClosePlayerHandle);
  ZELHandleSetCloseAction(kSoundHandleRecorder, CloseRecorderHandle);
  ZELHandleSetCloseAction(kSoundHandleRTTTL, CloseRTTTLHandle);
  ZELHandleSetCloseAction(kSoundHandleRawSound, CloseRawSoundHandle);
  ZELHandleSetCloseAction(kSoundHandleMixer, CloseMixerHandle);
}
