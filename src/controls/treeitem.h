// The record behind every item of a page's tree-view control (the item's lParam). The tree code
// fills it at insertion; notifications, drawing and script read it back from the item.
#pragma once

#include <platform/commctrl.h>
#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/windowext.h"

struct ZELTVItem;
// Zeroes the tag area, the texts and the colours, writes the tag and sets button, image and indent.
void ZELTVItemInit(ZELTVItem* record);

// Colour groups of an item, copied from the tree behavior's colour values at insertion (the
// behavior's "fore" and "back" values are the tree's, not an item's).
enum ZELTVItemColour {
  ZELTVCOLOR_ITEM = 0,
  ZELTVCOLOR_ITEMSELECTED,
  ZELTVCOLOR_HEADER,
  ZELTVCOLOR_HEADERFORE,
  ZELTVCOLOR_HEADERSELECTED,
  ZELTVCOLOR_PARENT,
  ZELTVCOLOR_PARENTSELECTED,
  ZELTVCOLOR_CHILD,
  ZELTVCOLOR_CHILDSELECTED,
};

struct ZELTVItem {
  ZELTVItem() { ZELTVItemInit(this); }
  ZELTVItem(const ZELTVItem&) = delete;
  ZELTVItem& operator=(const ZELTVItem&) = delete;

  char tag[65];  // "+ZELTVITEM"
  LONG reserved;
  HTREEITEM item;    // the item's own handle
  void* expandos;    // named values of the item, made on first use
  void* textLayout;  // the layout of the item's rich text (MarkupLayout)
  LONG rootMark;     // the hidden root item
  LONG spacerMark;   // the spacer item at the end
  LONG pictureMode;
  LONG style;
  SizedBuffer description;
  SizedBuffer customText;  // what the item's events give page script
  SizedBuffer stringId;
  LONG colours[9][5];  // ColorPair layout: has first, first, has second, second, 0
  IDispatch* imageList;  // a "ZELImageList" object, referenced
  LONG imageIndex;
  LONG button;  // 1: the expand button is drawn
  LONG image;   // 1: the image column is drawn
  LONG indent;  // 1: the item counts for indentation
  LONG header;
  LONG selectableParent;
  LONG selectParent;
  LONG fullLine;
  LONG favorited;
  LONG groupValue;
  LONG children;
  LONG integralHeight;
};

// Whether the pointer is a tree item record (its tag).
BOOL IsTreeItemRecord(const void* record);
// Frees the item's text layout.
void TreeItemFreeText(ZELTVItem* record);
// Lets go of everything the record holds (texts, layout, expando values, image list) and writes
// a dead tag, so a stale lParam no longer passes IsTreeItemRecord. The record itself stays.
void TreeItemRecordClear(ZELTVItem* record);
// Stores a heap copy of the text in the buffer (null or empty: nothing).
void TreeItemSetText(SizedBuffer* buffer, const char* text);

// Expando values of an item: a copy of the value under the key (replacing); the stored value (a
// copy) or FALSE when there is none.
BOOL TreeItemSetExpando(ZELTVItem* record, const char* key, const VARIANT* value);
BOOL TreeItemGetExpando(const ZELTVItem* record, const char* key, VARIANT* value);

// The item under the cursor in a tree view: [item, custom text, 0]; for any other window, or when
// no item is hit, [0]. The array is emptied first.
void ZELTreeViewHitTestArray(JSARRAY* array, HWND window);
