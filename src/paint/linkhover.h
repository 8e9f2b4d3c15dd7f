// Links in drawn markup: the per-window text output manager that remembers the highlighted link,
// hit tests on a laid-out text, the hover highlight (hand cursor, repaint of the link's area and a
// 100 ms watch timer that clears it once the cursor has left) and the click action: script links
// run in the page, web and mail links open through the shell.
//
// Everything here runs on the UI thread that owns the window.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "paint/markup.h"

struct ZELTextOutManager {
  HWND window = nullptr;
  RECT hover{0, 0, 0, 0};          // empty when no link is highlighted
  MarkupLayout* layout = nullptr;  // the window's text as last drawn, for hover and clicks
  std::string text;                // what `layout` shows
};

struct TextHoverRecord {
  MarkupLayout* layout = nullptr;
  UINT_PTR timer = 0;
  HWND window = nullptr;
  RECT hover{0, 0, 0, 0};
};

// What the link click needs of the floors above; the window code fills it at start-up. Without
// it script links do nothing.
struct ZELLinkServices {
  // The window a message box's data record (the "MESSAGEBOX::DATA" property) names as its target.
  HWND (*messageBoxTarget)(HANDLE data);
  HWND (*baseContainer)(HWND window);
  BOOL (*runScript)(HWND container, const char* script);
};
void ZELSetLinkServices(const ZELLinkServices* services);

// The hover watch period.
inline constexpr UINT kTextLinkHoverPeriod = 100;

// A new manager stored as the window's "ZELTEXTOUT::MANAGER" property; whoever destroys the
// window frees it (ZELTextOutFreeManager).
ZELTextOutManager* ZELTextOutCreateManager(HWND window);
ZELTextOutManager* ZELTextOutGetManager(HWND window);
// Removes the property and frees the manager with its layout.
void ZELTextOutFreeManager(HWND window);

// Whether the point lies on the item's element (edges inclusive, one pixel beyond the right and
// bottom); among tags only pictures are hit.
BOOL TextLayoutHitElement(const MarkupItem* item, POINT point, const MarkupLayout* layout);
// The first item hit, in list order; null when none.
MarkupItem* TextLayoutElementAtPoint(MarkupLayout* layout, POINT point);
void TextLayoutClearHover(MarkupLayout* layout);
// Unites the boxes of the link's elements (from its first element up to the first one outside a
// link), `top` added to every y (and `left` to every x), and marks them hovered. 1.
BOOL TextLinkUnionRect(LONG link, MarkupLayout* layout, LONG top, RECT* rect, LONG left = 0);
// Mouse-move handling over a text: the point relative to the text's origin, `top` the text's top
// inside the window (and `left` its left, for a text that does not start at the window's left
// edge). 1 when the point is on a link (now highlighted), else 0.
BOOL TextLinkHoverUpdate(MarkupLayout* layout, LONG y, ZELTextOutManager* manager, LONG x, LONG top, LONG left = 0);
// The watch timer's callback: clears the highlight once the cursor has left the window or the
// link.
void CALLBACK TextLinkHoverTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
// Kills the record's timer and frees it; null is fine.
void TextHoverRecordFree(TextHoverRecord* record);
// Frees a layout record's items and its hover record.
void ItemListRecordClear(MarkupLayout* layout);

// The click on a link element. 0 when the item is not part of a link (or its first element is
// gone); otherwise 1, whether the target ran, opened or was ignored: "javascript:"/"js:" targets
// run in the page, "mailto:", "http:", "https:" and "www." targets open through the shell.
BOOL MessageBoxOpenLink(const MarkupItem* item, HWND window, MarkupLayout* layout);
