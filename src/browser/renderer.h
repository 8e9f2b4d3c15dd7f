// The document host site: CZELRenderer is the one object in which a container embeds its web
// browser object. It answers the browser's client-site, in-place, frame, control-site,
// command-target, UI-handler, show-UI and service-provider calls, decides what the browser may
// show of its own (context menus, message boxes, script-error dialogs, print and find), turns
// those moments into page events, hands own-mode pages `window.external` (the container's "ZELCC"
// script object) and makes the host service objects (browser/siteservices.h) on request.
//
// All calls arrive on the container's UI thread.
#pragma once

#include <platform/com.h>
#include <platform/ole.h>
#include <platform/types.h>

#include <atomic>
#include <string>

#include "browser/basecontainer.h"
#include "browser/dispatchex.h"
#include "browser/dragdrop.h"
#include "browser/eventsink.h"
#include "html/exdisp.h"
#include "html/mshtml.h"

// Host UI and download-control words of own-mode containers and of the others.
inline constexpr DWORD kZELHostFlagsOwn = 0x0C012094;
inline constexpr DWORD kZELHostFlagsPlain = 0x0C876096;
inline constexpr DWORD kZELDownloadFlagsOwn = 0x44070;
inline constexpr DWORD kZELDownloadFlagsPlain = 0x42070;
inline constexpr DWORD kDocHostFlagScrollNo = 0x8;

// The private service through which the container's script object is reached from the page.
inline constexpr GUID SID_ZELContainerDispatch = {
    0xA47A008B, 0xF01C, 0x46D1, {0x8B, 0x3B, 0x05, 0x7C, 0xE1, 0xAF, 0x63, 0xA2}};

class CZELRenderer final : public IOleClientSite,
                           public IOleInPlaceSite,
                           public IOleCommandTarget,
                           public IOleInPlaceFrame,
                           public IOleControlSite,
                           public IDocHostUIHandler2,
                           public IDocHostShowUI,
                           public IServiceProvider {
 public:
  // Count 1; a share of the container; the flag words from the container's WB flags.
  CZELRenderer(const ZELContainerPtr& container, DWORD flags);
  CZELRenderer(const CZELRenderer&) = delete;
  CZELRenderer& operator=(const CZELRenderer&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow / IOleInPlaceSite (the frame shares GetWindow and ContextSensitiveHelp)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return E_NOTIMPL; }

  // IOleCommandTarget
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override {
    return OLECMDERR_E_UNKNOWNGROUP;
  }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD options, VARIANT* in, VARIANT* out) override;

  // IOleInPlaceUIWindow / IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return E_NOTIMPL; }

  // IOleControlSite
  HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** control) override;
  HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnFocus(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }

  // IDocHostUIHandler2
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT* point, IUnknown* commandTarget,
                                            IDispatch* element) override;
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override;
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                   IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override {
    return GetOverrideKeyPath(key, reserved);
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* proposed, IDropTarget** target) override;
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override;
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override {
    if (translated) *translated = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** filtered) override {
    if (filtered) *filtered = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOverrideKeyPath(LPOLESTR* key, DWORD reserved) override;

  // IDocHostShowUI
  HRESULT STDMETHODCALLTYPE ShowMessage(HWND window, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR helpFile,
                                        DWORD helpContext, LRESULT* result) override;
  HRESULT STDMETHODCALLTYPE ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return S_OK; }

  // IServiceProvider
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override;

  // Fields the container and its creation use.
  ZELContainerPtr container;
  IDispatchEx* scriptObject = nullptr;  // the container's "ZELCC" object
  IWebBrowser2* browser = nullptr;
  CBaseEventSink* eventSink = nullptr;  // the browser event sink advised on the browser
  DWORD browserCookie = 0;  // the browser's entry in the interface table
  DWORD hostFlags = 0;
  DWORD downloadFlags = 0;
  // The container window's drop target (handed to the browser too) and the drag source of its drags.
  CDropTarget* dropTarget = nullptr;
  CDropSource* dropSource = nullptr;

 private:
  ~CZELRenderer();
  void ScriptError(VARIANT* in, VARIANT* out);
  std::atomic<LONG> refs_{1};
};

// The program's message box ("[br]" is a line break; flag 0x40: the owner is the given window itself,
// otherwise its top-level window); the id of the button pressed. It is the window layer's box once
// that layer set its procedure, the platform's box before.
int ZELShowMessageBox(HWND owner, const char* text, const char* caption, UINT style, DWORD flags);
struct StoredValue;
// The window layer's box (owner, text, details, title, style, creation flags, three labels, input
// control, check box, note, image, check-state and text outputs, user data, callback name).
using ZELMessageBoxProc = INT_PTR (*)(HWND, const char*, const char*, const char*, DWORD, DWORD, const char*,
                                      const char*, const char*, const char*, const char*, const char*, const char*,
                                      LONG*, char**, StoredValue*, const char*);
void ZELSetMessageBoxProc(ZELMessageBoxProc procedure);

// The browser's message that ShowMessage answers "No" at once (the message of the engine's own
// script-error prompt): set by the browser initialisation.
void ZELSetBrowserMessage(const std::string& text);
// Longest-common-subsequence similarity of a text with the browser's message, by its length.
double ZELBrowserMessageSimilarity(const std::string& text);

// The renderer's document (a new reference) and script object (a new reference), its download
// flags; releases one reference.
IHTMLDocument2* ZELRendererDocument(CZELRenderer* renderer);
IDispatch* ZELRendererScriptObject(CZELRenderer* renderer);
DWORD ZELRendererDownloadFlags(CZELRenderer* renderer);
void ZELRendererRelease(CZELRenderer* renderer);
// The renderer's container pointer.
ZELContainerPtr ZELRendererGetContainer(CZELRenderer* renderer);
// The window of the container's page (its browser's document's parent window), a new reference;
// null when the container has no page.
IHTMLWindow2* ZELGetBrowserPageWindow(const ZELBASECONTAINER* container);
// Stops and lets go of the browser, the script object, the event sink and the interface table's
// entry, deactivates and closes the browser object. True.
BOOL ZELRendererCloseBrowser(CZELRenderer* renderer);

// What the container's global functions object is made of: the script object library fills in
// its class (name lookup and Invoke); until then the object answers the common members only.
void ZELSetGlobalFunctionsClass(ZELGetDispIDProc getDispId, ZELInvokeProc invoke);
// Adds a table of global functions from a higher layer (the sound functions ...), made at start-up
// before pages load: the create call of every global functions object runs each table (which adds
// its names), and a call goes to the tables in the order they were added until one knows its id,
// then to the class above. A table added again is not added twice.
void ZELAddGlobalFunctionTable(ZELInvokeProc table);
// Creates the container's "ZELCC" object (window.external of own-mode pages) once the renderer
// has a browser.
BOOL ZELCreateGlobalFunctionsObject(CZELRenderer* renderer);

// The application's registry name under which the browser settings live.
void ZELSetApplicationKeyName(const char* name);
std::string ZELGetApplicationKeyName();
