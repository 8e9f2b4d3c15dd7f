// The process-wide traffic-control object that marks a socket's flow with a DS field or an
// 802.1p class. The entry points come from a run-time library; where it is missing the object
// cannot be made and every marking request fails.
#pragma once

#include <cstdint>

namespace dederi {

class TrafficControlWindows {
 public:
  using Handle = uintptr_t;
  using RegisterClientFn = uint32_t (*)(uint32_t version, Handle context, void* handlers, Handle* client);
  using HandleFn = uint32_t (*)(Handle handle);
  using EnumerateInterfacesFn = uint32_t (*)(Handle client, uint32_t* size, void* buffer);
  using OpenInterfaceFn = uint32_t (*)(const char16_t* name, Handle client, Handle context, Handle* interfaceHandle);
  using AddFlowFn = uint32_t (*)(Handle interfaceHandle, Handle context, uint32_t flags, void* flow,
                                 Handle* flowHandle);
  using AddFilterFn = uint32_t (*)(Handle flow, void* filter, Handle* filterHandle);

  // One more reference on the process-wide object, made on first use; null when the library or
  // one of its entry points is missing.
  static TrafficControlWindows* GetInstance(int32_t id);
  static int32_t Release(TrafficControlWindows* gtc);

  int32_t ChangeUniqueId(int32_t id) {
    _id = id;
    return 0;
  }

  uint32_t TcRegisterClient(uint32_t version, Handle context, void* handlers, Handle* client) {
    return tcRegister(version, context, handlers, client);
  }
  uint32_t TcDeregisterClient(Handle client) { return tcDeregister(client); }
  uint32_t TcEnumerateInterfaces(Handle client, uint32_t* size, void* buffer) {
    return tcEnumerate(client, size, buffer);
  }
  uint32_t TcOpenInterfaceW(const char16_t* name, Handle client, Handle context, Handle* interfaceHandle) {
    return tcOpenInterface(name, client, context, interfaceHandle);
  }
  uint32_t TcCloseInterface(Handle interfaceHandle) { return tcCloseInterface(interfaceHandle); }
  uint32_t TcAddFlow(Handle interfaceHandle, Handle context, uint32_t flags, void* flow, Handle* flowHandle) {
    return tcAddFlow(interfaceHandle, context, flags, flow, flowHandle);
  }
  uint32_t TcAddFilter(Handle flow, void* filter, Handle* filterHandle) {
    return tcAddFilter(flow, filter, filterHandle);
  }
  uint32_t TcDeleteFlow(Handle flow) { return tcDeleteFlow(flow); }
  uint32_t TcDeleteFilter(Handle filter) { return tcDeleteFilter(filter); }

 private:
  TrafficControlWindows() = default;

  int32_t _id = 0;
  RegisterClientFn tcRegister = nullptr;
  HandleFn tcDeregister = nullptr;
  EnumerateInterfacesFn tcEnumerate = nullptr;
  OpenInterfaceFn tcOpenInterface = nullptr;
  HandleFn tcCloseInterface = nullptr;
  AddFlowFn tcAddFlow = nullptr;
  HandleFn tcDeleteFlow = nullptr;
  AddFilterFn tcAddFilter = nullptr;
  HandleFn tcDeleteFilter = nullptr;
};

// Removes what a socket installed (filter, flow, client) and drops its reference.
void ReleaseTrafficControl(TrafficControlWindows*& gtc, uintptr_t* client, uintptr_t* flow, uintptr_t* filter);

}  // namespace dederi
