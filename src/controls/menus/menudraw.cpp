// One row of a menu list, painted off screen and copied to the list in one operation: the menu
// background, the highlight from the skin's second layer, mark and icon cells from the skin's image
// list, the text through the markup drawer (its layout kept in the item until the row's state
// changes), separators, colour swatches, sort marks, sub-menu arrows and the edit box of an
// edit-box item.
#include <platform/controls.h>
#include <platform/process.h>
#include <platform/win32.h>

#include <algorithm>
#include <cstring>

#include "base/colors.h"
#include "base/locks.h"
#include "base/startup.h"
#include "browser/basecontainer.h"
#include "browser/presence.h"
#include "browser/skinobjects.h"
#include "controls/menus/menuwindow.h"
#include "package/definitions.h"
#include "paint/drawing.h"
#include "paint/skindraw.h"
#include "paint/skinhelpers.h"
#include "paint/skinrender.h"
#include "paint/textout.h"
#include "windows/subclass.h"

namespace {

constexpr int kLeftMargin = 2;
constexpr int kCell = 16;
constexpr int kTextMargin = 4;
constexpr int kRightCell = 16;

// Cells of the skin's image list.
constexpr int kCellArrowNarrow = 0;
constexpr int kCellArrow = 2;
constexpr int kCellCheck = 4;
constexpr int kCellAscending = 7;
constexpr int kCellDescending = 8;
constexpr int kCellClear = 9;

// Item highlight states of the skin's second layer.
constexpr DWORD kStateNormal = 0;
constexpr DWORD kStateSelected = 1;
constexpr DWORD kStateEditBox = 2;
constexpr int kHighlightLayer = 1;
constexpr DWORD kNoBackground = 0xFFFFFFFF;

// The skin's layers change only under its cache lock.
class SkinCacheLock {
 public:
  explicit SkinCacheLock(ZELBASESKIN* skin) : skin_(skin) { LockRecord(&skin_->cacheLock); }
  ~SkinCacheLock() { UnlockRecord(&skin_->cacheLock); }
  SkinCacheLock(const SkinCacheLock&) = delete;
  SkinCacheLock& operator=(const SkinCacheLock&) = delete;

 private:
  ZELBASESKIN* skin_;
};

struct Row {
  int width = 0, height = 0;
  int markArea = 0, iconArea = 0;
  int textLeft = 0;
  DWORD textColor = 0;
  DWORD background = kNoBackground;
};

int Height(const RECT& r) {
  return r.bottom - r.top;
}

// A 16-pixel cell of an icon strip at x, vertically centred in the row.
void DrawCell(HDC dc, ZELBitmap* strip, int cell, int x, int rowHeight, int size = kCell) {
  if (!strip || !strip->handle || cell < 0) return;
  const int y = (rowHeight - size) / 2;
  const RECT target{x, y, x + size, y + size};
  SKINDrawImagePart(&target, size, cell * size, 0, size, 0, 255, dc, strip);
}

ZELBitmap* SkinStrip(ZELBASESKIN* skin) {
  SKINImageEnsureLoaded(&skin->imageList, skin);
  return skin->imageList.bitmap.IsSet() ? skin->imageList.bitmap.get() : nullptr;
}

constexpr DWORD kDefaultSeparatorColor = 0xFFA0A0A0;

// A separator or title line: a one-pixel gradient that fades out at both ends.
void DrawLine(HDC dc, int left, int right, int rowHeight, DWORD color) {
  if (right <= left) return;
  ZELGdipFillGradient(dc, left, rowHeight / 2, right - left, 1, color & 0x00FFFFFF, color, 0.0f, 1);
}

void ChooseColors(const VMENUWINDOW* record, ZELBASESKIN* skin, const VMENUITEM* item, const DRAWITEMSTRUCT* request,
                  Row* row) {
  const bool selected = (request->itemState & (ODS_SELECTED | ODS_CHECKED)) != 0;
  if (item->style & VMIS_UNSELECTABLE) {
    row->textColor = (item->style & VMIS_DISABLED) ? SKINGetDisabledColor(skin)
                                                   : SKINGetForeColor(kHighlightLayer, skin, kStateNormal);
    return;
  }
  if (IsVMenuWindow(record->openSubMenu)) {
    // While a sub-menu is open its opener stays highlighted, whatever the list selects.
    row->textColor = SKINGetForeColor(kHighlightLayer, skin, selected ? kStateSelected : kStateNormal);
    if (static_cast<LONG>(request->itemID) == record->selectedIndex) row->background = kStateSelected;
  } else if (selected) {
    row->textColor = SKINGetForeColor(kHighlightLayer, skin, kStateSelected);
    row->background = kStateSelected;
  } else if (item->style & VMIS_EDITBOX) {
    row->textColor = SKINGetForeColor(kHighlightLayer, skin, kStateNormal);
    row->background = kStateEditBox;
  } else {
    row->textColor = SKINGetForeColor(kHighlightLayer, skin, kStateNormal);
  }
}

void CreateEditBox(HWND list, VMENUITEM* item) {
  HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | ES_AUTOHSCROLL,
                              0, 0, 0, 0, list, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!edit) return;
  ZELEnumChildControlsProc(edit, 0);
  SetPropA(edit, kPropMenuEditBox, reinterpret_cast<HANDLE>(1));
  SetPropA(edit, kPropVMenuItem, item);
  item->editWindow = edit;
}

// A contact's presence takes the place of its icon (cell 62 no state, 63 open, 64 busy or on the
// phone, 65 away), unless the item shows cell 11; without the agent's lookup the icon stays.
LONG PresenceIcon(const VMENUITEM* item) {
  if (!item->address || !*item->address || item->iconIndex == 11 || !ZELHasPresenceLookup()) return item->iconIndex;
  INT32 state = 0;
  ZELGetPresenceState(item->address, &state);
  switch (state) {
    case 1:
      return 63;
    case 2:
      return 65;
    case 3:
    case 4:
      return 64;
    default:
      return 62;
  }
}

void DrawIcon(HDC dc, ZELBASESKIN* skin, const VMENUITEM* item, const Row& row) {
  const int x = kLeftMargin + row.markArea;
  if (item->iconIndex == kVMenuAppIcon) {
    HICON icon = row.iconArea > kCell ? ZELApp().largeIcon : ZELApp().smallIcon;
    if (icon) SKINDrawIcon(dc, icon, x, (row.height - row.iconArea) / 2, row.iconArea, row.iconArea);
    return;
  }
  if (item->iconIndex < 0) return;
  ZELBitmapPtr own;
  if (item->imageObject) ScriptImageGetBitmap(&own, item->imageObject);
  ZELBitmap* strip = own.IsSet() ? own.get() : SkinStrip(skin);
  DrawCell(dc, strip, PresenceIcon(item), x, row.height, row.iconArea);
}

// The edit box of an edit-box item sits after the label, two pixels inside the row; while it holds
// text a clear mark is drawn at its right end.
void PlaceEditBox(HDC dc, ZELBASESKIN* skin, const VMENUITEM* item, const Row& row, const RECT& rowInList) {
  int left = row.textLeft + item->textWidth + 6;
  int right = row.width - kLeftMargin;
  if (GetPropA(item->editWindow, kPropMenuEditBoxHasData)) {
    DrawCell(dc, SkinStrip(skin), kCellClear, right - kCell, row.height);
    right -= kCell + kTextMargin;
  }
  SetWindowPos(item->editWindow, nullptr, rowInList.left + left, rowInList.top + 2, std::max(0, right - left),
               std::max(0, row.height - 4), SWP_NOZORDER | SWP_NOACTIVATE);
}

void PaintRow(HWND list, const VMENUWINDOW* record, ZELBASESKIN* skin, VMENUITEM* item, const DRAWITEMSTRUCT* request,
              HDC dc) {
  Row row;
  row.width = request->rcItem.right - request->rcItem.left;
  row.height = Height(request->rcItem);
  const RECT rowRect{0, 0, row.width, row.height};
  const DWORD style = item->style;

  // The menu window's background behind the row, in list coordinates.
  POINT origin{};
  SetWindowOrgEx(dc, request->rcItem.left, request->rcItem.top, &origin);
  SKINPaintControlBackground(list, dc, &request->rcItem);
  SetWindowOrgEx(dc, origin.x, origin.y, nullptr);

  if ((style & VMIS_EDITBOX) && !item->editWindow) CreateEditBox(list, item);

  const bool separator = (style & VMIS_SEPARATOR) != 0;
  row.markArea = (separator || (style & VMIS_NOMARKAREA)) ? 0 : kCell;
  row.iconArea = (style & VMIS_NOICONAREA) ? 0 : (style & VMIS_LARGEICON) ? 2 * kCell : kCell;
  ChooseColors(record, skin, item, request, &row);
  SetBkMode(dc, TRANSPARENT);
  if (row.background != kNoBackground) SKINPaintMenuItem(skin, dc, &rowRect, row.background);

  // A skin that gives separators no colour still shows them: a grey line.
  DWORD lineColor = SKINGetSeparatorColor(skin);
  if ((lineColor >> 24) == 0) lineColor = kDefaultSeparatorColor;
  const bool indented = item->text && strstr(item->text, "rindent");
  row.textLeft = rowRect.left;
  if (style & VMIS_TITLESEPARATOR) {
    row.textLeft += kTextMargin;
  } else {
    if (row.markArea) row.textLeft += row.markArea + 2;
    if (row.iconArea) row.textLeft += row.iconArea + 2;
    if (!(style & VMIS_NOMARGINS)) row.textLeft += kTextMargin;
  }

  if (separator && !(style & VMIS_TITLESEPARATOR)) {
    DrawLine(dc, indented ? row.textLeft : rowRect.left, rowRect.right, row.height, lineColor);
  } else {
    if (row.iconArea) DrawIcon(dc, skin, item, row);
    if (style & VMIS_CHECKED) DrawCell(dc, SkinStrip(skin), kCellCheck, kLeftMargin, row.height);
    RECT text{row.textLeft, rowRect.top, rowRect.right - kRightCell, rowRect.bottom};
    if (item->text && item->text[0]) {
      if (style & VMIS_COLORITEM) {
        text.top += 2;
        text.right = rowRect.right - 2;
        text.bottom -= 2;
        ZELGdipFillRect(dc, text.left, text.top, text.right - text.left, text.bottom - text.top,
                        ParseColor(item->text, TRUE), 0, 0.0f, 0);
      } else {
        if (style & VMIS_TITLESEPARATOR)
          DrawLine(dc, text.left + item->textWidth + kTextMargin, rowRect.right, row.height, lineColor);
        const bool bold = (style & VMIS_BOLD) && !strstr(item->text, "[b]");
        ZELTextOutContext blend;
        TextOutContextInit(&blend, dc);
        ZELTextOut(&item->textLayout, &blend, item->text, &text, GetSystemFontName(), GetSystemFontSize(), 400,
                   row.textColor, ZELTEXT_VCENTER | ZELTEXT_ENDELLIPSIS | ZELTEXT_WORDWRAP | (bold ? ZELTEXT_BOLD : 0));
      }
    }
  }

  const int right = rowRect.right - kRightCell;
  if (style & (VMIS_SUBMENU | VMIS_CALLBACK))
    DrawCell(dc, SkinStrip(skin), request->rcItem.right <= 30 ? kCellArrowNarrow : kCellArrow, right, row.height);
  else if (style & VMIS_ASCENDING)
    DrawCell(dc, SkinStrip(skin), kCellAscending, right, row.height);
  else if (style & VMIS_DESCENDING)
    DrawCell(dc, SkinStrip(skin), kCellDescending, right, row.height);

  if ((style & VMIS_EDITBOX) && item->editWindow) PlaceEditBox(dc, skin, item, row, request->rcItem);
}

}  // namespace

BOOL VMenuDrawItem(HWND menuWindow, HWND list, const DRAWITEMSTRUCT* request) {
  if (!request || !list) return FALSE;
  VMENUWINDOW* record = VMenuFromWindow(menuWindow);
  if (!record) return FALSE;
  // The window's skin, which tracking also gives the record.
  ZELSkinPtr skin;
  const ZELWindowPtr params = ZELGetWindowParam(list);
  if (params.IsSet()) skin = params->skin;
  if (!SKINHasLayers(skin) && SKINHasLayers(record->skin)) skin = record->skin;
  if (!skin.IsSet() || !VMenuGetContainer(record, nullptr, nullptr).IsSet()) return FALSE;

  const RECT& r = request->rcItem;
  if (r.right <= r.left || r.bottom <= r.top) return FALSE;
  auto* item = reinterpret_cast<VMENUITEM*>(SendMessageA(list, LB_GETITEMDATA, request->itemID, 0));
  if (!item || reinterpret_cast<LRESULT>(item) == LB_ERR) return FALSE;
  if (static_cast<LONG>(request->itemState) != item->drawnState) {
    VMenuItemFreeLayout(item);
    item->drawnState = static_cast<LONG>(request->itemState);
  }
  if (item->editWindow) {
    RECT edit{};
    GetWindowRect(item->editWindow, &edit);
    MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&edit), 2);
    ExcludeClipRect(request->hDC, edit.left, edit.top, edit.right, edit.bottom);
  }

  MemoryDCRecord memory{};
  HDC dc = CreateMemoryDC(request->hDC, &r, &memory, r.right - r.left, r.bottom - r.top, nullptr);
  if (!dc) return FALSE;
  {
    SkinCacheLock lock(skin.get());
    PaintRow(list, record, skin.get(), item, request, dc);
  }
  MemoryDCEnd(&memory, request->hDC, FALSE);
  return TRUE;
}
