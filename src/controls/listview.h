// The list-view control of list elements: the item record behind every item, inserting and
// updating items with their sub-item texts, finding items by their script id, collecting and
// sorting items through page script, the check-box hit test and the mouse events of the list.
//
// Script sees an item as a 32-bit id from the id table (kind kListItemIdKind), never as the
// record's address; the item's lParam holds the record, so every id is mapped id -> record -> item
// (LVFI_PARAM). An id whose record has gone finds no item. The record leaves the table when the
// control deletes its item (LVN_DELETEITEM).
#pragma once

#include <platform/com.h>
#include <platform/commctrl.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/heap.h"
#include "base/jsarray.h"
#include "paint/skin.h"

// Id table kind of list item records ("LVIT").
inline constexpr DWORD kListItemIdKind = 0x4C564954;
inline constexpr char kListItemTag[] = "+ZELLVITEM";
// The face name field: 131 characters and the terminator.
inline constexpr SIZE_T kListItemFaceSize = 132;

struct ZELLVExpandos;

struct ZELLVItem {
  char tag[65];  // "+ZELLVITEM"
  LONG reserved;
  DWORD id;                 // the item's id in the id table, 0 once it left
  ZELLVExpandos* expandos;  // named values of the item, made on first use
  SizedBuffer customText;   // the custom parameter text given to AddItem
  LONG textColour;          // COLORREF, 0: the control's
  LONG backColour;          // COLORREF, 0: the control's
  char face[kListItemFaceSize];
  LONG size;  // character height in pixels
  LONG weight;
  LONG italic;
  LONG underline;
  LONG strikeOut;
  HFONT font;             // made by the list painter from the fields above
  HGDIOBJ previousFont;   // what that font replaced in the painting context
  IUnknown* imageList;    // a "ZELImageList" object, referenced
  LONG imageIndex;
  LONG checkBox;  // 1: the item shows a check box
  LONG checked;
};

// Zeroes the tag area, writes the tag, clears the custom text, expandos and image list and the two
// colours.
void ZELLVItemInit(ZELLVItem* record);
// A new record entered in the id table.
ZELLVItem* ListItemRecordCreate();
// Frees what the record holds (font, image list, expandos, custom text) and takes its id out of
// the table; the record itself stays.
void ListItemRecordClear(ZELLVItem* record);
// Clears and frees a record.
void ListItemRecordFree(ZELLVItem* record);
// 1 for a readable heap block of the record's size with the tag.
BOOL IsListItemRecord(const void* record);
// The record of a script id, or null for an unknown or stale id.
ZELLVItem* ListItemFromId(DWORD id);

// The face name cut to the record's field.
void ListItemSetFace(ZELLVItem* record, const char* face);
// Named values of an item (names without regard to case): a copy of the value, TRUE when found;
// storing makes the list on first use.
BOOL ListItemExpandoGet(ZELLVItem* record, const char* name, VARIANT* out);
BOOL ListItemExpandoSet(ZELLVItem* record, const char* name, const VARIANT* value);

// Readies a list element's new control: its check-box skin when the application defines
// "#messagebox.checkbox", no items, full-row selection, label and info tips and
// column drag and drop; when the list window has a skin, its first layer's back colour (default
// state) as the list's background and text background and that layer's fore colour (when it has
// one) as its text colour; its child controls (the header) subclassed.
void ListViewPrepare(HWND list);
// The list's check-box skin ("#messagebox.checkbox", made when the list was prepared), or empty.
ZELSkinPtr ListViewCheckBoxSkin(HWND list);
// The item index whose lParam is the record of the id, or -1.
int ListViewFindItem(DWORD id, HWND list);
// 1 when the column was inserted, 0 when the control refused.
BOOL ListViewInsertColumn(int index, const char* text, int width, HWND list);
BOOL ListViewDeleteColumn(int index, HWND list);
// Makes room in the control's small image list for the item's check box and image, then inserts
// the item with its sub-item texts. The new index, or -1.
int ListViewInsertItem(HWND list, int position, const char* text, const char* subItems, ZELLVItem* record);
// Column 0's text and the sub-item texts of the item; the index.
int ListViewSetItem(const char* text, int index, HWND list, const char* subItems);
// The comma-separated texts (commas inside double quotes kept) as sub-items 1, 2, ...; each piece
// is trimmed of blanks and loses one leading and one trailing double quote. 1.
BOOL ListViewSetSubItems(const char* texts, HWND list, int index);
// The item's lParam, or -1; the record, or null.
LPARAM ListViewGetItemParam(int index, HWND list);
ZELLVItem* ListViewGetItemRecord(int index, HWND list);
// Invalidates the item (its bounds widened by 10 pixels to the left) without erasing.
void ListViewRedrawItem(int index, HWND list);
// Script item-state flags to LVNI_* flags.
UINT ListItemFlagsToNextItemFlags(DWORD flags);
// The ids of the items LVM_GETNEXTITEM walks to from start with the flags, those whose checked
// field equals the filter (-1: all), appended as VT_UI4 in walk order. 1.
BOOL ListViewCollectItems(HWND list, UINT nextFlags, LONG checkedFilter, int start, JSARRAY* result);
// Sorts through the named page-script function of the list's page: each comparison gets the two
// item ids; a missing function, a throwing one or one answering no number counts as equal. 1.
BOOL ListViewSortItems(HWND list, HWND container, const char* functionName);
// The record of the item whose check box is under the cursor, or null.
ZELLVItem* ListViewCheckBoxAt(HWND list);
// Left-button messages of the list's subclassed procedure: check-box clicks and the item click
// events; previous is the list's own procedure.
LRESULT ListViewMouseMessage(WNDPROC previous, HWND list, UINT message, WPARAM wParam, LPARAM lParam);
