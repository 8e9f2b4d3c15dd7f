/*
 * Checks SAFEARRAY creation, indexing, locking, resizing, copying and destruction, with plain,
 * text, VARIANT and interface elements. Ownership is the common thread: storing or reading an
 * element makes a copy or adds a reference, so the tests free their own values separately from the
 * array. Reference counts on a TestObject and its destruction counter show that nothing is
 * released too early or kept too long. A locked array must refuse to be resized or destroyed until
 * each lock has been given back.
 */
#include <gtest/gtest.h>
#include <platform/oleauto.h>

#include <cstring>

#include "com_test_object.h"

TEST(SafeArray, BoundsDimensionsAndElementSize) {
  // Each pair is an element count and a lower bound: {3, 1} covers indices 1 to 3 and {4, -2}
  // covers -2 to 1.
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, -2}};  // left-most first
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
  LONG low, high;
  ASSERT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 3);
  ASSERT_EQ(SafeArrayGetLBound(array, 2, &low), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 2, &high), S_OK);
  EXPECT_EQ(low, -2);
  EXPECT_EQ(high, 1);
  // Dimensions are numbered from 1, so with two of them both 0 and 3 are invalid.
  EXPECT_EQ(SafeArrayGetLBound(array, 0, &low), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(array, 3, &high), DISP_E_BADINDEX);

  // indices[0] is the right-most dimension.
  LONG at[2] = {1, 3};
  LONG value = 99;
  // Index 1 is the top of the right-most range, -2 to 1, and 3 is the top of the left-most, 1 to
  // 3. Read the other way round, 3 would be out of range and the call would fail.
  ASSERT_EQ(SafeArrayPutElement(array, at, &value), S_OK);
  value = 0;
  ASSERT_EQ(SafeArrayGetElement(array, at, &value), S_OK);
  EXPECT_EQ(value, 99);
  LONG outside[2] = {2, 3};
  // First the right-most index is one above its upper bound; then the left-most is one below its
  // lower bound.
  EXPECT_EQ(SafeArrayGetElement(array, outside, &value), DISP_E_BADINDEX);
  outside[0] = 1;
  outside[1] = 0;
  EXPECT_EQ(SafeArrayPutElement(array, outside, &value), DISP_E_BADINDEX);
  VARTYPE vt;
  ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  // No array results from zero dimensions, from records without a record description, or from an
  // element type that holds no value.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, bounds), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
}

TEST(SafeArray, LockCountsAndLockedDestroyRefused) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(array, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(data, array->pvData);
  ASSERT_EQ(SafeArrayLock(array), S_OK);
  // SafeArrayAccessData takes a lock of its own, so together with SafeArrayLock the count is 2.
  EXPECT_EQ(array->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  SAFEARRAYBOUND bigger = {8, 0};
  EXPECT_EQ(SafeArrayRedim(array, &bigger), DISP_E_ARRAYISLOCKED);
  // A VARIANT holding a locked array cannot be cleared either.
  VARIANT v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = array;
  // The refused clear must leave v holding the array, because the clear after the unlocks is what
  // frees it.
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(array), S_OK);
  ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
  // Both locks are already given back, so one more unlock is an error and must not push the count
  // below zero.
  EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, RedimKeepsDataAndClearsDroppedElements) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
  const char16_t* texts[] = {u"a", u"b", u"c"};
  for (LONG i = 0; i < 3; ++i) {
    BSTR s = SysAllocString(texts[i]);
    // For text the string itself is passed, not a pointer to the variable holding it as with
    // numbers.
    ASSERT_EQ(SafeArrayPutElement(array, &i, s), S_OK);  // the array keeps its own copy
    SysFreeString(s);
  }
  // The lower bound moves too: the element that was at index 0 is now found at index 1, and
  // indices 4 and 5 are new.
  SAFEARRAYBOUND grown = {5, 1};
  ASSERT_EQ(SafeArrayRedim(array, &grown), S_OK);
  BSTR got = nullptr;
  LONG at = 1;
  ASSERT_EQ(SafeArrayGetElement(array, &at, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"a");
  // Reading an element gives the caller its own copy, which must be freed.
  SysFreeString(got);
  at = 5;
  ASSERT_EQ(SafeArrayGetElement(array, &at, &got), S_OK);
  EXPECT_EQ(got, nullptr);  // new elements start empty
  // Only the first two elements survive, back at indices 0 and 1, and the array frees the dropped
  // "c".
  SAFEARRAYBOUND shrunk = {2, 0};
  ASSERT_EQ(SafeArrayRedim(array, &shrunk), S_OK);
  at = 1;
  ASSERT_EQ(SafeArrayGetElement(array, &at, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"b");
  SysFreeString(got);
  at = 2;
  EXPECT_EQ(SafeArrayGetElement(array, &at, &got), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  // Multi-dimensional: redim changes the right-most dimension and keeps every kept element.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  SAFEARRAY* grid = SafeArrayCreate(VT_I2, 2, bounds);
  for (LONG r = 0; r < 2; ++r) {
    for (LONG c = 0; c < 2; ++c) {
      LONG idx[2] = {r, c};
      // r * 10 + c gives each cell a different value (0, 1, 10, 11), so a misplaced element shows
      // up.
      SHORT v = static_cast<SHORT>(r * 10 + c);
      SafeArrayPutElement(grid, idx, &v);
    }
  }
  SAFEARRAYBOUND third = {3, 0};
  ASSERT_EQ(SafeArrayRedim(grid, &third), S_OK);
  for (LONG r = 0; r < 2; ++r) {
    for (LONG c = 0; c < 2; ++c) {
      LONG idx[2] = {r, c};
      SHORT v = -1;
      ASSERT_EQ(SafeArrayGetElement(grid, idx, &v), S_OK);
      EXPECT_EQ(v, r * 10 + c);
    }
  }
  SafeArrayDestroy(grid);
}

TEST(SafeArray, VariantArraysHoldDeepCopies) {
  std::atomic<int> destroyed{0};
  auto* object = new TestObject(0, &destroyed);
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"deep");
  LONG at = 0;
  ASSERT_EQ(SafeArrayPutElement(array, &at, &text), S_OK);
  text.bstrVal[0] = u'X';  // the array's element does not change
  VariantClear(&text);
  VARIANT obj;
  obj.vt = VT_DISPATCH;
  obj.pdispVal = object;
  at = 1;
  ASSERT_EQ(SafeArrayPutElement(array, &at, &obj), S_OK);
  // One reference is the test's own and one belongs to the array. obj merely borrows the test's
  // reference and is never cleared.
  EXPECT_EQ(object->Refs(), 2);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  // Copying the array copies its elements too, so the copy holds a third reference.
  EXPECT_EQ(object->Refs(), 3);
  VARIANT got;
  at = 0;
  ASSERT_EQ(SafeArrayGetElement(copy, &at, &got), S_OK);
  EXPECT_EQ(std::u16string(got.bstrVal), u"deep");
  VariantClear(&got);
  ASSERT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(object->Refs(), 2);
  // The copy must not depend on the original, which has just been destroyed.
  ASSERT_EQ(SafeArrayGetElement(copy, &at, &got), S_OK);
  EXPECT_EQ(std::u16string(got.bstrVal), u"deep");
  VariantClear(&got);
  ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(object->Refs(), 1);
  object->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(SafeArray, ByteArraysAndInterfaceArrays) {
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  BYTE* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(bytes, reinterpret_cast<void**>(&data)), S_OK);
  std::memcpy(data, "xyz", 3);
  SafeArrayUnaccessData(bytes);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(bytes, &copy), S_OK);
  ASSERT_EQ(SafeArrayAccessData(copy, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(std::memcmp(data, "xyz", 3), 0);
  SafeArrayUnaccessData(copy);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(bytes);

  std::atomic<int> destroyed{0};
  auto* object = new TestObject(0, &destroyed);
  SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 1);
  LONG at = 0;
  ASSERT_EQ(SafeArrayPutElement(objects, &at, static_cast<IDispatch*>(object)), S_OK);
  IDispatch* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(objects, &at, &got), S_OK);
  EXPECT_EQ(got, static_cast<IDispatch*>(object));
  // The references belong to the test, the array and got. The first and last are released next, so
  // destroying the array drops the final one.
  EXPECT_EQ(object->Refs(), 3);
  got->Release();
  object->Release();
  SafeArrayDestroy(objects);
  EXPECT_EQ(destroyed, 1);
}

// Arrays small enough to share the descriptor's block and larger ones behave alike: elements keep
// their values through redims both ways, nested arrays and texts are freed with the array.
TEST(SafeArray, SmallAndLargeArraysAlikeThroughRedim) {
  for (ULONG count : {0u, 1u, 7u, 42u, 43u, 3000u}) {
    SCOPED_TRACE(count);
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
    ASSERT_NE(array, nullptr);
    for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
      VARIANT value;
      value.vt = VT_BSTR;
      value.bstrVal = SysAllocString(i % 2 ? u"odd" : u"even");
      if (i == 0) {
        // The text is freed before the nested array takes its place in element 0.
        VariantClear(&value);
        value.vt = VT_ARRAY | VT_I4;
        value.parray = SafeArrayCreateVector(VT_I4, 0, 2);
      }
      ASSERT_EQ(SafeArrayPutElement(array, &i, &value), S_OK);
      // The array stored its own copy, nested array included, so the local value is freed each
      // time.
      VariantClear(&value);
    }
    // Grow, shrink, grow: 7 elements become 57, then 3, then 8, so only the first 3 keep their
    // values.
    for (ULONG size : {count + 50, count / 2, count + 1}) {
      SAFEARRAYBOUND bound = {size, 0};
      ASSERT_EQ(SafeArrayRedim(array, &bound), S_OK);
      // Starts at -2 because an empty array has upper bound -1; a call that fails to set it can't
      // pass by accident.
      LONG upper = -2;
      SafeArrayGetUBound(array, 1, &upper);
      EXPECT_EQ(upper, static_cast<LONG>(size) - 1);
    }
    // Kept through the shrink to count / 2; what came back after it starts empty.
    for (LONG i = 0; i < static_cast<LONG>(count + 1); ++i) {
      VARIANT got;
      VariantInit(&got);
      ASSERT_EQ(SafeArrayGetElement(array, &i, &got), S_OK);
      // With counts 0 and 1 the shrink leaves nothing, so even element 0 with its nested array
      // must come back empty.
      if (i >= static_cast<LONG>(count / 2)) {
        EXPECT_EQ(got.vt, VT_EMPTY) << i;
      } else if (i == 0) {
        EXPECT_EQ(got.vt, VT_ARRAY | VT_I4);
      } else {
        ASSERT_EQ(got.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(got.bstrVal), i % 2 ? u"odd" : u"even");
      }
      VariantClear(&got);
    }
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
}
