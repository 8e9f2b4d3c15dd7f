// The container's listener on its browser's events: navigation and document events become the
// container's ready state and "ZELOn..." events of page script.
#pragma once

#include <platform/oleauto.h>

#include "browser/basecontainer.h"
#include "browser/eventsink.h"

// A new listener for the container (one reference; its owner data is the container), to be
// advised on the browser with EventSinkAdvise.
CBaseEventSink* ZELCreateIBCEventSink(const ZELContainerPtr& container);

// The header line that keeps a navigation silent: no events, and the container stays ready.
inline constexpr char kNavigationNoEvent[] = "ZELCC-ZELPragma: navigation-noevent";

// A message that the first own-mode ready events after it was set post once (start-up's pending
// notification to the main window). A null window clears it.
void ZELSetStartupNotification(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
