// SIP events to page script: the delivery behind the user agent's event routine (SIPInvokeEvent,
// call/agent/events.h, which keeps the drop rules and the "SIP:Event" trace records). An event
// runs on the thread of the page that owns the transaction's account (the container whose page
// made the root ZELSIP object): the handler receives a new ZELSIP object of the transaction, the
// event code (unsigned) and the event's further arguments as separate arguments, and its answer
// is the event's result. The delivery is waited for and asked for an action code (flags | 0x300).
// An event no page ran (the page or its handler is gone) is not delivered: ZELACTION_CANCEL.
#pragma once

// Start-up: the user agent's events go to the owner pages, an account without an owner page gets
// no events, and the trace records show the engine error of a call's media failure. Uninstall
// empties both again.
void ZELSIPEventsInstall();
void ZELSIPEventsUninstall();
