// The ZELSIP script class: objects, the member table, the Invoke frame and the properties of
// identity, state and account.
#include "call/zelsip/zelsip.h"

#include <platform/windowing.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/heap.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/container.h"
#include "browser/dispatchex.h"
#include "browser/returndata.h"
#include "browser/scriptclasses.h"
#include "call/agent/presence.h"
#include "call/agent/registration.h"
#include "call/media/callmedia.h"
#include "call/sound/script.h"
#include "call/zelsip/calls.h"
#include "call/zelsip/media.h"
#include "sip/listener.h"
#include "sip/services.h"

namespace {

// Short names for the table below. CALL marks a method whose argument count must equal the last
// column, ANY a method whose count the Invoke frame leaves unchecked.
constexpr DWORD M = ZELMEMBER_METHOD;
constexpr DWORD P = ZELMEMBER_PROPERTY;
constexpr BYTE GET = ZELSIP_GET;
constexpr BYTE PUT = ZELSIP_PUT;
constexpr BYTE GETPUT = ZELSIP_GET | ZELSIP_PUT;
constexpr BYTE CALL = ZELSIP_CALL;
constexpr BYTE ANY = ZELSIP_ANY;

}  // namespace

// Each row holds the script name, the dispatch id, the kind of member, the accepted access and the
// argument count. The create call walks the table to add the names, and ZELSIPInvoke finds a row
// by id to check a call. Kind and access are separate: ConnectionInfo is added as a method but
// answers a property get, and VESetMicrophoneDevice is added as a property but must be called with
// one argument. The count matters for CALL rows only.
const ZELSIPMember kZELSIPMembers[kZELSIPMemberCount] = {
    {u"BasedTransaction", ZELSIPID_BasedTransaction, P, GET, 0},
    {u"Id", ZELSIPID_Id, P, GET, 0},
    {u"WeakId", ZELSIPID_WeakId, P, GET, 0},
    {u"Alive", ZELSIPID_Alive, P, GET, 0},
    {u"Type", ZELSIPID_Type, P, GET, 0},
    {u"Status", ZELSIPID_Status, P, GET, 0},
    {u"LastError", ZELSIPID_LastError, P, GET, 0},
    {u"IsBeforeFinalResponse", ZELSIPID_IsBeforeFinalResponse, P, GET, 0},
    {u"IsRTPMediaStreaming", ZELSIPID_IsRTPMediaStreaming, P, GET, 0},
    {u"IsSessionActive", ZELSIPID_IsSessionActive, P, GET, 0},
    {u"ReasonSIPError", ZELSIPID_ReasonSIPError, P, PUT, 0},
    {u"IsRTPListenerActive", ZELSIPID_IsRTPListenerActive, P, GET, 0},
    {u"RTPListenerCount", ZELSIPID_RTPListenerCount, P, GET, 0},
    {u"RTPListenerActivateCount", ZELSIPID_RTPListenerActivateCount, P, GET, 0},
    {u"CloseTransaction", ZELSIPID_CloseTransaction, M, CALL, 0},
    {u"DestroyTransaction", ZELSIPID_DestroyTransaction, M, CALL, 0},
    {u"StartListener", ZELSIPID_StartListener, M, CALL, 1},
    {u"StopListener", ZELSIPID_StopListener, M, CALL, 1},
    {u"AcceptInvite", ZELSIPID_AcceptInvite, M, CALL, 0},
    {u"SetCodecs", ZELSIPID_SetCodecs, M, CALL, 2},
    {u"RefuseInvite", ZELSIPID_RefuseInvite, M, CALL, 2},
    {u"CancelInvite", ZELSIPID_CancelInvite, M, CALL, 2},
    {u"FinalizeSession", ZELSIPID_FinalizeSession, M, CALL, 2},
    {u"RedirectInvite", ZELSIPID_RedirectInvite, M, CALL, 2},
    {u"Invite", ZELSIPID_Invite, M, CALL, 1},
    {u"Transfer", ZELSIPID_Transfer, M, CALL, 1},
    {u"SendDTMF", ZELSIPID_SendDTMF, M, CALL, 2},
    {u"SendOptionsRequest", ZELSIPID_SendOptionsRequest, M, ANY, 0},
    {u"UpdateConnectionIfNeeded", ZELSIPID_UpdateConnectionIfNeeded, M, ANY, 0},
    {u"SetPortRange", ZELSIPID_SetPortRange, M, CALL, 2},
    {u"ProxyLocalPort", ZELSIPID_ProxyLocalPort, M, CALL, 2},
    {u"RTPMediaType", ZELSIPID_RTPMediaType, P, GET, 0},
    {u"Transport", ZELSIPID_Transport, P, GETPUT, 0},
    {u"CallID", ZELSIPID_CallID, P, GET, 0},
    {u"DisplayName", ZELSIPID_DisplayName, P, GETPUT, 0},
    {u"User", ZELSIPID_User, P, GETPUT, 0},
    {u"AuthenticationUser", ZELSIPID_AuthenticationUser, P, GETPUT, 0},
    {u"AuthenticationPassword", ZELSIPID_AuthenticationPassword, P, GETPUT, 0},
    {u"Domain", ZELSIPID_Domain, P, GETPUT, 0},
    {u"ProxyURI", ZELSIPID_ProxyURI, P, GETPUT, 0},
    {u"RegisterExpiration", ZELSIPID_RegisterExpiration, P, GETPUT, 0},
    {u"EnablePresence", ZELSIPID_EnablePresence, P, GETPUT, 0},
    {u"PresenceExpiration", ZELSIPID_PresenceExpiration, P, GETPUT, 0},
    {u"DTMFType", ZELSIPID_DTMFType, P, GETPUT, 0},
    {u"CallingTimeout", ZELSIPID_CallingTimeout, P, GETPUT, 0},
    {u"RegisterTimeout", ZELSIPID_RegisterTimeout, P, GETPUT, 0},
    {u"DTMFPayload", ZELSIPID_DTMFPayload, P, GETPUT, 0},
    {u"SDPIP", ZELSIPID_SDPIP, P, GETPUT, 0},
    {u"STUN", ZELSIPID_STUN, P, GETPUT, 0},
    {u"RTPFrameSize", ZELSIPID_RTPFrameSize, P, GETPUT, 0},
    {u"NATKeepAlive", ZELSIPID_NATKeepAlive, P, GETPUT, 0},
    {u"Outbound", ZELSIPID_Outbound, P, GETPUT, 0},
    {u"Options", ZELSIPID_Options, P, GETPUT, 0},
    {u"SIPTOSDiffServ", ZELSIPID_SIPTOSDiffServ, P, GETPUT, 0},
    {u"RTPTOSDiffServ", ZELSIPID_RTPTOSDiffServ, P, GETPUT, 0},
    {u"NATOptions", ZELSIPID_NATOptions, P, GETPUT, 0},
    {u"RouteOptions", ZELSIPID_RouteOptions, P, GETPUT, 0},
    {u"ProxyRemotePort", ZELSIPID_ProxyRemotePort, P, GETPUT, 0},
    {u"To", ZELSIPID_To, P, GET, 0},
    {u"From", ZELSIPID_From, P, GET, 0},
    {u"Contact", ZELSIPID_Contact, P, GET, 0},
    {u"CSeq", ZELSIPID_CSeq, P, GET, 0},
    {u"ConnectionStatus", ZELSIPID_ConnectionStatus, P, GET, 0},
    {u"Reason", ZELSIPID_Reason, P, GET, 0},
    {u"IsReplacement", ZELSIPID_IsReplacement, P, GET, 0},
    {u"TestOptions", ZELSIPID_TestOptions, P, GETPUT, 0},
    {u"SetHeader", ZELSIPID_SetHeader, M, CALL, 3},
    {u"GetHeader", ZELSIPID_GetHeader, M, CALL, 2},
    {u"PutOnHold", ZELSIPID_PutOnHold, P, GETPUT, 0},
    {u"HoldState", ZELSIPID_HoldState, P, GET, 0},
    {u"PutOnConference", ZELSIPID_PutOnConference, P, GETPUT, 0},
    {u"Focus", ZELSIPID_Focus, P, GETPUT, 0},
    {u"ConnectionInfo", ZELSIPID_ConnectionInfo, M, GET, 0},
    {u"RTPStreamInfo", ZELSIPID_RTPStreamInfo, M, GET, 0},
    {u"EncoderInfo", ZELSIPID_EncoderInfo, M, GET, 0},
    {u"DecoderInfo", ZELSIPID_DecoderInfo, M, GET, 0},
    {u"SetRecord", ZELSIPID_SetRecord, M, GETPUT, 0},
    {u"RecordPassword", ZELSIPID_RecordPassword, M, GETPUT, 0},
    {u"RecordOutputFile", ZELSIPID_RecordOutputFile, M, GETPUT, 0},
    {u"RecordFileCustomData", ZELSIPID_RecordFileCustomData, M, GETPUT, 0},
    {u"VESetMicrophoneDevice", ZELSIPID_VESetMicrophoneDevice, P, CALL, 1},
    {u"VESetSpeakerDevice", ZELSIPID_VESetSpeakerDevice, P, CALL, 1},
    {u"VEDisableAudioInput", ZELSIPID_VEDisableAudioInput, P, GETPUT, 0},
    {u"VEDisableAudioOutput", ZELSIPID_VEDisableAudioOutput, P, GETPUT, 0},
    {u"VEMicrophoneVolume", ZELSIPID_VEMicrophoneVolume, P, GETPUT, 0},
    {u"VESpeakerVolume", ZELSIPID_VESpeakerVolume, P, GETPUT, 0},
    {u"HasInputConnector", ZELSIPID_HasInputConnector, P, GET, 0},
};

// A linear search over the table; null for an id without a row, which ZELSIPInvoke turns into
// DISP_E_MEMBERNOTFOUND.
const ZELSIPMember* ZELSIPFindMember(DISPID id) {
  for (const ZELSIPMember& row : kZELSIPMembers) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

namespace {

// The same name registers the class, goes to each object made here and is what ZELSIPObjectDataOf
// tests before it casts userData, so all three uses must agree.
constexpr WCHAR kClassName[] = u"ZELSIP";
constexpr DWORD kObjectFlags = 0x10001;
// All bits set. Script gets it for numbers that cannot be given, such as the ports of a
// transaction that is gone.
constexpr DWORD kNone = 0xFFFFFFFFu;

// What a transaction keeps for script beside its record: the expando members its objects share and
// the container that owns its account (set when page script constructs the object). Keyed by the
// transaction's weak id; an entry whose transaction is gone is dropped when the next one is made.
struct ScriptSide {
  ZELMemberListRef members;
  DWORD ownerContainer = 0;
  // DiffServ values of an account (stored for the transport; read from the root's entry).
  DWORD sipDiffServ = 0;
  DWORD rtpDiffServ = 0;
  // Reached through ZELSIPWithRecordSettings, which holds the lock while its callback works on the
  // settings.
  ZELSIPRecordSettings record;
};
// Guards the map and the contents of its entries. A std::mutex is not recursive, so code that runs
// with it held must not call functions that take it, such as ZELSIPCreateObject or
// ZELSIPAccountOwnerId.
std::mutex g_sidesLock;
std::map<DWORD, ScriptSide> g_sides;

bool WeakIdLives(DWORD weakId) {
  // The lookup hands out a temporary holder, which is given back after the test so that asking
  // does not itself keep hold of the transaction.
  LockedPtr<SIPTransaction>* found = LockedPtrFromWeakId<SIPTransaction>(weakId);
  const bool lives = found->IsSet();
  found->DeletePtr();
  return lives;
}

// The entry of the transaction (made on first use); called with g_sidesLock held.
ScriptSide& SideOf(DWORD weakId) {
  // A known id returns at once; the sweep runs only when an entry has to be added. The returned
  // reference may be used only while the caller still holds the lock, because a later insertion on
  // another thread can erase the entry.
  auto it = g_sides.find(weakId);
  if (it != g_sides.end()) return it->second;
  for (auto stale = g_sides.begin(); stale != g_sides.end();) {
    // erase returns the next position, which is needed because an iterator to an erased entry can
    // no longer be advanced.
    stale = WeakIdLives(stale->first) ? std::next(stale) : g_sides.erase(stale);
  }
  ScriptSide& side = g_sides[weakId];
  // The map creates the entry with a null list, so the shared list has to be set before anyone
  // gets the entry.
  side.members = std::make_shared<ZELMemberList>();
  return side;
}

// The weak id of the transaction's root (made on first use).
DWORD RootWeakId(const SIPTransactionPtr& transaction) {
  return LockedPtrGetWeakId(SIPGetRootTransaction(transaction));
}

// Id 0 means no transaction and skips the lookup. Callers have to test the result, since the
// transaction behind any other id may be gone as well.
SIPTransactionPtr FromWeakId(DWORD weakId) {
  SIPTransactionPtr result;
  if (weakId == 0) return result;
  result.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(weakId));
  return result;
}

// Casts without a check, so it is for objects already known to be of this class;
// ZELSIPObjectDataOf is the checked way. The pointer is null after the destroy call.
ZELSIPObjectData* DataOf(CZELDispatchEx* object) {
  return static_cast<ZELSIPObjectData*>(object->userData);
}

// The cached values are written by the SIP thread's release of a transaction as well as by the
// page's calls, so they are read and written as atomics.
void Snapshot(ZELSIPObjectData* data, const SIPTransaction* t) {
  // Relaxed order is enough because the three values guard no other memory. They are not stored as
  // one unit: a reader on another thread may see a new type beside an old error.
  std::atomic_ref<INT32>(data->cachedType).store(t->Type, std::memory_order_relaxed);
  std::atomic_ref<DWORD>(data->cachedEndReason).store(t->EndReason, std::memory_order_relaxed);
  std::atomic_ref<INT32>(data->cachedLastError).store(t->LastError, std::memory_order_relaxed);
}

INT32 Cached(INT32& field) {
  return std::atomic_ref<INT32>(field).load(std::memory_order_relaxed);
}

// Null when the transaction is unset, has no extra media object or has one of another type. The
// pointer is borrowed, so the caller must hold the transaction while using it.
CallMedia* MediaOf(const SIPTransactionPtr& t) {
  return t.IsSet() ? dynamic_cast<CallMedia*>(t->Media.Extra.get()) : nullptr;
}

// The states that read as "completed" in StatusText and in which a put of ReasonSIPError takes
// effect.
bool IsCompletedState(INT32 state) {
  return state == SIP_STATE_COMPLETED || state == SIP_STATE_CONFIRMED || state == SIP_STATE_ACCEPTED ||
         state == SIP_STATE_TERMINATED;
}

}  // namespace

// Turns dotted IPv4 text into a number with the first part in the lowest byte: the parts 1, 2, 3
// and 4 give 0x04030201. Anything other than four decimal parts gives 0, which is also the value
// of an address of four zeros, so 0 cannot tell the two apart. The text must not be null.
DWORD ZELSIPAddressNumber(const char* text) {
  DWORD parts[4] = {};
  int count = 0;
  const char* p = text;
  while (count < 4) {
    if (*p < '0' || *p > '9') return 0;
    DWORD value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<DWORD>(*p++ - '0');
      // The digits are counted as well as the value, because leading zeros would otherwise pass:
      // 0001 fails at its fourth digit, 256 at its third because of the value.
      if (++digits > 3 || value > 255) return 0;
    }
    parts[count++] = value;
    // A dot is wanted only between parts; after the fourth the loop ends and the text must end
    // too.
    if (count < 4) {
      if (*p != '.') return 0;
      ++p;
    }
  }
  if (*p != '\0') return 0;
  return parts[0] | (parts[1] << 8) | (parts[2] << 16) | (parts[3] << 24);
}

namespace {

// ---- Results ----

HRESULT ReturnObject(VARIANT* result, CZELDispatchEx* object) {
  if (result != nullptr) {
    VariantClear(result);
    VariantFromDispatch(result, static_cast<IDispatchEx*>(object));
  }
  // The caller's reference is given up here whether or not a result was wanted, so the caller must
  // not use the object afterwards.
  object->Release();
  return S_OK;
}
// As in the other Return helpers, a null result means that nobody wants the answer, and the call
// still succeeds. VariantClear comes first so that what the variant held before is freed.
HRESULT ReturnUInt(VARIANT* result, DWORD value) {
  if (result != nullptr) {
    VariantClear(result);
    VariantFromUInt(result, value);
  }
  return S_OK;
}
HRESULT ReturnBool(VARIANT* result, BOOL value) {
  if (result != nullptr) {
    VariantClear(result);
    VariantFromBool(result, value);
  }
  return S_OK;
}
// Null text goes out as an empty string, so script sees text in either case.
HRESULT ReturnText(VARIANT* result, const char* text) {
  if (result != nullptr) {
    VariantClear(result);
    VariantFromAnsi(result, text != nullptr ? text : "");
  }
  return S_OK;
}
HRESULT ReturnNull(VARIANT* result) {
  if (result != nullptr) {
    VariantClear(result);
    VariantSetNull(result);
  }
  return S_OK;
}

// The new object gets the same owner window as the script object passed in. The caller owns the
// reference and normally hands it on to ReturnObject.
CZELDispatchEx* NewResultObject(CZELDispatchEx* owner) {
  return ZELCreateReturnObject(owner->owner, 1, 1, kNone, 4);
}

// ---- Putting account texts ----

// The put's value as ANSI text cut to `size` - 1 characters.
void PutText(const VARIANT& value, char* out, SIZE_T size, SIZE_T limit) {
  // The shortest of three lengths wins: the text, the field less its terminator, and the limit.
  // With a limit of 128, a text of 200 keeps 128 bytes in a field of 256 and 63 in a field of 64.
  // A conversion that yields null stores empty text. The size must be at least 1, or size - 1
  // would wrap.
  char* text = VariantToAnsiAlloc(value, 0);
  const SIZE_T n = std::min({text != nullptr ? std::strlen(text) : 0, size - 1, limit});
  if (n > 0) std::memcpy(out, text, n);
  out[n] = '\0';
  HeapFreeExt(text);
}
void TrimIn(char* text) {
  StrTrimQuotes(text);
}

// ---- Properties of identity and state ----

HRESULT AddressObject(CZELDispatchEx* object, VARIANT* result, const SIPAddressHeader* header) {
  // The answer has its three fields even without a header; they are then empty, so script need not
  // test for their presence.
  CZELDispatchEx* answer = NewResultObject(object);
  char uri[600] = {};
  if (header != nullptr && header->Address.Host[0] != '\0') {
    // The port is blanked in a copy, so the URI goes out without it while the transaction's own
    // header keeps it.
    SIPAddress withoutPort = header->Address;
    withoutPort.Port[0] = '\0';
    SIPFormatURI(&withoutPort, uri, sizeof uri, 0);
  }
  ZELReturnDataAddString(answer, u"DisplayName", header != nullptr ? header->Address.DisplayName : "");
  ZELReturnDataAddString(answer, u"URI", uri);
  ZELReturnDataAddString(answer, u"Tag", header != nullptr ? header->Tag : "");
  return ReturnObject(result, answer);
}

HRESULT ConnectionInfoObject(CZELDispatchEx* object, VARIANT* result, SIPTransaction* t) {
  // The values come from the listener and account of the root, so a call reports the connection of
  // its account. Without a transaction all six stay 0xFFFFFFFF; with one, an address text that is
  // not dotted IPv4 shows as 0.
  CZELDispatchEx* answer = NewResultObject(object);
  DWORD values[6] = {kNone, kNone, kNone, kNone, kNone, kNone};
  if (t != nullptr) {
    const SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
    const SIPAccount* account = SIPGetRootAccount(t);
    values[0] = ZELSIPAddressNumber(listener->ServerAddressText);
    values[1] = static_cast<DWORD>(listener->ServerPort);
    values[2] = ZELSIPAddressNumber(listener->LocalAddressText);
    values[3] = static_cast<DWORD>(listener->LocalPort);
    values[4] = ZELSIPAddressNumber(account->ContactAddress);
    values[5] = static_cast<DWORD>(account->ContactPort);
  }
  // Names and values are paired by index, so both arrays must keep the same order.
  static constexpr const WCHAR* kNames[6] = {u"ProxyIP",    u"ProxyPort",  u"ListenerIP",
                                             u"ListenerPort", u"ContactIP", u"ContactPort"};
  for (int i = 0; i < 6; ++i) ZELReturnDataAddUInt(answer, kNames[i], values[i]);
  return ReturnObject(result, answer);
}

// The order of the tests decides. An invalid transaction is "destroyed" whatever else it holds; a
// calling or proceeding state comes before the end reason, which in turn comes before the
// remaining states. A transaction with a cancelled end reason therefore still reads "proceeding"
// until its state moves on. The answers are literals and need no freeing.
const char* StatusText(const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction)) return "destroyed";
  SIPTransaction* t = transaction.get();
  const INT32 state = SIPGetTransactionState(t);
  if (state == SIP_STATE_CALLING || state == SIP_STATE_PROCEEDING) return "proceeding";
  switch (t->EndReason) {
    case SIP_END_CANCELLED:
      return "cancelled";
    case SIP_END_REFUSED:
      return "refused";
    case SIP_END_FINALIZED:
      return "finalized";
    case SIP_END_REDIRECTED:
      return "redirected";
    case SIP_END_EXPIRED:
      return "expired";
    case SIP_END_DESTROYED:
      return "destroyed";
    default:
      break;
  }
  // Reached when the end reason has no word of its own, so the state alone decides between
  // "completed" and "idle".
  return IsCompletedState(state) ? "completed" : "idle";
}

// An end reason settles the answer before the media is looked at. After that a nonzero mediaActive
// means active, and a call without a media object counts as 0 and is logged as not active. The
// transaction is dereferenced at once, so the caller must pass one that is set.
BOOL IsSIPSessionActive(const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  if (t->EndReason != 0) return FALSE;
  CallMedia* media = MediaOf(transaction);
  const LONG active = media != nullptr ? media->mediaActive.load() : 0;
  if (active != 0) return TRUE;
  SIPLog("IsSIPSessionActive: SIP: %08X - Transaction Session is not Active (%d)...", SIPTraceId(t),
         static_cast<int>(active));
  return FALSE;
}

// Gets of identity and state; `alive` is false once the transaction is gone.
HRESULT GetStateProperty(DISPID id, ZELSIPCall& call, bool alive) {
  VARIANT* result = call.result;
  ZELSIPObjectData* data = call.data;
  // For a gone transaction both pointers stay null, and the cases below test them before use. Each
  // such property still gives script an answer instead of an error.
  SIPTransaction* t = alive ? call.transaction.get() : nullptr;
  CallMedia* media = alive ? MediaOf(call.transaction) : nullptr;
  switch (id) {
    case ZELSIPID_Id:
      return ReturnUInt(result, data->id);
    case ZELSIPID_WeakId:
      // Script gets the trace id under this name; the weakId field that finds the transaction is a
      // different value and is not given out here.
      return ReturnUInt(result, data->identity);
    case ZELSIPID_Alive:
      return ReturnBool(result, alive);
    case ZELSIPID_Type:
      // Read from the cached copy, so that Type, like LastError, still gives the last known value
      // after the transaction is gone.
      return ReturnUInt(result, static_cast<DWORD>(Cached(data->cachedType)));
    case ZELSIPID_Status:
      return ReturnText(result, StatusText(call.transaction));
    case ZELSIPID_LastError:
      return ReturnUInt(result, static_cast<DWORD>(Cached(data->cachedLastError)));
    case ZELSIPID_BasedTransaction: {
      // The base can be gone while this transaction still lives, so its validity is tested
      // separately and script gets null in that case.
      if (t == nullptr || !SIPIsValidTransaction(t->Base)) return ReturnNull(result);
      SIPTransactionPtr base(t->Base);
      // Without an owner window ZELSIPCreateObject takes the window of the page that owns the
      // account.
      CZELDispatchEx* object = ZELSIPCreateObject(nullptr, base);
      return object != nullptr ? ReturnObject(result, object) : ReturnNull(result);
    }
    case ZELSIPID_IsBeforeFinalResponse:
    case ZELSIPID_IsRTPMediaStreaming:
      // Both names give the same answer: true while the call media has at least one waiter.
      return ReturnBool(result, media != nullptr && media->mediaWaiters.load() >= 1);
    case ZELSIPID_IsSessionActive:
      return ReturnBool(result, t != nullptr && IsSIPSessionActive(call.transaction));
    case ZELSIPID_IsRTPListenerActive:
      return ReturnBool(result, media != nullptr && media->mediaRunning.load() != 0);
    case ZELSIPID_RTPListenerCount:
      // Three cases: 0xFFFFFFFF when the transaction is gone, 0 when it lives without call media,
      // otherwise the count.
      return ReturnUInt(result, t == nullptr ? kNone : media != nullptr ? static_cast<DWORD>(media->mediaWaiters) : 0);
    case ZELSIPID_RTPListenerActivateCount:
      return ReturnUInt(result, t == nullptr ? kNone : media != nullptr ? static_cast<DWORD>(media->mediaGrants) : 0);
    case ZELSIPID_RTPMediaType:
      if (t == nullptr) return ReturnText(result, "Unknowm");
      return ReturnText(result, SIPGetTransactionState(t) == SIP_STATE_PROCEEDING ? "Early" : "Session");
    case ZELSIPID_CallID:
      return ReturnText(result, t != nullptr ? t->CallId : "");
    case ZELSIPID_CSeq:
      return ZELSIPReturnInt(result, t != nullptr ? t->CSeqNumber : -1);
    case ZELSIPID_IsReplacement:
      return ReturnBool(result, t != nullptr && t->Replaces.CallId[0] != '\0');
    case ZELSIPID_To:
      return AddressObject(call.object, result, t != nullptr ? &t->To : nullptr);
    case ZELSIPID_From:
      return AddressObject(call.object, result, t != nullptr ? &t->From : nullptr);
    case ZELSIPID_Contact:
      return AddressObject(call.object, result, t != nullptr ? &t->Contact : nullptr);
    case ZELSIPID_Reason: {
      // An empty protocol means that no reason is held, and script gets null instead of an object
      // with empty fields.
      if (t == nullptr || t->ReasonProtocol[0] == '\0') return ReturnNull(result);
      CZELDispatchEx* answer = NewResultObject(call.object);
      ZELReturnDataAddString(answer, u"Protocol", t->ReasonProtocol);
      ZELReturnDataAddInt(answer, u"Cause", t->ReasonCause);
      ZELReturnDataAddString(answer, u"Text", t->ReasonText);
      return ReturnObject(result, answer);
    }
    case ZELSIPID_ConnectionStatus:
      // The status bits: 1 local connection up, 2 remote side answered, 4 registered, 8 a
      // registration error was reported.
      return ReturnUInt(result, t != nullptr ? SIPUpdateListenerEventFlags(SIPGetRootListenerInfo(t), 0, 0) : kNone);
    case ZELSIPID_ConnectionInfo:
      return ConnectionInfoObject(call.object, result, t);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// ---- Account properties ----

HRESULT GetAccountProperty(DISPID id, ZELSIPCall& call, bool alive) {
  VARIANT* result = call.result;
  if (!alive) {
    switch (id) {
      case ZELSIPID_DisplayName:
      case ZELSIPID_User:
      case ZELSIPID_AuthenticationUser:
      case ZELSIPID_AuthenticationPassword:
      case ZELSIPID_Domain:
      case ZELSIPID_ProxyURI:
      case ZELSIPID_SDPIP:
      case ZELSIPID_STUN:
        return ReturnText(result, "");
      case ZELSIPID_EnablePresence:
        return ReturnBool(result, FALSE);
      case ZELSIPID_Transport:
      case ZELSIPID_RegisterExpiration:
      case ZELSIPID_RegisterTimeout:
      case ZELSIPID_CallingTimeout:
      case ZELSIPID_PresenceExpiration:
      case ZELSIPID_RTPFrameSize:
        return ZELSIPReturnInt(result, -1);
      default:
        return ReturnUInt(result, kNone);
    }
  }
  SIPTransaction* t = call.transaction.get();
  // The settings are those of the root, so an object for a call reads the account that the call
  // belongs to.
  SIPAccount* a = SIPGetRootAccount(t);
  switch (id) {
    case ZELSIPID_Transport:
      return ZELSIPReturnInt(result, SIPGetRootListenerInfo(t)->Transport);
    case ZELSIPID_DisplayName:
      return ReturnText(result, a->DisplayName);
    case ZELSIPID_User:
      return ReturnText(result, a->User);
    case ZELSIPID_AuthenticationUser:
      return ReturnText(result, a->AuthenticationUser);
    case ZELSIPID_AuthenticationPassword:
      // Write-only: the password never goes back to script.
      return ReturnText(result, "");
    case ZELSIPID_Domain:
      return ReturnText(result, a->Domain);
    case ZELSIPID_ProxyURI:
      return ReturnText(result, a->ProxyURI);
    case ZELSIPID_ProxyRemotePort:
      return ReturnUInt(result, static_cast<DWORD>(a->ProxyRemotePort));
    case ZELSIPID_RegisterExpiration:
      return ZELSIPReturnInt(result, a->RegisterExpiration);
    case ZELSIPID_RegisterTimeout:
      return ZELSIPReturnInt(result, a->RegisterTimeout);
    case ZELSIPID_CallingTimeout:
      return ZELSIPReturnInt(result, a->CallingTimeout);
    case ZELSIPID_EnablePresence:
      return ReturnBool(result, a->EnablePresence != 0);
    case ZELSIPID_PresenceExpiration:
      return ZELSIPReturnInt(result, a->PresenceExpiration);
    case ZELSIPID_DTMFType:
      return ReturnUInt(result, static_cast<DWORD>(a->DTMFType));
    case ZELSIPID_DTMFPayload:
      return ReturnUInt(result, static_cast<DWORD>(a->DTMFPayload));
    case ZELSIPID_SDPIP:
      return ReturnText(result, a->SDPAddress);
    case ZELSIPID_STUN:
      return ReturnText(result, a->STUN);
    case ZELSIPID_RTPFrameSize:
      return ZELSIPReturnInt(result, a->RTPFrameSize);
    case ZELSIPID_NATKeepAlive:
      return ReturnUInt(result, static_cast<DWORD>(a->NATKeepAlive));
    case ZELSIPID_Outbound:
      return ReturnUInt(result, static_cast<DWORD>(a->Outbound));
    case ZELSIPID_Options:
      return ReturnUInt(result, a->Options);
    case ZELSIPID_SIPTOSDiffServ:
    case ZELSIPID_RTPTOSDiffServ: {
      // The DiffServ values live in the root's script entry and not in the account record. A first
      // read makes the entry, with both values 0. The root's id is fetched before the lock is
      // taken, so that the lock covers only the map.
      const DWORD root = RootWeakId(call.transaction);
      std::lock_guard<std::mutex> guard(g_sidesLock);
      const ScriptSide& side = SideOf(root);
      return ReturnUInt(result, id == ZELSIPID_SIPTOSDiffServ ? side.sipDiffServ : side.rtpDiffServ);
    }
    case ZELSIPID_NATOptions:
      return ReturnUInt(result, a->NATOptions);
    case ZELSIPID_RouteOptions:
      return ReturnUInt(result, a->RouteOptions);
    case ZELSIPID_TestOptions:
      return ReturnUInt(result, a->TestOptions);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Rounds down to whole seconds and gives at least 6: 0 and 5000 give 6, 7999 gives 7, 30000 gives
// 30. The timeouts are therefore put in milliseconds but read back in seconds.
INT32 SecondsFromMilliseconds(LONG value) {
  return std::max<LONG>(value, 6000) / 1000;
}

// Writes to the root's account, so a put through the object of one call changes the setting for
// everything under that root. The transaction must be alive; ZELSIPInvoke drops puts on a gone one
// before they get here. Most numbers are stored as converted, without a range check.
HRESULT PutAccountProperty(DISPID id, ZELSIPCall& call, const VARIANT& value) {
  SIPTransaction* t = call.transaction.get();
  SIPAccount* a = SIPGetRootAccount(t);
  switch (id) {
    case ZELSIPID_Transport:
      // The transport is kept in the root's listener record, unlike the settings below, which go
      // into the account.
      SIPGetRootListenerInfo(t)->Transport = VariantToInt(value);
      break;
    case ZELSIPID_DisplayName:
      PutText(value, a->DisplayName, sizeof a->DisplayName, 128);
      // Trimming comes before unescaping, so that a quote brought out by the unescaping is not
      // taken for an enclosing one.
      TrimIn(a->DisplayName);
      StrUnescapeQuotes(a->DisplayName);
      break;
    case ZELSIPID_User:
      PutText(value, a->User, sizeof a->User, 128);
      TrimIn(a->User);
      // A put of User also replaces AuthenticationUser. A page that needs a different
      // authentication name must therefore set it after User. The copy takes the whole array, so
      // the target must be at least as large as User.
      std::memcpy(a->AuthenticationUser, a->User, sizeof a->User);
      break;
    case ZELSIPID_AuthenticationUser:
      PutText(value, a->AuthenticationUser, sizeof a->AuthenticationUser, 128);
      TrimIn(a->AuthenticationUser);
      break;
    case ZELSIPID_AuthenticationPassword: {
      // The password is taken as UTF-8, while the other account texts go through the ANSI
      // conversion. The old one is wiped first, so putting an empty value leaves the account
      // without a password. The length is set by hand after the bytes are copied into the new
      // buffer.
      char* text = VariantToUtf8Alloc(value, 0);
      const LONG n = text != nullptr ? static_cast<LONG>(std::strlen(text)) : 0;
      a->AuthenticationPassword.Wipe();
      if (n > 0) {
        std::memcpy(a->AuthenticationPassword.Alloc(n), text, static_cast<size_t>(n));
        a->AuthenticationPassword.length = n;
      }
      if (text != nullptr) {
        // The temporary copy is zeroed before it is freed, so the password does not linger on the
        // heap. A plain memset just before a free could be optimised away.
        explicit_bzero(text, static_cast<size_t>(n));
        HeapFreeExt(text);
      }
      break;
    }
    case ZELSIPID_Domain:
      PutText(value, a->Domain, sizeof a->Domain, 128);
      TrimIn(a->Domain);
      // The cast matters: tolower is undefined for negative values, which a plain char can have
      // for bytes above 127.
      for (char* p = a->Domain; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
      break;
    case ZELSIPID_ProxyURI:
      // Stored as given: unlike the other account texts it is not trimmed of quotes.
      PutText(value, a->ProxyURI, sizeof a->ProxyURI, 128);
      break;
    case ZELSIPID_ProxyRemotePort:
      a->ProxyRemotePort = VariantToInt(value);
      break;
    case ZELSIPID_RegisterExpiration:
      a->RegisterExpiration = VariantToInt(value);
      break;
    case ZELSIPID_RegisterTimeout:
      a->RegisterTimeout = SecondsFromMilliseconds(VariantToInt(value));
      break;
    case ZELSIPID_CallingTimeout:
      a->CallingTimeout = SecondsFromMilliseconds(VariantToInt(value));
      break;
    case ZELSIPID_EnablePresence:
      a->EnablePresence = VariantToBool(value) ? 1 : 0;
      // The flag is cleared before the account's presence is dropped. The redraw follows each put,
      // on or off, even when the value has not changed.
      if (!a->EnablePresence) SIPPresenceDropAccount(SIPGetRootTransaction(call.transaction));
      ZELRedrawRegisteredWindows();
      break;
    case ZELSIPID_PresenceExpiration:
      a->PresenceExpiration = VariantToInt(value);
      break;
    case ZELSIPID_DTMFType:
      a->DTMFType = VariantToInt(value);
      break;
    case ZELSIPID_DTMFPayload:
      a->DTMFPayload = VariantToInt(value);
      break;
    case ZELSIPID_SDPIP:
      PutText(value, a->SDPAddress, sizeof a->SDPAddress, 32);
      TrimIn(a->SDPAddress);
      break;
    case ZELSIPID_STUN:
      PutText(value, a->STUN, sizeof a->STUN, 32);
      TrimIn(a->STUN);
      break;
    case ZELSIPID_RTPFrameSize: {
      const LONG size = VariantToInt(value);
      // Sizes from 1 to 9 are raised to 10, and all others are kept: 5 becomes 10, while 0 and 20
      // stay as they are.
      a->RTPFrameSize = size >= 1 && size <= 9 ? 10 : size;
      break;
    }
    case ZELSIPID_NATKeepAlive:
      a->NATKeepAlive = VariantToInt(value);
      break;
    case ZELSIPID_Outbound:
      a->Outbound = VariantToInt(value);
      break;
    case ZELSIPID_Options:
      a->Options = static_cast<DWORD>(VariantToInt(value));
      break;
    case ZELSIPID_SIPTOSDiffServ:
    case ZELSIPID_RTPTOSDiffServ: {
      // Stored under the root's id, the same key the get uses, so a value put through one object
      // is read through any other object of that account.
      const DWORD root = RootWeakId(call.transaction);
      std::lock_guard<std::mutex> guard(g_sidesLock);
      ScriptSide& side = SideOf(root);
      (id == ZELSIPID_SIPTOSDiffServ ? side.sipDiffServ : side.rtpDiffServ) = static_cast<DWORD>(VariantToInt(value));
      break;
    }
    case ZELSIPID_NATOptions:
      a->NATOptions = static_cast<DWORD>(VariantToInt(value));
      break;
    case ZELSIPID_RouteOptions:
      a->RouteOptions = static_cast<DWORD>(VariantToInt(value));
      break;
    case ZELSIPID_TestOptions:
      a->TestOptions = static_cast<DWORD>(VariantToInt(value));
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

// ---- Construction ----

HRESULT Construct(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  // Without an argument the new transaction has no base; with one it is based on the transaction
  // of the given object. An argument that is no ZELSIP object, or whose transaction is gone,
  // creates nothing, and script gets null instead of an error. Two or more arguments are refused
  // before anything is made.
  if (ZELArgumentCount(params) >= 2) return DISP_E_BADPARAMCOUNT;
  SIPTransactionPtr created;
  if (ZELArgumentCount(params) == 0) {
    created = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  } else {
    SIPTransactionPtr base = ZELSIPTransactionFromVariant(ZELArgument(params, 0));
    if (base.IsSet()) created = SIPCreateTransaction(base, SIPTransactionPtr(), SIPTransactionPtr());
  }
  if (!created.IsSet()) return ReturnNull(result);
  CZELDispatchEx* made = ZELSIPCreateObject(object->owner, created);
  if (made == nullptr) return ReturnNull(result);
  // The page is recorded under the new transaction's own id, while ZELSIPAccountOwnerId reads the
  // entry of the root. If the root is another transaction, the page recorded there still decides.
  ZELSIPSetAccountOwner(created, object->owner);
  created->UserHandled = 1;
  ZELSetObjectError(made, ZELERROR_NOERROR, 1, kNone, 2);
  return ReturnObject(result, made);
}

// Both kinds count as a put, because the assignment of an object may arrive as a put by reference.
bool AnswersPut(WORD flags) {
  return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
}

// Must list the ids that GetStateProperty answers, plus ReasonSIPError, which ZELSIPInvoke handles
// itself. An id left out here would be offered to the media members and then to the account
// properties, and so never reach its case.
bool IsStateMember(DISPID id) {
  switch (id) {
    case ZELSIPID_Id:
    case ZELSIPID_WeakId:
    case ZELSIPID_Alive:
    case ZELSIPID_Type:
    case ZELSIPID_Status:
    case ZELSIPID_LastError:
    case ZELSIPID_BasedTransaction:
    case ZELSIPID_IsBeforeFinalResponse:
    case ZELSIPID_IsRTPMediaStreaming:
    case ZELSIPID_IsSessionActive:
    case ZELSIPID_IsRTPListenerActive:
    case ZELSIPID_RTPListenerCount:
    case ZELSIPID_RTPListenerActivateCount:
    case ZELSIPID_RTPMediaType:
    case ZELSIPID_CallID:
    case ZELSIPID_CSeq:
    case ZELSIPID_IsReplacement:
    case ZELSIPID_To:
    case ZELSIPID_From:
    case ZELSIPID_Contact:
    case ZELSIPID_Reason:
    case ZELSIPID_ConnectionStatus:
    case ZELSIPID_ConnectionInfo:
    case ZELSIPID_ReasonSIPError:
      return true;
    default:
      return false;
  }
}

// The frame has checked the argument count, except for SendOptionsRequest and
// UpdateConnectionIfNeeded, whose rows accept any count. A gone transaction is not filtered out:
// the handlers then get a call whose transaction is unset.
HRESULT CallControl(DISPID id, ZELSIPCall& call) {
  switch (id) {
    case ZELSIPID_CloseTransaction:
      return ZELSIPInvokeCloseTransaction(call);
    case ZELSIPID_DestroyTransaction:
      return ZELSIPInvokeDestroyTransaction(call);
    case ZELSIPID_StartListener:
      return ZELSIPInvokeStartListener(call);
    case ZELSIPID_StopListener:
      return ZELSIPInvokeStopListener(call);
    case ZELSIPID_Invite:
      return ZELSIPInvokeInvite(call);
    case ZELSIPID_AcceptInvite:
      return ZELSIPInvokeAcceptInvite(call);
    case ZELSIPID_RefuseInvite:
      return ZELSIPInvokeRefuseInvite(call);
    case ZELSIPID_CancelInvite:
      return ZELSIPInvokeCancelInvite(call);
    case ZELSIPID_FinalizeSession:
      return ZELSIPInvokeFinalizeSession(call);
    case ZELSIPID_RedirectInvite:
      return ZELSIPInvokeRedirectInvite(call);
    case ZELSIPID_Transfer:
      return ZELSIPInvokeTransfer(call);
    case ZELSIPID_SendDTMF:
      return ZELSIPInvokeSendDTMF(call);
    case ZELSIPID_SendOptionsRequest:
      return ZELSIPInvokeSendOptionsRequest(call);
    case ZELSIPID_UpdateConnectionIfNeeded:
      return ZELSIPInvokeUpdateConnectionIfNeeded(call);
    case ZELSIPID_ProxyLocalPort:
      return ZELSIPInvokeProxyLocalPort(call);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Must name the same ids as the switch in CallControl. One missing here would go to the media
// group instead; one missing there would end in DISP_E_MEMBERNOTFOUND. SetCodecs and SetPortRange
// are methods too but are left to the media group.
bool IsCallControl(DISPID id) {
  switch (id) {
    case ZELSIPID_CloseTransaction:
    case ZELSIPID_DestroyTransaction:
    case ZELSIPID_StartListener:
    case ZELSIPID_StopListener:
    case ZELSIPID_Invite:
    case ZELSIPID_AcceptInvite:
    case ZELSIPID_RefuseInvite:
    case ZELSIPID_CancelInvite:
    case ZELSIPID_FinalizeSession:
    case ZELSIPID_RedirectInvite:
    case ZELSIPID_Transfer:
    case ZELSIPID_SendDTMF:
    case ZELSIPID_SendOptionsRequest:
    case ZELSIPID_UpdateConnectionIfNeeded:
    case ZELSIPID_ProxyLocalPort:
      return true;
    default:
      return false;
  }
}

// ---- Lookups for call media and the sound functions ----

ZELContainerPtr CallContainer(const SIPTransactionPtr& call) {
  // Goes from the call to the page that owns its account and from there to the base container. A
  // call whose account has no page left gives an unset pointer.
  HWND window = ZELSIPAccountOwnerWindow(call);
  if (window == nullptr) return ZELContainerPtr();
  return ZELGetBaseContainerPtr(GetBaseContainerWindow(window));
}

std::shared_ptr<SoundCallSource> CallSoundSource(CZELDispatchEx* object) {
  // An object of another class gives an unset pointer here, so it ends in null just as a
  // transaction that is no longer valid does.
  SIPTransactionPtr call = LockedPtrFromScriptObject(object);
  if (!SIPIsValidTransaction(call)) return nullptr;
  return SIPCallSoundSource(call);
}

// Installed as a SIP hook by ZELSIPRegisterClass, so the cached values can change while no page
// call is running.
void SnapshotHook(const LockedPtr<SIPTransaction>& transaction) {
  SIPRefreshScriptObjects(transaction);
}

}  // namespace

// ---- Objects ----

CZELDispatchEx* ZELSIPCreateObject(HWND owner, const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return nullptr;
  // An owner that is no window is replaced by the page that owns the account. If there is no such
  // page either, the value passed in is used unchanged.
  if (!IsWindow(owner)) {
    HWND accountOwner = ZELSIPAccountOwnerWindow(transaction);
    if (accountOwner != nullptr) owner = accountOwner;
  }
  const DWORD weakId = LockedPtrGetWeakId(transaction);
  ZELMemberListRef members;
  {
    // The lock covers only the fetch of the list. The shared pointer keeps the list alive
    // afterwards, even if the map entry is erased.
    std::lock_guard<std::mutex> guard(g_sidesLock);
    members = SideOf(weakId).members;
  }
  CZELDispatchEx* object =
      CZELDispatchEx::Create(kClassName, owner, ZELSIPGetDispID, ZELSIPInvoke, kObjectFlags, members);
  // The create call in ZELSIPInvoke has allocated this data with placeholder values; from here on
  // the object stands for the transaction.
  ZELSIPObjectData* data = DataOf(object);
  SIPTransaction* t = transaction.get();
  data->weakId = weakId;
  data->id = static_cast<DWORD>(t->Sequence);
  data->identity = SIPTraceId(t);
  // Filled at once, so that Type and LastError are right even if the transaction goes before the
  // first call on the object.
  Snapshot(data, t);
  SIPEnsureTransactionListed(transaction);
  return object;
}

BOOL ZELSIPPushObject(JSARRAY* array, const SIPTransactionPtr& transaction) {
  CZELDispatchEx* object = ZELSIPCreateObject(nullptr, transaction);
  if (object == nullptr) return 0;
  const BOOL pushed = JSArrayPushDispatch(array, static_cast<IDispatchEx*>(object));
  // The creation reference is released whether or not the push worked, so a failed push leaks
  // nothing.
  object->Release();
  return pushed;
}

BOOL SIPTransactionToVariant(const SIPTransactionPtr& transaction, VARIANT* out) {
  CZELDispatchEx* object = ZELSIPCreateObject(nullptr, transaction);
  if (object == nullptr) {
    if (out != nullptr) VariantSetNull(out);
    return 0;
  }
  // This function does not call VariantClear as the Return helpers do, so the caller should pass a
  // variant that holds nothing to free.
  if (out != nullptr) VariantFromDispatch(out, static_cast<IDispatchEx*>(object));
  object->Release();
  return 1;
}

BOOL SIPEnsureTransactionListed(const SIPTransactionPtr& transaction) {
  return SIPAddScriptTransaction(transaction);
}

SIPTransactionPtr LockedPtrFromScriptObject(CZELDispatchEx* object) {
  // The class is checked on the way, so null and objects of other classes give an unset pointer.
  ZELSIPObjectData* data = ZELSIPObjectDataOf(object);
  return data != nullptr ? FromWeakId(data->weakId) : SIPTransactionPtr();
}

SIPTransactionPtr ZELSIPTransactionFromVariant(const VARIANT* value) {
  if (value == nullptr) return SIPTransactionPtr();
  return LockedPtrFromScriptObject(ZELVariantToDispatchEx(value));
}

ZELSIPObjectData* ZELSIPObjectDataOf(CZELDispatchEx* object) {
  // The class test must come before the cast, because another class keeps data of a different
  // layout in userData.
  if (object == nullptr || !ZELDispatchIsClass(object, kClassName)) return nullptr;
  return DataOf(object);
}

// Copies the current type, end reason and last error into each script object of the transaction,
// found by trace id. There can be several such objects, so the visit does not stop at the first
// match. The fields are read during the visit, so the caller must hold the transaction until it
// returns.
void SIPRefreshScriptObjects(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return;
  SIPTransaction* t = transaction.get();
  const DWORD identity = SIPTraceId(t);
  ZELSIPObjectSetVisit([&](CZELDispatchEx* object) {
    ZELSIPObjectData* data = DataOf(object);
    if (data != nullptr && data->identity == identity) Snapshot(data, t);
  });
}

void ZELSIPVisitObjects(const std::function<void(CZELDispatchEx*)>& visit) {
  ZELSIPObjectSetVisit(visit);
}

// ---- The account's page ----

void ZELSIPSetAccountOwner(const SIPTransactionPtr& transaction, HWND window) {
  if (!transaction.IsSet()) return;
  ZELContainerRef container = ZELGetBaseContainer(window);
  const DWORD weakId = LockedPtrGetWeakId(transaction);
  std::lock_guard<std::mutex> guard(g_sidesLock);
  // A weak id is kept, not a reference, so the entry does not keep the page alive. A window
  // without a container stores 0, which reads back as no owner.
  SideOf(weakId).ownerContainer = container ? container->WeakId() : 0;
}

DWORD ZELSIPAccountOwnerId(const SIPTransactionPtr& transaction) {
  SIPTransactionPtr root = SIPGetRootTransaction(transaction);
  // The weak id is read straight from the control block, because LockedPtrGetWeakId would make one
  // for a root that has none, and a root without an id cannot have an entry.
  if (!root.IsSet() || root.control == nullptr) return 0;
  const DWORD weakId = root.control->weakId;
  if (weakId == 0) return 0;
  std::lock_guard<std::mutex> guard(g_sidesLock);
  // A plain find, not SideOf, so that asking for the owner adds no entry and starts no sweep.
  auto it = g_sides.find(weakId);
  return it != g_sides.end() ? it->second.ownerContainer : 0;
}

HWND ZELSIPAccountOwnerWindow(const SIPTransactionPtr& transaction) {
  const DWORD id = ZELSIPAccountOwnerId(transaction);
  if (id == 0) return nullptr;
  // The page may have closed since its id was recorded; the lookup then finds no container and the
  // caller gets null.
  ZELContainerRef container = ZELContainerFromWeakId(id);
  return container ? container->Window() : nullptr;
}

// ---- The script class ----

HRESULT ZELSIPGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  return ZELDispatchForwardGetDispID(object, name, grfdex, id);
}

HRESULT ZELSIPInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excep, IServiceProvider* caller) {
  // The life-cycle calls of the dispatch object come with these arguments empty, and callState
  // tells create from destroy. A call of this shape with neither bit set goes on as an ordinary
  // call.
  if (id == 0 && lcid == 0 && flags == 0 && params == nullptr && excep == nullptr && caller == nullptr) {
    if (object->callState & ZELCALL_CREATE) {
      auto* data = HeapNew<ZELSIPObjectData>();
      // Placeholders until ZELSIPCreateObject fills them in. Weak id 0 finds no transaction, so an
      // object that never gets one answers as if its transaction were gone.
      data->weakId = 0;
      data->id = kNone;
      data->identity = kNone;
      data->cachedType = -1;
      data->cachedEndReason = 0;
      data->cachedLastError = 0;
      object->userData = data;
      for (const ZELSIPMember& row : kZELSIPMembers) ZELDispatchAddMember(row.name, object, row.id, row.kind);
      return S_OK;
    }
    if (object->callState & ZELCALL_DESTROY) {
      HeapDelete(DataOf(object));
      // Cleared so that a later call stops at the null test below instead of using freed data.
      object->userData = nullptr;
      return S_OK;
    }
  }
  ZELSIPObjectData* data = DataOf(object);
  if (data == nullptr) return DISP_E_MEMBERNOTFOUND;
  // The page that owns the object is gone.
  if (!ZELGetBaseContainer(object->owner)) return DISP_E_EXCEPTION;
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);

  // Looked up from the weak id on each call, so the answer to whether the transaction still lives
  // is current.
  SIPTransactionPtr transaction = FromWeakId(data->weakId);
  const bool alive = SIPIsValidTransaction(transaction) != 0;
  // Refreshed before the member runs, so the cached values are current now and remain as the last
  // known ones once the transaction is gone.
  if (alive) Snapshot(data, transaction.get());

  const ZELSIPMember* row = ZELSIPFindMember(id);
  if (row == nullptr) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ZELArgumentCount(params);
  // The row decides how the call must look. CALL and ANY rows need the method flag, and CALL rows
  // the exact count: Invite without an argument gets DISP_E_BADPARAMCOUNT because its row asks for
  // 1. Other rows are properties, where a put is tested before a get and the wrong access gives
  // DISP_E_TYPEMISMATCH.
  if (row->answers & (ZELSIP_CALL | ZELSIP_ANY)) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if ((row->answers & ZELSIP_CALL) && count != row->arguments) return DISP_E_BADPARAMCOUNT;
  } else if (AnswersPut(flags)) {
    if (!(row->answers & ZELSIP_PUT)) return DISP_E_TYPEMISMATCH;
    // The value of a put is read below as rgvarg[0] without a further test, so its presence has to
    // be established here.
    if (params == nullptr || params->cArgs < 1 || params->rgvarg == nullptr) return DISP_E_BADPARAMCOUNT;
  } else if (!(flags & DISPATCH_PROPERTYGET) || !(row->answers & ZELSIP_GET)) {
    return DISP_E_TYPEMISMATCH;
  }

  // The lookup can return a pointer that is set but no longer valid. The members get an unset one
  // in that case, so they need to test only for that.
  ZELSIPCall call{object, data, alive ? transaction : SIPTransactionPtr(), flags, params, result};
  if (IsCallControl(id)) return CallControl(id, call);
  if (IsStateMember(id)) {
    if (id == ZELSIPID_ReasonSIPError) {
      // The put replaces LastError only once the transaction is in a completed state; otherwise it
      // is ignored and still reports success. The cached copy was taken before this point, so it
      // follows at the next call or refresh.
      if (alive && IsCompletedState(SIPGetTransactionState(transaction.get()))) {
        transaction->LastError = VariantToInt(params->rgvarg[0]);
      }
      return S_OK;
    }
    return GetStateProperty(id, call, alive);
  }
  const HRESULT media = ZELSIPInvokeMediaMember(id, call);
  // Only DISP_E_MEMBERNOTFOUND means that the id is not one of the media group. Any other result,
  // errors included, is final, so a media member must not use that code for a failure of its own.
  if (media != DISP_E_MEMBERNOTFOUND) return media;
  // Account properties.
  if (AnswersPut(flags)) return alive ? PutAccountProperty(id, call, params->rgvarg[0]) : S_OK;
  return GetAccountProperty(id, call, alive);
}

void ZELSIPRegisterClass() {
  ZELAddScriptClass(kClassName, ZELSIPGetDispID, ZELSIPInvoke);
  SIPSetCallContainerLookup(CallContainer);
  ZELSetSoundCallSourceLookup(CallSoundSource);
  // The hooks are read, changed in one place and written back as a whole, so those that others
  // have installed stay in force.
  SIPHooks hooks = SIPGetHooks();
  hooks.SIPSnapshotTransactionToScript = SnapshotHook;
  SIPSetHooks(&hooks);
}

// ---- Helpers for the members ----

HRESULT ZELSIPReturnInt(VARIANT* result, LONG value) {
  if (result != nullptr) {
    VariantClear(result);
    VariantFromInt(result, value);
  }
  return S_OK;
}

// Takes over the array: it is destroyed whether or not a result was wanted, so the caller must not
// use it afterwards.
HRESULT ZELSIPReturnArray(VARIANT* result, JSARRAY* array) {
  if (result != nullptr) {
    VariantClear(result);
    JSArrayToSafeArrayOut(result, array);
  }
  JSArrayDestroy(array);
  return S_OK;
}

// ---- What a call keeps for script ----

void ZELSIPRecordSettings::SetPassword(const std::string& text) {
  // The old password is zeroed while its size is still known, since clear sets the size to 0
  // without erasing the bytes and shrink_to_fit may free the buffer. The argument must not be the
  // stored password itself, because it would be erased before the copy.
  if (!password.empty()) explicit_bzero(password.data(), password.size());
  password.clear();
  password.shrink_to_fit();
  password = text;
}

// Runs the callback with g_sidesLock held. The reference is good only inside it, and the callback
// must not call anything that takes the lock, such as ZELSIPAccountOwnerWindow, or the thread
// would block on itself. For an unset transaction the callback does not run. The settings belong
// to this very transaction, unlike the DiffServ values, which are kept for the root.
void ZELSIPWithRecordSettings(const SIPTransactionPtr& transaction,
                              const std::function<void(ZELSIPRecordSettings&)>& work) {
  if (!transaction.IsSet()) return;
  const DWORD weakId = LockedPtrGetWeakId(transaction);
  std::lock_guard<std::mutex> guard(g_sidesLock);
  work(SideOf(weakId).record);
}

// ---- Results of the members ----

CZELDispatchEx* ZELSIPNewResultObject(CZELDispatchEx* object) {
  // This and the wrappers below open the helpers of the unnamed namespace to the member groups
  // outside this file.
  return NewResultObject(object);
}
// Gives up the caller's reference to the answer, just as ReturnObject does, even when the result
// is null.
HRESULT ZELSIPReturnObject(VARIANT* result, CZELDispatchEx* answer) {
  return ReturnObject(result, answer);
}
HRESULT ZELSIPReturnUInt(VARIANT* result, DWORD value) {
  return ReturnUInt(result, value);
}
HRESULT ZELSIPReturnBool(VARIANT* result, BOOL value) {
  return ReturnBool(result, value);
}
HRESULT ZELSIPReturnText(VARIANT* result, const char* text) {
  return ReturnText(result, text);
}
HRESULT ZELSIPReturnNull(VARIANT* result) {
  return ReturnNull(result);
}
