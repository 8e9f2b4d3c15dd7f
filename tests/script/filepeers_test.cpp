// The file functions against independent programs: base64 reads and writes the base64 files,
// lnkinfo reads the shortcuts, and the file picker is driven on a real screen (Xvfb) by xdotool as
// a person would, the page's callback receiving the choice.
#include <gtest/gtest.h>
#include <platform/commdlg.h>
#include <platform/windowing.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../platform/xvfb.h"
#include "browser/pagehost.h"
#include "filefixture.h"
#include "script/pickers.h"
#include "windows/screensync.h"
#include "ownpage.h"

namespace fs = std::filesystem;
using scripttest::Folder;
using scripttest::Page;
using scripttest::Read;

namespace {

// The screen must be chosen before the first window of the process.
const pid_t g_xvfb = system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") == 0
                         ? testing_screen::StartXvfb()
                         : 0;

bool Have(const char* tool) {
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Runs the command on another thread while this one, the page's, keeps its messages flowing: the
// picker talks to the page's window while it opens and closes.
std::string ShellPumping(const std::string& command) {
  std::string out;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    out = Shell(command);
    done = true;
  });
  bridgetest::PumpUntil([&] { return done.load(); }, 20000);
  runner.join();
  return out;
}

TEST(FilePeers, Base64FilesMatchTheBase64Tool) {
  if (!Have("base64")) GTEST_SKIP() << "base64 (coreutils) is not installed";
  Page page;
  Folder folder;
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 7));
  std::ofstream(folder.Host("data.bin"), std::ios::binary) << bytes;

  EXPECT_EQ("0", page.Eval("String(window.external.ZELConvertFileToBase64(" + folder.Js("data.bin") + ", " +
                           folder.Js("plain.b64") + ", 0))"));
  EXPECT_EQ(Shell("base64 -w0 " + folder.Host("data.bin")), Read(folder.Host("plain.b64")));
  // Lines of 76 characters: the tool ends them with LF where we write CR LF.
  EXPECT_EQ("0", page.Eval("String(window.external.ZELConvertFileToBase64(" + folder.Js("data.bin") + ", " +
                           folder.Js("lines.b64") + ", 2))"));
  std::string ours = Read(folder.Host("lines.b64"));
  std::erase(ours, '\r');
  std::string theirs = Shell("base64 -w76 " + folder.Host("data.bin"));
  if (!theirs.empty() && theirs.back() == '\n' && (ours.empty() || ours.back() != '\n')) theirs.pop_back();
  EXPECT_TRUE(ours == theirs);
  // The tool's lines read back.
  Shell("base64 -w76 " + folder.Host("data.bin") + " > " + folder.Host("tool.b64"));
  EXPECT_EQ("0", page.Eval("String(window.external.ZELConvertFileFromBase64(" + folder.Js("tool.b64") + ", " +
                           folder.Js("back.bin") + ", 0))"));
  EXPECT_TRUE(Read(folder.Host("back.bin")) == bytes);
}

TEST(FilePeers, LnkinfoReadsOurShortcut) {
  if (!Have("lnkinfo")) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  Page page;
  Folder folder;
  std::ofstream(folder.Host("target.txt")) << "x";
  EXPECT_EQ("0", page.Eval("String(window.external.ZELCreateShortcut(" + folder.Js("our.lnk") + ", " +
                           folder.Js("target.txt") + ", 'Our shortcut', '--open now', 'C:\\\\icons\\\\app.ico', 2))"));
  const std::string info = Shell("lnkinfo " + folder.Host("our.lnk") + " 2>&1");
  for (const std::string& expected : {folder.System("target.txt"), std::string("Our shortcut"),
                                      std::string("--open now"), std::string("C:\\icons\\app.ico")})
    EXPECT_NE(std::string::npos, info.find(expected)) << expected << "\n" << info;
  EXPECT_EQ("0|Our shortcut|" + folder.System("target.txt") + "|--open now||C:\\icons\\app.ico|2|1|0",
            page.Eval("window.external.ZELGetShortcutInfo(" + folder.Js("our.lnk") + ").join('|')"));
}

// The open picker on the screen: names typed into it come back quoted to the page's callback;
// Escape delivers the empty text.
TEST(FilePeers, OpenPickerDeliversTheTypedChoice) {
  if (!g_xvfb) GTEST_SKIP() << "needs Xvfb and xdotool";
  ZELRegisterFilePickers();
  Page page;
  Folder folder;
  for (const char* name : {"a.txt", "b.txt"}) std::ofstream(folder.Host(name)) << name;
  const struct {
    const char* typed;
    const char* key;
    std::string expected;
  } cases[] = {
      {"'\"a.txt\" \"b.txt\"'", "Return", "\"" + folder.System("a.txt") + "\",\"" + folder.System("b.txt") + "\""},
      {"b.txt", "Return", "\"" + folder.System("b.txt") + "\""},
      {"", "Escape", ""},
  };
  for (const auto& c : cases) {
    page.Eval("window.got = undefined;");
    ASSERT_EQ("0", page.Eval("String(window.external.ZELSelectOpenFileName(function (r) { window.got = r; }, "
                             "'Pick files', 'Text files:*.txt;All:*.*', 1, " +
                             folder.Js() + " + '\\\\', 1))"));
    const std::string id =
        ShellPumping("timeout 10 xdotool search --sync --onlyvisible --name '^Pick files$' 2>/dev/null");
    ASSERT_FALSE(id.empty()) << "the picker did not show";
    // The name field is clicked as a person would: activating the window leaves the focus in the
    // dialog's first field, the folder.
    // (where the program has the field, once the screen has the dialog where the program put it)
    wintest::ScreenCaughtUp();
    RECT field{};
    GetWindowRect(GetDlgItem(FindWindowA("#32770", "Pick files"), edt1), &field);
    const std::string type = *c.typed ? std::string(" type --delay 20 ") + c.typed + " && xdotool" : "";
    ShellPumping("xdotool mousemove " + std::to_string(field.left + 4) + " " + std::to_string(field.top + 4) +
                 " click 1 sleep 0.5" + type + " key " + c.key + " 2>&1");
    std::string got;
    EXPECT_TRUE(bridgetest::PumpUntil([&] {
      got = page.Eval("String(window.got)");
      return got != "undefined";
    })) << c.key;
    EXPECT_EQ(c.expected, got) << c.key;
  }
}

// The folder picker starts at the page's folder; Return chooses it, unquoted.
TEST(FilePeers, FolderPickerDeliversThePlainPath) {
  if (!g_xvfb) GTEST_SKIP() << "needs Xvfb and xdotool";
  ZELRegisterFilePickers();
  Page page;
  Folder folder;
  fs::create_directory(folder.Host("inner"));
  page.Eval("window.got = undefined;");
  ASSERT_EQ("0", page.Eval("String(window.external.ZELSelectOpenFolderName(function (r) { window.got = r; }, " +
                           folder.Js("inner") + ", 'Pick a folder', 0))"));
  // The picker takes the page's title for its caption when it comes up.
  const std::string id =
      ShellPumping("timeout 10 xdotool search --sync --onlyvisible --name '^Pick a folder$' 2>/dev/null");
  ASSERT_FALSE(id.empty()) << "the picker did not show";
  ShellPumping("xdotool windowfocus --sync " + id.substr(0, id.find('\n')) + " key Return");
  std::string got;
  EXPECT_TRUE(bridgetest::PumpUntil([&] {
    got = page.Eval("String(window.got)");
    return got != "undefined";
  }));
  EXPECT_EQ(folder.System("inner"), got);
}

}  // namespace
