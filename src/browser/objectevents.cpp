/*
 * Adds the event members of native script objects and fires the handlers that page script stored
 * in their properties. Firing goes from the event name to the property's interface-table cookie,
 * and hands that cookie as a decimal text to ZELDeliverAPC, which runs the function on the
 * object's owner window. The array form packs its items into one variant and takes the same path.
 */
#include "browser/objectevents.h"

#include <platform/threads.h>

#include <cstdio>

#include "base/heap.h"
#include "base/variants.h"
#include "browser/delivery.h"

BOOL ZELEventTargetAddMethods(CZELDispatchEx* object) {
  ZELDispatchAddMember(u"RegisterEvent", object, DISPID_ZEL_REGISTEREVENT, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"AddEventListener", object, DISPID_ZEL_ADDEVENTLISTENER, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"RemoveEventListener", object, DISPID_ZEL_REMOVEEVENTLISTENER, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"FireEvent", object, DISPID_ZEL_FIREEVENT, ZELMEMBER_METHOD);
  return TRUE;
}

BOOL ZELEventTargetAddRegisterInterface(CZELDispatchEx* object) {
  return ZELDispatchAddMember(u"RegisterInterface", object, DISPID_ZEL_REGISTERINTERFACE, ZELMEMBER_METHOD);
}

DWORD ZELDispatchFireEvent(CZELDispatchEx* object, const WCHAR* eventName, VARIANT* argument, VARIANT* result,
                           DWORD flags) {
  DWORD cookie = 0;
  DISPID id = DISPID_UNKNOWN;
  // No cookie means no stored function. The argument is cleared here too, since the caller has
  // given it away on every path.
  if (!object || ZELDispatchGetDispID(object, eventName, &id) != S_OK ||
      !ZELDispatchGetExpando(object, eventName, nullptr, &cookie) || cookie == 0) {
    if (argument) VariantClear(argument);
    return 2;
  }
  // A 32-bit cookie has at most ten digits, so 16 bytes are enough; cookie 257 travels as "257".
  char name[16];
  std::snprintf(name, sizeof name, "%u", cookie);
  return ZELDeliverAPC(object->owner, name, nullptr, nullptr, argument, result, flags | 0x500, nullptr, 0, nullptr);
}

DWORD ZELDispatchFireEventArray(CZELDispatchEx* object, const WCHAR* eventName, JSARRAY* arguments, VARIANT* result,
                                DWORD flags) {
  VARIANT value;
  VariantInit(&value);
  if (arguments) JSArrayToSafeArray(arguments, &value);
  return ZELDispatchFireEvent(object, eventName, &value, result, flags | ZELAPC_ARRAY);
}

BOOL ZELArrayAppendDispatch(JSARRAY* array, IDispatch* object) {
  if (object) return JSArrayPushDispatch(array, object);
  return JSArrayPushNull(array);
}

char* ZELFormatProcessObjectName(const char* a, const char* b) {
  // Measuring with 0 instead of the process id is exact, because %08X writes eight digits for
  // either.
  const int n = std::snprintf(nullptr, 0, "ZELCC.%s.%08X.%s", a ? a : "", 0u, b ? b : "");
  auto* text = static_cast<char*>(HeapAllocExt(static_cast<SIZE_T>(n) + 1));
  std::snprintf(text, static_cast<size_t>(n) + 1, "ZELCC.%s.%08X.%s", a ? a : "", static_cast<unsigned>(GetCurrentProcessId()),
                b ? b : "");
  for (char* p = text; *p; ++p) {
    if (*p == '\\') *p = '-';
  }
  return text;
}
