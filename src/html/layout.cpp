// Layout and painting of a document through litehtml (see layout.h).
//
// litehtml's own tree is the render tree of the document model: one box per element, made by
// LayoutTree from our tree, each box knowing its element. The styles the boxes take are the
// cascade's (Element::Computed) over the presentational attributes litehtml reads itself, so
// layout and currentStyle agree. litehtml's document keeps the root element it made from an empty
// page as an anonymous block; our HTML element is its only child.
#include "html/layout.h"

#include <litehtml.h>
#include <litehtml/el_anchor.h>
#include <litehtml/el_body.h>
#include <litehtml/el_break.h>
#include <litehtml/el_image.h>
#include <litehtml/el_space.h>
#include <litehtml/el_table.h>
#include <litehtml/el_td.h>
#include <litehtml/el_text.h>
#include <litehtml/el_tr.h>
#include <platform/com.h>
#include <platform/gdi.h>
#include <platform/gdiplus.h>
#include <platform/windowing.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "html/document.h"
#include "html/events.h"
#include "html/form_controls.h"
#include "html/parser.h"
#include "html/style.h"
#include "html/window.h"

namespace html {

namespace {

constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;

// The element a box was made for.
class OwnedBox {
 public:
  explicit OwnedBox(Element* owner) : owner_(owner) {}
  virtual ~OwnedBox() = default;
  Element* owner() const { return owner_; }
  // Reads the element's style again (after a change of its style alone), with `subtree` that of
  // the elements it holds too; false when the change needs another kind of box.
  virtual bool Restyle(bool subtree) = 0;
  // Reads its own style again, not yet passing it on to the boxes it holds.
  virtual bool Refresh() = 0;
  // Its attributes and style have been read.
  bool parsed = false;
  // A table: what percentages of its cells' paddings count from (its width without the spacing
  // at its sides; 0 before it is known), and whether a cell has such a padding.
  virtual int CellPaddingBasis() const { return 0; }
  bool percentCells = false;
  // The scroll bars it shows (an overflow:auto or scroll box): the vertical bar's width, the
  // horizontal bar's height. They stand inside its padding box, which layout widens by them.
  SIZE bars{};
  // A line break (a block box here) that nothing of its line stands before: it is an empty line.
  bool lineOfItsOwn = false;
  // A block whose top and bottom margins collapse together: nothing in its flow holds them apart.
  bool through = false;

 private:
  Element* owner_;
};

Element* OwnerOf(const litehtml::element* box) {
  auto* owned = dynamic_cast<const OwnedBox*>(box);
  return owned ? owned->owner() : nullptr;
}

COLORREF ColorOf(const litehtml::web_color& c) { return RGB(c.red, c.green, c.blue); }

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
  if (right <= left || bottom <= top) return;
  RECT r{left, top, right, bottom};
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

COLORREF Shade(COLORREF c, int percent) {
  auto part = [percent](int v) { return static_cast<BYTE>(std::min(255, v * percent / 100)); };
  return RGB(part(GetRValue(c)), part(GetGValue(c)), part(GetBValue(c)));
}

// The first family of a font-family list, with the generic families named by faces we have.
std::u16string FaceName(const char* list) {
  std::string first = list ? list : "";
  if (size_t comma = first.find(','); comma != std::string::npos) first.resize(comma);
  litehtml::trim(first);
  if (first.size() >= 2 && (first.front() == '"' || first.front() == '\'')) first = first.substr(1, first.size() - 2);
  std::string lower = first;
  litehtml::lcase(lower);
  if (lower.empty() || lower == "serif") return u"Times New Roman";
  if (lower == "sans-serif") return u"Arial";
  if (lower == "monospace") return u"Courier New";
  if (lower == "cursive") return u"Comic Sans MS";
  return FromUtf8(first);
}

struct Font {
  HFONT handle;
  unsigned decoration;
};


SIZE ImageSize(GpImage* image) {
  UINT w = 0, h = 0;
  if (image) {
    GdipGetImageWidth(image, &w);
    GdipGetImageHeight(image, &h);
  }
  return SIZE{static_cast<LONG>(w), static_cast<LONG>(h)};
}

// The far right and bottom of the boxes below `box`, not looking into boxes that clip.
void Extent(const litehtml::element* box, int x, int y, int* right, int* bottom) {
  for (size_t i = 0; i < box->get_children_count(); ++i) {
    litehtml::element::ptr child = box->get_child(static_cast<int>(i));
    if (!child || child->skip() || child->get_display() == litehtml::display_none) continue;
    const litehtml::position& p = const_cast<litehtml::element*>(child.get())->get_position();
    const int cx = x + p.x, cy = y + p.y;
    *right = std::max(*right, cx + p.width + child->padding_right() + child->border_right() + child->margin_right());
    *bottom = std::max(*bottom, cy + p.height + child->padding_bottom() + child->border_bottom() + child->margin_bottom());
    if (child->get_overflow() == litehtml::overflow_visible) Extent(child.get(), cx, cy, right, bottom);
  }
}

}  // namespace

// Decoded images by URL, kept for the document's life; an empty entry remembers a URL that gave
// nothing (yet: one still coming is empty until it arrives).
struct ImageCache {
  ~ImageCache() {
    for (auto& [url, image] : images)
      if (image) GdipDisposeImage(image);
  }
  GpImage* Find(const std::string& url) const {
    auto it = images.find(url);
    return it == images.end() ? nullptr : it->second;
  }
  bool Has(const std::string& url) const { return images.count(url) != 0; }
  // Decodes the bytes of `url`, unless it has a picture already.
  void Add(const std::string& url, const std::string& bytes) {
    if (Find(url)) return;
    GpImage* image = nullptr;
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1)) {
      if (void* p = GlobalLock(memory)) {
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(memory);
      }
      IStream* stream = nullptr;
      if (SUCCEEDED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        if (GdipLoadImageFromStream(stream, &image) != Ok) image = nullptr;
        stream->Release();
      } else {
        GlobalFree(memory);
      }
    }
    images[url] = image;
  }
  std::map<std::string, GpImage*> images;
};

std::vector<Painter> PaintersOf(const Element* element) {
  std::vector<Painter> painters;
  for (const Element::Behavior& b : element->behaviors) {
    // A behavior paints whether or not it offers script anything.
    IUnknown* behavior = b.behavior ? b.behavior.get() : b.object.get();
    if (!behavior) continue;
    Painter p;
    if (FAILED(behavior->QueryInterface(IID_IHTMLPainter, reinterpret_cast<void**>(p.painter.Out()))) || !p.painter)
      continue;
    if (FAILED(p.painter->GetPainterInfo(&p.info))) continue;
    painters.push_back(std::move(p));
  }
  return painters;
}

// The render tree of one layout, its litehtml document and the container litehtml calls back.
class LayoutTree final : public litehtml::document_container {
 public:
  explicit LayoutTree(Layout* layout);
  ~LayoutTree();
  void Build();
  void Render(int width) { page_->render(width); }
  litehtml::element::ptr BoxOf(const Element* e) const {
    auto it = boxes_.find(e);
    return it == boxes_.end() ? nullptr : it->second;
  }
  litehtml::document* page() const { return page_.get(); }
  Layout* layout() const { return layout_; }
  const std::unordered_map<const Element*, litehtml::element::ptr>& boxes() const { return boxes_; }
  void Draw(HDC dc, int x, int y, const RECT& clip);
  // A box's element scroll (through its owner).
  // Whether the tree holds line breaks (BR boxes).
  bool HasBreaks() const { return breaks_ != 0; }
  // Whether an element of the page is scrolled away from its start.
  bool AnyScrolled() const { return !layout_->scrolls_.empty(); }
  POINT ScrollOf(const litehtml::element* box) const {
    Element* owner = OwnerOf(box);
    return owner ? layout_->ElementScroll(owner) : POINT{0, 0};
  }
  // The clip the next set_clip gives moves back by this much: a scrolled box clips its own,
  // unscrolled padding box while its children move.
  void ShiftNextClip(POINT by) { clipShift_ = by; }
  // The width of a control's text in the controls' font (the layout's measure).
  static int MeasureControlText(void* tree, const Text& text);
  // The elements whose boxes show scroll bars.
  void NoteScrollBars(Element* e, bool shown) {
    if (shown) scrollers_.insert(e);
    else scrollers_.erase(e);
  }
  const std::set<Element*>& scrollers() const { return scrollers_; }
  // A frame's document painted into the frame element's content box.
  void DrawFrame(Element* frame, HDC dc, const litehtml::position& content);

  // document_container
  litehtml::uint_ptr create_font(const char* faceName, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr font) override;
  int text_width(const char* text, litehtml::uint_ptr font) override;
  void draw_text(litehtml::uint_ptr hdc, const char* text, litehtml::uint_ptr font, litehtml::web_color color,
                 const litehtml::position& pos) override;
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 16; }
  const char* get_default_font_name() const override { return "Times New Roman"; }
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const char* src, const char* baseurl, bool redrawOnReady) override;
  void get_image_size(const char* src, const char* baseurl, litehtml::size& size) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& pos,
                    bool root) override;
  void set_caption(const char*) override {}
  void set_base_url(const char*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
  void set_cursor(const char* cursor) override { cursor_ = cursor ? cursor : ""; }
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius, bool validX,
                bool validY) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(const char*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }

 private:
  litehtml::element::ptr MakeBox(Element* e);
  void BuildChildren(Node* node, const litehtml::element::ptr& parent);
  std::string ResolveUrl(const char* src) const;

  Layout* layout_;
  Document* document_;
  std::shared_ptr<litehtml::document> page_;
  std::unordered_map<const Element*, litehtml::element::ptr> boxes_;
  HDC measure_;
  HDC paint_ = nullptr;
  litehtml::position paintClip_;  // the area Draw paints, in its device's coordinates
  std::vector<int> clips_;
  POINT clipShift_{};
  ImageCache& images_;
  // The (resolved) sources of IMG elements: their bytes come with their elements.
  std::set<std::string> imageSources_;
  std::string cursor_;
  litehtml::uint_ptr controlFont_ = 0;
  std::set<Element*> scrollers_;
  size_t breaks_ = 0;  // BR boxes made
};

namespace {

// Every box of an element: litehtml's class for the tag, knowing its element, taking the
// cascade's style and moving its children by its scroll position.
template <class Base>
class Box : public Base, public OwnedBox {
 public:
  Box(const std::shared_ptr<litehtml::document>& page, Element* owner, LayoutTree* tree)
      : Base(page), OwnedBox(owner), tree_(tree) {}

  bool Restyle(bool subtree) override {
    if (!Refresh() || (subtree && !RefreshBelow(this))) return false;
    // Passes what is inherited on to the boxes below.
    this->parse_styles(false);
    return true;
  }

  static bool RefreshBelow(const litehtml::element* box) {
    for (size_t i = 0; i < box->get_children_count(); ++i) {
      litehtml::element::ptr child = box->get_child(static_cast<int>(i));
      auto* owned = dynamic_cast<OwnedBox*>(child.get());
      if (owned && (!owned->Refresh() || !RefreshBelow(child.get()))) return false;
    }
    return true;
  }

  bool Refresh() override {
    // What decides the kind of box must stay; else the tree is built again.
    auto kind = [this] {
      std::string k;
      for (const char* p : {"display", "position", "float", "white-space"}) {
        const char* v = this->get_style_property(p, false, "");
        k += (v ? v : "") + std::string(";");
      }
      return k;
    };
    const std::string before = kind();
    // litehtml reads the style attribute again as it parses styles: it takes the new one.
    const Text* style = owner()->GetAttribute(u"style");
    this->set_attr("style", style ? ToUtf8(*style).c_str() : "");
    this->m_style.clear();
    parse_attributes();
    return kind() == before;
  }

  void parse_styles(bool is_reparse) override {
    Base::parse_styles(is_reparse);
    // A cell's given width is that of its content, its padding and borders outside it; the table
    // layout takes the width it reads for the cell's whole.
    if (this->get_display() != litehtml::display_table_cell || this->m_box_sizing != litehtml::box_sizing_content_box ||
        this->m_css_width.is_predefined() || this->m_css_width.units() != litehtml::css_units_px)
      return;
    float extra = 0;
    for (const litehtml::css_length* l : {&this->m_css_padding.left, &this->m_css_padding.right})
      if (!l->is_predefined() && l->units() == litehtml::css_units_px) extra += l->val();
    for (const litehtml::css_border* b : {&this->m_css_borders.left, &this->m_css_borders.right})
      if (b->style != litehtml::border_style_none && b->style != litehtml::border_style_hidden &&
          !b->width.is_predefined() && b->width.units() == litehtml::css_units_px)
        extra += b->width.val();
    this->m_css_width.set_value(this->m_css_width.val() + extra, litehtml::css_units_px);
  }

  void parse_attributes() override {
    Base::parse_attributes();
    Element* e = owner();
    // Sizes the attributes give to replaced elements the boxes do not read themselves.
    auto sizeHint = [&](const char16_t* attr, const char* property, const char* fallback) {
      const Text* v = e->GetAttribute(attr);
      std::string value = v && !v->empty() ? ToUtf8(*v) : std::string(fallback ? fallback : "");
      if (value.empty()) return;
      if (value.find_first_not_of("0123456789") == std::string::npos) value += "px";
      this->m_style.add_property(property, value.c_str(), nullptr, false, this);
    };
    if (e->Is(u"IFRAME")) {
      sizeHint(u"width", "width", "300");
      sizeHint(u"height", "height", "150");
    }
    kind_ = KindOf(e);
    frame_ = e->Is(u"IFRAME") || e->Is(u"FRAME");
    if (kind_ != ControlKind::kNone) {
      SIZE natural = ControlSize(e, &LayoutTree::MeasureControlText, tree_);
      if (natural.cx > 0) this->m_style.add_property("width", (std::to_string(natural.cx) + "px").c_str(), nullptr, false, this);
      if (natural.cy > 0) this->m_style.add_property("height", (std::to_string(natural.cy) + "px").c_str(), nullptr, false, this);
    }
    e->ApplyStyle(&this->m_style);
    // A picture in a line is a box of its own size there (display:inline, as script reads it,
    // would leave it without one).
    if (e->Is(u"IMG")) {
      const char* display = this->m_style.get_property("display");
      if (!display || std::string_view(display) == "inline")
        this->m_style.add_property("display", "inline-block", nullptr, false, this);
    }
    parsed = true;
  }

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    Element* e = owner();
    // Most boxes are neither painted by behaviors nor controls nor frames: litehtml draws them.
    if (e->behaviors.empty() && kind_ == ControlKind::kNone && !frame_) {
      Base::draw(hdc, x, y, clip);
      return;
    }
    const std::vector<Painter>& painters = tree_->layout()->PaintersWhilePainting(e);
    auto has = [&](LONG zorder) {
      return std::any_of(painters.begin(), painters.end(), [zorder](const Painter& p) { return p.info.lZOrder == zorder; });
    };
    // Painters that replace the element or its background draw instead of it, those below the
    // content over its background.
    if (!has(HTMLPAINT_ZORDER_REPLACE_ALL) && !has(HTMLPAINT_ZORDER_REPLACE_BACKGROUND)) Base::draw(hdc, x, y, clip);
    if (!painters.empty()) {
      RECT border{x + this->m_pos.x - this->padding_left() - this->border_left(),
                  y + this->m_pos.y - this->padding_top() - this->border_top(),
                  x + this->m_pos.right() + this->padding_right() + this->border_right(),
                  y + this->m_pos.bottom() + this->padding_bottom() + this->border_bottom()};
      RECT update = clip ? RECT{clip->x, clip->y, clip->right(), clip->bottom()} : border;
      for (LONG z : {HTMLPAINT_ZORDER_REPLACE_ALL, HTMLPAINT_ZORDER_REPLACE_BACKGROUND, HTMLPAINT_ZORDER_BELOW_CONTENT,
                     HTMLPAINT_ZORDER_REPLACE_CONTENT})
        for (const Painter& p : painters)
          if (p.info.lZOrder == z && !(p.info.lFlags & HTMLPAINTER_OVERLAY))
            tree_->layout()->CallPainter(p, reinterpret_cast<HDC>(hdc), border, update);
      if (has(HTMLPAINT_ZORDER_REPLACE_ALL) || has(HTMLPAINT_ZORDER_REPLACE_CONTENT)) return;
    }
    if (frame_ && e->contentWindow) {
      litehtml::position content = this->m_pos;
      content.x += x;
      content.y += y;
      tree_->DrawFrame(e, reinterpret_cast<HDC>(hdc), content);
    } else if (kind_ != ControlKind::kNone && this->is_visible()) {
      auto* font = reinterpret_cast<Font*>(this->get_font());
      RECT content{x + this->m_pos.x, y + this->m_pos.y, x + this->m_pos.right(), y + this->m_pos.bottom()};
      if (font) DrawControl(e, reinterpret_cast<HDC>(hdc), content, font->handle, ColorOf(this->get_color("color", true)));
    }
  }

  void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                     litehtml::draw_flag flag, int zindex) override {
    // What a painter replaces is not drawn.
    for (const Painter& p : tree_->layout()->PaintersWhilePainting(owner()))
      if (p.info.lZOrder == HTMLPAINT_ZORDER_REPLACE_ALL || p.info.lZOrder == HTMLPAINT_ZORDER_REPLACE_CONTENT) return;
    if (!tree_->AnyScrolled()) {
      Base::draw_children(hdc, x, y, clip, flag, zindex);
      return;
    }
    POINT s = tree_->ScrollOf(this);
    if (s.x || s.y) tree_->ShiftNextClip(s);
    Base::draw_children(hdc, x - s.x, y - s.y, clip, flag, zindex);
    tree_->ShiftNextClip(POINT{0, 0});
  }

  // The padding box of an overflow:auto or scroll box takes its scroll bars: they narrow (and
  // shorten) what its content has, and an auto box shows those its content needs.
  void calc_outlines(int parent_width) override {
    Base::calc_outlines(parent_width);
    if (this->get_display() == litehtml::display_table_cell) CellPercentPaddings();
    this->m_padding.right += bars.cx;
    this->m_padding.bottom += bars.cy;
  }

  int CellPaddingBasis() const override {
    int width = laidWidth_;
    if (!this->m_css_width.is_predefined() && this->m_css_width.units() == litehtml::css_units_px)
      width = static_cast<int>(this->m_css_width.val());
    return std::max(0, width - 2 * this->m_border_spacing_x);
  }

  int render(int x, int y, int max_width, bool second_pass) override {
    // Only a page with line breaks has breaks alone on their lines to find.
    bool content = false;
    if (tree_->HasBreaks())
      for (const litehtml::element::ptr& child : this->m_children) NoteLineBreak(child, content);
    int result = RenderFlow(x, y, max_width, second_pass);
    if (lineOfItsOwn) this->m_pos.height = std::max(this->m_pos.height, this->line_height());
    // A table whose cells' paddings count from its width is laid out again once that is known.
    if (this->get_display() == litehtml::display_table) {
      const bool again = percentCells && this->m_pos.width != laidWidth_;
      laidWidth_ = this->m_pos.width;
      if (again) result = RenderFlow(x, y, max_width, second_pass);
    }
    CollapseMargins(y, max_width);
    return result;
  }

 private:
  int RenderFlow(int x, int y, int max_width, bool second_pass) {
    const litehtml::overflow overflow = this->get_overflow();
    const litehtml::style_display display = this->get_display();
    const bool scrolls = (overflow == litehtml::overflow_auto || overflow == litehtml::overflow_scroll) &&
                         display != litehtml::display_inline && display != litehtml::display_table &&
                         display != litehtml::display_table_cell && display != litehtml::display_table_row &&
                         !owner()->Is(u"BODY") && !owner()->Is(u"HTML") && kind_ == ControlKind::kNone;
    const int thickness = scrolls ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    const bool had = bars.cx || bars.cy;
    bars = scrolls && overflow == litehtml::overflow_scroll ? SIZE{thickness, thickness} : SIZE{0, 0};
    int width = RenderWithBars(x, y, max_width, second_pass);
    // A vertical bar narrows the content, which may then need the horizontal one, and back.
    for (int pass = 0; scrolls && overflow == litehtml::overflow_auto && pass < 2; ++pass) {
      int right = 0, bottom = 0;
      Extent(this, this->m_padding.left, this->m_padding.top, &right, &bottom);
      const int clientWidth = this->m_pos.width + this->m_padding.left + this->m_padding.right - bars.cx;
      const int clientHeight = this->m_pos.height + this->m_padding.top + this->m_padding.bottom - bars.cy;
      SIZE want = bars;
      if (right + this->m_padding.right - bars.cx > clientWidth) want.cy = thickness;
      if (bottom + this->m_padding.bottom - bars.cy > clientHeight) want.cx = thickness;
      if (want.cx == bars.cx && want.cy == bars.cy) break;
      bars = want;
      width = RenderWithBars(x, y, max_width, second_pass);
    }
    if (had != (bars.cx || bars.cy)) tree_->NoteScrollBars(owner(), !had);
    return width;
  }

  // A scrolled box finds what it holds at the point moved by its scroll position: the last
  // child drawn there, and inside it the deepest. Its scroll bars are its own.
  litehtml::element::ptr get_element_by_point(int x, int y, int clientX, int clientY) override {
    if (this->is_visible() && OnScrollBar(x, y)) return this->shared_from_this();
    POINT s = tree_->ScrollOf(this);
    if (!s.x && !s.y) return Base::get_element_by_point(x, y, clientX, clientY);
    if (!this->is_visible() || !this->is_point_inside(x, y)) return nullptr;
    litehtml::element::ptr child = ScrolledChildAt(x, y, s, clientX, clientY);
    return child ? child : this->shared_from_this();
  }

  litehtml::element::ptr get_child_by_point(int x, int y, int clientX, int clientY, litehtml::draw_flag flag,
                                            int zindex) override {
    if (OnScrollBar(x, y)) return nullptr;
    POINT s = tree_->ScrollOf(this);
    if (!s.x && !s.y) return Base::get_child_by_point(x, y, clientX, clientY, flag, zindex);
    if (flag != litehtml::draw_block) return nullptr;
    return ScrolledChildAt(x, y, s, clientX, clientY);
  }

  // A line break's line belongs to the box holding it: points there find that box.
  bool is_point_inside(int x, int y) override { return !lineOfItsOwn && Base::is_point_inside(x, y); }

  // A control that draws its own line of text (DrawControl centres it in the content box) sits on
  // the line's baseline by that text, as the text beside it does: the answer is the distance from
  // the box's bottom margin edge up to the text's baseline.
  int get_base_line() override {
    Element* e = owner();
    const ControlKind kind = kind_;
    const bool ownText = kind == ControlKind::kText || kind == ControlKind::kPassword || kind == ControlKind::kSelect ||
                         (kind == ControlKind::kButton && !e->Is(u"BUTTON"));
    if (!ownText) return Base::get_base_line();
    const litehtml::font_metrics& fm = this->m_font_metrics;
    const int height = this->m_pos.height;
    const int baseline = std::max(0, (height - fm.height) / 2) + fm.ascent;
    return height - baseline + this->content_margins_bottom();
  }

  // Marks the line breaks among the boxes of `box`'s lines that end a line holding nothing else
  // (at the start of a block, after a block or another break), `content` telling whether the
  // current line holds something.
  static void NoteLineBreaks(const litehtml::element* box, bool& content) {
    for (size_t i = 0; i < box->get_children_count(); ++i) NoteLineBreak(box->get_child(static_cast<int>(i)), content);
  }
  static void NoteLineBreak(const litehtml::element::ptr& child, bool& content) {
    const litehtml::style_display d = child->get_display();
    if (d == litehtml::display_none || !child->in_normal_flow()) return;
    if (d == litehtml::display_inline_text) {
      content = content || !child->is_white_space();
    } else if (child->is_break() && d == litehtml::display_block) {
      if (auto* owned = dynamic_cast<OwnedBox*>(child.get())) owned->lineOfItsOwn = !content;
      content = false;
    } else if (d == litehtml::display_inline && !child->is_replaced()) {
      NoteLineBreaks(child.get(), content);
    } else {
      content =
          d == litehtml::display_inline || d == litehtml::display_inline_block || d == litehtml::display_inline_table;
    }
  }

 private:
  // Vertical margins of blocks in the flow collapse: a block stands the larger of its margin and
  // the margins before it below the block before, the first block's top margin, when nothing
  // separates them, collapses into the box's own (the block stands at the box's content top; the
  // box's margin is the larger), and the last block's bottom margin into the box's own when the
  // box has an auto height and nothing below its content. A block with no content, height,
  // border or padding lets the margins above and below it collapse together through it.
  // litehtml counts the margin a block's own children collapsed into it once more, and not at
  // all when a first block does not take its children's: blocks are moved to where they belong,
  // and what follows them with them. The root's margins never collapse: it keeps its blocks'
  // margins inside.
  void CollapseMargins(int y, int max_width) {
    // A box that clips, or lays out its content apart (inline blocks, cells), keeps its blocks'
    // margins inside.
    const litehtml::style_display display = this->get_display();
    const bool apart = this->get_overflow() != litehtml::overflow_visible ||
                       display == litehtml::display_inline_block || display == litehtml::display_table_cell;
    const bool root = owner()->Is(u"HTML");
    const bool intoOwn = this->collapse_top_margin() && !apart && !root;
    const int own = this->m_css_margins.top.calc_percent(max_width);
    const int ownBottom = this->m_css_margins.bottom.calc_percent(max_width);
    int margin = this->collapse_top_margin() ? own : this->m_margins.top;
    int shift = 0;
    // Nothing of the flow yet (a block's top margin adjoins the box's); a float came before
    // (clearance may stand); the block just before, if one is, the bottom border edge of the
    // blocks before and the margins collapsing there.
    bool first = true;
    bool floated = false;
    const litehtml::element* previous = nullptr;
    int edge = 0;
    int pending = 0;
    for (const litehtml::element::ptr& child : this->m_children) {
      if (child->skip() || child->get_display() == litehtml::display_none || !child->in_normal_flow() ||
          child->is_white_space())
        continue;
      litehtml::position& at = child->get_position();
      const litehtml::style_display d = child->get_display();
      // Floats stand beside the flow: they move with it and leave its margins alone.
      if (child->get_float() != litehtml::float_none) {
        at.y += shift;
        floated = true;
        continue;
      }
      const bool block =
          d == litehtml::display_block || d == litehtml::display_list_item || d == litehtml::display_table;
      if (!block) {
        at.y += shift;
        first = false;
        previous = nullptr;
        continue;
      }
      const auto* owned = dynamic_cast<const OwnedBox*>(child.get());
      const bool through = owned && owned->through;
      // A relatively positioned block was moved by its offsets after its place in the flow was
      // found: the flow counts from its place, and it keeps the move.
      const int moved = RelativeShiftY(child.get());
      const int top = at.y - moved - child->padding_top() - child->border_top();
      int want = top + shift;
      if (first) {
        want = intoOwn ? 0 : child->margin_top();
        if (intoOwn) margin = std::max({margin, child->margin_top(), through ? child->margin_bottom() : 0});
      } else if (previous && pending >= 0 && child->margin_top() >= 0) {
        want = edge + std::max(pending, child->margin_top());
      }
      // A block that clears a float keeps the place below it that the engine gave it.
      const bool cleared = floated && child->get_clear() != litehtml::clear_none;
      if (cleared) want = std::max(want, top + shift);
      at.y += want - top;
      shift = want - top;
      if (first && intoOwn && through && !cleared) continue;  // what follows adjoins the box's top still
      if (through && previous && !cleared) {
        pending = std::max({pending, child->margin_top(), child->margin_bottom()});
      } else if (through) {
        edge = want - child->margin_top();
        pending = std::max(child->margin_top(), child->margin_bottom());
      } else {
        edge = at.bottom() - moved + child->padding_bottom() + child->border_bottom();
        pending = child->margin_bottom();
      }
      first = false;
      previous = cleared ? nullptr : child.get();
    }
    if (root) {
      this->m_pos.y = y + own + this->m_borders.top + this->m_padding.top;
      margin = own;
    }
    this->m_margins.top = margin;

    // The bottom: the last block's margin collapses into the box's own or stays inside it.
    const bool autoHeight = this->m_css_height.is_predefined() && this->m_css_max_height.is_predefined() &&
                            this->m_css_min_height.units() != litehtml::css_units_percentage;
    const bool flow = display == litehtml::display_block || display == litehtml::display_list_item ||
                      display == litehtml::display_inline_block || display == litehtml::display_table_cell;
    int least = this->m_css_min_height.calc_percent(0);
    if (this->m_box_sizing == litehtml::box_sizing_border_box)
      least -= this->m_padding.height() + this->m_borders.height();
    this->m_margins.bottom = ownBottom;
    if (autoHeight && flow && previous) {
      const bool adjoins = !apart && !root && !this->m_borders.bottom && !this->m_padding.bottom && ownBottom >= 0 &&
                           pending >= 0 && edge >= least;
      int height = adjoins ? edge : edge + pending;
      if (adjoins) this->m_margins.bottom = std::max(ownBottom, pending);
      if (this->is_floats_holder()) height = std::max(height, this->get_floats_height());
      this->m_pos.height = std::max(height, least);
    } else if (shift && autoHeight) {
      this->m_pos.height += shift;
    }
    // With nothing in its flow but such blocks, and nothing that holds its margins apart, the box
    // is one itself.
    through = first && intoOwn && autoHeight && display == litehtml::display_block && !this->m_borders.bottom &&
              !this->m_padding.bottom && ownBottom >= 0 && least <= 0 && this->m_pos.height == 0;
    if (through) this->m_margins.bottom = std::max(margin, ownBottom);
  }

  // How far the offsets of a relatively positioned box moved it down (as litehtml moves it: a
  // percentage of the height its parent was given).
  static int RelativeShiftY(const litehtml::element* box) {
    litehtml::css_offsets offsets;
    if (box->get_element_position(&offsets) != litehtml::element_position_relative) return 0;
    const litehtml::css_length& by = !offsets.top.is_predefined() ? offsets.top : offsets.bottom;
    if (by.is_predefined()) return 0;
    int basis = 0;
    if (by.units() == litehtml::css_units_percentage)
      if (litehtml::element::ptr parent = box->parent()) parent->get_predefined_height(basis);
    const int shift = by.calc_percent(basis);
    return !offsets.top.is_predefined() ? shift : -shift;
  }

  // Percentages of a cell's top and bottom paddings count from its table's width, not the cell's.
  // (Those of the sides, as in browsers, do not widen its column: litehtml counts them from the
  // cell's width.)
  void CellPercentPaddings() {
    litehtml::css_length* sides[] = {&this->m_css_padding.top, &this->m_css_padding.bottom};
    int* out[] = {&this->m_padding.top, &this->m_padding.bottom};
    if (std::none_of(std::begin(sides), std::end(sides),
                     [](const litehtml::css_length* l) { return l->units() == litehtml::css_units_percentage; }))
      return;
    int basis = 0;
    for (litehtml::element::ptr p = this->parent(); p; p = p->parent())
      if (auto* table = dynamic_cast<OwnedBox*>(p.get()); table && p->get_display() == litehtml::display_table) {
        basis = table->CellPaddingBasis();
        table->percentCells = true;
        break;
      }
    for (int i = 0; i < 2; ++i)
      if (sides[i]->units() == litehtml::css_units_percentage) *out[i] = sides[i]->calc_percent(basis);
  }

  int laidWidth_ = 0;  // a table's width in its last layout
  // What the element is, read with its attributes: a control drawing itself, a frame.
  ControlKind kind_ = ControlKind::kNone;
  bool frame_ = false;

  // Lays the box out with its bars: a width or height it was given is what the bars take from.
  int RenderWithBars(int x, int y, int max_width, bool second_pass) {
    const litehtml::css_length width = this->m_css_width, height = this->m_css_height;
    // (A border-box width has its padding, bars included, taken off by litehtml; a height never.)
    if (bars.cx && !width.is_predefined() && this->m_box_sizing == litehtml::box_sizing_content_box)
      this->m_css_width.set_value(static_cast<float>(std::max<int>(0, width.calc_percent(max_width) - bars.cx)),
                                  litehtml::css_units_px);
    // A border box narrower than its padding and borders is as wide as they are (litehtml would
    // leave it a content width below 0).
    if (!width.is_predefined() && this->m_box_sizing == litehtml::box_sizing_border_box) {
      const int least = HorizontalPaddingAndBorders(max_width);
      if (width.calc_percent(max_width) < least)
        this->m_css_width.set_value(static_cast<float>(least), litehtml::css_units_px);
    }
    // A cell's given height is the least it has: one whose content needs more grows to hold it.
    const bool cell = this->get_display() == litehtml::display_table_cell && !height.is_predefined() &&
                      height.units() != litehtml::css_units_percentage;
    // A border-box height holds the padding and borders (litehtml takes them off widths only).
    const bool borderBox = this->m_box_sizing == litehtml::box_sizing_border_box && !cell;
    if ((bars.cy || borderBox) && !height.is_predefined() && height.units() != litehtml::css_units_percentage) {
      int inner = height.calc_percent(0) - bars.cy;
      if (borderBox) inner -= VerticalPaddingAndBorders(max_width);
      this->m_css_height.set_value(static_cast<float>(std::max(0, inner)), litehtml::css_units_px);
    }
    int least = 0;
    if (cell) {
      least = static_cast<int>(this->m_css_height.val());
      this->m_css_height.predef(0);
    }
    const int result = Base::render(x, y, max_width, second_pass);
    if (cell) {
      if (this->m_box_sizing == litehtml::box_sizing_border_box)
        least -= this->m_padding.height() + this->m_borders.height();
      this->m_pos.height = std::max(this->m_pos.height, least);
    }
    this->m_css_width = width;
    this->m_css_height = height;
    return result;
  }

  // The left and right paddings and borders the box's style gives it.
  int HorizontalPaddingAndBorders(int max_width) const {
    int sum = this->m_css_padding.left.calc_percent(max_width) + this->m_css_padding.right.calc_percent(max_width);
    for (const litehtml::css_border* b : {&this->m_css_borders.left, &this->m_css_borders.right})
      if (b->style != litehtml::border_style_none && b->style != litehtml::border_style_hidden)
        sum += b->width.calc_percent(0);
    return sum;
  }

  // The top and bottom paddings and borders the box's style gives it.
  int VerticalPaddingAndBorders(int max_width) const {
    int sum = this->m_css_padding.top.calc_percent(max_width) + this->m_css_padding.bottom.calc_percent(max_width);
    for (const litehtml::css_border* b : {&this->m_css_borders.top, &this->m_css_borders.bottom})
      if (b->style != litehtml::border_style_none && b->style != litehtml::border_style_hidden)
        sum += b->width.calc_percent(0);
    return sum;
  }

  // Whether the point (in the coordinates of the box's position) lies on a scroll bar of the box.
  bool OnScrollBar(int x, int y) const {
    if (!bars.cx && !bars.cy) return false;
    const int left = this->m_pos.x - this->m_padding.left, top = this->m_pos.y - this->m_padding.top;
    const int right = this->m_pos.right() + this->m_padding.right, bottom = this->m_pos.bottom() + this->m_padding.bottom;
    if (x < left || y < top || x >= right || y >= bottom) return false;
    return (bars.cx && x >= right - bars.cx) || (bars.cy && y >= bottom - bars.cy);
  }

  litehtml::element::ptr ScrolledChildAt(int x, int y, POINT scroll, int clientX, int clientY) {
    const int cx = x - this->m_pos.x + scroll.x, cy = y - this->m_pos.y + scroll.y;
    for (auto it = this->m_children.rbegin(); it != this->m_children.rend(); ++it) {
      const litehtml::element::ptr& child = *it;
      if (!child->is_visible() || !child->is_point_inside(cx, cy)) continue;
      litehtml::element::ptr inner = child->get_element_by_point(cx, cy, clientX, clientY);
      return inner ? inner : child;
    }
    return nullptr;
  }
  LayoutTree* tree_;
};

}  // namespace

LayoutTree::LayoutTree(Layout* layout) : layout_(layout), document_(layout->document_), images_(*layout->images_) {
  measure_ = CreateCompatibleDC(nullptr);
}

LayoutTree::~LayoutTree() {
  if (controlFont_) delete_font(controlFont_);
  boxes_.clear();
  page_.reset();
  if (measure_) DeleteDC(measure_);
}

litehtml::element::ptr LayoutTree::MakeBox(Element* e) {
  Text tag = LowerAscii(e->tagName());
  litehtml::element::ptr box;
  if (tag == u"table") box = std::make_shared<Box<litehtml::el_table>>(page_, e, this);
  else if (tag == u"td" || tag == u"th") box = std::make_shared<Box<litehtml::el_td>>(page_, e, this);
  else if (tag == u"tr") box = std::make_shared<Box<litehtml::el_tr>>(page_, e, this);
  else if (tag == u"img") box = std::make_shared<Box<litehtml::el_image>>(page_, e, this);
  else if (tag == u"br") box = std::make_shared<Box<litehtml::el_break>>(page_, e, this);
  else if (tag == u"body") box = std::make_shared<Box<litehtml::el_body>>(page_, e, this);
  else if (tag == u"a") box = std::make_shared<Box<litehtml::el_anchor>>(page_, e, this);
  else box = std::make_shared<Box<litehtml::html_tag>>(page_, e, this);
  if (tag == u"br") ++breaks_;
  std::string name = ToUtf8(tag);
  box->set_tagName(name.c_str());
  for (const Attribute& a : e->attributes()) {
    std::string n = ToUtf8(LowerAscii(a.name));
    std::string v = ToUtf8(a.value);
    // Images are found by their resolved URL.
    if (tag == u"img" && n == "src") v = ToUtf8(document_->ResolveUrl(a.value));
    box->set_attr(n.c_str(), v.c_str());
  }
  if (tag == u"img")
    if (const Text* src = e->GetAttribute(u"src")) imageSources_.insert(ToUtf8(document_->ResolveUrl(*src)));
  if (tag == u"img" && e->resource) {
    const Text* src = e->GetAttribute(u"src");
    if (src) images_.Add(ToUtf8(document_->ResolveUrl(*src)), *e->resource);
  }
  boxes_[e] = box;
  return box;
}

void LayoutTree::BuildChildren(Node* node, const litehtml::element::ptr& parent) {
  const Element* self = node->AsElement();
  // Text that is no content of the page's flow.
  const bool keepText = !self || !(self->Is(u"SCRIPT") || self->Is(u"STYLE") || self->Is(u"TITLE") ||
                                   self->Is(u"TEXTAREA") || self->Is(u"SELECT") || self->Is(u"OPTION"));
  for (Node* child : node->children()) {
    if (Element* e = child->AsElement()) {
      litehtml::element::ptr box = MakeBox(e);
      parent->appendChild(box);
      BuildChildren(e, box);
    } else if (child->type() == kTextNode && keepText && !child->data().empty()) {
      std::string text = ToUtf8(child->data());
      split_text(
          text.c_str(),
          [&](const char* word) { parent->appendChild(std::make_shared<litehtml::el_text>(word, page_)); },
          [&](const char* space) { parent->appendChild(std::make_shared<litehtml::el_space>(space, page_)); });
    }
  }
}

void LayoutTree::Build() {
  static litehtml::context context = [] {
    litehtml::context c;
    c.load_master_stylesheet("html{display:block;margin:0;padding:0;border:0}");
    return c;
  }();
  page_ = litehtml::document::createFromUTF8("", this, &context);
  litehtml::element::ptr root = page_->root();
  root->clearRecursive();
  boxes_.clear();
  Element* top = document_->documentElement();
  if (!top) return;
  litehtml::element::ptr box = MakeBox(top);
  root->appendChild(box);
  BuildChildren(top, box);
  // Attributes and style: litehtml's boxes read their children's attributes themselves, or not;
  // every box is seen once either way.
  box->parse_attributes();
  for (auto& [element, b] : boxes_)
    if (!dynamic_cast<OwnedBox*>(b.get())->parsed) b->parse_attributes();
  root->parse_styles();
  root->init();
}

void LayoutTree::Draw(HDC dc, int x, int y, const RECT& clip) {
  HDC outer = paint_;
  const litehtml::position outerClip = paintClip_;
  paint_ = dc;
  litehtml::position where(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  paintClip_ = where;
  page_->draw(reinterpret_cast<litehtml::uint_ptr>(dc), x, y, &where);
  paint_ = outer;
  paintClip_ = outerClip;
}

void LayoutTree::DrawFrame(Element* frame, HDC dc, const litehtml::position& content) {
  Document* inner = frame->contentWindow ? frame->contentWindow->document() : nullptr;
  if (!inner || content.width <= 0 || content.height <= 0) return;
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, content.x, content.y, content.right(), content.bottom());
  OffsetViewportOrgEx(dc, content.x, content.y, nullptr);
  inner->layout().Paint(dc, RECT{0, 0, content.width, content.height});
  RestoreDC(dc, saved);
}

int LayoutTree::MeasureControlText(void* context, const Text& text) {
  auto* tree = static_cast<LayoutTree*>(context);
  if (!tree->controlFont_) tree->controlFont_ = tree->create_font("Arial", 13, 400, litehtml::fontStyleNormal, 0, nullptr);
  return tree->text_width(ToUtf8(text).c_str(), tree->controlFont_);
}

std::string LayoutTree::ResolveUrl(const char* src) const {
  return ToUtf8(document_->ResolveUrl(FromUtf8(src ? src : "")));
}

litehtml::uint_ptr LayoutTree::create_font(const char* faceName, int size, int weight, litehtml::font_style italic,
                                           unsigned int decoration, litehtml::font_metrics* fm) {
  LOGFONTW lf{};
  lf.lfHeight = -size;
  lf.lfWeight = weight;
  lf.lfItalic = italic == litehtml::fontStyleItalic;
  lf.lfUnderline = (decoration & litehtml::font_decoration_underline) != 0;
  lf.lfStrikeOut = (decoration & litehtml::font_decoration_linethrough) != 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::u16string face = FaceName(faceName);
  face.resize(std::min<size_t>(face.size(), LF_FACESIZE - 1));
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT handle = CreateFontIndirectW(&lf);
  if (!handle) return 0;
  if (fm) {
    HGDIOBJ old = SelectObject(measure_, handle);
    TEXTMETRICW tm{};
    GetTextMetricsW(measure_, &tm);
    SelectObject(measure_, old);
    fm->ascent = tm.tmAscent;
    fm->descent = tm.tmDescent;
    fm->height = tm.tmHeight;
    fm->x_height = tm.tmAscent * 52 / 100;
    fm->draw_spaces = lf.lfUnderline || lf.lfStrikeOut;
  }
  return reinterpret_cast<litehtml::uint_ptr>(new Font{handle, decoration});
}

void LayoutTree::delete_font(litehtml::uint_ptr font) {
  auto* f = reinterpret_cast<Font*>(font);
  if (!f) return;
  DeleteObject(f->handle);
  delete f;
}

int LayoutTree::text_width(const char* text, litehtml::uint_ptr font) {
  auto* f = reinterpret_cast<Font*>(font);
  if (!f || !text || !*text) return 0;
  std::u16string t = FromUtf8(text);
  HGDIOBJ old = SelectObject(measure_, f->handle);
  SIZE size{};
  GetTextExtentPoint32W(measure_, reinterpret_cast<LPCWSTR>(t.c_str()), static_cast<int>(t.size()), &size);
  SelectObject(measure_, old);
  return size.cx;
}

void LayoutTree::draw_text(litehtml::uint_ptr hdc, const char* text, litehtml::uint_ptr font, litehtml::web_color color,
                           const litehtml::position& pos) {
  auto* f = reinterpret_cast<Font*>(font);
  HDC dc = reinterpret_cast<HDC>(hdc);
  if (!f || !dc || !text) return;
  std::u16string t = FromUtf8(text);
  HGDIOBJ old = SelectObject(dc, f->handle);
  SetTextColor(dc, ColorOf(color));
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, pos.x, pos.y, reinterpret_cast<LPCWSTR>(t.c_str()), static_cast<int>(t.size()));
  SelectObject(dc, old);
}

void LayoutTree::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
  HDC dc = reinterpret_cast<HDC>(hdc);
  const litehtml::position& p = marker.pos;
  // litehtml asks for every marker of the page; only those in the painted rows cost a drawing (a
  // number reaches left of its box, so only the rows are compared).
  if (p.bottom() <= paintClip_.top() || p.top() >= paintClip_.bottom()) return;
  const COLORREF color = ColorOf(marker.color);
  switch (marker.marker_type) {
    case litehtml::list_style_type_none:
      return;
    case litehtml::list_style_type_square:
      Fill(dc, p.x, p.y, p.right(), p.bottom(), color);
      return;
    case litehtml::list_style_type_disc:
    case litehtml::list_style_type_circle: {
      HBRUSH brush = marker.marker_type == litehtml::list_style_type_disc ? CreateSolidBrush(color) : nullptr;
      HPEN pen = CreatePen(PS_SOLID, 1, color);
      HGDIOBJ oldBrush = SelectObject(dc, brush ? static_cast<HGDIOBJ>(brush) : GetStockObject(NULL_BRUSH));
      HGDIOBJ oldPen = SelectObject(dc, pen);
      Ellipse(dc, p.x, p.y, p.right(), p.bottom());
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      if (brush) DeleteObject(brush);
      DeleteObject(pen);
      return;
    }
    default: {
      // Numbered markers: the number and a full stop, ending at the marker's right.
      std::string text = std::to_string(marker.index) + ".";
      const int width = text_width(text.c_str(), marker.font);
      litehtml::position at = p;
      at.x = p.right() - width;
      draw_text(hdc, text.c_str(), marker.font, marker.color, at);
      return;
    }
  }
}

void LayoutTree::load_image(const char* src, const char*, bool) {
  // Style sheet images are fetched on first use, without waiting when the window can (the page
  // repaints when one arrives), else through the document's loader; images of IMG elements
  // come with their elements and are taken when their boxes are made.
  if (!src || !*src) return;
  const std::string url = ResolveUrl(src);
  if (images_.Has(url) || imageSources_.count(url)) return;
  images_.images[url] = nullptr;
  Window* window = document_->window();
  if (window && window->hooks().fetch) {
    Ref<Document> document(document_);
    window->hooks().fetch(FromUtf8(url), [document, url](HRESULT result, std::string bytes) {
      if (SUCCEEDED(result)) document->layout().ImageArrived(url, bytes);
    });
    return;
  }
  std::string bytes;
  const PageLoader& loader = document_->loader();
  if (loader && SUCCEEDED(loader(FromUtf8(url), &bytes))) images_.Add(url, bytes);
}

void LayoutTree::get_image_size(const char* src, const char*, litehtml::size& size) {
  // IMG boxes carry resolved URLs already; resolving again leaves them as they are.
  SIZE s = ImageSize(images_.Find(ResolveUrl(src)));
  size.width = s.cx;
  size.height = s.cy;
}

void LayoutTree::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
  HDC dc = reinterpret_cast<HDC>(hdc);
  const litehtml::position& c = bg.clip_box;
  if (bg.color.alpha) Fill(dc, c.x, c.y, c.right(), c.bottom(), ColorOf(bg.color));
  if (bg.image.empty()) return;
  GpImage* image = images_.Find(ResolveUrl(bg.image.c_str()));
  if (!image || bg.image_size.width <= 0 || bg.image_size.height <= 0) return;
  GpGraphics* g = nullptr;
  if (GdipCreateFromHDC(dc, &g) != Ok) return;
  GdipSetClipRectI(g, c.x, c.y, c.width, c.height, CombineModeIntersect);
  const int w = bg.image_size.width, h = bg.image_size.height;
  int x0 = bg.position_x, y0 = bg.position_y;
  int x1 = x0 + 1, y1 = y0 + 1;
  const bool repeatX = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_x;
  const bool repeatY = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_y;
  if (repeatX) {
    while (x0 > c.x) x0 -= w;
    x1 = c.right();
  }
  if (repeatY) {
    while (y0 > c.y) y0 -= h;
    y1 = c.bottom();
  }
  // A picture at its own size is copied pixel for pixel; a scaled one is smoothed.
  const SIZE natural = ImageSize(image);
  if (natural.cx == w && natural.cy == h) GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
  for (int y = y0; y < y1; y += h)
    for (int x = x0; x < x1; x += w) GdipDrawImageRectI(g, image, x, y, w, h);
  GdipDeleteGraphics(g);
}

void LayoutTree::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& pos, bool) {
  HDC dc = reinterpret_cast<HDC>(hdc);
  // The three-dimensional styles draw each side in two bands, the outer and the inner, of shades
  // of the side's colour, as the platform draws its sunken and raised edges: a sunken (inset)
  // edge dark at the top and left and light at the bottom and right, the light side's inner band
  // the colour itself (so that it shows on a white page). A side of 1 pixel is its outer band.
  enum Band { kOuter, kInner };
  auto sideColor = [](const litehtml::border& side, bool topLeft, Band band) {
    const COLORREF color = ColorOf(side.color);
    const COLORREF dark = Shade(color, 50), darker = Shade(color, 25), light = Shade(color, 150);
    switch (side.style) {
      case litehtml::border_style_inset:
        if (topLeft) return band == kOuter ? dark : darker;
        return band == kOuter ? light : color;
      case litehtml::border_style_outset:
        if (topLeft) return band == kOuter ? light : color;
        return band == kOuter ? darker : dark;
      case litehtml::border_style_groove:
        return (topLeft == (band == kOuter)) ? dark : light;
      case litehtml::border_style_ridge:
        return (topLeft == (band == kOuter)) ? light : dark;
      default:
        return color;
    }
  };
  auto shown = [](const litehtml::border& side) {
    return side.width > 0 && side.style != litehtml::border_style_none && side.style != litehtml::border_style_hidden;
  };
  auto split = [](const litehtml::border& side) {
    const bool banded = side.style == litehtml::border_style_inset || side.style == litehtml::border_style_outset ||
                        side.style == litehtml::border_style_groove || side.style == litehtml::border_style_ridge;
    const int outer = banded ? (side.width + 1) / 2 : side.width;
    return std::pair<int, int>{outer, side.width - outer};
  };
  const auto [top, topIn] = split(b.top);
  const auto [bottom, bottomIn] = split(b.bottom);
  const auto [left, leftIn] = split(b.left);
  const auto [right, rightIn] = split(b.right);
  // The bottom and right first: the top and left sides take the corners, as the platform's do.
  if (shown(b.bottom)) {
    Fill(dc, pos.x, pos.bottom() - bottom, pos.right(), pos.bottom(), sideColor(b.bottom, false, kOuter));
    if (bottomIn)
      Fill(dc, pos.x + left, pos.bottom() - bottom - bottomIn, pos.right() - right, pos.bottom() - bottom,
           sideColor(b.bottom, false, kInner));
  }
  if (shown(b.right)) {
    Fill(dc, pos.right() - right, pos.y, pos.right(), pos.bottom(), sideColor(b.right, false, kOuter));
    if (rightIn)
      Fill(dc, pos.right() - right - rightIn, pos.y + top, pos.right() - right, pos.bottom() - bottom,
           sideColor(b.right, false, kInner));
  }
  if (shown(b.top)) {
    Fill(dc, pos.x, pos.y, pos.right(), pos.y + top, sideColor(b.top, true, kOuter));
    if (topIn)
      Fill(dc, pos.x + left, pos.y + top, pos.right() - right, pos.y + top + topIn, sideColor(b.top, true, kInner));
  }
  if (shown(b.left)) {
    Fill(dc, pos.x, pos.y, pos.x + left, pos.bottom(), sideColor(b.left, true, kOuter));
    if (leftIn)
      Fill(dc, pos.x + left, pos.y + top, pos.x + left + leftIn, pos.bottom() - bottom,
           sideColor(b.left, true, kInner));
  }
}

void LayoutTree::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  bool start = true;
  for (char& c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (tt == litehtml::text_transform_uppercase || (tt == litehtml::text_transform_capitalize && start)) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    } else if (tt == litehtml::text_transform_lowercase) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    start = !letter && c != '\'';
  }
}

void LayoutTree::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool validX, bool validY) {
  if (!paint_) return;
  clips_.push_back(SaveDC(paint_));
  const int big = 1 << 28;
  litehtml::position p = pos;
  p.x += clipShift_.x;
  p.y += clipShift_.y;
  clipShift_ = POINT{0, 0};
  IntersectClipRect(paint_, validX ? p.x : -big, validY ? p.y : -big, validX ? p.right() : big,
                    validY ? p.bottom() : big);
}

void LayoutTree::del_clip() {
  if (!paint_ || clips_.empty()) return;
  RestoreDC(paint_, clips_.back());
  clips_.pop_back();
}

void LayoutTree::get_client_rect(litehtml::position& client) const {
  SIZE v = layout_->Viewport();
  client = litehtml::position(0, 0, v.cx, v.cy);
}

void LayoutTree::get_media_features(litehtml::media_features& media) const {
  media = ScreenFeatures(layout_->Viewport());
}

// Layout

namespace {

// Whether a box or one of its holders is not shown.
bool Hidden(const litehtml::element* box) {
  for (const litehtml::element* b = box; b; b = b->parent().get())
    if (b->get_display() == litehtml::display_none) return true;
  return false;
}

RECT ToRect(const litehtml::position& p) { return RECT{p.x, p.y, p.right(), p.bottom()}; }

void Move(RECT* r, int dx, int dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}

}  // namespace

Layout::Layout(Document* document) : document_(document), images_(std::make_unique<ImageCache>()) {}

void Layout::ImageArrived(const std::string& url, const std::string& bytes) {
  images_->Add(url, bytes);
  changeNoted_ = false;
  NoteChange();
}
Layout::~Layout() = default;

void Layout::SetViewport(int width, int height) {
  viewport_ = SIZE{std::max(0, width), std::max(0, height)};
  viewportSet_ = true;
  ViewportChanged();
}

void Layout::ViewportChanged() {
  if (document_->styleSheets().MediaChanged()) document_->TouchSheets();
  NoteChange();
}

SIZE Layout::Viewport() {
  if (viewportSet_) return viewport_;
  Window* window = document_->window();
  // A frame's document fills its frame element's content box.
  if (Element* e = window ? window->frameElement() : nullptr; e && e->document()) {
    ElementBoxes boxes;
    if (!e->document()->layout().Boxes(e, &boxes)) return SIZE{0, 0};
    return SIZE{boxes.content.right - boxes.content.left, boxes.content.bottom - boxes.content.top};
  }
  if (window && window->hwnd() && IsWindow(window->hwnd())) {
    RECT r{};
    GetClientRect(window->hwnd(), &r);
    return SIZE{(r.right - r.left) * 100 / zoom_, (r.bottom - r.top) * 100 / zoom_};
  }
  return SIZE{kDefaultWidth, kDefaultHeight};
}

void Layout::NoteStyleChange(const std::vector<Element*>& elements, unsigned long long before, bool subtrees) {
  // Only an unbroken run of such changes right after the last layout can restyle in place.
  if (restyle_.empty() && !restyleBroken_) {
    restyleBroken_ = before != builtVersion_;
  } else if (before != restyleTo_) {
    restyleBroken_ = true;
  }
  restyleTo_ = document_->version();
  for (Element* e : elements) {
    auto [it, added] = restyleAt_.try_emplace(e, restyle_.size());
    if (added)
      restyle_.emplace_back(e, subtrees);
    else
      restyle_[it->second].second = restyle_[it->second].second || subtrees;
  }
}

void Layout::NoteChange() {
  if (changeNoted_) return;
  changeNoted_ = true;
  if (changed_) {
    changed_();
    return;
  }
  // A frame's document is shown by the page holding it.
  Window* window = document_->window();
  if (window && window->parent() && window->parent()->document()) window->parent()->document()->layout().NoteChange();
}

bool Layout::Update() {
  if (!document_->documentElement()) return false;
  if (painting_ && tree_) return true;
  const SIZE viewport = Viewport();
  // A new viewport can change what the page's media queries answer, and so the style.
  if (tree_ && (viewport.cx != builtViewport_.cx || viewport.cy != builtViewport_.cy) &&
      document_->styleSheets().MediaChanged())
    document_->TouchSheets();
  bool rebuild = !tree_ || builtVersion_ != document_->version();
  // Changes of style alone restyle their boxes in the tree there is.
  if (rebuild && tree_ && !restyleBroken_ && restyleTo_ != 0 && restyleTo_ == document_->version()) {
    bool restyled = true;
    for (const auto& [e, subtree] : restyle_) {
      auto* box = dynamic_cast<OwnedBox*>(tree_->BoxOf(e).get());
      if (!box || !box->Restyle(subtree)) {
        restyled = false;
        break;
      }
    }
    if (restyled) {
      rebuild = false;
      builtVersion_ = document_->version();
      builtViewport_ = SIZE{-1, -1};
    }
  }
  restyle_.clear();
  restyleAt_.clear();
  restyleBroken_ = false;
  restyleTo_ = 0;
  if (!rebuild && viewport.cx == builtViewport_.cx && viewport.cy == builtViewport_.cy) return true;
  if (rebuild) {
    auto tree = std::make_unique<LayoutTree>(this);
    tree_ = std::move(tree);
    tree_->Build();
    ++builds_;
    builtVersion_ = document_->version();
  }
  builtViewport_ = viewport;
  tree_->Render(viewport.cx);
  ++layouts_;
  changeNoted_ = false;
  // Scroll positions stay within what there is to scroll.
  SetViewportScroll(viewportScroll_.x, viewportScroll_.y);
  NoteNewBoxes();
  return true;
}

void Layout::NoteNewBoxes() {
  for (Node* n = Node::NextInTree(document_, document_); n; n = Node::NextInTree(n, document_)) {
    Element* e = n->AsElement();
    if (!e || e->behaviors.empty() || boxPlaces_.count(e)) continue;
    ElementBoxes boxes;
    if (!Boxes(e, &boxes)) continue;
    RECT place = boxes.border;
    Move(&place, -viewportScroll_.x, -viewportScroll_.y);
    boxPlaces_.emplace(e, place);
  }
}

void Layout::FireBoxChanges() {
  if (painting_ || firingBoxes_ || !Update()) return;
  std::unordered_map<const Element*, RECT> now;
  std::vector<std::pair<Ref<Element>, int>> changed;  // 1 moved, 2 resized
  for (Node* n = Node::NextInTree(document_, document_); n; n = Node::NextInTree(n, document_)) {
    Element* e = n->AsElement();
    if (!e || e->behaviors.empty()) continue;
    ElementBoxes boxes;
    if (!Boxes(e, &boxes)) continue;
    RECT place = boxes.border;
    Move(&place, -viewportScroll_.x, -viewportScroll_.y);
    if (auto seen = boxPlaces_.find(e); seen != boxPlaces_.end()) {
      const RECT& was = seen->second;
      const int what = (was.left != place.left || was.top != place.top ? 1 : 0) |
                       (was.right - was.left != place.right - place.left ||
                                was.bottom - was.top != place.bottom - place.top
                            ? 2
                            : 0);
      if (what) changed.emplace_back(e, what);
    }
    now.emplace(e, place);
  }
  boxPlaces_ = std::move(now);
  if (changed.empty()) return;
  // A handler may change the document or end it: the document stays while they run, and what they
  // move is told at the next call.
  Ref<Document> hold(document_);
  firingBoxes_ = true;
  for (const auto& [element, what] : changed) {
    if (what & 2) FireEvent(element.get(), u"resize", nullptr, false);
    if (what & 1) FireEvent(element.get(), u"move", nullptr, false);
  }
  firingBoxes_ = false;
}

bool Layout::Boxes(Element* element, ElementBoxes* out) {
  if (!element || !Update()) return false;
  if (element->Is(u"TR")) {
    // A row's box is where its cells stand.
    bool any = false;
    RECT all{};
    for (Node* c : element->children()) {
      Element* cell = c->AsElement();
      ElementBoxes cb;
      if (!cell || !(cell->Is(u"TD") || cell->Is(u"TH")) || !Boxes(cell, &cb)) continue;
      all = any ? RECT{std::min(all.left, cb.border.left), std::min(all.top, cb.border.top),
                       std::max(all.right, cb.border.right), std::max(all.bottom, cb.border.bottom)}
                : cb.border;
      any = true;
    }
    if (any) {
      *out = ElementBoxes{};
      out->border = out->padding = out->content = all;
      return true;
    }
  }
  litehtml::element::ptr box = tree_->BoxOf(element);
  if (!box || Hidden(box.get())) return false;
  litehtml::position content;
  if (box->get_display() != litehtml::display_inline) {
    content = box->get_placement();
  } else {
    // An inline element: the union of its line boxes, which stand in its parent's coordinates.
    litehtml::position::vector lines;
    box->get_inline_boxes(lines);
    litehtml::element::ptr parent = box->parent();
    litehtml::position origin = parent ? parent->get_placement() : litehtml::position();
    if (lines.empty()) {
      content = box->get_placement();
    } else {
      RECT all{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
      for (const auto& l : lines) {
        all.left = std::min(all.left, origin.x + l.x);
        all.top = std::min(all.top, origin.y + l.y);
        all.right = std::max(all.right, origin.x + l.right());
        all.bottom = std::max(all.bottom, origin.y + l.bottom());
      }
      // Line boxes are border boxes.
      out->inlineBox = true;
      out->border = all;
      out->padding = RECT{all.left + box->border_left(), all.top + box->border_top(),
                          all.right - box->border_right(), all.bottom - box->border_bottom()};
      out->content = RECT{out->padding.left + box->padding_left(), out->padding.top + box->padding_top(),
                          out->padding.right - box->padding_right(), out->padding.bottom - box->padding_bottom()};
    }
  }
  if (!out->inlineBox) {
    out->content = ToRect(content);
    out->padding = RECT{content.x - box->padding_left(), content.y - box->padding_top(),
                        content.right() + box->padding_right(), content.bottom() + box->padding_bottom()};
    out->border = RECT{out->padding.left - box->border_left(), out->padding.top - box->border_top(),
                       out->padding.right + box->border_right(), out->padding.bottom + box->border_bottom()};
  }
  if (!out->inlineBox)
    if (auto* owned = dynamic_cast<OwnedBox*>(box.get())) out->scrollBars = owned->bars;
  // Scrolled holders move what they hold.
  for (litehtml::element::ptr p = box->parent(); p; p = p->parent()) {
    POINT s = tree_->ScrollOf(p.get());
    for (RECT* r : {&out->border, &out->padding, &out->content}) Move(r, -s.x, -s.y);
  }
  return true;
}


SIZE Layout::DocumentSize() {
  SIZE v = Viewport();
  if (!Update()) return v;
  return SIZE{std::max<LONG>(v.cx, tree_->page()->width()), std::max<LONG>(v.cy, tree_->page()->height())};
}

SIZE Layout::ScrollSize(Element* element) {
  ElementBoxes boxes;
  if (!Boxes(element, &boxes)) return SIZE{0, 0};
  const SIZE bars = boxes.scrollBars;
  const SIZE client{boxes.padding.right - boxes.padding.left - bars.cx,
                    boxes.padding.bottom - boxes.padding.top - bars.cy};
  litehtml::element::ptr box = tree_->BoxOf(element);
  // Children stand in the content box; the extent counts from the padding box (whose right and
  // bottom hold the scroll bars).
  int right = 0, bottom = 0;
  Extent(box.get(), box->padding_left(), box->padding_top(), &right, &bottom);
  return SIZE{std::max<LONG>(client.cx, right + box->padding_right() - bars.cx),
              std::max<LONG>(client.cy, bottom + box->padding_bottom() - bars.cy)};
}

ScrollBar::Part ScrollBar::PartAt(POINT at) const {
  if (at.x < rect.left || at.y < rect.top || at.x >= rect.right || at.y >= rect.bottom) return kNone;
  const int along = vertical ? at.y - rect.top : at.x - rect.left;
  const int length = vertical ? rect.bottom - rect.top : rect.right - rect.left;
  if (along < arrow) return kLineUp;
  if (along >= length - arrow) return kLineDown;
  if (!thumbLength) return kNone;
  if (along < thumbStart) return kPageUp;
  return along < thumbStart + thumbLength ? kThumb : kPageDown;
}

int ScrollBar::ScrollForThumb(int start) const {
  const int length = vertical ? rect.bottom - rect.top : rect.right - rect.left;
  const int room = length - 2 * arrow - thumbLength;
  if (room <= 0 || !thumbLength) return 0;
  const int offset = std::clamp(start - arrow, 0, room);
  return (offset * range + room / 2) / room;
}

bool Layout::ScrollBarOf(Element* element, bool vertical, ScrollBar* out) {
  ElementBoxes boxes;
  if (!Boxes(element, &boxes)) return false;
  const SIZE bars = boxes.scrollBars;
  const int thickness = vertical ? bars.cx : bars.cy;
  if (thickness <= 0) return false;
  RECT p = boxes.padding;
  Move(&p, -viewportScroll_.x, -viewportScroll_.y);
  ScrollBar bar;
  bar.element = element;
  bar.vertical = vertical;
  bar.rect = vertical ? RECT{p.right - bars.cx, p.top, p.right, p.bottom - bars.cy}
                      : RECT{p.left, p.bottom - bars.cy, p.right - bars.cx, p.bottom};
  const SIZE content = ScrollSize(element);
  const SIZE client{p.right - p.left - bars.cx, p.bottom - p.top - bars.cy};
  bar.page = std::max<int>(0, vertical ? client.cy : client.cx);
  bar.range = std::max<int>(0, vertical ? content.cy - client.cy : content.cx - client.cx);
  const int length = vertical ? bar.rect.bottom - bar.rect.top : bar.rect.right - bar.rect.left;
  bar.arrow = std::max(0, std::min(thickness, length / 2));
  const int track = length - 2 * bar.arrow;
  constexpr int kMinThumb = 8;
  if (bar.range > 0 && track >= kMinThumb) {
    const POINT s = ElementScroll(element);
    bar.thumbLength = std::max(kMinThumb, static_cast<int>(static_cast<long long>(track) * bar.page / (bar.page + bar.range)));
    const int room = track - bar.thumbLength;
    bar.thumbStart = bar.arrow + static_cast<int>(static_cast<long long>(room) * std::min<int>(vertical ? s.y : s.x, bar.range) / bar.range);
  }
  *out = bar;
  return true;
}

bool Layout::ScrollBarAt(int clientX, int clientY, ScrollBar* out) {
  const POINT at{clientX, clientY};
  for (Element* e = ElementFromPoint(clientX, clientY); e; e = e->parentElement())
    for (bool vertical : {true, false})
      if (ScrollBarOf(e, vertical, out) && at.x >= out->rect.left && at.x < out->rect.right && at.y >= out->rect.top &&
          at.y < out->rect.bottom)
        return true;
  return false;
}

void Layout::PaintScrollBars(HDC dc) {
  for (Element* e : tree_->scrollers()) {
    litehtml::element::ptr box = tree_->BoxOf(e);
    if (!box || !box->is_visible()) continue;
    ScrollBar bars[2];
    const bool vertical = ScrollBarOf(e, true, &bars[0]), horizontal = ScrollBarOf(e, false, &bars[1]);
    if (!vertical && !horizontal) continue;
    const int saved = SaveDC(dc);
    // Boxes that clip what they hold clip its bars too.
    for (Element* p = e->parentElement(); p && !IsViewportElement(p); p = p->parentElement()) {
      litehtml::element::ptr holder = tree_->BoxOf(p);
      ElementBoxes clip;
      if (!holder || holder->get_overflow() == litehtml::overflow_visible || !Boxes(p, &clip)) continue;
      Move(&clip.padding, -viewportScroll_.x, -viewportScroll_.y);
      IntersectClipRect(dc, clip.padding.left, clip.padding.top, clip.padding.right - clip.scrollBars.cx,
                        clip.padding.bottom - clip.scrollBars.cy);
    }
    for (const ScrollBar& bar : bars) {
      if (!bar.element) continue;
      RECT r = bar.rect;
      RECT first = r, last = r;
      if (bar.vertical) {
        first.bottom = r.top + bar.arrow;
        last.top = r.bottom - bar.arrow;
      } else {
        first.right = r.left + bar.arrow;
        last.left = r.right - bar.arrow;
      }
      const UINT inactive = bar.range > 0 ? 0 : DFCS_INACTIVE;
      FillRect(dc, &r, GetSysColorBrush(COLOR_SCROLLBAR));
      DrawFrameControl(dc, &first, DFC_SCROLL, (bar.vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | inactive);
      DrawFrameControl(dc, &last, DFC_SCROLL, (bar.vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | inactive);
      if (bar.thumbLength) {
        RECT thumb = r;
        if (bar.vertical) {
          thumb.top = r.top + bar.thumbStart;
          thumb.bottom = thumb.top + bar.thumbLength;
        } else {
          thumb.left = r.left + bar.thumbStart;
          thumb.right = thumb.left + bar.thumbLength;
        }
        FillRect(dc, &thumb, GetSysColorBrush(COLOR_3DFACE));
        DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
      }
    }
    if (vertical && horizontal) {
      // The corner between the two bars.
      RECT corner{bars[0].rect.left, bars[1].rect.top, bars[0].rect.right, bars[1].rect.bottom};
      FillRect(dc, &corner, GetSysColorBrush(COLOR_3DFACE));
    }
    RestoreDC(dc, saved);
  }
}

void Layout::SetViewportScroll(int x, int y) {
  SIZE v = Viewport();
  POINT before = viewportScroll_;
  if (tree_) {
    const int maxX = std::max(0, tree_->page()->width() - static_cast<int>(v.cx));
    const int maxY = std::max(0, tree_->page()->height() - static_cast<int>(v.cy));
    x = std::clamp(x, 0, maxX);
    y = std::clamp(y, 0, maxY);
  } else {
    x = std::max(0, x);
    y = std::max(0, y);
  }
  viewportScroll_ = POINT{x, y};
  if (before.x != x || before.y != y) {
    changeNoted_ = false;
    NoteChange();
    Scrolled(nullptr);
  }
}

void Layout::Scrolled(Element* element) {
  // Whatever moved it (script, the wheel, a scroll bar, a relayout that left less to scroll), the
  // page's window raises the scroll event.
  if (Window* window = document_->window()) window->NoteScroll(element ? static_cast<Node*>(element) : document_);
}

POINT Layout::ElementScroll(const Element* element) const {
  auto it = scrolls_.find(element);
  return it == scrolls_.end() ? POINT{0, 0} : it->second;
}

void Layout::SetElementScroll(Element* element, int x, int y) {
  if (IsViewportElement(element)) {
    Update();
    SetViewportScroll(x, y);
    return;
  }
  ElementBoxes boxes;
  if (!Boxes(element, &boxes)) return;
  litehtml::element::ptr box = tree_->BoxOf(element);
  if (box->get_overflow() == litehtml::overflow_visible) return;  // nothing to scroll
  SIZE content = ScrollSize(element);
  const int maxX = std::max<int>(0, content.cx - (boxes.padding.right - boxes.padding.left - boxes.scrollBars.cx));
  const int maxY = std::max<int>(0, content.cy - (boxes.padding.bottom - boxes.padding.top - boxes.scrollBars.cy));
  POINT now{std::clamp(x, 0, maxX), std::clamp(y, 0, maxY)};
  POINT before = ElementScroll(element);
  if (now.x == before.x && now.y == before.y) return;
  if (now.x || now.y) scrolls_[element] = now;
  else scrolls_.erase(element);
  changeNoted_ = false;
  NoteChange();
  Scrolled(element);
}

void Layout::ScrollIntoView(Element* element, bool alignTop) {
  ElementBoxes boxes;
  if (!Boxes(element, &boxes)) return;
  // Each scrolled holder, innermost first, then the viewport.
  for (Element* p = element->parentElement(); p && !IsViewportElement(p); p = p->parentElement()) {
    litehtml::element::ptr box = tree_->BoxOf(p);
    if (!box || box->get_overflow() == litehtml::overflow_visible) continue;
    ElementBoxes holder;
    if (!Boxes(p, &holder) || !Boxes(element, &boxes)) continue;
    POINT s = ElementScroll(p);
    const int height = holder.padding.bottom - holder.padding.top - holder.scrollBars.cy;
    const int top = boxes.border.top - holder.padding.top + s.y;
    const int y = alignTop ? top : top + (boxes.border.bottom - boxes.border.top) - height;
    SetElementScroll(p, s.x, y);
  }
  if (!Boxes(element, &boxes)) return;
  SIZE v = Viewport();
  const int y = alignTop ? boxes.border.top : boxes.border.bottom - v.cy;
  SetViewportScroll(viewportScroll_.x, y);
}

namespace {

// The scroll position nearest to `scroll` that shows the span [start, end) of a content in a room
// of `room` pixels: unchanged when it shows, else the span's near edge at the room's edge (its
// start when it is longer than the room).
int RevealAlong(int scroll, int start, int end, int room) {
  if (start >= scroll && end <= scroll + room) return scroll;
  if (start < scroll || end - start > room) return start;
  return end - room;
}

}  // namespace

void Layout::Reveal(Element* element) {
  ElementBoxes boxes;
  if (!Boxes(element, &boxes)) return;
  RevealBox(element, boxes.border);
}

void Layout::RevealBox(Element* element, RECT box) {
  for (Element* p = element->parentElement(); p && !IsViewportElement(p); p = p->parentElement()) {
    litehtml::element::ptr holder = tree_->BoxOf(p);
    ElementBoxes room;
    if (!holder || holder->get_overflow() == litehtml::overflow_visible || !Boxes(p, &room)) continue;
    const POINT before = ElementScroll(p);
    const RECT& in = room.padding;
    const int x = RevealAlong(before.x, box.left - in.left + before.x, box.right - in.left + before.x,
                              in.right - in.left - room.scrollBars.cx);
    const int y = RevealAlong(before.y, box.top - in.top + before.y, box.bottom - in.top + before.y,
                              in.bottom - in.top - room.scrollBars.cy);
    SetElementScroll(p, x, y);
    const POINT after = ElementScroll(p);
    Move(&box, before.x - after.x, before.y - after.y);
  }
  const SIZE v = Viewport();
  const POINT before = viewportScroll_;
  SetViewportScroll(RevealAlong(before.x, box.left, box.right, v.cx), RevealAlong(before.y, box.top, box.bottom, v.cy));
  // In a frame, the frame's page shows the box where it now stands in the frame.
  Window* window = document_->window();
  Element* e = window ? window->frameElement() : nullptr;
  if (!e || !e->document()) return;
  Document* outer = e->document();
  ElementBoxes frame;
  if (!outer->layout().Boxes(e, &frame)) return;
  Move(&box, frame.content.left - viewportScroll_.x, frame.content.top - viewportScroll_.y);
  outer->layout().RevealBox(e, box);
}

Element* Layout::ElementFromPoint(int clientX, int clientY, bool deep, POINT* where) {
  if (where) *where = POINT{clientX, clientY};
  SIZE v = Viewport();
  if (clientX < 0 || clientY < 0 || clientX >= v.cx || clientY >= v.cy || !Update()) return nullptr;
  const int x = clientX + viewportScroll_.x, y = clientY + viewportScroll_.y;
  litehtml::element::ptr hit = tree_->page()->root()->get_element_by_point(x, y, clientX, clientY);
  Element* found = nullptr;
  for (litehtml::element* b = hit.get(); b && !found; b = b->parent().get()) found = OwnerOf(b);
  // Below and beside the body's box the root takes the point.
  if (!found) found = document_->documentElement();
  // Positioned boxes paint above the flow (those of a negative z-index below it). One with a
  // z-index makes a stacking context: what it holds stands above it and among its own, and it
  // stands among its holder's by its z-index (a higher above a lower, a later above an earlier).
  // The topmost under the point takes it, and in it the deepest element there.
  if (positionedVersion_ != builtVersion_) {
    positioned_.clear();
    std::unordered_map<const Element*, size_t> contexts;  // positioned elements with a z-index
    size_t order = 0;
    for (Node* n = document_->children().empty() ? nullptr : document_->children().front(); n;
         n = Node::NextInTree(n, document_)) {
      Element* e = n->AsElement();
      if (!e) continue;
      const Text position = ComputedValue(e, u"position");
      if (position.empty() || position == u"static") continue;
      const Text z = ComputedValue(e, u"z-index");
      const bool hasZ = !z.empty() && z != u"auto";
      Positioned p{e, {}};
      for (Element* a = e->parentElement(); a; a = a->parentElement())
        if (auto it = contexts.find(a); it != contexts.end()) {
          p.key = positioned_[it->second].key;
          break;
        }
      p.key.push_back({hasZ ? std::strtol(ToUtf8(z).c_str(), nullptr, 10) : 0L, order++});
      if (hasZ) contexts[e] = positioned_.size();
      positioned_.push_back(std::move(p));
    }
    positionedVersion_ = builtVersion_;
  }
  auto under = [&](Element* e) {
    ElementBoxes b;
    return Boxes(e, &b) && x >= b.border.left && x < b.border.right && y >= b.border.top && y < b.border.bottom &&
           ComputedValue(e, u"visibility") != u"hidden";
  };
  const Positioned* top = nullptr;
  for (const Positioned& p : positioned_)
    if (p.key.front().first >= 0 && (!top || !(p.key < top->key)) && under(p.element)) top = &p;
  if (top && !top->element->Contains(found)) {
    found = top->element;
    for (Node* n = found->children().empty() ? nullptr : found->children().front(); n;
         n = Node::NextInTree(n, top->element))
      if (Element* e = n->AsElement(); e && under(e)) found = e;
  }
  // An element whose painter tests hits itself takes the point only where the painter says so.
  for (Element* e = found; e; e = e->parentElement()) {
    if (e->behaviors.empty()) continue;
    for (const Painter& p : PaintersOf(e)) {
      if (!(p.info.lFlags & HTMLPAINTER_HITTEST)) continue;
      ElementBoxes boxes;
      if (!Boxes(e, &boxes)) continue;
      BOOL hit = FALSE;
      LONG part = 0;
      p.painter->HitTestPoint(POINT{x - boxes.border.left, y - boxes.border.top}, &hit, &part);
      if (!hit) found = e->parentElement() ? e->parentElement() : found;
      break;
    }
  }
  if (deep && found && found->contentWindow && found->contentWindow->document()) {
    ElementBoxes boxes;
    if (Boxes(found, &boxes)) {
      const int fx = x - boxes.content.left, fy = y - boxes.content.top;
      if (fx >= 0 && fy >= 0 && fx < boxes.content.right - boxes.content.left &&
          fy < boxes.content.bottom - boxes.content.top)
        if (Element* inner = found->contentWindow->document()->layout().ElementFromPoint(fx, fy, true, where))
          return inner;
    }
  }
  return found;
}

HFONT Layout::FontOf(Element* element) {
  if (!Update()) return nullptr;
  litehtml::element::ptr box = tree_->BoxOf(element);
  auto* font = box ? reinterpret_cast<Font*>(box->get_font()) : nullptr;
  return font ? font->handle : nullptr;
}

int Layout::FontSize(Element* element) {
  if (!Update()) return 16;
  litehtml::element::ptr box = tree_->BoxOf(element);
  return box ? box->get_font_size() : 16;
}

namespace {

// The canvas: the root's background, else the body's, else the window's colour.
COLORREF CanvasColor(Document* document) {
  for (Element* e : {document->documentElement(), document->body()}) {
    if (!e) continue;
    Text value = ComputedValue(e, u"background-color");
    if (value.empty() || value == u"transparent") continue;
    litehtml::web_color c = litehtml::web_color::from_string(ToUtf8(value).c_str(), nullptr);
    return ColorOf(c);
  }
  return RGB(255, 255, 255);
}

}  // namespace

void Layout::CallPainter(const Painter& p, HDC dc, RECT bounds, const RECT& update) {
  if (p.info.lFlags & HTMLPAINTER_EXPAND) {
    bounds.left -= p.info.rcExpand.left;
    bounds.top -= p.info.rcExpand.top;
    bounds.right += p.info.rcExpand.right;
    bounds.bottom += p.info.rcExpand.bottom;
  }
  auto [place, added] = painterPlaces_.try_emplace(p.painter.get(), bounds);
  const bool known = !added;
  const RECT before = place->second;
  place->second = bounds;
  const SIZE size{bounds.right - bounds.left, bounds.bottom - bounds.top};
  if (!known || before.right - before.left != size.cx || before.bottom - before.top != size.cy)
    p.painter->OnResize(size);
  if ((p.info.lFlags & HTMLPAINTER_OVERLAY) && (!known || before.left != bounds.left || before.top != bounds.top)) {
    Ref<IHTMLPainterOverlay> overlay;
    if (SUCCEEDED(p.painter->QueryInterface(IID_IHTMLPainterOverlay, reinterpret_cast<void**>(overlay.Out()))) &&
        overlay)
      overlay->OnMove(bounds);
  }
  const int saved = SaveDC(dc);
  // Unless it says it clips itself, a painter draws only inside its bounds.
  if (!(p.info.lFlags & HTMLPAINTER_NOPHYSICALCLIP)) IntersectClipRect(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
  p.painter->Draw(bounds, update, 0, (p.info.lFlags & HTMLPAINTER_NODC) ? nullptr : dc, nullptr);
  RestoreDC(dc, saved);
}

const std::vector<Painter>& Layout::PaintersWhilePainting(const Element* element) {
  static const std::vector<Painter> kNone;
  if (element->behaviors.empty()) return kNone;
  if (!paintDepth_) {
    askedPainters_ = PaintersOf(element);
    return askedPainters_;
  }
  auto [at, added] = paintPainters_.try_emplace(element);
  if (added) at->second = PaintersOf(element);
  return at->second;
}

void Layout::PaintLayer(HDC dc, const RECT& clip, const std::vector<Element*>& hosts, bool (*in)(const Painter&)) {
  // Elements in document order; each one's painters of the layer in attach order.
  for (Element* e : hosts) {
    const std::vector<Painter>& painters = PaintersWhilePainting(e);
    ElementBoxes boxes;
    bool placed = false;
    for (const Painter& p : painters) {
      if (!in(p)) continue;
      if (!placed && !(placed = Boxes(e, &boxes))) break;
      RECT bounds = boxes.border;
      Move(&bounds, -viewportScroll_.x, -viewportScroll_.y);
      CallPainter(p, dc, bounds, clip);
    }
  }
}

void Layout::SetZoom(int percent) {
  percent = std::clamp(percent, 10, 1000);
  if (percent == zoom_) return;
  zoom_ = percent;
  changeNoted_ = false;
  NoteChange();
}

void Layout::Paint(HDC dc, const RECT& clip) {
  if (zoom_ == 100) {
    PaintPage(dc, clip);
    return;
  }
  // The page's pixels under the clip, painted at their own size and stretched onto the device.
  const RECT page{clip.left * 100 / zoom_, clip.top * 100 / zoom_, (clip.right * 100 + zoom_ - 1) / zoom_,
                  (clip.bottom * 100 + zoom_ - 1) / zoom_};
  const int w = page.right - page.left, h = page.bottom - page.top;
  if (w <= 0 || h <= 0) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  HDC memory = CreateCompatibleDC(dc);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    DeleteDC(memory);
    return;
  }
  HGDIOBJ old = SelectObject(memory, bitmap);
  SetViewportOrgEx(memory, -page.left, -page.top, nullptr);
  PaintPage(memory, page);
  SetViewportOrgEx(memory, 0, 0, nullptr);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
  SetStretchBltMode(dc, HALFTONE);
  StretchBlt(dc, page.left * zoom_ / 100, page.top * zoom_ / 100, w * zoom_ / 100, h * zoom_ / 100, memory, 0, 0, w, h,
             SRCCOPY);
  RestoreDC(dc, saved);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

void Layout::PaintPage(HDC dc, const RECT& clip) {
  // Painters asked during the paint hold until the outermost paint ends; a paint inside a
  // painter's drawing shares them.
  ++paintDepth_;
  struct EndPaint {
    Layout* layout;
    ~EndPaint() {
      if (!--layout->paintDepth_) layout->paintPainters_.clear();
    }
  } endPaint{this};
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
  Fill(dc, clip.left, clip.top, clip.right, clip.bottom, CanvasColor(document_));
  if (Update()) {
    painting_ = true;
    // The elements with behaviors, which may paint in the layers around the page's own.
    std::vector<Element*> hosts;
    for (Node* n = Node::NextInTree(document_, document_); n; n = Node::NextInTree(n, document_))
      if (Element* e = n->AsElement(); e && !e->behaviors.empty()) hosts.push_back(e);
    paintPainters_.reserve(hosts.size());
    auto overlay = [](const Painter& p) { return (p.info.lFlags & HTMLPAINTER_OVERLAY) != 0; };
    PaintLayer(dc, clip, hosts, [](const Painter& p) {
      return !(p.info.lFlags & HTMLPAINTER_OVERLAY) && p.info.lZOrder == HTMLPAINT_ZORDER_BELOW_FLOW;
    });
    tree_->Draw(dc, -viewportScroll_.x, -viewportScroll_.y, clip);
    PaintScrollBars(dc);
    PaintLayer(dc, clip, hosts, [](const Painter& p) {
      return !(p.info.lFlags & HTMLPAINTER_OVERLAY) &&
             (p.info.lZOrder == HTMLPAINT_ZORDER_ABOVE_FLOW || p.info.lZOrder == HTMLPAINT_ZORDER_ABOVE_CONTENT);
    });
    PaintLayer(dc, clip, hosts, [](const Painter& p) {
      return !(p.info.lFlags & HTMLPAINTER_OVERLAY) && p.info.lZOrder == HTMLPAINT_ZORDER_WINDOW_TOP;
    });
    // Overlays stand above everything of the page.
    PaintLayer(dc, clip, hosts, overlay);
    painting_ = false;
    DrawFocus(document_, dc);
  }
  DrawOpenList(document_, dc);
  RestoreDC(dc, saved);
  changeNoted_ = false;
}

}  // namespace html
