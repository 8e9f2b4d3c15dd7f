// What each behavior kind does when its element's content is ready: the page's base behavior
// claims the page's one-time initialisation, the container kind opens an embedded container, the
// list, tree and header kinds lay native controls over their element, the window-background kind
// joins its parent container, and every kind reads the attributes that drive it. Also the placing
// of behavior windows over their elements and the skin class of a page's window.
#pragma once

#include <platform/windowing.h>

#include "behaviors/behavior.h"
#include "browser/dispatchex.h"

// The list, tree and header controls' script routines and preparation, which live beside the
// behaviors and are handed over at start-up. An empty slot leaves its control created and bare:
// no script object (its names unknown), no preparation.
struct ZELBehaviorKindServices {
  ZELGetDispIDProc listGetDispID;
  ZELInvokeProc listInvoke;
  ZELGetDispIDProc treeGetDispID;
  ZELInvokeProc treeInvoke;
  // The header kind's members past the behavior's own names.
  HRESULT (*headerInvoke)(DISPPARAMS* params, VARIANT* result, ZELBehavior* behavior, DISPID id, WORD flags);
  void (*listViewPrepare)(HWND list);
  void (*treeViewPrepare)(HWND tree);
};
// Start-up fills the table (null empties it); the table is copied.
void ZELSetBehaviorKindServices(const ZELBehaviorKindServices* services);
ZELBehaviorKindServices ZELGetBehaviorKindServices();

// Enters the behavior in the container's windowed list (its window follows the element) and adds
// "#default#ZELDummy" to every ancestor of the element, so that their moves and scrolls are heard.
void ZELBehaviorRegisterWindowed(ZELBehavior* behavior, IHTMLElement* element);
// Gives the container window the skin class the element's attribute (or style) names: a window
// without a skin takes it, one with a skin takes its images and label. FALSE when nothing applied.
BOOL ZELApplyWindowClassSkin(IHTMLElement* element, ZELBehavior* behavior, const WCHAR* attributeName);
// While the behavior's refresh is pending: the element's text with its macros and definition
// references expanded is written back. TRUE when the text was replaced.
BOOL ZELParseInnerText(IHTMLElement* element, ZELInnerTextRecord* record);
// The skin of a state kind from its "-zel-<class>-class" and "-zel-<class>-stateset"; an empty skin
// when none is found. Whether one was found (also kept in the record).
BOOL ZELBehaviorLoadKindSkin(ZELStateRecord* record, IHTMLElement* element);
// Detach of the kinds: the page initializer mark of a base behavior goes, timers stop.
void ZELBehaviorKindsDetach(ZELBehavior* behavior);
