// Script events on objects. An event handler is a function that page script stores in a property
// of a native script object, named after the event ("ZELOn..." by convention): an expando whose
// value keeps the function in the interface table. Native code fires it by name from any thread;
// the call travels to the object's page through ZELDeliverAPC.
//
// Element events (fired through the behavior site of an element) are not here: they come with the
// element behaviors.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/jsarray.h"
#include "browser/dispatchex.h"

// Adds "RegisterEvent", "AddEventListener", "RemoveEventListener" and "FireEvent" (kind 1, the
// reserved DISPIDs 0x800201 to 0x800204); the class's Invoke routine gives them their meaning. 1.
BOOL ZELEventTargetAddMethods(CZELDispatchEx* object);
// Adds "RegisterInterface" (0x800100). 1.
BOOL ZELEventTargetAddRegisterInterface(CZELDispatchEx* object);

// Calls the function that page script stored in the object's property `eventName` with the
// argument (consumed; may be null), on the object's owner window, and answers the delivery's code;
// 2 when the object has no such property or it holds no function. The flags are the delivery's
// (0x500 is always added: the handler stays registered, and with ZELAPC_NOCALLER nothing comes
// before the argument).
DWORD ZELDispatchFireEvent(CZELDispatchEx* object, const WCHAR* eventName, VARIANT* argument, VARIANT* result,
                           DWORD flags);
// The same with the script array's items as separate arguments.
DWORD ZELDispatchFireEventArray(CZELDispatchEx* object, const WCHAR* eventName, JSARRAY* arguments, VARIANT* result,
                                DWORD flags);

// Appends the object as VT_DISPATCH (a null item for null). 1.
BOOL ZELArrayAppendDispatch(JSARRAY* array, IDispatch* object);

// "ZELCC.%s.%08X.%s" of (a, the process id, b) with every backslash turned into '-': names of kernel
// objects private to the process. A new heap text (HeapFreeExt).
char* ZELFormatProcessObjectName(const char* a, const char* b);
