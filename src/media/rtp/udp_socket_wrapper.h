// The media engine's UDP socket interface, its 128-byte address record and the socket factory.
#pragma once

#include <platform/sockets.h>

#include <atomic>
#include <cstdint>

namespace dederi {

class EventWrapper;
class UdpSocketManager;

// Family, port (network order), IPv4 address or IPv6 flow info, address and scope, padded to 128 bytes.
union SocketAddress {
  sockaddr_storage _storage;
  sockaddr_in _sockaddr_in;
  sockaddr_in6 _sockaddr_in6;
};
static_assert(sizeof(SocketAddress) == 128, "the address record is 128 bytes");

using CallbackObj = void*;
using IncomingSocketCallback = void (*)(CallbackObj obj, const int8_t* buf, int32_t len, const SocketAddress* from);

class UdpSocketWrapper {
 public:
  // Null on failure. The socket is registered with `mgr` once the callback is set.
  static UdpSocketWrapper* CreateSocket(int32_t id, UdpSocketManager* mgr, CallbackObj obj, IncomingSocketCallback cb,
                                        bool ipV6Enable = false, bool disableGQOS = false);

  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual bool SetCallback(CallbackObj obj, IncomingSocketCallback cb) = 0;
  virtual bool Bind(const SocketAddress& name) = 0;
  virtual bool StartReceiving(uint32_t /*receiveBuffers*/) { return StartReceiving(); }
  virtual bool StartReceiving() {
    _wantsIncoming = true;
    return true;
  }
  virtual bool StopReceiving() {
    _wantsIncoming = false;
    return true;
  }
  virtual bool ValidHandle() = 0;
  virtual bool SetSockopt(int32_t level, int32_t optname, const int8_t* optval, int32_t optlen) = 0;
  virtual int32_t SetTOS(int32_t serviceType) = 0;
  virtual int32_t SetPCP(int32_t /*pcp*/) { return -1; }
  virtual int32_t SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) = 0;
  virtual void SetEventToNull();
  // Closes the socket, waits for every operation in flight and deletes the object.
  virtual void CloseBlocking() {}
  virtual bool SetQos(int32_t serviceType, int32_t tokenRate, int32_t bucketSize, int32_t peekBandwith,
                      int32_t minPolicedSize, int32_t maxSduSize, const SocketAddress& stRemName,
                      int32_t overrideDSCP = 0) = 0;
  virtual uint32_t ReceiveBuffers() { return 0; }

 protected:
  UdpSocketWrapper() = default;
  // Only CloseBlocking deletes a socket.
  virtual ~UdpSocketWrapper();

  std::atomic<bool> _wantsIncoming{false};
  EventWrapper* _deleteEvent = nullptr;
};

// The transport's owned factory, so that sockets can be replaced as a whole.
class UdpSocketFactory {
 public:
  virtual ~UdpSocketFactory() = default;
  virtual UdpSocketWrapper* CreateSocket(int32_t id, UdpSocketManager* mgr, CallbackObj obj, IncomingSocketCallback cb,
                                         bool ipV6Enable, bool disableGQOS) {
    return UdpSocketWrapper::CreateSocket(id, mgr, obj, cb, ipV6Enable, disableGQOS);
  }
};

}  // namespace dederi
