// The notifications of a page's tree control: element events for expanding, selection, label
// edits, keys and removals, the children asked for by callback, and the program's own drawing of
// every item line.
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/gdi.h>
#include <platform/text.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/heapptr.h"
#include "base/jsarray.h"
#include "base/params.h"
#include "base/startup.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/dragdrop.h"
#include "browser/lookups.h"
#include "browser/skinobjects.h"
#include "controls/treeview.h"
#include "package/definitions.h"
#include "paint/drawing.h"
#include "paint/skindraw.h"
#include "paint/skinhelpers.h"
#include "paint/textout.h"
#include "windows/windowservices.h"

namespace {

constexpr int kTextSize = 1024;

HTREEITEM Next(HWND tree, HTREEITEM item, UINT code) {
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

DWORD Number(HTREEITEM item) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(item)); }

std::string ItemText(HWND tree, HTREEITEM item) {
  char text[kTextSize];
  return TreeViewGetItemText(tree, item, text, sizeof text) ? std::string(text) : std::string();
}

bool AnswerTrue(const VARIANT& answer) { return answer.vt == VT_BOOL && answer.boolVal != VARIANT_FALSE; }

BOOL Fire(CZELBehavior* behavior, const WCHAR* name, JSARRAY* data, VARIANT* answer) {
  VARIANT ignored;
  VariantInit(&ignored);
  const BOOL fired = ZELInvokeScriptEventArray(behavior, name, 0, u"ZELEventData", data, answer ? answer : &ignored);
  VariantClear(&ignored);
  return fired;
}

// [old id, old text, new id, new text] for the items that are there.
void PushPair(JSARRAY* data, HWND tree, HTREEITEM first, HTREEITEM second) {
  for (HTREEITEM item : {first, second}) {
    if (!item) continue;
    JSArrayPushUInt(data, Number(item));
    JSArrayPushString(data, ItemText(tree, item).c_str());
  }
}

const char* ActionWord(UINT action) {
  return action == TVC_BYMOUSE ? "bymouse" : action == TVC_BYKEYBOARD ? "bykeyboard" : "undefined";
}

// From the item up its parents: the first record with the header flag; null at an item without a
// record or at one that neither selects nor is selected in place of its children.
ZELTVItem* FindFlaggedAncestor(HTREEITEM item, HWND tree) {
  for (HTREEITEM at = item; at; at = Next(tree, at, TVGN_PARENT)) {
    ZELTVItem* record = TreeViewGetItemRecord(at, tree);
    if (!record) return nullptr;
    if (record->header) return record;
    if (!record->selectableParent && !record->selectParent) return nullptr;
  }
  return nullptr;
}

// An item keeps the selection while its own colours override the tree's.
bool HasColourOverride(const ZELTVItem* record) {
  return record && (record->colours[ZELTVCOLOR_ITEM][0] || record->colours[ZELTVCOLOR_ITEM][2]);
}

LRESULT SelectionChanging(CZELBehavior* behavior, HWND tree, const NMTREEVIEWA* change) {
  HTREEITEM from = change->itemOld.hItem, to = change->itemNew.hItem;
  if (HasColourOverride(TreeViewGetItemRecord(from, tree))) return 1;
  TreeViewRedrawItem(from, tree);
  TreeViewRedrawItem(to, tree);
  if (ZELTVItem* header = FindFlaggedAncestor(to, tree)) {
    header->groupValue = 1;
    TreeViewRedrawItem(header->item, tree);
  }
  JSARRAY data;
  JSArrayInit(&data);
  PushPair(&data, tree, from, to);
  JSArrayPushString(&data, ActionWord(change->action));
  VARIANT answer;
  VariantInit(&answer);
  Fire(behavior, u"onitemselectionchanging", &data, &answer);
  JSArrayDestroy(&data);
  const LRESULT refused = AnswerTrue(answer) ? 1 : 0;
  VariantClear(&answer);
  return refused;
}

void SelectionChanged(CZELBehavior* behavior, HWND tree, const NMTREEVIEWA* change) {
  HTREEITEM from = change->itemOld.hItem, to = change->itemNew.hItem;
  for (HTREEITEM item : {from, to}) {
    if (!item) continue;
    TreeViewRedrawItem(item, tree);
    if (ZELTVItem* target = TreeViewSelectTarget(item, tree)) TreeViewRedrawItem(target->item, tree);
  }
  ZELTVItem* newHeader = to ? FindFlaggedAncestor(to, tree) : nullptr;
  if (!to || newHeader) {
    ZELTVItem* oldHeader = from ? FindFlaggedAncestor(from, tree) : nullptr;
    if (oldHeader && oldHeader != newHeader) {
      oldHeader->groupValue = 0;
      TreeViewRedrawItem(oldHeader->item, tree);
    }
  }
  JSARRAY data;
  JSArrayInit(&data);
  PushPair(&data, tree, from, to);
  JSArrayPushString(&data, ActionWord(change->action));
  Fire(behavior, u"onitemselectionchanged", &data, nullptr);
  JSArrayDestroy(&data);
}

LRESULT SingleExpand(CZELBehavior* behavior, HWND tree, const NMTREEVIEWA* change) {
  JSARRAY data;
  JSArrayInit(&data);
  PushPair(&data, tree, change->itemOld.hItem, change->itemNew.hItem);
  VARIANT answer;
  VariantInit(&answer);
  Fire(behavior, u"onitemsingleexpanding", &data, &answer);
  JSArrayDestroy(&data);
  LRESULT result = 0;
  if (IsBstrVarType(answer.vt)) {
    HeapBlockPtr<char> text(VariantToAnsiAlloc(answer, 0));
    result = text && FindListToken(text.get(), "skipnew", FALSE) ? TVNRET_SKIPNEW : TVNRET_SKIPOLD;
  }
  VariantClear(&answer);
  return result;
}

void ItemRemoved(CZELBehavior* behavior, HWND tree, const NMTREEVIEWA* change) {
  auto* record = reinterpret_cast<ZELTVItem*>(change->itemOld.lParam);
  if (!IsTreeItemRecord(record)) return;
  if (!record->rootMark && !record->spacerMark) {
    JSARRAY data;
    JSArrayInit(&data);
    JSArrayPushUInt(&data, Number(change->itemOld.hItem));
    JSArrayPushString(&data, ItemText(tree, change->itemOld.hItem).c_str());
    Fire(behavior, u"onitemremove", &data, nullptr);
    JSArrayDestroy(&data);
  }
  TreeItemRecordClear(record);
  delete record;
}

LRESULT EndLabelEdit(HWND tree, const NMTVDISPINFOA* info) {
  if (!info->item.pszText) return 0;
  const std::string old = ItemText(tree, info->item.hItem);
  return ZELFireAfterLabelEdit(info->item.pszText, old.c_str(), tree, info->item.hItem);
}

// ---- Drawing ----

DWORD PairColour(const LONG group[5]) { return group[0] ? static_cast<DWORD>(group[1]) : 0; }

constexpr LONG kTreeAppIcon = 10000;

DWORD SystemColour(int index) {
  const COLORREF c = GetSysColor(index);
  return 0xFF000000u | static_cast<DWORD>(GetRValue(c)) << 16 | static_cast<DWORD>(GetGValue(c)) << 8 | GetBValue(c);
}

bool VerticalBarShown(HWND tree) { return (GetWindowLongA(tree, GWL_STYLE) & WS_VSCROLL) != 0; }

void FillArea(HDC dc, const RECT& r, DWORD colour) {
  if (!colour || r.right <= r.left || r.bottom <= r.top) return;
  ZELGdipFillRect(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, colour, 0, 0, 0);
}

// An item shows an expander when the tree says it has children, or when they come by callback and
// one is already there; an item the tree cannot read is judged by its first child alone.
bool ItemHasChildren(HWND tree, HTREEITEM item) {
  TVITEMA read{};
  read.mask = TVIF_CHILDREN | TVIF_HANDLE;
  read.hItem = item;
  if (SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&read))) {
    if (read.cChildren == 1) return true;
    if (read.cChildren != I_CHILDRENCALLBACK) return false;
  }
  return Next(tree, item, TVGN_CHILD) != nullptr;
}

// The marks strip of the tree's skin (its "imagelist" image), loaded on first use; null when the
// tree's behavior has no skin or the skin no such image.
ZELBitmap* MarksStrip(HWND tree, ZELSkinPtr* skin) {
  const ZELWindowServices services = ZELGetWindowServices();
  if (!services.behaviorSkin || !services.behaviorSkin(tree, skin) || !skin->IsSet()) return nullptr;
  SkinImage& strip = (*skin)->imageList;
  SKINImageEnsureLoaded(&strip, skin->get());
  if (!strip.bitmap.IsSet() || !strip.bitmap->handle || strip.width <= 0 || strip.height <= 0) return nullptr;
  return strip.bitmap.get();
}

// Cell n of the strip (as wide and high as the image's width and height), centred in the area.
void DrawMarkCell(HDC dc, const ZELSkinPtr& skin, ZELBitmap* strip, int cell, const RECT& area) {
  const SkinImage& image = skin->imageList;
  RECT target{0, 0, image.width, image.height};
  CenterRect(&target, &area);
  SKINDrawImagePart(&target, image.height, cell * image.width, 0, image.width, 0, 255, dc, strip);
}

void DrawItem(HWND tree, NMTVCUSTOMDRAW* draw) {
  auto item = reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec);
  auto* record = reinterpret_cast<ZELTVItem*>(draw->nmcd.lItemlParam);
  HDC dc = draw->nmcd.hdc;
  RECT line = draw->nmcd.rc;
  RECT client;
  GetClientRect(tree, &client);
  if (!IsTreeItemRecord(record) || record->pictureMode || line.bottom <= client.top || line.top >= client.bottom)
    return;
  const ZELTreeViewColors* colors = TreeViewColorsOf(tree);
  // 1. The line's background: the tree's back colour, else what lies behind the tree.
  const DWORD back = colors && colors->colors[ZELTVC_BACK].firstSet ? colors->colors[ZELTVC_BACK].first : 0;
  if (back)
    FillArea(dc, line, back);
  else
    PaintParentBackground(tree, line.left, line.top, GetParent(tree), dc);
  if (record->rootMark || record->spacerMark) return;
  // 2. The areas at the item's level.
  ZELTVItemAreas areas;
  if (!TreeViewItemLayout(&line, TreeViewItemLevel(tree, item, record), record, &areas)) return;
  if (VerticalBarShown(tree)) areas.text.right -= 2;
  if (record->header) areas.text.bottom -= 2;
  // 3. The item's own background by its kind and selection.
  const UINT state = static_cast<UINT>(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), 0xFFFF));
  const bool selected = (state & TVIS_SELECTED) != 0;
  const bool marked = record->groupValue == 1;
  bool highlighted = false;
  if (record->header) {
    const DWORD colour = PairColour(record->colours[selected || marked ? ZELTVCOLOR_HEADERSELECTED : ZELTVCOLOR_HEADER]);
    FillArea(dc, RECT{line.left, line.top, line.right, line.bottom - 2}, colour);
    FillArea(dc, RECT{line.left, line.bottom - 2, line.right, line.bottom}, PairColour(record->colours[ZELTVCOLOR_HEADER]));
  } else {
    const bool parentKind = record->selectableParent || record->selectParent;
    const int group = record->selectableParent ? (selected ? ZELTVCOLOR_PARENTSELECTED : ZELTVCOLOR_PARENT)
                      : record->selectParent   ? (selected ? ZELTVCOLOR_CHILDSELECTED : ZELTVCOLOR_CHILD)
                                               : (selected ? ZELTVCOLOR_ITEMSELECTED : ZELTVCOLOR_ITEM);
    DWORD colour = PairColour(record->colours[group]);
    // A selection the page gave no colour shows in the platform's highlight, or it would not show.
    if (selected && !colour) {
      colour = SystemColour(COLOR_HIGHLIGHT);
      highlighted = true;
    }
    FillArea(dc, parentKind ? RECT{line.left + 20, line.top, line.right, line.bottom} : line, colour);
  }
  // 4. The expander: cell 0 collapsed, cell 1 open.
  ZELSkinPtr skin;
  ZELBitmap* marks = nullptr;
  bool marksRead = false;
  auto strip = [&]() {
    if (!marksRead) marks = MarksStrip(tree, &skin);
    marksRead = true;
    return marks;
  };
  if (areas.button.right > areas.button.left && ItemHasChildren(tree, item) && strip())
    DrawMarkCell(dc, skin, marks, (state & TVIS_EXPANDED) ? 1 : 0, areas.button);
  // 5. The icon: index 10000 is the application's own icon, 16 x 16; else the item's image list.
  if (areas.image.right > areas.image.left && record->imageIndex == kTreeAppIcon) {
    if (HICON icon = ZELApp().smallIcon) {
      RECT cell{0, 0, 16, 16};
      CenterRect(&cell, &areas.image);
      SKINDrawIcon(dc, icon, cell.left, cell.top, 16, 16);
    }
  } else if (areas.image.right > areas.image.left && record->imageList) {
    // No presence icon here: a contact's presence replaces the icon of an item with an address, and
    // a tree item record has no address (only menu items carry one).
    if (HIMAGELIST images = ScriptImageListCreate(record->imageList)) {
      int width = 0, height = 0;
      ImageList_GetIconSize(images, &width, &height);
      RECT cell{0, 0, width, height};
      CenterRect(&cell, &areas.image);
      ImageList_Draw(images, record->imageIndex, dc, cell.left, cell.top, ILD_TRANSPARENT);
      ImageList_Destroy(images);
    }
  }
  // 6. A favourite gives up the action area to its mark, cell 2.
  if (record->favorited) {
    areas.text.right -= kTreeActionWidth;
    if (strip()) DrawMarkCell(dc, skin, marks, 2, areas.action);
  }
  // 7. The text as markup, in the tree's fore colour.
  DWORD fore = colors && colors->colors[ZELTVC_FORE].firstSet ? colors->colors[ZELTVC_FORE].first : 0xFF000000;
  if (record->header && (selected || marked) && record->colours[ZELTVCOLOR_HEADERFORE][0])
    fore = static_cast<DWORD>(record->colours[ZELTVCOLOR_HEADERFORE][1]);
  if (highlighted) fore = SystemColour(COLOR_HIGHLIGHTTEXT);
  const std::string text = ItemText(tree, item);
  auto* layout = static_cast<MarkupLayout*>(record->textLayout);
  ZELTextOutContext blend;
  TextOutContextInit(&blend, dc);
  RECT textArea = areas.text;
  ZELTextOut(&layout, &blend, text.c_str(), &textArea, GetSystemFontName(), GetSystemFontSize(), 400, fore,
             ZELTEXT_VCENTER | ZELTEXT_WORDWRAP);
  record->textLayout = layout;
}

}  // namespace

LRESULT TreeViewNotify(CZELBehavior* behavior, NMHDR* notification, HWND /*window*/) {
  HWND tree = notification->hwndFrom;
  switch (notification->code) {
    case TVN_SINGLEEXPAND:
      return SingleExpand(behavior, tree, reinterpret_cast<NMTREEVIEWA*>(notification));
    case TVN_GETINFOTIPA: {
      auto* tip = reinterpret_cast<NMTVGETINFOTIPA*>(notification);
      if (tip->pszText && tip->cchTextMax > 0) {
        const std::string text = ItemText(tree, tip->hItem);
        const size_t length = std::min(text.size(), static_cast<size_t>(tip->cchTextMax - 1));
        std::memcpy(tip->pszText, text.data(), length);
        tip->pszText[length] = 0;
      }
      return 0;
    }
    case TVN_KEYDOWN: {
      JSARRAY data;
      JSArrayInit(&data);
      JSArrayPushUInt(&data, reinterpret_cast<NMTVKEYDOWN*>(notification)->wVKey);
      Fire(behavior, u"onkeydown", &data, nullptr);
      JSArrayDestroy(&data);
      return 0;
    }
    case TVN_BEGINLABELEDITA: {
      auto* info = reinterpret_cast<NMTVDISPINFOA*>(notification);
      auto edit = reinterpret_cast<HWND>(SendMessageA(tree, TVM_GETEDITCONTROL, 0, 0));
      const std::string text = ItemText(tree, info->item.hItem);
      return TreeViewBeginLabelEdit(edit, tree, Number(info->item.hItem), text.c_str());
    }
    case TVN_ENDLABELEDITA:
      return EndLabelEdit(tree, reinterpret_cast<NMTVDISPINFOA*>(notification));
    case TVN_DELETEITEMA:
      ItemRemoved(behavior, tree, reinterpret_cast<NMTREEVIEWA*>(notification));
      return 0;
    case TVN_BEGINDRAGA:
    case TVN_BEGINRDRAGA: {
      IHTMLElement* element = nullptr;
      if (behavior->elementSite && SUCCEEDED(behavior->elementSite->GetElement(&element)) && element) {
        ZELContainerPtr container = behavior->container;
        ZELFireDragDropEvent(tree, element, 0, container.IsSet() ? container->name : nullptr);
        element->Release();
      }
      return 0;
    }
    case TVN_GETDISPINFOA: {
      auto* info = reinterpret_cast<NMTVDISPINFOA*>(notification);
      if (!(info->item.mask & TVIF_CHILDREN)) return 0;
      const auto* record = reinterpret_cast<const ZELTVItem*>(info->item.lParam);
      const LONG mode = IsTreeItemRecord(record) ? record->children : 0;
      if (mode == 1)
        info->item.cChildren = 0;
      else if (mode == 2)
        info->item.cChildren = 1;
      else
        info->item.cChildren = Next(tree, info->item.hItem, TVGN_CHILD) ? 1 : 0;
      return 0;
    }
    case TVN_SELCHANGINGA:
      return SelectionChanging(behavior, tree, reinterpret_cast<NMTREEVIEWA*>(notification));
    case TVN_SELCHANGEDA:
      SelectionChanged(behavior, tree, reinterpret_cast<NMTREEVIEWA*>(notification));
      return 0;
    case NM_CUSTOMDRAW: {
      auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(notification);
      if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
        return GetPropA(tree, "PAINT:DISABLED") ? CDRF_DODEFAULT : CDRF_NOTIFYITEMDRAW;
      if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        const auto* record = reinterpret_cast<const ZELTVItem*>(draw->nmcd.lItemlParam);
        if (IsTreeItemRecord(record) && record->pictureMode) return CDRF_DODEFAULT;
        DrawItem(tree, draw);
        return CDRF_SKIPDEFAULT;
      }
      return 0;
    }
    default:
      return 0;
  }
}
