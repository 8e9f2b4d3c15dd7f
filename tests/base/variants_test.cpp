// VARIANT coercions over every type and by-reference form they read, argument arrays and stored
// VARIANTs.
#include "base/variants.h"

#include <gtest/gtest.h>
#include <platform/com.h>

#include <atomic>
#include <string>

#include "base/comptr.h"
#include "base/heap.h"
#include "base/idtable.h"
#include "base/listvalues.h"

namespace {

// A dispatch object that does nothing but count references. It starts at 1 for the test's own
// hold, so a count back at 1 at the end of a test shows that the code under test released whatever
// it took.
class FakeDispatch : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    // Both interfaces give the same pointer, so tests can compare a pointer that came back through
    // the interface table with the object's address.
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, which is what lets the tests keep these objects on the stack.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  std::atomic<ULONG> refs{1};
};

// COM on this thread and the process's interface table for one case: the table is the process's,
// and a case that left it made would hand cookies to cases that expect none.
struct VariantsTableScope {
  VariantsTableScope() {
    // COM has to be up before the table is made and must outlast it, so the destructor undoes the
    // two in reverse order.
    CoInitialize(nullptr);
    GITInitialize();
  }
  ~VariantsTableScope() {
    GITUninitialize();
    CoUninitialize();
  }
  // A copy would run the destructor's uninitialisation a second time.
  VariantsTableScope(const VariantsTableScope&) = delete;
  VariantsTableScope& operator=(const VariantsTableScope&) = delete;
};

// Builds a VT_BSTR value that owns its string, so the caller has to pass it to VariantClear. A
// null text gives a VT_BSTR with a null pointer, which is a different input from an empty string.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text ? SysAllocString(text) : nullptr;
  return v;
}

// Targets for the by-reference rows; it has to outlive the VARIANTs that point into it. The
// unsigned values exceed the signed range of their width, so a wrong sign would show: 200 would
// read as -56 and 60000 as -5536.
struct Storage {
  CHAR c = -5;
  BYTE b = 200;
  SHORT s = -300;
  USHORT us = 60000;
  LONG l = -70000;
  ULONG ul = 4000000000u;
  FLOAT f = 2.75f;
  FLOAT fn = -2.75f;
  DOUBLE d = -2.9;
  INT i = 99;
  VARIANT_BOOL t = VARIANT_TRUE;
  VARIANT inner;
};

// Wraps a pointer without taking ownership, so the result needs no VariantClear and is valid as
// long as the pointed-to value.
VARIANT Make(VARTYPE vt, void* pointer) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.byref = pointer;
  return v;
}

TEST(Variants, IntAndDoubleOverEveryForm) {
  Storage st;
  VariantFromInt(&st.inner, 12);
  struct Case {
    const char* name;
    VARIANT value;
    LONG asInt;
    double asDouble;
  };
  VARIANT v;
  // Initialises the shared v again for each row, so no bits of the previous value remain, and
  // returns a plain copy. The rows hold numbers and flags, which leave nothing to release.
  auto scalar = [&](VARTYPE vt, auto setter) {
    VariantInit(&v);
    v.vt = vt;
    setter(v);
    return v;
  };
  // Floats and doubles convert to integers differently. R4 behaves like adding 0.5 and truncating:
  // 2.75 gives 3 and -2.75 gives -2. R8 just drops the fraction, so 2.9 gives 2, and 4294967298
  // (2^32 + 2) keeps its low 32 bits, 2. UI4 is read as signed even for the double: 4000000000
  // becomes -294967296. BOOL, EMPTY, NULL, I8 and DATE are not converted and give 0.
  const Case cases[] = {
      {"I1", scalar(VT_I1, [](VARIANT& x) { x.cVal = -5; }), -5, -5},
      {"byref I1", Make(VT_BYREF | VT_I1, &st.c), -5, -5},
      {"UI1", scalar(VT_UI1, [](VARIANT& x) { x.bVal = 200; }), 200, 200},
      {"byref UI1", Make(VT_BYREF | VT_UI1, &st.b), 200, 200},
      {"I2", scalar(VT_I2, [](VARIANT& x) { x.iVal = -300; }), -300, -300},
      {"byref I2", Make(VT_BYREF | VT_I2, &st.s), -300, -300},
      {"UI2", scalar(VT_UI2, [](VARIANT& x) { x.uiVal = 60000; }), 60000, 60000},
      {"byref UI2", Make(VT_BYREF | VT_UI2, &st.us), 60000, 60000},
      // Other by-reference types are not read at all.
      {"byref BOOL", Make(VT_BYREF | VT_BOOL, &st.t), 0, 0},
      {"I4", scalar(VT_I4, [](VARIANT& x) { x.lVal = -70000; }), -70000, -70000},
      {"byref I4", Make(VT_BYREF | VT_I4, &st.l), -70000, -70000},
      {"UI4", scalar(VT_UI4, [](VARIANT& x) { x.ulVal = 4000000000u; }), static_cast<LONG>(4000000000u),
       static_cast<LONG>(4000000000u)},
      {"byref UI4", Make(VT_BYREF | VT_UI4, &st.ul), static_cast<LONG>(4000000000u), static_cast<LONG>(4000000000u)},
      {"R4", scalar(VT_R4, [](VARIANT& x) { x.fltVal = 2.75f; }), 3, 2.75},
      {"negative R4", scalar(VT_R4, [](VARIANT& x) { x.fltVal = -2.75f; }), -2, -2.75},
      {"byref R4", Make(VT_BYREF | VT_R4, &st.f), 3, 2.75},
      {"byref negative R4", Make(VT_BYREF | VT_R4, &st.fn), -2, -2.75},
      {"R8", scalar(VT_R8, [](VARIANT& x) { x.dblVal = 2.9; }), 2, 2.9},
      {"negative R8", scalar(VT_R8, [](VARIANT& x) { x.dblVal = -2.9; }), -2, -2.9},
      {"large R8", scalar(VT_R8, [](VARIANT& x) { x.dblVal = 4294967298.0; }), 2, 4294967298.0},
      {"byref R8", Make(VT_BYREF | VT_R8, &st.d), -2, -2.9},
      {"INT", scalar(VT_INT, [](VARIANT& x) { x.intVal = 99; }), 99, 99},
      {"byref INT", Make(VT_BYREF | VT_INT, &st.i), 99, 99},
      {"byref VARIANT", Make(VT_BYREF | VT_VARIANT, &st.inner), 12, 12},
      {"BOOL", scalar(VT_BOOL, [](VARIANT& x) { x.boolVal = VARIANT_TRUE; }), 0, 0},
      {"EMPTY", scalar(VT_EMPTY, [](VARIANT&) {}), 0, 0},
      {"NULL", scalar(VT_NULL, [](VARIANT&) {}), 0, 0},
      {"I8", scalar(VT_I8, [](VARIANT& x) { x.llVal = 5; }), 0, 0},
      {"DATE", scalar(VT_DATE, [](VARIANT& x) { x.date = 5; }), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariantToInt(c.value), c.asInt) << c.name;
    // Both sides are narrowed to float, so the comparison covers about seven significant digits.
    EXPECT_FLOAT_EQ(static_cast<float>(VariantToDouble(c.value)), static_cast<float>(c.asDouble)) << c.name;
  }
}

TEST(Variants, TextsAsNumbersAndFlags) {
  struct Case {
    const char16_t* text;
    LONG asInt;
    BOOL asBool;
  };
  // The integer comes from the leading digits after any spaces, and is 0 where there are none. As
  // a flag, a text is true unless it is empty, "No" or "false"; "0" and "off" therefore count as
  // true.
  const Case cases[] = {
      {u"42", 42, TRUE},   {u" 42", 42, TRUE}, {u"42abc", 42, TRUE}, {u"", 0, FALSE},
      {u"yes", 0, TRUE},   {u"TRUE", 0, TRUE}, {u"1", 1, TRUE},      {u"0", 0, TRUE},
      {u"maybe", 0, TRUE}, {u"No", 0, FALSE},  {u"false", 0, FALSE}, {u"off", 0, TRUE},
  };
  for (const Case& c : cases) {
    VARIANT v = Text(c.text);
    EXPECT_EQ(VariantToInt(v), c.asInt);
    EXPECT_EQ(VariantToBool(v), c.asBool);
    VariantClear(&v);
  }
  // Only the first 16 characters are read.
  VARIANT longText = Text(u"1234567890123456789");
  // The double is made from all 19 digits; the 16-character limit belongs to the integer
  // conversion.
  EXPECT_EQ(VariantToDouble(longText), 1234567890123456789.0);
  EXPECT_EQ(VariantToInt(longText), static_cast<LONG>(std::atoi("1234567890123456")));
  VariantClear(&longText);
  // A null BSTR is a valid empty string in COM and has to read like one: 0 and false.
  VARIANT nullText = Text(nullptr);
  EXPECT_EQ(VariantToInt(nullText), 0);
  EXPECT_FALSE(VariantToBool(nullText));
  VARIANT n;
  VariantFromInt(&n, 0);
  // The number 0 is false, unlike the text "0" above.
  EXPECT_FALSE(VariantToBool(n));
  VariantFromInt(&n, 5);
  EXPECT_TRUE(VariantToBool(n));
  VARIANT_BOOL t = VARIANT_TRUE;
  // The flag conversion does follow a by-reference BOOL, which VariantToInt reads as 0.
  EXPECT_TRUE(VariantToBool(Make(VT_BYREF | VT_BOOL, &t)));
}

TEST(Variants, ColorsSwapRedAndBlue) {
  VARIANT v;
  VariantFromInt(&v, static_cast<LONG>(0x80112233));
  // The lowest and third bytes change places, 0x11 with 0x33, while the top byte 0x80 stays where
  // it is.
  EXPECT_EQ(VariantToColor(v), 0x80332211u);
  VARIANT text = Text(u"#112233");
  // The mask leaves the top byte out, so this check says nothing about its value for a text.
  EXPECT_EQ(VariantToColor(text) & 0xFFFFFFu, 0x332211u);
  VariantClear(&text);
}

TEST(Variants, TextsOut) {
  VARIANT v = Text(u"caf\u00e9");
  // The accented letter is one byte, E9, in the ANSI text and two, C3 A9, in UTF-8. Each result is
  // a heap block of its own that the caller frees.
  char* ansi = VariantToAnsiAlloc(v, 4);
  EXPECT_STREQ(ansi, "caf\xe9");
  char* utf8 = VariantToUtf8Alloc(v, 0);
  EXPECT_STREQ(utf8, "caf\xc3\xa9");
  HeapFreeExt(ansi);
  HeapFreeExt(utf8);
  VARIANT n;
  VariantSetNull(&n);
  // A null VARIANT still yields an allocated empty string that has to be freed, whereas the
  // integer below yields no block at all. Callers have to tell the two apart.
  char* empty = VariantToAnsiAlloc(n, 0);
  EXPECT_STREQ(empty, "");
  HeapFreeExt(empty);
  VARIANT i;
  VariantFromInt(&i, 1);
  EXPECT_EQ(VariantToAnsiAlloc(i, 0), nullptr);
  VariantClear(&v);
  EXPECT_EQ(VariantFromInt(nullptr, 1), FALSE);
}

TEST(Variants, ArgumentArraysReverseAndReplaceObjectReferences) {
  VariantsTableScope table;
  FakeDispatch self, extra, target;
  const DWORD cookie = GITRegisterUnknown(&target);
  ASSERT_NE(cookie, 0u);
  const std::string cookieText = std::to_string(cookie);
  std::u16string ref16(ZEL_OBJECT_REFERENCE_PREFIX);
  // The cookie's decimal digits are ASCII, so widening them one by one gives the same text in
  // UTF-16.
  for (char ch : cookieText) ref16 += static_cast<char16_t>(ch);

  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  VARIANT* items = nullptr;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&items));
  // The items are written straight into the array, which then owns their strings; SafeArrayDestroy
  // frees them at the end.
  items[0] = Text(u"a");
  items[1] = Text(ref16.c_str());
  VariantFromInt(&items[2], 3);
  SafeArrayUnaccessData(array);

  // DISPPARAMS holds arguments last to first. The script order extra, "a", target, 3, self
  // therefore becomes self, 3, target, "a", extra, and the text made of the prefix and the cookie
  // arrives as the object itself.
  DISPPARAMS* params = DispParamsFromSafeArray(&self, array, &extra);
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->cArgs, 5u);
  EXPECT_EQ(params->rgvarg[0].pdispVal, &self);
  EXPECT_EQ(params->rgvarg[1].lVal, 3);
  ASSERT_EQ(params->rgvarg[2].vt, VT_DISPATCH);
  EXPECT_EQ(params->rgvarg[2].pdispVal, &target);
  EXPECT_EQ(std::u16string(params->rgvarg[3].bstrVal), u"a");
  EXPECT_EQ(params->rgvarg[4].pdispVal, &extra);
  // Read while params still holds its own reference to target, so freeing params has to bring the
  // count to one less.
  const ULONG heldByTable = target.refs.load();

  // The block turns back into script order, each item a copy of its own.
  const ULONG selfRefs = self.refs.load();
  VARIANT back;
  ASSERT_TRUE(ZELVariantsToSafeArray(params->cArgs, params->rgvarg, &back));
  ASSERT_EQ(back.vt, VT_ARRAY | VT_VARIANT);
  VARIANT* order = nullptr;
  SafeArrayAccessData(back.parray, reinterpret_cast<void**>(&order));
  EXPECT_EQ(back.parray->rgsabound[0].cElements, 5u);
  EXPECT_EQ(order[0].pdispVal, &extra);
  EXPECT_EQ(std::u16string(order[1].bstrVal), u"a");
  // The strings must be separate allocations, since back and params are each cleared on their own
  // and would otherwise free the same one twice.
  EXPECT_NE(order[1].bstrVal, params->rgvarg[3].bstrVal);
  EXPECT_EQ(order[2].pdispVal, &target);
  EXPECT_EQ(order[3].lVal, 3);
  EXPECT_EQ(order[4].pdispVal, &self);
  SafeArrayUnaccessData(back.parray);
  EXPECT_EQ(self.refs.load(), selfRefs + 1);
  VariantClear(&back);
  EXPECT_EQ(self.refs.load(), selfRefs);
  EXPECT_FALSE(ZELVariantsToSafeArray(params->cArgs, params->rgvarg, nullptr));

  // The copy keeps the reversed order, so index 3 is "a" in both blocks.
  DISPPARAMS* copy = DispParamsCopy(params);
  EXPECT_EQ(copy->cArgs, 5u);
  EXPECT_NE(copy->rgvarg[3].bstrVal, params->rgvarg[3].bstrVal);
  VariantArrayFree(copy);
  VariantArrayFree(params);
  EXPECT_EQ(self.refs.load(), 1u);
  EXPECT_EQ(extra.refs.load(), 1u);
  EXPECT_EQ(target.refs.load(), heldByTable - 1);

  // An unknown cookie leaves the text as it is.
  SafeArrayAccessData(array, reinterpret_cast<void**>(&items));
  // Releases the old string first; overwriting the item alone would leak it.
  VariantClear(&items[1]);
  items[1] = Text((std::u16string(ZEL_OBJECT_REFERENCE_PREFIX) + u"999999").c_str());
  SafeArrayUnaccessData(array);
  // Without self and extra nothing is added around the three items, and the middle one stays at
  // index 1 after the reversal.
  params = DispParamsFromSafeArray(nullptr, array, nullptr);
  ASSERT_EQ(params->cArgs, 3u);
  EXPECT_EQ(params->rgvarg[1].vt, VT_BSTR);
  VariantArrayFree(params);
  SafeArrayDestroy(array);
  // Locals go in reverse order, so target is gone before the scope object closes the table.
  // Revoking here lets the table drop its reference while the object still exists.
  GITRevokeInterface(cookie);
}

TEST(Variants, PositionalArgumentsAndStoredObjects) {
  VARIANT args[3];
  VariantFromInt(&args[0], 1);  // named
  VariantFromInt(&args[1], 2);
  VariantFromInt(&args[2], 3);
  DISPID named = 7;
  // Named arguments come first in rgvarg, so with one of them the positional ones start at index
  // 1. The copy keeps their stored order: 2, then 3.
  DISPPARAMS params{args, &named, 3, 1};
  VariantArray* copy = DispParamsCopyArgs(&params);
  ASSERT_EQ(copy->count, 2);
  EXPECT_EQ(copy->items[0].lVal, 2);
  EXPECT_EQ(copy->items[1].lVal, 3);
  VariantArrayDelete(copy);
  params.cNamedArgs = 3;
  // With every argument named, the result is still an array object to delete, but with no items.
  copy = DispParamsCopyArgs(&params);
  EXPECT_EQ(copy->count, 0);
  EXPECT_EQ(copy->items, nullptr);
  VariantArrayDelete(copy);

  VariantsTableScope table;
  FakeDispatch object;
  VARIANT d;
  VariantFromDispatch(&d, &object);
  // An object is stored as a cookie in the interface table and the value itself stays empty.
  // Reading the record back goes through that cookie to the object.
  StoredValue* stored = VariantCreateMarshalable(&d);
  EXPECT_EQ(stored->value.vt, VT_EMPTY);
  EXPECT_NE(stored->cookie, 0u);
  VARIANT back;
  ASSERT_TRUE(VariantFromValueRecord(&back, stored));
  EXPECT_EQ(back.pdispVal, &object);
  VariantClear(&back);
  StoredValue revoked{};
  revoked.cookie = stored->cookie + 1000;  // never registered
  EXPECT_FALSE(VariantFromValueRecord(&back, &revoked));
  // A failed lookup still leaves the output as a valid empty VARIANT.
  EXPECT_EQ(back.vt, VT_EMPTY);
  StoredVariantFree(stored);
  VariantClear(&d);
  EXPECT_EQ(object.refs.load(), 1u);
}

TEST(Variants, BytesAndArrays) {
  VARIANT v;
  ASSERT_TRUE(VariantFromBytes(&v, "AB"));
  EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
  LONG count = 0;
  BYTE* bytes = VariantArrayToBytes(&count, &v);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(bytes[0], 'A');
  EXPECT_EQ(bytes[1], 'B');
  // The block holds a zero byte after the data that count does not include.
  EXPECT_EQ(bytes[2], 0);
  HeapFreeExt(bytes);
  VARIANT ref;
  VariantFromVariantRef(&ref, &v);
  // The reference leads to the array inside v, so it has to be used before v is cleared, and it is
  // not cleared itself.
  EXPECT_EQ(VariantGetArray(&ref), v.parray);
  VariantClear(&v);
  VARIANT i;
  VariantFromInt(&i, 1);
  EXPECT_EQ(VariantArrayToBytes(&count, &i), nullptr);
  VARIANT big;
  // The low half comes first: 2 * 2^32 + 1 = 8589934593, which a double holds exactly.
  VariantFromUInt64(&big, 1, 2);
  EXPECT_EQ(big.dblVal, 2.0 * 4294967296.0 + 1);
}

TEST(Variants, RegistrationListsKeepAndReleaseFunctions) {
  VariantsTableScope table;
  FakeDispatch function;
  VARIANT f;
  VariantFromDispatch(&f, &function);
  LLRef holder{};
  // Ids are counted against this starting value, because other live ids may already be in the
  // table.
  const DWORD ids = IdTableLiveCount();
  VARIANT notObject;
  VariantFromInt(&notObject, 1);
  EXPECT_EQ(ZELRegisterEventSink(&holder, 1, 0, u"onload", &notObject), nullptr);
  StoredValue* first = ZELRegisterEventSink(&holder, 1, 11, u"onload", &f);
  StoredValue* second = ZELRegisterEventSink(&holder, 2, 22, u"onclose", &f);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(LockedListGetCount(holder.list), 2);
  // Keys carry an id of the function, never its address.
  const auto* key = static_cast<const WCHAR*>(LockedListGetItem(holder.list, 0, FALSE));
  // The key is the event name, a colon, eight characters for the id and a suffix from the second
  // argument: 7 + 8 + 2 = 17 characters.
  std::u16string text(key);
  EXPECT_EQ(text.rfind(u"onload:", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 2), u".1");
  EXPECT_EQ(text.size(), std::u16string(u"onload:").size() + 8 + 2);
  EXPECT_EQ(LockedListGetItemValue2(holder.list, 1), 22u);
  // Registering the same function twice takes two ids, one for each entry.
  EXPECT_EQ(IdTableLiveCount(), ids + 2);

  EXPECT_EQ(ZELUnregisterEventSink(&holder, first), 0);
  // Removing the same entry again reports 104 and leaves the other registration in the list.
  EXPECT_EQ(ZELUnregisterEventSink(&holder, first), 104);
  EXPECT_EQ(LockedListGetCount(holder.list), 1);
  // Clearing empties the list and gives the ids back, but the list itself remains until LLDelete.
  EXPECT_TRUE(MemberListClear(&holder));
  EXPECT_EQ(LockedListGetCount(holder.list), 0);
  EXPECT_EQ(IdTableLiveCount(), ids);
  LLDelete(holder.list);
  VariantClear(&f);
  EXPECT_EQ(function.refs.load(), 1u);
}

}  // namespace
