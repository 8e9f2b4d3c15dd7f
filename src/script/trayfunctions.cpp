/*
 * Lets page script put icons into the notification area and show tracking tooltips, and hands both
 * to script as handles. Creating and modifying an icon share one routine that fills the record's
 * NOTIFYICONDATAA from the arguments given and passes it to the shell, so a modification starts
 * from what earlier calls left in that block. A tip is a tooltip window with one TOOLINFOA on the
 * heap; its handle record leads the later show, hide and destroy calls back to both. Apart from
 * destroying an icon, which answers a plain number, the calls report through a ZELAnswer that is
 * marked as succeeded only where the work was done.
 */
#include "script/trayfunctions.h"

#include <platform/commctrl.h>
#include <platform/gdi.h>
#include <platform/shell.h>
#include <platform/windowing.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/args.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/messages.h"
#include "base/timers.h"
#include "browser/basecontainer.h"
#include "browser/handles.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "paint/skin.h"
#include "paint/skindraw.h"
#include "paint/skinimages.h"
#include "script/arguments_internal.h"
#include "windows/notifyicon.h"
#include "windows/tooltip.h"

namespace {

// An argument that script gave (VT_EMPTY leaves its part of the icon unchanged).
bool Given(DISPPARAMS* params, UINT index) {
  // References to variants are followed to the value itself, so a reference to an empty variable
  // counts as not given, just like a missing argument. An empty string does count as given;
  // callers test for that themselves.
  const VARIANT* value = ZELArgument(params, index);
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  return value && value->vt != VT_EMPTY;
}

// Keeps at most capacity - 1 bytes and always writes the terminator: a field of 64 bytes takes 63
// of text. The capacity must be at least 1, since the subtraction would wrap at 0.
void CopyCut(char* field, size_t capacity, const std::string& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  memcpy(field, text.data(), n);
  field[n] = 0;
}

// Removes one pair of equal quotes and nothing else. The size test keeps a lone quote, which would
// otherwise match itself as both front and back. Blanks are not trimmed first, so a quoted text
// after a space keeps its quotes.
std::string Unquoted(std::string text) {
  if (text.size() >= 2 &&
      ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
    return text.substr(1, text.size() - 2);
  return text;
}

// The icon of an image file at the notification area's size: an icon file gives its icon, a
// picture becomes an opaque icon.
HICON IconOfFile(const std::string& path) {
  ZELBitmapPtr image;
  SKINLoadImage(path.c_str(), &image, 16, nullptr, nullptr);
  if (!image.IsSet() || !image->handle) return nullptr;
  // A width of 0 marks an image whose handle is an icon rather than a bitmap. The copy belongs to
  // the caller, who must destroy it.
  if (image->width == 0) return static_cast<HICON>(CopyImage(image->handle, IMAGE_ICON, 0, 0, 0));
  HBITMAP mask = CreateBitmap(image->width, image->height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, static_cast<HBITMAP>(image->handle)};
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies both bitmaps, so the mask is deleted whether or not an icon came of
  // it. The colour bitmap still belongs to the image.
  if (mask) DeleteObject(mask);
  return icon;
}

// Writes the parts the call gives into the icon's data block and hands it to the shell.
BOOL Publish(ZELNotifyIconRecord* record, DISPPARAMS* params, DWORD message) {
  NOTIFYICONDATAA* d = record->data;
  d->cbSize = 488;
  d->hWnd = GetZELMainWindow();
  d->uID = record->id;
  // The flags start afresh on each call. Parts set by an earlier call stay in the block, but the
  // shell is told to take only those this call adds.
  d->uFlags = NIF_MESSAGE;
  d->uCallbackMessage = CMSG_NOTIFICATIONAREADUMMY;
  d->uVersion = NOTIFYICON_VERSION;
  if (Given(params, 1)) {
    HeapBlockPtr<char> picture(ZELVariantToFilePath(ZELArgument(params, 1)));
    const std::string path = picture ? picture.get() : "";
    if (!path.empty()) {
      // A picture that cannot be loaded leaves the previous one.
      if (HICON icon = IconOfFile(path)) {
        // The record owns its icon. The old one is destroyed only when a new one has been loaded
        // to take its place.
        if (d->hIcon) DestroyIcon(d->hIcon);
        d->hIcon = icon;
        d->uFlags |= NIF_ICON;
      }
    }
  }
  if (Given(params, 2)) {
    const std::string tip = ZELArgumentText(params, 2);
    if (!tip.empty()) {
      d->uFlags |= NIF_TIP;
      // Macros are expanded before the cut, so the field's limit applies to the text the user will
      // see.
      CopyCut(d->szTip, sizeof d->szTip, ExpandMacrosText(tip));
    }
  }
  if (Given(params, 3)) {
    d->uFlags |= NIF_INFO;
    d->dwInfoFlags = static_cast<DWORD>(ZELArgumentInt(params, 5));
    const std::string balloon = ZELArgumentText(params, 3);
    if (!balloon.empty()) {
      // The first comma parts title from text: 'Mail','3 new' gives the title Mail and the text 3
      // new. Without a comma, substr takes everything as the title and the text is empty.
      const size_t comma = balloon.find(',');
      const std::string title = ExpandMacrosText(Unquoted(balloon.substr(0, comma)));
      const std::string text = comma == std::string::npos ? "" : ExpandMacrosText(Unquoted(balloon.substr(comma + 1)));
      CopyCut(d->szInfoTitle, sizeof d->szInfoTitle, title);
      CopyCut(d->szInfo, sizeof d->szInfo, text);
    }
    d->uTimeout = Given(params, 4) ? static_cast<UINT>(ZELArgumentInt(params, 4)) : 0;
  }
  return Shell_NotifyIconA(message, d);
}

// The container's window as a 32-bit value, or 0 for an icon made without a container. Window
// handles carry no more than 32 significant bits, so the cast loses nothing.
DWORD OwnerWord(const ZELNotifyIconRecord* record) {
  return record->container.IsSet() ? static_cast<DWORD>(reinterpret_cast<UINT_PTR>(record->container->window)) : 0;
}

// The live icon behind a kind-18 handle argument (null for anything else).
ZELNotifyIconRecord* IconOfHandle(DISPPARAMS* params) {
  // The handle holds an id, not a pointer, and the record is looked up on every call. A handle
  // that outlives its icon therefore ends in null here instead of reaching a freed record.
  LockedPtr<ZELHandleRecord> handle = ZELHandleFromVariant(ZELArgument(params, 0));
  if (!ZELHandleCheckType(handle, ZELHANDLE_NOTIFYICON)) return nullptr;
  ZELNotifyIconRecord* record = ZELNotifyIconFind(ZELNotifyIconIdOfHandleValue(handle->object));
  return record && record->data ? record : nullptr;
}

// Answers an unset pointer unless the handle is a tip that still has its TOOLINFOA. One IsSet test
// thus entitles the callers to use both the record and its object.
LockedPtr<ZELHandleRecord> TipOfHandle(DISPPARAMS* params) {
  LockedPtr<ZELHandleRecord> handle = ZELHandleFromVariant(ZELArgument(params, 0));
  return ZELHandleCheckType(handle, ZELHANDLE_TIP) && handle->object ? handle : LockedPtr<ZELHandleRecord>();
}

// For a tip, the record's owner field holds the tooltip window itself, kept as a number.
HWND TipWindow(const ZELHandleRecord& tip) {
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(tip.owner));
}

// Strips spaces and tabs from both ends. Text of nothing else returns early, because substr would
// throw if it were given npos as its start.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "icon word, title": the first comma outside quotes splits them.
void SplitTitle(const std::string& text, int* icon, std::string* title) {
  // Quotes only protect commas and stay in the title. "warning, Disk full" gives icon 2 and the
  // title Disk full; an unknown word before the comma is dropped and gives icon 0.
  bool quoted = false;
  size_t comma = std::string::npos;
  for (size_t i = 0; i < text.size() && comma == std::string::npos; ++i) {
    if (text[i] == '"')
      quoted = !quoted;
    else if (text[i] == ',' && !quoted)
      comma = i;
  }
  *icon = 0;
  // Without a splitting comma the whole text is the title, untrimmed, even if it is just the word
  // info.
  if (comma == std::string::npos) {
    *title = text;
    return;
  }
  const std::string word = Trim(text.substr(0, comma));
  if (!strcasecmp(word.c_str(), "info"))
    *icon = 1;
  else if (!strcasecmp(word.c_str(), "warning"))
    *icon = 2;
  else if (!strcasecmp(word.c_str(), "error"))
    *icon = 3;
  *title = Trim(text.substr(comma + 1));
}

}  // namespace

// The owner is optional: without a first argument it stays unset. The record joins the list only
// after the shell has taken the icon, so a refused icon leaves just the record to free.
HRESULT ZELNACreate(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  ZELContainerPtr owner;
  if (const VARIANT* a1 = ZELArgument(params, 0)) ZELBaseContainerFromVariant(&owner, *a1);
  ZELNotifyIconRecord* record = ZELNotifyIconRecordNew(owner);
  if (!record) return answer.Out(result);
  if (!Publish(record, params, NIM_ADD)) {
    NotifyIconRecordFree(record);
    return answer.Out(result);
  }
  ZELNotifyIconListAdd(record);
  ZELHandlePushNotifyIcon(ZELNotifyIconHandleValue(record->id), OwnerWord(record), answer.Succeed());
  return answer.Out(result);
}

// Takes the same arguments as ZELNACreate except that the first is the icon's handle. The answer
// carries a handle for the same id, so older handles go on working.
HRESULT ZELNAModify(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  ZELNotifyIconRecord* record = IconOfHandle(params);
  if (!record || !Publish(record, params, NIM_MODIFY)) return answer.Out(result);
  ZELNotifyIconListAdd(record);
  ZELHandlePushNotifyIcon(ZELNotifyIconHandleValue(record->id), OwnerWord(record), answer.Succeed());
  return answer.Out(result);
}

HRESULT ZELNADestroy(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  // The handles keep the icon's id, which finds nothing once the record is gone.
  ZELNotifyIconRecord* record = IconOfHandle(params);
  if (record) NotifyIconRecordFree(record);
  ZELSetVariantInt(result, record ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
  return S_OK;
}

HRESULT ZELCreateTip(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  HWND host = ZELGetBrowserHostWindow(object->owner);
  ZELContainerPtr container = host ? ZELGetBaseContainerPtr(host) : ZELContainerPtr();
  if (!container.IsSet()) return answer.Out(result);
  const auto flags = static_cast<DWORD>(ZELArgumentInt(params, 0));
  const DWORD style = (flags & 1) ? 0x80000051 : 0x80000011;
  HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, style, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!tip) return answer.Out(result);
  // The tool block outlives this call because ZELShowTip changes it and sends it again. It stays
  // allocated until ZELDestroyTip frees it.
  auto* tool = static_cast<TOOLINFOA*>(HeapAllocExt(sizeof(TOOLINFOA)));
  tool->cbSize = sizeof(TOOLINFOA);
  tool->uFlags = TTF_TRACK;
  tool->hwnd = host;
  // The control finds a tool by hwnd and uId together. The block's own address serves as the id,
  // so neither field may change while the tip exists.
  tool->uId = reinterpret_cast<UINT_PTR>(tool);
  SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(tool));
  // Setting a maximum width is what makes the control honour line breaks in the text. ZELShowTip
  // can set a narrower one.
  SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, GetSystemMetrics(SM_CXSCREEN));
  CZELDispatchEx* handle = ZELHandleCreateTip(tip, tool, flags, container);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DISPATCH;
  value.pdispVal = static_cast<IDispatch*>(static_cast<IDispatchEx*>(handle));
  // The variant only borrows the handle to look up its record. It adds no reference and so must
  // not be cleared.
  LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(&value);
  // Both properties are in place before the window procedure is swapped, so they can be read from
  // the first message the new procedure receives.
  SetPropA(tip, "OLDWNDPROC", reinterpret_cast<HANDLE>(GetWindowLongPtrA(tip, GWLP_WNDPROC)));
  SetPropA(tip, "ZELHANDLE::TOOLTIP", reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(LockedPtrGetWeakId(record))));
  SetWindowLongPtrA(tip, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ZELToolTipWndProc));
  JSArrayPushDispatch(answer.Succeed(), static_cast<IDispatchEx*>(handle));
  handle->Release();
  return answer.Out(result);
}

HRESULT ZELShowTip(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  LockedPtr<ZELHandleRecord> tip = TipOfHandle(params);
  if (!tip.IsSet()) return answer.Out(result);
  HWND window = TipWindow(*tip.get());
  auto* tool = static_cast<TOOLINFOA*>(tip->object);
  POINT at{};
  GetCursorPos(&at);
  const LONG x = ZELArgumentInt(params, 3), y = ZELArgumentInt(params, 4);
  // Each coordinate stands alone: x = -1 with y = 200 puts the tip at the cursor's column and row
  // 200. As a result -1 cannot be used as a real position.
  if (x != -1) at.x = x;
  if (y != -1) at.y = y;
  // Unless bit 1 of the tip's flags is set, the tip takes its colours from the skin of the host's
  // child window, with the disabled text colour while that window is disabled.
  if (!(tip->tipFlags & 2)) {
    ZELSkinPtr skin;
    if (tip->hostChild && ZELGetWindowSkin(tip->hostChild, &skin) && skin.IsSet()) {
      const bool enabled = IsWindowEnabled(tip->hostChild);
      const DWORD back = SKINGetBackColor(skin.get(), 0, 0);
      const DWORD fore = enabled ? SKINGetForeColor(0, skin.get(), 0) : SKINGetDisabledColor(skin.get());
      SendMessageA(window, TTM_SETTIPBKCOLOR, back & 0xFFFFFF, 0);
      SendMessageA(window, TTM_SETTIPTEXTCOLOR, fore & 0xFFFFFF, 0);
    }
  }
  int icon = 0;
  std::string title;
  SplitTitle(ZELArgumentText(params, 1), &icon, &title);
  // The width is optional. A value below 1 sends nothing, so the limit from an earlier call or
  // from creation stays in force.
  const LONG width = ZELArgumentCount(params) >= 6 ? ZELArgumentInt(params, 5) : -1;
  if (width >= 1) SendMessageA(window, TTM_SETMAXTIPWIDTH, 0, width);
  SendMessageA(window, TTM_SETTITLEA, static_cast<WPARAM>(icon), reinterpret_cast<LPARAM>(title.c_str()));
  // The block owns its text: the previous copy is freed before the new one replaces it, and
  // ZELDestroyTip frees the last.
  HeapFreeExt(tool->lpszText);
  tool->lpszText = StrDupExt(ZELArgumentText(params, 2).c_str());
  SendMessageA(window, TTM_SETTOOLINFOA, 0, reinterpret_cast<LPARAM>(tool));
  // The position is set before the tip is activated, so it appears in place instead of jumping
  // there.
  SendMessageA(window, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
  SendMessageA(window, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(tool));
  answer.Succeed();
  return answer.Out(result);
}

HRESULT ZELHideTip(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  LockedPtr<ZELHandleRecord> tip = TipOfHandle(params);
  if (!tip.IsSet()) return answer.Out(result);
  SendMessageA(TipWindow(*tip.get()), TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(tip->object));
  answer.Succeed();
  return answer.Out(result);
}

HRESULT ZELDestroyTip(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  LockedPtr<ZELHandleRecord> tip = TipOfHandle(params);
  if (!tip.IsSet()) return answer.Out(result);
  DestroyWindow(TipWindow(*tip.get()));
  // The tool pointer is read before the handle is closed, since the record is not to be relied on
  // afterwards. The block is freed last, when the window that used it is gone, and also when
  // closing the handle fails.
  auto* tool = static_cast<TOOLINFOA*>(tip->object);
  if (ZELHandleClose(TRUE, tip)) answer.Succeed();
  HeapFreeExt(tool->lpszText);
  HeapFreeExt(tool);
  return answer.Out(result);
}

void ZELRegisterTrayFunctions() {
  ZELNotifyIconInstall();
}
