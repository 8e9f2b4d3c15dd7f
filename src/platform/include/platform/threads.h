// Threads: creation, ids, exit codes, priorities (kept, without effect), Sleep and thread-local
// storage. The current thread and process have pseudo handles as on the platform.
//
// Thread ids are the kernel's thread ids (32-bit, stable for the thread's life); the process id is
// getpid(). A thread handle is signalled when its thread ends. Stands on sync.h (handles, waits),
// clock.h (Sleep) and pthreads.
#pragma once

#include <platform/sync.h>
#include <platform/types.h>

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
#define STILL_ACTIVE 259L

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)

#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000

HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId);
// The C runtime's form: the same thread, with the handle as an integer (0 on failure, errno set).
UINT_PTR _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*), void* argument,
                        unsigned initFlag, unsigned* threadId);
// Ends the calling thread with `exitCode` (unwinding its stack).
[[noreturn]] void ExitThread(DWORD exitCode);
[[noreturn]] void _endthreadex(unsigned exitCode);
// Not supported: fails with ERROR_NOT_SUPPORTED.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// Starts a thread made with CREATE_SUSPENDED; returns the previous suspend count.
DWORD ResumeThread(HANDLE thread);
// Not supported for running threads (fails with ERROR_NOT_SUPPORTED).
DWORD SuspendThread(HANDLE thread);

HANDLE GetCurrentThread();   // pseudo handle (-2)
HANDLE GetCurrentProcess();  // pseudo handle (-1)
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
DWORD GetThreadId(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);
// Names the thread for debuggers (the first 15 characters, as UTF-8).
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description);

void Sleep(DWORD milliseconds);
// Returns 0; with `alertable` it returns WAIT_IO_COMPLETION once queued APCs have run.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
BOOL SwitchToThread();

// Asynchronous procedure calls: run on the target thread in its next alertable wait.
using PAPCFUNC = void (*)(ULONG_PTR parameter);
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data);

// Thread-local storage.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
