// The process: its command line, module file name, environment, exit and debug output.
//
// The command line is the one the layer was given (SetProcessCommandLine from main), else the
// one the kernel reports, joined and quoted as the platform's C runtime would split it again.
// Paths handed out use '\' as separator. Stands on types.h, text.h and /proc.
#pragma once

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
