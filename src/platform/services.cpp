// Service records in the registry store; see services.h.
#include <fcntl.h>
#include <platform/registry.h>
#include <platform/services.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_internal.h"

#ifndef ERROR_BAD_EXE_FORMAT
// ERROR_BAD_EXE_FORMAT is what SpawnErrorCode returns for ENOEXEC; the guard keeps a definition
// the headers may already bring.
#define ERROR_BAD_EXE_FORMAT 193L
#endif

namespace {

// What a handle stands for: its kind and, for a service, its name. No registry key or state is
// kept here, so calls on a service reopen its key by name, and two handles to one service see the
// same stored state.
struct ServiceHandle {
  bool manager = false;
  std::string name;
};

// Guards Handles() and g_next. It is allocated once and never destroyed, so a call made while
// static objects are torn down at exit still finds a usable mutex.
std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<ULONG_PTR, ServiceHandle>& Handles() {
  static auto* handles = new std::map<ULONG_PTR, ServiceHandle>;
  return *handles;
}
// The next handle value, changed only under Lock(). Values go 0x2000, 0x2004 and so on and are not
// handed out again after a close, so a stale handle fails in Lookup instead of reaching another
// record.
ULONG_PTR g_next = 0x2000;

constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";

SC_HANDLE NewHandle(ServiceHandle record) {
  std::lock_guard<std::mutex> guard(Lock());
  const ULONG_PTR value = g_next;
  g_next += 4;
  Handles()[value] = std::move(record);
  return reinterpret_cast<SC_HANDLE>(value);
}

// A handle of the wrong kind is refused like an unknown one, so a service handle can't be used
// where a manager is needed. The record is copied out under the lock; the caller can go on with
// its copy if another thread closes the handle meanwhile.
bool Lookup(SC_HANDLE handle, bool manager, ServiceHandle* out) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Handles().find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == Handles().end() || it->second.manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *out = it->second;
  return true;
}

std::string KeyPath(const std::string& name) {
  return std::string(kServices) + "\\" + name;
}

// The service's key, or null with ERROR_SERVICE_DOES_NOT_EXIST (also for one marked for deletion).
HKEY OpenService(const std::string& name, bool* marked = nullptr) {
  HKEY key = nullptr;
  // An empty name is refused before the store is asked, because KeyPath would then name no
  // service. The caller owns the key returned and must close it with RegCloseKey.
  if (name.empty() ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Without a ZelccDeleted value the zero stays, which means not marked. A marked service still
  // yields its key; the mark goes out through the pointer, for callers such as StartServiceA to
  // act on.
  DWORD deleted = 0, size = sizeof deleted;
  RegQueryValueExA(key, "ZelccDeleted", nullptr, nullptr, reinterpret_cast<BYTE*>(&deleted), &size);
  if (marked) *marked = deleted != 0;
  return key;
}

// The result of the query is not looked at: a missing value reads as 0, the same as a stored 0.
// CurrentState and LiveProcess count on that for records that were never started.
DWORD ReadDword(HKEY key, const char* name) {
  DWORD value = 0, size = sizeof value;
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  return value;
}

void WriteDword(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::string ReadText(HKEY key, const char* name) {
  char text[2048] = {};
  // One byte is held back so that the zeroed buffer stays terminated even if the stored text has
  // no terminator. Text that doesn't fit in 2047 bytes makes the query fail and comes back empty.
  DWORD size = sizeof text - 1;
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS) return {};
  return std::string(text, strnlen(text, sizeof text - 1));
}

void WriteText(HKEY key, const char* name, const std::string& text) {
  // The stored size counts the terminator, as REG_SZ expects; ReadText drops it again with
  // strnlen.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
}

// The start time of a process (clock ticks since boot, field 22 of its stat line), 0 when it is
// gone or has ended and waits to be reaped. With the pid it names one process: a pid taken again by
// a later process has another start time.
unsigned long long StartTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(file, line)) return 0;
  // The program name in field 2 stands in parentheses and may itself hold spaces or parentheses,
  // so splitting starts after the last one. In "12 (a) b) S 1" the state is then read correctly as
  // S.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return 0;
  std::string skipped;
  // The state was field 3, so this skips the 18 fields from 4 to 21 and leaves the stream at field
  // 22.
  for (int field = 4; field < 22; ++field) fields >> skipped;
  unsigned long long ticks = 0;
  fields >> ticks;
  return ticks;
}

// The service's process as the store keeps it: alive when the pid still names the process started.
pid_t LiveProcess(HKEY key) {
  const pid_t pid = static_cast<pid_t>(ReadDword(key, "ZelccPid"));
  const std::string started = ReadText(key, "ZelccStarted");
  // Both halves of the identity are needed; a pid without its start time can't be told from a
  // reused one.
  if (pid <= 0 || started.empty()) return 0;
  // If the store holds pid 812 with "5000" and pid 812 now started at 9000, the texts differ and
  // the service counts as gone.
  return std::to_string(StartTicks(pid)) == started ? pid : 0;
}

// The kept state: a service marked running whose process has gone is stopped now.
DWORD CurrentState(HKEY key) {
  // Only running and stopped exist here; any stored state other than SERVICE_RUNNING is reported
  // as stopped.
  if (ReadDword(key, "ZelccState") != SERVICE_RUNNING) return SERVICE_STOPPED;
  if (LiveProcess(key)) return SERVICE_RUNNING;
  // Nothing watches the process, so its end is noticed and recorded on the next look. Even a plain
  // status query can therefore write, and the key must be open for writing.
  WriteDword(key, "ZelccState", SERVICE_STOPPED);
  WriteDword(key, "ZelccPid", 0);
  return SERVICE_STOPPED;
}

void FillStatus(HKEY key, SERVICE_STATUS* status, DWORD* processId = nullptr) {
  // This has to come before the pid is read, since it clears ZelccPid when the process has gone.
  const DWORD state = CurrentState(key);
  if (processId) *processId = state == SERVICE_RUNNING ? ReadDword(key, "ZelccPid") : 0;
  if (!status) return;
  *status = SERVICE_STATUS{};
  status->dwServiceType = ReadDword(key, "Type");
  status->dwCurrentState = state;
  status->dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// Turns the errno of a failed exec into the error code that StartServiceA reports. An errno not
// listed falls into the memory error.
DWORD SpawnErrorCode(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Starts the service's program as a process of its own, detached from this one (a new session,
// its parent the system's reaper, no descriptor of ours but /dev/null as its standard three), so
// that it outlives the program that started it, as a service does. Its pid, or 0 with the error.
pid_t LaunchDetached(const std::string& commandLine, DWORD* error) {
  std::vector<std::string> arguments = platform::SplitProgramArguments(commandLine.c_str());
  std::string host;
  if (arguments.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  if (!platform::FindHostProgram(arguments[0], &host, error)) return 0;
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must stay unchanged until exec. The array is
  // built before fork because allocating memory in the child is not async-signal-safe.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The close-on-exec flag belongs to this descriptor alone: the copies made by dup2 don't have
  // it, so 0, 1 and 2 stay open in the service.
  const int nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2];
  if (nullDevice < 0 || pipe2(report, O_CLOEXEC) != 0) {
    if (nullDevice >= 0) close(nullDevice);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  // Between fork and exec only async-signal-safe calls: the middle process reports the service's
  // pid, the service reports the errno of a failed exec; the pipe closes at a successful exec.
  const pid_t middle = fork();
  if (middle == 0) {
    // The middle process leads the new session and the service is forked after it, so the service
    // is not a session leader and can't gain a controlling terminal just by opening one.
    setsid();
    const pid_t service = fork();
    if (service == 0) {
      // The signal mask and ignored signals survive exec, so both are reset or the service would
      // inherit this program's choices. A blocked SIGTERM, for one, would defeat EndProcess.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction standard;
      std::memset(&standard, 0, sizeof standard);
      standard.sa_handler = SIG_DFL;
      // sigaction refuses SIGKILL and SIGSTOP, which can't be changed anyway, so its result is not
      // needed.
      for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
      dup2(nullDevice, 0);
      dup2(nullDevice, 1);
      dup2(nullDevice, 2);
      const int keep = report[1];
      // Closes everything above 2 except the reporting end. With keep at 7 that is 3 to 6 and then
      // 8 upwards; with keep at 3 the lower range would be empty, so it is skipped.
      if (keep > 3) close_range(3, static_cast<unsigned>(keep - 1), 0);
      close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
      execv(host.c_str(), argv.data());
      // Reached only when execv failed. errno is saved at once, before write can change it.
      const int failure = errno;
      (void)!write(keep, &failure, sizeof failure);
      _exit(127);
    }
    // A failed second fork is sent as a negative errno, which the reader below tells from a pid by
    // its sign.
    const int sent = service > 0 ? static_cast<int>(service) : -errno;
    (void)!write(report[1], &sent, sizeof sent);
    _exit(0);
  }
  // The parent's write end must be closed before reading, or the pipe would never reach end of
  // file and a successful start would block here.
  close(report[1]);
  close(nullDevice);
  pid_t pid = 0;
  if (middle < 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    // Reaps the middle process so that it leaves no zombie; a signal that interrupts the wait just
    // repeats it. It exits straight after its report, so the wait is short.
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int sent = 0, failure = 0;
    // The second read below waits for the outcome of exec: a whole int is the errno of a failure,
    // while end of file means that exec closed the last write end and the pid can be returned.
    if (read(report[0], &sent, sizeof sent) != sizeof sent || sent <= 0) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (read(report[0], &failure, sizeof failure) == sizeof failure) {
      *error = SpawnErrorCode(failure);
    } else {
      pid = static_cast<pid_t>(sent);
    }
  }
  close(report[0]);
  return pid;
}

// Ends the service's process: SIGTERM, then up to 10,000 ms for it to go. False when it stays.
bool EndProcess(pid_t pid) {
  // Nothing to end counts as success, including pid 0, which ControlService passes when
  // LiveProcess finds the process gone. Stopping here also keeps kill from getting pid 0, which
  // would signal the whole process group.
  const unsigned long long started = StartTicks(pid);
  if (!started) return true;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000);
  // Comparing start times ends the wait when the process is gone, is a zombie (0) or has had its
  // pid reused.
  while (StartTicks(pid) == started) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR, DWORD) {
  // Only the local machine is served, given as null or an empty name. The database name and the
  // access rights asked for are ignored.
  if (machineName && *machineName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return NewHandle(ServiceHandle{true, {}});
}

// Makes the service's key and fills it with a stopped record; nothing is launched until
// StartServiceA. The unnamed parameters, among them the access rights, dependencies and account,
// are ignored.
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPathName, LPCSTR, LPDWORD, LPCSTR, LPCSTR,
                         LPCSTR) {
  ServiceHandle owner;
  if (!Lookup(manager, true, &owner)) return nullptr;
  if (!serviceName || !*serviceName || !binaryPathName || !*binaryPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, KeyPath(serviceName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // RegCreateKeyExA also succeeds on a key that is already there. The disposition is the only sign
  // of it, and returning here keeps the existing service's values from being overwritten.
  if (disposition == REG_OPENED_EXISTING_KEY) {
    const bool marked = ReadDword(key, "ZelccDeleted") != 0;
    RegCloseKey(key);
    SetLastError(marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // Without a display name the service name is shown in its place.
  const std::string display = displayName ? displayName : serviceName;
  RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(display.c_str()),
                 static_cast<DWORD>(display.size() + 1));
  RegSetValueExA(key, "ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(binaryPathName),
                 static_cast<DWORD>(std::char_traits<char>::length(binaryPathName) + 1));
  WriteDword(key, "Type", serviceType);
  WriteDword(key, "Start", startType);
  WriteDword(key, "ErrorControl", errorControl);
  WriteDword(key, "ZelccState", SERVICE_STOPPED);
  RegCloseKey(key);
  return NewHandle(ServiceHandle{false, serviceName});
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD) {
  ServiceHandle owner;
  if (!Lookup(manager, true, &owner)) return nullptr;
  bool marked = false;
  // A null name becomes an empty one, which OpenService refuses, so serviceName is not null once
  // the handle is made below. The key is opened just to prove that the service exists.
  HKEY key = OpenService(serviceName ? serviceName : "", &marked);
  if (!key) return nullptr;
  RegCloseKey(key);
  return NewHandle(ServiceHandle{false, serviceName});
}

// Starts the program in ImagePath and records its process. The start arguments are ignored; the
// program gets only those in its command line.
BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  bool marked = false;
  HKEY key = OpenService(record.name, &marked);
  if (!key) return FALSE;
  BOOL ok = FALSE;
  if (marked) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
  } else if (CurrentState(key) == SERVICE_RUNNING) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
  } else {
    DWORD error = 0;
    const pid_t pid = LaunchDetached(ReadText(key, "ImagePath"), &error);
    if (!pid) {
      SetLastError(error);
    } else {
      // The pid and start time are stored before the state. A reader that saw SERVICE_RUNNING
      // first would find no matching process, and CurrentState would put the service back to
      // stopped.
      WriteDword(key, "ZelccPid", static_cast<DWORD>(pid));
      WriteText(key, "ZelccStarted", std::to_string(StartTicks(pid)));
      WriteDword(key, "ZelccState", SERVICE_RUNNING);
      ok = TRUE;
    }
  }
  RegCloseKey(key);
  return ok;
}

// Only stop and interrogate are accepted. Interrogate changes nothing and just needs a running
// service; stop blocks until the process has ended or EndProcess gives up.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  HKEY key = OpenService(record.name);
  if (!key) return FALSE;
  BOOL ok = FALSE;
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) {
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
  } else if (CurrentState(key) != SERVICE_RUNNING) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
  } else if (control == SERVICE_CONTROL_STOP && !EndProcess(LiveProcess(key))) {
    // The stored state stays running after a timeout, so a later stop can try again.
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
  } else {
    if (control == SERVICE_CONTROL_STOP) {
      WriteDword(key, "ZelccState", SERVICE_STOPPED);
      WriteDword(key, "ZelccPid", 0);
    }
    ok = TRUE;
  }
  // Done last, so that a stop reports the stopped state just written. It also fills the status
  // when the control was refused.
  FillStatus(key, status);
  RegCloseKey(key);
  return ok;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  HKEY key = OpenService(record.name);
  if (!key) return FALSE;
  FillStatus(key, status);
  RegCloseKey(key);
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  // The size is given before any check, so a caller can pass a null buffer to learn how much it
  // needs.
  if (needed) *needed = sizeof(SERVICE_STATUS_PROCESS);
  if (level != SC_STATUS_PROCESS_INFO) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  HKEY key = OpenService(record.name);
  if (!key) return FALSE;
  SERVICE_STATUS status;
  DWORD processId = 0;
  FillStatus(key, &status, &processId);
  RegCloseKey(key);
  // Built in a local and copied as bytes, because the caller's byte buffer need not be aligned for
  // the structure. Fields not set here go out as zero.
  SERVICE_STATUS_PROCESS out{};
  out.dwServiceType = status.dwServiceType;
  out.dwCurrentState = status.dwCurrentState;
  out.dwControlsAccepted = status.dwControlsAccepted;
  out.dwProcessId = processId;
  std::memcpy(buffer, &out, sizeof out);
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  bool marked = false;
  HKEY key = OpenService(record.name, &marked);
  if (!key) return FALSE;
  if (marked) {
    RegCloseKey(key);
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // Values first, then the key: a service keeps no sub-keys here.
  RegCloseKey(key);
  // The key is deleted by name under its parent, which is why the parent is opened. Handles to the
  // service stay in the table until closed, but OpenService finds no key for them once it is
  // deleted.
  HKEY services = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServices, 0, KEY_ALL_ACCESS, &services) == ERROR_SUCCESS) {
    RegDeleteKeyA(services, record.name.c_str());
    RegCloseKey(services);
  }
  return TRUE;
}

// Takes both kinds of handle and drops only the table entry; the stored record and a running
// process are untouched. Closing the same handle twice fails the second time.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard<std::mutex> guard(Lock());
  if (!Handles().erase(reinterpret_cast<ULONG_PTR>(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
