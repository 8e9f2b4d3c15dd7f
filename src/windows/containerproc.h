// The container window procedure: one procedure for every child window the program subclasses
// inside its windows (the browser host window of each container, the browser's own windows, the
// controls of pages and message boxes). It is the receiving end of everything other threads send a
// page (deliveries, scripted calls, object construction, navigation, browser commands, socket
// notifications, notification-area icon messages), handles the ordinary window messages of those
// windows and cleans up when one goes. Painting, mouse, cursor, hit-test and check-state messages
// go to the painting handler that the window painter installs. Whatever is not consumed goes to the
// procedure the window had before (kept in its parameter block).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "browser/basecontainer.h"

// One message as the procedure sees it.
struct ZELContainerMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  ZELWINDOWPARAM* block;  // the window's parameter block (never null inside the procedure)
  const char* className;  // the window's class name (at most 128 characters)
};

// The painting, mouse, cursor, hit-test and check-state messages: TRUE with the result when the
// handler consumed the message. Installed by the window painter; without one they go to the default.
using ZELContainerMessageHandler = BOOL (*)(const ZELContainerMessage& message, LRESULT* result);
void ZELSetContainerPaintHandler(ZELContainerMessageHandler handler);

LRESULT CALLBACK ZELContainerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The default of the procedure: the window's previous procedure (DefWindowProcA without one).
LRESULT ZELContainerDefault(const ZELContainerMessage& message);
// Subclasses the window with the container window procedure (once; the block keeps the first
// previous procedure). FALSE when it already was.
BOOL ZELContainerSubclass(HWND window);

// Completes as undeliverable every delivery still queued for the window and every held delivery
// aimed at it, releasing waiting senders with an empty result; the payloads of the other posted
// container messages still queued for it (script, navigation, calls, behavior events, object
// construction) are released unrun.
void ZELDrainPendingDeliveries(HWND window);
// Runs script text in the page of the window's container: ANSI text when given, else the BSTR. 0, or
// 2 without a container or browser, or when the script fails.
LONG ZELContainerExecScript(HWND window, const char* ansi, BSTR text);
// Turns off the tracking tool tips whose creation flags share a bit with the mask (see the masks
// below). 0 when neither the window nor an ancestor hosts a container.
BOOL ZELHideTrackingTooltips(HWND window, DWORD mask);
inline constexpr DWORD ZELTIP_HIDEONMOVE = 0x4;
inline constexpr DWORD ZELTIP_HIDEONSHOW = 0x8;
inline constexpr DWORD ZELTIP_NOWINDOW = 0x10;
inline constexpr DWORD ZELTIP_HIDEONBUTTON = 0x80;
// Frees the window's markup text-output record ("WINDOW::ZELTEXTOUT").
void ZELTextOutFree(HWND window);
// The clean-up of a subclassed window on WM_NCDESTROY.
void ZELChildWindowDestroyed(HWND window);

// Other registered messages and what they carry: CMSG_WEBBROWSERSCROLLTO (lParam: heap text that the
// receiver frees) scrolls the page's element of that name or id into view; CMSG_ATTACHZELCONTAINER
// (wParam: a container attach record, which the receiver takes over) makes the record's container
// on the window's thread and then sets the record's `done` event when it has one.

// Hands script text to the page of the window's container on the window's own thread
// (CMSG_EXECUTEASYNCHSCRIPT with a trimmed copy the receiver frees). FALSE for blank text or when
// the message cannot be posted.
BOOL PostScriptText(const char* text, HWND window);

// CMSG_EXECUTEASYNCHSCRIPT flags: wParam is a script function object (4), a BSTR (2) or ANSI text
// that the receiver frees (1).
inline constexpr LPARAM ZELASYNCSCRIPT_FREETEXT = 0x1;
inline constexpr LPARAM ZELASYNCSCRIPT_BSTR = 0x2;
inline constexpr LPARAM ZELASYNCSCRIPT_FUNCTION = 0x4;

// The record of CMSG_ZELSCOPEDOBJECT_THCONSTRUCTOR: a script object constructed on the page's thread
// for a caller on another thread, which keeps the record and waits on its event. The new object is
// handed back as a global-interface-table cookie.
struct ZELConstructRecord {
  IDispatch* object = nullptr;  // the class to construct
  DISPID dispid = DISPID_VALUE;
  DISPPARAMS* arguments = nullptr;
  VARIANT result{};
  EXCEPINFO exception{};
  HANDLE event = nullptr;
  DWORD cookie = 0;
  HRESULT code = DISP_E_EXCEPTION;
};

// The notification-area icons (CMSG_NOTIFICATIONAREA wParam: the icon's id): the container that
// created the icon receives its events.
#include "windows/notifyicon.h"
