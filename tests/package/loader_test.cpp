// The choice of the package and loader page at start, with real files and packages.
#include "package/loader.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fileext.h"
#include "base/hosthooks.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "package/vfshandle.h"
#include "testutil.h"

namespace {

DWORD g_reported = 0;

class LoaderChoiceTest : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    // ctest runs every case in a process of its own; a signature accepted by an earlier case of the
    // same process would choose the loader instead.
    if (ZELIsSigned()) GTEST_SKIP() << "a signature was accepted earlier in this process";
    active_ = true;
    ZELVFSInstallHooks();
    ZELVFSClear();
    ZELVFSSetRoot("C:\\ZELCVFS\\PID.1F4");
    saved_ = ZELGetHostHooks();
    ZELHostHooks hooks = saved_;
    hooks.reportError = [](const char*, DWORD code, const char*, BOOL) -> BOOL {
      g_reported = code;
      return 1;
    };
    ZELSetHostHooks(&hooks);
    g_reported = 0;
    choice_.executableFolder = system_;
    choice_.executableBaseName = "zelcc";
  }
  void TearDown() override {
    if (!active_) return PackageFolder::TearDown();
    ZELSetHostHooks(&saved_);
    ZELVFSClear();
    ZELVFSUnmount("loader");
    ZELVFSUnmount("system");
    if (ZELPACKAGE* p = ZELGetProcessPackage()) ZELPackageRecordDelete(p);
    ZELSetProcessPackage(nullptr);
    SetFileSystemHooks(nullptr);
    PackageFolder::TearDown();
  }
  bool active_ = false;
  ZELHostHooks saved_{};
  ZELLoaderChoice choice_;
};

TEST_F(LoaderChoiceTest, FreeParametersFilesAndDescriptors) {
  Write(Host("page.html"), "<html></html>");
  Write(Host("page.def"), "");
  Write(Host("other.zel"), "<html></html>");
  Write(Host("nodef.html"), "<html></html>");
  struct Case {
    std::string arguments;
    BOOL result;
    std::string loader;     // "" when the choice failed
    std::string remaining;  // the argument text afterwards
    DWORD reported;
  } cases[] = {
      {"\"" + Sys("page.html") + "\" /x y", TRUE, Sys("page.html"), "/x y", 0},
      // "%1" stands for the next free parameter.
      {"%1 " + Sys("page.html") + " rest", TRUE, Sys("page.html"), "rest", 0},
      // A .zel page needs no definitions file; any other page does.
      {Sys("other.zel"), TRUE, Sys("other.zel"), "", 0},
      {Sys("nodef.html"), FALSE, "", "", 0x80000019},
      // A relative page is found beside the program.
      {"page.html", TRUE, Sys("page.html"), "", 0},
  };
  for (const Case& c : cases) {
    ZELLoaderChoice choice = choice_;
    choice.argumentText = c.arguments;
    g_reported = 0;
    EXPECT_EQ(c.result, ZELCCAdjustLoader(&choice)) << c.arguments;
    EXPECT_EQ(c.reported, g_reported) << c.arguments;
    if (!c.result) continue;
    EXPECT_EQ(c.loader, choice.loaderPath) << c.arguments;
    EXPECT_EQ(c.remaining, choice.argumentText) << c.arguments;
    EXPECT_EQ(system_, choice.loaderFolder) << c.arguments;
    EXPECT_EQ(system_ + "\\" + choice.loaderBaseName + ".hdc", choice.classFile);
    EXPECT_EQ(c.loader.find(".zel") == std::string::npos, choice.descriptor != nullptr) << c.arguments;
  }
}

TEST_F(LoaderChoiceTest, APackageGivenOnTheCommandLineIsMountedAndServesTheLoader) {
  {
    PackagePtr w(ZELPackageCreate(ZELPKG_TAGGED, Sys("app.pkg").c_str(), ZELPKG_MULTIPLE, nullptr));
    ASSERT_TRUE(w);
    EXPECT_TRUE(ZELPackageAddData(w.get(), "Loader.html", "1", "<html>loader</html>", 19));
    EXPECT_TRUE(ZELPackageAddData(w.get(), "Loader.def", "1", "", 0));
    ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
  }
  ZELLoaderChoice choice = choice_;
  choice.argumentText = Sys("app.pkg") + " more";
  ASSERT_TRUE(ZELCCAdjustLoader(&choice));
  EXPECT_EQ(0u, g_reported);
  ASSERT_NE(nullptr, choice.package);
  EXPECT_EQ(choice.package, ZELGetProcessPackage());
  EXPECT_EQ(std::string(ZELVFSRoot()) + "\\Loader.html", choice.loaderPath);
  EXPECT_EQ("more", choice.argumentText);
  EXPECT_NE(nullptr, choice.descriptor);
}

}  // namespace
