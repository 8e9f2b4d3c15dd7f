// Browser containers: creation on the caller's thread or a thread of their own, the ready-event
// handshake, exclusive windows, placement, the UI-thread object, re-navigation, behavior-hosted
// containers, the records and their lookups, and a page that reaches the host and takes a delivery
// from another thread.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/threads.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/hosthooks.h"
#include "base/messages.h"
#include "browser/delivery.h"
#include "browser/hostservices.h"
#include "browser/renderer.h"
#include "fixture.h"
#include "net/scriptsupport.h"
#include "package/loader.h"

using namespace wintest;

namespace {

// Fixture for the container tests. Several of them compare the whole of Records(), so SetUp
// empties the list; a line left by an earlier test would break the equality.
class Containers : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
  }
};

// A loader page that tells the host it ran and answers deliveries.
void PageEntry() {
  // Call this before Create, whose default loader is this page. The script records 'loaded' while
  // the page is read, so that entry stands ahead of a later ping. onPing returns 7 so that a test
  // can tell the page's return value from the answer of the delivery.
  Entry("app\\page.htm",
        "<html><head><title>Page</title><script>external.record('loaded');"
        "function onPing(x) { external.record('ping ' + x); return 7; }</script></head><body></body></html>");
}

// Creates a container with ZELIBCCreate and returns its program window, or null when creation is
// refused. The code goes to `result` when the caller asks for it, since a window can come back
// with a code other than 0, as the exclusive test shows.
HWND Create(DWORD flags, const LONG* position = nullptr, const char* id = nullptr, int* result = nullptr,
            const char* loader = nullptr, ZELContainerPtr caller = {}, ZELContainerPtr parent = {}) {
  HWND window = nullptr;
  // Held in a local because the loader argument may point into it during the call.
  const std::string page = Url("app\\page.htm");
  const int r = ZELIBCCreate("win", "Title", loader ? loader : page.c_str(), position, nullptr, id, flags, 0, &window,
                             caller, parent);
  if (result) *result = r;
  return window;
}

TEST_F(Containers, AnOwnModePageReachesTheHostAndTakesADeliveryFromAnotherThread) {
  PageEntry();
  HWND window = Create(WB_ALLOWSZEL);
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitReady(window));
  ZELContainerPtr container = ContainerOf(window);
  EXPECT_EQ("Page", Eval(container, "document.title"));
  DWORD answer = 0;
  // The container's window belongs to this thread, so a delivery from another thread is handled
  // only while this thread pumps messages. That is why the pumping comes before the join.
  std::thread sender([&] { answer = ZELDeliverAPCText(container->eventWindow, "onPing", "there", 0); });
  EXPECT_TRUE(PumpUntil([&] { return Records().size() >= 2; }));
  // The sender writes `answer` by reference, so it may be read only after the join.
  sender.join();
  EXPECT_EQ((std::vector<std::string>{"loaded", "ping there"}), Records());
  // The text delivery answers 0, not the 7 that onPing returned.
  EXPECT_EQ(0u, answer);
  DestroyWindow(window);
}

TEST_F(Containers, OnlyTheInternalBitGivesAThreadOfItsOwnAndTheThreadEndsWithItsWindows) {
  PageEntry();
  // WB_SEPARATEDTHREAD alone stays on the caller's thread.
  HWND same = Create(WB_ALLOWSZEL | WB_SEPARATEDTHREAD);
  ASSERT_NE(nullptr, same);
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(same, nullptr));
  // The bit was asked for and taken away again: in the container's flags it tells how the
  // container really runs, not what the caller requested. The thread handle in the window record
  // is null for the same reason.
  EXPECT_FALSE(ContainerOf(same)->flags & WB_SEPARATEDTHREAD);
  EXPECT_EQ(nullptr, ZELGetWindowParam(same)->uiThread);
  DestroyWindow(same);

  HWND own = Create(WB_ALLOWSZEL | WB_OWNTHREAD);
  ASSERT_NE(nullptr, own);
  EXPECT_NE(GetCurrentThreadId(), GetWindowThreadProcessId(own, nullptr));
  ZELWindowPtr record = ZELGetWindowParam(own);
  ASSERT_TRUE(record.IsSet());
  // The other way round: only WB_OWNTHREAD was asked for, and WB_SEPARATEDTHREAD shows up in the
  // flags.
  EXPECT_TRUE(ContainerOf(own)->flags & WB_SEPARATEDTHREAD);
  // The creating call returns only once the new thread has finished making the window, so the
  // creating bit must be gone by now.
  EXPECT_FALSE(record->state & ZELWINDOW_CREATING);
  // The handle is copied out because the record is released before the window closes, while the
  // thread's end is awaited afterwards.
  HANDLE thread = record->uiThread;
  ASSERT_NE(nullptr, thread);
  record.Release();
  EXPECT_TRUE(WaitReady(own));
  EXPECT_EQ((std::vector<std::string>{"loaded"}), Records());
  // The window goes, the thread's list of windows empties, and the thread ends.
  PostMessageA(own, CMSG_CLOSEWINDOW, 0, 0);
  // A window can be destroyed only by the thread that made it, so the test posts a close message
  // and waits on the thread handle, for ten seconds at most.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
  CloseHandle(thread);
  EXPECT_FALSE(IsWindow(own));
}

TEST_F(Containers, ARefusedContainerStillReleasesTheCreator) {
  PageEntry();
  // Outside own mode a container must notify a caller; without one it is not made.
  for (DWORD extra : {0u, static_cast<DWORD>(WB_OWNTHREAD)}) {
    // Starts at -1 so that the 0 below proves a code was written. A refusal shows in the null
    // window, not in the code.
    int result = -1;
    // In the WB_OWNTHREAD round the creator depends on another thread to let it go on. If a
    // refusal did not release it, the test would hang here.
    HWND window = Create(extra, nullptr, nullptr, &result);
    EXPECT_EQ(nullptr, window) << extra;
    EXPECT_EQ(0, result) << extra;
  }
}

TEST_F(Containers, AnExclusiveWindowOpensOncePerIdAndLoader) {
  PageEntry();
  int first = -1, second = -1, other = -1;
  HWND a = Create(WB_ALLOWSZEL | WB_EXCLUSIVE, nullptr, "one", &first);
  HWND b = Create(WB_ALLOWSZEL | WB_EXCLUSIVE, nullptr, "one", &second);
  HWND c = Create(WB_ALLOWSZEL | WB_EXCLUSIVE, nullptr, "two", &other);
  EXPECT_EQ(0, first);
  // A repeat is no plain failure: the code is 105, and the caller still gets the handle of the
  // window already open, so a equals b. The id "two" with the same loader counts as a different
  // window and answers 0.
  EXPECT_EQ(105, second);
  EXPECT_EQ(a, b);
  EXPECT_EQ(0, other);
  EXPECT_NE(a, c);
  // Closing the window takes its entry away: the next one is new.
  DestroyWindow(a);
  int again = -1;
  HWND d = Create(WB_ALLOWSZEL | WB_EXCLUSIVE, nullptr, "one", &again);
  EXPECT_EQ(0, again);
  // The new handle is not compared with the old one, because the system may give out the same
  // value again.
  EXPECT_TRUE(IsWindow(d));
  DestroyWindow(c);
  DestroyWindow(d);
}

TEST_F(Containers, Placement) {
  PageEntry();
  // Without a position the window keeps 100 pixels free on each side: with cx at 1920 it reaches
  // from 100 to 1820.
  const int cx = GetSystemMetrics(SM_CXMAXIMIZED), cy = GetSystemMetrics(SM_CYMAXIMIZED);
  // A window started maximised or minimised keeps where it was made, 200 by 200 inside the system
  // frame that an unskinned window gets.
  const RECT framed{0, 0, 200, 200};
  // `position` is left, top, width and height, while `expected` holds edges, so {30, 40, 300, 200}
  // ends at 330 and 240. A left and top of -1 ask for centring: with cx at 1920 and a width of 101
  // the left edge is 960 - 51 = 909 and the right one 1010, half of the odd width being rounded
  // up.
  struct Case {
    const char* name;
    DWORD flags;
    bool withPosition;
    LONG position[4];
    RECT expected;
  } cases[] = {
      {"no position", 0, false, {}, {100, 100, 100 + cx - 200, 100 + cy - 200}},
      {"centred", 0, true, {-1, -1, 101, 50}, {cx / 2 - 51, cy / 2 - 25, cx / 2 - 51 + 101, cy / 2 - 25 + 50}},
      {"given", 0, true, {30, 40, 300, 200}, {30, 40, 330, 240}},
      {"maximised", WB_STARTMAXIMIZED, true, {30, 40, 300, 200}, framed},
      {"minimised", WB_STARTMINIMIZED, true, {30, 40, 300, 200}, framed},
  };
  for (const Case& c : cases) {
    // A null pointer, not an array of zeros, stands for no position.
    HWND window = Create(WB_ALLOWSZEL | c.flags, c.withPosition ? c.position : nullptr);
    ASSERT_NE(nullptr, window) << c.name;
    RECT r{};
    GetWindowRect(window, &r);
    RECT expected = c.expected;
    // Only the two flagged rows give an inner area. The frame depends on the styles the window
    // really got, so it can be added only after creation; the other rows state outer edges
    // already.
    if (c.flags)
      AdjustWindowRectEx(&expected, GetWindowLongA(window, GWL_STYLE), FALSE, GetWindowLongA(window, GWL_EXSTYLE));
    EXPECT_EQ(expected.left, r.left) << c.name;
    EXPECT_EQ(expected.top, r.top) << c.name;
    EXPECT_EQ(expected.right, r.right) << c.name;
    EXPECT_EQ(expected.bottom, r.bottom) << c.name;
    // The start state is kept as a window property. Each one must be there for its own flag only,
    // and both must be missing in the three rows without a flag.
    EXPECT_EQ(c.flags == WB_STARTMAXIMIZED, GetPropA(window, "SHOWWINDOW::MAXIMIZED") != nullptr) << c.name;
    EXPECT_EQ(c.flags == WB_STARTMINIMIZED, GetPropA(window, "SHOWWINDOW::MINIMIZED") != nullptr) << c.name;
    DestroyWindow(window);
  }
}

TEST_F(Containers, ChildrenNotifyTheirCallerAndAreTrackedByIt) {
  PageEntry();
  HWND parentWindow = Create(WB_ALLOWSZEL | WB_TRACKCHILDREN | WB_ROOTWINDOW);
  ZELContainerPtr parent = ContainerOf(parentWindow);
  ASSERT_TRUE(parent.IsSet());
  // The child lacks WB_ALLOWSZEL, so it needs the caller passed here; without one it would be
  // refused.
  HWND child = Create(WB_ROOTWINDOW, nullptr, nullptr, nullptr, nullptr, parent, parent);
  ASSERT_NE(nullptr, child);
  ZELContainerPtr container = ContainerOf(child);
  // Outside own mode: notify the parent, whose host window becomes the event window; a parent
  // without WB_ROOTWINDOW would have taken the bit away.
  EXPECT_TRUE(container->friendFlags & ZELFRIEND_NOTIFYPARENT);
  EXPECT_EQ(parent->window, container->eventWindow);
  EXPECT_TRUE(container->flags & WB_ROOTWINDOW);
  // The parent was made with WB_TRACKCHILDREN. Its list holds the child's program window, not the
  // host window inside it, and an index of 0 or more means found.
  EXPECT_GE(LockedListFind(parent->children.list, child, 0, TRUE), 0);
  // A 38-character braced GUID names a container created without an id.
  ASSERT_NE(nullptr, container->name);
  EXPECT_EQ(38u, strlen(container->name));
  EXPECT_EQ('{', container->name[0]);
  // The child sends its events to a window of the parent, so it goes first.
  DestroyWindow(child);
  DestroyWindow(parentWindow);
}

TEST_F(Containers, TheNameIsThePageWindowsElseTheContainersOwn) {
  PageEntry();
  HWND window = Create(WB_ALLOWSZEL, nullptr, "named-container");
  ASSERT_TRUE(WaitReady(window));
  ZELContainerPtr container = ContainerOf(window);
  // The filler text shows that a failed call leaves the buffer alone.
  char name[kContainerNameSize] = "untouched";
  EXPECT_FALSE(ZELContainerGetName(nullptr, name));
  EXPECT_STREQ("untouched", name);
  EXPECT_TRUE(ZELContainerGetName(container.get(), name));
  // The page has not set window.name yet, so the container's own name is the answer.
  EXPECT_STREQ("named-container", name);
  Eval(container, "window.name = 'page window'");
  EXPECT_TRUE(ZELContainerGetName(container.get(), name));
  EXPECT_STREQ("page window", name);
  // 600 empty items joined give 599 letters. A name that does not fit is passed over whole, not
  // cut, and the container's own name is used again.
  Eval(container, "window.name = new Array(600).join('x')");  // longer than the text holds
  EXPECT_TRUE(ZELContainerGetName(container.get(), name));
  EXPECT_STREQ("named-container", name);
  DestroyWindow(window);
}

// Of the combinations here just one is refused: own mode, while navigating, without
// WB_ALLOWSRENAVIGATION. Taking away any of the three conditions allows the navigation.
TEST_F(Containers, RenavigationMatrix) {
  struct Case {
    DWORD flags;
    DWORD state;
    BOOL allowed;
  } cases[] = {
      {WB_ALLOWSZEL, 0, TRUE},
      {WB_ALLOWSZEL, ZELCONTAINER_NAVIGATING, FALSE},
      {WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION, ZELCONTAINER_NAVIGATING, TRUE},
      {0, ZELCONTAINER_NAVIGATING, TRUE},
      {0, 0, TRUE},
  };
  for (const Case& c : cases) {
    ZELContainerPtr container;
    // A bare record without a window is enough, since the cases differ only in flags and state.
    container.InitNew();
    container->flags = c.flags;
    container->state = c.state;
    EXPECT_EQ(c.allowed, ZELIBCCheckRenavigation(container)) << std::hex << c.flags << " " << c.state;
  }
}

TEST_F(Containers, AnOwnModeContainerKeepsItsFirstPage) {
  PageEntry();
  Entry("app\\other.htm", "<html><head><title>Other</title></head><body></body></html>");
  HWND fixed = Create(WB_ALLOWSZEL);
  HWND free = Create(WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION);
  ASSERT_TRUE(WaitReady(fixed));
  ASSERT_TRUE(WaitReady(free));
  for (HWND window : {fixed, free}) {
    const std::string other = Url("app\\other.htm");
    // Without clearing the bit, the later WaitReady would return at once on the readiness of the
    // first page.
    ContainerOf(window)->state &= ~ZELCONTAINER_READY;
    ZELContainerNavigate({}, ContainerOf(window), other.c_str(), nullptr, 0, nullptr, nullptr);
  }
  ASSERT_TRUE(WaitReady(free));
  // A refused navigation gives no event to wait for, so the test pumps for 300 ms to let a wrongly
  // started one show itself.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ("Page", Eval(ContainerOf(fixed), "document.title"));
  EXPECT_EQ("Other", Eval(ContainerOf(free), "document.title"));
  DestroyWindow(fixed);
  DestroyWindow(free);
}

// A behavior for the behavior-hosted container: not ready for its first rounds.
class Behavior final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown ? this : nullptr;
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // The object lives on the test's stack, so Release only counts and deletes nothing. The count
  // starts at 1 for the test's own hold, which makes references taken by the container code
  // visible.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

// The hooks are plain functions without a context argument, so they share their counters and
// results with the test through these globals.
std::atomic<int> g_probes{0};
std::atomic<int> g_notReadyRounds{0};
ZELContainerPtr* g_attached = nullptr;
HWND g_attachedPlaceholder = nullptr;
LONG g_attachedReady = -1;

// Answers ready once the count passes g_notReadyRounds: with 3, the probes 1 to 3 say no and the
// fourth says yes.
BOOL Probe(IUnknown*) {
  return ++g_probes > g_notReadyRounds ? TRUE : FALSE;
}
// g_attached must point at a live pointer before this can run. Filling it is what ends the test's
// wait.
void Attached(ZELUIThreadObjectParams* record) {
  *g_attached = record->container;
  g_attachedPlaceholder = record->placeholder;
  g_attachedReady = record->ready;
}

TEST_F(Containers, ABehaviorHostedContainerAttachesOnItsOwnersThread) {
  PageEntry();
  HWND ownerWindow = Create(WB_ALLOWSZEL);
  ASSERT_TRUE(WaitReady(ownerWindow));
  ZELContainerPtr owner = ContainerOf(ownerWindow);
  ZELContainerPtr attached;
  g_attached = &attached;
  g_probes = 0;
  g_notReadyRounds = 3;
  ZELSetAttachedContainerHook(Attached, Probe);
  Behavior behavior;
  ZELBehaviorCreateContainer(FALSE, "nested", "", nullptr, "a", "b", WB_ALLOWSZEL | WB_SEPARATEDTHREAD, 0, owner, owner,
                             owner, {}, &behavior);
  // One reference is the test's; at least one more must be held while the container waits to be
  // attached.
  EXPECT_GE(behavior.refs.load(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return attached.IsSet(); }));
  // Three refusals and the one success; probing stops after that.
  EXPECT_EQ(4, g_probes.load());
  EXPECT_EQ(1, g_attachedReady);
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(attached->window, nullptr));
  EXPECT_FALSE(attached->flags & WB_SEPARATEDTHREAD);
  // The placeholder is not replaced: it becomes the container's host window.
  EXPECT_EQ(g_attachedPlaceholder, attached->window);
  EXPECT_STREQ("nested", attached->name);
  EXPECT_EQ(1u, behavior.refs.load());  // the record let go of the behavior
  // The hook writes through g_attached into a local of this test, so it is removed before that
  // local goes away.
  ZELSetAttachedContainerHook(nullptr, nullptr);
  attached.Release();
  g_attached = nullptr;
  DestroyWindow(ownerWindow);
}

int g_ownEngineEnds = 0;
void EndEngine(void*) {
  ++g_ownEngineEnds;
}

TEST_F(Containers, TheRecordEndsOnlyAVoiceEngineOfItsOwn) {
  // Only the addresses matter; the two ints serve as engines.
  int shared = 0, own = 0;
  g_ownEngineEnds = 0;
  ZELSetSharedVoiceEngine(&shared);
  // Each container loses its last reference at the end of its round, which ends the record. The
  // shared engine is left alone and the other is ended, hence a count of 1.
  for (void* engine : {static_cast<void*>(&shared), static_cast<void*>(&own)}) {
    ZELContainerPtr container;
    container.InitNew();
    container->voiceEngine = engine;
    container->voiceEngineEnd = EndEngine;
  }
  EXPECT_EQ(1, g_ownEngineEnds);
  // The shared engine is a local's address, so it must not stay registered after the test.
  ZELSetSharedVoiceEngine(nullptr);
}

TEST_F(Containers, TheOwnerContainerIsFoundUpTheOwnerChain) {
  PageEntry();
  HWND mainWindow = Create(WB_ALLOWSZEL | WB_MAINWINDOW);
  HWND otherWindow = Create(WB_ALLOWSZEL);
  ASSERT_NE(nullptr, mainWindow);
  ZELContainerPtr main = ContainerOf(mainWindow);
  ZELContainerPtr other = ContainerOf(otherWindow);
  // WB_MAINWINDOW made the container the main one.
  EXPECT_EQ(main->window, ZELGetMainContainerWindow());
  // For a WS_POPUP window the parent argument names its owner. This gives a chain from popup to
  // otherWindow, whereas the orphan has no owner and so falls back to the main container, as does
  // a null window.
  HWND popup = CreateWindowExA(0, "STATIC", "popup", WS_POPUP, 0, 0, 10, 10, otherWindow, nullptr, nullptr, nullptr);
  HWND orphan = CreateWindowExA(0, "STATIC", "orphan", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(other.get(), ZELGetOwnerContainer(popup).get());
  EXPECT_EQ(other.get(), ZELGetOwnerContainer(otherWindow).get());
  EXPECT_EQ(main.get(), ZELGetOwnerContainer(orphan).get());
  EXPECT_EQ(main.get(), ZELGetOwnerContainer(nullptr).get());
  // The lookups: the host window itself carries the container, the program window does not; a
  // control inside the window finds the window's record.
  EXPECT_FALSE(ZELGetBaseContainerPtr(otherWindow).IsSet());
  EXPECT_EQ(other.get(), ZELGetBaseContainerPtr(other->window).get());
  EXPECT_EQ(ZELGetWindowParam(otherWindow).get(), ZELGetWindowParam(other->window).get());
  DestroyWindow(popup);
  DestroyWindow(orphan);
  DestroyWindow(otherWindow);
  ZELSetMainContainerWindow(nullptr);  // the test ends its main window, not the program
  DestroyWindow(mainWindow);
}

TEST_F(Containers, TheLoaderOpensInTheMainContainer) {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array.
  char pattern[] = "/tmp/zelcc-loader-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  // Both streams are temporaries that close at the end of their statements, so the files are
  // complete before the loader is opened.
  std::ofstream(folder + "/app.html")
      << "<html><head><title>Loader</title><script>external.record('loader');</script></head><body></body></html>";
  std::ofstream(folder + "/app.def") << "";
  ZELLoaderChoice choice;
  choice.executableFolder = platform::SystemPath(folder);
  choice.executableBaseName = "zelcc";
  choice.argumentText = choice.executableFolder + "\\app.html";
  // ZELCCOpenLoader is not given the choice, so the loader has to be settled by this call first.
  ASSERT_TRUE(ZELCCAdjustLoader(&choice));
  ZELInstallHostServices();
  ASSERT_TRUE(ZELCCOpenLoader(nullptr));
  HWND host = ZELGetMainContainerWindow();
  ZELContainerPtr container = ZELGetBaseContainerPtr(host);
  ASSERT_TRUE(container.IsSet());
  EXPECT_EQ(static_cast<DWORD>(0x4611B880), container->flags);
  EXPECT_TRUE(PumpUntil([&] { return (container->state & ZELCONTAINER_READY) != 0; }));
  EXPECT_EQ("Loader", Eval(container, "document.title"));
  EXPECT_EQ((std::vector<std::string>{"loader"}), Records());
  container.Release();
  ZELSetMainContainerWindow(nullptr);  // the test ends its main window, not the program
  // ZELGetMainContainerWindow gives the host window; its parent is the program window that has to
  // be destroyed.
  DestroyWindow(GetParent(host));
  std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(Containers, TheVirtualFileSystemRootIsPerProcess) {
  std::string root;
  ASSERT_TRUE(ZELFormatVFSTempRoot(&root));
  char expected[64];
  // The process id is written in capital hex without padding: 6699 becomes PID.1A2B.
  snprintf(expected, sizeof expected, "C:\\ZELCVFS\\PID.%X", static_cast<unsigned>(GetCurrentProcessId()));
  EXPECT_EQ(expected, root);
  // A root that is already filled in is kept, whatever its drive or process id.
  std::string kept = "D:\\ZELCVFS\\PID.1A2B";
  ZELFormatVFSTempRoot(&kept);
  EXPECT_EQ("D:\\ZELCVFS\\PID.1A2B", kept);
}

}  // namespace
