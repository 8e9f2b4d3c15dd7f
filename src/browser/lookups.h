// Lookups that native code serving page script keeps asking of a container: its browser and
// document, its browser windows, the element under a point, an element's id, tag, class,
// rectangle and computed style, which keystrokes may reach the browser, and its travel log.
//
// COM results come back with a reference the caller releases; a missing object is a null result,
// never an error. Texts come back as heap ANSI copies (HeapFreeExt). Window properties are read
// only from windows that exist and belong to this process.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

// What a script value holds: 1 an HTML element, 2 one of the program's script objects, 0 anything
// else (also when asking throws).
int ZELClassifyDispatchVariant(const VARIANT* value);

class CZELRenderer;
struct IWebBrowser2;
struct IHTMLDocument2;
struct IHTMLWindow2;

// ---- Browser and document ----

// The container's browser: on the thread that owns the container window from the renderer's
// browser itself, on any other thread from the interface table by the renderer's cookie.
IWebBrowser2* ZELIBCGetWebBrowser(CZELRenderer* renderer);
// The same, with the browser's own drop handling turned off (the program's drop target serves).
IWebBrowser2* GetWebBrowserForThread(CZELRenderer* renderer);
// The browser's document, its window, its script namespace and its window as IDispatchEx.
IHTMLDocument2* GetBrowserDocument(IWebBrowser2* browser);
IHTMLWindow2* GetBrowserParentWindow(IWebBrowser2* browser);
IDispatchEx* GetBrowserScriptDispatchEx(IWebBrowser2* browser);
IDispatchEx* GetBrowserWindowDispatchEx(IWebBrowser2* browser);
// Puts a property (created when missing, case-sensitive name); 1 on success.
BOOL ZELDispatchPutProperty(IDispatchEx* object, const WCHAR* name, VARIANT* value);
// Reads a property (case-sensitive name) into the out VARIANT; 1 on success.
BOOL ZELDispatchExGetProperty(IDispatchEx* object, const WCHAR* name, VARIANT* out);
