/*
 * Checks who owns what a VARIANT holds after VariantCopy, VariantCopyInd and VariantClear: text
 * and arrays are duplicated, objects gain a reference, and by-reference values stay borrowed.
 * Ownership is seen from outside, through pointer comparisons and through the reference count and
 * destroyed counter of a TestObject. A destination declared without a value goes through
 * VariantInit first, because a copy clears the old value and would otherwise act on an
 * indeterminate vt.
 */
#include <gtest/gtest.h>
#include <platform/oleauto.h>

#include "com_test_object.h"

TEST(Variant, CopyOfTextIsDeep) {
  VARIANT src, copy;
  VariantInit(&src);
  VariantInit(&copy);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(u"abc");
  ASSERT_EQ(VariantCopy(&copy, &src), S_OK);
  EXPECT_NE(copy.bstrVal, src.bstrVal);
  // Writing through the source exposes a shared buffer, in which case the copy would read Xbc.
  src.bstrVal[0] = u'X';
  EXPECT_EQ(std::u16string(copy.bstrVal), u"abc");
  VariantClear(&src);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"abc");
  VariantClear(&copy);
}

TEST(Variant, ObjectGainsOneReferencePerCopyAndClearReleasesOnce) {
  std::atomic<int> destroyed{0};
  auto* object = new TestObject(0, &destroyed);
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_DISPATCH;
  a.pdispVal = object;  // takes the creation reference
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(object->Refs(), 2);
  // Copying over a VARIANT that holds the object releases the old value first.
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(object->Refs(), 2);
  ASSERT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(b.vt, VT_EMPTY);
  EXPECT_EQ(object->Refs(), 1);
  ASSERT_EQ(VariantClear(&b), S_OK);  // already empty: nothing more released
  EXPECT_EQ(object->Refs(), 1);
  ASSERT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(destroyed, 1);
}

TEST(Variant, ArraysAreCopiedAndDestroyed) {
  std::atomic<int> destroyed{0};
  auto* object = new TestObject(0, &destroyed);
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_ARRAY | VT_VARIANT;
  a.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  LONG at = 0;
  VARIANT item;
  item.vt = VT_UNKNOWN;
  item.punkVal = static_cast<IDispatch*>(object);
  ASSERT_EQ(SafeArrayPutElement(a.parray, &at, &item), S_OK);
  // The array took its own reference in SafeArrayPutElement (1 to 2), so dropping the creation
  // reference leaves the array as the only owner. Copying the array then adds one more, giving 2.
  object->Release();
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(b.parray, a.parray);
  EXPECT_EQ(object->Refs(), 2);
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(destroyed, 1);
}

TEST(Variant, ByReferenceCopies) {
  LONG number = 7;
  VARIANT ref, copy;
  VariantInit(&copy);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &number;
  // VariantCopy keeps the reference; VariantCopyInd copies the value.
  ASSERT_EQ(VariantCopy(&copy, &ref), S_OK);
  EXPECT_EQ(copy.vt, VT_BYREF | VT_I4);
  EXPECT_EQ(copy.plVal, &number);
  // copy still holds the borrowed pointer to number here, so replacing it must free nothing.
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(copy.lVal, 7);

  VARIANT inner;
  inner.vt = VT_BSTR;
  inner.bstrVal = SysAllocString(u"x");
  VARIANT outer;
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &inner;
  ASSERT_EQ(VariantCopyInd(&copy, &outer), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, inner.bstrVal);
  VariantClear(&copy);
  // In place: dest and src are the same VARIANT.
  VARIANT self = outer;
  // The referenced VARIANT has to be read before the destination is overwritten, because here that
  // also destroys pvarVal.
  ASSERT_EQ(VariantCopyInd(&self, &self), S_OK);
  EXPECT_EQ(self.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(self.bstrVal), u"x");
  VariantClear(&self);
  // Clearing a reference frees nothing it points to.
  ASSERT_EQ(VariantClear(&outer), S_OK);
  EXPECT_EQ(std::u16string(inner.bstrVal), u"x");
  VariantClear(&inner);
}

TEST(Variant, UnsupportedTypesAreRefused) {
  VARIANT v, out;
  VariantInit(&out);
  const VARTYPE bad[] = {VT_RECORD, VT_VARIANT,          VT_LPWSTR,         VT_VECTOR | VT_I4,
                         0x7F,      VT_BYREF | VT_EMPTY, VT_ARRAY | VT_NULL};
  for (VARTYPE vt : bad) {
    v.vt = vt;
    // With a zero payload the refusal has to rest on vt alone.
    v.llVal = 0;
    EXPECT_EQ(VariantCopy(&out, &v), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
  }
}
