// The program's own message box: a skinned popup ("ZELCC MessageBox Window") with a message in
// markup, an image, up to three push buttons and optionally a check box, one input control (edit,
// drop-down list, image, slider or a nested page), a note line with links and a details window.
// Modal boxes run a message loop inside the creating call and answer the button's code; modeless
// ones answer at once with an envelope of the box's window record and keep their record until the
// window goes.
#pragma once

#include <platform/controls.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "windows/msgboxplace.h"

// Style bits.
inline constexpr DWORD ZELMB_BUTTONSETMASK = 0xF;
inline constexpr DWORD ZELMB_IMAGEMASK = 0xF0;  // 0xF0 hides the image
inline constexpr DWORD ZELMB_NOIMAGE = 0xF0;
inline constexpr DWORD ZELMB_DEFAULTMASK = 0xF00;  // 0x000 button 1, 0x100 button 2, 0x200 button 3
inline constexpr DWORD ZELMB_APPMODAL = 0x1000;    // every other program window is disabled
inline constexpr DWORD ZELMB_MODELESS = 0x2000;
inline constexpr DWORD ZELMB_WRAP400 = 0x10000;
inline constexpr DWORD ZELMB_FOCUSINPUT = 0x20000;
inline constexpr DWORD ZELMB_TOPMOST = 0x40000;
inline constexpr DWORD ZELMB_CENTERONOWNER = 0x80000;
// Creation flags.
inline constexpr DWORD ZELMBF_MODELESS = 0x08;
inline constexpr DWORD ZELMBF_PLAINTEXT = 0x20;
inline constexpr DWORD ZELMBF_CHILDMODAL = 0x40;

// Control ids inside a box.
inline constexpr int ZELMB_TEXT = 5000;
inline constexpr int ZELMB_DETAILS = 5011;
inline constexpr int ZELMB_INPUT = 5012;
inline constexpr int ZELMB_BUTTON1 = 5013;
inline constexpr int ZELMB_BUTTON2 = 5014;
inline constexpr int ZELMB_BUTTON3 = 5015;
inline constexpr int ZELMB_CHECKBOX = 5016;
inline constexpr int ZELMB_NOTE = 5017;
inline constexpr int ZELMB_IMAGE = 5018;
inline constexpr int ZELMB_DETAILSCLOSE = 5100;

// A button set: its buttons (button 1 is the rightmost), default labels and default image.
struct ZELMessageBoxButtonSet {
  int count;
  const char* labels[3];
  const char* image;
};
// The button set of a style (sets 7, 8 and 10 to 15 show one "OK").
const ZELMessageBoxButtonSet& ZELMessageBoxButtons(DWORD style);
// The result of button index 0..2 of a style's set (0 for the "OK" of an unknown set).
LONG ZELMessageBoxButtonResult(DWORD style, int index);

// Opens a box. Texts may be null and are copied. A modal box (creation flag 8 clear) answers the
// code of the button that closed it (1 OK, 2 cancel, 3 abort, 4 retry, 5 ignore, 6 yes, 7 no,
// 10 try again, 11 continue; 8 closed otherwise; 0 when the window could not be made), writes the
// check state and a heap copy of the input control's text (null for none; the caller frees it). A
// modeless box answers a ZELCCMARSHAL* of its LockedPtr<ZELBASEWINDOW> (0 without one) and writes
// no outputs. `userData` (may be null) belongs to the box from now on.
INT_PTR ZELMessageBoxCreate(HWND owner, const char* text, const char* details, const char* title, DWORD style,
                            DWORD creationFlags, const char* button1, const char* button2, const char* button3,
                            const char* input, const char* checkBox, const char* note, const char* image,
                            LONG* checkState, char** resultText, StoredValue* userData, const char* callbackName);

// The window procedure of "ZELCC MessageBox Window".
LRESULT CALLBACK dlgMessageBox(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Refreshes the record's result text and check state from the box's controls. 1.
BOOL ZELMessageBoxCollectResult(HWND box);
// The record of a box window of this process ("MESSAGEBOX::DATA"), null for any other window.
ZELMESSAGEBOX* ZELMessageBoxRecord(HWND box);

// Lays out a box during its creation: creates, measures and places its controls and sizes it.
void ZELMessageBoxLayout(HWND box, ZELMESSAGEBOX* record);
// Creates the input control 5012 from its description; the width and height fields as adjusted (a
// combo box's -2 becomes its widest item + 30, an image's height -1 its own height). {0, 0} when
// nothing was created.
SIZE ZELMessageBoxCreateInput(HWND box, const char* description);
// The description fields: the first comma outside double quotes (npos for none); a text trimmed and
// stripped of enclosing double quotes.
size_t ZELMessageBoxCommaOutsideQuotes(const std::string& text);
std::string ZELMessageBoxUnquote(const std::string& text);
// Draws an owner-drawn button of a box or details window that has no skin to draw it as a push
// button (or the box's check box) with its label and, when it has the focus, a focus rectangle.
// FALSE for anything but a button, and in a skinned window.
BOOL ZELMessageBoxDrawButton(HWND window, const DRAWITEMSTRUCT* item);
// The details window's dialog procedure (its parameter: the message-box record).
INT_PTR CALLBACK dlgMessageBoxDetails(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Opens the details window under the box's details button (the template in memory). Null on failure.
HWND ZELMessageBoxOpenDetails(HWND box, ZELMESSAGEBOX* record);

// The window's rectangle relative to itself less its skin's content margins; unskinned, the
// client area. 0 when the window's size cannot be read.
BOOL ZELGetContentRect(HWND window, RECT* rect);
// After a size change: a child-modal box over the window is centred again, a skinned window gets
// its region again, and the container it hosts is fitted into its content area. 1.
BOOL ZELWindowFitContent(HWND window);

// Registers the script classes "ZELEcho" and "ZELPrompt" and the browser's way to the box. The
// box's window class is start-up's; a box shown without it registers the class itself. Idempotent.
void ZELInstallMessageBoxes();
