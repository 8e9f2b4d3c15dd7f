// The view of a page in a window (the web browser object's "Internet Explorer_Server"): paints
// the document on WM_PAINT, repaints after a change (the layout's changed hook invalidates the
// window, so changes coalesce into one paint), and turns the window's mouse and keyboard
// messages into the page's events: hit-tested mouse events with the element under the mouse
// (or the one capturing it), keys to the focused element, Tab through the focusable elements,
// the wheel scrolling what is under the mouse, a click on a link navigating.
#pragma once

#include <platform/windowing.h>

#include <functional>

#include "html/dom.h"

namespace html {

class Window;
class EventObject;

class PageView {
 public:
  explicit PageView(HWND hwnd) : hwnd_(hwnd) {}
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // The page shown now (null: none); a new page replaces the old one.
  void SetWindow(Window* window);
  // Takes the window's document anew when it loaded another page (repainting it).
  void Sync();
  Window* window() const { return window_.get(); }

  // The host's say: a key message it takes first (true: handled, the page sees nothing) and the
  // context menu of a right click on `element` at client point `at` (after the page's
  // oncontextmenu let it).
  std::function<bool(const MSG& message)> translateAccelerator;
  std::function<void(POINT at, Element* element)> contextMenu;
  // Whether the window shows scroll bars when the page is larger than it (the host may say no;
  // so may the page with <body scroll=no> or overflow:hidden).
  bool scrollBars = true;
  // The zoom factor in percent that pages are shown at.
  void SetZoom(int percent);

  // Handles a message of the window; false when it is none of the view's.
  bool Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  // Moves the focus to `element` (null: none): blur on the old one, focus on the new.
  void Focus(Element* element);
  // The next (or previous) element in tab order after the focused one, or null. The order is the
  // page's, each frame's in its frame element's place; what is not rendered, not visible or
  // disabled is left out.
  Element* NextInTabOrder(bool backwards);

 private:
  Document* document() const;
  // The element the mouse at `at` goes to, and the point in its document's client coordinates.
  Element* Target(POINT at, POINT* local);
  // The focused element, in the top document or a frame's (focus.h).
  Element* Focused();
  void Mouse(UINT message, WPARAM wParam, POINT at);
  bool Key(UINT message, WPARAM wParam, LPARAM lParam);
  void FillMouse(EventObject* event, Element* target, POINT at, WPARAM keys, LONG button);
  void Hover(Element* now, POINT at, WPARAM keys);
  void Wheel(short delta, POINT at, WPARAM keys);
  // A press on a scroll bar of a box at `at` (client coordinates of `d`, the window's at `device`):
  // the bar scrolls its box, or its thumb starts a drag; false when no bar is there.
  bool ScrollBarDown(Document* d, POINT at, POINT device);
  // The drag of a scroll bar's thumb, while the button is down.
  void ScrollBarDrag(UINT message, POINT device);
  void FollowLink(Element* target);
  // Scroll bars of the window after a paint; scrolling asked by them.
  void UpdateScrollBars();
  void Scroll(int bar, WPARAM wParam);
  // Fires the click (through `fireClick`) with the control's state before and its default action after.
  void ClickTarget(Element* target, const std::function<bool()>& fireClick);

  HWND hwnd_;
  Ref<Window> window_;
  Ref<Document> shown_;  // the document whose changes repaint the window
  Ref<Element> hover_;
  Ref<Element> pressed_;
  bool doubleClick_ = false;
  // The scroll bar whose thumb is being dragged: its box, which bar, where on the thumb it was
  // taken, and the window point of the box's document's client origin (frames).
  Ref<Element> dragBar_;
  bool dragVertical_ = true;
  int dragGrab_ = 0;
  POINT dragOrigin_{};
  int zoom_ = 100;
};

}  // namespace html
