// Script and page entries that a package executes after their extraction: each runs in a
// container of its own on the extracting thread, tells the test through external.record, and
// closes its window; "wait" returns only after that, without it the page runs while the thread
// handles its messages. Untrusted packages and entries without "immediate" run nothing.
#include <gtest/gtest.h>
#include <platform/files.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "browser/hostservices.h"
#include "browser/renderer.h"
#include "fixture.h"
#include "package/emitter.h"
#include "package/package.h"
#include "package/vfs.h"
#include "test_tree.h"
#include "windows/windowfunctions.h"

using namespace wintest;

namespace {

struct PackageCloser {
  void operator()(ZELPACKAGE* record) const {
    if (record) ZELPackageRecordDelete(record);
  }
};
using PackagePtr = std::unique_ptr<ZELPACKAGE, PackageCloser>;

std::string ReadSource(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Windows of this thread's class "ZELCC Window" still open.
int OpenContainers() {
  int count = 0;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM n) {
        char name[64] = {};
        GetClassNameA(window, name, sizeof name);
        if (std::string(name) == "ZELCC Window" && IsWindow(window)) ++*reinterpret_cast<int*>(n);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// A page that never closes would keep a waiting extraction forever: after a while its window goes.
void CALLBACK EndOpenContainers(HWND, UINT, UINT_PTR, DWORD) {
  ADD_FAILURE() << "an executed page did not close its window";
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM) {
        char name[64] = {};
        GetClassNameA(window, name, sizeof name);
        if (std::string(name) == "ZELCC Window") PostMessageA(window, WM_CLOSE, 0, 0);
        return TRUE;
      },
      0);
}

class ExecEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    // The pages close their windows through the window functions, as in the program.
    static const bool added = [] {
      ZELAddGlobalFunctionTable(ZELCCInvokeWindows);
      return true;
    }();
    (void)added;
    // The program serves its core script from its resources; here the same file comes from the
    // virtual file system.
    Entry("ZELCCCore.js", ReadSource(test_tree::Source("src/package/core.js")));
    ZELSetCoreScriptPath((std::string(kRoot) + "\\ZELCCCore.js").c_str());
    ZELSetPackagePageOpener(ZELOpenPackagePage);
    // Pages held in memory are named below the per-process path.
    ZELVFSSetDocumentBase((std::string(kRoot) + "\\appid.1.ic").c_str());
    watchdog_ = SetTimer(nullptr, 0, 20000, EndOpenContainers);
    char folder[] = "/tmp/zelcc-exec-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    folder_ = folder;
  }
  void TearDown() override {
    KillTimer(nullptr, watchdog_);
    ZELSetPackagePageOpener(nullptr);
    ZELVFSSetDocumentBase(nullptr);
    ZELSetCoreScriptPath(nullptr);
    ZELFreeCoreScript();
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  PackagePtr Make(std::initializer_list<std::pair<std::string, std::string>> entries) {
    const std::string path = folder_ + "/p.zpk";
    PackagePtr w(ZELPackageCreate(ZELPKG_TAGGED, path.c_str(), ZELPKG_MULTIPLE, nullptr));
    for (const auto& [name, content] : entries) {
      EXPECT_TRUE(ZELPackageAddData(w.get(), name.c_str(), "1", content.data(), static_cast<DWORD>(content.size())));
    }
    EXPECT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
    return PackagePtr(ZELPackageOpenForExtraction(path.c_str(), nullptr, nullptr, 0));
  }
  int Extract(ZELPACKAGE* record, const char* pattern, DWORD options) {
    return ZELPackageExtract(record, nullptr, nullptr, (folder_ + "/out").c_str(), pattern, nullptr, nullptr,
                             options | ZELPKG_EXTRACT_EXECUTE);
  }
  std::string folder_;
  UINT_PTR watchdog_ = 0;
};

const char kScript[] =
    "var parts = ['script', 6 * 7, document.title.indexOf('setup.js') > 0];\n"
    "window.external.record(parts.join(' '));";
const char kZelScript[] = "window.external.record('zel ' + typeof ZELInclude);";
const char kExecPage[] =
    "<html><ZEL:Initialize /><head><title>Shown</title></head>"
    "<body onload=\"window.external.record('page ' + document.getElementById('p').innerHTML); "
    "window.external.ZELCloseWindow(ZELSELFCONTAINERID, '', 0);\"><p id=\"p\">here</p></body></html>";

TEST_F(ExecEntries, ScriptAndPageEntriesRunInWindowsOfTheirOwnAndAreWaitedFor) {
  PackagePtr package = Make({{"tools\\setup.js:exec(immediate wait)", kScript},
                             {"tools\\more.zel:exec(immediate wait)", kZelScript},
                             {"show.html:exec(immediate wait)", kExecPage}});
  ASSERT_TRUE(package);
  ASSERT_EQ(0, Extract(package.get(), "*", ZELPKG_EXTRACT_TRUSTED));
  // Each one ran, and its window had ended, before the next was extracted.
  EXPECT_EQ((std::vector<std::string>{"script 42 true", "zel function", "page here"}), Records());
  EXPECT_EQ(0, OpenContainers());
  EXPECT_EQ(kScript, ReadSource(folder_ + "/out/tools/setup.js")) << "the entry is extracted as it is";
}

TEST_F(ExecEntries, WithoutWaitThePageRunsWhileTheThreadHandlesMessages) {
  PackagePtr package = Make({{"later.js:exec(immediate)", kScript}});
  ASSERT_TRUE(package);
  ASSERT_EQ(0, Extract(package.get(), "*", ZELPKG_EXTRACT_TRUSTED));
  EXPECT_TRUE(PumpUntil([] { return !Records().empty(); }));
  EXPECT_EQ((std::vector<std::string>{"script 42 false"}), Records()) << "its title is later.js";
  EXPECT_TRUE(PumpUntil([] { return OpenContainers() == 0; }));
}

TEST_F(ExecEntries, RefusedEntriesRunNothing) {
  PackagePtr package = Make({{"a.js:exec(immediate wait)", kScript}, {"b.js:exec(wait)", kScript}});
  ASSERT_TRUE(package);
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_EXECUTE, Extract(package.get(), "\\a.js", 0)) << "an untrusted package";
  EXPECT_EQ(0, Extract(package.get(), "\\b.js", ZELPKG_EXTRACT_TRUSTED)) << "no \"immediate\": extracted only";
  ZELSetPackagePageOpener(nullptr);
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_EXECUTE, Extract(package.get(), "\\a.js", ZELPKG_EXTRACT_TRUSTED))
      << "no browser to run it in";
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(0, OpenContainers());
}

}  // namespace
