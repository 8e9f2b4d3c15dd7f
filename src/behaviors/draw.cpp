// The behavior's painter interfaces: Draw (reading the drawing attributes, moving the origin to the
// element, the kind's painter and the empty text), the painter information, resize, hit test and
// the overlay's move; and the drawing helpers painting shares with windows and menus.
#include "behaviors/draw.h"

#include <platform/process.h>

#include <string>

#include "base/colors.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/messages.h"
#include "base/windowext.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/drawattrs.h"
#include "behaviors/properties.h"
#include "browser/basecontainer.h"
#include "browser/container.h"
#include "browser/lookups.h"
#include "package/definitions.h"
#include "paint/skindraw.h"
#include "paint/skinhelpers.h"
#include "paint/textout.h"
#include "windows/skinpaint.h"

namespace {

bool OwnProcessWindow(HWND window) {
  if (!window || !IsWindow(window)) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

// The element of the behavior's site (a new reference), or null.
IHTMLElement* SiteElement(ZELBehavior* behavior) {
  IHTMLElement* element = nullptr;
  if (!behavior->elementSite || FAILED(behavior->elementSite->GetElement(&element))) return nullptr;
  return element;
}

std::string ElementInnerText(IHTMLElement* element) {
  std::string text;
  BSTR inner = nullptr;
  if (SUCCEEDED(element->get_innerText(&inner)) && inner && *inner) {
    HeapBlockPtr<char> ansi(WideToAnsi(inner, 0));
    if (ansi) text = ansi.get();
  }
  SysFreeString(inner);
  return text;
}

// The placeholder text of an element without text, centred in its client area in the system font.
void DrawEmptyText(ZELBehavior* behavior, IHTMLElement* element, HDC dc) {
  if (!behavior->emptyTextEnabled || behavior->emptyText.empty()) return;
  if (!ElementInnerText(element).empty()) return;
  RECT client{};
  Com<IHTMLElement2> element2;
  QueryInto(element, IID_IHTMLElement2, &element2);
  if (element2) {
    LONG width = 0, height = 0;
    element2->get_clientWidth(&width);
    element2->get_clientHeight(&height);
    client = RECT{0, 0, width, height};
  }
  ZELTextOutContext blend;
  blend.dc = dc;
  ZELTextRecord* text = behavior->kind == ZELKIND_TEXT ? behavior->records.text : nullptr;
  ZELTextOut(text ? &text->cache : nullptr, &blend, behavior->emptyText.c_str(), &client, GetSystemFontName(),
             GetSystemFontSize(), 400, 0, ZELTEXT_CENTER | ZELTEXT_VCENTER);
}

}  // namespace

// ---- Painter interfaces ----

HRESULT ZELBehavior::Draw(RECT bounds, RECT update, LONG, HDC dc, LPVOID) {
  Com<IHTMLElement> element(SiteElement(this));
  if (!element) return S_OK;
  drawRect = RECT{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
  if (drawRect.right <= 0 || drawRect.bottom <= 0) return S_OK;
  updateRect = RECT{update.left - bounds.left, update.top - bounds.top, update.right - bounds.left,
                    update.bottom - bounds.top};
  ReadDrawingAttributes(this, element.get());
  ZELBehaviorApplyState(this);
  stylesCached = 1;
  if (!drawEnabled || !dc) return S_OK;
  // The kinds paint in the element's coordinates. The engine may hand over a DC whose origin is
  // already moved (a zoomed page), so the element's corner is added to the origin in force.
  POINT origin{};
  GetViewportOrgEx(dc, &origin);
  if (localOrigin) OffsetViewportOrgEx(dc, bounds.left, bounds.top, nullptr);
  if (blinkPhase != 1) {
    ZELBehaviorPaintKind(this, element.get(), dc);
    DrawEmptyText(this, element.get(), dc);
  }
  SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
  return S_OK;
}

HRESULT ZELBehavior::GetPainterInfo(HTML_PAINTER_INFO* info) {
  if (!info) return E_POINTER;
  info->lFlags = static_cast<LONG>(ZELBehaviorPainterFlags(this));
  info->lZOrder = zOrder;
  info->iidDrawObject = IID{};
  // The engine asks on every paint: the expand area is read again only when the properties are,
  // and until then the element need not be fetched (a behavior has its element while it is
  // attached, and the site goes when it is detached).
  if (kind != ZELKIND_SCROLLBAR && expandAreaRead && !refreshPending && elementSite) {
    info->rcExpand = expandArea;
    return S_OK;
  }
  Com<IHTMLElement> element(SiteElement(this));
  if (!element) return S_OK;
  RECT expand{0, 0, 0, 0};
  if (kind == ZELKIND_SCROLLBAR) {
    Com<IHTMLElement2> element2;
    QueryInto(element.get(), IID_IHTMLElement2, &element2);
    if (element2) expand.right = scrollBarWidth - GetSystemMetrics(SM_CXVSCROLL) + 3;
  } else {
    if (refreshPending || !expandAreaRead) {
      expandArea = RECT{0, 0, 0, 0};
      BOOL found = FALSE;
      const std::string text = ZELElementReadValue(element.get(), u"ZELBehaviorExpandArea", &found);
      if (found && !text.empty()) ParseRectText(text.c_str(), &expandArea, nullptr);
      expandAreaRead = 1;
    }
    expand = expandArea;
  }
  info->rcExpand = expand;
  return S_OK;
}

HRESULT ZELBehavior::OnResize(SIZE) {
  if (selfResizes > 0) {
    --selfResizes;
    return S_OK;
  }
  ZELBehaviorResetCache(this);
  return S_OK;
}

HRESULT ZELBehavior::HitTestPoint(POINT point, BOOL* hit, LONG* part) {
  if (disabled) {
    if (hit) *hit = FALSE;
    if (part) *part = 0;
    return S_OK;
  }
  if (kind == ZELKIND_SCROLLBAR) {
    if (hit) *hit = TRUE;
    if (part) *part = 0;
    return S_OK;
  }
  if (!(ZELBehaviorPainterFlags(this) & HTMLPAINTER_HITTEST)) return S_OK;
  Com<IHTMLElement> element(SiteElement(this));
  if (!element) return S_OK;
  if (hit) *hit = BehaviorHitTest(this, point.x, point.y);
  if (part) *part = 0;
  return S_OK;
}

HRESULT ZELBehavior::OnMove(RECT) {
  if (kind != ZELKIND_CONTAINER) return S_OK;
  Com<IHTMLElement> element(SiteElement(this));
  if (!element || !window || !IsWindow(window) || !ElementTreeCheckAll(element.get())) return S_OK;
  HWND target = window;
  HWND parent = GetParent(window);
  if (parent && OwnProcessWindow(parent) && GetPropA(parent, "CBEHAVIORREFCONTAINER")) target = parent;
  LONG width = 0, height = 0, scrollX = 0, scrollY = 0, x = 0, y = 0;
  ZELGetElementRect(element.get(), &width, &height, &scrollX, &scrollY, &x, &y);
  HWND base = GetBaseContainerWindow(target);
  if (!base) return S_OK;
  RECT place{};
  GetWindowRect(target, &place);
  MapRectToWindow(&place, base);  // x, y, width, height
  const bool sized = place.right != width || place.bottom != height;
  const bool moved = place.left != x || place.top != y;
  if (!sized && !moved) return S_OK;
  UINT flags = SWP_NOSENDCHANGING | SWP_NOOWNERZORDER | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;
  if (sized) flags &= ~SWP_NOSIZE;
  if (moved) flags &= ~SWP_NOMOVE;
  SetWindowPosExt(target, nullptr, x, y, width, height, flags);
  if (target == window) return S_OK;
  if (GetDlgItem(target, 3000)) {
    SendMessageA(window, CMSG_WINDOWADJUSTRELATEDSCROLL, 0, 0);
  } else {
    RECT client{};
    GetClientRect(target, &client);
    SetWindowPosExt(window, nullptr, 0, 0, client.right, client.bottom, flags);
  }
  return S_OK;
}

// ---- Helpers ----

BOOL BehaviorHitTest(ZELBehavior* behavior, LONG x, LONG y) {
  if (!behavior) return FALSE;
  Com<IHTMLElement> element(SiteElement(behavior));
  if (!element) return FALSE;
  if (ZELElementReadSwitch(element.get(), u"HITDisabled", 0) == 1) return FALSE;
  ZELBASESKIN* skin = behavior->skin.object;
  if (!skin || skin->layerCount <= 0) return TRUE;
  RECT size{};
  BehaviorGetClientSize(element.get(), behavior, &size);
  return SKINHitTestLayers(skin, x, y, size.right, size.bottom, skin->layerCount, FALSE) ? TRUE : FALSE;
}

BOOL DrawWindowSkinBackground(const RECT* rect, HDC dc, HWND window, HWND topWindow, const POINT* offset) {
  if (!rect || !dc || !window || !topWindow) return FALSE;
  const ZELWindowPtr record = ZELGetWindowParam(topWindow);
  if (!record.IsSet() || !record->skin.IsSet()) return FALSE;
  RECT top{};
  GetWindowRect(topWindow, &top);
  RECT place{};
  GetWindowRect(window, &place);
  MapRectToWindow(&place, topWindow);  // x, y, width, height
  if (offset) {
    place.left += offset->x;
    place.top += offset->y;
  }
  // The skin laid out over the whole top window, shifted so that the child's place falls on the
  // rectangle; only the rectangle is drawn.
  RECT target = *rect;
  OffsetRect(&target, place.left, place.top);
  ZELSkinPaint(record->skin.get(), dc, &target, -place.left, -place.top, top.right - top.left, top.bottom - top.top);
  return TRUE;
}

HRGN SaveClipRegion(HDC dc) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  if (!region) return nullptr;
  // Without a clip region the DC draws everywhere; selecting the empty region back would draw
  // nowhere, so "no clip region" is kept as null.
  if (GetClipRgn(dc, region) != 1) {
    DeleteObject(region);
    return nullptr;
  }
  return region;
}

void RestoreClipRegion(HDC dc, HRGN region) {
  SelectClipRgn(dc, region);
  if (region) DeleteObject(region);
}

void ExcludeLogicalRect(HDC dc, const RECT* rect) {
  POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
  LPtoDP(dc, corners, 2);
  HRGN region = CreateRectRgn(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
  if (!region) return;
  ExtSelectClipRgn(dc, region, RGN_DIFF);
  DeleteObject(region);
}

bool ZELElementAttributeSource::Get(const char* name, std::string* value) const {
  HeapBlockPtr<WCHAR> wide(AnsiToWide(name, 0));
  if (!wide) return false;
  BOOL found = FALSE;
  std::string text = ZELElementReadValue(element_, wide.get(), &found);
  if (found && value) *value = std::move(text);
  return found != FALSE;
}
