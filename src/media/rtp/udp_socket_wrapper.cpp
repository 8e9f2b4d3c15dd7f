/*
 * Starts Winsock on first use and builds the engine's UDP sockets on top of it. CreateSocket makes
 * a UdpSocket2Windows and installs its callback; the caller ends the socket's life through
 * CloseBlocking, since the destructor is protected.
 */
#include "media/rtp/udp_socket_wrapper.h"

#include <atomic>

#include "media/rtp/udp_socket2_windows.h"
#include "media/system/event_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {
std::atomic<bool> g_networkStarted{false};
}  // namespace

UdpSocketWrapper::~UdpSocketWrapper() {
  if (_deleteEvent != nullptr) {
    _deleteEvent->Set();
    _deleteEvent = nullptr;
  }
}

// After this call the destructor finds no event and signals nobody when the object goes.
void UdpSocketWrapper::SetEventToNull() {
  _deleteEvent = nullptr;
}

UdpSocketWrapper* UdpSocketWrapper::CreateSocket(int32_t id, UdpSocketManager* mgr, CallbackObj obj,
                                                 IncomingSocketCallback cb, bool ipV6Enable, bool disableGQOS) {
  Trace::Add(kTraceMemory, kTraceTransport, id, "UdpSocketWrapper::CreateSocket");
  // The exchange lets one caller run WSAStartup; a failed start clears the flag again, so a later
  // CreateSocket can retry.
  if (!g_networkStarted.exchange(true)) {
    WSADATA data;
    const int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
      g_networkStarted = false;
      Trace::Add(kTraceError, kTraceTransport, id,
                 "UdpSocketWrapper::CreateSocket failed to initialize sockets WSAStartup error:%d", result);
      return nullptr;
    }
  }
  auto* socket = new UdpSocket2Windows(id, mgr, ipV6Enable, disableGQOS);
  if (!socket->SetCallback(obj, cb)) {
    Trace::Add(kTraceError, kTraceTransport, id, "UdpSocketWrapper::CreateSocket failed to ser callback");
    // Not registered with the manager: closing it waits for nothing.
    socket->CloseBlocking();
    return nullptr;
  }
  return socket;
}

}  // namespace dederi
