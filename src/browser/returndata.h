// Result objects: a "ZELReturn" script object whose members are constant values (a file's times
// and size, a query row, a device description ...), beside the result fields Success, Error,
// ErrorCode, SystemErrorCode and ErrorDescription.
//
// Each member keeps its value in a ZELReturnData record and has a DISPID from its object's member
// list. Members are read-only: reading one copies its value, writing a name the object has answers
// DISP_E_MEMBERNOTFOUND, and a new name becomes an expando. Members are methods, so property
// enumeration does not list them. The object owns its records.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/jsarray.h"
#include "browser/dispatchex.h"

#define ZELRETURNDATA_TAG "+ZELRETURNDATA"

// A member that calls a native function instead of holding a value: (object, the record's user
// data, the call's parameters, result) -> HRESULT.
using ZELReturnMethod = HRESULT (*)(CZELDispatchEx* object, void* userData, DISPPARAMS* params, VARIANT* result);

struct ZELReturnData {
  char tag[65];
  int reserved;
  VARIANT value;
  DWORD methodFlag;  // bit 0: `method` is called instead of reading `value`
  void* userData;
  ZELReturnMethod method;
};

// A new record holding a copy of the value; and its release (null is fine).
ZELReturnData* ZELReturnDataCreate(const VARIANT* value);
void ZELReturnDataFree(ZELReturnData* record);

// A "ZELReturn" object (flags 0x10001, the forwarding lookup, ZELReturnInvoke) with its result
// fields set by ZELSetObjectError(value, expected, system code, rule). One reference.
CZELDispatchEx* ZELCreateReturnObject(HWND owner, DWORD value, DWORD expected, DWORD systemCode, DWORD rule);

// The add family: each adds (or replaces) the named member and returns 1.
BOOL ZELReturnDataAddInt(CZELDispatchEx* object, const WCHAR* name, LONG value);
BOOL ZELReturnDataAddUInt(CZELDispatchEx* object, const WCHAR* name, ULONG value);
BOOL ZELReturnDataAddDouble(CZELDispatchEx* object, const WCHAR* name, double value);
BOOL ZELReturnDataAddBool(CZELDispatchEx* object, const WCHAR* name, BOOL value);
// ANSI text (null gives "").
BOOL ZELReturnDataAddString(CZELDispatchEx* object, const WCHAR* name, const char* value);
BOOL ZELReturnDataAddBSTR(CZELDispatchEx* object, const WCHAR* name, const WCHAR* value);
BOOL ZELReturnDataAddNull(CZELDispatchEx* object, const WCHAR* name);
// VT_DISPATCH with a new reference; a null object gives a null member.
BOOL ZELReturnDataAddObject(CZELDispatchEx* object, const WCHAR* name, IDispatch* value);
BOOL ZELReturnDataAddVariant(CZELDispatchEx* object, const WCHAR* name, const VARIANT* value);
// The value itself, taken over: it is left VT_EMPTY (a long text is not copied).
BOOL ZELReturnDataTakeVariant(CZELDispatchEx* object, const WCHAR* name, VARIANT* value);
// A copy of the script array as a safe array of VARIANTs.
BOOL ZELReturnDataAddArray(CZELDispatchEx* object, const WCHAR* name, JSARRAY* value);
// "%02d/%02d/%04d %02d:%02d:%02d" (month, day, year ...) of the file time in local time; a zero time
// gives "00/00/0000 00:00:00".
BOOL ZELReturnDataAddDateTime(CZELDispatchEx* object, const WCHAR* name, DWORD low, DWORD high);
// The member "CacheLocalFileSize": a 64-bit size from its halves, as a double.
BOOL ZELReturnDataAddFileSize(CZELDispatchEx* object, DWORD high, DWORD low);
// A member that calls `method` with `userData`.
BOOL ZELReturnDataAddMethod(CZELDispatchEx* object, const WCHAR* name, ZELReturnMethod method, void* userData);

// The Invoke callback of result objects.
HRESULT ZELReturnInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);
