/*
 * Gathers conversions and shortcuts around the browser's COM interfaces: attributes and sizes of
 * elements, style names, strings and numbers for the browser, and the zoom taken from the screen.
 * The functions keep no state of their own. ZELSetContainerZoomFromDPI is the one that changes a
 * container: it stores the zoom, then posts a message to the container's window.
 */
#include "browser/hostutil.h"

#include <platform/gdi.h>
#include <platform/text.h>

#include <cstring>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/messages.h"
#include "browser/renderer.h"

BOOL IsInRange(LONG value, LONG low, LONG high) {
  return low <= value && value <= high;
}

HRESULT ZELInvokeExDefault(IDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, IServiceProvider* caller) {
  // 1033 is US English, whatever the user's own locale.
  return object->InvokeEx(id, 1033, flags, params, result, excep, caller);
}

// For example "style.zelBorderColor" loses its first six characters and comes out as
// "-zel-border-color": a leading "-", then each capital turned into "-" and its small letter.
// Every capital adds a character, so the buffer must be larger than the name.
BOOL ZELStylePropertyName(WCHAR* out, const WCHAR* name) {
  if (!name) return FALSE;
  static constexpr WCHAR kStyle[] = u"style.";
  if (!wcsncmp(name, kStyle, 6)) name += 6;
  if (!wcsncmp(name, u"-zel", 4)) {
    memcpy(out, name, (wcslen(name) + 1) * sizeof(WCHAR));
    return TRUE;
  }
  if (wcsncmp(name, u"zel", 3) != 0) return FALSE;
  *out++ = u'-';
  for (; *name; ++name) {
    if (*name >= u'A' && *name <= u'Z') {
      *out++ = u'-';
      *out++ = static_cast<WCHAR>(*name - u'A' + u'a');
    } else {
      *out++ = *name;
    }
  }
  return TRUE;
}

BOOL ZELElementGetAttribute(IHTMLElement* element, const WCHAR* name, VARIANT* value) {
  if (!element) return FALSE;
  // The old content is cleared first, so the caller must pass an initialised VARIANT.
  VariantClear(value);
  BSTR text = SysAllocString(name);
  const HRESULT hr = element->getAttribute(text, 1, value);
  SysFreeString(text);
  return hr == S_OK;
}

BOOL ZELElementGetClientSize(IHTMLElement* element, LONG* height, LONG* width) {
  // Both outputs are zeroed before anything can fail, so a caller that ignores the result still
  // reads 0.
  if (height) *height = 0;
  if (width) *width = 0;
  IHTMLElement2* second = nullptr;
  if (!element || FAILED(element->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&second))) || !second)
    return FALSE;
  if (width) second->get_clientWidth(width);
  if (height) second->get_clientHeight(height);
  second->Release();
  return TRUE;
}

IDispatchEx* ZELGetContainerDispatch(IServiceProvider* provider) {
  IDispatchEx* out = nullptr;
  if (provider) provider->QueryService(SID_ZELContainerDispatch, IID_IDispatchEx, reinterpret_cast<void**>(&out));
  return out;
}

LPOLESTR ZELAnsiToTaskMemWide(const char* text) {
  if (!text) return nullptr;
  WCHAR* wide = AnsiToWide(text, 0);
  const size_t n = wide ? wcslen(wide) : 0;
  // Three ANSI characters get 14 bytes, while three wide ones and the terminator need 8. The
  // temporary copy returns to the program's heap; the result must be freed with CoTaskMemFree.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(strlen(text) * 4 + 2));
  if (out) {
    memcpy(out, wide ? wide : u"", n * sizeof(WCHAR));
    out[n] = 0;
  }
  HeapFreeExt(wide);
  return out;
}

int ZELCompareListItemSequence(const LLITEM* first, const LLITEM* second) {
  // Negative when the first item's number is lower, so a sort puts lower numbers first, as long as
  // the numbers lie less than 2^31 apart.
  return static_cast<int>(first->sequence - second->sequence);
}

int ZELVariantFromUInt(VARIANT* value, ULONG number) {
  if (value) {
    VariantInit(value);
    value->vt = VT_UI4;
    value->ulVal = number;
  }
  return 0;
}

LONG ZELZoomFromDPI(int dpi) {
  // 96 DPI gives 100 and 120 gives 125; fractions are dropped, so 100 DPI gives 104.
  return dpi * 100 / 96;
}

BOOL ZELSetContainerZoomFromDPI(ZELContainerPtr container) {
  if (!container.IsSet()) return TRUE;
  HDC screen = GetDC(nullptr);
  // Without a screen context 96 is assumed, which makes the zoom 100.
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  container->zoom = ZELZoomFromDPI(dpi);
  // The zoom is stored before the message is posted, so its handler finds the new value.
  PostMessageA(container->window, CMSG_ZELIBCZOOM, 0, 0);
  return TRUE;
}
