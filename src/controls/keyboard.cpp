#include "controls/keyboard.h"

BOOL ZELControlKeyHandler(HWND, UINT, WPARAM, LPARAM, WNDPROC, LRESULT* result) {
  *result = 1;
  return FALSE;
}
