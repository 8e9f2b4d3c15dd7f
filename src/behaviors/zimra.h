// The ZELZimra script object: page script's handle on a skin. It reads skin descriptions
// (LoadHDC), merges pictures from another skin and changes layer colours, pictures, mask positions
// and visibility in place; every window that uses the skin shows the change at its next paint.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/basecontainer.h"
#include "browser/dispatchex.h"
#include "paint/skin.h"

// DISPIDs of the members.
enum ZELZimraDispId : DISPID {
  ZELZIMRA_ID = 1,
  ZELZIMRA_MERGE = 3,
  ZELZIMRA_LOADHDC = 4,
  ZELZIMRA_SETSTATECOLOR = 5,
  ZELZIMRA_SETIMAGE = 6,
  ZELZIMRA_SETIMAGEMASKPOSITION = 7,
  ZELZIMRA_SETLAYERVISIBILITY = 8,
};

// A new "ZELZimra" object (one reference) sharing the skin, owned by the skin's window.
CZELDispatchEx* ZELZimraCreate(const ZELSkinPtr& skin);
HRESULT ZELZimraGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELZimraInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider* caller);
// The slots of start-up: an object for a skin (null for an empty pointer) and for a container's
// skin (null without one). Each answer carries one reference.
IDispatch* ZELZimraCreateDispatch(const LockedPtr<ZELBASESKIN>& skin);
IDispatch* ZELZimraCreateForContainer(const ZELContainerPtr& container);
// Start-up: the class "ZELZimra" in pages, and the slots through which windows, behaviors and the
// container object hand their skins to script.
void ZELZimraRegister();
