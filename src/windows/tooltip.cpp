// Setting program windows up and the tracking tips' window procedure; see tooltip.h.
#include "windows/tooltip.h"

#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/gdi.h>

#include <cstdlib>
#include <string>

#include "base/lockedptr.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/handles.h"
#include "package/definitions.h"
#include "paint/drawing.h"
#include "windows/skinstate.h"
#include "windows/subclass.h"
#include "windows/windowfunctions.h"

namespace {

constexpr UINT kFrameChanged = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED;
constexpr DWORD kTipStyle = WS_POPUP | TTS_NOANIMATE | TTS_ALWAYSTIP;

bool HasTips(const ZELBASESKIN* skin) {
  if (!skin) return false;
  for (const SkinLayer& layer : skin->layers)
    if (!layer.tip.empty()) return true;
  return false;
}

// The face of the text layer of the skin's state in force ("" without one).
std::string StateFace(ZELBASESKIN* skin) {
  if (!skin) return {};
  const SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
  if (!state || state->textLayer < 0 || state->textLayer >= kSkinLayers) return {};
  const SkinArea& area = skin->layers[state->textLayer].client;
  return area.hasFont ? area.font.face : std::string();
}

// The window font: as high as the default GUI font's text, in the skin's face.
void MakeWindowFont(HWND window, ZELBASEWINDOW* record, ZELBASESKIN* skin) {
  if (!SendMessageA(window, WM_GETFONT, 0, 0))
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  // Measured on the screen: the metrics are the same, and the window, still being set up, needs
  // no pixels yet.
  TEXTMETRICA metrics{};
  if (HDC dc = GetDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  const std::string face = StateFace(skin);
  HFONT font = CreateFontA(-metrics.tmHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEVICE_PRECIS, CLIP_DEFAULT_PRECIS, 5, DEFAULT_PITCH, face.c_str());
  if (!font) return;
  if (record->font) DeleteObject(record->font);
  record->font = font;
}

// The tip's handle record behind "ZELHANDLE::TOOLTIP", empty when it is no tip's.
LockedPtr<ZELHandleRecord> TipRecord(HWND window) {
  LockedPtr<ZELHandleRecord> record;
  const auto weakId = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(GetPropExt(window, "ZELHANDLE::TOOLTIP")));
  if (weakId) record.AssignTemp(LockedPtrFromWeakId<ZELHandleRecord>(weakId));
  if (record.IsSet() && record->kind != ZELHANDLE_TIP) record = LockedPtr<ZELHandleRecord>();
  return record;
}

void DrawCloseMark(HWND window, const ZELHandleRecord& tip) {
  RECT frame{};
  GetWindowRect(window, &frame);
  RECT text = frame;
  SendMessageA(window, TTM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&text));
  OffsetRect(&text, -frame.left, -frame.top);
  const LONG height = frame.bottom - frame.top;
  const auto bubble =
      static_cast<DWORD>(SendMessageA(window, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(tip.object)));
  RECT mark{text.left, text.top + height - HIWORD(bubble), static_cast<LONG>(LOWORD(bubble)) - text.left,
            height - text.top};
  HDC dc = GetDC(window);
  if (!dc) return;
  const auto color = static_cast<COLORREF>(SendMessageA(window, TTM_GETTIPTEXTCOLOR, 0, 0));
  SetTextColor(dc, color);
  SetBkColor(dc, color);
  SetBkMode(dc, TRANSPARENT);
  HFONT font = CreateFontA(-GetSystemFontSize(), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEVICE_PRECIS, CLIP_DEFAULT_PRECIS, 5, DEFAULT_PITCH, GetSystemFontName());
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  DrawTextA(dc, "x", -1, &mark, DT_RIGHT);
  if (font) {
    SelectObject(dc, old);
    DeleteObject(font);
  }
  ReleaseDC(window, dc);
}

// A click on a tip that stays: the page of the tip's container hears of it with a new handle of the
// tip (a click still waiting for delivery is replaced).
void TellClick(HWND window, const ZELHandleRecord& tip) {
  HWND top = GetTopLevelWindowExt(tip.hostChild);
  HWND host = top ? GetDlgItem(top, 2000) : nullptr;
  ZELContainerPtr container = host ? ZELGetBaseContainerPtr(host) : ZELContainerPtr();
  if (!container.IsSet()) return;
  CZELDispatchEx* handle = ZELHandleCreateTip(window, tip.object, tip.tipFlags, container);
  if (!handle) return;
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_DISPATCH;
  argument.pdispVal = static_cast<IDispatch*>(static_cast<IDispatchEx*>(handle));
  handle->AddRef();  // (the delivery clears the argument)
  ZELDeliverAPC(container->window, "ZELOnToolTipClick", nullptr, ZELPageContainerOf(container), &argument, nullptr,
                ZELAPC_COALESCE, nullptr, 0, nullptr);
  handle->Release();
}

}  // namespace

BOOL ZELCreateWindowTooltip(HWND window, const char* title, ZELBASESKIN* skin) {
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return FALSE;
  const DWORD flags = record->flags;
  LONG style = GetWindowLongA(window, GWL_STYLE);
  style = (style & ~static_cast<LONG>(WS_CAPTION)) | WS_SYSMENU;
  if (flags & (ZELWF_ALLOWSMAXIMIZE | ZELWF_ALLOWSRESIZEGRIP)) style |= WS_THICKFRAME;
  if (flags & ZELWF_ALLOWSMINIMIZE) style |= WS_MINIMIZEBOX;
  if (flags & ZELWF_ALLOWSMAXIMIZE) style |= WS_MAXIMIZEBOX;
  SetWindowLongA(window, GWL_STYLE, style);
  // (The program window class has no CS_HREDRAW or CS_VREDRAW to remove. A window denied closing
  // at creation keeps that apart from the close lock, so no lock is raised for it here.)
  LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  if (flags & ZELWF_SYSTEMAPPWINDOW) {
    exStyle = (exStyle | WS_EX_APPWINDOW) & ~static_cast<LONG>(WS_EX_TOOLWINDOW);
  } else {
    exStyle = (exStyle | WS_EX_TOOLWINDOW) & ~static_cast<LONG>(WS_EX_APPWINDOW);
  }
  SetWindowLongA(window, GWL_EXSTYLE, exStyle);
  MakeWindowFont(window, record.get(), skin);
  if (title) ZELSetWindowTitleText(title, window);
  EnumChildWindows(window, ZELEnumChildControlsProc, 1);
  ZELSkinFitWindow(window, 1, skin);
  SetWindowPosExt(window, nullptr, 0, 0, 0, 0, kFrameChanged);
  if (!skin || !skin->source.description) ZELWindowSetSystemFrame(flags, window);
  if (HasTips(skin)) {
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, kTipStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (tip) {
      SetWindowTextA(tip, nullptr);
      record->toolTip = tip;
      TooltipAddWindow(window, tip);
    }
  }
  record->currentTool = 0;
  return TRUE;
}

LONG ZELWindowSetSystemFrame(DWORD flags, HWND window) {
  if (!ZELGetWindowParam(window).IsSet() || (flags & 0x400)) return 0;
  LONG style = GetWindowLongA(window, GWL_STYLE) | WS_CAPTION;
  style = (flags & ZELWF_ALLOWSMINIMIZE) ? style | WS_MINIMIZEBOX : style & ~static_cast<LONG>(WS_MINIMIZEBOX);
  style = (flags & ZELWF_ALLOWSMAXIMIZE) ? style | WS_MAXIMIZEBOX : style & ~static_cast<LONG>(WS_MAXIMIZEBOX);
  style = (flags & ZELWF_DENYCLOSE) ? style & ~static_cast<LONG>(WS_SYSMENU) : style | WS_SYSMENU;
  SetWindowLongA(window, GWL_STYLE, style);
  SetWindowPosExt(window, nullptr, 0, 0, 0, 0, kFrameChanged);
  // The client area stays where it was: the window grows by its new frame on every side.
  RECT rect{};
  WINDOWINFO info{};
  info.cbSize = sizeof info;
  if (GetWindowRect(window, &rect) && GetWindowInfo(window, &info)) {
    rect.left -= std::abs(info.rcClient.left - info.rcWindow.left);
    rect.top -= std::abs(info.rcClient.top - info.rcWindow.top);
    rect.right += std::abs(info.rcWindow.right - info.rcClient.right);
    rect.bottom += std::abs(info.rcWindow.bottom - info.rcClient.bottom);
    SetWindowPosExt(window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, SWP_NOZORDER);
  }
  return 1;
}

void ZELSkinFitWindow(HWND window, int mode, ZELBASESKIN* skin) {
  if (mode != 1 || !skin || (GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) return;
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return;
  DeflateRectByMargins(&rect, &skin->frame.work.rect);
  SetWindowPosExt(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                  SWP_NOSENDCHANGING | SWP_NOZORDER | SWP_NOMOVE);
  // A heap envelope: only a live heap block is taken for one (a stack envelope was never freed and
  // kept the window's skin alive after the window).
  ZELCCMARSHAL* envelope = ZELGetWindowBlockSkin(window).Marshal(0);
  EnumChildWindows(window, ZELSkinChildPlacementProc, reinterpret_cast<LPARAM>(envelope));
  ZELCCMarshalFree<ZELBASESKIN>(envelope);
}

LRESULT CALLBACK ZELToolTipWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto old = reinterpret_cast<WNDPROC>(GetPropExt(window, "OLDWNDPROC"));
  const LockedPtr<ZELHandleRecord> tip = TipRecord(window);
  const auto handOn = [&] {
    return old ? CallWindowProcA(old, window, message, wParam, lParam)
               : DefWindowProcA(window, message, wParam, lParam);
  };
  if (!tip.IsSet()) return handOn();
  switch (message) {
    case WM_PAINT: {
      const LRESULT painted = handOn();
      if (tip->tipFlags & ZELTIP_CLOSEMARK) DrawCloseMark(window, *tip.get());
      return painted;
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATEANDEAT;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (tip->tipFlags & ZELTIP_HIDEONCLICK) {
        POINT cursor{};
        GetCursorPos(&cursor);
        cursor.x -= 5;
        cursor.y -= 5;
        RECT frame{};
        GetWindowRect(window, &frame);
        if (cursor.x >= frame.left && cursor.x <= frame.right && cursor.y >= frame.top && cursor.y <= frame.bottom)
          SendMessageA(window, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(tip->object));
        return 1;
      }
      TellClick(window, *tip.get());
      return handOn();
    default:
      return handOn();
  }
}
