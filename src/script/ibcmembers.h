// The members of the container script object ("ZELIBC") that the script library gives every
// container: its id, name, arguments and locations, zoom, the shared values of its top-level
// window, its script-thread object and access tokens. The audio members and QueryLDAPContacts stay
// in their libraries' tables.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/basecontainer.h"
#include "browser/dispatchex.h"

// What later libraries add to the members: a null entry answers false (or null) and logs once.
struct ZELIBCHooks {
  BOOL (*skinSetState)(const ZELContainerPtr& container, const char* stateSet);
  IDispatch* (*zimraCreate)(const ZELContainerPtr& container);
};
void ZELSetIBCHooks(const ZELIBCHooks& hooks);

// The class routine of "ZELIBC" objects (installed with ZELSetIBCInvoke at start-up).
HRESULT ZELIBCInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excep, IServiceProvider* caller);

// The script-thread object of a container (what its page reads as ThreadObject): set by the thread
// object for its hidden container, cleared when the thread object goes.
void ZELIBCSetThreadObject(const ZELContainerPtr& container, IDispatch* object);
void ZELIBCClearThreadObject(IDispatch* object);
