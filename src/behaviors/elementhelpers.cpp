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
  VariantInit(value);
  if (!element || !name) return FALSE;
  BSTR text = SysAllocString(name);
  const HRESULT hr = element->getAttribute(text, flags, value);
  SysFreeString(text);
  if (FAILED(hr) || value->vt == VT_NULL || value->vt == VT_EMPTY) {
    VariantClear(value);
    return FALSE;
  }
  return TRUE;
}

// The `checked` of the element's input; -1 when the element is no input.
int InputChecked(IHTMLElement* element) {
  if (!element) return -1;
  IHTMLInputElement* input = nullptr;
  if (FAILED(element->QueryInterface(IID_IHTMLInputElement, reinterpret_cast<void**>(&input))) || !input) return -1;
  VARIANT_BOOL checked = VARIANT_FALSE;
  const HRESULT hr = input->get_checked(&checked);
  input->Release();
  if (FAILED(hr)) return -1;
  return checked != VARIANT_FALSE ? 1 : 0;
}

// One list item: trimmed, one pair of enclosing quotes removed.
std::string TrimItem(std::string item) {
  std::vector<char> buffer(item.begin(), item.end());
  buffer.push_back('\0');
  StrTrim(buffer.data());
  StrTrimQuotes(buffer.data());
  StrTrim(buffer.data());
  return buffer.data();
}

// Splits at the commas outside double quotes.
std::vector<std::string> SplitOutsideQuotes(const char* list) {
  std::vector<std::string> items;
  std::string current;
  bool quoted = false;
  for (const char* p = list; *p; ++p) {
    if (*p == '"' && (p == list || p[-1] != '\\')) quoted = !quoted;
    if (*p == ',' && !quoted) {
      items.push_back(current);
      current.clear();
      continue;
    }
    current += *p;
  }
  items.push_back(current);
  return items;
}

}  // namespace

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
  if (found) *found = TRUE;
  char* text = VariantToAnsiAlloc(value, 0);
  VariantClear(&value);
  return text;
}

char* TakeCachedText(const char* fallback, char** cursor, char* out, size_t outSize) {
  if (!cursor) return nullptr;
  if (IsStrEmpty(*cursor)) {
    HeapFreeExt(*cursor);
    *cursor = fallback ? StrDupExt(fallback) : nullptr;
  }
  if (!out) return *cursor;
  if (outSize > 0) {
    out[0] = '\0';
    if (*cursor) {
      const size_t length = std::min(std::strlen(*cursor), outSize - 1);
      std::memcpy(out, *cursor, length);
      out[length] = '\0';
    }
  }
  HeapFreeExt(*cursor);
  *cursor = nullptr;
  return out;
}

BOOL ZELReadCheckedState(IHTMLElement* element, ZELBASESKIN* skin) {
  const int checked = InputChecked(element);
  if (checked < 0) return FALSE;
  if (skin) skin->layers[1].visible = checked;
  return checked;
}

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
  HeapBlockPtr<char> unselectable(GetElementAttributeText(nullptr, element, u"unselectable"));
  if (!unselectable) unselectable.reset(ZELGetElementStyleValue("current", element, u"unselectable"));
  if (unselectable && TextCompareNoCase(unselectable.get(), "ON") == 0) return FALSE;
  IHTMLElement2* second = nullptr;
  if (FAILED(element->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&second))) || !second) return FALSE;
  const HRESULT hr = second->focus();
  second->Release();
  return SUCCEEDED(hr);
}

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
  auto* out = static_cast<WCHAR*>(HeapAllocExt(2 * (extra + text.size()) + 4));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  return out;
}

LONG FillComboFromList(const char* list, HWND combo) {
  if (!combo || !list) return 0;
  std::string marked;
  bool hasMark = false;
  LONG widest = 0;
  HDC dc = GetDC(combo);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  for (const std::string& raw : SplitOutsideQuotes(list)) {
    std::string item = TrimItem(raw);
    // An item quoted in the list may carry its own ",true" mark.
    const int comma = FindFirstOfOutsideQuotes(",", item.c_str());
    if (comma >= 0) {
      const std::string flag = TrimItem(item.substr(static_cast<size_t>(comma) + 1));
      item = TrimItem(item.substr(0, static_cast<size_t>(comma)));
      if (TextCompareNoCase(flag.c_str(), "true") == 0) {
        marked = item;
        hasMark = true;
      }
    }
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    RECT box{0, 0, 0, 0};
    DrawTextA(dc, item.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE);
    widest = std::max<LONG>(widest, box.right - box.left);
  }
  SelectObject(dc, oldFont);
  ReleaseDC(combo, dc);
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  if (hasMark) {
    const LRESULT index =
        SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(marked.c_str()));
    if (index != CB_ERR) SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  const ZELSkinPtr skin = ZELGetWindowBlockSkin(combo);
  if (skin.IsSet()) widest += skin->frame.work.rect.left + skin->frame.work.rect.right;
  return widest;
}

HBITMAP ZELContainerSnapshot(const RECT* rect, LONG width, LONG height, const ZELContainerPtr& container) {
  if (width <= 0 || height <= 0 || !container.IsSet()) return nullptr;
  IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
  if (!browser) return nullptr;
  IViewObject* view = nullptr;
  browser->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view));
  browser->Release();
  if (!view) return nullptr;
  HDC windowDC = GetDC(container->window);
  HBITMAP bitmap = CreateCompatibleBitmapExt(height, windowDC, width);
  HDC memory = CreateCompatibleDC(windowDC);
  ReleaseDC(container->window, windowDC);
  if (bitmap && memory) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    const RECTL bounds = rect ? RECTL{rect->left, rect->top, rect->right, rect->bottom} : RECTL{0, 0, width, height};
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, memory, &bounds, nullptr, nullptr, 0);
    SelectObject(memory, old);
  }
  if (memory) DeleteDC(memory);
  view->Release();
  return bitmap;
}
