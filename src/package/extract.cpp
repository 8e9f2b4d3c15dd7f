// Walking the entries of a memory package: extraction with the directives of each entry, and the
// in-place change and removal of entries.
#include <platform/files.h>
#include <platform/win32.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "base/args.h"
#include "base/crypto.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/params.h"
#include "base/text.h"
#include "package/bodydeflate_internal.h"
#include "package/bodystream_internal.h"
#include "package/helpers.h"
#include "package/package.h"
#include "package/vfs.h"

namespace {

// Markers of a tagged body. An entry is "//{", its path and type, and "}//"; a file has between
// them a four-byte length, "//(", its content and ")//". An untagged body has the same parts
// without the markers.
const BYTE kOpenEntry[3] = {'/', '/', '{'};
const BYTE kOpenContent[3] = {'/', '/', '('};
const BYTE kCloseContent[3] = {')', '/', '/'};
const BYTE kCloseEntry[3] = {'}', '/', '/'};
// Retries after the first try, so an entry is written at most four times.
constexpr int kMaxEntryRetries = 3;
// Answers of the error handler that ask for nothing: no page took the call, or the page cancelled.
constexpr DWORD kNoHandlerAnswer = 104;
constexpr DWORD kCancelAnswer = 8194;

// Set through the two setters below and read once into a local at each use, so the pointer that
// was tested for null is the one that is called.
std::atomic<ZELPackageErrorDelivery> g_errorDelivery{nullptr};
std::atomic<ZELPackagePageOpener> g_pageOpener{nullptr};

// Zero stands for no handler at all. Any answer besides zero and the two constants asks for
// another try.
bool AsksAgain(DWORD answer) {
  return answer != 0 && answer != kNoHandlerAnswer && answer != kCancelAnswer;
}

// A package nested in an entry reports its errors to the same function.
void InheritErrorHandler(ZELPACKAGE* inner, const ZELPACKAGE* outer) {
  inner->owner = outer->owner;
  inner->scriptObject = outer->scriptObject;
  inner->errorCookie = outer->errorCookie;
}

const char* S(const char* t) {
  return t ? t : "";
}

// Both null and INVALID_HANDLE_VALUE mean that the record has no file and lives in memory.
bool HasFile(const ZELPACKAGE* r) {
  return r->file && r->file != INVALID_HANDLE_VALUE;
}

bool Tagged(const ZELPACKAGE* r) {
  return ZELPackageFlags(r) & ZELPKG_TAGGED;
}

// The low byte comes first whatever the machine's own order: bytes 10 02 00 00 (hex) give 0x210,
// which is 528.
DWORD LoadArchiveDword(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

bool ReadExact(ZELPACKAGE* r, void* buffer, DWORD n) {
  DWORD got = 0;
  // A short read counts as a failure, so callers never work with a half-filled buffer.
  return ZELPackageReadFile(buffer, &got, r, n) && got == n;
}

bool ReadDword(ZELPACKAGE* r, DWORD* v) {
  BYTE b[4];
  if (!ReadExact(r, b, 4)) return false;
  *v = LoadArchiveDword(b);
  return true;
}

// Missing means that three bytes could not be read, Wrong that they were read and differ. The
// walks need the difference to tell the end of a body from damage. A wrong marker has still been
// consumed.
enum class Tag { Ok, Missing, Wrong };
Tag ReadTag(ZELPACKAGE* r, const BYTE expected[3]) {
  BYTE b[3];
  if (!ReadExact(r, b, 3)) return Tag::Missing;
  return std::memcmp(b, expected, 3) == 0 ? Tag::Ok : Tag::Wrong;
}

bool HasWord(const char* text, const char* word) {
  const size_t m = strlen(word);
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == ',' || *p == ';' || *p == '\t') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != ',' && *p != ';' && *p != '\t') ++p;
    // The whole word must match without regard to case: "nofail" is found in "provisional, NoFail"
    // but not in "nofails".
    if (static_cast<size_t>(p - start) == m && _strnicmp(start, word, m) == 0) return true;
  }
  return false;
}

// The attribute words "+r", "+h" and "+s", also written together as one word ("+r+h+s").
DWORD AttributeWords(const char* text) {
  DWORD attributes = 0;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == ',' || *p == ';' || *p == '\t') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != ',' && *p != ';' && *p != '\t') ++p;
    DWORD word = 0;
    const char* q = start;
    for (; q + 1 < p && q[0] == '+'; q += 2) {
      // Setting this bit lowers a letter, so "+R" and "+r" are the same.
      const char c = static_cast<char>(q[1] | 0x20);
      if (c == 'r') {
        word |= FILE_ATTRIBUTE_READONLY;
      } else if (c == 'h') {
        word |= FILE_ATTRIBUTE_HIDDEN;
      } else if (c == 's') {
        word |= FILE_ATTRIBUTE_SYSTEM;
      } else {
        break;
      }
    }
    // A word counts only when it consists of known pairs to its end: "+r+h" sets read-only and
    // hidden, while "+r+x" sets nothing.
    if (q == p) attributes |= word;
  }
  return attributes;
}

// "name = value" (separators blank, colon or equals sign) inside a directive text, unquoted.
bool DirectiveParameter(const char* text, const char* name, std::string* value) {
  const size_t m = strlen(name);
  for (const char* p = text; *p; ++p) {
    if (_strnicmp(p, name, m) != 0) continue;
    // The name must begin a word, and the next test wants a separator behind it, so looking for
    // "name" passes over both "rename=x" and "names=x".
    if (p != text && !(p[-1] == ' ' || p[-1] == ',' || p[-1] == ';' || p[-1] == '\t')) continue;
    const char* q = p + m;
    if (*q != ' ' && *q != ':' && *q != '=' && *q != '\t') continue;
    while (*q == ' ' || *q == ':' || *q == '=' || *q == '\t') ++q;
    std::string v;
    // A quoted value runs to the same quote and may hold separators: `name = "a b"` gives "a b".
    // An unquoted one ends at the first blank, tab, comma or semicolon. The value may be empty
    // although the answer is true.
    if (*q == '"' || *q == '\'') {
      const char quote = *q++;
      while (*q && *q != quote) v += *q++;
    } else {
      while (*q && *q != ' ' && *q != ',' && *q != ';' && *q != '\t') v += *q++;
    }
    *value = v;
    return true;
  }
  return false;
}

// Cuts "name(...)" (to the matching ")" outside quotes) out of the text; the value is trimmed.
bool CutDirective(std::string* text, const char* name, std::string* value) {
  const size_t m = strlen(name);
  for (size_t i = 0; i + m < text->size(); ++i) {
    // The bracket must follow the name directly, and the loop bound leaves room for it at i + m.
    if (_strnicmp(text->c_str() + i, name, m) != 0 || (*text)[i + m] != '(') continue;
    int depth = 0;
    char quote = 0;
    for (size_t j = i + m; j < text->size(); ++j) {
      const char c = (*text)[j];
      // Brackets inside quotes do not count, so `:file(name="a)b")` ends at the last bracket.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        std::string inner = text->substr(i + m + 1, j - i - m - 1);
        const size_t a = inner.find_first_not_of(" \t"), b = inner.find_last_not_of(" \t");
        *value = a == std::string::npos ? std::string() : inner.substr(a, b - a + 1);
        // Only the directive leaves the text: "\a.exe:exec(immediate wait)" becomes "\a.exe" with
        // the value "immediate wait".
        text->erase(i, j + 1 - i);
        return true;
      }
    }
    // A directive that is never closed stays in the text, and the value is not touched.
    return false;
  }
  return false;
}

bool HasDotDot(const char* path) {
  const std::string p(S(path));
  size_t start = 0;
  // Each component between separators is looked at, including an empty last one. Only a component
  // that is exactly ".." counts, so "a..b" passes.
  while (start <= p.size()) {
    size_t end = p.find_first_of("\\/", start);
    if (end == std::string::npos) end = p.size();
    if (end - start == 2 && p.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// A path that names a place of its own, whatever destination it is combined with.
bool IsAbsoluteEntry(const char* path) {
  if (!path || !*path) return false;
  if (IsLocalPath(path)) return true;
  // One leading separator is the normal start of an entry path and still relative. A local path
  // behind it, as in "\C:\x", or a second separator makes the entry absolute.
  return (path[0] == '\\' || path[0] == '/') && (IsLocalPath(path + 1) || path[1] == '\\' || path[1] == '/');
}

bool Trusted(const ZELPACKAGE* r, DWORD options) {
  // Trust comes from the caller's option or from being the package of the running process. It
  // allows absolute paths, absolute references and execution.
  return (options & ZELPKG_EXTRACT_TRUSTED) || (r && r == ZELGetProcessPackage());
}

bool AbsoluteAllowed(const ZELPACKAGE* r, DWORD options) {
  // The narrower permission: this option lets entries choose absolute places without letting them
  // run programs.
  return (options & ZELPKG_EXTRACT_ABSOLUTE) || Trusted(r, options);
}

// Starts an extracted program (the output path, quoted so that no shorter path with blanks is
// taken for it) and, with `wait`, waits for its end. Extracted files carry no execute bit on the
// host; the platform runs any program file it can read, so the owner's bit is added first.
bool RunExtractedProgram(const std::string& path, bool wait) {
  const std::string host = platform::HostPath(path.c_str());
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && !(st.st_mode & S_IXUSR)) chmod(host.c_str(), st.st_mode | S_IXUSR);
  std::string line = "\"" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION info{};
  // CreateProcessA takes the command line as a writable buffer, so it gets the string's own data
  // and not a constant.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ZELTrace("ZELPackageWriteFile: CreateProcess \"%s\" - Failed (%d)", path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  ZELTrace("ZELPackageWriteFile: Started \"%s\" - Process %u", path.c_str(), static_cast<unsigned>(info.dwProcessId));
  // The exit code is only logged: a program that started and then failed still counts as run.
  if (wait) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(info.hProcess, &exitCode);
    ZELTrace("ZELPackageWriteFile: \"%s\" ended - Exit Code %u", path.c_str(), static_cast<unsigned>(exitCode));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// Containers of executed entries: a program window of the application that may hold "zel:" pages,
// with the frame's usual abilities. A script runs hidden in a page that closes itself once it has
// run; a page is shown, since it stays until the user or its script closes it.
constexpr DWORD kExecContainerFlags = 0x211B000;
constexpr DWORD kExecContainerVisible = 0x2;

// Runs an extracted script ("zel", "js") in a page of its own, or shows an extracted page ("html")
// in a window of its own; both are served from memory and, with `wait`, waited for.
bool RunExtractedPage(const std::string& path, bool script, bool wait) {
  // Without a registered opener there is no browser to use, and the entry's execution is reported
  // as failed.
  const ZELPackagePageOpener open = g_pageOpener.load();
  if (!open) {
    ZELTrace("ZELPackageWriteFile: No browser to run \"%s\" in", path.c_str());
    return false;
  }
  BYTE* buffer = nullptr;
  LONG size = 0;
  if (!ReadFileToBuffer(path.c_str(), &buffer, &size) || !buffer || size < 0) {
    HeapFreeExt(buffer);
    return false;
  }
  char* text = reinterpret_cast<char*>(buffer);
  DWORD length = static_cast<DWORD>(size);
  ZELNormalizeTextEncoding(&text, &length);
  const std::string content(text, strnlen(text, length));
  HeapFreeExt(text);
  std::string page = content;
  // A script is wrapped into a page that closes its container once loaded; the script body sits in
  // the ZELLOADER block that the emitter's "@exit" leaves. An extracted page is passed on
  // unchanged.
  if (script) {
    char head[MAX_PATH + 512];
    snprintf(
        head, sizeof head,
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<ZEL:Initialize />\r\n<html><head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n<title>%s</title>\r\n"
        "</head><body onload=\"window.external.ZELCloseWindow( ZELSELFCONTAINERID, '', 0 );\">\r\n",
        path.c_str());
    page = std::string(head) +
           "<script language=\"javascript\" type=\"text/javascript\" defer=\"false\">\r\n\r\nZELLOADER: {\r\n" +
           content + "\r\n}\r\n\r\n</script></body></html>";
  }
  std::string url;
  if (!ZELFormatLoadPath(page.c_str(), &url, "html")) return false;
  const DWORD flags = kExecContainerFlags | (script ? 0 : kExecContainerVisible);
  if (!open(path.c_str(), url.c_str(), flags, wait ? TRUE : FALSE)) {
    std::string unused;
    ZELLoadPathText(url.c_str(), &unused, true);
    return false;
  }
  return true;
}

bool HasWildcard(const char* pattern) {
  return pattern && (strchr(pattern, '*') || strchr(pattern, '?'));
}

std::string ExpandEntryMacros(const std::string& path) {
  // Without a percent sign the copy to the heap and back is spared.
  if (path.find('%') == std::string::npos) return path;  // most paths name no macro
  char* text = StrDupExt(path.c_str(), 0);
  if (!text) return path;
  int length = static_cast<int>(path.size());
  int growth = 0;
  // The expansion may return another block, so the result replaces the pointer and that one is
  // freed.
  text = ExpandMacros(nullptr, text, &length, &growth, EXPAND_HEAP_TEXT);
  std::string out = text ? text : path;
  HeapFreeExt(text);
  return out;
}

BYTE* CopyBlock(const BYTE* data, DWORD length) {
  BYTE* block = static_cast<BYTE*>(HeapAllocExt(length));
  if (length) std::memcpy(block, data, length);
  return block;
}

void AddProvisional(ZELPACKAGE* r, const std::string& path) {
  std::lock_guard<std::mutex> hold(r->provisionalLock);
  r->provisional.push_back(path);
}

void SetExtracted(ZELPACKAGE* r, const BYTE* data, DWORD length) {
  // The record holds one extracted content at a time. With several matches and no destination each
  // replaces the one before, and the last stays.
  HeapFreeExt(r->extracted);
  r->extracted = CopyBlock(data, length);
  r->extractedLength = length;
}

// Moves the block from one record to the other. The source is cleared so that deleting it does not
// free what the target now owns.
void TakeExtracted(ZELPACKAGE* to, ZELPACKAGE* from) {
  HeapFreeExt(to->extracted);
  to->extracted = from->extracted;
  to->extractedLength = from->extractedLength;
  from->extracted = nullptr;
  from->extractedLength = 0;
}

const char* LastSeparator(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') last = p;
  return last;
}

std::string FolderOf(const char* path) {
  const std::string p(S(path));
  const size_t at = p.find_last_of("\\/");
  // The folder comes without its separator; a bare file name gives an empty text.
  return at == std::string::npos ? std::string() : p.substr(0, at);
}

// An entry the output list has no room for (a mount past its budget).
int NoRoomInList(const char* package, const std::string& out) {
  ZELTrace("ZELPackageWriteFile: [FAILED] Unable Allocate Memory to Package file system - Package: \"%s\", "
           "Extract File: \"%s\"",
           package, out.c_str());
  return ZELPKG_EXTRACT_ERROR_VFSMEMORY;
}

// A stored package image opened as a memory record with the given key. Into a list with a budget
// (a mount) the body may inflate only to what the budget has left.
ZELPACKAGE* OpenImage(const BYTE* image, DWORD length, const char* key, const ZELPACKAGE* outer,
                      ZELPackageOutputList* list, DWORD setFlags = 0, DWORD clearFlags = 0,
                      const char** failure = nullptr) {
  // Checked before anything is copied, since the header is taken from the image at its full size.
  if (length < ZELPKG_HEADER_SIZE) {
    if (failure) *failure = "header";
    return nullptr;
  }
  ZELPACKAGE* inner = ZELPackageRecordInit(-1, 0);
  if (!inner) return nullptr;
  // The outer path is kept so that log lines name the file on disk and relative ":ref" files are
  // found beside it.
  std::memcpy(inner->path, outer->path, sizeof inner->path);
  ZELPackageSetKey(inner, key, 0x80000000);
  std::memcpy(inner->header, image, ZELPKG_HEADER_SIZE);
  // The caller's flags override those stored in the image, and a flag that is both set and cleared
  // ends up cleared. They are written before the header check and the body preparation, which work
  // with them.
  const DWORD flags = (ZELPackageFlags(inner) | setFlags) & ~clearFlags;
  ZELPackageSetHeaderDword(inner, ZELPKG_OFS_FLAGS, flags);
  // The limit must be in place before the body is prepared, because inflation happens there.
  if (list) inner->inflateLimit = list->Room();
  if (!ZELPackageCheckHeader(inner->key, inner)) {
    if (failure) *failure = "header";
    ZELPackageRecordDelete(inner);
    return nullptr;
  }
  if (!ZELPackagePrepareContents(inner, image + ZELPKG_HEADER_SIZE, flags, length - ZELPKG_HEADER_SIZE, nullptr)) {
    if (failure) *failure = "body";
    ZELPackageRecordDelete(inner);
    return nullptr;
  }
  inner->progress = outer->progress;
  return inner;
}

// The folder of an output path is made once per extraction: entries of one folder follow each other.
void EnsureParentFolder(ZELPACKAGE* r, const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  // An output in the folder made last needs no further call: after "out\a\1.txt", "out\a\2.txt"
  // returns here. ZELPackageExtract clears the remembered folder at its start.
  if (slash != std::string::npos && path.compare(0, slash, r->extractFolder) == 0 && r->extractFolder.size() == slash)
    return;
  if (CreateParentDirectory(path.c_str()) && slash != std::string::npos) r->extractFolder.assign(path, 0, slash);
}

// Creates or overwrites a file with one block of bytes. `createLine` is the log format for a
// failed creation and takes the package path and the output path, in that order. `code` is set
// only on failure.
bool WriteWholeFile(const std::string& path, const BYTE* data, DWORD length, int* code, ZELPACKAGE* r,
                    const char* createLine) {
  EnsureParentFolder(r, path);
  HANDLE out = CreateFileExt(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS,
                             FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, 1);
  if (out == INVALID_HANDLE_VALUE) {
    ZELTrace(createLine, r->path, path.c_str());
    *code = ZELPKG_EXTRACT_ERROR_CREATE;
    return false;
  }
  DWORD written = 0;
  // An empty content needs no write: creating the file is the whole job.
  const bool ok = !length || (WriteFile(out, data, length, &written, nullptr) && written == length);
  CloseHandleExt(&out);
  if (!ok) {
    ZELTrace("ZELPackageWriteFile: [FAILED] Unable to write data to file - Package: \"%s\", Extract File: \"%s\"",
             r->path, path.c_str());
    *code = ZELPKG_EXTRACT_ERROR_WRITE;
  }
  return ok;
}

// The stored bytes of a content at the position: in place in a memory body, read into `hold` from
// a body stream. Null when they cannot be read.
const BYTE* ContentBytes(ZELPACKAGE* r, DWORD length, std::vector<BYTE>* hold) {
  // Comparing with what is left, instead of adding position and length, cannot wrap around for a
  // large stored length.
  if (r->position > r->bodyLength || length > r->bodyLength - r->position) return nullptr;
  if (!r->stream) return r->body + r->position;
  try {
    // One byte at least is held, so that an empty content still gives a pointer and is not taken
    // for a failure.
    hold->resize(length ? length : 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const DWORD at = r->position;
  const bool ok = ZELPackageReadFile(hold->data(), nullptr, r, length);
  // The position is put back, so the caller moves past the content in the same way for a stream as
  // for a memory body.
  r->position = at;
  return ok ? hold->data() : nullptr;
}

// Writes a content from the body stream straight into its output file, a window at a time, and then
// checks its close marker. A content that turns out unreadable or unclosed leaves no file behind, as
// when it is checked before the file is made.
int StreamToFile(ZELPACKAGE* r, DWORD length, const std::string& path, bool tagged, const char* createLine) {
  const DWORD start = r->position;
  EnsureParentFolder(r, path);
  HANDLE out = CreateFileExt(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS,
                             FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, 1);
  // When the file cannot be made, the position still moves on and the close marker is still
  // checked. The caller can then tell a bad output from a damaged body and go on with the next
  // entry.
  const bool created = out != INVALID_HANDLE_VALUE;
  bool readable = true, written = true;
  if (created) {
    readable = r->stream->Seek(start);
    for (DWORD left = length; readable && left;) {
      const BYTE* data = nullptr;
      size_t n = 0;
      readable = r->stream->View(1, &data, &n);
      if (!readable) break;
      // The window may reach beyond this content: with 5 bytes left and 4,096 in view, 5 are
      // taken.
      const DWORD k = static_cast<DWORD>(std::min<size_t>(n, left));
      DWORD done = 0;
      // After a failed write the rest is read but not written, so that damage in the content still
      // comes to light.
      if (written) written = WriteFile(out, data, k, &done, nullptr) && done == k;
      r->stream->Consume(k);
      left -= k;
    }
  }
  const auto discard = [&] {
    if (!created) return;
    CloseHandleExt(&out);
    DeleteFileExt(path.c_str(), nullptr);
  };
  if (!readable) {
    discard();
    ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content - Package: \"%s\", Extract File: \"%s\"", r->path,
             path.c_str());
    return ZELPKG_EXTRACT_ERROR_READ;
  }
  // The stream was read directly, so the record's position is brought to the end of the content
  // before the marker is read through it.
  r->position = start + length;
  if (tagged && ReadTag(r, kCloseContent) != Tag::Ok) {
    discard();
    ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content Close TAG - Package: \"%s\", Extract File: \"%s\"",
             r->path, path.c_str());
    return ZELPKG_EXTRACT_ERROR_CLOSETAG;
  }
  // Read and marker errors are reported ahead of this one, because they end the walk while a
  // failed output need not.
  if (!created) {
    ZELTrace(createLine, r->path, path.c_str());
    return ZELPKG_EXTRACT_ERROR_CREATE;
  }
  CloseHandleExt(&out);
  if (!written) {
    ZELTrace("ZELPackageWriteFile: [FAILED] Unable to write data to file - Package: \"%s\", Extract File: \"%s\"",
             r->path, path.c_str());
    return ZELPKG_EXTRACT_ERROR_WRITE;
  }
  return 0;
}

// Used for entries that are packages themselves; the second line is for ordinary files. Both take
// the package path and the output path.
const char kCreateLine1[] =
    "ZELPackageWriteFile: [FAILED] Unable to create package file #1 - Package: \"%s\", Extract File: \"%s\"";
const char kCreateLine2[] =
    "ZELPackageWriteFile: [FAILED] Unable to create package file #2 - Package: \"%s\", Extract File: \"%s\"";

}  // namespace

BOOL ZELPackageCombineOutputPath(const char* destination, const char* entryPath, std::string* out, DWORD options) {
  const char* entry = S(entryPath);
  if (IsAbsoluteEntry(entry)) {
    *out = (entry[0] == '\\' && IsLocalPath(entry + 1)) ? entry + 1 : entry;
    return TRUE;
  }
  // Without a destination the content stays in memory, so `out` is left as the caller passed it.
  if (!destination) return TRUE;
  // The destination is itself the output file when the entry has no name of its own or the caller
  // asks for one file.
  if (!*entry || strcmp(entry, "\\") == 0 || (options & ZELPKG_EXTRACT_FILE)) {
    *out = destination;
    return TRUE;
  }
  // The entry's folders are dropped: "D:\out" with "\a\b.txt" gives "D:\out\b.txt". Without this
  // option the two are simply joined, which relies on the entry beginning with a separator.
  if (options & ZELPKG_EXTRACT_ROOT) {
    const char* slash = LastSeparator(entry);
    *out = std::string(destination) + (slash ? slash : "");
    return TRUE;
  }
  *out = std::string(destination) + entry;
  return TRUE;
}

// Splits a stored entry path into its plain path and the four directives, then derives the key and
// output name from them. A directive the path does not carry leaves its slot alone, so defaults
// put there by the caller stay in force.
BOOL ZELParseEntryDirectives(ZELEntryDirectives* d, ZELPACKAGE* record, const char* entryPath) {
  std::string text(S(entryPath));
  std::string value;
  struct Field {
    const char* name;
    char* slot;
  } fields[] = {{":opt", d->opt}, {":ref", d->ref}, {":file", d->file}, {":exec", d->exec}};
  for (const Field& f : fields) {
    // Cutting each directive out of the text leaves the bare path at the end. A value is cut to
    // 2,048 characters to fit its slot with the closing NUL.
    if (CutDirective(&text, f.name, &value)) snprintf(f.slot, 2049, "%s", value.c_str());
  }
  text = base::Trimmed(text);
  // Packages may separate folders with "/" as well as "\"; extraction works in the system's form.
  std::replace(text.begin(), text.end(), '/', '\\');
  snprintf(d->path, sizeof d->path, "%s", text.c_str());
  std::string password;
  // An entry may name its own password, whose MD5 text becomes the key. A missing or empty one
  // falls back to the key of the record, so nested packages open with their parent's key.
  if (DirectiveParameter(d->opt, "spwd", &password) && !(password = base::Unquote(base::Trimmed(password))).empty()) {
    MD5Buffer(static_cast<DWORD>(password.size()), password.data(), d->passwordKey);
  } else if (record) {
    snprintf(d->passwordKey, sizeof d->passwordKey, "%s", record->key);
  }
  std::string name;
  // The name in ":file(" replaces the last part of the output path later, in ZELPackageWriteFile.
  if (DirectiveParameter(d->file, "name", &name))
    snprintf(d->outputName, 261, "%s", base::Unquote(base::Trimmed(name)).c_str());
  return TRUE;
}

void ZELSetPackagePageOpener(ZELPackagePageOpener open) {
  g_pageOpener.store(open);
}

void ZELSetPackageErrorDelivery(ZELPackageErrorDelivery deliver) {
  g_errorDelivery.store(deliver);
}

DWORD ZELPackageExtractError(const char* outputPath, ZELPACKAGE* record, const ZELEntryDirectives* directives,
                             int code) {
  const ZELPackageErrorDelivery deliver = g_errorDelivery.load();
  // Zero means that nobody was asked, and AsksAgain takes it as no retry.
  if (!record || !record->errorCookie || !deliver) return 0;
  JSARRAY arguments{};
  JSArrayInit(&arguments);
  JSArrayPushInt(&arguments, code);
  JSArrayPushString(&arguments, S(outputPath));
  JSArrayPushString(&arguments, directives ? directives->path : "");
  JSArrayPushDispatch(&arguments, record->scriptObject);
  char name[16];
  // The handler is addressed by the decimal text of the cookie: 42 becomes "42". Ten digits are
  // the most a 32-bit number needs, so 16 bytes hold it.
  snprintf(name, sizeof name, "%u", record->errorCookie);
  const DWORD answer = deliver(record->owner, name, &arguments);
  JSArrayDestroy(&arguments);
  return answer;
}

// Writes the one entry whose content starts at the record's position. It finds the content
// (stored, referenced or streamed), settles the output name, then hands the bytes to memory, the
// list or a file, and runs them if asked. Content and markers are passed even when the output
// fails, so far as they can be read, because the caller's walk continues from the position left
// here. The result is 0, ZELPKG_EXTRACT_NOMATCH or an error code.
int ZELPackageWriteFile(const char* pattern, ZELPackageOutputList* outputList, ZELPACKAGE* record,
                        ZELEntryDirectives* d, const char* destination, const char* entryPath,
                        const char* rewrapPattern, std::string* outputPath, const char* rewrapKey, DWORD options) {
  std::string& out = *outputPath;
  out.clear();
  ZELPackageCombineOutputPath(destination, entryPath, &out, options);
  if (entryPath && IsAbsoluteEntry(entryPath) && !AbsoluteAllowed(record, options)) {
    ZELTrace("ZELPackageWriteFile: [FAILED] Absolute entry refused - Package: \"%s\", Extract File: \"%s\"",
             record->path, S(entryPath));
    return HasWord(d->opt, "nofail") ? 0 : ZELPKG_EXTRACT_ERROR_NAME;
  }
  if (record->progress) record->progress(record, out.c_str(), 0);
  const bool tagged = ZELPackageType(record) == ZELPKG_MULTIPLE && Tagged(record);
  const char* p = record->path;
  DWORD length = 0;
  int code = 0;
  // The entry's bytes: read in place from the body, or a block of their own (`owned`) when they come
  // from elsewhere.
  const BYTE* content = nullptr;
  BYTE* owned = nullptr;
  bool fromRef = false;
  // From a body stream the content is read once its output is known: straight into a file, or whole
  // where the output needs it whole.
  bool pending = false;
  bool isPackage = false;
  // A single package is one content without length or markers: its whole body is the file.
  if (ZELPackageType(record) == ZELPKG_SINGLE) {
    length = record->bodyLength;
  } else {
    if (!ReadDword(record, &length)) {
      ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content Length - Package: \"%s\", Extract File: \"%s\"", p,
               out.c_str());
      return ZELPKG_EXTRACT_ERROR_LENGTH;
    }
    if (tagged && ReadTag(record, kOpenContent) != Tag::Ok) {
      ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content Open TAG - Package: \"%s\", Extract File: \"%s\"",
               p, out.c_str());
      return ZELPKG_EXTRACT_ERROR_OPENTAG;
    }
  }
  // The entry's own length is kept, because `length` takes the size of the referenced content
  // while the walk must still pass the stored bytes.
  const DWORD stored = length;
  if (d->ref[0]) {
    fromRef = true;
    std::string ref = base::Trimmed(d->ref), inner;
    // The first blank parts a package from an entry inside it: `lib.pkg \a.txt` means "\a.txt"
    // within "lib.pkg". Without a blank the reference is a plain file.
    const size_t blank = ref.find(' ');
    if (blank != std::string::npos) {
      inner = base::Unquote(base::Trimmed(ref.substr(blank + 1)));
      ref = ref.substr(0, blank);
    }
    ref = base::Unquote(base::Trimmed(ref));
    if (ref.empty()) {
      ZELTrace("ZELPackageWriteFile: [FAILED] Unable to parse :ref - Package: \"%s\", Extract File: \"%s\"", p,
               out.c_str());
      code = ZELPKG_EXTRACT_ERROR_REFPARSE;
    }
    // A colon anywhere or two leading separators make the reference absolute, and only a trusted
    // package may use that. A relative one must not contain "..", so it stays below the folder of
    // the package.
    const bool absolute = ref.find(':') != std::string::npos ||
                          (ref.size() > 1 && (ref[0] == '\\' || ref[0] == '/') && (ref[1] == '\\' || ref[1] == '/'));
    if (!code && absolute && !Trusted(record, options)) {
      ZELTrace("ZELPackageWriteFile: [FAILED] Absolute :ref \"%s\" refused - Package: \"%s\", Extract File: \"%s\"",
               ref.c_str(), p, out.c_str());
      code = ZELPKG_EXTRACT_ERROR_REFPARSE;
    } else if (!code && HasDotDot(ref.c_str())) {
      ZELTrace(
          "ZELPackageWriteFile: [FAILED] :ref \"%s\" leaves the package folder - Package: \"%s\", Extract File: "
          "\"%s\"",
          ref.c_str(), p, out.c_str());
      code = ZELPKG_EXTRACT_ERROR_REFPARSE;
    } else if (!code && !absolute) {
      if (ref[0] == '/') ref[0] = '\\';
      // The folder has no closing separator, so the reference must begin with one: "x.bin" in a
      // package at "C:\app\a.pkg" becomes "C:\app\x.bin".
      if (ref[0] != '\\') ref.insert(ref.begin(), '\\');
      const std::string folder = FolderOf(record->path);
      if (folder.empty()) {
        ZELTrace(
            "ZELPackageWriteFile: [FAILED] Unable adjust relative path :ref file \"%s\" - Package: \"%s\", "
            "Extract File: \"%s\"",
            ref.c_str(), p, out.c_str());
        ref = "/*" + ref + "*/";
      } else {
        ref = folder + ref;
      }
    }
    if (!code && !inner.empty()) {
      // The walk lets reference entries through without matching them, so the pattern is applied
      // here, to the name inside the other package.
      if (!MatchPatternList(pattern, inner.c_str(), 0)) {
        code = ZELPKG_EXTRACT_NOMATCH;
      } else {
        ZELPACKAGE* other = ZELPackageOpen(ref.c_str(), d->passwordKey, nullptr, 0x80000000);
        if (!other) {
          ZELTrace(
              "ZELPackageWriteFile: [FAILED] Unable to open :ref package \"%s\" - Package: \"%s\", Extract File: "
              "\"%s\"",
              ref.c_str(), p, out.c_str());
          code = ZELPKG_EXTRACT_ERROR_REFOPEN;
        } else {
          // Nothing brought in from another package is trusted, whatever this package is.
          const int rc =
              ZELPackageExtract(other, nullptr, nullptr, nullptr, inner.c_str(), rewrapPattern, rewrapKey, 0x80000080);
          // A null destination made the extraction leave its bytes in the record. Success without
          // bytes means that nothing matched, which is an error for a reference.
          if (rc != 0 || !other->extracted) {
            ZELTrace(
                "ZELPackageWriteFile: [FAILED] Unable to extract :ref package \"%s\" -> \"%s\" - Package: "
                "\"%s\", Extract File: \"%s\"",
                ref.c_str(), inner.c_str(), p, out.c_str());
            code = rc ? rc : ZELPKG_EXTRACT_ERROR_REFREAD;
          } else {
            content = owned = other->extracted;
            length = other->extractedLength;
            // The block now belongs to `owned`; clearing the pointer keeps the deletion below from
            // freeing it.
            other->extracted = nullptr;
          }
          ZELPackageRecordDelete(other);
        }
        const size_t slash = inner.find_last_of("\\/");
        // The output path names the reference entry, so the name of what was fetched is added:
        // "D:\out\lib" and "\sub\a.txt" give "D:\out\lib\a.txt".
        if (!out.empty()) out += "\\" + (slash == std::string::npos ? inner : inner.substr(slash + 1));
      }
    } else if (!code) {
      const size_t slash = ref.find_last_of("\\/");
      if (!out.empty() && slash != std::string::npos) out += "\\" + ref.substr(slash + 1);
      // As above, the pattern applies to the referenced file and not to the entry that names it.
      if (!MatchPatternList(pattern, ref.c_str(), 0)) {
        code = ZELPKG_EXTRACT_NOMATCH;
      } else if (!FileExistsExt(ref.c_str())) {
        ZELTrace(
            "ZELPackageWriteFile: [FAILED] Unable to locate :ref file \"%s\" - Package: \"%s\", Extract File: "
            "\"%s\"",
            ref.c_str(), p, out.c_str());
        code = ZELPKG_EXTRACT_ERROR_REFNOTFOUND;
      } else {
        BYTE* data = nullptr;
        LONG n = 0;
        if (!ReadFileToBuffer(ref.c_str(), &data, &n) || n < 0) {
          HeapFreeExt(data);
          ZELTrace(
              "ZELPackageWriteFile: [FAILED] Unable to read :ref file \"%s\" - Package: \"%s\", Extract File: "
              "\"%s\"",
              ref.c_str(), p, out.c_str());
          code = ZELPKG_EXTRACT_ERROR_REFREAD;
        } else {
          content = owned = data;
          length = static_cast<DWORD>(n);
        }
      }
    }
    // The stored content of a reference entry is passed over.
    if (ZELPackageType(record) == ZELPKG_MULTIPLE) {
      // Checked for failed and unmatched references too, since the position has to reach the close
      // marker in each case.
      if (record->position > record->bodyLength || stored > record->bodyLength - record->position) {
        HeapFreeExt(owned);
        ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content - Package: \"%s\", Extract File: \"%s\"", p,
                 out.c_str());
        return ZELPKG_EXTRACT_ERROR_READ;
      }
      ZELPackageSeek(record, static_cast<LONG>(stored));
    }
  } else {
    DWORD start = ZELPackageType(record) == ZELPKG_SINGLE ? 0 : record->position;
    if (ZELPackageType(record) == ZELPKG_SINGLE) ZELPackageSetPosition(record, 0);
    // The start is tested first, so the subtraction cannot go below zero.
    if (start > record->bodyLength || length > record->bodyLength - start) {
      ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content - Package: \"%s\", Extract File: \"%s\"", p,
               out.c_str());
      return ZELPKG_EXTRACT_ERROR_READ;
    }
    if (!record->stream) {
      // This points into the record's body, so the body must not move while `content` is in use.
      // It is not freed here; `owned` stays null.
      content = record->body + start;
      ZELPackageSeek(record, static_cast<LONG>(length));
    } else {
      pending = true;
      const BYTE* head = nullptr;
      size_t n = 0;
      // Ten bytes are looked at to recognise a nested package. The record's position stays at the
      // content, which is read later. A shorter content cannot be a package.
      if (length >= 10 && !(record->stream->Seek(start) && record->stream->View(10, &head, &n))) {
        ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content - Package: \"%s\", Extract File: \"%s\"", p,
                 out.c_str());
        return ZELPKG_EXTRACT_ERROR_READ;
      }
      isPackage = head && std::memcmp(head, "ZELPACKAGE", 10) == 0;
    }
  }
  // For streamed content the marker comes later, once the content has been read or skipped.
  if (!pending && tagged && ReadTag(record, kCloseContent) != Tag::Ok) {
    ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content Close TAG - Package: \"%s\", Extract File: \"%s\"",
             p, out.c_str());
    HeapFreeExt(owned);
    return ZELPKG_EXTRACT_ERROR_CLOSETAG;
  }
  // A mismatch is reported only now, after content and marker have been passed, so that the walk
  // stands at the entry's end.
  if (code == ZELPKG_EXTRACT_NOMATCH) {
    HeapFreeExt(owned);
    return code;
  }
  if (!code && d->outputName[0]) {
    const std::string name = d->outputName;
    const size_t slash = out.find_last_of("\\/");
    // The new name must be a bare file name: separators, a colon or ".." would move the output out
    // of its folder. With "b.exe" the path "D:\out\a.tmp" becomes "D:\out\b.exe".
    if (name.find_first_of("\\/:") != std::string::npos || name == ".." ||
        (destination && slash == std::string::npos)) {
      ZELTrace(
          "ZELPackageWriteFile: [FAILED] Package Extract file name invalid - Package: \"%s\", Extract File: "
          "\"%s\"",
          p, out.c_str());
      code = ZELPKG_EXTRACT_ERROR_NAME;
    } else if (slash != std::string::npos) {
      out = out.substr(0, slash + 1) + name;
    }
  }
  if (!pending) isPackage = content && length >= 10 && std::memcmp(content, "ZELPACKAGE", 10) == 0;
  // "forcedump" sends an entry to disk although the rest goes to the list.
  const bool toList = outputList && !HasWord(d->file, "forcedump");
  // A nested package only gets a new key, so compression alone does not touch it; an ordinary file
  // is wrapped for either option. In both cases the output path must match the re-wrap pattern.
  const bool rewrap = isPackage ? (options & ZELPKG_EXTRACT_ENCRYPT) && MatchPatternList(rewrapPattern, out.c_str(), 0)
                                : (options & (ZELPKG_EXTRACT_ENCRYPT | ZELPKG_EXTRACT_COMPRESS)) &&
                                      MatchPatternList(rewrapPattern, out.c_str(), 0);
  // Streaming suits only a plain file on disk. Memory results, list entries, unpacking and
  // re-wrapping need the content in one piece.
  const bool streamed = pending && !code && destination && !toList && !rewrap && !HasWord(d->file, "unpack");
  // A content the list has no room for is not read whole.
  if (pending && !code && destination && toList && !HasWord(d->file, "unpack") && outputList->Room() &&
      length > outputList->Room())
    code = NoRoomInList(p, out);
  // Content wanted whole in memory (read into script, unpacked, re-wrapped) answers to the rule of
  // bodies held whole: an entry that inflates far beyond what its package stores is not read.
  if (pending && !streamed && !code && !ZELInflationAllowed(length, record->storedLength)) {
    ZELTrace("ZELPackageWriteFile: [FAILED] Unable Allocate Memory - Package: \"%s\", Extract File: \"%s\"", p,
             out.c_str());
    code = ZELPKG_EXTRACT_ERROR_VFSMEMORY;
  }
  if (pending && !streamed) {
    // An entry that has already failed is skipped without reading, but its close marker is still
    // checked below.
    if (code) {
      ZELPackageSeek(record, static_cast<LONG>(length));
    } else {
      // The allocation may throw for a large entry; that becomes an ordinary read error of this
      // entry.
      try {
        owned = static_cast<BYTE*>(HeapAllocExt(length ? length : 1));
      } catch (const std::bad_alloc&) {
        owned = nullptr;
      }
      if (!owned || !ZELPackageReadFile(owned, nullptr, record, length)) {
        HeapFreeExt(owned);
        ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content - Package: \"%s\", Extract File: \"%s\"", p,
                 out.c_str());
        return ZELPKG_EXTRACT_ERROR_READ;
      }
      content = owned;
    }
    if (tagged && ReadTag(record, kCloseContent) != Tag::Ok) {
      ZELTrace("ZELPackageWriteFile: [FAILED] Unable to read Content Close TAG - Package: \"%s\", Extract File: \"%s\"",
               p, out.c_str());
      HeapFreeExt(owned);
      return ZELPKG_EXTRACT_ERROR_CLOSETAG;
    }
  }
  if (streamed) {
    code = StreamToFile(record, length, out, tagged, isPackage ? kCreateLine1 : kCreateLine2);
    // These two are returned even with "nofail": the body itself is damaged here, and the walk
    // could not go on.
    if (code == ZELPKG_EXTRACT_ERROR_READ || code == ZELPKG_EXTRACT_ERROR_CLOSETAG) return code;
    if (!code && !isPackage)
      if (const DWORD attributes = AttributeWords(d->file)) SetFileAttributesA(out.c_str(), attributes);
  } else if (!code) {
    // Without a destination the bytes are handed over in the record, a nested package as the image
    // it is stored as.
    if (!destination) {
      SetExtracted(record, content, length);
    } else if (HasWord(d->file, "unpack")) {
      // The words of ":file(" overrule the flags stored in the nested package. OpenImage clears
      // after setting, so "plain" wins over "encrypt" and "deflate" over "compress".
      DWORD set = 0, clear = 0;
      if (HasWord(d->file, "plain")) clear |= ZELPKG_ENCRYPT;
      if (HasWord(d->file, "encrypt")) set |= ZELPKG_ENCRYPT;
      if (HasWord(d->file, "deflate")) clear |= ZELPKG_COMPRESS;
      if (HasWord(d->file, "compress")) set |= ZELPKG_COMPRESS;
      const char* failure = nullptr;
      ZELPACKAGE* inner = OpenImage(content, length, d->passwordKey, record, outputList, set, clear, &failure);
      if (!inner) {
        ZELTrace(
            "ZELPackageWriteFile: [FAILED] Unable to unpack :file due toZELPackageCheckHeader error - Package: "
            "\"%s\", Extract File: \"%s\"",
            p, out.c_str());
        code = ZELPKG_EXTRACT_ERROR_INVALIDPACKAGE;
      } else {
        std::string target = out;
        // "root" unpacks straight into the destination, "absolute" into the place the entry path
        // names, and otherwise into a folder named after the entry.
        if (HasWord(d->file, "root")) {
          target = S(destination);
        } else if (HasWord(d->file, "absolute")) {
          if (!AbsoluteAllowed(record, options)) {
            ZELTrace("ZELPackageWriteFile: [FAILED] Absolute :file refused - Package: \"%s\", Extract File: \"%s\"", p,
                     out.c_str());
            code = ZELPKG_EXTRACT_ERROR_NAME;
          }
          // The leading separator is left out and closing ones are dropped: "\D:\data\" becomes
          // "D:\data".
          target = d->path[0] ? d->path + 1 : "";
          while (!target.empty() && (target.back() == '\\' || target.back() == '/')) target.pop_back();
        }
        if (!code) {
          InheritErrorHandler(inner, record);
          // The re-wrap key is already derived, hence ZELPKG_EXTRACT_KEYGIVEN; deriving it again
          // would give another key. The nested record is not the process package, so it is trusted
          // only if the options say so.
          const int rc = ZELPackageExtract(inner, nullptr, outputList, target.c_str(), pattern, rewrapPattern,
                                           rewrapKey, options | ZELPKG_EXTRACT_KEYGIVEN);
          if (rc) {
            ZELTrace(
                "ZELPackageWriteFile: [FAILED] Unable to unpack :file due to ZELPackageExtract error - Package: "
                "\"%s\", Extract File: \"%s\"",
                p, out.c_str());
            code = rc;
          }
        }
        ZELPackageRecordDelete(inner);
      }
    } else if (!isPackage) {
      const BYTE* data = content;
      BYTE* wrapped = nullptr;
      DWORD n = length;
      if (rewrap) {
        // Wrapping replaces the block it is given, and the content may lie inside the record's
        // body, so it works on a copy.
        wrapped = CopyBlock(content, n);
        const DWORD flags = ((options & ZELPKG_EXTRACT_ENCRYPT) ? ZELPKG_ENCRYPT : 0) |
                            ((options & ZELPKG_EXTRACT_COMPRESS) ? ZELPKG_COMPRESS : 0);
        if (!ZELPackageWriteSinglePackage(rewrapKey, nullptr, &wrapped, &n, flags)) {
          ZELTrace(
              "ZELPackageWriteFile: [FAILED] Unable to create package file due to ZELPackageWriteSinglePackage "
              "- Package: \"%s\", Extract File: \"%s\"",
              p, out.c_str());
          code = ZELPKG_EXTRACT_ERROR_WRITE;
        }
        data = wrapped;
      }
      if (!code && toList) {
        if (!outputList->Put(out, data, n)) code = NoRoomInList(p, out);
      } else if (!code && WriteWholeFile(out, data, n, &code, record, kCreateLine2)) {
        // Attributes are set after the file has been written and closed, as read-only would stand
        // in the way of opening it for writing.
        if (const DWORD attributes = AttributeWords(d->file)) SetFileAttributesA(out.c_str(), attributes);
      }
      HeapFreeExt(wrapped);
    } else {
      // In the list a nested package keeps its stored form and key; re-keying applies to the file
      // on disk.
      if (toList) {
        if (!outputList->Put(out, content, length)) code = NoRoomInList(p, out);
      } else {
        DWORD n = length;
        const bool rekey = rewrap;
        // The password update frees the image it gets and puts a new one in its place, so bytes
        // inside the record's body are copied first.
        if (rekey && !owned) content = owned = CopyBlock(content, n);
        if (rekey && !ZELPackageUpdatePassword(rewrapKey, &n, &owned, d->passwordKey)) {
          ZELTrace(
              "ZELPackageWriteFile: [FAILED] Unable to update package password file - Package: \"%s\", Extract "
              "File: \"%s\"",
              p, out.c_str());
          code = ZELPKG_EXTRACT_ERROR_REKEY;
        }
        // The update has replaced the block, so the old pointer must not be used any more.
        if (rekey) content = owned;
        if (!code) WriteWholeFile(out, content, n, &code, record, kCreateLine1);
      }
    }
  }
  // Execution needs both the caller's option and the word "immediate" in ":exec(", and an output
  // that was written without error.
  if (!code && destination && (options & ZELPKG_EXTRACT_EXECUTE) && HasWord(d->exec, "immediate")) {
    // Only content of a package the caller trusts is run, and never content brought in by ":ref(".
    bool ran = false;
    if (!Trusted(record, options) || fromRef) {
      ZELTrace(
          "ZELPackageWriteFile: [FAILED] Execution refused (untrusted content) - Package: \"%s\", Extract File: "
          "\"%s\"",
          p, out.c_str());
    } else if (ZELHasExtension(out.c_str(), "exe")) {
      ZELTrace("ZELPackageWriteFile: Execute - Package: \"%s\", Extract File: \"%s\"", p, out.c_str());
      ran = RunExtractedProgram(out, HasWord(d->exec, "wait"));
    } else if (ZELHasExtension(out.c_str(), "zel") || ZELHasExtension(out.c_str(), "js") ||
               ZELHasExtension(out.c_str(), "html")) {
      ZELTrace("ZELPackageWriteFile: Execute - Package: \"%s\", Extract File: \"%s\"", p, out.c_str());
      ran = RunExtractedPage(out, !ZELHasExtension(out.c_str(), "html"), HasWord(d->exec, "wait"));
    }
    // Covers refusal, a failed start and an extension that is none of exe, zel, js and html.
    if (!ran) {
      ZELTrace("ZELPackageWriteFile: [FAILED] Unable to execute package file - Package: \"%s\", Extract File: \"%s\"",
               p, out.c_str());
      code = ZELPKG_EXTRACT_ERROR_EXECUTE;
    }
  }
  // The path is noted whatever the result, so a file left by a failed output is on the list as
  // well.
  if (destination && HasWord(d->opt, "provisional")) AddProvisional(record, out);
  HeapFreeExt(owned);
  return HasWord(d->opt, "nofail") ? 0 : code;
}

// Walks the entries of a memory package from the start and writes those that match. An entry whose
// output fails is noted and passed; damage that hides the next entry ends the walk. The caller's
// position is restored after the walk. With a null destination the matching content stays in
// `record->extracted`.
int ZELPackageExtract(ZELPACKAGE* record, const ZELEntryDirectives* defaults, ZELPackageOutputList* outputList,
                      const char* destination, const char* pattern, const char* rewrapPattern, const char* password,
                      DWORD options) {
  if (!record || HasFile(record)) return ZELPKG_EXTRACT_ERROR_NOTMEMORY;
  std::string dest;
  if (destination) {
    dest = destination;
    // Entry paths begin with a separator, so one at the end of the destination would be doubled.
    if (!dest.empty() && (dest.back() == '\\' || dest.back() == '/')) dest.pop_back();
  }
  const char* destText = destination ? dest.c_str() : nullptr;
  const char* p = record->path;
  char rewrapKey[65] = {};
  // A nested call passes the key its parent derived; an outside caller passes the password.
  if (options & ZELPKG_EXTRACT_KEYGIVEN) {
    snprintf(rewrapKey, sizeof rewrapKey, "%s", S(password));
  } else {
    ZELPackageDeriveKey(password, rewrapKey);
  }
  // Extraction goes on past an entry that fails; the answer is the first failure's code, and 0
  // only when every matching entry was written (or nothing matched).
  int firstFailure = 0;
  auto failed = [&](int code, const char* entry) {
    if (!firstFailure) firstFailure = code;
    ZELTrace("ZELPackageExtract: [FAILED] Entry \"%s\" not extracted (%d) - Package: \"%s\", Extract To: \"%s\"",
             S(entry), code, p, S(destText));
  };
  if (options & ZELPKG_EXTRACT_RAWVFS) {
    // The process package's body is wiped once mounted: its files are the virtual entries.
    if (record != ZELGetProcessPackage()) return 0;
    ZELPackageOutputList& list = ZELVFSEntries();
    const std::string root = ZELVFSRoot();
    // Copied under the lock and written after it: opening the output goes through the same list.
    std::vector<std::pair<std::string, ZELEntryBytes>> matches;
    {
      std::lock_guard<std::mutex> hold(list.lock);
      for (const auto& [key, bytes] : list.entries)
        if (MatchPatternList(pattern, key.c_str(), 0)) matches.emplace_back(key, bytes);
    }
    for (const auto& [key, entry] : matches) {
      const std::string& bytes = *entry;
      if (!destination) {
        SetExtracted(record, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
        continue;
      }
      // The part below the virtual root is kept: with the root "C:\app" the key "C:\app\a\b.txt"
      // becomes "\a\b.txt". A key outside the root is used whole.
      const bool underRoot = _strnicmp(key.c_str(), root.c_str(), root.size()) == 0;
      std::string out;
      ZELPackageCombineOutputPath(destText, underRoot ? key.c_str() + root.size() : key.c_str(), &out, options);
      CreateParentDirectory(out.c_str());
      HANDLE file = CreateFileExt(out.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, 1);
      DWORD written = 0;
      const bool ok =
          file != INVALID_HANDLE_VALUE &&
          (bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                             written == bytes.size()));
      if (file != INVALID_HANDLE_VALUE) CloseHandleExt(&file);
      if (!ok) {
        ZELTrace("ZELPackageExtractVFSFile: [FAILED] Unable to write data to file - Extract File: \"%s\"", out.c_str());
        failed(ZELPKG_EXTRACT_ERROR_WRITE, key.c_str());
      }
    }
    return firstFailure;
  }
  const DWORD saved = record->position;
  record->position = 0;
  record->extractFolder.clear();
  const bool tagged = Tagged(record);
  std::string outputPath;
  // The directive record holds several buffers of about 2 KB, and this function calls itself for
  // nested packages, so it is kept off the stack and freed at the end.
  auto* directives = new ZELEntryDirectives;
  // Starts each entry from the defaults or from zeros, so no directive carries over from the entry
  // before.
  auto fill = [&](const char* path) {
    if (defaults) {
      *directives = *defaults;
    } else {
      std::memset(directives, 0, sizeof *directives);
    }
    ZELParseEntryDirectives(directives, record, path);
  };
  // Writes one entry, retrying a failure while the error callback asks for it.
  auto writeEntry = [&](const char* entryPath) -> int {
    const DWORD contentStart = record->position;
    for (int attempt = 0;; ++attempt) {
      // Each try starts at the same content: the one before may have stopped anywhere within it.
      record->position = contentStart;
      const int rc = ZELPackageWriteFile(pattern, outputList, record, directives, destText, entryPath, rewrapPattern,
                                         &outputPath, rewrapKey, options);
      if (rc == 0 || rc == ZELPKG_EXTRACT_NOMATCH) return rc;
      const DWORD answer = ZELPackageExtractError(outputPath.c_str(), record, directives, rc);
      if (!AsksAgain(answer) || attempt >= kMaxEntryRetries) return rc;
    }
  };
  // Whether the entry whose content starts at `start` (its stored length `length`) was whole after its
  // output failed: the output then stands behind its content and close marker. The walk goes on from
  // there; an output that stopped early found the content or its markers damaged.
  auto wholeAfter = [&](DWORD start, bool sized, DWORD length) {
    // Four bytes of length, the content and two markers of three bytes: a start of 100 with 20
    // bytes of tagged content ends at 130. The 64-bit sum cannot wrap for a length near the 32-bit
    // limit.
    const unsigned long long end = start + 4ull + length + (tagged ? 6 : 0);
    if (!sized || record->position != end) return false;
    if (!tagged) return true;
    // The last three bytes should be the close marker. Reading it proves the content whole and
    // leaves the position at its end again.
    record->position = static_cast<DWORD>(end - 3);
    return ReadTag(record, kCloseContent) == Tag::Ok;
  };
  if (ZELPackageType(record) == ZELPKG_MULTIPLE) {
    bool done = false;
    int stop = 0;  // a damaged body: the walk cannot find the next entry
    while (!done && !stop) {
      if (record->progress) record->progress(record, nullptr, 0);
      const DWORD entryStart = record->position;
      if (tagged) {
        const Tag t = ReadTag(record, kOpenEntry);
        // The regular end: no bytes are left where the next entry would begin. One or two stray
        // bytes also give Missing, but they are damage.
        if (t == Tag::Missing && entryStart >= record->bodyLength) break;
        if (t != Tag::Ok) {
          ZELTrace("ZELPackageExtract: [FAILED] Unable to read Open TAG - Package: \"%s\", Extract To: \"%s\"", p,
                   S(destText));
          stop = ZELPKG_EXTRACT_ERROR_OPENTAG;
          break;
        }
      }
      std::string path, type;
      if (!ZELPackageReadEntryPath(record, &path, &type, nullptr)) {
        if (tagged) {
          ZELTrace("ZELPackageExtract: [FAILED] Unable to read Close TAG - Package: \"%s\", Extract To: \"%s\"", p,
                   S(destText));
          stop = ZELPKG_EXTRACT_ERROR_CLOSETAG;
        } else if ((options & ZELPKG_EXTRACT_RECURSIVE) || entryStart < record->bodyLength) {
          // Bytes left over that make no entry are a cut or damaged body, not its end.
          ZELTrace("ZELPackageExtract: [FAILED] Unable to read relative path - Package: \"%s\", Extract To: \"%s\"", p,
                   S(destText));
          stop = ZELPKG_EXTRACT_ERROR_PATH;
        }
        break;
      }
      // Macros are expanded before the directives are parsed, so they work inside directives too,
      // and a ".." that a macro brings in is still caught below.
      path = ExpandEntryMacros(path);
      fill(path.c_str());
      // Type "0" is a folder, which has no length and no content.
      const bool isFolder = type == "0";
      // An entry that climbs out of its destination is refused, whoever made the package.
      if (HasDotDot(directives->path)) {
        ZELTrace(
            "ZELPackageExtract: [FAILED] Entry \"%s\" refused (parent reference) - Package: \"%s\", Extract To: "
            "\"%s\"",
            directives->path, p, S(destText));
        // The content of a refused file must be passed all the same, or the close marker would not
        // be found.
        if (!isFolder && !ZELPackageSkipEntryContent(record, nullptr, tagged ? ZELPKG_TAGGED : 0)) {
          stop = ZELPKG_EXTRACT_ERROR_SKIP;
          break;
        }
        if (!HasWord(directives->opt, "nofail")) failed(ZELPKG_EXTRACT_ERROR_NAME, directives->path);
      } else if (directives->ref[0] || MatchPatternList(pattern, directives->path, 0)) {
        if (isFolder && !destText) {
          // Folders exist only on disk.
        } else if (isFolder && IsAbsoluteEntry(directives->path) && !AbsoluteAllowed(record, options)) {
          ZELTrace("ZELPackageExtract: [FAILED] Absolute entry \"%s\" refused - Package: \"%s\", Extract To: \"%s\"",
                   directives->path, p, S(destText));
          if (!HasWord(directives->opt, "nofail")) failed(ZELPKG_EXTRACT_ERROR_NAME, directives->path);
        } else if (isFolder) {
          outputPath.clear();
          ZELPackageCombineOutputPath(destText, directives->path, &outputPath, options);
          if (HasWord(directives->opt, "provisional")) AddProvisional(record, outputPath);
          const bool onDisk = !(outputList && !HasWord(directives->file, "forcedump"));
          if (onDisk && CreateDirectoryPath(outputPath.c_str())) {
            // Remembered so that files written next into this folder do not create it again.
            record->extractFolder = outputPath;
          } else if (onDisk && !AsksAgain(ZELPackageExtractError(outputPath.c_str(), record, directives, 0))) {
            ZELTrace(
                "ZELPackageExtract: [FAILED] Unable to create Folder: \"%s\" - Package: \"%s\", Extract To: \"%s\"",
                outputPath.c_str(), p, S(destText));
            failed(ZELPKG_EXTRACT_ERROR_FOLDER, directives->path);
          }
        } else {
          const DWORD contentStart = record->position;
          DWORD length = 0;
          // Looks ahead at the length and steps back, so that wholeAfter can work out where the
          // entry should end if its output fails.
          const bool sized = ReadDword(record, &length);
          record->position = contentStart;
          const int rc = writeEntry(directives->path);
          // A pattern without wildcards names one entry, so the walk ends once that one is
          // written.
          if (rc == 0 && !HasWildcard(pattern)) done = true;
          if (rc != 0 && rc != ZELPKG_EXTRACT_NOMATCH) {
            // If the position is not where the content must end, the next entry cannot be found
            // and the failure ends the walk.
            if (!wholeAfter(contentStart, sized, length)) {
              stop = rc;
              break;
            }
            failed(rc, directives->path);
            // A mount past its budget ends there: what follows would not fit either.
            if (rc == ZELPKG_EXTRACT_ERROR_VFSMEMORY && outputList && outputList->Room()) {
              stop = rc;
              break;
            }
          }
        }
      } else if (!isFolder) {
        DWORD length = 0;
        if (!ReadDword(record, &length)) {
          ZELTrace("ZELPackageExtract: [FAILED] Unable to read Content Length - Package: \"%s\", Extract To: \"%s\"", p,
                   S(destText));
          stop = ZELPKG_EXTRACT_ERROR_LENGTH;
          break;
        }
        if (tagged && ReadTag(record, kOpenContent) != Tag::Ok) {
          ZELTrace("ZELPackageExtract: [FAILED] Unable to read Close TAG - Package: \"%s\", Extract To: \"%s\"", p,
                   S(destText));
          stop = ZELPKG_EXTRACT_ERROR_CLOSETAG;
          break;
        }
        // A pattern longer than the entry may point into a nested package: "\lib.pkg\a.txt" begins
        // with the entry "\lib.pkg" of 8 characters, and "\a.txt" is looked for inside it.
        const size_t n = strlen(directives->path);
        if ((options & ZELPKG_EXTRACT_RECURSIVE) && pattern && strlen(pattern) > n &&
            _strnicmp(pattern, directives->path, n) == 0) {
          if (record->position > record->bodyLength || length > record->bodyLength - record->position) {
            ZELTrace("ZELPackageExtract: [FAILED] Unable to read file data - Package: \"%s\", Extract To: \"%s\"", p,
                     S(destText));
            stop = ZELPKG_EXTRACT_ERROR_READ;
            break;
          }
          std::vector<BYTE> hold;
          const BYTE* image = ContentBytes(record, length, &hold);
          ZELPACKAGE* inner = image ? OpenImage(image, length, directives->passwordKey, record, outputList) : nullptr;
          // The content is passed whether or not it opened as a package; one that does not open is
          // treated like any other unmatched entry.
          ZELPackageSeek(record, static_cast<LONG>(length));
          if (inner) {
            InheritErrorHandler(inner, record);
            const int rc = ZELPackageExtract(inner, nullptr, outputList, destText, pattern + n, rewrapPattern,
                                             rewrapKey, options | ZELPKG_EXTRACT_KEYGIVEN);
            if (rc == 0) {
              // The bytes found inside move up to this record before the nested one is deleted.
              TakeExtracted(record, inner);
              done = true;
            }
            ZELPackageRecordDelete(inner);
            // The closing markers need not be read here, since the walk is over and the position
            // is restored below.
            if (done) break;
          }
        } else if (record->position > record->bodyLength || length > record->bodyLength - record->position) {
          ZELTrace("ZELPackageExtract: [FAILED] Unable to Skip File Data - Package: \"%s\", Extract To: \"%s\"", p,
                   S(destText));
          stop = ZELPKG_EXTRACT_ERROR_SKIP;
          break;
        } else {
          ZELPackageSeek(record, static_cast<LONG>(length));
        }
        if (tagged && ReadTag(record, kCloseContent) != Tag::Ok) {
          ZELTrace("ZELPackageExtract: [FAILED] Unable to read Close TAG - Package: \"%s\", Extract To: \"%s\"", p,
                   S(destText));
          stop = ZELPKG_EXTRACT_ERROR_CLOSETAG;
          break;
        }
      }
      // Folders and files alike end with this marker, and so do entries that were skipped or
      // refused.
      if (tagged && ReadTag(record, kCloseEntry) != Tag::Ok) {
        ZELTrace("ZELPackageExtract: [FAILED] Unable to read Close TAG - Package: \"%s\", Extract To: \"%s\"", p,
                 S(destText));
        stop = ZELPKG_EXTRACT_ERROR_CLOSETAG;
      }
    }
    // The line of the damage is written; the entries before it are already counted. A body stream
    // that failed its checks cut the walk wherever it stood: its content was unreadable.
    if (stop && record->stream && record->stream->Damaged()) stop = ZELPKG_EXTRACT_ERROR_READ;
    // Damage does not overwrite the code of an entry that failed earlier.
    if (stop && !firstFailure) firstFailure = stop;
  } else {
    // A single package has no entry path. The null path makes the destination itself the output
    // file.
    fill("");
    const int rc = writeEntry(nullptr);
    if (rc != 0 && rc != ZELPKG_EXTRACT_NOMATCH) failed(rc, record->path);
  }
  record->position = saved;
  delete directives;
  return firstFailure;
}

// Gives a package image another key: it deciphers body and custom header block with the old key
// and enciphers them with the new one. A null `newKey` leaves the package unenciphered. The image
// is replaced only on success, so after a failure the caller still holds the old one.
BOOL ZELPackageUpdatePassword(const char* newKey, DWORD* length, BYTE** image, const char* oldKey) {
  if (!image || !*image || *length < ZELPKG_HEADER_SIZE || std::memcmp(*image, "ZELPACKAGE", 10) != 0) return FALSE;
  ZELPACKAGE* r = ZELPackageRecordInit(-1, 0);
  if (!r) return FALSE;
  std::memcpy(r->header, *image, ZELPKG_HEADER_SIZE);
  DWORD flags = ZELPackageFlags(r);
  DWORD n = *length - ZELPKG_HEADER_SIZE;
  BYTE* body = static_cast<BYTE*>(HeapAllocExt(n ? n : 1));
  if (n) std::memcpy(body, *image + ZELPKG_HEADER_SIZE, n);
  // This header block of 64 bytes is enciphered apart from the body, so it has to be re-keyed as
  // well; 64 bytes are eight Blowfish blocks.
  BYTE* custom = r->header + ZELPKG_OFS_CUSTOM;
  const int oldLength = static_cast<int>(strnlen(S(oldKey), 64));
  if ((flags & ZELPKG_ENCRYPT) && n) {
    body = ZELPackageDecryptData(oldKey, body, &n, nullptr);
    if (!body) {
      ZELPackageRecordDelete(r);
      return FALSE;
    }
  }
  // The test uses the flags as stored; below they change to describe the new image.
  if (flags & ZELPKG_ENCRYPT) BlowfishDecryptBuffer(oldLength, 64, oldKey, custom, custom, BLOWFISH_CBC);
  if (newKey) {
    flags |= ZELPKG_ENCRYPT;
    if (n) body = ZELPackageEncryptData(newKey, nullptr, body, &n);
    if (!body) {
      ZELPackageRecordDelete(r);
      return FALSE;
    }
    BlowfishEncryptBuffer(static_cast<int>(strnlen(newKey, 64)), 64, newKey, custom, custom, BLOWFISH_CBC);
  } else {
    flags &= ~ZELPKG_ENCRYPT;
  }
  ZELPackageSetHeaderDword(r, ZELPKG_OFS_FLAGS, flags);
  BYTE* rebuilt = static_cast<BYTE*>(HeapAllocExt(ZELPKG_HEADER_SIZE + n));
  std::memcpy(rebuilt, r->header, ZELPKG_HEADER_SIZE);
  // `n` is the body's length after both steps, which may differ from the one stored before.
  if (n) std::memcpy(rebuilt + ZELPKG_HEADER_SIZE, body, n);
  HeapFreeExt(body);
  HeapFreeExt(*image);
  *image = rebuilt;
  *length = ZELPKG_HEADER_SIZE + n;
  ZELPackageRecordDelete(r);
  return TRUE;
}

// Cuts one entry, from `start` up to but not including `end`, out of a memory body, and adds a new
// entry when `data` is given. It lowers the entry count by one, so the range must be exactly one
// entry. `contentLength` is that entry's content size and leaves the header's total.
BOOL ZELPackageRemoveRange(DWORD end, DWORD start, ZELPACKAGE* record, DWORD contentLength, const char* name,
                           const void* data, DWORD dataLength) {
  if (HasFile(record) || record->stream || end < start || end > record->bodyLength) return FALSE;
  // The worker must not read the body while it moves.
  ZELBodyDeflater::Stop(record);
  record->modified = TRUE;
  const DWORD removed = end - start;
  // With a body of 100 bytes and the range 20 to 50, the last 50 bytes move to 20 and the body
  // keeps 70. memmove is needed because the areas can overlap.
  std::memmove(record->body + start, record->body + end, record->bodyLength - end);
  record->bodyLength -= removed;
  // A position behind the range moves with its bytes: 60 becomes 30. One inside the range falls
  // back to its start: 35 becomes 20.
  record->position = record->position >= end ? record->position - removed : std::min(record->position, start);
  ZELPackageSetHeaderDword(record, ZELPKG_OFS_COUNT, ZELPackageEntryCount(record) - 1);
  const double total = ZELPackageTotalSize(record) - static_cast<double>(contentLength);
  // The total is stored as a double among the header's bytes and is copied, so its alignment does
  // not matter.
  std::memcpy(record->header + ZELPKG_OFS_TOTAL, &total, 8);
  // A failed shrink does no harm: the old, larger block stays in use.
  if (BYTE* smaller = static_cast<BYTE*>(HeapReAllocExt(record->body, record->bodyLength ? record->bodyLength : 1)))
    record->body = smaller;
  // The entry already removed does not come back if adding the new one fails.
  if (data) return ZELPackageAddData(record, name, "1", data, dataLength);
  return TRUE;
}

// Builds the stored form of a memory record, header and encoded body, as a new block that the
// caller frees. `image` and `length` are set only on success.
BOOL ZELPackageSerialize(DWORD* length, ZELPACKAGE* record, BYTE** image) {
  const DWORD flags = ZELPackageFlags(record);
  DWORD n = record->bodyLength;
  // Encoding replaces the block it gets, so it works on a copy and the record's own body stays
  // readable.
  BYTE* body = static_cast<BYTE*>(HeapAllocExt(n ? n : 1));
  if (n) std::memcpy(body, record->body, n);
  if (flags & (ZELPKG_COMPRESS | ZELPKG_ENCRYPT)) body = ZELPackageEncodeBody(body, &n, record, record->key, flags);
  if (!body) return FALSE;
  // The header is refreshed in a scratch record so that the body held here stays as it is.
  ZELPACKAGE* scratch = ZELPackageRecordInit(ZELPackageType(record), flags);
  std::memcpy(scratch->header, record->header, ZELPKG_HEADER_SIZE);
  std::memcpy(scratch->customText, record->customText, sizeof scratch->customText);
  // The header is given the plain body length, while the image is sized by the encoded length `n`.
  const BOOL ok = ZELPackageWriteHeader(scratch, record->bodyLength, record->key, flags);
  if (ok) {
    std::memcpy(record->header, scratch->header, ZELPKG_HEADER_SIZE);
    BYTE* out = static_cast<BYTE*>(HeapAllocExt(ZELPKG_HEADER_SIZE + n));
    std::memcpy(out, scratch->header, ZELPKG_HEADER_SIZE);
    if (n) std::memcpy(out + ZELPKG_HEADER_SIZE, body, n);
    *image = out;
    *length = ZELPKG_HEADER_SIZE + n;
  }
  HeapFreeExt(body);
  ZELPackageRecordDelete(scratch);
  return ok;
}

// Replaces the first entry that matches, or removes it when `data` is null, and follows the
// pattern into nested packages. The answer is 0 also when nothing matched. It needs a memory body,
// since the bytes are moved in place.
int ZELPackageChangeEntry(ZELPACKAGE* record, const char* pattern, const void* data, DWORD length, DWORD options) {
  if (!record || HasFile(record) || record->stream) return ZELPKG_EXTRACT_ERROR_NOTMEMORY;
  const char* p = record->path;
  const bool tagged = Tagged(record);
  record->position = 0;
  for (;;) {
    // The start of the entry, including its open marker, is kept because the removal takes the
    // entry as a whole.
    const DWORD entryStart = record->position;
    if (tagged) {
      const Tag t = ReadTag(record, kOpenEntry);
      if (t == Tag::Missing) return 0;
      if (t == Tag::Wrong) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read Open TAG - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_OPENTAG;
      }
    }
    std::string path, type;
    if (!ZELPackageReadEntryPath(record, &path, &type, nullptr)) {
      if (tagged) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read Close TAG - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_CLOSETAG;
      }
      // Without markers an unreadable path is simply the end of the body, unless the caller was
      // looking inside nested packages.
      if (options & ZELPKG_EXTRACT_RECURSIVE) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read relative path - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_PATH;
      }
      return 0;
    }
    path = ExpandEntryMacros(path);
    // Matched in the system's form; a rewritten entry keeps the separators it was stored with.
    std::string matched = path;
    std::replace(matched.begin(), matched.end(), '/', '\\');
    const bool isFolder = type == "0";
    if (MatchPatternList(pattern, matched.c_str(), 0)) {
      DWORD content = 0;
      // Moves past the content and reports its size, which the header's total loses. A folder has
      // none, so the size stays 0.
      if (!isFolder && !ZELPackageSkipEntryContent(record, &content, tagged ? ZELPKG_TAGGED : 0)) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to get entry info - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_LENGTH;
      }
      if (tagged && ReadTag(record, kCloseEntry) != Tag::Ok) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read Close TAG - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_CLOSETAG;
      }
      // A folder entry never counted in the header.
      if (isFolder) ZELPackageSetHeaderDword(record, ZELPKG_OFS_COUNT, ZELPackageEntryCount(record) + 1);
      // The new content is added under the text of the pattern, so for a replacement the pattern
      // should be the entry's own path.
      if (!ZELPackageRemoveRange(record->position, entryStart, record, content, pattern, data, length)) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to change entry info - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_LENGTH;
      }
      return 0;
    }
    if (!isFolder) {
      DWORD n = 0;
      if (!ReadDword(record, &n)) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read Content Length - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_LENGTH;
      }
      if (tagged && ReadTag(record, kOpenContent) != Tag::Ok) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read Close TAG - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_CLOSETAG;
      }
      if (record->position > record->bodyLength || n > record->bodyLength - record->position) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to Skip File Data - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_SKIP;
      }
      // Here the entry's path is the front part of the pattern, as in ZELPackageExtract, and the
      // rest is looked for inside the nested package.
      const size_t prefix = matched.size();
      if ((options & ZELPKG_EXTRACT_RECURSIVE) && pattern && strlen(pattern) > prefix &&
          _strnicmp(pattern, matched.c_str(), prefix) == 0) {
        // The nested image is read in place and opened with the key of this record. It must be
        // open before the removal below, which moves these bytes.
        ZELPACKAGE* inner = OpenImage(record->body + record->position, n, record->key, record, nullptr);
        if (!inner) {
          ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read file data - Package: \"%s\"", p);
          return ZELPKG_EXTRACT_ERROR_READ;
        }
        const int rc = ZELPackageChangeEntry(inner, pattern + prefix, data, length, options);
        if (rc) {
          ZELPackageRecordDelete(inner);
          return rc;
        }
        BYTE* image = nullptr;
        DWORD imageLength = 0;
        const BOOL serialized = ZELPackageSerialize(&imageLength, inner, &image);
        ZELPackageRecordDelete(inner);
        // The whole entry goes: content and its closing markers.
        const DWORD entryEnd = record->position + n + (tagged ? 6 : 0);
        // The rebuilt image may differ in length, so the old entry is cut out and a new one added
        // instead of writing over it. It gets the stored path, not the pattern.
        const BOOL ok =
            serialized && ZELPackageRemoveRange(entryEnd, entryStart, record, n, path.c_str(), image, imageLength);
        HeapFreeExt(image);
        if (!ok) {
          ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to change entry info - Package: \"%s\"", p);
          return ZELPKG_EXTRACT_ERROR_LENGTH;
        }
        return 0;
      }
      ZELPackageSeek(record, static_cast<LONG>(n));
      if (tagged && ReadTag(record, kCloseContent) != Tag::Ok) {
        ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read Close TAG - Package: \"%s\"", p);
        return ZELPKG_EXTRACT_ERROR_CLOSETAG;
      }
    }
    // Reached by folders and files that did not match; the next entry starts right behind this
    // marker.
    if (tagged && ReadTag(record, kCloseEntry) != Tag::Ok) {
      ZELTrace("ZELPackageChangeEntry: [FAILED] Unable to read Close TAG - Package: \"%s\"", p);
      return ZELPKG_EXTRACT_ERROR_CLOSETAG;
    }
  }
}
