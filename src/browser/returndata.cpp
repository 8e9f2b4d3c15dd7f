/*
 * Builds and serves script result objects whose members carry native values or native functions.
 * The typed add functions turn their argument into a VARIANT, and AddValue moves it into a fresh
 * record; variants to be copied and methods build their record directly. AddRecord then hangs the
 * record on the object's member list under the list's lock. ZELReturnInvoke later looks the record
 * up by id under the same lock and either copies the value out or calls the stored function.
 */
#include "browser/returndata.h"

#include <cstring>

#include "base/helpers.h"
#include "base/variants.h"

ZELReturnData* ZELReturnDataCreate(const VARIANT* value) {
  auto* record = static_cast<ZELReturnData*>(HeapAllocExt(sizeof(ZELReturnData)));
  std::strcpy(record->tag, ZELRETURNDATA_TAG);
  // VariantCopy clears its destination first, so the value must be a valid empty VARIANT before
  // the copy; raw heap bytes could be taken for a string to free.
  VariantInit(&record->value);
  if (value) VariantCopy(&record->value, value);
  return record;
}

void ZELReturnDataFree(ZELReturnData* record) {
  if (!record) return;
  VariantClear(&record->value);
  // The tag's first character turns from '+' to '-' just before the block is released, which tells
  // a freed record from a live one in memory.
  record->tag[0] = '-';
  HeapFreeExt(record);
}

CZELDispatchEx* ZELCreateReturnObject(HWND owner, DWORD value, DWORD expected, DWORD systemCode, DWORD rule) {
  CZELDispatchEx* object =
      CZELDispatchEx::Create(u"ZELReturn", owner, ZELDispatchForwardGetDispID, ZELReturnInvoke, ZELDISPATCH_INSTANCE);
  ZELSetObjectError(object, value, expected, systemCode, rule);
  return object;
}

namespace {

// Adds the record as a method member with a new id of the object's list.
BOOL AddRecord(CZELDispatchEx* object, const WCHAR* name, ZELReturnData* record) {
  // The record is owned from here on: without an object or a name it is freed, so callers never
  // release it themselves, and the answer is still TRUE.
  if (!object || !name || !*name) {
    ZELReturnDataFree(record);
    return TRUE;
  }
  ZELMemberList& list = *object->Members();
  // Id, member and record are set under one lock, so ZELReturnInvoke cannot find the member before
  // its record is attached.
  list.Lock();
  const DISPID id = list.NewId();
  ZELMember* member = list.Add(name, id, ZELMEMBER_METHOD, (object->flags & ZELDISPATCH_NUMERIC) != 0);
  member->data = record;
  list.Unlock();
  return TRUE;
}

// The record takes the value over (it is left empty), so a long text is not copied again.
BOOL AddValue(CZELDispatchEx* object, const WCHAR* name, VARIANT* value) {
  ZELReturnData* record = ZELReturnDataCreate(nullptr);
  record->value = *value;
  // VariantInit only marks the source empty. VariantClear would free the string or object that the
  // record now points to.
  VariantInit(value);
  return AddRecord(object, name, record);
}

}  // namespace

BOOL ZELReturnDataAddInt(CZELDispatchEx* object, const WCHAR* name, LONG value) {
  VARIANT v;
  VariantFromInt(&v, value);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddUInt(CZELDispatchEx* object, const WCHAR* name, ULONG value) {
  VARIANT v;
  VariantFromUInt(&v, value);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddDouble(CZELDispatchEx* object, const WCHAR* name, double value) {
  VARIANT v;
  VariantFromDouble(&v, value);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddBool(CZELDispatchEx* object, const WCHAR* name, BOOL value) {
  VARIANT v;
  VariantFromBool(&v, value);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddString(CZELDispatchEx* object, const WCHAR* name, const char* value) {
  VARIANT v;
  VariantFromAnsi(&v, value);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddBSTR(CZELDispatchEx* object, const WCHAR* name, const WCHAR* value) {
  VARIANT v;
  VariantFromWide(&v, value);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddNull(CZELDispatchEx* object, const WCHAR* name) {
  VARIANT v;
  VariantSetNull(&v);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddObject(CZELDispatchEx* object, const WCHAR* name, IDispatch* value) {
  VARIANT v;
  VariantFromDispatch(&v, value);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddVariant(CZELDispatchEx* object, const WCHAR* name, const VARIANT* value) {
  return AddRecord(object, name, ZELReturnDataCreate(value));
}

BOOL ZELReturnDataTakeVariant(CZELDispatchEx* object, const WCHAR* name, VARIANT* value) {
  return AddValue(object, name, value);
}

BOOL ZELReturnDataAddArray(CZELDispatchEx* object, const WCHAR* name, JSARRAY* value) {
  VARIANT v;
  VariantInit(&v);
  JSArrayToSafeArray(value, &v);
  return AddValue(object, name, &v);
}

BOOL ZELReturnDataAddDateTime(CZELDispatchEx* object, const WCHAR* name, DWORD low, DWORD high) {
  // The low half comes first here, while ZELReturnDataAddFileSize takes the high half first;
  // swapped halves would compile without complaint.
  const FILETIME time{low, high};
  char text[64];
  FileTimeToText(TRUE, &time, text);
  return ZELReturnDataAddString(object, name, text);
}

BOOL ZELReturnDataAddFileSize(CZELDispatchEx* object, DWORD high, DWORD low) {
  VARIANT v;
  VariantFromUInt64(&v, low, high);
  return AddValue(object, u"CacheLocalFileSize", &v);
}

BOOL ZELReturnDataAddMethod(CZELDispatchEx* object, const WCHAR* name, ZELReturnMethod method, void* userData) {
  ZELReturnData* record = ZELReturnDataCreate(nullptr);
  record->methodFlag = 1;
  record->method = method;
  // The pointer is stored as it is and ZELReturnDataFree does not release it, so it must stay
  // valid as long as the member can be called.
  record->userData = userData;
  return AddRecord(object, name, record);
}

HRESULT ZELReturnInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, IServiceProvider*) {
  // The records belong to the member list, which frees them with the object.
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_EXCEPTION;
  // Property puts normally bring no result and end here; one that does bring a result matches
  // neither branch below and gets the same answer.
  if (!result) return DISP_E_MEMBERNOTFOUND;
  ZELMemberList& list = *object->Members();
  list.Lock();
  ZELMember* member = list.FindById(id);
  ZELReturnData* record = member && !(member->kind & ZELMEMBER_DELETED) ? member->data : nullptr;
  HRESULT hr = DISP_E_MEMBERNOTFOUND;
  ZELReturnMethod method = nullptr;
  void* userData = nullptr;
  // The flags are compared whole: a call with method and get combined (1 | 2 = 3) matches neither
  // branch.
  if (record && flags == DISPATCH_METHOD && (record->methodFlag & 1)) {
    method = record->method;
    userData = record->userData;
  } else if (record && flags == DISPATCH_PROPERTYGET) {
    VariantClear(result);
    hr = VariantCopy(result, &record->value);
  }
  list.Unlock();
  // The function runs after the unlock, on pointers copied out under the lock, so it may use the
  // member list itself and does not depend on the record still being there.
  if (method) hr = method(object, userData, params, result);
  return hr;
}
