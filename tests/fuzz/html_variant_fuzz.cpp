// Values of any type through the script bridge: each VARIANT built from the input goes into page
// script as an argument and comes back as a result; nothing may fault or leak.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "html/script.h"
#include "html/window.h"

namespace {

// A front-to-back cursor over the input. Reads past the end give zeros, so an input of any length
// still yields three complete arguments.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // Fills the value byte by byte in host order and copies it with memcpy, so any bit pattern can
  // appear, NaN doubles included, without an unaligned read.
  template <class T>
  T Value() {
    T v{};
    unsigned char bytes[sizeof(T)] = {};
    for (auto& b : bytes) b = Byte();
    std::memcpy(&v, bytes, sizeof(T));
    return v;
  }
};

// One byte modulo 14 picks the type: 26 gives 12, an array. VariantInit comes first, so paths that
// set nothing leave VT_EMPTY; exhausted input reads as 0 and ends there too.
void Build(Reader& in, VARIANT* out, int depth) {
  VariantInit(out);
  switch (in.Byte() % 14) {
    case 0: break;
    case 1: out->vt = VT_NULL; break;
    case 2: out->vt = VT_I4; out->lVal = in.Value<LONG>(); break;
    case 3: out->vt = VT_R8; out->dblVal = in.Value<double>(); break;
    case 4: out->vt = VT_BOOL; out->boolVal = in.Byte() & 1 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case 5: {
      // Any UTF-16, lone surrogates included.
      size_t n = in.Byte() % 32;
      std::vector<OLECHAR> text(n);
      for (auto& c : text) c = in.Value<OLECHAR>();
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(n));
      break;
    }
    case 6: out->vt = VT_DATE; out->date = in.Value<double>(); break;
    case 7: out->vt = VT_I8; out->llVal = in.Value<LONG64>(); break;
    case 8: out->vt = VT_UI4; out->ulVal = in.Value<ULONG>(); break;
    case 9: out->vt = VT_I2; out->iVal = in.Value<SHORT>(); break;
    case 10: out->vt = VT_ERROR; out->scode = in.Value<LONG>(); break;
    case 11: out->vt = VT_R4; out->fltVal = in.Value<float>(); break;
    case 12:
    case 13: {
      // Arguments start at depth 0, so arrays nest at most four deep (depths 0 to 3); at depth 4
      // an array selector leaves VT_EMPTY.
      if (depth > 3) break;
      ULONG n = in.Byte() % 6;
      SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, n);
      for (LONG i = 0; i < static_cast<LONG>(n); ++i) {
        VARIANT item;
        Build(in, &item, depth + 1);
        // SafeArrayPutElement stores a copy, so the local item still owns its string or nested
        // array and must be cleared on each pass.
        SafeArrayPutElement(a, &i, &item);
        VariantClear(&item);
      }
      out->vt = VT_ARRAY | VT_VARIANT;
      out->parray = a;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace html;
  // Built on the first input and kept for later ones, so page state carries over between runs.
  static Ref<Window> window = [] {
    Ref<Window> w = Window::Create();
    w->Load(u"<script>function same(a, b, c) { return [a, b, c, typeof a, String(b)]; }</script>", u"about:blank");
    return w;
  }();
  Reader in{data, size};
  VARIANT args[3];
  for (auto& a : args) Build(in, &a, 0);
  Ref<IDispatchEx> global = Ref<IDispatchEx>::Adopt(window->script()->Global());
  BSTR name = SysAllocString(u"same");
  DISPID id = 0;
  if (global && SUCCEEDED(global->GetDispID(name, fdexNameCaseSensitive, &id))) {
    // DISPPARAMS lists arguments last to first, so args[0] arrives as parameter a. These are
    // shallow copies: args keeps ownership, and clearing rg as well would free strings and arrays
    // twice.
    VARIANT rg[3] = {args[2], args[1], args[0]};
    DISPPARAMS params{rg, nullptr, 3, 0};
    VARIANT result;
    VariantInit(&result);
    global->InvokeEx(id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VARIANT array;
    VariantInit(&array);
    // A call that fails without setting a result leaves VT_EMPTY here, which skips the read-back.
    if (result.vt == VT_DISPATCH && result.pdispVal) {
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      Ref<IDispatchEx> r;
      result.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(r.Out()));
      if (r) r->InvokeEx(DISPID_JSARRAY_SAFEARRAY, 0, DISPATCH_PROPERTYGET, &none, &array, nullptr, nullptr);
    }
    VariantClear(&array);
    VariantClear(&result);
  }
  SysFreeString(name);
  for (auto& a : args) VariantClear(&a);
  return 0;
}
