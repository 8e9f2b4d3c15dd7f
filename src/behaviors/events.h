// Behavior events: the element events a behavior registers and fires for page script, the form
// hook through which every submission of a FORM reaches the application, and the element's tool
// tip from the skin state.
#pragma once

#include <platform/oleauto.h>

#include "behaviors/behavior.h"

// The attribute of the form hook element: the FORM behavior's id (VT_UI4).
inline constexpr WCHAR kZELFormHookAttribute[] = u"ZELForm_68FBF4A0-C9B2-4E88-A176-0EA40E997EDB";
// Submissions of one form closer together than this raise one event.
inline constexpr DWORD kZELFormSubmitGuardMs = 2000;

// Registers an element event with the site (flags 1: bubbles) and records its name in the
// behavior's events; FALSE when the site refuses it.
BOOL ZELBehaviorRegisterEventName(ZELBehavior* behavior, const WCHAR* name, LONG flags);
// Whether the behavior registered the event.
BOOL ZELBehaviorHasEvent(ZELBehavior* behavior, const char* name);

// The script members "ZELRegisterEvent(name[, options])" and "ZELFireEvent(name[, data])": the
// result is 0 when registered or fired, empty otherwise. S_OK.
HRESULT ZELBehaviorScriptRegisterEvent(ZELBehavior* behavior, DISPPARAMS* params, VARIANT* result);
HRESULT ZELBehaviorScriptFireEvent(ZELBehavior* behavior, DISPPARAMS* params, VARIANT* result);

// Document ready of a "ZELForm" behavior on a FORM: announces it ("ZELOnWBFormElement") and appends
// the hidden hook element that reports its submissions.
void ZELBehaviorConnectForm(ZELBehavior* behavior, IHTMLElement* form);
// Raises "ZELOnWBFormSubmit" for the FORM unless the form behavior (by id; 0 or a stale id: no
// guard) raised it less than two seconds ago.
void ZELBehaviorFormSubmitted(ZELBehavior* behavior, IHTMLElement* form, DWORD formBehaviorId);

// Sets the element's title from -zel-<class>-<state>-tip, else -zel-<class>-tip; clears it and
// answers FALSE when neither is set.
BOOL ZELBehaviorUpdateTip(ZELBehavior* behavior, IHTMLElement* element, const WCHAR* className);
