/*
 * Free-standing helpers for path text, placeholder windows, console output, timed waiting and date
 * text. Path functions turn away null or empty input first; the folder functions build on one
 * another, from normalising a copy, through cutting it after the last separator, to filling a
 * caller's buffer. The placeholder functions share a window list and one saved window procedure:
 * creation adds a handle to the list, and the replacement procedure takes it out when the window
 * is destroyed.
 */
#include "package/helpers.h"

#include <fcntl.h>
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/win32.h>
#include <platform/windowing.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/listvalues.h"
#include "base/lockedlist.h"
#include "base/paths.h"
#include "base/texthelpers.h"

namespace {

bool Empty(const char* t) {
  return !t || !*t;
}

}  // namespace

// Compares without regard to case and expects the extension without its dot. An empty extension
// matches "name." but not "name", which has no dot at all.
BOOL ZELHasExtension(const char* path, const char* extension) {
  if (Empty(path) || !extension) return FALSE;
  const char* dot = strrchr(path, '.');
  return dot && _stricmp(dot + 1, extension) == 0;
}

BOOL ZELGetExtension(const char* path, char* buffer) {
  if (Empty(path)) return FALSE;
  const char* dot = strrchr(path, '.');
  if (!dot) return FALSE;
  // The buffer must have room for 261 bytes, terminator included. The copy is skipped when it
  // would write the text onto itself, since snprintf does not allow overlapping source and target.
  if (buffer && buffer != dot + 1) snprintf(buffer, 261, "%s", dot + 1);
  return TRUE;
}

BOOL ZELEndsWithSeparator(const char* path) {
  if (Empty(path)) return FALSE;
  const char last = path[strlen(path) - 1];
  return last == '\\' || last == '/';
}

BOOL PathRemoveTrailingSlash(char* path) {
  if (Empty(path)) return FALSE;
  // At most one separator goes, so "a//" becomes "a/" and a lone "/" becomes empty. TRUE means the
  // path was usable, not that something was cut.
  if (ZELEndsWithSeparator(path)) path[strlen(path) - 1] = 0;
  return TRUE;
}

BOOL ZELIsValidFileName(const char* name) {
  if (Empty(name)) return FALSE;
  return strpbrk(name, "\\/:*?\"<>|") == nullptr;
}

BOOL ZELIsEnabledName(const char* text) {
  if (Empty(text)) return FALSE;
  return text[0] != '-' && HasNoDotDash(text);
}

BOOL ZELRemoveDirectoryLeaving(const char* path, DWORD* error) {
  if (Empty(path)) return FALSE;
  char current[MAX_PATH + 1] = {};
  // Windows will not remove a directory that is the process's current one, so the process moves to
  // the parent first. The match is on text without regard to case; another spelling of the same
  // directory is not noticed.
  if (GetCurrentDirectoryA(MAX_PATH, current) && _stricmp(current, path) == 0) {
    std::string parent = current;
    const size_t at = parent.find_last_of("\\/");
    if (at != std::string::npos) SetCurrentDirectoryA(parent.substr(0, at ? at : 1).c_str());
  }
  const BOOL ok = RemoveDirectoryA(path);
  if (error) *error = GetLastError();
  return ok;
}

BOOL ZELIsValidHandle(const HANDLE* handle) {
  return handle && *handle && *handle != INVALID_HANDLE_VALUE;
}

BYTE* HeapDupBuffer(DWORD length, const void* bytes) {
  // Widening before the addition keeps a length near the DWORD maximum from wrapping to a tiny
  // block. For length 5 the block has 8 bytes and 6 are copied, so the source must be readable for
  // one byte past its length.
  BYTE* block = static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(length) + 3));
  if (block && bytes) std::memcpy(block, bytes, static_cast<SIZE_T>(length) + 1);
  return block;
}

namespace {

// The "STATIC" class's own procedure, behind the placeholder's: every placeholder leaves the list
// when it is destroyed.
std::atomic<WNDPROC> g_staticProcedure{nullptr};

LRESULT CALLBACK PlaceholderProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCDESTROY is the last message a window receives, so the handle leaves the list before the
  // system can reuse it. The message still goes on to the original procedure below.
  if (message == WM_NCDESTROY) {
    LLRef holder{ZELPlaceholderWindowList()};
    LockedListRemoveKey(window, &holder);
  }
  WNDPROC original = g_staticProcedure.load();
  return original != nullptr ? CallWindowProcA(original, window, message, wParam, lParam)
                             : DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

LockedList* ZELPlaceholderWindowList() {
  // Kept to the end of the process: windows may still be destroyed by static destructors.
  static LLRef* holder = [] {
    auto* created = static_cast<LLRef*>(HeapAllocExt(sizeof(LLRef)));
    LLRefCreate(created);
    return created;
  }();
  return holder->list;
}

HWND ZELCreatePlaceholderWindow(UINT id, HWND parent) {
  HWND window = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
  if (window == nullptr) return nullptr;
  SetPropA(window, "PAINTING::DEFAULT", reinterpret_cast<HANDLE>(1));
  LLRef holder{ZELPlaceholderWindowList()};
  // Listed before the procedure is replaced, so the removal on destruction has an entry to find.
  LockedListRefInsertAt(0, &holder, window, LL_APPEND, 0, 0);
  const auto original = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PlaceholderProcedure)));
  WNDPROC expected = nullptr;
  // Only the first window stores the procedure; later exchanges fail and leave it as it is. Until
  // it is stored, PlaceholderProcedure falls back to DefWindowProcA.
  g_staticProcedure.compare_exchange_strong(expected, original);
  return window;
}

BOOL ZELAttachConsole() {
  // The process always has its standard output here; there is no console to allocate.
  return TRUE;
}

BOOL WriteConsoleLine(const char* text) {
  ZELAttachConsole();
  // Fails when standard output has been closed, before anything is written.
  if (fcntl(STDOUT_FILENO, F_GETFD) == -1) return FALSE;
  const char* t = text ? text : "";
  const size_t n = strlen(t);
  fputs(t, stdout);
  // A newline in the last or second-last place counts as a line end, so "done\n\r" gets no extra
  // one.
  const bool ends = (n >= 1 && t[n - 1] == '\n') || (n >= 2 && t[n - 2] == '\n');
  if (!ends) fputc('\n', stdout);
  fflush(stdout);
  return TRUE;
}

void ZELWaitPumpingMessages(DWORD milliseconds) {
  const TimeLimit limit(milliseconds);
  for (;;) {
    const DWORD left = limit.LeftMilliseconds();
    if (left == 0) return;
    // Without handles, WAIT_OBJECT_0 means that input has arrived. MWMO_INPUTAVAILABLE also wakes
    // the wait for messages already seen but still queued. The time left is recalculated on each
    // round, so messages do not prolong the wait.
    const DWORD result = MsgWaitForMultipleObjectsEx(0, nullptr, left, 0x4FF, MWMO_INPUTAVAILABLE);
    if (result != WAIT_OBJECT_0) continue;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      if (ZELPreTranslateMessage(nullptr, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

BOOL VariantFromDateTime(VARIANT* out, BOOL local, DWORD low, DWORD high) {
  if (!out) return FALSE;
  char text[64] = "00/00/0000 00:00:00";
  const bool never =
      (low == 0 && high == 0) || (low == 0xFFFFFFFF && high == 0x7FFFFFFF) || (low == 0xFFFFFFFF && high == 0xFFFFFFFF);
  if (!never) {
    // Starting as a copy of the input, the shown time stays in UTC if the local conversion fails.
    FILETIME time{low, high}, shown = time;
    if (local) FileTimeToLocalFileTime(&time, &shown);
    SYSTEMTIME s;
    if (FileTimeToSystemTime(&shown, &s))
      snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", s.wMonth, s.wDay, s.wYear, s.wHour, s.wMinute,
               s.wSecond);
  }
  // VariantInit does not free earlier contents, so the caller must clear a used VARIANT
  // beforehand, and must release the new string afterwards.
  VariantInit(out);
  std::u16string wide(text, text + strlen(text));
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(wide.c_str()));
  return TRUE;
}

bool ZELNormalizedPathForm(const char* path, std::string* normalised, char* separator) {
  // The normalisers edit the text in place, so they get a private copy with 16 spare zero bytes.
  // The outputs are written only on success.
  std::string copy = std::string(path ? path : "") + std::string(16, '\0');
  if (NormalizePathToFSFormat(copy.data())) {
    *separator = '\\';
  } else if (NormalizePathToURLFormat(copy.data())) {
    *separator = '/';
  } else {
    return false;
  }
  *normalised = copy.c_str();
  return true;
}

bool ZELPathFolder(const char* path, std::string* folder) {
  std::string text;
  char separator;
  if (Empty(path) || !ZELNormalizedPathForm(path, &text, &separator)) return false;
  const size_t at = text.find_last_of(separator);
  if (at == std::string::npos) return false;
  *folder = text.substr(0, at + 1);
  return true;
}

BOOL ZELGetPathFolder(char* folder, const char* path, DWORD size) {
  std::string found;
  // The size counts the terminator: a folder of 5 characters needs 6. On failure the caller's
  // buffer is left untouched.
  if (!folder || !ZELPathFolder(path, &found) || found.size() + 1 > size) return FALSE;
  std::memcpy(folder, found.c_str(), found.size() + 1);
  return TRUE;
}
