// "echo (text)" shows the text in the program's message box with one "OK" and answers whether OK
// closed it; "prompt (text[, default])" asks for a line of text and answers it, or null when the
// box was cancelled. Both block the calling page's script while its thread keeps pumping.
#pragma once

#include <platform/oleauto.h>

#include "browser/dispatchex.h"

HRESULT ZELEchoInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, IServiceProvider* caller);
HRESULT ZELPromptInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);
