/*
 * Serves UDP sockets through a Windows I/O completion port. Create hands out one shared,
 * reference-counted manager, whose Start builds the port, the worker threads and the pool of I/O
 * contexts. AddSocket binds a socket to the port with its own pointer as the key; a worker takes
 * each completion off the port and passes it to that socket's IOCompleted. Contexts are popped
 * from the pool and pushed back for reuse. Shutdown runs in a fixed order: sockets are removed
 * first, then the workers stop, then the contexts and the port are released.
 */
#include "media/rtp/socket_manager.h"

#include <platform/sync.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/rtp/udp_socket2_windows.h"
#include "media/system/aligned_malloc.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/system/list_wrapper.h"
#include "media/system/thread_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

std::atomic<UdpSocketManager*> g_instance{nullptr};
// Reference count behind Create and Return; the manager is deleted when it drops to 0.
std::atomic<int32_t> g_refCount{0};

// Steps back from the embedded ioContext to the item around it. Valid only for a context that came
// from IoContextPool.
IoContextPoolItem* ItemOf(PerIoContext* context) {
  return reinterpret_cast<IoContextPoolItem*>(reinterpret_cast<char*>(context) -
                                              offsetof(IoContextPoolItem, ioContext));
}

}  // namespace

UdpSocketManager* UdpSocketManager::Create(int32_t id, uint8_t& numOfWorkThreads) {
  // When a manager is already in use, the caller takes a reference and gets that instance. Its id
  // and thread count are ignored.
  if (g_refCount.load() != 0) {
    if (++g_refCount != 1) return g_instance.load();
    // The count had dropped to 0 between the load and the increment, so the increment is undone
    // and a new manager is made.
    --g_refCount;
  }
  UdpSocketManager* created = new UdpSocket2ManagerWindows();
  if (++g_refCount == 1) {
    g_instance.store(created);
  } else {
    --g_refCount;
    delete created;
  }
  UdpSocketManager* instance = g_instance.load();
  // Init accepts only a manager that has no id or thread count yet, so one that is already set up
  // is not started again here.
  if (instance != nullptr && instance->Init(id, numOfWorkThreads)) instance->Start();
  return instance;
}

void UdpSocketManager::Return() {
  // The pointer is cleared before the delete runs. Dropping the last reference can block, because
  // the destructor waits for sockets that are still active.
  if (--g_refCount == 0) delete g_instance.exchange(nullptr);
}

// ---------------------------------------------------------------- pool

IoContextPool::~IoContextPool() {
  // Free reads the list through _pListHead, so it has to run before the head block is released.
  Free();
  if (_pListHead != nullptr) AlignedFree(_pListHead);
  _pListHead = nullptr;
}

// Allocates only the list head. The pool starts empty and grows as contexts are requested, so the
// size argument has no effect. Calling it again is harmless.
int32_t IoContextPool::Init(uint32_t /*increaseSize*/) {
  if (_init) return 0;
  _pListHead = static_cast<IoContextPoolItem**>(AlignedMalloc(sizeof(IoContextPoolItem*), 8));
  if (_pListHead == nullptr) return -1;
  *_pListHead = nullptr;
  _init = true;
  return 0;
}

// Reuses a listed context if there is one, otherwise allocates. Returns null before Init or when
// memory runs out.
PerIoContext* IoContextPool::PopIoContext() {
  if (!_init) return nullptr;
  IoContextPoolItem* item = nullptr;
  {
    // The lock covers only the unlinking; the slower allocation below runs outside it.
    std::lock_guard<std::mutex> guard(_listLock);
    item = *_pListHead;
    if (item != nullptr) *_pListHead = item->next;
  }
  if (item == nullptr) {
    item = static_cast<IoContextPoolItem*>(AlignedMalloc(sizeof(IoContextPoolItem), 8));
    if (item == nullptr) return nullptr;
    // Only new items are zeroed here. A reused one keeps its old contents except for next.
    std::memset(static_cast<void*>(item), 0, sizeof(IoContextPoolItem));
    item->pItem = item;
    // _size counts the contexts that exist, listed or handed out, while _inUse counts only those
    // handed out.
    ++_size;
  }
  item->next = nullptr;
  ++_inUse;
  return &item->ioContext;
}

// Frees the context when at least half of the pool would be idle, otherwise lists it. With 8
// contexts and 5 in use, a push leaves 4 free, 4 >= 8 / 2, so it is freed and the size becomes 7.
// With 6 in use, 3 are free and it is listed.
int32_t IoContextPool::PushIoContext(PerIoContext* pIoContext) {
  IoContextPoolItem* item = ItemOf(pIoContext);
  const int32_t inUse = --_inUse;
  const int32_t size = _size.Value();
  const int32_t free = size - inUse;
  if (free < 0) {
    AlignedFree(item);
    return -1;
  }
  // While an operation is pending, Windows may still write to its OVERLAPPED, so such a context
  // must not be freed.
  if (free >= size / 2 && pIoContext->overlapped.Internal != static_cast<ULONG_PTR>(STATUS_PENDING)) {
    AlignedFree(item);
    --_size;
    return 0;
  }
  std::lock_guard<std::mutex> guard(_listLock);
  item->next = *_pListHead;
  *_pListHead = item;
  return 0;
}

// Releases only listed contexts and returns how many; those handed out are untouched. The head
// block stays, so the pool can still be used afterwards.
int32_t IoContextPool::Free() {
  if (!_init) return 0;
  int32_t released = 0;
  for (;;) {
    IoContextPoolItem* item = nullptr;
    {
      std::lock_guard<std::mutex> guard(_listLock);
      item = *_pListHead;
      if (item != nullptr) *_pListHead = item->next;
    }
    if (item == nullptr) break;
    AlignedFree(item);
    --_size;
    ++released;
  }
  return released;
}

// Walks the whole list under the lock and counts the contexts ready for reuse, not those handed
// out.
int32_t IoContextPool::Listed() {
  if (!_init) return 0;
  std::lock_guard<std::mutex> guard(_listLock);
  int32_t count = 0;
  for (IoContextPoolItem* item = *_pListHead; item != nullptr; item = item->next) ++count;
  return count;
}

// ---------------------------------------------------------------- worker

int32_t UdpSocket2WorkerWindows::_numOfWorkers = 0;

// Creates no thread yet. Init must succeed before Start, Stop or SetNotAlive, which all use
// _pThread unchecked.
UdpSocket2WorkerWindows::UdpSocket2WorkerWindows(HANDLE ioCompletionHandle)
    : _ioCompletionHandle(ioCompletionHandle), _workerNumber(_numOfWorkers++) {
  Trace::Add(kTraceMemory, kTraceTransport, -1, "UdpSocket2WorkerWindows created");
}

UdpSocket2WorkerWindows::~UdpSocket2WorkerWindows() {
  delete _pThread;
  Trace::Add(kTraceMemory, kTraceTransport, -1, "UdpSocket2WorkerWindows deleted");
}

bool UdpSocket2WorkerWindows::Start() {
  Trace::Add(kTraceStateInfo, kTraceTransport, -1, "Start UdpSocket2WorkerWindows");
  unsigned int id = 0;
  return _pThread->Start(id);
}

bool UdpSocket2WorkerWindows::Stop() {
  Trace::Add(kTraceStateInfo, kTraceTransport, -1, "Stop UdpSocket2WorkerWindows");
  return _pThread->Stop();
}

void UdpSocket2WorkerWindows::SetNotAlive() {
  Trace::Add(kTraceStateInfo, kTraceTransport, -1, "SetNotAlive UdpSocket2WorkerWindows");
  _pThread->SetNotAlive();
}

// A repeated call returns 0 without making a second thread. After a failure _init stays false.
int32_t UdpSocket2WorkerWindows::Init() {
  if (_init) return 0;
  _pThread = ThreadWrapper::CreateThread(Run, this, kRealtimePriority, "UdpSocket2ManagerWindows_thread");
  if (_pThread == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, -1, "UdpSocket2WorkerWindows(%d)::Init(), error creating thread!",
               _workerNumber);
    return -1;
  }
  _init = true;
  return 0;
}

// Static entry point for the thread wrapper; obj is the worker that Init passed as this.
bool UdpSocket2WorkerWindows::Run(void* obj) {
  return static_cast<UdpSocket2WorkerWindows*>(obj)->Process();
}

bool UdpSocket2WorkerWindows::Process() {
  DWORD ioSize = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  // Waits at most 200 ms, so an idle worker returns to its caller regularly instead of blocking
  // for good.
  const BOOL ok = GetQueuedCompletionStatus(_ioCompletionHandle, &ioSize, &key, &overlapped, 200);
  DWORD error = 0;
  if (!ok) {
    error = GetLastError();
    // A failure with a null overlapped means nothing was dequeued. With a non-null one, an I/O
    // operation failed, and its error must still reach the socket so that the context is dealt
    // with.
    if (error == WAIT_TIMEOUT && overlapped == nullptr) return true;
  }
  auto* socket = reinterpret_cast<UdpSocket2Windows*>(key);
  // StopWorkerThreads posts packets with key 0 just to wake the workers; there is no socket to
  // notify.
  if (socket == nullptr) {
    Trace::Add(kTraceDebug, kTraceTransport, -1, "UdpSocket2WorkerWindows(%d)::Process(), pSocket == 0, end thread",
               _workerNumber);
    return true;
  }
  // The cast requires overlapped to be the first member of PerIoContext. Do not put a field in
  // front of it.
  socket->IOCompleted(reinterpret_cast<PerIoContext*>(overlapped), ioSize, error);
  return true;
}

// ---------------------------------------------------------------- manager

int32_t UdpSocket2ManagerWindows::_numOfActiveManagers = 0;
bool UdpSocket2ManagerWindows::_wsaInit = false;

UdpSocket2ManagerWindows::UdpSocket2ManagerWindows()
    : _pCrit(CriticalSectionWrapper::CreateCriticalSection()),
      _workerThreadsList(new ListWrapper()),
      _event(EventWrapper::Create()) {
  _managerNumber = _numOfActiveManagers;
  // The first manager starts Winsock for the process. _wsaInit records success, so that cleanup is
  // done only after a successful start.
  if (_numOfActiveManagers++ == 0) {
    WSADATA data;
    _wsaInit = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
}

UdpSocket2ManagerWindows::~UdpSocket2ManagerWindows() {
  Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2ManagerWindows(%d)::~UdpSocket2ManagerWindows()",
             _managerNumber);
  if (_init) {
    // The count is read under the lock, but the wait happens outside it, because RemoveSocket
    // needs the same lock to signal the event.
    _pCrit->Enter();
    const bool active = _numActiveSockets != 0;
    _pCrit->Leave();
    if (active) _event->Wait(kEventInfinite);
    // Workers must stop before they are deleted, and the port is closed only afterwards because
    // they wait on it.
    StopWorkerThreads();
    while (!_workerThreadsList->Empty()) {
      delete static_cast<UdpSocket2WorkerWindows*>(_workerThreadsList->First()->GetItem());
      _workerThreadsList->PopFront();
    }
    _ioContextPool.Free();
    --_numOfActiveManagers;
    CloseHandle(_ioCompletionHandle);
    if (_numOfActiveManagers == 0 && _wsaInit) WSACleanup();
  }
  delete _pCrit;
  delete _event;
  delete _workerThreadsList;
}

// Only stores the settings; threads are created by Start. Returns false if an id or a thread count
// is already set.
bool UdpSocket2ManagerWindows::Init(int32_t id, uint8_t& numOfWorkThreads) {
  CriticalSectionScoped cs(_pCrit);
  if (_id != -1 || _numOfWorkThreads != 0) return false;
  _id = id;
  _numOfWorkThreads = numOfWorkThreads;
  return true;
}

int32_t UdpSocket2ManagerWindows::ChangeUniqueId(int32_t id) {
  _id = id;
  return 0;
}

// Builds the port and workers on first use, then starts each thread. Clearing _stopped lets
// PopIoContext hand out contexts again after a Stop.
bool UdpSocket2ManagerWindows::Start() {
  Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2ManagerWindows(%d)::Start()", _managerNumber);
  if (!_init && !StartWorkerThreads()) return false;
  CriticalSectionScoped cs(_pCrit);
  _stopped = false;
  for (ListItem* item = _workerThreadsList->First(); item != nullptr; item = _workerThreadsList->Next(item)) {
    if (!static_cast<UdpSocket2WorkerWindows*>(item->GetItem())->Start()) {
      Trace::Add(kTraceError, kTraceTransport, _id,
                 "UdpSocket2ManagerWindows(%d)::Start() error starting worker threads", _managerNumber);
      return false;
    }
  }
  return true;
}

bool UdpSocket2ManagerWindows::StartWorkerThreads() {
  if (_init) return true;
  CriticalSectionScoped cs(_pCrit);
  // INVALID_HANDLE_VALUE with no existing port asks for a new one. The final 0 lets Windows run as
  // many threads at once as there are processors.
  _ioCompletionHandle = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (_ioCompletionHandle == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpSocket2ManagerWindows(%d)::StartWorkerThreads()_ioCompletioHandle == NULL: error:%d", _managerNumber,
               static_cast<int>(GetLastError()));
    return false;
  }
  for (int i = 0; i < _numOfWorkThreads; ++i) {
    auto* worker = new UdpSocket2WorkerWindows(_ioCompletionHandle);
    if (worker->Init() != 0) {
      delete worker;
      Trace::Add(kTraceError, kTraceTransport, _id,
                 "UdpSocket2ManagerWindows(%d)::StartWorkerThreads() error creating work threads", _managerNumber);
      // Workers made in earlier rounds are deleted too, so a failed start leaves the list empty.
      while (!_workerThreadsList->Empty()) {
        delete static_cast<UdpSocket2WorkerWindows*>(_workerThreadsList->First()->GetItem());
        _workerThreadsList->PopFront();
      }
      return false;
    }
    _workerThreadsList->PushBack(worker);
  }
  if (_ioContextPool.Init() != 0) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpSocket2ManagerWindows(%d)::StartWorkerThreads() error initiating _ioContextPool", _managerNumber);
    return false;
  }
  // Set last, because AddSocketPrv, PopIoContext and Stop take it as proof that the port and pool
  // exist.
  _init = true;
  Trace::Add(kTraceDebug, kTraceTransport, _id,
             "UdpSocket2ManagerWindows::StartWorkerThreads %d number of work threads created and initialized",
             _numOfWorkThreads);
  return true;
}

bool UdpSocket2ManagerWindows::Stop() {
  Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2ManagerWindows(%d)::Stop()", _managerNumber);
  if (!_init) return false;
  CriticalSectionScoped cs(_pCrit);
  // Set before the socket check, so even a Stop that returns false ends the supply of contexts
  // until the next Start.
  _stopped = true;
  if (_numActiveSockets == 0) return StopWorkerThreads();
  Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2ManagerWindows(%d)::Stop() there is still active sockets",
             _managerNumber);
  return false;
}

// Works in three passes: mark the workers as not alive, wake them, then stop each one. Marking
// comes first so that the mark is in place when a worker wakes.
bool UdpSocket2ManagerWindows::StopWorkerThreads() {
  Trace::Add(kTraceDebug, kTraceTransport, _id,
             "UdpSocket2ManagerWindows(%d)::StopWorkerThreads() Worker threadsStoped, numActicve Sockets=%d",
             _managerNumber, _numActiveSockets);
  for (ListItem* item = _workerThreadsList->First(); item != nullptr; item = _workerThreadsList->Next(item)) {
    static_cast<UdpSocket2WorkerWindows*>(item->GetItem())->SetNotAlive();
  }
  // Each posted packet is taken by a single thread, so one is posted per worker.
  for (unsigned i = 0; i < _workerThreadsList->GetSize(); ++i) {
    PostQueuedCompletionStatus(_ioCompletionHandle, 0, 0, nullptr);
  }
  bool failed = false;
  for (ListItem* item = _workerThreadsList->First(); item != nullptr; item = _workerThreadsList->Next(item)) {
    if (!static_cast<UdpSocket2WorkerWindows*>(item->GetItem())->Stop()) {
      // The loop goes on after a failure, so the remaining workers are still stopped.
      failed = true;
      Trace::Add(kTraceWarning, kTraceTransport, -1, "failed to stop worker thread");
    }
  }
  if (failed) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpSocket2ManagerWindows(%d)::StopWorkerThreads() error stopping worker threads", _managerNumber);
    return false;
  }
  return true;
}

bool UdpSocket2ManagerWindows::AddSocket(UdpSocketWrapper* s) {
  if (s == nullptr) return false;
  // An unchecked downcast: the argument must really be a UdpSocket2Windows.
  return AddSocketPrv(static_cast<UdpSocket2Windows*>(s));
}

bool UdpSocket2ManagerWindows::AddSocketPrv(UdpSocket2Windows* s) {
  Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocket2ManagerWindows(%d)::AddSocketPrv()", _managerNumber);
  if (!_init) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpSocket2ManagerWindows(%d)::AddSocketPrv() manager not initialized", _managerNumber);
    return false;
  }
  CriticalSectionScoped cs(_pCrit);
  if (s == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2ManagerWindows(%d)::AddSocketPrv() socket == NULL",
               _managerNumber);
    return false;
  }
  const SOCKET fd = s->GetFd();
  if (fd == 0 || fd == INVALID_SOCKET) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2ManagerWindows(%d)::AddSocketPrv() socket->GetFd() == %d",
               _managerNumber, fd);
    return false;
  }
  // Binds the socket to the port. Its address is the key that comes back with each completion, so
  // the object must stay alive until its last completion has been handled.
  if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(fd)), _ioCompletionHandle,
                             reinterpret_cast<ULONG_PTR>(s), 0) == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpSocket2ManagerWindows(%d)::AddSocketPrv() Error adding to IO completion: %d", _managerNumber,
               static_cast<int>(GetLastError()));
    return false;
  }
  // Counted only after the binding succeeded, so a refused socket must not be passed to
  // RemoveSocket.
  ++_numActiveSockets;
  return true;
}

// Only lowers the count; the socket is not unbound from the port. Call it once for each successful
// AddSocket, or the count no longer matches.
bool UdpSocket2ManagerWindows::RemoveSocket(UdpSocketWrapper* s) {
  if (s == nullptr || !_init) return false;
  CriticalSectionScoped cs(_pCrit);
  // Wakes a destructor that is waiting for the last socket to go.
  if (--_numActiveSockets == 0) _event->Set();
  return true;
}

// Callers must handle null: it means not initialized, stopped or out of memory.
PerIoContext* UdpSocket2ManagerWindows::PopIoContext() {
  if (!_init) return nullptr;
  if (_stopped) {
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocket2ManagerWindows(%d)::PopIoContext() Manager Not started",
               _managerNumber);
    return nullptr;
  }
  return _ioContextPool.PopIoContext();
}

// Has no check for _stopped, so contexts still out when the manager stops can be given back.
int32_t UdpSocket2ManagerWindows::PushIoContext(PerIoContext* pIoContext) {
  return _ioContextPool.PushIoContext(pIoContext);
}

}  // namespace dederi
