// The media, recording, hold and header members of a ZELSIP object. The Invoke frame
// (zelsip.cpp) hands each its call with the kind of call and the argument count checked.
#pragma once

#include <platform/types.h>

#include "call/zelsip/zelsip.h"

// Answers the member `id` (one of the rows of this group); DISP_E_MEMBERNOTFOUND for another id.
HRESULT ZELSIPInvokeMediaMember(DISPID id, ZELSIPCall& call);
