// Dialogs: templates (both forms, fonts and dialog units), the default dialog procedure, modal
// loops, and the dialog keys (Tab order, Enter on the default button, Escape, arrows in a group).
#include <platform/msgbox.h>

#include <thread>

#include "controls_support.h"

namespace {

using namespace ctl_test;

// Builds a DLGTEMPLATE or DLGTEMPLATEEX in memory.
struct TemplateBuilder {
  std::vector<BYTE> bytes;
  bool extended;
  // Kept as an offset, not a pointer, because the vector may move its storage as later bytes are
  // appended.
  size_t countAt = 0;
  WORD count = 0;

  void Word(WORD w) { bytes.insert(bytes.end(), reinterpret_cast<BYTE*>(&w), reinterpret_cast<BYTE*>(&w) + 2); }
  void Dword(DWORD d) { bytes.insert(bytes.end(), reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4); }
  // Widens each byte to one 16-bit unit and ends with a zero word, which gives valid UTF-16 for
  // the ASCII texts used here.
  void Text(const char* s) {
    for (; *s; ++s) Word(static_cast<BYTE>(*s));
    Word(0);
  }
  // Pads by offset from the start of the template: at size 70, Align(4) adds two zero bytes.
  void Align(size_t n) {
    while (bytes.size() % n) bytes.push_back(0);
  }

  // Writes the header up to where the first item starts. `points` and `face` are read only when
  // `style` has DS_SETFONT, and `face` must then be non-null because Text dereferences it.
  TemplateBuilder(bool ex, DWORD style, short x, short y, short cx, short cy, const char* title, WORD points = 0,
                  const char* face = nullptr)
      : extended(ex) {
    if (ex) {
      // Version 1 followed by 0xFFFF marks the extended form; a plain template starts with its
      // style instead. The extended header then puts help id and extended style before the style,
      // while the plain one has the style first.
      Word(1);
      Word(0xFFFF);
      Dword(0);
      Dword(0);
      Dword(style);
    } else {
      Dword(style);
      Dword(0);
    }
    // The item count lands at byte 8 in the plain form and 16 in the extended one. It starts at
    // zero and Item rewrites it.
    countAt = bytes.size();
    Word(0);
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(title);
    if (style & DS_SETFONT) {
      Word(points);
      if (ex) {
        // Only the extended form carries weight, italic and character set between the point size
        // and the face name.
        Word(400);
        bytes.push_back(0);
        bytes.push_back(1);
      }
      Text(face);
    }
  }

  // Appends one control and updates the header's count, so the template is complete after each
  // call. WS_CHILD and WS_VISIBLE are added here, so callers pass only the other styles.
  void Item(WORD atom, const char* text, DWORD style, short x, short y, short cx, short cy, WORD id) {
    // Each item must start on a DWORD boundary, but the text before it can end on any word.
    Align(4);
    if (extended) {
      Dword(0);
      Dword(0);
      Dword(style | WS_CHILD | WS_VISIBLE);
    } else {
      Dword(style | WS_CHILD | WS_VISIBLE);
      Dword(0);
    }
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    // The control id is 32 bits wide in the extended form and 16 in the plain one; a wrong width
    // would shift all the fields after it.
    if (extended)
      Dword(id);
    else
      Word(id);
    // 0xFFFF says that the class follows as a predefined atom, not as a string.
    Word(0xFFFF);
    Word(atom);
    Text(text);
    // No creation data follows the item.
    Word(0);
    ++count;
    std::memcpy(bytes.data() + countAt, &count, 2);
  }
  // Points into `bytes`, so it is valid only while the builder lives and no further Item is added.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes.data()); }
};

constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82;

struct Log {
  std::vector<std::pair<UINT, WPARAM>> commands;
  bool endOnCommand = false;
  LPARAM initParam = 0;
  HWND initFocus = nullptr;
};
// Shared by RecordingProc and the tests that use it. Each of those tests resets it first, or it
// would see commands and settings left by an earlier one.
Log g_log;

// Returning TRUE from WM_INITDIALOG leaves the focus to the dialog manager, which gives it to the
// control passed in wParam.
INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      g_log.initParam = lParam;
      g_log.initFocus = reinterpret_cast<HWND>(wParam);
      return TRUE;
    case WM_COMMAND:
      g_log.commands.push_back({LOWORD(wParam), HIWORD(wParam)});
      // Adding 100 shows that the caller's result is the value given to EndDialog: IDCANCEL, which
      // is 2, comes back as 102. The modeless tests leave `endOnCommand` false and destroy the
      // dialog themselves.
      if (g_log.endOnCommand && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) EndDialog(dialog, LOWORD(wParam) + 100);
      return TRUE;
    default:
      return FALSE;
  }
}

// Item order matters: the label stands directly before the edit its mnemonic leads to, and the
// radio group runs from the WS_GROUP on Red up to the one on the check box.
TemplateBuilder KeysTemplate(bool extended) {
  TemplateBuilder t(extended, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME, 10, 10, 200, 120, "Keys", 8,
                    "MS Shell Dlg");
  t.Item(kStatic, "&Name:", SS_LEFT, 5, 5, 40, 10, 100);
  t.Item(kEdit, "", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 50, 5, 100, 12, 101);
  t.Item(kButton, "Red", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 5, 25, 50, 10, 102);
  t.Item(kButton, "Green", BS_AUTORADIOBUTTON, 5, 37, 50, 10, 103);
  t.Item(kButton, "Blue", BS_AUTORADIOBUTTON, 5, 49, 50, 10, 104);
  t.Item(kButton, "&Check", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 5, 65, 60, 10, 105);
  t.Item(kButton, "OK", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 90, 95, 50, 14, IDOK);
  t.Item(kButton, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 145, 95, 50, 14, IDCANCEL);
  return t;
}

// Sends a key through the dialog manager, as a message loop does.
void DialogKey(HWND dialog, UINT vk) {
  // The message is built for whichever window has the focus now, so callers set the focus first. A
  // message the dialog manager has handled must not be dispatched again.
  MSG msg{GetFocus(), WM_KEYDOWN, vk, 1, 0, {0, 0}};
  if (!IsDialogMessageA(dialog, &msg)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  MSG queued;
  // Messages that the key caused, such as a character made by TranslateMessage, also pass through
  // the dialog manager first.
  while (PeekMessageA(&queued, nullptr, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageA(dialog, &queued)) {
      TranslateMessage(&queued);
      DispatchMessageA(&queued);
    }
  }
}

TEST(Dialog, TemplatesOfBothFormsMakeTheControlsInDialogUnits) {
  for (bool extended : {false, true}) {
    g_log = {};
    TemplateBuilder t = KeysTemplate(extended);
    HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 1234);
    ASSERT_NE(dialog, nullptr) << extended;
    char cls[16];
    GetClassNameA(dialog, cls, sizeof cls);
    EXPECT_STREQ(cls, "#32770");
    EXPECT_EQ(g_log.initParam, 1234);
    // The label has no WS_TABSTOP, so the edit is the first control that can take the focus.
    EXPECT_EQ(g_log.initFocus, GetDlgItem(dialog, 101));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 101));  // TRUE from WM_INITDIALOG
    // Dialog units from the font's average width and height.
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, 101, WM_GETFONT, 0, 0)), font);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    SIZE alphabet;
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &alphabet);
    DeleteDC(dc);
    // Average letter width, rounded to nearest: an extent of 338 gives 338 / 26 = 13, then (13 +
    // 1) / 2 = 7 for a true average of 6.5.
    const int cx = (alphabet.cx / 26 + 1) / 2, cy = tm.tmHeight;
    RECT r{50, 5, 150, 17};
    ASSERT_TRUE(MapDialogRect(dialog, &r));
    // Horizontal units are quarters of the average width and vertical ones eighths of the height.
    // With a width of 6, 50 units make 75 pixels; with a height of 13, 17 units make 28 after
    // rounding.
    EXPECT_EQ(r.left, MulDiv(50, cx, 4));
    EXPECT_EQ(r.bottom, MulDiv(17, cy, 8));
    RECT item;
    GetWindowRect(GetDlgItem(dialog, 101), &item);
    // Mapping two points converts both corners of the rectangle from screen to client coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&item), 2);
    EXPECT_EQ(item.left, r.left);
    EXPECT_EQ(item.top, r.top);
    RECT client;
    GetClientRect(dialog, &client);
    // The template's size is that of the client area; caption and frame come on top of it.
    EXPECT_EQ(client.right, MulDiv(200, cx, 4));
    EXPECT_EQ(client.bottom, MulDiv(120, cy, 8));
    EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
    DestroyWindow(dialog);
  }
}

TEST(Dialog, KeysMoveTheFocusAndPressButtons) {
  g_log = {};
  TemplateBuilder t = KeysTemplate(false);
  HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  ShowWindow(dialog, SW_SHOW);
  CheckRadioButton(dialog, 102, 104, 102);
  struct Row {
    UINT vk;
    bool shift;
    int focus;  // expected focus id after the key
  };
  // Tab goes through the tab stops in creation order (one radio button per group), Shift+Tab back.
  const Row tabs[] = {{VK_TAB, false, 102}, {VK_TAB, false, 105}, {VK_TAB, false, IDOK},
                      {VK_TAB, false, IDCANCEL}, {VK_TAB, false, 101}, {VK_TAB, true, IDCANCEL}};
  SetFocus(GetDlgItem(dialog, 101));
  for (const Row& r : tabs) {
    // Shift is taken from the key state, not from the message, so it must stay held during
    // DialogKey; the destructor restores the state after each row.
    Modifiers held(r.shift, false);
    DialogKey(dialog, r.vk);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), r.focus) << r.vk << " shift " << r.shift;
  }
  // Arrows walk the radio group and check as they go; they wrap within the group.
  SetFocus(GetDlgItem(dialog, 102));
  // Each row starts from the focus the previous one left, so the order counts: the third Down
  // wraps from 104 to 102, and Up wraps back to 104.
  const Row arrows[] = {{VK_DOWN, false, 103}, {VK_DOWN, false, 104}, {VK_DOWN, false, 102}, {VK_UP, false, 104}};
  for (const Row& r : arrows) {
    DialogKey(dialog, r.vk);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), r.focus);
    EXPECT_EQ(IsDlgButtonChecked(dialog, r.focus), BST_CHECKED);
  }
  EXPECT_EQ(IsDlgButtonChecked(dialog, 102), BST_UNCHECKED);
  // Enter in the edit presses the default button; Escape presses Cancel; on a button, Enter presses it.
  g_log.commands.clear();
  SetFocus(GetDlgItem(dialog, 101));
  // `endOnCommand` is false here, so a press is only recorded and the dialog stays open for the
  // next key.
  DialogKey(dialog, VK_RETURN);
  DialogKey(dialog, VK_ESCAPE);
  SetFocus(GetDlgItem(dialog, IDCANCEL));
  DialogKey(dialog, VK_RETURN);
  std::vector<std::pair<UINT, WPARAM>> presses;
  // Focus changes can send notifications of their own, so only clicks are compared.
  for (auto& c : g_log.commands)
    if (c.second == BN_CLICKED) presses.push_back(c);
  EXPECT_EQ(presses, (std::vector<std::pair<UINT, WPARAM>>{{IDOK, BN_CLICKED}, {IDCANCEL, BN_CLICKED}, {IDCANCEL, BN_CLICKED}}));
  // A mnemonic of a label moves to the control after it; of a check box, checks it.
  SetFocus(GetDlgItem(dialog, IDOK));
  // WM_SYSCHAR is what Alt with a letter produces. The lower-case letter must match the capital in
  // "&Name:".
  MSG alt{GetFocus(), WM_SYSCHAR, 'n', 0, 0, {0, 0}};
  IsDialogMessageA(dialog, &alt);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 101);
  MSG check{GetFocus(), WM_SYSCHAR, 'c', 0, 0, {0, 0}};
  IsDialogMessageA(dialog, &check);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 105), BST_CHECKED);
  DestroyWindow(dialog);
}

// A window that is no dialog but holds controls gets the same keys from the dialog manager: Tab
// walks its tab stops, Enter asks for IDOK and Escape for IDCANCEL.
TEST(Dialog, KeysWorkInAnyWindowWithControls) {
  Parent window;
  HWND edit = window.Child("EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, 5, 5, 100, 20, 101);
  window.Child("STATIC", "Label", 0, 5, 30, 100, 20, 100);
  window.Child("BUTTON", "Check", BS_AUTOCHECKBOX | WS_TABSTOP, 5, 55, 100, 20, 102);
  window.Child("BUTTON", "OK", BS_PUSHBUTTON | WS_TABSTOP, 5, 80, 60, 20, IDOK);
  window.Child("BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 70, 80, 60, 20, IDCANCEL);
  struct Row {
    bool shift;
    int focus;  // expected focus id after the key
  };
  // The label is skipped because it has no WS_TABSTOP; the others follow in the order they were
  // created.
  const Row tabs[] = {{false, 102}, {false, IDOK}, {false, IDCANCEL}, {false, 101}, {true, IDCANCEL}, {true, IDOK}};
  SetFocus(edit);
  for (const Row& r : tabs) {
    Modifiers held(r.shift, false);
    DialogKey(window.hwnd, VK_TAB);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), r.focus) << "shift " << r.shift;
  }
  SetFocus(edit);
  // Drops what the Tab walk reported, so that exactly the two presses remain. ParentProc records a
  // WM_COMMAND only when lParam is nonzero, so the commands must carry the button's handle.
  window.recorder.heard.clear();
  DialogKey(window.hwnd, VK_RETURN);
  DialogKey(window.hwnd, VK_ESCAPE);
  EXPECT_EQ(window.recorder.codes(WM_COMMAND), (std::vector<UINT>{BN_CLICKED, BN_CLICKED}));
  ASSERT_EQ(window.recorder.heard.size(), 2u);
  EXPECT_EQ(window.recorder.heard[0].id, IDOK);
  EXPECT_EQ(window.recorder.heard[1].id, IDCANCEL);
}

TEST(Dialog, ModalLoopEndsWithEndDialogAndDisablesTheOwner) {
  g_log = {};
  // Without this the procedure would never call EndDialog and DialogBoxParamA would not return.
  g_log.endOnCommand = true;
  Parent owner;
  TemplateBuilder t = KeysTemplate(true);
  ASSERT_TRUE(ZelccAddDialogTemplate("KEYS", t.bytes.data(), static_cast<DWORD>(t.bytes.size())));
  // Static because a lambda used as a plain callback cannot capture locals; assigned separately so
  // that a repeated run starts afresh.
  static bool ownerWasDisabled;
  ownerWasDisabled = false;
  static HWND ownerWindow;
  ownerWindow = owner.hwnd;
  // While the dialog runs, a timer of the owner looks at it and presses Escape in it.
  SetTimer(owner.hwnd, 77, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(ownerWindow, id);
    ownerWasDisabled = !IsWindowEnabled(ownerWindow);
    // The dialog's handle is not available from DialogBoxParamA while it runs, so the callback
    // takes the active window.
    HWND dialog = GetActiveWindow();
    // Posted, not sent, so that the modal loop fetches the key and the dialog manager turns it
    // into IDCANCEL.
    PostMessageA(GetDlgItem(dialog, 101), WM_KEYDOWN, VK_ESCAPE, 1);
  });
  // The template was added as "KEYS", so this also checks that the name lookup ignores case.
  const INT_PTR result = DialogBoxParamA(nullptr, "keys", owner.hwnd, RecordingProc, 0);
  EXPECT_EQ(result, IDCANCEL + 100);
  EXPECT_TRUE(ownerWasDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
  EXPECT_EQ(DialogBoxParamA(nullptr, "NOSUCH", owner.hwnd, RecordingProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(Dialog, MessageResultAndItemHelpers) {
  TemplateBuilder t(false, WS_POPUP, 0, 0, 100, 50, "Helpers");
  t.Item(kEdit, "", WS_TABSTOP, 5, 5, 60, 12, 10);
  static const DLGPROC proc = [](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message == WM_USER + 5) {
      // A dialog procedure's return value only says whether it handled the message; the sender's
      // result is taken from DWLP_MSGRESULT.
      SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 4321);
      return TRUE;
    }
    return FALSE;
  };
  HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, proc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(SendMessageA(dialog, WM_USER + 5, 0, 0), 4321);
  EXPECT_TRUE(SetDlgItemInt(dialog, 10, static_cast<UINT>(-42), TRUE));
  BOOL ok = FALSE;
  EXPECT_EQ(static_cast<int>(GetDlgItemInt(dialog, 10, &ok, TRUE)), -42);
  EXPECT_TRUE(ok);
  // The trailing letter makes the conversion fail, which is reported through `ok`.
  SetDlgItemTextA(dialog, 10, "12x");
  GetDlgItemInt(dialog, 10, &ok, FALSE);
  EXPECT_FALSE(ok);
  char text[8];
  // The size of 3 includes the terminator, so "12x" is cut to two characters.
  EXPECT_EQ(GetDlgItemTextA(dialog, 10, text, 3), 2u);
  EXPECT_STREQ(text, "12");
  EXPECT_EQ(GetDlgItem(dialog, 99), nullptr);
  DestroyWindow(dialog);
}

TEST(MessageBox, DefaultAnswerWithoutADisplayAndADialogWithOne) {
  struct Row {
    UINT type;
    int answer;
  };
  // With nobody to answer, the default button decides: the first one, or the one MB_DEFBUTTON2 or
  // MB_DEFBUTTON3 names.
  const Row rows[] = {{MB_OK, IDOK}, {MB_YESNO | MB_DEFBUTTON2, IDNO}, {MB_YESNOCANCEL | MB_ICONQUESTION, IDYES},
                      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE}, {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL}};
  ASSERT_FALSE(ZelccInteractive());
  for (const Row& r : rows) EXPECT_EQ(MessageBoxA(nullptr, "text", "Headless", r.type), r.answer) << r.type;
  // With someone to answer, the box waits in its modal loop; a timer of this thread, which that
  // loop runs, looks at the box and presses No as a person would.
  ZelccSetInteractive(TRUE);
  static struct {
    int ticks;
    bool pressed;
    std::string text;
    RECT yes, no;
  } seen;
  seen = {};
  // A timer without a window gets its id from the system, so the returned value is needed to stop
  // it.
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, +[](HWND, UINT, UINT_PTR, DWORD) {
    if (seen.pressed) return;
    HWND box = FindWindowA("#32770", "Question box");
    if (!box) {
      // A box that cannot be found is still ended, so a fault fails the test instead of hanging it.
      if (++seen.ticks > 300) PostQuitMessage(0);
      return;
    }
    // Set before the click, so that a tick arriving during or after it does not press again.
    seen.pressed = true;
    char text[64] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    seen.text = text;
    GetWindowRect(GetDlgItem(box, IDYES), &seen.yes);
    GetWindowRect(GetDlgItem(box, IDNO), &seen.no);
    // If the box has no No button, the command is sent directly so that the box still closes.
    if (HWND no = GetDlgItem(box, IDNO)) {
      SendMessageA(no, BM_CLICK, 0, 0);
    } else {
      SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
    }
  });
  ASSERT_NE(timer, 0u);
  const int answer = MessageBoxA(nullptr, "Replace the file?", "Question box", MB_YESNO | MB_ICONQUESTION);
  KillTimer(nullptr, timer);
  // Restored before the checks, since the headless part above requires it to be off when the test
  // starts.
  ZelccSetInteractive(FALSE);
  EXPECT_TRUE(seen.pressed);
  EXPECT_EQ(seen.text, "Replace the file?");
  EXPECT_LT(seen.yes.right, seen.no.left);
  EXPECT_EQ(seen.yes.top, seen.no.top);
  EXPECT_EQ(answer, IDNO);
  MSG quit;
  // The box must not leave a WM_QUIT behind, as it would end the next message loop on this thread.
  EXPECT_FALSE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
