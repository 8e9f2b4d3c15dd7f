/*
 * Gathers independent helpers for script objects: record checks, a pause, state words, list
 * lookup, result properties and container names. They share no state and need no order among
 * themselves. Most answer missing input with a harmless value, such as -1, FALSE or a null
 * property, before touching anything else.
 */
#include "net/scriptsupport.h"

#include <platform/clock.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <cstdio>
#include <cstring>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/lockedlist.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/renderer.h"
#include "browser/returndata.h"

BOOL IsReturnDataRecord(const void* record) {
  // The order matters: the tag is read only after the block has proved to be valid memory.
  return record && IsValidMemoryBlock(record, 100) && CheckTag(ZELRETURNDATA_TAG, record);
}

BOOL SleepUntilKey(DWORD milliseconds, int virtualKey) {
  const DWORD start = GetTickCount();
  while (TickCountSince(start) < milliseconds) {
    // The high bit means that the key is down at this moment.
    if (virtualKey && (GetAsyncKeyState(virtualKey) & 0x8000)) break;
    Sleep(10);
  }
  return TRUE;
}

BOOL ZELRadioStateText(char* text, size_t capacity, const DWORD* streamState) {
  if (!text || !streamState) return TRUE;
  for (auto [bit, word] : {std::pair{1u, " loaded "}, std::pair{2u, " playing "}, std::pair{4u, " paused "}}) {
    // The strict comparison leaves room for the terminator: with capacity 10, " loaded " (8) fits
    // an empty text, but " paused " would make 16 and is skipped.
    if ((*streamState & bit) && std::strlen(text) + std::strlen(word) < capacity) std::strcat(text, word);
  }
  StrCollapseDoubled(' ', text);
  return TRUE;
}

LONG ZELListIndexFromVariant(LockedList* list, const VARIANT* value) {
  if (!list || !value) return -1;
  const VARIANT* v = value;
  while (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  if (IsBstrVarType(v->vt)) {
    const WCHAR* key = v->bstrVal;
    if (!key || !*key) return -1;
    return (list->flags & LL_SORTED) ? LockedListFindSortedWideText(key, list, TRUE)
                                     : LockedListFindWideText(key, list, TRUE);
  }
  // The number is not compared with the list's size; that is left to the caller.
  if (IsNumericVarType(v->vt)) return VariantToInt(*v);
  return -1;
}

BOOL ZELReturnDataAddByteArray(CZELDispatchEx* result, const WCHAR* name, SAFEARRAY* bytes) {
  if (!bytes) return ZELReturnDataAddNull(result, name);
  // The variant only borrows the caller's array, so it must not be cleared here: VariantClear
  // would destroy that array.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = bytes;
  return ZELReturnDataAddVariant(result, name, &value);  // the member keeps a copy
}

BOOL ZELReturnDataAddHexText(CZELDispatchEx* result, const WCHAR* name, const char* prefix, DWORD number) {
  char text[32];
  // At most 20 prefix characters and 8 digits, so 28 fit the buffer; "0x" and 255 give "0xff".
  std::snprintf(text, sizeof(text), "%.20s%x", prefix ? prefix : "", number);
  return ZELReturnDataAddString(result, name, text);
}

BOOL ZELContainerGetName(const ZELBASECONTAINER* container, char* name) {
  if (!container || !name) return FALSE;
  // The container's own name is the default, replaced below only when a usable page name was
  // converted in a separate buffer.
  std::snprintf(name, kContainerNameSize, "%s", container->name ? container->name : "");
  if (IHTMLWindow2* window = ZELGetBrowserPageWindow(container)) {
    BSTR text = nullptr;
    char pageName[kContainerNameSize];
    // A page name too long for the text leaves the container's own.
    if (SUCCEEDED(window->get_name(&text)) && text && text[0] && WideToAnsiBuffer(kContainerNameSize, text, pageName)[0])
      std::memcpy(name, pageName, kContainerNameSize);
    SysFreeString(text);
    window->Release();
  }
  return TRUE;
}
