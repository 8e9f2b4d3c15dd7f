// The media, recording, hold and header members of a ZELSIP object.
#include "call/zelsip/media.h"

#include <platform/files.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/heap.h"
#include "base/strings.h"
#include "base/variants.h"
#include "call/agent/events.h"
#include "call/agent/hold.h"
#include "call/media/callmedia.h"
#include "call/media/hooks.h"
#include "call/media/voiceengine.h"
#include "call/recording/recording.h"
#include "call/sound/player.h"
#include "media/voice/voe_audio_processing.h"
#include "package/vfs.h"
#include "sip/builder.h"
#include "sip/services.h"

namespace {

// Stands in for a number in the result objects when the object has no transaction. CodecInfo uses
// 0 instead for the addresses and port of a live transaction that has no media record, so a script
// can tell the two cases apart.
constexpr DWORD kNoMediaId = 0xFFFFFFFFu;

// The argument or put value as ANSI text (never null; HeapFreeExt).
std::string AnsiText(const VARIANT* value, size_t limit) {
  // An absent argument, a value that cannot be converted and an empty text all come out as an
  // empty string, so callers need to test only for empty. Text longer than the limit is cut
  // without an error.
  if (value == nullptr) return std::string();
  char* text = VariantToAnsiAlloc(*value, 0);
  std::string result = text != nullptr ? std::string(text, std::min(std::strlen(text), limit)) : std::string();
  HeapFreeExt(text);
  return result;
}

// Blanks and one pair of enclosing quotes removed.
std::string Trimmed(std::string text) {
  // StrTrimQuotes edits a C string in place, so it works on a writable copy that ends in NUL. The
  // result is read back up to the first NUL, which also drops anything after a NUL inside the
  // text.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  StrTrimQuotes(buffer.data());
  return std::string(buffer.data());
}

// Holds only for a property put, where COM passes the new value as the first entry of rgvarg.
// Callers must check IsPut first, because a property read may carry no arguments at all.
const VARIANT& PutValue(ZELSIPCall& call) {
  return call.params->rgvarg[0];
}

// Both put forms count as a write; any other call is handled as a read by the members that serve
// both directions.
bool IsPut(ZELSIPCall& call) {
  return (call.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
}

// Looks up the media record without creating one, so reading a property leaves the call unchanged.
// Null means no transaction, no record yet, or an Extra object of another type, and readers turn
// that into false, 0 or an empty answer.
CallMedia* ExistingMedia(const SIPTransactionPtr& t) {
  return t.IsSet() ? dynamic_cast<CallMedia*>(t->Media.Extra.get()) : nullptr;
}

// The voice-engine wrapper the call uses: its media record's, else the program's.
VOICEENGINE* WrapperOf(const SIPTransactionPtr& t) {
  // Callers must allow for null here, since the program-wide engine is returned as it is; Volume
  // and ApplyConferenceProcessing both test for it.
  if (t.IsSet() && t->Media.VoiceEngine.Wrapper != nullptr) return t->Media.VoiceEngine.Wrapper;
  return SIPGetVoiceEngine();
}

// The pointer refers to storage inside the transaction, so it needs a set transaction and must not
// be kept beyond it. It is used here for log lines.
const char* ToUser(const SIPTransactionPtr& t) {
  return t->To.Address.User;
}

// ---- Codecs and ports ----

HRESULT SetCodecs(ZELSIPCall& call) {
  // Works in two modes picked by the second argument: 0 empties the call's codec list, anything
  // else appends the one codec described by the first argument. A page therefore sets its order of
  // preference by one clearing call followed by one call per codec.
  const SIPTransactionPtr& t = call.transaction;
  if (!t.IsSet()) return ZELSIPReturnInt(call.result, 502);
  const LONG add = VariantToInt(*ZELArgument(call.params, 1));
  // Held to the end of the function, so the count and the array change together for other code
  // that takes the same lock.
  SIPLockScope lock;
  SIPCallMedia& media = t->Media;
  if (add == 0) {
    media.CodecCount = 0;
    std::memset(media.Codecs, 0, sizeof media.Codecs);
    return ZELSIPReturnInt(call.result, 0);
  }
  // The expected form is name, payload, rate, with the last two optional. "PCMU,0,8000" gives all
  // three, while "PCMU" alone leaves payload and rate at -1. Empty text, or text that starts with
  // a comma, matches nothing and answers 2. The width 128 in the format leaves room for the NUL in
  // name[129], so the two must change together.
  const std::string text = AnsiText(ZELArgument(call.params, 0), 1024);
  char name[129] = {};
  int payload = -1;
  int rate = -1;
  if (std::sscanf(text.c_str(), "%128[^,],%d,%d", name, &payload, &rate) < 1) return ZELSIPReturnInt(call.result, 2);
  StrTrim(name);
  CodecInst* found = nullptr;
  if (SIPFindCodec(WrapperOf(t), name, rate, &found) != 1 || found == nullptr) {
    return ZELSIPReturnInt(call.result, 2);
  }
  // The codec is copied by value before the found entry is freed, because the entry is a heap
  // allocation this function has to release.
  CodecInst codec = *found;
  HeapFreeExt(found);
  // A payload from the text replaces the engine's own number, and -1 keeps it. The telephone-event
  // rule comes afterwards and wins: "telephone-event,96,8000" is still stored with payload 101.
  if (payload != -1) codec.pltype = payload;
  if (strcasecmp(codec.plname, "telephone-event") == 0) codec.pltype = 101;
  // A full list refuses the new codec with 2 and keeps the ones already there; the check must come
  // before the write that uses CodecCount as its index.
  if (media.CodecCount >= SIP_MAX_CALL_CODECS) return ZELSIPReturnInt(call.result, 2);
  media.Codecs[media.CodecCount++] = codec;
  return ZELSIPReturnInt(call.result, 0);
}

// Answers 0 whether or not there was a transaction to set the range on, so the result does not
// show that the range was applied.
HRESULT SetPortRange(ZELSIPCall& call) {
  if (call.transaction.IsSet()) {
    SIPSetRTPPortRange(call.transaction, VariantToInt(*ZELArgument(call.params, 0)),
                       VariantToInt(*ZELArgument(call.params, 1)));
  }
  return ZELSIPReturnInt(call.result, 0);
}

// ---- Devices, mutes and volumes ----

HRESULT SetDevice(ZELSIPCall& call, bool microphone) {
  // The chosen index is stored in the transaction before the engine is asked to switch, so the
  // choice stays recorded even when the engine refuses it and the member answers 2.
  const SIPTransactionPtr& t = call.transaction;
  if (!t.IsSet()) return ZELSIPReturnInt(call.result, 502);
  const LONG index = VariantToInt(*ZELArgument(call.params, 0));
  const ZELContainerPtr container = SIPCallContainer(t);
  int answer;
  if (microphone) {
    t->MicrophoneDevice = index;
    answer = SIPVoiceEngineSetRecordingDevice(&t->Media.VoiceEngine, container, index);
  } else {
    t->SpeakerDevice = index;
    answer = SIPVoiceEngineSetPlayoutDevice(&t->Media.VoiceEngine, container, index);
  }
  return ZELSIPReturnInt(call.result, answer == 0 ? 0 : 2);
}

// One routine serves both audio switches through a pointer to the CallMedia field. Writing goes
// through SIPCallMediaOf, whose result is used without a null test, while reading uses
// ExistingMedia and reports false when there is no record.
HRESULT Switch(ZELSIPCall& call, std::atomic<LONG> CallMedia::*field) {
  const SIPTransactionPtr& t = call.transaction;
  if (IsPut(call)) {
    if (t.IsSet()) (SIPCallMediaOf(t)->*field) = VariantToBool(PutValue(call)) ? 1 : 0;
    return S_OK;
  }
  CallMedia* media = ExistingMedia(t);
  return ZELSIPReturnBool(call.result, media != nullptr && (media->*field).load() != 0);
}

// Converts between the script's percent and the engine's scale of 0 to 255. With no transaction or
// no engine, a write is ignored and a read answers -1.
HRESULT Volume(ZELSIPCall& call, bool microphone) {
  const SIPTransactionPtr& t = call.transaction;
  VOICEENGINE* wrapper = t.IsSet() ? WrapperOf(t) : nullptr;
  if (IsPut(call)) {
    if (wrapper == nullptr) return S_OK;
    const LONG percent = VariantToInt(PutValue(call));
    // Negative percentages become 0. The product is computed in 64 bits so that a large argument
    // cannot overflow before the division. 100 gives 255, and 50 gives 12750 / 100 = 127.
    const int value = percent < 0 ? 0 : static_cast<int>(255LL * percent / 100);
    if (microphone) {
      wrapper->SetMicrophoneVolume(value);
    } else {
      wrapper->SetSpeakerVolume(value);
    }
    return S_OK;
  }
  if (wrapper == nullptr) return ZELSIPReturnInt(call.result, -1);
  const int volume = microphone ? wrapper->GetMicrophoneVolume() : wrapper->GetSpeakerVolume();
  // A negative engine answer means failure and becomes -1. The division drops the fraction, so a
  // level of 127 reads as 12700 / 255 = 49.
  return ZELSIPReturnInt(call.result, volume < 0 ? -1 : volume * 100 / 255);
}

HRESULT HasInputConnector(ZELSIPCall& call) {
  CallMedia* media = ExistingMedia(call.transaction);
  bool active = false;
  if (media != nullptr) {
    // Two locks are taken in a fixed order: soundLock while the sound pointer is tested and
    // followed, then the sound's own lock while its active flag is read. Code that needs both must
    // keep this order to avoid a deadlock.
    std::lock_guard<std::mutex> hold(media->soundLock);
    if (media->sound) {
      std::lock_guard<std::mutex> source(media->sound->lock);
      active = media->sound->active;
    }
  }
  return ZELSIPReturnBool(call.result, active);
}

// ---- Codec and address information ----

HRESULT StreamInfo(ZELSIPCall& call) {
  // Builds six properties, the name, payload and rate once with the prefix Encoder and once with
  // Decoder. Both sides are filled from the same codec of the call, so they differ only in their
  // names. Without a transaction the names are empty and the numbers are kNoMediaId.
  CZELDispatchEx* answer = ZELSIPNewResultObject(call.object);
  const SIPTransactionPtr& t = call.transaction;
  const CodecInst* codec = t.IsSet() ? &t->Media.VoiceEngine.Codec : nullptr;
  for (const char* side : {"Encoder", "Decoder"}) {
    const std::u16string prefix = side[0] == 'E' ? u"Encoder" : u"Decoder";
    ZELReturnDataAddString(answer, (prefix + u"RTPMapName").c_str(), codec != nullptr ? codec->plname : "");
    ZELReturnDataAddUInt(answer, (prefix + u"Payload").c_str(), codec != nullptr ? static_cast<DWORD>(codec->pltype) : kNoMediaId);
    ZELReturnDataAddUInt(answer, (prefix + u"Rate").c_str(), codec != nullptr ? static_cast<DWORD>(codec->rate) : kNoMediaId);
  }
  return ZELSIPReturnObject(call.result, answer);
}

HRESULT CodecInfo(ZELSIPCall& call) {
  CZELDispatchEx* answer = ZELSIPNewResultObject(call.object);
  const SIPTransactionPtr& t = call.transaction;
  // The answer has the same seven properties with or without a transaction, so a script can read
  // them without testing which exist.
  if (!t.IsSet()) {
    for (const WCHAR* name : {u"Description", u"RTPMapName"}) ZELReturnDataAddString(answer, name, "");
    for (const WCHAR* name : {u"Payload", u"RTPIP", u"RTPPort", u"Address", u"Port"}) {
      ZELReturnDataAddUInt(answer, name, kNoMediaId);
    }
    return ZELSIPReturnObject(call.result, answer);
  }
  const CodecInst& codec = t->Media.VoiceEngine.Codec;
  CallMedia* media = ExistingMedia(t);
  ZELReturnDataAddString(answer, u"Description", codec.plname);
  ZELReturnDataAddString(answer, u"RTPMapName", codec.plname);
  ZELReturnDataAddUInt(answer, u"Payload", static_cast<DWORD>(codec.pltype));
  // The local address and the current remote media address live in the media record, so they are 0
  // until that record exists. The codec and the local RTP port come from the transaction itself
  // and need no such test.
  ZELReturnDataAddUInt(answer, u"RTPIP", media != nullptr ? ZELSIPAddressNumber(media->localRtpAddress) : 0);
  ZELReturnDataAddUInt(answer, u"RTPPort", static_cast<DWORD>(t->Media.LocalRtpPort));
  ZELReturnDataAddUInt(answer, u"Address", media != nullptr ? ZELSIPAddressNumber(media->currentMediaSdp.Address) : 0);
  ZELReturnDataAddUInt(answer, u"Port", media != nullptr ? static_cast<DWORD>(media->currentMediaSdp.Port) : 0);
  return ZELSIPReturnObject(call.result, answer);
}

// ---- Recording ----

bool IsRecording(const SIPTransactionPtr& t) {
  CallMedia* media = ExistingMedia(t);
  if (media == nullptr) return false;
  // The lock covers only the pointer test. The answer may be out of date once the function
  // returns, so code that goes on to use the recording has to take recordLock again, as
  // RecordOutputFile does.
  std::lock_guard<std::mutex> hold(media->recordLock);
  return media->recording != nullptr;
}

// Tells the page about a recording failure. The handler gets the ZELSIP object and the event code
// 0, followed by the error number and the path.
void RecordError(const SIPTransactionPtr& t, LONG error, const std::string& path) {
  SIPInvokeEvent(t, "ZELOnSIPRecordError", 0, {SIPEventNumber(error), SIPEventText(path)}, 0x200);
}

// A leading "*" asks for a recording the call-recording server keeps; it is dropped while that
// server runs here.
std::string WithoutServerMark(std::string path) {
  if (!path.empty() && path[0] == '*' && ZELSIPRecordServerRunning()) path.erase(0, 1);
  return path;
}

HRESULT RecordOutputFile(ZELSIPCall& call) {
  const SIPTransactionPtr& t = call.transaction;
  if (IsPut(call)) {
    if (!t.IsSet()) return S_OK;
    // The mark is handled before the path is resolved, as a leading "*" is not part of a file
    // name. If it survives, it is set aside and put back: "*calls/a.wav" has only "calls/a.wav"
    // resolved, and a lone "*" is stored unchanged.
    std::string path = WithoutServerMark(AnsiText(&PutValue(call), 260));
    // The file as every member takes a path (a recording the server keeps is named after its "*").
    const size_t mark = !path.empty() && path[0] == '*' ? 1 : 0;
    if (path.size() > mark) path = path.substr(0, mark) + ZELPagePath(path.substr(mark), true);
    ZELSIPWithRecordSettings(t, [&](ZELSIPRecordSettings& settings) { settings.file = path; });
    return S_OK;
  }
  CZELDispatchEx* answer = ZELSIPNewResultObject(call.object);
  if (!t.IsSet()) {
    ZELReturnDataAddString(answer, u"File", "");
    ZELReturnDataAddUInt(answer, u"Size", kNoMediaId);
    ZELReturnDataAddString(answer, u"CreationTime", "");
    return ZELSIPReturnObject(call.result, answer);
  }
  std::string path;
  ZELSIPWithRecordSettings(t, [&](ZELSIPRecordSettings& settings) { path = settings.file; });
  ZELReturnDataAddString(answer, u"File", path.c_str());
  CallMedia* media = ExistingMedia(t);
  // Size and CreationTime are added only while a recording has its file open; otherwise the answer
  // holds just File. The lock stays held across both queries because the handle belongs to the
  // recording.
  if (media != nullptr) {
    std::lock_guard<std::mutex> hold(media->recordLock);
    if (media->recording && media->recording->file != nullptr) {
      HANDLE file = media->recording->file;
      FILETIME created{};
      ZELReturnDataAddUInt(answer, u"Size", GetFileSize(file, nullptr));
      if (GetFileTime(file, &created, nullptr, nullptr)) {
        ZELReturnDataAddDateTime(answer, u"CreationTime", created.dwLowDateTime, created.dwHighDateTime);
      }
    }
  }
  return ZELSIPReturnObject(call.result, answer);
}

// Serves both the custom data, cut to 4096 characters, and the password, cut to 128. Both are only
// stored in the settings here; SetRecord reads them when it starts a recording, so they have to be
// set before that.
HRESULT RecordText(ZELSIPCall& call, bool password) {
  const SIPTransactionPtr& t = call.transaction;
  if (IsPut(call)) {
    if (!t.IsSet()) return S_OK;
    std::string text = AnsiText(&PutValue(call), password ? 128 : 4096);
    ZELSIPWithRecordSettings(t, [&](ZELSIPRecordSettings& settings) {
      if (password) {
        settings.SetPassword(text);
      } else {
        settings.customData = text;
      }
    });
    // Wipes the local copy, which may be the password. explicit_bzero is used because a plain
    // memset on a buffer about to be freed may be optimised away.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    return S_OK;
  }
  // The password is write-only: it never goes back to script.
  std::string text;
  if (!password) ZELSIPWithRecordSettings(t, [&](ZELSIPRecordSettings& settings) { text = settings.customData; });
  return ZELSIPReturnText(call.result, text.c_str());
}

// Turns recording on or off with the settings stored by the other recording members. The settings
// are copied out first, so the slower start and stop steps run outside the settings callback.
HRESULT SetRecord(ZELSIPCall& call) {
  const SIPTransactionPtr& t = call.transaction;
  if (!IsPut(call)) return ZELSIPReturnBool(call.result, t.IsSet() && IsRecording(t));
  if (!t.IsSet()) return S_OK;
  std::string path, password, description;
  ZELSIPWithRecordSettings(t, [&](ZELSIPRecordSettings& settings) {
    path = settings.file;
    password = settings.password;
    description = settings.customData;
  });
  const bool recording = IsRecording(t);
  if (VariantToBool(PutValue(call))) {
    // Turning recording on does nothing when no file has been set or a recording is already
    // running, and neither case raises an error event. A second put of true therefore does not
    // restart the file.
    if (!path.empty() && !recording) {
      // The mark is checked again here because the server may have started after the path was
      // stored; in that case the "*" is dropped now and the recording can start as an ordinary
      // file.
      path = WithoutServerMark(path);
      // A recording kept in memory for the server (a "*" path while no server runs here) is
      // not supported: it is reported as a recording that cannot start.
      if (!path.empty() && path[0] != '*' &&
          SIPStartRecordCall(t, path.c_str(), password.c_str(), description.c_str()) == 0) {
        // started
      } else {
        RecordError(t, 0, path);
      }
    }
  } else if (recording) {
    // Only a running recording is closed, so turning recording off twice is harmless. A failed
    // close reports the transaction's LastError, while a failed start reports 0.
    if (!SIPCloseRecordFiles(t)) RecordError(t, t->LastError, path);
  }
  if (!password.empty()) explicit_bzero(password.data(), password.size());
  return S_OK;
}

// ---- Hold, conference and focus ----

HRESULT PutOnHold(ZELSIPCall& call) {
  const SIPTransactionPtr& t = call.transaction;
  if (!IsPut(call)) {
    CallMedia* media = ExistingMedia(t);
    return ZELSIPReturnBool(call.result, media != nullptr && media->userHold.load() != 0);
  }
  if (!t.IsSet()) return S_OK;
  // The user's wish is kept in userHold apart from the hold state of the call, and it is recorded
  // before the hold is carried out. PutOnConference reads it later to decide whether joining a
  // conference may take the call off hold.
  const BOOL hold = VariantToBool(PutValue(call)) ? 1 : 0;
  SIPCallMediaOf(t)->userHold = hold;
  SIPLog("SIPPutOnHold - USER: [%s] SIP: %08X, \"%s\"", hold ? "ENABLE" : "DISABLE", SIPTraceId(t.get()), ToUser(t));
  SIPPutOnHold(t, hold, nullptr);
  return S_OK;
}

// Reports three separate states, so more than one can be true at once. GlobalHold comes from the
// transaction's ancestors rather than from the call itself.
HRESULT HoldState(ZELSIPCall& call) {
  const SIPTransactionPtr& t = call.transaction;
  CZELDispatchEx* answer = ZELSIPNewResultObject(call.object);
  ZELReturnDataAddBool(answer, u"LocalHold", t.IsSet() && t->LocalHold != 0);
  ZELReturnDataAddBool(answer, u"RemoteHold", t.IsSet() && t->RemoteHold != 0);
  ZELReturnDataAddBool(answer, u"GlobalHold", t.IsSet() && SIPIsAncestorOnHold(t));
  return ZELSIPReturnObject(call.result, answer);
}

// The capture processing of the call's engine for a container with or without a conference.
void ApplyConferenceProcessing(const SIPTransactionPtr& t) {
  VOICEENGINE* wrapper = WrapperOf(t);
  // Does nothing until the engine exists and has its audio processing interface, so the conference
  // member can be used before the engine is ready.
  if (wrapper == nullptr || wrapper->_veAudioProcessingPtr == nullptr) return;
  // Only whether the snapshot's count is zero matters here, so an array for a single id is enough.
  DWORD ids[1];
  SetConferenceAudioProcessing(wrapper, ZELVEConferenceSnapshot(SIPCallContainer(t), ids, 1) != 0);
}

HRESULT PutOnConference(ZELSIPCall& call) {
  const SIPTransactionPtr& t = call.transaction;
  if (!IsPut(call)) {
    CallMedia* media = ExistingMedia(t);
    return ZELSIPReturnBool(call.result, media != nullptr && media->conference.load() != 0);
  }
  if (!t.IsSet()) return S_OK;
  const BOOL conference = VariantToBool(PutValue(call)) ? 1 : 0;
  CallMedia* media = SIPCallMediaOf(t);
  // The flag is stored before the hold changes and before the refresh and processing steps below,
  // so code they reach that reads it sees the new state.
  media->conference = conference;
  const DWORD id = SIPTraceId(t.get());
  // Joining takes the call off hold unless the user put it on hold, in which case only a log line
  // is written. Leaving sets the hold from the focus: a call without focus goes on hold, and a
  // focused one is set to not held.
  if (conference && media->userHold.load() == 0) {
    SIPLog("SIPPutOnConference: [ENABLE] SIP: %08X, \"%s\" - Remove From Hold", id, ToUser(t));
    SIPPutOnHold(t, 0, nullptr);
  } else if (conference) {
    SIPLog("SIPPutOnConference: [ENABLE] SIP: %08X, \"%s\" - User Hold Set", id, ToUser(t));
  } else {
    const INT32 hold = media->focus.load() == 0 ? 1 : 0;
    SIPPutOnHold(t, hold, nullptr);
    SIPLog("SIPPutOnConference: [DISABLE] SIP: %08X, \"%s\" - Hold: %d", id, ToUser(t), hold);
  }
  ZELVERefreshActivity(t);
  ApplyConferenceProcessing(t);
  return S_OK;
}

HRESULT Focus(ZELSIPCall& call) {
  const SIPTransactionPtr& t = call.transaction;
  if (!IsPut(call)) {
    CallMedia* media = ExistingMedia(t);
    return ZELSIPReturnBool(call.result, media != nullptr && media->focus.load() != 0);
  }
  if (!t.IsSet()) return S_OK;
  const BOOL focus = VariantToBool(PutValue(call)) ? 1 : 0;
  SIPLog("SIPPutOnFocus: [%s] SIP: %08X, \"%s\"", focus ? "ENABLE" : "DISABLE", SIPTraceId(t.get()), ToUser(t));
  SIPFocusCall(t, focus);
  return S_OK;
}

// ---- Custom headers ----

bool IsOut(const VARIANT* direction) {
  // Compares without regard to case after trimming blanks and quotes, so " OUT " counts as out.
  // Anything else, including a missing or misspelt direction, is treated as in.
  return strcasecmp(Trimmed(AnsiText(direction, 64)).c_str(), "out") == 0;
}

HRESULT SetHeader(ZELSIPCall& call) {
  const SIPTransactionPtr& t = call.transaction;
  if (!t.IsSet()) return ZELSIPReturnInt(call.result, 0);
  const std::string name = AnsiText(ZELArgument(call.params, 1), 1024);
  const std::string value = AnsiText(ZELArgument(call.params, 2), 4096);
  // The texts are converted before the lock is taken, which keeps the conversion of script values
  // for name and value out of the locked section. From here on the lock protects the header lists.
  SIPLockScope lock;
  if (name.empty()) {
    t->ResponseHeaders.Items.clear();
    return ZELSIPReturnInt(call.result, 1);
  }
  // Requests this side sends carry the "out" headers, the answers it gives the "in" ones.
  SIPExtraHeaders& list = IsOut(ZELArgument(call.params, 0)) ? t->RequestHeaders : t->ResponseHeaders;
  auto& items = list.Items;
  // Header names are compared without regard to case, as SIP requires, so setting "x-id" replaces
  // an existing "X-Id".
  auto same = [&](const std::pair<std::string, std::string>& item) {
    return strcasecmp(item.first.c_str(), name.c_str()) == 0;
  };
  // An empty value deletes the header instead of storing an empty one. The answer is 1 if at least
  // one entry was removed and 0 if there was none by that name.
  if (value.empty()) {
    const auto end = std::remove_if(items.begin(), items.end(), same);
    const bool removed = end != items.end();
    items.erase(end, items.end());
    return ZELSIPReturnInt(call.result, removed ? 1 : 0);
  }
  // The name and value go through the list's own checks (no line breaks, no NUL, no blank or
  // colon in the name) before the list is changed.
  SIPExtraHeaders checked;
  if (!SIPAddExtraHeader(&checked, name, value)) return ZELSIPReturnInt(call.result, 0);
  // The old entries go first, so a name occurs once after the call. The new one is placed before
  // the first greater name, which keeps a sorted list sorted: with A and C present, b goes between
  // them, and z goes to the end.
  items.erase(std::remove_if(items.begin(), items.end(), same), items.end());
  auto at = std::find_if(items.begin(), items.end(), [&](const std::pair<std::string, std::string>& item) {
    return strcasecmp(item.first.c_str(), name.c_str()) > 0;
  });
  items.insert(at, checked.Items.front());
  return ZELSIPReturnInt(call.result, 1);
}

// The trimmed value of the first header line `name` of the message text, or "".
std::string HeaderValue(const char* message, LONG length, const std::string& name) {
  if (message == nullptr || length <= 0 || name.empty()) return std::string();
  const std::string_view text(message, static_cast<size_t>(length));
  // Each round starts from the line break before the line to read, which is why the search begins
  // at the first break and a message with no break yields an empty string.
  size_t line = text.find('\n');  // skip the start line
  while (line != std::string_view::npos) {
    const size_t start = line + 1;
    size_t end = text.find('\n', start);
    std::string_view current = text.substr(start, end == std::string_view::npos ? end : end - start);
    // Lines may end in CR LF or in LF alone. Without removing the CR, the blank line that ends the
    // headers would not look empty and the search would run on into the body.
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    if (current.empty()) break;  // end of the headers
    // A matching prefix is not enough: after the name only blanks and then a colon may follow.
    // Looking for "To", the line "To : x" gives "x", but "Topic: y" leaves "pic: y" and is passed
    // over.
    if (current.size() > name.size() && strncasecmp(current.data(), name.data(), name.size()) == 0) {
      std::string_view rest = current.substr(name.size());
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      if (!rest.empty() && rest.front() == ':') {
        std::string value(rest.substr(1));
        return Trimmed(value);
      }
    }
    // When the last line had no break, end is npos and the loop stops here.
    line = end;
  }
  return std::string();
}

HRESULT GetHeader(ZELSIPCall& call) {
  const SIPTransactionPtr& t = call.transaction;
  if (!t.IsSet()) return ZELSIPReturnText(call.result, "");
  const std::string name = AnsiText(ZELArgument(call.params, 1), 1024);
  // Held until the value has been copied into the result, because the message buffer belongs to
  // the transaction and is read in place.
  SIPLockScope lock;
  // The direction picks the message to search: out reads LastMessage, anything else
  // ReceivedMessage. This reads the message text itself, not the header lists that SetHeader
  // fills.
  const SizedBuffer& message = IsOut(ZELArgument(call.params, 0)) ? t->LastMessage : t->ReceivedMessage;
  return ZELSIPReturnText(call.result, HeaderValue(message.data, message.length, name).c_str());
}

}  // namespace

// Routes a member id to its handler, passing a flag or field pointer where two members share one.
// Encoder and decoder information get the same answer. An id not listed returns
// DISP_E_MEMBERNOTFOUND and leaves the call untouched, so a new member needs a case here as well
// as its handler.
HRESULT ZELSIPInvokeMediaMember(DISPID id, ZELSIPCall& call) {
  switch (id) {
    case ZELSIPID_SetCodecs:
      return SetCodecs(call);
    case ZELSIPID_SetPortRange:
      return SetPortRange(call);
    case ZELSIPID_VESetMicrophoneDevice:
      return SetDevice(call, true);
    case ZELSIPID_VESetSpeakerDevice:
      return SetDevice(call, false);
    case ZELSIPID_VEDisableAudioInput:
      return Switch(call, &CallMedia::disableAudioInput);
    case ZELSIPID_VEDisableAudioOutput:
      return Switch(call, &CallMedia::disableAudioOutput);
    case ZELSIPID_VEMicrophoneVolume:
      return Volume(call, true);
    case ZELSIPID_VESpeakerVolume:
      return Volume(call, false);
    case ZELSIPID_HasInputConnector:
      return HasInputConnector(call);
    case ZELSIPID_RTPStreamInfo:
      return StreamInfo(call);
    case ZELSIPID_EncoderInfo:
    case ZELSIPID_DecoderInfo:
      return CodecInfo(call);
    case ZELSIPID_SetRecord:
      return SetRecord(call);
    case ZELSIPID_RecordOutputFile:
      return RecordOutputFile(call);
    case ZELSIPID_RecordFileCustomData:
      return RecordText(call, false);
    case ZELSIPID_RecordPassword:
      return RecordText(call, true);
    case ZELSIPID_PutOnHold:
      return PutOnHold(call);
    case ZELSIPID_HoldState:
      return HoldState(call);
    case ZELSIPID_PutOnConference:
      return PutOnConference(call);
    case ZELSIPID_Focus:
      return Focus(call);
    case ZELSIPID_SetHeader:
      return SetHeader(call);
    case ZELSIPID_GetHeader:
      return GetHeader(call);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
