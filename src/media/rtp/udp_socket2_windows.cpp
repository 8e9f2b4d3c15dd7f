/*
 * Drives one UDP socket with overlapped I/O. PostRecv and SendTo borrow a context from the
 * manager's pool; a posted operation comes back through IOCompleted, which returns the context or
 * posts it again as a receive. _outstandingCalls counts posted operations, and the object may go
 * once closing has begun and the count is zero. Posting holds _ptrSocketRWLock shared and closing
 * holds it exclusively, so the handle cannot vanish in mid-call. SetCallback registers the socket
 * with the manager, StartReceiving posts the buffers, and CloseBlocking ends the object.
 */
#include "media/rtp/udp_socket2_windows.h"

#include <platform/threads.h>

#include <cstdlib>
#include <cstring>

#include "media/rtp/qos_traffic_control.h"
#include "media/system/condition_variable_wrapper.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/rw_lock_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

int Self(const void* object) {
  return static_cast<int>(reinterpret_cast<intptr_t>(object));
}

constexpr int kPostRecvAttempts = 10;

}  // namespace

UdpSocket2Windows::UdpSocket2Windows(int32_t id, UdpSocketManager* mgr, bool ipV6Enable, bool disableGQOS)
    : _id(id),
      _ptrCbRWLock(RWLockWrapper::CreateRWLock()),
      _mgr(static_cast<UdpSocket2ManagerWindows*>(mgr)),
      _ptrDeleteCrit(CriticalSectionWrapper::CreateCriticalSection()),
      _ptrDeleteCond(ConditionVariableWrapper::CreateConditionVariable()),
      _ptrSocketRWLock(RWLockWrapper::CreateRWLock()) {
  Trace::Add(kTraceMemory, kTraceTransport, _id, "UdpSocket2Windows::UdpSocket2Windows()");
  const int family = ipV6Enable ? AF_INET6 : AF_INET;
  _iProtocol = family;
  // There is no QoS service provider to search: a socket that wanted one says so and goes without.
  (void)disableGQOS;
  Trace::Add(kTraceError, kTraceTransport, _id,
             "UdpSocket2Windows::UdpSocket2Windows(), SOCKET_ERROR_NO_QOS, !bProtocolFound");
  _qos = false;
  _socket = WSASocket(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (_socket == INVALID_SOCKET) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpSocket2Windows::UdpSocket2Windows(), INVALID_SOCKET, WSAerror: %d", WSAGetLastError());
    return;
  }
  // Sends go straight from the I/O context.
  const int zero = 0;
  // With no send buffer in the stack, a context's buffer must stay untouched until its send
  // completes.
  if (setsockopt(_socket, SOL_SOCKET, SO_SNDBUF, &zero, sizeof(zero)) == SOCKET_ERROR) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows::UdpSocket2Windows(), SOCKET_ERROR, WSAerror: %d",
               WSAGetLastError());
  }
}

UdpSocket2Windows::~UdpSocket2Windows() {
  Trace::Add(kTraceMemory, kTraceTransport, _id, "UdpSocket2Windows::~UdpSocket2Windows()");
  // _safeTodelete is set after OutstandingCallsDisabled and a count of zero, so the locks are not
  // freed under a running completion. A plain delete without that closing step would block here.
  WaitForOutstandingCalls();
  delete _ptrSocketRWLock;
  delete _ptrDeleteCond;
  delete _ptrDeleteCrit;
  delete _ptrCbRWLock;
  ReleaseTrafficControl(_gtc, &_clientHandle, &_flowHandle, &_filterHandle);
  std::free(_flow);
}

int32_t UdpSocket2Windows::ChangeUniqueId(int32_t id) {
  _id = id;
  if (_gtc != nullptr) _gtc->ChangeUniqueId(id);
  return 0;
}

bool UdpSocket2Windows::SetCallback(CallbackObj obj, IncomingSocketCallback cb) {
  // IOCompleted holds this lock shared while the callback runs, so the old callback has finished
  // once this is acquired. Calling SetCallback from inside the callback would deadlock.
  _ptrCbRWLock->AcquireLockExclusive();
  _obj = obj;
  _incomingCb = cb;
  _ptrCbRWLock->ReleaseLockExclusive();
  Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2Windows(%d)::SetCallback ", Self(this));
  // A second call has replaced the callback by now, yet returns false because registration happens
  // once.
  if (_addedToMgr) {
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2Windows(%d)::SetCallback alreadey added", Self(this));
    return false;
  }
  if (_mgr != nullptr && _mgr->AddSocket(this)) {
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2Windows(%d)::SetCallback socket added to manager",
               Self(this));
    _addedToMgr = true;
    return true;
  }
  Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2Windows(%d)::SetCallback error adding me to mgr",
             Self(this));
  return false;
}

bool UdpSocket2Windows::Bind(const SocketAddress& name) {
  ReadLockScoped lock(*_ptrSocketRWLock);
  if (!ValidHandle()) return false;
  if (bind(_socket, reinterpret_cast<const sockaddr*>(&name), sizeof(SocketAddress)) == SOCKET_ERROR) {
    // The system checks the length against the family, so retry with the family's own length.
    const socklen_t length = name._storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(_socket, reinterpret_cast<const sockaddr*>(&name), length) == SOCKET_ERROR) {
      Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows::Bind() WSAerror: %d", WSAGetLastError());
      return false;
    }
  }
  return true;
}

bool UdpSocket2Windows::SetSockopt(int32_t level, int32_t optname, const int8_t* optval, int32_t optlen) {
  ReadLockScoped lock(*_ptrSocketRWLock);
  if (!ValidHandle()) return false;
  if (setsockopt(_socket, level, optname, optval, static_cast<socklen_t>(optlen)) == SOCKET_ERROR) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows::SetSockopt(), WSAerror:%d", WSAGetLastError());
    return false;
  }
  return true;
}

bool UdpSocket2Windows::StopReceiving() {
  Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2Windows::StopReceiving()");
  // Posted receives stay posted and are renewed; IOCompleted just stops passing their data on.
  _wantsIncoming = false;
  return true;
}

bool UdpSocket2Windows::StartReceiving(uint32_t receiveBuffers) {
  Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2Windows(%d)::StartReceiving(%d)", Self(this),
             static_cast<int>(receiveBuffers));
  _wantsIncoming = true;
  // Tops up to the requested number: 8 wanted with 5 posted gives 3 more. A smaller request posts
  // nothing and cancels nothing.
  const int32_t toPost = static_cast<int32_t>(receiveBuffers) - _receiveBuffers.Value();
  for (int32_t i = 0; i < toPost; ++i) {
    if (PostRecv() != 0) {
      Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows::StartReceiving() i=%d", i);
      return false;
    }
    ++_receiveBuffers;
  }
  Trace::Add(kTraceDebug, kTraceTransport, _id, "Socket receiving using:%d number of buffers", _receiveBuffers.Value());
  return true;
}

int32_t UdpSocket2Windows::PostRecv() {
  PerIoContext* context = _mgr->PopIoContext();
  if (context == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows(%d)::PostRecv(), pIoContext == 0", Self(this));
    return -1;
  }
  // Tells this first post from a worker's repost, which IOCompleted checks when a receive is
  // aborted.
  context->ioInitiatedByWorker = false;
  return PostRecv(context);
}

int32_t UdpSocket2Windows::PostRecv(PerIoContext* pIoContext) {
  if (pIoContext == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows(%d)::PostRecv(?), pIoContext==0", Self(this));
    return -1;
  }
  std::memset(&pIoContext->overlapped, 0, sizeof(OVERLAPPED));
  pIoContext->wsabuf.buf = pIoContext->buffer;
  pIoContext->wsabuf.len = kIoContextBufferSize;
  // In and out parameter: the last receive left the sender's address length here.
  pIoContext->fromLen = sizeof(SocketAddress);
  pIoContext->ioOperation = OP_READ;
  int attempt = 0;
  {
    ReadLockScoped lock(*_ptrSocketRWLock);
    if (!ValidHandle()) {
      _mgr->PushIoContext(pIoContext);
      return -1;
    }
    // Counted before the post, since another worker can run the completion before WSARecvFrom
    // returns.
    NewOutstandingCall();
    for (; attempt < kPostRecvAttempts; ++attempt) {
      DWORD received = 0;
      DWORD flags = 0;
      const int result = WSARecvFrom(_socket, &pIoContext->wsabuf, 1, &received, &flags,
                                     reinterpret_cast<sockaddr*>(&pIoContext->from), &pIoContext->fromLen,
                                     &pIoContext->overlapped, nullptr);
      // Immediate success is treated as still in flight, like WSA_IO_PENDING: IOCompleted handles
      // the data in both cases, so the context is not touched again here.
      if (result == 0) break;
      const int error = WSAGetLastError();
      if (error == WSA_IO_PENDING) break;
      Trace::Add(kTraceError, kTraceTransport, _id,
                 "UdpSocket2Windows(%d)::PostRecv(?), WSAerror:%d when posting new recieve,trie:%d", Self(this), error,
                 attempt);
      // Yields before the next try; the shared lock stays held, so closing waits for up to ten
      // attempts.
      Sleep(0);
    }
  }
  if (attempt < kPostRecvAttempts) return 0;
  --_receiveBuffers;
  const int32_t pushed = _mgr->PushIoContext(pIoContext);
  if (pushed != 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows(%d)::PostRecv(?), error:%d when PushIoContext",
               Self(this), pushed);
  }
  // Comes last, because a closing thread may delete the object once this call is counted off.
  OutstandingCallCompleted();
  return -1;
}

// Returns len once the send is accepted, not once it is finished; buf is copied, so the caller may
// reuse it on return.
int32_t UdpSocket2Windows::SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) {
  if (len < 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows(%d)::SendTo(), len= %d < 0", Self(this), len);
    return -1;
  }
  PerIoContext* context = _mgr->PopIoContext();
  if (context == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows(%d)::SendTo(), pIoContext==0", Self(this));
    return -1;
  }
  if (len >= kIoContextBufferSize) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows(%d)::SendTo(), len= %d > buffer_size = %d",
               Self(this), len, kIoContextBufferSize);
    // A longer payload is cut: of 2000 bytes the first 1600 go out, and 1600 is returned.
    len = kIoContextBufferSize;
  }
  std::memset(&context->overlapped, 0, sizeof(OVERLAPPED));
  if (len > 0) std::memcpy(context->buffer, buf, static_cast<size_t>(len));
  context->wsabuf.buf = context->buffer;
  context->wsabuf.len = static_cast<ULONG>(len);
  context->nTotalBytes = len;
  context->nSentBytes = 0;
  context->fromLen = sizeof(SocketAddress);
  context->ioOperation = OP_WRITE;
  int error = 0;
  {
    ReadLockScoped lock(*_ptrSocketRWLock);
    if (!ValidHandle()) {
      _mgr->PushIoContext(context);
      return -1;
    }
    NewOutstandingCall();
    const socklen_t length = to._storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    DWORD sent = 0;
    if (WSASendTo(_socket, &context->wsabuf, 1, &sent, 0, reinterpret_cast<const sockaddr*>(&to),
                  static_cast<int>(length), &context->overlapped, nullptr) != 0) {
      error = WSAGetLastError();
      if (error == WSA_IO_PENDING) error = 0;
    }
  }
  if (error == 0) return len;
  Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows::SendTo() WSAerror: %d", error);
  // The send was refused, so no completion will come to release the context or the count.
  const int32_t pushed = _mgr->PushIoContext(context);
  if (pushed != 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows(%d)::SendTo(), error:%d pushing ioContext",
               Self(this), pushed);
  }
  OutstandingCallCompleted();
  return -1;
}

void UdpSocket2Windows::IOCompleted(PerIoContext* pIOContext, uint32_t ioSize, uint32_t error) {
  if (pIOContext == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows::IOCompleted(%d,%d,%d), %d", 0,
               static_cast<int>(ioSize), static_cast<int>(error), -1);
    OutstandingCallCompleted();
    return;
  }
  // An aborted operation ends here, except a receive posted outside a worker while closing is
  // under way. That one falls through to PostRecv, which finds the handle closed and returns the
  // context, and the call is counted off at the end.
  if (error == WSA_OPERATION_ABORTED &&
      !(pIOContext->ioOperation == OP_READ && !pIOContext->ioInitiatedByWorker && _outstandingCallsDisabled)) {
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2Windows::IOCompleted() Operation aborted");
    --_receiveBuffers;
    const int32_t pushed = _mgr->PushIoContext(pIOContext);
    if (pushed != 0) {
      Trace::Add(kTraceError, kTraceTransport, _id,
                 "UdpSocket2Windows::IOCompleted(), err = %d, when pushing ioContext after error", pushed);
    }
    OutstandingCallCompleted();
    return;
  }
  if (pIOContext->ioOperation != OP_READ) {
    _mgr->PushIoContext(pIOContext);
    OutstandingCallCompleted();
    return;
  }
  if (error == 0 && ioSize != 0) {
    // Held shared, so several workers can be in the callback at once. The buffer and the sender
    // address are reused by the next post, so the callback must copy what it wants to keep.
    ReadLockScoped lock(*_ptrCbRWLock);
    if (_wantsIncoming && _incomingCb != nullptr) {
      _incomingCb(_obj, reinterpret_cast<const int8_t*>(pIOContext->buffer), static_cast<int32_t>(ioSize),
                  &pIOContext->from);
    }
  } else if (error == WSAEMSGSIZE) {
    // Longer than the buffer: dropped whole, never delivered cut short.
    ++_oversizedDrops;
  }
  // Marked before the post: once posted, the context belongs to the receive, which another worker
  // may complete (and hand back to the pool) before this line would come after it.
  pIOContext->ioInitiatedByWorker = true;
  PostRecv(pIOContext);
  // The repost is counted before the finished call is counted off (1, 2, 1), so the count does not
  // touch zero while the socket is still receiving.
  OutstandingCallCompleted();
}

bool UdpSocket2Windows::NewOutstandingCall() {
  // Callers hold _ptrSocketRWLock shared and have checked the handle, so no call is added after
  // InvalidateSocket.
  ++_outstandingCalls;
  return true;
}

void UdpSocket2Windows::OutstandingCallCompleted() {
  // Counted off under the deletion lock, which the closing thread holds whenever it looks at
  // safe-to-delete: the last touch of the object by this thread is leaving that lock, and the
  // closing thread can only go on to delete once it has the lock again.
  CriticalSectionScoped cs(_ptrDeleteCrit);
  // Zero also occurs in normal running, for instance after a lone send, and means deletion only
  // once closing has begun.
  if (--_outstandingCalls == 0 && _outstandingCallsDisabled) {
    _safeTodelete = true;
    _ptrDeleteCond->WakeAll();
  }
}

// Must follow InvalidateSocket. Either the count is zero here and this method sets _safeTodelete,
// or the last OutstandingCallCompleted does; sharing the deletion lock keeps the two from both
// leaving it to the other.
void UdpSocket2Windows::OutstandingCallsDisabled() {
  bool noOutstandingCalls = false;
  {
    CriticalSectionScoped cs(_ptrDeleteCrit);
    if (_outstandingCallsDisabled) return;
    _outstandingCallsDisabled = true;
    // The handle is closed already, so no new call can start and the count only goes down.
    noOutstandingCalls = _outstandingCalls.Value() == 0;
  }
  if (_addedToMgr) {
    Trace::Add(kTraceDebug, kTraceTransport, _id, "calling UdpSocketManager::RemoveSocket()");
    if (_mgr->RemoveSocket(this)) _addedToMgr = false;
  }
  if (noOutstandingCalls) {
    CriticalSectionScoped cs(_ptrDeleteCrit);
    _safeTodelete = true;
    _ptrDeleteCond->WakeAll();
  }
}

void UdpSocket2Windows::WaitForOutstandingCalls() {
  // The flag is tested under the lock before each sleep, so a wake-up that came earlier is not
  // missed and a spurious one does no harm.
  CriticalSectionScoped cs(_ptrDeleteCrit);
  while (!_safeTodelete) _ptrDeleteCond->SleepCS(*_ptrDeleteCrit);
}

void UdpSocket2Windows::InvalidateSocket() {
  // Waits for posts in progress to leave. Closing then cancels the pending operations, whose
  // completions still reach IOCompleted, with an error.
  WriteLockScoped lock(*_ptrSocketRWLock);
  if (_socket != INVALID_SOCKET) {
    if (closesocket(_socket) == SOCKET_ERROR) {
      Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2Windows(%d)::InvalidateSocket() WSAerror: %d",
                 Self(this), WSAGetLastError());
    }
    _socket = INVALID_SOCKET;
  }
}

// The order matters: the option needs an open handle, and the count can only fall once the handle
// is closed. Must not be called from the receive callback: that receive is counted off after the
// callback returns, so the wait would never end. The object must come from new, and its pointer is
// dead on return.
void UdpSocket2Windows::CloseBlocking() {
  linger lingerValue{};
  lingerValue.l_onoff = 1;
  lingerValue.l_linger = 0;
  SetSockopt(SOL_SOCKET, SO_LINGER, reinterpret_cast<const int8_t*>(&lingerValue), sizeof(lingerValue));
  _wantsIncoming = false;
  InvalidateSocket();
  OutstandingCallsDisabled();
  WaitForOutstandingCalls();
  delete this;
}

bool UdpSocket2Windows::OwnAddress(sockaddr_in* name) {
  ReadLockScoped lock(*_ptrSocketRWLock);
  int length = sizeof(*name);
  // Zeroed first, so a failure leaves no stale address; getsockname fails while the socket is not
  // yet bound.
  std::memset(name, 0, sizeof(*name));
  return ValidHandle() && getsockname(_socket, reinterpret_cast<sockaddr*>(name), &length) == 0;
}

}  // namespace dederi
