// Special folders of the shell, mapped onto the XDG folders of the host:
//   desktop (0, 16, 25)            XDG_DESKTOP_DIR, else ~/Desktop
//   documents (5), common (46)     XDG_DOCUMENTS_DIR, else ~/Documents
//   music (13), common (53)        XDG_MUSIC_DIR, else ~/Music
//   videos (14), common (55)       XDG_VIDEOS_DIR, else ~/Videos
//   pictures (39), common (54)     XDG_PICTURES_DIR, else ~/Pictures
//   application data (26)          $XDG_CONFIG_HOME, else ~/.config
//   local application data (28)    $XDG_DATA_HOME, else ~/.local/share
//   common application data (35)   $ZELCC_HOME/common (default ~/.local/share/zelcc/common)
//   start menu, programs (11, 2)   $XDG_DATA_HOME/applications
//   common ones (22, 23)           /usr/share/applications
//   program files (38), common (43) $ZELCC_HOME/programs, $ZELCC_HOME/programs/common
//   templates (21)                 XDG_TEMPLATES_DIR, else ~/Templates
// The XDG_*_DIR names are read from the environment, then from $XDG_CONFIG_HOME/user-dirs.dirs.
// Paths are answered in the system's form (files.h). Other folders fail with E_INVALIDARG.
// Stands on files.h and the environment.
#pragma once

#include <platform/types.h>

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTMENU 0x000b
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_TEMPLATES 0x0015
#define CSIDL_COMMON_STARTMENU 0x0016
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROGRAM_FILES_COMMON 0x002b
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_COMMON_MUSIC 0x0035
#define CSIDL_COMMON_PICTURES 0x0036
#define CSIDL_COMMON_VIDEO 0x0037
#define CSIDL_FLAG_CREATE 0x8000

#define SHGFP_TYPE_CURRENT 0

// `path` receives up to MAX_PATH characters. With CSIDL_FLAG_CREATE the folder is made.
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create);
// Removes "." and ".." elements of a path (".." never climbs above the drive, the leading "\" or
// the server of a "\\server" path) into `out` (MAX_PATH); FALSE when it does not fit.
BOOL PathCanonicalizeA(LPSTR out, LPCSTR path);

// A byte count as the shell shows it: "532 bytes" below 1,024, otherwise three significant digits
// (cut, not rounded) of the largest unit that keeps the number below 1,024: "1.30 KB", "22.9 KB",
// "2.28 MB", then GB, TB, PB, EB. The buffer, or null when it cannot hold the text.
LPSTR StrFormatByteSize64A(LONGLONG size, LPSTR buffer, UINT capacity);

// File information by name: the type from shared-mime-info's globs (by extension; the file need
// not exist with SHGFI_USEFILEATTRIBUTES), its type name from the type's description, and an icon
// drawn from our own system pictures for the type's kind (folder, program, text, image, audio,
// video, other document). The icon belongs to the caller (DestroyIcon). Non-zero on success, 0
// for a path that does not exist without SHGFI_USEFILEATTRIBUTES.
#define SHGFI_LARGEICON 0x000000000
#define SHGFI_SMALLICON 0x000000001
#define SHGFI_USEFILEATTRIBUTES 0x000000010
#define SHGFI_ICON 0x000000100
#define SHGFI_DISPLAYNAME 0x000000200
#define SHGFI_TYPENAME 0x000000400

struct SHFILEINFOA {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  CHAR szDisplayName[MAX_PATH];
  CHAR szTypeName[80];
};

DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD fileAttributes, SHFILEINFOA* info, UINT infoSize, UINT flags);

// Shell execution. Verb "open" (or none) on a URL ("http:", "https:", "mailto:", "ftp:", "file:",
// "www.") or a document hands the file to xdg-open as its one argument, never through a shell;
// a program file, or a bare program name found on the PATH, runs as CreateProcessA would start
// it, with the parameters split into its argument vector. "edit" hands documents and programs
// alike to xdg-open; "explore" hands it a folder (anything else: ERROR_NO_ASSOCIATION); "runas"
// is "open" for a process that runs as the administrator and fails with ERROR_NOT_SUPPORTED
// otherwise. Without xdg-open documents, folders and URLs fail with ERROR_NO_ASSOCIATION; a
// missing file with ERROR_FILE_NOT_FOUND. Other verbs fail with ERROR_NOT_SUPPORTED. With
// SEE_MASK_NOCLOSEPROCESS hProcess receives the child's handle, which waits and reports its exit
// code; other mask bits change nothing. Stands on process.h.
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_NO_UI 0x00000400

#define SE_ERR_FNF 2
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_NOASSOC 31
#define ERROR_NO_ASSOCIATION 1155L

struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIconOrMonitor;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOA = SHELLEXECUTEINFOA*;

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

// ---- Shell links ---------------------------------------------------------------------------------
// The shell link object (CLSID_ShellLink, made by CoCreateInstance) reads and writes shortcut files
// in the platform's documented .lnk format: the 76-byte header (flags, icon index, show command, hot
// key), a LinkInfo block with the target's local base path (ANSI and, when the file carries it,
// UTF-16), and the string data (description, relative path, working directory, arguments, icon
// location) in UTF-16. Item ID lists and extra data blocks of files written elsewhere are skipped;
// the object writes neither. Texts are cut to the caller's buffer, always terminated.
#include <platform/files.h>
#include <platform/ole.h>

inline constexpr CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

#define SLGP_SHORTPATH 0x1
#define SLGP_UNCPRIORITY 0x2
#define SLGP_RAWPATH 0x4
#define SLR_NO_UI 0x1
#define SLR_UPDATE 0x4

struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

struct IShellLinkA : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPath(LPSTR file, int capacity, WIN32_FIND_DATAA* data, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDList(LPITEMIDLIST* list) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIDList(LPCITEMIDLIST list) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(LPSTR name, int capacity) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR directory, int capacity) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR directory) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArguments(LPSTR arguments, int capacity) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR arguments) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHotkey(WORD* hotkey) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetShowCmd(int* command) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetShowCmd(int command) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR path, int capacity, int* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR path, int index) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR path, DWORD reserved) = 0;
  // SLR_NO_UI: S_OK when the target exists, else HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  virtual HRESULT STDMETHODCALLTYPE Resolve(HWND window, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPath(LPCSTR file) = 0;
};

struct IPersistFile : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file, DWORD mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(LPCOLESTR file, BOOL remember) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file) = 0;
};

// ---- App bars and the taskbar ----------------------------------------------------------------------
// App bars (SHAppBarMessage) are kept in a table of this process, backed by the window manager:
// a bar's reserved rectangle (ABM_SETPOS) takes its strip out of its monitor's work area
// (GetMonitorInfoA's rcWork, SPI_GETWORKAREA), maximised windows are placed again outside it, and
// every other bar gets ABN_POSCHANGED (posted with the bar's callback message) when a reservation
// changes. Bars registered earlier keep their place: a later bar at the same edge is proposed
// beside them, one at a crossing edge between them. ABN_FULLSCREENAPP (lParam TRUE, then FALSE)
// reaches the bars of a monitor when one of this process's other visible windows comes to cover
// all of it, and when none covers it any more. A destroyed bar window leaves the table. On X11 a
// bar's screen window is of the dock type and carries _NET_WM_STRUT_PARTIAL for its reservation;
// on Wayland the work area is ours only (logged once). Rectangles are in screen pixels.
#define ABM_NEW 0x00000000
#define ABM_REMOVE 0x00000001
#define ABM_QUERYPOS 0x00000002
#define ABM_SETPOS 0x00000003
#define ABM_GETSTATE 0x00000004
#define ABM_GETTASKBARPOS 0x00000005
#define ABM_ACTIVATE 0x00000006
#define ABM_GETAUTOHIDEBAR 0x00000007
#define ABM_SETAUTOHIDEBAR 0x00000008
#define ABM_WINDOWPOSCHANGED 0x00000009
#define ABM_SETSTATE 0x0000000a
#define ABN_STATECHANGE 0x0000000
#define ABN_POSCHANGED 0x0000001
#define ABN_FULLSCREENAPP 0x0000002
#define ABN_WINDOWARRANGE 0x0000003
#define ABS_AUTOHIDE 0x0000001
#define ABS_ALWAYSONTOP 0x0000002
#define ABE_LEFT 0
#define ABE_TOP 1
#define ABE_RIGHT 2
#define ABE_BOTTOM 3

struct APPBARDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uCallbackMessage;
  UINT uEdge;
  RECT rc;
  LPARAM lParam;
};
using PAPPBARDATA = APPBARDATA*;

// ABM_NEW: TRUE, FALSE for a window already registered (or not a window of this process).
// ABM_REMOVE: TRUE. ABM_QUERYPOS, ABM_SETPOS: TRUE with `rc` moved off the bars registered
// before this one and into the monitor (FALSE for an unregistered window or an edge above 3).
// ABM_GETSTATE: ABS_ALWAYSONTOP (bars here never hide). ABM_ACTIVATE, ABM_WINDOWPOSCHANGED: TRUE.
// Other messages fail (0, ERROR_NOT_SUPPORTED, logged once).
UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data);

// The taskbar list object (CLSID_TaskbarList through CoCreateInstance): AddTab and DeleteTab give a
// top-level window a taskbar button or take it away (_NET_WM_STATE_SKIP_TASKBAR on X11); without
// either the window's style decides (WS_EX_TOOLWINDOW has none). HrInit answers S_OK; ActivateTab
// and SetActiveAlt are not supported (E_NOTIMPL).
inline constexpr CLSID CLSID_TaskbarList = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
inline constexpr IID IID_ITaskbarList = {0x56FDF342, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};

struct ITaskbarList : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE HrInit() = 0;
  // E_INVALIDARG for a handle that is no top-level window of this process.
  virtual HRESULT STDMETHODCALLTYPE AddTab(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE ActivateTab(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND window) = 0;
};

// Whether the top-level window has a taskbar button as the desktop is told (AddTab, DeleteTab,
// WS_EX_TOOLWINDOW); FALSE for a handle that is no top-level window of this process.
BOOL ZelccHasTaskbarButton(HWND window);

// ---- Notification-area icons -----------------------------------------------------------------------
// Shell_NotifyIconA keeps the icons of this process by (hWnd, uID). On a D-Bus session bus
// (DBUS_SESSION_BUS_ADDRESS, libdbus-1) each icon is a StatusNotifierItem: the bus name
// "org.kde.StatusNotifierItem-<pid>-<uID>" serves the object "/StatusNotifierItem" with the
// properties Category, Id, Title, Status, WindowId, IconName, IconPixmap (ARGB32 in network byte
// order, from hIcon), ToolTip and ItemIsMenu, and registers with org.kde.StatusNotifierWatcher
// whenever one runs. The host's calls come back as the icon's callback message posted to hWnd,
// wParam uID and lParam the mouse message: Activate gives WM_LBUTTONDOWN and WM_LBUTTONUP (a
// second Activate within the double-click time WM_LBUTTONDBLCLK and WM_LBUTTONUP), ContextMenu
// WM_RBUTTONDOWN and WM_RBUTTONUP (then WM_CONTEXTMENU for icons set to NOTIFYICON_VERSION or
// later with NIM_SETVERSION), SecondaryActivate WM_MBUTTONDOWN and WM_MBUTTONUP. Balloons (NIF_INFO
// with a title or text) go to org.freedesktop.Notifications when it runs, else to the debug output
// ("Shell_NotifyIcon: balloon ..."). Without a session bus there is no notification area: NIM_ADD
// fails with ERROR_NOT_SUPPORTED (logged once).
// One thread of the platform serves the bus while icons exist; the calls wait for it (at most 5 s).
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003
#define NOTIFYICON_VERSION 3

struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;

// NIM_ADD fails (ERROR_ALREADY_EXISTS) for a key already there; NIM_MODIFY, NIM_DELETE and
// NIM_SETVERSION fail (ERROR_NOT_FOUND) for an unknown one; a null block or cbSize 0 gives
// ERROR_INVALID_PARAMETER, NIM_SETFOCUS ERROR_NOT_SUPPORTED. The icon is copied: the caller keeps
// and destroys its hIcon.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);
// The bus name of a live icon when it is on a bus (TRUE), for a tray host or a test to find it.
BOOL ZelccNotifyIconBusName(HWND window, UINT id, LPSTR name, DWORD capacity);
