/*
 * Answers script calls on list and header elements by turning them into window messages and
 * changes to the item records behind the rows. ListViewInvoke registers the method names when the
 * script object is created; later it looks the called id up in the same table, checks the argument
 * count, finds the behavior of the list window and hands over to ListMethod. HeaderInvoke does the
 * same for a header behavior, whose members are known by number alone. Both read arguments through
 * Arguments, which tolerates missing values and values passed by reference. Items are named by
 * record id, not by row, because rows move when a list is sorted or changed.
 */
#include "controls/listscript.h"

#include <platform/controls.h>
#include <platform/oleauto.h>
#include <platform/win32.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/colors.h"
#include "base/jsarray.h"
#include "base/params.h"
#include "base/resultcodes.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/skinobjects.h"
#include "controls/listview.h"
#include "windows/subclass.h"

namespace {

// These numbers tie a registered name to its case in ListMethod, so a new method needs an entry
// here, a row in kMethods and a case. The last one, 602008, lies just past the header's range and
// is still a list method.
enum : DISPID {
  kInitialize = 601000,
  kSetMode = 601001,
  kAddColumn = 601002,
  kRemoveColumn = 601003,
  kAddItem = 601009,
  kUpdateItem = 601010,
  kDeleteItem = 601011,
  kGetItemCustomParam = 601012,
  kGetItems = 601013,
  kSetItemState = 601014,
  kRedrawItem = 601015,
  kGetItemFromPoint = 601016,
  kBeginItemLabelEdit = 601017,
  kCancelItemLabelEdit = 601018,
  kSortItems = 601019,
  kSetColor = 601020,
  kGetItem = 601021,
  kSetItemImage = 601023,
  kMarkColumn = 601024,
  kSetItemColor = 601025,
  kGetSubItem = 601026,
  kNavigateItems = 601027,
  kSetItemFont = 601028,
  kGetItemExpando = 601029,
  kSetItemExpando = 601030,
  kGetCheckedItems = 601031,
  kGetUncheckedItems = 601032,
  kEnsureItemIsVisible = 602008,
};

// Registration order and argument counts.
constexpr struct {
  const WCHAR* name;
  DISPID id;
  // The exact count a call must bring: ListViewInvoke answers DISP_E_BADPARAMCOUNT for fewer or
  // more, so AddItem takes seven arguments even when the item has no image.
  UINT arguments;
} kMethods[] = {
    {u"Initialize", kInitialize, 1},
    {u"SetMode", kSetMode, 1},
    {u"AddColumn", kAddColumn, 3},
    {u"RemoveColumn", kRemoveColumn, 1},
    {u"AddItem", kAddItem, 7},
    {u"UpdateItem", kUpdateItem, 4},
    {u"DeleteItem", kDeleteItem, 1},
    {u"GetItemCustomParam", kGetItemCustomParam, 1},
    {u"GetItems", kGetItems, 2},
    {u"SetItemState", kSetItemState, 3},
    {u"RedrawItem", kRedrawItem, 1},
    {u"GetItemFromPoint", kGetItemFromPoint, 3},
    {u"BeginItemLabelEdit", kBeginItemLabelEdit, 1},
    {u"CancelItemLabelEdit", kCancelItemLabelEdit, 1},
    {u"SortItems", kSortItems, 1},
    {u"SetColor", kSetColor, 3},
    {u"GetItem", kGetItem, 1},
    {u"SetItemImage", kSetItemImage, 3},
    {u"MarkColumn", kMarkColumn, 2},
    {u"SetItemColor", kSetItemColor, 3},
    {u"GetSubItem", kGetSubItem, 2},
    {u"NavigateItems", kNavigateItems, 2},
    {u"SetItemFont", kSetItemFont, 7},
    {u"GetItemExpando", kGetItemExpando, 2},
    {u"SetItemExpando", kSetItemExpando, 3},
    {u"GetCheckedItems", kGetCheckedItems, 1},
    {u"GetUncheckedItems", kGetUncheckedItems, 1},
    {u"EnsureItemIsVisible", kEnsureItemIsVisible, 1},
};

// A header member's number minus this base picks both its argument count and its case in
// HeaderInvoke: 602002 gives 2, so it needs kHeaderArguments[2], which is 4 arguments. The table
// and the cases must keep the same order.
constexpr DISPID kHeaderFirst = 602000;
constexpr UINT kHeaderArguments[] = {1, 1, 4, 1, 2, 2, 2, 2};

// Text limits of the fixed fields: column and header texts, the header text read back.
constexpr size_t kColumnTextLimit = 512;
// Shorter than what can be written: a header text of 300 characters is stored whole by the
// header's insert member, but script reads back the first 128.
constexpr size_t kHeaderReadLimit = 128;

// The calls' arguments in script order.
class Arguments {
 public:
  // The parameter block is borrowed from the caller, so this object must not outlive the Invoke
  // call it was made for.
  explicit Arguments(DISPPARAMS* params) : params_(params) {}
  VARIANT* At(UINT index) const { return ZELArgument(params_, index); }
  // A missing argument counts as 0, which the callers cannot tell from a 0 passed by script.
  LONG Int(UINT index) const {
    VARIANT* value = At(index);
    return value ? VariantToInt(*value) : 0;
  }
  DWORD UInt(UINT index) const { return static_cast<DWORD>(Int(index)); }
  BOOL Bool(UINT index) const {
    VARIANT* value = At(index);
    return value ? VariantToBool(*value) : FALSE;
  }
  // Looks at the type without converting, so a number is not text here although Text would turn it
  // into some. AddItem uses this to read its options from a real string and ignore other values.
  bool IsText(UINT index) const {
    VARIANT* value = At(index);
    // Script engines may pass a variable as a reference to its VARIANT; one step of unwrapping
    // reaches the value itself.
    if (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
    return value && value->vt == VT_BSTR;
  }
  // Any script value as ANSI text ("" for nothing).
  std::string Text(UINT index) const {
    VARIANT* value = At(index);
    if (!value) return {};
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
    if (value->vt == VT_EMPTY || value->vt == VT_NULL) return {};
    // Starts out empty so that the VariantClear below is valid on both paths: it frees the
    // converted string, or does nothing when the argument already was a string and stays the
    // caller's.
    VARIANT converted;
    VariantInit(&converted);
    const VARIANT* source = value;
    if (value->vt != VT_BSTR) {
      if (FAILED(VariantChangeType(&converted, value, 0, VT_BSTR))) return {};
      source = &converted;
    }
    char* text = VariantToAnsiAlloc(*source, 0);
    // The text is copied up to its first zero byte, and the heap buffer can then be freed at once.
    std::string out = text ? text : "";
    HeapFreeExt(text);
    VariantClear(&converted);
    return out;
  }

 private:
  DISPPARAMS* params_;
};

// Counts bytes of the ANSI text and leaves out the terminator, so buffers that take the result
// need limit + 1 bytes: 600 bytes cut to 512 fill a buffer of 513.
std::string Cut(const std::string& text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

void SetCode(VARIANT* result, DWORD code) {
  ZELSetVariantInt(result, static_cast<int>(code));
}

// Replaces whatever the result held. The elements move into the result, but the JSARRAY itself
// stays with the caller, who still has to destroy it. When even the empty array cannot be created,
// the result stays VT_EMPTY.
void SetArray(VARIANT* result, JSARRAY* array) {
  if (!result) return;
  VariantClear(result);
  if (JSArrayGetCount(array) > 0) {
    JSArrayMoveToSafeArray(array, result);
  } else if (SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0)) {
    // Script gets an empty array, not nothing.
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = empty;
  }
}

// Script tells this answer from a found item by its first element, which is 0 on success.
void SetNotFound(VARIANT* result) {
  JSARRAY array;
  JSArrayInit(&array);
  JSArrayPushInt(&array, 104);
  SetArray(result, &array);
  JSArrayDestroy(&array);
}

// [0, index, text, state, image, id] of the item's column, or [104].
void ItemInformation(HWND list, int index, int column, VARIANT* result) {
  char text[kColumnTextLimit + 1] = "";
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  // The text and image are those of the asked column, while the id comes from the record that
  // belongs to the whole row.
  item.iItem = index;
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  // All state bits are asked for, because the control reports just the bits named in the mask.
  item.stateMask = static_cast<UINT>(-1);
  // The index is tested first, so callers can pass the -1 of a failed search straight in and get
  // the not-found answer.
  if (index < 0 || !SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) {
    SetNotFound(result);
    return;
  }
  auto* record = reinterpret_cast<ZELLVItem*>(item.lParam);
  JSARRAY array;
  JSArrayInit(&array);
  JSArrayPushInt(&array, 0);
  JSArrayPushInt(&array, index);
  JSArrayPushString(&array, text);
  JSArrayPushUInt(&array, item.state);
  JSArrayPushInt(&array, item.iImage);
  // The lParam is checked for the record tag before it is read as a record; a row that carries
  // something else reports id 0.
  JSArrayPushUInt(&array, IsListItemRecord(record) ? record->id : 0);
  SetArray(result, &array);
  JSArrayDestroy(&array);
}

// Script item states exchange the two bit pairs of the control's states.
UINT ScriptStateToItemState(LONG state) {
  // Script 4 and 8 become focused (1) and selected (2), script 1 and 2 become cut (4) and
  // drop-highlighted (8). So script 12 gives 3, and bits above 8 are dropped.
  UINT out = 0;
  if (state & 1) out |= LVIS_CUT;
  if (state & 2) out |= LVIS_DROPHILITED;
  if (state & 4) out |= LVIS_FOCUSED;
  if (state & 8) out |= LVIS_SELECTED;
  return out;
}

// The answer can be null, since a list does not need to have a header; callers test it.
HWND HeaderOf(HWND list) {
  return reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
}

// Keeps the sorted column and its mode as window properties of the header. Both marks go together
// when the column is negative or the mode is 0.
void SetHeaderSort(HWND header, LONG column, LONG mode) {
  if (!header) return;
  if (column < 0 || mode == 0) {
    RemovePropA(header, "HEADER::SORTED");
    RemovePropA(header, "HEADER::SORTEDMODE");
  } else {
    // The column is stored plus one, because GetProp answers null for a missing property: column 0
    // is kept as 1 and so differs from no mark at all. Readers must subtract one again.
    SetPropA(header, "HEADER::SORTED", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(column + 1)));
    SetPropA(header, "HEADER::SORTEDMODE", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(mode)));
  }
}

// The sort mark the header draws itself: an arrow up (mode 1) or down (another mode) on the
// marked column, none on the others (nor anywhere for a negative column).
void ShowSortArrow(HWND header, LONG column, LONG mode) {
  const int count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    HDITEMA item{};
    item.mask = HDI_FORMAT;
    if (!SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item))) continue;
    // Both arrow bits are cleared before one is set, so a column that changes from up to down does
    // not end up with both, and a column that lost the mark gets its plain format back.
    int format = item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN);
    if (i == column && mode != 0) format |= mode == 1 ? HDF_SORTUP : HDF_SORTDOWN;
    // Columns whose format is already right are not written again, which spares the header
    // needless updates.
    if (format == item.fmt) continue;
    item.fmt = format;
    SendMessageA(header, HDM_SETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
}

// A missing list and a width of zero or less both count as 0, so the sums made with it never
// shrink.
int ImageListCellWidth(const ZELImageListData* data) {
  return data && data->cellWidth > 0 ? data->cellWidth : 0;
}

// Stores a "ZELImageList" argument in the record (referenced); FALSE for any other value.
bool StoreImageList(ZELLVItem* record, VARIANT* value, const ZELImageListData** data) {
  if (!value) return false;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  if (value->vt != VT_DISPATCH || !value->pdispVal) return false;
  // The query hands out a reference. It must either be released, as for an object of another
  // class, or be kept by the record.
  CZELDispatchEx* object = QueryDispatchExObject(value->pdispVal);
  if (!ZELDispatchIsClass(object, kImageListClassName)) {
    if (object) object->Release();
    return false;
  }
  // The old list is released after the new one has been referenced and checked. A rejected value
  // therefore leaves the record as it was, and storing the same object again cannot destroy it in
  // between.
  if (record->imageList) record->imageList->Release();
  record->imageList = static_cast<IDispatchEx*>(object);  // the query's reference is the record's
  // Only lends the object's data: the pointer is good while the object lives, which the record's
  // reference now takes care of.
  if (data) *data = static_cast<const ZELImageListData*>(object->userData);
  return true;
}

// Null when the behavior has no container; a sort then finds no page to call.
HWND ContainerWindowOf(CZELBehavior* behavior) {
  return behavior->container.IsSet() ? behavior->container->window : nullptr;
}

// Runs one list method. The returned HRESULT only says whether the method exists; whether it
// worked goes into the result as a code, an id or an array. The caller has checked the argument
// count and holds the behavior for the length of the call.
HRESULT ListMethod(CZELBehavior* behavior, HWND list, DISPID id, const Arguments& a, VARIANT* result) {
  switch (id) {
    case kInitialize:
      a.Int(0);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    case kSetMode: {
      const LONG mode = a.Int(0);
      // Modes 1, 3 and 4 are report, small icons and list; 2 and any other number fall back to
      // large icons.
      const DWORD view = mode == 1 ? LVS_REPORT : mode == 3 ? LVS_SMALLICON : mode == 4 ? LVS_LIST : LVS_ICON;
      const LONG style = GetWindowLongA(list, GWL_STYLE);
      // Only the view bits change, so the list's other styles survive the switch.
      SetWindowLongA(list, GWL_STYLE, static_cast<LONG>((style & ~LVS_TYPEMASK) | view));
      // Asked for after the style change, because a switch to report view may be what gives the
      // list its header.
      if (HWND header = HeaderOf(list)) {
        ZELSkinPtr skin = ZELSkinCreateForWindow("#header", header);
        if (skin.IsSet()) {
          SetPropA(header, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
          ZELSetWindowSkin(header, skin);
        }
      }
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    }
    case kAddColumn: {
      const std::string text = Cut(a.Text(1), kColumnTextLimit);
      if (!ListViewInsertColumn(a.Int(0), text.c_str(), a.Int(2), list)) {
        SetCode(result, ZELERROR_GENERALFAILURE);
        return S_OK;
      }
      ZELEnumChildControlsProc(list, 0);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    }
    case kRemoveColumn:
      SetCode(result, ListViewDeleteColumn(a.Int(0), list) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      return S_OK;
    case kAddItem: {
      // The record belongs to this case until the insert succeeds. From then on the row carries it
      // as its lParam.
      ZELLVItem* record = ListItemRecordCreate();
      if (a.IsText(3)) {
        const std::string options = a.Text(3);
        // The tokens are independent: "checked" without "checkbox" sets the mark but shows no box
        // and reserves no room for one.
        record->checkBox = FindListToken(options.c_str(), "checkbox", FALSE) ? 1 : 0;
        record->checked = FindListToken(options.c_str(), "checked", FALSE) ? 1 : 0;
      }
      const std::string custom = a.Text(4);
      // The length is set only when the buffer was allocated, so a failed allocation leaves an
      // item without custom text instead of a length with no data behind it.
      if (char* copy = record->customText.Alloc(static_cast<LONG>(custom.size()))) {
        std::memcpy(copy, custom.data(), custom.size());
        record->customText.length = static_cast<LONG>(custom.size());
      }
      // The image number counts only together with an accepted image list; otherwise the record
      // keeps the -1 it was created with.
      if (StoreImageList(record, a.At(5), nullptr)) record->imageIndex = a.Int(6);
      const std::string text = a.Text(1);
      const std::string subItems = a.Text(2);
      const int index = ListViewInsertItem(list, a.Int(0), text.c_str(), subItems.c_str(), record);
      // No row refers to the record after a failed insert, so it is freed here, which also takes
      // its id out of the table.
      if (index == -1) {
        ListItemRecordFree(record);
        SetCode(result, ZELERROR_GENERALFAILURE);
        return S_OK;
      }
      if (result) {
        VariantClear(result);
        result->vt = VT_UI4;
        // Success answers the new id, not the code 0; script passes this id to the other methods.
        result->ulVal = record->id;
      }
      return S_OK;
    }
    case kUpdateItem: {
      const int index = ListViewFindItem(a.UInt(0), list);
      const std::string text = a.Text(1);
      const std::string subItems = a.Text(2);
      a.Int(3);
      // An unknown id ends at the first test and nothing is written. An empty sub-item text leaves
      // the other columns as they are.
      SetCode(result, index != -1 && ListViewSetItem(text.c_str(), index, list, subItems.c_str()) != -1
                          ? ZELERROR_NOERROR
                          : ZELERROR_GENERALFAILURE);
      return S_OK;
    }
    case kDeleteItem:
      // -1 empties the whole list. Any other value is an id, and one without a row in this list
      // changes nothing but still answers success.
      if (a.Int(0) == -1)
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
      else if (const int index = ListViewFindItem(a.UInt(0), list); index != -1)
        SendMessageA(list, LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    case kGetItemCustomParam: {
      // Goes through the id table alone, without searching the list's rows. An unknown id gives an
      // empty text rather than an error code.
      ZELLVItem* record = ListItemFromId(a.UInt(0));
      if (result) VariantFromAnsi(result, record && record->customText.data ? record->customText.data : "");
      return S_OK;
    }
    case kGetItems:
    case kGetCheckedItems:
    case kGetUncheckedItems: {
      JSARRAY array;
      JSArrayInit(&array);
      // The three methods share one walk: 1 keeps checked items, 0 unchecked ones, and -1 does not
      // look at the mark. The two checked variants ignore item states and take only the start
      // index from script.
      const LONG filter = id == kGetCheckedItems ? 1 : id == kGetUncheckedItems ? 0 : -1;
      const UINT flags = id == kGetItems ? ListItemFlagsToNextItemFlags(a.UInt(1)) : LVNI_ALL;
      ListViewCollectItems(list, flags, filter, a.Int(0), &array);
      SetArray(result, &array);
      JSArrayDestroy(&array);
      return S_OK;
    }
    case kSetItemState: {
      const int index = ListViewFindItem(a.UInt(0), list);
      LVITEMA item{};
      item.state = ScriptStateToItemState(a.Int(1));
      // The mask names the bits that may change and the state gives their new values: state 0 with
      // mask 8 takes the selection away, state 8 with mask 8 sets it.
      item.stateMask = ScriptStateToItemState(a.Int(2));
      if (index != -1) SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    }
    case kRedrawItem:
      ListViewRedrawItem(ListViewFindItem(a.UInt(0), list), list);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    case kGetItemFromPoint: {
      LVHITTESTINFO hit{};
      hit.pt = {a.Int(0), a.Int(1)};
      // One coordinate of -1 is enough to take the mouse position for both, so (-1, 50) ignores
      // the 50. The cursor comes in screen coordinates and is converted, while a point from script
      // is already taken as relative to the list.
      if (hit.pt.x == -1 || hit.pt.y == -1) {
        GetCursorPos(&hit.pt);
        ScreenToClient(list, &hit.pt);
      }
      // A filter on the item under the point: one matching state is enough, and 0 accepts any
      // item. With 8, a hit on an unselected item answers [104].
      const UINT wanted = ScriptStateToItemState(a.Int(2));
      int index = static_cast<int>(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      if (index != -1 && wanted &&
          !(static_cast<UINT>(SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(index), wanted)) & wanted))
        index = -1;
      auto* record = index == -1 ? nullptr : ListViewGetItemRecord(index, list);
      if (!IsListItemRecord(record)) {
        SetNotFound(result);
        return S_OK;
      }
      JSARRAY array;
      JSArrayInit(&array);
      JSArrayPushInt(&array, 0);
      JSArrayPushUInt(&array, record->id);
      JSArrayPushUInt(&array, hit.flags);
      SetArray(result, &array);
      JSArrayDestroy(&array);
      return S_OK;
    }
    case kBeginItemLabelEdit:
      // The control edits a label only while it has the focus, so the focus must come first. An
      // unknown id sends -1, which starts no edit.
      SetFocusExt(list);
      SendMessageA(list, LVM_EDITLABELA, static_cast<WPARAM>(ListViewFindItem(a.UInt(0), list)), 0);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    case kCancelItemLabelEdit:
      a.Int(0);
      // This message is the documented way to end a label edit without taking over the typed text.
      SendMessageA(list, WM_CANCELMODE, 0, 0);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    case kSortItems: {
      const std::string function = a.Text(0);
      // The function is called through the window that holds the page, so the container's window
      // goes along with its name.
      ListViewSortItems(list, ContainerWindowOf(behavior), function.c_str());
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    }
    case kSetColor: {
      // Same order as the script arguments: list background, text background, text. An empty
      // argument leaves that colour alone.
      static const UINT kMessages[] = {LVM_SETBKCOLOR, LVM_SETTEXTBKCOLOR, LVM_SETTEXTCOLOR};
      for (UINT i = 0; i < 3; ++i) {
        const std::string text = a.Text(i);
        if (text.empty()) continue;
        // The top byte is cut off because these messages read special values there; a plain colour
        // uses the low three bytes.
        SendMessageA(list, kMessages[i], 0, static_cast<LPARAM>(ParseColorRef(text.c_str()) & 0xFFFFFF));
      }
      InvalidateRect(list, nullptr, TRUE);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    }
    case kGetItem:
      ItemInformation(list, ListViewFindItem(a.UInt(0), list), 0, result);
      return S_OK;
    case kGetSubItem:
      ItemInformation(list, ListViewFindItem(a.UInt(0), list), a.Int(1), result);
      return S_OK;
    case kSetItemImage: {
      ZELLVItem* record = ListItemFromId(a.UInt(0));
      const ZELImageListData* data = nullptr;
      if (!record) {
        SetCode(result, ZELERROR_GENERALFAILURE);
        return S_OK;
      }
      // Only a list without small images gets a new image list, so one made when items were
      // inserted stays in place.
      if (StoreImageList(record, a.At(1), &data) &&
          !SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0)) {
        const int iconWidth = ImageListCellWidth(data);
        const int height = data && data->cellHeight > 0 ? data->cellHeight : 16;
        // Room for the picture, a gap of 2 and, if wanted, 18 for the check box: a 16 wide cell
        // with a box gives 16 + 2 + 18 = 36. The list is made empty; it is there for the size of
        // its cells.
        HIMAGELIST made = ImageList_Create(iconWidth + 2 + (record->checkBox ? 18 : 0), height,
                                           ILC_MASK | ILC_COLOR16, 0, 0);
        SendMessageA(list, LVM_SETIMAGELIST, iconWidth <= 16 ? LVSIL_SMALL : LVSIL_NORMAL,
                     reinterpret_cast<LPARAM>(made));
      }
      record->imageIndex = a.Int(2);
      // The row is searched by id again, and a record with no row in this list simply redraws
      // nothing.
      ListViewRedrawItem(ListViewFindItem(record->id, list), list);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    }
    case kMarkColumn:
      if (HWND header = HeaderOf(list)) {
        const LONG column = a.Int(0);
        if (column < 0) {
          RemovePropA(header, "HEADER::SORTED");
        } else {
          // Stored plus one, as in SetHeaderSort, so that column 0 can be told from no mark.
          SetPropA(header, "HEADER::SORTED", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(column + 1)));
          SetPropA(header, "HEADER::SORTEDMODE", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(a.Int(1))));
        }
        ShowSortArrow(header, column, column < 0 ? 0 : a.Int(1));
      }
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    case kSetItemColor: {
      ZELLVItem* record = ListItemFromId(a.UInt(0));
      if (!record) {
        SetCode(result, ZELERROR_GENERALFAILURE);
        return S_OK;
      }
      const std::string back = a.Text(1);
      const std::string text = a.Text(2);
      // Each colour is replaced only when its text is given, so script can change one and keep the
      // other.
      if (!back.empty()) record->backColour = static_cast<LONG>(ParseColorRef(back.c_str()) & 0xFFFFFF);
      if (!text.empty()) record->textColour = static_cast<LONG>(ParseColorRef(text.c_str()) & 0xFFFFFF);
      ListViewRedrawItem(ListViewFindItem(record->id, list), list);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    }
    case kNavigateItems: {
      const LONG start = a.Int(0);
      // A positive start is an item id and is translated to its row. 0 and negative values go
      // through as row numbers: -1 begins before the first row, and 0 looks onward from row 0. An
      // id that is not found becomes -1 too and so also starts at the top.
      const int from = start <= 0 ? static_cast<int>(start) : ListViewFindItem(a.UInt(0), list);
      const int index = static_cast<int>(
          SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(from), static_cast<LPARAM>(a.UInt(1))));
      ItemInformation(list, index, 0, result);
      return S_OK;
    }
    case kSetItemFont: {
      ZELLVItem* record = ListItemFromId(a.UInt(0));
      if (!record) {
        SetCode(result, ZELERROR_GENERALFAILURE);
        return S_OK;
      }
      // All font fields are overwritten together, so script has to repeat the values it wants to
      // keep.
      ListItemSetFace(record, a.Text(1).c_str());
      record->size = a.Int(2);
      record->weight = a.Int(3);
      record->italic = a.Bool(4) ? 1 : 0;
      record->underline = a.Bool(5) ? 1 : 0;
      record->strikeOut = a.Bool(6) ? 1 : 0;
      ListViewRedrawItem(ListViewFindItem(record->id, list), list);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    }
    case kGetItemExpando: {
      ZELLVItem* record = ListItemFromId(a.UInt(0));
      VARIANT value;
      VariantInit(&value);
      if (record && ListItemExpandoGet(record, a.Text(1).c_str(), &value)) {
        if (result) {
          // The copy is handed over by plain assignment and must not be cleared afterwards, as the
          // result now owns it. Without a result the copy is cleared here instead.
          VariantClear(result);
          *result = value;
        } else {
          VariantClear(&value);
        }
      } else {
        SetCode(result, ZELERROR_GENERALFAILURE);
      }
      return S_OK;
    }
    case kSetItemExpando: {
      ZELLVItem* record = ListItemFromId(a.UInt(0));
      VARIANT* value = a.At(2);
      // Unwrapped so that the value itself is stored, not a reference to a script variable that
      // may be gone later.
      if (value && value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
      SetCode(result, record && ListItemExpandoSet(record, a.Text(1).c_str(), value) ? ZELERROR_NOERROR
                                                                                     : ZELERROR_GENERALFAILURE);
      return S_OK;
    }
    case kEnsureItemIsVisible: {
      const int index = ListViewFindItem(a.UInt(0), list);
      // FALSE asks for the whole row to be visible, so a partly hidden one is scrolled as well.
      SetCode(result, index != -1 && SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE)
                          ? ZELERROR_NOERROR
                          : ZELERROR_GENERALFAILURE);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

HRESULT ListViewGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  return ZELDispatchForwardGetDispID(object, name, grfdex, id);
}

HRESULT ListViewInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO*, IServiceProvider*) {
  // The create and destroy calls come through the same entry as script calls and must be answered
  // before the flags are looked at.
  if (!object) return DISP_E_MEMBERNOTFOUND;
  if (object->callState & ZELCALL_CREATE) {
    for (const auto& method : kMethods) ZELDispatchAddMember(method.name, object, method.id, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  if (flags & 0x4000) return DISP_E_UNKNOWNINTERFACE;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const auto* method = std::find_if(std::begin(kMethods), std::end(kMethods), [id](const auto& m) { return m.id == id; });
  if (method == std::end(kMethods)) return DISP_E_MEMBERNOTFOUND;
  // The list is known only by its window handle, so the behavior is looked up anew on each call; a
  // list without one refuses the method.
  HWND list = static_cast<HWND>(object->userData);
  CZELBehavior* behavior = list ? ZELGetWindowBehavior(list) : nullptr;
  if (!behavior) return DISP_E_MEMBERNOTFOUND;
  HRESULT answer = DISP_E_BADPARAMCOUNT;
  if (ZELArgumentCount(params) == method->arguments) {
    // From here to the release there is no early return, because the looked-up behavior carries a
    // reference that must be given back exactly once.
    HWND control = behavior->window ? behavior->window : list;
    answer = ListMethod(behavior, control, id, Arguments(params), result);
  }
  behavior->Release();
  return answer;
}

HRESULT HeaderInvoke(DISPPARAMS* params, VARIANT* result, CZELBehavior* behavior, DISPID id, WORD flags) {
  if (flags & 0x4000) return DISP_E_UNKNOWNINTERFACE;
  // The range check protects the table lookup that follows: ids 602000 to 602007 give indices 0 to
  // 7.
  if (id < kHeaderFirst || id >= kHeaderFirst + 8 || !behavior || !(flags & DISPATCH_METHOD))
    return DISP_E_MEMBERNOTFOUND;
  if (ZELArgumentCount(params) != kHeaderArguments[id - kHeaderFirst]) return DISP_E_BADPARAMCOUNT;
  HWND header = behavior->window;
  const Arguments a(params);
  HDITEMA item{};
  switch (id - kHeaderFirst) {
    case 0:
    case 1:
      a.Int(0);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    case 2: {
      // A local copy whose buffer the header reads during the insert; it has to live until
      // SendMessage returns.
      std::string text = Cut(a.Text(1), kColumnTextLimit);
      item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_LPARAM;
      item.cxy = a.Int(2);
      item.pszText = text.data();
      item.cchTextMax = static_cast<int>(text.size());
      item.fmt = HDF_STRING | HDF_OWNERDRAW;
      item.lParam = a.Int(3);
      const LRESULT index =
          SendMessageA(header, HDM_INSERTITEMA, static_cast<WPARAM>(a.Int(0)), reinterpret_cast<LPARAM>(&item));
      SetCode(result, index != -1 ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      return S_OK;
    }
    case 3: {
      // One byte more than the limit, and the last byte is set to zero after the read, so the text
      // is terminated even when it was cut.
      char text[kHeaderReadLimit + 1] = "";
      item.mask = HDI_TEXT | HDI_WIDTH | HDI_LPARAM;
      item.pszText = text;
      item.cchTextMax = sizeof text;
      JSARRAY array;
      JSArrayInit(&array);
      if (SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(a.Int(0)), reinterpret_cast<LPARAM>(&item))) {
        text[kHeaderReadLimit] = 0;
        JSArrayPushString(&array, text);
        JSArrayPushInt(&array, item.cxy);
        JSArrayPushInt(&array, static_cast<LONG>(item.lParam));
      }
      // A column that does not exist leaves the array empty, so script gets an array of length 0
      // and not the [104] of the list's items.
      SetArray(result, &array);
      JSArrayDestroy(&array);
      return S_OK;
    }
    case 4:
      SetHeaderSort(header, a.Int(0), a.Int(1));
      InvalidateWindowExt(header);
      SetCode(result, ZELERROR_NOERROR);
      return S_OK;
    case 5:
    case 6:
    case 7: {
      // Declared outside the branches because item.pszText points into it until the message below
      // has been answered.
      std::string text;
      if (id - kHeaderFirst == 5) {
        // The mask names the one field that this member changes (width, text or the number kept
        // with the column); the header leaves the others alone.
        item.mask = HDI_WIDTH;
        item.cxy = a.Int(1);
      } else if (id - kHeaderFirst == 6) {
        text = Cut(a.Text(1), kColumnTextLimit);
        item.mask = HDI_TEXT;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
      } else {
        item.mask = HDI_LPARAM;
        item.lParam = a.Int(1);
      }
      const LRESULT done =
          SendMessageA(header, HDM_SETITEMA, static_cast<WPARAM>(a.Int(0)), reinterpret_cast<LPARAM>(&item));
      SetCode(result, done ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
