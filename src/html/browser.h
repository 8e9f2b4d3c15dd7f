// The web browser object (CLSID_WebBrowser): what a host embeds in its window to show pages.
//
// A host makes it with CoCreateInstance(CLSID_WebBrowser) once RegisterWebBrowser has put the
// class in the process's class table, gives it its client site (IOleObject::SetClientSite),
// activates it in place in a window (DoVerb with OLEIVERB_INPLACEACTIVATE or _SHOW: the child
// windows "Shell Embedding", "Shell DocObject View" and "Internet Explorer_Server" appear in the
// host window, placed by SetObjectRects), listens to DWebBrowserEvents2 through its connection
// point, and navigates it (IWebBrowser2::Navigate2). Everything happens on the thread that made
// it; pages load while that thread handles its messages.
//
// Navigation: BeforeNavigate2 (cancellable) → DownloadBegin → NavigateComplete2 →
// DownloadComplete → DocumentComplete, each frame of a page doing the same (with the frame's
// browser as pDisp) before the top document's DocumentComplete. ReadyState goes loading →
// interactive → complete with the document's readyState; a failure fires NavigateError
// (cancellable: otherwise a short error page shows) with the HTTP status or the bind's result.
// Navigate2 (and GoBack, GoForward, Refresh2) answers S_OK once the bind has started, and the
// bind's failure when it cannot start (a scheme without a protocol): NavigateError follows from
// the message loop in both cases. A page's own location changes answer S_OK either way.
// A navigation to "#name" of the same document keeps the document (BeforeNavigate2 and
// NavigateComplete2 only). URLs are loaded through URL monikers (urlmon.h): registered namespace
// handlers first, then http(s), file and about; "javascript:" runs in the page. The content type
// decides how a document is read: HTML, text (shown as preformatted text), images (a page
// showing the image); anything else is a download (FileDownload, then the host's
// IDownloadManager when it has one). Refresh reloads without navigation events, as the platform
// does.
//
// The host: IDocHostUIHandler::GetHostInfo is asked for every page (its style sheet becomes the
// page's host style sheet, its flags are kept), GetExternal for every page that is not in the
// Internet zone (pages in that zone get no window.external, no host behaviors and no access to
// pages of another origin); the zone comes from the host's IInternetSecurityManager
// (QueryService) and otherwise from CoInternetCreateSecurityManager. Element behaviors come from
// the host's IElementBehaviorFactory; window.open asks its INewWindowManager and fires
// NewWindow3 (NewWindow2 to sinks that do not know NewWindow3): the host hands a new browser or
// cancels, and window.open answers null when it cancelled. window.close fires WindowClosing.
// document.cookie and every request share the jar of wininet.h (HttpOnly cookies stay out of
// script). The travel log is the ITravelLogStg service (SID_STravelLogCursor).
//
// ExecWB keeps OLECMDID_OPTICAL_ZOOM (10 to 1000 %) for the painting of pages; printing, print
// preview and page set-up answer OLECMDERR_E_NOTSUPPORTED with a log line. IViewObject::Draw
// paints nothing yet (the layout of pages is not here).
#pragma once

#include "html/exdisp.h"

namespace html {

// Puts CLSID_WebBrowser into the process's class table (once; later calls answer S_FALSE).
// The calling thread must have initialised COM.
HRESULT RegisterWebBrowser();

}  // namespace html
