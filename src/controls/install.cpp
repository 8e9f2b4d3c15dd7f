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
  ZELSetWindowServices(&services);
}
