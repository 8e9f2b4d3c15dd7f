// Building the text of outgoing SIP requests and responses, the optional headers, reason phrases and
// two readers of received messages (presence status, granted registration expiry).
//
// A build collects the transaction's header values, joins them in one fixed order, parses the text
// back into the transaction and keeps it as MessageBuffer. The own Via and Contact carry the
// placeholders "%listener_ip%", "%listener_port%", "%contact_ip%" and "%contact_port%" that the send
// path replaces.
#pragma once

#include <platform/types.h>

#include <string>
#include <string_view>

#include "sip/message.h"
#include "sip/transaction.h"

inline constexpr SIZE_T SIP_MESSAGE_BUFFER = 8195;

// One dialog as the builders read it (the user agent owns the dialog list). Fields that change
// after the dialog is listed (local and remote sequence numbers, remote target, route set) are
// read and written under the dialog lock.
struct SIPDialog {
  char CallId[132];
  SIPAddress LocalAddress;
  char LocalTag[129];
  char LocalDisplayName[129];
  INT32 LocalCSeq;  // 0 until the first in-dialog request
  SIPAddress RemoteAddress;
  char RemoteTag[129];
  char RemoteDisplayName[129];
  SIPAddress RemoteTarget;
  SIPRouteSet RouteSet;
  INT32 RemoteCSeq;  // 0 until the first request is accepted
  char RemoteCSeqMethod[36];
  LockedPtr<SIPTransaction> DialogTransaction;  // the transaction that made the dialog (the call)
};

// The dialog lock: the user agent's dialog list and the changing fields of listed dialogs. It is
// re-entrant and is taken after the global SIP lock, never before it.
// SIPDialogLockHeld: 1 when the calling thread holds it (for checks of that rule).
void SIPDialogLock();
void SIPDialogUnlock();
BOOL SIPDialogLockHeld();
struct SIPDialogLockScope {
  SIPDialogLockScope() { SIPDialogLock(); }
  ~SIPDialogLockScope() { SIPDialogUnlock(); }
  SIPDialogLockScope(const SIPDialogLockScope&) = delete;
  SIPDialogLockScope& operator=(const SIPDialogLockScope&) = delete;
};

// Adds an extra header; 0 (nothing added) when the name is empty or holds CR, LF, NUL, ':' or a
// blank, or the value holds CR, LF or NUL.
BOOL SIPAddExtraHeader(SIPExtraHeaders* list, std::string_view name, std::string_view value);

// Building a message into the transaction's record: the text goes to MessageBuffer and is parsed
// back into the record, all under the global SIP lock (the caller must not hold the dialog lock), so
// that the matcher and trace records never see the record half written. Each answers the transaction, or an empty pointer when nothing was built: a
// null transaction or method (a null dialog for the dialog form), an ACK whose INVITE is not
// known, a message too long for the buffer, or a text the parser refuses.
SIPTransactionPtr SIPPrepareRequestBuffer(const char* method, const char* contentType, const char* body,
                                          const SIPTransactionPtr& transaction);
SIPTransactionPtr SIPPrepareDialogRequestBuffer(const char* method, const char* contentType, const char* body,
                                                SIPDialog* dialog, const SIPTransactionPtr& transaction);
SIPTransactionPtr SIPPrepareResponseBuffer(INT32 code, const char* reason, const char* contentType, const char* body,
                                           const SIPTransactionPtr& transaction);
// Refuses (empty result) to build a 2xx for a request the remote-CSeq check answered with 500.
SIPTransactionPtr SIPPrepareTransactionResponse(INT32 code, const char* reason, const char* contentType,
                                                const char* body, const SIPTransactionPtr& transaction,
                                                SIPDialog* dialog);
// The RFC's reason phrase of the status code; "Undefined" for a code it does not name.
const char* SIPGetReasonPhrase(INT32 code);

// SIPDialogCheckRemoteCSeq: 1 when the request's CSeq is not below the dialog's last remote one
//   (which it becomes); an older request is answered 500 and gets 0. 0 also for a null argument.
// SIPDialogUpdateRemoteTarget: the request's Contact becomes the dialog's remote target (kept when
//   it names no host); 0 only for a null argument.
BOOL SIPDialogCheckRemoteCSeq(SIPDialog* dialog, const SIPTransactionPtr& transaction);
BOOL SIPDialogUpdateRemoteTarget(SIPDialog* dialog, const SIPTransactionPtr& transaction);

// Inserts one more header line in front of the empty line of the built MessageBuffer; always 1
// (nothing is inserted without a built message or its empty line).
BOOL SIPAppendHeader(SIPTransaction* transaction, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The To address becomes `address` (its user as display name), or the account's own
// "sip:user@domain" when null; always 1.
BOOL SIPBuildTargetURI(SIPTransaction* transaction, const SIPAddress* address);
// "sip:user@domain" of the base chain's account, normalised; new heap text (HeapFreeExt).
char* SIPBuildSubscriptionURI(SIPTransaction* transaction);
// Referred-By becomes the account's address for a REFER request (1); any other message keeps it (0).
BOOL SIPSetReferredByFromAccount(const char* method, SIPTransaction* transaction);

// Presence status of a PIDF body: 0 none, 1 open, 2 away, 3 busy, 4 on the phone. Answers 0
// (status untouched) without a PIDF body, else 1.
BOOL SIPGetPresenceStatus(INT32* status, const SIPTransaction* transaction);
// Expiry granted by the 2xx of a REGISTER, in seconds, or -1.
INT32 SIPGetGrantedExpires(SIPTransaction* transaction, const char* response);

// The pieces the builders are made of, for the user agent's own messages (SIPAppendHeaderLine
// always answers 1).
BOOL SIPAppendHeaderLine(std::string* text, const SIPTransaction* transaction, const char* prefix, const char* format,
                         ...) __attribute__((format(printf, 4, 5)));
void SIPFormatVia(const SIPVia* via, std::string* out, INT32 kind);
void SIPAppendAddressLine(const SIPRoute* route, std::string* out, const char* headerName);
void SIPFormatRouteLines(const SIPAddress* extra, const SIPRouteSet& routes, std::string* out, const char* headerName,
                         BOOL skipFirst);
