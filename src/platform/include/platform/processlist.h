// Other processes: their ids, handles opened on them, their executables and loaded modules, by the
// process-status functions and by tool-help snapshots.
//
// Everything is read from /proc. A process is a thread-group leader listed there; its executable
// is /proc/PID/exe and its modules are the files it maps with execute permission (/proc/PID/maps),
// the executable first, then the others by address. A module handle of another process is the
// address where the module's first mapping starts (never dereferenced); in this process the
// executable's handle is the one GetModuleHandleA(nullptr) gives. What the kernel does not let
// this user read (another user's processes) fails with ERROR_ACCESS_DENIED, as a protected
// process does on the platform. Paths handed out use '\' as separator.
// Stands on types.h, kernel_object.h (handles) and /proc.
#pragma once

#include <platform/types.h>

#define PROCESS_TERMINATE 0x0001
#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif

// A handle on a running process for the module functions below; CloseHandle closes it. An id
// that names no process fails with ERROR_INVALID_PARAMETER; asking PROCESS_VM_READ of a process
// whose executable and maps this user cannot read fails with ERROR_ACCESS_DENIED, and so does
// asking PROCESS_TERMINATE of a process that does not run wholly as this user. Opened with
// SYNCHRONIZE the handle is signalled once the process has ended. TerminateProcess on a handle
// opened with PROCESS_TERMINATE asks the process to end (SIGTERM) and kills it (SIGKILL) when it
// has not ended two seconds later; it answers at once, and the exit code given is not the
// process's (only a child's exit code can be set).
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// The executable of an opened process (PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION), with '\' separators, or the kernel's own path with
// PROCESS_NAME_NATIVE. *size holds the buffer's size and becomes the characters written without
// the terminator; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
#define PROCESS_NAME_NATIVE 0x00000001
BOOL QueryFullProcessImageNameA(HANDLE process, DWORD flags, LPSTR exeName, PDWORD size);

// The ids of every process, as many as fit in `size` bytes; `*bytesReturned` is the bytes
// written (a full buffer may mean the list was cut).
BOOL EnumProcesses(DWORD* processIds, DWORD size, DWORD* bytesReturned);
// The process's module handles, executable first; `*bytesNeeded` is the size of the whole list.
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* bytesNeeded);
// A null module is the executable. Truncates to `size` - 1 characters and answers the characters
// copied; an unknown module fails with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR fileName, DWORD size);

struct MODULEINFO {
  LPVOID lpBaseOfDll;
  DWORD SizeOfImage;
  // From the module file's header: where the loader starts it (null when it has none).
  LPVOID EntryPoint;
};
using LPMODULEINFO = MODULEINFO*;
BOOL GetModuleInformation(HANDLE process, HMODULE module, LPMODULEINFO info, DWORD size);

// Tool-help snapshots: processes, and the modules of one process (id 0 = this process). Threads
// and heaps fail with ERROR_NOT_SUPPORTED. The snapshot is taken at once; CloseHandle frees it.
#define TH32CS_SNAPHEAPLIST 0x00000001
#define TH32CS_SNAPPROCESS 0x00000002
#define TH32CS_SNAPTHREAD 0x00000004
#define TH32CS_SNAPMODULE 0x00000008
#define TH32CS_SNAPMODULE32 0x00000010
#define TH32CS_SNAPALL (TH32CS_SNAPHEAPLIST | TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE)
#define TH32CS_INHERIT 0x80000000
#define MAX_MODULE_NAME32 255

struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  // The executable's file name without its folder (the kernel's command name when the
  // executable cannot be read).
  CHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32 = PROCESSENTRY32*;

struct MODULEENTRY32 {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  char szModule[MAX_MODULE_NAME32 + 1];
  char szExePath[MAX_PATH];
};
using LPMODULEENTRY32 = MODULEENTRY32*;

// INVALID_HANDLE_VALUE on failure. A module snapshot of a process this user cannot read fails
// with ERROR_ACCESS_DENIED, of one that does not exist with ERROR_INVALID_PARAMETER.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// dwSize must hold at least the record's size (else ERROR_BAD_LENGTH); past the last entry, or
// for a snapshot without that kind, they fail with ERROR_NO_MORE_FILES.
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Module32First(HANDLE snapshot, LPMODULEENTRY32 entry);
BOOL Module32Next(HANDLE snapshot, LPMODULEENTRY32 entry);
