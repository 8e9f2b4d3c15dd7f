/*
 * Manages the content of VARIANTs: initialising, clearing, copying and following references. A
 * VARIANT owns its text, object or array unless VT_BYREF is set, in which case it merely points at
 * someone else's value. The copy functions build a complete copy first, then clear the destination
 * and move the copy in bytewise, so a failure leaves the destination's content in place.
 */
#include <platform/oleauto.h>

#include <cstring>

#include "oleauto_internal.h"

namespace platform {

HRESULT VariantDereference(const VARIANT* src, VARIANT* view) {
  std::memset(view, 0, sizeof *view);
  if ((src->vt & VT_BYREF) == 0) {
    std::memcpy(view, src, sizeof *view);
    return S_OK;
  }
  if (!IsVariantTypeSupported(src->vt)) return DISP_E_BADVARTYPE;
  if (src->byref == nullptr) return E_INVALIDARG;
  const VARTYPE target = src->vt & ~VT_BYREF;
  if (target == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    if ((inner->vt & VT_BYREF) != 0) return E_INVALIDARG;
    std::memcpy(view, inner, sizeof *view);
    return S_OK;
  }
  if ((target & VT_ARRAY) != 0) {
    view->parray = *src->pparray;
  } else if (target == VT_DECIMAL) {
    view->decVal = *src->pdecVal;
  } else {
    std::memcpy(&view->llVal, src->byref, AutomationTypeSize(target));
  }
  // Set after the value, because a DECIMAL overlays the whole VARIANT, including vt.
  view->vt = target;
  return S_OK;
}

}  // namespace platform

// Frees nothing, so it is meant for raw storage; on a VARIANT that owns something it would leak.
void VariantInit(VARIANTARG* v) {
  if (v != nullptr) v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (v == nullptr) return E_INVALIDARG;
  const VARTYPE vt = v->vt;
  // Texts first: most values cleared are answers handed to a page.
  if (vt == VT_BSTR) {
    v->vt = VT_EMPTY;
    SysFreeString(v->bstrVal);
    return S_OK;
  }
  // A VARIANT with an unsupported type is left as it is.
  if (!platform::IsVariantTypeSupported(vt)) return DISP_E_BADVARTYPE;
  if ((vt & (VT_BYREF | VT_ARRAY)) == VT_ARRAY && v->parray != nullptr) {
    // A locked array refuses, and v still holds it because vt has not been changed yet.
    const HRESULT hr = SafeArrayDestroy(v->parray);
    if (FAILED(hr)) return hr;
  }
  // Emptied before the object's Release runs, in case that Release reaches this VARIANT again.
  v->vt = VT_EMPTY;
  if (vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
  } else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && v->punkVal != nullptr) {
    v->punkVal->Release();
  }
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!platform::IsVariantTypeSupported(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy;
  std::memcpy(&copy, src, sizeof copy);
  if ((src->vt & VT_BYREF) == 0) {
    if ((src->vt & VT_ARRAY) != 0) {
      if (src->parray != nullptr) {
        const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (src->vt == VT_BSTR) {
      if (src->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
    } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
      // The bytes copied above already hold the pointer; this adds the reference that goes with
      // it.
      if (src->punkVal != nullptr) src->punkVal->AddRef();
    }
  }
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // Gives back the duplicate just made, for instance when dest holds a locked array.
    VariantClear(&copy);
    return hr;
  }
  std::memcpy(dest, &copy, sizeof copy);
  return S_OK;
}

// Yields a value without the outer reference: a VT_BYREF | VT_I4 pointing at 7 becomes a VT_I4 of
// 7. `view` borrows its content and must not be cleared.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if ((src->vt & VT_BYREF) == 0) return VariantCopy(dest, src);
  VARIANT view;
  HRESULT hr = platform::VariantDereference(src, &view);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  VariantInit(&copy);
  hr = VariantCopy(&copy, &view);
  if (FAILED(hr)) return hr;
  // dest may be src: it holds only a reference, so clearing it frees nothing that `copy` uses.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  std::memcpy(dest, &copy, sizeof copy);
  return S_OK;
}
