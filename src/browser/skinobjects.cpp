/*
 * Hands native code a share of what a script object carries: a skin, a bitmap, or an image list
 * built from that bitmap. Each reader starts from an emptied output or a null list, checks the
 * object's class, and only then casts userData to that class's record.
 */
#include "browser/skinobjects.h"

// Only objects of the right class are read: user data means something else to every class, and
// script may pass any object.

ZELSkinPtr* ZELSkinPtrFromDispatch(ZELSkinPtr* out, CZELDispatchEx* object) {
  if (!out) return nullptr;
  out->Release();
  if (ZELDispatchIsClass(object, kZimraClassName) && object->userData)
    *out = *static_cast<const ZELSkinPtr*>(object->userData);
  return out;
}

ZELSkinPtr* ZELSkinFromVariant(ZELSkinPtr* out, const VARIANT* value) {
  return ZELSkinPtrFromDispatch(out, ZELVariantToDispatchEx(value));
}

ZELBitmapPtr* ScriptImageGetBitmap(ZELBitmapPtr* out, IUnknown* object) {
  if (!out) return nullptr;
  out->Release();
  CZELDispatchEx* found = QueryDispatchExObject(object);
  if (ZELDispatchIsClass(found, kImageListClassName) && found->userData) {
    const auto* data = static_cast<const ZELImageListData*>(found->userData);
    if (data->image.IsSet()) *out = data->image;
  }
  if (found) found->Release();
  // Callers get an initialised bitmap even when no picture was found, so a non-null `out` never
  // comes back unset from the failed lookup.
  if (!out->IsSet()) out->InitNew();
  return out;
}

HIMAGELIST ScriptImageListCreate(IUnknown* object) {
  CZELDispatchEx* found = QueryDispatchExObject(object);
  HIMAGELIST list = nullptr;
  if (ZELDispatchIsClass(found, kImageListClassName) && found->userData) {
    const auto* data = static_cast<const ZELImageListData*>(found->userData);
    if (data->image.IsSet() && data->image->handle && data->cellWidth > 0 && data->cellHeight > 0) {
      list = ImageList_Create(data->cellWidth, data->cellHeight, ILC_COLOR32, 0, 4);
      // One Add takes the whole strip: a picture 64 wide with cells 16 wide becomes four images.
      // If it is refused, the list is destroyed rather than returned empty.
      if (list && ImageList_Add(list, static_cast<HBITMAP>(data->image->handle), nullptr) < 0) {
        ImageList_Destroy(list);
        list = nullptr;
      }
    }
  }
  if (found) found->Release();
  return list;
}
