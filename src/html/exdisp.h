// The interfaces of the web browser object and of its host: IWebBrowser2 and the DISPIDs of its
// event interface DWebBrowserEvents2, the document host's IDocHostUIHandler2 and DOCHOSTUIINFO,
// the services the browser asks its site for (new windows, downloads, focus), and the travel log
// (ITravelLogStg, ITravelLogEntry). Declared in the platform's method order, with the platform's
// GUIDs and DISPIDs. Stands on platform/ole.h, platform/urlmon.h and mshtml.h.
#pragma once

#include <platform/ole.h>
#include <platform/oleauto.h>
#include <platform/urlmon.h>

#include "html/mshtml.h"

// Being inline constexpr, the ids can sit in a header that many source files include, with one
// definition shared by the program and no separate GUID library to link. COM compares ids byte for
// byte, so a single wrong digit makes QueryInterface answer E_NOINTERFACE while everything still
// compiles.
inline constexpr CLSID CLSID_WebBrowser = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
inline constexpr IID IID_IWebBrowser = {0xEAB22AC1, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};
inline constexpr IID IID_IWebBrowserApp = {0x0002DF05, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
// This names a dispatch interface, so it has no struct with virtual methods below: a sink advised
// under this id is an IDispatch whose Invoke gets the DISPIDs defined further down.
inline constexpr IID DIID_DWebBrowserEvents2 = {
    0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
inline constexpr IID IID_IDocHostUIHandler = {
    0xBD3F23C0, 0xD43E, 0x11CF, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};
// The extended handler has an id of its own. A host that implements just IDocHostUIHandler refuses
// this one, so query for it separately and keep the plain handler as the fallback.
inline constexpr IID IID_IDocHostUIHandler2 = {
    0x3050F6D0, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_INewWindowManager = {
    0xD2BC4C84, 0x3F72, 0x4A52, {0xA6, 0x04, 0x7B, 0xCB, 0xF3, 0x98, 0x2C, 0xBB}};
inline constexpr IID IID_IDownloadManager = {
    0x988934A4, 0x064B, 0x11D3, {0xBB, 0x80, 0x00, 0x10, 0x4B, 0x35, 0xE7, 0xF9}};
inline constexpr IID IID_IProtectFocus = {0xD81F90A3, 0x8156, 0x44F7, {0xAD, 0x28, 0x5A, 0xBB, 0x87, 0x00, 0x32, 0x74}};
// The travel log ids differ from one another in the last byte of the first field alone (80, 87, 85
// and 97), which makes a mix-up easy to miss by eye.
inline constexpr IID IID_ITravelLogStg = {0x7EBFDD80, 0xAD18, 0x11D3, {0xA4, 0xC5, 0x00, 0xC0, 0x4F, 0x72, 0xD6, 0xB8}};
inline constexpr IID IID_ITravelLogEntry = {0x7EBFDD87, 0xAD18, 0x11D3, {0xA4, 0xC5, 0x00, 0xC0, 0x4F, 0x72, 0xD6, 0xB8}};
inline constexpr IID IID_IEnumTravelLogEntry = {
    0x7EBFDD85, 0xAD18, 0x11D3, {0xA4, 0xC5, 0x00, 0xC0, 0x4F, 0x72, 0xD6, 0xB8}};
// This is a service id, not an interface id: pass it to IServiceProvider::QueryService as the
// service, together with IID_ITravelLogStg as the interface wanted.
inline constexpr GUID SID_STravelLogCursor = {0x7EBFDD97, 0xAD18, 0x11D3, {0xA4, 0xC5, 0x00, 0xC0, 0x4F, 0x72, 0xD6, 0xB8}};
// Here the service id is the interface id itself, so QueryService gets the same GUID for both of
// its id arguments.
#define SID_SNewWindowManager IID_INewWindowManager
#define SID_SDownloadManager IID_IDownloadManager

// DWebBrowserEvents2 DISPIDs.
#define DISPID_STATUSTEXTCHANGE 102
#define DISPID_DOWNLOADCOMPLETE 104
#define DISPID_COMMANDSTATECHANGE 105
#define DISPID_DOWNLOADBEGIN 106
#define DISPID_PROGRESSCHANGE 108
#define DISPID_TITLECHANGE 113
#define DISPID_PROPERTYCHANGE 112
// Invoke receives arguments last first. This event ends with the by-reference Cancel flag, so of
// its seven arguments Cancel is rgvarg[0] and the browser's dispatch pointer is rgvarg[6].
#define DISPID_BEFORENAVIGATE2 250
#define DISPID_NEWWINDOW2 251
#define DISPID_NAVIGATECOMPLETE2 252
#define DISPID_ONQUIT 253
#define DISPID_ONVISIBLE 254
#define DISPID_ONTOOLBAR 255
#define DISPID_ONMENUBAR 256
#define DISPID_ONSTATUSBAR 257
#define DISPID_ONFULLSCREEN 258
// A page with frames raises this for the frames as well as for the top page. A sink that waits for
// the whole page compares the event's dispatch argument with the browser object's own identity.
#define DISPID_DOCUMENTCOMPLETE 259
#define DISPID_ONTHEATERMODE 260
#define DISPID_ONADDRESSBAR 261
#define DISPID_WINDOWSETRESIZABLE 262
#define DISPID_WINDOWCLOSING 263
#define DISPID_WINDOWSETLEFT 264
#define DISPID_WINDOWSETTOP 265
#define DISPID_WINDOWSETWIDTH 266
#define DISPID_WINDOWSETHEIGHT 267
#define DISPID_CLIENTTOHOSTWINDOW 268
#define DISPID_SETSECURELOCKICON 269
#define DISPID_FILEDOWNLOAD 270
#define DISPID_NAVIGATEERROR 271
#define DISPID_PRIVACYIMPACTEDSTATECHANGE 272
#define DISPID_NEWWINDOW3 273

// CommandStateChange commands.
#define CSC_UPDATECOMMANDS (-1)
// These are plain codes, not bits. The event passes one of them along with a flag saying whether
// that command is now enabled, so back and forward are reported separately.
#define CSC_NAVIGATEFORWARD 1
#define CSC_NAVIGATEBACK 2

// Navigate flags.
#define navOpenInNewWindow 0x1
// These are bits and can be joined: navNoHistory | navNoReadFromCache is 0x6. They travel as an
// integer inside the flags VARIANT of Navigate and Navigate2.
#define navNoHistory 0x2
#define navNoReadFromCache 0x4
#define navNoWriteToCache 0x8
#define navAllowAutosearch 0x10
#define navBrowserBar 0x20
#define navHyperlink 0x40

// Refresh2 levels.
#define REFRESH_NORMAL 0
#define REFRESH_IFEXPIRED 1
// Levels are compared as whole values, so 3 must not be read as REFRESH_IFEXPIRED with another bit
// added.
#define REFRESH_COMPLETELY 3

// NewWindow3 flags.
#define NWMF_UNLOADING 0x1
// These bits describe how a new window came about. The same set serves NewWindow3 and the flags
// argument of INewWindowManager::EvaluateNewWindow; for example 0x6 means user initiated and
// first.
#define NWMF_USERINITED 0x2
#define NWMF_FIRST 0x4
#define NWMF_OVERRIDEKEY 0x8
#define NWMF_SHOWHELP 0x10
#define NWMF_HTMLDIALOG 0x20
#define NWMF_FROMDIALOGCHILD 0x40
#define NWMF_USERREQUESTED 0x80
#define NWMF_USERALLOWED 0x100
#define NWMF_FORCEWINDOW 0x10000
#define NWMF_FORCETAB 0x20000
#define NWMF_SUGGESTWINDOW 0x40000
#define NWMF_SUGGESTTAB 0x80000
#define NWMF_INACTIVETAB 0x100000

// The fixed LONG base settles the size that get_ReadyState writes through its pointer. The values
// rise as loading advances, so an ordered test such as value >= READYSTATE_INTERACTIVE works.
enum READYSTATE : LONG {
  READYSTATE_UNINITIALIZED = 0,
  READYSTATE_LOADING = 1,
  READYSTATE_LOADED = 2,
  READYSTATE_INTERACTIVE = 3,
  READYSTATE_COMPLETE = 4,
};

using SHANDLE_PTR = LONG_PTR;

// Binary callers reach these methods by vtable slot, so adding, removing or moving one shifts
// those after it. IUnknown takes slots 0 to 2 and IDispatch 3 to 6, which puts GoBack at slot 7;
// the 25 methods here end at slot 31.
struct IWebBrowser : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoHome() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoSearch() = 0;
  // The VARIANT pointers are optional arguments, so an implementation has to cope with null as
  // well as with an empty VARIANT. Post data comes as a SAFEARRAY of bytes, the extra headers as a
  // BSTR.
  virtual HRESULT STDMETHODCALLTYPE Navigate(BSTR url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData,
                                             VARIANT* headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  // The VARIANT holds one of the REFRESH_ levels.
  virtual HRESULT STDMETHODCALLTYPE Refresh2(VARIANT* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // By COM's rule for out pointers, the object handed back carries a reference that the caller
  // must release. The same goes for the parent, container and document getters.
  virtual HRESULT STDMETHODCALLTYPE get_Application(IDispatch** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Container(IDispatch** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Document(IDispatch** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL* value) = 0;
  // The returned BSTR belongs to the caller, who frees it with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE get_Type(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Left(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Left(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Top(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Top(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Width(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Height(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LocationName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* value) = 0;
  // VARIANT_TRUE is -1, not 1, so compare with VARIANT_FALSE rather than with TRUE.
  virtual HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* value) = 0;
};

// Its first slot follows directly on IWebBrowser's last, so Quit is slot 32 and the 20 methods
// here run to slot 51.
struct IWebBrowserApp : IWebBrowser {
  virtual HRESULT STDMETHODCALLTYPE Quit() = 0;
  // Both pointers are read and written: they bring in a client size and take back the window size
  // that it needs.
  virtual HRESULT STDMETHODCALLTYPE ClientToWindow(int* width, int* height) = 0;
  // The VARIANT is passed by value but stays the caller's to clear, so an implementation that
  // keeps the property must copy it, for instance with VariantCopy.
  virtual HRESULT STDMETHODCALLTYPE PutProperty(BSTR property, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR property, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) = 0;
  // The value is as wide as a pointer. In a 64-bit build the getter writes 8 bytes, so a 32-bit
  // variable passed through a cast would be overrun.
  virtual HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusText(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusText(BSTR value) = 0;
  // Unlike the neighbouring bars this one uses int, which is 4 bytes against the 2 of a
  // VARIANT_BOOL; the two kinds of out variable cannot be swapped.
  virtual HRESULT STDMETHODCALLTYPE get_ToolBar(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ToolBar(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL value) = 0;
};

// Navigate2 is slot 52, after the 52 slots inherited from IDispatch, IWebBrowser and
// IWebBrowserApp.
struct IWebBrowser2 : IWebBrowserApp {
  // Taking the address as a VARIANT lets it be a shell item id list, packed in a byte array, as
  // well as a string.
  virtual HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* url, VARIANT* flags, VARIANT* targetFrameName,
                                              VARIANT* postData, VARIANT* headers) = 0;
  // The answer is a set of OLECMDF bits, so test OLECMDF_ENABLED with a mask: a command that is
  // supported and enabled gives 3, not 2.
  virtual HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID command, OLECMDF* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID command, OLECMDEXECOPT option, VARIANT* in, VARIANT* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT* clsid, VARIANT* show, VARIANT* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL value) = 0;
};

// The document host.
#define DOCHOSTUIFLAG_DIALOG 0x00000001
#define DOCHOSTUIFLAG_DISABLE_HELP_MENU 0x00000002
#define DOCHOSTUIFLAG_NO3DBORDER 0x00000004
#define DOCHOSTUIFLAG_SCROLL_NO 0x00000008
#define DOCHOSTUIFLAG_DISABLE_SCRIPT_INACTIVE 0x00000010
#define DOCHOSTUIFLAG_OPENNEWWIN 0x00000020
#define DOCHOSTUIFLAG_DISABLE_OFFSCREEN 0x00000040
#define DOCHOSTUIFLAG_FLAT_SCROLLBAR 0x00000080
#define DOCHOSTUIFLAG_DIV_BLOCKDEFAULT 0x00000100
#define DOCHOSTUIFLAG_ACTIVATE_CLIENTHIT_ONLY 0x00000200
#define DOCHOSTUIFLAG_OVERRIDEBEHAVIORFACTORY 0x00000400
// This bit and the next pull in opposite directions; with neither set, the host leaves the choice
// to the user's setting.
#define DOCHOSTUIFLAG_URL_ENCODING_DISABLE_UTF8 0x00001000
#define DOCHOSTUIFLAG_URL_ENCODING_ENABLE_UTF8 0x00002000
#define DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE 0x00004000
#define DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION 0x00010000
#define DOCHOSTUIFLAG_IME_ENABLE_RECONVERSION 0x00020000
#define DOCHOSTUIFLAG_THEME 0x00040000
#define DOCHOSTUIFLAG_NOTHEME 0x00080000
#define DOCHOSTUIFLAG_NOPICS 0x00100000
#define DOCHOSTUIFLAG_NO3DOUTERBORDER 0x00200000
#define DOCHOSTUIFLAG_LOCAL_MACHINE_ACCESS_CHECK 0x00800000
#define DOCHOSTUIFLAG_ENABLE_REDIRECT_NOTIFICATION 0x04000000
#define DOCHOSTUIFLAG_USE_WINDOWLESS_SELECTCONTROL 0x08000000
#define DOCHOSTUIDBLCLK_DEFAULT 0
#define DOCHOSTUITYPE_BROWSE 0
#define CONTEXT_MENU_DEFAULT 0
// Menu kinds are plain numbers handed to ShowContextMenu as its id: 5 is the anchor menu, not
// image (1) and text selection (4) together.
#define CONTEXT_MENU_IMAGE 1
#define CONTEXT_MENU_CONTROL 2
#define CONTEXT_MENU_TEXTSELECT 4
#define CONTEXT_MENU_ANCHOR 5

// The caller fills cbSize before GetHostInfo so that the host knows how much it may write. Field
// order and types are a binary contract: with 64-bit pointers, three 4-byte fields, 4 bytes of
// padding and two pointers make 32 bytes.
struct DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;
  DWORD dwDoubleClick;
  // The host allocates this string and the next with CoTaskMemAlloc, and the browser frees them; a
  // literal or a pointer into the host's own memory must not be put here.
  OLECHAR* pchHostCss;
  OLECHAR* pchHostNS;
};

// For several of these methods S_OK and S_FALSE are different answers, so checking the result with
// SUCCEEDED alone loses what the host said.
struct IDocHostUIHandler : IUnknown {
  // S_OK means the host has dealt with the menu and the browser shows none; S_FALSE asks for the
  // browser's own. The point is in screen coordinates.
  virtual HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT* point, IUnknown* commandTarget,
                                                    IDispatch* element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowUI(DWORD id, IOleInPlaceActiveObject* active, IOleCommandTarget* commands,
                                           IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) = 0;
  virtual HRESULT STDMETHODCALLTYPE HideUI() = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateUI() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
  // S_OK says the host consumed the key, while S_FALSE lets the browser go on handling it.
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID* group, DWORD command) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* proposed, IDropTarget** target) = 0;
  // The object returned here is what script sees as window.external.
  virtual HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) = 0;
  // S_OK comes with a new string from CoTaskMemAlloc, which the browser frees; S_FALSE leaves the
  // address as it was.
  virtual HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD translate, LPWSTR url, LPWSTR* translated) = 0;
  virtual HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject* data, IDataObject** filtered) = 0;
};

struct IDocHostUIHandler2 : IDocHostUIHandler {
  // This is slot 18, after IUnknown's 3 and the base handler's 15.
  virtual HRESULT STDMETHODCALLTYPE GetOverrideKeyPath(LPOLESTR* key, DWORD reserved) = 0;
};

// Services of the site.
struct INewWindowManager : IUnknown {
  // S_OK allows the window and S_FALSE blocks it, so both are success codes and must be told apart
  // by value.
  virtual HRESULT STDMETHODCALLTYPE EvaluateNewWindow(LPCWSTR url, LPCWSTR name, LPCWSTR urlContext,
                                                      LPCWSTR features, BOOL replace, DWORD flags,
                                                      DWORD userActionTime) = 0;
};

struct IDownloadManager : IUnknown {
  // S_OK means the host takes over the transfer; on a failure code the browser downloads by
  // itself.
  virtual HRESULT STDMETHODCALLTYPE Download(IMoniker* moniker, IBindCtx* bc, DWORD bindVerb, LONG gRFBINDF,
                                             BINDINFO* bindInfo, LPCOLESTR headers, LPCOLESTR redirect,
                                             UINT codePage) = 0;
};

struct IProtectFocus : IUnknown {
  // The answer is a 4-byte BOOL, not the VARIANT_BOOL that the browser's properties use.
  virtual HRESULT STDMETHODCALLTYPE AllowFocusChange(BOOL* allow) = 0;
};

// The travel log.
#define TLEF_RELATIVE_INCLUDE_CURRENT 0x00000001
#define TLEF_RELATIVE_BACK 0x00000010
#define TLEF_RELATIVE_FORE 0x00000020
#define TLEF_INCLUDE_UNINVOKEABLE 0x00000040
// This is a combination, 0x20 | 0x10 | 0x01: back, forward and the current entry. Test it as
// (flags & TLEF_ABSOLUTE) == TLEF_ABSOLUTE, since a plain mask test is already true for
// TLEF_RELATIVE_BACK alone.
#define TLEF_ABSOLUTE 0x00000031
#define TLEF_EXCLUDE_SUBFRAME_ENTRIES 0x00000080
#define TLEF_EXCLUDE_ABOUT_PAGES 0x00000100

struct ITravelLogEntry : IUnknown {
  // The caller frees the returned string with CoTaskMemFree, and likewise the one from GetURL.
  virtual HRESULT STDMETHODCALLTYPE GetTitle(LPOLESTR* title) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetURL(LPOLESTR* url) = 0;
};

struct IEnumTravelLogEntry : IUnknown {
  // S_FALSE reports that fewer than count entries were left, and fetched then tells how many slots
  // are filled. Each filled slot holds a reference for the caller to release. By the enumerator
  // convention fetched may be null only when count is 1.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, ITravelLogEntry** entries, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumTravelLogEntry** clone) = 0;
};

struct ITravelLogStg : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateEntry(LPCOLESTR url, LPCOLESTR title, ITravelLogEntry* relativeTo,
                                                BOOL prepend, ITravelLogEntry** entry) = 0;
  virtual HRESULT STDMETHODCALLTYPE TravelTo(ITravelLogEntry* entry) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumEntries(DWORD flags, IEnumTravelLogEntry** entries) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindEntries(DWORD flags, LPCOLESTR url, IEnumTravelLogEntry** entries) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD flags, DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveEntry(ITravelLogEntry* entry) = 0;
  // The offset is signed and counts from the current entry: -1 is the entry one step back, 1 the
  // one forward and 0 the current one.
  virtual HRESULT STDMETHODCALLTYPE GetRelativeEntry(int offset, ITravelLogEntry** entry) = 0;
};
