#include "controls/treeview.h"

LRESULT TreeViewMouseMessage(UINT message, HWND tree, WNDPROC previous, WPARAM wParam, LPARAM lParam) {
  return previous ? CallWindowProcA(previous, tree, message, wParam, lParam)
                  : DefWindowProcA(tree, message, wParam, lParam);
}

LRESULT TreeViewExpandItem(HWND tree, HTREEITEM item, UINT action) {
  return SendMessageA(tree, TVM_EXPAND, action, reinterpret_cast<LPARAM>(item));
}

void TreeViewPrepare(HWND) {}

LRESULT TreeViewNotify(CZELBehavior*, NMHDR*, HWND) {
  return 0;
}

LRESULT TreeViewBeginLabelEdit(HWND, HWND, DWORD, const char*) {
  return 0;
}
