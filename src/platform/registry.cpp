// The registry store in SQLite. Keys form a tree of rows (parent, name); values hang off a key.
// One connection per process, guarded by one lock; SQLite's own locking (with a busy time-out)
// keeps processes apart. A child made by fork opens a connection of its own.
#include <platform/registry.h>
#include <platform/text.h>
#include <platform/textkit.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace platform {

namespace {

// A prepared statement kept for its connection and text, reused while no other use holds it.
struct KeptStatement {
  // Lookup matches on both db and sql. After a fork the parent's entries stay in the child's list,
  // but they carry the parent's connection pointer and so do not match the child's own connection.
  sqlite3* db = nullptr;
  std::string sql;
  sqlite3_stmt* st = nullptr;
  bool busy = false;
};

struct Store {
  // Recursive because a RegistryBatch holds it from constructor to destructor while the same
  // thread calls the Reg functions, which lock it again.
  std::recursive_mutex lock;
  sqlite3* db = nullptr;
  // The process that opened `db`. Db compares it with getpid() to notice a fork, since the copied
  // pointer alone looks valid in the child.
  pid_t pid = 0;
  std::string path;
  std::map<ULONG_PTR, sqlite3_int64> keys;  // open handles -> key rows
  ULONG_PTR next = 0x1000;
  std::vector<KeptStatement> kept;  // under `lock`, as every statement is made and ended
};

Store& TheStore() {
  // Allocated once and not deleted, so registry calls made from destructors at process exit still
  // find a live store.
  static Store* store = new Store;
  return *store;
}

// The kept statements of a connection that is about to close.
void DropKeptStatements(Store& s, sqlite3* db) {
  // Call this with the lock held and no kept Statement alive: a Statement remembers its entry by
  // index, and erasing entries shifts the ones behind them.
  auto& kept = s.kept;
  for (auto it = kept.begin(); it != kept.end();) {
    if (it->db != db) {
      ++it;
      continue;
    }
    sqlite3_finalize(it->st);
    it = kept.erase(it);
  }
}

std::string DefaultPath() { return ZelccHomeFolder() + "/registry.db"; }

void MakeFolders(const std::string& file) { MakeFolderPath(file.substr(0, file.rfind('/'))); }

// `name` keeps the spelling given at creation, while `lname` is the lower-case form that lookups
// and the UNIQUE rules use. Roots have parent 0, an id SQLite does not assign by itself, which
// lets 0 also mean "no row" in Child and KeyOf. There is no foreign key from vals to keys, so
// whoever deletes a key must delete its values too.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " lname TEXT NOT NULL, written INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, lname));"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB, UNIQUE(key, lname));";

// The connection of this process, opened on first use (with the store lock held).
sqlite3* Db(Store& s) {
  if (s.db && s.pid == getpid()) return s.db;
  if (s.pid != getpid()) s.db = nullptr;  // a forked child leaves its parent's connection alone
  // The default is fixed at the first open; a later change of the environment has no effect on a
  // path already set.
  if (s.path.empty()) s.path = DefaultPath();
  if (s.path != kInMemoryRegistry) MakeFolders(s.path);
  sqlite3* db = OpenSqliteStore(s.path, kSchema);
  // `s.db` is still null here, so a failed open is not remembered and the next call tries again.
  if (!db) return nullptr;
  s.db = db;
  s.pid = getpid();
  return db;
}

// A statement of the store's connection, made with the store lock held. Each text is prepared
// once per connection and reused (start-up alone runs a few hundred registry calls); a use while
// another of the same text is running gets a statement of its own.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (!db) return;
    std::vector<KeptStatement>& kept = TheStore().kept;
    bool known = false;
    // At most one entry exists per connection and text. An idle one is claimed; a busy one ends
    // the search with `known` set, so that the statement prepared below stays private to this
    // object and is finalised with it.
    for (KeptStatement& k : kept) {
      if (k.db != db || k.sql != sql) continue;
      known = true;
      if (k.busy) break;
      k.busy = true;
      st_ = k.st;
      // An index rather than a pointer, because a nested Statement with a new text may push to the
      // vector and move its elements.
      kept_ = &k - kept.data();
      return;
    }
    // After a failed prepare `st_` is null: ok(), Row() and Run() answer false, and the
    // destructor's finalize of a null statement does nothing.
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK || !st_ || known) return;
    kept.push_back({db, sql, st_, true});
    kept_ = static_cast<std::ptrdiff_t>(kept.size()) - 1;
  }
  // Returns a kept statement to the list or finalises a private one. It touches the shared list,
  // so the store lock must still be held; callers ensure this by declaring their lock guard before
  // any Statement.
  ~Statement() {
    if (kept_ < 0) {
      sqlite3_finalize(st_);
      return;
    }
    // Reset ends the statement's read or write at once, as finalising it did.
    sqlite3_reset(st_);
    // Reset alone keeps the bound values, so without this the next user of the text would inherit
    // them, and their copies would stay in memory until then.
    sqlite3_clear_bindings(st_);
    TheStore().kept[static_cast<size_t>(kept_)].busy = false;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return st_ != nullptr; }
  Statement& Bind(int i, sqlite3_int64 v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries such as
    // LowerAscii(name), which are gone before the statement is stepped.
    sqlite3_bind_text(st_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const void* data, int size) {
    // SQLite binds NULL for a null pointer, so an empty value passes a non-null one with size 0
    // and is stored as a zero-length blob.
    sqlite3_bind_blob(st_, i, data ? data : "", size, SQLITE_TRANSIENT);
    return *this;
  }
  bool Row() { return st_ && sqlite3_step(st_) == SQLITE_ROW; }
  bool Run() {
    if (!st_) return false;
    const int rc = sqlite3_step(st_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  sqlite3_int64 Int(int c) { return sqlite3_column_int64(st_, c); }
  std::string Text(int c) {
    const unsigned char* t = sqlite3_column_text(st_, c);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  std::string Blob(int c) {
    const void* b = sqlite3_column_blob(st_, c);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both read back
    // as an empty string. The length comes from SQLite, which keeps NUL bytes inside the data.
    return b ? std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st_, c))) : "";
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  std::ptrdiff_t kept_ = -1;  // its place among the store's kept statements, or -1
};

// Predefined roots are recognised by their fixed handle values and need no entry in the handle
// table. Any other value, 0x80000004 for instance, gives null and is then looked up as an ordinary
// handle.
const char* RootName(ULONG_PTR value) {
  switch (value) {
    case 0x80000000u:
      return "HKEY_CLASSES_ROOT";
    case 0x80000001u:
      return "HKEY_CURRENT_USER";
    case 0x80000002u:
      return "HKEY_LOCAL_MACHINE";
    case 0x80000003u:
      return "HKEY_USERS";
    case 0x80000005u:
      return "HKEY_CURRENT_CONFIG";
    default:
      return nullptr;
  }
}

LONGLONG Now() {
  return static_cast<LONGLONG>(CurrentClockSource()->SystemFileTime());
}

// The row of a child, or 0; with `create` made when missing (`created` says so).
sqlite3_int64 Child(sqlite3* db, sqlite3_int64 parent, const std::string& name, bool create, bool* created) {
  // Matching ignores ASCII case through `lname`: once "Foo" exists, asking for "FOO" finds that
  // row, and enumeration goes on reporting "Foo".
  Statement find(db, "SELECT id FROM keys WHERE parent=? AND lname=?");
  find.Bind(1, parent).Bind(2, LowerAscii(name));
  if (find.Row()) return find.Int(0);
  if (!create) return 0;
  Statement add(db, "INSERT INTO keys(parent, name, lname, written) VALUES(?,?,?,?)");
  add.Bind(1, parent).Bind(2, name).Bind(3, LowerAscii(name)).Bind(4, Now());
  if (!add.Run()) return 0;
  // Only set, not cleared, so one flag can be passed along a whole path and tells whether any part
  // was made. The caller must start it at false.
  if (created) *created = true;
  // The last row id belongs to the connection, so it has to be read under the store lock, before
  // another insert.
  return sqlite3_last_insert_rowid(db);
}

bool KeyExists(sqlite3* db, sqlite3_int64 id) {
  Statement find(db, "SELECT 1 FROM keys WHERE id=?");
  find.Bind(1, id);
  return find.Row();
}

// The row behind a handle (roots are made on first use); 0 with the error in `error`.
sqlite3_int64 KeyOf(Store& s, sqlite3* db, HKEY key, LSTATUS* error) {
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(key);
  if (const char* root = RootName(value)) {
    bool created = false;
    const sqlite3_int64 id = Child(db, 0, root, true, &created);
    if (!id) *error = ERROR_BADDB;
    return id;
  }
  auto it = s.keys.find(value);
  if (it == s.keys.end()) {
    *error = ERROR_INVALID_HANDLE;
    return 0;
  }
  // An open handle does not keep its row alive: another handle or another process may have deleted
  // the key, so the row is checked at each use of the handle.
  if (!KeyExists(db, it->second)) {
    *error = ERROR_KEY_DELETED;
    return 0;
  }
  return it->second;
}

// Empty parts are dropped, so "\Software\\Foo\" gives "Software" and "Foo". A null or empty path
// gives no parts, which opening and creating take as the key itself and RegDeleteKeyA refuses.
std::vector<std::string> SplitPath(const char* path) {
  std::vector<std::string> parts;
  if (!path) return parts;
  std::string part;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  return parts;
}

HKEY NewHandle(Store& s, sqlite3_int64 id) {
  // Handles count up from 0x1000: 0x1000, 0x1004, 0x1008. Opening one key twice gives two handles
  // that are closed separately, and a closed value is not handed out again.
  const ULONG_PTR value = s.next;
  s.next += 4;
  s.keys[value] = id;
  return reinterpret_cast<HKEY>(value);
}

LSTATUS CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  // On entry `*size` counts room for the NUL; on success it returns the length without it. For
  // "Run", a size of 3 fails and is set to 4, while a size of 4 copies four bytes and is set to 3.
  if (!out || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// A transaction that waits for other processes instead of failing at once.
// One write: a transaction of its own, or a savepoint inside a batch's. Nothing is kept unless
// Commit answers ERROR_SUCCESS; a write answers only once its commit has reached the file.
class Transaction {
 public:
  // Autocommit being on means no transaction is open, so this object owns a real one; otherwise it
  // nests as a savepoint. IMMEDIATE takes the write lock at the start, so what the caller then
  // reads cannot be changed by another process before it writes.
  explicit Transaction(sqlite3* d) : db_(d), outer_(sqlite3_get_autocommit(d) != 0) {
    began_ = sqlite3_exec(db_, outer_ ? "BEGIN IMMEDIATE" : "SAVEPOINT write", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!began_) error_ = SqliteWriteError(db_);
  }
  ~Transaction() {
    if (!began_ || ended_) return;
    // ROLLBACK TO undoes the work but leaves the savepoint on the stack, so RELEASE must follow.
    // Earlier writes of the surrounding batch are untouched.
    sqlite3_exec(db_, outer_ ? "ROLLBACK" : "ROLLBACK TO write; RELEASE write", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // ERROR_SUCCESS when the transaction is open.
  LSTATUS Begun() const { return began_ ? ERROR_SUCCESS : error_; }
  LSTATUS Commit() {
    if (!began_) return error_;
    // Set before the outcome is known: a failed commit is cleaned up right here, and the
    // destructor must not roll back a second time.
    ended_ = true;
    if (sqlite3_exec(db_, outer_ ? "COMMIT" : "RELEASE write", nullptr, nullptr, nullptr) == SQLITE_OK)
      return ERROR_SUCCESS;
    // Read before the rollback below, which would replace the connection's last error.
    const LSTATUS error = SqliteWriteError(db_);
    // A commit that failed on the disk may leave the transaction open: nothing of it stays.
    if (outer_ ? !sqlite3_get_autocommit(db_) : true)
      sqlite3_exec(db_, outer_ ? "ROLLBACK" : "ROLLBACK TO write; RELEASE write", nullptr, nullptr, nullptr);
    return error;
  }

 private:
  sqlite3* db_;
  bool outer_;
  bool began_ = false;
  bool ended_ = false;
  LSTATUS error_ = ERROR_BADDB;
};

}  // namespace

std::string ZelccHomeFolder() {
  // An empty variable counts as unset. ZELCC_HOME is used as it stands, while HOME=/home/me gives
  // /home/me/.local/share/zelcc.
  const char* home = getenv("ZELCC_HOME");
  if (home && *home) return home;
  const char* user = getenv("HOME");
  return std::string(user && *user ? user : "/tmp") + "/.local/share/zelcc";
}

void MakeFolderPath(const std::string& folder) {
  // The search starts at 1 to skip a leading slash: "/a/b/c" makes "/a" and "/a/b" here and
  // "/a/b/c" below. Results are ignored because a folder that already exists also makes mkdir
  // fail. Mode 0700 keeps new folders to their owner.
  for (size_t pos = 1; (pos = folder.find('/', pos)) != std::string::npos; ++pos) mkdir(folder.substr(0, pos).c_str(), 0700);
  mkdir(folder.c_str(), 0700);
}

std::string RegistryDatabasePath() {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.path.empty() ? DefaultPath() : s.path;
}

RegistryBatch::RegistryBatch() {
  Store& s = TheStore();
  // Held until the destructor, so other threads' registry calls wait for the whole batch. The
  // batch must therefore be destroyed on the thread that made it.
  s.lock.lock();
  sqlite3* db = Db(s);
  // Inside an open transaction, as when batches nest, `began_` stays false and the writes belong
  // to the outer batch. While a batch is open, the Reg functions see autocommit off and use
  // savepoints, so one failing write does not undo the others.
  began_ = db && sqlite3_get_autocommit(db) && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

LSTATUS RegistryBatch::Commit() {
  // Repeated calls return the first answer. This is also how the destructor can tell whether the
  // caller has already ended the batch.
  if (ended_) return result_;
  ended_ = true;
  if (!began_) return result_;
  Store& s = TheStore();
  if (sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    result_ = SqliteWriteError(s.db);
    if (!sqlite3_get_autocommit(s.db)) sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return result_;
}

RegistryBatch::~RegistryBatch() {
  // An explicit Commit reports failure through its result; only a batch left to commit here has no
  // caller to tell, hence the message.
  if (!ended_ && Commit() != ERROR_SUCCESS)
    std::fprintf(stderr, "zelcc platform: registry writes were lost: the store %s could not be written (error %ld)\n",
                 TheStore().path.c_str(), static_cast<long>(result_));
  TheStore().lock.unlock();
}

void SetRegistryDatabasePath(const std::string& path) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.db && s.pid == getpid()) {
    // sqlite3_close refuses a connection that still has unfinalised statements, so the kept ones
    // go first. A connection inherited through fork fails the pid test and is merely forgotten,
    // not closed.
    DropKeptStatements(s, s.db);
    sqlite3_close(s.db);
  }
  s.db = nullptr;
  s.path = path;
}

}  // namespace platform

using platform::Statement;
using platform::Store;

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                        LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  // Declared after the guard and before any Statement. Destructors run in reverse, so on an early
  // return statements are reset first, then the transaction rolls back, then the lock is released.
  platform::Transaction tx(db);
  if (const LSTATUS begun = tx.Begun()) return begun;
  LSTATUS error = ERROR_SUCCESS;
  sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  bool created = false;
  // The whole path is one transaction: if "A\B\C" fails at C, newly made rows for A and B are
  // rolled back too. An empty path makes no rows and yields a second handle to the same key.
  for (const std::string& part : platform::SplitPath(subKey)) {
    if (part.size() > 255) return ERROR_INVALID_PARAMETER;
    id = platform::Child(db, id, part, true, &created);
    if (!id) return platform::SqliteWriteError(db);
  }
  // The handle is made only after the commit, so the caller does not receive one for a row that
  // was rolled back.
  if (const LSTATUS committed = tx.Commit()) return committed;
  *result = platform::NewHandle(s, id);
  // Reports a new key when any part of the path was made, not just the last.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyExA(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  LSTATUS error = ERROR_SUCCESS;
  sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  for (const std::string& part : platform::SplitPath(subKey)) {
    // Looks up without creating, so the first absent part ends the walk.
    id = platform::Child(db, id, part, false, nullptr);
    if (!id) return ERROR_FILE_NOT_FOUND;
  }
  *result = platform::NewHandle(s, id);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LSTATUS RegCloseKey(HKEY key) {
  // Closing a root succeeds and does nothing. Other handles are only removed from the table,
  // without touching the database; closing one twice gives ERROR_INVALID_HANDLE.
  if (platform::RootName(reinterpret_cast<ULONG_PTR>(key))) return ERROR_SUCCESS;
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.keys.erase(reinterpret_cast<ULONG_PTR>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_NOACCESS;
  if ((type == REG_DWORD && size != 4) || (type == REG_QWORD && size != 8)) return ERROR_INVALID_PARAMETER;
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  platform::Transaction tx(db);
  if (const LSTATUS begun = tx.Begun()) return begun;
  LSTATUS error = ERROR_SUCCESS;
  const sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  const std::string name = valueName ? valueName : "";
  // Overwriting updates the existing row, so the value keeps its id, and with it its place in
  // RegEnumValueA, as well as its first spelling.
  Statement set(db,
                "INSERT INTO vals(key, name, lname, type, data) VALUES(?,?,?,?,?)"
                " ON CONFLICT(key, lname) DO UPDATE SET type=excluded.type, data=excluded.data");
  set.Bind(1, id).Bind(2, name).Bind(3, platform::LowerAscii(name)).Bind(4, type).BindBlob(5, data, static_cast<int>(size));
  if (!set.Run()) return platform::SqliteWriteError(db);
  Statement touch(db, "UPDATE keys SET written=? WHERE id=?");
  if (!touch.Bind(1, platform::Now()).Bind(2, id).Run()) return platform::SqliteWriteError(db);
  return tx.Commit();
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  LSTATUS error = ERROR_SUCCESS;
  const sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  Statement get(db, "SELECT type, data FROM vals WHERE key=? AND lname=?");
  get.Bind(1, id).Bind(2, platform::LowerAscii(valueName ? valueName : ""));
  if (!get.Row()) return ERROR_FILE_NOT_FOUND;
  const DWORD stored = static_cast<DWORD>(get.Int(0));
  const std::string bytes = get.Blob(1);
  if (type) *type = stored;
  if (!size) return ERROR_SUCCESS;
  // The capacity is saved because `*size` is overwritten with the stored length even on failure.
  // With 10 bytes stored and room for 4, the caller gets ERROR_MORE_DATA, `*size` 10 and no data,
  // and can retry with a larger buffer.
  const DWORD have = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (have < bytes.size()) return ERROR_MORE_DATA;
  memcpy(data, bytes.data(), bytes.size());
  // A text stored without its terminator still reads as a terminated text when there is room.
  if ((stored == REG_SZ || stored == REG_EXPAND_SZ) && have > bytes.size() && (bytes.empty() || bytes.back() != 0))
    data[bytes.size()] = 0;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  platform::Transaction tx(db);
  if (const LSTATUS begun = tx.Begun()) return begun;
  LSTATUS error = ERROR_SUCCESS;
  const sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  Statement del(db, "DELETE FROM vals WHERE key=? AND lname=?");
  del.Bind(1, id).Bind(2, platform::LowerAscii(valueName ? valueName : ""));
  if (!del.Run()) return platform::SqliteWriteError(db);
  // Counts the rows of the DELETE just run, so it must come before any other write on this
  // connection.
  if (!sqlite3_changes(db)) return ERROR_FILE_NOT_FOUND;
  return tx.Commit();
}

LSTATUS RegFlushKey(HKEY key) {
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  LSTATUS error = ERROR_SUCCESS;
  // The handle is only validated here; the flush covers the whole store, not this key alone.
  if (!platform::KeyOf(s, db, key, &error)) return error;
  // Writes are synced lazily; a flush syncs what was written and copies it into the store.
  const int done = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return done == SQLITE_OK ? ERROR_SUCCESS : platform::SqliteWriteError(db);
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  const auto parts = platform::SplitPath(subKey);
  // Without a sub key the walk below would end at `key` itself and delete it.
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  platform::Transaction tx(db);
  if (const LSTATUS begun = tx.Begun()) return begun;
  LSTATUS error = ERROR_SUCCESS;
  sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  for (const std::string& part : parts) {
    id = platform::Child(db, id, part, false, nullptr);
    if (!id) return ERROR_FILE_NOT_FOUND;
  }
  Statement children(db, "SELECT 1 FROM keys WHERE parent=?");
  children.Bind(1, id);
  // Only a key without sub keys can be deleted, since removing a parent would leave its children's
  // rows unreachable.
  if (children.Row()) return ERROR_ACCESS_DENIED;
  Statement values(db, "DELETE FROM vals WHERE key=?");
  if (!values.Bind(1, id).Run()) return platform::SqliteWriteError(db);
  Statement del(db, "DELETE FROM keys WHERE id=?");
  if (!del.Bind(1, id).Run()) return platform::SqliteWriteError(db);
  return tx.Commit();
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR className, LPDWORD classSize,
                      PFILETIME lastWriteTime) {
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  LSTATUS error = ERROR_SUCCESS;
  const sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  // The index is a position in name order at the time of the call. Deleting shifts it: after
  // removing item 0 of "a", "b", "c", item 0 is "b", so a loop that deletes must not advance.
  Statement list(db, "SELECT name, written FROM keys WHERE parent=? ORDER BY lname LIMIT 1 OFFSET ?");
  list.Bind(1, id).Bind(2, index);
  if (!list.Row()) return ERROR_NO_MORE_ITEMS;
  if (className && classSize && *classSize) *className = 0;
  if (classSize) *classSize = 0;
  if (lastWriteTime) {
    // The 64-bit time is split into halves: 0x0000000100000002 gives low part 2 and high part 1.
    const ULONGLONG t = static_cast<ULONGLONG>(list.Int(1));
    *lastWriteTime = FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  }
  return platform::CopyName(list.Text(0), name, nameSize);
}

LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  // `nameSize` is a local copy, so the resulting length does not reach the caller, who finds the
  // end by the NUL.
  return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  LSTATUS error = ERROR_SUCCESS;
  const sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  // Ordered by id rather than name, so rewriting a value during an enumeration does not move it.
  Statement list(db, "SELECT name, type, data FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
  list.Bind(1, id).Bind(2, index);
  if (!list.Row()) return ERROR_NO_MORE_ITEMS;
  // The name comes first: if it does not fit, type, data and data size are left untouched.
  const LSTATUS nameResult = platform::CopyName(list.Text(0), valueName, valueNameSize);
  if (nameResult != ERROR_SUCCESS) return nameResult;
  if (type) *type = static_cast<DWORD>(list.Int(1));
  const std::string bytes = list.Blob(2);
  if (dataSize) {
    const DWORD have = *dataSize;
    *dataSize = static_cast<DWORD>(bytes.size());
    if (data) {
      if (have < bytes.size()) return ERROR_MORE_DATA;
      memcpy(data, bytes.data(), bytes.size());
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptor, PFILETIME lastWriteTime) {
  Store& s = platform::TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  sqlite3* db = platform::Db(s);
  if (!db) return ERROR_BADDB;
  LSTATUS error = ERROR_SUCCESS;
  const sqlite3_int64 id = platform::KeyOf(s, db, key, &error);
  if (!id) return error;
  // An aggregate without GROUP BY yields one row even for a key without children, where max() is
  // NULL and coalesce turns it into 0. The lengths leave out the terminator, so name buffers need
  // one more byte.
  Statement k(db, "SELECT count(*), coalesce(max(length(name)),0) FROM keys WHERE parent=?");
  k.Bind(1, id);
  k.Row();
  Statement v(db,
              "SELECT count(*), coalesce(max(length(name)),0), coalesce(max(length(data)),0) FROM vals WHERE key=?");
  v.Bind(1, id);
  v.Row();
  Statement w(db, "SELECT written FROM keys WHERE id=?");
  w.Bind(1, id);
  w.Row();
  if (className && classSize && *classSize) *className = 0;
  if (classSize) *classSize = 0;
  if (subKeys) *subKeys = static_cast<DWORD>(k.Int(0));
  if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(k.Int(1));
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = static_cast<DWORD>(v.Int(0));
  if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(v.Int(1));
  if (maxValueLength) *maxValueLength = static_cast<DWORD>(v.Int(2));
  if (securityDescriptor) *securityDescriptor = 0;
  if (lastWriteTime) {
    const ULONGLONG t = static_cast<ULONGLONG>(w.Int(0));
    *lastWriteTime = FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  }
  return ERROR_SUCCESS;
}
