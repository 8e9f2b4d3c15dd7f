// Notification-area icons that page script puts up: the icon record, the process-wide list of the
// live icons' data blocks, the record's destructor, and the routing of an icon's mouse messages to
// the container that created it.
//
// An icon travels as its id (base id table): it is the icon's uID towards the shell, the wParam of
// its messages and the wrapped value of its script handles (kind 18), so a message or a handle
// that outlives the icon finds nothing. The list's lock is taken after the handle table's.
#pragma once

#include <platform/shell.h>
#include <platform/types.h>

#include "browser/basecontainer.h"

inline constexpr DWORD ZELNOTIFYICON_IDKIND = 0x4E49434E;  // "NICN"

struct ZELNotifyIconRecord {
  NOTIFYICONDATAA* data = nullptr;  // null once the icon was removed
  ZELContainerPtr container;        // the owner; empty: its messages are dropped
  DWORD id = 0;
};

// A new record owning a copy of the container pointer and a zeroed data block, entered in the id
// table (null when out of memory or ids).
ZELNotifyIconRecord* ZELNotifyIconRecordNew(const ZELContainerPtr& owner);
// The live record of an id (null for a stale or made-up one). Only for the thread that frees the
// record (the page's), or under ZELNotifyIconLock.
ZELNotifyIconRecord* ZELNotifyIconFind(DWORD id);
// The owner of a live icon (empty when none).
ZELContainerPtr ZELNotifyIconOwner(DWORD id);
// Puts the record's data block in front of the list of live icons.
void ZELNotifyIconListAdd(ZELNotifyIconRecord* record);
// Under the list's lock: takes the icon out of the list, deletes it from the notification area
// (NIM_DELETE, with the block's window and id), destroys its icon and frees its block; then lets
// go of the container. The record itself stays.
void NotifyIconRemove(ZELNotifyIconRecord* record);
// NotifyIconRemove, then the id leaves the table and the record is freed.
void NotifyIconRecordFree(ZELNotifyIconRecord* record);
// The wrapped value of a handle of the icon (its id), and back.
void* ZELNotifyIconHandleValue(DWORD id);
DWORD ZELNotifyIconIdOfHandleValue(const void* value);
// Number of live icons in the list.
size_t ZELNotifyIconCount();

// The main window's routing of icon messages (CMSG_NOTIFICATIONAREADUMMY) as CMSG_NOTIFICATIONAREA
// to the owner's window, and the close action of kind-18 handles (frees the record).
//
// There is no RefreshTrayIcons walk over the list here: a notification area that restarts (a new
// StatusNotifierWatcher on the session bus) is seen by the platform's tray, which registers every
// icon it still holds with the new one itself, so no icon has to be added again from this list.
void ZELNotifyIconInstall();
