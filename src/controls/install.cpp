#include "controls/install.h"

#include <platform/win32.h>

#include "base/windowext.h"
#include "controls/keyboard.h"
#include "controls/listview.h"
#include "controls/notify.h"
#include "controls/treeview.h"
#include "windows/windowservices.h"

namespace {

BOOL Notify(HWND window, WPARAM /*wParam*/, LPARAM lParam, LRESULT* result) {
  BOOL handled = FALSE;
  BOOL answered = FALSE;
  *result = ZELControlNotifyEx(reinterpret_cast<NMHDR*>(lParam), &handled, window, &answered);
  return handled || answered;
}

BOOL Mouse(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC previous, LRESULT* result) {
  switch (GetControlKind(window)) {
    case ZELCONTROL_LISTVIEW:
      // The list takes its left button; everything else keeps the container's handling.
      if (message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK) return FALSE;
      *result = ListViewMouseMessage(previous, window, message, wParam, lParam);
      return TRUE;
    case ZELCONTROL_TREEVIEW:
      *result = TreeViewMouseMessage(message, window, previous, wParam, lParam);
      return TRUE;
    default:
      return FALSE;
  }
}

DWORD SystemColour(int index) {
  const COLORREF c = GetSysColor(index);
  return 0xFF000000u | static_cast<DWORD>(GetRValue(c)) << 16 | static_cast<DWORD>(GetGValue(c)) << 8 | GetBValue(c);
}

// A tree element's look for the scroll bar drawn beside it and the background below its items: its
// "-zel" scroll colours and back colour; a colour the page did not set is the platform scroll bar's
// (a track of the scroll bar colour, a raised thumb), so the bar shows either way.
BOOL TreeLook(HWND window, ZELBehaviorLook* look) {
  const ZELTreeViewColors* colors = GetControlKind(window) == ZELCONTROL_TREEVIEW ? TreeViewColorsOf(window) : nullptr;
  if (!colors) return FALSE;
  const ColorPair& track = colors->colors[ZELTVC_SCROLLBACK];
  const ColorPair& thumb = colors->colors[ZELTVC_SCROLLTHUMB];
  const ColorPair& back = colors->colors[ZELTVC_BACK];
  look->trackFill = track.firstSet ? track.first : SystemColour(COLOR_SCROLLBAR);
  look->trackBorder = track.secondSet ? track.second : look->trackFill;
  look->thumbFill = thumb.firstSet ? thumb.first : SystemColour(COLOR_3DFACE);
  look->thumbBorder = thumb.secondSet ? thumb.second : thumb.firstSet ? thumb.first : SystemColour(COLOR_3DSHADOW);
  look->cornerRadius = colors->roundCorners;
  look->hasBackground = back.firstSet && back.first ? TRUE : FALSE;
  look->background = back.first;
  return TRUE;
}

BOOL ExpandItem(HWND tree, HTREEITEM item, UINT code) {
  return TreeViewExpandItem(tree, item, code) != 0;
}

}  // namespace

void ZELControlsInstall() {
  ZELWindowServices services = ZELGetWindowServices();
  services.controlNotify = Notify;
  services.controlKey = ZELControlKeyHandler;
  services.listTreeMouse = Mouse;
  services.treeExpandItem = ExpandItem;
  services.treeItemIsHeader = TreeViewItemIsHeader;
  services.behaviorLook = TreeLook;
  ZELSetWindowServices(&services);
}
