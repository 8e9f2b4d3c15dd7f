// The application functions of window.external: start-up completion, the browser version, the
// instance id of this process and the command channel to other instances, the exit code and the
// immediate exit, broadcasts to the other instances and the desktop, the machine id, the version
// record of another executable, the virtual file system's mounts and root and the safe-URL list,
// the recycle settings, packages, manifests and icons written into executables, the main
// container, and the firewall and network-drive calls (which have nothing to act on here: the
// firewall call fails as an unknown member, a network drive answers ERROR_NOT_SUPPORTED).
//
// A debugger break is raised only when a debugger is attached; otherwise it is logged and skipped.
//
// An instance id is a named mutex ("ZELCC Instance Name: ..." text) held by the process while the
// hidden main window carries the same text as its title; other instances find it by class and
// title and reach it through instance handles ("ZELHandle" objects of kind 20).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

inline constexpr DWORD ZELHANDLE_INSTANCE = 20;

// A chained table of the global functions object: DISP_E_MEMBERNOTFOUND for ids it does not own,
// for calls that are not method calls and without a container behind the object.
HRESULT ZELCCInvokeApplication(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// The heap-recycle settings (maximum usage in bytes, -1 none; per container; interval in ms, -1 off).
struct ZELHeapRecycleSettings {
  LONG enabled;
  LONG maxUsage;
  LONG maxPerContainer;
  LONG interval;
};
ZELHeapRecycleSettings ZELGetHeapRecycleSettings();
