// Followers and slides as the screen shows them: skinned program windows on an Xvfb of the test's
// own, their pixels read back from the screen with xwd.
#include <gtest/gtest.h>
#include <platform/display.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "desktopx11.h"
#include "package/classfiles.h"
#include "platform/xvfb.h"
#include "screensync.h"
#include "topfixture.h"
#include "windows/messagebox.h"
#include "windows/placement.h"
#include "windows/windowclass.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

using namespace wintest;
using namespace toptest;

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 1024;
constexpr uint32_t kGreen = 0x00A000;
constexpr char kGreenPage[] = "<html><body style='margin:0;background:#00A000'></body></html>";

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The screen as xwd sees it, 0xRRGGBB by rows from the top; empty when it could not be read.
struct Screen {
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const {
    if (pixels.empty() || x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return 0xDEADBEEF;
    return pixels[static_cast<size_t>(y) * kScreenWidth + x];
  }
  uint32_t At(POINT p) const { return At(p.x, p.y); }
  // The first and last x of the longest run of the colour on row y (-1, -1 without one).
  std::pair<int, int> Run(int y, uint32_t color) const {
    std::pair<int, int> best{-1, -1};
    for (int x = 0; x < kScreenWidth;) {
      if (At(x, y) != color) {
        ++x;
        continue;
      }
      int end = x;
      while (end + 1 < kScreenWidth && At(end + 1, y) == color) ++end;
      if (end - x > best.second - best.first) best = {x, end};
      x = end + 1;
    }
    return best;
  }
};

Screen Shot() {
  Screen screen;
  screen.pixels = testing_screen::ReadScreen(kScreenWidth, kScreenHeight);
  return screen;
}

POINT Center(HWND window) {
  const RECT r = WindowRectOf(window);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class OnScreen : public SkinnedWindows {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwd", "convert"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (Xvfb, x11-apps, imagemagick)";
    // Before the first window: the screen is chosen then.
    static const pid_t server = testing_screen::StartXvfb();
    if (!server) GTEST_SKIP() << "Xvfb did not start";
    background_ = Shot().At(5, 5);
    SkinnedWindows::SetUp();
    Entry("top\\green.htm", kGreenPage);
  }
  void TearDown() override {
    if (!IsSkipped()) SkinnedWindows::TearDown();
  }
  // A skinned window with the green page, at the rectangle.
  HWND Green(const RECT& at) {
    HWND window = Open(0, "top\\green.htm");
    if (!window) return nullptr;
    Skin(window);
    SetWindowPos(window, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    return window;
  }
  // Handles messages until the screen shows what `shows` asks of it; the last screen read.
  Screen ShowingWhen(const std::function<bool(const Screen&)>& shows) {
    Screen screen;
    for (int i = 0; i < 50; ++i) {
      PumpUntil([] { return false; }, 50);
      screen = Shot();
      if (shows(screen)) break;
    }
    return screen;
  }
  // ... the colour at the point.
  Screen Showing(POINT at, uint32_t color) {
    return ShowingWhen([&](const Screen& screen) { return screen.At(at) == color; });
  }
  uint32_t background_ = 0;
};

// A message box without a skin on the screen: the desktop's dialog face behind its text and on its
// raised buttons, which are not black.
TEST_F(OnScreen, AnUnskinnedMessageBoxShowsTheDialogFaceAndRaisedButtons) {
  ZELInstallMessageBoxes();
  HWND owner = Open(0);
  ASSERT_TRUE(owner);
  const INT_PTR envelope =
      ZELMessageBoxCreate(owner, "Go on?", nullptr, "Box", 1 | ZELMB_MODELESS, ZELMBF_MODELESS, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(0, envelope);
  ZELWindowPtr record;
  record.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(envelope));
  ASSERT_TRUE(record.IsSet());
  HWND box = record->window;
  windows_.push_back(box);
  SetWindowPos(box, HWND_TOPMOST, 200, 150, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  const COLORREF f = GetSysColor(COLOR_BTNFACE);
  const uint32_t face = (static_cast<uint32_t>(GetRValue(f)) << 16) | (GetGValue(f) << 8) | GetBValue(f);
  RECT two{};
  GetWindowRect(GetDlgItem(box, ZELMB_BUTTON2), &two);
  POINT client{0, 0};
  ClientToScreen(box, &client);
  const POINT background{client.x + 2, two.top - 3}, buttonFace{two.left + 5, two.top + 5};
  const Screen screen = Showing(buttonFace, face);
  EXPECT_EQ(face, screen.At(background)) << std::hex << screen.At(background);
  EXPECT_EQ(face, screen.At(buttonFace)) << std::hex << screen.At(buttonFace);
  EXPECT_EQ(face, screen.At(two.right - 5, two.top + 3)) << std::hex << screen.At(two.right - 5, two.top + 3);
}

// While a modal window of its page is open, a click of another X client on the owner's page
// reaches none of its elements; once the modal window is gone it does. Bare and under openbox.
TEST_F(OnScreen, AModalWindowKeepsItsOwnerFromAnsweringAClick) {
  for (const char* tool : {"xdotool", "openbox"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  Write(Host("held.hdc"),
        "@define #heldModal\r\n"
        "\tframe\r\n\t\twork\r\n\t\t\tarea: 4,24,4,4\r\n"
        "\tlayer1\r\n\t\ttype: vector\r\n"
        "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF102030\r\n");
  std::string normalised;
  ASSERT_TRUE(ZELPreprocessScript(this, Sys("held.hdc").c_str(), 0, &normalised));
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    pid_t manager = 0;
    if (managed) {
      desktoptest::XForgetManager();
      manager = fork();
      if (manager == 0) {
        execlp("sh", "sh", "-c", "exec openbox >/dev/null 2>&1", static_cast<char*>(nullptr));
        _exit(127);
      }
      // Windows are made once openbox takes them (a window of the test's own is framed): the program
      // asks at each new window whether a window manager runs, and one that is still starting then
      // frames the windows of a program that took the desktop for a bare server.
      ASSERT_TRUE(PumpUntil([] { return desktoptest::XManagerRuns(); }, 30000)) << "openbox did not start";
      const unsigned long probe = desktoptest::XMapProbe();
      int polls = 0;
      const bool takes = PumpUntil(
          [&] {
            if (++polls % 40 == 0) desktoptest::XMapProbe(probe);
            return desktoptest::XFramed(probe);
          },
          30000);
      desktoptest::XDropProbe(probe);
      ASSERT_TRUE(takes) << "openbox did not frame a window";
    }
    HWND owner = Open(0);
    ASSERT_TRUE(owner);
    Skin(owner);
    SetWindowPos(owner, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    Eval(ContainerOf(owner), "document.body.onclick = function () { external.record('click'); }");
    ASSERT_EQ(0, Script(owner, u"ZELNewWindow",
                        {Window(owner), Text(Url("top\\bare.htm")), Text("Held"), Number(-1), Number(-1), Number(200),
                         Number(120), Number(0), Number(0), Text(std::string("held") + (managed ? "1" : "0")),
                         Text(normalised + "#heldModal"), Number(WB_MODAL | WB_VISIBLE), Text("")}));
    HWND modal = ZELGetWindowParam(owner)->modalChild;
    ASSERT_TRUE(modal && IsWindow(modal));
    windows_.push_back(modal);
    // The owner on the screen where the program has it (a manager frames and places it some time
    // after it is shown), and the screen caught up with what the program asked since (the modal
    // window shown, or gone): a user clicks what the screen shows.
    const auto placed = [&] {
      ScreenCaughtUp();
      desktoptest::XBox box;
      if (!desktoptest::XGeometry(ZelccScreenX11Window(owner), &box) || !box.mapped) return false;
      const RECT outer = WindowRectOf(owner);
      POINT origin{0, 0};
      ClientToScreen(owner, &origin);
      if (box.width == outer.right - outer.left) origin = {outer.left, outer.top};
      return box.x == origin.x && box.y == origin.y;
    };
    const auto clicked = [] {
      const std::vector<std::string> seen = Records();
      return std::find(seen.begin(), seen.end(), "click") != seen.end();
    };
    // xdotool ends once the server has the input; the program then has its events queued, however
    // long a busy machine took to start xdotool.
    const auto click = [&] {
      // (a wait, not a check: what the clicks reach is the check)
      PumpUntil(placed, 10000);
      const RECT r = WindowRectOf(owner);
      const POINT at{(r.left + r.right) / 2, r.top + 60};
      ClearRecords();
      const std::string move = "xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y);
      ASSERT_EQ(0, std::system((move + " >/dev/null 2>&1").c_str()));
      PumpUntil([] { return false; }, 200);
      ASSERT_EQ(0, std::system("xdotool click 1 >/dev/null 2>&1"));
      PumpUntil(clicked, 2500);
    };
    click();
    EXPECT_FALSE(clicked()) << "the held owner answered";
    EXPECT_TRUE(ZELWindowDestroy(modal));
    click();
    EXPECT_TRUE(clicked()) << "the owner set free";
    DestroyWindow(owner);
    if (manager > 0) {
      testing_screen::StopManager(manager);
    }
  }
}

TEST_F(OnScreen, AFollowerShowsCentredUnderItsLeaderWhereverTheLeaderGoes) {
  HWND leader = Open(0);
  ASSERT_TRUE(leader);
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  Skin(leader);
  HWND follower = Green({0, 0, 120, 60});
  ASSERT_TRUE(follower);
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_NULL;
  EXPECT_EQ(0, Script(leader, u"ZELSetWindowPlacement",
                      {Window(follower), none, none, Window(leader), none, none, Text("bottom-center"), Number(0)}));
  // Centred under the leader (300, 200, 200 x 120) at once, then under each new place of it.
  const struct {
    POINT leaderAt;
    POINT followerAt;
  } steps[] = {{kWindowAt, {340, 320}}, {{500, 400}, {540, 520}}, {{120, 640}, {160, 760}}};
  POINT before{};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.leaderAt.x);
    if (s.leaderAt.x != kWindowAt.x)
      SetWindowPos(leader, nullptr, s.leaderAt.x, s.leaderAt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const POINT middle{s.followerAt.x + 60, s.followerAt.y + 30};
    const POINT frame{s.leaderAt.x + 1, s.leaderAt.y + 60};
    // Both at their new places. (The leader is placed first and the screen is told of it first;
    // but while the desktop's news of the leader, a move of the keyboard, waits for this thread, the
    // screen keeps the leader where it was, and the follower may show at its place before it.)
    const Screen screen = ShowingWhen([&](const Screen& shot) {
      return shot.At(middle) == kGreen && shot.At(frame) == (kFrame & 0xFFFFFF);
    });
    EXPECT_EQ(kGreen, screen.At(middle)) << std::hex << screen.At(middle);
    const auto [left, right] = screen.Run(middle.y, kGreen);
    EXPECT_EQ(s.followerAt.x + kMargins.left, left);
    EXPECT_EQ(s.followerAt.x + 120 - kMargins.right - 1, right);
    EXPECT_EQ(kFrame & 0xFFFFFF, screen.At(frame)) << "the leader's frame";
    if (before.x) {
      EXPECT_EQ(background_, screen.At(before)) << "the follower's last place is empty";
    }
    before = middle;
  }
}

TEST_F(OnScreen, ASlidingWindowShowsOnItsWayAndEndsOnItsTarget) {
  HWND window = Green({100, 300, 300, 420});
  ASSERT_TRUE(window);
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  ASSERT_EQ(kGreen, Showing(Center(window), kGreen).At(Center(window)));
  const int row = 360;
  // Through the snapshot that takes the window's place, and with the window itself.
  const struct {
    DWORD flags;
    RECT target;
  } slides[] = {{0, {700, 300, 900, 420}}, {ZELSLIDE_DIRECT, {100, 300, 300, 420}}};
  for (const auto& s : slides) {
    SCOPED_TRACE(s.flags);
    const LONG from = WindowRectOf(window).left;
    // The row is read again and again while the slide of 1.5 s runs (one request of the server's:
    // a read does not tear the picture); a busy machine may read it seldom, never not at all.
    std::atomic<bool> sliding{true};
    std::future<std::vector<std::pair<int, int>>> reads = std::async(std::launch::async, [&sliding] {
      std::vector<std::pair<int, int>> runs;
      while (sliding) {
        // The row as the only one of a screen, its longest green run.
        Screen line;
        line.pixels.assign(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0);
        const std::vector<unsigned long> read = desktoptest::XRow(row, kScreenWidth);
        std::copy(read.begin(), read.end(), line.pixels.begin() + static_cast<ptrdiff_t>(row) * kScreenWidth);
        if (!read.empty()) runs.push_back(line.Run(row, kGreen));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return runs;
    });
    RECT target = s.target;
    ZELSlideWindowRect(window, nullptr, &target, 1500, s.flags | ZELSLIDE_EXACT);
    sliding = false;
    const std::vector<std::pair<int, int>> runs = reads.get();
    ASSERT_FALSE(runs.empty());
    const auto onItsWay = [&](const std::pair<int, int>& run) {
      return run.first > std::min(from, s.target.left) + kMargins.left &&
             run.first < std::max(from, s.target.left) + kMargins.left && run.second - run.first >= 100;
    };
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), onItsWay))
        << "the window's picture on its way, not at either end, in one of " << runs.size() << " reads";

    const POINT end{(s.target.left + s.target.right) / 2, row};
    const Screen after = Showing(end, kGreen);
    EXPECT_EQ(kGreen, after.At(end));
    EXPECT_EQ(kFrame & 0xFFFFFF, after.At(s.target.left + 1, row)) << "its frame";
    EXPECT_EQ(background_, after.At(from + 100, row)) << "nothing left where it started";
  }
}

}  // namespace
