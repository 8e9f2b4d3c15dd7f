// A call of window.external's own function (ZELGetVersion) and of a function at the end of its
// chain (a table added by a higher library, as the sound functions are), beside InvokeEx of an
// object with one member that answers at once; and a handle object made and released (record,
// table entry, close) beside a bare id-table entry added and removed. What a page's read of one of
// window.external's functions asks first (whether it answers a read and a call alike), for the
// first function of the chain, one that answers both and one late in the member list.
#include <benchmark/benchmark.h>

#include <thread>

#include "base/idtable.h"
#include "browser/handles.h"
#include "browser/renderer.h"
#include "pagehost.h"
#include "script/globalfunctions.h"
#include "ratio.h"

using namespace bridgetest;

namespace {

constexpr DISPID kLastTableId = 990001;

HRESULT LastTable(CZELDispatchEx* object, DISPID id, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                  IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (id != kLastTableId) return DISP_E_MEMBERNOTFOUND;
  return ZELSetVariantInt(result, 0), S_OK;
}

HRESULT OneMember(CZELDispatchEx* object, DISPID id, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                  IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (id != 1) return DISP_E_MEMBERNOTFOUND;
  return ZELSetVariantInt(result, 0), S_OK;
}

struct Page {
  Page() {
    BridgeSetUp();
    ZELAddGlobalFunctionTable(LastTable);
    object = CZELDispatchEx::Create(u"ZELCC", nullptr, ZELCCGetDispID, ZELCCInvokeCore, 0x80001);
    container = TestContainer::Create("bench", "<html><body></body></html>",
                                      static_cast<IDispatch*>(static_cast<IDispatchEx*>(object)));
    container->flags = 0x100000;
    object->owner = container->Window();
  }
  CZELDispatchEx* object;
  std::shared_ptr<TestContainer> container;
};

Page& SharedPage() {
  static Page* page = new Page;
  return *page;
}

void Call(benchmark::State& state, CZELDispatchEx* object, DISPID id) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  for (auto _ : state) {
    if (FAILED(object->InvokeEx(id, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr))) state.SkipWithError("call");
    VariantClear(&result);
  }
}

void BM_CoreFunction(benchmark::State& state) {
  Call(state, SharedPage().object, 1000);
}
void BM_EndOfChainFunction(benchmark::State& state) {
  Call(state, SharedPage().object, kLastTableId);
}
void BM_OneMemberObject(benchmark::State& state) {
  CZELDispatchEx* object =
      CZELDispatchEx::Create(u"One", SharedPage().container->Window(), ZELDispatchForwardGetDispID, OneMember, 1);
  ZELDispatchAddMember(u"Run", object, 1, ZELMEMBER_METHOD);
  Call(state, object, 1);
  object->Release();
}

// The program always runs threads of its own, and the C library's mutexes (the reference's) skip
// their atomic steps while a process has never had a second thread: both rows run after one has
// been made, so that they do not depend on whether a row before them started threads.
void AsInTheProgram() {
  static const bool threaded = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)threaded;
}

// The handle machinery alone: the file handle wraps no open file, so closing it closes nothing.
void BM_HandleCreateClose(benchmark::State& state) {
  AsInTheProgram();
  for (auto _ : state) {
    CZELDispatchEx* handle = ZELHandleCreate(nullptr, 0, ZELHANDLE_FILE, INVALID_HANDLE_VALUE, nullptr);
    handle->Release();
  }
}

void BM_IdTableAddRemove(benchmark::State& state) {
  AsInTheProgram();
  int resource = 0;
  for (auto _ : state) {
    const DWORD id = IdTableAdd(&resource, 77);
    benchmark::DoNotOptimize(id);
    IdTableRemove(id, 77);
  }
}

// GetMemberProperties of the function the name gives, as the page's read asks it.
void MemberProperties(benchmark::State& state, const WCHAR* name) {
  CZELDispatchEx* object = SharedPage().object;
  BSTR text = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetDispID(text, fdexNameCaseSensitive, &id))) state.SkipWithError("name");
  SysFreeString(text);
  for (auto _ : state) {
    DWORD properties = 0;
    benchmark::DoNotOptimize(object->GetMemberProperties(id, fdexPropCanCall | fdexPropCanGet, &properties));
    benchmark::DoNotOptimize(properties);
  }
}

void BM_ReadOfTheFirstFunction(benchmark::State& state) {
  MemberProperties(state, u"ZELGetVersion");
}
void BM_ReadOfACallOrGetFunction(benchmark::State& state) {
  MemberProperties(state, u"ZELCreateDetachedContainer");
}
void BM_ReadOfALateFunction(benchmark::State& state) {
  MemberProperties(state, u"ZELWriteTextFile");
}

BENCHMARK(BM_CoreFunction);
BENCHMARK(BM_EndOfChainFunction);
BENCHMARK(BM_OneMemberObject);
BENCHMARK(BM_HandleCreateClose);
BENCHMARK(BM_IdTableAddRemove);
BENCHMARK(BM_ReadOfTheFirstFunction);
BENCHMARK(BM_ReadOfACallOrGetFunction);
BENCHMARK(BM_ReadOfALateFunction);

}  // namespace

ZELCC_BENCH_RATIO(BM_CoreFunction, BM_OneMemberObject, 10);
ZELCC_BENCH_RATIO(BM_EndOfChainFunction, BM_OneMemberObject, 5);
ZELCC_BENCH_RATIO(BM_HandleCreateClose, BM_IdTableAddRemove, 5);
