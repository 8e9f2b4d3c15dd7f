// Message boxes: MessageBoxW/MessageBoxA with the platform's styles and answers.
//
// A message box is a modal dialog of our controls (icon, text, buttons) over its owner, laid out
// from its font; its caption and text are logged (OutputDebugString). While nobody can answer it
// (no screen shows the windows: see ZelccSetInteractive) it shows nothing and its default button
// (the first, or the one MB_DEFBUTTON2/3 names) answers at once. Stands on controls.h (dialogs),
// process.h (OutputDebugString) and text.h.
#pragma once

#include <platform/types.h>

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_ICONMASK 0x000000F0L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define MB_TYPEMASK 0x0000000FL
#define MB_DEFMASK 0x00000F00L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Whether a person can answer message boxes: the display back end turns it on when its screen
// shows the windows (off by default, so headless runs never wait).
void ZelccSetInteractive(BOOL interactive);
BOOL ZelccInteractive();
