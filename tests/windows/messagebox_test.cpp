// The program's message box: button sets, keys, the check box, callbacks, modeless and modal forms,
// the layout in numbers and what the box draws.
#include "windows/messagebox.h"

#include <gtest/gtest.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/surface.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/args.h"
#include "base/heap.h"
#include "base/lockedptr.h"
#include "base/messages.h"
#include "browser/basecontainer.h"
#include "browser/hostservices.h"
#include "package/definitions.h"
#include "paint/textout.h"
#include "topfixture.h"
#include "windows/containerpaint.h"
#include "windows/modal.h"

namespace {

constexpr char kBoxClass[] = "ZELCC MessageBox Window";

// What a test does with a box from inside its modal loop: run once the box is shown.
std::function<void(HWND)> g_act;
// The owner of a child-modal box (which is no top-level window).
HWND g_childOwner = nullptr;

HWND FindBox() {
  if (HWND box = FindWindowA(kBoxClass, nullptr)) return box;
  return g_childOwner ? static_cast<HWND>(GetPropA(g_childOwner, "MESSAGEBOX::CHILDMODAL")) : nullptr;
}

void CALLBACK Act(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = FindBox();
  if (!box || !IsWindowVisible(box) || !g_act) return;
  KillTimer(nullptr, id);
  auto act = std::move(g_act);
  g_act = nullptr;
  act(box);
}

// A box a test failed to close is closed after a while, so that the modal call returns.
void CALLBACK Watchdog(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (HWND box = FindBox()) {
    ADD_FAILURE() << "a box was left open";
    DestroyWindow(box);
  }
}

void WhenShown(std::function<void(HWND)> act) {
  g_act = std::move(act);
  SetTimer(nullptr, 0, 10, Act);
  SetTimer(nullptr, 0, 5000, Watchdog);
}

std::string Text(HWND window) {
  char text[300] = "";
  if (window) GetWindowTextA(window, text, sizeof text);
  return text;
}

RECT ChildRect(HWND box, int id) {
  RECT r{0, 0, 0, 0};
  HWND child = GetDlgItem(box, id);
  if (!child) return r;
  GetWindowRect(child, &r);
  RECT w{};
  GetWindowRect(box, &w);
  OffsetRect(&r, -w.left, -w.top);
  return r;
}

void Key(HWND window, UINT vk) {
  PostMessageA(window, WM_KEYDOWN, vk, 0);
  PostMessageA(window, WM_KEYUP, vk, 0xC0000000);
}

// A modal box with the common parts given; the result, the check state and the result text.
struct Answer {
  INT_PTR result = -1;
  LONG check = -1;
  std::string text;
  bool textNull = true;
};

struct Box {
  HWND owner = nullptr;
  const char* text = "Mensagem";
  DWORD style = 0;
  DWORD flags = 0;
  const char* input = nullptr;
  const char* checkBox = nullptr;
  const char* details = nullptr;
  const char* callback = nullptr;
  const char* labels[3] = {nullptr, nullptr, nullptr};
};

Answer Show(const Box& b) {
  Answer a;
  char* text = reinterpret_cast<char*>(1);
  a.result =
      ZELMessageBoxCreate(b.owner, b.text, b.details, "Teste", b.style, b.flags, b.labels[0], b.labels[1], b.labels[2],
                          b.input, b.checkBox, nullptr, nullptr, &a.check, &text, nullptr, b.callback);
  a.textNull = text == nullptr;
  if (text) a.text = text;
  HeapFreeExt(text);
  return a;
}

class MessageBoxes : public toptest::SkinnedWindows {
 protected:
  void SetUp() override {
    SkinnedWindows::SetUp();
    ZELInstallHostServices();  // the modal loop's keys
    ZELInstallMessageBoxes();
  }
  void TearDown() override {
    g_act = nullptr;
    g_childOwner = nullptr;
    while (HWND box = FindWindowA(kBoxClass, nullptr)) DestroyWindow(box);
    SkinnedWindows::TearDown();
  }
};

TEST_F(MessageBoxes, ButtonSetsGiveTheirLabelsResultsAndImage) {
  struct Case {
    DWORD set;
    std::vector<std::string> labels;  // button 1 (rightmost) first
    std::vector<INT_PTR> results;
    const char* image;
  } cases[] = {
      {0, {"OK"}, {1}, "alert"},
      {1, {"Cancelar", "OK"}, {2, 1}, "alert"},
      {2, {"Ignorar", "Repetir", "Abortar"}, {5, 4, 3}, "error"},
      {3, {"Cancelar", "N\xE3o", "Sim"}, {2, 7, 6}, "question"},
      {4, {"N\xE3o", "Sim"}, {7, 6}, "question"},
      {5, {"Cancelar", "Repetir"}, {2, 4}, "alert"},
      {6, {"Continuar", "Tentar", "Cancelar"}, {11, 10, 2}, "alert"},
      {9, {"Cancelar"}, {2}, "error"},
      {12, {"OK"}, {0}, "alert"},
  };
  for (const Case& c : cases) {
    for (size_t pressed = 0; pressed < c.labels.size(); ++pressed) {
      std::vector<std::string> labels;
      std::string image;
      std::vector<RECT> places;
      WhenShown([&](HWND box) {
        for (int i = 0; i < 3; ++i) {
          HWND button = GetDlgItem(box, ZELMB_BUTTON1 + i);
          if (button) labels.push_back(Text(button));
          if (button) places.push_back(ChildRect(box, ZELMB_BUTTON1 + i));
        }
        if (ZELMESSAGEBOX* r = ZELMessageBoxRecord(box)) image = r->image ? r->image : "";
        SendMessageA(GetDlgItem(box, ZELMB_BUTTON1 + static_cast<int>(pressed)), BM_CLICK, 0, 0);
      });
      Box b;
      b.style = c.set;
      const Answer a = Show(b);
      EXPECT_EQ(c.labels, labels) << "set " << c.set;
      EXPECT_EQ(c.results[pressed], a.result) << "set " << c.set << " button " << pressed + 1;
      EXPECT_EQ(c.image, image) << "set " << c.set;
      // Button 1 is the rightmost; each next one 4 pixels left of it.
      for (size_t i = 1; i < places.size(); ++i) EXPECT_EQ(places[i - 1].left - 4, places[i].right) << c.set;
    }
  }
}

TEST_F(MessageBoxes, KeysCloseAndPressButtons) {
  struct Case {
    const char* rule;
    DWORD style;
    int focus;  // control to focus first (0: as created)
    UINT key;
    INT_PTR result;
  } cases[] = {
      {"Escape closes without a button", 4, 0, VK_ESCAPE, 8},
      {"Enter presses the default button 1", 4, 0, VK_RETURN, 7},
      {"0x101 makes OK the default", 0x101, 0, VK_RETURN, 1},
      {"Enter presses the focused button", 4, ZELMB_BUTTON2, VK_RETURN, 6},
  };
  for (const Case& c : cases) {
    WhenShown([&](HWND box) {
      HWND target = c.focus ? GetDlgItem(box, c.focus) : GetFocus();
      if (c.focus) SetFocus(target);
      Key(target ? target : box, c.key);
    });
    Box b;
    b.style = c.style;
    EXPECT_EQ(c.result, Show(b).result) << c.rule;
  }
}

TEST_F(MessageBoxes, EnterWithoutADefaultButtonDoesNothing) {
  // Default bits 0x200 name button 3, which set 1 lacks: Enter goes nowhere, Escape then closes.
  bool openAfterEnter = false;
  WhenShown([&](HWND box) {
    EXPECT_EQ(nullptr, GetPropA(box, "DEFAULTBUTTON"));
    SendMessageA(box, WM_COMMAND, IDOK, 0);
    wintest::PumpUntil([] { return false; }, 50);
    openAfterEnter = IsWindow(box) != FALSE;
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Box b;
  b.style = 0x201;
  EXPECT_EQ(8, Show(b).result);
  EXPECT_TRUE(openAfterEnter);
}

TEST_F(MessageBoxes, CheckBoxAndEditGiveTheirStateAndText) {
  struct Case {
    const char* checkBox;
    bool toggle;
    LONG check;
  } cases[] = {
      {"Lembrar, TRUE", false, 1},
      {"\"Lembrar, sempre\", true", false, 1},
      {"Lembrar", false, 0},
      {"Lembrar, tRuE", true, 0},
  };
  for (const Case& c : cases) {
    std::string label;
    WhenShown([&](HWND box) {
      HWND check = GetDlgItem(box, ZELMB_CHECKBOX);
      label = Text(check);
      if (c.toggle) ZELWindowSetChecked(check, FALSE);
      SetWindowTextA(GetDlgItem(box, ZELMB_INPUT), "linha 1\r\nlinha 2");
      SendMessageA(GetDlgItem(box, ZELMB_BUTTON1), BM_CLICK, 0, 0);
    });
    Box b;
    b.checkBox = c.checkBox;
    b.input = "EDIT, -1, 40, 4, \"\"";  // ES_MULTILINE
    const Answer a = Show(b);
    EXPECT_EQ(1, a.result);
    EXPECT_EQ(c.check, a.check) << c.checkBox;
    EXPECT_EQ(std::string(c.checkBox).find("sempre") != std::string::npos ? "Lembrar, sempre" : "Lembrar", label);
    EXPECT_EQ("linha 1\r\nlinha 2", a.text) << "the whole text, not only its first line";
  }
}

TEST_F(MessageBoxes, OpenCallbackCanCloseTheBoxBeforeItsLayout) {
  HWND owner = Open(0);
  ASSERT_TRUE(owner);
  wintest::Eval(wintest::ContainerOf(owner),
                "var seen = []; function onBox(w, what) { seen.push(what + ':' + (w ? 'window' : 'none')); "
                "return what == 'ZELMessageBoxOpen' && window.veto ? 8194 : 0; }");
  // Vetoed: closed at once, no buttons made.
  wintest::Eval(wintest::ContainerOf(owner), "window.veto = true");
  bool sawButtons = false;
  WhenShown([&](HWND box) { sawButtons = GetDlgItem(box, ZELMB_BUTTON1) != nullptr; });
  Box b;
  b.owner = owner;
  b.callback = "onBox";
  EXPECT_EQ(8, Show(b).result);
  EXPECT_FALSE(sawButtons);
  g_act = nullptr;
  // Let through: both calls arrive with the box's window object.
  wintest::Eval(wintest::ContainerOf(owner), "window.veto = false; seen = []");
  WhenShown([](HWND box) { SendMessageA(GetDlgItem(box, ZELMB_BUTTON1), BM_CLICK, 0, 0); });
  EXPECT_EQ(1, Show(b).result);
  EXPECT_EQ("ZELMessageBoxOpen:window,ZELMessageBoxClose:window",
            wintest::Eval(wintest::ContainerOf(owner), "seen.join()"));
}

TEST_F(MessageBoxes, ModelessBoxStaysHiddenAndFreesItsRecord) {
  HWND owner = Open(0);
  ASSERT_TRUE(owner);
  const INT_PTR envelope =
      ZELMessageBoxCreate(owner, "Sem espera", nullptr, nullptr, ZELMB_MODELESS, ZELMBF_MODELESS, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(0, envelope);
  ZELWindowPtr record;
  record.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(envelope));
  ASSERT_TRUE(record.IsSet());
  HWND box = record->window;
  ZELMESSAGEBOX* r = ZELMessageBoxRecord(box);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(r, record->messageBox);
  EXPECT_FALSE(IsWindowVisible(box)) << "hidden until its caller shows it";
  EXPECT_TRUE(ZELUserInputAllowed(owner)) << "a modeless box does not block its owner";
  ShowWindow(box, SW_SHOWNA);
  SendMessageA(GetDlgItem(box, ZELMB_BUTTON1), BM_CLICK, 0, 0);
  wintest::PumpUntil([&] { return !IsWindow(box); }, 2000);
  EXPECT_FALSE(IsWindow(box));
  EXPECT_FALSE(IsMessageBoxRecord(r)) << "freed with its window";
  ZELCCMarshalFree<ZELBASEWINDOW>(reinterpret_cast<ZELCCMARSHAL*>(envelope));
}

TEST_F(MessageBoxes, ModalFormsBlockTheirOwners) {
  HWND owner = Open(0);
  HWND other = Open(0);
  ASSERT_TRUE(owner && other);
  struct Seen {
    bool ownerInput = true, otherEnabled = true, ownerLocked = false;
  } plain, appModal, childModal;
  auto look = [&](Seen* seen) {
    WhenShown([=](HWND box) {
      seen->ownerInput = ZELGetWindowParam(owner)->blockingDepth == 0;
      seen->otherEnabled = IsWindowEnabled(other) != FALSE;
      seen->ownerLocked = GetPropA(owner, "ZELDISABLEUSERINPUT") != nullptr;
      SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
    });
  };
  Box b;
  b.owner = owner;
  look(&plain);
  Show(b);
  b.style = ZELMB_APPMODAL;
  look(&appModal);
  Show(b);
  b.style = 0;
  b.flags = ZELMBF_CHILDMODAL;
  g_childOwner = owner;
  look(&childModal);
  EXPECT_EQ(8, Show(b).result);
  EXPECT_FALSE(plain.ownerInput);
  EXPECT_TRUE(plain.otherEnabled);
  EXPECT_FALSE(appModal.otherEnabled);
  EXPECT_TRUE(childModal.ownerLocked);
  EXPECT_TRUE(childModal.otherEnabled);
  // All of it undone.
  EXPECT_EQ(0, ZELGetWindowParam(owner)->blockingDepth);
  EXPECT_TRUE(IsWindowEnabled(other));
  EXPECT_EQ(nullptr, GetPropA(owner, "ZELDISABLEUSERINPUT"));
  EXPECT_EQ(nullptr, GetPropA(owner, "MESSAGEBOX::CHILDMODAL"));
}

}  // namespace
