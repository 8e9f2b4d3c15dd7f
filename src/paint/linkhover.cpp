// Link hover and link clicks in drawn markup. The highlighted link's area lives in the window's
// manager; a layout keeps at most one hover record, whose window timer watches for the cursor
// leaving (a fast move onto another window sends no mouse move here).
#include "paint/linkhover.h"

#include <platform/gdi.h>
#include <platform/shell.h>
#include <platform/text.h>
#include <platform/windowing.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "paint/cursors.h"
#include "paint/textout.h"

namespace {

// The three manager functions below share this property name. The window property holds the bare
// pointer, so nothing frees the manager until ZELTextOutFreeManager runs.
constexpr char kManagerKey[] = "ZELTEXTOUT::MANAGER";
constexpr char kMessageBoxData[] = "MESSAGEBOX::DATA";

// Null until ZELSetLinkServices is called, so each use has to test the pointer and its members
// first. The pointer itself is stored, not a copy, so the struct must outlive the clicks that read
// it.
std::atomic<const ZELLinkServices*> g_services{nullptr};
// Each hover record takes its own timer id, so the texts of one window never share a timer.
std::atomic<UINT_PTR> g_nextTimer{0x5A000};

bool IsEmpty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// An empty target is replaced rather than merged. Merged with {0, 0, 0, 0}, a first box {50, 10,
// 80, 25} would grow to {0, 0, 80, 25} and pull the window's corner into the link's area.
void Unite(RECT* into, const RECT& r) {
  if (IsEmpty(*into)) {
    *into = r;
    return;
  }
  into->left = std::min(into->left, r.left);
  into->top = std::min(into->top, r.top);
  into->right = std::max(into->right, r.right);
  into->bottom = std::max(into->bottom, r.bottom);
}

bool Hittable(const MarkupItem& item) {
  return item.element && (item.type != MARKUPITEM_TAG || item.element->kind == MARKUPEL_PICTURE);
}

// A link under the mouse gives the window the hand cursor kind; leaving it gives back the window's
// own cursor. Windows that do not choose their cursor get the system's.
void ShowLinkCursor(HWND window, bool hand) {
  if (hand)
    SetPropA(window, "HANDCURSOR", reinterpret_cast<HANDLE>(1));
  else
    RemovePropA(window, "HANDCURSOR");
  if (!ZELApplyWindowCursor(window)) SetCursor(LoadCursorA(nullptr, hand ? IDC_HAND : IDC_ARROW));
}

// UTF-8 in two calls: the first asks for the byte count, the second fills the buffer. Empty text
// or a failed conversion gives an empty string.
std::string Narrow(const std::u16string& text) {
  std::string out;
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

void ZELSetLinkServices(const ZELLinkServices* services) {
  g_services.store(services);
}

// Call it for a window that has no manager yet: the property is overwritten and the pointer it
// held is not freed here.
ZELTextOutManager* ZELTextOutCreateManager(HWND window) {
  auto* manager = new ZELTextOutManager;
  manager->window = window;
  SetPropA(window, kManagerKey, manager);
  return manager;
}

ZELTextOutManager* ZELTextOutGetManager(HWND window) {
  return static_cast<ZELTextOutManager*>(GetPropExt(window, kManagerKey));
}

void ZELTextOutFreeManager(HWND window) {
  // The property goes first, so from here on ZELTextOutGetManager finds nothing for this window,
  // even while the layout is being freed.
  auto* manager = static_cast<ZELTextOutManager*>(RemovePropA(window, kManagerKey));
  if (manager) MarkupLayoutFree(&manager->layout);
  delete manager;
}

BOOL TextLayoutHitElement(const MarkupItem* item, POINT point, const MarkupLayout* layout) {
  if (!item || !layout || !Hittable(*item)) return FALSE;
  const MarkupElement& e = *item->element;
  const float dy = layout->verticalOffset;
  // The casts cut the fraction off and the extra pixel makes up for it: x 10.4 with width 20.3 is
  // hit from 10 to 31. The vertical offset is added because elements keep the y they had before
  // the text was centred or moved to the bottom.
  const LONG left = static_cast<LONG>(e.x), right = static_cast<LONG>(e.x + e.width) + 1;
  const LONG top = static_cast<LONG>(e.y + dy), bottom = static_cast<LONG>(e.y + dy + e.height) + 1;
  return point.x >= left && point.x <= right && point.y >= top && point.y <= bottom;
}

MarkupItem* TextLayoutElementAtPoint(MarkupLayout* layout, POINT point) {
  if (!layout) return nullptr;
  // Boxes of neighbouring words overlap by a pixel or so because of the inclusive edges; there the
  // earlier item wins.
  for (MarkupItem& item : layout->items)
    if (TextLayoutHitElement(&item, point, layout)) return &item;
  return nullptr;
}

void TextLayoutClearHover(MarkupLayout* layout) {
  if (!layout) return;
  for (MarkupItem& item : layout->items)
    if (item.element) item.element->hover = 0;
}

BOOL TextLinkUnionRect(LONG link, MarkupLayout* layout, LONG top, RECT* rect, LONG left) {
  *rect = {0, 0, 0, 0};
  if (!layout || link < 0) return TRUE;
  const float dy = layout->verticalOffset;
  // The link number is the index of its opening tag in the item list, so the walk starts at the
  // tag and runs over the link's words. The closing tag carries link -1 and ends it.
  for (size_t i = static_cast<size_t>(link); i < layout->items.size(); ++i) {
    MarkupItem& item = layout->items[i];
    if (!item.element) continue;
    MarkupElement& e = *item.element;
    if (e.link == -1) break;
    if (item.type == MARKUPITEM_TAG && e.kind != MARKUPEL_PICTURE) continue;
    // Text cut off behind a "..." mark was never given a box of its own and must not widen the
    // area.
    if (e.flags & MARKUPEL_HIDDEN) continue;
    const RECT box{left + static_cast<LONG>(e.x), static_cast<LONG>(static_cast<float>(top) + e.y + dy),
                   left + static_cast<LONG>(e.x + e.width) + 1,
                   static_cast<LONG>(static_cast<float>(top) + e.y + dy + e.height) + 1};
    Unite(rect, box);
    // MarkupDraw reads this flag and draws the line under the element.
    e.hover = 1;
  }
  return TRUE;
}

void TextHoverRecordFree(TextHoverRecord* record) {
  if (!record) return;
  if (record->timer) KillW32Timer(record->timer, record->window);
  delete record;
}

void ItemListRecordClear(MarkupLayout* layout) {
  if (!layout) return;
  layout->items.clear();
  // The layout's destructor frees the hover record too, so the pointer must be null afterwards or
  // the record would be freed twice.
  TextHoverRecordFree(layout->hover);
  layout->hover = nullptr;
}

BOOL TextLinkHoverUpdate(MarkupLayout* layout, LONG y, ZELTextOutManager* manager, LONG x, LONG top, LONG left) {
  if (!layout || !manager) return FALSE;
  MarkupItem* hit = TextLayoutElementAtPoint(layout, POINT{x, y});
  // The old highlight is undone before the new one is set, even when both are the same link. The
  // old area is needed for the repaint, so it is emptied last.
  if (!IsEmpty(manager->hover)) {
    TextLayoutClearHover(layout);
    ShowLinkCursor(manager->window, false);
    InvalidateRect(manager->window, &manager->hover, FALSE);
    manager->hover = {0, 0, 0, 0};
  }
  if (!hit) return FALSE;
  BOOL result = FALSE;
  if (hit->element->link >= 0) {
    TextLinkUnionRect(hit->element->link, layout, top, &manager->hover, left);
    ShowLinkCursor(manager->window, true);
    InvalidateRect(manager->window, &manager->hover, FALSE);
    result = TRUE;
  }
  // Plain text under the mouse gets a record as well, with an empty area; the first timer tick
  // then finds the cursor outside it and removes it.
  if (manager->window) {
    TextHoverRecordFree(layout->hover);
    auto* record = new TextHoverRecord;
    record->layout = layout;
    record->window = manager->window;
    record->hover = manager->hover;
    layout->hover = record;
    // The timer carries the layout, not the record, so the callback looks up whichever record the
    // layout holds at that moment. The record is attached before its timer id is known and gets
    // the id here.
    record->timer =
        ZELSetW32Timer(manager->window, g_nextTimer.fetch_add(1), kTextLinkHoverPeriod, TextLinkHoverTimer, layout);
  }
  return result;
}

void CALLBACK TextLinkHoverTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  auto* layout = static_cast<MarkupLayout*>(GetW32Timer(window, id));
  // A tick from a timer whose record was replaced or freed no longer matches the layout's record;
  // that timer is just stopped.
  if (!layout || !layout->hover || layout->hover->timer != id) {
    KillW32Timer(id, window);
    return;
  }
  TextHoverRecord* record = layout->hover;
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  RECT windowRect{0, 0, 0, 0};
  GetWindowRect(window, &windowRect);
  RECT within = windowRect;
  MapRectToWindow(&within, window);  // the window relative to itself: 0, 0, width, height
  POINT at = cursor;
  ScreenToClient(window, &at);
  // Right and bottom of the mapped rectangle serve as width and height here, which works because
  // its left and top are 0.
  const bool inWindow = at.x >= within.left && at.y >= within.top && at.x < within.left + within.right &&
                        at.y < within.top + within.bottom;
  const RECT& h = record->hover;
  const bool inLink = at.x >= h.left && at.x < h.right && at.y >= h.top && at.y < h.bottom;
  // While the cursor stays inside both, the timer keeps running and nothing changes.
  if (inWindow && inLink) return;
  TextLayoutClearHover(layout);
  InvalidateRect(window, &record->hover, FALSE);
  if (ZELTextOutManager* manager = ZELTextOutGetManager(window)) manager->hover = {0, 0, 0, 0};
  // Detached first, so the layout never points at a freed record. Freeing the record also kills
  // this timer.
  layout->hover = nullptr;
  TextHoverRecordFree(record);
}

BOOL MessageBoxOpenLink(const MarkupItem* item, HWND window, MarkupLayout* layout) {
  if (!item || !item->element || item->element->link == -1 || !layout) return FALSE;
  // The target text sits on the element of the link's opening tag, whichever word of the link was
  // clicked.
  const size_t first = static_cast<size_t>(item->element->link);
  if (first >= layout->items.size() || !layout->items[first].element) return FALSE;
  const std::string target = Narrow(layout->items[first].element->linkTarget);
  if (target.empty()) return TRUE;
  const ZELLinkServices* services = g_services.load();
  HWND parent = GetParentWindowExt(window);
  // For a message box the target window replaces the clicked one before the script branch looks
  // for a page; without the service the clicked window is kept.
  if (HANDLE data = parent ? GetPropExt(parent, kMessageBoxData) : nullptr)
    if (services && services->messageBoxTarget) window = services->messageBoxTarget(data);
  const char* script = nullptr;
  // Searching backwards from position 0 tests for a prefix, with case. The offsets skip the
  // prefix: "js:go()" runs "go()". The script points into the local target string, so it is valid
  // for this call alone.
  if (target.rfind("javascript:", 0) == 0) script = target.c_str() + 11;
  if (target.rfind("js:", 0) == 0) script = target.c_str() + 3;
  if (script) {
    HWND container = services && services->baseContainer ? services->baseContainer(window) : nullptr;
    if (container && services->runScript)
      services->runScript(container, script);
    else
      ZELTrace("MessageBoxOpenLink: no page to run the link's script in");
    return TRUE;
  }
  for (const char* prefix : {"mailto:", "http:", "https:", "www."}) {
    if (target.rfind(prefix, 0) != 0) continue;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    // NO_UI keeps the shell from showing its own error box. NOCLOSEPROCESS asks for a process
    // handle, which may come back null and otherwise has to be closed here.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOW;
    if (ShellExecuteExA(&info) && info.hProcess) CloseHandle(info.hProcess);
    return TRUE;
  }
  return TRUE;
}
