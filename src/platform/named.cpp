// Named kernel objects: one namespace per user, shared between processes through lock files in
// the private runtime folder. A process holds a shared lock on a name's file while it has an
// object of that name; a name is free when nobody holds the lock.
#include <fcntl.h>
#include <platform/kernel_object.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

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

}  // namespace

std::string PrivateRuntimeFolder() {
  static const std::string folder = MakeRuntimeFolder();
  return folder;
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
