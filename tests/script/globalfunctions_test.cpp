// window.external as pages see it: the names a page may use by its container's mode, the call
// frame's answers (argument counts, unknown members, results) and the application functions that
// act on this process.
#include "script/globalfunctions.h"

#include <gtest/gtest.h>
#include <platform/threads.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/appstate.h"
#include "base/instance.h"
#include "browser/pagehost.h"
#include "package/package.h"
#include "script/application.h"
#include "script/callhelpers.h"
#include "ownpage.h"

using namespace bridgetest;
using scripttest::kOwnMode;
using scripttest::Page;

namespace {

TEST(GlobalFunctions, OwnModePagesSeeEveryNameOthersOnlyTheVersion) {
  struct Case {
    const char* code;
    const char* ownMode;
    const char* otherMode;
  };
  const Case cases[] = {
      {"window.external.ZELGetVersion().join()", "0,4,0,10,2,5,0", "0,4,0,10,2,5,0"},
      {"typeof window.external.ZELCCSetExitCode", "function", "undefined"},
      {"try { window.external.ZELGetVersion(1); 'no' } catch (e) { 'threw' }", "threw", "threw"},
      {"window.external.ZELCCGetMode()", "0", "<error>"},
      {"window.external.ZELLog('100% %d %s')", "0", "<error>"},
      // A name no table answers: the lookup fails.
      {"try { window.external.ZELNoSuchFunction('x'); 'no' } catch (e) { 'threw' }", "threw", "threw"},
  };
  Page own(kOwnMode), other(0);
  for (const Case& c : cases) {
    EXPECT_EQ(c.ownMode, own.Eval(c.code)) << c.code;
    EXPECT_EQ(c.otherMode, other.Eval(c.code)) << c.code;
  }
}

TEST(GlobalFunctions, TheCallFrameChecksBeforeItCalls) {
  Page page(kOwnMode);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // `new` on a global function, an id no table knows, a property read of a function.
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            page.object->InvokeEx(DISPID_ZELGETVERSION, 0, DISPATCH_CONSTRUCT, &none, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, page.object->InvokeEx(2000, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            page.object->InvokeEx(1008, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, page.object->InvokeEx(1008, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  EXPECT_EQ(VT_EMPTY, result.vt);
  // Without a container behind the object nothing is called.
  page.object->owner = nullptr;
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            page.object->InvokeEx(DISPID_ZELGETVERSION, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  page.object->owner = page.container->Window();
}

TEST(ApplicationFunctions, InstanceIdsExitCodesAndRecycleSettings) {
  Page page(kOwnMode);
  EXPECT_EQ("0", page.Eval("window.external.ZELCCSetExitCode(7)"));
  EXPECT_EQ(7u, ZELGetExitCode());
  ZELSetExitCode(0);

  const std::string name = "script-test-" + std::to_string(GetCurrentProcessId());
  EXPECT_EQ("0,true",
            page.Eval("var id = window.external.ZELCCCreateID('" + name + "'); [id[0], id[1] != null].join()"));
  EXPECT_TRUE(ZELCCInstanceNameHeld());
  // A second id while one is held.
  EXPECT_EQ("2", page.Eval("window.external.ZELCCCreateID('other').join()"));
  // No main window carries the name here: nothing is found.
  EXPECT_EQ("2", page.Eval("window.external.ZELCCGetID('" + name + "', 0).join()"));
  EXPECT_EQ("2", page.Eval("window.external.ZELCCSendMessage({}, 1, 'x', 100, 1).join()"));
  EXPECT_EQ("2", page.Eval("window.external.ZELCCSendMessage(id[1], -5, 'x', 100, 1).join()"));
  EXPECT_EQ("0", page.Eval("window.external.ZELCCCloseID(id[1])"));
  EXPECT_FALSE(ZELCCInstanceNameHeld());
  EXPECT_EQ("2", page.Eval("window.external.ZELCCCloseID(5)"));
  // The name is free again.
  EXPECT_EQ("0", page.Eval("var again = window.external.ZELCCCreateID('" + name + "'); again[0]"));
  EXPECT_EQ("0", page.Eval("window.external.ZELCCCloseID(again[1])"));

  EXPECT_EQ("0", page.Eval("window.external.ZELCCSetHeapRecycleInfo(0, 500)"));
  ZELHeapRecycleSettings s = ZELGetHeapRecycleSettings();
  EXPECT_EQ(-1, s.maxUsage);
  EXPECT_EQ(1000, s.interval);
  EXPECT_EQ("0", page.Eval("window.external.ZELCCSetHeapRecycleUnitMaxUsage(0)"));
  s = ZELGetHeapRecycleSettings();
  EXPECT_EQ(0x8000, s.maxPerContainer);
  EXPECT_EQ("104", page.Eval("window.external.ZELCCVFSMount('C:\\\\no\\\\such.pkg', '', 0)"));
}

// Cipher keys: a page's key up to 56 characters is used as given; none, or the application flag,
// takes the application key; the mode word follows the flag.
TEST(CipherKey, APagesKeyOrTheApplicationKey) {
  char application[65] = {};
  ZELGetInternalKey(application, 0);
  ASSERT_NE('\0', application[0]);
  const struct {
    std::string key;
    DWORD flags;
    BOOL ready;
    DWORD mode;
    std::string used;
  } cases[] = {
      {std::string(56, 'k'), 0, TRUE, 1, std::string(56, 'k')},
      {std::string(57, 'k'), 0, FALSE, 7, std::string(57, 'k')},
      {"page", kCipherKeyNoMode, TRUE, 0, "page"},
      {"", 0, TRUE, 1, application},
      {"page", kCipherKeyApplication, TRUE, 1, application},
  };
  for (const auto& c : cases) {
    char key[65] = {};
    c.key.copy(key, 64);
    DWORD mode = 7;
    EXPECT_EQ(c.ready, PrepareCipherKey(key, &mode, c.flags)) << c.key;
    EXPECT_EQ(c.mode, mode) << c.key;
    EXPECT_EQ(c.used, key) << c.key;
  }
  EXPECT_FALSE(PrepareCipherKey(nullptr, nullptr, 0));
}

// Picker threads: each dialog body runs on a thread of its own with the block it was given, and
// the starter returns at once; without a body the block stays the caller's.
struct DialogRun {
  std::mutex lock;
  std::condition_variable done;
  std::vector<std::pair<std::string, DWORD>> runs;  // body, thread
};
DialogRun g_dialogs;
std::mutex g_dialogGate;  // held by the test while the starters return

unsigned RunDialog(const char* which, OPENFILENAMEA* block) {
  std::lock_guard<std::mutex> wait(g_dialogGate);
  std::lock_guard<std::mutex> hold(g_dialogs.lock);
  g_dialogs.runs.emplace_back(std::string(which) + ":" + block->lpstrFile, GetCurrentThreadId());
  delete[] block->lpstrFile;
  delete block;
  g_dialogs.done.notify_all();
  return 1;
}

TEST(FileDialogThreads, EachDialogRunsOnAThreadOfItsOwnWithItsBlock) {
  {
    std::lock_guard<std::mutex> hold(g_dialogs.lock);
    g_dialogs.runs.clear();
  }
  OPENFILENAMEA kept{};
  ZELSetFileDialogThreads({});
  EXPECT_FALSE(ZELStartOpenFileDialogThread(&kept));
  EXPECT_FALSE(ZELStartSaveFileDialogThread(&kept));
  ZELSetFileDialogThreads(
      {[](OPENFILENAMEA* b) { return RunDialog("open", b); }, [](OPENFILENAMEA* b) { return RunDialog("save", b); }});
  auto block = [](const char* file) {
    auto* b = new OPENFILENAMEA{};
    b->lpstrFile = new char[16];
    std::snprintf(b->lpstrFile, 16, "%s", file);
    return b;
  };
  {
    // The starters do not wait for the dialogs, which are still held at the gate.
    std::lock_guard<std::mutex> gate(g_dialogGate);
    EXPECT_TRUE(ZELStartOpenFileDialogThread(block("a.txt")));
    EXPECT_TRUE(ZELStartSaveFileDialogThread(block("b.txt")));
    EXPECT_FALSE(ZELStartOpenFileDialogThread(nullptr));
  }
  std::unique_lock<std::mutex> hold(g_dialogs.lock);
  ASSERT_TRUE(g_dialogs.done.wait_for(hold, std::chrono::seconds(10), [] { return g_dialogs.runs.size() == 2; }));
  std::vector<std::string> seen;
  for (const auto& [run, thread] : g_dialogs.runs) {
    seen.push_back(run);
    EXPECT_NE(GetCurrentThreadId(), thread);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{"open:a.txt", "save:b.txt"}), seen);
  EXPECT_NE(g_dialogs.runs[0].second, g_dialogs.runs[1].second);
  hold.unlock();
  ZELSetFileDialogThreads({});
}

}  // namespace
