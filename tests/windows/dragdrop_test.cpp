// Drags that pages start, on synthesised mouse input: what the page's "ZELOnDragStart" answer puts
// in the data object (the DROPFILES block byte for byte, texts, the program's own data with its
// file-group descriptor), the formats it lists and serves, how drop targets choose the kind, and
// whether the page hears "ZELOnDrop" or "ZELOnDragEnd".
#include "browser/dragdrop.h"

#include <gtest/gtest.h>
#include <platform/clipboard.h>
#include <platform/display.h>
#include <platform/ole.h>
#include <platform/threads.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "browser/renderer.h"
#include "fixture.h"

using namespace wintest;
using platform::wm::InjectKey;
using platform::wm::InjectMouse;
using platform::wm::MouseAction;

namespace {

// The tracking window of a drag of this process (the search by class also finds those of other
// programs, such as the drag tests that run beside this one).
HWND OwnTracker() {
  for (HWND w = FindWindowExA(nullptr, nullptr, "ZelccDragTracker", nullptr); w;
       w = FindWindowExA(nullptr, w, "ZelccDragTracker", nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process == GetCurrentProcessId()) return w;
  }
  return nullptr;
}

FORMATETC Format(UINT format) {
  return {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// The bytes of a format, or "-" when the data object does not serve it.
std::string Bytes(IDataObject* data, UINT format) {
  FORMATETC asked = Format(format);
  STGMEDIUM medium{};
  const HRESULT query = data->QueryGetData(&asked);
  if (data->GetData(&asked, &medium) != S_OK) return query == S_OK ? "query only" : "-";
  const auto* p = static_cast<const char*>(GlobalLock(medium.hGlobal));
  std::string out(p, GlobalSize(medium.hGlobal));
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  return query == S_OK ? out : "get only";
}

std::vector<UINT> Listed(IDataObject* data) {
  std::vector<UINT> out;
  IEnumFORMATETC* formats = nullptr;
  if (data->EnumFormatEtc(DATADIR_GET, &formats) != S_OK) return out;
  FORMATETC f;
  ULONG got = 0;
  while (formats->Next(1, &f, &got) == S_OK && got == 1) out.push_back(f.cfFormat);
  formats->Release();
  return out;
}

// A target outside the containers that reads what is dropped on it.
class Catcher final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    files = Bytes(data, CF_HDROP);
    text = Bytes(data, CF_TEXT);
    own = Bytes(data, ZELDragDataFormat());
    group = Bytes(data, ZELFileGroupFormat());
    listed = Listed(data);
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  std::string files, text, own, group;
  std::vector<UINT> listed;
};

// Offers the formats it is given.
class Offer final : public IDataObject {
 public:
  explicit Offer(std::vector<UINT> formats) : formats_(std::move(formats)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // An empty block for what it offers, unless it refuses every GetData.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* medium) override {
    if (refuses || QueryGetData(f) != S_OK) return DV_E_FORMATETC;
    *medium = {};
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = GlobalAlloc(GMEM_ZEROINIT, 64);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
    for (UINT offered : formats_)
      if (f->cfFormat == offered) return S_OK;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

  bool refuses = false;

 private:
  std::vector<UINT> formats_;
};

// The page answers "ZELOnDragStart" with its variable `answer` and tells every drag event.
const char kPage[] =
    "<html><head><script>"
    "var answer;"
    "function ZELOnDragStart() { var n = arguments.length;"
    "  external.record('start|' + arguments[n - 2] + '|' + arguments[n - 1] + '|' +"
    "                  (arguments[n - 3] ? 'scope' : 'none'));"
    "  return answer; }"
    "function ZELOnDrop() { var n = arguments.length;"
    "  external.record('drop|' + arguments[n - 4] + '|' + arguments[n - 3] + '|' + arguments[n - 2] + '|' +"
    "                  arguments[n - 1]); }"
    "function ZELOnDragEnd() { var n = arguments.length;"
    "  external.record('end|' + arguments[n - 2] + '|' + arguments[n - 1]); }"
    "</script></head><body>drag</body></html>";

class PageDrags : public ::testing::Test {
 protected:
  virtual const char* Page() const { return kPage; }
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    Entry("dnd\\page.htm", Page());
    ZELIBCCreate("dnd", "dnd", Url("dnd\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window_, {},
                 {});
    ASSERT_TRUE(WaitReady(window_));
    container_ = ContainerOf(window_);
    ShowWindow(window_, SW_SHOW);
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "DragCatcher";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    catcherWindow_ = CreateWindowExA(0, "DragCatcher", "", WS_POPUP | WS_VISIBLE, 5000, 3000, 100, 100, nullptr,
                                     nullptr, nullptr, nullptr);
    ASSERT_EQ(S_OK, RegisterDragDrop(catcherWindow_, &catcher_));
    document_ = ZELRendererDocument(container_->renderer);
    ASSERT_TRUE(document_);
  }
  void TearDown() override {
    if (document_) document_->Release();
    RevokeDragDrop(catcherWindow_);
    DestroyWindow(catcherWindow_);
    DestroyWindow(window_);
  }

  // Drags from the page with the page's answer; the pointer goes down at `from`, moves to `to` and
  // goes up there (or Escape first) once the drag has begun.
  void Drag(const std::string& answer, POINT from, POINT to, bool escape = false) {
    Eval(container_, "answer = " + answer + "; 0");
    std::atomic<bool> done{false};
    std::thread user([&] {
      // The drag has begun when its tracking window exists.
      for (int i = 0; i < 2000 && !done && !OwnTracker(); ++i) Sleep(2);
      if (done) return;
      InjectMouse(from, MouseAction::LeftDown);
      InjectMouse(to);
      if (escape) {
        InjectKey(VK_ESCAPE, 0x01, false, true);
        InjectKey(VK_ESCAPE, 0x01, false, false);
      }
      InjectMouse(to, MouseAction::LeftUp);
    });
    ZELFireDragDropEvent(container_->window, document_, 7, "seven");
    done = true;
    user.join();
    PumpUntil([] { return false; }, 50);
  }
  POINT PageCenter() const {
    RECT r;
    GetWindowRect(container_->window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  static constexpr POINT kCatcher{5050, 3050};

  HWND window_ = nullptr;
  HWND catcherWindow_ = nullptr;
  ZELContainerPtr container_;
  IHTMLDocument2* document_ = nullptr;
  Catcher catcher_;
};

TEST_F(PageDrags, TheAnswerBecomesTheDraggedData) {
  const std::string header = [] {
    // DROPFILES: the list at 20, the cursor where the drop happens, non-client, ANSI.
    DROPFILES d{20, kCatcher, TRUE, FALSE};
    return std::string(reinterpret_cast<const char*>(&d), sizeof d);
  }();
  const std::string group = [] {
    FILEGROUPDESCRIPTORA g{};
    g.cItems = 1;
    std::strcpy(g.fgd[0].cFileName, "report.txt");
    return std::string(reinterpret_cast<const char*>(&g), sizeof g);
  }();
  struct Case {
    const char* answer;
    std::string files, text, own, group;
  } cases[] = {
      {R"('1,0,"C:\\a.txt","C:\\b.txt"')", header + std::string("C:\\a.txt\0C:\\b.txt\0\0", 19), "-", "-", "-"},
      {"'1,0,C:\\\\one.txt'", header + std::string("C:\\one.txt\0\0", 12), "-", "-", "-"},
      // The text with its terminator and one more byte.
      {"'4,0,hello'", "-", std::string("hello\0\0", 7), "-", "-"},
      {"'4,hello'", "-", std::string("\0\0", 2), "-", "-"},
      {"'4,0,\"a, b\"'", "-", std::string("a, b\0\0", 6), "-", "-"},
      // The program's own data: the name before the last "<", the data after it without ">".
      {"'2,0,\"report.txt\"<abc>'", "-", "-", std::string("abc\0\0", 5), group},
      {"'2,0,plain'", "-", "-", std::string("plain\0\0", 7), "-"},
      // A kind without data drags nothing, and the drag still runs.
      {"'9,0,x'", "-", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ClearRecords();
    catcher_ = Catcher();
    Drag(c.answer, PageCenter(), kCatcher);
    EXPECT_TRUE(c.files == catcher_.files) << ::testing::PrintToString(catcher_.files);
    EXPECT_TRUE(c.text == catcher_.text) << ::testing::PrintToString(catcher_.text);
    EXPECT_TRUE(c.own == catcher_.own) << ::testing::PrintToString(catcher_.own);
    EXPECT_TRUE(c.group == catcher_.group) << catcher_.group.size();
    // Whatever the kind, the list names the file list only.
    EXPECT_EQ(std::vector<UINT>{CF_HDROP}, catcher_.listed);
    // The drop carries the last effect shown on the way.
    EXPECT_EQ((std::vector<std::string>{"start|7|seven|scope", "drop|7|seven|true|7"}), Records());
  }
}

TEST_F(PageDrags, ThePageHearsADropOrTheEndOfTheDrag) {
  struct Case {
    const char* name;
    std::string answer;
    POINT to;
    bool escape;
    std::vector<std::string> heard;
  } cases[] = {
      // The container's own target takes what it accepts with the effects offered.
      // The container's own target tells the page (kind 4, left button, effects) before the source.
      // The source's drop comes as the button goes up, before the target takes the data.
      {"own page", "'4,0,hi'", PageCenter(), false, {"start|7|seven|scope", "drop|7|seven|true|7", "drop|4|1|7|hi"}},
      {"escape", "'4,0,hi'", kCatcher, true, {"start|7|seven|scope", "end|7|seven"}},
      {"nowhere", "'4,0,hi'", {9000, 9000}, false, {"start|7|seven|scope", "drop|7|seven|false|0", "end|7|seven"}},
      // Answers that start no drag.
      {"no comma", "'4'", kCatcher, false, {"start|7|seven|scope"}},
      {"empty", "''", kCatcher, false, {"start|7|seven|scope"}},
      {"not a text", "41", kCatcher, false, {"start|7|seven|scope"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    Drag(c.answer, PageCenter(), c.to, c.escape);
    EXPECT_EQ(c.heard, Records());
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // No container behind the window, or no object: nothing is asked.
  ClearRecords();
  ZELFireDragDropEvent(catcherWindow_, document_, 1, "x");
  ZELFireDragDropEvent(container_->window, nullptr, 1, "x");
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(Records().empty());
}

TEST_F(PageDrags, ALongFileListIsRefused) {
  std::string list = "'1,0,";
  for (int i = 0; i < 3000; ++i) list += (i ? "," : "") + std::string("C:\\\\") + std::string(90, 'f');
  list += "'";
  ClearRecords();
  Drag(list, PageCenter(), kCatcher);
  EXPECT_EQ(std::vector<std::string>{"start|7|seven|scope"}, Records());
}

// A page that hears drags over it: "enter"/"over" answer the page's variable `effect`.
const char kTargetPage[] =
    "<html><head><script>"
    "var effect = 1;"
    "function tell(name, a, from) { var n = a.length, t = [name];"
    "  for (var i = from; i < n; ++i) t.push(a[i]); external.record(t.join('|')); }"
    "function ZELOnDragEnter() { tell('enter', arguments, arguments.length - 3); return effect; }"
    "function ZELOnDragOver() { tell('over', arguments, arguments.length - 3); return effect; }"
    "function ZELOnDragLeave() { external.record('leave'); }"
    "function ZELOnDrop() { var a = arguments, k = 0; while (k < a.length && typeof a[k] != 'number') ++k;"
    "  tell('drop', a, k); }"
    "</script></head><body>drop here</body></html>";

class PageDrops : public PageDrags {
 protected:
  const char* Page() const override { return kTargetPage; }

  // Drags the data from this thread onto the page's centre (the pointer goes down, moves twice,
  // goes up); the drag's result and effect.
  HRESULT DragOnto(IDataObject* data, DWORD* effect) {
    const POINT to = PageCenter();
    std::atomic<bool> done{false};
    std::thread user([&] {
      for (int i = 0; i < 2000 && !done && !OwnTracker(); ++i) Sleep(2);
      if (done) return;
      InjectMouse({to.x - 20, to.y}, MouseAction::LeftDown);
      InjectMouse({to.x - 10, to.y});
      InjectMouse(to);
      InjectMouse(to, MouseAction::LeftUp);
    });
    auto* source = new CDropSource;
    const HRESULT hr = DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, effect);
    done = true;
    user.join();
    source->Release();
    PumpUntil([] { return false; }, 50);
    return hr;
  }
  // The records with repeated "over" lines taken as one.
  static std::vector<std::string> Heard() {
    std::vector<std::string> out;
    for (const std::string& r : Records())
      if (out.empty() || r != out.back() || r.rfind("over", 0) != 0) out.push_back(r);
    return out;
  }
};

TEST_F(PageDrops, ThePageUnderTheCursorHearsTheDrag) {
  const std::string files("C:\\a.txt\0C:\\b.txt\0", 18);
  const char text[] = "hello";
  const char own[] = "T";
  struct Case {
    const char* name;
    DWORD kind;
    const char* fileName;
    const BYTE* data;
    DWORD length;
    int effect;  // the page's answer to enter and over
    HRESULT result;
    std::vector<std::string> heard;
  } cases[] = {
      {"two files",
       ZELDRAG_FILES,
       nullptr,
       reinterpret_cast<const BYTE*>(files.data()),
       18,
       1,
       DRAGDROP_S_DROP,
       {"enter|1|1|7", "over|1|1|7", "drop|1|1|7|C:\\a.txt|C:\\b.txt"}},
      {"text",
       ZELDRAG_TEXT,
       nullptr,
       reinterpret_cast<const BYTE*>(text),
       6,
       1,
       DRAGDROP_S_DROP,
       {"enter|4|1|7", "over|4|1|7", "drop|4|1|7|hello"}},
      // The own data with a file-group name: the name up to ".url", then the text in brackets.
      {"own data named",
       ZELDRAG_DATA,
       "Home.url",
       reinterpret_cast<const BYTE*>(own),
       2,
       1,
       DRAGDROP_S_DROP,
       {"enter|2|1|7", "over|2|1|7", "drop|2|1|7|Home<T>"}},
      {"own data",
       ZELDRAG_DATA,
       nullptr,
       reinterpret_cast<const BYTE*>(own),
       2,
       1,
       DRAGDROP_S_DROP,
       {"enter|2|1|7", "over|2|1|7", "drop|2|1|7|T"}},
      // A page answering 0 refuses: no drop, and the drag leaves it.
      {"refused",
       ZELDRAG_TEXT,
       nullptr,
       reinterpret_cast<const BYTE*>(text),
       6,
       0,
       DRAGDROP_S_CANCEL,
       {"enter|4|1|7", "over|4|1|7", "leave"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    Eval(container_, "effect = " + std::to_string(c.effect) + "; 0");
    auto* data = new CDataObject(c.fileName, c.data, c.length, c.kind);
    DWORD effect = 99;
    EXPECT_EQ(c.result, DragOnto(data, &effect));
    // A drop leaves the effect that the drag offered to Drop.
    EXPECT_EQ(c.result == DRAGDROP_S_DROP ? 7u : 0u, effect);
    EXPECT_EQ(c.heard, Heard());
    data->Release();
  }
}

TEST_F(PageDrops, FilesFromTheDesktopReachThePage) {
  const POINT at = PageCenter();
  ClearRecords();
  InjectMouse(at);
  platform::wm::InjectDrop(container_->window, at, {"/tmp/dropped one.txt"});
  ASSERT_TRUE(PumpUntil([] { return Records().size() >= 2; }, 5000));
  const std::vector<std::string> heard = Records();
  EXPECT_EQ("enter|1|0|7", heard[0]);
  EXPECT_EQ(0u, heard[1].rfind("drop|1|0|7|", 0)) << heard[1];
  EXPECT_NE(std::string::npos, heard[1].find("dropped one.txt")) << heard[1];
}

TEST_F(PageDrops, AnUnreadableDropIsRefusedWithoutAnEvent) {
  auto* target = new CDropTarget(container_->window);
  Offer data({CF_TEXT});
  data.refuses = true;
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(S_OK, target->DragEnter(&data, 0, {0, 0}, &effect));
  ClearRecords();
  EXPECT_EQ(E_UNEXPECTED, target->Drop(&data, 0, {0, 0}, &effect));
  EXPECT_EQ(DROPEFFECT_NONE, effect);
  // Away from the page (no element under the cursor) the target asks nothing.
  InjectMouse({9000, 9000});
  PumpUntil([] { return false; }, 50);
  data.refuses = false;
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(S_OK, target->DragEnter(&data, 0, {0, 0}, &effect));
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), effect);
  EXPECT_EQ(S_OK, target->Drop(&data, 0, {0, 0}, &effect));
  EXPECT_TRUE(Records().empty());
  target->Release();
}

// A page that steers the drags it starts: its variables answer the source's questions.
const char kSourcePage[] =
    "<html><head><script>"
    "var answer, goOn = 0, feedback = 0, dropAnswer = 0;"
    "function ZELOnDragStart() { return answer; }"
    "function ZELOnDragQueryContinue() { var a = arguments, n = a.length;"
    "  external.record('continue|' + a[n - 3] + '|' + a[n - 2] + '|' + a[n - 1] + '|' + (a[n - 4] ? 'scope' : 'none'));"
    "  return goOn; }"
    "function ZELOnDragQueryFeedback() { var a = arguments, n = a.length;"
    "  external.record('feedback|' + a[n - 1]); return feedback; }"
    "function ZELOnDrop() { var a = arguments, n = a.length;"
    "  if (typeof a[n - 2] == 'boolean') external.record('drop|' + a[n - 4] + '|' + a[n - 3] + '|' + a[n - 2] + '|' +"
    "                                                  a[n - 1]);"
    "  return dropAnswer; }"
    "function ZELOnDragEnd() { external.record('end'); }"
    "</script></head><body>source</body></html>";

class SourceDrags : public PageDrags {
 protected:
  const char* Page() const override { return kSourcePage; }
  // A source for a drag of the page's document, number 7, text "seven".
  CDropSource* Source() const {
    auto* source = new CDropSource;
    source->Set(container_->window, document_, 7, "seven");
    return source;
  }
  // Moves the pointer without a button.
  static void PointAt(POINT at) {
    InjectMouse(at);
    PumpUntil([] { return false; }, 20);
  }
};

TEST_F(SourceDrags, ThePageAnswersWhetherTheDragGoesOn) {
  PointAt(kCatcher);
  struct Case {
    const char* name;
    std::string setup;
    BOOL escape;
    DWORD keys;
    HRESULT result;
    std::vector<std::string> heard;
  } cases[] = {
      // Escape cancels before the page is asked anything.
      {"escape", "goOn = 2", TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL, {}},
      {"go on", "goOn = 0", FALSE, MK_LBUTTON, S_OK, {"continue|7|seven|1|scope"}},
      {"right button", "goOn = 7", FALSE, MK_RBUTTON, S_OK, {"continue|7|seven|2|scope"}},
      {"cancel", "goOn = 1", FALSE, MK_MBUTTON, DRAGDROP_S_CANCEL, {"continue|7|seven|16|scope"}},
      {"drop now", "goOn = 2", FALSE, MK_LBUTTON, DRAGDROP_S_DROP, {"continue|7|seven|1|scope", "drop|7|seven|true|0"}},
      {"released", "dropAnswer = 0", FALSE, 0, DRAGDROP_S_DROP, {"drop|7|seven|true|0"}},
      {"drop refused", "dropAnswer = 1", FALSE, 0, DRAGDROP_S_CANCEL, {"drop|7|seven|true|0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eval(container_, "goOn = 0; dropAnswer = 0; " + c.setup + "; 0");
    ClearRecords();
    CDropSource* source = Source();
    EXPECT_EQ(c.result, source->QueryContinueDrag(c.escape, c.keys));
    EXPECT_EQ(c.heard, Records());
    source->Release();
  }
  // The last effect shown goes with the drop; the page's feedback answer picks the cursors.
  Eval(container_, "dropAnswer = 0; 0");
  ClearRecords();
  CDropSource* source = Source();
  EXPECT_EQ(DRAGDROP_S_USEDEFAULTCURSORS, source->GiveFeedback(DROPEFFECT_COPY));
  Eval(container_, "feedback = 1; 0");
  EXPECT_EQ(S_OK, source->GiveFeedback(DROPEFFECT_MOVE));
  // Released over no window of the program.
  PointAt({9000, 9000});
  EXPECT_EQ(DRAGDROP_S_DROP, source->QueryContinueDrag(FALSE, 0));
  EXPECT_EQ((std::vector<std::string>{"feedback|1", "feedback|2", "drop|7|seven|false|2"}), Records());
  source->Release();
  // A source without a page asks nobody.
  ClearRecords();
  auto* bare = new CDropSource;
  EXPECT_EQ(S_OK, bare->QueryContinueDrag(FALSE, MK_LBUTTON));
  EXPECT_EQ(DRAGDROP_S_DROP, bare->QueryContinueDrag(FALSE, 0));
  EXPECT_EQ(DRAGDROP_S_USEDEFAULTCURSORS, bare->GiveFeedback(DROPEFFECT_COPY));
  bare->Release();
  EXPECT_TRUE(Records().empty());
}

TEST_F(SourceDrags, AWholeDragHearsOneDrop) {
  struct Case {
    const char* name;
    std::string setup;
    POINT to;
    bool escape;
    std::string caught;
    std::string last;
  } cases[] = {
      {"dropped", "", kCatcher, false, std::string("hi\0\0", 4), "drop|7|seven|true|7"},
      {"refused by the page", "dropAnswer = 1", kCatcher, false, "-", "end"},
      {"escape", "", kCatcher, true, "-", "end"},
      {"nowhere", "", {9000, 9000}, false, "-", "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eval(container_, "goOn = 0; dropAnswer = 0; " + c.setup + "; 0");
    ClearRecords();
    catcher_ = Catcher();
    Drag("'4,0,hi'", PageCenter(), c.to, c.escape);
    if (c.caught == "-") {
      EXPECT_TRUE(catcher_.text.empty());
    } else {
      EXPECT_EQ(c.caught, catcher_.text);
    }
    const std::vector<std::string> heard = Records();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(c.last, heard.back());
    EXPECT_LE(std::count_if(heard.begin(), heard.end(), [](const std::string& r) { return r.rfind("drop|", 0) == 0; }),
              1);
  }
}

TEST(DropTargets, TheFirstOfferedFormatDecidesWithinTheMask) {
  const UINT own = ZELDragDataFormat();
  struct Case {
    std::vector<UINT> offered;
    DWORD mask;
    DWORD kind;
  } cases[] = {
      {{CF_HDROP, CF_TEXT}, static_cast<DWORD>(-1), ZELDRAG_FILES},
      {{CF_HDROP, CF_TEXT}, ZELDRAG_TEXT, 0},  // files come first and are not wanted
      {{CF_TEXT}, ZELDRAG_TEXT, ZELDRAG_TEXT},
      {{CF_TEXT}, ZELDRAG_FILES, 0},
      {{own, CF_TEXT}, static_cast<DWORD>(-1), ZELDRAG_DATA},
      {{}, static_cast<DWORD>(-1), 0},
  };
  auto* target = new CDropTarget(nullptr);
  for (const Case& c : cases) {
    Offer data(c.offered);
    target->acceptedMask = c.mask;
    target->acceptedKind = 99;
    EXPECT_EQ(1, target->QueryDataFormats(&data));
    EXPECT_EQ(c.kind, target->acceptedKind);
    DWORD effect = DROPEFFECT_COPY;
    EXPECT_EQ(S_OK, target->DragEnter(&data, 0, {0, 0}, &effect));
    EXPECT_EQ(c.kind ? static_cast<DWORD>(DROPEFFECT_COPY) : DROPEFFECT_NONE, effect);
    EXPECT_EQ(c.kind ? S_OK : E_UNEXPECTED, target->Drop(&data, 0, {0, 0}, &effect));
  }
  target->Release();
}

TEST(DataObjects, AnswersAndTheEnumerator) {
  const char text[] = "hi";
  auto* data = new CDataObject(nullptr, reinterpret_cast<const BYTE*>(text), 3, ZELDRAG_TEXT);
  FORMATETC f = Format(CF_TEXT);
  f.tymed = TYMED_ISTREAM;
  EXPECT_EQ(S_FALSE, data->QueryGetData(&f));  // only global memory
  FORMATETC none = Format(0);
  EXPECT_EQ(S_FALSE, data->QueryGetData(&none));
  STGMEDIUM medium{};
  EXPECT_EQ(DV_E_FORMATETC, data->GetDataHere(&f, &medium));
  EXPECT_EQ(E_NOTIMPL, data->SetData(&f, &medium, FALSE));
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, data->DAdvise(&f, 0, nullptr, nullptr));
  IEnumFORMATETC* formats = nullptr;
  EXPECT_EQ(E_NOTIMPL, data->EnumFormatEtc(DATADIR_SET, &formats));
  EXPECT_EQ(E_INVALIDARG, data->EnumFormatEtc(3, &formats));
  ASSERT_EQ(S_OK, data->EnumFormatEtc(DATADIR_GET, &formats));
  FORMATETC got[2];
  ULONG n = 9;
  EXPECT_EQ(S_FALSE, formats->Next(2, got, &n));  // one of two
  EXPECT_EQ(1u, n);
  EXPECT_EQ(CF_HDROP, got[0].cfFormat);
  EXPECT_EQ(-1, got[0].lindex);
  EXPECT_EQ(static_cast<DWORD>(TYMED_HGLOBAL), got[0].tymed);
  EXPECT_EQ(S_FALSE, formats->Next(1, got, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(S_OK, formats->Reset());
  IEnumFORMATETC* clone = nullptr;
  ASSERT_EQ(S_OK, formats->Clone(&clone));
  EXPECT_EQ(S_FALSE, formats->Skip(2));
  EXPECT_EQ(S_OK, clone->Next(1, got, nullptr));  // the clone kept its own place
  EXPECT_EQ(S_OK, clone->Reset());
  EXPECT_EQ(S_OK, clone->Skip(1));
  clone->Release();
  formats->Release();
  data->Release();
}

}  // namespace
