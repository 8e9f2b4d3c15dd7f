/*
 * Converts values between the forms that script, the system and SQLite use, and makes and releases
 * the handles that go with them. Attribute words pass through one table read in either direction,
 * and the SQLite routines repeat a call that was answered busy. Nothing here keeps state between
 * calls, so the functions can be used in any order.
 */
#include "browser/nativesupport.h"

#include <platform/files.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <cstdio>

#include "base/variants.h"

namespace {

// Each row is {script bit, system bit}. Both converters walk this table, so a new row serves both
// directions. Script word 0x5 matches the rows 0x1 and 0x4 and gives FILE_ATTRIBUTE_NORMAL |
// FILE_ATTRIBUTE_READONLY.
constexpr DWORD kAttributeMap[][2] = {
    {0x1, FILE_ATTRIBUTE_NORMAL},    {0x2, FILE_ATTRIBUTE_ARCHIVE},
    {0x4, FILE_ATTRIBUTE_READONLY},  {0x8, FILE_ATTRIBUTE_HIDDEN},
    {0x10, FILE_ATTRIBUTE_SYSTEM},   {0x20, FILE_ATTRIBUTE_OFFLINE},
    {0x40, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED}, {0x80, FILE_ATTRIBUTE_TEMPORARY},
};

constexpr int kWideTextCapacity = 1024;

}  // namespace

DWORD ZELFileAttributesToNative(DWORD scriptAttributes) {
  DWORD native = 0;
  for (const auto& pair : kAttributeMap) {
    if (scriptAttributes & pair[0]) native |= pair[1];
  }
  return native;
}

DWORD ZELFileAttributesFromNative(DWORD nativeAttributes) {
  DWORD script = 0;
  for (const auto& pair : kAttributeMap) {
    if (nativeAttributes & pair[1]) script |= pair[0];
  }
  return script;
}

int ZELSQLiteClose(sqlite3** database) {
  if (database == nullptr) return 1;
  int result = sqlite3_close(*database);
  // SQLite answers busy while prepared statements are open. Passing a null statement fetches the
  // first one left, which is needed because a finalised statement can no longer serve as the
  // position to continue from.
  while (result == SQLITE_BUSY) {
    while (sqlite3_stmt* statement = sqlite3_next_stmt(*database, nullptr)) sqlite3_finalize(statement);
    result = sqlite3_close(*database);
  }
  *database = nullptr;
  return result;
}

int ZELSQLiteCreateFunction(sqlite3* database, void (*function)(sqlite3_context*, int, sqlite3_value**),
                            const char* name) {
  int result = SQLITE_BUSY;
  for (int attempt = 0; attempt < 11; ++attempt) {
    // The first attempt goes out without a wait, so a database that stays busy costs ten pauses,
    // about 100 ms.
    if (attempt > 0) Sleep(10);
    result = sqlite3_create_function_v2(database, name, 1, SQLITE_UTF8, nullptr, function, nullptr, nullptr,
                                        nullptr);
    if (result != SQLITE_BUSY) break;
  }
  return result;
}

BOOL ZELIsPredefinedRegistryRoot(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS ||
         key == HKEY_PERFORMANCE_DATA || key == HKEY_PERFORMANCE_TEXT || key == HKEY_PERFORMANCE_NLSTEXT ||
         key == HKEY_CURRENT_CONFIG || key == HKEY_DYN_DATA;
}

ZELTHUNKDATA* ZELThunkDataCreate(BOOL manualReset, const char* eventName) {
  auto* record = static_cast<ZELTHUNKDATA*>(HeapAllocExt(sizeof(ZELTHUNKDATA)));
  TaggedHeaderInit(record, "+ZELTHUNKDATA");
  record->event = CreateEventA(nullptr, manualReset, FALSE, eventName);
  if (record->event == nullptr) {
    HeapFreeExt(record);
    return nullptr;
  }
  return record;
}

void ZELThunkDataFree(ZELTHUNKDATA* record) {
  if (record == nullptr) return;
  if (record->event != nullptr) CloseHandle(record->event);
  HeapFreeExt(record);
}

WCHAR* ZELVariantToWideText(WCHAR* buffer, const VARIANT* value) {
  if (buffer == nullptr || value == nullptr) return buffer;
  if (value->vt == VT_BSTR) {
    int n = 0;
    if (value->bstrVal != nullptr) {
      // Stopping one short of the capacity leaves room for the terminator; a null BSTR copies
      // nothing and gives an empty text.
      for (; n < kWideTextCapacity - 1 && value->bstrVal[n] != 0; ++n) buffer[n] = value->bstrVal[n];
    }
    buffer[n] = 0;
  } else if (IsNumericVarType(value->vt)) {
    char digits[32];
    // The number comes out in hexadecimal: 255 becomes "ff" and -1 becomes "ffffffff".
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(VariantToInt(*value)));
    int n = 0;
    for (; digits[n] != 0; ++n) buffer[n] = static_cast<WCHAR>(digits[n]);
    buffer[n] = 0;
  }
  return buffer;
}
