// Skinned program windows for tests: a 200 x 120 window with a page that records the window events
// it receives, and a skin made in code: an opaque frame layer that takes no clicks (sizable on
// every side, 4-pixel border) and two 16 x 16 caption buttons ("$system.close()" and
// "$system.minimize()") whose three frames are one colour each (normal, hover, pressed); calls of
// the window functions of script as a window's page makes them.
#pragma once

#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/surface.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/variants.h"
#include "browser/dispatchex.h"
#include "browser/ibcobject.h"
#include "fixture.h"
#include "paint/paintutil.h"
#include "paint/skinhelpers.h"
#include "windows/topwindow.h"
#include "windows/windowfunctions.h"
#include "windows/windowpaint.h"

namespace toptest {

constexpr int kWidth = 200, kHeight = 120;
constexpr POINT kWindowAt{300, 200};
constexpr uint32_t kFrame = 0xFF304050;
constexpr uint32_t kButton[3] = {0xFFC00000, 0xFF00C000, 0xFF0000C0};
constexpr RECT kClose{170, 4, 186, 20};
constexpr RECT kMinimize{148, 4, 164, 20};
constexpr RECT kMargins{4, 24, 4, 4};

// Every event handler records its name (without "ZELOn") and the arguments, and answers 8194
// when `cancel` names it, else `answer`.
inline const char kEventPage[] =
    "<html><body style='margin:0'><script>var cancel = '', answer = 0, gate = 0;"
    "function ev(name, a) { external.record(name + (a ? ' ' + a.join(',') : ''));"
    "  return name == cancel ? 8194 : answer; }"
    "function ZELOnBeforeMinimizeWindow() { return ev('BeforeMinimize'); }"
    "function ZELOnAfterMinimizeWindow() { return ev('AfterMinimize'); }"
    "function ZELOnBeforeMaximizeWindow() { return ev('BeforeMaximize'); }"
    "function ZELOnAfterMaximizeWindow() { return ev('AfterMaximize'); }"
    "function ZELOnBeforeRestoreWindow() { return ev('BeforeRestore'); }"
    "function ZELOnAfterRestoreWindow() { return ev('AfterRestore'); }"
    "function ZELOnCloseWindow() { return ev('Close'); }"
    "function ZELOnWindowMoved(s, a) { return ev('Moved', a); }"
    "function ZELOnEnterUserWindowMoving(s, a) { return ev('EnterMoving', a); }"
    "function ZELOnWindowMoving(s, a) { return ev('Moving', a); }"
    "function ZELOnLeaveUserWindowMoving(s, a) { return ev('LeaveMoving', a); }"
    "function ZELOnUserInputEnabled(s, e) { external.record('Input ' + (e ? e.tagName : 'none')); return gate; }"
    "function ZELOnMouseLeftButtonDown() { return ev('LeftDown'); }"
    "</script><div style='height:400px'></div></body></html>";
// No handlers: nothing answers.
inline const char kBarePage[] = "<html><body></body></html>";

inline bool SameColor(uint32_t surface, uint32_t argb) {
  return (surface & 0xFFFFFF) == (argb & 0xFFFFFF);
}

// The colour of the window's surface at a point of the window (0xRRGGBB; 0xDEADBEEF outside).
inline uint32_t SurfacePixel(HWND window, int x, int y) {
  platform::wm::SurfacePixels s = platform::wm::SurfaceOf(window);
  if (!s.pixels || x < 0 || y < 0 || x >= s.width || y >= s.height) return 0xDEADBEEF;
  return reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x] & 0xFFFFFF;
}

inline POINT Center(const RECT& r) {
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline VARIANT Number(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

inline VARIANT Text(const std::string& text) {
  VARIANT v;
  VariantFromAnsi(&v, text.c_str());
  return v;
}

inline VARIANT Window(HWND window) {
  VARIANT v;
  ZELVariantFromIBCObject(wintest::ContainerOf(window), &v);
  return v;
}

class SkinnedWindows : public painttest::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    wintest::SetUpProcess();
    wintest::ClearRecords();
    ZELInstallPaintServices();
    wintest::Entry("top\\events.htm", kEventPage);
    wintest::Entry("top\\bare.htm", kBarePage);
    painttest::Picture frame(12, 12);
    frame.Fill(0, 0, 12, 12, kFrame);
    Write(Host("frame.png"), painttest::Png(frame));
    painttest::Picture strip(48, 16);
    for (int f = 0; f < 3; ++f) strip.Fill(f * 16, 0, 16, 16, kButton[f]);
    Write(Host("button.png"), painttest::Png(strip));
  }
  void TearDown() override {
    for (HWND window : windows_)
      if (IsWindow(window)) DestroyWindow(window);
    Folder::TearDown();
  }

  // A program window of the page, shown at kWindowAt without activation.
  HWND Open(DWORD flags, const char* page = "top\\events.htm") {
    HWND window = nullptr;
    ZELIBCCreate("top", "Top", wintest::Url(page).c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | flags, 0, &window,
                 {}, {});
    EXPECT_TRUE(window && wintest::WaitReady(window));
    if (!window) return nullptr;
    windows_.push_back(window);
    SetWindowPos(window, nullptr, kWindowAt.x, kWindowAt.y, kWidth, kHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    return window;
  }

  // Mouse input at points of a window shown at kWindowAt, all of it queued before the window's
  // thread takes any (as under load), then handled. Presses are a second apart: none makes a
  // double click with the one before.
  struct Step {
    POINT at;
    platform::wm::MouseAction action;
  };
  void Burst(HWND window, std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      const bool press = step.action == platform::wm::MouseAction::LeftDown;
      platform::wm::InjectMouse(POINT{kWindowAt.x + step.at.x, kWindowAt.y + step.at.y}, step.action, 0,
                                press ? (pressTime_ += 1000) : 0);
    }
    wintest::PumpUntil([] { return false; }, 100);
    UpdateWindow(window);
  }
  DWORD pressTime_ = GetTickCount();

  ZELSkinPtr MakeSkin(HWND window) {
    ZELSkinPtr skin;
    ZELBASESKIN* s = LockedSkinCreate(&skin);
    s->hasFrame = 1;
    s->frame.back = s->frame.line = kFrame;
    s->frame.work.rect = kMargins;
    SkinLayer& frame = s->layers[0];
    frame.defined = 1;
    frame.type = SKINLAYER_MESH;
    frame.image.file = Sys("frame.png");
    const LONG bands[4] = {0, 4, 8, 12};
    for (int i = 0; i < 4; ++i) frame.mesh.horizontal[i] = frame.mesh.vertical[i] = bands[i];
    Button(s, 1, kClose, "$system.close()");
    Button(s, 2, kMinimize, "$system.minimize()");
    s->layerCount = 3;
    SkinState& state = s->stateDefault;
    state.defined = 1;
    state.listedCount = 3;
    for (int i = 0; i < 3; ++i) state.listed[i] = i;
    state.layerFlags[0] = SKINSTATE_SHOWN | SKINSTATE_NOMOUSECLICK;
    state.layerFlags[1] = state.layerFlags[2] = SKINSTATE_HIT;
    SKINLoadAllImages(s);
    s->source.window = window;
    return skin;
  }
  // Gives the window a skin made in code.
  ZELSkinPtr Skin(HWND window) {
    ZELSkinPtr skin = MakeSkin(window);
    Adopt(window, skin);
    ZELWindowSkinRefresh(window);  // the page moves inside the frame
    InvalidateRect(window, nullptr, FALSE);
    return skin;
  }

  // The window takes the skin as if made with it: without the system caption that the window got
  // at creation for having none.
  static void Adopt(HWND window, const ZELSkinPtr& skin) {
    ZELGetWindowParam(window)->skin = skin;
    SetWindowLongA(window, GWL_STYLE, GetWindowLongA(window, GWL_STYLE) & ~static_cast<LONG>(WS_CAPTION));
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

  void Button(ZELBASESKIN* s, int index, const RECT& at, const char* action) const {
    SkinLayer& layer = s->layers[index];
    layer.defined = 1;
    layer.type = SKINLAYER_STATIC;
    layer.image.file = Sys("button.png");
    layer.mesh.horizontal[3] = at.right - at.left;
    layer.mesh.vertical[3] = at.bottom - at.top;
    layer.staticPosition = POINT{at.left, at.top};
    layer.clickScript = action;
  }
  // Calls a window function (or one of another table) as the page in `caller` does (script's
  // argument order); the code it answers (the first item of an answer array).
  LONG Script(HWND caller, const WCHAR* name, std::vector<VARIANT> arguments,
              ZELInvokeProc table = ZELCCInvokeWindows) {
    CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELCC", wintest::ContainerOf(caller)->window,
                                                    ZELDispatchForwardGetDispID, table, ZELDISPATCH_NAMES);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(S_OK, object->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(S_OK, object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    object->Release();
    for (VARIANT& v : arguments) VariantClear(&v);
    VARIANT code;
    VariantInit(&code);
    if (result.vt & VT_ARRAY) {
      LONG first = 0;
      SafeArrayGetElement(result.parray, &first, &code);
    } else {
      VariantCopy(&code, &result);
    }
    VariantClear(&result);
    LONG answer = -1;
    if (SUCCEEDED(VariantChangeType(&code, &code, 0, VT_I4))) answer = code.lVal;
    VariantClear(&code);
    return answer;
  }

  std::vector<HWND> windows_;
};

}  // namespace toptest
