// Minimise, maximise and restore with the events pages can cancel, the skin's caption buttons
// driven through the input layer, the modal state and the user-input lock.
#include "windows/modal.h"

#include <gtest/gtest.h>
#include <platform/display.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/resultcodes.h"
#include "browser/lookups.h"
#include "package/classfiles.h"
#include "paint/cursors.h"
#include "paint/skinreader.h"
#include "topfixture.h"
#include "windows/placement.h"
#include "windows/skinpaint.h"
#include "windows/windowclass.h"

using namespace wintest;
using namespace toptest;
using platform::wm::InjectMouse;
using platform::wm::MouseAction;

namespace {

// Paints a skin on a thread of its own, as a splash's thread paints the skin of the window it
// stands over behind itself, until stopped and at least twice; at two widths in turn when asked
// (a new size drops the skin's prepared pieces and regions).
class SkinPainter {
 public:
  explicit SkinPainter(ZELBASESKIN* skin, bool resize = false)
      : thread_([this, skin, resize] {
          HDC dc = CreateCompatibleDC(nullptr);
          HBITMAP bitmap = CreateCompatibleBitmap(dc, 240, 160);
          HGDIOBJ old = SelectObject(dc, bitmap);
          for (int i = 0; !done_.load() || paints_.load() < 2; ++i) {
            ZELSkinPaint(skin, dc, nullptr, 0, 0, resize ? 200 + i % 2 * 20 : 200, 120);
            paints_.fetch_add(1);
          }
          SelectObject(dc, old);
          DeleteObject(bitmap);
          DeleteDC(dc);
        }) {}
  ~SkinPainter() { Stop(); }
  SkinPainter(const SkinPainter&) = delete;
  SkinPainter& operator=(const SkinPainter&) = delete;
  int Paints() const { return paints_.load(); }
  // The number of paints.
  int Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return paints_.load();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> paints_{0};
  std::thread thread_;
};

class Modal : public SkinnedWindows {
 protected:
  // Waits for `count` records, then a little longer for any that should not come; the windows'
  // moves are left out.
  std::vector<std::string> Settled(size_t count) {
    const auto events = [] {
      std::vector<std::string> seen = Records();
      std::erase_if(seen, [](const std::string& e) { return e.rfind("Moved", 0) == 0; });
      return seen;
    };
    PumpUntil([&] { return events().size() >= count; }, 3000);
    PumpUntil([] { return false; }, 100);
    return events();
  }
  void Mouse(HWND window, POINT at, MouseAction action = MouseAction::Move) {
    // Presses a second apart, so that none makes a double click with the one before.
    const DWORD time = action == MouseAction::LeftDown ? (pressTime_ += 1000) : 0;
    InjectMouse(POINT{kWindowAt.x + at.x, kWindowAt.y + at.y}, action, 0, time);
    PumpUntil([] { return false; }, 60);
    UpdateWindow(window);
  }
};

TEST_F(Modal, ShowStatesAndTheirEvents) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ZELWindowPtr record = ZELGetWindowParam(window);
  const ZELContainerPtr container = ContainerOf(window);
  enum Request { kMinimize, kMaximizeOrRestore, kToggle };
  enum Start { kNormal, kMinimized, kMaximized };
  struct {
    Start start;
    DWORD flags;
    Request request;
    const char* cancel;
    std::vector<std::string> events;
    Start end;
  } rows[] = {
      {kNormal, ZELWF_ALLOWSMINIMIZE, kMinimize, "", {"BeforeMinimize", "AfterMinimize"}, kMinimized},
      {kNormal, ZELWF_ALLOWSMAXIMIZE, kMinimize, "", {}, kNormal},
      {kNormal, ZELWF_ALLOWSMINIMIZE, kMinimize, "BeforeMinimize", {"BeforeMinimize"}, kNormal},
      {kNormal, ZELWF_ALLOWSMAXIMIZE, kMaximizeOrRestore, "", {"BeforeMaximize", "AfterMaximize"}, kMaximized},
      {kNormal, ZELWF_ALLOWSMINIMIZE, kMaximizeOrRestore, "", {}, kNormal},
      {kNormal, ZELWF_ALLOWSMAXIMIZE, kMaximizeOrRestore, "BeforeMaximize", {"BeforeMaximize"}, kNormal},
      // Restoring needs no permission.
      {kMinimized, 0, kMaximizeOrRestore, "", {"BeforeRestore", "AfterRestore"}, kNormal},
      {kMinimized, 0, kMaximizeOrRestore, "BeforeRestore", {"BeforeRestore"}, kMinimized},
      {kMaximized, 0, kMaximizeOrRestore, "", {"BeforeRestore", "AfterRestore"}, kNormal},
      // A minimised window is not minimised again.
      {kMinimized, ZELWF_ALLOWSMINIMIZE, kMinimize, "", {}, kMinimized},
      {kNormal, ZELWF_ALLOWSMINIMIZE, kToggle, "", {"BeforeMinimize", "AfterMinimize"}, kMinimized},
      {kMaximized, 0, kToggle, "", {"BeforeRestore", "AfterRestore"}, kNormal},
  };
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(row++);
    ShowWindow(window, SW_RESTORE);
    if (r.start == kMinimized) ShowWindow(window, SW_SHOWMINIMIZED);
    if (r.start == kMaximized) ShowWindow(window, SW_SHOWMAXIMIZED);
    record->flags = (record->flags & ~(ZELWF_ALLOWSMINIMIZE | ZELWF_ALLOWSMAXIMIZE)) | r.flags;
    Eval(container, std::string("cancel = '") + r.cancel + "'");
    PumpUntil([] { return false; }, 50);
    ClearRecords();
    if (r.request == kMinimize) ZELWindowMinimize(window, TRUE);
    if (r.request == kMaximizeOrRestore) ZELWindowMaximizeOrRestore(window, TRUE);
    if (r.request == kToggle) ZELWindowToggleMinimize(window, TRUE);
    std::vector<std::string> shown = Settled(r.events.size());
    // The moves and sizes of a maximise or restore are not this table's.
    std::erase_if(shown, [](const std::string& e) { return e.rfind("Before", 0) && e.rfind("After", 0); });
    EXPECT_EQ(r.events, shown);
    EXPECT_EQ(r.end == kMinimized, IsIconic(window) != FALSE);
    EXPECT_EQ(r.end == kMaximized, IsZoomed(window) != FALSE);
  }
  // Without events nothing is asked, the window still changes.
  ShowWindow(window, SW_RESTORE);
  record->flags |= ZELWF_ALLOWSMINIMIZE;
  ClearRecords();
  ZELWindowMinimize(window, FALSE);
  EXPECT_TRUE(IsIconic(window));
  EXPECT_TRUE(Settled(0).empty());
}

TEST_F(Modal, AHiddenWindowIsMinimisedWithoutActivation) {
  HWND window = Open(WB_ALLOWSMINIMIZE);
  HWND other = Open(0);
  ASSERT_TRUE(window && other);
  ShowWindow(window, SW_HIDE);
  SetActiveWindow(other);
  ZELWindowMinimize(window, FALSE);
  EXPECT_TRUE(IsIconic(window));
  EXPECT_EQ(other, GetActiveWindow());
}

TEST_F(Modal, CaptionButtonsShowTheirStatesAndActOnReleaseOverThemselves) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ZELSkinPtr skin = Skin(window);
  const ZELContainerPtr container = ContainerOf(window);
  Eval(container, "answer = 0");
  const POINT button = Center(kClose);
  const POINT away{100, 12};  // the caption band, outside the page
  Mouse(window, away);
  EXPECT_TRUE(SameColor(SurfacePixel(window, button.x, button.y), kButton[0]));
  EXPECT_TRUE(SameColor(SurfacePixel(window, away.x, away.y), kFrame));

  Mouse(window, button);
  EXPECT_EQ(1, skin->hoverLayer);
  EXPECT_TRUE(SameColor(SurfacePixel(window, button.x, button.y), kButton[1])) << "hover";
  Mouse(window, button, MouseAction::LeftDown);
  EXPECT_TRUE(SameColor(SurfacePixel(window, button.x, button.y), kButton[2])) << "pressed";

  // Released away from the button: nothing runs and the button is normal again.
  Mouse(window, away);
  Mouse(window, away, MouseAction::LeftUp);
  EXPECT_TRUE(Settled(0).empty());
  EXPECT_EQ(-1, skin->pressedLayer);
  EXPECT_TRUE(SameColor(SurfacePixel(window, button.x, button.y), kButton[0]));

  // Released over it: the page is asked and its 0 keeps the window.
  Mouse(window, button);
  Mouse(window, button, MouseAction::LeftDown);
  Mouse(window, button, MouseAction::LeftUp);
  EXPECT_EQ(std::vector<std::string>{"Close"}, Settled(1));
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(SameColor(SurfacePixel(window, button.x, button.y), kButton[1])) << "hover after the release";

  // A page that does not answer lets the button close the window.
  Mouse(window, away);
  HWND bare = Open(0, "top\\bare.htm");
  ASSERT_TRUE(bare);
  Skin(bare);
  Mouse(bare, button);
  Mouse(bare, button, MouseAction::LeftDown);
  Mouse(bare, button, MouseAction::LeftUp);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(bare); }, 5000));
}

TEST_F(Modal, TheMinimiseButtonNeedsItsPermission) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  Skin(window);
  const POINT button = Center(kMinimize);
  Mouse(window, button);
  Mouse(window, button, MouseAction::LeftDown);
  Mouse(window, button, MouseAction::LeftUp);
  EXPECT_FALSE(IsIconic(window));
  ZELGetWindowParam(window)->flags |= ZELWF_ALLOWSMINIMIZE;
  Mouse(window, button, MouseAction::LeftDown);
  Mouse(window, button, MouseAction::LeftUp);
  EXPECT_TRUE(IsIconic(window));
  EXPECT_EQ((std::vector<std::string>{"BeforeMinimize", "AfterMinimize"}), Settled(2));
}

TEST_F(Modal, AClickQueuedWholeBeforeTheWindowTakesItActsOnceWhereItWasMade) {
  HWND window = Open(WB_ALLOWSMINIMIZE);
  ASSERT_TRUE(window);
  ZELSkinPtr skin = Skin(window);
  const POINT button = Center(kMinimize);
  const POINT away{60, 60};  // the pointer has moved on into the page before anything is handled
  Burst(window, {{button, MouseAction::Move},
                 {button, MouseAction::LeftDown},
                 {button, MouseAction::LeftUp},
                 {away, MouseAction::Move}});
  EXPECT_TRUE(PumpUntil([&] { return IsIconic(window) != FALSE; }, 3000));
  EXPECT_EQ((std::vector<std::string>{"BeforeMinimize", "AfterMinimize"}), Settled(2));
  EXPECT_EQ(-1, skin->pressedLayer);

  // A press on the button released away from it, queued whole: nothing runs.
  ShowWindow(window, SW_RESTORE);
  Settled(0);
  ClearRecords();
  Burst(window, {{button, MouseAction::Move},
                 {button, MouseAction::LeftDown},
                 {away, MouseAction::Move},
                 {away, MouseAction::LeftUp}});
  EXPECT_TRUE(Settled(0).empty());
  EXPECT_FALSE(IsIconic(window));
}

TEST_F(Modal, TwoModalChildrenBlockTheOwnerUntilBothEnd) {
  HWND owner = Open(0);
  HWND first = Open(WB_MODAL);
  HWND second = Open(WB_MODAL);
  ASSERT_TRUE(owner && first && second);
  ZELSkinPtr skin = Skin(owner);
  ZELWindowPtr record = ZELGetWindowParam(owner);
  for (HWND child : {first, second}) {
    Skin(child);
    ZELGetWindowParam(child)->owner = owner;
  }
  const SkinLayer& close = skin->layers[1];
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);

  EXPECT_TRUE(ZELWindowModalState(first, ZELMODAL_BEGIN | ZELMODAL_MODAL, record.get()));
  EXPECT_TRUE(ZELWindowModalState(second, ZELMODAL_BEGIN | ZELMODAL_MODAL, record.get()));
  EXPECT_EQ(second, record->modalChild);
  EXPECT_EQ(2, record->blockingDepth);
  EXPECT_EQ(wait, GetWindowOverrideCursor(owner));
  EXPECT_NE(0u, record->flags & ZELWF_DENYCLOSE);
  EXPECT_EQ(static_cast<LONG>(SKINSTATE_DISABLED), close.word) << "the close button shows disabled";
  // Begin and end without a kind change nothing.
  EXPECT_TRUE(ZELWindowModalState(first, ZELMODAL_BEGIN | ZELMODAL_END, record.get()));
  EXPECT_EQ(2, record->modalDepth);
  EXPECT_EQ(2, record->blockingDepth);
  // A user cannot close the blocked owner.
  ClearRecords();
  ZELWindowAskClose(owner);
  EXPECT_TRUE(Settled(0).empty());

  // Destroying a skinned modal child ends its hold, once.
  EXPECT_TRUE(ZELWindowDestroy(first));
  EXPECT_EQ(1, record->blockingDepth);
  EXPECT_EQ(wait, GetWindowOverrideCursor(owner));
  EXPECT_NE(0u, record->flags & ZELWF_DENYCLOSE);
  EXPECT_TRUE(ZELWindowDestroy(second));
  EXPECT_EQ(0, record->blockingDepth);
  EXPECT_EQ(0, record->modalDepth);
  EXPECT_EQ(nullptr, GetWindowOverrideCursor(owner));
  EXPECT_EQ(0u, record->flags & ZELWF_DENYCLOSE);
  EXPECT_EQ(-1, close.word);

  // Slides are counted apart from the modal hold and take the window's input away.
  EXPECT_TRUE(ZELUserInputAllowed(owner));
  ZELWindowModalState(owner, ZELMODAL_BEGIN | ZELMODAL_SLIDE, record.get());
  EXPECT_EQ(1, record->slideDepth);
  EXPECT_FALSE(ZELUserInputAllowed(owner));
  ZELWindowModalState(owner, ZELMODAL_END | ZELMODAL_SLIDE, record.get());
  EXPECT_EQ(0, record->slideDepth);
  EXPECT_FALSE(ZELWindowModalState(owner, ZELMODAL_BEGIN | ZELMODAL_MODAL, nullptr));
}

// A picker's dialog disables its owner before a box's hold on it begins, and enables the owner
// again when it ends first (from the picker's thread or the page's): the box still holds the
// owner, which stays disabled (a click on the page while the box was up reached the page, which
// opened a modal window over its own box) until the hold ends.
TEST_F(Modal, AHoldKeepsItsOwnerWhenADialogThatDisabledItFirstEnds) {
  HWND owner = Open(0);
  HWND box = Open(WB_MODAL);
  ASSERT_TRUE(owner && box);
  ZELWindowPtr record = ZELGetWindowParam(owner);
  for (const bool otherThread : {true, false}) {
    SCOPED_TRACE(otherThread ? "enabled from a thread of its own" : "enabled from the window's thread");
    EnableWindow(owner, FALSE);  // (the dialog begins)
    ASSERT_TRUE(ZELWindowModalState(box, ZELMODAL_BEGIN | ZELMODAL_MODAL, record.get()));
    if (otherThread) {
      std::atomic<bool> ended{false};
      std::thread dialog([&] {
        EnableWindow(owner, TRUE);
        ended = true;
      });
      PumpUntil([&] { return ended.load(); }, 5000);
      dialog.join();
    } else {
      EnableWindow(owner, TRUE);
    }
    EXPECT_FALSE(IsWindowEnabled(owner)) << "the box's hold let go of its owner";
    ZELWindowModalState(box, ZELMODAL_END | ZELMODAL_MODAL, record.get());
    EXPECT_TRUE(IsWindowEnabled(owner)) << "the hold's end did not give the owner back";
    EXPECT_EQ(0, record->blockingDepth);
  }
  // The dialog's window going hands the activation to the box that holds the owner.
  const auto popup = [&] {
    HWND made = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 300, 200, 120, 80, owner, nullptr, nullptr,
                                nullptr);
    windows_.push_back(made);
    return made;
  };
  HWND dialog = popup();
  EnableWindow(owner, FALSE);
  HWND holding = popup();
  ZELWindowModalState(holding, ZELMODAL_BEGIN | ZELMODAL_MODAL, record.get());
  SetActiveWindow(dialog);  // (the user was in the dialog)
  ASSERT_EQ(dialog, GetActiveWindow());
  EnableWindow(owner, TRUE);
  ShowWindow(dialog, SW_HIDE);
  EXPECT_EQ(holding, GetActiveWindow());
  ZELWindowModalState(holding, ZELMODAL_END | ZELMODAL_MODAL, record.get());
}

TEST_F(Modal, TheCloseLockKeepsADenyingWindowDenied) {
  HWND denying = Open(WB_DENYCLOSE);
  HWND plain = Open(0);
  ASSERT_TRUE(denying && plain);
  for (HWND window : {denying, plain}) {
    ZELWindowPtr record = ZELGetWindowParam(window);
    const bool denied = window == denying;
    ZELWindowCloseLock(record.get(), TRUE);
    ZELWindowCloseLock(record.get(), TRUE);
    ZELWindowCloseLock(record.get(), FALSE);
    EXPECT_NE(0u, record->flags & ZELWF_DENYCLOSE) << "one reason is left";
    ZELWindowCloseLock(record.get(), FALSE);
    EXPECT_EQ(denied, (record->flags & ZELWF_DENYCLOSE) != 0) << (denied ? "opened denying" : "plain");
  }
}

// A splash's thread paints the skin of the window it stands over, behind itself, while the
// window's own thread locks and unlocks that window's close button (a message box opened and
// closed over it): the button's state changes under the skin's lock, which the painter holds, and
// the window's flags, which the painter reads for a minimise button, change whole.
TEST_F(Modal, TheCloseButtonChangesUnderTheSkinsLockWhileAnotherThreadPaintsTheSkin) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ZELSkinPtr skin = Skin(window);
  ZELWindowPtr record = ZELGetWindowParam(window);
  const SkinLayer& close = skin->layers[1];
  // Shown by the window's flags, which the painter then reads while the lock changes them.
  skin->layers[2].name = "minimize";
  SkinPainter painter(skin.get());
  for (int i = 0; i < 200 || painter.Paints() == 0; ++i) {
    ZELWindowCloseLock(record.get(), TRUE);
    EXPECT_EQ(static_cast<LONG>(SKINSTATE_DISABLED), close.word);
    EXPECT_NE(0u, record->flags & ZELWF_DENYCLOSE);
    ZELWindowCloseLock(record.get(), FALSE);
    EXPECT_EQ(-1, close.word) << "handed back to the mouse";
    EXPECT_EQ(0u, record->flags & ZELWF_DENYCLOSE);
  }
  EXPECT_GE(painter.Stop(), 2);
}

// The same painter, at changing sizes (which drops the skin's regions), while the window's own
// thread sizes the window and shapes it again: each shape is built and read under the skin's lock.
TEST_F(Modal, AWindowIsShapedAgainUnderTheSkinsLockWhileAnotherThreadPaintsTheSkin) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ZELSkinPtr skin = Skin(window);
  SkinPainter painter(skin.get(), true);
  for (int i = 0; i < 60 || painter.Paints() == 0; ++i) {
    SetWindowPos(window, nullptr, 0, 0, 300 + i % 3 * 10, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(ZELSkinApplyWindowRegion(window, skin, window));
  }
  painter.Stop();
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  EXPECT_NE(ERROR, GetWindowRgn(window, shape)) << "the window keeps its shape";
  DeleteObject(shape);
}

// The same painter while the pointer hovers, presses and releases the caption buttons: the hit
// test, the pressed layer and the skin's state change under the skin's lock (the painter reads
// them and writes each layer's frame), and the action of a release over its button runs outside it.
TEST_F(Modal, TheCaptionButtonsFollowThePointerUnderTheSkinsLockWhileAnotherThreadPaintsTheSkin) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ZELSkinPtr skin = Skin(window);
  Eval(ContainerOf(window), "answer = 0");
  const POINT button = Center(kClose);
  const POINT away{100, 12};
  SkinPainter painter(skin.get());
  for (int i = 0; i < 8 || painter.Paints() == 0; ++i) {
    // Pressed on the button and released away from it: nothing runs.
    Burst(window, {{button, MouseAction::Move},
                   {button, MouseAction::LeftDown},
                   {away, MouseAction::Move},
                   {away, MouseAction::LeftUp},
                   {button, MouseAction::Move}});
  }
  EXPECT_TRUE(Settled(0).empty());
  Burst(window, {{button, MouseAction::LeftDown}, {button, MouseAction::LeftUp}});
  EXPECT_EQ(std::vector<std::string>{"Close"}, Settled(1)) << "the page is asked once";
  painter.Stop();
  EXPECT_EQ(-1, skin->pressedLayer);
  EXPECT_EQ(1, skin->hoverLayer);
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  EXPECT_TRUE(SameColor(SurfacePixel(window, button.x, button.y), kButton[1])) << "hover after the release";
}

TEST_F(Modal, TheInputLockLetsAClickThroughOnlyWhenThePageContinues) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  const ZELContainerPtr container = ContainerOf(window);
  SetPropA(container->window, "ZELDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  const POINT inside{100, 60};
  for (DWORD gate : {DWORD{0}, ZELACTION_CONTINUE}) {
    Eval(container, "gate = " + std::to_string(gate));
    ClearRecords();
    Mouse(window, inside);
    Mouse(window, inside, MouseAction::LeftDown);
    Mouse(window, inside, MouseAction::LeftUp);
    std::vector<std::string> expected{"Input DIV"};
    if (gate == ZELACTION_CONTINUE) expected.push_back("LeftDown");
    const std::vector<std::string> seen = Settled(expected.size() + 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(expected.front(), seen.front());
    EXPECT_EQ(gate == ZELACTION_CONTINUE, std::find(seen.begin(), seen.end(), "LeftDown") != seen.end());
  }
  // Without the lock the page is not asked.
  RemovePropA(container->window, "ZELDISABLEUSERINPUT");
  ClearRecords();
  EXPECT_TRUE(ZELUserInputAllowed(FindIEServerWindow(window)));
  EXPECT_TRUE(Records().empty());
}

TEST_F(Modal, TheShowStateNamesOfScriptNeedASkinAndAskThePage) {
  HWND window = Open(WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE);
  HWND plain = Open(WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE);
  ASSERT_TRUE(window && plain);
  Skin(window);
  // The skin without layers that every window carries is none.
  for (const WCHAR* name : {u"ZELMinimizeWindow", u"ZELMaximizeWindow", u"ZELRestoreWindow", u"ZELFullScreenWindow"})
    EXPECT_EQ(502, Script(plain, name, {}));
  EXPECT_FALSE(IsIconic(plain));
  enum End { kNormal, kMinimized, kMaximized };
  const struct {
    const WCHAR* name;
    bool fire;
    std::vector<std::string> events;
    End end;
  } rows[] = {
      {u"ZELMinimizeWindow", true, {"BeforeMinimize", "AfterMinimize"}, kMinimized},
      {u"ZELRestoreWindow", true, {"BeforeRestore", "AfterRestore"}, kNormal},
      {u"ZELMaximizeWindow", true, {"BeforeMaximize", "AfterMaximize"}, kMaximized},
      {u"ZELRestoreWindow", true, {"BeforeRestore", "AfterRestore"}, kNormal},
      {u"ZELMinimizeWindow", false, {}, kMinimized},
      {u"ZELRestoreWindow", false, {}, kNormal},
      // A window in its normal state has nothing to restore: it is not maximised.
      {u"ZELRestoreWindow", true, {}, kNormal},
      {u"ZELFullScreenWindow", true, {}, kNormal},
  };
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(row++);
    Settled(0);
    ClearRecords();
    std::vector<VARIANT> arguments{Window(window)};
    if (!r.fire) arguments.push_back(Number(0));
    EXPECT_EQ(0, Script(window, r.name, std::move(arguments)));
    std::vector<std::string> shown = Settled(r.events.size());
    std::erase_if(shown, [](const std::string& e) { return e.rfind("Before", 0) && e.rfind("After", 0); });
    EXPECT_EQ(r.events, shown);
    EXPECT_EQ(r.end == kMinimized, IsIconic(window) != FALSE);
    EXPECT_EQ(r.end == kMaximized, IsZoomed(window) != FALSE);
  }
}

TEST_F(Modal, AModalWindowOpenedByScriptHoldsItsOwnerUntilItGoes) {
  Write(Host("modal.hdc"),
        "@define #modalWindow\r\n"
        "\tframe\r\n\t\twork\r\n\t\t\tarea: 4,24,4,4\r\n"
        "\tlayer1\r\n\t\ttype: vector\r\n"
        "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF102030\r\n");
  std::string normalised;
  ASSERT_TRUE(ZELPreprocessScript(this, Sys("modal.hdc").c_str(), 0, &normalised));
  HWND owner = Open(0);
  ASSERT_TRUE(owner);
  Skin(owner);
  ZELWindowPtr record = ZELGetWindowParam(owner);
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  const auto open = [&](const std::string& skin) {
    EXPECT_EQ(
        0, Script(owner, u"ZELNewWindow",
                  {Window(owner), Text(Url("top\\bare.htm")), Text("Modal"), Number(-1), Number(-1), Number(200),
                   Number(120), Number(0), Number(0), Text("modal" + skin), Text(skin), Number(WB_MODAL), Text("")}));
  };
  // Unskinned, it holds nothing (nothing would end the hold).
  open("");
  EXPECT_EQ(0, record->blockingDepth);
  EXPECT_EQ(nullptr, record->modalChild);
  open(normalised + "#modalWindow");
  HWND modal = record->modalChild;
  ASSERT_TRUE(modal && IsWindow(modal));
  windows_.push_back(modal);
  EXPECT_EQ(owner, GetWindow(modal, GW_OWNER));
  EXPECT_EQ(1, record->blockingDepth);
  EXPECT_EQ(wait, GetWindowOverrideCursor(owner));
  EXPECT_NE(0u, record->flags & ZELWF_DENYCLOSE);
  // The owner takes no input meanwhile: a click on its page reaches none of its elements.
  EXPECT_FALSE(IsWindowEnabled(owner));
  const ZELContainerPtr page = ContainerOf(owner);
  Eval(page, "document.body.onclick = function () { external.record('click'); }");
  const auto click = [&] {
    ClearRecords();
    Mouse(owner, {40, 60});
    Mouse(owner, {40, 60}, MouseAction::LeftDown);
    Mouse(owner, {40, 60}, MouseAction::LeftUp);
  };
  click();
  EXPECT_TRUE(Settled(0).empty());
  // Its end lets the owner go.
  EXPECT_TRUE(ZELWindowDestroy(modal));
  EXPECT_TRUE(IsWindowEnabled(owner));
  click();
  const std::vector<std::string> seen = Settled(2);
  EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), "click"));
  EXPECT_EQ(0, record->blockingDepth);
  EXPECT_EQ(nullptr, GetWindowOverrideCursor(owner));
  EXPECT_EQ(0u, record->flags & ZELWF_DENYCLOSE);

  // A page simulates the hold on its own window: begin and end of a modal hold, and a begin and end
  // without a kind, which changes nothing.
  EXPECT_EQ(2, Script(owner, u"ZELWindowSimulateModal", {Number(0x7FFFFF), Number(5)}));
  EXPECT_EQ(0, Script(owner, u"ZELWindowSimulateModal", {Window(owner), Number(5)}));
  EXPECT_EQ(1, record->blockingDepth);
  EXPECT_EQ(wait, GetWindowOverrideCursor(owner));
  EXPECT_TRUE(IsWindowEnabled(owner)) << "the page that holds its own window keeps its input";
  EXPECT_EQ(0, Script(owner, u"ZELWindowSimulateModal", {Window(owner), Number(3)}));
  EXPECT_EQ(1, record->blockingDepth);
  EXPECT_EQ(0, Script(owner, u"ZELWindowSimulateModal", {Window(owner), Number(6)}));
  EXPECT_EQ(0, record->blockingDepth);
  EXPECT_EQ(nullptr, GetWindowOverrideCursor(owner));
}

}  // namespace
