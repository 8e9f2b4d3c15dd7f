/*
 * Makes script objects that hold an image and a cell size. A construct call on the prototype
 * creates an instance, whose record comes from the life-cycle call, then fills that record from
 * the arguments and the loaded bitmap. An image that fails to load is reported through the
 * object's error values, while the call itself still returns S_OK.
 */
#include "script/imagelist.h"

#include <platform/gdi.h>

#include "base/heap.h"
#include "base/heapptr.h"
#include "base/variants.h"
#include "browser/skinobjects.h"
#include "paint/skinimages.h"
#include "script/dataclass_internal.h"

namespace {

ZELImageListData* RecordOf(CZELDispatchEx* object) {
  return static_cast<ZELImageListData*>(object->userData);
}

HRESULT Construct(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count != 1 && count != 3 && count != 4) return DISP_E_BADPARAMCOUNT;
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  ZELImageListData* r = RecordOf(object);
  if (count >= 3) {
    r->cellWidth = ZELArgumentInt(params, 1);
    r->cellHeight = ZELArgumentInt(params, 2);
  }
  if (count == 4) r->fourth = ZELArgumentInt(params, 3);
  HeapBlockPtr<char> path(ZELVariantToPath(ZELArgument(params, 0)));
  bool loaded = false;
  if (path && *path) {
    SKINLoadImage(path.get(), &r->image, 0, nullptr, nullptr);
    BITMAP bitmap{};
    // GetObjectA returns the number of bytes it filled in, so the exact size shows that the handle
    // really is a bitmap.
    if (r->image.IsSet() && r->image->handle &&
        GetObjectA(r->image->handle, sizeof(bitmap), &bitmap) == static_cast<int>(sizeof(bitmap))) {
      loaded = true;
      // A cell size of -1 takes the bitmap's own size: arguments (path, -1, 16) with a 64 by 32
      // bitmap give cells of 64 by 16.
      if (r->cellWidth == -1) r->cellWidth = bitmap.bmWidth;
      if (r->cellHeight == -1) r->cellHeight = bitmap.bmHeight;
    }
  }
  ZELSetObjectError(object, loaded ? 1 : 0, 1, static_cast<DWORD>(-1), 4);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  object->Release();
  return S_OK;
}

}  // namespace

HRESULT ZELImageListInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  if (IsLifeCycleCall(id, lcid, flags, params, excep, caller)) {
    RecordLifeCycle<ZELImageListData>(object);
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  return DISP_E_MEMBERNOTFOUND;
}
