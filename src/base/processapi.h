// The process-enumeration functions, loaded on demand by whoever lists processes: the
// process-status group and the tool-help group, each with the library that holds it. The
// functions are this program's own (the platform's /proc readers), so the library handle of each
// group is the program's module.
#pragma once

#include <platform/processlist.h>
#include <platform/types.h>

struct ProcessApiTable {
  DWORD (*GetModuleFileNameExA)(HANDLE, HMODULE, LPSTR, DWORD);
  BOOL (*EnumProcessModules)(HANDLE, HMODULE*, DWORD, DWORD*);
  BOOL (*EnumProcesses)(DWORD*, DWORD, DWORD*);
  BOOL (*GetModuleInformation)(HANDLE, HMODULE, LPMODULEINFO, DWORD);
  HANDLE (*CreateToolhelp32Snapshot)(DWORD, DWORD);
  BOOL (*Process32First)(HANDLE, LPPROCESSENTRY32);
  BOOL (*Process32Next)(HANDLE, LPPROCESSENTRY32);
  BOOL (*Module32First)(HANDLE, LPMODULEENTRY32);
  BOOL (*Module32Next)(HANDLE, LPMODULEENTRY32);
  HMODULE psapi;     // "psapi.dll"
  HMODULE kernel32;  // "kernel32.dll"
  BOOL psapiLoaded;
  BOOL toolhelpLoaded;
  // 2 once a group failed to load.
  DWORD status;
};

// Each loads its library and every function of its group and sets its flag; a missing one frees
// the library again, sets the status to 2 and fails.
BOOL LoadPsapiFunctions(ProcessApiTable* table);
BOOL LoadToolhelpFunctions(ProcessApiTable* table);
// Frees the library of each group that was loaded and clears its flag and functions.
void OptionalApiFreeLibraries(ProcessApiTable* table);
