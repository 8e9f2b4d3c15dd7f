// The process clipboard (clipboard.h).
#include <platform/clipboard.h>
#include <platform/gdi.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "display_internal.h"

namespace {

// Holds the process's clipboard and serves the Win32 clipboard calls from it, swaps its text with
// the desktop's clipboard, and reads file names out of dropped blocks. A writer opens, empties to
// become owner, sets data and closes; the close hands changed text to the desktop. Opening, or
// asking whether a text format is available, first takes in newer desktop text. Entries, owner and
// opening thread sit in one shared state under one lock, which is let go before a message is sent
// to an owner window, since its handler may call back in.
struct ClipEntry {
  UINT format;
  HANDLE data;       // null: the owner renders it when asked
  bool made = false; // a text form made from another one
};

struct Clipboard {
  std::recursive_mutex lock;
  HWND openWindow = nullptr;
  // Zero means closed. This field, not openWindow, tells whether the clipboard is open, because a
  // caller may open it with a null window.
  DWORD openThread = 0;
  // Set by EmptyClipboard to the window that opened the clipboard, and cleared when desktop text
  // replaces the contents.
  HWND owner = nullptr;
  std::vector<ClipEntry> entries;
  std::map<UINT, std::string> names;  // registered formats seen by this process
  bool changed = false;               // set while open: the desktop hears of the text at the close
  // Text equal to this is neither taken nor given again, which keeps the same text from bouncing
  // between the two clipboards.
  std::string desktop;                // the desktop's text as we last gave or took it (UTF-8)
};

// Made on first use and never deleted, so calls made while the process shuts down still find it.
Clipboard& C() {
  static Clipboard* clipboard = new Clipboard;
  return *clipboard;
}

using Guard = std::lock_guard<std::recursive_mutex>;

bool IsOpenHere() {
  return C().openThread == GetCurrentThreadId();
}

// Bitmaps are GDI objects and need DeleteObject; other formats are released as global memory. A
// delayed entry has no handle to free.
void Free(const ClipEntry& e) {
  if (!e.data) return;
  if (e.format == CF_BITMAP)
    DeleteObject(e.data);
  else
    GlobalFree(e.data);
}

// The pointer leads into the entries vector, so it is good only until an entry is added or
// removed. Look the format up again after a render.
ClipEntry* Find(UINT format) {
  for (auto& e : C().entries)
    if (e.format == format) return &e;
  return nullptr;
}

bool IsText(UINT format) {
  return format == CF_TEXT || format == CF_UNICODETEXT || format == CF_OEMTEXT;
}

// The text forms that can be made: every one of the three when any is present.
bool CanMake(UINT format) {
  if (!IsText(format)) return false;
  // A delayed text entry counts too, so true does not promise that the owner will deliver the
  // data.
  for (auto& e : C().entries)
    if (IsText(e.format)) return true;
  return false;
}

// Reads a text block within its size, as UTF-16.
std::u16string ReadText(const ClipEntry& e) {
  std::u16string out;
  const SIZE_T size = GlobalSize(e.data);
  const void* p = GlobalLock(e.data);
  if (!p) return out;
  if (e.format == CF_UNICODETEXT) {
    const auto* w = static_cast<const WCHAR*>(p);
    // Whole units only: a 7-byte block gives 3. The scan stops at the first null or at the block's
    // end, so a missing terminator is harmless.
    const SIZE_T n = size / sizeof(WCHAR);
    SIZE_T len = 0;
    while (len < n && w[len]) ++len;
    out.assign(w, len);
  } else {
    const auto* a = static_cast<const char*>(p);
    SIZE_T len = 0;
    while (len < size && a[len]) ++len;
    if (len) {
      const UINT cp = e.format == CF_OEMTEXT ? CP_OEMCP : CP_ACP;
      // The first call only measures. The length passed leaves out the terminator, so the result
      // holds none either.
      const int n = MultiByteToWideChar(cp, 0, a, static_cast<int>(len), nullptr, 0);
      out.resize(static_cast<size_t>(std::max(n, 0)));
      if (n > 0) MultiByteToWideChar(cp, 0, a, static_cast<int>(len), out.data(), n);
    }
  }
  GlobalUnlock(e.data);
  return out;
}

// Returns a new null-terminated block that the caller must free or store, or null when allocation
// fails. "Hi" takes 6 bytes as CF_UNICODETEXT.
HGLOBAL MakeText(UINT format, const std::u16string& text) {
  if (format == CF_UNICODETEXT) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
    if (!g) return nullptr;
    auto* p = static_cast<WCHAR*>(GlobalLock(g));
    std::memcpy(p, text.data(), text.size() * sizeof(WCHAR));
    p[text.size()] = 0;
    GlobalUnlock(g);
    return g;
  }
  const UINT cp = format == CF_OEMTEXT ? CP_OEMCP : CP_ACP;
  // A conversion of zero length counts as an error in Win32, so empty text skips it and becomes a
  // block with just the terminator.
  const int n = text.empty()
                    ? 0
                    : WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                          nullptr);
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(std::max(n, 0)) + 1);
  if (!g) return nullptr;
  auto* p = static_cast<char*>(GlobalLock(g));
  if (n > 0) WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), p, n, nullptr, nullptr);
  p[std::max(n, 0)] = '\0';
  GlobalUnlock(g);
  return g;
}

// Asks the owner to render a delayed format (outside the lock: the owner may set data).
void Render(UINT format) {
  HWND owner;
  {
    Guard guard(C().lock);
    owner = C().owner;
  }
  // SendMessageA returns once the window has handled the message, so callers can look for the data
  // straight afterwards.
  if (owner && IsWindow(owner)) SendMessageA(owner, WM_RENDERFORMAT, format, 0);
}

std::string Utf8Of(const std::u16string& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string Utf16Of(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(n, 0)), u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Text that another program put on the desktop's clipboard since replaces ours (the formats that
// stay in this process go with it). Never with the lock held: the screen's thread answers.
void TakeDesktopText() {
  auto& display = platform::wm::Display();
  if (!display.OnScreen()) return;
  std::string text;
  if (!display.ClipboardText(&text)) return;
  HWND oldOwner;
  std::vector<ClipEntry> gone;
  {
    Guard guard(C().lock);
    // An open clipboard is left alone, so its contents do not change under the thread that has it
    // open.
    if (text == C().desktop || C().openThread) return;
    // Built before the state is touched: if allocation fails, the old entries and owner stay as
    // they were.
    HGLOBAL block = MakeText(CF_UNICODETEXT, Utf16Of(text));
    if (!block) return;
    C().desktop = text;
    oldOwner = C().owner;
    // The old entries move to a local list, to be freed after the lock is released and the old
    // owner has been told.
    gone.swap(C().entries);
    C().owner = nullptr;
    C().entries.push_back({CF_UNICODETEXT, block, false});
  }
  if (oldOwner && IsWindow(oldOwner)) SendMessageA(oldOwner, WM_DESTROYCLIPBOARD, 0, 0);
  for (auto& e : gone) Free(e);
}

// Our text goes to the desktop's clipboard when a change is closed (delayed text rendered first).
void GiveDesktopText() {
  auto& display = platform::wm::Display();
  if (!display.OnScreen()) return;
  UINT from = 0;
  bool delayed = false;
  {
    Guard guard(C().lock);
    for (auto& e : C().entries)
      if (IsText(e.format) && !e.made) {
        from = e.format;
        delayed = !e.data;
        break;
      }
  }
  if (!from) return;
  if (delayed) Render(from);
  std::string text;
  {
    Guard guard(C().lock);
    // Looked up afresh, because a render may have changed the entries; an owner that supplied
    // nothing leaves the desktop's text as it is.
    const ClipEntry* e = Find(from);
    if (!e || !e->data) return;
    text = Utf8Of(ReadText(*e));
    if (text == C().desktop) return;
    C().desktop = text;
  }
  display.SetClipboardText(text);
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  TakeDesktopText();
  Guard guard(C().lock);
  auto& c = C();
  // The same thread may open again with the same window; another thread or window is refused.
  // Opens are not counted, so one close ends them all.
  if (c.openThread && (c.openThread != GetCurrentThreadId() || c.openWindow != owner)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.openThread = GetCurrentThreadId();
  c.openWindow = owner;
  // Drops a mark left by an owner that rendered after an earlier close.
  c.changed = false;
  return TRUE;
}

BOOL CloseClipboard() {
  bool changed;
  {
    Guard guard(C().lock);
    if (!IsOpenHere()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    C().openThread = 0;
    C().openWindow = nullptr;
    changed = C().changed;
    C().changed = false;
  }
  // Runs with the clipboard already closed and the lock released, since it may message the owner
  // to render delayed text.
  if (changed) GiveDesktopText();
  return TRUE;
}

BOOL EmptyClipboard() {
  HWND oldOwner;
  std::vector<ClipEntry> gone;
  {
    Guard guard(C().lock);
    if (!IsOpenHere()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    oldOwner = C().owner;
    gone.swap(C().entries);
    // Opening with a null window leaves no owner here, and then nobody can be asked to render a
    // delayed format.
    C().owner = C().openWindow;
    C().changed = true;
  }
  if (oldOwner && oldOwner != C().owner && IsWindow(oldOwner)) SendMessageA(oldOwner, WM_DESTROYCLIPBOARD, 0, 0);
  for (auto& e : gone) Free(e);
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  Guard guard(C().lock);
  // Besides the thread that has the clipboard open, the owner's thread may set real data at any
  // time. That is how it answers a render request after the close.
  if (!IsOpenHere() && !(data && C().owner && GetWindowThreadProcessId(C().owner, nullptr) == GetCurrentThreadId())) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (format == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  C().changed = true;
  if (ClipEntry* e = Find(format)) {
    // Setting the same handle again must not free it, as the entry goes on using it.
    if (e->data != data) Free(*e);
    e->data = data;
    e->made = false;
  } else {
    C().entries.push_back({format, data, false});
  }
  // Text forms made from an older text go: they would no longer match.
  if (IsText(format)) {
    auto& list = C().entries;
    for (auto it = list.begin(); it != list.end();) {
      // Setting CF_TEXT anew drops a made CF_UNICODETEXT, which is made again on request. A text
      // form set by a program itself stays.
      if (it->made && it->format != format) {
        Free(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  return data;
}

// The returned handle still belongs to the clipboard, which frees it when the entry is replaced or
// emptied, so callers must not free it.
HANDLE GetClipboardData(UINT format) {
  {
    Guard guard(C().lock);
    if (!IsOpenHere()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    ClipEntry* e = Find(format);
    if (e && e->data) return e->data;
    if (!e && !CanMake(format)) return nullptr;
  }
  if (ClipEntry* e = Find(format); e && !e->data) {
    Render(format);
    Guard guard(C().lock);
    e = Find(format);
    return e ? e->data : nullptr;
  }
  // Make the text form from the first text present, rendering it first when delayed.
  UINT from = 0;
  bool delayed = false;
  {
    Guard guard(C().lock);
    // Only text that was set, not made, serves as the source, so losses from one code page
    // conversion do not pile up in the next.
    for (auto& e : C().entries)
      if (IsText(e.format) && !e.made) {
        from = e.format;
        delayed = !e.data;
        break;
      }
  }
  if (delayed) Render(from);
  Guard guard(C().lock);
  ClipEntry* src = Find(from);
  if (!src || !src->data) return nullptr;
  HGLOBAL made = MakeText(format, ReadText(*src));
  if (!made) return nullptr;
  // Stored so that the clipboard owns the block and later requests get the same handle.
  C().entries.push_back({format, made, true});
  return made;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  // Only text is exchanged with the desktop, so other formats need no look at it.
  if (IsText(format)) TakeDesktopText();
  Guard guard(C().lock);
  return Find(format) || CanMake(format) ? TRUE : FALSE;
}

UINT EnumClipboardFormats(UINT format) {
  Guard guard(C().lock);
  if (!IsOpenHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  std::vector<UINT> all;
  for (auto& e : C().entries) all.push_back(e.format);
  // Formats that could be made follow the stored ones. With only CF_UNICODETEXT stored, the walk
  // gives CF_UNICODETEXT, CF_TEXT, CF_OEMTEXT, then 0.
  for (UINT t : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT})
    if (CanMake(t) && std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
  // Zero is returned both at the end and on failure; the cleared error lets the caller tell them
  // apart.
  SetLastError(ERROR_SUCCESS);
  if (format == 0) return all.empty() ? 0 : all.front();
  auto it = std::find(all.begin(), all.end(), format);
  return it == all.end() || it + 1 == all.end() ? 0 : *(it + 1);
}

int CountClipboardFormats() {
  Guard guard(C().lock);
  int n = static_cast<int>(C().entries.size());
  // Counts the same formats that EnumClipboardFormats lists: a lone CF_TEXT entry gives 3.
  for (UINT t : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT})
    if (!Find(t) && CanMake(t)) ++n;
  return n;
}

UINT RegisterClipboardFormatA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT format = RegisterWindowMessageA(name);
  if (format) {
    Guard guard(C().lock);
    // Kept because GetClipboardFormatNameA looks only in this map, so predefined formats such as
    // CF_TEXT have no name there.
    C().names[format] = name;
  }
  return format;
}

int GetClipboardFormatNameA(UINT format, LPSTR name, int maxCount) {
  Guard guard(C().lock);
  auto it = C().names.find(format);
  if (it == C().names.end() || !name || maxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Leaves room for the terminator: a 10-character name with maxCount 4 copies 3 characters and
  // returns 3.
  const int n = std::min<int>(static_cast<int>(it->second.size()), maxCount - 1);
  std::memcpy(name, it->second.data(), static_cast<size_t>(n));
  name[n] = '\0';
  return n;
}

HWND GetClipboardOwner() {
  Guard guard(C().lock);
  return C().owner;
}

HWND GetOpenClipboardWindow() {
  Guard guard(C().lock);
  return C().openThread ? C().openWindow : nullptr;
}

namespace {

// The names of a CF_HDROP block, read within its size.
std::vector<std::string> DropNames(HDROP drop, POINT* point) {
  std::vector<std::string> names;
  HGLOBAL g = reinterpret_cast<HGLOBAL>(drop);
  const SIZE_T size = GlobalSize(g);
  const auto* base = static_cast<const BYTE*>(GlobalLock(g));
  if (!base) return names;
  DROPFILES head{};
  if (size >= sizeof head) {
    std::memcpy(&head, base, sizeof head);
    if (point) *point = head.pt;
    SIZE_T at = head.pFiles;
    while (at < size) {
      if (head.fWide) {
        std::u16string w;
        while (at + 1 < size) {
          WCHAR ch;
          // Copied bytewise because the names may start at an odd offset.
          std::memcpy(&ch, base + at, sizeof ch);
          at += 2;
          if (!ch) break;
          w += ch;
        }
        // An empty name ends the list. It also ends the loop when a single byte is left over,
        // which the inner loop cannot read.
        if (w.empty()) break;
        const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                                          nullptr);
        std::string a(static_cast<size_t>(std::max(n, 0)), '\0');
        if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), a.data(), n, nullptr, nullptr);
        names.push_back(a);
      } else {
        std::string a;
        while (at < size && base[at]) a += static_cast<char>(base[at++]);
        ++at;
        if (a.empty()) break;
        names.push_back(a);
      }
    }
  }
  GlobalUnlock(g);
  return names;
}

}  // namespace

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size) {
  const std::vector<std::string> names = DropNames(drop, nullptr);
  if (index == 0xFFFFFFFF) return static_cast<UINT>(names.size());
  if (index >= names.size()) return 0;
  const std::string& name = names[index];
  // Without a buffer the answer is the length, not counting the terminator, so callers must
  // allocate one more.
  if (!file) return static_cast<UINT>(name.size());
  if (size == 0) return 0;
  const UINT n = std::min<UINT>(static_cast<UINT>(name.size()), size - 1);
  std::memcpy(file, name.data(), n);
  file[n] = '\0';
  return n;
}

BOOL DragQueryPoint(HDROP drop, LPPOINT point) {
  POINT p{0, 0};
  HGLOBAL g = reinterpret_cast<HGLOBAL>(drop);
  if (GlobalSize(g) < sizeof(DROPFILES)) return FALSE;
  DropNames(drop, &p);
  if (point) *point = p;
  const auto* head = static_cast<const DROPFILES*>(GlobalLock(g));
  // True when the drop point lies in the client area; fNC marks a point outside it.
  const BOOL client = head && !head->fNC;
  GlobalUnlock(g);
  return client;
}

// Frees the whole block, so the handle must not be queried afterwards.
void DragFinish(HDROP drop) {
  GlobalFree(reinterpret_cast<HGLOBAL>(drop));
}
