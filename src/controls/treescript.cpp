/*
 * Lets page script drive a tree-view window through a dispatch object. The creation call of
 * TreeViewInvoke registers the member names; later calls take the tree window from the object's
 * userData, check that it still has a behavior, and bundle object, window, arguments and result
 * into a Call for Method. Method checks the argument count, then acts itself or goes on to
 * AddItem, SetProperty or GetProperty, the last two choosing by the property name in the first
 * argument. Outcomes go back as a return object with a success state and named values, while an
 * item expando and the Feeding property go back as bare values.
 */
#include "controls/treescript.h"

#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/text.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "base/heapptr.h"
#include "base/params.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/returndata.h"
#include "browser/skinobjects.h"
#include "controls/treeview.h"
#include "paint/colorsext.h"

namespace {

struct Member {
  const WCHAR* name;
  DISPID id;
  DWORD kind;
};

// Script finds a member by the name here and TreeViewInvoke gets the id back, so a new method
// needs both a row here and a case in Method. The property is handled in TreeViewInvoke before
// Method is reached.
constexpr Member kMembers[] = {
    {u"Initialize", TVDISPID_INITIALIZE, ZELMEMBER_METHOD},
    {u"AddItem", TVDISPID_ADDITEM, ZELMEMBER_METHOD},
    {u"RemoveItem", TVDISPID_REMOVEITEM, ZELMEMBER_METHOD},
    {u"RemoveItemChildren", TVDISPID_REMOVEITEMCHILDREN, ZELMEMBER_METHOD},
    {u"Reset", TVDISPID_RESET, ZELMEMBER_METHOD},
    {u"Get", TVDISPID_GET, ZELMEMBER_METHOD},
    {u"Set", TVDISPID_SET, ZELMEMBER_METHOD},
    {u"Redraw", TVDISPID_REDRAW, ZELMEMBER_METHOD},
    {u"BeginItemLabelEdit", TVDISPID_BEGINITEMLABELEDIT, ZELMEMBER_METHOD},
    {u"EndItemLabelEdit", TVDISPID_ENDITEMLABELEDIT, ZELMEMBER_METHOD},
    {u"EnsureItemIsVisible", TVDISPID_ENSUREITEMISVISIBLE, ZELMEMBER_METHOD},
    {u"SetItemFirstVisible", TVDISPID_SETITEMFIRSTVISIBLE, ZELMEMBER_METHOD},
    {u"ExpandItem", TVDISPID_EXPANDITEM, ZELMEMBER_METHOD},
    {u"CollapseItem", TVDISPID_COLLAPSEITEM, ZELMEMBER_METHOD},
    {u"ToggleItem", TVDISPID_TOGGLEITEM, ZELMEMBER_METHOD},
    {u"SelectItem", TVDISPID_SELECTITEM, ZELMEMBER_METHOD},
    {u"SelectItemAsDropTarget", TVDISPID_SELECTITEMASDROPTARGET, ZELMEMBER_METHOD},
    {u"AutoSort", TVDISPID_AUTOSORT, ZELMEMBER_METHOD},
    {u"Sort", TVDISPID_SORT, ZELMEMBER_METHOD},
    {u"HitTest", TVDISPID_HITTEST, ZELMEMBER_METHOD},
    {u"GetScrollRange", TVDISPID_GETSCROLLRANGE, ZELMEMBER_METHOD},
    {u"GetScrollPosition", TVDISPID_GETSCROLLPOSITION, ZELMEMBER_METHOD},
    {u"SetScrollPosition", TVDISPID_SETSCROLLPOSITION, ZELMEMBER_METHOD},
    {u"ScrollToLastChild", TVDISPID_SCROLLTOLASTCHILD, ZELMEMBER_METHOD},
    {u"Feeding", TVDISPID_FEEDING, ZELMEMBER_PROPERTY},
};

constexpr DWORD kNoSystemCode = 0xFFFFFFFF;

// A call in progress: the object, the tree, its arguments and where the answer goes.
struct Call {
  // Borrowed pointers, valid for the one call. The result may be null when the caller wants no
  // answer, so code has to test it before building one.
  CZELDispatchEx* object;
  HWND tree;
  DISPPARAMS* params;
  VARIANT* result;

  UINT Count() const { return ZELArgumentCount(params); }
  VARIANT* Arg(UINT index) const { return ZELArgument(params, index); }
  // The argument is resolved anew at each use; a caller that needs the item more than once keeps
  // the handle.
  HTREEITEM Item(UINT index) const { return TreeViewResolveItem(Arg(index), tree); }
  // A null argument reads as 0 here, as false in Bool and as empty text in Text, which is how
  // optional arguments get their defaults.
  LONG Int(UINT index) const {
    const VARIANT* v = Arg(index);
    return v ? VariantToInt(*v) : 0;
  }
  bool Bool(UINT index) const {
    const VARIANT* v = Arg(index);
    return v && VariantToBool(*v);
  }
  std::string Text(UINT index) const {
    const VARIANT* v = Arg(index);
    if (!v) return {};
    // The converted text is a heap block that the pointer frees after the copy; a failed
    // conversion reads as empty text.
    HeapBlockPtr<char> text(VariantToAnsiAlloc(*v, 0));
    return text ? std::string(text.get()) : std::string();
  }
};

// Takes over the caller's reference to the answer and lets go of it after the result is set, so
// the answer must not be used afterwards. Without a result the object is simply released.
HRESULT Give(const Call& call, CZELDispatchEx* answer) {
  if (call.result) ZELSetVariantDispatch(call.result, answer);
  answer->Release();
  return S_OK;
}

// "plain": Success when the value is non-zero.
CZELDispatchEx* Plain(const Call& call, LONG_PTR value) {
  return ZELCreateReturnObject(call.object->owner, value ? 1 : 0, 1, kNoSystemCode, 0);
}
// "handle": ErrorCode the value, Success when it is 0.
CZELDispatchEx* Handle(const Call& call, DWORD value) {
  return ZELCreateReturnObject(call.object->owner, value, 0, kNoSystemCode, 1);
}

// The value is worked out before this call, so the action of a method has taken place even when no
// result is wanted; what is saved then is the return object.
HRESULT PlainResult(const Call& call, LONG_PTR value) {
  if (!call.result) return S_OK;
  return Give(call, Plain(call, value));
}

// Script sees an item handle as a 32-bit number; InsertAfterOf turns such a number back into a
// handle.
DWORD ItemNumber(HTREEITEM item) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(item)); }

// The caret, drop highlight and first visible codes do not start from an item, so their callers
// pass null.
HTREEITEM NextInScript(HWND tree, HTREEITEM item, UINT code) {
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// The words of a text (blanks, commas and semicolons between them), lower-cased.
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  // The added blank closes the last word, which would otherwise be lost. "Header:Yes, child:yes"
  // gives "child:yes" and "header:yes", in sorted order and without duplicates; the tables
  // compared with it must therefore be in lower case.
  for (char c : text + " ") {
    if (c == ' ' || c == ',' || c == ';' || c == '\t') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return words;
}

// Leading separators are skipped and reading stops after the first word: " ItemText, x" gives
// "itemtext". A text without words gives an empty name, which matches no property, so Set and Get
// then report no success.
std::string FirstWord(const std::string& text) {
  const std::set<std::string> words = Words(text);
  // The property name is the first word as written, not the first in order.
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ';' || c == '\t') {
      if (!word.empty()) break;
      continue;
    }
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return words.count(word) ? word : std::string();
}

bool HasWord(const std::string& text, const char* word) { return Words(text).count(word) != 0; }

// Converts between the ARGB order of script colours and the order of a COLORREF; green and the top
// byte stay. 0xFF112233 becomes 0xFF332211, and a second call restores it.
DWORD SwapRedBlue(DWORD color) {
  return (color & 0xFF00FF00) | ((color & 0xFF) << 16) | ((color >> 16) & 0xFF);
}

LRESULT SetItemMask(HWND tree, HTREEITEM item, TVITEMEXA* set) {
  set->mask |= TVIF_HANDLE;
  set->hItem = item;
  return SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(set));
}

// Writes left, top, width and height rather than the corners: a rectangle from 10, 20 to 110, 45
// gives "10, 20, 100, 25".
std::string RectText(const RECT& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d, %d, %d, %d", static_cast<int>(r.left), static_cast<int>(r.top),
                static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
  return text;
}

// ---- AddItem ----

HTREEITEM InsertAfterOf(const VARIANT* value) {
  if (!value || value->vt == VT_EMPTY || value->vt == VT_NULL) return nullptr;
  if (IsBstrVarType(value->vt)) {
    HeapBlockPtr<char> text(VariantToAnsiAlloc(*value, 0));
    const std::string t = text ? text.get() : "";
    if (HasWord(t, "first")) return TVI_FIRST;
    if (HasWord(t, "last")) return TVI_LAST;
    if (HasWord(t, "root")) return TVI_ROOT;
    if (HasWord(t, "sort")) return TVI_SORT;
    return nullptr;
  }
  // Read as a double because a handle number may exceed what a signed 32-bit integer holds:
  // 2147483664 passes through unchanged.
  return reinterpret_cast<HTREEITEM>(static_cast<UINT_PTR>(static_cast<DWORD>(VariantToDouble(*value))));
}

// Fills a new record completely before the insertion, since the record becomes the item's lParam
// and may be read by notifications from then on. Once inserted it belongs to the tree, and the
// delete notification clears and deletes it.
HRESULT AddItem(const Call& call) {
  HTREEITEM parent = call.Item(0);
  HTREEITEM after = InsertAfterOf(call.Arg(1));
  const std::string text = call.Text(2);
  auto* record = new ZELTVItem;
  TreeItemSetText(&record->stringId, call.Text(3).c_str());
  const std::string options = call.Text(4);
  const std::set<std::string> words = Words(options);
  // The display callback reads 2 as "show an expander", 1 as "show none" and the default 0 as
  // "look for a real child". With both words given, "no" wins because it is tested last.
  if (words.count("children:yes")) record->children = 2;
  if (words.count("children:no")) record->children = 1;
  // The record starts with button, image and indent on, so the words can only turn these off,
  // while the ones below turn flags on.
  if (words.count("disable:button")) record->button = 0;
  if (words.count("disable:image")) record->image = 0;
  if (words.count("indent:no")) record->indent = 0;
  if (words.count("header:yes")) record->header = 1;
  if (words.count("parent:yes")) record->selectableParent = 1;
  if (words.count("child:yes")) record->selectParent = 1;
  if (words.count("fullline:yes")) record->fullLine = 1;
  record->integralHeight = call.Int(5);
  TreeItemSetText(&record->customText, call.Text(6).c_str());
  // The class is checked before the object is taken, as drawing later treats it as an image list.
  // Another kind of value leaves the item without a list.
  if (VARIANT* images = call.Arg(7); images && ZELIsObjectOfClass(images, kImageListClassName))
    record->imageList = VariantGetDispatch(images);
  record->imageIndex = call.Int(8);
  // The colours are copied into the item, so a later change of the tree's colours does not reach
  // items already inserted.
  if (const ZELTreeViewColors* colors = TreeViewColorsOf(call.tree)) {
    record->style = colors->style;
    for (int group = 0; group < 9; ++group) {
      // Relies on the nine tree colours from ZELTVC_ITEM on standing in the same order as the
      // item's colour groups. Group 0 takes ZELTVC_ITEM, group 8 the colour eight places later;
      // reordering one enumeration alone would mix up the colours.
      const ColorPair& pair = colors->colors[ZELTVC_ITEM + group];
      record->colours[group][0] = static_cast<LONG>(pair.firstSet);
      record->colours[group][1] = static_cast<LONG>(pair.first);
      record->colours[group][2] = static_cast<LONG>(pair.secondSet);
      record->colours[group][3] = static_cast<LONG>(pair.second);
      record->colours[group][4] = 0;
    }
  }
  HTREEITEM item = TreeViewInsertItem(text.c_str(), call.tree, parent, after, record);
  // A failed insertion leaves the record with this function. It is cleared before the delete
  // because that is what releases the image list.
  if (!item) {
    TreeItemRecordClear(record);
    delete record;
  }
  if (!call.result) return S_OK;
  // Success tells whether the insertion worked; the item number is added only then.
  CZELDispatchEx* answer = Plain(call, item != nullptr);
  if (item) ZELReturnDataAddUInt(answer, u"Item", ItemNumber(item));
  return Give(call, answer);
}

// ---- Set ----

struct StyleWord {
  const char* word;
  DWORD bit;
};
constexpr StyleWord kStyleWords[] = {
    {"checkboxes", TVS_CHECKBOXES},      {"fullrowselect", TVS_FULLROWSELECT}, {"buttons", TVS_HASBUTTONS},
    {"buttonsatroot", TVS_LINESATROOT},  {"lines", TVS_HASLINES},          {"nohscroll", TVS_NOHSCROLL},
    {"noscroll", TVS_NOSCROLL},          {"notooltips", TVS_NOTOOLTIPS},   {"alwaysshowselection", TVS_SHOWSELALWAYS},
    {"singleexpand", TVS_SINGLEEXPAND}, {"hottracking", TVS_TRACKSELECT},
};

struct StateWord {
  const char* word;
  UINT bit;
};
// A bit added here must also be in the state mask that Set uses for "itemstate", or setting the
// word would have no effect.
constexpr StateWord kSetStates[] = {
    {"bold", TVIS_BOLD},         {"cut", TVIS_CUT},           {"drophilited", TVIS_DROPHILITED},
    {"expanded", TVIS_EXPANDED}, {"expandparcial", TVIS_EXPANDPARTIAL}, {"selected", TVIS_SELECTED},
};
// Differs from the words for setting: "expandedonce" can only be read, and "bold" can only be set.
constexpr StateWord kGetStates[] = {
    {"cut", TVIS_CUT},
    {"drophilited", TVIS_DROPHILITED},
    {"expanded", TVIS_EXPANDED},
    {"expandedonce", TVIS_EXPANDEDONCE},
    {"expandparcial", TVIS_EXPANDPARTIAL},
    {"selected", TVIS_SELECTED},
};

// Runs the branch named by the first argument. A branch leaves its outcome in value, builds its
// own answer when it has more to tell, or sets forcedFalse to answer without success; an unknown
// name changes nothing and leaves value 0.
HRESULT SetProperty(const Call& call) {
  const std::string name = FirstWord(call.Text(0));
  HWND tree = call.tree;
  LONG_PTR value = 0;
  bool forcedFalse = false;
  CZELDispatchEx* answer = nullptr;
  // Fits only the branches whose second argument is the item. It gives null when the item has no
  // record, so its users test for that.
  auto record = [&]() { return TreeViewGetItemRecord(call.Item(1), tree); };
  if (name == "mode") {
    const std::set<std::string> words = Words(call.Text(1));
    // Starts from the current style, so unnamed styles stay as they are. "lines -buttons" adds the
    // first and takes the second away; when a word comes both with and without the minus, the
    // plain one wins.
    LONG style = GetWindowLongA(tree, GWL_STYLE);
    for (const StyleWord& w : kStyleWords) {
      if (words.count(w.word))
        style |= static_cast<LONG>(w.bit);
      else if (words.count(std::string("-") + w.word))
        style &= ~static_cast<LONG>(w.bit);
    }
    SetWindowLongA(tree, GWL_STYLE, style);
    InvalidateRect(tree, nullptr, FALSE);
    forcedFalse = true;
  } else if (name == "itemexpando") {
    // A missing value is stored as an empty variant, so the key then exists. A null record is
    // refused inside TreeItemSetExpando and leaves value 0.
    const VARIANT* stored = call.Arg(3);
    VARIANT empty;
    VariantInit(&empty);
    value = TreeItemSetExpando(record(), call.Text(2).c_str(), stored ? stored : &empty);
  } else if (name == "children") {
    if (ZELTVItem* r = record()) {
      const std::string word = call.Text(2);
      // The whole argument must be the word, in either case; another text goes back to 0, where
      // the expander follows the real children.
      r->children = strcasecmp(word.c_str(), "yes") == 0 ? 2 : strcasecmp(word.c_str(), "no") == 0 ? 1 : 0;
      TreeViewRedrawItem(r->item, tree);
      value = 1;
    }
  } else if (name == "itemtext") {
    HTREEITEM item = call.Item(1);
    // Drawing hands the kept layout back to the text output, so it is dropped before the text
    // changes. A null record is accepted here.
    TreeItemFreeText(TreeViewGetItemRecord(item, tree));
    const std::string text = call.Text(2);
    TVITEMEXA set{};
    set.mask = TVIF_TEXT;
    set.pszText = const_cast<char*>(text.c_str());
    value = SetItemMask(tree, item, &set);
  } else if (name == "itemstrid" || name == "itemfavorited" || name == "itemcustom" || name == "itemdescription") {
    if (ZELTVItem* r = record()) {
      if (name == "itemstrid") {
        TreeItemFreeText(r);
        TreeItemSetText(&r->stringId, call.Text(2).c_str());
      } else if (name == "itemfavorited") {
        // A favourite gives part of its text area to the mark when it is drawn, so the layout made
        // for the other width is dropped.
        TreeItemFreeText(r);
        r->favorited = call.Bool(2) ? 1 : 0;
      } else if (name == "itemcustom") {
        TreeItemSetText(&r->customText, call.Text(2).c_str());
      } else {
        TreeItemSetText(&r->description, call.Text(2).c_str());
      }
      // The custom text is not drawn, it only goes to script and events, so it needs no redraw.
      if (name != "itemcustom") TreeViewRedrawItem(r->item, tree);
    }
    // Pages test for this answer, whatever was stored.
    forcedFalse = true;
  } else if (name == "itemimageindex") {
    if (ZELTVItem* r = record()) {
      r->imageIndex = call.Int(2);
      TreeViewRedrawItem(r->item, tree);
      value = 1;
    }
  } else if (name == "itemselectedimageindex") {
    TVITEMEXA set{};
    set.mask = TVIF_SELECTEDIMAGE;
    // Goes to the control's own item data, unlike "itemimageindex", which changes the record that
    // the item drawing reads.
    set.iSelectedImage = call.Int(2);
    value = SetItemMask(tree, call.Item(1), &set);
  } else if (name == "itemstate") {
    const std::set<std::string> words = Words(call.Text(2));
    TVITEMEXA set{};
    set.mask = TVIF_STATE;
    // The sum of the six bits in kSetStates (0x02, 0x04, 0x08, 0x10, 0x20 and 0x80). As all are in
    // the mask, a state that is not named is cleared: "bold" alone also removes the selection bit.
    set.stateMask = 0xBE;
    for (const StateWord& w : kSetStates)
      if (words.count(w.word)) set.state |= w.bit;
    value = SetItemMask(tree, call.Item(1), &set);
  } else if (name == "itemheight") {
    HTREEITEM item = call.Item(1);
    // Keeps the steps in between off the screen. Drawing must be turned on again before the branch
    // ends, and the invalidation after it is needed because turning it on does not itself repaint
    // the tree.
    SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
    TVITEMEXA set{};
    set.mask = TVIF_INTEGRAL;
    set.iIntegral = call.Int(2);
    value = SetItemMask(tree, item, &set);
    // Keeps the record in step with the height given to the control.
    if (ZELTVItem* r = TreeViewGetItemRecord(item, tree)) r->integralHeight = set.iIntegral;
    // Only an item that is open is closed and opened again, so a collapsed one stays collapsed.
    if (SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED) & TVIS_EXPANDED) {
      TreeViewExpandItem(tree, item, kTreeCollapse);
      TreeViewExpandItem(tree, item, kTreeExpand);
    }
    SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(tree, nullptr, FALSE);
  } else if (name == "itemcheckstate") {
    TVITEMEXA set{};
    set.mask = TVIF_STATE;
    set.stateMask = TVIS_STATEIMAGEMASK;
    // The check box is a state image, 1 unchecked and 2 checked, kept in bits 12 to 15: checked
    // gives 0x2000. Get undoes this with a shift by 12.
    set.state = INDEXTOSTATEIMAGEMASK(call.Bool(2) ? 2 : 1);
    value = SetItemMask(tree, call.Item(1), &set);
  } else if (name == "iteminsertmark") {
    // True puts the mark after the item, false before it; a null item removes the mark.
    value = SendMessageA(tree, TVM_SETINSERTMARK, call.Bool(2) ? TRUE : FALSE,
                         reinterpret_cast<LPARAM>(call.Item(1)));
  } else if (name == "indent") {
    value = SendMessageA(tree, TVM_SETINDENT, static_cast<WPARAM>(call.Int(1)), 0);
  } else if (name == "scrolltime") {
    const LRESULT old = SendMessageA(tree, TVM_SETSCROLLTIME, static_cast<WPARAM>(call.Int(1)), 0);
    // Built even when the caller wants no result; the end of the function releases it then.
    answer = Plain(call, 1);
    ZELReturnDataAddUInt(answer, u"LastTime", static_cast<ULONG>(old));
  } else if (name == "linecolor" || name == "insertmarkcolor") {
    const VARIANT* colour = call.Arg(1);
    const DWORD argb = colour ? VariantToARGB(*colour) : 0;
    const UINT message = name == "linecolor" ? TVM_SETLINECOLOR : TVM_SETINSERTMARKCOLOR;
    // The message returns the colour in use before, which is turned back into script order for the
    // answer.
    const auto old = static_cast<DWORD>(SendMessageA(tree, message, 0, static_cast<LPARAM>(SwapRedBlue(argb))));
    InvalidateRect(tree, nullptr, TRUE);
    answer = Plain(call, 1);
    ZELReturnDataAddUInt(answer, u"LastColor", SwapRedBlue(old));
  } else if (name == "itemasimage") {
    ZELTVItem* r = record();
    VARIANT* images = call.Arg(2);
    if (r && images && ZELIsObjectOfClass(images, kImageListClassName)) {
      // The old list is released before the new one is stored, or it would leak. Giving the same
      // list again works because the argument still holds it.
      if (r->imageList) r->imageList->Release();
      r->imageList = VariantGetDispatch(images);
      // From now on custom draw leaves this item to the control's default drawing. No branch of
      // Set turns the mode off again.
      r->pictureMode = 1;
      InvalidateRect(tree, nullptr, FALSE);
      value = 1;
    }
  }
  if (!call.result) {
    if (answer) answer->Release();
    return S_OK;
  }
  // forcedFalse outranks value, while an answer already built by a branch is given unchanged.
  if (!answer) answer = Plain(call, forcedFalse ? 0 : value);
  return Give(call, answer);
}

// ---- Get ----

HRESULT GetProperty(const Call& call) {
  const std::string name = FirstWord(call.Text(0));
  HWND tree = call.tree;
  if (name == "itemexpando") {
    if (!call.result) return S_OK;
    // This property gives the stored value itself, not a return object. Clearing first means that
    // an unknown key or item yields an empty variant.
    VariantClear(call.result);
    TreeItemGetExpando(TreeViewGetItemRecord(call.Item(1), tree), call.Text(2).c_str(), call.result);
    return S_OK;
  }
  if (!call.result) return S_OK;
  CZELDispatchEx* answer = ZELCreateReturnObject(call.object->owner, 0, 1, kNoSystemCode, 0);
  bool found = false;
  // A null handle adds no Item value and leaves found false, which is how "no such item" reaches
  // script.
  auto item = [&](HTREEITEM value) {
    if (!value) return;
    ZELReturnDataAddUInt(answer, u"Item", ItemNumber(value));
    found = true;
  };
  struct Navigation {
    const char* name;
    UINT code;
  };
  static constexpr Navigation kNavigation[] = {
      {"itemnextsibling", TVGN_NEXT},     {"itemnextvisible", TVGN_NEXTVISIBLE}, {"itemparent", TVGN_PARENT},
      {"itemprevsibling", TVGN_PREVIOUS}, {"itemprevvisible", TVGN_PREVIOUSVISIBLE}, {"itemchild", TVGN_CHILD},
  };
  bool navigation = false;
  for (const Navigation& n : kNavigation) {
    if (name == n.name) {
      item(NextInScript(tree, call.Item(1), n.code));
      navigation = true;
    }
  }
  // Already answered in the loop above; the empty branch only keeps the name from going through
  // the tests below.
  if (navigation) {
  } else if (name == "itemcheckstate") {
    HTREEITEM at = call.Item(1);
    if (TreeViewGetItemRecord(at, tree)) {
      const auto state = static_cast<UINT>(
          SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(at), TVIS_STATEIMAGEMASK));
      const UINT index = (state & TVIS_STATEIMAGEMASK) >> 12;
      // A tree without check boxes has state image 0, which reads as "undefined" and still counts
      // as found.
      ZELReturnDataAddString(answer, u"State", index == 1 ? "unchecked" : index == 2 ? "checked" : "undefined");
      found = true;
    }
  } else if (name == "itemrects") {
    HTREEITEM at = call.Item(1);
    const ZELTVItem* r = TreeViewGetItemRecord(at, tree);
    RECT line{};
    // TVM_GETITEMRECT expects the item handle in the first bytes of the rectangle it is to fill,
    // and then overwrites it. FALSE asks for the whole line instead of the text alone.
    std::memcpy(&line, &at, sizeof at);
    // The hidden root and the spacer have no areas to report, so they count as not found, just
    // like an item without a record.
    if (r && !r->rootMark && !r->spacerMark && SendMessageA(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&line))) {
      ZELTVItemAreas areas{};
      TreeViewItemLayout(&line, TreeViewItemLevel(tree, at, r) + 1, r, &areas);
      const RECT client{line.left + kTreeLevelWidth, line.top, line.right, line.bottom};
      ZELReturnDataAddString(answer, u"Client", RectText(client).c_str());
      ZELReturnDataAddString(answer, u"Button", RectText(areas.button).c_str());
      ZELReturnDataAddString(answer, u"Image", RectText(areas.image).c_str());
      ZELReturnDataAddString(answer, u"Text", RectText(areas.text).c_str());
      ZELReturnDataAddString(answer, u"Favorited", RectText(areas.action).c_str());
      found = true;
    }
  } else if (name == "itemselected") {
    item(NextInScript(tree, nullptr, TVGN_CARET));
  } else if (name == "root") {
    item(TreeViewGetRoot(tree));
  } else if (name == "itemcustom" || name == "itemdescription") {
    if (const ZELTVItem* r = TreeViewGetItemRecord(call.Item(1), tree)) {
      const SizedBuffer& text = name == "itemcustom" ? r->customText : r->description;
      // A text that was never set has no block, so it is given as empty text; the answer is still
      // a success.
      ZELReturnDataAddString(answer, name == "itemcustom" ? u"Custom" : u"Description", text.data ? text.data : "");
      found = true;
    }
  } else if (name == "itemtext") {
    char text[2048];
    if (TreeViewGetItemText(tree, call.Item(1), text, sizeof text)) {
      ZELReturnDataAddString(answer, u"Text", text);
      found = true;
    }
  } else if (name == "itembycustom") {
    const std::string text = call.Text(2);
    item(TreeViewFindByCustom(tree, call.Item(1), text.c_str(), call.Bool(3), static_cast<DWORD>(call.Int(4))));
  } else if (name == "itemstate") {
    HTREEITEM at = call.Item(1);
    if (TreeViewGetItemRecord(at, tree)) {
      // The whole state is read once and compared with each word's bit: an open, selected item
      // gives "expanded selected", in table order. With no known bit set the answer is an empty
      // State, yet a success.
      const auto state = static_cast<UINT>(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(at), 0xFFFF));
      std::string words;
      for (const StateWord& w : kGetStates) {
        if (!(state & w.bit)) continue;
        if (!words.empty()) words += ' ';
        words += w.word;
      }
      ZELReturnDataAddString(answer, u"State", words.c_str());
      found = true;
    }
  } else if (name == "itemcount") {
    // Starts at 0 and is reported as found in any case, so an item without children answers a
    // count of 0 with success.
    LONG count = 0;
    TreeViewCountChildren(tree, call.Item(1), call.Bool(2), &count);
    ZELReturnDataAddUInt(answer, u"Count", static_cast<ULONG>(count));
    found = true;
  } else if (name == "insertmarkcolor") {
    ZELReturnDataAddUInt(answer, u"Color", SwapRedBlue(static_cast<DWORD>(SendMessageA(tree, TVM_GETINSERTMARKCOLOR, 0, 0))));
    found = true;
  } else if (name == "count") {
    ZELReturnDataAddUInt(answer, u"Count", static_cast<ULONG>(SendMessageA(tree, TVM_GETCOUNT, 0, 0)));
    found = true;
  } else if (name == "scrolltime") {
    ZELReturnDataAddUInt(answer, u"Time", static_cast<ULONG>(SendMessageA(tree, TVM_GETSCROLLTIME, 0, 0)));
    found = true;
  } else if (name == "itemvisiblecount") {
    ZELReturnDataAddUInt(answer, u"Count", static_cast<ULONG>(SendMessageA(tree, TVM_GETVISIBLECOUNT, 0, 0)));
    found = true;
  } else if (name == "itemdrophilight") {
    item(NextInScript(tree, nullptr, TVGN_DROPHILITE));
  } else if (name == "itemfirstvisible") {
    item(NextInScript(tree, nullptr, TVGN_FIRSTVISIBLE));
  } else if (name == "indent") {
    ZELReturnDataAddUInt(answer, u"Indent", static_cast<ULONG>(SendMessageA(tree, TVM_GETINDENT, 0, 0)));
    found = true;
  }
  ZELSetObjectError(answer, found ? 1 : 0, 1, kNoSystemCode, 0);
  return Give(call, answer);
}

// ---- Methods ----

bool CountIs(const Call& call, UINT low, UINT high) { return call.Count() >= low && call.Count() <= high; }

// Each case checks its argument count before it touches the tree, so a wrong count changes nothing
// and comes back as an error code rather than as a return object.
HRESULT Method(const Call& call, DISPID id) {
  HWND tree = call.tree;
  switch (id) {
    case TVDISPID_INITIALIZE:
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      (void)call.Int(0);
      return PlainResult(call, 1);
    case TVDISPID_ADDITEM:
      // Parent, place and text are required. AddItem reads arguments 0 to 8, and the six after the
      // text fall back to empty text, 0 or no image list.
      if (!CountIs(call, 3, 9)) return DISP_E_BADPARAMCOUNT;
      return AddItem(call);
    case TVDISPID_REMOVEITEM:
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      return PlainResult(call, TreeViewRemoveItem(tree, call.Item(0)));
    case TVDISPID_REMOVEITEMCHILDREN:
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      return PlainResult(call, TreeViewRemoveChildren(tree, call.Item(0)));
    case TVDISPID_RESET:
      if (!CountIs(call, 0, 0)) return DISP_E_BADPARAMCOUNT;
      return PlainResult(call, TreeViewReset(tree));
    case TVDISPID_GET:
      // No upper limit, because the number of further arguments depends on the property.
      if (call.Count() < 1) return DISP_E_BADPARAMCOUNT;
      return GetProperty(call);
    case TVDISPID_SET:
      if (call.Count() < 1) return DISP_E_BADPARAMCOUNT;
      return SetProperty(call);
    case TVDISPID_REDRAW: {
      if (!CountIs(call, 0, 1)) return DISP_E_BADPARAMCOUNT;
      const VARIANT* given = call.Arg(0);
      // No argument, an empty one or the number 0 means the whole tree. A text is not taken as
      // zero but resolved as an item.
      const bool whole = !given || given->vt == VT_EMPTY || given->vt == VT_NULL ||
                         (!IsBstrVarType(given->vt) && VariantToDouble(*given) == 0);
      if (whole)
        InvalidateRect(tree, nullptr, FALSE);
      else
        TreeViewRedrawItem(call.Item(0), tree);
      return PlainResult(call, 1);
    }
    case TVDISPID_BEGINITEMLABELEDIT: {
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      // The tree must have the focus before the edit message, or the control does not start the
      // edit.
      SetFocusExt(tree);
      auto edit = reinterpret_cast<HWND>(SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(call.Item(0))));
      if (!call.result) return S_OK;
      // ErrorCode carries the edit control's window as a number.
      return Give(call, Handle(call, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(edit))));
    }
    case TVDISPID_ENDITEMLABELEDIT:
      if (!CountIs(call, 2, 2)) return DISP_E_BADPARAMCOUNT;
      (void)call.Item(0);
      // True cancels the edit, false keeps the new text. The control has one label edit at a time,
      // so the item is not needed for it.
      return PlainResult(call, SendMessageA(tree, TVM_ENDEDITLABELNOW, call.Bool(1) ? TRUE : FALSE, 0));
    case TVDISPID_ENSUREITEMISVISIBLE:
    case TVDISPID_SETITEMFIRSTVISIBLE: {
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      HTREEITEM item = call.Item(0);
      // Painting stays off while the tree scrolls. The outcome is kept until painting is on again,
      // so no return may be placed between the two calls.
      SetPaintDisabled(tree, TRUE);
      const LRESULT value =
          id == TVDISPID_ENSUREITEMISVISIBLE
              ? SendMessageA(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item))
              : SendMessageA(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(item));
      SetPaintDisabled(tree, FALSE);
      return PlainResult(call, value);
    }
    case TVDISPID_EXPANDITEM:
    case TVDISPID_COLLAPSEITEM: {
      if (!CountIs(call, 1, 2)) return DISP_E_BADPARAMCOUNT;
      // Without the second argument the text is empty and the plain action is taken. The words
      // belong to one method each: "collapsereset" has no effect on ExpandItem.
      const std::string mode = call.Text(1);
      UINT action;
      if (id == TVDISPID_EXPANDITEM)
        action = HasWord(mode, "expandpartial") ? kTreeExpandPartial : kTreeExpand;
      else
        action = HasWord(mode, "collapsereset") ? kTreeCollapseReset : kTreeCollapse;
      return PlainResult(call, TreeViewExpandItem(tree, call.Item(0), action));
    }
    case TVDISPID_TOGGLEITEM:
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      return PlainResult(call, TreeViewExpandItem(tree, call.Item(0), kTreeToggle));
    case TVDISPID_SELECTITEM:
    case TVDISPID_SELECTITEMASDROPTARGET:
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      // Both use the same message: the caret code moves the real selection, the drop highlight
      // code only marks the item as a target. A null item takes the selection or the mark away.
      return PlainResult(call, SendMessageA(tree, TVM_SELECTITEM,
                                            id == TVDISPID_SELECTITEM ? TVGN_CARET : TVGN_DROPHILITE,
                                            reinterpret_cast<LPARAM>(call.Item(0))));
    case TVDISPID_AUTOSORT: {
      if (!CountIs(call, 3, 3)) return DISP_E_BADPARAMCOUNT;
      // An ascending sort takes the descending mark away, so a tree can be sorted both ways.
      if (call.Bool(1))
        RemovePropA(tree, kTreeSortDescendingProperty);
      else
        SetPropA(tree, kTreeSortDescendingProperty, reinterpret_cast<HANDLE>(1));
      // Sorts without a script function. The descending mark is a property of the window and stays
      // set after the call, until an ascending AutoSort removes it.
      return PlainResult(call, TreeViewSortChildren(tree, call.Item(0), nullptr, call.Bool(2)));
    }
    case TVDISPID_SORT: {
      if (!CountIs(call, 3, 3)) return DISP_E_BADPARAMCOUNT;
      // Names the function that compares the items; unlike AutoSort, this leaves the descending
      // mark alone.
      const std::string function = call.Text(1);
      return PlainResult(call, TreeViewSortChildren(tree, call.Item(0), function.c_str(), call.Bool(2)));
    }
    case TVDISPID_HITTEST: {
      if (!CountIs(call, 2, 2)) return DISP_E_BADPARAMCOUNT;
      TVHITTESTINFO hit{};
      // The point is passed on unchanged, so script has to give client coordinates of the tree.
      hit.pt = {call.Int(0), call.Int(1)};
      auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      // The hidden items are no items to script.
      if (item && (item == TreeViewGetRoot(tree) || item == TreeViewGetSpacer(tree))) item = nullptr;
      if (!call.result) return S_OK;
      CZELDispatchEx* answer = Handle(call, ItemNumber(item));
      if (item) ZELReturnDataAddUInt(answer, u"Item", ItemNumber(item));
      return Give(call, answer);
    }
    case TVDISPID_GETSCROLLRANGE: {
      if (!CountIs(call, 0, 0)) return DISP_E_BADPARAMCOUNT;
      int low = 0, high = 0;
      const BOOL ok = GetScrollRange(tree, SB_VERT, &low, &high);
      if (!call.result) return S_OK;
      CZELDispatchEx* answer = Plain(call, ok);
      // The limits are added only when the range could be read; otherwise script would get two
      // zeros that look like a real range.
      if (ok) {
        ZELReturnDataAddInt(answer, u"Min", low);
        ZELReturnDataAddInt(answer, u"Max", high);
      }
      return Give(call, answer);
    }
    case TVDISPID_GETSCROLLPOSITION: {
      if (!CountIs(call, 0, 0)) return DISP_E_BADPARAMCOUNT;
      const int position = GetScrollPos(tree, SB_VERT);
      if (!call.result) return S_OK;
      CZELDispatchEx* answer = Plain(call, 1);
      ZELReturnDataAddInt(answer, u"Position", position);
      return Give(call, answer);
    }
    case TVDISPID_SETSCROLLPOSITION: {
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      // Drawing is off while the bar moves and is turned on before the result is looked at, so a
      // call without a result also leaves the tree repainting.
      SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
      const int old = SetScrollPos(tree, SB_VERT, call.Int(0), TRUE);
      SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
      InvalidateRect(tree, nullptr, FALSE);
      if (!call.result) return S_OK;
      CZELDispatchEx* answer = Plain(call, old);
      if (old) ZELReturnDataAddInt(answer, u"OldPosition", old);
      return Give(call, answer);
    }
    case TVDISPID_SCROLLTOLASTCHILD:
      if (!CountIs(call, 1, 1)) return DISP_E_BADPARAMCOUNT;
      return PlainResult(call, TreeViewScrollChildrenIntoView(call.Item(0), tree));
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

// Names are looked up among the members that the creation call of TreeViewInvoke added, so that
// call must have run first.
HRESULT TreeViewGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  return ZELDispatchGetDispID(object, name, id);
}

// Serves the creation call, the Feeding property and the methods, in this order. The creation call
// must come first because no tree window is stored yet at that time, and the window check would
// refuse it.
HRESULT TreeViewInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO*, IServiceProvider*) {
  // An empty call, with no id, flags or arguments, is the object's own signal and not a request
  // from script. It succeeds in any state, but adds members only at creation.
  if (id == 0 && flags == 0 && ZELArgumentCount(params) == 0) {
    // The record is the tree's window, which the behavior stores once the object exists.
    if (object->callState & ZELCALL_CREATE)
      for (const Member& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, m.kind);
    return S_OK;
  }
  if (flags & 0x4000) return DISP_E_UNKNOWNINTERFACE;
  auto tree = static_cast<HWND>(object->userData);
  // Script can hold the object longer than the window lives, so the handle is tested before use. A
  // window that is gone or has no behavior makes each member look absent.
  CZELBehavior* behavior = tree && IsWindow(tree) ? ZELGetWindowBehavior(tree) : nullptr;
  if (!behavior) return DISP_E_MEMBERNOTFOUND;
  behavior->Release();  // the window keeps it
  const Call call{object, tree, params, result};
  // The state is a property on the tree window, present for true and absent for false, so other
  // code with the window can test it without this object.
  if (id == TVDISPID_FEEDING) {
    if (flags & DISPATCH_PROPERTYPUT) {
      // The value of a put is the named argument.
      const VARIANT* value = params && params->cArgs ? &params->rgvarg[0] : nullptr;
      // A value passed by reference to another variant is unwrapped by one level before it is read
      // as true or false.
      if (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
      if (!value) return DISP_E_BADPARAMCOUNT;
      if (VariantToBool(*value))
        SetPropA(tree, kTreeFeedingProperty, reinterpret_cast<HANDLE>(1));
      else
        RemovePropA(tree, kTreeFeedingProperty);
      return S_OK;
    }
    // Also accepts the method flag, because script engines may ask for a property and a call at
    // the same time.
    if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
      if (result) {
        // The old contents are released before the type is overwritten, so the caller must pass an
        // initialised result.
        VariantClear(result);
        result->vt = VT_BOOL;
        result->boolVal = GetPropA(tree, kTreeFeedingProperty) ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  // From here on only calls are served; reading or assigning a method's name as a property is
  // answered as an unknown member.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return Method(call, id);
}
