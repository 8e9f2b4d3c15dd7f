// The SIP transport as a running program (and a test that stands in for one) switches it on: the
// transaction timers of the hidden main window, the socket notifications of a window, and the
// routing of every received message. The user agent's hooks are installed apart, above this
// (call/agent/agent.h).
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

// Transaction timers over ZELSetTimer (window-mode timers of the hidden main window), socket
// notifications to `window` as `message` (null: the main container window, see
// SIPInstallWindowNotifier), and received messages to SIPListenerProcessReceived.
void SIPTransportInstall(HWND window, UINT message);
// Empties the three again: later notifications and timer runs find no router and arm no timer.
// Notifications already queued to the window still reach its procedure.
void SIPTransportUninstall();
