// Umbrella header of the platform layer: every area the layer provides.
#pragma once

#include <platform/audio.h>
#include <platform/clock.h>
#include <platform/com.h>
#include <platform/files.h>
#include <platform/guid.h>
#include <platform/heap.h>
#include <platform/mmsystem.h>
#include <platform/oleauto.h>
#include <platform/perf.h>
#include <platform/pipes.h>
#include <platform/process.h>
#include <platform/registry.h>
#include <platform/resources.h>
#include <platform/services.h>
#include <platform/shell.h>
#include <platform/sync.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <platform/types.h>
#include <platform/windowing.h>
#include <platform/wininet.h>
