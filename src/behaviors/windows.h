// The native windows of behaviors and the images they fetch from the web.
//
// A behavior's control lives in a hidden reference container laid over its element, so that the
// control and its companions move together; a container window attached into a "ZELContainer"
// element is given back to its old parent when the behavior goes.
//
// Image behaviors whose picture is a web address download it on one worker thread per container
// into the URL cache. The worker never touches a behavior: it keeps the behavior's id, files the
// result under it and posts CMSG_REDRAWBEHAVIOR (0, id) to the container window; the behavior takes
// the file on its own thread at the next read. The container's behaviors that fetch pictures share
// the queue; when the last of them goes (Detach), the queue is closed, a download in flight
// aborted and the worker joined.
#pragma once

#include <platform/windowing.h>

#include "behaviors/behavior.h"
#include "browser/basecontainer.h"

// A hidden "STATIC" child of `parent` (id 4000) marked "CBEHAVIORREFCONTAINER" and
// "PAINTING::DEFAULT", subclassed as the program's controls are. Null when it cannot be made.
HWND CreateRefContainerWindow(HWND parent);

// Attaches the window of another top-level window's container into a "ZELContainer" element: the
// window moves into the element's reference container (made when the behavior has none) and
// becomes the behavior's window, marked "ATTACHED:FROM" (its old parent) and "DETACH:ONCLOSE",
// with the behavior as its "CZELBEHAVIOR". What it had before (parent, "CZELBEHAVIOR", style) is
// kept until the behavior goes, when ZELBehaviorDetachWindows gives the window back hidden. FALSE
// for another kind, a window of another process or thread, or one attached already.
BOOL ZELBehaviorAttachContainerWindow(ZELBehavior* behavior, const ZELContainerPtr& from);
// Whether the window was attached into a behavior and given back since.
BOOL ZELBehaviorWindowGivenBack(HWND window);

// Queues the download of `address` (a leading "zel:" in any case is not sent) for the behavior.
// FALSE for an empty container or address.
BOOL ZELBehaviorQueueImageDownload(const ZELContainerPtr& container, const char* address, ZELBehavior* behavior,
                                   const char* text);
// The image reader's entry for a web address: the behavior's cache file once its download is done
// (taken over on the first read: caches dropped, styles and attributes read again, the element
// repainted), else the download is queued once and null is answered.
const char* ZELBehaviorImageFile(ZELBehavior* behavior, const char* address);
// Downloads queued or running for the container, and worker threads it started so far.
LONG ZELBehaviorDownloadsPending(const ZELContainerPtr& container);
LONG ZELBehaviorDownloadThreadsStarted(const ZELContainerPtr& container);

// Shows a skin image in a static window ("TRANSPARENT", subclassed): a motion image is attached to
// the window and started, a still one handed to the window's painter ("ZELIMAGE::MARSHAL"). 1 with
// the image's (or a motion frame's) size, 0 when no image could be loaded.
BOOL ZELImageWindowSetImage(HWND window, const char* imageReference, LONG* width, LONG* height);
