// The mouse, cursor and hit-test messages of subclassed windows (see containerpaint.h).
#pragma once

#include <platform/types.h>
#include <strings.h>

#include "base/windowext.h"
#include "windows/containerproc.h"

// Class tests the painting and mouse handlers share.
inline bool ZELMessageClassIs(const ZELContainerMessage& m, const char* name) {
  return !strcasecmp(m.className, name);
}
inline bool ZELMessageIsTree(const ZELContainerMessage& m) {
  return ZELMessageClassIs(m, "SYSTREEVIEW32") || ZELMessageClassIs(m, "TREEVIEW");
}
inline bool ZELMessageIsTreeOrList(const ZELContainerMessage& m) {
  return ZELMessageIsTree(m) || ZELMessageClassIs(m, "SYSLISTVIEW32") || ZELMessageClassIs(m, "LISTVIEW");
}

// TRUE with the result when the message was one of them and was consumed here.
BOOL ZELContainerMouseMessage(const ZELContainerMessage& message, LRESULT* result);
