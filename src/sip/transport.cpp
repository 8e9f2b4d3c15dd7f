/*
 * Hands received messages to the SIP listener, swapping Route's two arguments into the order it
 * takes; uninstalling clears the router first, then the socket notifier and the timer service.
 */
#include "sip/transport.h"

#include "sip/connection.h"
#include "sip/receive.h"
#include "sip/routing.h"
#include "sip/services.h"
#include "sip/timers.h"

namespace {

void Route(const SIPTransactionPtr& owner, const SIPReceivedMessage& message) {
  SIPListenerProcessReceived(message, owner);
}

}  // namespace

void SIPTransportInstall(HWND window, UINT message) {
  SIPInstallTransactionTimerService();
  SIPInstallWindowNotifier(window, message);
  SIPSetMessageRouter(Route);
}

void SIPTransportUninstall() {
  SIPSetMessageRouter(nullptr);
  SIPSetSocketNotifier(nullptr);
  SIPSetTimerService(nullptr);
}
