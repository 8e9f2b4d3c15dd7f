// The "ZELContainer" script object of a page element that hosts a nested container: through it page
// script reads and changes the nested container's start page (as a page or as page code), its
// z-order among its siblings, its navigation state, registers element events, and asks whether its
// page may be unloaded.
//
// The object is made when the nested container is attached to the element's behavior; its owner
// window is the nested container's host window, through which every member finds the behavior and
// the container again, so a member called after either went answers DISP_E_MEMBERNOTFOUND or an
// empty result.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/basecontainer.h"
#include "browser/behavior.h"
#include "browser/dispatchex.h"

inline constexpr DISPID DISPID_ZELCONTAINER_LOADER = 1;
inline constexpr DISPID DISPID_ZELCONTAINER_LOADERASCODE = 2;
inline constexpr DISPID DISPID_ZELCONTAINER_ZELID = 4;
inline constexpr DISPID DISPID_ZELCONTAINER_TOPMOST = 5;
inline constexpr DISPID DISPID_ZELCONTAINER_RESETNAVIGATIONSTATE = 6;
inline constexpr DISPID DISPID_ZELCONTAINER_LOADERCSS = 7;
inline constexpr DISPID DISPID_ZELCONTAINER_REGISTEREVENT = 8;
inline constexpr DISPID DISPID_ZELCONTAINER_QUIT = 1000;

// Attaches the nested container to its element: makes the element's "ZELContainer" object (kept as
// the behavior's script object), marks the behavior's window "TOPMOST" when asked, raises
// "ZELOnInterfaceReady" on the element, places the window over the element and navigates the
// nested container to its start page. `window` is the behavior's window (the nested container's
// host). Always 1.
BOOL ZELContainerBehaviorAttach(CZELBehavior* behavior, HWND window, const ZELContainerPtr& nested, BOOL topMost);

// The Invoke routine of "ZELContainer" objects.
HRESULT ZELContainerObjectInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// Lets the owner page's window attach every behavior-hosted container it is told of
// (CMSG_ATTACHEDZELCONTAINER) with ZELContainerBehaviorAttach, the element's "TopMost" attribute
// deciding the z-order mark. Start-up calls it; the element behaviors library may put its own
// attachment in its place.
void ZELInstallContainerAttach();
