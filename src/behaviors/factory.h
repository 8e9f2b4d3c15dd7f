// The element-behavior factory: makes the behavior of a name ("ZELButton", "ZELImage#big") with
// its kind, painter flags, z-order, events mask and kind record. Kinds that carry native windows,
// skins or sound are made only in containers of the program's own mode; "ZELDummy", "ZELForm" and
// "ZELOverlayWindow" in every container.
#pragma once

#include "behaviors/behavior.h"
#include "browser/basecontainer.h"
#include "html/mshtml.h"

// S_OK with the behavior (one reference, the caller's) for a known name; E_NOINTERFACE for an
// unknown one or an own-mode kind outside own mode. The url and site are not used (the site comes
// with Init).
HRESULT ZELFindBehavior(const ZELContainerPtr& container, BSTR name, BSTR url, IElementBehaviorSite* site,
                        IElementBehavior** behavior);
