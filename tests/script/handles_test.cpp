// Handle objects over the handle table: resources shared by two handles close once, with their
// kind's action run under the table's lock; Close empties every handle of the resource; a stale key
// finds nothing; a name stays with the newer record that holds it.
#include "browser/handles.h"

#include <gtest/gtest.h>
#include <platform/threads.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fileext.h"
#include "base/variants.h"
#include "browser/download.h"
#include "browser/nativesupport.h"

namespace {

std::atomic<int> g_closed{0};
std::atomic<bool> g_lockHeld{false};

// Counts closes and tells whether another thread could take the table meanwhile.
void CountingClose(ZELHandleRecord*) {
  ++g_closed;
  auto otherGotIn = std::make_shared<std::atomic<bool>>(false);
  std::thread probe([otherGotIn] {
    // A lookup from another thread needs the table's lock, so it waits for the close to end.
    LockedPtr<ZELHandleRecord> none = ZELHandleFromKey("FFFFFFFF.FFFFFFFF");
    *otherGotIn = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_lockHeld = !otherGotIn->load();
  probe.detach();
}

VARIANT Value(CZELDispatchEx* handle) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = static_cast<IDispatchEx*>(handle);
  return v;
}

HRESULT Call(CZELDispatchEx* handle, const WCHAR* name, WORD flags, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  BSTR text = SysAllocString(name);
  HRESULT hr = handle->GetDispID(text, 0, &id);
  SysFreeString(text);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return handle->InvokeEx(id, 0, flags, &none, result, nullptr, nullptr);
}

class Handles : public ::testing::TestWithParam<DWORD> {
 protected:
  void SetUp() override {
    g_closed = 0;
    ZELHandleSetCloseAction(GetParam(), CountingClose);
  }
  void TearDown() override { ZELHandleSetCloseAction(GetParam(), nullptr); }
};

TEST_P(Handles, TwoHandlesOfOneResourceShareARecordAndCloseItOnce) {
  int resource = 0;
  CZELDispatchEx* first = ZELHandleCreate(nullptr, 0, GetParam(), &resource, nullptr);
  CZELDispatchEx* second = ZELHandleCreate(nullptr, 0, GetParam(), &resource, nullptr);
  VARIANT a = Value(first), b = Value(second);
  LockedPtr<ZELHandleRecord> ra = ZELHandleFromVariant(&a);
  ASSERT_TRUE(ZELHandleCheckType(ra, GetParam()));
  EXPECT_EQ(ra.get(), ZELHandleFromVariant(&b).get());
  EXPECT_FALSE(ZELHandleCheckType(ra, GetParam() + 1));
  // The key carries a table id, never the address.
  EXPECT_EQ(std::string(static_cast<const char*>(first->userData)).find('.'), 8u);
  EXPECT_NE(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(&resource)), ra->identity);
  first->Release();
  EXPECT_EQ(0, g_closed.load());
  EXPECT_TRUE(ZELHandleIsValid(ZELHandleFromVariant(&b)));
  second->Release();
  EXPECT_EQ(1, g_closed.load());
  EXPECT_TRUE(g_lockHeld.load());
  EXPECT_FALSE(ZELHandleIsValid(ra));
}

TEST_P(Handles, CloseEndsTheResourceForEveryHandleAndIdThenReadsEmpty) {
  int resource = 0;
  CZELDispatchEx* first = ZELHandleCreate(nullptr, 0, GetParam(), &resource, nullptr);
  CZELDispatchEx* second = ZELHandleCreate(nullptr, 0, GetParam(), &resource, nullptr);
  VARIANT id;
  VariantInit(&id);
  ASSERT_EQ(S_OK, Call(first, u"Id", DISPATCH_PROPERTYGET, &id));
  EXPECT_EQ(VT_UI4, id.vt);
  VARIANT closed;
  VariantInit(&closed);
  ASSERT_EQ(S_OK, Call(second, u"Close", DISPATCH_METHOD, &closed));
  EXPECT_TRUE(closed.vt & VT_ARRAY);
  VariantClear(&closed);
  EXPECT_EQ(1, g_closed.load());
  VariantInit(&id);
  ASSERT_EQ(S_OK, Call(first, u"Id", DISPATCH_PROPERTYGET, &id));
  EXPECT_EQ(VT_EMPTY, id.vt);
  // A second Close, and the objects' own end, close nothing again; Cancel is not theirs.
  ASSERT_EQ(S_OK, Call(first, u"Close", DISPATCH_METHOD, &closed));
  VariantClear(&closed);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(first, u"Cancel", DISPATCH_METHOD, &closed));
  // The stale key finds nothing, and a new handle of the same resource gets a fresh record.
  const std::string stale = static_cast<const char*>(first->userData);
  EXPECT_FALSE(ZELHandleFromKey(stale.c_str()).IsSet());
  CZELDispatchEx* again = ZELHandleCreate(nullptr, 0, GetParam(), &resource, nullptr);
  EXPECT_NE(stale, static_cast<const char*>(again->userData));
  EXPECT_FALSE(ZELHandleFromKey(stale.c_str()).IsSet());
  first->Release();
  second->Release();
  again->Release();
  EXPECT_EQ(2, g_closed.load());
}

TEST_P(Handles, ANameStaysWithTheNewerRecordThatHoldsIt) {
  int older = 0, newer = 0;
  const std::string name = "handles-test-" + std::to_string(GetParam());
  CZELDispatchEx* first = ZELHandleCreate(name.c_str(), 0, GetParam(), &older, nullptr);
  VARIANT a = Value(first);
  EXPECT_EQ(ZELHandleFromVariant(&a).get(), ZELHandleFindByName(name.c_str()).get());
  ASSERT_EQ(S_OK, Call(first, u"Close", DISPATCH_METHOD, nullptr));
  EXPECT_FALSE(ZELHandleFindByName(name.c_str()).IsSet());
  // The name is free again; the newer record keeps it when the older handle object goes.
  CZELDispatchEx* second = ZELHandleCreate(name.c_str(), 0, GetParam(), &newer, nullptr);
  VARIANT b = Value(second);
  first->Release();
  EXPECT_EQ(ZELHandleFromVariant(&b).get(), ZELHandleFindByName(name.c_str()).get());
  second->Release();
  EXPECT_FALSE(ZELHandleFindByName(name.c_str()).IsSet());
}

TEST_P(Handles, ScriptCannotMakeAHandle) {
  int resource = 0;
  CZELDispatchEx* handle = ZELHandleCreate(nullptr, 0, GetParam(), &resource, nullptr);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(DISP_E_EXCEPTION, handle->InvokeEx(1, 0, DISPATCH_CONSTRUCT, &none, &result, nullptr, nullptr));
  handle->Release();
}

// The kinds whose close action this library has: the system handle behind each is closed once.
TEST(HandleKinds, EventAndFileHandlesCloseTheirSystemHandle) {
  char path[] = "/tmp/zelcc-handles-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  HANDLE file = CreateFileExt(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  ZELTHUNKDATA* event = ZELThunkDataCreate(TRUE, nullptr);
  ASSERT_NE(nullptr, event);
  const struct {
    DWORD kind;
    void* wrapped;
    HANDLE system;
  } cases[] = {{ZELHANDLE_FILE, file, file}, {ZELHANDLE_EVENT, event, event->event}};
  for (const auto& c : cases) {
    CZELDispatchEx* first = ZELHandleCreate(nullptr, 0, c.kind, c.wrapped, nullptr);
    CZELDispatchEx* second = ZELHandleCreate(nullptr, 0, c.kind, c.wrapped, nullptr);
    first->Release();
    HANDLE copy = nullptr;  // still open
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), c.system, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        << c.kind;
    CloseHandle(copy);
    ASSERT_EQ(S_OK, Call(second, u"Close", DISPATCH_METHOD, nullptr));
    EXPECT_FALSE(CloseHandle(c.system)) << c.kind;  // closed by the handle, once
    second->Release();
  }
  unlink(path);
}

// A download's handle holds one reference on the download's callback, which Cancel reaches and the
// close drops once.
TEST(HandleKinds, ADownloadHandleHoldsItsCallbackOnceAndCancelsIt) {
  IBindStatusCallback* callback = ZELCreateBindStatusCallback({}, FALSE, FALSE);
  callback->AddRef();  // the handle's share, as a download gives it
  IUnknown* wrapped = callback;
  CZELDispatchEx* first = ZELHandleCreate(nullptr, 0, ZELHANDLE_DOWNLOAD, wrapped, nullptr);
  CZELDispatchEx* second = ZELHandleCreate(nullptr, 0, ZELHANDLE_DOWNLOAD, wrapped, nullptr);
  VARIANT answer;
  VariantInit(&answer);
  ASSERT_EQ(S_OK, Call(first, u"Cancel", DISPATCH_METHOD, &answer));
  EXPECT_TRUE(answer.vt & VT_ARRAY);
  VariantClear(&answer);
  first->Release();
  EXPECT_EQ(3u, callback->AddRef());
  callback->Release();
  ASSERT_EQ(S_OK, Call(second, u"Close", DISPATCH_METHOD, nullptr));
  EXPECT_EQ(2u, callback->AddRef());  // released by the close
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(second, u"Cancel", DISPATCH_METHOD, &answer));
  second->Release();
  EXPECT_EQ(1u, callback->Release());  // and not again by the objects' end
  EXPECT_EQ(0u, callback->Release());
}

// Handles pushed onto script arrays, and tips, whose records are listed while they live.
TEST(HandleKinds, PushedHandlesAndTheListOfTips) {
  int icon = 0, tool = 0;
  JSARRAY array;
  JSArrayInit(&array);
  EXPECT_TRUE(ZELHandlePushNotifyIcon(&icon, 7, &array));
  ASSERT_EQ(1, JSArrayGetCount(&array));
  LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(JSArrayFirstItem(&array));
  EXPECT_TRUE(ZELHandleCheckType(record, ZELHANDLE_NOTIFYICON));
  EXPECT_EQ(7u, record->owner);
  JSArrayDestroy(&array);  // the array held the only handle object
  EXPECT_FALSE(ZELHandleIsValid(record));

  CZELDispatchEx* tip = ZELHandleCreateTip(nullptr, &tool, 0x40, {});
  VARIANT value = Value(tip);
  LockedPtr<ZELHandleRecord> tipRecord = ZELHandleFromVariant(&value);
  ASSERT_TRUE(ZELHandleCheckType(tipRecord, ZELHANDLE_TIP));
  EXPECT_EQ(0x40u, tipRecord->tipFlags);
  const DWORD id = LockedPtrGetWeakId(tipRecord);
  auto listed = [id] {
    std::vector<DWORD> tips = ZELHandleTipIds();
    return std::find(tips.begin(), tips.end(), id) != tips.end();
  };
  EXPECT_TRUE(listed());
  ASSERT_EQ(S_OK, Call(tip, u"Close", DISPATCH_METHOD, nullptr));
  EXPECT_FALSE(listed());
  tip->Release();
}

// A handle's key text finds its record only as written: "KKKKKKKK.IIIIIIII" in upper-case hex.
TEST(HandleKeys, OnlyTheExactKeyTextFindsTheRecord) {
  constexpr DWORD kKind = 0xAB;  // a kind with no close action
  int resource = 0;
  CZELDispatchEx* handle = ZELHandleCreate(nullptr, 0, kKind, &resource, nullptr);
  const std::string key = static_cast<const char*>(handle->userData);
  ASSERT_EQ(key.substr(0, 9), "000000AB.");
  LockedPtr<ZELHandleRecord> record = ZELHandleFromKey(key.c_str());
  ASSERT_TRUE(ZELHandleCheckType(record, kKind));
  std::string lower = key, colon = key;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  colon[8] = ':';
  for (const std::string& other : {lower, colon, key + " ", key.substr(0, 16), std::string()})
    EXPECT_FALSE(ZELHandleFromKey(other.c_str()).IsSet()) << other;
  EXPECT_FALSE(ZELHandleFromKey(nullptr).IsSet());
  handle->Release();
  EXPECT_FALSE(ZELHandleFromKey(key.c_str()).IsSet());
  EXPECT_FALSE(ZELHandleIsValid(record));
}

// Many resources at once, their handles let go in an order unlike the one they were made in: each
// remaining handle keeps finding its own record, and each record closes when its last handle goes.
TEST(HandleKeys, ManyHandlesLetGoInAnyOrderKeepTheirRecords) {
  constexpr DWORD kKind = 0xAC;  // a kind with no close action
  constexpr int kResources = 300;
  std::vector<int> resources(kResources);
  std::vector<CZELDispatchEx*> handles;
  for (int i = 0; i < kResources; ++i) {
    handles.push_back(ZELHandleCreate(nullptr, 0, kKind, &resources[i], nullptr));
    if (i % 3 == 0) handles.push_back(ZELHandleCreate(nullptr, 0, kKind, &resources[i], nullptr));
  }
  auto wrapped = [](CZELDispatchEx* handle) {
    VARIANT v = Value(handle);
    LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(&v);
    return ZELHandleIsValid(record) ? record->object : nullptr;
  };
  // Let go of every fifth handle, then of every second one left, then of the rest backwards.
  for (int step : {5, 2, 1}) {
    std::vector<CZELDispatchEx*> kept;
    for (size_t i = 0; i < handles.size(); ++i) {
      if (i % static_cast<size_t>(step) == 0) {
        handles[i]->Release();
      } else {
        kept.push_back(handles[i]);
      }
    }
    std::reverse(kept.begin(), kept.end());
    handles = kept;
    std::vector<int> held(kResources);
    for (CZELDispatchEx* handle : handles) {
      void* object = wrapped(handle);
      ASSERT_NE(nullptr, object);
      ++held[static_cast<int*>(object) - resources.data()];
    }
    // A new handle of a resource shares the record its handles hold; a resource no handle holds
    // any more gets a fresh record.
    for (int i = 0; i < kResources; ++i) {
      CZELDispatchEx* fresh = ZELHandleCreate(nullptr, 0, kKind, &resources[i], nullptr);
      VARIANT v = Value(fresh);
      EXPECT_EQ(held[i] + 1, ZELHandleTableLookup(0, nullptr, ZELHandleFromVariant(&v))) << i;
      fresh->Release();
    }
  }
  EXPECT_TRUE(handles.empty());
}

// A handle's members are there on its first use of any kind: a new name, a lookup, an enumeration.
TEST(HandleMembers, ThereOnTheFirstUseOfAnyKind) {
  int resource = 0;
  CZELDispatchEx* named = ZELHandleCreate(nullptr, 0, 0xAD, &resource, nullptr);
  DISPID extra = DISPID_UNKNOWN, id = DISPID_UNKNOWN;
  BSTR text = SysAllocString(u"extra");
  ASSERT_EQ(S_OK, named->GetDispID(text, fdexNameEnsure, &extra));
  SysFreeString(text);
  text = SysAllocString(u"Id");
  ASSERT_EQ(S_OK, named->GetDispID(text, 0, &id));
  SysFreeString(text);
  EXPECT_NE(extra, id);
  // Enumeration lists the properties in name order: "Id", then the expando.
  DISPID next = DISPID_UNKNOWN;
  ASSERT_EQ(S_OK, named->GetNextDispID(0, DISPID_STARTENUM, &next));
  EXPECT_EQ(id, next);
  ASSERT_EQ(S_OK, named->GetNextDispID(0, next, &next));
  EXPECT_EQ(extra, next);
  named->Release();

  CZELDispatchEx* listed = ZELHandleCreate(nullptr, 0, 0xAD, &resource, nullptr);
  ASSERT_EQ(S_OK, listed->GetNextDispID(0, DISPID_STARTENUM, &next));
  EXPECT_EQ(id, next);
  BSTR name = nullptr;
  ASSERT_EQ(S_OK, listed->GetMemberName(next, &name));
  EXPECT_EQ(std::u16string(u"Id"), std::u16string(name));
  SysFreeString(name);
  EXPECT_EQ(S_FALSE, listed->GetNextDispID(0, next, &next));
  listed->Release();
}

INSTANTIATE_TEST_SUITE_P(Kinds, Handles,
                         ::testing::Values(ZELHANDLE_PLUGIN, ZELHANDLE_MIXER, ZELHANDLE_NOTIFYICON, ZELHANDLE_TIP,
                                           ZELHANDLE_HEAPBUFFER));

}  // namespace
