// Writing names into a page's global scopes (the document's window and its script object), and the
// constants that the script class registry writes after a class.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/packageobject.h"

// Each creates the name when absent (case-sensitive), then sets it by a property put; 1 when both
// succeed. Integers reach script as unsigned 32-bit numbers; the text is ANSI; the object (null
// gives a null value) gets the scope's own reference.
BOOL ZELScopeSetInteger(IDispatchEx* scope, const WCHAR* name, DWORD value);
BOOL ZELScopeSetText(IDispatchEx* scope, const WCHAR* name, const char* text);
BOOL ZELScopeSetObject(IDispatchEx* scope, const WCHAR* name, IDispatch* object);

// Adds the constants of a class (a table of static storage), written right after the class's
// prototype; a table added again is not added twice. Tables added with ZELAddScriptConstants go
// to the end of the script scope.
void ZELAddScriptClassConstants(const WCHAR* className, const ZELScriptConstant* constants, size_t count);
