// The application functions that act on the machine and on executables: the browser version, the
// debugger break without a debugger, the machine id, the version record of another executable,
// manifests, packages and icons written into a copy of a program, the safe-URL list, folder
// mounts, and the firewall and network-drive calls that have nothing to act on here.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/resources.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/settings.h"
#include "package/package.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "ownpage.h"

using scripttest::kOwnMode;
using scripttest::Page;

namespace {

namespace fs = std::filesystem;

// A folder of the test's own with a copy of a small program, given a resource table.
class ApplicationExecutables : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zel-app-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    program_ = (folder_ / "prog").string();
    fs::copy_file("/bin/true", program_, fs::copy_options::overwrite_existing);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The path as page script writes it in a string literal.
  static std::string Script(const std::string& host) {
    std::string text = platform::SystemPath(host);
    for (size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2) text.insert(at, "\\");
    return text;
  }
  bool PutResource(const char* type, const char* name, const std::string& bytes) {
    HANDLE u = BeginUpdateResourceA(program_.c_str(), FALSE);
    if (!u) u = BeginUpdateResourceA(program_.c_str(), TRUE);
    if (!u) return false;
    std::string copy = bytes;
    const BOOL put = UpdateResourceA(u, type, name, 0, copy.data(), static_cast<DWORD>(copy.size()));
    return EndUpdateResourceA(u, !put) && put;
  }
  std::string ReadResource(LPCSTR type, LPCSTR name) {
    HMODULE module = LoadLibraryExA(program_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return "<no module>";
    std::string text = "<none>";
    if (HRSRC found = FindResourceA(module, name, type))
      text.assign(static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
    FreeLibrary(module);
    return text;
  }
  fs::path folder_;
  std::string program_;
};

TEST(ApplicationMachine, VersionMachineIdBreakAndCallsWithNothingToActOn) {
  Page page(kOwnMode);
  const int version = ZELGetBrowserVersion();
  const struct {
    std::string code;
    std::string answer;
  } cases[] = {
      {"window.external.IsIEAtLeastVersion(" + std::to_string(version) + ")", "true"},
      {"window.external.IsIEAtLeastVersion(" + std::to_string(version + 1) + ")", "false"},
      // Without a debugger the break is skipped, not raised.
      {"window.external.ZELCCDebugBreak()", "0"},
      {"window.external.ZELCCBroadcastSystemChange()", "0"},
      {"var m = window.external.ZELCCGetMachineID(); m[0] + ',' + /^[0-9A-F]{16}\\.[0-9A-F]{8}$/.test(m[1])", "0,true"},
      {"try { window.external.ZELCCRegisterToSystemFirewall('C:\\\\x', 'rule', true); 'ran' } catch (e) { 'threw' }",
       "threw"},
      {"window.external.ZELCCNetworkAddConnection('Z:', '\\\\\\\\server\\\\share', 'user', 'secret', 'redirect')", "50"},
      {"try { window.external.ZELCCNetworkAddConnection('Z:'); 'ran' } catch (e) { 'threw' }", "threw"},
      {"try { window.external.ZELCCGetInfo(); 'ran' } catch (e) { 'threw' }", "threw"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, page.Eval(c.code)) << c.code;
}

TEST(ApplicationMachine, SafeURLsAndFolderMounts) {
  Page page(kOwnMode);
  // The list matters once a package password is configured: only listed sources are accepted then.
  ZELSetConfiguredPackagePassword("site password");
  const char* url = "http://example.test/page.html";
  EXPECT_FALSE(ZELIsAllowedContent(url, nullptr, 0));
  EXPECT_EQ("0", page.Eval("window.external.ZELCCRegisterSafeURL('http://example.test/page.html', true)"));
  EXPECT_TRUE(ZELIsAllowedContent(url, nullptr, 0));
  EXPECT_EQ("0", page.Eval("window.external.ZELCCRegisterSafeURL('http://example.test/page.html', false)"));
  EXPECT_FALSE(ZELIsAllowedContent(url, nullptr, 0));

  const fs::path folder = fs::temp_directory_path() / ("zel-mount-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::string script = platform::SystemPath(folder.string());
  for (size_t at = 0; (at = script.find('\\', at)) != std::string::npos; at += 2) script.insert(at, "\\");
  EXPECT_EQ("0", page.Eval("window.external.ZELCCRegisterFSProtocol('appdocs', '" + script + "', true)"));
  std::string mounted;
  BOOL keep = FALSE;
  EXPECT_TRUE(ZELVFSGetRoot("appdocs", &mounted, &keep));
  EXPECT_TRUE(keep);
  // An empty root name is refused as an unknown member.
  EXPECT_EQ("threw",
            page.Eval("try { window.external.ZELCCRegisterFSProtocol('', 'C:\\\\tmp', 0); 'ran' } catch (e) { 'threw' }"));
  ZELVFSUnmount("appdocs");
  fs::remove_all(folder);
}

TEST_F(ApplicationExecutables, TheVersionRecordOfAnotherExecutable) {
  Page page(kOwnMode);
  const std::string call = "window.external.ZELCCGetInfo('" + Script(program_) + "').join()";
  // No resource table, then a table without the record.
  EXPECT_EQ("2", page.Eval(call));
  ASSERT_TRUE(PutResource("OTHER", "X", "x"));
  EXPECT_EQ("2", page.Eval(call));
  // A missing key is skipped: the later values move forward.
  ASSERT_TRUE(PutResource("ZELCCVERSION", "IDR_ZELCCVERSION",
                          "[ZELCC]\r\nVersion=4\r\nRelease=0\r\nBuild=10\r\nBuildDay=14\r\nBuildMonth=12\r\n"
                          "BuildYear=2026\r\nBuildMinute=32\r\nBuildSecond=-1\r\n"));
  EXPECT_EQ("0,4,0,10,14,12,2026,32,-1", page.Eval(call));
  EXPECT_EQ("2", page.Eval("window.external.ZELCCGetInfo('C:\\\\no\\\\such\\\\program').join()"));
}

TEST_F(ApplicationExecutables, ManifestsPackagesAndIconsAreWrittenIntoACopy) {
  Page page(kOwnMode);
  const std::string exe = Script(program_);
  ASSERT_TRUE(PutResource("OTHER", "X", "x"));
  EXPECT_EQ("0", page.Eval("window.external.ZELCCEmbedManifest('" + exe + "', '<assembly/>', false)"));
  EXPECT_EQ("<assembly/>", ReadResource(RT_MANIFEST, MAKEINTRESOURCEA(1)));
  // From a file, its byte-order mark read and dropped.
  const fs::path manifest = folder_ / "app.manifest";
  std::ofstream(manifest, std::ios::binary) << "\xEF\xBB\xBF<assembly from=\"file\"/>";
  EXPECT_EQ("0", page.Eval("window.external.ZELCCEmbedManifest('" + exe + "', '" + Script(manifest.string()) +
                           "', true)"));
  EXPECT_EQ("<assembly from=\"file\"/>", ReadResource(RT_MANIFEST, MAKEINTRESOURCEA(1)));
  EXPECT_EQ("2", page.Eval("window.external.ZELCCEmbedManifest('" + exe + "', 'C:\\\\no\\\\such.manifest', true)"));

  // A package attached to the copy (signing rewrites its version record): the copy carries it in its
  // signature.
  const WORD version[4] = {1, 2, 3, 4};
  const std::vector<BYTE> record = ZELBuildVersionResource(version, "prog");
  ASSERT_TRUE(PutResource(RT_VERSION, MAKEINTRESOURCEA(1), std::string(record.begin(), record.end())));
  const fs::path package = folder_ / "app.pkg";
  // (the signer looks only at the package's mark)
  std::ofstream(package, std::ios::binary) << "ZELPACKAGE and the bytes of a package";
  EXPECT_EQ("0", page.Eval("window.external.ZELCCEmbedPackage('" + exe + "', '" + Script(package.string()) + "', 0)"));
  EXPECT_NE("<none>", ReadResource("ZELSIGNATURE", "IDR_ZELCCBASE"));
  EXPECT_EQ("2", page.Eval("window.external.ZELCCEmbedPackage('" + exe + "', 'C:\\\\no\\\\such.pkg', 0)"));

  // An icon source that is neither an icon file nor a program.
  EXPECT_EQ("2", page.Eval("window.external.ZELCCChangeIcon('" + exe + "', '" + Script(manifest.string()) + "')"));
}

}  // namespace
