// The record behind every item of a page's tree-view control (the item's lParam). The tree behavior
// fills the record; the host reads it when it tells a page which item lies under the cursor.
#pragma once

#include <platform/commctrl.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/heap.h"
#include "base/windowext.h"


struct ZELTVItem;
// Zeroes the tag area, the texts and the colours, writes the tag and sets button, image and indent.
void ZELTVItemInit(ZELTVItem* record);

struct ZELTVItem {
  ZELTVItem() { ZELTVItemInit(this); }

  char tag[65];  // "+ZELTVITEM"
  LONG reserved;
  HTREEITEM item;    // the item's own handle
  void* expandos;    // named values of the item, made on first use
  void* textLayout;  // the layout of the item's rich text
  LONG rootMark;     // the hidden root item
  LONG spacerMark;   // the spacer item at the end
  LONG pictureMode;
  LONG style;
  SizedBuffer description;
  SizedBuffer customText;  // what the item's events give page script
  SizedBuffer stringId;
  LONG colours[9][5];
  void* imageList;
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
