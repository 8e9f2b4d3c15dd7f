// The internet database (cookie jar and cache index), the cache folder, and URL parsing.
#include <curl/curl.h>
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/textkit.h>
#include <platform/threads.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <pthread.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string_view>
#include <thread>

#include "inet_internal.h"
#include "internal.h"

namespace platform::inet {
namespace {

// This process's id, read once and again after a fork (a system call each time would cost every
// cookie and cache look-up one).
pid_t ProcessId() { return static_cast<pid_t>(GetCurrentProcessId()); }

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS cookies(name TEXT NOT NULL, value TEXT NOT NULL, domain TEXT NOT NULL,"
    " path TEXT NOT NULL, host_only INTEGER NOT NULL, secure INTEGER NOT NULL, http_only INTEGER NOT NULL,"
    " expiry INTEGER NOT NULL, creation INTEGER NOT NULL, PRIMARY KEY(name, domain, path));"
    "CREATE INDEX IF NOT EXISTS cookies_domain ON cookies(domain);"
    "CREATE TABLE IF NOT EXISTS cache(url TEXT PRIMARY KEY, file TEXT NOT NULL, size INTEGER NOT NULL,"
    " type INTEGER NOT NULL, modified INTEGER NOT NULL, expires INTEGER NOT NULL, accessed INTEGER NOT NULL,"
    " synced INTEGER NOT NULL, headers TEXT NOT NULL, extension TEXT NOT NULL);"
    // What the cache's files take, kept with every change of the index so that no request has to
    // add it up; an index from before it is added up once, by its first change (-1: not yet).
    "CREATE TABLE IF NOT EXISTS cache_usage(id INTEGER PRIMARY KEY CHECK(id = 0), bytes INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO cache_usage(id, bytes) SELECT 0, -1 WHERE NOT EXISTS (SELECT 1 FROM cache_usage);";

struct Store {
  std::mutex lock;
  sqlite3* db = nullptr;
  pid_t pid = 0;
  std::map<std::string, sqlite3_stmt*> statements;  // of `db`
};

Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

class CurlUrl {
 public:
  CurlUrl() : h_(curl_url()) {}
  ~CurlUrl() { curl_url_cleanup(h_); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  bool Set(const std::string& text) {
    return h_ && curl_url_set(h_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(h_, part, &value, flags) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  }

 private:
  CURLU* h_;
};

}  // namespace

std::string HomeFolder() {
  const std::string folder = ZelccHomeFolder();
  MakeFolderPath(folder);
  return folder;
}

Database OpenDatabase() {
  Store& s = TheStore();
  std::unique_lock<std::mutex> hold(s.lock);
  if (s.db && s.pid != ProcessId()) {
    // A child made by fork: the parent's connection (and its statements) are not ours.
    s.db = nullptr;
    s.statements.clear();
  }
  if (!s.db) {
    if (sqlite3* db = OpenSqliteStore(HomeFolder() + "/internet.db", kSchema)) {
      s.db = db;
      s.pid = ProcessId();
    }
  }
  return Database{std::move(hold), s.db};
}

sqlite3_stmt* Database::Prepared(const std::string& sql) {
  if (!db) return nullptr;
  auto& statements = TheStore().statements;
  auto found = statements.find(sql);
  if (found == statements.end()) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) return nullptr;
    found = statements.emplace(sql, st).first;
  }
  sqlite3_reset(found->second);
  sqlite3_clear_bindings(found->second);
  return found->second;
}

LONGLONG NowSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<LONGLONG>(ticks / 10000000ull) - 11644473600LL;
}

bool ParseUrl(const std::string& text, Url* url) {
  CurlUrl u;
  if (text.empty() || !u.Set(text)) return false;
  url->scheme = LowerAscii(u.Get(CURLUPART_SCHEME));
  url->host = LowerAscii(u.Get(CURLUPART_HOST));
  url->path = u.Get(CURLUPART_PATH);
  url->query = u.Get(CURLUPART_QUERY);
  url->fragment = u.Get(CURLUPART_FRAGMENT);
  url->user = u.Get(CURLUPART_USER, CURLU_URLDECODE);
  url->password = u.Get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  url->port = std::atoi(u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  if (url->path.empty()) url->path = "/";
  // IPv6 literals come back in brackets; cookies and Host headers want them so too.
  return !url->scheme.empty();
}

std::string ResolveUrl(const std::string& base, const std::string& relative) {
  CurlUrl u;
  if (!u.Set(base)) return std::string();
  if (!u.Set(relative)) return std::string();
  return u.Get(CURLUPART_URL);
}

// The cache.

namespace {

// The extension of the URL's path (".txt") that the cache file keeps: alphanumerics, at most seven
// of them; empty otherwise. Read off the text: the URLs here are whole ones that libcurl made.
std::string CacheExtension(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::string();
  const size_t start = url.find_first_of("/?#", scheme + 3);
  if (start == std::string::npos || url[start] != '/') return std::string();
  const size_t end = url.find_first_of("?#", start);
  const std::string_view path = std::string_view(url).substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < slash || path.size() - dot > 8) return std::string();
  for (char c : path.substr(dot + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::string();
  return std::string(path.substr(dot));
}

std::string CacheFolder() { return ZelccHomeFolder() + "/cache"; }

// Whether the descriptor's file is the one the path names.
bool NamesFile(int fd, const std::string& path) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
         opened.st_dev == named.st_dev;
}

// A new file of the cache folder with the extension, mode 0600: its descriptor (-1 on failure), its
// path in *path. The descriptor holds the file (a shared lock) until it is closed, so that the
// start-up sweep of another process leaves it alone while it is filled and queued.
int MakeCacheFile(const std::string& extension, std::string* path) {
  const std::string folder = CacheFolder();
  // The folder is made when it is missing, not looked at on every file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string name = folder + "/XXXXXXXX" + extension;
    const int fd = mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC);
    if (fd >= 0) {
      // A sweep that took the file between its making and the lock removed it: another is made.
      if (flock(fd, LOCK_SH) == 0 && NamesFile(fd, name)) {
        *path = std::move(name);
        return fd;
      }
      close(fd);
      continue;
    }
    if (errno != ENOENT) break;
    MakeFolderPath(folder);
  }
  path->clear();
  return -1;
}

std::string Column(sqlite3_stmt* st, int i) {
  const unsigned char* text = sqlite3_column_text(st, i);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

CacheEntry EntryFrom(sqlite3_stmt* st) {
  CacheEntry e;
  e.url = Column(st, 0);
  e.file = Column(st, 1);
  e.size = static_cast<ULONGLONG>(sqlite3_column_int64(st, 2));
  e.type = static_cast<DWORD>(sqlite3_column_int64(st, 3));
  e.modified = sqlite3_column_int64(st, 4);
  e.expires = sqlite3_column_int64(st, 5);
  e.accessed = sqlite3_column_int64(st, 6);
  e.synced = sqlite3_column_int64(st, 7);
  e.headers = Column(st, 8);
  e.extension = Column(st, 9);
  return e;
}

const char* kCacheColumns = "url, file, size, type, modified, expires, accessed, synced, headers, extension";

// What a file of `size` bytes takes on the disk as the cache counts it: whole blocks of 4 KiB, one
// at least, so that many small entries are held to the limit as well as a few large ones. A size
// past any disk's (an index row edited by hand, a negative one read as unsigned) counts as 4 TiB,
// over the highest limit that can be set, so the row goes at the next trim, and sums of millions of
// rows stay far from overflowing.
constexpr ULONGLONG kCacheBlock = 4096;
constexpr ULONGLONG kCacheChargeMost = 1ULL << 42;
ULONGLONG CacheCharge(ULONGLONG size) {
  if (size >= kCacheChargeMost) return kCacheChargeMost;
  return std::max<ULONGLONG>(1, (size + kCacheBlock - 1) / kCacheBlock) * kCacheBlock;
}
ULONGLONG RowCharge(sqlite3_stmt* st, int column) {
  return CacheCharge(static_cast<ULONGLONG>(sqlite3_column_int64(st, column)));
}

// The most the cache's files may take, in bytes: the user's CacheLimit (KB) when set.
constexpr DWORD kDefaultCacheLimitKB = 50 * 1024;
ULONGLONG CacheLimit() {
  DWORD kb = kDefaultCacheLimitKB;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Content",
                    0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, "CacheLimit", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
      kb = value;
    RegCloseKey(key);
  }
  return static_cast<ULONGLONG>(kb) * 1024;
}

// The usage with a row's charge added, at most what the index can keep.
ULONGLONG UsageWith(ULONGLONG usage, ULONGLONG charge) { return std::min<ULONGLONG>(usage + charge, INT64_MAX); }

// What the index's rows take, added up (inside the caller's transaction).
bool CountCacheUsage(Database& d, ULONGLONG* bytes) {
  sqlite3_stmt* st = d.Prepared("SELECT size FROM cache");
  if (!st) return false;
  ULONGLONG sum = 0;
  int step;
  while ((step = sqlite3_step(st)) == SQLITE_ROW) sum = UsageWith(sum, RowCharge(st, 0));
  sqlite3_reset(st);
  *bytes = sum;
  return step == SQLITE_DONE;
}

// The cache's usage as the index keeps it, and its update, inside the caller's transaction. A
// usage not yet added up (or edited below zero) is added up from the rows.
bool ReadCacheUsage(Database& d, ULONGLONG* bytes) {
  sqlite3_stmt* st = d.Prepared("SELECT bytes FROM cache_usage WHERE id = 0");
  if (!st) return false;
  const bool found = sqlite3_step(st) == SQLITE_ROW;
  const sqlite3_int64 kept = found ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_reset(st);
  if (!found) return false;
  if (kept < 0) return CountCacheUsage(d, bytes);
  *bytes = static_cast<ULONGLONG>(kept);
  return true;
}

bool WriteCacheUsage(Database& d, ULONGLONG bytes) {
  sqlite3_stmt* st = d.Prepared("UPDATE cache_usage SET bytes = ? WHERE id = 0");
  if (!st) return false;
  sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(std::min<ULONGLONG>(bytes, INT64_MAX)));
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_reset(st);
  return ok;
}

// The files of entries that the index no longer names, to remove once it is written, and the
// locks that keep holders of other processes from taking them meanwhile (see HoldCacheFile).
struct UnneededFiles {
  std::vector<std::string> files;
  std::vector<int> locks;
  UnneededFiles() = default;
  UnneededFiles(const UnneededFiles&) = delete;
  UnneededFiles& operator=(const UnneededFiles&) = delete;
  ~UnneededFiles() { Remove(); }
  void Remove() {
    for (const std::string& file : files) unlink(file.c_str());
    for (int fd : locks) close(fd);
    files.clear();
    locks.clear();
  }
};

// Whether the limit may remove the file: not while a caller of any process holds it (a shared
// lock on it, HoldCacheFile). When it may, the exclusive lock taken to find out is added to *locks,
// kept until the file is gone.
bool MayRemoveCacheFile(const std::string& file, std::vector<int>* locks) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;  // gone already: only its row is left
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  locks->push_back(fd);
  return true;
}

// The usage without the charge of a row still in the index. A usage below the charge was kept
// wrong (a row edited by hand): it is added up from the rows again.
bool UsageWithout(Database& d, ULONGLONG* usage, ULONGLONG charge) {
  if (charge > *usage && !CountCacheUsage(d, usage)) return false;
  *usage = *usage >= charge ? *usage - charge : 0;
  return true;
}

// Inside the caller's transaction: removes the least recently used rows until *usage is within
// `limit`, but none of `kept` (the entries just stored) and none whose file a caller of any
// process holds. Rows are in the order of their last use: a row's id is renewed when it is stored
// and when its file is taken (TouchCacheEntry). The files of the rows removed are added to *removed.
// A usage kept wrong (a row edited by hand) is set right on the way: one below a row's charge is
// added up again, and a walk that reaches the last row counts what the rows left take.
bool TrimCache(Database& d, ULONGLONG limit, const std::set<std::string_view>& kept, ULONGLONG* usage,
               UnneededFiles* removed) {
  if (*usage <= limit) return true;
  sqlite3_stmt* st = d.Prepared("SELECT rowid, url, file, size FROM cache ORDER BY rowid");
  if (!st) return false;
  std::vector<std::pair<sqlite3_int64, std::string>> victims;
  ULONGLONG left = *usage, staying = 0;
  bool wrong = false;
  int step = SQLITE_ROW;
  while (left > limit && (step = sqlite3_step(st)) == SQLITE_ROW) {
    const ULONGLONG charge = RowCharge(st, 3);
    const std::string url = Column(st, 1);
    if (kept.count(url) || CacheFileHeld(url)) {
      staying = UsageWith(staying, charge);
      continue;
    }
    std::string file = Column(st, 2);
    if (!MayRemoveCacheFile(file, &removed->locks)) {
      staying = UsageWith(staying, charge);
      continue;
    }
    victims.emplace_back(sqlite3_column_int64(st, 0), std::move(file));
    wrong = wrong || charge > left;
    left = left >= charge ? left - charge : 0;
  }
  sqlite3_reset(st);
  if (step == SQLITE_DONE) left = staying;
  for (const auto& victim : victims) {
    st = d.Prepared("DELETE FROM cache WHERE rowid = ?");
    if (!st) return false;
    sqlite3_bind_int64(st, 1, victim.first);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
    if (!ok) return false;
  }
  for (auto& victim : victims) removed->files.push_back(std::move(victim.second));
  *usage = left;
  if (!wrong) return true;
  return CountCacheUsage(d, usage) && TrimCache(d, limit, kept, usage, removed);
}

}  // namespace

namespace {

// Entries queued for the index, and the thread that writes them.
struct Queued {
  CacheEntry entry;
  unsigned long long order;  // of queueing (or of the last use), which the index rows keep
};
struct CacheQueue {
  std::mutex lock;
  std::condition_variable queued;
  std::map<std::string, Queued> entries;  // the latest queued entry of each URL
  unsigned long long nextOrder = 0;
  std::vector<std::string> dropped;           // files of entries replaced before they were written
  bool writer = false;                        // the writer thread runs (in this process)
  bool makeSpares = false;                    // the writer is to make spare files (see TakeSpare)
  pid_t pid = 0;
  std::mutex writeLock;  // one batch is written at a time
  pid_t swept = 0;       // the process whose sweep of the cache folder ran (with writeLock held)
};

// Entries queued within this time of the first go into its transaction.
constexpr auto kCacheBatchDelay = std::chrono::milliseconds(100);

CacheQueue& TheCacheQueue() {
  static CacheQueue* queue = new CacheQueue;
  return *queue;
}

// With the queue's lock held: a child made by fork leaves its parent's entries to the parent.
void AdoptCacheQueue(CacheQueue& q) {
  if (q.pid == ProcessId()) return;
  q.pid = ProcessId();
  q.entries.clear();
  q.dropped.clear();
  q.writer = false;
  q.makeSpares = false;
}

// Enters the entries in one transaction, in their order (the last the most recently used), and
// removes the least recently used others beyond the cache's limit. The files of the entries they
// replace or remove are added to *replaced. With `replace` false an entry whose URL the index has
// already is not entered, and its own file is added to *replaced.
bool StoreEntries(const std::vector<CacheEntry>& entries, UnneededFiles* replaced, bool replace = true) {
  const ULONGLONG limit = CacheLimit();
  Database d = OpenDatabase();
  if (!d.db) return false;
  if (sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  UnneededFiles old;
  std::set<std::string_view> stored;
  ULONGLONG usage = 0;
  bool ok = ReadCacheUsage(d, &usage);
  for (const CacheEntry& entry : entries) {
    if (!ok) break;
    sqlite3_stmt* st = d.Prepared("SELECT file, size FROM cache WHERE url = ?");
    if (!st) {
      ok = false;
      break;
    }
    sqlite3_bind_text(st, 1, entry.url.c_str(), -1, SQLITE_TRANSIENT);
    const bool indexed = sqlite3_step(st) == SQLITE_ROW;
    if (indexed && !replace) {
      const bool same = Column(st, 0) == entry.file;
      sqlite3_reset(st);
      if (!same) old.files.push_back(entry.file);
      continue;
    }
    if (indexed) {
      std::string file = Column(st, 0);
      const ULONGLONG charge = RowCharge(st, 1);
      sqlite3_reset(st);
      ok = UsageWithout(d, &usage, charge);
      if (!file.empty() && file != entry.file) old.files.push_back(std::move(file));
    }
    sqlite3_reset(st);
    if (!ok) break;
    usage = UsageWith(usage, CacheCharge(entry.size));
    stored.insert(entry.url);
    st = d.Prepared(std::string("INSERT OR REPLACE INTO cache(") + kCacheColumns +
                    ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!st) {
      ok = false;
      break;
    }
    sqlite3_bind_text(st, 1, entry.url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, entry.file.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(entry.size));
    sqlite3_bind_int64(st, 4, entry.type);
    sqlite3_bind_int64(st, 5, entry.modified);
    sqlite3_bind_int64(st, 6, entry.expires);
    sqlite3_bind_int64(st, 7, entry.accessed);
    sqlite3_bind_int64(st, 8, entry.synced);
    sqlite3_bind_text(st, 9, entry.headers.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 10, entry.extension.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  ok = ok && TrimCache(d, limit, stored, &usage, &old) && WriteCacheUsage(d, usage);
  ok = ok && sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) {
    sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
    old.files.clear();  // still named by the index: only the locks go
    return false;
  }
  for (std::string& file : old.files) replaced->files.push_back(std::move(file));
  for (int fd : old.locks) replaced->locks.push_back(fd);
  old.files.clear();
  old.locks.clear();
  return true;
}

// A complete cache file carries its entry, so that a file whose process ended before its row was
// written (killed) can be entered by the next process's sweep.
constexpr char kEntryAttribute[] = "user.zelcc.entry";

std::string EntryText(const CacheEntry& e) {
  return "1 " + std::to_string(e.size) + ' ' + std::to_string(e.type) + ' ' + std::to_string(e.modified) + ' ' +
         std::to_string(e.expires) + ' ' + std::to_string(e.accessed) + ' ' + std::to_string(e.synced) + ' ' +
         std::to_string(e.url.size()) + ' ' + std::to_string(e.headers.size()) + ' ' +
         std::to_string(e.extension.size()) + '\n' + e.url + e.headers + e.extension;
}

bool ReadEntryText(const std::string& text, CacheEntry* e) {
  const size_t line = text.find('\n');
  if (line == std::string::npos) return false;
  unsigned long long size = 0, type = 0;
  long long modified = 0, expires = 0, accessed = 0, synced = 0;
  size_t url = 0, headers = 0, extension = 0;
  int read = -1;
  if (std::sscanf(text.substr(0, line).c_str(), "1 %llu %llu %lld %lld %lld %lld %zu %zu %zu%n", &size, &type,
                  &modified, &expires, &accessed, &synced, &url, &headers, &extension, &read) != 9 ||
      static_cast<size_t>(read) != line || type > 0xFFFFFFFFull || url > text.size() || headers > text.size() ||
      extension > text.size() || line + 1 + url + headers + extension != text.size() || url == 0)
    return false;
  e->size = size;
  e->type = static_cast<DWORD>(type);
  e->modified = modified;
  e->expires = expires;
  e->accessed = accessed;
  e->synced = synced;
  e->url = text.substr(line + 1, url);
  e->headers = text.substr(line + 1 + url, headers);
  e->extension = text.substr(line + 1 + url + headers);
  return true;
}

bool ReadEntryAttribute(int fd, CacheEntry* entry) {
  const ssize_t size = fgetxattr(fd, kEntryAttribute, nullptr, 0);
  if (size <= 0) return false;
  std::string text(static_cast<size_t>(size), '\0');
  return fgetxattr(fd, kEntryAttribute, text.data(), text.size()) == size && ReadEntryText(text, entry);
}

// With the writer's lock held, once in each process before the first entry it writes: the files
// of the cache folder that no row names and no process holds are what a process left that ended
// (killed) before it settled them. Each that carries its whole entry is entered, unless the index
// has its URL meanwhile; the others (spares, bodies cut short) go.
void SweepCacheFolder() {
  CacheQueue& q = TheCacheQueue();
  if (q.swept == ProcessId()) return;
  q.swept = ProcessId();
  const std::string folder = CacheFolder();
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* item = readdir(dir))
      if (item->d_name[0] != '.') files.push_back(folder + "/" + item->d_name);
    closedir(dir);
  }
  if (files.empty()) return;
  std::set<std::string> named;
  {
    Database d = OpenDatabase();
    sqlite3_stmt* st = d.Prepared("SELECT file FROM cache");
    if (!st) return;
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) named.insert(Column(st, 0));
    sqlite3_reset(st);
    if (step != SQLITE_DONE) return;
  }
  {
    std::lock_guard<std::mutex> hold(q.lock);
    AdoptCacheQueue(q);
    for (const auto& queued : q.entries) named.insert(queued.second.entry.file);
    named.insert(q.dropped.begin(), q.dropped.end());
  }
  std::vector<CacheEntry> complete;
  UnneededFiles left;  // locked until the index is written
  for (const std::string& file : files) {
    if (named.count(file)) continue;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 || !NamesFile(fd, file)) {
      close(fd);
      continue;
    }
    left.locks.push_back(fd);
    CacheEntry entry;
    if (ReadEntryAttribute(fd, &entry) && entry.size == static_cast<ULONGLONG>(info.st_size)) {
      entry.file = file;
      complete.push_back(std::move(entry));
    } else {
      left.files.push_back(file);
    }
  }
  std::stable_sort(complete.begin(), complete.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.accessed < b.accessed; });
  if (!complete.empty()) StoreEntries(complete, &left, false);
  left.Remove();
}

// Writes what is queued. Entries stay visible in the queue until their rows are in.
void WriteQueuedEntries() {
  CacheQueue& q = TheCacheQueue();
  std::lock_guard<std::mutex> writing(q.writeLock);
  SweepCacheFolder();
  std::vector<CacheEntry> batch;
  UnneededFiles unneeded;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    AdoptCacheQueue(q);
    std::vector<const Queued*> inOrder;
    for (const auto& queued : q.entries) inOrder.push_back(&queued.second);
    std::sort(inOrder.begin(), inOrder.end(), [](const Queued* a, const Queued* b) { return a->order < b->order; });
    for (const Queued* queued : inOrder) batch.push_back(queued->entry);
    unneeded.files.swap(q.dropped);
  }
  const bool stored = batch.empty() || StoreEntries(batch, &unneeded);
  {
    std::lock_guard<std::mutex> hold(q.lock);
    for (const CacheEntry& entry : batch) {
      auto found = q.entries.find(entry.url);
      if (found != q.entries.end() && found->second.entry.file == entry.file) q.entries.erase(found);
      // An entry the index did not take is no entry.
      if (!stored) unneeded.files.push_back(entry.file);
    }
  }
  unneeded.Remove();
}

// Spare cache files, made ahead on the writer thread: making a name in the folder costs a response
// as long as the rest of its caching. Each is open, empty and named as a cache file of its
// extension; they are kept for the few extensions last asked for, few enough that their
// descriptors do not crowd the process's.
struct Spare {
  int fd = -1;
  std::string path;
};
struct SpareFiles {
  std::mutex lock;
  std::vector<std::pair<std::string, std::vector<Spare>>> byExtension;  // the latest asked for first
  std::vector<Spare> unwanted;  // of extensions no longer kept, for the writer to remove
  bool asked = false;           // the writer was asked to make more and has not begun
  bool making = false;          // the writer is making some
  std::condition_variable made;  // it has stopped
  bool ended = false;           // the process is ending: spares go at once
  pid_t pid = 0;
};
constexpr size_t kSparesPerExtension = 8;
constexpr size_t kSpareExtensions = 4;

SpareFiles& TheSpareFiles() {
  static auto* spares = new SpareFiles;
  return *spares;
}

void RemoveSpares(const std::vector<Spare>& spares) {
  for (const Spare& spare : spares) {
    close(spare.fd);
    unlink(spare.path.c_str());
  }
}

// With the lock held: a child made by fork leaves its parent's spares (and their files) to the
// parent; it only closes its copies of their descriptors.
void AdoptSpares(SpareFiles& s) {
  if (s.pid == ProcessId()) return;
  s.pid = ProcessId();
  for (auto& kept : s.byExtension)
    for (const Spare& spare : kept.second) close(spare.fd);
  for (const Spare& spare : s.unwanted) close(spare.fd);
  s.byExtension.clear();
  s.unwanted.clear();
  s.asked = s.making = false;
}

// At exit: the spares go, those being made too.
void EndSpares() {
  SpareFiles& s = TheSpareFiles();
  std::vector<Spare> all;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    AdoptSpares(s);
    s.ended = true;
    s.made.wait(hold, [&] { return !s.making; });
    all.swap(s.unwanted);
    for (auto& kept : s.byExtension)
      for (Spare& spare : kept.second) all.push_back(std::move(spare));
    s.byExtension.clear();
  }
  RemoveSpares(all);
}

// On the writer thread: every kept extension gets its spares again, and unwanted ones go.
void MakeSpares() {
  SpareFiles& s = TheSpareFiles();
  std::vector<std::pair<std::string, size_t>> wanted;
  std::vector<Spare> unwanted;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    AdoptSpares(s);
    if (s.ended) return;
    s.asked = false;
    s.making = true;
    unwanted.swap(s.unwanted);
    for (const auto& kept : s.byExtension)
      if (kept.second.size() < kSparesPerExtension) wanted.emplace_back(kept.first, kSparesPerExtension - kept.second.size());
  }
  RemoveSpares(unwanted);
  std::vector<Spare> late;  // made for an extension no longer kept, or at the end
  for (const auto& want : wanted) {
    const std::string& extension = want.first;
    for (size_t i = 0; i < want.second; ++i) {
      Spare spare;
      spare.fd = MakeCacheFile(extension, &spare.path);
      if (spare.fd < 0) break;
      std::lock_guard<std::mutex> hold(s.lock);
      auto kept = std::find_if(s.byExtension.begin(), s.byExtension.end(), [&](const auto& k) { return k.first == extension; });
      if (s.ended || kept == s.byExtension.end() || kept->second.size() >= kSparesPerExtension) {
        late.push_back(std::move(spare));
        break;
      }
      kept->second.push_back(std::move(spare));
    }
  }
  RemoveSpares(late);
  std::lock_guard<std::mutex> hold(s.lock);
  s.making = false;
  s.made.notify_all();
}

void WriteCacheEntries() {
  CacheQueue& q = TheCacheQueue();
  {
    std::lock_guard<std::mutex> writing(q.writeLock);
    SweepCacheFolder();
  }
  std::unique_lock<std::mutex> hold(q.lock);
  const pid_t pid = q.pid;
  auto makeSpares = [&] {
    q.makeSpares = false;
    hold.unlock();
    MakeSpares();
    hold.lock();
  };
  for (;;) {
    q.queued.wait(hold, [&] { return !q.entries.empty() || !q.dropped.empty() || q.makeSpares || q.pid != pid; });
    if (q.pid != pid) return;
    if (q.makeSpares) {
      makeSpares();
      continue;
    }
    // What is queued within the delay goes into one transaction; spares are made meanwhile.
    const auto due = std::chrono::steady_clock::now() + kCacheBatchDelay;
    while (q.queued.wait_until(hold, due, [&] { return q.makeSpares || q.pid != pid; })) {
      if (q.pid != pid) return;
      makeSpares();
    }
    hold.unlock();
    WriteQueuedEntries();
    hold.lock();
  }
}

// With the queue's lock held.
void StartWriter(CacheQueue& q) {
  if (q.writer) return;
  q.writer = true;
  // Settled on either way out: exit, and the quick exit that ExitProcess takes.
  static const bool atExit = [] {
    return std::atexit([] { FlushCacheEntries(); }) == 0 && std::atexit(EndSpares) == 0 &&
           std::at_quick_exit([] { FlushCacheEntries(); }) == 0 && std::at_quick_exit(EndSpares) == 0;
  }();
  (void)atExit;
  std::thread(WriteCacheEntries).detach();
}

void AskForSpares() {
  CacheQueue& q = TheCacheQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  AdoptCacheQueue(q);
  StartWriter(q);
  if (!q.makeSpares) {
    q.makeSpares = true;
    q.queued.notify_one();
  }
}

// A spare of the extension, if one is there; the writer is asked for more when they run low.
bool TakeSpare(const std::string& extension, int* fd, std::string* path) {
  SpareFiles& s = TheSpareFiles();
  bool took = false, ask = false;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    AdoptSpares(s);
    if (s.ended) return false;
    auto kept = std::find_if(s.byExtension.begin(), s.byExtension.end(), [&](const auto& k) { return k.first == extension; });
    if (kept == s.byExtension.end()) {
      if (s.byExtension.size() == kSpareExtensions) {
        for (Spare& spare : s.byExtension.back().second) s.unwanted.push_back(std::move(spare));
        s.byExtension.pop_back();
      }
      s.byExtension.emplace(s.byExtension.begin(), extension, std::vector<Spare>());
    } else {
      std::rotate(s.byExtension.begin(), kept, kept + 1);
    }
    std::vector<Spare>& spares = s.byExtension.front().second;
    if (!spares.empty()) {
      *fd = spares.back().fd;
      *path = std::move(spares.back().path);
      spares.pop_back();
      took = true;
    }
    if (spares.size() <= kSparesPerExtension / 2 && !s.asked) s.asked = ask = true;
  }
  if (ask) AskForSpares();
  return took;
}

// fork() copies the store's locks and condition variables as other threads left them, and those
// threads do not go along: the forking thread holds the locks across it, so that no state is
// copied half changed, and the child gets condition variables without the parent's waiters (a
// signal would wait for them for ever).
const bool kStoreForkSafe = [] {
  return pthread_atfork(
             [] {
               TheCacheQueue().writeLock.lock();
               TheStore().lock.lock();
               TheCacheQueue().lock.lock();
               TheSpareFiles().lock.lock();
             },
             [] {
               TheSpareFiles().lock.unlock();
               TheCacheQueue().lock.unlock();
               TheStore().lock.unlock();
               TheCacheQueue().writeLock.unlock();
             },
             [] {
               new (&TheCacheQueue().queued) std::condition_variable;
               new (&TheSpareFiles().made) std::condition_variable;
               TheSpareFiles().lock.unlock();
               TheCacheQueue().lock.unlock();
               TheStore().lock.unlock();
               TheCacheQueue().writeLock.unlock();
             }) == 0;
}();

}  // namespace

int CreateCacheFile(const std::string& url, std::string* path) {
  const std::string extension = CacheExtension(url);
  int fd = -1;
  if (TakeSpare(extension, &fd, path)) return fd;
  return MakeCacheFile(extension, path);
}

bool QueueCacheEntry(const CacheEntry& entry) {
  CacheQueue& q = TheCacheQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  AdoptCacheQueue(q);
  // The writer waits for the first entry of a batch only.
  const bool first = q.entries.empty() && q.dropped.empty();
  auto found = q.entries.find(entry.url);
  if (found != q.entries.end()) {
    if (found->second.entry.file != entry.file) q.dropped.push_back(found->second.entry.file);
    found->second = Queued{entry, q.nextOrder++};
  } else {
    q.entries.emplace(entry.url, Queued{entry, q.nextOrder++});
  }
  StartWriter(q);
  if (first) q.queued.notify_one();
  return true;
}

void FlushCacheEntries() { WriteQueuedEntries(); }

bool MarkCacheFileComplete(int fd, const CacheEntry& entry) {
  const std::string text = EntryText(entry);
  return fsetxattr(fd, kEntryAttribute, text.data(), text.size(), 0) == 0;
}

bool CommitCacheEntry(const CacheEntry& entry) {
  CacheQueue& q = TheCacheQueue();
  std::lock_guard<std::mutex> writing(q.writeLock);
  SweepCacheFolder();
  UnneededFiles unneeded;
  {
    // A queued entry of the URL is older than this one.
    std::lock_guard<std::mutex> hold(q.lock);
    AdoptCacheQueue(q);
    auto found = q.entries.find(entry.url);
    if (found != q.entries.end()) {
      if (found->second.entry.file != entry.file) unneeded.files.push_back(found->second.entry.file);
      q.entries.erase(found);
    }
  }
  const bool stored = StoreEntries({entry}, &unneeded);
  unneeded.Remove();
  return stored;
}

bool FindCacheEntry(const std::string& url, CacheEntry* entry) {
  {
    CacheQueue& q = TheCacheQueue();
    std::lock_guard<std::mutex> hold(q.lock);
    AdoptCacheQueue(q);
    auto found = q.entries.find(url);
    if (found != q.entries.end()) {
      *entry = found->second.entry;
      return true;
    }
  }
  Database d = OpenDatabase();
  if (!d.db) return false;
  sqlite3_stmt* st = d.Prepared(std::string("SELECT ") + kCacheColumns + " FROM cache WHERE url = ?");
  if (!st) return false;
  sqlite3_bind_text(st, 1, url.c_str(), -1, SQLITE_TRANSIENT);
  bool found = sqlite3_step(st) == SQLITE_ROW;
  if (found) *entry = EntryFrom(st);
  sqlite3_reset(st);
  // An entry whose file went away is no entry.
  struct stat info;
  if (found && stat(entry->file.c_str(), &info) != 0) found = false;
  return found;
}

std::vector<CacheEntry> CacheEntries() {
  FlushCacheEntries();
  std::vector<CacheEntry> out;
  Database d = OpenDatabase();
  if (!d.db) return out;
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string("SELECT ") + kCacheColumns + " FROM cache ORDER BY url";
  sqlite3_prepare_v2(d.db, sql.c_str(), -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) out.push_back(EntryFrom(st));
  sqlite3_finalize(st);
  return out;
}

bool DeleteCacheEntry(const std::string& url) {
  FlushCacheEntries();
  std::string file;
  {
    Database d = OpenDatabase();
    if (!d.db) return false;
    if (sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    ULONGLONG usage = 0;
    bool found = false, ok = ReadCacheUsage(d, &usage);
    sqlite3_stmt* st = ok ? d.Prepared("SELECT file, size FROM cache WHERE url = ?") : nullptr;
    if (st) {
      sqlite3_bind_text(st, 1, url.c_str(), -1, SQLITE_TRANSIENT);
      found = sqlite3_step(st) == SQLITE_ROW;
      const ULONGLONG charge = found ? RowCharge(st, 1) : 0;
      if (found) file = Column(st, 0);
      sqlite3_reset(st);
      ok = !found || UsageWithout(d, &usage, charge);
    }
    st = found ? d.Prepared("DELETE FROM cache WHERE url = ?") : nullptr;
    if (st) {
      sqlite3_bind_text(st, 1, url.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    ok = ok && found && st && WriteCacheUsage(d, usage);
    // The file stays with its entry when the index could not be written.
    if (!ok || sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
  }
  if (!file.empty()) unlink(file.c_str());
  return true;
}

int HoldCacheFile(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  // The limit of another process locks a file exclusively from its look until it is removed: a
  // file still named by its path once the shared lock is had is held.
  struct stat held, named;
  if (flock(fd, LOCK_SH) != 0 || fstat(fd, &held) != 0 || stat(file.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
    close(fd);
    return -1;
  }
  return fd;
}

void TouchCacheEntry(const std::string& url) {
  {
    CacheQueue& q = TheCacheQueue();
    std::lock_guard<std::mutex> hold(q.lock);
    AdoptCacheQueue(q);
    auto found = q.entries.find(url);
    if (found != q.entries.end()) {
      found->second.order = q.nextOrder++;
      found->second.entry.accessed = NowSeconds();
      return;
    }
  }
  Database d = OpenDatabase();
  sqlite3_stmt* st = d.Prepared("UPDATE cache SET rowid = (SELECT MAX(rowid) FROM cache) + 1, accessed = ? WHERE url = ?");
  if (!st) return;
  sqlite3_bind_int64(st, 1, NowSeconds());
  sqlite3_bind_text(st, 2, url.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_reset(st);
}

}  // namespace platform::inet
