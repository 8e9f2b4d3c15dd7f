// What the container window procedure does with the painting, mouse, cursor, hit-test and
// check-state messages of the windows it subclasses: owner painting through a memory DC (skins,
// the top-level skin behind transparent windows, statics' icons, bitmaps and text, skinned
// headers), the background rules of the painting-mode properties, hit tests that hand the frame's
// edges to the top-level window, page mouse input turned into script events and window dragging,
// the tree view's wheel, and the check state of program-drawn buttons. Window properties are read
// only on windows of this process.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "paint/drawing.h"
#include "paint/skin.h"
#include "windows/containerproc.h"

// The handler the container window procedure calls for these messages (installed with the paint
// services): TRUE with the result when it consumed the message.
BOOL ZELContainerPaintMessage(const ZELContainerMessage& message, LRESULT* result);

// The sizing code of a point (screen coordinates; -1 takes the cursor's) on the window: the first
// layer of its skin's current state decides by its resize edges (1 left, 2 top, 4 right, 8 bottom)
// and border width m which edge or corner of the frame the point is on; an edge counts only when
// the point m pixels further out lies outside the window, a corner only when both of its edges do.
// HTLEFT ... HTBOTTOMRIGHT, or 0 (also without a window record or resize edges).
LRESULT ZELSkinHitTest(LONG x, HWND window, LONG y);

// Whether the mouse moved far enough from the press point (3 pixels in either direction, primary
// button held) to start a drag. The press point is reset to -1/-1 when the button is up or the
// threshold was passed.
BOOL ZELDragThresholdPassed(LONG* pressX, LONG* pressY);
// Moves the window's top-level window with the mouse: the capture goes and a caption press and
// release at the cursor follow. With `from` (screen coordinates, the press that began the drag)
// the window follows the mouse from there, so the pixels of the drag threshold are not lost.
void ZELStartWindowDrag(HWND window, const POINT* from = nullptr);

// Checked: "checked" = 1 and, with a skin, the skin state "selected"; unchecked: no "checked" and
// the skin state "default".
void ZELWindowSetChecked(HWND window, BOOL checked);

// Draws the window's text as markup in the rectangle with the font and colour; the window's text
// output manager is made on first use.
BOOL ZELWindowDrawText(HWND window, HDC dc, RECT rect, const char* face, int size, int weight, DWORD color);
// A plain text written as markup that draws it unchanged: backslashes and brackets escaped, line
// ends as line breaks. Windows marked "PLAIN" draw their text so.
std::string ZELPlainTextAsMarkup(const std::string& text);

// Paints one header item (-1: the space after the last) with the header's skin in its state under
// the cursor. FALSE without a skin.
BOOL ZELHeaderDrawItem(HWND header, const RECT* item, HDC dc, int index);

// A 32-bit memory DC of a size, like the given DC; `dc` is null when it could not be made.
struct ZELMemoryPaint {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  ZELMemoryPaint(HDC like, LONG width, LONG height) {
    if (width <= 0 || height <= 0) return;
    dc = CreateCompatibleDC(like);
    bitmap = dc ? CreateDIBSection32(like, width, height) : nullptr;
    if (!bitmap) {
      if (dc) DeleteDC(dc);
      dc = nullptr;
      return;
    }
    old = SelectObject(dc, bitmap);
  }
  // Starts the picture from what the DC shows there, so that what a window leaves unpainted
  // (a transparent control over an unskinned window) keeps its background instead of black.
  void CopyFrom(HDC source, LONG width, LONG height) {
    if (dc) BitBlt(dc, 0, 0, width, height, source, 0, 0, SRCCOPY);
  }
  ~ZELMemoryPaint() {
    if (!dc) return;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  ZELMemoryPaint(const ZELMemoryPaint&) = delete;
  ZELMemoryPaint& operator=(const ZELMemoryPaint&) = delete;
};

// Leaves the skin's content rectangle (the rectangle less the frame margins) out of the DC's clip.
void ZELSkinClipContent(HDC dc, const RECT* rect, ZELBASESKIN* skin);
