// Window cursors: counted overrides in a skin or a menu record, the cursor kinds with the skin's
// cursors or the system ones (read back as the thread's current cursor), and the popup windows'
// message tracking.
#include "paint/cursors.h"

#include <gtest/gtest.h>
#include <platform/controls.h>
#include <platform/gdi.h>

#include <map>

#include "paint/skin.h"
#include "paint/skindraw.h"

namespace {

std::map<HWND, ZELSkinPtr> g_skins;
std::map<HWND, std::pair<HCURSOR, LONG>> g_menus;

BOOL TestSkin(HWND window, ZELSkinPtr* skin) {
  auto it = g_skins.find(window);
  if (it == g_skins.end()) return FALSE;
  *skin = it->second;
  return TRUE;
}

BOOL TestMenu(HWND window, HCURSOR** cursor, LONG** count) {
  auto it = g_menus.find(window);
  if (it == g_menus.end()) return FALSE;
  *cursor = &it->second.first;
  *count = &it->second.second;
  return TRUE;
}

const ZELPaintWindowServices kServices = {TestSkin, nullptr, TestMenu};

class Cursors : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELSetPaintWindowServices(&kServices);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "CursorsTest";
    RegisterClassA(&wc);
    top_ = CreateWindowExA(0, "CursorsTest", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    child_ = CreateWindowExA(0, "CursorsTest", "", WS_CHILD, 0, 0, 50, 50, top_, nullptr, nullptr, nullptr);
    SetPropA(top_, "ZELWINDOWPARAM", reinterpret_cast<HANDLE>(1));
    LockedSkinCreate(&g_skins[child_]);
    a_ = CopyIcon(LoadCursorA(nullptr, IDC_ARROW));
    b_ = CopyIcon(LoadCursorA(nullptr, IDC_ARROW));
  }
  void TearDown() override {
    DestroyWindow(top_);
    g_skins.clear();
    g_menus.clear();
    if (a_) DestroyCursor(a_);
    if (b_) DestroyCursor(b_);
    ZELSetPaintWindowServices(nullptr);
  }
  SkinFrame& Frame() { return g_skins[child_]->frame; }

  HWND top_ = nullptr;
  HWND child_ = nullptr;
  HCURSOR a_ = nullptr;
  HCURSOR b_ = nullptr;
};

TEST_F(Cursors, OverridesAreCountedPerSetter) {
  EXPECT_TRUE(ZELOverrideWindowCursor(a_, child_));
  EXPECT_EQ(a_, GetCursor());
  EXPECT_FALSE(ZELOverrideWindowCursor(a_, child_));  // the same cursor again counts once
  EXPECT_EQ(1, Frame().overrideCount);
  EXPECT_TRUE(ZELOverrideWindowCursor(b_, child_));  // a new one replaces it at once
  EXPECT_EQ(b_, GetWindowOverrideCursor(child_));
  ZELOverrideWindowCursor(nullptr, child_);
  EXPECT_EQ(b_, GetWindowOverrideCursor(child_));  // the first setter has cleared, the second holds
  ZELOverrideWindowCursor(nullptr, child_);
  EXPECT_EQ(nullptr, GetWindowOverrideCursor(child_));
  EXPECT_EQ(0, Frame().overrideCount);
  ZELOverrideWindowCursor(nullptr, child_);  // never below 0
  EXPECT_EQ(0, Frame().overrideCount);
  EXPECT_EQ(FALSE, ZELApplyWindowCursor(child_));
  // The released override left the setters' cursors alone.
  EXPECT_TRUE(DestroyCursor(a_));
  EXPECT_TRUE(DestroyCursor(b_));
  a_ = b_ = nullptr;
}

TEST_F(Cursors, KindsAndClearing) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
  ASSERT_NE(arrow, hand);
  // A skin with only a hand cursor: the arrow kind takes the system arrow, the hand kind the skin's.
  Frame().hand.cursor.InitNew(a_);
  struct Case {
    const char* kind;
    HCURSOR expected;
  } cases[] = {{"ARROWCURSOR", arrow}, {"HANDCURSOR", a_}, {"WAITCURSOR", LoadCursorA(nullptr, IDC_WAIT)}};
  for (const Case& c : cases) {
    SetCursor(nullptr);
    SetPropA(child_, c.kind, reinterpret_cast<HANDLE>(1));
    EXPECT_TRUE(ZELApplyWindowCursor(child_)) << c.kind;
    EXPECT_EQ(c.expected, GetCursor()) << c.kind;
    RemovePropA(child_, c.kind);
  }
  Frame().hand.cursor->handle = nullptr;  // the holder does not own the test's cursor
  // A window without window parameters lets the default through.
  SetPropA(child_, "HANDCURSOR", reinterpret_cast<HANDLE>(1));
  RemovePropA(top_, "ZELWINDOWPARAM");
  EXPECT_FALSE(ZELApplyWindowCursor(child_));
  SetPropA(top_, "ZELWINDOWPARAM", reinterpret_cast<HANDLE>(1));
  // Clearing removes every kind.
  SetPropA(child_, "WAITCURSOR", reinterpret_cast<HANDLE>(1));
  SetPropA(child_, "ARROWCURSOR", reinterpret_cast<HANDLE>(1));
  ZELOverrideWindowCursor(nullptr, child_);
  for (const char* kind : {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"}) EXPECT_EQ(nullptr, GetPropA(child_, kind));
  EXPECT_FALSE(ZELApplyWindowCursor(child_));
}

TEST_F(Cursors, WindowsWithoutSkinUseTheirMenuRecord) {
  HWND menu = CreateWindowExA(0, "CursorsTest", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  g_menus[menu] = {nullptr, 0};
  EXPECT_EQ(FALSE, ZELOverrideWindowCursor(a_, top_));  // neither skin nor menu record
  ZELOverrideWindowCursor(a_, menu);
  ZELOverrideWindowCursor(b_, menu);
  EXPECT_EQ(2, g_menus[menu].second);
  EXPECT_EQ(b_, GetWindowOverrideCursor(menu));
  ZELOverrideWindowCursor(nullptr, menu);
  EXPECT_EQ(b_, GetWindowOverrideCursor(menu));
  ZELOverrideWindowCursor(nullptr, menu);
  EXPECT_EQ(nullptr, GetWindowOverrideCursor(menu));
  DestroyWindow(menu);
}

TEST_F(Cursors, SmallWindowRoutines) {
  const LONG before = LockedListGetCount(ZELProgramWindowList()->list);
  EXPECT_FALSE(TrackWindowMessage(0, top_, WM_CREATE));
  EXPECT_EQ(before + 1, LockedListGetCount(ZELProgramWindowList()->list));
  EXPECT_FALSE(TrackWindowMessage(0, top_, WM_NCDESTROY));
  EXPECT_EQ(before, LockedListGetCount(ZELProgramWindowList()->list));
  MEASUREITEMSTRUCT item{};
  item.CtlType = ODT_COMBOBOX;
  EXPECT_TRUE(TrackWindowMessage(reinterpret_cast<LPARAM>(&item), top_, WM_MEASUREITEM));
  EXPECT_EQ(15u, item.itemHeight);
  item = {};
  item.CtlType = ODT_LISTBOX;
  EXPECT_FALSE(TrackWindowMessage(reinterpret_cast<LPARAM>(&item), top_, WM_MEASUREITEM));
  EXPECT_EQ(0u, item.itemHeight);

  UINT_PTR timer = 0;
  EXPECT_FALSE(ZELKillW32TimerRef(&timer, top_));
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) EXPECT_FALSE(IsValidHandle(h));
  EXPECT_TRUE(IsValidHandle(top_));
  EXPECT_EQ(nullptr, ChildWindowUnderCursor(nullptr));
}

}  // namespace
