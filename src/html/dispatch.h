// The object framework of the HTML engine: reference-counted COM objects whose members are found
// by name (IDispatchEx) and reached through one routine per class, whatever the way in: a vtable
// call from host code, IDispatch::Invoke, or a property access of page script through the bridge.
//
// - Member names map to DISPIDs in one process-wide registry (MemberDispid), so one name is one
//   DISPID on every object; a class lists the names it answers in a MemberSet.
// - DispatchObject implements IUnknown, IDispatch and IDispatchEx: GetDispID finds a member (or
//   an expando: script may add properties to any object, fdexNameEnsure creates them), InvokeEx
//   checks the owner thread and calls the class's Member routine. A property read of a method
//   member answers a method object that calls the member when invoked, as page script expects.
// - Impl<Interface><Outer> mixins, generated from the member lists of mshtml.h, turn each vtable
//   call into VtCall/VtGet/VtPut on the outer object.
// Objects belong to the thread that made them: calls from other threads answer RPC_E_WRONG_THREAD.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/threads.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/mshtml.h"

#ifndef RPC_E_WRONG_THREAD
#define RPC_E_WRONG_THREAD ZELCC_HR(0x8001010E)
#endif

namespace html {

using Text = std::u16string;
using TextView = std::u16string_view;

// A COM pointer that owns one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) {  // NOLINT: adopts nothing, adds a reference
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }
  T** Out() {
    *this = Ref();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// Member ids: a name is given one DISPID for the life of the process (case kept).
DISPID MemberDispid(std::string_view name);
DISPID MemberDispid(TextView name);
// The name of a member id, empty when unknown.
Text MemberName(DISPID id);

// A hash of a member's name, for switching on members: `switch (MemberHash(id)) { case H("id"): }`.
constexpr uint32_t H(const char* name) {
  uint32_t h = 2166136261u;
  for (; *name; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 16777619u;
  return h;
}
uint32_t MemberHash(DISPID id);

// DISPIDs from here on name expandos; they are per object.
inline constexpr DISPID kExpandoBase = 0x40000000;
// DISPIDs of names a class resolves itself (collection items, frames by name), per object.
inline constexpr DISPID kDynamicBase = 0x20000000;
// The property of script arrays that answers them as a SAFEARRAY of VARIANT.
inline constexpr DISPID DISPID_JSARRAY_SAFEARRAY = -2700;

struct MemberInfo {
  DISPID id;
  bool method;
};

// The names one class answers. Lookups are exact, or without regard to case when asked. A name
// added twice keeps what it was first added with. A set is filled once, then only read (from any
// thread): its lists are sorted at the first read after the last Add.
class MemberSet {
 public:
  MemberSet() = default;
  MemberSet(const MemberSet& other);
  MemberSet(MemberSet&& other) noexcept;
  MemberSet& operator=(const MemberSet&) = delete;
  MemberSet& operator=(MemberSet&&) = delete;

  void Add(std::string_view name, bool method);
  void AddAll(const MemberSet& other);
  const MemberInfo* Find(TextView name, bool caseSensitive) const;
  const MemberInfo* FindId(DISPID id) const;
  const std::vector<std::pair<Text, MemberInfo>>& entries() const {
    Sort();
    return entries_;
  }

 private:
  void Sort() const {
    if (!sorted_.load(std::memory_order_acquire)) SortNow();
  }
  void SortNow() const;
  // Sorted by name once `sorted_` is set; before, in the order added.
  mutable std::vector<std::pair<Text, MemberInfo>> entries_;
  mutable std::vector<std::pair<Text, size_t>> folded_;  // lower-case name -> entry
  mutable std::atomic<bool> sorted_{true};
};

// Positional and named arguments of one call, in script order.
class Args {
 public:
  explicit Args(DISPPARAMS* params);
  UINT count() const { return static_cast<UINT>(positional_.size()); }
  // Argument i (0 = first in script order), or a VT_EMPTY value past the end.
  const VARIANT& operator[](UINT i) const;
  bool has(UINT i) const { return i < count() && !IsMissing((*this)[i]); }
  // The DISPID_THIS argument, when the caller passed one.
  IDispatch* thisObject() const { return this_; }
  static bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

 private:
  // Positional arguments first to last; the value of a property put (the named argument
  // DISPID_PROPERTYPUT) comes last.
  std::vector<const VARIANT*> positional_;
  IDispatch* this_ = nullptr;
};

// A VARIANT cleared when it goes out of scope.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  ~ScopedVariant() { VariantClear(&v); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// Reading arguments.
Text ArgText(const VARIANT& v);  // any value as text ("" for empty or null)
LONG ArgLong(const VARIANT& v, LONG fallback = 0);
double ArgDouble(const VARIANT& v, double fallback = 0);
bool ArgBool(const VARIANT& v);
IDispatch* ArgDispatch(const VARIANT& v);  // borrowed; null when not an object
// Writing results (no-ops for a null result).
HRESULT SetText(VARIANT* result, TextView text);
HRESULT SetLong(VARIANT* result, LONG value);
HRESULT SetDouble(VARIANT* result, double value);
HRESULT SetBool(VARIANT* result, bool value);
HRESULT SetDispatch(VARIANT* result, IDispatch* object);  // VT_NULL for null
HRESULT SetNull(VARIANT* result);
Text BstrText(BSTR b);
// Whether two interface pointers are one object (same IUnknown).
bool SameIdentity(IUnknown* a, IUnknown* b);

// Answered by the engine's objects that script cannot call (elements, style objects, events): page
// script sees them as plain objects (typeof "object"), the others as functions.
inline constexpr IID IID_IZelPlainObject = {
    0x6B1E3C20, 0x9D47, 0x4F5A, {0xA1, 0x2E, 0x7C, 0x44, 0x0B, 0x93, 0xD5, 0x18}};

class DispatchObject : public IDispatchEx {
 public:
  DispatchObject();
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* dispids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  // IDispatchEx
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD grfdex, DISPID* dispid) override;
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepInfo, IServiceProvider* caller) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD grfdex) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID dispid) override;
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID dispid, DWORD fetch, DWORD* properties) override;
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID dispid, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD grfdex, DISPID dispid, DISPID* next) override;
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override;

  DWORD ownerThread() const { return ownerThread_; }
  bool OnOwnerThread() const { return GetCurrentThreadId() == ownerThread_; }
  IDispatchEx* dispatch() { return this; }

  // Expandos: values that script or native code stored under names the class does not know.
  HRESULT GetExpando(TextView name, VARIANT* result) const;  // DISP_E_UNKNOWNNAME when absent
  void SetExpando(TextView name, const VARIANT& value);
  bool RemoveExpando(TextView name);
  // Drops the expandos that hold objects (elements, documents, script functions...). Two objects
  // that hold each other there are never released by counting alone: their page drops them
  // when it ends.
  void DropObjectExpandos();
  // Frees the objects of the calling thread that hold each other in expandos and that nothing else
  // holds (two style objects, say, each in the other's expando): every object that holds another
  // in an expando is listed, and those whose references all come from such expandos of objects
  // that are themselves unreachable drop their object expandos. Objects that script, the host or
  // a live page still reaches keep theirs.
  static void CollectExpandoCycles();

  // The way in of the vtable thunks: arguments in script order, the result typed by the caller.
  HRESULT VtCall(DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result);

 protected:
  virtual ~DispatchObject();
  // The names this class answers.
  virtual const MemberSet& Members() const = 0;
  // Runs member `id` (property get/put or method call). Unknown ids answer DISP_E_MEMBERNOTFOUND.
  virtual HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                         IServiceProvider* caller) = 0;
  // Interfaces beyond IUnknown/IDispatch/IDispatchEx: the pointer, or null.
  virtual void* QueryOwn(REFIID riid);
  // Called when script writes an expando (elements turn it into an attribute change).
  virtual void OnExpandoChanged(TextView /*name*/) {}
  // The class's default member (DISPID_VALUE), e.g. a collection called like a function.
  virtual HRESULT DefaultMember(WORD flags, const Args& args, VARIANT* result);
  // Names the class resolves at run time (ids from kDynamicBase up), after its members and
  // before expandos; their calls reach Member.
  virtual HRESULT DynamicId(TextView /*name*/, DWORD /*grfdex*/, DISPID* /*id*/) { return DISP_E_UNKNOWNNAME; }
  // Enumeration of dynamic names: the next id after `after` (DISPID_STARTENUM first), S_FALSE at the end.
  virtual HRESULT NextDynamicId(DISPID /*after*/, DISPID* /*next*/) { return S_FALSE; }
  virtual Text DynamicName(DISPID /*id*/) { return Text(); }

 private:
  struct Expando {
    Text name;
    VARIANT value;
    bool deleted;
  };
  std::atomic<ULONG> refs_{1};
  DWORD ownerThread_;
  bool listed_ = false;  // in the list of objects that hold objects in expandos
  std::vector<Expando> expandos_;
  int FindExpando(TextView name, bool caseSensitive) const;
  // Lists this object once it holds an object in an expando.
  void NoteExpandoValue(const VARIANT& value);
  // A reference when the object is not already on its way out (its count reached 0).
  bool AddRefIfAlive();
};

// Calls member `id` of another object with the arguments of a member call (script order; a
// property put's value as the named DISPID_PROPERTYPUT argument): IDispatchEx::InvokeEx when the
// object answers it, else IDispatch::Invoke.
HRESULT ForwardCall(IDispatch* target, DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                    IServiceProvider* caller);

// Sets EXCEPINFO for an error raised by a member (source "htmlfile").
HRESULT RaiseError(EXCEPINFO* excep, HRESULT code, TextView description);

// Conversions of the vtable thunks. Arguments are borrowed into VARIANTs; results move out.
inline void ToVariant(BSTR v, VARIANT* out) {
  out->vt = VT_BSTR;
  out->bstrVal = v;
}
inline void ToVariant(const VARIANT& v, VARIANT* out) { *out = v; }
inline void ToVariant(VARIANT* v, VARIANT* out) {
  if (v) {
    *out = *v;
  } else {
    out->vt = VT_ERROR;
    out->scode = DISP_E_PARAMNOTFOUND;
  }
}
inline void ToVariant(LONG v, VARIANT* out) {
  out->vt = VT_I4;
  out->lVal = v;
}
inline void ToVariant(SHORT v, VARIANT* out) {
  out->vt = VT_I2;
  out->iVal = v;
}
inline void ToVariant(FLOAT v, VARIANT* out) {
  out->vt = VT_R4;
  out->fltVal = v;
}
inline void ToVariant(SAFEARRAY* v, VARIANT* out) {
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = v;
}
inline void ToVariant(IUnknown* v, VARIANT* out) {
  out->vt = VT_UNKNOWN;
  out->punkVal = v;
}
inline void ToVariant(IDispatch* v, VARIANT* out) {
  out->vt = VT_DISPATCH;
  out->pdispVal = v;
}

template <class I>
struct IidOf;
#define ZEL_IID_OF(I) \
  template <>         \
  struct IidOf<I> {   \
    static constexpr const IID& value = IID_##I; \
  };
ZEL_IID_OF(IUnknown)
ZEL_IID_OF(IDispatch)
ZEL_IID_OF(IHTMLDOMNode)
ZEL_IID_OF(IHTMLElement)
ZEL_IID_OF(IHTMLElement2)
ZEL_IID_OF(IHTMLElementCollection)
ZEL_IID_OF(IHTMLDocument2)
ZEL_IID_OF(IHTMLWindow2)
ZEL_IID_OF(IHTMLFramesCollection2)
ZEL_IID_OF(IHTMLStyle)
ZEL_IID_OF(IHTMLCurrentStyle)
ZEL_IID_OF(IHTMLEventObj)
ZEL_IID_OF(IHTMLLocation)
#undef ZEL_IID_OF

HRESULT FromResult(VARIANT* r, BSTR* out);
HRESULT FromResult(VARIANT* r, VARIANT* out);
HRESULT FromResult(VARIANT* r, LONG* out);
HRESULT FromResult(VARIANT* r, SHORT* out);
HRESULT FromResult(VARIANT* r, FLOAT* out);
HRESULT FromResult(VARIANT* r, const IID& iid, void** out);
template <class I>
HRESULT FromResult(VARIANT* r, I** out) {
  return FromResult(r, IidOf<I>::value, reinterpret_cast<void**>(out));
}

template <class T>
HRESULT VtFinish(HRESULT hr, VARIANT* r, T* out) {
  if (!out) {
    VariantClear(r);
    return E_POINTER;
  }
  if (FAILED(hr)) {
    VariantClear(r);
    return hr;
  }
  return FromResult(r, out);
}

}  // namespace html

// Implementation thunks of the member lists (see mshtml.h).
#define ZEL_THUNK_ID(Name) static const DISPID id = ::html::MemberDispid(std::string_view(#Name))
#define ZEL_IMPL_PROP(T, Name)                                          \
  HRESULT STDMETHODCALLTYPE put_##Name(T value) override {              \
    ZEL_THUNK_ID(Name);                                                 \
    VARIANT v;                                                          \
    ::html::ToVariant(value, &v);                                       \
    return outer()->VtCall(id, DISPATCH_PROPERTYPUT, &v, 1, nullptr);   \
  }                                                                     \
  HRESULT STDMETHODCALLTYPE get_##Name(T* value) override {             \
    ZEL_THUNK_ID(Name);                                                 \
    VARIANT r;                                                          \
    VariantInit(&r);                                                    \
    HRESULT hr = outer()->VtCall(id, DISPATCH_PROPERTYGET, nullptr, 0, &r); \
    return ::html::VtFinish(hr, &r, value);                             \
  }
#define ZEL_IMPL_GET(T, Name)                                           \
  HRESULT STDMETHODCALLTYPE get_##Name(T* value) override {             \
    ZEL_THUNK_ID(Name);                                                 \
    VARIANT r;                                                          \
    VariantInit(&r);                                                    \
    HRESULT hr = outer()->VtCall(id, DISPATCH_PROPERTYGET, nullptr, 0, &r); \
    return ::html::VtFinish(hr, &r, value);                             \
  }
#define ZEL_IMPL_CALL0(Name)                                            \
  HRESULT STDMETHODCALLTYPE Name() override {                           \
    ZEL_THUNK_ID(Name);                                                 \
    return outer()->VtCall(id, DISPATCH_METHOD, nullptr, 0, nullptr);   \
  }
#define ZEL_IMPL_CALL1(Name, T1)                                        \
  HRESULT STDMETHODCALLTYPE Name(T1 a1) override {                      \
    ZEL_THUNK_ID(Name);                                                 \
    VARIANT v[1];                                                       \
    ::html::ToVariant(a1, &v[0]);                                       \
    return outer()->VtCall(id, DISPATCH_METHOD, v, 1, nullptr);         \
  }
#define ZEL_IMPL_CALL2(Name, T1, T2)                                    \
  HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2) override {               \
    ZEL_THUNK_ID(Name);                                                 \
    VARIANT v[2];                                                       \
    ::html::ToVariant(a1, &v[0]);                                       \
    ::html::ToVariant(a2, &v[1]);                                       \
    return outer()->VtCall(id, DISPATCH_METHOD, v, 2, nullptr);         \
  }
#define ZEL_IMPL_CALL3(Name, T1, T2, T3)                                \
  HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, T3 a3) override {        \
    ZEL_THUNK_ID(Name);                                                 \
    VARIANT v[3];                                                       \
    ::html::ToVariant(a1, &v[0]);                                       \
    ::html::ToVariant(a2, &v[1]);                                       \
    ::html::ToVariant(a3, &v[2]);                                       \
    return outer()->VtCall(id, DISPATCH_METHOD, v, 3, nullptr);         \
  }
#define ZEL_IMPL_CALL4(Name, T1, T2, T3, T4)                            \
  HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, T3 a3, T4 a4) override { \
    ZEL_THUNK_ID(Name);                                                 \
    VARIANT v[4];                                                       \
    ::html::ToVariant(a1, &v[0]);                                       \
    ::html::ToVariant(a2, &v[1]);                                       \
    ::html::ToVariant(a3, &v[2]);                                       \
    ::html::ToVariant(a4, &v[3]);                                       \
    return outer()->VtCall(id, DISPATCH_METHOD, v, 4, nullptr);         \
  }
#define ZEL_IMPL_FUNCN(Name, n, result)                                   \
  ZEL_THUNK_ID(Name);                                                     \
  VARIANT r;                                                              \
  VariantInit(&r);                                                        \
  HRESULT hr = outer()->VtCall(id, DISPATCH_METHOD, n ? v : nullptr, n, &r); \
  return ::html::VtFinish(hr, &r, result);
#define ZEL_IMPL_FUNC0(Name, R)                         \
  HRESULT STDMETHODCALLTYPE Name(R* result) override {  \
    VARIANT* v = nullptr;                               \
    ZEL_IMPL_FUNCN(Name, 0, result)                     \
  }
#define ZEL_IMPL_FUNC1(Name, T1, R)                              \
  HRESULT STDMETHODCALLTYPE Name(T1 a1, R* result) override {    \
    VARIANT v[1];                                                \
    ::html::ToVariant(a1, &v[0]);                                \
    ZEL_IMPL_FUNCN(Name, 1, result)                              \
  }
#define ZEL_IMPL_FUNC2(Name, T1, T2, R)                                 \
  HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, R* result) override {    \
    VARIANT v[2];                                                       \
    ::html::ToVariant(a1, &v[0]);                                       \
    ::html::ToVariant(a2, &v[1]);                                       \
    ZEL_IMPL_FUNCN(Name, 2, result)                                     \
  }
#define ZEL_IMPL_FUNC3(Name, T1, T2, T3, R)                                \
  HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, T3 a3, R* result) override { \
    VARIANT v[3];                                                          \
    ::html::ToVariant(a1, &v[0]);                                          \
    ::html::ToVariant(a2, &v[1]);                                          \
    ::html::ToVariant(a3, &v[2]);                                          \
    ZEL_IMPL_FUNCN(Name, 3, result)                                        \
  }
#define ZEL_IMPL_FUNC4(Name, T1, T2, T3, T4, R)                                   \
  HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, T3 a3, T4 a4, R* result) override { \
    VARIANT v[4];                                                                 \
    ::html::ToVariant(a1, &v[0]);                                                 \
    ::html::ToVariant(a2, &v[1]);                                                 \
    ::html::ToVariant(a3, &v[2]);                                                 \
    ::html::ToVariant(a4, &v[3]);                                                 \
    ZEL_IMPL_FUNCN(Name, 4, result)                                               \
  }
#define ZEL_IMPL(kind, ...) ZEL_IMPL_##kind(__VA_ARGS__)

// Member names of a list, for MemberSet::Add.
#define ZEL_NAME_PROP(T, Name) set.Add(#Name, false);
#define ZEL_NAME_GET(T, Name) set.Add(#Name, false);
#define ZEL_NAME_CALL0(Name) set.Add(#Name, true);
#define ZEL_NAME_CALL1(Name, ...) set.Add(#Name, true);
#define ZEL_NAME_CALL2(Name, ...) set.Add(#Name, true);
#define ZEL_NAME_CALL3(Name, ...) set.Add(#Name, true);
#define ZEL_NAME_CALL4(Name, ...) set.Add(#Name, true);
#define ZEL_NAME_FUNC0(Name, ...) set.Add(#Name, true);
#define ZEL_NAME_FUNC1(Name, ...) set.Add(#Name, true);
#define ZEL_NAME_FUNC2(Name, ...) set.Add(#Name, true);
#define ZEL_NAME_FUNC3(Name, ...) set.Add(#Name, true);
#define ZEL_NAME_FUNC4(Name, ...) set.Add(#Name, true);
#define ZEL_NAME(kind, ...) ZEL_NAME_##kind(__VA_ARGS__)

// A mixin implementing one interface of the outer class `Outer` (which derives DispatchObject).
#define ZEL_DEFINE_IMPL(Iface, LIST)                                                        \
  namespace html {                                                                          \
  template <class Outer>                                                                    \
  struct Impl##Iface : ::Iface {                                                            \
    Outer* outer() { return static_cast<Outer*>(this); }                                    \
    ::html::DispatchObject* base() { return static_cast<::html::DispatchObject*>(outer()); } \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {         \
      return base()->QueryInterface(riid, object);                                          \
    }                                                                                       \
    ULONG STDMETHODCALLTYPE AddRef() override { return base()->AddRef(); }                  \
    ULONG STDMETHODCALLTYPE Release() override { return base()->Release(); }                \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {                      \
      return base()->GetTypeInfoCount(count);                                              \
    }                                                                                       \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override { \
      return base()->GetTypeInfo(index, lcid, info);                                        \
    }                                                                                       \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, \
                                            DISPID* dispids) override {                     \
      return base()->GetIDsOfNames(riid, names, count, lcid, dispids);                      \
    }                                                                                       \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, \
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override { \
      return base()->Invoke(dispid, riid, lcid, flags, params, result, excepInfo, argErr);  \
    }                                                                                       \
    LIST(ZEL_IMPL)                                                                          \
  };                                                                                        \
  }

ZEL_DEFINE_IMPL(IHTMLDOMNode, ZEL_IHTMLDOMNODE_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLElement, ZEL_IHTMLELEMENT_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLElement2, ZEL_IHTMLELEMENT2_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLElement3, ZEL_IHTMLELEMENT3_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLElementCollection, ZEL_IHTMLELEMENTCOLLECTION_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLDocument2, ZEL_IHTMLDOCUMENT2_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLDocument3, ZEL_IHTMLDOCUMENT3_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLDocument4, ZEL_IHTMLDOCUMENT4_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLDocument5, ZEL_IHTMLDOCUMENT5_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLEventObj, ZEL_IHTMLEVENTOBJ_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLEventObj2, ZEL_IHTMLEVENTOBJ2_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLScriptElement, ZEL_IHTMLSCRIPTELEMENT_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLUniqueName, ZEL_IHTMLUNIQUENAME_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLLocation, ZEL_IHTMLLOCATION_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLFrameBase, ZEL_IHTMLFRAMEBASE_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLInputElement, ZEL_IHTMLINPUTELEMENT_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLImgElement, ZEL_IHTMLIMGELEMENT_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLStyle, ZEL_IHTMLSTYLE_MEMBERS)
ZEL_DEFINE_IMPL(IHTMLCurrentStyle, ZEL_IHTMLCURRENTSTYLE_MEMBERS)

// IHTMLWindow2 derives IHTMLFramesCollection2: one mixin implements both lists.
namespace html {
template <class Outer>
struct ImplIHTMLWindow2Base : ::IHTMLWindow2 {
  Outer* outer() { return static_cast<Outer*>(this); }
  ::html::DispatchObject* base() { return static_cast<::html::DispatchObject*>(outer()); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return base()->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return base()->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return base()->Release(); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return base()->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return base()->GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* dispids) override {
    return base()->GetIDsOfNames(riid, names, count, lcid, dispids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    return base()->Invoke(dispid, riid, lcid, flags, params, result, excepInfo, argErr);
  }
  ZEL_IHTMLFRAMESCOLLECTION2_MEMBERS(ZEL_IMPL)
  ZEL_IHTMLWINDOW2_MEMBERS(ZEL_IMPL)
};
}  // namespace html
