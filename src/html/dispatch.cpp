// The object framework: member ids, member sets, argument helpers and DispatchObject.
#include "html/dispatch.h"

#include <platform/text.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace html {
namespace {

// Member ids start above the small numbers that hosts use for their own members.
constexpr DISPID kFirstMemberId = 0x00010000;

// Names and ids shared by all classes of the process. An id minus kFirstMemberId is the index into
// both names and hashes, so the three containers grow together under the lock, and entries stay
// for good.
struct Registry {
  std::mutex lock;
  std::unordered_map<Text, DISPID> ids;
  std::vector<Text> names;
  std::vector<uint32_t> hashes;
};

// FNV-1a over the low byte of each character, sensitive to case. Member implementations switch on
// this value against H("...") labels, so both sides must hash alike.
uint32_t HashOf(TextView name) {
  uint32_t h = 2166136261u;
  for (char16_t c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives to the end of the process
  return *registry;
}

// Folds the ASCII letters alone; other characters compare as they are.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

Text Folded(TextView name) {
  Text out(name);
  for (auto& c : out) c = Fold(c);
  return out;
}

}  // namespace

// Gives a name its id on first use and the same id from then on, whichever class asks. The first
// name gets 0x00010000, the next 0x00010001. Case counts here: "item" and "Item" are two names.
DISPID MemberDispid(TextView name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto found = r.ids.find(Text(name));
  if (found != r.ids.end()) return found->second;
  // Taken before the name is pushed, when size() is still the index the name is about to get.
  DISPID id = kFirstMemberId + static_cast<DISPID>(r.names.size());
  r.names.emplace_back(name);
  r.hashes.push_back(HashOf(name));
  r.ids.emplace(Text(name), id);
  return id;
}

DISPID MemberDispid(std::string_view name) {
  Text wide(name.begin(), name.end());  // member names are ASCII
  return MemberDispid(TextView(wide));
}

// Returns 0 for an id that was not registered, which leads a switch on the hash to its default
// case.
uint32_t MemberHash(DISPID id) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  size_t index = static_cast<size_t>(id - kFirstMemberId);
  // An id below the base wraps to a huge index in the line above, so both ends are tested before
  // the vector is read.
  if (id < kFirstMemberId || index >= r.hashes.size()) return 0;
  return r.hashes[index];
}

Text MemberName(DISPID id) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  size_t index = static_cast<size_t>(id - kFirstMemberId);
  if (id < kFirstMemberId || index >= r.names.size()) return Text();
  // Returns a copy made while the lock is held, as another thread's registration may move the
  // strings.
  return r.names[index];
}

MemberSet::MemberSet(const MemberSet& other) {
  // Once sorted, the source is no longer rearranged by its readers. folded_ refers to entries by
  // index and not by pointer, so it stays right in the copy.
  other.Sort();
  entries_ = other.entries_;
  folded_ = other.folded_;
}

// An atomic cannot be moved, so the flag's value is carried over by hand.
MemberSet::MemberSet(MemberSet&& other) noexcept
    : entries_(std::move(other.entries_)),
      folded_(std::move(other.folded_)),
      sorted_(other.sorted_.load(std::memory_order_acquire)) {}

// Duplicates are accepted here and dropped at the next sort. Adding may move the entries, so
// MemberInfo pointers obtained from Find earlier must not be used afterwards.
void MemberSet::Add(std::string_view name, bool method) {
  Text wide(name.begin(), name.end());
  const DISPID id = MemberDispid(TextView(wide));
  entries_.emplace_back(std::move(wide), MemberInfo{id, method});
  sorted_.store(false, std::memory_order_release);
}

// Names go through the registry again and come back with the ids they had. A name this set already
// lists keeps its own entry.
void MemberSet::AddAll(const MemberSet& other) {
  for (const auto& [name, info] : other.entries()) {
    std::string narrow(name.begin(), name.end());
    Add(narrow, info.method);
  }
}

void MemberSet::SortNow() const {
  // Sets are shared by every object of their class, on every thread; the first read sorts.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  // Another thread may have sorted while this one waited for the lock. The mutex gives the
  // ordering here, so a relaxed read is enough.
  if (sorted_.load(std::memory_order_relaxed)) return;
  // Stable, so that of a name listed by two interfaces the first stays.
  std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  entries_.erase(std::unique(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 entries_.end());
  // Names that fold alike stay in entry order.
  folded_.clear();
  folded_.reserve(entries_.size());
  // Pairs a folded name with its position in entries_. Positions are final only after the sort and
  // the removal of duplicates above, so this has to come last.
  for (size_t i = 0; i < entries_.size(); ++i) folded_.emplace_back(Folded(entries_[i].first), i);
  std::sort(folded_.begin(), folded_.end());
  // Set after both vectors are complete; release ordering makes their contents visible to a thread
  // that reads the flag as true with acquire.
  sorted_.store(true, std::memory_order_release);
}

// An exact match wins even when case does not matter. Otherwise, of names that differ only in
// case, the first in entry order is taken: "Item" before "item", since capitals sort lower.
const MemberInfo* MemberSet::Find(TextView name, bool caseSensitive) const {
  Sort();
  auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const auto& e, TextView n) { return TextView(e.first) < n; });
  if (at != entries_.end() && at->first == name) return &at->second;
  if (caseSensitive) return nullptr;
  Text key = Folded(name);
  auto f = std::lower_bound(folded_.begin(), folded_.end(), key,
                            [](const auto& e, const Text& n) { return e.first < n; });
  if (f != folded_.end() && f->first == key) return &entries_[f->second].second;
  return nullptr;
}

const MemberInfo* MemberSet::FindId(DISPID id) const {
  Sort();
  // The entries are ordered by name, so an id takes a linear search.
  for (const auto& e : entries_)
    if (e.second.id == id) return &e.second;
  return nullptr;
}

// Puts the arguments into call order. For f(1, 2) rgvarg holds 2, 1 and positional_ ends as 1, 2.
// The pointers refer to the caller's array, so Args must not outlive params.
Args::Args(DISPPARAMS* params) {
  if (!params || !params->rgvarg) return;
  // A count without an id array is treated as no named arguments.
  UINT named = params->rgdispidNamedArgs ? params->cNamedArgs : 0;
  // Named arguments come first in rgvarg, then the positional ones, last argument first.
  for (UINT i = params->cArgs; i > named; --i) positional_.push_back(&params->rgvarg[i - 1]);
  for (UINT i = 0; i < named && i < params->cArgs; ++i) {
    const VARIANT& v = params->rgvarg[i];
    // The value being assigned follows the positional arguments: for p(i) = v, args[0] is i and
    // args[1] is v.
    if (params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) positional_.push_back(&v);
    if (params->rgdispidNamedArgs[i] == DISPID_THIS && v.vt == VT_DISPATCH) this_ = v.pdispVal;
  }
}

const VARIANT& Args::operator[](UINT i) const {
  // One shared VT_EMPTY value stands in for arguments that were not passed, so members may read
  // any position without checking the count.
  static const VARIANT empty = [] {
    VARIANT v;
    VariantInit(&v);
    return v;
  }();
  return i < positional_.size() ? *positional_[i] : empty;
}

// COM promises one IUnknown pointer per object, while its other interface pointers may differ, so
// that pointer is what gets compared. A null argument matches nothing, not even another null.
bool SameIdentity(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  IUnknown* ua = nullptr;
  IUnknown* ub = nullptr;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  bool same = ua && ua == ub;
  if (ua) ua->Release();
  if (ub) ub->Release();
  return same;
}

// Uses the stored length, so embedded zero characters survive. A null BSTR is an empty text.
Text BstrText(BSTR b) { return b ? Text(b, SysStringLen(b)) : Text(); }

// Turns an argument into text; empty, null and missing arguments as well as failed conversions all
// give an empty text.
Text ArgText(const VARIANT& v) {
  if (v.vt == VT_BSTR) return BstrText(v.bstrVal);
  if (v.vt == VT_EMPTY || v.vt == VT_NULL || Args::IsMissing(v)) return Text();
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v, VARIANT_ALPHABOOL, VT_BSTR))) return Text();
  Text out = BstrText(t.bstrVal);
  VariantClear(&t);
  // The system conversion writes booleans with a capital letter, where script expects "true" and
  // "false".
  if (v.vt == VT_BOOL) return v.boolVal ? u"true" : u"false";
  return out;
}

// The fallback is for values that do not convert, such as "abc". VT_EMPTY does convert, to 0, so a
// caller that wants a default for an omitted argument must test for that itself.
LONG ArgLong(const VARIANT& v, LONG fallback) {
  if (v.vt == VT_I4) return v.lVal;
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v, 0, VT_I4))) return fallback;
  return t.lVal;
}

double ArgDouble(const VARIANT& v, double fallback) {
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v, 0, VT_R8))) return fallback;
  return t.dblVal;
}

// Follows script's idea of truth: a non-empty text is true, even "0" or "false", and so is a
// non-null object. Numbers are true unless 0.
bool ArgBool(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return false;
    case VT_BOOL:
      return v.boolVal != VARIANT_FALSE;
    case VT_BSTR:
      return SysStringLen(v.bstrVal) != 0;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return v.punkVal != nullptr;
    default:
      return ArgDouble(v) != 0;
  }
}

// Looks through by-reference arguments, also nested ones. The pointer is borrowed: no reference is
// added.
IDispatch* ArgDispatch(const VARIANT& v) {
  if (v.vt == VT_DISPATCH) return v.pdispVal;
  if (v.vt == (VT_DISPATCH | VT_BYREF) && v.ppdispVal) return *v.ppdispVal;
  if (v.vt == (VT_VARIANT | VT_BYREF) && v.pvarVal) return ArgDispatch(*v.pvarVal);
  return nullptr;
}

// A null result means that the caller does not want the value, which is a success. Like the other
// setters, it overwrites without clearing, so *result must not own anything yet.
HRESULT SetText(VARIANT* result, TextView text) {
  if (!result) return S_OK;
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return result->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetLong(VARIANT* result, LONG value) {
  if (result) {
    result->vt = VT_I4;
    result->lVal = value;
  }
  return S_OK;
}

HRESULT SetDouble(VARIANT* result, double value) {
  if (result) {
    result->vt = VT_R8;
    result->dblVal = value;
  }
  return S_OK;
}

HRESULT SetBool(VARIANT* result, bool value) {
  if (result) {
    result->vt = VT_BOOL;
    result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return S_OK;
}

// Adds the reference that the result owns; the caller keeps its own. A null object becomes
// VT_NULL.
HRESULT SetDispatch(VARIANT* result, IDispatch* object) {
  if (!result) return S_OK;
  if (!object) return SetNull(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  object->AddRef();
  return S_OK;
}

HRESULT SetNull(VARIANT* result) {
  if (result) result->vt = VT_NULL;
  return S_OK;
}

// With an EXCEPINFO the code travels inside it and the return value is DISP_E_EXCEPTION; without
// one the code itself is returned. The two strings belong to whoever receives the structure.
HRESULT RaiseError(EXCEPINFO* excep, HRESULT code, TextView description) {
  if (!excep) return code;
  *excep = EXCEPINFO{};
  excep->bstrSource = SysAllocString(u"htmlfile");
  excep->bstrDescription = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
  excep->scode = code;
  return DISP_E_EXCEPTION;
}

HRESULT FromResult(VARIANT* r, BSTR* out) {
  *out = nullptr;
  if (r->vt == VT_BSTR) {
    *out = r->bstrVal;
    // The string now belongs to *out; marking the variant empty keeps a later VariantClear from
    // freeing it.
    r->vt = VT_EMPTY;
    return S_OK;
  }
  // No value is a success with a null BSTR, not an error.
  if (r->vt == VT_EMPTY || r->vt == VT_NULL) return S_OK;
  HRESULT hr = VariantChangeType(r, r, 0, VT_BSTR);
  if (FAILED(hr)) {
    VariantClear(r);
    return hr;
  }
  *out = r->bstrVal;
  r->vt = VT_EMPTY;
  return S_OK;
}

HRESULT FromResult(VARIANT* r, VARIANT* out) {
  *out = *r;
  // The bits were moved, not copied, so the source must give up its claim to any string or object.
  r->vt = VT_EMPTY;
  return S_OK;
}

namespace {
// Converts in place and reads the union field that belongs to vt; the two arguments must name the
// same type. Empty and null give 0, and the variant is released even when the conversion fails.
template <class T>
HRESULT FromNumber(VARIANT* r, VARTYPE vt, T* out, T VARIANT::*field) {
  *out = T{};
  if (r->vt == VT_EMPTY || r->vt == VT_NULL) return S_OK;
  HRESULT hr = VariantChangeType(r, r, 0, vt);
  if (SUCCEEDED(hr)) *out = r->*field;
  VariantClear(r);
  return hr;
}
}  // namespace

HRESULT FromResult(VARIANT* r, LONG* out) { return FromNumber(r, VT_I4, out, &VARIANT::lVal); }
HRESULT FromResult(VARIANT* r, SHORT* out) { return FromNumber(r, VT_I2, out, &VARIANT::iVal); }
HRESULT FromResult(VARIANT* r, FLOAT* out) { return FromNumber(r, VT_R4, out, &VARIANT::fltVal); }

HRESULT FromResult(VARIANT* r, const IID& iid, void** out) {
  *out = nullptr;
  HRESULT hr = S_OK;
  if ((r->vt == VT_DISPATCH || r->vt == VT_UNKNOWN) && r->punkVal) hr = r->punkVal->QueryInterface(iid, out);
  // QueryInterface has already added the reference for *out, so the variant's own can go.
  VariantClear(r);
  // An object without the wanted interface counts as no object: *out is null and the call
  // succeeds.
  return hr == E_NOINTERFACE ? S_OK : hr;
}

// A member method read as a property: calling it calls the member on its object.
namespace {
class MethodObject : public DispatchObject {
 public:
  // owner_ is a counted reference, so a method stored by script keeps its object alive.
  MethodObject(DispatchObject* owner, DISPID id) : owner_(owner), id_(id) {}

 protected:
  const MemberSet& Members() const override {
    static const MemberSet none;
    return none;
  }
  HRESULT Member(DISPID, WORD, const Args&, VARIANT*, EXCEPINFO*, IServiceProvider*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepInfo, IServiceProvider* caller) override {
    // Other uses, such as reading the object as text, take the base path and end in DefaultMember
    // below.
    if (dispid == DISPID_VALUE && (flags & (DISPATCH_METHOD | DISPATCH_CONSTRUCT))) {
      // The call goes to the member as it came (a named DISPID_THIS is not the member's).
      return owner_->InvokeEx(id_, lcid, flags & DISPATCH_CONSTRUCT ? DISPATCH_CONSTRUCT : DISPATCH_METHOD, params,
                              result, excepInfo, caller);
    }
    return DispatchObject::InvokeEx(dispid, lcid, flags, params, result, excepInfo, caller);
  }
  HRESULT DefaultMember(WORD, const Args&, VARIANT* result) override {
    Text name = u"\nfunction " + MemberName(id_) + u"() {\n    [native code]\n}\n";
    return SetText(result, name);
  }

 private:
  Ref<DispatchObject> owner_;
  DISPID id_;
};
}  // namespace

namespace {

// Answered by every DispatchObject with its IDispatchEx: the way from an interface pointer held in
// an expando to the object behind it.
constexpr IID kIID_DispatchObject = {0x3F0C5B71, 0x2A9E, 0x4C1D, {0x8E, 0x55, 0x19, 0xB4, 0x6D, 0x02, 0xA7, 0xC3}};

// The objects that hold objects in expandos (not counted: an object leaves the list as it goes).
struct Holders {
  // Objects of different threads share the set, so every access takes this lock.
  std::mutex lock;
  std::unordered_set<DispatchObject*> objects;
};

Holders& TheHolders() {
  static Holders* holders = new Holders;  // lives to the end of the process
  return *holders;
}

// A by-reference value owns no reference, so it does not count. punkVal overlays pdispVal and
// serves both types.
bool HoldsObject(const VARIANT& v) {
  return (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal;
}

}  // namespace

// Remembers the creating thread. Script entry points refuse calls from other threads, and
// CollectExpandoCycles takes the objects of its own thread alone.
DispatchObject::DispatchObject() : ownerThread_(GetCurrentThreadId()) {}

DispatchObject::~DispatchObject() {
  // The lock is given up before the values are cleared: clearing may destroy another listed
  // object, whose destructor takes the same lock, and the mutex is not recursive.
  if (listed_) {
    Holders& holders = TheHolders();
    std::lock_guard<std::mutex> hold(holders.lock);
    holders.objects.erase(this);
  }
  for (auto& e : expandos_) VariantClear(&e.value);
}

// Lists the object at its first object-valued expando. It stays listed until it is destroyed, even
// if that value goes earlier.
void DispatchObject::NoteExpandoValue(const VARIANT& value) {
  if (listed_ || !HoldsObject(value)) return;
  Holders& holders = TheHolders();
  std::lock_guard<std::mutex> hold(holders.lock);
  holders.objects.insert(this);
  listed_ = true;
}

// Adds a reference unless the count has already reached 0, where the destructor is on its way and
// must not be overtaken. A failed exchange reloads count, so the test is repeated with the current
// value.
bool DispatchObject::AddRefIfAlive() {
  ULONG count = refs_.load();
  while (count != 0)
    if (refs_.compare_exchange_weak(count, count + 1)) return true;
  return false;
}

// Frees objects that keep one another alive through expandos alone. References coming from
// expandos are subtracted from each count; an object with some left is held from outside, and it
// and all it reaches stay. Example: A and B refer to each other and to nothing else. Each count is
// 2 with the hold taken here, minus the hold is 1, minus the other's expando is 0, so both lose
// their object expandos and go.
void DispatchObject::CollectExpandoCycles() {
  const DWORD thread = GetCurrentThreadId();
  // The listed objects of this thread, each held for the time of the collection.
  std::vector<DispatchObject*> objects;
  {
    Holders& holders = TheHolders();
    std::lock_guard<std::mutex> hold(holders.lock);
    for (DispatchObject* o : holders.objects)
      if (o->ownerThread_ == thread && o->AddRefIfAlive()) objects.push_back(o);
  }
  std::unordered_map<DispatchObject*, size_t> index;
  for (size_t i = 0; i < objects.size(); ++i) index.emplace(objects[i], i);
  // The references each object's expandos hold to listed objects.
  std::vector<std::vector<size_t>> edges(objects.size());
  std::vector<long> outside(objects.size());
  // The 1 is the hold taken above. All counts are read before the queries below, whose temporary
  // references would distort them.
  for (size_t i = 0; i < objects.size(); ++i) outside[i] = static_cast<long>(objects[i]->refs_.load()) - 1;
  for (size_t i = 0; i < objects.size(); ++i) {
    for (const Expando& e : objects[i]->expandos_) {
      if (e.deleted || !HoldsObject(e.value)) continue;
      void* found = nullptr;
      if (FAILED(e.value.punkVal->QueryInterface(kIID_DispatchObject, &found)) || !found) continue;
      // QueryInterface stored the pointer as IDispatchEx*, so it has to pass through that type on
      // its way back.
      auto* target = static_cast<DispatchObject*>(static_cast<IDispatchEx*>(found));
      auto at = index.find(target);
      // Gives back the reference the query added; the expando still holds the target.
      target->Release();
      // An object that is not listed holds no objects in expandos and so cannot be part of such a
      // cycle.
      if (at == index.end()) continue;
      edges[i].push_back(at->second);
      // Done once per expando: two expandos with the same target account for two of its
      // references.
      --outside[at->second];
    }
  }
  // What a reference from outside the expandos reaches stays.
  std::vector<bool> reached(objects.size(), false);
  std::vector<size_t> work;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (outside[i] > 0) {
      reached[i] = true;
      work.push_back(i);
    }
  }
  // Spreads from the objects held from outside along their expandos, so that nothing they can
  // still reach is emptied.
  while (!work.empty()) {
    const size_t i = work.back();
    work.pop_back();
    for (size_t j : edges[i]) {
      if (!reached[j]) {
        reached[j] = true;
        work.push_back(j);
      }
    }
  }
  for (size_t i = 0; i < objects.size(); ++i)
    if (!reached[i]) objects[i]->DropObjectExpandos();
  // Released last: the holds keep every pointer in the list valid while expandos are dropped, and
  // unreachable objects are destroyed here.
  for (DispatchObject* o : objects) o->Release();
}

HRESULT DispatchObject::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // All of these share one pointer value, which gives the object the single IUnknown identity that
  // SameIdentity relies on.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx || riid == kIID_DispatchObject) {
    *object = static_cast<IDispatchEx*>(this);
  } else {
    *object = QueryOwn(riid);
  }
  if (!*object) return E_NOINTERFACE;
  // Covers pointers from QueryOwn too, so overrides must not add a reference themselves.
  AddRef();
  return S_OK;
}

ULONG DispatchObject::AddRef() { return ++refs_; }

ULONG DispatchObject::Release() {
  // Kept in a local because refs_ is gone once the object is deleted.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void* DispatchObject::QueryOwn(REFIID) { return nullptr; }

HRESULT DispatchObject::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

// Resolves the first name, without regard to case. Further names would be named arguments: they
// get DISPID_UNKNOWN, and the call then reports an unknown name even if the first was found.
HRESULT DispatchObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) {
  if (!names || !dispids || count == 0) return E_INVALIDARG;
  BSTR name = SysAllocString(names[0] ? names[0] : u"");  // names are plain texts, not BSTRs
  HRESULT hr = GetDispID(name, 0, &dispids[0]);
  SysFreeString(name);
  for (UINT i = 1; i < count; ++i) dispids[i] = DISPID_UNKNOWN;  // named arguments are not supported
  return hr == S_OK && count > 1 ? DISP_E_UNKNOWNNAME : hr;
}

HRESULT DispatchObject::Invoke(DISPID dispid, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excepInfo, UINT*) {
  return InvokeEx(dispid, lcid, flags, params, result, excepInfo, nullptr);
}

// Prefers an exact match to one that differs in case. Deleted slots are found as well, so callers
// have to check the deleted flag.
int DispatchObject::FindExpando(TextView name, bool caseSensitive) const {
  for (size_t i = 0; i < expandos_.size(); ++i) {
    const Text& n = expandos_[i].name;
    if (n == name) return static_cast<int>(i);
  }
  if (caseSensitive) return -1;
  Text key = Folded(name);
  for (size_t i = 0; i < expandos_.size(); ++i)
    if (Folded(expandos_[i].name) == key) return static_cast<int>(i);
  return -1;
}

// Built-in members come first, then dynamic names, then expandos, so a stored property cannot hide
// a built-in one. With fdexNameEnsure an unknown, non-empty name gets a new expando holding
// VT_EMPTY.
HRESULT DispatchObject::GetDispID(BSTR name, DWORD grfdex, DISPID* dispid) {
  if (!dispid) return E_POINTER;
  *dispid = DISPID_UNKNOWN;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  TextView n(name ? name : u"", name ? SysStringLen(name) : 0);
  // Script names are exact; host names (GetIDsOfNames) are found without regard to case.
  bool exact = (grfdex & fdexNameCaseSensitive) != 0;
  if (const MemberInfo* m = Members().Find(n, exact)) {
    *dispid = m->id;
    return S_OK;
  }
  if (DynamicId(n, grfdex, dispid) == S_OK) return S_OK;
  int e = FindExpando(n, exact);
  if (e >= 0) {
    if (expandos_[e].deleted) {
      // A deleted expando keeps its slot. Asking for it with fdexNameEnsure revives it under its
      // old id.
      if (!(grfdex & fdexNameEnsure)) return DISP_E_UNKNOWNNAME;
      expandos_[e].deleted = false;
    }
    *dispid = kExpandoBase + e;
    return S_OK;
  }
  if (!(grfdex & fdexNameEnsure) || n.empty()) return DISP_E_UNKNOWNNAME;
  VARIANT empty;
  VariantInit(&empty);
  expandos_.push_back({Text(n), empty, false});
  *dispid = kExpandoBase + static_cast<DISPID>(expandos_.size() - 1);
  return S_OK;
}

HRESULT DispatchObject::DefaultMember(WORD flags, const Args&, VARIANT* result) {
  if (flags & DISPATCH_PROPERTYGET) {
    // The value of the object itself (script reads it when it turns the object into text).
    return SetText(result, u"[object]");
  }
  return DISP_E_MEMBERNOTFOUND;
}

// Sends a call on by its id: the object's own value, an expando, or a member. For members the
// flags are first reduced so that Member sees a plain call, read or assignment in the usual cases.
HRESULT DispatchObject::InvokeEx(DISPID dispid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excepInfo, IServiceProvider* caller) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  // Members write the result without clearing it, and a caller may clear it after a failure; both
  // need it initialised.
  if (result) VariantInit(result);
  Ref<DispatchObject> hold(this);  // a member may drop the last outside reference
  Args args(params);
  if (dispid == DISPID_VALUE) return DefaultMember(flags, args, result);
  if (dispid >= kExpandoBase) {
    size_t index = static_cast<size_t>(dispid - kExpandoBase);
    if (index >= expandos_.size()) return DISP_E_MEMBERNOTFOUND;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (args.count() < 1) return DISP_E_BADPARAMCOUNT;
      VARIANT copy;
      VariantInit(&copy);
      // Follows by-reference arguments, so the stored value does not point into the caller's
      // memory. Copying first leaves the old value in place if the copy fails.
      HRESULT hr = VariantCopyInd(&copy, &args[0]);
      if (FAILED(hr)) return hr;
      VariantClear(&expandos_[index].value);
      expandos_[index].value = copy;
      expandos_[index].deleted = false;
      NoteExpandoValue(copy);
      OnExpandoChanged(expandos_[index].name);
      return S_OK;
    }
    const VARIANT& stored = expandos_[index].value;
    // A request that allows both reading and calling is answered as a read.
    if (flags & DISPATCH_PROPERTYGET) return result ? VariantCopy(result, &stored) : S_OK;
    if ((flags & DISPATCH_METHOD) && stored.vt == VT_DISPATCH && stored.pdispVal) {
      // Keeps the function alive while it runs, as it may overwrite or delete the very expando it
      // was called through.
      Ref<IDispatch> target(stored.pdispVal);
      return target->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, params, result, excepInfo, nullptr);
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  const MemberInfo* info = Members().FindId(dispid);
  if (info && info->method) {
    // Assigning to a method replaces it on this object (window.prompt = ...) instead of calling it;
    // from then on every use of the method's id reaches the replacement.
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // Without expandos there can be no replacement, so ordinary calls skip the search.
    if (put || !expandos_.empty()) {
      // Expandos are found by name, so the id is first turned back into the name this class lists
      // it under.
      for (const auto& entry : Members().entries()) {
        if (entry.second.id != dispid) continue;
        int e = FindExpando(entry.first, true);
        // Deleting the replacement brings the built-in method back.
        if (e >= 0 && expandos_[e].deleted && !put) e = -1;
        if (e < 0 && put) {
          VARIANT empty;
          VariantInit(&empty);
          expandos_.push_back({entry.first, empty, false});
          e = static_cast<int>(expandos_.size() - 1);
        }
        // Starts over with the replacement's expando id, so reading, calling and assigning all
        // take the expando path above.
        if (e >= 0) return InvokeEx(kExpandoBase + e, 0, flags, params, result, excepInfo, caller);
        break;
      }
    }
  }
  if (info && info->method && (flags & DISPATCH_PROPERTYGET) && !(flags & DISPATCH_METHOD)) {
    // The reference from new passes to the result, so there is no AddRef here.
    auto* method = new MethodObject(this, dispid);
    result->vt = VT_DISPATCH;
    result->pdispVal = method;
    return S_OK;
  }
  // Some callers send the read flag along with a call; for a method the call wins.
  if (info && info->method && (flags & DISPATCH_METHOD)) flags = DISPATCH_METHOD;
  if (info && !info->method && (flags & DISPATCH_METHOD) && !(flags & DISPATCH_PROPERTYGET)) {
    // Calling a property calls its value (an event handler property, say).
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = Member(dispid, DISPATCH_PROPERTYGET, Args(nullptr), &value, excepInfo, caller);
    if (FAILED(hr)) return hr;
    // The answer when the property's value is not an object and so cannot be called.
    hr = DISP_E_TYPEMISMATCH;
    if (value.vt == VT_DISPATCH && value.pdispVal)
      hr = value.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, params, result, excepInfo, nullptr);
    VariantClear(&value);
    return hr;
  }
  // For a property the same pair of flags means a read.
  if (info && (flags & DISPATCH_PROPERTYGET) && (flags & DISPATCH_METHOD)) flags = DISPATCH_PROPERTYGET;
  // Member implementations test for DISPATCH_PROPERTYPUT, so assignment by reference is passed on
  // as a plain one.
  if ((flags & DISPATCH_PROPERTYPUTREF) && !(flags & DISPATCH_PROPERTYPUT)) flags = DISPATCH_PROPERTYPUT;
  return Member(dispid, flags, args, result, excepInfo, caller);
}

// Takes arguments in call order and reverses them as DISPPARAMS wants. The copies are shallow: the
// caller still owns what the variants hold.
HRESULT DispatchObject::VtCall(DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
  std::vector<VARIANT> reversed(args, args + count);
  std::reverse(reversed.begin(), reversed.end());
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, count, 0};
  // An assignment marks its value as a named argument; Args puts it back at args[0].
  if ((flags & DISPATCH_PROPERTYPUT) && count == 1) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  // Receives the value when the caller passed no result, so that it is released rather than lost.
  // InvokeEx gets a valid pointer either way.
  VARIANT scratch;
  VariantInit(&scratch);
  HRESULT hr = InvokeEx(id, 0, flags, &params, result ? result : &scratch, nullptr, nullptr);
  VariantClear(&scratch);
  return hr;
}

// The name must match exactly. VariantCopy clears its destination first, so *result has to be
// initialised; the caller owns the copy.
HRESULT DispatchObject::GetExpando(TextView name, VARIANT* result) const {
  int e = FindExpando(name, true);
  if (e < 0 || expandos_[e].deleted) return DISP_E_UNKNOWNNAME;
  return result ? VariantCopy(result, &expandos_[e].value) : S_OK;
}

// Stores a value from the engine's side. Unlike an assignment through InvokeEx, it does not call
// OnExpandoChanged.
void DispatchObject::SetExpando(TextView name, const VARIANT& value) {
  int e = FindExpando(name, true);
  if (e < 0) {
    VARIANT empty;
    VariantInit(&empty);
    expandos_.push_back({Text(name), empty, false});
    e = static_cast<int>(expandos_.size() - 1);
  }
  VariantClear(&expandos_[e].value);
  VariantCopyInd(&expandos_[e].value, &value);
  expandos_[e].deleted = false;
  NoteExpandoValue(expandos_[e].value);
}

void DispatchObject::DropObjectExpandos() {
  // Taken out first: releasing a value may run code that reads this object's expandos.
  std::vector<VARIANT> dropped;
  for (auto& e : expandos_) {
    const VARTYPE type = e.value.vt & VT_TYPEMASK;
    // Texts and numbers stay, as they cannot be part of a cycle. Arrays go whatever their element
    // type, because the mask strips the array flag and it is tested separately.
    if (type != VT_DISPATCH && type != VT_UNKNOWN && type != VT_VARIANT && !(e.value.vt & VT_ARRAY)) continue;
    dropped.push_back(e.value);
    // The reference now belongs to dropped; clearing the slot instead would release it too early.
    VariantInit(&e.value);
    e.deleted = true;
  }
  for (VARIANT& v : dropped) VariantClear(&v);
}

bool DispatchObject::RemoveExpando(TextView name) {
  int e = FindExpando(name, true);
  if (e < 0 || expandos_[e].deleted) return false;
  VariantClear(&expandos_[e].value);
  // The slot stays in the vector, since an expando's id is its position and removing one would
  // shift the ids after it.
  expandos_[e].deleted = true;
  return true;
}

HRESULT DispatchObject::DeleteMemberByName(BSTR name, DWORD grfdex) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  int e = FindExpando(BstrText(name), (grfdex & fdexNameCaseSensitive) != 0);
  // A built-in member cannot be deleted, hence S_FALSE; a name that does not exist counts as
  // deleted.
  if (e < 0) return Members().Find(BstrText(name), true) ? S_FALSE : S_OK;
  VariantClear(&expandos_[e].value);
  expandos_[e].deleted = true;
  return S_OK;
}

HRESULT DispatchObject::DeleteMemberByDispID(DISPID dispid) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (dispid < kExpandoBase || static_cast<size_t>(dispid - kExpandoBase) >= expandos_.size()) return S_FALSE;
  auto& e = expandos_[dispid - kExpandoBase];
  VariantClear(&e.value);
  e.deleted = true;
  return S_OK;
}

HRESULT DispatchObject::GetMemberProperties(DISPID, DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT DispatchObject::GetMemberName(DISPID dispid, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (dispid >= kDynamicBase && dispid < kExpandoBase) {
    Text n = DynamicName(dispid);
    if (n.empty()) return DISP_E_UNKNOWNNAME;
    *name = SysAllocStringLen(n.data(), static_cast<UINT>(n.size()));
    return S_OK;
  }
  if (dispid >= kExpandoBase) {
    size_t index = static_cast<size_t>(dispid - kExpandoBase);
    if (index >= expandos_.size() || expandos_[index].deleted) return DISP_E_UNKNOWNNAME;
    *name = SysAllocStringLen(expandos_[index].name.data(), static_cast<UINT>(expandos_[index].name.size()));
    return S_OK;
  }
  // Ids are shared by all classes, so a registered id is not enough: it must be a member of this
  // object.
  if (!Members().FindId(dispid)) return DISP_E_UNKNOWNNAME;
  Text n = MemberName(dispid);
  *name = SysAllocStringLen(n.data(), static_cast<UINT>(n.size()));
  return S_OK;
}

// Enumeration (for..in) lists the dynamic names, then the expandos (the properties script added).
HRESULT DispatchObject::GetNextDispID(DWORD, DISPID dispid, DISPID* next) {
  if (!next) return E_POINTER;
  *next = DISPID_UNKNOWN;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (dispid == DISPID_STARTENUM || (dispid >= kDynamicBase && dispid < kExpandoBase)) {
    if (NextDynamicId(dispid, next) == S_OK) return S_OK;
    // The dynamic names are used up, so the search goes on from the first expando.
    dispid = DISPID_STARTENUM;
  }
  // After the expando at position 1 the search resumes at 2. Skipping deleted slots below keeps
  // removed properties out of for..in.
  size_t start = dispid == DISPID_STARTENUM || dispid < kExpandoBase ? 0 : static_cast<size_t>(dispid - kExpandoBase) + 1;
  for (size_t i = start; i < expandos_.size(); ++i) {
    if (!expandos_[i].deleted) {
      *next = kExpandoBase + static_cast<DISPID>(i);
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT DispatchObject::GetNameSpaceParent(IUnknown** parent) {
  if (parent) *parent = nullptr;
  return E_NOTIMPL;
}

// Passes a call on to another object by rebuilding DISPPARAMS from Args, last argument first. The
// variants are borrowed from args for the length of the call.
HRESULT ForwardCall(IDispatch* target, DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                    IServiceProvider* caller) {
  std::vector<VARIANT> rg;
  for (UINT i = args.count(); i > 0; --i) rg.push_back(args[i - 1]);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{rg.data(), nullptr, static_cast<UINT>(rg.size()), 0};
  if ((flags & DISPATCH_PROPERTYPUT) && rg.size() == 1) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  Ref<IDispatchEx> ex;
  // IDispatchEx is preferred because it can carry the caller's service provider; plain Invoke has
  // no parameter for it.
  if (SUCCEEDED(target->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) && ex)
    return ex->InvokeEx(id, 0x0409, flags, &params, result, excep, caller);
  UINT argErr = 0;
  return target->Invoke(id, IID_NULL, 0x0409, flags, &params, result, excep, &argErr);
}

}  // namespace html
