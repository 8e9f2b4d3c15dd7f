// Layout and painting: a 1 MB page loaded (parse, script-free, layout and paint) and laid out
// and painted again, a 2,000-element page laid out and painted again after one style change,
// pages 10,000 and 20,000 elements wide re-styled after one class change and walked by script
// (twice as wide should cost about twice as much), and the frames per second of a page whose
// script moves an element on every frame. Each beside litehtml's own work on the same document
// alone (its parse, layout and drawing through a plain GDI container), our overhead being the
// ratio; the 1 MB load also beside `chromium --headless --dump-dom` of the same file when that
// browser is installed.
#include <benchmark/benchmark.h>
#include <litehtml.h>
#include <platform/gdi.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "html/document.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/window.h"

namespace html {
namespace {

constexpr int kWidth = 1024, kHeight = 768;

std::string MegabytePage() {
  std::string page = "<html><head><style>.c{color:#333;margin:4px;padding:2px;border:1px solid #ccc}</style></head><body>";
  int i = 0;
  while (page.size() < (1u << 20)) {
    page += "<div class=\"c\" id=\"d" + std::to_string(i++) +
            "\"><p>Some text with <b>bold</b> and <a href=\"x.htm\">a link</a>.</p><ul><li>one<li>two</ul></div>\n";
  }
  return page + "</body></html>";
}

std::string TwoThousandElements() {
  std::string page = "<html><body style='margin:0'>";
  for (int i = 0; i < 500; ++i)
    page += "<div id=d" + std::to_string(i) + " style='padding:2px'><span>item " + std::to_string(i) +
            "</span><b>x</b><i>y</i></div>";
  return page + "</body></html>";
}

const char kMovingPage[] =
    "<html><body style='margin:0'><div style='height:300px;background:#eee'>Background text</div>"
    "<div id=m style='position:absolute;left:0;top:50px;width:40px;height:40px;background:#f00'></div></body></html>";

// A device context with a 32-bit picture of the viewport.
struct Canvas {
  Canvas() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

// litehtml alone: the least container that measures and draws through the same GDI.
class PlainContainer final : public litehtml::document_container {
 public:
  PlainContainer() : measure_(CreateCompatibleDC(nullptr)) {}
  ~PlainContainer() { DeleteDC(measure_); }
  litehtml::uint_ptr create_font(const char*, int size, int weight, litehtml::font_style italic, unsigned int,
                                 litehtml::font_metrics* fm) override {
    LOGFONTW lf{};
    lf.lfHeight = -size;
    lf.lfWeight = weight;
    lf.lfItalic = italic == litehtml::fontStyleItalic;
    const char16_t face[] = u"Times New Roman";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    if (fm) {
      HGDIOBJ old = SelectObject(measure_, font);
      TEXTMETRICW tm{};
      GetTextMetricsW(measure_, &tm);
      SelectObject(measure_, old);
      fm->ascent = tm.tmAscent;
      fm->descent = tm.tmDescent;
      fm->height = tm.tmHeight;
      fm->x_height = tm.tmAscent / 2;
      fm->draw_spaces = false;
    }
    return reinterpret_cast<litehtml::uint_ptr>(font);
  }
  void delete_font(litehtml::uint_ptr font) override { DeleteObject(reinterpret_cast<HFONT>(font)); }
  int text_width(const char* text, litehtml::uint_ptr font) override {
    std::u16string t = FromUtf8(text);
    HGDIOBJ old = SelectObject(measure_, reinterpret_cast<HFONT>(font));
    SIZE size{};
    GetTextExtentPoint32W(measure_, reinterpret_cast<LPCWSTR>(t.c_str()), static_cast<int>(t.size()), &size);
    SelectObject(measure_, old);
    return size.cx;
  }
  void draw_text(litehtml::uint_ptr hdc, const char* text, litehtml::uint_ptr font, litehtml::web_color color,
                 const litehtml::position& pos) override {
    HDC dc = reinterpret_cast<HDC>(hdc);
    std::u16string t = FromUtf8(text);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(font));
    SetTextColor(dc, RGB(color.red, color.green, color.blue));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, pos.x, pos.y, reinterpret_cast<LPCWSTR>(t.c_str()), static_cast<int>(t.size()));
    SelectObject(dc, old);
  }
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 16; }
  const char* get_default_font_name() const override { return "Times New Roman"; }
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
  void load_image(const char*, const char*, bool) override {}
  void get_image_size(const char*, const char*, litehtml::size& size) override { size = litehtml::size(); }
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
    if (!bg.color.alpha) return;
    RECT r{bg.clip_box.x, bg.clip_box.y, bg.clip_box.right(), bg.clip_box.bottom()};
    HBRUSH brush = CreateSolidBrush(RGB(bg.color.red, bg.color.green, bg.color.blue));
    FillRect(reinterpret_cast<HDC>(hdc), &r, brush);
    DeleteObject(brush);
  }
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& p, bool) override {
    HBRUSH brush = CreateSolidBrush(RGB(b.top.color.red, b.top.color.green, b.top.color.blue));
    RECT sides[] = {{p.x, p.y, p.right(), p.y + b.top.width},
                    {p.x, p.bottom() - b.bottom.width, p.right(), p.bottom()},
                    {p.x, p.y, p.x + b.left.width, p.bottom()},
                    {p.right() - b.right.width, p.y, p.right(), p.bottom()}};
    for (const RECT& r : sides) FillRect(reinterpret_cast<HDC>(hdc), &r, brush);
    DeleteObject(brush);
  }
  void set_caption(const char*) override {}
  void set_base_url(const char*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
  void set_cursor(const char*) override {}
  void transform_text(litehtml::tstring&, litehtml::text_transform) override {}
  void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
  void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
  void del_clip() override {}
  void get_client_rect(litehtml::position& client) const override { client = litehtml::position(0, 0, kWidth, kHeight); }
  std::shared_ptr<litehtml::element> create_element(const char*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    media.width = media.device_width = kWidth;
    media.height = media.device_height = kHeight;
    media.color = 8;
    media.resolution = 96;
  }
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }

 private:
  HDC measure_;
};

litehtml::context& MasterContext() {
  static litehtml::context context = [] {
    litehtml::context c;
    c.load_master_stylesheet(
        "html,body,div,p,ul,li{display:block}li{display:list-item}head,style,script{display:none}"
        "b{font-weight:bold}i{font-style:italic}a{color:#00f;text-decoration:underline}");
    return c;
  }();
  return context;
}

// litehtml parses, lays out and draws the document.
void LitehtmlAlone(benchmark::State& state, const std::string& page) {
  PlainContainer container;
  Canvas canvas;
  litehtml::position clip(0, 0, kWidth, kHeight);
  for (auto _ : state) {
    auto doc = litehtml::document::createFromUTF8(page.c_str(), &container, &MasterContext());
    doc->render(kWidth);
    doc->draw(reinterpret_cast<litehtml::uint_ptr>(canvas.dc), 0, 0, &clip);
  }
}

// Our page: the document (parsed once) laid out again from its tree and painted.
struct OurPage {
  explicit OurPage(const std::string& page) {
    window = Window::Create();
    window->Load(FromUtf8(page), u"zel:/bench/page.htm");
    window->document()->layout().SetViewport(kWidth, kHeight);
  }
  ~OurPage() { window->Close(); }
  Ref<Window> window;
};

void BM_LitehtmlAlone_Megabyte(benchmark::State& state) {
  LitehtmlAlone(state, MegabytePage());
}
BENCHMARK(BM_LitehtmlAlone_Megabyte)->Unit(benchmark::kMillisecond);

// What a navigation to the page costs us up to a painted document.
void BM_Load_Megabyte(benchmark::State& state) {
  const std::string markup = MegabytePage();
  const Text text = FromUtf8(markup);
  Canvas canvas;
  for (auto _ : state) {
    Ref<Window> window = Window::Create();
    window->Load(text, u"zel:/bench/page.htm");
    window->document()->layout().SetViewport(kWidth, kHeight);
    window->document()->layout().Paint(canvas.dc, RECT{0, 0, kWidth, kHeight});
    window->Close();
  }
  // The reference browser on the same file, once (its start-up included), when installed.
  if (std::system("command -v chromium > /dev/null 2>&1") == 0) {
    char folder[] = "/tmp/zelcc-bench-chromium-XXXXXX";
    if (mkdtemp(folder)) {
      const std::string dir = folder;
      std::ofstream(dir + "/page.html") << markup;
      const std::string command =
          "chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
          "--disable-component-update --disable-sync --no-first-run --user-data-dir=" +
          dir + "/profile --dump-dom " + dir + "/page.html > /dev/null 2>&1";
      const auto start = std::chrono::steady_clock::now();
      if (std::system(command.c_str()) == 0)
        state.counters["chromium_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::system(("rm -rf '" + dir + "'").c_str());
    }
  }
}
BENCHMARK(BM_Load_Megabyte)->Unit(benchmark::kMillisecond);

void BM_LayoutAndPaint_Megabyte(benchmark::State& state) {
  OurPage page(MegabytePage());
  Canvas canvas;
  Document* d = page.window->document();
  for (auto _ : state) {
    d->Touch();
    d->layout().Paint(canvas.dc, RECT{0, 0, kWidth, kHeight});
  }
}
BENCHMARK(BM_LayoutAndPaint_Megabyte)->Unit(benchmark::kMillisecond);

// litehtml's layout and drawing of the parsed 2,000-element document: what a style change costs
// it at the least.
void BM_LitehtmlRelayout_2000(benchmark::State& state) {
  PlainContainer container;
  Canvas canvas;
  litehtml::position clip(0, 0, kWidth, kHeight);
  auto doc = litehtml::document::createFromUTF8(TwoThousandElements().c_str(), &container, &MasterContext());
  for (auto _ : state) {
    doc->render(kWidth);
    doc->draw(reinterpret_cast<litehtml::uint_ptr>(canvas.dc), 0, 0, &clip);
  }
}
BENCHMARK(BM_LitehtmlRelayout_2000)->Unit(benchmark::kMillisecond);

void BM_StyleChangeRelayout_2000(benchmark::State& state) {
  OurPage page(TwoThousandElements());
  Canvas canvas;
  Document* d = page.window->document();
  Element* target = d->GetElementById(u"d250");
  int n = 0;
  for (auto _ : state) {
    target->SetAttribute(u"style", (++n & 1) ? u"padding:3px" : u"padding:2px");
    d->layout().Paint(canvas.dc, RECT{0, 0, kWidth, kHeight});
  }
}
BENCHMARK(BM_StyleChangeRelayout_2000)->Unit(benchmark::kMillisecond);

// A page `width` elements wide: every element a child of the body.
std::string WidePage(int width) {
  std::string page = "<html><head><style>.on{color:#c00}</style></head><body style='margin:0'>";
  for (int i = 0; i < width; ++i) page += "<span id=s" + std::to_string(i) + ">w" + std::to_string(i) + "</span> ";
  return page + "</body></html>";
}

void BM_LitehtmlRelayout_Wide(benchmark::State& state) {
  PlainContainer container;
  Canvas canvas;
  litehtml::position clip(0, 0, kWidth, kHeight);
  auto doc = litehtml::document::createFromUTF8(WidePage(static_cast<int>(state.range(0))).c_str(), &container,
                                                &MasterContext());
  for (auto _ : state) {
    doc->render(kWidth);
    doc->draw(reinterpret_cast<litehtml::uint_ptr>(canvas.dc), 0, 0, &clip);
  }
}
BENCHMARK(BM_LitehtmlRelayout_Wide)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One class change in the middle of the wide page: re-style, re-layout and repaint.
void BM_ClassChange_Wide(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  OurPage page(WidePage(width));
  Canvas canvas;
  Document* d = page.window->document();
  Element* target = d->GetElementById(FromUtf8("s" + std::to_string(width / 2)));
  // The page is built and painted once before: each turn measures the change alone.
  d->layout().Paint(canvas.dc, RECT{0, 0, kWidth, kHeight});
  const unsigned laid = d->layout().layouts(), built = d->layout().builds();
  int n = 0;
  for (auto _ : state) {
    target->SetAttribute(u"class", (++n & 1) ? u"on" : u"");
    d->layout().Paint(canvas.dc, RECT{0, 0, kWidth, kHeight});
  }
  // Laid out again once per change, the boxes restyled in place, never built anew.
  state.counters["layouts"] = static_cast<double>(d->layout().layouts() - laid) / static_cast<double>(n);
  state.counters["builds"] = static_cast<double>(d->layout().builds() - built);
}
BENCHMARK(BM_ClassChange_Wide)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Script walking the wide body's children by nextSibling.
void BM_SiblingWalk_Wide(benchmark::State& state) {
  OurPage page(WidePage(static_cast<int>(state.range(0))));
  for (auto _ : state)
    page.window->ExecScript(u"var k=0; for (var n=document.body.firstChild; n; n=n.nextSibling) ++k;", u"JScript",
                            nullptr);
}
BENCHMARK(BM_SiblingWalk_Wide)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Frames of the moving page: litehtml alone lays out and draws the page once per frame.
void BM_LitehtmlFrames_Moving(benchmark::State& state) {
  PlainContainer container;
  Canvas canvas;
  litehtml::position clip(0, 0, kWidth, kHeight);
  auto doc = litehtml::document::createFromUTF8(kMovingPage, &container, &MasterContext());
  for (auto _ : state) {
    doc->render(kWidth);
    doc->draw(reinterpret_cast<litehtml::uint_ptr>(canvas.dc), 0, 0, &clip);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LitehtmlFrames_Moving)->Unit(benchmark::kMicrosecond);

// Our frames: the page's interval script moves the element (what its 16 ms timer runs), then
// the view paints.
void BM_ScriptFrames_Moving(benchmark::State& state) {
  OurPage page(kMovingPage);
  Canvas canvas;
  Document* d = page.window->document();
  page.window->ExecScript(u"var m=document.getElementById('m'), x=0; function step(){ x=(x+4)%900; m.style.left=x+'px'; }",
                          u"JScript", nullptr);
  for (auto _ : state) {
    page.window->ExecScript(u"step()", u"JScript", nullptr);
    d->layout().Paint(canvas.dc, RECT{0, 0, kWidth, kHeight});
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptFrames_Moving)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace html
