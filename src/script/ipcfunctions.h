// Messages from page script to other running instances of the program over the named-pipe channel,
// and the answers that come back to a function of the sending page.
//
// A message goes to the pipe of the target instance as a "Message" command whose reply id names a
// handler kept by this instance's pipe server together with the callback key {cookie of the
// page's function in the interface table, window of the page's "ZELCC" object}. Only that kept key
// decides where an answer goes: a key written into an answer by the other side is never used.
#pragma once

#include <platform/types.h>

#include "base/pipechannel.h"
#include "browser/dispatchex.h"

// Longest message text (UTF-8 bytes) a page may send; longer texts are refused, never cut.
inline constexpr size_t kIPCMessageLimit = 65536;

// Hands the reply's parameters to the page function registered under `cookie`, on the thread of
// `window`. 1 when a delivery was made; 0 (and the cookie revoked) when there is no function or
// no window.
INT32 PipeReplyToScript(PipeServerPtr server, PipeMessage* reply, DWORD window, DWORD cookie);

// ZELCCSendIPCMessage (target id, text, callback or null): 0 sent, 104 no such instance, 309 the
// pipe refused message mode, 604 the write failed, 2 otherwise (no pipe server of our own, an empty
// or too long text).
LONG ZELCCSendIPCMessageCall(CZELDispatchEx* object, DISPPARAMS* params);

// The chained table that answers ZELCCSendIPCMessage.
HRESULT ZELCCInvokeIPC(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider* caller);
