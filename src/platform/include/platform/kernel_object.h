// The handle table and the base of every waitable kernel object, for the areas of the platform
// layer that put their own objects behind handles (files, mappings, pipes, timers ...). Code of
// the system never needs this header: it uses the area headers.
//
// All waitable state is guarded by one process-wide wait lock. An object changes its state under
// WaitLock() and then calls WakeWaiters(); waits re-check every object they wait on. Stands on
// types.h and the C++ library.
#pragma once

#include <platform/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Waiter;

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called when the last handle on the object closes (the object may live on in other holders).
  virtual void OnLastHandleClosed() {}

  // Waiting; each is called with WaitLock() held.
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignalled(DWORD threadId) const;
  // Takes the signal for `threadId` (auto-reset, count, ownership); returns true when a mutex was abandoned.
  virtual bool Acquire(DWORD threadId);
  // Objects whose state another process can change are looked at again every few milliseconds.
  virtual bool NeedsPolling() const { return false; }
  // Called once when a wait that included the object ends, whatever its result.
  virtual void AfterWait(DWORD /*threadId*/) {}

  // Every waiter currently blocked on this object; guarded by WaitLock().
  std::vector<Waiter*> waiters;
  // Handles open on this object; guarded by the handle table.
  int handleCount = 0;
};

std::mutex& WaitLock();
// Wakes every thread waiting on `object`; call with WaitLock() held after a state change.
void WakeWaiters(KernelObject& object);

// A new handle on `object` (never null, never a pseudo handle).
HANDLE HandleInsert(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (and ERROR_INVALID_HANDLE set) for a closed or foreign handle.
std::shared_ptr<KernelObject> HandleLookup(HANDLE handle);
template <typename T>
std::shared_ptr<T> HandleLookupAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(HandleLookup(handle));
}

// One line on standard error for a flag or case the layer does not support (the call then fails
// with ERROR_NOT_SUPPORTED); the last error is left alone.
void LogUnsupported(const char* function, const char* what);

// The private runtime folder for named objects ($XDG_RUNTIME_DIR/zelcc, else /tmp/zelcc-<uid>;
// mode 0700, owned by this user), made on first use; empty when it cannot be made safely.
std::string PrivateRuntimeFolder();
// Removes what ended processes left in the folder: names nobody holds, pipe and window sockets
// nobody listens on, and the window lists of processes that are gone. Once per process, before the
// first thing it puts there (a name, a pipe, its window socket); called outside the names' guard.
void SweepRuntimeFolderOnce();
// Files of the folder that this process made and removes when it ends (exit, ExitProcess) unless
// it let them go before: the file is removed only while it is still the one made (same inode).
void RuntimeFileMade(const std::string& path);
void RuntimeFileGone(const std::string& path);

// Named objects share one namespace per user. `kind` is a short word ("event", "mutex" ...).
// NamedObjectCreate answers the object already known by `name` in this process, or one made by
// `make`; `existed` tells whether the name was already held here or by another process. A name
// held with another kind fails with ERROR_INVALID_HANDLE. NamedObjectOpen makes nothing new
// unless another process holds the name (then `make` gives this process's object for it);
// unknown names fail with ERROR_FILE_NOT_FOUND. Names are UTF-8 without the "Local\" or
// "Global\" prefix.
struct NamedObjectRecord;
class NamedObject : public KernelObject {
 public:
  ~NamedObject() override;
  // The lock file kept open while the object lives (shared lock: the name is held).
  std::shared_ptr<NamedObjectRecord> record;
};
using NamedObjectMaker = std::function<std::shared_ptr<NamedObject>()>;
std::shared_ptr<NamedObject> NamedObjectCreate(const std::string& name, const char* kind, const NamedObjectMaker& make,
                                               bool* existed);
std::shared_ptr<NamedObject> NamedObjectOpen(const std::string& name, const char* kind, const NamedObjectMaker& make);
// The path of a further file that belongs to the named object (e.g. an ownership lock).
std::string NamedObjectPath(const std::string& name, const char* suffix);

}  // namespace platform
