// Helpers shared by the files of this folder only.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>

#include <utility>

#include "base/comptr.h"

// Frees the strings of an EXCEPINFO that a call may have filled.
inline void ClearExcepInfo(EXCEPINFO* excep) {
  SysFreeString(excep->bstrSource);
  SysFreeString(excep->bstrDescription);
  SysFreeString(excep->bstrHelpFile);
  *excep = EXCEPINFO{};
}
