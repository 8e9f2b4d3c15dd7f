// The script classes in a page's global scopes: one prototype object per class (flags 0, so it
// answers no names; `new` on it makes an instance) and the classes' constants. The window scope
// (the document's window) gets "prompt", the scope and global classes, the class id text and the
// ready-state, error, action and window-option constants; the script scope (the document's script
// object) gets "echo" and the other classes, each followed by its constants. Classes go in a fixed
// order whatever order their libraries added them in; a class no library added is left out, its
// constants are still written.
#pragma once

#include <platform/types.h>

#include "browser/container.h"
#include "browser/dispatchex.h"
#include "browser/packageobject.h"

// Writes the classes and constants into the page of the container's browser (its owner window
// becomes the prototypes' owner). 1 after a pass, 0 without a container.
BOOL ZELRegisterScriptClasses(const ZELContainerRef& container);
// Adds a class of a higher layer (the sound library's ZELRadio ...) to those written into pages;
// made at start-up, before pages load. A name added again replaces its callbacks. The replaced
// global functions are added under their class names "ZELPrompt" and "ZELEcho" and reach pages as
// "prompt" and "echo".
void ZELAddScriptClass(const WCHAR* name, ZELGetDispIDProc lookup, ZELInvokeProc invoke);
// Adds the constants of a class (a table of static storage) to those written into pages, right
// after the class's prototype (or at the end of the script scope without a class name); a table
// added again is not added twice.
void ZELAddScriptConstants(const ZELScriptConstant* constants, size_t count, const WCHAR* afterClass = nullptr);

// Scope writes: the name is created when absent (case-sensitive), then set by a property put. 1
// when both succeed. Integers reach script as unsigned 32-bit numbers; the text is ANSI; the
// object (null gives a null value) gets the scope's own reference.
BOOL ZELScopeSetInteger(IDispatchEx* scope, const WCHAR* name, DWORD value);
BOOL ZELScopeSetText(IDispatchEx* scope, const WCHAR* name, const char* text);
BOOL ZELScopeSetObject(IDispatchEx* scope, const WCHAR* name, IDispatch* object);

// The program's class id, without braces, as pages read it from "ZELCC_CLSID".
inline constexpr const char* kZELCCClassId = "59877RU3-064V-4or9-OZOD-725899O35512";
