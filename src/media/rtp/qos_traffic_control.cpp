/*
 * Applies quality-of-service settings to a UDP socket by two routes. SetTOS, SetPCP and SetQos
 * with an override go through SetTrafficControl, which needs the shared, reference-counted
 * TrafficControlWindows object; plain SetQos passes a QOS record straight to Winsock. The library
 * look-up fails on this platform, so GetInstance returns null and a request that needs the object
 * ends in -1 or false. A socket that holds a reference gives it back through
 * ReleaseTrafficControl.
 */
#include "media/rtp/qos_traffic_control.h"

#include <platform/sockets.h>

#include <cstring>
#include <new>

#include "media/rtp/udp_socket2_windows.h"
#include "media/system/rw_lock_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

TrafficControlWindows* g_gtc = nullptr;
// Number of references handed out by GetInstance; g_gtc is non-null exactly while this is above
// zero.
int32_t g_gtcRefCount = 0;

// The traffic-control library is a Windows component; this platform has no loader for it, so the
// look-up fails the way a missing library does.
void* LoadTrafficLibrary(const char* /*name*/) {
  // Sets the error code that GetInstance reads back for its warning trace.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

void* FindEntryPoint(void* library, const char* /*name*/) {
  return library;
}

// An entry point as the 32-bit value the trace line prints.
template <typename F>
unsigned Low(F f) {
  // On a 64-bit build the upper half of the address is dropped, so the value serves for tracing,
  // with zero marking a missing entry point.
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(f));
}

// The published flow description record.
struct FlowSpec {
  uint32_t TokenRate;
  uint32_t TokenBucketSize;
  uint32_t PeakBandwidth;
  uint32_t Latency;
  uint32_t DelayVariation;
  uint32_t ServiceType;
  uint32_t MaxSduSize;
  uint32_t MinimumPolicedSize;
};

// Handed to WSAIoctl as raw bytes, so field order and sizes must match the Winsock QOS structure.
struct QosRecord {
  FlowSpec SendingFlowspec;
  FlowSpec ReceivingFlowspec;
  WSABUF ProviderSpecific;
};

}  // namespace

// The object is published in g_gtc only once it is complete; on a failure it is deleted and the
// count stays as it was, so a later call starts afresh. When the object already exists, `id` is
// ignored and the first caller's id stays in the traces.
TrafficControlWindows* TrafficControlWindows::GetInstance(int32_t id) {
  if (g_gtc != nullptr) {
    Trace::Add(kTraceDebug, kTraceTransport, g_gtc->_id, "TrafficControlWindows - Returning already created object");
    ++g_gtcRefCount;
    return g_gtc;
  }
  Trace::Add(kTraceMemory, kTraceTransport, id, "TrafficControlWindows - Creating new object");
  auto* gtc = new (std::nothrow) TrafficControlWindows();
  if (gtc == nullptr) {
    Trace::Add(kTraceMemory, kTraceTransport, id, "TrafficControlWindows - Error allocating memory");
    return nullptr;
  }
  gtc->_id = id;
  void* library = LoadTrafficLibrary("traffic.dll");
  if (library == nullptr) {
    Trace::Add(kTraceWarning, kTraceTransport, id,
               "TrafficControlWindows - No QOS support, LoadLibrary returned NULL, last error: %d\n",
               static_cast<int>(GetLastError()));
    delete gtc;
    return nullptr;
  }
  gtc->tcRegister = reinterpret_cast<RegisterClientFn>(FindEntryPoint(library, "TcRegisterClient"));
  gtc->tcDeregister = reinterpret_cast<HandleFn>(FindEntryPoint(library, "TcDeregisterClient"));
  gtc->tcEnumerate = reinterpret_cast<EnumerateInterfacesFn>(FindEntryPoint(library, "TcEnumerateInterfaces"));
  gtc->tcOpenInterface = reinterpret_cast<OpenInterfaceFn>(FindEntryPoint(library, "TcOpenInterfaceW"));
  gtc->tcCloseInterface = reinterpret_cast<HandleFn>(FindEntryPoint(library, "TcCloseInterface"));
  gtc->tcAddFlow = reinterpret_cast<AddFlowFn>(FindEntryPoint(library, "TcAddFlow"));
  gtc->tcDeleteFlow = reinterpret_cast<HandleFn>(FindEntryPoint(library, "TcDeleteFlow"));
  gtc->tcAddFilter = reinterpret_cast<AddFilterFn>(FindEntryPoint(library, "TcAddFilter"));
  gtc->tcDeleteFilter = reinterpret_cast<HandleFn>(FindEntryPoint(library, "TcDeleteFilter"));
  // All nine pointers are required because the Tc wrappers call through them without a null check.
  if (gtc->tcRegister && gtc->tcDeregister && gtc->tcEnumerate && gtc->tcOpenInterface && gtc->tcCloseInterface &&
      gtc->tcAddFlow && gtc->tcDeleteFlow && gtc->tcAddFilter && gtc->tcDeleteFilter) {
    g_gtc = gtc;
    ++g_gtcRefCount;
    return gtc;
  }
  Trace::Add(kTraceError, kTraceTransport, id,
             "TrafficControlWindows - Could not find function pointer for traffic control functions");
  Trace::Add(kTraceError, kTraceTransport, id,
             "Tcregister    : %x, tcDeregister: %x, tcEnumerate: %x, tcOpenInterface: %x, tcCloseInterface: %x, "
             "tcAddFlow: %x, tcAddFilter: %x, tcDeleteFlow: %x, tcDeleteFilter: %x",
             Low(gtc->tcRegister), Low(gtc->tcDeregister), Low(gtc->tcEnumerate), Low(gtc->tcOpenInterface),
             Low(gtc->tcCloseInterface), Low(gtc->tcAddFlow), Low(gtc->tcAddFilter), Low(gtc->tcDeleteFlow),
             Low(gtc->tcDeleteFilter));
  delete gtc;
  return nullptr;
}

// Returns -1 without touching the count when nothing is outstanding or `gtc` is null. The object
// goes with the last reference: after two GetInstance calls, the first Release leaves 1 and the
// second deletes it.
int32_t TrafficControlWindows::Release(TrafficControlWindows* gtc) {
  if (g_gtcRefCount == 0) {
    Trace::Add(kTraceError, kTraceTransport, -1, "TrafficControlWindows - Cannot release, refCounter is 0");
    return -1;
  }
  if (gtc == nullptr) {
    Trace::Add(kTraceDebug, kTraceTransport, -1, "TrafficControlWindows - Not releasing, gtc is NULL");
    return -1;
  }
  // Traced before the count drops, since `gtc` may be gone afterwards.
  Trace::Add(kTraceDebug, kTraceTransport, gtc->_id, "TrafficControlWindows - Releasing object");
  if (--g_gtcRefCount == 0) {
    Trace::Add(kTraceMemory, kTraceTransport, gtc->_id, "TrafficControlWindows - Deleting object");
    delete gtc;
    g_gtc = nullptr;
  }
  return 0;
}

void ReleaseTrafficControl(TrafficControlWindows*& gtc, uintptr_t* client, uintptr_t* flow, uintptr_t* filter) {
  if (gtc == nullptr) return;
  // Taken down in reverse order of dependence: a filter hangs on a flow, and the flow belongs to
  // the client's registration. Zero means the handle was not installed. The handles are cleared so
  // that a second call cannot delete them again.
  if (*filter) gtc->TcDeleteFilter(*filter);
  if (*flow) gtc->TcDeleteFlow(*flow);
  if (*client) gtc->TcDeregisterClient(*client);
  *filter = *flow = *client = 0;
  TrafficControlWindows::Release(gtc);
  gtc = nullptr;
}

// For both `dscp` and `pcp`, -1 means no change requested. Returns 0 when nothing has to be done
// and -1 when the marking could not be applied.
int32_t UdpSocket2Windows::SetTrafficControl(int32_t dscp, int32_t pcp, const sockaddr_in* /*name*/,
                                             const void* /*send*/, const void* /*recv*/) {
  // A `pcp` equal to the current one counts as no change. SetPCP(3) with _pcp already 3 returns 0
  // without needing the library; with another _pcp it goes on to GetInstance.
  if (pcp == _pcp || pcp == -1) {
    if (dscp == -1) return 0;
    pcp = -1;
  }
  // The reference is taken once and kept in _gtc for later calls, so repeated requests do not
  // raise the count.
  if (_gtc == nullptr) _gtc = TrafficControlWindows::GetInstance(_id);
  if (_gtc == nullptr) return -1;
  // The old flow is removed before anything else is decided, as changed marking would need a new
  // one.
  if (_filterHandle) _gtc->TcDeleteFilter(_filterHandle);
  if (_flowHandle) _gtc->TcDeleteFlow(_flowHandle);
  if (_clientHandle) _gtc->TcDeregisterClient(_clientHandle);
  _filterHandle = _flowHandle = _clientHandle = 0;
  // Clearing the DSCP with no priority requested or held needs no new flow, so the removal above
  // is already the whole job.
  if (dscp == 0 && _pcp == -2 && pcp == -1) return 0;
  // Installing a flow needs the interface list and flow records of the traffic-control library,
  // which this platform cannot load (GetInstance fails above), so no flow is ever installed.
  return -1;
}

int32_t UdpSocket2Windows::SetTOS(int32_t serviceType) {
  sockaddr_in name;
  OwnAddress(&name);
  return SetTrafficControl(serviceType, -1, &name);
}

int32_t UdpSocket2Windows::SetPCP(int32_t pcp) {
  sockaddr_in name;
  OwnAddress(&name);
  return SetTrafficControl(-1, pcp, &name);
}

// Returns true only if the setting was accepted. A non-zero `overrideDSCP` selects the
// traffic-control route; otherwise only the token rate and service type reach Winsock, and the
// unnamed parameters have no effect.
bool UdpSocket2Windows::SetQos(int32_t serviceType, int32_t tokenRate, int32_t /*bucketSize*/, int32_t /*peekBandwith*/,
                               int32_t /*minPolicedSize*/, int32_t /*maxSduSize*/, const SocketAddress& stRemName,
                               int32_t overrideDSCP) {
  if (!_qos) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows::SetQos(), socket not capable of QOS");
    return false;
  }
  if (overrideDSCP != 0) {
    FlowSpec flow;
    // All bits set is the Winsock value for "not specified", so fields not assigned below make no
    // demand.
    std::memset(&flow, 0xFF, sizeof(flow));
    flow.TokenRate = static_cast<uint32_t>(tokenRate);
    flow.ServiceType = static_cast<uint32_t>(serviceType);
    sockaddr_in name;
    OwnAddress(&name);
    // Service type 0 turns the override into DSCP 0, a request to clear the marking.
    return SetTrafficControl(serviceType != 0 ? overrideDSCP : 0, -1, &name, &flow, &flow) == 0;
  }
  QosRecord qos;
  std::memset(&qos, 0xFF, sizeof(qos));
  qos.SendingFlowspec.TokenRate = static_cast<uint32_t>(tokenRate);
  qos.SendingFlowspec.ServiceType = static_cast<uint32_t>(serviceType);
  qos.ReceivingFlowspec.ServiceType = static_cast<uint32_t>(serviceType);
  // The fill above also covered this buffer descriptor, so it must be reset to empty or Winsock
  // would see a huge length and a wild pointer.
  qos.ProviderSpecific.len = 0;
  qos.ProviderSpecific.buf = nullptr;
  // The destination-address object is only for systems older than major version 6, which this is not.
  (void)stRemName;
  // Held from the handle check through the ioctl, so code that takes the write lock to change the
  // socket cannot do so in between.
  ReadLockScoped lock(*_ptrSocketRWLock);
  if (!ValidHandle()) return false;
  DWORD returned = 0;
  if (WSAIoctl(_socket, SIO_SET_QOS, &qos, sizeof(qos), nullptr, 0, &returned, nullptr, nullptr) == SOCKET_ERROR) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows::SetQos() WSAerror : %d", WSAGetLastError());
    return false;
  }
  return true;
}

}  // namespace dederi
