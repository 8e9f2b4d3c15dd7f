// The network services that page script calls by name: "ZELSendEMail" and "ZELAdjustURLString" of
// the global functions object (window.external) and "QueryLDAPContacts" of the container objects ("ZELIBC"). Each is a
// table in its object's chain: the create call adds the name, a call of another id answers
// DISP_E_MEMBERNOTFOUND so the next table gets it.
#pragma once

#include <platform/types.h>

#include "browser/dispatchex.h"

inline constexpr DISPID kDispIdSendEMail = 35500;
inline constexpr DISPID kDispIdAdjustURLString = 1304;
inline constexpr DISPID kDispIdQueryLDAPContacts = 7;

// ZELSendEMail: a method call of exactly seven arguments from a page with a container; answers
// 0 when the mail was sent, else 2. ZELAdjustURLString (typed address, flags): [0, the completed
// address] or [2].
HRESULT ZELCCInvokeMail(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);
// QueryLDAPContacts on a container object: DISP_E_EXCEPTION once the container is gone,
// DISP_E_MEMBERNOTFOUND when not called as a method, then the query's own checks and answer.
HRESULT ZELIBCInvokeContacts(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
// Start-up: joins both tables to their objects.
void ZELNetRegisterScriptFunctions();
