// Packages: the 176-byte header and its body of entries (or one block of data), compressed with
// zlib and enciphered with Blowfish as a whole. Writing, opening, extraction with the directives
// carried in entry paths, and changing entries of a package held in memory.
//
// A record is used by one thread at a time; only its provisional list has a lock of its own.
#pragma once

#include <platform/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Header flags.
inline constexpr DWORD ZELPKG_COMPRESS = 0x2;
inline constexpr DWORD ZELPKG_ENCRYPT = 0x4;
inline constexpr DWORD ZELPKG_TAGGED = 0x8;
inline constexpr DWORD ZELPKG_ENSUREZELRULES = 0x20000000;
inline constexpr DWORD ZELPKG_FILEBACKED = 0x40000000;
inline constexpr DWORD ZELPKG_PASSWORDISKEY = 0x80000000;

// Package types.
inline constexpr int ZELPKG_SINGLE = 0;
inline constexpr int ZELPKG_MULTIPLE = 1;

inline constexpr DWORD ZELPKG_HEADER_SIZE = 176;

// Header offsets.
inline constexpr DWORD ZELPKG_OFS_ID = 11;
inline constexpr DWORD ZELPKG_OFS_CUSTOM = 75;
inline constexpr DWORD ZELPKG_OFS_VERSION = 144;
inline constexpr DWORD ZELPKG_OFS_RELEASE = 148;
inline constexpr DWORD ZELPKG_OFS_BUILD = 152;
inline constexpr DWORD ZELPKG_OFS_TYPE = 156;
inline constexpr DWORD ZELPKG_OFS_FLAGS = 160;
inline constexpr DWORD ZELPKG_OFS_COUNT = 164;
inline constexpr DWORD ZELPKG_OFS_TOTAL = 168;

// Extraction options.
inline constexpr DWORD ZELPKG_EXTRACT_EXECUTE = 0x1;
inline constexpr DWORD ZELPKG_EXTRACT_ROOT = 0x2;
inline constexpr DWORD ZELPKG_EXTRACT_RAWVFS = 0x8;
inline constexpr DWORD ZELPKG_EXTRACT_FILE = 0x10;
inline constexpr DWORD ZELPKG_EXTRACT_ENCRYPT = 0x20;
inline constexpr DWORD ZELPKG_EXTRACT_COMPRESS = 0x40;
inline constexpr DWORD ZELPKG_EXTRACT_RECURSIVE = 0x80;
// The caller vouches for the package: absolute entry paths are honoured and ":exec(" may run.
inline constexpr DWORD ZELPKG_EXTRACT_TRUSTED = 0x100;
// Absolute entry paths are honoured (without allowing execution).
inline constexpr DWORD ZELPKG_EXTRACT_ABSOLUTE = 0x200;
inline constexpr DWORD ZELPKG_EXTRACT_KEYGIVEN = 0x80000000;

// Extraction result codes.
enum : int {
  ZELPKG_EXTRACT_OK = 0,
  ZELPKG_EXTRACT_ERROR_OPENTAG = 1,
  ZELPKG_EXTRACT_ERROR_CLOSETAG = 2,
  ZELPKG_EXTRACT_ERROR_PATH = 3,
  ZELPKG_EXTRACT_ERROR_DIRECTIVES = 4,
  ZELPKG_EXTRACT_ERROR_FOLDER = 5,
  ZELPKG_EXTRACT_ERROR_LENGTH = 6,
  ZELPKG_EXTRACT_ERROR_VFSMEMORY = 7,
  ZELPKG_EXTRACT_ERROR_READ = 8,
  ZELPKG_EXTRACT_ERROR_REKEY = 9,
  ZELPKG_EXTRACT_ERROR_SKIP = 10,
  ZELPKG_EXTRACT_ERROR_WRITE = 11,
  ZELPKG_EXTRACT_ERROR_REFNOTFOUND = 12,
  ZELPKG_EXTRACT_ERROR_REFOPEN = 13,
  ZELPKG_EXTRACT_ERROR_REFREAD = 14,
  ZELPKG_EXTRACT_ERROR_REFPARSE = 15,
  ZELPKG_EXTRACT_ERROR_NAME = 16,
  ZELPKG_EXTRACT_ERROR_INVALIDPACKAGE = 17,
  ZELPKG_EXTRACT_ERROR_EXECUTE = 18,
  ZELPKG_EXTRACT_ERROR_CREATE = 19,
  ZELPKG_EXTRACT_NOMATCH = 20,
  ZELPKG_EXTRACT_ERROR_NOTMEMORY = 21,
};

struct ZELPACKAGE;
struct IDispatch;
class ZELBodyStream;
class ZELBodyDeflater;
struct JSARRAY;
using ZELPackageProgress = BOOL (*)(ZELPACKAGE* record, const char* name, DWORD reserved);
// Asked before every write into the body or file; a zero answer fails that write (fault injection).
using ZELPackageWriteGate = BOOL (*)(ZELPACKAGE* record, DWORD length);

// The bytes of one entry extracted into memory. Shared: whoever opened an entry keeps its bytes
// even when the entry is replaced meanwhile.
using ZELEntryBytes = std::shared_ptr<const std::string>;

// Entries extracted into the virtual file system instead of onto the disk: path (not case-sensitive)
// to content.
struct ZELPackageOutputList {
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::mutex lock;
  std::map<std::string, ZELEntryBytes, NoCaseLess> entries;
  // While a mount fills the list: the most its entries may take (content, path and bookkeeping),
  // and what they took so far. 0: no limit.
  unsigned long long budget = 0, charged = 0;
  // Adds or replaces an entry with a copy of the bytes. False, and nothing added, when the entry
  // would take the list past its budget or no copy can be made.
  bool Put(const std::string& path, const void* data, size_t length);
  // What the budget leaves (0: no limit; at least 1 while a budget is set).
  unsigned long long Room();
};

// What a body held in memory may inflate to: up to 64 MB whatever its stored length, beyond that
// at most 100 times its stored length (honest content rarely packs tighter than 20 to 1; a bomb
// packs about 1000 to 1), and never past the length taken for a damaged prefix.
bool ZELInflationAllowed(unsigned long long inflated, unsigned long long stored);
// What mounting a package may put into the virtual file system: by the same rule, over the
// package's stored body.
unsigned long long ZELMountBudget(const ZELPACKAGE* record);

struct ZELPACKAGE {
  HWND owner = nullptr;
  char path[264] = {};
  BYTE header[ZELPKG_HEADER_SIZE] = {};
  HANDLE file = nullptr;
  BYTE* body = nullptr;
  DWORD bodyLength = 0;
  DWORD position = 0;
  ZELPackageProgress progress = nullptr;
  IDispatch* scriptObject = nullptr;  // the script object that owns the record (not a reference)
  char key[65] = {};
  char customText[65] = {};
  BYTE* extracted = nullptr;
  DWORD extractedLength = 0;
  DWORD errorCookie = 0;  // interface-table cookie of the script's "onextracterror" function
  BOOL modified = FALSE;
  std::mutex provisionalLock;
  std::vector<std::string> provisional;
  ZELPackageWriteGate writeGate = nullptr;
  // The last output folder that the running extraction made or found (its files need no new check).
  std::string extractFolder;
  // A record opened for extraction reads its body from the file through this stream instead of
  // `body` (which stays empty); `bodyLength` is the plain body's length.
  ZELBodyStream* stream = nullptr;
  // A compressed memory package being written deflates its body on a worker as entries are added.
  ZELBodyDeflater* deflater = nullptr;
  // The body's length as stored (enciphered and compressed) when it was opened; 0 for a new record.
  DWORD storedLength = 0;
  // The most the body may inflate to when it is prepared (0: only the general bound): a package
  // nested in one being mounted gets what the mount has left.
  unsigned long long inflateLimit = 0;
};

// The text test of deciphered check blocks (a package's custom text, a signature block): every byte
// ASCII or one of the accented letters of the languages the program ships.
BOOL ZELCheckTextBlock(const BYTE* block, DWORD length);

// Header fields.
DWORD ZELPackageHeaderDword(const ZELPACKAGE* record, DWORD offset);
void ZELPackageSetHeaderDword(ZELPACKAGE* record, DWORD offset, DWORD value);
int ZELPackageType(const ZELPACKAGE* record);
DWORD ZELPackageFlags(const ZELPACKAGE* record);
DWORD ZELPackageEntryCount(const ZELPACKAGE* record);
double ZELPackageTotalSize(const ZELPACKAGE* record);

// The key of packages without a password: the configured package password when there is one and
// the flag is 0, else the built-in key (a setting whose default never changes, so stored packages
// keep opening). Writes at most 64 characters and a NUL into `key` (65 bytes).
void ZELGetInternalKey(char* key, DWORD flag);
// The definitions' package password ("" or null: none).
void ZELSetConfiguredPackagePassword(const char* password);
// Replaces the built-in key (null or "": back to the default).
void ZELSetInternalKey(const char* key);

// The package the process runs from (null when none). Absolute entries and execution are allowed
// for it without asking.
void ZELSetProcessPackage(ZELPACKAGE* record);
ZELPACKAGE* ZELGetProcessPackage();

// Records.
ZELPACKAGE* ZELPackageRecordInit(int type, DWORD flags);
void ZELPackageRecordFree(ZELPACKAGE* record);
void ZELPackageRecordDelete(ZELPACKAGE* record);
BOOL ZELPackageSetKey(ZELPACKAGE* record, const char* password, DWORD mode);
BOOL ZELPackageDeriveKey(const char* password, char* key);

// Writing.
ZELPACKAGE* ZELPackageCreate(DWORD flags, const char* path, int type, const char* password);
BOOL ZELPackageAddData(ZELPACKAGE* record, const char* name, const char* type, const void* data, DWORD length);
BOOL ZELPackageAddFile(ZELPACKAGE* record, const char* name, const char* source);
BOOL ZELPackageAddFolder(ZELPACKAGE* record, const char* folderName, const char* source, const char* pattern,
                         BOOL recursive);
BOOL ZELPackageAddRelativePath(ZELPACKAGE* record, const char* name, const char* type);
BOOL ZELPackageWriteData(DWORD length, ZELPACKAGE* record, const void* bytes);
BOOL ZELPackageSeek(ZELPACKAGE* record, LONG distance);
BOOL ZELPackageSetPosition(ZELPACKAGE* record, DWORD position);
BOOL ZELPackageTruncate(ZELPACKAGE* record);
BOOL ZELPackageWriteHeader(ZELPACKAGE* record, DWORD bodyLength, const char* key, DWORD flags);
// The encoders consume the block they are given (HeapAllocExt) and return a new one, or null.
BYTE* ZELPackageEncodeBody(BYTE* body, DWORD* length, ZELPACKAGE* record, const char* key, DWORD flags);
BYTE* ZELPackageCompressData(BYTE* body, DWORD* length, ZELPACKAGE* record);
BYTE* ZELPackageEncryptData(const char* key, ZELPACKAGE* record, BYTE* body, DWORD* length);
BOOL ZELPackageClose(ZELPACKAGE* record, HANDLE file, DWORD flags);
BOOL ZELPackageWriteSinglePackage(const char* key, HANDLE file, BYTE** data, DWORD* length, DWORD flags);
void ZELPackageWipe(ZELPACKAGE* record);

// Reading.
ZELPACKAGE* ZELPackageOpen(const char* path, const char* password, ZELPackageProgress progress, DWORD keyMode);
// Opens a package file for extraction without holding its body: the header is read and checked as
// ZELPackageOpen does (with its log lines), and ZELPackageExtract then deciphers and inflates the
// body as a stream while it walks the entries, writing each file as its bytes come out. Memory stays
// at the stream's buffers (about 1.3 MB) whatever the package's size, plus the whole content of an
// entry only where its output needs it (into memory or the output list, unpacked, re-wrapped or
// re-keyed). Such a record cannot be changed or written. A null or empty path and executables give
// what ZELPackageOpen gives (their body is held). Null on failure.
ZELPACKAGE* ZELPackageOpenForExtraction(const char* path, const char* password, ZELPackageProgress progress,
                                        DWORD keyMode);
// Reads the body of a record opened for extraction through to its end and makes the checks that
// opening makes (its form, its announced length, the zlib checksum), holding only the stream's
// buffers; the next extraction starts again at the body's start. TRUE when the body is whole, and
// for a record that holds its body; FALSE (logged) when it is damaged or unreadable.
BOOL ZELPackageCheckBody(ZELPACKAGE* record);
// Makes a record opened for extraction hold its body, as ZELPackageOpen would have opened it, so that
// it can be read at random, changed and written. TRUE when it does, at once for a record that holds
// its body; FALSE (logged) when the body is damaged, unreadable or too large for memory, and then
// the record stays as it was.
BOOL ZELPackageLoadBody(ZELPACKAGE* record);
BOOL ZELPackageCheckHeader(const char* key, ZELPACKAGE* record);
BOOL ZELPackagePrepareContents(ZELPACKAGE* record, const BYTE* data, DWORD flags, DWORD length, HANDLE file);
BYTE* ZELPackageDecryptData(const char* key, BYTE* body, DWORD* length, ZELPACKAGE* record);
BYTE* ZELPackageDecompressData(DWORD* length, ZELPACKAGE* record, BYTE* body);
BYTE* ZELPackageDecodeBody(BYTE* body, DWORD* length, const char* key, ZELPACKAGE* record, DWORD flags);
BOOL ZELPackageReadFile(void* buffer, DWORD* count, ZELPACKAGE* record, DWORD length);
BOOL ZELPackageReadEntryPath(ZELPACKAGE* record, std::string* path, std::string* type, DWORD* length);
BOOL ZELPackageSkipEntryContent(ZELPACKAGE* record, DWORD* length, DWORD flags);

// Directives of one entry, filled from the caller's defaults and then from the entry path.
struct ZELEntryDirectives {
  char path[261];
  char opt[2049];
  char ref[2049];
  char file[2049];
  char exec[2049];
  char passwordKey[261];
  char outputName[264];
};

BOOL ZELParseEntryDirectives(ZELEntryDirectives* directives, ZELPACKAGE* record, const char* entryPath);
BOOL ZELPackageCombineOutputPath(const char* destination, const char* entryPath, std::string* out, DWORD options);
int ZELPackageExtract(ZELPACKAGE* record, const ZELEntryDirectives* defaults, ZELPackageOutputList* outputList,
                      const char* destination, const char* pattern, const char* rewrapPattern, const char* password,
                      DWORD options);
int ZELPackageWriteFile(const char* pattern, ZELPackageOutputList* outputList, ZELPACKAGE* record,
                        ZELEntryDirectives* directives, const char* destination, const char* entryPath,
                        const char* rewrapPattern, std::string* outputPath, const char* rewrapKey, DWORD options);
// An extraction error reaches the record's "onextracterror" function: the arguments [code, output path,
// entry path, script object] are delivered to the record's owner window as a call of the function
// that the cookie names ("%u"), and the page's answer comes back. Non-zero asks for the entry to be
// tried again (at most 3 times), except 104 (no page took the call) and 8194 (the page cancelled).
// 0 without a cookie or without a delivery.
DWORD ZELPackageExtractError(const char* outputPath, ZELPACKAGE* record, const ZELEntryDirectives* directives,
                             int code);
// The delivery to page script, installed by the script bridge (which sits above this library).
using ZELPackageErrorDelivery = DWORD (*)(HWND window, const char* name, JSARRAY* arguments);
void ZELSetPackageErrorDelivery(ZELPackageErrorDelivery deliver);
// Opens a page in a browser container of its own (no name, the title, the page's URL and the
// container flags); with `wait` it returns once that window has ended. Installed by the browser host
// (which sits above this library); false when no window was made.
using ZELPackagePageOpener = BOOL (*)(const char* title, const char* url, DWORD flags, BOOL wait);
void ZELSetPackagePageOpener(ZELPackagePageOpener open);
// Re-keys a stored package image (header and body) in place; a null new key leaves it unenciphered.
BOOL ZELPackageUpdatePassword(const char* newKey, DWORD* length, BYTE** image, const char* oldKey);

// Changing entries of a memory package.
int ZELPackageChangeEntry(ZELPACKAGE* record, const char* pattern, const void* data, DWORD length, DWORD options);
BOOL ZELPackageRemoveRange(DWORD end, DWORD start, ZELPACKAGE* record, DWORD contentLength, const char* name,
                           const void* data, DWORD dataLength);
// The header followed by the encoded body, in a new heap block (HeapFreeExt).
BOOL ZELPackageSerialize(DWORD* length, ZELPACKAGE* record, BYTE** image);
