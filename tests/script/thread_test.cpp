// Pages on threads of their own: a ZELThread page started with arguments reads its thread object
// and exits with a value that Wait returns; a page that never yields is given up by Terminate
// within its bound; Suspend stops a page's timer and Resume lets it go on. And the container object
// of a page: its properties, zoom and access tokens.
#include <gtest/gtest.h>
#include <platform/threads.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/messages.h"
#include "browser/dispatchex.h"
#include "browser/zelapp.h"
#include "net/netfunctions.h"
#include "behaviors/behavior.h"
#include "script/callhelpers.h"
#include "script/globalfunctions.h"
#include "script/pickers.h"
#include "script/zelthread.h"
#include "windows/modal.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

const char kBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("thr\\host.htm", std::string("<html><head><title>Host</title></head><body>") + kBase + "</body></html>");
    // Reads its argument and exits through its thread object with the argument plus 2, once
    // ZELGetThread, called with its container, answers that thread object (-1 otherwise).
    Entry("thr\\adder.htm", std::string("<html><body onload=\"var me = external.ZELGetWindow()[1]; "
                                        "var t = me.ThreadObject; var a = me.Arguments; "
                                        "var got = external.ZELGetThread(external.ZELGetContainer()[1]); "
                                        "t.Exit(got[0] == 0 && got[1].Id == t.Id ? a + 2 : -1);\">") +
                                kBase + "</body></html>");
    // Does not yield for 6 s.
    Entry("thr\\busy.htm", std::string("<html><body onload=\"var end = new Date().getTime() + 6000; "
                                       "while (new Date().getTime() < end) {}\">") +
                               kBase + "</body></html>");
    // Counts timer ticks into a process-wide value.
    Entry("thr\\ticker.htm", std::string("<html><body onload=\"var g = new ZELCCGlobal(); g.ticks = 0; "
                                         "setInterval(function () { g.ticks++; }, 20);\">") +
                                 kBase + "</body></html>");
  }
  void TearDown() override {
    for (HWND window : windows_) DestroyWindow(window);
  }
  ZELContainerPtr Host(const char* name = "thr\\host.htm") {
    HWND window = nullptr;
    const std::string page = Url(name);
    EXPECT_EQ(0, ZELIBCCreate("win", "Host", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | WB_TOPWINDOW, 0,
                              &window, {}, {}));
    EXPECT_TRUE(window && WaitReady(window));
    windows_.push_back(window);
    return ContainerOf(window);
  }
  // A page's address as a script string literal.
  static std::string Literal(const std::string& name) {
    std::string out = "'";
    for (char c : Url(name)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "'";
  }
  // Runs the code in the page until it gives `expected` or the time is up.
  static bool EvalUntil(const ZELContainerPtr& c, const std::string& code, const std::string& expected,
                        int limitMs = 10000) {
    return PumpUntil([&] { return Eval(c, code) == expected; }, limitMs);
  }
  std::vector<HWND> windows_;
};

TEST_F(Threads, AThreadPageGetsItsArgumentsAndItsExitValueComesBack) {
  ZELContainerPtr host = Host();
  const std::string url = Literal("thr\\adder.htm");
  EXPECT_EQ("true,0", Eval(host, "var t = new ZELThread(" + url + ", 40, 0); [t.Success, t.ErrorCode].join()"));
  EXPECT_EQ("true", Eval(host, "t.Start().Success"));
  EXPECT_EQ("true,42", Eval(host, "var w = t.Wait(10000); [w.Success, w.ExitArguments].join()"));
  // Waiting on an ended thread returns at once.
  EXPECT_EQ("true", Eval(host, "t.Wait(0).Success"));
  for (const char* code : {"new ZELThread('x')", "new ZELThread()", "new ZELThread(1, 2, 3, 4)"})
    EXPECT_EQ("threw", Eval(host, std::string("try { ") + code + "; 'made' } catch (e) { 'threw' }")) << code;
}

// A window on a thread of its own opened with its address loads and runs its page on that thread:
// its interval ticks while the creating thread does not handle messages, and when the window goes
// the timer goes with it, leaving nothing for the creating thread to run.
TEST_F(Threads, AnOwnThreadWindowRunsItsPageOnItsOwnThread) {
  ZELContainerPtr host = Host();
  HWND window = nullptr;
  const std::string page = Url("thr\\ticker.htm");
  ASSERT_EQ(0, ZELIBCCreate("own", "Own", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | WB_OWNTHREAD, 0,
                            &window, {}, {}));
  ASSERT_TRUE(window && WaitReady(window));
  ASSERT_NE(GetCurrentThreadId(), GetWindowThreadProcessId(window, nullptr));
  ASSERT_TRUE(EvalUntil(host, "typeof new ZELCCGlobal().ticks", "number"));
  // It ticks on: three more ticks are waited for (a busy machine may run its thread late).
  const int before = std::stoi(Eval(host, "new ZELCCGlobal().ticks"));
  EXPECT_TRUE(PumpUntil([&] { return std::stoi(Eval(host, "new ZELCCGlobal().ticks")) > before + 2; }, 30000));
  ZELWindowPtr record = ZELGetWindowParam(window);
  ASSERT_TRUE(record.IsSet());
  HANDLE thread = record->uiThread;
  record.Release();
  PostMessageA(window, CMSG_CLOSEWINDOW, 0, 0);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
  CloseHandle(thread);
  const std::string after = Eval(host, "new ZELCCGlobal().ticks");
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(after, Eval(host, "new ZELCCGlobal().ticks"));
}

TEST_F(Threads, TerminateGivesUpAThreadThatNeverYieldsWithinItsBound) {
  ZELContainerPtr host = Host();
  const std::string url = Literal("thr\\busy.htm");
  EXPECT_EQ("true", Eval(host, "var t = new ZELThread(" + url + ", 0); t.Start().Success"));
  // Let the page start its loop.
  Sleep(300);
  const DWORD start = GetTickCount();
  EXPECT_EQ("true", Eval(host, "t.Terminate('stop').Success"));
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ("true,stop", Eval(host, "var w = t.Wait(); [w.Success, w.ExitArguments].join()"));
  const DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited + 50, kZELThreadTerminateWaitMs);
  EXPECT_LT(waited, kZELThreadTerminateWaitMs + 2000);
  // The page ends by itself once its loop is over; give it the time before the process goes on.
  PumpUntil([] { return false; }, 2000);
}

TEST_F(Threads, SuspendStopsAThreadsTimerAndResumeLetsItGoOn) {
  ZELContainerPtr host = Host();
  const std::string url = Literal("thr\\ticker.htm");
  EXPECT_EQ("true", Eval(host, "var t = new ZELThread(" + url + ", 0); t.Start().Success"));
  ASSERT_TRUE(EvalUntil(host, "new ZELCCGlobal().ticks > 3", "true"));
  EXPECT_EQ("true,0", Eval(host, "var s = t.Suspend(); [s.Success, s.ErrorCode].join()"));
  Sleep(100);  // a tick under way ends
  const std::string parked = Eval(host, "new ZELCCGlobal().ticks");
  Sleep(300);
  EXPECT_EQ(parked, Eval(host, "new ZELCCGlobal().ticks"));
  EXPECT_EQ("true,1", Eval(host, "var s = t.Resume(); [s.Success, s.ErrorCode].join()"));
  EXPECT_TRUE(EvalUntil(host, "new ZELCCGlobal().ticks > " + parked + " + 3", "true"));
  EXPECT_EQ("true", Eval(host, "t.Exit().Success"));
  EXPECT_EQ("true", Eval(host, "t.Wait(10000).Success"));
}

TEST_F(Threads, TheContainerObjectAnswersItsPropertiesAndAccessTokens) {
  ZELContainerPtr host = Host();
  EXPECT_EQ("true,true", Eval(host, "var me = external.ZELGetWindow()[1]; [me.Id > 0, me.IsTopLevel].join()"));
  EXPECT_EQ("true", Eval(host, "me.LocationURL.indexOf('host.htm') > 0"));
  EXPECT_EQ("1,2", Eval(host, "me.Arguments = [1, 2]; me.StartArguments.join()"));
  EXPECT_EQ("125", Eval(host, "me.Zoom = 125; me.Zoom"));
  // A token made by this page enables on a container with no key, once; numbers made up find nothing.
  EXPECT_EQ("0,2,0,2", Eval(host,
                            "var k = me.CreateAccessToken('relatetothread', 5, ''); "
                            "[me.SetAccessToken(k, true), me.SetAccessToken(k, true), "
                            "me.SetAccessToken(k, false), me.SetAccessToken(k + 1, true)].join()"));
  EXPECT_EQ("false", Eval(host, "me.CreateAccessToken('', 1, new Array(265).join('k'))"));
  EXPECT_EQ("undefined", Eval(host, "typeof me.ThreadObject"));
}

// A bottom-up BMP file's pixel as "r,g,b" (24 or 32 bits), read without our decoders.
std::string BmpPixel(const std::string& path, int x, int y) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return "no bmp";
  auto word = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24; };
  const int offset = word(10), width = word(18), height = word(22), bits = b[28] | b[29] << 8;
  if ((bits != 24 && bits != 32) || height <= 0 || x >= width || y >= height) return "bad bmp";
  const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
  const size_t at = offset + (height - 1 - y) * stride + static_cast<size_t>(x) * bits / 8;
  if (at + 3 > b.size()) return "short bmp";
  return std::to_string(b[at + 2]) + "," + std::to_string(b[at + 1]) + "," + std::to_string(b[at]);
}

TEST_F(Threads, TheContainerObjectAnswersItsPageAndWindowMembers) {
  Entry("thr\\green.htm", std::string("<html><head><title>Green</title></head>"
                                      "<body style=\"background: rgb(10, 200, 30); margin: 0\">") +
                              kBase + "</body></html>");
  ZELContainerPtr host = Host("thr\\green.htm");
  ASSERT_TRUE(host.IsSet());
  HWND window = GetAncestor(host->window, GA_ROOT);
  Eval(host, "var me = external.ZELGetWindow()[1];");
  // A shot of the shown page at 40 pixels high is the page's background colour at its top left.
  ShowWindow(window, SW_SHOW);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  PumpUntil([] { return false; }, 300);
  char folder[] = "/tmp/zelcc-shot-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string shot = std::string(folder) + "/shot.bmp";
  EXPECT_EQ("true", Eval(host, "me.TakeScreenshot('" + shot + "', 60, 40)"));
  EXPECT_EQ("10,200,30", BmpPixel(shot, 5, 5));
  EXPECT_EQ("false", Eval(host, "me.TakeScreenshot('" + std::string(folder) + "/shot.xyz', 60, 40)"));
  unlink(shot.c_str());
  rmdir(folder);
  // Values kept for the container, read back.
  EXPECT_EQ("5,1,true,std,max", Eval(host,
                                     "me.MaxMemoryUsage = 5; me.PopupBlocker = 1; me.OnMouseMoveEvent = 1; "
                                     "me.SetDefaultStateSet = 'std'; me.SetMaximizedStateSet = 'max'; "
                                     "[me.MaxMemoryUsage, me.PopupBlocker, me.OnMouseMoveEvent, "
                                     "me.SetDefaultStateSet, me.SetMaximizedStateSet].join()"));
  // The browser is no browser target of others; a top-level container is no child and runs no modal.
  EXPECT_EQ("false,false,false,true,false",
            Eval(host, "[me.IsBrowser, me.IsChild, me.IsModal, me.AcceptMouseInput, me.IsBusy].join()"));
  // A modal window over its window makes it modal until the window ends its hold.
  {
    ZELWindowPtr record = ZELGetWindowParam(window);
    ASSERT_TRUE(record.IsSet());
    HWND modal = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 20, 20, window, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ZELWindowModalState(modal, ZELMODAL_BEGIN | ZELMODAL_MODAL, record.get()));
    EXPECT_EQ("true", Eval(host, "me.IsModal"));
    ASSERT_TRUE(ZELWindowModalState(modal, ZELMODAL_END | ZELMODAL_MODAL, record.get()));
    EXPECT_EQ("false", Eval(host, "me.IsModal"));
    DestroyWindow(modal);
  }
  // So does an open file picker, until its answer comes; a picker that cannot start holds nothing.
  {
    static std::atomic<bool> chosen{false};
    chosen = false;
    ZELSetFileDialogThreads({[](OPENFILENAMEA* block) -> unsigned {
                               while (!chosen) Sleep(5);
                               std::snprintf(block->lpstrFile, block->nMaxFile, "C:\\picked.txt");
                               return FileDialogComplete(block);
                             },
                             nullptr});
    EXPECT_EQ("0", Eval(host, "window.picked = ''; "
                              "String(external.ZELSelectOpenFileName(function (r) { window.picked = r; }, 't', "
                              "'All:*.*', 1, '', 0))"));
    EXPECT_EQ("true", Eval(host, "me.IsModal"));
    chosen = true;
    EXPECT_TRUE(EvalUntil(host, "window.picked", "\"C:\\picked.txt\""));
    EXPECT_EQ("false", Eval(host, "me.IsModal"));
    ZELSetFileDialogThreads({});
    EXPECT_EQ("1,false", Eval(host, "[external.ZELSelectSaveFileName(function () {}, 't', 'All:*.*', 1, '', 0), "
                                    "me.IsModal].join()"));
    ZELRegisterFilePickers();  // as the page's functions had them
  }
  EXPECT_EQ("string,string,string", Eval(host, "[typeof me.MIMEType, typeof me.Protocol, typeof me.LoaderCSS].join()"));
  // A named object in the page's scope; names too long are refused.
  EXPECT_EQ("true,true,false",
            Eval(host,
                 "var o = new ZELCCGlobal(); o.mark = 7; "
                 "[me.RegisterObject('Marked', o), me.RegisterObject('Again', o), "
                 "me.RegisterObject(new Array(257).join('n'), o)].join()"));
  EXPECT_EQ("7,7", Eval(host, "[Marked.mark, Again.mark].join()"));
  // The name is the page's own, letters beyond ASCII and beyond the code page alike; one with a
  // NUL could not be the name the page wrote, and is refused.
  EXPECT_EQ("true,true,7,7", Eval(host,
                                  "[me.RegisterObject('caf\u00e9', o), me.RegisterObject('\u96fb\u8a71', o), "
                                  "window['caf\u00e9'].mark, window['\u96fb\u8a71'].mark].join()"));
  EXPECT_EQ("false,undefined", Eval(host, "[me.RegisterObject('a\\u0000b', o), typeof window.a].join()"));
  // The page's picture stands in while it is frozen; printing is not available.
  EXPECT_EQ("true", Eval(host, "me.FreezeUI()"));
  EXPECT_NE(nullptr, GetPropA(host->window, "PAINTING::FROZEN"));
  EXPECT_EQ("true", Eval(host, "me.UnfreezeUI()"));
  EXPECT_EQ(nullptr, GetPropA(host->window, "PAINTING::FROZEN"));
  EXPECT_EQ("false,false,false", Eval(host, "[me.Print(), me.ShowPrintPreview(), me.DownloadFileAsync(1, '')].join()"));
}

// DownloadFileAsync takes the address as the page wrote it: a file whose name has a letter beyond
// ASCII begins downloading (the address was widened byte by byte and named no file); an address
// with a NUL starts nothing.
TEST_F(Threads, ADownloadTakesTheAddressAsThePageWroteIt) {
  char folder[] = "/tmp/zelcc-download-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string file = std::string(folder) + "/caf\u00e9.txt";
  std::ofstream(file) << "hello";
  Entry("thr\\download.htm", std::string("<html><head><script>var began = '';"
                                         "function ZELOnBeginDownloadFile() { var a = arguments[arguments.length - 1];"
                                         "  began = a[3] + '|' + a[4]; return 0; }"
                                         "</script></head><body>") +
                                 kBase + "</body></html>");
  ZELContainerPtr host = Host("thr\\download.htm");
  EXPECT_EQ("true,false", Eval(host,
                               "var me = external.ZELGetWindow()[1]; "
                               "[me.DownloadFileAsync('file://" +
                                   file +
                                   "'), "
                                   "me.DownloadFileAsync('file://" +
                                   file + "\\u0000')].join()"));
  EXPECT_TRUE(EvalUntil(host, "began", "caf\u00e9.txt|5")) << Eval(host, "began");
  unlink(file.c_str());
  rmdir(folder);
}

// RegisterObject gives a name, not a type, so no class reads another class's record: the container
// object renamed "ZELSQLite" is still no database for the directory query (its 4-byte record was
// read as a connection and its lock); the dictionary class registered as "ZELSIP" makes
// dictionaries with `new ZELSIP`, which never join the live SIP objects whose records the SIP code
// visits and writes.
TEST_F(Threads, ARenamedObjectOrClassKeepsItsOwnType) {
  ZELNetRegisterScriptFunctions();
  ZELContainerPtr host = Host();
  EXPECT_EQ("true,true,true",
            Eval(host,
                 "var me = external.ZELGetWindow()[1], other = external.ZELGetWindow()[1]; "
                 "[other !== me, me.RegisterObject('ZELSQLite', other), ZELSQLite === other].join()"));
  EXPECT_EQ("2,true", Eval(host, "[me.QueryLDAPContacts(other, '127.0.0.1', 389, '', '', 'dc=x', '', '', 0), "
                                 "other.IsTopLevel].join()"));
  EXPECT_EQ("true", Eval(host, "me.RegisterObject('ZELSIP', ZELDictionary)"));
  EXPECT_EQ("2,true", Eval(host, "window.kept = new ZELSIP('nosuch.def'); [kept.ErrorCode, kept.Get('x') === null].join()"));
  int sip = 0;
  ZELSIPObjectSetVisit([&](CZELDispatchEx*) { ++sip; });
  EXPECT_EQ(0, sip);
}

// A page publishes a function on its container object; a page of another window that opened it
// calls it (1 at once, the function later on its own thread) and holds listeners of it by token.
TEST_F(Threads, PagesCallPublishedFunctionsAndListenToEventsOfAnotherContainer) {
  Entry("thr\\published.htm",
        std::string("<html><head><title>Published</title><script>"
                    "function Hello(x) { new ZELCCGlobal().hello = 'hello ' + x; }"
                    "</script></head><body onload=\"var g = new ZELCCGlobal(); "
                    "g.published = external.ZELGetWindow()[1].RegisterInterface('Hello', true) + ',' + "
                    "external.ZELGetWindow()[1].RegisterInterface('Nothing', true);\">") +
            kBase + "</body></html>");
  ZELContainerPtr host = Host();
  EXPECT_EQ("0", Eval(host, "var a = external.ZELNewWindow(null, " + Literal("thr\\published.htm") +
                                ", 'A', -1, -1, 200, 100, 0, null, 'published', '', 0, ''); a[0]"));
  ASSERT_TRUE(EvalUntil(host, "new ZELCCGlobal().published", "0,2"));
  EXPECT_EQ("1", Eval(host, "a = a[1]; a.Hello('there')"));
  EXPECT_TRUE(EvalUntil(host, "new ZELCCGlobal().hello", "hello there"));
  // Listeners of the other container's object, by their tokens.
  EXPECT_EQ("true,0", Eval(host,
                           "var got = []; var t = a.AddEventListener('ping', function (v) { got.push(v); }); "
                           "[t > 0, a.AddEventListener('ping', 5)].join()"));
  EXPECT_EQ("0,104,0", Eval(host, "[a.RemoveEventListener(t), a.RemoveEventListener(t), a.RegisterEvent()].join()"));
  // A withdrawn function is no member any more; the container's own members cannot be withdrawn.
  EXPECT_EQ("0,2,2", Eval(host,
                          "[a.RegisterInterface('Hello', false), a.RegisterInterface('Hello', false), "
                          "a.RegisterInterface('Zoom', false)].join()"));
  EXPECT_EQ("threw", Eval(host, "try { a.Hello('again'); 'called' } catch (e) { 'threw' }"));
  // The other window has no owner: it is closed here, not with the host.
  EXPECT_EQ("0", Eval(host, "external.ZELCloseWindow(a, null, 0)"));
  EXPECT_TRUE(EvalUntil(host, "try { a.Id; 'open' } catch (e) { 'closed' }", "closed"));
}

}  // namespace
