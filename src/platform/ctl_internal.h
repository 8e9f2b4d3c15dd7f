// Shared between the control classes; not part of the layer's interface.
//
// Each control keeps its state in a C++ object whose address sits in the first window word
// (offset 0 of the class's window extra bytes), made on WM_NCCREATE and deleted on WM_NCDESTROY.
// Controls run on their window's thread only, so the state needs no lock.
#pragma once

#include <platform/controls.h>
#include <platform/gdi.h>
#include <platform/windowing.h>

#include <string>
#include <vector>

namespace platform::ctl {

// Registers the system class of that name when it is one (the window manager's class lookup
// calls it for names it does not know). False for other names.
bool RegisterSystemClass(const char* name);

struct Control {
  virtual ~Control() = default;
  HWND hwnd = nullptr;
  HFONT font = nullptr;  // null: DEFAULT_GUI_FONT
  bool redraw = true;
};

// The state object of a control window (null before WM_NCCREATE or after WM_NCDESTROY).
template <class T>
T* StateOf(HWND window) {
  return static_cast<T*>(reinterpret_cast<Control*>(GetWindowLongPtrA(window, 0)));
}
void Attach(HWND window, Control* state);
// Deletes the state (WM_NCDESTROY).
void Detach(HWND window);
// Deletes the state of a window that goes without WM_NCDESTROY (its thread ended while the message
// was on its way to it); nothing for a window whose state went with that message or that has none.
void ForgetControl(HWND window);

// The font a control draws with.
HFONT FontOf(const Control& c);
// Metrics of a font, through a scratch DC of the thread.
struct FontSize {
  int height = 0;  // tmHeight
  int ascent = 0;
  int avgWidth = 0;
  int externalLeading = 0;
};
FontSize Measure(HFONT font);
SIZE TextExtent(HFONT font, const std::string& text);
// A memory DC of the calling thread for measuring (its font is reset by the caller).
HDC ScratchDC();

// Tells the parent: WM_COMMAND with the control's id and `code`.
void CommandParent(HWND control, WORD code);
// WM_NOTIFY to the parent with the header filled from the control; the parent's answer.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header);
// Asks the parent for the brush of a WM_CTLCOLOR* message; the default when it answers none.
HBRUSH ParentBrush(HWND control, HDC dc, UINT message);

// Text helpers: Windows-1252 kept inside, UTF-16 at the "W" boundary.
std::string Narrow(const WCHAR* text, int length = -1);
std::u16string Widen(const std::string& text);
// Copies within `max` characters, terminated; the characters copied.
int CopyOut(const std::string& text, char* buffer, int max);
int CopyOutW(const std::string& text, WCHAR* buffer, int max);

// Handles WM_PAINT (BeginPaint, or the DC in wParam) and WM_PRINTCLIENT alike by calling
// paint(dc, clientRect).
template <class F>
LRESULT PaintWith(HWND window, UINT message, WPARAM wParam, F paint) {
  RECT client;
  GetClientRect(window, &client);
  if (message == WM_PRINTCLIENT || wParam) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    const int saved = SaveDC(dc);
    paint(dc, client);
    RestoreDC(dc, saved);
    return 0;
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  if (dc) paint(dc, client);
  EndPaint(window, &ps);
  return 0;
}

// Common answers of every control: WM_SETFONT, WM_GETFONT, WM_SETREDRAW, WM_ENABLE (repaint).
// True when handled (result in *result).
bool CommonMessage(Control* c, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// Paints the caret of the thread when `window` owns it and it is shown.
void PaintCaret(HWND window, HDC dc);

// The default frame (window_frame.cpp): border sizes of styles, the client area of a window
// rectangle, WM_NCPAINT, WM_NCHITTEST and non-client button presses of DefWindowProc.
SIZE FrameBorders(DWORD style, DWORD exStyle);
RECT FrameClientArea(HWND window, DWORD style, DWORD exStyle, const RECT& windowRect);
void PaintFrame(HWND window);
LRESULT FrameHitTest(HWND window, POINT screen);
void FrameButtonDown(HWND window, WPARAM hit, POINT screen);
// Window scroll bars (ctl_scroll.cpp), in window coordinates.
void ForgetScrollBars(HWND window);
void PaintWindowScrollBars(HWND window, HDC windowDc);
LRESULT WindowScrollHit(HWND window, POINT inWindow);
void TrackWindowScrollBar(HWND window, int bar, POINT inWindow);

// Builds a DLGTEMPLATE in memory (dialog.cpp) for the dialogs the layer makes itself: the dialog's
// styles, size in dialog units, caption and DS_SETFONT font, then each item by class name.
class TemplateWriter {
 public:
  TemplateWriter(DWORD style, DWORD exStyle, short cx, short cy, const std::string& caption, WORD pointSize,
                 const char* face);
  // Every item is a visible child.
  void Item(const char* cls, const std::string& text, DWORD style, short x, short y, short cx, short cy, WORD id,
            DWORD exStyle = 0);
  LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(bytes_.data()); }

 private:
  void Word(WORD w);
  void Dword(DWORD d);
  void Text(const std::string& s);
  std::vector<BYTE> bytes_;
  WORD count_ = 0;
};

// Item tips of list and tree views (ctl_common.cpp): tips of the control's own, made at first need,
// with one tool over the item under the mouse; the control gives the text when the tip shows.
struct ItemTips {
  HWND tips = nullptr;
  bool own = false;    // made here, so destroyed here
  UINT_PTR item = 0;   // the item the tool covers, 0 for none
  std::string text;    // the text last given
  // Moves the tool to `item` over `rect` (client coordinates of `control`) when the mouse came onto
  // another item, and tells the tips of the move.
  void Track(HWND control, UINT_PTR item, const RECT& rect, WPARAM keys, LPARAM at);
  // Tips handed to the control (its *M_SETTOOLTIPS): the old ones are the caller's from now on.
  HWND Replace(HWND tips);
  void Destroy();
};

// The list of a combo box tells its combo box (ctl_combo.cpp): the user moved the selection while
// it was closed (or in a simple combo box), or the dropped list closed with or without a choice.
void ComboListSelected(HWND combo, int index);
void ComboListDone(HWND combo, bool chosen);

// Window procedures of the classes.
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK RichEditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboListProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK HeaderProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TreeViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ToolTipProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TrackBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TabProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StatusProc(HWND, UINT, WPARAM, LPARAM);

}  // namespace platform::ctl
