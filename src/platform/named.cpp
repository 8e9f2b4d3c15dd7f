// Named kernel objects: one namespace per user, shared between processes through lock files in
// the private runtime folder. A process holds a shared lock on a name's file while it has an
// object of that name; a name is free when nobody holds the lock.
#include <dirent.h>
#include <fcntl.h>
#include <platform/kernel_object.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {
void ReleaseName(int fd, const std::string& folder, const std::string& base);
}  // namespace

struct NamedObjectRecord {
  std::string name;
  std::string kind;
  int fd = -1;
  std::string folder;
  std::string base;  // path without suffix
  ~NamedObjectRecord() {
    if (fd >= 0) ReleaseName(fd, folder, base);
  }
};

namespace {

struct LocalEntry {
  std::weak_ptr<NamedObject> object;
  std::string kind;
};

// Recursive: an object found here may lose its last holder (and unregister) while the table is held.
struct NameTable {
  std::recursive_mutex lock;
  std::map<std::string, LocalEntry> entries;
};

NameTable& Names() {
  static NameTable* table = new NameTable;
  return *table;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Whether a socket file has a listener: a file whose process has ended refuses the connection.
bool SocketAnswers(const std::string& path, int type) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return true;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  close(fd);
  return rc == 0 || (error != ECONNREFUSED && error != ENOENT && error != EPROTOTYPE);
}

// The paths of the sockets bound in this network namespace, as the kernel lists them. A live pipe
// server is found here without connecting to it: a probing connection would reach its
// ConnectNamedPipe as a client that is gone at once.
std::set<std::string> BoundSocketPaths() {
  std::set<std::string> paths;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    const size_t at = line.find(" /");
    if (at != std::string::npos) paths.insert(line.substr(at + 1));
  }
  return paths;
}

// What ended processes left (they end without a chance to clean up, or were killed): run under the
// names' guard, so no process is claiming a name or binding a socket meanwhile.
void SweepRuntimeFolder(const std::string& folder) {
  const int guard = open((folder + "/names.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (guard < 0) return;
  while (flock(guard, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (DIR* dir = opendir(folder.c_str())) {
    std::vector<std::string> gone;
    std::set<std::string> bound;
    bool boundRead = false;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const std::string path = folder + "/" + name;
      unsigned pid = 0;
      char suffix[8] = {};
      if (std::sscanf(name.c_str(), "wm-%u.%4s", &pid, suffix) == 2) {
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) gone.push_back(path);
      } else if (EndsWith(name, ".obj")) {
        // Held names keep a shared lock on their file; a file nobody locks names nothing.
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
          gone.push_back(path);
          gone.push_back(path.substr(0, path.size() - 4) + ".own");
        }
        if (fd >= 0) close(fd);
      } else if (EndsWith(name, ".map")) {
        // The data of a named mapping: every holder keeps a shared lock on it. Holders open it
        // without the guard, so it goes while the lock is ours: one that opened it meanwhile finds
        // it gone once it has its lock, and makes it again.
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
        if (fd >= 0) close(fd);
      } else if (EndsWith(name, ".pipe")) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (!boundRead) bound = BoundSocketPaths(), boundRead = true;
        // Only a socket this namespace does not list is asked (one of another namespace answers).
        if (!bound.count(path) && !SocketAnswers(path, SOCK_SEQPACKET)) gone.push_back(path);
      }
    }
    closedir(dir);
    for (const std::string& path : gone) unlink(path.c_str());
  }
  close(guard);
}

struct MadeFiles {
  std::mutex lock;
  std::map<std::string, ino_t> files;
};

MadeFiles& Made() {
  static MadeFiles* made = new MadeFiles;
  return *made;
}

void ReleaseNamesAtExit();

// At the end of the process: names it still holds are let go (their files removed when no other
// process holds them), then the files it made. A lock another thread holds at that moment is not
// waited for: what is left then is swept by the next start.
void CleanUpAtExit() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  ReleaseNamesAtExit();
  MadeFiles& made = Made();
  if (!made.lock.try_lock()) return;
  for (const auto& [path, inode] : made.files) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && st.st_ino == inode) unlink(path.c_str());
  }
  made.files.clear();
  made.lock.unlock();
}

std::string MakeRuntimeFolder() {
  std::string path;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg && *xdg == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
    path = std::string(xdg) + "/zelcc";
  } else {
    path = "/tmp/zelcc-" + std::to_string(getuid());
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else's folder or a link in its place would let another user see or steer our names.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return {};
  std::atexit(CleanUpAtExit);
  std::at_quick_exit(CleanUpAtExit);
  return path;
}

// Keeps a file name short and free of separators: letters, digits, '.', '_' and '-' stay, every
// other byte becomes %XX; long names end in a hash.
std::string EscapeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (out.size() > 180) {
    ULONGLONG hash = 14695981039346656037ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
    out = out.substr(0, 160) + "~" + buf;
  }
  if (out[0] == '.') out[0] = '_';
  return out;
}

// Serialises the look-at-and-claim of names between processes.
class GuardLock {
 public:
  explicit GuardLock(const std::string& folder) {
    SweepRuntimeFolderOnce();
    fd_ = open((folder + "/names.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~GuardLock() {
    if (fd_ >= 0) close(fd_);
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

 private:
  int fd_ = -1;
};

// The last holder anywhere removes the name's files, so the folder does not fill up.
void ReleaseName(int fd, const std::string& folder, const std::string& base) {
  {
    GuardLock guard(folder);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink((base + ".obj").c_str());
      unlink((base + ".own").c_str());
    }
  }
  close(fd);
}

std::string ReadKind(int fd) {
  char buf[32] = {};
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Looks for `name` held by another process. Returns the record (holding a shared lock) when the
// name is held; null otherwise. `create` makes and claims the file when nobody holds it.
std::shared_ptr<NamedObjectRecord> ClaimName(const std::string& name, const char* kind, bool create,
                                             bool* heldElsewhere, bool* kindMismatch) {
  *heldElsewhere = false;
  *kindMismatch = false;
  const std::string folder = PrivateRuntimeFolder();
  if (folder.empty()) return nullptr;
  GuardLock guard(folder);
  const std::string base = folder + "/" + EscapeName(name);
  const std::string path = base + ".obj";
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return nullptr;
  // Failures close the file directly: a record's release would wait for the guard we hold.
  auto fail = [fd] {
    close(fd);
    return nullptr;
  };
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (!create) return fail();  // nobody holds it
    if (ftruncate(fd, 0) != 0 || pwrite(fd, kind, std::char_traits<char>::length(kind), 0) < 0) return fail();
  } else {
    *heldElsewhere = true;
    if (ReadKind(fd) != kind) {
      *kindMismatch = true;
      return fail();
    }
  }
  // Under the guard a conversion to shared cannot let another process in between.
  if (flock(fd, LOCK_SH) != 0) return fail();
  auto record = std::make_shared<NamedObjectRecord>();
  record->name = name;
  record->kind = kind;
  record->fd = fd;
  record->folder = folder;
  record->base = base;
  return record;
}

void ReleaseNamesAtExit() {
  NameTable& names = Names();
  if (!names.lock.try_lock()) return;
  // The folder is the records' own copy: the process's static copy may be gone by now.
  std::string folder;
  for (auto& [name, entry] : names.entries)
    if (auto object = entry.object.lock(); object && object->record && !object->record->folder.empty())
      folder = object->record->folder;
  const int guard = folder.empty() ? -1 : open((folder + "/names.lock").c_str(), O_RDWR | O_CLOEXEC);
  // Never waited for at the end: a thread of ours may hold the guard on another descriptor.
  if (guard >= 0 && flock(guard, LOCK_EX | LOCK_NB) == 0) {
    for (auto& [name, entry] : names.entries) {
      auto object = entry.object.lock();
      if (!object || !object->record || object->record->fd < 0) continue;
      NamedObjectRecord& record = *object->record;
      if (flock(record.fd, LOCK_EX | LOCK_NB) == 0) {
        unlink((record.base + ".obj").c_str());
        unlink((record.base + ".own").c_str());
      }
      close(record.fd);
      record.fd = -1;
    }
  }
  if (guard >= 0) close(guard);
  names.lock.unlock();
}

}  // namespace

void RuntimeFileMade(const std::string& path) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return;
  MadeFiles& made = Made();
  std::lock_guard<std::mutex> hold(made.lock);
  made.files[path] = st.st_ino;
}

void RuntimeFileGone(const std::string& path) {
  MadeFiles& made = Made();
  std::lock_guard<std::mutex> hold(made.lock);
  made.files.erase(path);
}

std::string PrivateRuntimeFolder() {
  // Kept past the end of the process, as the tables above are: a thread may still close a named
  // object (a pipe's server thread that outlived its stop) while exit() destroys static objects.
  static const std::string& folder = *new std::string(MakeRuntimeFolder());
  return folder;
}

// Most processes only read the folder's shared files (registered messages): they leave nothing in it
// and need not pay for the sweep, which every process start would otherwise queue for on the one
// guard. The first thing a process puts there sweeps first.
void SweepRuntimeFolderOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string folder = PrivateRuntimeFolder();
    if (!folder.empty()) SweepRuntimeFolder(folder);
  });
}

std::string NamedObjectPath(const std::string& name, const char* suffix) {
  const std::string folder = PrivateRuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/" + EscapeName(name) + suffix;
}

NamedObject::~NamedObject() {
  if (!record) return;
  NameTable& names = Names();
  std::lock_guard<std::recursive_mutex> guard(names.lock);
  auto it = names.entries.find(record->name);
  if (it != names.entries.end() && it->second.object.expired()) names.entries.erase(it);
}

std::shared_ptr<NamedObject> NamedObjectCreate(const std::string& name, const char* kind, const NamedObjectMaker& make,
                                               bool* existed) {
  NameTable& names = Names();
  std::lock_guard<std::recursive_mutex> guard(names.lock);
  *existed = false;
  auto it = names.entries.find(name);
  if (it != names.entries.end()) {
    if (auto live = it->second.object.lock()) {
      if (it->second.kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      *existed = true;
      return live;
    }
  }
  bool heldElsewhere = false, kindMismatch = false;
  auto record = ClaimName(name, kind, true, &heldElsewhere, &kindMismatch);
  if (kindMismatch) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto object = make();
  if (!object) return nullptr;
  // Without a runtime folder the name is still known inside this process.
  object->record = record ? record : std::make_shared<NamedObjectRecord>();
  object->record->name = name;
  object->record->kind = kind;
  names.entries[name] = LocalEntry{object, kind};
  *existed = heldElsewhere;
  return object;
}

std::shared_ptr<NamedObject> NamedObjectOpen(const std::string& name, const char* kind, const NamedObjectMaker& make) {
  NameTable& names = Names();
  std::lock_guard<std::recursive_mutex> guard(names.lock);
  auto it = names.entries.find(name);
  if (it != names.entries.end()) {
    if (auto live = it->second.object.lock()) {
      if (it->second.kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      return live;
    }
  }
  bool heldElsewhere = false, kindMismatch = false;
  auto record = ClaimName(name, kind, false, &heldElsewhere, &kindMismatch);
  if (kindMismatch) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!record) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto object = make();
  if (!object) return nullptr;
  object->record = record;
  names.entries[name] = LocalEntry{object, kind};
  return object;
}

}  // namespace platform
