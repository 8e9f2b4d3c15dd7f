// The presence state of a contact, which menus and trees show as the contact's icon. The SIP user
// agent owns the presence table; start-up hands its lookup over, so these floors never reach up to
// the agent. Without a lookup no address has a state.
#pragma once

#include <platform/types.h>

// States as the agent keeps them: 0 none (closed), 1 open, 2 away, 3 busy, 4 on the phone.
using ZELPresenceLookup = BOOL (*)(const char* address, INT32* state);
// Start-up sets the agent's lookup (null removes it).
void ZELSetPresenceLookup(ZELPresenceLookup lookup);
// Whether a lookup is installed.
BOOL ZELHasPresenceLookup();
// TRUE with the contact's state when the agent knows the address; FALSE with state 0 for an address
// without an entry, or without a lookup.
BOOL ZELGetPresenceState(const char* address, INT32* state);
