// The global function "ZELSIPPresenceSubscribe" of window.external: its table in the chain of the
// global functions object.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

class CZELDispatchEx;
struct IServiceProvider;

inline constexpr DISPID ZELSIPID_PRESENCESUBSCRIBE = 60312;

// (address text, keep, subscribe): 0 when a subscription (or its end) was sent, 104 when not; any
// other argument count DISP_E_BADPARAMCOUNT. The create call adds the name.
HRESULT ZELCCInvokeSIPPresence(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
// Start-up: joins the table to the global functions object.
void ZELSIPRegisterPresenceFunction();
