// What the data classes' Invoke routines share: the life-cycle call test and argument access.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/heap.h"
#include "browser/dispatchex.h"

// The all-zero call that CZELDispatchEx makes while creating or destroying an object.
inline bool IsLifeCycleCall(DISPID id, LCID lcid, WORD flags, const DISPPARAMS* params, const EXCEPINFO* excep,
                            const IServiceProvider* caller) {
  return id == 0 && lcid == 0 && (flags & 0xFFFF) == 0 && !params && !excep && !caller;
}

// The value behind a by-reference argument (script engines may pass VT_BYREF | VT_VARIANT).
inline const VARIANT* DerefArgument(const VARIANT* value) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  return value;
}

// The create call makes the class's record in the object's user data, the destroy call frees it
// (a record releases what it holds in its destructor).
template <class Record>
void RecordLifeCycle(CZELDispatchEx* object) {
  if (object->callState == ZELCALL_CREATE) {
    object->userData = HeapNew<Record>();
  } else if (object->callState & ZELCALL_DESTROY) {
    HeapDelete(static_cast<Record*>(object->userData));
    object->userData = nullptr;
  }
}
