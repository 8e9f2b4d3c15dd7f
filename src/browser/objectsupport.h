// Small routines the native script classes and containers share: the database's custom "LIKE",
// registry sub-key listing, the window-creation flag mapping, boolean element attributes and the
// "checked" window property.
#pragma once

#include <platform/registry.h>
#include <platform/types.h>
#include <platform/windowing.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "html/mshtml.h"

// The two-argument SQL function "LIKE" (pattern, value) of the database class's custom matching:
// answers 1 or 0. Leading '*' marks drop accents and '#' marks keep only letters and digits (both
// texts); then "%text%" is a case-blind containment test, "$^list" a pattern-list match and any
// other pattern a case-blind equality.
void ZELSQLiteLike(sqlite3_context* context, int count, sqlite3_value** values);

// Lists the sub-keys of an open key as "path\name" texts; names matching the pattern list are
// appended to `result` (when given); flag 1 descends into every sub-key. 0 at the end of the
// listing, else the first error.
LONG ZELRegListSubKeys(HKEY key, const char* path, const char* patterns, std::vector<std::string>* result,
                       DWORD flags);

// The window-parameter bits of a window's creation option bits; unlisted bits are dropped.
DWORD ZELMapWindowOpenFlags(DWORD options);

// An element's attribute as a boolean: `found` becomes 1 and the value is answered when the
// attribute exists (not null); otherwise the default. A null element answers 0.
BOOL ElementGetBoolAttribute(IHTMLElement* element, BOOL defaultValue, BOOL* found, const char* name);

// The window's "checked" property when the window exists and belongs to this process, else null.
HANDLE ZELGetWindowCheckedProp(HWND window);
