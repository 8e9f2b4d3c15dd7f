/*
 * Exercises the platform library's Windows-style registry, service and shell-folder calls and
 * checks both their answers and what they leave on disk. The registry path is one setting for the
 * whole process, so the fixture points it at a file in a fresh folder before a test and away from
 * it before the folder is deleted. Tests that need several stores set the path again, closing
 * their keys first. Where the calls alone could hide a mistake, a test looks from outside: through
 * a second SQLite connection, a forked child, the size of the log or a listing of the folder.
 */
#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/services.h>
#include <platform/shell.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sqlite_full_disk.h"

namespace {

// Each test gets a store of its own.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zelcc-registry-XXXXXX";
    folder_ = mkdtemp(pattern);
    // Only the path is set here; the file itself appears when a key is first used, which the
    // in-memory test relies on when it expects an empty folder.
    platform::SetRegistryDatabasePath(folder_ + "/registry.db");
  }
  void TearDown() override {
    // The path leaves the folder before the folder is deleted, so the registry is no longer set to
    // a file that is about to vanish.
    platform::SetRegistryDatabasePath("");
    ASSERT_EQ(0, std::system(("rm -rf '" + folder_ + "'").c_str()));
  }
  // Host path of the folder made by SetUp. Everything a registry test writes goes below it, since
  // TearDown deletes nothing else.
  std::string folder_;
};

// Writes one value of each listed type, closes the key and reads everything back through a new
// handle, so the answers come from the store and not from the first handle. The key is reopened in
// another letter case to show that key paths ignore case.
TEST_F(RegistryTest, ValuesOfEachTypeRoundTrip) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zelcc\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  const DWORD number = 0xDEADBEEF;
  const BYTE binary[] = {0, 1, 2, 0, 255};
  // The literal adds its own terminator after the two written ones, so sizeof gives 9: "one" and
  // "two" with a NUL each, then the NUL that ends the list.
  const char multi[] = "one\0two\0";
  // The bytes are kept with an explicit length because they contain NULs: "hello" with length 6
  // includes its terminator, and the binary value has zeros in the middle. The entry with the
  // empty name is the key's default value.
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  } const cases[] = {
      {"text", REG_SZ, std::string("hello", 6)},
      {"expand", REG_EXPAND_SZ, std::string("%TEMP%\\x", 9)},
      {"number", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4)},
      {"blob", REG_BINARY, std::string(reinterpret_cast<const char*>(binary), sizeof binary)},
      {"list", REG_MULTI_SZ, std::string(multi, sizeof multi)},
      {"", REG_SZ, std::string("default", 8)},
  };
  for (const Case& c : cases)
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                                            static_cast<DWORD>(c.bytes.size())));
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ZELCC\\test", 0, KEY_READ, &key));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD type = 0, size = 0;
    // A null buffer asks for type and size only, and this still counts as success.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.bytes.size(), size);
    std::vector<BYTE> data(size);
    // One byte short of the value. This works for every case because none of them is empty; with
    // size 0 the subtraction would wrap round.
    DWORD small = size - 1;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, c.name, nullptr, nullptr, data.data(), &small));
    // The refused call must also write the needed size back, so for "text" the 5 passed in becomes
    // 6.
    EXPECT_EQ(size, small);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, c.name, nullptr, nullptr, data.data(), &size));
    EXPECT_EQ(c.bytes, std::string(data.begin(), data.end()));
  }
  // Values enumerate in the order they were first set.
  char name[64];
  DWORD nameSize = sizeof name;
  // Index 2 is the third value set: "text" is 0, "expand" is 1 and "number" is 2. Alphabetical
  // order would give another name here.
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("number", name);
  DWORD values = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                            nullptr, nullptr, nullptr));
  EXPECT_EQ(6u, values);
  // Deleting by "TEXT" removes the value set as "text", so value names ignore case as well; the
  // second delete then finds nothing.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "TEXT"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "text"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "text", nullptr, nullptr, nullptr, nullptr));
  RegCloseKey(key);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\None", 0, KEY_READ, &key));
}

// A store in memory answers like one on disk and leaves no file or folder behind, wherever the
// process stands.
TEST_F(RegistryTest, AStoreInMemoryLeavesNothingOnDisk) {
  // With a null buffer glibc allocates the result, so it has to be released with free below.
  char* previous = getcwd(nullptr, 0);
  // The process stands in the empty test folder while the store is in use, so a file wrongly made
  // under a relative name would land where the listing at the end sees it.
  ASSERT_EQ(0, chdir(folder_.c_str()));
  platform::SetRegistryDatabasePath(platform::kInMemoryRegistry);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zelcc\\Memory", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("kept"), 5));
  char text[16] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size));
  EXPECT_STREQ("kept", text);
  RegCloseKey(key);
  // Leaves the memory store without touching a key afterwards, so registry.db is not created and
  // cannot spoil the listing.
  platform::SetRegistryDatabasePath(folder_ + "/registry.db");
  EXPECT_EQ(0, chdir(previous));
  free(previous);
  // ls -A also lists hidden names; the shell test succeeds, giving 0, only when the listing is
  // empty.
  EXPECT_EQ(0, std::system(("test -z \"$(ls -A '" + folder_ + "')\"").c_str()));
}

// The parent has the store open before the fork and keeps its handle throughout, so the final read
// shows that an already open connection sees what the child wrote, without reopening the key.
TEST_F(RegistryTest, AValueWrittenByOneProcessIsReadByAnother) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Shared", &key));  // the store is open here
  const pid_t pid = fork();
  if (pid == 0) {
    HKEY child = nullptr;
    const DWORD value = 42;
    const LSTATUS rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Shared", &child) |
                       RegSetValueExA(child, "answer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    // The child has to end here. Falling through would run the rest of the test and TearDown a
    // second time, deleting the folder the parent still uses.
    _exit(rc == ERROR_SUCCESS ? 0 : 1);
  }
  // Starts at a value other than 0, so a waitpid that fails cannot pass for a child that
  // succeeded.
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_EQ(0, status);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "answer", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(42u, value);
  RegCloseKey(key);
}

// What another connection to the store (another process's view) reads for the value `name`: its
// number, or -1 when it has none.
int ReadElsewhere(const std::string& store, const char* name) {
  // Opens a separate read-only connection for each call, so it sees committed rows only. The query
  // looks at the value name alone, not at the key, so a name must be used once in the store and be
  // passed in lower case as the lname column holds it. A store that cannot be opened, a missing
  // row and data that is not four bytes long all answer -1.
  sqlite3* db = nullptr;
  int value = -1;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE lname=?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == 4) {
      DWORD stored = 0;
      std::memcpy(&stored, sqlite3_column_blob(st, 0), 4);
      value = static_cast<int>(stored);
    }
    sqlite3_finalize(st);
  }
  // SQLite wants the handle closed even after a failed open, and closing a null handle does
  // nothing, so this line serves both paths.
  sqlite3_close(db);
  return value;
}

// Looks at the same values from two sides. Inside the batch this process reads its own write at
// once while another connection still finds nothing; when the batch's scope ends, both values are
// there together.
TEST_F(RegistryTest, WritesOfABatchReachOtherProcessesTogether) {
  const std::string store = folder_ + "/registry.db";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Batched", &key));
  const DWORD one = 1, two = 2;
  {
    // The batch lives as long as this block. Commit is not called here, so the closing brace is
    // what makes the writes visible to others.
    platform::RegistryBatch batch;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "first", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    // A write that fails inside the batch undoes only itself.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, "Software"));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "second", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4));
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "first", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(1u, value);
    // -1 means that the other connection has no row yet, although the read just above answered 1.
    EXPECT_EQ(-1, ReadElsewhere(store, "first"));
  }
  EXPECT_EQ(1, ReadElsewhere(store, "first"));
  EXPECT_EQ(2, ReadElsewhere(store, "second"));
  // After the batch every write commits on its own again.
  const DWORD three = 3;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "third", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4));
  // Read with no batch open and no flush, so the value must be committed by the time the set call
  // returns.
  EXPECT_EQ(3, ReadElsewhere(store, "third"));
  RegCloseKey(key);
}

// Writes are synced lazily through the store's log; a flush moves them into the store itself.
TEST_F(RegistryTest, AFlushMovesWrittenValuesIntoTheStore) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Flushed", &key));
  const DWORD value = 7;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
  // SQLite keeps the write-ahead log beside the database under the same name with "-wal" added.
  const std::string log = folder_ + "/registry.db-wal";
  struct stat st{};
  ASSERT_EQ(0, stat(log.c_str(), &st));
  // Proves that the value went to the log first; without this check an empty log after the flush
  // would show nothing.
  EXPECT_GT(st.st_size, 0);
  EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(key));
  ASSERT_EQ(0, stat(log.c_str(), &st));
  // The flush keeps the log file but cuts it to zero bytes, so stat must still succeed.
  EXPECT_EQ(0, st.st_size);
  RegCloseKey(key);
  // A handle that has been closed is refused, not flushed as if it were still open.
  EXPECT_NE(ERROR_SUCCESS, RegFlushKey(key));
}

// On a disk that cannot take the write, every kind of write answers the disk's error and the store
// keeps what it had: nothing reads back that was answered as not written, and the store takes
// writes again once there is room.
TEST_F(RegistryTest, WritesOnAFullDiskAnswerTheErrorAndLeaveNothingBehind) {
  // Pairs the SQLite result code that the disk gives with the registry error the caller must see:
  // a full disk and a failed write are told apart.
  struct Case {
    int failure;
    LSTATUS expected;
  } const cases[] = {{SQLITE_FULL, ERROR_DISK_FULL}, {SQLITE_IOERR_WRITE, ERROR_REGISTRY_IO_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    // Declared first in the loop body, so it exists before the store is opened and is destroyed
    // only after the path has moved to another store at the end of the round.
    test_sqlite::FullDisk disk(c.failure);
    // A store for each failure, named by its code: SQLITE_FULL is 13, so the first round uses
    // full-13.db. The second round cannot meet keys left by the first.
    const std::string store = folder_ + "/full-" + std::to_string(c.failure) + ".db";
    platform::SetRegistryDatabasePath(store);
    HKEY key = nullptr, made = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Full", &key));
    // Made while there is room, so that the delete further down has an existing key to fail on.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(key, "Doomed", &made));
    RegCloseKey(made);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "old", 0, REG_SZ, reinterpret_cast<const BYTE*>("kept"), 5));
    const std::string big(3000, 'x');
    // From here to Free each kind of change is tried in turn: a new key, a new value, an
    // overwrite, a value delete and a key delete.
    disk.Fill();
    EXPECT_EQ(c.expected, RegCreateKeyA(key, "New", &made));
    EXPECT_EQ(c.expected, RegSetValueExA(key, "big", 0, REG_BINARY, reinterpret_cast<const BYTE*>(big.data()), 3000));
    EXPECT_EQ(c.expected, RegSetValueExA(key, "old", 0, REG_SZ, reinterpret_cast<const BYTE*>("lost"), 5));
    EXPECT_EQ(c.expected, RegDeleteValueA(key, "old"));
    EXPECT_EQ(c.expected, RegDeleteKeyA(key, "Doomed"));
    {
      // A batch's writes answer before its commit; the commit answers for all of them.
      platform::RegistryBatch batch;
      EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "batched", 0, REG_SZ, reinterpret_cast<const BYTE*>("b"), 2));
      EXPECT_EQ(c.expected, batch.Commit());
      // Asking again gives the same error, so the failure is not forgotten after the first answer
      // and a second Commit does not look like success.
      EXPECT_EQ(c.expected, batch.Commit());
    }
    disk.Free();
    // The three names that were refused must be absent: the key, the plain value and the value
    // that had been accepted inside the batch.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(key, "New", &made));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "big", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "batched", nullptr, nullptr, nullptr, nullptr));
    char text[8] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "old", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size));
    // Covers two refused changes at once: "lost" would mean that the overwrite got through, and a
    // missing value that the delete did.
    EXPECT_STREQ("kept", text);
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyA(key, "Doomed", &made));
    RegCloseKey(made);
    // The same write that failed on the full disk, now expected to succeed through the same key
    // handle, so the store need not be reopened to recover.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "big", 0, REG_BINARY, reinterpret_cast<const BYTE*>(big.data()), 3000));
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "big", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(3000u, size);
    RegCloseKey(key);
    platform::SetRegistryDatabasePath(folder_ + "/registry.db");
  }
}

// A damaged store is moved aside at the next start, said once, and an empty store takes its place.
TEST_F(RegistryTest, ADamagedStoreIsMovedAsideAndAnEmptyOneBegun) {
  namespace fs = std::filesystem;
  // Each entry spoils a closed database file in its own way. The lambdas capture nothing, which is
  // what lets them convert to a plain function pointer.
  struct Damage {
    const char* name;
    void (*apply)(const std::string& path);
  } const damages[] = {
      {"truncated", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }},
      {"header overwritten",
       [](const std::string& path) {
         // Opening for both reading and writing keeps the rest of the file; an output-only stream
         // would cut it to zero length. The 100 bytes written are the size of SQLite's database
         // header.
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.write(std::string(100, '\x5a').data(), 100);
       }},
      {"a page overwritten",
       [](const std::string& path) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         // With pages of 4096 bytes this overwrites bytes 12288 to 16383, the fourth page, and
         // leaves the header intact.
         f.seekp(4096 * 3);
         f.write(std::string(4096, '\x5a').data(), 4096);
       }},
      {"not a database", [](const std::string& path) { std::ofstream(path) << std::string(5000, '#') << "\n"; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // The entry's position in the array names its folder, "0" to "3", so the files moved aside in
    // one round are not counted in another.
    const std::string folder = folder_ + "/" + std::to_string(&d - damages);
    fs::create_directories(folder);
    const std::string store = folder + "/registry.db";
    platform::SetRegistryDatabasePath(store);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Before", &key));
    // 200 values of 300 bytes make 60000 bytes of data, enough for the file to reach well past the
    // page that one of the cases overwrites.
    const std::string filler(300, 'f');
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, ("v" + std::to_string(i)).c_str(), 0, REG_BINARY,
                                              reinterpret_cast<const BYTE*>(filler.data()), 300));
    // Moves the data out of the log into the store file. Otherwise the damage could hit a file
    // that does not hold the values yet.
    ASSERT_EQ(ERROR_SUCCESS, RegFlushKey(key));
    RegCloseKey(key);
    // Moves the registry away from this file before it is damaged, so the next use has to open it
    // anew.
    platform::SetRegistryDatabasePath("");
    d.apply(store);

    // Capturing starts before the path is set again, so the message is caught whether it comes
    // from setting the path or from the first use of a key.
    testing::internal::CaptureStderr();
    platform::SetRegistryDatabasePath(store);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\After", &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4));
    char text[8] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size));
    EXPECT_STREQ("new", text);
    RegCloseKey(key);
    // The old key must be gone: the new store starts empty and does not take over what could still
    // be read from the damaged one.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Before", &key));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, said.find("registry.db is damaged")) << said;
    // The first and the last place of the text are the same only when it occurs once.
    EXPECT_EQ(said.find("is damaged"), said.rfind("is damaged")) << "said more than once: " << said;
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Adds 1 for each moved store file. rfind with position 0 tests for the prefix only, and a
      // log moved along with the store is not counted as a second one.
      aside += name.rfind("registry.db.damaged-", 0) == 0 && !name.ends_with("-wal");
    }
    EXPECT_EQ(1, aside);
    platform::SetRegistryDatabasePath(folder_ + "/registry.db");
  }
}

// Statements are kept for their connection: a store closed and another opened (often at the same
// address) reads and writes its own rows, never through the statements of the one before.
TEST_F(RegistryTest, StoresOpenedOneAfterAnotherEachAnswerTheirOwnValues) {
  // Answers nothing because the ASSERT macros return from the function they stand in, which works
  // only in one returning void. The length adds 1 for the terminator, so "first" is stored as 6
  // bytes.
  const auto write = [](const char* text) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zelcc\\Round", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                            static_cast<DWORD>(std::strlen(text) + 1)));
    RegCloseKey(key);
  };
  // Answers a marker in brackets instead of failing, so the loop can expect a store without the
  // key as a normal outcome.
  const auto read = [] {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zelcc\\Round", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return std::string("(no key)");
    char text[64] = {};
    DWORD size = sizeof text;
    const LSTATUS read = RegQueryValueExA(key, "name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS ? std::string(text) : "(no value)";
  };
  const std::string first = folder_ + "/first.db", second = folder_ + "/second.db";
  platform::SetRegistryDatabasePath(first);
  write("first");
  // "first" is written once before the loop and "second" in each round, so a statement still tied
  // to the earlier store would show as the wrong text. Only in round 0 is the second store still
  // without the key.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    platform::SetRegistryDatabasePath(second);
    EXPECT_EQ(round == 0 ? "(no key)" : "second", read());
    write("second");
    EXPECT_EQ("second", read());
    platform::SetRegistryDatabasePath(first);
    EXPECT_EQ("first", read());
    // Nothing is written to the memory store in this test, so any text read here would have come
    // from one of the two files.
    platform::SetRegistryDatabasePath(platform::kInMemoryRegistry);
    EXPECT_EQ("(no key)", read());
  }
}

TEST_F(RegistryTest, SubKeysEnumerateAlphabeticallyAndDeleteOnlyWhenEmpty) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Tree", &key));
  // Created out of alphabetical order and in mixed case, so neither creation order nor plain byte
  // order with another case mix explains the result alone. The last name makes two levels in one
  // call, "gamma" and "inner" below it.
  for (const char* name : {"beta", "Alpha", "gamma\\inner"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(key, name, &sub));
    RegCloseKey(sub);
  }
  std::vector<std::string> names;
  char name[64];
  for (DWORD i = 0;; ++i) {
    // Set again in each turn because the call replaces the buffer's capacity with the length of
    // the name, without its terminator.
    DWORD size = sizeof name;
    const LSTATUS rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, rc);
    EXPECT_EQ(strlen(name), size);
    names.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "gamma"}), names);
  // "Alpha" needs 6 characters with its terminator, so 2 is too few.
  DWORD tiny = 2;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(key, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr));
  // Refused while "inner" exists; once that is deleted the same key goes, whatever the letter
  // case.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(key, "gamma"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(key, "gamma\\inner"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(key, "GAMMA"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(key, "gamma"));
  // A handle on a deleted key answers so.
  HKEY alpha = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(key, "alpha", &alpha));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(key, "alpha"));
  EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(alpha, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1));
  RegCloseKey(alpha);
  RegCloseKey(key);
  // The second close of one handle is an error, not silently accepted.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
}

// Gone, or ended and waiting for the system to reap it (the service is no child of ours).
bool ProcessGone(pid_t pid) {
  // The line reads like "123 (sleep) Z 1", with the state two characters after the closing
  // bracket: here the bracket is at 10 and the state at 12. The last bracket is searched because a
  // program's name may itself contain one. A file that cannot be read means that the process is
  // gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Takes one service through its whole life: created, refused a second time, started, stopped,
// started again, killed from outside and deleted. GetLastError is read straight after each refused
// call, before another call can replace it.
TEST_F(RegistryTest, ServicesAnswerWithThePlatformsErrors) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, manager);
  SC_HANDLE service =
      CreateServiceA(manager, "zeltest", "Zel Test", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_IGNORE, "\"/bin/sleep\" 30", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, service);
  // The name differs from the existing one only in case, so service names are compared without
  // regard to it.
  EXPECT_EQ(nullptr, CreateServiceA(manager, "ZELTEST", "again", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, "C:\\zel.exe", nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_EXISTS), GetLastError());
  SERVICE_STATUS status;
  // Creating the service does not run it, even with automatic start, so there is nothing to stop
  // yet.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), GetLastError());
  EXPECT_TRUE(StartServiceA(service, 0, nullptr));
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING), GetLastError());
  EXPECT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);
  // The program runs as a process of its own, outside this one's session.
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  // 8 bytes are fewer than the structure needs, so the call must refuse and not fill in a part.
  EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), 8, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                                   sizeof process, &needed));
  const pid_t pid = static_cast<pid_t>(process.dwProcessId);
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing; it only tells whether the process exists and may be signalled.
  EXPECT_EQ(0, kill(pid, 0));
  EXPECT_NE(getsid(0), getsid(pid));
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
  // Checked without waiting: by the time the stop call returns, the process must have ended.
  EXPECT_TRUE(ProcessGone(pid));
  // A running service whose process ends by itself reads as stopped.
  EXPECT_TRUE(StartServiceA(service, 0, nullptr));
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                                   sizeof process, &needed));
  kill(static_cast<pid_t>(process.dwProcessId), SIGKILL);
  // Polls every 10 ms for up to 200 turns, about 2 seconds, since the end of a killed process is
  // not noticed at once.
  for (int i = 0; i < 200 && QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING; ++i)
    usleep(10000);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
  EXPECT_TRUE(DeleteService(service));
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_EQ(nullptr, OpenServiceA(manager, "zeltest", SERVICE_START));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
  EXPECT_TRUE(CloseServiceHandle(manager));
  // Only the local machine has a service manager here; naming another host answers null.
  EXPECT_EQ(nullptr, OpenSCManagerA("otherhost", nullptr, SC_MANAGER_CONNECT));
}

TEST(ShellFolders, MapOntoXdgFolders) {
  // With the drive root at "/", a host path maps onto drive C as a whole: /tmp/zel-docs becomes
  // C:\tmp\zel-docs.
  platform::SetDriveRoot("/");
  setenv("XDG_DOCUMENTS_DIR", "/tmp/zel-docs", 1);
  setenv("XDG_DATA_HOME", "/tmp/zel-data", 1);
  char path[MAX_PATH];
  EXPECT_EQ(S_OK, SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path));
  EXPECT_STREQ("C:\\tmp\\zel-docs", path);
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_LOCAL_APPDATA, FALSE));
  EXPECT_STREQ("C:\\tmp\\zel-data", path);
  EXPECT_EQ(E_INVALIDARG, SHGetFolderPathA(nullptr, 0x3f, nullptr, 0, path));
  // The buffer still held the data folder from the call before, so a refused call has to empty it
  // and not leave a stale path.
  EXPECT_STREQ("", path);
  // The variables and the drive root belong to the whole process and would otherwise reach the
  // tests that run later.
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_DATA_HOME");
  platform::SetDriveRoot("");
}

}  // namespace
