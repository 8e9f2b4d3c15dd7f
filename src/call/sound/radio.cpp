// The ZELRadio script class over the radio graph.
#include "call/sound/radio.h"

#include <platform/windowing.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/comptr.h"
#include "base/jsarray.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/returndata.h"
#include "browser/scriptclasses.h"
#include "call/sound/graphs.h"

namespace {

// Runs a radio player for page script. ZELRadioInvoke is the single entry: a create call attaches
// a RadioState and adds the members, a construct call makes a new object with a graph of its own,
// and later calls are sent by these ids to Load, Command or Property, which work on that graph. A
// successful play also starts a thread timer, so that a sound that ends by itself is stopped and
// reported like a stop from script. A destroy call undoes all of it, the timer first.
enum : DISPID {
  kLoad = 1,
  kClose = 2,
  kPlay = 3,
  kPause = 4,
  kStop = 5,
  kPosition = 6,
  kVolume = 7,
  kState = 8,
  kOnStateChange = 9,
  kScope = 10,
};

struct MemberRow {
  const WCHAR* name;
  DISPID id;
  DWORD kind;
};

// In the order they are added; Scope comes before ZELOnStateChange.
constexpr MemberRow kMembers[] = {
    {u"Load", kLoad, ZELMEMBER_METHOD},         {u"Close", kClose, ZELMEMBER_METHOD},
    {u"Play", kPlay, ZELMEMBER_METHOD},         {u"Pause", kPause, ZELMEMBER_METHOD},
    {u"Stop", kStop, ZELMEMBER_METHOD},         {u"Position", kPosition, ZELMEMBER_PROPERTY},
    {u"Volume", kVolume, ZELMEMBER_PROPERTY},   {u"State", kState, ZELMEMBER_PROPERTY},
    {u"Scope", kScope, ZELMEMBER_PROPERTY},     {u"ZELOnStateChange", kOnStateChange, ZELMEMBER_PROPERTY},
};

// Null before the create call has run and after the destroy call, so entry points that can be
// reached then test it.
RadioState* StateOf(CZELDispatchEx* object) {
  return static_cast<RadioState*>(object->userData);
}

// The memory is zeroed by hand because HeapAllocExt runs no constructor; DropGraph gives it back
// with HeapFreeExt, not with delete.
RadioGraph* NewGraph() {
  auto* graph = static_cast<RadioGraph*>(HeapAllocExt(sizeof(RadioGraph)));
  std::memset(graph, 0, sizeof *graph);
  return graph;
}

// Stops and frees the object's graph.
BOOL DropGraph(RadioState* state);

// A play that runs to its end (or a stream that stopped delivering) is noticed on the page's
// thread by a timer of that thread, which then reports the stopped player.
std::mutex g_timersLock;
std::map<UINT_PTR, CZELDispatchEx*> g_timers;  // timer -> object (no reference: the object kills it)

void CALLBACK EndTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  CZELDispatchEx* object = nullptr;
  {
    // The lock covers the lookup alone. The report below can run page script that plays or stops
    // this object, and WatchEnd would then wait for the same non-recursive mutex.
    std::lock_guard<std::mutex> guard(g_timersLock);
    auto it = g_timers.find(timer);
    if (it != g_timers.end()) object = it->second;
  }
  RadioState* state = object ? StateOf(object) : nullptr;
  if (!state || !state->graph || !RadioGraphEnded(state->graph)) return;
  // The map holds no reference, so this one keeps the object alive should the page's function drop
  // its last one.
  object->AddRef();
  RadioStop(state->graph);
  RadioStateChanged(object);
  object->Release();
}

// Keeps at most one timer per object: a second play finds the existing entry and changes nothing.
// The map is keyed by timer because EndTimer is given only that, so the object is found here by a
// walk through it.
void WatchEnd(CZELDispatchEx* object, bool watch) {
  std::lock_guard<std::mutex> guard(g_timersLock);
  UINT_PTR existing = 0;
  for (const auto& [timer, owner] : g_timers) {
    if (owner == object) existing = timer;
  }
  if (watch && !existing) {
    // With no window the system chooses the timer id and delivers the ticks through this thread's
    // message loop. An end is therefore noticed up to about a quarter of a second late, and
    // KillTimer has to be called on the same thread.
    const UINT_PTR timer = SetTimer(nullptr, 0, 250, EndTimer);
    if (timer) g_timers[timer] = object;
  } else if (!watch && existing) {
    // A tick already in the message queue can still arrive after this; EndTimer then finds no
    // entry for it and returns.
    KillTimer(nullptr, existing);
    g_timers.erase(existing);
  }
}

// Answers what RadioStop answered, or 0 without a graph; the graph is freed in either case. The
// cleared pointer is how Load, Command and Property know that there is no player.
BOOL DropGraph(RadioState* state) {
  if (!state->graph) return 0;
  const BOOL stopped = RadioStop(state->graph);
  RadioGraphRelease(state->graph);
  HeapFreeExt(state->graph);
  state->graph = nullptr;
  return stopped;
}

// Uses up the caller's reference to `answer`, even when no result is wanted, so the caller must
// not touch it afterwards.
HRESULT Answer(VARIANT* result, CZELDispatchEx* answer) {
  if (result) {
    VariantClear(result);
    VariantFromDispatch(result, static_cast<IDispatchEx*>(answer));
  }
  answer->Release();
  return S_OK;
}

HRESULT AnswerOutcome(CZELDispatchEx* object, VARIANT* result, BOOL ok) {
  if (!result) return S_OK;
  return Answer(result, ZELCreateReturnObject(object->owner, ok ? 1 : 0, 1, 0xFFFFFFFF, 4));
}

// Invoked on the prototype, whose type name, owner and handlers the new object takes over. A graph
// that cannot be created does not fail the call: script still gets the object, with the error set
// on it.
HRESULT Construct(CZELDispatchEx* prototype, VARIANT* result) {
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  // Relies on Create having sent the create call through ZELRadioInvoke, which is what fills
  // userData.
  RadioState* state = StateOf(object);
  state->graph = NewGraph();
  const BOOL created = RadioGraphCreate(state->graph);
  ZELSetObjectError(object, created ? 1 : 0, 1, 0xFFFFFFFF, 4);
  return Answer(result, object);
}

HRESULT Load(CZELDispatchEx* object, RadioState* state, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  char* location = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  const LONG length = location ? static_cast<LONG>(std::strlen(location)) : 0;
  std::memcpy(state->fileName.Alloc(length), location ? location : "", static_cast<size_t>(length));
  state->fileName.length = length;
  HeapFreeExt(location);
  state->device = VariantToInt(*ZELArgument(params, 1));
  // A player that holds a file gets a fresh graph, so that one chain plays at a time.
  if (state->graph && state->graph->loaded) {
    // The watch ends with the old graph, or its timer would go on polling the fresh one; the next
    // successful play starts it again.
    WatchEnd(object, false);
    DropGraph(state);
  }
  // Reached with no graph after the drop above or after an earlier Close, so a closed player can
  // be loaded again.
  if (!state->graph) {
    state->graph = NewGraph();
    RadioGraphCreate(state->graph);
  }
  const BOOL loaded = RadioGraphLoad(state->device, state->graph, state->fileName.data ? state->fileName.data : "");
  if (loaded) RadioStateChanged(object);
  if (!result) return S_OK;
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, loaded ? 1 : 0, 1, 0xFFFFFFFF, 4);
  const WAVEFORMATEX& f = state->graph->format;
  ZELReturnDataAddUInt(answer, u"PCMChannels", f.nChannels);
  ZELReturnDataAddUInt(answer, u"PCMBitsPerSample", f.wBitsPerSample);
  ZELReturnDataAddUInt(answer, u"PCMSamplesPerSecond", f.nSamplesPerSec);
  ZELReturnDataAddUInt(answer, u"PCMBytesPerSecond", f.nAvgBytesPerSec);
  return Answer(result, answer);
}

// Only play, pause and stop arrive here, so the last branch means stop. Without a graph the
// outcome is 0, and a command that fails neither touches the timer nor reports a state.
HRESULT Command(CZELDispatchEx* object, RadioState* state, DISPID id, VARIANT* result) {
  BOOL ok = 0;
  if (state->graph) {
    ok = id == kPlay ? RadioPlay(state->graph) : id == kPause ? RadioPause(state->graph) : RadioStop(state->graph);
  }
  if (ok) {
    // Play turns the watch on, pause and stop turn it off: a paused sound has no end to wait for.
    WatchEnd(object, id == kPlay);
    RadioStateChanged(object);
  }
  return AnswerOutcome(object, result, ok);
}

bool IsPut(WORD flags) {
  return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
}

HRESULT Property(RadioState* state, DISPID id, WORD flags, DISPPARAMS* params,
                 VARIANT* result) {
  if (IsPut(flags)) {
    if (id == kState) return DISP_E_MEMBERNOTFOUND;
    // The value of a put is its one (named) argument.
    if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
    VARIANT* value = &params->rgvarg[0];
    if (id == kPosition) {
      // Without a graph the value is dropped and the put still succeeds; volume does the same.
      if (state->graph) RadioSetPosition(state->graph, VariantToDouble(*value));
    } else if (id == kVolume) {
      if (state->graph) RadioSetVolume(state->graph, VariantToDouble(*value));
    } else {
      IDispatch* function = VariantGetDispatch(value);
      // The old registration is revoked before its cookie is overwritten, since nothing else
      // remembers it. A value that holds no object leaves the cookie 0, which removes the
      // callback.
      if (state->callbackCookie) GITRevokeInterface(state->callbackCookie);
      state->callbackCookie = function ? GITRegisterUnknown(function) : 0;
      if (function) function->Release();
    }
    return S_OK;
  }
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  if (!result) return S_OK;
  VariantClear(result);
  switch (id) {
    case kPosition:
      VariantFromDouble(result, state->graph ? state->graph->position : 0.0);
      break;
    case kVolume: {
      double percent = -1.0;
      // -1 stands for an unknown volume; it is set again here in case the failed call wrote to
      // `percent`.
      if (!state->graph || !RadioGetVolume(state->graph, &percent)) percent = -1.0;
      VariantFromDouble(result, percent);
      break;
    }
    case kState: {
      char text[129] = {};
      RadioStateText(text, state);
      VariantFromAnsi(result, text);
      break;
    }
    // Only ZELOnStateChange gets here, as ZELRadioInvoke passes on just four ids. With no function
    // set, the result stays empty.
    default: {
      IDispatch* function = state->callbackCookie ? QueryIDispatch(state->callbackCookie) : nullptr;
      if (function) {
        VariantFromDispatch(result, function);
        function->Release();
      }
      break;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT ZELRadioGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  return ZELDispatchGetDispID(object, name, id);
}

HRESULT ZELRadioInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO*, IServiceProvider*) {
  // Create and destroy calls come through the same entry as script calls, so callState is tested
  // before the id means anything.
  if (object->callState & ZELCALL_CREATE) {
    object->userData = HeapNew<RadioState>();
    for (const MemberRow& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, m.kind);
    return S_OK;
  }
  RadioState* state = StateOf(object);
  if (object->callState & ZELCALL_DESTROY) {
    if (state) {
      // The timer has to go first: its map entry is a bare pointer to this object.
      WatchEnd(object, false);
      if (state->callbackCookie) GITRevokeInterface(state->callbackCookie);
      state->callbackCookie = 0;
      DropGraph(state);
      HeapDelete(state);
    }
    object->userData = nullptr;
    return S_OK;
  }
  if (!state) return DISP_E_MEMBERNOTFOUND;
  // Tested before the ids, because a construct call is aimed at the class itself and not at one of
  // its members.
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, result);
  switch (id) {
    case kLoad:
    case kClose:
    case kPlay:
    case kPause:
    case kStop:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      if (id == kLoad) return Load(object, state, params, result);
      if (id == kClose) {
        WatchEnd(object, false);
        // Close answers the outcome of the stop inside DropGraph, so it gives 0 when there was
        // nothing to close. Unlike Stop, it reports no state change.
        return AnswerOutcome(object, result, DropGraph(state));
      }
      return Command(object, state, id, result);
    case kPosition:
    case kVolume:
    case kState:
    case kOnStateChange:
      return Property(state, id, flags, params, result);
    default:  // Scope among them: declared, never answered
      return DISP_E_MEMBERNOTFOUND;
  }
}

void RadioStateChanged(CZELDispatchEx* object) {
  RadioState* state = StateOf(object);
  if (!state || !state->callbackCookie) return;
  char text[129] = {};
  RadioStateText(text, state);
  JSARRAY arguments{};
  JSArrayInit(&arguments);
  JSArrayPushString(&arguments, text);
  JSArrayPushDispatch(&arguments, static_cast<IDispatchEx*>(object));
  char name[16];
  // The function is named to the delivery by its cookie in decimal, so cookie 256 becomes "256".
  // The longest 32-bit value has ten digits and fits with its terminator.
  std::snprintf(name, sizeof name, "%u", state->callbackCookie);
  VARIANT answer;
  VariantInit(&answer);
  ZELDeliverAPCEx(object->owner, name, &arguments, &answer, 0x700, nullptr, 0, nullptr, nullptr);
  // Whatever the page's function returned is discarded.
  VariantClear(&answer);
  JSArrayDestroy(&arguments);
}

BOOL RadioScopeRead(CZELDispatchEx* object, void* destination, DWORD length, WAVEFORMATEX* format) {
  // The class is checked before userData is cast, as an object of another class may keep something
  // else there.
  if (!ZELDispatchIsClass(object, u"ZELRadio")) return 0;
  RadioState* state = StateOf(object);
  if (!state || !state->graph || !state->graph->ring) return 0;
  if (format) *format = state->graph->format;
  return RingBufferRead(state->graph->ring, destination, length);
}

void ZELRadioRegisterClass() {
  ZELAddScriptClass(u"ZELRadio", ZELRadioGetDispID, ZELRadioInvoke);
}
