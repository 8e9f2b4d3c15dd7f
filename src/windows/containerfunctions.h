// The container functions of the global functions object: page script finds containers (its own,
// the top one, its parent, the main one, all of them), shows, enables and measures them, sets their
// cursor, event window and browser registration, runs script in them, shows their splash, locks
// their input, attaches input queues of two windows' threads, opens message boxes over them, and
// controls calls queued to other containers (ZELQueueAPC with its freeze, unfreeze and time-out
// companions).
//
// Script names a container through its "ZELIBC" object; a function that answers a container
// appends a new "ZELIBC" object (null when the container went). Every function runs on the calling
// page's thread; work on other containers goes through messages or the delivery of calls.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

inline constexpr DISPID DISPID_ZELGETCONTAINER = 15001;
inline constexpr DISPID DISPID_ZELGETTOPCONTAINER = 15002;
inline constexpr DISPID DISPID_ZELGETMAINCONTAINER = 20012;  // also ZELGetBaseContainer
inline constexpr DISPID DISPID_ZELGETPARENTCONTAINER = 15003;
inline constexpr DISPID DISPID_ZELVALIDATECONTAINER = 15004;
inline constexpr DISPID DISPID_ZELSHOWCONTAINER = 15011;
inline constexpr DISPID DISPID_ZELENABLECONTAINER = 15014;
inline constexpr DISPID DISPID_ZELGETCONTAINERRECT = 15008;
inline constexpr DISPID DISPID_ZELSETCONTAINERCURSOR = 15013;
inline constexpr DISPID DISPID_ZELSETCONTAINEREVENTHANDLER = 15012;
inline constexpr DISPID DISPID_ZELREGISTERCONTAINERASBROWSER = 15009;
inline constexpr DISPID DISPID_ZELREGISTERCONTAINERASDROPTARGET = 15010;
inline constexpr DISPID DISPID_ZELENUMTOPLEVELCONTAINERS = 15018;
inline constexpr DISPID DISPID_ZELENUMCONTAINERS = 15019;
inline constexpr DISPID DISPID_ZELFORCEINTERFACEUPDATE = 15903;
inline constexpr DISPID DISPID_ZELSHOWSPLASH = 4200;
inline constexpr DISPID DISPID_ZELENABLEUSERINPUT = 1035;
inline constexpr DISPID DISPID_ZELATTACHINPUT = 1059;
inline constexpr DISPID DISPID_ZELQUEUEAPC = 15904;
inline constexpr DISPID DISPID_ZELFREEZEAPC = 1031;
inline constexpr DISPID DISPID_ZELAPCRESETTIMEOUT = 1042;
inline constexpr DISPID DISPID_ZELAPCSETTIMEOUT = 15907;
inline constexpr DISPID DISPID_ZELUNFREEZEAPC = 1032;
inline constexpr DISPID DISPID_ZELMESSAGEBOX = 20602;
inline constexpr DISPID DISPID_ZELGETMESSAGEBOXINFO = 20603;
inline constexpr DISPID DISPID_ZELSETMESSAGEBOXINFO = 20605;
inline constexpr DISPID DISPID_ZELGETMESSAGEBOXRETURNINFO = 20604;
inline constexpr DISPID DISPID_ZELEXECSCRIPT = 15900;
inline constexpr DISPID DISPID_ZELGETTHREAD = 1045;
inline constexpr DISPID DISPID_ZELCREATEDETACHEDCONTAINER = 1046;
inline constexpr DISPID DISPID_ZELHIDEMENUS = 10976;

// ZELSetContainerCursor kinds.
inline constexpr LONG ZELCONTAINERCURSOR_NONE = 0;
inline constexpr LONG ZELCONTAINERCURSOR_HAND = 1;
inline constexpr LONG ZELCONTAINERCURSOR_WAIT = 2;
inline constexpr LONG ZELCONTAINERCURSOR_ARROW = 3;

// One of the chained tables behind the global functions object's Invoke. The create call adds the
// 32 names; otherwise DISP_E_MEMBERNOTFOUND for an id it does not know, a call form it does not
// answer, or a page without a container; DISP_E_BADPARAMCOUNT for a wrong count; S_OK with the
// outcome in the result (a ZELERROR_* code, or an array whose first element is the code).
HRESULT ZELCCInvokeContainers(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// Joins the input queue of the thread of `first` to that of `second` (detaching it from the window
// it was attached to before), or only detaches it when `second` is null or `attach` is false.
// 0 when the step ran, 2 when `first` has no window record.
DWORD ZELWindowAttachInput(HWND first, HWND second, BOOL attach);
