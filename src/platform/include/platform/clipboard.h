// The clipboard: open, empty, set, get, enumerate and register formats, with the platform's text
// conversions and dropped-file lists.
//
// One clipboard for the process. Data are GlobalAlloc blocks that the clipboard owns once set;
// CF_TEXT, CF_UNICODETEXT and CF_OEMTEXT are each made from the others when asked for, and a
// format set with a null handle is rendered by its owner (WM_RENDERFORMAT) when first asked for.
// Registered formats share the numbers of RegisterWindowMessageA. Stands on com.h (global
// memory) and text.h (code pages).
#pragma once

#include <platform/com.h>
#include <platform/windowing.h>

#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_OEMTEXT 7
#define CF_DIB 8
#define CF_UNICODETEXT 13
#define CF_HDROP 15
#define CF_LOCALE 16
#define WM_RENDERFORMAT 0x0305
#define WM_RENDERALLFORMATS 0x0306
#define WM_DESTROYCLIPBOARD 0x0307
#define WM_CLIPBOARDUPDATE 0x031D
#define ERROR_CLIPBOARD_NOT_OPEN 1418L

ZELCC_DECLARE_HANDLE(HDROP);

// The block behind CF_HDROP: the file names follow at pFiles, each NUL-terminated, with one more
// NUL at the end; UTF-16 when fWide.
struct DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};
using LPDROPFILES = DROPFILES*;

// Fails with ERROR_ACCESS_DENIED while another window or thread has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees every block and makes the opening window the owner; needs the clipboard open.
BOOL EmptyClipboard();
// The handle on success (the clipboard owns the block from then on); needs the clipboard open.
HANDLE SetClipboardData(UINT format, HANDLE data);
// The block, still owned by the clipboard; null when absent or not open.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
// The formats in the order they were set, then the text forms made from them; 0 after the last.
UINT EnumClipboardFormats(UINT format);
int CountClipboardFormats();
UINT RegisterClipboardFormatA(LPCSTR name);
int GetClipboardFormatNameA(UINT format, LPSTR name, int maxCount);
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();
// With index 0xFFFFFFFF the number of files; with a null buffer the length of one name; else the
// characters copied (terminated, cut to the buffer).
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size);
BOOL DragQueryPoint(HDROP drop, LPPOINT point);
void DragFinish(HDROP drop);
