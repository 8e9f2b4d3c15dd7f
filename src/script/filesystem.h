// The file-system functions of window.external: whole text files in their encodings, file streams
// (handles of kind 8 over real files and package entries), copies, moves and deletions of files
// and folder trees, attributes, information and listings, temporary names, canonical paths, volume
// devices, enciphered files, base64 files and shortcuts.
//
// Most answer a script array: [0, values ...] on success, [2] or [2, system error] on failure.
// Paths may be local, "zel:" paths of mounted packages (read only) or, for reading, web URLs.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

// Script attribute bits and the system's attribute bits, one to one.
DWORD ZELScriptBitsFromAttributes(DWORD attributes);
DWORD ZELAttributesFromScriptBits(DWORD bits);

// A chained table of the global functions object: DISP_E_MEMBERNOTFOUND for ids it does not own,
// for calls that are not method calls and without a container behind the object.
HRESULT ZELCCInvokeFileSystem(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
