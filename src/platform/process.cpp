// Command line, module file name, environment, exit and debug output.
#include <platform/process.h>
#include <platform/text.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::mutex& EnvironmentLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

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
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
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
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(LPCWSTR text) {
  if (!text || !*text) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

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
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<size_t>(n));
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

int g_executableModule;

HMODULE ExecutableModule() {
  return reinterpret_cast<HMODULE>(&g_executableModule);
}

// The value of `name`, matched exactly, else without regard to case. Caller holds the lock.
const char* FindVariable(const std::string& name) {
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
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  if (text.empty()) SetLastError(ERROR_SUCCESS);  // tells an empty value from a missing one
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = Char{};
  return static_cast<DWORD>(text.size());
}

std::string Expand(const std::string& source) {
  std::string out;
  size_t i = 0;
  while (i < source.size()) {
    if (source[i] != '%') {
      out += source[i++];
      continue;
    }
    const size_t close = source.find('%', i + 1);
    if (close == std::string::npos) {
      out.append(source, i, std::string::npos);
      break;
    }
    const std::string name = source.substr(i + 1, close - i - 1);
    const char* value = name.empty() ? nullptr : FindVariable(name);
    if (value) {
      out += value;
    } else {
      out.append(source, i, close - i + 1);
    }
    i = close + 1;
  }
  return out;
}

}  // namespace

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
    value = found;
  }
  return CopyOut(value, buffer, size);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const std::string narrowName = Narrow(name);
  std::string value;
  {
    std::lock_guard<std::mutex> guard(EnvironmentLock());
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
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(exitCode));
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  const DWORD saved = GetLastError();
  const int savedErrno = errno;
  std::fputs(text, stderr);
  std::fflush(stderr);
  errno = savedErrno;
  SetLastError(saved);
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  const DWORD saved = GetLastError();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    OutputDebugStringA(narrow.c_str());
  }
  SetLastError(saved);
}
