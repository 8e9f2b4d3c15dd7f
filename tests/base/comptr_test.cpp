/*
 * Exercises the global interface table wrappers and the helpers for a single held pointer, with
 * the reference count of a FakeComObject as evidence. The fixture initialises COM before each test
 * and closes the table before COM itself. A final count of 1 means only the test's own reference
 * is left.
 */
#include "base/comptr.h"

#include <gtest/gtest.h>

#include <thread>

#include "comfake.h"

namespace {

class ComPtrTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    GITUninitialize();
    CoUninitialize();
  }
};

// GITInitialize has not been called here, so each call reports failure and the object's count
// stays as it was.
TEST_F(ComPtrTest, WithoutTheTableEverythingFailsQuietly) {
  FakeComObject object;
  EXPECT_EQ(GITRegisterUnknown(object.Unknown()), 0u);
  EXPECT_EQ(GITGetInterface(1), nullptr);
  EXPECT_FALSE(GITRevokeInterface(1));
  EXPECT_EQ(QueryIDispatch(1), nullptr);
  EXPECT_EQ(object.refs, 1u);
}

TEST_F(ComPtrTest, CookiesReachTheObjectFromAnyThread) {
  ASSERT_TRUE(GITInitialize());
  FakeComObject object;
  EXPECT_EQ(GITRegisterUnknown(nullptr), 0u);
  DWORD cookie = GITRegisterUnknown(object.Site());  // registered under its IUnknown
  ASSERT_NE(cookie, 0u);
  // The table holds references of its own while the cookie lives, so later counts are compared
  // with this one and not with 1.
  ULONG held = object.refs;

  IUnknown* fromOtherThread = nullptr;
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    fromOtherThread = GITGetInterface(cookie);
    CoUninitialize();
  }).join();
  EXPECT_EQ(fromOtherThread, object.Unknown());
  ComPtrRelease(&fromOtherThread);
  EXPECT_EQ(object.refs, held);

  EXPECT_EQ(QueryIDispatch(cookie), nullptr);  // not one of its interfaces
  EXPECT_EQ(QueryWebBrowser(cookie), nullptr);
  EXPECT_EQ(object.refs, held);

  EXPECT_TRUE(GITRevokeInterface(cookie));
  EXPECT_FALSE(GITRevokeInterface(cookie));
  EXPECT_FALSE(GITRevokeInterface(0x5A5A));  // never registered
  EXPECT_EQ(GITGetInterface(cookie), nullptr);
  EXPECT_EQ(object.refs, 1u);
}

TEST_F(ComPtrTest, HolderOperations) {
  FakeComObject a, b;
  IUnknown* holder = nullptr;
  ComPtrRelease(&holder);  // empty: nothing
  EXPECT_FALSE(IsSameComObject(nullptr, a.Unknown()));
  EXPECT_TRUE(IsSameComObject(a.Site(), a.Unknown()));
  EXPECT_FALSE(IsSameComObject(a.Unknown(), b.Unknown()));

  // ComPtrAssign takes over a reference instead of adding one, hence the AddRef first: one for the
  // test and one for the holder.
  a.AddRef();
  EXPECT_EQ(ComPtrAssign(&holder, a.Unknown()), a.Unknown());
  // Another interface pointer of the held object leaves the holder and the reference alone.
  EXPECT_EQ(ComPtrAssign<IUnknown>(&holder, a.Site()), a.Unknown());
  EXPECT_EQ(a.refs, 2u);
  b.AddRef();
  ComPtrAssign(&holder, b.Unknown());
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(holder, b.Unknown());
  IUnknown** out = ComPtrReleaseForOut(&holder);
  EXPECT_EQ(out, &holder);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(b.refs, 1u);
  // Stores the pointer without counting it, so no release is owed.
  PtrHolderInit(&holder, a.Unknown());
  EXPECT_EQ(a.refs, 1u);
}

}  // namespace
