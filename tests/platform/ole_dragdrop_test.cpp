// Drag and drop without a screen: registering drop targets, DoDragDrop's loop on synthesised mouse
// and keyboard input (enter, over, leave and drop across windows, Escape, drops that nobody takes,
// a target on another thread) and files dropped from the desktop on a registered target.
#include <gtest/gtest.h>
#include <platform/clipboard.h>
#include <platform/display.h>
#include <platform/ole.h>
#include <platform/threads.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::wm::InjectKey;
using platform::wm::InjectMouse;
using platform::wm::MouseAction;

std::vector<std::string>* g_dragLog = nullptr;

void Log(const std::string& line) {
  if (g_dragLog) g_dragLog->push_back(line);
}

// A target that logs its calls with the name it was given and allows `effect`.
class TestTarget final : public IDropTarget {
 public:
  TestTarget(std::string name, DWORD effect) : name_(std::move(name)), effect_(effect) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IDropTarget) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override {
    thread = GetCurrentThreadId();
    Log(name_ + " enter " + std::to_string(at.x) + "," + std::to_string(at.y) + " keys " + std::to_string(keys));
    if (data) ReadFiles(data);
    *effect &= effect_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    Log(name_ + " over " + std::to_string(at.x) + "," + std::to_string(at.y));
    *effect &= effect_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    Log(name_ + " leave");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL at, DWORD* effect) override {
    Log(name_ + " drop " + std::to_string(at.x) + "," + std::to_string(at.y) + " offered " + std::to_string(*effect));
    *effect &= effect_;
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  DWORD thread = 0;
  std::vector<std::string> files;

 private:
  void ReadFiles(IDataObject* data) {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (data->GetData(&format, &medium) != S_OK) return;
    auto drop = static_cast<HDROP>(medium.hGlobal);
    char name[MAX_PATH];
    for (UINT i = 0, n = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0); i < n; ++i) {
      DragQueryFileA(drop, i, name, sizeof name);
      files.push_back(name);
    }
    ReleaseStgMedium(&medium);
  }
  std::string name_;
  DWORD effect_;
};

// The usual source: Escape cancels, a button held goes on, none drops. Logs the feedback.
class TestSource final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IDropSource) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return (keys & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
    Log("feedback " + std::to_string(effect));
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
};

// Data that offers nothing: the loop never looks at it.
class NoData final : public IDataObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

struct DragDropTest : ::testing::Test {
  std::vector<std::string> log;
  std::vector<HWND> windows;
  std::vector<std::unique_ptr<TestTarget>> targets;  // outlive the windows they are registered on

  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DragDropTest";
    RegisterClassA(&wc);
  }
  void SetUp() override { g_dragLog = &log; }
  void TearDown() override {
    g_dragLog = nullptr;
    for (HWND w : windows)
      if (IsWindow(w)) {
        RevokeDragDrop(w);
        DestroyWindow(w);
      }
  }
  // Windows live far from where other suites put theirs.
  HWND Window(int x, int y, int w, int h, HWND parent = nullptr) {
    HWND window =
        CreateWindowExA(0, "DragDropTest", "", (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE, parent ? x : 3000 + x,
                        parent ? y : 2000 + y, w, h, parent, nullptr, nullptr, nullptr);
    windows.push_back(window);
    return window;
  }
  static POINT At(int x, int y) { return {3000 + x, 2000 + y}; }
  TestTarget& Target(const std::string& name, DWORD effect) {
    targets.push_back(std::make_unique<TestTarget>(name, effect));
    return *targets.back();
  }
  HRESULT Drag(DWORD* effect) {
    NoData data;
    TestSource source;
    return DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect);
  }
};

TEST_F(DragDropTest, RegisteringKeepsOneTargetPerWindow) {
  HWND w = Window(0, 0, 50, 50);
  TestTarget& target = Target("a", DROPEFFECT_COPY);
  EXPECT_EQ(E_INVALIDARG, RegisterDragDrop(w, nullptr));
  EXPECT_EQ(DRAGDROP_E_INVALIDHWND, RegisterDragDrop(reinterpret_cast<HWND>(0x5151), &target));
  EXPECT_EQ(DRAGDROP_E_NOTREGISTERED, RevokeDragDrop(w));
  EXPECT_EQ(S_OK, RegisterDragDrop(w, &target));
  EXPECT_EQ(2u, target.refs.load());
  EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(w, &target));
  EXPECT_EQ(S_OK, RevokeDragDrop(w));
  EXPECT_EQ(1u, target.refs.load());
  // A window destroyed while registered lets its target go.
  HWND gone = Window(60, 0, 50, 50);
  ASSERT_EQ(S_OK, RegisterDragDrop(gone, &target));
  EXPECT_EQ(2u, target.refs.load());
  DestroyWindow(gone);
  EXPECT_EQ(1u, target.refs.load());
  DWORD effect = 1;
  EXPECT_EQ(E_INVALIDARG, DoDragDrop(nullptr, nullptr, DROPEFFECT_COPY, &effect));
}

TEST_F(DragDropTest, TheDragFollowsThePointerAcrossTargetsAndDropsOnTheLast) {
  HWND a = Window(0, 0, 100, 100);
  HWND b = Window(200, 0, 100, 100);
  HWND inner = Window(10, 10, 50, 50, b);  // no target of its own: its parent's serves it
  Window(400, 0, 100, 100);                // no target at all
  ASSERT_TRUE(inner);
  TestTarget& ta = Target("a", DROPEFFECT_COPY);
  TestTarget& tb = Target("b", DROPEFFECT_MOVE | DROPEFFECT_LINK);
  ASSERT_EQ(S_OK, RegisterDragDrop(a, &ta));
  ASSERT_EQ(S_OK, RegisterDragDrop(b, &tb));
  // Moves in a row are taken as one (the newest); a key between them keeps them apart, and the
  // drag stays where the pointer is while it hears the key.
  InjectMouse(At(10, 10), MouseAction::LeftDown);
  InjectMouse(At(20, 20));
  InjectKey(VK_F2, 0x3C, false, true);
  InjectMouse(At(450, 20));
  InjectKey(VK_F2, 0x3C, false, false);
  InjectMouse(At(220, 20));
  InjectMouse(At(230, 30), MouseAction::LeftUp);
  DWORD effect = 0;
  EXPECT_EQ(DRAGDROP_S_DROP, Drag(&effect));
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_MOVE), effect);  // b's choice within what the source allows
  const std::vector<std::string> expected = {
      "a enter 3010,2010 keys 1", "feedback 1", "a over 3020,2020", "feedback 1", "a over 3020,2020", "feedback 1",
      "a leave", "feedback 0", "feedback 0", "b enter 3220,2020 keys 1", "feedback 2",
      // The button goes up elsewhere than the last move: the drag follows it there first.
      "b over 3230,2030", "b drop 3230,2030 offered 3"};
  EXPECT_EQ(expected, log);
}

TEST_F(DragDropTest, EscapeAndDropsNobodyTakesCancel) {
  HWND a = Window(0, 0, 100, 100);
  TestTarget& ta = Target("a", DROPEFFECT_COPY);
  TestTarget& none = Target("n", DROPEFFECT_NONE);
  HWND n = Window(200, 0, 100, 100);
  ASSERT_EQ(S_OK, RegisterDragDrop(a, &ta));
  ASSERT_EQ(S_OK, RegisterDragDrop(n, &none));
  struct Case {
    const char* name;
    std::vector<POINT> path;  // the button goes down at the first point and up at the last
    bool escape;
    std::vector<std::string> last;  // the log's last lines
  } cases[] = {
      {"escape", {At(10, 10), At(20, 20)}, true, {"a over 3020,2020", "feedback 1", "a leave"}},
      {"refused", {At(210, 10), At(220, 20)}, false, {"n over 3220,2020", "feedback 0", "n leave"}},
      {"outside", {At(10, 10), At(900, 900)}, false, {"a leave", "feedback 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    InjectMouse(c.path.front(), MouseAction::LeftDown);
    InjectMouse(c.path.back());
    if (c.escape) {
      InjectKey(VK_ESCAPE, 0x01, false, true);
      InjectKey(VK_ESCAPE, 0x01, false, false);
    }
    InjectMouse(c.path.back(), MouseAction::LeftUp);
    DWORD effect = 7;
    EXPECT_EQ(DRAGDROP_S_CANCEL, Drag(&effect));
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_NONE), effect);
    ASSERT_GE(log.size(), c.last.size());
    EXPECT_EQ(c.last, std::vector<std::string>(log.end() - static_cast<long>(c.last.size()), log.end()));
    // The loop took what was left of the escape case's input.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}

TEST_F(DragDropTest, ATargetOfAnotherThreadIsCalledOnItsThread) {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> stop{false};
  TestTarget& target = Target("t", DROPEFFECT_COPY);
  DWORD owner = 0;
  std::thread other([&] {
    owner = GetCurrentThreadId();
    HWND w = CreateWindowExA(0, "DragDropTest", "", WS_POPUP | WS_VISIBLE, 3000, 2500, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
    RegisterDragDrop(w, &target);
    window = w;
    while (!stop) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(1);
    }
    RevokeDragDrop(w);
    DestroyWindow(w);
  });
  while (!window) Sleep(1);
  HWND mine = Window(0, 0, 50, 50);  // the drag starts over a window of this thread
  ASSERT_TRUE(mine);
  InjectMouse(At(10, 10), MouseAction::LeftDown);
  InjectMouse(At(10, 510));
  InjectMouse(At(10, 510), MouseAction::LeftUp);
  DWORD effect = 0;
  const HRESULT hr = Drag(&effect);
  stop = true;
  other.join();
  EXPECT_EQ(DRAGDROP_S_DROP, hr);
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), effect);
  EXPECT_EQ(owner, target.thread);
}

TEST_F(DragDropTest, FilesFromTheDesktopReachARegisteredTargetAsAFileList) {
  HWND w = Window(0, 0, 100, 100);
  HWND child = Window(10, 10, 20, 20, w);
  TestTarget& target = Target("d", DROPEFFECT_COPY);
  ASSERT_EQ(S_OK, RegisterDragDrop(w, &target));
  platform::wm::InjectDrop(child, At(15, 15), {"/tmp/a b.txt", "/tmp/c.txt"});
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ((std::vector<std::string>{"d enter 3015,2015 keys 0", "d drop 3015,2015 offered 7"}), log);
  EXPECT_EQ((std::vector<std::string>{"C:\\tmp\\a b.txt", "C:\\tmp\\c.txt"}), target.files);
}

}  // namespace
