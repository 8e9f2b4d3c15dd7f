// The file and folder pickers of window.external: each picker runs on a thread of its own, so the
// page keeps running, and the choice reaches the page later as a call of the function (or the
// name) the page gave.
//
// A file choice arrives as quoted full paths separated by commas ("\"C:\Dir\a.txt\",\"C:\Dir\b.txt\""),
// a folder as its plain path; a cancelled picker delivers the empty text, so that a page waiting
// for its picker learns that it closed.
#pragma once

#include <platform/commdlg.h>
#include <platform/types.h>

#include <string>

#include "browser/dispatchex.h"

// What the folder picker's block points at (lParam): the page's initial folder and title, and the
// name the choice is delivered under. The thread frees it with its texts.
struct ZELFolderRequest {
  char* initialFolder;
  char* title;
  void* reserved[2];
  char* deliveryName;
};

// The folder picker's browse callback: at its initialisation (BFFM_INITIALIZED) the picker window
// gets the request's title (ZELSetWindowTitleText) and selects its initial folder. Answers 0.
int CALLBACK ZELFolderPickerCallback(HWND dialog, UINT message, LPARAM value, LPARAM request);

// The thread bodies: each owns its block (the block and its heap texts) and frees it. The file
// pickers answer 1 when they delivered a choice.
unsigned thGetOpenFileName(OPENFILENAMEA* block);
unsigned thGetSaveFileName(OPENFILENAMEA* block);
unsigned thSHBrowseForFolderExt(BROWSEINFOA* block);
// Builds the result text of a file picker from its block's buffer, delivers it and frees the block.
BOOL FileDialogComplete(OPENFILENAMEA* block);
// The result text of a file picker's buffer: one quoted full path, or, for several files (the
// folder, a NUL, each name and a NUL, and a final NUL), each folder\name quoted, separated by commas.
// The first name's offset tells them apart: for several files it lies past the folder's NUL.
std::string ZELFileDialogResult(const char* buffer, WORD nameOffset);

// Sets the pickers' thread bodies (start-up).
void ZELRegisterFilePickers();

// The chained table that answers ZELSelectOpenFileName, ZELSelectSaveFileName and
// ZELSelectOpenFolderName (whose names the global functions object registers itself).
HRESULT ZELCCInvokePickers(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
