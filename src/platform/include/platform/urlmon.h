// Content types of URLs and data, as the platform's URL moniker library reports them.
//
// FindMimeFromData looks at the data first (well-known signatures of pages, images, sound, video
// and archives), then at the URL's extension (a small table of common types), then takes the
// proposed type; data that matched nothing is "text/plain" or "application/octet-stream". A URL
// alone with an unknown extension gives E_FAIL. The answer is a CoTaskMemAlloc text. Stands on
// types.h and com.h.
#pragma once

#include <platform/com.h>
#include <platform/types.h>

struct IBindCtx;
using LPBC = IBindCtx*;

// Neither URL nor data, or no out pointer: E_INVALIDARG. The bind context, flags and reserved word
// are not used.
HRESULT FindMimeFromData(LPBC bindContext, LPCWSTR url, LPVOID buffer, DWORD size, LPCWSTR proposedMime,
                         DWORD mimeFlags, LPWSTR* mimeOut, DWORD reserved);
