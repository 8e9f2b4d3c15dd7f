/*
 * Readies cipher keys, puts file times into script arrays and starts the file and folder pickers
 * on threads of their own. ZELSetFileDialogThreads stores the picker bodies in three atomics and
 * the start functions read them there, so a start before that call answers FALSE. A start wraps
 * body and block in a small heap record, which the new thread copies and frees before it runs the
 * body.
 */
#include "script/callhelpers.h"

#include <platform/threads.h>

#include <atomic>
#include <cstring>

#include "base/fileext.h"
#include "base/log.h"
#include "base/variants.h"
#include "package/helpers.h"
#include "package/package.h"

BOOL PrepareCipherKey(char* key, DWORD* mode, DWORD flags) {
  // The count stops at 57, so a key of 56 characters passes and a longer one fails without being
  // read to its end.
  if (!key || strnlen(key, kCipherKeyMaxLength + 1) > kCipherKeyMaxLength) return FALSE;
  if (mode) *mode = (flags & kCipherKeyNoMode) ? 0 : 1;
  // An empty key falls back to the application key even without the flag; the last test catches
  // the case that there is none.
  if ((flags & kCipherKeyApplication) || !*key) ZELGetInternalKey(key, 0);
  return *key ? TRUE : FALSE;
}

BOOL JSArrayPushDateTime(JSARRAY* array, DWORD low, DWORD high, BOOL local) {
  VARIANT text;
  VariantFromDateTime(&text, local, low, high);
  JSArrayPushVariant(array, &text);
  VariantClear(&text);
  return TRUE;
}

namespace {

std::atomic<ZELFileDialogThreadProc> g_openDialog{nullptr};
std::atomic<ZELFileDialogThreadProc> g_saveDialog{nullptr};
std::atomic<ZELFolderDialogThreadProc> g_folderDialog{nullptr};

template <typename Block>
struct DialogStart {
  unsigned (*body)(Block*);
  Block* block;
};

template <typename Block>
unsigned __stdcall DialogThread(void* parameter) {
  const DialogStart<Block> start = *static_cast<DialogStart<Block>*>(parameter);
  delete static_cast<DialogStart<Block>*>(parameter);
  // An exception that left the thread procedure would end the process, so it stops here and counts
  // as 0.
  try {
    return start.body(start.block);
  } catch (...) {
    ZELTrace("!DialogThread: Unexpected exception...");
    return 0;
  }
}

template <typename Block>
BOOL StartDialogThread(const std::atomic<unsigned (*)(Block*)>& body, const char* which, Block* block) {
  const auto proc = body.load();
  if (!proc) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) ZELTrace("!%s: no file dialog in this program", which);
    return FALSE;
  }
  if (!block) return FALSE;
  auto* start = new DialogStart<Block>{proc, block};
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, DialogThread<Block>, start, 0, nullptr));
  if (!thread) {
    ZELTrace("!%s: no thread (%u)", which, GetLastError());
    // No thread took the record over, so it is freed here.
    delete start;
    return FALSE;
  }
  CloseHandleExt(&thread);
  return TRUE;
}

}  // namespace

void ZELSetFileDialogThreads(const ZELFileDialogThreads& threads) {
  g_openDialog = threads.open;
  g_saveDialog = threads.save;
  g_folderDialog = threads.folder;
}

BOOL ZELStartOpenFileDialogThread(OPENFILENAMEA* block) {
  return StartDialogThread(g_openDialog, "ZELStartOpenFileDialogThread", block);
}

BOOL ZELStartSaveFileDialogThread(OPENFILENAMEA* block) {
  return StartDialogThread(g_saveDialog, "ZELStartSaveFileDialogThread", block);
}

BOOL ZELStartFolderDialogThread(BROWSEINFOA* block) {
  return StartDialogThread(g_folderDialog, "ZELStartFolderDialogThread", block);
}
