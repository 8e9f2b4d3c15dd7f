// Start-up's pure pieces: the error report's text, the parent of a child instance id, the version
// tests and the version banner; and what the orderly stop leaves of the windows.
#include <gtest/gtest.h>
#include <platform/win32.h>

#include <algorithm>
#include <string>
#include <thread>

#include "base/appstate.h"
#include "base/processapi.h"
#include "base/startup.h"

namespace {

TEST(StartupError, TheBoxTextNamesTheCodeAndOnlyTheTextsGiven) {
  // The literals are split after some hex escapes because a following c or d is itself a hex
  // digit: "\xE9" directly followed by "cnico" would be read as one longer escape.
  const std::string tail =
      "\r\nSe este erro persistir, consulte seu servi\xE7o de suporte t\xE9" "cnico ou tente reinstalar a "
      "aplica\xE7\xE3o.";
  struct Case {
    const char* description;
    const char* second;
    const char* middle;
  };
  // A null text and an empty text are treated alike: the whole line is left out, label included.
  const Case cases[] = {
      // A failure before the log path exists shows no "URL:" line.
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"Sem arquivo", nullptr, "\r\nDescri\xE7\xE3o: Sem arquivo"},
      {nullptr, "C:\\app\\zelcc.log", "\r\nURL: C:\\app\\zelcc.log"},
      {"D", "U", "\r\nDescri\xE7\xE3o: D\r\nURL: U"},
  };
  for (const Case& c : cases) {
    // 0x80000012 keeps its low half, 0x0012, which is printed as four upper-case hex digits.
    EXPECT_EQ(std::string("C\xF3" "digo: ZELCC.0012\r\n") + c.middle + tail,
              ZELCCErrorText(c.description, 0x80000012, c.second));
  }
  // Only the low 16 bits are shown.
  EXPECT_EQ(0u, ZELCCErrorText(nullptr, 0x8000001a, nullptr).find("C\xF3" "digo: ZELCC.001A\r\n"));
}

TEST(StartupParent, AChildInstanceIdNamesItsParentUnlessItIsASetup) {
  struct Case {
    const char* id;
    const char* parent;
    bool setup;
  };
  // The parent is the part from ".ZEL{" through the closing brace, and it exists only if a dot
  // follows that brace; a prefix such as "app" is dropped. The word after the dot must be exactly
  // "setup", in any case, to count as a setup, so "setupx" is an ordinary child.
  const Case cases[] = {
      {".ZEL{0001.0000.0002.0003}.child", ".ZEL{0001.0000.0002.0003}", false},
      {"app.ZEL{P}.x", ".ZEL{P}", false},
      {".ZEL{0001.0000.0002.0003}", "", false},  // the parent itself: no "}."
      {"plain-id", "", false},
      {".ZEL{P}.setup", "", true},
      {".ZEL{P}.SETUP", "", true},
      {".ZEL{P}.setupx", ".ZEL{P}", false},
  };
  for (const Case& c : cases) {
    bool setup = false;
    EXPECT_EQ(c.parent, ZELParentInstanceId(c.id, &setup)) << c.id;
    EXPECT_EQ(c.setup, setup) << c.id;
  }
}

TEST(StartupVersion, ThePlatformIsWindows7) {
  EXPECT_TRUE(IsWindowsXPOrLater());
  EXPECT_TRUE(IsWindowsVistaOrLater());
  EXPECT_TRUE(IsWindows7OrLater());
  EXPECT_FALSE(IsWindows8OrLater());
  char banner[256];
  FormatVersionBanner(banner, sizeof banner);
  EXPECT_STREQ(
      "ZELCC Version: 4.0.10 - ZEL Version: 2.5 - Windows version: 6.1.7601.2 (Service Pack 1) - Code Page: 1252",
      banner);
}

TEST(StartupOptionalApis, RequiredEntriesResolveToTheProgramsOwnFunctions) {
  ASSERT_TRUE(LoadOptionalApis());
  EXPECT_NE(nullptr, OptionalApi("GetProcessMemoryInfo"));
  EXPECT_NE(nullptr, OptionalApi("SetOaNoCache"));
  EXPECT_EQ(nullptr, OptionalApi("SetProcessDPIAware"));  // optional, and not on this system
  // Freeing also empties the table, so a lookup after it returns null instead of a stale address.
  FreeOptionalApis();
  EXPECT_EQ(nullptr, OptionalApi("GetProcessMemoryInfo"));
}

// Both process-listing groups load from this program, list this process, and are freed only
// when they were loaded.
TEST(StartupApis, ProcessListingGroupsLoadListAndFree) {
  // The table starts zeroed, and the two groups are loaded into it one after the other, each with
  // its own flag.
  ProcessApiTable table{};
  ASSERT_TRUE(LoadPsapiFunctions(&table));
  ASSERT_TRUE(LoadToolhelpFunctions(&table));
  EXPECT_TRUE(table.psapiLoaded && table.toolhelpLoaded);
  EXPECT_EQ(table.status, 0u);

  DWORD ids[4096], bytes = 0;
  ASSERT_TRUE(table.EnumProcesses(ids, sizeof ids, &bytes));
  // EnumProcesses reports bytes, not entries: 400 bytes would mean 100 ids. The search must stop
  // there because the rest of the array is uninitialized.
  EXPECT_NE(std::find(ids, ids + bytes / sizeof(DWORD), GetCurrentProcessId()), ids + bytes / sizeof(DWORD));
  char path[MAX_PATH], own[MAX_PATH];
  GetModuleFileNameA(nullptr, own, sizeof own);
  ASSERT_GT(table.GetModuleFileNameExA(GetCurrentProcess(), nullptr, path, sizeof path), 0u);
  EXPECT_STREQ(path, own);

  HANDLE snapshot = table.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry{};
  // Process32First fails unless the caller has set dwSize to the size of the structure.
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = table.Process32First(snapshot, &entry); more; more = table.Process32Next(snapshot, &entry)) {
    found = found || entry.th32ProcessID == GetCurrentProcessId();
  }
  EXPECT_TRUE(found);
  CloseHandle(snapshot);

  OptionalApiFreeLibraries(&table);
  // Flags and function pointers are cleared together, which is what makes the second free below
  // harmless.
  EXPECT_FALSE(table.psapiLoaded || table.toolhelpLoaded);
  EXPECT_EQ(table.EnumProcesses, nullptr);
  EXPECT_EQ(table.Process32First, nullptr);
  OptionalApiFreeLibraries(&table);  // nothing loaded: nothing to free

  // With one group loaded, the free has to release that library and cope with the other handle
  // being null.
  ProcessApiTable onlyToolhelp{};
  ASSERT_TRUE(LoadToolhelpFunctions(&onlyToolhelp));
  OptionalApiFreeLibraries(&onlyToolhelp);
  EXPECT_EQ(onlyToolhelp.kernel32, nullptr);
  EXPECT_EQ(onlyToolhelp.psapi, nullptr);
}

// The windows a program still has when it stops are destroyed through their procedures, which
// free what they hold; message-only windows belong to whoever made them and stay.
TEST(StartupStop, TheThreadsWindowsAreDestroyedBeforeTheClassesGo) {
  // The window procedure must be a lambda without captures to convert to a function pointer, so it
  // counts in a static. The reset keeps a repeated run from starting with the old count.
  static int destroyed = 0;
  destroyed = 0;
  // Windows belong to the thread that creates them, so a thread of its own keeps this test apart
  // from windows of the main thread.
  std::thread stopping([] {
    WNDCLASSA c{};
    c.lpszClassName = "StartupStopTest";
    c.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      // WM_NCDESTROY is the last message a window receives, and it comes once for each window, so
      // the count equals the number destroyed.
      if (message == WM_NCDESTROY) ++destroyed;
      return DefWindowProcA(window, message, wParam, lParam);
    };
    ASSERT_NE(0, RegisterClassA(&c));
    HWND shown = CreateWindowExA(0, c.lpszClassName, "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                 nullptr, nullptr, nullptr);
    // The popup is owned by the first window and the next one is its child. Windows destroys both
    // along with it, so a list of windows taken beforehand would contain handles that are already
    // gone.
    HWND owned = CreateWindowExA(0, c.lpszClassName, "", WS_POPUP, 0, 0, 50, 50, shown, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, c.lpszClassName, "", WS_CHILD, 0, 0, 5, 5, shown, nullptr, nullptr, nullptr);
    HWND hidden = CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND messages = CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(shown && owned && child && hidden && messages);

    ZELCCUnregisterWindowClasses();
    for (HWND gone : {shown, owned, child, hidden}) EXPECT_FALSE(IsWindow(gone));
    // Shown, owned, child and hidden make four; a higher count would mean that the message-only
    // window had gone too.
    EXPECT_EQ(4, destroyed);
    EXPECT_TRUE(IsWindow(messages));
    // A class cannot be unregistered while one of its windows exists, so the remaining window goes
    // first.
    DestroyWindow(messages);
    UnregisterClassA(c.lpszClassName, nullptr);
  });
  stopping.join();
  // The application state outlives the thread, so it is set to 0 for the tests that follow.
  ZELSetApplicationState(0);
}

}  // namespace
