// The container window procedure on real host windows and controls: notification-area icon events,
// script run for other threads, deliveries that never reach a loading page, destruction asked from
// another thread, the clean-up of a host window, password edits and tree-view keys.
#include "windows/containerproc.h"

#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/display.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/logcapture.h"
#include "base/messages.h"
#include "browser/behavior.h"
#include "browser/delivery.h"
#include "browser/renderer.h"
#include "browser/siteservices.h"
#include "controls/treeitem.h"
#include "controls/treeview.h"
#include "windows/windowservices.h"
#include "fixture.h"
#include "windows/windowclass.h"

using namespace wintest;

namespace {

const char kProcPage[] =
    "<html><body><script>"
    "function tell(kind, a) { external.record(kind + ' ' + a[3] + ' ' + a[1] + ',' + a[2] + ' ' + (a[0] ? 'icon' : "
    "'none')); }"
    "function ZELOnNAMouseMove(source, a) { tell('move', a); }"
    "function ZELOnNAMouseDown(source, a) { tell('down', a); }"
    "function ZELOnNAMouseUp(source, a) { tell('up', a); }"
    "function ZELOnNADoubleClick(source, a) { tell('double', a); }"
    "function ZELOnNAContextMenu(source, a) { tell('menu', a); }"
    "function hit(x) { external.record('hit ' + x); return 1; }"
    "function farTop() { return Math.round(document.getElementById('far').getBoundingClientRect().top); }"
    "</script><div style='height:3000px'></div><p id='far'>far</p><div style='height:3000px'></div></body></html>";

class ContainerProc : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    Entry("proc\\page.htm", kProcPage);
    ZELIBCCreate("proc", "Proc", Url("proc\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | WB_TOPWINDOW,
                 0, &window_, {}, {});
    ASSERT_NE(nullptr, window_);
    ASSERT_TRUE(WaitReady(window_));
    host_ = GetDlgItem(window_, kBrowserHostId);
    container_ = ContainerOf(window_);
  }
  void TearDown() override {
    container_.Release();
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  // Waits for the next record and answers it ("" when none came).
  std::string Next() {
    const size_t before = Records().size();
    if (!PumpUntil([&] { return Records().size() > before; }, 3000)) return "";
    return Records().back();
  }
  // For a message that must raise nothing: an event it raised is posted before a script posted
  // after it, so the page records the event first; "" when the script's record came first.
  std::string NextOrNothing() {
    const size_t before = Records().size();
    EXPECT_TRUE(PostScriptText("external.record('nothing came before')", host_));
    if (!PumpUntil([&] { return Records().size() > before; }, 3000)) return "(the script never ran)";
    const std::string first = Records().at(before);
    return first == "nothing came before" ? "" : first;
  }

  HWND window_ = nullptr;
  HWND host_ = nullptr;
  ZELContainerPtr container_;
};

TEST_F(ContainerProc, HostWindowsRunTheProcedureAndKeepTheirOwnInTheBlock) {
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(ZELContainerWindowProc), GetWindowLongPtrA(host_, GWLP_WNDPROC));
  ZELWINDOWPARAM* block = ZELWindowParamBlockFind(host_);
  ASSERT_NE(nullptr, block);
  EXPECT_NE(nullptr, block->previous);
  EXPECT_FALSE(block->record.IsSet());
  EXPECT_FALSE(ZELContainerSubclass(host_));
}

TEST_F(ContainerProc, NotificationAreaIconMessagesBecomePageEvents) {
  ZELNotifyIconRecord* made = ZELNotifyIconRecordNew(container_);
  ASSERT_NE(nullptr, made);
  const WPARAM icon = made->id;
  SetCursorPos(12, 34);
  const struct {
    LPARAM message;
    const char* record;
  } cases[] = {
      {WM_MOUSEMOVE, "move undefined 12,34 icon"},   {WM_LBUTTONDOWN, "down left 12,34 icon"},
      {WM_LBUTTONUP, "up left 12,34 icon"},          {WM_LBUTTONDBLCLK, "double any 12,34 icon"},
      {WM_RBUTTONDOWN, "down right 12,34 icon"},     {WM_RBUTTONUP, "up right 12,34 icon"},
      {WM_CONTEXTMENU, "menu undefined 12,34 icon"}, {0x400, "menu undefined 12,34 icon"},
      {0x401, "menu undefined 12,34 icon"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0, SendMessageA(host_, CMSG_NOTIFICATIONAREA, icon, c.message));
    EXPECT_EQ(c.record, Next()) << c.message;
  }
  // Other mouse messages raise nothing.
  SendMessageA(host_, CMSG_NOTIFICATIONAREA, icon, WM_MBUTTONDOWN);
  EXPECT_EQ("", NextOrNothing());

  // While a modal window blocks the icon's window a click only brings that window to the front;
  // mouse moves still arrive.
  ZELWindowPtr record = ZELGetWindowParam(host_);
  record->blockingDepth = 1;
  SendMessageA(host_, CMSG_NOTIFICATIONAREA, icon, WM_LBUTTONUP);
  EXPECT_EQ("", NextOrNothing());
  EXPECT_EQ(window_, GetForegroundWindow());
  SendMessageA(host_, CMSG_NOTIFICATIONAREA, icon, WM_MOUSEMOVE);
  EXPECT_EQ("move undefined 12,34 icon", Next());
  record->blockingDepth = 0;
  // Once the icon is gone its id (a stale message) reaches nobody.
  NotifyIconRecordFree(ZELNotifyIconFind(static_cast<DWORD>(icon)));
  SendMessageA(host_, CMSG_NOTIFICATIONAREA, icon, WM_LBUTTONUP);
  EXPECT_EQ("", NextOrNothing());
}

TEST_F(ContainerProc, ScriptForOtherThreadsRunsAsTextBstrOrFunction) {
  std::thread poster([&] {
    EXPECT_FALSE(PostScriptText(" \t ", host_)) << "blank text is not sent";
    EXPECT_TRUE(PostScriptText("  external.record('ansi')\r\n", host_));
  });
  poster.join();
  EXPECT_EQ("ansi", Next());
  PostMessageA(host_, CMSG_EXECUTEASYNCHSCRIPT, reinterpret_cast<WPARAM>(SysAllocString(u"external.record('wide')")),
               ZELASYNCSCRIPT_BSTR);
  EXPECT_EQ("wide", Next());

  // A function object of the page, handed over with a reference the receiver drops.
  IHTMLDocument2* document = ZELRendererDocument(container_->renderer);
  ASSERT_NE(nullptr, document);
  IHTMLWindow2* page = nullptr;
  document->get_parentWindow(&page);
  document->Release();
  ASSERT_NE(nullptr, page);
  VARIANT function;
  VariantInit(&function);
  BSTR code = SysAllocString(u"(function () { external.record('function'); })");
  BSTR language = SysAllocString(u"JScript");
  page->execScript(code, language, &function);
  SysFreeString(code);
  SysFreeString(language);
  page->Release();
  ASSERT_EQ(VT_DISPATCH, function.vt);
  // A skin layer's hand-over is released with the script, even when its window has no skin.
  SetPropA(host_, "SKINSTATE::RELATEDSKINWINDOW", window_);
  SetPropA(host_, "SKINSTATE::RELATEDSKINLAYER", reinterpret_cast<HANDLE>(1));
  PostMessageA(host_, CMSG_EXECUTEASYNCHSCRIPT, reinterpret_cast<WPARAM>(function.pdispVal), ZELASYNCSCRIPT_FUNCTION);
  EXPECT_EQ("function", Next());
  EXPECT_EQ(nullptr, GetPropA(host_, "SKINSTATE::RELATEDSKINWINDOW"));
  EXPECT_EQ(nullptr, GetPropA(host_, "SKINSTATE::RELATEDSKINLAYER"));
  // Without a container there is nothing to run.
  HWND plain = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(2, ZELContainerExecScript(plain, "external.record('never')", nullptr));
  EXPECT_EQ(2, ZELContainerExecScript(host_, "", nullptr));
  EXPECT_EQ(0, ZELContainerExecScript(host_, "1", nullptr));
  DestroyWindow(plain);
}

// An object that counts its references.
struct Counted : IUnknown {
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

// Container messages still queued when their window goes: the payloads are released unrun and a
// waiting sender is let go.
TEST_F(ContainerProc, PayloadsQueuedForAWindowThatGoesAreReleased) {
  Counted function;
  function.AddRef();  // the reference handed over with the message
  ASSERT_TRUE(PostMessageA(host_, CMSG_EXECUTEASYNCHSCRIPT, reinterpret_cast<WPARAM>(&function),
                           ZELASYNCSCRIPT_FUNCTION));
  ZELConstructRecord construct;
  construct.code = S_OK;
  construct.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(PostMessageA(host_, CMSG_ZELSCOPEDOBJECT_THCONSTRUCTOR, 0, reinterpret_cast<LPARAM>(&construct)));
  DestroyWindow(window_);
  EXPECT_EQ(1, function.refs) << "the handed-over reference is dropped";
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(construct.event, 0)) << "the constructing sender is let go";
  EXPECT_EQ(DISP_E_EXCEPTION, construct.code);
  CloseHandle(construct.event);
}

// A quit the thread was asked for before a container window went (the main window's end, whose
// contained windows go after it) is still there for the thread's own loop: the clean-up's search of
// the queue for the window's own messages does not take it.
TEST_F(ContainerProc, AQuitAskedBeforeAWindowGoesStaysForTheThreadsLoop) {
  PostQuitMessage(7);
  DestroyWindow(window_);
  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << "the quit was taken";
  EXPECT_EQ(static_cast<UINT>(WM_QUIT), message.message);
  EXPECT_EQ(7u, message.wParam);
}

TEST_F(ContainerProc, ADeliveryToAPageThatNeverCompletesIsDroppedAndReleasesItsSender) {
  // A record that has been posted again 10,000 times while the page loads: its next arrival drops
  // it and releases the waiting sender.
  container_->state &= ~ZELCONTAINER_READY;
  LogCapture log;
  ZELInterfacePtr record;
  ZELInterface* r = record.InitNew();
  r->target = host_;
  r->flags = ZELAPC_NOCALLER;
  ZELSizedBufferSet(&r->interfaceName, "hit");
  r->retries = kZELInterfaceMaxRetries;
  r->completion = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE completion = r->completion;
  std::atomic<bool> released{false};
  std::thread sender([&] {
    ZELInterfacePtr mine = record;
    ASSERT_TRUE(PostObjectToWindow(mine, host_));
    released = WaitForSingleObject(completion, 10000) == WAIT_OBJECT_0;
  });
  EXPECT_TRUE(PumpUntil([&] { return released.load(); }));
  sender.join();
  EXPECT_EQ(static_cast<int>(ZELAPC_NOTARGET), r->returnCode);
  bool logged = false;
  for (const std::string& line : log.Lines())
    logged = logged || line.find(
                           "[POST REJECTED - TOO MANY RETRIES] - Interface: \"hit\", Callback: \"\", Queued: "
                           "10001") != std::string::npos;
  EXPECT_TRUE(logged);
  container_->state |= ZELCONTAINER_READY;
  EXPECT_TRUE(Records().empty());
}

TEST_F(ContainerProc, AnElementNamedFromAnotherThreadIsScrolledIntoView) {
  const int before = std::stoi(Eval(container_, "farTop()"));
  ASSERT_GT(before, 2000);
  std::thread poster([&] {
    PostMessageA(host_, CMSG_WEBBROWSERSCROLLTO, 0, reinterpret_cast<LPARAM>(StrDupExt("nowhere")));
    PostMessageA(host_, CMSG_WEBBROWSERSCROLLTO, 0, reinterpret_cast<LPARAM>(StrDupExt("far")));
  });
  poster.join();
  EXPECT_TRUE(PumpUntil([&] { return Eval(container_, "farTop()") == "0"; }, 3000))
      << "the element's top at the top of the page: " << Eval(container_, "farTop()");
}

ZELContainerPtr* g_procAttached = nullptr;
void TakeAttached(ZELUIThreadObjectParams* record) {
  *g_procAttached = record->container;
}

TEST_F(ContainerProc, AContainerAttachedFromAnotherThreadIsMadeOnTheWindowsThread) {
  ZELContainerPtr attached;
  g_procAttached = &attached;
  ZELSetAttachedContainerHook(TakeAttached, nullptr);
  std::atomic<int> waited{-1};
  std::thread sender([&] {
    auto* record = HeapNew<ZELUIThreadObjectParams>();
    record->owner = record->parent = record->caller = container_;
    record->hostParent = host_;
    record->id = StrDupExt("attached");
    record->loader = StrDupExt("");
    record->flags = WB_ALLOWSZEL;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    record->done = done;
    PostMessageA(host_, CMSG_ATTACHZELCONTAINER, reinterpret_cast<WPARAM>(record), 0);
    waited = static_cast<int>(WaitForSingleObject(done, 10000));
    CloseHandle(done);
  });
  EXPECT_TRUE(PumpUntil([&] { return waited.load() >= 0 && attached.IsSet(); }));
  sender.join();
  EXPECT_EQ(static_cast<int>(WAIT_OBJECT_0), waited.load()) << "the sender is released";
  ASSERT_TRUE(attached.IsSet());
  EXPECT_STREQ("attached", attached->name);
  EXPECT_EQ(host_, GetParent(attached->window));
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(attached->window, nullptr));
  ZELSetAttachedContainerHook(nullptr, nullptr);
  g_procAttached = nullptr;
  DestroyWindow(attached->window);
}

// An element behavior of the page that keeps the site the engine gives it.
class ProcProbe final : public CZELBehavior {
 public:
  HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite* site) override {
    elementSite = site;
    site->AddRef();
    return S_OK;
  }
};
ProcProbe* g_probe = nullptr;
HRESULT FindProbe(const ZELContainerPtr& container, BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** made) {
  g_probe = new ProcProbe;
  g_probe->container = container;
  g_probe->AddRef();  // the test's reference
  *made = g_probe;
  return S_OK;
}

TEST_F(ContainerProc, AnElementEventFiredForAnotherThreadRunsOnThePagesThread) {
  ZELSetBehaviorFinder(FindProbe);
  ASSERT_EQ("ok", Eval(container_,
                       "var e = document.createElement('span'); document.body.appendChild(e);"
                       "e.ping = function (event) { external.record('ping ' + event.ZELEventData); };"
                       "e.addBehavior('#default#Probe') ? 'ok' : 'none'"));
  ZELSetBehaviorFinder(nullptr);
  ASSERT_NE(nullptr, g_probe);
  ASSERT_NE(nullptr, g_probe->elementSite);
  auto references = [] {
    const ULONG n = g_probe->AddRef() - 1;
    g_probe->Release();
    return n;
  };
  const ULONG before = references();
  std::atomic<BOOL> posted{FALSE};
  std::thread sender([&] {
    VARIANT data;
    data.vt = VT_BSTR;
    data.bstrVal = SysAllocString(u"hello");
    posted = ZELInvokeScriptEvent(g_probe, u"ping", ZELEVENT_ASYNC, u"ZELEventData", &data, nullptr);
    EXPECT_EQ(VT_EMPTY, data.vt) << "the caller's value is cleared";
  });
  sender.join();
  EXPECT_TRUE(posted.load());
  EXPECT_EQ("ping hello", Next());
  EXPECT_EQ(before, references()) << "the posted record let go of the behavior";
  g_probe->Release();
  g_probe = nullptr;
}

TEST_F(ContainerProc, DestroyingAHostWindowCleansItUp) {
  // A window on the container's child list goes before the container's properties.
  HWND child = CreateWindowExA(0, "STATIC", "child", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  LockedListInsert(0, container_->children.list, child, LL_APPEND, 0, 0, LLF_VALUEITEM, nullptr);
  ASSERT_NE(nullptr, GetPropA(host_, "ZELTOPCONTAINER"));
  WNDPROC previous = ZELWindowParamBlockFind(host_)->previous;
  RevokeDragDrop(host_);  // as WM_DESTROY does before the clean-up
  ZELChildWindowDestroyed(host_);
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(nullptr, GetPropA(host_, "ZELBASECONTAINER"));
  EXPECT_EQ(nullptr, GetPropA(host_, "ZELTOPCONTAINER"));
  EXPECT_EQ(nullptr, GetPropA(host_, "ZELWINDOWPARAM"));
  EXPECT_EQ(nullptr, container_->renderer);
  EXPECT_EQ(0, container_->created);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(previous), GetWindowLongPtrA(host_, GWLP_WNDPROC));
}

TEST_F(ContainerProc, DestroyAskedFromAnotherThreadHappensOnTheWindowsThreadAndEndsItsLoop) {
  std::atomic<HWND> made{nullptr};
  std::atomic<bool> ended{false};
  std::thread owner([&] {
    HWND w = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ZELContainerSubclass(w);
    SetPropA(w, "POSTQUITONDESTROY", reinterpret_cast<HANDLE>(1));
    made = w;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    ended = !IsWindow(w);
  });
  while (!made.load()) Sleep(1);
  // Asked from here (another thread): the window goes on its own thread, whose loop then ends.
  EXPECT_TRUE(PostMessageA(made.load(), CMSG_DESTROYWND, 0, 0));
  owner.join();
  EXPECT_TRUE(ended.load());
}

TEST_F(ContainerProc, APasswordEditGivesItsTextOnlyWithTheMagicNumber) {
  HWND password =
      CreateWindowExA(0, "EDIT", "", WS_CHILD | ES_PASSWORD, 0, 0, 50, 20, host_, nullptr, nullptr, nullptr);
  HWND plain = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 50, 20, host_, nullptr, nullptr, nullptr);
  for (HWND edit : {password, plain}) {
    ASSERT_TRUE(ZELContainerSubclass(edit));
    SetWindowTextA(edit, "secret");
  }
  char text[32] = "unchanged";
  auto get = [&](HWND edit) { return SendMessageA(edit, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)); };
  EXPECT_EQ(0, get(password));
  EXPECT_STREQ("", text);
  EXPECT_EQ(6, get(plain));
  SetPropA(password, "PASSWORDMAGICNUMBER", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(0, get(password));
  SetPropA(password, "PASSWORDMAGICNUMBER", reinterpret_cast<HANDLE>(61748));
  EXPECT_EQ(6, get(password));
  EXPECT_STREQ("secret", text);
  // WM_GETFONT answers the window record's font (the one the window's set-up made).
  EXPECT_EQ(ZELGetWindowParam(plain)->font, reinterpret_cast<HFONT>(SendMessageA(plain, WM_GETFONT, 0, 0)));
  EXPECT_NE(nullptr, ZELGetWindowParam(plain)->font);
}

// A tree the program fills: a hidden root whose children are the items, and a last dummy item.
class TreeKeys : public ContainerProc {
 protected:
  HTREEITEM Insert(HTREEITEM parent, const char* text, ZELTVItem* record) {
    TVINSERTSTRUCTA insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = const_cast<char*>(text);
    insert.item.lParam = reinterpret_cast<LPARAM>(record);
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
  }
  void SetUp() override {
    ContainerProc::SetUp();
    ZELWindowServices services = ZELGetWindowServices();
    services.treeItemIsHeader = TreeViewItemIsHeader;
    ZELSetWindowServices(&services);
    tree_ = CreateWindowExA(0, "SysTreeView32", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 300, host_, nullptr, nullptr,
                            nullptr);
    ASSERT_NE(nullptr, tree_);
    root_ = Insert(TVI_ROOT, "root", &records_[0]);
    a_ = Insert(root_, "a", &records_[1]);
    b_ = Insert(root_, "b", &records_[2]);
    c_ = Insert(root_, "c", &records_[3]);
    dummy_ = Insert(TVI_ROOT, "", &records_[4]);
    SendMessageA(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root_));
    SetPropA(tree_, "ITEM::ROOT", root_);
    SetPropA(tree_, "ITEM::DUMMY", dummy_);
    ASSERT_TRUE(ZELContainerSubclass(tree_));
    ShowWindow(window_, SW_SHOW);
    SetFocus(tree_);
  }
  HTREEITEM Caret() { return reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_CARET, 0)); }
  HTREEITEM Key(WPARAM key) {
    EXPECT_EQ(0, SendMessageA(tree_, WM_KEYDOWN, key, 0));
    PumpUntil([] { return false; }, 50);  // keys the procedure pressed itself
    return Caret();
  }

  HWND tree_ = nullptr;
  ZELTVItem records_[5];
  HTREEITEM root_ = nullptr, a_ = nullptr, b_ = nullptr, c_ = nullptr, dummy_ = nullptr;
};

TEST_F(TreeKeys, EndHomeAndArrowsMoveBetweenTheProgramsItems) {
  EXPECT_EQ(c_, Key(VK_END));
  EXPECT_EQ(a_, Key(VK_HOME));
  // At the top, up goes home rather than onto the hidden root.
  EXPECT_EQ(a_, Key(VK_UP));
  EXPECT_EQ(b_, Key(VK_DOWN));
  EXPECT_EQ(a_, Key(VK_UP));
  // Key-up messages are consumed.
  EXPECT_EQ(0, SendMessageA(tree_, WM_KEYUP, VK_DOWN, 0));
  EXPECT_EQ(a_, Caret());
}

// The window's own keys reach it from a tree that has the keyboard: Alt+F4 closes the window (where
// no window manager takes the key first), and an Alt key the tree has no use for moves nothing.
TEST_F(TreeKeys, AltF4InTheTreeClosesItsWindow) {
  EXPECT_EQ(a_, Key(VK_HOME));
  constexpr LPARAM kAlt = 0x20000000;
  SendMessageA(tree_, WM_SYSKEYDOWN, 'X', kAlt);
  EXPECT_EQ(a_, Caret());
  EXPECT_TRUE(IsWindow(window_));
  SendMessageA(tree_, WM_SYSKEYDOWN, VK_F4, kAlt);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window_); }, 3000));
}

TEST_F(TreeKeys, AnItemThatCannotBeSelectedIsPassedOver) {
  records_[2].header = 1;  // b
  EXPECT_EQ(a_, Key(VK_HOME));
  EXPECT_EQ(c_, Key(VK_DOWN));
  EXPECT_EQ(a_, Key(VK_UP));
}

}  // namespace
