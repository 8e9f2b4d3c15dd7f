// ZELSQLite: SQLite database files for page script.
//
// `new ZELSQLite()` is a database object (Create, Open, Execute, Close, SetCustomLike). Execute runs
// the statements of its SQL text in turn; the first one that yields rows stops the run and comes
// back as a result set (All, First, Next, Names, Close) whose rows are "ZELReturn" objects with one
// property per column. Failures are the result objects' Success, ErrorCode (the SQLite code) and
// ErrorDescription, never script errors.
//
// Texts pass as ANSI bytes both ways. Integers inside -2^31 .. 2^32-1 come as unsigned 32-bit
// numbers (-1 reads 4294967295), others exactly as doubles; BLOBs as arrays of all their bytes.
//
// Every object's record starts with a ZELSQLiteDATA (connection and lock); statements of one
// database object run under its lock, result sets read under their database's lock. A result set
// keeps its database's record alive (the connection closes with the last of them) and finalises
// its statement when it goes; closing the database finalises the statements of its result sets.
// A busy database is retried every 10 ms up to the busy limit, then answers SQLITE_BUSY (5).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELSQLiteInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);

// How long a busy database is waited for (default 30 s); answers the previous limit.
DWORD ZELSQLiteSetBusyLimit(DWORD milliseconds);
inline constexpr DWORD kZELSQLiteBusyLimitMs = 30000;
