// The common-control classes: registered by InitCommonControls(Ex) or at their first use.
#include <platform/commctrl.h>

#include <strings.h>

#include "ctl_internal.h"

namespace platform::ctl {

// Turns a table of class names, window procedures and styles into window classes.
// RegisterCommonClass registers the row whose name matches, ignoring case, while the two init
// functions look the named rows up and drop what they get back.
struct CommonClass {
  const char* name;
  WNDPROC proc;
  UINT style;
};

const CommonClass kCommon[] = {
    {WC_HEADERA, HeaderProc, 0},
    {WC_LISTVIEWA, ListViewProc, 0},
    {WC_TREEVIEWA, TreeViewProc, 0},
    {TOOLTIPS_CLASSA, ToolTipProc, CS_SAVEBITS},
    {PROGRESS_CLASSA, ProgressProc, CS_HREDRAW | CS_VREDRAW},
    {TRACKBAR_CLASSA, TrackBarProc, 0},
    {WC_TABCONTROLA, TabProc, CS_HREDRAW | CS_VREDRAW},
    {STATUSCLASSNAMEA, StatusProc, CS_HREDRAW | CS_VREDRAW},
};

bool RegisterCommonClass(const char* name) {
  for (const CommonClass& c : kCommon) {
    if (!c.name || strcasecmp(c.name, name) != 0) continue;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // CS_GLOBALCLASS lets the other modules of the process create these windows too, and without
    // CS_DBLCLKS the procedures would get no double-click messages.
    wc.style = c.style | CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = c.proc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = c.name;
    return RegisterClassExA(&wc) != 0;
  }
  return false;
}

}  // namespace platform::ctl

void InitCommonControls() {
  for (const auto& c : platform::ctl::kCommon) {
    WNDCLASSEXA wc{};
    if (c.name) GetClassInfoExA(nullptr, c.name, &wc);
  }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // A size other than this build's structure is refused. The requested class set isn't read, so a
  // valid call covers the whole table.
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  InitCommonControls();
  return TRUE;
}
