// The program on a desktop through long seeded sequences of a user's actions, bare and under a
// window manager: the program (zelcc-unsigned, a child with a page folder of the test's own and
// the demo's skins) shows a skinned main window, modal and owned windows, a notice that slides in
// unfocused, a follower, menus (one tracked with "takefocus"), message boxes and unskinned
// captioned windows. The test clicks and types through XTest; once the page shows that the
// program has taken a step, the test, a second X client, checks what a user relies on: no grab of
// the program's outlives its button or its menu, the keyboard is on a window of the program while
// the program has an active window, a menu ends on Escape and on a press outside it, no X error is
// reported and no window the page closed stays on the screen.
//
// ZELCC_WALK_SEEDS="3 4 5" runs other seeds; a failing seed prints its steps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "desktopx11.h"
#include "host_files.h"
#include "platform/xvfb.h"
#include "walkx11.h"

namespace fs = std::filesystem;
using namespace desktoptest;

namespace {

enum class Desktop { Bare, Openbox };

struct Point {
  int x = 0, y = 0;
};

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// (the case that ends menus acts through xdotool, a process an act, as it was made: its click that
// comes through XTest at once after a menu ended is lost, a fault still open)
bool Xdo(const std::string& command) {
  return std::system(("xdotool " + command + " >/dev/null 2>&1").c_str()) == 0;
}
void XdoClick(int x, int y) {
  Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.05 click 1");
}

using host_files::Read;
using host_files::Sys;
using host_files::Write;

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool Until(const std::function<bool()>& done, int limitMs, int everyMs = 40) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    Sleep(everyMs);
  }
}

// The page folder: a loader, the main page with a button for each kind of window, and the pages
// of those windows. Each page says in the log when it goes, and the main page says every 30 ms
// whether a window of the program is the foreground window (the test knows by that line that the
// program has taken a step).
constexpr char kHead[] =
    "<html><head><script type='text/javascript' id='ZELInitialize' style='behavior: url(#default#ZELBase)' "
    "src='zel:/ZELCCCore.js'></script>";

std::string Page(const std::string& title, const std::string& body, const std::string& script) {
  return std::string(kHead) + "<title>" + title +
         "</title><style>body{font:12px sans-serif;margin:4px}"
         "button{position:absolute;width:120px;height:30px}</style></head>"
         "<body>" +
         body +
         "<script>var ext = window.external; var self = ext.ZELGetWindow()[1];"
         "window.onunload = function () { ext.ZELLog('walk: closed " +
         title +
         "'); };"
         // (a window answers the user once its page has loaded and it has slid in, if it slides)
         "window.onload = function () { window.setTimeout(function () { ext.ZELLog('walk: ready " +
         title + "'); }, 1600); };" + script + "</script></body></html>";
}

// The main page's buttons: 4 columns of 130 px, rows of 40 px, from 10,10 in the page.
const char* const kButtons[] = {"modal",     "owned",   "notice", "follower", "menu",
                                "takefocus", "details", "alert",  "plain",    "close-all"};
constexpr int kButtonCount = sizeof kButtons / sizeof kButtons[0];
Point ButtonAt(int index) {
  return Point{10 + (index % 4) * 130 + 60, 10 + (index / 4) * 40 + 15};
}
constexpr Point kField{60, 150};
constexpr Point kLink{40, 190};
// Where the page sits in the skinned main window (the skin's work area).
constexpr Point kWork{4, 28};

void WritePages(const fs::path& folder) {
  Write(folder / "Loader.def",
        "Application\n\tname: Walk\n\tversion: 1.0.0.0 en-US (RELEASE)\n\tloader: Loader.html\n");
  Write(folder / "Loader.hdc", "@import skins\\demo.hdc nofail\n");
  for (const auto& entry : fs::directory_iterator(fs::path(ZELCC_DEMO_FOLDER) / "skins"))
    fs::copy_file(entry.path(), folder / "skins" / entry.path().filename(), fs::copy_options::overwrite_existing);
  Write(
      folder / "Loader.html",
      std::string(kHead) +
          "<title>Walk</title><script>function Load() { var ext = window.external;"
          "var opened = ext.ZELNewWindow(null, 'loader:\\\\Main.html', 'Walk main', 60, 60, 560, 400, 0, null, "
          "'walk-main', '#DemoWindow', WB_EXCLUSIVE | WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE | WB_SYSTEMAPPWINDOW, '');"
          "ext.ZELCCSetMainWindow(opened[1]); }</script></head><body onload='Load()'></body></html>");
  std::string buttons;
  for (int i = 0; i < kButtonCount; ++i) {
    const Point at = ButtonAt(i);
    buttons += "<button id='" + std::string(kButtons[i]) + "' style='left:" + std::to_string(at.x - 60) +
               "px;top:" + std::to_string(at.y - 15) + "px' onclick='Open(\"" + kButtons[i] + "\")'>" + kButtons[i] +
               "</button>";
  }
  buttons +=
      "<input id='field' style='position:absolute;left:10px;top:140px;width:120px'>"
      "<a id='link' href='#' style='position:absolute;left:10px;top:182px' onclick='Linked(); return false;'>"
      "a link</a>";
  Write(
      folder / "Main.html",
      Page(
          "Walk main", buttons,
          "var container = ext.ZELGetContainer()[1]; var opened = {}; var menus = null;"
          "ext.ZELShowWindow(true, self, '');"
          "function Log(t) { ext.ZELLog('walk: ' + t); }"
          "function Linked() { Log('link'); }"
          "function Menus() { if (menus) return menus;"
          "  var sub = new ZELMenu('walk-sub', '#DemoMenu'); sub.AppendString('Sub one', 201);"
          "  sub.AppendString('Sub two', 202);"
          "  var main = new ZELMenu('walk-menu', '#DemoMenu'); main.AppendString('First', 101);"
          "  main.AppendString('Second', 102); main.AppendString('More', sub, null, -1, '', 'sub-menu');"
          "  main.AppendString('Last', 103); menus = main; return main; }"
          "function Window(name, page, title, x, y, w, h, skin, flags, owned) {"
          "  var made = ext.ZELNewWindow(owned ? container : null, 'loader:\\\\' + page, title, x, y, w, h, 0, null,"
          "                              'walk-' + name, skin, flags, '');"
          "  if (made[0] == 0) opened[name] = made[1]; return made; }"
          "function Open(what) { Log('open ' + what);"
          "  if (what == 'modal') Window('modal', 'Modal.html', 'Walk modal', 200, 150, 368, 200, '#DemoWindow',"
          "                             WB_MODAL, true);"
          "  if (what == 'owned') Window('owned', 'Owned.html', 'Walk owned', 660, 80, 300, 220, '#DemoPage', 0, true);"
          "  if (what == 'notice') Window('notice', 'Notice.html', 'Walk notice', -1, -1, 280, 96, '#DemoWindow', 0,"
          "                              true);"
          "  if (what == 'follower') { var p = Window('panel', 'Panel.html', 'Walk panel', -1, -1, 400, 64, '', 0,"
          "                                           false);"
          "    if (p[0] == 0) ext.ZELSetWindowPlacement(p[1], null, self, self, null, null, 'bottom-center', 0); }"
          "  if (what == 'plain') Window('plain', 'Plain.html', 'Walk plain', 700, 420, 320, 200, '', 0, false);"
          "  if (what == 'menu') Menus().Track('visible');"
          "  if (what == 'takefocus') { var r = ext.ZELGetWindowRect(self);"
          "    Menus().Track(r[1] + 300, r[2] + 250, null, 0, 'takefocus visible'); }"
          "  if (what == 'details') ext.ZELMessageBox(null, 'Walk box', 'Details, \"More about it.\"', 'Walk box', 4,"
          "                                          '', '', '', '', '', '', '', '', null);"
          "  if (what == 'alert') alert('Walk alert');"
          "  if (what == 'close-all') for (var k in opened) ext.ZELCloseWindow(opened[k], 0, 0);"
          "  Log('opened ' + what); }"
          "function ZELOnClosingWindow(force) { return ZELACTION_CANCEL; }"
          "function ZELOnAfterMinimizeWindow() { window.setTimeout(function () { ext.ZELRestoreWindow(self); }, 1200); "
          "}"
          "function ZELOnAfterTrackMenu(a) { Log('menu ended ' + a[0] + ' ' + a[2]); }"
          "window.setInterval(function () { var fg = 0, all = [self];"
          "  for (var k in opened) all.push(opened[k]);"
          "  for (var i = 0; i < all.length; ++i) { var s = ext.ZELGetWindowState(all[i]);"
          "    if (s[0] == 0 && (s[1] & 0x40)) fg = 1; }"
          "  Log('state ' + fg); }, 30);"));
  const std::string done =
      "<button style='left:10px;top:40px' onclick='ext.ZELCloseWindow(self, 0, 0)'>Done</button>"
      "<input style='position:absolute;left:10px;top:80px;width:100px'>";
  Write(folder / "Modal.html", Page("Walk modal", done, "ext.ZELShowWindow(true, self, 'center');"));
  Write(folder / "Owned.html", Page("Walk owned", done, "ext.ZELShowWindow(true, self, '');"));
  Write(folder / "Plain.html", Page("Walk plain", done, "ext.ZELShowWindow(true, self, '');"));
  Write(folder / "Panel.html",
        Page("Walk panel", "<p>Follows the main window.</p>", "ext.ZELShowWindow(false, true, self, '');"));
  Write(folder / "Notice.html",
        Page("Walk notice",
             "<p style='margin-top:30px'>A notice. <a href='#' onclick='Done(); return false;'>Dismiss</a></p>",
             "ext.ZELShowWindowAsSlideBT(self, true, 0);"
             "function Done() { ext.ZELShowWindowAsSlideBT(self, false, 0); ext.ZELCloseWindow(self, 0, 0); }"));
}

class Walk : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    if (!Have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (Managed() && !Have("openbox")) GTEST_SKIP() << "openbox is not installed";
    static const pid_t server = testing_screen::StartXvfb();
    if (!server) GTEST_SKIP() << "Xvfb did not start";
    ASSERT_TRUE(XInputReady()) << "the X server has no XTest";
    box_ = fs::temp_directory_path() / ("zelcc-walk-" + std::to_string(getpid()));
    fs::remove_all(box_);
    fs::create_directories(box_ / "walk" / "skins");
    WritePages(box_ / "walk");
    if (Managed()) StartManager();
  }
  void TearDown() override {
    StopProgram();
    if (manager_ > 0) {
      kill(manager_, SIGTERM);
      waitpid(manager_, nullptr, 0);
      manager_ = 0;
      XForgetManager();
    }
    if (!box_.empty() && !HasFailure()) fs::remove_all(box_);
  }
  bool Managed() const { return GetParam() == Desktop::Openbox; }

  void StartManager() {
    XForgetManager();
    manager_ = fork();
    if (manager_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::freopen("/dev/null", "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(Until([] { return XManagerRuns(); }, 30000)) << "openbox did not start";
    const unsigned long probe = XMapProbe();
    int round = 0;
    const bool takes = Until(
        [&] {
          if (++round % 25 == 0) XMapProbe(probe);
          return XFramed(probe);
        },
        30000);
    XDropProbe(probe);
    ASSERT_TRUE(takes) << "openbox did not frame a window";
  }

  // The program on the walk's pages, its errors and log in the sandbox.
  void StartProgram(int run) {
    log_ = box_ / ("run" + std::to_string(run) + ".log");
    err_ = box_ / ("run" + std::to_string(run) + ".stderr");
    const std::string loader = Sys(box_ / "walk" / "Loader.html"), log = "log(" + Sys(log_) + ")";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::freopen(err_.c_str(), "w", stderr);
      const std::string home = (box_ / ("home" + std::to_string(run))).string();
      setenv("HOME", home.c_str(), 1);
      setenv("ZELCC_HOME", (home + "/zelcc").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
      setenv("ZELCC_AUDIO", "none", 1);
      execl(ZELCC_UNSIGNED, ZELCC_UNSIGNED, loader.c_str(), log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    logSeen_ = 0;
  }
  void StopProgram() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::vector<XProgramWindow> Windows() { return XWindowsOfAtOnce(pid_); }
  // (in `all`, the windows as the test last asked for them)
  static bool Find(const std::vector<XProgramWindow>& all, const std::string& title, XProgramWindow* out) {
    for (const XProgramWindow& w : all)
      if (w.box.mapped && w.title == title) {
        *out = w;
        return true;
      }
    return false;
  }
  bool Find(const std::string& title, XProgramWindow* out) { return Find(Windows(), title, out); }
  static int MenusShown(const std::vector<XProgramWindow>& all) {
    int n = 0;
    for (const XProgramWindow& w : all) n += w.box.mapped && w.popupMenu;
    return n;
  }
  int MenusShown() { return MenusShown(Windows()); }
  // A point of the root window outside every window of the program (and a manager's frame).
  static Point Outside(const std::vector<XProgramWindow>& all) {
    static const Point kCandidates[] = {{1275, 5}, {5, 1019}, {1275, 1019}, {640, 1019}, {5, 5}, {1275, 600}};
    for (const Point& p : kCandidates) {
      const bool covered = std::any_of(all.begin(), all.end(), [&](const XProgramWindow& w) {
        return w.box.mapped && p.x >= w.box.x - 30 && p.x < w.box.x + w.box.width + 30 && p.y >= w.box.y - 40 &&
               p.y < w.box.y + w.box.height + 30;
      });
      if (!covered) return p;
    }
    return kCandidates[0];
  }
  // Whether the point of window `w` is on the screen and no other window of the program covers it.
  static bool Alone(const std::vector<XProgramWindow>& shown, const XProgramWindow& w, int x, int y) {
    // (on the screen: a follower of a maximised window lies below its bottom edge)
    if (x < 0 || y < 0 || x >= 1280 || y >= 1024) return false;
    return std::none_of(shown.begin(), shown.end(), [&](const XProgramWindow& o) {
      return o.id != w.id && x >= o.box.x - 8 && x < o.box.x + o.box.width + 8 && y >= o.box.y - 30 &&
             y < o.box.y + o.box.height + 8;
    });
  }
  // (a tool tip is no window the keyboard serves)
  static bool OnProgramWindow(const std::vector<XProgramWindow>& all, unsigned long focus) {
    return focus &&
           std::any_of(all.begin(), all.end(), [&](const XProgramWindow& w) { return w.id == focus && !w.tooltip; });
  }
  // Whether two looks at the program's windows saw the same windows shown at the same places.
  static bool AtRest(const std::vector<XProgramWindow>& before, const std::vector<XProgramWindow>& after) {
    const auto shown = [](const std::vector<XProgramWindow>& all) {
      std::vector<std::tuple<unsigned long, int, int, int, int>> out;
      for (const XProgramWindow& w : all)
        if (w.box.mapped) out.emplace_back(w.id, w.box.x, w.box.y, w.box.width, w.box.height);
      std::sort(out.begin(), out.end());
      return out;
    };
    return shown(before) == shown(after);
  }
  // Until with the program's windows: the first look takes `all` as it is, each later one asks again.
  bool UntilWindows(std::vector<XProgramWindow>* all,
                    const std::function<bool(const std::vector<XProgramWindow>&)>& done, int limitMs) {
    bool first = true;
    return Until(
        [&] {
          if (!first) *all = Windows();
          first = false;
          return done(*all);
        },
        limitMs);
  }

  // Log lines written since the last call (whole lines: the rest is read the next time).
  std::vector<std::string> NewLines() {
    std::vector<std::string> lines;
    std::ifstream in(log_, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(logSeen_))) return lines;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    logSeen_ += at;
    return lines;
  }

  // A hand's acts, at root coordinates: a move, a pause, the press.
  static void Click(int x, int y, int button = 1) {
    XPointerTo(x, y);
    Sleep(50);
    XButton(button, true);
    Sleep(10);
    XButton(button, false);
  }
  // A drag as a hand makes it: the press, a pause, then moves of a few pixels at a time.
  static void Drag(int x, int y, int dx, int dy) {
    XPointerTo(x, y);
    Sleep(50);
    XButton(1, true);
    Sleep(150);
    for (int i = 1; i <= 5; ++i) {
      XPointerTo(x + dx * i / 5, y + dy * i / 5);
      Sleep(40);
    }
    Sleep(100);
    XButton(1, false);
  }
  // Keys one after the other, as typed.
  static void Keys(std::initializer_list<const char*> keys) {
    bool first = true;
    for (const char* key : keys) {
      if (!first) Sleep(30);
      first = false;
      XKeys(key);
    }
  }

  // One walk; an empty answer when every step kept the rules, else the steps and what broke.
  std::string RunWalk(unsigned seed, int steps, int run);

  fs::path box_, log_, err_;
  size_t logSeen_ = 0;
  pid_t pid_ = 0, manager_ = 0;
};

std::string Walk::RunWalk(unsigned seed, int steps, int run) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  StartProgram(run);
  XProgramWindow main;
  if (!Until([&] { return Find("Walk main", &main); }, 60000)) return "the main window did not show\n" + Read(err_);
  std::vector<std::string> done;
  const auto failure = [&](const std::string& what) {
    std::string text = "seed " + std::to_string(seed) + ", step " + std::to_string(done.size()) + ": " + what + "\n";
    for (size_t i = 0; i < done.size(); ++i) text += "  " + std::to_string(i + 1) + ". " + done[i] + "\n";
    return text;
  };
  bool foreground = false;
  int states = 0;                 // the state lines read
  std::set<std::string> pending;  // what the page began to open and is still in (menus, boxes)
  std::vector<std::string> closed;
  // (a window opened shows once its page has loaded, a moment later: a second like it may still be
  // on its way to the place of the one the step clicks)
  auto lastOpen = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  std::set<std::string> ready;  // windows whose pages said they answer the user
  // Whether typed keys reach the open menus: the keyboard is on a menu or the main window they
  // serve (a window shown meanwhile with the activation, as a window manager lets it, has it; the
  // menus go on, as they end only when the program loses the activation).
  const auto keysWithMenu = [&](const std::vector<XProgramWindow>& all) {
    const unsigned long focus = XInputFocus();
    return std::any_of(all.begin(), all.end(), [&](const XProgramWindow& w) {
      return w.id == focus && (w.popupMenu || w.title == "Walk main");
    });
  };
  const auto absorb = [&] {
    for (const std::string& line : NewLines()) {
      const size_t at = line.find("walk: closed ");
      if (at != std::string::npos) closed.push_back(line.substr(at + 13));
      const size_t state = line.find("walk: state ");
      if (state != std::string::npos) {
        foreground = line.compare(state + 12, 1, "1") == 0;
        ++states;
      }
      const size_t isReady = line.find("walk: ready ");
      if (isReady != std::string::npos) ready.insert(line.substr(isReady + 12));
      if (at != std::string::npos) ready.erase(line.substr(at + 13));
      const size_t open = line.find("walk: open ");
      if (open != std::string::npos) {
        static const std::map<std::string, std::string> kTitles = {{"modal", "Walk modal"},   {"owned", "Walk owned"},
                                                                   {"notice", "Walk notice"}, {"follower", "Walk panel"},
                                                                   {"plain", "Walk plain"}};
        const auto title = kTitles.find(line.substr(open + 11));
        if (title != kTitles.end()) ready.erase(title->second);
        pending.insert(line.substr(open + 11));
        lastOpen = std::chrono::steady_clock::now();
      }
      const size_t opened = line.find("walk: opened ");
      if (opened != std::string::npos) pending.erase(line.substr(opened + 13));
    }
  };
  const auto tracking = [&] { return pending.count("menu") || pending.count("takefocus"); };
  // The program has taken what the test did once the page says its state after it: the page's
  // timer runs only while the program's queue holds no input, posted message or paint. The input is
  // with the server when the test's call returns and the program's screen thread hands it on at
  // once; the short pause and a second line (a timer's period later) leave room for a thread that
  // was busy then.
  const auto taken = [&] {
    Sleep(10);
    absorb();
    const int before = states;
    Until(
        [&] {
          absorb();
          return states >= before + 2;
        },
        5000, 5);
  };
  taken();
  auto lastAct = std::chrono::steady_clock::now();
  for (int step = 0; step < steps; ++step) {
    std::vector<XProgramWindow> all, shown;
    int menusBefore = 0;
    std::string what, mustGo;
    XProgramWindow moved;  // where a dragged window must be
    enum { kNone, kEscape, kOutside } expect = kNone;
    std::function<void()> act;
    closed.clear();
    // What a step expects (a menu ends, a window closes or moves) is drawn on a screen at rest: the
    // last act 350 ms ago at least, and the same windows at the same places when looked at again;
    // else the step is drawn once more, with the same numbers, on what the screen shows then.
    const std::mt19937 drawn = random;
    for (int round = 0;; ++round) {
      all = Windows();
      shown.clear();
      for (const XProgramWindow& w : all)
        if (w.box.mapped) shown.push_back(w);
      menusBefore = MenusShown(all);
      std::vector<XProgramWindow> framed;  // windows the user can click (no menus)
      for (const XProgramWindow& w : shown)
        if (!w.popupMenu && !w.overrideRedirect && w.box.width > 40 && w.box.height > 30) framed.push_back(w);
      const bool hasMain = Find(all, "Walk main", &main);
      what.clear();
      mustGo.clear();
      moved = XProgramWindow();
      expect = kNone;
      const int kind = pick(100);
      if (menusBefore > 0 && kind < 40) {
        // A menu is open: a key, an item or a press elsewhere.
        const int m = pick(5);
        if (m == 0) {
          what = "Escape in the menu";
          act = [=] { Keys({"Escape"}); };
          if (keysWithMenu(all)) expect = kEscape;
        } else if (m == 1) {
          what = "Down, Return in the menu";
          act = [=] { Keys({"Down", "Return"}); };
        } else if (m == 2) {
          what = "Right, Down in the menu";
          act = [=] { Keys({"Right", "Down"}); };
        } else {
          for (const XProgramWindow& w : shown)
            if (w.popupMenu) {
              const int y = w.box.y + 8 + pick(std::max(1, w.box.height - 16));
              if (m == 3) {
                what = "click in the menu at " + std::to_string(w.box.x + w.box.width / 2) + "," + std::to_string(y);
                act = [=] { Click(w.box.x + w.box.width / 2, y); };
              } else {
                const Point out = Outside(all);
                what = "press outside the program at " + std::to_string(out.x) + "," + std::to_string(out.y);
                act = [=] { Click(out.x, out.y); };
                expect = kOutside;
              }
              break;
            }
        }
      } else if (hasMain && kind < 55) {
        const int b = pick(kButtonCount);
        const Point at = ButtonAt(b);
        what = std::string("click button ") + kButtons[b];
        act = [=] { Click(main.box.x + kWork.x + at.x, main.box.y + kWork.y + at.y); };
      } else if (hasMain && kind < 60) {
        what = "click the field, type";
        act = [=] {
          Click(main.box.x + kWork.x + kField.x, main.box.y + kWork.y + kField.y);
          Keys({"a", "b"});
        };
      } else if (hasMain && kind < 62) {
        what = "click the link";
        act = [=] { Click(main.box.x + kWork.x + kLink.x, main.box.y + kWork.y + kLink.y); };
      } else if (!framed.empty() && kind < 72) {
        const XProgramWindow& w = framed[static_cast<size_t>(pick(static_cast<int>(framed.size())))];
        const int part = pick(5);
        // What the user expects of a caption is checked while nothing else holds the input: no box,
        // modal window or menu.
        // (a window without a title yet, a box being made, is clicked but expects nothing)
        const bool free = menusBefore == 0 && pending.empty() && !w.title.empty() &&
                          std::all_of(shown.begin(), shown.end(), [](const XProgramWindow& o) {
                            return o.popupMenu || o.overrideRedirect || o.title == "Walk main" ||
                                   o.title == "Walk owned" || o.title == "Walk notice" || o.title == "Walk panel" ||
                                   o.title == "Walk plain" || o.title.empty();
                          });
        const bool skinned =
            w.title == "Walk main" || w.title == "Walk modal" || w.title == "Walk owned" || w.title == "Walk notice";
        // (the skins' buttons from the right edge: close 24, maximise 44, minimise 64; the unskinned
        // caption's close box at its right end, bare)
        if (part == 0) {
          what = "click the middle of " + w.title;
          act = [=] { Click(w.box.x + w.box.width / 2, w.box.y + w.box.height / 2 + 20); };
        } else if (part == 1 && skinned) {
          what = "close button of " + w.title;
          act = [=] { Click(w.box.x + w.box.width - 16, w.box.y + 14); };
          if (free && w.title != "Walk main" && ready.count(w.title) &&
              Alone(shown, w, w.box.x + w.box.width - 16, w.box.y + 14))
            mustGo = w.title;
        } else if (part == 2 && skinned && w.title != "Walk owned" && w.title != "Walk notice") {
          const bool maximise = pick(2);
          what = std::string(maximise ? "maximise" : "minimise") + " button of " + w.title;
          act = [=] { Click(w.box.x + w.box.width - (maximise ? 36 : 56), w.box.y + 14); };
        } else if (part == 3) {
          what = "drag the caption of " + w.title;
          const int y = skinned ? w.box.y + 12 : Managed() ? w.box.y - 10 : w.box.y + 10;
          const int dx = 30 - pick(60), dy = 20 - pick(40);
          act = [=] { Drag(w.box.x + w.box.width / 3, y, dx, dy); };
          if (free && Alone(shown, w, w.box.x + w.box.width / 3, y) && w.box.width < 1200 && w.title != "Walk panel" &&
              !skinned && (std::abs(dx) > 8 || std::abs(dy) > 8)) {
            moved = w;
            moved.box.x += dx;
            moved.box.y += dy;
          }
        } else if (!skinned && !Managed()) {
          what = "close box of " + w.title;
          act = [=] { Click(w.box.x + w.box.width - 12, w.box.y + 11); };
          if (free && ready.count(w.title) && Alone(shown, w, w.box.x + w.box.width - 12, w.box.y + 11))
            mustGo = w.title;
        } else {
          what = "click the top left of " + w.title;
          act = [=] { Click(w.box.x + 30, w.box.y + 40); };
        }
      } else if (kind < 80) {
        const Point out = Outside(all);
        what = "press outside every window at " + std::to_string(out.x) + "," + std::to_string(out.y);
        act = [=] { Click(out.x, out.y); };
        if (menusBefore > 0) expect = kOutside;
      } else {
        static const char* const kKeys[] = {"Tab", "Return", "Escape", "a", "alt+F4", "space"};
        const char* key = kKeys[pick(6)];
        what = std::string("key ") + key;
        act = [=] { Keys({key}); };
        if (std::string(key) == "Escape" && menusBefore > 0 && keysWithMenu(all)) expect = kEscape;
      }
      if (expect == kNone && mustGo.empty() && !moved.id) break;
      // (a screen that will not come to rest, as a notice sliding in for a second and a half and
      // another after it, gets the act without what depends on where the windows are)
      if (round == 30) {
        mustGo.clear();
        moved = XProgramWindow();
        break;
      }
      const std::set<std::string> pendingThen = pending;
      std::this_thread::sleep_until(
          std::max(lastAct + std::chrono::milliseconds(350),
                   std::chrono::steady_clock::now() + std::chrono::milliseconds(round ? 100 : 0)));
      absorb();
      if (pending == pendingThen && std::chrono::steady_clock::now() - lastOpen >= std::chrono::milliseconds(1500) &&
          AtRest(all, Windows()))
        break;
      random = drawn;
    }
    act();
    lastAct = std::chrono::steady_clock::now();
    done.push_back(what);
    taken();
    if (!Running()) return failure("the program ended\n" + Read(err_));
    // A menu ends on Escape (one level) and on a press outside it (all).
    if (expect == kEscape && !Until([&] { return MenusShown() < menusBefore; }, 3000))
      return failure("Escape did not end the menu");
    if (expect == kOutside && !Until([&] { return MenusShown() == 0; }, 3000))
      return failure("the press outside did not end the menu");
    // What the program draws, it answers: a close button closes, a drag on an unskinned caption
    // moves (a skin's caption moves by its own layers).
    if (!mustGo.empty() && !Until([&] { return !Find(mustGo, &main); }, 3000))
      return failure("the close button did not close " + mustGo);
    XProgramWindow now;
    if (moved.id && !Until(
                        [&] {
                          return Find(moved.title, &now) && std::abs(now.box.x - moved.box.x) <= 6 &&
                                 std::abs(now.box.y - moved.box.y) <= 6;
                        },
                        3000))
      return failure("the drag moved " + moved.title + " to " + std::to_string(now.box.x) + "," +
                     std::to_string(now.box.y) + ", not " + std::to_string(moved.box.x) + "," +
                     std::to_string(moved.box.y));
    // A minimised window takes its tips and followers off the screen.
    all = Windows();
    std::string stays;
    const auto offScreen = [&](const std::vector<XProgramWindow>& now) {
      stays.clear();
      XProgramWindow shownMain;
      if (Find(now, "Walk main", &shownMain)) return true;
      for (const XProgramWindow& w : now)
        if (w.box.mapped && (w.tooltip || w.title == "Walk panel")) stays = w.tooltip ? "a tip" : w.title;
      return stays.empty();
    };
    if (!UntilWindows(&all, offScreen, 2000))
      return failure("the main window is minimised, but " + stays + " is still shown");
    // Maximised, restored, dragged a little: the main window stays on the screen.
    if (Find(all, "Walk main", &now) &&
        (std::min(now.box.x + now.box.width, 1280) - std::max(now.box.x, 0) < 100 ||
         std::min(now.box.y + now.box.height, 1024) - std::max(now.box.y, 0) < 20))
      return failure("the main window is off the screen at " + std::to_string(now.box.x) + "," +
                     std::to_string(now.box.y));
    // A window without an owner is transient for no window.
    for (const char* title : {"Walk main", "Walk plain", "Walk panel"})
      if (Find(all, title, &now) && XTransientFor(now.id) != 0)
        return failure(std::string(title) + " has WM_TRANSIENT_FOR");
    // No grab while no button is down and no menu tracks.
    if (MenusShown(all) == 0 && !tracking() &&
        !UntilWindows(
            &all,
            [&](const std::vector<XProgramWindow>& now) {
              absorb();
              return MenusShown(now) > 0 || tracking() || (XPointerGrabbable() && XKeyboardGrabbable());
            },
            3000))
      return failure("the program holds a grab");
    // What the page reported since the step: windows closed, the foreground.
    absorb();
    for (const std::string& title : closed) {
      XProgramWindow w;
      if (!UntilWindows(
              &all, [&](const std::vector<XProgramWindow>& now) { return !Find(now, title, &w); }, 3000))
        return failure(title + " closed but is still shown");
    }
    if (foreground && !UntilWindows(
                          &all,
                          [&](const std::vector<XProgramWindow>& now) {
                            absorb();
                            return !foreground || OnProgramWindow(now, XInputFocus());
                          },
                          3000))
      return failure("the program has an active window but the keyboard is on 0x" + [] {
        char t[32];
        std::snprintf(t, sizeof t, "%lx", XInputFocus());
        return std::string(t);
      }());
    const std::string errors = Read(err_);
    if (errors.find("refused request") != std::string::npos) return failure("X errors:\n" + errors);
  }
  StopProgram();
  return "";
}

// The suite's own seeds: one on each desktop.
std::vector<unsigned> Seeds(Desktop desktop) {
  std::vector<unsigned> seeds;
  if (const char* text = std::getenv("ZELCC_WALK_SEEDS")) {
    std::stringstream in(text);
    for (std::string word; in >> word;) seeds.push_back(static_cast<unsigned>(std::stoul(word)));
  }
  if (seeds.empty()) seeds = {desktop == Desktop::Bare ? 1u : 2u};
  return seeds;
}

TEST_P(Walk, NoGrabFocusOrMenuGoesAstray) {
  const int steps = std::getenv("ZELCC_WALK_STEPS") ? std::atoi(std::getenv("ZELCC_WALK_STEPS")) : 300;
  int run = 0, passed = 0;
  const std::vector<unsigned> seeds = Seeds(GetParam());
  for (unsigned seed : seeds) {
    const std::string failed = RunWalk(seed, steps, ++run);
    StopProgram();
    if (failed.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << failed;
    }
  }
  std::printf("walk: %d of %zu seeds passed\n", passed, seeds.size());
}

// The shortest failing prefixes of walks that found faults, kept as cases of their own.
TEST_P(Walk, PrefixesThatFoundFaults) {
  const struct {
    Desktop desktop;
    unsigned seed;
    int steps;
    const char* fault;
  } kCases[] = {
      {Desktop::Bare, 1, 3, "a click on the close box of an unskinned caption reached no window"},
      {Desktop::Bare, 1, 27, "a menu that had the keyboard went and left the X focus on none"},
      {Desktop::Openbox, 104, 293, "a menu tracked again from its own loop went on, and Escape no longer ended it"},
      {Desktop::Openbox, 8, 14,
       "the skin's maximise reached the window manager before the window's size: the manager's size made SDL "
       "move the shaped window off the screen, and the manager restored it there"},
      {Desktop::Openbox, 12, 136,
       "a double click restored the maximised window away from the pointer, the release reached no window and "
       "stayed down for the program: the next move dragged the window off the screen"},
  };
  int run = 100;
  for (const auto& c : kCases) {
    if (c.desktop != GetParam()) continue;
    SCOPED_TRACE(c.fault);
    EXPECT_EQ("", RunWalk(c.seed, c.steps, ++run));
    StopProgram();
  }
}

// A menu opened by the mouse and one the page tracks with the keyboard ("takefocus visible") end on
// a press outside every window (without a window manager too) and leave no grab of the program's;
// the keyboard's menu takes its keys, also when the click that opened it brought the program back.
TEST_P(Walk, MenusEndOnAPressOutsideEveryWindow) {
  if (!Have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  StartProgram(200);
  XProgramWindow main;
  ASSERT_TRUE(Until([&] { return Find("Walk main", &main); }, 60000)) << "the main window did not show\n" << Read(err_);
  // (at rest where the desktop put it)
  ASSERT_TRUE(Until(
      [&] {
        const XProgramWindow was = main;
        Sleep(300);
        return Find("Walk main", &main) && main.box.x == was.box.x && main.box.y == was.box.y;
      },
      10000));
  const struct {
    int button;  // kButtons: 4 menu, 5 takefocus
    bool keys;   // Down, Return choose the first item (101), else a press outside ends the menu
  } kSteps[] = {{4, false}, {5, true}, {5, false}, {4, false}, {5, true}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(std::string(kButtons[step.button]) + (step.keys ? ", keys" : ", press outside"));
    const Point at = ButtonAt(step.button);
    const auto chosen = [&] {  // the times the first item was chosen
      const std::string log = Read(log_);
      int n = 0;
      for (size_t at = log.find("walk: menu ended 101 "); at != std::string::npos;
           at = log.find("walk: menu ended 101 ", at + 1))
        ++n;
      return n;
    };
    const int before = chosen();
    // (where the window is now: a window manager places a new window after it is mapped)
    ASSERT_TRUE(Find("Walk main", &main));
    XdoClick(main.box.x + kWork.x + at.x, main.box.y + kWork.y + at.y);
    ASSERT_TRUE(Until([&] { return MenusShown() > 0; }, 5000)) << "the menu did not show";
    Sleep(300);
    ASSERT_GT(MenusShown(), 0) << "the menu ended by itself";
    if (step.keys) {
      Xdo("key Down");
      Xdo("key Return");
      EXPECT_TRUE(Until([&] { return chosen() > before; }, 3000)) << "the keys did not choose the item";
    } else {
      const Point out = Outside(Windows());
      XdoClick(out.x, out.y);
    }
    EXPECT_TRUE(Until([&] { return MenusShown() == 0; }, 3000)) << "the menu did not end";
    EXPECT_TRUE(Until([&] { return XPointerGrabbable() && XKeyboardGrabbable(); }, 3000)) << "a grab stays";
  }
  EXPECT_EQ(Read(err_).find("refused request"), std::string::npos) << Read(err_);
}

INSTANTIATE_TEST_SUITE_P(, Walk, ::testing::Values(Desktop::Bare, Desktop::Openbox),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                           return info.param == Desktop::Bare ? "Bare" : "Openbox";
                         });

}  // namespace
