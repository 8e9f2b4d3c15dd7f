/*
 * Checks counted wide strings: the length stored before the text, embedded NULs, odd byte lengths,
 * null arguments and reallocation. Each test allocates its own strings and releases each one once,
 * directly or by clearing the VARIANT that took it over.
 */
#include <gtest/gtest.h>
#include <platform/oleauto.h>

#include <cstring>

TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR s = SysAllocString(u"hello");
  ASSERT_NE(s, nullptr);
  DWORD prefix;
  // The byte count sits in the four bytes before the text and leaves out the terminator: 5
  // characters of 2 bytes give 10.
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
  EXPECT_EQ(prefix, 10u);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 10u);
  EXPECT_EQ(s[5], 0);
  SysFreeString(s);
}

TEST(Bstr, EmbeddedNulsAreKept) {
  const OLECHAR text[] = {u'a', 0, u'b', 0, u'c'};
  BSTR s = SysAllocStringLen(text, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(std::memcmp(s, text, sizeof text), 0);
  EXPECT_EQ(s[5], 0);
  // A copy through a VARIANT keeps them too.
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = s;
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(SysStringLen(b.bstrVal), 5u);
  EXPECT_EQ(std::memcmp(b.bstrVal, text, sizeof text), 0);
  // a took over s without copying it, so this clear frees s and no SysFreeString may follow.
  VariantClear(&a);
  VariantClear(&b);
}

TEST(Bstr, OddByteStringKeepsItsByteLength) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // Only whole 2-byte characters count here: 3 / 2 gives 1.
  EXPECT_EQ(SysStringLen(s), 1u);
  const auto* bytes = reinterpret_cast<const char*>(s);
  EXPECT_EQ(std::memcmp(bytes, "abc\0\0", 5), 0);  // terminated by a full NUL character
  SysFreeString(s);
}

TEST(Bstr, NullAndReallocation) {
  SysFreeString(nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR zeroed = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 3u);
  SysFreeString(zeroed);

  BSTR s = SysAllocString(u"abcdef");
  // Reallocating from a part of the string itself.
  ASSERT_TRUE(SysReAllocString(&s, s + 3));
  // The source lay inside the old block, so its text must be copied before that block is freed.
  EXPECT_EQ(std::u16string(s), u"def");
  EXPECT_EQ(SysStringLen(s), 3u);
  ASSERT_TRUE(SysReAllocStringLen(&s, u"xy", 2));
  EXPECT_EQ(std::u16string(s), u"xy");
  SysFreeString(s);
  SetOaNoCache();
}
