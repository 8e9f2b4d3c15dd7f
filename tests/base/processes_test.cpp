// The process list holds this process with its executable; the owner is the effective user; the
// first adapter's address is 16 hexadecimal digits.
#include "base/processes.h"

#include <gtest/gtest.h>
#include <platform/process.h>
#include <platform/system.h>
#include <platform/threads.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace {

TEST(Processes, OwnProcessIsListed) {
  auto* list = new ProcessList;
  ASSERT_TRUE(ProcessListLoad(list));
  ASSERT_TRUE(ProcessListBuild(list));
  EXPECT_EQ(PROCESSLIST_OK, list->status);
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  bool found = false;
  DWORD status = 0;
  ProcessListEntry entry{};
  // The walk ends when ProcessListNext returns false with END in status; an entry comes with OK.
  while (ProcessListNext(list, &status, &entry)) {
    EXPECT_EQ(PROCESSLIST_OK, status);
    if (static_cast<DWORD>(entry.id) == GetCurrentProcessId()) {
      found = true;
      EXPECT_STREQ(self, entry.path);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(PROCESSLIST_END, status);
  // One past the end position, so the answer is BEYOND and not END as after a full walk.
  list->position = list->entries.size() + 1;
  EXPECT_FALSE(ProcessListNext(list, &status, &entry));
  EXPECT_EQ(PROCESSLIST_BEYOND, status);
  ProcessListFree(list);
}

TEST(Processes, OwnerAdministratorAndAdapter) {
  char name[kAccountNameSize], domain[kAccountNameSize];
  ASSERT_TRUE(GetProcessOwner(name, domain));
  EXPECT_STREQ(getpwuid(geteuid())->pw_name, name);
  char host[256] = {};
  // A cut-off name may come without a NUL; the last byte, left out of the length, keeps its zero.
  gethostname(host, sizeof host - 1);
  EXPECT_STREQ(host, domain);
  // Root is the one user whose answer is known here; another account may or may not be an
  // administrator.
  if (geteuid() == 0) {
    EXPECT_TRUE(IsUserAdministrator());
  }

  char address[17] = {};
  if (!GetFirstAdapterAddress(address)) GTEST_SKIP() << "no network adapter with a hardware address";
  EXPECT_EQ(16u, std::string(address).size());
  // isxdigit accepts a to f as well, so the second test is what demands upper case.
  for (char c : std::string(address)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c));
}

}  // namespace
