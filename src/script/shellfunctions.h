// Global functions of "ZELCC" beside shell execution and the pickers: the path of a special
// folder, the colour picker (no dialog: the colour comes back as given) and docking a container's
// window at a screen edge as an app bar (windows/appbar.h).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include <string>

#include "browser/dispatchex.h"

// The path of a special folder by its shell folder id (CSIDL); the Windows (0x24) and system
// (0x25) folders, and the program files folders (0x26, 0x2B) from the registry when the shell has
// none. False when the id names no folder here.
bool ZELGetSpecialFolderPath(int folder, std::string* path);

// [0, path] or [2].
HRESULT ZELShellGetPath(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// The colour as an unsigned number.
HRESULT ZELShowColorPicker(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// (container, edge, size, attach): [0] once docked or undocked; [2] for no program window behind
// the container, or an undocking of a window that is not docked.
HRESULT ZELAppBarAttach(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
