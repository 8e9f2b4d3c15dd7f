// The mouse, cursor and hit-test messages of subclassed windows (see containerpaint.h).
#pragma once

#include <platform/types.h>

#include "windows/containerproc.h"

// TRUE with the result when the message was one of them and was consumed here.
BOOL ZELContainerMouseMessage(const ZELContainerMessage& message, LRESULT* result);
