// Dialogs: "#32770" windows made from DLGTEMPLATE and DLGTEMPLATEEX records (in memory, or by name
// from the table the program fills), dialog units, the default dialog procedure, modal loops,
// keyboard navigation (IsDialogMessageA) and the *DlgItem* helpers.
#include <platform/text.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Offset 24 presumes 8-byte words: result, dialog procedure and user word fill bytes 0 to 23. A
// window class that uses DefDlgProcA has to reserve extra bytes for one more pointer after them.
constexpr int kStateOffset = 24;  // the dialog's private record, after the three public words

// One record per dialog window. DefDlgProcA allocates it at WM_NCCREATE and deletes it at
// WM_NCDESTROY, so a pointer to it must not be used after a call that may have destroyed the
// window.
struct DialogState {
  HFONT font = nullptr;
  // True when Create made the font from the template. The stock GUI font is shared and must not be
  // deleted, so it leaves this false.
  bool ownFont = false;
  // Set once by Create and not changed by WM_SETFONT, so MapDialogRect keeps converting with the
  // measure the controls were laid out by.
  SIZE units{0, 0};  // base units of the dialog's font
  // The registered default. Moving the focus onto another push button moves the visible mark but
  // leaves this id alone, which is how FocusControl knows where to return the mark.
  int defaultId = IDOK;
  // Recorded when the dialog is deactivated. The control may be destroyed meanwhile, so its users
  // check IsWindow before they focus it.
  HWND lastFocus = nullptr;
  bool modal = false;
  // Set by EndDialog, possibly as early as WM_INITDIALOG. Create and RunModal then skip showing
  // the window, and the modal loop ends.
  bool ended = false;
  INT_PTR result = 0;
  // The owner a modal loop disabled: enabled again as the dialog ends, before it is hidden.
  HWND heldOwner = nullptr;
};

// Gives null before WM_NCCREATE has stored a record and after WM_NCDESTROY has cleared it.
// Messages do arrive outside that span, so callers test the result.
DialogState* StateOfDialog(HWND dialog) {
  return reinterpret_cast<DialogState*>(GetWindowLongPtrA(dialog, kStateOffset));
}

// The dialog procedure that the dialog being created on this thread gets at WM_NCCREATE.
thread_local DLGPROC g_creatingProc = nullptr;

struct Templates {
  std::mutex lock;
  std::map<std::string, std::vector<BYTE>> byName;  // lower-case name or "#id"
};

// The table is allocated once and not freed, so it is still usable while static objects are being
// destroyed at exit.
Templates& T() {
  static Templates* t = new Templates;
  return *t;
}

// A numeric resource id and its text form share one key: id 5 and the string "#5" both give "#5".
// Names are folded to lower case, so a lookup ignores case. Adding and finding must both go
// through here.
std::string TemplateKey(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  std::string key = name;
  for (char& c : key) c = ToLower1252(c);
  return key;
}

// Width is the average over the 52 letters, rounded: a text extent of 312 gives 312 / 26 = 12,
// then (12 + 1) / 2 = 6. Height is the font's full tmHeight. One horizontal dialog unit is a
// quarter of the width, one vertical unit an eighth of the height.
SIZE BaseUnits(HFONT font) {
  HDC dc = ScratchDC();
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SIZE size{};
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32A(dc, kAlphabet, 52, &size);
  // The previous font goes back into the DC, because a font still selected there could not be
  // deleted later by its owner.
  SelectObject(dc, old);
  return {(size.cx / 26 + 1) / 2, tm.tmHeight};
}

// Reads a template within its size.
struct Reader {
  const BYTE* base;
  size_t size;
  size_t at = 0;
  bool ok = true;

  template <class T>
  T Get() {
    // A read past the end yields zero, leaves the position alone and clears `ok`, which no later
    // read sets again. Parse can therefore read a run of fields and test `ok` once. The memcpy is
    // needed because fields may lie at unaligned addresses.
    T v{};
    if (at + sizeof(T) > size) {
      ok = false;
      return v;
    }
    std::memcpy(&v, base + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  // Rounds up relative to the start of the template, not to the memory address: with n = 4,
  // position 18 becomes 20 and 20 stays 20.
  void Align(size_t n) { at = (at + n - 1) / n * n; }
  // A text, or an ordinal (0xFFFF then a WORD) given back as "#n" with `ordinal` set.
  std::string TextOrOrdinal(WORD* ordinal = nullptr) {
    const WORD first = Get<WORD>();
    if (!ok) return {};
    if (first == 0xFFFF) {
      const WORD id = Get<WORD>();
      if (ordinal) *ordinal = id;
      return "#" + std::to_string(id);
    }
    std::u16string w;
    // Ends at the terminating zero or at the end of the data, since a failed Get also gives zero.
    // An empty text is a lone zero WORD and comes back as an empty string.
    for (WORD ch = first; ok && ch; ch = Get<WORD>()) w += static_cast<WCHAR>(ch);
    return Narrow(w.data(), static_cast<int>(w.size()));
  }
};

// One control as read from either template format, still in dialog units. Create turns it into a
// window.
struct ItemTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::string className;
  std::string title;
  WORD titleOrdinal = 0;
  bool titleIsOrdinal = false;
  std::vector<BYTE> data;
};

// Both record formats end up in this one shape. The weight, italic and charset defaults stand for
// plain templates, which do not carry those fields.
struct DialogTemplate {
  bool extended = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string className;
  std::string title;
  WORD pointSize = 0;
  WORD weight = 400;
  BYTE italic = 0;
  BYTE charset = 1;
  std::string face;
  std::vector<ItemTemplate> items;
};

// The fixed ordinals that templates use in place of a class name. Null for another ordinal makes
// Parse reject the whole template.
const char* PredefinedClass(WORD atom) {
  switch (atom) {
    case 0x80:
      return "BUTTON";
    case 0x81:
      return "EDIT";
    case 0x82:
      return "STATIC";
    case 0x83:
      return "LISTBOX";
    case 0x84:
      return "SCROLLBAR";
    case 0x85:
      return "COMBOBOX";
    default:
      return nullptr;
  }
}

// Reads fields strictly in stored order, so each Get matters even where its value is dropped:
// removing one would shift everything after it. Returns false on truncated data or an unknown
// class ordinal, and `out` may then be partly filled.
bool Parse(const void* data, size_t size, DialogTemplate* out) {
  Reader r{static_cast<const BYTE*>(data), size};
  const WORD version = r.Get<WORD>();
  const WORD signature = r.Get<WORD>();
  // In a plain template these two WORDs are the halves of the style, so reading restarts at 0 once
  // the format is known. The two formats also store style and extended style in opposite order.
  out->extended = version == 1 && signature == 0xFFFF;
  r.at = 0;
  WORD count;
  if (out->extended) {
    r.Get<WORD>();
    r.Get<WORD>();
    r.Get<DWORD>();  // help id
    out->exStyle = r.Get<DWORD>();
    out->style = r.Get<DWORD>();
  } else {
    out->style = r.Get<DWORD>();
    out->exStyle = r.Get<DWORD>();
  }
  count = r.Get<WORD>();
  out->x = r.Get<short>();
  out->y = r.Get<short>();
  out->cx = r.Get<short>();
  out->cy = r.Get<short>();
  r.TextOrOrdinal();  // menu: none here
  WORD classOrdinal = 0;
  out->className = r.TextOrOrdinal(&classOrdinal);
  out->title = r.TextOrOrdinal();
  // Point size and face are present in the data only with this style bit. Reading them without it
  // would consume the first item's bytes.
  if (out->style & DS_SETFONT) {
    out->pointSize = r.Get<WORD>();
    if (out->extended) {
      out->weight = r.Get<WORD>();
      out->italic = r.Get<BYTE>();
      out->charset = r.Get<BYTE>();
    }
    out->face = r.TextOrOrdinal();
  }
  for (WORD i = 0; i < count && r.ok; ++i) {
    // Each item starts on a 4-byte boundary, while the texts before it can end on any even offset.
    r.Align(4);
    ItemTemplate item;
    if (out->extended) {
      r.Get<DWORD>();  // help id
      item.exStyle = r.Get<DWORD>();
      item.style = r.Get<DWORD>();
    } else {
      item.style = r.Get<DWORD>();
      item.exStyle = r.Get<DWORD>();
    }
    item.x = r.Get<short>();
    item.y = r.Get<short>();
    item.cx = r.Get<short>();
    item.cy = r.Get<short>();
    // The id is 32 bits wide in the extended format and 16 in the plain one. Reading the wrong
    // width would misplace the class name that follows.
    item.id = out->extended ? r.Get<DWORD>() : r.Get<WORD>();
    WORD atom = 0;
    item.className = r.TextOrOrdinal(&atom);
    if (atom) {
      const char* predefined = PredefinedClass(atom);
      if (!predefined) {
        r.ok = false;
        break;
      }
      item.className = predefined;
    }
    WORD titleOrdinal = 0;
    const size_t titleAt = r.at;
    item.title = r.TextOrOrdinal(&titleOrdinal);
    if (r.ok && r.at - titleAt == 4 && item.title[0] == '#') {
      item.titleIsOrdinal = true;
      item.titleOrdinal = titleOrdinal;
      item.title.clear();
    }
    const WORD extra = r.Get<WORD>();
    // Creation data must fit entirely in the template. A length that runs past the end fails the
    // parse instead of copying what is there.
    if (extra && r.at + extra <= size) {
      item.data.assign(r.base + r.at, r.base + r.at + extra);
      r.at += extra;
    } else if (extra) {
      r.ok = false;
    }
    out->items.push_back(std::move(item));
  }
  return r.ok;
}

// Records the new id first, then takes the mark off the old button and puts it on the new one. The
// id is kept even when no such control exists. Each button is asked for its WM_GETDLGCODE first,
// so controls that are no push buttons, or already look right, are not restyled.
void SetDefaultButton(HWND dialog, int newId) {
  auto* st = StateOfDialog(dialog);
  if (!st) return;
  const int oldId = st->defaultId;
  st->defaultId = newId;
  auto restyle = [&](int id, bool makeDefault) {
    HWND button = GetDlgItem(dialog, id);
    if (!button) return;
    const LRESULT code = SendMessageA(button, WM_GETDLGCODE, 0, 0);
    if (makeDefault && (code & DLGC_UNDEFPUSHBUTTON)) SendMessageA(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    if (!makeDefault && (code & DLGC_DEFPUSHBUTTON)) SendMessageA(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  };
  if (oldId != newId) restyle(oldId, false);
  restyle(newId, true);
}

// Moves the focus to a control as the dialog manager does: edits get their text selected, and
// the default button follows a focused push button.
void FocusControl(HWND dialog, HWND control) {
  if (!control) return;
  // The old focus has to be read before SetFocus, since it decides below which button loses its
  // mark.
  HWND old = GetFocus();
  SetFocus(control);
  const LRESULT code = SendMessageA(control, WM_GETDLGCODE, 0, 0);
  if (code & DLGC_HASSETSEL) SendMessageA(control, EM_SETSEL, 0, -1);
  auto* st = StateOfDialog(dialog);
  if (!st) return;
  // A focused push button shows as the default; leaving it gives the mark back.
  if (old && old != control && IsChild(dialog, old) && (SendMessageA(old, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) &&
      GetDlgCtrlID(old) != st->defaultId) {
    SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  }
  // A focused push button takes the mark from the registered default. When focus goes to something
  // else, such as an edit, the registered default gets it back. Either way `defaultId` stays, so
  // with OK as default, tabbing to Cancel and on to an edit marks Cancel, then OK again.
  if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
    HWND def = GetDlgItem(dialog, st->defaultId);
    if (def && def != control) SendMessageA(def, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendMessageA(control, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  } else {
    HWND def = GetDlgItem(dialog, st->defaultId);
    if (def && (SendMessageA(def, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON))
      SendMessageA(def, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }
}

// A control's own styles decide (the dialog itself may not be shown yet).
bool Usable(HWND w) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Children in tab order (creation order), looking into WS_EX_CONTROLPARENT children.
void Controls(HWND parent, std::vector<HWND>* out) {
  // A WS_EX_CONTROLPARENT child is replaced in the list by its own children, and skipped with them
  // when it is hidden or disabled. Other children are added even when unusable, so that positions
  // and group limits hold; callers filter with Usable.
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
      if (Usable(child)) Controls(child, out);
    } else {
      out->push_back(child);
    }
  }
}

// Finds the control whose label has "&ch" and what pressing it does.
bool Mnemonic(HWND dialog, WPARAM ch) {
  std::vector<HWND> all;
  Controls(dialog, &all);
  const char want = ToLower1252(static_cast<char>(ch));
  for (size_t i = 0; i < all.size(); ++i) {
    HWND c = all[i];
    if (!Usable(c)) continue;
    char text[256];
    GetWindowTextA(c, text, sizeof text);
    const LRESULT code = SendMessageA(c, WM_GETDLGCODE, 0, 0);
    // With SS_NOPREFIX a static shows "&" literally, so its text holds no mnemonic.
    if ((code & DLGC_STATIC) && (GetWindowLongA(c, GWL_STYLE) & SS_NOPREFIX) && !(code & DLGC_BUTTON)) continue;
    bool hit = false;
    for (const char* p = text; *p; ++p) {
      if (*p == '&') {
        // "&&" stands for a literal ampersand and is stepped over as a pair; the first single "&"
        // decides. "R&&D &Go" therefore answers to g, not to d.
        if (p[1] == '&') {
          ++p;
          continue;
        }
        hit = ToLower1252(p[1]) == want;
        break;
      }
    }
    if (!hit) continue;
    if ((code & DLGC_STATIC) || (code & DLGC_BUTTON && (GetWindowLongA(c, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX)) {
      // A label: the next control that takes the focus.
      for (size_t j = i + 1; j < all.size(); ++j) {
        if (Usable(all[j]) && (GetWindowLongA(all[j], GWL_STYLE) & WS_TABSTOP)) {
          FocusControl(dialog, all[j]);
          return true;
        }
      }
      return true;
    }
    if (code & DLGC_BUTTON || code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
      // Push buttons are clicked without an explicit focus move here. Other buttons, such as check
      // boxes and radio buttons, get the focus first and then the click.
      if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        SendMessageA(c, BM_CLICK, 0, 0);
      } else {
        FocusControl(dialog, c);
        SendMessageA(c, BM_CLICK, 0, 0);
      }
      return true;
    }
    FocusControl(dialog, c);
    return true;
  }
  return false;
}

// A focused push button wins over the default. Otherwise the dialog is asked through DM_GETDEFID,
// so its procedure can answer for itself, and without a valid answer the id is IDOK. A disabled
// button blocks the command, but a missing one does not: WM_COMMAND then goes out with a null
// control handle.
void PressDefault(HWND dialog, HWND focus) {
  int id = IDOK;
  HWND button = nullptr;
  if (focus && (SendMessageA(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
    button = focus;
    id = GetDlgCtrlID(focus);
  } else {
    const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    if (HIWORD(def) == DC_HASDEFID) id = LOWORD(def);
    button = GetDlgItem(dialog, id);
  }
  if (button && !IsWindowEnabled(button)) return;
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Shared by modal and modeless creation. The order is parse, font and units, hidden window,
// controls, WM_INITDIALOG, focus, show. Window procedures run during most of these steps and may
// destroy the dialog, hence the repeated IsWindow tests. Null means that no dialog window is left
// for the caller.
HWND Create(HINSTANCE instance, const void* data, size_t size, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
  DialogTemplate t;
  if (!data || !Parse(data, size, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The font and its units.
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  bool ownFont = false;
  if (t.style & DS_SETFONT) {
    LOGFONTA lf{};
    // Points become pixels at 96 per inch, and the minus sign asks for character height rather
    // than cell height: 8 points give MulDiv(8, 96, 72) = 11, so lfHeight is -11.
    lf.lfHeight = -MulDiv(t.pointSize == 0x7FFF ? 8 : t.pointSize, 96, 72);
    lf.lfWeight = static_cast<LONG>(t.weight);
    lf.lfItalic = t.italic;
    lf.lfCharSet = t.charset;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", t.face.c_str());
    if (HFONT made = CreateFontIndirectA(&lf)) {
      font = made;
      ownFont = true;
    }
  }
  const SIZE units = BaseUnits(font);
  auto toPixels = [&](int x, int y, int cx, int cy) {
    // Both edges are scaled and the size is their difference, so touching controls still touch
    // after rounding. With a base width of 7, x = 3 and cx = 3 give edges 5 and 11, and a
    // neighbour at x = 6 also starts at 11. Scaling cx alone would give 5 and leave a gap.
    return RECT{MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(x + cx, units.cx, 4), MulDiv(y + cy, units.cy, 8)};
  };
  DWORD style = t.style;
  DWORD exStyle = t.exStyle;
  if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  // A DS_CONTROL dialog is a page inside another one: it becomes a child without a caption, and
  // WS_EX_CONTROLPARENT lets the outer dialog's keyboard navigation reach its controls.
  if (style & DS_CONTROL) {
    style = (style & ~static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_POPUP)) | WS_CHILD;
    exStyle |= WS_EX_CONTROLPARENT;
  }
  const RECT inner = toPixels(t.x, t.y, t.cx, t.cy);
  // The template size is the client area. The frame is added here for width and height only, so x
  // and y remain the outer top left corner.
  RECT outer{0, 0, inner.right - inner.left, inner.bottom - inner.top};
  AdjustWindowRectEx(&outer, style & ~static_cast<DWORD>(WS_VSCROLL | WS_HSCROLL), FALSE, exStyle);
  int x = inner.left, y = inner.top;
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  if (!(style & WS_CHILD)) {
    POINT origin{0, 0};
    // Template positions are relative to the owner's client area unless DS_ABSALIGN makes them
    // screen positions. A child dialog skips this block because its coordinates already refer to
    // its parent.
    if (owner && !(style & DS_ABSALIGN)) ClientToScreen(owner, &origin);
    x += origin.x;
    y += origin.y;
    if (style & (DS_CENTER | DS_CENTERMOUSE)) {
      RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      // Centres over the owner's top-level window if that is visible, else over the screen, and
      // replaces the template position. In an area from 0 to 800, a width of 300 gives x = 250.
      if (owner && IsWindowVisible(GetAncestor(owner, GA_ROOT))) GetWindowRect(GetAncestor(owner, GA_ROOT), &area);
      x = area.left + (area.right - area.left - width) / 2;
      y = area.top + (area.bottom - area.top - height) / 2;
    }
  }
  const std::string cls = t.className.empty() ? "#32770" : t.className;
  g_creatingProc = proc;
  // WS_VISIBLE is held back so that the dialog does not appear before its controls exist and
  // WM_INITDIALOG has run. The handle is passed on below by ShowWindow if the template asked for
  // it.
  HWND dialog = CreateWindowExA(exStyle, cls.c_str(), t.title.c_str(), style & ~static_cast<DWORD>(WS_VISIBLE), x, y,
                                width, height, owner, nullptr, instance, nullptr);
  // Cleared here too, in case creation failed before WM_NCCREATE consumed it. Otherwise the next
  // dialog on this thread could pick up this procedure.
  g_creatingProc = nullptr;
  if (!dialog) {
    if (ownFont) DeleteObject(font);
    return nullptr;
  }
  auto* st = StateOfDialog(dialog);
  if (st) {
    st->font = font;
    st->ownFont = ownFont;
    st->units = units;
    st->modal = modal;
  } else if (ownFont) {
    DeleteObject(font);
  }
  if (t.style & DS_SETFONT) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const ItemTemplate& item : t.items) {
    if (!IsWindow(dialog)) return nullptr;
    const RECT r = toPixels(item.x, item.y, item.cx, item.cy);
    DWORD itemStyle = item.style | WS_CHILD;
    DWORD itemEx = item.exStyle | WS_EX_NOPARENTNOTIFY;
    const char* title = item.title.c_str();
    std::string ordinalTitle;
    if (item.titleIsOrdinal) ordinalTitle = "#" + std::to_string(item.titleOrdinal), title = ordinalTitle.c_str();
    // The pointer refers to the local template, which is gone once Create returns. A control must
    // copy what it needs while it is being created.
    void* extra = item.data.empty() ? nullptr : const_cast<BYTE*>(item.data.data());
    HWND control = CreateWindowExA(itemEx, item.className.c_str(), title, itemStyle, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, dialog, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)),
                                   instance, extra);
    if (!control) {
      // One failed control normally undoes the whole dialog, and destroying it frees the record
      // and an owned font at WM_NCDESTROY. With DS_NOFAILCREATE the control is left out and the
      // rest goes on.
      if (!(t.style & DS_NOFAILCREATE)) {
        DestroyWindow(dialog);
        return nullptr;
      }
      continue;
    }
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // A control that reports itself as the default push button sets the registered default. If
    // several do, the last one counts; if none does, IDOK stays.
    if (const LRESULT code = SendMessageA(control, WM_GETDLGCODE, 0, 0); (code & DLGC_DEFPUSHBUTTON) && st)
      st->defaultId = static_cast<int>(item.id);
  }
  if (!IsWindow(dialog)) return nullptr;
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  // A nonzero answer asks for the default focus; zero means that the procedure has placed the
  // focus itself. The first control is looked up again because WM_INITDIALOG may have hidden,
  // disabled or destroyed controls.
  if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dialog)) {
    first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (first) FocusControl(dialog, first);
  }
  if (!IsWindow(dialog)) return nullptr;
  if ((t.style & WS_VISIBLE) && !(st && st->ended)) ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

// Runs its own message loop until EndDialog marks the dialog, the window disappears or WM_QUIT
// arrives, then destroys the window. It returns EndDialog's value, 0 after WM_QUIT, or -1 if the
// window was destroyed from elsewhere.
INT_PTR RunModal(HWND dialog, HWND owner) {
  auto* st = StateOfDialog(dialog);
  if (!st) return -1;
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // An owner that was already disabled, for instance by another modal dialog, must stay so
  // afterwards. It is re-enabled here and in EndDialog only if this call disabled it.
  const bool reenable = root && IsWindowEnabled(root);
  if (root) EnableWindow(root, FALSE);
  if (reenable) st->heldOwner = root;
  if (!st->ended) ShowWindow(dialog, SW_SHOWNORMAL);
  const bool idle = !(GetWindowLongA(dialog, GWL_STYLE) & DS_NOIDLEMSG);
  MSG msg;
  bool quit = false;
  int quitCode = 0;
  while (IsWindow(dialog) && !StateOfDialog(dialog)->ended) {
    // PM_NOREMOVE just looks at the queue. The owner hears WM_ENTERIDLE each time the loop is
    // about to wait with nothing pending, unless the dialog has DS_NOIDLEMSG.
    if (idle && root && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
      SendMessageA(root, WM_ENTERIDLE, 0, reinterpret_cast<LPARAM>(dialog));
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (!IsWindow(dialog) || !IsDialogMessageA(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  INT_PTR result = -1;
  if (IsWindow(dialog)) {
    result = StateOfDialog(dialog)->result;
    if (quit) result = 0;
  }
  // Needed for the ends that bypass EndDialog, such as WM_QUIT or outside destruction. It comes
  // before DestroyWindow so that an enabled owner is there to take the activation.
  if (reenable && IsWindow(root)) EnableWindow(root, TRUE);
  if (root && IsWindow(root) && GetActiveWindow() == dialog) SetActiveWindow(root);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  // This loop has taken a WM_QUIT that was meant for the loop outside, so it is posted again with
  // the same exit code.
  if (quit) PostQuitMessage(quitCode);
  return result;
}

// Copies the bytes out under the lock. Creating the dialog runs program callbacks, which may add
// or replace templates; holding the lock that long would deadlock them.
bool FindTemplate(LPCSTR name, std::vector<BYTE>* out) {
  std::lock_guard<std::mutex> guard(T().lock);
  auto it = T().byName.find(TemplateKey(name));
  if (it == T().byName.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

LRESULT CALLBACK DialogProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcA(w, message, wParam, lParam);
}

// Writes a plain DLGTEMPLATE header in the order Parse reads it. DS_SETFONT is forced on because a
// point size and face are written in every case, and without the bit they would be read as the
// first item.
TemplateWriter::TemplateWriter(DWORD style, DWORD exStyle, short cx, short cy, const std::string& caption,
                               WORD pointSize, const char* face) {
  Dword(style | DS_SETFONT);
  Dword(exStyle);
  Word(0);  // item count, kept by Item
  for (short v : {short{0}, short{0}, cx, cy}) Word(static_cast<WORD>(v));
  Word(0);  // no menu
  Word(0);  // the dialog class
  Text(caption);
  Word(pointSize);
  Text(face);
}

void TemplateWriter::Item(const char* cls, const std::string& text, DWORD style, short x, short y, short cx, short cy,
                          WORD id, DWORD exStyle) {
  while (bytes_.size() % 4) bytes_.push_back(0);
  Dword(style | WS_CHILD | WS_VISIBLE);
  Dword(exStyle);
  for (short v : {x, y, cx, cy}) Word(static_cast<WORD>(v));
  Word(id);
  Text(cls);
  Text(text);
  Word(0);  // no creation data
  ++count_;
  // The item count lies at byte 8, after the two style DWORDs. Rewriting it after each item keeps
  // the buffer a complete template at any time. `count_` must be exactly a WORD wide, or the copy
  // would run into the x field.
  std::memcpy(bytes_.data() + 8, &count_, sizeof count_);
}

void TemplateWriter::Word(WORD w) {
  const auto* b = reinterpret_cast<const BYTE*>(&w);
  bytes_.insert(bytes_.end(), b, b + sizeof w);
}

void TemplateWriter::Dword(DWORD d) {
  const auto* b = reinterpret_cast<const BYTE*>(&d);
  bytes_.insert(bytes_.end(), b, b + sizeof d);
}

void TemplateWriter::Text(const std::string& s) {
  for (char16_t c : Widen(s)) Word(c);
  Word(0);
}

}  // namespace platform::ctl

using namespace platform::ctl;

// The dialog procedure sees each message first, except WM_NCCREATE; the switch below handles what
// it declines. `handled` is a yes or no for most messages, and the real result is then taken from
// DWLP_MSGRESULT.
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The procedure is taken once and cleared at once, so a dialog created from within this one's
    // creation does not inherit it.
    if (g_creatingProc) {
      SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(g_creatingProc));
      g_creatingProc = nullptr;
    }
    SetWindowLongPtrA(dialog, kStateOffset, reinterpret_cast<LONG_PTR>(new DialogState));
  }
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc && message != WM_NCCREATE) {
    // Cleared before each call so that an old result cannot leak into this message. A message sent
    // to the same dialog from inside the procedure clears it too, so the procedure should set its
    // result last.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(dialog, message, wParam, lParam);
    // The procedure may have destroyed the window, and with it the record, so nothing of the
    // dialog may be touched from here on.
    if (!IsWindow(dialog)) return handled;
    if (handled) {
      // For these messages the procedure's return value is itself the result, for example a brush
      // or an item index, and DWLP_MSGRESULT is not consulted.
      switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_INITDIALOG:
          return handled;
        default:
          return GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
      }
    }
  }
  auto* st = StateOfDialog(dialog);
  switch (message) {
    case WM_NCDESTROY: {
      if (st) {
        // The controls are already destroyed when their parent gets WM_NCDESTROY, so none of them
        // still draws with the font.
        if (st->ownFont) DeleteObject(st->font);
        delete st;
        SetWindowLongPtrA(dialog, kStateOffset, 0);
      }
      return DefWindowProcA(dialog, message, wParam, lParam);
    }
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // The dialog asks itself for its background brush, which lets the dialog procedure choose
      // one by answering WM_CTLCOLORDLG.
      auto brush = reinterpret_cast<HBRUSH>(SendMessageA(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
      if (!brush) brush = GetSysColorBrush(COLOR_3DFACE);
      RECT r;
      GetClientRect(dialog, &r);
      FillRect(dc, &r, brush);
      return 1;
    }
    case WM_PRINTCLIENT: {
      SendMessageA(dialog, WM_ERASEBKGND, wParam, 0);
      return 0;
    }
    case WM_SETFONT:
      if (st) st->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return st ? reinterpret_cast<LRESULT>(st->font) : 0;
    // Closing is turned into a Cancel command and destroys nothing itself; the dialog procedure
    // has to end the dialog. A disabled Cancel button blocks closing, while a missing one does
    // not.
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ACTIVATE:
      if (!st) return 0;
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(dialog, focus)) st->lastFocus = focus;
      } else {
        // The focus stays where it is within the dialog; else it goes back where it was.
        HWND focus = GetFocus();
        if (focus && IsChild(dialog, focus)) return 0;
        HWND target = st->lastFocus && IsWindow(st->lastFocus) ? st->lastFocus : GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (target) SetFocus(target);
      }
      return 0;
    case WM_SETFOCUS: {
      // When the dialog window itself gets the focus, it is handed on: to the control that last
      // had it, or else to the first usable tab stop.
      HWND target = st && st->lastFocus && IsWindow(st->lastFocus) ? st->lastFocus : GetNextDlgTabItem(dialog, nullptr, FALSE);
      if (target) FocusControl(dialog, target);
      return 0;
    }
    case WM_NEXTDLGCTL: {
      HWND target;
      // The low word of lParam chooses the meaning of wParam: nonzero means it is the handle of
      // the control to focus, zero means it is the direction, with nonzero wParam going backwards.
      if (LOWORD(lParam))
        target = reinterpret_cast<HWND>(wParam);
      else
        target = GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
      if (target) FocusControl(dialog, target);
      return 0;
    }
    case DM_GETDEFID:
      if (!st) return 0;
      return MAKELRESULT(static_cast<WORD>(st->defaultId), DC_HASDEFID);
    case DM_SETDEFID:
      SetDefaultButton(dialog, static_cast<int>(wParam));
      return TRUE;
    case DM_REPOSITION:
      return 0;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_INITDIALOG:
      return 0;
    default:
      return DefWindowProcA(dialog, message, wParam, lParam);
  }
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  // The template carries no size here: it is read within what its own records say (up to 64 KiB).
  return Create(instance, dialogTemplate, 65536, parent, proc, param, false);
}

// The dialog is fully built and initialised before the owner is disabled in RunModal, so
// WM_INITDIALOG still runs with the owner enabled.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  HWND dialog = Create(instance, dialogTemplate, 65536, parent, proc, param, true);
  if (!dialog) return -1;
  return RunModal(dialog, parent);
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  std::vector<BYTE> bytes;
  if (!templateName || !FindTemplate(templateName, &bytes)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return Create(instance, bytes.data(), bytes.size(), parent, proc, param, false);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  std::vector<BYTE> bytes;
  if (!templateName || !FindTemplate(templateName, &bytes)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  HWND dialog = Create(instance, bytes.data(), bytes.size(), parent, proc, param, true);
  if (!dialog) return -1;
  return RunModal(dialog, parent);
}

// Stores a copy, so the caller may release its buffer; an entry with the same key is replaced.
// Only a minimum size is checked here. Malformed contents show up when a dialog is created from
// them.
BOOL ZelccAddDialogTemplate(LPCSTR name, const void* dialogTemplate, DWORD size) {
  if (!name || !dialogTemplate || size < sizeof(DLGTEMPLATE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const BYTE*>(dialogTemplate);
  std::lock_guard<std::mutex> guard(T().lock);
  T().byName[TemplateKey(name)].assign(bytes, bytes + size);
  return TRUE;
}

// Records the result without destroying the window. For a modal dialog RunModal does that after
// its loop; a modeless one stays as it is until its owner destroys it.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto* st = IsWindow(dialog) ? StateOfDialog(dialog) : nullptr;
  if (!st) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  st->ended = true;
  st->result = result;
  if (st->modal) {
    // The owner is enabled first, so that the hide hands it the activation and the keyboard: the
    // owner still disabled, the dialog stayed active while hidden, and an owner on another thread
    // (a picker's page) got neither back.
    if (st->heldOwner && IsWindow(st->heldOwner)) EnableWindow(st->heldOwner, TRUE);
    st->heldOwner = nullptr;
    ShowWindow(dialog, SW_HIDE);
    PostMessageA(dialog, WM_NULL, 0, 0);  // wakes the modal loop
  }
  return TRUE;
}

// TRUE means the message has been dealt with, including by the translate and dispatch at the end,
// so the caller must not dispatch it again. FALSE is returned for windows outside the dialog.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
  if (!msg || !dialog || !IsWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  const UINT m = msg->message;
  if (m == WM_KEYDOWN || m == WM_CHAR || m == WM_SYSCHAR) {
    // The control is asked with the actual message, so it can claim single keys through
    // DLGC_WANTMESSAGE. A claimed message skips all navigation and is dispatched normally.
    const LRESULT code = msg->hwnd ? SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
    if (!(code & DLGC_WANTMESSAGE)) {
      if (m == WM_KEYDOWN) {
        switch (msg->wParam) {
          case VK_TAB: {
            if (code & DLGC_WANTTAB) break;
            const BOOL back = (GetKeyState(VK_SHIFT) & 0x8000) ? TRUE : FALSE;
            // Any window with controls gets a dialog's keyboard selection; one that is no dialog
            // has no default dialog procedure to move the focus for it.
            if (StateOfDialog(dialog)) {
              SendMessageA(dialog, WM_NEXTDLGCTL, static_cast<WPARAM>(back), 0);
            } else if (HWND next = GetNextDlgTabItem(dialog, GetFocus(), back)) {
              FocusControl(dialog, next);
            }
            return TRUE;
          }
          case VK_LEFT:
          case VK_UP:
          case VK_RIGHT:
          case VK_DOWN: {
            if (code & DLGC_WANTARROWS) break;
            // Left and up go back, right and down go forward, within the group and wrapping at its
            // ends. An automatic radio button is clicked on arrival, so selection follows the
            // focus.
            const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
            HWND next = GetNextDlgGroupItem(dialog, msg->hwnd, back);
            if (next && next != msg->hwnd) {
              FocusControl(dialog, next);
              const LRESULT nextCode = SendMessageA(next, WM_GETDLGCODE, 0, 0);
              if ((nextCode & DLGC_RADIOBUTTON) &&
                  (GetWindowLongA(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                SendMessageA(next, BM_CLICK, 0, 0);
            }
            return TRUE;
          }
          case VK_RETURN:
            PressDefault(dialog, GetFocus());
            return TRUE;
          case VK_ESCAPE: {
            HWND cancel = GetDlgItem(dialog, IDCANCEL);
            if (cancel && !IsWindowEnabled(cancel)) return TRUE;
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            return TRUE;
          }
          default:
            break;
        }
      } else if (m == WM_SYSCHAR || (m == WM_CHAR && !(code & DLGC_WANTCHARS))) {
        if (Mnemonic(dialog, msg->wParam)) return TRUE;
        // Enter, Escape and Tab belong to the dialog's keyboard handling, so their characters are
        // swallowed instead of reaching the control.
        if (m == WM_CHAR && (msg->wParam == '\r' || msg->wParam == 27 || msg->wParam == '\t')) return TRUE;
      }
    }
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

// Searches direct children only, not those nested inside a child page. With duplicate ids the
// first child in window order is found.
HWND GetDlgItem(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (static_cast<int>(GetWindowLongPtrA(child, GWLP_ID)) == id) return child;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  return static_cast<int>(GetWindowLongPtrA(window, GWLP_ID));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageA(item, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextA(item, text) : FALSE;
}

// A missing control leaves an empty string, so the caller's buffer is terminated in that case as
// well.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (text && maxCount > 0) text[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(SendMessageA(item, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The longest text is "-2147483648", 11 characters and a terminator, which fits in 16.
  char text[16];
  if (isSigned)
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  else
    std::snprintf(text, sizeof text, "%u", value);
  return SetDlgItemTextA(dialog, id, text);
}

// Accepts digits with spaces around them and, if signed, a leading minus; other text or an
// out-of-range value fails. Failure returns 0, which is also a valid value, so `translated` tells
// them apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  char text[64];
  if (translated) *translated = FALSE;
  if (!GetDlgItemTextA(dialog, id, text, sizeof text)) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (isSigned && *p == '-') {
    negative = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p++ - '0');
    // Checked after each digit, so v cannot overflow its 64 bits however long the text is. The
    // signed limit is 0x80000000 to admit -2147483648; the same magnitude without a minus is
    // refused further down.
    if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
  }
  while (*p == ' ') ++p;
  if (*p) return 0;
  if (isSigned && !negative && v > 0x7FFFFFFFull) return 0;
  if (translated) *translated = TRUE;
  // A negative value comes back as its 32-bit pattern: "-5" gives 0xFFFFFFFB, which the caller
  // casts to int.
  return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessageA(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

// Checks one id and unchecks the others in the inclusive range. Ids without a control are skipped,
// and a `check` outside the range leaves them all unchecked.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id) {
    HWND item = GetDlgItem(dialog, id);
    if (item) SendMessageA(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

// Finds the next usable WS_TABSTOP control, wrapping around. A null or unknown `control` starts
// from the first one, or from the last when going back. With no other candidate it returns
// `control` itself, which may be null.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  Controls(dialog, &all);
  if (all.empty()) return nullptr;
  const int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (all[static_cast<size_t>(i)] == control) at = i;
  // The last round, k = n, reaches the start again. The added n keeps the index positive: among 4
  // controls, going back from 0 gives (-1 % 4 + 4) % 4 = 3.
  for (int k = 1; k <= n; ++k) {
    int i;
    if (at < 0)
      i = previous ? n - k : k - 1;
    else
      i = ((previous ? at - k : at + k) % n + n) % n;
    HWND c = all[static_cast<size_t>(i)];
    if (Usable(c) && (GetWindowLongA(c, GWL_STYLE) & WS_TABSTOP)) return c;
  }
  return control;
}

// Steps within the group of `control`, passing over unusable members but ignoring WS_TABSTOP.
// Returns `control` when no other member is usable, and the first control when `control` is not in
// the list.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  Controls(dialog, &all);
  const int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (all[static_cast<size_t>(i)] == control) at = i;
  if (at < 0) return n ? all.front() : nullptr;
  // The group: from the nearest WS_GROUP item at or before the control to the next one.
  int first = at;
  while (first > 0 && !(GetWindowLongA(all[static_cast<size_t>(first)], GWL_STYLE) & WS_GROUP)) --first;
  int last = at;
  while (last + 1 < n && !(GetWindowLongA(all[static_cast<size_t>(last) + 1], GWL_STYLE) & WS_GROUP)) ++last;
  const int size = last - first + 1;
  for (int k = 1; k < size; ++k) {
    // The offset wraps inside the group: for a group at 2 to 4, going back from 2 gives offset (-1
    // % 3 + 3) % 3 = 2, so index 4.
    const int i = first + (((at - first) + (previous ? -k : k)) % size + size) % size;
    if (Usable(all[static_cast<size_t>(i)])) return all[static_cast<size_t>(i)];
  }
  return control;
}

// Converts in place, edge by edge with the same rounding as Create, so results line up with the
// template's controls. With base units 6 by 13, right = 50 becomes 75 and bottom = 14 becomes 23.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  auto* st = IsWindow(dialog) ? StateOfDialog(dialog) : nullptr;
  if (!st || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  rect->left = MulDiv(rect->left, st->units.cx, 4);
  rect->right = MulDiv(rect->right, st->units.cx, 4);
  rect->top = MulDiv(rect->top, st->units.cy, 8);
  rect->bottom = MulDiv(rect->bottom, st->units.cy, 8);
  return TRUE;
}

// Measures the stock GUI font, so the result does not fit a dialog whose template sets another
// font; MapDialogRect uses that dialog's own units. Width is in the low word, height in the high
// word.
LONG GetDialogBaseUnits() {
  const SIZE units = BaseUnits(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  return MAKELONG(units.cx, units.cy);
}
