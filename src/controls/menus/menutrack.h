// Tracking a popup menu: showing it at a point, the modal loop that runs on the calling thread
// until the menu closes, the three page events around it ("ZELOnBeforeTrackMenu",
// "ZELOnTrackMenu", "ZELOnAfterTrackMenu"), the hide rules and the container that hears the events.
//
// Events go to the page of the menu's container (delivery flags 0x200), or, when the menu was given
// an HTML element, to that element's "oncontextmenu" handler with the event's name and arguments in
// its "ZELEventData" attribute. 8194 means an event was not delivered; tracking then ends.
//
// Everything here runs on the UI thread that owns the menu's target window; the modal loop pumps
// every message of that thread. One process-wide value names the top-level menu window showing now.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/jsarray.h"
#include "controls/menus/menuwindow.h"

// The answer of an event that was not delivered.
inline constexpr LONG kVMenuNotDelivered = 8194;

// For a menu list, the target window of its menu (the main container window when that is the
// application's main window); any other window unchanged.
HWND VMenuResolveOwnerWindow(HWND window);

// Starts an event's argument array: the event's name first when the menu has an element target.
void VMenuEventBegin(VMENUWINDOW* record, const char* name, JSARRAY* arguments);
// Fires a menu event with the arguments begun by VMenuEventBegin (consumed): to the element
// target's "oncontextmenu" handler in "ZELEventData", else to the container's page with the
// delivery flags. The answer as a number (the handler's value, or the delivery's code);
// kVMenuNotDelivered without a container. *result (optional) receives the handler's value.
LONG VMenuFireEvent(VMENUWINDOW* record, const char* name, JSARRAY* arguments, DWORD flags, VARIANT* result = nullptr);
LONG VMenuFireBeforeTrack(VMENUWINDOW* record);
LONG VMenuFireAfterTrack(VMENUWINDOW* record);

// Shows, tracks and (unless "nomodal" or "calculatearea") runs the menu's loop until it closes.
// target is the window that receives plain commands ((HWND)-1: none, the result reports them).
// With "calculatearea" *area receives the area object. Returns the chosen command, -1 when none.
LONG VMenuTrack(VMENUWINDOW* record, LONG x, LONG y, HWND target, LONG alignment, LONG options, VARIANT* area,
                IHTMLElement* element);
// Shows the menu window topmost without moving it or taking the focus.
void VMenuShowWindow(HWND window);
// Hides a menu window (its hide routine runs from the window's procedure).
void VMenuHideWindow(HWND window);

// The menu window was hidden: sub-menus and the attached child hidden, the chosen command read from
// the list, the parent menu told, the window sent to be destroyed. 1; 0 for an invalid record.
BOOL VMenuOnHide(VMENUWINDOW* record);

// Hides the top-level menu showing now, unless it keeps others open or the given window's
// top-level window carries "IGNOREHIDEPOPUPMENU". 1 when a top-level menu was found.
BOOL ZELHidePopupMenus(HWND window);
// The top-level menu window showing now (0 when none).
HWND VMenuCurrentTopWindow();
