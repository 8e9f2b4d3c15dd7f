// Element, window and text helpers of the behaviors (see elementhelpers.h).
#include "behaviors/elementhelpers.h"

#include <platform/controls.h>
#include <platform/files.h>
#include <platform/ole.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/lookups.h"
#include "browser/renderer.h"
#include "html/exdisp.h"
#include "paint/drawing.h"
#include "windows/skinstate.h"

namespace {

// getAttribute(name, flags) into `value`; TRUE when the element has the attribute.
BOOL ReadAttribute(IHTMLElement* element, const WCHAR* name, LONG flags, VARIANT* value) {
  // The variant is initialised before the first return, so it is valid on every path. Only after
  // TRUE does the caller hold a value that it must clear.
  VariantInit(value);
  if (!element || !name) return FALSE;
  BSTR text = SysAllocString(name);
  const HRESULT hr = element->getAttribute(text, flags, value);
  SysFreeString(text);
  // The engine can succeed and still hand back a null or empty variant for an attribute that is
  // not there, so both count as absent.
  if (FAILED(hr) || value->vt == VT_NULL || value->vt == VT_EMPTY) {
    VariantClear(value);
    return FALSE;
  }
  return TRUE;
}

// The `checked` of the element's input; -1 when the element is no input.
int InputChecked(IHTMLElement* element) {
  // Three answers: 1 checked, 0 unchecked, -1 unknown. A failed read of the property is -1 as
  // well, so callers leave the skin alone instead of showing it unchecked. The input's type is not
  // looked at.
  if (!element) return -1;
  IHTMLInputElement* input = nullptr;
  if (FAILED(element->QueryInterface(IID_IHTMLInputElement, reinterpret_cast<void**>(&input))) || !input) return -1;
  VARIANT_BOOL checked = VARIANT_FALSE;
  const HRESULT hr = input->get_checked(&checked);
  input->Release();
  if (FAILED(hr)) return -1;
  return checked != VARIANT_FALSE ? 1 : 0;
}

}  // namespace

// A null element answers 0 and not `fallback`; the fallback serves only an element that lacks the
// attribute.
LONG GetElementAttributeInt(IHTMLElement* element, LONG fallback, BOOL* found, const WCHAR* name) {
  if (found) *found = FALSE;
  if (!element) return 0;
  VARIANT value;
  if (!ReadAttribute(element, name, 1, &value)) return fallback;
  if (found) *found = TRUE;
  const LONG number = VariantToInt(value);
  VariantClear(&value);
  return number;
}

char* GetElementAttributeText(BOOL* found, IHTMLElement* element, const WCHAR* name) {
  if (found) *found = FALSE;
  VARIANT value;
  if (!ReadAttribute(element, name, 2, &value)) return nullptr;
  // `found` reports that the attribute exists and is set before the conversion to text, so it says
  // nothing about the text's content.
  if (found) *found = TRUE;
  char* text = VariantToAnsiAlloc(value, 0);
  VariantClear(&value);
  return text;
}

// Works in two ways. Without `out` it peeks and the cursor keeps its text; with `out` it takes, so
// a second call starts again from `fallback`.
char* TakeCachedText(const char* fallback, char** cursor, char* out, size_t outSize) {
  if (!cursor) return nullptr;
  if (IsStrEmpty(*cursor)) {
    // The old block is freed before the pointer is overwritten, as an empty text may still be an
    // allocated one.
    HeapFreeExt(*cursor);
    *cursor = fallback ? StrDupExt(fallback) : nullptr;
  }
  if (!out) return *cursor;
  if (outSize > 0) {
    out[0] = '\0';
    if (*cursor) {
      // Room is kept for the NUL: with `outSize` 8, a text of ten bytes is cut to seven. The cut
      // counts bytes, not characters. With `outSize` 0 nothing is written, yet the cached text is
      // still given up below.
      const size_t length = std::min(std::strlen(*cursor), outSize - 1);
      std::memcpy(out, *cursor, length);
      out[length] = '\0';
    }
  }
  HeapFreeExt(*cursor);
  *cursor = nullptr;
  return out;
}

// An element that is no input leaves the skin as it is, and a null skin still gets the answer.
BOOL ZELReadCheckedState(IHTMLElement* element, ZELBASESKIN* skin) {
  const int checked = InputChecked(element);
  if (checked < 0) return FALSE;
  if (skin) skin->layers[1].visible = checked;
  return checked;
}

// The unchecked side tests for an empty state name, not for the word "default", so a skin without
// a state name counts as already showing its default.
BOOL ZELSkinStateFromChecked(IHTMLElement* element, ZELBASESKIN* skin) {
  const int checked = InputChecked(element);
  if (checked < 0) return FALSE;
  // Read again at every paint: a state already shown is left alone, so its prepared pieces stay.
  if (skin && (checked ? skin->stateName != "selected" : !skin->stateName.empty()))
    ZELSkinSetState(skin, checked ? "selected" : "default");
  return checked;
}

BOOL ZELElementTakeFocus(IHTMLElement* element) {
  if (!element) return FALSE;
  // The computed style is asked only when the attribute is missing, so an attribute of "off" wins
  // over a style of "on".
  HeapBlockPtr<char> unselectable(GetElementAttributeText(nullptr, element, u"unselectable"));
  if (!unselectable) unselectable.reset(ZELGetElementStyleValue("current", element, u"unselectable"));
  if (unselectable && TextCompareNoCase(unselectable.get(), "ON") == 0) return FALSE;
  IHTMLElement2* second = nullptr;
  if (FAILED(element->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&second))) || !second) return FALSE;
  const HRESULT hr = second->focus();
  second->Release();
  return SUCCEEDED(hr);
}

// Works in place with a read and a write position. The write position never overtakes the read
// one, so no unread character is lost: removing '-' from "a-b-c" leaves "abc", while replacing it
// by '+' gives "a+b+c".
WCHAR* WideStrRemoveChar(WCHAR character, WCHAR replacement, WCHAR* text) {
  if (!text) return nullptr;
  WCHAR* to = text;
  for (const WCHAR* from = text; *from; ++from) {
    if (*from != character)
      *to++ = *from;
    else if (replacement)
      *to++ = replacement;
  }
  *to = 0;
  return text;
}

WCHAR* WideFormatAlloc(size_t extra, const WCHAR* format, ...) {
  if (!format) return nullptr;
  va_list args;
  va_start(args, format);
  const std::u16string text = WStdStringVFormat(format, args);
  va_end(args);
  // The size is in bytes, two per character, and the 4 leaves room for the terminator and one
  // more: 5 characters with `extra` 3 take 20 bytes. The copy below brings no NUL along; the
  // zeroed block supplies it.
  auto* out = static_cast<WCHAR*>(HeapAllocExt(2 * (extra + text.size()) + 4));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  return out;
}
