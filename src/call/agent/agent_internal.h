// Small helpers the handlers of the user agent share: reading the transaction fields that several
// threads touch, listing a transaction for a new request, and one-line answers.
#pragma once

#include <platform/types.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "sip/builder.h"
#include "sip/transaction.h"

namespace sipagent {

// Plain 32-bit fields of the record that page threads, timers and the SIP thread share.
inline INT32 Load(const INT32& field) {
  return std::atomic_ref<INT32>(const_cast<INT32&>(field)).load();
}
inline void Store(INT32& field, INT32 value) {
  std::atomic_ref<INT32>(field).store(value);
}

// The end reason, read under the global SIP lock that every writer holds.
DWORD EndReasonOf(const SIPTransactionPtr& transaction);
INT32 StateOf(const SIPTransactionPtr& transaction);

// Lists T with `type` for a request of ours. The record that answers are matched against is made
// again from T first (with the branch the request is about to carry), so a late answer to an
// earlier request of T cannot match the new one.
void ListOwnRequest(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& owner,
                    const SIPTransactionPtr& partner);
// Lists T, which carries a received request, with `type`; retransmissions, ACKs and CANCELs are
// matched against a copy of the request as it came in.
void ListReceivedRequest(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& owner);

// Makes the record that answers to our request T are matched against from T as it was just built
// (CSeq, Request-URI and the branch a dialog request gets only while it is built).
void KeepSentRequest(const SIPTransactionPtr& transaction);

// Builds a response without body on T and sends it; false when it could not be built or sent.
bool Answer(INT32 code, const SIPTransactionPtr& transaction);
// Sends what a builder just made on T (`built` is the builder's result); false when nothing was built.
bool SendBuilt(const SIPTransactionPtr& built, const SIPTransactionPtr& transaction);
// Answers T with `code` and one more header line ("Retry-After: ", "Min-Expires: ") per pair.
bool AnswerWithHeaders(INT32 code, const SIPTransactionPtr& transaction,
                       std::initializer_list<std::pair<const char*, INT32>> headers);
// A retransmitted request (its transaction is listed already) gets the answer that transaction sent
// last, and nothing else; true when T was one.
bool Retransmitted(const SIPTransactionPtr& transaction);

// Used only under a lock the caller holds; each checks that it is held.
// Dialogs: the user agent's dialog list (dialog.cpp), under the dialog lock (SIPDialogLock).
// CancelHoldRetry: kills T's pending hold retry and empties its HOLD slot, under T's hold lock.
std::vector<LockedPtr<SIPDialog>>& Dialogs();
void CancelHoldRetry(SIPTransaction* transaction);

// A call takes over the codec list and DTMF settings of its account when it has none of its own.
void InheritCallSettings(const SIPTransactionPtr& call);

// Work that the transport asks for on its own threads (the listener start, the keep-alive) runs on
// the thread that handles SIP messages and timers (the hidden main window's), in the order asked,
// so that a transaction is only ever changed there. Called on that thread (or without a main
// window) the task runs at once. The task gets the transaction, empty once it is gone.
using SipTask = std::function<void(const SIPTransactionPtr& transaction)>;
bool OnSipThread();
void RunOnSipThread(const SIPTransactionPtr& transaction, SipTask task);

}  // namespace sipagent
