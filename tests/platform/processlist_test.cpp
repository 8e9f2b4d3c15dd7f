/*
 * Checks the calls that list processes and their modules, and those that open a process by its id,
 * against a real child whose path and parent are known. The fixture starts a sleep program and
 * waits until its C library is mapped, so that module lists are complete when a test body begins.
 * Tests then look at the child through handles with different access rights or through snapshots,
 * and compare the results with the child's id and resolved path. One test ends the child itself;
 * the teardown copes with that and with a child that did not start.
 */
#include <gtest/gtest.h>
#include <platform/process.h>
#include <platform/processlist.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// realpath gives forward slashes while the calls under test report backslashes, so the expected
// path is converted before it is compared.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A child that stays alive while the test looks at it.
class ProcessListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char line[] = "/bin/sleep 30";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child_));
    char resolved[PATH_MAX];
    // /bin or the program may be a symbolic link, and a process is listed under the resolved file,
    // so the expected path is resolved as well.
    ASSERT_NE(realpath("/bin/sleep", resolved), nullptr);
    sleepPath_ = Backslashed(resolved);
    // The loader maps the libraries a moment after the program starts.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, child_.dwProcessId);
    ASSERT_NE(process, nullptr);
    // Polls for at most 200 x 10 ms, about 2 seconds. Running out of time is not an error here;
    // the test that needs the library checks for it again.
    for (int i = 0; i < 200 && !HasLibc(process); ++i) Sleep(10);
    CloseHandle(process);
  }
  static bool HasLibc(HANDLE process) {
    HMODULE modules[64];
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof modules, &needed)) return false;
    // needed is a size in bytes and may tell of more modules than were stored, so the count is
    // limited to the 64 entries of the array.
    for (DWORD i = 0; i < std::min<DWORD>(needed / sizeof(HMODULE), 64); ++i) {
      char path[MAX_PATH];
      if (GetModuleFileNameExA(process, modules[i], path, sizeof path) && strstr(path, "libc")) return true;
    }
    return false;
  }
  void TearDown() override {
    // The teardown runs even when SetUp failed; child_ starts zeroed, so a null handle means that
    // no child was started.
    if (!child_.hProcess) return;
    // Fails without harm when the test has already ended the child, which is why the result is not
    // checked.
    TerminateProcess(child_.hProcess, 1);
    WaitForSingleObject(child_.hProcess, 5000);
    CloseHandle(child_.hProcess);
    CloseHandle(child_.hThread);
  }

  // Asks twice: a null buffer of size 0 gives the bytes needed, then a buffer of that size is
  // filled. The module list must not change between the two calls, which holds for the child once
  // its libraries are mapped.
  std::vector<HMODULE> Modules(HANDLE process) {
    DWORD needed = 0;
    EXPECT_TRUE(EnumProcessModules(process, nullptr, 0, &needed));
    std::vector<HMODULE> modules(needed / sizeof(HMODULE));
    EXPECT_TRUE(EnumProcessModules(process, modules.data(), needed, &needed));
    return modules;
  }

  PROCESS_INFORMATION child_{};
  std::string sleepPath_;
};

TEST_F(ProcessListTest, ProcessIdsHoldThisProcessAndTheChild) {
  // Sizes go in and come back in bytes, so the returned value is divided by sizeof(DWORD) to cut
  // the list to the ids really stored.
  std::vector<DWORD> ids(65536);
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes));
  ids.resize(bytes / sizeof(DWORD));
  EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), child_.dwProcessId), ids.end());

  DWORD two[2];
  ASSERT_TRUE(EnumProcesses(two, sizeof two, &bytes));
  // The call succeeds although ids were left out; a byte count equal to the buffer size is the
  // caller's only hint that there may be more. This process and its child are enough to fill two
  // entries.
  EXPECT_EQ(bytes, sizeof two) << "a short buffer is filled, never overrun";
}

TEST_F(ProcessListTest, ModulesOfAnotherProcessStartWithItsExecutable) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, child_.dwProcessId);
  ASSERT_NE(process, nullptr) << GetLastError();
  char path[MAX_PATH];
  // A null module stands for the executable, and the returned length does not count the ending
  // NUL.
  ASSERT_EQ(GetModuleFileNameExA(process, nullptr, path, sizeof path), sleepPath_.size());
  EXPECT_EQ(path, sleepPath_);

  const std::vector<HMODULE> modules = Modules(process);
  ASSERT_GE(modules.size(), 2u) << "the executable and at least the C library";
  ASSERT_GT(GetModuleFileNameExA(process, modules[0], path, sizeof path), 0u);
  EXPECT_EQ(path, sleepPath_);
  EXPECT_TRUE(HasLibc(process));

  MODULEINFO info{};
  ASSERT_TRUE(GetModuleInformation(process, modules[0], &info, sizeof info));
  EXPECT_EQ(info.lpBaseOfDll, static_cast<void*>(modules[0]));
  EXPECT_GT(info.SizeOfImage, 0u);
  const auto base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
  const auto entry = reinterpret_cast<uintptr_t>(info.EntryPoint);
  // The range is half open: an entry point equal to base + SizeOfImage would already lie outside
  // the image.
  EXPECT_TRUE(entry >= base && entry < base + info.SizeOfImage) << std::hex << entry << " outside " << base;

  char tiny[5];
  EXPECT_EQ(GetModuleFileNameExA(process, nullptr, tiny, sizeof tiny), 4u);
  EXPECT_EQ(std::string(tiny), sleepPath_.substr(0, 4));
  EXPECT_TRUE(CloseHandle(process));
}

TEST_F(ProcessListTest, ThisProcessListsItsOwnExecutableHandleFirst) {
  const std::vector<HMODULE> modules = Modules(GetCurrentProcess());
  ASSERT_FALSE(modules.empty());
  // For the calling process the first entry is the same handle that GetModuleHandleA gives, so the
  // two can be used interchangeably.
  EXPECT_EQ(modules[0], GetModuleHandleA(nullptr));
  char own[MAX_PATH], ex[MAX_PATH];
  GetModuleFileNameA(nullptr, own, sizeof own);
  ASSERT_GT(GetModuleFileNameExA(GetCurrentProcess(), modules[0], ex, sizeof ex), 0u);
  EXPECT_STREQ(ex, own);
}

TEST_F(ProcessListTest, SnapshotsListProcessesAndModules) {
  HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(processes, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry{};
  // dwSize has to be set before the first call; an entry with a smaller size is refused with
  // ERROR_BAD_LENGTH.
  entry.dwSize = sizeof entry;
  bool sawSelf = false, sawChild = false;
  for (BOOL more = Process32First(processes, &entry); more; more = Process32Next(processes, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      sawSelf = true;
      EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getppid()));
      EXPECT_GE(entry.cntThreads, 1u);
    }
    if (entry.th32ProcessID == child_.dwProcessId) {
      sawChild = true;
      EXPECT_STREQ(entry.szExeFile, "sleep") << "the file name, without its folder";
      EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
    }
  }
  // The last Process32Next returned false; this code tells the end of the list from a real
  // failure.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(sawSelf);
  EXPECT_TRUE(sawChild);
  MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  EXPECT_FALSE(Module32First(processes, &module)) << "a process snapshot has no modules";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(processes);

  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child_.dwProcessId);
  ASSERT_NE(modules, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Module32First(modules, &module));
  EXPECT_STREQ(module.szModule, "sleep");
  EXPECT_EQ(module.szExePath, sleepPath_);
  EXPECT_EQ(module.th32ProcessID, child_.dwProcessId);
  // A module's handle is its base address, so both fields hold the same value in two types.
  EXPECT_EQ(module.hModule, static_cast<HMODULE>(static_cast<void*>(module.modBaseAddr)));
  EXPECT_GT(module.modBaseSize, 0u);
  // Starts at 1 because Module32First has already delivered the executable.
  size_t count = 1;
  while (Module32Next(modules, &module)) ++count;
  EXPECT_GE(count, 2u);
  ASSERT_TRUE(Module32First(modules, &module)) << "First starts the walk again";
  EXPECT_STREQ(module.szModule, "sleep");
  CloseHandle(modules);
}

// A process opened by id: its executable by the limited query, a wait that ends with it, and an
// end asked of it through that handle (the child's own handle then reports it gone).
TEST_F(ProcessListTest, OpenedProcessesAreQueriedWaitedForAndEnded) {
  HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                              child_.dwProcessId);
  ASSERT_NE(opened, nullptr);
  char path[MAX_PATH];
  // size is the buffer's capacity on the way in and the path's length without the NUL on the way
  // out, so it has to be set again before each call.
  DWORD size = sizeof path;
  ASSERT_TRUE(QueryFullProcessImageNameA(opened, 0, path, &size));
  EXPECT_EQ(sleepPath_, path);
  EXPECT_EQ(sleepPath_.size(), size);
  size = sizeof path;
  ASSERT_TRUE(QueryFullProcessImageNameA(opened, PROCESS_NAME_NATIVE, path, &size));
  // The native form keeps the host's forward slashes, so no backslash may appear.
  EXPECT_EQ(std::string(path).find('\\'), std::string::npos);
  // Too small a buffer makes this call fail, unlike GetModuleFileNameExA, which cuts the path and
  // succeeds.
  size = 4;
  EXPECT_FALSE(QueryFullProcessImageNameA(opened, 0, path, &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());

  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(opened, 50));
  EXPECT_TRUE(TerminateProcess(opened, 5));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 3000));
  // The child's own handle has to see the end too, although the request went through the other
  // handle.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child_.hProcess, 3000));
  EXPECT_FALSE(TerminateProcess(opened, 5));  // ended: nothing to end
  CloseHandle(opened);

  // Without SYNCHRONIZE or PROCESS_TERMINATE the handle neither waits nor ends anything.
  HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(self, 0));
  // Has to be refused for want of the access right: if it worked, it would end the test program
  // itself.
  EXPECT_FALSE(TerminateProcess(self, 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseHandle(self);
}

TEST_F(ProcessListTest, RefusedCallsGiveThePlatformsCodes) {
  HANDLE queryOnly = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, child_.dwProcessId);
  ASSERT_NE(queryOnly, nullptr);
  HANDLE readable = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, child_.dwProcessId);
  ASSERT_NE(readable, nullptr);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  char path[MAX_PATH];
  DWORD needed = 0;
  HMODULE modules[4];
  MODULEINFO info{};
  PROCESSENTRY32 shortEntry{};
  // One byte short of the full entry, enough to be refused.
  shortEntry.dwSize = sizeof shortEntry - 1;
  const HMODULE unknown = reinterpret_cast<HMODULE>(0x10);
  // Each call turns its own sign of failure, a null handle, INVALID_HANDLE_VALUE, FALSE or a
  // length of 0, into false, so one loop can check them all. The id 0x7FFFFFF0 lies above the
  // highest process id Linux gives out, so no process can have it.
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when the call succeeded
    DWORD error;
  } cases[] = {
      {"no such process", [] { return OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0x7FFFFFF0) != nullptr; },
       ERROR_INVALID_PARAMETER},
      {"process id 0", [] { return OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0) != nullptr; },
       ERROR_INVALID_PARAMETER},
      {"modules without read access",
       [&] { return EnumProcessModules(queryOnly, modules, sizeof modules, &needed) != FALSE; }, ERROR_ACCESS_DENIED},
      {"unknown module", [&] { return GetModuleFileNameExA(readable, unknown, path, sizeof path) != 0; },
       ERROR_MOD_NOT_FOUND},
      {"information of an unknown module",
       [&] { return GetModuleInformation(readable, unknown, &info, sizeof info) != FALSE; }, ERROR_MOD_NOT_FOUND},
      {"not a process handle", [&] { return EnumProcessModules(snapshot, modules, sizeof modules, &needed) != FALSE; },
       ERROR_INVALID_HANDLE},
      {"entry size too small", [&] { return Process32First(snapshot, &shortEntry) != FALSE; }, ERROR_BAD_LENGTH},
      {"thread snapshots", [] { return CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0) != INVALID_HANDLE_VALUE; },
       ERROR_NOT_SUPPORTED},
      {"modules of no process",
       [] { return CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0x7FFFFFF0) != INVALID_HANDLE_VALUE; },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Clears the code of the previous case; several neighbours expect the same one, and a leftover
    // would hide a call that sets none.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Another user's process (pid 1 belongs to root) may be listed but not read.
  if (geteuid() != 0) {
    // Opening is already refused, so there is no handle to close.
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  CloseHandle(queryOnly);
  CloseHandle(readable);
  CloseHandle(snapshot);
}

}  // namespace
