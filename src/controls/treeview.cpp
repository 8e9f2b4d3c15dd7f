/*
 * Runs the tree control behind a tree element: it builds the item tree, finds, sorts, opens and
 * removes items, and turns mouse input into selections and page events. Page items carry a
 * ZELTVItem record in their lParam, and functions given only an item handle get that record
 * through TreeViewGetItemRecord. TreeViewReset must run before items are added, because it makes
 * the hidden root that insertion and item lookup fall back on; the root and the spacer below it
 * are kept as window properties. A click goes from TreeViewMouseMessage through TreeViewHitTest to
 * selection, expansion and TreeViewFireItemEvent, which calls the page through the window's
 * behavior. Page code can remove items or the window during such a call, so handles and records
 * are checked or read again afterwards.
 */
#include "controls/treeview.h"

#include <platform/controls.h>
#include <platform/text.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/comptr.h"
#include "base/heapptr.h"
#include "base/params.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/delivery.h"
#include "paint/linkhover.h"
#include "windows/subclass.h"

namespace {

// Size in bytes of the buffers for an item's text, with the closing zero. The sort by text
// therefore compares at most the first 1023 bytes of each item.
constexpr int kItemTextSize = 1024;

HTREEITEM NextInView(HWND tree, HTREEITEM item, UINT code) {
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// The handle itself is stored as the property's value, so nothing is allocated and removing the
// property frees nothing.
HANDLE ItemProperty(HTREEITEM item) { return reinterpret_cast<HANDLE>(item); }

// TVM_GETITEMRECT takes the item in the rectangle it fills.
BOOL ItemRect(HWND tree, HTREEITEM item, RECT* rect, BOOL textOnly = FALSE) {
  *rect = {};
  // Copying the bytes puts the handle at the start of the rectangle whatever the pointer size;
  // with 8-byte handles it covers both left and top.
  std::memcpy(rect, &item, sizeof item);
  // On failure the rectangle still holds the bytes of the handle, so it is cleared before the
  // caller can take them for coordinates.
  if (SendMessageA(tree, TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(rect))) return TRUE;
  *rect = {};
  return FALSE;
}

// Fills `read` for one item and answers FALSE for a null item or a failed read. The structure is
// set up in either case, and a given text buffer is emptied first, so after a failure the caller
// finds an empty string and not stale bytes.
BOOL ReadItem(HWND tree, HTREEITEM item, UINT mask, TVITEMA* read, char* text = nullptr, int size = 0) {
  *read = {};
  read->mask = mask | TVIF_HANDLE;
  read->hItem = item;
  read->stateMask = 0xFFFFFFFF;
  read->pszText = text;
  read->cchTextMax = size;
  if (text && size > 0) text[0] = 0;
  return item && SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(read)) ? TRUE : FALSE;
}

// A failed read answers 0, so a removed item looks like one that is neither expanded nor selected.
UINT ItemState(HWND tree, HTREEITEM item) {
  TVITEMA read;
  return ReadItem(tree, item, TVIF_STATE, &read) ? read.state : 0;
}

// The root and the spacer are real items of the control but not the page's; hit tests use this to
// treat them as empty ground.
bool IsHiddenItem(const ZELTVItem* record) { return record && (record->rootMark || record->spacerMark); }

// Turning drawing on again does not repaint what changed meanwhile, so the whole client area is
// invalidated, without erasing the background.
void SetRedraw(HWND tree, BOOL on) {
  SendMessageA(tree, WM_SETREDRAW, on, 0);
  if (on) InvalidateRect(tree, nullptr, FALSE);
}

// A live behavior of the tree (new reference), or null.
CZELBehavior* BehaviorOf(HWND tree) {
  // The lookup hands over a reference. It is released here when the behavior is no longer valid;
  // otherwise the caller must release it.
  CZELBehavior* behavior = ZELGetWindowBehavior(tree);
  if (behavior && !IsValidBehavior(behavior)) {
    behavior->Release();
    return nullptr;
  }
  return behavior;
}

// Only a real boolean true counts. A handler that answers the number 1 or the string "true" does
// not cancel anything.
bool AnswerIsTrue(const VARIANT& answer) {
  return answer.vt == VT_BOOL ? answer.boolVal != VARIANT_FALSE : false;
}

// Adds one of the two top-level helper items, with a record of its own. The record is deleted here
// if the insertion fails; after a success the item's lParam points to it.
HTREEITEM InsertHidden(HWND tree, HTREEITEM after, bool root) {
  auto* record = new ZELTVItem;
  if (root) {
    record->rootMark = 1;
    record->integralHeight = 1;
  } else {
    record->spacerMark = 1;
    record->integralHeight = kTreeSpacerLines;
  }
  TVINSERTSTRUCTA insert{};
  insert.hParent = TVI_ROOT;
  insert.hInsertAfter = after;
  insert.itemex.mask = TVIF_TEXT | TVIF_PARAM | TVIF_HANDLE | TVIF_CHILDREN | TVIF_INTEGRAL;
  insert.itemex.pszText = const_cast<char*>("");
  // The control asks its parent window whether the item has children each time it needs to know,
  // so no count has to be kept up to date here.
  insert.itemex.cChildren = I_CHILDRENCALLBACK;
  insert.itemex.iIntegral = record->integralHeight;
  insert.itemex.lParam = reinterpret_cast<LPARAM>(record);
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
  if (!item) {
    delete record;
    return nullptr;
  }
  record->item = item;
  return item;
}

// The comparison of a sort: the tree, and the page function (null: by text).
struct SortContext {
  HWND tree;
  // The records' custom texts are what this function is given, not the texts shown in the tree.
  const char* function;
  HWND page;
  // Applies to the comparison by text alone; the answer of a page function is used as it comes,
  // and the page chooses its own direction.
  bool descending;
  ZELRepeatedPageCall* call;  // the page function, looked up once for the whole sort
};

// Reduces the answer of a page's comparison to -1, 0 or 1 by its sign. A plain cast to an integer
// would turn 0.5 into 0 and make two different items equal; here it gives 1.
LONG CompareNumber(const VARIANT& value) {
  switch (value.vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: {
      const double number = VariantToDouble(value);
      return number < 0 ? -1 : number > 0 ? 1 : 0;
    }
    default:
      return 0;  // a non-number (also a throwing comparison's empty answer) counts as equal
  }
}

// Compares two records for the control's own sort, through the page function if there is one, else
// by shown text without regard to case. Items without a valid record compare as equal.
int CALLBACK CompareItems(LPARAM first, LPARAM second, LPARAM context) {
  const auto* sort = reinterpret_cast<const SortContext*>(context);
  const auto* a = reinterpret_cast<const ZELTVItem*>(first);
  const auto* b = reinterpret_cast<const ZELTVItem*>(second);
  if (!IsTreeItemRecord(a) || !IsTreeItemRecord(b)) return 0;
  if (sort->function) {
    // The page function can close its own page in the middle of a sort. The remaining comparisons
    // then answer 0 without calling it, and the control can finish its sort.
    if (!sort->page || !IsWindow(sort->page)) return 0;
    VARIANT arguments[2];
    VariantFromAnsi(&arguments[0], a->customText.data ? a->customText.data : "");
    VariantFromAnsi(&arguments[1], b->customText.data ? b->customText.data : "");
    VARIANT answer;
    VariantInit(&answer);
    // Each call checks that the page's container still stands; a refused or failed call is 0.
    const DWORD code = sort->call->Call(arguments, 2, &answer);
    VariantClear(&arguments[0]);
    VariantClear(&arguments[1]);
    const LONG result = code == ZELAPC_OK ? CompareNumber(answer) : 0;
    VariantClear(&answer);
    return result;
  }
  char textA[kItemTextSize], textB[kItemTextSize];
  TreeViewGetItemText(sort->tree, a->item, textA, sizeof textA);
  TreeViewGetItemText(sort->tree, b->item, textB, sizeof textB);
  const int order = strcasecmp(textA, textB);
  return sort->descending ? -order : order;
}

// Handed to the engine's sort with the SortContext as its context; tells whether the page window
// still exists.
BOOL PageStands(void* context) {
  const auto* sort = static_cast<const SortContext*>(context);
  return sort->page && IsWindow(sort->page) ? TRUE : FALSE;
}

// The tree's own sort by the places the page's order gives the children (their records).
using Places = std::unordered_map<LPARAM, size_t>;  // record -> place in the new order

// Orders children by their looked-up places. A record missing from the map gets the place
// places.size(), one past the last, and so sorts behind all known ones.
int CALLBACK CompareByPlace(LPARAM first, LPARAM second, LPARAM context) {
  const auto& places = *reinterpret_cast<const Places*>(context);
  const auto place = [&](LPARAM r) {
    const auto it = places.find(r);
    return it == places.end() ? places.size() : it->second;
  };
  const size_t a = place(first), b = place(second);
  return a < b ? -1 : a > b ? 1 : 0;
}

// One parent's children sorted by the page function inside the page's script engine, then put in
// that order: the order the tree's own sort makes with every comparison through the page. False
// when the engine cannot sort them (nothing called); a tree the function changed meanwhile keeps
// its order, as the tree's own sort leaves it.
bool SortLevelInsidePage(HWND tree, HTREEITEM parent, SortContext* sort) {
  // The three lists run in parallel: index k stands for the same child in each of them.
  std::vector<HTREEITEM> children;
  std::vector<LPARAM> records;
  std::vector<VARIANT> texts;
  bool plain = true;
  for (HTREEITEM child = NextInView(tree, parent, TVGN_CHILD); child; child = NextInView(tree, child, TVGN_NEXT)) {
    const ZELTVItem* record = TreeViewGetItemRecord(child, tree);
    // One child without a valid record stops the collecting. The level then counts as not sorted,
    // and the caller falls back to CompareItems, which can cope with such items.
    plain = plain && record;
    if (!plain) break;
    children.push_back(child);
    records.push_back(reinterpret_cast<LPARAM>(record));
    VARIANT text;
    VariantFromAnsi(&text, record->customText.data ? record->customText.data : "");
    texts.push_back(text);
  }
  std::vector<UINT> order(texts.size());
  const bool sorted = plain && texts.size() > 1 &&
                      sort->call->Sort(texts.data(), static_cast<UINT>(texts.size()), order.data(), PageStands, sort);
  // The texts are owned here and must be freed on every path, also when the sort was refused or
  // not tried.
  for (VARIANT& text : texts) VariantClear(&text);
  // A level with no child or a single one needs no sorting and counts as done. Otherwise false
  // sends the caller to the sort with one page call per comparison.
  if (!sorted) return plain && texts.size() <= 1;
  if (!IsWindow(tree)) return true;
  size_t n = 0;
  // The page function ran script that may have added, removed or moved children. The level is
  // walked again and must match the collected handles one for one; otherwise the collected records
  // may be gone and the new order no longer fits.
  for (HTREEITEM child = NextInView(tree, parent, TVGN_CHILD); child; child = NextInView(tree, child, TVGN_NEXT), ++n)
    if (n >= children.size() || child != children[n]) return true;
  if (n != children.size()) return true;
  Places places;
  // order[k] is the old index of the child that belongs at place k. With children A, B, C and
  // order 2, 0, 1, the places become C=0, A=1, B=2, and the tree shows C, A, B.
  for (size_t k = 0; k < order.size(); ++k) places[records[order[k]]] = k;
  TVSORTCB byPlace{};
  byPlace.hParent = parent;
  byPlace.lpfnCompare = CompareByPlace;
  byPlace.lParam = reinterpret_cast<LPARAM>(&places);
  SendMessageA(tree, TVM_SORTCHILDRENCB, FALSE, reinterpret_cast<LPARAM>(&byPlace));
  return true;
}

// A sort through a page function, level by level (each level inside the page's engine where it
// can, else through a call per comparison), below `parent` too when recursive.
BOOL SortThroughPage(HWND tree, HTREEITEM parent, SortContext* sort, BOOL recursive) {
  // The answer tells of this level only; results of the levels below are not passed up.
  BOOL done = TRUE;
  if (!SortLevelInsidePage(tree, parent, sort)) {
    TVSORTCB byPage{};
    byPage.hParent = parent;
    byPage.lpfnCompare = CompareItems;
    byPage.lParam = reinterpret_cast<LPARAM>(sort);
    done = SendMessageA(tree, TVM_SORTCHILDRENCB, FALSE, reinterpret_cast<LPARAM>(&byPage)) ? TRUE : FALSE;
  }
  if (!recursive || !IsWindow(tree)) return done;
  // The children are listed before going down, so the walk does not depend on sibling links while
  // page code runs. The window is checked before each child, since sorting an earlier one may have
  // destroyed it.
  std::vector<HTREEITEM> children;
  for (HTREEITEM child = NextInView(tree, parent, TVGN_CHILD); child; child = NextInView(tree, child, TVGN_NEXT))
    children.push_back(child);
  for (HTREEITEM child : children)
    if (IsWindow(tree) && NextInView(tree, child, TVGN_CHILD)) SortThroughPage(tree, child, sort, TRUE);
  return done;
}

// Searches below `start`, which is not tested itself. Each child is tested before its own
// descendants, and these before its next sibling, so the first match in display order wins. A
// child without a record is not tested, but a recursive search still goes through its children.
HTREEITEM FindDepthFirst(HWND tree, HTREEITEM start, BOOL recursive, const std::function<bool(const ZELTVItem*)>& test) {
  for (HTREEITEM child = NextInView(tree, start, TVGN_CHILD); child; child = NextInView(tree, child, TVGN_NEXT)) {
    const ZELTVItem* record = TreeViewGetItemRecord(child, tree);
    if (record && test(record)) return child;
    if (recursive)
      if (HTREEITEM found = FindDepthFirst(tree, child, recursive, test)) return found;
  }
  return nullptr;
}

void SelectItem(HWND tree, HTREEITEM item) {
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

}  // namespace

// ---- Items ----

HTREEITEM TreeViewGetRoot(HWND tree) {
  // Null until TreeViewReset has stored the root.
  return reinterpret_cast<HTREEITEM>(GetPropExt(tree, kTreeRootProperty));
}

HTREEITEM TreeViewGetSpacer(HWND tree) {
  return reinterpret_cast<HTREEITEM>(GetPropExt(tree, kTreeSpacerProperty));
}

// Empties the tree and builds it up again with the hidden root and the spacer. All item handles
// held from before are invalid afterwards. The answer is that of the deletion, not of the two
// insertions.
LRESULT TreeViewReset(HWND tree) {
  const LRESULT result = SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  // With a line unit of 1, an item's iIntegral is its height in pixels; TreeViewExpandItem relies
  // on this when it writes the spacer's height.
  SendMessageA(tree, TVM_SETITEMHEIGHT, 1, 0);
  // Both properties go before the new items are made, so a failed insertion leaves no property
  // pointing to a deleted item.
  RemovePropA(tree, kTreeRootProperty);
  RemovePropA(tree, kTreeSpacerProperty);
  HTREEITEM root = InsertHidden(tree, TVI_FIRST, true);
  // The spacer is the last top-level item and page items go under the root, so it stays below them
  // and gives room to scroll past the last line.
  HTREEITEM spacer = InsertHidden(tree, TVI_LAST, false);
  if (root) SetPropA(tree, kTreeRootProperty, ItemProperty(root));
  if (spacer) SetPropA(tree, kTreeSpacerProperty, ItemProperty(spacer));
  return result;
}

void TreeViewPrepare(HWND tree) {
  if (!IsWindow(tree)) return;
  // The text manager outlives a reset, so a second call keeps the existing one and only empties
  // the tree.
  if (!ZELTextOutGetManager(tree)) ZELTextOutCreateManager(tree);
  TreeViewReset(tree);
}

// Turns a script value into an item handle. A missing, empty or null value, "root", 0 and text
// that does not start with a number all mean the hidden root. Handles travel to the page and back
// as 32-bit numbers, so they must fit in 32 bits; whether the item still exists is not checked
// here.
HTREEITEM TreeViewResolveItem(const VARIANT* value, HWND tree) {
  if (!value) return TreeViewGetRoot(tree);
  const VARIANT* v = value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_EMPTY || v->vt == VT_NULL || v->vt == VT_ERROR) return TreeViewGetRoot(tree);
  if (IsBstrVarType(v->vt)) {
    HeapBlockPtr<char> text(VariantToAnsiAlloc(*v, 0));
    if (!text || strcasecmp(text.get(), "root") == 0) return TreeViewGetRoot(tree);
    // Reading stops at the first character that is not a digit: "4711" and "4711x" both give 4711,
    // while "abc" gives 0 and thus the root.
    const unsigned long number = std::strtoul(text.get(), nullptr, 10);
    return number ? reinterpret_cast<HTREEITEM>(static_cast<UINT_PTR>(static_cast<DWORD>(number)))
                  : TreeViewGetRoot(tree);
  }
  const auto number = static_cast<DWORD>(VariantToDouble(*v));
  return number ? reinterpret_cast<HTREEITEM>(static_cast<UINT_PTR>(number)) : TreeViewGetRoot(tree);
}

// Adds a page item with its record. A null parent or TVI_ROOT becomes the hidden root, so that no
// page item ends up beside it at top level. If null is returned, the record was not deleted here
// and stays with the caller.
HTREEITEM TreeViewInsertItem(const char* text, HWND tree, HTREEITEM parent, HTREEITEM insertAfter, ZELTVItem* record) {
  if (!IsTreeItemRecord(record)) return nullptr;
  HTREEITEM root = TreeViewGetRoot(tree);
  if (!parent || parent == TVI_ROOT) parent = root;
  // TVI_ROOT as the position overrides the given parent: the item becomes the last child of the
  // hidden root.
  if (insertAfter == TVI_ROOT) {
    parent = root;
    insertAfter = TVI_LAST;
  }
  TVINSERTSTRUCTA insert{};
  insert.hParent = parent;
  insert.hInsertAfter = insertAfter;
  insert.itemex.mask = TVIF_TEXT | TVIF_PARAM | TVIF_HANDLE | TVIF_CHILDREN | TVIF_INTEGRAL;
  insert.itemex.pszText = const_cast<char*>(text ? text : "");
  insert.itemex.cChildren = I_CHILDRENCALLBACK;
  insert.itemex.iIntegral = record->integralHeight;
  insert.itemex.lParam = reinterpret_cast<LPARAM>(record);
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
  if (!item) return nullptr;
  record->item = item;
  // An item without children cannot be expanded, so the root is opened once it has some. The
  // message goes straight to the control, past TreeViewExpandItem, and no page event is fired.
  if (parent && parent == root) SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
  // A child of a selectable parent takes over its group value, and the parent's line is drawn
  // anew.
  if (ZELTVItem* parentRecord = TreeViewGetItemRecord(parent, tree); parentRecord && parentRecord->selectableParent) {
    record->groupValue = parentRecord->groupValue;
    TreeViewRedrawItem(parent, tree);
  }
  return item;
}

// Null for a null or removed item and for one whose lParam is no valid record, so callers need
// just one test.
ZELTVItem* TreeViewGetItemRecord(HTREEITEM item, HWND tree) {
  TVITEMA read;
  if (!ReadItem(tree, item, TVIF_PARAM, &read)) return nullptr;
  auto* record = reinterpret_cast<ZELTVItem*>(read.lParam);
  return IsTreeItemRecord(record) ? record : nullptr;
}

BOOL TreeViewGetItemText(HWND tree, HTREEITEM item, char* text, int size) {
  TVITEMA read;
  return ReadItem(tree, item, TVIF_TEXT, &read, text, size);
}

const ZELTreeViewColors* TreeViewColorsOf(HWND tree) {
  CZELBehavior* behavior = BehaviorOf(tree);
  if (!behavior) return nullptr;
  const ZELTreeViewColors* colors = behavior->TreeViewColors();
  behavior->Release();  // the window's property keeps the behavior while the tree lives
  return colors;
}

// Counts the items with indent 1 from this item up to, but not including, the top-level one. With
// root > A (indent 1) > B (indent 0) > C (indent 1), C has level 2. A given record saves reading
// the item's own again.
LONG TreeViewItemLevel(HWND tree, HTREEITEM item, const ZELTVItem* record) {
  LONG level = 0;
  for (HTREEITEM at = item; at;) {
    HTREEITEM parent = NextInView(tree, at, TVGN_PARENT);
    if (!parent) break;  // `at` is a top-level item (the hidden root): not counted
    const ZELTVItem* r = at == item && record ? record : TreeViewGetItemRecord(at, tree);
    if (r && r->indent == 1) ++level;
    at = parent;
  }
  return level;
}

// Cuts a line into button, image, text and action from left to right, starting after the indent. A
// part the item lacks gets an empty rectangle, which no point can hit, and the text moves left:
// without an image it starts 2 pixels further on. The spacer has no layout.
BOOL TreeViewItemLayout(const RECT* line, LONG level, const ZELTVItem* record, ZELTVItemAreas* areas) {
  if (!line || !areas || (record && record->spacerMark)) return FALSE;
  LONG x = line->left + level * kTreeLevelWidth;
  const bool button = !record || record->button;
  const bool image = !record || record->image;
  areas->button = {x, line->top, button ? x + kTreeButtonWidth : x, line->bottom};
  if (button) x += kTreeButtonWidth;
  areas->image = {x, line->top, image ? x + kTreeImageWidth : x, line->bottom};
  x += image ? kTreeImageAdvance : 2;
  areas->text = {x, line->top, line->right, line->bottom};
  areas->action = {line->right - kTreeActionWidth, line->top, line->right, line->bottom};
  return TRUE;
}

// Answers the part of an item under a client point, or kTreeHitNone. The outputs are cleared
// first, but a point in the indent left of all parts still reports its record and item together
// with kTreeHitNone, so callers must go by the answer.
int TreeViewHitTest(HWND tree, POINT point, ZELTVItem** record, RECT* area, HTREEITEM* item) {
  if (record) *record = nullptr;
  if (area) *area = {};
  if (item) *item = nullptr;
  TVHITTESTINFO hit{};
  hit.pt = point;
  auto found = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (!found) return kTreeHitNone;
  char text[kItemTextSize];
  TVITEMA read;
  if (!ReadItem(tree, found, TVIF_TEXT | TVIF_PARAM, &read, text, sizeof text)) return kTreeHitNone;
  auto* r = reinterpret_cast<ZELTVItem*>(read.lParam);
  if (!IsTreeItemRecord(r) || IsHiddenItem(r)) return kTreeHitNone;
  RECT line;
  if (!ItemRect(tree, found, &line)) return kTreeHitNone;
  ZELTVItemAreas areas;
  if (!TreeViewItemLayout(&line, TreeViewItemLevel(tree, found, r), r, &areas)) return kTreeHitNone;
  if (record) *record = r;
  if (item) *item = found;
  // The index in this list is the answer, so the order must agree with the kTreeHit constants.
  const RECT* order[] = {&areas.button, &areas.image, &areas.text, &areas.action};
  for (int i = 0; i < 4; ++i) {
    if (PtInRect(order[i], point)) {
      if (area) *area = *order[i];
      return i;
    }
  }
  return kTreeHitNone;
}

// Calls the page's handler with an array of the item's number and its custom text, plus a boolean
// when `extra` is 0 or more. Both values are copied into the array before the call, but `record`
// may be gone once it returns. The caller clears `answer`.
BOOL TreeViewFireItemEvent(HWND tree, const WCHAR* name, HTREEITEM item, const ZELTVItem* record, VARIANT* answer,
                           int extra) {
  CZELBehavior* behavior = BehaviorOf(tree);
  if (!behavior) return FALSE;
  JSARRAY data;
  JSArrayInit(&data);
  JSArrayPushUInt(&data, static_cast<ULONG>(reinterpret_cast<UINT_PTR>(item)));
  JSArrayPushString(&data, record && record->customText.data ? record->customText.data : "");
  if (extra >= 0) JSArrayPushBool(&data, extra ? TRUE : FALSE);
  VARIANT ignored;
  VariantInit(&ignored);
  const BOOL fired = ZELInvokeScriptEventArray(behavior, name, 0, u"ZELEventData", &data, answer ? answer : &ignored);
  VariantClear(&ignored);
  JSArrayDestroy(&data);
  behavior->Release();
  return fired;
}

LRESULT TreeViewExpandItem(HWND tree, HTREEITEM item, UINT action) {
  TVITEMA read;
  if (!ReadItem(tree, item, TVIF_STATE | TVIF_PARAM, &read)) return 0;
  auto* record = reinterpret_cast<ZELTVItem*>(read.lParam);
  if (!IsTreeItemRecord(record)) return 0;
  // The state before the change decides what a toggle does and which events fire, also for the
  // events sent after it.
  const bool expanded = (read.state & TVIS_EXPANDED) != 0;
  const bool once = (read.state & TVIS_EXPANDEDONCE) != 0;
  const bool collapse = action == kTreeCollapse || (action == kTreeToggle && expanded);
  const bool expand = action == kTreeExpand || (action == kTreeToggle && !expanded);
  // Actions without a translation below go to the control as they are, so their values must be
  // valid TVE_ codes.
  UINT code = action;
  if (action == kTreeExpandPartial) code = TVE_EXPAND | TVE_EXPANDPARTIAL;
  if (action == kTreeCollapseReset || action == kTreeCollapseResetAlso) code = TVE_COLLAPSE | TVE_COLLAPSERESET;
  SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
  // While the tree is being fed, items open and close without calling the page, and no handler can
  // cancel.
  const bool events = !GetPropA(tree, kTreeFeedingProperty);
  bool cancelled = false;
  if (events && (collapse || expand)) {
    VARIANT answer;
    VariantInit(&answer);
    // Closing an item that is already closed fires nothing, whereas expanding fires even if it is
    // open. The extra value is true until the item has been expanded once, so a page can load the
    // children at that moment. Partial expansion and the resetting collapses fire no events.
    if (collapse && expanded)
      TreeViewFireItemEvent(tree, u"onitembeforecollapse", item, record, &answer);
    else if (expand)
      TreeViewFireItemEvent(tree, u"onitembeforeexpand", item, record, &answer, once ? 0 : 1);
    cancelled = AnswerIsTrue(answer);
    VariantClear(&answer);
  }
  LRESULT result = 0;
  if (!cancelled && IsWindow(tree)) {
    result = SendMessageA(tree, TVM_EXPAND, code, reinterpret_cast<LPARAM>(item));
    // The handlers may have removed the item: its record is read anew.
    record = TreeViewGetItemRecord(item, tree);
    // The "after" events need a change the control reported as done and an item that survived the
    // handlers.
    if (events && result && record) {
      if (collapse && expanded)
        TreeViewFireItemEvent(tree, u"onitemaftercollapse", item, record);
      else if (expand)
        TreeViewFireItemEvent(tree, u"onitemafterexpand", item, record);
    }
  }
  if (!IsWindow(tree)) return result;
  // Room below the last line: twice the tallest visible line.
  if (HTREEITEM spacer = TreeViewGetSpacer(tree)) {
    LONG height = 0;
    // The control keeps its tallest shown line as it lays out its rows; a walk over every shown
    // item on every expand made expanding a whole tree quadratic. The walk stays for the odd tree
    // whose spacer holds items of its own (the walk leaves those out).
    if (NextInView(tree, spacer, TVGN_CHILD) || !ZelccTreeViewTallestLine(tree, spacer, &height)) {
      height = 0;
      TreeViewMaxItemHeight(tree, nullptr, &height);
    }
    TVITEMEXA set{};
    set.mask = TVIF_HANDLE | TVIF_INTEGRAL;
    set.hItem = spacer;
    // A tallest line of 20 pixels gives a spacer of 40. If nothing could be measured, the height
    // is 1, since an item needs at least one unit.
    const int spacerHeight = std::max<LONG>(1, 2 * height);
    // An unchanged height is not written again: every write lays the control's rows out anew.
    if (!SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&set)) || set.iIntegral != spacerHeight) {
      set.mask = TVIF_HANDLE | TVIF_INTEGRAL;
      set.hItem = spacer;
      set.iIntegral = spacerHeight;
      SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&set));
    }
  }
  // Runs whatever the action was, as long as the item is now open. The first child's selectParent
  // mark stands for the whole group.
  if (ItemState(tree, item) & TVIS_EXPANDED) {
    const ZELTVItem* first = TreeViewGetItemRecord(NextInView(tree, item, TVGN_CHILD), tree);
    if (first && first->selectParent) TreeViewScrollChildrenIntoView(item, tree);
  }
  SetRedraw(tree, TRUE);
  return result;
}

// Deletes an item and, if it was its parent's last child, closes the parent. The resetting
// collapse also clears the control's mark that the parent was expanded once, so its next expansion
// counts as the first again.
LRESULT TreeViewRemoveItem(HWND tree, HTREEITEM item) {
  // The parent must be looked up before the deletion; afterwards the handle leads nowhere.
  HTREEITEM parent = NextInView(tree, item, TVGN_PARENT);
  SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
  const LRESULT result = SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
  SetRedraw(tree, TRUE);
  if (result && parent && !NextInView(tree, parent, TVGN_CHILD)) TreeViewExpandItem(tree, parent, kTreeCollapseResetAlso);
  return result;
}

LRESULT TreeViewRemoveChildren(HWND tree, HTREEITEM item) {
  LRESULT result = 1;
  // The first child is fetched anew each round because the previous one is gone. A failed removal
  // ends the loop, which would otherwise meet the same child forever. An item without children
  // answers 1.
  while (HTREEITEM child = NextInView(tree, item, TVGN_CHILD)) {
    if (!TreeViewRemoveItem(tree, child)) {
      result = 0;
      break;
    }
  }
  return result;
}

// The pattern is matched against the custom text, with a missing one taken as empty. Unlike the
// search by string id, a null pattern finds nothing.
HTREEITEM TreeViewFindByCustom(HWND tree, HTREEITEM start, const char* text, BOOL recursive, DWORD caseFlag) {
  if (!text) return nullptr;
  return FindDepthFirst(tree, start, recursive, [&](const ZELTVItem* record) {
    return MatchPatternList(text, record->customText.data ? record->customText.data : "", caseFlag) != FALSE;
  });
}

HTREEITEM TreeViewFindByStringId(HWND tree, HTREEITEM start, const char* text, BOOL recursive) {
  // Without a text the first item that has a string id at all is found.
  return FindDepthFirst(tree, start, recursive, [&](const ZELTVItem* record) {
    if (!record->stringId.data || !*record->stringId.data) return false;
    return !text || strcasecmp(record->stringId.data, text) == 0;
  });
}

// Adds to the count it is given, so the caller must set it to 0 first; the item itself is not
// counted.
void TreeViewCountChildren(HWND tree, HTREEITEM item, BOOL recursive, LONG* count) {
  for (HTREEITEM child = NextInView(tree, item, TVGN_CHILD); child; child = NextInView(tree, child, TVGN_NEXT)) {
    ++*count;
    if (recursive) TreeViewCountChildren(tree, child, recursive, count);
  }
}

// Raises `height` to the tallest line among the item's shown descendants, or in the whole tree for
// a null item; the caller sets the starting value. Collapsed branches are skipped.
void TreeViewMaxItemHeight(HWND tree, HTREEITEM item, LONG* height) {
  HTREEITEM spacer = TreeViewGetSpacer(tree);
  for (HTREEITEM child = NextInView(tree, item, item ? TVGN_CHILD : TVGN_ROOT); child; child = NextInView(tree, child, TVGN_NEXT)) {
    // The spacer's height is made from this result. If it were measured too, it would feed on
    // itself: 20 would give 40, then 80, and so on with every expand.
    if (child == spacer) continue;
    RECT line;
    if (ItemRect(tree, child, &line)) *height = std::max<LONG>(*height, line.bottom - line.top);
    if (ItemState(tree, child) & TVIS_EXPANDED) TreeViewMaxItemHeight(tree, child, height);
  }
}

// Scrolls down one line for each child that ends below the client area or has no rectangle. With a
// client bottom of 100 and children ending at 80, 100, 120 and 140, two scrolls are sent.
LONG TreeViewScrollChildrenIntoView(HTREEITEM item, HWND tree) {
  if (!(ItemState(tree, item) & TVIS_EXPANDED)) return 0;
  RECT client;
  GetClientRect(tree, &client);
  LONG count = 0;
  for (HTREEITEM child = NextInView(tree, item, TVGN_CHILD); child; child = NextInView(tree, child, TVGN_NEXT)) {
    RECT line;
    if (!ItemRect(tree, child, &line) || line.bottom > client.bottom) ++count;
  }
  // Posted, not sent, so the scrolling happens after the caller has finished and turned drawing on
  // again.
  for (LONG i = 0; i < count; ++i) PostMessageA(tree, WM_VSCROLL, SB_LINEDOWN, 0);
  return count;
}

// Walks down from the first visible item and stops at the first line that is not wholly inside the
// client area. If that is already the first one, the answer is null and `rect` is left untouched.
HTREEITEM TreeViewLastVisibleItem(HWND tree, RECT* rect) {
  RECT client;
  GetClientRect(tree, &client);
  HTREEITEM last = nullptr;
  for (HTREEITEM at = NextInView(tree, nullptr, TVGN_FIRSTVISIBLE); at; at = NextInView(tree, at, TVGN_NEXTVISIBLE)) {
    RECT line;
    if (!ItemRect(tree, at, &line) || line.top < client.top || line.bottom > client.bottom) break;
    last = at;
    if (rect) *rect = line;
  }
  return last;
}

// Answers 1 for a line that reaches below the rectangle, -1 for one above it and 0 for one inside,
// also when the line cannot be measured. The lower edge is tested first, so a line that sticks out
// at both ends gives 1.
int TreeViewItemPosition(HTREEITEM item, HWND tree, const RECT* rect) {
  RECT line;
  if (!rect || !ItemRect(tree, item, &line)) return 0;
  if (line.bottom > rect->bottom) return 1;
  if (line.top < rect->top) return -1;
  return 0;
}

// FALSE when the item has no line on display, for example inside a collapsed parent.
BOOL TreeViewRedrawItem(HTREEITEM item, HWND tree) {
  RECT line;
  if (!ItemRect(tree, item, &line)) return FALSE;
  return InvalidateRect(tree, &line, FALSE);
}

// Finds the item to be selected in place of this one. It climbs as long as items are marked
// selectParent and stops at the first selectableParent, which can be the item itself. An unmarked
// item or one without a record on the way ends the search with null.
ZELTVItem* TreeViewSelectTarget(HTREEITEM item, HWND tree) {
  for (HTREEITEM at = item; at; at = NextInView(tree, at, TVGN_PARENT)) {
    ZELTVItem* record = TreeViewGetItemRecord(at, tree);
    if (!record) return nullptr;
    if (record->selectableParent) return record;
    if (!record->selectParent) return nullptr;
  }
  return nullptr;
}

BOOL TreeViewItemIsHeader(HWND tree, HTREEITEM item) {
  const ZELTVItem* record = TreeViewGetItemRecord(item, tree);
  return record && record->header ? TRUE : FALSE;
}

LRESULT TreeViewSortChildren(HWND tree, HTREEITEM parent, const char* function, BOOL recursive) {
  // An empty function name counts as none and gives the sort by text.
  SortContext context{tree, function && *function ? function : nullptr, GetBaseContainerWindow(tree),
                      GetPropA(tree, kTreeSortDescendingProperty) != nullptr, nullptr};
  ZELRepeatedPageCall call(context.page, context.function);
  // `call` and `context` are locals that the sort reaches by pointer; this works because the sort
  // is finished before the function returns.
  context.call = &call;
  if (context.function) return SortThroughPage(tree, parent, &context, recursive);
  TVSORTCB sort{};
  sort.hParent = parent;
  sort.lpfnCompare = CompareItems;
  sort.lParam = reinterpret_cast<LPARAM>(&context);
  // Without a page function the control goes through the lower levels itself, as the flag asks;
  // SortThroughPage does that walk on its own.
  return SendMessageA(tree, TVM_SORTCHILDRENCB, recursive ? TRUE : FALSE, reinterpret_cast<LPARAM>(&sort));
}

// Asks the page before a label is edited. A boolean false answers 1, the reverse of the expand
// events, where true cancels. A string answer replaces the text in the edit field, and other
// answers change nothing.
LRESULT TreeViewBeginLabelEdit(HWND edit, HWND control, DWORD item, const char* text) {
  CZELBehavior* behavior = BehaviorOf(control);
  if (!behavior) return 0;
  JSARRAY data;
  JSArrayInit(&data);
  JSArrayPushUInt(&data, item);
  JSArrayPushString(&data, text ? text : "");
  VARIANT answer;
  VariantInit(&answer);
  ZELInvokeScriptEventArray(behavior, u"onbeforelabeledit", 0, u"ZELEventData", &data, &answer);
  JSArrayDestroy(&data);
  behavior->Release();
  LRESULT result = 0;
  if (answer.vt == VT_BOOL && answer.boolVal == VARIANT_FALSE) {
    result = 1;
  } else if (IsBstrVarType(answer.vt) && edit && IsWindow(edit)) {
    ZELEnumChildControlsProc(edit, 0);
    HeapBlockPtr<char> replacement(VariantToAnsiAlloc(answer, 0));
    SetWindowTextA(edit, replacement ? replacement.get() : "");
  }
  VariantClear(&answer);
  return result;
}

// ---- Mouse ----

LRESULT TreeViewMouseMessage(UINT message, HWND tree, WNDPROC previous, WPARAM wParam, LPARAM lParam) {
  // Non-client messages carry screen coordinates, which the client hit test below cannot use, so
  // they go on to the previous window procedure.
  if (message >= WM_NCLBUTTONDOWN && message <= 0x00A9)  // the non-client buttons
    return CallWindowProcA(previous ? previous : DefWindowProcA, tree, message, wParam, lParam);
  // The signed macros matter: with the mouse captured, a point left of or above the window has
  // negative coordinates.
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ZELTVItem* record = nullptr;
  RECT area{};
  HTREEITEM item = nullptr;
  const int hit = TreeViewHitTest(tree, point, &record, &area, &item);
  switch (message) {
    case WM_MOUSEMOVE:
      // The item's text is laid out where it is drawn, in the tree's client coordinates.
      if (hit == kTreeHitText && record->textLayout)
        TextLinkHoverUpdate(static_cast<MarkupLayout*>(record->textLayout), point.y, ZELTextOutGetManager(tree),
                            point.x, 0);
      return 0;
    case WM_LBUTTONUP: {
      // A click on empty ground, on the indent or on a hidden item clears the selection.
      if (hit == kTreeHitNone) {
        SelectItem(tree, nullptr);
        return 0;
      }
      SelectItem(tree, item);
      // A click on the button only selects and toggles; it fires no onitemclick and opens no link.
      if (hit == kTreeHitButton) return TreeViewExpandItem(tree, item, kTreeToggle);
      // The selection's handlers may have removed the item: its record is read anew.
      record = TreeViewGetItemRecord(item, tree);
      if (record && record->textLayout) {
        auto* layout = static_cast<MarkupLayout*>(record->textLayout);
        if (MarkupItem* link = TextLayoutElementAtPoint(layout, point)) MessageBoxOpenLink(link, tree, layout);
      }
      // The handlers may remove the item; its record is read again.
      TreeViewFireItemEvent(tree, u"onitemclick", item, TreeViewGetItemRecord(item, tree));
      // The click event names the item that was clicked; only then does the selection move up to
      // the parent that stands for its group.
      if (const ZELTVItem* now = TreeViewGetItemRecord(item, tree); now && now->selectParent)
        if (ZELTVItem* target = TreeViewSelectTarget(item, tree)) SelectItem(tree, target->item);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      // Double clicks on the button are left out, because each release of the mouse there already
      // toggles the item.
      if (hit != kTreeHitImage && hit != kTreeHitText && hit != kTreeHitAction) return 0;
      SelectItem(tree, item);
      TreeViewFireItemEvent(tree, u"onitemdblclick", item, TreeViewGetItemRecord(item, tree));
      // If the handler removed the item, the expansion cannot read it and answers 0.
      return TreeViewExpandItem(tree, item, kTreeToggle);
    case WM_RBUTTONUP: {
      if (hit == kTreeHitNone) {
        SelectItem(tree, nullptr);
        if (CZELBehavior* behavior = BehaviorOf(tree)) {
          VARIANT answer;
          VariantInit(&answer);
          // On empty ground the event has no item to name and is sent without data; on an item it
          // carries the item's number and text.
          ZELInvokeScriptEvent(behavior, u"oncontextmenu", 0, nullptr, nullptr, &answer);
          VariantClear(&answer);
          behavior->Release();
        }
        return 0;
      }
      SelectItem(tree, item);
      TreeViewFireItemEvent(tree, u"oncontextmenu", item, TreeViewGetItemRecord(item, tree));
      return 0;
    }
    default:
      return 0;
  }
}
