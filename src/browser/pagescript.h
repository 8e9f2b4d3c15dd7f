// Script execution in pages: the last step of every delivery and of every direct call from native
// code into a page. Finds the script function that a name denotes in a page and calls it with the
// right arguments, runs script text in a page, and fires script-visible events at elements.
//
// Everything here runs on the page's own thread (delivery gets it there) and goes through the HTML
// engine's document interfaces: the document's script object (its window's global as IDispatchEx)
// and the window's execScript. Nothing throws: failures become result codes or HRESULTs.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/jsarray.h"
#include "browser/container.h"
#include "html/mshtml.h"

// Calls the page function named by `interfaceName` (the forms of browser/delivery.h) in the page of
// `document` and answers a code of the delivery table: 0 on success (the page's value in `result`),
// 104 when there is no document or no such function or the call failed, 102 when the engine
// refused it, 311 for a cookie that does not resolve, 8194 while the application is closing; with
// ZELAPC_ACTION the page's answer is an action code (a number itself, true 8193, false 8194, an
// array whose first item is the number, 501/504 when it cannot be read as one). `scriptResult`
// receives the engine's HRESULT. Without ZELAPC_NOCALLER the calling container's script object is
// the first argument; a function object is called with itself as DISPID_THIS. `pageCall` names the
// function injected for "JS:" code.
DWORD ZELCallPageFunction(const char* interfaceName, IHTMLDocument2* document, VARIANT* arguments, DWORD flags,
                          VARIANT* result, HRESULT* scriptResult, LONG pageCall, const ZELContainerRef& caller);

// Runs script text (JScript) in the document's window: 0 on success, 2 for an empty text or any
// failure.
DWORD ExecScriptText(BSTR code, IHTMLDocument2* document);

// Inserts a new SCRIPT element (language, defer, type "text/jscript") before `element`: flag 1 sets
// its text, flag 2 its src; flag 4 makes it the window's error handler (for "window", event
// "onerror()"). 1 when the element was inserted.
BOOL InjectOnErrorScript(IHTMLElement* element, const WCHAR* text, const WCHAR* language, BOOL defer, DWORD flags);

// Calls a function of the document's script namespace by name (case-sensitive) with the array's
// items as arguments. The engine's HRESULT; E_FAIL without a script object.
HRESULT ZELCallNamedPageFunction(IHTMLDocument2* document, BSTR name, JSARRAY* arguments, VARIANT* result);

// Fires an event at an element with a new event object, which carries `attributeName` = the value
// when one is given. When firing answers true the event's returnValue is the result; when an
// attribute was set, the event's "ZELReturnValue" attribute is. The attribute VARIANT is cleared.
// Answers what firing answered.
BOOL ZELExecScriptFunction(IHTMLElement* element, const WCHAR* eventName, const WCHAR* attributeName,
                           VARIANT* attribute, VARIANT* result);
// The same with the attribute's value made from a script array.
BOOL ZELExecScriptFunctionArray(IHTMLElement* element, const WCHAR* eventName, const WCHAR* attributeName,
                                JSARRAY* attribute, VARIANT* result);

// The element's uniqueID as a new ANSI heap text (HeapFreeExt); "" when it has none.
char* ElementGetUniqueIdAlloc(IHTMLElement* element);
