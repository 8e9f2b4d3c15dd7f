// Skins and pictures read from the script objects that carry them.
#include "browser/skinobjects.h"

#include <gtest/gtest.h>
#include <platform/oleauto.h>

#include "base/variants.h"

namespace {

// The native records as the two classes keep them: made by the create call, freed by the destroy call.
HRESULT ZimraInvoke(CZELDispatchEx* object, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) object->userData = HeapNew<ZELSkinPtr>();
  if (object->callState & ZELCALL_DESTROY) {
    HeapDelete(static_cast<ZELSkinPtr*>(object->userData));
    object->userData = nullptr;
  }
  return S_OK;
}

HRESULT ImageListInvoke(CZELDispatchEx* object, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) object->userData = HeapNew<ZELImageListData>();
  if (object->callState & ZELCALL_DESTROY) {
    HeapDelete(static_cast<ZELImageListData*>(object->userData));
    object->userData = nullptr;
  }
  return S_OK;
}

TEST(SkinObjects, ASkinIsSharedOnlyFromASkinObject) {
  CZELDispatchEx* zimra = CZELDispatchEx::Create(kZimraClassName, nullptr, nullptr, ZimraInvoke, ZELDISPATCH_INSTANCE);
  ZELSkinPtr* held = static_cast<ZELSkinPtr*>(zimra->userData);
  ZELBASESKIN* skin = LockedSkinCreate(held);
  ZELSkinPtr out;
  LockedSkinCreate(&out);  // replaced by the answer
  VARIANT value;
  VariantFromDispatch(&value, zimra);
  EXPECT_EQ(skin, ZELSkinFromVariant(&out, &value)->get());
  // A share: it outlives the object.
  VariantClear(&value);
  zimra->Release();
  EXPECT_EQ(skin->id, out->id);

  // Another class keeps other things in its user data, and a plain value holds no object.
  CZELDispatchEx* other =
      CZELDispatchEx::Create(kImageListClassName, nullptr, nullptr, ImageListInvoke, ZELDISPATCH_INSTANCE);
  VariantFromDispatch(&value, other);
  EXPECT_FALSE(ZELSkinFromVariant(&out, &value)->IsSet());
  VariantClear(&value);
  other->Release();
  VariantFromInt(&value, 7);
  LockedSkinCreate(&out);
  EXPECT_FALSE(ZELSkinFromVariant(&out, &value)->IsSet());
  EXPECT_FALSE(ZELSkinPtrFromDispatch(&out, nullptr)->IsSet());
}

TEST(SkinObjects, AnImageListHandsOutItsPictureAndOthersAnEmptyOne) {
  CZELDispatchEx* list =
      CZELDispatchEx::Create(kImageListClassName, nullptr, nullptr, ImageListInvoke, ZELDISPATCH_INSTANCE);
  auto* data = static_cast<ZELImageListData*>(list->userData);
  ZELBitmapPtr out;
  // A list whose picture did not load.
  EXPECT_TRUE(ScriptImageGetBitmap(&out, static_cast<IDispatchEx*>(list))->IsSet());
  EXPECT_EQ(nullptr, out->handle);
  void* bits = nullptr;
  ZELBitmap* picture = data->image.InitNew(CreateDIBSection32(nullptr, 48, 16, &bits));
  EXPECT_EQ(picture, ScriptImageGetBitmap(&out, static_cast<IDispatchEx*>(list))->get());
  EXPECT_EQ(48, out->width);
  list->Release();
  EXPECT_TRUE(out->handle) << "the share keeps the picture";

  CZELDispatchEx* zimra = CZELDispatchEx::Create(kZimraClassName, nullptr, nullptr, ZimraInvoke, ZELDISPATCH_INSTANCE);
  EXPECT_EQ(nullptr, ScriptImageGetBitmap(&out, static_cast<IDispatchEx*>(zimra))->get()->handle);
  zimra->Release();
  EXPECT_EQ(nullptr, ScriptImageGetBitmap(&out, nullptr)->get()->handle);
}

}  // namespace
