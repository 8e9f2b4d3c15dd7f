// Window records, parameter blocks and their lookups on real program windows: controls find their
// program window's record, the main top-level window stands for the main container, dead handles
// give nothing; a block keeps the first procedure it replaced; input is refused while a window
// waits, slides or is locked.
#include <gtest/gtest.h>
#include <platform/controls.h>
#include <platform/sync.h>

#include "base/hosthooks.h"
#include "base/lockedlist.h"
#include "base/timers.h"
#include "browser/dispatchex.h"
#include "fixture.h"

using namespace wintest;

namespace {

class WindowRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    Entry("app\\records.htm", "<html><body>records</body></html>");
  }
  HWND Open(DWORD flags) {
    HWND window = nullptr;
    ZELIBCCreate("records", "Records", Url("app\\records.htm").c_str(), nullptr, nullptr, nullptr, flags, 0, &window,
                 {}, {});
    return window;
  }
};

TEST_F(WindowRecords, LookupsOnAControlTheWindowTheMainTopWindowAndADeadHandle) {
  HWND mainWindow = Open(WB_ALLOWSZEL | WB_MAINWINDOW);
  HWND window = Open(WB_ALLOWSZEL | WB_TOPWINDOW);
  ASSERT_NE(nullptr, mainWindow);
  ASSERT_NE(nullptr, window);
  SetZELMainWindow(mainWindow);
  HWND host = GetDlgItem(window, kBrowserHostId);
  HWND control = CreateWindowExA(0, "BUTTON", "b", WS_CHILD, 0, 0, 10, 10, host, nullptr, nullptr, nullptr);
  HWND dead = CreateWindowExA(0, "STATIC", "gone", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(dead);
  const ZELWindowPtr record = ZELGetWindowParam(window);
  const ZELContainerPtr container = ContainerOf(window);
  const ZELContainerPtr main = ContainerOf(mainWindow);
  ASSERT_TRUE(record.IsSet());
  ASSERT_TRUE(container.IsSet());

  struct Case {
    const char* what;
    HWND window;
    ZELBASEWINDOW* record;
    ZELBASECONTAINER* container;
    HWND baseContainerWindow;
    HWND parentBaseContainerWindow;
    HWND topContainerWindow;
  } cases[] = {
      {"control", control, record.get(), nullptr, host, host, host},
      {"host", host, record.get(), container.get(), host, nullptr, host},
      // A top-level window has no parent to climb to: the climb goes on from the parent container
      // of the container it shows, and with none it ends at the main container.
      {"program window", window, record.get(), nullptr, nullptr, nullptr, main->window},
      {"main top window", mainWindow, ZELGetWindowParam(mainWindow).get(), main.get(), nullptr, nullptr, main->window},
      {"dead handle", dead, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record, ZELGetWindowParam(c.window).get()) << c.what;
    EXPECT_EQ(c.container, ZELGetBaseContainerPtr(c.window).get()) << c.what;
    EXPECT_EQ(c.baseContainerWindow, GetBaseContainerWindow(c.window)) << c.what;
    // A page's script finds its container from any of its windows: the one found above.
    const ZELContainerRef page = ZELGetBaseContainer(c.window);
    EXPECT_EQ(c.baseContainerWindow, page ? page->Window() : nullptr) << c.what;
    EXPECT_EQ(c.parentBaseContainerWindow, GetParentBaseContainerWindow(c.window)) << c.what;
    EXPECT_EQ(c.topContainerWindow, ZELGetTopContainerWindow(c.window)) << c.what;
  }
  // The record's skin is the block's; a control that is not subclassed has no block.
  EXPECT_EQ(record->skin.get(), ZELGetWindowBlockSkin(window).get());
  EXPECT_FALSE(ZELGetWindowBlockSkin(control).IsSet());
  EXPECT_NE(nullptr, GetPropA(window, "HWND::ALIVEEVENT"));
  // The container is found from the page's own dispatch objects.
  CZELDispatchEx* object = CZELDispatchEx::Create(u"Probe", host, nullptr, nullptr, 0);
  EXPECT_EQ(container.get(), GetBaseContainerFromDispatch(object).get());
  object->Release();
  EXPECT_FALSE(GetBaseContainerFromDispatch(nullptr).IsSet());

  DestroyWindow(window);
  ZELSetMainContainerWindow(nullptr);  // the test ends its main window, not the program
  DestroyWindow(mainWindow);
  SetZELMainWindow(nullptr);
}

LRESULT CALLBACK First(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return m == WM_USER + 7 ? 1 : DefWindowProcA(w, m, wp, lp);
}
LRESULT CALLBACK Second(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return m == WM_USER + 7 ? 2 : CallWindowProcA(First, w, m, wp, lp);
}
LRESULT CALLBACK Third(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return m == WM_USER + 7 ? 3 : CallWindowProcA(First, w, m, wp, lp);
}

TEST_F(WindowRecords, ABlockSubclassedTwiceRestoresTheFirstProcedure) {
  HWND window = CreateWindowExA(0, "STATIC", "c", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  const LONG_PTR own = SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(First));
  EXPECT_TRUE(ZELWindowParamSubclass(window, Second));
  EXPECT_FALSE(ZELWindowParamSubclass(window, Third));
  EXPECT_EQ(2, SendMessageA(window, WM_USER + 7, 0, 0));
  ZELWindowParamBlockFree(window);
  EXPECT_EQ(nullptr, GetPropA(window, "ZELWINDOWPARAM"));
  EXPECT_EQ(1, SendMessageA(window, WM_USER + 7, 0, 0));
  SetWindowLongPtrA(window, GWLP_WNDPROC, own);  // the static frees its state as it goes
  DestroyWindow(window);
}

TEST_F(WindowRecords, InputIsRefusedWhileTheWindowWaitsSlidesOrIsLocked) {
  HWND window = Open(WB_ALLOWSZEL);
  ASSERT_NE(nullptr, window);
  HWND host = GetDlgItem(window, kBrowserHostId);
  HWND plain = CreateWindowExA(0, "STATIC", "p", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ZELWindowPtr record = ZELGetWindowParam(window);
  // No record: always accepted, no cursor kind.
  EXPECT_TRUE(ZELWindowAcceptsInputAndEnabled(plain));
  SetPropA(plain, "WAITCURSOR", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(0, ZELGetWindowCursorKind(plain));
  EXPECT_TRUE(ZELWindowAcceptsInput(plain));

  EXPECT_EQ(0, ZELGetWindowCursorKind(window));
  EXPECT_TRUE(ZELWindowAcceptsInputAndEnabled(window));
  // The properties are tested hand, wait, arrow.
  SetPropA(window, "ARROWCURSOR", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(4, ZELGetWindowCursorKind(window));
  SetPropA(window, "WAITCURSOR", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(3, ZELGetWindowCursorKind(window));
  EXPECT_FALSE(ZELWindowAcceptsInput(window));
  SetPropA(window, "HANDCURSOR", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(1, ZELGetWindowCursorKind(window));
  EXPECT_TRUE(ZELWindowAcceptsInput(window));
  record->slideDepth = 1;
  EXPECT_FALSE(ZELWindowAcceptsInput(window));
  record->slideDepth = 0;
  // The user-input lock on the container window holds for the controls inside it.
  HWND control = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 10, 10, host, nullptr, nullptr, nullptr);
  EXPECT_TRUE(ZELWindowAcceptsInputAndEnabled(control));
  SetPropA(host, "ZELDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  EXPECT_TRUE(ZELWindowAcceptsInput(control));
  EXPECT_FALSE(ZELWindowAcceptsInputAndEnabled(control));
  RemovePropA(host, "ZELDISABLEUSERINPUT");
  for (const char* p : {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"}) RemovePropA(window, p);
  DestroyWindow(plain);
  DestroyWindow(window);
}

TEST_F(WindowRecords, ContainerEnvelopeItemsAreFreedOnlyWhenTheyAreItems) {
  HWND window = Open(WB_ALLOWSZEL);
  ASSERT_NE(nullptr, window);
  ZELContainerPtr container = ContainerOf(window);
  const LONG shares = container.control->count;
  LLRef list{};
  LLRefCreate(&list);
  auto* envelope = HeapNew<ZELCCMARSHAL>();
  ZELCCMarshalCreate(envelope, container);
  LockedListInsert(0, list.list, envelope, LL_APPEND, 0, 0, LLF_VALUEITEM, nullptr);
  auto* item = static_cast<LLITEM*>(LockedListGetItem(list.list, 0, TRUE));
  item->value1 = reinterpret_cast<ULONG_PTR>(envelope);
  item->destroy = ZELContainerEnvelopeItemFree;
  char notAnItem[80] = "+SOMETHING";
  EXPECT_EQ(0, ZELContainerEnvelopeItemFree(reinterpret_cast<LLITEM*>(notAnItem), 0));
  EXPECT_EQ(0, ZELContainerEnvelopeItemFree(nullptr, 0));
  EXPECT_EQ(shares + 1, container.control->count);
  // Freeing the list frees the envelope and its share.
  LLRefFree(&list);
  EXPECT_EQ(shares, container.control->count);
  DestroyWindow(window);
}

}  // namespace
