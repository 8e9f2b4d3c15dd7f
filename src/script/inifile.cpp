/*
 * Turns INI text into a sorted list and lets script read and change it through an object. The
 * create call gives the object an empty IniRecord, and construction fills it, creating or emptying
 * the file before parsing it. Get looks only in the parsed list, so later changes to the file by
 * others stay unseen. Set and Delete go to the file first and touch the list only once that write
 * has worked. A failed lookup or write is told in the answer object; the HRESULT fails only for an
 * unknown member or a wrong argument count.
 */
#include "script/inifile.h"

#include <platform/files.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/listvalues.h"
#include "base/variants.h"
#include "browser/returndata.h"

namespace {

enum : DISPID { kGet = 1, kSet = 2, kDelete = 3 };

// Owned by the script object and freed with it. A null path makes Set and Delete answer
// ERROR_INVALID_PARAMETER; null entries make Get answer with the caller's default, while writes
// still reach the file.
struct IniRecord {
  char* path = nullptr;
  DWORD flags = 0;
  LockedList* entries = nullptr;
};

// The result points into the caller's text, so it must not outlive it. Text of only blanks and
// tabs gives an empty view.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The view has no terminator of its own, so the copy adds one. Once the insert succeeds the list
// owns the copy through LLF_VALUE1_HEAP; only a refused insert leaves it to be freed here.
void InsertValue(LockedList* list, const std::string& key, std::string_view value) {
  char* copy = static_cast<char*>(HeapAllocExt(value.size() + 1));
  if (!value.empty()) std::memcpy(copy, value.data(), value.size());
  copy[value.size()] = 0;
  if (!LockedListInsertSortedText(key.c_str(), LLF_VALUE1_HEAP, list, reinterpret_cast<ULONG_PTR>(copy), 0, FALSE))
    HeapFreeExt(copy);
}

// The section and inSection values carry over from line to line, so lines must be passed in file
// order. Values before the first named section are dropped.
void ParseLine(std::string_view line, std::string* section, bool* inSection, BOOL shared, LockedList* list) {
  // "[name" with at least one character other than "]"; the closing bracket is optional.
  if (line.size() > 1 && line[0] == '[' && line[1] != ']') {
    const size_t close = line.find(']', 1);
    // For "[ Main ]" the bracket is at 7, so six characters are taken from position 1 and trimmed
    // to "Main". Without a closing bracket the rest of the line is the name.
    const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? close : close - 1));
    *section = std::string(name);
    *inSection = !name.empty();
    // The section gets an item of its own with value 0, so even a section without values appears
    // in the list.
    if (*inSection) LockedListInsertSortedText(section->c_str(), 0, list, 0, 0, FALSE);
    return;
  }
  // "key=value" with something on both sides of the first "=".
  const size_t equals = line.find('=');
  // The test runs before trimming: "a=" is dropped, but "a= " is kept with an empty value. In
  // section Main, "Port = 80" becomes "Main:Port" with "80".
  if (equals == std::string_view::npos || equals == 0 || equals + 1 >= line.size() || !*inSection) return;
  const std::string_view key = Trim(line.substr(0, equals));
  const std::string joined = *section + ":" + std::string(key);
  // A shared key keeps its section prefix, as in "Main:@x"; the "@" is looked for in the trimmed
  // key, not in the joined one.
  InsertValue(shared && !key.empty() && key[0] == '@' ? ZELSharedEntries() : list, joined,
              Trim(line.substr(equals + 1)));
}

// The argument as ANSI text (numbers and booleans in their text form); false for null, undefined
// and objects that have no text.
bool ArgumentText(DISPPARAMS* params, UINT index, std::string* out) {
  VARIANT* value = ZELArgument(params, index);
  if (!value || value->vt == VT_EMPTY || value->vt == VT_NULL) return false;
  VARIANT text;
  VariantInit(&text);
  // Converting into a separate variant leaves the caller's argument as it was. On every failure
  // the output string stays untouched, which Get and Write rely on for their empty defaults.
  if (FAILED(VariantChangeType(&text, value, 0, VT_BSTR))) return false;
  char* ansi = VariantToAnsiAlloc(text, 0);
  VariantClear(&text);
  if (!ansi) return false;
  *out = ansi;
  HeapFreeExt(ansi);
  return true;
}

// Success or failure travels in the returned object, so this always gives S_OK. A caller that
// passes made receives a reference of its own and must release it.
HRESULT Answer(CZELDispatchEx* object, bool ok, DWORD systemCode, VARIANT* result, CZELDispatchEx** made = nullptr) {
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, ok ? 1 : 0, 1, systemCode, 4);
  if (made) {
    *made = answer;
    // Taken before the release below, so the caller can still add values to the answer.
    answer->AddRef();
  }
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(answer));
  answer->Release();
  return S_OK;
}

HRESULT ConstructIniFile(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count != 1 && count != 2) return DISP_E_BADPARAMCOUNT;
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  auto* r = static_cast<IniRecord*>(object->userData);
  // The path as every file function takes it: a zel: URL names a file in the loader's folder whatever
  // its form, never one that the working folder or the host's root would complete.
  r->path = ZELVariantToFilePath(ZELArgument(params, 0));
  // An empty path is treated like a missing one, so later code needs to test only for null.
  if (r->path && !*r->path) {
    HeapFreeExt(r->path);
    r->path = nullptr;
  }
  r->flags = count == 2 ? static_cast<DWORD>(VariantToInt(*ZELArgument(params, 1))) : 0;
  if (r->path && (r->flags & (ZELINI_EMPTY | ZELINI_CREATE))) {
    // ZELINI_EMPTY wins when both flags are set: flags 3 give CREATE_ALWAYS, which discards the
    // old content, where OPEN_ALWAYS would keep it.
    const DWORD disposition = (r->flags & ZELINI_EMPTY) ? CREATE_ALWAYS : OPEN_ALWAYS;
    const HANDLE file =
        CreateFileExt(r->path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, FILE_ATTRIBUTE_NORMAL);
    // Only the creation matters here, so the handle is closed before the file is read. A failed
    // creation isn't reported by itself; it shows if the parse then finds nothing to read.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  if (r->path) r->entries = ParseIniText(r->path, (r->flags & ZELINI_SHARED) != 0, TRUE);
  ZELDispatchAddMember(u"Get", object, kGet, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Set", object, kSet, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Delete", object, kDelete, ZELMEMBER_METHOD);
  // The object is handed out with its methods even when parsing failed; script learns of that from
  // the error values set here.
  ZELSetObjectError(object, r->entries ? 1 : 0, 1, static_cast<DWORD>(-1), 4);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  object->Release();
  return S_OK;
}

HRESULT Get(CZELDispatchEx* object, IniRecord* r, DISPPARAMS* params, VARIANT* result) {
  std::string section, key, value;
  const bool named = ArgumentText(params, 0, &section) && ArgumentText(params, 1, &key);
  // When the third argument is null or undefined, value stays empty and so serves as the default.
  ArgumentText(params, 2, &value);
  bool found = false;
  if (named && r->entries) {
    const std::string joined = section + ":" + key;
    // The index and the stored pointer are good only while the list can't change, so the text is
    // copied into value before the unlock.
    LockedListLock(r->entries);
    const LONG at = LockedListFindSortedText(joined.c_str(), r->entries, FALSE, 0);
    if (at >= 0) {
      const auto* stored = reinterpret_cast<const char*>(LockedListGetItemValue(r->entries, at));
      value = stored ? stored : "";
      found = true;
    }
    LockedListUnlock(r->entries);
  }
  CZELDispatchEx* answer = nullptr;
  Answer(object, found, static_cast<DWORD>(-1), result, &answer);
  // Value is added in either case: the stored text when found, otherwise the default, with the
  // success value telling them apart.
  ZELReturnDataAddString(answer, u"Value", value.c_str());
  answer->Release();
  return S_OK;
}

// Set (with a value) or Delete (without): the file, then the list, so that a refused name or a
// failed write leaves the entries as the file has them.
HRESULT Write(CZELDispatchEx* object, IniRecord* r, DISPPARAMS* params, bool set, VARIANT* result) {
  std::string section, key, value;
  // A missing section or key would make the profile function remove a whole section.
  if (!r->path || !ArgumentText(params, 0, &section) || !ArgumentText(params, 1, &key))
    return Answer(object, false, ERROR_INVALID_PARAMETER, result);
  // A value without text is written as empty text. It must not become a null pointer, because that
  // is how the profile function is told to delete the key.
  if (set) ArgumentText(params, 2, &value);
  const BOOL written = WritePrivateProfileStringA(section.c_str(), key.c_str(), set ? value.c_str() : nullptr, r->path);
  // The error code is read straight after the failed write, before another call can replace it.
  if (!written) return Answer(object, false, GetLastError(), result);
  const std::string joined = section + ":" + key;
  if (r->entries) {
    if (set) {
      InsertValue(r->entries, joined, value);
    } else {
      LockedListRemoveSortedText(r->entries, joined.c_str());
    }
  }
  return Answer(object, true, 0, result);
}

}  // namespace

LockedList* ZELSharedEntries() {
  // Built on the first call, and only once even if several threads arrive together.
  static LLRef* holder = [] {
    auto* created = static_cast<LLRef*>(HeapAllocExt(sizeof(LLRef)));
    LLRefCreate(created);
    return created;
  }();
  return holder->list;
}

LockedList* ParseIniText(const char* source, BOOL shared, BOOL fromFile) {
  if (!source) return nullptr;
  std::string text;
  if (fromFile) {
    BYTE* buffer = nullptr;
    LONG length = 0;
    // Null comes back only for a null source or a failed read; text without any entries still
    // gives a list, which may be empty.
    if (!ReadFileToBuffer(source, &buffer, &length) || !buffer) return nullptr;
    // A negative length means the size has to be found from the terminating zero.
    DWORD size =
        length >= 0 ? static_cast<DWORD>(length) : static_cast<DWORD>(std::strlen(reinterpret_cast<char*>(buffer)));
    char* data = reinterpret_cast<char*>(buffer);
    DecodeTextBOM(&data, &size);
    text.assign(data, strnlen(data, size));
    // Decoding may have changed the pointer, so data is freed and not buffer. The text is cut at
    // the first zero byte.
    HeapFreeExt(data);
  } else {
    text = source;
  }
  LLRef holder = {nullptr};
  LockedListCreate(&holder);
  std::string section;
  bool inSection = false;
  size_t start = 0;
  // The loop runs one step past the end so that a last line without a line end is parsed too.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    ParseLine(std::string_view(text).substr(start, i - start), &section, &inSection, shared, holder.list);
    // Skips the LF of a CR LF pair: in "a=1\r\nb=2" the first line ends at 3, i moves to 4 and the
    // next line starts at 5.
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return holder.list;
}

HRESULT ZELINIFileInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, IServiceProvider* caller) {
  // A call with all of these empty is a life-cycle notice, told apart by callState. It must be
  // handled first, since construction and the methods use the record made here.
  if (id == 0 && lcid == 0 && (flags & 0xFFFF) == 0 && !params && !excep && !caller) {
    if (object->callState == ZELCALL_CREATE) {
      object->userData = HeapNew<IniRecord>();
    } else if (object->callState & ZELCALL_DESTROY) {
      if (auto* r = static_cast<IniRecord*>(object->userData)) {
        if (r->entries) LLDelete(r->entries);
        HeapFreeExt(r->path);
        HeapDelete(r);
      }
      object->userData = nullptr;
    }
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return ConstructIniFile(object, params, result);
  auto* r = static_cast<IniRecord*>(object->userData);
  if (!r || id < kGet || id > kDelete || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ZELArgumentCount(params);
  // Get needs its default and Set its value, so both take exactly three arguments; Delete takes
  // section and key.
  if (count != (id == kDelete ? 2u : 3u)) return DISP_E_BADPARAMCOUNT;
  if (id == kGet) return Get(object, r, params, result);
  return Write(object, r, params, id == kSet, result);
}
