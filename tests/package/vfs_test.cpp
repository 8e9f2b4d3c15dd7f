/*
 * Checks the in-memory file system that serves package entries under a virtual drive path: how
 * "zel:" and root-named paths are resolved, how entries are found, and how a package is mounted
 * and read through the ordinary file calls. The fixture sets up one virtual root and two named
 * folders, and the path tests run tables of input, base and expected result against them. The
 * mount tests write a small package to the scratch folder, open it again, mount it, and read its
 * entries through handles, buffers and raw extraction. Entries, mounts, hooks, the configured
 * password and the process package are state shared by the whole process, so whatever a test sets
 * must be undone before the next one runs.
 */
#include "package/vfs.h"

#include <platform/clock.h>
#include <platform/manualclock.h>

#include <cstring>

#include "base/fileext.h"
#include "base/heap.h"
#include "package/vfshandle.h"
#include "testutil.h"

namespace {

// Gives each test the same virtual root and the mounts "loader" and "plain". The expected strings
// in the path tables are built from these folders, so changing one here means changing the tables
// too.
class VFSTest : public PackageFolder {
 protected:
  // The scratch folder must exist first, since tests build file names from it. Entries are cleared
  // before the root is set, so a test starts with an empty store.
  void SetUp() override {
    PackageFolder::SetUp();
    ZELVFSInstallHooks();
    ZELVFSClear();
    ZELVFSSetRoot("C:\\ZELCVFS\\PID.1F4");
    // The last argument decides whether a resolved path keeps its scheme: with TRUE
    // "zel:loader:\x.htm" becomes "zel:C:\app\x.htm", with FALSE "zel:plain:\a.txt" becomes
    // "D:\plain\a.txt".
    ZELVFSMount("C:\\app", "loader", TRUE);
    ZELVFSMount("D:\\plain", "plain", FALSE);
  }
  // Undoes the process-wide state, including what only some tests set: the "system" root comes
  // from the protocol test and the password from the mount refusal test. The scratch folder goes
  // last.
  void TearDown() override {
    ZELVFSClear();
    ZELVFSUnmount("loader");
    ZELVFSUnmount("plain");
    ZELVFSUnmount("system");
    ZELSetConfiguredPackagePassword(nullptr);
    // A test that mounts a package gives up its own pointer, and the package is deleted here.
    // Holding a mounted package in a PackagePtr as well would delete it twice.
    if (ZELPACKAGE* p = ZELGetProcessPackage()) ZELPackageRecordDelete(p);
    SetFileSystemHooks(nullptr);
    PackageFolder::TearDown();
  }
};

// The separator after a root's name decides how the folder is written: "zel:loader:\x.htm" gives
// "zel:C:\app\x.htm", while "zel:loader:/x.htm" gives "zel:C:/app/x.htm". A path that begins with
// a separator and names no root goes to the loader's folder with forward slashes throughout, so
// "\img\a.png" gives "C:/app/img/a.png".
TEST_F(VFSTest, RootResolutionAndPathExpansion) {
  struct {
    const char* in;
    bool root;  // ZELResolveRootPath or ZELExpandPath
    const char* base;
    // The return value tells whether the text was changed: in the FALSE rows the expected output
    // equals the input, as with the unknown root "nothere" or with "Loader", whose case does not
    // match.
    BOOL changed;
    const char* out;
  } cases[] = {
      {"zel:loader:\\x.htm", true, nullptr, TRUE, "zel:C:\\app\\x.htm"},
      {"zel:loader:/x.htm", true, nullptr, TRUE, "zel:C:/app/x.htm"},
      {"loader:\\\\x.htm", true, nullptr, TRUE, "C:\\\\app\\\\x.htm"},
      {"zel:plain:\\a.txt", true, nullptr, TRUE, "D:\\plain\\a.txt"},
      {"zel:nothere:\\x.htm", true, nullptr, FALSE, "zel:nothere:\\x.htm"},
      {"Loader:\\x.htm", true, nullptr, FALSE, "Loader:\\x.htm"},
      {"zel:/ZELCCCore.js", false, nullptr, TRUE, "zel:C:/app/ZELCCCore.js"},
      {"\\img\\a.png", false, nullptr, TRUE, "C:/app/img/a.png"},
      {"zel:loader:\\y.js", false, nullptr, TRUE, "zel:C:\\app\\y.js"},
      {"img\\a.png", false, "C:\\base", TRUE, "C:\\base\\img\\a.png"},
      {"img\\a.png", false, nullptr, FALSE, "img\\a.png"},
      {"C:\\abs\\a.png", false, "C:\\base", FALSE, "C:\\abs\\a.png"},
      {"http://127.0.0.1/a", false, "C:\\base", FALSE, "http://127.0.0.1/a"},
      // A URL's ".." ends at the root it names; a query or fragment is no path: a URL keeps it, a
      // file path has none.
      {"zel:/../x.htm", false, nullptr, TRUE, "zel:C:/app/x.htm"},
      {"zel:/a/./b/../../../x.htm", false, nullptr, TRUE, "zel:C:/app/x.htm"},
      {"zel:/x?/../../in.txt", false, nullptr, TRUE, "zel:C:/app/x?/../../in.txt"},
      {"\\..\\img\\a.png?p=../x", false, nullptr, TRUE, "C:/app/img/a.png"},
      {"zel:loader:\\..\\..\\x.htm", true, nullptr, TRUE, "zel:C:\\app\\x.htm"},
      {"zel:loader:\\?\\..\\..\\in.txt", true, nullptr, TRUE, "zel:C:\\app\\?\\..\\..\\in.txt"},
      {"zel:plain:/a/../../b/./c.txt", true, nullptr, TRUE, "D:/plain/b/c.txt"},
      {"zel:plain:/a#/../../b.txt", true, nullptr, TRUE, "D:/plain/a"},
      {"plain:\\a?\\..\\..\\b.txt", true, nullptr, TRUE, "D:\\plain\\a"},
  };
  for (const auto& c : cases) {
    // The functions rewrite the string in place, so each row works on its own copy and the input
    // stays intact for the failure message.
    std::string path = c.in;
    const BOOL changed = c.root ? ZELResolveRootPath(&path, FALSE) : ZELExpandPath(&path, c.base);
    EXPECT_EQ(c.changed, changed) << c.in;
    EXPECT_EQ(c.out, path) << c.in;
  }
}

// A root is a folder: what follows its name is inside it. Every zel: path, with a root or without,
// and every reference made relative to a page under the loader's folder stops at that folder.
TEST_F(VFSTest, ZelPathsStayInsideTheirFolder) {
  // With no separator after the root's name a backslash is supplied, so "zel:loader:a/../../x"
  // first drops "a", then stops at the folder and gives "zel:C:\app\x".
  struct {
    const char* in;
    bool root;  // ZELResolveRootPath or ZELExpandPath
    // Whether a base lies under the loader's folder is decided by whole folder names and without
    // regard to case. "c:\APP\" counts as inside, and the result takes the mount's own spelling
    // "C:\app". "C:\app2\" merely begins with the same letters, so its ".." is left in the result
    // unresolved.
    const char* base;
    BOOL changed;
    const char* out;
  } cases[] = {
      {"zel:loader:2\\sib.txt", true, nullptr, TRUE, "zel:C:\\app\\2\\sib.txt"},  // not C:\app2
      {"zel:loader:-old.html", true, nullptr, TRUE, "zel:C:\\app\\-old.html"},
      {"zel:loader:..\\x", true, nullptr, TRUE, "zel:C:\\app\\x"},
      {"zel:loader:a/../../x", true, nullptr, TRUE, "zel:C:\\app\\x"},
      {"zel:loader:..", true, nullptr, TRUE, "zel:C:\\app"},
      {"zel:loader:", true, nullptr, TRUE, "zel:C:\\app"},
      {"zel:loader:/..\\../x", true, nullptr, TRUE, "zel:C:/app/x"},
      {"zel:loader:\\a/..\\../..\\x", true, nullptr, TRUE, "zel:C:\\app\\x"},
      {"zel:loader:%2e%2e\\x", true, nullptr, TRUE, "zel:C:\\app\\%2e%2e\\x"},  // a name, never decoded
      {"zel:plain:x.txt", true, nullptr, TRUE, "D:\\plain\\x.txt"},
      {"plain:..\\..\\b.txt", true, nullptr, TRUE, "D:\\plain\\b.txt"},
      // Without a separator and without a base, a path's ".." ends where the path begins.
      {"zel:../f", false, nullptr, TRUE, "zel:f"},
      {"zel:a/../../f", false, nullptr, TRUE, "zel:f"},
      {"zel:x%3f/../../f", false, nullptr, TRUE, "zel:f"},
      {"zel:a/b.txt", false, nullptr, FALSE, "zel:a/b.txt"},
      // What comes first once a ".." took the first part stays a name: never a drive, a web
      // address or a path from the loader's folder.
      {"zel:a/../C:\\x", false, nullptr, TRUE, "zel:./C:\\x"},
      {"zel:a/../www.x.org/f", false, nullptr, TRUE, "zel:./www.x.org/f"},
      {"zel:a/..//f", false, nullptr, TRUE, "zel:.//f"},
      // Relative to a page's folder (as a page's references are combined): the loader's folder
      // is the floor, and what lies inside it stays reachable.
      {"zel:../../s.js", false, "C:/app/sub/", TRUE, "zel:C:\\app\\s.js"},
      {"zel:../s.js", false, "C:/app/sub/", TRUE, "zel:C:\\app\\s.js"},
      {"zel:x%3f/../../../f", false, "C:\\app\\sub\\", TRUE, "zel:C:\\app\\f"},
      {"zel:../../f", false, "c:\\APP\\", TRUE, "zel:C:\\app\\f"},
      {"zel:../x.js?v=/../../y", false, "C:/app/sub/", TRUE, "zel:C:\\app\\x.js?v=/../../y"},
      {"zel:s.js", false, "C:/app/p.htm?a=/..\\", TRUE, "zel:C:\\app\\s.js"},  // the page's query is no folder
      {"zel:s.js", false, "C:/app/sub/p.htm#/x/", TRUE, "zel:C:\\app\\sub\\s.js"},
      {"zel:../f", false, "C:\\app2\\", TRUE, "zel:C:\\app2\\..\\f"},  // beside the loader's folder
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    const BOOL changed = c.root ? ZELResolveRootPath(&path, FALSE) : ZELExpandPath(&path, c.base);
    EXPECT_EQ(c.changed, changed) << c.in;
    EXPECT_EQ(c.out, path) << c.in;
  }
}

// However a zel: path is led to the host's root (two separators of either kind, another "zel:", a
// "file:" URL of no drive), it is a path from the loader's folder, in a page's references too; a
// drive path stays one, and what is not behind "zel:" stays as it is. A path a file function is
// handed starts from the loader's folder when it is a relative zel: path.
TEST_F(VFSTest, EveryFormOfAZelPathStartsInTheLoaderFolder) {
  struct {
    const char* in;
    const char* base;
    // ZELExpandFilePath takes no base, so the rows that use it leave the base null. The two
    // functions differ on a relative path: ZELExpandPath without a base leaves "zel:a/b.txt"
    // alone, while ZELExpandFilePath turns "zel:t.txt" into "zel:C:\app\t.txt".
    bool file;  // ZELExpandFilePath, else ZELExpandPath
    BOOL changed;
    const char* out;
  } cases[] = {
      {"zel://H/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:///H/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:\\\\H\\t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:/\\H/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:\\/H/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:zel://H/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:file:///H/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:file://H/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:file:/H/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:file:%2f%2fH/t.txt", nullptr, false, TRUE, "zel:C:/app/H/t.txt"},
      {"zel:FILE:///%2e%2e/%2e%2e/t.txt", nullptr, false, TRUE, "zel:C:/app/t.txt"},
      {"zel://H/../../t.txt?a=//x", nullptr, false, TRUE, "zel:C:/app/t.txt?a=//x"},
      {"zel:zel:loader:\\t.txt", nullptr, false, TRUE, "zel:C:\\app\\t.txt"},
      // As a page's references, under the loader's folder or elsewhere.
      {"zel:\\\\H\\t.js", "C:/app/sub/", false, TRUE, "zel:C:/app/H/t.js"},
      {"zel:file:///H/t.js", "C:\\ZELCVFS\\PID.1F4\\", false, TRUE, "zel:C:/app/H/t.js"},
      // A drive stays a drive, a web address one; nothing without "zel:" changes.
      {"zel:file:///C:/x/t.txt", nullptr, false, TRUE, "zel:C:\\x\\t.txt"},
      {"zel:zel:C:\\x\\t.txt", nullptr, false, TRUE, "zel:C:\\x\\t.txt"},
      {"zel:zel:http://h/t.txt", nullptr, false, TRUE, "zel:http://h/t.txt"},
      {"\\\\H\\t.txt", nullptr, false, FALSE, "\\\\H\\t.txt"},
      {"//H/t.txt", "C:\\base\\", false, FALSE, "//H/t.txt"},
      {"file:///H/t.txt", nullptr, false, FALSE, "file:///H/t.txt"},
      // The file functions: a relative zel: path starts from the loader's folder.
      {"zel:t.txt", nullptr, true, TRUE, "zel:C:\\app\\t.txt"},
      {"zel:../t.txt", nullptr, true, TRUE, "zel:C:\\app\\t.txt"},
      {"zel:a/../../t.txt", nullptr, true, TRUE, "zel:C:\\app\\t.txt"},
      {"zel:LOADER:/../t.txt", nullptr, true, TRUE, "zel:C:\\app\\t.txt"},  // root names keep their case
      {"zel:nosuch:/../../t.txt", nullptr, true, TRUE, "zel:C:\\app\\t.txt"},
      {"zel:%ZELCC_NO_SUCH_NAME%\\..\\t.txt", nullptr, true, TRUE, "zel:C:\\app\\t.txt"},
      {"zel:file:t.txt", nullptr, true, TRUE, "zel:C:/app/t.txt"},
      {"zel:sub/t.txt?/../../x", nullptr, true, TRUE, "zel:C:\\app\\sub\\t.txt?/../../x"},
      {"zel:C:\\x\\t.txt", nullptr, true, FALSE, "zel:C:\\x\\t.txt"},
      {"t.txt", nullptr, true, FALSE, "t.txt"},
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    const BOOL changed = c.file ? ZELExpandFilePath(&path) : ZELExpandPath(&path, c.base);
    EXPECT_EQ(c.changed, changed) << c.in;
    EXPECT_EQ(c.out, path) << c.in;
  }
}

// An entry is stored under one spelling and must be found under others: any letter case, either
// separator, with or without "zel:", and with a query and fragment after the name.
TEST_F(VFSTest, LookupIgnoresCaseAndForm) {
  ZELVFSAddEntry("C:\\ZELCVFS\\PID.1F4\\Loader.html", "<html>", 6);
  std::string content;
  for (const char* form : {"zel:C:\\ZELCVFS\\PID.1F4\\Loader.html", "c:/zelcvfs/pid.1f4/loader.html",
                           "ZEL:c:\\zelcvfs\\PID.1f4\\LOADER.HTML", "zel:C:/ZELCVFS/PID.1F4/Loader.html?a=1#top"}) {
    EXPECT_TRUE(ZELVFSFindEntry(form, &content)) << form;
    EXPECT_EQ("<html>", content);
  }
  // A URL's query names no entry: its ".." does not climb to one beside the URL's folder.
  EXPECT_FALSE(ZELVFSEntryExists("zel:C:\\ZELCVFS\\PID.1F4\\app\\x?\\..\\..\\Loader.html"));
  // Cut at "#", the path names "app\x", which is no entry. Were the rest taken as path, the two
  // ".." would cancel "x#" and "app" and reach the real Loader.html.
  EXPECT_FALSE(IsVFSPath("zel:C:\\ZELCVFS\\PID.1F4\\app\\x#\\..\\..\\Loader.html"));
  EXPECT_FALSE(ZELVFSFindEntry("c:/zelcvfs/pid.1f4/other.html", &content));
  EXPECT_TRUE(IsVFSPath("zel:c:/zelcvfs/pid.1f4/loader.html")) << "base reaches entries through the hooks";
}

// A definition for "loader" or "ZELCC" is ignored, while "system" can be defined, and the quotes
// around its folder are removed.
TEST_F(VFSTest, SystemProtocolsCannotBeRedefined) {
  // The log must be open before the definitions are read, because the refusal is reported only
  // there, and closed again before the file is read back.
  ASSERT_TRUE(LogOpen(ZELLog(), Sys("trace.log").c_str(), TRUE));
  ZELReadProtocolDefinition("loader", "C:\\evil");
  ZELReadProtocolDefinition("ZELCC", "C:\\evil");
  ZELReadProtocolDefinition("system", "\"C:\\sys\"");
  LogClose(ZELLog());
  std::string folder;
  ASSERT_TRUE(ZELVFSGetRoot("loader", &folder, nullptr));
  EXPECT_EQ("C:\\app", folder);
  // "ZELCC" was never mounted, so the refused definition must leave no root behind, whereas
  // "loader" keeps the folder it had.
  EXPECT_FALSE(ZELVFSGetRoot("ZELCC", &folder, nullptr));
  ASSERT_TRUE(ZELVFSGetRoot("system", &folder, nullptr));
  EXPECT_EQ("C:\\sys", folder);
  EXPECT_NE(std::string::npos,
            Read(Host("trace.log"))
                .find("Definition of Protocol \"loader\" to \"C:\\evil\" ignored because \"loader\" is a system "
                      "protocol and cannot be redefined."));
}

// The type follows from the extension alone, in any case. An unknown or absent extension still
// succeeds with "text/plain"; only the empty path fails.
TEST_F(VFSTest, ContentTypesAndSplitPath) {
  struct {
    const char* path;
    const char* type;
  } types[] = {{"a.JS", "text/javascript"},   {"a.zel", "text/javascript"}, {"x\\a.htm", "text/html"},
               {"a.HTML", "text/html"},       {"a.css", "text/css"},        {"a.htc", "text/x-component"},
               {"a.hdc", "text/x-zimradefs"}, {"a.png", "image/png"},       {"zel:C:\\x\\b.JPG", "image/jpeg"},
               {"a.bin", "text/plain"},       {"noext", "text/plain"}};
  for (const auto& t : types) {
    std::string type;
    EXPECT_TRUE(ZELGetContentType(&type, t.path));
    EXPECT_EQ(t.type, type) << t.path;
  }
  std::string none;
  EXPECT_FALSE(ZELGetContentType(&none, ""));
  char name[260] = {};
  EXPECT_TRUE(ZELSplitPath(name, "C:\\app\\img\\a.png"));
  EXPECT_STREQ("a.png", name);
  const std::string longName = "C:\\d\\" + std::string(300, 'n') + ".html";
  EXPECT_TRUE(ZELSplitPath(name, longName.c_str()));
  // The name is 305 characters long and the buffer holds 259 and the terminator. The cut is taken
  // from the middle so the extension survives: 254 times "n", then ".html" at index 254.
  EXPECT_EQ(259u, strlen(name));
  EXPECT_EQ(0, strcmp(name + 254, ".html"));
}

// The code returned tells the encoding found, with the top bit set in the rows that begin with a
// byte order mark: UTF-16 text gives 4 without a mark and 0x80000004 with one. The mark itself is
// not part of the resulting text.
TEST_F(VFSTest, TextEncodingNormaliser) {
  struct {
    std::string bytes;
    DWORD code;
    std::string utf8;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "abc",
       0x80000002, "abc"},
      {std::string("\xFF\xFE"
                   "a\0\xE9\0",
                   6),
       0x80000004, "a\xC3\xA9"},
      {std::string("h\0i\0", 4), 4, "hi"},
      {"plain", 0, "plain"},
  };
  for (const auto& c : cases) {
    DWORD length = static_cast<DWORD>(c.bytes.size());
    // The text pointer and the length go in by address and both may change, so the buffer must
    // come from the heap that HeapFreeExt frees, and the result is read through the updated pair.
    char* text = static_cast<char*>(HeapAllocExt(length + 2));
    std::memcpy(text, c.bytes.data(), length);
    EXPECT_EQ(c.code, ZELNormalizeTextEncoding(&text, &length));
    EXPECT_EQ(c.utf8, std::string(text, length));
    HeapFreeExt(text);
  }
}

// Writes app.zpk with two files and a folder, then opens it afresh, so tests see a package as read
// from disk. The writer is closed before the file is opened, as the package must be complete by
// then. The result is null if opening fails. Each call writes the same file name again.
PackagePtr MakePackage(PackageFolder* f, DWORD flags) {
  PackagePtr w(ZELPackageCreate(flags | ZELPKG_TAGGED, f->Sys("app.zpk").c_str(), ZELPKG_MULTIPLE, "pw"));
  EXPECT_TRUE(ZELPackageAddData(w.get(), "Loader.html", "1", "<html>loader</html>", 19));
  EXPECT_TRUE(ZELPackageAddData(w.get(), "img", "0", nullptr, 0));
  EXPECT_TRUE(ZELPackageAddData(w.get(), "img\\a.png", "1", "PNG", 3));
  EXPECT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
  return PackagePtr(ZELPackageOpen(f->Sys("app.zpk").c_str(), "pw", nullptr, 0));
}

TEST_F(VFSTest, MountServesEntriesThroughVirtualHandles) {
  // Mounting makes this the process package, which the fixture deletes at the end, so the test
  // must let go of its ownership here.
  ZELPACKAGE* r = MakePackage(this, 0).release();
  ASSERT_TRUE(r);
  ASSERT_TRUE(ZELPackageExtractToFolder(r, nullptr, 0));
  EXPECT_EQ(r, ZELGetProcessPackage());
  EXPECT_EQ(0u, r->bodyLength) << "the mounted body is wiped; the entries keep their copies";
  EXPECT_FALSE(ZELVFSEntryExists("C:\\ZELCVFS\\PID.1F4\\img")) << "folders are not entries";

  HANDLE file =
      CreateFileExt("zel:C:\\ZELCVFS\\PID.1F4\\img\\A.PNG", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
  // The entry was added as "img\a.png" and is opened as "img\A.PNG". Asking for write access does
  // not make the open fail; the write itself is refused further down.
  ASSERT_TRUE(ZELIsVFSHandle(file));
  EXPECT_FALSE(ZELIsRemoteHandle(file));
  EXPECT_EQ(3u, GetFileSizeExt(file, nullptr));
  char buffer[8] = {};
  DWORD got = 0;
  // The three bytes are read in steps to follow the position: two give "PN", a request for eight
  // gives the remaining "G", and after a seek to offset 1 the rest is "NG".
  EXPECT_TRUE(ReadFileExt(file, buffer, 2, &got));
  EXPECT_EQ("PN", std::string(buffer, got));
  EXPECT_TRUE(ReadFileExt(file, buffer, 8, &got));
  EXPECT_EQ("G", std::string(buffer, got));
  EXPECT_EQ(1u, SetFilePointerExt(file, FILE_BEGIN, 1));
  EXPECT_TRUE(ReadFileExt(file, buffer, 8, &got));
  EXPECT_EQ("NG", std::string(buffer, got));
  EXPECT_EQ(3u, SetFilePointerExt(file, FILE_END, 0));
  EXPECT_TRUE(ReadFileExt(file, buffer, 8, &got));
  EXPECT_EQ(0u, got) << "reading at the end is not an error";
  DWORD written = 9;
  EXPECT_FALSE(WriteFileExt(&written, file, "x", 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_FALSE(SetEndOfFileExt(file));
  // Closing sets the caller's variable to INVALID_HANDLE_VALUE, so a second close of the same
  // variable fails instead of touching another handle.
  EXPECT_TRUE(CloseHandleExt(&file));
  EXPECT_EQ(INVALID_HANDLE_VALUE, file);
  EXPECT_FALSE(CloseHandleExt(&file));
  EXPECT_EQ(19u, ZELGetPathFileSize("zel:C:\\ZELCVFS\\PID.1F4\\loader.html"));
  EXPECT_FALSE(Exists("C:/ZELCVFS")) << "nothing is written to disk";

  BYTE* data = nullptr;
  LONG length = 0;
  ASSERT_TRUE(ReadFileToBuffer("zel:C:\\ZELCVFS\\PID.1F4\\Loader.html", &data, &length));
  EXPECT_EQ("<html>loader</html>", std::string(reinterpret_cast<char*>(data), length));
  HeapFreeExt(data);

  // The mounted package extracts from its entries (its body is gone).
  EXPECT_EQ(0, ZELPackageExtract(r, nullptr, nullptr, nullptr, "*\\a.png", nullptr, nullptr, ZELPKG_EXTRACT_RAWVFS));
  // With no target folder given, the matching entry's content is left in the package record
  // itself.
  EXPECT_EQ("PNG", std::string(reinterpret_cast<char*>(r->extracted), r->extractedLength));
  // With a target folder every entry is written below it, and the "img" folder is created on the
  // way.
  EXPECT_EQ(0,
            ZELPackageExtract(r, nullptr, nullptr, Sys("raw").c_str(), "*", nullptr, nullptr, ZELPKG_EXTRACT_RAWVFS));
  EXPECT_EQ("PNG", Read(Host("raw/img/a.png")));
  EXPECT_EQ("<html>loader</html>", Read(Host("raw/Loader.html")));
  // This second package is open but not mounted. Raw extraction from it reports success (0) yet
  // writes nothing, so the return value alone does not show that files were made.
  PackagePtr other = MakePackage(this, 0);
  EXPECT_EQ(0, ZELPackageExtract(other.get(), nullptr, nullptr, Sys("raw2").c_str(), "*", nullptr, nullptr,
                                 ZELPKG_EXTRACT_RAWVFS));
  EXPECT_FALSE(Exists(Host("raw2"))) << "raw mode belongs to the process package";

  HANDLE plain = CreateFileExt(Sys("app.zpk").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_FALSE(ZELIsVFSHandle(plain)) << "plain files stay plain";
  EXPECT_GT(GetFileSizeExt(plain, nullptr), 176u);
  CloseHandleExt(&plain);
}

// Raw access has to be on while the package is mounted, since that is when the body would be
// wiped. The length is taken beforehand for the comparison, and the switch is turned off at once
// so that it does not reach later tests.
TEST_F(VFSTest, RawAccessKeepsTheMountedBody) {
  ZELVFSSetRawAccess(TRUE);
  ZELPACKAGE* r = MakePackage(this, 0).release();
  ASSERT_TRUE(r);
  const DWORD length = r->bodyLength;
  EXPECT_TRUE(ZELPackageExtractToFolder(r, nullptr, 0));
  ZELVFSSetRawAccess(FALSE);
  EXPECT_EQ(length, r->bodyLength);
  EXPECT_TRUE(ZELVFSEntryExists("C:\\ZELCVFS\\PID.1F4\\img\\a.png"));
}

TEST_F(VFSTest, ShortPathsOfEntriesAndFiles) {
  ZELVFSAddEntry("C:\\ZELCVFS\\PID.1F4\\page.html", "x", 1);
  const char* entry = "zel:C:\\ZELCVFS\\PID.1F4\\page.html";
  char out[MAX_PATH] = {};
  // For an entry the call returns the buffer size it was given, not the length of the path, so the
  // result cannot be used as a string length. The same holds for a small buffer and for a null
  // one.
  EXPECT_EQ(static_cast<DWORD>(MAX_PATH), GetShortPathNameExt(entry, out, MAX_PATH));
  EXPECT_STREQ(entry, out) << "an entry keeps its path";
  char small[8];
  EXPECT_EQ(8u, GetShortPathNameExt(entry, small, sizeof small));
  // Eight bytes hold seven characters and the terminator, so the path is cut after "zel:C:\".
  EXPECT_STREQ("zel:C:\\", small);
  EXPECT_EQ(4u, GetShortPathNameExt(entry, nullptr, 4));

  Write(Host("f.txt"), "f");
  const std::string file = "zel:" + Sys("f.txt");
  // For a real file the return value is the length of the path without "zel:".
  EXPECT_EQ(Sys("f.txt").size(), GetShortPathNameExt(file.c_str(), out, MAX_PATH));
  EXPECT_EQ(Sys("f.txt"), out) << "a file loses the scheme";
  // Source and destination are the same buffer here, and the result is shorter than the input by
  // the four characters of the scheme.
  std::strcpy(out, file.c_str());
  EXPECT_EQ(Sys("f.txt").size(), GetShortPathNameExt(out, out, MAX_PATH)) << "in place";
  EXPECT_EQ(Sys("f.txt"), out);
  EXPECT_EQ(0u, GetShortPathNameExt(Sys("missing.txt").c_str(), out, MAX_PATH));
}

// A text held in memory gets an address under the document base, made of a number and the given
// extension, and is looked up again by that address. The space in the base is written as "%20".
TEST_F(VFSTest, MemoryDocumentsAreNamedAndFoundAgain) {
  ZELVFSSetDocumentBase("C:\\my app\\appid.500.ic");
  std::string first, second, text;
  ASSERT_TRUE(ZELFormatLoadPath("<p>one</p>", &first, "html"));
  ASSERT_TRUE(ZELFormatLoadPath("<p>two</p>", &second, "html"));
  EXPECT_EQ(0u, first.find("zel:C:\\my%20app\\appid.500.ic\\load\\mm\\")) << first;
  // ".html" has five characters, so finding it at size minus five means it ends the address.
  EXPECT_EQ(first.size() - 5, first.rfind(".html"));
  EXPECT_NE(first, second);
  // The second text is fetched first, to show that the lookup goes by the number and not by the
  // order of creation.
  ASSERT_TRUE(ZELLoadPathText(second.c_str(), &text));
  EXPECT_EQ("<p>two</p>", text);
  ASSERT_TRUE(ZELLoadPathText(first.c_str(), &text));
  EXPECT_EQ("<p>one</p>", text);
  // Only numbers handed out name a text: any other number is not an address to read.
  std::string forged = first;
  // The digit goes in just before the extension, so a number 12 would become 127, which was never
  // handed out.
  forged.insert(forged.rfind('.'), "7");
  EXPECT_FALSE(ZELLoadPathText(forged.c_str(), &text));
  EXPECT_FALSE(ZELLoadPathText("zel:C:\\other\\load\\mm\\1.html", &text));
  // The base outlives the test unless it is reset, and the fixture does not do so.
  ZELVFSSetDocumentBase(nullptr);
}

TEST_F(VFSTest, CreateFileExtRetriesOnlyFailuresThatMayClear) {
  // The clock is replaced so that the retry delays pass without real waiting and the elapsed time
  // can be compared exactly.
  ManualClock clock;
  ScopedClockSource use(&clock);
  Write(Host("locked.txt"), "L");
  // A share mode of 0 makes every other open of this file fail with a sharing violation for as
  // long as the handle is held.
  HANDLE holder = CreateFileA(Sys("locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  ASSERT_TRUE(LogOpen(ZELLog(), Sys("trace.log").c_str(), TRUE));
  const DWORD start = GetTickCount();
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileExt(Sys("locked.txt").c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // Five attempts have four waits between them: 4 times 500 ms is 2000 ms.
  EXPECT_EQ(2000u, GetTickCount() - start) << "five attempts, 500 ms apart";
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileExt(Sys("locked.txt").c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, 0));
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileExt(Sys("missing.txt").c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  // The total is still measured from the first call, so an unchanged 2000 shows that neither of
  // the two later calls waited.
  EXPECT_EQ(2000u, GetTickCount() - start) << "no retry without the flag or for a missing file";
  CloseHandle(holder);

  // Opening for writing clears the read-only attribute.
  Write(Host("ro.txt"), "old");
  ASSERT_TRUE(SetFileAttributesA(Sys("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // The "zel:" prefix in front of a real path is accepted here as well. CREATE_ALWAYS replaces the
  // old content, so the file must end up holding just "new".
  HANDLE file = CreateFileExt(("zel:" + Sys("ro.txt")).c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0, 1);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_TRUE(WriteFileExt(nullptr, file, "new", 3));
  CloseHandleExt(&file);
  LogClose(ZELLog());
  EXPECT_EQ("new", Read(Host("ro.txt")));

  const std::string log = Read(Host("trace.log"));
  const std::string locked = "CreateFileExt: \"" + Sys("locked.txt") + "\" - Failed (32)";
  const std::string retry = " - Retrying in 500 ms";
  size_t retries = 0, plain = 0;
  // Visits each failure logged for the locked file and sorts it by whether the retry notice
  // follows directly. The call with the retry flag gives the five notices, the one without it the
  // single plain line.
  for (size_t at = log.find(locked); at != std::string::npos; at = log.find(locked, at + 1))
    (log.compare(at + locked.size(), retry.size(), retry) == 0 ? retries : plain)++;
  EXPECT_EQ(5u, retries);
  EXPECT_EQ(1u, plain);
  // The carriage return right after "(2)" shows that the line ends there, without a retry notice.
  EXPECT_NE(std::string::npos, log.find("CreateFileExt: \"" + Sys("missing.txt") + "\" - Failed (2)\r"));
}

// Once a password is configured, a package made without ZELPKG_ENCRYPT can no longer be mounted,
// and the refusal leaves no entries behind. This holds although the package was itself created and
// opened with a password.
TEST_F(VFSTest, MountRefusesUnencipheredPackageWhenPasswordIsConfigured) {
  PackagePtr plain = MakePackage(this, 0);
  ZELSetConfiguredPackagePassword("site password");
  EXPECT_FALSE(ZELPackageExtractToFolder(plain.get(), nullptr, 0));
  EXPECT_FALSE(ZELVFSEntryExists("C:\\ZELCVFS\\PID.1F4\\Loader.html"));
  EXPECT_FALSE(ZELIsAllowedContentSource("C:\\elsewhere\\a.html", plain.get()));
  // This overwrites app.zpk while the first package is still open; that one is used further on
  // only as the argument of the source check.
  ZELPACKAGE* sealed = MakePackage(this, ZELPKG_ENCRYPT).release();
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(ZELIsAllowedContentSource("C:\\elsewhere\\a.html", sealed));
  // The sub-folder is put between the virtual root and the entry names, so Loader.html is found
  // under "PID.1F4\sub".
  EXPECT_TRUE(ZELPackageExtractToFolder(sealed, "\\sub", 0));
  EXPECT_TRUE(ZELVFSEntryExists("C:\\ZELCVFS\\PID.1F4\\sub\\Loader.html"));
  // A path that names a mounted entry is allowed even with the unenciphered package, which was
  // refused above for a path outside the store.
  EXPECT_TRUE(ZELIsAllowedContentSource("C:\\ZELCVFS\\PID.1F4\\sub\\Loader.html", plain.get()));
  EXPECT_FALSE(ZELPackageExtractToFolder(sealed, "\\\\x", 1)) << "a sub-folder begins with exactly one separator";
}

}  // namespace
