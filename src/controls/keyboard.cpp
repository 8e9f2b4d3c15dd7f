/*
 * Filters keyboard and paste messages for a control before its own window procedure sees them.
 * ZELControlKeyHandler dispatches by message: a key first goes to the page of the base container,
 * then, for key down and key up, to the script handler of the control's element, and either can
 * swallow it. Return may turn into a posted button command and Tab moves the focus along the way.
 * TRUE from the handler means the message is finished, with the answer in the result; FALSE leaves
 * it to the control.
 */
#include "controls/keyboard.h"

#include <platform/controls.h>
#include <platform/msgbox.h>
#include <platform/text.h>

#include <cstring>

#include "base/jsarray.h"
#include "base/windowext.h"
#include "browser/behavior.h"
#include "browser/delivery.h"
#include "browser/lookups.h"
#include "browser/pagescript.h"
#include "windows/modal.h"

namespace {

// The one delivery result that stops a key; any other code, failures included, lets it go on.
constexpr DWORD kDeliveryRefused = 8194;

enum class Step { PassOn, Swallow };

// Compares without regard to case, and a null window matches nothing. Names longer than 63
// characters are cut by the buffer.
bool ClassIs(HWND window, const char* name) {
  char text[64] = {};
  return window && GetClassNameA(window, text, sizeof text) && strcasecmp(text, name) == 0;
}

bool IsChild(HWND window) { return (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0; }

bool ShiftDown() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

LONG_PTR PropNumber(HWND window, const char* name) {
  return reinterpret_cast<LONG_PTR>(GetPropA(window, name));
}

// The page of the control's base container: [code, modifier mask, previous key state]. FALSE when
// the application refused the delivery (it is closing).
bool FirePageKey(HWND control, const char* name, WPARAM code, LPARAM lParam) {
  HWND container = GetBaseContainerWindow(control);
  if (!container) return true;
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushUInt(&arguments, static_cast<ULONG>(code));
  JSArrayPushUInt(&arguments, ZELGetKeyStateMask());
  // Bit 30 of a key message is set when the key was already down, so script sees true for
  // auto-repeat.
  JSArrayPushBool(&arguments, (lParam & (1 << 30)) ? TRUE : FALSE);
  const DWORD code2 = ZELDeliverAPCEx(container, name, &arguments, nullptr, ZELAPC_ACTION, nullptr, 0, nullptr,
                                      ZELContainerRef());
  JSArrayDestroy(&arguments);
  return code2 != kDeliveryRefused;
}

// The element of the control's behavior: [key]. FALSE when its handler answered false.
bool FireElementKey(HWND control, const WCHAR* name, WPARAM key) {
  CZELBehavior* behavior = ZELGetWindowBehavior(control);
  if (!behavior) return true;
  bool goOn = true;
  IHTMLElement* element = nullptr;
  if (IsValidBehavior(behavior) && behavior->elementSite &&
      SUCCEEDED(behavior->elementSite->GetElement(&element)) && element) {
    JSARRAY data;
    JSArrayInit(&data);
    JSArrayPushUInt(&data, static_cast<ULONG>(key));
    VARIANT answer;
    VariantInit(&answer);
    ZELExecScriptFunctionArray(element, name, u"ZELEventData", &data, &answer);
    // Only a real boolean false cancels the key. An empty answer, as when no handler ran, or a
    // number 0 lets it go on.
    goOn = !(answer.vt == VT_BOOL && answer.boolVal == VARIANT_FALSE);
    VariantClear(&answer);
    JSArrayDestroy(&data);
    element->Release();
  }
  // Reached for an invalid behavior too, so the reference taken above is given back on each path.
  behavior->Release();
  return goOn;
}

void Beep() { MessageBeep(MB_ICONASTERISK); }

// Tab and Shift+Tab: the control's own next or previous window, else the parent's tab stops.
Step TabKey(HWND control, WPARAM key) {
  if (key != VK_TAB) return Step::PassOn;
  const bool back = ShiftDown();
  HWND focused = GetFocus();
  if (!focused) focused = control;
  auto named = static_cast<HWND>(GetPropA(focused, back ? "PREVTAB" : "NEXTTAB"));
  HWND target = named && IsWindow(named) ? named : GetNextDlgTabItem(GetParent(control), control, back ? TRUE : FALSE);
  if (target) SetFocusExt(target);
  return Step::PassOn;
}

// WM_SYSKEYDOWN skips the input check, the page and the element and gets Tab handling only.
Step KeyDown(HWND control, UINT message, WPARAM key, LPARAM lParam) {
  if (message == WM_KEYDOWN) {
    if (!ZELUserInputAllowed(control)) {
      Beep();
      return Step::Swallow;
    }
    if (!FirePageKey(control, "ZELOnKeyDown", key, lParam)) return Step::Swallow;
    // Escape ends here without the element's onkeydown; its action runs later, on the character
    // message.
    if (key == VK_ESCAPE) return Step::PassOn;
    if (ClassIs(control, "BUTTON")) InvalidateRect(control, nullptr, TRUE);
    if (key == VK_RETURN) {
      LONG_PTR id = 0;
      bool known = true;
      HWND parent = GetParent(control);
      // A top-level window holds DEFAULTBUTTON itself, a child edit or combo box reads it from its
      // parent, and a button stands for itself.
      if (!IsChild(control)) {
        id = PropNumber(control, "DEFAULTBUTTON");
      } else if (ClassIs(control, "BUTTON")) {
        id = GetDlgCtrlID(control);
      } else if (ClassIs(control, "EDIT")) {
        id = PropNumber(parent, "DEFAULTBUTTON");
      } else if (ClassIs(control, "COMBOBOX")) {
        // An open list takes Return for its own choice.
        if (!SendMessageA(control, CB_GETDROPPEDSTATE, 0, 0)) id = PropNumber(parent, "DEFAULTBUTTON");
      } else {
        known = false;
      }
      if (known && id) {
        // Shift+Return stays with the control, for instance as a line break, and the element is
        // not told.
        if (ShiftDown()) return Step::PassOn;
        HWND target = IsChild(control) ? parent : control;
        HWND button = IsChild(control) ? GetDlgItem(parent, static_cast<int>(id)) : nullptr;
        // Posted, so the command runs after this key message is done. The id is the low word and
        // BN_CLICKED (0) the high word: id 5 gives wParam 5. Without a matching button the
        // control's own handle goes along.
        PostMessageA(target, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button ? button : control));
        return Step::Swallow;
      }
    }
    if (!FireElementKey(control, u"onkeydown", key)) return Step::Swallow;
  }
  return TabKey(control, key);
}

}  // namespace

BOOL ZELControlKeyHandler(HWND control, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC previous,
                          LRESULT* result) {
  LRESULT ignored = 0;
  if (!result) result = &ignored;
  *result = 0;
  Step step = Step::PassOn;
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      step = KeyDown(control, message, wParam, lParam);
      break;
    case WM_KEYUP:
      // The element is not asked once the page's delivery was refused.
      if (!FirePageKey(control, "ZELOnKeyUp", wParam, lParam) || !FireElementKey(control, u"onkeyup", wParam))
        step = Step::Swallow;
      break;
    case WM_CHAR:
    case WM_SYSCHAR: {
      if (!ZELUserInputAllowed(control)) {
        Beep();
        return TRUE;
      }
      if (!FirePageKey(control, "ZELOnCharCode", wParam, lParam)) return TRUE;
      if (wParam == VK_ESCAPE) {
        *result = ZELWindowEscape(control);
        // The Escape handling answers 1 to let the control see the key as well.
        return *result ? FALSE : TRUE;
      }
      // The control never gets these characters, as Return and Tab were already dealt with on key
      // down.
      if ((wParam == VK_RETURN && ClassIs(control, "EDIT")) || wParam == VK_TAB) return TRUE;
      // The previous procedure runs first so that the length read below includes this character;
      // TRUE then keeps the control from handling it twice.
      if (GetPropA(control, "MENUEDITBOX")) {
        *result = CallWindowProcA(previous ? previous : DefWindowProcA, control, message, wParam, lParam);
        const bool empty = GetWindowTextLengthA(control) == 0;
        const bool marked = GetPropA(control, "MENUEDITBOXHASDATA") != nullptr;
        // The menu row shows a clear mark while the box holds text.
        if (empty && marked) {
          RemovePropA(control, "MENUEDITBOXHASDATA");
          InvalidateRect(GetParent(control), nullptr, FALSE);
        } else if (!empty && !marked) {
          SetPropA(control, "MENUEDITBOXHASDATA", reinterpret_cast<HANDLE>(1));
          InvalidateRect(GetParent(control), nullptr, FALSE);
        } else {
          InvalidateRect(GetParent(control), nullptr, FALSE);
        }
        return TRUE;
      }
      break;
    }
    case WM_PASTE:
      if (!ZELUserInputAllowed(control)) {
        Beep();
        return TRUE;
      }
      break;
    default:
      break;
  }
  return step == Step::Swallow ? TRUE : FALSE;
}
