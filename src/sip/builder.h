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
const char* SIPGetReasonPhrase(INT32 code);

BOOL SIPDialogCheckRemoteCSeq(SIPDialog* dialog, const SIPTransactionPtr& transaction);
BOOL SIPDialogUpdateRemoteTarget(SIPDialog* dialog, const SIPTransactionPtr& transaction);

// Inserts one more header line in front of the empty line of the built MessageBuffer.
BOOL SIPAppendHeader(SIPTransaction* transaction, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

BOOL SIPBuildTargetURI(SIPTransaction* transaction, const SIPAddress* address);
// "sip:user@domain" of the base chain's account, normalised; new heap text (HeapFreeExt).
char* SIPBuildSubscriptionURI(SIPTransaction* transaction);
BOOL SIPSetReferredByFromAccount(const char* method, SIPTransaction* transaction);

// Presence status of a PIDF body: 0 none, 1 open, 2 away, 3 busy, 4 on the phone.
BOOL SIPGetPresenceStatus(INT32* status, const SIPTransaction* transaction);
// Expiry granted by the 2xx of a REGISTER, in seconds, or -1.
INT32 SIPGetGrantedExpires(SIPTransaction* transaction, const char* response);

// The pieces the builders are made of, for the user agent's own messages.
BOOL SIPAppendHeaderLine(std::string* text, const SIPTransaction* transaction, const char* prefix, const char* format,
                         ...) __attribute__((format(printf, 4, 5)));
void SIPFormatVia(const SIPVia* via, std::string* out, INT32 kind);
void SIPAppendAddressLine(const SIPRoute* route, std::string* out, const char* headerName);
void SIPFormatRouteLines(const SIPAddress* extra, const SIPRouteSet& routes, std::string* out, const char* headerName,
                         BOOL skipFirst);
