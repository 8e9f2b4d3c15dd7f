// The kinds' own lifecycle steps. The core calls them at content ready, document ready and Detach;
// kinds without windows or attached containers have nothing to do here.
#include "behaviors/behavior.h"

void ZELBehaviorContentReady(ZELBehavior* behavior, IHTMLElement* element) {
  ZELBehaviorApplyAttributes(behavior, element);
}

void ZELBehaviorDocumentReady(ZELBehavior* behavior, IHTMLElement* element) {
  if (behavior && behavior->window) ZELBehaviorPlaceWindow(behavior->window, element, 0);
}

void ZELBehaviorDetachWindows(ZELBehavior*) {}

void ZELBehaviorPlaceWindow(HWND, IHTMLElement*, int) {}

void ZELBehaviorApplyAttributes(ZELBehavior*, IHTMLElement*) {}
