// Message box placement: centred on the owner, then pulled back inside the work area so that no
// part of the box ends up off screen.
#include "windows/msgboxplace.h"

#include "base/windowext.h"
#include "windows/windowops.h"

BOOL IsMessageBoxRecord(const void* record) {
  return IsValidTaggedRecord(static_cast<const ZELMESSAGEBOX*>(record), ZELMESSAGEBOX_TAG);
}

BOOL MessageBoxPlaceOnOwner(HWND box, HWND owner, DWORD flags) {
  if (!owner) return ZELCenterWindow(box, flags);
  RECT boxRect{0, 0, 0, 0}, ownerRect{0, 0, 0, 0};
  GetWindowRect(box, &boxRect);
  GetWindowRect(owner, &ownerRect);
  const LONG w = boxRect.right - boxRect.left, h = boxRect.bottom - boxRect.top;
  LONG x = (ownerRect.right - ownerRect.left - w) / 2;
  LONG y = (ownerRect.bottom - ownerRect.top - h) / 2;
  if (GetPropExt(box, "MESSAGEBOX::CHILDMODAL")) {
    if (x < 0) x = 0;
  } else {
    x += ownerRect.left;
    y += ownerRect.top;
    SIZE end{0, 0};
    GetMonitorWorkAreaEnd(&end, box);  // the screen size when no monitor answers
    if (x + w >= end.cx) x = end.cx - w;
    if (y + h >= end.cy) y = end.cy - h;
    if (x < 0) x = 0;
  }
  if (y < 0) y = 0;
  SetWindowPosExt(box, nullptr, x, y, w, h, SWP_NOZORDER);
  if (!(flags & MSGBOXPLACE_KEEPHIDDEN) && !IsWindowVisible(box)) ShowWindowExt(box, SW_SHOW);
  return TRUE;
}
