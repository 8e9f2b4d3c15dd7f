// The ZELZimra script object (see zimra.h).
#include "behaviors/zimra.h"

#include <platform/files.h>
#include <platform/windowing.h>

#include <cstring>
#include <string>

#include "base/colors.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/paths.h"
#include "base/startup.h"
#include "base/variants.h"
#include "browser/scriptclasses.h"
#include "browser/skinobjects.h"
#include "package/classfiles.h"
#include "paint/colorsext.h"
#include "paint/skinhelpers.h"
#include "paint/skinreader.h"

namespace {

// One member visible to script. The create call in ZELZimraInvoke registers each row on the new
// object, but a row only makes the name known: the id also needs its own branch in ZELZimraInvoke,
// or a call to it ends in DISP_E_MEMBERNOTFOUND.
struct Member {
  const WCHAR* name;
  DISPID id;
  DWORD kind;
};
constexpr Member kMembers[] = {
    {u"Id", ZELZIMRA_ID, ZELMEMBER_PROPERTY},
    {u"LoadHDC", ZELZIMRA_LOADHDC, ZELMEMBER_METHOD},
    {u"Merge", ZELZIMRA_MERGE, ZELMEMBER_METHOD},
    {u"SetStateColor", ZELZIMRA_SETSTATECOLOR, ZELMEMBER_METHOD},
    {u"SetImage", ZELZIMRA_SETIMAGE, ZELMEMBER_METHOD},
    {u"SetImageMaskPosition", ZELZIMRA_SETIMAGEMASKPOSITION, ZELMEMBER_METHOD},
    {u"SetLayerVisibility", ZELZIMRA_SETLAYERVISIBILITY, ZELMEMBER_METHOD},
};

// userData holds a heap-made ZELSkinPtr, so there are two kinds of empty: a null result means the
// object has no holder (before create, after destroy), a holder that is not set means the object
// has no skin yet.
ZELSkinPtr* SkinOf(CZELDispatchEx* object) {
  return static_cast<ZELSkinPtr*>(object->userData);
}

// Failures such as 2 or 309 travel as an ordinary return value with S_OK, so script sees a number
// and no error. A caller that wants no result passes null and the value is dropped.
HRESULT Answer(VARIANT* result, LONG value) {
  if (result) {
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = value;
  }
  return S_OK;
}

// The converted buffer is copied and freed here, so callers own nothing. A failed conversion looks
// the same as an empty argument.
std::string Text(DISPPARAMS* params, UINT index) {
  char* text = VariantToAnsiAlloc(*ZELArgument(params, index), 0);
  std::string out = text ? text : "";
  HeapFreeExt(text);
  return out;
}

LONG Int(DISPPARAMS* params, UINT index) {
  return VariantToInt(*ZELArgument(params, index));
}

// The window test is needed: InvalidateRect with a null window would redraw every window on the
// desktop.
void Repaint(ZELBASESKIN* skin) {
  if (skin->source.window && IsWindow(skin->source.window)) InvalidateRect(skin->source.window, nullptr, TRUE);
}

// The image a layer argument names: -1 the skin's own, 0 .. count - 1 a layer's; null otherwise.
SkinImage* ImageOf(ZELBASESKIN* skin, LONG layer) {
  if (layer == -1) return &skin->image;
  if (layer >= 0 && layer < skin->layerCount) return &skin->layers[layer].image;
  return nullptr;
}

// A reference is a location when it is a CSS url, a local path or a web address.
bool IsLocation(const std::string& text) {
  return _strnicmp(text.c_str(), "url(", 4) == 0 || IsLocalPath(text.c_str()) || IsWebURL(text.c_str());
}

// Reads a skin description from a location or from the text itself, then takes the class named by
// the second argument out of it. Answers 0 when done and 2 on failure. Without a class name the
// description is only read and the held skin stays.
HRESULT LoadHDC(CZELDispatchEx* object, ZELSkinPtr* skin, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  const std::string first = Text(params, 0);
  if (first.empty()) return Answer(result, 2);
  std::string path = first;
  std::string temporary;
  // "url(a.css)" has 10 characters, so 5 are taken from index 4: "a.css". Without the closing
  // bracket the text stays whole.
  if (_strnicmp(path.c_str(), "url(", 4) == 0 && path.back() == ')') path = path.substr(4, path.size() - 5);
  // Tests the argument as passed, since a name taken out of "url(...)" may no longer look like a
  // location.
  if (!IsLocation(first)) {
    // A description given as text is read from a file of its own.
    char folder[MAX_PATH] = "";
    char file[MAX_PATH] = "";
    // With 0 as its number GetTempFileNameA creates the file itself to reserve the name, hence
    // CREATE_ALWAYS below.
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "zim", 0, file)) return Answer(result, 2);
    HANDLE out = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return Answer(result, 2);
    DWORD written = 0;
    const BOOL wrote = WriteFile(out, first.data(), static_cast<DWORD>(first.size()), &written, nullptr);
    CloseHandle(out);
    // A short write counts as a failure, so a cut-off description is never read.
    if (!wrote || written != first.size()) {
      DeleteFileA(file);
      return Answer(result, 2);
    }
    // Stays empty for a real location, which keeps the caller's own file from being deleted below.
    temporary = path = file;
  }
  std::string normalised;
  const BOOL read = ZELPreprocessScript(object->owner, path.c_str(), static_cast<DWORD>(-1), &normalised);
  if (!temporary.empty()) DeleteFileA(temporary.c_str());
  if (!read) return Answer(result, 2);
  const std::string className = count == 2 ? Text(params, 1) : std::string();
  if (className.empty()) return Answer(result, 0);
  // The key is the description's name followed directly by the class name. The normalised name is
  // tried first, then the argument exactly as passed, including any "url(...)" around it.
  ZELSkinPtr found = SKINFindSkin(normalised + className);
  if (!found.IsSet()) found = SKINFindSkin(first + className);
  *skin = found;
  // The holder has already been overwritten, so a class that is not found leaves the object
  // without a skin.
  if (!skin->IsSet()) return Answer(result, 2);
  SKINLoadAllImages(skin->get());
  return Answer(result, 0);
}

// A missing skin of its own is answered as 309, before the argument is looked at; an argument that
// yields no skin is a call error instead.
HRESULT Merge(ZELSkinPtr* skin, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  if (!skin->IsSet()) return Answer(result, 309);
  ZELSkinPtr other;
  ZELSkinFromVariant(&other, ZELArgument(params, 0));
  if (!other.IsSet()) return DISP_E_TYPEMISMATCH;
  SKINCopyImagesAndLabel(*skin, other);
  Repaint(skin->get());
  return Answer(result, 0);
}

// Takes layer, state, an optional text color and the back color. Layer -1 is refused here, unlike
// in SetImage.
HRESULT SetStateColor(ZELBASESKIN* skin, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count < 3 || count > 4) return DISP_E_BADPARAMCOUNT;
  const LONG layer = Int(params, 0);
  if (layer < 0 || layer >= skin->layerCount) return DISP_E_OVERFLOW;
  const std::string state = Text(params, 1);
  // -1 means all three states; it also stays for empty or unknown state text.
  int only = -1;
  if (_stricmp(state.c_str(), "default") == 0) only = 0;
  if (_stricmp(state.c_str(), "over") == 0) only = 1;
  if (_stricmp(state.c_str(), "down") == 0) only = 2;
  SkinStateReset(skin);
  // The back color is the last argument: index 2 of three, index 3 of four. With three, the text
  // color is left alone.
  const DWORD back = VariantToARGB(*ZELArgument(params, count - 1));
  const DWORD fore = count == 4 ? VariantToARGB(*ZELArgument(params, 2)) : 0;
  for (int s = 0; s < 3; ++s) {
    if (only >= 0 && s != only) continue;
    // Each layer has three styles in a row (default, over, down), so "over" of layer 2 is 2 * 3 +
    // 1 = 7.
    SkinTextStyle& style = skin->textStyles[layer * 3 + s];
    if (count == 4) style.fore = fore;
    style.back = back;
  }
  Repaint(skin);
  return Answer(result, 0);
}

HRESULT SetImage(ZELBASESKIN* skin, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  SkinImage* image = ImageOf(skin, Int(params, 0));
  if (!image) return DISP_E_TYPEMISMATCH;
  // Comes after the layer check, so a wrong layer leaves the skin untouched.
  SkinStateReset(skin);
  char* path = ZELVariantToPath(ZELArgument(params, 1));
  const std::string reference = path ? path : "";
  HeapFreeExt(path);
  if (reference.empty()) {
    image->bitmap = ZELBitmapPtr();
    image->bitmap.InitNew();
  } else {
    // Loaded into a local pointer, so the old bitmap stays in the image until the loader returns.
    ZELBitmapPtr loaded;
    SKINLoadSkinImage(image, skin, &loaded, reference, image->width);
    image->bitmap = loaded;
    image->file = reference;
  }
  Repaint(skin);
  return Answer(result, 0);
}

HRESULT SetImageMaskPosition(ZELBASESKIN* skin, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  const LONG layer = Int(params, 0);
  SkinImage* image = ImageOf(skin, layer);
  if (!image) return DISP_E_TYPEMISMATCH;
  SkinStateReset(skin);
  // Empty text leaves this at zero, which resets the mask position.
  RECT position{0, 0, 0, 0};
  const std::string text = Text(params, 1);
  if (!text.empty()) ParseRectText(text.c_str(), &position, nullptr);
  image->maskPosition = position;
  Repaint(skin);
  return Answer(result, 0);
}

HRESULT SetLayerVisibility(ZELBASESKIN* skin, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  const LONG layer = Int(params, 0);
  if (layer < 0 || layer >= skin->layerCount) return DISP_E_TYPEMISMATCH;
  skin->layers[layer].visible = VariantToBool(*ZELArgument(params, 1)) ? 1 : 0;
  Repaint(skin);
  return Answer(result, 0);
}

// Without a skin there is no object at all, whereas ZELZimraCreate makes an empty one that LoadHDC
// can fill.
IDispatch* CreateForSkin(const LockedPtr<ZELBASESKIN>& skin) {
  if (!skin.IsSet()) return nullptr;
  return ZELZimraCreate(skin);
}

}  // namespace

CZELDispatchEx* ZELZimraCreate(const ZELSkinPtr& skin) {
  HWND owner = skin.IsSet() ? skin->source.window : nullptr;
  CZELDispatchEx* object =
      CZELDispatchEx::Create(kZimraClassName, owner, ZELZimraGetDispID, ZELZimraInvoke, ZELDISPATCH_INSTANCE);
  // The holder comes from the create call in ZELZimraInvoke, so the skin can only be stored once
  // Create has returned.
  if (ZELSkinPtr* held = SkinOf(object)) *held = skin;
  return object;
}

HRESULT ZELZimraGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  return ZELDispatchGetDispID(object, name, id);
}

// One entry for the object's life and its members. Create, destroy and construct are settled
// before any id is looked at; after them LoadHDC, Id and Merge cope without a skin, and the rest
// are refused without one.
HRESULT ZELZimraInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    object->userData = HeapNew<ZELSkinPtr>();
    for (const Member& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, m.kind);
    return S_OK;
  }
  ZELSkinPtr* skin = SkinOf(object);
  if (object->callState & ZELCALL_DESTROY) {
    if (skin) HeapDelete(skin);
    // Cleared so that a later call finds no holder and stops at the test below.
    object->userData = nullptr;
    return S_OK;
  }
  if (!skin) return DISP_E_MEMBERNOTFOUND;
  // "new" on an object gives another of the same class and owner, but does not hand over its skin.
  if (flags & DISPATCH_CONSTRUCT) {
    CZELDispatchEx* made =
        CZELDispatchEx::Create(object->TypeName(), object->owner, object->lookup, object->invoke, ZELDISPATCH_INSTANCE);
    ZELSetObjectError(made, 0, 0, 0, 0);
    if (result) {
      VariantClear(result);
      result->vt = VT_DISPATCH;
      result->pdispVal = made;
    } else {
      // Nobody takes the new object, so its reference is dropped here.
      made->Release();
    }
    return S_OK;
  }
  if (id == ZELZIMRA_LOADHDC) return LoadHDC(object, skin, params, result);
  if (id == ZELZIMRA_ID) {
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
    return Answer(result, skin->IsSet() ? (*skin)->id : 0);
  }
  // Unknown ids are sorted out before the flags are tested: they give DISP_E_MEMBERNOTFOUND, a
  // known method used as a property DISP_E_TYPEMISMATCH.
  switch (id) {
    case ZELZIMRA_MERGE:
    case ZELZIMRA_SETSTATECOLOR:
    case ZELZIMRA_SETIMAGE:
    case ZELZIMRA_SETIMAGEMASKPOSITION:
    case ZELZIMRA_SETLAYERVISIBILITY:
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
  if (id == ZELZIMRA_MERGE) return Merge(skin, params, result);
  // The other changes need a skin: without one there is no layer to name.
  if (!skin->IsSet()) return id == ZELZIMRA_SETSTATECOLOR ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
  ZELBASESKIN* record = skin->get();
  switch (id) {
    case ZELZIMRA_SETSTATECOLOR:
      return SetStateColor(record, params, result);
    case ZELZIMRA_SETIMAGE:
      return SetImage(record, params, result);
    case ZELZIMRA_SETIMAGEMASKPOSITION:
      return SetImageMaskPosition(record, params, result);
    // Only ZELZIMRA_SETLAYERVISIBILITY can arrive here: the first switch let five ids through, and
    // Merge has returned.
    default:
      return SetLayerVisibility(record, params, result);
  }
}

void ZELZimraRegister() {
  ZELAddScriptClass(kZimraClassName, ZELZimraGetDispID, ZELZimraInvoke);
}

IDispatch* ZELZimraCreateDispatch(const LockedPtr<ZELBASESKIN>& skin) {
  return CreateForSkin(skin);
}

// Wraps the container's current skin; null when the container or its skin is not set.
IDispatch* ZELZimraCreateForContainer(const ZELContainerPtr& container) {
  return container.IsSet() ? CreateForSkin(container->skin) : nullptr;
}
