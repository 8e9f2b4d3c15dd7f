// A behavior's script members: the names page script reaches on an element with a behavior, their
// numeric ids, and what calling each one does. Names are compared exactly (case-sensitive). The
// list and tree kinds offer every name to their own script object first (the shell's `inner`).
#pragma once

#include <platform/oleauto.h>

#include "behaviors/behavior.h"

// Member ids.
inline constexpr DISPID ZELDISPID_ZIMRACLASS = 209;
inline constexpr DISPID ZELDISPID_NAME = 600099;
inline constexpr DISPID ZELDISPID_REDRAW = 600100;
inline constexpr DISPID ZELDISPID_FORCESTATE = 600101;
inline constexpr DISPID ZELDISPID_RESETCACHE = 600107;
inline constexpr DISPID ZELDISPID_STATESET = 600110;
inline constexpr DISPID ZELDISPID_REGISTEREVENT = 600111;
inline constexpr DISPID ZELDISPID_FIREEVENT = 600112;
inline constexpr DISPID ZELDISPID_STARTDRAGDROP = 600113;
inline constexpr DISPID ZELDISPID_LOCKINTERFACE = 600114;
inline constexpr DISPID ZELDISPID_STATE = 600115;
inline constexpr DISPID ZELDISPID_EVENTSMASK = 600200;
inline constexpr DISPID ZELDISPID_MOTIONPLAY = 600504;
inline constexpr DISPID ZELDISPID_MOTIONSTOP = 600505;
inline constexpr DISPID ZELDISPID_SCOPEPLAY = 600506;
inline constexpr DISPID ZELDISPID_SCOPESTOP = 600507;
inline constexpr DISPID ZELDISPID_HEADERFIRST = 602000;  // "ZELInitialize" .. "ZELSetColumnParam": 602000 .. 602007

// The behavior's own id of a name: the common names, then the header kind's column methods, then
// the play and stop of the animated image and the audio scope. DISP_E_UNKNOWNNAME with -1 otherwise.
HRESULT ZELBehaviorGetDispID(ZELBehavior* behavior, const WCHAR* name, DISPID* id);
// Runs the behavior's own member `id`. A call whose flags do not fit the member ends as an unknown
// member (DISP_E_MEMBERNOTFOUND, or the header kind's handler); a wrong argument count gives
// DISP_E_BADPARAMCOUNT. Method results are ZELERROR_* numbers.
HRESULT ZELBehaviorInvoke(ZELBehavior* behavior, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);
