// The script classes in a page's global scope: one prototype object per class (flags 0, so it
// answers no names; `new` on it makes an instance) and the classes' constants, written into the
// document's script object. Today the registry holds the "ZELPackage" class with its constants;
// the script object library adds its classes here.
#pragma once

#include <platform/types.h>

#include "browser/container.h"
#include "browser/dispatchex.h"
#include "browser/packageobject.h"

// Writes the classes and constants into the page of the container's browser (its owner window
// becomes the prototypes' owner). 1 after a pass, 0 without a container or a document.
BOOL ZELRegisterScriptClasses(const ZELContainerRef& container);
// Adds a class of a higher layer (the sound library's ZELRadio ...) to those written into pages;
// made at start-up, before pages load. A name added again replaces its callbacks.
void ZELAddScriptClass(const WCHAR* name, ZELGetDispIDProc lookup, ZELInvokeProc invoke);
// Adds the constants of such a class (a table of static storage) to those written into pages; a
// table added again is not added twice.
void ZELAddScriptConstants(const ZELScriptConstant* constants, size_t count);
