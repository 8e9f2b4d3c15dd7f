// Standard controls: edits (keys, lines, limits, number fields, clipboard), buttons, list and combo
// boxes, scroll bars, the clipboard, the default frame and WM_PRINTCLIENT.
#include <platform/clipboard.h>

#include "controls_support.h"

namespace {

using namespace ctl_test;

// One row of the keystroke table: either a key with its modifiers or a text to type, then the
// whole state expected afterwards.
struct Step {
  UINT vk;  // 0: type `text` instead
  bool shift;
  bool control;
  const char* text;
  const char* expectText;
  int selStart;
  int selEnd;
};

// Runs the table on a single edit control, so a row added, removed or moved changes what the later
// rows must expect.
TEST(EditControl, KeystrokesChangeTextAndSelection) {
  Parent parent;
  HWND edit = parent.Child("EDIT", "", ES_AUTOHSCROLL | WS_BORDER, 10, 10, 300, 24, 7);
  ASSERT_NE(edit, nullptr);
  SetFocus(edit);
  // Each row acts on what the rows above left; the selection is (start, end) with the caret at end.
  const Step steps[] = {
      {0, false, false, "hello world", "hello world", 11, 11},
      {VK_LEFT, false, true, nullptr, "hello world", 6, 6},     // Ctrl+Left: start of "world"
      {VK_LEFT, true, true, nullptr, "hello world", 0, 6},      // Shift+Ctrl+Left extends to "hello "
      {VK_RIGHT, false, false, nullptr, "hello world", 6, 6},   // Right collapses to the end
      {VK_END, true, false, nullptr, "hello world", 6, 11},     // Shift+End selects "world"
      {0, false, false, "there", "hello there", 11, 11},        // typing replaces the selection
      {VK_BACK, false, false, nullptr, "hello ther", 10, 10},   // Backspace
      {VK_HOME, false, false, nullptr, "hello ther", 0, 0},
      {VK_DELETE, false, false, nullptr, "ello ther", 0, 0},
      {VK_RIGHT, true, false, nullptr, "ello ther", 0, 1},
      {'X', false, true, nullptr, "llo ther", 0, 0},            // Ctrl+X cuts "e"
      {VK_END, false, false, nullptr, "llo ther", 8, 8},
      {'V', false, true, nullptr, "llo there", 9, 9},           // Ctrl+V pastes it
      {'Z', false, true, nullptr, "llo ther", 8, 8},            // Ctrl+Z undoes the paste
      {'A', false, true, nullptr, "llo ther", 0, 8},            // Ctrl+A
  };
  int row = 0;
  for (const Step& s : steps) {
    if (s.vk) {
      // The modifiers are held for the life of this object, which ends with the branch, so they
      // cover this one key and not the next row.
      Modifiers held(s.shift, s.control);
      Key(edit, s.vk);
    } else {
      Type(edit, s.text);
    }
    EXPECT_EQ(Text(edit), s.expectText) << "row " << row;
    // Text and selection are both checked after each row; the row number in the message finds the
    // step, as the loop does not stop at a mismatch.
    EXPECT_EQ(Selection(edit), std::make_pair(s.selStart, s.selEnd)) << "row " << row;
    ++row;
  }
}

// A field selected whole while it had no width yet (as it is made before it is placed) scrolled to
// keep its caret in view; once it is wide enough for its text it shows it from the start, and a
// text too long for it still keeps the caret in view.
TEST(EditControl, AFieldWideEnoughShowsItsTextFromTheStart) {
  Parent parent;
  for (const char* text : {"your name", "a text far too long for a field only sixty pixels wide"}) {
    // Made with no width or height, then selected and placed, in the order that the comment above
    // the test describes.
    HWND edit = parent.Child("EDIT", text, ES_AUTOHSCROLL, 0, 0, 0, 0, 7);
    ASSERT_NE(edit, nullptr);
    // From 0 to -1 selects everything and puts the caret at the end, which is what makes a field
    // without width scroll.
    SendMessageA(edit, EM_SETSEL, 0, -1);
    // "your name" has 9 characters and is given 200 pixels; the long text gets 60 and cannot fit.
    const bool fits = strlen(text) < 20;
    SetWindowPos(edit, nullptr, 10, 10, fits ? 200 : 60, 24, SWP_NOZORDER);
    // The low word is the x of the first character, negative once the text is scrolled to the
    // left. It must be read as a signed short: as an unsigned word, -5 would be 65531 and pass for
    // a position inside the field.
    const LRESULT first = SendMessageA(edit, EM_POSFROMCHAR, 0, 0);
    if (fits)
      EXPECT_GE(static_cast<short>(LOWORD(first)), 0) << text;
    else
      EXPECT_LT(static_cast<short>(LOWORD(first)), 0) << text;
    DestroyWindow(edit);
  }
}

// Undo has a single level here. Moving the caret ends the typing run, so "abc" and "X" are
// separate units; EM_UNDO takes back just the "X", and a second EM_UNDO reverses the first instead
// of going on to "abc".
TEST(EditControl, TypingRunUndoesAsOneAndUndoAgainRedoes) {
  Parent parent;
  HWND edit = parent.Child("EDIT", "", 0, 10, 10, 300, 24, 7);
  SetFocus(edit);
  Type(edit, "abc");
  Key(edit, VK_LEFT);
  Type(edit, "X");
  EXPECT_EQ(Text(edit), "abXc");
  ASSERT_TRUE(SendMessageA(edit, EM_CANUNDO, 0, 0));
  SendMessageA(edit, EM_UNDO, 0, 0);
  EXPECT_EQ(Text(edit), "abc");
  SendMessageA(edit, EM_UNDO, 0, 0);
  EXPECT_EQ(Text(edit), "abXc");
  // Dropping the buffer leaves the text as it is but takes away the way back, so EM_CANUNDO turns
  // false.
  SendMessageA(edit, EM_EMPTYUNDOBUFFER, 0, 0);
  EXPECT_FALSE(SendMessageA(edit, EM_CANUNDO, 0, 0));
}

TEST(EditControl, NotificationsForTypingAndSetText) {
  Parent parent;
  HWND edit = parent.Child("EDIT", "", 0, 10, 10, 300, 24, 7);
  SetFocus(edit);
  // Emptied after the set-up, so that the list compared below holds just what the typed letter
  // causes.
  parent.recorder.heard.clear();
  Type(edit, "a");
  EXPECT_EQ(parent.recorder.codes(), (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
  parent.recorder.heard.clear();
  // Moving the selection changes no text, so the parent must hear nothing.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  EXPECT_TRUE(parent.recorder.heard.empty());
  // Setting the text of a single-line edit from code notifies the parent just as typing does, in
  // the same order: EN_UPDATE before EN_CHANGE.
  SetWindowTextA(edit, "new");
  EXPECT_EQ(parent.recorder.codes(), (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
}

TEST(EditControl, NumberFieldAndLimit) {
  Parent parent;
  HWND edit = parent.Child("EDIT", "", ES_NUMBER | ES_AUTOHSCROLL, 10, 10, 300, 24, 7);
  SetFocus(edit);
  // The limit counts characters and holds for what the user types.
  SendMessageA(edit, EM_LIMITTEXT, 4, 0);
  // The letters are dropped one by one while the digits around them go in, which leaves three
  // characters, one below the limit.
  Type(edit, "1a2b3");
  EXPECT_EQ(Text(edit), "123");
  parent.recorder.heard.clear();
  // The "4" fills the last place; "5" and "6" are refused, so EN_MAXTEXT is the last code heard.
  Type(edit, "456");
  EXPECT_EQ(Text(edit), "1234");
  EXPECT_EQ(parent.recorder.codes().back(), static_cast<UINT>(EN_MAXTEXT));
  EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 4);
  // Letters cannot come in by the clipboard either.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  OpenClipboard(nullptr);
  EmptyClipboard();
  // Three bytes for "xy" and its terminator. Clipboard memory has to be movable, hence
  // GMEM_MOVEABLE and the lock around the copy.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(g), "xy", 3);
  GlobalUnlock(g);
  // On success the block belongs to the clipboard, so the test must not free it.
  SetClipboardData(CF_TEXT, g);
  CloseClipboard();
  // All the text is selected, so a paste that got through would replace it. The digits still being
  // there shows that the paste was refused before the selection was deleted.
  SendMessageA(edit, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(edit), "1234");
}

TEST(EditControl, MultiLineLinesAndLengths) {
  Parent parent;
  // ES_AUTOHSCROLL keeps long lines from wrapping, so the line count depends on the line breaks
  // alone; ES_WANTRETURN lets Enter make a line.
  HWND edit = parent.Child("EDIT", "", ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN, 10, 10, 300, 100, 7);
  SetWindowTextA(edit, "first\r\nsecond line\r\n\r\nlast");
  EXPECT_EQ(SendMessageA(edit, EM_GETLINECOUNT, 0, 0), 4);
  struct Row {
    int line;
    int index;
    int length;
  };
  const Row rows[] = {{0, 0, 5}, {1, 7, 11}, {2, 20, 0}, {3, 22, 4}};
  for (const Row& r : rows) {
    EXPECT_EQ(SendMessageA(edit, EM_LINEINDEX, r.line, 0), r.index) << r.line;
    // EM_LINELENGTH takes a character index, not a line number, which is why the line's start is
    // passed.
    EXPECT_EQ(SendMessageA(edit, EM_LINELENGTH, r.index, 0), r.length) << r.line;
    EXPECT_EQ(SendMessageA(edit, EM_LINEFROMCHAR, r.index, 0), r.line) << r.line;
  }
  EXPECT_EQ(SendMessageA(edit, EM_LINEINDEX, 4, 0), -1);
  char buffer[16] = {};
  *reinterpret_cast<WORD*>(buffer) = sizeof buffer;
  // The first word of the buffer tells EM_GETLINE how much room there is. The message adds no
  // terminator, so the result is compared by its length of 11.
  EXPECT_EQ(SendMessageA(edit, EM_GETLINE, 1, reinterpret_cast<LPARAM>(buffer)), 11);
  EXPECT_EQ(std::string(buffer, 11), "second line");
  // Enter makes a line; Down keeps the column.
  SetFocus(edit);
  SendMessageA(edit, EM_SETSEL, 2, 2);
  Key(edit, VK_RETURN);
  // The break went in after "fi", so the first nine characters are 2 + 2 + 3 + 2, and the caret
  // stands at 4, the start of "rst".
  EXPECT_EQ(Text(edit).substr(0, 9), "fi\r\nrst\r\n");
  EXPECT_EQ(SendMessageA(edit, EM_GETLINECOUNT, 0, 0), 5);
  EXPECT_EQ(Selection(edit), std::make_pair(4, 4));
  // The unselected characters of the lines the selection touches.
  SendMessageA(edit, EM_SETSEL, 1, 5);
  // With -1 the message counts what is left unselected on the lines touched. Selecting 1 to 5
  // leaves "f" on the first line and "st" on the second, so 1 + 2.
  EXPECT_EQ(SendMessageA(edit, EM_LINELENGTH, static_cast<WPARAM>(-1), 0), 1 + 2);
}

TEST(EditControl, WrapsAtWordsWithoutAutoScroll) {
  Parent parent;
  // Without ES_AUTOHSCROLL the 80 pixel width forces wrapping. The exact number of lines depends
  // on the font, so the test asks just for more than one.
  HWND edit = parent.Child("EDIT", "", ES_MULTILINE, 10, 10, 80, 100, 7);
  SetWindowTextA(edit, "aaaa bbbb cccc dddd eeee ffff");
  const LRESULT lines = SendMessageA(edit, EM_GETLINECOUNT, 0, 0);
  EXPECT_GT(lines, 1);
  // Every line starts at a word.
  for (int i = 1; i < lines; ++i) {
    const LRESULT at = SendMessageA(edit, EM_LINEINDEX, i, 0);
    EXPECT_EQ(Text(edit)[static_cast<size_t>(at) - 1], ' ') << i;
  }
}

TEST(EditControl, PasswordFieldCopiesNothing) {
  Parent parent;
  HWND edit = parent.Child("EDIT", "secret", ES_PASSWORD | ES_AUTOHSCROLL, 10, 10, 200, 24, 7);
  EXPECT_EQ(SendMessageA(edit, EM_GETPASSWORDCHAR, 0, 0), '*');
  // Emptied first, or text left by an earlier test would make the last check fail even though
  // nothing was copied.
  OpenClipboard(nullptr);
  EmptyClipboard();
  CloseClipboard();
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, WM_COPY, 0, 0);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

TEST(RichEdit, RangesStreamsEventMaskAndFormat) {
  Parent parent;
  HWND rich = parent.Child(RICHEDIT_CLASSA, "", ES_MULTILINE, 10, 10, 300, 100, 9);
  ASSERT_NE(rich, nullptr);
  parent.recorder.heard.clear();
  SetWindowTextA(rich, "alpha beta gamma");
  EXPECT_TRUE(parent.recorder.heard.empty());  // EN_CHANGE only with ENM_CHANGE
  // The mask asks for ENM_CHANGE alone, so just EN_CHANGE arrives, with no EN_UPDATE before it as
  // a plain edit would send.
  SendMessageA(rich, EM_SETEVENTMASK, 0, ENM_CHANGE);
  SetWindowTextA(rich, "alpha beta gamma");
  EXPECT_EQ(parent.recorder.codes(), (std::vector<UINT>{EN_CHANGE}));
  // Characters 6 up to but not including 10, the word "beta".
  CHARRANGE range{6, 10};
  SendMessageA(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
  CHARRANGE got{};
  SendMessageA(rich, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.cpMin, 6);
  EXPECT_EQ(got.cpMax, 10);
  char text[8];
  // The range 11 to 16 is "gamma"; with its terminator it needs six of the eight bytes.
  TEXTRANGEA tr{{11, 16}, text};
  EXPECT_EQ(SendMessageA(rich, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr)), 5);
  EXPECT_STREQ(text, "gamma");
  // Plain text in and out through the stream callback.
  struct Buffer {
    std::string data;
    // How far the stream-in callback has read; it carries the place from one call to the next.
    size_t at = 0;
  } in{"one\r\ntwo"}, out;
  // The control calls this until it gets no more bytes. The cookie is the Buffer's address, so the
  // Buffer must outlive the EM_STREAMIN call.
  EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&in), 0, [](DWORD_PTR cookie, LPBYTE buf, LONG size, LONG* done) -> DWORD {
                      auto* b = reinterpret_cast<Buffer*>(cookie);
                      // Gives what is asked for or what is left, whichever is less. Once all 8
                      // bytes are handed over the rest is 0, and a count of 0 ends the stream.
                      const LONG n = static_cast<LONG>(std::min<size_t>(static_cast<size_t>(size), b->data.size() - b->at));
                      std::memcpy(buf, b->data.data() + b->at, static_cast<size_t>(n));
                      b->at += static_cast<size_t>(n);
                      *done = n;
                      // Zero means no error; any other value would stop the transfer.
                      return 0;
                    }};
  EXPECT_EQ(SendMessageA(rich, EM_STREAMIN, SF_TEXT, reinterpret_cast<LPARAM>(&stream)), 8);
  EXPECT_EQ(Text(rich), "one\r\ntwo");
  // The way out: each call brings a piece that is appended, so the result does not depend on how
  // the control cuts up the text. Reporting the full size tells it that all of the piece was
  // taken.
  EDITSTREAM back{reinterpret_cast<DWORD_PTR>(&out), 0, [](DWORD_PTR cookie, LPBYTE buf, LONG size, LONG* done) -> DWORD {
                    reinterpret_cast<Buffer*>(cookie)->data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(size));
                    *done = size;
                    return 0;
                  }};
  SendMessageA(rich, EM_STREAMOUT, SF_TEXT, reinterpret_cast<LPARAM>(&back));
  EXPECT_EQ(out.data, "one\r\ntwo");
  // One colour for the whole control, and the background.
  CHARFORMAT2A cf{};
  cf.cbSize = sizeof cf;
  // Just the fields named in the mask are applied; the rest of the structure stays zero and is not
  // read.
  cf.dwMask = CFM_COLOR | CFM_BOLD;
  cf.dwEffects = CFE_BOLD;
  cf.crTextColor = RGB(200, 0, 0);
  EXPECT_TRUE(SendMessageA(rich, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf)));
  CHARFORMAT2A read{};
  read.cbSize = sizeof read;
  // The format was set on the selection but is read back as the default, so the test holds only
  // while both mean the same single format.
  SendMessageA(rich, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&read));
  EXPECT_EQ(read.crTextColor, RGB(200, 0, 0));
  EXPECT_TRUE(read.dwEffects & CFE_BOLD);
  SendMessageA(rich, EM_SETBKGNDCOLOR, 0, RGB(0, 0, 80));
  const auto pixels = PrintClient(rich);
  // The blue of 80 is 0x50. These pixels hold blue in the low byte, while a COLORREF holds red
  // there, so the value is not the one RGB gives.
  EXPECT_EQ(pixels[static_cast<size_t>(pixels.size() - 1)], 0x000050u);
}

// The parent records each click, and the ids are compared as one list at the end, so both the
// order and the number of clicks count.
TEST(Buttons, ClickBySpaceMouseAndMessageWithAutoStates) {
  Parent parent;
  HWND push = parent.Child("BUTTON", "&Push", BS_PUSHBUTTON | WS_TABSTOP, 10, 10, 80, 24, 1);
  HWND check = parent.Child("BUTTON", "Check", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 40, 80, 20, 2);
  HWND three = parent.Child("BUTTON", "Three", BS_AUTO3STATE, 10, 60, 80, 20, 3);
  HWND r1 = parent.Child("BUTTON", "One", BS_AUTORADIOBUTTON | WS_GROUP, 10, 80, 80, 20, 4);
  HWND r2 = parent.Child("BUTTON", "Two", BS_AUTORADIOBUTTON, 10, 100, 80, 20, 5);
  SetFocus(push);
  Key(push, VK_SPACE);
  Click(check, 5, 5);
  // Two clicks take a three-state button from unchecked through checked to indeterminate, and each
  // one notifies, so id 3 stands twice in the list.
  SendMessageA(three, BM_CLICK, 0, 0);
  SendMessageA(three, BM_CLICK, 0, 0);
  Click(r1, 5, 5);
  // Checking the second radio button clears the first, because they share the group that WS_GROUP
  // began.
  Click(r2, 5, 5);
  // Pressed then released outside: no click.
  SendMessageA(push, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  // The move outside comes before the release, as a real mouse would send it. No second id 1 may
  // appear in the list.
  SendMessageA(push, WM_MOUSEMOVE, MK_LBUTTON, At(200, 200));
  SendMessageA(push, WM_LBUTTONUP, 0, At(200, 200));
  // Keeps just the BN_CLICKED commands, so other notifications from the buttons do not disturb the
  // comparison.
  std::vector<int> ids;
  for (const Heard& h : parent.recorder.heard)
    if (h.message == WM_COMMAND && h.code == BN_CLICKED) ids.push_back(h.id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 3, 4, 5}));
  EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(three, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
  EXPECT_EQ(SendMessageA(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageA(r2, BM_GETCHECK, 0, 0), BST_CHECKED);
  // A plain push button reports that it is not the default one, which is how a dialog knows where
  // it can move the default mark.
  EXPECT_EQ(SendMessageA(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
}

TEST(Buttons, OwnerDrawAsksTheParentWithItsState) {
  // Static because the window procedure is a lambda without captures, as a WNDPROC must be, and so
  // cannot reach locals.
  static DRAWITEMSTRUCT seen;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpszClassName = "OwnerDrawParent";
  wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_DRAWITEM) {
      // A copy is kept because the structure is lent for the length of the message. Its device
      // context must not be used afterwards.
      seen = *reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      return TRUE;
    }
    return DefWindowProcA(w, m, wp, lp);
  };
  RegisterClassExA(&wc);
  HWND parent = CreateWindowExA(0, "OwnerDrawParent", "", WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  // For a child window the menu argument carries the control's id, here 42.
  HWND b = CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 5, 5, 50, 20, parent,
                           reinterpret_cast<HMENU>(42), nullptr, nullptr);
  // The pushed state is set before the forced paint, so the last WM_DRAWITEM must carry
  // ODS_SELECTED.
  SendMessageA(b, BM_SETSTATE, TRUE, 0);
  UpdateWindow(b);
  EXPECT_EQ(seen.CtlType, static_cast<UINT>(ODT_BUTTON));
  EXPECT_EQ(seen.CtlID, 42u);
  EXPECT_EQ(seen.hwndItem, b);
  EXPECT_TRUE(seen.itemState & ODS_SELECTED);
  // The rectangle is in the button's own coordinates, so its right edge is the width, 50, wherever
  // the button stands in the parent.
  EXPECT_EQ(seen.rcItem.right, 50);
  // Destroying the parent takes the button with it.
  DestroyWindow(parent);
}

TEST(ListBox, SortedInsertSelectionAndHitTests) {
  Parent parent;
  // Sorting ignores case, which gives Apple, banana, cherry, date, fig, kiwi, pear as items 0 to
  // 6; the indices below rest on this order.
  HWND list = parent.Child("LISTBOX", "", LBS_SORT | LBS_NOTIFY | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 10, 10, 150, 60, 3);
  for (const char* s : {"pear", "Apple", "fig", "banana", "cherry", "date", "kiwi"})
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  char text[16];
  SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "Apple");
  // Starting from -1 searches from the first item. "CH" matches the start of "cherry" without
  // regard to case, while the exact search below needs the whole of "fig".
  EXPECT_EQ(SendMessageA(list, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("CH")), 2);
  EXPECT_EQ(SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("FIG")), 4);
  const int h = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
  // The list was given no font, so its rows should be as high as the default GUI font. It is a
  // stock object and must not be deleted.
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  DeleteDC(dc);
  EXPECT_EQ(h, tm.tmHeight);
  // The centre of item 2's rectangle is item 2; below the last item is "outside".
  RECT r;
  SendMessageA(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
  // The low word is the index and the high word tells whether the point was outside, so a hit
  // inside is (2, 0).
  EXPECT_EQ(SendMessageA(list, LB_ITEMFROMPOINT, 0, At((r.left + r.right) / 2, (r.top + r.bottom) / 2)),
            MAKELRESULT(2, 0));
  SetFocus(list);
  parent.recorder.heard.clear();
  // The click selects item 2 and Down moves to item 3, which makes the two notifications expected
  // below.
  Click(list, 20, r.top + 1);
  Key(list, VK_DOWN);
  SendMessageA(list, LB_SETCURSEL, 0, 0);  // by message: no notification
  EXPECT_EQ(parent.recorder.codes(), (std::vector<UINT>{LBN_SELCHANGE, LBN_SELCHANGE}));
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 0);
  Key(list, VK_END);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 6);
  // Seven rows do not fit in 60 pixels, so going to the last item must scroll the list.
  EXPECT_GT(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 0);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(list, SB_VERT, &si);
  // The scroll bar counts items, not pixels: its maximum is the last index, 6, and its position
  // equals the top index.
  EXPECT_EQ(si.nMax, 6);
  EXPECT_EQ(si.nPos, SendMessageA(list, LB_GETTOPINDEX, 0, 0));
}

TEST(ListBox, OwnerDrawVariableMeasuresEachItemAndDeletesTell) {
  // Static for the window procedure's sake, and cleared at the start because they would keep their
  // contents if the test ran again in the same process.
  static std::vector<UINT> measured, deleted;
  measured.clear();
  deleted.clear();
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpszClassName = "OwnerListParent";
  wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_MEASUREITEM) {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      measured.push_back(mi->itemID);
      // Each item's height comes from its own data: 0, 5 and 10 give 10, 15 and 20.
      mi->itemHeight = 10 + static_cast<UINT>(mi->itemData);
      return TRUE;
    }
    if (m == WM_DELETEITEM) {
      // The item data is noted rather than the index, since indices shift as items go.
      deleted.push_back(static_cast<UINT>(reinterpret_cast<DELETEITEMSTRUCT*>(lp)->itemData));
      return TRUE;
    }
    return DefWindowProcA(w, m, wp, lp);
  };
  RegisterClassExA(&wc);
  HWND parent = CreateWindowExA(0, "OwnerListParent", "", WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
  HWND list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT, 0,
                              0, 100, 100, parent, reinterpret_cast<HMENU>(5), nullptr, nullptr);
  // Without LBS_HASSTRINGS the number sent as the string is stored as the item's data, so no text
  // is involved.
  for (int i = 0; i < 3; ++i) SendMessageA(list, LB_ADDSTRING, 0, i * 5);
  EXPECT_EQ(measured, (std::vector<UINT>{0, 1, 2}));
  EXPECT_EQ(SendMessageA(list, LB_GETITEMHEIGHT, 2, 0), 20);
  RECT r;
  SendMessageA(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
  // The top of item 2 is the sum of the heights above it, 25, so the hit test at y = 26 falls just
  // inside.
  EXPECT_EQ(r.top, 10 + 15);
  EXPECT_EQ(SendMessageA(list, LB_ITEMFROMPOINT, 0, At(5, 26)), MAKELRESULT(2, 0));
  SendMessageA(list, LB_DELETESTRING, 1, 0);
  // Item 1, with data 5, went by the message above. Emptying the list then reports the remaining
  // two from last to first, 10 and then 0.
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(deleted, (std::vector<UINT>{5, 10, 0}));
  DestroyWindow(parent);
}

// A sorted owner-drawn list whose parent answers every comparison with "first precedes second"
// keeps the items in the order they came; the parent hears each existing item against the new one.
// Keys of a list that wants them go to the parent first: -2 takes the key, an index selects it.
TEST(ListBox, SortedOwnerDrawAsksTheParentAndKeysGoToIt) {
  // What the parent has heard, and the answer it is to give to the next key.
  struct Seen {
    std::vector<std::pair<UINT, UINT>> compared;  // (itemID1, itemID2)
    std::vector<WORD> keys;
    // An answer of -1 leaves the key to the list's own handling.
    LRESULT keyAnswer = -1;
  };
  static Seen seen;
  // Resets the record and the answer, as the static would otherwise carry them into a repeated
  // run.
  seen = {};
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpszClassName = "SortedOwnerListParent";
  wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    switch (m) {
      case WM_MEASUREITEM:
        // The item data serves directly as the height in pixels.
        reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight =
            static_cast<UINT>(reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemData);
        return TRUE;
      case WM_COMPAREITEM: {
        auto* ci = reinterpret_cast<COMPAREITEMSTRUCT*>(lp);
        seen.compared.emplace_back(ci->itemID1, ci->itemID2);
        // A negative answer means that the first item comes before the second.
        return -1;
      }
      case WM_VKEYTOITEM:
        // The low word is the virtual key; the high word would hold the caret's place.
        seen.keys.push_back(LOWORD(wp));
        return seen.keyAnswer;
      default:
        return DefWindowProcA(w, m, wp, lp);
    }
  };
  RegisterClassExA(&wc);
  HWND parent =
      CreateWindowExA(0, "SortedOwnerListParent", "", WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
  HWND list = CreateWindowExA(0, "LISTBOX", "", 0x56000523 /* the menu's list styles */, 0, 0, 100, 60, parent,
                              reinterpret_cast<HMENU>(3001), nullptr, nullptr);
  // Deliberately not in order of size, so that a list which compared the data itself would end up
  // in another order.
  const LPARAM heights[] = {30, 10, 20, 40, 25};
  for (LPARAM h : heights) EXPECT_GE(SendMessageA(list, LB_ADDSTRING, 0, h), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, i, 0), heights[i]) << i;
  ASSERT_FALSE(seen.compared.empty());
  for (auto [first, second] : seen.compared) {
    EXPECT_LT(first, 5u);
    // The second id is -1 since the new item has no index until its place is found; the first must
    // be that of an item already there.
    EXPECT_EQ(second, static_cast<UINT>(-1));
  }

  // Hit tests: an item, and below the last one (outside, high word set).
  EXPECT_EQ(SendMessageA(list, LB_ITEMFROMPOINT, 0, At(5, 35)), MAKELRESULT(1, 0));
  // The top index stops where the last item sits at the bottom: 40 + 25 > 60, so item 4 alone.
  SendMessageA(list, LB_SETTOPINDEX, 3, 0);
  // With item 3 at the top, 40 + 25 runs past the 60 pixels, so the list may still scroll one item
  // further.
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 3);
  SendMessageA(list, LB_SETTOPINDEX, 4, 0);
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 4);
  SendMessageA(list, LB_SETTOPINDEX, 2, 0);
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 2);
  // With item 2 at the top its 20 pixels end at y = 20, so y = 25 is in item 3. A hit test must
  // count from the top item, not from item 0.
  EXPECT_EQ(SendMessageA(list, LB_ITEMFROMPOINT, 0, At(5, 25)), MAKELRESULT(3, 0));
  // y = 65 lies below the 60 pixel window, so the high word is 1.
  EXPECT_EQ(HIWORD(SendMessageA(list, LB_ITEMFROMPOINT, 0, At(5, 65))), 1);
  SendMessageA(list, LB_SETTOPINDEX, 0, 0);

  SendMessageA(list, LB_SETCURSEL, 1, 0);
  seen.keyAnswer = -2;
  // Sent straight to the list. The answer -2 says that the parent has dealt with the key, so the
  // selection stays at 1.
  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);
  seen.keyAnswer = 3;
  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
  // The parent's index wins over the key: Down from item 1 would have led to 2.
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 3);
  seen.keyAnswer = -1;
  SendMessageA(list, WM_KEYDOWN, VK_UP, 0);
  // With -1 the list handles the key itself, and Up goes from 3 to 2.
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(seen.keys, (std::vector<WORD>{VK_DOWN, VK_DOWN, VK_UP}));
  DestroyWindow(parent);
  // A class can be unregistered only once its windows are gone, so this comes after DestroyWindow.
  // It frees the name for a repeated run.
  UnregisterClassA("SortedOwnerListParent", nullptr);
}

// A class style changed through one window holds for the windows made from the class later.
TEST(WindowClass, StyleChangedThroughAWindowHoldsForTheClass) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpszClassName = "ClassStyleChanged";
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = DefWindowProcA;
  RegisterClassExA(&wc);
  HWND a = CreateWindowExA(0, "ClassStyleChanged", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetClassLongA(a, GCL_STYLE), static_cast<DWORD>(CS_DBLCLKS));
  // The call returns the value it replaced, so the old style is expected here and the new one in
  // the checks below.
  EXPECT_EQ(SetClassLongA(a, GCL_STYLE, CS_DBLCLKS | CS_DROPSHADOW), static_cast<DWORD>(CS_DBLCLKS));
  // Made after the change. Both this window and the query by class name must show the added flag,
  // which proves that the change is held by the class and not by the first window.
  HWND b = CreateWindowExA(0, "ClassStyleChanged", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetClassLongA(b, GCL_STYLE), static_cast<DWORD>(CS_DBLCLKS | CS_DROPSHADOW));
  WNDCLASSEXA info{};
  GetClassInfoExA(nullptr, "ClassStyleChanged", &info);
  EXPECT_EQ(info.style, static_cast<UINT>(CS_DBLCLKS | CS_DROPSHADOW));
  // Cleared first because 0 can be a proper value; just the error code tells that the index was
  // refused.
  SetLastError(0);
  EXPECT_EQ(GetClassLongA(a, -12), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  DestroyWindow(a);
  DestroyWindow(b);
  UnregisterClassA("ClassStyleChanged", nullptr);
}

// Follows one combo box through choosing, cancelling and stepping while closed. Each part starts
// from the selection the part before left, so their order matters.
TEST(ComboBox, DropChooseAndCloseNotifyInOrder) {
  Parent parent;
  HWND combo = parent.Child("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 150, 120, 4);
  ASSERT_NE(combo, nullptr);
  for (const char* s : {"red", "green", "blue"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  // Gives the handle of the list, which is a window of its own, and the button's rectangle in the
  // combo box's coordinates.
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  HWND list = info.hwndList;
  char cls[16];
  GetClassNameA(list, cls, sizeof cls);
  EXPECT_STREQ(cls, "ComboLBox");
  RECT field;
  GetWindowRect(combo, &field);
  EXPECT_LT(field.bottom - field.top, 120);  // the window is the field; the list drops below
  SetFocus(combo);
  struct Row {
    const char* what;
    std::vector<UINT> codes;
  };
  parent.recorder.heard.clear();
  // Drop with the button, choose "green" with the mouse.
  Click(combo, info.rcButton.left + 2, info.rcButton.top + 2);
  EXPECT_TRUE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_TRUE(IsWindowVisible(list));
  // While dropped, the list holds the mouse capture, so it also gets the clicks made outside it
  // and can close on them.
  EXPECT_EQ(GetCapture(), list);
  RECT item;
  // The rectangle is in the list's coordinates, which suits the mouse messages sent straight to
  // the list.
  SendMessageA(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
  const int ih = item.top + 2;
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, At(5, ih));
  SendMessageA(list, WM_LBUTTONUP, 0, At(5, ih));
  // The list is reported closed before the selection is reported changed, so a parent that acts on
  // CBN_SELCHANGE finds it already shut.
  const Row chosen{"choose", {CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}};
  EXPECT_EQ(parent.recorder.codes(), chosen.codes) << chosen.what;
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Text(combo), "green");
  // Escape cancels; a click outside cancels.
  parent.recorder.heard.clear();
  // F4 drops the list, Down moves within the open list, and Escape gives the move up, so the
  // selection is still 1 afterwards.
  Key(combo, VK_F4);
  Key(combo, VK_DOWN);
  Key(combo, VK_ESCAPE);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
  // A point outside the list, delivered to it as the capture would do.
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, At(-20, -20));
  // Two rounds of drop and cancel. The Down in the first adds no CBN_SELCHANGE, because nothing
  // was accepted.
  const Row cancelled{"cancel", {CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}};
  EXPECT_EQ(parent.recorder.codes(), cancelled.codes) << cancelled.what;
  // Closed, Down steps the selection at once.
  parent.recorder.heard.clear();
  // From "green", item 1, to "blue", item 2, without dropping the list, so a single code is heard.
  Key(combo, VK_DOWN);
  EXPECT_EQ(parent.recorder.codes(), (std::vector<UINT>{CBN_SELCHANGE}));
  EXPECT_EQ(Text(combo), "blue");
}

TEST(ComboBox, DropDownHasAnEditChild) {
  Parent parent;
  HWND combo = parent.Child("COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL, 10, 10, 150, 120, 4);
  SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("alpha"));
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  GetComboBoxInfo(combo, &info);
  char cls[16];
  // For CBS_DROPDOWN the item window is a real edit control, so keys and text go to it and not to
  // the combo box.
  GetClassNameA(info.hwndItem, cls, sizeof cls);
  EXPECT_STREQ(cls, "EDIT");
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(Text(info.hwndItem), "alpha");
  parent.recorder.heard.clear();
  SetFocus(info.hwndItem);
  Type(info.hwndItem, "x");
  // The parent hears of the typing in the combo box's own codes, not as the EN_ codes the edit
  // sends to the combo box.
  EXPECT_EQ(parent.recorder.codes(), (std::vector<UINT>{CBN_EDITUPDATE, CBN_EDITCHANGE}));
}

TEST(ScrollBars, ControlArrowsPagesAndThumb) {
  Parent parent;
  HWND bar = parent.Child("SCROLLBAR", "", SBS_VERT, 10, 10, 17, 200, 6);
  // With a page of 10 on the range 0 to 99 the largest position is 99 - 10 + 1 = 90, which the
  // thumb test below relies on.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
  SetScrollInfo(bar, SB_CTL, &si, TRUE);
  std::vector<std::pair<WORD, int>> got;
  // The replaced window procedure cannot capture, so it finds the local vector through this static
  // pointer.
  static std::vector<std::pair<WORD, int>>* sink;
  sink = &got;
  WNDPROC old = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      parent.hwnd, GWLP_WNDPROC,
      reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_VSCROLL) sink->push_back({LOWORD(wp), static_cast<short>(HIWORD(wp))});
        // Messages still go on to the parent's usual procedure after the scroll codes are noted.
        return ParentProc(w, m, wp, lp);
      })));
  SCROLLBARINFO sbi{};
  sbi.cbSize = sizeof sbi;
  ASSERT_TRUE(GetScrollBarInfo(bar, OBJID_CLIENT, &sbi));
  EXPECT_EQ(sbi.dxyLineButton, 17);
  // The arrow: the button goes up in the queue, so the tracking loop ends.
  PostMessageA(bar, WM_LBUTTONUP, 0, At(5, 5));
  // The bar is 200 high with arrows of 17, so y = 195 is in the lower one. The press does not
  // return until tracking ends, which is why the release must already be queued.
  SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 195));
  // Below the thumb: a page.
  PostMessageA(bar, WM_LBUTTONUP, 0, At(5, 150));
  SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 150));
  // The thumb dragged to the middle.
  const int thumbMid = (sbi.xyThumbTop + sbi.xyThumbBottom) / 2;
  // The distance the thumb can travel: the bar's length less both arrows and the thumb itself.
  // Half of it stands for half the positions.
  const int room = 200 - 2 * sbi.dxyLineButton - (sbi.xyThumbBottom - sbi.xyThumbTop);
  // The move and the release are queued in this order, so the tracking loop sees the drag before
  // it ends. The thumb is still where it was measured, as the earlier scrolls did not move it.
  PostMessageA(bar, WM_MOUSEMOVE, MK_LBUTTON, At(5, thumbMid + room / 2));
  PostMessageA(bar, WM_LBUTTONUP, 0, At(5, thumbMid + room / 2));
  SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(5, thumbMid));
  // Put back before the vector goes out of scope, or a later message could write through a
  // dangling pointer.
  SetWindowLongPtrA(parent.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  // Two codes for the arrow, two for the page and three for the drag. This stops the test before
  // the indexing below if any are absent.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].first, SB_LINEDOWN);
  EXPECT_EQ(got[1].first, SB_ENDSCROLL);
  EXPECT_EQ(got[2].first, SB_PAGEDOWN);
  EXPECT_EQ(got[3].first, SB_ENDSCROLL);
  EXPECT_EQ(got[4].first, SB_THUMBTRACK);
  EXPECT_EQ(got[5].first, SB_THUMBPOSITION);
  // The release reports the same place as the last tracking message.
  EXPECT_EQ(got[5].second, got[4].second);
  EXPECT_NEAR(got[5].second, 45, 3);  // half of the 90 positions
  EXPECT_EQ(got[6].first, SB_ENDSCROLL);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 0);  // the owner moves it, not the bar
}

TEST(ScrollBars, WindowBarsShowWithRangeAndShrinkTheClientArea) {
  Parent parent;
  HWND w = parent.Child("STATIC", "", WS_BORDER, 10, 10, 100, 80, 8);
  RECT before;
  GetClientRect(w, &before);
  // The border takes one pixel on each side of the 100.
  EXPECT_EQ(before.right, 98);
  // A range of 201 units with a page of 50 does not fit, so the window must grow a bar, shown by
  // the style bit and by the narrower client area.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 200, 50, 0, 0};
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL);
  RECT after;
  GetClientRect(w, &after);
  EXPECT_EQ(after.right, 98 - GetSystemMetrics(SM_CXVSCROLL));
  SCROLLBARINFO sbi{};
  sbi.cbSize = sizeof sbi;
  ASSERT_TRUE(GetScrollBarInfo(w, OBJID_VSCROLL, &sbi));
  RECT wr;
  GetWindowRect(w, &wr);
  // The bar stands inside the border, one pixel in from the window's right edge.
  EXPECT_EQ(sbi.rcScrollBar.right, wr.right - 1);
  // The point is in screen coordinates, as is the bar's rectangle. 30 pixels down is past the
  // arrow, on the bar itself.
  EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, MAKELPARAM(sbi.rcScrollBar.left + 2, sbi.rcScrollBar.top + 30)), HTVSCROLL);
  // A moved thumb shows when the window next paints: the track's last pixel turns from track to thumb.
  Pump();
  // Turned into window coordinates and set 4 pixels above the lower arrow, a spot that is bare
  // track until the thumb comes down to the end.
  const POINT low{sbi.rcScrollBar.left - wr.left + 8, sbi.rcScrollBar.bottom - wr.top - sbi.dxyLineButton - 4};
  auto pixel = [&] {
    // The bar lies outside the client area, so a window DC is needed; a client DC could not reach
    // it.
    HDC dc = GetWindowDC(w);
    const COLORREF c = GetPixel(dc, low.x, low.y);
    ReleaseDC(w, dc);
    return c;
  };
  EXPECT_EQ(pixel(), GetSysColor(COLOR_SCROLLBAR));
  // 200 is beyond the last position, 200 - 50 + 1 = 151, so the thumb goes to the very end of the
  // track and covers the spot.
  SetScrollPos(w, SB_VERT, 200, TRUE);
  Pump();
  EXPECT_EQ(pixel(), GetSysColor(COLOR_3DFACE));
  // A page of 50 covers the whole range of 0 to 20. There is nothing to scroll, so the bar and its
  // style bit go away.
  SCROLLINFO full{sizeof full, SIF_RANGE | SIF_PAGE, 0, 20, 50, 0, 0};
  SetScrollInfo(w, SB_VERT, &full, TRUE);
  EXPECT_FALSE(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL);
}

TEST(DefaultFrame, ClientAreaAndHitTestsFollowTheStyles) {
  struct Row {
    DWORD style;
    DWORD ex;
    int inset;    // left, right and bottom
    int caption;  // added at the top
  };
  // The expected sizes come from the system metrics, so the table does not tie the frame to fixed
  // pixel counts.
  const int edge = GetSystemMetrics(SM_CXEDGE), border = GetSystemMetrics(SM_CXBORDER);
  const Row rows[] = {
      {0, 0, 0, 0},
      {WS_BORDER, 0, border, 0},
      {0, WS_EX_CLIENTEDGE, edge, 0},
      {WS_CAPTION | WS_SYSMENU, 0, GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYCAPTION)},
      {WS_OVERLAPPEDWINDOW, 0, GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYCAPTION)},
  };
  for (const Row& r : rows) {
    HWND w = CreateWindowExA(r.ex, "STATIC", "frame", r.style | WS_VISIBLE | WS_POPUP, 100, 100, 200, 150, nullptr,
                             nullptr, nullptr, nullptr);
    RECT client;
    GetClientRect(w, &client);
    // The inset is taken on both sides, the caption just once and from the height.
    EXPECT_EQ(client.right, 200 - 2 * r.inset) << r.style;
    EXPECT_EQ(client.bottom, 150 - 2 * r.inset - r.caption) << r.style;
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(origin.x, 100 + r.inset);
    EXPECT_EQ(origin.y, 100 + r.inset + r.caption);
    RECT adjusted = {0, 0, client.right, client.bottom};
    // The reverse way: from the client size back to the window's 200 by 150, which shows that the
    // two calculations agree.
    AdjustWindowRectEx(&adjusted, r.style, FALSE, r.ex);
    EXPECT_EQ(adjusted.right - adjusted.left, 200);
    EXPECT_EQ(adjusted.bottom - adjusted.top, 150);
    WINDOWINFO info{};
    info.cbSize = sizeof info;
    GetWindowInfo(w, &info);
    EXPECT_EQ(info.rcClient.left, origin.x);
    EXPECT_EQ(static_cast<int>(info.cxWindowBorders), r.inset);
    if (r.caption) {
      // Hit tests take screen coordinates, and the window starts at (100, 100), so this is 60
      // pixels along the caption and 5 down.
      EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, MAKELPARAM(160, 100 + r.inset + 5)), HTCAPTION);
      // Eight pixels in from the frame's right edge, where the close button stands. Both rows with
      // a caption have WS_SYSMENU, which gives them that button.
      EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, MAKELPARAM(100 + 200 - r.inset - 8, 100 + r.inset + 8)), HTCLOSE);
    }
    if (r.style & WS_THICKFRAME) {
      EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, MAKELPARAM(101, 200)), HTLEFT);
      // The window covers 100 to 299 across and 100 to 249 down, so this is its last pixel, the
      // corner that sizes both ways.
      EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, MAKELPARAM(299, 249)), HTBOTTOMRIGHT);
    }
    EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, MAKELPARAM(origin.x + 3, origin.y + 3)), HTCLIENT);
    DestroyWindow(w);
  }
}

TEST(DefaultFrame, CaptionIsPaintedAroundTheClientArea) {
  HWND w = CreateWindowExA(0, "STATIC", "Title", WS_VISIBLE | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 200, 100, nullptr,
                           nullptr, nullptr, nullptr);
  SetActiveWindow(w);
  Pump();
  HDC dc = GetWindowDC(w);
  // A spot halfway across the window and two pixels below the frame, so inside the caption. A
  // window DC is used since the caption is not in the client area.
  const COLORREF caption = GetPixel(dc, 100, GetSystemMetrics(SM_CXDLGFRAME) + 2);
  const COLORREF active = GetSysColor(COLOR_ACTIVECAPTION), inactive = GetSysColor(COLOR_INACTIVECAPTION);
  // Either colour passes, so the test does not depend on whether the window really became the
  // active one.
  EXPECT_TRUE(caption == active || caption == inactive);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(Clipboard, TextFormatsAreMadeFromEachOther) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  const char latin[] = "caf\xe9";  // Windows-1252 e-acute
  // The size includes the terminator: four characters and a zero make 5 bytes.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, sizeof latin);
  std::memcpy(GlobalLock(g), latin, sizeof latin);
  GlobalUnlock(g);
  EXPECT_EQ(SetClipboardData(CF_TEXT, g), g);
  // Only CF_TEXT was set; the Unicode and OEM texts asked for here are made from it by the
  // clipboard.
  auto* wide = static_cast<const WCHAR*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[3], 0x00E9);
  EXPECT_EQ(wide[4], 0);
  auto* oem = static_cast<const char*>(GlobalLock(GetClipboardData(CF_OEMTEXT)));
  ASSERT_NE(oem, nullptr);
  EXPECT_EQ(static_cast<BYTE>(oem[3]), 0x82);  // e-acute in code page 437
  std::vector<UINT> formats;
  // Starting from 0 gives the first format, and a result of 0 ends the list. The format really set
  // comes first, followed by the two derived ones, so 3 in all.
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) formats.push_back(f);
  EXPECT_EQ(formats.front(), static_cast<UINT>(CF_TEXT));
  EXPECT_EQ(formats.size(), 3u);
  EXPECT_EQ(CountClipboardFormats(), 3);
  EXPECT_TRUE(CloseClipboard());
  // Reading needs an open clipboard, so the same call that would have worked a moment ago returns
  // null and sets the error.
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // closed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
}

TEST(Clipboard, TextBlockIsReadWithinItsSize) {
  OpenClipboard(nullptr);
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 4);
  // The block is filled to its last byte, so the conversion has to stop at the block's size and
  // add a terminator of its own.
  std::memcpy(GlobalLock(g), "abcd", 4);  // no terminator
  GlobalUnlock(g);
  SetClipboardData(CF_TEXT, g);
  auto* wide = static_cast<const WCHAR*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(wide, nullptr);
  // The string is built up to its terminator, so a missing one or any bytes read past the block
  // would show as a difference.
  EXPECT_EQ(std::u16string(wide), u"abcd");
  CloseClipboard();
}

TEST(Clipboard, DroppedFilesAndRegisteredFormats) {
  // File names follow each other, each with its zero, and one more zero ends the list. The
  // literal's own terminator supplies that last one.
  const char names[] = "C:\\a.txt\0C:\\dir\\b.log\0";
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, sizeof(DROPFILES) + sizeof names);
  auto* head = static_cast<DROPFILES*>(GlobalLock(g));
  *head = {sizeof(DROPFILES), {3, 4}, FALSE, FALSE};
  // The names start right behind the header, as its first field says. They are single-byte text
  // because the wide flag, its last field, is FALSE.
  std::memcpy(head + 1, names, sizeof names);
  GlobalUnlock(g);
  OpenClipboard(nullptr);
  EmptyClipboard();
  SetClipboardData(CF_HDROP, g);
  auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  // This special index asks for the number of files instead of a name.
  EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  // Without a buffer the call returns the length needed, not counting the terminator:
  // "C:\dir\b.log" has 12 characters.
  EXPECT_EQ(DragQueryFileA(drop, 1, nullptr, 0), 12u);
  char name[6];
  // Six bytes hold five characters and the terminator, so the name is cut short but still ended.
  EXPECT_EQ(DragQueryFileA(drop, 1, name, sizeof name), 5u);
  EXPECT_STREQ(name, "C:\\di");
  POINT p;
  EXPECT_TRUE(DragQueryPoint(drop, &p));
  EXPECT_EQ(p.x, 3);
  const UINT custom = RegisterClipboardFormatA("ZelccTestFormat");
  // Registered formats have numbers from 0xC000 up, apart from the standard ones, and the same
  // name gives the same number again.
  EXPECT_GE(custom, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormatA("ZelccTestFormat"), custom);
  char formatName[32];
  // The length without the terminator: "ZelccTestFormat" has 15 characters.
  EXPECT_EQ(GetClipboardFormatNameA(custom, formatName, sizeof formatName), 15);
  CloseClipboard();
}

TEST(Painting, PrintClientPaintsWhatPaintPaints) {
  Parent parent;
  HWND controls[] = {
      parent.Child("BUTTON", "Push", BS_DEFPUSHBUTTON, 10, 10, 80, 24, 1),
      parent.Child("BUTTON", "Check", BS_AUTOCHECKBOX, 10, 40, 80, 20, 2),
      parent.Child("STATIC", "Label text", SS_LEFT, 10, 70, 100, 20, 3),
      parent.Child("EDIT", "Edit text", ES_AUTOHSCROLL, 10, 100, 100, 22, 4, WS_EX_CLIENTEDGE),
      parent.Child("LISTBOX", "", LBS_NOINTEGRALHEIGHT, 120, 10, 100, 80, 5, WS_EX_CLIENTEDGE),
      parent.Child("COMBOBOX", "", CBS_DROPDOWNLIST, 120, 100, 100, 100, 6),
      parent.Child("SCROLLBAR", "", SBS_HORZ, 10, 130, 150, 17, 7),
  };
  // The controls are reached by their place in the array: 1 is the check box, 4 the list box, 5
  // the combo box. A control put in between would shift these.
  SendMessageA(controls[1], BM_SETCHECK, BST_CHECKED, 0);
  SendMessageA(controls[4], LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("item"));
  SendMessageA(controls[4], LB_SETCURSEL, 0, 0);
  SendMessageA(controls[5], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("choice"));
  SendMessageA(controls[5], CB_SETCURSEL, 0, 0);
  // The screen side of the comparison needs the paints to have run with the states set above.
  Pump();
  for (HWND c : controls) {
    char cls[32];
    GetClassNameA(c, cls, sizeof cls);
    // No tolerance here, unlike in the picture tests: WM_PRINTCLIENT has to give exactly the
    // pixels that painting put on the screen. The class name in the message tells which control
    // differs.
    EXPECT_EQ(PrintClient(c), ScreenClient(c)) << cls;
  }
}

}  // namespace
