// The package tool end to end: a folder packed, a copy of zelcc signed with it, and that copy run.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "package/signature.h"
#include "test_tree.h"
#include "testutil.h"

namespace {

// The packer and the unsigned program, built beside the test.
const std::string kZelpack = test_tree::Built(ZELPACK);
const std::string kZelcc = test_tree::Built(ZELCC);

class ZelpackTest : public PackageFolder {
 protected:
  // Runs a command; its standard output and error, and its exit code.
  static int Run(const std::string& command, std::string* out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    out->clear();
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out->append(buffer, n);
    return WEXITSTATUS(pclose(pipe));
  }
};

TEST_F(ZelpackTest, PackSignInfoAndRun) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + Host("app/img") + "'").c_str()));
  // A whole application: the loader ends the program once it has loaded.
  const char kLoader[] = "<html><body onload=\"window.external.ZELCCExit(0)\">loader</body></html>";
  const char kDefinitions[] = "application\r\n\tname: Demo\r\n\tversion: 1.2.3.4\r\n\tloader: Loader.html\r\n";
  Write(Host("app/Loader.html"), kLoader);
  Write(Host("app/Loader.def"), kDefinitions);
  Write(Host("app/img/logo.png"), "PNG");
  Write(Host("app.def"), kDefinitions);
  std::string out;
  ASSERT_EQ(0, Run(kZelpack + " create '" + Host("app.pkg") + "' '" + Host("app") + "' --compress --tagged", &out))
      << out;
  EXPECT_EQ(2, Run(kZelpack + " create '" + Host("x.pkg") + "' '" + Host("app") + "' --password secret", &out))
      << "no password on the command line";
  ASSERT_EQ(0, Run(kZelpack + " info '" + kZelcc + "'", &out)) << out;
  EXPECT_EQ("unsigned\n", out) << "zelcc is built with the placeholder";
  ASSERT_EQ(0, Run(kZelpack + " sign '" + Host("demo") + "' '" + kZelcc + "' --def '" + Host("app.def") +
                       "' --attach '" + Host("app.pkg") + "'",
                   &out))
      << out;
  ASSERT_EQ(0, Run(kZelpack + " info '" + Host("demo") + "'", &out)) << out;
  EXPECT_EQ(
      "type: 1 (payload inside)\nsubtype: 1 (package)\nflags: 3\napplication: Demo\nversion: 1.2.3.4\nloader: "
      "Loader.html\n",
      out);

  // The signed copy runs, accepts its signature, mounts its package and runs its loader.
  ASSERT_EQ(0, Run("'" + Host("demo") + "' \"log(" + Sys("demo.log") + ")\"", &out)) << out;
  const std::string log = Read(Host("demo.log"));
  EXPECT_NE(std::string::npos, log.find("ZELCCCheckSignature: Signed for External Packager")) << log;
  EXPECT_NE(std::string::npos, log.find("ZELCCCheckSignature: Signed for External packager \"Loader.html\"")) << log;
  // Without an application beside it, the unsigned program reports the missing definitions file.
  EXPECT_EQ(0x19, Run("'" + kZelcc + "'", &out)) << out;

  PackagePtr embedded(ZELCCGetEmbededPackage(Sys("demo").c_str(), ""));
  ASSERT_TRUE(embedded);
  ZELPackageOutputList list;
  ASSERT_EQ(0, ZELPackageExtract(embedded.get(), nullptr, &list, "C:\\root", "*", nullptr, nullptr, 0));
  std::string files;
  for (const auto& [path, bytes] : list.entries) files += path + "=" + *bytes + "\n";
  EXPECT_EQ("C:\\root\\img\\logo.png=PNG\nC:\\root\\Loader.def=" + std::string(kDefinitions) +
                "\nC:\\root\\Loader.html=" + kLoader + "\n",
            files);
}

}  // namespace
