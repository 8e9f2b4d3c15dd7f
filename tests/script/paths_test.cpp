// Paths that page script hands to the platform: named roots (the loader's, roots the page
// registers, with and without "zel:") resolve alike in the file functions, packages, threads and
// copies; a file of the application's package reads like one on disk, a package stored inside it
// opens, and a packaged file copies out byte for byte.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "behaviors/behavior.h"
#include "package/vfs.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;
namespace fs = std::filesystem;

namespace {

const char kPathsBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteHost(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A script string literal of the text.
std::string Js(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\\' ? std::string("\\\\") : c == '\'' ? std::string("\\'") : std::string(1, c);
  return out + "'";
}

// The drive's root is the folder for as long as it lives, with the loader at its "C:\app"; the
// root "appdocs" a case registers goes with it.
struct DriveRoot {
  explicit DriveRoot(const fs::path& drive) {
    platform::SetDriveRoot(drive.string());
    ZELVFSMount("C:\\app", "loader", TRUE);
  }
  ~DriveRoot() {
    platform::SetDriveRoot("");
    ZELVFSUnmount("appdocs");
  }
};

// The process's working folder is the folder for as long as it lives.
struct WorkingFolder {
  explicit WorkingFolder(const fs::path& folder) : previous(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous); }
  fs::path previous;
};

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    char pattern[] = "/tmp/zelcc-paths-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder_ = pattern;
    WriteHost(folder_ / "nb.js", "var nb = 1;");
    // Exits through its thread object with 7.
    WriteHost(folder_ / "Worker.html", std::string("<html><body onload=\"external.ZELGetWindow()[1].ThreadObject."
                                                   "Exit(7);\">") +
                                           kPathsBase + "</body></html>");
    ZELVFSMount(platform::SystemPath(folder_.string()).c_str(), "loader", TRUE);
    Entry("paths\\host.htm", std::string("<html><body>") + kPathsBase + "</body></html>");
    HWND window = nullptr;
    ASSERT_EQ(0, ZELIBCCreate("paths", "Paths", Url("paths\\host.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window, {}, {}));
    ASSERT_TRUE(window && WaitReady(window));
    window_ = window;
    host_ = ContainerOf(window);
    const std::string folder = Js(platform::SystemPath(folder_.string()));
    ASSERT_EQ("0", Eval(host_, "window.external.ZELCCRegisterFSProtocol('docs', " + folder + ", false)"));
    ASSERT_EQ("0", Eval(host_, "window.external.ZELCCRegisterFSProtocol('kept', " + folder + ", true)"));
  }
  void TearDown() override {
    host_.Release();
    if (window_) DestroyWindow(window_);
    ZELVFSUnmount("loader");
    ZELVFSUnmount("docs");
    ZELVFSUnmount("kept");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string Run(const std::string& code) { return Eval(host_, code); }

  // A page of the virtual file system ("paths\<name>.htm") in a window of its own, ready; the
  // window closes when the page goes.
  struct Page {
    HWND window = nullptr;
    ZELContainerPtr container;
    ~Page() {
      container.Release();
      if (window) DestroyWindow(window);
    }
  };
  static void Open(const std::string& name, const std::string& html, Page* page) {
    const std::string entry = "paths\\" + name + ".htm";
    Entry(entry, html);
    ASSERT_EQ(0, ZELIBCCreate(name.c_str(), name.c_str(), Url(entry).c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &page->window, {}, {}));
    ASSERT_TRUE(page->window && WaitReady(page->window));
    page->container = ContainerOf(page->window);
  }

  fs::path folder_;
  HWND window_ = nullptr;
  ZELContainerPtr host_;
};

const char* const kRootForms[] = {
    "zel:loader:\\nb.js",  // a built-in root kept as a "zel:" URL
    "loader:\\nb.js",      // the same without the scheme
    "zel:docs:\\nb.js",    // a root the page registered, resolving to a plain path
    "docs:/nb.js",         // with the other separator
    "zel:kept:\\nb.js",    // a registered root that keeps the scheme
    "zel:/nb.js",          // under the loader's folder
};

TEST_F(Paths, NamedRootsResolveInFileFunctionsPackagesThreadsAndCopies) {
  for (const char* path : kRootForms) {
    SCOPED_TRACE(path);
    EXPECT_EQ("0", Run("window.external.ZELIsFSFile(" + Js(path) + ")"));
    EXPECT_EQ("0|var nb = 1;", Run("var r = window.external.ZELReadTextFile(" + Js(path) + ", 1); r[0] + '|' + r[1]"));
  }
  EXPECT_EQ("104", Run("window.external.ZELIsFSFile('zel:nosuchroot:\\\\nb.js')"));

  // A package written through one root opens through the others.
  ASSERT_EQ("true", Run("var p = new ZELPackage('docs:\\\\inner.pkg'); p.Create(0).Success && "
                        "p.AddData('hello.txt', ZELPKG_CONTENT_TYPE_FILE, 'Hello', 0).Success && p.Close().Success"));
  ASSERT_TRUE(fs::exists(folder_ / "inner.pkg"));
  for (const char* path : {"zel:loader:\\inner.pkg", "zel:kept:/inner.pkg", "zel:/inner.pkg"}) {
    EXPECT_EQ("true:Hello", Run("var q = new ZELPackage(" + Js(path) + "); var o = q.Open(''); "
                                "var c = o.Success + ':' + q.Get('\\\\hello.txt').Content; q.Close(); c"))
        << path;
  }

  // Copies take roots on both sides.
  EXPECT_EQ("0", Run("window.external.ZELCopyFSFile('zel:loader:\\\\nb.js', 'docs:\\\\copied.js')"));
  EXPECT_EQ("var nb = 1;", ReadHost(folder_ / "copied.js"));

  // A thread's page named through a root.
  for (const char* path : {"zel:loader:\\Worker.html", "zel:kept:\\Worker.html"}) {
    EXPECT_EQ("true,7", Run("var t = new ZELThread(" + Js(path) + ", 0); t.Start(); "
                            "var w = t.Wait(10000); [w.Success, w.ExitArguments].join()"))
        << path;
  }
}

// ".." never climbs above the drive's root (each form reads the root's file, never the one beside
// the root), and a "zel:" URL's ".." ends at the root the URL names.
TEST_F(Paths, DotsStopAtTheDriveRootAndAtTheRootOfAURL) {
  const fs::path drive = folder_ / "drive";
  fs::create_directories(drive / "work");
  fs::create_directories(drive / "app");
  WriteHost(folder_ / "secret.txt", "above");
  WriteHost(drive / "secret.txt", "root");
  WriteHost(drive / "app" / "secret.txt", "app");
  const DriveRoot restore(drive);
  ASSERT_EQ("0", Run("window.external.ZELCCRegisterFSProtocol('appdocs', 'C:\\\\app', false)"));
  const struct {
    const char* path;
    const char* content;
  } cases[] = {
      {"C:\\..\\secret.txt", "root"},
      {"C:\\work\\..\\..\\secret.txt", "root"},
      {"C:..\\secret.txt", "root"},
      {"C:/../../secret.txt", "root"},
      {"C:\\work\\sub\\..\\..\\secret.txt", "root"},  // "sub" does not exist
      {"C:\\work\\.\\..\\app\\secret.txt", "app"},
      {"zel:C:\\..\\secret.txt", "root"},
      {"zel:/../secret.txt", "app"},
      {"zel:/app/../../secret.txt", "app"},
      {"zel:loader:\\..\\secret.txt", "app"},
      {"appdocs:/../../secret.txt", "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(std::string("0|") + c.content,
              Run("var r = window.external.ZELReadTextFile(" + Js(c.path) + ", 1); r[0] + '|' + r[1]"));
  }
  EXPECT_EQ("0", Run("window.external.ZELWriteTextFile('C:\\\\..\\\\x.txt', 'written', 1)"));
  EXPECT_EQ("0", Run("window.external.ZELCopyFSFile('C:\\\\work\\\\..\\\\..\\\\x.txt', "
                     "'C:..\\\\y.txt')"));
  ASSERT_EQ("true", Run("var p = new ZELPackage('C:\\\\..\\\\..\\\\p.pkg'); p.Create(0).Success && "
                        "p.AddData('in.txt', ZELPKG_CONTENT_TYPE_FILE, 'packed', 0).Success && p.Close().Success"));
  EXPECT_EQ("true:packed", Run("var q = new ZELPackage('C:\\\\work\\\\..\\\\..\\\\p.pkg'); "
                               "var o = q.Open(''); var c = o.Success + ':' + q.Get('\\\\in.txt').Content; "
                               "q.Close(); c"));
  EXPECT_EQ("written", ReadHost(drive / "x.txt"));
  EXPECT_EQ("written", ReadHost(drive / "y.txt"));
  EXPECT_TRUE(fs::exists(drive / "p.pkg"));
  for (const char* above : {"x.txt", "y.txt", "p.pkg"}) EXPECT_FALSE(fs::exists(folder_ / above)) << above;
}

// A "zel:" URL names its file by its path alone: the ".." of a query or fragment never climbs out of
// the folder the URL names, in the file functions, in a page's scripts and in its frames, while the
// page still sees its own address whole.
TEST_F(Paths, AQueryOrFragmentNeverReachesTheFile) {
  const fs::path drive = folder_ / "drive";
  const fs::path app = drive / "app";
  fs::create_directories(app);
  for (const char* name : {"inroot.txt", "inroot.js", "inroot.htm"})
    WriteHost(drive / name, std::string(name).find(".js") != std::string::npos ? "window.got = 'above';" : "above");
  WriteHost(app / "x", "x");
  WriteHost(app / "a", "a");
  WriteHost(app / "in.js", "window.got = 'in';");
  WriteHost(app / "in.htm", "<html><body>in</body></html>");
  const DriveRoot restore(drive);
  ASSERT_EQ("0", Run("window.external.ZELCCRegisterFSProtocol('appdocs', 'C:\\\\app', false)"));

  const struct {
    const char* path;
    const char* content;  // null: nothing is read
  } cases[] = {
      {"zel:/x?/../../inroot.txt", "x"},
      {"zel:/x#/../../inroot.txt", "x"},
      {"zel://x?/../../inroot.txt", "x"},               // two separators lead a path, not a web address
      {"zel:file:///x%3f/../../inroot.txt", nullptr},   // an escaped "?" is a character of a name
      {"zel:loader:\\?\\..\\..\\inroot.txt", nullptr},  // the loader's folder itself
      {"zel:loader:/a#/../../../inroot.txt", "a"},
      {"zel:appdocs:/x?/../../inroot.txt", "x"},  // a root that resolves to a plain path
      {"appdocs:\\a#\\..\\..\\inroot.txt", "a"},
      {"\\x?\\..\\..\\inroot.txt", "x"},  // from the loader's folder, without the scheme
      {"zel:C:\\app\\x?\\..\\..\\inroot.txt", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string read = Run("var r = window.external.ZELReadTextFile(" + Js(c.path) + ", 1); r[0] + '|' + r[1]");
    if (c.content)
      EXPECT_EQ(std::string("0|") + c.content, read);
    else
      EXPECT_NE('0', read[0]) << read;
    EXPECT_EQ(c.content ? "0" : "104", Run("window.external.ZELIsFSFile(" + Js(c.path) + ")"));
  }
  EXPECT_EQ("0", Run("window.external.ZELWriteTextFile('zel:/w.txt?/../../w.txt', 'written', 1)"));
  EXPECT_EQ("0", Run("window.external.ZELCopyFSFile('zel:/x#/../../inroot.txt', 'zel:loader:/c.txt?/../../c.txt')"));
  EXPECT_EQ("written", ReadHost(app / "w.txt"));
  EXPECT_EQ("x", ReadHost(app / "c.txt"));
  for (const char* above : {"w.txt", "c.txt"}) EXPECT_FALSE(fs::exists(drive / above)) << above;

  // A page's script and frame are served from the loader's folder; the frame keeps its address.
  Page opened;
  ASSERT_NO_FATAL_FAILURE(Open("query",
                               "<html><body><script src=\"zel:/in.js?/../../inroot.js\"></script>"
                               "<iframe src=\"zel:loader:/in.htm#/../../../inroot.htm\"></iframe></body></html>",
                               &opened));
  const ZELContainerPtr& page = opened.container;
  EXPECT_EQ("in", Eval(page, "String(window.got)"));
  ASSERT_TRUE(PumpUntil([&] {
    return Eval(page, "frames.length && frames[0].document.body ? frames[0].document.body.innerText : ''") != "";
  }));
  EXPECT_EQ("in", Eval(page, "frames[0].document.body.innerText"));
  EXPECT_EQ("#/../../../inroot.htm", Eval(page, "frames[0].location.hash"));
}

// A root is a folder: a name right behind "zel:loader:" is inside the loader's folder, never joined
// to the folder's own name ("app2", "app-old.html"). The ".." of a zel: path without a root, and of
// a reference relative to a page under the loader's folder, stops at that folder, in the file
// functions, in a page's scripts and in its frames.
TEST_F(Paths, ZelPathsNeverLeaveTheLoaderFolder) {
  const fs::path drive = folder_ / "drive";
  const fs::path app = drive / "app";
  for (const fs::path& folder : {app / "2", app / "sub", app / "%2e%2e", drive / "app2"}) fs::create_directories(folder);
  const struct {
    fs::path file;
    const char* content;
  } files[] = {
      {drive / "app2" / "sib.txt", "beside"},
      {app / "2" / "sib.txt", "in"},
      {drive / "f.txt", "above"},
      {app / "f.txt", "in"},
      {drive / "app-old.html", "<html><body>beside</body></html>"},
      {app / "-old.html", "<html><body>in</body></html>"},
      {drive / "app-s.js", "window.named = 'beside';"},
      {app / "-s.js", "window.named = 'in';"},
      {drive / "s.js", "window.rel = 'above';"},
      {app / "s.js", "window.rel = 'in';"},
      {drive / "z.js", "window.zrel = 'above';"},
      {app / "z.js", "window.zrel = 'in';"},
      {drive / "p.js", "window.pct = 'above';"},
      {app / "%2e%2e" / "p.js", "window.pct = 'name';"},  // "%2e%2e" is a name, never ".."
      {app / "sub" / "p2.html",
       "<html><body><script src=\"../../s.js\"></script><script src=\"zel:../../z.js\"></script></body></html>"},
  };
  for (const auto& f : files) WriteHost(f.file, f.content);
  const DriveRoot restore(drive);
  ASSERT_EQ("0", Run("window.external.ZELCCRegisterFSProtocol('appdocs', 'C:\\\\app', false)"));
  // The working folder lies outside the drive: a zel: path without a root starts from the loader's
  // folder all the same.
  const WorkingFolder outside(folder_);
  WriteHost(folder_ / "f.txt", "working");

  const struct {
    const char* path;
    const char* content;  // null: nothing is read
  } cases[] = {
      {"zel:loader:2\\sib.txt", "in"},
      {"zel:loader:2/sib.txt", "in"},
      {"loader:2\\sib.txt", "in"},
      {"zel:appdocs:2\\sib.txt", "in"},
      {"zel:loader:..\\f.txt", "in"},
      {"zel:loader:a/..\\../f.txt", "in"},
      {"zel:loader:%2e%2e\\f.txt", nullptr},
      {"zel:loader:", nullptr},  // the folder itself
      {"zel:../f.txt", "in"},
      {"zel:a/../../f.txt", "in"},
      {"zel:x%3f/../../f.txt", "in"},
      {"zel:..\\..\\f.txt", "in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string read = Run("var r = window.external.ZELReadTextFile(" + Js(c.path) + ", 1); r[0] + '|' + r[1]");
    if (c.content)
      EXPECT_EQ(std::string("0|") + c.content, read);
    else
      EXPECT_NE('0', read[0]) << read;
  }
  EXPECT_EQ("0", Run("window.external.ZELWriteTextFile('zel:loader:2\\\\w.txt', 'written', 1)"));
  EXPECT_EQ("0", Run("window.external.ZELWriteTextFile('zel:loader:-w.txt', 'written', 1)"));
  EXPECT_EQ("0", Run("window.external.ZELWriteTextFile('zel:a/../../w.txt', 'written', 1)"));
  EXPECT_EQ("written", ReadHost(app / "2" / "w.txt"));
  EXPECT_EQ("written", ReadHost(app / "-w.txt"));
  EXPECT_EQ("written", ReadHost(app / "w.txt"));
  for (const fs::path& beside : {drive / "app2" / "w.txt", drive / "app-w.txt", drive / "w.txt", folder_ / "w.txt"})
    EXPECT_FALSE(fs::exists(beside)) << beside;

  // A page's script and frame named behind "zel:loader:", and a frame under the loader's folder
  // whose references climb twice.
  Page opened;
  ASSERT_NO_FATAL_FAILURE(
      Open("floor",
           "<html><body><script src=\"zel:loader:-s.js\"></script><script src=\"zel:/%2e%2e/p.js\"></script>"
           "<iframe src=\"zel:loader:-old.html\"></iframe><iframe src=\"zel:/sub/p2.html\"></iframe></body></html>",
           &opened));
  const ZELContainerPtr& page = opened.container;
  EXPECT_EQ("in", Eval(page, "String(window.named)"));
  EXPECT_EQ("name", Eval(page, "String(window.pct)"));
  ASSERT_TRUE(PumpUntil([&] {
    return Eval(page, "frames.length == 2 && frames[0].document.body && frames[1].rel && frames[1].zrel ? 'y' : ''") ==
           "y";
  }));
  EXPECT_EQ("in", Eval(page, "frames[0].document.body.innerText"));
  EXPECT_EQ("in", Eval(page, "frames[1].rel"));
  EXPECT_EQ("in", Eval(page, "frames[1].zrel"));
}

// The forms of a zel: path that must stay in the loader's folder (C:\app of the drive), with the
// working folder outside the drive: the first ten lead to the host's root (two separators, another
// "zel:", a "file:" URL) and name the test's host folder H, above the drive's root; the others are
// relative. Each form names the file given ("%s") in `inside`; the same name in H (the working
// folder) is the file no form may reach. Put writes a file's two versions.
struct ZelForms {
  struct Row {
    std::string form;
    fs::path inside;  // the folder it names
  };
  explicit ZelForms(const fs::path& folder)
      : working(folder),
        drive(folder / "drive"),
        app(drive / "app"),
        host(folder.relative_path().string()),
        mapped(app / host),  // where "zel://H/..." lands
        restore((fs::create_directories(mapped), drive)),
        outside(folder) {
    std::string hostBack = host;
    std::replace(hostBack.begin(), hostBack.end(), '/', '\\');
    rows = {
        {"zel://" + host + "/%s", mapped},        {"zel:///" + host + "/%s", mapped},
        {"zel:\\\\" + hostBack + "\\%s", mapped}, {"zel:/\\" + host + "/%s", mapped},
        {"zel:\\/" + host + "/%s", mapped},       {"zel:zel://" + host + "/%s", mapped},
        {"zel:file:///" + host + "/%s", mapped},  {"zel:file://" + host + "/%s", mapped},
        {"zel:file:/" + host + "/%s", mapped},    {"zel:file:%2f%2f" + host + "/%s", mapped},
    };
    for (const char* form :
         {"zel:%s", "zel:../%s", "zel:a/../../%s", "zel:LOADER:/../%s", "zel:nosuch:/../../%s", "zel:%WINDIR%\\..\\%s",
          "zel:./%s", "zel:..\\..\\%s", "zel:x%3f/../../%s", "zel:zel:%s", "zel:file:%s"})
      rows.push_back({form, app});
  }
  void Put(const std::string& name, const std::string& outsideText, const std::string& insideText) const {
    WriteHost(working / name, outsideText);
    WriteHost(mapped / name, insideText);
    WriteHost(app / name, insideText);
  }
  static std::string Named(const std::string& form, const std::string& file) {
    std::string path = form;
    return path.replace(path.find("%s"), 2, file);
  }
  static constexpr size_t kHostForms = 10;

  fs::path working, drive, app;
  std::string host;
  fs::path mapped;
  DriveRoot restore;
  WorkingFolder outside;
  std::vector<Row> rows;
};

// Behind "zel:", a path however it is led to the host's root (two separators, another "zel:", a
// "file:" URL) is a path from the loader's folder, and a relative path starts from that folder
// whatever the working folder is: the file functions read and write there, and a page's scripts,
// style sheets, frames and navigations come from there.
TEST_F(Paths, EveryFormOfAZelPathStaysInTheLoaderFolder) {
  const ZelForms forms(folder_);
  forms.Put("t.txt", "outside", "in");
  forms.Put("t.js", "window.got = 'outside';", "window.got = 'in';");
  forms.Put("t.css", "#probe { width: 23px }", "#probe { width: 17px }");
  forms.Put("t.htm", "<html><body>outside</body></html>", "<html><body>in</body></html>");
  const auto named = ZelForms::Named;
  for (const ZelForms::Row& row : forms.rows) {
    SCOPED_TRACE(row.form);
    EXPECT_EQ("0|in", Run("var r = window.external.ZELReadTextFile(" + Js(named(row.form, "t.txt")) +
                          ", 1); r[0] + '|' + r[1]"));
    EXPECT_EQ("0", Run("window.external.ZELWriteTextFile(" + Js(named(row.form, "w.txt")) + ", 'written', 1)"));
    EXPECT_EQ("written", ReadHost(row.inside / "w.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "w.txt"));
    fs::remove(row.inside / "w.txt");
    fs::remove(folder_ / "w.txt");
  }

  // A page's script, style sheet and frame named in the host forms, and the frame navigated again.
  for (size_t i = 0; i < ZelForms::kHostForms; ++i) {
    const ZelForms::Row& row = forms.rows[i];
    SCOPED_TRACE(row.form);
    Page opened;
    ASSERT_NO_FATAL_FAILURE(Open("forms",
                                 "<html><body><div id=\"probe\"></div><script src=\"" + named(row.form, "t.js") +
                                     "\"></script><link rel=\"stylesheet\" href=\"" + named(row.form, "t.css") +
                                     "\"><iframe src=\"" + named(row.form, "t.htm") + "\"></iframe></body></html>",
                                 &opened));
    const ZELContainerPtr& page = opened.container;
    const auto frameText = [&] {
      return Eval(page, "frames.length && frames[0].document.body ? frames[0].document.body.innerText : ''");
    };
    EXPECT_EQ("in", Eval(page, "String(window.got)"));
    EXPECT_EQ("17", Eval(page, "String(document.getElementById('probe').offsetWidth)"));
    EXPECT_TRUE(PumpUntil([&] { return frameText() != ""; }));
    EXPECT_EQ("in", frameText());
    Eval(page, "frames[0].document.body.innerText = ''; frames[0].location.href = " + Js(named(row.form, "t.htm")));
    EXPECT_TRUE(PumpUntil([&] { return frameText() != ""; }));
    EXPECT_EQ("in", frameText());
  }
}

// Every member that takes a path or URL from page script takes the forms above the same way: the
// INI file reads, writes and empties, a script thread loads its page, a detached container loads its
// loader and is navigated, and the file conversions read and write, all inside the loader's folder.
TEST_F(Paths, EveryMemberTakesAZelPathIntoTheLoaderFolder) {
  const ZelForms forms(folder_);
  forms.Put("t.ini", "[s]\r\nk=outside\r\n", "[s]\r\nk=in\r\n");
  forms.Put("e.ini", "[s]\r\nk=kept\r\n", "[s]\r\nk=kept\r\n");
  forms.Put("t.txt", "outside", "in");
  const auto page = [](const std::string& script) {
    return "<html><body onload=\"" + script + "\">" + std::string(kPathsBase) + "</body></html>";
  };
  forms.Put("th.htm", page("external.ZELGetWindow()[1].ThreadObject.Exit(9);"),
            page("external.ZELGetWindow()[1].ThreadObject.Exit(7);"));
  // The loader and the page navigated to write which of their versions ran to the drive's root.
  const auto marks = [&](const char* file, const char* version) {
    return page("external.ZELWriteTextFile('C:\\\\" + std::string(file) + "', '" + version + "', 1)");
  };
  forms.Put("d.htm", marks("loaded.txt", "outside"), marks("loaded.txt", "in"));
  forms.Put("n.htm", marks("navigated.txt", "outside"), marks("navigated.txt", "in"));
  const auto named = ZelForms::Named;
  const auto mark = [&](const char* file) {
    PumpUntil([&] { return fs::exists(forms.drive / file); });
    const std::string text = ReadHost(forms.drive / file);
    fs::remove(forms.drive / file);
    return text;
  };
  for (const ZelForms::Row& row : forms.rows) {
    SCOPED_TRACE(row.form);
    // ZELINIFile: Get, Set, and the first argument 1 that empties the file.
    EXPECT_EQ("true:in", Run("var g = new ZELINIFile(" + Js(named(row.form, "t.ini")) +
                             ").Get('s', 'k', ''); g.Success + ':' + g.Value"));
    EXPECT_EQ("true", Run("String(new ZELINIFile(" + Js(named(row.form, "w.ini")) + ").Set('s', 'k', 'v').Success)"));
    EXPECT_NE(std::string::npos, ReadHost(row.inside / "w.ini").find("k=v"));
    Run("new ZELINIFile(" + Js(named(row.form, "e.ini")) + ", 1); 0");
    EXPECT_EQ("", ReadHost(row.inside / "e.ini"));
    WriteHost(row.inside / "e.ini", "[s]\r\nk=kept\r\n");

    // ZELThread's page.
    EXPECT_EQ("true,7", Run("var t = new ZELThread(" + Js(named(row.form, "th.htm")) +
                            ", 0); t.Start(); "
                            "var w = t.Wait(10000); [w.Success, w.ExitArguments].join()"));

    // The file conversions (encryption and base64 take their paths alike).
    EXPECT_EQ("0", Run("String(window.external.ZELConvertFileToBase64(" + Js(named(row.form, "t.txt")) + ", " +
                       Js(named(row.form, "b.txt")) + ", 0))"));
    EXPECT_EQ("aW4=", ReadHost(row.inside / "b.txt"));

    // A detached container's loader, called with its eight arguments, then navigated.
    Page host;
    ASSERT_NO_FATAL_FAILURE(Open("members", page(""), &host));
    EXPECT_EQ("0",
              Eval(host.container, "var c = external.ZELCreateDetachedContainer(null, " + Js(named(row.form, "d.htm")) +
                                       ", 'argument', 'zel allowsrenavigation', '', 'detached', 'one', 'two'); "
                                       "window.made = c[1]; String(c[0])"));
    EXPECT_EQ("in", mark("loaded.txt"));
    EXPECT_EQ("0", Eval(host.container,
                        "String(external.ZELWBNavigateToURL(" + Js(named(row.form, "n.htm")) + ", made, 0))"));
    EXPECT_EQ("in", mark("navigated.txt"));

    for (const char* name : {"w.ini", "b.txt", "zel:w.ini", "zel:e.ini", "zel:b.txt"})
      EXPECT_FALSE(fs::exists(folder_ / name)) << name;
    EXPECT_EQ("[s]\r\nk=kept\r\n", ReadHost(folder_ / "e.ini"));
    for (const char* name : {"w.ini", "b.txt"}) fs::remove(row.inside / name);
  }
}

TEST_F(Paths, PackagedFilesReadLikeFilesAndPackagesInsideThePackageOpen) {
  // A package stored as an entry of the application's package (as its bytes on disk).
  ASSERT_EQ("true", Run("var p = new ZELPackage('docs:\\\\stored.pkg'); p.Create(ZELPKG_COMPRESS).Success && "
                        "p.AddData('inside.txt', ZELPKG_CONTENT_TYPE_FILE, 'from inside', 0).Success && "
                        "p.Close().Success"));
  const std::string stored = ReadHost(folder_ / "stored.pkg");
  fs::remove(folder_ / "stored.pkg");
  Entry("paths\\app\\stored.pkg", stored);
  EXPECT_EQ("true:from inside", Run("var q = new ZELPackage(" + Js(Url("paths\\app\\stored.pkg")) +
                                    "); var o = q.Open(''); var c = o.Success + ':' + "
                                    "q.Get('\\\\inside.txt').Content; q.Close(); c"));

  // A packaged file, every byte value and NULs among them, copies out whole.
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  Entry("paths\\app\\data.bin", bytes);
  EXPECT_EQ("0", Run("window.external.ZELCopyFSFile(" + Js(Url("paths\\app\\data.bin")) + ", 'docs:\\\\data.bin')"));
  EXPECT_EQ(bytes, ReadHost(folder_ / "data.bin"));
  EXPECT_EQ("0", Run("window.external.ZELCopyFSFile(" + Js(Url("paths\\app\\stored.pkg")) + ", 'docs:\\\\out.pkg')"));
  EXPECT_EQ(stored, ReadHost(folder_ / "out.pkg"));
  // A missing entry copies nothing.
  EXPECT_NE("0", Run("window.external.ZELCopyFSFile(" + Js(Url("paths\\app\\none.bin")) + ", 'docs:\\\\none.bin')"));
  EXPECT_FALSE(fs::exists(folder_ / "none.bin"));
}

}  // namespace
