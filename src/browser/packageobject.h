// The "ZELPackage" script class: page script binds an object to a package path with
// `new ZELPackage(path)` and creates or opens the package, adds files, data and folders, reads
// single entries or the whole content into memory, extracts to disk or into the virtual file
// system, changes or removes entries and closes it. Results are "ZELReturn" objects: Success and
// ErrorCode, with the codes 105 (a package is open already), 107 (out of range), 309 (no package
// open), 501 (not acceptable), 502 (not for this package type) and the extraction codes.
//
// An object holds at most one package. Opening with an empty path gives the process package, which
// the object only borrows: closing or destroying the object detaches it and leaves it mounted.
// Extraction errors reach the function page script sets as "onextracterror" (with [code, output
// path, entry path, the object]) on the object's page; its answer decides whether the entry is tried
// again.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELPackageInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
HRESULT ZELPackageGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);

// The constants registered with the class: name and value (a number, or a text when `text` is set).
struct ZELScriptConstant {
  const char16_t* name;
  LONG value;
  const char16_t* text;
};
extern const ZELScriptConstant kZELPackageConstants[];
extern const size_t kZELPackageConstantCount;
