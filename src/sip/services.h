// Services the SIP core calls but does not own: the log, the transaction timers, and the hooks that
// the SDP, digest, transport and user-agent code fill at start-up. Every entry may be left null;
// the core then does without it (no log line, no timer, no SDP parse, ...).
#pragma once

#include <platform/types.h>

#include "base/lockedptr.h"

struct SIPTransaction;
struct SIPSOCKET;
struct SIPSDPInfo;

// ---- Log ----

using SIPLogFunction = void (*)(const char* line);
// Installs the sink of the SIP log lines (null: lines are dropped).
void SIPSetLogFunction(SIPLogFunction sink);
void SIPLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The 32-bit identity a transaction is logged with ("SIP: %08X").
DWORD SIPTraceId(const SIPTransaction* transaction);

// ---- Timers ----

// A timer of the timer service; the core only stores and compares these.
struct SIPTIMER;

enum SIPTimerKind {
  SIP_TIMER_RETRANSMIT = 1,
  SIP_TIMER_TIMEOUT = 2,
  SIP_TIMER_TERMINATE = 3,
  SIP_TIMER_HOLD = 4,         // retries a hold of the call
  SIP_TIMER_RESUME = 5,       // retries a resume of the call
  SIP_TIMER_EXPIRE_KEPT = 6,  // runs out the kept answers of completed transactions (userData 0)
};

struct SIPTimerService {
  // Arms a timer (periodic until killed; flags as given) or re-arms `key` in place when it is a live
  // timer. userData is the transaction's weak id. Null when no timer could be made.
  SIPTIMER* (*Set)(SIPTIMER* key, DWORD intervalMs, SIPTimerKind kind, DWORD userData, DWORD flags);
  // Kills the timer; it is not valid afterwards.
  BOOL (*Kill)(SIPTIMER* timer);
  BOOL (*IsValid)(SIPTIMER* timer);
  DWORD (*Interval)(SIPTIMER* timer);
};

// Installs the timer service (null: no transaction timer is ever armed).
void SIPSetTimerService(const SIPTimerService* service);
const SIPTimerService* SIPGetTimerService();

// ---- Hooks ----

struct SIPHooks {
  // Parses an SDP body into a slot; 1 on success.
  BOOL (*ParseSDP)(const char* body, SIPSDPInfo* slot);
  // Fills the transaction's challenge from the named header of the header text.
  BOOL (*SIPParseChallenge)(const char* headerName, const char* text, SIPTransaction* transaction);
  // Finds the connection's owner transaction whose identity equals that of the parsed message.
  BOOL(*SIPFindConnectionTransaction)
  (const LockedPtr<SIPTransaction>& parsed, LockedPtr<SIPSOCKET>* connection, LockedPtr<SIPTransaction>* found);
  // Unregistration and subscription teardown when a transaction is destroyed.
  void (*SIPREGISTERProccessDestroy)(const LockedPtr<SIPTransaction>& transaction);
  void (*SubscriptionTeardown)(const LockedPtr<SIPTransaction>& transaction);
  // Call teardown inside the destroy, under the global SIP lock.
  void (*SIPSessionSignalToTerminate)(const LockedPtr<SIPTransaction>& transaction);
  void (*SIPCloseRecordFiles)(const LockedPtr<SIPTransaction>& transaction);
  void (*SIPRemoveTransactionDialogs)(const LockedPtr<SIPTransaction>& transaction);
  // Copies Type, EndReason and LastError into the script objects bound to the transaction.
  void (*SIPSnapshotTransactionToScript)(const LockedPtr<SIPTransaction>& transaction);
  // Puts the call on hold (hold 1) or resumes it (hold 0); `timer` is the retry timer.
  BOOL (*SIPPutOnHold)(const LockedPtr<SIPTransaction>& transaction, INT32 hold, SIPTIMER* timer);
  // Application name and version of the loader descriptor; false when it names none.
  BOOL (*ApplicationName)(char* name, SIZE_T nameSize, char* version, SIZE_T versionSize);
  // Puts the transaction's built MessageBuffer on the wire.
  BOOL (*SendSIPMessage)(const LockedPtr<SIPTransaction>& transaction);
  // Resends after a challenge: the REGISTER, the un-REGISTER, the INVITE, and the NOTIFY, SUBSCRIBE
  // or REFER of the transaction's subscription (method number given).
  BOOL (*SIPREGISTERSendRequest)(const LockedPtr<SIPTransaction>& transaction);
  BOOL (*SIPUnREGISTERSendRequest)(const LockedPtr<SIPTransaction>& transaction);
  BOOL (*SIPSendINVITE)(const LockedPtr<SIPTransaction>& transaction);
  BOOL (*SIPResendSubscriptionRequest)(const LockedPtr<SIPTransaction>& transaction, INT32 method);
};

// Installs the hooks (copied); null clears them. Threads that read the hooks meanwhile see the old
// table or the new one, and a table read before stays valid.
void SIPSetHooks(const SIPHooks* hooks);
const SIPHooks& SIPGetHooks();
