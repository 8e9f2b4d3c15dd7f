/*
 * Answers the Windows process, module and snapshot queries from /proc, and ends processes by
 * signal. OpenProcess checks the wanted rights and stores them with the id in an OpenedProcess
 * behind a handle; later calls look that object up, check the stored rights and read /proc afresh.
 * Module queries go through ReadModules, which merges the memory map into one Module per file. A
 * Snapshot instead copies its lists once, and the First and Next calls walk the copy with a cursor
 * kept in the object. The /proc helpers report failure through errno, which AccessError turns into
 * a last error, so it has to be called before errno changes.
 */
#include <dirent.h>
#include <elf.h>
#include <platform/kernel_object.h>
#include <platform/sync.h>
#include <platform/process.h>
#include <platform/processlist.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "process_internal.h"

namespace {

// Lets a caller set the last error and return in one statement; functions returning bool use it
// too, as FALSE converts to false.
BOOL ProcessListFail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::string ProcFile(DWORD pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

// A zombie still has its /proc directory and so counts as existing here, while HasEnded counts it
// as ended.
bool ProcessExists(DWORD pid) {
  return pid != 0 && access(ProcFile(pid, "").c_str(), F_OK) == 0;
}

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's path as the kernel reports it; empty (errno set) when it cannot be read.
std::string ExecutableOf(DWORD pid) {
  // readlink writes no terminator and returns the length, so the string is cut to that length
  // afterwards.
  std::string path(4096, '\0');
  const ssize_t n = readlink(ProcFile(pid, "exe").c_str(), path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

// One mapped file. The range [base, end) runs from its lowest to its highest mapping, gaps
// included.
struct Module {
  std::string path;  // with '/'
  uintptr_t base = 0;
  uintptr_t end = 0;
  HMODULE handle = nullptr;
};

// The kernel appends this to the path of a file that was unlinked while in use. sizeof counts the
// terminator, so the suffix length is sizeof kDeleted - 1, which is 10.
const char kDeleted[] = " (deleted)";

// The files the process maps with execute permission, the executable first. False (errno set)
// when the maps cannot be read.
bool ReadModules(DWORD pid, std::vector<Module>* out) {
  std::ifstream maps(ProcFile(pid, "maps"));
  if (!maps) return false;
  const std::string executable = ExecutableOf(pid);
  std::map<std::string, Module> byPath;
  std::map<std::string, bool> executes;
  std::string line;
  bool any = false;
  while (std::getline(maps, line)) {
    any = true;
    unsigned long long start = 0, end = 0;
    char perms[8] = {};
    int pathAt = 0;
    // For "1000-3000 r-xp 0000 08:01 77   /lib/a.so" the three stored fields are start, end and
    // permissions. The blank before %n skips the padding, so pathAt is the offset of "/lib/a.so".
    // Taking the rest of the line from there keeps paths that contain spaces whole. pathAt stays 0
    // when the scan stops early.
    if (sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) < 3 || pathAt <= 0) continue;
    std::string path = line.substr(static_cast<size_t>(pathAt));
    // Leaves out anonymous memory, which has no path, and kernel names in brackets such as [heap]
    // and [stack].
    if (path.empty() || path[0] != '/') continue;
    if (path.size() > sizeof kDeleted - 1 &&
        path.compare(path.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0) {
      path.resize(path.size() - (sizeof kDeleted - 1));
    }
    // A file usually has several mappings with different permissions; they meet in one entry keyed
    // by path. Mappings at 1000-2000 and 2000-5000 give base 1000 and end 5000.
    Module& module = byPath[path];
    if (module.path.empty()) {
      module.path = path;
      // A new entry has base 0, which would win every std::min below, so the first mapping sets
      // it.
      module.base = static_cast<uintptr_t>(start);
    }
    module.base = std::min(module.base, static_cast<uintptr_t>(start));
    module.end = std::max(module.end, static_cast<uintptr_t>(end));
    // Permissions read like "r-xp", so index 2 is the execute flag. One executable mapping is
    // enough to make the file a module, but the others still widen its range.
    if (perms[2] == 'x') executes[path] = true;
  }
  // Reading the maps of a process we may not look into gives an empty file, not an error.
  if (!any) {
    // The directory is looked at again to tell a process that has ended from one that may not be
    // read; AccessError maps the two errno values to different errors.
    if (!ProcessExists(pid)) {
      errno = ESRCH;
      return false;
    }
    // A kernel thread maps nothing and has no executable: nothing of it may be read.
    if (executable.empty()) {
      errno = EACCES;
      return false;
    }
  }
  out->clear();
  for (auto& [path, module] : byPath) {
    // Files mapped only as data are dropped here.
    if (executes.count(path)) out->push_back(module);
  }
  // FindModule takes the front element for a null handle, so the executable has to sort before the
  // rest; the others follow by address.
  std::sort(out->begin(), out->end(), [&](const Module& a, const Module& b) {
    const bool aFirst = a.path == executable, bFirst = b.path == executable;
    if (aFirst != bFirst) return aFirst;
    return a.base < b.base;
  });
  // In this process the main module's handle has to equal what GetModuleHandleA(nullptr) returns,
  // or callers could not match the two. Elsewhere the load address serves as the handle.
  const bool self = pid == GetCurrentProcessId();
  for (Module& module : *out) {
    module.handle =
        self && module.path == executable ? GetModuleHandleA(nullptr) : reinterpret_cast<HMODULE>(module.base);
  }
  return true;
}

// ENOENT and ESRCH mean that the /proc entry or the process is gone, reported as a bad id; other
// errno values become access denied.
DWORD AccessError() {
  return errno == ENOENT || errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
}

// A process descriptor pins the process itself: signals and waits through it can never reach a
// later process that was given the same id.
int OpenPidDescriptor(DWORD pid) {
#ifdef SYS_pidfd_open
  // Gives -1 with errno set on failure. Callers tell ESRCH, the process is gone, from other
  // errors, after which they go on with the plain id.
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Without a descriptor the signal goes to whatever process holds the id at that moment.
bool SignalThrough(int descriptor, DWORD pid, int signal) {
#ifdef SYS_pidfd_send_signal
  if (descriptor >= 0) return syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0) == 0;
#endif
  return kill(static_cast<pid_t>(pid), signal) == 0;
}

// True once the process has ended (a zombie has ended too).
bool HasEnded(int descriptor, DWORD pid) {
  // A process descriptor becomes readable when its process ends. The zero timeout makes this a
  // look, not a wait.
  if (descriptor >= 0) {
    pollfd p{descriptor, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR));
  }
  std::ifstream stat(ProcFile(pid, "stat"));
  std::string text;
  // No readable stat line is taken to mean that the process is gone.
  if (!std::getline(stat, text)) return true;
  // The command name stands in parentheses and may itself contain ")" or blanks, so the last ")"
  // is the one to search for. In "42 (a) b) Z 1" it is followed by a blank and then the state
  // letter, at close + 2.
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// The real and effective user of a process; false when its status cannot be read.
bool ProcessUsers(DWORD pid, uid_t* real, uid_t* effective) {
  std::ifstream status(ProcFile(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 4, "Uid:") == 0) {
      unsigned long r = 0, e = 0;
      // The line lists the real user first and the effective user second; the ids after them are
      // not read.
      if (sscanf(line.c_str() + 4, "%lu %lu", &r, &e) != 2) return false;
      *real = static_cast<uid_t>(r);
      *effective = static_cast<uid_t>(e);
      return true;
    }
  }
  return false;
}

// Only processes that run wholly as this user may be ended from here.
bool IsSameUser(DWORD pid) {
  // Both ids have to match, so a set-user-ID program that this user started but that runs as
  // another user is refused. An unreadable status also gives false.
  uid_t real = 0, effective = 0;
  return ProcessUsers(pid, &real, &effective) && real == getuid() && effective == getuid();
}

// A process opened by id. Opened with SYNCHRONIZE it is signalled once the process has ended; the
// kernel does not tell us about processes that are not our children, so waits look again every
// few milliseconds.
class OpenedProcess final : public platform::KernelObject {
 public:
  ~OpenedProcess() override {
    // The object owns the descriptor, so it closes when the last shared owner lets go, which can
    // be the thread in TerminateOpenedProcess and not the handle.
    if (descriptor >= 0) close(descriptor);
  }
  bool IsWaitable() const override { return (access & SYNCHRONIZE) != 0; }
  bool IsSignalled(DWORD) const override { return HasEnded(descriptor, pid); }
  bool NeedsPolling() const override { return true; }

  DWORD pid = 0;
  // The rights asked for in OpenProcess; the calls that take the handle test these bits.
  DWORD access = 0;
  // -1 when neither waiting nor ending was asked for, or when no descriptor could be had; HasEnded
  // and SignalThrough then work by pid.
  int descriptor = -1;
};

// The current-process pseudo handle gets a temporary object with query and read rights that is
// never entered in the handle table. Other handles yield null unless they refer to an
// OpenedProcess.
std::shared_ptr<OpenedProcess> OpenedOf(HANDLE process) {
  if (process == GetCurrentProcess()) {
    auto self = std::make_shared<OpenedProcess>();
    self->pid = GetCurrentProcessId();
    self->access = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
    return self;
  }
  return platform::HandleLookupAs<OpenedProcess>(process);
}

// The modules of an opened process that may be read; false with the last error set.
bool ModulesOf(HANDLE process, std::vector<Module>* modules) {
  auto opened = OpenedOf(process);
  if (!opened) return ProcessListFail(ERROR_INVALID_HANDLE);
  // Both rights are needed; PROCESS_QUERY_LIMITED_INFORMATION alone does not open the module list.
  if (!(opened->access & PROCESS_VM_READ) || !(opened->access & PROCESS_QUERY_INFORMATION)) {
    return ProcessListFail(ERROR_ACCESS_DENIED);
  }
  if (!ReadModules(opened->pid, modules)) return ProcessListFail(AccessError());
  return true;
}

// A null handle means the executable, first in the list. The result points into the caller's
// vector and is valid only while that vector lives unchanged.
const Module* FindModule(const std::vector<Module>& modules, HMODULE handle) {
  if (!handle) return modules.empty() ? nullptr : &modules.front();
  for (const Module& module : modules) {
    if (module.handle == handle) return &module;
  }
  return nullptr;
}

// Where the loader starts the module: the ELF header's entry, moved by the load address for
// position-independent files.
LPVOID EntryPointOf(const Module& module) {
  std::ifstream file(module.path, std::ios::binary);
  // The identification bytes have the same layout in 32-bit and 64-bit files, so they are read
  // first to choose the header type; the file is then rewound to read the whole header.
  unsigned char ident[EI_NIDENT] = {};
  if (!file.read(reinterpret_cast<char*>(ident), sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return nullptr;
  }
  uint64_t entry = 0;
  uint16_t type = 0;
  file.seekg(0);
  if (ident[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return nullptr;
    entry = header.e_entry;
    type = header.e_type;
  } else {
    Elf32_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return nullptr;
    entry = header.e_entry;
    type = header.e_type;
  }
  // Shared libraries often have no entry point. The null result is not an error for
  // GetModuleInformation.
  if (!entry) return nullptr;
  // With e_entry 0x1040 and base 0x7f0000000000 the result is 0x7f0000001040. A fixed-position
  // executable already holds the final address.
  if (type == ET_DYN) entry += module.base;
  return reinterpret_cast<LPVOID>(static_cast<uintptr_t>(entry));
}

// A tool-help snapshot: what was there when it was taken.
class Snapshot final : public platform::KernelObject {
 public:
  // Guards the two cursors, since threads may step through the same snapshot handle at once.
  std::mutex lock;
  std::vector<PROCESSENTRY32> processes;
  std::vector<MODULEENTRY32> modules;
  // Tells whether the list was asked for; Step reports a list that was not taken the same way as
  // one that is used up.
  bool hasProcesses = false;
  bool hasModules = false;
  // Index of the entry that the next step returns.
  size_t nextProcess = 0;
  size_t nextModule = 0;
};

std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids;
  DIR* dir = opendir("/proc");
  if (!dir) return ids;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    // Only names that are a number to the last character are processes; "self" or "meminfo" fail
    // this test.
    if (end != entry->d_name && *end == '\0' && id != 0) ids.push_back(static_cast<DWORD>(id));
  }
  closedir(dir);
  // readdir promises no order, so the ids are sorted to give callers a stable ascending list.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Cuts the text to fit and always terminates it: "abcdef" into size 4 becomes "abc". size must be
// at least 1, because size - 1 would wrap around at 0.
void CopyText(char* target, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  text.copy(target, n);
  target[n] = '\0';
}

// A process's entry from /proc; false when it ended meanwhile.
bool ProcessEntryOf(DWORD pid, PROCESSENTRY32* entry) {
  std::ifstream status(ProcFile(pid, "status"));
  if (!status) return false;
  *entry = {};
  entry->dwSize = sizeof *entry;
  entry->th32ProcessID = pid;
  entry->pcPriClassBase = 8;  // normal priority
  std::string name;
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 5, "Name:") == 0) {
      name = line.substr(5);
      // The value follows a tab, as in "Name:\tbash". If nothing but blanks follows, the search
      // gives npos and the erase empties the name.
      name.erase(0, name.find_first_not_of(" \t"));
    } else if (line.compare(0, 5, "PPid:") == 0) {
      entry->th32ParentProcessID = static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
    } else if (line.compare(0, 8, "Threads:") == 0) {
      entry->cntThreads = static_cast<DWORD>(std::strtoul(line.c_str() + 8, nullptr, 10));
    }
  }
  const std::string executable = ExecutableOf(pid);
  if (!executable.empty()) {
    // The file name is preferred because the kernel shortens the name in status to 15 characters.
    // That short name remains for kernel threads and for processes whose link may not be read.
    name = FileNameOf(executable);
    const size_t deleted = name.size() > sizeof kDeleted - 1 ? name.size() - (sizeof kDeleted - 1) : std::string::npos;
    if (deleted != std::string::npos && name.compare(deleted, std::string::npos, kDeleted) == 0) name.resize(deleted);
  }
  CopyText(entry->szExeFile, sizeof entry->szExeFile, name);
  return true;
}

MODULEENTRY32 ModuleEntryOf(DWORD pid, const Module& module) {
  MODULEENTRY32 entry{};
  entry.dwSize = sizeof entry;
  entry.th32ModuleID = 1;
  entry.th32ProcessID = pid;
  entry.GlblcntUsage = entry.ProccntUsage = 0xFFFF;
  entry.modBaseAddr = reinterpret_cast<BYTE*>(module.base);
  // The field has 32 bits, so a larger span is capped instead of wrapping to a small number.
  entry.modBaseSize = static_cast<DWORD>(std::min<uintptr_t>(module.end - module.base, 0xFFFFFFFFu));
  entry.hModule = module.handle;
  CopyText(entry.szModule, sizeof entry.szModule, FileNameOf(module.path));
  CopyText(entry.szExePath, sizeof entry.szExePath, Backslashed(module.path));
  return entry;
}

// Shared body of the four First and Next functions. The member pointers choose the list, its flag
// and its cursor, so processes and modules are walked independently within one snapshot.
template <typename Entry>
BOOL Step(HANDLE snapshot, Entry* entry, bool first, std::vector<Entry> Snapshot::*list, bool Snapshot::*has,
          size_t Snapshot::*next) {
  auto object = platform::HandleLookupAs<Snapshot>(snapshot);
  if (!object) return ProcessListFail(ERROR_INVALID_HANDLE);
  // The caller has to fill in dwSize before the call; a smaller value means that a whole entry
  // would not fit.
  if (!entry || entry->dwSize < sizeof(Entry)) return ProcessListFail(ERROR_BAD_LENGTH);
  std::lock_guard<std::mutex> guard(object->lock);
  if (first) (*object).*next = 0;
  const std::vector<Entry>& entries = (*object).*list;
  size_t& position = (*object).*next;
  // The cursor stays put at the end, so further Next calls keep failing until a First call rewinds
  // it.
  if (!((*object).*has) || position >= entries.size()) return ProcessListFail(ERROR_NO_MORE_FILES);
  // The copy overwrites dwSize, so the caller's value is put back; it may be larger than this
  // entry type.
  const DWORD size = entry->dwSize;
  *entry = entries[position++];
  entry->dwSize = size;
  return TRUE;
}

}  // namespace

HANDLE OpenProcess(DWORD desiredAccess, BOOL /*inheritHandle*/, DWORD processId) {
  if (!ProcessExists(processId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The maps are read here only as a trial, so that missing permission shows when opening and not
  // at the first module query. The list itself is thrown away.
  if ((desiredAccess & PROCESS_VM_READ) && processId != GetCurrentProcessId()) {
    std::vector<Module> modules;
    if (!ReadModules(processId, &modules) || ExecutableOf(processId).empty()) {
      // The process may have ended during the trial, so its existence decides between the two
      // errors.
      SetLastError(ProcessExists(processId) ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  if ((desiredAccess & PROCESS_TERMINATE) && processId != GetCurrentProcessId() && !IsSameUser(processId)) {
    SetLastError(ProcessExists(processId) ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto opened = std::make_shared<OpenedProcess>();
  opened->pid = processId;
  opened->access = desiredAccess;
  // Only waiting and ending need the process pinned; a handle opened just for queries uses no
  // descriptor.
  if (desiredAccess & (SYNCHRONIZE | PROCESS_TERMINATE)) {
    opened->descriptor = OpenPidDescriptor(processId);
    // The process ended after the check at the top. Any other failure, such as a kernel without
    // this call, is accepted and leaves the handle working by id.
    if (opened->descriptor < 0 && errno == ESRCH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return platform::HandleInsert(opened);
}

// *size is the buffer size with the terminator on entry and the length without it on success. A
// path of 10 characters needs at least 11 and gives back 10; if the buffer is too small, *size is
// left as it was.
BOOL QueryFullProcessImageNameA(HANDLE process, DWORD flags, LPSTR exeName, PDWORD size) {
  if (!exeName || !size || *size == 0) return ProcessListFail(ERROR_INVALID_PARAMETER);
  if (flags & ~static_cast<DWORD>(PROCESS_NAME_NATIVE)) return ProcessListFail(ERROR_INVALID_PARAMETER);
  auto opened = OpenedOf(process);
  if (!opened) return ProcessListFail(ERROR_INVALID_HANDLE);
  if (!(opened->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)))
    return ProcessListFail(ERROR_ACCESS_DENIED);
  std::string path = ExecutableOf(opened->pid);
  if (path.empty()) return ProcessListFail(AccessError());
  if (path.size() > sizeof kDeleted - 1 &&
      path.compare(path.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0) {
    path.resize(path.size() - (sizeof kDeleted - 1));
  }
  // The native form is the kernel's own path.
  if (!(flags & PROCESS_NAME_NATIVE)) path = Backslashed(path);
  if (path.size() + 1 > *size) return ProcessListFail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(exeName, path.c_str(), path.size() + 1);
  *size = static_cast<DWORD>(path.size());
  return TRUE;
}

namespace platform {

BOOL TerminateOpenedProcess(HANDLE process, UINT exitCode, BOOL* handled) {
  auto opened = HandleLookupAs<OpenedProcess>(process);
  *handled = opened != nullptr;
  if (!opened) return FALSE;
  if (!(opened->access & PROCESS_TERMINATE)) return ProcessListFail(ERROR_ACCESS_DENIED);
  // Only this process can end with the given exit code. Another process is ended by a signal, and
  // exitCode has no effect on it.
  if (opened->pid == GetCurrentProcessId()) ExitProcess(exitCode);
  if (HasEnded(opened->descriptor, opened->pid)) return ProcessListFail(ERROR_ACCESS_DENIED);
  // Checked again although OpenProcess did so, because a process can change its user after it was
  // opened.
  if (!IsSameUser(opened->pid)) return ProcessListFail(ERROR_ACCESS_DENIED);
  if (!SignalThrough(opened->descriptor, opened->pid, SIGTERM)) return ProcessListFail(ERROR_ACCESS_DENIED);
  // The process gets two seconds to end by itself; the kill follows on a thread of its own, so the
  // caller returns at once as it does on the platform. The object (and its descriptor) lives as
  // long as that thread needs it.
  try {
    // The lambda holds a shared_ptr copy, so the caller may close the handle while the thread is
    // still looking. TRUE therefore means that SIGTERM was sent, not that the process has ended;
    // the caller has to wait on a handle with SYNCHRONIZE for that.
    std::thread([opened] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
      while (!HasEnded(opened->descriptor, opened->pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
          SignalThrough(opened->descriptor, opened->pid, SIGKILL);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }).detach();
  } catch (const std::system_error&) {
    // With no thread to count the two seconds, the kill follows SIGTERM at once, so that a process
    // ignoring SIGTERM does not live on.
    SignalThrough(opened->descriptor, opened->pid, SIGKILL);
  }
  return TRUE;
}

}  // namespace platform

BOOL EnumProcesses(DWORD* processIds, DWORD size, DWORD* bytesReturned) {
  if (!processIds || !bytesReturned) return ProcessListFail(ERROR_INVALID_PARAMETER);
  const std::vector<DWORD> ids = ProcessIds();
  // An empty list means that /proc could not be listed, as at least this process would be in it.
  if (ids.empty()) return ProcessListFail(ERROR_NOT_SUPPORTED);
  // size is in bytes, and a partial slot is not used: 10 bytes take two 4-byte ids, and
  // *bytesReturned becomes 8. A list cut short still succeeds, so a completely filled buffer may
  // mean that there are more ids.
  const size_t count = std::min<size_t>(ids.size(), size / sizeof(DWORD));
  std::copy_n(ids.begin(), count, processIds);
  *bytesReturned = static_cast<DWORD>(count * sizeof(DWORD));
  return TRUE;
}

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* bytesNeeded) {
  if (!bytesNeeded) return ProcessListFail(ERROR_INVALID_PARAMETER);
  std::vector<Module> list;
  if (!ModulesOf(process, &list)) return FALSE;
  // A null array is allowed, to ask for the size only. *bytesNeeded covers the full list even when
  // fewer fit: three 8-byte handles give 24, though a 16-byte buffer receives just two.
  const size_t fit = modules ? std::min<size_t>(list.size(), size / sizeof(HMODULE)) : 0;
  for (size_t i = 0; i < fit; ++i) modules[i] = list[i].handle;
  *bytesNeeded = static_cast<DWORD>(list.size() * sizeof(HMODULE));
  return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR fileName, DWORD size) {
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  auto opened = OpenedOf(process);
  if (!opened) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string path;
  // The executable's path comes from its /proc link, for which either query right is enough. Other
  // modules need the memory map and so the stricter rights that ModulesOf checks.
  if (!module || (opened->pid == GetCurrentProcessId() && module == GetModuleHandleA(nullptr))) {
    if (!(opened->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    path = ExecutableOf(opened->pid);
    if (path.empty()) {
      SetLastError(AccessError());
      return 0;
    }
  } else {
    std::vector<Module> modules;
    if (!ModulesOf(process, &modules)) return 0;
    const Module* found = FindModule(modules, module);
    if (!found) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = found->path;
  }
  path = Backslashed(path);
  CopyText(fileName, size, path);
  // A cut path is still returned, so the last error is the sign of it and is reset on success. A
  // 12-character path with size 8 stores 7 characters, returns 7 and sets
  // ERROR_INSUFFICIENT_BUFFER.
  SetLastError(path.size() + 1 > size ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return static_cast<DWORD>(std::min<size_t>(path.size(), size - 1));
}

// A null module selects the executable. The entry point is read from the file on disk, and if that
// fails it is null while the call still succeeds.
BOOL GetModuleInformation(HANDLE process, HMODULE module, LPMODULEINFO info, DWORD size) {
  if (!info || size < sizeof *info) return ProcessListFail(ERROR_INSUFFICIENT_BUFFER);
  std::vector<Module> modules;
  if (!ModulesOf(process, &modules)) return FALSE;
  const Module* found = FindModule(modules, module);
  if (!found) return ProcessListFail(ERROR_MOD_NOT_FOUND);
  info->lpBaseOfDll = reinterpret_cast<LPVOID>(found->base);
  info->SizeOfImage = static_cast<DWORD>(std::min<uintptr_t>(found->end - found->base, 0xFFFFFFFFu));
  info->EntryPoint = EntryPointOf(*found);
  return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  // One unsupported list refuses the whole request, even when process or module lists were asked
  // for along with it.
  if (flags & (TH32CS_SNAPHEAPLIST | TH32CS_SNAPTHREAD)) {
    platform::LogUnsupported("CreateToolhelp32Snapshot", "thread and heap lists");
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<Snapshot>();
  if (flags & TH32CS_SNAPPROCESS) {
    snapshot->hasProcesses = true;
    for (DWORD pid : ProcessIds()) {
      PROCESSENTRY32 entry;
      // A process that ended since the ids were listed is left out without failing the snapshot.
      if (ProcessEntryOf(pid, &entry)) snapshot->processes.push_back(entry);
    }
  }
  if (flags & (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32)) {
    // Id 0 stands for the calling process. The id matters only for modules; the process list
    // covers all ids found.
    const DWORD pid = processId ? processId : GetCurrentProcessId();
    std::vector<Module> modules;
    if (!ReadModules(pid, &modules)) {
      SetLastError(AccessError());
      // Failure here is INVALID_HANDLE_VALUE, whereas OpenProcess returns null.
      return INVALID_HANDLE_VALUE;
    }
    snapshot->hasModules = true;
    for (const Module& module : modules) snapshot->modules.push_back(ModuleEntryOf(pid, module));
  }
  return platform::HandleInsert(snapshot);
}

// Rewinds the cursor, so the same snapshot can be walked again from the start.
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
  return Step(snapshot, entry, true, &Snapshot::processes, &Snapshot::hasProcesses, &Snapshot::nextProcess);
}

// The cursor starts at 0, so calling this without Process32First gives the first entry.
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
  return Step(snapshot, entry, false, &Snapshot::processes, &Snapshot::hasProcesses, &Snapshot::nextProcess);
}

BOOL Module32First(HANDLE snapshot, LPMODULEENTRY32 entry) {
  return Step(snapshot, entry, true, &Snapshot::modules, &Snapshot::hasModules, &Snapshot::nextModule);
}

BOOL Module32Next(HANDLE snapshot, LPMODULEENTRY32 entry) {
  return Step(snapshot, entry, false, &Snapshot::modules, &Snapshot::hasModules, &Snapshot::nextModule);
}
