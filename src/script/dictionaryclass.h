// ZELDictionary: page script reads and writes a definitions dictionary, either one it loads from a
// definitions file or one of the three the system keeps ("@system.zelcc" the application's
// definitions, "@system.loader" the loader descriptor, "<file>@system.language" the language texts,
// with the file read into them). Every operation holds the dictionary's own lock; the system
// dictionaries are shared by every page and thread. A dictionary the object loaded itself is freed
// with the object.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELDictionaryInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
