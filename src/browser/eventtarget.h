// The members that script objects standing for a page or a container share: event listeners
// (RegisterEvent, AddEventListener, RemoveEventListener, FireEvent, Define, Based) and published
// interfaces (RegisterInterface, then the published names), for "ZELIBC", "ZELThread" and
// "ZELCCObjectScope" objects.
//
// A published interface is a function of a page made a method of the object: calling it posts
// CMSG_ZELINVOKEEX to the host window of the object's container, whose thread calls the page's
// function later; the caller gets 1 at once and never the function's result. Listener tokens are
// table ids, never addresses.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/basecontainer.h"
#include "browser/dispatchex.h"

// A published function's member id is the page's own id plus this.
inline constexpr DISPID kZELPublishedInterfaceBase = 0x88FFFFF;

// The container of the page that calls (through the caller's service provider); empty without one.
ZELContainerPtr ZELCallerContainer(IServiceProvider* caller);

// The event-target members: DISP_E_EXCEPTION without a calling page; DISP_E_MEMBERNOTFOUND for any
// other id; DISP_E_TYPEMISMATCH for a method not called as one; DISP_E_BADPARAMCOUNT for a wrong
// count. AddEventListener answers the listener's token (0 when the second argument is no
// function), RemoveEventListener 0 or 104.
HRESULT ZELEventTargetInvoke(DISPPARAMS* params, IServiceProvider* caller, CZELDispatchEx* object, DISPID id,
                             WORD flags, VARIANT* result);

// RegisterInterface and the published names of an object whose container is `target`:
// DISP_E_EXCEPTION without a calling page, DISP_E_MEMBERNOTFOUND without a target or for any other
// id. RegisterInterface answers 0 done or 2 failed; a published name answers 1 once posted.
HRESULT ZELRegisterInterfaceInvoke(CZELDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   IServiceProvider* caller, const ZELContainerPtr& target);
// Publishes (enable) or withdraws the page function `name` of the container's page on the object:
// 0 done, 2 when the page has no such function or the object no such member.
LONG ZELRegisterInterfaceName(const char* name, BOOL enable, CZELDispatchEx* object, const ZELContainerPtr& target);

// The container window's side of CMSG_ZELINVOKEEX: calls the page's function with the record's
// arguments and frees the record. 0.
LRESULT ZELInvokeExReceive(HWND window, LPARAM record);
// Releases a CMSG_ZELINVOKEEX record that will never be received (its window went first): a
// waiting sender is let go, nothing is called.
void ZELInvokeExDrop(LPARAM record);
