/*
 * Keeps a heap record for each row that is inserted here and works on the list control through it.
 * A record is created with an id, travels as the row's lParam, and is found again either from the
 * id through the id table or from the row; its tag is checked before a row's lParam is trusted to
 * be one. The row of an item is always searched for when needed, since sorting and deleting move
 * rows. Sorting runs inside the page's script engine if that can do it, and otherwise calls the
 * page function for each comparison. Mouse presses are turned into page events around the
 * control's previous window procedure.
 */
#include "controls/listview.h"

#include <platform/controls.h>
#include <platform/oleauto.h>
#include <platform/win32.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "base/idtable.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/behavior.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/skinobjects.h"
#include "paint/skin.h"
#include "paint/skinhelpers.h"
#include "windows/subclass.h"

// Named values that script attached to an item. A VARIANT has no destructor of its own, so the
// values are cleared here; copying this struct would make two owners of the same strings and
// objects.
struct ZELLVExpandos {
  std::vector<std::pair<std::string, VARIANT>> values;
  ~ZELLVExpandos() {
    for (auto& entry : values) VariantClear(&entry.second);
  }
};

namespace {

// A copy of the text cut to the buffer's size, always terminated.
void CopyBounded(char* buffer, size_t size, const char* text) {
  // One byte is kept for the terminator, so size must be at least 1. Null gives an empty text.
  const size_t length = text ? std::min(std::strlen(text), size - 1) : 0;
  if (length) std::memcpy(buffer, text, length);
  buffer[length] = 0;
}

// The icon width of a "ZELImageList" object's cells, 0 when it has none.
int ImageListObjectCellWidth(IUnknown* object) {
  // The reference from the query is released on each path below, whether or not the object is an
  // image list; only the width leaves this function.
  CZELDispatchEx* found = QueryDispatchExObject(object);
  int width = 0;
  if (ZELDispatchIsClass(found, kImageListClassName) && found->userData) {
    const auto* data = static_cast<const ZELImageListData*>(found->userData);
    width = data->cellWidth > 0 ? data->cellWidth : 0;
  }
  if (found) found->Release();
  return width;
}

// Trims blanks and one pair of surrounding double quotes off [begin, end).
std::string SubItemPiece(const char* begin, const char* end) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  // The blanks went first, so blanks inside the quotes are kept: a piece of blank, quote, a,
  // blank, quote becomes "a" with its trailing blank. Each end is handled alone, and a piece that
  // is a single quote becomes empty.
  if (begin < end && *begin == '"') ++begin;
  if (end > begin && end[-1] == '"') --end;
  return std::string(begin, end);
}

// Reads the cursor where it is now, not the position stored in a mouse message.
POINT CursorInClient(HWND window) {
  POINT at{};
  GetCursorPos(&at);
  ScreenToClient(window, &at);
  return at;
}

// What a sort's comparisons share: the list's page and the function; `stopped` once the page can
// no longer be called, so the rest of the sort compares everything as equal.
struct ZELThunkData {
  char tag[65];  // "+ZELTHUNKDATA"
  HWND list;
  HWND container;
  LONG reserved[2];
  std::string function;
  // Reused for each comparison and cleared before the next one; ListViewSortItems clears the last
  // answer.
  VARIANT result;
  bool stopped;
  ZELRepeatedPageCall* call;  // the page function, looked up once for the whole sort
};

// The control hands over the lParams of two rows, which are their records. The page function gets
// the two ids and its answer is reduced to -1, 0 or 1.
int CALLBACK CompareThroughPage(LPARAM first, LPARAM second, LPARAM data) {
  auto* thunk = reinterpret_cast<ZELThunkData*>(data);
  if (thunk->stopped) return 0;
  // The page may go while the sort runs (a comparison that closes its window); stop calling it.
  if (!IsWindow(thunk->container) || !ZELDeliveryAllowed()) {
    thunk->stopped = true;
    return 0;
  }
  const auto* a = reinterpret_cast<const ZELLVItem*>(first);
  const auto* b = reinterpret_cast<const ZELLVItem*>(second);
  VARIANT arguments[2];
  VariantFromUInt(&arguments[0], IsListItemRecord(a) ? a->id : 0);
  VariantFromUInt(&arguments[1], IsListItemRecord(b) ? b->id : 0);
  // Releases the answer of the comparison before, which may have been a string or an object.
  VariantClear(&thunk->result);
  const DWORD code = thunk->call->Call(arguments, 2, &thunk->result);
  // This answer ends the calls for good, whereas any other failure below makes just this pair
  // equal and the sort goes on.
  if (code == 8194) {
    thunk->stopped = true;
    return 0;
  }
  if (code != ZELAPC_OK) return 0;
  // Only a number orders; any other answer (an exception's empty result, a text) counts as equal.
  switch (thunk->result.vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: {
      // Compared as a floating-point number, so an answer of 0.5 still counts as greater; cut to
      // an integer it would be 0 and the pair would be equal.
      const double value = VariantToDouble(thunk->result);
      return value < 0 ? -1 : value > 0 ? 1 : 0;
    }
    default:
      return 0;
  }
}

// Fires a list event without arguments, or with the selected items' ids as "ZELEventData".
LRESULT FireListEvent(HWND list, const WCHAR* name, bool withSelection) {
  CZELBehavior* behavior = ZELGetWindowBehavior(list);
  if (!behavior) return 0;
  VARIANT result;
  VariantInit(&result);
  if (withSelection) {
    JSARRAY selected;
    JSArrayInit(&selected);
    ListViewCollectItems(list, LVNI_SELECTED, -1, -1, &selected);
    ZELInvokeScriptEventArray(behavior, name, 0, u"ZELEventData", &selected, &result);
    JSArrayDestroy(&selected);
  } else {
    ZELInvokeScriptEvent(behavior, name, 0, nullptr, nullptr, &result);
  }
  behavior->Release();
  const LRESULT answer = result.vt == VT_I4 || result.vt == VT_UI4 ? static_cast<LRESULT>(result.lVal) : 0;
  VariantClear(&result);
  return answer;
}

// A list that had no earlier procedure to call gets the system's default handling.
LRESULT Previous(WNDPROC previous, HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  return previous ? CallWindowProcA(previous, list, message, wParam, lParam)
                  : DefWindowProcA(list, message, wParam, lParam);
}

}  // namespace

// Sets the pointers to null without releasing what they pointed to, so it is for a new record and
// not for one in use; ListItemRecordClear is the one that releases.
void ZELLVItemInit(ZELLVItem* record) {
  std::memset(record->tag, 0, sizeof record->tag);
  std::strcpy(record->tag, kListItemTag);
  record->reserved = 0;
  record->customText.Free();
  record->customText.length = 0;
  record->expandos = nullptr;
  record->imageList = nullptr;
  record->textColour = 0;
  record->backColour = 0;
}

// The caller owns the record until a row has taken it over. It is already in the id table at this
// point, so it must be given up through ListItemRecordFree and not by freeing the memory alone.
ZELLVItem* ListItemRecordCreate() {
  auto* record = static_cast<ZELLVItem*>(HeapAllocExt(sizeof(ZELLVItem)));
  ZELLVItemInit(record);
  // Stands for no image until script supplies an image list and a number.
  record->imageIndex = -1;
  record->id = IdTableAdd(record, kListItemIdKind);
  return record;
}

void ListItemRecordClear(ZELLVItem* record) {
  if (!record) return;
  // The id leaves the table first, so a lookup can no longer return the record while its parts are
  // being released. Each field is reset afterwards, which makes a second clear harmless.
  if (record->id) IdTableRemove(record->id, kListItemIdKind);
  record->id = 0;
  if (record->font) DeleteObject(record->font);
  record->font = nullptr;
  // Only forgotten, not deleted, unlike the record's own font above.
  record->previousFont = nullptr;
  if (record->imageList) record->imageList->Release();
  record->imageList = nullptr;
  HeapDelete(record->expandos);
  record->expandos = nullptr;
  record->customText.Free();
  record->customText.length = 0;
}

void ListItemRecordFree(ZELLVItem* record) {
  if (!record) return;
  ListItemRecordClear(record);
  // The tag is spoiled while the memory still belongs to the record, so that it no longer looks
  // like a live one.
  record->tag[0] = '-';
  HeapFreeExt(record);
}

// Accepts null, so callers can pass the result of a row lookup without testing it first.
BOOL IsListItemRecord(const void* record) {
  return record && IsValidTaggedRecord(static_cast<const ZELLVItem*>(record), kListItemTag);
}

// Ids are looked up by kind, and callers take null as an unknown item. The record found may sit in
// a different list than the one being worked on, which ListViewFindItem tells by its -1.
ZELLVItem* ListItemFromId(DWORD id) {
  return static_cast<ZELLVItem*>(IdTableGet(id, kListItemIdKind));
}

namespace {

// The check-box skin of each prepared list ("#messagebox.checkbox" made for the list), whose state
// strip draws the items' check boxes; lists that are gone leave at the next preparation.
std::mutex g_checkSkinsLock;
std::map<HWND, ZELSkinPtr> g_checkSkins;

}  // namespace

// Returns its own reference, taken under the lock, so the skin stays usable even if the list's
// entry is dropped right afterwards. A list that was not prepared gives an empty pointer.
ZELSkinPtr ListViewCheckBoxSkin(HWND list) {
  std::lock_guard<std::mutex> hold(g_checkSkinsLock);
  const auto found = g_checkSkins.find(list);
  return found == g_checkSkins.end() ? ZELSkinPtr() : found->second;
}

// Brings a list into its starting state: check-box skin, no rows, styles, colours and header. It
// removes existing rows, so it belongs before any items are added.
void ListViewPrepare(HWND list) {
  if (!IsWindow(list)) return;
  {
    // The skin is made and its images are loaded before the lock is taken, so that other lists do
    // not wait for the loading.
    ZELSkinPtr check = ZELSkinCreateForWindow("#messagebox.checkbox", list);
    if (check.IsSet()) SKINLoadAllImages(check.get());
    std::lock_guard<std::mutex> hold(g_checkSkinsLock);
    // Erasing returns the next position, which keeps the loop valid while entries of destroyed
    // windows go.
    for (auto at = g_checkSkins.begin(); at != g_checkSkins.end();)
      at = IsWindow(at->first) ? std::next(at) : g_checkSkins.erase(at);
    // If no skin could be made, an entry from an earlier preparation is removed too, so no
    // outdated skin is drawn.
    if (check.IsSet())
      g_checkSkins[list] = check;
    else
      g_checkSkins.erase(list);
  }
  SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  constexpr DWORD kExtended = LVS_EX_LABELTIP | LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP;
  // The first argument is the mask: just these four bits are set and other extended styles stay as
  // they are.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, kExtended, kExtended);
  const ZELSkinPtr skin = ZELGetWindowBlockSkin(list);
  if (skin.IsSet()) {
    // Skin colours are ARGB; the list takes the GDI order (red in the low byte). The text takes the
    // layer's fore colour: in the back colour it would not show.
    auto gdi = [](DWORD argb) {
      // Swaps red and blue and drops alpha: 0xFF112233 becomes 0x00332211.
      return static_cast<LPARAM>(RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
    };
    const LPARAM back = gdi(SKINGetBackColor(skin.get(), 0, 0));
    SendMessageA(list, LVM_SETBKCOLOR, 0, back);
    SendMessageA(list, LVM_SETTEXTBKCOLOR, 0, back);
    // A fore colour of 0 is taken as none given, and the list keeps its own text colour.
    if (const DWORD fore = SKINGetForeColor(0, skin.get(), 0)) SendMessageA(list, LVM_SETTEXTCOLOR, 0, gdi(fore));
  }
  // The columns act as buttons: a press shows, and the header's own click reaches the list (and
  // the page as "oncolumnclick") once.
  if (HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0)))
    SetWindowLongA(header, GWL_STYLE, GetWindowLongA(header, GWL_STYLE) | HDS_BUTTONS);
  EnumChildWindows(list, ZELEnumChildControlsProc, 0);
}

// Searches for the row whose lParam is the record's address. Answers -1 both for an unknown id and
// for an item that is not in this list; callers must test for it before using the row.
int ListViewFindItem(DWORD id, HWND list) {
  ZELLVItem* record = ListItemFromId(id);
  if (!record) return -1;
  LVFINDINFOA find{};
  find.flags = LVFI_PARAM | LVFI_WRAP;
  find.lParam = reinterpret_cast<LPARAM>(record);
  // Starting at -1 means before the first row, so row 0 is searched as well.
  return static_cast<int>(SendMessageA(list, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

BOOL ListViewInsertColumn(int index, const char* text, int width, HWND list) {
  char buffer[513];
  CopyBounded(buffer, sizeof buffer, text);
  LVCOLUMNA column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
  column.fmt = LVCFMT_LEFT;
  column.cx = width;
  column.pszText = buffer;
  // Links the column to the sub-item text of the same number, which is how ListViewSetSubItems
  // reaches it.
  column.iSubItem = index;
  return SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)) != -1;
}

BOOL ListViewDeleteColumn(int index, HWND list) {
  return SendMessageA(list, LVM_DELETECOLUMN, static_cast<WPARAM>(index), 0) != 0;
}

// Answers the row the item really got, or -1. On -1 the record still belongs to the caller, who
// has to free it.
int ListViewInsertItem(HWND list, int position, const char* text, const char* subItems, ZELLVItem* record) {
  if (!record) return -1;
  int width = 0;
  if (record->imageList) {
    // The width the row needs left of its text: a 16 wide picture with a check box takes 16 + 2 +
    // 18 = 36, a box alone 20, and a plain text item 0, which needs no image list at all.
    width = ImageListObjectCellWidth(record->imageList) + 2 + (record->checkBox ? 18 : 0);
  } else if (record->checkBox) {
    width = 20;
  }
  const int height = width ? 16 : 0;
  auto current = reinterpret_cast<HIMAGELIST>(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  int currentWidth = 0, currentHeight = 0;
  if (current) ImageList_GetIconSize(current, &currentWidth, &currentHeight);
  // The width only grows. A list 20 wide is replaced when an item needs 36, while a later item
  // that needs 20 keeps the 36, so rows already there do not lose their room.
  if (!current || currentWidth < width) {
    if (current) {
      // Taken off the control before it is destroyed, so the control never holds a handle to a
      // deleted image list.
      SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
      ImageList_Destroy(current);
    }
    if (width && height) {
      // Created without pictures: it gives the rows their cell size.
      HIMAGELIST made = ImageList_Create(width, height, ILC_MASK | ILC_COLOR16, 0, 0);
      SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(made));
    }
  }
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  item.iItem = position;
  item.pszText = const_cast<char*>(text ? text : "");
  // Tells the control to ask its parent for the image when it needs one, so no picture index is
  // stored in the row.
  item.iImage = I_IMAGECALLBACK;
  item.lParam = reinterpret_cast<LPARAM>(record);
  const int index = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  // Comes after the insert because the sub-item texts need the row that the control chose, which
  // can differ from the position asked for.
  if (index != -1) ListViewSetSubItems(subItems, list, index);
  return index;
}

// Changes texts only; the record and its id stay with the row. Answers -1 when the row cannot be
// written, and the sub-items are then not touched.
int ListViewSetItem(const char* text, int index, HWND list, const char* subItems) {
  LVITEMA item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<char*>(text ? text : "");
  if (!SendMessageA(list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  ListViewSetSubItems(subItems, list, index);
  return index;
}

// Splits the text at its commas and fills the columns from 1 on; column 0 is the item's own text.
// "red, blue," puts red in column 1, blue in column 2 and an empty text in column 3. Columns
// beyond the last piece keep what they had, and an empty text changes nothing.
BOOL ListViewSetSubItems(const char* texts, HWND list, int index) {
  if (index == -1 || !texts || !*texts) return 1;
  int column = 1;
  const char* start = texts;
  for (;;) {
    const char* comma = StrFindCharOutsideQuotes(',', start, TRUE, TRUE);
    const char* end = comma ? comma : start + std::strlen(start);
    // A changeable copy, as the message takes a non-const pointer; it must live until the text has
    // been sent.
    std::string piece = SubItemPiece(start, end);
    LVITEMA item{};
    item.iSubItem = column++;
    item.pszText = piece.data();
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    if (!comma) break;
    start = comma + 1;
  }
  return 1;
}

// The raw lParam, which the sort compares to see whether a row still holds the same item. Answers
// -1, not 0, when the row cannot be read.
LPARAM ListViewGetItemParam(int index, HWND list) {
  LVITEMA item{};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return item.lParam;
}

// The pointer comes back unchecked; callers pass it to IsListItemRecord before they read it.
ZELLVItem* ListViewGetItemRecord(int index, HWND list) {
  LVITEMA item{};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<ZELLVItem*>(item.lParam);
}

void ListViewRedrawItem(int index, HWND list) {
  if (index == -1) return;
  RECT bounds{};
  // The message reads in the left field which part is wanted and then overwrites the rectangle
  // with the answer.
  bounds.left = LVIR_BOUNDS;
  if (!SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&bounds))) return;
  // Widened by 10 pixels on the left so that what is drawn just outside the row's bounds is
  // refreshed too.
  bounds.left -= 10;
  InvalidateRect(list, &bounds, FALSE);
}

// Script 0x104 becomes LVNI_BELOW with LVNI_SELECTED. Bits that are not in the table are dropped,
// and 0 stays 0, which asks for all items.
UINT ListItemFlagsToNextItemFlags(DWORD flags) {
  static const struct {
    DWORD script;
    UINT next;
  } kMap[] = {{0x02, LVNI_ABOVE},   {0x04, LVNI_BELOW},        {0x08, LVNI_TOLEFT},  {0x10, LVNI_TORIGHT},
              {0x20, LVNI_CUT},     {0x40, LVNI_DROPHILITED}, {0x80, LVNI_FOCUSED}, {0x100, LVNI_SELECTED}};
  UINT next = 0;
  for (const auto& entry : kMap)
    if (flags & entry.script) next |= entry.next;
  return next;
}

// Walks forward from the row after start, so -1 begins at row 0 and 4 begins at row 5. The found
// ids are added behind whatever the array already holds.
BOOL ListViewCollectItems(HWND list, UINT nextFlags, LONG checkedFilter, int start, JSARRAY* result) {
  std::vector<DWORD> ids;
  const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  int index = start;
  // The walk ends at -1; the count bounds it should the control ever answer in a circle.
  for (int steps = 0; steps <= count; ++steps) {
    index = static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(index), nextFlags));
    if (index == -1) break;
    auto* record = ListViewGetItemRecord(index, list);
    if (!IsListItemRecord(record)) continue;
    // The marks are stored as 0 or 1, so they compare directly with the filter.
    if (checkedFilter != -1 && record->checked != checkedFilter) continue;
    ids.push_back(record->id);
  }
  for (DWORD id : ids) JSArrayPushUInt(result, id);
  return 1;
}

namespace {

// Asked by the engine's sort whether to go on. It sets the same flag that CompareThroughPage
// reads, so if the list's own sort runs after all, it makes no further page calls.
BOOL KeepSorting(void* data) {
  auto* thunk = static_cast<ZELThunkData*>(data);
  if (!thunk->stopped && (!IsWindow(thunk->container) || !ZELDeliveryAllowed())) thunk->stopped = true;
  return thunk->stopped ? FALSE : TRUE;
}

// The list's own sort by the places the page's order gives the items (their indices at the start).
int CALLBACK CompareByPlace(LPARAM first, LPARAM second, LPARAM data) {
  const auto& place = *reinterpret_cast<const std::vector<UINT>*>(data);
  const UINT a = place[static_cast<size_t>(first)], b = place[static_cast<size_t>(second)];
  return a < b ? -1 : a > b ? 1 : 0;
}

// The whole sort inside the page's script engine, then the list put in that order: the same order
// the list's own sort makes with every comparison through the page (it is the same stable sort
// with the same calls). False when the page's engine cannot sort, nothing called.
bool SortInsidePage(ZELThunkData* thunk) {
  HWND list = thunk->list;
  const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  // With fewer than two rows there is nothing to compare; the caller's ordinary sort then does
  // nothing either.
  if (count <= 1) return false;
  std::vector<LPARAM> records(static_cast<size_t>(count));
  std::vector<VARIANT> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The lParams are kept as a picture of the list before the page runs, to be compared with the
    // rows afterwards.
    records[static_cast<size_t>(i)] = ListViewGetItemParam(i, list);
    const auto* record = reinterpret_cast<const ZELLVItem*>(records[static_cast<size_t>(i)]);
    VariantFromUInt(&ids[static_cast<size_t>(i)], IsListItemRecord(record) ? record->id : 0);
  }
  std::vector<UINT> order(static_cast<size_t>(count));
  if (!thunk->call->Sort(ids.data(), static_cast<UINT>(count), order.data(), KeepSorting, thunk)) return false;
  // A list the page function changed meanwhile keeps its order, as the list's own sort leaves it.
  if (!IsWindow(list) || SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) != count) return true;
  for (int i = 0; i < count; ++i)
    if (ListViewGetItemParam(i, list) != records[static_cast<size_t>(i)]) return true;
  std::vector<UINT> place(static_cast<size_t>(count));
  // Turns the order round: order says which row comes k-th, place says where a row goes. The order
  // 2, 0, 1 gives place[2] = 0, place[0] = 1 and place[1] = 2, so the old row 2 compares as first.
  for (UINT k = 0; k < static_cast<UINT>(count); ++k) place[order[k]] = k;
  SendMessageA(list, LVM_SORTITEMSEX, reinterpret_cast<WPARAM>(&place), reinterpret_cast<LPARAM>(CompareByPlace));
  return true;
}

}  // namespace

BOOL ListViewSortItems(HWND list, HWND container, const char* functionName) {
  auto* thunk = HeapNew<ZELThunkData>();
  std::strcpy(thunk->tag, "+ZELTHUNKDATA");
  thunk->list = list;
  thunk->container = container;
  thunk->function = functionName ? functionName : "";
  VariantInit(&thunk->result);
  // Without a function name there is nothing to call: the engine's sort is skipped and the
  // comparisons all answer equal.
  thunk->stopped = thunk->function.empty();
  // Lives on this stack frame and the thunk merely points to it. That holds because both ways of
  // sorting are finished when their calls return.
  ZELRepeatedPageCall call(container, thunk->function.c_str());
  thunk->call = &call;
  if (thunk->stopped || !SortInsidePage(thunk))
    SendMessageA(list, LVM_SORTITEMS, reinterpret_cast<WPARAM>(thunk), reinterpret_cast<LPARAM>(CompareThroughPage));
  // The thunk's VARIANT has to be cleared by hand before the memory goes, as deleting the struct
  // does not release it.
  VariantClear(&thunk->result);
  HeapDelete(thunk);
  return 1;
}

// Answers the record only when the cursor is on the check box of an item that has one, and null in
// all other cases, including the rest of the row.
ZELLVItem* ListViewCheckBoxAt(HWND list) {
  LVHITTESTINFO hit{};
  hit.pt = CursorInClient(list);
  const int index = static_cast<int>(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (index == -1) return nullptr;
  RECT icon{};
  icon.left = LVIR_ICON;
  if (!SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&icon))) return nullptr;
  // The box takes the upper left 16 by 16 pixels of the icon area. PtInRect leaves out the right
  // and bottom edges, so with a left edge of 4 the columns 4 to 19 count and 20 does not.
  const RECT box{icon.left, icon.top, icon.left + 16, icon.top + 16};
  if (!PtInRect(&box, hit.pt)) return nullptr;
  auto* record = ListViewGetItemRecord(index, list);
  return IsListItemRecord(record) && record->checkBox ? record : nullptr;
}

// Check-box presses are answered here and do not reach the control, so they change neither
// selection nor focus; other presses go to the previous procedure as well as to the page.
LRESULT ListViewMouseMessage(WNDPROC previous, HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      if (ZELLVItem* record = ListViewCheckBoxAt(list)) {
        // The mark is changed and redrawn before the event, so the page sees the new state. After
        // the event the record is not touched again, since the page may have deleted the item.
        record->checked = record->checked ? 0 : 1;
        ListViewRedrawItem(ListViewFindItem(record->id, list), list);
        FireListEvent(list, u"oncheckboxitemclick", false);
        return 0;
      }
      // The control handles the press first, so that the selected ids sent with the event include
      // the item just clicked.
      Previous(previous, list, message, wParam, lParam);
      return FireListEvent(list, u"onitemclick", true);
    case WM_LBUTTONDBLCLK:
      // The second press of a double-click arrives as this message, so it raises its own event and
      // does not toggle the mark again.
      if (ListViewCheckBoxAt(list)) {
        FireListEvent(list, u"oncheckboxitemdblclick", false);
        return 0;
      }
      // Here the page is told before the control acts, and its answer is ignored; the control's
      // own result is returned.
      FireListEvent(list, u"onitemdblclick", true);
      return Previous(previous, list, message, wParam, lParam);
    default:
      return Previous(previous, list, message, wParam, lParam);
  }
}

// The name is copied into the record, so the caller's text may be temporary; a name longer than
// the field is cut.
void ListItemSetFace(ZELLVItem* record, const char* face) {
  CopyBounded(record->face, sizeof record->face, face);
}

// Names match without regard to case. The caller gets its own copy and must clear it; out has to
// be an initialised VARIANT, because VariantCopy clears it first.
BOOL ListItemExpandoGet(ZELLVItem* record, const char* name, VARIANT* out) {
  if (!record->expandos || !name) return FALSE;
  for (auto& entry : record->expandos->values) {
    if (TextCompareNoCase(entry.first.c_str(), name) == 0) return SUCCEEDED(VariantCopy(out, &entry.second));
  }
  return FALSE;
}

BOOL ListItemExpandoSet(ZELLVItem* record, const char* name, const VARIANT* value) {
  if (!name || !value) return FALSE;
  // Made on the first value, so items without any carry just a null pointer; ListItemRecordClear
  // deletes it.
  if (!record->expandos) record->expandos = HeapNew<ZELLVExpandos>();
  for (auto& entry : record->expandos->values) {
    if (TextCompareNoCase(entry.first.c_str(), name) == 0) {
      // An existing name gets the new value in place and keeps its first spelling, so a name
      // occurs once however its case is written.
      VariantClear(&entry.second);
      return SUCCEEDED(VariantCopy(&entry.second, const_cast<VARIANT*>(value)));
    }
  }
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantCopy(&copy, const_cast<VARIANT*>(value)))) return FALSE;
  // The copy moves into the vector bit by bit and is not cleared here, because the entry now owns
  // its string or object.
  record->expandos->values.emplace_back(name, copy);
  return TRUE;
}
