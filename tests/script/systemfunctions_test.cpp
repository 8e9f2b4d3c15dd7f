// The system functions in a page on a 1280 x 1024 Xvfb screen of the test's own: the environment
// record, boot time against the kernel's, waits, name resolution, simulated keys, the screen, the
// scroll-bar metrics, text extents against Pango's, HTML extents through the page's measuring
// function, resized images read back by their pixels, and screen areas chosen with the mouse (what
// the screen shows, other programs' windows too).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <platform/gdiplus.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "base/startup.h"
#include "behaviors/behavior.h"
#include "browser/zelapp.h"
#include "platform/xvfb.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"
#include "windows/screensync.h"

// Pango last: its headers define TRUE and FALSE only where the platform has not.
#include <pango/pangocairo.h>

// The desktop's message bus library (opened under SDL) keeps a block for the life of the process,
// and so does the font configuration that the test's own Pango reference sets up.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

using namespace wintest;
using testing_screen::StartXvfb;

namespace {

const char kPage[] =
    "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div>"
    "<script>function TFHAF94159KR5608L2ek6VIET519224A77200_IBNYdpfvjrkrZkraIfpx(html, font, width) {"
    " return (width + html.length) + ',' + font.length; }</script></body></html>";
const char kBare[] = "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div></body></html>";

// A 4 x 2 24-bit picture: the left half red, the right half blue.
void WriteBmp(const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  const DWORD row = 12, pixels = row * 2;
  BITMAPFILEHEADER file{0x4D42, 54 + pixels, 0, 0, 54};
  BITMAPINFOHEADER info{40, 4, 2, 1, 24, BI_RGB, pixels, 0, 0, 0, 0};
  f.write(reinterpret_cast<const char*>(&file), 14);
  f.write(reinterpret_cast<const char*>(&info), 40);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      if (x < 2)
        f.put(0).put(0).put(static_cast<char>(255));
      else
        f.put(static_cast<char>(255)).put(0).put(0);
    }
}

unsigned long long BootTime() {
  unsigned long long boot = 0;
  if (FILE* f = fopen("/proc/stat", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "btime %llu", &boot) == 1) break;
    fclose(f);
  }
  return boot;
}

class SystemFunctions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    // The server ends with the test program (it is told when its parent dies); the windows of the
    // program's display would lose their connection if it went before them. One server for the
    // process: the program's display stays connected to the first, so a second (the suite run
    // again in the process) would take the test's input where no window of the program is.
    if (!xvfb_) xvfb_ = StartXvfb("1280x1024x24");
  }
  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb did not start";
    SetUpProcess();
    LoadOptionalApis();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("sys\\page.htm", kPage);
    Entry("sys\\bare.htm", kBare);
    container_ = Open("sys\\page.htm");
  }
  void TearDown() override {
    for (HWND w : windows_)
      if (IsWindow(w)) DestroyWindow(w);
  }
  ZELContainerPtr Open(const char* page) {
    HWND window = nullptr;
    EXPECT_EQ(0, ZELIBCCreate("sys", "System", Url(page).c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window, {}, {}));
    EXPECT_TRUE(window && WaitReady(window));
    windows_.push_back(window);
    return ContainerOf(window);
  }
  std::string E(const std::string& code) { return Eval(container_, code); }

  static inline pid_t xvfb_ = 0;
  ZELContainerPtr container_;
  std::vector<HWND> windows_;
};

TEST_F(SystemFunctions, AnswerAboutTheMachineAndItsUser) {
  const std::string processors = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
  const struct {
    const char* code;
    std::string answer;
  } cases[] = {
      {"var e = external.ZELGetEnvironmentData(); [e.length, e[0], e[6], e[7], e[8], e[9], e[14], e[15], e[16]].join()",
       "28,0,0,4,0,10,2,5,0"},
      {"e[23]", processors},
      {"e[10].length > 0 && e[17].length > 0 && e[17] == e[19]", "true"},
      {"external.ZELDNSToIP('localhost').join()", "0,127.0.0.1"},
      {"external.ZELDNSToIP('')[0]", "2"},
      {"external.ZELGetDomainResolvers('localhost').join()", "0,127.0.0.1"},
      {"external.ZELGetDomainResolvers('')[0]", "2"},
      {"var t = external.ZELGetTickCount(); external.ZELSleep(1, 2) - t < 50", "true"},
      {"var s = external.ZELGetTickCount(); external.ZELSleep(60) - s >= 60", "true"},
      {"var l = external.ZELGetLastInputTickCount(); [l.length, l[0]].join()", "2,0"},
      {"external.ZELGetButtonsState().join()", "0,false,false"},
      {"external.ZELGetSystemScrollInfo().length", "5"},
      {"external.ZELSetHTTPProxyAuthentication('user', 'secret')", "0"},
      {"external.ZELRestartSystemIconCache()", "0"},
      {"external.ZELGetScreenInfo().slice(0, 10).join()", "0,1,0,0,1280,1024,0,0,1280,1024"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, E(c.code)) << c.code;
  // The boot time against the kernel's, as a local (here UTC) date-and-time text.
  const std::string boot = E("var b = external.ZELGetSystemBootTime(); b[0] + ',' + b[1]");
  tm t{};
  ASSERT_EQ(6, sscanf(boot.c_str(), "0,%d/%d/%d %d:%d:%d", &t.tm_mon, &t.tm_mday, &t.tm_year, &t.tm_hour, &t.tm_min,
                      &t.tm_sec))
      << boot;
  t.tm_mon -= 1;
  t.tm_year -= 1900;
  EXPECT_NEAR(static_cast<double>(BootTime()), static_cast<double>(timegm(&t)), 2.0) << boot;
}

TEST_F(SystemFunctions, ASimulatedKeyIsDownUntilReleased) {
  EXPECT_EQ("0", E("external.ZELSimulateKeyboardEvent(0x41, 0)"));
  EXPECT_TRUE(PumpUntil([&] { return E("external.ZELGetKeyState(0x41) < 0") == "true"; }, 2000));
  EXPECT_EQ("0", E("external.ZELSimulateKeyboardEvent(0x41, 1)"));
  EXPECT_TRUE(PumpUntil([&] { return E("external.ZELGetKeyState(0x41) >= 0") == "true"; }, 2000));
}

TEST_F(SystemFunctions, TextExtentsMatchPangosAndHTMLExtentsComeFromThePage) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string("Liberation Sans");
  pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "Hello", -1);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  const std::string answer = E("external.ZELCalculateTextExtents('Hello', '0,0,400,100', 0).join()");
  int code = -1, w = 0, h = 0;
  ASSERT_EQ(3, sscanf(answer.c_str(), "%d,%d,%d", &code, &w, &h)) << answer;
  EXPECT_EQ(0, code);
  EXPECT_NEAR(width, w, 2) << answer;
  EXPECT_NEAR(height, h, 3) << answer;
  // The page's measuring function answers "width,height".
  EXPECT_EQ("0,105,7", E("external.ZELCalculateHTMLTextExtents('<b>x</b>', 'Verdana', 97).join()"));
  EXPECT_EQ("0,101,8", E("external.ZELCalculateHTMLTextExtents('<b>', '', 98).join()"));
  container_ = Open("sys\\bare.htm");
  EXPECT_EQ("2", E("external.ZELCalculateHTMLTextExtents('<b>x</b>', 'Verdana', 97)[0]"));
}

TEST_F(SystemFunctions, AResizedImageHasItsSizeAndPixels) {
  char folder[] = "/tmp/zelcc-resize-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string base = folder;
  WriteBmp(base + "/in.bmp");
  const std::string in = "'C:" + base + "/in.bmp'";
  EXPECT_EQ("0", E("external.ZELResizeImage(" + in + ", 'C:" + base + "/out.png', 40, 7, true)"));
  EXPECT_EQ("0", E("external.ZELResizeImage(" + in + ", 'C:" + base + "/tall.bmp', 8, 30, false)"));
  EXPECT_EQ("2", E("external.ZELResizeImage(" + in + ", 'C:" + base + "/out.xyz', 8, 8, false)"));
  EXPECT_EQ("2", E("external.ZELResizeImage('C:" + base + "/missing.bmp', 'C:" + base + "/o.png', 8, 8, false)"));
  EXPECT_EQ("2", E("external.ZELResizeImage('', 'C:" + base + "/o.png', 8, 8, false)"));
  const struct {
    const char* file;
    UINT width, height;
  } outputs[] = {{"/out.png", 40, 20}, {"/tall.bmp", 8, 30}};
  for (const auto& o : outputs) {
    std::u16string path;
    for (char c : "C:" + base + o.file) path += static_cast<char16_t>(c);
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(Ok, GdipCreateBitmapFromFile(path.c_str(), &bitmap)) << o.file;
    UINT w = 0, h = 0;
    GdipGetImageWidth(reinterpret_cast<GpImage*>(bitmap), &w);
    GdipGetImageHeight(reinterpret_cast<GpImage*>(bitmap), &h);
    EXPECT_EQ(o.width, w) << o.file;
    EXPECT_EQ(o.height, h) << o.file;
    ARGB left = 0, right = 0;
    GdipBitmapGetPixel(bitmap, 1, static_cast<INT>(h / 2), &left);
    GdipBitmapGetPixel(bitmap, static_cast<INT>(w - 2), static_cast<INT>(h / 2), &right);
    EXPECT_EQ(0xFFFF0000u, left | 0xFF000000u) << o.file;
    EXPECT_EQ(0xFF0000FFu, right | 0xFF000000u) << o.file;
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  }
  std::system(("rm -rf " + base).c_str());
}

// The selection is made on the screen as a person would (xdotool moves and presses the mouse, or
// presses Escape) while the page waits in ZELTakeScreenshot; `actions` start once the selection
// window shows, and leave the screen time to hand each event over before the next.
std::thread DriveSelection(std::string actions) {
  return std::thread([actions] {
    // The selection window covers the screen once the window under the mouse is the screen's size
    // and not the root window (which xdotool names where no window is).
    for (int i = 0; i < 100; ++i) {
      FILE* p = popen("xdotool mousemove 5 5 sleep 0.05 getmouselocation --shell 2>/dev/null | sed -n 's/^WINDOW=//p' | "
                      "grep -vx \"$(xdotool search --maxdepth 0 --name '' 2>/dev/null)\" | "
                      "xargs -r xdotool getwindowgeometry --shell 2>/dev/null | grep -c 'WIDTH=1280\\|HEIGHT=1024'",
                      "r");
      char line[16] = "";
      const bool covered = p && fgets(line, sizeof line, p) && std::atoi(line) == 2;
      if (p) pclose(p);
      if (covered) break;
      Sleep(100);
    }
    // (and the screen has what the program asked after showing it: the focus, the pointer's grab)
    wintest::ScreenCaughtUp();
    Sleep(200);
    std::system(("xdotool " + actions).c_str());
    // A selection that missed its input would wait for the user forever: Escape ends it.
    for (int i = 0; i < 100 && FindWindowA("BLANK", nullptr) && IsWindowVisible(FindWindowA("BLANK", nullptr)); ++i)
      Sleep(100);
    if (FindWindowA("BLANK", nullptr) && IsWindowVisible(FindWindowA("BLANK", nullptr)))
      std::system("xdotool key Escape sleep 0.5 key Escape");
  });
}

// The picture a screenshot saved at the host path, and its size; null when it cannot be read.
GpBitmap* OpenShot(const std::string& file, UINT* w, UINT* h) {
  std::u16string path;
  for (char c : "C:" + file) path += static_cast<char16_t>(c);
  GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Ok) return nullptr;
  GdipGetImageWidth(reinterpret_cast<GpImage*>(bitmap), w);
  GdipGetImageHeight(reinterpret_cast<GpImage*>(bitmap), h);
  return bitmap;
}

TEST_F(SystemFunctions, AScreenAreaChosenWithTheMouseIsSavedAsABitmap) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 255));
  wc.lpszClassName = "ScreenshotTarget";
  RegisterClassA(&wc);
  HWND target = CreateWindowExA(WS_EX_TOPMOST, "ScreenshotTarget", "target", WS_POPUP, 300, 200, 200, 150, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_TRUE(target);
  windows_.push_back(target);
  ShowWindow(target, SW_SHOW);
  UpdateWindow(target);
  PumpUntil([] { return false; }, 200);
  char folder[] = "/tmp/zelcc-shot-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string base = folder;

  // Dragged from the lower right to the upper left: the area is normalised. It starts on the
  // target's edge, so its first column and row are the target's and the rest beyond them.
  std::thread drive = DriveSelection(
      "mousemove 359 229 sleep 0.5 mousedown 1 sleep 0.5 mousemove 330 215 sleep 0.5 mousemove 290 190 sleep 0.5 "
      "mouseup 1");
  EXPECT_EQ("0", E("external.ZELTakeScreenshot('C:" + base + "/shot.bmp').join()"));
  drive.join();
  UINT w = 0, h = 0;
  GpBitmap* bitmap = OpenShot(base + "/shot.bmp", &w, &h);
  ASSERT_NE(nullptr, bitmap);
  EXPECT_EQ(69u, w);
  EXPECT_EQ(39u, h);
  ARGB inside = 0, outside = 0;
  GdipBitmapGetPixel(bitmap, 40, 25, &inside);
  GdipBitmapGetPixel(bitmap, 5, 5, &outside);
  EXPECT_EQ(0xFF0080FFu, inside | 0xFF000000u);
  EXPECT_NE(0xFF0080FFu, outside | 0xFF000000u);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));

  // Escape before any selection: nothing is written.
  drive = DriveSelection("key Escape");
  EXPECT_EQ("303", E("external.ZELTakeScreenshot('C:" + base + "/none.bmp').join()"));
  drive.join();
  EXPECT_NE(0, access((base + "/none.bmp").c_str(), F_OK));
  std::system(("rm -rf " + base).c_str());
}

// The picture is what the screen shows: here the window of another program (xlogo in one colour,
// which no window of this program has), read from the X server's root window.
TEST_F(SystemFunctions, AScreenAreaShowsOtherProgramsWindows) {
  for (const char* program : {"xdotool", "xlogo", "xwd", "convert"}) {
    if (std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "needs " << program;
  }
  const pid_t other = fork();
  if (other == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execlp("xlogo", "xlogo", "-bw", "0", "-bg", "#C83214", "-fg", "#C83214", "-geometry", "120x90+900+100",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(other, 0);
  // (no desktop runs on the bare server: the window is where it asked to be once it is mapped)
  bool shown = false;
  for (int i = 0; i < 50 && !shown; ++i) {
    const std::vector<uint32_t> screen = testing_screen::ReadScreen(1280, 1024);
    shown = !screen.empty() && screen[145 * 1280 + 960] == 0xC83214u;
    if (!shown) Sleep(100);
  }
  ASSERT_TRUE(shown) << "xlogo did not show";
  char folder[] = "/tmp/zelcc-shot-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string base = folder;

  // From left of and above the other window into it.
  std::thread drive = DriveSelection(
      "mousemove 880 80 sleep 0.5 mousedown 1 sleep 0.5 mousemove 930 110 sleep 0.5 mousemove 960 130 sleep 0.5 "
      "mouseup 1");
  EXPECT_EQ("0", E("external.ZELTakeScreenshot('C:" + base + "/other.bmp').join()"));
  drive.join();
  kill(other, SIGTERM);
  waitpid(other, nullptr, 0);
  UINT w = 0, h = 0;
  GpBitmap* bitmap = OpenShot(base + "/other.bmp", &w, &h);
  ASSERT_NE(nullptr, bitmap);
  EXPECT_EQ(80u, w);
  EXPECT_EQ(50u, h);
  // Counted by rows and columns: the other window's colour exactly where it lies (from 20,20).
  int inside = 0, outside = 0;
  for (UINT y = 0; y < h; ++y) {
    for (UINT x = 0; x < w; ++x) {
      ARGB pixel = 0;
      GdipBitmapGetPixel(bitmap, static_cast<INT>(x), static_cast<INT>(y), &pixel);
      const bool coloured = (pixel | 0xFF000000u) == 0xFFC83214u;
      if (x >= 20 && y >= 20)
        inside += coloured;
      else
        outside += coloured;
    }
  }
  EXPECT_EQ(60 * 30, inside);
  EXPECT_EQ(0, outside);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  std::system(("rm -rf " + base).c_str());
}

}  // namespace
