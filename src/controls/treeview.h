// The tree-view control of a page's tree element: every tree carries a hidden root item (the
// parent of everything script adds at top level, "ITEM::ROOT") and a spacer item at the end
// ("ITEM::DUMMY") that leaves room below the last line. Items are painted by the program in four
// areas of their line (button, image, text, action); expanding and collapsing raise page events
// that may refuse the change; sorting may ask page script to compare two items.
//
// Script names items by the control's own 32-bit item numbers, which the control validates: a
// number that names no item reads nothing, so nothing is done on trust.
#pragma once

#include <platform/commctrl.h>
#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/jsarray.h"
#include "browser/behavior.h"
#include "controls/treeitem.h"

// Window properties of a tree.
inline constexpr char kTreeRootProperty[] = "ITEM::ROOT";
inline constexpr char kTreeSpacerProperty[] = "ITEM::DUMMY";
inline constexpr char kTreeFeedingProperty[] = "TREEVIEW::FEEDING";
inline constexpr char kTreeSortDescendingProperty[] = "SORTDESCENDING";

// Geometry of an item's line.
inline constexpr LONG kTreeLevelWidth = 20;
inline constexpr LONG kTreeButtonWidth = 20;
inline constexpr LONG kTreeImageWidth = 20;
inline constexpr LONG kTreeImageAdvance = 22;
inline constexpr LONG kTreeActionWidth = 20;
inline constexpr LONG kTreeSpacerLines = 20;

// Actions of TreeViewExpandItem.
inline constexpr UINT kTreeCollapse = 1;
inline constexpr UINT kTreeExpand = 2;
inline constexpr UINT kTreeToggle = 3;
inline constexpr UINT kTreeExpandPartial = 0x4000;
inline constexpr UINT kTreeCollapseReset = 0x8000;
inline constexpr UINT kTreeCollapseResetAlso = 0x8001;

// The four areas of an item's line; an area that is not drawn is empty (no width).
struct ZELTVItemAreas {
  RECT button;
  RECT image;
  RECT text;
  RECT action;
};

// Hit-test answers.
inline constexpr int kTreeHitNone = -1;
inline constexpr int kTreeHitButton = 0;
inline constexpr int kTreeHitImage = 1;
inline constexpr int kTreeHitText = 2;
inline constexpr int kTreeHitAction = 3;

// Deletes every item, sets the item height to 1 pixel (integral heights are then pixels), and
// inserts the hidden root first and the spacer last; the deletion's result.
LRESULT TreeViewReset(HWND tree);
// The kind's preparation when the tree element's control is made: the hidden items.
void TreeViewPrepare(HWND tree);
// The hidden root and spacer items (null before TreeViewReset).
HTREEITEM TreeViewGetRoot(HWND tree);
HTREEITEM TreeViewGetSpacer(HWND tree);
// The item a script value names: "root" (any case) or 0 or nothing the hidden root; another text
// its decimal number; a number that item.
HTREEITEM TreeViewResolveItem(const VARIANT* value, HWND tree);
// Inserts the record's item with the text under the parent (null or TVI_ROOT: the hidden root;
// insert-after TVI_ROOT: last under the hidden root). The new item, or null (the record is then
// still the caller's).
HTREEITEM TreeViewInsertItem(const char* text, HWND tree, HTREEITEM parent, HTREEITEM insertAfter, ZELTVItem* record);
// The number of items from the item up to, not including, the top-level item, whose indent flag is set.
LONG TreeViewItemLevel(HWND tree, HTREEITEM item, const ZELTVItem* record);
// Splits the line into the areas at the level. 0 for the spacer (areas untouched), else 1.
BOOL TreeViewItemLayout(const RECT* line, LONG level, const ZELTVItem* record, ZELTVItemAreas* areas);
// The area of the item at the client point (kTreeHit...), with the item's record, the area's
// rectangle and the item; kTreeHitNone for no item, a hidden item or no area.
int TreeViewHitTest(HWND tree, POINT point, ZELTVItem** record, RECT* area, HTREEITEM* item = nullptr);
// Expands, collapses or toggles (kTree...) with the page events before and after; a handler that
// answers true to a "before" event cancels. The control's answer; 0 when the item has no record.
LRESULT TreeViewExpandItem(HWND tree, HTREEITEM item, UINT action);
// Deletes the item; a parent left without children is collapsed with reset. The deletion's result.
LRESULT TreeViewRemoveItem(HWND tree, HTREEITEM item);
// Removes the item's children one by one. 1 when every deletion succeeded.
LRESULT TreeViewRemoveChildren(HWND tree, HTREEITEM item);
// Depth-first over the start item's children: the first whose custom text matches the pattern
// list (flag passed on to the matcher), or whose string id equals the text (any case); 0 when none.
HTREEITEM TreeViewFindByCustom(HWND tree, HTREEITEM start, const char* text, BOOL recursive, DWORD caseFlag);
HTREEITEM TreeViewFindByStringId(HWND tree, HTREEITEM start, const char* text, BOOL recursive);
// Adds the number of the item's children (recursively when asked) to the count.
void TreeViewCountChildren(HWND tree, HTREEITEM item, BOOL recursive, LONG* count);
// Raises the height to the line height of each child, descending into expanded children.
void TreeViewMaxItemHeight(HWND tree, HTREEITEM item, LONG* height);
// Scrolls an expanded item's children into view, a line per child out of sight; 0 when collapsed.
LONG TreeViewScrollChildrenIntoView(HTREEITEM item, HWND tree);
// The last item, from the first visible one, whose line lies inside the client area; 0 when none.
HTREEITEM TreeViewLastVisibleItem(HWND tree, RECT* rect);
// 1 when the item's line ends below the rectangle, -1 when it starts above it, 0 inside.
int TreeViewItemPosition(HTREEITEM item, HWND tree, const RECT* rect);
// The item's record (its lParam when that is a record), or null.
ZELTVItem* TreeViewGetItemRecord(HTREEITEM item, HWND tree);
// Invalidates the item's line without erasing; 0 when the item has no line.
BOOL TreeViewRedrawItem(HTREEITEM item, HWND tree);
// From the item upward the first selectable parent, when every item on the way selects its parent.
ZELTVItem* TreeViewSelectTarget(HTREEITEM item, HWND tree);
// Whether the item is a header line, which the keyboard passes over.
BOOL TreeViewItemIsHeader(HWND tree, HTREEITEM item);
// Sorts the parent's children: with a function name by the page's answer for the two custom texts,
// else by item text without case (descending with "SORTDESCENDING").
LRESULT TreeViewSortChildren(HWND tree, HTREEITEM parent, const char* function, BOOL recursive);
// "onbeforelabeledit" [item, text] before a label edit: false refuses (1), a text replaces the edit
// control's text; otherwise 0. Lists call it with their item id.
LRESULT TreeViewBeginLabelEdit(HWND edit, HWND control, DWORD item, const char* text);
// The tree part of the control notifications for a tree with a behavior: element events, the
// children asked for by callback, record freeing at deletion and the program's item drawing.
LRESULT TreeViewNotify(CZELBehavior* behavior, NMHDR* notification, HWND window);
// The mouse messages of the tree's subclass procedure (client coordinates in lParam).
LRESULT TreeViewMouseMessage(UINT message, HWND tree, WNDPROC previous, WPARAM wParam, LPARAM lParam);

// Fires an element event of the tree's behavior with [item, custom text] (and more) as
// "ZELEventData"; the handler's answer in `answer` when given. 0 without a behavior.
BOOL TreeViewFireItemEvent(HWND tree, const WCHAR* name, HTREEITEM item, const ZELTVItem* record,
                           VARIANT* answer = nullptr, int extra = -1);
// The text of an item (at most `size` - 1 characters); empty when it cannot be read.
BOOL TreeViewGetItemText(HWND tree, HTREEITEM item, char* text, int size);
// The tree behavior's colour values, or null.
const ZELTreeViewColors* TreeViewColorsOf(HWND tree);
