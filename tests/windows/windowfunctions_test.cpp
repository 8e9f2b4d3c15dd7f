// The window functions of the global functions object on real program windows: names and call
// checks, opening windows (shown, exclusive, found again), showing, centring, hiding, placing and
// sizing them, their state and title, closing them with a return value, and the program's end when
// its main window goes.
#include "windows/windowfunctions.h"

#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/shell.h>

#include <string>
#include <vector>

#include "base/appstate.h"
#include "base/args.h"
#include "base/hosthooks.h"
#include "base/startup.h"
#include "base/variants.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "fixture.h"
#include "scriptvalues.h"
#include "paint/cursors.h"
#include "windows/windowops.h"
#include "windows/windowpaint.h"

using namespace wintest;
using namespace scriptvalues;

namespace {

VARIANT Null() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return v;
}

VARIANT Object(const ZELContainerPtr& container) {
  VARIANT v;
  ZELVariantFromIBCObject(container, &v);
  return v;
}

RECT RectOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

class WindowFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELInstallPaintServices();  // as the program has them from its start: windows sized by their skins
    Entry("wf\\page.htm", "<html><head><title>page</title></head><body>page</body></html>");
    Entry("wf\\other.htm", "<html><head><title>other</title></head><body>other</body></html>");
    ZELIBCCreate("wf", "Window functions", Url("wf\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0,
                 &window_, {}, {});
    ASSERT_TRUE(WaitReady(window_));
    container_ = ContainerOf(window_);
    object_ = CZELDispatchEx::Create(u"ZELCC", container_->window, ZELDispatchForwardGetDispID, ZELCCInvokeWindows,
                                     ZELDISPATCH_NAMES);
  }
  void TearDown() override {
    if (object_) object_->Release();
    for (HWND w : {opened_, window_}) {
      if (w && IsWindow(w)) DestroyWindow(w);
    }
  }
  // Calls a function by name with the arguments in script order; the HRESULT, and the answer.
  HRESULT Invoke(const WCHAR* name, std::vector<VARIANT> arguments, std::string* answer, WORD flags = DISPATCH_METHOD,
                 VARIANT* keep = nullptr) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    if (object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) return DISP_E_UNKNOWNNAME;
    std::vector<VARIANT> block(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{block.data(), nullptr, static_cast<UINT>(block.size()), 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = object_->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr);
    if (answer) *answer = Show(result);
    if (keep) {
      *keep = result;
    } else {
      VariantClear(&result);
    }
    for (VARIANT& v : arguments) VariantClear(&v);
    return hr;
  }
  std::string Call(const WCHAR* name, std::vector<VARIANT> arguments = {}) {
    std::string answer;
    EXPECT_EQ(S_OK, Invoke(name, std::move(arguments), &answer));
    return answer;
  }
  // The host window of the container at index 1 of an answer array (null without one).
  HWND Host(const VARIANT& answer) {
    ZELContainerPtr c = Second(answer);
    return c.IsSet() ? c->window : nullptr;
  }
  // The container of the window object at index 1 of an answer array.
  ZELContainerPtr Second(const VARIANT& answer) {
    ZELContainerPtr out;
    if (!(answer.vt & VT_ARRAY)) return out;
    LONG i = 1;
    VARIANT item;
    VariantInit(&item);
    if (SUCCEEDED(SafeArrayGetElement(answer.parray, &i, &item))) ZELBaseContainerFromVariant(&out, item);
    VariantClear(&item);
    return out;
  }
  // ZELNewWindow with a location, a name and open flags; the answer array.
  std::string NewWindow(const std::string& location, const std::string& name, LONG flags, VARIANT* keep) {
    std::string answer;
    EXPECT_EQ(S_OK, Invoke(u"ZELNewWindow",
                           {Null(), S(location), S("Opened %zelwftitle%"), I(-1), I(-1), I(320), I(200), I(99),
                            S("arg"), S(name), S(""), I(flags), S("")},
                           &answer, DISPATCH_METHOD, keep));
    return answer;
  }

  HWND window_ = nullptr;
  HWND opened_ = nullptr;
  ZELContainerPtr container_;
  CZELDispatchEx* object_ = nullptr;
};

TEST_F(WindowFunctions, NamesArgumentCountsAndCallKinds) {
  const struct {
    const WCHAR* name;
    DISPID id;
  } names[] = {
      {u"ZELNewWindow", 20200},
      {u"ZELCloseWindow", 20300},
      {u"ZELGetTopWindow", 20002},
      {u"ZELGetWindow", 20001},
      {u"ZELGetMainWindow", 20011},
      {u"ZELGetBaseWindow", 20016},
      {u"ZELGetParentWindow", 20003},
      {u"ZELValidateWindow", 20100},
      {u"ZELWaitWindowToClose", 20104},
      {u"ZELWindowSimulateModal", 20503},
      {u"ZELShowWindow", 20201},
      {u"ZELMinimizeWindow", 20301},
      {u"ZELMaximizeWindow", 20302},
      {u"ZELFullScreenWindow", 20304},
      {u"ZELRestoreWindow", 20303},
      {u"ZELEnumTopLevelWindows", 20107},
      {u"ZELEnumExclusiveWindows", 20108},
      {u"ZELSetWindowAlwaysOnTop", 20400},
      {u"ZELGetWindowState", 20004},
      {u"ZELGetWindowRect", 20005},
      {u"ZELSetWindowPos", 20401},
      {u"ZELSetWindowSize", 20402},
      {u"ZELFlashWindow", 20202},
      {u"ZELSetWindowCursor", 20403},
      {u"ZELEnableWindow", 20006},
      {u"ZELSetWindowFocus", 20404},
      {u"ZELSetWindowForeground", 20405},
      {u"ZELSlideWindow", 20106},
      {u"ZELSlideContainer", 20109},
      {u"ZELShowWindowAsSlideRL", 20203},
      {u"ZELShowWindowAsSlideBT", 20204},
      {u"ZELGetWindowOpenerType", 20007},
      {u"ZELSetWindowMinMaxInfo", 20406},
      {u"ZELSetWindowIcon", 20407},
      {u"ZELSetWindowParent", 20408},
      {u"ZELSetWindowAttributes", 20008},
      {u"ZELSetWindowPlacement", 20010},
      {u"ZELSetWindowTitleBarText", 20101},
      {u"ZELGetWindowAttributes", 20009},
      {u"ZELGetWindowZimraClass", 20105},
      {u"ZELSetContainerSize", 15017},
      {u"ZELGetBestPosition", 20120},
      {u"ZELStateSet", 20013},
      {u"ZELGetFocus", 20014},
  };
  for (const auto& n : names) {
    DISPID id = 0;
    LPOLESTR text[1] = {const_cast<LPOLESTR>(n.name)};
    EXPECT_EQ(S_OK, object_->GetIDsOfNames(IID_NULL, text, 1, 0, &id));
    EXPECT_EQ(n.id, id);
  }
  // The table registers these and no more.
  object_->Members()->Lock();
  EXPECT_EQ(44u, object_->Members()->Order().size());
  object_->Members()->Unlock();
  const struct {
    const WCHAR* name;
    size_t count;
  } wrong[] = {{u"ZELNewWindow", 12},   {u"ZELNewWindow", 14},  {u"ZELShowWindow", 0}, {u"ZELShowWindow", 5},
               {u"ZELSetWindowPos", 4}, {u"ZELCloseWindow", 2}, {u"ZELGetWindow", 2},  {u"ZELGetMainWindow", 1}};
  for (const auto& w : wrong) {
    std::vector<VARIANT> arguments(w.count);
    for (VARIANT& v : arguments) v = I(0);
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, Invoke(w.name, arguments, nullptr)) << w.count;
  }
  // Methods only; an id of no table goes down the chain untouched.
  std::string answer = "untouched";
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Invoke(u"ZELGetWindow", {}, &answer, DISPATCH_PROPERTYGET));
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, object_->InvokeEx(20999, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  EXPECT_EQ(VT_EMPTY, result.vt);
  // A page without a container behind its object reaches none of them.
  object_->owner = nullptr;
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Invoke(u"ZELGetWindow", {}, nullptr));
  object_->owner = container_->window;
}

TEST_F(WindowFunctions, ShowCentreHidePlaceAndSizeAWindow) {
  ASSERT_FALSE(IsWindowVisible(window_));
  // "auto" leaves the showing to the page.
  EXPECT_EQ("0", Call(u"ZELShowWindow", {B(true), Object(container_), S("auto")}));
  EXPECT_FALSE(IsWindowVisible(window_));
  EXPECT_EQ("0", Call(u"ZELSetWindowSize", {Object(container_), I(400), I(300)}));
  EXPECT_EQ("0", Call(u"ZELShowWindow", {B(true), Object(container_), S("center")}));
  EXPECT_TRUE(IsWindowVisible(window_));
  SIZE screen{};
  GetMonitorWorkAreaEnd(&screen, window_);
  const RECT centred = RectOf(window_);
  EXPECT_EQ(screen.cx / 2 - 200, centred.left);
  EXPECT_EQ(screen.cy / 2 - 150, centred.top);
  EXPECT_EQ("[0," + std::to_string(centred.left) + "," + std::to_string(centred.top) + "," +
                std::to_string(centred.right) + "," + std::to_string(centred.bottom) + "]",
            Call(u"ZELGetWindowRect"));
  std::string state = Call(u"ZELGetWindowState");
  EXPECT_TRUE(std::stoul(state.substr(3)) & ZELWINDOWSTATE_VISIBLE) << state;

  // Width and height both negative: a move only; one negative size is passed on as it is.
  EXPECT_EQ("0", Call(u"ZELSetWindowPos", {Object(container_), I(10), I(20), I(-1), I(-1)}));
  EXPECT_EQ(10, RectOf(window_).left);
  EXPECT_EQ(400, RectOf(window_).right - RectOf(window_).left);
  EXPECT_EQ("0", Call(u"ZELSetWindowPos", {Object(container_), I(30), I(40), I(350), I(250)}));
  EXPECT_EQ((RECT{30, 40, 380, 290}).bottom, RectOf(window_).bottom);
  EXPECT_EQ(30, RectOf(window_).left);
  // A negative size keeps the present one.
  EXPECT_EQ("0", Call(u"ZELSetWindowSize", {Object(container_), I(-1), I(120)}));
  EXPECT_EQ(350, RectOf(window_).right - RectOf(window_).left);
  EXPECT_EQ(120, RectOf(window_).bottom - RectOf(window_).top);
  // Kept inside the work area: the window is cut at its right edge.
  EXPECT_EQ("0", Call(u"ZELSetWindowPos", {Object(container_), I(-50), I(0), I(100000), I(100), B(true)}));
  EXPECT_EQ(0, RectOf(window_).left);
  EXPECT_GE(static_cast<LONG>(GetSystemMetrics(SM_CXVIRTUALSCREEN)), RectOf(window_).right);

  // On top and off again; the state word follows.
  EXPECT_EQ("0", Call(u"ZELSetWindowAlwaysOnTop", {B(true)}));
  EXPECT_TRUE(GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_TOPMOST);
  state = Call(u"ZELGetWindowState");
  EXPECT_TRUE(std::stoul(state.substr(3)) & ZELWINDOWSTATE_TOPMOST) << state;
  EXPECT_EQ("0", Call(u"ZELSetWindowAlwaysOnTop", {B(false), Object(container_)}));
  EXPECT_FALSE(GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_TOPMOST);

  // Only the low 16 bits of an integer count: 65536 disables.
  EXPECT_EQ("0", Call(u"ZELEnableWindow", {I(65536)}));
  EXPECT_FALSE(IsWindowEnabled(window_));
  EXPECT_EQ("0", Call(u"ZELEnableWindow", {B(true), Object(container_)}));
  EXPECT_TRUE(IsWindowEnabled(window_));

  // Hidden again.
  EXPECT_EQ("0", Call(u"ZELShowWindow", {B(false)}));
  EXPECT_FALSE(IsWindowVisible(window_));
  // Shown without activation by the four-argument form.
  EXPECT_EQ("0", Call(u"ZELShowWindow", {B(false), B(true), Object(container_), S("")}));
  EXPECT_TRUE(IsWindowVisible(window_));
}

TEST_F(WindowFunctions, TitlesOpenerTypesAndContainersThatAreGone) {
  DefineMacro("zelwftitle", "expanded");
  EXPECT_EQ("0", Call(u"ZELSetWindowTitleBarText", {S("  Title %zelwftitle%  ")}));
  char title[64] = {};
  GetWindowTextA(window_, title, sizeof title);
  EXPECT_STREQ("Title expanded", title);
  // An empty title changes nothing.
  EXPECT_EQ("0", Call(u"ZELSetWindowTitleBarText", {Object(container_), S("")}));
  GetWindowTextA(window_, title, sizeof title);
  EXPECT_STREQ("Title expanded", title);
  EXPECT_EQ("[0,ZEL]", Call(u"ZELGetWindowOpenerType"));
  EXPECT_EQ("[0," + std::to_string(ZELGetWindowParam(window_)->state) + "]",
            Call(u"ZELGetWindowAttributes", {Object(container_)}));
  // The best position is where the system puts a new window: asked of a window of the program's
  // dummy class, which start-up registers.
  EXPECT_EQ("{ \"left\": -1, \"top\": -1 }", Call(u"ZELGetBestPosition"));
  WNDCLASSA dummy{};
  dummy.lpfnWndProc = DefWindowProcA;
  dummy.lpszClassName = "ZELCC Dummy Window";
  RegisterClassA(&dummy);
  EXPECT_EQ("{ \"left\": 0, \"top\": 0 }", Call(u"ZELGetBestPosition", {Object(container_)}));
  UnregisterClassA(dummy.lpszClassName, nullptr);

  // A weak id of no live container: codes 2, arrays [2], the text answer of ZELValidateWindow.
  EXPECT_EQ("0", Call(u"ZELValidateWindow", {Object(container_)}));
  const struct {
    const WCHAR* name;
    std::vector<VARIANT> arguments;
    const char* answer;
  } gone[] = {
      {u"ZELValidateWindow", {I(0x7FFFFF)}, "2"},
      {u"ZELGetWindow", {I(0x7FFFFF)}, "[2]"},
      {u"ZELGetWindowRect", {I(0x7FFFFF)}, "[2]"},
      {u"ZELGetWindowState", {I(0x7FFFFF)}, "[2]"},
      {u"ZELGetWindowOpenerType", {I(0x7FFFFF)}, "[2]"},
      {u"ZELShowWindow", {B(true), I(0x7FFFFF)}, "2"},
      {u"ZELSetWindowPos", {I(0x7FFFFF), I(1), I(1), I(1), I(1)}, "2"},
      {u"ZELSetWindowSize", {I(0x7FFFFF), I(1), I(1)}, "2"},
      {u"ZELSetWindowTitleBarText", {I(0x7FFFFF), S("x")}, "2"},
      {u"ZELCloseWindow", {I(0x7FFFFF), I(1), I(0)}, "2"},
      {u"ZELGetWindowAttributes", {I(0x7FFFFF)}, "[2]"},
      {u"ZELSetWindowParent", {I(0x7FFFFF), Object(container_)}, "2"},
      {u"ZELGetBestPosition", {I(0x7FFFFF)}, "{ \"left\": -1, \"top\": -1 }"},
  };
  for (const auto& g : gone) {
    EXPECT_EQ(g.answer, Call(g.name, g.arguments)) << std::string(g.name, g.name + 20);
  }
}

TEST_F(WindowFunctions, OpenFindAndCloseWindows) {
  // A file-system path inside the virtual file system opens through the program's protocol.
  VARIANT answer;
  DefineMacro("zelwftitle", "one");
  EXPECT_EQ("[0,obj]", NewWindow(std::string(kRoot) + "\\wf\\other.htm", "single", WB_VISIBLE | WB_EXCLUSIVE, &answer));
  ZELContainerPtr opened = Second(answer);
  VariantClear(&answer);
  ASSERT_TRUE(opened.IsSet());
  opened_ = GetTopLevelWindowExt(opened->window);
  ASSERT_TRUE(WaitReady(opened_));
  EXPECT_EQ("other", Eval(opened, "document.title"));
  EXPECT_TRUE(IsWindowVisible(opened_));
  char title[64] = {};
  GetWindowTextA(opened_, title, sizeof title);
  EXPECT_STREQ("Opened one", title);
  // Opened in the program's own mode, sized by its content.
  EXPECT_EQ(static_cast<DWORD>(WB_ALLOWSZEL | WB_SIZERELATIVETOCONTAINER),
            opened->flags & (WB_ALLOWSZEL | WB_SIZERELATIVETOCONTAINER));
  EXPECT_EQ(326, RectOf(opened_).right - RectOf(opened_).left) << "the 320 its page asks, and the frame";

  // The same exclusive name and location: the window that exists, nothing new.
  EXPECT_EQ("[105,obj]", NewWindow(std::string(kRoot) + "\\wf\\other.htm", "single", WB_EXCLUSIVE, &answer));
  EXPECT_EQ(opened->window, Host(answer));
  VariantClear(&answer);

  // Found again through its container, by the window under the focus, and as the main window.
  EXPECT_EQ(S_OK, Invoke(u"ZELGetWindow", {Object(opened)}, nullptr, DISPATCH_METHOD, &answer));
  EXPECT_EQ(opened->window, Host(answer));
  VariantClear(&answer);
  EXPECT_EQ("[2]", Call(u"ZELGetParentWindow", {Object(opened)}));  // opened without a parent
  SetFocus(opened->window);
  EXPECT_EQ(S_OK, Invoke(u"ZELGetFocus", {}, nullptr, DISPATCH_METHOD, &answer));
  EXPECT_EQ(opened->window, Host(answer));
  VariantClear(&answer);
  // Without top containers on the way, the top window is the main one.
  const HWND main = ZELGetMainContainerWindow();
  ZELSetMainContainerWindow(container_->window);
  for (const WCHAR* name : {u"ZELGetMainWindow", u"ZELGetTopWindow"}) {
    EXPECT_EQ(S_OK, Invoke(name, {}, nullptr, DISPATCH_METHOD, &answer));
    EXPECT_EQ(container_->window, Host(answer));
    VariantClear(&answer);
  }
  ZELSetMainContainerWindow(main);

  // Owned by another window, and by none again.
  EXPECT_EQ("0", Call(u"ZELSetWindowParent", {Object(opened), Object(container_)}));
  EXPECT_EQ(window_, GetWindow(opened_, GW_OWNER));
  EXPECT_EQ("0", Call(u"ZELSetWindowParent", {Object(opened), I(0x7FFFFF)}));
  EXPECT_EQ(nullptr, GetWindow(opened_, GW_OWNER));

  // Closed with a return value, on the window's own thread.
  EXPECT_EQ("0", Call(u"ZELCloseWindow", {Object(opened), I(7), I(0)}));
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(opened_); }));
  ASSERT_NE(nullptr, opened->returnValue);
  EXPECT_EQ(7, VariantToInt(opened->returnValue->value));
}

TEST_F(WindowFunctions, AWindowThatDeniesClosingClosesOnlyWhenForced) {
  VARIANT answer;
  EXPECT_EQ("[0,obj]", NewWindow(Url("wf\\other.htm"), "denies", WB_DENYCLOSE, &answer));
  ZELContainerPtr opened = Second(answer);
  VariantClear(&answer);
  ASSERT_TRUE(opened.IsSet());
  opened_ = GetTopLevelWindowExt(opened->window);
  EXPECT_FALSE(IsWindowVisible(opened_));  // opened hidden without WB_VISIBLE
  EXPECT_EQ("502", Call(u"ZELCloseWindow", {Object(opened), S("no"), I(0)}));
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(IsWindow(opened_));
  EXPECT_EQ("0", Call(u"ZELCloseWindow", {Object(opened), S("yes"), I(1)}));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(opened_); }));
}

TEST_F(WindowFunctions, WaitingForAWindowGivesTheValueItClosedWith) {
  VARIANT answer;
  EXPECT_EQ("[0,obj]", NewWindow(Url("wf\\other.htm"), "waited", WB_VISIBLE, &answer));
  ZELContainerPtr opened = Second(answer);
  VariantClear(&answer);
  ASSERT_TRUE(opened.IsSet());
  opened_ = GetTopLevelWindowExt(opened->window);
  // Closing is posted; the wait handles messages until the window is gone.
  EXPECT_EQ("0", Call(u"ZELCloseWindow", {Object(opened), S("bye"), I(0)}));
  EXPECT_EQ("[0,bye]", Call(u"ZELWaitWindowToClose", {Object(opened), I(1)}));
  EXPECT_FALSE(IsWindow(opened_));
  EXPECT_EQ(0, LockedListGetCount(ZELGetWindowParam(window_)->closeWaiters.list));
  EXPECT_EQ("[2]", Call(u"ZELWaitWindowToClose", {I(0x7FFFFF)}));
}

TEST_F(WindowFunctions, AttributesChangeFlagsStylesAndTheStateWord) {
  const ZELWindowPtr record = ZELGetWindowParam(window_);
  const struct {
    LONG attribute;
    bool on;
    DWORD flags, flagsOff;  // window flags set and cleared
    DWORD state, stateOff;  // state word bits set and cleared
    LONG style, styleOff;   // styles added and removed
  } cases[] = {
      {0x40, true, 0, 0, ZELWINDOW_SILENTCLOSE, 0, 0, 0},
      {0x40, false, 0, 0, 0, ZELWINDOW_SILENTCLOSE, 0, 0},
      {0x400, true, ZELWF_DONTMOVEFRAME, 0, 0x400, 0, 0, 0},
      {0x400, false, 0, ZELWF_DONTMOVEFRAME, 0, 0x400, 0, 0},
      {2, true, ZELWF_ALLOWSMINIMIZE, 0, 0, 0, WS_MINIMIZEBOX, 0},
      {4, true, ZELWF_ALLOWSMAXIMIZE, 0, 0, 0, WS_MAXIMIZEBOX, 0},
      // Minimising off takes the minimise box away and gives a maximise box.
      {2, false, 0, ZELWF_ALLOWSMINIMIZE, 0, 0, WS_MAXIMIZEBOX, WS_MINIMIZEBOX},
      // Maximising off takes the maximise box away.
      {4, false, 0, ZELWF_ALLOWSMAXIMIZE, 0, 0, 0, WS_MAXIMIZEBOX},
      {0x10, true, 0x10000, 0, 0, 0, WS_THICKFRAME, 0},
      {0x10, false, 0, 0x10000, 0, 0, 0, WS_THICKFRAME},
  };
  for (const auto& c : cases) {
    EXPECT_EQ("0", Call(u"ZELSetWindowAttributes", {Object(container_), I(c.attribute), B(c.on)}));
    const LONG style = GetWindowLongA(window_, GWL_STYLE);
    const std::string row = std::to_string(c.attribute) + (c.on ? " on" : " off");
    EXPECT_EQ(c.flags, record->flags & c.flags) << row;
    EXPECT_EQ(0u, record->flags & c.flagsOff) << row;
    EXPECT_EQ(c.state, record->state & c.state) << row;
    EXPECT_EQ(0u, record->state & c.stateOff) << row;
    EXPECT_EQ(c.style, style & c.style) << row;
    EXPECT_EQ(0, style & c.styleOff) << row;
  }
  // A taskbar button comes and goes with the taskbar flag.
  for (bool on : {true, false}) {
    EXPECT_EQ("0", Call(u"ZELSetWindowAttributes", {Object(container_), I(8), B(on)}));
    EXPECT_EQ(on, (record->flags & ZELWF_SYSTEMAPPWINDOW) != 0);
    EXPECT_EQ(on, (GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0);
    EXPECT_EQ(on, ZelccHasTaskbarButton(window_) != FALSE);
  }
  EXPECT_EQ("[0," + std::to_string(record->state) + "]", Call(u"ZELGetWindowAttributes", {Object(container_)}));
  EXPECT_EQ("2", Call(u"ZELSetWindowAttributes", {Object(container_), I(0x1000), B(true)}));
  EXPECT_EQ("2", Call(u"ZELSetWindowAttributes", {I(0x7FFFFF), I(2), B(true)}));
}

TEST_F(WindowFunctions, ContainerSizeLimitsAndStateOfTheSkin) {
  // Without a skin the window keeps its size (records are made with an empty skin: taken away).
  const ZELWindowPtr record = ZELGetWindowParam(window_);
  record->skin.Release();
  EXPECT_EQ("2", Call(u"ZELSetContainerSize", {Object(container_), I(400), I(300)}));
  EXPECT_EQ("2", Call(u"ZELSetWindowMinMaxInfo", {Object(container_), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)}));
  LockedSkinCreate(&record->skin);
  record->skin->frame.work.rect = RECT{5, 30, 5, 5};
  EXPECT_EQ("0", Call(u"ZELSetContainerSize", {Object(container_), I(400), I(300)}));
  EXPECT_EQ(410, RectOf(window_).right - RectOf(window_).left);
  EXPECT_EQ(335, RectOf(window_).bottom - RectOf(window_).top);

  EXPECT_EQ("0", Call(u"ZELSetWindowMinMaxInfo",
                      {Object(container_), I(800), I(600), I(10), I(20), I(1000), I(900), I(200), I(100)}));
  const ZELBASESKIN* skin = record->skin.get();
  const LONG limits[8] = {skin->maximumSize.x,     skin->maximumSize.y,     skin->maximumPosition.x,
                          skin->maximumPosition.y, skin->maximumTracking.x, skin->maximumTracking.y,
                          skin->minimumTracking.x, skin->minimumTracking.y};
  const LONG expected[8] = {800, 600, 10, 20, 1000, 900, 200, 100};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], limits[i]) << i;

  // The skin state is a property of the calling window.
  std::string state;
  EXPECT_EQ(S_OK, Invoke(u"ZELStateSet", {}, &state, DISPATCH_PROPERTYGET));
  EXPECT_EQ("", state);
  EXPECT_EQ(S_OK, Invoke(u"ZELStateSet", {S("maximized")}, nullptr, DISPATCH_PROPERTYPUT));
  EXPECT_EQ("maximized", skin->stateName);
  EXPECT_EQ(S_OK, Invoke(u"ZELStateSet", {}, &state, DISPATCH_PROPERTYGET | DISPATCH_METHOD));
  EXPECT_EQ("maximized", state);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Invoke(u"ZELStateSet", {}, nullptr, DISPATCH_METHOD));

  // A skin object only through the service start-up fills; null without one.
  EXPECT_EQ(DISP_E_TYPEMISMATCH,
            Invoke(u"ZELGetWindowZimraClass", {Object(container_)}, nullptr, DISPATCH_PROPERTYGET));
  container_->skin = record->skin;
  EXPECT_EQ("null", Call(u"ZELGetWindowZimraClass", {Object(container_)}));
  static ZELBASESKIN* asked = nullptr;
  ZELStartupServices services{};
  services.createZimra = [](const LockedPtr<ZELBASESKIN>& s) -> IDispatch* {
    asked = s.get();
    return CZELDispatchEx::Create(u"ZELZimra", nullptr, nullptr, nullptr, 0);
  };
  ZELSetStartupServices(&services);
  EXPECT_EQ("obj", Call(u"ZELGetWindowZimraClass", {Object(container_)}));
  EXPECT_EQ(record->skin.get(), asked);
  ZELSetStartupServices(nullptr);
}

TEST_F(WindowFunctions, CursorKindsMarkThePageAndForceTheCursor) {
  HWND page = FindIEServerWindow(container_->window);
  ASSERT_NE(nullptr, page);
  // The forced cursor is kept in the window's skin.
  LockedSkinCreate(&ZELGetWindowParam(window_)->skin);
  const struct {
    LONG kind;
    const char* marked;  // the property the page window carries afterwards, null for none
    const char* kept;    // a property left in place
  } cases[] = {
      {ZELWINDOWCURSOR_HAND, "HANDCURSOR", nullptr},
      {9, nullptr, "HANDCURSOR"},  // pops the forced cursor, keeps the marks
      {ZELWINDOWCURSOR_NONE, nullptr, nullptr},
      {ZELWINDOWCURSOR_WAIT, "WAITCURSOR", nullptr},
      {ZELWINDOWCURSOR_ARROW, "ARROWCURSOR", "WAITCURSOR"},
  };
  for (const auto& c : cases) {
    Call(u"ZELSetWindowCursor", {Object(container_), I(c.kind)});
    if (c.marked) {
      EXPECT_TRUE(GetPropA(page, c.marked)) << c.kind;
    }
    if (c.kept) {
      EXPECT_TRUE(GetPropA(page, c.kept)) << c.kind;
    }
    if (c.kind == ZELWINDOWCURSOR_NONE) {
      for (const char* p : {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"}) EXPECT_FALSE(GetPropA(page, p)) << p;
    }
  }
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), GetWindowOverrideCursor(window_));
  EXPECT_EQ("2", Call(u"ZELSetWindowCursor", {I(0x7FFFFF), I(1)}));
}

TEST_F(WindowFunctions, PlacementBindsFollowersToALeader) {
  VARIANT answer;
  EXPECT_EQ("[0,obj]", NewWindow(Url("wf\\other.htm"), "follower", WB_VISIBLE | WB_EXCLUSIVE, &answer));
  ZELContainerPtr opened = Second(answer);
  VariantClear(&answer);
  ASSERT_TRUE(opened.IsSet());
  opened_ = GetTopLevelWindowExt(opened->window);
  SetWindowPos(window_, nullptr, 100, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // A position follower centred under the leader, and a visibility follower: placed at once.
  EXPECT_EQ("0", Call(u"ZELSetWindowPlacement", {Object(opened), Null(), Object(container_), Object(container_), Null(),
                                                 Null(), S("bottom-center"), I(0)}));
  // (the window is wider than the 320 asked for its page by its frame)
  const LONG followerWidth = RectOf(opened_).right - RectOf(opened_).left;
  EXPECT_EQ(100 + (400 - followerWidth) / 2, RectOf(opened_).left);
  EXPECT_EQ(400, RectOf(opened_).top);
  const ZELWindowPtr leader = ZELGetWindowParam(window_);
  EXPECT_STREQ("bottom-center", leader->anchorText);
  // Bound once however often it is asked.
  Call(u"ZELSetWindowPlacement", {Object(opened), Null(), Object(container_), Null(), Null(), Null(), S(""), I(0)});
  EXPECT_EQ(1, LockedListGetCount(leader->visibilityFollowers.list));
  // Hiding the leader hides its visibility followers.
  EXPECT_EQ("0", Call(u"ZELShowWindow", {B(false), Object(container_)}));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(opened_); }, 2000));
  // Detached, it stays where it is when the leader shows again.
  EXPECT_EQ("0", Call(u"ZELSetWindowPlacement",
                      {Object(opened), Null(), Object(container_), Object(container_), Null(), Null(), S(""), I(1)}));
  EXPECT_EQ(0, LockedListGetCount(leader->visibilityFollowers.list));
  EXPECT_EQ(0, LockedListGetCount(leader->positionFollowers.list));
  // The z-order anchor is the anchor container's window, and none again.
  const ZELWindowPtr record = ZELGetWindowParam(opened_);
  Call(u"ZELSetWindowPlacement", {Object(opened), Null(), Null(), Null(), Null(), Object(container_), S(""), I(0)});
  EXPECT_EQ(window_, record->anchor);
  Call(u"ZELSetWindowPlacement", {Object(opened), Null(), Null(), Null(), Null(), Object(container_), S(""), I(1)});
  EXPECT_EQ(nullptr, record->anchor);
  EXPECT_EQ("2", Call(u"ZELSetWindowPlacement", {I(0x7FFFFF), Null(), Null(), Null(), Null(), Null(), S(""), I(0)}));

  // Both lists know the window: the top-level windows by their objects, the exclusive ones by number.
  std::string all = Call(u"ZELEnumTopLevelWindows");
  EXPECT_EQ("[0,", all.substr(0, 3));
  EXPECT_NE(std::string::npos, all.find("obj"));
  const std::string exclusive = Call(u"ZELEnumExclusiveWindows");
  EXPECT_NE(std::string::npos, exclusive.find(std::to_string(static_cast<ULONG>(reinterpret_cast<UINT_PTR>(opened_)))))
      << exclusive;
}

TEST_F(WindowFunctions, ShowStatesSlidesAndTheCloseLock) {
  const ZELWindowPtr record = ZELGetWindowParam(window_);
  ShowWindow(window_, SW_SHOWNA);
  // Without a skin (the one without layers that every record carries is none) none of the four
  // applies.
  for (const WCHAR* name : {u"ZELMinimizeWindow", u"ZELMaximizeWindow", u"ZELRestoreWindow", u"ZELFullScreenWindow"})
    EXPECT_EQ("502", Call(name, {Object(container_)}));
  EXPECT_FALSE(IsIconic(window_) || IsZoomed(window_));
  EXPECT_EQ("2", Call(u"ZELWindowSimulateModal", {I(0x7FFFFF), I(3)}));
  EXPECT_EQ("0", Call(u"ZELWindowSimulateModal", {Object(container_), I(3)}));

  // A slide ends on its target and leaves the window taking input again.
  EXPECT_EQ("0", Call(u"ZELSlideWindow", {Object(container_), I(40), I(50), I(240), I(150), I(100), I(0x20)}));
  EXPECT_EQ(40, RectOf(window_).left);
  EXPECT_EQ(150, RectOf(window_).bottom);
  EXPECT_EQ(0, record->slideDepth);
  EXPECT_EQ("2", Call(u"ZELSlideContainer", {I(0x7FFFFF), I(0), I(0), I(1), I(1), I(1), I(0)}));

  // The close lock refuses closing while it is raised; refused forced closes are a state bit.
  EXPECT_EQ("0", Call(u"ZELSetWindowAttributes", {Object(container_), I(1), B(true)}));
  EXPECT_EQ("502", Call(u"ZELCloseWindow", {Object(container_), I(0), I(0)}));
  EXPECT_EQ("0", Call(u"ZELSetWindowAttributes", {Object(container_), I(0x20), B(true)}));
  EXPECT_TRUE(record->state & ZELWINDOW_NOFORCECLOSE);
  EXPECT_EQ("0", Call(u"ZELSetWindowAttributes", {Object(container_), I(1), B(false)}));
  EXPECT_EQ("502", Call(u"ZELCloseWindow", {Object(container_), I(0), I(0)}));
  EXPECT_EQ("0", Call(u"ZELSetWindowAttributes", {Object(container_), I(0x20), B(false)}));
  EXPECT_FALSE(record->state & ZELWINDOW_NOFORCECLOSE);
  EXPECT_FALSE(record->flags & ZELWF_DENYCLOSE);
}

// The application's main window closing while the application runs ends the program with the exit
// code page script set; during the orderly stop (state word not 0) it does not.
TEST(MainWindow, ClosingItEndsTheProgramWhileTheApplicationRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto closeMain = [](DWORD state) {
    SetUpProcess();
    Entry("wf\\main.htm", "<html><body>main</body></html>");
    HWND window = nullptr;
    ZELIBCCreate("main", "Main", Url("wf\\main.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | WB_MAINWINDOW,
                 0, &window, {}, {});
    ZELSetExitCode(7);
    ZELSetApplicationState(state);
    DestroyWindow(window);
    _exit(IsWindow(window) ? 98 : 99);
  };
  EXPECT_EXIT(closeMain(0), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(closeMain(4), testing::ExitedWithCode(99), "");
}

}  // namespace
