// Form controls drawn and edited by the engine (see form_controls.h).
#include "html/form_controls.h"

#include <platform/clipboard.h>
#include <platform/com.h>
#include <platform/gdi.h>
#include <platform/windowing.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "html/collection.h"
#include "html/document.h"
#include "html/events.h"
#include "html/focus.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/style.h"
#include "html/window.h"

namespace html {

namespace {

constexpr COLORREF kSelectionBack = RGB(0, 0, 128);
constexpr COLORREF kFace = RGB(192, 192, 192);
constexpr int kArrowWidth = 16;
// Text area lines and drop-down rows share this height. The drawing code and the mouse code both
// divide the control by it, so a different row height in one place would put the caret or the
// choice on the wrong row.
constexpr int kRowHeight = 16;

// The select whose drop-down list is open on this thread, if any.
thread_local Ref<Element> openSelect;

// Creates the state on first use, so a control nobody has touched has none. Code that only reads
// tests e->control instead and falls back to the markup.
ControlState& StateOf(Element* e) {
  if (!e->control) e->control = std::make_unique<ControlState>();
  return *e->control;
}

// A missing type reads as "text" on any element, a BUTTON included, which is why IsSubmitButton
// looks at the attribute itself as well.
Text TypeOf(const Element* e) {
  const Text* type = e->GetAttribute(u"type");
  return type ? LowerAscii(*type) : Text(u"text");
}

void Changed(Element* e) {
  if (Document* d = e->document()) d->layout().NoteChange();
}

// The anchor is where the selection began and the caret is its moving end, so either may come
// first: caret 2 and anchor 5 give {2, 5}. Equal ends mean no selection. Neither end is clamped to
// the text here; callers do that where the value may have become shorter.
std::pair<size_t, size_t> Selection(const ControlState& s) {
  return {std::min(s.caret, s.anchor), std::max(s.caret, s.anchor)};
}

// The masked text is as long as the value, so a caret position measured on the asterisks is also a
// valid index into the value.
Text Shown(const Element* e, const Text& value) {
  return KindOf(e) == ControlKind::kPassword ? Text(value.size(), u'*') : value;
}

// Measures in whatever font the DC holds, so the caller selects it first. Empty text skips the
// call and gives the zeroed width.
int TextWidth(HDC dc, const Text& text) {
  SIZE size{};
  if (!text.empty())
    GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), &size);
  return size.cx;
}

// The caret position nearest `x` pixels into the shown text.
size_t PositionAt(HDC dc, const Text& shown, int x) {
  // Measures every prefix and keeps the one whose right edge is closest to x. With three
  // characters of 8 pixels and x = 11 the distances are 11, 3, 5 and 13, so the result is 1. The
  // strict comparison below leaves a tie with the earlier position, and an x left of the text
  // gives 0.
  size_t best = 0;
  int bestDistance = std::abs(x);
  for (size_t i = 1; i <= shown.size(); ++i) {
    const int d = std::abs(TextWidth(dc, shown.substr(0, i)) - x);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// The line of a text area's text that holds `at`: its start and end (before its line break).
std::pair<size_t, size_t> LineAround(const Text& text, size_t at) {
  at = std::min(at, text.size());
  // The search starts one before `at`, so a caret standing just before a line break still belongs
  // to the line which that break ends. In "ab\ncd", position 2 gives {0, 2} and position 3 gives
  // {3, 5}. Position 0 is taken apart because at - 1 would wrap around.
  const size_t start = at ? text.rfind(u'\n', at - 1) : Text::npos;
  const size_t from = start == Text::npos ? 0 : start + 1;
  const size_t end = text.find(u'\n', at);
  return {from, end == Text::npos ? text.size() : end};
}

// The start of line `line` (from 0) of a text area's text, and its end; the last line for one
// past it.
std::pair<size_t, size_t> NthLine(const Text& text, LONG line) {
  size_t from = 0;
  for (; line > 0; --line) {
    const size_t next = text.find(u'\n', from);
    if (next == Text::npos) break;
    from = next + 1;
  }
  return LineAround(text, from);
}

// Runs `measure` with a memory DC that holds the control's font.
template <typename F>
void WithFont(Element* e, F&& measure) {
  Document* d = e->document();
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = d ? SelectObject(dc, d->layout().FontOf(e)) : nullptr;
  measure(dc);
  // The font goes out of the DC before the DC is deleted. It came from the layout and is not
  // deleted here.
  if (old) SelectObject(dc, old);
  DeleteDC(dc);
}

// The search starts at the parent, so a FORM passed in would find only a form around it. Submit
// tests for the form itself first for that reason.
Element* FormOf(const Element* e) {
  for (Element* p = e->parentElement(); p; p = p->parentElement())
    if (p->Is(u"FORM")) return p;
  return nullptr;
}

// FillRect leaves out the right and bottom edges, and the drawing code relies on that: a rectangle
// from x to x + 1 is exactly one pixel wide.
void Fill(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void Frame(HDC dc, const RECT& r, COLORREF color) {
  Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, color);
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, color);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, color);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, color);
}

// The transparent mode keeps what was filled behind the text, such as the selection colour, from
// being painted over by the text's own background.
void Text_(HDC dc, int x, int y, const Text& text, COLORREF color) {
  SetTextColor(dc, color);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, x, y, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()));
}

// The rectangle of the open drop-down list of a select, in the view's client coordinates.
bool ListRect(Element* select, RECT* out) {
  Document* d = select->document();
  ElementBoxes boxes;
  if (!d || !d->layout().Boxes(select, &boxes)) return false;
  // The boxes are in page coordinates, so the viewport's scroll is subtracted to get client ones.
  // The height is one row per option plus a one-pixel border above and below: a select whose
  // border ends at 100, scrolled by 20, with three options, has its list from 80 to 130.
  POINT s = d->layout().ViewportScroll();
  const LONG rows = static_cast<LONG>(SelectOptions(select).size());
  *out = RECT{boxes.border.left - s.x, boxes.border.bottom - s.y, boxes.border.right - s.x,
              boxes.border.bottom - s.y + rows * kRowHeight + 2};
  return true;
}

void CloseList() {
  if (!openSelect) return;
  // The local reference keeps the select alive after openSelect lets go of it, so that its layout
  // can still be told of the change.
  Ref<Element> was = openSelect;
  openSelect = Ref<Element>();
  Changed(was.get());
}

// The path for choices made by the user: change fires only when the index really differs. Script
// goes straight to SetSelectedIndex and fires no change event.
void Choose(Element* select, LONG index) {
  if (index == SelectedIndex(select)) return;
  SetSelectedIndex(select, index);
  FireEvent(select, u"change", nullptr, true);
}

void Copy(HWND owner, const Text& text) {
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  // The clipboard wants a movable block, and CF_UNICODETEXT ends with a null character, hence the
  // one extra unit in the size and in the copy.
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t))) {
    if (void* p = GlobalLock(block)) {
      std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
      GlobalUnlock(block);
    }
    // Once SetClipboardData succeeds the system owns the block and it must not be freed here. Only
    // a refused block is still ours to free.
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  }
  CloseClipboard();
}

Text Paste(HWND owner) {
  Text out;
  if (!OpenClipboard(owner)) return out;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const char16_t*>(GlobalLock(data))) {
      // Copies up to the first null. The copy has to be made before the unlock and the close,
      // since the memory belongs to the clipboard.
      out = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

HWND OwnerWindow(Element* e) {
  Document* d = e->document();
  Window* w = d ? d->window() : nullptr;
  return w ? w->hwnd() : nullptr;
}

// Replaces the selection (or inserts at the caret) with `text`.
void Replace(Element* e, const Text& text) {
  ControlState& s = StateOf(e);
  Text value = ControlValue(e);
  auto [from, to] = Selection(s);
  // The caret and anchor may lie past the end when the value became shorter without them, so both
  // are clamped before they are used to cut the text.
  from = std::min(from, value.size());
  to = std::min(to, value.size());
  Text inserted = text;
  if (KindOf(e) != ControlKind::kTextArea) {
    // Fields of one line drop line breaks, which matters for pasted text; a text area keeps them
    // and has no maxlength applied either.
    inserted.erase(std::remove_if(inserted.begin(), inserted.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }),
                   inserted.end());
    if (const Text* max = e->GetAttribute(u"maxlength")) {
      const long limit = std::strtol(ToUtf8(*max).c_str(), nullptr, 10);
      if (limit > 0) {
        // The room is the limit less what stays once the selection is gone. With maxlength 10 and
        // 8 characters of which 3 are selected, 5 stay, so at most 5 can come in. The comparison
        // comes first because the sizes are unsigned and a value already over the limit would
        // wrap; it gets a room of 0. A maxlength that is not a positive number sets no limit.
        const size_t room = static_cast<size_t>(limit) > value.size() - (to - from)
                                ? static_cast<size_t>(limit) - (value.size() - (to - from))
                                : 0;
        if (inserted.size() > room) inserted.resize(room);
      }
    }
  }
  value = value.substr(0, from) + inserted + value.substr(to);
  // The caret lands after the inserted text and the selection collapses. SetControlValue does not
  // move the caret, so it has to be placed here.
  s.caret = s.anchor = from + inserted.size();
  SetControlValue(e, value);
}

}  // namespace

ControlKind KindOf(const Element* e) {
  if (e->Is(u"TEXTAREA")) return ControlKind::kTextArea;
  if (e->Is(u"SELECT")) return ControlKind::kSelect;
  if (e->Is(u"BUTTON")) return ControlKind::kButton;
  if (!e->Is(u"INPUT")) return ControlKind::kNone;
  const Text type = TypeOf(e);
  if (type == u"password") return ControlKind::kPassword;
  if (type == u"checkbox") return ControlKind::kCheckBox;
  if (type == u"radio") return ControlKind::kRadio;
  if (type == u"button" || type == u"submit" || type == u"reset") return ControlKind::kButton;
  // These types count as no control here: DrawControl paints nothing for them, and their value is
  // kept in the attribute. A type not known to this function falls through to a text field.
  if (type == u"hidden" || type == u"image" || type == u"file") return ControlKind::kNone;
  return ControlKind::kText;
}

bool IsTextControl(const Element* e) {
  const ControlKind k = KindOf(e);
  return k == ControlKind::kText || k == ControlKind::kPassword || k == ControlKind::kTextArea;
}

// A text control answers with its own value once that was set by typing or by script; until then
// the markup shows through, a text area's content or the value attribute. A check box or radio
// without a value attribute answers "on".
Text ControlValue(const Element* e) {
  if (IsTextControl(e) && e->control && e->control->dirtyValue) return e->control->value;
  if (e->Is(u"TEXTAREA")) return e->TextContent();
  const Text* v = e->GetAttribute(u"value");
  if (!v && e->Is(u"INPUT") && (KindOf(e) == ControlKind::kCheckBox || KindOf(e) == ControlKind::kRadio)) return u"on";
  return v ? *v : Text();
}

// Text controls keep a set value in their state and leave the markup alone, which is what lets
// Reset go back to it. For other elements the attribute is the value. The caret is left where it
// was, so callers place it themselves.
void SetControlValue(Element* e, TextView value) {
  if (!IsTextControl(e)) {
    e->SetAttribute(u"value", value);
    return;
  }
  ControlState& s = StateOf(e);
  s.dirtyValue = true;
  s.value = Text(value);
  Changed(e);
}

// The radio is checked already, so setting it again is done for its side effect: SetControlChecked
// unchecks the other radios of the group it has just joined. It is not marked dirty, so later
// changes of its checked attribute still count.
void ControlInserted(Element* e) {
  if (e->connected() && KindOf(e) == ControlKind::kRadio && ControlChecked(e)) SetControlChecked(e, true, false);
}

// The state's `checked` is optional: while it is unset the attribute decides, and once set, even
// to false, it hides the attribute.
bool ControlChecked(const Element* e) {
  if (e->control && e->control->checked) return *e->control->checked;
  return e->GetAttribute(u"checked") != nullptr;
}

void SetControlChecked(Element* e, bool checked, bool dirty) {
  ControlState& s = StateOf(e);
  if (dirty) s.dirtyChecked = true;
  // The old checkedness has to be read before the next line overwrites it. Setting the same value
  // again notes no change, but a checked radio still goes on to the group below.
  const bool was = ControlChecked(e);
  s.checked = checked;
  if (was != checked) Changed(e);
  if (!checked || KindOf(e) != ControlKind::kRadio || !e->document()) return;
  // One radio of a group is checked at a time: a group is the radios of one name (not empty) in
  // one form, or in no form.
  const Text* name = e->GetAttribute(u"name");
  if (!name || name->empty()) return;
  const Element* form = FormOf(e);
  for (Element* other : e->document()->ElementsByTag(u"INPUT", e->document())) {
    // Radios of the same name in another form, or outside a form when this one is inside, belong
    // to a different group and stay checked.
    if (other == e || KindOf(other) != ControlKind::kRadio || !ControlChecked(other) || FormOf(other) != form) continue;
    if (const Text* n = other->GetAttribute(u"name"); n && *n == *name) {
      // Written directly and without the dirty mark: a radio unchecked by its group still follows
      // its checked attribute when the markup changes later.
      StateOf(other).checked = false;
      Changed(other);
    }
  }
}

void ControlAttributeChanged(Element* e, const Text& name) {
  if (!e->Is(u"INPUT")) return;
  // A checked radio that joins a group by its name unchecks the rest of it.
  if (name == u"name") ControlInserted(e);
  // After a click or a script has set the checkedness, the attribute no longer moves it, until
  // Reset clears the dirty mark.
  if (name != u"checked" || (e->control && e->control->dirtyChecked)) return;
  // Drops a value left by the group or by an earlier markup change, so that ControlChecked reads
  // the attribute again. Without this a radio once unchecked by its group would stay so whatever
  // the attribute says.
  if (e->control) e->control->checked.reset();
  // A radio in the document that becomes checked by its markup unchecks the rest of its group.
  if (e->connected() && e->GetAttribute(u"checked") && KindOf(e) == ControlKind::kRadio)
    SetControlChecked(e, true, false);
}

// Walks the whole subtree in document order, so options inside an OPTGROUP count too. The list is
// built anew on each call and holds plain pointers, so it is good only while the tree stays as it
// is.
std::vector<Element*> SelectOptions(const Element* select) {
  std::vector<Element*> options;
  for (Node* n = Node::NextInTree(select, select); n; n = Node::NextInTree(n, select))
    if (Element* e = n->AsElement(); e && e->Is(u"OPTION")) options.push_back(e);
  return options;
}

LONG SelectedIndex(const Element* select) {
  const auto options = SelectOptions(select);
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i]->GetAttribute(u"selected")) return static_cast<LONG>(i);
  // With no option marked as selected, a single select shows its first option, while a multiple or
  // an empty one has no selection.
  return options.empty() || select->GetAttribute(u"multiple") ? -1 : 0;
}

// The selection lives in the options' selected attributes. This leaves at most one of them marked,
// and an index that matches no option clears them all. An option already marked is not written
// again.
void SetSelectedIndex(Element* select, LONG index) {
  const auto options = SelectOptions(select);
  for (size_t i = 0; i < options.size(); ++i) {
    const bool chosen = static_cast<LONG>(i) == index;
    if (chosen && !options[i]->GetAttribute(u"selected")) options[i]->SetAttribute(u"selected", u"selected");
    else if (!chosen) options[i]->RemoveAttribute(u"selected");
  }
}

namespace {

// Decides what a form's elements, its length and its lookup by name contain. Hidden inputs are in,
// image inputs are not.
bool IsListedControl(const Element* e) {
  if (e->Is(u"INPUT")) return TypeOf(e) != u"image";
  return e->Is(u"SELECT") || e->Is(u"TEXTAREA") || e->Is(u"BUTTON") || e->Is(u"FIELDSET") || e->Is(u"OBJECT");
}

Element* SelectOf(Element* option) {
  for (Element* p = option->parentElement(); p; p = p->parentElement())
    if (p->Is(u"SELECT")) return p;
  return nullptr;
}

// An empty value attribute is still a value; the text stands in only when the attribute is
// missing.
Text OptionValue(const Element* option) {
  const Text* v = option->GetAttribute(u"value");
  return v ? *v : option->TextContent();
}

// Puts `option` into `select` before `before`: an option of the select, an index into its
// options, or nothing (at the end).
HRESULT AddOption(Element* select, const VARIANT& option, const VARIANT& before, EXCEPINFO* excep) {
  Element* o = AsElementArg(option);
  if (!o || (!o->Is(u"OPTION") && !o->Is(u"OPTGROUP"))) return RaiseError(excep, E_INVALIDARG, u"TypeMismatchError");
  Element* at = AsElementArg(before);
  // The position is read as a number only when it is neither an element nor left out. An index
  // outside the options leaves `at` null, which puts the option at the end.
  if (!at && before.vt != VT_EMPTY && before.vt != VT_NULL && !Args::IsMissing(before)) {
    const LONG index = ArgLong(before, -1);
    const auto options = SelectOptions(select);
    if (index >= 0 && static_cast<size_t>(index) < options.size()) at = options[static_cast<size_t>(index)];
  }
  if (at && !select->Contains(at)) return RaiseError(excep, E_INVALIDARG, u"NotFoundError");
  // The option to insert before may sit in an OPTGROUP, so the insertion goes to that option's own
  // parent, which need not be the select.
  Node* parent = at ? at->parent() : select;
  return parent->Insert(o, at);
}

void RemoveOption(Element* select, LONG index) {
  const auto options = SelectOptions(select);
  // An index outside the list is ignored, including the -1 that callers pass as the default of
  // ArgLong.
  if (index < 0 || static_cast<size_t>(index) >= options.size()) return;
  Element* o = options[static_cast<size_t>(index)];
  if (Node* parent = o->parent()) parent->Remove(o);
}

// Options to `length`: the last ones go, or empty ones come at the end.
void SetOptionCount(Element* select, LONG length) {
  if (length < 0) return;
  auto options = SelectOptions(select);
  // The local list shrinks in step with the tree, so its size stays the count of options left.
  // Going from 5 options to 3 removes index 4 and then index 3.
  while (options.size() > static_cast<size_t>(length)) {
    RemoveOption(select, static_cast<LONG>(options.size()) - 1);
    options.pop_back();
  }
  Document* d = select->document();
  for (size_t n = options.size(); d && n < static_cast<size_t>(length); ++n)
    select->Insert(d->CreateElement(u"OPTION").get(), nullptr);
}

// select.options: the select's options, live, with the select's own add, remove and selectedIndex.
class OptionsCollection : public Collection {
 public:
  explicit OptionsCollection(Element* select)
      : Collection(select, CollectionKind::kFiltered, [](const Element* e) { return e->Is(u"OPTION"); }),
        select_(select) {}

 protected:
  const MemberSet& Members() const override {
    // Built once, on the first call, and then shared by all instances. It extends the plain
    // collection's names with those the select answers for itself.
    static const MemberSet members = [this] {
      MemberSet set;
      set.AddAll(Collection::Members());
      set.Add("add", true);
      set.Add("remove", true);
      set.Add("selectedIndex", false);
      return set;
    }();
    return members;
  }
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override {
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    switch (MemberHash(id)) {
      case H("length"):
        // Reading the length is left to the base collection below; only writing it needs the
        // select, to cut or extend its options.
        if (!put) break;
        SetOptionCount(select_.get(), ArgLong(args[0], -1));
        return S_OK;
      case H("add"):
        return AddOption(select_.get(), args[0], args[1], excep);
      case H("remove"):
        RemoveOption(select_.get(), ArgLong(args[0], -1));
        return S_OK;
      case H("selectedIndex"):
        if (put) {
          SetSelectedIndex(select_.get(), ArgLong(args[0], -1));
          return S_OK;
        }
        return SetLong(result, SelectedIndex(select_.get()));
      default:
        break;
    }
    return Collection::Member(id, flags, args, result, excep, caller);
  }

 private:
  // Holds the select for as long as the collection lives, since script may keep the collection
  // after dropping the select.
  Ref<Element> select_;
};

// The object script calls, or constructs with new, to make an OPTION element. It has no named
// members; all its work is in DefaultMember, which answers a plain read with a text instead of an
// element.
class OptionFactory : public DispatchObject {
 public:
  explicit OptionFactory(Window* window) : window_(window) {}

 protected:
  const MemberSet& Members() const override {
    static const MemberSet none;
    return none;
  }
  HRESULT Member(DISPID, WORD, const Args&, VARIANT*, EXCEPINFO*, IServiceProvider*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT DefaultMember(WORD flags, const Args& args, VARIANT* result) override {
    if (!(flags & (DISPATCH_METHOD | DISPATCH_CONSTRUCT))) return SetText(result, u"[object]");
    // The document is looked up at the call, so the new option belongs to the one the window shows
    // at that moment.
    Document* d = window_->document();
    if (!d) return E_FAIL;
    Ref<Element> option = d->CreateElement(u"OPTION");
    if (args.has(0)) {
      // An empty text adds no text node. The new option has no parent yet; script puts it into a
      // select itself.
      if (Text text = ArgText(args[0]); !text.empty()) option->Insert(d->CreateText(text).get(), nullptr);
    }
    if (args.has(1)) option->SetAttribute(u"value", ArgText(args[1]));
    // The fourth argument (selected) wins over the third (selected by default); both are the
    // one attribute here.
    const bool selected = args.has(3) ? ArgBool(args[3]) : args.has(2) && ArgBool(args[2]);
    if (selected) option->SetAttribute(u"selected", u"selected");
    return SetDispatch(result, option->dispatch());
  }

 private:
  Ref<Window> window_;
};

}  // namespace

// Lists the controls in document order, using the same test as the form's elements collection, so
// the two agree on count and order. The pointers are not owned, so callers that fire events while
// going through the list need care with the tree.
std::vector<Element*> FormElements(const Element* form) {
  std::vector<Element*> out;
  for (Node* n = Node::NextInTree(form, form); n; n = Node::NextInTree(n, form))
    if (Element* e = n->AsElement(); e && IsListedControl(e)) out.push_back(e);
  return out;
}

HRESULT FormControlByName(Element* form, TextView name, VARIANT* result) {
  Ref<Collection> elements = Ref<Collection>::Adopt(
      new Collection(form, CollectionKind::kFiltered, [](const Element* e) { return IsListedControl(e); }));
  VARIANT key, none;
  // An empty variant stands for the second argument of Item, which is not given here. It holds no
  // memory, so only the key, which carries a string, is cleared afterwards.
  VariantInit(&none);
  VariantInit(&key);
  SetText(&key, name);
  HRESULT hr = elements->Item(key, none, result);
  VariantClear(&key);
  return hr;
}

Ref<DispatchObject> NewOptionFactory(Window* window) {
  return Ref<DispatchObject>::Adopt(new OptionFactory(window));
}

void AddControlMembers(MemberSet* set) {
  for (const char* name : {"options", "elements", "selected", "index", "defaultSelected"}) set->Add(name, false);
  set->Add("add", true);
  set->Add("remove", true);
}

// Chooses by the element's tag first and the member's hash second, since one name means different
// things on different elements: length counts a form's controls but a select's options.
// DISP_E_MEMBERNOTFOUND says that the element has no such control member. Writes to read-only
// members such as elements, options and index succeed and do nothing.
HRESULT ControlMember(Element* e, uint32_t member, bool put, const Args& args, VARIANT* result, EXCEPINFO* excep) {
  if (e->Is(u"INPUT") || e->Is(u"TEXTAREA")) {
    switch (member) {
      case H("value"):
        if (!put) return SetText(result, ControlValue(e));
        SetControlValue(e, ArgText(args[0]));
        if (IsTextControl(e)) {
          // The caret goes to the end of the new value; a value set by script is no change of the
          // user's for onchange.
          ControlState& s = StateOf(e);
          s.caret = s.anchor = s.value.size();
          if (s.focused) s.valueAtFocus = s.value;
        }
        return S_OK;
      case H("defaultValue"):
        if (!e->Is(u"TEXTAREA")) return DISP_E_MEMBERNOTFOUND;
        if (put) {
          // A text area's default value is its text content, so the children are replaced by one
          // text node, or by none for an empty value. ControlValue shows it only while the control
          // has no value of its own.
          e->RemoveAllChildren();
          if (Document* d = e->document(); d && !ArgText(args[0]).empty())
            e->Insert(d->CreateText(ArgText(args[0])).get(), nullptr);
          Changed(e);
          return S_OK;
        }
        return SetText(result, e->TextContent());
      case H("checked"): {
        if (!e->Is(u"INPUT")) return DISP_E_MEMBERNOTFOUND;
        if (!put) return SetBool(result, ControlChecked(e));
        // A write by script counts as dirty, so the attribute no longer moves the checkedness. The
        // propertychange event follows even when the value stays the same, but only for an element
        // in a document with a window.
        SetControlChecked(e, ArgBool(args[0]), true);
        Ref<EventObject> event = Ref<EventObject>::Adopt(new EventObject());
        event->propertyName = u"checked";
        if (e->document() && e->document()->window()) FireEvent(e, u"propertychange", event.get(), false);
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  if (e->Is(u"FORM")) {
    switch (member) {
      case H("elements"): {
        if (put) return S_OK;
        Ref<Collection> c = Ref<Collection>::Adopt(
            new Collection(e, CollectionKind::kFiltered, [](const Element* x) { return IsListedControl(x); }));
        return SetDispatch(result, c->dispatch());
      }
      case H("length"):
        return put ? S_OK : SetLong(result, static_cast<LONG>(FormElements(e).size()));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  if (e->Is(u"OPTION")) {
    Element* select = SelectOf(e);
    switch (member) {
      case H("text"):
        if (put) {
          e->RemoveAllChildren();
          if (Document* d = e->document(); d && !ArgText(args[0]).empty())
            e->Insert(d->CreateText(ArgText(args[0])).get(), nullptr);
          return S_OK;
        }
        return SetText(result, e->TextContent());
      case H("value"):
        if (put) {
          e->SetAttribute(u"value", ArgText(args[0]));
          return S_OK;
        }
        return SetText(result, OptionValue(e));
      case H("index"): {
        if (put) return S_OK;
        // An option outside a select gets an empty list and so reads index 0, the same as the
        // first option of a select.
        const auto options = select ? SelectOptions(select) : std::vector<Element*>();
        const auto at = std::find(options.begin(), options.end(), e);
        return SetLong(result, at == options.end() ? 0 : static_cast<LONG>(at - options.begin()));
      }
      case H("selected"): {
        const auto options = select ? SelectOptions(select) : std::vector<Element*>();
        const auto at = std::find(options.begin(), options.end(), e);
        const bool single = select && !select->GetAttribute(u"multiple") && at != options.end();
        if (put) {
          // In a single select the choice goes through SetSelectedIndex, which takes the mark off
          // the other options. In a multiple select, or outside one, each option's attribute
          // stands alone.
          if (single && ArgBool(args[0]))
            SetSelectedIndex(select, static_cast<LONG>(at - options.begin()));
          else if (ArgBool(args[0]))
            e->SetAttribute(u"selected", u"selected");
          else
            e->RemoveAttribute(u"selected");
          Changed(e);
          return S_OK;
        }
        // Asks the select and not the attribute: the first option of a single select reads as
        // selected even when no option is marked.
        if (single) return SetBool(result, SelectedIndex(select) == static_cast<LONG>(at - options.begin()));
        return SetBool(result, e->GetAttribute(u"selected") != nullptr);
      }
      case H("defaultSelected"):
        if (put) {
          // Touches this option's attribute alone and leaves its siblings as they are, unlike a
          // write to selected in a single select.
          if (ArgBool(args[0]))
            e->SetAttribute(u"selected", u"selected");
          else
            e->RemoveAttribute(u"selected");
          return S_OK;
        }
        return SetBool(result, e->GetAttribute(u"selected") != nullptr);
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  if (!e->Is(u"SELECT")) return DISP_E_MEMBERNOTFOUND;
  switch (member) {
    case H("selectedIndex"):
      if (put) {
        SetSelectedIndex(e, ArgLong(args[0], -1));
        return S_OK;
      }
      return SetLong(result, SelectedIndex(e));
    case H("value"): {
      const auto options = SelectOptions(e);
      if (put) {
        const Text want = ArgText(args[0]);
        // The list stays valid during the loop because SetSelectedIndex changes attributes and
        // moves no elements. A value that matches no option leaves the selection as it was.
        for (size_t i = 0; i < options.size(); ++i)
          if (OptionValue(options[i]) == want) SetSelectedIndex(e, static_cast<LONG>(i));
        return S_OK;
      }
      const LONG i = SelectedIndex(e);
      if (i < 0) return SetText(result, Text());
      return SetText(result, OptionValue(options[static_cast<size_t>(i)]));
    }
    case H("length"):
      if (put) {
        SetOptionCount(e, ArgLong(args[0], -1));
        return S_OK;
      }
      return SetLong(result, static_cast<LONG>(SelectOptions(e).size()));
    case H("options"): {
      if (put) return S_OK;
      Ref<Collection> c = Ref<Collection>::Adopt(new OptionsCollection(e));
      return SetDispatch(result, c->dispatch());
    }
    case H("add"):
      return AddOption(e, args[0], args[1], excep);
    case H("remove"):
      RemoveOption(e, ArgLong(args[0], -1));
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// MoveFocus calls this after the documents have their new active elements and before the focus
// event. A select only notes that it has the focus; a text control also keeps its present value,
// which ControlBlur compares later, and takes the caret to the end of the text.
void ControlFocus(Element* e) {
  if (!IsTextControl(e) && KindOf(e) != ControlKind::kSelect) return;
  ControlState& s = StateOf(e);
  s.focused = true;
  if (!IsTextControl(e)) return;
  s.valueAtFocus = ControlValue(e);
  s.caret = s.anchor = s.valueAtFocus.size();
}

void ControlBlur(Element* e) {
  if (openSelect.get() == e) CloseList();
  if (!e->control) return;
  ControlState& s = *e->control;
  s.focused = false;
  // Collapses the selection at the caret, so a field that loses the focus keeps no selected text.
  s.anchor = s.caret;
  if (IsTextControl(e) && ControlValue(e) != s.valueAtFocus) {
    // The kept value is brought up to date before the event, so a blur that comes from inside a
    // change listener finds no difference and does not fire change a second time.
    s.valueAtFocus = ControlValue(e);
    FireEvent(e, u"change", nullptr, true);
  }
  Changed(e);
}

bool ListMouseDown(Document* document, POINT client) {
  if (!openSelect || openSelect->document() != document) return false;
  Ref<Element> select = openSelect;
  RECT list;
  // The bounds leave out the one-pixel border at the top and bottom, so a hit always falls on a
  // row. ListRect comes first in the condition because `list` is filled only when it succeeds.
  const bool inside = ListRect(select.get(), &list) && client.x >= list.left && client.x < list.right &&
                      client.y > list.top && client.y < list.bottom - 1;
  // The list is closed before the choice is made, since Choose fires change and its listeners find
  // the list already gone. The row comes from the distance below the top border: with the list at
  // 80, y = 81 gives row 0 and y = 97 gives row 1.
  CloseList();
  if (inside) Choose(select.get(), (client.y - list.top - 1) / kRowHeight);
  // A press on the select itself closes the list and nothing more.
  return inside || select->Contains(document->layout().ElementFromPoint(client.x, client.y));
}

// Turns the mouse position into a caret position. It relies on the scroll offsets that DrawControl
// stored when it last painted the control, so the hit matches what is on the screen.
void ControlMouseDown(Element* e, POINT client, bool shift) {
  if (!IsTextControl(e)) return;
  Document* d = e->document();
  ElementBoxes boxes;
  if (!d || !d->layout().Boxes(e, &boxes)) return;
  ControlState& s = StateOf(e);
  const POINT scroll = d->layout().ViewportScroll();
  const Text shown = Shown(e, ControlValue(e));
  // From client to page coordinates, then into the content box, then into the text scrolled inside
  // it. With client x 50, no page scroll, the content at 20 and the text scrolled by 30, the press
  // is 60 pixels into the text.
  const int x = client.x + scroll.x - boxes.content.left + s.scrollX;
  // A text area's line is the one under the mouse (the last below its text).
  size_t from = 0, to = shown.size();
  if (KindOf(e) == ControlKind::kTextArea) {
    const int y = client.y + scroll.y - boxes.content.top + s.scrollY;
    // A drag above the area gives a negative y, which counts as the first line. NthLine limits the
    // other end.
    std::tie(from, to) = NthLine(shown, std::max(0, y) / kRowHeight);
  }
  WithFont(e, [&](HDC dc) { s.caret = from + PositionAt(dc, shown.substr(from, to - from), x); });
  // With Shift the anchor stays where it was, so the press extends the selection; without it the
  // selection collapses at the caret.
  if (!shift) s.anchor = s.caret;
  Changed(e);
}

// A drag is a press with Shift held: the caret follows the mouse while the anchor stays where the
// first press put it.
void ControlMouseDrag(Element* e, POINT client) {
  if (!IsTextControl(e) || !e->control) return;
  const size_t anchor = e->control->anchor;
  ControlMouseDown(e, client, true);
  e->control->anchor = anchor;
}

namespace {

// The kinds a click acts on directly. A select is left out because ClickControl treats it
// separately, and only when it is itself the target.
bool IsActivatable(const Element* e) {
  const ControlKind k = KindOf(e);
  return k == ControlKind::kCheckBox || k == ControlKind::kRadio || k == ControlKind::kButton;
}

bool IsSubmitButton(const Element* e) {
  if (e->Is(u"INPUT")) return TypeOf(e) == u"submit";
  // A button's type is submit unless it says otherwise.
  if (!e->Is(u"BUTTON")) return false;
  const Text type = TypeOf(e);
  return !e->GetAttribute(u"type") || (type != u"button" && type != u"reset");
}

bool IsResetButton(const Element* e) {
  return (e->Is(u"INPUT") || e->Is(u"BUTTON")) && TypeOf(e) == u"reset";
}

// Takes a control or the form itself. A listener that cancels the submit event stops here;
// otherwise the window's submit hook, when one is set, does the sending. The document and window
// are read after the event, so they are the ones the listeners left.
void Submit(Element* control) {
  Element* form = control->Is(u"FORM") ? control : FormOf(control);
  if (!form || !FireEvent(form, u"submit", nullptr, true)) return;
  Document* d = form->document();
  Window* w = d ? d->window() : nullptr;
  if (w && w->hooks().submit) w->hooks().submit(form);
}

// The form's controls take back the values and checkedness of their markup.
void Reset(Element* control) {
  Ref<Element> form(FormOf(control));
  if (!form || !FireEvent(form.get(), u"reset", nullptr, true)) return;
  // Collected after the reset event, because its listeners may add or remove controls.
  const std::vector<Element*> controls = FormElements(form.get());
  for (Element* e : controls) {
    if (!e->control) continue;
    ControlState& s = *e->control;
    s.dirtyValue = s.dirtyChecked = false;
    s.value.clear();
    s.checked.reset();
    s.caret = s.anchor = s.scrollX = s.scrollY = 0;
    // A field that has the focus takes its reset value as the new starting point, so the reset is
    // not reported as the user's change when the field loses the focus.
    if (s.focused) s.valueAtFocus = ControlValue(e);
    Changed(e);
  }
  // Each box and radio as its markup says, in order: of a group's radios checked there, the last.
  for (Element* e : controls)
    if (KindOf(e) == ControlKind::kCheckBox || KindOf(e) == ControlKind::kRadio)
      SetControlChecked(e, e->GetAttribute(u"checked") != nullptr, false);
}

// Return in a field of a form: a click on the form's first submit button; without one the form is
// sent when it has no other field that Return would send it from.
void ImplicitSubmit(Element* field) {
  Element* form = FormOf(field);
  if (!form) return;
  const std::vector<Element*> controls = FormElements(form);
  for (Element* e : controls) {
    if (!IsSubmitButton(e)) continue;
    // Only the first submit button counts. When it is disabled nothing is sent, even if another
    // one follows or the form has a single field.
    if (!e->GetAttribute(u"disabled")) {
      Ref<Element> button(e);
      // Goes through ClickControl, so click listeners run and can cancel, and the form is then
      // submitted by the button's own action.
      ClickControl(button.get(), [&] { return FireEvent(button.get(), u"click", nullptr, true); });
    }
    return;
  }
  static const char16_t* const kBlocking[] = {u"text", u"search", u"url",  u"tel",  u"email",          u"password",
                                              u"date", u"month",  u"week", u"time", u"datetime-local", u"number"};
  size_t blocking = 0;
  for (Element* e : controls) {
    if (!e->Is(u"INPUT")) continue;
    const Text type = TypeOf(e);
    blocking += std::any_of(std::begin(kBlocking), std::end(kBlocking), [&](const char16_t* t) { return type == t; });
  }
  // A form with one text field and a check box counts 1 and is sent; one with a name and a
  // password field counts 2 and is not. An input without a type counts as text.
  if (blocking <= 1) Submit(form);
}

// The elements whose click is running (a click() from inside its own listeners does nothing).
thread_local std::vector<Element*> clicking;

}  // namespace

// Space acts on buttons, check boxes and radios, Return on buttons alone; for a box or radio
// ControlKeyDown makes Return submit the form instead.
bool IsClickedByKey(const Element* e, UINT key) {
  if (key == VK_SPACE) return IsActivatable(e);
  return key == VK_RETURN && KindOf(e) == ControlKind::kButton;
}

// Runs a click in three steps: toggle a box or radio, let `fire` send the event, then act or undo.
// `fire` returns false when the click was cancelled. The result tells the caller whether the click
// is still open for another action: false means that it was cancelled, or that a control took it.
bool ClickControl(Element* target, const std::function<bool()>& fire) {
  // The control is the target or the nearest of its ancestors that clicks do something to.
  Ref<Element> e(target);
  for (Element* p = target; p; p = p->parentElement())
    if (IsActivatable(p)) {
      e = p;
      break;
    }
  const bool disabled = e->GetAttribute(u"disabled") != nullptr;
  const ControlKind kind = KindOf(e.get());
  // A check box or radio is already toggled when its onclick runs; a cancelled click undoes it.
  std::vector<std::pair<Ref<Element>, bool>> before;
  if (!disabled && (kind == ControlKind::kCheckBox || kind == ControlKind::kRadio)) {
    if (kind == ControlKind::kRadio && e->document()) {
      // Keeps the radios checked elsewhere in the document, of any group, because checking this
      // one may uncheck one of them and a cancelled click has to bring it back.
      for (Element* other : e->document()->ElementsByTag(u"INPUT", e->document()))
        if (other != e.get() && KindOf(other) == ControlKind::kRadio && ControlChecked(other))
          before.emplace_back(other, true);
    }
    // The clicked control goes in last: the change test below reads it back with before.back().
    before.emplace_back(e, ControlChecked(e.get()));
    // A click can only check a radio, while a check box flips.
    SetControlChecked(e.get(), kind == ControlKind::kRadio || !ControlChecked(e.get()), true);
  }
  if (!fire()) {
    // Say radio A was checked and a click on B is cancelled. The list holds A as true and B as
    // false; checking A again unchecks B through the group, so B is already right when its turn
    // comes.
    for (auto& [element, checked] : before)
      if (ControlChecked(element.get()) != checked) SetControlChecked(element.get(), checked, true);
    return false;
  }
  // A disabled button, box, radio or select swallows the click without acting, while one on
  // another element is passed on to the caller.
  if (disabled) return !IsActivatable(e.get()) && kind != ControlKind::kSelect;
  switch (kind) {
    case ControlKind::kCheckBox:
    case ControlKind::kRadio:
      // Compares with the state before the toggle, so a click on a radio already checked fires no
      // change, nor does one whose listener set the old state again.
      if (before.back().second != ControlChecked(e.get())) FireEvent(e.get(), u"change", nullptr, true);
      return false;
    case ControlKind::kButton:
      if (IsSubmitButton(e.get()))
        Submit(e.get());
      else if (IsResetButton(e.get()))
        Reset(e.get());
      return false;
    case ControlKind::kSelect:
      if (openSelect.get() == e.get()) {
        CloseList();
      } else {
        // There is one open list per thread, so another select's list is closed before this one
        // opens.
        CloseList();
        openSelect = e;
        Changed(e.get());
      }
      return false;
    default:
      return true;
  }
}

void ScriptClick(Element* e) {
  const bool control = e->Is(u"INPUT") || e->Is(u"BUTTON") || e->Is(u"SELECT") || e->Is(u"TEXTAREA");
  if (control && e->GetAttribute(u"disabled")) return;
  if (std::find(clicking.begin(), clicking.end(), e) != clicking.end()) return;
  // The listeners may take the element out of the page, so it is held until its entry in
  // `clicking` is gone. A second entry for the same element cannot arise, because of the test
  // above.
  Ref<Element> keep(e);
  clicking.push_back(e);
  ClickControl(e, [&] { return FireEvent(e, u"click", nullptr, true); });
  clicking.erase(std::find(clicking.begin(), clicking.end(), e));
}

void ControlKeyDown(Element* e, UINT key, bool shift, bool ctrl) {
  if (KindOf(e) == ControlKind::kSelect) {
    const LONG count = static_cast<LONG>(SelectOptions(e).size());
    // The arrow keys stop at the first and the last option. Each step is a choice of its own and
    // fires change; Return and Escape only close the list and keep the option reached.
    const LONG now = SelectedIndex(e);
    if (key == VK_UP && now > 0) Choose(e, now - 1);
    else if (key == VK_DOWN && now + 1 < count) Choose(e, now + 1);
    else if (key == VK_RETURN || key == VK_ESCAPE) CloseList();
    return;
  }
  // Return in a field, a check box or a radio sends its form as browsers do (it toggles no box:
  // that is Space's).
  const ControlKind kind = KindOf(e);
  if (key == VK_RETURN && kind != ControlKind::kTextArea &&
      (IsTextControl(e) || kind == ControlKind::kCheckBox || kind == ControlKind::kRadio)) {
    ImplicitSubmit(e);
    return;
  }
  if (!IsTextControl(e)) return;
  ControlState& s = StateOf(e);
  const Text value = ControlValue(e);
  // Script or markup may have shortened the value since the caret was placed, so both ends are
  // brought back into the text before any arithmetic on them.
  s.caret = std::min(s.caret, value.size());
  s.anchor = std::min(s.anchor, value.size());
  auto [from, to] = Selection(s);
  // Moves the caret. With Shift the anchor stays and the selection grows or shrinks; without it
  // the selection collapses. Its parameter hides the outer `to`.
  auto move = [&](size_t to) {
    s.caret = to;
    if (!shift) s.anchor = to;
  };
  switch (key) {
    case VK_LEFT:
      // Without Shift, an arrow key first collapses a selection to the end it points at. With
      // anchor 2 and caret 5, Left goes to 2 and Right to 5, while Shift+Left moves the caret to 4
      // and keeps the anchor.
      move(!shift && from != to ? from : (s.caret ? s.caret - 1 : 0));
      break;
    case VK_RIGHT:
      move(!shift && from != to ? to : std::min(value.size(), s.caret + 1));
      break;
    case VK_HOME:
      move(KindOf(e) == ControlKind::kTextArea ? LineAround(value, s.caret).first : 0);
      break;
    case VK_END:
      move(KindOf(e) == ControlKind::kTextArea ? LineAround(value, s.caret).second : value.size());
      break;
    case VK_UP:
    case VK_DOWN: {
      if (KindOf(e) != ControlKind::kTextArea) return;
      // To the nearest place on the line above or below, as far in as the caret is on its own.
      const std::pair<size_t, size_t> line = LineAround(value, s.caret);
      // There is no line to go to above the first or below the last, so the caret goes to the very
      // start or end of the text.
      if (key == VK_UP ? line.first == 0 : line.second == value.size()) {
        move(key == VK_UP ? 0 : value.size());
        break;
      }
      // One before this line's start is the break that ends the line above, and one past its end
      // is the start of the line below. In "abc\nde\nfgh" with the caret at 5, this line is {4,
      // 6}; Up asks for position 3 and gets {0, 3}, Down asks for 7 and gets {7, 10}.
      const std::pair<size_t, size_t> next = LineAround(value, key == VK_UP ? line.first - 1 : line.second + 1);
      size_t column = 0;
      WithFont(e, [&](HDC dc) {
        // The column is carried over in pixels and not in characters, since the font need not give
        // each character the same width.
        const int x = TextWidth(dc, value.substr(line.first, s.caret - line.first));
        column = PositionAt(dc, value.substr(next.first, next.second - next.first), x);
      });
      move(next.first + column);
      break;
    }
    case VK_BACK:
      // With no selection, the character before the caret is selected first, so that Replace has
      // one case to handle: it removes the selection. At the start of the text there is none to
      // select. Delete below does the same with the character after the caret.
      if (from == to && from > 0) s.anchor = from - 1;
      Replace(e, Text());
      break;
    case VK_DELETE:
      if (from == to && to < value.size()) s.anchor = to + 1;
      Replace(e, Text());
      break;
    default:
      // Without Ctrl the key is no editing command; its character, if it has one, comes through
      // ControlChar.
      if (!ctrl) return;
      if (key == 'A') {
        s.anchor = 0;
        s.caret = value.size();
      } else if ((key == 'C' || key == 'X') && from != to && KindOf(e) != ControlKind::kPassword) {
        // Cutting copies first and removes afterwards, as the text is taken from the selection.
        // The condition above keeps a password from being copied or cut.
        Copy(OwnerWindow(e), value.substr(from, to - from));
        if (key == 'X') Replace(e, Text());
      } else if (key == 'V') {
        // Pasting goes through Replace, so it takes the place of the selection and is held to the
        // same limits as typing.
        Replace(e, Paste(OwnerWindow(e)));
      } else {
        return;
      }
      break;
  }
  Changed(e);
}

void ControlChar(Element* e, char16_t c) {
  if (!IsTextControl(e) || e->GetAttribute(u"readonly") || e->GetAttribute(u"disabled")) return;
  // The Return key arrives as a carriage return, but lines are split at the line feed, so that is
  // what gets stored.
  if (c == u'\r') c = u'\n';
  // Other control characters are dropped: Backspace, for one, also arrives as a character after
  // ControlKeyDown has already handled it. A line feed is let through only in a text area.
  if (c < u' ' && !(c == u'\n' && KindOf(e) == ControlKind::kTextArea)) return;
  Replace(e, Text(1, c));
  Changed(e);
}

// Gives the content size a control takes when nothing else sets it. Text is measured through the
// caller's callback, so this code needs no DC or font of its own.
SIZE ControlSize(const Element* e, int (*textWidth)(void* context, const Text& text), void* context) {
  switch (KindOf(e)) {
    case ControlKind::kText:
    case ControlKind::kPassword: {
      const Text* size = e->GetAttribute(u"size");
      // Text that is no number parses as 0, and 0 or less falls back to a width of 150. A size of
      // 20 gives 20 * 7 + 4 = 144.
      const long chars = size ? std::clamp(std::strtol(ToUtf8(*size).c_str(), nullptr, 10), 0L, 1000L) : 0;
      return SIZE{static_cast<LONG>(chars > 0 ? chars * 7 + 4 : 150), 16};
    }
    case ControlKind::kTextArea: {
      const Text* cols = e->GetAttribute(u"cols");
      const Text* rows = e->GetAttribute(u"rows");
      // Without attributes the area is 20 by 2, which gives 164 by 32 pixels. A number below 1 is
      // raised to 1 and does not bring the default back.
      const long c = cols ? std::clamp(std::strtol(ToUtf8(*cols).c_str(), nullptr, 10), 1L, 1000L) : 20;
      const long r = rows ? std::clamp(std::strtol(ToUtf8(*rows).c_str(), nullptr, 10), 1L, 1000L) : 2;
      return SIZE{static_cast<LONG>(c * 8 + 4), static_cast<LONG>(r * kRowHeight)};
    }
    case ControlKind::kCheckBox:
    case ControlKind::kRadio:
      return SIZE{13, 13};
    case ControlKind::kButton:
      if (e->Is(u"BUTTON")) return SIZE{0, 0};
      return SIZE{textWidth(context, ControlValue(e)), 16};
    case ControlKind::kSelect: {
      int widest = 0;
      // Takes the widest option and not the chosen one, so the select keeps its width when the
      // choice changes. A widest text of 60 gives 60 + 16 + 4 = 80.
      for (Element* o : SelectOptions(e)) widest = std::max(widest, textWidth(context, o->TextContent()));
      return SIZE{widest + kArrowWidth + 4, 16};
    }
    default:
      return SIZE{0, 0};
  }
}

void DrawControl(Element* e, HDC dc, const RECT& c, HFONT font, COLORREF color) {
  const ControlKind kind = KindOf(e);
  if (kind == ControlKind::kNone) return;
  // The restore at the end undoes the font, clipping and colours set on the way, so the cases
  // below must leave by break and not by return.
  const int saved = SaveDC(dc);
  SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // Centres one line of text: a 13-pixel font in a 16-pixel box starts 1 pixel down. A font taller
  // than the box starts at its top.
  const int textTop = c.top + std::max<int>(0, ((c.bottom - c.top) - tm.tmHeight) / 2);
  switch (kind) {
    case ControlKind::kText:
    case ControlKind::kPassword:
    case ControlKind::kTextArea: {
      IntersectClipRect(dc, c.left, c.top, c.right, c.bottom);
      // May be null for a control nobody has touched, and drawing does not create it. A focused
      // control has one, so `focused` also guards the uses of `s` below.
      ControlState* s = e->control.get();
      const Text shown = Shown(e, ControlValue(e));
      const bool focused = s && s->focused;
      if (kind == ControlKind::kTextArea) {
        // Lines as written, no wrapping inside the area; scrolled up so that the caret's line
        // shows.
        const size_t caret = focused ? std::min(s->caret, shown.size()) : 0;
        int scrollY = s ? s->scrollY : 0;
        if (focused) {
          // The count of line breaks before the caret is the number of its line, from 0.
          const int caretTop = static_cast<int>(std::count(shown.begin(), shown.begin() + caret, u'\n')) * kRowHeight;
          const int height = c.bottom - c.top;
          if (caretTop + kRowHeight - scrollY > height) scrollY = caretTop + kRowHeight - height;
          if (caretTop < scrollY) scrollY = caretTop;
          // Painting stores the offset because ControlMouseDown needs it to find the line under
          // the mouse.
          s->scrollY = scrollY;
        }
        const auto [from, to] = focused ? Selection(*s) : std::pair<size_t, size_t>{0, 0};
        int y = c.top - scrollY;
        size_t start = 0;
        // The test includes the size itself, so empty text and an empty last line are still drawn
        // and can hold the caret.
        while (start <= shown.size()) {
          size_t end = shown.find(u'\n', start);
          if (end == Text::npos) end = shown.size();
          const Text line = shown.substr(start, end - start);
          Text_(dc, c.left, y, line, color);
          // The part of the selection on this line, with its line break when it goes on.
          const size_t a = std::clamp(from, start, end), b = std::clamp(to, start, end);
          // The second half catches a selection that runs over this line's break, even on an empty
          // line. Selecting 1 to 4 in "ab\ncd" marks "b" and one average character width for the
          // break on the first line, then "c" on the second.
          if (a < b || (from <= end && to > end)) {
            const int left = c.left + TextWidth(dc, line.substr(0, a - start));
            const int right = c.left + TextWidth(dc, line.substr(0, b - start)) + (to > end ? tm.tmAveCharWidth : 0);
            Fill(dc, RECT{left, y, right, y + tm.tmHeight}, kSelectionBack);
            Text_(dc, left, y, line.substr(a - start, b - a), RGB(255, 255, 255));
          }
          if (focused && caret >= start && caret <= end) {
            const int x = c.left + TextWidth(dc, line.substr(0, caret - start));
            Fill(dc, RECT{x, y, x + 1, y + tm.tmHeight}, color);
          }
          y += kRowHeight;
          // Steps over the break, so each caret position belongs to one line and the caret is
          // drawn once.
          start = end + 1;
        }
        break;
      }
      const size_t caret = focused ? std::min(s->caret, shown.size()) : 0;
      // Scroll the text so that the caret shows.
      int scrollX = s ? s->scrollX : 0;
      // Without the focus the caret counts as 0, so the second test below scrolls the text back to
      // its beginning.
      const int caretX = TextWidth(dc, shown.substr(0, caret));
      const int width = c.right - c.left;
      // Keeps the one-pixel caret inside the right edge: a caret at 130 in a field 100 wide gives
      // scrollX 31 and puts the caret on pixel 99, the last one.
      if (caretX - scrollX > width - 1) scrollX = caretX - width + 1;
      if (caretX < scrollX) scrollX = caretX;
      if (s) s->scrollX = scrollX;
      const int x0 = c.left - scrollX;
      Text_(dc, x0, textTop, shown, color);
      if (focused) {
        auto [from, to] = Selection(*s);
        // Only the end needs clamping here: a start past the text then fails the test below, and
        // no selection is drawn.
        to = std::min(to, shown.size());
        if (from < to) {
          const int a = x0 + TextWidth(dc, shown.substr(0, from));
          const int b = x0 + TextWidth(dc, shown.substr(0, to));
          Fill(dc, RECT{a, textTop, b, textTop + tm.tmHeight}, kSelectionBack);
          Text_(dc, a, textTop, shown.substr(from, to - from), RGB(255, 255, 255));
        }
        Fill(dc, RECT{x0 + caretX, textTop, x0 + caretX + 1, textTop + tm.tmHeight}, color);
      }
      break;
    }
    case ControlKind::kCheckBox:
    case ControlKind::kRadio: {
      // The same 13 pixels that ControlSize reports, placed at the top left of the content box.
      RECT box{c.left, c.top, c.left + 13, c.top + 13};
      Fill(dc, box, RGB(255, 255, 255));
      Frame(dc, box, RGB(128, 128, 128));
      if (ControlChecked(e)) {
        if (kind == ControlKind::kCheckBox) {
          // A tick of three pixels' thickness.
          for (int i = 0; i < 7; ++i) {
            const int x = box.left + 3 + i;
            // Three columns go down, at 5, 6 and 7 below the top, then four go up, at 6, 5, 4 and
            // 3.
            const int y = i < 3 ? box.top + 5 + i : box.top + 7 - (i - 2);
            Fill(dc, RECT{x, y, x + 1, y + 3}, color);
          }
        } else {
          Fill(dc, RECT{box.left + 4, box.top + 4, box.left + 9, box.top + 9}, color);
        }
      }
      break;
    }
    case ControlKind::kButton:
      if (e->Is(u"INPUT")) {
        const Text label = ControlValue(e);
        Text_(dc, c.left + ((c.right - c.left) - TextWidth(dc, label)) / 2, textTop, label, color);
      }
      break;
    case ControlKind::kSelect: {
      IntersectClipRect(dc, c.left, c.top, c.right, c.bottom);
      const auto options = SelectOptions(e);
      const LONG index = SelectedIndex(e);
      // The index is -1 for an empty select, or for a multiple one with no choice, and then only
      // the arrow is drawn.
      if (index >= 0 && index < static_cast<LONG>(options.size()))
        Text_(dc, c.left + 1, textTop, options[index]->TextContent(), color);
      RECT arrow{c.right - kArrowWidth, c.top, c.right, c.bottom};
      Fill(dc, arrow, kFace);
      const int mx = (arrow.left + arrow.right) / 2, my = (arrow.top + arrow.bottom) / 2 - 1;
      // Four rows of 7, 5, 3 and 1 pixels make a triangle that points down.
      for (int i = 0; i < 4; ++i) Fill(dc, RECT{mx - 3 + i, my + i, mx + 4 - i, my + i + 1}, RGB(0, 0, 0));
      break;
    }
    default:
      break;
  }
  RestoreDC(dc, saved);
}

// The open list draws above the page (the layout paints it last).
void DrawOpenList(Document* document, HDC dc) {
  if (!openSelect || openSelect->document() != document) return;
  RECT r;
  if (!ListRect(openSelect.get(), &r)) return;
  const int saved = SaveDC(dc);
  Fill(dc, r, RGB(255, 255, 255));
  Frame(dc, r, RGB(0, 0, 0));
  SelectObject(dc, document->layout().FontOf(openSelect.get()));
  const auto options = SelectOptions(openSelect.get());
  const LONG chosen = SelectedIndex(openSelect.get());
  for (size_t i = 0; i < options.size(); ++i) {
    // Rows start one pixel below the top border, the same offset ListMouseDown takes off, so the
    // row drawn under the mouse is the one chosen.
    RECT row{r.left + 1, r.top + 1 + static_cast<LONG>(i) * kRowHeight, r.right - 1,
             r.top + 1 + static_cast<LONG>(i + 1) * kRowHeight};
    const bool on = static_cast<LONG>(i) == chosen;
    if (on) Fill(dc, row, kSelectionBack);
    Text_(dc, row.left + 2, row.top, options[i]->TextContent(), on ? RGB(255, 255, 255) : RGB(0, 0, 0));
  }
  RestoreDC(dc, saved);
}

bool ListOpen(Document* document) { return openSelect && openSelect->document() == document; }

namespace {

// An outline the page's style gives an element (outline, outline-style, -width and -color).
struct Outline {
  // Set by outline or outline-style. A width or colour alone does not set it, and DrawFocus then
  // shows its default rectangle.
  bool declared = false;
  int width = 3;  // medium
  bool dotted = false;
  bool none = true;
  COLORREF color = RGB(0, 0, 0);
};

COLORREF ParseColor(const std::string& text, COLORREF fallback) {
  if (text.empty() || !litehtml::web_color::is_color(text.c_str())) return fallback;
  const litehtml::web_color c = litehtml::web_color::from_string(text.c_str(), nullptr);
  return RGB(c.red, c.green, c.blue);
}

// Rounds to whole pixels, so "2.5px" gives 3. Text that does not start with a number, or a
// negative one, gives the fallback.
int ParseWidth(const std::string& text, int fallback) {
  if (text == "thin") return 1;
  if (text == "medium") return 3;
  if (text == "thick") return 5;
  char* end = nullptr;
  const double n = std::strtod(text.c_str(), &end);
  return end != text.c_str() && n >= 0 ? static_cast<int>(n + 0.5) : fallback;
}

// Dashed is drawn as dotted, and the other visible styles as a solid ring.
void OutlineStyle(const std::string& word, Outline* out) {
  out->none = word == "none" || word == "hidden";
  out->dotted = word == "dotted" || word == "dashed";
}

bool IsOutlineStyle(const std::string& word) {
  static const char* const kStyles[] = {"none",   "hidden", "dotted", "dashed", "solid", "double",
                                        "groove", "ridge",  "inset",  "outset", "auto"};
  return std::any_of(std::begin(kStyles), std::end(kStyles), [&](const char* s) { return word == s; });
}

Outline PageOutline(Element* e, COLORREF text) {
  Outline out;
  out.color = text;
  const litehtml::style& declared = e->Computed().declared;
  auto get = [&](const char* name) {
    const char* v = declared.get_property(name);
    std::string value = v ? v : "";
    litehtml::lcase(value);
    return value;
  };
  // The shorthand is read first and the single properties after it, so those override its parts.
  // "2px dotted red" gives width 2, dotted and red, whatever the order of the words.
  if (const std::string all = get("outline"); !all.empty()) {
    out.declared = true;
    out.none = true;  // a shorthand without a style says none
    size_t at = 0;
    while (at < all.size()) {
      const size_t start = all.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      // rgb(...) holds spaces of its own.
      size_t end = all.find(' ', start);
      const size_t paren = all.find('(', start);
      // For "rgb(0, 0, 255) 2px" the first space is at 6 but the parenthesis opens at 3, so the
      // word runs through the closing one and ends at 14. Without a closing parenthesis, npos + 1
      // wraps to 0, and the next line takes the rest of the text as the word.
      if (paren != std::string::npos && (end == std::string::npos || paren < end)) end = all.find(')', paren) + 1;
      if (end == 0 || end == std::string::npos) end = all.size();
      const std::string word = all.substr(start, end - start);
      if (IsOutlineStyle(word))
        OutlineStyle(word, &out);
      else if (std::isdigit(static_cast<unsigned char>(word[0])) || word == "thin" || word == "medium" ||
               word == "thick")
        out.width = ParseWidth(word, out.width);
      else
        out.color = ParseColor(word, out.color);
      at = end;
    }
  }
  if (const std::string style = get("outline-style"); !style.empty()) {
    out.declared = true;
    OutlineStyle(style, &out);
  }
  if (const std::string width = get("outline-width"); !width.empty()) out.width = ParseWidth(width, out.width);
  if (const std::string color = get("outline-color"); !color.empty()) out.color = ParseColor(color, out.color);
  return out;
}

// A rectangle's ring `width` pixels wide inside `r`, solid or dotted (every other dot of its width).
void Ring(HDC dc, const RECT& r, int width, bool dotted, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  auto dot = [&](LONG x, LONG y) {
    RECT p{x, y, x + width, y + width};
    FillRect(dc, &p, brush);
  };
  if (!dotted) {
    for (const RECT& side :
         {RECT{r.left, r.top, r.right, r.top + width}, RECT{r.left, r.bottom - width, r.right, r.bottom},
          RECT{r.left, r.top, r.left + width, r.bottom}, RECT{r.right - width, r.top, r.right, r.bottom}})
      FillRect(dc, &side, brush);
  } else {
    // Each dot is followed by a gap of the same width, so a width of 1 marks every other pixel.
    // The test keeps dots from passing the right edge.
    for (LONG x = r.left; x + width <= r.right; x += 2 * width) {
      dot(x, r.top);
      dot(x, r.bottom - width);
    }
    for (LONG y = r.top; y + width <= r.bottom; y += 2 * width) {
      dot(r.left, y);
      dot(r.right - width, y);
    }
  }
  DeleteObject(brush);
}

}  // namespace

void FocusMoved(Document* d, Element* old, Element* now) {
  if (d->styleSheets().ReadsFocus()) {
    for (Element* e : {old, now}) {
      // Either side may be null, and only an element of this document is restyled here; MoveFocus
      // calls this once for each document that changed.
      if (!e || e->document() != d) continue;
      std::vector<Element*> forgotten;
      // When the styles to drop cannot be limited to some elements, the whole document's style is
      // marked as changed. Otherwise `forgotten` receives the elements concerned and only they are
      // reported to the layout.
      if (!d->styleSheets().ForgetAround(e, false, &forgotten)) {
        d->TouchStyle();
        continue;
      }
      // Has to be read before Touch, since the layout is told the version from before this change.
      const unsigned long long before = d->version();
      d->Touch();
      if (d->hasLayout()) d->layout().NoteStyleChange(forgotten, before, true);
    }
  }
  // Noted even when no style rule reads the focus, because the focus rectangle and the caret are
  // painted differently now.
  if (d->hasLayout()) d->layout().NoteChange();
}

void DrawFocus(Document* document, HDC dc) {
  Element* e = document->activeElement();
  // A frame element is active while its frame has the focus: the frame's document shows it.
  if (!e || e->document() != document || e->Is(u"BODY") || e->Is(u"HTML") || FrameDocument(e)) return;
  ElementBoxes boxes;
  if (!document->layout().Boxes(e, &boxes)) return;
  const POINT scroll = document->layout().ViewportScroll();
  // The element's text colour serves as the default for the page's outline and for the dotted
  // rectangle.
  const COLORREF text = ParseColor(ToUtf8(ComputedValue(e, u"color")), RGB(0, 0, 0));
  const Outline outline = PageOutline(e, text);
  RECT r = boxes.border;
  OffsetRect(&r, -scroll.x, -scroll.y);
  const int saved = SaveDC(dc);
  // Boxes that clip what they hold clip its focus too.
  for (Element* p = e->parentElement(); p && !p->Is(u"BODY") && !p->Is(u"HTML"); p = p->parentElement()) {
    ElementBoxes clip;
    if (ComputedValue(p, u"overflow") == u"visible" || !document->layout().Boxes(p, &clip)) continue;
    // Clips to the padding box less the scroll bars, so the focus mark does not run over them.
    // Each clipping ancestor narrows the region further.
    IntersectClipRect(dc, clip.padding.left - scroll.x, clip.padding.top - scroll.y,
                      clip.padding.right - scroll.x - clip.scrollBars.cx,
                      clip.padding.bottom - scroll.y - clip.scrollBars.cy);
  }
  // The function has several ways out from here on, and the destructor restores the DC on each of
  // them.
  struct Restore {
    HDC dc;
    int saved;
    ~Restore() { RestoreDC(dc, saved); }
  } restore{dc, saved};
  if (outline.declared) {
    // The page's outline lies around the border box.
    if (outline.none || outline.width <= 0) return;
    // Ring draws inwards from its rectangle, so growing the box by the width puts the ring just
    // outside the border. With width 3, a box from 10 to 50 becomes 7 to 53 and its left side
    // covers 7 to 10.
    InflateRect(&r, outline.width, outline.width);
    Ring(dc, r, outline.width, outline.dotted, outline.color);
    return;
  }
  // As the platform's browser shows it: a dotted rectangle inside a button's face, around other
  // elements; a text field shows its caret alone. It shows after a click with the mouse too, where
  // other browsers show none on a button.
  if (IsTextControl(e)) return;
  if (KindOf(e) == ControlKind::kButton) {
    // Starts from the padding box, so the rectangle lies one pixel inside the button's border.
    r = boxes.padding;
    OffsetRect(&r, -scroll.x, -scroll.y);
    InflateRect(&r, -1, -1);
  } else {
    InflateRect(&r, 1, 1);
  }
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
  Ring(dc, r, 1, true, text);
}

}  // namespace html
