// Lookups that native code serving page script keeps asking of a container: its browser and
// document, its browser windows, the element under a point, an element's id, tag, class,
// rectangle and computed style, which keystrokes may reach the browser, and its travel log.
//
// COM results come back with a reference the caller releases; a missing object is a null result,
// never an error. Texts come back as heap ANSI copies (HeapFreeExt). Window properties are read
// only from windows that exist and belong to this process.
#pragma once

#include <platform/commctrl.h>
#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/jsarray.h"
#include "base/lockedlist.h"
#include "browser/basecontainer.h"
#include "html/mshtml.h"

// What a script value holds: 1 an HTML element, 2 one of the program's script objects, 0 anything
// else (also when asking throws).
int ZELClassifyDispatchVariant(const VARIANT* value);

class CZELRenderer;
struct IWebBrowser2;

// ---- Browser and document ----

// The container's browser: on the thread that owns the container window from the renderer's
// browser itself, on any other thread from the interface table by the renderer's cookie.
IWebBrowser2* ZELIBCGetWebBrowser(CZELRenderer* renderer);
// The same, with the browser's own drop handling turned off (the program's drop target serves).
IWebBrowser2* GetWebBrowserForThread(CZELRenderer* renderer);
// The window of a document, whose reference it takes over (the caller's reference is released).
IHTMLWindow2* ZELDocumentParentWindow(IHTMLDocument2* document);
// The browser's document, its window, its script namespace and its window as IDispatchEx.
IHTMLDocument2* GetBrowserDocument(IWebBrowser2* browser);
IHTMLWindow2* GetBrowserParentWindow(IWebBrowser2* browser);
// The last element of the browser's document's scripts, or null when it has none.
IHTMLElement* ZELGetLastScriptElement(IWebBrowser2* browser);
// Scrolls the element of the browser's document with that name or id into view (its top at the
// top). FALSE when the document has no such single element.
BOOL WebBrowserScrollIntoView(IWebBrowser2* browser, const char* name);
IDispatchEx* GetBrowserScriptDispatchEx(IWebBrowser2* browser);
IDispatchEx* GetBrowserWindowDispatchEx(IWebBrowser2* browser);
// Puts a property (created when missing, case-sensitive name); 1 on success.
BOOL ZELDispatchPutProperty(IDispatchEx* object, const WCHAR* name, VARIANT* value);
// Reads a property (case-sensitive name) into the out VARIANT; 1 on success.
BOOL ZELDispatchExGetProperty(IDispatchEx* object, const WCHAR* name, VARIANT* out);

// The current event of the document's window and its second interface; both null without one.
void GetDocumentEventObject(IHTMLDocument2* document, IHTMLEventObj** event, IHTMLEventObj2** event2);
// The same for the element's document (outputs zeroed first).
void GetElementEventObject(IHTMLElement* element, IHTMLEventObj** event, IHTMLEventObj2** event2);
// The document of the container's browser; null for an empty pointer.
IHTMLDocument2* ZELGetContainerDocument(const ZELContainerPtr& container);
// The document of the container whose browser lives in the window.
IHTMLDocument2* ZELGetWindowDocument(HWND window);
// The element under the cursor in the window's page, while its browser is visible.
IHTMLElement* ZELElementUnderCursor(HWND window);
// The element at a point of the document, going into frames whose inside the point lies strictly
// within: the innermost element.
IHTMLElement* ZELElementFromPointDeep(IHTMLDocument2* document, LONG x, LONG y);
// location.href of the document (of the element's document) as heap text; null on failure.
char* ZELGetDocumentURL(IHTMLDocument2* document);
char* ZELGetElementDocumentURL(IHTMLElement* element);

// ---- Windows ----

// The browser host window (control id 2000) of the window's top-level window.
HWND ZELGetBrowserHostWindow(HWND window);
// The first "Internet Explorer_Server" window at any depth below the window.
HWND FindIEServerWindow(HWND window);
// The window's browser is being activated ("IESERVERACTIVATING" on its server window).
BOOL ZELIESERVERActivating(HWND window);
// 1 exactly once after the window's browser began its activation; 0 before and after.
BOOL ZELIESERVERFirstActivation(HWND window);
// 0 when the window or its container window carries "ZELDISABLEUSERINPUT".
BOOL ZELIsUserInputEnabled(HWND window);
// Whether the program paints the window: any class but the browser's and the standard controls,
// which are painted only when their window record has a skin with layers.
BOOL ZELWindowUsesSkinPaint(HWND window);

// Invalidates (without erasing) the rectangle of the skin's layer in the record's window; nothing
// for a negative index, an unknown layer or a window record without a window.
void ZELInvalidateSkinLayer(ZELBASEWINDOW* record, int layer, ZELBASESKIN* skin);
// Clears the skin's layers' under-cursor marks and its hover layer, and its pressed layer unless
// the primary mouse button is down.
void ZELResetLayerStates(ZELBASESKIN* skin);

// ---- Keyboard ----

// Keyboard messages to a browser window are offered to its container's browser first, then to the
// dialog manager of the thread's first window; 0 when one of them took the message, 1 when the
// caller translates and dispatches it.
BOOL ZELPreTranslateBrowserMessage(HWND firstWindow, MSG* message);
// Offers a keystroke to the renderer's browser; 0 when the browser took it, 1 otherwise. F5 in own
// mode, Ctrl+L always and Ctrl+N, Ctrl+P, Ctrl+plus and Ctrl+minus in own mode never reach it.
LONG ZELRendererTranslateAccelerator(CZELRenderer* renderer, MSG* message);
// The rule above by itself: whether the key may reach the browser.
BOOL ZELAcceleratorReachesBrowser(UINT key, BOOL control, BOOL ownMode);
// Which of the modifier, lock and mouse keys are down (bits of the table in lookups.cpp).
DWORD ZELGetKeyStateMask();

// ---- Elements ----

// The element's id, tag and class as heap texts; empty texts when missing.
char* ZELGetElementId(IHTMLElement* element);
char* ZELGetElementTagName(IHTMLElement* element);
char* ZELGetElementClassName(IHTMLElement* element);
// Walks the offsetParent chain adding scroll offsets and offset + client positions; outputs
// optional and zeroed first. 1.
BOOL ZELGetElementDocumentPosition(IHTMLElement* element, LONG* scrollX, LONG* scrollY, LONG* x, LONG* y);
// Client size and document position of the element; with both x and scroll x asked for, x is taken
// less the scroll (likewise y). 1.
BOOL ZELGetElementRect(IHTMLElement* element, LONG* width, LONG* height, LONG* scrollX, LONG* scrollY, LONG* x,
                       LONG* y);
// currentStyle.display / visibility into a 128-character buffer ("" without a value).
void ZELGetElementCurrentDisplay(char* buffer, IHTMLElement* element);
void ZELGetElementCurrentVisibility(char* buffer, IHTMLElement* element);
// The property from the element's style (null source) or computed style ("current"); a heap text,
// null for another source or a missing value.
char* ZELGetElementStyleValue(const char* source, IHTMLElement* element, const WCHAR* property);
// The computed style value as an unsigned decimal number, or the default when there is none (the
// thread's last error is then ERROR_SUCCESS, else ERROR_INVALID_FUNCTION).
DWORD ZELGetElementStyleText(IHTMLElement* element, DWORD fallback, const WCHAR* property);
// The property name past a leading "style." and "-zel-<part>-" ("-zel-" without a part); when the
// prefix is not in the name, the name advanced by 5 characters.
const WCHAR* ZELStripZelStylePrefix(const WCHAR* name, const WCHAR* part);

// ---- Tree views ----

// Fires "onafterlabeledit" on the window's behavior with "ZELEventData" = [item, old text, new
// text]; the page's answer as a boolean (accepted unless it answers false), 0 without a behavior.
BOOL ZELFireAfterLabelEdit(const char* newText, const char* oldText, HWND window, HTREEITEM item);

// ---- Travel log ----

// Commands of ZELWBHistory.
inline constexpr int ZELWBHISTORY_LIST = 0;
inline constexpr int ZELWBHISTORY_ADD = 1;
inline constexpr int ZELWBHISTORY_REMOVE = 2;
inline constexpr int ZELWBHISTORY_COUNT = 3;
// The container's travel log: list (entries as ‘"title", "address"’ wide texts appended to the
// list; 1 when the list is not empty), add (before the entry at the offset when flags is 0, else
// after it; 1 on success), remove (the entry at the offset; 1 on success), count (or -1 when the
// count fails). 0 without a browser or travel log. From another thread the request goes to the
// container's window (CMSG_ZELWBHISTORY) and waits a bounded time (0 when it timed out).
LONG ZELWBHistory(int command, const ZELContainerPtr& container, int offset, const char* address, const char* title,
                  LockedList* list, DWORD flags);
// The container window's side of CMSG_ZELWBHISTORY (lParam: the request). 0.
LRESULT ZELWBHistoryReceive(LPARAM request);

// ---- Bits and texts ----

BOOL IsBitSet(int bit, DWORD value);
void ZELSetBit(int bit, DWORD* word, BOOL on);
void BStrFree(BSTR* text);
