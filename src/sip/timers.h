// What a fired transaction timer means: retransmit the last message, time the transaction out, or
// terminate it; and the timer service over the runtime base's timers, whose callbacks run on the
// hidden main window's thread.
#pragma once

#include <platform/types.h>

#include "sip/transaction.h"

// The user agent's part of a time-out (each may be left null).
struct SIPTimerHooks {
  // Asks page script whether a call still ringing after the calling time-out ends; 0 keeps it.
  BOOL (*AskTerminateExpiredCalling)(const SIPTransactionPtr& transaction);
  // Closes the connection of a registration that timed out.
  void (*CloseConnection)(const SIPTransactionPtr& transaction);
  void (*SubscriptionTimeout)(const SIPTransactionPtr& transaction);
  // Ends an expired transaction (the destroy event of page script).
  void (*DestroyTransactionEvent)(const SIPTransactionPtr& transaction);
};
void SIPSetTimerHooks(const SIPTimerHooks* hooks);
const SIPTimerHooks& SIPGetTimerHooks();

// Sends LastMessage again when there is one.
BOOL SIPRetransmit(const SIPTransactionPtr& transaction);

// The callbacks; userData is the transaction's weak id, runCount the runs including this one.
void SIPTransactionRetransmitTimer(SIPTIMER* timer, DWORD userData, LONG runCount);
void SIPTransactionTimeoutTimer(SIPTIMER* timer, DWORD userData);
void SIPTransactionTerminateTimer(SIPTIMER* timer, DWORD userData);

// Installs the timer service over ZELSetTimer (window-mode timers of the hidden main window).
void SIPInstallTransactionTimerService();
