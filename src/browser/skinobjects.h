// The skins and pictures that script objects carry, for native code that receives such an object
// as an argument: a "ZELZimra" object keeps its skin, a "ZELImageList" object its picture.
#pragma once

#include <platform/commctrl.h>
#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/imagerecords.h"
#include "browser/dispatchex.h"
#include "paint/skin.h"

inline constexpr const WCHAR* kZimraClassName = u"ZELZimra";
inline constexpr const WCHAR* kImageListClassName = u"ZELImageList";

// The native record of a "ZELImageList" object: the loaded picture (32 bits per pixel) and the
// size of one cell (-1 until known), and a value the controls that use the list read.
struct ZELImageListData {
  ZELBitmapPtr image;
  LONG cellWidth = -1;
  LONG cellHeight = -1;
  LONG fourth = 0;
};

// A "ZELZimra" object's native record is a heap ZELSkinPtr (HeapNew) made when the object is and
// freed with it. `out` gets a share of that skin; it stays empty for any other object.
ZELSkinPtr* ZELSkinPtrFromDispatch(ZELSkinPtr* out, CZELDispatchEx* object);
// The same for a script argument.
ZELSkinPtr* ZELSkinFromVariant(ZELSkinPtr* out, const VARIANT* value);
// `out` gets a share of the picture of a "ZELImageList" object; an empty bitmap for any other
// object or a list without a picture.
ZELBitmapPtr* ScriptImageGetBitmap(ZELBitmapPtr* out, IUnknown* object);
// A 32-bit image list of the object's cells cut from its picture left to right (the caller destroys
// it), as the list and tree controls draw them; null for any other object, a list without a picture
// or a cell size that is not positive.
HIMAGELIST ScriptImageListCreate(IUnknown* object);
