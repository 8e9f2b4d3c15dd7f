// The tree element's control on a real page: its hidden items, script methods, expand events,
// sorting through page script, mouse handling and notifications, with the real tree control.
#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/windowing.h>

#include <platform/files.h>
#include <platform/surface.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../behaviors/behaviorpage.h"
#include "base/startup.h"
#include "behaviors/kinds.h"
#include "controls/install.h"
#include "paint/paintutil.h"
#include "paint/skinhelpers.h"
#include "controls/treescript.h"
#include "controls/treeview.h"
#include "windows/windowpaint.h"

namespace {

using behaviortest::BehaviorPage;

// The tree's pieces reach the behaviors and the window procedures as start-up hands them over.
void InstallTree() {
  ZELBehaviorKindServices kinds = ZELGetBehaviorKindServices();
  kinds.treeGetDispID = TreeViewGetDispID;
  kinds.treeInvoke = TreeViewInvoke;
  kinds.treeViewPrepare = TreeViewPrepare;
  ZELSetBehaviorKindServices(&kinds);
  ZELControlsInstall();
}

// Handlers that record each event with its data, and answer what `answers[name]` holds.
const char kHandlers[] =
    "<script>var answers = {}; function on(name) { var d = window.event.getAttribute('ZELEventData');"
    " external.record(name + (d ? ' ' + d.join('|') : ''));"
    " if (answers[name] !== undefined) window.event.returnValue = answers[name]; }"
    "function byCustom(a, b) { return a < b ? 1 : a > b ? -1 : 0; }"
    "function throws(a, b) { throw new Error('no'); }</script>";

std::string TreeElement(const std::string& extra = "") {
  std::string events;
  for (const char* name : {"onitembeforeexpand", "onitemafterexpand", "onitembeforecollapse", "onitemaftercollapse",
                           "onitemclick", "onitemremove", "onitemselectionchanging", "onitemsingleexpanding"})
    events += std::string(" ") + name + "=\"on('" + name + "')\"";
  return "<div id=\"tree\" style=\"behavior:url(#default#ZELTreeView);width:200px;height:150px\"" + events + extra +
         "></div>" + kHandlers;
}

class Tree : public BehaviorPage {
 protected:
  void SetUp() override {
    BehaviorPage::SetUp();
    InstallTree();
    Open("tree.htm", TreeElement());
    ZELBehavior* b = Behavior("tree");
    ASSERT_NE(nullptr, b);
    tree_ = b->window;
    ASSERT_NE(nullptr, tree_);
    Eval("var t = document.getElementById('tree');");
    wintest::ClearRecords();
  }
  // Adds an item by script: its id.
  std::string Add(const std::string& parent, const std::string& text, const std::string& custom = "",
                  const std::string& options = "") {
    return Eval("t.AddItem(" + parent + ", 'last', '" + text + "', '', '" + options + "', 20, '" + custom +
                "', null, 0).Item");
  }
  HTREEITEM Item(const std::string& id) {
    return reinterpret_cast<HTREEITEM>(static_cast<UINT_PTR>(std::stoul(id)));
  }
  UINT State(const std::string& id) {
    return static_cast<UINT>(SendMessageA(tree_, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(Item(id)), 0xFFFF));
  }
  std::vector<std::string> ChildTexts(HTREEITEM parent) {
    std::vector<std::string> texts;
    for (auto at = reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_CHILD,
                                                            reinterpret_cast<LPARAM>(parent)));
         at; at = reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(at)))) {
      char text[64];
      TreeViewGetItemText(tree_, at, text, sizeof text);
      texts.push_back(text);
    }
    return texts;
  }
  POINT PointIn(HTREEITEM item, int area) {
    RECT line{};
    std::memcpy(&line, &item, sizeof item);
    SendMessageA(tree_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&line));
    ZELTVItemAreas areas{};
    TreeViewItemLayout(&line, TreeViewItemLevel(tree_, item, TreeViewGetItemRecord(item, tree_)),
                       TreeViewGetItemRecord(item, tree_), &areas);
    const RECT& r = area == kTreeHitButton ? areas.button : areas.text;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  // The records whose text begins with the prefix.
  static std::vector<std::string> Named(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& r : wintest::Records())
      if (r.rfind(prefix, 0) == 0) found.push_back(r);
    return found;
  }

  HWND tree_ = nullptr;
};

TEST_F(Tree, EveryTreeHasAHiddenRootAndSpacerAndTopLevelItemsGoUnderTheRoot) {
  HTREEITEM root = TreeViewGetRoot(tree_);
  HTREEITEM spacer = TreeViewGetSpacer(tree_);
  ASSERT_TRUE(root && spacer);
  EXPECT_EQ(std::to_string(reinterpret_cast<UINT_PTR>(root)), Eval("t.Get('root').Item"));
  // "root", 0 and "0" all name the hidden root, which opens with its first child.
  const std::string a = Add("'root'", "A"), b = Add("0", "B"), c = Add("'0'", "C");
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), ChildTexts(root));
  EXPECT_TRUE(SendMessageA(tree_, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(root), TVIS_EXPANDED) & TVIS_EXPANDED);
  EXPECT_EQ(spacer, reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_NEXT,
                                                              reinterpret_cast<LPARAM>(root))));
  // A child goes under its parent; a number that names no item adds nothing.
  const std::string child = Add(a, "A1");
  EXPECT_EQ(std::vector<std::string>{"A1"}, ChildTexts(Item(a)));
  EXPECT_EQ("false", Eval("t.AddItem(123456, 'last', 'x', '', '', 20, '', null, 0).Success"));
  // Levels count the item and its indented parents below the hidden root.
  EXPECT_EQ(1, TreeViewItemLevel(tree_, Item(a), nullptr));
  EXPECT_EQ(2, TreeViewItemLevel(tree_, Item(child), nullptr));
  // Reset keeps the hidden items and drops the rest (their records go with their items).
  EXPECT_EQ("true", Eval("t.Reset().Success"));
  EXPECT_TRUE(ChildTexts(TreeViewGetRoot(tree_)).empty());
  EXPECT_EQ("2", Eval("t.Get('count').Count"));
  // The page hears of its own items going, never of the hidden ones.
  EXPECT_EQ((std::vector<std::string>{"onitemremove " + child + "|A1", "onitemremove " + a + "|A",
                                      "onitemremove " + b + "|B", "onitemremove " + c + "|C"}),
            wintest::Records());
}

TEST_F(Tree, ItemLinesSplitIntoButtonImageTextAndActionAreas) {
  struct Case {
    LONG level;
    LONG button, image;
    RECT wantButton, wantImage, wantText;
  };
  const RECT line{0, 10, 200, 30};
  const Case cases[] = {
      {1, 1, 1, {20, 10, 40, 30}, {40, 10, 60, 30}, {62, 10, 200, 30}},
      {2, 1, 1, {40, 10, 60, 30}, {60, 10, 80, 30}, {82, 10, 200, 30}},
      {1, 0, 1, {20, 10, 20, 30}, {20, 10, 40, 30}, {42, 10, 200, 30}},
      {1, 1, 0, {20, 10, 40, 30}, {40, 10, 40, 30}, {42, 10, 200, 30}},
  };
  for (const Case& c : cases) {
    ZELTVItem record;
    record.button = c.button;
    record.image = c.image;
    ZELTVItemAreas areas{};
    ASSERT_TRUE(TreeViewItemLayout(&line, c.level, &record, &areas));
    EXPECT_EQ(wintest::RectText(c.wantButton), wintest::RectText(areas.button)) << c.level << c.button << c.image;
    EXPECT_EQ(wintest::RectText(c.wantImage), wintest::RectText(areas.image));
    EXPECT_EQ(wintest::RectText(c.wantText), wintest::RectText(areas.text));
    EXPECT_EQ(wintest::RectText(RECT{180, 10, 200, 30}), wintest::RectText(areas.action));
  }
  ZELTVItem spacer;
  spacer.spacerMark = 1;
  ZELTVItemAreas areas{};
  EXPECT_FALSE(TreeViewItemLayout(&line, 1, &spacer, &areas));
}

TEST_F(Tree, ExpandEventsMayRefuseAndTellWhetherTheItemOpensTheFirstTime) {
  const std::string a = Add("0", "A", "ca");
  const std::string a1 = Add(a, "A1");
  // A refused expand stays collapsed and raises no after-event.
  Eval("answers.onitembeforeexpand = true;");
  EXPECT_EQ("false", Eval("t.ExpandItem(" + a + ").Success"));
  EXPECT_FALSE(State(a) & TVIS_EXPANDED);
  EXPECT_EQ(std::vector<std::string>{"onitembeforeexpand " + a + "|ca|true"}, wintest::Records());
  // Allowed: before and after, then a collapse raises its pair; collapsing again raises nothing.
  Eval("delete answers.onitembeforeexpand;");
  wintest::ClearRecords();
  EXPECT_EQ("true", Eval("t.ToggleItem(" + a + ").Success"));
  EXPECT_TRUE(State(a) & TVIS_EXPANDED);
  Eval("t.CollapseItem(" + a + ")");
  Eval("t.CollapseItem(" + a + ")");
  Eval("t.ExpandItem(" + a + ")");
  EXPECT_EQ((std::vector<std::string>{"onitembeforeexpand " + a + "|ca|true", "onitemafterexpand " + a + "|ca",
                                      "onitembeforecollapse " + a + "|ca", "onitemaftercollapse " + a + "|ca",
                                      "onitembeforeexpand " + a + "|ca|false", "onitemafterexpand " + a + "|ca"}),
            wintest::Records());
  // Removing the last child collapses the parent with reset: the next expand is a first one again.
  EXPECT_EQ("true", Eval("t.RemoveItem(" + a1 + ").Success"));
  EXPECT_FALSE(State(a) & (TVIS_EXPANDED | TVIS_EXPANDEDONCE));
  Add(a, "A2");
  wintest::ClearRecords();
  Eval("t.ExpandItem(" + a + ")");
  EXPECT_EQ((std::vector<std::string>{"onitemremove " + a1 + "|A1", "onitembeforeexpand " + a + "|ca|true",
                                      "onitemafterexpand " + a + "|ca"})
                .back(),
            wintest::Records().back());
  EXPECT_EQ("onitembeforeexpand " + a + "|ca|true", wintest::Records().front());
}

TEST_F(Tree, FeedingSilencesTheEventsButTheSpacerStillFollowsTheTallestLine) {
  const std::string a = Add("0", "A");
  Eval("t.AddItem(" + a + ", 'last', 'tall', '', '', 37, '', null, 0)");
  Eval("t.Feeding = true;");
  EXPECT_EQ("true", Eval("t.Feeding"));
  EXPECT_EQ("true", Eval("t.ExpandItem(" + a + ").Success"));
  EXPECT_TRUE(wintest::Records().empty());
  RECT spacer{};
  HTREEITEM spacerItem = TreeViewGetSpacer(tree_);
  std::memcpy(&spacer, &spacerItem, sizeof spacerItem);
  SendMessageA(tree_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&spacer));
  EXPECT_EQ(74, spacer.bottom - spacer.top);  // twice the 37-pixel line
  Eval("t.Feeding = false;");
  Eval("t.CollapseItem(" + a + ")");
  EXPECT_EQ(2u, Named("onitem").size());
}

TEST_F(Tree, SortingByTextBothWaysAndThroughAPageFunction) {
  Add("0", "banana", "2");
  Add("0", "Apple", "3");
  const std::string c = Add("0", "cherry", "1");
  HTREEITEM root = TreeViewGetRoot(tree_);
  EXPECT_EQ("true", Eval("t.AutoSort(0, false, false).Success"));
  EXPECT_EQ((std::vector<std::string>{"cherry", "banana", "Apple"}), ChildTexts(root));
  // Ascending takes the descending mark away again.
  Eval("t.AutoSort('root', true, false)");
  EXPECT_EQ((std::vector<std::string>{"Apple", "banana", "cherry"}), ChildTexts(root));
  // byCustom orders by custom text, descending.
  Eval("t.Sort(0, 'byCustom', false)");
  EXPECT_EQ((std::vector<std::string>{"Apple", "banana", "cherry"}), ChildTexts(root));
  Eval("t.AutoSort(0, false, false)");
  // A comparison that throws, or a function the page does not have, counts every pair as equal.
  Eval("t.Sort(0, 'throws', false)");
  Eval("t.Sort(0, 'missing', false)");
  EXPECT_EQ((std::vector<std::string>{"cherry", "banana", "Apple"}), ChildTexts(root));
  // Recursive: every level below is sorted too, items the function finds equal keep their order.
  Add(c, "c-two", "b");
  Add(c, "c-one", "a");
  Add(c, "c-one-again", "a");
  Eval("function byFirst(x, y) { return x.charCodeAt(0) - y.charCodeAt(0); }");
  Eval("t.Sort(0, 'byFirst', true)");
  EXPECT_EQ((std::vector<std::string>{"cherry", "banana", "Apple"}), ChildTexts(root));
  EXPECT_EQ((std::vector<std::string>{"c-one", "c-one-again", "c-two"}),
            ChildTexts(Item(c)));
}

TEST_F(Tree, GetAndSetProperties) {
  const std::string a = Add("0", "A", "custom a");
  Add(a, "A1");
  Eval("t.ExpandItem(" + a + ")");
  // Bold is no state script reads back.
  EXPECT_EQ("0", Eval("t.Set('itemstate', " + a + ", 'bold expanded').ErrorCode"));
  EXPECT_EQ("expanded expandedonce", Eval("t.Get('itemstate', " + a + ").State"));
  EXPECT_TRUE(State(a) & TVIS_BOLD);
  // The mode: words set style bits and "-word" clears them; the answer is false all the same.
  SetWindowLongA(tree_, GWL_STYLE, GetWindowLongA(tree_, GWL_STYLE) | TVS_HASLINES);
  EXPECT_EQ("false", Eval("t.Set('mode', 'checkboxes -lines').Success"));
  EXPECT_TRUE(GetWindowLongA(tree_, GWL_STYLE) & TVS_CHECKBOXES);
  EXPECT_FALSE(GetWindowLongA(tree_, GWL_STYLE) & TVS_HASLINES);
  // These store their value and still answer false.
  for (const char* name : {"itemStrID", "itemfavorited", "itemcustom", "itemdescription"})
    EXPECT_EQ("false", Eval(std::string("t.Set('") + name + "', " + a + ", 'v').Success")) << name;
  EXPECT_EQ("v", Eval("t.Get('itemcustom', " + a + ").Custom"));
  EXPECT_EQ("v", Eval("t.Get('itemdescription', " + a + ").Description"));
  EXPECT_EQ("true", Eval("t.Set('itemtext', " + a + ", 'renamed').Success"));
  EXPECT_EQ("renamed", Eval("t.Get('itemtext', " + a + ").Text"));
  EXPECT_EQ("true", Eval("t.Set('itemexpando', " + a + ", 'k', 42).Success"));
  EXPECT_EQ("42", Eval("t.Get('itemexpando', " + a + ", 'k')"));
  EXPECT_EQ("unchecked", Eval("t.Set('itemcheckstate', " + a + ", false), t.Get('itemcheckstate', " + a + ").State"));
  EXPECT_EQ("checked", Eval("t.Set('itemcheckstate', " + a + ", true), t.Get('itemcheckstate', " + a + ").State"));
  EXPECT_EQ(a, Eval("t.Get('itembycustom', 0, 'v', false, 0).Item"));
  EXPECT_EQ("2", Eval("t.Get('itemcount', 0, true).Count"));
  EXPECT_EQ("1", Eval("t.Get('itemcount', " + a + ", false).Count"));
  EXPECT_EQ(a, Eval("t.Get('itemparent', t.Get('itemchild', " + a + ").Item).Item"));
  EXPECT_EQ("false", Eval("t.Get('nonsense').Success"));
  EXPECT_EQ("false", Eval("t.Get('itemtext', 987654).Success"));
  // Hit tests on empty space: Success, ErrorCode 0 and no Item.
  EXPECT_EQ("true|0|undefined", Eval("var h = t.HitTest(5, 140); h.Success + '|' + h.ErrorCode + '|' + h.Item"));
  // Argument counts are checked.
  EXPECT_EQ("bad", Eval("try { t.RemoveItem(); 'ok' } catch (e) { 'bad' }"));
}

TEST_F(Tree, ClicksToggleOnTheButtonAndTellTheTextClick) {
  ShowWindow(window_, SW_SHOW);
  const std::string a = Add("0", "A", "ca");
  Add(a, "A1");
  HTREEITEM item = Item(a);
  const POINT button = PointIn(item, kTreeHitButton);
  EXPECT_EQ(kTreeHitButton, TreeViewHitTest(tree_, button, nullptr, nullptr));
  TreeViewMouseMessage(WM_LBUTTONUP, tree_, nullptr, 0, MAKELPARAM(button.x, button.y));
  EXPECT_TRUE(State(a) & TVIS_EXPANDED);
  EXPECT_EQ(2u, Named("onitemafterexpand").size() + Named("onitembeforeexpand").size());
  EXPECT_TRUE(Named("onitemclick").empty());
  wintest::ClearRecords();
  const POINT text = PointIn(item, kTreeHitText);
  TreeViewMouseMessage(WM_LBUTTONUP, tree_, nullptr, 0, MAKELPARAM(text.x, text.y));
  EXPECT_EQ(std::vector<std::string>{"onitemclick " + a + "|ca"}, Named("onitemclick"));
  EXPECT_EQ(item, reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_CARET, 0)));
  // Nothing under the point clears the selection.
  TreeViewMouseMessage(WM_LBUTTONUP, tree_, nullptr, 0, MAKELPARAM(5, 148));
  EXPECT_EQ(nullptr, reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_CARET, 0)));
}

// A wheel notch over the tree scrolls the desktop's three lines, each a whole item (the hidden
// root's one-pixel row counts as one), and a notch back returns to the same item.
TEST_F(Tree, AWheelNotchScrollsThreeRows) {
  ZELInstallPaintServices();  // the program's window procedures take the wheel first
  for (int i = 0; i < 30; ++i) Add("0", "A" + std::to_string(i));
  auto firstVisible = [&] {
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
    char text[64] = "";
    if (item) TreeViewGetItemText(tree_, item, text, sizeof text);
    return std::string(text);
  };
  auto wheel = [&](int delta) {
    SendMessageA(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0);
    wintest::PumpUntil([] { return false; }, 50);
    return firstVisible();
  };
  EXPECT_EQ("A2", wheel(-120)) << "root, A0 and A1 scrolled away";
  EXPECT_EQ("A5", wheel(-120));
  EXPECT_EQ("A2", wheel(120));
  EXPECT_EQ("A2", wheel(-60)) << "half a notch waits for the other half";
  EXPECT_EQ("A5", wheel(-60)) << "two half notches make one";
}

TEST_F(Tree, SingleExpandSkipNewAndASelectionHeldByAColourOverride) {
  const std::string a = Add("0", "A"), b = Add("0", "B");
  // "skipnew" in the answer keeps the old branch open. The tree registers the event, so the
  // element's attribute handler hears it.
  Eval("answers.onitemsingleexpanding = 'skipnew please';");
  NMTREEVIEWA change{};
  change.hdr.hwndFrom = tree_;
  change.hdr.code = TVN_SINGLEEXPAND;
  change.itemOld.hItem = Item(a);
  change.itemNew.hItem = Item(b);
  EXPECT_EQ(TVNRET_SKIPNEW, SendMessageA(GetParent(tree_), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change)));
  Eval("answers.onitemsingleexpanding = 'other';");
  EXPECT_EQ(TVNRET_SKIPOLD, SendMessageA(GetParent(tree_), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change)));
  Eval("answers.onitemsingleexpanding = 5;");
  EXPECT_EQ(0, SendMessageA(GetParent(tree_), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change)));
  ASSERT_EQ(3u, Named("onitemsingleexpanding").size());
  EXPECT_EQ("onitemsingleexpanding " + a + "|A|" + b + "|B", Named("onitemsingleexpanding").front());
  // The selection moves unless the old item carries its own colours.
  EXPECT_EQ("true", Eval("t.SelectItem(" + a + ").Success"));
  EXPECT_EQ("true", Eval("t.SelectItem(" + b + ").Success"));
  TreeViewGetItemRecord(Item(b), tree_)->colours[ZELTVCOLOR_ITEM][0] = 1;
  EXPECT_EQ("false", Eval("t.SelectItem(" + a + ").Success"));
  EXPECT_EQ(Item(b), reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_CARET, 0)));
}

// The tree's own look on the window surface: its back colour and line colours from the element's
// style, the expander and favourite cells from its skin's marks strip, and where the text starts.
class TreeLook : public behaviortest::PaintedPage {
 protected:
  static constexpr uint32_t kBack = 0xF0F4F8;
  static constexpr uint32_t kCells[3] = {0x2060A0, 0x20A060, 0xE0A020};  // collapsed, open, favourite

  void SetUp() override {
    PaintedPage::SetUp();
    InstallTree();
    Open("look.htm", "<div id=\"tree\" style=\"behavior:url(#default#ZELTreeView);width:240px;height:150px;"
                     "-zel-color-back:#F0F4F8;-zel-color-line:#102030;-zel-color-insertmark:#405060\"></div>");
    ShowWindow(window_, SW_SHOW);
    server_ = FindIEServer(window_);
    ASSERT_NE(nullptr, server_);
    ZELBehavior* b = Behavior("tree");
    ASSERT_NE(nullptr, b);
    behavior_ = b;
    tree_ = b->window;
    ASSERT_NE(nullptr, tree_);
    Eval("var t = document.getElementById('tree');");
  }
  void TearDown() override {
    PaintedPage::TearDown();
    if (!strip_.empty()) std::remove(strip_.c_str());
  }
  // Gives the tree's behavior a skin whose marks strip holds the three cells.
  void GiveMarks() {
    strip_ = "/tmp/zelcc-treemarks-" + std::to_string(getpid()) + ".png";
    painttest::Picture cells(48, 16);
    for (int n = 0; n < 3; ++n) cells.Fill(n * 16, 0, 16, 16, 0xFF000000 | kCells[n]);
    painttest::Folder::Write(strip_, painttest::Png(cells));
    ZELSkinPtr skin;
    ZELBASESKIN* s = LockedSkinCreate(&skin);
    s->imageList.file = platform::SystemPath(strip_);
    s->imageList.width = s->imageList.height = 16;
    behavior_->skin = skin;
  }
  std::string Add(const std::string& parent, const std::string& text) {
    return Eval("t.AddItem(" + parent + ", 'last', '" + text + "', '', '', 20, '', null, 0).Item");
  }
  RECT Line(const std::string& id) {
    RECT line{};
    HTREEITEM item = reinterpret_cast<HTREEITEM>(static_cast<UINT_PTR>(std::stoul(id)));
    std::memcpy(&line, &item, sizeof item);
    EXPECT_TRUE(SendMessageA(tree_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&line)));
    return line;
  }
  void Draw() {
    InvalidateRect(tree_, nullptr, TRUE);
    UpdateWindow(tree_);
    wintest::PumpUntil([] { return false; }, 50);
  }
  // The tree's pixel at a client point, from the top-level window's surface.
  uint32_t At(int x, int y) {
    HWND top = GetAncestor(tree_, GA_ROOT);
    RECT outer{}, self{};
    GetWindowRect(top, &outer);
    GetWindowRect(tree_, &self);
    platform::wm::SurfacePixels s = platform::wm::SurfaceOf(top);
    const int sx = self.left - outer.left + x, sy = self.top - outer.top + y;
    if (!s.pixels || sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) return 0xDEADBEEF;
    return reinterpret_cast<const uint32_t*>(s.pixels + sy * s.stride)[sx] & 0xFFFFFF;
  }
  // The first x from `from` on where the line shows something other than the back colour; -1 when none.
  int FirstInk(const RECT& line, int from, int to) {
    for (int x = from; x < to; ++x)
      for (int y = line.top; y < line.bottom; ++y)
        if (At(x, y) != kBack) return x;
    return -1;
  }

  ZELBehavior* behavior_ = nullptr;
  HWND tree_ = nullptr;
  std::string strip_;
};

TEST_F(TreeLook, TheLineAndInsertMarkColoursGoToTheTreeInItsColourOrder) {
  EXPECT_EQ(static_cast<LRESULT>(RGB(0x10, 0x20, 0x30)), SendMessageA(tree_, TVM_GETLINECOLOR, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(static_cast<LRESULT>(RGB(0x40, 0x50, 0x60)), SendMessageA(tree_, TVM_GETINSERTMARKCOLOR, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(std::to_string(0xFF405060u), Eval("t.Get('insertmarkcolor').Color"));
}

TEST_F(TreeLook, ExpanderAndFavouriteCellsComeFromTheSkinsMarksAndTextStartsAfterButtonAndImage) {
  GiveMarks();
  const std::string open = Add("0", "Open"), closed = Add("0", "Closed"), leaf = Add("0", "Leaf");
  const std::string child = Add(open, "Child");
  Add(closed, "Hidden");
  Eval("t.ExpandItem(" + open + ")");
  EXPECT_EQ("false", Eval("t.Set('itemfavorited', " + leaf + ", true).Success"));
  Draw();
  const RECT o = Line(open), c = Line(closed), l = Line(leaf), k = Line(child);
  const int mid = (o.bottom - o.top) / 2;
  // Level 1: the button area is x 20..40, its 16-pixel cell centred at 22..38.
  EXPECT_EQ(kCells[1], At(30, o.top + mid)) << "an open item shows cell 1";
  EXPECT_EQ(kCells[0], At(30, c.top + mid)) << "a closed one with children cell 0";
  EXPECT_EQ(kCells[0], At(22, c.top + mid));
  EXPECT_EQ(kBack, At(21, c.top + mid)) << "the cell is centred, not stretched";
  EXPECT_EQ(kBack, At(30, l.top + mid)) << "an item without children has no expander";
  EXPECT_EQ(kBack, At(50, k.top + mid)) << "nor has the child";
  // The favourite's mark in the action area at the line's right end; others keep the back colour there.
  EXPECT_EQ(kCells[2], At(l.right - 10, l.top + mid));
  EXPECT_EQ(kBack, At(o.right - 10, o.top + mid));
  EXPECT_EQ(kBack, At(o.right - 1, o.top + mid));
  // Text at level x 20 + 42: after the button (20) and the image (20 and 2).
  const int top = FirstInk(o, 40, o.right - 20), deeper = FirstInk(k, 60, k.right - 20);
  EXPECT_NEAR(62, top, 2);
  EXPECT_NEAR(82, deeper, 2);
  // Collapsing turns the open cell back to cell 0.
  Eval("t.CollapseItem(" + open + ")");
  Draw();
  EXPECT_EQ(kCells[0], At(30, Line(open).top + mid));
}

TEST_F(TreeLook, WithoutMarksInItsSkinATreeDrawsNoExpander) {
  const std::string open = Add("0", "Open");
  Add(open, "Child");
  Eval("t.ExpandItem(" + open + ")");
  Draw();
  const RECT o = Line(open);
  EXPECT_EQ(kBack, At(30, (o.top + o.bottom) / 2));
  EXPECT_NEAR(62, FirstInk(o, 20, o.right - 20), 2);
}

}  // namespace

// A selected item shows the selection: in the platform's highlight while the page gives the tree
// no selected-item colour, in the page's colour once it does; the other lines keep the back colour.
TEST_F(TreeLook, TheSelectedItemShowsTheHighlightOrThePagesSelectionColour) {
  const std::string a = Add("0", "Alpha"), b = Add("0", "Beta");
  EXPECT_EQ("true", Eval("t.SelectItem(" + b + ").Success"));
  Draw();
  const RECT line = Line(b), other = Line(a);
  const int mid = (line.top + line.bottom) / 2;
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const uint32_t shown = static_cast<uint32_t>(GetRValue(highlight)) << 16 |
                         static_cast<uint32_t>(GetGValue(highlight)) << 8 | GetBValue(highlight);
  EXPECT_EQ(shown, At(line.right - 30, mid)) << std::hex << At(line.right - 30, mid);
  EXPECT_EQ(kBack, At(other.right - 30, (other.top + other.bottom) / 2));
  // An item whose selected colour the page set (the item copies it from the tree's colours).
  const std::string c = Add("0", "Gamma");
  HTREEITEM third = reinterpret_cast<HTREEITEM>(static_cast<UINT_PTR>(std::stoul(c)));
  LONG* group = TreeViewGetItemRecord(third, tree_)->colours[ZELTVCOLOR_ITEMSELECTED];
  group[0] = 1;
  group[1] = static_cast<LONG>(0xFFC04080u);
  EXPECT_EQ("true", Eval("t.SelectItem(" + c + ").Success"));
  Draw();
  const RECT own = Line(c);
  EXPECT_EQ(0xC04080u, At(own.right - 30, (own.top + own.bottom) / 2));
  EXPECT_EQ(kBack, At(line.right - 30, mid)) << "the old selection is drawn again";
}

// An item of icon index 10000 shows the application's icon, 16 x 16, centred in its image area.
TEST_F(TreeLook, IconTenThousandIsTheApplicationsIcon) {
  painttest::Picture red(16, 16);
  red.Fill(0, 0, 16, 16, 0xFFE02020);
  std::string png = painttest::Png(red);
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()), TRUE,
                                        0x30000, 0, 0, 0);
  ASSERT_NE(nullptr, icon);
  HICON kept = ZELApp().smallIcon;
  ZELApp().smallIcon = icon;
  const std::string plain = Eval("t.AddItem(0, 'last', 'Plain', '', '', 20, '', null, 0).Item");
  const std::string own = Eval("t.AddItem(0, 'last', 'Own', '', '', 20, '', null, 10000).Item");
  Draw();
  const RECT a = Line(plain), b = Line(own);
  // Level 1: the image area is x 40..60, the icon at 42..58.
  EXPECT_EQ(0xE02020u, At(50, (b.top + b.bottom) / 2)) << std::hex << At(50, (b.top + b.bottom) / 2);
  EXPECT_EQ(kBack, At(50, (a.top + a.bottom) / 2));
  ZELApp().smallIcon = kept;
  DestroyIcon(icon);
}
