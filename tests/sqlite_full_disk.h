// A disk that fills up under SQLite: while one of these lives it is SQLite's default file system,
// passing everything to the one it replaced, except that file writes fail with `error`
// (SQLITE_FULL as on a full disk, or an I/O error) once Fill() is called, until Free().
// Stores opened while it lives write through it.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace test_sqlite {

class FullDisk {
 public:
  explicit FullDisk(int error = SQLITE_FULL) {
    State().error = error;
    State().full = false;
    State().real = sqlite3_vfs_find(nullptr);
    vfs_ = *State().real;
    vfs_.zName = "zelcc-test-full-disk";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + State().real->szOsFile;
    vfs_.xOpen = Open;
    vfs_.pNext = nullptr;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FullDisk() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(State().real, 1);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  void Fill() { State().full = true; }
  void Free() { State().full = false; }

 private:
  struct Shared {
    sqlite3_vfs* real = nullptr;
    std::atomic<bool> full{false};
    int error = SQLITE_FULL;
    sqlite3_io_methods methods{};
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  // Our file, with the real file's record right behind it.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    std::memset(file->real, 0, static_cast<size_t>(State().real->szOsFile));
    file->base.pMethods = nullptr;
    const int rc = State().real->xOpen(State().real, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK || !file->real->pMethods) return rc;
    sqlite3_io_methods& m = State().methods;
    m = *file->real->pMethods;
    m.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
    m.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), p, n, o); };
    m.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
      if (State().full) return State().error;
      return Real(f)->pMethods->xWrite(Real(f), p, n, o);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); };
    m.xSync = [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); };
    m.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
    m.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
    m.xFileControl = [](sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); };
    m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
    if (m.iVersion >= 2) {
      m.xShmMap = [](sqlite3_file* f, int i, int size, int extend, void volatile** p) {
        return Real(f)->pMethods->xShmMap(Real(f), i, size, extend, p);
      };
      m.xShmLock = [](sqlite3_file* f, int at, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), at, n, flags); };
      m.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
      m.xShmUnmap = [](sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); };
    }
    if (m.iVersion >= 3) {
      // No memory-mapped pages: every read and write goes through the methods above.
      m.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** p) {
        *p = nullptr;
        return SQLITE_OK;
      };
      m.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
    }
    file->base.pMethods = &m;
    return SQLITE_OK;
  }

  sqlite3_vfs vfs_{};
};

}  // namespace test_sqlite
