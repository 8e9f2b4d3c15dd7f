// ShellExecuteExA: documents and URLs open with the desktop's handler (xdg-open), programs start
// directly. Every target reaches the child as one argument of its argument vector, so nothing in
// a link or a file name is ever read by a shell.
#include <platform/files.h>
#include <platform/kernel_object.h>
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
  info->hProcess = nullptr;
  auto answer = [info](intptr_t value) { info->hInstApp = reinterpret_cast<HINSTANCE>(value); };
  const char* verb = info->lpVerb && *info->lpVerb ? info->lpVerb : "open";
  const bool open = strcasecmp(verb, "open") == 0;
  const bool edit = strcasecmp(verb, "edit") == 0;
  const bool explore = strcasecmp(verb, "explore") == 0;
  const bool runas = strcasecmp(verb, "runas") == 0;
  // Running as another user needs a password prompt we do not have; a process that already runs
  // as the administrator simply opens the file.
  if (runas && geteuid() != 0) {
    platform::LogUnsupported("ShellExecuteExA", "the verb \"runas\" for a process that is not the administrator");
    answer(SE_ERR_ACCESSDENIED);
    return Fail(ERROR_NOT_SUPPORTED);
  }
  if (!open && !edit && !explore && !runas) {
    answer(SE_ERR_NOASSOC);
    return Fail(ERROR_NOT_SUPPORTED);
  }
  std::string host;
  std::vector<std::string> arguments;
  DWORD error = ERROR_FILE_NOT_FOUND;
  const std::string file = info->lpFile;
  const bool url = IsUrl(file.c_str());
  const std::string path = platform::HostPath(file.c_str());
  // Programs run for "open" (and "runas"): a program file, or a bare name found on the PATH.
  bool program = false;
  if ((open || runas) && !url) {
    struct stat st;
    if (IsProgram(path)) {
      host = path;
      program = true;
    } else if (file.find_first_of("\\/") == std::string::npos && stat(path.c_str(), &st) != 0) {
      program = platform::FindHostProgram(file, &host, &error);
    }
  }
  if (program) {
    arguments.push_back(file);
    if (info->lpParameters && *info->lpParameters)
      for (std::string& a : platform::SplitProgramArguments(info->lpParameters)) arguments.push_back(std::move(a));
  } else {
    if (!url) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) {
        answer(SE_ERR_FNF);
        return Fail(ERROR_FILE_NOT_FOUND);
      }
      if (explore && !S_ISDIR(st.st_mode)) {
        answer(SE_ERR_NOASSOC);
        return Fail(ERROR_NO_ASSOCIATION);
      }
    } else if (explore) {
      answer(SE_ERR_NOASSOC);
      return Fail(ERROR_NO_ASSOCIATION);
    }
    if (!platform::FindHostProgram("xdg-open", &host, &error)) {
      answer(SE_ERR_NOASSOC);
      return Fail(ERROR_NO_ASSOCIATION);
    }
    arguments.push_back("xdg-open");
    arguments.push_back(url ? file : path);
  }
  PROCESS_INFORMATION process{};
  if (!platform::SpawnProgram(host, std::move(arguments), info->lpDirectory, false, &process)) return FALSE;
  CloseHandle(process.hThread);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = process.hProcess;
  else
    CloseHandle(process.hProcess);
  answer(33);  // above 32: success
  return TRUE;
}
