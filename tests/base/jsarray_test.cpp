// Script arrays: appends and positions, clearing, and the deep copy to a SAFEARRAY.
#include "base/jsarray.h"

#include <gtest/gtest.h>

#include <string>

#include "base/heap.h"
#include "base/listvalues.h"
#include "base/lockedlist.h"
#include "base/scriptargs.h"
#include "base/variants.h"

namespace {

// Each test gets its own empty array, released in TearDown, so a test body frees just the extra
// arrays, holders and VARIANTs it makes itself.
struct ArrayTest : ::testing::Test {
  JSARRAY* array = nullptr;
  void SetUp() override { array = JSArrayInit(HeapNew<JSARRAY>()); }
  void TearDown() override { JSArrayFree(array); }
  // The elements as a SAFEARRAY, read back.
  std::vector<VARIANT> Elements() {
    VARIANT out;
    // VT_EMPTY has to be set first: converting an array without elements leaves the VARIANT
    // untouched, and the type check below then returns an empty vector.
    VariantInit(&out);
    JSArrayToSafeArray(array, &out);
    std::vector<VARIANT> values;
    if (out.vt != (VT_ARRAY | VT_VARIANT)) return values;
    VARIANT* data = nullptr;
    SafeArrayAccessData(out.parray, reinterpret_cast<void**>(&data));
    for (ULONG i = 0; i < out.parray->rgsabound[0].cElements; ++i) {
      VARIANT copy;
      VariantInit(&copy);
      // Deep copies let the strings outlive the SAFEARRAY cleared below. The caller owns them and
      // has to clear those that hold a BSTR.
      VariantCopy(&copy, &data[i]);
      values.push_back(copy);
    }
    // The access lock has to go before VariantClear, since a locked SAFEARRAY refuses to be
    // destroyed.
    SafeArrayUnaccessData(out.parray);
    VariantClear(&out);
    return values;
  }
};

TEST_F(ArrayTest, AppendsInOrderAndInsertsAtPositions) {
  JSArrayPushInt(array, 1);
  JSArrayPushString(array, "a");
  JSArrayPushDispatch(array, nullptr);
  // The last argument is a position: 0 moves 1, "a" and the null object up by one, giving 0, 1,
  // "a", null. The two pushes that follow land at 4 and 5.
  JSArrayPushInt(array, 0, 0);  // first
  JSArrayPushBool(array, 5);
  JSArrayPushDouble(array, LL_APPEND, 2.5);
  auto values = Elements();
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[0].lVal, 0);
  EXPECT_EQ(values[1].lVal, 1);
  EXPECT_EQ(std::u16string(values[2].bstrVal), u"a");
  EXPECT_EQ(values[3].vt, VT_NULL);
  // The pushed 5 reads back as VARIANT_TRUE (-1), so a nonzero input is normalised rather than
  // stored as it is.
  EXPECT_EQ(values[4].boolVal, VARIANT_TRUE);
  EXPECT_EQ(values[5].dblVal, 2.5);
  for (auto& v : values) VariantClear(&v);
  EXPECT_EQ(JSArrayFirstItem(array)->lVal, 0);
}

TEST_F(ArrayTest, EmptyArraysConvertToNothing) {
  VARIANT out;
  // The 77 is a marker: a conversion that wrote to its output would change the type from VT_I4.
  VariantFromInt(&out, 77);
  JSArrayToSafeArray(array, &out);
  EXPECT_EQ(out.vt, VT_I4);  // left as given
  EXPECT_EQ(JSArrayToSafeArray(array, nullptr), nullptr);
  JSARRAY* other = JSArrayInit(HeapNew<JSARRAY>());
  JSArrayPushArray(array, other);  // an element holding no array
  auto values = Elements();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].vt, VT_EMPTY);
  // Pushing an array does not hand it over, so the test still has to free it.
  JSArrayFree(other);
}

TEST_F(ArrayTest, ConversionIsADeepCopyAndClearStartsAgain) {
  JSArrayPushString(array, "text");
  JSArrayPushInt(array, 9);
  VARIANT out;
  VariantInit(&out);
  JSArrayToSafeArray(array, &out);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
  VARIANT* data = nullptr;
  SafeArrayAccessData(out.parray, reinterpret_cast<void**>(&data));
  // The pointer stays valid after the unaccess call because out owns the string; it dangles once
  // out is cleared.
  BSTR copied = data[0].bstrVal;
  EXPECT_NE(copied, JSArrayFirstItem(array)->bstrVal);
  SafeArrayUnaccessData(out.parray);
  // The copy outlives the array's elements.
  JSArrayClear(array);
  EXPECT_EQ(std::u16string(copied), u"text");
  VariantClear(&out);
  EXPECT_EQ(JSArrayGetCount(array), 0);
  // Position 0 is accepted in a list that was just emptied, and the append after it gives 3, 4.
  JSArrayPushInt(array, 3, 0);
  JSArrayPushInt(array, 4);
  auto values = Elements();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].lVal, 3);
  EXPECT_EQ(values[1].lVal, 4);
}

TEST_F(ArrayTest, StringsOfAListAndVariants) {
  auto* holder = HeapNew<LLRef>();
  LLRefCreate(holder);
  LockedListAddText(0, "one", holder->list, LL_APPEND, 0, 0);
  LockedListAddText(0, "two", holder->list, LL_APPEND, 0, 0);
  // One element is pushed per list item, in list order. With the value, the null and the reference
  // that follow, that makes five.
  JSArrayPushStrings(array, holder->list);
  VARIANT v;
  VariantFromInt(&v, 8);
  JSArrayPushVariant(array, &v);
  JSArrayPushVariant(array, nullptr);
  // This element points at v instead of copying it, so v has to outlive the reads. Clearing a
  // VT_BYREF VARIANT leaves its target alone.
  JSArrayPushVariantRef(array, &v);
  auto values = Elements();
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(std::u16string(values[0].bstrVal), u"one");
  EXPECT_EQ(std::u16string(values[1].bstrVal), u"two");
  EXPECT_EQ(values[2].lVal, 8);
  EXPECT_EQ(values[3].vt, VT_NULL);
  EXPECT_EQ(values[4].vt, VT_BYREF | VT_VARIANT);
  for (auto& x : values) VariantClear(&x);
  LLRefFree(holder);
}

// Arguments from type letters: DISPPARAMS order with "<", empty texts for null texts, null items for
// null objects, and a slot for every letter, known or not.
TEST(MakeArguments, SlotsFollowTheLettersInEitherOrder) {
  // With "<" the slots fill from the back: 5 for "d" goes to items[1] and "x" for "s" to items[0].
  auto* reversed = static_cast<VariantArray*>(ZELMakeArguments(0, "<ds", 5, "x"));
  ASSERT_EQ(2, reversed->count);
  EXPECT_EQ(u"x", std::u16string(reversed->items[0].bstrVal));
  EXPECT_EQ(5, reversed->items[1].lVal);
  VariantArrayDelete(reversed);

  VARIANT value;
  VariantFromInt(&value, 7);
  // Nine letters but eight values: "q" gets an empty slot and consumes nothing, so the 1 after the
  // null object still reaches "b". "v" copies value, while "r" stores its address.
  auto* made = static_cast<VariantArray*>(ZELMakeArguments(0, "dsoqbuwvr", 5, static_cast<const char*>(nullptr),
                                                           static_cast<IDispatch*>(nullptr), 1, 4000000000u, u"w",
                                                           &value, &value));
  ASSERT_EQ(9, made->count);
  const VARTYPE types[] = {VT_I4, VT_BSTR, VT_NULL, VT_EMPTY, VT_BOOL, VT_UI4, VT_BSTR, VT_I4, VT_BYREF | VT_VARIANT};
  for (LONG i = 0; i < made->count; ++i) EXPECT_EQ(types[i], made->items[i].vt) << i;
  EXPECT_EQ(u"", std::u16string(made->items[1].bstrVal));
  EXPECT_EQ(VARIANT_TRUE, made->items[4].boolVal);  // the unknown "q" took no value
  EXPECT_EQ(4000000000u, made->items[5].ulVal);
  EXPECT_EQ(&value, made->items[8].pvarVal);
  VariantArrayDelete(made);

  // A first argument of 1 builds a script array instead of a VariantArray. Here "<" does not
  // reverse: 1.5, the first value, is still the first item. Three letters meet two values, so one
  // slot is filled without taking any.
  auto* list = static_cast<JSARRAY*>(ZELMakeArguments(1, "<gnw", 1.5, u"t"));
  EXPECT_EQ(3, JSArrayGetCount(list));
  EXPECT_EQ(1.5, JSArrayFirstItem(list)->dblVal);
  JSArrayFree(list);
  // A result kind of 2 is refused with null.
  EXPECT_EQ(nullptr, ZELMakeArguments(2, "d", 1));
}

}  // namespace
