// Executable resources over a table appended to the ELF file (format in resources.h).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <platform/files.h>
#include <platform/gdi.h>
#include <platform/process.h>
#include <platform/resources.h>
#include <platform/text.h>
#include <platform/windowing.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The file is laid out as image, table, then a 32-byte footer holding this magic, the format, the
// table's sum, its offset and its length. ReadTable finds the footer by counting back from the end
// of the file, so nothing may follow it.
constexpr char kResourceMagic[8] = {'Z', 'E', 'L', 'C', 'C', 'R', 'S', 'C'};
constexpr DWORD kFormat = 1;
constexpr size_t kFooterSize = 32;
constexpr BYTE kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

// A type or name: a number, or a text kept in upper case (compared without regard to case).
struct ResId {
  bool isText = false;
  WORD number = 0;
  std::string text;
  bool operator==(const ResId& other) const {
    return isText == other.isText && (isText ? text == other.text : number == other.number);
  }
};

// A '#' followed by decimal digits up to 65535 means the same as the number itself: "#12" gives
// number 12, while "#", "#1a" and "#70000" stay texts. Only ASCII letters are raised, so the
// result does not depend on the locale.
ResId MakeId(LPCSTR id) {
  ResId r;
  if (IS_INTRESOURCE(id)) {
    r.number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(id));
    return r;
  }
  if (id[0] == '#' && id[1]) {
    bool digits = true;
    unsigned long n = 0;
    for (const char* p = id + 1; *p && digits; ++p) {
      digits = *p >= '0' && *p <= '9';
      n = n * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (digits && n <= 0xFFFF) {
      r.number = static_cast<WORD>(n);
      return r;
    }
  }
  r.isText = true;
  for (const char* p = id; *p; ++p) r.text += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
  return r;
}

struct ResourceEntry {
  ResId type, name;
  WORD language = 0;
  DWORD size = 0;
  // The bytes of a module's entry are read from its file when first loaded.
  unsigned long long offset = 0;
  // Entries of an update carry their bytes from the start, hence the default. ReadTable clears
  // this when it records places only, and LoadResource sets it again once the bytes can be
  // reached.
  bool loaded = true;
  std::vector<BYTE> bytes;
  // The running executable's entries are mapped from its file instead of read into a buffer: the
  // file cannot be written or cut while it runs, and its pages come from the page cache a run of
  // them at a time (a copy zero-filled fresh pages and then read the same bytes into them).
  // Private and writable, as a read copy was; the executable's module lives as long as the
  // process, and so do its mappings.
  BYTE* mapped = nullptr;
};

// A handle is the address of one of three structures, and the tag tells them apart. It must stay
// the first member of each: FreeLibrary reads it through one type before it knows which one it
// holds.
constexpr DWORD kModuleTag = 0x4D534552;  // "RESM"
constexpr DWORD kUpdateTag = 0x55534552;  // "RESU"
constexpr DWORD kCodeTag = 0x43534552;    // "RESC"

// A shared object loaded as code.
struct CodeModule {
  DWORD tag = kCodeTag;
  void* library = nullptr;
};

// The address of an entry is the HRSRC given to callers. The entries are therefore held by
// pointer, so growth of the vector does not move them.
struct ResourceModule {
  DWORD tag = kModuleTag;
  int fd = -1;  // kept open, so entries are read from the file as it was when loaded
  // Guards the first loading of an entry's bytes in LoadResource. The list itself is filled in
  // LoadModule and not changed afterwards, so lookups walk it without the lock.
  std::mutex lock;
  std::vector<std::unique_ptr<ResourceEntry>> entries;
  ~ResourceModule() {
    if (fd >= 0) close(fd);
  }
};

// Lives from BeginUpdateResourceA to EndUpdateResourceA. It has no destructor for the lock
// descriptor, so each path that drops an update must close lockFd itself.
struct Update {
  DWORD tag = kUpdateTag;
  std::string host;
  int lockFd = -1;
  // How many leading bytes of the host are copied into the new file; the new table starts right
  // behind them.
  unsigned long long imageLength = 0;
  std::vector<std::unique_ptr<ResourceEntry>> entries;
};

// Guards the set of live handles below. It is not recursive, so code that may call back into this
// interface has to run with it released.
std::mutex g_lock;
// Handles given out and not yet freed. Looking an address up here comes before reading its tag, so
// a stale or foreign handle is refused without touching its memory. The set is never destroyed,
// which keeps it usable while static objects are torn down at exit.
std::set<const void*>& Live() {
  static auto* live = new std::set<const void*>;
  return *live;
}
// The step of WriteUpdate, 1 to 6, that is to fail next; 0 means none.
std::atomic<int> g_failAt{0};

BOOL ResourceFail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A step of an update's end that the test seam may fail.
bool Faulted(int step) {
  // The exchange resets the step to 0 as it matches, so a fault strikes once and a second attempt
  // at the same update gets past it. Setting errno lets the callers take the same path as for a
  // real failure.
  int expected = step;
  if (!g_failAt.compare_exchange_strong(expected, 0)) return false;
  errno = ENOSPC;
  return true;
}

// The table's sum (CRC-32, reflected 0xEDB88320), eight bytes a step: start-up checks a table that
// holds the embedded package, over a hundred kilobytes.
constexpr std::array<std::array<DWORD, 256>, 8> kCrcTables = [] {
  std::array<std::array<DWORD, 256>, 8> t{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // t[s][i] is the effect of byte i followed by s zero bytes, built from the table before it. That
  // is what lets eight bytes be looked up independently and combined with XOR.
  for (size_t s = 1; s < 8; ++s)
    for (size_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}();

// Pass the finished sum of the preceding bytes as `running` to continue it. The inversions at both
// ends cancel between calls, so summing a table in chunks gives the same value as one pass;
// ReadTable depends on this.
DWORD Crc32(const BYTE* p, size_t n, DWORD running = 0) {
  const auto& t = kCrcTables;
  DWORD c = running ^ 0xFFFFFFFFu;
  // The running sum is folded into the first four bytes loaded as one word, which is right only
  // when the low byte comes first. Other machines do the whole input in the byte loop below.
  if constexpr (std::endian::native == std::endian::little) {
    for (; n >= 8; p += 8, n -= 8) {
      DWORD lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + 4, 4);
      lo ^= c;
      // The first byte has seven more after it in this step and so uses t[7]; the last has none
      // and uses t[0].
      c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
          t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
  }
  for (; n; --n) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void Put16(std::vector<BYTE>* out, WORD v) {
  out->push_back(static_cast<BYTE>(v));
  out->push_back(static_cast<BYTE>(v >> 8));
}

// The low byte goes first whatever the machine: 0x12345678 becomes 78 56 34 12. Reader and
// FileCursor assemble fields in the same order.
void Put32(std::vector<BYTE>* out, DWORD v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

void Put64(std::vector<BYTE>* out, unsigned long long v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

// A kind byte, then either the number or a 16-bit length and the characters without a terminator.
// Number 3 becomes 00 03 00 and the text "AB" becomes 01 02 00 41 42. FileCursor::Id is the
// reverse and must change together with this.
void PutId(std::vector<BYTE>* out, const ResId& id) {
  out->push_back(id.isText ? 1 : 0);
  if (!id.isText) {
    Put16(out, id.number);
    return;
  }
  Put16(out, static_cast<WORD>(id.text.size()));
  out->insert(out->end(), id.text.begin(), id.text.end());
}

// The field order must match the loop in ReadTable. Sizes come from the byte vectors, so the
// entries must have their bytes in memory, as those of an update do. An empty list still gives the
// four-byte count, the shortest table ReadTable accepts.
std::vector<BYTE> Serialize(const std::vector<std::unique_ptr<ResourceEntry>>& entries) {
  std::vector<BYTE> out;
  Put32(&out, static_cast<DWORD>(entries.size()));
  for (const auto& e : entries) {
    PutId(&out, e->type);
    PutId(&out, e->name);
    Put16(&out, e->language);
    Put32(&out, static_cast<DWORD>(e->bytes.size()));
    out.insert(out.end(), e->bytes.begin(), e->bytes.end());
  }
  return out;
}

struct Reader {
  const BYTE* p;
  size_t left;
  bool ok = true;
  unsigned long long Get(int bytes) {
    // A read past the end consumes nothing, returns 0 and leaves ok false.
    if (left < static_cast<size_t>(bytes)) {
      ok = false;
      return 0;
    }
    unsigned long long v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<unsigned long long>(p[i]) << (8 * i);
    p += bytes;
    left -= static_cast<size_t>(bytes);
    return v;
  }
};

// Succeeds only if all n bytes arrive: short reads are continued and interrupted ones retried.
// Reaching the end of the file returns false without setting errno. The descriptor's own position
// is neither used nor moved, so threads can share it.
bool ReadAt(int fd, void* buffer, size_t n, off_t at) {
  auto* b = static_cast<BYTE*>(buffer);
  while (n) {
    const ssize_t got = pread(fd, b, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    b += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// Writes at the descriptor's current position, so the order of the calls is the order of the parts
// in the file.
bool WriteAll(int fd, const void* buffer, size_t n) {
  const auto* b = static_cast<const BYTE*>(buffer);
  while (n) {
    const ssize_t put = write(fd, b, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    b += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Absent and Bad are kept apart because an ELF file without a table can still be given a first one
// by an update, while a file that fails the checks is refused.
enum class Table { Read, Absent, Bad };

// Reads fields of the table straight from the file.
struct FileCursor {
  int fd;
  // Both are offsets from the start of the file, not of the table.
  unsigned long long at, end;
  // Once false it stays false and Get returns 0 without reading, so a caller may read several
  // fields in a row and test once.
  bool ok = true;
  unsigned long long Get(int bytes) {
    BYTE b[8];
    // The field must lie wholly inside the table. The buffer holds eight bytes, so that is the
    // widest field that may be asked for.
    if (!ok || at + static_cast<unsigned>(bytes) > end ||
        !ReadAt(fd, b, static_cast<size_t>(bytes), static_cast<off_t>(at)))
      return ok = false, 0;
    at += static_cast<unsigned>(bytes);
    unsigned long long v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<unsigned long long>(b[i]) << (8 * i);
    return v;
  }
  ResId Id() {
    ResId id;
    const unsigned long long kind = Get(1);
    if (kind == 0) {
      id.number = static_cast<WORD>(Get(2));
    } else if (kind == 1) {
      const auto n = static_cast<size_t>(Get(2));
      id.isText = true;
      id.text.resize(n);
      if (ok && (at + n > end || !ReadAt(fd, id.text.data(), n, static_cast<off_t>(at)))) ok = false;
      at += n;
    } else {
      ok = false;
    }
    return id;
  }
};

// Reads the table of an open executable: every entry's place, and its bytes when `bytes` is set.
// Absent: an ELF file without our footer.
Table ReadTable(int fd, unsigned long long* imageLength, std::vector<std::unique_ptr<ResourceEntry>>* entries, bool bytes) {
  struct stat st {};
  BYTE magic[4];
  if (fstat(fd, &st) != 0 || st.st_size < 4 || !ReadAt(fd, magic, 4, 0) || std::memcmp(magic, kElfMagic, 4) != 0)
    return Table::Bad;
  // The length is first set to the whole file, which is the right answer when there is no table:
  // an update then appends behind everything.
  const auto size = static_cast<unsigned long long>(st.st_size);
  *imageLength = size;
  BYTE footer[kFooterSize];
  if (size < kFooterSize + 4 || !ReadAt(fd, footer, kFooterSize, static_cast<off_t>(size - kFooterSize)) ||
      std::memcmp(footer, kResourceMagic, 8) != 0)
    return Table::Absent;
  Reader f{footer + 8, kFooterSize - 8};
  const auto format = static_cast<DWORD>(f.Get(4));
  const auto crc = static_cast<DWORD>(f.Get(4));
  const unsigned long long offset = f.Get(8), length = f.Get(8);
  // The parts must fill the file exactly. A 1000-byte image with an empty table has offset 1000,
  // length 4 and a file size of 1036.
  if (format != kFormat || offset < 4 || length < 4 || offset + length + kFooterSize != size) return Table::Bad;
  // A modest buffer: a megabyte was mapped, zeroed and unmapped again at every load of a module,
  // and start-up loads the executable's several times.
  std::vector<BYTE> chunk(static_cast<size_t>(std::min<unsigned long long>(length, 64 * 1024)));
  DWORD running = 0;
  for (unsigned long long at = 0; at < length;) {
    const auto n = static_cast<size_t>(std::min<unsigned long long>(chunk.size(), length - at));
    if (!ReadAt(fd, chunk.data(), n, static_cast<off_t>(offset + at))) return Table::Bad;
    running = Crc32(chunk.data(), n, running);
    at += n;
  }
  // The fields are read only after the sum matches. They are still checked against the table's
  // bounds, since a matching sum says nothing about whether they make sense.
  if (running != crc) return Table::Bad;
  FileCursor c{fd, offset, offset + length};
  const unsigned long long count = c.Get(4);
  for (unsigned long long i = 0; c.ok && i < count; ++i) {
    auto e = std::make_unique<ResourceEntry>();
    e->type = c.Id();
    e->name = c.Id();
    e->language = static_cast<WORD>(c.Get(2));
    e->size = static_cast<DWORD>(c.Get(4));
    // The cursor now stands on the entry's data. This absolute offset is what LoadResource later
    // reads or maps from.
    e->offset = c.at;
    if (!c.ok || c.at + e->size > c.end) return Table::Bad;
    c.at += e->size;
    e->loaded = bytes;
    if (bytes) {
      e->bytes.resize(e->size);
      if (!ReadAt(fd, e->bytes.data(), e->size, static_cast<off_t>(e->offset))) return Table::Bad;
    }
    entries->push_back(std::move(e));
  }
  // The entries must use up the table to its last byte; a failed read of the count also ends here.
  // On Bad the list may be partly filled, so callers drop it. On success the image length becomes
  // the table's offset, and the next update replaces the table instead of stacking another behind
  // it.
  if (!c.ok || c.at != c.end) return Table::Bad;
  *imageLength = offset;
  return Table::Read;
}

// A file as it stands: the same identity means the same bytes (a change moves the times).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

// Asks the open descriptor rather than the path, so the answer belongs to the file actually being
// read even if another has been renamed over its name.
bool IdentityOf(int fd, FileIdentity* id) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  *id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

// The tables of the files last loaded as modules (their entries' places, no bytes). Start-up
// loads the executable as a module several times (icons, the signature, the core script); each
// load checked the whole table's sum again and read its fields a few bytes at a time.
struct KnownTable {
  FileIdentity file;
  // Held by value and copied into each module, so that bytes loaded through one module do not
  // appear in another or in this list.
  std::vector<ResourceEntry> entries;
};
std::mutex g_tablesLock;
std::vector<KnownTable>& KnownTables() {
  static auto* tables = new std::vector<KnownTable>;
  return *tables;
}
constexpr size_t kKnownTables = 4;

// The caller owns the result, which is not yet registered as a live handle. On failure the
// half-built module is destroyed, and its destructor closes the descriptor.
ResourceModule* LoadModule(const std::string& host, DWORD* error) {
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  auto module = std::make_unique<ResourceModule>();
  module->fd = fd;
  FileIdentity before;
  const bool known = IdentityOf(fd, &before);
  if (known) {
    std::lock_guard<std::mutex> hold(g_tablesLock);
    for (const KnownTable& t : KnownTables()) {
      // A match skips both the sum and the parse; the module still keeps its own descriptor for
      // reading the bytes later.
      if (!(t.file == before)) continue;
      for (const ResourceEntry& e : t.entries) module->entries.push_back(std::make_unique<ResourceEntry>(e));
      return module.release();
    }
  }
  unsigned long long imageLength = 0;
  if (ReadTable(fd, &imageLength, &module->entries, false) != Table::Read) {
    *error = ERROR_BAD_EXE_FORMAT;
    return nullptr;
  }
  // A file written within the last moments is not remembered: the file system's clock may not
  // have moved between that write and a next one.
  FileIdentity after;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The second look at the identity shows that the file did not change while it was being read.
  // The age is compared in whole seconds: a file modified in second 100 is not remembered in
  // second 101, but is in 102.
  if (known && now.tv_sec - before.modified.tv_sec >= 2 && IdentityOf(fd, &after) && after == before) {
    KnownTable table{before, {}};
    for (const auto& e : module->entries) table.entries.push_back(*e);
    std::lock_guard<std::mutex> hold(g_tablesLock);
    auto& tables = KnownTables();
    // The list is in order of insertion, so the table remembered longest makes room. A hit does
    // not move a table back.
    if (tables.size() >= kKnownTables) tables.erase(tables.begin());
    tables.push_back(std::move(table));
  }
  return module.release();
}

// The running executable's resources, read once from the image the process was started from.
ResourceModule* Executable() {
  static ResourceModule* module = [] {
    DWORD error = 0;
    // This name opens the image that is running, even when an update has since renamed a new file
    // over its path.
    ResourceModule* m = LoadModule("/proc/self/exe", &error);
    // An executable without a readable table gets an empty module, so callers need no null check
    // and their lookups end in "not found".
    return m ? m : new ResourceModule;
  }();
  return module;
}

// A null handle and the process's own handle both mean the running executable, which is not in the
// live set. The lock covers the check only; the caller must not free the module while still using
// the result.
ResourceModule* ModuleOf(HMODULE handle) {
  if (!handle || handle == GetModuleHandleA(nullptr)) return Executable();
  std::lock_guard<std::mutex> hold(g_lock);
  if (!Live().count(handle) || reinterpret_cast<ResourceModule*>(handle)->tag != kModuleTag) return nullptr;
  return reinterpret_cast<ResourceModule*>(handle);
}

// Compares addresses without following the one passed in, so an HRSRC of another module is simply
// not found.
ResourceEntry* EntryOf(ResourceModule* module, HRSRC resource) {
  for (const auto& e : module->entries)
    if (reinterpret_cast<HRSRC>(e.get()) == resource) return e.get();
  return nullptr;
}

// An exact language wins wherever it stands in the table. Failing that, and only with anyLanguage,
// the first entry of the same type and name is taken, so the order of the table matters.
HRSRC Find(HMODULE handle, LPCSTR type, LPCSTR name, WORD language, bool anyLanguage) {
  ResourceModule* module = ModuleOf(handle);
  if (!module || !type || !name) {
    SetLastError(module ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const ResId t = MakeId(type), n = MakeId(name);
  ResourceEntry* fallback = nullptr;
  bool typeSeen = false, nameSeen = false;
  for (const auto& e : module->entries) {
    if (!(e->type == t)) continue;
    typeSeen = true;
    if (!(e->name == n)) continue;
    nameSeen = true;
    if (e->language == language) return reinterpret_cast<HRSRC>(e.get());
    if (!fallback) fallback = e.get();
  }
  if (fallback && anyLanguage) return reinterpret_cast<HRSRC>(fallback);
  // The error names the first part that did not match: type, then name, then language.
  SetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
               : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                           : ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}

Update* UpdateOf(HANDLE handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  return handle && Live().count(handle) && reinterpret_cast<Update*>(handle)->tag == kUpdateTag
             ? reinterpret_cast<Update*>(handle)
             : nullptr;
}

// Must come before the object is deleted, because a later allocation may get the same address.
void Forget(const void* object) {
  std::lock_guard<std::mutex> hold(g_lock);
  Live().erase(object);
}

// "/opt/x/app" gives "/opt/x", "/app" gives "/" and "app" gives ".".
std::string FolderOf(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

std::string NameOf(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Writes the update's file anew beside the target and renames it over the target.
BOOL WriteUpdate(const Update& u) {
  const std::string folder = FolderOf(u.host);
  // The temporary file is in the target's own folder because rename cannot move a file between
  // file systems.
  std::string temporary = folder + "/." + NameOf(u.host) + ".XXXXXX";
  // Not inherited: a program started meanwhile that kept a writer of the new file open would make
  // every start of the updated program fail with ETXTBSY for as long as it runs.
  int out = Faulted(1) ? -1 : mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return ResourceFail(ErrorFromErrno(errno));
  DWORD error = 0;
  // Takes errno's value at the point of failure, since the close and unlink that follow may change
  // it.
  const auto failed = [&](int e) {
    error = ErrorFromErrno(e);
    return false;
  };
  const bool ok = [&] {
    struct stat st {};
    const int in = open(u.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || fstat(in, &st) != 0) {
      if (in >= 0) close(in);
      return failed(errno);
    }
    std::vector<BYTE> buffer(1 << 20);
    unsigned long long copied = 0;
    // Cleared because ReadAt leaves errno alone when the file ends early; a remaining 0 is then
    // reported as ENOSPC instead of some older error.
    errno = 0;
    bool copiedOk = !Faulted(2);
    while (copiedOk && copied < u.imageLength) {
      const size_t n = static_cast<size_t>(std::min<unsigned long long>(buffer.size(), u.imageLength - copied));
      copiedOk = ReadAt(in, buffer.data(), n, static_cast<off_t>(copied)) && WriteAll(out, buffer.data(), n);
      copied += n;
    }
    close(in);
    if (!copiedOk) return failed(errno ? errno : ENOSPC);
    std::vector<BYTE> table = Serialize(u.entries);
    // The order of these fields is the one ReadTable expects, and they add up to kFooterSize: 8 +
    // 4 + 4 + 8 + 8 = 32.
    std::vector<BYTE> footer(kResourceMagic, kResourceMagic + 8);
    Put32(&footer, kFormat);
    Put32(&footer, Crc32(table.data(), table.size()));
    Put64(&footer, u.imageLength);
    Put64(&footer, table.size());
    if (Faulted(3) || !WriteAll(out, table.data(), table.size()) || !WriteAll(out, footer.data(), footer.size()))
      return failed(errno ? errno : ENOSPC);
    // The data must reach the disk before the rename, or a crash could leave the program's name on
    // a file with missing contents.
    if (Faulted(4) || fsync(out) != 0) return failed(errno ? errno : EIO);
    // mkostemp creates the file readable and writable by its owner only, so the host's mode, with
    // its execute bits, is put back.
    if (Faulted(5) || fchmod(out, st.st_mode & 07777) != 0) return failed(errno ? errno : EPERM);
    // Closed before it takes the program's name: a start of the program in between would find the
    // file still open for writing and fail with ETXTBSY.
    const int written = out;
    // Marks the descriptor as given up before the close, so the cleanup below does not close the
    // same number a second time.
    out = -1;
    if (close(written) != 0) return failed(errno ? errno : EIO);
    // The rename is one step: whoever opens the path gets the whole old file or the whole new one.
    // Descriptors already open keep the old file.
    if (Faulted(6) || rename(temporary.c_str(), u.host.c_str()) != 0) return failed(errno ? errno : EPERM);
    return true;
  }();
  if (out >= 0) close(out);
  if (!ok) {
    unlink(temporary.c_str());
    return ResourceFail(error);
  }
  // The rename itself survives a crash once the folder is synced.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return TRUE;
}

// Offsets count from the start of the block and lengths are in bytes, also for text values.
struct VersionNode {
  size_t offset = 0, length = 0, valueOffset = 0, valueLength = 0, childrenOffset = 0;
  WORD type = 0;
  std::u16string key;
};

WORD Load16(const BYTE* p) {
  return static_cast<WORD>(p[0] | p[1] << 8);
}

size_t Align4(size_t n) {
  return (n + 3) & ~static_cast<size_t>(3);
}

// Parses the node at `offset` of a VS_VERSIONINFO block that ends at `end`.
bool ParseNode(const BYTE* block, size_t offset, size_t end, VersionNode* node) {
  // A node starts with three 16-bit words: its length, its value's length and its type. After them
  // come the key, the value and the child nodes.
  if (offset + 6 > end) return false;
  node->offset = offset;
  node->length = Load16(block + offset);
  const WORD valueLength = Load16(block + offset + 2);
  node->type = Load16(block + offset + 4);
  if (node->length < 6 || offset + node->length > end) return false;
  const size_t nodeEnd = offset + node->length;
  size_t p = offset + 6;
  node->key.clear();
  for (;; p += 2) {
    if (p + 2 > nodeEnd) return false;
    const WORD c = Load16(block + p);
    if (!c) break;
    node->key += static_cast<char16_t>(c);
  }
  // The value starts at the next multiple of four after the key's terminator. The 15-character key
  // "VS_VERSION_INFO" ends at 6 + 32 = 38, so its value is at 40.
  p = Align4(p + 2);
  node->valueOffset = p;
  // A text value gives its length in 16-bit characters, a binary one in bytes.
  node->valueLength = node->type == 1 ? static_cast<size_t>(valueLength) * 2 : valueLength;
  // A value that claims to run past its node is shortened to fit rather than refused. Padding
  // alone can carry p past the end, and then the value is empty.
  if (p + node->valueLength > nodeEnd) node->valueLength = p > nodeEnd ? 0 : nodeEnd - p;
  // An offset equal to the node's end means there are no children.
  node->childrenOffset = std::min(Align4(p + node->valueLength), nodeEnd);
  return true;
}

bool KeyIs(const std::u16string& key, const std::string& name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto a = static_cast<char16_t>(key[i] >= u'a' && key[i] <= u'z' ? key[i] - 32 : key[i]);
    const char b = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; sign extension would turn
    // it into 0xFFE9.
    if (a != static_cast<char16_t>(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

}  // namespace

// Opens a file for its resources only and runs none of its code. A file without a table is refused
// with ERROR_BAD_EXE_FORMAT.
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags) {
  if (!fileName || !*fileName || file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags != LOAD_LIBRARY_AS_DATAFILE) {
    OutputDebugStringA("LoadLibraryExA: only LOAD_LIBRARY_AS_DATAFILE is supported\n");
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  DWORD error = 0;
  ResourceModule* module = LoadModule(platform::HostPath(fileName), &error);
  if (!module) {
    SetLastError(error);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  Live().insert(module);
  return reinterpret_cast<HMODULE>(module);
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // RTLD_NOW makes missing symbols fail here, where they can be reported, instead of at the first
  // call into the library.
  void* library = dlopen(platform::HostPath(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    OutputDebugStringA(("LoadLibraryA: " + std::string(why ? why : fileName) + "\n").c_str());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto* module = new CodeModule;
  module->library = library;
  std::lock_guard<std::mutex> hold(g_lock);
  Live().insert(module);
  return reinterpret_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
  void* library = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Only modules opened as code have symbols; a data-file handle is refused as invalid. The lock
    // is released before dlsym.
    if (handle && Live().count(handle) && reinterpret_cast<CodeModule*>(handle)->tag == kCodeTag)
      library = reinterpret_cast<CodeModule*>(handle)->library;
  }
  if (!library) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = name ? dlsym(library, name) : nullptr;
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE handle) {
  if (handle && handle == GetModuleHandleA(nullptr)) return TRUE;
  DWORD tag = 0;
  {
    // The check and the removal share one hold of the lock, so of two threads freeing the same
    // handle only one goes on to delete it.
    std::lock_guard<std::mutex> hold(g_lock);
    if (handle && Live().count(handle)) tag = reinterpret_cast<ResourceModule*>(handle)->tag;
    if (tag != kModuleTag && tag != kCodeTag) return ResourceFail(ERROR_INVALID_HANDLE);
    Live().erase(handle);
  }
  if (tag == kCodeTag) {
    auto* module = reinterpret_cast<CodeModule*>(handle);
    // Runs without the lock because unloading can run the library's own destructors, and these may
    // call back into this interface.
    const int closed = dlclose(module->library);
    delete module;
    return closed == 0 ? TRUE : ResourceFail(ERROR_INVALID_HANDLE);
  }
  // Ends the life of the HRSRC values and the resource addresses obtained from this module.
  delete reinterpret_cast<ResourceModule*>(handle);
  return TRUE;
}

// Takes the name before the type, the other way round from FindResourceExA and Find. A neutral
// entry is preferred, otherwise any language will do.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  return Find(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), true);
}

// A specific language must match exactly; only the neutral one falls back to whatever is there.
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  return Find(module, type, name, language, language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

// The first call brings the bytes in and later calls return the same address, which stays good
// until the module is freed.
HGLOBAL LoadResource(HMODULE handle, HRSRC resource) {
  ResourceModule* module = ModuleOf(handle);
  ResourceEntry* e = module ? EntryOf(module, resource) : nullptr;
  if (!e) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(module->lock);
    if (!e->loaded && e->size && module == Executable()) {
      static const auto page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
      // mmap takes only offsets on a page boundary. With 4096-byte pages, 100 bytes at offset
      // 10000 are mapped from 8192 with a length of 1908, and the data begins 1808 bytes in.
      const unsigned long long start = e->offset - e->offset % page;
      const size_t length = static_cast<size_t>(e->offset - start) + e->size;
      void* at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, module->fd, static_cast<off_t>(start));
      // A mapping that fails is not an error: the entry stays unloaded and is read into a buffer
      // below.
      if (at != MAP_FAILED) {
        e->mapped = static_cast<BYTE*>(at) + (e->offset - start);
        e->loaded = true;
      }
    }
    if (!e->loaded) {
      // Read into a local buffer first, so a failed read leaves the entry unloaded and a later
      // call can try again.
      std::vector<BYTE> bytes(e->size);
      if (!ReadAt(module->fd, bytes.data(), bytes.size(), static_cast<off_t>(e->offset))) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
      }
      e->bytes.swap(bytes);
      e->loaded = true;
    }
  }
  if (e->mapped) return static_cast<HGLOBAL>(e->mapped);
  // An empty resource still has an address.
  static BYTE empty;
  return e->bytes.empty() ? static_cast<HGLOBAL>(&empty) : static_cast<HGLOBAL>(e->bytes.data());
}

LPVOID LockResource(HGLOBAL data) {
  return data;
}

// Answers from the table without loading the bytes. An empty resource also gives 0, so only the
// last error tells it from a failure.
DWORD SizeofResource(HMODULE handle, HRSRC resource) {
  ResourceModule* module = ModuleOf(handle);
  ResourceEntry* e = module ? EntryOf(module, resource) : nullptr;
  if (!e) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return e->size;
}

HANDLE BeginUpdateResourceA(LPCSTR fileName, BOOL deleteExisting) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto u = std::make_unique<Update>();
  u->host = platform::HostPath(fileName);
  // The lock is on a file of its own because the host is replaced by rename: a lock on the old
  // host would not stop an updater that opens the new one.
  const std::string lockPath = FolderOf(u->host) + "/." + NameOf(u->host) + ".rsrc-lock";
  u->lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (u->lockFd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  // Does not wait: while another update of the same host is open, this call fails at once.
  if (flock(u->lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(u->lockFd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return nullptr;
  }
  const int fd = open(u->host.c_str(), O_RDONLY | O_CLOEXEC);
  Table t = Table::Bad;
  DWORD error = ERROR_BAD_EXE_FORMAT;
  if (fd < 0) {
    error = ErrorFromErrno(errno);
  } else {
    // The bytes are read now because the whole table is written anew at the end, entries nobody
    // touched included.
    t = ReadTable(fd, &u->imageLength, &u->entries, true);
    close(fd);
  }
  // A host without a table is accepted only with deleteExisting, which is how a first table is
  // added. A bad file is refused either way.
  if (t == Table::Bad || (t == Table::Absent && !deleteExisting)) {
    close(u->lockFd);
    SetLastError(error);
    return nullptr;
  }
  if (deleteExisting) u->entries.clear();
  std::lock_guard<std::mutex> hold(g_lock);
  Live().insert(u.get());
  return reinterpret_cast<HANDLE>(u.release());
}

// Changes only the list in memory; the file is untouched until EndUpdateResourceA. A null data
// pointer with size 0 deletes the entry, and deleting one that does not exist succeeds.
BOOL UpdateResourceA(HANDLE update, LPCSTR type, LPCSTR name, WORD language, LPVOID data, DWORD size) {
  Update* u = UpdateOf(update);
  if (!u) return ResourceFail(ERROR_INVALID_HANDLE);
  if (!type || !name || (!data && size)) return ResourceFail(ERROR_INVALID_PARAMETER);
  const ResId t = MakeId(type), n = MakeId(name);
  auto it = std::find_if(u->entries.begin(), u->entries.end(),
                         [&](const auto& e) { return e->type == t && e->name == n && e->language == language; });
  if (!data) {
    if (it != u->entries.end()) u->entries.erase(it);
    return TRUE;
  }
  // New entries go to the end and replaced ones keep their place. Find's fallback and the icon
  // index of ExtractIconExA both follow this order.
  if (it == u->entries.end()) {
    u->entries.push_back(std::make_unique<ResourceEntry>());
    it = u->entries.end() - 1;
    (*it)->type = t;
    (*it)->name = n;
    (*it)->language = language;
  }
  (*it)->bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  (*it)->size = size;
  return TRUE;
}

BOOL EndUpdateResourceA(HANDLE update, BOOL discard) {
  Update* u = UpdateOf(update);
  if (!u) return ResourceFail(ERROR_INVALID_HANDLE);
  // A write that failed keeps the update (and its lock) for another attempt or a discard.
  if (!discard && !WriteUpdate(*u)) return FALSE;
  Forget(u);
  // Closing the descriptor releases the lock. The lock file itself stays in the folder.
  close(u->lockFd);
  delete u;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  HMODULE module = LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 0;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), RT_VERSION);
  const DWORD size = found ? SizeofResource(module, found) : 0;
  // Saved before FreeLibrary, which may set an error of its own.
  const DWORD error = GetLastError();
  FreeLibrary(module);
  if (!size) {
    SetLastError(found ? ERROR_RESOURCE_DATA_NOT_FOUND : error);
    return 0;
  }
  // Room for the block and twice its length behind it, where VerQueryValueA puts its ANSI texts. A
  // 400-byte block asks for 1200 bytes.
  return size * 3;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
  if (!data) return ResourceFail(ERROR_INVALID_PARAMETER);
  HMODULE module = LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return FALSE;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), RT_VERSION);
  const BOOL ok = found != nullptr;
  if (ok) {
    const DWORD size = SizeofResource(module, found);
    // Clears the whole buffer, so the room behind the block starts as zeros; a block longer than
    // the buffer is cut to fit.
    std::memset(data, 0, length);
    std::memcpy(data, LockResource(LoadResource(module, found)), std::min(size, length));
  }
  const DWORD error = GetLastError();
  FreeLibrary(module);
  if (!ok) SetLastError(error);
  return ok;
}

// Follows a path such as \StringFileInfo\040904b0\CompanyName one key at a time, while "\" alone
// selects the root. The result points into the caller's buffer, so it lives as long as that buffer
// and is not freed separately.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
  if (!block || !subBlock || !buffer) return ResourceFail(ERROR_INVALID_PARAMETER);
  auto* bytes = static_cast<BYTE*>(const_cast<void*>(block));
  const size_t total = Load16(bytes);
  VersionNode node;
  if (!ParseNode(bytes, 0, total, &node)) return ResourceFail(ERROR_RESOURCE_DATA_NOT_FOUND);
  std::string path = subBlock;
  size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && path[at] == '\\') ++at;
    if (at >= path.size()) break;
    const size_t end = std::min(path.find('\\', at), path.size());
    const std::string part = path.substr(at, end - at);
    at = end;
    bool found = false;
    for (size_t child = node.childrenOffset; child < node.offset + node.length;) {
      VersionNode next;
      if (!ParseNode(bytes, child, node.offset + node.length, &next)) break;
      if (KeyIs(next.key, part)) {
        // The found child becomes the current node, so the next part of the path is searched only
        // among its children.
        node = next;
        found = true;
        break;
      }
      // A node's length leaves out the padding after it, so the next sibling starts at the next
      // multiple of four. ParseNode accepts no length under 6, so the loop always moves on.
      child = Align4(child + next.length);
    }
    if (!found) return ResourceFail(ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  if (node.type != 1) {
    *buffer = bytes + node.valueOffset;
    if (length) *length = static_cast<UINT>(node.valueLength);
    return TRUE;
  }
  // Text values are handed out as ANSI copies in the room behind the block (see the size above).
  std::u16string wide(node.valueLength / 2, u'\0');
  std::memcpy(wide.data(), bytes + node.valueOffset, wide.size() * 2);
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  // The offset is doubled because each 2-byte character is allowed up to 4 bytes of ANSI. In a
  // 400-byte block, a text at offset 100 is copied to 600. Asking again for the same value writes
  // to the same place.
  char* ansi = reinterpret_cast<char*>(bytes + total + 2 * node.valueOffset);
  // A length of -1 converts the terminator too, so the count returned to the caller includes it.
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), -1, ansi,
                                    static_cast<int>(4 * (wide.size() + 1)), nullptr, nullptr);
  if (n <= 0) return ResourceFail(ERROR_INVALID_DATA);
  *buffer = ansi;
  if (length) *length = static_cast<UINT>(n);
  return TRUE;
}

namespace platform {
// Steps follow WriteUpdate: 1 creates the temporary file, 2 copies the image, 3 writes the table,
// 4 syncs, 5 sets the mode and 6 renames. Passing 0 cancels a fault that has not struck.
void FailResourceUpdateAt(int step) {
  g_failAt = step;
}
}  // namespace platform

namespace {

// One image of an icon: its width (0 means 256) and bytes.
struct IconImage {
  int width;
  // Borrowed from the file's buffer or from a loaded module, either of which must outlive the
  // creation of the icon.
  const BYTE* bits;
  DWORD size;
};

// Picks the image whose width is closest to the wanted one, and the larger of two equally close:
// for 32, images of 24 and 40 give the 40.
HICON NearestIcon(const std::vector<IconImage>& images, int wanted) {
  const IconImage* best = nullptr;
  for (const IconImage& image : images) {
    const int w = image.width ? image.width : 256;
    const int bestWidth = best ? (best->width ? best->width : 256) : 0;
    if (!best || std::abs(w - wanted) < std::abs(bestWidth - wanted) ||
        (std::abs(w - wanted) == std::abs(bestWidth - wanted) && w > bestWidth))
      best = &image;
  }
  if (!best) return nullptr;
  return CreateIconFromResourceEx(const_cast<BYTE*>(best->bits), best->size, TRUE, 0x30000, wanted, wanted, 0);
}

UINT ExtractFrom(const std::vector<IconImage>& images, HICON* large, HICON* small) {
  if (images.empty()) return 0;
  bool any = false;
  // The assignment inside the condition stores the result even when it is null. One icon made out
  // of the two is enough for a count of 1.
  if (large && (*large = NearestIcon(images, GetSystemMetrics(SM_CXICON)))) any = true;
  if (small && (*small = NearestIcon(images, GetSystemMetrics(SM_CXSMICON)))) any = true;
  return any ? 1 : 0;
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

}  // namespace

// Index -1 with neither output asks how many icons there are. Otherwise one icon is extracted per
// call, so count must be 1 when an output is given. Both outputs are cleared first, so they are
// null after any failure.
UINT ExtractIconExA(LPCSTR file, int index, HICON* large, HICON* small, UINT count) {
  if (large) *large = nullptr;
  if (small) *small = nullptr;
  if (!file || !*file || (count != 1 && (large || small))) return ResourceFail(ERROR_INVALID_PARAMETER);
  const std::string path = file;
  if (EndsWithNoCase(path, ".ico")) {
    // An icon file holds one icon: a directory of 16-byte entries, each with its image's offset.
    const int fd = open(platform::HostPath(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<BYTE> bytes;
    BYTE buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    if (bytes.size() < 6 || Load16(bytes.data() + 2) != 1) return 0;
    if (index == -1 && !large && !small) return 1;
    if (index != 0) return 0;
    std::vector<IconImage> images;
    const WORD entries = Load16(bytes.data() + 4);
    // Stops at the last directory entry that lies wholly in the file, whatever number the header
    // claims: two entries need 6 + 32 = 38 bytes.
    for (WORD i = 0; i < entries && 6 + 16u * (i + 1) <= bytes.size(); ++i) {
      const BYTE* e = bytes.data() + 6 + 16 * i;
      const DWORD size = e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<DWORD>(e[11]) << 24);
      const DWORD offset = e[12] | (e[13] << 8) | (e[14] << 16) | (static_cast<DWORD>(e[15]) << 24);
      // Subtracting instead of adding keeps the check from wrapping with large values. An image
      // that does not fit is skipped and the others remain usable.
      if (offset <= bytes.size() && size <= bytes.size() - offset)
        images.push_back({e[0], bytes.data() + offset, size});
    }
    return ExtractFrom(images, large, small);
  }
  HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 0;
  // The handle was just returned by LoadLibraryExA, so it is known to be a resource module and
  // needs no lookup.
  ResourceModule* m = reinterpret_cast<ResourceModule*>(module);
  const ResId groupType = MakeId(RT_GROUP_ICON), iconType = MakeId(RT_ICON);
  std::vector<ResourceEntry*> groups;
  for (const auto& e : m->entries)
    if (e->type == groupType) groups.push_back(e.get());
  UINT result = 0;
  if (index == -1 && !large && !small) {
    result = static_cast<UINT>(groups.size());
  } else if (index >= 0 && static_cast<size_t>(index) < groups.size()) {
    // A group holds 14-byte entries naming their RT_ICON images by number.
    HRSRC group = reinterpret_cast<HRSRC>(groups[static_cast<size_t>(index)]);
    const DWORD size = SizeofResource(module, group);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    std::vector<IconImage> images;
    // A group too short for its 6-byte header counts as having no images.
    const WORD entries = bytes && size >= 6 ? Load16(bytes + 4) : 0;
    for (WORD i = 0; i < entries && 6 + 14u * (i + 1) <= size; ++i) {
      const BYTE* e = bytes + 6 + 14 * i;
      ResId id;
      id.number = Load16(e + 12);
      for (const auto& entry : m->entries) {
        // The first RT_ICON entry with the number is taken whatever its language, and a number
        // with no entry is passed over.
        if (!(entry->type == iconType) || !(entry->name == id)) continue;
        HRSRC image = reinterpret_cast<HRSRC>(entry.get());
        if (const auto* bits = static_cast<const BYTE*>(LockResource(LoadResource(module, image))))
          images.push_back({e[0], bits, SizeofResource(module, image)});
        break;
      }
    }
    result = ExtractFrom(images, large, small);
  }
  // Freed only now, because the images point into the module's bytes until the icons have been
  // made.
  FreeLibrary(module);
  return result;
}
