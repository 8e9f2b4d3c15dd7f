// The "ZELMenu" script class.
#include "controls/menus/menuobject.h"

#include <platform/controls.h>
#include <platform/win32.h>

#include <atomic>

#include "base/heap.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/scriptclasses.h"
#include "controls/menus/menutrack.h"
#include "html/mshtml.h"

namespace {

// The object's private data: the record it stands for (by id, so a destroyed one finds nothing)
// and, for a constructed object, its share of the record.
struct MenuObjectData {
  // Set for constructed objects alone. Objects from ZELMenuCreateObject leave it unset, so
  // ZELMenuShareFromVariant refuses them as sub-menus.
  VMenuPtr menu;
  // 0 means no record: on the prototype, before Construct fills it in, and after Destroy.
  DWORD id = 0;
};

enum MemberId : DISPID {
  kAppendString = 1,
  kAppendSeparator,
  kAppendScript,
  kInsertString,
  kInsertSeparator,
  kInsertScript,
  kUpdateItem,
  kSelectItem,
  kRemoveItem,
  kSetPosition,
  kSetSelection,
  kShow,
  kTrack,
  kEnumItems,
  kReset,
  kSendInput,
  kDestroy,
};

// The order must match MemberId: ZELMenuInvoke numbers these names from 1, so "Show" at index 11
// gets id 12, which is kShow.
constexpr const WCHAR* kMemberNames[] = {
    u"AppendString", u"AppendSeparator", u"AppendScript", u"InsertString", u"InsertSeparator", u"InsertScript",
    u"UpdateItem",   u"SelectItem",      u"RemoveItem",   u"SetPosition",  u"SetSelection",    u"Show",
    u"Track",        u"EnumItems",       u"Reset",        u"SendInput",    u"Destroy"};

constexpr LONG kAppendPosition = 0x7FFFFFFF;
constexpr HRESULT kBadCount = DISP_E_BADPARAMCOUNT;

std::atomic<LONG> g_commandCounter{0x10000};

// The class test comes before the cast because userData of another script class would point to a
// different type.
MenuObjectData* HolderOf(CZELDispatchEx* object) {
  return object && ZELDispatchIsClass(object, kZELMenuClass) ? static_cast<MenuObjectData*>(object->userData) : nullptr;
}

// Looks the record up by id on each call instead of keeping a pointer, so a menu ended elsewhere
// gives null.
VMENUWINDOW* RecordOf(CZELDispatchEx* object) {
  MenuObjectData* holder = HolderOf(object);
  return holder && holder->id ? VMenuFromId(holder->id) : nullptr;
}

// Script arguments, read in script order.
struct Args {
  DISPPARAMS* params;
  VARIANT* At(UINT i) const { return ZELArgument(params, i); }
  // Dereferences the argument directly, so callers compare the index with the argument count
  // first.
  LONG Int(UINT i) const { return VariantToInt(*At(i)); }
  // A new heap text (HeapFreeExt), null when the argument is no text.
  char* Text(UINT i) const { return VariantToAnsiAlloc(*At(i), 0); }
  // A null object pointer counts as no object, which sends the four-argument form of AddItem to
  // its text reading.
  bool IsObject(UINT i) const {
    const VARIANT* v = At(i);
    while (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    return v && (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal;
  }
};

// Owns a text from Args::Text and frees it on every return path. Do not copy it: both copies would
// free the same text.
struct HeapText {
  char* text = nullptr;
  ~HeapText() { HeapFreeExt(text); }
};

// Outcomes such as 2 or -1 reach the script as ordinary return values; the HRESULT stays S_OK, so
// no script error is raised.
HRESULT AnswerInt(VARIANT* result, LONG value) {
  ZELSetVariantInt(result, value);
  return S_OK;
}

LONG NextCommand() {
  return ++g_commandCounter;
}

// AppendString/AppendScript (append) and InsertString/InsertScript.
HRESULT AddItem(VMENUWINDOW* record, const Args& a, UINT count, bool insert, bool script, VARIANT* result) {
  if (count < 2 || count > 8) return kBadCount;
  HeapText text, second, data, address, style;
  LONG position = kAppendPosition, iconIndex = -1, command = -1;
  UINT image = 0;  // argument index of the image object + 1
  UINT secondAt = 0;
  const UINT shift = insert ? 1 : 0;  // the position follows the second argument
  bool known = true;
  // Taking off the insert position lets both families share one layout: an append with 4 arguments
  // and an insert with 5 both land in case 4.
  switch (count - shift) {
    case 2:
      break;
    case 4:
      // The third value (position aside) decides the form: an object means image and icon index,
      // anything else means data and style texts.
      if (a.IsObject(2 + shift)) {
        image = 3 + shift;
        iconIndex = a.Int(3 + shift);
      } else {
        data.text = a.Text(2 + shift);
        style.text = a.Text(3 + shift);
      }
      break;
    case 6:
    case 7:  // the address stands before the style
      image = 3 + shift;
      iconIndex = a.Int(3 + shift);
      data.text = a.Text(4 + shift);
      if (count - shift == 7) address.text = a.Text(5 + shift);
      // The style is last in both forms. An append of 6 has data at 4 and style at 5; one of 7 has
      // data at 4, address at 5 and style at 6.
      style.text = a.Text(count - 1);
      break;
    default:
      // A count that fits no layout, such as an append of three, still inserts an item: no text,
      // no style, at the end, with an automatic command.
      known = false;
      break;
  }
  if (insert && count < 3) known = false;
  DWORD styleBits = 0;
  VMenuPtr subMenu;
  if (known) {
    text.text = a.Text(0);
    secondAt = 1;
    if (insert) position = a.Int(2);
    // Parsed before the second argument is read, because VMIS_SUBMENU decides whether that
    // argument is a menu or a command number.
    styleBits = style.text ? VMenuParseItemStyle(record, style.text) : 0;
    if (script) {
      second.text = a.Text(secondAt);
    } else if ((styleBits & VMIS_SUBMENU) && ZELMenuShareFromVariant(a.At(secondAt), &subMenu)) {
      // Keeps a sub-menu item from drawing an automatic number below.
      command = 0;
    } else if (!(styleBits & VMIS_SUBMENU)) {
      command = a.Int(secondAt);
    }
  } else {
    position = kAppendPosition;
  }
  // Reached with -1 by script items, by an explicit -1, by a sub-menu style whose argument holds
  // no live menu, and by unmatched counts.
  if (command == -1) command = NextCommand();
  IUnknown* imageObject = nullptr;
  if (image) {
    const VARIANT* v = a.At(image - 1);
    while (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    if (CZELDispatchEx* object = ZELVariantToDispatchEx(v)) imageObject = static_cast<IDispatchEx*>(object);
  }
  if (!VMenuInsertItem(styleBits, imageObject, record, command, text.text, second.text, position, iconIndex, data.text,
                       address.text, subMenu.IsSet() ? &subMenu : nullptr))
    return AnswerInt(result, -1);
  // The script learns the automatic number from this answer; for a sub-menu item it gets the id of
  // the sub-menu's record instead.
  return AnswerInt(result, subMenu.IsSet() ? static_cast<LONG>(subMenu->id) : command);
}

HRESULT AddSeparator(VMENUWINDOW* record, const Args& a, UINT count, bool insert, VARIANT* result) {
  // An insert needs its position and may add a text; an append takes at most the text.
  if (insert ? (count < 1 || count > 2) : count > 1) return kBadCount;
  HeapText text;
  LONG position = kAppendPosition;
  if (insert) {
    position = a.Int(0);
    if (count == 2) text.text = a.Text(1);
  } else if (count == 1) {
    text.text = a.Text(0);
  }
  const BOOL done =
      VMenuInsertItem(VMIS_SEPARATOR, nullptr, record, 0, text.text, nullptr, position, -1, nullptr, nullptr);
  return AnswerInt(result, done ? 0 : 2);
}

// Changes only the visibility of the window. Filling the list, the layout and the modal loop
// belong to VMenuTrack.
HRESULT Show(VMENUWINDOW* record, const Args& a, UINT count, VARIANT* result) {
  if (count != 1) return kBadCount;
  if (VariantToBool(*a.At(0))) {
    VMenuShowWindow(record->menuWindow);
  } else if (record->menuWindow) {
    VMenuHideWindow(record->menuWindow);
  }
  return AnswerInt(result, 0);
}

// Without a text the menu is simply visible. A given text sets only what it names, so "takefocus"
// alone leaves VMTRACK_VISIBLE off.
LONG TrackOptions(const char* text) {
  if (!text || !*text) return VMTRACK_VISIBLE;
  LONG options = 0;
  if (VMenuHasKeyword(text, "takefocus")) options |= VMTRACK_TAKEFOCUS;
  if (VMenuHasKeyword(text, "calculatearea")) options |= VMTRACK_CALCULATEAREA;
  if (VMenuHasKeyword(text, "nomodal")) options |= VMTRACK_NOMODAL;
  if (VMenuHasKeyword(text, "visible")) options |= VMTRACK_VISIBLE;
  return options;
}

HRESULT Track(VMENUWINDOW* record, const Args& a, UINT count, VARIANT* result) {
  if (count > 6) return kBadCount;
  // With both coordinates left at -1, VMenuTrack opens the menu at the cursor.
  LONG x = -1, y = -1, alignment = 0;
  int element = -1, options = -1;
  // Counts 0 and 4 match no case and track with the defaults: no element, alignment 0, visible and
  // modal.
  switch (count) {
    case 1:
      options = 0;
      break;
    case 2:
      element = 0;
      options = 1;
      break;
    case 3:
      element = 0;
      alignment = a.Int(1);
      options = 2;
      break;
    case 5:
    case 6:
      x = a.Int(0);
      y = a.Int(1);
      element = 2;
      alignment = a.Int(3);
      // The options come last: index 4 of five arguments, index 5 of six. In the longer form
      // argument 4 is not read.
      options = static_cast<int>(count) - 1;
      break;
    default:
      break;
  }
  HeapText optionText;
  if (options >= 0) optionText.text = a.Text(static_cast<UINT>(options));
  const LONG flags = TrackOptions(optionText.text);
  IHTMLElement* target = nullptr;
  if (element >= 0) {
    const VARIANT* v = a.At(static_cast<UINT>(element));
    while (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    if (v && v->vt == VT_DISPATCH && v->pdispVal)
      v->pdispVal->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&target));
  }
  VARIANT area;
  VariantInit(&area);
  // Taken before tracking, because the modal loop dispatches messages and a page handler may
  // destroy the menu. Afterwards only the id may be tested, not the record.
  const DWORD id = record->id;
  const LONG command = VMenuTrack(record, x, y, reinterpret_cast<HWND>(-1), alignment, flags, &area, target);
  // Ends the reference from QueryInterface. VMenuTrack adds its own when it keeps the element in
  // the record.
  if (target) target->Release();
  JSARRAY answer{};
  JSArrayInit(&answer);
  // The answer is an array: a chosen command 5 gives [0, 5], a menu destroyed while tracking gives
  // [0, -1], and "nomodal" gives just [0], even together with "calculatearea".
  JSArrayPushInt(&answer, 0);
  if (!(flags & VMTRACK_NOMODAL)) {
    if (flags & VMTRACK_CALCULATEAREA)
      JSArrayPushVariant(&answer, &area);
    else
      JSArrayPushInt(&answer, VMenuFromId(id) ? command : -1);
  }
  VariantClear(&area);
  if (result) {
    VariantClear(result);
    JSArrayToSafeArrayOut(result, &answer);
  }
  JSArrayDestroy(&answer);
  return S_OK;
}

HRESULT Construct(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  const Args a{params};
  const UINT count = ZELArgumentCount(params);
  // Three arguments are refused because a width needs its height.
  if (count == 0 || count == 3 || count > 6) return kBadCount;
  // Six arguments put a parent menu first and move the rest up by one: the name goes from index 0
  // to 1, the options from 4 to 5.
  const UINT shift = count == 6 ? 1 : 0;
  HeapText name, className, options;
  name.text = a.Text(shift);
  if (count >= 2) className.text = a.Text(shift + 1);
  LONG width = -1, height = -1;
  if (count >= 4) {
    width = a.Int(shift + 2);
    height = a.Int(shift + 3);
  }
  if (count >= 5) options.text = a.Text(shift + 4);

  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  // The ZELCALL_CREATE call into ZELMenuInvoke has to happen within Create, since the holder it
  // allocates is used right away.
  MenuObjectData* holder = HolderOf(object);
  VMENUWINDOW* record = VMenuCreate(&holder->menu, name.text, className.text, prototype->owner, width, height);
  holder->id = record->id;
  record->ownerWindow = prototype->owner;
  if (VMenuHasKeyword(options.text, "shadow")) record->shadow = 1;
  if (VMenuHasKeyword(options.text, "ignoreautohide")) record->keepOthersOpen = 1;
  if (count == 6) {
    // A first argument that gives no live menu leaves the new one without a parent; the
    // construction still succeeds.
    if (VMENUWINDOW* parent = ZELMenuRecord(a.At(0)->vt == VT_DISPATCH ? a.At(0)->pdispVal : nullptr)) {
      // A menu with a parentWindow is not registered as the top menu by VMenuTrack, so opening it
      // does not hide the parent.
      record->parentWindow = parent->menuWindow;
      // A parent has one attached child at a time, so the former one is hidden before its place is
      // taken.
      if (IsVMenuWindow(parent->attachedChild) && parent->attachedChild->menuWindow)
        VMenuHideWindow(parent->attachedChild->menuWindow);
      parent->attachedChild = record;
    }
  }
  ZELSetObjectSuccess(object);
  // The reference from Create passes to the caller through the result; with no result to take it,
  // it is released here.
  if (result) {
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = static_cast<IDispatchEx*>(object);
  } else {
    object->Release();
  }
  return S_OK;
}

}  // namespace

HRESULT ZELMenuGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  return ZELDispatchGetDispID(object, name, id);
}

HRESULT ZELMenuInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, IServiceProvider*) {
  // Creation and destruction arrive through this same entry and are told apart by callState, so
  // they are handled before id and flags are looked at.
  if (object->callState & ZELCALL_CREATE) {
    object->userData = HeapNew<MenuObjectData>();
    DISPID member = 1;
    for (const WCHAR* name : kMemberNames) ZELDispatchAddMember(name, object, member++, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) {
    HeapDelete(static_cast<MenuObjectData*>(object->userData));
    // Lets a later HolderOf find null instead of freed memory.
    object->userData = nullptr;
    return S_OK;
  }
  // Comes before the record look-up, because the prototype stands for no record and would be
  // answered with 2.
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  if (id < kAppendString || id > kDestroy) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  VMENUWINDOW* record = RecordOf(object);
  // Tested before the member and its argument count, so on a destroyed menu even the names without
  // an implementation answer 2.
  if (!record) return AnswerInt(result, 2);
  const Args a{params};
  const UINT count = ZELArgumentCount(params);
  switch (id) {
    case kAppendString:
    case kAppendScript:
    case kInsertString:
    case kInsertScript:
      return AddItem(record, a, count, id == kInsertString || id == kInsertScript,
                     id == kAppendScript || id == kInsertScript, result);
    case kAppendSeparator:
    case kInsertSeparator:
      return AddSeparator(record, a, count, id == kInsertSeparator, result);
    case kShow:
      return Show(record, a, count, result);
    case kTrack:
      return Track(record, a, count, result);
    case kReset:
      if (count != 0) return kBadCount;
      VMenuRemoveAllItems(record);
      return AnswerInt(result, 0);
    case kDestroy: {
      if (count != 0) return kBadCount;
      MenuObjectData* holder = HolderOf(object);
      // The record is ended while the holder still has its share; releasing the share first could
      // leave this pointer dangling.
      VMenuWindowDestroy(record);
      holder->id = 0;
      holder->menu.Release();
      return AnswerInt(result, 0);
    }
    default:  // known names without an implementation
      return DISP_E_MEMBERNOTFOUND;
  }
}

void ZELMenuRegisterClass() {
  ZELAddScriptClass(kZELMenuClass, ZELMenuGetDispID, ZELMenuInvoke);
}

BOOL ZELMenuCreateObject(JSARRAY* scope, VMENUWINDOW* record) {
  if (!IsVMenuWindow(record) || !scope) return FALSE;
  CZELDispatchEx* object =
      CZELDispatchEx::Create(kZELMenuClass, record->ownerWindow, ZELMenuGetDispID, ZELMenuInvoke, ZELDISPATCH_NAMES);
  HolderOf(object)->id = record->id;
  JSArrayPushDispatch(scope, static_cast<IDispatchEx*>(object));
  // Gives up the reference from Create; from here on the array's reference keeps the object.
  object->Release();
  return TRUE;
}

// The returned pointer carries no share, so use it at once and do not keep it across calls that
// may run script.
VMENUWINDOW* ZELMenuRecord(IDispatch* object) {
  if (!object) return nullptr;
  CZELDispatchEx* menu = QueryDispatchExObject(object);
  VMENUWINDOW* record = RecordOf(menu);
  if (menu) menu->Release();
  return record;
}

BOOL ZELMenuShareFromVariant(const VARIANT* value, VMenuPtr* menu) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  if (!value || value->vt != VT_DISPATCH || !value->pdispVal) return FALSE;
  CZELDispatchEx* object = QueryDispatchExObject(value->pdispVal);
  MenuObjectData* holder = HolderOf(object);
  const bool held = holder && holder->menu.IsSet() && IsVMenuWindow(holder->menu.get());
  // The share is taken before the object is released, since the holder belongs to the object. On
  // failure *menu stays untouched, which AddItem relies on when it tests IsSet.
  if (held) menu->Assign(holder->menu);
  if (object) object->Release();
  return held ? TRUE : FALSE;
}

// Draws from the same counter as the script's items, so numbers handed out elsewhere do not repeat
// theirs.
LONG ZELMenuNextCommand() {
  return NextCommand();
}
