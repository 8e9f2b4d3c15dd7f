// ZELImageList: page script makes an image list from an image file, optionally with a cell size
// and a fourth value, and hands the object to controls that draw images by index; they read its
// record (ZELImageListData, browser/skinobjects.h). The object has no members of its own; a
// missing or unreadable image still gives an object, with Success false.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELImageListInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
