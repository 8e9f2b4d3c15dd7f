// SIP dialogs of the user agent and the transaction predicates the call handlers share.
//
// A call is its INVITE transaction; the dialog that the INVITE establishes is kept apart in a
// SIPDialog record (sip/builder.h): Call-ID, local and remote tag, party, sequence number, remote
// target and route set, and a share of the transaction that made it. Every dialog lives in one
// process-wide list under the dialog lock (SIPDialogLock); handlers find the dialog of a message by
// Call-ID and tags, letter case ignored, and reach the call through it. A listed dialog keeps its
// call alive; the call's destruction takes its dialogs off the list.
#pragma once

#include <platform/types.h>

#include "base/lockedptr.h"
#include "sip/builder.h"
#include "sip/message.h"
#include "sip/transaction.h"

using SIPDialogPtr = LockedPtr<SIPDialog>;

// The dialog of the message that T carries, listed; empty (nothing made) when it has no To tag.
// Our transaction (even Type) takes the local side from From and the route set in reverse order;
// the peer's takes the local side from To and the route set in order.
SIPDialogPtr SIPCreateDialog(const SIPTransactionPtr& transaction);
// Lists the dialog unless it is listed already; 1 for a dialog, 0 for an empty handle.
BOOL SIPPushDialog(const SIPDialogPtr& dialog);
// Takes the dialog off the list; 1 for a dialog, 0 for an empty handle.
BOOL SIPPopDialog(const SIPDialogPtr& dialog);
// 1 when an entry carried the dialog and was removed, else 0.
int SIPRemoveListedDialog(const SIPDialogPtr& dialog);
int SIPIsDialogListed(const SIPDialogPtr& dialog);
// The first listed dialog that matches, or an empty handle.
SIPDialogPtr SIPFindDialog(BOOL isClient, const char* callId, const char* toTag, const char* fromTag);
// Call-ID equal and, for the peer's message (isClient 0), To tag = local tag and From tag = remote
// tag, the other way round for ours; letter case ignored. False for an empty handle.
BOOL SIPDialogMatches(const SIPDialogPtr& dialog, BOOL isClient, const char* callId, const char* toTag,
                      const char* fromTag);
// Copies T's Record-Route entries again (reversed when T is ours); 1, or 0 for an empty handle.
BOOL SIPDialogSetRouteSet(const SIPDialogPtr& dialog, const SIPTransactionPtr& transaction);
// 1 when a listed transaction of the dialog with that CSeq method and a To tag has not completed
// and the dialog's own transaction has T's direction. Holds the global SIP lock for the walk.
BOOL SIPHasPendingDialogRequest(const char* method, const SIPDialogPtr& dialog,
                                const SIPTransactionPtr& transaction);
// The dialog of the message T carries, found with T's direction, Call-ID and tags.
SIPDialogPtr SIPFindDialogTransaction(const SIPTransactionPtr& transaction);
// A share of the transaction that made the dialog (empty for an empty handle).
SIPTransactionPtr SIPDialogTransaction(const SIPDialogPtr& dialog);
// Takes every dialog that T made off the list. Only those: the tags of a re-INVITE, BYE or CANCEL
// of a call are the call's own, and the end of one of them must not end the call's dialog.
void SIPRemoveTransactionDialogs(const SIPTransactionPtr& transaction);
// Dialogs alive and dialogs listed (the status line's two figures).
LONG SIPLiveDialogCount();
LONG SIPListedDialogCount();

// ---- Transaction predicates (states read under the global SIP lock) ----

// COMPLETED, CONFIRMED, ACCEPTED or TERMINATED.
BOOL SIPIsTransactionCompleted(const SIPTransactionPtr& transaction);
BOOL SIPIsTransactionStateCompleted(const SIPTransactionPtr& transaction);
BOOL SIPIsTransactionStateAccepted(const SIPTransactionPtr& transaction);
// No end reason set.
BOOL SIPIsTransactionOpen(const SIPTransactionPtr& transaction);
// Sends the last message of T again, unchanged, when it has one.
BOOL SIPRetransmitLastMessage(const SIPTransactionPtr& transaction);
// Stores whether the SDP holds the call (any direction but sendrecv); returns the flag before.
INT32 SIPSetRemoteHold(const SIPTransactionPtr& transaction, const SIPSDPInfo* sdp);
// Copies the parsed Reason header of the source over the target's; 1 when both are set.
BOOL SIPCopyReason(const SIPTransactionPtr& target, const SIPTransactionPtr& source);
