// File mappings of the paging file: named ones are files under the private runtime folder
// (mode 0600) held through the named-object table, unnamed ones anonymous memory files.
#include <fcntl.h>
#include <platform/files.h>
#include <platform/kernel_object.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace platform {

namespace {

// Every process that holds a named mapping keeps a shared lock on its data file; the last one to
// let go removes the file, so no contents stay behind on disk.
class MappingObject : public NamedObject {
 public:
  // Unnamed mappings have an empty path and are just closed. The upgrade to an exclusive lock
  // succeeds only when no other open of the file holds the shared one, and unlinking before the
  // close means OpenData in another process sees the name vanish or change under its lock.
  ~MappingObject() override {
    if (fd < 0) return;
    if (!path.empty() && flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
    close(fd);
  }
  // Negative until the data file is open; CreateFileMappingA and OpenFileMappingA use that to tell
  // a fresh object from one already set up.
  int fd = -1;
  std::string path;
  ULONGLONG size = 0;
  bool readOnly = false;
};

// The shared pointer keeps the mapping, with its descriptor and file lock, alive while a view
// exists, even after the mapping's handle is closed.
struct View {
  SIZE_T length;
  std::shared_ptr<MappingObject> mapping;
};

// Allocated once and not destroyed, so it can still be used while other static objects are torn
// down.
std::mutex& ViewLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Keyed by the view's base address; the ordering is what lets VirtualQuery find the view around an
// inner address.
std::map<const void*, View>& Views() {
  static auto* views = new std::map<const void*, View>;
  return *views;
}

// "Local\x", "Global\x" and "x" all become "x" and so name one object. The match is
// case-sensitive.
std::string MappingName(const char* name) {
  std::string text = name;
  for (const char* prefix : {"Local\\", "Global\\"}) {
    const std::string p = prefix;
    if (text.compare(0, p.size(), p) == 0) text.erase(0, p.size());
  }
  return text;
}

// Opens the data file and holds a shared lock on it; retries when the file was removed by its last
// holder between the open and the lock.
int OpenData(const std::string& path, bool create) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return -1;
    struct stat held, named;
    // The lock may land on a file whose name is already gone. Equal inode and device numbers show
    // that the locked file is still the one the path leads to.
    if (flock(fd, LOCK_SH) == 0 && fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      return fd;
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

}  // namespace platform

using platform::MappingObject;

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The two halves form one 64-bit size: high 1 and low 0 give 4 GiB.
  const ULONGLONG size = (static_cast<ULONGLONG>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (size == 0 || (protect & 0xFF) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name || !*name) {
    auto mapping = std::make_shared<MappingObject>();
    mapping->fd = memfd_create("zelcc-mapping", MFD_CLOEXEC);
    // Growing the empty memory file fills it with zeros. On failure the shared pointer's
    // destructor closes the descriptor.
    if (mapping->fd < 0 || ftruncate(mapping->fd, static_cast<off_t>(size)) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    mapping->size = size;
    mapping->readOnly = (protect & 0xFF) == PAGE_READONLY;
    SetLastError(ERROR_SUCCESS);
    return platform::HandleInsert(mapping);
  }
  const std::string key = platform::MappingName(name);
  bool existed = false;
  auto object = platform::NamedObjectCreate(
      key, "mapping", [] { return std::make_shared<MappingObject>(); }, &existed);
  auto mapping = std::dynamic_pointer_cast<MappingObject>(object);
  if (!mapping) {
    if (object) SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // An object this process has already set up keeps its size and protection, whatever this call
  // asks for.
  if (mapping->fd < 0) {
    const std::string path = platform::NamedObjectPath(key, ".map");
    if (path.empty()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    mapping->fd = platform::OpenData(path, true);
    if (mapping->fd < 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    mapping->path = path;
    struct stat st;
    // A new name starts from zeroed memory, whatever a holder that died left in the file.
    if (!existed && ftruncate(mapping->fd, 0) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // An existing file may grow but is not cut: with 4096 bytes present, a request for 8192
    // extends it and one for 100 leaves it alone.
    if (fstat(mapping->fd, &st) == 0 && static_cast<ULONGLONG>(st.st_size) < size &&
        ftruncate(mapping->fd, static_cast<off_t>(size)) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    mapping->size = fstat(mapping->fd, &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : size;
    mapping->readOnly = (protect & 0xFF) == PAGE_READONLY;
  }
  HANDLE handle = platform::HandleInsert(mapping);
  // Set after the handle is made, because an existing name still returns a usable handle and the
  // last error is the caller's sign of it.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string key = platform::MappingName(name);
  auto object = platform::NamedObjectOpen(key, "mapping", [] { return std::make_shared<MappingObject>(); });
  auto mapping = std::dynamic_pointer_cast<MappingObject>(object);
  if (!mapping) return nullptr;
  if (mapping->fd < 0) {
    const std::string path = platform::NamedObjectPath(key, ".map");
    // Without the create flag a missing data file is an error, so opening cannot bring a mapping
    // into being.
    mapping->fd = platform::OpenData(path, false);
    mapping->path = path;
    struct stat st;
    if (mapping->fd < 0 || fstat(mapping->fd, &st) != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    mapping->size = static_cast<ULONGLONG>(st.st_size);
  }
  return platform::HandleInsert(mapping);
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto mapping = platform::HandleLookupAs<MappingObject>(handle);
  if (!mapping || mapping->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const ULONGLONG offset = (static_cast<ULONGLONG>(offsetHigh) << 32) | offsetLow;
  if (offset % static_cast<ULONGLONG>(sysconf(_SC_PAGESIZE)) != 0 || offset > mapping->size) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Zero means the rest of the mapping: size 10000 at offset 4096 gives 5904 bytes.
  if (bytes == 0) bytes = static_cast<SIZE_T>(mapping->size - offset);
  if (offset + bytes > mapping->size) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // FILE_MAP_ALL_ACCESS carries the copy bit too; only a copy asked for alone is private.
  const bool copy = (access & FILE_MAP_ALL_ACCESS) == FILE_MAP_COPY;
  // A private copy needs writable pages too, although its changes never reach the file; that is
  // why the read-only check below lets copies through.
  const bool write = (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0;
  if (write && !copy && mapping->readOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* view = mmap(nullptr, bytes, PROT_READ | (write ? PROT_WRITE : 0), copy ? MAP_PRIVATE : MAP_SHARED, mapping->fd,
                    static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(platform::ViewLock());
  platform::Views()[view] = platform::View{bytes, mapping};
  return view;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  platform::View view;
  {
    std::lock_guard<std::mutex> guard(platform::ViewLock());
    auto it = platform::Views().find(baseAddress);
    if (it == platform::Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Moved out so that the mapping's release, which may unlink a file, happens after the lock is
    // dropped.
    view = std::move(it->second);
    platform::Views().erase(it);
  }
  // The entry is erased first: once the range is free, another thread's mmap may get the same
  // address and record its own view there.
  munmap(const_cast<void*>(baseAddress), view.length);
  return TRUE;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  if (!buffer || length < sizeof *buffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(platform::ViewLock());
  auto& views = platform::Views();
  // Finds the first base above the address, so the one before it is the nearest at or below. With
  // views at 0x1000 and 0x5000, address 0x5800 steps back to 0x5000.
  auto it = views.upper_bound(address);
  if (it == views.begin()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  --it;
  const char* base = static_cast<const char*>(it->first);
  // The nearest view may end before the address, which then lies in a gap.
  if (static_cast<const char*>(address) >= base + it->second.length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *buffer = {};
  buffer->BaseAddress = const_cast<char*>(base);
  buffer->AllocationBase = buffer->BaseAddress;
  buffer->RegionSize = it->second.length;
  buffer->State = MEM_COMMIT;
  buffer->Protect = buffer->AllocationProtect = PAGE_READWRITE;
  buffer->Type = MEM_MAPPED;
  return sizeof *buffer;
}
