// The behavior's script members (see script.h).
#include "behaviors/script.h"

#include <platform/windowing.h>

#include <cstring>
#include <string>

#include "base/heap.h"
#include "base/heapptr.h"
#include "base/resultcodes.h"
#include "base/startup.h"
#include "base/variants.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/events.h"
#include "behaviors/kinds.h"
#include "behaviors/sink.h"
#include "behaviors/timers.h"
#include "browser/dispatchex.h"
#include "browser/dragdrop.h"
#include "windows/skinstate.h"

namespace {

// Pairs a script name with the id that ZELBehaviorInvoke switches on. A row added to the table
// below also needs a case there; without one the name resolves, but the call ends in Unknown.
struct NamedId {
  const WCHAR* name;
  DISPID id;
};

// In lookup order.
constexpr NamedId kCommon[] = {
    {u"ZELName", ZELDISPID_NAME},
    {u"ZELRedraw", ZELDISPID_REDRAW},
    {u"ZELRegisterEvent", ZELDISPID_REGISTEREVENT},
    {u"ZELFireEvent", ZELDISPID_FIREEVENT},
    {u"State", ZELDISPID_STATE},
    {u"StateSet", ZELDISPID_STATESET},
    {u"ZELForceState", ZELDISPID_FORCESTATE},
    {u"ZELEventsMask", ZELDISPID_EVENTSMASK},
    {u"ZELResetCache", ZELDISPID_RESETCACHE},
    {u"StartDragDrop", ZELDISPID_STARTDRAGDROP},
    {u"LockInterface", ZELDISPID_LOCKINTERFACE},
    {u"ZimraClass", ZELDISPID_ZIMRACLASS},
};

// The position in this list is part of the id: index i becomes ZELDISPID_HEADERFIRST + i, so
// "ZELSetSort" at index 4 is 602004. Inserting or reordering entries changes the ids that the
// header kind's handler is called with.
constexpr const char* kHeaderMethods[] = {"ZELInitialize",    "ZELSetMode",       "ZELAddColumn",
                                          "ZELGetColumn",     "ZELSetSort",       "ZELSetColumnWidth",
                                          "ZELSetColumnText", "ZELSetColumnParam"};

// Widens each char to one UTF-16 unit without a code page conversion, which is exact for ASCII
// text. The VARIANT is overwritten without being cleared, so it must hold nothing yet;
// ZELBehaviorInvoke sees to that at its start. The new string belongs to whoever receives the
// VARIANT.
void SetString(VARIANT* result, const char* text) {
  if (!result) return;
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocString(std::u16string(text, text + std::strlen(text)).c_str());
}

// The outcome travels as the script's return value while the HRESULT stays S_OK, so an action that
// failed gives the page a number to look at and raises no script error.
void SetResult(VARIANT* result, LONG code) {
  if (result) ZELSetVariantInt(result, code);
}

// The argument's text as a new ANSI heap text ("" for a missing or non-text argument).
char* ArgumentText(DISPPARAMS* params, UINT index) {
  VARIANT* argument = ZELArgument(params, index);
  char* text = argument ? VariantToAnsiAlloc(*argument, 0) : nullptr;
  // Callers hand the result to a HeapBlockPtr, so the fallback has to be a heap copy as well, not
  // the literal itself.
  return text ? text : StrDupExt("");
}

// The value of a property put: the named DISPID_PROPERTYPUT argument (the first in the array).
char* PutText(DISPPARAMS* params) {
  char* text = nullptr;
  if (params && params->cArgs > 0 && params->rgvarg) {
    const VARIANT* value = &params->rgvarg[0];
    // A script engine may pass the new value by reference. One level of VT_BYREF | VT_VARIANT is
    // followed here before the conversion to text.
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
    text = VariantToAnsiAlloc(*value, 0);
  }
  return text ? text : StrDupExt("");
}

// The tail of the member table: the kind's unknown-member answer.
HRESULT Unknown(ZELBehavior* behavior, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (behavior->kind == ZELKIND_HEADER) {
    // The header ids from 602000 to 602007 have no case in ZELBehaviorInvoke, so this is the way
    // they get run. If no handler is registered, they end as not found like an unknown id.
    if (const auto invoke = ZELGetBehaviorKindServices().headerInvoke)
      return invoke(params, result, behavior, id, flags);
  }
  return DISP_E_MEMBERNOTFOUND;
}

// The lock is a property on the behavior's own window, not a field. Removing it also invalidates
// the whole window with its background, so that it is drawn again after the lock. With no live
// window nothing is changed, and the script still receives ZELERROR_NOERROR.
HRESULT LockInterface(ZELBehavior* behavior, DISPPARAMS* params, VARIANT* result) {
  VARIANT* argument = ZELArgument(params, 0);
  const bool lock = argument && VariantToBool(*argument);
  if (HWND window = behavior->window; window && IsWindow(window)) {
    if (lock) {
      // The value has to be non-zero, because GetProp returns null for a property that is not
      // there.
      SetPropA(window, "PAINT:DISABLED", reinterpret_cast<HANDLE>(1));
    } else {
      RemovePropA(window, "PAINT:DISABLED");
      InvalidateRect(window, nullptr, TRUE);
    }
  }
  SetResult(result, ZELERROR_NOERROR);
  return S_OK;
}

// Takes a number and a text and fires the event on the behavior's element. An element is required,
// and its absence is reported as ZELERROR_GENERALFAILURE; a container is not, and without one the
// event is fired with a null window.
HRESULT StartDragDrop(ZELBehavior* behavior, DISPPARAMS* params, VARIANT* result) {
  VARIANT* effects = ZELArgument(params, 0);
  const LONG number = effects ? VariantToInt(*effects) : 0;
  HeapBlockPtr<char> text(ArgumentText(params, 1));
  Com<IHTMLElement> element;
  if (behavior->elementSite) behavior->elementSite->GetElement(element.Out());
  if (!element) {
    SetResult(result, ZELERROR_GENERALFAILURE);
    return S_OK;
  }
  HWND window = behavior->container.IsSet() ? behavior->container->window : nullptr;
  ZELFireDragDropEvent(window, element.get(), number, text.get());
  SetResult(result, ZELERROR_NOERROR);
  return S_OK;
}

// A get returns the skin's current state name and leaves the result empty when there is no skin.
// On a put the skin changes first; the tip and the repaint follow only if ZELSkinSetState reports
// success, since both depend on the new state. The put returns S_OK either way.
HRESULT StateSet(ZELBehavior* behavior, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (flags & DISPATCH_PROPERTYGET) {
    if (behavior->skin.IsSet()) SetString(result, behavior->skin->stateName.c_str());
    return S_OK;
  }
  HeapBlockPtr<char> name(PutText(params));
  if (behavior->skin.IsSet() && ZELSkinSetState(behavior->skin.get(), name.get())) {
    Com<IHTMLElement> element;
    if (behavior->elementSite) behavior->elementSite->GetElement(element.Out());
    if (element) ZELBehaviorUpdateTip(behavior, element.get(), behavior->behaviorClass);
    ZELBehaviorInvalidate(behavior);
  }
  return S_OK;
}

}  // namespace

HRESULT ZELBehaviorGetDispID(ZELBehavior* behavior, const WCHAR* name, DISPID* id) {
  if (!id) return E_POINTER;
  *id = DISPID_UNKNOWN;
  if (!behavior || !name) return DISP_E_UNKNOWNNAME;
  for (const NamedId& entry : kCommon) {
    if (wcscmp(entry.name, name) == 0) {
      *id = entry.id;
      return S_OK;
    }
  }
  if (behavior->kind == ZELKIND_HEADER) {
    // Compared as ANSI text of at most 511 bytes.
    char ansi[512] = {};
    // One byte less than the buffer's size is offered, so the zeroed last byte ends the text even
    // if the name fills the rest.
    WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, sizeof ansi - 1, nullptr, nullptr);
    for (size_t i = 0; i < std::size(kHeaderMethods); ++i) {
      if (std::strcmp(kHeaderMethods[i], ansi) == 0) {
        *id = ZELDISPID_HEADERFIRST + static_cast<DISPID>(i);
        return S_OK;
      }
    }
  }
  // Both kinds offer the same two names under different ids: "ZELPlay" is 600504 on an animated
  // image and 600506 on an audio scope.
  const bool motion = behavior->kind == ZELKIND_ANIMATEDIMAGE;
  const bool scope = behavior->kind == ZELKIND_AUDIOSCOPE;
  if (motion || scope) {
    if (wcscmp(name, u"ZELPlay") == 0) *id = motion ? ZELDISPID_MOTIONPLAY : ZELDISPID_SCOPEPLAY;
    if (wcscmp(name, u"ZELStop") == 0) *id = motion ? ZELDISPID_MOTIONSTOP : ZELDISPID_SCOPESTOP;
    // The id still holds the DISPID_UNKNOWN written at the top unless one of the two names
    // matched.
    if (*id != DISPID_UNKNOWN) return S_OK;
  }
  return DISP_E_UNKNOWNNAME;
}

// Works through two switches. A case that breaks because the flags do not fit leaves the first
// switch, finds no match in the second and reaches Unknown, so a break here means "not answered"
// and a return means "done".
HRESULT ZELBehaviorInvoke(ZELBehavior* behavior, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  // The result is an out parameter, so its earlier content counts as uninitialised and must not be
  // cleared.
  if (result) VariantInit(result);
  if (!behavior) return E_POINTER;
  const UINT count = ZELArgumentCount(params);
  const bool method = flags & DISPATCH_METHOD;
  const bool get = flags & DISPATCH_PROPERTYGET;
  const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  // Both bounds are inclusive: methodOf(1, 2) accepts one or two arguments. The check comes after
  // the flag test, so a call of the wrong sort is an unknown member rather than a wrong count.
  const auto methodOf = [&](UINT low, UINT high) -> HRESULT {
    if (count < low || count > high) return DISP_E_BADPARAMCOUNT;
    return S_OK;
  };

  switch (id) {
    case ZELDISPID_ZIMRACLASS:
      // This member and ZELName answer a call that is not a get with DISP_E_TYPEMISMATCH instead
      // of going on to Unknown.
      if (!get) return DISP_E_TYPEMISMATCH;
      if (behavior->skin.IsSet()) {
        if (const auto create = ZELGetStartupServices().createZimra) {
          // No reference is added here, so the one create returned goes out with the VARIANT. With
          // no skin, no factory or a null object, the result stays empty and the call still
          // succeeds.
          if (IDispatch* zimra = create(behavior->skin)) {
            result->vt = VT_DISPATCH;
            result->pdispVal = zimra;
          }
        }
      }
      return S_OK;
    case ZELDISPID_NAME:
      if (!get) return DISP_E_TYPEMISMATCH;
      SetString(result, behavior->name.data ? behavior->name.data : "");
      return S_OK;
    case ZELDISPID_REDRAW:
      if (!method) break;
      if (HRESULT hr = methodOf(0, 0); FAILED(hr)) return hr;
      ZELBehaviorInvalidate(behavior);
      SetResult(result, ZELERROR_NOERROR);
      return S_OK;
    case ZELDISPID_RESETCACHE:
      if (!method) break;
      if (HRESULT hr = methodOf(0, 0); FAILED(hr)) return hr;
      ZELBehaviorResetCache(behavior);
      // Makes the browser ask the painter for its information again, which a plain repaint would
      // not do.
      if (behavior->paintSite) behavior->paintSite->InvalidatePainterInfo();
      ZELBehaviorInvalidate(behavior);
      SetResult(result, ZELERROR_NOERROR);
      return S_OK;
    case ZELDISPID_REGISTEREVENT:
      if (!method) break;
      if (HRESULT hr = methodOf(1, 2); FAILED(hr)) return hr;
      return ZELBehaviorScriptRegisterEvent(behavior, params, result);
    case ZELDISPID_FIREEVENT:
      if (!method) break;
      if (HRESULT hr = methodOf(1, 2); FAILED(hr)) return hr;
      return ZELBehaviorScriptFireEvent(behavior, params, result);
    case ZELDISPID_STARTDRAGDROP:
      if (!method) break;
      if (HRESULT hr = methodOf(2, 2); FAILED(hr)) return hr;
      return StartDragDrop(behavior, params, result);
    case ZELDISPID_LOCKINTERFACE:
      if (!method) break;
      if (HRESULT hr = methodOf(1, 1); FAILED(hr)) return hr;
      return LockInterface(behavior, params, result);
    case ZELDISPID_FORCESTATE:
      // The method flag is tested before the get flag, so a call that carries both sets the state
      // and needs its one argument.
      if (method) {
        if (HRESULT hr = methodOf(1, 1); FAILED(hr)) return hr;
        behavior->forcedState = VariantToInt(*ZELArgument(params, 0));
        ZELBehaviorInvalidate(behavior);
        SetResult(result, ZELERROR_NOERROR);
        return S_OK;
      }
      if (get) {
        SetResult(result, behavior->forcedState);
        return S_OK;
      }
      if (put) return S_OK;
      break;
    case ZELDISPID_STATE:
      if (!get) break;
      if (behavior->skin.IsSet()) {
        // The low 16 bits hold the pointer state; the upper bits are separate flags and would
        // spoil the comparison. A value other than over or down reads as "default".
        const DWORD state = behavior->mouseState & 0xFFFF;
        SetString(result, state == ZELSTATE_OVER ? "over" : state == ZELSTATE_DOWN ? "down" : "default");
      }
      return S_OK;
    case ZELDISPID_STATESET:
      if (!get && !put) break;
      return StateSet(behavior, get ? DISPATCH_PROPERTYGET : DISPATCH_PROPERTYPUT, params, result);
    case ZELDISPID_EVENTSMASK:
      if (get) {
        result->vt = VT_UI4;
        result->ulVal = behavior->eventsMask;
        return S_OK;
      }
      if (put) {
        HeapBlockPtr<char> text(PutText(params));
        // Writing takes words while reading gives the number. "down up" is stored as 0x40 | 0x80
        // plus the property bit, and it replaces the former mask instead of adding to it.
        behavior->eventsMask = ZELParseEventsMask(text.get());
        return S_OK;
      }
      break;
    default:
      break;
  }

  // Play and stop of the animated image and of the audio scope.
  switch (id) {
    case ZELDISPID_MOTIONPLAY:
      // The kind is tested again because a caller can pass the number directly, without having
      // looked up the name on this behavior.
      if (behavior->kind != ZELKIND_ANIMATEDIMAGE || !method) break;
      if (HRESULT hr = methodOf(0, 0); FAILED(hr)) return hr;
      SetResult(result, ZELMotionPlay(behavior) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      return S_OK;
    case ZELDISPID_MOTIONSTOP:
      if (behavior->kind != ZELKIND_ANIMATEDIMAGE || !method) break;
      if (HRESULT hr = methodOf(0, 0); FAILED(hr)) return hr;
      SetResult(result, ZELMotionStopPlay(behavior->records.motion) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      return S_OK;
    case ZELDISPID_SCOPEPLAY:
      if (behavior->kind != ZELKIND_AUDIOSCOPE || !method) break;
      if (HRESULT hr = methodOf(0, 0); FAILED(hr)) return hr;
      SetResult(result, ZELAudioScopeStart(behavior) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      return S_OK;
    case ZELDISPID_SCOPESTOP:
      if (behavior->kind != ZELKIND_AUDIOSCOPE || !method) break;
      if (HRESULT hr = methodOf(0, 0); FAILED(hr)) return hr;
      SetResult(result, ZELAudioScopeStop(behavior) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      return S_OK;
    default:
      break;
  }
  return Unknown(behavior, id, flags, params, result);
}

HRESULT ZELBehavior::GetDispIDByName(BSTR name, DISPID* id) {
  return ZELBehaviorGetDispID(this, name, id);
}

HRESULT ZELBehavior::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, IServiceProvider* caller) {
  // The list and tree kinds' own object answers first.
  if (inner && SUCCEEDED(inner->InvokeEx(id, lcid, flags, params, result, exception, caller))) return S_OK;
  // Some getters write straight into the result, so a caller that passed null gets a local VARIANT
  // for them to fill.
  VARIANT ignored;
  return ZELBehaviorInvoke(this, id, flags, params, result ? result : &ignored);
}
