/*
 * Provides three unrelated script functions: folder paths, a colour passed straight through, and
 * docking a window as an app bar. The path lookup is also callable from C++ and asks the shell
 * first, with its own fallbacks for a few folders. Docking goes from the script's container to its
 * window, then to the window's bar record, and hands that record to the app bar code.
 */
#include "script/shellfunctions.h"

#include <platform/files.h>
#include <platform/registry.h>
#include <platform/shell.h>

#include "base/appbar.h"
#include "base/tempnames.h"
#include "browser/basecontainer.h"
#include "browser/ibcobject.h"
#include "script/arguments_internal.h"
#include "windows/appbar.h"

namespace {

constexpr int kWindowsFolder = 0x24;  // CSIDL_WINDOWS
constexpr int kSystemFolder = 0x25;   // CSIDL_SYSTEM
// The special-folder kinds of the program files folders (registry "ProgramFilesDir", "CommonFilesDir").
constexpr int kProgramFilesKind = 1;
constexpr int kCommonFilesKind = 2;

}  // namespace

bool ZELGetSpecialFolderPath(int folder, std::string* path) {
  char text[MAX_PATH + 1] = {};
  // FALSE asks the shell not to create a missing folder. An empty path counts as not found, so the
  // fallbacks still get their turn.
  bool found = SHGetSpecialFolderPathA(nullptr, text, folder, FALSE) && *text;
  if (!found) {
    switch (folder) {
      case kWindowsFolder:
        found = GetWindowsDirectoryA(text, MAX_PATH) > 0;
        break;
      case kSystemFolder:
        found = GetSystemDirectoryA(text, MAX_PATH) > 0;
        break;
      case CSIDL_PROGRAM_FILES:
        found = GetSpecialFolder(kProgramFilesKind, text);
        break;
      case CSIDL_PROGRAM_FILES_COMMON:
        found = GetSpecialFolder(kCommonFilesKind, text);
        break;
      default:
        break;
    }
  }
  // The caller's string is left untouched when neither the shell nor a fallback found the folder.
  if (found) *path = text;
  return found && *text;
}

HRESULT ZELShellGetPath(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  std::string path;
  if (ZELGetSpecialFolderPath(static_cast<int>(ZELArgumentInt(params, 0)), &path))
    JSArrayPushString(answer.Succeed(), path.c_str());
  return answer.Out(result);
}

HRESULT ZELShowColorPicker(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  if (result) VariantFromUInt(result, static_cast<ULONG>(ZELArgumentInt(params, 0)));
  return S_OK;
}

HRESULT ZELAppBarAttach(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  ZELContainerPtr container;
  if (VARIANT* value = ZELArgument(params, 0)) ZELBaseContainerFromVariant(&container, *value);
  ZELWindowPtr record = container.IsSet() ? ZELGetWindowParam(container->window) : ZELWindowPtr();
  // A container that could not be resolved, or one without a window, ends the call before any app
  // bar state is touched.
  if (!record.IsSet() || !record->window) return answer.Out(result);
  HWND window = record->window;
  const VARIANT* attach = ZELArgument(params, 3);
  ZELAPPBAR* bar = ZELAppBarFromWindow(window);
  // A missing fourth argument counts as false and therefore means undocking.
  if (attach && VariantToBool(*attach)) {
    const LONG edge = ZELArgumentInt(params, 1);
    // There are three cases: no bar yet creates one, another edge unregisters the old bar first,
    // and the same edge goes straight on, so that only its size changes.
    if (!bar) {
      bar = ZELAppBarCreate();
    } else if (bar->edge.load() != edge) {
      // Another edge: the shell forgets the old strip before the bar is docked anew.
      UnregisterAppBarWindow(bar);
    }
    // The record must be complete before ZELAppBarSet, which receives nothing but the record and
    // the direction.
    bar->window = window;
    bar->edge = edge;
    bar->size = ZELArgumentInt(params, 2);
    ZELAppBarSet(TRUE, bar);
    answer.Succeed();
  } else if (bar) {
    ZELAppBarSet(FALSE, bar);
    answer.Succeed();
  }
  // The window's property holds the record while docked; this reference was ours.
  ZELAppBarRelease(bar);
  return answer.Out(result);
}
