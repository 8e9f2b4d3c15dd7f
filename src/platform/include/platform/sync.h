// Locks and kernel objects: critical sections, slim reader/writer locks, Interlocked*, events,
// mutexes and semaphores (optionally named), the waits, CloseHandle and DuplicateHandle.
//
// Every kernel object lives behind one handle table (platform/kernel_object.h). A named event or
// mutex is visible to the other processes of the same user: creating a name that another process
// holds answers ERROR_ALREADY_EXISTS, and OpenEvent/OpenMutex find it. The lock files live in the
// private runtime folder ($XDG_RUNTIME_DIR/zelcc, else /tmp/zelcc-<uid>). Waiting and signalling
// stay inside one process. Stands on types.h, clock.h (time-outs) and pthreads.
#pragma once

#include <platform/types.h>

// Critical sections: re-entrant, owned by one thread at a time. The lock lives in the section
// itself (a zero-filled section is a free one), so taking one never allocates. A thread that has
// waited for a section for a millisecond gets it when its owner leaves, though the owner enters it
// again at once.
struct CRITICAL_SECTION {
  LONG LockWord;  // 0 free, 1 held, 2 held with threads waiting for it, 3 handed over to a waiting thread
  LONG Reserved;  // the waiting threads that are owed the section
  LONG LockCount;
  LONG RecursionCount;
  DWORD OwningThread;  // thread id of the owner, 0 when free
  DWORD SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* section);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
BOOL InitializeCriticalSectionEx(CRITICAL_SECTION* section, DWORD spinCount, DWORD flags);
DWORD SetCriticalSectionSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Slim reader/writer locks (not re-entrant).
struct SRWLOCK {
  void* Ptr;
};
using PSRWLOCK = SRWLOCK*;
#define SRWLOCK_INIT \
  { nullptr }
void InitializeSRWLock(SRWLOCK* lock);
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);
void AcquireSRWLockShared(SRWLOCK* lock);
void ReleaseSRWLockShared(SRWLOCK* lock);
BOOLEAN TryAcquireSRWLockExclusive(SRWLOCK* lock);
BOOLEAN TryAcquireSRWLockShared(SRWLOCK* lock);

// Condition variables, used with a critical section (entered once) or a slim lock.
struct CONDITION_VARIABLE {
  void* Ptr;
};
using PCONDITION_VARIABLE = CONDITION_VARIABLE*;
#define CONDITION_VARIABLE_INIT \
  { nullptr }
#define CONDITION_VARIABLE_LOCKMODE_SHARED 0x1
void InitializeConditionVariable(CONDITION_VARIABLE* variable);
// FALSE with ERROR_TIMEOUT when the time ran out; may also return on a spurious wake.
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section, DWORD milliseconds);
BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* variable, SRWLOCK* lock, DWORD milliseconds, ULONG flags);
void WakeConditionVariable(CONDITION_VARIABLE* variable);
void WakeAllConditionVariable(CONDITION_VARIABLE* variable);

// Interlocked operations: sequentially consistent; return the new value (Increment, Decrement)
// or the previous one (Exchange, CompareExchange, ExchangeAdd).
LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value);
LONG InterlockedAdd(LONG volatile* addend, LONG value);  // returns the new value
LONGLONG InterlockedIncrement64(LONGLONG volatile* addend);
LONGLONG InterlockedDecrement64(LONGLONG volatile* addend);
LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value);
LONGLONG InterlockedCompareExchange64(LONGLONG volatile* destination, LONGLONG exchange, LONGLONG comparand);
LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* addend, LONGLONG value);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand);

// Security attributes are accepted and ignored (bInheritHandle has no meaning without CreateProcess).
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Access rights (accepted; objects of one user are open to all its handles).
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1)
#define SEMAPHORE_MODIFY_STATE 0x0002
#define SEMAPHORE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define CREATE_EVENT_MANUAL_RESET 0x00000001
#define CREATE_EVENT_INITIAL_SET 0x00000002
#define CREATE_MUTEX_INITIAL_OWNER 0x00000001

HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventExA(SECURITY_ATTRIBUTES* attributes, LPCSTR name, DWORD flags, DWORD desiredAccess);
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits.
#define STATUS_WAIT_0 0x00000000L
#define STATUS_ABANDONED_WAIT_0 0x00000080L
#define STATUS_USER_APC 0x000000C0L
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_IO_COMPLETION 0x000000C0L
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable);
DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD milliseconds, BOOL alertable);

// Handles.
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
#define HANDLE_FLAG_INHERIT 0x00000001
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x00000002

BOOL CloseHandle(HANDLE handle);
// Only the current process: the pseudo handles (GetCurrentThread, GetCurrentProcess) become real
// handles; a real handle gets a second handle on the same object.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, HANDLE* targetHandle,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);
BOOL GetHandleInformation(HANDLE handle, DWORD* flags);
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
