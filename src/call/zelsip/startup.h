// What a running program does to put the ZELSIP accounts of its pages on the network: the SIP
// events go to the owner pages, the transport's timers run on the hidden main window, the SIP
// sockets notify the main container window (whose host-window procedure reads them), received
// messages reach the user agent, and the user agent answers them. Tests that stand in for the
// program install the same transport through SIPTransportInstall with a window of their own.
#pragma once

#include <platform/types.h>

// Start-up, after the script classes are registered.
void ZELSIPStart();
// The orderly stop: no page gets SIP events any more, every account leaves the network (start
// threads told to give up, listener keys and connections dropped, transactions destroyed), and
// what ZELSIPStart installed is emptied again. Waits up to `waitMs` for the listener start and
// keep-alive threads; FALSE when one still ran then.
BOOL ZELSIPStop(DWORD waitMs);
