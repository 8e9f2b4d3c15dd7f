/*
 * Serves files through ordinary Win32-style handles, whether the bytes lie in a mounted package,
 * on the web or on disk. An installed hook table gets each request first: opening tries the
 * package entries, then downloads a web address to a temporary file, and otherwise leaves
 * `handled` unset. Entry handles are tagged heap records that carry their own read position, while
 * downloads are real system handles remembered in a locked set. The Ext functions and the read,
 * size and close hooks test the tag first to choose between the two kinds. The rest asks whether
 * URLs exist and opens wave files for writing.
 */
#include "package/vfshandle.h"

#include <curl/curl.h>
#include <platform/files.h>
#include <platform/win32.h>

#include <cstring>
#include <mutex>
#include <set>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/paths.h"
#include "package/vfs.h"

// Its address is handed out as a HANDLE. The record is raw heap memory for which no constructor or
// destructor runs, so `entry` points to a shared pointer that is created and deleted separately.
struct ZELVFSHandle {
  char tag[65];
  DWORD zero;
  ZELEntryBytes* entry;  // the entry's bytes, held for as long as the handle lives
  // Byte offset of the next read. It may lie beyond the end, and reads then give zero bytes.
  DWORD position;
  DWORD unused;
};

namespace {

const char kTag[] = "+ZELCCVFSHANDLE";

std::mutex g_remoteLock;
// Never deleted, so handles closed while the process shuts down still find a live set.
std::set<HANDLE>& RemoteHandles() {
  static auto* handles = new std::set<HANDLE>;
  return *handles;
}

ZELVFSHandle* AsVFS(HANDLE file) {
  if (!file || file == INVALID_HANDLE_VALUE) return nullptr;
  auto* h = reinterpret_cast<ZELVFSHandle*>(file);
  return IsValidTaggedRecord(h, kTag) ? h : nullptr;
}

// INVALID_HANDLE_VALUE has two meanings: with `handled` unset the path is neither an entry nor a
// web address, with `handled` set the open itself failed. Entries ignore access, share,
// disposition and flags.
HANDLE HookCreate(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags, BOOL* handled) {
  if (ZELEntryBytes entry = ZELVFSGetEntry(path)) {
    *handled = TRUE;
    auto* h = static_cast<ZELVFSHandle*>(HeapAllocExt(sizeof(ZELVFSHandle)));
    TaggedHeaderInit(h, kTag);
    // The handle holds its own share of the bytes, so they outlive the replacement of the entry by
    // a later mount.
    h->entry = new ZELEntryBytes(std::move(entry));
    SetLastError(0);
    return reinterpret_cast<HANDLE>(h);
  }
  const bool zel = _strnicmp(path, "zel:", 4) == 0;
  const char* behind = zel ? path + 4 : path;
  // Behind "zel:" two slashes lead a path from the loader's folder (the file layer expands it).
  if (zel ? !IsWebAddress(path) : !IsWebURL(behind)) return INVALID_HANDLE_VALUE;
  *handled = TRUE;
  std::string cache;
  if (!ZELDownloadToCacheFile(behind, &cache)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The downloaded copy is ours alone: it goes with the handle, so pages read from the web leave no files behind.
  HANDLE file =
      CreateFileA(cache.c_str(), access, share, nullptr, disposition, flags | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // Without an open handle delete-on-close cannot take effect, so the copy is removed here. The
  // error is saved first because DeleteFileA may overwrite it.
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    DeleteFileA(cache.c_str());
    SetLastError(error);
    return file;
  }
  std::lock_guard<std::mutex> hold(g_remoteLock);
  RemoteHandles().insert(file);
  return file;
}

BOOL HookIsEntry(const char* path) {
  return ZELVFSEntryExists(path);
}

// A non-zero incoming `length` is an upper limit; zero or null means the whole entry. With a
// 10-byte entry, 4 copies 4 bytes and 0 copies 10. The caller owns the buffer, whose two spare
// bytes are not counted in `length`.
BOOL HookCopy(const char* path, BYTE** buffer, DWORD* length) {
  const ZELEntryBytes entry = ZELVFSGetEntry(path);
  if (!entry) return FALSE;
  DWORD n = static_cast<DWORD>(entry->size());
  if (length && *length && *length < n) n = *length;
  *buffer = static_cast<BYTE*>(HeapAllocExt(n + 2));
  std::memcpy(*buffer, entry->data(), n);
  if (length) *length = n;
  return TRUE;
}

BOOL HookRead(HANDLE file, void* buffer, DWORD length, DWORD* read, BOOL* handled) {
  ZELVFSHandle* h = AsVFS(file);
  if (!h) return FALSE;
  *handled = TRUE;
  const DWORD size = static_cast<DWORD>((*h->entry)->size());
  // With size 100 and position 90, a request for 64 bytes gives 10 and the next gives 0, still
  // with TRUE, as ReadFile reports the end of a file. Testing the position first keeps the
  // unsigned subtraction from wrapping.
  const DWORD n = h->position >= size ? 0 : std::min(length, size - h->position);
  if (n) std::memcpy(buffer, (*h->entry)->data() + h->position, n);
  h->position += n;
  if (read) *read = n;
  SetLastError(0);
  return TRUE;
}

// A zero size counts only when `handled` is set; otherwise it means the handle is not an entry's.
DWORD HookSize(HANDLE file, BOOL* handled) {
  ZELVFSHandle* h = AsVFS(file);
  if (!h) return 0;
  *handled = TRUE;
  SetLastError(0);
  return static_cast<DWORD>((*h->entry)->size());
}

BOOL HookClose(HANDLE file, BOOL* handled) {
  {
    // Forgotten before the system handle is closed, since Windows may give the same value to a new
    // handle straight afterwards.
    std::lock_guard<std::mutex> hold(g_remoteLock);
    RemoteHandles().erase(file);
  }
  ZELVFSHandle* h = AsVFS(file);
  if (!h) return FALSE;
  *handled = TRUE;
  // Freeing the record runs no destructor, so this handle's share of the bytes is released by
  // hand.
  delete h->entry;
  h->tag[0] = '-';
  HeapFreeExt(h);
  SetLastError(0);
  return TRUE;
}

// curl aborts the transfer when the answer differs from the bytes offered, so a failed disk write
// ends the download with an error.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  DWORD written = 0;
  return WriteFile(static_cast<HANDLE>(file), data, static_cast<DWORD>(size * count), &written, nullptr) ? written : 0;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The status of one request for the URL: a HEAD, or a GET of its first byte.
long AskStatus(const char* url, bool head) {
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  // Stays 0 when the transfer fails, which ZELURLExists takes as a reason to try the ranged GET.
  long status = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
  if (!head) curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

BOOL HookUrlExists(const char* url) {
  return ZELURLExists(url);
}

}  // namespace

BOOL ZELURLExists(const char* url) {
  if (!url || !*url) return FALSE;
  const char* behind = _strnicmp(url, "zel:", 4) == 0 ? url + 4 : url;
  // Blanks are escaped as the request line needs them.
  std::string escaped;
  // Only blanks change: "a b%20c" becomes "a%20b%20c", so existing escapes are not escaped twice.
  for (const char* p = behind; *p; ++p) escaped += *p == ' ' ? std::string("%20") : std::string(1, *p);
  InitCurl();
  const long status = AskStatus(escaped.c_str(), true);
  if (status == 200) return TRUE;
  // Servers that refuse HEAD are asked for the first byte instead.
  if (status == 405 || status == 501 || status == 0) {
    // 206 comes from a server that honours the range, 200 from one that ignores it and sends the
    // whole body.
    const long ranged = AskStatus(escaped.c_str(), false);
    return ranged == 200 || ranged == 206;
  }
  return FALSE;
}

void ZELVFSInstallHooks() {
  // Filled by position, so the order must match the fields of FileSystemHooks. It is static
  // because only its address is handed over.
  static const FileSystemHooks hooks = {HookCreate, HookIsEntry, HookCopy,  HookUrlExists,
                                        HookRead,   HookSize,    HookClose, ZELFileLayerPath};
  SetFileSystemHooks(&hooks);
}

bool ZELIsVFSHandle(HANDLE file) {
  return AsVFS(file) != nullptr;
}

bool ZELIsRemoteHandle(HANDLE file) {
  std::lock_guard<std::mutex> hold(g_remoteLock);
  return RemoteHandles().count(file) != 0;
}

BOOL WriteFileExt(DWORD* written, HANDLE file, const void* buffer, DWORD length) {
  // Entries are read-only; `written` is left untouched on this refusal.
  if (AsVFS(file)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD n = 0;
  const BOOL ok = WriteFile(file, buffer, length, &n, nullptr);
  if (written) *written = n;
  return ok;
}

DWORD SetFilePointerExt(HANDLE file, DWORD method, LONG distance) {
  if (ZELVFSHandle* h = AsVFS(file)) {
    if (method == FILE_BEGIN) h->position = static_cast<DWORD>(distance);
    if (method == FILE_CURRENT) h->position += static_cast<DWORD>(distance);
    // Negative distances work through unsigned wrap-around: size 100 with distance -10 gives 90.
    if (method == FILE_END) h->position = static_cast<DWORD>((*h->entry)->size()) + static_cast<DWORD>(distance);
    SetLastError(0);
    return h->position;
  }
  return SetFilePointer(file, distance, nullptr, method);
}

BOOL SetEndOfFileExt(HANDLE file) {
  if (AsVFS(file)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return SetEndOfFile(file);
}

BOOL ZELGetFileTimeExt(const char* path, FILETIME* time) {
  if (!path || !*path) return FALSE;
  HANDLE file = CreateFileExt(path, 0, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BOOL ok = FALSE;
  // Entries carry no file time, so for them the answer is FALSE and `time` stays as it was.
  if (!AsVFS(file)) {
    ok = GetFileTime(file, nullptr, nullptr, time);
    FILETIME local;
    if (ok && FileTimeToLocalFileTime(time, &local)) *time = local;
  }
  CloseHandleExt(&file);
  return ok;
}

DWORD ZELGetPathFileSize(const char* path) {
  if (!path || !*path) return INVALID_FILE_SIZE;
  HANDLE file = CreateFileExt(path, 0, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return INVALID_FILE_SIZE;
  const DWORD size = GetFileSizeExt(file, nullptr);
  CloseHandleExt(&file);
  return size;
}

BOOL ZELDownloadToCacheFile(const char* url, std::string* cachePath) {
  char folder[MAX_PATH] = {}, name[MAX_PATH] = {};
  // GetTempFileNameA with 0 also creates the file, which reserves the name; CREATE_ALWAYS then
  // reopens it. On success the caller must delete it.
  if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "ZELCC", 0, name)) return FALSE;
  HANDLE out = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return FALSE;
  InitCurl();
  CURL* curl = curl_easy_init();
  CURLcode rc = CURLE_FAILED_INIT;
  long status = 0;
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
  }
  CloseHandle(out);
  // curl reports success for an HTTP error too, with the error page as the body, so the status is
  // tested as well. A null `curl` ends here through the initial `rc`.
  if (rc != CURLE_OK || status >= 400) {
    DeleteFileA(name);
    return FALSE;
  }
  *cachePath = name;
  return TRUE;
}

HANDLE ZELWaveFileOpen(DWORD* error, char* path, void* extraChunk, ZELWaveExtraChunkReader reader) {
  NormalizePathToFSFormat(path);
  const bool append = path[0] == '+';
  // The length taken before the shift covers the remaining characters and the terminator: "+a.wav"
  // becomes "a.wav" in the caller's buffer.
  if (append) std::memmove(path, path + 1, strlen(path));
  // Read access too: appending reads the trailing chunk before cutting it off.
  HANDLE file = CreateFileExt(path, GENERIC_READ | GENERIC_WRITE, 0, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, 1);
  // Must be read before any other call. OPEN_ALWAYS succeeds either way and reports
  // ERROR_ALREADY_EXISTS only for an existing file; CREATE_ALWAYS reports it on overwriting too,
  // hence the extra test of `append`.
  const DWORD openError = GetLastError();
  if (error) *error = openError;
  if (file == INVALID_HANDLE_VALUE) return file;
  if (append && openError == ERROR_ALREADY_EXISTS) {
    if (extraChunk && reader && reader(file, extraChunk)) {
      // Cuts the last 4114 bytes once the reader has taken them, so new data follows the old
      // directly: a file of 10000 bytes shrinks to 5886.
      SetFilePointerExt(file, FILE_END, -4114);
      SetEndOfFileExt(file);
    }
    SetFilePointerExt(file, FILE_END, 0);
    return file;
  }
  // A new file, also one named for appending that did not exist, starts with 44 reserved bytes,
  // and writing begins behind them.
  SetFilePointerExt(file, FILE_BEGIN, 44);
  SetEndOfFileExt(file);
  return file;
}
