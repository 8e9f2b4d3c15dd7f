/*
 * Serves a test's HTML under a name, opens it in a program window once the behaviors are
 * registered, and looks behaviors up by element id in the container's locked list.
 */
#include "pages.h"

#include "behaviors/behavior.h"
#include "browser/zelapp.h"

namespace behaviortest {

const char kFireScript[] =
    "<script>function fire(id, name, x, y, button, wheel) {"
    " var e = document.createEventObject(); e.clientX = x; e.clientY = y; e.offsetX = x; e.offsetY = y;"
    " e.button = button || 0; e.wheelDelta = wheel || 0;"
    " document.getElementById(id).fireEvent(name, e); }</script>";

void SetUpBehaviors() {
  wintest::SetUpProcess();
  // The static's initializer runs on the first call only, so several tests in one process register
  // the behaviors once.
  static bool done = [] {
    ZELRegisterBehaviors();
    return true;
  }();
  (void)done;
}

HWND OpenPage(const std::string& name, const std::string& html, DWORD flags) {
  wintest::Entry(name, html);
  HWND window = nullptr;
  ZELIBCCreate("win", "Behaviors", wintest::Url(name).c_str(), nullptr, nullptr, nullptr,
               WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION | flags, 0, &window, {}, {});
  if (!window || !wintest::WaitReady(window)) return nullptr;
  return window;
}

ZELBehavior* Find(const ZELContainerPtr& container, const char* elementId) {
  if (!container.IsSet()) return nullptr;
  LLRef* list = &container->behaviors;
  ZELBehavior* found = nullptr;
  LockedListRefLock(list);
  // The first match ends the walk; the id comparison is case-sensitive, and behaviors without an
  // element id are skipped.
  for (LONG i = 0, n = ListCount(list); i < n && !found; ++i) {
    auto* b = reinterpret_cast<ZELBehavior*>(LockedListRefGetItemValue(list, i));
    if (b && b->elementId.data && std::string(b->elementId.data) == elementId) found = b;
  }
  // The reference is taken while the list is still locked, so the behavior cannot be removed and
  // freed in between; the caller releases it.
  if (found) static_cast<IElementBehavior*>(found)->AddRef();
  LockedListRefUnlock(list);
  return found;
}

LONG ListCount(LLRef* list) {
  // A list not yet created counts as empty.
  return list && list->list ? LockedListGetCount(list->list) : 0;
}

}  // namespace behaviortest
