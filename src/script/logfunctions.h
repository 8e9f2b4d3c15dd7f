// The diagnostic channels of the global functions object: the program's log file (lines from
// script, opening and restarting it, its parseable trace records read back to the page), the
// console, the test word of the monitors, and the program's macros.
//
// The bodies below run in the object's call frame once the argument count has passed. The log
// object and the macro list have their own locks, so any page thread may call them.
#pragma once

#include <platform/types.h>

#include "browser/container.h"
#include "browser/returndata.h"
#include "script/globalfunctions.h"

// Reads every record ("<<\" ... "/>>") of a log file (local, package or web path; decoded by its
// byte-order mark) and, when `callback` is given, delivers each record that has a `Type` and an
// `Id` as a result object to that page function of the container's top-level window, in file order,
// until the page answers that the application is closing. 1 when at least one record was found; 0
// for an unreadable file, no record, or a record longer than 65,536 characters (which ends the
// reading).
BOOL ZELReadLogParseableEntries(const char* path, const ZELContainerRef& container, const char* callback);
// Adds the fields (name="value", comma-separated; commas and equals signs inside quotes stay) of
// one record line to the object: `ResultCode` read as hexadecimal (VT_UI4), `HRCounter` as a
// decimal number after its leading non-digits (VT_I4, or VT_R8 beyond 32 bits), any other name as
// text without its enclosing quotes. Fields may be of any length. 1.
BOOL ZELParseLogRecordLine(CZELDispatchEx* object, const char* line);

// [0, path] once the log file is open, [105, path of the open one] when one is already open, [2]
// when it cannot be opened. The truncate flag counts only for a signed application; otherwise the
// file is always emptied.
HRESULT ZELStartLogFile(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// 0 when the open log was emptied and restarted, 2 without an open log.
HRESULT ZELClearLogFile(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// 0 when the file exists and holds records (delivered to the page function named), else 2.
HRESULT ZELGetLogParseableEntries(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELOutputToConsole(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// Makes the debug output window (the main window's hot key) when there is none, and shows it. 0.
HRESULT ZELShowDebugWindow(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// (x, y, text): a line for the debug output window, "[ZEL] " put in front unless the text begins
// with "#". 0, also without the window; 2 for a null text.
HRESULT ZELOutputDebugString(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELSetTestMethod(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// Defines ("name", "!name" a system macro), replaces or deletes ("-name") a macro: 0, or 105 for
// an empty name.
HRESULT ZELRegisterMacro(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// [0, text] with the program's macros expanded.
HRESULT ZELProcessMacro(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
// [0, text] with the environment's variables expanded; macros defined by pages never take part.
HRESULT ZELProcessSystemMacro(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
