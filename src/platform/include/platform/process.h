// The process: its command line, module file name, environment, exit and debug output.
//
// The command line is the one the layer was given (SetProcessCommandLine from main), else the
// one the kernel reports, joined and quoted as the platform's C runtime would split it again.
// Paths handed out use '\' as separator.
//
// Child processes are host processes started with posix_spawn: the program is found from the
// command line split as the platform's C runtime splits it, the environment is inherited, and the
// process handle is a kernel object signalled when the child ends (a watcher thread reaps it).
// Stands on types.h, sync.h, threads.h, text.h, files.h (paths) and /proc.
#pragma once

#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/types.h>

// Keeps argv as the process's command line; call once from main before other threads start.
void SetProcessCommandLine(int argc, const char* const* argv);

LPSTR GetCommandLineA();
LPWSTR GetCommandLineW();

// Null (or the handle GetModuleHandle(nullptr) gives) is the executable; other modules fail
// with ERROR_MOD_NOT_FOUND. Truncates to `size` - 1 characters and a terminator, answering
// `size` with ERROR_INSUFFICIENT_BUFFER.
HMODULE GetModuleHandleA(LPCSTR moduleName);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// Names are matched exactly, else without regard to case as on the platform.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// %NAME% references are replaced; unknown names and an unterminated '%' stay as written.
// Answers the size needed, terminator included.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// Ends the process at once (standard streams flushed; no static destructors, other threads stop).
[[noreturn]] void ExitProcess(UINT exitCode);
// To standard error; leaves the last error alone.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100
#define DEBUG_PROCESS 0x00000001
#define DEBUG_ONLY_THIS_PROCESS 0x00000002
#define CREATE_NEW_CONSOLE 0x00000010
#define CREATE_NO_WINDOW 0x08000000
#define DETACHED_PROCESS 0x00000008
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program. Without an application name the program is the command line's first
// argument; an unquoted first argument with blanks is tried prefix by prefix, as the platform
// does ("C:\Program Files\a.exe x" tries "C:\Program" first). A name with a separator is a path
// (".exe" added when the name has no extension and does not exist as given); a bare name is
// looked for along the host's PATH. Missing programs fail with ERROR_FILE_NOT_FOUND, files that
// cannot be run with ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT, a missing working folder with
// ERROR_DIRECTORY. The child gets the current environment and, without `inheritHandles`, no open
// descriptor but the standard three. Show-window and console flags have no meaning here and are
// accepted; CREATE_SUSPENDED, debugging, an environment block and standard handles fail with
// ERROR_NOT_SUPPORTED. The thread handle and id stand for the child's main thread (id = process id).
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the child runs; then its exit status, 128 + the signal number for a child
// ended by a signal, or the code given to TerminateProcess.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Kills the child (SIGKILL); its exit code becomes `exitCode`. The current-process pseudo handle
// ends this process.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Memory figures of the current process only (its pseudo handle or its own id's handle), from
// /proc/self/statm and /proc/self/status: working set = resident size, its peak = VmHWM, page-file
// usage and private usage = the virtual size; the fault and pool counts are 0.
struct PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
};
using PPROCESS_MEMORY_COUNTERS = PROCESS_MEMORY_COUNTERS*;
BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size);
