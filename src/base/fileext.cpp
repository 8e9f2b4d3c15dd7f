/*
 * Wraps the platform's file calls so that callers can pass a host path, a "file:" or "zel:" URL,
 * or the name of a virtual entry. FileOf turns the accepted path into the name handed to the
 * platform, while the installed hooks serve entries and the handles made for them. Moves, copies,
 * deletions and folder creation go through one retry loop; opening a file and creating a mapping
 * have loops of their own. The tree operations are built from these wrappers. The hook table is
 * the only state shared between calls, and failures are reported through the thread's last error,
 * which is saved and restored around logging and clean-up.
 */
#include "base/fileext.h"

#include <platform/clock.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "base/crypto.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/msgloop.h"
#include "base/params.h"
#include "base/paths.h"
#include "base/strings.h"

namespace {

// Holds a pointer to the caller's table, not a copy, so the table has to outlive its use here.
// Each user loads the pointer once into a local, so that the null test and the call see the same
// table even if SetFileSystemHooks runs in between.
std::atomic<const FileSystemHooks*> g_hooks{nullptr};

// The path behind an optional leading "zel:" (for tests of its form).
const char* Behind(const char* path) {
  return IsZELURL(path) ? path + 4 : path;
}

bool IsDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

// The file a path names: behind an optional "zel:", a "zel:" URL without its query and fragment
// (their ".." would otherwise climb out of the folder the URL names). A zel: URL that did not come
// through the expansion of page paths ("zel:\\x", "zel:x", "zel:file:///x") is expanded here the
// same way, so its rest is never taken as a host path or a name in the working folder; one that
// still names nothing the layer may open is refused (empty: it opens nothing).
std::string FileOf(const char* path) {
  std::string file = ZELURLFilePart(path);
  if (!IsZELURL(file.c_str())) return file;
  // With a zelPath hook its verdict is final. The form test in the else branch serves only while
  // no such hook is installed.
  const FileSystemHooks* hooks = g_hooks;
  if (hooks && hooks->zelPath) {
    if (!hooks->zelPath(&file)) return std::string();
  } else {
    std::string rest = file.substr(4) + std::string(8, '\0');
    if (_strnicmp(rest.c_str(), "file:", 5) == 0) NormalizePathToFSFormat(rest.data());
    // c_str() ends the text at the first NUL, so the eight padding bytes take no part in the
    // tests.
    if (!IsDrive(rest.c_str()) && !IsWebAddress(rest.c_str())) return std::string();
  }
  return IsZELURL(file.c_str()) ? file.substr(4) : file;
}

bool IsEmpty(const char* text) {
  return !text || !*text;
}

// Waiting does not help when the name is absent, so these two errors end a retry loop at the first
// attempt. Other errors, such as a sharing violation, may pass and are worth a pause.
bool StopsAtOnce(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The shared retry loop: `call` makes one attempt; the three texts are the wrapper's lines without
// their error and pause arguments, which `log` adds.
template <typename Before, typename Call, typename Log>
BOOL Retry(int attempts, Before before, Call call, Log log, DWORD* lastError) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1) Sleep(kFileRetryPauseMs);
    // Runs ahead of each attempt, not just the first, because another process may have changed the
    // target during the pause. Its own result is ignored.
    before();
    if (call()) {
      if (lastError) *lastError = ERROR_SUCCESS;
      return TRUE;
    }
    // Read directly after the call, since the logging that follows may change the thread's last
    // error; for the same reason it is set again before returning.
    error = GetLastError();
    if (lastError) *lastError = error;
    if (StopsAtOnce(error)) {
      log(0, error);
      SetLastError(error);
      return FALSE;
    }
    log(1, error);
  }
  log(2, error);
  SetLastError(error);
  return FALSE;
}

// Leaves the folder first when it is the current directory, then removes it.
BOOL RemoveDirectoryLeaving(const char* path) {
  char current[MAX_PATH + 1] = {};
  // A directory that is a process's current one is in use and cannot be removed. Only an exact
  // match is left; a current directory deeper inside the folder is not detected here.
  if (GetCurrentDirectoryA(sizeof current, current) && IsSamePathExt(current, path)) {
    std::string parent = FileOf(path);
    const size_t slash = parent.find_last_of('\\');
    // For "C:\x" the last backslash is at index 2 and three characters are kept, giving "C:\";
    // "C:" alone would mean the current folder of that drive. For "C:\a\b" the cut is at index 4
    // and gives "C:\a".
    if (slash != std::string::npos) SetCurrentDirectoryA(parent.substr(0, slash == 2 ? 3 : slash).c_str());
  }
  return RemoveDirectoryA(FileOf(path).c_str());
}

// Removes "." and ".." parts of a backslash path.
std::string Canonicalise(const std::string& path) {
  // The root goes into `head` and stays out of the part list, so ".." cannot remove a drive or the
  // leading "\\". "C:\a\b\..\.\c" gives the head "C:\" and the parts a and c, joined to "C:\a\c".
  // Only backslashes separate parts here, so callers convert "/" beforehand.
  std::string head;
  size_t pos = 0;
  if (path.compare(0, 2, "\\\\") == 0) {
    head = "\\\\";
    pos = 2;
  } else if (path.size() >= 2 && path[1] == ':') {
    head = path.substr(0, 2);
    pos = 2;
    if (path.size() > 2 && path[2] == '\\') {
      head += '\\';
      pos = 3;
    }
  }
  std::string out;
  std::string rest = path.substr(pos);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find('\\', start);
    const std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") {
      // A ".." with nothing left to remove is dropped: "C:\..\x" becomes "C:\x".
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      // Empty parts are kept too, so a trailing backslash survives: "C:\a\" has the parts "a" and
      // "" and is joined back unchanged.
      parts.push_back(part);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out = head;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  return out;
}

// Gives -1 for anything but a hexadecimal digit, the closing NUL included. That lets the
// unescaping test two characters after "%" without reading past the end of a cut-off escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes, in place, up to the query or fragment.
void UrlUnescapeInPlace(char* text) {
  // Writing into the text being read works because `out` never gets ahead of `p`: an escape
  // shrinks from three characters to one and anything else is copied one for one.
  char* out = text;
  const char* p = text;
  bool extra = false;
  while (*p) {
    if (*p == '?' || *p == '#') extra = true;
    // "%20" gives 2 * 16 + 0 = 32, a space. Decoded characters are not looked at again, so "%2541"
    // ends as "%41", and a decoded "?" does not start the query.
    if (!extra && p[0] == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
      *out++ = static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]));
      p += 3;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
}

}  // namespace

// Passing null removes the hooks, after which the wrappers reach only the host's files.
void SetFileSystemHooks(const FileSystemHooks* hooks) {
  g_hooks = hooks;
}

// The hook is offered the path as the caller wrote it, while the platform gets `local`, the
// converted name. The handle may therefore belong to the hooks and has to be read, measured and
// closed with ReadFileExt, GetFileSizeExt and CloseHandleExt. Failure is INVALID_HANDLE_VALUE, not
// null, with the reason in the thread's last error.
HANDLE CreateFileExt(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags, DWORD retry) {
  if (IsEmpty(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string local = FileOf(path);
  if (_strnicmp(local.c_str(), "file:", 5) == 0) {
    std::string copy = local + std::string(8, '\0');
    NormalizePathToFSFormat(copy.data());
    local = copy.c_str();
  }
  // A read-only file is made writable when a writer is refused by it. Only a local file can be
  // read-only here (entries of the virtual file system refuse every write anyway), and the check is
  // made only after a refusal, so the common open costs no look-up of its own.
  const auto clearReadOnly = [&]() {
    const DWORD attributes = GetFileAttributesA(local.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
      return false;
    // When read-only was the only attribute set, nothing remains, and "no attributes" is written
    // as FILE_ATTRIBUTE_NORMAL.
    const DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesA(local.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL) != FALSE;
  };
  // Starts true for an open without GENERIC_WRITE, so a reader never alters attributes. For a
  // writer it becomes true at the first refusal, which limits the clearing to one try over all the
  // attempts.
  bool cleared = !(access & GENERIC_WRITE);
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1; attempt <= kCreateFileAttempts; ++attempt) {
    if (attempt > 1) Sleep(kFileRetryPauseMs);
    BOOL handled = FALSE;
    HANDLE file = INVALID_HANDLE_VALUE;
    // `handled` decides who answers: once the hook sets it, its result stands for this attempt,
    // even a failure, and the host's file system is not asked.
    if (const FileSystemHooks* hooks = g_hooks; hooks && hooks->createFile)
      file = hooks->createFile(path, access, share, disposition, flags, &handled);
    if (!handled && local.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);  // a zel: URL that names nothing the layer may open
    } else if (!handled) {
      file = CreateFileA(local.c_str(), access, share, nullptr, disposition, flags, nullptr);
      if (file == INVALID_HANDLE_VALUE && !cleared && GetLastError() == ERROR_ACCESS_DENIED) {
        cleared = true;
        // Looking up or setting the attributes may change the last error, so when nothing could be
        // cleared the original refusal is put back for the code below.
        if (clearReadOnly())
          file = CreateFileA(local.c_str(), access, share, nullptr, disposition, flags, nullptr);
        else
          SetLastError(ERROR_ACCESS_DENIED);
      }
    }
    if (file != INVALID_HANDLE_VALUE) return file;
    error = GetLastError();
    // Without bit 0 of `retry` the first failure is final. With it, five failed attempts take up
    // to 2000 ms of pauses.
    if (StopsAtOnce(error) || !(retry & 1)) {
      ZELTrace("@CreateFileExt: \"%s\" - Failed (%d)", path, static_cast<int>(error));
      break;
    }
    ZELTrace("@CreateFileExt: \"%s\" - Failed (%d) - Retrying in %d ms", path, static_cast<int>(error),
             static_cast<int>(kFileRetryPauseMs));
  }
  // The trace call may have changed the thread's last error, so the saved one is restored for the
  // caller.
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Uses the size hook only for its `handled` answer and drops the size. Without that hook the
// answer is FALSE for any handle.
BOOL IsVirtualFileHandle(HANDLE file) {
  BOOL handled = FALSE;
  if (const FileSystemHooks* hooks = g_hooks; hooks && hooks->sizeHandle) hooks->sizeHandle(file, &handled);
  return handled;
}

// A virtual handle's size is a single DWORD, so the high half is set to 0. For host files
// INVALID_FILE_SIZE passes through as the failure value.
DWORD GetFileSizeExt(HANDLE file, DWORD* high) {
  if (const FileSystemHooks* hooks = g_hooks; hooks && hooks->sizeHandle) {
    BOOL handled = FALSE;
    const DWORD size = hooks->sizeHandle(file, &handled);
    if (handled) {
      if (high) *high = 0;
      return size;
    }
  }
  return GetFileSize(file, high);
}

// The hook is asked first because a handle it made means nothing to the platform's ReadFile. Reads
// are synchronous: no overlapped structure is passed.
BOOL ReadFileExt(HANDLE file, void* buffer, DWORD length, DWORD* read) {
  if (const FileSystemHooks* hooks = g_hooks; hooks && hooks->readHandle) {
    BOOL handled = FALSE;
    const BOOL ok = hooks->readHandle(file, buffer, length, read, &handled);
    if (handled) return ok;
  }
  return ReadFile(file, buffer, length, read, nullptr);
}

BOOL CloseHandleExt(HANDLE* file) {
  if (!file) return FALSE;
  // Taken out of the variable atomically: a waiting thread may read it (WaitPumping), and of two
  // threads closing one variable only one closes the handle.
  HANDLE handle = __atomic_load_n(file, __ATOMIC_ACQUIRE);
  // When the exchange fails, `handle` is reloaded with the value now in the variable and tested
  // again, so a thread that lost the race finds INVALID_HANDLE_VALUE and returns FALSE.
  do {
    if (!handle || handle == INVALID_HANDLE_VALUE) return FALSE;
  } while (
      !__atomic_compare_exchange_n(file, &handle, INVALID_HANDLE_VALUE, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  // Comes after the exchange, so a woken waiter reads the new value, and before the close, so it
  // can let go of the old handle first.
  WakeHandleVariableWaiters(file);
  if (const FileSystemHooks* hooks = g_hooks; hooks && hooks->closeHandle) {
    BOOL handled = FALSE;
    const BOOL ok = hooks->closeHandle(handle, &handled);
    if (handled) return ok;
  }
  return CloseHandle(handle);
}

// Succeeds only when this call created the mapping, backed by the paging file. Unlike the Retry
// wrappers it tries 21 times whatever the error, with 20 pauses, 10 seconds in all. After the last
// failure the result is null when creation failed, but INVALID_HANDLE_VALUE when the name was
// still held, because CloseHandleExt leaves that value; callers have to test for both.
HANDLE CreateFileMappingExt(const char* name, DWORD size) {
  HANDLE mapping = nullptr;
  for (int attempt = 1; attempt <= 21; ++attempt) {
    if (attempt > 1) Sleep(kFileRetryPauseMs);
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    const DWORD error = GetLastError();
    // For a name already in use the platform returns a valid handle together with
    // ERROR_ALREADY_EXISTS, so the handle alone does not prove that the mapping is new. Keeping
    // that handle would also keep the name alive.
    if (mapping && error != ERROR_ALREADY_EXISTS) return mapping;
    ZELTrace("CreateFileMappingExt: Name: \"%s\" - Return - Error %d", name ? name : "", static_cast<int>(error));
    // An existing mapping is another holder's: wait for it to let the name go.
    if (mapping) CloseHandleExt(&mapping);
    ZELTrace("CreateFileMappingExt: Name: \"%s\" - Failed (%d) - Retrying in %d ms", name ? name : "",
             static_cast<int>(error), static_cast<int>(kFileRetryPauseMs));
    SetLastError(error);
  }
  return mapping;
}

// Names that are equal apart from letter case count as already moved, and nothing is touched. A
// null or empty source is let through to the loop, which is why the log lines substitute "" for
// null.
BOOL MoveDirectoryExt(const char* source, const char* target) {
  if (IsEmpty(target)) return FALSE;
  if (source && _stricmp(source, target) == 0) return TRUE;
  return Retry(
      5, [] {}, [&] { return !IsEmpty(source) && MoveFileA(FileOf(source).c_str(), FileOf(target).c_str()); },
      [&](int kind, DWORD error) {
        const char* s = source ? source : "";
        if (kind == 0) ZELTrace("MoveDirectoryExt: \"%s\" to \"%s\" - Failed (%d)", s, target, static_cast<int>(error));
        if (kind == 1)
          ZELTrace("MoveDirectoryExt: \"%s\" to \"%s\" - Failed (%d) - Retrying in %d ms", s, target,
                   static_cast<int>(error), static_cast<int>(kFileRetryPauseMs));
        if (kind == 2)
          ZELTrace("MoveDirectoryExt: \"%s\" to \"%s\" - Failed - Error %d", s, target, static_cast<int>(error));
      },
      nullptr);
}

// The folder has to be empty already. `error` may be null; otherwise it holds the last attempt's
// error, or ERROR_SUCCESS on success, but stays untouched when `path` is empty.
BOOL RemoveDirectoryExt(DWORD* error, const char* path) {
  if (IsEmpty(path)) return FALSE;
  return Retry(
      5, [] {}, [&] { return RemoveDirectoryLeaving(path); },
      [&](int kind, DWORD e) {
        if (kind == 0) ZELTrace("RemoveDirectoryExt: \"%s\" - Failed (%d)", path, static_cast<int>(e));
        if (kind == 1)
          ZELTrace("RemoveDirectoryExt: \"%s\" - Failed (%d) - Retrying in %d ms", path, static_cast<int>(e),
                   static_cast<int>(kFileRetryPauseMs));
        if (kind == 2) ZELTrace("RemoveDirectoryExt: \"%s\" - Failed - Error %d", path, static_cast<int>(e));
      },
      error);
}

// Does not overwrite: MoveFileA fails while the target exists, so the caller has to remove an old
// target first. Names equal apart from case return TRUE without a move.
BOOL MoveFileExt(const char* source, const char* target) {
  if (IsEmpty(source) || IsEmpty(target)) return FALSE;
  if (_stricmp(source, target) == 0) return TRUE;
  return Retry(
      5, [&] { SetFileAttributesA(FileOf(target).c_str(), FILE_ATTRIBUTE_NORMAL); },
      [&] { return MoveFileA(FileOf(source).c_str(), FileOf(target).c_str()); },
      [&](int kind, DWORD e) {
        if (kind == 0) ZELTrace("MoveFileExt: \"%s\" to \"%s\" - Failed (%d)", source, target, static_cast<int>(e));
        if (kind == 1)
          ZELTrace("MoveFileExt: \"%s\" to \"%s\" - Failed (%d) - Retrying in %d ms", source, target,
                   static_cast<int>(e), static_cast<int>(kFileRetryPauseMs));
        if (kind == 2)
          ZELTrace("MoveFileExt: \"%s\" to \"%s\" - Failed - Error %d", source, target, static_cast<int>(e));
      },
      nullptr);
}

// The platform refuses to delete a read-only file, hence the attribute reset ahead of each
// attempt. A file that is already gone gives FALSE with ERROR_FILE_NOT_FOUND, so callers that
// don't mind its absence have to check the error.
BOOL DeleteFileExt(const char* path, DWORD* error) {
  if (IsEmpty(path)) return FALSE;
  return Retry(
      5, [&] { SetFileAttributesA(FileOf(path).c_str(), FILE_ATTRIBUTE_NORMAL); },
      [&] { return DeleteFileA(FileOf(path).c_str()); },
      [&](int kind, DWORD e) {
        if (kind == 0) ZELTrace("DeleteFileExt: \"%s\" - Failed (%d) ", path, static_cast<int>(e));
        if (kind == 1)
          ZELTrace("DeleteFileExt: \"%s\" - Failed (%d) - Retrying in %d ms", path, static_cast<int>(e),
                   static_cast<int>(kFileRetryPauseMs));
        if (kind == 2) ZELTrace("DeleteFileExt: \"%s\" - Failed - Error %d", path, static_cast<int>(e));
      },
      error);
}

namespace {

// A packaged file is copied out as a real one would be: the entry's bytes, whole, into the target.
BOOL CopyEntryToFile(const char* source, const char* target) {
  BYTE* data = nullptr;
  // Zero on the way in asks the hook for the whole entry; on the way out it is the number of bytes
  // to write.
  DWORD length = 0;
  if (!CopyVFSEntryData(source, &data, &length)) {
    // This error makes Retry stop at once instead of pausing for an entry that cannot be supplied.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  HANDLE out =
      CreateFileA(FileOf(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  BOOL ok = out != INVALID_HANDLE_VALUE &&
            (length == 0 || (WriteFile(out, data, length, &written, nullptr) && written == length));
  // Taken before the close, the free and the deletion below, each of which may change the thread's
  // last error.
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  // A close that fails counts as a failed copy, because written data may not have reached the
  // file.
  if (out != INVALID_HANDLE_VALUE && !CloseHandle(out)) ok = FALSE;
  HeapFreeExt(data);
  // A partly written target is removed, so a failed copy does not leave a file that looks
  // complete.
  if (!ok && out != INVALID_HANDLE_VALUE) DeleteFileA(FileOf(target).c_str());
  // A short write can fail without an error code. ERROR_DISK_FULL then stands in, since
  // ERROR_SUCCESS beside a FALSE result would mislead Retry's log and its callers.
  SetLastError(ok ? ERROR_SUCCESS : (error ? error : ERROR_DISK_FULL));
  return ok;
}

}  // namespace

// An existing target is replaced, and its attributes are reset first because a read-only one would
// refuse that. Whether the source is an entry is settled once, ahead of the loop, so all the
// attempts use the same way of copying.
BOOL CopyFileExt(const char* source, const char* target) {
  if (IsEmpty(source) || IsEmpty(target)) return FALSE;
  if (_stricmp(source, target) == 0) return TRUE;
  const bool entry = IsVFSPath(source) != FALSE;
  return Retry(
      5, [&] { SetFileAttributesA(FileOf(target).c_str(), FILE_ATTRIBUTE_NORMAL); },
      [&] {
        return entry ? CopyEntryToFile(source, target)
                     : CopyFileA(FileOf(source).c_str(), FileOf(target).c_str(), FALSE);
      },
      [&](int kind, DWORD e) {
        if (kind == 0) ZELTrace("CopyFileExt: \"%s\" to \"%s\" - Failed (%d)", source, target, static_cast<int>(e));
        if (kind == 1)
          ZELTrace("CopyFileExt: \"%s\" to \"%s\" - Failed (%d) - Retrying in %d ms", source, target,
                   static_cast<int>(e), static_cast<int>(kFileRetryPauseMs));
        if (kind == 2)
          ZELTrace("CopyFileExt: \"%s\" to \"%s\" - Failed - Error %d", source, target, static_cast<int>(e));
      },
      nullptr);
}

// Makes one level only: a missing parent gives ERROR_PATH_NOT_FOUND and ends the loop at once. Use
// CreateDirectoryPath for a whole chain. A folder that already exists counts as success.
BOOL CreateDirectoryExt(const char* path) {
  if (IsEmpty(path)) return FALSE;
  if (DirectoryExistsExt(path)) return TRUE;
  return Retry(
      5, [] {}, [&] { return CreateDirectoryA(FileOf(path).c_str(), nullptr); },
      [&](int kind, DWORD e) {
        if (kind == 0) ZELTrace("CreateDirectoryExt: \"%s\" - Failed (%d)", path, static_cast<int>(e));
        if (kind == 1)
          ZELTrace("CreateDirectoryExt: \"%s\" - Failed (%d) - Retrying in %d ms", path, static_cast<int>(e),
                   static_cast<int>(kFileRetryPauseMs));
        if (kind == 2) ZELTrace("CreateDirectoryExt: \"%s\" - Failed - Error %d", path, static_cast<int>(e));
      },
      nullptr);
}

// If `path` itself is a folder, its parents must exist too and nothing is done. Each attempt may
// run CreateDirectoryExt with its own retries, so a folder that keeps failing can take 5 * 4 inner
// and 4 outer pauses, about 12 seconds.
BOOL CreateParentDirectory(const char* path) {
  if (IsEmpty(path)) return FALSE;
  if (DirectoryExistsExt(path)) return TRUE;
  return Retry(
      5, [] {}, [&] { return CreateParentFolders(FileOf(path).c_str()); },
      [&](int kind, DWORD e) {
        if (kind == 0) ZELTrace("CreateParentDirectory: \"%s\" - Failed (%d)", path, static_cast<int>(e));
        if (kind == 1)
          ZELTrace("CreateParentDirectory: \"%s\" - Failed (%d) - Retrying in %d ms", path, static_cast<int>(e),
                   static_cast<int>(kFileRetryPauseMs));
        if (kind == 2) ZELTrace("CreateParentDirectory: \"%s\" - Failed - Error %d", path, static_cast<int>(e));
      },
      nullptr);
}

// Paths of the system use "\"; paths taken from packages and URLs may use "/", which the platform
// takes as a separator too.
static bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Treats what follows the last separator as a file name and creates what stands before it. A path
// ending in a separator, "C:\a\b\", therefore gets "C:\a\b" itself created.
BOOL CreateParentFolders(const char* path) {
  if (IsEmpty(path)) return FALSE;
  std::string text = path;
  const size_t last = text.find_last_of("\\/");
  if (last == std::string::npos) return FALSE;
  // The two separators that open a share path are left out of the count. With fewer than two
  // others, as in "C:\x.txt", the parent is the root and there is nothing to create.
  const size_t from = text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]) ? 2 : 0;
  if (std::count_if(text.begin() + from, text.end(), IsSeparator) < 2) return TRUE;
  const std::string parent = text.substr(0, last);
  if (parent.empty()) return FALSE;
  return CreateDirectoryPath(parent.c_str());
}

// Creates the missing folders from the root down, since each needs its parent, and stops at the
// first failure; folders made by then remain. For "C:\a\b" the root separator is at index 2, the
// loop makes "C:\a" and the last line makes "C:\a\b".
BOOL CreateDirectoryPath(const char* path) {
  if (IsEmpty(path)) return FALSE;
  std::string text = path;
  size_t start;
  const size_t body = IsZELURL(path) ? 4 : 0;
  if (text.size() >= body + 2 && IsSeparator(text[body]) && IsSeparator(text[body + 1])) {
    // Behind the share: "\\server\share\".
    const size_t server = text.find_first_of("\\/", body + 2);
    // Server and share cannot be made as folders, so the walk starts behind them: for
    // "\\srv\share\a\b" the first prefix tried is "\\srv\share\a".
    start = server == std::string::npos ? std::string::npos : text.find_first_of("\\/", server + 1);
  } else {
    start = text.find_first_of("\\/", body);
  }
  if (start != std::string::npos) {
    for (size_t pos = text.find_first_of("\\/", start + 1); pos != std::string::npos;
         pos = text.find_first_of("\\/", pos + 1)) {
      const std::string prefix = text.substr(0, pos);
      if (prefix.empty()) return FALSE;
      if (!DirectoryExistsExt(prefix.c_str()) && !CreateDirectoryExt(prefix.c_str())) return FALSE;
    }
  }
  return DirectoryExistsExt(text.c_str()) || CreateDirectoryExt(text.c_str());
}

// The worker empties the folder and the last step removes it. Files spared by `patterns` keep the
// folder from being empty, so that step then fails and the result is FALSE.
BOOL RemoveDirectoryTree(const char* folder, const char* patterns, DWORD reserved) {
  if (IsEmpty(folder)) return FALSE;
  if (!RemoveDirectoryTreeWorker(folder, patterns, reserved, 0)) return FALSE;
  return RemoveDirectoryExt(nullptr, folder);
}

BOOL CopyDirectoryTree(const char* source, const char* target, const char* patterns, DWORD reserved, DWORD flags) {
  if (IsEmpty(source) || IsEmpty(target) || !CreateDirectoryExt(target)) return FALSE;
  const std::string from = FileOf(source), to = FileOf(target);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((from + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  BOOL result = TRUE;
  do {
    // Leaves out "." and "..", without which the recursion would not end. In a do-while loop
    // `continue` goes to the condition, so the next name is still fetched.
    if (data.cFileName[0] == '.') continue;
    const std::string in = from + "\\" + data.cFileName, out = to + "\\" + data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Folders are not matched against the patterns, only files are. A subfolder is therefore
      // made in the target even when none of its files match.
      if ((flags & 1) && !CopyDirectoryTree(in.c_str(), out.c_str(), patterns, reserved, flags)) result = FALSE;
    } else if (MatchPatternList(patterns, in.c_str(), 0)) {
      result = CreateParentDirectory(out.c_str()) && CopyFileExt(in.c_str(), out.c_str());
    }
  } while (result && FindNextFileA(find, &data));
  // FindClose may change the last error, so the reason for a stop is carried across it.
  const DWORD error = GetLastError();
  FindClose(find);
  SetLastError(error);
  return result;
}

BOOL RemoveDirectoryTreeWorker(const char* folder, const char* patterns, DWORD reserved1, DWORD reserved2) {
  if (IsEmpty(folder)) return FALSE;
  const std::string folderPath = FileOf(folder);
  const char* body = folderPath.c_str();
  // Guards against emptying a root or a folder directly below it. "C:\Temp" has one backslash and
  // is refused, "C:\Temp\x" has two and is accepted. A share's opening "\\" is not counted, so
  // "\\srv\share" is refused as well. A path written with "/" has none to count and is refused.
  const int slashes = StrCountChar(strncmp(body, "\\\\", 2) == 0 ? body + 2 : body, '\\', TRUE);
  if (slashes < 2) {
    ZELTrace("RemoveDirectoryTreeWorker: Access Denied to remove \"%s\"", folder);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::string listing = std::string(body) + "\\*";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(listing.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  BOOL result = TRUE;
  do {
    if (data.cFileName[0] == '.') continue;
    const std::string full = std::string(body) + "\\" + data.cFileName;
    if (full.size() >= MAX_PATH) continue;  // longer paths are not supported
    // Folders have to match the patterns as well, unlike in CopyDirectoryTree; one that doesn't is
    // left with all its contents.
    if (!MatchPatternList(patterns, full.c_str(), 0)) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A subfolder that could not be emptied is passed over and the walk goes on without marking
      // a failure here. The caller notices when it tries to remove the folder that still holds it.
      if (!RemoveDirectoryTreeWorker(full.c_str(), patterns, reserved1, reserved2)) continue;
      DWORD error = 0;
      if (!RemoveDirectoryExt(&error, full.c_str())) {
        // With patterns, a folder may rightly still hold files that didn't match, so this error is
        // no failure. Without patterns everything should be gone, and the walk stops.
        if (error == ERROR_DIR_NOT_EMPTY && !IsEmpty(patterns)) continue;
        result = FALSE;
        break;
      }
    } else if (!DeleteFileExt(full.c_str(), nullptr)) {
      result = FALSE;
      break;
    }
  } while (FindNextFileA(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  SetLastError(error);
  return result;
}

// Works in the caller's buffer, which needs spare room because a share path gets "\\" put in
// front; callers here allocate 8 or 16 extra characters. Paths that are not local are left
// unchanged. With a leading "zel:" only the slashes are converted, as the "file:" test looks at
// the very start.
BOOL NormalizePathToFSFormat(char* path) {
  if (IsEmpty(path)) {
    ZELTrace("@NormalizePathToFSFormat: Path Is Empty");
    return FALSE;
  }
  if (!IsLocalPath(path)) return FALSE;
  for (char* p = path; *p; ++p) {
    if (*p == '/') *p = '\\';
  }
  if (_strnicmp(path, "file:", 5) != 0) return TRUE;
  // Comes after the slash conversion, so a "/" written as "%2F" stays a "/".
  UrlUnescapeInPlace(path);
  const size_t length = strlen(path);
  // The "+ 1" moves the closing NUL along, and memmove is needed because source and destination
  // overlap.
  memmove(path, path + (length < 5 ? length : 5), length - (length < 5 ? length : 5) + 1);
  size_t skip = 0;
  while (path[skip] == '\\') ++skip;
  memmove(path, path + skip, strlen(path + skip) + 1);
  if (path[0] == 0 || (path[1] != ':' && path[1] != '|')) StrPrepend("\\\\", path);
  return TRUE;
}

// Gives the common form that IsSamePathExt compares and the entry look-ups use as a key, so a
// change here affects both. Slashes are converted before Canonicalise, which knows only
// backslashes. The block has spare room behind the text and belongs to the caller.
char* SmartNormalizePathCopy(const char* path) {
  if (IsEmpty(path)) {
    ZELTrace("@SmartNormalizePath: Path Is Empty");
    return nullptr;
  }
  char* copy = StrDupExt(path, 16);
  IsZELURL(copy, TRUE);
  if (!NormalizePathToFSFormat(copy)) NormalizePathToURLFormat(copy);
  const std::string canonical = Canonicalise(copy);
  HeapFreeExt(copy);
  char* out = static_cast<char*>(HeapAllocExt(canonical.size() + 262));
  memcpy(out, canonical.c_str(), canonical.size() + 1);
  return out;
}

// Judges the form alone and never touches the disk. A relative name such as "a.txt" or a single
// leading separator, "\tmp\x", is not local by this test; OnDisk adds the latter.
BOOL IsLocalPath(const char* path) {
  if (IsEmpty(path)) return FALSE;
  const char* p = Behind(path);
  if (strncmp(p, "\\\\", 2) == 0 || strncmp(p, "//", 2) == 0) return TRUE;
  if (((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':') return TRUE;
  return _strnicmp(p, "file:", 5) == 0;
}

// Without an isEntry hook nothing is an entry. The query and fragment are cut off first, so they
// do not become part of the key. The key passed to the hook is freed right after the call, so the
// hook must not keep the pointer.
BOOL IsVFSPath(const char* path) {
  if (IsEmpty(path)) return FALSE;
  const FileSystemHooks* hooks = g_hooks;
  if (!hooks || !hooks->isEntry) return FALSE;
  char* copy = SmartNormalizePathCopy(ZELURLFilePart(path).c_str());
  if (!copy) return FALSE;
  char* grown = StrDupExt(copy, 16);
  HeapFreeExt(copy);
  IsZELURL(grown, TRUE);
  if (!NormalizePathToFSFormat(grown)) NormalizePathToURLFormat(grown);
  const BOOL found = hooks->isEntry(grown);
  HeapFreeExt(grown);
  return found;
}

namespace {

// A path from the root of the current drive ("\tmp\x"): the file system opens it as it is.
bool IsRootedPath(const char* path) {
  const char* p = Behind(path);
  return p[0] == '\\' || p[0] == '/';
}

// Whether the file layer looks for the path on disk: a local or rooted path, or a zel: URL of any
// other form but a web address (FileOf expands or refuses it).
bool OnDisk(const char* path) {
  return IsLocalPath(path) || IsRootedPath(path) || (IsZELURL(path) && !IsWebAddress(path));
}

}  // namespace

// A file on disk takes precedence here, and an entry is considered only when the disk has nothing,
// whereas FileExistsExt asks for the entry first.
DWORD GetPathAttributes(const char* path) {
  if (IsEmpty(path)) return INVALID_FILE_ATTRIBUTES;
  if (OnDisk(path)) {
    std::string local = FileOf(path) + std::string(8, '\0');
    NormalizePathToFSFormat(local.data());
    // FileOf gives an empty text for a refused "zel:" URL, which counts as not found.
    const DWORD attributes = local[0] ? GetFileAttributesA(local.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  }
  // Entries cannot be written, so they are reported read-only, and without the directory bit they
  // count as files.
  if (IsVFSPath(path)) return FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NORMAL;
  return INVALID_FILE_ATTRIBUTES;
}

// Asks the host's file system only, so a virtual entry is never taken for a folder.
BOOL DirectoryExistsExt(const char* path) {
  if (IsEmpty(path)) return FALSE;
  const DWORD attributes = GetFileAttributesA(FileOf(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Asks for an entry first, then the web hook for paths that are not on disk, and the disk last. A
// plain relative name is not looked up in the working folder. A folder gives FALSE.
BOOL FileExistsExt(const char* path) {
  if (IsEmpty(path)) return FALSE;
  if (IsVFSPath(path)) return TRUE;
  if (!OnDisk(path)) {
    const FileSystemHooks* hooks = g_hooks;
    return IsWebURL(path) && hooks && hooks->urlExists ? hooks->urlExists(path) : FALSE;
  }
  const DWORD attributes = GetPathAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes one attempt without pauses, as `retry` keeps its default of 0. Modes other than 1 to 3
// give FALSE. Mode 2 goes through CreateFileExt's writer path, so probing a read-only file may
// clear that attribute.
BOOL CanOpenFile(const char* path, int mode) {
  if (IsEmpty(path)) return FALSE;
  const DWORD access = mode == 1 ? GENERIC_READ : mode == 2 ? GENERIC_WRITE : mode == 3 ? GENERIC_EXECUTE : 0;
  if (!access) return FALSE;
  HANDLE file = CreateFileExt(path, access, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandleExt(&file);
  return TRUE;
}

// Two empty or null paths are the same; one against a real path is not. Short names are expanded
// so that they match their long form, but the platform can do that only for existing paths;
// otherwise the text is compared as given. Letter case is ignored.
BOOL IsSamePathExt(const char* first, const char* second) {
  const bool a = IsEmpty(first), b = IsEmpty(second);
  if (a || b) return a && b;
  char longA[MAX_PATH], longB[MAX_PATH];
  if (!GetLongPathNameA(first, longA, MAX_PATH)) StrCopyN(MAX_PATH, longA, first);
  if (!GetLongPathNameA(second, longB, MAX_PATH)) StrCopyN(MAX_PATH, longB, second);
  char* x = SmartNormalizePathCopy(longA);
  char* y = SmartNormalizePathCopy(longB);
  const BOOL same = x && y && _stricmp(x, y) == 0;
  if (x) HeapFreeExt(x);
  if (y) HeapFreeExt(y);
  return same;
}

// TRUE means the file was opened, not that it was read in full. With an unknown size the buffer
// stays null and `length` is -1, so callers have to test the buffer. After a short read `length`
// holds the bytes actually read.
BOOL ReadFileToBuffer(const char* path, BYTE** buffer, LONG* length) {
  if (!buffer) return FALSE;
  *buffer = nullptr;
  HANDLE file =
      CreateFileExt(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  const DWORD size = GetFileSizeExt(file, nullptr);
  if (size == INVALID_FILE_SIZE) {
    if (length) *length = -1;
    CloseHandleExt(&file);
    return TRUE;
  }
  *buffer = static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(size) + 516));
  DWORD read = 0;
  ReadFileExt(file, *buffer, size, &read);
  if (length) *length = static_cast<LONG>(read);
  CloseHandleExt(&file);
  return TRUE;
}

// `length` works both ways: 0 on entry asks for the whole entry, and the hook reports the size
// through it. The key has the same normal form as in IsVFSPath, and on success the caller frees
// the block with HeapFreeExt.
BOOL CopyVFSEntryData(const char* path, BYTE** buffer, DWORD* length) {
  if (IsEmpty(path) || !buffer) return FALSE;
  const FileSystemHooks* hooks = g_hooks;
  if (!hooks || !hooks->copyEntryData) return FALSE;
  char* copy = SmartNormalizePathCopy(ZELURLFilePart(path).c_str());
  if (!copy) return FALSE;
  const BOOL ok = hooks->copyEntryData(copy, buffer, length);
  HeapFreeExt(copy);
  return ok;
}

void MD5File(HANDLE file, char* text) {
  MD5Context context;
  MD5Init(&context);
  // Calls the platform directly, past the hooks, so the handle has to be a host file's. An empty
  // file, or one whose size cannot be read, gives the digest of no data.
  const DWORD size = GetFileSize(file, nullptr);
  if (size != INVALID_FILE_SIZE && size > 0) {
    auto* block = static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(size) + 3));
    // The loop ends at a read of zero bytes, so a file that grows meanwhile is still digested to
    // its end. The file position is left there.
    DWORD read = 0;
    while (ReadFile(file, block, size, &read, nullptr) && read > 0) MD5Update(&context, block, read);
    HeapFreeExt(block);
  }
  BYTE digest[16];
  MD5Final(digest, &context);
  DigestToHex(digest, text);
}
