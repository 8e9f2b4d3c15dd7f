// Calls into a ZELHTTP object (or one of its result objects) the way page script makes them.
#pragma once

#include <gtest/gtest.h>
#include <platform/oleauto.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/variants.h"
#include "browser/dispatchex.h"

namespace zelhttp_test {

// A script value: numbers, texts and booleans as the page would pass them.
struct Arg {
  VARIANT v;
  Arg(int n) { VariantFromInt(&v, n); }                    // NOLINT
  Arg(const char* text) { VariantFromAnsi(&v, text); }     // NOLINT
  Arg(const std::string& text) : Arg(text.c_str()) {}      // NOLINT
};

inline std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

class Object {
 public:
  explicit Object(CZELDispatchEx* object) : object_(object) {}
  Object(const Object&) = delete;
  Object(Object&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  ~Object() {
    if (object_) object_->Release();
  }
  CZELDispatchEx* get() const { return object_; }

  DISPID Id(const char16_t* name) const {
    BSTR text = SysAllocString(name);
    DISPID id = DISPID_UNKNOWN;
    object_->GetDispID(text, fdexNameCaseSensitive, &id);
    SysFreeString(text);
    return id;
  }

  // Calls a method; the result object (or nothing).
  Object Call(const char16_t* name, std::vector<Arg> args = {}) const {
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(S_OK, object_->InvokeEx(Id(name), 0, DISPATCH_METHOD, &params, &out, nullptr, nullptr)) << Narrow(name);
    for (VARIANT& v : reversed) VariantClear(&v);
    CZELDispatchEx* answer = out.vt == VT_DISPATCH ? QueryDispatchExObject(out.pdispVal) : nullptr;
    VariantClear(&out);
    return Object(answer);
  }

  void Put(const char16_t* name, Arg value) const {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value.v, &named, 1, 1};
    EXPECT_EQ(S_OK, object_->InvokeEx(Id(name), 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
    VariantClear(&value.v);
  }

  // A property as text ("<none>" when absent, numbers in decimal).
  std::string Get(const char16_t* name) const {
    const DISPID id = Id(name);
    if (id == DISPID_UNKNOWN) return "<none>";
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT out;
    VariantInit(&out);
    if (FAILED(object_->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr))) return "<error>";
    std::string text;
    if (out.vt == VT_BSTR) {
      text = Narrow(out.bstrVal);
    } else if (out.vt == VT_BOOL) {
      text = out.boolVal ? "true" : "false";
    } else if (out.vt == VT_NULL || out.vt == VT_EMPTY) {
      text = "<null>";
    } else if (out.vt == VT_UI4 || out.vt == VT_I4) {
      text = std::to_string(static_cast<int>(out.lVal));  // 32-bit values: -1 and 0xFFFFFFFF alike
    } else if (IsNumericVarType(out.vt)) {
      VARIANT copy;
      VariantInit(&copy);
      VariantChangeType(&copy, &out, 0, VT_R8);
      std::ostringstream s;
      s << copy.dblVal;
      text = s.str();
    } else if (out.vt == (VT_ARRAY | VT_VARIANT)) {
      LONG upper = -1;
      SafeArrayGetUBound(out.parray, 1, &upper);
      for (LONG i = 0; i <= upper; ++i) {
        VARIANT item;
        VariantInit(&item);
        SafeArrayGetElement(out.parray, &i, &item);
        text += (i ? "|" : "") + Narrow(item.vt == VT_BSTR ? item.bstrVal : nullptr);
        VariantClear(&item);
      }
    }
    VariantClear(&out);
    return text;
  }
  std::u16string GetWide(const char16_t* name) const {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT out;
    VariantInit(&out);
    object_->InvokeEx(Id(name), 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr);
    std::u16string text = out.vt == VT_BSTR && out.bstrVal ? std::u16string(out.bstrVal) : u"";
    VariantClear(&out);
    return text;
  }

 private:
  CZELDispatchEx* object_;
};

}  // namespace zelhttp_test
