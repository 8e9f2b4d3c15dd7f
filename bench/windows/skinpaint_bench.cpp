// The skin painter on the demo window's skin at 800 x 600 (frame colours, the rounded vector frame
// and the nine-slice caption mesh from the demo's picture) against cairo compositing the same
// layers on the same pixels, in the same run. The label is left out of both: it is markup text, a
// benchmark of its own.
//
// Then WM_PAINT of a skinned 1280 x 800 top-level window (bare, and with a child window over the
// skin's work area as a page has) beside cairo compositing the same layers at that size, and
// WM_PAINT of a skinned BUTTON through the container window procedure beside the same button
// painted by the control's own procedure.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <string>

#undef TRUE
#undef FALSE
#include <platform/controls.h>
#include <platform/files.h>
#include <platform/windowing.h>

#include "../dib_surface.h"
#include "browser/basecontainer.h"
#include "package/classfiles.h"
#include "paint/skinhelpers.h"
#include "paint/skinimages.h"
#include "paint/skinreader.h"
#include "windows/skinpaint.h"
#include "windows/subclass.h"
#include "windows/windowclass.h"
#include "windows/windowpaint.h"
#include "test_tree.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

ZELSkinPtr DemoSkin() {
  static const ZELSkinPtr skin = [] {
    SKINInstallSkinEngine();
    std::string path;
    ZELPreprocessScript(nullptr, platform::SystemPath(test_tree::Source("demo/Loader.hdc")).c_str(), 0, &path);
    ZELSkinPtr found = SKINFindSkin("#DemoWindow");
    if (!found.IsSet()) return found;
    found->label.text.clear();
    SkinImage& caption = found->layers[1].image;
    caption.file = platform::SystemPath(test_tree::Source("demo/logo.png"));
    SKINLoadAllImages(found.get());
    return found;
  }();
  return skin;
}

void BM_SkinPaintDemo(benchmark::State& state) {
  const ZELSkinPtr skin = DemoSkin();
  if (!skin.IsSet() || !skin->layers[1].image.bitmap->handle) {
    state.SkipWithError("the demo skin or its picture did not load");
    return;
  }
  Surface s(kWidth, kHeight, 0xFFFFFFFF);
  for (auto _ : state) {
    ZELSkinPaint(skin.get(), s.dc, nullptr, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(s.bits[0]);
  }
}
BENCHMARK(BM_SkinPaintDemo)->Unit(benchmark::kMicrosecond);

void SetColor(cairo_t* cr, DWORD argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

// The same layers with cairo: back colour and outline, the rounded frame filled and stroked
// (anti-aliased), then the caption picture's frame 0 as nine pieces (corners, repeated edges) and
// its centre colour.
void CairoDemoLayers(benchmark::State& state, int width, int height) {
  const ZELSkinPtr skin = DemoSkin();
  if (!skin.IsSet() || !skin->layers[1].image.bitmap->handle) {
    state.SkipWithError("the demo skin or its picture did not load");
    return;
  }
  const SkinLayer& mesh = skin->layers[1];
  const LONG* hd = mesh.mesh.horizontal;
  const LONG* vd = mesh.mesh.vertical;
  const int fw = hd[3] - hd[0], fh = vd[3] - vd[0];
  DIBSECTION source{};
  GetObjectA(mesh.image.bitmap->handle, sizeof source, &source);
  const int pw = source.dsBm.bmWidth, ph = source.dsBm.bmHeight;
  Surface picture(pw, ph, 0);
  const bool bottomUp = source.dsBmih.biHeight > 0;
  for (int y = 0; y < ph; ++y)
    memcpy(picture.bits + y * pw, static_cast<uint32_t*>(source.dsBm.bmBits) + (bottomUp ? ph - 1 - y : y) * pw,
           static_cast<size_t>(pw) * 4);
  cairo_surface_mark_dirty(picture.cairo);
  Surface s(width, height, 0xFFFFFFFF);
  const int w = width, h = height;
  const int l = hd[1] - hd[0], r = hd[3] - hd[2], t = vd[1] - vd[0], b = vd[3] - vd[2];
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s.cairo);
    SetColor(cr, skin->frame.back);
    cairo_paint(cr);
    SetColor(cr, skin->frame.line);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    CairoRoundedRect(cr, 0.5, 0.5, w - 1, h - 1, skin->layers[0].vectorCorners.left / 2.0);
    SetColor(cr, skin->textStyles[0].back);
    cairo_fill_preserve(cr);
    SetColor(cr, skin->textStyles[0].line);
    cairo_set_line_width(cr, skin->layers[0].vectorLineWidth);
    cairo_stroke(cr);
    auto piece = [&](int sx, int sy, int sw, int sh, int x, int y, int dw, int dh, cairo_extend_t extend) {
      CairoPiece(cr, picture.cairo, sx, sy, sw, sh, x, y, dw, dh, extend);
    };
    const int mw = fw - l - r, mh = fh - t - b;
    piece(0, 0, l, t, 0, 0, l, t, CAIRO_EXTEND_NONE);
    piece(fw - r, 0, r, t, w - r, 0, r, t, CAIRO_EXTEND_NONE);
    piece(0, fh - b, l, b, 0, h - b, l, b, CAIRO_EXTEND_NONE);
    piece(fw - r, fh - b, r, b, w - r, h - b, r, b, CAIRO_EXTEND_NONE);
    piece(l, 0, mw, t, l, 0, w - l - r, t, CAIRO_EXTEND_REPEAT);
    piece(l, fh - b, mw, b, l, h - b, w - l - r, b, CAIRO_EXTEND_REPEAT);
    piece(0, t, l, mh, 0, t, l, h - t - b, CAIRO_EXTEND_REPEAT);
    piece(fw - r, t, r, mh, w - r, t, r, h - t - b, CAIRO_EXTEND_REPEAT);
    SetColor(cr, mesh.mesh.styles[0].fore);
    cairo_rectangle(cr, l, t, w - l - r, h - t - b);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s.cairo);
    benchmark::DoNotOptimize(s.bits[0]);
  }
}

void BM_CairoDemoLayers(benchmark::State& state) {
  CairoDemoLayers(state, kWidth, kHeight);
}
BENCHMARK(BM_CairoDemoLayers)->Unit(benchmark::kMicrosecond);

// WM_PAINT of a program window of 1280 x 800 with the demo window's skin, through the top-level
// window procedure, beside cairo compositing the same layers at that size.
constexpr int kLargeWidth = 1280;
constexpr int kLargeHeight = 800;

LRESULT CALLBACK SkinnedTopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ZELTopWindowDispatch(window, message, wParam, lParam);
}

// With `content`, a child window covers the skin's work area, as a program window's page does.
void SkinnedWindowPaint(benchmark::State& state, bool content) {
  const ZELSkinPtr skin = DemoSkin();
  if (!skin.IsSet() || !skin->layers[1].image.bitmap->handle) {
    state.SkipWithError("the demo skin or its picture did not load");
    return;
  }
  ZELInstallPaintServices();
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SkinnedTopProc;
    wc.lpszClassName = "SkinnedTopBench";
    WNDCLASSA page{};
    page.lpfnWndProc = DefWindowProcA;
    page.lpszClassName = "SkinnedTopBenchPage";
    return RegisterClassA(&wc) != 0 && RegisterClassA(&page) != 0;
  }();
  HWND top = registered ? CreateWindowExA(0, "SkinnedTopBench", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                          kLargeWidth, kLargeHeight, nullptr, nullptr, nullptr, nullptr)
                        : nullptr;
  if (!top) {
    state.SkipWithError("no window");
    return;
  }
  if (content) {
    const RECT& work = skin->frame.work.rect;
    CreateWindowExA(0, "SkinnedTopBenchPage", "", WS_CHILD | WS_VISIBLE, work.left, work.top,
                    kLargeWidth - work.left - work.right, kLargeHeight - work.top - work.bottom, top, nullptr, nullptr,
                    nullptr);
  }
  {
    ZELWindowPtr record = ZELCreateWindowParam(top, nullptr, "bench", 0);
    record->skin = skin;
    ZELWindowParamBlockGet(top)->skin = skin;
    for (auto _ : state) {
      InvalidateRect(top, nullptr, TRUE);
      UpdateWindow(top);
    }
  }
  DestroyWindow(top);
}

void BM_SkinnedWindowPaint1280x800(benchmark::State& state) {
  SkinnedWindowPaint(state, false);
}
BENCHMARK(BM_SkinnedWindowPaint1280x800)->Unit(benchmark::kMicrosecond);

void BM_SkinnedWindowWithPagePaint1280x800(benchmark::State& state) {
  SkinnedWindowPaint(state, true);
}
BENCHMARK(BM_SkinnedWindowWithPagePaint1280x800)->Unit(benchmark::kMicrosecond);

void BM_CairoDemoLayers1280x800(benchmark::State& state) {
  CairoDemoLayers(state, kLargeWidth, kLargeHeight);
}
BENCHMARK(BM_CairoDemoLayers1280x800)->Unit(benchmark::kMicrosecond);

// A top-level window of 300 x 200 with one 120 x 32 button; with `skinned` the window takes the
// demo window's skin and the button, subclassed, the demo button's.
class ButtonWindow {
 public:
  explicit ButtonWindow(bool skinned) {
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "ButtonBenchParent";
      return RegisterClassA(&wc) != 0;
    }();
    if (!registered) return;
    top_ = CreateWindowExA(0, "ButtonBenchParent", "", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
    button = CreateWindowExA(0, "BUTTON", "Press me", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 40, 120, 32, top_,
                             nullptr, nullptr, nullptr);
    if (!skinned || !button) return;
    record_ = ZELCreateWindowParam(top_, nullptr, "bench", 0);
    record_->skin = DemoSkin();
    ZELSubclassChildControl(button);
    ZELSetWindowSkin(button, ZELSkinCreateForWindow("#DemoButton", button));
  }
  ~ButtonWindow() {
    if (top_) DestroyWindow(top_);
  }
  ButtonWindow(const ButtonWindow&) = delete;
  ButtonWindow& operator=(const ButtonWindow&) = delete;
  HWND button = nullptr;

 private:
  HWND top_ = nullptr;
  ZELWindowPtr record_;
};

void PaintButton(benchmark::State& state, bool skinned) {
  if (!DemoSkin().IsSet()) {
    state.SkipWithError("the demo skin did not load");
    return;
  }
  ZELInstallPaintServices();
  ButtonWindow w(skinned);
  if (!w.button) {
    state.SkipWithError("no button window");
    return;
  }
  for (auto _ : state) {
    InvalidateRect(w.button, nullptr, TRUE);
    UpdateWindow(w.button);
  }
}

void BM_ButtonPaintSkinned(benchmark::State& state) {
  PaintButton(state, true);
}
BENCHMARK(BM_ButtonPaintSkinned)->Unit(benchmark::kMicrosecond);

void BM_ButtonPaintOwn(benchmark::State& state) {
  PaintButton(state, false);
}
BENCHMARK(BM_ButtonPaintOwn)->Unit(benchmark::kMicrosecond);

}  // namespace
