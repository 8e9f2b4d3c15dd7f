// Downloads of page script: a URL bound through URL monikers into a file that the page names, with
// the download's begin, progress, end and cancellation as page events of the container.
//
// CZELBindStatusCallback asks the page where to store the data ("ZELOnBeginDownloadFile", whose
// answer is the target path), writes what arrives, and tells the page of progress (at most every
// 250 ms), of the end and of a cancellation with its code. Every event's first argument is the
// download's "ZELHandle" (kind 27), which holds a reference on the callback and can cancel it. A download runs on the
// calling thread (its callbacks arrive while that thread handles messages) or on a thread of its own with its own
// message loop.
//
// Rules of ours: a target is truncated unless the download appends; the end is told once the file
// is complete and closed; a download that the network ends is cancelled with the bind's result as
// the code; the page's path is read like any script-given path (macros, normal form).
#pragma once

#include <platform/types.h>
#include <platform/urlmon.h>

#include "browser/basecontainer.h"
#include "browser/handles.h"

// Codes of "ZELOnCancelDownloadFile" (besides a failed bind's own result).
inline constexpr DWORD ZELERROR_DOWNLOAD_INVALIDARGUMENT = 1;  // the page gave no target path
inline constexpr DWORD ZELERROR_DOWNLOAD_INCOMPATIBLE = 106;   // the binding named no URL
inline constexpr DWORD ZELERROR_DOWNLOAD_CANCELLED = 307;      // no container to ask
inline constexpr DWORD ZELERROR_DOWNLOAD_CREATING = 601;       // the target could not be opened
inline constexpr DWORD ZELERROR_DOWNLOAD_WRITING = 604;        // the target could not be written

inline constexpr DWORD kDownloadProgressMs = 250;

// A new bind status callback (one reference) that reports to the container; `ownThread` makes it
// end its thread's message loop when the binding stops; `append` writes at the end of an existing
// target instead of replacing it.
IBindStatusCallback* ZELCreateBindStatusCallback(const ZELContainerPtr& container, BOOL ownThread, BOOL append);

// Cancels the download of a callback made here (any thread): the page hears the cancellation with
// the code once the binding has stopped.
void ZELDownloadCancel(IUnknown* download, DWORD code);

// Starts downloading the URL for the container: on a new thread when `asynchronous`, otherwise on
// this thread. TRUE when the thread started or the bind call succeeded.
BOOL ZELStartDownload(BOOL asynchronous, const ZELContainerPtr& container, const WCHAR* url, BOOL append = FALSE);
