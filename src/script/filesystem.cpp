/*
 * Carries out the file and folder functions that page script calls. ZELCCInvokeFileSystem
 * registers the names, checks each call against the same rows and asks PlainNumber first; a
 * negative answer sends the call to ArrayCall, which fills a script array. That array starts with
 * the general failure code, so a handler that returns early has already answered failure, while a
 * successful one calls Succeed and then pushes its values. Open files reach script as handle
 * objects, which StreamOf turns back into files. Temporary files behind streams are noted in one
 * process-wide list and removed at exit.
 */
#include "script/filesystem.h"

#include <platform/files.h>
#include <platform/shell.h>
#include <platform/text.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/crypto.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/resultcodes.h"
#include "base/scriptargs.h"
#include "base/shelllink.h"
#include "base/strings.h"
#include "base/tempnames.h"
#include "base/texthelpers.h"
#include "base/variants.h"
#include "browser/container.h"
#include "browser/handles.h"
#include "html/dispatch.h"
#include "package/helpers.h"
#include "package/vfs.h"
#include "package/vfshandle.h"
#include "script/arguments_internal.h"
#include "script/callhelpers.h"

namespace {

// A new function needs an id here, a row in kFileSystemRows and a case in either PlainNumber or
// ArrayCall. An id without a case falls through both and answers the bare failure code.
enum : DISPID {
  kReadTextFile = 1073,
  kWriteTextFile = 1074,
  kGetFileByAge = 1078,
  kVolDevToVolDrv = 1307,
  kPathCanonicalize = 1308,
  kEncryptFile = 4504,
  kDecryptFile = 4505,
  kConvertFileToBase64 = 4506,
  kConvertFileFromBase64 = 4507,
  kValidateFSPathName = 5413,
  kValidateFSFileName = 5414,
  kDeleteFSFile = 5415,
  kCopyFSFile = 5416,
  kMoveFSFile = 5417,
  kIsSameFSFullPath = 5418,
  kGetFSTemporaryFileName = 5419,
  kGetFSTemporaryFolderName = 5420,
  kSetFSAttributes = 5421,
  kGetFSAttributes = 5422,
  kCheckFSFileAccess = 5423,
  kCreateEmptyFSStream = 31200,
  kOpenFSStream = 31201,
  kCloseFSStream = 31202,
  kSetFSStreamPointer = 31203,
  kReadFSStream = 31204,
  kWriteFSStream = 31205,
  kSetEndOfFSStream = 31206,
  kGetFSInfo = 31207,
  kEnumFSChildren = 31208,
  kFlushFSStream = 31209,
  kCreateFSStreamByContents = 31300,
  kCreateDirectory = 34000,
  kDeleteDirectory = 34001,
  kCopyDirectory = 34002,
  kMoveDirectory = 34003,
  kCreateShortcut = 34010,
  kGetShortcutInfo = 34011,
  kIsFSFile = 34020,
  kIsFSDirectory = 34021,
  kCreateParentDirectory = 34022,
};

// In registration order. ZELEnumSIPRecordFiles (31301) belongs to the recording table.
constexpr ZELTableRow kFileSystemRows[] = {
    {u"ZELReadTextFile", kReadTextFile, 2, 2},
    {u"ZELWriteTextFile", kWriteTextFile, 3, 3},
    {u"ZELGetFileByAge", kGetFileByAge, 3, 3},
    {u"ZELVolDevToVolDrv", kVolDevToVolDrv, 1, 1},
    {u"ZELPathCanonicalize", kPathCanonicalize, 1, 1},
    {u"ZELEncryptFile", kEncryptFile, 4, 4},
    {u"ZELDecryptFile", kDecryptFile, 4, 4},
    {u"ZELConvertFileToBase64", kConvertFileToBase64, 3, 3},
    {u"ZELConvertFileFromBase64", kConvertFileFromBase64, 3, 3},
    {u"ZELValidateFSPathName", kValidateFSPathName, 1, 1},
    {u"ZELValidateFSFileName", kValidateFSFileName, 1, 1},
    {u"ZELDeleteFSFile", kDeleteFSFile, 1, 1},
    {u"ZELCopyFSFile", kCopyFSFile, 2, 2},
    {u"ZELMoveFSFile", kMoveFSFile, 2, 2},
    {u"ZELIsSameFSFullPath", kIsSameFSFullPath, 2, 2},
    {u"ZELGetFSTemporaryFileName", kGetFSTemporaryFileName, 0, 0},
    {u"ZELGetFSTemporaryFolderName", kGetFSTemporaryFolderName, 0, 0},
    {u"ZELSetFSAttributes", kSetFSAttributes, 2, 2},
    {u"ZELGetFSAttributes", kGetFSAttributes, 1, 1},
    {u"ZELCheckFSFileAccess", kCheckFSFileAccess, 2, 2},
    {u"ZELCreateEmptyFSStream", kCreateEmptyFSStream, 0, 1},
    {u"ZELOpenFSStream", kOpenFSStream, 2, 2},
    {u"ZELCloseFSStream", kCloseFSStream, 1, 1},
    {u"ZELSetFSStreamPointer", kSetFSStreamPointer, 3, 3},
    {u"ZELReadFSStream", kReadFSStream, 2, 2},
    {u"ZELWriteFSStream", kWriteFSStream, 2, 2},
    {u"ZELSetEndOfFSStream", kSetEndOfFSStream, 1, 1},
    {u"ZELGetFSInfo", kGetFSInfo, 2, 2},
    {u"ZELEnumFSChildren", kEnumFSChildren, 2, 2},
    {u"ZELFlushFSStream", kFlushFSStream, 1, 1},
    {u"ZELCreateFSStreamByContents", kCreateFSStreamByContents, 1, 1},
    {u"ZELCreateDirectory", kCreateDirectory, 1, 1},
    {u"ZELDeleteDirectory", kDeleteDirectory, 3, 3},
    {u"ZELCopyDirectory", kCopyDirectory, 3, 3},
    {u"ZELMoveDirectory", kMoveDirectory, 2, 2},
    {u"ZELCreateShortcut", kCreateShortcut, 6, 6},
    {u"ZELGetShortcutInfo", kGetShortcutInfo, 1, 1},
    {u"ZELIsFSFile", kIsFSFile, 1, 1},
    {u"ZELIsFSDirectory", kIsFSDirectory, 1, 1},
    {u"ZELCreateParentDirectory", kCreateParentDirectory, 1, 1},
};

// Must stay a multiple of 8, the cipher's block size, so that Encipher pads a short last block and
// not the full ones before it.
constexpr DWORD kBlock = 65536;
// Larger than kBlock because FromBase64 puts a NUL behind a full block, at index 65536.
constexpr DWORD kBlockBuffer = 65545;

// ---- Arguments and answers ----

std::string Path(DISPPARAMS* params, UINT index) {
  char* path = ZELVariantToFilePath(ZELArgument(params, index));
  std::string out = path ? path : "";
  HeapFreeExt(path);
  return out;
}

// Follows references to other variants through any depth; a null on the way ends the walk and is
// returned.
const VARIANT* Followed(const VARIANT* value) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  return value;
}

// The text's UTF-16 units, counted (a script text may hold NULs): a view of the script's own string,
// or of `held` for values that are converted first; false when the value is no text.
bool WideText(const VARIANT* value, std::u16string* held, std::u16string_view* out) {
  value = Followed(value);
  if (!value) return false;
  // Strings, direct or by reference, are viewed in place without a copy, so the view holds only
  // while the script's string does. A null BSTR counts as an empty text.
  if (value->vt == VT_BSTR || (value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal)) {
    BSTR text = value->vt == VT_BSTR ? value->bstrVal : *value->pbstrVal;
    *out = text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
    return true;
  }
  // Other types take the way through ANSI, where the text ends at its first NUL. The result is
  // kept in held, which must outlive the view.
  char* ansi = VariantToAnsiAlloc(*value, 0);
  if (!ansi) return false;
  WCHAR* wide = AnsiToWide(ansi, 0);
  HeapFreeExt(ansi);
  if (!wide) return false;
  held->assign(wide);
  HeapFreeExt(wide);
  *out = *held;
  return true;
}

// Copies UTF-16 units to bytes while they are ASCII, 16 at a time where it can; answers how many it
// copied.
size_t NarrowAscii(const char16_t* in, size_t count, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  // Selects every bit above the low seven of a unit. For é, 0x00E9 & 0xFF80 is 0x0080, not zero,
  // so the unit is not ASCII.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    // Joining both halves first lets one comparison test all 16 units.
    const __m128i over = _mm_and_si128(_mm_or_si128(a, b), high);
    // On a mixed group nothing is stored; the loop below then copies the units before the first
    // one beyond ASCII, so the returned count is exact.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  while (i < count && in[i] < 0x80) {
    out[i] = static_cast<char>(in[i]);
    ++i;
  }
  return i;
}

// Copies bytes to UTF-16 units while they are ASCII, 16 at a time where it can; answers how many it
// copied.
size_t WidenAscii(const char* in, size_t count, char16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(bytes)) break;
    // Interleaving with zero bytes turns each byte into a little-endian UTF-16 unit: 0x41 becomes
    // 0x41 0x00.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
  }
#endif
  while (i < count && static_cast<BYTE>(in[i]) < 0x80) {
    out[i] = static_cast<char16_t>(in[i]);
    ++i;
  }
  return i;
}

// The length of the ASCII run the bytes start with, looked at 16 bytes at a time where it can.
size_t AsciiRun(const char* bytes, size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= length; i += 16)
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)))) break;
#endif
  while (i < length && static_cast<BYTE>(bytes[i]) < 0x80) ++i;
  return i;
}

BOOL WriteAll(HANDLE file, const void* data, DWORD length) {
  DWORD written = 0;
  // Nothing to write counts as success without touching the file. Otherwise a write that stores
  // fewer bytes than asked is a failure.
  if (!length) return TRUE;
  return WriteFileExt(&written, file, data, length) && written == length;
}

// The units of one slice in the code page, into `out` (room for three bytes a unit). ASCII runs are
// copied as they are (the same in the ANSI code page and in UTF-8); only the runs between them go
// through the code-page converter, which is far slower per character.
size_t EncodeSlice(UINT codePage, std::u16string_view text, char* out) {
  size_t at = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t ascii = NarrowAscii(text.data() + i, text.size() - i, out + at);
    i += ascii;
    at += ascii;
    // Takes the whole run of units beyond ASCII at once, which also keeps the two halves of a
    // surrogate pair in the same conversion.
    size_t end = i;
    while (end < text.size() && text[end] >= 0x80) ++end;
    // An empty run here means that the ASCII copy reached the end of the text.
    if (end == i) break;
    const int length = static_cast<int>(end - i);
    // Three bytes a unit are enough for UTF-8: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    const int n = WideCharToMultiByte(codePage, 0, text.data() + i, length, out + at, 3 * length, nullptr, nullptr);
    if (n > 0) at += static_cast<size_t>(n);
    i = end;
  }
  return at;
}

// Writes `prefix` and the text in the code page a slice at a time through one small buffer, so a
// large text is never copied whole. A slice does not end between the halves of a surrogate pair.
BOOL WriteEncoded(HANDLE file, UINT codePage, std::u16string_view text, std::string_view prefix = {}) {
  // 131072 units. A text of 300000 units is written in slices of 131072, 131072 and 37856.
  constexpr size_t kSlice = size_t{1} << 17;
  // Sized for the prefix and the largest slice together, since the first write carries both.
  std::unique_ptr<char[]> buffer(new char[prefix.size() + 3 * std::min(text.size(), kSlice) + 1]);
  if (!prefix.empty()) std::memcpy(buffer.get(), prefix.data(), prefix.size());
  size_t at = prefix.size();
  size_t i = 0;
  // The body runs once even for an empty text, so the prefix is still written.
  do {
    size_t end = std::min(text.size(), i + kSlice);
    // A high surrogate at the end of a slice is left for the next one; converted apart, neither
    // half would be a valid character. The last slice has no successor and is not shortened.
    if (end < text.size() && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
    at += EncodeSlice(codePage, text.substr(i, end - i), buffer.get() + at);
    if (!WriteAll(file, buffer.get(), static_cast<DWORD>(at))) return FALSE;
    // The prefix has gone out with the first slice, so later slices start at the front of the
    // buffer.
    at = 0;
    i = end;
  } while (i < text.size());
  return TRUE;
}

// A value's text in the ANSI code page, every byte of it (NULs included); a value that is no text
// writes nothing.
BOOL WriteAnsi(HANDLE file, const VARIANT* value) {
  std::u16string held;
  std::u16string_view wide;
  return WideText(value, &held, &wide) ? WriteEncoded(file, CP_ACP, wide) : TRUE;
}

void PushWide(JSARRAY* array, const WCHAR* text, size_t length) {
  JSArrayPushBSTR(array, SysAllocStringLen(text, static_cast<UINT>(length)));
}

// Bytes of the ANSI code page as one script text, made in place: the units are counted first, and
// the string is left unfilled until they are converted into it.
void PushBytes(JSARRAY* array, const char* bytes, size_t length) {
  // The counting pass must split the bytes into the same runs as the filling pass below, or the
  // string would have the wrong length.
  size_t units = 0;
  for (size_t i = 0; i < length;) {
    const size_t ascii = AsciiRun(bytes + i, length - i);
    units += ascii;
    i += ascii;
    size_t end = i;
    while (end < length && static_cast<BYTE>(bytes[end]) >= 0x80) ++end;
    if (end == i) break;
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes + i, static_cast<int>(end - i), nullptr, 0);
    units += n > 0 ? static_cast<size_t>(n) : 0;
    i = end;
  }
  // Keeps the length in bytes, twice the units, within what the string allocation takes. A text
  // beyond that is answered as null.
  if (units > 0x7FFFFFF0u / sizeof(WCHAR)) return void(JSArrayPushNull(array));
  BSTR text = SysAllocStringByteLen(nullptr, static_cast<UINT>(units * 2));
  if (!text) return void(JSArrayPushNull(array));
  size_t at = 0;
  for (size_t i = 0; i < length;) {
    const size_t ascii = WidenAscii(bytes + i, length - i, text + at);
    i += ascii;
    at += ascii;
    size_t end = i;
    while (end < length && static_cast<BYTE>(bytes[end]) >= 0x80) ++end;
    if (end == i) break;
    const int n =
        MultiByteToWideChar(CP_ACP, 0, bytes + i, static_cast<int>(end - i), text + at, static_cast<int>(units - at));
    at += n > 0 ? static_cast<size_t>(n) : 0;
    i = end;
  }
  // Should the second pass produce fewer units than were counted, the rest is zeroed so that no
  // unset memory reaches script.
  if (at < units) std::memset(text + at, 0, (units - at) * sizeof(WCHAR));
  JSArrayPushBSTR(array, text);
}

void Succeed(JSARRAY* array) {
  ZELSetResultCode(array, ZELERROR_NOERROR);
}

// [2, error] with the last error read now.
void FailWithError(JSARRAY* array) {
  const DWORD error = GetLastError();
  ZELSetResultCode(array, ZELERROR_GENERALFAILURE);
  JSArrayPushUInt(array, error);
}

void Answer(JSARRAY* array, BOOL done) {
  if (done)
    Succeed(array);
  else
    FailWithError(array);
}

// ---- Temporary files of the streams: kept for the stream's whole life, gone at exit ----

struct TemporaryFiles {
  std::mutex lock;
  std::vector<std::string> hostPaths;
  // Runs when the process's static objects are destroyed. Errors are ignored, so a file that is
  // already gone does not stop the others from being removed.
  ~TemporaryFiles() {
    std::error_code ignored;
    for (const std::string& path : hostPaths) std::filesystem::remove(path, ignored);
  }
};

TemporaryFiles& Temporaries() {
  static TemporaryFiles files;
  return files;
}

void DeleteAtExit(const char* path) {
  TemporaryFiles& files = Temporaries();
  std::lock_guard<std::mutex> hold(files.lock);
  files.hostPaths.push_back(platform::HostPath(path));
}

// ---- Streams ----

DWORD OwnerOf(CZELDispatchEx* object) {
  return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(object->owner));
}

// Makes the script object that stands for the file. The reference from its creation is dropped
// after the push, and the array's own reference keeps it alive.
void PushStream(JSARRAY* array, CZELDispatchEx* object, HANDLE file) {
  CZELDispatchEx* handle = ZELHandleCreate(nullptr, OwnerOf(object), ZELHANDLE_FILE, file, nullptr);
  JSArrayPushDispatch(array, static_cast<IDispatchEx*>(handle));
  handle->Release();
}

// The open file behind a stream argument; null for anything that is not a live file stream.
HANDLE StreamOf(DISPPARAMS* params, LockedPtr<ZELHandleRecord>* record) {
  *record = ZELHandleFromVariant(ZELArgument(params, 0));
  // The caller passes in the record and keeps it while it uses the returned file, so the record is
  // not let go between the check and the use.
  if (!ZELHandleCheckType(*record, ZELHANDLE_FILE)) return nullptr;
  HANDLE file = (*record)->object;
  return file && file != INVALID_HANDLE_VALUE ? file : nullptr;
}

HANDLE CreateReadWrite(const char* path) {
  return CreateFileExt(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 1);
}

// With an argument the file is created at that path and stays there; an empty path answers failure
// without an error number. Without one, a temporary file is made and marked for removal at exit.
void CreateEmptyStream(CZELDispatchEx* object, DISPPARAMS* params, JSARRAY* array) {
  std::string path;
  if (ZELArgumentCount(params) == 1) {
    path = Path(params, 0);
    if (path.empty()) return;
  } else {
    char name[MAX_PATH + 1] = {};
    if (!GetTempFileName(name)) return FailWithError(array);
    path = name;
    // Noted before the file is opened again, so it is also removed when that opening fails.
    DeleteAtExit(name);
  }
  HANDLE file = CreateReadWrite(path.c_str());
  if (file == INVALID_HANDLE_VALUE) return FailWithError(array);
  Succeed(array);
  PushStream(array, object, file);
}

void OpenStream(CZELDispatchEx* object, DISPPARAMS* params, JSARRAY* array) {
  const std::string path = Path(params, 0);
  // Bit 1 asks for reading, 4 for writing, 2 lets others read and 8 lets others write. Mode 3 is
  // thus reading with shared reading, and mode 5 is reading and writing with no sharing.
  const LONG mode = ZELArgumentInt(params, 1);
  const DWORD access = ((mode & 1) ? GENERIC_READ : 0) | ((mode & 4) ? GENERIC_WRITE : 0);
  const DWORD share = ((mode & 2) ? FILE_SHARE_READ : 0) | ((mode & 8) ? FILE_SHARE_WRITE : 0);
  HANDLE file = CreateFileExt(path.c_str(), access, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
  if (file == INVALID_HANDLE_VALUE) return FailWithError(array);
  Succeed(array);
  PushStream(array, object, file);
}

// Answers the stream and then the path of its temporary file. The position is left behind the
// written text, so script has to move the pointer back before it reads.
void StreamByContents(CZELDispatchEx* object, DISPPARAMS* params, JSARRAY* array) {
  char name[MAX_PATH + 1] = {};
  if (!GetTempFileName(name)) return FailWithError(array);
  DeleteAtExit(name);
  HANDLE file = CreateReadWrite(name);
  if (file == INVALID_HANDLE_VALUE) return FailWithError(array);
  if (!WriteAnsi(file, ZELArgument(params, 0))) {
    // The error is recorded before the file is closed, because closing could replace it.
    FailWithError(array);
    CloseHandleExt(&file);
    return;
  }
  Succeed(array);
  PushStream(array, object, file);
  JSArrayPushString(array, name);
}

void StreamCall(DISPID id, DISPPARAMS* params, JSARRAY* array) {
  // Declared outside the switch so that the record is held until the operation on the file has
  // finished.
  LockedPtr<ZELHandleRecord> record;
  HANDLE file = StreamOf(params, &record);
  if (!file) return;
  switch (id) {
    case kSetFSStreamPointer: {
      const LONG origin = ZELArgumentInt(params, 2);
      // An origin of 0 counts from the start and 2 from the end; any other value counts from the
      // current position.
      const DWORD method = origin == 0 ? FILE_BEGIN : origin == 2 ? FILE_END : FILE_CURRENT;
      const DWORD position = SetFilePointerExt(file, method, ZELArgumentInt(params, 1));
      // The failure value is also a possible low half of a large position, so the last error
      // decides which of the two it is.
      if (position == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return FailWithError(array);
      Succeed(array);
      JSArrayPushUInt(array, position);
      return;
    }
    case kReadFSStream: {
      // Never more than the file holds: a count beyond it only asks for a larger buffer.
      const DWORD size = GetFileSizeExt(file, nullptr);
      if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FailWithError(array);
      LONG count = ZELArgumentInt(params, 1);
      const LONG whole = static_cast<LONG>(size > 0x7FFFFFEFu ? 0x7FFFFFEFu : size);
      // A negative count asks for the whole file. Reading starts at the current position: with -1
      // on a 100-byte file at position 40, 100 bytes are asked for and 60 arrive.
      if (count < 0 || count > whole) count = whole;
      // From the process heap, which backs large blocks with huge pages.
      std::unique_ptr<char, decltype(&HeapFreeExt)> buffer(static_cast<char*>(HeapAllocExt(static_cast<size_t>(count))),
                                                           &HeapFreeExt);
      DWORD read = 0;
      if (!ReadFileExt(file, buffer.get(), static_cast<DWORD>(count), &read)) return FailWithError(array);
      // Reading at the end of the file is not a failure of the system, so it has a code of its own
      // and no error number.
      if (read == 0) return void(ZELSetResultCode(array, ZELERROR_OUTOFRANGE));
      Succeed(array);
      PushBytes(array, buffer.get(), read);
      return;
    }
    case kWriteFSStream:
      return Answer(array, WriteAnsi(file, ZELArgument(params, 1)));
    case kSetEndOfFSStream:
      return Answer(array, SetEndOfFileExt(file));
    case kFlushFSStream:
      // Files of the virtual file system are refused here with an error set by hand, so that
      // script gets a number as it does for other failures.
      if (ZELIsVFSHandle(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FailWithError(array);
      }
      return Answer(array, FlushFileBuffers(file));
    default:
      return;
  }
}

// ---- Text files ----

void ReadTextFile(DISPPARAMS* params, JSARRAY* array) {
  const std::string path = Path(params, 0);
  const DWORD flags = static_cast<DWORD>(ZELArgumentInt(params, 1));
  BYTE* buffer = nullptr;
  LONG length = 0;
  if (!ReadFileToBuffer(path.c_str(), &buffer, &length) || !buffer || length < 0) {
    if (buffer) HeapFreeExt(buffer);
    return FailWithError(array);
  }
  DWORD size = static_cast<DWORD>(length);
  char* text = reinterpret_cast<char*>(buffer);
  // Takes size and text by address and may change both. From here on text is used, and freed, in
  // place of buffer.
  const DWORD encoding = DecodeTextByFlags(&size, &text, flags);
  Succeed(array);
  // With this flag the decoded text is UTF-16 and size counts bytes, so 10 bytes are 5 units.
  // Otherwise the bytes are converted from the ANSI code page.
  if (flags & 4)
    PushWide(array, reinterpret_cast<const WCHAR*>(text), size / 2);
  else
    PushBytes(array, text, size);
  JSArrayPushUInt(array, encoding);
  HeapFreeExt(text);
}

// The low byte of each element of a script array of values.
// A script array is asked for its items as a SAFEARRAY.
bool ArrayBytes(const VARIANT* value, std::string* out) {
  value = Followed(value);
  if (value && value->vt == VT_DISPATCH && value->pdispVal) {
    VARIANT items;
    VariantInit(&items);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const bool isArray = SUCCEEDED(value->pdispVal->Invoke(html::DISPID_JSARRAY_SAFEARRAY, IID_NULL, 0,
                                                           DISPATCH_PROPERTYGET, &none, &items, nullptr, nullptr)) &&
                         items.vt == (VT_ARRAY | VT_VARIANT);
    // The array received from the object is handled by a second call, and its items are cleared
    // afterwards whether or not that worked.
    const bool done = isArray && ArrayBytes(&items, out);
    VariantClear(&items);
    return done;
  }
  if (!value || value->vt != (VT_ARRAY | VT_VARIANT) || !value->parray) return false;
  // These bounds describe an empty array, so if they cannot be read no byte is added.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(value->parray, 1, &low);
  SafeArrayGetUBound(value->parray, 1, &high);
  VARIANT* items = nullptr;
  if (FAILED(SafeArrayAccessData(value->parray, reinterpret_cast<void**>(&items)))) return false;
  // Walks from 0 to high - low, so the lower bound need not be 0. Values are cut to their low
  // byte: 300 gives 44 and -1 gives 255.
  for (LONG i = 0; i <= high - low; ++i) out->push_back(static_cast<char>(VariantToInt(items[i]) & 0xFF));
  SafeArrayUnaccessData(value->parray);
  return true;
}

// The bytes are settled before the file is touched: nothing to write leaves an existing file as it
// was.
void WriteTextFile(DISPPARAMS* params, JSARRAY* array) {
  const std::string path = Path(params, 0);
  const DWORD flags = static_cast<DWORD>(ZELArgumentInt(params, 2));
  // The byte-order mark of the encoding the flags name leads the bytes.
  const std::string_view mark = !(flags & 0x80000000u) ? ""
                                : (flags & 2)          ? "\xEF\xBB\xBF"
                                : (flags & 4)          ? "\xFF\xFE"
                                                       : "";
  // The bytes of an array, else the text as it is in UTF-16 or encoded into a code page.
  std::string bytes(mark);
  std::u16string held;
  std::u16string_view text;
  bool encode = false, wide = false;
  UINT codePage = CP_ACP;
  if (!ArrayBytes(ZELArgument(params, 1), &bytes)) {
    // The answer is not tested: a value that is no text leaves the view empty, and the file is
    // then written with the mark alone or nothing.
    WideText(ZELArgument(params, 1), &held, &text);
    if (flags & 1) {
      encode = true;
    } else if (flags & 2) {
      encode = true;
      codePage = CP_UTF8;
    } else if (flags & 8) {
      // Returns before the file is created, leaving the failure code as the answer and an existing
      // file as it was.
      return;
    } else if (flags & 4) {
      wide = true;
    } else if (flags & 0x30) {
      return;
    } else {
      encode = true;
    }
  }
  HANDLE file = CreateFileExt(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 1);
  if (file == INVALID_HANDLE_VALUE) return FailWithError(array);
  BOOL written;
  if (encode)
    written = WriteEncoded(file, codePage, text, mark);
  else
    written = WriteAll(file, bytes.data(), static_cast<DWORD>(bytes.size())) &&
              (!wide || WriteAll(file, text.data(), static_cast<DWORD>(text.size() * 2)));
  // Closing the file may change the last error, so the one from writing is kept and set again for
  // Answer.
  const DWORD error = GetLastError();
  CloseHandleExt(&file);
  SetLastError(error);
  Answer(array, written);
}

// ---- Enciphered and base64 files ----

// Source and destination of the cipher and base64 functions: the source opened for reading, the
// destination created only once the source is known to be readable, under 4 GiB and not the
// destination itself.
struct FilePair {
  HANDLE source = INVALID_HANDLE_VALUE;
  HANDLE destination = INVALID_HANDLE_VALUE;
  DWORD size = 0;
  // Closes whatever Open managed to open, so callers may return at any point without closing files
  // themselves.
  ~FilePair() {
    if (source != INVALID_HANDLE_VALUE) CloseHandleExt(&source);
    if (destination != INVALID_HANDLE_VALUE) CloseHandleExt(&destination);
  }
  bool Open(const std::string& from, const std::string& to) {
    // Creating the destination empties it, so the same path for both would destroy the source
    // before it is read.
    if (from.empty() || to.empty() || IsSamePathExt(from.c_str(), to.c_str())) return false;
    source = CreateFileExt(from.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (source == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    size = GetFileSizeExt(source, &high);
    // A size of 0xFFFFFFFF can be real; it is a failure only when the last error says so as well.
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    if (high != 0) {
      ZELTrace("!FilePair: \"%s\" is 4 GiB or larger", from.c_str());
      return false;
    }
    destination = CreateFileExt(to.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 1);
    if (destination == INVALID_HANDLE_VALUE) return false;
    SetFilePointerExt(source, FILE_BEGIN, 0);
    return true;
  }
  // A block of up to 64 KiB; false when reading failed.
  bool Read(char* buffer, DWORD* read) { return ReadFileExt(source, buffer, kBlock, read) != FALSE; }
};

// Writes through a volatile pointer so that the compiler does not drop the stores to a key that is
// not read again.
void Wipe(char* key, size_t length) {
  volatile char* p = key;
  while (length--) *p++ = 0;
}

// Fills key and mode from the third argument and the flags. On failure the caller still wipes the
// buffer, as it may already hold key bytes.
bool ReadKey(DISPPARAMS* params, DWORD flags, char key[65], DWORD* mode) {
  const std::string text = ZELArgumentText(params, 2);
  // The limit must stay at 64 or less: the key buffer has 65 bytes, and the zero behind the key
  // ends it for strlen in Encipher.
  if (text.size() > kCipherKeyMaxLength) return false;
  std::memset(key, 0, 65);
  std::memcpy(key, text.data(), text.size());
  return PrepareCipherKey(key, mode, flags) != FALSE;
}

// Copies a file through the cipher a block at a time. The enciphered form is a four-byte size
// followed by the data, padded to whole 8-byte blocks; deciphering writes the padded data and then
// cuts it to that size. A failure is answered without an error number.
bool Encipher(DISPPARAMS* params, bool encrypt) {
  const DWORD flags = static_cast<DWORD>(ZELArgumentInt(params, 3));
  char key[65];
  DWORD mode = 1;
  if (!ReadKey(params, flags, key, &mode)) {
    Wipe(key, sizeof key);
    return false;
  }
  const int keyLength = static_cast<int>(std::strlen(key));
  FilePair files;
  bool ok = files.Open(Path(params, 0), Path(params, 1));
  std::vector<char> buffer(kBlockBuffer, '\0');
  DWORD stored = 0;
  unsigned long long written = 0;
  if (ok && encrypt) {
    // The source's size, lowest byte first: 1000 is stored as E8 03 00 00. The order is spelled
    // out by shifts, so it does not depend on the machine.
    const BYTE header[4] = {static_cast<BYTE>(files.size), static_cast<BYTE>(files.size >> 8),
                            static_cast<BYTE>(files.size >> 16), static_cast<BYTE>(files.size >> 24)};
    ok = WriteAll(files.destination, header, 4);
  } else if (ok) {
    BYTE header[4] = {};
    DWORD read = 0;
    // A source shorter than the header cannot be deciphered and fails here.
    ok = ReadFileExt(files.source, header, 4, &read) && read == 4;
    stored = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<DWORD>(header[3]) << 24);
  }
  while (ok) {
    DWORD read = 0;
    if (!files.Read(buffer.data(), &read)) {
      ok = false;
      break;
    }
    // The end of the source. An empty file is enciphered as the header alone, and deciphering that
    // gives an empty file again.
    if (read == 0) break;
    // A short last block is padded with zeros up to whole cipher blocks.
    const DWORD padded = (read + 7) & ~7u;
    // 13 bytes read give (13 + 7) & ~7 = 16, so three zeros are added. A full block of 65536 needs
    // none, so the padding stays inside the buffer.
    std::memset(buffer.data() + read, 0, padded - read);
    if (encrypt) {
      ok = BlowfishEncryptBuffer(keyLength, padded, key, buffer.data(), buffer.data(), static_cast<int>(mode)) &&
           WriteAll(files.destination, buffer.data(), padded);
    } else {
      ok = BlowfishDecryptBuffer(keyLength, padded, key, buffer.data(), buffer.data(), static_cast<int>(mode)) &&
           WriteAll(files.destination, buffer.data(), read);
      // Counts the deciphered bytes with their padding, for the check against the header after the
      // loop.
      written += read;
    }
  }
  Wipe(key, sizeof key);
  // For a stored size of 13 the loop wrote 16 bytes; the difference of 3 is within the padding,
  // and the file is cut to 13. With 24 bytes written the difference would be 11, and the call
  // fails. The test of stored against written comes first so that the subtraction cannot wrap.
  if (ok && !encrypt) {
    // The size in the header is what the padding was added to: anything else is not our file.
    ok = stored <= written && written - stored <= 7 &&
         SetFilePointerExt(files.destination, FILE_BEGIN, static_cast<LONG>(stored)) != INVALID_SET_FILE_POINTER &&
         SetEndOfFileExt(files.destination) != FALSE;
  }
  return ok;
}

bool ToBase64(DISPPARAMS* params) {
  // Script chooses only the line breaks; its other bits are masked out. Pending bytes must be kept
  // between calls because a block does not end on a group: 65536 is 3 * 21845 + 1.
  const DWORD flags = (static_cast<DWORD>(ZELArgumentInt(params, 2)) & BASE64_LINE_BREAKS) | BASE64_KEEP_PENDING;
  FilePair files;
  if (!files.Open(Path(params, 0), Path(params, 1))) return false;
  std::vector<char> buffer(kBlockBuffer, '\0');
  // Room for a full block and the bytes still pending from the one before.
  std::vector<char> text(Base64EncodedLength(kBlock + 3, flags) + 8, '\0');
  Base64EncodeState state{};
  for (;;) {
    DWORD read = 0;
    if (!files.Read(buffer.data(), &read)) return false;
    if (read == 0) break;
    const DWORD n = Base64Encode(text.data(), buffer.data(), &state, read, flags);
    if (!WriteAll(files.destination, text.data(), n)) return false;
  }
  // One or two bytes may be left over from the last incomplete group. They are written as a final
  // group of four characters; with none left the output is already complete.
  if (!state.pendingCount) return true;
  Base64EncodeFinish(text.data(), &state);
  return WriteAll(files.destination, text.data(), 4);
}

bool FromBase64(DISPPARAMS* params) {
  FilePair files;
  if (!files.Open(Path(params, 0), Path(params, 1))) return false;
  std::vector<char> buffer(kBlockBuffer, '\0');
  // Four characters give three bytes, so a full block gives at most 65536 / 4 * 3 = 49152; the 8
  // more leave room for a group begun in the block before.
  std::vector<BYTE> bytes(kBlock / 4 * 3 + 8, 0);
  Base64DecodeState state{};
  for (;;) {
    DWORD read = 0;
    if (!files.Read(buffer.data(), &read)) return false;
    // A block of line ends alone decodes to nothing; an unpadded last group is decoded at the end.
    if (read == 0) return WriteAll(files.destination, bytes.data(), Base64DecodeFinish(&state, bytes.data()));
    // The decoder is given no length, so the NUL marks where the characters of this block end.
    buffer[read] = 0;
    const DWORD n = Base64Decode(&state, buffer.data(), bytes.data());
    if (!WriteAll(files.destination, bytes.data(), n)) return false;
  }
}

// ---- Attributes, information, listings ----

struct BitPair {
  DWORD script;
  DWORD system;
};
// One table serves both directions, so the two conversions cannot drift apart. Script bits 0x06
// stand for archive and read-only together. Attributes that are not listed, the directory
// attribute among them, are dropped.
constexpr BitPair kBits[] = {{0x01, FILE_ATTRIBUTE_NORMAL},
                             {0x02, FILE_ATTRIBUTE_ARCHIVE},
                             {0x04, FILE_ATTRIBUTE_READONLY},
                             {0x08, FILE_ATTRIBUTE_HIDDEN},
                             {0x10, FILE_ATTRIBUTE_SYSTEM},
                             {0x20, FILE_ATTRIBUTE_OFFLINE},
                             {0x40, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
                             {0x80, FILE_ATTRIBUTE_TEMPORARY}};

// Names beginning with a dot are the host's hidden files.
DWORD WithDotHidden(const std::string& path, DWORD attributes) {
  const size_t cut = path.find_last_of("\\/");
  const char* name = path.c_str() + (cut == std::string::npos ? 0 : cut + 1);
  // The entries "." and ".." are not hidden names. The normal attribute is removed because it is
  // meant to stand alone, without others beside it.
  if (name[0] == '.' && name[1] && std::strcmp(name, "..") != 0)
    attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

void GetFileSystemInfo(DISPPARAMS* params, JSARRAY* array) {
  std::string path = Path(params, 0);
  const LONG flags = ZELArgumentInt(params, 1);
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  WIN32_FIND_DATAA data;
  // Works on the path without trailing backslashes, since a search for a name that ends in one
  // fails. A path that is a single backslash is kept as it is.
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FailWithError(array);
  FindClose(find);
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A double holds file sizes beyond 32 bits, exactly up to 2 to the power of 53.
  double size = 0;
  DWORD folders = 0, files = 0;
  if (folder)
    GetFolderStatistics(path.c_str(), &size, &folders, &files, (flags & 1) != 0);
  else
    size = static_cast<double>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  // The answer is [0, folder, size, folders, files, attribute bits, created, accessed, written,
  // short path, long path]. The two counts are 0 for a file. Script reads the values by position,
  // so the order is part of the interface.
  Succeed(array);
  JSArrayPushBool(array, folder);
  JSArrayPushDouble(array, LL_APPEND, size);
  JSArrayPushInt(array, static_cast<LONG>(folders));
  JSArrayPushInt(array, static_cast<LONG>(files));
  JSArrayPushUInt(array, ZELScriptBitsFromAttributes(WithDotHidden(path, data.dwFileAttributes)));
  const BOOL local = (flags & 2) ? FALSE : TRUE;
  for (const FILETIME& time : {data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime})
    JSArrayPushDateTime(array, time.dwLowDateTime, time.dwHighDateTime, local);
  char shortPath[MAX_PATH + 1] = {};
  char longPath[MAX_PATH + 1] = {};
  GetShortPathNameExt(path.c_str(), shortPath, MAX_PATH);
  // The long path is made from the short one; when that fails, script gets an empty text and the
  // call still succeeds.
  if (!GetLongPathNameA(shortPath, longPath, MAX_PATH)) longPath[0] = 0;
  JSArrayPushString(array, shortPath);
  JSArrayPushString(array, longPath);
}

void EnumChildren(DISPPARAMS* params, JSARRAY* array) {
  std::string folder = Path(params, 0);
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  LLRef holder{};
  LockedListCreate(&holder);
  // A folder that cannot be listed leaves the failure code without an error number. The list is
  // freed on both ways out.
  if (ListFolderAsURLs(folder.c_str(), holder.list, (ZELArgumentInt(params, 1) & 1) != 0)) {
    Succeed(array);
    JSArrayPushStrings(array, holder.list);
  }
  LockedListFree(&holder);
}

void GetFileByAge(DISPPARAMS* params, JSARRAY* array) {
  std::string folder = Path(params, 0);
  // Takes off one trailing backslash, if there is one, before the folder is searched.
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::string patterns = ZELArgumentText(params, 1);
  FILETIME time{};
  char found[MAX_PATH + 1] = {};
  if (!FindFolderFileByTime(folder.c_str(), patterns.c_str(), &time, found,
                            static_cast<DWORD>(ZELArgumentInt(params, 2)) & 7))
    return;
  // The file may have vanished since the search, so it is looked up once more before it is
  // answered.
  if (!found[0] || !FileExistsExt(found)) return;
  Succeed(array);
  JSArrayPushString(array, found);
  JSArrayPushDateTime(array, time.dwLowDateTime, time.dwHighDateTime, TRUE);
}

// The drive whose device is the given one (case-insensitive), "C:" form.
void VolumeDrive(DISPPARAMS* params, JSARRAY* array) {
  const std::string device = ZELArgumentText(params, 0);
  const DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    // Bit 0 stands for A:, so bit 2 set means that C: exists. Letters without a drive are passed
    // over.
    if (!(drives & (1u << letter))) continue;
    const char drive[3] = {static_cast<char>('A' + letter), ':', 0};
    char target[MAX_PATH + 1] = {};
    // An empty device name matches no drive, and the search then ends in the not-found code.
    if (QueryDosDeviceA(drive, target, MAX_PATH) && !device.empty() && _stricmp(target, device.c_str()) == 0) {
      Succeed(array);
      JSArrayPushString(array, drive);
      return;
    }
  }
  ZELSetResultCode(array, ZELERROR_NOTFOUND);
}

void Canonicalize(DISPPARAMS* params, JSARRAY* array) {
  const std::string text = ZELArgumentText(params, 0);
  char* normal = SmartNormalizePathCopy(text.c_str());
  char canonical[MAX_PATH + 1] = {};
  // An empty result counts as a failure too. The normalized copy is freed before the test, on both
  // ways out.
  const bool ok = normal && PathCanonicalizeA(canonical, normal) && canonical[0];
  HeapFreeExt(normal);
  if (!ok) return;
  Succeed(array);
  JSArrayPushString(array, canonical);
}

// ---- Folders and shortcuts ----

void DeleteDirectory(DISPPARAMS* params, JSARRAY* array) {
  const std::string path = Path(params, 0);
  const std::string patterns = ZELArgumentText(params, 1);
  // Checked before anything is removed, so an argument that yields no path deletes nothing.
  if (path.empty()) return;
  Answer(array, RemoveDirectoryTree(path.c_str(), patterns.c_str(), 0));
}

void CopyDirectory(DISPPARAMS* params, JSARRAY* array) {
  const std::string from = Path(params, 0), to = Path(params, 1);
  const std::string patterns = ZELArgumentText(params, 2);
  if (from.empty() || to.empty()) return;
  Answer(array, CopyDirectoryTree(from.c_str(), to.c_str(), patterns.c_str(), 0, 1));
}

void CreateShortcut(DISPPARAMS* params, JSARRAY* array) {
  // Zeroed at the start: the working directory and the hot key are not among the arguments and
  // stay empty.
  ShellLinkRecord record{};
  const std::string shortcut = Path(params, 0);
  // Cut to 512 characters to match the 513-byte buffer below, which also holds the NUL.
  std::string target = ZELArgumentText(params, 1).substr(0, 512);
  if (char* normal = SmartNormalizePathCopy(target.c_str())) {
    target = normal;
    HeapFreeExt(normal);
  }
  char shortTarget[513] = {};
  // When no short form can be had, the normalized target is used as it stands.
  if (!GetShortPathNameExt(target.c_str(), shortTarget, 512)) StrCopyN(sizeof shortTarget, shortTarget, target.c_str());
  StrCopyN(sizeof record.target, record.target, shortTarget);
  StrCopyN(sizeof record.description, record.description, ZELArgumentText(params, 2).c_str());
  StrCopyN(sizeof record.arguments, record.arguments, ZELArgumentText(params, 3).c_str());
  StrCopyN(sizeof record.iconLocation, record.iconLocation, ZELArgumentText(params, 4).c_str());
  record.iconIndex = ZELArgumentInt(params, 5);
  record.showCommand = 1;
  Answer(array, CreateShellLink(&record, shortcut.c_str()));
}

void GetShortcutInfo(DISPPARAMS* params, JSARRAY* array) {
  ShellLinkRecord record{};
  const std::string shortcut = Path(params, 0);
  if (!ReadShellLink(&record, shortcut.c_str())) return FailWithError(array);
  // The answer is [0, description, target, arguments, working directory, icon location, icon
  // index, show command, hot key].
  Succeed(array);
  for (const char* text :
       {record.description, record.target, record.arguments, record.workingDirectory, record.iconLocation})
    JSArrayPushString(array, text);
  JSArrayPushInt(array, record.iconIndex);
  JSArrayPushInt(array, record.showCommand);
  JSArrayPushUInt(array, record.hotKey);
}

// ---- Dispatch ----

// The functions that answer a plain number.
LONG PlainNumber(DISPID id, DISPPARAMS* params) {
  switch (id) {
    case kValidateFSPathName:
      return IsValidFilePath(ZELArgumentText(params, 0).c_str()) ? 0 : 2;
    case kValidateFSFileName:
      return ZELIsValidFileName(ZELArgumentText(params, 0).c_str()) ? 0 : 2;
    case kIsSameFSFullPath:
      return IsSamePathExt(Path(params, 0).c_str(), Path(params, 1).c_str()) ? 0 : 2;
    case kCheckFSFileAccess:
      return CanOpenFile(Path(params, 0).c_str(), ZELArgumentInt(params, 1)) ? 0 : 2;
    case kIsFSFile:
      return FileExistsExt(Path(params, 0).c_str()) ? 0 : ZELERROR_NOTFOUND;
    case kIsFSDirectory:
      return DirectoryExistsExt(Path(params, 0).c_str()) ? 0 : ZELERROR_NOTFOUND;
    case kCloseFSStream: {
      LockedPtr<ZELHandleRecord> record;
      // A second close of the same stream, or an argument that is no stream, answers 2.
      if (!StreamOf(params, &record)) return 2;
      ZELHandleClose(TRUE, record);
      return 0;
    }
    default:
      return -1;
  }
}

// Runs the functions that answer an array. The array already holds the failure code, so a plain
// return is a failure without an error number.
void ArrayCall(CZELDispatchEx* object, DISPID id, DISPPARAMS* params, JSARRAY* array) {
  switch (id) {
    case kReadTextFile:
      return ReadTextFile(params, array);
    case kWriteTextFile:
      return WriteTextFile(params, array);
    case kGetFileByAge:
      return GetFileByAge(params, array);
    case kVolDevToVolDrv:
      return VolumeDrive(params, array);
    case kPathCanonicalize:
      return Canonicalize(params, array);
    case kEncryptFile:
    case kDecryptFile:
      if (Encipher(params, id == kEncryptFile)) Succeed(array);
      return;
    case kConvertFileToBase64:
      if (ToBase64(params)) Succeed(array);
      return;
    case kConvertFileFromBase64:
      if (FromBase64(params)) Succeed(array);
      return;
    case kDeleteFSFile:
      return Answer(array, DeleteFileExt(Path(params, 0).c_str(), nullptr));
    case kCopyFSFile:
      return Answer(array, CopyFileExt(Path(params, 0).c_str(), Path(params, 1).c_str()));
    case kMoveFSFile:
      return Answer(array, MoveFileExt(Path(params, 0).c_str(), Path(params, 1).c_str()));
    case kGetFSTemporaryFileName:
    case kGetFSTemporaryFolderName: {
      char name[MAX_PATH + 1] = {};
      // These names are not noted for removal at exit, unlike the files of the streams, so script
      // has to remove what it asks for here.
      if (!(id == kGetFSTemporaryFileName ? GetTempFileName(name) : GetTemporaryFolderName(name)))
        return FailWithError(array);
      Succeed(array);
      JSArrayPushString(array, name);
      return;
    }
    case kSetFSAttributes:
      return Answer(array,
                    SetFileAttributesA(Path(params, 0).c_str(),
                                       ZELAttributesFromScriptBits(static_cast<DWORD>(ZELArgumentInt(params, 1)))));
    case kGetFSAttributes: {
      const std::string path = Path(params, 0);
      const DWORD attributes = GetPathAttributes(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithError(array);
      Succeed(array);
      // The dot rule belongs to the host's file names, so attributes of a path in the virtual file
      // system are passed on unchanged.
      JSArrayPushUInt(
          array, ZELScriptBitsFromAttributes(IsVFSPath(path.c_str()) ? attributes : WithDotHidden(path, attributes)));
      return;
    }
    case kCreateEmptyFSStream:
      return CreateEmptyStream(object, params, array);
    case kOpenFSStream:
      return OpenStream(object, params, array);
    case kCreateFSStreamByContents:
      return StreamByContents(object, params, array);
    case kSetFSStreamPointer:
    case kReadFSStream:
    case kWriteFSStream:
    case kSetEndOfFSStream:
    case kFlushFSStream:
      return StreamCall(id, params, array);
    case kGetFSInfo:
      return GetFileSystemInfo(params, array);
    case kEnumFSChildren:
      return EnumChildren(params, array);
    case kCreateDirectory: {
      const std::string path = Path(params, 0);
      if (path.empty()) return;
      return Answer(array, CreateDirectoryExt(path.c_str()));
    }
    case kDeleteDirectory:
      return DeleteDirectory(params, array);
    case kCopyDirectory:
      return CopyDirectory(params, array);
    case kMoveDirectory: {
      const std::string from = Path(params, 0);
      // Only the source is checked for being empty here; the destination goes to the move as it
      // is.
      if (from.empty()) return;
      return Answer(array, MoveDirectoryExt(from.c_str(), Path(params, 1).c_str()));
    }
    case kCreateShortcut:
      return CreateShortcut(params, array);
    case kGetShortcutInfo:
      return GetShortcutInfo(params, array);
    case kCreateParentDirectory:
      return Answer(array, CreateParentDirectory(Path(params, 0).c_str()));
    default:
      return;
  }
}

}  // namespace

DWORD ZELScriptBitsFromAttributes(DWORD attributes) {
  DWORD bits = 0;
  for (const BitPair& pair : kBits)
    if (attributes & pair.system) bits |= pair.script;
  return bits;
}

DWORD ZELAttributesFromScriptBits(DWORD bits) {
  DWORD attributes = 0;
  for (const BitPair& pair : kBits)
    if (bits & pair.script) attributes |= pair.system;
  return attributes;
}

HRESULT ZELCCInvokeFileSystem(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO*, IServiceProvider*) {
  // Both life-cycle calls end here. Names are added on creation alone, and destruction needs no
  // work because the table keeps no state of its own.
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) {
    if (object->callState == ZELCALL_CREATE) {
      for (const ZELTableRow& row : kFileSystemRows) ZELDispatchAddMember(row.name, object, row.id, ZELMEMBER_METHOD);
    }
    return S_OK;
  }
  // Anything but S_OK ends the call with the check's own answer, so the functions below run with
  // arguments that passed it.
  if (const HRESULT checked = ZELCheckTableCall(kFileSystemRows, object, id, flags, params, result); checked != S_OK)
    return checked;

  const LONG number = PlainNumber(id, params);
  if (number >= 0) {
    ZELSetVariantInt(result, number);
    return S_OK;
  }
  JSARRAY array;
  JSArrayInit(&array);
  // Must be the first element: Succeed and FailWithError later change this code, and handlers that
  // give up early leave it.
  JSArrayPushUInt(&array, ZELERROR_GENERALFAILURE);
  ArrayCall(object, id, params, &array);
  // Without a result the function has still done its work, and the array is simply thrown away.
  if (result) JSArrayMoveToSafeArray(&array, result);
  JSArrayDestroy(&array);
  return S_OK;
}
