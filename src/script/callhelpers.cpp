#include "script/callhelpers.h"

#include <cstring>

#include "base/variants.h"
#include "package/helpers.h"
#include "package/package.h"

BOOL PrepareCipherKey(char* key, DWORD* mode, DWORD flags) {
  if (!key || strnlen(key, kCipherKeyMaxLength + 1) > kCipherKeyMaxLength) return FALSE;
  if (mode) *mode = (flags & kCipherKeyNoMode) ? 0 : 1;
  if ((flags & kCipherKeyApplication) || !*key) ZELGetInternalKey(key, 0);
  return *key ? TRUE : FALSE;
}

BOOL JSArrayPushDateTime(JSARRAY* array, DWORD low, DWORD high, BOOL local) {
  VARIANT text;
  VariantFromDateTime(&text, local, low, high);
  JSArrayPushVariant(array, &text);
  VariantClear(&text);
  return TRUE;
}
