/*
 * Keeps the records behind notification area icons and passes an icon's messages on to its owning
 * container's window. A new record gets its id from the id table, and its data block joins a
 * shared list separately, through ZELNotifyIconListAdd. One lock guards the list and the id
 * lookups. ZELNotifyIconInstall hooks up the message routing and the closing of icon handles, so
 * neither reaches this code before it has run.
 */
#include "windows/notifyicon.h"

#include <platform/gdi.h>
#include <platform/windowing.h>

#include <algorithm>
#include <list>
#include <mutex>

#include "base/heap.h"
#include "base/idtable.h"
#include "base/mainwindow.h"
#include "base/messages.h"
#include "browser/handles.h"

namespace {

// Recursive because Route and ZELNotifyIconOwner hold it while calling ZELNotifyIconFind, which
// takes it again.
std::recursive_mutex g_listLock;
std::list<NOTIFYICONDATAA*>& List() {
  // Never deleted, so the list stays usable while static objects are destroyed at exit.
  static auto* list = new std::list<NOTIFYICONDATAA*>;
  return *list;
}

void Route(WPARAM icon, LPARAM message) {
  HWND target = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(g_listLock);
    ZELNotifyIconRecord* record = ZELNotifyIconFind(static_cast<DWORD>(icon));
    if (record && record->container.IsSet()) target = record->container->window;
  }
  // An icon without an owner (or one that went meanwhile) has nobody to hear it.
  if (target) PostMessageA(target, CMSG_NOTIFICATIONAREA, icon, message);
}

void CloseIconHandle(ZELHandleRecord* handle) {
  const DWORD id = ZELNotifyIconIdOfHandleValue(handle->object);
  if (ZELNotifyIconRecord* record = ZELNotifyIconFind(id)) NotifyIconRecordFree(record);
}

}  // namespace

ZELNotifyIconRecord* ZELNotifyIconRecordNew(const ZELContainerPtr& owner) {
  auto* record = HeapNew<ZELNotifyIconRecord>();
  if (!record) return nullptr;
  record->data = static_cast<NOTIFYICONDATAA*>(HeapAllocExt(sizeof(NOTIFYICONDATAA)));
  record->container = owner;
  {
    std::lock_guard<std::recursive_mutex> hold(g_listLock);
    // Id 0 stands for failure, whether the data block or the table entry could not be had; both
    // end in the cleanup below.
    record->id = record->data ? IdTableAdd(record, ZELNOTIFYICON_IDKIND) : 0;
  }
  if (!record->id) {
    HeapFreeExt(record->data);
    HeapDelete(record);
    return nullptr;
  }
  return record;
}

ZELNotifyIconRecord* ZELNotifyIconFind(DWORD id) {
  std::lock_guard<std::recursive_mutex> hold(g_listLock);
  return static_cast<ZELNotifyIconRecord*>(IdTableGet(id, ZELNOTIFYICON_IDKIND));
}

ZELContainerPtr ZELNotifyIconOwner(DWORD id) {
  std::lock_guard<std::recursive_mutex> hold(g_listLock);
  ZELNotifyIconRecord* record = ZELNotifyIconFind(id);
  return record ? record->container : ZELContainerPtr();
}

void ZELNotifyIconListAdd(ZELNotifyIconRecord* record) {
  if (!record || !record->data) return;
  std::lock_guard<std::recursive_mutex> hold(g_listLock);
  // Adding the same record twice leaves one entry, so ZELNotifyIconCount counts it once.
  if (std::find(List().begin(), List().end(), record->data) == List().end()) List().push_front(record->data);
}

void NotifyIconRemove(ZELNotifyIconRecord* record) {
  if (!record) return;
  {
    std::lock_guard<std::recursive_mutex> hold(g_listLock);
    if (NOTIFYICONDATAA* data = record->data) {
      List().remove(data);
      NOTIFYICONDATAA gone{};
      gone.cbSize = 504;
      gone.hWnd = data->hWnd;
      gone.uID = data->uID;
      Shell_NotifyIconA(NIM_DELETE, &gone);
      // The data block owns its icon, which is destroyed only after the shell was told to drop it.
      if (data->hIcon) DestroyIcon(data->hIcon);
      HeapFreeExt(data);
      // Null makes a second removal skip this block; the record and its id last until
      // NotifyIconRecordFree.
      record->data = nullptr;
    }
  }
  record->container = ZELContainerPtr();
}

void NotifyIconRecordFree(ZELNotifyIconRecord* record) {
  if (!record) return;
  NotifyIconRemove(record);
  {
    std::lock_guard<std::recursive_mutex> hold(g_listLock);
    IdTableRemove(record->id, ZELNOTIFYICON_IDKIND);
  }
  HeapDelete(record);
}

void* ZELNotifyIconHandleValue(DWORD id) {
  // The handle value is the id itself, not a pointer: id 7 becomes address 7 and must never be
  // dereferenced.
  return reinterpret_cast<void*>(static_cast<UINT_PTR>(id));
}

DWORD ZELNotifyIconIdOfHandleValue(const void* value) {
  return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(value));
}

size_t ZELNotifyIconCount() {
  std::lock_guard<std::recursive_mutex> hold(g_listLock);
  return List().size();
}

void ZELNotifyIconInstall() {
  ZELSetNotificationAreaRouter(Route);
  ZELHandleSetCloseAction(ZELHANDLE_NOTIFYICON, CloseIconHandle);
}
