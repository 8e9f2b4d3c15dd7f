// The ZELHTTP request thread: sends the queued bodies, reads responses into the receive list and
// the output file, answers credential demands and reports progress into the page.
#include <platform/com.h>
#include <platform/files.h>
#include <platform/oleauto.h>
#include <platform/sync.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <platform/wincrypt.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/msgloop.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "net/zelhttp.h"

namespace {

constexpr DWORD kDrainBufferSize = 16384;
// A synchronous Send may be answered after this much of the response was read at once (see
// RequestThread::sentHeld); past it, the page gets its answer and reads the rest as it comes.
constexpr DWORD kHeldReadLimit = 64 * 1024;
constexpr DWORD kWaitNoChildren = 128;  // kWaitNoChildren: the handle to wait on is gone
// Deliveries wait for the page's action answer; the array's items arrive as separate arguments.
constexpr DWORD kDeliverEventFlags = ZELAPC_NOCALLER | ZELAPC_ACTION | ZELAPC_ARRAY;
constexpr DWORD kDeliverWaitFlags = kDeliverEventFlags | ZELAPC_KEEPINTERFACE;

// The process-wide proxy credentials. The texts have a lock of their own, held only to copy or
// replace them, so a page answering a demand can set them while a request thread holds the lock
// that serialises the demands.
struct ProxyCredentials {
  std::mutex textLock;
  std::string user;
  std::string password;
  std::recursive_mutex demandLock;
};

ProxyCredentials& Proxy() {
  static ProxyCredentials credentials;
  return credentials;
}

void Wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

void ReadCredentials(std::string* user, std::string* password) {
  std::lock_guard<std::mutex> guard(Proxy().textLock);
  *user = Proxy().user;
  if (password) *password = Proxy().password;
}

bool IsOpenThreadHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Close (on the page thread) takes handles out of their variables atomically; read them so too.
HANDLE LoadThreadHandle(HANDLE* handle) { return __atomic_load_n(handle, __ATOMIC_ACQUIRE); }

void SignalThreadEvent(HANDLE* event) {
  HANDLE handle = LoadThreadHandle(event);
  if (IsOpenThreadHandle(handle)) SetEvent(handle);
}


struct RequestThread {
  explicit RequestThread(CZELDispatchEx* self)
      : object(self), data(ZELHTTPData(self)), link(data ? data->link : nullptr) {}
  CZELDispatchEx* object;
  ZELHTTPDATA* data;
  std::shared_ptr<ZELHTTPThreadLink> link;
  std::string body;
  std::string appliedProxyUser;
  bool requestDone = false;
  bool cycleEnded = false;
  bool firstChunk = true;
  bool holdsProxyLock = false;
  // A transactional send's sent signal, held back while the response is read without waiting:
  // a small response is then read, cached and completed before the page, waiting in Send, is
  // woken once, instead of waking for the send and again for the completion. It is given before
  // any wait of this thread, so the page never waits longer for the network than for the send.
  bool sentHeld = false;
  DWORD heldRead = 0;
  DWORD lastNotice = 0;
  int certificateRetries = 0;

  bool Stopping() const { return data->closing.load() || data->aborting.load(); }

  void ReleaseSent() {
    if (!sentHeld || !data) return;
    sentHeld = false;
    SignalThreadEvent(&data->sentEvent);
  }

  // Every wait of the thread: the page is not kept waiting for the sent signal meanwhile.
  BOOL Wait(HANDLE* event) {
    ReleaseSent();
    return WaitForSingleObjectExt(event, INFINITE, nullptr, 0);
  }

  void ReleaseProxyLock() {
    if (!holdsProxyLock) return;
    holdsProxyLock = false;
    Proxy().demandLock.unlock();
  }

  // Delivers [status,] object to the handler kept under the cookie; true when the page answered continue.
  bool FireHandler(DWORD cookie, bool withStatus, DWORD status) {
    if (!data->running.load()) return false;
    char name[16];
    std::snprintf(name, sizeof(name), "%u", cookie);
    JSARRAY arguments;
    JSArrayInit(&arguments);
    if (withStatus) JSArrayPushUInt(&arguments, status);
    JSArrayPushDispatch(&arguments, object);
    VARIANT answer;
    VariantInit(&answer);
    const DWORD code = ZELDeliverAPCEx(object->owner, name, &arguments, &answer, kDeliverWaitFlags, nullptr, 0, nullptr, {});
    JSArrayDestroy(&arguments);
    VariantClear(&answer);
    // An action delivery answers the page's action code (true is continue).
    return code == ZELACTION_CONTINUE;
  }

  bool FireDataAvailable() {
    const DWORD cookie = data->dataAvailableHandler.load();
    if (!cookie) return data->running.load();
    return FireHandler(cookie, false, 0);
  }

  void FireDataSent() {
    if (const DWORD cookie = data->dataSentHandler.load()) FireHandler(cookie, true, static_cast<DWORD>(data->sendStatus.load()));
  }

  bool FireProxyQuery(DWORD status) {
    if (!data->running.load()) return false;
    JSARRAY arguments;
    JSArrayInit(&arguments);
    JSArrayPushUInt(&arguments, status);
    JSArrayPushDispatch(&arguments, object);
    VARIANT answer;
    VariantInit(&answer);
    const DWORD code = ZELDeliverAPCEx(object->owner, "ZELOnQueryHTTPProxyAuthentication", &arguments, &answer,
                                       kDeliverEventFlags, nullptr, 0, nullptr, {});
    JSArrayDestroy(&arguments);
    VariantClear(&answer);
    return code == ZELACTION_CONTINUE;
  }

  // Waits for a completion event; the status callback stored the completion's error.
  DWORD Complete(BOOL ok, HANDLE* event) {
    if (ok) return 0;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return error;
    if (!Wait(event)) return GetLastError() ? GetLastError() : kWaitNoChildren;
    return data->lastError.load();
  }

  void TakeBody() {
    body.clear();
    LockedList* queue = data->sendQueue.list;
    LockedListLock(queue);
    const LONG count = LockedListGetCount(queue);
    for (LONG i = 0; i < count; ++i) {
      auto* item = static_cast<LLITEM*>(LockedListGetItem(queue, i, TRUE));
      if (item && item->key && item->keyLength) body.append(reinterpret_cast<const char*>(item->key), item->keyLength);
    }
    LockedListClear(queue, FALSE);
    LockedListUnlock(queue);
  }

  void ApplyProxyCredentials() {
    std::string user, password;
    ReadCredentials(&user, &password);
    appliedProxyUser = user;
    HINTERNET request = data->request.load();
    if (request && !user.empty()) {
      InternetSetOptionA(request, INTERNET_OPTION_USERNAME, user.data(), static_cast<DWORD>(user.size()));
      if (!password.empty()) {
        InternetSetOptionA(request, INTERNET_OPTION_PASSWORD, password.data(), static_cast<DWORD>(password.size()));
      }
    }
    Wipe(password);
  }

  // The first certificate of the PFX file that Certificate names, decrypted with
  // CertificatePassword, becomes the request's client certificate. True when one was set.
  bool ImportClientCertificate() {
    if (data->certificate.length <= 0 || !data->certificate.data) return false;
    BYTE* bytes = nullptr;
    LONG length = 0;
    if (!ReadFileToBuffer(data->certificate.data, &bytes, &length) || length <= 0) {
      HeapFreeExt(bytes);
      return false;
    }
    std::u16string password;
    if (data->certificatePassword.data && data->certificatePassword.data[0]) {
      const int size = MultiByteToWideChar(CP_ACP, 0, data->certificatePassword.data, -1, nullptr, 0);
      password.assign(size > 0 ? static_cast<size_t>(size) : 0, u'\0');
      if (size > 0) MultiByteToWideChar(CP_ACP, 0, data->certificatePassword.data, -1, password.data(), size);
    }
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(length), bytes};
    HCERTSTORE store = PFXImportCertStore(&blob, password.empty() ? nullptr : password.c_str(), 0);
    std::fill(password.begin(), password.end(), u'\0');
    HeapFreeExt(bytes);
    if (!store) return false;
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    if (first) {
      if (data->clientCertificate) CertFreeCertificateContext(data->clientCertificate);
      data->clientCertificate = CertDuplicateCertificateContext(first);
      InternetSetOptionA(data->request.load(), INTERNET_OPTION_CLIENT_CERT_CONTEXT,
                         const_cast<CERT_CONTEXT*>(data->clientCertificate), sizeof(CERT_CONTEXT));
      CertFreeCertificateContext(first);
    }
    CertCloseStore(store, 0);
    return first != nullptr;
  }

  void SendRequest() {
    for (;;) {
      data->state = 3;
      data->finished = FALSE;
      HINTERNET request = data->request.load();
      const BOOL ok = HttpSendRequestA(request, nullptr, 0, body.empty() ? nullptr : body.data(),
                                       static_cast<DWORD>(body.size()));
      const DWORD error = Complete(ok, &data->operationEvent);
      data->lastError = error;
      // A server that asks for a client certificate gets the one the page named, and the request
      // is sent again once, with or without it: it fails if the server asks again.
      if (error == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED && certificateRetries++ == 0 && !Stopping()) {
        ImportClientCertificate();
        continue;
      }
      data->sendStatus = error ? 2 : 0;
      data->status = error ? 2 : 0;
      if (!error) data->bytesSent += static_cast<DWORD>(body.size());
      FireDataSent();
      if (error) {
        ReleaseSent();
        SignalThreadEvent(&data->sentEvent);
      } else if (!sentHeld) {
        sentHeld = true;
        heldRead = 0;
      }
      requestDone = true;
      return;
    }
  }

  void WriteStreamed() {
    data->state = 3;
    data->finished = FALSE;
    DWORD written = 0;
    HINTERNET request = data->request.load();
    DWORD error = Complete(InternetWriteFile(request, body.data(), static_cast<DWORD>(body.size()), &written),
                           &data->operationEvent);
    data->lastError = error;
    if (!error) {
      data->bytesSent += written;
      if (data->bytesSent.load() >= data->announcedLength) {
        error = Complete(HttpEndRequestA(request, nullptr, 0, 0), &data->operationEvent);
        data->lastError = error;
        if (!error) requestDone = true;
      }
    }
    data->sendStatus = error ? 2 : 0;
    data->status = error ? 2 : 0;
    FireDataSent();
    SignalThreadEvent(&data->sentEvent);
    // A failed streamed request is over: the waiting Receive must see its end.
    if (error) requestDone = true;
  }

  void Drain() {
    std::string buffer(kDrainBufferSize, '\0');
    while (!Stopping()) {
      DWORD read = 0;
      HINTERNET request = data->request.load();
      const BOOL ok = InternetReadFile(request, buffer.data(), kDrainBufferSize, &read);
      if (!ok) {
        if (GetLastError() != ERROR_IO_PENDING || !IsOpenThreadHandle(LoadThreadHandle(&data->readEvent))) return;
        if (!Wait(&data->readEvent) || data->lastError.load()) return;
      }
      if (read == 0) return;
    }
  }

  void RepeatRequest() {
    Drain();
    ZELHTTPOpenOutputFile(data);
    SendRequest();
  }

  // 401 or 407 on the first chunk: true when credentials were applied.
  bool AnswerDemand(DWORD status) {
    if (!holdsProxyLock) {
      Proxy().demandLock.lock();
      holdsProxyLock = true;
    }
    std::string user;
    ReadCredentials(&user, nullptr);
    if (TextCompareNoCase(user.c_str(), appliedProxyUser.c_str()) == 0 && !FireProxyQuery(status)) {
      ReleaseProxyLock();
      return false;
    }
    ApplyProxyCredentials();
    return true;
  }

  void KeepChunk(const char* chunk, DWORD length) {
    LockedList* list = data->receiveList.list;
    LockedListLock(list);
    if (HANDLE file = LoadThreadHandle(&data->outputFileHandle); IsOpenThreadHandle(file)) {
      if (IsVirtualFileHandle(file)) {
        data->lastError = ERROR_INVALID_HANDLE;
      } else {
        DWORD written = 0;
        WriteFile(file, chunk, length, &written, nullptr);
      }
      if (LockedListGetCount(list) == 0) {
        LockedListInsert(length, list, chunk, LL_APPEND, 0, 0, 0, nullptr);
      } else {
        LockedListReplaceAt(list, chunk, length, 0, 0, 0, 0, nullptr);
      }
    } else {
      LockedListInsert(length, list, chunk, LL_APPEND, 0, 0, 0, nullptr);
    }
    LockedListUnlock(list);
  }

  void ReadResponse() {
    data->state = 4;
    if (HANDLE complete = LoadThreadHandle(&data->completeEvent); IsOpenThreadHandle(complete)) ResetEvent(complete);
    const DWORD size = static_cast<DWORD>(data->receiveBufferSize > 0 ? data->receiveBufferSize : 4096);
    std::string buffer(size + 3, '\0');
    firstChunk = true;
    lastNotice = GetTickCount();
    while (!Stopping()) {
      data->readBuffers = INTERNET_BUFFERSA{};
      data->readBuffers.dwStructSize = sizeof(INTERNET_BUFFERSA);
      data->readBuffers.lpvBuffer = buffer.data();
      data->readBuffers.dwBufferLength = size;
      HINTERNET request = data->request.load();
      const DWORD error = Complete(InternetReadFileExA(request, &data->readBuffers, 0, reinterpret_cast<DWORD_PTR>(object)),
                                   &data->readEvent);
      data->lastError = error;
      data->status = error ? 2 : 0;
      data->receiveStatus = error ? 2 : 0;
      if (error) break;
      if (firstChunk) {
        DWORD code = 0, length = sizeof(code);
        if (HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &length, nullptr)) {
          bool repeated = false;
          if ((code == HTTP_STATUS_DENIED || code == HTTP_STATUS_PROXY_AUTH_REQ) && AnswerDemand(code)) {
            if (data->mode == ZELHTTP_TRANSACTIONAL) {
              RepeatRequest();
              repeated = true;
            }
          } else {
            ReleaseProxyLock();
            if (data->headerStatusHandler.load() && FireHandler(data->headerStatusHandler.load(), true, code) &&
                data->mode == ZELHTTP_TRANSACTIONAL) {
              RepeatRequest();
              repeated = true;
            }
          }
          if (repeated) {
            if (data->sendStatus.load() != 0) break;
            data->state = 4;
            continue;  // read the new response from its first chunk
          }
          ZELHTTPSetReadyState(object, ZELREADYSTATE_LOADED, static_cast<DWORD>(data->status.load()));
        }
      }
      const DWORD read = data->readBuffers.dwBufferLength;
      if (read == 0) break;
      buffer[read] = 0;
      data->bytesReceived += read;
      heldRead += read;
      if (heldRead >= kHeldReadLimit) ReleaseSent();
      KeepChunk(buffer.data(), read);
      SignalThreadEvent(&data->dataEvent);
      ZELHTTPSetReadyState(object, ZELREADYSTATE_INTERACTIVE, static_cast<DWORD>(data->status.load()));
      const LONG rate = data->dataAvailableRate;
      if (rate <= 0 || firstChunk || GetTickCount() - lastNotice >= static_cast<DWORD>(rate)) {
        lastNotice = GetTickCount();
        if (!FireDataAvailable()) {
          data->aborting = TRUE;
          break;
        }
      }
      firstChunk = false;
    }
    ReleaseProxyLock();
    cycleEnded = true;
  }

  void EndCycle() {
    body.clear();
    data->finished = TRUE;
    // The abort's status is in place before a waiting Receive is released (a read that ended
    // after the abort wrote its own).
    if (data->aborting.load()) {
      data->status = ZELERROR_ABORTED;
      data->receiveStatus = ZELERROR_ABORTED;
    }
    if (requestDone) {
      SignalThreadEvent(&data->dataEvent);
      SignalThreadEvent(&data->completeEvent);
    }
    if (data->aborting.load()) ZELHTTPSetReadyState(object, ZELREADYSTATE_ABORTED, ZELERROR_ABORTED);
    if (cycleEnded) ZELHTTPSetReadyState(object, ZELREADYSTATE_COMPLETE, static_cast<DWORD>(data->status.load()));
    ReleaseSent();
  }

  // Waits for the next body without holding the object: one that its page dropped ends meanwhile
  // (nothing else holds it), and its end wakes this thread, which then stops. True with the object
  // held again; false when it ended (object and data are null then and stay untouched).
  bool WaitIdle() {
    ReleaseSent();
    if (!link) return Wait(&data->queuedEvent) != FALSE;
    CZELDispatchEx* self = object;
    object = nullptr;
    data = nullptr;
    self->Release();
    const BOOL woke = WaitForSingleObjectExt(&link->wake, INFINITE, nullptr, 0);
    const DWORD error = GetLastError();
    {
      std::lock_guard<std::mutex> hold(link->lock);
      if (link->queued) {
        link->queued = false;  // the queued body's reference becomes the thread's
      } else if (!link->object || !link->object->AddRefIfAlive()) {
        return false;
      }
      object = link->object;
    }
    data = ZELHTTPData(object);
    if (!data) return false;
    if (!woke) {
      data->lastError = error ? error : kWaitNoChildren;
      data->sendStatus = 2;
      data->status = 2;
      return false;
    }
    return true;
  }

  void Run() {
    std::string user, password;
    ReadCredentials(&user, &password);
    if (!user.empty()) {
      appliedProxyUser = user;
      ApplyProxyCredentials();
    }
    Wipe(password);
    for (;;) {
      if (Stopping()) break;
      requestDone = false;
      cycleEnded = false;
      ReleaseProxyLock();
      if (!IsOpenThreadHandle(LoadThreadHandle(&data->queuedEvent))) {
        data->lastError = kWaitNoChildren;
        data->sendStatus = 2;
        data->status = 2;
        break;
      }
      if (!WaitIdle()) break;
      if (Stopping()) break;
      ZELHTTPSetReadyState(object, ZELREADYSTATE_LOADING, 0);
      TakeBody();
      if (data->mode == ZELHTTP_TRANSACTIONAL) {
        SendRequest();
      } else {
        WriteStreamed();
      }
      if (requestDone && data->sendStatus.load() == 0) {
        ReadResponse();
      } else if (data->sendStatus.load() != 0) {
        cycleEnded = true;
      }
      EndCycle();
      if (data->mode == ZELHTTP_STREAMED && requestDone) break;
    }
  }
};

}  // namespace

void ZELSetHTTPProxyAuthentication(const char* user, const char* password) {
  std::lock_guard<std::mutex> guard(Proxy().textLock);
  Wipe(Proxy().user);
  Wipe(Proxy().password);
  Proxy().user = user ? user : "";
  Proxy().password = password ? password : "";
}

DWORD WINAPI ZELHTTPRequestThread(LPVOID parameter) {
  auto* object = static_cast<CZELDispatchEx*>(parameter);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    RequestThread thread(object);
    if (thread.data) {
      try {
        thread.Run();
      } catch (...) {
        if (thread.data) thread.data->lastError = ERROR_INVALID_FUNCTION;
      }
      thread.ReleaseSent();
      thread.ReleaseProxyLock();
      Wipe(thread.appliedProxyUser);
    }
    // A reference a body queued for the thread goes too.
    CZELDispatchEx* queued = nullptr;
    if (thread.link) {
      std::lock_guard<std::mutex> hold(thread.link->lock);
      thread.link->ended = true;
      if (thread.link->queued) queued = thread.link->object;
      thread.link->queued = false;
    }
    if (queued) queued->Release();
    // Held unless it ended while the thread waited.
    if (thread.object) thread.object->Release();
  }
  CoUninitialize();
  return 0;
}
