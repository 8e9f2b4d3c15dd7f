// Starting child programs, shared by CreateProcessA and the shell's execution.
#pragma once

#include <platform/process.h>

#include <string>
#include <vector>

namespace platform {

// The host file of a program name (a path, or a name searched on PATH), or the error that says
// why there is none.
bool FindHostProgram(const std::string& name, std::string* host, DWORD* error);
// A command line split as the platform's C runtime splits it.
std::vector<std::string> SplitProgramArguments(const char* line);
// Starts `host` with exactly these arguments (no shell in between) and fills the handles; FALSE
// with the last error set when it cannot start.
BOOL SpawnProgram(const std::string& host, std::vector<std::string> arguments, const char* currentDirectory,
                  bool inheritHandles, PROCESS_INFORMATION* processInformation);
// TerminateProcess of a process opened by id: SIGTERM, then SIGKILL when it has not ended after two
// seconds; only processes of this user. *handled is false when the handle is no such process.
BOOL TerminateOpenedProcess(HANDLE process, UINT exitCode, BOOL* handled);

}  // namespace platform
