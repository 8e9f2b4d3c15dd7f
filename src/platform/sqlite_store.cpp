// Opening the program's own SQLite stores (the registry, the internet database), and what their
// writers answer when SQLite refuses a write.
#include <platform/registry.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "internal.h"

namespace platform {

namespace {

// Each line once per store and process: a store that stays unusable would say it at every call.
void LogOnce(const std::string& path, const std::string& kind, const std::string& line) {
  static std::mutex lock;
  static std::set<std::string>* said = new std::set<std::string>;
  std::lock_guard<std::mutex> guard(lock);
  if (said->insert(kind + '\n' + path).second) std::fprintf(stderr, "zelcc platform: %s\n", line.c_str());
}

std::string Stamp() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Moves a damaged store and its log aside (the shared-memory index goes: SQLite builds it anew);
// answers the new name, empty when the file could not be moved.
std::string MoveAside(const std::string& path) {
  std::string aside = path + ".damaged-" + Stamp();
  for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".damaged-" + Stamp() + "-" + std::to_string(n);
  if (rename(path.c_str(), aside.c_str()) != 0) {
    // Another process of the user may have moved it first.
    return access(path.c_str(), F_OK) == 0 ? std::string() : aside;
  }
  rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  unlink((path + "-shm").c_str());
  return aside;
}

// SQLite's quick check of every page; SQLITE_OK when the store is whole.
int CheckStore(sqlite3* db, std::string* problem) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      const std::string answer = text ? reinterpret_cast<const char*>(text) : "";
      rc = answer == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
      if (rc != SQLITE_OK) *problem = answer;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK && problem->empty()) *problem = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return rc;
}

}  // namespace

sqlite3* OpenSqliteStore(const std::string& path, const char* schema) {
  const bool inMemory = path == kInMemoryRegistry;
  const std::string name = path.substr(path.rfind('/') + 1);
  for (int attempt = 0;; ++attempt) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    std::string problem;
    if (rc == SQLITE_OK) {
      if (!inMemory) chmod(path.c_str(), 0600);
      sqlite3_busy_timeout(db, 10000);
      // Commits reach the disk lazily: a commit survives the program ending at any point, and only a
      // power loss can take back the last ones (a sync per write made start-up, which writes many
      // values, wait on the disk each time). NORMAL first, so that a new store's switch to the
      // write-ahead log does not wait on the disk either.
      rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK && !inMemory) rc = CheckStore(db, &problem);
      if (rc == SQLITE_OK) rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return db;
    }
    if (problem.empty()) problem = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    const int kind = rc & 0xFF;
    if (!inMemory && attempt == 0 && (kind == SQLITE_NOTADB || kind == SQLITE_CORRUPT)) {
      const std::string aside = MoveAside(path);
      if (!aside.empty()) {
        LogOnce(path, "damaged",
                "the store " + name + " is damaged (" + problem + "): it was moved aside to " +
                    aside.substr(aside.rfind('/') + 1) + " and an empty store begun");
        continue;
      }
    }
    LogOnce(path, "open", "the store " + path + " cannot be opened: " + problem);
    return nullptr;
  }
}

LSTATUS SqliteWriteError(sqlite3* db) {
  switch (sqlite3_extended_errcode(db) & 0xFF) {
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return ERROR_REGISTRY_IO_FAILED;
    default:
      return ERROR_BADDB;
  }
}

}  // namespace platform
