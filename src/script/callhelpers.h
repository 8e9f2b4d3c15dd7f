// Helpers of the global functions: the key of the functions that encipher and decipher texts and
// files (a key the page gives or, when it gives none or asks for it, the application key that
// packages without a password use; no key is written in the program), file times put into script
// arrays, and the threads the file pickers run on so that the page keeps running.
#pragma once

#include <platform/commdlg.h>
#include <platform/types.h>

#include "base/jsarray.h"

inline constexpr DWORD kCipherKeyNoMode = 1;       // the mode word becomes 0
inline constexpr DWORD kCipherKeyApplication = 2;  // the application key replaces the given one
inline constexpr size_t kCipherKeyMaxLength = 56;

// Readies `key` (a buffer of 65 bytes holding the page's key text): 0 for a null buffer, for a key
// of more than 56 characters, or when the application key is asked for and there is none. Sets
// `*mode` (may be null) to 1, or 0 with kCipherKeyNoMode. 1 when the key is ready.
BOOL PrepareCipherKey(char* key, DWORD* mode, DWORD flags);

// Appends the file time as its date-and-time text (VariantFromDateTime; `local` converts it to
// local time first). 1.
BOOL JSArrayPushDateTime(JSARRAY* array, DWORD low, DWORD high, BOOL local);

// What a picker thread runs: it owns the dialog block (its texts and the block itself, all heap
// blocks) from its start, shows the dialog and delivers the choice; 1 when it delivered one. The
// file functions set the bodies at start-up.
using ZELFileDialogThreadProc = unsigned (*)(OPENFILENAMEA* block);
using ZELFolderDialogThreadProc = unsigned (*)(BROWSEINFOA* block);
struct ZELFileDialogThreads {
  ZELFileDialogThreadProc open;
  ZELFileDialogThreadProc save;
  ZELFolderDialogThreadProc folder = nullptr;
};
void ZELSetFileDialogThreads(const ZELFileDialogThreads& threads);

// Runs the Open, Save-As or folder body on a new thread with the block, which the thread owns from
// then on. 1 when the thread started; 0, with the block still the caller's, when it did not or no
// body is set.
BOOL ZELStartOpenFileDialogThread(OPENFILENAMEA* block);
BOOL ZELStartSaveFileDialogThread(OPENFILENAMEA* block);
BOOL ZELStartFolderDialogThread(BROWSEINFOA* block);
