// Shared by the internet files of the layer (requests, cookie jar, URL cache, URL monikers); not
// part of the layer's interface.
#pragma once

#include <platform/clock.h>
#include <platform/types.h>
#include <platform/wininet.h>

#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::inet {

// A URL split into what cookies and requests need. Scheme and host in lower case; the path
// begins with "/" for http(s) URLs ("/" when the URL has none); the port is the default one
// when not written.
struct Url {
  std::string scheme, host, path, query, fragment, user, password;
  int port = 0;
  bool secure() const { return scheme == "https"; }
};
// Parses an absolute URL; false when it is not one.
bool ParseUrl(const std::string& text, Url* url);
// `relative` resolved against the absolute `base`; empty when either is not usable.
std::string ResolveUrl(const std::string& base, const std::string& relative);

// The database of the jar and the cache index, opened on first use (and again in a child made by
// fork). Every use holds the lock.
struct Database {
  std::unique_lock<std::mutex> lock;
  sqlite3* db;
  // The statement for `sql`, prepared once per connection and kept (null if it does not prepare).
  // It comes reset and without bindings; the caller does not finalize it.
  sqlite3_stmt* Prepared(const std::string& sql);
};
Database OpenDatabase();
// $ZELCC_HOME (made on first use, mode 0700).
std::string HomeFolder();

// Seconds since 1970 on the layer's clock.
LONGLONG NowSeconds();

// Cookies (RFC 6265).
// The Cookie header text for a request to `url`; HttpOnly cookies only with `httpOnly`; only the
// cookie named `name` when it is not empty.
std::string CookiesFor(const std::string& url, bool httpOnly, const std::string& name = std::string());
enum class CookieResult { kStored, kDeleted, kRejected };
// Takes one Set-Cookie text for `url`. `fromHttp` is false for script and InternetSetCookie
// without INTERNET_COOKIE_HTTPONLY: such callers cannot set or replace HttpOnly cookies.
CookieResult SetCookieFrom(const std::string& url, const std::string& text, bool fromHttp);
// Drops the session cookies of this process.
void EndCookieSession();
// The (domain, path) groups of stored cookies, for the cache enumeration, and their removal.
struct CookieGroup {
  std::string domain, path;
  LONGLONG expiry;  // the latest expiry of the group (seconds; 0 for session cookies only)
};
std::vector<CookieGroup> CookieGroups();
bool DeleteCookieGroup(const std::string& domain, const std::string& path);
// "Cookie:user@" + domain + path, as the cache lists cookie groups.
std::string CookieEntryUrl(const CookieGroup& group);

// The parsed date of an Expires attribute or an HTTP date (RFC 6265 5.1.1), in seconds since
// 1970; false when it is not a date.
bool ParseCookieDate(const std::string& text, LONGLONG* seconds);

// URL cache.
struct CacheEntry {
  std::string url, file, headers, extension;
  DWORD type = NORMAL_CACHE_ENTRY;
  ULONGLONG size = 0;
  LONGLONG modified = 0, expires = 0, accessed = 0, synced = 0;  // seconds since 1970
};
// A new file in the cache folder for `url`, open for writing: its descriptor (-1 on failure), its
// host path in *path (its name keeps the URL's extension). While the descriptor is open, the file
// is held (see HoldCacheFile) from other processes' sweeps of the cache folder.
int CreateCacheFile(const std::string& url, std::string* path);
// Records `file` (made by CreateCacheFile) as the cached content of the URL, replacing (and
// deleting the file of) an earlier entry. Storing removes the least recently used entries beyond
// the cache's limit (the user's CacheLimit, else 50 MB; each file counted by its 4 KiB blocks),
// never the one just stored.
bool CommitCacheEntry(const CacheEntry& entry);
// CommitCacheEntry off the caller's path: the entry (its file complete) is seen at once by
// FindCacheEntry in this process, and its index row is written a moment later by the store's
// writer thread, in one transaction with the others queued meanwhile. An entry replaced before
// it was written never reaches the index (its file goes). Always answers true.
bool QueueCacheEntry(const CacheEntry& entry);
// Writes every queued entry now; the enumeration and the removal of entries do so first.
void FlushCacheEntries();
// Records the entry in its file (made by CreateCacheFile, its body complete; `fd` open on it), so
// that should the process end before the entry reaches the index, the next process to use the
// cache enters it: a process's first write of the index sweeps the cache folder, entering each
// file that no row names and no process holds if it carries its whole entry, removing it if not.
bool MarkCacheFileComplete(int fd, const CacheEntry& entry);
bool FindCacheEntry(const std::string& url, CacheEntry* entry);
std::vector<CacheEntry> CacheEntries();
bool DeleteCacheEntry(const std::string& url);
// The entry was used (its file taken): it becomes the most recently used, the last that the
// cache's limit removes.
void TouchCacheEntry(const std::string& url);
// Whether a caller of this process holds the entry's file (RetrieveUrlCacheEntryFile): the limit
// does not remove such an entry.
bool CacheFileHeld(const std::string& url);
// Holds a cache file for every process: while the descriptor returned is open (a shared lock on
// the file), no process's limit removes it. -1 when the file is gone.
int HoldCacheFile(const std::string& file);

}  // namespace platform::inet
