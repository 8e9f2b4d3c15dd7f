// The overlapped UDP socket: receives stay posted on the manager's completion port, every datagram
// goes to the callback from a worker thread, and closing waits for every operation in flight.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/rtp/socket_manager.h"
#include "media/rtp/udp_socket_wrapper.h"
#include "media/system/atomic32.h"

namespace dederi {

class ConditionVariableWrapper;
class CriticalSectionWrapper;
class RWLockWrapper;
class TrafficControlWindows;

class UdpSocket2Windows : public UdpSocketWrapper {
 public:
  UdpSocket2Windows(int32_t id, UdpSocketManager* mgr, bool ipV6Enable = false, bool disableGQOS = false);

  int32_t ChangeUniqueId(int32_t id) override;
  bool SetCallback(CallbackObj obj, IncomingSocketCallback cb) override;
  bool Bind(const SocketAddress& name) override;
  bool SetSockopt(int32_t level, int32_t optname, const int8_t* optval, int32_t optlen) override;
  bool StartReceiving(uint32_t receiveBuffers) override;
  bool StartReceiving() override { return StartReceiving(8); }
  bool StopReceiving() override;
  bool ValidHandle() override { return GetFd() != INVALID_SOCKET; }
  int32_t SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) override;
  void CloseBlocking() override;
  SOCKET GetFd() { return _socket; }
  bool SetQos(int32_t serviceType, int32_t tokenRate, int32_t bucketSize, int32_t peekBandwith, int32_t minPolicedSize,
              int32_t maxSduSize, const SocketAddress& stRemName, int32_t overrideDSCP = 0) override;
  int32_t SetTOS(int32_t serviceType) override;
  int32_t SetPCP(int32_t pcp) override;
  uint32_t ReceiveBuffers() override { return static_cast<uint32_t>(_receiveBuffers.Value()); }

  // Called by the manager's worker for every dequeued completion of this socket.
  void IOCompleted(PerIoContext* pIOContext, uint32_t ioSize, uint32_t error);
  // Datagrams dropped because they did not fit the receive buffer.
  int32_t OversizedDrops() const { return _oversizedDrops.Value(); }
  bool QosCapable() const { return _qos; }

 protected:
  ~UdpSocket2Windows() override;

 private:
  int32_t PostRecv();
  int32_t PostRecv(PerIoContext* pIoContext);
  void InvalidateSocket();
  void OutstandingCallsDisabled();
  void OutstandingCallCompleted();
  void WaitForOutstandingCalls();
  bool NewOutstandingCall();
  int32_t SetTrafficControl(int32_t dscp, int32_t pcp, const sockaddr_in* name, const void* send = nullptr,
                            const void* recv = nullptr);
  bool OwnAddress(sockaddr_in* name);

  int32_t _id;
  RWLockWrapper* _ptrCbRWLock;
  IncomingSocketCallback _incomingCb = nullptr;
  CallbackObj _obj = nullptr;
  bool _qos = true;

  SOCKET _socket = INVALID_SOCKET;
  int _iProtocol = 0;
  UdpSocket2ManagerWindows* _mgr;

  // Every posted receive and every send is one outstanding call until its completion is handled.
  Atomic32 _outstandingCalls;
  std::atomic<bool> _addedToMgr{false};

  // Counting calls off, disabling new ones and deciding that the object may go all happen under
  // the deletion lock.
  CriticalSectionWrapper* _ptrDeleteCrit;
  ConditionVariableWrapper* _ptrDeleteCond;
  bool _safeTodelete = false;
  std::atomic<bool> _outstandingCallsDisabled{false};

  RWLockWrapper* _ptrSocketRWLock;

  // Traffic control state.
  uintptr_t _clientHandle = 0;
  uintptr_t _flowHandle = 0;
  uintptr_t _filterHandle = 0;
  void* _flow = nullptr;
  TrafficControlWindows* _gtc = nullptr;
  int32_t _pcp = -2;

  Atomic32 _receiveBuffers;
  Atomic32 _oversizedDrops;
};

}  // namespace dederi
