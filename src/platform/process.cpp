// Command line, module file name, environment, child processes, exit and debug output.
#include <platform/files.h>
#include <platform/kernel_object.h>
#include <platform/process.h>
#include <platform/system.h>
#include <platform/terminal.h>
#include <platform/text.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "process_internal.h"

#include <platform/sanitizers.h>
#if defined(ZELCC_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

// Carries the Win32 process, command-line and environment calls over to Linux by way of /proc, the
// C environment and posix_spawn. CreateProcessA finds the host file and splits the arguments, then
// SpawnProgram starts the child and a detached thread that waits for it, stores its exit code and
// wakes whoever waits on its handles. Three locks divide the shared state: one for the built
// command line, one for the environment, and the platform's WaitLock() for a child's state. Text
// is handled in CP_ACP bytes, and the wide calls convert at their edges.
extern char** environ;

namespace {

// Allocated once and never destroyed, so a thread still running while the process exits can lock
// it. It covers reads, changes and the spawn's use of `environ`.
std::mutex& EnvironmentLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// The command line in both widths. GetCommandLineA and GetCommandLineW hand out pointers into
// these strings, so they have to stay put once built; `set` tells EnsureLine that there is nothing
// left to build.
struct CommandLine {
  std::mutex lock;
  bool set = false;
  std::string narrow;
  std::u16string wide;
};

CommandLine& Line() {
  static auto* line = new CommandLine;
  return *line;
}

// Quotes one argument so that the platform's C runtime splits it back unchanged.
std::string QuoteArgument(const std::string& argument) {
  // Backslashes alone need no quoting, since the splitter takes them literally unless a quote
  // follows. An empty argument does need it, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  // Counts the backslashes held back until the next character shows whether they must be doubled.
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the run and adds one more to escape the quote itself: a\"b has a run of one, so
      // three backslashes go out before the quote, and the result is "a\\\"b".
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::u16string Widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // the result has exactly n units.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(LPCWSTR text) {
  if (!text || !*text) return {};
  // With a length of -1 the count includes the terminator, which the resize below cuts off again.
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

// Rebuilds both forms from the arguments. The caller holds the line's lock.
void SetLine(const std::vector<std::string>& arguments) {
  CommandLine& line = Line();
  line.narrow.clear();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) line.narrow += ' ';
    line.narrow += QuoteArgument(arguments[i]);
  }
  line.wide = Widen(line.narrow);
  line.set = true;
}

// Builds the line at first use from what the kernel keeps, unless SetProcessCommandLine has
// already set it. The entries in /proc/self/cmdline each end in a NUL, so splitting there also
// keeps empty arguments.
CommandLine& EnsureLine() {
  CommandLine& line = Line();
  std::lock_guard<std::mutex> guard(line.lock);
  if (!line.set) {
    std::vector<std::string> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    SetLine(arguments);
  }
  return line;
}

std::string ExecutablePath() {
  std::string path(4096, '\0');
  // readlink writes no terminator; the returned count is the only mark of the path's end, and a
  // path beyond the buffer's 4096 bytes is cut there.
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<size_t>(n));
  // Callers expect the platform's separators: /opt/app/run is reported as \opt\app\run.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Only its address matters: it serves as a unique, non-null module handle for the running program.
int g_executableModule;

HMODULE ExecutableModule() {
  return reinterpret_cast<HMODULE>(&g_executableModule);
}

// The value of `name`, matched exactly, else without regard to case. Caller holds the lock.
const char* FindVariable(const std::string& name) {
  // Names differing only in case can stand side by side in this environment, so the exact spelling
  // wins before the looser search. The result points into the environment itself; copy it before
  // releasing the lock.
  if (const char* exact = std::getenv(name.c_str())) return exact;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq && static_cast<size_t>(eq - *entry) == name.size() && _strnicmp(*entry, name.c_str(), name.size()) == 0) {
      return eq + 1;
    }
  }
  return nullptr;
}

// Copies `text` into a buffer of `size` characters the way the platform's Get* functions do:
// the length when it fits, else the size needed with the terminator.
template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  // The buffer stays untouched when the text does not fit. For "abc", a size of 4 gives 3 and a
  // size of 3 gives 4, so a result at or above `size` means that nothing was copied.
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  if (text.empty()) SetLastError(ERROR_SUCCESS);  // tells an empty value from a missing one
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = Char{};
  return static_cast<DWORD>(text.size());
}

// Replaces each %name% by its value, in one pass: a value that itself holds percent signs is not
// expanded again. The caller holds EnvironmentLock(), as FindVariable needs it.
std::string Expand(const std::string& source) {
  std::string out;
  size_t i = 0;
  while (i < source.size()) {
    if (source[i] != '%') {
      out += source[i++];
      continue;
    }
    const size_t close = source.find('%', i + 1);
    // A percent sign without a partner is plain text, and so is the rest of the string.
    if (close == std::string::npos) {
      out.append(source, i, std::string::npos);
      break;
    }
    const std::string name = source.substr(i + 1, close - i - 1);
    const char* value = name.empty() ? nullptr : FindVariable(name);
    if (value) {
      out += value;
    } else {
      // An unknown name stays as written, with both its percent signs; "%%" has an empty name and
      // stays as well.
      out.append(source, i, close - i + 1);
    }
    // The closing sign is used up even when the name was unknown, so it cannot open the next name.
    i = close + 1;
  }
  return out;
}

// A child process; signalled once it has ended and been reaped.
class ProcessObject final : public platform::KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) const override { return ended; }

  pid_t pid = 0;
  // Guarded by WaitLock().
  bool ended = false;
  // Set by TerminateProcess; tells WatchChild to keep the exit code chosen there instead of the
  // one the killing signal would give.
  bool terminated = false;
  DWORD exitCode = STILL_ACTIVE;
};

// The child's main thread: it ends with the process.
class ProcessThreadObject final : public platform::KernelObject {
 public:
  explicit ProcessThreadObject(std::shared_ptr<ProcessObject> owner) : process(std::move(owner)) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) const override { return process->ended; }

  // Shared ownership keeps the process state alive for a thread handle that outlives the process
  // handle. Nothing points back, so the two form no cycle.
  std::shared_ptr<ProcessObject> process;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The arguments behind the program name, split as the platform's C runtime splits them: 2n
// backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n and a literal quote,
// other backslashes are literal, and "" inside quotes is a literal quote.
std::vector<std::string> SplitArguments(const char* p) {
  std::vector<std::string> out;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    std::string argument;
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
      if (*p == '\\') {
        size_t count = 0;
        while (*p == '\\') {
          ++count;
          ++p;
        }
        // Only a run that ends at a quote is halved. In a\\"b c" d the two backslashes give one,
        // and the quote, left in place because the count is even, opens the quoted part in the
        // next round. The results are a\b c and d.
        if (*p == '"') {
          argument.append(count / 2, '\\');
          if (count % 2) {
            argument += '"';
            ++p;
          }
        } else {
          argument.append(count, '\\');
        }
        continue;
      }
      if (*p == '"') {
        // Looking at p[1] stays within the string, as *p is a quote and so not the terminator.
        if (quoted && p[1] == '"') {
          argument += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
        continue;
      }
      argument += *p++;
    }
    // Reached for "" too, which gives an empty argument rather than none.
    out.push_back(argument);
  }
  return out;
}

bool HasSeparator(const std::string& name) {
  // A drive prefix such as C: also counts as a path, so the name is not searched for in PATH.
  return name.find_first_of("\\/") != std::string::npos || (name.size() > 1 && name[1] == ':');
}

bool HasExtension(const std::string& name) {
  const size_t slash = name.find_last_of("\\/");
  const size_t dot = name.find_last_of('.');
  // A dot in a folder name does not count: in a.b/tool the dot is at 1 and the last separator at
  // 3, so the name has no extension.
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The host file of a program name, or the error that explains why there is none.
bool FindProgram(const std::string& name, std::string* host, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  if (name.empty()) return false;
  std::vector<std::string> candidates;
  auto add = [&](const std::string& path) {
    candidates.push_back(path);
    // The name as given comes before its .exe form, and both are tried in one folder before the
    // next folder is looked at.
    if (!HasExtension(name)) candidates.push_back(path + ".exe");
  };
  if (HasSeparator(name)) {
    add(platform::HostPath(name.c_str()));
  } else {
    const char* path = std::getenv("PATH");
    std::string list = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
      const size_t colon = list.find(':', start);
      std::string folder = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // Empty entries in the list are skipped, so they do not stand for the current folder here.
      if (!folder.empty()) add(folder + "/" + name);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const std::string& candidate : candidates) {
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || access(candidate.c_str(), X_OK) != 0) {
      *error = ERROR_ACCESS_DENIED;
      // The search goes on, since a later candidate may still run. If none does, the access error
      // stays in place, telling a file or folder that exists but cannot be run from a name that
      // matches nothing.
      continue;
    }
    *host = candidate;
    return true;
  }
  return false;
}

// Maps the error number that posix_spawn returns; the cases named here are those where a caller
// may want to know why the program did not start.
DWORD SpawnError(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ErrorFromErrno(error);
  }
}

// Waits for the child to end, takes its status while it is still a zombie (so its id cannot be
// reused under TerminateProcess), then reaps it and signals both handles.
void WatchChild(std::shared_ptr<ProcessObject> process, std::shared_ptr<ProcessThreadObject> thread) {
  siginfo_t info{};
  int rc;
  do {
    // WNOWAIT leaves the zombie in place, so the id still belongs to this child until the lock
    // below is held.
    rc = waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  // Taking the status, reaping and setting `ended` form one step under this lock. TerminateProcess
  // checks `ended` and sends its signal under the same lock, so it cannot signal an id that has
  // already been given back.
  std::lock_guard<std::mutex> guard(platform::WaitLock());
  if (!process->terminated) {
    if (rc != 0) {
      process->exitCode = 0xFFFFFFFF;  // reaped by someone else: the status is lost
    } else if (info.si_code == CLD_EXITED) {
      process->exitCode = static_cast<DWORD>(info.si_status);
    } else {
      // Ended by a signal: 128 plus its number, as shells report it, so SIGKILL (9) gives 137.
      process->exitCode = 128 + static_cast<DWORD>(info.si_status);
    }
  }
  // The child is known to have ended, so this returns at once and does not hold up others that
  // want the lock.
  if (rc == 0) waitpid(process->pid, nullptr, WNOHANG);
  process->ended = true;
  platform::WakeWaiters(*process);
  platform::WakeWaiters(*thread);
}

// Sets the last error and gives false, which turns into FALSE in the BOOL functions, so a failing
// path is a single return statement.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

// Replaces the line that EnsureLine would read from /proc. Call it before anything asks for the
// command line, as pointers handed out earlier lead into the strings rewritten here. A null entry
// becomes an empty argument.
void SetProcessCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  CommandLine& line = Line();
  std::lock_guard<std::mutex> guard(line.lock);
  SetLine(arguments);
}

LPSTR GetCommandLineA() {
  return EnsureLine().narrow.data();
}

LPWSTR GetCommandLineW() {
  return EnsureLine().wide.data();
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  // Only the program itself has a handle; every named module is reported as not found.
  if (!moduleName) return ExecutableModule();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return ExecutableModule();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (module && module != ExecutableModule()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::string path = ExecutablePath();
  if (size == 0 || !fileName) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Unlike the environment calls, this one fills the buffer with as much as fits, terminates it
  // and returns `size`: a 10-character path and a size of 5 give 4 characters, a terminator and
  // the result 5.
  if (path.size() + 1 > size) {
    path.copy(fileName, size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(fileName, path.size());
  fileName[path.size()] = '\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (module && module != ExecutableModule()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Widened before any length is compared, so `size` and the result count UTF-16 units, not bytes.
  const std::u16string path = Widen(ExecutablePath());
  if (size == 0 || !fileName) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    path.copy(fileName, size - 1);
    fileName[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(fileName, path.size());
  fileName[path.size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name || !*name) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::string value;
  {
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    const char* found = FindVariable(name);
    if (!found) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    // Copied while the lock is held, because a later change to the variable may free or overwrite
    // the text that `found` points to.
    value = found;
  }
  return CopyOut(value, buffer, size);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const std::string narrowName = Narrow(name);
  std::string value;
  {
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    // A null name narrows to an empty one, so both end up as a variable that is not found.
    const char* found = narrowName.empty() ? nullptr : FindVariable(narrowName);
    if (!found) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    value = found;
  }
  return CopyOut(Widen(value), buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!name || !*name || std::strchr(name, '=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(EnvironmentLock());
  // A null value removes the variable, while an empty string keeps it with an empty value.
  // Removing one that does not exist succeeds.
  const int rc = value ? setenv(name, value, 1) : unsetenv(name);
  if (rc != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  const std::string narrowName = Narrow(name);
  const std::string narrowValue = Narrow(value);
  // The null is passed on as such: Narrow turns it into an empty string, which would set the
  // variable instead of removing it.
  return SetEnvironmentVariableA(narrowName.c_str(), value ? narrowValue.c_str() : nullptr);
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string expanded;
  {
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    expanded = Expand(source);
  }
  // The result counts the terminator whether or not the text was copied, so "abc" gives 4 either
  // way; a caller compares it with `size` to learn whether the buffer was filled.
  const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination && size >= needed) {
    expanded.copy(destination, expanded.size());
    destination[expanded.size()] = '\0';
  }
  return needed;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string expanded;
  {
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    expanded = Widen(Expand(Narrow(source)));
  }
  const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination && size >= needed) {
    expanded.copy(destination, expanded.size());
    destination[expanded.size()] = u'\0';
  }
  return needed;
}

void ExitProcess(UINT exitCode) {
  // The quick exit below does not write out buffered stdio output, so it is flushed here.
  std::fflush(nullptr);
#if defined(ZELCC_LEAK_CHECKED)
  // The leak checker runs at exit(), which a quick exit skips: it looks now, while what the
  // program still holds is still held, and ends the process with its own code on a leak.
  __lsan_do_leak_check();
#endif
  // No destructors or atexit handlers run (other threads may still be at work); the handlers
  // registered with at_quick_exit do.
  std::quick_exit(static_cast<int>(exitCode));
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  // The caller states the size of its structure, and nothing is written to one that is too small.
  // A larger one is accepted, but only the fields of this basic form are filled.
  if (info->dwOSVersionInfoSize < sizeof *info) return Fail(ERROR_INSUFFICIENT_BUFFER);
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::strcpy(info->szCSDVersion, "Service Pack 1");
  return TRUE;
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  // Callers may log between a failed call and their look at its error, so both error values are
  // put back afterwards.
  const DWORD saved = GetLastError();
  const int savedErrno = errno;
  // ANSI text, shown in the encoding of the terminal or log that reads standard error.
  std::fputs(ZelccTerminalText(text).c_str(), stderr);
  std::fflush(stderr);
  errno = savedErrno;
  SetLastError(saved);
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  // Saved here as well, since the conversions run outside the part that OutputDebugStringA
  // protects.
  const DWORD saved = GetLastError();
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    OutputDebugStringA(narrow.c_str());
  }
  SetLastError(saved);
}

namespace platform {

bool FindHostProgram(const std::string& name, std::string* host, DWORD* error) {
  return FindProgram(name, host, error);
}

// `line` must not be null and starts behind the program name, unless the caller wants the first
// word back as an ordinary argument.
std::vector<std::string> SplitProgramArguments(const char* line) {
  return SplitArguments(line);
}

// Starts `host` with `arguments`, whose first entry is the program name the child sees, and fills
// in the two handles and ids on success. On failure the structure is left as it was.
BOOL SpawnProgram(const std::string& host, std::vector<std::string> arguments, const char* currentDirectory,
                  bool inheritHandles, PROCESS_INFORMATION* processInformation) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (currentDirectory && *currentDirectory) {
    const std::string folder = platform::HostPath(currentDirectory);
    struct stat st;
    // Checked up front so that a bad folder gets an error of its own; from the spawn it would come
    // back as an error number that SpawnError could take for a missing program.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      return Fail(ERROR_DIRECTORY);
    }
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  // Without inheritance the child gets no descriptor of ours but the standard three.
  if (!inheritHandles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A child inherits the calling thread's blocked signals and any ignored ones. It starts with
  // none blocked and all at their defaults instead; both settings take effect only through the
  // flags set below.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // These pointers lead into `arguments`, which must not change until the spawn has returned.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc;
  {
    // The environment as it stands: SetEnvironmentVariable changes it under this lock.
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    rc = posix_spawn(&pid, host.c_str(), &actions, &attributes, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so `rc` is used here and not errno.
  if (rc != 0) return Fail(SpawnError(rc));

  auto process = std::make_shared<ProcessObject>();
  process->pid = pid;
  auto thread = std::make_shared<ProcessThreadObject>(process);
  try {
    // The thread holds its own references, so the child is still reaped after the caller has
    // closed both handles. The child may even end before the handles exist; `ended` is then
    // already set for the first wait.
    std::thread(WatchChild, process, thread).detach();
  } catch (const std::system_error&) {
    // Without a watcher nobody would reap the child or signal its end, so it is killed and reaped
    // before the call fails.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  processInformation->hProcess = platform::HandleInsert(process);
  processInformation->hThread = platform::HandleInsert(thread);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  // On Linux a process's main thread has the same id as the process.
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

}  // namespace platform

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation) {
  if (!processInformation || !startupInfo || (!applicationName && (!commandLine || !*commandLine)))
    return Fail(ERROR_INVALID_PARAMETER);
  // Options that would change how the child runs are refused rather than dropped in silence. Other
  // creation flags have no effect.
  if (creationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) {
    platform::LogUnsupported("CreateProcessA", "suspended or debugged children");
    return Fail(ERROR_NOT_SUPPORTED);
  }
  if (environment) {
    platform::LogUnsupported("CreateProcessA", "an environment block");
    return Fail(ERROR_NOT_SUPPORTED);
  }
  if (startupInfo->dwFlags & STARTF_USESTDHANDLES) {
    platform::LogUnsupported("CreateProcessA", "STARTF_USESTDHANDLES");
    return Fail(ERROR_NOT_SUPPORTED);
  }

  // The program and its arguments.
  std::string host;
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::vector<std::string> arguments;
  const std::string line = commandLine ? commandLine : "";
  if (applicationName) {
    if (!FindProgram(applicationName, &host, &error)) return Fail(error);
    // With a separate program name the whole line is split, so its first word becomes the child's
    // argv[0], whatever file is run.
    arguments = line.empty() ? std::vector<std::string>{applicationName} : SplitArguments(line.c_str());
  } else {
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    std::string name;
    size_t rest = std::string::npos;
    // For a line of blanks only, `start` equals the length and this reads the string's terminator;
    // the search below then has no prefix to try and reports a file not found.
    if (line[start] == '"') {
      const size_t close = line.find('"', start + 1);
      name = line.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
      rest = close == std::string::npos ? line.size() : close + 1;
      if (!FindProgram(name, &host, &error)) return Fail(error);
    } else {
      // Unquoted: the shortest blank-delimited prefix that names a program.
      size_t end = start;
      bool found = false;
      DWORD worst = ERROR_FILE_NOT_FOUND;
      while (!found && end < line.size()) {
        // For C:\my tools\run -x the names tried are C:\my, then C:\my tools\run. Starting at end
        // + 1 moves past the blank found last, and the final try is the whole line.
        end = line.find_first_of(" \t", end + 1);
        if (end == std::string::npos) end = line.size();
        name = line.substr(start, end - start);
        found = FindProgram(name, &host, &error);
        if (!found && error != ERROR_FILE_NOT_FOUND) worst = error;  // a program that exists but cannot run
      }
      // If C:\my is a folder and no longer prefix names a program, the access error from that
      // first try is what the caller gets.
      if (!found) return Fail(worst);
      rest = end;
    }
    // The child sees the name as the line spells it, without the quotes, not the host path found
    // for it.
    arguments.push_back(name);
    for (std::string& argument : SplitArguments(line.c_str() + rest)) arguments.push_back(std::move(argument));
  }

  return platform::SpawnProgram(host, std::move(arguments), currentDirectory, inheritHandles != FALSE,
                                processInformation);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
  if (process == GetCurrentProcess()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = platform::HandleLookupAs<ProcessObject>(process);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // Either the final code or STILL_ACTIVE is read, never a half-made change. After
  // TerminateProcess the chosen code shows at once, even before the handle is signalled.
  std::lock_guard<std::mutex> guard(platform::WaitLock());
  *exitCode = object->exitCode;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == GetCurrentProcess()) ExitProcess(exitCode);
  auto object = platform::HandleLookupAs<ProcessObject>(process);
  if (!object) {
    // The handle is not one of a child started here, so TerminateOpenedProcess gets to try it;
    // `handled` tells a handle it does not know from a termination that failed.
    BOOL handled = FALSE;
    const BOOL ended = platform::TerminateOpenedProcess(process, exitCode, &handled);
    return handled ? ended : Fail(ERROR_INVALID_HANDLE);
  }
  std::lock_guard<std::mutex> guard(platform::WaitLock());
  // An ended process cannot be terminated, as on the platform.
  if (object->ended) return Fail(ERROR_ACCESS_DENIED);
  // A second call succeeds but leaves the first exit code in place. If the child has just ended by
  // itself and WatchChild is still waiting for the lock, the signal reaches only a zombie and the
  // code given here is the one reported.
  if (!object->terminated) {
    object->terminated = true;
    object->exitCode = exitCode;
    kill(object->pid, SIGKILL);
  }
  return TRUE;
}

BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size) {
  if (process != GetCurrentProcess() || !counters || size < sizeof *counters) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned long long pages = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The first two fields are the total and the resident size, both in pages: 2500 resident pages
  // of 4096 bytes make 10240000 bytes.
  const int read = fscanf(statm, "%llu %llu", &pages, &resident);
  fclose(statm);
  if (read != 2) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const unsigned long long page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  unsigned long long peakKb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The highest resident size so far, given in kB: a value of 10240 becomes 10485760 bytes
    // below. strtoull skips the blanks before the number and stops at the unit.
    if (line.compare(0, 6, "VmHWM:") == 0) peakKb = std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  *counters = {};
  counters->cb = sizeof *counters;
  counters->WorkingSetSize = static_cast<SIZE_T>(resident * page);
  // Without that line in the status file, the current size serves as the peak.
  counters->PeakWorkingSetSize = peakKb ? static_cast<SIZE_T>(peakKb * 1024) : counters->WorkingSetSize;
  counters->PagefileUsage = counters->PeakPagefileUsage = static_cast<SIZE_T>(pages * page);
  return TRUE;
}
