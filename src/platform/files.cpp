// Files and directories over POSIX; see files.h for the path and share-mode rules.
#include <dirent.h>
#include <fcntl.h>
#include <platform/files.h>
#include <platform/kernel_object.h>
#include <platform/text.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"

namespace platform {

namespace {

std::mutex& RootLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// An empty string means no override, and DriveRoot then falls through to the environment.
std::string& RootOverride() {
  static std::string* root = new std::string;
  return *root;
}

// Bytes far past any real data carry the share state of a file: a shared lock on an "access" byte
// says that an open holds that access, one on a "deny" byte that it refuses to share it.
constexpr off_t kShareBase = off_t{1} << 62;
// The values are offsets from kShareBase. Processes that share a file must agree on them, so
// renumbering breaks sharing between differing builds.
enum ShareByte { kHoldRead, kHoldWrite, kHoldDelete, kDenyRead, kDenyWrite, kDenyDelete };

// Side table for hidden/system where the file system keeps no extended attributes.
std::mutex& AttributeLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Keyed by host path and private to this process, so entries must be dropped or moved when a file
// is deleted or renamed.
std::map<std::string, DWORD>& AttributeTable() {
  static auto* table = new std::map<std::string, DWORD>;
  return *table;
}
constexpr const char* kAttributeName = "user.zelcc.attributes";
// Only these bits are stored. The directory and read-only bits come from the file's mode instead,
// in AttributesOf.
constexpr DWORD kStoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

// Opens then checks then locks: one process-wide order keeps two of our threads from both passing the check.
std::mutex& ShareLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Asks whether a write lock could be placed on the byte, since a write lock conflicts with the
// shared locks that TakeByte sets. These locks belong to the open file description, so other opens
// in this same process count too, while locks taken through this descriptor do not. A failed query
// counts as not held.
bool HeldByOther(int fd, int byte) {
  // The zeroed struct matters: open-file-description lock commands require l_pid to be zero.
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kShareBase + byte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

// The lock is shared, so many opens can mark the same byte, and it does not wait. It goes away
// when the open file description behind the descriptor is closed. The descriptor must be open for
// reading.
bool TakeByte(int fd, int byte) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareBase + byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

struct Access {
  bool read = false, write = false, del = false;
};

// Execute access counts as reading and append access as writing. An open that asks for attributes
// alone leaves all three flags false and so stays out of the sharing rules.
Access AccessOf(DWORD access) {
  Access a;
  a.read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE | FILE_EXECUTE)) != 0;
  a.write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  a.del = (access & (DELETE | GENERIC_ALL)) != 0;
  return a;
}

// True when an open with `a` and `share` may join the opens already on the file behind `fd`.
// Opens without read, write or delete access (attributes only) neither check nor record sharing.
bool ShareAllows(int fd, const Access& a, DWORD share) {
  if (!a.read && !a.write && !a.del) return true;
  // First half: what this open wants against what others refuse. A reader that shares only reading
  // holds the deny-write byte, so a later open for writing stops here.
  if (a.read && HeldByOther(fd, kDenyRead)) return false;
  if (a.write && HeldByOther(fd, kDenyWrite)) return false;
  if (a.del && HeldByOther(fd, kDenyDelete)) return false;
  // Second half: what this open refuses against what others already hold. With a reader present, a
  // new open that shares nothing fails on the first of these.
  if (!(share & FILE_SHARE_READ) && HeldByOther(fd, kHoldRead)) return false;
  if (!(share & FILE_SHARE_WRITE) && HeldByOther(fd, kHoldWrite)) return false;
  if (!(share & FILE_SHARE_DELETE) && HeldByOther(fd, kHoldDelete)) return false;
  return true;
}

// Records this open for the checks of later ones. It has to run after ShareAllows and under the
// same hold of ShareLock, or two opens could both pass before either is recorded.
void TakeShare(int fd, const Access& a, DWORD share) {
  if (!a.read && !a.write && !a.del) return;
  if (a.read) TakeByte(fd, kHoldRead);
  if (a.write) TakeByte(fd, kHoldWrite);
  if (a.del) TakeByte(fd, kHoldDelete);
  if (!(share & FILE_SHARE_READ)) TakeByte(fd, kDenyRead);
  if (!(share & FILE_SHARE_WRITE)) TakeByte(fd, kDenyWrite);
  if (!(share & FILE_SHARE_DELETE)) TakeByte(fd, kDenyDelete);
}

// Whether some open of the file refuses an access: deleting, renaming and copying over a file ask this.
bool AnyoneDenies(const std::string& host, int byte) {
  // A fresh open has its own file description, so locks held by this process are seen as well.
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A file that cannot be opened for reading is reported as not denied, and the caller's own
  // operation then decides.
  if (fd < 0) return false;
  const bool denied = HeldByOther(fd, byte);
  close(fd);
  return denied;
}

// Owns the descriptors of an open file or directory. Closing them also releases the share bytes,
// so the sharing state lasts exactly as long as the object.
class FileObject : public KernelObject {
 public:
  ~FileObject() override {
    if (fd >= 0) close(fd);
    // Often the same descriptor as fd, which must not be closed twice.
    if (lockFd >= 0 && lockFd != fd) close(lockFd);
  }
  void OnLastHandleClosed() override {
    if (deleteOnClose) unlink(host.c_str());
  }
  int fd = -1;
  // Carries the share locks. It equals fd except when fd cannot read, and stays -1 for
  // directories.
  int lockFd = -1;
  std::string host;
  bool deleteOnClose = false;
  bool directory = false;
};

struct FindEntry {
  std::string name;
  struct stat st;
};

// A snapshot of one search: FindFirstFileA fills it completely and FindNextFileA walks it, so
// later changes in the folder do not show up.
class FindObject : public KernelObject {
 public:
  std::string folder;
  std::vector<FindEntry> entries;
  // Index of the entry the next FindNextFileA call returns.
  size_t next = 0;
};

// The second character is read only after the first proved to be a letter, so an empty string is
// fine. Any letter passes, and HostPath maps them all to the one drive root.
bool IsDriveSpec(const char* p) {
  return std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// Joins with exactly one slash: "/srv/c/" and "/a/b" give "/srv/c/a/b", and root "/" gives "/a/b".
// An empty rest gives the root itself.
std::string JoinRoot(const std::string& root, const std::string& rest) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  std::string s = rest;
  while (!s.empty() && s.front() == '/') s.erase(s.begin());
  if (s.empty()) return r;
  return r == "/" ? "/" + s : r + "/" + s;
}

// The parts of a '/' path with "." and ".." resolved in the text, as the platform does before it
// looks at the disk: ".." at the top stays there (as at a drive's root), and a folder that does not
// exist may be left by "..".
std::string ResolveDots(const std::string& path) {
  // Works as a stack: "/a/./b/../c" pushes a and b, pops b and pushes c, giving "a/c". The result
  // has no leading or trailing slash, which JoinRoot and HostPath make up for.
  std::vector<std::string> parts;
  size_t pos = 0;
  // The comparison includes the end so that the last part is handled; pos then becomes size + 1
  // and the loop stops.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

// Looks for whole parts only: "a/../b" has one, while "a..b" and "..." do not.
bool HasDotPart(const std::string& path) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const size_t length = end - pos;
    if ((length == 1 || length == 2) && path.compare(pos, length, std::string(length, '.')) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Finds each missing component again without regard to case.
std::string ResolveCase(const std::string& path) {
  struct stat st;
  // A path that exists as spelled is returned without any folder scan. lstat makes a dangling link
  // count as existing.
  if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
  std::string done = path[0] == '/' ? "/" : "";
  size_t pos = path[0] == '/' ? 1 : 0;
  // Set once a part has no match in any case. The remaining parts are then appended as given,
  // since there is no folder to search, and the result can still serve as the name of a new file.
  bool lost = false;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    std::string candidate = done.empty() || done.back() == '/' ? done + part : done + "/" + part;
    // With only "/data/foo" on disk, "/data/Foo/new.txt" gets its folder corrected to "foo" here,
    // while "new.txt" finds no match and keeps its spelling.
    if (!lost && lstat(candidate.c_str(), &st) != 0) {
      DIR* dir = opendir(done.empty() ? "." : done.c_str());
      bool found = false;
      if (dir) {
        while (dirent* entry = readdir(dir)) {
          if (strcasecmp(entry->d_name, part.c_str()) == 0) {
            // Uses the spelling found on disk. If several names differ only in case, the first one
            // readdir delivers wins.
            candidate = done.empty() || done.back() == '/' ? done + entry->d_name : done + "/" + entry->d_name;
            found = true;
            break;
          }
        }
        closedir(dir);
      }
      if (!found) lost = true;
    }
    done = candidate;
  }
  // Splitting lost a trailing slash, so it is put back.
  if (!path.empty() && path.back() == '/' && done.back() != '/') done += '/';
  return done;
}

// The platform's error for a name that is missing: 3 when the folder above it is missing too.
DWORD MissingError(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  // A name without a folder part, or one directly under "/", has a parent that need not be
  // checked.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  const std::string parent = host.substr(0, slash);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// ENOENT alone cannot tell a missing file from a missing folder, so that case looks at the disk
// again. The caller must pass the errno value it got before any other call changes it.
DWORD ErrorOf(int error, const std::string& host) {
  if (error == ENOENT) return MissingError(host);
  if (error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return ErrorFromErrno(error);
}

// Returns false so that a function can set the error and leave in one statement; BOOL functions
// get FALSE from it.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Counts 100-nanosecond units from 1601, while Unix time starts in 1970, 11644473600 seconds
// later. Unix time 0 therefore becomes 116444736000000000, the value ToTimespec subtracts.
ULONGLONG FileTimeOf(const struct timespec& t) {
  return (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<ULONGLONG>(t.tv_nsec) / 100;
}
FILETIME ToFileTime(ULONGLONG v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}
struct timespec ToTimespec(const FILETIME& f) {
  const ULONGLONG v = (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  struct timespec t;
  // Times before 1970 become 1970 instead of wrapping round in the unsigned subtraction. A value
  // 15000000 units past that point gives 1 second and 500000000 nanoseconds.
  const ULONGLONG units = v >= 116444736000000000ull ? v - 116444736000000000ull : 0;
  t.tv_sec = static_cast<time_t>(units / 10000000ull);
  t.tv_nsec = static_cast<long>((units % 10000000ull) * 100);
  return t;
}

DWORD StoredAttributes(const std::string& host) {
  DWORD value = 0;
  // The extended attribute wins if it has exactly the expected size. Anything else, including a
  // file system without such attributes, falls through to the table.
  if (getxattr(host.c_str(), kAttributeName, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) return value;
  std::lock_guard<std::mutex> guard(AttributeLock());
  auto it = AttributeTable().find(host);
  return it == AttributeTable().end() ? 0 : it->second;
}

// Tries the file itself first, so that other processes see the value, and uses the table only when
// that fails.
void StoreAttributes(const std::string& host, DWORD value) {
  value &= kStoredAttributes;
  if (setxattr(host.c_str(), kAttributeName, &value, sizeof value, 0) == 0) return;
  std::lock_guard<std::mutex> guard(AttributeLock());
  // A missing entry reads as zero, so zero is stored by erasing.
  if (value)
    AttributeTable()[host] = value;
  else
    AttributeTable().erase(host);
}

// Keeps a later file of the same name from inheriting the table entry. Extended attributes need no
// such step, as they belong to the file and go with it.
void ForgetAttributes(const std::string& host) {
  std::lock_guard<std::mutex> guard(AttributeLock());
  AttributeTable().erase(host);
}

DWORD AttributesOf(const std::string& host, const struct stat& st) {
  DWORD value = StoredAttributes(host);
  if (S_ISDIR(st.st_mode)) value |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) value |= FILE_ATTRIBUTE_READONLY;
  // The normal attribute stands alone: it is reported only when no other bit is set.
  if (value == 0) value = FILE_ATTRIBUTE_NORMAL;
  return value;
}

// Judged by the owner's write bit, not by what this process may do, so it holds for a superuser
// too. Directories do not count as read-only here.
bool IsReadOnly(const struct stat& st) {
  return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Windows-style pattern match, without regard to case.
bool PatternMatch(const char* pattern, const char* name) {
  if (*pattern == 0) return *name == 0;
  // A run of stars equals one star. A star at the end matches whatever is left; otherwise the rest
  // of the pattern is tried at each position of the name, its empty end included. For "*.txt" and
  // "a.txt" the try at "a" fails and the one at "." succeeds.
  if (*pattern == '*') {
    while (*pattern == '*') ++pattern;
    if (*pattern == 0) return true;
    for (const char* n = name;; ++n) {
      if (PatternMatch(pattern, n)) return true;
      if (*n == 0) return false;
    }
  }
  // The pattern still wants a character here, so "a?" does not match "a".
  if (*name == 0) return false;
  if (*pattern != '?' &&
      std::tolower(static_cast<unsigned char>(*pattern)) != std::tolower(static_cast<unsigned char>(*name)))
    return false;
  return PatternMatch(pattern + 1, name + 1);
}

// The result tells the caller what happened: the length without the terminator after a copy, or
// the size needed with it when nothing was copied. For "C:\" a size of 4 copies and returns 3,
// while a size of 3 returns 4 and leaves the buffer alone.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Sets the error itself, so callers just return FALSE on null. A handle to another kind of object
// gives null too.
std::shared_ptr<FileObject> FileOf(HANDLE handle) {
  auto file = HandleLookupAs<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

void FillFindData(const FindEntry& entry, const std::string& folder, WIN32_FIND_DATAA* data) {
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(folder + "/" + entry.name, entry.st);
  // struct stat has no birth time, so the inode's change time stands in for the creation time.
  data->ftCreationTime = ToFileTime(FileTimeOf(entry.st.st_ctim));
  data->ftLastAccessTime = ToFileTime(FileTimeOf(entry.st.st_atim));
  data->ftLastWriteTime = ToFileTime(FileTimeOf(entry.st.st_mtim));
  // A directory keeps the zero size from the memset.
  if (!S_ISDIR(entry.st.st_mode)) {
    const ULONGLONG size = static_cast<ULONGLONG>(entry.st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
  }
  // The zeroed last byte ends the string even when a long name is cut at MAX_PATH - 1.
  strncpy(data->cFileName, entry.name.c_str(), MAX_PATH - 1);
}

// Copies the bytes and then the mode; the stored attributes are left to the callers. On failure
// the last error is already set.
bool CopyContents(const std::string& from, const std::string& to, mode_t mode) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(ErrorOf(errno, from));
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode | S_IWUSR);
  if (out < 0) {
    // Saved before close, which may change errno.
    const int error = errno;
    close(in);
    return Fail(ErrorOf(error, to));
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than offered, so the rest of the block is offered again from
    // where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Holds the failing call's errno across the two closes.
  const int error = errno;
  close(in);
  close(out);
  if (!ok) return Fail(ErrorFromErrno(error));
  // open masks the mode with the umask and ignores it for a file that already exists, so the exact
  // mode is set at the end.
  chmod(to.c_str(), mode);
  return true;
}

}  // namespace

// Replaces the root for the whole process. An empty string removes the override again.
void SetDriveRoot(const std::string& root) {
  std::lock_guard<std::mutex> guard(RootLock());
  RootOverride() = root;
}

// The override comes first, then the environment variable, then "/". It returns a copy, so the
// caller holds no reference into the locked string.
std::string DriveRoot() {
  {
    std::lock_guard<std::mutex> guard(RootLock());
    if (!RootOverride().empty()) return RootOverride();
  }
  const char* env = getenv("ZELCC_DRIVE_ROOT");
  return env && *env ? env : "/";
}

// Turns a platform path into a host path, and most path functions here start with it. Drive paths
// land under the drive root, other paths keep their place in the host's tree, and both end in the
// lookup without regard to case. Null gives an empty string.
std::string HostPath(const char* path) {
  if (!path) return {};
  std::string rest;
  std::string host;
  if (IsDriveSpec(path)) {
    // "C:x" counts from the drive's root as "C:\x" does: the drive has no folder of its own here.
    rest = path + 2;
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // Dots are resolved before the root is put in front, so they cannot climb above it: with root
    // "/srv/c", "C:\a\..\..\b" becomes "/srv/c/b".
    host = JoinRoot(DriveRoot(), ResolveDots(rest));
    // ResolveDots dropped the trailing slash; it is restored because callers may have meant a
    // folder.
    if (!rest.empty() && rest.back() == '/' && host.back() != '/') host += '/';
  } else {
    host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    // A relative path from a folder on the drive climbs no higher than the drive's root either.
    char cwd[4096];
    if (!host.empty() && host[0] != '/' && HasDotPart(host) && getcwd(cwd, sizeof cwd)) {
      const std::string folder = SystemPath(cwd);
      // From "C:\work", "..\..\x" is looked up as "C:\work\..\..\x" and ends at the drive root's
      // "x". The new text starts with a drive, so the recursion goes one level deep. A current
      // folder outside the drive root has no drive letter, and the path then stays relative.
      if (IsDriveSpec(folder.c_str())) return HostPath((folder + "\\" + path).c_str());
    }
  }
  return ResolveCase(host);
}

// The reverse of HostPath: paths at or below the drive root get "C:", others only have their
// slashes turned.
std::string SystemPath(const std::string& hostPath) {
  std::string root = DriveRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string rest;
  // With "/" as root each absolute path is on the drive. The general test below would look for a
  // second slash right after the root and miss them.
  if (root == "/" && !hostPath.empty() && hostPath[0] == '/') {
    rest = hostPath;
  } else if (hostPath.compare(0, root.size(), root) == 0 &&
             (hostPath.size() == root.size() || hostPath[root.size()] == '/')) {
    // With root "/srv/c", "/srv/c/a" becomes "C:\a" and "/srv/c" becomes "C:\". "/srv/cd" does not
    // qualify, because the character after the root must be a slash.
    rest = hostPath.substr(root.size());
    if (rest.empty()) rest = "/";
  } else {
    // No drive letter is added, so HostPath turns the result back into the same host path, and
    // callers can use IsDriveSpec to tell that the folder is outside the drive.
    std::string out = hostPath;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  }
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return "C:" + rest;
}

}  // namespace platform

using platform::FileObject;
using platform::HostPath;

// The order matters: cases the disposition or the attributes rule out are refused before the file
// is touched, then it is opened, sharing is checked and recorded, and only then are contents and
// attributes changed. Each early return drops the object, whose destructor closes the descriptors.
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (platform::IsPipePath(fileName)) return platform::PipeOpenClientEnd(fileName);
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (flags & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // Relies on the five dispositions being consecutive numbers from CREATE_NEW to
  // TRUNCATE_EXISTING.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string host = HostPath(fileName);
  const platform::Access want = platform::AccessOf(access);
  struct stat st;
  const bool existed = stat(host.c_str(), &st) == 0;
  // A directory can be opened only when the caller passes the backup flag.
  if (existed && S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  if (!existed && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    SetLastError(platform::MissingError(host));
    return INVALID_HANDLE_VALUE;
  }
  const bool truncate = existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  // Read-only files refuse writers even to a superuser, as on the platform.
  if (existed && platform::IsReadOnly(st) && (want.write || truncate || (flags & FILE_FLAG_DELETE_ON_CLOSE))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Emptying the file needs a writable descriptor even if the caller asked just to read, so
  // CREATE_ALWAYS with read access on an existing file opens it O_RDWR.
  int mode = want.write || truncate ? (want.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  int openFlags = mode | O_CLOEXEC;
  // O_EXCL catches a file that appeared after the stat above; the open then fails with EEXIST.
  // O_TRUNC is left out on purpose, since sharing has not been checked yet.
  if (!existed) openFlags |= O_CREAT | (disposition == CREATE_NEW ? O_EXCL : 0);
  // A directory cannot be opened for writing, so the access asked for is replaced.
  if (existed && S_ISDIR(st.st_mode)) openFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // The attributes arrive in the same argument as the flags. A read-only mode on a new file does
  // not hinder this descriptor, only later opens.
  const mode_t createMode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  auto file = std::make_shared<FileObject>();
  file->host = host;
  file->directory = existed && S_ISDIR(st.st_mode);
  // Held until the function returns, so that the sharing check and the recording are one step for
  // the threads of this process.
  std::lock_guard<std::mutex> guard(platform::ShareLock());
  file->fd = open(host.c_str(), openFlags, createMode);
  // A caller that wants neither to read nor to write may still look at a file it has no permission
  // to read; O_PATH needs no access to the file itself.
  if (file->fd < 0 && errno == EACCES && !want.read && !want.write && !truncate)
    file->fd = open(host.c_str(), O_PATH | O_CLOEXEC);
  if (file->fd < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : platform::ErrorOf(errno, host));
    return INVALID_HANDLE_VALUE;
  }
  if (!file->directory) {
    // A shared lock needs a descriptor that can read, so a write-only open gets a second one just
    // for the share bytes.
    file->lockFd = (mode == O_WRONLY || (openFlags & O_PATH)) ? open(host.c_str(), O_RDONLY | O_CLOEXEC) : file->fd;
    if (file->lockFd >= 0) {
      if (!platform::ShareAllows(file->lockFd, want, shareMode)) {
        // A file that this call created is taken away again when the open is refused.
        if (!existed) unlink(host.c_str());
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
      platform::TakeShare(file->lockFd, want, shareMode);
    }
  }
  // Done after the sharing check, so a refused open leaves the contents as they were.
  if (truncate && ftruncate(file->fd, 0) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Opening an existing file keeps its attributes, while CREATE_ALWAYS replaces them. A zero value
  // is still stored for an existing file, to clear the old bits.
  if (!existed || disposition == CREATE_ALWAYS) {
    const DWORD stored = flags & platform::kStoredAttributes;
    if (stored || existed) platform::StoreAttributes(host, stored);
  }
  file->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  HANDLE handle = platform::HandleInsert(file);
  // The open succeeded either way; for these two dispositions the last error tells the caller
  // whether the file was there before.
  SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  if (!fileName) return CreateFileA(nullptr, access, shareMode, security, disposition, flags, templateFile);
  // With a length of -1 the count includes the terminating zero.
  const int size = WideCharToMultiByte(CP_UTF8, 0, fileName, -1, nullptr, 0, nullptr, nullptr);
  // At least one zero byte is kept, so a failed conversion leaves an empty name rather than an
  // invalid pointer.
  std::string narrow(static_cast<size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, fileName, -1, narrow.data(), size, nullptr, nullptr);
  return CreateFileA(narrow.c_str(), access, shareMode, security, disposition, flags, templateFile);
}

// Reads until the buffer is full or the file ends. The end of the file is a success with a smaller
// count, zero included, and after an error the count stays zero. Overlapped calls are refused, as
// CreateFileA refuses to open such handles.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  if (overlapped) return platform::Fail(ERROR_NOT_SUPPORTED);
  if (platform::IsPipeHandle(handle)) return platform::PipeRead(handle, buffer, toRead, read);
  auto file = platform::FileOf(handle);
  if (!file) return FALSE;
  DWORD total = 0;
  while (total < toRead) {
    const ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + total, toRead - total);
    if (n < 0 && errno == EINTR) continue;
    // Reading a directory is reported as denied access.
    if (n < 0) return platform::Fail(errno == EISDIR ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  if (overlapped) return platform::Fail(ERROR_NOT_SUPPORTED);
  if (platform::IsPipeHandle(handle)) return platform::PipeWrite(handle, buffer, toWrite, written);
  auto file = platform::FileOf(handle);
  if (!file) return FALSE;
  DWORD total = 0;
  while (total < toWrite) {
    const ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + total, toWrite - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Unlike ReadFile, a failure part way reports the bytes already written.
      if (written) *written = total;
      // EBADF here means that the descriptor was not opened for writing.
      return platform::Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    }
    total += static_cast<DWORD>(n);
  }
  if (written) *written = total;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  auto file = platform::FileOf(handle);
  if (!file) return FALSE;
  const int whence = method == FILE_BEGIN     ? SEEK_SET
                     : method == FILE_CURRENT ? SEEK_CUR
                     : method == FILE_END     ? SEEK_END
                                              : -1;
  if (whence < 0) return platform::Fail(ERROR_INVALID_PARAMETER);
  const off_t base = whence == SEEK_SET ? 0 : lseek(file->fd, 0, whence);
  // Checked before the move to give the platform's own error: 20 bytes back from the end of a
  // 10-byte file would be -10. A position past the end is allowed.
  if (base + distance.QuadPart < 0) return platform::Fail(ERROR_NEGATIVE_SEEK);
  const off_t at = lseek(file->fd, distance.QuadPart, whence);
  if (at < 0) return platform::Fail(ErrorFromErrno(errno));
  if (newPosition) newPosition->QuadPart = at;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  LARGE_INTEGER move;
  // With a high half, the low half must count as unsigned: high 0 and low -1 mean 4294967295.
  // Without one, the distance is signed and -1 steps back one byte.
  move.QuadPart = distanceHigh ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                               : static_cast<LONGLONG>(distance);
  LARGE_INTEGER at;
  if (!SetFilePointerEx(handle, move, &at, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = at.u.HighPart;
  // A valid low half can equal the failure value, so callers check the last error, which therefore
  // has to be cleared on success.
  SetLastError(ERROR_SUCCESS);
  return at.u.LowPart;
}

// Cuts or extends the file at the current position; an extension reads as zeros.
BOOL SetEndOfFile(HANDLE handle) {
  auto file = platform::FileOf(handle);
  if (!file) return FALSE;
  const off_t at = lseek(file->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(file->fd, at) != 0) return platform::Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  auto file = platform::FileOf(handle);
  if (!file) return FALSE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return platform::Fail(ErrorFromErrno(errno));
  size->QuadPart = file->directory ? 0 : st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size.u.HighPart);
  // As in SetFilePointer, a valid low half may look like INVALID_FILE_SIZE, and the cleared error
  // tells the two apart.
  SetLastError(ERROR_SUCCESS);
  return size.u.LowPart;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  auto file = platform::FileOf(handle);
  if (!file) return FALSE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return platform::Fail(ErrorFromErrno(errno));
  if (creation) *creation = platform::ToFileTime(platform::FileTimeOf(st.st_ctim));
  if (lastAccess) *lastAccess = platform::ToFileTime(platform::FileTimeOf(st.st_atim));
  if (lastWrite) *lastWrite = platform::ToFileTime(platform::FileTimeOf(st.st_mtim));
  return TRUE;
}

// The creation time is accepted but ignored, as POSIX has no call to set it.
BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  auto file = platform::FileOf(handle);
  if (!file) return FALSE;
  struct timespec times[2];
  // UTIME_OMIT leaves a time unchanged, and tv_sec is then not looked at. A null argument thus
  // keeps the current value.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (lastAccess) times[0] = platform::ToTimespec(*lastAccess);
  if (lastWrite) times[1] = platform::ToTimespec(*lastWrite);
  if (futimens(file->fd, times) != 0) return platform::Fail(ErrorFromErrno(errno));
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  if (platform::IsPipeHandle(handle)) return platform::PipeFlush(handle);
  auto file = platform::FileOf(handle);
  if (!file) return FALSE;
  // EINVAL means that this kind of file does not support syncing, which counts as success.
  if (fsync(file->fd) != 0 && errno != EINVAL) return platform::Fail(ErrorFromErrno(errno));
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (!fileName || !*fileName) return platform::Fail(ERROR_PATH_NOT_FOUND);
  const std::string host = HostPath(fileName);
  struct stat st;
  // lstat looks at a link itself, which is also what unlink removes.
  if (lstat(host.c_str(), &st) != 0) return platform::Fail(platform::ErrorOf(errno, host));
  // unlink depends on the folder's permissions and would remove a read-only file, so the
  // platform's rule is checked here.
  if (S_ISDIR(st.st_mode) || platform::IsReadOnly(st)) return platform::Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(platform::ShareLock());
  // Each open that did not pass FILE_SHARE_DELETE holds this byte. If none does, the name goes at
  // once and existing descriptors keep working.
  if (platform::AnyoneDenies(host, platform::kDenyDelete)) return platform::Fail(ERROR_SHARING_VIOLATION);
  if (unlink(host.c_str()) != 0) return platform::Fail(platform::ErrorOf(errno, host));
  platform::ForgetAttributes(host);
  return TRUE;
}

// Tries a plain rename and falls back to copy and delete across file systems. A target that is the
// source under another spelling is handled apart from a real conflict.
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  if (!existing || !*existing || !target || !*target) return platform::Fail(ERROR_PATH_NOT_FOUND);
  const std::string from = HostPath(existing);
  std::string to = HostPath(target);
  struct stat st, tst;
  if (lstat(from.c_str(), &st) != 0) return platform::Fail(platform::ErrorOf(errno, from));
  const bool targetExists = lstat(to.c_str(), &tst) == 0;
  // Renaming to another case of the same name is allowed.
  const bool sameFile = targetExists && st.st_ino == tst.st_ino && st.st_dev == tst.st_dev;
  if (sameFile) {
    // The case lookup found the source itself: keep the new spelling of the last name.
    std::string plain = target;
    std::replace(plain.begin(), plain.end(), '\\', '/');
    const size_t tslash = plain.find_last_of('/');
    // Start of the last name as the caller wrote it: after the last slash, after the drive in
    // "C:foo", or at the beginning.
    const size_t from0 = tslash == std::string::npos ? (platform::IsDriveSpec(target) ? 2 : 0) : tslash + 1;
    // For "C:\Dir\FOO.txt" with "foo.txt" on disk, HostPath gave ".../foo.txt"; the last name is
    // swapped for "FOO.txt" so that the rename changes the case.
    to = to.substr(0, to.find_last_of('/') + 1) + plain.substr(from0);
  } else if (targetExists) {
    // Replacing needs the flag and works between files only; a directory on either side is
    // refused.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(tst.st_mode) || S_ISDIR(st.st_mode))
      return platform::Fail(ERROR_ALREADY_EXISTS);
    if (platform::IsReadOnly(tst)) return platform::Fail(ERROR_ACCESS_DENIED);
  }
  std::lock_guard<std::mutex> guard(platform::ShareLock());
  // Renaming takes the name away from existing opens, so it needs the same consent as deleting.
  // Directories carry no share bytes.
  if (!S_ISDIR(st.st_mode) && platform::AnyoneDenies(from, platform::kDenyDelete))
    return platform::Fail(ERROR_SHARING_VIOLATION);
  if (targetExists && !sameFile && platform::AnyoneDenies(to, platform::kDenyDelete))
    return platform::Fail(ERROR_SHARING_VIOLATION);
  // Read before the rename, while the old path can still be looked up.
  const DWORD attributes = platform::StoredAttributes(from);
  if (rename(from.c_str(), to.c_str()) != 0) {
    // EXDEV is the one failure with another way out: rename cannot cross file systems.
    if (errno != EXDEV) return platform::Fail(platform::ErrorOf(errno, to));
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) return platform::Fail(ERROR_NOT_SAME_DEVICE);
    if (!platform::CopyContents(from, to, st.st_mode & 07777)) return FALSE;
    // The source goes only after the copy succeeded in full.
    unlink(from.c_str());
  }
  // A rename carries extended attributes along, but the table is keyed by path and a copy carries
  // neither, so the value is stored again under the new name.
  platform::ForgetAttributes(from);
  if (attributes) platform::StoreAttributes(to, attributes);
  return TRUE;
}

// May cross file systems but not replace a target, since the replace flag is not passed.
BOOL MoveFileA(LPCSTR existing, LPCSTR target) {
  return MoveFileExA(existing, target, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) {
  if (!existing || !*existing || !target || !*target) return platform::Fail(ERROR_PATH_NOT_FOUND);
  const std::string from = HostPath(existing);
  const std::string to = HostPath(target);
  struct stat st, tst;
  // stat follows links, so copying a link copies the contents it leads to.
  if (stat(from.c_str(), &st) != 0) return platform::Fail(platform::ErrorOf(errno, from));
  if (S_ISDIR(st.st_mode)) return platform::Fail(ERROR_ACCESS_DENIED);
  if (stat(to.c_str(), &tst) == 0) {
    if (failIfExists) return platform::Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(tst.st_mode) || platform::IsReadOnly(tst)) return platform::Fail(ERROR_ACCESS_DENIED);
    // Opening the target truncates it, which would empty the source before a byte was read if both
    // are one file.
    if (st.st_ino == tst.st_ino && st.st_dev == tst.st_dev) return platform::Fail(ERROR_SHARING_VIOLATION);
    // The target is about to be written, so an open that refuses writers blocks the copy; below,
    // the source is checked for opens that refuse readers.
    if (platform::AnyoneDenies(to, platform::kDenyWrite)) return platform::Fail(ERROR_SHARING_VIOLATION);
  }
  if (platform::AnyoneDenies(from, platform::kDenyRead)) return platform::Fail(ERROR_SHARING_VIOLATION);
  if (!platform::CopyContents(from, to, st.st_mode & 07777)) return FALSE;
  const DWORD attributes = platform::StoredAttributes(from);
  if (attributes) platform::StoreAttributes(to, attributes);
  return TRUE;
}

// ENOENT means here that the parent is missing, as the new directory itself is expected not to
// exist, so it maps straight to the path error.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) return platform::Fail(ERROR_PATH_NOT_FOUND);
  const std::string host = HostPath(path);
  if (mkdir(host.c_str(), 0777) != 0)
    return platform::Fail(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                          : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                            : platform::ErrorOf(errno, host));
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (!path || !*path) return platform::Fail(ERROR_PATH_NOT_FOUND);
  const std::string host = HostPath(path);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return platform::Fail(platform::ErrorOf(errno, host));
  // lstat does not follow links, so a link to a directory is refused as well.
  if (!S_ISDIR(st.st_mode)) return platform::Fail(ERROR_DIRECTORY);
  if (rmdir(host.c_str()) != 0)
    return platform::Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : platform::ErrorOf(errno, host));
  platform::ForgetAttributes(host);
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string host = HostPath(fileName);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetLastError(platform::ErrorOf(errno, host));
    return INVALID_FILE_ATTRIBUTES;
  }
  // Never zero, because AttributesOf falls back to the normal attribute.
  return platform::AttributesOf(host, st);
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
  if (!fileName || !*fileName) return platform::Fail(ERROR_PATH_NOT_FOUND);
  const std::string host = HostPath(fileName);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return platform::Fail(platform::ErrorOf(errno, host));
  if (!S_ISDIR(st.st_mode)) {
    // Read-only removes the write bit for everyone, 0664 to 0444, but taking it off gives writing
    // back to the owner only, 0444 to 0644. Directories keep their mode.
    const mode_t mode =
        (attributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | S_IWUSR);
    if (chmod(host.c_str(), mode & 07777) != 0) return platform::Fail(ErrorFromErrno(errno));
  }
  // StoreAttributes drops the bits it does not keep, among them the read-only bit just turned into
  // a mode.
  platform::StoreAttributes(host, attributes);
  return TRUE;
}

// Lists the whole folder once, keeps the matches sorted and returns the first; FindNextFileA hands
// out the rest.
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  if (!fileName || !*fileName || !findData) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string text = fileName;
  const size_t cut = text.find_last_of("\\/");
  // Only the last part may hold wildcards. "C:\dir\*.txt" splits into "C:\dir\" and "*.txt",
  // "C:*.txt" into "C:" and "*.txt", and a bare "*.txt" searches the current folder.
  std::string folderPart =
      cut == std::string::npos ? (platform::IsDriveSpec(fileName) ? text.substr(0, 2) : ".") : text.substr(0, cut + 1);
  std::string pattern =
      cut == std::string::npos ? (platform::IsDriveSpec(fileName) ? text.substr(2) : text) : text.substr(cut + 1);
  // The path ended in a slash, so there is no name to look for.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // On the platform "*.*" also finds names without a dot, which the plain matcher would miss.
  if (pattern == "*.*") pattern = "*";
  std::string folder = HostPath(folderPart.c_str());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat fst;
  if (stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<platform::FindObject>();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  while (dirent* entry = readdir(dir)) {
    // The host's root lists no dot entries, like the root of a drive.
    if (folder == "/" && (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)) continue;
    if (!platform::PatternMatch(pattern.c_str(), entry->d_name)) continue;
    platform::FindEntry item;
    item.name = entry->d_name;
    const std::string full = (folder == "/" ? "" : folder) + "/" + item.name;
    // An entry that vanished since readdir, or a link that leads nowhere, is left out.
    if (stat(full.c_str(), &item.st) != 0) continue;
    find->entries.push_back(std::move(item));
  }
  closedir(dir);
  // readdir gives no useful order, so the names are sorted without regard to case for a steady
  // result.
  std::sort(find->entries.begin(), find->entries.end(), [](const platform::FindEntry& a, const platform::FindEntry& b) {
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  platform::FillFindData(find->entries[0], folder, findData);
  // Entry 0 has just been handed out.
  find->next = 1;
  find->folder = folder;
  return platform::HandleInsert(find);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA findData) {
  auto find = platform::HandleLookupAs<platform::FindObject>(handle);
  if (!find) return platform::Fail(ERROR_INVALID_HANDLE);
  if (find->next >= find->entries.size()) return platform::Fail(ERROR_NO_MORE_FILES);
  platform::FillFindData(find->entries[find->next++], find->folder, findData);
  return TRUE;
}

// Checks the type first, so that a handle to something else is refused instead of closed.
BOOL FindClose(HANDLE handle) {
  if (!platform::HandleLookupAs<platform::FindObject>(handle)) return platform::Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(handle);
}

namespace {

// "." and ".." parts removed; a leading "C:\" or "\\server\share\" is kept.
std::string Canonical(const std::string& path) {
  std::string head;
  size_t pos = 0;
  // The separator after the drive goes into the head, so "C:x" and "C:\x" come out alike.
  if (path.size() >= 2 && platform::IsDriveSpec(path.c_str())) {
    head = path.substr(0, 2) + "\\";
    pos = 2;
  } else if (path.compare(0, 2, "\\\\") == 0) {
    head = "\\\\";
    pos = 2;
  } else if (!path.empty() && path[0] == '\\') {
    head = "\\";
    pos = 1;
  }
  std::vector<std::string> parts;
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the top there is nothing to pop, so ".." there has no effect: "C:\..\a" gives "C:\a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = head;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  // Keeps the mark of a folder: "C:\a\b\..\" gives "C:\a\". A bare head already ends in a
  // backslash and gets no second one.
  if (path.size() > 1 && (path.back() == '\\') && !parts.empty()) out += '\\';
  return out;
}

}  // namespace

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  return platform::CopyOut(platform::SystemPath(cwd), buffer, size);
}

// The current folder belongs to the whole process, so this changes how relative paths resolve in
// all its threads.
BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) return platform::Fail(ERROR_PATH_NOT_FOUND);
  const std::string host = HostPath(path);
  if (chdir(host.c_str()) != 0) return platform::Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
  return TRUE;
}

// Works on the text alone, apart from asking for the current folder, so the file need not exist.
// Each form is first made absolute and then cleaned by Canonical.
DWORD GetFullPathNameA(LPCSTR fileName, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string path = fileName;
  std::replace(path.begin(), path.end(), '/', '\\');
  if (platform::IsDriveSpec(path.c_str())) {
    // The drive has no current folder of its own, so "C:x" becomes "C:\x" and "C:" becomes "C:\",
    // in line with HostPath.
    if (path.size() == 2 || path[2] != '\\') path.insert(2, "\\");
  } else if (path.compare(0, 2, "\\\\") == 0) {
  } else if (path[0] == '\\') {
    path = "C:" + path;
  } else {
    char cwd[MAX_PATH * 4];
    if (!GetCurrentDirectoryA(sizeof cwd, cwd)) return 0;
    path = std::string(cwd) + "\\" + path;
  }
  const std::string full = Canonical(path);
  const DWORD result = platform::CopyOut(full, buffer, size);
  // The pointer goes into the caller's buffer, so it is set only after a copy took place. For
  // "C:\a\b.txt" it points at "b.txt"; a result that ends in a backslash has no file part and
  // leaves it null.
  if (buffer && result < size && filePart) {
    const size_t slash = full.find_last_of('\\');
    if (slash != std::string::npos && slash + 1 < full.size()) *filePart = buffer + slash + 1;
  }
  return result;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  const char* env = getenv("TMPDIR");
  std::string host = env && *env ? env : "/tmp";
  // A temporary folder outside the drive root comes out without a drive letter, such as "\tmp\",
  // which HostPath maps back to "/tmp/".
  std::string path = platform::SystemPath(host);
  if (path.empty() || path.back() != '\\') path += '\\';
  return platform::CopyOut(path, buffer, size);
}

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder = path;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  const std::string start = folder + (prefix ? prefix : "");
  auto form = [&](UINT number) {
    char digits[16];
    // Up to four hexadecimal digits: prefix "ab" and number 31 give "ab1F.tmp".
    snprintf(digits, sizeof digits, "%X", number & 0xFFFF);
    return start + digits + ".tmp";
  };
  // With a number from the caller the name is only built; no file is looked up or created.
  if (unique != 0) {
    const std::string name = form(unique);
    // The caller's buffer is taken to hold MAX_PATH characters with the terminator. The strcpy
    // below depends on this check.
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    strcpy(tempFileName, name.c_str());
    return unique & 0xFFFF;
  }
  // Starting from the process id makes it less likely that two processes try the same numbers.
  static std::atomic<UINT> counter{static_cast<UINT>(getpid()) * 7919u};
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    UINT number = (counter.fetch_add(1) + static_cast<UINT>(random())) & 0xFFFF;
    // Zero is the failure result, so it cannot be used as a number.
    if (number == 0) number = 1;
    const std::string name = form(number);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    const std::string host = HostPath(name.c_str());
    // O_EXCL makes the test and the creation one step, so two callers cannot get the same name.
    // The empty file stays behind to reserve it.
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      strcpy(tempFileName, name.c_str());
      return number;
    }
    // Only a taken name is worth another number; other errors would come back each time.
    if (errno != EEXIST) {
      SetLastError(errno == ENOENT ? ERROR_DIRECTORY : ErrorFromErrno(errno));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

// No separate short names exist here, so an existing path is returned as the caller wrote it.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct stat st;
  const std::string host = HostPath(longPath);
  if (stat(host.c_str(), &st) != 0) {
    SetLastError(platform::ErrorOf(errno, host));
    return 0;
  }
  return platform::CopyOut(longPath, shortPath, size);
}

DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size) {
  return GetShortPathNameA(shortPath, longPath, size);
}

// Block counts are in units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes. f_bavail
// leaves out the blocks reserved for the superuser, while f_bfree includes them, so the caller's
// share may be the smaller. Without a directory the current folder's file system is measured.
BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total, PULARGE_INTEGER free) {
  const std::string host = directory && *directory ? HostPath(directory) : std::string(".");
  struct statvfs info;
  if (statvfs(host.c_str(), &info) != 0) return platform::Fail(platform::ErrorOf(errno, host));
  if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(info.f_bavail) * info.f_frsize;
  if (total) total->QuadPart = static_cast<ULONGLONG>(info.f_blocks) * info.f_frsize;
  if (free) free->QuadPart = static_cast<ULONGLONG>(info.f_bfree) * info.f_frsize;
  return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  const std::string host = root && *root ? HostPath(root) : std::string("/");
  struct statvfs info;
  if (statvfs(host.c_str(), &info) != 0) return platform::Fail(platform::ErrorOf(errno, host));
  if (volumeName && volumeNameSize) volumeName[0] = 0;
  if (serialNumber) *serialNumber = static_cast<DWORD>(info.f_fsid);
  if (maximumComponentLength) *maximumComponentLength = static_cast<DWORD>(info.f_namemax);
  if (fileSystemFlags) *fileSystemFlags = 0;
  if (fileSystemName && fileSystemNameSize) {
    const char kName[] = "ZELCCFS";
    // sizeof counts the terminator, so the seven letters need a buffer of 8.
    if (fileSystemNameSize < sizeof kName) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(fileSystemName, kName, sizeof kName);
  }
  return TRUE;
}

DWORD GetLogicalDrives() {
  // Bit 0 stands for A:, so bit 2 reports C: as the one drive.
  return 1u << 2;
}

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max) {
  // Takes exactly a letter and a colon, without a backslash. The third character is read only once
  // the first two are known to be there.
  if (!deviceName || !platform::IsDriveSpec(deviceName) || deviceName[2] != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // The mount whose mount point is the longest prefix of the drive root holds it.
  std::string root = platform::DriveRoot();
  if (root.empty()) root = "/";
  std::ifstream table("/proc/self/mountinfo");
  std::string line, best, source;
  while (std::getline(table, line)) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, numbers, mountRoot, point, field;
    fields >> id >> parent >> numbers >> mountRoot >> point;
    // The number of optional fields varies, so they are skipped up to the "-" that ends them.
    while (fields >> field && field != "-") {
    }
    std::string type, device;
    fields >> type >> device;
    // The prefix must end at a slash: "/data" covers "/data/c", but "/dat" does not.
    const bool covers =
        root == point || point == "/" ||
        (root.compare(0, point.size(), point) == 0 && root.size() > point.size() && root[point.size()] == '/');
    // On equal length the later line wins, as a later mount on the same point lies over the
    // earlier one.
    if (covers && point.size() >= best.size()) {
      best = point;
      source = device;
    }
  }
  if (source.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // The result is a list of strings closed by an empty one, hence two zero bytes: "/dev/sda1" has
  // 9 characters and needs 11.
  if (max < source.size() + 2) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(targetPath, source.c_str(), source.size() + 1);
  targetPath[source.size() + 1] = 0;
  return static_cast<DWORD>(source.size() + 2);
}

UINT GetDriveTypeA(LPCSTR root) {
  char letter = 'C';
  if (root && *root) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    // Accepts "C:", "C:\" and "C:/", and nothing longer. A null or empty root means the C: drive.
    if (root[1] != ':' || (root[2] != 0 && ((root[2] != '\\' && root[2] != '/') || root[3] != 0)))
      return DRIVE_NO_ROOT_DIR;
  }
  if (letter != 'C') return DRIVE_NO_ROOT_DIR;
  std::string host = platform::DriveRoot();
  if (host.empty()) host = "/";
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return DRIVE_NO_ROOT_DIR;
  // The type of the mount with the longest mount point that holds the root.
  std::ifstream table("/proc/self/mountinfo");
  std::string line, best, type;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, mountRoot, point, field;
    fields >> id >> parent >> numbers >> mountRoot >> point;
    while (fields >> field && field != "-") {
    }
    std::string kind;
    fields >> kind;
    const bool covers = host == point || point == "/" ||
                        (host.compare(0, point.size(), point) == 0 && host.size() > point.size() &&
                         host[point.size()] == '/');
    // The same rule as in QueryDosDeviceA: the longest mount point wins, and the last one among
    // equals.
    if (covers && point.size() >= best.size()) {
      best = point;
      type = kind;
    }
  }
  // Checked by file system name before any device is looked at, since network and memory file
  // systems have no disk with a removable flag.
  static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "fuse.sshfs", "afs", "ceph"};
  for (const char* remote : kRemote)
    if (type == remote) return DRIVE_REMOTE;
  if (type == "tmpfs" || type == "ramfs") return DRIVE_RAMDISK;
  if (type == "iso9660" || type == "udf") return DRIVE_CDROM;
  if (type.empty()) return DRIVE_UNKNOWN;
  // A partition's "removable" flag is its disk's.
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::string flag;
  std::getline(std::ifstream(device + "/removable"), flag);
  // A partition has no flag file of its own, so the flag stayed empty; its parent folder in sysfs
  // is the disk.
  if (flag.empty()) std::getline(std::ifstream(device + "/../removable"), flag);
  // A device without a readable flag counts as fixed.
  return flag == "1" ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

// A fixed text; whether the folder exists under the drive root is not checked.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return platform::CopyOut("C:\\Windows", buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  return platform::CopyOut("C:\\Windows\\System32", buffer, size);
}
