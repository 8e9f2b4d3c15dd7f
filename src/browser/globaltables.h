// The function tables that higher libraries add to the global functions object (the renderer's
// ZELAddGlobalFunctionTable), for the object's class routine, which asks them at the end of its
// own chain.
#pragma once

#include <vector>

#include "browser/dispatchex.h"

// The added tables in the order they were added.
std::vector<ZELInvokeProc> ZELGetGlobalFunctionTables();
