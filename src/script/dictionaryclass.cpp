/*
 * Backs a script object whose methods read, change and list the entries of one dictionary. A
 * construct call makes a new object and picks its dictionary from the single source argument: a
 * shared one for three special names, otherwise one read from a file. Later method calls find the
 * object's record through userData and work on the dictionary it points to. Values are stored in
 * UTF-8, so reads convert to ANSI on the way to script and Set converts the other way. Readers
 * keep the dictionary locked until they have copied a value's text.
 */
#include "script/dictionaryclass.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/listvalues.h"
#include "base/scriptargs.h"
#include "base/startup.h"
#include "base/strings.h"
#include "base/variants.h"
#include "package/definitions.h"
#include "package/loader.h"
#include "script/dataclass_internal.h"

namespace {

enum : DISPID { kLoad = 1, kGet = 2, kGetNumber = 3, kGetBoolean = 4, kSet = 20, kEnum = 30, kDelete = 40 };

// The state of one script object, kept in its userData. The dictionary pointer is borrowed unless
// owned is set; setting it for a shared dictionary would make the destructor free what other pages
// still use. Copying is disabled because two owning records would free the same dictionary twice.
struct DictionaryRecord {
  DictionaryRecord() = default;
  DictionaryRecord(const DictionaryRecord&) = delete;
  DictionaryRecord& operator=(const DictionaryRecord&) = delete;
  ~DictionaryRecord() {
    if (owned) LLRefFree(dictionary);
  }
  std::string source;
  Dictionary* dictionary = nullptr;
  bool owned = false;  // loaded by this object from a file of its own
};

DictionaryRecord* RecordOf(CZELDispatchEx* object) {
  return static_cast<DictionaryRecord*>(object->userData);
}

// A missing argument and a failed conversion both give an empty string, so callers cannot tell
// them from an empty text. The copy ends at the first NUL.
std::string AnsiOf(const VARIANT* value) {
  value = DerefArgument(value);
  HeapBlockPtr<char> text(value ? VariantToAnsiAlloc(*value, 0) : nullptr);
  return text ? text.get() : "";
}

// A value to store: texts as they are, numbers and booleans in their script text form.
std::string ValueTextOf(const VARIANT* value) {
  value = DerefArgument(value);
  if (!value || value->vt == VT_BSTR) return AnsiOf(value);
  // AnsiOf copies the temporary text before VariantClear frees it. A value that cannot be changed
  // to text is stored as an empty string.
  VARIANT text;
  VariantInit(&text);
  std::string out;
  if (SUCCEEDED(VariantChangeType(&text, value, 0, VT_BSTR))) out = AnsiOf(&text);
  VariantClear(&text);
  return out;
}

std::string PathOf(const VARIANT* value) {
  HeapBlockPtr<char> path(ZELVariantToFilePath(DerefArgument(value)));
  return path ? path.get() : "";
}

// Holds the dictionary's own lock while its value texts are read.
class DictionaryLock {
 public:
  // A null dictionary, or one without a list, makes a guard that locks nothing, so it may be
  // created before the dictionary is tested, as Enumerate does.
  explicit DictionaryLock(Dictionary* d) : list_(d && d->list ? d->list : nullptr) {
    if (list_) LockedListLock(list_);
  }
  ~DictionaryLock() {
    if (list_) LockedListUnlock(list_);
  }
  DictionaryLock(const DictionaryLock&) = delete;
  DictionaryLock& operator=(const DictionaryLock&) = delete;

 private:
  LockedList* list_;
};

bool IsAscii(const char* text) {
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  return true;
}

// A key argument as VariantToAnsiAlloc converts it. A text of ASCII characters (the same bytes in
// ANSI) is narrowed into the object itself, without the heap.
class KeyArgument {
 public:
  // Expects an argument that is already dereferenced. The text lies in this object's own buffer or
  // heap block, so text() must not be used after the object is gone.
  explicit KeyArgument(const VARIANT* argument) {
    if (argument && argument->vt == VT_BSTR) {
      const WCHAR* wide = argument->bstrVal ? argument->bstrVal : u"";
      const size_t length = argument->bstrVal ? SysStringLen(argument->bstrVal) : 0;
      // Strictly less leaves room for the NUL: 255 units fit the 256 bytes, 256 units take the
      // heap conversion.
      if (length < sizeof(local_)) {
        // The text ends at its first NUL, as in the conversion below.
        const size_t n = NarrowAsciiRun(wide, length, local_);
        // A run that stopped before the end is complete only if it stopped at a NUL. Otherwise it
        // met a character beyond ASCII, and the whole key is converted again below.
        if (n == length || wide[n] == 0) {
          local_[n] = 0;
          text_ = local_;
          return;
        }
      }
    }
    heap_.reset(argument ? VariantToAnsiAlloc(*argument, 0) : nullptr);
    text_ = heap_ ? heap_.get() : "";
  }
  const char* text() const { return text_; }

 private:
  char local_[256];
  HeapBlockPtr<char> heap_;
  const char* text_ = "";
};

// The value of a full key converted from UTF-8 to ANSI (the same bytes for ASCII); false when
// the key is missing.
bool ValueOf(Dictionary* d, const char* key, std::string* out) {
  if (!d) return false;
  // The value pointer leads into the dictionary, so the lock has to last until the text is copied
  // or converted.
  DictionaryLock guard(d);
  BOOL found = FALSE;
  const char* value = DictionaryGetValueLocked(d, key, &found);
  if (!found) return false;
  if (!value) value = "";
  if (IsAscii(value)) {
    out->assign(value);
    return true;
  }
  HeapBlockPtr<char> ansi(Utf8ToAnsi(value, nullptr));
  *out = ansi ? ansi.get() : "";
  return true;
}

// Get's answer: the value converted from UTF-8 to ANSI as a text (an ASCII value widened as it
// stands, the same text), or null for a missing key.
void AnswerText(Dictionary* d, const char* key, VARIANT* out) {
  // Set before any early return: a missing key and an absent dictionary both answer null, which
  // script can tell from an empty value.
  out->vt = VT_NULL;
  if (!d) return;
  DictionaryLock guard(d);
  BOOL found = FALSE;
  const char* value = DictionaryGetValueLocked(d, key, &found);
  if (!found) return;
  if (!value) value = "";
  const size_t n = std::strlen(value);
  // One unit per byte is exact for ASCII. For other values this string is too long, and it is
  // thrown away below.
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (!text) {
    VariantFromAnsi(out, "");
    return;
  }
  // Widened as it stands; a byte beyond ASCII anywhere sends the whole value the long way.
  unsigned char seen = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // Collects the high bits of all bytes instead of branching on each. A UTF-8 é is 0xC3 0xA9,
    // which leaves seen at 0x80 or above.
    seen |= c;
    text[i] = c;
  }
  if (seen >= 0x80) {
    SysFreeString(text);
    HeapBlockPtr<char> ansi(Utf8ToAnsi(value, nullptr));
    VariantFromAnsi(out, ansi ? ansi.get() : "");
    return;
  }
  out->vt = VT_BSTR;
  out->bstrVal = text;
}

// Takes the sign off, then lets the form of the text choose the result type. A dot anywhere gives
// a double, a leading 0 octal, 0x or x hexadecimal, anything else a decimal integer: "010" gives
// 8, "x1F" gives 31, "12" gives 12. The dot is tested first so that "0.5" is not read as octal.
void AnswerNumber(const std::string& value, VARIANT* out) {
  const char* text = value.c_str();
  LONG sign = 1;
  if (*text == '-') {
    sign = -1;
    ++text;
  } else if (*text == '+') {
    ++text;
  }
  if (std::strchr(text, '.')) {
    VariantFromDouble(out, std::atof(text) * sign);
    return;
  }
  const bool hexPrefix = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hexPrefix || text[0] == '0' || text[0] == 'x' || text[0] == 'X') {
    const char* digits = hexPrefix ? text + 2 : text + 1;
    const int base = text[0] == '0' && !hexPrefix ? 8 : 16;
    const ULONG number = static_cast<ULONG>(std::strtoul(digits, nullptr, base));
    // The product wraps as unsigned, so with a 32-bit ULONG "-0x10" gives 0xFFFFFFF0 rather than a
    // negative number.
    VariantFromUInt(out, number * static_cast<ULONG>(sign));
    return;
  }
  VariantFromInt(out, std::atoi(text) * sign);
}

// Compares the whole text without regard to case. Whatever is not empty and not listed counts as
// true, so "0" is false but "00" is true.
bool IsFalseText(const std::string& value) {
  static const char* const kFalse[] = {"0", "-", "NO", "NEGATIVE", "NONE", "DISABLED", "FALSE", "UNCHECK", "UNCHECKED"};
  if (value.empty()) return true;
  for (const char* word : kFalse)
    if (TextCompareNoCase(value.c_str(), word) == 0) return true;
  return false;
}

// [0, [key, value] ...] of the entries below a section, or [2] when the section has no entry.
void Enumerate(Dictionary* d, const std::string& section, const std::string& patterns, bool deep, VARIANT* out) {
  JSARRAY answer;
  JSArrayInit(&answer);
  // Covers the search and the copying of every pair, so that entries do not change between the
  // two.
  DictionaryLock guard(d);
  LockedList* found = d ? LockedListGetSubKeys(d, nullptr, section.c_str(), patterns.c_str(), deep) : nullptr;
  JSArrayPushUInt(&answer, found ? 0 : 2);
  for (LONG i = 0; found && i < LockedListGetCount(found); ++i) {
    const auto* item = static_cast<const LLITEM*>(LockedListGetItem(found, i, TRUE));
    const char* value = reinterpret_cast<const char*>(item->value1);
    HeapBlockPtr<char> ansi(Utf8ToAnsi(value ? value : "", nullptr));
    auto* pair = static_cast<JSARRAY*>(
        ZELMakeArguments(1, "ss", reinterpret_cast<const char*>(item->key), ansi ? ansi.get() : ""));
    JSArrayPushArray(&answer, pair);
    JSArrayFree(pair);
  }
  if (found) LLDelete(found);
  JSArrayToSafeArrayOut(out, &answer);
  JSArrayDestroy(&answer);
}

// Attaches the record to the dictionary its source names.
void Attach(DictionaryRecord* r, const std::string& raw) {
  const size_t language = raw.find("@system.language");
  if (language != std::string::npos) {
    Dictionary* texts = ZELLanguageDictionary(TRUE);
    if (language > 0) {
      VARIANT file;
      VariantFromAnsi(&file, raw.substr(0, language).c_str());
      const std::string path = PathOf(&file);
      VariantClear(&file);
      if (!path.empty()) ZELPreprocessDefinitions(nullptr, path.c_str(), 0, texts, TRUE);
    }
    r->dictionary = texts;
  } else if (TextCompareNoCase(raw.c_str(), "@system.zelcc") == 0) {
    r->dictionary = ZELApp().definitions;
  } else if (TextCompareNoCase(raw.c_str(), "@system.loader") == 0) {
    r->dictionary = ZELGetLoaderChoice().descriptor;
  } else if (!r->source.empty()) {
    r->dictionary = ZELPreprocessDefinitions(nullptr, r->source.c_str(), 0, nullptr, FALSE);
    // A failed read leaves the object without a dictionary and owning nothing; a later Load can
    // still give it one.
    r->owned = r->dictionary != nullptr;
  }
}

HRESULT Construct(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  // The record is used without a test, so Create must have run the new object's life-cycle call
  // through ZELDictionaryInvoke before it returns.
  DictionaryRecord* r = RecordOf(object);
  r->source = PathOf(ZELArgument(params, 0));
  std::string raw = AnsiOf(ZELArgument(params, 0));
  // Trims inside the buffer without changing raw's own length. Passing c_str() on makes Attach see
  // the text up to its new end.
  StrTrim(raw.data());
  Attach(r, raw.c_str());
  static const struct {
    const char16_t* name;
    DISPID id;
  } kMembers[] = {{u"Load", kLoad}, {u"Get", kGet},   {u"GetNumber", kGetNumber}, {u"GetBoolean", kGetBoolean},
                  {u"Set", kSet},   {u"Enum", kEnum}, {u"Delete", kDelete}};
  for (const auto& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, ZELMEMBER_METHOD);
  ZELSetObjectError(object, r->dictionary ? 1 : 0, 1, static_cast<DWORD>(-1), 4);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  object->Release();
  return S_OK;
}

HRESULT MemberCall(DictionaryRecord* r, DISPID id, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  VARIANT answer;
  answer.vt = VT_EMPTY;
  switch (id) {
    case kLoad: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string path = PathOf(ZELArgument(params, 0));
      // When the object already has a dictionary, shared or not, the file is read into that one
      // and ownership stays as it was.
      Dictionary* read =
          path.empty() ? nullptr : ZELPreprocessDefinitions(nullptr, path.c_str(), 0, r->dictionary, FALSE);
      // An object without a dictionary keeps the one it read.
      if (read && !r->dictionary) {
        r->dictionary = read;
        r->owned = true;
      }
      ZELSetVariantInt(result, read ? 1 : 0);
      return S_OK;
    }
    case kGet:
    case kGetNumber:
    case kGetBoolean: {
      if (count != 1 && count != 2) return DISP_E_BADPARAMCOUNT;
      const KeyArgument key(DerefArgument(ZELArgument(params, 0)));
      if (id == kGet) {
        AnswerText(r->dictionary, key.text(), &answer);
        break;
      }
      std::string value;
      if (!ValueOf(r->dictionary, key.text(), &value)) {
        answer.vt = VT_NULL;
      } else if (id == kGetNumber) {
        AnswerNumber(value, &answer);
      } else {
        VariantFromBool(&answer, !IsFalseText(value));
      }
      break;
    }
    case kSet: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      // Values are kept in UTF-8, as read from files, so that Get gives back what was set.
      HeapBlockPtr<char> utf8(AnsiToUtf8(ValueTextOf(ZELArgument(params, 1)).c_str(), nullptr, 0));
      ZELSetVariantInt(
          result,
          utf8 && DictionarySetValue(r->dictionary, AnsiOf(ZELArgument(params, 0)).c_str(), utf8.get()) ? 1 : 0);
      return S_OK;
    }
    case kEnum: {
      if (count < 1 || count > 3) return DISP_E_BADPARAMCOUNT;
      const std::string patterns = count == 3 ? AnsiOf(ZELArgument(params, 1)) : "*";
      // The deep flag is the last argument when there are two or three: (section, deep) or
      // (section, patterns, deep). With two, the patterns stay "*".
      const bool deep = count > 1 && VariantToBool(*DerefArgument(ZELArgument(params, count - 1)));
      Enumerate(r->dictionary, AnsiOf(ZELArgument(params, 0)), patterns, deep, &answer);
      break;
    }
    case kDelete:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      ZELSetVariantInt(result, DictionaryDeleteValue(r->dictionary, AnsiOf(ZELArgument(params, 0)).c_str()) ? 1 : 0);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  // The plain copy hands the answer's text or array over to the caller. Without a result it is
  // cleared here, or it would leak.
  if (result) {
    *result = answer;
  } else {
    VariantClear(&answer);
  }
  return S_OK;
}

}  // namespace

HRESULT ZELDictionaryInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  // Handled before anything else, because these calls manage the record that the rest of the
  // function relies on.
  if (IsLifeCycleCall(id, lcid, flags, params, excep, caller)) {
    RecordLifeCycle<DictionaryRecord>(object);
    return S_OK;
  }
  if (result) result->vt = VT_EMPTY;
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  DictionaryRecord* r = RecordOf(object);
  if (!r || !(object->flags & ZELDISPATCH_RESULTS) || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return MemberCall(r, id, params, result);
}
