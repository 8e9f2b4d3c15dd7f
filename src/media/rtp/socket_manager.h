// The process-wide UDP socket manager: one completion port, its worker threads and the pool of
// I/O contexts that sockets borrow for every posted receive and every send.
#pragma once

#include <platform/iocp.h>
#include <platform/sockets.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/rtp/udp_socket_wrapper.h"
#include "media/system/atomic32.h"

namespace dederi {

class CriticalSectionWrapper;
class EventWrapper;
class ListWrapper;
class ThreadWrapper;
class UdpSocket2Windows;

class UdpSocketManager {
 public:
  // Takes one reference on the process-wide manager, creating, initialising and starting it when
  // there is none. Only the first caller's thread count is used.
  static UdpSocketManager* Create(int32_t id, uint8_t& numOfWorkThreads);
  // Drops one reference; the last one deletes the manager (after its sockets are removed).
  static void Return();

  virtual bool Init(int32_t id, uint8_t& numOfWorkThreads) = 0;
  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual uint8_t WorkThreads() const { return _numOfWorkThreads; }
  virtual bool AddSocket(UdpSocketWrapper* s) = 0;
  virtual bool RemoveSocket(UdpSocketWrapper* s) = 0;
  virtual ~UdpSocketManager() = default;

 protected:
  UdpSocketManager() = default;
  uint8_t _numOfWorkThreads = 0;
};

enum IoOperation { OP_READ = 0, OP_WRITE = 1 };

constexpr int32_t kIoContextBufferSize = 1600;

struct PerIoContext {
  OVERLAPPED overlapped;
  char buffer[kIoContextBufferSize];
  WSABUF wsabuf;
  int32_t nTotalBytes;
  int32_t nSentBytes;
  IoOperation ioOperation;
  SocketAddress from;
  int32_t fromLen;
  // A worker re-posted this receive.
  bool ioInitiatedByWorker;
};

struct IoContextPoolItem {
  IoContextPoolItem* next;
  PerIoContext ioContext;
  IoContextPoolItem* pItem;
};

// Contexts are recycled through a free list; the pool gives memory back once more than half of
// its contexts are idle, and never a context whose I/O may still run.
class IoContextPool {
 public:
  IoContextPool() = default;
  virtual ~IoContextPool();
  virtual int32_t Init(uint32_t increaseSize = 128);
  virtual PerIoContext* PopIoContext();
  virtual int32_t PushIoContext(PerIoContext* pIoContext);
  virtual int32_t GetSize(uint32_t* inUse = nullptr) {
    if (inUse) *inUse = static_cast<uint32_t>(_inUse.Value());
    return _size.Value();
  }
  // Releases every listed context; the number released.
  virtual int32_t Free();

  int32_t Listed();

 private:
  std::mutex _listLock;
  IoContextPoolItem** _pListHead = nullptr;
  bool _init = false;
  Atomic32 _size;
  Atomic32 _inUse;
};

class UdpSocket2WorkerWindows {
 public:
  explicit UdpSocket2WorkerWindows(HANDLE ioCompletionHandle);
  virtual ~UdpSocket2WorkerWindows();
  virtual bool Start();
  virtual bool Stop();
  virtual int32_t Init();
  virtual void SetNotAlive();

 private:
  static bool Run(void* obj);
  bool Process();

  HANDLE _ioCompletionHandle;
  ThreadWrapper* _pThread = nullptr;
  static int32_t _numOfWorkers;
  int32_t _workerNumber;
  bool _init = false;
};

class UdpSocket2ManagerWindows : public UdpSocketManager {
 public:
  UdpSocket2ManagerWindows();
  ~UdpSocket2ManagerWindows() override;

  bool Init(int32_t id, uint8_t& numOfWorkThreads) override;
  int32_t ChangeUniqueId(int32_t id) override;
  bool Start() override;
  bool Stop() override;
  bool AddSocket(UdpSocketWrapper* s) override;
  bool RemoveSocket(UdpSocketWrapper* s) override;

  PerIoContext* PopIoContext();
  int32_t PushIoContext(PerIoContext* pIoContext);

  int32_t InstanceNumber() const { return _managerNumber; }
  IoContextPool& Pool() { return _ioContextPool; }

 private:
  bool StopWorkerThreads();
  bool StartWorkerThreads();
  bool AddSocketPrv(UdpSocket2Windows* s);

  static int32_t _numOfActiveManagers;
  static bool _wsaInit;

  int32_t _id = -1;
  CriticalSectionWrapper* _pCrit;
  int32_t _managerNumber;
  std::atomic<bool> _stopped{false};
  std::atomic<bool> _init{false};
  int32_t _numActiveSockets = 0;
  ListWrapper* _workerThreadsList;
  EventWrapper* _event;
  HANDLE _ioCompletionHandle = nullptr;
  IoContextPool _ioContextPool;
};

}  // namespace dederi
