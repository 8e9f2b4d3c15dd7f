// Form controls drawn and edited by the engine: text and password inputs and text areas (caret,
// typing, Backspace/Delete, selection with the mouse and Shift+arrows, copy, cut and paste
// through the clipboard), check boxes, radio groups, buttons and selects (a drop-down list),
// with value, checked, selectedIndex and onchange as users expect.
//
// The view (page_view.h) hands the controls the page's input after the page's own handlers
// let it through; layout (layout.cpp) asks them their natural size and has them draw themselves
// inside their content box.
#pragma once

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
};

enum class ControlKind { kNone, kText, kPassword, kTextArea, kCheckBox, kRadio, kButton, kSelect };
ControlKind KindOf(const Element* element);
bool IsTextControl(const Element* element);

// The value a text control edits (an input's value attribute, a text area's text).
Text ControlValue(const Element* element);
void SetControlValue(Element* element, TextView value);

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
// A click on a check box or radio changes its state before the page's onclick sees it; a
// cancelled click undoes that.
struct ControlToggle {
  std::vector<std::pair<Ref<Element>, bool>> before;  // checked states as they were
  void Undo();
};
ControlToggle ControlPreClick(Element* element);
bool IsClickedBySpace(const Element* element);
// The default action of a click after the page's handlers: true when the control took it
// (onchange of a toggled box or radio, a form submitted, a drop-down opened or closed).
bool ControlClick(Element* element, const ControlToggle& toggle);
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

}  // namespace html
