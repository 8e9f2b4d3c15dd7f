/*
 * Turns a format text and its variadic values into script argument containers, and adds two small
 * helpers for base64 sizes and key memory. Both container modes share one letter-to-variant
 * conversion. It draws from a single va_list passed by pointer, so a value taken for one letter is
 * gone before the next letter is handled. One mode fills preallocated slots by index; the other
 * appends through a temporary variant.
 */
#include "base/scriptargs.h"

#include <string.h>

#include <cstdarg>

#include "base/crypto.h"
#include "base/heap.h"
#include "base/listvalues.h"
#include "base/variants.h"

namespace {

// One item of a VariantArray from the letter's value.
void MakeVariant(VARIANT* item, char letter, va_list* values) {
  switch (letter) {
    case 'b':
      // A bool passed through an ellipsis is promoted to int, so it has to be read as one.
      VariantFromBool(item, va_arg(*values, int) != 0);
      break;
    case 'd':
    case 'i':
      VariantFromInt(item, va_arg(*values, int));
      break;
    case 'g':
      VariantFromDouble(item, va_arg(*values, double));
      break;
    case 'n':
      VariantSetNull(item);
      break;
    case 'o':
      if (IDispatch* object = va_arg(*values, IDispatch*)) {
        VariantFromDispatch(item, object);
      } else {
        VariantSetNull(item);
      }
      break;
    case 'r':
      VariantFromVariantRef(item, va_arg(*values, VARIANT*));
      break;
    case 's':
      VariantFromAnsi(item, va_arg(*values, const char*));
      break;
    case 'u':
      VariantFromUInt(item, va_arg(*values, unsigned));
      break;
    case 'v':
      VariantInitCopy(item, va_arg(*values, const VARIANT*));
      break;
    case 'w':
      VariantFromWide(item, va_arg(*values, const WCHAR*));
      break;
    default:
      break;
  }
}

// Appends the letter's value; an unknown letter appends nothing and takes no value.
void PushValue(JSARRAY* array, char letter, va_list* values) {
  // strchr also finds the terminator of its text, so a zero letter needs its own test.
  if (!letter || !strchr("bdignorsuvw", letter)) return;
  VARIANT item;
  VariantInit(&item);
  MakeVariant(&item, letter, values);
  JSArrayPushVariant(array, &item);
  VariantClear(&item);
}

}  // namespace

void* ZELMakeArguments(int mode, const char* format, ...) {
  if (mode != 0 && mode != 1) return nullptr;
  if (!format) format = "";
  const bool reversed = *format == '<';
  if (reversed) ++format;
  va_list values;
  va_start(values, format);
  void* made = nullptr;
  if (mode == 0) {
    auto* array = HeapNew<VariantArray>();
    const LONG count = static_cast<LONG>(strlen(format));
    if (count) {
      array->items = static_cast<VARIANT*>(HeapAllocExt(sizeof(VARIANT) * count));
      // Initialised before the filling, because MakeVariant leaves the slot of an unknown letter
      // untouched.
      for (LONG i = 0; i < count; ++i) VariantInit(&array->items[i]);
    }
    array->count = count;
    // Values are taken in format order either way; only the slot is mirrored. With "<sd", s goes
    // to slot 1 and d to slot 0.
    for (LONG i = 0; i < count; ++i) MakeVariant(&array->items[reversed ? count - 1 - i : i], format[i], &values);
    made = array;
  } else {
    auto* array = static_cast<JSARRAY*>(HeapAllocExt(sizeof(JSARRAY)));
    JSArrayInit(array);
    for (const char* letter = format; *letter; ++letter) PushValue(array, *letter, &values);
    made = array;
  }
  va_end(values);
  return made;
}

DWORD Base64EncodedLength(DWORD count, DWORD flags) {
  // For 58 bytes: 60 / 3 * 4 = 80 characters; with line breaks 80 + 80 / 76 * 2 + 1 = 83.
  const DWORD length = (count + 2) / 3 * 4;
  return (flags & BASE64_LINE_BREAKS) ? length + length / 76 * 2 + 1 : length;
}

BOOL SecureHeapFree(DWORD length, void* block, BOOL wipe) {
  if (!block) return FALSE;
  // Not optimised away, though the block is freed right after.
  if (wipe) explicit_bzero(block, length);
  HeapFreeExt(block);
  return TRUE;
}
