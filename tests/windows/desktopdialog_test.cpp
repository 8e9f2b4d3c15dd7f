// Boxes, modal windows and narrow skinned windows on a desktop, bare and under a window manager:
// what their frames let a user do, which window a click on a held owner brings up, and what a
// narrow caption of the demo's skin shows.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/files.h>
#include <platform/msgbox.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/hosthooks.h"
#include "browser/hostservices.h"
#include "browser/siteservices.h"
#include "desktopfixture.h"
#include "msgboxfixture.h"
#include "package/classfiles.h"
#include "package/definitions.h"
#include "paint/skinhelpers.h"
#include "paint/skinreader.h"
#include "paint/textout.h"
#include "script/pickers.h"
#include "test_tree.h"
#include "windows/messagebox.h"
#include "windows/subclass.h"
#include "windows/windowclass.h"

using namespace desktoptest;
using namespace toptest;

namespace {

class Dialogs : public OnDesktop {
 protected:
  void SetUp() override {
    OnDesktop::SetUp();
    if (IsSkipped()) return;
    ZELInstallHostServices();
    ZELInstallMessageBoxes();
    ZelccSetInteractive(TRUE);
    wintest::Entry("desk\\a.htm", std::string(kInputPage).insert(6, "<title>a</title>"));
    wintest::Entry("desk\\b.htm", std::string(kInputPage).insert(6, "<title>b</title>"));
    wintest::Entry("desk\\c.htm", std::string(kInputPage).insert(6, "<title>c</title>"));
  }
  void TearDown() override {
    msgboxtest::g_act = nullptr;
    msgboxtest::StopWatchdog();
    while (HWND box = msgboxtest::OwnBox()) DestroyWindow(box);
    OnDesktop::TearDown();
  }
};

// The width of a caption's title in a bold font of the system's face.
LONG BoldWidth(const std::string& text) {
  RECT r{0, 0, 32767, 32767};
  ZELTextOutContext blend;
  TextOutContextInit(&blend, nullptr);
  ZELTextOut(nullptr, &blend, text.c_str(), &r, GetSystemFontName(), GetSystemFontSize(), 700, 0xFF000000,
             ZELTEXT_MEASURE);
  return r.right - r.left;
}

// An unskinned box has a caption and a close box only: the desktop neither sizes nor maximises
// it (its size hints hold it at its size), and it is wide enough for the caption to show its
// title beside the caption's icon and close box.
TEST_P(Dialogs, AnUnskinnedBoxKeepsItsSizeAndIsWideEnoughForItsTitle) {
  const std::string title = "ZELCC Demo - a box";
  struct Seen {
    std::vector<long> hints;
    std::vector<std::string> actions;
    XBox before, after;
    SIZE client{0, 0};
    bool mapped = false;
  } seen;
  msgboxtest::WhenShown([&](HWND box) {
    seen.mapped = Mapped(box);
    const unsigned long x = XOf(box);
    Until([&] { return XCardinals(x, "WM_NORMAL_HINTS").size() >= 9; });
    seen.hints = XCardinals(x, "WM_NORMAL_HINTS");
    if (Managed()) {
      Until([&] { return !XAtoms(x, "_NET_WM_ALLOWED_ACTIONS").empty(); });
      seen.actions = XAtoms(x, "_NET_WM_ALLOWED_ACTIONS");
    }
    RECT client{};
    GetClientRect(box, &client);
    seen.client = {client.right, client.bottom};
    XGeometry(x, &seen.before);
    // A user (or a tool) asks the window manager for another size: the box keeps its own.
    if (Managed()) {
      Xdo("xdotool windowsize " + std::to_string(x) + " 600 400");
      Settle(500);
      XGeometry(x, &seen.after);
    }
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  ZELMessageBoxCreate(nullptr, "Hi", nullptr, title.c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(seen.mapped);
  // flags, x, y, width, height, then the least and the largest size
  ASSERT_GE(seen.hints.size(), 9u);
  constexpr long kMinSize = 16, kMaxSize = 32;
  EXPECT_EQ(kMinSize | kMaxSize, seen.hints[0] & (kMinSize | kMaxSize));
  EXPECT_EQ(seen.before.width, seen.hints[5]);
  EXPECT_EQ(seen.before.height, seen.hints[6]);
  EXPECT_EQ(seen.hints[5], seen.hints[7]) << "least and largest width";
  EXPECT_EQ(seen.hints[6], seen.hints[8]) << "least and largest height";
  if (Managed()) {
    EXPECT_EQ(seen.before.width, seen.after.width);
    EXPECT_EQ(seen.before.height, seen.after.height);
    for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
      EXPECT_FALSE(Has(seen.actions, action)) << action;
    EXPECT_TRUE(Has(seen.actions, "_NET_WM_ACTION_CLOSE"));
    EXPECT_TRUE(Has(seen.actions, "_NET_WM_ACTION_MOVE"));
  }
  // The title, the caption's icon and its close box side by side, though "Hi" and its button
  // alone would make a narrower box.
  EXPECT_GE(seen.client.cx, BoldWidth(title) + GetSystemMetrics(SM_CXSMICON) + GetSystemMetrics(SM_CXSIZE));
}

// The demo's box over a window of its page: a message, an edit field, a details button, a check
// box that starts checked, and "Sim" and "Não" ("Não" the default).
INT_PTR DemoBox(HWND owner, LONG* check = nullptr) {
  return ZELMessageBoxCreate(owner, "Go on with the demo?", "Details, \"The program draws this box itself.\"",
                             "ZELCC Demo", 4, 0, nullptr, nullptr, nullptr, "EDIT, -1, 20, 0, \"your name\"",
                             "Remember the answer, true", nullptr, nullptr, check, nullptr, nullptr, nullptr);
}

// The keys a user types after clicking the box's check box reach the box's controls: Return
// presses the default button, Tab and Shift+Tab move between the controls, Space turns the check
// box, Escape closes. The keys are the X server's, handled by the box's own loop.
TEST_P(Dialogs, KeysAfterAClickOnTheCheckBoxAnswer) {
  HWND owner = Open(0, "desk\\a.htm");
  ASSERT_TRUE(owner);
  Skin(owner);
  SetForegroundWindow(owner);
  ASSERT_TRUE(Mapped(owner));
  const struct {
    const char* keys;
    INT_PTR result;
    LONG check;  // the click took the check away
  } cases[] = {
      {"Return", 7, 0},
      {"Tab Return", 6, 0},
      {"Tab shift+Tab space Return", 7, 1},
      {"Escape", 8, 0},
  };
  for (const auto& c : cases) {
    bool clicked = false;
    msgboxtest::WhenShown([&](HWND box) {
      if (!Mapped(box)) return;
      RECT check{};
      GetWindowRect(GetDlgItem(box, ZELMB_CHECKBOX), &check);
      Click({check.left + 8, (check.top + check.bottom) / 2});
      // The press reaches the box when the screen's thread and the box's loop have run: waited for, not timed.
      clicked = Until([&] { return GetFocus() == GetDlgItem(box, ZELMB_CHECKBOX); }, 10000);
      // Typed now, handled by the box's loop once this returns.
      Xdo(std::string("xdotool key --delay 50 ") + c.keys);
    });
    LONG check = -1;
    EXPECT_EQ(c.result, DemoBox(owner, &check)) << c.keys;
    EXPECT_TRUE(clicked) << c.keys << ": the click did not give the check box the focus";
    EXPECT_EQ(c.check, check) << c.keys;
  }
}

// The ink of a window manager's caption: for each column of the window's frame, the pixels of its
// title band that stand out from the band's colour on their row (its most common one there).
std::vector<int> CaptionInk(unsigned long window) {
  XBox client;
  const std::vector<long> frame = XCardinals(window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
  if (!XGeometry(window, &client) || frame.size() < 4 || frame[2] < 8) return {};
  const int left = client.x - static_cast<int>(frame[0]), right = client.x + client.width + static_cast<int>(frame[1]);
  std::vector<int> ink(static_cast<size_t>(right - left), 0);
  for (int y = client.y - static_cast<int>(frame[2]) + 2; y < client.y - 2; ++y) {
    const std::vector<unsigned long> row = XRow(y, right);
    if (row.size() < static_cast<size_t>(right)) return {};
    std::map<unsigned long, int> counts;
    for (int x = left; x < right; ++x) ++counts[row[static_cast<size_t>(x)]];
    const unsigned long band =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    for (int x = left; x < right; ++x) {
      const unsigned long p = row[static_cast<size_t>(x)];
      int distance = 0;
      for (int shift : {0, 8, 16})
        distance += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((band >> shift) & 0xFF));
      if (distance > 96) ++ink[static_cast<size_t>(x - left)];
    }
  }
  return ink;
}

// Under a window manager the box is wide enough for the manager's caption to show its title
// whole: the title drawn in the box's caption is the drawing of the same title in a wide window's.
TEST_P(Dialogs, TheDesktopsCaptionShowsTheBoxsTitleWhole) {
  if (!Managed()) GTEST_SKIP() << "on a bare server the program draws its caption (its width is checked above)";
  // The title as the manager draws it with room to spare, in the active window's colours.
  const unsigned long wide = XMapTitled("ZELCC Demo", 600, 100);
  ASSERT_TRUE(Until([&] { return XFramed(wide) && XInputFocus() == wide; }));
  Settle(300);
  const std::vector<int> reference = CaptionInk(wide);
  XDropProbe(wide);
  ASSERT_GT(reference.size(), 200u);
  // Its title: the ink in the caption's middle, away from the icon and the buttons.
  size_t first = reference.size(), last = 0;
  for (size_t x = 60; x + 100 < reference.size(); ++x) {
    if (!reference[x]) continue;
    first = std::min(first, x);
    last = x;
  }
  ASSERT_LT(first, last) << "no title in the reference's caption";
  const std::vector<int> title(reference.begin() + static_cast<long>(first),
                               reference.begin() + static_cast<long>(last) + 1);

  HWND owner = Open(0, "desk\\a.htm");
  ASSERT_TRUE(owner);
  Skin(owner);
  SetForegroundWindow(owner);
  ASSERT_TRUE(Mapped(owner));
  std::vector<int> ink;
  msgboxtest::WhenShown([&](HWND box) {
    const unsigned long x = XOf(box);
    if (Mapped(box) && Until([&] { return XInputFocus() == x; })) {
      Settle(300);
      ink = CaptionInk(x);
    }
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  DemoBox(owner);
  ASSERT_GE(ink.size(), title.size());
  bool whole = false;
  for (size_t at = 0; at + title.size() <= ink.size() && !whole; ++at) {
    whole = true;
    for (size_t i = 0; i < title.size() && whole; ++i) whole = std::abs(ink[at + i] - title[i]) <= 1;
  }
  EXPECT_TRUE(whole) << "the caption shows the title cut (" << ink.size() << " pixels wide, the title " << title.size()
                     << ")";
}

// Under a window manager the box's frame offers to minimise it, whatever the box tells the manager
// (openbox offers it to every framed window of a normal, dialog or utility kind), and the manager
// takes the box's owner down with it. Neither is minimised: a window held by its modal box stays
// with it on the screen, the box keeps the keyboard and answers.
TEST_P(Dialogs, AMinimiseFromTheDesktopLeavesTheBoxAndItsOwnerOnTheScreen) {
  if (!Managed()) GTEST_SKIP() << "without a window manager only the program minimises windows";
  // A window with a taskbar button, as the demo's own.
  HWND owner = Open(WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE | WB_SYSTEMAPPWINDOW, "desk\\a.htm");
  ASSERT_TRUE(owner);
  Skin(owner);
  SetForegroundWindow(owner);
  ASSERT_TRUE(Mapped(owner));
  bool clicked = false, back = false;
  msgboxtest::WhenShown([&](HWND box) {
    const unsigned long x = XOf(box);
    if (!Mapped(box) || !Until([&] { return XInputFocus() == x; })) return;
    Settle(300);
    // The caption's buttons, read from its pixels: runs of ink from the right, the third is the
    // minimise button (close, maximise, minimise).
    const std::vector<int> ink = CaptionInk(x);
    const std::vector<long> frame = XCardinals(x, "_NET_FRAME_EXTENTS");
    std::vector<std::pair<int, int>> runs;  // [first, last] columns
    for (int column = static_cast<int>(ink.size()) - 1 - static_cast<int>(frame.empty() ? 0 : frame[1]); column >= 0;
         --column) {
      if (!ink[static_cast<size_t>(column)]) continue;
      if (!runs.empty() && runs.back().first - column <= 2) {
        runs.back().first = column;
      } else {
        runs.push_back({column, column});
      }
    }
    if (runs.size() < 4 || frame.size() < 4) return;
    const RECT client = XRect(box);
    const int left = client.left - static_cast<int>(frame[0]);
    Click({left + (runs[2].first + runs[2].second) / 2, client.top - static_cast<int>(frame[2]) / 2});
    clicked = true;
    // (the manager takes the windows off the screen for a moment)
    Settle(1500);
    back = Until([&] {
      XBox b, o;
      return XGeometry(x, &b) && b.mapped && XGeometry(XOf(owner), &o) && o.mapped && XInputFocus() == x &&
             GetActiveWindow() == box;
    });
    Xdo("xdotool key Return");
  });
  EXPECT_EQ(7, DemoBox(owner)) << "the box did not answer Return";
  EXPECT_TRUE(clicked) << "no minimise button found";
  EXPECT_TRUE(back) << "the box or its owner stayed off the screen, or the box lost the keyboard";
}

// The details window opens under the box, within the box's width: its text is wrapped rather
// than carried past the box's edge.
TEST_P(Dialogs, TheDetailsWindowLiesUnderTheBoxWithinItsWidth) {
  HWND owner = Open(0, "desk\\a.htm");
  ASSERT_TRUE(owner);
  Skin(owner);
  SetForegroundWindow(owner);
  ASSERT_TRUE(Mapped(owner));
  // Where a window is on the screen with the window manager's frame, if it has one.
  const auto outer = [&](HWND window) {
    RECT r = XRect(window);
    const std::vector<long> frame = XCardinals(XOf(window), "_NET_FRAME_EXTENTS");
    if (frame.size() >= 4) {
      r.left -= frame[0];
      r.right += frame[1];
      r.top -= frame[2];
      r.bottom += frame[3];
    }
    return r;
  };
  RECT box{}, details{};
  bool opened = false;
  msgboxtest::WhenShown([&](HWND window) {
    if (!Mapped(window)) return;
    box = outer(window);
    RECT button{};
    GetWindowRect(GetDlgItem(window, ZELMB_DETAILS), &button);
    // The details loop runs inside the button's command: the window is looked at from there, once
    // it is there (or after 3 s).
    static std::function<void(HWND)> look;
    static int tries;
    tries = 0;
    look = [&](HWND window2) {
      std::pair<HWND, HWND> found{window2, nullptr};
      EnumWindows(
          [](HWND w, LPARAM p) {
            auto* f = reinterpret_cast<std::pair<HWND, HWND>*>(p);
            if (GetWindow(w, GW_OWNER) == f->first && IsWindowVisible(w)) f->second = w;
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&found));
      if (!found.second && ++tries < 300) return msgboxtest::WhenShown(look);
      if (found.second && Mapped(found.second)) {
        opened = true;
        details = outer(found.second);
      }
      PostMessageA(window2, WM_COMMAND, IDCANCEL, 0);
    };
    msgboxtest::WhenShown(look);
    Click({(button.left + button.right) / 2, (button.top + button.bottom) / 2});
  });
  ZELMessageBoxCreate(owner, "Go on with the demo?",
                      "Details, \"The program draws this box itself, with its own buttons, fields and texts.\"",
                      "ZELCC Demo", 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
  ASSERT_TRUE(opened) << "no details window";
  EXPECT_GE(details.left, box.left);
  EXPECT_LE(details.right, box.right) << "the details window sticks out past the box";
  EXPECT_GE(details.top, box.bottom) << "the details window lies over the box";
  EXPECT_LE(details.top, box.bottom + 4) << "the details window is not under the box";
}

// A window that a page opens modal over its own window holds that window: it is transient for it
// and modal to the desktop, and a click on the held window reaches nothing in its page but brings
// the modal window up with the focus, also when another window of the owner (a follower) lies
// above it.
TEST_P(Dialogs, AClickOnAHeldOwnerBringsItsModalWindowUp) {
  Write(Host("modal.hdc"),
        "@define #modalWindow\r\n"
        "\tframe\r\n\t\twork\r\n\t\t\tarea: 4,24,4,4\r\n"
        "\tlayer1\r\n\t\ttype: vector\r\n"
        "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF102030\r\n");
  std::string described;
  ASSERT_TRUE(ZELPreprocessScript(this, Sys("modal.hdc").c_str(), 0, &described));
  HWND owner = Open(0, "desk\\a.htm");
  ASSERT_TRUE(owner);
  Skin(owner);
  SetWindowPos(owner, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  SetForegroundWindow(owner);
  // A window of the owner's that follows it, below its right half.
  HWND follower = Open(0, "desk\\b.htm");
  ASSERT_TRUE(follower);
  Skin(follower);
  SetWindowLongPtrA(follower, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  SetWindowPos(follower, nullptr, kWindowAt.x + 200, kWindowAt.y + 310, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(Mapped(owner) && Mapped(follower));

  ASSERT_EQ(0, Script(owner, u"ZELNewWindow",
                      {Window(owner), Text(wintest::Url("desk\\b.htm")), Text("Modal"), Number(-1), Number(-1),
                       Number(200), Number(120), Number(0), Number(0), Text("modal"), Text(described + "#modalWindow"),
                       Number(WB_MODAL | WB_VISIBLE), Text("")}));
  HWND modal = ZELGetWindowParam(owner)->modalChild;
  ASSERT_TRUE(modal && IsWindow(modal));
  windows_.push_back(modal);
  // It shows itself where it wants to be, activated (as the demo's modal page does).
  SetWindowPos(modal, nullptr, kWindowAt.x + 250, kWindowAt.y + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetForegroundWindow(modal);
  ASSERT_TRUE(Mapped(modal));
  ASSERT_TRUE(Until([&] { return GetActiveWindow() == modal; }));
  EXPECT_EQ(XOf(owner), XTransientFor(XOf(modal)));
  EXPECT_TRUE(Until([&] { return Has(XAtoms(XOf(modal), "_NET_WM_STATE"), "_NET_WM_STATE_MODAL"); }))
      << "the desktop is not told that the window is modal";
  EXPECT_FALSE(Has(XAtoms(XOf(follower), "_NET_WM_STATE"), "_NET_WM_STATE_MODAL")) << "the follower";
  // Minimised and restored by the program (no window manager does it), it is still modal.
  if (!Managed()) {
    ShowWindow(modal, SW_MINIMIZE);
    ScreenCaughtUp();
    ASSERT_TRUE(Until([&] {
      XBox box;
      return XGeometry(XOf(modal), &box) && !box.mapped;
    }));
    ShowWindow(modal, SW_RESTORE);
    ASSERT_TRUE(Mapped(modal));
    EXPECT_TRUE(Until([&] { return Has(XAtoms(XOf(modal), "_NET_WM_STATE"), "_NET_WM_STATE_MODAL"); }))
        << "a minimise and restore took the modal state";
    EXPECT_TRUE(Until([&] { return GetActiveWindow() == modal; })) << "the restored window is not active";
    EXPECT_TRUE(Until([&] { return XInputFocus() == XOf(modal); })) << "the restored window has no keyboard";
  }

  // The user turns to another window; the follower comes to the top of the owner's windows (as
  // it does when the owner moves); the user clicks the owner's page where no other window lies.
  HWND other = Open(0, "desk\\c.htm");
  ASSERT_TRUE(other);
  Skin(other);
  SetWindowPos(other, nullptr, kWindowAt.x + 500, kWindowAt.y + 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetForegroundWindow(other);
  ASSERT_TRUE(Until([&] { return GetActiveWindow() == other; }));
  SetWindowPos(follower, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(Mapped(other));
  wintest::ClearRecords();
  Click({kWindowAt.x + 60, kWindowAt.y + 200});
  EXPECT_TRUE(Until([&] { return GetActiveWindow() == modal; })) << "the click did not bring the modal window up";
  EXPECT_TRUE(Until([&] { return XInputFocus() == XOf(modal); })) << "the screen's focus";
  const auto place = [&](HWND w) {
    const std::vector<unsigned long> order = XStacking();
    return std::find(order.begin(), order.end(), XOf(w)) - order.begin();
  };
  EXPECT_TRUE(Until([&] { return place(modal) > place(owner); })) << "the modal window is below its owner";
  EXPECT_FALSE(Recorded("a down")) << "the held owner's page took the click";

  // Once it goes, the owner answers again.
  ASSERT_TRUE(ZELWindowDestroy(modal));
  Settle(300);
  wintest::ClearRecords();
  Click({kWindowAt.x + 60, kWindowAt.y + 200});
  EXPECT_TRUE(Until([&] { return Recorded("a down"); })) << "the owner set free";
}

DESKTOP_CASES(Dialogs);

// The file pickers a page opens (open, save, folder) run on a thread of their own and answer the
// page's callback. Each shows active with the keyboard: a path typed soon after it shows (no
// click first) reaches its name field, Return answers the callback with it, Escape cancels with an
// empty answer, and the page's window is free again afterwards. The program stays active throughout:
// the picker taking the keyboard from the page's window is no deactivation (page script's focus()
// is refused while the program is inactive).
// ZELCC_PICKER_ROUNDS sets how many rounds (4: 24 pickers) of the six cases a run makes.
class Pickers : public Dialogs {
 protected:
  void SetUp() override {
    Dialogs::SetUp();
    if (IsSkipped()) return;
    ZELRegisterFilePickers();
    std::string page = std::string(kInputPage).insert(6, "<title>a</title>");
    page.insert(page.find("</script>"), "function picked(r) { external.record('picked ' + r); }"
                                        "function ZELOnZELCCDeactivate() { external.record('deactivated'); }");
    // (a field the page gives the keyboard with focus() after each picker)
    page.insert(page.find("<div"), "<input id='f' onkeydown=\"external.record('a field key ' + window.event.keyCode)\">");
    wintest::Entry("desk\\picker.htm", page);
    Write(Host("note.txt"), "note");
    std::filesystem::create_directory(Host("inner"));
  }
  void TearDown() override {
    if (!IsSkipped()) ZELSetMainContainerWindow(nullptr);  // the test ends its main window, not the program
    Dialogs::TearDown();
  }
  // Calls a picker function (its number: 15201 open, 15202 save, 15203 folder) as the page in
  // `caller` does; the code it answers.
  static LONG Pick(HWND caller, DISPID id, std::vector<VARIANT> arguments) {
    CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELCC", wintest::ContainerOf(caller)->window,
                                                    ZELDispatchForwardGetDispID, ZELCCInvokePickers, ZELDISPATCH_NAMES);
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    object->Release();
    for (VARIANT& v : arguments) VariantClear(&v);
    LONG answer = -1;
    if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4))) answer = result.lVal;
    VariantClear(&result);
    return answer;
  }
};

TEST_P(Pickers, APickerShownFromItsThreadTakesTheTypedPathAndAnswers) {
  const int rounds = std::getenv("ZELCC_PICKER_ROUNDS") ? std::atoi(std::getenv("ZELCC_PICKER_ROUNDS")) : 4;
  HWND owner = Open(0, "desk\\picker.htm");
  ASSERT_TRUE(owner);
  Skin(owner);
  ZELSetMainContainerWindow(wintest::ContainerOf(owner)->window);  // it hears the program's (de)activation
  SetForegroundWindow(owner);
  ASSERT_TRUE(Mapped(owner));
  ASSERT_TRUE(Until([] { return ZELGetApplicationActive() != FALSE; })) << "the activation did not reach the flag";
  enum Kind { kOpen, kSave, kFolder };
  // Typed once the picker shows: keys that lead to the field, a path, the key that ends it.
  const struct {
    Kind kind;
    const char* lead;
    std::string path;
    const char* end;
    std::string answer;
  } cases[] = {
      {kOpen, "", Sys("note.txt"), "Return", "\"" + Sys("note.txt") + "\""},
      {kOpen, "", "", "Escape", ""},
      {kSave, "", Sys("saved.txt"), "Return", "\"" + Sys("saved.txt") + "\""},
      {kSave, "", "", "Escape", ""},
      // (the folder picker starts in its tree; Tab goes to its folder field)
      {kFolder, "Tab", Sys("inner"), "Return", Sys("inner")},
      {kFolder, "", "", "Escape", ""},
  };
  const char* kTitles[] = {"Import note", "Export note", "Pick a folder"};
  int passed = 0, tried = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& c : cases) {
      const std::string label = std::string(kTitles[c.kind]) + ", " + c.end + " (round " + std::to_string(round) + ")";
      ++tried;
      wintest::ClearRecords();
      LONG code = -1;
      if (c.kind == kFolder) {
        code = Pick(owner, 15203, {Text("picked"), Text(system_), Text(kTitles[c.kind]), Number(0)});
      } else {
        code = Pick(owner, c.kind == kOpen ? 15201 : 15202,
                    {Text("picked"), Text(kTitles[c.kind]), Text("Text files:*.txt"), Number(1), Text(""), Number(0)});
      }
      ASSERT_EQ(0, code) << label;
      HWND picker = nullptr;
      ASSERT_TRUE(Until([&] {
        picker = FindWindowA("#32770", kTitles[c.kind]);
        return picker && IsWindowVisible(picker);
      })) << label
          << ": no picker";
      ASSERT_TRUE(Mapped(picker)) << label;
      // Shown active, it has the keyboard: the program's and the X server's.
      const bool active = Until([&] { return GetForegroundWindow() == picker; }, 5000);
      const bool keyboard = Until([&] { return XInputFocus() == XOf(picker); }, 5000);
      EXPECT_TRUE(active) << label << ": the picker is not the program's active window";
      EXPECT_TRUE(keyboard) << label << ": the X focus is on " << XInputFocus() << ", not on the picker "
                            << XOf(picker);
      // A user types a moment after it shows, without a click.
      Settle(600);
      if (*c.lead) Key(c.lead);
      if (!c.path.empty()) Type(c.path);
      Key(c.end);
      const bool answered = Until([&] { return Recorded("picked " + c.answer); }, 10000);
      EXPECT_TRUE(answered) << label << ": the callback got " << ::testing::PrintToString(wintest::Records());
      if (!answered && IsWindow(picker)) PostMessageA(picker, WM_COMMAND, IDCANCEL, 0);
      EXPECT_TRUE(Until([&] { return !IsWindow(picker); })) << label << ": the picker stayed";
      EXPECT_TRUE(Until([&] { return IsWindowEnabled(owner); })) << label << ": the page's window is still held";
      Settle(100);
      const bool stayedActive = !Recorded("deactivated") && ZELGetApplicationActive();
      EXPECT_TRUE(stayedActive) << label << ": the program counted itself inactive (now "
                                << ZELGetApplicationActive() << "); the page heard "
                                << ::testing::PrintToString(wintest::Records());
      // The page's window has the keyboard again, the page's focus() is honoured, and the window
      // takes a click.
      wintest::ClearRecords();
      wintest::Eval(wintest::ContainerOf(owner), "document.getElementById('f').focus(); 1");
      Key("x");
      const bool keyBack = Until([&] { return Recorded("a field key 88") && Recorded("a key 88"); }, 5000);
      EXPECT_TRUE(keyBack) << label << ": a key after the picker and the field's focus() reached "
                           << ::testing::PrintToString(wintest::Records());
      Click({kWindowAt.x + kWidth / 2, kWindowAt.y + kHeight / 2});
      const bool clickBack = Until([&] { return Recorded("a down"); }, 5000);
      EXPECT_TRUE(clickBack) << label << ": a click on the page's window after the picker was refused";
      passed += active && keyboard && answered && stayedActive && keyBack && clickBack;
    }
  }
  std::printf("pickers: %d of %d cases passed (%s)\n", passed, tried, Managed() ? "openbox" : "bare");
  EXPECT_EQ(tried, passed);
}

// A page's window minimised while its picker is open (by the program, or the window manager) takes the picker off the
// screen with it; restored (as a page restores its window at a moment of its own), it brings the picker back, and the
// picker, which holds it, is the active window with the keyboard: a path typed answers it.
TEST_P(Pickers, AWindowRestoredUnderItsPickerGivesThePickerTheKeyboard) {
  HWND owner = Open(WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE, "desk\\picker.htm");
  ASSERT_TRUE(owner);
  Skin(owner);
  SetForegroundWindow(owner);
  ASSERT_TRUE(Mapped(owner));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    wintest::ClearRecords();
    ASSERT_EQ(0, Pick(owner, 15201,
                      {Text("picked"), Text("Import note"), Text("Text files:*.txt"), Number(1), Text(""), Number(0)}));
    HWND picker = nullptr;
    ASSERT_TRUE(Until([&] {
      picker = FindWindowA("#32770", "Import note");
      return picker && IsWindowVisible(picker) && XInputFocus() == XOf(picker);
    })) << "no picker with the keyboard";
    Settle(300);
    // (by the window manager where there is one, as a user does)
    if (Managed()) {
      XAskMinimised(XOf(owner));
    } else {
      ShowWindow(owner, SW_MINIMIZE);
    }
    EXPECT_TRUE(Until([&] { return IsIconic(owner) && !IsWindowVisible(picker); }))
        << "the minimise left the window (minimised: " << IsIconic(owner)
        << ") or its picker (shown: " << IsWindowVisible(picker) << ") on the screen";
    Settle(round * 400);
    ShowWindow(owner, SW_RESTORE);
    // (looked at once the screen is at rest: the program may hand the activation on in steps)
    Until([&] { return IsWindowVisible(picker) && XInputFocus() == XOf(picker); }, 5000);
    Settle(500);
    const bool active = GetForegroundWindow() == picker;
    const bool keyboard = XInputFocus() == XOf(picker);
    EXPECT_TRUE(active) << "the active window is " << GetForegroundWindow() << ", not the picker " << picker;
    EXPECT_TRUE(keyboard) << "the X focus is on " << XInputFocus() << ", not on the picker " << XOf(picker);
    Settle(300);
    Type(Sys("note.txt"));
    Key("Return");
    const bool answered = Until([&] { return Recorded("picked \"" + Sys("note.txt") + "\""); }, 10000);
    EXPECT_TRUE(answered) << "the callback got " << ::testing::PrintToString(wintest::Records());
    if (!answered && IsWindow(picker)) PostMessageA(picker, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Until([&] { return !IsWindow(picker) && IsWindowEnabled(owner); })) << "the picker stayed";
  }
}

// The same for a box a thread of the program shows over the page's window (as a page on a window
// of its own thread, or the pickers' own boxes, do): shown, it has the keyboard, and Return
// answers it.
TEST_P(Pickers, ABoxShownFromAnotherThreadTakesTheKeyboard) {
  HWND owner = Open(0, "desk\\picker.htm");
  ASSERT_TRUE(owner);
  Skin(owner);
  SetForegroundWindow(owner);
  ASSERT_TRUE(Mapped(owner));
  std::atomic<INT_PTR> answer{-1};
  std::thread thread([&] {
    answer = ZELMessageBoxCreate(owner, "Go on?", nullptr, "From a thread", 4, 0, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  HWND box = nullptr;
  EXPECT_TRUE(Until([&] {
    box = FindWindowA(msgboxtest::kBoxClass, "From a thread");
    return box && IsWindowVisible(box);
  }));
  if (box) {
    EXPECT_TRUE(Mapped(box));
    EXPECT_TRUE(Until([&] { return GetForegroundWindow() == box; }, 5000)) << "the box is not the active window";
    EXPECT_TRUE(Until([&] { return XInputFocus() == XOf(box); }, 5000)) << "the box has no keyboard";
    Settle(600);
    Key("Return");
  }
  const bool answered = Until([&] { return answer != -1; }, 10000);
  EXPECT_TRUE(answered) << "Return did not answer the box";
  if (!answered && box) PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
  while (answer == -1) Settle(50);
  thread.join();
  // (the box's default button is its second, "No")
  EXPECT_EQ(IDNO, answer.load());
  // The page's window has the keyboard again.
  wintest::ClearRecords();
  Key("x");
  EXPECT_TRUE(Until([&] { return Recorded("a key 88"); }, 5000)) << "a key after the box was lost";
}

DESKTOP_CASES(Pickers);

// The demo's window skin on a window 368 pixels wide, as its modal window is: the caption buttons
// at the right edge and the title whole between the label and them; maximised, the maximise button
// shows the skin's restored look.
class DemoCaption : public OnDesktop {
 protected:
  static constexpr char kTitle[] = "ZELCC Demo - Modal";
  HWND OpenDemoSkinned(int width) {
    std::string loader;
    if (!ZELPreprocessScript(nullptr, platform::SystemPath(test_tree::Source("demo/Loader.hdc")).c_str(), 0, &loader))
      return nullptr;
    const ZELSkinPtr described = SKINFindSkin("#DemoWindow");
    if (!described.IsSet()) return nullptr;
    HWND window = Open(WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE | WB_SYSTEMAPPWINDOW);
    if (!window) return nullptr;
    ZELWindowPtr record = ZELGetWindowParam(window);
    ZELSkinPtr skin = ZELSkinCloneForWindow(window, described);
    // The skin's pictures from the demo's folder.
    for (SkinLayer& layer : skin->layers) {
      const size_t name = layer.image.file.rfind('\\');
      if (name != std::string::npos)
        layer.image.file = platform::SystemPath(test_tree::Source("demo/skins/") + layer.image.file.substr(name + 1));
    }
    SKINLoadAllImages(skin.get());
    Adopt(window, skin);
    ZELSetWindowTitleText(kTitle, window);
    SetWindowPos(window, nullptr, 0, 0, width, 200, SWP_NOMOVE | SWP_NOZORDER);
    ZELWindowSkinRefresh(window);
    InvalidateRect(window, nullptr, TRUE);
    SetForegroundWindow(window);
    return window;
  }
};

bool Light(unsigned long rgb) {
  return (rgb >> 16) > 0xB0 && ((rgb >> 8) & 0xFF) > 0xB0 && (rgb & 0xFF) > 0xB0;
}

// The glyphs of the skin's buttons, 16 x 16: the close mark's top-left end; the maximise
// button's square (top edge 4 down, sides 4 and 11 in, empty middle) or its restored look (a
// window behind, its top edge 3 down from 6 in, and one in front from 3 in, 6 down to 12); the
// minimise bar.
struct Glyphs {
  bool close = false, square = false, restored = false, minimise = false;
};

Glyphs GlyphsAt(int right, int top) {
  Glyphs g;
  const int close = right - 24, maximise = right - 44, minimise = right - 64, y = top + 6;
  g.close = Light(XPixel(close + 4, y + 4)) && !Light(XPixel(close + 7, y + 4));
  g.square =
      Light(XPixel(maximise + 4, y + 4)) && Light(XPixel(maximise + 11, y + 8)) && !Light(XPixel(maximise + 7, y + 8));
  g.restored = Light(XPixel(maximise + 8, y + 3)) && Light(XPixel(maximise + 3, y + 10)) &&
               Light(XPixel(maximise + 9, y + 10)) && !Light(XPixel(maximise + 6, y + 10)) &&
               !Light(XPixel(maximise + 4, y + 4));
  g.minimise = Light(XPixel(minimise + 6, y + 10)) && !Light(XPixel(minimise + 6, y + 7));
  return g;
}

TEST_P(DemoCaption, ANarrowWindowKeepsItsButtonsAtTheRightEdgeAndItsTitleBeforeThem) {
  constexpr int kNarrow = 368;
  HWND window = OpenDemoSkinned(kNarrow);
  ASSERT_TRUE(window);
  ASSERT_TRUE(Mapped(window));
  const RECT x = XRect(window);
  ASSERT_EQ(kNarrow, x.right - x.left);
  Glyphs g;
  EXPECT_TRUE(Until([&] {
    g = GlyphsAt(x.right, x.top);
    return g.close && g.square && !g.restored && g.minimise;
  })) << "close "
      << g.close << ", maximise " << g.square << ", restore " << g.restored << ", minimise " << g.minimise;
  // The title whole (as wide as it measures in the skin's font) between the label and the
  // buttons, a gap on either side.
  const SkinFont& font = ZELGetWindowParam(window)->skin->title.font;
  RECT measured{0, 0, 32767, 32767};
  ZELTextOutContext blend;
  TextOutContextInit(&blend, nullptr);
  ZELTextOut(nullptr, &blend, kTitle, &measured, font.face.c_str(), font.height, font.weight, 0xFF000000,
             ZELTEXT_MEASURE);
  std::vector<int> lit(static_cast<size_t>(kNarrow), 0);  // light pixels per column of the caption
  for (int y = x.top + 4; y < x.top + 24; ++y) {
    const std::vector<unsigned long> row = XRow(y, x.right);
    for (int column = 0; column < kNarrow; ++column)
      lit[static_cast<size_t>(column)] += Light(row[static_cast<size_t>(x.left + column)]);
  }
  // The title's columns: from the first light column after a gap of 4 past the label to the last
  // one before the buttons.
  int titleLeft = -1, titleRight = -1;
  for (int column = 0, dark = 0; column < kNarrow - 64; ++column) {
    if (!lit[static_cast<size_t>(column)]) {
      ++dark;
      continue;
    }
    if (titleLeft < 0 && dark >= 4 && column >= 40) titleLeft = column;
    if (titleLeft >= 0) titleRight = column;
    dark = 0;
  }
  ASSERT_GE(titleLeft, 0) << "no title after the label";
  EXPECT_GE(titleRight - titleLeft + 1, measured.right - measured.left - 3) << "a cut title";
  EXPECT_LE(titleRight, kNarrow - 64 - 4) << "the title runs into the buttons";

  // Maximised by the skin's button: the buttons at the screen's right edge, the maximise button
  // with the skin's restored look.
  Click({x.right - 44 + 8, x.top + 6 + 8});
  ASSERT_TRUE(Until([&] { return IsZoomed(window) && XRect(window).right - XRect(window).left > kNarrow; }));
  Settle(300);
  const RECT full = XRect(window);
  EXPECT_TRUE(Until([&] {
    g = GlyphsAt(full.right, full.top);
    return g.close && g.restored && !g.square && g.minimise;
  })) << "maximised: close "
      << g.close << ", maximise " << g.square << ", restore " << g.restored << ", minimise " << g.minimise;
  // The same button restores the window, and the square is back.
  Click({full.right - 44 + 8, full.top + 6 + 8});
  ASSERT_TRUE(Until([&] { return !IsZoomed(window) && XRect(window).right - XRect(window).left == kNarrow; }));
  const RECT back = XRect(window);
  EXPECT_TRUE(Until([&] {
    g = GlyphsAt(back.right, back.top);
    return g.square && !g.restored;
  })) << "restored: maximise "
      << g.square << ", restore " << g.restored;
}

DESKTOP_CASES(DemoCaption);

}  // namespace
