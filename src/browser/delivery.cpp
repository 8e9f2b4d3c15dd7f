/*
 * Carries calls from native code to script functions of the page that a container's browser shows,
 * and brings their answers back. A delivery becomes a shared record: it runs at once when the
 * target window belongs to the calling thread, otherwise it is posted to that window while the
 * sender waits and pumps messages. The receiving side retries while the page is not ready, then
 * runs the record, which may send the answer on to a callback in the source page. Process-wide
 * tables hold records that are coalesced, delayed or waiting for a retry, and a held record is
 * finished with a code when it is dropped, so a waiting sender wakes. A shortcut for repeated
 * calls keeps the looked-up function and falls back to a normal delivery when its checks fail.
 */
#include "browser/delivery.h"

#include <platform/clock.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/appstate.h"
#include "base/comptr.h"
#include "base/encodings.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/browser_internal.h"
#include "browser/dispatchex.h"
#include "browser/pagescript.h"
#include "html/script.h"

namespace {

// Raised before use, so the first record gets number 1.
std::atomic<LONG> g_sequence{0};
// Records constructed and not yet destroyed; ZELInterfaceLiveCount reads it.
std::atomic<LONG> g_live{0};

// How often a waiting sender looks whether its target window still exists (real clock only: with
// a test clock a timed wait would move the clock itself).
constexpr DWORD kWaitPollMs = 250;

// Checked before a container is looked up or a page touched: without the interface table or a
// running application nothing may be invoked.
bool Refused() {
  return !GITTable() || !ZELApplicationRunning();
}

// A buffer that was never allocated has null data; it reads as an empty name here.
const char* Text(const SizedBuffer& buffer) {
  return buffer.data ? buffer.data : "";
}

// For the %08X fields of the trace lines, which take an unsigned; a wider handle is cut to that
// size.
unsigned HandleNumber(HWND window) {
  return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window));
}

// Answers 0 for a null or vanished window. No running thread has the id 0, so a comparison with
// the current thread then fails by itself.
DWORD ThreadOf(HWND window) {
  return window ? GetWindowThreadProcessId(window, nullptr) : 0;
}

// Only the characters are copied, so the terminating zero that StrTrim and strlen need has to come
// from Alloc. The length is measured again after trimming: " go " is stored with length 2.
void CopyTrimmed(SizedBuffer* buffer, const char* text) {
  const LONG n = text ? static_cast<LONG>(std::strlen(text)) : 0;
  char* copy = buffer->Alloc(n > 0 ? n : 1);
  if (n > 0) std::memcpy(copy, text, static_cast<size_t>(n));
  StrTrim(copy);
  buffer->length = static_cast<LONG>(std::strlen(copy));
}

// Revokes the interface-table registrations that numeric names stand for ("123" or "123:name"),
// unless the flags say the caller keeps them.
void RevokeNames(const char* interfaceName, const char* callbackName, DWORD flags) {
  // strtoul stops at the first character that is no digit, so "123:name" revokes 123, while a name
  // that starts with a letter is left alone. The cast matters because isdigit is undefined for
  // negative char values.
  auto revoke = [](const char* name) {
    if (name && std::isdigit(static_cast<unsigned char>(name[0])))
      GITRevokeInterface(static_cast<DWORD>(std::strtoul(name, nullptr, 10)));
  };
  if (!(flags & ZELAPC_KEEPINTERFACE)) revoke(interfaceName);
  if (!(flags & ZELAPC_KEEPCALLBACK)) revoke(callbackName);
}

// Releases a sender that waits for a record that will not run.
void Finish(ZELInterface* record, int code) {
  // The code must be in place before the event is set, as the sender reads it as soon as its wait
  // ends.
  record->returnCode = code;
  if (record->completion) SetEvent(record->completion);
}

// ---- Process-wide lists ----
// Records are released outside these locks (the last release destroys a record, which may release
// script objects in turn). A debounce key leaves the key list with its timer's entry, so a record
// never needs the lists when it goes.

// The coalescing list: key "%s:%08X" to the held record (empty while nothing is held).
std::mutex g_coalesceLock;
// Guarded by g_coalesceLock. The mere presence of a key means that deliveries for it are held
// back, so an entry with an unset record still matters. The map is allocated and never destroyed,
// so no record is released by static destruction at exit.
std::unordered_map<std::string, ZELInterfacePtr>& Slots() {
  static auto* slots = new std::unordered_map<std::string, ZELInterfacePtr>();
  return *slots;
}

// Delay timers (thread timers of the thread that armed them) with the record each posts, and the
// debounce keys they serve.
struct DelayEntry {
  // This share keeps the record alive until the timer posts it, or for as long as it repeats.
  ZELInterfacePtr record;
  // Only the arming thread can kill or re-arm a thread timer, so its id is kept for comparison.
  DWORD thread = 0;
  // Empty when the delivery has no debounce key.
  std::string key;
};
// Guards both Delays and Keys, which have to change together: a key names a timer whose entry is
// in Delays.
std::mutex g_delayLock;
std::unordered_map<UINT_PTR, DelayEntry>& Delays() {
  static auto* delays = new std::unordered_map<UINT_PTR, DelayEntry>();
  return *delays;
}
// Debounce key to the timer that currently serves it.
std::unordered_map<std::string, UINT_PTR>& Keys() {
  static auto* keys = new std::unordered_map<std::string, UINT_PTR>();
  return *keys;
}

// Retry timers of records whose container was not ready yet.
std::mutex g_retryLock;
// Guarded by g_retryLock. Between two attempts the record may have no other owner than its entry
// here.
std::unordered_map<UINT_PTR, ZELInterfacePtr>& Retries() {
  static auto* retries = new std::unordered_map<UINT_PTR, ZELInterfacePtr>();
  return *retries;
}

// Joins name and container id so that equal function names in two containers do not share a slot:
// "Save" in container 0x1A gives "Save:0000001A".
std::string SlotKey(const char* interfaceName, DWORD containerId) {
  char id[16];
  std::snprintf(id, sizeof id, ":%08X", static_cast<unsigned>(containerId));
  return std::string(interfaceName ? interfaceName : "") + id;
}

// Takes a delay timer out of the table (killing it when it belongs to this thread; a timer of
// another thread finds no entry when it fires next and kills itself). The record it held goes to
// `taken`.
bool TakeDelay(UINT_PTR timer, ZELInterfacePtr* taken) {
  // Records that never armed a timer carry 0 here, so callers need not test for it.
  if (!timer) return false;
  bool known = false;
  DWORD thread = 0;
  // Declared outside the locked block so that its share is dropped after the lock is released.
  ZELInterfacePtr held;
  {
    std::lock_guard<std::mutex> hold(g_delayLock);
    auto it = Delays().find(timer);
    if (it != Delays().end()) {
      known = true;
      thread = it->second.thread;
      held.ShareFrom(it->second.record);
      auto key = Keys().find(it->second.key);
      // The key may already serve another timer; it is removed only while it still points to this
      // one.
      if (key != Keys().end() && key->second == timer) Keys().erase(key);
      Delays().erase(it);
    }
  }
  if (known && thread == GetCurrentThreadId()) KillTimer(nullptr, timer);
  if (taken && held.IsSet()) taken->ShareFrom(held);
  return known;
}

// The entry stays in the table here; PostObjectToWindow removes it unless the record repeats. That
// call takes g_delayLock itself, so the record is shared under the lock and posted after it, or
// the thread would lock itself out.
void CALLBACK DelayTimerProc(HWND, UINT, UINT_PTR timer, DWORD) {
  ZELInterfacePtr record;
  {
    std::lock_guard<std::mutex> hold(g_delayLock);
    auto it = Delays().find(timer);
    if (it != Delays().end()) record.ShareFrom(it->second.record);
  }
  // The entry was taken by a stop, a replacement or a post on another thread; the timer is now
  // killed on the thread that owns it.
  if (!record.IsSet()) {
    KillTimer(nullptr, timer);
    return;
  }
  PostObjectToWindow(record, record->target);
}

void CALLBACK RetryTimerProc(HWND, UINT, UINT_PTR timer, DWORD) {
  // Thread timers fire periodically, while a retry is a single shot; a further attempt arms a new
  // timer from ZELInterfaceReceive.
  KillTimer(nullptr, timer);
  ZELInterfacePtr record;
  {
    std::lock_guard<std::mutex> hold(g_retryLock);
    auto it = Retries().find(timer);
    if (it == Retries().end()) return;
    record.ShareFrom(it->second);
    Retries().erase(it);
  }
  PostObjectToWindow(record, record->target);
}

// Whether the page of a container takes a call now: once it is ready, and while its own script runs on
// this thread before that (its onload, or a wait that script made), which would otherwise wait for
// itself.
bool TakesScriptCalls(const ZELContainerRef& container) {
  if (container->State() & ZELCONTAINER_READY) return true;
  // The document may be asked for on the container's thread only, so this test has to stay ahead
  // of Document().
  if (ThreadOf(container->Window()) != GetCurrentThreadId()) return false;
  ComRef<IHTMLDocument2> document(container->Document());
  return document && html::ScriptRunsIn(document.get());
}

// Waits for a posted record while handling this thread's messages. A target window that goes
// away ends the wait with 104.
void WaitPumping(ZELInterface* record) {
  // With the real clock the wait returns every 250 ms so that the loop can test the target window;
  // with a test clock it has no time limit.
  const DWORD timeout = ClockSourceIsReal() ? kWaitPollMs : INFINITE;
  for (;;) {
    DWORD index = 0;
    const HRESULT hr = CoWaitForMultipleHandles(0, timeout, 1, &record->completion, &index);
    if (hr == S_OK) return;
    // RPC_S_CALLPENDING means that the time ran out with the event unset. Any other failure ends
    // the wait at once, so a broken wait cannot spin.
    if (hr == RPC_S_CALLPENDING && IsWindow(record->target)) continue;
    record->returnCode = ZELAPC_NOTARGET;
    return;
  }
}

// Whether a value can move into a record as it stands: it owns whatever it points to, and clearing it
// would free that. A reference, or an array on the stack or locked by its owner, is copied instead.
bool HandedOver(const VARIANT* value) {
  // A plain VT_BSTR or an unlocked heap array may move; VT_BSTR with VT_BYREF may not, as the text
  // belongs to someone else. The reference and array bits are tested first because the switch
  // knows bare types only, and types it does not list are copied.
  const VARTYPE type = value->vt;
  if (type & VT_BYREF) return false;
  if (type & VT_ARRAY) {
    const SAFEARRAY* array = value->parray;
    return array == nullptr ||
           ((array->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) == 0 && array->cLocks == 0);
  }
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Fills a record from a delivery's parameters and chooses the form of its argument by the target's
// thread: a plain VARIANT for this thread, a marshalable form for another. ZELAPC_COPIED notes the
// choice, and ZELInterfaceRun reads the argument by it.
ZELInterfacePtr CreateRecord(const ZELContainerRef& container, const char* interfaceName, const char* callbackName,
                             const ZELContainerRef& sourceContainer, VARIANT* arguments, DWORD flags, HWND sourceWindow,
                             DWORD delay, const char* key) {
  ZELInterfacePtr record;
  ZELInterface* r = record.InitNew();
  r->target = container->Window();
  r->targetThread = ThreadOf(r->target);
  // Without a source window the target counts as its own source, so a callback goes back to the
  // same page.
  r->source = sourceWindow ? sourceWindow : r->target;
  r->sourceThread = ThreadOf(r->source);
  CopyTrimmed(&r->interfaceName, interfaceName);
  CopyTrimmed(&r->callbackName, callbackName);
  // A weak id and not a reference: a record that waits does not keep the source container alive. 0
  // stands for no source container, and the run checks whether the id still resolves.
  r->sourceContainer = sourceContainer ? sourceContainer->WeakId() : 0;
  r->delay = delay;
  r->key = key ? key : "";
  r->flags = flags;
  r->firstPost = GetTickCount();
  if (arguments) {
    if (r->targetThread == GetCurrentThreadId()) {
      r->arguments = static_cast<VARIANT*>(HeapAllocExt(sizeof(VARIANT)));
      // The caller's value is cleared on return: what it owns is handed over rather than copied.
      if (HandedOver(arguments)) {
        *r->arguments = *arguments;
        // Both variants point to the same data after the assignment; emptying the caller's one
        // leaves the record as sole owner.
        VariantInit(arguments);
      } else {
        VariantInitCopy(r->arguments, arguments);
      }
      r->flags |= ZELAPC_COPIED;
    } else {
      r->marshaled = VariantCreateMarshalable(arguments);
      // Cleared even if the caller passed the bit, or the run would look for the argument in the
      // wrong member.
      r->flags &= ~ZELAPC_COPIED;
    }
  }
  return record;
}

}  // namespace

// ---- The record ----

ZELInterface::ZELInterface()
    : tag{},
      sequence(++g_sequence),
      retries(0),
      target(nullptr),
      targetThread(0),
      source(nullptr),
      sourceThread(0),
      delayTimer(0),
      sourceContainer(0),
      arguments(nullptr),
      marshaled(nullptr),
      storedResult(nullptr),
      completion(nullptr),
      flags(0),
      delay(0),
      firstPost(0),
      lastPost(0),
      returnCode(0),
      running(0),
      done(0) {
  std::strcpy(tag, ZELII_TAG);
  // The result must be a valid empty VARIANT from the start, since a run and the destructor both
  // clear it.
  VariantInit(&result);
  ++g_live;
}

// Runs with the last share. Numeric names are revoked here and not after a run, so they stay
// usable through retries and repeated runs. The completion event is closed here too, so a waiting
// sender must hold a share until its wait is over.
ZELInterface::~ZELInterface() {
  if (arguments) {
    VariantClear(arguments);
    HeapFreeExt(arguments);
  }
  StoredVariantFree(marshaled);
  RevokeNames(Text(interfaceName), Text(callbackName), flags);
  VariantClear(&result);
  StoredVariantFree(storedResult);
  if (completion) CloseHandle(completion);
  // Spoils the tag, so that a stale pointer to this memory no longer shows the mark of a live
  // record.
  tag[0] = '-';
  --g_live;
}

LONG ZELInterfaceLiveCount() {
  return g_live.load();
}

// ---- Sending ----

int ZELParseSyncPrefix(char* name) {
  // Strips one leading prefix in place, without regard to case, and answers 2 for "async:", 1 for
  // "sync:" and 0 for neither. "ASYNC:load" becomes "load" with 2; "sync:async:x" becomes
  // "async:x" with 1.
  if (!name) return 0;
  int kind = 0;
  size_t skip = 0;
  if (strncasecmp(name, "async:", 6) == 0) {
    kind = 2;
    skip = 6;
  } else if (strncasecmp(name, "sync:", 5) == 0) {
    kind = 1;
    skip = 5;
  }
  // Source and target overlap, hence memmove; the extra byte carries the terminating zero.
  if (skip) std::memmove(name, name + skip, std::strlen(name + skip) + 1);
  return kind;
}

BOOL ZELDeliveryAllowed() {
  return Refused() ? FALSE : TRUE;
}

// Takes over the argument: it is cleared on the early returns, after the record is built and on an
// exception, so a caller must not use its old content. The result has to be an initialised
// VARIANT; it stays untouched when the delivery is refused, finds no container or is held in a
// slot.
DWORD ZELDeliverAPC(HWND target, const char* interfaceName, const char* callbackName, ZELContainerRef sourceContainer,
                    VARIANT* arguments, VARIANT* result, DWORD flags, HWND sourceWindow, DWORD delay, const char* key) {
  const char* iface = interfaceName ? interfaceName : "";
  const char* callback = callbackName ? callbackName : "";
  if (Refused()) {
    // No record exists yet whose destructor would revoke the names, so each early return has to do
    // it.
    RevokeNames(iface, callback, flags);
    if (arguments) VariantClear(arguments);
    ZELTrace("*** ZELDeliverAPC: [INVALID TO INVOKE] - HWND: %08X, Interface: \"%s\", Callback: \"%s\"",
             HandleNumber(target), iface, callback);
    return ZELACTION_CANCEL;
  }
  DWORD code = ZELAPC_NOTARGET;
  try {
    ZELContainerRef container = ZELGetBaseContainer(target);
    if (!container) {
      char from[16] = "Unespecified";
      if (sourceContainer) std::snprintf(from, sizeof from, "%08X", static_cast<unsigned>(sourceContainer->WeakId()));
      ZELTrace(
          "*** ZELDeliverAPC: [INVALID TARGET IBC] - Target IBC: %08X, From IBC: %s, HWND: %08X, Interface: \"%s\", "
          "Callback: \"%s\"",
          0u, from, HandleNumber(target), iface, callback);
      RevokeNames(iface, callback, flags);
      if (arguments) VariantClear(arguments);
      return ZELAPC_NOTARGET;
    }
    ZELInterfacePtr record =
        CreateRecord(container, iface, callback, sourceContainer, arguments, flags, sourceWindow, delay, key);
    // Empty already if the value was moved into the record; otherwise this frees the original of
    // the copy.
    if (arguments) VariantClear(arguments);
    ZELInterface* r = record.get();
    // Coalesced deliveries never run in place, even on the target's own thread. If the slot
    // exists, the new record replaces the held one, which ends with ZELAPC_NOTARGET, and nothing
    // is posted until ZELUnfreezeAPC. If it does not, the record is posted now, and ZELAPC_FREEZE
    // opens an empty slot that holds back those that follow.
    if (r->flags & ZELAPC_COALESCE) {
      r->flags = (r->flags & ~ZELAPC_COALESCE) | ZELAPC_COALESCED;
      const std::string slot = SlotKey(Text(r->interfaceName), container->Id());
      ZELInterfacePtr dropped;
      bool held = false;
      {
        std::lock_guard<std::mutex> hold(g_coalesceLock);
        auto it = Slots().find(slot);
        if (it != Slots().end()) {
          dropped.ShareFrom(it->second);
          it->second.ShareFrom(record);
          held = true;
        } else if (r->flags & ZELAPC_FREEZE) {
          Slots()[slot];
        }
      }
      if (dropped.IsSet()) Finish(dropped.get(), ZELAPC_NOTARGET);
      return held ? ZELAPC_OK : ZELInterfacePost(result, FALSE, record);
    }
    // A direct run needs no post and no wait. The delay and its key count only on the paths
    // through ZELInterfacePost.
    if (r->targetThread == GetCurrentThreadId()) {
      code = ZELInterfaceRun(record);
      if (result) {
        // The record is done with its result: it is handed over, not copied (a page's answer may
        // carry a long text).
        VariantClear(result);
        *result = r->result;
        // Emptied so that the record's destructor does not free what the caller now owns.
        VariantInit(&r->result);
      }
    } else {
      code = ZELInterfacePost(result, TRUE, record);
    }
    if (code == ZELAPC_FORBIDDEN)
      ZELTrace("*** Forbidden Interface: \"%s\", Target Thread: %08X - Trying Message Yielding", iface,
               static_cast<unsigned>(r->targetThread));
  } catch (...) {
    ZELTrace("!ZELDeliverAPC: Unexpected exception...");
    // Harmless if the value was cleared before, since VariantClear leaves it VT_EMPTY.
    if (arguments) VariantClear(arguments);
  }
  return code;
}

// The local value needs no clearing here because ZELDeliverAPC does it. A null script array is
// passed as an empty value, not as a missing one.
DWORD ZELDeliverAPCEx(HWND target, const char* interfaceName, JSARRAY* arguments, VARIANT* result, DWORD flags,
                      HWND sourceWindow, DWORD delay, const char* key, ZELContainerRef sourceContainer) {
  VARIANT value;
  VariantInit(&value);
  if (arguments) JSArrayToSafeArray(arguments, &value);
  return ZELDeliverAPC(target, interfaceName, nullptr, std::move(sourceContainer), &value, result, flags, sourceWindow,
                       delay, key);
}

// ---- Repeated calls ----

ZELRepeatedPageCall::ZELRepeatedPageCall(HWND target, const char* interfaceName)
    : target_(target), name_(interfaceName ? interfaceName : ""), plain_(false) {
  // StrTrim edits in place, so it gets a writable, terminated copy; name_ stays as given for the
  // full delivery.
  std::vector<char> copy(name_.begin(), name_.end());
  copy.push_back(0);
  StrTrim(copy.data());
  trimmed_ = copy.data();
  // Only a bare function name can be looked up once and called directly. " update " qualifies,
  // while "12:cb" names a registered interface and "js:run()" starts with the script prefix; both
  // go through Deliver.
  plain_ = !trimmed_.empty() && !std::isdigit(static_cast<unsigned char>(trimmed_[0])) &&
           strncasecmp(trimmed_.c_str(), "JS:", 3) != 0;
}

ZELRepeatedPageCall::~ZELRepeatedPageCall() {
  Forget();
}

// Returns to the state of nothing looked up. The failing found_ matters: it keeps Sort and Call
// from using id_ without a successful look-up.
void ZELRepeatedPageCall::Forget() {
  if (scope_) scope_->Release();
  if (document_) document_->Release();
  scope_ = nullptr;
  document_ = nullptr;
  id_ = -1;
  found_ = E_UNEXPECTED;
}

// The full route for calls that the shortcut cannot take. If the array cannot be made, the
// delivery goes out with an empty value.
DWORD ZELRepeatedPageCall::Deliver(const VARIANT* arguments, UINT count, VARIANT* result) {
  VARIANT value;
  VariantInit(&value);
  if (count > 0) {
    // What ZELDeliverAPCEx makes of a script array: a safe array of copies.
    if (SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count)) {
      VARIANT* data = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
        for (UINT i = 0; i < count; ++i) VariantInitCopy(&data[i], &arguments[i]);
        // Accessing the data locked the array. It must be unlocked before the delivery, as
        // HandedOver moves only arrays with a lock count of 0.
        SafeArrayUnaccessData(array);
        value.vt = VT_ARRAY | VT_VARIANT;
        value.parray = array;
      } else {
        SafeArrayDestroy(array);
      }
    }
  }
  return ZELDeliverAPC(target_, name_.c_str(), nullptr, nullptr, &value, result, ZELAPC_ARRAY, nullptr, 0, nullptr);
}

// Looks the function up once per document and keeps the answer, a failure included, until another
// document appears. Without a script namespace document_ stays null, so callers see a mismatch and
// the next call tries again.
void ZELRepeatedPageCall::Look(IHTMLDocument2* document) {
  if (!document || document == document_) return;
  Forget();
  ComRef<IDispatch> script;
  if (SUCCEEDED(document->get_Script(script.Out())) && script)
    script->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&scope_));
  if (!scope_) return;
  document_ = document;
  // While this reference is held the address cannot be reused by a new document, which makes the
  // pointer comparison above reliable.
  document_->AddRef();
  WCHAR* wide = AnsiToWide(trimmed_.c_str(), 0);
  ScopedBstr text(wide ? wide : u"");
  HeapFreeExt(wide);
  DISPID id = DISPID_UNKNOWN;
  found_ = scope_->GetDispID(text.b, fdexNameCaseSensitive, &id);
  id_ = id;
}

// Lets the script engine sort by the page function in one go. FALSE means that the shortcut does
// not apply or failed; then no page call has been counted.
BOOL ZELRepeatedPageCall::Sort(const VARIANT* values, UINT count, UINT* order, BOOL (*keepGoing)(void*),
                               void* context) {
  if (!plain_ || Refused()) return FALSE;
  // Only where every call would be a direct call of the page function: the same checks as Call's.
  ZELContainerRef container = ZELGetBaseContainer(target_);
  HWND window = container ? container->Window() : nullptr;
  if (!container || ThreadOf(window) != GetCurrentThreadId() || !IsWindow(window) ||
      !(container->State() & ZELCONTAINER_READY))
    return FALSE;
  IHTMLDocument2* document = container->Document();
  if (!document) return FALSE;
  Look(document);
  const bool looked = document == document_ && SUCCEEDED(found_);
  document->Release();
  if (!looked) return FALSE;
  ComRef<html::IZelScriptSort> sort;
  if (FAILED(scope_->QueryInterface(html::IID_IZelScriptSort, reinterpret_cast<void**>(sort.Out()))) || !sort)
    return FALSE;
  if (FAILED(sort->SortBy(id_, values, count, order, keepGoing, context))) return FALSE;
  // The whole sort counts as one page call, however many comparisons it made.
  container->AddPageCall(1);
  return TRUE;
}

// Calls the function through the kept dispatch id and leaves doubtful cases to Deliver. The kept
// script pointers and checked_ hold for one thread, so an object must be used from the same thread
// throughout.
DWORD ZELRepeatedPageCall::Call(const VARIANT* arguments, UINT count, VARIANT* result) {
  VARIANT ignored;
  VariantInit(&ignored);
  // Gives the code below a place to write when the caller wants no answer; it is cleared on each
  // way out.
  if (!result) result = &ignored;
  if (!plain_ || Refused()) {
    const DWORD code = Deliver(arguments, count, result);
    VariantClear(&ignored);
    return code;
  }
  // The checks of a delivery run on this thread, in its order; any that fails is left to it.
  ZELContainerRef container = ZELGetBaseContainer(target_);
  HWND window = container ? container->Window() : nullptr;
  // Remembers a window found to belong to this thread, so later calls skip the thread query. A
  // window of another thread does not match checked_ and goes to Deliver.
  if (container && window != checked_ && ThreadOf(window) == GetCurrentThreadId()) checked_ = window;
  if (!container || window != checked_ || !IsWindow(window) || !(container->State() & ZELCONTAINER_READY)) {
    const DWORD code = Deliver(arguments, count, result);
    VariantClear(&ignored);
    return code;
  }
  IHTMLDocument2* document = container->Document();
  Look(document);
  // No document or script namespace, or a refusal the delivery reports: the delivery answers.
  if (!document || document != document_ || found_ == E_ACCESSDENIED) {
    if (document) document->Release();
    const DWORD code = Deliver(arguments, count, result);
    VariantClear(&ignored);
    return code;
  }
  // document_ holds its own reference, so this one can go before the call.
  document->Release();
  // Counted only after the last fallback, because a delivery counts its own call in
  // ZELInvokeInterface.
  container->AddPageCall(1);
  VariantClear(result);
  DWORD code = ZELAPC_NOTARGET;
  if (SUCCEEDED(found_)) {
    // The arguments as a delivery passes an array's items: the last first. Texts may be references
    // to script objects, which the delivery's conversion resolves; numbers pass as they are.
    std::vector<VARIANT> items(count);
    bool texts = false;
    for (UINT i = 0; i < count; ++i) {
      // Each item starts empty, so if the array conversion below fails, the call still passes
      // valid values and the clean-up can clear them.
      VariantInit(&items[i]);
      texts = texts || arguments[i].vt == VT_BSTR;
    }
    if (!texts) {
      // DISPPARAMS wants the last argument first: with three, argument 0 goes to items[2] and
      // argument 2 to items[0].
      for (UINT i = 0; i < count; ++i) VariantInitCopy(&items[count - 1 - i], &arguments[i]);
    } else if (SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count)) {
      VARIANT* data = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
        for (UINT i = 0; i < count; ++i) VariantInitCopy(&data[i], &arguments[i]);
        SafeArrayUnaccessData(array);
        if (DISPPARAMS* built = DispParamsFromSafeArray(nullptr, array, nullptr)) {
          for (UINT i = 0; i < count && i < built->cArgs; ++i) {
            items[i] = built->rgvarg[i];
            // The item now owns the content; emptying the source keeps VariantArrayFree from
            // freeing it as well.
            VariantInit(&built->rgvarg[i]);
          }
          VariantArrayFree(built);
        }
      }
      SafeArrayDestroy(array);
    }
    DISPPARAMS params{count ? items.data() : nullptr, nullptr, count, 0};
    EXCEPINFO excep{};
    VARIANT answer;
    VariantInit(&answer);
    const HRESULT hr = scope_->InvokeEx(id_, 0x0800, DISPATCH_METHOD, &params, &answer, &excep, nullptr);
    ClearExcepInfo(&excep);
    for (VARIANT& item : items) VariantClear(&item);
    if (SUCCEEDED(hr)) {
      *result = answer;
      code = ZELAPC_OK;
    } else {
      VariantClear(&answer);
      code = hr == E_ACCESSDENIED ? ZELAPC_FORBIDDEN : ZELAPC_NOTARGET;
      if (code == ZELAPC_FORBIDDEN)
        ZELTrace("*** Forbidden Interface: \"%s\", Target Thread: %08X - Trying Message Yielding", name_.c_str(),
                 static_cast<unsigned>(GetCurrentThreadId()));
    }
  }
  // A function without a return value, or a failed call, answers with the code as a number, as
  // ZELInvokeInterface does.
  if (result->vt == VT_EMPTY) VariantFromUInt(result, code);
  VariantClear(&ignored);
  return code;
}

DWORD ZELDeliverAPCText(HWND target, const char* interfaceName, const char* text, DWORD flags) {
  VARIANT value;
  VariantFromAnsi(&value, text);
  return ZELDeliverAPC(target, interfaceName, nullptr, nullptr, &value, nullptr, flags, nullptr, 0, nullptr);
}

DWORD ZELDeliverAPCCallback(HWND target, const char* interfaceName, DWORD flags) {
  return ZELDeliverAPC(target, interfaceName, nullptr, nullptr, nullptr, nullptr, flags, nullptr, 0, nullptr);
}

DWORD ZELDeliverAPCBool(HWND target, const char* interfaceName, BOOL value, DWORD flags) {
  VARIANT v;
  VariantFromBool(&v, value);
  return ZELDeliverAPC(target, interfaceName, nullptr, nullptr, &v, nullptr, flags, nullptr, 0, nullptr);
}

DWORD ZELDeliverAPCSecure(HWND target, DWORD state, DWORD flags) {
  VARIANT v;
  VariantFromUInt(&v, state);
  return ZELDeliverAPC(target, "ZELOnWBSecure", nullptr, nullptr, &v, nullptr, flags, nullptr, 0, nullptr);
}

// Only ZELAPC_NOTARGET answers FALSE; other codes, such as a forbidden call, answer TRUE.
BOOL ZELProbeHTTPAuthenticate(HWND target) {
  return ZELDeliverAPC(target, "ZELOnHTTPAuthenticate", nullptr, nullptr, nullptr, nullptr, ZELAPC_PROBE, nullptr, 0,
                       nullptr) != ZELAPC_NOTARGET;
}

// Posts a record now, on a timer or both, and can wait for its end. With a delay and no wait the
// result receives the timer id that ZELInterfaceStopDelay and ZELInterfaceSetDelay take; with a
// wait it receives the page's answer instead.
DWORD ZELInterfacePost(VARIANT* result, BOOL wait, ZELInterfacePtr& record) {
  ZELInterface* r = record.get();
  if (result) VariantClear(result);
  // Created before the post, or the receiver could finish without an event to set. Being
  // manual-reset, it also ends a wait that begins after it was set.
  if (wait && !r->completion) r->completion = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  r->returnCode = 0;
  // With a delay of 500 and ZELAPC_IMMEDIATE the record is posted now and again when the timer
  // fires; without the flag only the timer posts it.
  if (r->delay == 0 || (r->flags & ZELAPC_IMMEDIATE)) {
    r->flags &= ~ZELAPC_IMMEDIATE;
    PostObjectToWindow(record, r->target);
  }
  if (r->delay) {
    ZELInterfacePtr dropped;
    const DWORD thread = GetCurrentThreadId();
    std::unique_lock<std::mutex> hold(g_delayLock);
    // A delivery with the same key replaces the one waiting on its timer, and takes the timer over
    // when it belongs to this thread.
    UINT_PTR reuse = 0;
    if (!r->key.empty()) {
      auto key = Keys().find(r->key);
      if (key != Keys().end()) {
        auto entry = Delays().find(key->second);
        if (entry != Delays().end()) {
          dropped.ShareFrom(entry->second.record);
          if (entry->second.thread == thread) {
            reuse = entry->first;
          }
          Delays().erase(entry);
        }
        Keys().erase(key);
      }
    }
    // Passing the old id restarts that timer. With one key and a delay of 300 ms, a second
    // delivery 100 ms after the first on the same thread ends the first with ZELAPC_NOTARGET, and
    // a single post follows at about 400 ms.
    const UINT_PTR timer = SetTimer(nullptr, reuse, r->delay, DelayTimerProc);
    if (timer) {
      DelayEntry& entry = Delays()[timer];
      entry.record.ShareFrom(record);
      entry.thread = thread;
      entry.key = r->key;
      if (!r->key.empty()) Keys()[r->key] = timer;
      r->delayTimer = timer;
    }
    hold.unlock();
    if (dropped.IsSet()) Finish(dropped.get(), ZELAPC_NOTARGET);
    // Without a timer nothing would post the record, and a waiting sender would not be released.
    if (!timer) Finish(r, ZELAPC_NOTARGET);
    if (result && timer) VariantFromUInt(result, static_cast<ULONG>(timer));
  }
  if (!wait) return ZELAPC_OK;
  WaitPumping(r);
  const DWORD code = static_cast<DWORD>(r->returnCode);
  if (result) {
    VariantClear(result);
    // Rebuilt on this thread from the marshalable form. A record that ended without running has
    // none, and the result stays empty.
    if (r->storedResult) VariantFromValueRecord(result, r->storedResult);
  }
  StoredVariantFree(r->storedResult);
  // Cleared because the destructor frees this member too.
  r->storedResult = nullptr;
  return code;
}

// Sends one share of the record to the target's thread. Failure finishes the record, so callers
// need not release the waiting sender themselves.
BOOL PostObjectToWindow(ZELInterfacePtr& record, HWND window) {
  ZELInterface* r = record.get();
  // A single-shot record leaves the delay table before it is posted. A repeating one keeps its
  // entry and timer until its window is gone. The exchange hands the timer id to one caller only.
  if (!(r->flags & ZELAPC_REPEAT) || !IsWindow(window)) {
    TakeDelay(r->delayTimer.exchange(0), nullptr);
  }
  if (!IsWindow(window)) {
    Finish(r, ZELAPC_NOTARGET);
    return FALSE;
  }
  ZELCCMARSHAL* envelope = record.Marshal(1);
  if (!PostMessageA(window, CMSG_ZELINVOKEINTERFACE, 0, reinterpret_cast<LPARAM>(envelope))) {
    // The message was not queued, so no receiver will unpack the envelope and drop its share.
    ZELCCMarshalFree<ZELInterface>(envelope);
    Finish(r, ZELAPC_NOTARGET);
    return FALSE;
  }
  return TRUE;
}

// ---- Receiving ----

LRESULT ZELInterfaceReceive(HWND, LPARAM envelope) {
  ZELInterfacePtr record;
  record.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(envelope));
  if (!record.IsSet()) return 0;
  ZELInterface* r = record.get();
  try {
    ZELContainerRef container = ZELGetBaseContainer(r->target);
    // A missing container is not retried; the run answers for it.
    if (container && !TakesScriptCalls(container)) {
      // Counted before the comparison: with a limit of 3, arrivals one to three arm a timer and
      // the fourth is rejected. The sender stays in its wait meanwhile, since nothing finishes the
      // record.
      if (++r->retries <= kZELInterfaceMaxRetries) {
        r->lastPost = GetTickCount();
        // The timer is delivered through this thread's message loop, so it cannot fire before its
        // entry is stored below.
        const UINT_PTR timer = SetTimer(nullptr, 0, kZELInterfaceRetryMs, RetryTimerProc);
        if (timer) {
          std::lock_guard<std::mutex> hold(g_retryLock);
          Retries()[timer].ShareFrom(record);
          return 0;
        }
      }
      ZELTrace(
          "*** APC: HWND( Source: %08X, Target: %08X), [POST REJECTED - TOO MANY RETRIES] - Interface: \"%s\", "
          "Callback: \"%s\", Queued: %d",
          HandleNumber(r->source), HandleNumber(r->target), Text(r->interfaceName), Text(r->callbackName),
          static_cast<int>(r->retries));
      Finish(r, ZELAPC_NOTARGET);
      return 0;
    }
    r->returnCode = static_cast<int>(ZELInterfaceRun(record));
  } catch (...) {
    ZELTrace("!ZELInterfaceReceive: Unexpected exception...");
    r->returnCode = ZELAPC_NOTARGET;
  }
  if (r->completion) {
    StoredVariantFree(r->storedResult);
    // The waiting sender reads the stored form from its own thread once the event is set, so the
    // conversion has to come first.
    r->storedResult = VariantCreateMarshalable(&r->result);
    VariantClear(&r->result);
    SetEvent(r->completion);
  }
  return 0;
}

// Runs a record on the current thread, directly from ZELDeliverAPC or for a received message. If
// it names a source container that is gone, the page is not called and the answer is
// ZELAPC_NOSOURCE.
DWORD ZELInterfaceRun(ZELInterfacePtr& record) {
  ZELInterface* r = record.get();
  // A page function may pump messages and so receive its own record again; an exclusive record
  // skips that inner run and reports success.
  if ((r->flags & ZELAPC_EXCLUSIVE) && r->running) return ZELAPC_OK;
  r->running = 1;
  DWORD code = ZELAPC_NOSOURCE;
  ZELContainerRef source;
  if (r->sourceContainer) source = ZELContainerFromWeakId(r->sourceContainer);
  if (!r->sourceContainer || source) {
    // The argument of this run: the copy, or a copy rebuilt from its marshalable form.
    VARIANT argument;
    VariantInit(&argument);
    VARIANT* given = nullptr;
    if (r->flags & ZELAPC_COPIED) {
      given = r->arguments;
    } else if (r->marshaled) {
      // Rebuilt for this run only; the marshalable form stays in the record, so a repeating one
      // can run again.
      VariantFromValueRecord(&argument, r->marshaled);
      given = &argument;
    }
    HRESULT scriptResult = E_UNEXPECTED;
    try {
      code = ZELInvokeInterface(r->source, r->target, Text(r->interfaceName), Text(r->callbackName), given, &r->result,
                                r->flags, &scriptResult, source);
    } catch (...) {
      ZELTrace("!ZELInterfaceRun: Unexpected exception...");
      // Caught here so that running is reset below; otherwise an exclusive record would never run
      // again.
      code = ZELAPC_NOTARGET;
    }
    VariantClear(&argument);
  }
  r->running = 0;
  r->done = 1;
  return code;
}

// Calls the page function and, if a callback is named, sends the answer to the source page. The
// result must be initialised, as it is cleared first, and scriptResult must not be null.
DWORD ZELInvokeInterface(HWND sourceWindow, HWND targetWindow, const char* interfaceName, const char* callbackName,
                         VARIANT* arguments, VARIANT* result, DWORD flags, HRESULT* scriptResult,
                         const ZELContainerRef& sourceContainer) {
  if (Refused()) return ZELACTION_CANCEL;
  *scriptResult = E_UNEXPECTED;
  VariantClear(result);
  ZELContainerRef container = ZELGetBaseContainer(targetWindow);
  if (!container) return ZELACTION_CONTINUE;
  if (!IsWindow(container->Window()) || !TakesScriptCalls(container)) return ZELAPC_NOTARGET;
  ComRef<IHTMLDocument2> document(container->Document());
  if (!document) return ZELAPC_NOTARGET;
  const LONG pageCall = container->AddPageCall(1);
  DWORD code = ZELCallPageFunction(interfaceName, document.get(), arguments, flags, result, scriptResult, pageCall,
                                   sourceContainer);
  // Gives callers and the callback a value even if the function returned nothing: the code as a
  // number.
  if (result->vt == VT_EMPTY) VariantFromUInt(result, code);
  // Only a script result of exactly S_OK triggers the callback. From here on the returned code is
  // that of the callback's delivery, unless the source window has no container.
  if (*scriptResult == S_OK && callbackName && *callbackName) {
    ZELContainerRef caller = ZELGetBaseContainer(sourceWindow);
    if (caller) {
      if (!IsWindow(caller->Window())) return ZELAPC_NOTARGET;
      if (!TakesScriptCalls(caller)) return ZELAPC_NOTREADY;
      // The callback's own run counts the call again.
      caller->AddPageCall(-1);
      VARIANT answer;
      // ZELDeliverAPC consumes its argument, while the caller still needs the result, so a copy is
      // sent.
      VariantInitCopy(&answer, result);
      code = ZELDeliverAPC(caller->Window(), callbackName, nullptr, nullptr, &answer, nullptr,
                           ZELAPC_COALESCE | ZELAPC_NOCALLER | ZELAPC_ACTION, nullptr, 0, nullptr);
    }
  }
  return code;
}

// ---- Coalescing slots, purging, delay timers ----

BOOL ZELFreezeAPC(const char* interfaceName, DWORD containerId) {
  std::lock_guard<std::mutex> hold(g_coalesceLock);
  // The index operator creates an empty slot if there is none and leaves a record that is already
  // held in place, so freezing twice changes nothing.
  Slots()[SlotKey(interfaceName, containerId)];
  return TRUE;
}

// The general failure code: an unfreeze that finds nothing held has nothing to post.
constexpr DWORD kNothingToPost = 2;

// Opens a slot and posts the last record held in it. After a freeze and deliveries A, B and C,
// only C is posted; A and B ended when they were replaced. An empty slot is removed as well,
// though the answer is then the failure code.
DWORD ZELUnfreezeAPC(const char* interfaceName, DWORD containerId) {
  const std::string slot = SlotKey(interfaceName, containerId);
  ZELInterfacePtr held;
  {
    std::lock_guard<std::mutex> hold(g_coalesceLock);
    auto it = Slots().find(slot);
    if (it == Slots().end()) return kNothingToPost;
    held.ShareFrom(it->second);
    // Erasing drops the slot's share only; `held` keeps the record.
    Slots().erase(it);
    // A held record with ZELAPC_FREEZE closes the slot again at once, so deliveries after it wait
    // for the next unfreeze.
    if (held.IsSet() && (held->flags & ZELAPC_FREEZE)) Slots()[slot];
  }
  // Nothing held: there is nothing to post, which fails.
  return held.IsSet() ? ZELInterfacePost(nullptr, FALSE, held) : kNothingToPost;
}

// Drops what is queued or held for a window and releases its waiting senders. Delay and retry
// timers are left alone: once the window is gone, their next post finishes the record.
void ZELPurgePendingDeliveries(HWND window) {
  MSG message;
  // A message id of 0 would make the range 0 to 0, which in message peeking means no filter and
  // would remove unrelated messages.
  while (CMSG_ZELINVOKEINTERFACE &&
         PeekWindowMessageKeepQuit(&message, window, CMSG_ZELINVOKEINTERFACE, CMSG_ZELINVOKEINTERFACE, PM_REMOVE)) {
    ZELInterfacePtr record;
    record.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(message.lParam));
    if (record.IsSet()) Finish(record.get(), ZELAPC_NOTARGET);
  }
  std::vector<ZELInterfacePtr*> dropped;
  {
    std::lock_guard<std::mutex> hold(g_coalesceLock);
    for (auto it = Slots().begin(); it != Slots().end();) {
      // Frozen slots without a record have no target to compare and stay; a slot whose record is
      // taken goes with it, so its key is no longer frozen.
      if (it->second.IsSet() && it->second->target == window) {
        auto* taken = HeapNew<ZELInterfacePtr>();
        taken->ShareFrom(it->second);
        dropped.push_back(taken);
        it = Slots().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (ZELInterfacePtr* record : dropped) {
    Finish(record->get(), ZELAPC_NOTARGET);
    HeapDelete(record);
  }
}

// Works from any thread, as TakeDelay removes the entry even if it cannot kill the timer. A
// message that the timer has already posted still runs.
BOOL ZELInterfaceStopDelay(UINT_PTR timer) {
  ZELInterfacePtr record;
  if (!TakeDelay(timer, &record)) return FALSE;
  if (record.IsSet()) {
    // The timer is gone; with 0 here a later post of the record does not look for it.
    record->delayTimer = 0;
    Finish(record.get(), ZELAPC_NOTARGET);
  }
  return TRUE;
}

BOOL ZELInterfaceSetDelay(UINT_PTR timer, DWORD milliseconds) {
  std::lock_guard<std::mutex> hold(g_delayLock);
  auto it = Delays().find(timer);
  // SetTimer on another thread would start a new timer there instead of changing this one. On the
  // right thread the new period counts from now.
  if (it == Delays().end() || it->second.thread != GetCurrentThreadId()) return FALSE;
  return SetTimer(nullptr, timer, milliseconds, DelayTimerProc) == timer ? TRUE : FALSE;
}
