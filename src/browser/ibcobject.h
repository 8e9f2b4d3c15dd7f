// The container's script object and the fan-out of events raised on script objects.
//
// Page script sees a container through "ZELIBC" objects: CZELDispatchEx objects that hold only the
// container's weak id (so script may keep one after the container went) and share the container's
// member list, so that every "ZELIBC" object of one container sees the same members and event
// listeners. Native code gets the container back with ZELBaseContainerFromVariant.
//
// ZELFireObjectEvent raises an event on such an object (or on any object with an event listener
// list): every listener registered under the event's name gets a delivery on its page.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/jsarray.h"
#include "base/listvalues.h"
#include "browser/basecontainer.h"
#include "browser/dispatchex.h"

// The class Invoke routine of "ZELIBC" objects (the script object library's members of the
// container object); until one is installed the objects answer the common members only. Their
// user data (the container's weak id) stays this module's.
void ZELSetIBCInvoke(ZELInvokeProc invoke);
// Adds a table of members from a higher layer (made at start-up, before pages load): the create
// call of every "ZELIBC" object runs each table (which adds its names), and a call goes to the
// tables in the order they were added until one knows its id, then to the class routine above. A
// table added again is not added twice.
void ZELAddIBCInvokeTable(ZELInvokeProc table);

// A new "ZELIBC" object of the container (one reference), or null for an empty pointer.
CZELDispatchEx* ZELIBCCreateScriptObject(ZELContainerPtr container);
// Appends a new "ZELIBC" object of the container as a dispatch item, or a null item for an empty
// pointer; the append's result.
BOOL ZELArrayAppendIBCObject(const ZELContainerPtr& container, JSARRAY* array);
// VT_DISPATCH holding a new "ZELIBC" object (the VARIANT's reference), VT_NULL when none could be
// made; 1 when a VARIANT was given.
BOOL ZELVariantFromIBCObject(const ZELContainerPtr& container, VARIANT* out);
// The container of a "ZELIBC" script value; empty when the value is no such object or the container
// is gone.
void ZELBaseContainerFromVariant(ZELContainerPtr* out, VARIANT value);
// The weak id a "ZELIBC" object stands for; 0 for any other object.
DWORD ZELIBCObjectWeakId(const CZELDispatchEx* object);
// The container a "ZELIBC" object stands for (its own members' Invoke routines ask this); empty for
// any other object or when the container is gone.
ZELContainerPtr ZELIBCObjectContainer(const CZELDispatchEx* object);

// Replaces the container's arguments (the old stored value is freed; the new one is the
// container's now).
void ZELContainerSetArguments(StoredValue* arguments, ZELBASECONTAINER* container);
// Prepares a container for a fresh start of its page: resets its ready-to-render event, frees its
// loader text, removes the behavior properties from its window and empties its per-page list.
void ZELContainerResetNavigation(ZELBASECONTAINER* container);

// Raises an event on a script object: the first script argument is the event's name ("async:"
// posts without waiting, "sync:" is dropped), the others are handed to every listener registered
// under exactly that name. The out VARIANT (may be null) receives the answers as an array when a
// listener matched. The code of the last delivery; 2 when the object's page has no initializer
// yet or nothing was delivered, 104 without listeners.
DWORD ZELFireObjectEvent(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
