// The container's listener on its browser's events: navigation and document events become the
// container's ready state and "ZELOn..." events of page script.
#pragma once

#include <platform/oleauto.h>

#include "browser/basecontainer.h"

// A new listener for the container (one reference), to be advised on DWebBrowserEvents2.
IDispatch* ZELCreateIBCEventSink(const ZELContainerPtr& container);

// The header line that keeps a navigation silent: no events, and the container stays ready.
inline constexpr char kNavigationNoEvent[] = "ZELCC-ZELPragma: navigation-noevent";
