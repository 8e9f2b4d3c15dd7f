#include "script/plugins.h"

#include <platform/oleauto.h>
#include <platform/resources.h>

#include <cstring>

#include "base/heap.h"
#include "base/variants.h"
#include "browser/container.h"
#include "browser/delivery.h"
#include "browser/handles.h"

namespace {

void ClosePlugInHandle(ZELHandleRecord* record) {
  ZELPlugInClose(static_cast<ZELPLUGIN*>(record->object));
  record->object = nullptr;
}

}  // namespace

ZELPLUGIN* ZELPlugInOpen(const char* path) {
  if (!path || !*path || std::strlen(path) >= sizeof(ZELPLUGIN::path)) return nullptr;
  HMODULE module = LoadLibraryA(path);
  if (!module) return nullptr;
  auto* plugin = static_cast<ZELPLUGIN*>(HeapAllocExt(sizeof(ZELPLUGIN)));
  std::memset(plugin, 0, sizeof *plugin);
  std::strcpy(plugin->tag, "+ZELPLUGIN");
  plugin->self = plugin;
  std::strcpy(plugin->path, path);
  plugin->module = module;
  plugin->initialize = GetProcAddress(module, "ZELPlugInInitialize");
  plugin->getIDsOfNames = GetProcAddress(module, "ZELInterfaceGetIDsOfNames");
  plugin->invoke = GetProcAddress(module, "ZELInterfaceInvoke");
  return plugin;
}

void ZELPlugInClose(ZELPLUGIN* plugin) {
  if (!plugin) return;
  if (plugin->module) {
    // Called with the type it has: no arguments, no result.
    if (FARPROC entry = GetProcAddress(plugin->module, "ZELPlugInUninitialize"))
      reinterpret_cast<void (*)()>(reinterpret_cast<void*>(entry))();
    FreeLibrary(plugin->module);
  }
  plugin->tag[0] = '-';
  HeapFreeExt(plugin);
}

void ZELPlugInRegisterCloseAction() {
  ZELHandleSetCloseAction(ZELHANDLE_PLUGIN, ClosePlugInHandle);
}

extern "C" __attribute__((visibility("default"), used)) INT32 ZELPlugInInvokeSZInterface(DWORD window,
                                                                                         const char* interfaceName,
                                                                                         const char* text,
                                                                                         DWORD flags) {
  HWND target = reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
  ZELContainerRef container = ZELGetBaseContainer(target);
  VARIANT argument;
  VariantInit(&argument);
  VariantFromAnsi(&argument, text ? text : "");
  return static_cast<INT32>(
      ZELDeliverAPC(target, interfaceName, nullptr, container, &argument, nullptr, flags, nullptr, 0, nullptr));
}
