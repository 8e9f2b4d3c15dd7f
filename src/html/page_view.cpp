// The view of a page in a window (see page_view.h).
#include "html/page_view.h"

#include <platform/controls.h>
#include <platform/display.h>
#include <platform/gdi.h>
#include <platform/windowing.h>

#include <algorithm>
#include <limits>

#include "html/document.h"
#include "html/events.h"
#include "html/focus.h"
#include "html/form_controls.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/style.h"
#include "html/window.h"

namespace html {

namespace {

// The halves are read as signed 16-bit numbers: a captured mouse left of or above the client area
// reports negative positions, and without the casts -1 would arrive as 65535.
POINT PointOf(LPARAM lParam) {
  return POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
}

// A device point of the window as a point of the zoomed page.
POINT Unzoomed(POINT device, int zoom) { return POINT{device.x * 100 / zoom, device.y * 100 / zoom}; }

// No attribute and a value with no leading number both give 0. strtol stops at the first character
// that does not fit, so "3x" gives 3, and "-1" gives -1, which AppendTabOrder does not make a
// stop.
LONG ParseTabIndex(const Element* e) {
  const Text* v = e->GetAttribute(u"tabindex");
  if (!v) return 0;
  std::string s = ToUtf8(*v);
  return static_cast<LONG>(std::strtol(s.c_str(), nullptr, 10));
}

}  // namespace

// Goes through Sync with no window, which takes the changed hook off the document last shown.
PageView::~PageView() { SetWindow(nullptr); }

// The mouse state belongs to elements of the old page, so it is dropped with the window. Sync runs
// even for the same window, as that may hold another document by now.
void PageView::SetWindow(Window* window) {
  if (window_.get() != window) {
    window_ = window;
    hover_ = Ref<Element>();
    pressed_ = Ref<Element>();
  }
  Sync();
}

// Handle calls this before it acts on a message, so the usual case, an unchanged document, returns
// at once.
void PageView::Sync() {
  Document* now = document();
  if (shown_.get() == now) return;
  // Others may keep the old document alive; with its hook left on, its changes would go on
  // repainting this window.
  if (shown_) shown_->layout().SetChangedHook(nullptr);
  shown_ = now;
  hover_ = Ref<Element>();
  pressed_ = Ref<Element>();
  if (now) {
    // The zoom is kept by the view, so a document that replaces another is shown at the same one.
    now->layout().SetZoom(zoom_);
    // The hook holds a copy of the handle and not the view itself, and IsWindow covers a call that
    // comes after the window is destroyed.
    HWND hwnd = hwnd_;
    now->layout().SetChangedHook([hwnd] {
      if (IsWindow(hwnd)) InvalidateRect(hwnd, nullptr, FALSE);
    });
  }
  // Done for a null document too, so that the old page does not stay on the screen.
  if (IsWindow(hwnd_)) InvalidateRect(hwnd_, nullptr, FALSE);
}

// The factor is kept even while no document is shown, and Sync hands it to the next one. It must
// not be 0, since Unzoomed divides by it.
void PageView::SetZoom(int percent) {
  zoom_ = percent;
  if (Document* d = document()) d->layout().SetZoom(percent);
}

// A closed window counts as having no document: the next Sync then drops the page, and the
// handlers below see null.
Document* PageView::document() const {
  return window_ && !window_->closed() ? window_->document() : nullptr;
}

Element* PageView::Target(POINT at, POINT* local) {
  *local = at;
  Document* d = document();
  if (!d) return nullptr;
  // The capturing element gets the mouse wherever it is, without a hit test, and `local` stays the
  // window's own point.
  if (Element* capture = d->captureElement()) return capture;
  // Frames' documents get the mouse over them, at their own client coordinates.
  return d->layout().ElementFromPoint(at.x, at.y, true, local);
}

// `d` is read once after Sync. Whatever runs the page's handlers may replace the document or close
// the window, so code after such a call looks it up again or holds a reference.
bool PageView::Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  Sync();
  Document* d = document();
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint run even with no document: they validate the update region, and
      // without them Windows would send WM_PAINT again and again.
      HDC dc = BeginPaint(hwnd_, &ps);
      if (dc && d) d->layout().Paint(dc, ps.rcPaint);
      EndPaint(hwnd_, &ps);
      if (d) UpdateScrollBars();
      if (d) d->layout().FireBoxChanges();
      return true;
    }
    case WM_ERASEBKGND:
      *result = 1;  // the paint covers everything
      // With no document nothing is painted over the window, so false leaves the erasing to the
      // caller.
      return d != nullptr;
    case WM_SIZE:
      // The layout learns of the new size before the resize event, so that a handler measuring the
      // page works with it. The handler may load another page, hence the fresh document()
      // afterwards.
      if (d) d->layout().ViewportChanged();
      if (d) FireWindowEvent(window_.get(), u"resize", nullptr);
      if (Document* now = document()) now->layout().FireBoxChanges();
      return false;
    case WM_SETCURSOR: {
      // Outside the client area, as over the window's own scroll bars and borders, the cursor is
      // left to the window.
      if (!d || LOWORD(lParam) != HTCLIENT || !hover_) return false;
      Text cursor = ComputedValue(hover_.get(), u"cursor");
      // Values not named below show the arrow; "auto" becomes the I-beam over a text control.
      LPCSTR shape = IDC_ARROW;
      if (cursor == u"hand" || cursor == u"pointer") shape = IDC_HAND;
      else if (cursor == u"text" || (cursor == u"auto" && IsTextControl(hover_.get()))) shape = IDC_IBEAM;
      SetCursor(LoadCursorA(nullptr, shape));
      *result = TRUE;
      return true;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      if (!d) return false;
      // The page works in unzoomed units: at a zoom of 150, a press at device point (300, 150)
      // reaches it as (200, 100).
      Mouse(message, wParam, Unzoomed(PointOf(lParam), zoom_));
      return true;
    case WM_VSCROLL:
    case WM_HSCROLL:
      if (!d) return false;
      Scroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, wParam);
      return true;
    case WM_MOUSEWHEEL: {
      if (!d) return false;
      POINT at = PointOf(lParam);
      // The wheel message gives its point in screen coordinates, unlike the other mouse messages,
      // so it is brought to the client area before the zoom is taken out.
      ScreenToClient(hwnd_, &at);
      Wheel(GET_WHEEL_DELTA_WPARAM(wParam), Unzoomed(at, zoom_), LOWORD(wParam));
      return true;
    }
    case WM_MOUSELEAVE:
      // The message carries no position, so the mouseout gets a point outside the page.
      if (d && hover_) Hover(nullptr, POINT{-1, -1}, 0);
      return d != nullptr;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (!d) return false;
      return Key(message, wParam, lParam);
    case WM_KILLFOCUS:
      return false;
    default:
      return false;
  }
}

// `at` must be in the client coordinates of the target's own document, as Target returns it, or
// the offsets below are off by the frame's place.
void PageView::FillMouse(EventObject* event, Element* target, POINT at, WPARAM keys, LONG button) {
  event->clientX = event->x = at.x;
  event->clientY = event->y = at.y;
  POINT screen = at;
  ClientToScreen(hwnd_, &screen);
  event->screenX = screen.x;
  event->screenY = screen.y;
  event->button = button;
  event->shiftKey = (keys & MK_SHIFT) != 0;
  event->ctrlKey = (keys & MK_CONTROL) != 0;
  // The MK_ flags of a mouse message have no bit for Alt, so its state is asked of the keyboard.
  event->altKey = GetKeyState(VK_MENU) < 0;
  ElementBoxes boxes;
  Document* d = target ? target->document() : nullptr;
  if (d && d->layout().Boxes(target, &boxes)) {
    // The boxes are in document coordinates, so the scroll is added to the client point first.
    // With the page scrolled by 500 and the padding box at 520, a mouse at y 40 gives an offsetY
    // of 20.
    POINT s = d->layout().ViewportScroll();
    event->offsetX = at.x + s.x - boxes.padding.left;
    event->offsetY = at.y + s.y - boxes.padding.top;
  }
}

// Leaving comes before entering: mouseout on the old element, then mouseover on the new, either of
// which may be null. The caller keeps `now` alive, as a handler may change hover_ meanwhile.
void PageView::Hover(Element* now, POINT at, WPARAM keys) {
  if (hover_.get() == now) return;
  Ref<Element> before = hover_;
  // Set before the events, so that a handler which leads back here finds the new state and does
  // not fire the same pair again. `before` holds the old element until its mouseout is done.
  hover_ = now;
  if (before) {
    auto event = Ref<EventObject>::Adopt(new EventObject());
    FillMouse(event.get(), before.get(), at, keys, 0);
    event->fromElement = before;
    event->toElement = now;
    FireEvent(before.get(), u"mouseout", event.get(), true);
  }
  if (now) {
    auto event = Ref<EventObject>::Adopt(new EventObject());
    FillMouse(event.get(), now, at, keys, 0);
    event->fromElement = before;
    event->toElement = now;
    FireEvent(now, u"mouseover", event.get(), true);
    // Windows drops the tracking once it has sent WM_MOUSELEAVE, so it is asked for again whenever
    // an element is entered. Without it the last element would get no mouseout when the mouse
    // leaves the window.
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd_, 0};
    TrackMouseEvent(&track);
  }
}

void PageView::Mouse(UINT message, WPARAM wParam, POINT device) {
  // A handler may close the window or put another in the view; this reference keeps the one the
  // message began with until the method ends.
  Ref<Window> keepWindow = window_;
  // While a thumb is dragged, mouse messages go to the drag before any hit test, and the page gets
  // no events from them.
  if (dragBar_) {
    ScrollBarDrag(message, device);
    return;
  }
  POINT at;
  // Held by reference, since a handler of an early event may take the element out of the page
  // while later steps still use it.
  Ref<Element> target(Target(device, &at));
  // The press's capture ends with its button, wherever the button is let go (over no element, the
  // view kept the mouse and every window of the program lost its clicks to it).
  if (message == WM_LBUTTONUP && GetCapture() == hwnd_) ReleaseCapture();
  if (!target) {
    // A release over no element ends the press, so a later release cannot complete a click with
    // it.
    if (message == WM_LBUTTONUP) pressed_ = Ref<Element>();
    return;
  }
  // Builds a new event per call. False means that the page cancelled it, and callers with a
  // default action then leave that out.
  auto fire = [&](const char16_t* name, LONG button) {
    auto event = Ref<EventObject>::Adopt(new EventObject());
    FillMouse(event.get(), target.get(), at, wParam, button);
    return FireEvent(target.get(), name, event.get(), true);
  };
  switch (message) {
    case WM_MOUSEMOVE:
      // With a capture the target is the capturing element and not the one under the mouse, so it
      // says nothing about hovering.
      if (!document()->captureElement()) Hover(target.get(), at, wParam);
      fire(u"mousemove", (wParam & MK_LBUTTON) ? 1 : (wParam & MK_RBUTTON) ? 2 : 0);
      // The drag goes to the element that was pressed, even when the mouse is over another by now.
      if (pressed_ && (wParam & MK_LBUTTON)) ControlMouseDrag(pressed_.get(), at);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // An open list gets the press first; when it takes it, focus, capture and pressed_ stay as
      // they are and no mousedown fires.
      if (ListMouseDown(target->document(), at)) break;
      // A box's scroll bar takes the press itself, as the window's bars do.
      if (!document()->captureElement() && ScrollBarDown(target->document(), at, device)) break;
      // Without the capture, a button let go outside the window would not be reported, and
      // pressed_ would stay set.
      SetCapture(hwnd_);
      if (GetFocus() != hwnd_) SetFocus(hwnd_);
      // The press moves the focus to the focusable element under it, or takes it away.
      Element* focus = target.get();
      while (focus && !Focusable(focus)) focus = focus->parentElement();
      Focus(focus);
      // Set whatever mousedown returns: cancelling that event stops the control's own action but
      // not the later click.
      pressed_ = target;
      // Windows sends a double click as down, up, double click, up. The flag lets the last of
      // these fire mouseup without a second click, as dblclick has already fired at the press.
      doubleClick_ = message == WM_LBUTTONDBLCLK;
      if (fire(u"mousedown", 1)) ControlMouseDown(target.get(), at, (wParam & MK_SHIFT) != 0);
      if (doubleClick_) fire(u"dblclick", 0);
      break;
    }
    case WM_LBUTTONUP: {
      fire(u"mouseup", 1);
      // pressed_ is cleared before the click runs, so the press is over for any code the click
      // leads to. Contains lets a press on a link and a release on an image inside it count, but
      // not the reverse.
      Ref<Element> pressed = pressed_;
      pressed_ = Ref<Element>();
      if (doubleClick_ || !pressed || !pressed->Contains(target.get())) break;
      // The click goes to the element pressed and released on; its default action follows.
      ClickTarget(target.get(), [&] { return fire(u"click", 0); });
      break;
    }
    case WM_RBUTTONDOWN:
      // The press and release events number the buttons as bits: 1 left, 2 right, 4 middle. The
      // click, dblclick and contextmenu events carry 0.
      fire(u"mousedown", 2);
      break;
    case WM_RBUTTONUP:
      fire(u"mouseup", 2);
      // The host's menu gets the point in the window's page, not the one in a frame's document
      // that the event had.
      if (fire(u"contextmenu", 0) && contextMenu) contextMenu(device, target.get());
      break;
    case WM_MBUTTONDOWN:
      fire(u"mousedown", 4);
      break;
    case WM_MBUTTONUP:
      fire(u"mouseup", 4);
      break;
    default:
      break;
  }
}

void PageView::ClickTarget(Element* target, const std::function<bool()>& fireClick) {
  // ClickControl runs fireClick itself, and its result decides whether a link around the target is
  // followed.
  if (ClickControl(target, fireClick)) FollowLink(target);
}

// Needs a document: the caller checks that there is one.
void PageView::UpdateScrollBars() {
  Document* d = document();
  Layout& layout = d->layout();
  bool show = scrollBars;
  if (Element* body = d->body()) {
    const Text* scroll = body->GetAttribute(u"scroll");
    if ((scroll && EqualNoCase(*scroll, u"no")) || ComputedValue(body, u"overflow") == u"hidden") show = false;
  }
  const SIZE page = layout.DocumentSize();
  const SIZE view = layout.Viewport();
  const POINT at = layout.ViewportScroll();
  // The style bits tell which bars the window has at the moment, so a bar that is not there is not
  // hidden again.
  const LONG style = GetWindowLongA(hwnd_, GWL_STYLE);
  auto bar = [&](int which, LONG total, LONG seen, LONG pos, LONG flag) {
    if (show && total > seen) {
      // Set only when it changes: setting repaints the window, which would come back here.
      SCROLLINFO now{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
      // The top of the range is inclusive: a page of 1000 in a view of 400 has the range 0 to 999
      // with a thumb of 400, so the last position is 600.
      const bool same = (style & flag) && GetScrollInfo(hwnd_, which, &now) && now.nMin == 0 &&
                        now.nMax == total - 1 && now.nPage == static_cast<UINT>(seen) && now.nPos == pos;
      if (same) return;
      SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, static_cast<int>(total - 1),
                      static_cast<UINT>(seen), static_cast<int>(pos), 0};
      SetScrollInfo(hwnd_, which, &info, TRUE);
    } else if (style & flag) {
      ShowScrollBar(hwnd_, which, FALSE);
    }
  };
  bar(SB_VERT, page.cy, view.cy, at.y, WS_VSCROLL);
  bar(SB_HORZ, page.cx, view.cx, at.x, WS_HSCROLL);
}

// Serves both bars, as the left and right codes of a horizontal bar have the same values as the up
// and down ones. Positions are not bounded here; that is left to SetViewportScroll.
void PageView::Scroll(int bar, WPARAM wParam) {
  Layout& layout = document()->layout();
  const SIZE view = layout.Viewport();
  POINT at = layout.ViewportScroll();
  // A reference into `at`, so the other axis goes back to the layout unchanged.
  LONG& pos = bar == SB_VERT ? at.y : at.x;
  const LONG page = bar == SB_VERT ? view.cy : view.cx;
  switch (LOWORD(wParam)) {
    case SB_LINEUP:
      pos -= 16;
      break;
    case SB_LINEDOWN:
      pos += 16;
      break;
    case SB_PAGEUP:
      pos -= page;
      break;
    case SB_PAGEDOWN:
      pos += page;
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO info{sizeof(SCROLLINFO), SIF_TRACKPOS, 0, 0, 0, 0, 0};
      // The message has room for only 16 bits of position, where 70000 would read as 4464, so the
      // full one is asked of the bar and the message's is the fallback.
      pos = GetScrollInfo(hwnd_, bar, &info) ? info.nTrackPos : HIWORD(wParam);
      break;
    }
    case SB_TOP:
      pos = 0;
      break;
    case SB_BOTTOM:
      // Past the end of the page; half the largest LONG leaves room to add a view's size without
      // overflow.
      pos = std::numeric_limits<LONG>::max() / 2;
      break;
    default:
      return;
  }
  layout.SetViewportScroll(at.x, at.y);
}

// The nearest A around the target decides. One without an href ends the search as well, so a link
// further out is not followed in its place.
void PageView::FollowLink(Element* target) {
  for (Element* e = target; e; e = e->parentElement()) {
    if (!e->Is(u"A")) continue;
    const Text* href = e->GetAttribute(u"href");
    // A link navigates the window of its own document (a frame's link, the frame).
    Window* w = e->document() ? e->document()->window() : nullptr;
    if (!href || !w || !w->hooks().navigate) return;
    const Text* frame = e->GetAttribute(u"target");
    w->hooks().navigate(e->document() ? e->document()->ResolveUrl(*href) : *href, frame ? *frame : Text());
    return;
  }
}

void PageView::Wheel(short delta, POINT device, WPARAM keys) {
  Ref<Window> keepWindow = window_;
  POINT at;
  Ref<Element> target(Target(device, &at));
  // A wheel over a frame scrolls the frame's document; over no element, the window's.
  Document* d = target && target->document() ? target->document() : document();
  if (target) {
    auto event = Ref<EventObject>::Adopt(new EventObject());
    FillMouse(event.get(), target.get(), at, keys, 0);
    event->wheelDelta = delta;
    if (!FireEvent(target.get(), u"mousewheel", event.get(), true)) return;
  }
  // Three lines of 16 pixels per notch, to the nearest box with a vertical scroll bar that can
  // still move that way.
  const int step = -delta * 48 / 120;
  Layout& layout = d->layout();
  for (Element* e = target.get(); e && !e->Is(u"BODY") && !e->Is(u"HTML"); e = e->parentElement()) {
    ElementBoxes boxes;
    // A vertical bar takes up width, so a zero cx means that the box has none.
    if (!layout.Boxes(e, &boxes) || !boxes.scrollBars.cx) continue;
    POINT before = layout.ElementScroll(e);
    layout.SetElementScroll(e, before.x, before.y + step);
    // Reading the position back tells whether the box moved. One already at its end did not, and
    // the wheel passes to the next box outwards, then to the page.
    if (layout.ElementScroll(e).y != before.y) return;
  }
  POINT s = layout.ViewportScroll();
  layout.SetViewportScroll(s.x, s.y + step);
}

bool PageView::ScrollBarDown(Document* d, POINT at, POINT device) {
  ScrollBar bar;
  if (!d || !d->layout().ScrollBarAt(at.x, at.y, &bar)) return false;
  Ref<Element> element(bar.element);
  POINT s = d->layout().ElementScroll(element.get());
  LONG& pos = bar.vertical ? s.y : s.x;
  constexpr int kLine = 16;
  switch (bar.PartAt(at)) {
    case ScrollBar::kLineUp:
      pos -= kLine;
      break;
    case ScrollBar::kLineDown:
      pos += kLine;
      break;
    case ScrollBar::kPageUp:
      // A page step leaves one line of overlap but is no less than a line: a page of 200 moves
      // 184, a page of 20 moves 16.
      pos -= std::max(kLine, bar.page - kLine);
      break;
    case ScrollBar::kPageDown:
      pos += std::max(kLine, bar.page - kLine);
      break;
    case ScrollBar::kThumb:
      dragBar_ = element;
      dragVertical_ = bar.vertical;
      // How far into the thumb it was taken: a press at 130 on a bar starting at 100, with the
      // thumb at 20, gives 10.
      dragGrab_ = (bar.vertical ? at.y - bar.rect.top : at.x - bar.rect.left) - bar.thumbStart;
      // The distance between window and document coordinates is fixed at the press, so the drag
      // needs no hit test and goes on when the mouse leaves the frame.
      dragOrigin_ = POINT{device.x - at.x, device.y - at.y};
      SetCapture(hwnd_);
      return true;
    default:
      // The press is taken even where nothing scrolls, so it does not reach the element beneath
      // the bar.
      return true;
  }
  d->layout().SetElementScroll(element.get(), s.x, s.y);
  return true;
}

void PageView::ScrollBarDrag(UINT message, POINT device) {
  // A reference of its own, as dragBar_ is cleared below while the element is still in use.
  Ref<Element> element = dragBar_;
  Document* d = element->document();
  // A new left press ends the drag too, since the button must have been let go without a message;
  // so does a box that no longer has a document.
  if (message == WM_LBUTTONUP || message == WM_LBUTTONDOWN || !d) {
    dragBar_ = Ref<Element>();
    if (GetCapture() == hwnd_) ReleaseCapture();
    return;
  }
  ScrollBar bar;
  // The bar is looked up again on each move, because its size and place may have changed since the
  // press.
  if (message != WM_MOUSEMOVE || !d->layout().ScrollBarOf(element.get(), dragVertical_, &bar)) return;
  const POINT at{device.x - dragOrigin_.x, device.y - dragOrigin_.y};
  // Keeps the thumb under the mouse: taken at 10 on a bar starting at 100, a mouse at 150 puts the
  // thumb's start at 40.
  const int start = (dragVertical_ ? at.y - bar.rect.top : at.x - bar.rect.left) - dragGrab_;
  POINT s = d->layout().ElementScroll(element.get());
  (dragVertical_ ? s.y : s.x) = bar.ScrollForThumb(start);
  d->layout().SetElementScroll(element.get(), s.x, s.y);
}

Element* PageView::Focused() {
  return FocusedElement(document());
}

void PageView::Focus(Element* element) {
  Document* d = document();
  if (!d) return;
  // Handlers of blur and focus may replace the page, and the document is still needed after them.
  Ref<Document> keep(d);
  MoveFocus(d, element, true);
  d->layout().NoteChange();
}

namespace {

// Appends the tab order of `d` to `order`: its elements by tab index (positive ones first, in
// their order, then the rest in document order), each with whether Tab stops at it, and after each
// frame element its frame's order. `now`, the focused element, is listed where it stands even where
// Tab does not stop (a frame element, one taken out of the order since), so Tab goes on from there.
void AppendTabOrder(Document* d, Element* now, std::vector<std::pair<Element*, bool>>* order) {
  struct Entry {
    LONG index;
    Element* element;
    bool stop;
    Document* frame;  // entered
  };
  std::vector<Entry> entries;
  for (Element* e : d->ElementsByTag(u"*", d)) {
    Document* frame = FrameDocument(e);
    const LONG index = ParseTabIndex(e);
    // A negative tab index keeps an element out of the order, and for a frame element its whole
    // document with it.
    const bool reached = (frame || Focusable(e)) && index >= 0 && CanTakeFocus(e);
    if (!reached && e != now) continue;
    // Index 0 becomes the largest LONG, which sorts it behind the positive ones: indexes 2, 0, 1
    // come out as 1, 2, 0. A frame element is no stop itself; Tab passes to what is inside it.
    entries.push_back(
        {index > 0 ? index : std::numeric_limits<LONG>::max(), e, reached && !frame, reached ? frame : nullptr});
  }
  // Must be stable: elements with equal indexes stay in document order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
  for (const Entry& entry : entries) {
    order->emplace_back(entry.element, entry.stop);
    if (entry.frame) AppendTabOrder(entry.frame, now, order);
  }
}

}  // namespace

Element* PageView::NextInTabOrder(bool backwards) {
  Document* d = document();
  if (!d) return nullptr;
  Element* now = Focused();
  std::vector<std::pair<Element*, bool>> order;
  AppendTabOrder(d, now, &order);
  // With nothing focused no entry matches and `at` is the end, so the search below starts at the
  // first stop going forwards and at the last going backwards.
  const auto at = std::find_if(order.begin(), order.end(), [now](const auto& p) { return p.first == now; });
  const auto stop = [](const auto& p) { return p.second; };
  if (backwards) {
    // A reverse iterator made from `at` points to the entry before it, so the focused element
    // itself is skipped.
    const auto it = std::find_if(std::make_reverse_iterator(at), order.rend(), stop);
    return it == order.rend() ? nullptr : it->first;
  }
  // There is no wrapping: past the last stop the result is null, Key then clears the focus, and
  // the next Tab starts from the beginning.
  const auto it = std::find_if(at == order.end() ? order.begin() : std::next(at), order.end(), stop);
  return it == order.end() ? nullptr : it->first;
}

// True means that the key is used up. The order is the host's accelerators, the page's event, then
// the default action, each able to end it. Needs a document, which Handle checks.
bool PageView::Key(UINT message, WPARAM wParam, LPARAM lParam) {
  Ref<Window> keepWindow = window_;
  Document* d = document();
  MSG msg{hwnd_, message, wParam, lParam, 0, POINT{}};
  if ((message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && translateAccelerator && translateAccelerator(msg))
    return true;
  // A frame whose document has nothing focused takes the keys at its body.
  Element* focused = Focused();
  if (Document* frame = FrameDocument(focused)) focused = frame->body();
  Ref<Element> target(focused ? focused : d->body());
  if (!target) return false;
  auto event = Ref<EventObject>::Adopt(new EventObject());
  event->keyCode = static_cast<LONG>(wParam);
  event->shiftKey = GetKeyState(VK_SHIFT) < 0;
  event->ctrlKey = GetKeyState(VK_CONTROL) < 0;
  event->altKey = GetKeyState(VK_MENU) < 0;
  const char16_t* name = message == WM_CHAR ? u"keypress" : (message == WM_KEYUP || message == WM_SYSKEYUP) ? u"keyup"
                                                                                                           : u"keydown";
  const bool go = FireEvent(target.get(), name, event.get(), true);
  // A cancelled key is used up, system keys included, so the window does not act on it either.
  if (!go) return true;
  if (message == WM_KEYDOWN) {
    if (wParam == VK_TAB && !event->ctrlKey && !event->altKey) {
      Ref<Element> next(NextInTabOrder(event->shiftKey));
      Focus(next.get());
      // A focus handler may have moved the focus on, so the element is scrolled into view only if
      // it still has it, and by its own document, which may be a frame's.
      if (next && next->document() && Focused() == next.get()) next->document()->layout().Reveal(next.get());
      return true;
    }
    // Return on a link or a button and Space on a check box, radio or button click them.
    if ((wParam == VK_RETURN && target->Is(u"A")) || IsClickedByKey(target.get(), static_cast<UINT>(wParam))) {
      ClickTarget(target.get(), [&] { return FireEvent(target.get(), u"click", nullptr, true); });
      return true;
    }
    ControlKeyDown(target.get(), static_cast<UINT>(wParam), event->shiftKey, event->ctrlKey);
  } else if (message == WM_CHAR) {
    // keypress may change the key it delivers (event.keyCode = ...) or cancel it.
    ControlChar(target.get(), static_cast<char16_t>(event->keyCode));
  }
  // System keys the page let pass are the window's (Alt+F4 closes it, Alt+Space its menu).
  return message != WM_SYSKEYDOWN && message != WM_SYSKEYUP;
}

}  // namespace html
