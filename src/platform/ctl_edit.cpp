// "EDIT" and "RICHEDIT20A": single- and multi-line text fields with selection, caret, one level of
// undo, limits, margins, password and number fields, word moves, clipboard commands and EN_*
// notifications. The rich edit class is the multi-line field with the EM_EX* messages, text
// ranges, plain-text streams, an event mask, a background colour and one character format.
#include <platform/clipboard.h>
#include <platform/commctrl.h>
#include <platform/text.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Runs a text field over one byte string, with the selection held as two indexes into it. Messages
// enter EditMessage, which finds the state and passes keys to KeyDown and characters to Char.
// Edits go through Replace, which saves undo, and then Changed, which lays out the lines, tells
// the parent and brings the caret into view. Painting, hit tests and caret placement read the line
// table, so Layout must follow a change of text, font or width. The parent may destroy the window
// during a notification, which frees the state.
struct Line {
  int start;
  int length;     // without the break
  int breakSize;  // 2 for CR LF, 1 for a lone CR or LF, 0 for a wrap or the end
};

// anchor is the fixed end of the selection and caret the moving one, so either may be the greater.
// Both are byte offsets from 0 to text.size(), and equal values mean that nothing is selected.
struct Edit : Control {
  bool rich = false;
  std::string text;
  int anchor = 0;
  int caret = 0;
  int limit = 32767;
  // One level of undo: the text and selection before the last change (a run of typing is one).
  std::string undoText;
  int undoAnchor = 0;
  int undoCaret = 0;
  bool canUndo = false;
  int run = 0;  // 1 typing, 2 deleting backwards, 3 deleting forwards: consecutive ones merge
  bool modified = false;
  int leftMargin = 1;
  int rightMargin = 1;
  char password = 0;
  // Pixels by which the text is moved left; firstLine is the matching count of whole lines
  // scrolled off the top.
  int xOffset = 0;
  int firstLine = 0;
  // The client x that vertical moves aim for, so passing through a short line doesn't lose the
  // column. -1 means it is taken from the caret at the next vertical move.
  int desiredX = -1;
  // Holds at least one line after Layout. The lines follow the text without gaps: "ab", CR LF, "c"
  // gives {0,2,2} and {4,1,0}.
  std::vector<Line> lines;
  RECT format{0, 0, 0, 0};  // set by EM_SETRECT; empty: the client area less the margins
  bool focus = false;
  bool selecting = false;
  // Rich edit.
  COLORREF background = CLR_DEFAULT;
  DWORD eventMask = 0;
  CHARFORMAT2A charFormat{};
  // Made by ApplyCharFormat and owned by this state. A font from WM_SETFONT stays the sender's and
  // is not deleted here.
  HFONT ownFont = nullptr;
  ~Edit() override {
    if (ownFont) DeleteObject(ownFont);
  }
};

DWORD Style(const Edit& e) {
  return static_cast<DWORD>(GetWindowLongA(e.hwnd, GWL_STYLE));
}
bool Multi(const Edit& e) {
  // A rich field counts as multi-line whatever its window style says.
  return e.rich || (Style(e) & ES_MULTILINE);
}
int SelMin(const Edit& e) {
  return std::min(e.anchor, e.caret);
}
int SelMax(const Edit& e) {
  return std::max(e.anchor, e.caret);
}
int LineHeight(const Edit& e) {
  // At least 1, because line numbers are worked out by dividing by it.
  return std::max(1, Measure(FontOf(e)).height);
}

RECT FormatRect(const Edit& e) {
  // A rectangle from EM_SETRECT is used as it stands: margins and later changes of the window size
  // don't alter it.
  if (!IsRectEmpty(&e.format)) return e.format;
  RECT r;
  GetClientRect(e.hwnd, &r);
  r.left += e.leftMargin;
  r.right -= e.rightMargin;
  // Margins wider than the window would otherwise give a negative width.
  if (r.right < r.left) r.right = r.left;
  return r;
}

// What a line shows: the password character for each character, else the text.
std::string Shown(const Edit& e, int start, int length) {
  // One password character for each byte keeps indexes and measured widths in step with the hidden
  // text.
  if (e.password && !Multi(e)) return std::string(static_cast<size_t>(length), e.password);
  return e.text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}

int Width(const Edit& e, const std::string& s) {
  return s.empty() ? 0 : TextExtent(FontOf(e), s).cx;
}

// Lines: breaks at CR LF (and lone CR or LF); multi-line fields without ES_AUTOHSCROLL wrap at
// word boundaries within the formatting rectangle.
void Layout(Edit& e) {
  e.lines.clear();
  const std::string& t = e.text;
  const int n = static_cast<int>(t.size());
  if (!Multi(e)) {
    e.lines.push_back({0, n, 0});
    return;
  }
  const bool wrap = e.rich ? false : !(Style(e) & ES_AUTOHSCROLL);
  const RECT fr = FormatRect(e);
  // At least 1, so that a field without any width yet can still be laid out.
  const int maxWidth = std::max(1, static_cast<int>(fr.right - fr.left));
  HDC dc = ScratchDC();
  HGDIOBJ old = SelectObject(dc, FontOf(e));
  int start = 0;
  for (;;) {
    int end = start;
    while (end < n && t[static_cast<size_t>(end)] != '\r' && t[static_cast<size_t>(end)] != '\n') ++end;
    int breakSize = 0;
    if (end < n) breakSize = (t[static_cast<size_t>(end)] == '\r' && end + 1 < n && t[static_cast<size_t>(end) + 1] == '\n') ? 2 : 1;
    // Wrap the paragraph [start, end).
    int p = start;
    while (wrap && end - p > 0) {
      int fit = 0;
      SIZE size;
      GetTextExtentExPointA(dc, t.data() + p, end - p, maxWidth, &fit, nullptr, &size);
      // The rest of the paragraph fits; it is added after the loop, together with its line break.
      if (fit >= end - p) break;
      // At least one character goes on a line, or a field narrower than a character would never
      // get to the end of the paragraph.
      int cut = p + std::max(fit, 1);
      // Back to the last space within the fit; the spaces stay on this line.
      int space = cut;
      while (space > p && t[static_cast<size_t>(space) - 1] != ' ' && t[static_cast<size_t>(space) - 1] != '\t') --space;
      // With "one two three" and room for 9 characters, the cut at 9 goes back to 8, just after
      // the second space. A word too long for the line has no space to go back to and is cut where
      // the room ends.
      if (space > p) {
        cut = space;
      }
      while (cut < end && t[static_cast<size_t>(cut)] == ' ') ++cut;
      e.lines.push_back({p, cut - p, 0});
      p = cut;
    }
    e.lines.push_back({p, end - p, breakSize});
    if (end >= n) break;
    start = end + breakSize;
    // Text that ends in a break gets one more, empty line, so the caret has somewhere to stand
    // after the last Enter.
    if (start >= n) {
      e.lines.push_back({start, 0, 0});
      break;
    }
  }
  SelectObject(dc, old);
}

// An index within a line break belongs to the line before it. With wrapped lines {0,8,0} and
// {8,5,0}, index 8 is on the second. An index past the end gives the last line.
int LineOf(const Edit& e, int index) {
  for (size_t i = 0; i < e.lines.size(); ++i) {
    const Line& l = e.lines[i];
    if (index < l.start + l.length + l.breakSize || i + 1 == e.lines.size()) {
      // A wrapped line's end belongs to the next line.
      if (index == l.start + l.length && l.breakSize == 0 && i + 1 < e.lines.size()) return static_cast<int>(i) + 1;
      return static_cast<int>(i);
    }
  }
  return 0;
}

int VisibleLines(const Edit& e) {
  const RECT fr = FormatRect(e);
  return std::max(1, static_cast<int>((fr.bottom - fr.top) / LineHeight(e)));
}

// The x where a line's text starts (alignment and horizontal scroll).
int LineX(const Edit& e, int line) {
  const RECT fr = FormatRect(e);
  const DWORD style = Style(e);
  const Line& l = e.lines[static_cast<size_t>(line)];
  const int w = Width(e, Shown(e, l.start, l.length));
  // The spare pixel keeps a caret after the last character inside the rectangle.
  if (style & ES_RIGHT) return fr.right - w - 1 + (Multi(e) ? 0 : -e.xOffset);
  if (style & ES_CENTER) return fr.left + (fr.right - fr.left - w) / 2;
  return fr.left - e.xOffset;
}

// Gives the client position of the caret for an index. An index inside a line break is clamped to
// the end of the visible text, and a line scrolled off the top gives a y above the rectangle.
POINT PosOf(const Edit& e, int index) {
  const int line = LineOf(e, index);
  const Line& l = e.lines[static_cast<size_t>(line)];
  const RECT fr = FormatRect(e);
  const int x = LineX(e, line) + Width(e, Shown(e, l.start, std::clamp(index - l.start, 0, l.length)));
  const int y = static_cast<int>(fr.top) + (line - e.firstLine) * LineHeight(e);
  return {x, y};
}

// Finds the caret place nearest to x on the given line. To the left of the text it gives the
// line's start, to the right its end before the break.
int IndexAtX(const Edit& e, int line, int x) {
  const Line& l = e.lines[static_cast<size_t>(line)];
  const std::string shown = Shown(e, l.start, l.length);
  const int rel = x - LineX(e, line);
  if (rel <= 0 || shown.empty()) return l.start;
  HDC dc = ScratchDC();
  HGDIOBJ old = SelectObject(dc, FontOf(e));
  std::vector<int> extents(shown.size());
  int fit = 0;
  SIZE size;
  GetTextExtentExPointA(dc, shown.data(), static_cast<int>(shown.size()), 1 << 30, &fit, extents.data(), &size);
  SelectObject(dc, old);
  for (size_t i = 0; i < shown.size(); ++i) {
    const int left = i ? extents[i - 1] : 0;
    // extents holds running totals, so the halfway point of a character lies between two of them.
    // With totals 8 and 16, x 3 gives index 0 and x 4 gives index 1.
    if (rel < (left + extents[i] + 1) / 2) return l.start + static_cast<int>(i);
  }
  return l.start + l.length;
}

int IndexAt(const Edit& e, POINT p) {
  const RECT fr = FormatRect(e);
  int line = e.firstLine + static_cast<int>((p.y - fr.top) / LineHeight(e));
  // Division rounds towards zero, so a point just above the rectangle would count as the first
  // visible line. Taking the line before it lets a drag upwards scroll the text.
  if (p.y < fr.top) line = e.firstLine - 1;
  line = std::clamp(line, 0, static_cast<int>(e.lines.size()) - 1);
  return IndexAtX(e, line, p.x);
}

void UpdateScrollBars(Edit& e) {
  const DWORD style = Style(e);
  if (!Multi(e)) return;
  if (style & WS_VSCROLL) {
    // The range ends at the last line and the page is what fits: 20 lines with 5 visible let the
    // thumb go up to 15. SIF_DISABLENOSCROLL greys a bar that isn't needed instead of removing it,
    // so the client width doesn't jump.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0,
                  static_cast<int>(e.lines.size()) - 1, static_cast<UINT>(VisibleLines(e)), e.firstLine, 0};
    SetScrollInfo(e.hwnd, SB_VERT, &si, TRUE);
  }
  if (style & WS_HSCROLL) {
    int widest = 0;
    for (const Line& l : e.lines) widest = std::max(widest, Width(e, Shown(e, l.start, l.length)));
    const RECT fr = FormatRect(e);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, widest,
                  static_cast<UINT>(fr.right - fr.left), e.xOffset, 0};
    SetScrollInfo(e.hwnd, SB_HORZ, &si, TRUE);
  }
}

// Keeps the caret in view (scrolling as the styles allow) and places the system caret there.
void ShowCaretPos(Edit& e, bool scroll = true) {
  const DWORD style = Style(e);
  const RECT fr = FormatRect(e);
  if (scroll) {
    const int line = LineOf(e, e.caret);
    const int visible = VisibleLines(e);
    const int oldFirst = e.firstLine, oldX = e.xOffset;
    if (Multi(e)) {
      if (line < e.firstLine) e.firstLine = line;
      // Scrolls just far enough to make the caret's line the last whole one in view.
      if (line >= e.firstLine + visible) e.firstLine = line - visible + 1;
    }
    if ((style & ES_AUTOHSCROLL) || e.rich) {
      const Line& l = e.lines[static_cast<size_t>(line)];
      const int x = Width(e, Shown(e, l.start, e.caret - l.start));
      const int width = fr.right - fr.left;
      if (!(style & (ES_RIGHT | ES_CENTER)) || Multi(e)) {
        // Goes a quarter of the width further than needed, so typing doesn't scroll at each
        // character. With width 100 and the caret at 130, the offset becomes 55 and the caret
        // shows at 75.
        if (x - e.xOffset > width - 1) e.xOffset = x - width + std::max(1, width / 4);
        if (x < e.xOffset) e.xOffset = std::max(0, x - width / 4);
        // A line that fits is shown from its start (a field scrolled while it had no width yet
        // shows its text once it has one).
        if (e.xOffset > 0 && Width(e, Shown(e, l.start, l.length)) <= width - 1) e.xOffset = 0;
      }
    }
    if (oldFirst != e.firstLine || oldX != e.xOffset) {
      InvalidateRect(e.hwnd, nullptr, TRUE);
      UpdateScrollBars(e);
    }
  }
  // A thread has just one caret, which may be another window's while this field lacks the focus.
  if (e.focus) {
    const POINT p = PosOf(e, e.caret);
    SetCaretPos(p.x, p.y);
  }
}

// A plain field sends its notifications unasked; a rich one sends those that EM_SETEVENTMASK has
// turned on.
bool Notifies(const Edit& e, UINT mask) {
  return !e.rich || (e.eventMask & mask);
}

// To be called after the text has changed. Layout comes first because the scrolling and caret
// steps below index the line table, and the two indexes are clamped in case the text got shorter.
void Changed(Edit& e) {
  Layout(e);
  e.caret = std::min(e.caret, static_cast<int>(e.text.size()));
  e.anchor = std::min(e.anchor, static_cast<int>(e.text.size()));
  // Passes the text to the default procedure too, so the window's own stored title follows the
  // field.
  DefWindowProcA(e.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(e.text.c_str()));
  HWND w = e.hwnd;
  if (Notifies(e, ENM_UPDATE)) CommandParent(w, EN_UPDATE);
  // The parent may have destroyed the window while handling EN_UPDATE, and the state with it. The
  // handle was copied beforehand because e can't be read then.
  if (!IsWindow(w)) return;
  InvalidateRect(w, nullptr, TRUE);
  UpdateScrollBars(e);
  ShowCaretPos(e);
  if (Notifies(e, ENM_CHANGE)) CommandParent(w, EN_CHANGE);
}

void SelectionChanged(Edit& e) {
  InvalidateRect(e.hwnd, nullptr, FALSE);
  ShowCaretPos(e);
  // Ends a run of typing or deleting, so an edit after a caret move becomes an undo step of its
  // own.
  e.run = 0;
}

// Stores the state from before a change. Typing a, b and c saves once, before the a, so one undo
// removes all three. Run 0 never merges and makes each call a separate step.
void SaveUndo(Edit& e, int run) {
  if (run && run == e.run && e.canUndo) return;  // the same run goes on
  e.undoText = e.text;
  e.undoAnchor = e.anchor;
  e.undoCaret = e.caret;
  e.canUndo = true;
  e.run = run;
}

// Replaces the selection with `in` (cut to the limit); false when nothing could change.
bool Replace(Edit& e, std::string in, bool undoable, int run, bool user) {
  HWND self = e.hwnd;
  const DWORD style = Style(e);
  if (!Multi(e)) {
    // One line: the text ends at the first line break.
    const size_t stop = in.find_first_of("\r\n");
    if (stop != std::string::npos) in.resize(stop);
  }
  if (style & ES_UPPERCASE)
    for (char& c : in) c = ToUpper1252(c);
  if (style & ES_LOWERCASE)
    for (char& c : in) c = ToLower1252(c);
  const int from = SelMin(e), to = SelMax(e);
  // The selection is about to go, so its length counts as free: limit 10, 8 characters and 3
  // selected leave room for 5. Text set beyond the limit makes the room negative, which the resize
  // below treats as 0.
  const int room = e.limit - (static_cast<int>(e.text.size()) - (to - from));
  bool cut = false;
  if (static_cast<int>(in.size()) > room) {
    in.resize(static_cast<size_t>(std::max(room, 0)));
    cut = true;
  }
  if (in.empty() && from == to) {
    if (cut && Notifies(e, 0)) CommandParent(e.hwnd, EN_MAXTEXT);
    return false;
  }
  if (user && !Multi(e) && !(style & ES_AUTOHSCROLL)) {
    // Without auto-scrolling a one-line field takes only what fits.
    std::string next = e.text;
    next.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), in);
    const RECT fr = FormatRect(e);
    // Removing text is let through even when the rest is still too wide. A password is measured as
    // it is shown.
    if (!in.empty() && Width(e, e.password ? std::string(next.size(), e.password) : next) > fr.right - fr.left) {
      return false;
    }
  }
  if (undoable) SaveUndo(e, run);
  e.text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), in);
  // The caret ends up after the inserted text with nothing selected.
  e.anchor = e.caret = from + static_cast<int>(in.size());
  e.modified = true;
  e.desiredX = -1;
  Changed(e);
  // Changed has notified the parent, so the window may be gone; the copied handle is checked and
  // used in place of e.
  if (cut && IsWindow(self)) CommandParent(self, EN_MAXTEXT);
  return true;
}

bool ReadOnly(const Edit& e) {
  return (Style(e) & ES_READONLY) != 0;
}

void Copy(Edit& e) {
  // The hidden text of a password field mustn't get out through the clipboard.
  if (e.password && !Multi(e)) return;
  const int from = SelMin(e), to = SelMax(e);
  if (from == to) return;
  const std::string part = e.text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  if (!OpenClipboard(e.hwnd)) return;
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, part.size() + 1);
  if (g) {
    auto* p = static_cast<char*>(GlobalLock(g));
    std::memcpy(p, part.c_str(), part.size() + 1);
    GlobalUnlock(g);
    // Once the clipboard has taken the block it belongs to the system, so it isn't freed here.
    SetClipboardData(CF_TEXT, g);
  }
  CloseClipboard();
}

void Paste(Edit& e) {
  if (ReadOnly(e)) return;
  std::string in;
  if (!OpenClipboard(e.hwnd)) return;
  if (HANDLE g = GetClipboardData(CF_TEXT)) {
    // Read within the block's size.
    const SIZE_T size = GlobalSize(g);
    const char* p = static_cast<const char*>(GlobalLock(g));
    if (p) {
      SIZE_T n = 0;
      while (n < size && p[n]) ++n;
      in.assign(p, n);
      GlobalUnlock(g);
    }
  }
  CloseClipboard();
  if (in.empty()) return;
  // A number field takes digits only, pasted ones too.
  if ((Style(e) & ES_NUMBER) && in.find_first_not_of("0123456789") != std::string::npos) return;
  // Run 0 makes the paste one undo step. A paste with a non-digit into a number field has been
  // refused as a whole, not filtered.
  Replace(e, in, true, 0, true);
}

// Blanks and line breaks separate words; punctuation counts as part of a word.
bool IsWordChar(char c) {
  return c != ' ' && c != '\t' && c != '\r' && c != '\n';
}

// At the start of a line the step is just over the break before it. Otherwise blanks are skipped
// first and then the word: in "ab  cd" the moves from 6 go to 4 and then to 0.
int WordLeft(const Edit& e, int i) {
  const std::string& t = e.text;
  if (i > 0 && t[static_cast<size_t>(i) - 1] == '\n') return i >= 2 && t[static_cast<size_t>(i) - 2] == '\r' ? i - 2 : i - 1;
  while (i > 0 && (t[static_cast<size_t>(i) - 1] == ' ' || t[static_cast<size_t>(i) - 1] == '\t')) --i;
  while (i > 0 && IsWordChar(t[static_cast<size_t>(i) - 1])) --i;
  return i;
}

// The reverse order of WordLeft: first the word, then the blanks after it, so the caret lands on
// the start of the next word. In "ab  cd" index 0 goes to 4.
int WordRight(const Edit& e, int i) {
  const std::string& t = e.text;
  const int n = static_cast<int>(t.size());
  if (i < n && (t[static_cast<size_t>(i)] == '\r' || t[static_cast<size_t>(i)] == '\n')) {
    return (t[static_cast<size_t>(i)] == '\r' && i + 1 < n && t[static_cast<size_t>(i) + 1] == '\n') ? i + 2 : i + 1;
  }
  while (i < n && IsWordChar(t[static_cast<size_t>(i)])) ++i;
  while (i < n && (t[static_cast<size_t>(i)] == ' ' || t[static_cast<size_t>(i)] == '\t')) ++i;
  return i;
}

// One character left or right, a CR LF pair being one step.
int CharLeft(const Edit& e, int i) {
  if (i >= 2 && e.text.compare(static_cast<size_t>(i) - 2, 2, "\r\n") == 0) return i - 2;
  return std::max(0, i - 1);
}
int CharRight(const Edit& e, int i) {
  // An index equal to the text's length is allowed and compares as different; a greater one would
  // make compare throw.
  if (e.text.compare(static_cast<size_t>(i), 2, "\r\n") == 0) return i + 2;
  return std::min(static_cast<int>(e.text.size()), i + 1);
}

// The common way to move the caret. With extend the anchor stays and the selection grows or
// shrinks; without it the selection collapses to the caret. Out-of-range indexes are clamped.
void MoveTo(Edit& e, int index, bool extend) {
  e.caret = std::clamp(index, 0, static_cast<int>(e.text.size()));
  if (!extend) e.anchor = e.caret;
  SelectionChanged(e);
}

// The edit field of a combo box hands the list keys to its combo box.
bool ComboKey(Edit& e, UINT message, WPARAM key) {
  // Both the control ID and the class of the parent must match, so edit fields elsewhere keep
  // their arrow keys.
  if (GetDlgCtrlID(e.hwnd) != 1001) return false;
  HWND parent = GetParent(e.hwnd);
  char cls[16];
  if (!parent || !GetClassNameA(parent, cls, sizeof cls) || strcasecmp(cls, "COMBOBOX") != 0) return false;
  const bool dropped = SendMessageA(parent, CB_GETDROPPEDSTATE, 0, 0) != 0;
  const bool alt = message == WM_SYSKEYDOWN;
  // Return and Escape go to the combo box just while its list is open; the arrow, page and F4 keys
  // go there either way.
  if (key == VK_UP || key == VK_DOWN || key == VK_F4 || key == VK_PRIOR || key == VK_NEXT ||
      (dropped && !alt && (key == VK_RETURN || key == VK_ESCAPE))) {
    SendMessageA(parent, message, key, 0);
    return true;
  }
  return false;
}

void KeyDown(Edit& e, WPARAM key) {
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const int line = LineOf(e, e.caret);
  // Refers into the line table, which Layout rebuilds, so it mustn't be read after a change to the
  // text.
  const Line& l = e.lines[static_cast<size_t>(line)];
  const bool multi = Multi(e);
  // Moves by whole lines towards the remembered x. Coming from x 80 through a line that ends at
  // 30, the caret returns to 80 on the next long line. The target line is clamped, so a page move
  // stops at the first or last line.
  auto vertical = [&](int lines) {
    if (e.desiredX < 0) e.desiredX = PosOf(e, e.caret).x;
    const int target = std::clamp(line + lines, 0, static_cast<int>(e.lines.size()) - 1);
    const int keep = e.desiredX;
    MoveTo(e, IndexAtX(e, target, keep), shift);
    e.desiredX = keep;
  };
  switch (key) {
    case VK_LEFT:
    case VK_RIGHT: {
      const bool left = key == VK_LEFT;
      e.desiredX = -1;
      // With a selection, a plain arrow key just goes to that end of it and doesn't step further.
      if (!shift && !control && e.anchor != e.caret) {
        MoveTo(e, left ? SelMin(e) : SelMax(e), false);
      } else if (control) {
        MoveTo(e, left ? WordLeft(e, e.caret) : WordRight(e, e.caret), shift);
      } else {
        MoveTo(e, left ? CharLeft(e, e.caret) : CharRight(e, e.caret), shift);
      }
      break;
    }
    case VK_UP:
    case VK_DOWN:
      if (!multi) {
        e.desiredX = -1;
        MoveTo(e, key == VK_UP ? CharLeft(e, e.caret) : CharRight(e, e.caret), shift);
      } else {
        vertical(key == VK_UP ? -1 : 1);
      }
      break;
    case VK_PRIOR:
    case VK_NEXT:
      if (multi) vertical((key == VK_PRIOR ? -1 : 1) * VisibleLines(e));
      break;
    case VK_HOME:
      e.desiredX = -1;
      MoveTo(e, control ? 0 : l.start, shift);
      break;
    case VK_END:
      e.desiredX = -1;
      MoveTo(e, control ? static_cast<int>(e.text.size()) : l.start + l.length, shift);
      break;
    case VK_DELETE:
      if (ReadOnly(e)) break;
      if (shift) {
        Copy(e);
        Replace(e, "", true, 0, true);
      } else {
        if (e.anchor == e.caret) {
          if (e.caret >= static_cast<int>(e.text.size())) break;
          // Saved before the anchor moves, so undo brings back a bare caret instead of a
          // selection. The save inside Replace then counts as the same run and leaves this one in
          // place.
          SaveUndo(e, 3);
          e.anchor = control ? WordRight(e, e.caret) : CharRight(e, e.caret);
        }
        Replace(e, "", true, 3, true);
      }
      break;
    case VK_INSERT:
      if (control) Copy(e);
      if (shift) Paste(e);
      break;
    default:
      break;
  }
}

void Char(Edit& e, WPARAM ch) {
  const DWORD style = Style(e);
  switch (ch) {
    case 1:  // Ctrl+A
      // Set first, because extending the selection keeps the anchor where it is.
      e.anchor = 0;
      MoveTo(e, static_cast<int>(e.text.size()), true);
      return;
    case 3:  // Ctrl+C
      Copy(e);
      return;
    case 22:  // Ctrl+V
      Paste(e);
      return;
    case 24:  // Ctrl+X
      // Copy refuses a password, so cutting one would lose the text without a copy.
      if (ReadOnly(e) || (e.password && !Multi(e))) return;
      Copy(e);
      Replace(e, "", true, 0, true);
      return;
    case 26:  // Ctrl+Z
      SendMessageA(e.hwnd, EM_UNDO, 0, 0);
      return;
    case 8:
    case 0x7F:
      if (ReadOnly(e)) return;
      if (e.anchor == e.caret) {
        if (e.caret == 0) return;
        // As with Delete, the undo state is taken before the character to be removed gets
        // selected.
        SaveUndo(e, 2);
        // Backspace takes one character, or a CR LF pair as a whole. The code 0x7F, which
        // Ctrl+Backspace sends, takes everything back to the start of the word.
        e.anchor = ch == 8 ? CharLeft(e, e.caret) : WordLeft(e, e.caret);
      }
      Replace(e, "", true, 2, true);
      return;
    case '\r':
    case '\n':
      if (!Multi(e) || ReadOnly(e)) return;
      // A break is stored as CR LF. It shares run 1 with ordinary typing, so one undo can take
      // back several typed lines.
      Replace(e, "\r\n", true, 1, true);
      return;
    case '\t':
      if (!Multi(e) || ReadOnly(e)) return;
      Replace(e, "\t", true, 1, true);
      return;
    default:
      break;
  }
  // Control characters without a case above are dropped, and a value over 255 wouldn't fit the
  // one-byte text.
  if (ch < 32 || ch > 255 || ReadOnly(e)) return;
  if ((style & ES_NUMBER) && (ch < '0' || ch > '9')) return;
  Replace(e, std::string(1, static_cast<char>(ch)), true, 1, true);
}

void Paint(Edit& e, HDC dc, const RECT& client) {
  HWND w = e.hwnd;
  const DWORD style = Style(e);
  SelectObject(dc, FontOf(e));
  HBRUSH brush;
  COLORREF textColor;
  if (e.rich) {
    const COLORREF bk = e.background == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : e.background;
    brush = CreateSolidBrush(bk);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    SetBkColor(dc, bk);
    textColor = (e.charFormat.dwEffects & CFE_AUTOCOLOR) || !(e.charFormat.dwMask & CFM_COLOR)
                    ? GetSysColor(COLOR_WINDOWTEXT)
                    : e.charFormat.crTextColor;
  } else {
    const bool grey = ReadOnly(e) || !IsWindowEnabled(w);
    // The parent may set colours on the DC here, so text and background colour are read back
    // afterwards. The brush is borrowed and must not be deleted, unlike the rich field's own brush
    // above.
    brush = ParentBrush(w, dc, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    FillRect(dc, &client, brush);
    textColor = GetTextColor(dc);
  }
  if (!IsWindowEnabled(w)) textColor = GetSysColor(COLOR_GRAYTEXT);
  const COLORREF bkColor = GetBkColor(dc);
  const RECT fr = FormatRect(e);
  const int lh = LineHeight(e);
  const bool showSel = e.focus || (style & ES_NOHIDESEL);
  const int from = SelMin(e), to = SelMax(e);
  IntersectClipRect(dc, fr.left, fr.top, fr.right, fr.bottom);
  // One line more than fits whole, so that a line cut off at the bottom is drawn too; the clip
  // rectangle trims it.
  const int last = std::min(static_cast<int>(e.lines.size()), e.firstLine + VisibleLines(e) + 1);
  for (int i = e.firstLine; i < last; ++i) {
    const Line& l = e.lines[static_cast<size_t>(i)];
    const int y = fr.top + (i - e.firstLine) * lh;
    int x = LineX(e, i);
    // Three runs: before, in and after the selection.
    const int cuts[4] = {l.start, std::clamp(from, l.start, l.start + l.length), std::clamp(to, l.start, l.start + l.length),
                         l.start + l.length};
    // For a line from 10 to 15 and a selection from 12 to 30, the cuts are 10, 12, 15, 15: plain
    // 10 to 12, selected 12 to 15, and an empty third run that is skipped.
    for (int part = 0; part < 3; ++part) {
      const int a = cuts[part], b = cuts[part + 1];
      if (b <= a) continue;
      const std::string s = Shown(e, a, b - a);
      const bool selected = part == 1 && showSel;
      SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : textColor);
      SetBkColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHT) : bkColor);
      SetBkMode(dc, selected ? OPAQUE : TRANSPARENT);
      TextOutA(dc, x, y, s.data(), static_cast<int>(s.size()));
      x += Width(e, s);
    }
  }
  // The last run may have left the highlight colour in the DC, and PaintCaret draws in the DC's
  // text colour.
  SetTextColor(dc, textColor);
  PaintCaret(w, dc);
}

// Replaces the whole text and drops the undo step, with no check of limit or line breaks. The
// fields are reset before Changed, because the parent is notified from there and may ask for them
// or destroy the window.
void SetText(Edit& e, const std::string& text) {
  e.text = text;
  e.anchor = e.caret = 0;
  e.firstLine = 0;
  e.xOffset = 0;
  e.canUndo = false;
  e.run = 0;
  e.modified = false;
  Changed(e);
}

void Scroll(Edit& e, int lines, int pixels) {
  const int maxFirst = std::max(0, static_cast<int>(e.lines.size()) - 1);
  const int first = std::clamp(e.firstLine + lines, 0, maxFirst);
  const int x = std::max(0, e.xOffset + pixels);
  // Nothing moved, perhaps because of the clamping, so there is no repaint.
  if (first == e.firstLine && x == e.xOffset) return;
  e.firstLine = first;
  e.xOffset = x;
  InvalidateRect(e.hwnd, nullptr, TRUE);
  UpdateScrollBars(e);
  // Without scrolling: otherwise the view would jump back to the caret whenever the user scrolled
  // away from it.
  ShowCaretPos(e, false);
}

// Merges the parts named by the mask into the stored format and builds a new font from the whole.
// What the mask leaves out keeps its earlier value, so turning on bold keeps size and face.
void ApplyCharFormat(Edit& e, const CHARFORMAT2A& in, UINT size) {
  CHARFORMAT2A& cf = e.charFormat;
  const DWORD mask = in.dwMask;
  if (mask & CFM_COLOR) cf.crTextColor = in.crTextColor;
  const DWORD effects = CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT | CFE_AUTOCOLOR;
  // The style bits have the same values as mask and as effect. Colour works through the
  // automatic-colour bit: naming a colour without that effect clears it, and Paint then uses
  // crTextColor.
  const DWORD changing = (mask & (CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT)) | ((mask & CFM_COLOR) ? CFE_AUTOCOLOR : 0);
  cf.dwEffects = (cf.dwEffects & ~changing) | (in.dwEffects & changing & effects);
  if (mask & CFM_SIZE) cf.yHeight = in.yHeight;
  if (mask & CFM_FACE) std::memcpy(cf.szFaceName, in.szFaceName, sizeof cf.szFaceName);
  if (mask & CFM_CHARSET) cf.bCharSet = in.bCharSet;
  // The shorter structure has no weight field, so its size is checked before the value counts.
  if ((mask & CFM_WEIGHT) && size >= sizeof(CHARFORMAT2A)) cf.wWeight = in.wWeight;
  cf.dwMask |= mask;
  LOGFONTA lf{};
  // yHeight is in twips, 1440 to the inch, which makes 15 to a pixel at 96 dpi: 160 gives 10. The
  // minus sign asks for character height without internal leading.
  lf.lfHeight = -std::max(1, static_cast<int>(cf.yHeight / 15));
  // Bold wins over a stored weight, and with neither the weight is the normal 400.
  lf.lfWeight = (cf.dwEffects & CFE_BOLD) ? 700 : (cf.wWeight ? cf.wWeight : 400);
  lf.lfItalic = (cf.dwEffects & CFE_ITALIC) ? 1 : 0;
  lf.lfUnderline = (cf.dwEffects & CFE_UNDERLINE) ? 1 : 0;
  lf.lfStrikeOut = (cf.dwEffects & CFE_STRIKEOUT) ? 1 : 0;
  lf.lfCharSet = cf.bCharSet;
  std::memcpy(lf.lfFaceName, cf.szFaceName, sizeof lf.lfFaceName);
  lf.lfFaceName[LF_FACESIZE - 1] = '\0';
  HFONT font = CreateFontIndirectA(&lf);
  if (e.ownFont) DeleteObject(e.ownFont);
  e.ownFont = font;
  e.font = font;
  // A new font changes line heights and widths, so the lines are laid out before the caret is
  // placed.
  Layout(e);
  InvalidateRect(e.hwnd, nullptr, TRUE);
  ShowCaretPos(e);
}

// Collects the whole stream first and then inserts it in one step, which can't be undone. Plain
// text is the one format taken; other requests return 0.
LRESULT StreamIn(Edit& e, WPARAM flags, EDITSTREAM* stream) {
  if (!stream || !stream->pfnCallback || !(flags & SF_TEXT)) return 0;
  std::string in;
  BYTE buffer[4096];
  for (;;) {
    LONG done = 0;
    stream->dwError = stream->pfnCallback(stream->dwCookie, buffer, sizeof buffer, &done);
    // An error or an empty read ends the stream. What has arrived by then is still inserted, and
    // the caller finds the error in dwError.
    if (stream->dwError || done <= 0) break;
    in.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::min<LONG>(done, sizeof buffer)));
  }
  if (!(flags & SFF_SELECTION)) {
    // Without SFF_SELECTION the whole text is selected, so the insertion replaces it.
    e.anchor = 0;
    e.caret = static_cast<int>(e.text.size());
  }
  // The length without the selection, so the result counts what was really inserted, after any cut
  // to the limit: 10 characters with 4 selected give 6, and 11 afterwards mean 5 came in.
  const size_t before = e.text.size() - static_cast<size_t>(SelMax(e) - SelMin(e));
  Replace(e, in, false, 0, false);
  return static_cast<LRESULT>(e.text.size() - before);
}

// Works from a copy of the text, so a callback that changes the field doesn't disturb the pieces
// still to come. The result is the number of bytes the callback accepted.
LRESULT StreamOut(Edit& e, WPARAM flags, EDITSTREAM* stream) {
  if (!stream || !stream->pfnCallback || !(flags & SF_TEXT)) return 0;
  const std::string out = (flags & SFF_SELECTION)
                              ? e.text.substr(static_cast<size_t>(SelMin(e)), static_cast<size_t>(SelMax(e) - SelMin(e)))
                              : e.text;
  size_t at = 0;
  while (at < out.size()) {
    LONG done = 0;
    const LONG chunk = static_cast<LONG>(std::min<size_t>(out.size() - at, 4096));
    std::string piece = out.substr(at, static_cast<size_t>(chunk));
    stream->dwError =
        stream->pfnCallback(stream->dwCookie, reinterpret_cast<LPBYTE>(piece.data()), chunk, &done);
    if (stream->dwError || done <= 0) break;
    // Goes on from what was taken: if the callback accepts 1000 of 4096 bytes, the next piece
    // starts at 1000. A count above the chunk is cut down to it.
    at += static_cast<size_t>(std::min(done, chunk));
  }
  return static_cast<LRESULT>(at);
}

// Serves both window classes. Messages that arrive before WM_NCCREATE or after WM_NCDESTROY find
// no state and go to the default procedure.
LRESULT EditMessage(HWND w, UINT message, WPARAM wParam, LPARAM lParam, bool rich) {
  auto* e = StateOf<Edit>(w);
  if (message == WM_NCCREATE) {
    auto* state = new Edit;
    state->rich = rich;
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    Attach(w, state);
    if (rich) {
      state->charFormat.cbSize = sizeof(CHARFORMAT2A);
      state->charFormat.dwEffects = CFE_AUTOCOLOR;
      state->charFormat.yHeight = 160;
    }
    if (cs && (cs->style & ES_PASSWORD)) state->password = '*';
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!e) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  // WM_SETFONT is kept back because a new font needs a new layout and a caret of the new height,
  // which the common handling doesn't do.
  if (message != WM_SETFONT && CommonMessage(e, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      // Frees the state, so e mustn't be read after this.
      Detach(w);
      return 0;
    case WM_CREATE: {
      // The text given at creation.
      std::string initial(static_cast<size_t>(GetWindowTextLengthA(w)) + 1, '\0');
      GetWindowTextA(w, initial.data(), static_cast<int>(initial.size()));
      initial.resize(initial.size() - 1);
      e->text = initial;
      // Layout is called directly instead of Changed, so the parent gets no EN_UPDATE or EN_CHANGE
      // for the initial text.
      Layout(*e);
      return 0;
    }
    case WM_SIZE:
      // The wrap width and the number of visible lines follow the window's size, so layout comes
      // before the scroll bars and the caret.
      Layout(*e);
      UpdateScrollBars(*e);
      ShowCaretPos(*e);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      e->font = reinterpret_cast<HFONT>(wParam);
      if (e->leftMargin < 0) e->leftMargin = 1;
      Layout(*e);
      if (e->focus) {
        // The caret has to be made anew to get the new line height. A new caret starts hidden,
        // which is why ShowCaret follows.
        CreateCaret(w, nullptr, 1, LineHeight(*e));
        ShowCaret(w);
      }
      ShowCaretPos(*e);
      if (LOWORD(lParam)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*e, dc, client); });
    case WM_ERASEBKGND:
      // Paint fills the whole client area itself; erasing it here as well would make it flicker.
      return 1;
    case WM_SETTEXT:
      // Not held to the limit, as on the platform.
      SetText(*e, lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
      return TRUE;
    case WM_GETTEXT:
      return CopyOut(e->text, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(e->text.size());
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (Multi(*e)) {
        code |= DLGC_WANTALLKEYS;
        auto* msg = reinterpret_cast<MSG*>(lParam);
        // In a dialog, Return goes to the default button unless ES_WANTRETURN or a rich field
        // claims it. Escape is left to the dialog in both classes.
        if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN && !(Style(*e) & ES_WANTRETURN) && !rich)
          code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
        if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
      }
      return code;
    }
    case WM_SETFOCUS:
      e->focus = true;
      // The order matters: the caret must exist before it is shown or moved. Getting the focus
      // places it without scrolling the text.
      CreateCaret(w, nullptr, 1, LineHeight(*e));
      ShowCaret(w);
      ShowCaretPos(*e, false);
      InvalidateRect(w, nullptr, FALSE);
      // Sent last, as the parent may destroy the window in its handler.
      CommandParent(w, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      e->focus = false;
      e->selecting = false;
      // The caret belongs to the thread, so it is given up for the window that takes the focus
      // next.
      DestroyCaret();
      InvalidateRect(w, nullptr, FALSE);
      CommandParent(w, EN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      if (!ComboKey(*e, message, wParam)) KeyDown(*e, wParam);
      return 0;
    case WM_SYSKEYDOWN:
      if (ComboKey(*e, message, wParam)) return 0;
      return DefWindowProcA(w, message, wParam, lParam);
    case WM_CHAR:
      Char(*e, wParam);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(w);
      // SetFocus runs the focus handlers of this window and its parent, and one of them may have
      // destroyed the window and its state.
      if (!IsWindow(w)) return 0;
      const int at = IndexAt(*e, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      e->desiredX = -1;
      MoveTo(*e, at, (wParam & MK_SHIFT) != 0);
      e->selecting = true;
      SetCapture(w);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (e->selecting && GetCapture() == w) {
        const int at = IndexAt(*e, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // Extends from the anchor set by the button press. Moves within the same character don't
        // repaint.
        if (at != e->caret) MoveTo(*e, at, true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (e->selecting) {
        e->selecting = false;
        if (GetCapture() == w) ReleaseCapture();
      }
      return 0;
    case WM_LBUTTONDBLCLK: {
      const int at = IndexAt(*e, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      int from = at, to = at;
      while (from > 0 && IsWordChar(e->text[static_cast<size_t>(from) - 1])) --from;
      while (to < static_cast<int>(e->text.size()) && IsWordChar(e->text[static_cast<size_t>(to)])) ++to;
      // Selects the word around the click: in "ab cd", a click at 4 gives 3 to 5. Between two
      // blanks the selection is empty.
      e->anchor = from;
      MoveTo(*e, to, true);
      return 0;
    }
    case WM_CAPTURECHANGED:
      e->selecting = false;
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      const bool vertical = message == WM_VSCROLL;
      const int page = vertical ? VisibleLines(*e) : std::max(1, static_cast<int>(FormatRect(*e).right - FormatRect(*e).left));
      const int step = vertical ? 1 : std::max(1, Measure(FontOf(*e)).avgWidth);
      int delta = 0;
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          delta = -step;
          break;
        case SB_LINEDOWN:
          delta = step;
          break;
        case SB_PAGEUP:
          delta = -page;
          break;
        case SB_PAGEDOWN:
          delta = page;
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // The thumb reports an absolute position, while Scroll takes a distance.
          delta = static_cast<short>(HIWORD(wParam)) - (vertical ? e->firstLine : e->xOffset);
          break;
        case SB_TOP:
          delta = -(vertical ? e->firstLine : e->xOffset);
          break;
        case SB_BOTTOM:
          delta = vertical ? static_cast<int>(e->lines.size()) : 1 << 20;
          break;
        default:
          // Codes that move nothing, such as SB_ENDSCROLL, return here and send no notification.
          return 0;
      }
      if (vertical)
        Scroll(*e, delta, 0);
      else
        Scroll(*e, 0, delta);
      if (!rich || (e->eventMask & ENM_SCROLL)) CommandParent(w, vertical ? EN_VSCROLL : EN_HSCROLL);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Three lines for a full notch of 120. Multiplying first keeps small steps of a fine wheel:
      // 40 still gives one line. Turning away from the user scrolls up, hence the minus sign.
      if (Multi(*e)) Scroll(*e, -3 * GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA, 0);
      return 0;
    case WM_CUT:
      if (!ReadOnly(*e) && !(e->password && !Multi(*e))) {
        Copy(*e);
        Replace(*e, "", true, 0, false);
      }
      return 0;
    case WM_COPY:
      Copy(*e);
      return 0;
    case WM_PASTE:
      Paste(*e);
      return 0;
    case WM_CLEAR:
      if (!ReadOnly(*e)) Replace(*e, "", true, 0, false);
      return 0;
    case WM_UNDO:
    case EM_UNDO: {
      if (!e->canUndo || ReadOnly(*e)) return FALSE;
      // Swapping keeps the undone state, so a second undo brings the change back and canUndo stays
      // true.
      std::swap(e->text, e->undoText);
      std::swap(e->anchor, e->undoAnchor);
      std::swap(e->caret, e->undoCaret);
      e->run = 0;
      e->modified = true;
      Changed(*e);
      return TRUE;
    }
    case EM_CANUNDO:
      return e->canUndo ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
      e->canUndo = false;
      e->run = 0;
      return 0;
    case EM_GETSEL: {
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(SelMin(*e));
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(SelMax(*e));
      const int a = SelMin(*e), b = SelMax(*e);
      // The packed result has 16 bits for each end. Beyond 65535 it is -1 and the caller has to
      // use the two pointers, which take 32 bits.
      return (a > 0xFFFF || b > 0xFFFF) ? -1 : MAKELRESULT(a, b);
    }
    case EM_SETSEL: {
      const int n = static_cast<int>(e->text.size());
      int start = static_cast<int>(static_cast<LONG>(wParam));
      int end = static_cast<int>(static_cast<LONG>(lParam));
      if (start < 0) {
        // Removes the selection, keeping the caret.
        e->anchor = e->caret;
      } else {
        // An end of -1 means the end of the text, so 0 and -1 select everything. A start beyond
        // the end is kept as it is: 5 and 2 put the caret at 2 with the anchor at 5.
        if (end < 0 || end > n) end = n;
        start = std::min(start, n);
        e->anchor = start;
        e->caret = end;
      }
      e->desiredX = -1;
      SelectionChanged(*e);
      return 0;
    }
    case EM_REPLACESEL:
      // Held to the limit, but not to read-only, the digits rule or the visible width, which bind
      // just the user. wParam says whether it can be undone.
      if (lParam) Replace(*e, reinterpret_cast<LPCSTR>(lParam), wParam != 0, 0, false);
      return 0;
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(std::max<size_t>(1, e->lines.size()));
    case EM_LINEINDEX: {
      int line = static_cast<int>(static_cast<LONG>(wParam));
      // A negative line number asks for the line the caret is on.
      if (line < 0) line = LineOf(*e, e->caret);
      if (line >= static_cast<int>(e->lines.size())) return -1;
      return e->lines[static_cast<size_t>(line)].start;
    }
    case EM_LINELENGTH: {
      // A character index, not a line number.
      const int index = static_cast<int>(static_cast<LONG>(wParam));
      if (index < 0) {
        // The unselected characters on the lines the selection touches.
        const int a = LineOf(*e, SelMin(*e)), b = LineOf(*e, SelMax(*e));
        const Line& la = e->lines[static_cast<size_t>(a)];
        const Line& lb = e->lines[static_cast<size_t>(b)];
        // With "abcdef" and 2 to 4 selected this is 2 before and 2 after, so 4.
        return (SelMin(*e) - la.start) + (lb.start + lb.length - SelMax(*e));
      }
      if (index > static_cast<int>(e->text.size())) return 0;
      return e->lines[static_cast<size_t>(LineOf(*e, index))].length;
    }
    case EM_LINEFROMCHAR:
    case EM_EXLINEFROMCHAR: {
      int index = static_cast<int>(static_cast<LONG>(message == EM_EXLINEFROMCHAR ? lParam : static_cast<LPARAM>(wParam)));
      // Without an index, the plain message starts from the selection's beginning and the rich one
      // from the caret.
      if (index < 0) index = message == EM_EXLINEFROMCHAR ? e->caret : SelMin(*e);
      return LineOf(*e, std::min(index, static_cast<int>(e->text.size())));
    }
    case EM_GETLINE: {
      const int line = static_cast<int>(wParam);
      if (line < 0 || line >= static_cast<int>(e->lines.size()) || !lParam) return 0;
      auto* buffer = reinterpret_cast<char*>(lParam);
      WORD room;
      // The caller puts the buffer's size in its first two bytes, so it is read before the text
      // overwrites it; memcpy because the buffer needn't be aligned.
      std::memcpy(&room, buffer, sizeof room);
      const Line& l = e->lines[static_cast<size_t>(line)];
      const int n = std::min<int>(l.length, room);
      std::memcpy(buffer, e->text.data() + l.start, static_cast<size_t>(n));
      // The terminator is added just when there is room, so callers have to go by the returned
      // length.
      if (n < room) buffer[n] = '\0';
      return n;
    }
    case EM_LIMITTEXT:
      // Zero lifts the limit to the greatest value. Text already longer stays; the limit is
      // applied when something is inserted.
      e->limit = wParam ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
      return 0;
    case EM_EXLIMITTEXT:
      // Unlike the plain message, zero means 65536 here.
      e->limit = lParam ? static_cast<int>(std::min<LPARAM>(lParam, 0x7FFFFFFE)) : 65536;
      return 0;
    case EM_GETLIMITTEXT:
      return e->limit;
    case EM_GETMODIFY:
      return e->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      e->modified = wParam != 0;
      return 0;
    case EM_SETREADONLY: {
      const LONG style = GetWindowLongA(w, GWL_STYLE);
      // The style bit is the sole record of the read-only state; ReadOnly reads it for each key
      // and command.
      SetWindowLongA(w, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR: {
      if (Multi(*e)) return 0;
      e->password = static_cast<char>(wParam);
      const LONG style = GetWindowLongA(w, GWL_STYLE);
      SetWindowLongA(w, GWL_STYLE, wParam ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD));
      InvalidateRect(w, nullptr, TRUE);
      // The password character changes the width of the text, so the caret's position has to be
      // worked out again.
      ShowCaretPos(*e);
      return 0;
    }
    case EM_GETPASSWORDCHAR:
      // Through BYTE, so a character above 127 doesn't come back as a negative number.
      return static_cast<BYTE>(e->password);
    case EM_SETMARGINS: {
      const int avg = Measure(FontOf(*e)).avgWidth;
      // EC_USEFONTINFO stands for half the average character width: 7 gives a margin of 3.
      if (wParam & EC_LEFTMARGIN) e->leftMargin = LOWORD(lParam) == EC_USEFONTINFO ? avg / 2 : LOWORD(lParam);
      if (wParam & EC_RIGHTMARGIN) e->rightMargin = HIWORD(lParam) == EC_USEFONTINFO ? avg / 2 : HIWORD(lParam);
      Layout(*e);
      InvalidateRect(w, nullptr, TRUE);
      ShowCaretPos(*e);
      return 0;
    }
    case EM_GETMARGINS:
      return MAKELRESULT(e->leftMargin, e->rightMargin);
    case EM_GETRECT:
      if (lParam) *reinterpret_cast<RECT*>(lParam) = FormatRect(*e);
      return 0;
    case EM_SETRECT:
    case EM_SETRECTNP:
      // A null pointer goes back to the client area less the margins, and so does an empty
      // rectangle, which FormatRect takes as not set.
      if (lParam)
        e->format = *reinterpret_cast<const RECT*>(lParam);
      else
        e->format = {0, 0, 0, 0};
      Layout(*e);
      if (message == EM_SETRECT) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case EM_GETFIRSTVISIBLELINE:
      // A multi-line field answers with a line, a one-line field with the index of the first
      // character in view.
      return Multi(*e) ? e->firstLine : (e->xOffset ? IndexAtX(*e, 0, FormatRect(*e).left) : 0);
    case EM_LINESCROLL:
      // lParam counts lines and wParam characters, which are turned into pixels by the average
      // width.
      if (Multi(*e)) Scroll(*e, static_cast<int>(static_cast<LONG>(lParam)), static_cast<int>(static_cast<LONG>(wParam)) * std::max(1, Measure(FontOf(*e)).avgWidth));
      return TRUE;
    case EM_SCROLL: {
      if (!Multi(*e)) return FALSE;
      const int before = e->firstLine;
      const int page = VisibleLines(*e);
      const int delta = wParam == SB_LINEUP ? -1 : wParam == SB_LINEDOWN ? 1 : wParam == SB_PAGEUP ? -page : wParam == SB_PAGEDOWN ? page : 0;
      Scroll(*e, delta, 0);
      return MAKELRESULT(e->firstLine - before, TRUE);
    }
    case EM_SCROLLCARET:
      ShowCaretPos(*e);
      return TRUE;
    case EM_POSFROMCHAR: {
      // The rich class passes a POINT in wParam and the index in lParam and clamps the index. The
      // plain class takes the index in wParam and packs the answer.
      if (rich) {
        auto* out = reinterpret_cast<POINT*>(wParam);
        if (out) *out = PosOf(*e, std::clamp(static_cast<int>(lParam), 0, static_cast<int>(e->text.size())));
        return 0;
      }
      const int index = static_cast<int>(wParam);
      // The index just past the last character is allowed, for a caret at the end.
      if (index < 0 || index > static_cast<int>(e->text.size())) return -1;
      const POINT p = PosOf(*e, index);
      return MAKELRESULT(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
    }
    case EM_CHARFROMPOS: {
      if (rich) {
        const auto* p = reinterpret_cast<const POINT*>(lParam);
        return p ? IndexAt(*e, *p) : 0;
      }
      const int index = IndexAt(*e, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // The plain class packs the index in the low word and the line in the high word, so each is
      // cut to 16 bits; the rich class above returns the full index.
      return MAKELRESULT(static_cast<WORD>(index), static_cast<WORD>(LineOf(*e, index)));
    }
    case EM_SETTABSTOPS:
    case EM_FMTLINES:
      return TRUE;
    default:
      break;
  }
  if (rich) {
    switch (message) {
      case EM_EXGETSEL:
        if (lParam) *reinterpret_cast<CHARRANGE*>(lParam) = {SelMin(*e), SelMax(*e)};
        return 0;
      case EM_EXSETSEL: {
        const auto* r = reinterpret_cast<const CHARRANGE*>(lParam);
        if (!r) return 0;
        const int n = static_cast<int>(e->text.size());
        // The pair 0 and -1 selects the whole text. Any other negative start drops the selection
        // and leaves the caret.
        if (r->cpMin == 0 && r->cpMax == -1) {
          e->anchor = 0;
          e->caret = n;
        } else if (r->cpMin < 0) {
          e->anchor = e->caret;
        } else {
          e->anchor = std::min<int>(r->cpMin, n);
          e->caret = r->cpMax < 0 ? n : std::min<int>(r->cpMax, n);
        }
        SelectionChanged(*e);
        return SelMax(*e);
      }
      case EM_GETTEXTRANGE: {
        auto* range = reinterpret_cast<TEXTRANGEA*>(lParam);
        if (!range || !range->lpstrText) return 0;
        const int n = static_cast<int>(e->text.size());
        const int from = std::clamp<int>(range->chrg.cpMin, 0, n);
        // A negative end means the end of the text, so {4,-1} of 10 characters gives 6. An end
        // before the start gives an empty range.
        const int to = range->chrg.cpMax < 0 ? n : std::clamp<int>(range->chrg.cpMax, from, n);
        const int count = to - from;
        std::memcpy(range->lpstrText, e->text.data() + from, static_cast<size_t>(count));
        // The caller's buffer must have room for the range and this terminator; its size isn't
        // passed, so it can't be checked here.
        range->lpstrText[count] = '\0';
        return count;
      }
      case EM_GETSELTEXT: {
        auto* out = reinterpret_cast<char*>(lParam);
        if (!out) return 0;
        const int count = SelMax(*e) - SelMin(*e);
        std::memcpy(out, e->text.data() + SelMin(*e), static_cast<size_t>(count));
        out[count] = '\0';
        return count;
      }
      case EM_GETTEXTLENGTHEX:
        return static_cast<LRESULT>(e->text.size());
      case EM_SETBKGNDCOLOR: {
        // The old colour is returned as a real value, with the default resolved to the window
        // colour.
        const COLORREF old = e->background == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : e->background;
        e->background = wParam ? CLR_DEFAULT : static_cast<COLORREF>(lParam);
        InvalidateRect(w, nullptr, TRUE);
        return static_cast<LRESULT>(old);
      }
      case EM_SETEVENTMASK: {
        const DWORD old = e->eventMask;
        e->eventMask = static_cast<DWORD>(lParam);
        return static_cast<LRESULT>(old);
      }
      case EM_GETEVENTMASK:
        return static_cast<LRESULT>(e->eventMask);
      case EM_SETCHARFORMAT: {
        const auto* cf = reinterpret_cast<const CHARFORMAT2A*>(lParam);
        if (!cf || cf->cbSize < sizeof(CHARFORMATA)) return 0;
        // One format for the whole control, whichever range is named.
        CHARFORMAT2A copy{};
        // Callers may pass the shorter structure. At most the size they state is read, and the
        // rest of the copy stays zero.
        std::memcpy(&copy, cf, std::min<size_t>(cf->cbSize, sizeof copy));
        ApplyCharFormat(*e, copy, cf->cbSize);
        return 1;
      }
      case EM_GETCHARFORMAT: {
        auto* cf = reinterpret_cast<CHARFORMAT2A*>(lParam);
        if (!cf || cf->cbSize < sizeof(CHARFORMATA)) return 0;
        const UINT size = cf->cbSize;
        std::memcpy(cf, &e->charFormat, std::min<size_t>(size, sizeof(CHARFORMAT2A)));
        // The copy above has overwritten the caller's size with the full structure's, so it is put
        // back.
        cf->cbSize = size;
        cf->dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_CHARSET;
        return static_cast<LRESULT>(cf->dwMask);
      }
      case EM_STREAMIN:
        return StreamIn(*e, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
      case EM_STREAMOUT:
        return StreamOut(*e, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
      case EM_HIDESELECTION:
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcA(w, message, wParam, lParam);
}

}  // namespace

// Differs from RichEditProc in one flag, which is stored in the state at creation and also decides
// which messages EditMessage accepts.
LRESULT CALLBACK EditProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  return EditMessage(w, message, wParam, lParam, false);
}

LRESULT CALLBACK RichEditProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  return EditMessage(w, message, wParam, lParam, true);
}

}  // namespace platform::ctl
