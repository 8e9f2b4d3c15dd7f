// The SIP transaction record: one record type for a transaction, a call, a registration or listener
// object and a plain message record. Every record is held through LockedPtr<SIPTransaction>; the
// list of active transactions carries marshal envelopes and its lock is the global SIP lock.
#pragma once

#include <platform/types.h>

#include <string>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "base/lockedlist.h"
#include "base/lockedptr.h"
#include "base/locks.h"
#include "sip/media.h"
#include "sip/message.h"
#include "sip/services.h"

// States.
enum {
  SIP_STATE_READY = 0,
  SIP_STATE_TRYING = 1,  // CALLING for an INVITE client transaction
  SIP_STATE_CALLING = 1,
  SIP_STATE_PROCEEDING = 2,
  SIP_STATE_COMPLETED = 3,
  SIP_STATE_CONFIRMED = 4,
  SIP_STATE_ACCEPTED = 5,
  SIP_STATE_TERMINATED = 6,
};

// Transaction types: a pair per method, the server's odd and the client's even.
enum {
  SIP_TYPE_NONE = -1,  // a record not made a transaction yet
  SIP_TYPE_PROBE = 0,  // the public-address probe
  SIP_TYPE_REGISTER_SERVER = 1,
  SIP_TYPE_REGISTER_CLIENT = 2,
  SIP_TYPE_INVITE_SERVER = 3,
  SIP_TYPE_INVITE_CLIENT = 4,
  SIP_TYPE_CANCEL_SERVER = 5,
  SIP_TYPE_CANCEL_CLIENT = 6,
  SIP_TYPE_BYE_SERVER = 7,
  SIP_TYPE_BYE_CLIENT = 8,
  SIP_TYPE_MESSAGE_SERVER = 9,
  SIP_TYPE_MESSAGE_CLIENT = 10,
  SIP_TYPE_NOTIFY_SERVER = 11,
  SIP_TYPE_NOTIFY_CLIENT = 12,
  SIP_TYPE_OPTIONS_SERVER = 13,
  SIP_TYPE_OPTIONS_CLIENT = 14,
  SIP_TYPE_SUBSCRIBE_SERVER = 15,
  SIP_TYPE_SUBSCRIBE_CLIENT = 16,
  SIP_TYPE_REFER_SERVER = 17,
  SIP_TYPE_REFER_CLIENT = 18,
  SIP_TYPE_INFO_SERVER = 19,
  SIP_TYPE_INFO_CLIENT = 20,
  SIP_TYPE_ACK_SERVER = 21,
  SIP_TYPE_ACK_CLIENT = 22,
  SIP_TYPE_PRACK_SERVER = 23,
  SIP_TYPE_PRACK_CLIENT = 24,
};

// What a record's MessageKind says it holds.
enum {
  SIP_MESSAGE_NONE = -1,                 // no message parsed or built yet
  SIP_MESSAGE_REQUEST = 0,               // a received request, or one built outside a dialog
  SIP_MESSAGE_RESPONSE = 1,              // a received response, or one built by SIPPrepareResponseBuffer
  SIP_MESSAGE_DIALOG_REQUEST = 2,        // a request built inside a dialog
  SIP_MESSAGE_TRANSACTION_RESPONSE = 3,  // a response built by SIPPrepareTransactionResponse
};

// End reasons (flags).
inline constexpr DWORD SIP_END_REFUSED = 1;
inline constexpr DWORD SIP_END_CANCELLED = 2;
inline constexpr DWORD SIP_END_FINALIZED = 4;
inline constexpr DWORD SIP_END_REDIRECTED = 8;
inline constexpr DWORD SIP_END_EXPIRED = 16;
inline constexpr DWORD SIP_END_DESTROYED = 0x80000000u;

// Timer slots.
enum {
  SIP_SLOT_A,
  SIP_SLOT_B,
  SIP_SLOT_C,
  SIP_SLOT_D,
  SIP_SLOT_E,
  SIP_SLOT_F,
  SIP_SLOT_G,
  SIP_SLOT_H,
  SIP_SLOT_I,
  SIP_SLOT_J,
  SIP_SLOT_K,
  SIP_SLOT_L,
  SIP_SLOT_CANCEL,
  SIP_SLOT_2XX,
  SIP_SLOT_HOLD,
  SIP_SLOT_COUNT
};

// The settings page script gives the object; only the root's copy is read.
struct SIPAccount {
  INT32 ProxyRemotePort;
  char DisplayName[129];
  char User[129];
  char AuthenticationUser[129];
  SizedBuffer AuthenticationPassword;
  char Domain[260];
  DWORD TestOptions;
  INT32 DTMFPayload;
  INT32 DTMFType;
  INT32 RTPFrameSize;
  INT32 RegisterExpiration;
  INT32 MaxForwards;
  INT32 EnablePresence;  // 0: the account watches no presence
  INT32 PresenceExpiration;
  INT32 RegisterTimeout;
  INT32 CallingTimeout;
  char ContactAddress[65];  // public contact address when one was learned, else empty
  INT32 ContactPort;
  // Transport settings (read from the root's copy only).
  INT32 Outbound;      // 2: every request to the registration server; 1: by Request-URI and route set
  DWORD RouteOptions;  // flag 1: INVITE, ACK and BYE with a route set go to the registration server
  INT32 ProxyLocalPort;
  char STUN[33];           // "host[:port]" or empty
  char PublicAddress[33];  // learned through STUN, empty when not known
  char SDPAddress[65];     // the media address the SDP announces instead of the local one, or empty
  INT32 NATKeepAlive;      // seconds between keep-alive pings once registered
  DWORD Options;           // flag 4: probe the public address before the first REGISTER
  // The listener start's part.
  char ProxyURI[260];           // "host[:port]" of the outbound server
  DWORD NATOptions;             // kept for the public-address probe's copy
  SIPText<129> ServerList[16];  // servers to try, "host[:port]"; an empty entry ends the list
  INT32 ServerIndex;            // the entry being tried; -1 before the first
};

// Extra headers page script adds to the requests or responses of a transaction, in order. Filled
// only through SIPAddExtraHeader, which refuses names and values that could start a new line.
struct SIPExtraHeaders {
  std::vector<std::pair<std::string, std::string>> Items;
};

// The part of the listener record the core reads; the transport code owns the rest.
struct SIPListenerInfo {
  INT32 Transport;  // 2 TCP, anything else UDP
  char LocalAddressText[65];
  INT32 LocalPort;
  // The transport's part: the server being tried and the state of the start.
  INT32 Connected;
  INT32 ResultCode;
  DWORD EventFlags;  // 1 local connect fired, 2 remote connect fired, 4 registered
  char ServerHost[129];
  char ServerAddressText[35];
  DWORD ServerAddress;  // network byte order; 0xFFFFFFFF when unresolved
  INT32 ServerPort;
  DWORD LocalAddress;  // network byte order
  INT32 RegisterExpiry;
  // The listener start's thread and its waits (handles; null when none).
  HANDLE StartThread;
  HANDLE StartEvent;
  INT32 StartResult;
  HANDLE RegisterEvent;
  HANDLE KeepAliveThread;
};

namespace sipinternal {
struct ListedEntry;
}

// The Request link of a transaction. Transaction matching finds a transaction by the top branch and
// the Call-ID of its Request record, so every change of the link refiles the transaction under its
// new record (SIPRefileTransaction); otherwise it is a LockedPtr like any other.
class SIPRequestLink : public LockedPtr<SIPTransaction> {
 public:
  SIPTransaction* Holder = nullptr;  // the record the link belongs to (set when the record is made)

  SIPRequestLink() = default;
  SIPRequestLink(const SIPRequestLink&) = delete;  // a link belongs to its record

  void ShareFrom(const LockedPtr<SIPTransaction>& from) {
    LockedPtr::ShareFrom(from);
    Changed();
  }
  void Assign(const LockedPtr<SIPTransaction>& from) {
    if (&from == this) return;
    ShareFrom(from);
  }
  void AssignTemp(LockedPtr<SIPTransaction>* from) {
    LockedPtr::AssignTemp(from);
    Changed();
  }
  void Release() {
    LockedPtr::Release();
    Changed();
  }
  SIPRequestLink& operator=(const LockedPtr<SIPTransaction>& from) {
    Assign(from);
    return *this;
  }
  SIPRequestLink& operator=(const SIPRequestLink& from) {
    Assign(from);
    return *this;
  }

 private:
  void Changed();
};

struct SIPTransaction {
  char Tag[65];
  LONG Sequence;
  char AliveMarker[8];
  LockedPtr<SIPTransaction> Base;
  LockedPtr<SIPTransaction> Owner;
  LockedPtr<SIPTransaction> Partner;
  SIPRequestLink Request;
  LockedPtr<SIPTransaction> AckedInvite;
  // The branch of the ACK sent for this INVITE's 2xx: every retransmission of the 2xx is answered
  // by that same ACK, not by a new request.
  char AckBranch[129] = {};
  INT32 State;
  INT32 Type;
  DWORD EndReason;
  INT32 MessageKind;
  INT32 AuthAttempts;
  INT32 LastError;
  DWORD UniqueId;
  DWORD SDPSessionId;
  DWORD SDPSessionVersion;
  INT32 IsMessageRecord;
  INT32 UserHandled;
  INT32 EventFlag;  // set to 0 at creation; reset by the user agent's end-of-transaction event
  INT32 MicrophoneDevice;
  INT32 SpeakerDevice;
  INT32 LocalHold;
  INT32 RemoteHold;
  SIPAccount Account;
  SIPListenerInfo Listener;

  // Parsed message.
  char MethodText[36];
  SIPAddress RequestURI;
  char Version[12];
  INT32 StatusCode;
  char ReasonPhrase[260];
  SIPAddressHeader To;
  SIPAddressHeader From;
  SIPAddressHeader Contact;
  char CallId[132];
  INT32 CSeqNumber;
  char CSeqMethod[36];
  SIPViaStack Via;
  SIPRouteSet RouteSet;
  SIPChallenge Challenge;
  char ExpiresText[9];
  char ReasonProtocol[36];
  INT32 ReasonCause;
  char ReasonText[132];
  char EventType[129];
  char EventId[129];
  SIPSubscriptionStateInfo SubscriptionState;
  SIPReferToInfo ReferTo;
  SIPReferredByInfo ReferredBy;
  SIPReplaces Replaces;
  char ContentType[129];
  char ContentLength[23];
  char* Body;  // heap text or null; holds BodyLength octets (NUL included) and a NUL after them
  INT32 BodyLength;
  SIPSDPInfo OfferSDP;
  SIPSDPInfo AnswerSDP;
  SIPSDPInfo ThirdSDP;
  char UserAgent[260];
  SIPExtraHeaders RequestHeaders;
  SIPExtraHeaders ResponseHeaders;
  SIPCallMedia Media;

  SizedBuffer LastMessage;
  SizedBuffer ReceivedMessage;
  char* MessageBuffer;  // heap text of the last message built, or null
  SIPTIMER* TimerSlots[SIP_SLOT_COUNT];
  INT32 Destroyed;

  // The user agent's part of a call (read and written through std::atomic_ref where threads meet).
  INT32 RingingReported;  // the first 180 raised the ringing event
  INT32 TransferCall;     // an INVITE made for a transfer
  INT32 CancelState;      // 0 none; 1 to be sent on the first provisional answer; 2 sent
  INT32 HoldRetryHold;    // what the pending retry of the HOLD slot asks for: 1 hold, 0 resume
  NamedLock HoldLock;     // "SIPHOLD": serialises the hold changes of the call (based records only)
  // The end event kept while the call's media stops (under the global SIP lock).
  std::string PendingEndEvent;
  INT32 PendingEndCode;  // -1 when none

  // Its entry in the active list while listed, else null (under the global SIP lock).
  sipinternal::ListedEntry* Listed;

  ~SIPTransaction() { Delete(this); }

  // A message record in zeroed memory.
  static SIPTransaction* Create(SIPTransaction* memory);
  // A full transaction in zeroed memory, based on `base`; with `fromHeader` its From header is ours
  // (a new tag and the account's address), without it From stays empty for a message to fill.
  static SIPTransaction* CreateBased(SIPTransaction* memory, const LockedPtr<SIPTransaction>& base,
                                     bool fromHeader = true);
  static BOOL SetBased(SIPTransaction* transaction, const LockedPtr<SIPTransaction>& base);
  // Frees what the record owns; the record's own destructor calls it.
  static void Delete(SIPTransaction* transaction);
};

// Records come from a short list of blocks that released records left behind (every received
// message makes one and most go again at once) and go back to it while it has room: a reused block
// is cleared by the record's construction alone, without a fresh allocation and its zeroing. A
// block on the list carries no tag (deletion clears it), so a stale address to it is no valid
// record.
template <>
SIPTransaction* HeapNew<SIPTransaction>();
template <>
void HeapDelete<SIPTransaction>(SIPTransaction* transaction);

// ---- Creation ----

// SIPCreateTransaction: a new full transaction based on `base` (may be empty) with a Call-ID, a
//   top branch and a From tag of its own, holding shares of `owner` and `partner` when they are set.
//   Never empty: exhaustion throws std::bad_alloc.
// SIPCreateMessageRecord: a new message record (never listed, no base, nothing generated).
// SIPCreateMessageTransaction: a full transaction as SIPCreateTransaction makes it, but without a
//   Call-ID, branch or From header of its own: the record a received message is parsed into.
// SIPInitMessageTransaction: SIPCreateMessageTransaction into an empty pointer the caller owns
//   (which saves a copy of the pointer, and the locks a copy takes); returns the new record.
// SIPCreateRequestRecord: a new message record holding a copy of the transaction's parsed message,
//   account and base (SIPCopyTransactionContext).
// SIPCopyTransactionContext: shares the source's base and copies its parsed message and account into
//   the destination; 1 always, nothing done when either is empty or both are the same record.
// SIPDestroyTransaction: ends the transaction: the destroy hooks run, it is unlisted and dropped from
//   the script list, and it stops being valid (SIPIsValidTransaction answers 0). 0 only for an empty
//   pointer; a record destroyed before answers 1 again. The record is freed with its last share.
// SIPLiveTransactionCount: the full transactions (made by the two creators above) not yet freed.
SIPTransactionPtr SIPCreateTransaction(const SIPTransactionPtr& base, const SIPTransactionPtr& owner,
                                       const SIPTransactionPtr& partner);
SIPTransactionPtr SIPCreateMessageRecord();
SIPTransactionPtr SIPCreateMessageTransaction();
SIPTransaction* SIPInitMessageTransaction(SIPTransactionPtr* into);
SIPTransactionPtr SIPCreateRequestRecord(const SIPTransactionPtr& transaction);
BOOL SIPCopyTransactionContext(const SIPTransactionPtr& destination, const SIPTransactionPtr& source);
BOOL SIPDestroyTransaction(const SIPTransactionPtr& transaction);
LONG SIPLiveTransactionCount();

// ---- The active list ----

// The active list keeps the listed transactions in listing order, beside an index by the top
// branch and the Call-ID of their Request records that transaction matching looks them up in;
// listing, unlisting and a change of a listed transaction's Request record cost the same whatever
// the number listed. Its lock is the global SIP lock (re-entrant).
//
// SIPScriptTransactionList: the list of transactions script holds (its own lock, not the global one).
// SIPLock / SIPUnlock: take and leave the global SIP lock; prefer SIPLockScope below.
// SIPLockHeld: 1 when the calling thread holds the global SIP lock (for checks of that rule).
// SIPListedTransactionCount: the transactions listed now.
// SIPRefileTransaction: files the listed transaction again under its Request record's branch and
//   Call-ID; the Request link does this itself, anyone who changes those fields of the record in
//   place calls it. Nothing happens for null or an unlisted transaction.
// SIPInitTransaction: gives the record its type and the READY state and takes it off the list
//   (AuthAttempts and LastError are kept when it was listed, cleared otherwise); sets its method
//   text, makes the Request record of a client transaction that has none, drops that of a server
//   transaction, and shares owner and partner when they are set. 0 only for an empty pointer.
// SIPPushTransaction: SIPInitTransaction, then lists the transaction at the end (under the global
//   lock). Returns a share of it (empty for an empty pointer).
// SIPPopTransaction: unlists the transaction and kills all its timers but HOLD; 0 when it was not
//   listed (nothing is done then) or the pointer is empty.
// SIPIsTransactionListed: 1 when listed; 0 for null.
// SIPListedTransactions: shares of every listed transaction, in list order.
// SIPUnlistTransaction: unlists it without touching its timers; 0 when it was not listed.
// SIPAddScriptTransaction: adds the transaction to the script-held list (the user agent does this
//   for ZELSIP objects) unless it is there already; 0 only for an empty pointer.
// SIPReleaseScriptTransaction: takes it off the script-held list (after the snapshot hook); 0 when
//   it was not there or the pointer is empty.
LockedList* SIPScriptTransactionList();
void SIPLock();
void SIPUnlock();
BOOL SIPLockHeld();
LONG SIPListedTransactionCount();
void SIPRefileTransaction(SIPTransaction* transaction);
BOOL SIPInitTransaction(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& owner,
                        const SIPTransactionPtr& partner);
SIPTransactionPtr SIPPushTransaction(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& owner,
                                     const SIPTransactionPtr& partner);
BOOL SIPPopTransaction(const SIPTransactionPtr& transaction);
BOOL SIPIsTransactionListed(const SIPTransaction* transaction);
std::vector<SIPTransactionPtr> SIPListedTransactions();
BOOL SIPUnlistTransaction(const SIPTransaction* transaction);
BOOL SIPAddScriptTransaction(const SIPTransactionPtr& transaction);
BOOL SIPReleaseScriptTransaction(const SIPTransactionPtr& transaction);

// Holds the global SIP lock from its construction to the end of its scope.
class SIPLockScope {
 public:
  SIPLockScope() { SIPLock(); }
  ~SIPLockScope() { SIPUnlock(); }
  SIPLockScope(const SIPLockScope&) = delete;
  SIPLockScope& operator=(const SIPLockScope&) = delete;
};

// ---- Validity and reading ----

// SIPIsLiveTransactionObject: 1 when `record` is a whole live heap block carrying a transaction's
//   tag that was not destroyed; never reads memory outside a live block, so any address may be asked.
// SIPIsValidTransaction: SIPIsLiveTransactionObject of the pointee (0 for an empty pointer).
// SIPTransactionPtrIsSet: 1 when the pointer has a pointee, live or not.
// SIPIsOtherTransaction: 1 when the two point at different records (two empty pointers are the same).
// SIPGetTransactionState: the state, read under the global lock (the record must not be null).
// SIPIsStateProceeding: 1 when set and PROCEEDING.
// SIPIsTCPTransport: 1 when the root's listener uses TCP.
// SIPGetRootAccount / SIPGetRootListenerInfo: the account and listener part of the last live record
//   of the Base chain (the record itself when its base is not live). Never null.
// SIPGetBaseChainAccount: the account of the last record of the Base chain, live or not. Never null.
// SIPGetRootTransaction: a share of the last record of the Base chain (the transaction itself when it
//   has no base; empty for an empty pointer).
// SIPGetOwnerTransaction: a share of the owner when it is valid, else empty.
// SIPGenerateCallId / SIPGenerateBranch: a new Call-ID (32 hex digits, lower case) / top branch
//   ("z9hG4bK" and 32 hex digits) from a new GUID; 0 (field untouched) when no GUID could be made.
// SIPGenerateTag: 16 hex digits into out (cut at outSize - 1); 0 for a null or empty buffer or when
//   no GUID could be made.
// SIPInitFromHeader: a new From tag, and the From address from the root account; 0 when the tag
//   could not be made or the account has no user or domain (the new tag is kept then).
BOOL SIPIsLiveTransactionObject(const void* record);
BOOL SIPIsValidTransaction(const SIPTransactionPtr& transaction);
BOOL SIPTransactionPtrIsSet(const SIPTransactionPtr& transaction);
BOOL SIPIsOtherTransaction(const SIPTransactionPtr& a, const SIPTransactionPtr& b);
INT32 SIPGetTransactionState(const SIPTransaction* transaction);
BOOL SIPIsStateProceeding(const SIPTransactionPtr& transaction);
BOOL SIPIsTCPTransport(const SIPTransaction* transaction);
SIPAccount* SIPGetRootAccount(SIPTransaction* transaction);
SIPListenerInfo* SIPGetRootListenerInfo(SIPTransaction* transaction);
SIPAccount* SIPGetBaseChainAccount(SIPTransaction* transaction);
SIPTransactionPtr SIPGetRootTransaction(const SIPTransactionPtr& transaction);
SIPTransactionPtr SIPGetOwnerTransaction(const SIPTransactionPtr& transaction);
BOOL SIPGenerateCallId(SIPTransaction* transaction);
BOOL SIPGenerateBranch(SIPTransaction* transaction);
BOOL SIPGenerateTag(char* out, SIZE_T outSize);
BOOL SIPInitFromHeader(SIPTransaction* transaction);

// ---- State machine ----

// SIPSetTransactionState: moves the transaction to `state` by its state machine (client or server,
//   INVITE or not). 0 when the transaction is not valid, the move is not one its machine allows, or
//   it is TERMINATED already. TERMINATED unlists a transaction the user agent handles and destroys
//   any other, so the caller's share may be the last one afterwards.
// SIPTransactionStateName: writes "<state>, <Type>, UAC|UAS" (at most 64 characters); 0 for a null
//   buffer or transaction.
BOOL SIPSetTransactionState(const SIPTransactionPtr& transaction, INT32 state);
BOOL SIPTransactionStateName(char* out, const SIPTransactionPtr& transaction);

// ---- Timer slots ----

// SIPTransactionCreateTimer: arms the slot's timer (re-arms the one the slot holds) and returns it;
//   the caller stores the result in the slot. Null when refused: an empty pointer, a retransmission
//   timer over TCP, no timer service, or a slot other than L and HOLD of a transaction not listed.
// SIPTransactionDestroyTimer: kills the slot holding `timer` (every slot but HOLD for
//   SIP_ALL_TIMERS) and empties it; always 1.
// SIPTransactionTimerName: the slot's name into out (64 characters at most); 0 and "Timer Unknown"
//   when no slot holds the timer.
// SIPTransactionLogTimer: logs the timer with its slot and interval; always 1.
SIPTIMER* SIPTransactionCreateTimer(DWORD intervalMs, SIPTimerKind kind, DWORD flags,
                                    const SIPTransactionPtr& transaction, INT32 slot);
inline SIPTIMER* const SIP_ALL_TIMERS = reinterpret_cast<SIPTIMER*>(static_cast<UINT_PTR>(-1));
BOOL SIPTransactionDestroyTimer(SIPTIMER* timer, const SIPTransactionPtr& transaction);
BOOL SIPTransactionTimerName(SIPTIMER* timer, const SIPTransaction* transaction, char* out);
BOOL SIPTransactionLogTimer(const char* caller, const SIPTransaction* transaction, SIPTIMER* timer);

// ---- Glue for the user agent and script ----

// SIPIsOnHold: 1 when the call is held locally or remotely; with `includeBases` its live bases are
//   asked too. 0 for an empty pointer.
// SIPSetTransactionEndReason: stores the reason when the transaction has none yet, or always with
//   `force`; 0 when an existing reason was kept or the transaction is not valid. Under the global
//   SIP lock, so of two threads ending a call at once the first reason stays.
// SIPMarkRefused: stores SIP_END_REFUSED (forced) in the pair's second transaction; always 1.
// SIPReleasePointerPair: lets go of both shares; always 1.
// SIPResetEventFlag: clears the end-of-transaction event flag; always 1 (null is ignored).
// SIPFindScriptTransaction: the script list's share of the transaction, or empty when not there.
// SIPHoldRetryTimerProc / SIPResumeRetryTimerProc: callbacks of the hold and resume retry timers
//   (SIP_TIMER_HOLD, SIP_TIMER_RESUME); userData is the transaction's weak id. They do nothing for
//   a transaction no longer valid.
struct SIPTransactionPair {
  SIPTransactionPtr first;
  SIPTransactionPtr second;
};
BOOL SIPIsOnHold(const SIPTransactionPtr& transaction, BOOL includeBases);
BOOL SIPSetTransactionEndReason(DWORD reason, BOOL force, const SIPTransactionPtr& transaction);
BOOL SIPMarkRefused(SIPTransactionPair* pair);
BOOL SIPReleasePointerPair(SIPTransactionPair* pair);
BOOL SIPResetEventFlag(SIPTransaction* transaction);
SIPTransactionPtr SIPFindScriptTransaction(const SIPTransactionPtr& transaction);
void SIPHoldRetryTimerProc(SIPTIMER* timer, DWORD userData);
void SIPResumeRetryTimerProc(SIPTIMER* timer, DWORD userData);
