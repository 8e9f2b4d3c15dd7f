// Registration of an account: the REGISTER senders, the 200 answer (granted lifetime, first
// registration or refresh, the account's keep-alive thread), the end of a registration whose
// refresh failed, and the teardown when the registration transaction is destroyed.
//
// The registration transaction is the account's root transaction. The listener start sends its
// first REGISTER, the keep-alive thread (sip/keepalive.h) refreshes it when E - max(E/10, 1)
// seconds of the granted E have passed and ends it (error 921) when E passed without one, and the
// listener stop unregisters it.
#pragma once

#include <platform/types.h>

#include "sip/transaction.h"

// Program error codes of a registration.
inline constexpr INT32 SIP_ERROR_REQUEST_NOT_STARTED = 932;  // the transaction refused to start
inline constexpr INT32 SIP_ERROR_REGISTRATION_LAPSED = 921;

// Sends the next REGISTER of the account. With `refreshCheck` nothing is sent while a REGISTER is
// still under way. 1 sent; 0 nothing sent (invalid transaction, a REGISTER under way, send
// failure); the error event's result when the transaction refused to start.
BOOL SIPREGISTERSendRequest(const SIPTransactionPtr& transaction, BOOL refreshCheck);
// Sends the REGISTER with a zero lifetime. 1 without sending while the application closes; 0 when
// the account is not registered; else as SIPREGISTERSendRequest.
BOOL SIPREGISTERSendUnregister(const SIPTransactionPtr& transaction);
// A 2xx to a REGISTER (the router's success handler); 1.
BOOL SIPREGISTERProccess200Response(const SIPTransactionPtr& message, const SIPTransactionPtr& transaction);
// A final error to a refresh of a registered account ends the registration: error 921 once, then
// the disconnection events. 0 when the REGISTER was not a refresh (nothing done).
BOOL SIPREGISTEREndFailedRefresh(const SIPTransactionPtr& transaction);
// True while T is a REGISTER of a registered account that is not its unregistration.
BOOL SIPIsRegisterRefresh(const SIPTransactionPtr& transaction);
// The destruction of a registration: its connections closed, presence dropped, windows redrawn; 1.
BOOL SIPREGISTERProccessDestroy(const SIPTransactionPtr& transaction);
// Invalidates the windows that controls registered for presence and registration changes.
void ZELRedrawRegisteredWindows();
// Windows that ZELRedrawRegisteredWindows repaints (controls register and unregister theirs).
void ZELRegisterRedrawWindow(HWND window);
void ZELUnregisterRedrawWindow(HWND window);

// Whether the application is closing (REGISTER with zero lifetime is not sent then).
void SIPSetApplicationClosing(BOOL closing);
BOOL SIPIsApplicationClosing();
// Weak id of the account that registered last (0: none).
DWORD SIPLastRegisteredAccount();
// Keep-alive threads still running (tests and the agent's uninstall wait for 0).
LONG SIPKeepAliveThreadCount();
