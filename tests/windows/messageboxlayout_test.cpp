// The message box's layout in numbers on a 1280 x 1024 desktop (unskinned and skinned), its input
// controls, its details window and what it draws.
#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/files.h>
#include <platform/surface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/args.h"
#include "msgboxfixture.h"
#include "package/classfiles.h"
#include "package/definitions.h"
#include "paint/paintutil.h"
#include "paint/skinreader.h"
#include "paint/textout.h"

namespace {

using namespace msgboxtest;

constexpr LONG kScreenW = 1280, kScreenH = 1024;

SIZE Measured(const std::string& text, LONG wrap = 0) {
  RECT r{0, 0, wrap > 0 ? wrap : 32767, 32767};
  ZELTextOutContext blend;
  TextOutContextInit(&blend, nullptr);
  ZELTextOut(nullptr, &blend, text.c_str(), &r, GetSystemFontName(), GetSystemFontSize(), 400, 0xFF000000,
             ZELTEXT_MEASURE | (wrap > 0 ? ZELTEXT_WORDWRAP : 0));
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The client width an unskinned box's caption needs to show the title: the title in bold (in the
// system font or the desktop's DejaVu Sans, whichever is wider) beside the caption's icon and up
// to three buttons, with 4 pixels around each of the five and inside the title's label.
LONG CaptionWidth(const std::string& title) {
  LONG widest = 0;
  for (const char* face : {GetSystemFontName(), "DejaVu Sans"}) {
    RECT r{0, 0, 32767, 32767};
    ZELTextOutContext blend;
    TextOutContextInit(&blend, nullptr);
    ZELTextOut(nullptr, &blend, title.c_str(), &r, face, GetSystemFontSize(), 700, 0xFF000000, ZELTEXT_MEASURE);
    widest = std::max(widest, r.right - r.left);
  }
  return widest + 16 + 3 * 23 + 8 * 4;
}

// A child's rectangle in the box's client coordinates.
RECT InClient(HWND box, int id) {
  RECT r{0, 0, 0, 0};
  HWND child = GetDlgItem(box, id);
  if (!child) return r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

SIZE ClientSize(HWND box) {
  RECT c{};
  GetClientRect(box, &c);
  return SIZE{c.right, c.bottom};
}

LONG Width(const RECT& r) {
  return r.right - r.left;
}
LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

// What a box looked like, read from inside its modal loop before it is cancelled.
struct Look {
  SIZE client{0, 0};
  RECT text{}, input{}, buttons[3]{}, check{}, details{}, image{};
  std::string inputClass;
};

Look Inspect(Box b, const std::function<void(HWND)>& more = nullptr) {
  Look look;
  WhenShown([&](HWND box) {
    look.client = ClientSize(box);
    look.text = InClient(box, ZELMB_TEXT);
    look.input = InClient(box, ZELMB_INPUT);
    for (int i = 0; i < 3; ++i) look.buttons[i] = InClient(box, ZELMB_BUTTON1 + i);
    look.check = InClient(box, ZELMB_CHECKBOX);
    look.details = InClient(box, ZELMB_DETAILS);
    look.image = InClient(box, ZELMB_IMAGE);
    char name[64] = "";
    if (HWND input = GetDlgItem(box, ZELMB_INPUT)) GetClassNameA(input, name, sizeof name);
    look.inputClass = name;
    if (more) more(box);
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Show(b);
  return look;
}

class MessageBoxLayout : public MessageBoxes {};

TEST_F(MessageBoxLayout, UnskinnedBoxInNumbers) {
  ASSERT_EQ(kScreenW, GetSystemMetrics(SM_CXSCREEN));
  const SIZE text = Measured("Mensagem");
  Box b;
  const Look look = Inspect(b);
  // The text at the margins; content at least 100 wide; a 30-pixel button row below the text.
  EXPECT_EQ(4, look.text.left);
  EXPECT_EQ(4, look.text.top);
  EXPECT_EQ(text.cx, Width(look.text));
  EXPECT_EQ(text.cy, Height(look.text));
  EXPECT_EQ(std::max<LONG>(8 + std::max<LONG>(100, text.cx), CaptionWidth("Teste")), look.client.cx);
  // The default image's spacing (4) counts though an unskinned box shows no image.
  EXPECT_EQ(8 + text.cy + 4 + 30, look.client.cy);
  EXPECT_EQ(0, Width(look.image));
  // "OK" is 80 wide and 30 high, from 34 above the bottom, 4 left of the right edge.
  EXPECT_EQ(look.client.cx - 4 - 80, look.buttons[0].left);
  EXPECT_EQ(look.client.cy - 34, look.buttons[0].top);
  EXPECT_EQ(80, Width(look.buttons[0]));
  EXPECT_EQ(30, Height(look.buttons[0]));
}

TEST_F(MessageBoxLayout, LongLabelsAndTextsAreBoundedByTheScreen) {
  const std::string label(150, 'W');
  const LONG labelW = Measured(label).cx + 26;
  ASSERT_GT(labelW + 8, kScreenW * 8 / 10);
  Box wide;
  wide.labels[0] = label.c_str();
  const Look widened = Inspect(wide);
  EXPECT_EQ(labelW, Width(widened.buttons[0]));
  EXPECT_EQ(labelW + 8, widened.client.cx) << "the button sum widens the box beyond 80 % of the screen";

  // A title widens the box for the desktop's caption, up to 80 % of the screen.
  Box titled;
  const std::string title = "Um t\xEDtulo que a legenda do ambiente mostra inteiro";
  titled.title = title.c_str();
  EXPECT_EQ(CaptionWidth(title), Inspect(titled).client.cx);
  const std::string longTitle(120, 'W');
  ASSERT_GT(CaptionWidth(longTitle), kScreenW * 8 / 10 + 8);
  titled.title = longTitle.c_str();
  EXPECT_EQ(kScreenW - kScreenW / 5 + 8, Inspect(titled).client.cx) << "the caption's need is bounded by the screen";

  std::string lines;
  for (int i = 0; i < 120; ++i) lines += "linha[br]";
  ASSERT_GT(Measured(lines).cy, kScreenH - kScreenH / 3);
  Box tall;
  tall.text = lines.c_str();
  EXPECT_EQ(kScreenH - kScreenH / 3, Height(Inspect(tall).text)) << "cut at 2/3 of the screen height";
  DefineMacro("zelmbheight", "700");
  EXPECT_EQ(700, Height(Inspect(tall).text)) << "unless %zelmbheight% asks for more";
  DefineMacro("-zelmbheight", nullptr);
}

TEST_F(MessageBoxLayout, InputControlsFromTheirDescriptions) {
  const SIZE text = Measured("Mensagem");
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE widest{0, 0};
  GetTextExtentPoint32A(dc, "segundo item", 12, &widest);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  struct Case {
    const char* description;
    const char* className;  // "" : no control
    LONG width, height;
  } cases[] = {
      {"EDIT, -1, 20, 0, \"\"", "Edit", text.cx, 20},
      {"COMBOBOX, -2, 20, 0, um, segundo item, true, tres", "ComboBox", widest.cx + 30, 24},
      {"TRACKBAR, 150, 30, 0, nada", "msctls_trackbar32", 150, 30},
      {"EDIT, 50, 20, 0", "", 0, 0},
      {"LISTBOX, 50, 20, 0, x", "", 0, 0},
  };
  for (const Case& c : cases) {
    Box b;
    b.input = c.description;
    const Look look = Inspect(b);
    EXPECT_EQ(0, _stricmp(c.className, look.inputClass.c_str())) << c.description << ": " << look.inputClass;
    if (!*c.className) continue;
    EXPECT_EQ(c.width, Width(look.input)) << c.description;
    EXPECT_EQ(c.height, Height(look.input)) << c.description;
    EXPECT_EQ(look.text.left, look.input.left) << c.description;
    EXPECT_EQ(look.text.bottom + 4, look.input.top) << c.description;
  }
  // The drop-down list answers the index of its selection: the item marked true.
  WhenShown([](HWND box) { SendMessageA(GetDlgItem(box, ZELMB_BUTTON1), BM_CLICK, 0, 0); });
  Box b;
  b.input = "COMBOBOX, -2, 20, 0, um, \"segundo item, true\", tres";
  EXPECT_EQ("1", Show(b).text);
}

// A drop-down list's items are split at commas outside double quotes. Only an item quoted with a
// comma inside it carries a mark: the text before that comma is the item, and "true" after it
// selects it; without a mark the first item is selected.
TEST_F(MessageBoxLayout, ADropDownListTakesItsItemsAndItsSelectionFromItsList) {
  const struct {
    const char* list;
    std::vector<std::string> items;
    int selected;
  } cases[] = {
      {"a,\"b,true\",c", {"a", "b", "c"}, 1},
      {"a,b,true,c", {"a", "b", "true", "c"}, 0},
      {"a, b , true", {"a", "b", "true"}, 0},
      {" 'um' , \"dois, TRUE\" ", {"um", "dois"}, 1},
      {"x,\"y, false\"", {"x", "y"}, 0},
      {"\"x, y\",z", {"x", "z"}, 0},
      {"\"so, true\"", {"so"}, 0},
      {"a,\"b,true\",\"c,true\"", {"a", "b", "c"}, 2},
  };
  HWND box = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(box);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  for (const auto& c : cases) {
    const SIZE made = ZELMessageBoxCreateInput(box, (std::string("COMBOBOX, -2, 20, 0, ") + c.list).c_str());
    HWND combo = GetDlgItem(box, ZELMB_INPUT);
    ASSERT_TRUE(combo) << c.list;
    std::vector<std::string> items;
    LONG widest = 0;
    for (LRESULT i = 0; i < SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
      char item[64] = "";
      SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
      items.push_back(item);
      SIZE extent{0, 0};
      GetTextExtentPoint32A(dc, item, static_cast<int>(strlen(item)), &extent);
      widest = std::max(widest, extent.cx);
    }
    EXPECT_EQ(c.items, items) << c.list;
    EXPECT_EQ(c.selected, SendMessageA(combo, CB_GETCURSEL, 0, 0)) << c.list;
    EXPECT_EQ(widest + 30, made.cx) << c.list << ": the widest item as added";
    DestroyWindow(combo);
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DestroyWindow(box);
}

BOOL CALLBACK FindOwned(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<std::pair<HWND, HWND>*>(param);
  if (GetWindow(window, GW_OWNER) == found->first && IsWindowVisible(window)) found->second = window;
  return TRUE;
}

TEST_F(MessageBoxLayout, DetailsWindowOpensBelowTheButtonsAndClosesOnAClickOutside) {
  HWND details = nullptr;
  RECT button{}, placed{}, pushButton{}, check{};
  bool closed = false;
  int closeInk = 0;
  WhenShown([&](HWND box) {
    GetWindowRect(GetDlgItem(box, ZELMB_DETAILS), &button);
    GetWindowRect(GetDlgItem(box, ZELMB_BUTTON1), &pushButton);
    GetWindowRect(GetDlgItem(box, ZELMB_CHECKBOX), &check);
    // The details loop runs inside the button's command: look at it from there.
    WhenShown([&, box](HWND) {
      std::pair<HWND, HWND> found{box, nullptr};
      EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&found));
      details = found.second;
      if (details) {
        GetWindowRect(details, &placed);
        // Its "Fechar" button shows its label: dark ink inside the button.
        RedrawWindow(details, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        RECT close{};
        GetWindowRect(GetDlgItem(details, ZELMB_DETAILSCLOSE), &close);
        OffsetRect(&close, -placed.left, -placed.top);
        const platform::wm::SurfacePixels s = platform::wm::SurfaceOf(details);
        for (LONG y = close.top + 3; y < close.bottom - 3 && s.pixels; ++y)
          for (LONG x = close.left + 3; x < close.right - 3; ++x) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x];
            closeInk += ((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
          }
      }
      RECT outside{};
      GetWindowRect(box, &outside);
      // A press on the box, away from the details window.
      SetCursorPos(outside.left + 8, outside.top + 8);
      PostMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
      // The click arrives through the input layer: look again until the window went (or 1 s).
      static int tries;
      tries = 0;
      static std::function<void(HWND)> check;
      check = [&](HWND box2) {
        closed = !IsWindow(details);
        if (!closed && ++tries < 100) return WhenShown(check);
        SendMessageA(box2, WM_COMMAND, IDCANCEL, 0);
      };
      WhenShown(check);
    });
    PostMessageA(box, WM_COMMAND, ZELMB_DETAILS, 0);
  });
  Box b;
  b.details = "Detalhes, \"ok\"";
  b.checkBox = "Lembrar";
  EXPECT_EQ(8, Show(b).result);
  ASSERT_TRUE(details);
  EXPECT_GE(Width(placed), 68);
  EXPECT_EQ(button.left, placed.left) << "in line with the details button";
  EXPECT_GE(placed.top, pushButton.bottom) << "below the push buttons";
  EXPECT_GE(placed.top, check.bottom) << "below the check box";
  EXPECT_GT(closeInk, 20) << "the close button shows no label";
  EXPECT_TRUE(closed);
}

// The box's surface: every label's ink lies inside its button.
TEST_F(MessageBoxLayout, LabelsAreDrawnInsideTheirButtons) {
  std::vector<std::pair<RECT, RECT>> seen;  // button, ink box
  WhenShown([&](HWND box) {
    UpdateWindow(box);
    wintest::PumpUntil([] { return false; }, 100);
    // The window's own calls take its lock, which is never taken under the surface's lock: the
    // buttons are placed first and the surface is read and let go before the box is closed.
    RECT window{};
    GetWindowRect(box, &window);
    POINT origin{0, 0};
    ClientToScreen(box, &origin);
    const LONG dx = origin.x - window.left, dy = origin.y - window.top;
    RECT buttons[2];
    for (int i = 0; i < 2; ++i) {
      buttons[i] = InClient(box, ZELMB_BUTTON1 + i);
      OffsetRect(&buttons[i], dx, dy);
    }
    {
      const platform::wm::SurfacePixels s = platform::wm::SurfaceOf(box);
      for (const RECT& b : buttons) {
        RECT ink{b.right, b.bottom, b.left, b.top};
        // The label's ink: dark pixels well inside the button's edges.
        for (LONG y = b.top + 3; y < b.bottom - 3 && s.pixels; ++y)
          for (LONG x = b.left + 3; x < b.right - 3; ++x) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x];
            if (((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) {
              ink.left = std::min(ink.left, x);
              ink.top = std::min(ink.top, y);
              ink.right = std::max(ink.right, x + 1);
              ink.bottom = std::max(ink.bottom, y + 1);
            }
          }
        seen.push_back({b, ink});
      }
    }
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Box b;
  b.style = 4;
  Show(b);
  ASSERT_EQ(2u, seen.size());
  for (const auto& [button, ink] : seen) {
    ASSERT_LT(ink.left, ink.right) << "a label was drawn";
    EXPECT_GT(ink.left, button.left);
    EXPECT_LT(ink.right, button.right);
    EXPECT_GT(ink.top, button.top);
    EXPECT_LT(ink.bottom, button.bottom);
  }
  // Each label sits centred in its button.
  for (const auto& [button, ink] : seen) EXPECT_NEAR((button.left + button.right) / 2, (ink.left + ink.right) / 2, 3);
}

// A box without a "#messagebox" skin looks like the desktop's own: the dialog face behind its text
// and buttons, raised push buttons of the same face with a dark edge, the default one framed.
TEST_F(MessageBoxLayout, AnUnskinnedBoxHasTheDesktopBoxColours) {
  const auto rgb = [](COLORREF c) -> uint32_t {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  };
  const uint32_t face = rgb(GetSysColor(COLOR_BTNFACE)), shadow = rgb(GetSysColor(COLOR_3DDKSHADOW));
  struct Seen {
    uint32_t background = 0, buttonFace = 0, defaultFace = 0, buttonEdge = 0, defaultEdge = 0;
  } seen;
  WhenShown([&](HWND box) {
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    wintest::PumpUntil([] { return false; }, 100);
    RECT window{};
    GetWindowRect(box, &window);
    POINT origin{0, 0};
    ClientToScreen(box, &origin);
    const LONG dx = origin.x - window.left, dy = origin.y - window.top;
    RECT one = InClient(box, ZELMB_BUTTON1), two = InClient(box, ZELMB_BUTTON2);
    OffsetRect(&one, dx, dy);
    OffsetRect(&two, dx, dy);
    {
      // Let go before the box is closed: the window's calls take its lock, never under this one.
      const platform::wm::SurfacePixels s = platform::wm::SurfaceOf(box);
      const auto at = [&](LONG x, LONG y) -> uint32_t {
        if (!s.pixels || x < 0 || y < 0 || x >= s.width || y >= s.height) return 0xDEADBEEF;
        return reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x] & 0xFFFFFF;
      };
      seen.background = at(dx + 2, two.top - 3);
      seen.buttonFace = at(two.left + 5, two.top + 5);
      seen.defaultFace = at(one.left + 5, one.top + 5);
      seen.buttonEdge = at(two.right - 1, two.bottom - 1);
      seen.defaultEdge = at(one.left, one.top);
    }
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Box b;
  b.style = 1;  // OK and Cancel, the first button the default
  Show(b);
  EXPECT_EQ(face, seen.background) << std::hex << seen.background;
  EXPECT_EQ(face, seen.buttonFace) << std::hex << seen.buttonFace;
  EXPECT_EQ(face, seen.defaultFace) << std::hex << seen.defaultFace;
  EXPECT_EQ(shadow, seen.buttonEdge) << std::hex << seen.buttonEdge;
  EXPECT_LT(seen.defaultEdge & 0xFF, 0x80u) << "the default button's dark frame" << std::hex << seen.defaultEdge;
  EXPECT_LT((seen.defaultEdge >> 16) & 0xFF, 0x80u) << std::hex << seen.defaultEdge;
}

// The focused button of an unskinned box shows a dotted rectangle 4 pixels inside its edges; the
// other button none, until the focus moves to it.
TEST_F(MessageBoxLayout, TheFocusedButtonShowsAFocusRectangle) {
  const uint32_t face = [] {
    const COLORREF c = GetSysColor(COLOR_BTNFACE);
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  }();
  // Pixels other than the face on the row 4 pixels below each button's top, within its sides.
  int marks[2][2] = {};  // [round][button]
  WhenShown([&](HWND box) {
    for (int round = 0; round < 2; ++round) {
      if (round == 1) SetFocus(GetDlgItem(box, ZELMB_BUTTON2));
      RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      wintest::PumpUntil([] { return false; }, 100);
      RECT window{};
      GetWindowRect(box, &window);
      POINT origin{0, 0};
      ClientToScreen(box, &origin);
      RECT buttons[2];
      for (int i = 0; i < 2; ++i) {
        buttons[i] = InClient(box, ZELMB_BUTTON1 + i);
        OffsetRect(&buttons[i], origin.x - window.left, origin.y - window.top);
      }
      // Taken after the window's calls, which take the window's lock (never taken under this one).
      const platform::wm::SurfacePixels s = platform::wm::SurfaceOf(box);
      for (int i = 0; i < 2; ++i) {
        const RECT& b = buttons[i];
        for (LONG x = b.left + 5; x < b.right - 5 && s.pixels; ++x) {
          const uint32_t p = reinterpret_cast<const uint32_t*>(s.pixels + (b.top + 4) * s.stride)[x] & 0xFFFFFF;
          marks[round][i] += p != face;
        }
      }
    }
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Box b;
  b.style = 1;  // OK and Cancel, the first button the default (and focused)
  Show(b);
  EXPECT_GT(marks[0][0], 10) << "the focused button";
  EXPECT_EQ(0, marks[0][1]);
  EXPECT_EQ(0, marks[1][0]);
  EXPECT_GT(marks[1][1], 10) << "the button the focus moved to";
}

// Dark pixels (every channel below 0x60) of a client rectangle on the box's surface: their
// bounding box and count.
struct Ink {
  RECT box{0, 0, 0, 0};
  int count = 0;
};

Ink InkIn(HWND box, RECT area) {
  RECT window{};
  GetWindowRect(box, &window);
  POINT origin{0, 0};
  ClientToScreen(box, &origin);
  OffsetRect(&area, origin.x - window.left, origin.y - window.top);
  // Taken after the window's calls, which take the window's lock (never taken under this one).
  const platform::wm::SurfacePixels s = platform::wm::SurfaceOf(box);
  Ink ink;
  ink.box = RECT{area.right, area.bottom, area.left, area.top};
  for (LONG y = std::max<LONG>(area.top, 0); y < std::min<LONG>(area.bottom, s.height) && s.pixels; ++y)
    for (LONG x = std::max<LONG>(area.left, 0); x < std::min<LONG>(area.right, s.width); ++x) {
      const uint32_t p = reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x];
      if (((p >> 16) & 0xFF) >= 0x60 || ((p >> 8) & 0xFF) >= 0x60 || (p & 0xFF) >= 0x60) continue;
      ++ink.count;
      ink.box = RECT{std::min(ink.box.left, x), std::min(ink.box.top, y), std::max(ink.box.right, x + 1),
                     std::max(ink.box.bottom, y + 1)};
    }
  OffsetRect(&ink.box, window.left - origin.x, window.top - origin.y);
  return ink;
}

// The demo's box: message, input field with a text, details button and a checked check box over
// yes/no. The rows stand on the button row, the message is drawn as text over the box's own
// background (not a dark bar) and the field shows its text from its start.
TEST_F(MessageBoxLayout, AnUnskinnedBoxStacksItsRowsOnTheButtonsAndDrawsItsTexts) {
  Look look;
  Ink text, field, belowText;
  WhenShown([&](HWND box) {
    UpdateWindow(box);
    wintest::PumpUntil([] { return false; }, 100);
    look.client = ClientSize(box);
    look.text = InClient(box, ZELMB_TEXT);
    look.input = InClient(box, ZELMB_INPUT);
    look.details = InClient(box, ZELMB_DETAILS);
    look.check = InClient(box, ZELMB_CHECKBOX);
    for (int i = 0; i < 2; ++i) look.buttons[i] = InClient(box, ZELMB_BUTTON1 + i);
    text = InkIn(box, look.text);
    RECT inside = look.input;
    InflateRect(&inside, -3, -3);
    field = InkIn(box, inside);
    // The background between the text and the field.
    belowText = InkIn(box, RECT{look.text.left, look.text.bottom, look.text.right, look.input.top});
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Box b;
  b.text = "Go on with the demo?";
  b.style = 4;
  b.input = "EDIT, -1, 20, 0, \"your name\"";
  b.checkBox = "Remember the answer, true";
  b.details = "Details, \"The program draws this box itself.\"";
  Show(b);

  const SIZE m = Measured(b.text), detailsLabel = Measured("Details");
  const LONG detailsH = detailsLabel.cy + 8, checkH = std::max<LONG>(Measured("Remember the answer").cy, 20);
  // Yes/no gives a row of 170; the text and the field under it; the rows; the button row.
  EXPECT_EQ(8 + std::max<LONG>(m.cx, 170), look.client.cx);
  EXPECT_EQ(4 + m.cy + 4 + 20 + 4 + detailsH + 4 + checkH + 4 + 30 + 4, look.client.cy);
  EXPECT_EQ(look.input.bottom + 4, look.details.top);
  EXPECT_EQ(look.details.bottom + 4, look.check.top);
  EXPECT_EQ(look.check.bottom + 4, look.buttons[0].top) << "the check box stands on the buttons";
  EXPECT_EQ(look.client.cy - 34, look.buttons[0].top);

  // The message: ink inside its box, about its measured size, far from filling it.
  ASSERT_GT(text.count, 0) << "the message was drawn";
  EXPECT_GE(text.box.left, look.text.left);
  EXPECT_LE(text.box.right, look.text.right);
  EXPECT_GT(Width(text.box), m.cx * 3 / 4);
  EXPECT_LT(text.count, Width(look.text) * Height(look.text) / 3) << "a bar, not text";
  EXPECT_EQ(0, belowText.count);
  // The field's text from its left edge.
  ASSERT_GT(field.count, 0) << "the field's text was drawn";
  EXPECT_LT(field.box.left, look.input.left + 8);
}

// A plain message (echo's) is drawn as written: a colour tag in it stays text, and its lines stay
// lines; the same text as markup takes the tag.
TEST_F(MessageBoxLayout, APlainMessageDrawsItsBracketsAndLines) {
  struct Seen {
    RECT text{};
    Ink ink;
    int red = 0;
  };
  auto look = [](Seen* seen) {
    WhenShown([seen](HWND box) {
      UpdateWindow(box);
      wintest::PumpUntil([] { return false; }, 100);
      seen->text = InClient(box, ZELMB_TEXT);
      seen->ink = InkIn(box, seen->text);
      {
        const platform::wm::SurfacePixels s = platform::wm::SurfaceOf(box);
        for (int y = 0; y < s.height && s.pixels; ++y)
          for (int x = 0; x < s.width; ++x) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x];
            seen->red += ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
          }
      }
      SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
    });
  };
  const char* text = "[color=#FF0000]vermelho\\\nlinha";
  Seen plain, markup;
  Box b;
  b.text = text;
  b.flags = ZELMBF_PLAINTEXT;
  look(&plain);
  Show(b);
  b.flags = 0;
  look(&markup);
  Show(b);
  EXPECT_EQ(0, plain.red) << "the tag was taken";
  EXPECT_GT(markup.red, 0);
  // Two lines, the first with the tag's text in it.
  const SIZE line = Measured("linha"), tagged = Measured("\\[color=#FF0000\\]vermelho\\\\");
  EXPECT_EQ(tagged.cx, Width(plain.text));
  EXPECT_EQ(2 * line.cy, Height(plain.text));
  EXPECT_GT(Width(plain.ink.box), Width(markup.text)) << "the brackets are drawn";
  EXPECT_GT(plain.ink.box.bottom, plain.text.top + line.cy) << "the second line is drawn";
}

// A skin class "#messagebox" with 10-pixel frame margins (30 at the top) and a minimum width, and
// a button class, for one case: public class names are the process's, so the skin goes with the
// case and the unskinned cases that follow meet none.
class BoxSkin {
 public:
  BoxSkin() {
    mkdir(folder_.c_str(), 0700);
    std::ofstream(folder_ + "/box.hdc", std::ios::binary)
        << "@define #messagebox as public\r\n"
          "\tframe\r\n\t\twork\r\n\t\t\tarea: 10,30,10,10\r\n"
          "\textents\r\n\t\tmin\r\n\t\t\ttracking: 150,100\r\n"
          "\tlayer1\r\n\t\ttype: vector\r\n\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FFF0F0F0\r\n"
          "@define #messagebox.button as public\r\n"
          "\tlayer1\r\n\t\ttype: vector\r\n\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF2040A0\r\n";
    defined_ = ZELPreprocessScript(nullptr, platform::SystemPath(folder_ + "/box.hdc").c_str(), 0, nullptr);
  }
  ~BoxSkin() {
    ZELForgetClassesUnder(platform::SystemPath(folder_).c_str());
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  BoxSkin(const BoxSkin&) = delete;
  BoxSkin& operator=(const BoxSkin&) = delete;
  bool Defined() const { return defined_; }

 private:
  const std::string folder_ = "/tmp/zelcc-msgboxskin-" + std::to_string(getpid());
  bool defined_ = false;
};

TEST_F(MessageBoxLayout, SkinnedBoxTakesItsSkinsMarginsAndImage) {
  const BoxSkin skin;
  ASSERT_TRUE(skin.Defined());
  const std::string folder = "/tmp/zelcc-msgbox-" + std::to_string(getpid());
  mkdir(folder.c_str(), 0700);
  painttest::Picture red(16, 12, 0xFFE00000);
  Write(folder + "/red.png", painttest::Png(red));
  const std::string image = platform::SystemPath(folder + "/red.png");
  uint32_t imagePixel = 0;
  RECT window{};
  Look look;
  WhenShown([&](HWND box) {
    GetWindowRect(box, &window);
    look.text = InClient(box, ZELMB_TEXT);
    look.image = InClient(box, ZELMB_IMAGE);
    look.buttons[0] = InClient(box, ZELMB_BUTTON1);
    UpdateWindow(box);
    wintest::PumpUntil([] { return false; }, 100);
    {
      const platform::wm::SurfacePixels s = platform::wm::SurfaceOf(box);
      const LONG x = look.image.left + 8, y = look.image.top + 6;
      if (s.pixels && x >= 0 && y >= 0 && x < s.width && y < s.height)
        imagePixel = reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x] & 0xFFFFFF;
    }
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  const INT_PTR result =
      ZELMessageBoxCreate(nullptr, "Mensagem", nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, image.c_str(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(8, result);
  // No system caption: window coordinates are the client's.
  EXPECT_EQ("10,30,26,42", wintest::RectText(look.image)) << "the image at the margins";
  EXPECT_EQ(0xE00000u, imagePixel) << "the image's pixels at its place";
  const SIZE text = Measured("Mensagem");
  EXPECT_EQ(10 + 16 + 4, look.text.left) << "the text after the image and its gap";
  EXPECT_EQ(std::max<LONG>(text.cx, 150), Width(look.text)) << "the skin's minimum width";
  // Buttons at the bottom right of the content area (inside the skin's margins), 80 wide.
  EXPECT_EQ(Width(window) - 10 - 80, look.buttons[0].left);
  EXPECT_EQ(Height(window) - 10 - 30, look.buttons[0].top);
  std::system(("rm -rf '" + folder + "'").c_str());
}

// A "motion" picture plays in the box: the image window is one frame wide and shows the strip's
// frames in turn.
TEST_F(MessageBoxLayout, AMotionPictureInTheBoxAdvancesItsFrames) {
  const BoxSkin skin;
  ASSERT_TRUE(skin.Defined());
  const std::string folder = "/tmp/zelcc-msgbox-motion-" + std::to_string(getpid());
  mkdir(folder.c_str(), 0700);
  const uint32_t frames[3] = {0xFFE00000, 0xFF00C000, 0xFF0000E0};
  painttest::Picture strip(48, 12);
  for (int i = 0; i < 3; ++i) strip.Fill(16 * i, 0, 16, 12, frames[i]);
  Write(folder + "/strip.png", painttest::Png(strip));
  const std::string image = platform::SystemPath(folder + "/strip.png") + ", motion 16,12,20,0";
  RECT place{};
  std::vector<uint32_t> seen;
  WhenShown([&](HWND box) {
    place = InClient(box, ZELMB_IMAGE);
    const DWORD until = GetTickCount() + 1500;
    while (GetTickCount() < until && seen.size() < 3) {
      wintest::PumpUntil([] { return false; }, 20);
      UpdateWindow(box);
      const platform::wm::SurfacePixels s = platform::wm::SurfaceOf(box);
      const LONG x = place.left + 8, y = place.top + 6;
      if (!s.pixels || x < 0 || y < 0 || x >= s.width || y >= s.height) continue;
      const uint32_t pixel = reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x] & 0xFFFFFF;
      if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
    }
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  ZELMessageBoxCreate(nullptr, "Mensagem", nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      image.c_str(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(16, Width(place)) << "one frame wide";
  EXPECT_EQ(12, Height(place));
  for (uint32_t frame : frames)
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), frame & 0xFFFFFF)) << std::hex << frame;
  std::system(("rm -rf '" + folder + "'").c_str());
}

// A skinned box with every row lays them out as an unskinned one does, inside the skin's margins:
// text, field, details, check box and buttons from top to bottom, none over another, and the
// message's ink above the button row.
TEST_F(MessageBoxLayout, ASkinnedBoxStacksItsRowsAboveItsButtons) {
  const BoxSkin skin;
  ASSERT_TRUE(skin.Defined());
  RECT window{};
  Look look;
  Ink text;
  WhenShown([&](HWND box) {
    GetWindowRect(box, &window);
    UpdateWindow(box);
    wintest::PumpUntil([] { return false; }, 100);
    look.text = InClient(box, ZELMB_TEXT);
    look.input = InClient(box, ZELMB_INPUT);
    look.details = InClient(box, ZELMB_DETAILS);
    look.check = InClient(box, ZELMB_CHECKBOX);
    for (int i = 0; i < 2; ++i) look.buttons[i] = InClient(box, ZELMB_BUTTON1 + i);
    text = InkIn(box, look.text);
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Box b;
  b.text = "Go on with the demo?";
  b.style = 4;
  b.input = "EDIT, -1, 20, 0, \"your name\"";
  b.checkBox = "Remember the answer, true";
  b.details = "Details, \"The program draws this box itself.\"";
  Show(b);

  // The content area: the window less the skin's frame margins (10, 30, 10, 10).
  const RECT content{10, 30, Width(window) - 10, Height(window) - 10};
  const std::vector<std::pair<const char*, RECT>> rows = {{"text", look.text},
                                                          {"field", look.input},
                                                          {"details", look.details},
                                                          {"check box", look.check},
                                                          {"buttons", look.buttons[0]}};
  for (const auto& [name, r] : rows) {
    SCOPED_TRACE(name);
    ASSERT_LT(r.top, r.bottom) << "placed";
    EXPECT_GE(r.left, content.left);
    EXPECT_GE(r.top, content.top);
    EXPECT_LE(r.right, content.right);
    EXPECT_LE(r.bottom, content.bottom);
  }
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_LE(rows[i - 1].second.bottom + 4, rows[i].second.top) << rows[i - 1].first << " over " << rows[i].first;
  EXPECT_EQ(look.buttons[0].top, look.buttons[1].top);
  EXPECT_LE(look.buttons[1].right + 4, look.buttons[0].left);
  EXPECT_EQ(content.bottom, look.buttons[0].bottom) << "the buttons at the bottom of the content";
  EXPECT_EQ(content.right, look.buttons[0].right);
  EXPECT_EQ(look.check.bottom + 4, look.buttons[0].top) << "the check box stands on the buttons";

  ASSERT_GT(text.count, 0) << "the message was drawn";
  EXPECT_LE(text.box.bottom, look.buttons[0].top) << "the message's ink above the button row";
  EXPECT_LT(text.count, Width(look.text) * Height(look.text) / 3) << "a bar, not text";
}

}  // namespace
