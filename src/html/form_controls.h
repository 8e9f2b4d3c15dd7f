// Form controls drawn and edited by the engine: text and password inputs and text areas (caret,
// typing, Backspace/Delete, selection with the mouse and Shift+arrows, copy, cut and paste
// through the clipboard), check boxes, radio groups, buttons and selects (a drop-down list),
// with value, checked, selectedIndex and onchange as users expect.
//
// The view (page_view.h) hands the controls the page's input after the page's own handlers
// let it through; layout (layout.cpp) asks them their natural size and has them draw themselves
// inside their content box.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "html/dom.h"

namespace html {

// What a control remembers while it has the focus.
struct ControlState {
  size_t caret = 0;       // in the value's UTF-16 units
  size_t anchor = 0;      // the other end of the selection (== caret: none)
  Text valueAtFocus;      // onchange fires on blur when the value moved away from it
  bool focused = false;
  int scrollX = 0;        // text scrolled left to keep the caret shown
  int scrollY = 0;        // a text area's lines scrolled up to keep the caret's line shown
  // What the control holds apart from its markup, once script or the user changed it: the value
  // attribute (a text area's text) and the checked attribute stay the defaults a reset returns to.
  bool dirtyValue = false;
  Text value;
  bool dirtyChecked = false;
  std::optional<bool> checked;  // none: as the checked attribute says
};

enum class ControlKind { kNone, kText, kPassword, kTextArea, kCheckBox, kRadio, kButton, kSelect };
ControlKind KindOf(const Element* element);
bool IsTextControl(const Element* element);

// The value a control holds: what was typed or set by script, else the markup's (an input's value
// attribute, a text area's text; "on" for a check box or radio without one).
Text ControlValue(const Element* element);
// Sets a text control's own value (the markup keeps its default); other inputs' value attribute.
void SetControlValue(Element* element, TextView value);
// A check box's or radio's checkedness, and setting it: a checked radio unchecks the others of its
// group (same name, same form or none). `dirty`: script or the user set it, so the checked
// attribute no longer moves it.
bool ControlChecked(const Element* element);
void SetControlChecked(Element* element, bool checked, bool dirty);
// An attribute of `element` changed (`name` in lower case): a control whose state follows its
// markup follows it.
void ControlAttributeChanged(Element* element, const Text& name);
// An input entered the document: a checked radio unchecks the others of its group.
void ControlInserted(Element* element);

// Selects: the options, the selected one (-1: none), choosing one.
std::vector<Element*> SelectOptions(const Element* select);
LONG SelectedIndex(const Element* select);
void SetSelectedIndex(Element* select, LONG index);

// Members of controls that the element's own members leave to them (a select's selectedIndex,
// value, options, add and remove; an option's text, value, index and selected; a form's elements
// and length); DISP_E_MEMBERNOTFOUND for others.
HRESULT ControlMember(Element* element, uint32_t member, bool put, const Args& args, VARIANT* result, EXCEPINFO* excep);
// The names ControlMember answers, for the element's member list.
void AddControlMembers(MemberSet* set);

// The controls a form lists (form.elements), in document order.
std::vector<Element*> FormElements(const Element* form);
// form.name: the control (or the controls, when several share it) of that name or id; VT_NULL
// when none.
HRESULT FormControlByName(Element* form, TextView name, VARIANT* result);
// window.Option: `new Option(text, value, defaultSelected, selected)` makes an option of the
// window's document.
Ref<DispatchObject> NewOptionFactory(Window* window);

// Input after the page's handlers let it through.
void ControlFocus(Element* element);
void ControlBlur(Element* element);
void ControlMouseDown(Element* element, POINT client, bool shift);
// A press while a drop-down list is open closes it (choosing the row under the press); true when
// the press was the list's or its select's and goes no further.
bool ListMouseDown(Document* document, POINT client);
void ControlMouseDrag(Element* element, POINT client);
// A click at `target`, fired by `fire` (false: a listener cancelled it), with the default action
// of the control it is in: a check box or radio is toggled before the listeners see the click and
// set back when it is cancelled; after it, a box or radio fires onchange, a submit or reset button
// submits or resets its form, a select opens or closes its list. Returns true when the click went
// through and no control took it (the caller may follow a link).
bool ClickControl(Element* target, const std::function<bool()>& fire);
// element.click(): the click and its default action as a user's; nothing for a disabled control
// or an element whose click is already running.
void ScriptClick(Element* element);
// Whether the focused element is clicked by the key (Space on a button, check box or radio;
// Return on a button).
bool IsClickedByKey(const Element* element, UINT key);
void ControlKeyDown(Element* element, UINT key, bool shift, bool ctrl);
void ControlChar(Element* element, char16_t c);

// Layout: the natural content size of a control in pixels (0: the box's own), given the width
// of a text in the control's font.
SIZE ControlSize(const Element* element, int (*textWidth)(void* context, const Text& text), void* context);
// Draws the control inside its content box (client coordinates of `dc`), its text in `font`.
void DrawControl(Element* element, HDC dc, const RECT& content, HFONT font, COLORREF color);
// The open drop-down list of a select of `document`, drawn above the page; whether one is open.
void DrawOpenList(Document* document, HDC dc);
bool ListOpen(Document* document);
// The focus of `document` moved from `old` to `now` (either may be null): what :focus rules
// style is styled again and the page repaints its focus indication.
void FocusMoved(Document* document, Element* old, Element* now);
// The focus indication of the document's focused element, drawn above the page: the outline the
// page's style gives it, else a dotted rectangle (none for a text field, whose caret shows it).
void DrawFocus(Document* document, HDC dc);

}  // namespace html
