// Layout and painting of a document: litehtml lays out the document model's tree (dom.h) with the
// style the cascade computed for each element (style.h), measures and draws text through GDI's
// fonts, draws images decoded by GDI+, and paints onto any device context.
//
// A document has one layout, made on first use. It is rebuilt from the tree when the document's
// version moved (a tree, attribute or style change), once, at the next geometry read or paint;
// `changed` hooks tell the owner of the window that a repaint is due. Boxes are in document
// coordinates (the top left of the page, before the viewport's scrolling); client coordinates
// are those of the viewport.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "html/dom.h"

namespace html {

class Document;
class LayoutTree;
struct ImageCache;

// Whether the element scrolls as the viewport does (BODY and HTML).
inline bool IsViewportElement(const Element* e) {
  return e->Is(u"BODY") || e->Is(u"HTML");
}

// A behavior of an element that paints (IHTMLPainter) and what it said of itself.
struct Painter {
  Ref<IHTMLPainter> painter;
  HTML_PAINTER_INFO info{};
};
// The painters of the behaviors attached to `element`, in attach order.
std::vector<Painter> PaintersOf(const Element* element);

// What layout answers about an element's boxes, in document coordinates.
struct ElementBoxes {
  RECT border{};   // border box
  RECT padding{};  // padding box (inside the borders)
  RECT content{};  // content box
  bool inlineBox = false;
  // The scroll bars of a box whose overflow is auto or scroll, inside its padding box at the
  // right and the bottom: the vertical bar's width and the horizontal bar's height (0: none).
  SIZE scrollBars{};
};

// Where a scroll bar of a box stands and how it is cut up, in the client coordinates of the box's
// document: two arrow buttons at the ends, the track between them, and the thumb in the track.
struct ScrollBar {
  enum Part { kNone, kLineUp, kPageUp, kThumb, kPageDown, kLineDown };
  Element* element = nullptr;
  bool vertical = true;
  RECT rect{};
  int arrow = 0;        // the length of each arrow button
  int thumbStart = 0;   // from the bar's start; a thumb of length 0: none (no room, or nothing to scroll)
  int thumbLength = 0;
  int range = 0;        // how far the box scrolls that way
  int page = 0;         // what it shows that way (the client size)
  // The part under a client point of the bar.
  Part PartAt(POINT at) const;
  // The scroll position that puts the thumb's start at `start` (from the bar's start).
  int ScrollForThumb(int start) const;
};

class Layout {
 public:
  explicit Layout(Document* document);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // The viewport's size in pixels. Without one set, a document shown in a window takes that
  // window's client area, a frame's document its frame element's content box, and any other
  // 1024 x 768.
  void SetViewport(int width, int height);
  SIZE Viewport();
  // The viewport may have changed its size (its window did): the page's media queries are asked
  // again, the style computed again when one answers otherwise, and the page repaints.
  void ViewportChanged();

  // The zoom factor in percent (100: none): the page is laid out for the device size divided by
  // it and painted magnified. Viewport sizes, boxes and client points are the page's (unzoomed).
  void SetZoom(int percent);
  int zoom() const { return zoom_; }

  // Lays the document out when it changed since the last time; returns false for a document
  // with nothing to lay out.
  bool Update();
  // Counts the layouts made, and the trees of boxes built for them (for tests and benchmarks).
  unsigned layouts() const { return layouts_; }
  unsigned builds() const { return builds_; }

  // Boxes of `element`; false when it has none (not in the tree, display:none, inside one).
  bool Boxes(Element* element, ElementBoxes* out);
  // The document's size (at least the viewport's).
  SIZE DocumentSize();
  // The extent of the content of `element` measured from its padding box's top left (at
  // least the padding box).
  SIZE ScrollSize(Element* element);

  // Scrolling of the viewport and of elements whose overflow is not visible. Each change of a
  // position has the document's window raise "scroll" (Window::NoteScroll).
  POINT ViewportScroll() const { return viewportScroll_; }
  void SetViewportScroll(int x, int y);
  POINT ElementScroll(const Element* element) const;
  // Scrolls `element` (the viewport for BODY and HTML), clamped to its content.
  void SetElementScroll(Element* element, int x, int y);
  // The vertical or horizontal scroll bar of `element`; false when it shows none.
  bool ScrollBarOf(Element* element, bool vertical, ScrollBar* out);
  // The scroll bar of a box under the client point, the innermost; false for none.
  bool ScrollBarAt(int clientX, int clientY, ScrollBar* out);
  // Scrolls the viewport and the scrolled elements holding `element` so that it shows, its top
  // at the top (or its bottom at the bottom).
  void ScrollIntoView(Element* element, bool alignTop);
  // Scrolls the least that shows `element` whole (from its top left when it is larger than the
  // room): each scrolled holder, innermost first, then the viewport, and for a frame's document
  // the page around the frame; nothing moves when it shows already. The focus moved by Tab or by
  // focus() comes into sight this way.
  void Reveal(Element* element);

  // The deepest element under the client point, or null (outside the page). With `deep`, a
  // point on a frame goes on into the frame's document; `where` (may be null) gets the point in
  // the client coordinates of the found element's document.
  Element* ElementFromPoint(int clientX, int clientY, bool deep = false, POINT* where = nullptr);

  // Draws one painter over the element's border box `bounds` (DC coordinates), telling it first
  // when its size or (an overlay) its place changed.
  void CallPainter(const Painter& painter, HDC dc, RECT bounds, const RECT& update);
  // The painters of `element` as a paint asks for them: while the page paints, each element's
  // painters answer once and the page's layers and its boxes share that answer (the reference
  // stays valid until the paint ends); outside a paint, asked anew.
  const std::vector<Painter>& PaintersWhilePainting(const Element* element);

  // The font the element's text is drawn in (null when it has no box), and its size in pixels
  // (16 without a box).
  HFONT FontOf(Element* element);
  int FontSize(Element* element);

  // Paints the part `clip` (device coordinates, zoomed) of the viewport into `dc` at the origin it
  // has.
  void Paint(HDC dc, const RECT& clip);

  // Elements with behaviors whose border box moved in the viewport or changed its size since the
  // layout that last placed them get "move" and "resize" (a behavior's window follows its element
  // that way when the window around the page changes size or the page moves it). Called by the
  // page's window after it changed size and after each paint, never while laying out or painting.
  void FireBoxChanges();

  // The bytes of an image a style sheet named (a resolved URL) arrived: the page repaints.
  void ImageArrived(const std::string& url, const std::string& bytes);

  // Called whenever the document changed after it was laid out or painted, once until the next
  // layout or paint (a window invalidates itself here).
  void SetChangedHook(std::function<void()> hook) { changed_ = std::move(hook); }
  void NoteChange();
  // The style of `elements` (with `subtrees`, and of all they hold) changed and nothing else: the
  // document's version moved from `before`. The next layout restyles their boxes instead of
  // building the tree again (none: the version moved for nothing the boxes show).
  void NoteStyleChange(const std::vector<Element*>& elements, unsigned long long before, bool subtrees);

 private:
  friend class LayoutTree;
  Document* document_;
  std::unique_ptr<ImageCache> images_;  // before the tree, which uses it
  std::unique_ptr<LayoutTree> tree_;
  unsigned long long builtVersion_ = 0;
  SIZE builtViewport_{};
  SIZE viewport_{};
  bool viewportSet_ = false;
  int zoom_ = 100;
  void PaintPage(HDC dc, const RECT& clip);
  void PaintScrollBars(HDC dc);
  // A scroll position moved: of `element`, or of the viewport (null).
  void Scrolled(Element* element);
  // Reveal for `box` (placed as Boxes places boxes) inside the holders of `element` and the
  // viewport.
  void RevealBox(Element* element, RECT box);
  POINT viewportScroll_{};
  unsigned layouts_ = 0;
  unsigned builds_ = 0;
  bool changeNoted_ = false;
  // While the page paints, its render tree stays: a behavior's painter that changes the document
  // (an attribute written while reading its look) must not rebuild the tree being drawn. The
  // change is laid out at the next update after the paint.
  bool painting_ = false;
  int paintDepth_ = 0;  // paints in progress (a painter may paint the page again inside one)
  std::unordered_map<const Element*, std::vector<Painter>> paintPainters_;
  std::vector<Painter> askedPainters_;  // the answer outside a paint
  std::function<void()> changed_;
  // Painters in the order of the whole page: below the flow, above it, at the window's top.
  void PaintLayer(HDC dc, const RECT& clip, const std::vector<Element*>& hosts, bool (*in)(const Painter&));
  // Where each painter was last drawn (for OnResize and OnMove).
  std::unordered_map<const IHTMLPainter*, RECT> painterPlaces_;
  // Where each element with behaviors stood in the viewport when last told (FireBoxChanges), or
  // at the first layout that saw it; the pointers are only compared, never followed.
  std::unordered_map<const Element*, RECT> boxPlaces_;
  bool firingBoxes_ = false;
  // Notes where the elements with behaviors not seen before stand.
  void NoteNewBoxes();
  // Elements whose style alone changed since the layout (and whether what they hold did too), over
  // versions from..to.
  std::vector<std::pair<Element*, bool>> restyle_;
  std::unordered_map<const Element*, size_t> restyleAt_;  // where each stands in restyle_
  unsigned long long restyleTo_ = 0;  // the version after the last of them
  bool restyleBroken_ = false;        // another change came between: build the tree again
  // The positioned elements of the tree there is, for hit tests, and where each stands in the
  // stacking order: the z-index and document order of each stacking context holding it, then its
  // own (a z-index of auto counts as 0 and makes no context).
  struct Positioned {
    Element* element;
    std::vector<std::pair<long, size_t>> key;
  };
  std::vector<Positioned> positioned_;
  unsigned long long positionedVersion_ = 0;
  // Scroll positions of elements scrolled away from their start.
  std::unordered_map<const Element*, POINT> scrolls_;
};

}  // namespace html
