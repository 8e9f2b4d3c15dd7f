// Delivery to page script: how native code on any thread (timers, pipes, SIP, downloads, the
// browser's own events, completions of script calls) calls a function of the page shown in a
// container, on the thread that owns the page.
//
// ZELDeliverAPC wraps the call in a ZELInterface record: target window (the container's), the
// page function ("interface") and optionally a function of the calling page that receives the
// result ("callback"), the argument, flags, an optional delay and debounce key. On the page's
// thread the record runs at once; from another thread it is posted to the container window as
// CMSG_ZELINVOKEINTERFACE inside a marshal envelope and the sender waits (pumping its own messages,
// so script on its thread keeps running and calls may re-enter), unless the record is coalesced.
//
// Names of page functions:
//   "name"             a function of the page's script (window) namespace
//   "async:name"       (or "sync:") callers strip the prefix with ZELParseSyncPrefix
//   "123"              the interface-table cookie of a script function object
//   "123:name"         a name in the script namespace registered under cookie 123
//   "JS:code"          script code whose value is the result
// Numeric names stand for interface-table registrations made for the delivery: the record revokes
// them when it goes (and a refused delivery at once), unless ZELAPC_KEEPINTERFACE or
// ZELAPC_KEEPCALLBACK says the caller keeps them.
//
// The receiving side is ZELInterfaceReceive, which the container window procedure calls for
// CMSG_ZELINVOKEINTERFACE, and ZELPurgePendingDeliveries, which it calls when the window goes. A
// record whose container is not ready for script yet is posted again on a 10 ms timer, at most
// 10,000 times. Every record that is dropped (not-ready bound, window gone, coalesced or debounced
// away, purged) releases a waiting sender with 104.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <string>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/listvalues.h"
#include "base/lockedptr.h"
#include "browser/container.h"

#define ZELII_TAG "+ZELII"

// Delivery flags.
inline constexpr DWORD ZELAPC_COALESCE = 0x1;        // never inline, never waited for; held while a slot is open
inline constexpr DWORD ZELAPC_COPIED = 0x2;          // internal: the argument was copied on the target thread
inline constexpr DWORD ZELAPC_REPEAT = 0x8;          // with a delay: posted every period
inline constexpr DWORD ZELAPC_IMMEDIATE = 0x20;      // with a delay: posted at once as well
inline constexpr DWORD ZELAPC_ARRAY = 0x40;          // the argument is an array of separate arguments
inline constexpr DWORD ZELAPC_FREEZE = 0x80;         // with COALESCE: the first delivery opens a slot
inline constexpr DWORD ZELAPC_NOCALLER = 0x100;      // the calling container's object is not passed
inline constexpr DWORD ZELAPC_ACTION = 0x200;        // the page's answer is an action code
inline constexpr DWORD ZELAPC_KEEPINTERFACE = 0x400; // a refusal keeps the numeric interface's registration
inline constexpr DWORD ZELAPC_KEEPCALLBACK = 0x800;  // ... and the numeric callback's
inline constexpr DWORD ZELAPC_EXCLUSIVE = 0x1000;    // a run in progress is not entered again
inline constexpr DWORD ZELAPC_COALESCED = 0x2000;    // internal: went through the coalescing list
inline constexpr DWORD ZELAPC_PROBE = 0x40000000;    // only check that the interface exists

// Result codes (besides the page's own action codes).
inline constexpr DWORD ZELAPC_OK = 0;
inline constexpr DWORD ZELAPC_NOSOURCE = 2;       // the record's source container is gone
inline constexpr DWORD ZELAPC_FORBIDDEN = 102;    // the script engine refused the call
inline constexpr DWORD ZELAPC_NOTARGET = 104;     // no container, document or function, or the call failed
inline constexpr DWORD ZELAPC_NOTREADY = 309;     // the callback's container is not ready
inline constexpr DWORD ZELAPC_BADCOOKIE = 311;    // a cookie does not resolve, or a result array is unreadable
inline constexpr DWORD ZELAPC_BADACTION = 501;    // an action array could not be read
inline constexpr DWORD ZELAPC_NOTANACTION = 504;  // the page's answer is no action code
// ZELACTION_CONTINUE (8193) and ZELACTION_CANCEL (8194) are in browser/dispatchex.h.

inline constexpr DWORD kZELInterfaceMaxRetries = 10000;
inline constexpr UINT kZELInterfaceRetryMs = 10;

struct ZELInterface {
  ZELInterface();
  ~ZELInterface();  // frees the argument, revokes the numeric names, closes the event

  char tag[65];
  LONG sequence;
  DWORD retries;
  HWND target;
  DWORD targetThread;
  HWND source;
  DWORD sourceThread;
  std::atomic<UINT_PTR> delayTimer;  // set by the sender's thread, read where the record is posted
  SizedBuffer interfaceName;
  SizedBuffer callbackName;
  DWORD sourceContainer;   // weak id, 0 when none
  VARIANT* arguments;      // ZELAPC_COPIED: the copy made on the target thread
  StoredValue* marshaled;  // otherwise: the argument with its objects in the interface table
  VARIANT result;
  StoredValue* storedResult;  // a marshalable copy of the result for a waiting sender
  HANDLE completion;          // manual-reset event of a waiting sender
  DWORD flags;
  DWORD delay;
  std::string key;
  DWORD firstPost;
  DWORD lastPost;
  int returnCode;
  LONG running;
  LONG done;
};

using ZELInterfacePtr = LockedPtr<ZELInterface>;

// 1 while deliveries are taken (the application runs and has its interface table); otherwise
// ZELDeliverAPC answers 8194, which is no answer of a page.
BOOL ZELDeliveryAllowed();
// Delivers a call (see above) and answers its code: 0 when run, posted without waiting or
// coalesced; 8194 when the application is closing (state 2 or more) or has no interface table;
// 104 without a container for the target window; otherwise the run's code. `arguments` (may be
// null) is consumed: it is cleared on return. `result` (may be null) receives the page's answer,
// or the delay timer's id (VT_UI4) for a delayed delivery that is not waited for.
DWORD ZELDeliverAPC(HWND target, const char* interfaceName, const char* callbackName, ZELContainerRef sourceContainer,
                    VARIANT* arguments, VARIANT* result, DWORD flags, HWND sourceWindow, DWORD delay,
                    const char* key);
// The same with the arguments given as a script array (a safe array of VARIANTs; with
// ZELAPC_ARRAY its items arrive as separate arguments), no callback.
DWORD ZELDeliverAPCEx(HWND target, const char* interfaceName, JSARRAY* arguments, VARIANT* result, DWORD flags,
                      HWND sourceWindow, DWORD delay, const char* key, ZELContainerRef sourceContainer);
// Wrappers without a callback: one string argument (ANSI text); no argument; one VT_BOOL.
DWORD ZELDeliverAPCText(HWND target, const char* interfaceName, const char* text, DWORD flags);
DWORD ZELDeliverAPCCallback(HWND target, const char* interfaceName, DWORD flags);
DWORD ZELDeliverAPCBool(HWND target, const char* interfaceName, BOOL value, DWORD flags);
// "ZELOnWBSecure" with the security state (VT_UI4).
DWORD ZELDeliverAPCSecure(HWND target, DWORD state, DWORD flags);
// Whether the page defines "ZELOnHTTPAuthenticate" (a probe: nothing is called).
BOOL ZELProbeHTTPAuthenticate(HWND target);

// A page function that native code calls again and again from the page's own thread (the
// comparisons of a sort). Every call answers the code and result that
// ZELDeliverAPCEx(target, name, arguments, result, ZELAPC_ARRAY, ...) would, after the same checks
// (deliveries taken, the target's container standing and ready for script); but no delivery record
// is made, and the page's script namespace and the function's id are looked up once per document
// instead of on every call. What cannot be called that way (a page of another thread, cookie
// names, "JS:" code, a failed check) goes through ZELDeliverAPC as before.
class ZELRepeatedPageCall {
 public:
  ZELRepeatedPageCall(HWND target, const char* interfaceName);
  ~ZELRepeatedPageCall();
  ZELRepeatedPageCall(const ZELRepeatedPageCall&) = delete;
  ZELRepeatedPageCall& operator=(const ZELRepeatedPageCall&) = delete;
  // Calls the function with the arguments in script order; the page's answer in `result`.
  DWORD Call(const VARIANT* arguments, UINT count, VARIANT* result);
  // A whole sort inside the page's script engine: `order` receives the indices of `values` in the
  // order a stable sort makes of them whose comparison of two values is "Call with them answers a
  // number below 0", call for call (anything else counts as not before). `keepGoing` (may be null)
  // is asked before each call; after a FALSE the remaining comparisons count as equal. FALSE, with
  // nothing called, where Call would not call the function directly (it delivers, or finds no
  // function): the caller then compares through Call.
  BOOL Sort(const VARIANT* values, UINT count, UINT* order, BOOL (*keepGoing)(void* context), void* context);

 private:
  DWORD Deliver(const VARIANT* arguments, UINT count, VARIANT* result);
  // Finds the page's script namespace and the function in it, once per document.
  void Look(IHTMLDocument2* document);
  void Forget();

  HWND target_;
  std::string name_;     // as given: what a delivery is made with
  std::string trimmed_;  // what a delivery looks up
  bool plain_;           // a name of the page's script namespace
  HWND checked_ = nullptr;                 // the container window found on this thread
  IHTMLDocument2* document_ = nullptr;     // the document of the lookup (referenced)
  IDispatchEx* scope_ = nullptr;           // its script namespace (referenced)
  LONG id_ = -1;                           // the function's DISPID there
  HRESULT found_ = E_UNEXPECTED;           // the lookup's answer
};

// Strips an "async:" or "sync:" prefix (any case) in place: 2 for "async:", 1 for "sync:", 0 for none.
int ZELParseSyncPrefix(char* name);

// Posts a record (at once, or on its delay timer with its debounce key) and with `wait` waits for
// its run while pumping messages, answering its code and result. Without waiting the code is 0.
DWORD ZELInterfacePost(VARIANT* result, BOOL wait, ZELInterfacePtr& record);
// Posts the record to the window inside a one-shot envelope (stopping its delay timer unless it
// repeats). A window that is gone gets nothing and the record is dropped (104). 1 when posted.
BOOL PostObjectToWindow(ZELInterfacePtr& record, HWND window);
// The receiving side of CMSG_ZELINVOKEINTERFACE (lParam: the envelope). Answers 0.
LRESULT ZELInterfaceReceive(HWND window, LPARAM envelope);
// Runs a record on its target thread and answers its code.
DWORD ZELInterfaceRun(ZELInterfacePtr& record);
// The run's call: the page function with the argument, then the callback with the page's result.
DWORD ZELInvokeInterface(HWND sourceWindow, HWND targetWindow, const char* interfaceName, const char* callbackName,
                         VARIANT* arguments, VARIANT* result, DWORD flags, HRESULT* scriptResult,
                         const ZELContainerRef& sourceContainer);

// The coalescing slot of an interface of a container (key "%s:%08X"): freeze opens it (deliveries
// are held in it, the latest replacing the one before); unfreeze removes it, opens it again when the
// held record asked to freeze, and posts the held record. Freeze answers 1; unfreeze answers the
// post's code, 2 when no record was held (a slot never opened, or opened and empty).
BOOL ZELFreezeAPC(const char* interfaceName, DWORD containerId);
DWORD ZELUnfreezeAPC(const char* interfaceName, DWORD containerId);
// Drops every delivery still queued for a window that is going and every held record aimed at it,
// releasing their senders (104). Called on the window's thread.
void ZELPurgePendingDeliveries(HWND window);
// The delay timer of a delivery (its id came back in the result): stops it and drops the record it
// held; sets a new period (on the thread that armed it). 1 when the timer was known.
BOOL ZELInterfaceStopDelay(UINT_PTR timer);
BOOL ZELInterfaceSetDelay(UINT_PTR timer, DWORD milliseconds);

// Records alive now (for tests and diagnostics).
LONG ZELInterfaceLiveCount();
