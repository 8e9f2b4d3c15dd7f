// Child control subclassing and skins for windows.
#include "windows/subclass.h"

#include <platform/controls.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "package/classfiles.h"
#include "paint/skinhelpers.h"
#include "paint/skinreader.h"
#include "windows/containerproc.h"

namespace {

constexpr UINT kTabControlId = 2001;
constexpr DWORD kClipBoth = WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr DWORD kStaticTypeMask = 0xFF;
constexpr DWORD kStaticOwnerDrawNotify = 0x10D;  // SS_OWNERDRAW | SS_NOTIFY
constexpr DWORD kButtonOwnerDraw = 0xB;
constexpr DWORD kTabMultiline = 0x200;

// Static types the program leaves to the control: icon, frames, bitmap, etched frame.
bool KeepsStaticType(DWORD type) {
  for (DWORD kept : {3u, 7u, 8u, 9u, 14u, 18u})
    if (type == kept) return true;
  return false;
}

bool ClassIs(const char* name, const char* expected) {
  return !strcasecmp(name, expected);
}

}  // namespace

// Restyles the control first, then gives it its block and puts the container procedure in front.
// The styles come first because the presence of a block is the sign that a control was already
// taken.
BOOL CALLBACK ZELEnumChildControlsProc(HWND window, LPARAM) {
  DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  if (!(style & WS_CHILD)) return FALSE;
  char name[129] = "";
  GetClassNameA(window, name, sizeof name);
  // A control with a block was taken earlier; leaving here keeps its style and procedure from
  // being changed a second time, and TRUE lets the enumeration go on.
  if (ZELWindowParamBlockFind(window)) return TRUE;
  if (ClassIs(name, "STATIC")) {
    const DWORD type = style & kStaticTypeMask;
    // Bit 2 is cleared before the OR because it is not part of 0xD: SS_RIGHT (2) would otherwise
    // give 2 | 0xD = 0xF, another static type, instead of 0xD.
    if (!KeepsStaticType(type)) style = (style & ~kStaticTypeMask) | (type & ~2u) | kStaticOwnerDrawNotify;
  } else if (ClassIs(name, "SYSTABCONTROL32")) {
    if (static_cast<UINT>(GetDlgCtrlID(window)) != kTabControlId) return FALSE;
    style &= ~kTabMultiline;
  } else if (ClassIs(name, "BUTTON")) {
    style |= kButtonOwnerDraw;
  } else if (ClassIs(name, "EDIT")) {
    SetPropA(window, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
    HWND parent = GetParentWindowExt(window);
    char parentClass[129] = "";
    if (parent) GetClassNameA(parent, parentClass, sizeof parentClass);
    if (ClassIs(parentClass, "COMBOBOX")) SetPropA(parent, "EMBEDEDIT", window);
  }
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style | kClipBoth));
  // Without a block the container procedure is not installed; the enumeration still goes on to the
  // next control.
  if (!ZELWindowParamBlockGet(window)) return TRUE;
  ZELContainerSubclass(window);
  // Windows applies changed frame styles only with a SetWindowPos that carries SWP_FRAMECHANGED.
  SetWindowPosExt(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  return TRUE;
}

BOOL ZELSubclassChildControl(HWND window) {
  return ZELEnumChildControlsProc(window, 0);
}

// The subclassing result is ignored on purpose of the flow: a top-level window answers FALSE
// there, yet it gets its skin below when it has a block.
BOOL ZELSetWindowSkin(HWND window, const ZELSkinPtr& skin) {
  ZELEnumChildControlsProc(window, 0);
  if (ZELWINDOWPARAM* block = ZELWindowParamBlockFind(window)) {
    block->skin = skin;
    if (block->record.IsSet()) {
      block->record->skin = skin;
      if (block->record->container.IsSet()) block->record->container->skin = skin;
    }
    if (skin.IsSet()) SKINLoadAllImages(skin.get());
    RemovePropA(window, "PAINTING::NO");
    RemovePropA(window, "PAINTING::DEFAULT");
  }
  return TRUE;
}

ZELSkinPtr ZELSkinCreateForWindow(const char* name, HWND window) {
  if (!name || !*name) return ZELSkinPtr();
  std::string key = name;
  // The search starts at the second character, so a leading "#" is no separator:
  // "#messagebox.button" stays the whole key, while "file#name" becomes the normalised file
  // followed by "#name".
  if (const char* hash = strchr(name + 1, '#')) {
    // The part before "#" names the class file, read for the window's owner.
    const std::string file(name, static_cast<size_t>(hash - name));
    std::string normalised;
    if (!ZELPreprocessScript(window, file.c_str(), static_cast<DWORD>(-1), &normalised)) return ZELSkinPtr();
    key = normalised + hash;
  }
  // The skin found is shared by class; the window gets a copy, so that its own state changes stay
  // out of the class's skin.
  const ZELSkinPtr found = SKINFindSkin(key);
  return found.IsSet() ? ZELSkinCloneForWindow(window, found) : ZELSkinPtr();
}

ZELSkinPtr ZELSkinCloneForWindow(HWND window, const ZELSkinPtr& skin) {
  ZELSkinPtr clone;
  if (!skin.IsSet()) return clone;
  LockedSkinCreate(&clone);
  ZELSkinCopyInto(clone.get(), skin.get());
  clone->source.window = window;
  return clone;
}

// Both cache locks are held for the whole copy and released in reverse order, so content and
// origin are copied together.
BOOL ZELSkinCopyInto(ZELBASESKIN* target, ZELBASESKIN* source) {
  LockRecord(&source->cacheLock);
  LockRecord(&target->cacheLock);
  SKINCopyContents(source, target);
  // Where the skin was read from, so that the copy can read its state sets too; the class record
  // keeps the description alive.
  SkinSource& to = target->source;
  const SkinSource& from = source->source;
  to.ownerKey = from.ownerKey;
  to.isPublic = from.isPublic;
  to.className = from.className;
  to.sourcePath = from.sourcePath;
  to.parent = from.parent;
  to.base = from.base;
  to.classRecord = from.classRecord;
  // A description the source owns is not taken over, since it may end with the source; a borrowed
  // one is shared. With ownsDescription 0 the target does not claim it either.
  to.description = from.ownsDescription ? nullptr : from.description;
  to.ownsDescription = 0;
  UnlockRecord(&target->cacheLock);
  UnlockRecord(&source->cacheLock);
  return TRUE;
}
