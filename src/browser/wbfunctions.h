// The web browser functions of the global functions object ("ZELWB..."): page script refreshes,
// navigates, goes back and forward, stops, reads and edits the travel log of its container (or of
// a container whose "ZELIBC" object it passes), reads and sets cookies, cleans cookies and the
// URL cache and ends the browser session.
//
// ZELCCInvokeWebBrowser is one of the chained tables behind the global functions object's Invoke:
// the object passes it every call it does not answer itself, with its result-code array.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/jsarray.h"
#include "browser/dispatchex.h"

inline constexpr DISPID DISPID_ZELWB_REFRESH = 15005;
inline constexpr DISPID DISPID_ZELWB_NAVIGATEBACK = 15400;
inline constexpr DISPID DISPID_ZELWB_NAVIGATEFORWARD = 15401;
inline constexpr DISPID DISPID_ZELWB_NAVIGATESTOP = 15402;
inline constexpr DISPID DISPID_ZELWB_NAVIGATETOURL = 15403;
inline constexpr DISPID DISPID_ZELWB_GETHISTORYLIST = 15404;
inline constexpr DISPID DISPID_ZELWB_ADDTOHISTORYLIST = 15405;
inline constexpr DISPID DISPID_ZELWB_REMOVEFROMHISTORYLIST = 15406;
inline constexpr DISPID DISPID_ZELWB_GETCOUNTFROMHISTORYLIST = 15407;
inline constexpr DISPID DISPID_ZELWB_GETCOOKIE = 1036;
inline constexpr DISPID DISPID_ZELWB_SETCOOKIE = 1037;
inline constexpr DISPID DISPID_ZELWB_DELETECOOKIE = 1038;
inline constexpr DISPID DISPID_ZELWB_EXPIRECOOKIE = 1039;
inline constexpr DISPID DISPID_ZELWB_CLEARCACHE = 1040;
inline constexpr DISPID DISPID_ZELWB_ENDSESSIONS = 1041;

inline constexpr DWORD ZELERROR_NODATA = 701;

// The table (see above). The create call (all zero, while the object's call state has
// ZELCALL_CREATE) adds the fifteen names; every other call sets the result codes to [2] first.
// Methods only; DISP_E_MEMBERNOTFOUND for other ids and calls, DISP_E_BADPARAMCOUNT for a wrong
// count. The result is a VT_I4 code (0 success, 2 failure) unless a function answers an array.
HRESULT ZELCCInvokeWebBrowser(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller, JSARRAY* resultCodes);

// Walks the URL cache: mode 0 deletes the entries whose URL matches the URL pattern, mode 1 deletes
// the cookie entries matching the cookie pattern, mode 2 expires their cookies ("*" and "?"
// wildcards, any case; a null or empty pattern matches everything). Non-zero on success.
BOOL ZELCleanUrlCache(const char* urlPattern, const char* cookiePattern, int mode);
