// ShellExecuteExA: documents and URLs open with the desktop's handler (xdg-open), programs start
// directly. Every target reaches the child as one argument of its argument vector, so nothing in
// a link or a file name is ever read by a shell.
#include <platform/files.h>
#include <platform/process.h>
#include <platform/shell.h>
#include <platform/text.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process_internal.h"

namespace {

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool HasPrefixNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

bool IsUrl(const char* file) {
  for (const char* scheme : {"http:", "https:", "mailto:", "ftp:", "file:", "www."})
    if (HasPrefixNoCase(file, scheme)) return true;
  return false;
}

bool IsProgram(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

}  // namespace

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  if (!info || info->cbSize != sizeof *info || !info->lpFile || !*info->lpFile) return Fail(ERROR_INVALID_PARAMETER);
  if (info->lpVerb && *info->lpVerb && strcasecmp(info->lpVerb, "open") != 0) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_NOASSOC));
    return Fail(ERROR_NOT_SUPPORTED);
  }
  info->hProcess = nullptr;
  std::string host;
  std::vector<std::string> arguments;
  DWORD error = ERROR_FILE_NOT_FOUND;
  const std::string file = info->lpFile;
  if (!IsUrl(file.c_str()) && IsProgram(platform::HostPath(file.c_str()))) {
    host = platform::HostPath(file.c_str());
    arguments.push_back(file);
    if (info->lpParameters && *info->lpParameters)
      for (std::string& a : platform::SplitProgramArguments(info->lpParameters)) arguments.push_back(std::move(a));
  } else {
    if (!IsUrl(file.c_str())) {
      struct stat st;
      if (stat(platform::HostPath(file.c_str()).c_str(), &st) != 0) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_FNF));
        return Fail(ERROR_FILE_NOT_FOUND);
      }
    }
    if (!platform::FindHostProgram("xdg-open", &host, &error)) {
      info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_NOASSOC));
      return Fail(ERROR_NO_ASSOCIATION);
    }
    arguments.push_back("xdg-open");
    arguments.push_back(IsUrl(file.c_str()) ? file : platform::HostPath(file.c_str()));
  }
  PROCESS_INFORMATION process{};
  if (!platform::SpawnProgram(host, std::move(arguments), info->lpDirectory, false, &process)) return FALSE;
  CloseHandle(process.hThread);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = process.hProcess;
  else
    CloseHandle(process.hProcess);
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(33));  // above 32: success
  return TRUE;
}
