// Pages with behaviors in real program windows: the process set up as the window tests do, the
// behaviors library registered, and the behavior of an element found through its container.
#pragma once

#include <string>

#include "../windows/fixture.h"
#include "behaviors/behavior.h"

namespace behaviortest {

// Sets up the process (once) with the behaviors library registered.
void SetUpBehaviors();

// A program window of the program's own mode showing the page (added under `name`); waits until
// it is ready. Null when it did not become ready.
HWND OpenPage(const std::string& name, const std::string& html, DWORD flags = 0);

// The behavior (a new reference) of the element with the id among the container's document-ready
// behaviors, or null.
ZELBehavior* Find(const ZELContainerPtr& container, const char* elementId);
LONG ListCount(LLRef* list);

// Script that synthesises an element event: fire(id, "onmousedown", x, y, button[, wheel]).
extern const char kFireScript[];

}  // namespace behaviortest
