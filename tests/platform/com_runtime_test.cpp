/*
 * Exercises the COM runtime as a client sees it: initialisation per thread, class registration and
 * creation, the global interface table, task and global memory, and streams over global memory.
 * Object tests lean on reference counts: a factory or test object starts at one reference, and the
 * tests compare the count, or a counter of destroyed objects, after calls that should take or drop
 * a reference. Tests in the Com fixture have COM initialised around them, while the memory tests
 * run without it and the initialisation test uses a thread of its own.
 */
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/threads.h>

#include <cstring>
#include <thread>
#include <vector>

#include "com_test_object.h"

namespace {

constexpr CLSID kTestClass = {0x5E1F0C11, 0x1234, 0x4321, {0x80, 1, 2, 3, 4, 5, 6, 7}};

// Lives on the test's stack, so Release only counts and never deletes. That lets a test read refs
// after the runtime has let go of the factory.
class TestFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    // Returns before made is raised and without writing to object, so a caller that sees a null
    // pointer afterwards got it from CoCreateInstance.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* created = new TestObject(42);
    // The new object holds one reference of its own and a successful query adds the caller's.
    // Releasing the first leaves the caller as sole owner; after a failed query the same Release
    // brings the count to 0 and the object deletes itself.
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    // Counts objects built, even those whose query failed.
    ++made;
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  std::atomic<LONG> refs{1};
  int made = 0;
};

// Each test runs with COM initialised on its thread.
class Com : public ::testing::Test {
 protected:
  // SUCCEEDED also accepts S_FALSE, the answer when the thread was initialised already; that call
  // is counted too and needs its CoUninitialize.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST(ComInit, CountedPerThreadAndModelIsKept) {
  // A new thread starts with no COM state, whatever other tests did on the main thread, so the
  // first creation must fail.
  std::thread([] {
    void* git = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable, &git),
        CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // A refused call is not counted: the two CoUninitialize calls below balance just the two
    // multithreaded ones that succeeded.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);  // OLE needs an apartment
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    // OLE and plain COM initialisation share one count on the thread. Three calls succeed here, so
    // three matching calls are needed before another model can be chosen.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    OleUninitialize();
    OleUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // fully uninitialised again
    CoUninitialize();
  }).join();
}

TEST_F(Com, CreateInstanceThroughRegisteredFactory) {
  TestFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // One reference is the factory's own and one is held by the registration.
  EXPECT_EQ(factory.refs, 2);

  IDispatch* dispatch = nullptr;
  ASSERT_EQ(
      CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
      S_OK);
  ASSERT_NE(dispatch, nullptr);
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), S_OK);
  // 42 is the value the factory passes to each object it makes, so the call went through this
  // factory.
  EXPECT_EQ(value.lVal, 42);
  dispatch->Release();

  // The factory's own refusal reaches the caller; so does an interface the object lacks.
  IUnknown* unknown = reinterpret_cast<IUnknown*>(1);
  // Any non-null outer asks for aggregation, so the factory itself will do. The pointer starts as
  // 1 to show that the failed call cleared it.
  EXPECT_EQ(
      CoCreateInstance(kTestClass, &factory, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
      CLASS_E_NOAGGREGATION);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(
      CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, reinterpret_cast<void**>(&unknown)),
      E_NOINTERFACE);
  // The class was registered for in-process use, so asking for a local server does not find it and
  // the factory is not called.
  EXPECT_EQ(
      CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
      CLASS_E_CLASSNOTAVAILABLE);
  // The first creation counts one and the IStream attempt counts two, since that object was built
  // before its query failed.
  EXPECT_EQ(factory.made, 2);  // the refused aggregation made nothing

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // Revoking drops the registration's reference and leaves the factory's own.
  EXPECT_EQ(factory.refs, 1);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(
      CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
      CLASS_E_CLASSNOTAVAILABLE);
  // Single-use registration is not supported, and the refusal must not keep a reference to the
  // factory.
  EXPECT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), E_NOTIMPL);
  EXPECT_EQ(factory.refs, 1);
}

TEST_F(Com, QueryInterfaceIdentity) {
  auto* object = new TestObject();
  IUnknown* viaDispatch = nullptr;
  IObjectWithSite* site = nullptr;
  IUnknown* viaSite = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaDispatch)), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&site)), S_OK);
  ASSERT_EQ(site->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaSite)), S_OK);
  // One IUnknown whatever interface is asked; a distinct pointer for the second interface.
  EXPECT_EQ(viaDispatch, viaSite);
  // The object inherits from two interfaces, each with its own base subobject, so the two pointers
  // differ though they belong to one object.
  EXPECT_NE(static_cast<void*>(site), static_cast<void*>(viaDispatch));
  // Symmetric and transitive: back from the second interface to the first.
  IDispatch* back = nullptr;
  ASSERT_EQ(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(back), viaDispatch);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IStream, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // One reference from creation and one for each of the four successful queries: viaDispatch,
  // site, viaSite and back. The failed IStream query adds none.
  EXPECT_EQ(object->Refs(), 5);
  back->Release();
  viaSite->Release();
  site->Release();
  viaDispatch->Release();
  object->Release();
}

TEST_F(Com, GlobalInterfaceTableRegistrations) {
  // Later counts are compared with this one, so registrations made elsewhere in the process do not
  // matter.
  const LONG baseline = ZelccGitLiveRegistrations();
  IGlobalInterfaceTable* git = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&git)),
            S_OK);
  std::atomic<int> destroyed{0};
  auto* object = new TestObject(5, &destroyed);
  DWORD cookie = 0;
  // The cast picks one base: both interfaces derive from IUnknown, so a direct conversion would be
  // ambiguous.
  ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<IDispatch*>(object), IID_IDispatch, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(ZelccGitLiveRegistrations(), baseline + 1);
  DWORD owner = 0;
  ASSERT_TRUE(ZelccGitOwnerThread(cookie, &owner));
  EXPECT_EQ(owner, GetCurrentThreadId());
  object->Release();  // the table keeps the object alive
  EXPECT_EQ(destroyed, 0);

  // Another thread gets the object itself.
  IUnknown* fromThread = nullptr;
  // The join comes before fromThread is read, so capturing by reference is enough to hand the
  // pointer back.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&fromThread)), S_OK);
    CoUninitialize();
  }).join();
  // Equal addresses show that the other thread got the object and not a proxy. The object pointer
  // is still valid because the registration holds a reference.
  EXPECT_EQ(fromThread, static_cast<IUnknown*>(static_cast<IDispatch*>(object)));
  fromThread->Release();
  IStream* wrong = nullptr;
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IStream, reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);

  // The table held the last reference, so the object is destroyed within this call.
  ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(ZelccGitLiveRegistrations(), baseline);
  // A revoked cookie is refused for both revoking and fetching, and 0 is never a valid cookie.
  // None of these failures may change the number of registrations.
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&fromThread)), E_INVALIDARG);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(0), E_INVALIDARG);
  EXPECT_EQ(git->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
  EXPECT_EQ(ZelccGitLiveRegistrations(), baseline);
  git->Release();
}

TEST(ComMemory, TaskMemoryAndAllocator) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(10));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  IMalloc* malloc = nullptr;
  ASSERT_EQ(CoGetMalloc(1, &malloc), S_OK);
  EXPECT_EQ(malloc->GetSize(p), 10u);
  // The block may move when it grows, so the old pointer is replaced; the first ten bytes must
  // come along.
  p = static_cast<char*>(CoTaskMemRealloc(p, 100));
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  EXPECT_EQ(malloc->GetSize(p), 100u);
  // Memory from the task functions can be freed through the allocator object, as both work on the
  // same heap.
  malloc->Free(p);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(CoGetMalloc(0, &malloc), E_INVALIDARG);
}

TEST(ComMemory, GlobalMemoryHandlesAndLocks) {
  HGLOBAL fixed = GlobalAlloc(GPTR, 8);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its address
  // GPTR asks for zeroed memory, so even the last byte reads 0.
  EXPECT_EQ(static_cast<BYTE*>(fixed)[7], 0);

  HGLOBAL movable = GlobalAlloc(GHND, 16);
  ASSERT_NE(movable, nullptr);
  auto* data = static_cast<BYTE*>(GlobalLock(movable));
  ASSERT_NE(data, nullptr);
  // A movable block's handle is not its address; the data is reached through GlobalLock.
  EXPECT_NE(static_cast<void*>(data), movable);
  // The second lock returns the same address and raises the lock count to 2.
  EXPECT_EQ(GlobalLock(movable), data);
  EXPECT_EQ(GlobalSize(movable), 16u);
  EXPECT_TRUE(GlobalUnlock(movable));  // still locked once
  // A false result from GlobalUnlock is ambiguous: it means either that the count has just reached
  // 0 or that the call failed. The last error decides, so it is first set to something else to
  // prove that the call resets it.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(GlobalUnlock(movable));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(movable));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(GlobalFree(movable), nullptr);
  EXPECT_EQ(GlobalFree(movable), movable);  // a freed handle is unknown
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalSize(movable), 0u);
  EXPECT_EQ(GlobalLock(movable), nullptr);
}

TEST(ComMemory, StreamOnGlobalMemory) {
  IStream* stream = nullptr;
  // No handle is passed, so the stream makes its own block; TRUE ties that block's life to the
  // stream.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG n = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &n), S_OK);
  EXPECT_EQ(n, 11u);
  LARGE_INTEGER to;
  to.QuadPart = 6;
  ULARGE_INTEGER at;
  ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 6u);
  char buffer[16] = {};
  ASSERT_EQ(stream->Read(buffer, sizeof buffer, &n), S_OK);
  // Sixteen bytes are asked for from position 6 of 11, so five arrive and the call still succeeds.
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buffer, "world");
  to.QuadPart = -1;
  EXPECT_EQ(stream->Seek(to, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);

  // Writing past the end fills the gap with zeros; the block follows the stream's size.
  to.QuadPart = 2;
  // Two past the end of 11 is position 13; one byte written there makes the size 14, with zeros at
  // 11 and 12.
  ASSERT_EQ(stream->Seek(to, STREAM_SEEK_END, nullptr), S_OK);
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.cbSize.QuadPart, 14u);
  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &memory), S_OK);
  EXPECT_EQ(GlobalSize(memory), 14u);
  auto* bytes = static_cast<char*>(GlobalLock(memory));
  EXPECT_EQ(std::memcmp(bytes, "hello world\0\0!", 14), 0);
  GlobalUnlock(memory);

  // A clone shares the data and has its own position.
  IStream* clone = nullptr;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  to.QuadPart = 0;
  clone->Seek(to, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(clone->Read(buffer, 5, &n), S_OK);
  EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
  // The block's life is counted over all streams on it, so releasing the original while a clone
  // exists must not free it.
  stream->Release();
  EXPECT_EQ(GlobalSize(memory), 14u);  // the clone still holds the block
  clone->Release();
  EXPECT_EQ(GlobalSize(memory), 0u);  // freed with the last stream
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Com, GlobalInterfaceTableIsFreeThreaded) {
  const LONG baseline = ZelccGitLiveRegistrations();
  IGlobalInterfaceTable* git = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&git)),
            S_OK);
  std::atomic<int> destroyed{0};
  auto* object = new TestObject(0, &destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each run 200 rounds of register, fetch and revoke on one object. The cookies
    // are local to each round, so the threads meet only in the table and in the object's atomic
    // count.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        DWORD cookie = 0;
        ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<IDispatch*>(object), IID_IUnknown, &cookie), S_OK);
        IUnknown* got = nullptr;
        ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&got)), S_OK);
        got->Release();
        ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ZelccGitLiveRegistrations(), baseline);
  // All references taken by the 800 rounds are back; a lost or doubled one would show here.
  EXPECT_EQ(object->Refs(), 1);
  object->Release();
  EXPECT_EQ(destroyed, 1);
  git->Release();
}
