// The program on a desktop through long seeded sequences of a user's actions, bare and under a
// window manager: the program (zelcc-unsigned, a child with a page folder of the test's own and
// the demo's skins) shows a skinned main window, modal and owned windows, a notice that slides in
// unfocused, a follower, menus (one tracked with "takefocus"), message boxes (with a check box, an
// edit field, a drop-down list, a details button), the echo and prompt boxes, the open, save and
// folder pickers (on threads of their own) and unskinned captioned windows. The test clicks
// and types through XTest, and asks the window manager to maximise, restore, activate and minimise;
// once the page shows that the program has taken a step, the test, a second X client, checks that
// the program answered what the user did, as its pages report it: a click on a control of a window
// the user can reach (shown, on top where clicked, its page loaded, no menu or box open) clicks it,
// and the page knows where it is on the screen; a window held by a modal window or box answers
// nothing and brings that window up; a typed key reaches the control the page shows the focus on
// (a letter, Return or Space on a button, Tab and Shift+Tab move the focus); a box ends on Escape
// and Return with the answer of a button, and gives back what was typed into its field; the
// skin's and the window manager's maximise and minimise change the window. It checks too that the
// keyboard is on the window the program made active, that no grab of the program's outlives its
// button or its menu, that a menu ends on Escape and on a press outside it, that no X error is
// reported and that no window the page closed stays on the screen. A picker takes a name typed into
// it and answers Return with it, and Escape and its Cancel button with none; a key typed at once
// after a box or picker ended (by a key or a click) or after a menu was chosen by keys reaches the
// page, and so does a click at once after the menu. And after every step, whatever the act, while a
// page's window is active with the keyboard and no menu, box or picker is open, a key typed reaches
// the control the page shows the focus on.
//
// ZELCC_WALK_SEEDS="3 4 5" runs other seeds (ZELCC_WALK_STEPS steps each); a failing seed prints
// its steps and what the pages said last. ZELCC_WALK_KEEP=1 keeps a failing test's page folder
// (zelcc-walk-<pid>-<n> in the temporary folder, with the program's log and errors) and says where.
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
#include "test_tree.h"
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

// The page folder: a loader, the main page with a button for each kind of window and box, and the
// pages of those windows. Every page says in the log what it answered: "walk: main click modal" (a
// control's click), "walk: owned focus field" and "blur" (the focus the page draws), "walk: main key
// field 97" (a typed character and where it went), "walk: plain origin 703 447" (a press and where
// the page sits on the screen), "walk: notice ready" (it answers the user: loaded, and slid in if it
// slides). The main page says every 30 ms whether a window of the program is the foreground window,
// which window the program made active and the main window's state bits (the test knows by that
// line that the program has taken a step), and when a box it opened returned, with what.
constexpr char kHead[] =
    "<html><head><script type='text/javascript' id='ZELInitialize' style='behavior: url(#default#ZELBase)' "
    "src='zel:/ZELCCCore.js'></script>";

std::string Page(const std::string& name, const std::string& body, const std::string& script) {
  return std::string(kHead) + "<title>Walk " + name +
         "</title><style>body{font:12px sans-serif;margin:4px}"
         "button{position:absolute;width:120px;height:30px}</style></head>"
         "<body>" +
         body +
         "<script>var ext = window.external; var self = ext.ZELGetWindow()[1]; var me = '" + name +
         "';"
         "function L(t) { ext.ZELLog('walk: ' + t); }"
         "function Id(e) { var s = e ? e.srcElement : null; return s && s.id ? s.id : '-'; }"
         "document.onkeypress = function (e) { e = e || window.event; L(me + ' key ' + Id(e) + ' ' + e.keyCode); };"
         "document.onmousedown = function (e) { e = e || window.event;"
         "  L(me + ' origin ' + (e.screenX - e.clientX) + ' ' + (e.screenY - e.clientY)); };"
         "window.onunload = function () { L('closed Walk " +
         name +
         "'); };"
         "window.onload = function () { window.setTimeout(function () { L(me + ' ready'); }, 1600); };" + script +
         "</script></body></html>";
}

// What a control of a page does with focus and clicks, logged.
std::string Logged(const std::string& id) {
  return " id='" + id + "' onfocus='L(me + \" focus " + id + "\")' onblur='L(me + \" blur " + id + "\")'";
}
std::string Clicked(const std::string& id, const std::string& then = "") {
  return " onclick='L(me + \" click " + id + "\"); " + then + "'";
}

// The main page's buttons: 4 columns of 130 px, rows of 40 px, from 10,10 in the page. The first ten
// are those of the walks that found the faults kept as cases below: their draws pick among them.
// The next three were added with the acts of boxes, the keyboard and the window manager (their
// draws pick among the first thirteen), the last five with the file pickers and the echo and prompt
// boxes.
const char* const kButtons[] = {"modal", "owned",     "notice", "follower", "menu", "takefocus",
                                "details", "alert",   "plain",  "close-all", "check", "edit",
                                "list",  "echo",      "prompt", "open",     "save", "folder"};
constexpr int kButtonCount = sizeof kButtons / sizeof kButtons[0];
constexpr int kFirstButtons = 10, kMoreButtons = 13;
Point ButtonAt(int index) {
  return Point{10 + (index % 4) * 130 + 60, 10 + (index / 4) * 40 + 15};
}
constexpr Point kField{60, 230};
constexpr Point kLink{30, 270};
// Where the page sits in a skinned window (the skins' work area).
constexpr Point kWork{4, 28};

// A control of a page, its centre in the page.
struct Control {
  const char* id;
  Point at;
  enum Kind { kButton, kField, kLink } kind;
};
// The controls of each page in their document order, which is the order Tab takes them in.
const std::vector<Control>& ControlsOf(const std::string& name) {
  static const std::map<std::string, std::vector<Control>> kControls = [] {
    std::map<std::string, std::vector<Control>> m;
    for (int i = 0; i < kButtonCount; ++i) m["main"].push_back({kButtons[i], ButtonAt(i), Control::kButton});
    m["main"].push_back({"field", kField, Control::kField});
    m["main"].push_back({"link", kLink, Control::kLink});
    for (const char* name : {"modal", "owned", "plain"})
      m[name] = {{"done", {70, 55}, Control::kButton},
                 {"echo", {200, 55}, Control::kButton},
                 {"field", {60, 92}, Control::kField}};
    m["notice"] = {{"dismiss", {28, 48}, Control::kLink}};
    m["panel"] = {};
    return m;
  }();
  static const std::vector<Control> kNone;
  const auto found = kControls.find(name);
  return found == kControls.end() ? kNone : found->second;
}

// The control of a page at a point of the page, if any; `unsure` where the point is near a
// control's edge (the test does not know what the press hits there).
const Control* ControlAt(const std::string& name, Point in, bool* unsure) {
  *unsure = false;
  const Control* hit = nullptr;
  for (const Control& c : ControlsOf(name)) {
    const int halfW = c.kind == Control::kLink ? 30 : 60, halfH = c.kind == Control::kButton ? 15 : 11;
    const int dx = std::abs(in.x - c.at.x), dy = std::abs(in.y - c.at.y);
    if (dx < halfW - 6 && dy < halfH - 4) {
      hit = &c;
    } else if (dx < halfW + 10 && dy < halfH + 10) {
      *unsure = true;
    }
  }
  return hit;
}

// The boxes the main page opens: their titles, the answers of their buttons, the answer of Return
// where the focus is on no button (their default button), of Escape and of their rightmost button
// (at the box's bottom right), and whether the focus starts in an edit field (which takes Space).
// The echo box answers 1 for true, the prompt box 1 with its text or 2 for null (the echo box
// takes the program's name for its title).
struct BoxKind {
  const char* name;
  const char* title;
  std::set<int> buttons;
  int byDefault;
  std::set<int> escape;
  int rightmost;
  bool field;
};
const BoxKind kBoxes[] = {{"details", "Walk box", {6, 7}, 7, {8}, 7, false},
                          {"check", "Walk check", {1, 2}, 1, {8}, 2, false},
                          {"edit", "Walk edit", {1, 2}, 1, {8}, 2, true},
                          {"list", "Walk list", {1, 2}, 1, {8}, 2, false},
                          {"echo", "zelcc-unsigned, ZEL Alert", {1}, 1, {1, 2}, 1, false},
                          {"prompt", "ZEL Prompt, ZEL Prompt", {1, 2}, 1, {2}, 2, true},
                          {"alert", "", {}, 0, {}, 0, false}};
// The file pickers the main page opens (on threads of their own; the page hears of the choice in a
// callback, "walk: picked open [...]"), their titles, and what the test types into them as a user
// would: a file of the page's folder, a new file's name, the folder's subfolder (after a Tab from
// the folder tree to the picker's field).
struct PickerKind {
  const char* name;
  const char* title;
  const char* typed;
};
const PickerKind kPickers[] = {{"open", "Pick open", "note.txt"}, {"save", "Pick save", "saved.txt"},
                               {"folder", "Pick folder", "skins"}};
const PickerKind* PickerNamed(const std::string& name) {
  for (const PickerKind& p : kPickers)
    if (name == p.name) return &p;
  return nullptr;
}
const BoxKind* BoxNamed(const std::string& name) {
  for (const BoxKind& b : kBoxes)
    if (name == b.name) return &b;
  return nullptr;
}

// A text as it stands between single quotes in a script.
std::string Js(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

void WritePages(const fs::path& folder) {
  Write(folder / "note.txt", "A note to open.\n");
  Write(folder / "Loader.def",
        "Application\n\tname: Walk\n\tversion: 1.0.0.0 en-US (RELEASE)\n\tloader: Loader.html\n");
  Write(folder / "Loader.hdc", "@import skins\\demo.hdc nofail\n");
  for (const auto& entry : fs::directory_iterator(test_tree::Source("demo/skins")))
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
    buttons += "<button style='left:" + std::to_string(at.x - 60) + "px;top:" + std::to_string(at.y - 15) + "px'" +
               Logged(kButtons[i]) + Clicked(kButtons[i], std::string("Open(\"") + kButtons[i] + "\")") + ">" +
               kButtons[i] + "</button>";
  }
  buttons += "<input style='position:absolute;left:10px;top:220px;width:120px'" + Logged("field") +
             "><a href='#' style='position:absolute;left:10px;top:262px'" + Logged("link") +
             Clicked("link", "return false;") + ">a link</a>";
  Write(
      folder / "Main.html",
      Page(
          "main", buttons,
          std::string("var container = ext.ZELGetContainer()[1]; var opened = {}; var menus = null;") +
              "var folder = '" + Js(Sys(folder)) + "';" +
          "ext.ZELShowWindow(true, self, '');"
          "function Menus() { if (menus) return menus;"
          "  var sub = new ZELMenu('walk-sub', '#DemoMenu'); sub.AppendString('Sub one', 201);"
          "  sub.AppendString('Sub two', 202);"
          "  var main = new ZELMenu('walk-menu', '#DemoMenu'); main.AppendString('First', 101);"
          "  main.AppendString('Second', 102); main.AppendString('More', sub, null, -1, '', 'sub-menu');"
          "  main.AppendString('Last', 103); menus = main; return main; }"
          "function Window(name, page, title, x, y, w, h, skin, flags, owned) {"
          "  var made = ext.ZELNewWindow(owned ? container : null, 'loader:\\\\' + page, title, x, y, w, h, 0, null,"
          "                              'walk-' + name, skin, flags, '');"
          "  if (made[0] == 0) opened[name] = made[1]; L('made ' + name + ' ' + made[0]); return made; }"
          "function Picked(what) { return function (r) { L('picked ' + what + ' [' + r + ']'); }; }"
          "function Box(kind, r) { L('box ' + kind + ' ' + r[0] + ' ' + r[1] + ' [' + r[2] + '] ' + r[3]); }"
          "function Open(what) { L('open ' + what);"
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
          "  if (what == 'details') Box(what, ext.ZELMessageBox(null, 'Walk box', 'Details, \"More about it.\"',"
          "                                                     'Walk box', 4, '', '', '', '', '', '', '', '', null));"
          "  if (what == 'check') Box(what, ext.ZELMessageBox(null, 'Walk check', '', 'Walk check', 0x101, '',"
          "                                                   'Remember the answer', '', '', '', '', '', '', null));"
          "  if (what == 'edit') Box(what, ext.ZELMessageBox(null, 'Walk edit', '', 'Walk edit', 0x20101,"
          "                                                  'EDIT,-1,20,0,', '', '', '', '', '', '', '', null));"
          "  if (what == 'list') Box(what, ext.ZELMessageBox(null, 'Walk list', '', 'Walk list', 0x101,"
          "                                                  'COMBOBOX,-2,20,0,one,two,three', '', '', '', '', '',"
          "                                                  '', '', null));"
          "  if (what == 'alert') { alert('Walk alert'); L('box alert 0 0 [] false'); }"
          "  if (what == 'echo') Box(what, [0, echo('Walk echo') ? 1 : 2, '', false]);"
          "  if (what == 'prompt') { var t = prompt('Walk prompt', '');"
          "    Box(what, [0, t === null ? 2 : 1, t === null ? '' : t, false]); }"
          "  if (what == 'open') ext.ZELSelectOpenFileName(Picked(what), 'Pick open', 'Text files:*.txt;All:*.*', 1,"
          "                                               folder + '\\\\', 0);"
          "  if (what == 'save') ext.ZELSelectSaveFileName(Picked(what), 'Pick save', 'Text files:*.txt', 1,"
          "                                               folder + '\\\\', 0);"
          "  if (what == 'folder') ext.ZELSelectOpenFolderName(Picked(what), folder, 'Pick folder', 0);"
          "  if (what == 'close-all') for (var k in opened) ext.ZELCloseWindow(opened[k], 0, 0);"
          "  L('opened ' + what); }"
          "function ZELOnClosingWindow(force) { return ZELACTION_CANCEL; }"
          "function ZELOnAfterMinimizeWindow() { L('main minimised');"
          "  window.setTimeout(function () { ext.ZELRestoreWindow(self); }, 1200); }"
          "function ZELOnAfterTrackMenu(a) { L('menu ended ' + a[0] + ' ' + a[2]); }"
          "window.setInterval(function () { var fg = 0, active = '-', all = { main: self };"
          "  for (var k in opened) all[k] = opened[k];"
          "  for (var k in all) { var s = ext.ZELGetWindowState(all[k]);"
          "    if (s[0] == 0 && (s[1] & 0x40)) fg = 1;"
          "    if (s[0] == 0 && (s[1] & 0x80)) active = k; }"
          "  L('state ' + fg + ' ' + active + ' ' + ext.ZELGetWindowState(self)[1]); }, 30);"));
  const std::string done = "<button style='left:10px;top:40px'" + Logged("done") +
                           Clicked("done", "ext.ZELCloseWindow(self, 0, 0)") +
                           ">Done</button><button style='left:140px;top:40px'" + Logged("echo") + Clicked("echo") +
                           ">Echo</button><input style='position:absolute;left:10px;top:82px;width:100px'" +
                           Logged("field") + ">";
  Write(folder / "Modal.html", Page("modal", done, "ext.ZELShowWindow(true, self, 'center');"));
  Write(folder / "Owned.html", Page("owned", done, "ext.ZELShowWindow(true, self, '');"));
  Write(folder / "Plain.html", Page("plain", done, "ext.ZELShowWindow(true, self, '');"));
  Write(folder / "Panel.html", Page("panel", "<p>Follows the main window.</p>", "ext.ZELShowWindow(false, true, self, '');"));
  Write(folder / "Notice.html",
        Page("notice",
             "<p>A notice.</p><a href='#' style='position:absolute;left:10px;top:40px'" + Logged("dismiss") +
                 Clicked("dismiss", "Done(); return false;") + ">Dismiss</a>",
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
    // (a folder of each test's own: a repeated test does not clear the one kept before)
    static int tests = 0;
    box_ = fs::temp_directory_path() / ("zelcc-walk-" + std::to_string(getpid()) + "-" + std::to_string(++tests));
    fs::remove_all(box_);
    fs::create_directories(box_ / "walk" / "skins");
    WritePages(box_ / "walk");
    if (Managed()) StartManager();
  }
  void TearDown() override {
    StopProgram();
    if (manager_ > 0) {
      testing_screen::StopManager(manager_);
      manager_ = 0;
      XForgetManager();
    }
    // (the folder holds the pages, and each run's log and errors: kept for a look only when asked)
    if (box_.empty()) return;
    const bool keep = HasFailure() && std::getenv("ZELCC_WALK_KEEP");
    if (keep)
      std::printf("walk: the page folder, with each run's log and errors, is kept at %s\n", box_.c_str());
    else if (HasFailure())
      std::printf("walk: ZELCC_WALK_KEEP=1 keeps the page folder of a failing test\n");
    if (!keep) fs::remove_all(box_);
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
    const std::string program = test_tree::Built(ZELCC_UNSIGNED);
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
      execl(program.c_str(), program.c_str(), loader.c_str(), log.c_str(), static_cast<char*>(nullptr));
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
  // The window `id` as shown now. (A page may show two windows of a title: the walk follows the one
  // it acted on.)
  bool Find(unsigned long id, XProgramWindow* out) {
    for (const XProgramWindow& w : Windows())
      if (w.box.mapped && w.id == id) {
        *out = w;
        return true;
      }
    return false;
  }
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
  // Whether window `o` covers the point, with the frame a window manager may put around it.
  static bool Covers(const XProgramWindow& o, int x, int y) {
    return x >= o.box.x - 8 && x < o.box.x + o.box.width + 8 && y >= o.box.y - 30 && y < o.box.y + o.box.height + 8;
  }
  // Whether the point of window `w` is on the screen and no other window of the program covers it.
  static bool Alone(const std::vector<XProgramWindow>& shown, const XProgramWindow& w, int x, int y) {
    // (on the screen: a follower of a maximised window lies below its bottom edge)
    if (x < 0 || y < 0 || x >= 1280 || y >= 1024) return false;
    return std::none_of(shown.begin(), shown.end(),
                        [&](const XProgramWindow& o) { return o.id != w.id && Covers(o, x, y); });
  }
  // Whether a press at the point of window `w` reaches it: no window of the program stacked above it
  // (`shown` lists them from the bottom, as the server stacks them) covers the point. (A box or a
  // picker holds only the window that opened it: another window of the program, clicked, comes up
  // over it.)
  static bool OnTop(const std::vector<XProgramWindow>& shown, const XProgramWindow& w, int x, int y) {
    const auto at = std::find_if(shown.begin(), shown.end(), [&](const XProgramWindow& o) { return o.id == w.id; });
    return at != shown.end() &&
           std::none_of(at + 1, shown.end(), [&](const XProgramWindow& o) { return Covers(o, x, y); });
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
    // (the log ends its lines with CR LF)
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end > at && text[end - 1] == '\r' ? end - at - 1 : end - at));
    logSeen_ += at;
    return lines;
  }

  // A hand's acts, at root coordinates: a move, a pause, the press.
  static void Click(int x, int y, int button = 1) {
    XPointerTo(x, y);
    Sleep(50);
    LastPress() = {Point{x, y}, std::chrono::steady_clock::now()};
    XButton(button, true);
    Sleep(10);
    XButton(button, false);
  }
  // A click and at once a key. Under a window manager the press waits in the manager's grab until
  // the manager lets it on, and a key typed meanwhile overtakes it: the server, not the program,
  // puts the key first. The key is typed once the server has given the click on (the pointer free
  // again), however soon the program takes it.
  void ClickThenKey(int x, int y, const std::string& key) const {
    Click(x, y);
    for (int i = 0; Managed() && i < 300 && !XPointerGrabbable(); ++i) Sleep(10);
    XKeys(key);
  }
  // Where and when the hand last pressed a button.
  static std::pair<Point, std::chrono::steady_clock::time_point>& LastPress() {
    static std::pair<Point, std::chrono::steady_clock::time_point> last;
    return last;
  }
  // A press that is to click (not to make a double click of the press before, which a page
  // answers with dblclick and no click) waits until the platform's double-click time (500 ms) has
  // passed since a press at the same place.
  static void NoDoubleClick(Point at) {
    const auto& [where, when] = LastPress();
    if (std::abs(where.x - at.x) <= 4 && std::abs(where.y - at.y) <= 4)
      std::this_thread::sleep_until(when + std::chrono::milliseconds(600));
  }
  // A drag as a hand makes it: the press, a pause, then moves of a few pixels at a time.
  static void Drag(int x, int y, int dx, int dy) {
    XPointerTo(x, y);
    Sleep(50);
    LastPress() = {Point{x, y}, std::chrono::steady_clock::now()};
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

  // A text typed key by key.
  static void Type(const std::string& text) {
    for (char c : text) {
      Sleep(30);
      XKeys(c == '.' ? "period" : std::string(1, c));
    }
  }

  // Where the page of the window without a skin sits in it, from where the page says it sits on
  // the screen ("703 439"): the same place found twice, within the room of a caption.
  void Learn(const std::string& origin) {
    XProgramWindow w;
    Point at;
    if (std::sscanf(origin.c_str(), "%d %d", &at.x, &at.y) != 2 || !Find("Walk plain", &w)) return;
    const Point in{at.x - w.box.x, at.y - w.box.y};
    if (in.x < 0 || in.x > 10 || in.y < 0 || in.y > 40) return;
    if (unskinned_.seen && unskinned_.at.x == in.x && unskinned_.at.y == in.y) unskinned_.known = true;
    unskinned_.seen = true;
    unskinned_.at = in;
  }

  // The acts a walk draws from: those of the first walks; with boxes, the keyboard and the window
  // manager added; with file pickers, echo and prompt boxes, boxes ended with a key typed at once
  // after, and menus chosen by keys with a click at once after.
  enum Acts { kFirstActs, kMoreActs, kAllActs };
  // One walk; an empty answer when every step kept the rules, else the steps and what broke.
  std::string RunWalk(unsigned seed, int steps, int run, Acts acts = kAllActs);

  fs::path box_, log_, err_;
  size_t logSeen_ = 0;
  // Where the page of a window without a skin sits in its X window (the program's own caption on a
  // bare server, none under a window manager's frame).
  struct {
    bool seen = false, known = false;
    Point at;
  } unskinned_;
  pid_t pid_ = 0, manager_ = 0;
};

std::string Walk::RunWalk(unsigned seed, int steps, int run, Acts acts) {
  // The acts of the walks that found the faults kept as cases are drawn from `random` as they were;
  // with more acts, a second stream mixes further acts in (boxes, the keyboard, the window manager,
  // pickers).
  const bool more = acts >= kMoreActs, allActs = acts >= kAllActs;
  std::mt19937 random(seed), extra(seed * 7919u + 17u);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto pickMore = [&](int n) { return static_cast<int>(extra() % static_cast<unsigned>(n)); };
  StartProgram(run);
  XProgramWindow main;
  if (!Until([&] { return Find("Walk main", &main); }, 60000)) return "the main window did not show\n" + Read(err_);
  std::vector<std::string> done;
  std::vector<std::string> said;  // what the pages said lately, but their states
  const auto failure = [&](const std::string& what) {
    std::string text = "seed " + std::to_string(seed) + ", step " + std::to_string(done.size()) + ": " + what + "\n";
    for (size_t i = 0; i < done.size(); ++i) text += "  " + std::to_string(i + 1) + ". " + done[i] + "\n";
    text += "the pages said last:\n";
    for (const std::string& line : said) text += "    " + line + "\n";
    return text;
  };
  // What the pages said.
  bool foreground = false;
  std::string active = "-";       // the window the program made active ("-": none of the pages')
  unsigned mainBits = 0;          // the main window's state (1 maximised, 2 minimised)
  int states = 0;                 // the state lines read
  std::set<std::string> pending;  // what the page began to open and is still in (menus, boxes)
  std::vector<std::string> closed, lines;  // since the step's act
  std::map<std::string, std::string> focused;  // the control each page shows the focus on
  std::map<std::string, int> made{{"main", 1}};  // the windows made and not closed, by name
  // (a window opened shows once its page has loaded, a moment later: a second like it may still be
  // on its way to the place of the one the step clicks)
  auto lastOpen = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  std::set<std::string> ready;  // windows whose pages said they answer the user
  // The box open, as far as the test knows where its focus is: on its first control (the default
  // button, or the edit field of the edit box) until a Tab or a click moves it; and what was typed
  // into its edit field while that was known.
  bool boxFocusKnown = false, boxActive = false;
  std::string boxTyped;
  // The pickers shown (or on their way), by name; whether the focus of the picker is where it
  // starts (its name field, the folder tree) or after the test typed the name there, and whether it
  // was typed.
  std::map<std::string, int> pickersUp;
  bool pickerKnown = false, pickerTyped = false;
  // A menu the page tracks, and no act since it opened.
  bool menuFresh = false;
  // Where the keys of the invariant ("z") reached a page: the page, the control the key event came
  // from and the control the page showed the focus on then.
  struct Heard {
    std::string page, id, focus;
  };
  std::vector<Heard> heard;
  // How often the walk checked the keys: after a step, typed at once after an act; the pickers
  // and boxes it saw answer.
  int keysChecked = 0, keysAtOnce = 0, picked = 0, boxesEnded = 0;
  const auto absorb = [&] {
    for (const std::string& whole : NewLines()) {
      const size_t at = whole.find("walk: ");
      if (at == std::string::npos) continue;
      const std::string line = whole.substr(at + 6);
      lines.push_back(line);
      if (line.rfind("state ", 0) != 0) said.push_back(line);
      if (!unskinned_.known && line.rfind("plain origin ", 0) == 0 && made["plain"] == 1) Learn(line.substr(13));
      if (said.size() > 24) said.erase(said.begin());
      std::istringstream words(line);
      std::string first, second, third;
      words >> first >> second >> third;
      if (first == "closed") {
        const std::string title = line.substr(7);
        closed.push_back(title);
        ready.erase(title);
        if (made[title.substr(5)] > 0) --made[title.substr(5)];
        focused.erase(title.substr(5));
      } else if (first == "state") {
        foreground = second == "1";
        active = third;
        words >> mainBits;
        ++states;
        // (a box that lost the activation and takes it again may have its focus anywhere)
        const bool boxNow = active == "-" && foreground;
        if (boxActive && !boxNow) boxFocusKnown = false;
        boxActive = boxNow;
      } else if (second == "key") {
        std::string code;
        words >> code;
        if (code == "122") heard.push_back({first, third, focused[first]});
      } else if (first == "picked") {
        if (pickersUp[second] > 0) --pickersUp[second];
      } else if (second == "ready") {
        ready.insert("Walk " + first);
      } else if (second == "focus") {
        focused[first] = third;
      } else if (second == "blur" && focused[first] == third) {
        focused[first].clear();
      } else if (first == "made" && third == "0") {
        ++made[second];
        ready.erase("Walk " + second);
        focused.erase(second);
      } else if (first == "open") {
        pending.insert(second);
        lastOpen = std::chrono::steady_clock::now();
        if (PickerNamed(second)) {
          pickerKnown = true;
          pickerTyped = false;
        }
        if (second == "menu" || second == "takefocus") menuFresh = true;
        if (BoxNamed(second)) {
          boxFocusKnown = true;
          boxActive = false;
          boxTyped.clear();
        }
      } else if (first == "opened") {
        pending.erase(second);
        if (PickerNamed(second)) ++pickersUp[second];
      }
    }
  };
  const auto tracking = [&] { return pending.count("menu") || pending.count("takefocus"); };
  const auto openPicker = [&]() -> const PickerKind* {
    for (const PickerKind& p : kPickers)
      if (pickersUp[p.name] > 0) return &p;
    return nullptr;
  };
  const auto openBox = [&]() -> const BoxKind* {
    for (const BoxKind& b : kBoxes)
      if (pending.count(b.name)) return &b;
    return nullptr;
  };
  // Whether typed keys reach the open menus: the keyboard is on a menu or the main window they
  // serve (a window shown meanwhile with the activation, as a window manager lets it, has it; the
  // menus go on, as they end only when the program loses the activation).
  const auto keysWithMenu = [&](const std::vector<XProgramWindow>& all) {
    const unsigned long focus = XInputFocus();
    return std::any_of(all.begin(), all.end(), [&](const XProgramWindow& w) {
      return w.id == focus && (w.popupMenu || w.title == "Walk main");
    });
  };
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
  // Whether the first "z" typed since `from` reached `page` and the control it showed the focus on
  // then (the page itself where it shows it on none): empty if so, else where it went.
  const auto keyReached = [&](size_t from, const std::string& page) -> std::string {
    if (!Until(
            [&] {
              absorb();
              return heard.size() > from;
            },
            3000, 5))
      return "reached no page (" + page + " shows the focus on " +
             (focused[page].empty() ? std::string("no control") : focused[page]) + ")";
    const Heard& h = heard[from];
    const std::string want = h.focus.empty() ? "-" : h.focus;
    if (h.page == page && h.id == want) return "";
    return "reached " + h.page + " at " + h.id + ", not " + page + " at " + (page == h.page ? want : "its focus");
  };
  taken();
  auto lastAct = std::chrono::steady_clock::now();
  bool typeNext = false;  // a window was maximised, restored or minimised: the user types next
  for (int step = 0; step < steps; ++step) {
    std::vector<XProgramWindow> all, shown;
    int menusBefore = 0;
    std::string what;
    XProgramWindow mustGo;  // a window that must close
    XProgramWindow moved;   // where a dragged window must be
    enum { kNone, kEscape, kOutside } expect = kNone;
    std::function<void()> act;
    // What the program must answer: log lines that must come (each described), a page that must
    // say nothing (it is held), a window that must come up over the main window, the box that must
    // end and how, the main window's maximised state after.
    std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> answers;
    std::string silent, raised;
    const BoxKind* ends = nullptr;
    std::set<int> endsWith;
    std::string endsWithText;
    bool checkText = false;
    int maximised = -1;
    bool typesAfter = false, unknownBoxFocus = false;
    std::string boxLetter;
    // A key ("z") typed at once after the act: the page it must reach (the control it shows the
    // focus on takes it). An act on a picker, and whether it typed the picker's name.
    std::string keyAfter;
    bool pickerAct = false, pickerTypes = false;
    Point clicks{-1, -1};  // where a press must click
    // A press on the desktop, which a window manager answers by taking the keyboard from the
    // program at a moment of its own (0.2 to 2 s after on a busy machine; a key typed meanwhile
    // reaches the program or not as the manager was quick): the walk looks at the keys once it has.
    bool keysLeave = false;
    closed.clear();
    // What a step expects is drawn on a screen at rest: the last act 350 ms ago at least, and the
    // same windows at the same places when looked at again; else the step is drawn once more, with
    // the same numbers, on what the screen shows then.
    const std::mt19937 drawn = random, drawnMore = extra;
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
      mustGo = XProgramWindow();
      moved = XProgramWindow();
      expect = kNone;
      answers.clear();
      silent.clear();
      raised.clear();
      ends = nullptr;
      endsWith.clear();
      endsWithText.clear();
      checkText = false;
      maximised = -1;
      typesAfter = unknownBoxFocus = false;
      boxLetter.clear();
      keyAfter.clear();
      keysLeave = false;
      pickerAct = false;
      pickerTypes = false;
      clicks = Point{-1, -1};
      const unsigned long focus = XInputFocus();
      const BoxKind* box = openBox();
      // Nothing holds the program's input but what the step is about: no menu, box or window the
      // page is still opening.
      const PickerKind* picker = openPicker();
      const bool free = menusBefore == 0 && pending.empty() && !picker;
      const bool modalUp = made["modal"] > 0;
      // The page window shown at `title` whose page answers the user at the point (page
      // coordinates), on the screen and under no other window of the program; where its page sits.
      const auto reachable = [&](const std::string& name, Point in, Point* at) {
        // (the page of the one window of its name: the test tells pages apart by their names)
        XProgramWindow w;
        if (made[name] != 1 || !Find(shown, "Walk " + name, &w) || !ready.count(w.title)) return false;
        Point origin{w.box.x + kWork.x, w.box.y + kWork.y};
        if (name == "plain" || name == "panel") {
          if (!unskinned_.known) return false;
          origin = Point{w.box.x + unskinned_.at.x, w.box.y + unskinned_.at.y};
        }
        *at = Point{origin.x + in.x, origin.y + in.y};
        return Alone(shown, w, at->x, at->y);
      };
      // What a click answers at a control of a page the user can reach.
      const auto clickAnswers = [&](const std::string& name, const Control& c) {
        if (c.kind == Control::kField) {
          if (focused[name] != c.id)
            answers.emplace_back(name + " focus " + c.id,
                                 [l = name + " focus " + c.id](const std::string& x) { return x == l; });
        } else {
          answers.emplace_back(name + " click " + c.id,
                               [l = name + " click " + c.id](const std::string& x) { return x == l; });
          if (std::string(c.id) == "done" || std::string(c.id) == "dismiss")
            answers.emplace_back("closed Walk " + name,
                                 [l = "closed Walk " + name](const std::string& x) { return x == l; });
        }
      };
      // (while the main window is minimised, the page restores it at a moment of its own, 1.2 s
      // after: the window it comes back over, or activated, may take a press or key drawn before,
      // and its activation between the press and the release of a caption button or a drag ends
      // the capture they hold, so the button does not act and the window stops where it was)
      const bool restoring = (mainBits & 2) != 0;
      // A click at a point of the page window `name` (page coordinates): what it must answer.
      const auto pageClick = [&](const std::string& name, Point in, const Control* c) {
        Point at;
        if (!free || restoring || !reachable(name, in, &at)) return;
        clicks = at;
        if (name == "main" && (modalUp || box)) {
          // Held: the page answers nothing, and its modal window comes up over it.
          silent = "main ";
          raised = modalUp ? "Walk modal" : box->title;
          if (modalUp && !ready.count("Walk modal")) raised.clear();
          return;
        }
        if (modalUp && name != "modal") return;  // (whether the modal window holds it is the program's)
        // The page takes the press where the user sees it: it knows where its window is.
        const std::string origin =
            name + " origin " + std::to_string(at.x - in.x) + " " + std::to_string(at.y - in.y);
        answers.emplace_back(origin, [origin](const std::string& l) { return l == origin; });
        if (c) clickAnswers(name, *c);
      };
      // The page window that takes typed keys now: the active one, with the keyboard, answering.
      const auto keyed = [&]() -> std::string {
        if (!foreground || active == "-" || active == "panel" || !free || box || restoring ||
            !ready.count("Walk " + active) || made[active] != 1)
          return "";
        XProgramWindow w;
        return Find(shown, "Walk " + active, &w) && w.id == focus ? active : "";
      };
      // What a key typed answers.
      const auto keyAnswers = [&](const std::string& key) {
        const BoxKind* b = box;
        XProgramWindow bw;
        if (b && *b->title && menusBefore == 0 && Find(shown, b->title, &bw) && bw.id == focus) {
          // A box with the keyboard (and no details window open: its loop takes no dialog keys).
          const bool details = std::any_of(shown.begin(), shown.end(), [&](const XProgramWindow& w) {
            return !w.popupMenu && !w.tooltip && w.id != bw.id && w.title.rfind("Walk ", 0) != 0;
          });
          if (details) {
            unknownBoxFocus = true;
            return;
          }
          // (unless the focus may be on the details button, which Return presses, or on the
          // drop-down list, which Return and Escape close when it is dropped)
          const bool list = std::string(b->name) == "list", withDetails = std::string(b->name) == "details";
          if (key == "Escape" && (boxFocusKnown || !list)) {
            ends = b;
            endsWith = b->escape;
          } else if (key == "Return" && (boxFocusKnown || (!list && !withDetails))) {
            ends = b;
            endsWith = b->buttons;
          } else if (key == "space" && boxFocusKnown && !b->field) {
            ends = b;
            endsWith = {b->byDefault};
          } else if (key.size() == 1 && b->field) {
            if (boxFocusKnown) boxLetter = key;
          } else if (key == "Tab" || key == "shift+Tab" || key == "space") {
            unknownBoxFocus = true;
          }
          return;
        }
        if (b) unknownBoxFocus = true;  // (the key may reach the box all the same)
        const std::string name = keyed();
        if (name.empty()) return;
        const std::vector<Control>& order = ControlsOf(name);
        const std::string now = focused[name];
        const auto it = std::find_if(order.begin(), order.end(), [&](const Control& c) { return now == c.id; });
        const auto line = [&](const std::string& l) {
          answers.emplace_back(l, [l](const std::string& x) { return x == l; });
        };
        if (key.size() == 1) {
          const std::string code = std::to_string(static_cast<int>(key[0]));
          answers.emplace_back(name + " key ... " + code, [=](const std::string& x) {
            return x.rfind(name + " key ", 0) == 0 && x.size() > code.size() + 1 &&
                   x.compare(x.size() - code.size() - 1, std::string::npos, " " + code) == 0;
          });
        } else if ((key == "Tab" || key == "shift+Tab") && !order.empty()) {
          const bool back = key != "Tab";
          if (it == order.end()) {
            line(name + " focus " + (back ? order.back().id : order.front().id));
          } else if (back ? it == order.begin() : it + 1 == order.end()) {
            line(name + " blur " + now);
          } else {
            line(name + " focus " + (back ? (it - 1)->id : (it + 1)->id));
          }
        } else if (it != order.end() && (key == "Return" ? it->kind != Control::kField : key == "space" && it->kind == Control::kButton)) {
          line(name + " click " + it->id);
          if (now == "done") line("closed Walk " + name);
        } else if (key == "alt+F4" && name != "main" && name != "notice") {
          line("closed Walk " + name);
        }
      };
      const int kind = pick(100);
      // (a picker shown draws from the further acts, most of them on the picker)
      const bool drawMore = more && (typeNext || (allActs && picker) || pickMore(100) < 35);
      if (drawMore) {
        const int k = typeNext ? 100 : pickMore(100);
        XProgramWindow bw;
        const bool boxShown = box && *box->title && Find(shown, box->title, &bw);
        if (typeNext) {
          static const char* const kTyped[] = {"b", "Tab", "Return"};
          const std::string key = kTyped[pickMore(3)];
          what = "key " + key + " (after the window's change)";
          act = [=] { Keys({key.c_str()}); };
          keyAnswers(key);
        } else if (allActs && menusBefore > 0 && k < 50) {
          // A menu chosen by keys, and at once a click on a button of the main window (where no
          // menu covers it).
          const int b = pickMore(kFirstButtons);
          const Point in = ButtonAt(b), at{main.box.x + kWork.x + in.x, main.box.y + kWork.y + in.y};
          what = std::string("Down, Return in the menu, at once a click on button ") + kButtons[b];
          act = [=] {
            Keys({"Down", "Return"});
            Click(at.x, at.y);
          };
          std::vector<XProgramWindow> under;
          for (const XProgramWindow& w : shown)
            if (!w.popupMenu) under.push_back(w);
          if (hasMain && menuFresh && keysWithMenu(all) && pending.size() == 1 && tracking() && !picker &&
              !modalUp && !restoring && made["main"] == 1 && ready.count("Walk main") &&
              Alone(under, main, at.x, at.y)) {
            answers.emplace_back("menu ended 101",
                                 [](const std::string& l) { return l.rfind("menu ended 101 ", 0) == 0; });
            const std::string origin =
                "main origin " + std::to_string(at.x - in.x) + " " + std::to_string(at.y - in.y);
            answers.emplace_back(origin, [origin](const std::string& l) { return l == origin; });
            clickAnswers("main", ControlsOf("main")[static_cast<size_t>(b)]);
          }
        } else if (allActs && picker && Find(shown, picker->title, &bw) && k < 70) {
          // A file picker: its name typed, Return, both at once, Escape, a click on its Cancel
          // button (at its bottom right); a key typed at once after it ended reaches the page.
          // (the name typed once and no more; the picker ended where its focus is not known)
          static const int kTypedActs[] = {1, 3, 4, 5}, kUnknownActs[] = {3, 4};
          const int a = !pickerKnown ? kUnknownActs[pickMore(2)] : pickerTyped ? kTypedActs[pickMore(4)] : pickMore(6);
          const bool folderPicker = std::string(picker->name) == "folder", keyNext = pickMore(2) == 0;
          const std::string typed = picker->typed;
          const PickerKind* p = picker;
          pickerAct = true;
          // (Cancel: the open and save pickers' 45 by 14 units at 290,167 of 340 by 212, the folder
          // picker's 48 by 14 at 167,180 of 220 by 200)
          const int cancelX =
              bw.box.x + bw.box.width - bw.box.width * (folderPicker ? 29 : 28) / (folderPicker ? 220 : 340);
          const int cancelY =
              bw.box.y + bw.box.height - bw.box.height * (folderPicker ? 13 : 38) / (folderPicker ? 200 : 212);
          const auto type = [=] {
            if (folderPicker) Keys({"Tab"});
            Type(typed);
          };
          // What the picker answers: the name typed (the whole path, quoted by the file pickers),
          // the folder it started in, none.
          const auto chosen = [&](const std::string& ending) {
            const std::string head = std::string("picked ") + p->name + " [";
            answers.emplace_back(head + "..." + ending + "]", [head, ending](const std::string& l) {
              if (l.rfind(head, 0) != 0 || l.back() != ']') return false;
              std::string path = l.substr(head.size(), l.size() - head.size() - 1);
              if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
              return path.size() > ending.size() &&
                     path.compare(path.size() - ending.size(), std::string::npos, ending) == 0;
            });
          };
          const auto cancelled = [&] {
            const std::string line = std::string("picked ") + p->name + " []";
            answers.emplace_back(line, [line](const std::string& l) { return l == line; });
          };
          bool ending = false;
          if (a == 0) {
            what = "type \"" + typed + "\" into " + bw.title;
            act = type;
            pickerTypes = true;
          } else if (a == 1 || a == 2) {
            what = std::string(a == 2 ? "type \"" + typed + "\", " : "") + "Return in " + bw.title;
            act = [=] {
              if (a == 2) type();
              Keys({"Return"});
            };
            if (pickerKnown && (pickerTyped != (a == 2))) {
              chosen(folderPicker ? "\\" + typed : typed);
              ending = true;
            } else if (pickerKnown && folderPicker && a == 1) {
              chosen("\\walk");
              ending = true;
            }
          } else if (a == 3) {
            what = "Escape in " + bw.title;
            act = [] { Keys({"Escape"}); };
            if (pickerKnown) {
              cancelled();
              ending = true;
            }
          } else {
            what = "click Cancel of " + bw.title + " at " + std::to_string(cancelX) + "," + std::to_string(cancelY);
            act = [this, cancelX, cancelY, keyNext] {
              if (keyNext) {
                ClickThenKey(cancelX, cancelY, "z");
              } else {
                Click(cancelX, cancelY);
              }
            };
            if (pickerKnown && OnTop(shown, bw, cancelX, cancelY)) {
              cancelled();
              ending = true;
            }
          }
          if (keyNext && a != 0) {
            what += ", at once key z";
            if (a < 4)
              act = [act] {
                act();
                XKeys("z");
              };
            // (the page that opened the picker has the keyboard after it, when it had it before)
            if (ending && bw.id == focus && hasMain && !modalUp && !restoring && made["main"] == 1 &&
                ready.count("Walk main") && pending.empty() && menusBefore == 0)
              keyAfter = "main";
          }
        } else if (boxShown && k < 60) {
          const int b = pickMore(allActs ? 11 : 8);
          static const char* const kBoxKeys[] = {"Escape", "Return", "Tab", "shift+Tab", "space", "x"};
          if (b >= 8) {
            // The box ended by its rightmost button, Return or Escape, and at once a key: it reaches
            // the control of the page that shows the focus.
            const int x = bw.box.x + bw.box.width - 40, y = bw.box.y + bw.box.height - 20;
            if (b == 8) {
              what = "click the rightmost button of " + bw.title + " at " + std::to_string(x) + "," +
                     std::to_string(y) + ", at once key z";
              act = [this, x, y] { ClickThenKey(x, y, "z"); };
              if (OnTop(shown, bw, x, y)) {
                ends = box;
                endsWith = {box->rightmost};
              }
            } else {
              const std::string key = b == 9 ? "Return" : "Escape";
              what = "key " + key + " in " + bw.title + ", at once key z";
              act = [=] {
                XKeys(key);
                XKeys("z");
              };
              keyAnswers(key);
            }
            if (!ends) unknownBoxFocus = true;
            if (ends && bw.id == focus && hasMain && !modalUp && !restoring && made["main"] == 1 &&
                ready.count("Walk main") && menusBefore == 0 && pending.size() == 1)
              keyAfter = "main";
          } else if (b < 6) {
            const std::string key = kBoxKeys[b];
            what = "key " + key + " in " + bw.title;
            act = [=] { Keys({key.c_str()}); };
            keyAnswers(key);
          } else {
            // (the check box and the details button sit at the bottom left of the box)
            const int x = b == 6 ? bw.box.x + 12 + pickMore(40) : bw.box.x + 8 + pickMore(std::max(1, bw.box.width - 16));
            const int y = b == 6 ? bw.box.y + bw.box.height - 10 - pickMore(30)
                                 : bw.box.y + 8 + pickMore(std::max(1, bw.box.height - 16));
            what = "click in " + bw.title + " at " + std::to_string(x) + "," + std::to_string(y);
            act = [=] { Click(x, y); };
            unknownBoxFocus = true;
          }
        } else if (hasMain && k < 30) {
          // (with all acts, half of the buttons clicked open the echo and prompt boxes and pickers)
          const int b = allActs && pickMore(2) ? kButtonCount - 5 + pickMore(5)
                                               : pickMore(allActs ? kButtonCount : kMoreButtons);
          const Point in = ButtonAt(b);
          what = std::string("click button ") + kButtons[b];
          act = [=] { Click(main.box.x + kWork.x + in.x, main.box.y + kWork.y + in.y); };
          pageClick("main", in, &ControlsOf("main")[static_cast<size_t>(b)]);
        } else if (k < 50) {
          std::vector<std::string> pages;
          for (const char* name : {"modal", "owned", "plain", "notice"}) {
            XProgramWindow w;
            if (Find(shown, std::string("Walk ") + name, &w)) pages.push_back(name);
          }
          if (pages.empty()) {
            what = "key c";
            act = [] { Keys({"c"}); };
            keyAnswers("c");
          } else {
            const std::string name = pages[static_cast<size_t>(pickMore(static_cast<int>(pages.size())))];
            const std::vector<Control>& controls = ControlsOf(name);
            const Control& c = controls[static_cast<size_t>(pickMore(static_cast<int>(controls.size())))];
            XProgramWindow w;
            Find(shown, "Walk " + name, &w);
            Point at{w.box.x + kWork.x + c.at.x, w.box.y + kWork.y + c.at.y};
            if (name == "plain") at = Point{w.box.x + unskinned_.at.x + c.at.x, w.box.y + unskinned_.at.y + c.at.y};
            what = "click " + std::string(c.id) + " of Walk " + name;
            act = [=] { Click(at.x, at.y); };
            pageClick(name, c.at, &c);
          }
        } else if (k < 70) {
          static const char* const kMoreKeys[] = {"Tab", "shift+Tab", "Return", "space", "Escape", "c"};
          const std::string key = kMoreKeys[pickMore(6)];
          what = "key " + key;
          act = [=] { Keys({key.c_str()}); };
          keyAnswers(key);
        } else if (hasMain && k < 88) {
          // The main window maximised, restored or minimised through its skin or the window manager.
          const int how = pickMore(Managed() ? 6 : 2);
          const bool able = free && !modalUp && !box && ready.count("Walk main") && !(mainBits & 2);
          const unsigned long id = main.id;
          typesAfter = true;
          if (how < 2) {
            const int x = main.box.x + main.box.width - (how == 0 ? 36 : 56), y = main.box.y + 14;
            what = std::string(how == 0 ? "maximise" : "minimise") + " button of Walk main";
            act = [=] { Click(x, y); };
            if (able && Alone(shown, main, x, y)) {
              if (how == 0) maximised = (mainBits & 1) ? 0 : 1;
              else answers.emplace_back("main minimised", [](const std::string& l) { return l == "main minimised"; });
            }
          } else if (how == 2) {
            what = "the window manager maximises Walk main";
            act = [=] { XAskMaximised(id); };
            if (able) maximised = 1;
          } else if (how == 3) {
            what = "the window manager restores Walk main";
            act = [=] { XAskRestored(id); };
            if (able) maximised = 0;
          } else if (how == 4) {
            what = "the window manager activates Walk main";
            act = [=] { XAskActive(id); };
          } else {
            what = "the window manager minimises Walk main";
            act = [=] { XAskMinimised(id); };
            if (able) answers.emplace_back("main minimised", [](const std::string& l) { return l == "main minimised"; });
          }
        } else {
          // A press on a page away from its controls.
          std::vector<XProgramWindow> pages;
          for (const XProgramWindow& w : framed)
            if (ControlsOf(w.title.size() > 5 ? w.title.substr(5) : "").size() || w.title == "Walk panel")
              pages.push_back(w);
          if (pages.empty()) {
            what = "key Tab";
            act = [] { Keys({"Tab"}); };
            keyAnswers("Tab");
          } else {
            const XProgramWindow w = pages[static_cast<size_t>(pickMore(static_cast<int>(pages.size())))];
            const std::string name = w.title.substr(5);
            const Point in{150 + pickMore(60), 120 + pickMore(20)};
            Point at{w.box.x + kWork.x + in.x, w.box.y + kWork.y + in.y};
            if (name == "plain" || name == "panel") at = Point{w.box.x + unskinned_.at.x + in.x, w.box.y + unskinned_.at.y + in.y};
            what = "click the page of " + w.title + " at " + std::to_string(in.x) + "," + std::to_string(in.y);
            act = [=] { Click(at.x, at.y); };
            bool unsure = false;
            const Control* hit = ControlAt(name, in, &unsure);
            if (name != "panel" && !unsure && in.y < w.box.height - 40 && in.x < w.box.width - 20) {
              pageClick(name, in, hit);
              if (!hit && !answers.empty() && !focused[name].empty())
                answers.emplace_back(name + " blur " + focused[name],
                                     [l = name + " blur " + focused[name]](const std::string& x) { return x == l; });
            }
          }
        }
      } else if (menusBefore > 0 && kind < 40) {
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
        const int b = pick(kFirstButtons);
        const Point at = ButtonAt(b);
        what = std::string("click button ") + kButtons[b];
        act = [=] { Click(main.box.x + kWork.x + at.x, main.box.y + kWork.y + at.y); };
        pageClick("main", at, &ControlsOf("main")[static_cast<size_t>(b)]);
      } else if (hasMain && kind < 60) {
        what = "click the field, type";
        act = [=] {
          Click(main.box.x + kWork.x + kField.x, main.box.y + kWork.y + kField.y);
          Keys({"a", "b"});
        };
        // (typed at once after the press, the keys reach the window if it had the keyboard before:
        // a window manager gives it to a window it activates only after the press; they reach the
        // field without one, as a window manager holds a press on a window until it has seen it,
        // and keys typed meanwhile come first)
        const bool hadKeys = keyed() == "main";
        if (box) unknownBoxFocus = true;  // (the keys may reach a box's field)
        pageClick("main", kField, &ControlsOf("main")[kButtonCount]);
        if (hadKeys && !answers.empty())
          for (const char* code : {"97", "98"}) {
            const std::string field = std::string("main key field ") + code, any = std::string(" ") + code;
            const bool managed = Managed();
            answers.emplace_back(managed ? "main key ... " + std::string(code) : field, [=](const std::string& x) {
              return managed ? x.rfind("main key ", 0) == 0 && x.size() > any.size() &&
                                   x.compare(x.size() - any.size(), std::string::npos, any) == 0
                             : x == field;
            });
          }
      } else if (hasMain && kind < 62) {
        what = "click the link";
        act = [=] { Click(main.box.x + kWork.x + kLink.x, main.box.y + kWork.y + kLink.y); };
        pageClick("main", kLink, &ControlsOf("main")[kButtonCount + 1]);
      } else if (!framed.empty() && kind < 72) {
        const XProgramWindow& w = framed[static_cast<size_t>(pick(static_cast<int>(framed.size())))];
        const int part = pick(5);
        // What the user expects of a caption is checked while nothing else holds the input: no box,
        // modal window or menu.
        // (a window without a title yet, a box being made, is clicked but expects nothing)
        const bool alone = free && !restoring && !w.title.empty() &&
                           std::all_of(shown.begin(), shown.end(), [](const XProgramWindow& o) {
                             return o.popupMenu || o.overrideRedirect || o.title == "Walk main" ||
                                    o.title == "Walk owned" || o.title == "Walk notice" || o.title == "Walk panel" ||
                                    o.title == "Walk plain" || o.title.empty();
                           });
        const bool skinned =
            w.title == "Walk main" || w.title == "Walk modal" || w.title == "Walk owned" || w.title == "Walk notice";
        const std::string name = w.title.rfind("Walk ", 0) == 0 ? w.title.substr(5) : "";
        // A press at a point of a page: on a control, or away from every control.
        const auto pressAt = [&](int x, int y) {
          if (name.empty() || name == "panel" || (!skinned && !unskinned_.known)) return;
          const Point origin = skinned ? Point{w.box.x + kWork.x, w.box.y + kWork.y}
                                       : Point{w.box.x + unskinned_.at.x, w.box.y + unskinned_.at.y};
          const Point in{x - origin.x, y - origin.y};
          if (in.x < 0 || in.y < 0 || in.x >= w.box.width - 2 * kWork.x || in.y >= w.box.height - kWork.y - 4) return;
          bool unsure = false;
          const Control* hit = ControlAt(name, in, &unsure);
          if (unsure) return;
          pageClick(name, in, hit);
          if (!hit && !answers.empty() && !focused[name].empty())
            answers.emplace_back(name + " blur " + focused[name],
                                 [l = name + " blur " + focused[name]](const std::string& x) { return x == l; });
        };
        // (the skins' buttons from the right edge: close 24, maximise 44, minimise 64; the unskinned
        // caption's close box at its right end, bare)
        if (part == 0) {
          what = "click the middle of " + w.title;
          act = [=] { Click(w.box.x + w.box.width / 2, w.box.y + w.box.height / 2 + 20); };
          pressAt(w.box.x + w.box.width / 2, w.box.y + w.box.height / 2 + 20);
        } else if (part == 1 && skinned) {
          what = "close button of " + w.title;
          act = [=] { Click(w.box.x + w.box.width - 16, w.box.y + 14); };
          if (alone && w.title != "Walk main" && ready.count(w.title) &&
              Alone(shown, w, w.box.x + w.box.width - 16, w.box.y + 14))
            mustGo = w;
        } else if (part == 2 && skinned && w.title != "Walk owned" && w.title != "Walk notice") {
          const bool maximise = pick(2);
          const int x = w.box.x + w.box.width - (maximise ? 36 : 56), y = w.box.y + 14;
          what = std::string(maximise ? "maximise" : "minimise") + " button of " + w.title;
          act = [=] { Click(x, y); };
          if (w.title == "Walk main" && free && !modalUp && !box && ready.count(w.title) && !(mainBits & 2) &&
              Alone(shown, w, x, y)) {
            if (maximise) maximised = (mainBits & 1) ? 0 : 1;
            else answers.emplace_back("main minimised", [](const std::string& l) { return l == "main minimised"; });
          }
          typesAfter = w.title == "Walk main";
        } else if (part == 3) {
          what = "drag the caption of " + w.title;
          const int y = skinned ? w.box.y + 12 : Managed() ? w.box.y - 10 : w.box.y + 10;
          const int dx = 30 - pick(60), dy = 20 - pick(40);
          act = [=] { Drag(w.box.x + w.box.width / 3, y, dx, dy); };
          if (alone && Alone(shown, w, w.box.x + w.box.width / 3, y) && w.box.width < 1200 && w.title != "Walk panel" &&
              !skinned && (std::abs(dx) > 8 || std::abs(dy) > 8)) {
            moved = w;
            moved.box.x += dx;
            moved.box.y += dy;
          }
        } else if (!skinned && !Managed()) {
          what = "close box of " + w.title;
          act = [=] { Click(w.box.x + w.box.width - 12, w.box.y + 11); };
          if (alone && ready.count(w.title) && Alone(shown, w, w.box.x + w.box.width - 12, w.box.y + 11))
            mustGo = w;
        } else {
          what = "click the top left of " + w.title;
          act = [=] { Click(w.box.x + 30, w.box.y + 40); };
          pressAt(w.box.x + 30, w.box.y + 40);
        }
      } else if (kind < 80) {
        const Point out = Outside(all);
        what = "press outside every window at " + std::to_string(out.x) + "," + std::to_string(out.y);
        act = [=] { Click(out.x, out.y); };
        if (menusBefore > 0) expect = kOutside;
        keysLeave = Managed() && menusBefore == 0;
      } else {
        static const char* const kKeys[] = {"Tab", "Return", "Escape", "a", "alt+F4", "space"};
        const char* key = kKeys[pick(6)];
        what = std::string("key ") + key;
        act = [=] { Keys({key}); };
        if (std::string(key) == "Escape" && menusBefore > 0 && keysWithMenu(all)) expect = kEscape;
        keyAnswers(key);
      }
      const bool expects = expect != kNone || mustGo.id || moved.id || !answers.empty() || !silent.empty() ||
                           ends || maximised >= 0 || !boxLetter.empty();
      if (!expects) break;
      // (a screen that will not come to rest, as a notice sliding in for a second and a half and
      // another after it, gets the act without what depends on where the windows are)
      if (round == 30) {
        mustGo = XProgramWindow();
        moved = XProgramWindow();
        answers.clear();
        silent.clear();
        raised.clear();
        ends = nullptr;
        maximised = -1;
        unknownBoxFocus = true;
        boxLetter.clear();
        break;
      }
      const std::set<std::string> pendingThen = pending;
      const std::map<std::string, int> pickersThen = pickersUp;
      const std::string activeThen = active;
      std::this_thread::sleep_until(
          std::max(lastAct + std::chrono::milliseconds(350),
                   std::chrono::steady_clock::now() + std::chrono::milliseconds(round ? 100 : 0)));
      absorb();
      if (pending == pendingThen && pickersUp == pickersThen && active == activeThen &&
          std::chrono::steady_clock::now() - lastOpen >= std::chrono::milliseconds(1500) && AtRest(all, Windows()))
        break;
      random = drawn;
      extra = drawnMore;
    }
    if (more && !typesAfter) typeNext = false;
    if (more && typesAfter) typeNext = true;
    if (unknownBoxFocus) boxFocusKnown = false;
    if (!boxLetter.empty()) boxTyped += boxLetter;
    if (ends && ends->field && boxFocusKnown) {
      checkText = true;
      endsWithText = boxTyped;
    }
    if (clicks.x >= 0) NoDoubleClick(clicks);
    // (what the test knows of the picker's focus: where it starts, or after the name typed once)
    if (pickerAct && pickerTypes) {
      if (pickerTyped) pickerKnown = false;
      pickerTyped = true;
    } else {
      pickerKnown = false;
    }
    menuFresh = false;
    const size_t heardBefore = heard.size();
    lines.clear();
    act();
    lastAct = std::chrono::steady_clock::now();
    done.push_back(what);
    taken();
    if (!Running()) return failure("the program ended\n" + Read(err_));
    if (keysLeave) Until([&] { return !OnProgramWindow(Windows(), XInputFocus()); }, 5000);
    // A menu ends on Escape (one level) and on a press outside it (all).
    if (expect == kEscape && !Until([&] { return MenusShown() < menusBefore; }, 3000))
      return failure("Escape did not end the menu");
    if (expect == kOutside && !Until([&] { return MenusShown() == 0; }, 3000))
      return failure("the press outside did not end the menu");
    // What the program draws, it answers: a close button closes, a drag on an unskinned caption
    // moves (a skin's caption moves by its own layers).
    XProgramWindow now;
    if (mustGo.id && !Until([&] { return !Find(mustGo.id, &now); }, 3000)) {
      // (which of the windows shown, bottom first, at the act)
      std::string places;
      for (const XProgramWindow& w : shown) {
        char place[160];
        std::snprintf(place, sizeof place, "\n  0x%lx %s at %d,%d %dx%d", w.id, w.title.c_str(), w.box.x, w.box.y,
                      w.box.width, w.box.height);
        places += place + std::string(w.id == mustGo.id ? " (this one)" : "");
      }
      return failure("the close button did not close " + mustGo.title + "; the windows shown:" + places);
    }
    // (a window whose page closed it meanwhile, as an act before the drag asked, is not moved)
    const auto closedByItsPage = [&](const XProgramWindow& w) {
      absorb();
      return std::find(closed.begin(), closed.end(), w.title) != closed.end() && !Find(w.id, &now);
    };
    if (moved.id && !Until(
                        [&] {
                          return closedByItsPage(moved) ||
                                 (Find(moved.id, &now) && std::abs(now.box.x - moved.box.x) <= 6 &&
                                  std::abs(now.box.y - moved.box.y) <= 6);
                        },
                        3000))
      return failure("the drag moved " + moved.title + " to " + std::to_string(now.box.x) + "," +
                     std::to_string(now.box.y) + ", not " + std::to_string(moved.box.x) + "," +
                     std::to_string(moved.box.y));
    // Every act is answered: what a click or key must do, the page says.
    for (const auto& answer : answers) {
      const auto said = [&] {
        absorb();
        return std::any_of(lines.begin(), lines.end(), answer.second);
      };
      if (!Until(said, 5000)) {
        std::string spoken;
        for (const std::string& l : lines)
          if (l.rfind("state ", 0) != 0) spoken += "\n    " + l;
        return failure("the program did not answer: no \"" + answer.first + "\" (the pages said:" + spoken + ")");
      }
      picked += answer.first.rfind("picked ", 0) == 0;
    }
    if (ends) {
      std::string ended;
      if (!Until(
              [&] {
                absorb();
                for (const std::string& l : lines)
                  if (l.rfind(std::string("box ") + ends->name + " ", 0) == 0) ended = l;
                return !ended.empty();
              },
              5000))
        return failure(std::string("the box ") + ends->title + " did not end");
      std::istringstream words(ended.substr(ended.find(' ', 4) + 1));
      int code = -1, result = -1;
      words >> code >> result;
      const size_t open = ended.find('['), close = ended.rfind(']');
      const std::string text = open == std::string::npos ? "" : ended.substr(open + 1, close - open - 1);
      if (code != 0 || !endsWith.count(result))
        return failure(std::string("the box ") + ends->title + " ended with " + ended);
      // (a prompt cancelled gives no text)
      if (checkText && (std::string(ends->name) != "prompt" || result == 1) && text != endsWithText)
        return failure(std::string("the box ") + ends->title + " gave \"" + text + "\", typed \"" + endsWithText + "\"");
      ++boxesEnded;
    }
    if (maximised >= 0 && !Until(
                              [&] {
                                absorb();
                                return static_cast<int>(mainBits & 1) == maximised;
                              },
                              3000))
      return failure(std::string("the main window is ") + (maximised ? "not maximised" : "still maximised"));
    // A key typed at once after a box, a picker or a menu ended reaches the page's control that
    // shows the focus.
    if (!keyAfter.empty()) {
      const std::string lost = keyReached(heardBefore, keyAfter);
      if (!lost.empty()) return failure("the key typed at once after the act " + lost);
      ++keysAtOnce;
    }
    // A window held by a modal window answers nothing, and its modal window comes up over it (and
    // takes the activation while the program is in the foreground).
    if (!silent.empty()) {
      absorb();
      for (const std::string& l : lines)
        if (l.rfind(silent, 0) == 0 && l.rfind("main minimised", 0) != 0)
          return failure("the main window answered while it was held: " + l);
      std::vector<XProgramWindow> listed = Windows();
      if (!raised.empty() && !UntilWindows(
                                 &listed,
                                 [&](const std::vector<XProgramWindow>& w) {
                                   absorb();
                                   int over = -1, under = -1;
                                   for (size_t i = 0; i < w.size(); ++i) {
                                     if (!w[i].box.mapped) continue;
                                     if (w[i].title == raised) over = static_cast<int>(i);
                                     if (w[i].title == "Walk main") under = static_cast<int>(i);
                                   }
                                   if (over < 0) return true;  // (it went meanwhile)
                                   const std::string by = raised.substr(5);
                                   return over > under && (!foreground || active == by || !made[by]);
                                 },
                                 3000))
        return failure(raised + " did not come up over the main window it holds (active: " + active + ")");
    }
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
    // (as many windows of a name are shown as its page made and did not close, or fewer)
    for (const std::string& title : closed) {
      const auto shownOf = [&](const std::vector<XProgramWindow>& now) {
        absorb();
        return std::count_if(now.begin(), now.end(),
                             [&](const XProgramWindow& w) { return w.box.mapped && w.title == title; }) <=
               made[title.substr(5)];
      };
      if (!UntilWindows(&all, shownOf, 3000)) return failure(title + " closed but is still shown");
    }
    // The keyboard is on the window the program made active: the active page's window, a menu the
    // program tracks, or, with a box or a picker open and no page active, a window that shows no
    // page (the box, the picker or a box of the picker's).
    const auto keyboardWhereActive = [&](const std::vector<XProgramWindow>& now) {
      absorb();
      if (!foreground) return true;
      const unsigned long focus = XInputFocus();
      const auto it = std::find_if(now.begin(), now.end(), [&](const XProgramWindow& w) { return w.id == focus; });
      if (it == now.end() || it->tooltip) return false;
      if (it->popupMenu && (tracking() || MenusShown(now) > 0)) return true;
      if (active == "-" && openBox()) return it->title.rfind("Walk ", 0) != 0 || it->title == openBox()->title;
      if (active == "-") return !openPicker() || it->title.rfind("Walk ", 0) != 0;
      return it->title == "Walk " + active;
    };
    if (!UntilWindows(&all, keyboardWhereActive, 3000)) {
      const auto named = [&](unsigned long id) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%lx", id);
        for (const XProgramWindow& w : all)
          if (w.id == id)
            return text + (" (" + (w.title.empty() ? std::string("a window without a title") : w.title) + ")");
        return std::string(text);
      };
      const auto since = [&] {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastAct).count());
      };
      char text[160];
      const unsigned long focus = XInputFocus();
      std::snprintf(text, sizeof text, "the program made %s active, but the keyboard is on ", active.c_str());
      std::string what = text + named(focus) + " " + since() + " ms after the act";
      // Late or never: the keyboard and the program's activation as they move over 15 s more.
      std::string moves;
      unsigned long was = focus;
      std::string activeWas = active;
      const bool late = UntilWindows(
          &all,
          [&](const std::vector<XProgramWindow>& now) {
            const bool there = keyboardWhereActive(now);
            const unsigned long on = XInputFocus();
            if (on != was || active != activeWas)
              moves += "\n    at " + since() + " ms: the keyboard on " + named(on) + ", " + active + " active";
            was = on;
            activeWas = active;
            return there;
          },
          15000);
      what += !late        ? "; it never came in 15 s more"
              : foreground ? "; it came late, " + since() + " ms after the act"
                           : "; the program lost the foreground " + since() + " ms after the act";
      what += moves.empty() ? ", nothing moved meanwhile" : ", meanwhile:" + moves;
      // (the screen layer's focus news, when the program traces them)
      std::istringstream traced(Read(err_));
      std::vector<std::string> news;
      for (std::string line; std::getline(traced, line);)
        if (line.find("zelcc presses") != std::string::npos && line.find("button") == std::string::npos &&
            line.find("key ") == std::string::npos)
          news.push_back(line);
      if (!news.empty()) what += "\nthe screen's last news of the focus:";
      for (size_t i = news.size() > 20 ? news.size() - 20 : 0; i < news.size(); ++i) what += "\n    " + news[i];
      return failure(what);
    }
    const std::string errors = Read(err_);
    if (errors.find("refused request") != std::string::npos) return failure("X errors:\n" + errors);
    // After every step: while a page's window is active with the keyboard, and no menu, box or
    // picker is open, a key typed reaches the control the page shows the focus on (a letter, which
    // none of the pages acts on). Looked at on a screen at rest: a window opened lately shows and
    // takes the activation once its page has loaded.
    const auto keysGoTo = [&]() -> std::string {
      absorb();
      if (!foreground || active == "-" || active == "panel" || !pending.empty() || openPicker() || tracking() ||
          (mainBits & 2) || made[active] != 1 || !ready.count("Walk " + active))
        return "";
      const std::vector<XProgramWindow> now = Windows();
      XProgramWindow w;
      if (MenusShown(now) > 0 || !Find(now, "Walk " + active, &w) || w.id != XInputFocus()) return "";
      return active;
    };
    if (!keysGoTo().empty()) {
      std::vector<XProgramWindow> before = Windows();
      Until(
          [&] {
            if (std::chrono::steady_clock::now() - lastOpen < std::chrono::milliseconds(1500)) return false;
            Sleep(60);
            std::vector<XProgramWindow> after = Windows();
            const bool still = AtRest(before, after);
            before = std::move(after);
            return still;
          },
          3000, 100);
      const std::string page = keysGoTo();
      if (!page.empty()) {
        const size_t from = heard.size();
        XKeys("z");
        const std::string lost = keyReached(from, page);
        if (!lost.empty()) return failure("a key typed after the step " + lost);
        ++keysChecked;
      }
    }
  }
  StopProgram();
  std::printf("walk: seed %u, %d steps: the key reached the focus after %d, at once after %d acts; %d boxes ended, "
              "%d pickers answered\n",
              seed, steps, keysChecked, keysAtOnce, boxesEnded, picked);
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

int Steps(int otherwise) {
  return std::getenv("ZELCC_WALK_STEPS") ? std::atoi(std::getenv("ZELCC_WALK_STEPS")) : otherwise;
}

// A busy loop on every core but one, as a full test run keeps the machine (some faults show only
// then: a thread of the program that runs late).
class Load {
 public:
  Load() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 1; i < cores; ++i) {
      const pid_t busy = fork();
      if (busy == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      if (busy > 0) busy_.push_back(busy);
    }
  }
  ~Load() {
    for (pid_t busy : busy_) {
      kill(busy, SIGKILL);
      waitpid(busy, nullptr, 0);
    }
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::vector<pid_t> busy_;
};

TEST_P(Walk, EveryActIsAnswered) {
  const int steps = Steps(300);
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

TEST_P(Walk, EveryActIsAnsweredUnderLoad) {
  const Load load;
  const unsigned seed = GetParam() == Desktop::Bare ? 3u : 4u;
  EXPECT_EQ("", RunWalk(seed, Steps(150), 1));
}

// The shortest failing prefixes of walks that found faults, kept as cases of their own.
TEST_P(Walk, PrefixesThatFoundFaults) {
  const struct {
    Desktop desktop;
    unsigned seed;
    int steps;
    bool more;  // the walk with the acts added since (boxes, the keyboard, the window manager)
    const char* fault;
  } kCases[] = {
      {Desktop::Bare, 1, 3, false, "a click on the close box of an unskinned caption reached no window"},
      {Desktop::Bare, 1, 27, false, "a menu that had the keyboard went and left the X focus on none"},
      {Desktop::Openbox, 104, 293, false, "a menu tracked again from its own loop went on, and Escape no longer ended it"},
      {Desktop::Openbox, 8, 14, false,
       "the skin's maximise reached the window manager before the window's size: the manager's size made SDL "
       "move the shaped window off the screen, and the manager restored it there"},
      {Desktop::Openbox, 12, 136, false,
       "a double click restored the maximised window away from the pointer, the release reached no window and "
       "stayed down for the program: the next move dragged the window off the screen"},
      {Desktop::Openbox, 13, 50, true,
       "a press on the notice, slid in without the activation, left the program deaf to every later click"},
  };
  int run = 100;
  for (const auto& c : kCases) {
    if (c.desktop != GetParam()) continue;
    SCOPED_TRACE(c.fault);
    EXPECT_EQ("", RunWalk(c.seed, c.steps, ++run, c.more ? kMoreActs : kFirstActs));
    StopProgram();
  }
}

// A menu opened by the mouse and one the page tracks with the keyboard ("takefocus visible") end on
// a press outside every window (without a window manager too) and leave no grab of the program's;
// the keyboard's menu takes its keys, also when the click that opened it brought the program back.
// The menu's button clicked again right after the keys chose an item, even at once, is clicked: its
// press is no double click with the press that opened the menu (a page answers that with no click).
TEST_P(Walk, MenusEndOnAPressOutsideEveryWindow) {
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
    bool again;  // with the keys: the button is clicked again at once, and its menu ended by a press outside
  } kSteps[] = {{4, false, false}, {5, true, false}, {5, false, false}, {4, false, false},
                {5, true, false},  {5, true, true},  {4, true, true}};
  const auto count = [&](const std::string& text) {  // the log's lines with the text
    const std::string log = Read(log_);
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(std::string(kButtons[step.button]) + (step.keys ? ", keys" : ", press outside") +
                 (step.again ? ", clicked again at once" : ""));
    const Point at = ButtonAt(step.button);
    const std::string clicked = std::string("walk: main click ") + kButtons[step.button] + "\r";
    const int chosen = count("walk: menu ended 101 "), clicks = count(clicked);
    // (where the window is now: a window manager places a new window after it is mapped)
    ASSERT_TRUE(Find("Walk main", &main));
    const Point button{main.box.x + kWork.x + at.x, main.box.y + kWork.y + at.y};
    Click(button.x, button.y);
    ASSERT_TRUE(Until([&] { return MenusShown() > 0; }, 5000)) << "the menu did not show";
    Sleep(300);
    ASSERT_GT(MenusShown(), 0) << "the menu ended by itself";
    if (step.keys) {
      Keys({"Down", "Return"});
      if (step.again) Click(button.x, button.y);
      EXPECT_TRUE(Until([&] { return count("walk: menu ended 101 ") > chosen; }, 3000))
          << "the keys did not choose the item";
    }
    if (step.again) {
      ASSERT_TRUE(Until([&] { return count(clicked) == clicks + 2 && MenusShown() > 0; }, 5000))
          << "the click right after the keys was not answered";
      Sleep(300);
      const Point out = Outside(Windows());
      Click(out.x, out.y);
    } else if (!step.keys) {
      const Point out = Outside(Windows());
      Click(out.x, out.y);
    }
    EXPECT_TRUE(Until([&] { return MenusShown() == 0; }, 3000)) << "the menu did not end";
    EXPECT_TRUE(Until([&] { return XPointerGrabbable() && XKeyboardGrabbable(); }, 3000)) << "a grab stays";
  }
  EXPECT_EQ(Read(err_).find("refused request"), std::string::npos) << Read(err_);
}

// A key typed at once after the key or click that ended a box reaches the page's button that
// opened it (the focus the page shows), beside a busy loop on every core but one: the echo and
// prompt boxes and a message box, ended by Return, Escape and a click on their rightmost button.
// ZELCC_WALK_ROUNDS sets the rounds (4).
TEST_P(Walk, AKeyTypedAtOnceAfterABoxEndedReachesThePage) {
  StartProgram(300);
  XProgramWindow main;
  ASSERT_TRUE(Until([&] { return Find("Walk main", &main); }, 60000)) << "the main window did not show\n" << Read(err_);
  ASSERT_TRUE(Until([&] { return Read(log_).find("walk: main ready") != std::string::npos; }, 20000));
  const Load load;
  const int rounds = std::getenv("ZELCC_WALK_ROUNDS") ? std::atoi(std::getenv("ZELCC_WALK_ROUNDS")) : 4;
  const auto count = [&](const std::string& text) {
    const std::string log = Read(log_);
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  int lost = 0, tried = 0;
  std::string lostHow;
  for (int round = 0; round < rounds; ++round) {
    for (const char* name : {"echo", "prompt", "details"}) {
      for (const char* how : {"Return", "Escape", "click"}) {
        const BoxKind* kind = BoxNamed(name);
        const int index = static_cast<int>(std::find_if(kButtons, kButtons + kButtonCount,
                                                        [&](const char* b) { return std::string(b) == name; }) -
                                           kButtons);
        ASSERT_TRUE(Find("Walk main", &main));
        const Point at = ButtonAt(index);
        const std::string ended = std::string("walk: box ") + name + " ", typed = std::string("walk: main key ") + name + " 122";
        const int endedBefore = count(ended), typedBefore = count(typed);
        NoDoubleClick({main.box.x + kWork.x + at.x, main.box.y + kWork.y + at.y});
        Click(main.box.x + kWork.x + at.x, main.box.y + kWork.y + at.y);
        XProgramWindow box;
        if (!Until([&] { return Find(kind->title, &box) && XInputFocus() == box.id; }, 10000)) {
          std::string windows;
          for (const XProgramWindow& w : Windows()) {
            char id[24];
            std::snprintf(id, sizeof id, "0x%lx", w.id);
            windows += std::string("\n  ") + id + " \"" + w.title + "\"" + (w.box.mapped ? " shown" : "");
          }
          FAIL() << name << " did not show with the keyboard (it is on 0x" << std::hex << XInputFocus()
                 << "):" << windows;
        }
        // (clicked where it shows at rest: a box may take the keyboard before it is put in its place)
        Until(
            [&] {
              const XProgramWindow was = box;
              Sleep(100);
              return Find(kind->title, &box) && box.box.x == was.box.x && box.box.y == was.box.y &&
                     box.box.x >= 0 && box.box.y >= 0;
            },
            5000);
        Sleep(300);
        if (std::string(how) == "click") {
          ClickThenKey(box.box.x + box.box.width - 40, box.box.y + box.box.height - 20, "z");
        } else {
          XKeys(how);
          XKeys("z");
        }
        ASSERT_TRUE(Until([&] { return count(ended) > endedBefore; }, 10000)) << name << " did not end by " << how;
        ++tried;
        if (!Until([&] { return count(typed) > typedBefore; }, 3000)) {
          ++lost;
          lostHow += std::string(" ") + name + "/" + how;
          // (the page takes keys again: its button is clicked at the next round)
        }
      }
    }
  }
  std::printf("walk: a key at once after a box reached the page %d of %d times\n", tried - lost, tried);
  EXPECT_EQ(0, lost) << "lost after:" << lostHow << "\n" << Read(log_).substr(Read(log_).size() > 3000 ? Read(log_).size() - 3000 : 0);
}

INSTANTIATE_TEST_SUITE_P(, Walk, ::testing::Values(Desktop::Bare, Desktop::Openbox),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                           return info.param == Desktop::Bare ? "Bare" : "Openbox";
                         });

}  // namespace
