/*
 * Gives page script stopwatches and events that are shared by name: creating a name that is
 * already live returns another handle on the same record. ZELCCInvokeNamedObjects checks each call
 * against the row table and passes it to one function per id. Create, open and the profiler
 * reading answer with an array built by ZELAnswer, the other calls with a plain error number.
 * Creation runs under one lock for profilers and another for events, so finding a name and adding
 * it cannot be interleaved.
 */
#include "script/namedobjects.h"

#include <platform/guid.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <mutex>
#include <string>

#include "base/locks.h"
#include "base/msgloop.h"
#include "base/timeutil.h"
#include "browser/handles.h"
#include "browser/nativesupport.h"
#include "browser/objectevents.h"
#include "script/arguments_internal.h"

namespace {

constexpr DISPID kCreateEventObject = 1600;
constexpr DISPID kOpenEventObject = 1601;
constexpr DISPID kWaitEventObject = 1602;
constexpr DISPID kSignalEventObject = 1603;
constexpr DISPID kResetEventObject = 1604;
constexpr DISPID kDestroyEventObject = 1605;
constexpr DISPID kCreateProfiler = 60100;
constexpr DISPID kResetProfiler = 60101;
constexpr DISPID kGetProfilerInfo = 60102;

// Each row gives the script name, the id, and the least and most arguments. Only
// ZELCreateEventObject has an optional one, its reset flag.
constexpr ZELTableRow kRows[] = {
    {u"ZELCreateProfiler", kCreateProfiler, 1, 1},       {u"ZELResetProfiler", kResetProfiler, 1, 1},
    {u"ZELGetProfilerInfo", kGetProfilerInfo, 2, 2},     {u"ZELCreateEventObject", kCreateEventObject, 1, 2},
    {u"ZELOpenEventObject", kOpenEventObject, 1, 1},     {u"ZELWaitEventObject", kWaitEventObject, 3, 3},
    {u"ZELSignalEventObject", kSignalEventObject, 2, 2}, {u"ZELResetEventObject", kResetEventObject, 1, 1},
    {u"ZELDestroyEventObject", kDestroyEventObject, 1, 1},
};

// A handle of this old kind answers waits as not applicable.
constexpr DWORD kPlainHandleKind = 1;

DWORD OwnerOf(CZELDispatchEx* object) {
  return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(object->owner));
}

// The kind is part of the full name, so a profiler and an event may bear the same page name
// without meeting in the handle table.
std::string FullName(const char* kind, const std::string& name) {
  char* text = ZELFormatProcessObjectName(kind, name.c_str());
  std::string out = text ? text : "";
  HeapFreeExt(text);
  return out;
}

LockedPtr<ZELHandleRecord> HandleArgument(DISPPARAMS* params, UINT index) {
  return ZELHandleFromVariant(ZELArgument(params, index));
}

// Lookup and creation of a name are one step, so two pages making the same name get one record.
NamedLock& ProfilersLock() {
  // Made once on first use and never freed, so the lock has no destruction order to respect at
  // exit.
  static NamedLock* lock = [] {
    auto* made = new NamedLock;
    NamedLockInitNamed(made, "ZELCCPROFIERS");
    return made;
  }();
  return *lock;
}
// Taken before a handle record is looked up or visited; code that runs inside a visit must not
// take it, or the order is reversed.
std::mutex g_eventsLock;

// A new handle object on the live record of that name, or null.
CZELDispatchEx* ShareNamed(const std::string& name) {
  // The caller holds the lock of its kind, otherwise the name could be created between this search
  // and the caller's own creation.
  LockedPtr<ZELHandleRecord> found = ZELHandleFindByName(name.c_str());
  return found.IsSet() ? ZELHandleEnter(found, nullptr, nullptr) : nullptr;
}

HRESULT PushHandle(ZELAnswer* answer, CZELDispatchEx* handle, VARIANT* result) {
  // Takes over the caller's reference: once the array has the handle it is released here, and the
  // caller must not use it again.
  JSArrayPushDispatch(answer->Succeed(), static_cast<IDispatchEx*>(handle));
  handle->Release();
  return answer->Out(result);
}

HRESULT CreateProfiler(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string name = ZELArgumentText(params, 0);
  // An empty name has no meaning for a profiler, so the answer goes out without Succeed; an event
  // gets a generated name instead.
  if (name.empty()) return answer.Out(result);
  const std::string full = FullName("PROFILER", name);
  CZELDispatchEx* handle = nullptr;
  // Locked and unlocked by hand, so no return may be put between here and UnlockRecord.
  LockRecord(&ProfilersLock());
  handle = ShareNamed(full);
  // Only a new name gets a new stopwatch; a shared one keeps running and is not reset.
  if (!handle) {
    LockedPtr<ZELProfiler> profiler;
    profiler.InitNew(full.c_str());
    handle = ZELHandleCreate<ZELProfiler>(OwnerOf(object), profiler, nullptr, full.c_str());
  }
  UnlockRecord(&ProfilersLock());
  if (!handle) return answer.Out(result);
  return PushHandle(&answer, handle, result);
}

// The profiler's stopwatch under the table's lock (a close cannot free it meanwhile).
template <class F>
bool WithProfiler(DISPPARAMS* params, F use) {
  return ZELHandleVisit(HandleArgument(params, 0), ZELHANDLE_PROFILER, [&](ZELHandleRecord* record) {
    if (record->object) use(&static_cast<ZELProfiler*>(record->object)->watch);
  });
}

HRESULT GetProfilerInfo(DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  VARIANT* flag = ZELArgument(params, 1);
  // Only the low 16 bits count: 1 and 65537 ask for a restart, 65536 does not. A missing flag
  // means no restart.
  const BOOL restart = flag ? (VariantToInt(*flag) & 0xFFFF) != 0 : FALSE;
  double seconds = 0;
  // Reading and restarting happen in one visit, so no other call on this stopwatch comes between
  // them.
  if (WithProfiler(params, [&](Stopwatch* watch) { seconds = StopwatchStep(watch, restart); }))
    JSArrayPushDouble(answer.Succeed(), LL_APPEND, seconds);
  return answer.Out(result);
}

HRESULT CreateEventObject(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  std::string name = ZELArgumentText(params, 0);
  VARIANT* reset = ZELArgument(params, 1);
  // Manual reset is the default when the flag is left out. For a name that is already live the
  // flag has no effect, as the existing event is shared.
  const BOOL manualReset = ZELArgumentCount(params) < 2 || !reset ? TRUE : VariantToBool(*reset);
  if (name.empty()) {
    // An unnamed event is a fresh one each time.
    GUID guid{};
    RPC_CSTR text = nullptr;
    if (FAILED(CoCreateGuid(&guid)) || UuidToStringA(&guid, &text) != 0 || !text) return answer.Out(result);
    name = reinterpret_cast<const char*>(text);
    RpcStringFreeA(&text);
  }
  const std::string full = FullName("ZELEVENT", name);
  std::lock_guard<std::mutex> hold(g_eventsLock);
  CZELDispatchEx* handle = ShareNamed(full);
  if (!handle) {
    ZELTHUNKDATA* event = ZELThunkDataCreate(manualReset, full.c_str());
    if (!event) {
      JSArrayPushUInt(answer.Code(ZELERROR_GENERALFAILURE), GetLastError());
      return answer.Out(result);
    }
    // The event becomes the record's object, which is where EventOf finds it again.
    handle = ZELHandleCreate(full.c_str(), OwnerOf(object), ZELHANDLE_EVENT, event, nullptr);
  }
  return PushHandle(&answer, handle, result);
}

HRESULT OpenEventObject(DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string name = ZELArgumentText(params, 0);
  std::lock_guard<std::mutex> hold(g_eventsLock);
  // Opening never creates: an empty or unknown name ends in ZELERROR_NOTFOUND.
  CZELDispatchEx* handle = name.empty() ? nullptr : ShareNamed(FullName("ZELEVENT", name));
  if (!handle) {
    answer.Code(ZELERROR_NOTFOUND);
    return answer.Out(result);
  }
  return PushHandle(&answer, handle, result);
}

HANDLE EventOf(ZELHandleRecord* record) {
  auto* data = static_cast<ZELTHUNKDATA*>(record->object);
  return data ? data->event : nullptr;
}

LONG WaitEventObject(CZELDispatchEx* object, DISPPARAMS* params) {
  LockedPtr<ZELHandleRecord> record = HandleArgument(params, 0);
  if (ZELHandleCheckType(record, kPlainHandleKind)) return ZELERROR_NOTAPPLICABLE;
  // The wait holds a handle of its own, so a close of the record elsewhere cannot pull the event
  // from under it.
  HANDLE event = nullptr;
  ZELHandleVisit(record, ZELHANDLE_EVENT, [&](ZELHandleRecord* r) {
    if (HANDLE source = EventOf(r))
      DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &event, 0, FALSE, DUPLICATE_SAME_ACCESS);
  });
  // Also reached for a handle of another kind or when the duplication failed, since `event` then
  // stays null.
  if (!event) return ZELERROR_GENERALFAILURE;
  VARIANT* timeoutArgument = ZELArgument(params, 1);
  VARIANT* flagsArgument = ZELArgument(params, 2);
  // A timeout of -1 becomes 0xFFFFFFFF, the value of INFINITE; a missing one becomes 0.
  const DWORD timeout = timeoutArgument ? static_cast<DWORD>(VariantToInt(*timeoutArgument)) : 0;
  const DWORD flags = flagsArgument ? static_cast<DWORD>(VariantToInt(*flagsArgument)) : 0;
  HANDLE waited = event;
  // With the bit valued 1 in `flags` the wait gets no wake mask; otherwise ZELWAIT_ALLINPUT is
  // passed.
  const DWORD signalled = WaitForSingleObjectExt(&waited, timeout, object->owner, (flags & 1) ? 0 : ZELWAIT_ALLINPUT);
  // Saved before CloseHandle, which may change it; the lines below tell a timeout from a failure
  // by this value.
  const DWORD error = GetLastError();
  CloseHandle(event);
  if (signalled == 1) return ZELERROR_NOERROR;
  return error == WAIT_TIMEOUT ? ZELERROR_TIMEOUT : ZELERROR_GENERALFAILURE;
}

LONG SignalEventObject(DISPPARAMS* params) {
  const std::string data = ZELArgumentText(params, 1);
  std::lock_guard<std::mutex> hold(g_eventsLock);
  const bool done = ZELHandleVisit(HandleArgument(params, 0), ZELHANDLE_EVENT, [&](ZELHandleRecord* r) {
    // Stored before the event is set, so a waiter that wakes finds the new text. An empty text
    // leaves the previous one in place.
    if (!data.empty()) r->secondText = data;
    if (HANDLE event = EventOf(r)) SetEvent(event);
  });
  return done ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

LONG ResetEventObject(DISPPARAMS* params) {
  const bool done = ZELHandleVisit(HandleArgument(params, 0), ZELHANDLE_EVENT, [](ZELHandleRecord* r) {
    // Only the event is reset; the text of the last signal stays with the record.
    if (HANDLE event = EventOf(r)) ResetEvent(event);
  });
  return done ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

LONG DestroyEventObject(DISPPARAMS* params) {
  LockedPtr<ZELHandleRecord> record = HandleArgument(params, 0);
  // The kind is checked first, so a profiler's handle cannot be closed through this function.
  if (!ZELHandleCheckType(record, ZELHANDLE_EVENT)) return ZELERROR_GENERALFAILURE;
  return ZELHandleClose(TRUE, record) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

}  // namespace

HRESULT ZELCCInvokeNamedObjects(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // Nothing is kept per object here, so its creation and destruction need no work.
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (const HRESULT checked = ZELCheckTableCall(kRows, object, id, flags, params, result); checked != S_OK)
    return checked;
  switch (id) {
    case kCreateProfiler:
      return CreateProfiler(object, params, result);
    case kResetProfiler:
      ZELSetVariantInt(result, WithProfiler(params, [](Stopwatch* watch) { StopwatchReset(watch); })
                                   ? ZELERROR_NOERROR
                                   : ZELERROR_GENERALFAILURE);
      return S_OK;
    case kGetProfilerInfo:
      return GetProfilerInfo(params, result);
    case kCreateEventObject:
      return CreateEventObject(object, params, result);
    case kOpenEventObject:
      return OpenEventObject(params, result);
    case kWaitEventObject:
      ZELSetVariantInt(result, WaitEventObject(object, params));
      return S_OK;
    case kSignalEventObject:
      ZELSetVariantInt(result, SignalEventObject(params));
      return S_OK;
    case kResetEventObject:
      ZELSetVariantInt(result, ResetEventObject(params));
      return S_OK;
    // Stands for kDestroyEventObject, the one id without a case. A new row needs a case of its
    // own, or its calls would end up destroying events.
    default:
      ZELSetVariantInt(result, DestroyEventObject(params));
      return S_OK;
  }
}
