/*
 * Lets page script work with registry keys through objects that each wrap one open key.
 * ZELRegKeyInvoke sorts calls into life cycle, construction and methods. Construction and the
 * CreateKey and OpenKey methods meet in OpenKeyObject, which adds the methods only when the key
 * could be opened. MemberCall checks argument counts and has the helpers do the registry work,
 * whose error codes travel back inside result objects. All calls on an object share its KeyRecord,
 * which owns the handle until the object is destroyed or deletes its own key.
 */
#include "script/regkey.h"

#include <platform/process.h>
#include <platform/registry.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/jsarray.h"
#include "base/params.h"
#include "base/regext.h"
#include "base/variants.h"
#include "browser/returndata.h"
#include "script/dataclass_internal.h"

namespace {

enum : DISPID {
  kCreateKey = 1,
  kOpenKey = 2,
  kGetInfo = 3,
  kFlush = 4,
  kEnumSubKeys = 5,
  kDelete = 6,
  kGetValue = 7,
  kSetValue = 8,
  kEnumValues = 9,
  kDeleteValue = 10
};

// The flags given at opening are kept in the record, and child keys inherit them. kCreate chooses
// between creating and opening; the three high bits choose the access.
constexpr DWORD kCreate = 1;
constexpr DWORD kSamRead = 0x10000000;
constexpr DWORD kSamWrite = 0x20000000;
constexpr DWORD kSamAll = 0x80000000;
// Shares its value with kCreate but belongs to the separate flags argument of EnumSubKeys.
constexpr DWORD kEnumRecursive = 1;
constexpr DWORD kNameChars = 512;
constexpr DWORD kDataBytes = 32768;

// The state behind one key object. Copying is disabled because the destructor closes the handle,
// and two copies would close it twice.
struct KeyRecord {
  KeyRecord() = default;
  KeyRecord(const KeyRecord&) = delete;
  KeyRecord& operator=(const KeyRecord&) = delete;
  ~KeyRecord() {
    if (handle) RegCloseKey(handle);
  }
  HKEY root = nullptr;  // the predefined key the full path is under
  std::string subKey;
  // Relative to root and without its name, so that Delete can reach the key again from root after
  // closing the handle.
  std::string fullPath;
  DWORD flags = 0;
  // Null when opening failed or Delete has closed the key; ZELRegKeyInvoke refuses method calls in
  // both cases.
  HKEY handle = nullptr;
  DWORD disposition = 0;
  bool deleted = false;
};

KeyRecord* RecordOf(CZELDispatchEx* object) {
  return static_cast<KeyRecord*>(object->userData);
}

// Only the predefined keys are roots script may name: any other number is not a handle of ours.
HKEY PredefinedRoot(DWORD value) {
  switch (value) {
    case 0x80000000u:
    case 0x80000001u:
    case 0x80000002u:
    case 0x80000003u:
    case 0x80000004u:
    case 0x80000005u:
    case 0x80000006u:
    case 0x80000050u:
    case 0x80000060u:
      return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(value));
    default:
      // A null root makes OpenKeyObject report ERROR_INVALID_HANDLE without calling the registry.
      return nullptr;
  }
}

// kSamAll overrides the other two bits, which otherwise add up: 0x30000000 gives KEY_READ |
// KEY_WRITE. With none of them set the access mask is 0.
REGSAM AccessOf(DWORD flags) {
  if (flags & kSamAll) return KEY_ALL_ACCESS;
  REGSAM access = 0;
  if (flags & kSamRead) access = KEY_READ;
  if (flags & kSamWrite) access |= KEY_WRITE;
  return access;
}

// A missing argument or a failed conversion gives an empty text. The converted heap text is copied
// and freed here, so callers own nothing.
std::string TextOf(const VARIANT* value) {
  value = DerefArgument(value);
  char* text = value ? VariantToAnsiAlloc(*value, 0) : nullptr;
  std::string out = text ? text : "";
  HeapFreeExt(text);
  return out;
}

std::string Trimmed(const VARIANT* value) {
  std::string text = TextOf(value);
  const size_t first = text.find_first_not_of(" \t");
  // Text made only of blanks has to leave here, since substr would throw on a start of npos. For "
  // Run " the first index is 2 and the last 4, which gives a length of 3.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Takes over the caller's reference to the answer and releases it even when script asked for no
// result.
HRESULT Answer(CZELDispatchEx* answer, VARIANT* result) {
  if (result) {
    ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(answer));
  }
  answer->Release();
  return S_OK;
}

// A result object that reports a registry error (0 = success).
CZELDispatchEx* ErrorResult(CZELDispatchEx* object, LSTATUS error) {
  const DWORD code = static_cast<DWORD>(error);
  return ZELCreateReturnObject(object->owner, code, 0, code, 1);
}

// A script array; an empty one still comes out as an array.
void ArrayToVariant(JSARRAY* array, VARIANT* out) {
  // Callers pass an uninitialised VARIANT, so it must be set up before anything is stored in it.
  VariantInit(out);
  if (JSArrayGetCount(array) > 0) {
    JSArrayToSafeArray(array, out);
  } else {
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  }
}

// Registry data as a script value; false for types without a conversion.
bool ConvertValue(DWORD type, const BYTE* data, DWORD size, VARIANT* out) {
  VariantInit(out);
  // Copying by size keeps embedded NULs for the multi-string case and guarantees a terminator
  // after data stored without one. The plain string types then stop at the first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  switch (type) {
    case REG_SZ:
      VariantFromAnsi(out, text.c_str());
      return true;
    case REG_EXPAND_SZ: {
      const std::string source = text.c_str();
      std::vector<char> expanded(32768);
      const DWORD n = ExpandEnvironmentStringsA(source.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
      // The returned count includes the terminator. A count above the buffer size means the
      // expansion did not fit, and 0 means it failed; both fall back to the unexpanded text.
      VariantFromAnsi(out, n > 0 && n <= expanded.size() ? expanded.data() : source.c_str());
      return true;
    }
    case REG_BINARY:
    case REG_MULTI_SZ: {
      JSARRAY array;
      JSArrayInit(&array);
      if (type == REG_BINARY) {
        // Script gets one number per byte, so the three bytes 1, 2, 255 become an array of three
        // numbers.
        for (DWORD i = 0; i < size; ++i) JSArrayPushUInt(&array, data[i]);
      } else {
        // One text per string up to the double NUL; an empty first string gives one empty text.
        size_t at = 0;
        // For the five bytes a, NUL, b, NUL, NUL the first round pushes "a" and moves to 2, the
        // second pushes "b" and moves to 4, where the NUL ends the loop. The min covers a last
        // string without its terminator.
        do {
          const size_t end = std::min(text.find('\0', at), text.size());
          JSArrayPushString(&array, text.substr(at, end - at).c_str());
          at = end + 1;
        } while (at < text.size() && text[at] != '\0');
      }
      ArrayToVariant(&array, out);
      JSArrayDestroy(&array);
      return true;
    }
    case REG_DWORD: {
      DWORD value = 0;
      // Data shorter than four bytes leaves the remaining bytes at zero, and longer data is not
      // read past the fourth.
      std::memcpy(&value, data, std::min<DWORD>(size, 4));
      VariantFromUInt(out, value);
      return true;
    }
    // The variant stays empty, so callers have nothing to clear. GetValue then adds no Value, and
    // EnumValues skips the entry.
    default:
      return false;
  }
}

void AddKeyMembers(CZELDispatchEx* object) {
  static const struct {
    const char16_t* name;
    DISPID id;
  } kMembers[] = {
      {u"CreateKey", kCreateKey},     {u"OpenKey", kOpenKey},        {u"GetInfo", kGetInfo},   {u"Flush", kFlush},
      {u"EnumSubKeys", kEnumSubKeys}, {u"Delete", kDelete},          {u"GetValue", kGetValue}, {u"SetValue", kSetValue},
      {u"EnumValues", kEnumValues},   {u"DeleteValue", kDeleteValue}};
  for (const auto& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, ZELMEMBER_METHOD);
}

// A new key object opened (or created) under `parent`; its result fields report the open error.
CZELDispatchEx* OpenKeyObject(CZELDispatchEx* prototype, HKEY parent, HKEY root, const std::string& parentPath,
                              const std::string& subKey, DWORD flags) {
  // The prototype lends its owner window and its lookup and invoke functions. The record is used
  // right away without a check, so the life-cycle call that attaches it must have run by the time
  // Create returns.
  CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELRegKey", prototype->owner, prototype->lookup, prototype->invoke,
                                                  ZELDISPATCH_INSTANCE);
  KeyRecord* r = RecordOf(object);
  r->root = root;
  r->subKey = subKey;
  // A key opened straight from a root has an empty parent path: "Software" stays "Software", and
  // its child "A" becomes "Software\A".
  r->fullPath = parentPath.empty() ? subKey : parentPath + "\\" + subKey;
  r->flags = flags;
  // Stands as the result when parent is null, because neither registry call is made then.
  LSTATUS error = ERROR_INVALID_HANDLE;
  if (parent) {
    if (flags & kCreate) {
      error = RegCreateKeyExA(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, AccessOf(flags), nullptr,
                              &r->handle, &r->disposition);
    } else {
      error = RegOpenKeyExA(parent, subKey.c_str(), 0, AccessOf(flags), &r->handle);
      // 2 is REG_OPENED_EXISTING_KEY; RegOpenKeyExA reports no disposition itself, and GetInfo
      // derives Created from this field.
      r->disposition = 2;
    }
  }
  // Keeps the destructor from closing a handle that was never opened, and marks the object as
  // unusable for method calls.
  if (error != ERROR_SUCCESS) r->handle = nullptr;
  if (error == ERROR_SUCCESS) AddKeyMembers(object);
  // Set on success as well, so script can read the error fields of any key object, including one
  // that has no methods.
  ZELSetObjectError(object, static_cast<DWORD>(error), 0, static_cast<DWORD>(error), 1);
  return object;
}

// Takes a root number, a key name and optional flags. A failed opening is not an error of the
// call: script still gets an object, with the error in its fields.
HRESULT Construct(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count != 2 && count != 3) return DISP_E_BADPARAMCOUNT;
  const VARIANT* rootArgument = DerefArgument(ZELArgument(params, 0));
  const HKEY root = PredefinedRoot(static_cast<DWORD>(VariantToInt(*rootArgument)));
  // The default is kSamAll | kCreate, so two arguments create a missing key and ask for full
  // access.
  const DWORD flags =
      count == 3 ? static_cast<DWORD>(VariantToInt(*DerefArgument(ZELArgument(params, 2)))) : 0x80000001u;
  CZELDispatchEx* object = OpenKeyObject(prototype, root, root, "", Trimmed(ZELArgument(params, 1)), flags);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  object->Release();
  return S_OK;
}

// The recursive walk of EnumSubKeys: entries "\Sub", "\Sub\Child" ... whose own name matches.
LSTATUS WalkSubKeys(HKEY key, const std::string& parentEntry, const std::string& patterns, bool recursive,
                    JSARRAY* out) {
  for (DWORD index = 0;; ++index) {
    char name[kNameChars + 1] = {};
    const LSTATUS error = RegEnumKeyA(key, index, name, sizeof(name));
    if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return error;
    const std::string entry = parentEntry + "\\" + name;
    // The pattern is tested against the key's own name, but the whole path below the starting key
    // is stored.
    if (MatchPatternList(patterns.c_str(), name, 0)) JSArrayPushString(out, entry.c_str());
    // The walk also descends into keys that did not match, so the pattern "Run" still finds
    // "\A\Run". A parent is stored before its children.
    if (!recursive) continue;
    HKEY child = nullptr;
    LSTATUS opened = RegOpenKeyExA(key, name, 0, KEY_READ, &child);
    if (opened == ERROR_SUCCESS) {
      opened = WalkSubKeys(child, entry, patterns, recursive, out);
      RegCloseKey(child);
    }
    // The first key that cannot be opened or listed ends the whole walk. Entries found so far stay
    // in the array and are answered beside the error.
    if (opened != ERROR_SUCCESS) return opened;
  }
}

HRESULT GetInfo(CZELDispatchEx* object, KeyRecord* r, VARIANT* result) {
  char className[513] = {};
  DWORD classSize = sizeof(className);
  DWORD subKeys = 0;
  DWORD values = 0;
  FILETIME written{};
  LSTATUS error = RegQueryInfoKeyA(r->handle, className, &classSize, nullptr, &subKeys, nullptr, nullptr, &values,
                                   nullptr, nullptr, nullptr, &written);
  // An invalid-parameter error is taken as success if the query filled in at least one of the
  // fields tested here.
  if (error == ERROR_INVALID_PARAMETER &&
      (className[0] || subKeys || values || written.dwLowDateTime || written.dwHighDateTime))
    error = ERROR_SUCCESS;
  CZELDispatchEx* answer = ErrorResult(object, error);
  ZELReturnDataAddString(answer, u"FullPath", r->fullPath.c_str());
  ZELReturnDataAddUInt(answer, u"SubKeys", subKeys);
  ZELReturnDataAddUInt(answer, u"Values", values);
  ZELReturnDataAddDateTime(answer, u"LastModified", written.dwLowDateTime, written.dwHighDateTime);
  ZELReturnDataAddBool(answer, u"Created", r->disposition == REG_CREATED_NEW_KEY);
  return Answer(answer, result);
}

// Asks the registry twice: first for type and size, to choose a buffer, then for the data itself.
HRESULT GetValue(CZELDispatchEx* object, KeyRecord* r, const std::string& name, VARIANT* result) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS error = RegQueryValueExA(r->handle, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data;
  if (error == ERROR_SUCCESS) {
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ:
      case REG_BINARY:
      case REG_MULTI_SZ:
        // The extra zero byte ends strings stored without a terminator and keeps the buffer from
        // being empty when the value has no data.
        data.assign(size + 1, 0);
        break;
      case REG_DWORD:
        data.assign(5, 0);
        break;
      default:
        // Types that ConvertValue cannot handle are turned into an error here, before their data
        // is read.
        error = ERROR_INVALID_DATA;
    }
  }
  if (error == ERROR_SUCCESS) {
    // The size goes in as the capacity of the buffer and comes back as the number of bytes stored,
    // so the padding byte does not become part of binary data.
    size = static_cast<DWORD>(data.size());
    error = RegQueryValueExA(r->handle, name.c_str(), nullptr, &type, data.data(), &size);
  }
  CZELDispatchEx* answer = ErrorResult(object, error);
  VARIANT value;
  if (error == ERROR_SUCCESS && ConvertValue(type, data.data(), size, &value)) {
    ZELReturnDataAddVariant(answer, u"Value", &value);
    VariantClear(&value);
  }
  return Answer(answer, result);
}

// The script type picks the registry type: numbers are stored as REG_DWORD and strings as REG_SZ.
// Anything else gives ERROR_INVALID_DATA and leaves the registry untouched.
LSTATUS SetValue(KeyRecord* r, const std::string& name, const VARIANT* value) {
  value = DerefArgument(value);
  if (value && IsNumericVarType(value->vt)) {
    const DWORD number = static_cast<DWORD>(VariantToInt(*value));
    return RegSetValueExA(r->handle, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  }
  if (value && value->vt == VT_BSTR) {
    const std::string text = TextOf(value);
    // The stored size counts the terminating NUL, so "ab" is written as three bytes.
    return RegSetValueExA(r->handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  return ERROR_INVALID_DATA;
}

// Gathers the matching values as properties of one object, named after the values, and hangs that
// object into the answer as Values.
HRESULT EnumValues(CZELDispatchEx* object, KeyRecord* r, const std::string& patterns, VARIANT* result) {
  CZELDispatchEx* values = ZELCreateReturnObject(object->owner, 0, 0, 0, 1);
  values->flags &= ~ZELDISPATCH_RESULTS;  // only the value properties
  LSTATUS error = ERROR_SUCCESS;
  std::vector<BYTE> data(kDataBytes);
  for (DWORD index = 0;; ++index) {
    char name[kNameChars + 1] = {};
    // RegEnumValueA overwrites both sizes with the lengths it found, so they have to be reset to
    // the buffer capacities in every round.
    DWORD nameSize = sizeof(name);
    DWORD type = 0;
    DWORD size = kDataBytes;
    error = RegEnumValueA(r->handle, index, name, &nameSize, nullptr, &type, data.data(), &size);
    if (error == ERROR_NO_MORE_ITEMS) {
      error = ERROR_SUCCESS;
      break;
    }
    // Any other error ends the loop, but the values gathered before it are still answered together
    // with the error.
    if (error != ERROR_SUCCESS) break;
    if (!MatchPatternList(patterns.c_str(), name, 0)) continue;
    VARIANT value;
    if (!ConvertValue(type, data.data(), size, &value)) continue;
    HeapBlockPtr<WCHAR> wide(AnsiToWide(name, 0));
    ZELReturnDataAddVariant(values, wide.get(), &value);
    VariantClear(&value);
  }
  CZELDispatchEx* answer = ErrorResult(object, error);
  ZELReturnDataAddObject(answer, u"Values", static_cast<IDispatchEx*>(values));
  // The answer has been given the object, so the reference from its creation is dropped.
  values->Release();
  return Answer(answer, result);
}

// After Delete without arguments the object answers no member.
void ForgetMembers(CZELDispatchEx* object) {
  ZELMemberList* members = object->MembersIfAny();
  if (!members) return;
  // Members stay in the list and only gain the deleted bit; the lock covers the whole pass.
  members->Lock();
  for (ZELMember* m : members->Order()) m->kind |= ZELMEMBER_DELETED;
  members->Unlock();
}

// Expects an open handle, which ZELRegKeyInvoke has checked. A wrong argument count fails the call
// itself, while registry errors come back inside the result object.
HRESULT MemberCall(CZELDispatchEx* object, KeyRecord* r, DISPID id, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  auto argument = [&](UINT i) { return ZELArgument(params, i); };
  switch (id) {
    case kCreateKey:
    case kOpenKey: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // The child keeps the parent's access bits and only the create bit changes: OpenKey turns
      // 0x80000001 into 0x80000000.
      const DWORD flags = id == kCreateKey ? (r->flags | kCreate) : (r->flags & ~kCreate);
      CZELDispatchEx* child = OpenKeyObject(object, r->handle, r->root, r->fullPath, Trimmed(argument(0)), flags);
      return Answer(child, result);
    }
    case kGetInfo:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return GetInfo(object, r, result);
    case kFlush:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return Answer(ErrorResult(object, RegFlushKey(r->handle)), result);
    case kEnumSubKeys: {
      if (count > 2) return DISP_E_BADPARAMCOUNT;
      // Without arguments every key below this one is listed. Script has to pass flags without bit
      // 0 to get the direct children alone.
      const std::string patterns = count > 0 ? TextOf(argument(0)) : "*";
      const DWORD flags = count > 1 ? static_cast<DWORD>(VariantToInt(*DerefArgument(argument(1)))) : kEnumRecursive;
      JSARRAY names;
      JSArrayInit(&names);
      const LSTATUS error = WalkSubKeys(r->handle, "", patterns, (flags & kEnumRecursive) != 0, &names);
      CZELDispatchEx* answer = ErrorResult(object, error);
      VARIANT list;
      ArrayToVariant(&names, &list);
      ZELReturnDataAddVariant(answer, u"SubKeys", &list);
      VariantClear(&list);
      JSArrayDestroy(&names);
      return Answer(answer, result);
    }
    case kDelete: {
      if (count > 1) return DISP_E_BADPARAMCOUNT;
      // A key names something below its root: an empty name would empty the whole key or root.
      if (count == 1) {
        const std::string sub = TextOf(argument(0));
        if (sub.find_first_not_of("\\ ") == std::string::npos)
          return Answer(ErrorResult(object, ERROR_INVALID_PARAMETER), result);
        return Answer(ErrorResult(object, RegDeleteKeyTree(r->handle, sub.c_str())), result);
      }
      // An object opened on a predefined key with an empty name has an empty full path, and this
      // test refuses to delete that root's contents.
      if (r->fullPath.find_first_not_of("\\ ") == std::string::npos)
        return Answer(ErrorResult(object, ERROR_INVALID_PARAMETER), result);
      // Closed first: nothing may use the key once it is gone.
      RegCloseKey(r->handle);
      r->handle = nullptr;
      // The deletion starts from the root because the object's own handle is already closed.
      const LSTATUS error = RegDeleteKeyTree(r->root, r->fullPath.c_str());
      // Set whatever the deletion returned: the handle is gone, so the object is retired even if
      // the key still exists.
      r->deleted = true;
      ForgetMembers(object);
      return Answer(ErrorResult(object, error), result);
    }
    case kGetValue:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // An empty name after trimming addresses the key's default value.
      return GetValue(object, r, Trimmed(argument(0)), result);
    case kSetValue:
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      return Answer(ErrorResult(object, SetValue(r, Trimmed(argument(0)), argument(1))), result);
    case kEnumValues:
      if (count > 1) return DISP_E_BADPARAMCOUNT;
      return EnumValues(object, r, count ? TextOf(argument(0)) : "*", result);
    case kDeleteValue:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      return Answer(ErrorResult(object, RegDeleteValueA(r->handle, Trimmed(argument(0)).c_str())), result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

HRESULT ZELRegKeyInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  // Comes before everything else because these calls manage the KeyRecord that the rest of the
  // function depends on.
  if (IsLifeCycleCall(id, lcid, flags, params, excep, caller)) {
    RecordLifeCycle<KeyRecord>(object);
    return S_OK;
  }
  if (result) VariantInit(result);
  // Construction needs no open key, so it has to be handled before the handle check below.
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  KeyRecord* r = RecordOf(object);
  if (!r || !r->handle || r->deleted || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return MemberCall(object, r, id, params, result);
}
