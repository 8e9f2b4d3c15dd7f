// The account behind this process: its user name from the password database, the machine's name
// as its domain, and administration as root or membership of the group "sudo".
#include <grp.h>
#include <platform/system.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

void CopyBounded(char* out, const char* text) {
  std::strncpy(out, text, kAccountNameSize - 1);
  out[kAccountNameSize - 1] = 0;
}

}  // namespace

BOOL GetProcessOwner(char* name, char* domain) {
  if (!name || !domain) return FALSE;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return FALSE;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return FALSE;
  CopyBounded(name, found->pw_name);
  CopyBounded(domain, host);
  return TRUE;
}

BOOL IsUserAdministrator() {
  if (geteuid() == 0) return TRUE;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrnam_r("sudo", &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return FALSE;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return getegid() == found->gr_gid;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int n = getgroups(count, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<size_t>(i)] == found->gr_gid) return TRUE;
  return getegid() == found->gr_gid;
}
