/*
 * Builds, saves, opens and reads packages: a fixed header, then a body of length-prefixed entries
 * that may be deflated and after that enciphered with Blowfish. A record's bytes sit in a memory
 * block, an open file or a read-only stream, and ZELPackageWriteData and ZELPackageReadFile hide
 * which. Writing runs from ZELPackageCreate through the add functions to ZELPackageClose, which
 * encodes the body and completes the header. Opening checks the header first, because its flags
 * say how the body is decoded. While entries are added to a memory body, a deflater may already be
 * working on the finished part, so changes below that part stop it.
 */
#include "package/package.h"

#include <platform/files.h>
#include <platform/win32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "base/args.h"
#include "base/crypto.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/params.h"
#include "base/resourceext.h"
#include "base/strings.h"
#include "base/text.h"
#include "package/bodydeflate_internal.h"
#include "package/bodystream_internal.h"
#include "package/signature.h"
#include "package/vfshandle.h"
#include "package/zstream.h"

namespace {

// Ten characters and the terminator: the header stores and compares all 11 bytes.
const char kMagic[] = "ZELPACKAGE";
// In a tagged package a file entry is the entry opener, the path, the content length, the content
// opener, the content and the two closers. A folder entry has only the outer pair around its path.
const BYTE kOpenEntry[3] = {'/', '/', '{'};
const BYTE kOpenContent[3] = {'/', '/', '('};
const BYTE kCloseContent[3] = {')', '/', '/'};
const BYTE kCloseEntry[3] = {'}', '/', '/'};

// Guards the two key strings below, which ZELGetInternalKey reads and the setters replace.
std::mutex g_keyLock;
std::string g_configuredPassword;
std::string g_internalKeySetting;
std::atomic<ZELPACKAGE*> g_processPackage{nullptr};

// The default built-in key is assembled at run time so that it never sits in the image as one text.
// Each record gives one character from one of its two slots, shifted down by one.
const char kKeyTable[48][2] = {
    {'[', 'b'}, {'q', 'F'}, {'8', 'T'}, {'r', 'm'}, {'e', '5'}, {'2', 'X'}, {'L', 'p'}, {'w', 'A'},
    {'h', '9'}, {'j', 'U'}, {'N', 'd'}, {'4', 'z'}, {'R', 'c'}, {'y', 'K'}, {'s', 'B'}, {'H', '6'},
    {'v', 'g'}, {'Y', 'P'}, {'3', 'i'}, {'D', 'u'}, {'M', 'k'}, {'f', '7'}, {'Z', 'E'}, {'o', 'S'},
    {'x', 'W'}, {'C', 'n'}, {'a', '3'}, {'Q', 'J'}, {'t', 'G'}, {'V', 'l'}, {'9', 'r'}, {'I', 'e'},
    {'b', 'O'}, {'6', 'y'}, {'m', 'Z'}, {'T', 'f'}, {'k', '4'}, {'E', 'h'}, {'p', 'N'}, {'X', 'q'},
    {'5', 'c'}, {'g', 'R'}, {'L', 'w'}, {'u', '8'}, {'A', 'j'}, {'z', 'H'}, {'d', 'M'}, {'K', 's'},
};

// Fills 48 characters and a terminator, so key needs 49 bytes. Even records give their first slot,
// odd ones their second.
void BuildDefaultKey(char* key) {
  for (int i = 0; i < 48; ++i) key[i] = static_cast<char>(kKeyTable[i][i & 1] - 1);
  key[48] = 0;
}

// Zeroes secrets and plain bodies at memset speed, in a way the compiler keeps before a free.
void Wipe(void* p, size_t n) {
  explicit_bzero(p, n);
}

// Null and INVALID_HANDLE_VALUE both mean that there is no file. A stream record also answers
// false here, so functions that care test record->stream first.
bool HasFile(const ZELPACKAGE* r) {
  return r->file && r->file != INVALID_HANDLE_VALUE;
}

DWORD Flags(const ZELPACKAGE* r) {
  return ZELPackageHeaderDword(r, ZELPKG_OFS_FLAGS);
}

bool Tagged(const ZELPACKAGE* r) {
  return Flags(r) & ZELPKG_TAGGED;
}

const char* S(const char* t) {
  return t ? t : "";
}

// Stops at the first zero or at 64, so a key that fills all 64 bytes needs no terminator for this.
int KeyLength(const char* key) {
  return static_cast<int>(strnlen(key, 64));
}

void SetDouble(BYTE* at, double v) {
  // Copied bytewise because the field's address in the header need not be aligned for a double.
  std::memcpy(at, &v, 8);
}

double GetDouble(const BYTE* at) {
  double v;
  std::memcpy(&v, at, 8);
  return v;
}

// Lowest byte first whatever the host's byte order: 01 02 00 00 gives 0x0201, or 513. StoreDword
// is the inverse.
DWORD LoadDword(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

void StoreDword(BYTE* at, DWORD v) {
  at[0] = static_cast<BYTE>(v);
  at[1] = static_cast<BYTE>(v >> 8);
  at[2] = static_cast<BYTE>(v >> 16);
  at[3] = static_cast<BYTE>(v >> 24);
}

BOOL DefaultProgress(ZELPACKAGE*, const char*, DWORD) {
  return TRUE;
}

void Progress(ZELPACKAGE* r, const char* name) {
  if (r->progress) r->progress(r, name, 0);
}

// Asks for at least one byte, so that a null result means a failed allocation and not an empty
// input.
BYTE* HeapCopy(const void* data, DWORD length) {
  BYTE* p = static_cast<BYTE*>(HeapAllocExt(length ? length : 1));
  if (p && length) std::memcpy(p, data, length);
  return p;
}

// A short read counts as a failure, so callers need not compare lengths themselves.
bool ReadExact(ZELPACKAGE* r, void* buffer, DWORD n) {
  DWORD got = 0;
  return ZELPackageReadFile(buffer, &got, r, n) && got == n;
}

bool ReadDword(ZELPACKAGE* r, DWORD* v) {
  BYTE b[4];
  if (!ReadExact(r, b, 4)) return false;
  *v = LoadDword(b);
  return true;
}

// Memory-body positions to come back to when an add fails: the end before the add and the
// position the caller had.
struct Mark {
  DWORD end;
  DWORD position;
};

// Also moves to the end. This matters for a memory body, where ZELPackageWriteData inserts at the
// current position and would otherwise put the new entry in the middle of older ones.
Mark SetMark(ZELPACKAGE* r) {
  if (HasFile(r)) {
    const DWORD end = SetFilePointerExt(r->file, FILE_END, 0);
    return {end, end};
  }
  Mark m{r->bodyLength, r->position};
  r->position = r->bodyLength;
  return m;
}

void RollBack(ZELPACKAGE* r, const Mark& m) {
  // Moving and truncating may change the last error, so the one from the failed write is put back
  // for the caller.
  const DWORD error = GetLastError();
  ZELPackageSetPosition(r, m.end);
  ZELPackageTruncate(r);
  if (!HasFile(r)) r->position = std::min(m.position, r->bodyLength);
  SetLastError(error);
}

// Brings the header up to date before it is written. bodyLength is the length before encoding and
// is used only for a single package, whose count is fixed at 1 and whose total is that length; a
// multiple package keeps the figures its adds have summed up.
void FillHeader(ZELPACKAGE* r, DWORD bodyLength, const char* key, DWORD flags) {
  DWORD f = flags & 0xFFFF;
  if (ZELPackageType(r) == ZELPKG_SINGLE) {
    f &= ~ZELPKG_TAGGED;
    ZELPackageSetHeaderDword(r, ZELPKG_OFS_COUNT, 1);
    SetDouble(r->header + ZELPKG_OFS_TOTAL, static_cast<double>(bodyLength));
  }
  f &= ~0x10u;
  ZELPackageSetHeaderDword(r, ZELPKG_OFS_FLAGS, f);
  // Rebuilt from the plain customText on each call, so a header that is filled twice does not get
  // its text enciphered twice.
  BYTE* custom = r->header + ZELPKG_OFS_CUSTOM;
  std::memset(custom, 0, 64);
  std::memcpy(custom, r->customText, strnlen(r->customText, 64));
  if (f & ZELPKG_ENCRYPT) BlowfishEncryptBuffer(KeyLength(key), 64, key, custom, custom, BLOWFISH_CBC);
}

}  // namespace

// ZELPackageCheckHeader uses this to recognise a wrong password: text deciphered with the wrong
// key is likely to hold bytes outside this set. Zero bytes pass, as the unused rest of the 64-byte
// field consists of them.
BOOL ZELCheckTextBlock(const BYTE* block, DWORD length) {
  // ASCII and the accented letters of the languages we ship.
  static const BYTE allowed[] = {0xA9, 0xAE, 0xC1, 0xC3, 0xC9, 0xCA, 0xCD, 0xD3, 0xD4, 0xDA, 0xE0,
                                 0xE1, 0xE2, 0xE3, 0xE7, 0xE9, 0xEA, 0xED, 0xF3, 0xF4, 0xF5, 0xFA};
  for (DWORD i = 0; i < length; ++i) {
    if (block[i] < 0x80) continue;
    // The binary search needs the table in ascending order, so a new letter has to go in at its
    // sorted place.
    if (!std::binary_search(std::begin(allowed), std::end(allowed), block[i])) return FALSE;
  }
  return TRUE;
}

// Paths that differ only in case compare as equal here.
bool ZELPackageOutputList::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return _stricmp(a.c_str(), b.c_str()) < 0;
}

namespace {
// What an entry of the list costs besides its content and path: the map's node, the shared
// block and the string headers.
constexpr unsigned long long kEntryBookkeeping = 160;
constexpr unsigned long long kHeldWhole = 64ull << 20;
constexpr unsigned long long kInflationRatio = 100;
}  // namespace

// Works in three steps: the cost is charged under the lock, the content is copied without it, and
// the finished copy is entered under the lock again. Large copies therefore do not hold up other
// threads, and two threads cannot both spend the same remaining budget.
bool ZELPackageOutputList::Put(const std::string& path, const void* data, size_t length) {
  const unsigned long long cost = length + path.size() + kEntryBookkeeping;
  {
    std::lock_guard<std::mutex> hold(lock);
    // A budget of 0 means no limit. Testing charged first keeps the subtraction from wrapping.
    // With a budget of 1000 and 900 charged, an empty file with a five-character path costs 165
    // and is refused, as only 100 are left.
    if (budget && (charged > budget || cost > budget - charged)) return false;
    charged += cost;
  }
  std::shared_ptr<const std::string> bytes;
  try {
    bytes = std::make_shared<const std::string>(static_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::lock_guard<std::mutex> hold(lock);
  // Readers that hold the earlier shared pointer keep their bytes when an entry is replaced.
  entries[path] = std::move(bytes);
  return true;
}

// Returns 0 for no limit, so a budget that is used up has to be reported as 1 instead.
unsigned long long ZELPackageOutputList::Room() {
  std::lock_guard<std::mutex> hold(lock);
  if (!budget) return 0;
  return charged >= budget ? 1 : budget - charged;
}

bool ZELInflationAllowed(unsigned long long inflated, unsigned long long stored) {
  // Up to 64 MB any ratio passes; above that the inflated length may be about a hundred times the
  // stored one. 200 MB from 2 MB stored is just allowed, 200 MB from 1 MB is refused. Dividing
  // instead of multiplying keeps the comparison free of overflow.
  return inflated <= kZELMaxInflatedLength && (inflated <= kHeldWhole || inflated / kInflationRatio <= stored);
}

unsigned long long ZELMountBudget(const ZELPACKAGE* record) {
  // Never below 64 MB, even for a null record, so the result cannot be the 0 that Put takes as no
  // limit. A stored length of 1 MB gives 100 MB.
  return std::max(kHeldWhole, (record ? record->storedLength : 0) * kInflationRatio);
}

// The offset is not checked: four bytes from it on must lie within the header.
DWORD ZELPackageHeaderDword(const ZELPACKAGE* record, DWORD offset) {
  return LoadDword(record->header + offset);
}

void ZELPackageSetHeaderDword(ZELPACKAGE* record, DWORD offset, DWORD value) {
  StoreDword(record->header + offset, value);
}

int ZELPackageType(const ZELPACKAGE* record) {
  return static_cast<int>(ZELPackageHeaderDword(record, ZELPKG_OFS_TYPE));
}

DWORD ZELPackageFlags(const ZELPACKAGE* record) {
  return Flags(record);
}

DWORD ZELPackageEntryCount(const ZELPACKAGE* record) {
  return ZELPackageHeaderDword(record, ZELPKG_OFS_COUNT);
}

double ZELPackageTotalSize(const ZELPACKAGE* record) {
  return GetDouble(record->header + ZELPKG_OFS_TOTAL);
}

// key needs room for 65 bytes. The configured password counts only with flag 0; after it comes the
// internal setting, then the built-in key. The first two are cut at 64 bytes.
void ZELGetInternalKey(char* key, DWORD flag) {
  std::lock_guard<std::mutex> hold(g_keyLock);
  if (flag == 0 && !g_configuredPassword.empty()) {
    const size_t n = std::min<size_t>(g_configuredPassword.size(), 64);
    std::memcpy(key, g_configuredPassword.data(), n);
    key[n] = 0;
    return;
  }
  if (!g_internalKeySetting.empty()) {
    const size_t n = std::min<size_t>(g_internalKeySetting.size(), 64);
    std::memcpy(key, g_internalKeySetting.data(), n);
    key[n] = 0;
    return;
  }
  BuildDefaultKey(key);
}

// The old characters are wiped first because the assignment may free or only partly overwrite
// them. Null empties the slot, which makes ZELGetInternalKey fall through to its next source. The
// caller holds g_keyLock.
static void ReplaceSecret(std::string* slot, const char* value) {
  if (!slot->empty()) Wipe(slot->data(), slot->size());
  slot->assign(value ? value : "");
}

void ZELSetConfiguredPackagePassword(const char* password) {
  std::lock_guard<std::mutex> hold(g_keyLock);
  ReplaceSecret(&g_configuredPassword, password);
}

void ZELSetInternalKey(const char* key) {
  std::lock_guard<std::mutex> hold(g_keyLock);
  ReplaceSecret(&g_internalKeySetting, key);
}

// Only stores the pointer; a record set earlier is neither closed nor freed.
void ZELSetProcessPackage(ZELPACKAGE* record) {
  g_processPackage = record;
}

ZELPACKAGE* ZELGetProcessPackage() {
  return g_processPackage;
}

// Gives a record with a fresh id, no file and an empty body. The body block exists from the start
// because ReserveBody asks for its size and grows it.
ZELPACKAGE* ZELPackageRecordInit(int type, DWORD flags) {
  ZELPACKAGE* r = new (std::nothrow) ZELPACKAGE();
  if (!r) return nullptr;
  std::memcpy(r->header, kMagic, 11);
  char guid[40] = {};
  CreateGuidString(guid);
  std::memcpy(r->header + ZELPKG_OFS_ID, guid, strnlen(guid, 36));
  ZELPackageSetHeaderDword(r, ZELPKG_OFS_VERSION, 4);
  ZELPackageSetHeaderDword(r, ZELPKG_OFS_RELEASE, 0);
  ZELPackageSetHeaderDword(r, ZELPKG_OFS_BUILD, 10);
  ZELPackageSetHeaderDword(r, ZELPKG_OFS_TYPE, static_cast<DWORD>(type));
  ZELPackageSetHeaderDword(r, ZELPKG_OFS_FLAGS, flags);
  r->file = INVALID_HANDLE_VALUE;
  r->body = static_cast<BYTE*>(HeapAllocExt(3));
  return r;
}

// Releases what the record holds but not the record itself, which ZELPackageRecordDelete does. The
// deflater has to stop first, since it reads the body while it works.
void ZELPackageRecordFree(ZELPACKAGE* record) {
  if (!record) return;
  ZELBodyDeflater::Stop(record);
  {
    std::lock_guard<std::mutex> hold(record->provisionalLock);
    record->provisional.clear();
  }
  HeapFreeExt(record->extracted);
  record->extracted = nullptr;
  record->extractedLength = 0;
  HeapFreeExt(record->body);
  record->body = nullptr;
  record->bodyLength = record->position = 0;
  delete record->stream;
  record->stream = nullptr;
  if (HasFile(record)) CloseHandleExt(&record->file);
  Wipe(record->key, sizeof record->key);
}

void ZELPackageRecordDelete(ZELPACKAGE* record) {
  if (!record) return;
  // Keeps ZELGetProcessPackage from handing out a pointer to a deleted record.
  if (record == g_processPackage.load()) g_processPackage = nullptr;
  ZELPackageRecordFree(record);
  delete record;
}

// Null leaves key as it is, an empty password selects the internal key, and other text goes
// through MD5Buffer. The difference between null and empty therefore matters to callers.
BOOL ZELPackageDeriveKey(const char* password, char* key) {
  if (!password) return TRUE;
  if (*password) {
    MD5Buffer(static_cast<DWORD>(strlen(password)), password, key);
  } else {
    ZELGetInternalKey(key, 0);
  }
  return TRUE;
}

BOOL ZELPackageSetKey(ZELPACKAGE* record, const char* password, DWORD mode) {
  // With the top bit set the password is the key itself, cut at 64 bytes, and null gives an empty
  // key. The key field needs 65 bytes for the terminator written here.
  if (mode & 0x80000000) {
    const size_t n = password ? strnlen(password, 64) : 0;
    if (n) std::memcpy(record->key, password, n);
    record->key[n] = 0;
    return TRUE;
  }
  return ZELPackageDeriveKey(password, record->key);
}

// Writing

ZELPACKAGE* ZELPackageCreate(DWORD flags, const char* path, int type, const char* password) {
  ZELPACKAGE* r = ZELPackageRecordInit(type, flags);
  if (!r) return nullptr;
  snprintf(r->path, 261, "%s", S(path));
  r->progress = DefaultProgress;
  // The creation flags double as the key mode, so their top bit decides whether the password is
  // used as it stands.
  ZELPackageSetKey(r, password, flags);
  bool ok = true;
  // The header is written at once to reserve its place, so that entries follow it on disk;
  // ZELPackageClose later overwrites it with the final figures. For a memory record the header is
  // put in front only at the end.
  if (flags & ZELPKG_FILEBACKED) {
    r->file = CreateFileExt(r->path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, 1);
    if (r->file == INVALID_HANDLE_VALUE) {
      ZELTrace("ZELPackageCreate: [FAILED] Unable to create file \"%s\"", r->path);
      ok = false;
    } else {
      ZELPackageSetPosition(r, 0);
      if (!ZELPackageWriteData(ZELPKG_HEADER_SIZE, r, r->header)) {
        ZELTrace("ZELPackageCreate: [FAILED] Unable to allocate package header \"%s\"", r->path);
        ok = false;
      }
    }
  }
  ZELTrace("ZELPackageCreate: %s \"%s\"", ok ? "[OK]" : "[FAILED]", r->path);
  if (!ok) {
    ZELPackageRecordDelete(r);
    return nullptr;
  }
  return r;
}

namespace {

// Room for `length` more bytes (and the two spare ones) behind a memory body. The block grows
// geometrically: packages are built from many small writes.
bool ReserveBody(ZELPACKAGE* record, DWORD length) {
  // Lengths and positions are 32-bit, so a body that would pass that range is refused before the
  // sum is formed.
  if (record->bodyLength > 0xFFFFFFFFu - length) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const SIZE_T capacity = HeapSizeExt(record->body);  // with the two spare bytes
  const SIZE_T need = static_cast<SIZE_T>(record->bodyLength) + length + 2;
  if (need <= capacity) return true;
  // At least half as much again is requested: capacity 1000 and need 1010 give 1500, less the 2
  // spare bytes, so 1498. Many small adds thus cost few moves.
  const SIZE_T size = std::max<SIZE_T>(need, capacity + capacity / 2) - 2;
  // The deflater reads the body meanwhile: it must not see it move.
  std::unique_lock<std::mutex> hold;
  if (record->deflater) hold = std::unique_lock<std::mutex>(record->deflater->BodyLock());
  BYTE* grown;
  try {
    grown = static_cast<BYTE*>(HeapReAllocExt(record->body, size));
  } catch (const std::bad_alloc&) {
    grown = nullptr;
  }
  // record->body has not been replaced yet, so the record still describes its old content and the
  // caller can roll back.
  if (!grown) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  record->body = grown;
  return true;
}

}  // namespace

BOOL ZELPackageWriteData(DWORD length, ZELPACKAGE* record, const void* bytes) {
  // A record read as a stream has no block to change; ZELPackageLoadBody turns it into one that
  // can be written.
  if (record->stream) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  record->modified = TRUE;
  // The gate is asked with the length before a byte is written, and its refusal is reported as a
  // full disk.
  if (record->writeGate && !record->writeGate(record, length)) {
    if (HasFile(record)) ZELTrace("ZELPackageWriteFile: [FAILED] #1");
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  if (HasFile(record)) {
    DWORD written = 0;
    if (!WriteFile(record->file, bytes, length, &written, nullptr) || written != length) {
      ZELTrace("ZELPackageWriteFile: [FAILED] #1");
      return FALSE;
    }
    return TRUE;
  }
  if (!length) return TRUE;
  const DWORD pos = std::min(record->position, record->bodyLength);
  // Bytes below Final() are already part of the deflater's output, so inserting among them would
  // make that output wrong. The deflater is given up and the body is deflated when it is saved.
  if (record->deflater && pos < record->deflater->Final()) ZELBodyDeflater::Stop(record);
  if (!ReserveBody(record, length)) return FALSE;
  BYTE* grown = record->body;
  // A memory body is inserted into, not overwritten as a file is. Writing 4 bytes at position 0 of
  // a 100-byte body moves the old bytes to offset 4 and makes the length 104.
  // ZELPackageWriteHeader relies on this to put the header in front.
  if (pos < record->bodyLength) std::memmove(grown + pos + length, grown + pos, record->bodyLength - pos);
  std::memcpy(grown + pos, bytes, length);
  record->bodyLength += length;
  record->position = pos + length;
  return TRUE;
}

BOOL ZELPackageSeek(ZELPACKAGE* record, LONG distance) {
  if (HasFile(record)) {
    SetFilePointerExt(record->file, FILE_CURRENT, distance);
  } else {
    // Not checked here: a position past the end is refused by the next ZELPackageReadFile and
    // moved back to the end by ZELPackageWriteData.
    record->position = static_cast<DWORD>(static_cast<LONG>(record->position) + distance);
  }
  return TRUE;
}

BOOL ZELPackageSetPosition(ZELPACKAGE* record, DWORD position) {
  if (HasFile(record))
    return SetFilePointerExt(record->file, FILE_BEGIN, static_cast<LONG>(position)) != INVALID_SET_FILE_POINTER;
  record->position = position;
  return TRUE;
}

// Cuts at the current position, which the caller sets first. A memory position at or behind the
// end changes nothing.
BOOL ZELPackageTruncate(ZELPACKAGE* record) {
  if (HasFile(record)) return SetEndOfFile(record->file);
  if (record->position >= record->bodyLength) return TRUE;
  if (record->deflater && record->position < record->deflater->Final()) ZELBodyDeflater::Stop(record);
  record->bodyLength = record->position;
  std::unique_lock<std::mutex> hold;
  // Shrinking may move the block, so the deflater is kept off it meanwhile, as in ReserveBody.
  if (record->deflater) hold = std::unique_lock<std::mutex>(record->deflater->BodyLock());
  if (BYTE* smaller = static_cast<BYTE*>(HeapReAllocExt(record->body, record->bodyLength ? record->bodyLength : 1)))
    record->body = smaller;
  return TRUE;
}

BOOL ZELPackageAddRelativePath(ZELPACKAGE* record, const char* name, const char* type) {
  if (!name || !*name) return FALSE;
  // Only files (type "1") are checked, and only the last part of the path. A suffix such as
  // ":ref(" is cut off first because its colon would fail the test: "\docs\a.txt:ref(x)" is
  // checked as "a.txt". The name is still written with the suffix.
  if (type && strcmp(type, "1") == 0) {
    std::string plain(name);
    for (const char* d : {":file(", ":exec(", ":ref(", ":opt("}) {
      const size_t at = plain.find(d);
      if (at != std::string::npos) plain.resize(at);
    }
    const size_t slash = plain.find_last_of('\\');
    const std::string last = slash == std::string::npos ? plain : plain.substr(slash + 1);
    if (last.find_first_of("\\/:*?\"<>|") != std::string::npos) return FALSE;
  }
  // The type character is stored in front of the name and counted in the length: type "1" with
  // "\a.txt" is written as length 7 and "1\a.txt". ZELPackageReadEntryPath splits it again.
  std::string written = std::string(S(type)) + name;
  BYTE n[4];
  StoreDword(n, static_cast<DWORD>(written.size()));
  if (!ZELPackageWriteData(4, record, n)) {
    ZELTrace("ZELPackageAddRelativePath: [FAILED] \"%s\" - SystemError: %d", record->path,
             static_cast<int>(GetLastError()));
    return FALSE;
  }
  return ZELPackageWriteData(static_cast<DWORD>(written.size()), record, written.data());
}

namespace {

// The entry body shared by AddData and AddFile: markers, path, length and content. `fail` receives the
// failure's index in the caller's list of lines (0 tag #1, 1 path, 2 info #1, 3 tag #2, 4 info #2,
// 5 tag #3, 6 tag #4).
bool WriteEntry(ZELPACKAGE* r, const char* name, const char* type, const void* data, DWORD length, int* fail) {
  const bool tagged = Tagged(r);
  if (tagged && !ZELPackageWriteData(3, r, kOpenEntry)) return *fail = 0, false;
  if (!ZELPackageAddRelativePath(r, name, type)) return *fail = 1, false;
  // A folder entry ends after its path: it has neither a content length nor inner markers.
  if (strcmp(type, "1") == 0) {
    BYTE n[4];
    StoreDword(n, length);
    if (!ZELPackageWriteData(4, r, n)) return *fail = 2, false;
    if (tagged && !ZELPackageWriteData(3, r, kOpenContent)) return *fail = 3, false;
    if (length && !ZELPackageWriteData(length, r, data)) return *fail = 4, false;
    if (tagged && !ZELPackageWriteData(3, r, kCloseContent)) return *fail = 5, false;
  }
  if (tagged && !ZELPackageWriteData(3, r, kCloseEntry)) return *fail = 6, false;
  if (strcmp(type, "1") == 0) {
    // Raised only after the last marker is written, so an entry that fails halfway leaves both
    // figures right without a correction. Folders are not counted.
    ZELPackageSetHeaderDword(r, ZELPKG_OFS_COUNT, ZELPackageEntryCount(r) + 1);
    SetDouble(r->header + ZELPKG_OFS_TOTAL, ZELPackageTotalSize(r) + static_cast<double>(length));
  }
  return true;
}

// Indexed by the failure numbers of WriteEntry and used by position in ZELPackageAddFile, so the
// order has to stay.
const char* const kEntryFailures[] = {"Unable to write TAG #1",          "Unable to write Relative Path",
                                      "Unable to write package info #1", "Unable to write TAG #2",
                                      "Unable to write package info #2", "Unable to write TAG #3",
                                      "Unable to write TAG #4"};

}  // namespace

BOOL ZELPackageAddData(ZELPACKAGE* record, const char* name, const char* type, const void* data, DWORD length) {
  if (!record || ZELPackageType(record) != ZELPKG_MULTIPLE) return FALSE;
  Progress(record, name);
  if (!type || (strcmp(type, "1") != 0 && strcmp(type, "0") != 0)) {
    ZELTrace("ZELPackageAddData: [FAILED] \"%s\" - Invalid Type", record->path);
    return FALSE;
  }
  const Mark mark = SetMark(record);
  int fail = 0;
  if (WriteEntry(record, name, type, data, length, &fail)) {
    // Only finished entries are released to the deflater. A later add that fails is cut back to
    // its mark, which does not reach into what was committed here.
    if (!HasFile(record)) ZELBodyDeflater::Commit(record, record->bodyLength);
    return TRUE;
  }
  ZELTrace("ZELPackageAddData: [FAILED] \"%s\" - %s - SystemError: %d", record->path, kEntryFailures[fail],
           static_cast<int>(GetLastError()));
  RollBack(record, mark);
  return FALSE;
}

BOOL ZELPackageAddFile(ZELPACKAGE* record, const char* name, const char* source) {
  if (!record || ZELPackageType(record) != ZELPKG_MULTIPLE) return FALSE;
  Progress(record, source);
  // No source means an empty file entry, not an error.
  if (!source || !*source) return ZELPackageAddData(record, name, "1", nullptr, 0);
  const char* plain = _strnicmp(source, "zel:", 4) == 0 ? source + 4 : source;
  HANDLE in =
      CreateFileExt(plain, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (in == INVALID_HANDLE_VALUE) {
    ZELTrace("ZELPackageAddFile: [FAILED] \"%s\" - \"%s\" - Unable to open source - SystemError: %d", record->path,
             source, static_cast<int>(GetLastError()));
    return FALSE;
  }
  const Mark mark = SetMark(record);
  const char* failure = nullptr;
  BYTE* content = nullptr;
  DWORD size = 0;
  const bool tagged = Tagged(record);
  // A memory body takes the source's bytes where they belong, without a copy of its own.
  const bool inPlace = !HasFile(record);
  // The steps repeat WriteEntry's layout instead of calling it, because a memory body receives the
  // content by a direct read. The first failure is remembered and skips the remaining steps, and
  // cleanup is shared at the end.
  if (tagged && !ZELPackageWriteData(3, record, kOpenEntry)) failure = kEntryFailures[0];
  if (!failure && !ZELPackageAddRelativePath(record, name, "1")) failure = kEntryFailures[1];
  if (!failure) {
    size = GetFileSizeExt(in, nullptr);
    if (size == INVALID_FILE_SIZE) failure = "Unable to allocate memory";
  }
  DWORD got = 0;
  if (!failure && inPlace) {
    BYTE n[4];
    StoreDword(n, size);
    if (!ZELPackageWriteData(4, record, n)) {
      failure = kEntryFailures[2];
    } else if (tagged && !ZELPackageWriteData(3, record, kOpenContent)) {
      failure = kEntryFailures[3];
    } else if (!ReserveBody(record, size)) {
      failure = "Unable to allocate memory";
    } else if (size && record->writeGate && !record->writeGate(record, size)) {
      SetLastError(ERROR_DISK_FULL);
      failure = kEntryFailures[4];
    } else {
      // Points just behind the counted part of the body, in space reserved above. It must not be
      // used after another write, since that may move the block.
      content = record->body + record->bodyLength;
      if (size && (!ReadFileExt(in, content, size, &got) || got != size)) {
        failure = "Unable to read file data";
      } else {
        // The length grows only after the full read, so a source that ends early leaves no partial
        // content counted.
        record->bodyLength += size;
        record->position = record->bodyLength;
      }
    }
  } else if (!failure) {
    // The extra byte keeps the request above zero for an empty source.
    content = static_cast<BYTE*>(HeapAllocExt(size + 1));
    if (size && (!ReadFileExt(in, content, size, &got) || got != size)) failure = "Unable to read file data";
  }
  // Text files must start with the bytes EF BB BF. The type is judged by the source's name, not
  // the entry's, and a text file under three bytes, even an empty one, is refused. In a memory
  // body the content is already in place by now, so refusing it relies on the rollback.
  if (!failure && (Flags(record) & ZELPKG_ENSUREZELRULES)) {
    static const char* const textTypes[] = {".js",  ".zel", ".htm", ".html", ".htc",  ".css",
                                            ".xml", ".xsl", ".hid", ".wsdl", ".info", ".data"};
    bool text = false;
    for (const char* ext : textTypes) text = text || base::EndsWithNoCase(source, ext);
    if (text && !(size >= 3 && content[0] == 0xEF && content[1] == 0xBB && content[2] == 0xBF)) {
      ZELTrace("ZELPackageAddFile: [FAILED] \"%s\" - \"%s\" - Due to ZEL Rules - UTF-8 File Code Page Expected",
               record->path, source);
      if (!inPlace) HeapFreeExt(content);
      CloseHandleExt(&in);
      RollBack(record, mark);
      return FALSE;
    }
  }
  // A file-backed package gets its length and content only now, after the check, because the
  // source was first read into a block of its own.
  if (!failure && !inPlace) {
    BYTE n[4];
    StoreDword(n, size);
    if (!ZELPackageWriteData(4, record, n))
      failure = kEntryFailures[2];
    else if (tagged && !ZELPackageWriteData(3, record, kOpenContent))
      failure = kEntryFailures[3];
    else if (size && !ZELPackageWriteData(size, record, content))
      failure = kEntryFailures[4];
  }
  if (!failure) {
    if (tagged && !ZELPackageWriteData(3, record, kCloseContent))
      failure = kEntryFailures[5];
    else if (tagged && !ZELPackageWriteData(3, record, kCloseEntry))
      failure = kEntryFailures[6];
  }
  if (!inPlace) HeapFreeExt(content);
  CloseHandleExt(&in);
  if (failure) {
    ZELTrace("ZELPackageAddFile: [FAILED] \"%s\" - \"%s\" - %s - SystemError: %d", record->path, source, failure,
             static_cast<int>(GetLastError()));
    RollBack(record, mark);
    return FALSE;
  }
  ZELPackageSetHeaderDword(record, ZELPKG_OFS_COUNT, ZELPackageEntryCount(record) + 1);
  SetDouble(record->header + ZELPKG_OFS_TOTAL, ZELPackageTotalSize(record) + static_cast<double>(size));
  if (inPlace) ZELBodyDeflater::Commit(record, record->bodyLength);
  return TRUE;
}

BOOL ZELPackageAddFolder(ZELPACKAGE* record, const char* folderName, const char* source, const char* pattern,
                         BOOL recursive) {
  if (!record || ZELPackageType(record) != ZELPKG_MULTIPLE) return FALSE;
  // Each nested add raises the header figures, and RollBack restores only the bytes. Both are
  // saved here so that a failing folder is taken back as a whole, including the entries that had
  // succeeded.
  const DWORD count = ZELPackageEntryCount(record);
  const double total = ZELPackageTotalSize(record);
  const Mark mark = SetMark(record);
  auto fail = [&] {
    RollBack(record, mark);
    ZELPackageSetHeaderDword(record, ZELPKG_OFS_COUNT, count);
    SetDouble(record->header + ZELPKG_OFS_TOTAL, total);
    return FALSE;
  };
  // The folder's own entry is written only if its name matches the pattern; its content is walked
  // in either case.
  if (MatchPatternList(pattern, folderName, 0)) {
    Progress(record, folderName);
    if (!ZELPackageAddData(record, folderName, "0", nullptr, 0)) return fail();
  }
  WIN32_FIND_DATAA found;
  std::string search = std::string(S(source)) + "\\*";
  HANDLE walk = FindFirstFileA(search.c_str(), &found);
  if (walk == INVALID_HANDLE_VALUE) return fail();
  BOOL ok = TRUE;
  do {
    // Skips the "." and ".." entries, without which the recursion would not end, and with them
    // each name that starts with a dot.
    if (found.cFileName[0] == '.') continue;
    std::string entry = S(folderName);
    if (!entry.empty() && entry.back() != '\\' && entry.back() != '/') entry += '\\';
    entry += found.cFileName;
    const std::string item = std::string(source) + "\\" + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Without recursion a subfolder is passed over and ok keeps its value, so the walk goes on.
      if (recursive) ok = ZELPackageAddFolder(record, entry.c_str(), item.c_str(), pattern, TRUE);
    } else if (MatchPatternList(pattern, item.c_str(), 0)) {
      ok = ZELPackageAddFile(record, entry.c_str(), item.c_str());
    }
  } while (ok && FindNextFileA(walk, &found));
  FindClose(walk);
  return ok ? TRUE : fail();
}

// Takes over body and frees it on each path, success or not. The result is a new block with the
// plain length in its first four bytes and the deflated data behind it; length changes only on
// success.
BYTE* ZELPackageCompressData(BYTE* body, DWORD* length, ZELPACKAGE* record) {
  const DWORD n = *length;
  const size_t room = std::max<size_t>(static_cast<size_t>(n) + n / 100 + 12, ZELDeflateBound(n));
  BYTE* out;
  try {
    out = static_cast<BYTE*>(HeapAllocExt(room + 4));
  } catch (const std::bad_alloc&) {
    out = nullptr;
  }
  if (!out) {
    ZELTrace("ZELPackageCompressData: [FAILED] \"%s\" - Invalid size", record ? record->path : "");
    HeapFreeExt(body);
    return nullptr;
  }
  size_t produced = 0;
  // The limit leaves room for the prefix, so that the sum of both still fits in the 32-bit length.
  if (!ZELDeflate(body, n, out + 4, &produced) || produced > 0xFFFFFFFFu - 4) {
    ZELTrace("ZELPackageCompressData: [FAILED] \"%s\" - Unable to compress", record ? record->path : "");
    HeapFreeExt(out);
    HeapFreeExt(body);
    return nullptr;
  }
  StoreDword(out, n);
  HeapFreeExt(body);
  *length = static_cast<DWORD>(produced) + 4;
  return out;
}

BYTE* ZELPackageEncryptData(const char* key, ZELPACKAGE* record, BYTE* body, DWORD* length) {
  const DWORD plain = *length;
  // Rounds up to whole 8-byte blocks and always adds at least one byte of padding: 13 plain bytes
  // become 16, and 16 become 24.
  const DWORD n = (plain & ~7u) + 8;
  // Besides the padded text this leaves room for the four-byte prefix that the move below makes
  // space for.
  BYTE* out = static_cast<BYTE*>(HeapReAllocExt(body, n + 6));
  if (out) std::memset(out + plain, 0, n + 6 - plain);
  if (!out || !BlowfishEncryptBuffer(KeyLength(key), n, key, out, out, BLOWFISH_CBC)) {
    ZELTrace("ZELPackageEncryptData: [FAILED] \"%s\" - Unable to encrypt", record ? record->path : "");
    HeapFreeExt(out ? out : body);
    return nullptr;
  }
  std::memmove(out + 4, out, n);
  // The prefix stays unenciphered and records where the padding begins: for 13 plain bytes the
  // result is 20 long. ZELPackageDecryptData needs it to restore the exact length.
  StoreDword(out, plain);
  *length = n + 4;
  return out;
}

// Compression has to come first, as cipher text hardly shrinks; ZELPackageDecodeBody undoes the
// steps in reverse. The block passed in is used up, and null means that it is already freed.
BYTE* ZELPackageEncodeBody(BYTE* body, DWORD* length, ZELPACKAGE* record, const char* key, DWORD flags) {
  if (flags & ZELPKG_COMPRESS) body = ZELPackageCompressData(body, length, record);
  if (body && (flags & ZELPKG_ENCRYPT)) body = ZELPackageEncryptData(key, record, body, length);
  return body;
}

// On a file this overwrites the reserved header, but on a memory body it inserts one, so there it
// may be called only once for each encoded body.
BOOL ZELPackageWriteHeader(ZELPACKAGE* record, DWORD bodyLength, const char* key, DWORD flags) {
  FillHeader(record, bodyLength, key, flags);
  ZELPackageSetPosition(record, 0);
  return ZELPackageWriteData(ZELPKG_HEADER_SIZE, record, record->header);
}

// Empties the record without deleting it, so the pointer stays valid for holders. ZELPackageClose
// does this to the process package instead of writing it.
void ZELPackageWipe(ZELPACKAGE* record) {
  ZELBodyDeflater::Stop(record);
  if (record->stream) {
    // The body was read as a stream and never held: its length is not the held block's.
    delete record->stream;  // (its file with it)
    record->stream = nullptr;
    record->bodyLength = 0;
  }
  if (HasFile(record)) CloseHandleExt(&record->file);
  if (record->body) {
    Wipe(record->body, record->bodyLength);
    HeapFreeExt(record->body);
  }
  record->body = nullptr;
  record->bodyLength = record->position = 0;
  Wipe(record->key, 64);
  record->scriptObject = nullptr;
  record->progress = nullptr;
  HeapFreeExt(record->extracted);
  record->extracted = nullptr;
  record->extractedLength = 0;
  record->modified = FALSE;
}

// Stores the package into an executable's signature resource, keeping the signature it has.
static BOOL CloseIntoExecutable(ZELPACKAGE* record, const char* key, DWORD flags) {
  // Encodes a copy, so the record's own body stays plain and usable whatever the outcome.
  DWORD length = record->bodyLength;
  const DWORD plain = length;
  BYTE* body = HeapCopy(record->body, length);
  if (flags & (ZELPKG_COMPRESS | ZELPKG_ENCRYPT)) body = ZELPackageEncodeBody(body, &length, record, key, flags);
  if (!body) return FALSE;
  ZELPACKAGE* image = ZELPackageRecordInit(ZELPackageType(record), flags);
  std::memcpy(image->header, record->header, ZELPKG_HEADER_SIZE);
  std::memcpy(image->customText, record->customText, sizeof image->customText);
  HeapFreeExt(image->body);
  image->body = body;
  image->bodyLength = length;
  image->position = 0;
  // The memory image gets its header inserted in front, which makes the stored resource a complete
  // package: header and encoded body in one block. plain is the length before encoding.
  BOOL ok = ZELPackageWriteHeader(image, plain, key, flags);
  HANDLE update = ok ? BeginUpdateResourceA(record->path, FALSE) : nullptr;
  if (ok && !update) {
    ZELTrace("ZELPackageClose: [FAILED] \"%s\" - Prepare to embeded Package Failed", record->path);
    ok = FALSE;
  } else if (ok && !ZELCCSign(record->path, update, nullptr, image->body, image->bodyLength, ZELSIGN_INHERIT)) {
    ZELTrace("ZELPackageClose: [FAILED] \"%s\" - Embeded Package Failed", record->path);
    // TRUE discards the pending changes, so the executable is left as it was.
    EndUpdateResourceA(update, TRUE);
    ok = FALSE;
  } else if (ok && !EndUpdateResourceExt(update)) {
    ZELTrace("ZELPackageClose: [FAILED] \"%s\" - EndUpdateResourceExt Failed", record->path);
    ok = FALSE;
  }
  ZELPackageRecordDelete(image);
  return ok;
}

namespace {

// Writes the header and the encoded body of a memory record into a new package file, encoding as it
// writes: the compressed stream and the cipher text pass through buffers of 1 MB, so neither the
// encoded body nor a copy of the plain one is ever held. The record keeps its plain body. The bytes
// are those of encoding the whole body and putting the header in front.
bool WriteEncodedFile(ZELPACKAGE* record, HANDLE out, const char* key, DWORD flags) {
  // Calls FillHeader and not ZELPackageWriteHeader, which would insert the header into the
  // record's plain body.
  FillHeader(record, record->bodyLength, key, flags);
  const auto write = [out](const BYTE* data, size_t n) {
    DWORD written = 0;
    return !n || (WriteFile(out, data, static_cast<DWORD>(n), &written, nullptr) && written == n);
  };
  if (SetFilePointer(out, 0, nullptr, FILE_BEGIN) != 0 || !write(record->header, ZELPKG_HEADER_SIZE)) return false;
  const bool enciphered = flags & ZELPKG_ENCRYPT;
  BlowfishContext cipher;
  std::vector<BYTE> staged;  // plain bytes on their way through the cipher, in whole blocks
  DWORD plain = 0;           // bytes that went into the cipher
  constexpr size_t kStage = 1 << 20;
  // Collects bytes until a full stage is reached and enciphers it in place. The stage is a
  // multiple of 8, so no cipher block is split between pieces, and the shared context carries the
  // CBC chain from one piece to the next.
  const auto encipher = [&](const BYTE* data, size_t n) {
    while (n) {
      const size_t k = std::min(n, kStage - staged.size());
      staged.insert(staged.end(), data, data + k);
      data += k;
      n -= k;
      plain += static_cast<DWORD>(k);
      if (staged.size() == kStage) {
        BlowfishEncrypt(static_cast<DWORD>(kStage), staged.data(), BLOWFISH_CBC, &cipher, staged.data());
        if (!write(staged.data(), kStage)) return false;
        staged.clear();
      }
    }
    return true;
  };
  const ZELStreamSink sink = enciphered ? ZELStreamSink(encipher) : ZELStreamSink(write);
  if (enciphered) {
    // The plain length goes here but is not known before the last byte has passed through the
    // cipher, as deflating decides it. Zeros hold the place until it is filled in below.
    BYTE placeholder[4] = {};
    if (!write(placeholder, 4)) return false;
    BlowfishInit(key, &cipher, KeyLength(key), nullptr);
    staged.reserve(kStage);
  }
  bool ok;
  if (flags & ZELPKG_COMPRESS) {
    BYTE inflated[4];
    StoreDword(inflated, record->bodyLength);
    // What the worker deflated while entries were added is kept; only the rest is deflated now.
    ZELBodyDeflater* early = record->deflater;
    // The length of the uncompressed body goes through the sink as well, so with both flags set it
    // becomes the start of the enciphered text. The early output is used only if the deflater
    // reports itself ready for exactly this body length; otherwise the whole body is deflated in
    // pieces.
    ok = sink(inflated, 4) &&
         (early && early->Ready(record->bodyLength) ? early->Finish(record->body, record->bodyLength, sink)
                                                    : ZELDeflatePieces(record->body, record->bodyLength, sink));
    ZELBodyDeflater::Stop(record);
    if (!ok) ZELTrace("ZELPackageCompressData: [FAILED] \"%s\" - Unable to compress", record->path);
  } else {
    ok = sink(record->body, record->bodyLength);
  }
  if (ok && enciphered) {
    // Zero padding to the next whole block, always at least one byte; the plain length goes in front.
    staged.resize(staged.size() + 8 - staged.size() % 8, 0);
    // Full stages were flushed on the way, so less than one stage remains here: 13 bytes are
    // padded to 16, and an exact 16 to 24, as in ZELPackageEncryptData.
    BlowfishEncrypt(static_cast<DWORD>(staged.size()), staged.data(), BLOWFISH_CBC, &cipher, staged.data());
    BYTE prefix[4];
    StoreDword(prefix, plain);
    // After the last block the pointer goes back to fill in the placeholder and then to the end
    // again. That last move matters because SetEndOfFile cuts the file at the pointer.
    ok = write(staged.data(), staged.size()) &&
         SetFilePointer(out, static_cast<LONG>(ZELPKG_HEADER_SIZE), nullptr, FILE_BEGIN) == ZELPKG_HEADER_SIZE &&
         write(prefix, 4) && SetFilePointer(out, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER;
  }
  std::memset(&cipher, 0, sizeof cipher);
  return ok && SetEndOfFile(out);
}

}  // namespace

BOOL ZELPackageClose(ZELPACKAGE* record, HANDLE file, DWORD flags) {
  if (!record) return FALSE;
  // The process package is never written back: closing it wipes its content and reports success.
  if (record == g_processPackage.load()) {
    ZELPackageWipe(record);
    return TRUE;
  }
  std::vector<std::string> provisional;
  {
    // The list is swapped out under the lock, so the slower file deletions run without holding it.
    std::lock_guard<std::mutex> hold(record->provisionalLock);
    provisional.swap(record->provisional);
  }
  // Backwards, so that what was recorded after a folder, such as a file in it, is gone before the
  // folder itself is removed.
  for (auto it = provisional.rbegin(); it != provisional.rend(); ++it) {
    const DWORD attributes = GetPathAttributes(it->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      RemoveDirectoryExt(nullptr, it->c_str());
    } else {
      DeleteFileExt(it->c_str(), nullptr);
    }
  }
  // A record opened for extraction cannot have changed, and its file is still being read: writing it
  // again would only truncate that file under the stream.
  if (record->stream || (!record->modified && !(flags & 1))) return TRUE;
  // From here on the flags come from the header; bit 0 of the parameter only forced the write of
  // an unchanged record.
  const DWORD recordFlags = Flags(record);
  const char* key = record->key;
  BOOL ok = FALSE;
  if (base::EndsWithNoCase(record->path, ".exe")) {
    ZELBodyDeflater::Stop(record);
    ok = CloseIntoExecutable(record, key, recordFlags);
  } else if (HasFile(record)) {
    const DWORD size = GetFileSizeExt(record->file, nullptr);
    if (size == ZELPKG_HEADER_SIZE || size == INVALID_FILE_SIZE) {
      ok = size == ZELPKG_HEADER_SIZE;  // nothing was added: the header on disk already describes it
    } else if (recordFlags & (ZELPKG_COMPRESS | ZELPKG_ENCRYPT)) {
      // A file-backed body was written plain, so it is read back whole, encoded, and written again
      // behind the header.
      DWORD length = size - ZELPKG_HEADER_SIZE;
      BYTE* body = static_cast<BYTE*>(HeapAllocExt(length + 1));
      DWORD got = 0;
      ZELPackageSetPosition(record, ZELPKG_HEADER_SIZE);
      if (ReadFileExt(record->file, body, length, &got) && got == length) {
        const DWORD plain = length;
        body = ZELPackageEncodeBody(body, &length, record, key, recordFlags);
        if (body) {
          // Cutting the file right behind the header removes the plain body, of which a shorter
          // encoded one would leave a tail. The header comes last and gets the plain length.
          ZELPackageSetPosition(record, ZELPKG_HEADER_SIZE);
          ZELPackageTruncate(record);
          ok = ZELPackageWriteData(length, record, body) && ZELPackageWriteHeader(record, plain, key, recordFlags);
        }
      }
      HeapFreeExt(body);
    } else {
      ok = ZELPackageWriteHeader(record, size - ZELPKG_HEADER_SIZE, key, recordFlags);
    }
    CloseHandleExt(&record->file);
  } else {
    HANDLE out = file;
    bool own = false;
    if (!out || out == INVALID_HANDLE_VALUE) {
      out = CreateFileExt(record->path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                          FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, 1);
      own = true;
    }
    // Only a record that has a path fails here. With an empty path the code goes on without a file
    // and leaves the result in memory.
    if (out == INVALID_HANDLE_VALUE && own && record->path[0]) {
      ZELTrace("ZELPackageClose: %s \"%s\"", "[FAILED]", record->path);
      return FALSE;
    }
    if (own && out != INVALID_HANDLE_VALUE) {
      // A file opened here is written piece by piece and the record keeps its plain body. With a
      // handle from the caller the code below replaces the body by its encoded form instead.
      ok = WriteEncodedFile(record, out, key, recordFlags);
      CloseHandleExt(&out);
      if (ok) record->modified = FALSE;
      ZELTrace("ZELPackageClose: %s \"%s\"", ok ? "[OK]" : "[FAILED]", record->path);
      return ok;
    }
    ZELBodyDeflater::Stop(record);
    DWORD length = record->bodyLength;
    const DWORD plain = length;
    BYTE* body = record->body;
    // Detached because ZELPackageEncodeBody frees or replaces the block it is given; the record
    // must not keep a pointer to it.
    record->body = nullptr;
    if (recordFlags & (ZELPKG_COMPRESS | ZELPKG_ENCRYPT))
      body = ZELPackageEncodeBody(body, &length, record, key, recordFlags);
    if (body) {
      record->body = body;
      record->bodyLength = length;
      record->position = 0;
      // Inserts the header in front, so record->body is afterwards the complete package image.
      // ZELPackageWriteSinglePackage copies just that block for its caller.
      ok = ZELPackageWriteHeader(record, plain, key, recordFlags);
      if (ok && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        SetFilePointer(out, 0, nullptr, FILE_BEGIN);
        ok = WriteFile(out, record->body, record->bodyLength, &written, nullptr) && written == record->bodyLength;
        if (ok) SetEndOfFile(out);
      }
    } else {
      // The encoder has already freed the old block. A fresh empty one keeps the record usable,
      // though its entries are gone.
      record->body = static_cast<BYTE*>(HeapAllocExt(3));
      record->bodyLength = record->position = 0;
    }
    if (own && out != INVALID_HANDLE_VALUE) CloseHandleExt(&out);
  }
  if (ok) record->modified = FALSE;
  ZELTrace("ZELPackageClose: %s \"%s\"", ok ? "[OK]" : "[FAILED]", record->path);
  return ok;
}

BOOL ZELPackageWriteSinglePackage(const char* key, HANDLE file, BYTE** data, DWORD* length, DWORD flags) {
  // Only the two encoding flags are kept, since a single package has no markers and no entries of
  // its own.
  ZELPACKAGE* r = ZELPackageRecordInit(ZELPKG_SINGLE, flags & (ZELPKG_COMPRESS | ZELPKG_ENCRYPT));
  if (!r) return FALSE;
  ZELPackageSetKey(r, key, 0x80000000);
  HeapFreeExt(r->body);
  // The caller's block now belongs to the record and is freed with it, so on failure the caller
  // gets back null and length 0, not the input.
  r->body = *data;
  r->bodyLength = *length;
  *data = nullptr;
  const bool inMemory = !file || file == INVALID_HANDLE_VALUE;
  // In memory the close must not create a file: give it the path of no file.
  BOOL ok;
  if (inMemory) {
    r->modified = TRUE;
    DWORD n = r->bodyLength;
    const DWORD plain = n;
    BYTE* body = r->body;
    // Handed to the encoder, which uses it up; after a failure the record therefore has no block
    // left to free.
    r->body = nullptr;
    body = ZELPackageEncodeBody(body, &n, r, r->key, Flags(r));
    ok = body != nullptr;
    if (ok) {
      r->body = body;
      r->bodyLength = n;
      r->position = 0;
      ok = ZELPackageWriteHeader(r, plain, r->key, Flags(r));
    }
  } else {
    ok = ZELPackageClose(r, file, 1);
  }
  if (ok) {
    *data = HeapCopy(r->body, r->bodyLength);
    *length = r->bodyLength;
  } else {
    *length = 0;
  }
  ZELPackageRecordDelete(r);
  return ok;
}

// Reading

namespace {

// The open steps up to the body: the file, a record with the key, the header read and checked.
// Returns the record with the file open (and positioned behind the header), or null after logging.
ZELPACKAGE* OpenHeader(const char* path, const char* password, DWORD keyMode, HANDLE* file) {
  *file = CreateFileExt(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (*file == INVALID_HANDLE_VALUE) {
    ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to open package", path);
    return nullptr;
  }
  // Type and flags are placeholders: the header read below overwrites them along with the new id.
  // The key is set before the check because the check may need it to decipher the custom text.
  ZELPACKAGE* r = ZELPackageRecordInit(-1, 0);
  snprintf(r->path, 261, "%s", path);
  ZELPackageSetKey(r, password, keyMode);
  DWORD got = 0;
  bool ok = false;
  if (!ReadFileExt(*file, r->header, ZELPKG_HEADER_SIZE, &got)) {
    ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to read package header", path);
  } else if (got != ZELPKG_HEADER_SIZE) {
    ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to read package header (size does not match)", path);
  } else if (!ZELPackageCheckHeader(r->key, r)) {
    ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to validate package header", path);
  } else {
    ok = true;
  }
  if (!ok) {
    // Here the file is closed as well, so callers close it only when they got a record.
    CloseHandleExt(file);
    ZELPackageRecordDelete(r);
    return nullptr;
  }
  return r;
}

ZELPACKAGE* FinishOpen(ZELPACKAGE* r, const char* path, ZELPackageProgress progress) {
  ZELTrace("ZELPackageOpen: %s \"%s\"", r ? "[OK]" : "[FAILED]", path);
  if (!r) return nullptr;
  r->progress = progress ? progress : DefaultProgress;
  // Filling the record counts as no change, so closing an opened package does not rewrite it.
  r->modified = FALSE;
  return r;
}

}  // namespace

ZELPACKAGE* ZELPackageOpen(const char* path, const char* password, ZELPackageProgress progress, DWORD keyMode) {
  // An empty path gives the shared process package, or null if none is set, and not a new record.
  if (!path || !*path) return g_processPackage;
  if (base::EndsWithNoCase(path, ".exe")) {
    ZELPACKAGE* embedded = ZELCCGetEmbededPackage(path, password);
    if (!embedded) {
      ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to retieve embeded package", path);
      return nullptr;
    }
    embedded->progress = progress ? progress : DefaultProgress;
    embedded->modified = FALSE;
    return embedded;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  ZELPACKAGE* r = OpenHeader(path, password, keyMode, &file);
  if (r) {
    if (!ZELPackagePrepareContents(r, nullptr, Flags(r), 0, file)) {
      ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to prepare contents", path);
      ZELPackageRecordDelete(r);
      r = nullptr;
    }
    // The contents have been read completely by now and the record keeps no handle, so the file
    // can be closed on success and failure alike.
    CloseHandleExt(&file);
  }
  return FinishOpen(r, path, progress);
}

// Reads only the header and attaches a stream, so damage further back in the body shows up later,
// when it is read or in ZELPackageCheckBody. Executables and empty paths go through
// ZELPackageOpen.
ZELPACKAGE* ZELPackageOpenForExtraction(const char* path, const char* password, ZELPackageProgress progress,
                                        DWORD keyMode) {
  if (!path || !*path || base::EndsWithNoCase(path, ".exe")) return ZELPackageOpen(path, password, progress, keyMode);
  HANDLE file = INVALID_HANDLE_VALUE;
  ZELPACKAGE* r = OpenHeader(path, password, keyMode, &file);
  if (r) {
    const DWORD size = GetFileSizeExt(file, nullptr);
    if (size == ZELPKG_HEADER_SIZE) {
      // As when opening: an empty body is no failure.
      ZELTrace("ZELPackagePrepareContents: [FAILED] Package is empty - Package: \"%s\"", path);
      CloseHandleExt(&file);
    } else if (size == INVALID_FILE_SIZE || size < ZELPKG_HEADER_SIZE) {
      ZELTrace("ZELPackagePrepareContents: [FAILED] Unable to Read Package Content - Package: \"%s\"", path);
      ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to prepare contents", path);
      CloseHandleExt(&file);
      ZELPackageRecordDelete(r);
      r = nullptr;
    } else {
      // The stream takes the file.
      r->stream = ZELBodyStream::Open(file, ZELPKG_HEADER_SIZE, size - ZELPKG_HEADER_SIZE, Flags(r), r->key, r);
      if (!r->stream) {
        ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to prepare contents", path);
        ZELPackageRecordDelete(r);
        r = nullptr;
      } else {
        // bodyLength is the length after decoding, which positions count in, while storedLength is
        // what the file holds. ZELMountBudget and ZELInflationAllowed use the stored one.
        r->bodyLength = r->stream->Length();
        r->storedLength = size - ZELPKG_HEADER_SIZE;
      }
    }
  }
  return FinishOpen(r, path, progress);
}

BOOL ZELPackageCheckBody(ZELPACKAGE* record) {
  // Without a stream the body was decoded when the package was opened, so only a null record fails
  // here.
  if (!record || !record->stream) return record != nullptr;
  if (record->stream->CheckToEnd()) return TRUE;
  ZELTrace("ZELPackageOpen: [FAILED] \"%s\" - Unable to prepare contents", record->path);
  return FALSE;
}

namespace {
bool AccountedFor(const ZELPACKAGE* record, DWORD inflated);
}  // namespace

// Turns a stream record into a memory record, which can then be written as well. Until the whole
// body is read and checked nothing in the record changes, so after a failure it can still be read
// as a stream.
BOOL ZELPackageLoadBody(ZELPACKAGE* record) {
  if (!record || !record->stream) return record != nullptr;
  const DWORD length = record->bodyLength;
  // Held whole, an inflated body answers to the rule it meets when it is opened whole.
  if ((Flags(record) & ZELPKG_COMPRESS) &&
      (!ZELInflationAllowed(length, record->storedLength) || !AccountedFor(record, length))) {
    ZELTrace("ZELPackageDecompressData: [FAILED] \"%s\" - Invalid size", record->path);
    ZELTrace("ZELPackagePrepareContents: [FAILED] Unable to ZELPackagePrepareInputData - Package: \"%s\"",
             record->path);
    return FALSE;
  }
  BYTE* body;
  try {
    body = static_cast<BYTE*>(HeapAllocExt(length + 1));
  } catch (const std::bad_alloc&) {
    body = nullptr;
  }
  // Reading the last byte checks the stream's end, so a damaged body is refused here as opening refuses it.
  if (!body || !record->stream->Read(0, body, length) || !record->stream->CheckToEnd()) {
    HeapFreeExt(body);
    ZELTrace("ZELPackagePrepareContents: [FAILED] Unable to ZELPackagePrepareInputData - Package: \"%s\"",
             record->path);
    return FALSE;
  }
  delete record->stream;
  record->stream = nullptr;
  HeapFreeExt(record->body);
  record->body = body;
  record->position = 0;
  record->file = INVALID_HANDLE_VALUE;
  return TRUE;
}

// Deciphers the custom text inside the header itself, so it must run only once for each header
// read: a second run would garble the text that is already plain.
BOOL ZELPackageCheckHeader(const char* key, ZELPACKAGE* record) {
  if (std::memcmp(record->header, kMagic, 11) != 0) {
    ZELTrace("ZELPackageCheckHeader: [FAILED] \"%s\" - Invalid Header", record->path);
    return FALSE;
  }
  BYTE* custom = record->header + ZELPKG_OFS_CUSTOM;
  if (Flags(record) & ZELPKG_ENCRYPT) {
    BlowfishDecryptBuffer(KeyLength(key), 64, key, custom, custom, BLOWFISH_CBC);
    // This is the only place where a wrong password is noticed before the body is decoded. Without
    // the encrypt flag the key is not looked at.
    if (!ZELCheckTextBlock(custom, 64)) {
      ZELTrace("ZELPackageCheckHeader: [FAILED] \"%s\" - Invalid Password", record->path);
      return FALSE;
    }
  }
  std::memcpy(record->customText, custom, 64);
  // customText needs 65 bytes: all 64 of the header field may be in use.
  record->customText[64] = 0;
  return TRUE;
}

namespace {

// A compressed body: the announced length, then the zlib stream, handed in pieces. The log lines
// are those of the decompression step.
// A body held whole may not announce more than its header's entry table accounts for: the
// contents' total, each entry's path and markers, and room for folders' entries, which the table
// does not count. A few hundred kilobytes inflating to a gigabyte are refused before any of it is
// allocated.
constexpr double kEntryOverhead = 4096;
constexpr double kUncountedEntries = 32.0 * 1024 * 1024;

// For 10 files with a total of 1,000,000 bytes the limit is 1,000,000 + 40,960 + 33,554,432 =
// 34,595,392 bytes. Without a record there is no table to compare with, and the body passes.
bool AccountedFor(const ZELPACKAGE* record, DWORD inflated) {
  if (!record) return true;
  const double total = ZELPackageTotalSize(record), count = ZELPackageEntryCount(record);
  if (!(total >= 0) || !(count >= 0)) return false;  // (NaN too)
  return inflated <= total + count * kEntryOverhead + kUncountedEntries;
}

BYTE* InflateBody(ZELPACKAGE* record, const ZELStreamPieces& pieces, size_t streamLength, DWORD inflated) {
  BYTE* out = nullptr;
  // All limits are tested on the announced length before inflating starts. A refusal is treated as
  // NoMemory and so logged as an invalid size; an inflateLimit of 0 sets no limit. On failure the
  // result is null.
  const bool allowed = ZELInflationAllowed(inflated, streamLength) && AccountedFor(record, inflated) &&
                       !(record && record->inflateLimit && inflated > record->inflateLimit);
  const ZELInflateResult rc =
      allowed ? ZELInflateStream(pieces, streamLength, inflated, &out) : ZELInflateResult::NoMemory;
  if (rc != ZELInflateResult::Ok && record)
    ZELTrace(rc == ZELInflateResult::NoMemory ? "ZELPackageDecompressData: [FAILED] \"%s\" - Invalid size"
                                              : "ZELPackageDecompressData: [FAILED] \"%s\" - Unable to decompress",
             record->path);
  return out;
}

// The pieces of one block held in memory.
ZELStreamPieces MemoryPieces(const BYTE* data, size_t length) {
  // The first call gives the whole block, later ones a length of 0 for the end. Only the pointer
  // is kept, so the block has to outlive the returned function.
  return [data, length, given = false](const BYTE** piece, size_t* n) mutable {
    *piece = data;
    *n = given ? 0 : length;
    given = true;
    return true;
  };
}

constexpr DWORD kReadPiece = 1 << 20;

}  // namespace

// Replaces the record's body with the decoded contents of either the file or data; a valid file
// handle takes precedence. The handle is only read from, and the caller still closes it.
BOOL ZELPackagePrepareContents(ZELPACKAGE* record, const BYTE* data, DWORD flags, DWORD length, HANDLE file) {
  ZELBodyDeflater::Stop(record);
  record->file = INVALID_HANDLE_VALUE;
  record->position = 0;
  HeapFreeExt(record->body);
  record->body = nullptr;
  record->bodyLength = 0;
  const auto fail = [record](const char* line) {
    ZELTrace(line, record->path);
    // An empty block takes the place of the old body, so that a failed record can still be handled
    // and deleted like others.
    record->body = static_cast<BYTE*>(HeapAllocExt(3));
    record->bodyLength = 0;
    return FALSE;
  };
  const bool fromFile = file && file != INVALID_HANDLE_VALUE;
  if (fromFile) {
    const DWORD size = GetFileSizeExt(file, nullptr);
    if (size == INVALID_FILE_SIZE || size < ZELPKG_HEADER_SIZE ||
        SetFilePointerExt(file, FILE_BEGIN, ZELPKG_HEADER_SIZE) == INVALID_SET_FILE_POINTER)
      return fail("ZELPackagePrepareContents: [FAILED] Unable to Read Package Content - Package: \"%s\"");
    if (size == ZELPKG_HEADER_SIZE) {
      // Called for its log line and the empty body only: a package with nothing behind its header
      // opens successfully.
      fail("ZELPackagePrepareContents: [FAILED] Package is empty - Package: \"%s\"");
      return TRUE;
    }
    length = size - ZELPKG_HEADER_SIZE;
  } else if (!data) {
    return fail("ZELPackagePrepareContents: [FAILED] No Input Data - Package: \"%s\"");
  }
  // Recorded before decoding, since bodyLength is later replaced by the decoded length.
  record->storedLength = length;
  if (length && (flags & ZELPKG_COMPRESS) && !(flags & ZELPKG_ENCRYPT)) {
    // A body that is only compressed is inflated straight from where its bytes are: a file is read
    // in pieces and never held whole.
    BYTE prefix[4] = {};
    DWORD got = 0;
    bool readable = true;
    ZELStreamPieces pieces;
    std::vector<BYTE> buffer;
    if (!fromFile) {
      if (length >= 4) std::memcpy(prefix, data, 4);
      if (length >= 4) pieces = MemoryPieces(data + 4, length - 4);
    } else if (length >= 4 && (!ReadFileExt(file, prefix, 4, &got) || got != 4)) {
      readable = false;
    } else if (length >= 4) {
      buffer.resize(std::min(length - 4, kReadPiece));
      // Each call hands out the next piece of at most 1 MB: 2.5 MB arrive as 1, 1 and 0.5 MB, and
      // then want is 0, which marks the end. buffer and readable are captured by reference, so the
      // function may be used only inside this block.
      pieces = [file, &buffer, &readable, left = length - 4](const BYTE** piece, size_t* n) mutable {
        const DWORD want = std::min<DWORD>(left, static_cast<DWORD>(buffer.size()));
        DWORD read = 0;
        if (want && (!ReadFileExt(file, buffer.data(), want, &read) || read != want)) return readable = false;
        left -= want;
        *piece = buffer.data();
        *n = want;
        return true;
      };
    }
    if (length < 4) ZELTrace("ZELPackageDecompressData: [FAILED] \"%s\" - Invalid size", record->path);
    BYTE* body = length >= 4 && readable ? InflateBody(record, pieces, length - 4, LoadDword(prefix)) : nullptr;
    // Tested before body because a read error makes inflating fail as well; this order reports the
    // real cause.
    if (!readable) return fail("ZELPackagePrepareContents: [FAILED] Unable to Read Package Content - Package: \"%s\"");
    if (!body)
      return fail("ZELPackagePrepareContents: [FAILED] Unable to ZELPackagePrepareInputData - Package: \"%s\"");
    record->body = body;
    record->bodyLength = LoadDword(prefix);
    return TRUE;
  }
  // Enciphered bodies, and those with no encoding, are held whole, as the decoding works on one
  // block in place.
  if (fromFile) {
    BYTE* body;
    try {
      body = static_cast<BYTE*>(HeapAllocExt(length + 1));
    } catch (const std::bad_alloc&) {
      body = nullptr;
    }
    DWORD got = 0;
    if (!body || !ReadFileExt(file, body, length, &got) || got != length) {
      HeapFreeExt(body);
      return fail("ZELPackagePrepareContents: [FAILED] Unable to Read Package Content - Package: \"%s\"");
    }
    record->body = body;
  } else {
    // Decoding changes and frees its input, so the caller's data is copied first.
    record->body = HeapCopy(data, length);
  }
  record->bodyLength = length;
  if (length == 0) return TRUE;
  BYTE* decoded = ZELPackageDecodeBody(record->body, &record->bodyLength, record->key, record, flags);
  // Assigned even when null: the decoder has freed the old block, and the record must not keep
  // pointing to it.
  record->body = decoded;
  if (!decoded)
    return fail("ZELPackagePrepareContents: [FAILED] Unable to ZELPackagePrepareInputData - Package: \"%s\"");
  return TRUE;
}

BYTE* ZELPackageDecryptData(const char* key, BYTE* body, DWORD* length, ZELPACKAGE* record) {
  // The smallest valid body is 12 bytes, a four-byte prefix and one cipher block. The rest must be
  // whole blocks, and the announced plain length may not exceed them.
  const DWORD n = *length;
  // A body that cannot be a padded cipher text is refused before anything is read from it.
  if (n < 12 || (n - 4) % 8 != 0 || LoadDword(body) > n - 4 ||
      !BlowfishDecryptBuffer(KeyLength(key), n - 4, key, body + 4, body + 4, BLOWFISH_CBC)) {
    if (record) ZELTrace("ZELPackageDecompressData: [FAILED] \"%s\" - Unable to decrypt", record->path);
    HeapFreeExt(body);
    return nullptr;
  }
  const DWORD plain = LoadDword(body);
  // Closes the gap left by the prefix. The padding stays in the block but behind the returned
  // length: 20 bytes with a prefix of 13 give 13.
  std::memmove(body, body + 4, n - 4);
  *length = plain;
  return body;
}

// Frees body in each case and returns a new block; length changes only if inflating succeeded.
BYTE* ZELPackageDecompressData(DWORD* length, ZELPACKAGE* record, BYTE* body) {
  const DWORD n = *length;
  const DWORD inflated = n >= 4 ? LoadDword(body) : 0;
  BYTE* out = nullptr;
  if (n < 4) {
    if (record) ZELTrace("ZELPackageDecompressData: [FAILED] \"%s\" - Invalid size", record->path);
  } else {
    out = InflateBody(record, MemoryPieces(body + 4, n - 4), n - 4, inflated);
  }
  HeapFreeExt(body);
  if (out) *length = inflated;
  return out;
}

// Reverses ZELPackageEncodeBody: decipher, then inflate. Each step uses up its input, so null
// means that nothing is left to free.
BYTE* ZELPackageDecodeBody(BYTE* body, DWORD* length, const char* key, ZELPACKAGE* record, DWORD flags) {
  if (body && (flags & ZELPKG_ENCRYPT)) body = ZELPackageDecryptData(key, body, length, record);
  if (body && (flags & ZELPKG_COMPRESS)) body = ZELPackageDecompressData(length, record, body);
  return body;
}

// Stream and memory reads give the full length or nothing and move the position only on success. A
// short file read also returns FALSE, but count then tells how much arrived and the file pointer
// has moved.
BOOL ZELPackageReadFile(void* buffer, DWORD* count, ZELPACKAGE* record, DWORD length) {
  if (record->stream) {
    if (record->position > record->bodyLength || length > record->bodyLength - record->position ||
        !record->stream->Read(record->position, buffer, length))
      return FALSE;
    record->position += length;
    if (count) *count = length;
    return TRUE;
  }
  if (HasFile(record)) {
    DWORD got = 0;
    if (!ReadFileExt(record->file, buffer, length, &got)) {
      ZELTrace("ZELPackageReadFile: [FAILED] #1");
      return FALSE;
    }
    if (count) *count = got;
    if (got != length) {
      ZELTrace("ZELPackageReadFile: [FAILED] #2");
      return FALSE;
    }
    return TRUE;
  }
  // The position is compared first, so the subtraction cannot wrap when a seek went past the end.
  if (record->position > record->bodyLength || length > record->bodyLength - record->position) return FALSE;
  if (length) std::memcpy(buffer, record->body + record->position, length);
  record->position += length;
  if (count) *count = length;
  return TRUE;
}

BOOL ZELPackageReadEntryPath(ZELPACKAGE* record, std::string* path, std::string* type, DWORD* length) {
  DWORD n = 0;
  // For memory and stream bodies the length is held against what is left before the string is
  // allocated, so a damaged value does not ask for gigabytes.
  if (!ReadDword(record, &n) || n == 0 || (!HasFile(record) && n > record->bodyLength - record->position)) return FALSE;
  std::string text(n, '\0');
  if (!ReadExact(record, text.data(), n)) return FALSE;
  if (length) *length = n;
  *type = text.substr(0, 1);
  std::string rest = text.substr(1);
  // Cuts the path at its first zero, while length still reports the stored count including the
  // type character.
  rest.resize(strlen(rest.c_str()));
  if (!rest.empty() && rest[0] == '/') rest[0] = '\\';
  // Paths come out with one form of start: "1docs/a.txt" and "1/docs/a.txt" both give
  // "\docs/a.txt", as only the first character is converted.
  if (rest.empty() || rest[0] != '\\') rest.insert(rest.begin(), '\\');
  *path = rest;
  return TRUE;
}

BOOL ZELPackageSkipEntryContent(ZELPACKAGE* record, DWORD* length, DWORD flags) {
  DWORD n = 0;
  if (!ReadDword(record, &n)) return FALSE;
  // The three-byte markers on both sides of the content are skipped with it: 100 bytes of content
  // move the position by 106. The entry's closing marker is left for the caller, and length
  // reports the 100.
  const DWORD extra = (flags & ZELPKG_TAGGED) ? 6 : 0;
  // The sum is formed in 64 bits, because a stored length near the 32-bit limit plus 6 would wrap
  // to a small number and pass.
  if (!HasFile(record) && (record->position > record->bodyLength ||
                           static_cast<unsigned long long>(n) + extra > record->bodyLength - record->position))
    return FALSE;
  ZELPackageSeek(record, static_cast<LONG>(n + extra));
  if (length) *length = n;
  return TRUE;
}
