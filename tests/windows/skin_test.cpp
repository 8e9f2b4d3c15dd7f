// What the host reads of skins, tree views and behaviors: layer rectangles and the state set in
// force, repainting a layer, resetting the hover and pressed layers, the tree item under the cursor,
// label edits told to the page through the element's behavior, and style records.
#include "paint/skin.h"

#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/display.h>
#include <platform/oleauto.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/jsarray.h"
#include "browser/behavior.h"
#include "browser/lookups.h"
#include "browser/siteservices.h"
#include "controls/treeitem.h"
#include "fixture.h"
#include "paint/skinfixture.h"

using namespace wintest;
using painttest::StaticSkin;
using platform::wm::InjectMouse;
using platform::wm::MouseAction;

namespace {

// The edges are joined into one string, so a failed comparison prints the whole rectangle.
std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Gives each test a fresh popup of 200 x 100 at (300, 200). A bare popup has no caption or border,
// so a client point is the screen point less (300, 200).
class SkinWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    // The class outlives each test's window, and registering the same name twice fails, so the
    // static runs this once for the process and keeps the outcome.
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "SkinTestWindow";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    window_ = CreateWindowExA(0, "SkinTestWindow", "", WS_POPUP | WS_VISIBLE, 300, 200, 200, 100, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    // The button state outlives a test: one that ends with the left button held would leave it
    // down for the next. The cursor also leaves the window's area.
    InjectMouse({0, 0}, MouseAction::LeftUp);
    DestroyWindow(window_);
  }
  // The area waiting to be painted. Four times -1 stands for none, which no invalidated part of
  // the client area can give.
  RECT Update() {
    RECT r{};
    if (!GetUpdateRect(window_, &r, FALSE)) return RECT{-1, -1, -1, -1};
    return r;
  }
  HWND window_ = nullptr;
};

// Layer 0 is placed at the right bottom: its update 180,90,200,100 is 20 x 10 in the corner of the
// 200 x 100 client area. Layer 1 covers the whole area, and the indexes -1 and 2 must invalidate
// nothing.
TEST_F(SkinWindows, ALayerIsRepaintedAlone) {
  ZELSkinPtr holder;
  ZELBASESKIN* skin = LockedSkinCreate(&holder);
  StaticSkin(skin, ZELPLACE_RIGHTBOTTOM, {0, 0});
  ZELBASEWINDOW record;
  record.window = window_;
  struct Case {
    int layer;
    const char* update;
  } cases[] = {{0, "180,90,200,100"}, {1, "0,0,200,100"}, {-1, "-1,-1,-1,-1"}, {2, "-1,-1,-1,-1"}};
  for (const Case& c : cases) {
    // Update areas add up until they are validated; without this the corner of layer 0 would still
    // show in the cases after it.
    ValidateRect(window_, nullptr);
    ZELInvalidateSkinLayer(&record, c.layer, skin);
    EXPECT_EQ(c.update, Text(Update())) << c.layer;
  }
  // The fixture still owns the window and destroys it in TearDown, so the record lets go of it
  // first.
  record.window = nullptr;
}

TEST_F(SkinWindows, HoverAndPressedLayersAreReset) {
  ZELSkinPtr holder;
  ZELBASESKIN* skin = LockedSkinCreate(&holder);
  for (bool held : {false, true}) {
    // (350, 250) is client point (50, 50), inside the window both times; only the button differs
    // between the two passes.
    InjectMouse({350, 250}, held ? MouseAction::LeftDown : MouseAction::LeftUp);
    // Marks and indexes start away from their reset values, so a reset that did nothing would
    // show.
    for (SkinLayer& layer : skin->layers) layer.hitMark = 1;
    skin->hoverLayer = 3;
    skin->pressedLayer = 4;
    ZELResetLayerStates(skin);
    for (const SkinLayer& layer : skin->layers) EXPECT_EQ(0, layer.hitMark);
    EXPECT_EQ(-1, skin->hoverLayer);
    // A layer the button is still held on stays pressed.
    EXPECT_EQ(held ? 4 : -1, skin->pressedLayer) << held;
  }
  // No skin at all must be accepted; the call only has to return.
  ZELResetLayerStates(nullptr);
}

// The items of a script array as texts.
std::vector<std::string> Items(JSARRAY* array) {
  // Empty when the array can't be converted, so the caller's comparison fails rather than this
  // helper.
  std::vector<std::string> out;
  VARIANT all;
  VariantInit(&all);
  if (!JSArrayToSafeArray(array, &all) || all.vt != (VT_ARRAY | VT_VARIANT)) return out;
  // Stays -1 if the bound can't be read, and the loop then takes no item.
  LONG upper = -1;
  SafeArrayGetUBound(all.parray, 1, &upper);
  for (LONG i = 0; i <= upper; ++i) {
    VARIANT item, text;
    VariantInit(&item);
    VariantInit(&text);
    SafeArrayGetElement(all.parray, &i, &item);
    VariantChangeType(&text, &item, 0, VT_BSTR);
    std::u16string wide = text.bstrVal ? std::u16string(text.bstrVal) : u"";
    // Each UTF-16 unit is cut to one char, which is right for the ASCII texts and decimal numbers
    // used here.
    out.emplace_back(wide.begin(), wide.end());
    VariantClear(&item);
    VariantClear(&text);
  }
  VariantClear(&all);
  return out;
}

TEST_F(SkinWindows, TheTreeItemUnderTheCursorIsToldWithItsCustomText) {
  InitCommonControls();
  HWND tree = CreateWindowExA(0, "SysTreeView32", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, window_, nullptr, nullptr,
                              nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ZELCONTROL_TREEVIEW, GetControlKind(tree));
  ZELTVItem record;
  record.customText.Attach(StrDupExt("custom 1"));
  ZELTVItem stranger;  // a parameter that is no record: its text is not read
  // With the first tag element zeroed the item must answer with an empty custom text, as the
  // expectation for the second item shows.
  stranger.tag[0] = 0;
  TVINSERTSTRUCTA insert{};
  insert.hParent = TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM;
  insert.item.pszText = const_cast<char*>("first");
  insert.item.lParam = reinterpret_cast<LPARAM>(&record);
  auto first = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
  insert.item.pszText = const_cast<char*>("second");
  insert.item.lParam = reinterpret_cast<LPARAM>(&stranger);
  auto second = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
  ASSERT_TRUE(first && second);
  // Puts the cursor on an item. TRUE asks for the rectangle of the label alone, so two pixels in
  // from its left edge is on the text; the rectangle is in the tree's client coordinates and has
  // to be turned into screen ones.
  auto pointAt = [&](HTREEITEM item) {
    RECT r{};
    std::memcpy(&r, &item, sizeof item);  // the item goes in, its rectangle comes out
    SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 2, (r.top + r.bottom) / 2};
    ClientToScreen(tree, &p);
    InjectMouse(p);
  };
  JSARRAY array;
  JSArrayInit(&array);
  // Something for the hit test to throw away: the results below hold only what the latest call put
  // in.
  JSArrayPushString(&array, "stale");
  pointAt(first);
  ZELTreeViewHitTestArray(&array, tree);
  EXPECT_EQ((std::vector<std::string>{std::to_string(reinterpret_cast<UINT_PTR>(first)), "custom 1", "0"}),
            Items(&array));
  pointAt(second);
  ZELTreeViewHitTestArray(&array, tree);
  EXPECT_EQ((std::vector<std::string>{std::to_string(reinterpret_cast<UINT_PTR>(second)), "", "0"}), Items(&array));
  // Nothing under the cursor, or not a tree: the final 0 alone.
  InjectMouse({360, 290});
  // The cursor is at client point (60, 90), still inside the tree but below its two items.
  ZELTreeViewHitTestArray(&array, tree);
  EXPECT_EQ(std::vector<std::string>{"0"}, Items(&array));
  // Back on a real item, so the lone 0 can only come from the window not being a tree.
  pointAt(first);
  ZELTreeViewHitTestArray(&array, window_);
  EXPECT_EQ(std::vector<std::string>{"0"}, Items(&array));
  JSArrayDestroy(&array);
  // The items hold pointers to the two records on the stack, so the tree goes while both still
  // exist.
  DestroyWindow(tree);
}

TEST_F(SkinWindows, ControlKindsComeFromTheClassName) {
  // Registers the common control classes; creating a window of a class that isn't registered
  // fails.
  InitCommonControls();
  struct Case {
    const char* className;
    int kind;
  } cases[] = {{"SysListView32", 1}, {"SysTreeView32", 2},   {"ListBox", 3},
               {"SysHeader32", 5},   {"SysTabControl32", 6}, {"SkinTestWindow", 0}};
  for (const Case& c : cases) {
    HWND w = CreateWindowExA(0, c.className, "", WS_CHILD, 0, 0, 10, 10, window_, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w) << c.className;
    EXPECT_EQ(c.kind, GetControlKind(w)) << c.className;
    DestroyWindow(w);
  }
  EXPECT_EQ(0, GetControlKind(nullptr));
}

TEST(StyleRecords, AssignCopiesTheTextAndTheValues) {
  ZELBehaviorStyle source{StrDupExt("radius"), {}};
  // Values 100 to 111: finding 111 at index 11 shows the copy reaches the last element.
  for (int i = 0; i < 12; ++i) source.values[i] = 100u + static_cast<DWORD>(i);
  ZELBehaviorStyle target{StrDupExt("old"), {}};
  ZELStyleRecordAssign(&target, &source);
  ASSERT_TRUE(target.text);
  EXPECT_STREQ("radius", target.text);
  EXPECT_NE(source.text, target.text);  // a copy of its own
  EXPECT_EQ(111u, target.values[11]);
  // Assigning a record to itself must keep its text; freeing the old text before copying would
  // lose it.
  ZELStyleRecordAssign(&target, &target);
  EXPECT_STREQ("radius", target.text);
  HeapFreeExt(source.text);
  source.text = nullptr;
  // A source without text clears the target's, so nothing of "radius" remains to be freed.
  ZELStyleRecordAssign(&target, &source);
  EXPECT_EQ(nullptr, target.text);
}

// A tree behavior: keeps its site and registers the label-edit event, as the tree behavior does.
class EditBehavior final : public CZELBehavior {
 public:
  // The stored site pointer gets a reference of its own. A site without the object model interface
  // is no failure: the event is then simply not registered.
  HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite* site) override {
    elementSite = site;
    site->AddRef();
    IElementBehaviorSiteOM* om = nullptr;
    if (site->QueryInterface(IID_IElementBehaviorSiteOM, reinterpret_cast<void**>(&om)) == S_OK) {
      LONG cookie = 0;
      om->RegisterEvent(const_cast<WCHAR*>(u"onafterlabeledit"), 0, &cookie);
      om->Release();
    }
    return S_OK;
  }
};

// The browser has the behavior made while it loads the page, so this is how the test gets hold of
// the object.
EditBehavior* g_made = nullptr;

// Ignores what is asked for and makes a new behavior at each call; g_made keeps the last one.
HRESULT MakeEditBehavior(const ZELContainerPtr&, BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** behavior) {
  g_made = new EditBehavior;
  g_made->AddRef();  // the test's own reference
  *behavior = static_cast<IElementBehavior*>(g_made);
  return S_OK;
}

TEST_F(SkinWindows, ALabelEditAsksThePageThroughTheBehavior) {
  g_made = nullptr;
  ZELSetBehaviorFinder(MakeEditBehavior);
  // The handler records the event data joined by bars and refuses the edit when the third element,
  // the new text, is "no".
  Entry("skins\\tree.htm",
        "<html><body><div id=\"t\" style=\"behavior:url(#default#ZELTreeView)\""
        " onafterlabeledit=\"var d = window.event.getAttribute('ZELEventData');"
        " external.record(d.join('|')); window.event.returnValue = d[2] != 'no';\">tree</div></body></html>");
  HWND page = nullptr;
  ZELIBCCreate("skins", "skins", Url("skins\\tree.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &page, {},
               {});
  ASSERT_TRUE(WaitReady(page));
  ShowWindow(page, SW_SHOW);
  // The behavior may be made only after the page is ready and shown, so messages are handled until
  // it exists, for 5 seconds at most.
  PumpUntil([] { return g_made != nullptr; }, 5000);
  // Taken out before the check below, which may end the test early and would leave the finder in
  // force for later tests.
  ZELSetBehaviorFinder(nullptr);
  ASSERT_TRUE(g_made);
  ClearRecords();
  EXPECT_FALSE(ZELFireAfterLabelEdit("new", "old", window_, nullptr));  // no behavior on the window
  g_made->window = window_;
  ASSERT_TRUE(ZELSetWindowBehavior(g_made));
  // 42 is no real item; it only has to reach the page as a number. The call takes the new text
  // first, but the page gets item, old, new: "42|old|new".
  EXPECT_TRUE(ZELFireAfterLabelEdit("new", "old", window_, reinterpret_cast<HTREEITEM>(42)));
  EXPECT_FALSE(ZELFireAfterLabelEdit("no", "new", window_, reinterpret_cast<HTREEITEM>(42)));
  EXPECT_EQ((std::vector<std::string>{"42|old|new", "42|new|no"}), Records());
  // The window lets go of the behavior before the test gives up its reference, so no property is
  // left naming an object that may be gone.
  RemovePropA(window_, "CZELBEHAVIOR");
  static_cast<IElementBehavior*>(g_made)->Release();
  DestroyWindow(page);
}

}  // namespace
