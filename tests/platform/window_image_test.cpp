// A window painted with GDI and GDI+ (gradient, rounded frame, icon, two lines of text), saved by
// ZelccSaveWindowImage, against the stored picture within a tolerance. ZELCC_UPDATE_GOLDEN=1
// writes the stored picture anew.
#include <platform/gdiplus.h>

#include "golden_support.h"
#include "platform/gdi_support.h"

namespace {

using namespace Gdiplus;

LRESULT CALLBACK GoldenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  // Colours have 16 bits a channel with the value in the high byte: from RGB(192, 216, 255) at row
  // 0 to white at row 24.
  TRIVERTEX v[2] = {{0, 0, 0xC000, 0xD800, 0xFF00, 0xFF00}, {160, 24, 0xFF00, 0xFF00, 0xFF00, 0xFF00}};
  GRADIENT_RECT band{0, 1};
  GradientFill(dc, v, 2, &band, 1, GRADIENT_FILL_RECT_V);
  {
    // This Graphics ends with its block, so GDI+ is done with the DC before GDI draws on it again.
    Graphics g(dc);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    GraphicsPath frame;
    const REAL d = 16;
    // Four quarter circles of radius 8, clockwise from the top left; the path joins them with
    // straight lines. The right ones start at 156 - 16 = 140 and so end at 156.
    frame.AddArc(4.0f, 4.0f, d, d, 180, 90);
    frame.AddArc(156 - d, 4.0f, d, d, 270, 90);
    frame.AddArc(156 - d, 86 - d, d, d, 0, 90);
    frame.AddArc(4.0f, 86 - d, d, d, 90, 90);
    frame.CloseFigure();
    Pen pen(Color(255, 30, 60, 140), 2);
    g.DrawPath(&pen, &frame);
  }
  DrawIcon(dc, 12, 34, LoadIconA(nullptr, IDI_INFORMATION));
  HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(20, 20, 20));
  RECT text{50, 34, 156, 80};
  DrawTextA(dc, "Window surfaces\r\nwith GDI and GDI+", -1, &text, DT_LEFT);
  // The font must leave the DC before it is deleted.
  SelectObject(dc, old);
  DeleteObject(font);
  EndPaint(window, &ps);
  return 0;
}

TEST(WindowImage, PaintedWindowMatchesItsStoredPicture) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = GoldenProc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "GoldenWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "GoldenWindow", "", WS_VISIBLE, 0, 0, 160, 90, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // GoldenProc must have painted by the time the picture is compared.
  gdi_test::Pump();
  golden_test::ExpectWindowPicture(w, "window.png", 40);
  DestroyWindow(w);
}

}  // namespace
