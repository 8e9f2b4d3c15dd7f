// Skin states, background brushes, file icons and the child placement walk.
#include "windows/skinstate.h"

#include <platform/controls.h>
#include <platform/display.h>
#include <platform/files.h>
#include <platform/process.h>
#include <platform/resources.h>
#include <platform/shell.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/fileext.h"
#include "base/imagerecords.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "paint/drawing.h"
#include "paint/skindraw.h"
#include "paint/skinreader.h"

namespace {

constexpr char kBackgroundBrush[] = "BACKGROUNDBRUSH";
constexpr char kHandCursor[] = "HANDCURSOR";
constexpr char kDialogClass[] = "#32770";

// The comparison is exact, so "Focus" is not a flag state and would be read as a named state set
// of the skin.
bool IsFlagState(const char* name) {
  return !strcmp(name, "default") || !strcmp(name, "focus") || !strcmp(name, "disabled");
}

}  // namespace

// The name, the named state's data and the cache size change together under the cache lock, which
// painting holds too, so a paint sees either the old state or the new one, not a mix. The three
// flag states leave the name empty, and with an empty name the control's own flags decide the
// state.
BOOL ZELSkinSetState(ZELBASESKIN* skin, const char* name) {
  if (!skin || !name || skin->stateName == name) return FALSE;
  {
    LockRecord(&skin->cacheLock);
    if (IsFlagState(name)) {
      skin->stateName.clear();
    } else {
      skin->stateName = name;
      SKINReadStateSet(skin, name, &skin->namedState);
    }
    // The pieces prepared for the old state go; the next paint prepares them again.
    skin->cacheSize = SkinCacheSize{};
    skin->frame.rebuildMask = 1;
    UnlockRecord(&skin->cacheLock);
  }
  HWND window = skin->source.window;
  // Posted after the lock is released, so the layout runs later from the window's own message loop
  // and not inside this call.
  if (window && IsWindow(window) && !(GetWindowLongA(window, GWL_STYLE) & WS_CHILD))
    PostMessageA(window, WM_SIZE, 0, 0);
  return TRUE;
}

// The window property owns the brush. The returned handle is only lent: the caller must not delete
// it, and it is good until the next call for this window, which deletes it first.
HBRUSH ZELWindowUpdateBackgroundBrush(HWND window, HDC dc, DWORD stateFlags) {
  if (HANDLE old = GetPropExt(window, kBackgroundBrush)) {
    // GDI does not delete a brush while it is selected into a DC, so the stock brush takes its
    // place first.
    if (dc) SelectObject(dc, GetStockObject(NULL_BRUSH));
    DeleteIconOrBitmap(old);
    RemovePropA(window, kBackgroundBrush);
  }
  if (stateFlags == ZELBRUSH_RELEASE) return nullptr;
  ZELSkinPtr skin;
  // A skin without layers has no colours to give.
  if (!ZELGetWindowSkin(window, &skin) || !SKINHasLayers(skin)) return nullptr;
  const SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin.get(), skin->flags);
  const int layer = state->listedCount > 0 ? state->listed[0] : 0;
  // The high word is dropped: flags of 0x00010002 give index 2.
  const int index = static_cast<int>(stateFlags & 0xFFFF);
  const DWORD fore = SKINGetForeColor(layer, skin.get(), index);
  const DWORD back = SKINGetBackColor(skin.get(), layer, index);
  if (dc) {
    SetTextColorExt(fore, dc);
    SetBkColorExt(back, dc);
  }
  HBRUSH brush = CreateAlphaBrush(dc, back);
  SetPropA(window, kBackgroundBrush, brush);
  return brush;
}

BOOL ZELWindowReleaseSkinResources(HWND window) {
  if (!IsWindow(window)) return FALSE;
  const ZELWindowPtr record = ZELGetWindowParam(window);
  // A child gets its program window's record here, so without the handle comparison the end of one
  // child would delete the fonts its siblings still use.
  if (record.IsSet() && record->window == window) {
    for (HFONT* font : {&record->font, &record->secondFont}) {
      // The field is emptied before the font is deleted, so the record does not hold a dead handle
      // at any point.
      HFONT old = *font;
      *font = nullptr;
      if (old) DeleteIconOrBitmap(old);
    }
  }
  SetWindowRgn(window, nullptr, FALSE);
  return TRUE;
}

BOOL ZELWindowSetModuleIcons(HWND window) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return TRUE;
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, sizeof path);
  const std::string exact = path;  // (the file system tells capitals apart)
  for (char* c = path; *c; ++c) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  // The record made both pictures with it: give them their handles. The executable's own icons
  // first (here its name has no ".exe" that would tell ZELLoadFileIcon it holds them).
  HICON big = nullptr, small = nullptr;
  // Each call asks for one size and passes null for the other, so no unwanted icon is created that
  // would have to be destroyed.
  ExtractIconExA(exact.c_str(), 0, &big, nullptr, 1);
  ExtractIconExA(exact.c_str(), 0, nullptr, &small, 1);
  ZELBitmapSetHandle(record->bigIcon.get(), big ? big : ZELLoadFileIcon(2, path));
  ZELBitmapSetHandle(record->smallIcon.get(), small ? small : ZELLoadFileIcon(1, path));
  // WM_SETICON does not hand the icon over to the window. The handles stay with the record and
  // must live as long as the window shows them.
  SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(record->bigIcon->handle));
  SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(record->smallIcon->handle));
  return TRUE;
}

HICON ZELLoadFileIcon(int size, const char* path) {
  if (!path) return nullptr;
  const char* dot = strrchr(path, '.');
  if (!dot) return nullptr;
  const bool small = size == 1;
  if (!strcasecmp(dot, ".exe") || !strcasecmp(dot, ".dll") || !strcasecmp(dot, ".ico")) {
    HICON icon = nullptr;
    // A null array skips that size. The icon stays null when the file holds none.
    ExtractIconExA(path, 0, small ? nullptr : &icon, small ? &icon : nullptr, 1);
    return icon;
  }
  // A "zel:" prefix is cut for the folder test alone: "zel:skins/a.txt" tests "skins/a.txt".
  const char* folder = strncasecmp(path, "zel:", 4) ? path : path + 4;
  // The shell is told below to treat the name as a normal file without looking at the disk, so a
  // folder such as "docs.old" would get a file icon if it were not sorted out here.
  if (DirectoryExistsExt(folder)) return nullptr;
  SHFILEINFOA info{};
  const UINT flags = SHGFI_ICON | SHGFI_USEFILEATTRIBUTES | (small ? SHGFI_SMALLICON : 0);
  if (!SHGetFileInfoA(path, FILE_ATTRIBUTE_NORMAL, &info, sizeof info, flags)) return nullptr;
  return info.hIcon;
}

BOOL ZELSetHandCursor(HWND window) {
  if (!ZELGetWindowParam(window).IsSet()) return FALSE;
  // The value is a plain mark and not a pointer, so nothing has to be freed when the property
  // goes.
  SetPropA(window, kHandCursor, reinterpret_cast<HANDLE>(1));
  return TRUE;
}

BOOL CALLBACK ZELSkinChildPlacementProc(HWND child, LPARAM envelope) {
  ZELSkinPtr skin;
  skin.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(envelope));
  // Without a skin there are no margins to apply, yet the walk goes on.
  if (!skin.IsSet()) return TRUE;
  char name[129] = "";
  GetClassNameA(child, name, sizeof name);
  if (!strcasecmp(name, kDialogClass)) return FALSE;
  HWND top = GetTopLevelWindowExt(child);
  if (top && GetDlgItem(top, kBrowserHostId)) return TRUE;
  HWND parent = GetParentWindowExt(child);
  // Only direct children of a top-level window are handled; deeper ones, which the enumeration
  // also visits, are passed over.
  if (parent && !(GetWindowLongA(parent, GWL_STYLE) & WS_CHILD)) {
    // The content rectangle is computed as the fit asks, but the child keeps its place and size:
    // only its frame is recomputed.
    RECT rect{};
    GetWindowRect(child, &rect);
    MapRectToWindow(&rect, parent);
    DeflateRectByMargins(&rect, &skin->frame.work.rect);
    SetWindowPosExt(child, nullptr, rect.left, rect.top, rect.right, rect.bottom,
                    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOSENDCHANGING);
  }
  return TRUE;
}
