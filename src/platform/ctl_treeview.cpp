// "SysTreeView32": a tree of items named by 32-bit ids from a table (never reused while the control
// lives), with texts and child counts given or asked for by callback, integral heights, expansion
// with TVN_ITEMEXPANDING/ED (once per item for TVM_EXPAND, every time for the user), collapse-reset,
// single-expand, selection with veto, drop highlight, insert mark, label editing, sorting over a
// snapshot, colours, custom draw, keyboard and mouse.
#include <platform/commctrl.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <platform/text.h>

#include <platform/display.h>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

using Id = UINT_PTR;
// Id 0 plays two parts: as an item link or a caret it means none, and given to Get it names the
// hidden root node. Code that must tell the two apart tests the id as well as the pointer.
constexpr Id kRoot = 0;
// Ids start here and grow by one per insertion, so the item in slot 2 of the node table has id
// 0x12. Values from 1 to 0x0F name no item and Get answers null for them.
constexpr Id kFirstId = 0x10;

// One item. The links are ids and not pointers, with 0 ending a chain; a top-level item has kRoot
// as its parent. Children form a doubly linked list whose ends are the parent's `first` and
// `last`, and Link and Unlink keep both ends and both directions in step.
struct Node {
  Id parent = kRoot;
  Id first = 0, last = 0, next = 0, prev = 0;
  std::string text;
  // When set, `text` is empty and ItemText asks the parent for the label each time it is needed.
  bool textCallback = false;
  int image = 0;
  int selectedImage = 0;
  int children = 0;  // cChildren: 0, 1 or I_CHILDRENCALLBACK
  UINT state = 0;
  LPARAM lParam = 0;
  // Height as a multiple of the item height, kept at 1 or more. A change must mark the rows dirty,
  // since row positions and the counts by height are worked out from it.
  int integral = 1;
  // Keeps a nested deletion, started by a TVN_DELETEITEM handler, from collecting an item that an
  // outer Delete is about to notify and free.
  bool dying = false;  // taken by a deletion under way
  // A hint and not a truth: an item hidden by a collapse keeps its old index. Trust it only when
  // the row at that index carries this item's id, as BuiltRow and RowOf check.
  int row = -1;        // index in the rows when they were last built (checked against them on use)
};

// One shown item in display order. `y` adds up the heights of the rows before it, so it grows
// strictly from row to row, which the binary searches in Paint and LineRowsAway depend on.
struct Row {
  Id id;
  int level;
  int y;  // in lines of the item height, from the first row
};

// The whole state of one control. The node table owns the items, while `rows`, the counts by
// height and the tallest-row fields are a cache drawn from them. A change to links, expansion or
// heights must either patch that cache in place or set `rowsDirty`.
struct Tree : Control {
  // A deleted item leaves an empty slot behind and the vector does not shrink, which is what keeps
  // ids from being used again. A node's address stays the same when the vector grows, but a node
  // may be freed during a notification.
  std::vector<std::unique_ptr<Node>> nodes;  // index = id - kFirstId
  Node root;
  Id caret = 0;
  Id dropHilite = 0;
  Id insertMark = 0;
  bool insertAfter = true;
  int topLine = 0;  // first line shown, in item-height lines
  int scrollX = 0;
  int itemHeight = 0;  // 0: from the font
  int indent = 19;
  HIMAGELIST normal = nullptr, stateList = nullptr;
  COLORREF bk = CLR_DEFAULT, text = CLR_DEFAULT, line = CLR_DEFAULT, markColor = CLR_DEFAULT;
  UINT scrollTime = 200;
  ItemTips tips;
  bool focused = false;
  std::vector<Row> rows;  // the expanded chain, top to bottom
  bool rowsDirty = true;
  // The tallest row in lines, its item, and the tallest of the other rows (equal on a tie).
  int tallestLines = 0;
  Id tallestId = 0;
  int secondLines = 0;
  // Ordered by height, so the last entry is the tallest. CountRows removes an entry when its count
  // falls to zero; a leftover entry would make FindTallest report a height that no row has.
  std::map<int, int> rowsOfLines;  // how many shown rows are that many lines high
  // Raised by Changed. SortChildren compares it before and after its callbacks to learn whether
  // the tree was altered under it.
  unsigned generation = 0;
  HWND edit = nullptr;
  Id editing = 0;
  // The item under the last mouse press, 0 when the press hit none. It is cleared on release and
  // is what a drag notification names.
  Id pressed = 0;
  POINT pressAt{0, 0};
  // Set once a press has turned into a drag, so that further moves do not announce it again and
  // the release does not count as a click.
  bool dragSent = false;
  size_t count = 0;
  HFONT bold = nullptr;
  ~Tree() override {
    if (bold) DeleteObject(bold);
  }
};

DWORD Style(const Tree& t) {
  return static_cast<DWORD>(GetWindowLongA(t.hwnd, GWL_STYLE));
}

// Answers null for a freed slot and for values out of range, which includes the special TVI_
// constants, as they are huge when read as unsigned. Id 0 gives the root node, so a non-null
// answer does not by itself mean a real item.
Node* Get(Tree& t, Id id) {
  if (id == kRoot) return &t.root;
  if (id < kFirstId || id - kFirstId >= t.nodes.size()) return nullptr;
  return t.nodes[id - kFirstId].get();
}

// Like Get, but for handles that come from messages: a null handle is no item here, where Get
// would hand out the root.
Node* Item(Tree& t, HTREEITEM h) {
  const Id id = reinterpret_cast<Id>(h);
  return id == kRoot ? nullptr : Get(t, id);
}

HTREEITEM H(Id id) {
  return reinterpret_cast<HTREEITEM>(id);
}

// The height of one line in pixels. A text height of 13 gives 16, a 16-pixel icon raises that to
// 17, and without TVS_NONEVENHEIGHT the odd value drops back to 16. The result is at least 1 in
// each case, so callers can divide by it.
int ItemHeight(Tree& t) {
  if (t.itemHeight > 0) return t.itemHeight;
  int h = Measure(FontOf(t)).height + 3;
  int cx = 0, cy = 0;
  if (t.normal && ImageList_GetIconSize(t.normal, &cx, &cy)) h = std::max(h, cy + 1);
  if (t.stateList && ImageList_GetIconSize(t.stateList, &cx, &cy)) h = std::max(h, cy + 1);
  if (!(Style(t) & TVS_NONEVENHEIGHT)) h &= ~1;
  return std::max(h, 2);
}

void Dirty(Tree& t) {
  t.rowsDirty = true;
}

int LinesOf(Tree& t, Id id) {
  return std::max(1, Get(t, id)->integral);
}

// The rows shown from `first` on (it and its next siblings, with what they show expanded),
// depth-first, at `level`, their lines from `y`; answers the line after the last.
int CollectRows(Tree& t, Id first, int level, int y, std::vector<Row>* out) {
  struct Frame {
    Id id;
    int level;
  };
  std::vector<Frame> stack;
  std::vector<Id> siblings;
  for (Id c = first; c; c = Get(t, c)->next) siblings.push_back(c);
  // Pushed last to first so that they pop first to last. The children below are pushed in the same
  // reversed way, which puts an item's whole branch before its next sibling.
  for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) stack.push_back({*it, level});
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    Node* n = Get(t, f.id);
    out->push_back({f.id, f.level, y});
    // A one-line item at 0 with a two-line child puts the child at 1 and the item's next sibling
    // at 3.
    y += std::max(1, n->integral);
    if (n->state & TVIS_EXPANDED)
      for (Id c = n->last; c; c = Get(t, c)->prev) stack.push_back({c, f.level + 1});
  }
  return y;
}

// The tallest row, its item and the tallest of the others, from the count of rows by height; the
// item is looked for only when one row alone is the tallest and it is not known.
void FindTallest(Tree& t, Id candidate) {
  t.tallestLines = t.secondLines = 0;
  if (t.rowsOfLines.empty()) {
    t.tallestId = 0;
    return;
  }
  auto top = t.rowsOfLines.rbegin();
  t.tallestLines = top->first;
  if (top->second > 1) {
    t.secondLines = t.tallestLines;
  } else if (std::next(top) != t.rowsOfLines.rend()) {
    t.secondLines = std::next(top)->first;
  }
  // A newly inserted row is tried first: if it reaches the greatest height it can be named at
  // once, without a search through the rows.
  if (candidate && Get(t, candidate) && LinesOf(t, candidate) == t.tallestLines) {
    t.tallestId = candidate;
    return;
  }
  // The item named so far may have been deleted, hidden by a collapse or made a different height,
  // so it is kept only if its row still carries its id and its height still matches. Otherwise the
  // loop below takes the first row of that height.
  if (t.tallestId && Get(t, t.tallestId) && Get(t, t.tallestId)->row >= 0 &&
      static_cast<size_t>(Get(t, t.tallestId)->row) < t.rows.size() &&
      t.rows[static_cast<size_t>(Get(t, t.tallestId)->row)].id == t.tallestId &&
      LinesOf(t, t.tallestId) == t.tallestLines)
    return;
  t.tallestId = 0;
  for (const Row& r : t.rows)
    if (LinesOf(t, r.id) == t.tallestLines) {
      t.tallestId = r.id;
      break;
    }
}

// Adds (sign 1) or removes (sign -1) a range of rows in the counts by height. Removal must run
// while the items still have the height they were counted with and before the rows are erased, or
// it would lower the wrong entry.
void CountRows(Tree& t, std::vector<Row>::const_iterator from, std::vector<Row>::const_iterator to, int sign) {
  for (auto it = from; it != to; ++it) {
    int& n = t.rowsOfLines[LinesOf(t, it->id)];
    n += sign;
    if (n <= 0) t.rowsOfLines.erase(LinesOf(t, it->id));
  }
}

// Rebuilds the row cache if it is marked dirty and otherwise returns at once, so readers of `rows`
// can call it freely. It visits the shown rows alone; hidden items keep whatever row index they
// had.
void BuildRows(Tree& t) {
  if (!t.rowsDirty) return;
  t.rows.clear();
  t.rowsOfLines.clear();
  CollectRows(t, t.root.first, 0, 0, &t.rows);
  for (size_t i = 0; i < t.rows.size(); ++i) Get(t, t.rows[i].id)->row = static_cast<int>(i);
  CountRows(t, t.rows.begin(), t.rows.end(), 1);
  // The remembered item belongs to the earlier layout, so it is dropped and FindTallest searches
  // the new rows.
  t.tallestId = 0;
  FindTallest(t, 0);
  t.rowsDirty = false;
}

// Works on the rows as they stand, without BuildRows, so the in-place layout can use it in the
// middle of a change. TotalLines is the one for general use.
int TotalLinesBuilt(Tree& t) {
  return t.rows.empty() ? 0 : t.rows.back().y + LinesOf(t, t.rows.back().id);
}

// Whether every item above this one is expanded (it has a row).
bool IsItemShownAnywhere(Tree& t, Id id) {
  for (Id a = Get(t, id)->parent; a != kRoot; a = Get(t, a)->parent)
    if (!Get(t, a) || !(Get(t, a)->state & TVIS_EXPANDED)) return false;
  return true;
}

// The item's row in the rows as built, -1 when its index is out of date.
long BuiltRow(Tree& t, Id id) {
  const Node* n = Get(t, id);
  if (!n || n->row < 0 || static_cast<size_t>(n->row) >= t.rows.size() || t.rows[static_cast<size_t>(n->row)].id != id)
    return -1;
  return n->row;
}

// The rows from `index` on moved by `lines` and renumbered.
void ShiftRows(Tree& t, size_t index, int lines) {
  for (size_t i = index; i < t.rows.size(); ++i) {
    t.rows[i].y += lines;
    Get(t, t.rows[i].id)->row = static_cast<int>(i);
  }
}

// The end of the shown block of the row at `index`: the first row after it that is not below it.
size_t BlockEnd(Tree& t, size_t index) {
  size_t end = index + 1;
  while (end < t.rows.size() && t.rows[end].level > t.rows[index].level) ++end;
  return end;
}

// Lays out what an item's expansion or collapse changed, in place: its children's rows put in or
// taken out and the rows below moved; an item that is not shown changes no row. False when the
// rows are to be laid out afresh.
bool RelayoutBelow(Tree& t, Id id) {
  if (t.rowsDirty) return false;
  Node* n = Get(t, id);
  if (!n) return false;
  // No valid row has two causes. If a collapsed ancestor hides the item, there is nothing to lay
  // out and the work is done; if it should be shown, the cache cannot be patched and the caller
  // has to rebuild.
  if (BuiltRow(t, id) < 0) return !IsItemShownAnywhere(t, id);
  const size_t row = static_cast<size_t>(n->row);
  const size_t end = BlockEnd(t, row);
  const int blockStart = t.rows[row].y + LinesOf(t, id);
  const int oldLines = (end < t.rows.size() ? t.rows[end].y : TotalLinesBuilt(t)) - blockStart;
  // The old rows leave the counts before they are erased, and the new ones join after they are
  // inserted. The item's own row stays in place throughout.
  CountRows(t, t.rows.begin() + static_cast<long>(row + 1), t.rows.begin() + static_cast<long>(end), -1);
  t.rows.erase(t.rows.begin() + static_cast<long>(row + 1), t.rows.begin() + static_cast<long>(end));
  std::vector<Row> added;
  int newLines = 0;
  // Reads the expansion state after the change, so the same code serves both ways: for a collapse
  // nothing is added and the rows below move up by the old line count.
  if (n->state & TVIS_EXPANDED)
    newLines = CollectRows(t, n->first, t.rows[row].level + 1, blockStart, &added) - blockStart;
  t.rows.insert(t.rows.begin() + static_cast<long>(row + 1), added.begin(), added.end());
  CountRows(t, added.begin(), added.end(), 1);
  for (size_t i = row + 1; i < row + 1 + added.size(); ++i) Get(t, t.rows[i].id)->row = static_cast<int>(i);
  ShiftRows(t, row + 1 + added.size(), newLines - oldLines);
  FindTallest(t, 0);
  return true;
}

// Lays out a new item (no children yet) in place: its row put in after its previous sibling's
// block (or under its parent) and the rows below moved. False when the rows are to be laid out
// afresh.
bool RelayoutInserted(Tree& t, Id id) {
  if (t.rowsDirty) return false;
  const Node* n = Get(t, id);
  const Id parent = n->parent;
  if (parent != kRoot && (!(Get(t, parent)->state & TVIS_EXPANDED) || !IsItemShownAnywhere(t, parent)))
    return true;
  size_t index = 0;
  int level = 0, y = 0;
  if (parent != kRoot) {
    const long row = BuiltRow(t, parent);
    if (row < 0) return false;
    level = t.rows[static_cast<size_t>(row)].level + 1;
    index = static_cast<size_t>(row) + 1;
    y = t.rows[static_cast<size_t>(row)].y + LinesOf(t, parent);
  }
  // The previous sibling may be expanded, so the new row goes after its whole block and not right
  // after its own row. It takes over the line of the row it pushes down, or the line after the
  // last row when it ends the list.
  if (n->prev) {
    const long row = BuiltRow(t, n->prev);
    if (row < 0) return false;
    index = BlockEnd(t, static_cast<size_t>(row));
    y = index < t.rows.size() ? t.rows[index].y : TotalLinesBuilt(t);
  }
  t.rows.insert(t.rows.begin() + static_cast<long>(index), Row{id, level, y});
  CountRows(t, t.rows.begin() + static_cast<long>(index), t.rows.begin() + static_cast<long>(index + 1), 1);
  Get(t, id)->row = static_cast<int>(index);
  ShiftRows(t, index + 1, LinesOf(t, id));
  // Passing the new item lets FindTallest name it without a search when it is the tallest.
  FindTallest(t, id);
  return true;
}

// Answers -1 for the root, for an unknown id and for an item inside a collapsed branch. Callers
// have to test for that before they index `rows` or call LayoutOf.
int RowOf(Tree& t, Id id) {
  BuildRows(t);
  // An item that is not shown keeps the index of an earlier build, which names another row or none.
  const Node* n = id == kRoot ? nullptr : Get(t, id);
  if (!n || n->row < 0 || static_cast<size_t>(n->row) >= t.rows.size()) return -1;
  return t.rows[static_cast<size_t>(n->row)].id == id ? n->row : -1;
}

int TotalLines(Tree& t) {
  BuildRows(t);
  if (t.rows.empty()) return 0;
  const Row& last = t.rows.back();
  return last.y + std::max(1, Get(t, last.id)->integral);
}

// Whole lines only: a client height of 100 with 16-pixel lines gives 6. A line cut off at the
// bottom does not count, so EnsureVisible scrolls it fully into view.
int VisibleLines(Tree& t) {
  RECT c;
  GetClientRect(t.hwnd, &c);
  return std::max(0, static_cast<int>(c.bottom / ItemHeight(t)));
}

LRESULT Notify(Tree& t, UINT code, NMHDR* header) {
  return NotifyParent(t.hwnd, code, header);
}

// TVIF_TEXT is merely passed on in the mask; callers that ask for it, BeginEdit and EndEdit, set
// `pszText` themselves.
void FillItem(Tree& t, Id id, TVITEMA* out, UINT mask) {
  Node* n = Get(t, id);
  out->hItem = H(id);
  out->mask = mask;
  if (mask & TVIF_STATE) {
    out->state = n->state;
    out->stateMask = 0xFFFF;
  }
  if (mask & TVIF_PARAM) out->lParam = n->lParam;
  if (mask & TVIF_IMAGE) out->iImage = n->image;
  if (mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = n->selectedImage;
  if (mask & TVIF_CHILDREN) out->cChildren = n->children;
}

// A tree notification with the old and new items.
LRESULT NotifyTree(Tree& t, UINT code, UINT action, Id oldItem, Id newItem, POINT at = {0, 0}) {
  NMTREEVIEWA nm{};
  nm.action = action;
  if (oldItem && Get(t, oldItem)) FillItem(t, oldItem, &nm.itemOld, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  if (newItem && Get(t, newItem)) FillItem(t, newItem, &nm.itemNew, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  nm.ptDrag = at;
  return Notify(t, code, &nm.hdr);
}

// For a callback item this sends TVN_GETDISPINFO, so the tree may have changed when it returns.
// The parent may fill the buffer or point `pszText` at its own string; at most 1023 bytes are read
// from either.
std::string ItemText(Tree& t, Id id) {
  Node* n = Get(t, id);
  if (!n) return {};
  if (!n->textCallback) return n->text;
  char buffer[1024] = {};
  NMTVDISPINFOA info{};
  info.item.mask = TVIF_TEXT;
  info.item.hItem = H(id);
  info.item.state = n->state;
  info.item.lParam = n->lParam;
  info.item.pszText = buffer;
  info.item.cchTextMax = sizeof buffer;
  Notify(t, TVN_GETDISPINFOA, &info.hdr);
  if (!info.item.pszText) return {};
  return std::string(info.item.pszText, strnlen(info.item.pszText, 1023));
}

// Whether the item has children: its child items, else its count (asked for by callback).
bool HasChildren(Tree& t, Id id) {
  Node* n = Get(t, id);
  if (!n) return false;
  if (n->first) return true;
  if (n->children != I_CHILDRENCALLBACK) return n->children > 0;
  NMTVDISPINFOA info{};
  info.item.mask = TVIF_CHILDREN;
  info.item.hItem = H(id);
  info.item.state = n->state;
  info.item.lParam = n->lParam;
  Notify(t, TVN_GETDISPINFOA, &info.hdr);
  return info.item.cChildren > 0;
}

struct Layout {
  RECT line;
  RECT button;
  RECT state;
  RECT image;
  RECT label;
};

// Works out the parts of a row from left to right, in client pixels: button, state icon, image,
// label. `row` must be a valid index for `id`. The label width needs the text, so a callback item
// is asked for it here.
Layout LayoutOf(Tree& t, Id id, int row) {
  Layout l{};
  RECT c;
  GetClientRect(t.hwnd, &c);
  BuildRows(t);
  const Row& r = t.rows[static_cast<size_t>(row)];
  const int h = ItemHeight(t) * std::max(1, Get(t, id)->integral);
  // Relative to the top line, so a row that begins above the window gets a negative top.
  const int y = (r.y - t.topLine) * ItemHeight(t);
  l.line = {0, y, c.right, y + h};
  const bool atRoot = (Style(t) & (TVS_LINESATROOT)) != 0;
  // With an indent of 19 and no sideways scroll, a level 1 item starts at 38 under
  // TVS_LINESATROOT, with its button column from 19 to 38. Without that style it starts at 19 and
  // the column runs from 0 to 19.
  int x = (r.level + (atRoot ? 1 : 0)) * t.indent - t.scrollX;
  l.button = {x - t.indent, y, x, y + h};
  // Without lines at the root a top-level item has no button column. An empty rectangle stands in
  // for it, which PtInRect does not match; a missing state or image list is handled the same way.
  if (!atRoot && r.level == 0) l.button = {x, y, x, y + h};
  int cx = 0, cy = 0;
  if (t.stateList && ImageList_GetIconSize(t.stateList, &cx, &cy)) {
    l.state = {x, y, x + cx, y + h};
    x += cx;
  } else {
    l.state = {x, y, x, y + h};
  }
  if (t.normal && ImageList_GetIconSize(t.normal, &cx, &cy)) {
    l.image = {x, y, x + cx, y + h};
    x += cx + 3;
  } else {
    l.image = {x, y, x, y + h};
  }
  HFONT font = (Get(t, id)->state & TVIS_BOLD) && t.bold ? t.bold : FontOf(t);
  const SIZE size = TextExtent(font, ItemText(t, id));
  l.label = {x, y, x + size.cx + 4, y + h};
  return l;
}

// The range ends at the last line and the page is the visible line count, so the furthest thumb
// position is total minus page: 50 lines with 12 visible gives 49 - 12 + 1 = 38. SetTop clamps to
// the same value.
void UpdateScroll(Tree& t) {
  if (Style(t) & TVS_NOSCROLL) return;
  BuildRows(t);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, TotalLines(t) - 1),
                static_cast<UINT>(std::max(1, VisibleLines(t))), t.topLine, 0};
  SetScrollInfo(t.hwnd, SB_VERT, &si, TRUE);
}

void Redraw(Tree& t) {
  if (t.redraw) InvalidateRect(t.hwnd, nullptr, TRUE);
}

// The one place that moves the view. With 50 lines and 12 visible the top is held between 0 and
// 38, and a tree that fits stays at 0. When the clamped line is already the top it returns without
// touching the scroll bar or repainting.
void SetTop(Tree& t, int line) {
  line = std::clamp(line, 0, std::max(0, TotalLines(t) - VisibleLines(t)));
  if (line == t.topLine) return;
  t.topLine = line;
  UpdateScroll(t);
  Redraw(t);
}

// The first line of the row `rows` rows below (above, when negative) the row shown at the top,
// so that the tree scrolls by whole items as the platform's tree does; a row shown in part at the
// top counts as the first row up.
int LineRowsAway(Tree& t, int line, int rows) {
  BuildRows(t);
  if (t.rows.empty()) return line + rows;
  // Finds the first row that starts after `line`; the row before it is the one that covers `line`.
  auto after = std::upper_bound(t.rows.begin(), t.rows.end(), line, [](int l, const Row& r) { return l < r.y; });
  const long top = after == t.rows.begin() ? 0 : static_cast<long>(after - t.rows.begin()) - 1;
  if (rows < 0 && t.rows[static_cast<size_t>(top)].y < line) ++rows;
  const long target = std::clamp<long>(top + rows, 0, static_cast<long>(t.rows.size()) - 1);
  return t.rows[static_cast<size_t>(target)].y;
}

// The rows of a wheel turn: the desktop's lines per notch for each whole notch.
int WheelRows(WPARAM wParam) {
  UINT lines = 3;
  SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  return static_cast<int>(lines) * GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
}

// After a change; `laidOut` when the rows were already laid out for it in place.
void Changed(Tree& t, bool laidOut = false) {
  if (!laidOut) Dirty(t);
  ++t.generation;
  // The tree may have become shorter, so the same top line is clamped again. At 0 there is nothing
  // to clamp.
  if (t.topLine > 0) SetTop(t, t.topLine);
  UpdateScroll(t);
  Redraw(t);
}

// Tells whether the control outlived a notification. `self` must be copied from t.hwnd before the
// call that may destroy the window, since `t` itself may be gone afterwards; here just its address
// is compared.
bool Alive(Tree& t, HWND self) {
  return IsWindow(self) && StateOf<Tree>(self) == &t;
}

bool Expand(Tree& t, Id id, UINT code, bool user);

// Makes the item reachable: its parents expanded (quietly when they were expanded before).
void ExpandParents(Tree& t, Id id) {
  std::vector<Id> chain;
  for (Node* n = Get(t, id); n && n->parent != kRoot; n = Get(t, n->parent)) chain.push_back(n->parent);
  HWND self = t.hwnd;
  // Runs from the outermost ancestor inwards. The chain was collected up front because a handler
  // may delete items on the way, hence the fresh lookup at each step. The parent may refuse an
  // expansion, and then the item stays hidden.
  for (auto it = chain.rbegin(); it != chain.rend() && Alive(t, self); ++it) {
    Node* p = Get(t, *it);
    if (p && !(p->state & TVIS_EXPANDED)) Expand(t, *it, TVE_EXPAND, false);
  }
}

void EnsureVisible(Tree& t, Id id) {
  HWND self = t.hwnd;
  ExpandParents(t, id);
  if (!Alive(t, self) || !Get(t, id)) return;
  const int row = RowOf(t, id);
  if (row < 0) return;
  const Row& r = t.rows[static_cast<size_t>(row)];
  const int lines = std::max(1, Get(t, id)->integral);
  if (r.y < t.topLine) SetTop(t, r.y);
  else if (r.y + lines > t.topLine + VisibleLines(t)) SetTop(t, r.y + lines - VisibleLines(t));
}

// Selects an item (or none) with TVN_SELCHANGING, which may refuse, and TVN_SELCHANGED.
bool Select(Tree& t, Id id, UINT action, bool singleExpand) {
  HWND self = t.hwnd;
  const Id old = t.caret;
  if (id == old) {
    if (id) EnsureVisible(t, id);
    return true;
  }
  if (NotifyTree(t, TVN_SELCHANGINGA, action, old, id)) return false;
  if (!Alive(t, self) || (id && !Get(t, id))) return false;
  // Get(0) answers the root node, so the test of `old` keeps the root's state out of this when
  // nothing was selected.
  if (Node* o = Get(t, old); o && old) o->state &= ~static_cast<UINT>(TVIS_SELECTED);
  t.caret = id;
  if (Node* n = id ? Get(t, id) : nullptr) n->state |= TVIS_SELECTED;
  Redraw(t);
  if (id) EnsureVisible(t, id);
  if (!Alive(t, self)) return false;
  // The old item may have been deleted while the new one was being brought into view; it is then
  // reported as none.
  NotifyTree(t, TVN_SELCHANGEDA, action, Get(t, old) ? old : 0, id);
  if (!Alive(t, self)) return false;
  if (singleExpand && id && (Style(t) & TVS_SINGLEEXPAND) && Get(t, id)) {
    const LRESULT answer = NotifyTree(t, TVN_SINGLEEXPAND, action, Get(t, old) ? old : 0, id);
    if (!Alive(t, self)) return true;
    // Collapse the branch of the old item that the new one does not lie in.
    if (!(answer & TVNRET_SKIPOLD) && old && Get(t, old)) {
      std::vector<Id> keep;
      // The new item and its ancestors must stay open. Going up from the old item, the walk stops
      // at the first one on this path: with old A/B/C and new A/D, C and B are collapsed if open
      // and A is left alone. If the new item lies under the old one, nothing is collapsed.
      for (Id a = id; a != kRoot; a = Get(t, a)->parent) keep.push_back(a);
      for (Id a = old; a != kRoot && Get(t, a); a = Get(t, a)->parent) {
        if (std::find(keep.begin(), keep.end(), a) != keep.end()) break;
        if (Get(t, a)->state & TVIS_EXPANDED) Expand(t, a, TVE_COLLAPSE, true);
        if (!Alive(t, self)) return true;
      }
    }
    if (!(answer & TVNRET_SKIPNEW) && Get(t, id) && !(Get(t, id)->state & TVIS_EXPANDED)) Expand(t, id, TVE_EXPAND, true);
  }
  return true;
}

// Takes the item out of its sibling list and leaves its `parent` and children as they were. The
// caller must then either link it again or free its slot.
void Unlink(Tree& t, Id id) {
  Node* n = Get(t, id);
  Node* p = Get(t, n->parent);
  if (n->prev)
    Get(t, n->prev)->next = n->next;
  else
    p->first = n->next;
  if (n->next)
    Get(t, n->next)->prev = n->prev;
  else
    p->last = n->prev;
  n->next = n->prev = 0;
}

// Puts an unlinked item under `parent`, right after the sibling `after`, or first when `after` is
// 0. `after` must be a child of the same parent, which Insert checks beforehand.
void Link(Tree& t, Id id, Id parent, Id after) {
  Node* n = Get(t, id);
  Node* p = Get(t, parent);
  n->parent = parent;
  if (after == 0) {  // first
    n->next = p->first;
    n->prev = 0;
    if (p->first) Get(t, p->first)->prev = id;
    p->first = id;
    if (!p->last) p->last = id;
    return;
  }
  Node* a = Get(t, after);
  n->prev = after;
  n->next = a->next;
  if (a->next)
    Get(t, a->next)->prev = id;
  else
    p->last = id;
  a->next = id;
}

// Works by recursion, one call per level of the tree. An item marked as dying is left out of the
// list, but the items under it are still visited.
void Subtree(Tree& t, Id id, std::vector<Id>* out) {
  // Children before their parent; items another deletion already took are left to it.
  Node* n = Get(t, id);
  for (Id c = n->first; c; c = Get(t, c)->next) Subtree(t, c, out);
  if (!n->dying) out->push_back(id);
}

// Deletes an item and what lies under it (TVN_DELETEITEM for each, children first); a handler
// may delete items itself. The root deletes everything.
bool Delete(Tree& t, Id id) {
  HWND self = t.hwnd;
  std::vector<Id> gone;
  if (id == kRoot) {
    for (Id c = t.root.first; c; c = Get(t, c)->next) Subtree(t, c, &gone);
  } else {
    if (!Get(t, id)) return false;
    Subtree(t, id, &gone);
  }
  // Where the selection goes if it is deleted: the next sibling, the previous one, the parent.
  Id follow = 0;
  bool caretGone = false;
  for (Id g : gone)
    if (g == t.caret) caretGone = true;
  if (caretGone && id != kRoot) {
    Node* n = Get(t, id);
    follow = n->next ? n->next : n->prev ? n->prev : n->parent;
  }
  // Marked before the first TVN_DELETEITEM goes out, so that a deletion made from inside a handler
  // passes over these items and none is announced twice.
  for (Id g : gone) Get(t, g)->dying = true;
  // An open label edit on a deleted item is closed first, while the item still exists.
  if (t.editing && std::find(gone.begin(), gone.end(), t.editing) != gone.end()) {
    if (t.edit) DestroyWindow(t.edit);
    t.edit = nullptr;
    t.editing = 0;
  }
  for (Id g : gone) {
    if (!Alive(t, self)) return false;
    if (!Get(t, g)) continue;
    NotifyTree(t, TVN_DELETEITEMA, 0, g, 0);
    if (!Alive(t, self)) return false;
    // Looked up again because the handler may have freed it. From here to the reset no
    // notification is sent, so the pointer stays good.
    Node* n = Get(t, g);
    if (!n) continue;
    // Children a handler added meanwhile go too (quietly).
    while (n->first) {
      std::vector<Id> late;
      Subtree(t, n->first, &late);
      for (Id x : late) {
        if (!Get(t, x)) continue;
        Unlink(t, x);
        t.nodes[x - kFirstId].reset();
        --t.count;
      }
    }
    Unlink(t, g);
    // Frees the node but keeps its slot, so the id stays unused for as long as the control lives.
    // `n` must not be touched after this.
    t.nodes[g - kFirstId].reset();
    --t.count;
    if (t.dropHilite == g) t.dropHilite = 0;
    if (t.insertMark == g) t.insertMark = 0;
  }
  if (caretGone) {
    // Cleared before Select, so that the freed item is not reported as the old selection and
    // Select does not take the call for a repeat.
    t.caret = 0;
    if (follow && follow != kRoot && Get(t, follow)) {
      Select(t, follow, TVC_UNKNOWN, false);
      if (!Alive(t, self)) return true;
    } else {
      NotifyTree(t, TVN_SELCHANGEDA, TVC_UNKNOWN, 0, 0);
      if (!Alive(t, self)) return true;
    }
  }
  Changed(t);
  return true;
}

// `code` is a TVE_ action with optional flag bits; the low two bits hold the action. `user` makes
// the notifications go out each time, where a program's request sends them until the item has once
// been expanded. False means nothing was done, the parent refused, or the tree went away.
bool Expand(Tree& t, Id id, UINT code, bool user) {
  HWND self = t.hwnd;
  Node* n = Get(t, id);
  if (!n || id == kRoot) return false;
  UINT action = code & 3;
  const bool expanded = (n->state & TVIS_EXPANDED) != 0;
  if (action == TVE_TOGGLE) action = expanded ? TVE_COLLAPSE : TVE_EXPAND;
  if (action == TVE_EXPAND) {
    if (expanded && !(code & TVE_EXPANDPARTIAL)) return true;
    // Comes before the notification, so an item with neither child items nor a positive count is
    // not announced as expanding. It may itself ask the parent, hence the check after it.
    if (!HasChildren(t, id)) return false;
    if (!Alive(t, self) || !(n = Get(t, id))) return false;
    const bool tell = user || !(n->state & TVIS_EXPANDEDONCE);
    if (tell) {
      if (NotifyTree(t, TVN_ITEMEXPANDINGA, TVE_EXPAND, 0, id)) return false;
      // A handler often fills in the children at this point and may also delete the item, so the
      // node is fetched again before its state is written.
      if (!Alive(t, self) || !(n = Get(t, id))) return false;
    }
    n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    if (code & TVE_EXPANDPARTIAL) n->state |= TVIS_EXPANDPARTIAL;
    // The state bit has to be set first, because RelayoutBelow reads it to decide whether the
    // child rows are put in or taken out.
    Changed(t, RelayoutBelow(t, id));
    if (tell) NotifyTree(t, TVN_ITEMEXPANDEDA, TVE_EXPAND, 0, id);
    return true;
  }
  if (action == TVE_COLLAPSE) {
    const bool tell = expanded && (user || !(n->state & TVIS_EXPANDEDONCE) || (code & TVE_COLLAPSERESET));
    if (expanded && tell && !(code & TVE_COLLAPSERESET)) {
      if (NotifyTree(t, TVN_ITEMEXPANDINGA, TVE_COLLAPSE, 0, id)) return false;
      if (!Alive(t, self) || !(n = Get(t, id))) return false;
    }
    // A collapsed branch cannot hold the selection: it moves to the collapsed item.
    bool caretInside = false;
    // Climbs from the selection to the top; if one of the items on the way has this item as its
    // parent, the selection lies inside the branch. This is settled before a reset deletes the
    // children.
    for (Id a = t.caret; a && a != kRoot && Get(t, a); a = Get(t, a)->parent)
      if (Get(t, a)->parent == id) caretInside = true;
    n->state &= ~static_cast<UINT>(TVIS_EXPANDED | TVIS_EXPANDPARTIAL);
    if (code & TVE_COLLAPSERESET) {
      // With the mark gone, the next expansion asked for by a program notifies the parent again,
      // which can then supply the children anew.
      n->state &= ~static_cast<UINT>(TVIS_EXPANDEDONCE);
      // Reads the first child again on each pass, because Delete and its handlers change the list.
      while (Get(t, id) && Get(t, id)->first) {
        if (!Delete(t, Get(t, id)->first)) return false;
        if (!Alive(t, self)) return false;
      }
    }
    Changed(t, RelayoutBelow(t, id));
    // Follows the layout change, so that the item is selected and scrolled to by its new rows. The
    // parent can still veto the move through TVN_SELCHANGING.
    if (caretInside && Get(t, id)) Select(t, id, TVC_UNKNOWN, false);
    if (!Alive(t, self)) return false;
    if (expanded && tell && !(code & TVE_COLLAPSERESET) && Get(t, id))
      NotifyTree(t, TVN_ITEMEXPANDEDA, TVE_COLLAPSE, 0, id);
    return expanded;
  }
  return false;
}

// Answers the new id, or 0 when the parent does not exist. The node is filled in as a local first
// and joins the table after its place is found.
Id Insert(Tree& t, const TVINSERTSTRUCTA& in) {
  const Id parent = (!in.hParent || in.hParent == TVI_ROOT) ? kRoot : reinterpret_cast<Id>(in.hParent);
  if (!Get(t, parent)) return 0;
  Node fresh;
  const TVITEMEXA& item = in.itemex;
  if (item.mask & TVIF_TEXT) {
    fresh.textCallback = item.pszText == LPSTR_TEXTCALLBACKA;
    if (!fresh.textCallback && item.pszText) fresh.text = item.pszText;
  }
  if (item.mask & TVIF_IMAGE) fresh.image = item.iImage;
  if (item.mask & TVIF_SELECTEDIMAGE) fresh.selectedImage = item.iSelectedImage;
  if (item.mask & TVIF_CHILDREN) fresh.children = item.cChildren;
  if (item.mask & TVIF_PARAM) fresh.lParam = item.lParam;
  if (item.mask & TVIF_STATE)
    fresh.state = item.state & item.stateMask & ~static_cast<UINT>(TVIS_SELECTED | TVIS_EXPANDED | TVIS_EXPANDEDONCE);
  if (item.mask & TVIF_INTEGRAL) fresh.integral = std::max(1, item.iIntegral);
  // State image 1 is the empty box, so a checkbox item that names no state image starts out
  // unchecked.
  if ((Style(t) & TVS_CHECKBOXES) && !(fresh.state & TVIS_STATEIMAGEMASK)) fresh.state |= INDEXTOSTATEIMAGEMASK(1);
  // Where among the siblings.
  Id after;
  Node* p = Get(t, parent);
  if (in.hInsertAfter == TVI_FIRST) {
    after = 0;
  } else if (in.hInsertAfter == TVI_SORT) {
    after = 0;
    for (Id c = p->first; c; c = Get(t, c)->next) {
      // Stops at the first sibling with a greater text, so an equal text goes after those already
      // there. The order ignores case and supposes that the siblings are sorted already.
      if (strcasecmp(ItemText(t, c).c_str(), fresh.text.c_str()) > 0) break;
      after = c;
    }
  } else if (in.hInsertAfter == TVI_LAST || !in.hInsertAfter || in.hInsertAfter == TVI_ROOT) {
    after = p->last;
  } else {
    after = reinterpret_cast<Id>(in.hInsertAfter);
    Node* a = Get(t, after);
    // An unknown sibling, or one under another parent, makes the item go last instead of failing
    // the insertion.
    if (!a || after == kRoot || a->parent != parent) after = p->last;
  }
  const Id id = kFirstId + t.nodes.size();
  t.nodes.push_back(std::make_unique<Node>(fresh));
  ++t.count;
  Link(t, id, parent, after);
  // The item must be in the table and linked before this, as the relayout looks it up and reads
  // its neighbours.
  Changed(t, RelayoutInserted(t, id));
  return id;
}

// Steps through the rows of the expanded tree, whether or not they are scrolled into view. It
// answers 0 past either end and for an item that has no row.
Id NextVisible(Tree& t, Id id, int step) {
  const int row = RowOf(t, id);
  if (row < 0) return 0;
  const int to = row + step;
  if (to < 0 || to >= static_cast<int>(t.rows.size())) return 0;
  return t.rows[static_cast<size_t>(to)].id;
}

Id FirstVisible(Tree& t) {
  BuildRows(t);
  // Takes the first row that ends below the top line, so a tall row that is partly scrolled off
  // still counts as the first visible one.
  for (const Row& r : t.rows)
    if (r.y + std::max(1, Get(t, r.id)->integral) > t.topLine) return r.id;
  return 0;
}

Id NextItem(Tree& t, UINT code, Id id) {
  Node* n = id ? Get(t, id) : nullptr;
  switch (code) {
    case TVGN_ROOT:
      return t.root.first;
    case TVGN_NEXT:
      return n ? n->next : 0;
    case TVGN_PREVIOUS:
      return n ? n->prev : 0;
    case TVGN_PARENT:
      return n && n->parent != kRoot ? n->parent : 0;
    case TVGN_CHILD:
      // Without an item this answers the first top-level item, the same as TVGN_ROOT.
      return id ? (n ? n->first : 0) : t.root.first;
    case TVGN_FIRSTVISIBLE:
      return FirstVisible(t);
    case TVGN_NEXTVISIBLE:
      return n ? NextVisible(t, id, 1) : 0;
    case TVGN_PREVIOUSVISIBLE:
      return n ? NextVisible(t, id, -1) : 0;
    case TVGN_DROPHILITE:
      return t.dropHilite;
    case TVGN_CARET:
      return t.caret;
    case TVGN_LASTVISIBLE:
      BuildRows(t);
      // The last row of the expanded tree, not the last one that fits in the window. UserKey uses
      // it for the End key.
      return t.rows.empty() ? 0 : t.rows.back().id;
    default:
      return 0;
  }
}

// `hit` is set for a point anywhere in a row, including the indent and the space right of the
// label; callers look at the flags to decide whether that part counts. Outside the client area the
// side flags can combine, for instance above and to the left.
UINT HitTest(Tree& t, POINT p, Id* hit) {
  RECT c;
  GetClientRect(t.hwnd, &c);
  *hit = 0;
  UINT flags = 0;
  if (p.y < 0) flags |= TVHT_ABOVE;
  if (p.y >= c.bottom) flags |= TVHT_BELOW;
  if (p.x < 0) flags |= TVHT_TOLEFT;
  if (p.x >= c.right) flags |= TVHT_TORIGHT;
  if (flags) return flags;
  BuildRows(t);
  const int line = t.topLine + p.y / ItemHeight(t);
  for (size_t i = 0; i < t.rows.size(); ++i) {
    const Row& r = t.rows[i];
    const int lines = std::max(1, Get(t, r.id)->integral);
    if (line < r.y || line >= r.y + lines) continue;
    const Layout l = LayoutOf(t, r.id, static_cast<int>(i));
    *hit = r.id;
    // Tested before the indent, because the button column lies left of the state icon and would
    // otherwise be taken for indent.
    if (PtInRect(&l.button, p) && (Style(t) & TVS_HASBUTTONS)) return TVHT_ONITEMBUTTON;
    if (p.x < l.state.left) return TVHT_ONITEMINDENT;
    if (PtInRect(&l.state, p)) return TVHT_ONITEMSTATEICON;
    if (PtInRect(&l.image, p)) return TVHT_ONITEMICON;
    if (PtInRect(&l.label, p)) return TVHT_ONITEMLABEL;
    if (Style(t) & TVS_FULLROWSELECT) return TVHT_ONITEMLABEL;
    return TVHT_ONITEMRIGHT;
  }
  return TVHT_NOWHERE;
}

// Info tips (TVS_INFOTIP): over the icon and label of the item under the mouse.
void TrackInfoTip(Tree& t, WPARAM keys, LPARAM at) {
  if ((Style(t) & (TVS_INFOTIP | TVS_NOTOOLTIPS)) != TVS_INFOTIP) return;
  Id id = 0;
  const UINT hit = HitTest(t, {GET_X_LPARAM(at), GET_Y_LPARAM(at)}, &id);
  // Id 0 with an empty rectangle tells the tip tracker that the mouse is over no item with a tip.
  if (!(hit & (TVHT_ONITEMICON | TVHT_ONITEMLABEL))) id = 0;
  RECT over{};
  if (id) {
    const Layout l = LayoutOf(t, id, RowOf(t, id));
    over = {l.image.left, l.label.top, l.label.right, l.label.bottom};
  }
  t.tips.Track(t.hwnd, id, over, keys, at);
}

// The tip asks for its text: the parent gives it for the item (empty: no tip).
void InfoTipText(Tree& t, NMTTDISPINFOA* request) {
  const Node* n = Get(t, t.tips.item);
  if (!t.tips.item || !n || n->dying) return;
  std::vector<char> text(INFOTIPSIZE, '\0');
  NMTVGETINFOTIPA info{};
  info.pszText = text.data();
  info.cchTextMax = INFOTIPSIZE;
  info.hItem = H(t.tips.item);
  info.lParam = n->lParam;
  HWND self = t.hwnd;
  Notify(t, TVN_GETINFOTIPA, &info.hdr);
  if (!Alive(t, self)) return;
  // Copied into the control, because the tooltip reads the text through the pointer after this
  // function has returned and the local buffer is gone.
  t.tips.text.assign(text.data(), strnlen(text.data(), text.size()));
  request->lpszText = t.tips.text.data();
}

COLORREF ResolveTreeColour(COLORREF c, int sys) {
  return c == CLR_DEFAULT ? GetSysColor(sys) : c;
}

// Sets every second pixel of a line that is either upright or level; x0 == x1 picks the upright
// case. It draws nothing when the end comes before the start.
void DrawDots(HDC dc, int x0, int y0, int x1, int y1, COLORREF color) {
  for (int x = x0, y = y0; x <= x1 && y <= y1; x0 == x1 ? y += 2 : x += 2) SetPixelV(dc, x, y, color);
}

void PaintItem(Tree& t, HDC dc, size_t row, LRESULT prepaint) {
  HWND self = t.hwnd;
  // The row and the node are copied, because the custom draw and text callbacks below may change
  // the tree while this item is still being painted.
  const Row r = t.rows[row];
  const Layout l = LayoutOf(t, r.id, static_cast<int>(row));
  Node n = *Get(t, r.id);
  // A selection without the focus shows only under TVS_SHOWSELALWAYS, and then on the button face
  // colour. `active` picks the highlight colours, for the focused selection or the drop target.
  const bool selected = (r.id == t.caret && (t.focused || (Style(t) & TVS_SHOWSELALWAYS))) || r.id == t.dropHilite;
  const bool active = (r.id == t.caret && t.focused) || r.id == t.dropHilite;
  NMTVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = l.line;
  cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(r.id);
  cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | (r.id == t.caret && t.focused ? CDIS_FOCUS : 0);
  cd.nmcd.lItemlParam = n.lParam;
  cd.clrText = active ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ResolveTreeColour(t.text, COLOR_WINDOWTEXT);
  cd.clrTextBk = active ? GetSysColor(COLOR_HIGHLIGHT) : selected ? GetSysColor(COLOR_3DFACE) : ResolveTreeColour(t.bk, COLOR_WINDOW);
  cd.iLevel = r.level;
  LRESULT answer = CDRF_DODEFAULT;
  const int saved = SaveDC(dc);
  // Items are announced only if the parent asked for it in its answer to the prepaint stage. Its
  // handler may change the colours in `cd`, and these are read back further down for the label.
  if (prepaint & CDRF_NOTIFYITEMDRAW) {
    cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    answer = NotifyParent(self, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    if (!Alive(t, self) || (answer & CDRF_SKIPDEFAULT)) {
      if (IsWindow(self)) RestoreDC(dc, saved);
      return;
    }
  }
  // CDRF_NEWFONT means the parent has selected its own font into the DC, which must not be
  // replaced here.
  if (!(answer & CDRF_NEWFONT)) SelectObject(dc, (n.state & TVIS_BOLD) && t.bold ? t.bold : FontOf(t));
  const DWORD style = Style(t);
  const COLORREF lineColor = ResolveTreeColour(t.line, COLOR_GRAYTEXT);
  const int mid = (l.line.top + l.line.bottom) / 2;
  if (style & TVS_HASLINES) {
    const int cx = (l.button.left + l.button.right) / 2;
    if (r.level > 0 || (style & TVS_LINESATROOT)) {
      DrawDots(dc, cx, mid, l.state.left - 1, mid, lineColor);
      // The upright stroke reaches the row's top if something comes before the item, a sibling or
      // a parent, and its bottom if a sibling follows. A last child thus gets an L shape and a
      // middle one a T.
      DrawDots(dc, cx, n.prev || n.parent != kRoot ? l.line.top : mid, cx, n.next ? l.line.bottom : mid, lineColor);
    }
    // The lines of the ancestors that have later siblings.
    int level = r.level - 1;
    for (Node* a = Get(t, n.parent); a && level >= 0; a = Get(t, a->parent), --level) {
      if (a == &t.root) break;
      if (a->next) {
        // The middle of the ancestor's own button column. For a level 2 item whose button starts
        // at 38, with an indent of 19, the level 1 line is at 38 - 19 + 9 = 28.
        const int ax = l.button.left - (r.level - level) * t.indent + t.indent / 2;
        DrawDots(dc, ax, l.line.top, ax, l.line.bottom, lineColor);
      }
    }
  }
  if ((style & TVS_HASBUTTONS) && (r.level > 0 || (style & TVS_LINESATROOT)) && HasChildren(t, r.id)) {
    if (!Alive(t, self)) return;
    const int cx = (l.button.left + l.button.right) / 2;
    RECT box{cx - 4, mid - 4, cx + 5, mid + 5};
    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &box, GetSysColorBrush(COLOR_GRAYTEXT));
    RECT minus{cx - 2, mid, cx + 3, mid + 1};
    FillRect(dc, &minus, GetSysColorBrush(COLOR_WINDOWTEXT));
    if (!(n.state & TVIS_EXPANDED)) {
      RECT plus{cx, mid - 2, cx + 1, mid + 3};
      FillRect(dc, &plus, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
  }
  if (t.stateList && (n.state & TVIS_STATEIMAGEMASK)) {
    int sx, sy;
    ImageList_GetIconSize(t.stateList, &sx, &sy);
    // State images count from 1, with 0 for none, while the image list counts from 0. State bits
    // 0x2000 give 2 and so draw image 1.
    ImageList_Draw(t.stateList, static_cast<int>((n.state & TVIS_STATEIMAGEMASK) >> 12) - 1, dc, l.state.left,
                   mid - sy / 2, ILD_TRANSPARENT);
  }
  if (t.normal) {
    int ix, iy;
    ImageList_GetIconSize(t.normal, &ix, &iy);
    int image = r.id == t.caret ? n.selectedImage : n.image;
    if (image == I_IMAGECALLBACK) {
      NMTVDISPINFOA info{};
      info.item.mask = r.id == t.caret ? TVIF_SELECTEDIMAGE : TVIF_IMAGE;
      info.item.hItem = H(r.id);
      info.item.lParam = n.lParam;
      Notify(t, TVN_GETDISPINFOA, &info.hdr);
      if (!Alive(t, self)) return;
      image = r.id == t.caret ? info.item.iSelectedImage : info.item.iImage;
    }
    if (image >= 0) ImageList_Draw(t.normal, image, dc, l.image.left, mid - iy / 2, (n.state & TVIS_OVERLAYMASK) | ILD_TRANSPARENT);
  }
  RECT label = l.label;
  if (style & TVS_FULLROWSELECT) label.right = l.line.right;
  // An unselected label is filled only if its background differs from the tree's, which happens
  // when a custom draw handler changed it. Paint has already filled the rest.
  if (selected || cd.clrTextBk != ResolveTreeColour(t.bk, COLOR_WINDOW)) {
    HBRUSH brush = CreateSolidBrush(cd.clrTextBk);
    FillRect(dc, &label, brush);
    DeleteObject(brush);
  }
  const std::string text = ItemText(t, r.id);
  if (!Alive(t, self)) return;
  SetTextColor(dc, IsWindowEnabled(self) ? cd.clrText : GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(dc, TRANSPARENT);
  RECT tr = label;
  tr.left += 2;
  DrawTextA(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (r.id == t.caret && t.focused) DrawFocusRect(dc, &label);
  if (r.id == t.insertMark) {
    HBRUSH mark = CreateSolidBrush(ResolveTreeColour(t.markColor, COLOR_WINDOWTEXT));
    const int y = t.insertAfter ? l.line.bottom - 1 : l.line.top;
    RECT bar{l.label.left, y - 1, l.label.right, y + 1};
    FillRect(dc, &bar, mark);
    DeleteObject(mark);
  }
  if ((prepaint & CDRF_NOTIFYITEMDRAW) && (answer & CDRF_NOTIFYPOSTPAINT)) {
    cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
    NotifyParent(self, NM_CUSTOMDRAW, &cd.nmcd.hdr);
  }
  if (IsWindow(self)) RestoreDC(dc, saved);
}

void Paint(Tree& t, HDC dc, const RECT& client) {
  HWND self = t.hwnd;
  SelectObject(dc, FontOf(t));
  NMTVCUSTOMDRAW pre{};
  pre.nmcd.dwDrawStage = CDDS_PREPAINT;
  pre.nmcd.hdc = dc;
  pre.nmcd.rc = client;
  const LRESULT flags = NotifyParent(self, NM_CUSTOMDRAW, &pre.nmcd.hdr);
  if (!Alive(t, self) || (flags & CDRF_SKIPDEFAULT)) return;
  HBRUSH brush = CreateSolidBrush(ResolveTreeColour(t.bk, COLOR_WINDOW));
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  BuildRows(t);
  // One line more than the whole ones, so that a row cut off by the bottom edge is painted too.
  const int lastLine = t.topLine + VisibleLines(t) + 1;
  // Rows are ordered by line; start at the first one that reaches the top.
  auto after = std::upper_bound(t.rows.begin(), t.rows.end(), t.topLine, [](int l, const Row& r) { return l < r.y; });
  size_t i = after == t.rows.begin() ? 0 : static_cast<size_t>(after - t.rows.begin()) - 1;
  while (i < t.rows.size() && t.rows[i].y + std::max(1, Get(t, t.rows[i].id)->integral) <= t.topLine) ++i;
  for (; Alive(t, self) && i < t.rows.size(); ++i) {
    if (t.rows[i].y > lastLine) break;
    PaintItem(t, dc, i, flags);
    if (!Alive(t, self)) return;
    // A callback during the item may have marked the rows dirty, so they are brought up to date
    // before the next index is used.
    BuildRows(t);
  }
  if (flags & CDRF_NOTIFYPOSTPAINT) {
    pre.nmcd.dwDrawStage = CDDS_POSTPAINT;
    NotifyParent(self, NM_CUSTOMDRAW, &pre.nmcd.hdr);
  }
}

// Makes the bold font from the current one, so it has to run again after `font` changes. The
// earlier bold font is owned here and freed first.
void MakeBold(Tree& t) {
  if (t.bold) DeleteObject(t.bold);
  LOGFONTA lf{};
  GetObjectA(FontOf(t), sizeof lf, &lf);
  lf.lfWeight = 700;
  t.bold = CreateFontIndirectA(&lf);
}

void EndEdit(Tree& t, bool keep);

// The window procedure of the label edit. It steps in only while the tree still names this window
// as its edit; after EndEdit has cleared that field, messages go straight on to EditProc.
LRESULT CALLBACK TreeEditSubclass(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND tree = GetParent(edit);
  auto* t = StateOf<Tree>(tree);
  if (t && t->edit == edit) {
    if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS;
    if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
      // Enter keeps the text and Escape drops it. EndEdit destroys this window, so the message
      // must not be passed on afterwards.
      EndEdit(*t, wParam == VK_RETURN);
      return 0;
    }
    if (message == WM_CHAR && (wParam == '\r' || wParam == 27)) return 0;
    if (message == WM_KILLFOCUS) {
      const LRESULT r = EditProc(edit, message, wParam, lParam);
      // The tree is looked up again, as handling the focus loss may have ended the edit or removed
      // the tree. Losing the focus keeps the text, as Enter does.
      if (auto* again = StateOf<Tree>(tree); again && again->edit == edit) EndEdit(*again, true);
      return r;
    }
  }
  return EditProc(edit, message, wParam, lParam);
}

// Answers the edit window, or null if the selection or the parent refuses or the item has no row.
// An edit already open is finished first and its text offered to the parent, so there is one at a
// time.
HWND BeginEdit(Tree& t, Id id) {
  HWND self = t.hwnd;
  if (!Get(t, id) || id == kRoot) return nullptr;
  if (t.edit) EndEdit(t, true);
  if (!Select(t, id, TVC_UNKNOWN, false)) return nullptr;
  NMTVDISPINFOA info{};
  FillItem(t, id, &info.item, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_TEXT);
  std::string text = ItemText(t, id);
  info.item.pszText = text.data();
  if (Notify(t, TVN_BEGINLABELEDITA, &info.hdr)) return nullptr;
  if (!Alive(t, self) || !Get(t, id)) return nullptr;
  // Done before the layout is taken, because scrolling moves the label and the edit window is
  // placed exactly over it.
  EnsureVisible(t, id);
  const int row = RowOf(t, id);
  if (row < 0) return nullptr;
  const Layout l = LayoutOf(t, id, row);
  t.editing = id;
  t.edit = CreateWindowExA(0, "EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, l.label.left,
                           l.label.top, std::max<LONG>(l.label.right - l.label.left + 20, 60), l.label.bottom - l.label.top,
                           self, nullptr, nullptr, nullptr);
  if (!t.edit) return nullptr;
  SetWindowLongPtrA(t.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TreeEditSubclass));
  SendMessageA(t.edit, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(t)), FALSE);
  SetFocus(t.edit);
  SendMessageA(t.edit, EM_SETSEL, 0, -1);
  return t.edit;
}

// Ends the label edit. A null text tells the parent that the edit was cancelled; otherwise the new
// text is stored only if the parent answers nonzero and the item does not get its text by
// callback.
void EndEdit(Tree& t, bool keep) {
  HWND edit = t.edit;
  if (!edit) return;
  const Id id = t.editing;
  // Cleared before the notification and before the window is destroyed. Destroying it takes away
  // its focus, and the subclass would otherwise call EndEdit a second time.
  t.edit = nullptr;
  t.editing = 0;
  HWND self = t.hwnd;
  // Leaves room for the terminator that GetWindowText writes; the resize two lines down takes it
  // off again.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
  GetWindowTextA(edit, text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  NMTVDISPINFOA info{};
  if (Get(t, id)) FillItem(t, id, &info.item, TVIF_HANDLE | TVIF_PARAM | TVIF_TEXT);
  info.item.pszText = keep ? text.data() : nullptr;
  info.item.cchTextMax = static_cast<int>(text.size()) + 1;
  const LRESULT accept = Notify(t, TVN_ENDLABELEDITA, &info.hdr);
  if (IsWindow(edit)) DestroyWindow(edit);
  if (!Alive(t, self)) return;
  if (keep && accept && Get(t, id) && !Get(t, id)->textCallback) {
    Get(t, id)->text = text;
    Redraw(t);
  }
  if (!GetFocus()) SetFocus(self);
}

bool SortChildren(Tree& t, Id parent, PFNTVCOMPARE compare, LPARAM param, bool recursive) {
  HWND self = t.hwnd;
  Node* p = Get(t, parent);
  if (!p) return false;
  std::vector<Id> kids;
  for (Id c = p->first; c; c = Get(t, c)->next) kids.push_back(c);
  // Keys and texts are fetched once, before the sort. Asking the parent for texts during
  // comparisons could give shifting answers, and std::stable_sort needs a consistent order.
  std::vector<LPARAM> keys;
  std::vector<std::string> texts;
  for (Id c : kids) {
    keys.push_back(Get(t, c)->lParam);
    if (!compare) texts.push_back(ItemText(t, c));
  }
  const unsigned generation = t.generation;
  std::vector<size_t> order(kids.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts positions and not ids: texts "b", "A", "c" give the order 1, 0, 2. Items that compare
  // equal keep their present order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (compare) return compare(keys[a], keys[b], param) < 0;
    return strcasecmp(texts[a].c_str(), texts[b].c_str()) < 0;
  });
  // The compare function is the program's own code and may alter the tree. If it did, the
  // collected ids no longer match the child list, so the sort is given up with the links
  // untouched.
  if (!Alive(t, self) || t.generation != generation || !Get(t, parent)) return false;
  // The children are all taken out first and then linked again one after another, each behind the
  // one before it.
  for (Id c : kids) Unlink(t, c);
  Id after = 0;
  for (size_t k : order) {
    Link(t, kids[k], parent, after);
    after = kids[k];
  }
  Changed(t);
  if (recursive)
    for (Id c : kids)
      if (Get(t, c) && Get(t, c)->first) SortChildren(t, c, compare, param, true);
  return true;
}

// `ex` says that the caller's record is the longer one; without it `iIntegral` is not read. The
// change ends in a full layout, since the height or the expansion may be different.
void SetItem(Tree& t, const TVITEMEXA& in, bool ex) {
  Node* n = Item(t, in.hItem);
  if (!n) return;
  if (in.mask & TVIF_TEXT) {
    n->textCallback = in.pszText == LPSTR_TEXTCALLBACKA;
    n->text = n->textCallback || !in.pszText ? std::string() : in.pszText;
  }
  if (in.mask & TVIF_IMAGE) n->image = in.iImage;
  if (in.mask & TVIF_SELECTEDIMAGE) n->selectedImage = in.iSelectedImage;
  if (in.mask & TVIF_CHILDREN) n->children = in.cChildren;
  if (in.mask & TVIF_PARAM) n->lParam = in.lParam;
  if ((in.mask & TVIF_INTEGRAL) && ex) n->integral = std::max(1, in.iIntegral);
  if (in.mask & TVIF_STATE) {
    // Selection and expansion have their own messages.
    const UINT mask = in.stateMask & ~static_cast<UINT>(TVIS_SELECTED | TVIS_EXPANDED);
    n->state = (n->state & ~mask) | (in.state & mask);
    if ((in.stateMask & TVIS_EXPANDED) && ((in.state & TVIS_EXPANDED) != (n->state & TVIS_EXPANDED))) {
      n->state = (n->state & ~static_cast<UINT>(TVIS_EXPANDED)) | (in.state & TVIS_EXPANDED);
    }
  }
  Changed(t);
}

bool GetItem(Tree& t, TVITEMEXA* out, bool ex) {
  const Id id = reinterpret_cast<Id>(out->hItem);
  Node* n = Item(t, out->hItem);
  if (!n) return false;
  if (out->mask & TVIF_TEXT) CopyOut(ItemText(t, id), out->pszText, out->cchTextMax);
  // Getting the text may have called the parent, which could have deleted the item.
  if (!(n = Get(t, id))) return false;
  if (out->mask & TVIF_IMAGE) out->iImage = n->image;
  if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = n->selectedImage;
  if (out->mask & TVIF_CHILDREN) out->cChildren = n->children;
  if (out->mask & TVIF_PARAM) out->lParam = n->lParam;
  if (out->mask & TVIF_STATE) out->state = n->state & out->stateMask;
  if ((out->mask & TVIF_INTEGRAL) && ex) out->iIntegral = n->integral;
  return true;
}

// Copies just the short record unless `ex` is set, as the caller's memory may end there. The
// returned record points into `*text`, so that string must outlive its use. The callback marker -1
// is no string and passes through unchanged.
TVITEMEXA FromWide(const void* wide, bool ex, std::string* text) {
  // The W records have the same layout with a wide text pointer.
  TVITEMEXA a{};
  std::memcpy(&a, wide, ex ? sizeof(TVITEMEXA) : sizeof(TVITEMA));
  LPWSTR w = reinterpret_cast<LPWSTR>(a.pszText);
  if ((a.mask & TVIF_TEXT) && w && reinterpret_cast<LONG_PTR>(w) != -1) {
    *text = Narrow(w);
    a.pszText = text->data();
  }
  return a;
}

// The parent hears of the key first. A case then either acts and returns, or sets `target`, which
// is selected at the end; a target of 0 leaves the selection as it is.
void UserKey(Tree& t, WPARAM key) {
  HWND self = t.hwnd;
  NMTVKEYDOWN kd{};
  kd.wVKey = static_cast<WORD>(key);
  Notify(t, TVN_KEYDOWN, &kd.hdr);
  if (!Alive(t, self)) return;
  // With nothing selected the keys work from the first visible item, and Up or Down then selects
  // that item itself instead of its neighbour.
  const Id cur = t.caret ? t.caret : FirstVisible(t);
  Node* n = Get(t, cur);
  Id target = 0;
  switch (key) {
    case VK_UP:
      target = t.caret ? NextVisible(t, cur, -1) : cur;
      break;
    case VK_DOWN:
      target = t.caret ? NextVisible(t, cur, 1) : cur;
      break;
    case VK_HOME:
      target = t.root.first;
      break;
    case VK_END:
      target = NextItem(t, TVGN_LASTVISIBLE, 0);
      break;
    case VK_PRIOR:
    case VK_NEXT: {
      const int row = RowOf(t, cur);
      if (row < 0) break;
      // Moves by one less than the visible lines, so one row of the old page stays in view: 10
      // lines give 9 rows. The result is held to the first and last row.
      const int to = std::clamp(row + (key == VK_PRIOR ? -1 : 1) * std::max(1, VisibleLines(t) - 1), 0,
                                static_cast<int>(t.rows.size()) - 1);
      target = t.rows[static_cast<size_t>(to)].id;
      break;
    }
    case VK_LEFT:
      // Left first closes an open item, and a second press goes to the parent. Right works the
      // other way round: it opens, then goes to the first child.
      if (n && cur != kRoot && (n->state & TVIS_EXPANDED)) {
        Expand(t, cur, TVE_COLLAPSE, true);
        return;
      }
      target = n && n->parent != kRoot ? n->parent : 0;
      break;
    case VK_BACK:
      target = n && n->parent != kRoot ? n->parent : 0;
      break;
    case VK_RIGHT:
      if (n && cur != kRoot && !(n->state & TVIS_EXPANDED)) {
        Expand(t, cur, TVE_EXPAND, true);
        return;
      }
      target = n ? n->first : 0;
      break;
    case VK_ADD:
      if (cur) Expand(t, cur, TVE_EXPAND, true);
      return;
    case VK_SUBTRACT:
      if (cur) Expand(t, cur, TVE_COLLAPSE, true);
      return;
    case VK_MULTIPLY: {
      if (!cur) return;
      std::vector<Id> stack{cur};
      while (!stack.empty() && Alive(t, self)) {
        const Id id = stack.back();
        stack.pop_back();
        if (!Get(t, id)) continue;
        Expand(t, id, TVE_EXPAND, true);
        if (!Alive(t, self) || !Get(t, id)) return;
        // The children are read after the expansion, because the handler may have added them
        // during it. Items without children simply fail to expand and add nothing.
        for (Id c = Get(t, id)->first; c; c = Get(t, c)->next) stack.push_back(c);
      }
      return;
    }
    case VK_SPACE:
      if ((Style(t) & TVS_CHECKBOXES) && n && cur) {
        const UINT image = (n->state & TVIS_STATEIMAGEMASK) >> 12;
        // Switches between state image 2, checked, and 1, unchecked; a value other than 2 becomes
        // checked.
        n->state = (n->state & ~static_cast<UINT>(TVIS_STATEIMAGEMASK)) | INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2);
        Redraw(t);
      }
      return;
    case VK_F2:
      if ((Style(t) & TVS_EDITLABELS) && t.caret) BeginEdit(t, t.caret);
      return;
    case VK_RETURN: {
      NMHDR nm{};
      NotifyParent(self, NM_RETURN, &nm);
      return;
    }
    default:
      return;
  }
  if (target) Select(t, target, TVC_BYKEYBOARD, true);
}

}  // namespace

LRESULT CALLBACK TreeViewProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* t = StateOf<Tree>(w);
  if (message == WM_NCCREATE) {
    // The state is attached at the first creation message, so the messages that follow find it.
    // WM_NCDESTROY detaches it again.
    Attach(w, new Tree);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!t) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  // WM_SETFONT is kept back from the common handling because the tree must also remake its bold
  // font and lay out its rows again.
  if (message != WM_SETFONT && CommonMessage(t, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_CREATE:
      MakeBold(*t);
      if (Style(*t) & TVS_CHECKBOXES) {
        HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0);
        BITMAPINFO info{};
        // One bitmap holds both 16 by 16 boxes side by side, the empty one on the left. They
        // become images 0 and 1 of the list, which are state images 1 and 2. The negative height
        // makes the bitmap top-down.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, 32, 16};
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
        for (int i = 0; i < 2; ++i) {
          RECT r{i * 16 + 2, 2, i * 16 + 15, 15};
          DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONCHECK | (i ? DFCS_CHECKED : 0));
        }
        // The bitmap must be out of the DC before the image list reads it.
        SelectObject(dc, old);
        DeleteDC(dc);
        ImageList_Add(list, bitmap, nullptr);
        DeleteObject(bitmap);
        t->stateList = list;
      }
      return 0;
    case WM_DESTROY:
      // Items go with their notifications while the parent can still hear them.
      Delete(*t, kRoot);
      t->tips.Destroy();
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header && header->hwndFrom == t->tips.tips && header->code == TTN_GETDISPINFOA)
        InfoTipText(*t, reinterpret_cast<NMTTDISPINFOA*>(header));
      return 0;
    }
    case WM_SIZE:
      // Called on its own because SetTop returns early when the top line stays the same, and the
      // new page size would then not reach the scroll bar.
      UpdateScroll(*t);
      SetTop(*t, t->topLine);
      Redraw(*t);
      return 0;
    case WM_SETFONT:
      t->font = reinterpret_cast<HFONT>(wParam);
      MakeBold(*t);
      Changed(*t);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*t, dc, client); });
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS: {
      t->focused = true;
      Redraw(*t);
      NMHDR nm{};
      NotifyParent(w, NM_SETFOCUS, &nm);
      return 0;
    }
    case WM_KILLFOCUS: {
      t->focused = false;
      Redraw(*t);
      NMHDR nm{};
      NotifyParent(w, NM_KILLFOCUS, &nm);
      return 0;
    }
    case WM_KEYDOWN:
      UserKey(*t, wParam);
      return 0;
    case WM_CHAR:
      if (wParam >= 32 && wParam != ' ') {
        // Type-ahead among the visible items after the selection.
        BuildRows(*t);
        // Starts with the row after the selection and wraps round, so pressing the same letter
        // again goes on to the next match and the selected item is tried last. With nothing
        // selected, RowOf gives -1 and the search starts at row 0.
        const int from = std::max(0, RowOf(*t, t->caret) + 1);
        const size_t n = t->rows.size();
        for (size_t k = 0; k < n; ++k) {
          const Id id = t->rows[(static_cast<size_t>(from) + k) % n].id;
          const std::string text = ItemText(*t, id);
          if (!Alive(*t, w)) return 0;
          if (!text.empty() && ToLower1252(text[0]) == ToLower1252(static_cast<char>(wParam))) {
            Select(*t, id, TVC_BYKEYBOARD, true);
            break;
          }
        }
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      if (t->edit) EndEdit(*t, true);
      if (!Alive(*t, w)) return 0;
      SetFocus(w);
      if (!Alive(*t, w)) return 0;
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      Id id;
      const UINT hit = HitTest(*t, p, &id);
      // A press on the button ends here without capturing the mouse, so it starts no drag and
      // sends no click on release.
      if (message == WM_LBUTTONDOWN && hit == TVHT_ONITEMBUTTON && id) {
        Expand(*t, id, TVE_TOGGLE, true);
        return 0;
      }
      if (message == WM_LBUTTONDOWN && hit == TVHT_ONITEMSTATEICON && (Style(*t) & TVS_CHECKBOXES) && id) {
        Node* n = Get(*t, id);
        const UINT image = (n->state & TVIS_STATEIMAGEMASK) >> 12;
        n->state = (n->state & ~static_cast<UINT>(TVIS_STATEIMAGEMASK)) | INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2);
        Redraw(*t);
      }
      // Only the left button moves the selection, and the space right of the label and the indent
      // count as the item. A right press still records the item below, so it can start a drag.
      if (message == WM_LBUTTONDOWN && id && (hit & (TVHT_ONITEM | TVHT_ONITEMRIGHT | TVHT_ONITEMINDENT)))
        Select(*t, id, TVC_BYMOUSE, true);
      if (!Alive(*t, w)) return 0;
      t->pressed = id;
      t->pressAt = p;
      t->dragSent = false;
      SetCapture(w);
      return 0;
    }
    case WM_MOUSEMOVE:
      TrackInfoTip(*t, wParam, lParam);
      if (!Alive(*t, w)) return 0;
      if (t->pressed && GetCapture() == w && !t->dragSent) {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A drag begins once the mouse is 5 or more pixels away from the press in either
        // direction. The notification gives the point of the press, not the present one.
        if (std::abs(p.x - t->pressAt.x) > 4 || std::abs(p.y - t->pressAt.y) > 4) {
          t->dragSent = true;
          const bool right = (wParam & MK_RBUTTON) != 0;
          // Released before the notification, so that the parent can capture the mouse for the
          // drag itself.
          ReleaseCapture();
          if (!(Style(*t) & TVS_DISABLEDRAGDROP))
            NotifyTree(*t, right ? TVN_BEGINRDRAGA : TVN_BEGINDRAGA, 0, 0, t->pressed, t->pressAt);
        }
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      const bool wasPressed = GetCapture() == w;
      if (wasPressed) ReleaseCapture();
      if (wasPressed && !t->dragSent) {
        NMHDR nm{};
        NotifyParent(w, message == WM_LBUTTONUP ? NM_CLICK : NM_RCLICK, &nm);
      }
      if (Alive(*t, w)) t->pressed = 0;
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      Id id;
      const UINT hit = HitTest(*t, p, &id);
      NMHDR nm{};
      // A nonzero answer means that the parent dealt with the double click, and the item is not
      // toggled.
      if (NotifyParent(w, NM_DBLCLK, &nm) || !Alive(*t, w)) return 0;
      if (id && (hit & (TVHT_ONITEM | TVHT_ONITEMBUTTON))) Expand(*t, id, TVE_TOGGLE, true);
      return 0;
    }
    case WM_VSCROLL: {
      const int page = std::max(1, VisibleLines(*t));
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          // The arrows move by whole rows and paging moves by lines. The thumb position is a line
          // number too, since UpdateScroll sets the range in lines.
          SetTop(*t, LineRowsAway(*t, t->topLine, -1));
          break;
        case SB_LINEDOWN:
          SetTop(*t, LineRowsAway(*t, t->topLine, 1));
          break;
        case SB_PAGEUP:
          SetTop(*t, t->topLine - page);
          break;
        case SB_PAGEDOWN:
          SetTop(*t, t->topLine + page);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          SetTop(*t, static_cast<short>(HIWORD(wParam)));
          break;
        case SB_TOP:
          SetTop(*t, 0);
          break;
        case SB_BOTTOM:
          SetTop(*t, TotalLines(*t));
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      SetTop(*t, LineRowsAway(*t, t->topLine, -WheelRows(wParam)));
      return 0;
    case TVM_INSERTITEMA:
      return lParam ? static_cast<LRESULT>(Insert(*t, *reinterpret_cast<const TVINSERTSTRUCTA*>(lParam))) : 0;
    case TVM_INSERTITEMW: {
      if (!lParam) return 0;
      TVINSERTSTRUCTA in{};
      std::memcpy(&in, reinterpret_cast<const void*>(lParam), sizeof in);
      // Holds the narrowed text that `in` points to, so it has to live until Insert has copied it.
      std::string text;
      in.itemex = FromWide(&reinterpret_cast<const TVINSERTSTRUCTA*>(lParam)->itemex,
                           (in.itemex.mask & TVIF_INTEGRAL) != 0, &text);
      return static_cast<LRESULT>(Insert(*t, in));
    }
    case TVM_DELETEITEM: {
      HTREEITEM h = reinterpret_cast<HTREEITEM>(lParam);
      if (!h || h == TVI_ROOT) return Delete(*t, kRoot) ? TRUE : FALSE;
      return Item(*t, h) && Delete(*t, reinterpret_cast<Id>(h)) ? TRUE : FALSE;
    }
    case TVM_EXPAND:
      return Expand(*t, static_cast<Id>(lParam), static_cast<UINT>(wParam), false) ? TRUE : FALSE;
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return FALSE;
      HTREEITEM h;
      // The caller passes the item's handle in the first bytes of the rectangle that receives the
      // answer, so it must be read before the rectangle is written.
      std::memcpy(&h, r, sizeof h);
      const Id id = reinterpret_cast<Id>(h);
      if (!Item(*t, h)) return FALSE;
      const int row = RowOf(*t, id);
      if (row < 0) return FALSE;
      const Layout l = LayoutOf(*t, id, row);
      *r = wParam ? l.label : l.line;
      return TRUE;
    }
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(t->count);
    case TVM_GETINDENT:
      return t->indent;
    case TVM_SETINDENT:
      t->indent = std::max(static_cast<int>(wParam), 4);
      Redraw(*t);
      return 0;
    case TVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(wParam == TVSIL_STATE ? t->stateList : t->normal);
    case TVM_SETIMAGELIST: {
      HIMAGELIST list = reinterpret_cast<HIMAGELIST>(lParam);
      HIMAGELIST old;
      if (wParam == TVSIL_STATE) {
        old = t->stateList;
        t->stateList = list;
      } else {
        old = t->normal;
        t->normal = list;
      }
      Changed(*t);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM:
      return static_cast<LRESULT>(NextItem(*t, static_cast<UINT>(wParam), static_cast<Id>(lParam)));
    case TVM_SELECTITEM: {
      const UINT code = static_cast<UINT>(wParam) & ~static_cast<UINT>(TVSI_NOSINGLEEXPAND);
      const Id id = static_cast<Id>(lParam);
      if (id && !Get(*t, id)) return FALSE;
      if (code == TVGN_CARET) return Select(*t, id, TVC_UNKNOWN, !(wParam & TVSI_NOSINGLEEXPAND)) ? TRUE : FALSE;
      if (code == TVGN_DROPHILITE) {
        t->dropHilite = id;
        Redraw(*t);
        return TRUE;
      }
      if (code == TVGN_FIRSTVISIBLE) {
        if (!id) return FALSE;
        EnsureVisible(*t, id);
        const int row = RowOf(*t, id);
        // EnsureVisible opens the parents and scrolls just far enough; this then brings the row to
        // the top, as far as SetTop's limit allows.
        if (row >= 0) SetTop(*t, t->rows[static_cast<size_t>(row)].y);
        return TRUE;
      }
      return FALSE;
    }
    case TVM_GETITEMA:
    case TVM_GETITEMW: {
      auto* out = reinterpret_cast<TVITEMEXA*>(lParam);
      if (!out) return FALSE;
      const bool ex = (out->mask & TVIF_INTEGRAL) != 0;
      if (message == TVM_GETITEMW) {
        LPWSTR buffer = reinterpret_cast<LPWSTR>(out->pszText);
        const UINT mask = out->mask;
        // The text bit is hidden from GetItem, which would write narrow text into the wide buffer.
        // The mask is put back afterwards and the text copied out in wide form.
        out->mask &= ~static_cast<UINT>(TVIF_TEXT);
        const bool ok = GetItem(*t, out, ex);
        out->mask = mask;
        out->pszText = reinterpret_cast<LPSTR>(buffer);
        if (ok && (mask & TVIF_TEXT)) CopyOutW(ItemText(*t, reinterpret_cast<Id>(out->hItem)), buffer, out->cchTextMax);
        return ok ? TRUE : FALSE;
      }
      return GetItem(*t, out, ex) ? TRUE : FALSE;
    }
    case TVM_SETITEMA:
    case TVM_SETITEMW: {
      if (!lParam) return FALSE;
      const auto* in = reinterpret_cast<const TVITEMEXA*>(lParam);
      if (!Item(*t, in->hItem)) return FALSE;
      const bool ex = (in->mask & TVIF_INTEGRAL) != 0;
      if (message == TVM_SETITEMW) {
        std::string text;
        SetItem(*t, FromWide(in, ex, &text), ex);
      } else {
        TVITEMEXA copy{};
        std::memcpy(&copy, in, ex ? sizeof(TVITEMEXA) : sizeof(TVITEMA));
        SetItem(*t, copy, ex);
      }
      return TRUE;
    }
    case TVM_GETITEMSTATE: {
      Node* n = Item(*t, reinterpret_cast<HTREEITEM>(wParam));
      return n ? (n->state & static_cast<UINT>(lParam)) : 0;
    }
    case TVM_EDITLABELA:
      return reinterpret_cast<LRESULT>(BeginEdit(*t, static_cast<Id>(lParam)));
    case TVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(t->edit);
    case TVM_ENDEDITLABELNOW:
      EndEdit(*t, wParam == 0);
      return TRUE;
    case TVM_GETVISIBLECOUNT:
      return VisibleLines(*t);
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
      if (!info) return 0;
      Id id;
      info->flags = HitTest(*t, info->pt, &id);
      info->hItem = H(id);
      return static_cast<LRESULT>(id);
    }
    case TVM_ENSUREVISIBLE: {
      const Id id = static_cast<Id>(lParam);
      if (!Get(*t, id) || id == kRoot) return FALSE;
      EnsureVisible(*t, id);
      return TRUE;
    }
    case TVM_SORTCHILDREN: {
      const Id parent = (!lParam || reinterpret_cast<HTREEITEM>(lParam) == TVI_ROOT) ? kRoot : static_cast<Id>(lParam);
      return SortChildren(*t, parent, nullptr, 0, wParam != 0) ? TRUE : FALSE;
    }
    case TVM_SORTCHILDRENCB: {
      const auto* sort = reinterpret_cast<const TVSORTCB*>(lParam);
      if (!sort || !sort->lpfnCompare) return FALSE;
      const Id parent = (!sort->hParent || sort->hParent == TVI_ROOT) ? kRoot : reinterpret_cast<Id>(sort->hParent);
      return SortChildren(*t, parent, sort->lpfnCompare, sort->lParam, wParam != 0) ? TRUE : FALSE;
    }
    case TVM_SETINSERTMARK: {
      const Id id = static_cast<Id>(lParam);
      if (id && !Get(*t, id)) return FALSE;
      t->insertMark = id;
      t->insertAfter = wParam != 0;
      Redraw(*t);
      return TRUE;
    }
    case TVM_SETINSERTMARKCOLOR: {
      const COLORREF old = ResolveTreeColour(t->markColor, COLOR_WINDOWTEXT);
      t->markColor = static_cast<COLORREF>(lParam);
      Redraw(*t);
      return static_cast<LRESULT>(old);
    }
    case TVM_GETINSERTMARKCOLOR:
      return static_cast<LRESULT>(ResolveTreeColour(t->markColor, COLOR_WINDOWTEXT));
    case TVM_SETITEMHEIGHT: {
      const int old = ItemHeight(*t);
      int h = static_cast<short>(LOWORD(wParam));
      if (h != -1 && h < 1) h = 1;
      // Without TVS_NONEVENHEIGHT 21 becomes 20, while 1 is let through, as rounding it would give
      // 0, which here means a height taken from the font.
      if (h > 1 && !(Style(*t) & TVS_NONEVENHEIGHT)) h &= ~1;
      t->itemHeight = h == -1 ? 0 : h;
      Changed(*t);
      return old;
    }
    case TVM_GETITEMHEIGHT:
      return ItemHeight(*t);
    case TVM_SETBKCOLOR:
    case TVM_SETTEXTCOLOR:
    case TVM_SETLINECOLOR: {
      COLORREF& slot = message == TVM_SETBKCOLOR ? t->bk : message == TVM_SETTEXTCOLOR ? t->text : t->line;
      const COLORREF old = slot;
      // CLR_NONE, which is -1, puts the default colour back. The old value is answered as -1 when
      // it was the default, so a caller can hand it back later to restore it.
      slot = static_cast<COLORREF>(lParam) == CLR_NONE ? CLR_DEFAULT : static_cast<COLORREF>(lParam);
      Redraw(*t);
      return old == CLR_DEFAULT ? static_cast<LRESULT>(-1) : static_cast<LRESULT>(old);
    }
    case TVM_GETBKCOLOR:
      return t->bk == CLR_DEFAULT ? -1 : static_cast<LRESULT>(t->bk);
    case TVM_GETTEXTCOLOR:
      return t->text == CLR_DEFAULT ? -1 : static_cast<LRESULT>(t->text);
    case TVM_GETLINECOLOR:
      return static_cast<LRESULT>(t->line);
    case TVM_SETSCROLLTIME: {
      const UINT old = t->scrollTime;
      t->scrollTime = std::max<UINT>(static_cast<UINT>(wParam), 100);
      return old;
    }
    case TVM_GETSCROLLTIME:
      return t->scrollTime;
    case TVM_SETTOOLTIPS: {
      return reinterpret_cast<LRESULT>(t->tips.Replace(reinterpret_cast<HWND>(wParam)));
    }
    case TVM_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(t->tips.tips);
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace platform::ctl

// Gives the height in pixels of the tallest shown row, leaving out the row of `except` if that is
// the tallest. An empty tree gives 0. The class name is checked first, because the window's state
// may be read as a Tree only for a tree view.
BOOL ZelccTreeViewTallestLine(HWND tree, HTREEITEM except, LONG* height) {
  using namespace platform::ctl;
  char name[32] = "";
  if (!height || !IsWindow(tree) || !GetClassNameA(tree, name, sizeof name) || strcasecmp(name, WC_TREEVIEWA) != 0)
    return FALSE;
  Tree* t = StateOf<Tree>(tree);
  if (!t) return FALSE;
  BuildRows(*t);
  const Id left = reinterpret_cast<Id>(except);
  // Leaving out an item matters only when it is the one named as tallest. With rows of 1, 1 and 3
  // lines, leaving out the 3 answers 1, and leaving out one of the others still answers 3.
  const int lines = left && left == t->tallestId ? t->secondLines : t->tallestLines;
  *height = lines * ItemHeight(*t);
  return TRUE;
}
