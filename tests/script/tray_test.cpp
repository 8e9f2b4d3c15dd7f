// Notification-area icons of page script on a session bus of the test's own (dbus-daemon), looked at
// by gdbus as a tray host would: the item's tool tip and picture, clicks coming back to the page as
// its icon events, the item leaving the bus with its icon; and without a bus: no icon is made.
#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/gdi.h>
#include <platform/shell.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/mainwindow.h"
#include "base/messages.h"
#include "base/timers.h"
#include "behaviors/behavior.h"
#include "browser/handles.h"
#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"
#include "windows/notifyicon.h"

using namespace wintest;

namespace {

const char kPage[] =
    "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div><script>"
    "var seen = [];"
    "function ZELOnNAMouseDown(source, a) { seen.push('down ' + a[3]); }"
    "function ZELOnNAMouseUp(source, a) { seen.push('up ' + a[3]); }"
    "function ZELOnNADoubleClick(source, a) { seen.push('double ' + a[3]); }"
    "</script></body></html>";

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// A 16 x 16 24-bit picture of one colour (bottom-up rows of B, G, R).
void WriteBmp(const std::string& path, BYTE r, BYTE g, BYTE b) {
  std::ofstream f(path, std::ios::binary);
  const DWORD pixels = 16 * 16 * 3;
  BITMAPFILEHEADER file{0x4D42, 54 + pixels, 0, 0, 54};
  BITMAPINFOHEADER info{40, 16, 16, 1, 24, BI_RGB, pixels, 0, 0, 0, 0};
  f.write(reinterpret_cast<const char*>(&file), 14);
  f.write(reinterpret_cast<const char*>(&info), 40);
  for (DWORD i = 0; i < 16 * 16; ++i) f.put(static_cast<char>(b)).put(static_cast<char>(g)).put(static_cast<char>(r));
}

// Stands in for the program's hidden main window: icon messages go through the main window's
// routing, nothing else of it runs.
LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CMSG_NOTIFICATIONAREADUMMY) return ZELCCInstanceReceiveCommand(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

class Tray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/zelcc-tray-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    const std::string address = "unix:path=" + folder_ + "/bus";
    daemon_ = fork();
    if (daemon_ == 0) {
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", ("--address=" + address).c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 500 && stat((folder_ + "/bus").c_str(), &st) != 0; ++i) usleep(10000);
    if (stat((folder_ + "/bus").c_str(), &st) == 0) address_ = address;
  }
  static void TearDownTestSuite() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    if (!folder_.empty()) Shell("rm -rf " + folder_);
  }

  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    WNDCLASSA wc{};
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = "TrayTestMain";
    RegisterClassA(&wc);
    main_ = CreateWindowExA(0, "TrayTestMain", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    previousMain_ = GetZELMainWindow();
    SetZELMainWindow(main_);
    Entry("tray\\page.htm", kPage);
    WriteBmp(std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/zelcc-tray-red.bmp", 255, 0, 0);
    ASSERT_EQ(0, ZELIBCCreate("tray", "Tray", Url("tray\\page.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window_, {}, {}));
    ASSERT_TRUE(window_ && WaitReady(window_));
    container_ = ContainerOf(window_);
  }
  void TearDown() override {
    Eval(container_, "if (typeof icon == 'object' && icon) external.ZELNADestroy(icon); icon = null; 0");
    container_.Release();
    if (IsWindow(window_)) DestroyWindow(window_);
    SetZELMainWindow(previousMain_);
    DestroyWindow(main_);
  }
  static std::string RedIcon() {
    return std::string("'C:") + (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/zelcc-tray-red.bmp'";
  }
  // The bus name of the page's one icon (empty when it is not on the bus).
  std::string BusName() {
    const std::string names = Shell(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
        "org.freedesktop.DBus.ListNames");
    const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
    const size_t at = names.find(prefix);
    if (at == std::string::npos) return "";
    return names.substr(at, names.find('\'', at) - at);
  }
  std::string Property(const std::string& name, const std::string& property) {
    return Shell("gdbus call --session --dest " + name +
                 " --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get "
                 "org.kde.StatusNotifierItem " +
                 property);
  }
  std::string Seen() { return Eval(container_, "seen.join('|')"); }
  bool SeenBecomes(const std::string& expected) {
    return PumpUntil([&] { return Seen() == expected; }, 5000);
  }

  static inline pid_t daemon_ = -1;
  static inline std::string folder_, address_;
  HWND main_ = nullptr, previousMain_ = nullptr, window_ = nullptr, tip_ = nullptr;
  ZELContainerPtr container_;
};

// The bytes of the first picture in gdbus's text of an a(iiay).
std::vector<unsigned> PixmapBytes(const std::string& text) {
  std::vector<unsigned> bytes;
  size_t at = text.find("[byte ");
  if (at == std::string::npos) return bytes;
  const char* p = text.c_str() + at + 6;
  while (*p && *p != ']') {
    char* end = nullptr;
    bytes.push_back(static_cast<unsigned>(strtoul(p, &end, 0)));
    if (end == p) break;
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return bytes;
}

TEST_F(Tray, AnIconIsAnItemOnTheBusThatReportsClicksAndLeavesWithTheIcon) {
  if (address_.empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  ASSERT_EQ("0", Eval(container_, "var r = external.ZELNACreate(external.ZELGetContainer()[1], " + RedIcon() +
                                      ", 'Red tip', undefined, undefined, undefined); var icon = r[1]; r[0]"));
  const std::string name = BusName();
  ASSERT_FALSE(name.empty());

  EXPECT_NE(std::string::npos, Property(name, "ToolTip").find("'Red tip'")) << Property(name, "ToolTip");
  const std::vector<unsigned> pixels = PixmapBytes(Property(name, "IconPixmap"));
  ASSERT_EQ(16u * 16 * 4, pixels.size());
  const size_t at = (8 * 16 + 8) * 4;
  EXPECT_EQ(0xFFFF0000u, pixels[at] << 24 | pixels[at + 1] << 16 | pixels[at + 2] << 8 | pixels[at + 3]);
  EXPECT_NE(std::string::npos,
            Shell("gdbus introspect --session --dest " + name + " --object-path /StatusNotifierItem").find("Activate"));

  // A modify with only a tip keeps the picture.
  EXPECT_EQ("0", Eval(container_,
                      "external.ZELNAModify(icon, undefined, 'Other tip', undefined, undefined, "
                      "undefined)[0]"));
  EXPECT_NE(std::string::npos, Property(name, "ToolTip").find("'Other tip'"));
  EXPECT_EQ(16u * 16 * 4, PixmapBytes(Property(name, "IconPixmap")).size());

  const std::string activate = "gdbus call --session --dest " + name +
                               " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 5 6";
  const auto t0 = std::chrono::steady_clock::now();
  Shell(activate);
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_TRUE(SeenBecomes("down left|up left")) << Seen();
  // A second activation within the double-click time is a double click.
  const auto t2 = std::chrono::steady_clock::now();
  Shell(activate);
  const auto t3 = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  if (ms(t3 - t0) <= static_cast<long>(GetDoubleClickTime())) {
    EXPECT_TRUE(SeenBecomes("down left|up left|double any|up left")) << Seen();
  } else if (ms(t2 - t1) > static_cast<long>(GetDoubleClickTime())) {
    EXPECT_TRUE(SeenBecomes("down left|up left|down left|up left")) << Seen();
  }

  EXPECT_EQ("0", Eval(container_, "external.ZELNADestroy(icon)"));
  EXPECT_EQ("", BusName());
  EXPECT_EQ("2", Eval(container_, "external.ZELNADestroy(icon)"));
  EXPECT_EQ("2", Eval(container_,
                      "external.ZELNAModify(icon, undefined, 'x', undefined, undefined, "
                      "undefined)[0]"));
  EXPECT_EQ(0u, ZELNotifyIconCount());
}

// A bus that stops answering (its daemon stopped here) holds up a change past the page's bounded
// wait: the call answers, with the balloon logged at once, and the bus thread carries the change
// out when the bus answers again, on its own copies of the texts (the caller's were gone by then).
TEST_F(Tray, AChangeThatOutlastsItsWaitOnAStalledBusKeepsItsTexts) {
  if (address_.empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  ASSERT_EQ("0", Eval(container_, "var r = external.ZELNACreate(external.ZELGetContainer()[1], " + RedIcon() +
                                      ", 'Red tip', undefined, undefined, undefined); var icon = r[1]; r[0]"));
  ASSERT_FALSE(BusName().empty());
  testing::internal::CaptureStderr();
  kill(daemon_, SIGSTOP);
  // The balloon asks the bus for a notification server, which nobody answers now.
  const std::string stalled =
      Eval(container_, "external.ZELNAModify(icon, undefined, undefined, 'Late title,Late text', 1000, 0)[0]");
  kill(daemon_, SIGCONT);
  // Commands run in order: once this one is done, so is the stalled one.
  const std::string next =
      Eval(container_, "external.ZELNAModify(icon, undefined, 'Blue tip', undefined, undefined, undefined)[0]");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ("0", stalled);
  EXPECT_EQ("0", next);
  const std::string line = "balloon \"Late title\": Late text\n";
  const size_t first = log.find(line);
  ASSERT_NE(std::string::npos, first) << log;
  EXPECT_NE(std::string::npos, log.find(line, first + 1)) << "the bus thread's balloon\n" << log;
  EXPECT_NE(std::string::npos, Property(BusName(), "ToolTip").find("'Blue tip'"));
}

// Without a session bus there is no notification area: making an icon fails, and nothing is kept
// that a later change could claim to have shown.
TEST_F(Tray, WithoutABusNoIconIsMade) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ("2,none",
            Eval(container_,
                 "var made = external.ZELNACreate(external.ZELGetContainer()[1], undefined, 'Tip', 'Title,Body', 0, 1);"
                 " made[0] + ',' + (made[1] ? 'made' : 'none')"));
  EXPECT_EQ(0u, ZELNotifyIconCount());
  // Wrong handles and counts.
  EXPECT_EQ("2", Eval(container_, "external.ZELNAModify(1, undefined, 'x', undefined, 0, 0)[0]"));
  EXPECT_EQ("2", Eval(container_, "external.ZELNADestroy(1)"));
  EXPECT_EQ("threw", Eval(container_, "try { external.ZELNACreate(window); 'made' } catch (e) { 'threw' }"));
}

}  // namespace

namespace {

// The tip window of the newest live tip.
HWND NewestTip() {
  const std::vector<DWORD> ids = ZELHandleTipIds();
  if (ids.empty()) return nullptr;
  LockedPtr<ZELHandleRecord> record;
  record.AssignTemp(LockedPtrFromWeakId<ZELHandleRecord>(ids.back()));
  return record.IsSet() ? reinterpret_cast<HWND>(static_cast<UINT_PTR>(record->owner)) : nullptr;
}

TEST_F(Tray, ATrackingTipShowsItsTextWhereAskedHidesAndGoes) {
  ASSERT_EQ("0", Eval(container_, "var tip = external.ZELCreateTip(0); tip[0]"));
  tip_ = NewestTip();
  ASSERT_TRUE(IsWindow(tip_));
  EXPECT_FALSE(IsWindowVisible(tip_));
  EXPECT_EQ("0", Eval(container_, "external.ZELShowTip(tip[1], 'WARNING, Careful', 'Mind the step', 100, 120)[0]"));
  EXPECT_TRUE(IsWindowVisible(tip_));
  RECT at{};
  GetWindowRect(tip_, &at);
  EXPECT_GE(at.left, 100);
  EXPECT_GE(at.top, 120);
  EXPECT_LT(at.top, 200);
  TTTOOLINFOA info{};
  char text[64] = "";
  info.cbSize = sizeof info;
  info.lpszText = text;
  const std::vector<DWORD> ids = ZELHandleTipIds();
  LockedPtr<ZELHandleRecord> record;
  record.AssignTemp(LockedPtrFromWeakId<ZELHandleRecord>(ids.back()));
  const auto* tool = static_cast<const TTTOOLINFOA*>(record->object);
  info.hwnd = tool->hwnd;
  info.uId = tool->uId;
  record.Release();
  SendMessageA(tip_, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&info));
  EXPECT_STREQ("Mind the step", text);
  EXPECT_EQ("0", Eval(container_, "external.ZELHideTip(tip[1])[0]"));
  EXPECT_FALSE(IsWindowVisible(tip_));
  EXPECT_EQ("0", Eval(container_, "external.ZELDestroyTip(tip[1])[0]"));
  EXPECT_FALSE(IsWindow(tip_));
  // A closed tip and handles of other kinds are refused.
  for (const char* code : {"external.ZELDestroyTip(tip[1])[0]", "external.ZELShowTip(tip[1], 'a', 'b', 1, 2)[0]",
                           "external.ZELHideTip(window)[0]"})
    EXPECT_EQ("2", Eval(container_, code)) << code;
}

}  // namespace
