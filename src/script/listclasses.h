// Shared native lists for page script: ZELList (items in the order script placed them) and
// ZELBinaryList (items kept sorted by a text token), both on one Invoke routine; and ZELBinary, an
// object of its own class with an empty Id and no other state.
//
// A list lives as long as its script object and every page that received the object shares it.
// Items carry up to 16 values copied from script. The list has a script lock: `Lock` keeps other
// threads' pages out of every member until `Release` (the holding thread passes again, re-entrant);
// a `Release` by a thread that does not hold it is ignored, and a lock whose page went away (its
// window is gone) counts as free to the next caller. Item ids are a per-list counter, never an
// address.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELListInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, IServiceProvider* caller);
HRESULT ZELBinaryInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);
