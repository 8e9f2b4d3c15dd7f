// The element event sink of a behavior: mouse, focus and property events of its element turned into
// the behavior's states, repaints, clicks and scroll-bar drags.
#pragma once

#include <platform/oleauto.h>

#include "behaviors/behavior.h"
#include "browser/eventsink.h"

// Parses an events mask text ("any", or keywords such as "over out down"); 0x1 always set.
DWORD ZELParseEventsMask(const char* text);

// The handler of every behavior's sink (set at start-up).
HRESULT ZELBehaviorSinkInvoke(CBaseEventSink* sink, DISPID id, DISPPARAMS* params, VARIANT* result);

// Whether a scroll-bar behavior of the container window holds the mouse (its thumb is dragged).
BOOL ZELBehaviorHoldsMouse(HWND host);

// Marks the skin layers under the point as hovered and repaints the layers whose mark changed.
void ZELBehaviorTrackHitLayers(ZELBehavior* behavior, IHTMLElement* element, LONG x, LONG y);

// The clock of the click guards and the submit guard (GetTickCount); tests replace it.
using ZELTickSource = DWORD (*)();
void ZELSetBehaviorTickSource(ZELTickSource source);
DWORD ZELBehaviorTick();
