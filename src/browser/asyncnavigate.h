// Navigation of a container from any thread: the request travels to the container's host window,
// whose own thread navigates, so the page loads and runs on the container's UI thread.
#pragma once

#include <platform/types.h>

#include "browser/basecontainer.h"

// Posts the address (null: the container's own loader) to the container's host window; 1 when posted.
BOOL ZELContainerNavigateAsync(const ZELContainerPtr& container, const char* url);
