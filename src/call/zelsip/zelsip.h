// The ZELSIP script class: page script's handle on one SIP transaction (an account, a call, or any
// other request or answer transaction of the user agent).
//
// A ZELSIP object is a CZELDispatchEx of class "ZELSIP" whose user data is a ZELSIPObjectData. The
// object never keeps its transaction alive: it holds the transaction's weak id, and every call
// turns that id back into a locked pointer for its own duration. Expando members live in a member
// list shared by every object of one transaction, so a name script sets on one object is seen on
// the object a later event hands out for the same call. The account a transaction belongs to
// remembers the container (page) that created its root object; objects the stack makes for its own
// transactions take that container's window, and so do the events.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <functional>
#include <string>

#include "base/jsarray.h"
#include "browser/dispatchex.h"
#include "browser/returndata.h"
#include "sip/transaction.h"

// DISPIDs of the members. 122, 146, 147, 157 and 202 are not used.
enum ZELSIPDispId : DISPID {
  ZELSIPID_Id = 1,
  ZELSIPID_WeakId = 2,
  ZELSIPID_CloseTransaction = 3,
  ZELSIPID_DestroyTransaction = 4,
  ZELSIPID_Alive = 5,
  ZELSIPID_StartListener = 10,
  ZELSIPID_StopListener = 11,
  ZELSIPID_Invite = 30,
  ZELSIPID_AcceptInvite = 31,
  ZELSIPID_RefuseInvite = 32,
  ZELSIPID_CancelInvite = 33,
  ZELSIPID_FinalizeSession = 34,
  ZELSIPID_SendDTMF = 35,
  ZELSIPID_RedirectInvite = 36,
  ZELSIPID_Transfer = 37,
  ZELSIPID_SendOptionsRequest = 38,
  ZELSIPID_UpdateConnectionIfNeeded = 39,
  ZELSIPID_SetPortRange = 40,
  ZELSIPID_Type = 105,
  ZELSIPID_BasedTransaction = 106,
  ZELSIPID_Status = 107,
  ZELSIPID_CallID = 108,
  ZELSIPID_DisplayName = 109,
  ZELSIPID_User = 110,
  ZELSIPID_AuthenticationUser = 111,
  ZELSIPID_AuthenticationPassword = 112,
  ZELSIPID_Domain = 113,
  ZELSIPID_ProxyURI = 114,
  ZELSIPID_Transport = 115,
  ZELSIPID_Outbound = 116,
  ZELSIPID_Options = 117,
  ZELSIPID_SIPTOSDiffServ = 118,
  ZELSIPID_RTPTOSDiffServ = 119,
  ZELSIPID_NATOptions = 120,
  ZELSIPID_Focus = 121,
  ZELSIPID_RouteOptions = 123,
  ZELSIPID_ProxyRemotePort = 124,
  ZELSIPID_ProxyLocalPort = 125,
  ZELSIPID_To = 126,
  ZELSIPID_From = 127,
  ZELSIPID_Contact = 128,
  ZELSIPID_CSeq = 129,
  ZELSIPID_ConnectionStatus = 130,
  ZELSIPID_LastError = 131,
  ZELSIPID_IsBeforeFinalResponse = 132,
  ZELSIPID_IsRTPMediaStreaming = 133,
  ZELSIPID_RTPMediaType = 134,
  ZELSIPID_IsSessionActive = 135,
  ZELSIPID_IsRTPListenerActive = 136,
  ZELSIPID_RTPListenerCount = 137,
  ZELSIPID_RTPListenerActivateCount = 138,
  ZELSIPID_HoldState = 139,
  ZELSIPID_HasInputConnector = 140,
  ZELSIPID_IsReplacement = 141,
  ZELSIPID_RecordOutputFile = 142,
  ZELSIPID_SetRecord = 143,
  ZELSIPID_RecordFileCustomData = 144,
  ZELSIPID_ConnectionInfo = 145,
  ZELSIPID_RTPStreamInfo = 148,
  ZELSIPID_EncoderInfo = 149,
  ZELSIPID_DecoderInfo = 150,
  ZELSIPID_RegisterExpiration = 151,
  ZELSIPID_DTMFType = 152,
  ZELSIPID_CallingTimeout = 153,
  ZELSIPID_DTMFPayload = 154,
  ZELSIPID_SDPIP = 155,
  ZELSIPID_STUN = 156,
  ZELSIPID_RTPFrameSize = 158,
  ZELSIPID_RecordPassword = 159,
  ZELSIPID_NATKeepAlive = 160,
  ZELSIPID_PutOnHold = 161,
  ZELSIPID_TestOptions = 162,
  ZELSIPID_PutOnConference = 163,
  ZELSIPID_Reason = 164,
  ZELSIPID_SetHeader = 165,
  ZELSIPID_GetHeader = 166,
  ZELSIPID_RegisterTimeout = 167,
  ZELSIPID_ReasonSIPError = 168,
  ZELSIPID_EnablePresence = 169,
  ZELSIPID_PresenceExpiration = 170,
  ZELSIPID_VESetMicrophoneDevice = 200,
  ZELSIPID_VESetSpeakerDevice = 201,
  ZELSIPID_VEDisableAudioInput = 203,
  ZELSIPID_VEDisableAudioOutput = 204,
  ZELSIPID_VESpeakerVolume = 205,
  ZELSIPID_VEMicrophoneVolume = 206,
  ZELSIPID_SetCodecs = 55200,
};

// How the Invoke frame answers a member.
inline constexpr BYTE ZELSIP_GET = 0x1;   // DISPATCH_PROPERTYGET
inline constexpr BYTE ZELSIP_PUT = 0x2;   // DISPATCH_PROPERTYPUT
inline constexpr BYTE ZELSIP_CALL = 0x4;  // DISPATCH_METHOD with exactly `arguments` arguments
inline constexpr BYTE ZELSIP_ANY = 0x8;   // DISPATCH_METHOD with any number of arguments (none read)

struct ZELSIPMember {
  const WCHAR* name;
  DISPID id;
  DWORD kind;  // as given to ZELDispatchAddMember: 1 method, 2 property
  BYTE answers;
  BYTE arguments;
};
// The 87 members, in the order they are added to every new object.
inline constexpr int kZELSIPMemberCount = 87;
extern const ZELSIPMember kZELSIPMembers[kZELSIPMemberCount];
// The row of a DISPID, or null.
const ZELSIPMember* ZELSIPFindMember(DISPID id);

// The per-object record (the object's user data).
struct ZELSIPObjectData {
  DWORD weakId;           // the transaction's weak id: the only link to it
  DWORD id;               // the transaction's sequence number
  DWORD identity;         // the number log lines name the transaction by ("SIP: %08X")
  INT32 cachedType;       // last known Type
  DWORD cachedEndReason;  // last known end reason
  INT32 cachedLastError;  // last known LastError
};

// ---- Objects ----

// A new ZELSIP object (count 1) for the transaction, or null for an empty pointer. An owner that is
// not a window is replaced by the window of the container that owns the transaction's account
// (kept when the account has none). The transaction is entered into the script-held list.
CZELDispatchEx* ZELSIPCreateObject(HWND owner, const SIPTransactionPtr& transaction);
// Appends a new object for the transaction (owned by its account's page) to the array; the append's
// result (0 for an empty pointer).
BOOL ZELSIPPushObject(JSARRAY* array, const SIPTransactionPtr& transaction);
// Stores a new object for the transaction (owned by its account's page) as VT_DISPATCH; VT_NULL and
// 0 for an empty pointer.
BOOL SIPTransactionToVariant(const SIPTransactionPtr& transaction, VARIANT* out);
// Lists the transaction among those script holds unless it is there; 0 for an empty pointer.
BOOL SIPEnsureTransactionListed(const SIPTransactionPtr& transaction);
// The transaction of a ZELSIP object (empty once it is gone, or for another kind of object).
SIPTransactionPtr LockedPtrFromScriptObject(CZELDispatchEx* object);
// The transaction of a script argument that is a ZELSIP object (empty otherwise or once gone).
SIPTransactionPtr ZELSIPTransactionFromVariant(const VARIANT* value);
// The record of a ZELSIP object, or null for another object.
ZELSIPObjectData* ZELSIPObjectDataOf(CZELDispatchEx* object);
// Copies Type, end reason and LastError of the transaction into every live object that stands for it.
void SIPRefreshScriptObjects(const SIPTransactionPtr& transaction);
// Visits the live ZELSIP objects under the set's lock.
void ZELSIPVisitObjects(const std::function<void(CZELDispatchEx*)>& visit);

// ---- The account's page ----

// Makes the container of `window` the owner of the transaction's own account record.
void ZELSIPSetAccountOwner(const SIPTransactionPtr& transaction, HWND window);
// The weak id of the container that owns the transaction's root account, 0 when none.
DWORD ZELSIPAccountOwnerId(const SIPTransactionPtr& transaction);
// That container's window, or null when there is none or it is gone.
HWND ZELSIPAccountOwnerWindow(const SIPTransactionPtr& transaction);

// ---- The script class ----

HRESULT ZELSIPGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELSIPInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excep, IServiceProvider* caller);
// Start-up: adds "ZELSIP" to the classes written into pages, and installs the lookups through
// which call media and the sound functions find a call's container and a ZELSIP object's call.
void ZELSIPRegisterClass();

// ---- Helpers for the members ----

// The result as VT_I4 (nothing for a null result); S_OK.
HRESULT ZELSIPReturnInt(VARIANT* result, LONG value);
// The array as the result (consumed; nothing for a null result); S_OK.
HRESULT ZELSIPReturnArray(VARIANT* result, JSARRAY* array);

// What a member is called with: the object, its record, its transaction (empty when it is gone;
// the frame has refreshed the record's cached values from it), the call's flags and arguments
// (the frame checked the kind of call and the argument count) and the result (may be null).
struct ZELSIPCall {
  CZELDispatchEx* object;
  ZELSIPObjectData* data;
  const SIPTransactionPtr& transaction;
  WORD flags;
  DISPPARAMS* params;
  VARIANT* result;
};

// ---- Results of the members ----

// A new result object (ZELCreateReturnObject for the object's owner window; count 1); its named
// properties are added with the ZELReturnDataAdd* functions.
CZELDispatchEx* ZELSIPNewResultObject(CZELDispatchEx* object);
// The object as the result (its reference is consumed); S_OK.
HRESULT ZELSIPReturnObject(VARIANT* result, CZELDispatchEx* answer);
HRESULT ZELSIPReturnUInt(VARIANT* result, DWORD value);
HRESULT ZELSIPReturnBool(VARIANT* result, BOOL value);
HRESULT ZELSIPReturnText(VARIANT* result, const char* text);
HRESULT ZELSIPReturnNull(VARIANT* result);
// A dotted IPv4 text as a number whose lowest byte is the first number; 0 when it is not four
// numbers of 0..255 separated by dots.
DWORD ZELSIPAddressNumber(const char* text);

// ---- What a call keeps for script ----

// The recording settings page script gave a call.
struct ZELSIPRecordSettings {
  std::string file;        // up to 260 characters
  std::string customData;  // up to 4,096 characters, stored with the recording
  std::string password;    // up to 128 characters; wiped when replaced or dropped
  ZELSIPRecordSettings() = default;
  ZELSIPRecordSettings(const ZELSIPRecordSettings&) = delete;
  ZELSIPRecordSettings& operator=(const ZELSIPRecordSettings&) = delete;
  ~ZELSIPRecordSettings() { SetPassword(""); }
  void SetPassword(const std::string& text);
};
// Runs `work` on the transaction's recording settings under their lock (nothing for an empty
// pointer).
void ZELSIPWithRecordSettings(const SIPTransactionPtr& transaction,
                              const std::function<void(ZELSIPRecordSettings&)>& work);
