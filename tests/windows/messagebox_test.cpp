// The program's message box: button sets, keys, the check box, callbacks, modeless and modal forms,
// the layout in numbers and what the box draws.
#include "windows/messagebox.h"

#include <gtest/gtest.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/msgbox.h>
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
#include "browser/lookups.h"
#include "browser/scriptclasses.h"
#include "msgboxfixture.h"
#include "package/definitions.h"
#include "paint/textout.h"
#include "windows/containerpaint.h"
#include "windows/modal.h"

namespace {

// Runs during static initialization, before any test can open a window. The last argument of 0
// keeps a value already present in the environment, and setenv returns 0 in that case too, so the
// flag is false only when the call failed.
const bool g_desktop = setenv("ZELCC_DESKTOP", "1280x1024", 0) == 0;

using namespace msgboxtest;

TEST_F(MessageBoxes, ButtonSetsGiveTheirLabelsResultsAndImage) {
  // labels and results run in parallel: entry i belongs to control ZELMB_BUTTON1 + i. In set 3 the
  // second entry is "N\xE3o" with result 7.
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
    // A click closes the box, so a new one is opened for every button of every set.
    for (size_t pressed = 0; pressed < c.labels.size(); ++pressed) {
      std::vector<std::string> labels;
      std::string image;
      std::vector<RECT> places;
      // The act has to be in place before Show, which returns only when the box has closed. It may
      // therefore fill these locals by reference.
      WhenShown([&](HWND box) {
        // All three possible buttons are asked for and those missing from the set are skipped, so
        // a superfluous button would make the label lists differ.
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

// Keys through the box's own loop, each to the control that has the focus when it is typed (a box
// with an edit field, a check box and the buttons "Sim" and "N\xE3o"; Tab runs from the field
// through the check box to the buttons from the left).
TEST_F(MessageBoxes, KeysMoveTheFocusTurnTheCheckBoxAndPressButtons) {
  // With style 4 button 1 is "N\xE3o" (7) and button 2 is "Sim" (6), and 8 means closed without a
  // button. In the last row the focus starts on button 1, the last stop: Tab goes round to the
  // field, Tab again to the check box, Space ticks it and Enter answers 7.
  struct Case {
    const char* rule;
    // The low digit picks the button set and the 0x100 steps pick the default button. 0x101 is set
    // 1 with button 2 as default, which is OK with result 1.
    DWORD style;
    int focus;  // control to focus first (0: as created)
    std::vector<UINT> keys;
    INT_PTR result;
    LONG check;
  } cases[] = {
      {"Escape closes without a button", 4, 0, {VK_ESCAPE}, 8, 0},
      {"Enter presses the default button 1", 4, 0, {VK_RETURN}, 7, 0},
      {"0x101 makes OK the default", 0x101, 0, {VK_RETURN}, 1, 0},
      {"Enter presses the focused button", 4, ZELMB_BUTTON2, {VK_RETURN}, 6, 0},
      {"Space presses the focused button", 4, ZELMB_BUTTON2, {VK_SPACE}, 6, 0},
      {"Enter in the field presses the default button", 4, ZELMB_INPUT, {VK_RETURN}, 7, 0},
      {"Enter on the check box presses the default button", 4, ZELMB_CHECKBOX, {VK_RETURN}, 7, 0},
      {"Space turns the check box", 4, ZELMB_CHECKBOX, {VK_SPACE, VK_RETURN}, 7, 1},
      {"Space turns it back", 4, ZELMB_CHECKBOX, {VK_SPACE, VK_SPACE, VK_RETURN}, 7, 0},
      {"Escape on the check box closes", 4, ZELMB_CHECKBOX, {VK_ESCAPE}, 8, 0},
      {"Tab from the check box reaches Sim", 4, ZELMB_CHECKBOX, {VK_TAB, VK_RETURN}, 6, 0},
      {"Tab from the field reaches the check box", 4, ZELMB_INPUT, {VK_TAB, VK_SPACE, VK_RETURN}, 7, 1},
      {"Tab from the last button comes round to the field", 4, 0, {VK_TAB, VK_TAB, VK_SPACE, VK_RETURN}, 7, 1},
  };
  for (const Case& c : cases) {
    // One key at a time, to whichever control has the focus by then.
    static std::function<void(HWND)> type;
    size_t next = 0;
    // Types one key and queues itself for the next, so the box's loop has handled a key and any
    // focus change before GetFocus is asked again. When the keys run out the next call just
    // returns. The function object is static, so it can refer to itself without a capture, and it
    // is assigned anew for each case.
    type = [&](HWND) {
      if (next >= c.keys.size()) return;
      const UINT key = c.keys[next++];
      Key(GetFocus(), key);
      WhenShown(type);
    };
    // The focus is set before the first key is typed. With 0 the box keeps the focus it gave
    // itself, which the Enter and Tab rows rely on.
    WhenShown([&](HWND box) {
      if (c.focus) SetFocus(GetDlgItem(box, c.focus));
      type(box);
    });
    Box b;
    b.style = c.style;
    b.checkBox = "Lembrar";
    b.input = "EDIT, -1, 20, 0, \"\"";
    const Answer a = Show(b);
    EXPECT_EQ(c.result, a.result) << c.rule;
    EXPECT_EQ(c.check, a.check) << c.rule;
  }
}

TEST_F(MessageBoxes, EnterWithoutADefaultButtonDoesNothing) {
  // Default bits 0x200 name button 3, which set 1 lacks: Enter goes nowhere, Escape then closes.
  bool openAfterEnter = false;
  WhenShown([&](HWND box) {
    EXPECT_EQ(nullptr, GetPropA(box, "DEFAULTBUTTON"));
    // IDOK and IDCANCEL are the commands a dialog manager sends for Enter and Escape, so the box's
    // handling is tested here without the keyboard.
    SendMessageA(box, WM_COMMAND, IDOK, 0);
    // A close might be carried out a little later, so messages are pumped for a moment before the
    // window is looked at.
    wintest::PumpUntil([] { return false; }, 50);
    openAfterEnter = IsWindow(box) != FALSE;
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Box b;
  b.style = 0x201;
  EXPECT_EQ(8, Show(b).result);
  EXPECT_TRUE(openAfterEnter);
}

TEST_F(MessageBoxes, WithoutAScreenTheDefaultButtonAnswersAtOnce) {
  // No act is queued here: Show has to come back by itself, with the default button's result (7
  // for button 1 of set 4) or with 8 when the set has no default button.
  ZelccSetInteractive(FALSE);
  Box b;
  b.style = 4;
  EXPECT_EQ(7, Show(b).result);
  b.style = 0x201;  // no default button: closed
  EXPECT_EQ(8, Show(b).result);
  // The switch outlives the test, so it is turned on again for the boxes of later tests.
  ZelccSetInteractive(TRUE);
}

TEST_F(MessageBoxes, CheckBoxAndEditGiveTheirStateAndText) {
  struct Case {
    // The text is the label, then optionally a comma and TRUE for a box that starts ticked, in any
    // mix of case. Quotes keep a comma inside the label: "Lembrar, sempre" is one label there, and
    // the flag follows after the closing quote.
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
      // Only the row that starts ticked asks for this, so its expected 0 proves that the state is
      // read when the box closes and not taken from the initial flag.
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
    // The label shown must have lost both its quotes and the flag.
    EXPECT_EQ(std::string(c.checkBox).find("sempre") != std::string::npos ? "Lembrar, sempre" : "Lembrar", label);
    EXPECT_EQ("linha 1\r\nlinha 2", a.text) << "the whole text, not only its first line";
  }
}

TEST_F(MessageBoxes, OpenCallbackCanCloseTheBoxBeforeItsLayout) {
  HWND owner = Open(0);
  ASSERT_TRUE(owner);
  // The callback is a function of the owner's page, found by its name. It notes each call and
  // whether it was given a window object. Answering 8194 to the open call refuses the box, and 0
  // lets it go on.
  wintest::Eval(wintest::ContainerOf(owner),
                "var seen = []; function onBox(w, what) { seen.push(what + ':' + (w ? 'window' : 'none')); "
                "return what == 'ZELMessageBoxOpen' && window.veto ? 8194 : 0; }");
  // Vetoed: closed at once, no buttons made.
  wintest::Eval(wintest::ContainerOf(owner), "window.veto = true");
  bool sawButtons = false;
  // If the box is refused in time this act may never find its buttons or may not run at all.
  // Either way sawButtons stays false.
  WhenShown([&](HWND box) { sawButtons = GetDlgItem(box, ZELMB_BUTTON1) != nullptr; });
  Box b;
  b.owner = owner;
  b.callback = "onBox";
  EXPECT_EQ(8, Show(b).result);
  EXPECT_FALSE(sawButtons);
  // A refused box can be gone before its act was used, so the act is dropped and cannot fire for
  // the next box.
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
  // A modeless box returns at once. What comes back is a marshalled pointer to the window record
  // carried in an integer, and the test has to unpack it and also free it.
  const INT_PTR envelope =
      ZELMessageBoxCreate(owner, "Sem espera", nullptr, nullptr, ZELMB_MODELESS, ZELMBF_MODELESS, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(0, envelope);
  ZELWindowPtr record;
  record.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(envelope));
  ASSERT_TRUE(record.IsSet());
  HWND box = record->window;
  // Once the box has closed this pointer is used only as an address to look up, never followed.
  ZELMESSAGEBOX* r = ZELMessageBoxRecord(box);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(r, record->messageBox);
  EXPECT_FALSE(IsWindowVisible(box)) << "hidden until its caller shows it";
  EXPECT_TRUE(ZELUserInputAllowed(owner)) << "a modeless box does not block its owner";
  // The box's skin goes with it: only this share is left afterwards.
  ZELSkinPtr skin = record->skin;
  ASSERT_TRUE(skin.IsSet());
  // The test gives up its share of the window record before closing the box, since holding on to
  // it would keep the record and its skin alive.
  record.Clear();
  ShowWindow(box, SW_SHOWNA);
  SendMessageA(GetDlgItem(box, ZELMB_BUTTON1), BM_CLICK, 0, 0);
  wintest::PumpUntil([&] { return !IsWindow(box); }, 2000);
  EXPECT_FALSE(IsWindow(box));
  EXPECT_FALSE(IsMessageBoxRecord(r)) << "freed with its window";
  // The envelope is released before the skin's count is read. The one share left must then be the
  // local skin, which proves that the box dropped its own.
  ZELCCMarshalFree<ZELBASEWINDOW>(reinterpret_cast<ZELCCMARSHAL*>(envelope));
  EXPECT_EQ(1, skin.control->count);
}

TEST_F(MessageBoxes, ModalFormsBlockTheirOwners) {
  HWND owner = Open(0);
  HWND other = Open(0);
  ASSERT_TRUE(owner && other);
  // The fields start in the unblocked state, so if an act never ran, the checks that expect
  // blocking would fail and not pass by accident.
  struct Seen {
    bool ownerInput = true, ownerEnabled = true, otherEnabled = true, ownerLocked = false;
  } plain, appModal, childModal;
  auto look = [&](Seen* seen) {
    // The act runs later, inside Show, when look has already returned. It therefore copies the
    // seen pointer, as a reference to that parameter would dangle.
    WhenShown([=](HWND box) {
      seen->ownerInput = ZELGetWindowParam(owner)->blockingDepth == 0;
      seen->ownerEnabled = IsWindowEnabled(owner) != FALSE;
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
  // This form locks the owner through a window property, and the other window stays enabled. The
  // style is reset to 0 first, so the application-modal bit of the previous round does not mix in.
  b.flags = ZELMBF_CHILDMODAL;
  g_childOwner = owner;
  look(&childModal);
  EXPECT_EQ(8, Show(b).result);
  EXPECT_FALSE(plain.ownerInput);
  EXPECT_FALSE(plain.ownerEnabled) << "the owner takes no clicks or keys while its box is open";
  EXPECT_TRUE(plain.otherEnabled);
  EXPECT_FALSE(appModal.otherEnabled);
  EXPECT_TRUE(childModal.ownerLocked);
  EXPECT_TRUE(childModal.otherEnabled);
  // All of it undone.
  EXPECT_EQ(0, ZELGetWindowParam(owner)->blockingDepth);
  // Read after the third box, these checks cover what all three left behind. The blocking depth is
  // a count, so an open without its matching close would show as a value above 0.
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_TRUE(IsWindowEnabled(other));
  EXPECT_EQ(nullptr, GetPropA(owner, "ZELDISABLEUSERINPUT"));
  EXPECT_EQ(nullptr, GetPropA(owner, "MESSAGEBOX::CHILDMODAL"));
}

// A child-modal box over a container's window is centred over it again when the window grows
// (the container window's size change re-fits its content).
TEST_F(MessageBoxes, AChildModalBoxStaysCentredOverItsOwnerAsItChangesSize) {
  HWND top = Open(0);
  ASSERT_TRUE(top);
  // The owner is the container's own window and not the top-level one, because it is its size
  // change that moves the box.
  HWND owner = wintest::ContainerOf(top)->window;
  ASSERT_TRUE(owner);
  RECT grown{}, placed{};
  WhenShown([&](HWND box) {
    RECT o{};
    GetWindowRect(owner, &o);
    SetWindowPos(owner, nullptr, 0, 0, o.right - o.left + 200, o.bottom - o.top + 120,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // SetWindowPos sends the size messages before it returns, so the box's new place can be read
    // at once without pumping.
    GetWindowRect(owner, &grown);
    GetWindowRect(box, &placed);
    SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
  });
  Box b;
  b.owner = owner;
  b.flags = ZELMBF_CHILDMODAL;
  g_childOwner = owner;
  EXPECT_EQ(8, Show(b).result);
  g_childOwner = nullptr;
  // The owner must be wider than the box for the centring to mean anything. Growing by 200 and 120
  // moves the centre by 100 and 60 pixels, far beyond the tolerance of 1 allowed for halving odd
  // sizes, so a box left in its old place fails.
  ASSERT_GT(grown.right - grown.left, placed.right - placed.left);
  EXPECT_NEAR((grown.left + grown.right) / 2, (placed.left + placed.right) / 2, 1);
  EXPECT_NEAR((grown.top + grown.bottom) / 2, (placed.top + placed.bottom) / 2, 1);
}

TEST_F(MessageBoxes, EchoAndPromptFromPageScript) {
  ASSERT_TRUE(g_desktop);
  HWND owner = Open(0);
  ASSERT_TRUE(owner);
  const ZELContainerPtr page = wintest::ContainerOf(owner);
  // echo and prompt are called from the page below, so the script classes are registered for its
  // container first.
  ZELRegisterScriptClasses(ZELGetBaseContainer(page->window));
  // Both helpers return an act that runs after they have ended, so the id or key is captured by
  // value.
  auto press = [](int id) { return [id](HWND box) { SendMessageA(GetDlgItem(box, id), BM_CLICK, 0, 0); }; };
  auto key = [](UINT vk) { return [vk](HWND) { Key(GetFocus(), vk); }; };
  std::string shownText, title;
  // EM_GETSEL packs the start of the selection in the low word and its end in the high word. For
  // "42" selected whole that is 0 and 2.
  DWORD selection = 0;
  struct Case {
    const char* script;
    std::function<void(HWND)> act;
    const char* expected;
  } cases[] = {
      {"String(echo('oi'))", press(ZELMB_BUTTON1), "true"},
      {"String(echo('oi'))", key(VK_ESCAPE), "false"},
      {"JSON.stringify(prompt('q', 42))",
       [&](HWND box) {
         HWND edit = GetDlgItem(box, ZELMB_INPUT);
         shownText = Text(edit);
         selection = static_cast<DWORD>(SendMessageA(edit, EM_GETSEL, 0, 0));
         title = Text(box);
         // Button 2 is the accepting one here. The number 42 given by the script comes back as the
         // string "42", and JSON.stringify makes that visible, just as it tells an empty answer
         // from the null of a cancelled prompt.
         SendMessageA(GetDlgItem(box, ZELMB_BUTTON2), BM_CLICK, 0, 0);
       },
       "\"42\""},
      {"JSON.stringify(prompt('q'))", key(VK_RETURN), "\"\""},
      {"JSON.stringify(prompt('q', 'a'))", key(VK_ESCAPE), "null"},
  };
  // The keyboard goes back to the page after each box (the boxes' owner is the page's container
  // window), whether the page's view had it before the box or nothing of the window had.
  HWND view = FindIEServerWindow(page->window);
  ASSERT_TRUE(view);
  bool focusedBefore = true;
  for (const Case& c : cases) {
    // The starting focus alternates: the first, third and fifth calls begin with the page's view
    // focused, the others with no focus at all. The view must have the keyboard afterwards in both
    // cases.
    SetFocus(focusedBefore ? view : nullptr);
    WhenShown(c.act);
    EXPECT_EQ(c.expected, wintest::Eval(page, c.script)) << c.script;
    EXPECT_EQ(view, GetFocus()) << c.script << (focusedBefore ? " (the page's view had the keyboard)" : "");
    focusedBefore = !focusedBefore;
  }
  EXPECT_EQ("42", shownText);
  EXPECT_EQ(MAKELONG(0, 2), selection) << "the default is selected whole";
  EXPECT_EQ("ZEL Prompt, ZEL Prompt", title);
  g_act = nullptr;
  // echo takes exactly one argument and prompt one or two. Any other number has to raise an error
  // in the script, so no act is left waiting for a box.
  for (const char* call : {"echo()", "echo('a', 'b')", "prompt()", "prompt('a', 'b', 'c')"})
    EXPECT_EQ("raised", wintest::Eval(page, std::string("try { ") + call + "; 'no' } catch (e) { 'raised' }")) << call;
}

TEST_F(MessageBoxes, APageInTheBoxLetsItsOwnerRefuseTheClose) {
  HWND owner = Open(0);
  ASSERT_TRUE(owner);
  wintest::Entry("top\\inbox.htm", "<html><body>in the box</body></html>");
  const ZELContainerPtr page = wintest::ContainerOf(owner);
  // The function lives in the owner's page, not in the page shown by the box. It refuses the first
  // close with 8194 and allows the second with 0, counting every call.
  wintest::Eval(page, "var closing = 0; function ZELOnMessageBoxClosing() { return ++closing == 1 ? 8194 : 0; }");
  // A page of the program's own mode (WB_ALLOWSZEL): the box names no caller for it.
  const std::string input = "WEBBROWSER, 200, 120, 1048576, \"" + wintest::Url("top\\inbox.htm") + "\"";
  bool hosted = false, keptOpen = false;
  WhenShown([&](HWND box) {
    HWND placeholder = GetDlgItem(box, ZELMB_INPUT);
    hosted = placeholder && GetPropA(placeholder, "WEBBROWSER") && ZELGetBaseContainerPtr(placeholder).IsSet();
    SendMessageA(GetDlgItem(box, ZELMB_BUTTON1), BM_CLICK, 0, 0);
    // Gives a close that was only posted time to happen, so that the window still being there
    // really means it was refused.
    wintest::PumpUntil([] { return false; }, 200);
    keptOpen = IsWindow(box) != FALSE;  // the page refused the first close
    SendMessageA(GetDlgItem(box, ZELMB_BUTTON1), BM_CLICK, 0, 0);
  });
  Box b;
  b.owner = owner;
  b.input = input.c_str();
  const Answer a = Show(b);
  EXPECT_TRUE(hosted);
  EXPECT_TRUE(keptOpen);
  EXPECT_EQ(1, a.result);
  EXPECT_TRUE(a.textNull) << "a page in the box gives no result text";
  // Two clicks, two questions: the owner's page is asked once for each attempt, and the refused
  // one does not stop the next from being asked again.
  EXPECT_EQ("2", wintest::Eval(page, "String(closing)"));
}

}  // namespace
