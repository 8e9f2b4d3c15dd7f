// The spacer item below a tree's last line: after every expand and collapse its height is twice
// the tallest shown line, however the shown items changed since the last one (quiet expands of
// the control, heights set, items removed, items under the spacer itself).
#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/windowing.h>

#include <algorithm>
#include <functional>
#include <string>

#include "controls/treeview.h"

namespace {

// A behavior without an element: the tree's events go nowhere, its records are freed at removal.
class NoPage final : public CZELBehavior {};

NoPage* Behavior() {
  static NoPage* behavior = new NoPage;
  return behavior;
}

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) return TreeViewNotify(Behavior(), reinterpret_cast<NMHDR*>(lParam), window);
  return DefWindowProcA(window, message, wParam, lParam);
}

class Spacer : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "SpacerTestParent";
    RegisterClassA(&wc);
    parent_ = CreateWindowExA(0, "SpacerTestParent", "", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    tree_ = CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD | WS_VISIBLE, 0, 0, 280, 180, parent_, nullptr, nullptr,
                            nullptr);
    ASSERT_TRUE(tree_);
    TreeViewReset(tree_);
  }
  void TearDown() override { DestroyWindow(parent_); }

  HTREEITEM Add(HTREEITEM parent, int height) {
    auto* record = new ZELTVItem;
    record->integralHeight = height;
    HTREEITEM item = TreeViewInsertItem(("item " + std::to_string(++count_)).c_str(), tree_, parent, TVI_LAST, record);
    if (!item) delete record;
    return item;
  }
  void SetHeight(HTREEITEM item, int height) {
    TVITEMEXA set{};
    set.mask = TVIF_HANDLE | TVIF_INTEGRAL;
    set.hItem = item;
    set.iIntegral = height;
    SendMessageA(tree_, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&set));
  }
  int SpacerHeight() {
    TVITEMEXA read{};
    read.mask = TVIF_HANDLE | TVIF_INTEGRAL;
    read.hItem = TreeViewGetSpacer(tree_);
    SendMessageA(tree_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&read));
    return read.iIntegral;
  }
  // What the walk over every shown item gives.
  int Walked() {
    LONG height = 0;
    TreeViewMaxItemHeight(tree_, nullptr, &height);
    return std::max<LONG>(1, 2 * height);
  }

  HWND parent_ = nullptr;
  HWND tree_ = nullptr;
  int count_ = 0;
};

TEST_F(Spacer, FollowsTheTallestShownLineAfterEveryExpandAndCollapse) {
  HTREEITEM a = Add(nullptr, 18);
  HTREEITEM a1 = Add(a, 40);
  HTREEITEM a1x = Add(a1, 60);
  HTREEITEM b = Add(nullptr, 18);
  HTREEITEM b1 = Add(b, 25);
  HTREEITEM c = Add(nullptr, 18);
  HTREEITEM c1 = Add(c, 90);
  struct Step {
    const char* what;
    std::function<void()> change;  // made before the expand or collapse, which follows it
    HTREEITEM item;
    UINT action;
    int spacer;
  };
  const Step steps[] = {
      {"expand a", [] {}, a, kTreeExpand, 80},
      {"expand b", [] {}, b, kTreeExpand, 80},
      {"collapse a: its tallest line goes", [] {}, a, kTreeCollapse, 50},
      // Shown by the control without an expand of ours (selection makes its item visible).
      {"a1x selected, then c toggled",
       [&] { SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1x)); }, c, kTreeToggle, 180},
      {"c1 made short", [&] { SetHeight(c1, 10); }, c, kTreeCollapse, 120},
      {"a1x removed", [&] { SendMessageA(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a1x)); }, b, kTreeCollapse,
       80},
      {"b1 made tall while hidden", [&] { SetHeight(b1, 200); }, c, kTreeExpand, 80},
      {"b shown again", [] {}, b, kTreeExpand, 400},
      // Items under the spacer itself never count.
      {"a tall item under the spacer", [&] { Add(TreeViewGetSpacer(tree_), 300); }, b, kTreeCollapse, 80},
      {"the spacer's item shown", [&] { SendMessageA(tree_, TVM_EXPAND, TVE_EXPAND,
                                                     reinterpret_cast<LPARAM>(TreeViewGetSpacer(tree_))); },
       a, kTreeCollapse, 36},
  };
  for (const Step& step : steps) {
    step.change();
    TreeViewExpandItem(tree_, step.item, step.action);
    EXPECT_EQ(step.spacer, SpacerHeight()) << step.what;
    EXPECT_EQ(Walked(), SpacerHeight()) << step.what;
  }
}

TEST_F(Spacer, AnEmptyTreeKeepsAOnePixelSpacer) {
  HTREEITEM a = Add(nullptr, 18);
  TreeViewExpandItem(tree_, a, kTreeExpand);  // no children: nothing expands, the spacer still follows
  EXPECT_EQ(36, SpacerHeight());
  SendMessageA(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a));
  TreeViewExpandItem(tree_, TreeViewGetRoot(tree_), kTreeExpand);
  EXPECT_EQ(2, SpacerHeight());  // the hidden root's own one-pixel line
  EXPECT_EQ(Walked(), SpacerHeight());
}

}  // namespace
