// Pictures of the controls against stored ones within a tolerance: a dialog with every kind of
// control, and a report list whose parent colours rows through custom draw. ZELCC_UPDATE_GOLDEN=1
// writes the stored pictures anew.
#include <string>

#include "controls_support.h"
#include "golden_support.h"

namespace {

using namespace ctl_test;

// Pumps the paints, then compares; a few pixels per thousand may differ.
void ExpectPicture(HWND w, const char* name) {
  // Paints still waiting in the queue must run first, or the comparison would read a window that
  // is not fully drawn.
  Pump();
  RECT r;
  GetWindowRect(w, &r);
  // The allowance is the window's area over 500: a 260 by 140 window has 36400 pixels, so up to 72
  // may differ.
  golden_test::ExpectWindowPicture(w, name, (r.right - r.left) * (r.bottom - r.top) / 500);
}

// A dialog template built in memory. The constructor writes the header and Item appends controls,
// so bytes is a valid template after any Item call. Take bytes.data() after the last Item, since
// appending may move the buffer.
struct Template {
  std::vector<BYTE> bytes;
  WORD count = 0;
  // Appends the two bytes as they lie in memory, with no alignment; Item does the padding where
  // the format needs it.
  void Word(WORD w) { bytes.insert(bytes.end(), reinterpret_cast<BYTE*>(&w), reinterpret_cast<BYTE*>(&w) + 2); }
  void Dword(DWORD d) { bytes.insert(bytes.end(), reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4); }
  // Templates hold UTF-16, so each byte is widened to a word of its own. That is right for ASCII
  // text; an empty string writes just the ending zero.
  void Text(const char* s) {
    for (; *s; ++s) Word(static_cast<BYTE>(*s));
    Word(0);
  }
  // Field order is fixed by DLGTEMPLATE: style, extended style, count, x, y, cx, cy, then menu,
  // class, title and font. Sizes are in dialog units, not pixels.
  Template(short cx, short cy) {
    Dword(WS_POPUP | DS_SETFONT);
    Dword(0);
    // Place of the item count, at byte 8 after the two Dwords. Item overwrites it there, so
    // nothing may be put before it.
    Word(0);
    Word(0);
    Word(0);
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    // Two zero words: no menu, and the standard dialog class.
    Word(0);
    Word(0);
    Text("");
    // Point size and face name belong here because the style has DS_SETFONT. Without that flag a
    // reader would take them for the first control.
    Word(8);
    Text("MS Shell Dlg");
  }
  // Appends one control, padded first because an item must start on a 4-byte boundary. The header
  // is 52 bytes, so the first item needs no padding; a "BUTTON" with the text "Options" takes 50,
  // so the next one starts at 104, not 102.
  void Item(const char* cls, const char* text, DWORD style, short x, short y, short cx, short cy, WORD id, DWORD ex = 0) {
    while (bytes.size() % 4) bytes.push_back(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(ex);
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(id);
    Text(cls);
    Text(text);
    // No creation data follows the item.
    Word(0);
    ++count;
    // Keeps the header's count in step with the items written; controls past that count would not
    // be read.
    std::memcpy(bytes.data() + 8, &count, 2);
  }
};

TEST(ControlsImage, DialogWithEveryKindOfControl) {
  Template t(260, 190);
  t.Item("BUTTON", "Options", BS_GROUPBOX, 5, 5, 120, 62, 10);
  t.Item("BUTTON", "&Check box", BS_AUTOCHECKBOX | WS_TABSTOP, 12, 16, 100, 10, 11);
  // WS_GROUP starts the radio group here, and the second radio button joins it by not having the
  // flag.
  t.Item("BUTTON", "Radio &one", BS_AUTORADIOBUTTON | WS_GROUP, 12, 30, 100, 10, 12);
  t.Item("BUTTON", "Radio &two", BS_AUTORADIOBUTTON, 12, 44, 100, 10, 13);
  t.Item("STATIC", "A label:", SS_LEFT, 132, 7, 40, 10, 14);
  t.Item("EDIT", "Edit text", ES_AUTOHSCROLL | WS_TABSTOP, 172, 5, 82, 12, 15, WS_EX_CLIENTEDGE);
  t.Item("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL, 132, 22, 122, 60, 16);
  t.Item("LISTBOX", "", LBS_NOINTEGRALHEIGHT | WS_VSCROLL, 132, 40, 122, 36, 17, WS_EX_CLIENTEDGE);
  t.Item("SysListView32", "", LVS_REPORT, 5, 72, 120, 50, 18, WS_EX_CLIENTEDGE);
  t.Item("SysTreeView32", "", TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 132, 80, 122, 42, 19, WS_EX_CLIENTEDGE);
  t.Item("msctls_progress32", "", PBS_SMOOTH, 5, 128, 120, 8, 20);
  t.Item("msctls_trackbar32", "", TBS_AUTOTICKS, 132, 126, 122, 16, 21);
  t.Item("SCROLLBAR", "", SBS_HORZ, 5, 142, 120, 9, 22);
  t.Item("SysTabControl32", "", 0, 132, 146, 122, 24, 23);
  t.Item("BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 150, 172, 50, 14, IDOK);
  t.Item("BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 204, 172, 50, 14, IDCANCEL);
  t.Item(RICHEDIT_CLASSA, "Rich text", ES_MULTILINE, 5, 156, 120, 28, 24, WS_EX_CLIENTEDGE);
  static const DLGPROC proc = [](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR { return message == WM_INITDIALOG ? FALSE : FALSE; };
  // Modeless, so the call returns and the test can fill the controls. The template lacks
  // WS_VISIBLE: the dialog stays hidden until ShowWindow below.
  HWND dialog = CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATE>(t.bytes.data()), nullptr, proc, 0);
  ASSERT_NE(dialog, nullptr);
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  CheckDlgButton(dialog, 11, BST_CHECKED);
  CheckRadioButton(dialog, 12, 13, 13);
  for (const char* s : {"Red", "Green", "Blue"}) SendDlgItemMessageA(dialog, 16, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendDlgItemMessageA(dialog, 16, CB_SETCURSEL, 1, 0);
  for (const char* s : {"First item", "Second item", "Third item"}) SendDlgItemMessageA(dialog, 17, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendDlgItemMessageA(dialog, 17, LB_SETCURSEL, 1, 0);
  HWND list = GetDlgItem(dialog, 18);
  // The format field stays 0 and is not read, as the mask names just text and width.
  LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, 90, const_cast<char*>("Column"), 0, 0, 0, 0, 0, 0, 0};
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  for (int i = 0; i < 3; ++i) {
    std::string text = "Row " + std::to_string(i + 1);
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = text.data();
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  }
  HWND tree = GetDlgItem(dialog, 19);
  TVINSERTSTRUCTA in{};
  in.hParent = TVI_ROOT;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT;
  in.item.pszText = const_cast<char*>("Parent");
  auto parent = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
  // The child goes under the handle returned for "Parent", and it must be there before TVM_EXPAND,
  // which has nothing to open on an item without children.
  in.hParent = parent;
  in.item.pszText = const_cast<char*>("Child");
  SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in));
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  SendDlgItemMessageA(dialog, 20, PBM_SETPOS, 60, 0);
  // The trackbar takes its position in lParam, with wParam as the redraw flag; the progress bar
  // above takes it in wParam.
  SendDlgItemMessageA(dialog, 21, TBM_SETPOS, TRUE, 30);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 100, 20, 40, 0};
  SetScrollInfo(GetDlgItem(dialog, 22), SB_CTL, &si, TRUE);
  for (const char* s : {"General", "Details"}) {
    TCITEMA tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<char*>(s);
    // Index 9 lies past the tabs present, so each tab is put at the end and "General" stays before
    // "Details".
    SendDlgItemMessageA(dialog, 23, TCM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&tab));
  }
  ShowWindow(dialog, SW_SHOW);
  // With the focus gone, no focus mark or caret can get into the picture.
  SetFocus(nullptr);
  ExpectPicture(dialog, "dialog.png");
  DestroyWindow(dialog);
}

TEST(ControlsImage, ReportListWithCustomDrawColours) {
  Parent parent(260, 140);
  HWND list = parent.Child(WC_LISTVIEWA, "", LVS_REPORT, 0, 0, 260, 140, 30, WS_EX_CLIENTEDGE);
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
               LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  const char* heads[] = {"Name", "Status", "Count"};
  for (int c = 0; c < 3; ++c) {
    // The columns are 100, 70 and 70 wide, 240 in all, so they fit in the 260 wide list. "Count"
    // is right-aligned.
    LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT, c == 0 ? 100 : 70,
                  const_cast<char*>(heads[c]), 0, c, 0, 0, 0, 0, 0};
    SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  const char* names[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
  for (int i = 0; i < 5; ++i) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = i;
    item.pszText = const_cast<char*>(names[i]);
    // The row number travels as item data, which custom draw hands back as lItemlParam.
    item.lParam = i;
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    std::string status = i % 2 ? "waiting" : "ready";
    std::string count = std::to_string((i + 1) * 17);
    // The same LVITEMA is used again for the other cells: the row comes from wParam, the column
    // from iSubItem.
    item.iSubItem = 1;
    item.pszText = status.data();
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 2;
    item.pszText = count.data();
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  // Odd rows get a blue back and the "Status" cells of waiting rows red text.
  parent.recorder.onNotify = [](NMHDR* h, void*) -> LRESULT {
    if (h->code != NM_CUSTOMDRAW) return 0;
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
    // Custom draw goes down by request: this answer asks for a notification per item, and the one
    // at the item stage asks for one per cell.
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      if (cd->nmcd.lItemlParam % 2) cd->clrTextBk = RGB(220, 230, 255);
      return CDRF_NOTIFYSUBITEMDRAW;
    }
    if (cd->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
      // Both colours are set for every cell, since one set for a cell could carry over to the
      // next. In row 1 the "Status" cell gets red text, and "Count" goes back to black on the same
      // blue.
      cd->clrText = cd->iSubItem == 1 && cd->nmcd.lItemlParam % 2 ? RGB(200, 0, 0) : RGB(0, 0, 0);
      cd->clrTextBk = cd->nmcd.lItemlParam % 2 ? RGB(220, 230, 255) : RGB(255, 255, 255);
      return CDRF_DODEFAULT;
    }
    return 0;
  };
  // The handler must be in place by now, because the pump in ExpectPicture is what runs the paints
  // that call it.
  ExpectPicture(list, "report.png");
}

}  // namespace
