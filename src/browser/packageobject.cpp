/*
 * Offers packages to page script as a class. ZELPackageInvoke handles an object's creation,
 * destruction, construction and error-handler property, and passes method calls to Method, which
 * works on the one package record the object holds. A constructed object has just a path; Create
 * or Open binds a record, content operations need it, and Close releases it so that another can be
 * bound. Changes first load the whole body, which Open leaves in the file. The process package is
 * shared, so it is borrowed and detached but never closed or freed here. Outcomes return to script
 * as result objects.
 */
#include "browser/packageobject.h"

#include <cstring>
#include <string>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/params.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/returndata.h"
#include "package/package.h"
#include "package/vfs.h"

namespace {

// These are the DISPIDs under which the members are registered, so the name table and the switch
// in Method meet through them.
enum PackageMember : DISPID {
  kCreate = 1,
  kOpen = 2,
  kClose = 3,
  kGetInfo = 4,
  kSetCustom = 5,
  kAddData = 6,
  kGetData = 7,
  kAddFile = 8,
  kAddFolder = 9,
  kExtract = 10,
  kGetContent = 11,
  kSetContent = 12,
  kOnExtractError = 13,
  kSetPassword = 14,
  kRemove = 15,
  kChange = 16,
};

struct MemberRow {
  const char16_t* name;
  DISPID id;
  DWORD kind;
};
// RemoveData, ChangeData and Get are second names: they carry the DISPIDs of Remove, Change and
// GetData and reach the same cases. ZELPackageInvoke also checks incoming ids against this table,
// so a new method needs a row here as well as a case in Method.
constexpr MemberRow kMembers[] = {
    {u"Create", kCreate, ZELMEMBER_METHOD},         {u"Open", kOpen, ZELMEMBER_METHOD},
    {u"Close", kClose, ZELMEMBER_METHOD},           {u"SetCustom", kSetCustom, ZELMEMBER_METHOD},
    {u"SetPassword", kSetPassword, ZELMEMBER_METHOD}, {u"AddData", kAddData, ZELMEMBER_METHOD},
    {u"AddFile", kAddFile, ZELMEMBER_METHOD},       {u"AddFolder", kAddFolder, ZELMEMBER_METHOD},
    {u"Remove", kRemove, ZELMEMBER_METHOD},         {u"RemoveData", kRemove, ZELMEMBER_METHOD},
    {u"Change", kChange, ZELMEMBER_METHOD},         {u"ChangeData", kChange, ZELMEMBER_METHOD},
    {u"GetInfo", kGetInfo, ZELMEMBER_METHOD},       {u"GetData", kGetData, ZELMEMBER_METHOD},
    {u"Get", kGetData, ZELMEMBER_METHOD},           {u"SetContent", kSetContent, ZELMEMBER_METHOD},
    {u"GetContent", kGetContent, ZELMEMBER_METHOD}, {u"Extract", kExtract, ZELMEMBER_METHOD},
    {u"onextracterror", kOnExtractError, ZELMEMBER_PROPERTY},
};

// The object's native record.
struct PackageObject {
  // Set once by Construct; Create and Open both work on it, so an object keeps one path for its
  // whole life.
  std::string path;
  // Null until Create or Open succeeds, and null again after a successful Close.
  ZELPACKAGE* record = nullptr;
  // 0 means no handler. The object owns the registration and revokes it; a bound package record
  // gets a copy of the number.
  DWORD errorCookie = 0;  // the "onextracterror" function
};

PackageObject* DataOf(CZELDispatchEx* object) {
  return static_cast<PackageObject*>(object->userData);
}

bool IsProcessPackage(const ZELPACKAGE* record) {
  // The null test keeps an object without a package from passing as the holder of the process
  // package when there is none.
  return record && record == ZELGetProcessPackage();
}

// An argument as a new ANSI text (HeapFreeExt), "" for anything that is not a text.
struct ArgText {
  char* text;
  ArgText(DISPPARAMS* params, UINT index) {
    VARIANT* v = ZELArgument(params, index);
    text = v ? VariantToAnsiAlloc(*v, 0) : nullptr;
    // The text is never null, so members can measure and compare it without a test; a missing
    // argument and an empty one look the same.
    if (!text) text = StrDupExt("");
  }
  ~ArgText() { HeapFreeExt(text); }
  // The destructor frees the text, so a copy of the holder would free it a second time.
  ArgText(const ArgText&) = delete;
  ArgText& operator=(const ArgText&) = delete;
};

// A path argument as every member takes one (ZELVariantToFilePath), "" for anything else.
struct ArgPath {
  char* text;
  ArgPath(DISPPARAMS* params, UINT index) {
    text = ZELVariantToFilePath(ZELArgument(params, index));
    if (!text) text = StrDupExt("");
  }
  ~ArgPath() { HeapFreeExt(text); }
  ArgPath(const ArgPath&) = delete;
  ArgPath& operator=(const ArgPath&) = delete;
};

LONG ArgInt(DISPPARAMS* params, UINT index) {
  VARIANT* v = ZELArgument(params, index);
  // A missing argument counts as 0, which lets optional flags be left out.
  return v ? VariantToInt(*v) : 0;
}

// The extraction option words (not case-sensitive); the process package always extracts raw.
DWORD OptionsOf(const char* words, const ZELPACKAGE* record) {
  struct Word {
    const char* word;
    DWORD flag;
  };
  static constexpr Word kWords[] = {{"recursive", ZELPKG_EXTRACT_RECURSIVE}, {"rawvfs", ZELPKG_EXTRACT_RAWVFS},
                                    {"root", ZELPKG_EXTRACT_ROOT},           {"file", ZELPKG_EXTRACT_FILE},
                                    {"encrypt", ZELPKG_EXTRACT_ENCRYPT},     {"compress", ZELPKG_EXTRACT_COMPRESS},
                                    {"execute", ZELPKG_EXTRACT_EXECUTE}};
  DWORD options = 0;
  for (const Word& w : kWords) {
    if (words && FindListToken(words, w.word, FALSE)) options |= w.flag;
  }
  if (IsProcessPackage(record)) options |= ZELPKG_EXTRACT_RAWVFS;
  return options;
}

DWORD EncodingOf(const char* words) {
  // The bits combine: "utf-8, ansi" gives 3, and no words give 0. AddContent depends on seeing
  // such combinations.
  DWORD flags = 0;
  if (words && FindListToken(words, "utf-8", FALSE)) flags |= 2;
  if (words && FindListToken(words, "utf-16", FALSE)) flags |= 4;
  if (words && FindListToken(words, "ansi", FALSE)) flags |= 1;
  return flags;
}

HRESULT Answer(VARIANT* result, CZELDispatchEx* answer) {
  // The caller's reference to `answer` is used up either way: it moves into the result, or is
  // released when script takes no result. The result's old value is cleared first so that it does
  // not leak.
  if (result) {
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = static_cast<IDispatchEx*>(answer);
  } else {
    answer->Release();
  }
  return S_OK;
}

// A code result: ErrorCode = the code, Success when it is 0.
HRESULT AnswerCode(VARIANT* result, CZELDispatchEx* object, DWORD code) {
  // A call whose result is ignored gets no object built for it.
  if (!result) return S_OK;
  return Answer(result, ZELCreateReturnObject(object->owner, code, 0, 0xFFFFFFFF, 1));
}

// A boolean result: Success = the outcome, ErrorCode 0 or 2.
HRESULT AnswerBool(VARIANT* result, CZELDispatchEx* object, BOOL ok) {
  if (!result) return S_OK;
  return Answer(result, ZELCreateReturnObject(object->owner, ok ? 1 : 0, 1, 0xFFFFFFFF, 4));
}

void FreeExtracted(ZELPACKAGE* record) {
  // Extraction leaves its content on the record, so each caller of Extract ends with this. Pointer
  // and length are reset together, so the record never describes a freed buffer.
  HeapFreeExt(record->extracted);
  record->extracted = nullptr;
  record->extractedLength = 0;
}

// Extracts with this object's "onextracterror" function and window. The process package is only
// borrowed: what it carried before is put back.
int Extract(CZELDispatchEx* object, const char* destination, const char* pattern, const char* rewrap,
            const char* password, DWORD options) {
  PackageObject* data = DataOf(object);
  ZELPACKAGE* record = data->record;
  // These three values are saved because the process package may be serving another object. The
  // object's own package needs no restoring: Bind and the property setter already gave it the same
  // values that are written below.
  const HWND owner = record->owner;
  IDispatch* script = record->scriptObject;
  const DWORD cookie = record->errorCookie;
  record->owner = object->owner;
  record->scriptObject = static_cast<IDispatchEx*>(object);
  record->errorCookie = data->errorCookie;
  // With a null destination the content stays in record->extracted, where GetData and the virtual
  // file system form of ExtractMember pick it up.
  const int code = ZELPackageExtract(record, nullptr, nullptr, destination, pattern, rewrap, password, options);
  if (IsProcessPackage(record)) {
    record->owner = owner;
    record->scriptObject = script;
    record->errorCookie = cookie;
  }
  return code;
}

// Extracted content as the result's "Content" (a wide string with "utf-16", otherwise a text),
// "ContentLenght" and "ContentFormat".
void AddContent(CZELDispatchEx* answer, ZELPACKAGE* record, const char* words) {
  DWORD size = record->extractedLength;
  // Works on a copy because the decoder may replace the text, while the record's buffer is still
  // freed by FreeExtracted. The two extra bytes leave room for a terminator of either width.
  auto* text = static_cast<char*>(HeapAllocExt(size + 2));
  if (size) std::memcpy(text, record->extracted, size);
  const DWORD encoding = EncodingOf(words);
  // Size and text are passed by address, so what follows must use their values after this call,
  // not the extracted length.
  const DWORD format = DecodeTextByFlags(&size, &text, encoding);
  // The wide form is taken when "utf-16" stands without the other two encodings; "utf-16, ansi"
  // goes out as a text. The size is in bytes, so 10 bytes become a string of 5 characters.
  if ((encoding & 4) && !(encoding & 1) && !(encoding & 2)) {
    BSTR wide = SysAllocStringLen(reinterpret_cast<const WCHAR*>(text), size / 2);
    ZELReturnDataAddBSTR(answer, u"Content", wide);
    SysFreeString(wide);
  } else {
    ZELReturnDataAddString(answer, u"Content", text);
  }
  ZELReturnDataAddUInt(answer, u"ContentLenght", size);
  ZELReturnDataAddUInt(answer, u"ContentFormat", format);
  HeapFreeExt(text);
}

HRESULT GetData(CZELDispatchEx* object, const char* pattern, const char* words, VARIANT* result) {
  ZELPACKAGE* record = DataOf(object)->record;
  if (!ZELPackageLoadBody(record)) return AnswerCode(result, object, ZELPKG_EXTRACT_ERROR_READ);
  // The same word list serves twice: OptionsOf picks the extraction options from it here, and
  // AddContent the encoding afterwards. Extraction runs even when script ignores the result.
  const int code = Extract(object, nullptr, pattern, "*", nullptr, OptionsOf(words, record));
  if (!result) {
    FreeExtracted(record);
    return S_OK;
  }
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, static_cast<DWORD>(code), 0, 0xFFFFFFFF, 1);
  // Content is added just for code 0; after a failure the answer carries the error code without a
  // "Content" value. The buffer may be freed afterwards because AddContent works on its own copy.
  if (code == 0) AddContent(answer, record, words);
  FreeExtracted(record);
  return Answer(result, answer);
}

HRESULT GetInfo(CZELDispatchEx* object, VARIANT* result) {
  if (!result) return S_OK;
  PackageObject* data = DataOf(object);
  ZELPACKAGE* record = data->record;
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, 1, 1, 0xFFFFFFFF, 4);
  // The zeroed buffer supplies the terminator when the id fills its whole header field. The
  // field's width is the distance between the two offsets and must stay below 65.
  char uuid[65] = {};
  std::memcpy(uuid, record->header + ZELPKG_OFS_ID, ZELPKG_OFS_CUSTOM - ZELPKG_OFS_ID);
  // For the process package the record's own path is reported, since the object's path is merely
  // what the constructor was given.
  ZELReturnDataAddString(answer, u"FullPath", IsProcessPackage(record) ? record->path : data->path.c_str());
  ZELReturnDataAddString(answer, u"UUID", uuid);
  ZELReturnDataAddString(answer, u"Custom", record->customText);
  ZELReturnDataAddInt(answer, u"Version", static_cast<LONG>(ZELPackageHeaderDword(record, ZELPKG_OFS_VERSION)));
  ZELReturnDataAddInt(answer, u"Release", static_cast<LONG>(ZELPackageHeaderDword(record, ZELPKG_OFS_RELEASE)));
  ZELReturnDataAddInt(answer, u"Build", static_cast<LONG>(ZELPackageHeaderDword(record, ZELPKG_OFS_BUILD)));
  ZELReturnDataAddInt(answer, u"Type", ZELPackageType(record));
  ZELReturnDataAddUInt(answer, u"Flags", ZELPackageFlags(record));
  ZELReturnDataAddDouble(answer, u"FilesCount", static_cast<double>(ZELPackageEntryCount(record)));
  ZELReturnDataAddDouble(answer, u"FilesSize", ZELPackageTotalSize(record));
  return Answer(result, answer);
}

// Binds a package that the object created or opened (the process package stays unbound).
void Bind(CZELDispatchEx* object, ZELPACKAGE* record) {
  PackageObject* data = DataOf(object);
  // A null record is stored too, so a failed Create or Open leaves the object unbound and script
  // can try again.
  data->record = record;
  if (!record || IsProcessPackage(record)) return;
  record->owner = object->owner;
  // Kept without a reference: a counted one would keep the object alive through its own package,
  // and the destroy call that releases the package would not come.
  record->scriptObject = static_cast<IDispatchEx*>(object);
  // Copied at binding so that a handler set before Create or Open still hears of this package's
  // errors.
  record->errorCookie = data->errorCookie;
}

// Lets go of the object's package: closes and frees its own, only detaches the process package.
BOOL Unbind(CZELDispatchEx* object, DWORD flags) {
  PackageObject* data = DataOf(object);
  ZELPACKAGE* record = data->record;
  if (!record) return FALSE;
  if (IsProcessPackage(record)) {
    data->record = nullptr;
    return TRUE;
  }
  // If closing fails the record stays bound, so script can call Close again; it is deleted only
  // after a successful close.
  if (!ZELPackageClose(record, nullptr, flags)) return FALSE;
  ZELPackageRecordDelete(record);
  data->record = nullptr;
  return TRUE;
}

HRESULT ExtractMember(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  ZELPACKAGE* record = DataOf(object)->record;
  const UINT n = ZELArgumentCount(params);
  if (n < 1 || n > 5) return DISP_E_BADPARAMCOUNT;
  int code = 0;
  IDispatch* first = VariantGetDispatch(ZELArgument(params, 0));
  if (first) first->Release();  // the argument keeps it
  if (n == 5 && first) {
    // (package object, virtual path, entry pattern, password, words): this package's entries become
    // one entry of the virtual file system, when the given object holds the process package.
    CZELDispatchEx* other = ZELVariantToDispatchEx(ZELArgument(params, 0));
    // The class is checked before DataOf, because another class keeps a different record in its
    // user data and the cast would misread it.
    if (!ZELDispatchIsClass(other, u"ZELPackage") || !IsProcessPackage(DataOf(other)->record)) {
      code = ZELERROR_NOTACCEPTABLE;
    } else {
      ArgText virtualPath(params, 1), pattern(params, 2);
      code = Extract(object, nullptr, pattern.text, "*", nullptr, ZELPKG_EXTRACT_RECURSIVE);
      if (code == 0) {
        const char* path = virtualPath.text;
        const bool separated = path[0] == '\\' || path[0] == '/';
        // Exactly one separator is ensured: "a.txt" is joined to the root with a backslash, while
        // "\a.txt" and "/a.txt" are appended as they are.
        const std::string entry = std::string(ZELVFSRoot()) + (separated ? "" : "\\") + path;
        ZELVFSAddEntry(entry.c_str(), record->extracted, record->extractedLength);
      }
    }
  } else {
    // (destination [, pattern [, [re-wrap pattern,] [password,] words]])
    ArgPath destination(params, 0);
    ArgText pattern(params, 1);
    ArgText rewrap(params, 2);
    ArgText password(params, n == 5 ? 3 : 2);
    ArgText words(params, n - 1);
    // The argument count decides which of the texts read above have a meaning. Three are
    // (destination, pattern, words); four put the password at index 2 before the words; five put
    // the re-wrap pattern at 2 and the password at 3. A missing pattern or re-wrap pattern becomes
    // "*", a missing password null.
    code = Extract(object, destination.text, n >= 2 ? pattern.text : "*", n == 5 ? rewrap.text : "*",
                   n >= 4 ? password.text : nullptr, OptionsOf(n >= 3 ? words.text : nullptr, record));
  }
  FreeExtracted(record);
  return AnswerCode(result, object, static_cast<DWORD>(code));
}

HRESULT Construct(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  char* path = ZELVariantToFilePath(ZELArgument(params, 0));
  // Script's "new" on the prototype gives an instance with the same lookup and invoke routines.
  // The create call of ZELPackageInvoke must have run by the time this returns, since the next
  // line already uses the record it allocates. The package itself is not touched before Create or
  // Open.
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  DataOf(object)->path = path ? path : "";
  HeapFreeExt(path);
  ZELSetObjectError(object, 0, 0, 0xFFFFFFFF, 1);
  return Answer(result, object);
}

// Delivers an extraction error to the page of the package's owner window (see package.h).
DWORD DeliverExtractError(HWND window, const char* name, JSARRAY* arguments) {
  VARIANT answer;
  VariantInit(&answer);
  // The handler's return value is dropped; the extractor gets back the delivery's code.
  const DWORD code = ZELDeliverAPCEx(window, name, arguments, &answer, ZELAPC_ACTION | ZELAPC_KEEPINTERFACE, nullptr, 0,
                                     nullptr, nullptr);
  VariantClear(&answer);
  return code;
}

HRESULT Method(CZELDispatchEx* object, DISPID id, DISPPARAMS* params, VARIANT* result) {
  PackageObject* data = DataOf(object);
  ZELPACKAGE* record = data->record;
  const UINT n = ZELArgumentCount(params);
  // A wrong argument count fails as a COM error, which script sees as an exception. Later failures
  // return S_OK with a result object, so script has to look at its ErrorCode or Success.
  switch (id) {
    case kCreate: {
      if (n < 1 || n > 3) return DISP_E_BADPARAMCOUNT;
      if (record) return AnswerCode(result, object, ZELERROR_ALREADYEXISTS);
      // Arguments are counted from the end, as the flags are always last: (flags), (password,
      // flags) or (type, password, flags). Without a type the package is a multiple one.
      ArgText password(params, n - 2);
      const DWORD flags = static_cast<DWORD>(ArgInt(params, n - 1));
      const int type = n == 3 ? ArgInt(params, 0) : ZELPKG_MULTIPLE;
      ZELPACKAGE* created = ZELPackageCreate(flags, data->path.c_str(), type, n >= 2 ? password.text : nullptr);
      Bind(object, created);
      return AnswerBool(result, object, created != nullptr);
    }
    case kOpen: {
      if (n < 1 || n > 2) return DISP_E_BADPARAMCOUNT;
      // An object holds one package at a time, so script must Close before it opens or creates
      // again; otherwise the bound record would be lost.
      if (record) return AnswerCode(result, object, ZELERROR_ALREADYEXISTS);
      ArgText password(params, 0);
      // The body stays in the file until something needs it whole: extraction to a folder reads it as
      // a stream, so a large package costs the stream's buffers, not its size. It is checked through
      // now, so that a damaged package is refused here as before and nothing of it is extracted.
      ZELPACKAGE* opened = ZELPackageOpenForExtraction(data->path.c_str(), password.text, nullptr,
                                                       n == 2 ? static_cast<DWORD>(ArgInt(params, 1)) : 0);
      if (opened && !ZELPackageCheckBody(opened)) {
        ZELPackageRecordDelete(opened);
        opened = nullptr;
      }
      Bind(object, opened);
      return AnswerBool(result, object, opened != nullptr);
    }
    case kClose:
      if (n > 1) return DISP_E_BADPARAMCOUNT;
      // Success is 0 both when nothing was bound and when the package could not be closed.
      return AnswerBool(result, object, Unbind(object, n == 1 ? static_cast<DWORD>(ArgInt(params, 0)) : 0));
    case kGetInfo:
      if (n > 1) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      return GetInfo(object, result);
    case kSetCustom: {
      if (n < 1 || n > 2) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      ArgText text(params, 0);
      // The limit counts bytes of the ANSI text, not characters of the script string.
      if (std::strlen(text.text) > 64) return AnswerCode(result, object, ZELERROR_OUTOFRANGE);
      if (!ZELPackageLoadBody(record)) return AnswerBool(result, object, FALSE);
      // The whole field is cleared first so that a shorter text leaves no tail: "abc" over
      // "abcdef" must not read "abcdef".
      std::memset(record->customText, 0, sizeof record->customText);
      std::memcpy(record->customText, text.text, std::strlen(text.text));
      record->modified = TRUE;
      return AnswerBool(result, object, TRUE);
    }
    case kSetPassword:
      // A password change is not offered: the call is accepted and changes nothing.
      if (n < 2 || n > 3) return DISP_E_BADPARAMCOUNT;
      if (record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      return AnswerBool(result, object, FALSE);
    case kAddData: {
      if (n != 4) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      if (!ZELPackageLoadBody(record)) return AnswerBool(result, object, FALSE);
      ArgText name(params, 0), type(params, 1), content(params, 2);
      // The length is taken with strlen, so the content ends at its first zero byte.
      return AnswerBool(
          result, object,
          ZELPackageAddData(record, name.text, type.text, content.text, static_cast<DWORD>(std::strlen(content.text))));
    }
    case kAddFile: {
      if (n != 3) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      if (!ZELPackageLoadBody(record)) return AnswerBool(result, object, FALSE);
      ArgText name(params, 0);
      ArgPath source(params, 1);
      return AnswerBool(result, object, ZELPackageAddFile(record, name.text, source.text));
    }
    case kAddFolder: {
      if (n != 4) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      if (!ZELPackageLoadBody(record)) return AnswerBool(result, object, FALSE);
      ArgText name(params, 0), pattern(params, 2);
      ArgPath source(params, 1);
      // Just the lowest bit of the fourth argument counts, the one script knows as
      // ZELPKG_FOLDER_RECURSIVE.
      return AnswerBool(result, object,
                        ZELPackageAddFolder(record, name.text, source.text, pattern.text, ArgInt(params, 3) & 1));
    }
    case kRemove: {
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      if (ZELPackageType(record) != ZELPKG_MULTIPLE) return AnswerCode(result, object, ZELERROR_NOTAPPLICABLE);
      if (!ZELPackageLoadBody(record)) return AnswerBool(result, object, FALSE);
      ArgText pattern(params, 0), words(params, 1);
      // Removal is a change with null bytes. Change with an empty direct text differs from it by
      // passing a non-null pointer with length 0.
      return AnswerBool(result, object,
                        ZELPackageChangeEntry(record, pattern.text, nullptr, 0, OptionsOf(words.text, record)) == 0);
    }
    case kChange: {
      if (n != 3) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      if (ZELPackageType(record) != ZELPKG_MULTIPLE) return AnswerCode(result, object, ZELERROR_NOTAPPLICABLE);
      if (!ZELPackageLoadBody(record)) return AnswerBool(result, object, FALSE);
      ArgText pattern(params, 0), content(params, 1), words(params, 2);
      const BYTE* bytes = reinterpret_cast<const BYTE*>(content.text);
      LONG length = static_cast<LONG>(std::strlen(content.text));
      BYTE* file = nullptr;
      // The second argument has two readings: with the word "directcontent" it is the new content
      // itself, otherwise the path of a file to read.
      if (!FindListToken(words.text, "directcontent", FALSE)) {
        const ArgPath source(params, 1);
        // A negative length is refused because the cast to DWORD below would turn -1 into
        // 0xFFFFFFFF bytes.
        if (!ReadFileToBuffer(source.text, &file, &length) || length < 0) {
          HeapFreeExt(file);
          return AnswerBool(result, object, FALSE);
        }
        bytes = file;
      }
      const int code =
          ZELPackageChangeEntry(record, pattern.text, bytes, static_cast<DWORD>(length), OptionsOf(words.text, record));
      HeapFreeExt(file);
      return AnswerBool(result, object, code == 0);
    }
    case kGetData: {
      if (n < 1 || n > 2) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      ArgText pattern(params, 0), words(params, 1);
      return GetData(object, pattern.text, words.text, result);
    }
    case kGetContent: {
      if (n > 1) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      if (ZELPackageType(record) != ZELPKG_SINGLE) return AnswerCode(result, object, ZELERROR_NOTAPPLICABLE);
      ArgText words(params, 0);
      // A single package has one content and no entry to name, hence the "*" pattern.
      return GetData(object, "*", words.text, result);
    }
    case kSetContent: {
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      if (!record) return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      if (ZELPackageType(record) != ZELPKG_SINGLE) return AnswerCode(result, object, ZELERROR_NOTAPPLICABLE);
      if (!ZELPackageLoadBody(record)) return AnswerBool(result, object, FALSE);
      ArgText text(params, 0);
      const bool onFile = (ZELPackageFlags(record) & ZELPKG_FILEBACKED) != 0;
      // A file-backed package has its header in front of the data, so writing starts behind it;
      // one in memory starts at 0. Truncating before the write keeps the end of a longer old
      // content from surviving, and the && chain stops at the first step that fails.
      const BOOL ok = ZELPackageSetPosition(record, onFile ? ZELPKG_HEADER_SIZE : 0) && ZELPackageTruncate(record) &&
                      ZELPackageWriteData(static_cast<DWORD>(std::strlen(text.text)), record, text.text);
      return AnswerBool(result, object, ok);
    }
    case kExtract:
      // ExtractMember uses the record without testing it, so the unbound case is settled here,
      // with the same count check first to keep the order of errors alike.
      if (!record) {
        if (n < 1 || n > 5) return DISP_E_BADPARAMCOUNT;
        return AnswerCode(result, object, ZELERROR_NOTPREPARED);
      }
      return ExtractMember(object, params, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

// The two content types are texts instead of numbers, matching AddData, which reads its type
// argument as a text.
const ZELScriptConstant kZELPackageConstants[] = {
    {u"ZELPKG_TYPE_SINGLE", 0, nullptr},
    {u"ZELPKG_TYPE_MULTIPLE", 1, nullptr},
    {u"ZELPKG_COMPRESS", 2, nullptr},
    {u"ZELPKG_ENCRYPT", 4, nullptr},
    {u"ZELPKG_TAGGED", 8, nullptr},
    {u"ZELPKG_ENSUREZELRULES", 0x20000000, nullptr},
    {u"ZELPKG_CONTENT_TYPE_FOLDER", 0, u"0"},
    {u"ZELPKG_CONTENT_TYPE_FILE", 0, u"1"},
    {u"ZELPKG_FOLDER_RECURSIVE", 1, nullptr},
    {u"ZELPKG_EXTRACT_EXECUTE", 1, nullptr},
    {u"ZELPKG_EXTRACT_ROOT", 2, nullptr},
    {u"ZELPKG_EXTRACT_RAW_VFS", 4, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_NOERROR", 0, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_OPENTAG", 1, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_CLOSETAG", 2, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_RELATIVEPATH", 3, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_PARSEDIRECTIVES", 4, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_CREATEFOLDER", 5, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_CONTENTLENGTH", 6, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_ALLOCATEMEMORY", 7, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_READDATA", 8, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_PREPAREDATA", 9, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_SKIPDATA", 10, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_WRITEDATA", 11, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_LOCATEREFERENCE", 12, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_OPENREFERENCEDATA", 13, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_READREFERENCEDATA", 14, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_PARSEREFERENCE", 15, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_INVALIDTARGETFILE", 16, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_INVALIDFILE", 17, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_UNABLETOEXECUTE", 18, nullptr},
    {u"ZELPKG_EXTRACT_ERROR_CREATEFILE", 19, nullptr},
};
const size_t kZELPackageConstantCount = sizeof kZELPackageConstants / sizeof kZELPackageConstants[0];

HRESULT ZELPackageGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  return ZELDispatchGetDispID(object, name, id);
}

HRESULT ZELPackageInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    // Registered again with each new object; it is the same function each time, so repeating it
    // changes nothing.
    ZELSetPackageErrorDelivery(DeliverExtractError);
    object->userData = HeapNew<PackageObject>();
    for (const MemberRow& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, m.kind);
    return S_OK;
  }
  PackageObject* data = DataOf(object);
  if (object->callState & ZELCALL_DESTROY) {
    if (data) {
      // A successful Unbind leaves the record null. If closing failed, the next line still frees
      // the record, as the object is going away; the process package never gets that far, because
      // Unbind just detaches it.
      Unbind(object, 0);
      if (data->record) ZELPackageRecordDelete(data->record);
      // Revoked after the package is gone, since its record carries the same cookie and closing
      // could still use it.
      if (data->errorCookie) GITRevokeInterface(data->errorCookie);
      HeapDelete(data);
    }
    object->userData = nullptr;
    return S_OK;
  }
  if (!data) return DISP_E_MEMBERNOTFOUND;
  // Handled before the member checks, because a construct call is aimed at the object itself and
  // not at a listed method.
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  if (id == kOnExtractError) {
    if (flags & DISPATCH_PROPERTYPUT) {
      if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
      IDispatch* function = VariantGetDispatch(&params->rgvarg[0]);
      if (data->errorCookie) GITRevokeInterface(data->errorCookie);
      // A value that is not an object clears the handler with cookie 0. The local reference can be
      // released below because the interface table keeps its own.
      data->errorCookie = function ? GITRegisterUnknown(function) : 0;
      if (function) function->Release();
      // A bound package would otherwise keep the cookie just revoked. The process package is left
      // alone, as Extract lends it the cookie for each extraction.
      if (data->record && !IsProcessPackage(data->record)) data->record->errorCookie = data->errorCookie;
      return S_OK;
    }
    if (flags & DISPATCH_PROPERTYGET) {
      IDispatch* function = data->errorCookie ? QueryIDispatch(data->errorCookie) : nullptr;
      // With no handler set the result is left untouched and the read still succeeds.
      if (function && result) {
        VariantClear(result);
        VariantFromDispatch(result, function);
      }
      if (function) function->Release();
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  bool known = false;
  for (const MemberRow& m : kMembers) known = known || m.id == id;
  // Reading a method as a property, without calling it, is refused here as an unknown member.
  if (!known || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return Method(object, id, params, result);
}
