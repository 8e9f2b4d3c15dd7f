// ZELRegKey: page script opens, creates, reads, writes, enumerates and deletes registry keys and
// values of the platform registry. Each object holds one open key; registry errors are never
// raised to script but answered in result objects (ErrorCode, SystemErrorCode, ErrorDescription).
//
// Roots are the predefined keys only: a key object's full path is always its path under the root it
// was opened from, so a child opened through CreateKey/OpenKey needs its parent only while opening.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELRegKeyInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);
