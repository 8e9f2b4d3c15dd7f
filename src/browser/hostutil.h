// Small functions of the browser host: range tests, element and dispatch shortcuts, the style
// property names of element behaviors, and the zoom of a container from the screen's resolution.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/lockedlist.h"
#include "browser/basecontainer.h"
#include "html/mshtml.h"

// low <= value <= high.
BOOL IsInRange(LONG value, LONG low, LONG high);
// The object's InvokeEx with locale 1033.
HRESULT ZELInvokeExDefault(IDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, IServiceProvider* caller);
// "style." skipped; "-zel..." copied with its terminator; "zel..." written as "-" and the name with
// every upper-case letter as "-" and its lower case (no terminator: the caller's buffer is
// zeroed); any other name: false and nothing written.
BOOL ZELStylePropertyName(WCHAR* out, const WCHAR* name);
// The element's attribute (case-sensitive); true only when the element answers S_OK.
BOOL ZELElementGetAttribute(IHTMLElement* element, const WCHAR* name, VARIANT* value);
// The element's client width and height (outputs optional); true when it has IHTMLElement2.
BOOL ZELElementGetClientSize(IHTMLElement* element, LONG* height, LONG* width);
// The container's script object through the host site's private service, or null.
IDispatchEx* ZELGetContainerDispatch(IServiceProvider* provider);
// A wide copy for the browser (CoTaskMemAlloc of characters * 4 + 2 bytes); null for null.
LPOLESTR ZELAnsiToTaskMemWide(const char* text);
// The difference of two items' insertion sequence numbers.
int ZELCompareListItemSequence(const LLITEM* first, const LLITEM* second);
// VT_UI4 into a non-null VARIANT. 0.
int ZELVariantFromUInt(VARIANT* value, ULONG number);
// Zoom = horizontal DPI * 100 / 96, and CMSG_ZELIBCZOOM to the container's window. True.
BOOL ZELSetContainerZoomFromDPI(ZELContainerPtr container);
// The zoom of a resolution.
LONG ZELZoomFromDPI(int dpi);
