// Shared between the kernel's own files; not part of the layer's interface.
#pragma once

#include <platform/kernel_object.h>
#include <platform/threads.h>
#include <platform/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One blocked wait. Objects it waits on wake it by moving `word` (with WaitLock() held); only a
// waiter that went to sleep on the word needs a futex wake, and that wake can be sent after the
// lock is given up (see PendingWakes), so that the woken thread does not block on it at once.
struct Waiter {
  std::atomic<uint32_t> word{0};
  std::atomic<bool> sleeping{false};
};

// Wakes one waiter; with WaitLock() held.
void WakeWaiter(Waiter* waiter);

// The futex wakes of one state change, sent once WaitLock() is given up. A waiter may have left
// meanwhile: a futex wake on its former word is a spurious wake for whoever uses that memory now,
// which every futex user tolerates.
class PendingWakes {
 public:
  PendingWakes() = default;
  PendingWakes(const PendingWakes&) = delete;
  PendingWakes& operator=(const PendingWakes&) = delete;
  ~PendingWakes() { Send(); }
  // With WaitLock() held: wakes every waiter of `object` (the futex wakes wait for Send).
  void Add(KernelObject& object);
  // WaitLock() not held.
  void Send();

 private:
  static constexpr int kInline = 4;
  std::atomic<uint32_t>* words_[kInline] = {};
  int count_ = 0;
};

// The calling thread's kernel object (made on first use for threads the layer did not start).
std::shared_ptr<KernelObject> CurrentThreadObject();

// Alertable waits: with WaitLock() held, tells whether the calling thread has queued APCs and
// registers `waiter` to be woken when one arrives (nullptr unregisters).
bool CurrentThreadHasApcs();
void SetAlertableWaiter(Waiter* waiter);
// Runs the calling thread's queued APCs (WaitLock() not held); returns how many ran.
int RunCurrentThreadApcs();

// Called as a thread ends, before its handle is signalled: gives up the mutexes it owns.
void AbandonMutexesOf(DWORD threadId);

// The calling thread's id as GetCurrentThreadId answers it, read in line once the thread has asked
// for it (0 until then, and again in a child made by fork).
extern constinit thread_local DWORD t_threadId;
inline DWORD CurrentThreadId() {
  const DWORD id = t_threadId;
  return id ? id : GetCurrentThreadId();
}

}  // namespace platform

struct sqlite3;

namespace platform {
// Makes sure the calling thread gives up what it owns when it ends (threads the layer did not start).
void EnsureThreadEndHook();
}  // namespace platform

namespace platform {
// Waits on kernel objects the caller already holds (the message queue waits with its handles this
// way); the same rules and results as WaitForMultipleObjectsEx.
DWORD WaitKernelObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD milliseconds,
                        bool alertable);
}  // namespace platform

namespace platform {
// The folder of the user's stores (registry, cookie jar, cache): $ZELCC_HOME, else
// ~/.local/share/zelcc.
std::string ZelccHomeFolder();
// Makes a folder and the folders above it (mode 0700) where they are missing.
void MakeFolderPath(const std::string& folder);
// Opens one of the user's SQLite stores (WAL, lazy syncs, `schema` made). A store that is damaged
// (not a database, or failing SQLite's check) is moved aside (<file>.damaged-<time>, its log with it)
// and an empty one begun; that, and a store that cannot be opened at all (null), is logged once.
sqlite3* OpenSqliteStore(const std::string& path, const char* schema);
// The error a write answers for the connection's last failure: ERROR_DISK_FULL when the disk is
// full, ERROR_REGISTRY_IO_FAILED when the file could not be written, ERROR_BADDB otherwise.
LONG SqliteWriteError(sqlite3* db);
// Pipe ends behind the file functions (pipes.cpp).
bool IsPipePath(const char* path);
HANDLE PipeOpenClientEnd(const char* name);
bool IsPipeHandle(HANDLE handle);
BOOL PipeRead(HANDLE handle, void* buffer, DWORD toRead, DWORD* read);
BOOL PipeWrite(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written);
BOOL PipeFlush(HANDLE handle);
}  // namespace platform

namespace platform {
// A large block fresh from the C library is faulted in page by page as it is first written, which
// costs more than the writing: the kernel is asked to back it with huge pages instead (heap.cpp).
void AdviseHugePages(void* block, size_t bytes);
}  // namespace platform
