/*
 * Provides the steps the agent's request handlers share, and the queue that brings work from other
 * threads to the SIP thread. RunOnSipThread stores a task with the weak id of its transaction and
 * arms a timer, and Drain then runs the tasks in order. The listing helpers keep a transaction's
 * request record in step with the message it stands for, under the SIP lock.
 */
#include "call/agent/agent_internal.h"

#include <platform/threads.h>
#include <platform/windowing.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/timers.h"
#include "sip/builder.h"
#include "sip/matching.h"
#include "sip/send.h"
#include "sip/timers.h"

namespace sipagent {

namespace {

struct QueuedTask {
  SipTask task;
  DWORD weakId;
};

// The lock and the queue are allocated once and not freed, so a thread that queues work during
// process exit still finds them alive.
std::mutex& QueueLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::deque<QueuedTask>& Queue() {
  static auto* queue = new std::deque<QueuedTask>();
  return *queue;
}
bool g_drainArmed = false;  // under QueueLock

// The flag is cleared under the same lock that finds the queue empty. A task pushed at that moment
// is therefore either taken by this loop or sees the flag down and arms a new timer.
void Drain(ZELTIMER*) {
  for (;;) {
    QueuedTask next;
    {
      std::lock_guard<std::mutex> hold(QueueLock());
      if (Queue().empty()) {
        g_drainArmed = false;
        return;
      }
      next = std::move(Queue().front());
      Queue().pop_front();
    }
    // The lock is already released here, so a task may queue further work without blocking itself.
    SIPTransactionPtr transaction;
    transaction.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(next.weakId));
    next.task(transaction);
  }
}

}  // namespace

bool OnSipThread() {
  HWND window = GetZELMainWindow();
  return window == nullptr || GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

void RunOnSipThread(const SIPTransactionPtr& transaction, SipTask task) {
  if (OnSipThread()) {
    task(transaction);
    return;
  }
  std::lock_guard<std::mutex> hold(QueueLock());
  Queue().push_back({std::move(task), transaction.IsSet() ? LockedPtrGetWeakId(transaction) : 0});
  // When the timer cannot be made, the flag stays false and the task stays queued; the next push
  // tries again.
  if (!g_drainArmed) {
    // A one-shot window timer due at the next scan runs the queue on the main window's thread.
    g_drainArmed = ZELSetTimer(nullptr, nullptr, 0, Drain, nullptr, nullptr, ZELTIMER_ONESHOT) != nullptr;
  }
}

DWORD EndReasonOf(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  SIPLockScope lock;
  return transaction->EndReason;
}

INT32 StateOf(const SIPTransactionPtr& transaction) {
  return transaction.IsSet() ? SIPGetTransactionState(transaction.get()) : -1;
}

void ListOwnRequest(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& owner,
                    const SIPTransactionPtr& partner) {
  if (!transaction.IsSet()) return;
  {
    SIPLockScope lock;
    transaction->Request.Release();  // listed without a record, a transaction matches nothing
  }
  SIPPushTransaction(type, transaction, owner, partner);
}

void ListReceivedRequest(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& owner) {
  if (!transaction.IsSet()) return;
  SIPTransactionPtr request = SIPCreateRequestRecord(transaction);
  // Listing and record are set under one lock, so another holder of it does not see the
  // transaction listed with its old record.
  SIPLockScope lock;
  SIPPushTransaction(type, transaction, owner, SIPTransactionPtr());
  transaction->Request.ShareFrom(request);
}

void KeepSentRequest(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return;
  SIPTransactionPtr request = SIPCreateRequestRecord(transaction);
  SIPLockScope lock;
  transaction->Request.ShareFrom(request);
}

bool Answer(INT32 code, const SIPTransactionPtr& transaction) {
  if (!SIPPrepareResponseBuffer(code, nullptr, nullptr, nullptr, transaction).IsSet()) return false;
  return SendSIPMessage(transaction, 0) != 0;
}

bool SendBuilt(const SIPTransactionPtr& built, const SIPTransactionPtr& transaction) {
  return built.IsSet() && SendSIPMessage(transaction, 0) != 0;
}

bool AnswerWithHeaders(INT32 code, const SIPTransactionPtr& transaction,
                       std::initializer_list<std::pair<const char*, INT32>> headers) {
  if (!SIPPrepareResponseBuffer(code, nullptr, nullptr, nullptr, transaction).IsSet()) return false;
  for (const auto& [name, value] : headers) SIPAppendHeader(transaction.get(), name, "%d", value);
  return SendSIPMessage(transaction, 0) != 0;
}

bool Retransmitted(const SIPTransactionPtr& transaction) {
  SIPTransactionPtr existing = SIPFindMatchingTransaction(transaction, 0, 0);
  // The search may find nothing or the transaction itself; neither counts as a retransmission.
  if (!SIPIsOtherTransaction(existing, transaction)) return false;
  SIPRetransmit(existing);
  return true;
}

void InheritCallSettings(const SIPTransactionPtr& call) {
  // A call that has codecs keeps its DTMF settings too. The root must be another transaction, or
  // the call would copy from itself.
  if (!call.IsSet() || call->Media.CodecCount > 0) return;
  SIPTransactionPtr root = SIPGetRootTransaction(call);
  if (!root.IsSet() || root.get() == call.get()) return;
  const SIPCallMedia& account = root->Media;
  SIPCallMedia& media = call->Media;
  // The count is capped before it bounds the loop, so the copy stops at SIP_MAX_CALL_CODECS
  // entries.
  media.CodecCount = std::min(account.CodecCount, SIP_MAX_CALL_CODECS);
  for (int i = 0; i < media.CodecCount; ++i) media.Codecs[i] = account.Codecs[i];
  media.DtmfPayload = account.DtmfPayload;
  media.DtmfType = account.DtmfType;
}

}  // namespace sipagent
