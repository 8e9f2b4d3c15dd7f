// Shared between the kernel's own files; not part of the layer's interface.
#pragma once

#include <platform/kernel_object.h>
#include <platform/types.h>

#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One blocked wait; objects it waits on wake it through its own condition variable.
struct Waiter {
  std::condition_variable cv;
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

}  // namespace platform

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
// Pipe ends behind the file functions (pipes.cpp).
bool IsPipePath(const char* path);
HANDLE PipeOpenClientEnd(const char* name);
bool IsPipeHandle(HANDLE handle);
BOOL PipeRead(HANDLE handle, void* buffer, DWORD toRead, DWORD* read);
BOOL PipeWrite(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written);
BOOL PipeFlush(HANDLE handle);
}  // namespace platform
