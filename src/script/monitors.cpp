/*
 * Runs background monitors for page script: one waits for changes of the IPv4 addresses, the other
 * sends ICMP echoes to a list of hosts, and both report through events on the monitor object.
 * Constructing makes an object whose record Lifecycle allocates; Start then creates one thread,
 * which holds a reference to the object until EndThread. Finalize only sets the stop flag and
 * event, and the thread ends by itself after firing OnFinalize. The record is shared by the page's
 * thread and the monitor's, so the thread handle is kept under a mutex and the host state that
 * both may change is atomic.
 */
#include "script/monitors.h"

#include <platform/com.h>
#include <platform/iphlpapi.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/appstate.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/sockethelpers.h"
#include "browser/objectevents.h"
#include "browser/scriptclasses.h"
#include "script/arguments_internal.h"
#include "sip/stun.h"

namespace {

// The host monitor checks an id by its range, so these numbers must stay consecutive, with Start
// lowest and Finalize highest.
enum : DISPID { kStart = 1, kEnsure = 2, kIsInternetAvailable = 3, kFinalize = 4 };

constexpr size_t kHostLength = 64;  // a host needs its terminator within an entry
// A web host, then root name servers by name and by address in turn.
constexpr const char* kDefaultHosts[] = {"www.iana.org",  "a.root-servers.net", "198.41.0.4",    "b.root-servers.net",
                                         "170.247.170.2", "c.root-servers.net", "192.33.4.12",   "d.root-servers.net",
                                         "199.7.91.13",   "e.root-servers.net", "192.203.230.10"};

// What both monitors share: the object the thread holds, the thread and the stop request.
struct MonitorBase {
  CZELDispatchEx* self = nullptr;  // held (one reference) while the thread runs
  // Null before Start and again after EndThread; while it is set, a second Start makes no other
  // thread.
  HANDLE thread = nullptr;
  // Goes to 1 in Finalize and is never set back, so a finalized monitor cannot be started again.
  std::atomic<LONG> stop{0};
  // Manual reset, so once set it stays signalled for each later wait of the thread and not just
  // for the first.
  HANDLE stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::mutex lock;  // thread handle
  // The thread handle is not closed here: EndThread does that, and a running thread's reference
  // keeps the record from being destroyed under it.
  ~MonitorBase() {
    if (stopEvent) CloseHandle(stopEvent);
  }
};

struct NetworkRecord : MonitorBase {
  std::mutex addressLock;
  std::vector<std::string> addresses;
};

struct HostRecord : MonitorBase {
  std::vector<std::string> hosts;  // each shorter than kHostLength
  // Milliseconds from the start of one round to the start of the next, the echo included.
  LONG period = 1000;
  LONG echoTimeout = 1000;
  LONG samplesPerReport = 10;
  // Failed echoes in a row before Check decides on the availability. Each failure also moves on to
  // the next host, so with 15 the eleven default hosts have all been tried by then.
  LONG retries = 15;
  // The round trip in milliseconds that counts as 100 % in ZELHostMonitorQuality.
  LONG referenceTime = 100;
  std::string echoData;
  bool refused = false;  // the constructor's host did not fit
  // Ensure runs the check on the page's thread while the monitor's thread runs too.
  std::atomic<bool> reports{false};
  std::atomic<int> available{-1};  // -1 not known yet, 0 unavailable, 1 available
  // Counts down from `retries`; an answered echo or a finished Check sets it back.
  std::atomic<LONG> retryCounter{0};
  std::atomic<size_t> hostIndex{0};
  std::atomic<bool> noEchoes{false};  // this process may open no ICMP socket
};

// State 2 ends the threads, while Construct, Ensure and IsInternetAvailable need state 0: in state
// 1 running monitors carry on, but those calls are refused.
bool Stopping(const MonitorBase* r) {
  return r->stop.load() != 0 || ZELGetApplicationState() >= 2;
}

// Sleeps up to `ms`, ending early once the monitor should stop.
void Rest(MonitorBase* r, LONG ms) {
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms. A zero or negative `ms` returns at once.
  while (!Stopping(r) && static_cast<LONG>(GetTickCount() - start) < ms) {
    const LONG left = ms - static_cast<LONG>(GetTickCount() - start);
    // Slices of at most 10 ms, because a change of the application state signals no event here and
    // has to be polled.
    WaitForSingleObject(r->stopEvent, static_cast<DWORD>(left < 10 ? (left > 0 ? left : 0) : 10));
  }
}

void Fire(CZELDispatchEx* object, const WCHAR* name) {
  ZELDispatchFireEvent(object, name, nullptr, nullptr, 0);
}

void FireArray(CZELDispatchEx* object, const WCHAR* name, JSARRAY* values) {
  ZELDispatchFireEventArray(object, name, values, nullptr, 0);
}

// The end of a monitor thread: the thread handle goes, then the object's reference (which may be
// the last: nothing of the record is touched after it).
void EndThread(MonitorBase* r) {
  CZELDispatchEx* self = r->self;
  {
    // This scope must end before Release: the last reference deletes the record with its mutex,
    // and unlocking afterwards would touch freed memory.
    std::lock_guard<std::mutex> hold(r->lock);
    if (r->thread) CloseHandle(r->thread);
    r->thread = nullptr;
    r->self = nullptr;
  }
  CoUninitialize();
  if (self) self->Release();
}

// ---- ZELNetworkMonitor ----

void ReadAddresses(NetworkRecord* r, JSARRAY* values) {
  NCMMonitor monitor;
  const DWORD current = NCMRefreshAddressList(&monitor);
  {
    std::lock_guard<std::mutex> hold(r->addressLock);
    r->addresses = monitor.Addresses;
  }
  ZELNetworkMonitorCacheSet(monitor.Addresses);
  // The thread's first call passes no array: it fills the record and the shared cache without an
  // event for the page.
  if (!values) return;
  // The address is in network byte order, so its bytes in memory are already in dotted order: C0
  // A8 01 14 gives 192.168.1.20. The longest form, 15 characters and the terminator, fits `text`.
  const BYTE* b = reinterpret_cast<const BYTE*>(&current);
  char text[20];
  snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  ZELTrace("NetworkMonitor: OnChange: Current IP: %s", text);
  // Element 0 of the OnChange values is the current address; the whole list follows it.
  JSArrayPushString(values, text);
  for (const std::string& a : monitor.Addresses) JSArrayPushString(values, a.c_str());
}

unsigned __stdcall NetworkMonitorThread(void* argument) {
  auto* r = static_cast<NetworkRecord*>(argument);
  CoInitialize(nullptr);
  Fire(r->self, u"OnInitialize");
  ZELTrace("NetworkMonitor: OnInitialize");
  ReadAddresses(r, nullptr);
  HANDLE change = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (!Stopping(r)) {
    // The event is manual reset, so without this the next wait would return at once for the change
    // already handled.
    ResetEvent(change);
    OVERLAPPED overlapped{};
    overlapped.hEvent = change;
    HANDLE ignored = nullptr;
    // ERROR_IO_PENDING is the expected answer: the request stands and `change` will be signalled.
    // Any other status is reported as OnError and tried again after a second.
    const DWORD status = NotifyAddrChange(&ignored, &overlapped);
    if (status != ERROR_IO_PENDING) {
      ZELTrace("NetworkMonitor: OnError: %d", static_cast<int>(status));
      JSARRAY values;
      JSArrayInit(&values);
      JSArrayPushUInt(&values, status);
      FireArray(r->self, u"OnError", &values);
      JSArrayDestroy(&values);
      Rest(r, 1000);
      continue;
    }
    // The stop event ends the wait; the application's close is seen at the next turn.
    const HANDLE waits[2] = {change, r->stopEvent};
    // Waiting in turns of 250 ms lets Stopping notice the application's close. If the monitor is
    // already stopping, the value stays WAIT_TIMEOUT and the branch below leaves the loop.
    DWORD which = WAIT_TIMEOUT;
    while (which == WAIT_TIMEOUT && !Stopping(r)) which = WaitForMultipleObjects(2, waits, FALSE, 250);
    if (which != WAIT_OBJECT_0) {
      // The request still refers to `overlapped`, a local of this turn, so it is cancelled before
      // the variable goes out of scope.
      CancelIPChangeNotify(&overlapped);
      break;
    }
    CancelIPChangeNotify(&overlapped);
    ResolveCacheClear();
    JSARRAY values;
    JSArrayInit(&values);
    ReadAddresses(r, &values);
    FireArray(r->self, u"OnChange", &values);
    JSArrayDestroy(&values);
  }
  CloseHandle(change);
  Fire(r->self, u"OnFinalize");
  ZELTrace("NetworkMonitor: OnFinalize");
  EndThread(r);
  return 0;
}

// ---- ZELHostMonitor ----

int Echo(HostRecord* r, HANDLE icmp, const std::string& host, DWORD timeout, DWORD* error) {
  // Cleared first, so that the error handed back belongs to this echo and not to an earlier call
  // on the thread.
  SetLastError(0);
  const int time = icmp != INVALID_HANDLE_VALUE ? IcmpPing(r->echoData.c_str(), icmp, host.c_str(), timeout) : -1;
  *error = GetLastError();
  return time;
}

void SetAvailable(HostRecord* r, bool now, const char* how) {
  // The exchange makes test and update one step, so when Ensure and the monitor's thread reach the
  // same verdict together only one of them fires. The initial -1 differs from both values, so the
  // first verdict is reported whether good or bad.
  if (r->available.exchange(now ? 1 : 0) == (now ? 1 : 0)) return;
  // Page script listens for exactly these names, so their spelling is part of the interface.
  Fire(r->self, now ? u"OnConnectionAvaliable" : u"OnConnectionUnavaliable");
  ZELTrace("HostMonitor: [%s] %s", how, now ? "OnConnectionAvaliable" : "OnConnectionUnavaliable");
}

void FireQuality(HostRecord* r, LONG average, LONG quality) {
  JSARRAY values;
  JSArrayInit(&values);
  JSArrayPushInt(&values, average);
  JSArrayPushInt(&values, quality);
  FireArray(r->self, u"OnConnectionQualityReport", &values);
  JSArrayDestroy(&values);
}

std::string CurrentHost(HostRecord* r) {
  size_t index = r->hostIndex.load();
  // The thread only increments the index and the wrap happens here: with eleven hosts, 11 becomes
  // 0. The list must not be empty, which Start sees to before a thread exists.
  if (index >= r->hosts.size()) r->hostIndex = index = 0;
  return r->hosts[index];
}

// Three echoes of the current host one second apart; the availability follows. 1 when it answered.
bool Check(HostRecord* r, int flag) {
  if (r->noEchoes) return false;  // nothing can be learnt of the host: its availability stays as it is
  const std::string host = CurrentHost(r);
  // The bit valued 1 skips the echoes and the bit valued 2 overrides their outcome; either way the
  // check fails and takes the path of a real outage.
  const DWORD test = ZELGetTestWord();
  bool passed = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 3 && !passed && !(test & 1); ++attempt) {
    if (attempt) Rest(r, 1000);
    if (Stopping(r)) break;
    HANDLE icmp = IcmpCreateFile();
    passed = Echo(r, icmp, host, 1000, &error) >= 0;
    if (icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(icmp);
  }
  if (!passed && !(test & 1))
    ZELTrace("NetworkConnectionMonitor - IcmpSendEcho Error: %d to host \"%s\"", static_cast<int>(error), host.c_str());
  if (test & 2) passed = false;
  if (!passed) {
    SetAvailable(r, false, "ENSURE");
  } else {
    SetAvailable(r, true, "ENSURE");
    // Reached when the retries ran out but this check, with its own 1000 ms timeout, got an
    // answer, as can happen when `echoTimeout` is too short for the host. The page gets one report
    // of -1, -1, and quality reports stay off from then on.
    if (flag == 0 && r->reports) {
      FireQuality(r, -1, -1);
      ZELTrace("HostMonitor: [ENSURE] OnConnectionQualityReport");
      r->reports = false;
    }
  }
  // Set back after a failed check too, so the next one comes after another full run of `retries`
  // failures.
  r->retryCounter = r->retries;
  return passed;
}

unsigned __stdcall HostMonitorThread(void* argument) {
  auto* r = static_cast<HostRecord*>(argument);
  CoInitialize(nullptr);
  r->retryCounter = r->retries;
  Fire(r->self, u"OnInitialize");
  ZELTrace("HostMonitor: OnInitialize");
  // Zero asks for no quality reports; the samples are still collected and emptied at every fifth
  // answer.
  if (r->samplesPerReport == 0) {
    r->reports = false;
    r->samplesPerReport = 5;
  }
  // Without any ICMP socket no echo can answer, whatever the host: that is reported once, and the
  // monitor waits for its end instead of reporting the hosts unreachable round after round.
  HANDLE probe = IcmpCreateFile();
  // Only a denied socket is taken as final. After another failure the loop below tries to open one
  // again in each round.
  if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    r->noEchoes = true;
    ZELTrace("NetworkConnectionMonitor - IcmpSendEcho Error: %d to host \"%s\"", static_cast<int>(ERROR_ACCESS_DENIED),
             CurrentHost(r).c_str());
  }
  if (probe != INVALID_HANDLE_VALUE) IcmpCloseHandle(probe);
  while (r->noEchoes && !Stopping(r)) Rest(r, 1000);
  // Gives the page a first verdict before the regular rounds, without waiting for the retries to
  // run out.
  if (!r->noEchoes) Check(r, 1);
  HANDLE icmp = INVALID_HANDLE_VALUE;
  std::vector<DWORD> samples;
  while (!Stopping(r)) {
    const DWORD start = GetTickCount();
    if (icmp == INVALID_HANDLE_VALUE) icmp = IcmpCreateFile();
    const std::string host = CurrentHost(r);
    DWORD error = 0;
    int time = Echo(r, icmp, host, static_cast<DWORD>(r->echoTimeout), &error);
    // Logs some of the failures instead of each one: with `retries` at 15 the counter is logged at
    // 15, 10 and 1, as retry 0, 5 and 14.
    if (time < 0 && (r->retryCounter == 1 || r->retryCounter % 10 == 0 || r->retryCounter == r->retries))
      ZELTrace("NetworkConnectionMonitor - IcmpSendEcho Error: %d to host \"%s\" - Retry: %d", static_cast<int>(error),
               host.c_str(), static_cast<int>(r->retries - r->retryCounter));
    // The echo may have lasted its whole timeout, so a stop is looked for again before the result
    // can fire events.
    if (Stopping(r)) break;
    const DWORD test = ZELGetTestWord();
    // Either bit turns an answer into a failure; the bit valued 2 also empties the counter, so
    // Check runs in this same round.
    if (test & 3) time = -1;
    if (test & 2) r->retryCounter = 0;
    if (time < 0) {
      // Lowered only while positive. With `retries` of zero or less, each failure goes straight to
      // Check.
      if (r->retryCounter > 0) --r->retryCounter;
      if (r->retryCounter <= 0) Check(r, 0);
      if (icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(icmp);
      icmp = INVALID_HANDLE_VALUE;
      // Comes after Check, which has to test the host that just failed.
      ++r->hostIndex;
    } else {
      r->retryCounter = r->retries;
      SetAvailable(r, true, "RETRY");
      samples.push_back(static_cast<DWORD>(time));
      // Failed echoes add no sample, so a report averages answered ones only. Samples of 40, 50
      // and 90 ms average 60, which against a reference of 100 is quality 5. At least one sample
      // was just added, so the division below is never by zero.
      if (static_cast<LONG>(samples.size()) >= r->samplesPerReport) {
        DWORD sum = 0;
        for (DWORD s : samples) sum += s;
        const DWORD average = sum / static_cast<DWORD>(samples.size());
        if (r->reports) {
          FireQuality(r, static_cast<LONG>(average), ZELHostMonitorQuality(average, r->referenceTime));
          ZELTrace("HostMonitor: OnConnectionQualityReport");
        }
        samples.clear();
      }
    }
    // The round's own time is taken off: a period of 1000 ms with 120 ms used rests 880 ms. A
    // longer round gives a negative value and the next one starts at once.
    Rest(r, r->period - static_cast<LONG>(GetTickCount() - start));
  }
  if (icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(icmp);
  Fire(r->self, u"OnFinalize");
  ZELTrace("HostMonitor: OnFinalize");
  EndThread(r);
  return 0;
}

// ---- Invoke ----

HRESULT Number(VARIANT* result, LONG value) {
  ZELSetVariantInt(result, value);
  return S_OK;
}

template <class Record>
Record* RecordOf(CZELDispatchEx* object) {
  return static_cast<Record*>(object->userData);
}

void AddMembers(CZELDispatchEx* object, bool host) {
  ZELDispatchAddMember(u"Start", object, kStart, ZELMEMBER_METHOD);
  if (host) ZELDispatchAddMember(u"Ensure", object, kEnsure, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"IsInternetAvailable", object, kIsInternetAvailable, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Finalize", object, kFinalize, ZELMEMBER_METHOD);
}

HRESULT Construct(CZELDispatchEx* prototype, VARIANT* result, bool host, DISPPARAMS* params) {
  if (ZELGetApplicationState() != 0) return DISP_E_UNKNOWNINTERFACE;
  const UINT count = ZELArgumentCount(params);
  // No argument leaves the default hosts to Start, one names a single host, and seven give the
  // host with all the settings.
  if (host && count != 0 && count != 1 && count != 7) return DISP_E_BADPARAMCOUNT;
  // The instance answers through the prototype's own invoke. Its record is used right after
  // Create, so the ZELCALL_CREATE call must have passed through Lifecycle by then.
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  AddMembers(object, host);
  if (host && count > 0) {
    auto* r = RecordOf<HostRecord>(object);
    // The limit counts the terminator: 63 characters are accepted, while 64 set `refused`, and
    // Start then creates no thread.
    const std::string name = ZELArgumentText(params, 0);
    // A host that does not fit an entry of the list is refused rather than cut.
    if (name.size() >= kHostLength)
      r->refused = true;
    else
      r->hosts.assign(1, name);
    if (count == 7) {
      r->period = VariantToInt(*ZELArgument(params, 1));
      r->echoTimeout = VariantToInt(*ZELArgument(params, 2));
      r->samplesPerReport = VariantToInt(*ZELArgument(params, 3));
      r->retries = VariantToInt(*ZELArgument(params, 4));
      r->referenceTime = VariantToInt(*ZELArgument(params, 5));
      r->echoData = ZELArgumentText(params, 6);
      // Only the seven-argument form turns quality reports on; the other forms get the
      // availability events without them.
      r->reports = true;
    }
  }
  ZELSetObjectError(object, 0, 1, static_cast<DWORD>(-1), 4);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  object->Release();
  return S_OK;
}

template <class Record>
void StartThread(CZELDispatchEx* object, Record* r, unsigned(__stdcall* body)(void*)) {
  // Held across the creation, so a thread that ends quickly cannot pass through EndThread before
  // its handle is stored.
  std::lock_guard<std::mutex> hold(r->lock);
  if (ZELGetApplicationState() > 1 || r->stop.load() || r->thread) return;
  // The reference and `self` must be in place before the thread exists, since its first event
  // already uses `self`.
  object->AddRef();
  r->self = object;
  r->thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, body, r, 0, nullptr));
  if (!r->thread) {
    r->self = nullptr;
    object->Release();
  }
}

HRESULT Finalize(MonitorBase* r, VARIANT* result) {
  std::lock_guard<std::mutex> hold(r->lock);
  // Covers a monitor that was not started as well as one whose thread has already ended.
  if (!r->thread) return Number(result, ZELERROR_NOTFOUND);
  // Set before the event, so a thread woken by it finds Stopping true. The call does not wait:
  // OnFinalize comes later, from the thread.
  r->stop = 1;
  SetEvent(r->stopEvent);
  return Number(result, ZELERROR_NOERROR);
}

HRESULT InternetAvailable(VARIANT* result) {
  // Uses nothing of the monitor object, so it also answers before Start.
  if (ZELGetApplicationState() != 0) return Number(result, ZELERROR_GENERALFAILURE);
  return Number(result, NCMEnsureInternetConnection() ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

template <class Record>
bool Lifecycle(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, EXCEPINFO* excep,
               IServiceProvider* caller) {
  // The object's own creation and destruction arrive with everything empty; a call with an id,
  // flags or parameters is left to the Invoke function.
  if (id != 0 || lcid != 0 || (flags & 0xFFFF) != 0 || params || excep || caller) return false;
  if (object->callState == ZELCALL_CREATE) {
    object->userData = HeapNew<Record>();
  } else if (object->callState & ZELCALL_DESTROY) {
    HeapDelete(RecordOf<Record>(object));
    object->userData = nullptr;
  }
  return true;
}

}  // namespace

int ZELHostMonitorQuality(DWORD averageMs, LONG referenceMs) {
  if (referenceMs <= 0) return -1;
  // Widened to 64 bits so that the product cannot overflow. The division drops the fraction: 301
  // ms against 300 is 100 % and still quality 5, while 151 against 100 is 151 % and quality 3.
  const unsigned long long percent = static_cast<unsigned long long>(averageMs) * 100 / referenceMs;
  if (percent <= 100) return 5;
  if (percent <= 150) return 4;
  if (percent <= 200) return 3;
  if (percent <= 250) return 2;
  if (percent <= 300) return 1;
  return 0;
}

HRESULT ZELNetworkMonitorInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  if (Lifecycle<NetworkRecord>(object, id, lcid, flags, params, excep, caller)) return S_OK;
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, result, false, params);
  auto* r = RecordOf<NetworkRecord>(object);
  if (!r || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (id != kStart && id != kIsInternetAvailable && id != kFinalize) return DISP_E_MEMBERNOTFOUND;
  if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  switch (id) {
    case kStart:
      StartThread(object, r, NetworkMonitorThread);
      // The same answer whether or not a thread was made; script learns of the start from
      // OnInitialize.
      return Number(result, 2);
    case kIsInternetAvailable:
      return InternetAvailable(result);
    default:
      return Finalize(r, result);
  }
}

HRESULT ZELHostMonitorInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  if (Lifecycle<HostRecord>(object, id, lcid, flags, params, excep, caller)) return S_OK;
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, result, true, params);
  auto* r = RecordOf<HostRecord>(object);
  if (!r || !(flags & DISPATCH_METHOD) || id < kStart || id > kFinalize) return DISP_E_MEMBERNOTFOUND;
  if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  switch (id) {
    case kStart:
      if (!r->refused) {
        // Filled before the thread exists, since Ensure reads the list from the page's thread.
        if (r->hosts.empty()) r->hosts.assign(std::begin(kDefaultHosts), std::end(kDefaultHosts));
        StartThread(object, r, HostMonitorThread);
      }
      return Number(result, 2);
    case kEnsure: {
      // The check runs on the page's thread here, as the thread's own checks do on the thread.
      bool running;
      {
        std::lock_guard<std::mutex> hold(r->lock);
        // The lock covers only this look, because Check can block for some five seconds (three
        // echoes of up to 1000 ms and two rests of a second) and would hold up Finalize and
        // EndThread.
        running = r->self && r->thread;
      }
      if (ZELGetApplicationState() != 0 || !running) return Number(result, ZELERROR_GENERALFAILURE);
      return Number(result, Check(r, 1) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
    }
    case kIsInternetAvailable:
      return InternetAvailable(result);
    default:
      return Finalize(r, result);
  }
}

void ZELRegisterMonitorClasses() {
  ZELAddScriptClass(u"ZELNetworkMonitor", ZELDispatchForwardGetDispID, ZELNetworkMonitorInvoke);
  ZELAddScriptClass(u"ZELHostMonitor", ZELDispatchForwardGetDispID, ZELHostMonitorInvoke);
}
