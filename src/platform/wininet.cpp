// HTTP requests over libcurl (see wininet.h): handles, sending, reading, headers and options.
//
// Each request owns one easy handle in a multi handle of its own, driven by the thread that calls
// into the request (or, for asynchronous calls, by the request's worker thread); connections, DNS
// answers and TLS sessions are shared between requests. The body is pulled: the write callback
// pauses the transfer once a bounded amount is buffered, and InternetReadFile resumes it as it
// drains the buffer.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <platform/clock.h>
#include <platform/process.h>
#include <platform/textkit.h>
#include <platform/wincrypt.h>
#include <platform/wininet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypt_internal.h"
#include "inet_internal.h"

namespace {

using platform::EqualNoCase;
using platform::LowerAscii;
using platform::TrimBlanks;
using platform::inet::Url;

// Header lines are trimmed of their line ends as well.
constexpr std::string_view kLineBlanks = " \t\r\n";

constexpr size_t kBodyBufferLimit = 256 * 1024;
constexpr size_t kUploadBufferLimit = 256 * 1024;
// What libcurl takes from the socket in one receive.
constexpr long kReceiveBufferSize = 64 * 1024;
// How long a request's worker thread waits for its next asynchronous call before it ends.
constexpr auto kWorkerLinger = std::chrono::seconds(5);
// How long an asynchronous send on a connection that was already open may wait, on the caller's
// thread, for the response head before the rest of the send goes to the worker.
constexpr auto kAnswerAtOnce = std::chrono::microseconds(1000);
constexpr int kMaxRedirects = 20;

enum class Kind { kSession, kConnection, kRequest };

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  Kind kind;
  HINTERNET value = nullptr;
  DWORD_PTR context = 0;
  // Set from any thread, read by the threads of asynchronous calls.
  std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
  bool async = false;  // of a session opened with INTERNET_FLAG_ASYNC
  DWORD connectTimeout = 60000, sendTimeout = 30000, receiveTimeout = 30000;
  std::string user, password, proxyUser, proxyPassword;
  DWORD securityFlags = 0;
};

struct InetSession : Handle {
  InetSession() : Handle(Kind::kSession) {}
  std::string agent, proxy, bypass;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  DWORD flags = 0;
};

struct Connection : Handle {
  Connection() : Handle(Kind::kConnection) {}
  std::shared_ptr<InetSession> session;
  std::string server;
  INTERNET_PORT port = 0;
  DWORD flags = 0;
};

struct Header {
  std::string name, value;
};

// What the TLS layer of one connection learnt and may forgive, shared between the request and the
// TLS context of the connection it made (which may outlive the request's interest in it).
struct TlsState {
  DWORD forgive = 0;  // SECURITY_FLAG_IGNORE_UNKNOWN_CA, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID
  std::atomic<bool> certificateAsked{false};  // the server asked for a client certificate
};

struct Request : Handle {
  Request() : Handle(Kind::kRequest) {}
  ~Request() override {
    Reset();
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (clientCertificate) CertFreeCertificateContext(clientCertificate);
  }
  // Ends the transfer of the last hop. The multi handle stays for the next one, and so does the
  // easy handle, with its options reset.
  void Reset() {
    DropCacheFile();
    if (easy && multi) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_reset(easy);
    if (headerList) curl_slist_free_all(headerList);
    headerList = nullptr;
  }
  // A cache file whose body was not read to its end is no entry.
  void DropCacheFile() {
    if (cacheFd >= 0) close(cacheFd);
    if (!cacheFile.empty()) unlink(cacheFile.c_str());
    cacheFd = -1;
    cacheFile.clear();
    cacheSize = 0;
  }

  std::mutex lock;  // one call at a time on a request
  // The request and response heads (status, headers, URL, verb), so that they can be read while
  // another thread waits in a read of the body. Taken inside `lock` where both are held.
  std::mutex headerLock;
  std::atomic<bool> cancelled{false};
  // Asynchronous calls run in turn on the request's worker thread, which stays a while for the
  // next one; closing waits until every call has ended and reported.
  std::mutex pendingLock;
  std::condition_variable pendingDone;  // a call ended
  std::condition_variable queued;       // a call was queued, or the request closed
  std::deque<std::function<void()>> calls;
  size_t pending = 0;  // calls queued or running
  bool working = false;  // the worker thread is there
  bool closed = false;
  std::thread::id worker;
  std::shared_ptr<Connection> connection;
  std::string verb, object, version, referrer, accept;
  DWORD flags = 0;
  std::vector<Header> requestHeaders;

  // The transfer. The multi handle lives as long as the request, so that closing the request
  // from another thread can wake a call blocked on it.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string url;
  std::vector<Header> sentHeaders;  // what went out with the last hop
  // Where a send stands (see SendHops): the hop under way, whether it has begun, and whether
  // it carries the body.
  int hop = 0;
  bool hopStarted = false;
  bool sendBody = false;
  std::atomic<bool> sent{false};         // the request went out (or its send failed)
  std::atomic<bool> headersDone{false};  // the final response head is there
  bool done = false;
  CURLcode result = CURLE_OK;
  char curlError[CURL_ERROR_SIZE] = {};
  int status = 0;
  std::string statusVersion, statusText;
  std::vector<Header> responseHeaders;
  std::string body;
  size_t bodyPos = 0;
  bool bodyPaused = false;
  bool discardBody = false;
  // With credentials, libcurl answers the first challenge itself on the same transfer: that
  // 401 (407 with proxy credentials) is not the final response.
  bool credentials = false, proxyCredentials = false, challenged = false;
  int challenges = 0;
  // The client certificate (a reference of our own) and the TLS state of the last hop.
  PCCERT_CONTEXT clientCertificate = nullptr;
  std::shared_ptr<TlsState> tls;
  // Request body: fixed (optional data) or streamed (HttpSendRequestEx).
  std::string upload;
  size_t uploadPos = 0;
  bool streamed = false, uploadEnded = false, uploadPaused = false;
  ULONGLONG uploadTotal = 0;
  // The URL cache's copy of the body as it is read (see StartCaching).
  std::string cacheFile;
  int cacheFd = -1;
  ULONGLONG cacheSize = 0;
};

// Handles by value; values are never reused.
std::mutex g_handlesLock;
std::map<HINTERNET, std::shared_ptr<Handle>>& Handles() {
  static auto* handles = new std::map<HINTERNET, std::shared_ptr<Handle>>;
  return *handles;
}
ULONG_PTR g_nextHandle = 0xCC0004;

HINTERNET Register(const std::shared_ptr<Handle>& h) {
  std::lock_guard<std::mutex> hold(g_handlesLock);
  h->value = reinterpret_cast<HINTERNET>(g_nextHandle);
  g_nextHandle += 4;
  Handles()[h->value] = h;
  return h->value;
}

template <class T>
std::shared_ptr<T> Find(HINTERNET value, Kind kind) {
  std::lock_guard<std::mutex> hold(g_handlesLock);
  auto found = Handles().find(value);
  if (found == Handles().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (found->second->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(found->second);
}

std::shared_ptr<Handle> FindAny(HINTERNET value) {
  std::lock_guard<std::mutex> hold(g_handlesLock);
  auto found = Handles().find(value);
  if (found == Handles().end()) return nullptr;
  return found->second;
}

void Notify(Handle& h, DWORD status, const void* info, DWORD length) {
  const INTERNET_STATUS_CALLBACK callback = h.callback.load();
  if (callback && callback != INTERNET_INVALID_STATUS_CALLBACK)
    callback(h.value, h.context, status, const_cast<void*>(info), length);
}

// A new connection or request handle is announced to the callback that it inherited.
HINTERNET Announce(Handle& h) {
  const INTERNET_ASYNC_RESULT created{reinterpret_cast<DWORD_PTR>(h.value), ERROR_SUCCESS};
  Notify(h, INTERNET_STATUS_HANDLE_CREATED, &created, sizeof created);
  return h.value;
}

// The request's worker thread: runs the queued calls in turn, and ends once none came for a while
// or the request closed.
void Work(const std::shared_ptr<Request>& r) {
  std::unique_lock<std::mutex> hold(r->pendingLock);
  for (;;) {
    if (!r->queued.wait_for(hold, kWorkerLinger, [&] { return !r->calls.empty() || r->closed; }) || r->calls.empty()) {
      r->working = false;
      return;
    }
    std::function<void()> call = std::move(r->calls.front());
    r->calls.pop_front();
    hold.unlock();
    call();
    hold.lock();
    --r->pending;
    r->pendingDone.notify_all();
  }
}

// Puts `call` behind the others on the request's worker thread, which reports its outcome with
// INTERNET_STATUS_REQUEST_COMPLETE (dwResult the call's BOOL, dwError its error). `counted` when
// the caller already counted it as pending (see Claim).
template <class Call>
void Queue(const std::shared_ptr<Request>& r, Call call, bool counted) {
  std::unique_lock<std::mutex> hold(r->pendingLock);
  Request* request = r.get();
  r->calls.emplace_back([request, call = std::move(call)]() mutable {
    const BOOL ok = call();
    const INTERNET_ASYNC_RESULT result{static_cast<DWORD_PTR>(ok), ok ? DWORD{ERROR_SUCCESS} : GetLastError()};
    Notify(*request, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof result);
  });
  if (!counted) ++r->pending;
  if (r->working) {
    r->queued.notify_one();
  } else {
    r->working = true;
    std::thread worker([r] { Work(r); });
    r->worker = worker.get_id();
    worker.detach();
  }
}

// On a handle of an asynchronous session, `call` runs on the request's worker thread and the
// caller gets FALSE with ERROR_IO_PENDING. Otherwise it runs here.
template <class Call>
BOOL Run(const std::shared_ptr<Request>& r, Call call) {
  if (!r->async) return call();
  Queue(r, std::move(call), false);
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// An asynchronous call may complete on the caller's thread, as on the platform, when it is the
// only one on the request: true when this thread may go ahead. It counts as pending meanwhile, so
// that closing the request waits for it; Unclaim (or Queue with `counted`) ends that.
bool Claim(Request& r) {
  std::lock_guard<std::mutex> hold(r.pendingLock);
  if (r.pending != 0 || r.closed) return false;
  ++r.pending;
  return true;
}

void Unclaim(Request& r) {
  std::lock_guard<std::mutex> hold(r.pendingLock);
  --r.pending;
  r.pendingDone.notify_all();
}

CURLSH* Share() {
  static std::mutex locks[CURL_LOCK_DATA_LAST];
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* s = curl_share_init();
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void*) {
      locks[data].lock();
    });
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void*) { locks[data].unlock(); });
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    return s;
  }();
  return share;
}

// "Name: value" lines separated by CRLF (or LF).
std::vector<Header> ParseHeaderLines(const std::string& text) {
  std::vector<Header> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    out.push_back({std::string(TrimBlanks(line.substr(0, colon), kLineBlanks)), std::string(TrimBlanks(line.substr(colon + 1), kLineBlanks))});
  }
  return out;
}

DWORD ErrorOf(const Request& r) {
  // A server that asked for a client certificate and ended the connection without one.
  if (r.result != CURLE_OK && !r.clientCertificate && r.tls && r.tls->certificateAsked)
    return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
  switch (r.result) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION: {
      const std::string message = LowerAscii(r.curlError);
      if (message.find("subject") != std::string::npos || message.find("name") != std::string::npos)
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      if (message.find("expired") != std::string::npos) return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      return ERROR_INTERNET_INVALID_CA;
    }
    case CURLE_SSL_CERTPROBLEM: return ERROR_INTERNET_SEC_CERT_ERRORS;
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

// Callbacks of the transfer.

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const size_t n = size * count;
  std::lock_guard<std::mutex> hold(r->headerLock);
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response (an interim 1xx one, or a challenge, comes before the final one).
    if (r->challenged) {
      r->challenged = false;
      r->body.clear();
      r->bodyPos = 0;
    }
    r->responseHeaders.clear();
    r->headersDone = false;
    const size_t space = line.find(' ');
    r->statusVersion = line.substr(0, space);
    r->status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    const size_t second = space == std::string::npos ? std::string::npos : line.find(' ', space + 1);
    r->statusText = second == std::string::npos ? std::string() : line.substr(second + 1);
  } else if (line.empty()) {
    if (((r->status == 401 && r->credentials) || (r->status == 407 && r->proxyCredentials)) && r->challenges++ == 0)
      r->challenged = true;
    else if (r->status >= 200) r->headersDone = true;
  } else if ((line[0] == ' ' || line[0] == '\t') && !r->responseHeaders.empty()) {
    r->responseHeaders.back().value += " " + std::string(TrimBlanks(line, kLineBlanks));
  } else {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) r->responseHeaders.push_back({std::string(TrimBlanks(line.substr(0, colon), kLineBlanks)), std::string(TrimBlanks(line.substr(colon + 1), kLineBlanks))});
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const size_t n = size * count;
  if (r->discardBody || r->challenged) return n;
  if (r->body.size() - r->bodyPos >= kBodyBufferLimit) {
    r->bodyPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->bodyPos > 0 && r->bodyPos == r->body.size()) {
    r->body.clear();
    r->bodyPos = 0;
  }
  r->body.append(data, n);
  return n;
}

size_t OnUpload(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const size_t room = size * count;
  if (r->uploadPos == r->upload.size()) {
    if (!r->streamed || r->uploadEnded) return 0;
    r->uploadPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  const size_t n = std::min(room, r->upload.size() - r->uploadPos);
  std::memcpy(data, r->upload.data() + r->uploadPos, n);
  r->uploadPos += n;
  if (r->uploadPos == r->upload.size() && r->streamed) {
    r->upload.clear();
    r->uploadPos = 0;
  }
  return n;
}

// One step of the transfer that does not wait: what the sockets have is taken.
void Perform(Request& r) {
  int running = 0;
  curl_multi_perform(r.multi, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(r.multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == r.easy) {
      r.done = true;
      r.result = message->data.result;
    }
  }
}

// Runs the transfer until `ready` holds, it ends, it is cancelled, or nothing moved for the
// receive time-out. False with the last error set when it failed before `ready`.
template <class Ready>
bool Drive(Request& r, Ready ready) {
  ULONGLONG deadline = GetTickCount64() + r.receiveTimeout;
  size_t lastBody = r.body.size(), lastUpload = r.uploadPos;
  while (!ready()) {
    if (r.cancelled) {
      SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      return false;
    }
    if (r.done) {
      if (r.result != CURLE_OK) {
        SetLastError(ErrorOf(r));
        return false;
      }
      return true;  // the caller looks at what it got
    }
    Perform(r);
    if (ready() || r.done) continue;
    if (r.body.size() != lastBody || r.uploadPos != lastUpload) {
      lastBody = r.body.size();
      lastUpload = r.uploadPos;
      deadline = GetTickCount64() + r.receiveTimeout;
    }
    if (GetTickCount64() > deadline) {
      SetLastError(ERROR_INTERNET_TIMEOUT);
      return false;
    }
    curl_multi_poll(r.multi, nullptr, 0, 100, nullptr);
  }
  return true;
}

std::string RequestUrl(const Request& r) {
  const Connection& c = *r.connection;
  const bool secure = (r.flags & INTERNET_FLAG_SECURE) || c.port == INTERNET_DEFAULT_HTTPS_PORT;
  const int port = c.port ? c.port : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  std::string host = c.server;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string url = std::string(secure ? "https://" : "http://") + host;
  if (port != (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT)) url += ":" + std::to_string(port);
  url += r.object.empty() || r.object[0] != '/' ? "/" + r.object : r.object;
  return url;
}

bool HasHeader(const std::vector<Header>& headers, const char* name) {
  for (const Header& h : headers)
    if (EqualNoCase(h.name, name)) return true;
  return false;
}

// TLS. Every connection's context gets its own reference to the state of the request that made
// it: it notes a server's demand for a client certificate that the request cannot meet, and
// forgives the certificate errors the request's security flags name.
int TlsStateIndex() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* state, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::shared_ptr<TlsState>*>(state); });
  return index;
}

TlsState* StateOf(const SSL_CTX* context) {
  auto* state = static_cast<std::shared_ptr<TlsState>*>(SSL_CTX_get_ex_data(context, TlsStateIndex()));
  return state ? state->get() : nullptr;
}

// Called only when no certificate is set: the demand is noted and none is offered.
int OnCertificateDemand(SSL* ssl, X509**, EVP_PKEY**) {
  if (TlsState* state = StateOf(SSL_get_SSL_CTX(ssl))) state->certificateAsked = true;
  return 0;
}

bool Forgiven(int error, DWORD forgive) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return (forgive & SECURITY_FLAG_IGNORE_UNKNOWN_CA) != 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return (forgive & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID) != 0;
    default:
      return false;
  }
}

// A forgiven error is cleared, so that the verification's result names only the others.
int OnVerify(int ok, X509_STORE_CTX* store) {
  if (ok) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const TlsState* state = ssl ? StateOf(SSL_get_SSL_CTX(ssl)) : nullptr;
  if (!state || !Forgiven(X509_STORE_CTX_get_error(store), state->forgive)) return 0;
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

CURLcode OnTlsContext(CURL*, void* context, void* user) {
  auto* r = static_cast<Request*>(user);
  auto* ssl = static_cast<SSL_CTX*>(context);
  delete static_cast<std::shared_ptr<TlsState>*>(SSL_CTX_get_ex_data(ssl, TlsStateIndex()));
  SSL_CTX_set_ex_data(ssl, TlsStateIndex(), new std::shared_ptr<TlsState>(r->tls));
  SSL_CTX_set_client_cert_cb(ssl, OnCertificateDemand);
  if (r->tls->forgive) SSL_CTX_set_verify(ssl, SSL_CTX_get_verify_mode(ssl), OnVerify);
  return CURLE_OK;
}

void SetUpTls(Request& r, CURL* e) {
  r.tls = std::make_shared<TlsState>();
  r.tls->forgive = r.securityFlags & (SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID);
  if (r.flags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID) r.tls->forgive |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  const bool ignoreName =
      (r.securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) || (r.flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnTlsContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &r);
  if (ignoreName) curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  // A connection whose certificate was forgiven anything serves only its request: it is neither
  // kept for others nor resumed from (sessions carry the outcome of their verification).
  if (r.tls->forgive || ignoreName) {
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  std::string certificate, key;
  if (r.clientCertificate && platform::crypt::ClientCertificatePem(r.clientCertificate, &certificate, &key)) {
    curl_blob certificateBlob{certificate.data(), certificate.size(), CURL_BLOB_COPY};
    curl_blob keyBlob{key.data(), key.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &certificateBlob);
    curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &keyBlob);
    curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
  }
  OPENSSL_cleanse(key.data(), key.size());
}

// Sets up one hop of the request to r.url and starts it.
bool StartHop(Request& r, bool withBody) {
  r.Reset();
  if (!r.easy) r.easy = curl_easy_init();
  if (!r.multi || !r.easy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::unique_lock<std::mutex> heads(r.headerLock);
  r.status = 0;
  r.statusText.clear();
  r.statusVersion.clear();
  r.responseHeaders.clear();
  r.body.clear();
  r.bodyPos = 0;
  r.bodyPaused = r.discardBody = r.challenged = false;
  r.challenges = 0;
  r.headersDone = false;
  r.done = false;
  r.result = CURLE_OK;
  r.curlError[0] = 0;
  r.uploadPos = 0;
  r.uploadPaused = false;
  const InetSession& session = *r.connection->session;
  CURL* e = r.easy;
  curl_easy_setopt(e, CURLOPT_SHARE, Share());
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.curlError);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout));
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (!session.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, session.agent.c_str());
  if (session.accessType == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  } else if (session.accessType == INTERNET_OPEN_TYPE_PROXY) {
    curl_easy_setopt(e, CURLOPT_PROXY, session.proxy.c_str());
    if (!session.bypass.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, session.bypass.c_str());
  }
  if (r.version == "HTTP/1.0") curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  else curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (!r.referrer.empty()) curl_easy_setopt(e, CURLOPT_REFERER, r.referrer.c_str());
  const std::string& user = !r.user.empty() ? r.user : r.connection->user;
  const std::string& password = !r.user.empty() ? r.password : r.connection->password;
  r.credentials = !user.empty() && !(r.flags & INTERNET_FLAG_NO_AUTH);
  // The request's own credentials also answer a proxy's demand when it has no proxy credentials.
  const bool forProxy = r.proxyUser.empty() && !r.user.empty() && !(r.flags & INTERNET_FLAG_NO_AUTH);
  const std::string& proxyUser = forProxy ? r.user : r.proxyUser;
  const std::string& proxyPassword = forProxy ? r.password : r.proxyPassword;
  if (r.credentials) {
    curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  r.proxyCredentials = !proxyUser.empty();
  if (r.proxyCredentials) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  SetUpTls(r, e);
  // Headers: the request's own, then the defaults libcurl would add removed where the platform
  // sends none.
  r.sentHeaders = r.requestHeaders;
  if (!r.accept.empty() && !HasHeader(r.sentHeaders, "Accept")) r.sentHeaders.push_back({"Accept", r.accept});
  if ((r.flags & INTERNET_FLAG_PRAGMA_NOCACHE) && !HasHeader(r.sentHeaders, "Pragma"))
    r.sentHeaders.push_back({"Pragma", "no-cache"});
  if (!(r.flags & INTERNET_FLAG_NO_COOKIES) && !HasHeader(r.sentHeaders, "Cookie")) {
    const std::string cookies = platform::inet::CookiesFor(r.url, true);
    if (!cookies.empty()) r.sentHeaders.push_back({"Cookie", cookies});
  }
  heads.unlock();
  for (const Header& h : r.sentHeaders) r.headerList = curl_slist_append(r.headerList, (h.name + ": " + h.value).c_str());
  for (const char* name : {"Accept", "Expect", "Content-Type"})
    if (!HasHeader(r.sentHeaders, name)) r.headerList = curl_slist_append(r.headerList, (std::string(name) + ":").c_str());
  const std::string verb = r.verb.empty() ? "GET" : r.verb;
  if (withBody && r.streamed && !r.uploadTotal) r.headerList = curl_slist_append(r.headerList, "Transfer-Encoding: chunked");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);
  if (withBody) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, OnUpload);
    curl_easy_setopt(e, CURLOPT_READDATA, &r);
    if (!r.streamed || r.uploadTotal)
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(r.streamed ? r.uploadTotal : r.upload.size()));
    if (verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (verb == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
  curl_multi_add_handle(r.multi, e);
  return true;
}

// After the head of a hop: cookies go to the jar, redirects are followed. Answers true when the
// request has its final response head.
bool FinishHead(Request& r, bool* again, bool* withBody) {
  *again = false;
  if (!(r.flags & INTERNET_FLAG_NO_COOKIES))
    for (const Header& h : r.responseHeaders)
      if (EqualNoCase(h.name, "Set-Cookie")) platform::inet::SetCookieFrom(r.url, h.value, true);
  Notify(r, INTERNET_STATUS_RESPONSE_RECEIVED, nullptr, 0);
  const bool redirect = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
  if (!redirect || (r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT)) return true;
  std::string location;
  for (const Header& h : r.responseHeaders)
    if (EqualNoCase(h.name, "Location")) location = h.value;
  if (location.empty()) return true;
  const std::string next = platform::inet::ResolveUrl(r.url, location);
  Url parsed;
  if (next.empty() || !platform::inet::ParseUrl(next, &parsed) || (parsed.scheme != "http" && parsed.scheme != "https"))
    return true;
  std::lock_guard<std::mutex> heads(r.headerLock);
  // A 303, and a 301/302 after a POST, go on as GET without the body, as browsers do.
  if (r.status == 303 || ((r.status == 301 || r.status == 302) && r.verb == "POST")) {
    r.verb = "GET";
    *withBody = false;
    r.upload.clear();
  }
  r.url = next;
  *again = true;
  return false;
}

std::string StatusLine(const Request& r) {
  std::string line = r.statusVersion + " " + std::to_string(r.status);
  if (!r.statusText.empty()) line += " " + r.statusText;
  return line;
}

// The URL cache keeps the body of a GET's 200 response, written as it is read and entered once it
// was read to its end, unless the request or the response (Cache-Control: no-store) forbids it.
void StartCaching(Request& r) {
  r.DropCacheFile();
  if ((r.flags & INTERNET_FLAG_NO_CACHE_WRITE) || r.verb != "GET" || r.status != 200) return;
  for (const Header& h : r.responseHeaders)
    if (EqualNoCase(h.name, "Cache-Control") && LowerAscii(h.value).find("no-store") != std::string::npos) return;
  r.cacheFd = platform::inet::CreateCacheFile(r.url, &r.cacheFile);
  if (r.cacheFd < 0) r.DropCacheFile();
}

void CacheBody(Request& r, const char* data, size_t length) {
  while (r.cacheFd >= 0 && length > 0) {
    const ssize_t written = write(r.cacheFd, data, length);
    if (written <= 0) return r.DropCacheFile();
    data += written;
    length -= static_cast<size_t>(written);
    r.cacheSize += static_cast<ULONGLONG>(written);
  }
}

void FinishCaching(Request& r) {
  if (r.cacheFd < 0) return;
  platform::inet::CacheEntry entry;
  entry.url = r.url;
  entry.file = r.cacheFile;
  entry.size = r.cacheSize;
  entry.accessed = entry.synced = platform::inet::NowSeconds();
  const size_t dot = r.cacheFile.rfind('.'), slash = r.cacheFile.rfind('/');
  if (dot != std::string::npos && dot > slash) entry.extension = r.cacheFile.substr(dot + 1);
  {
    std::lock_guard<std::mutex> heads(r.headerLock);
    entry.headers = StatusLine(r) + "\r\n";
    for (const Header& h : r.responseHeaders) {
      entry.headers += h.name + ": " + h.value + "\r\n";
      if (EqualNoCase(h.name, "Last-Modified")) platform::inet::ParseCookieDate(h.value, &entry.modified);
      if (EqualNoCase(h.name, "Expires")) platform::inet::ParseCookieDate(h.value, &entry.expires);
    }
    entry.headers += "\r\n";
  }
  platform::inet::MarkCacheFileComplete(r.cacheFd, entry);
  close(r.cacheFd);
  r.cacheFd = -1;
  // The entry owns the file now; its index row is written off this path.
  platform::inet::QueueCacheEntry(entry);
  r.cacheFile.clear();
  r.cacheSize = 0;
}

// Whether the head of the hop just begun came back without waiting for it. What has arrived is
// taken; on a connection that was open already (no connect, no handshake), an answer that comes
// within kAnswerAtOnce counts too. A failure or a cancel counts as an answer.
bool AnsweredAtOnce(Request& r) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerAtOnce;
  Perform(r);
  long connects = 0;
  const bool reused = curl_easy_getinfo(r.easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects == 0;
  for (;;) {
    if (r.headersDone || r.done || r.cancelled) return true;
    if (!reused || std::chrono::steady_clock::now() >= deadline) return false;
    curl_multi_poll(r.multi, nullptr, 0, 1, nullptr);
    Perform(r);
  }
}

enum class SendStep { kDone, kFailed, kPending };

// Sends r (its body already in r.upload, or streamed; see BeginSend) and waits for the final
// response head, following redirects. With `wait` false it stops where it would have to wait and
// answers kPending; called again, it goes on from there. kFailed with the last error set.
SendStep SendHops(Request& r, bool wait) {
  for (; r.hop <= kMaxRedirects; ++r.hop) {
    if (!r.hopStarted) {
      if (!StartHop(r, r.sendBody)) return SendStep::kFailed;
      r.hopStarted = true;
    }
    if (!wait && !AnsweredAtOnce(r)) return SendStep::kPending;
    r.hopStarted = false;
    if (!Drive(r, [&] { return r.headersDone.load(); })) return SendStep::kFailed;
    // A challenge that libcurl did not answer is the final response after all.
    if (!r.headersDone && r.done && r.status >= 200) r.headersDone = true;
    if (!r.headersDone) {
      SetLastError(r.result != CURLE_OK ? ErrorOf(r) : ERROR_HTTP_INVALID_SERVER_RESPONSE);
      return SendStep::kFailed;
    }
    bool again = false;
    if (FinishHead(r, &again, &r.sendBody) || !again) {
      StartCaching(r);
      return SendStep::kDone;
    }
    Notify(r, INTERNET_STATUS_REDIRECT, r.url.c_str(), static_cast<DWORD>(r.url.size()));
    r.discardBody = true;
  }
  SetLastError(ERROR_HTTP_REDIRECT_FAILED);
  return SendStep::kFailed;
}

void BeginSend(Request& r, bool withBody) {
  r.hop = 0;
  r.hopStarted = false;
  r.sendBody = withBody;
}

bool SendAndWait(Request& r, bool withBody) {
  BeginSend(r, withBody);
  return SendHops(r, true) == SendStep::kDone;
}

std::string HeaderText(LPCSTR text, DWORD length) {
  if (!text) return std::string();
  return length == 0xFFFFFFFF || length == 0 ? std::string(text) : std::string(text, strnlen(text, length));
}

// The header names of the HttpQueryInfo levels (empty: not a plain header).
const char* LevelName(DWORD level) {
  static const char* kNames[] = {
      "Mime-Version", "Content-Type", "Content-Transfer-Encoding", "Content-ID", "Content-Description",
      "Content-Length", "Content-Language", "Allow", "Public", "Date", "Expires", "Last-Modified", "Message-ID",
      "URI", "Derived-From", "Cost", "Link", "Pragma", "", "", "", "", "", "Connection", "Accept", "Accept-Charset",
      "Accept-Encoding", "Accept-Language", "Authorization", "Content-Encoding", "Forwarded", "From",
      "If-Modified-Since", "Location", "Orig-URI", "Referer", "Retry-After", "Server", "Title", "User-Agent",
      "WWW-Authenticate", "Proxy-Authenticate", "Accept-Ranges", "Set-Cookie", "Cookie", "", "Refresh",
      "Content-Disposition", "Age", "Cache-Control", "Content-Base", "Content-Location", "Content-MD5",
      "Content-Range", "ETag", "Host", "If-Match", "If-None-Match", "If-Range", "If-Unmodified-Since",
      "Max-Forwards", "Proxy-Authorization", "Range", "Transfer-Encoding", "Upgrade", "Vary", "Via", "Warning",
      "Expect", "Proxy-Connection", "Unless-Modified-Since"};
  return level < sizeof kNames / sizeof kNames[0] ? kNames[level] : "";
}

BOOL Answer(const std::string& value, DWORD modifiers, LPVOID buffer, LPDWORD length) {
  if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
    if (!buffer || *length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const DWORD number = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    std::memcpy(buffer, &number, sizeof number);
    *length = sizeof(DWORD);
    return TRUE;
  }
  if (modifiers & HTTP_QUERY_FLAG_SYSTEMTIME) {
    LONGLONG seconds = 0;
    if (!platform::inet::ParseCookieDate(value, &seconds)) {
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return FALSE;
    }
    if (!buffer || *length < sizeof(SYSTEMTIME)) {
      *length = sizeof(SYSTEMTIME);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const ULONGLONG ticks = static_cast<ULONGLONG>(seconds + 11644473600LL) * 10000000ull;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FileTimeToSystemTime(&ft, static_cast<SYSTEMTIME*>(buffer));
    *length = sizeof(SYSTEMTIME);
    return TRUE;
  }
  if (!buffer || *length < value.size() + 1) {
    *length = static_cast<DWORD>(value.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, value.data(), value.size());
  static_cast<char*>(buffer)[value.size()] = 0;
  *length = static_cast<DWORD>(value.size());
  return TRUE;
}


}  // namespace

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY && accessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Share();
  auto s = std::make_shared<InetSession>();
  s->agent = agent ? agent : "";
  s->accessType = accessType;
  s->proxy = proxy ? proxy : "";
  // The platform's bypass list separates names with blanks or semicolons; libcurl's with commas.
  s->bypass = proxyBypass ? proxyBypass : "";
  std::replace(s->bypass.begin(), s->bypass.end(), ';', ',');
  std::replace(s->bypass.begin(), s->bypass.end(), ' ', ',');
  s->flags = flags;
  s->async = (flags & INTERNET_FLAG_ASYNC) != 0;
  if (accessType == INTERNET_OPEN_TYPE_PROXY && s->proxy.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Register(s);
}

HINTERNET InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
                           DWORD service, DWORD flags, DWORD_PTR context) {
  auto s = Find<InetSession>(session, Kind::kSession);
  if (!s) return nullptr;
  if (!server || !*server) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (service != INTERNET_SERVICE_HTTP) {
    OutputDebugStringA("InternetConnectA: only the HTTP service is supported\n");
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto c = std::make_shared<Connection>();
  c->session = s;
  c->server = server;
  c->port = port;
  c->user = user ? user : "";
  c->password = password ? password : "";
  c->flags = flags;
  c->context = context;
  c->callback = s->callback.load();
  c->async = s->async;
  c->connectTimeout = s->connectTimeout;
  c->sendTimeout = s->sendTimeout;
  c->receiveTimeout = s->receiveTimeout;
  Register(c);
  return Announce(*c);
}

HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context) {
  auto c = Find<Connection>(connection, Kind::kConnection);
  if (!c) return nullptr;
  auto r = std::make_shared<Request>();
  r->connection = c;
  r->verb = verb && *verb ? verb : "GET";
  r->object = objectName && *objectName ? objectName : "/";
  r->version = version && *version ? version : "HTTP/1.1";
  r->referrer = referrer ? referrer : "";
  for (LPCSTR* type = acceptTypes; type && *type; ++type) r->accept += (r->accept.empty() ? "" : ", ") + std::string(*type);
  r->flags = flags | c->flags;
  r->context = context;
  r->callback = c->callback.load();
  r->async = c->async;
  r->connectTimeout = c->connectTimeout;
  r->sendTimeout = c->sendTimeout;
  r->receiveTimeout = c->receiveTimeout;
  r->url = RequestUrl(*r);
  r->multi = curl_multi_init();
  if (!r->multi) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Register(r);
  return Announce(*r);
}

BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers) {
  auto r = Find<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  std::lock_guard<std::mutex> hold(r->lock);
  std::lock_guard<std::mutex> heads(r->headerLock);
  const std::vector<Header> lines = ParseHeaderLines(HeaderText(headers, headersLength));
  if (lines.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const Header& h : lines) {
    auto found = std::find_if(r->requestHeaders.begin(), r->requestHeaders.end(),
                              [&](const Header& o) { return EqualNoCase(o.name, h.name); });
    const bool exists = found != r->requestHeaders.end();
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      if (exists) {
        if (h.value.empty()) r->requestHeaders.erase(found);
        else found->value = h.value;
      } else if ((modifiers & HTTP_ADDREQ_FLAG_ADD) && !h.value.empty()) {
        r->requestHeaders.push_back(h);
      }
    } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
      if (exists) {
        SetLastError(ERROR_HTTP_HEADER_ALREADY_EXISTS);
        return FALSE;
      }
      r->requestHeaders.push_back(h);
    } else if (exists && (modifiers & (HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA | HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON))) {
      found->value += ((modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) ? "; " : ", ") + h.value;
    } else {
      r->requestHeaders.push_back(h);
    }
  }
  return TRUE;
}

BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
  auto r = Find<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  std::vector<Header> extra = ParseHeaderLines(HeaderText(headers, headersLength));
  std::string body(static_cast<const char*>(optional), optional ? optionalLength : 0);
  // With the request's lock held.
  auto begin = [r, extra = std::move(extra), body = std::move(body)]() mutable {
    {
      std::lock_guard<std::mutex> heads(r->headerLock);
      for (const Header& h : extra) r->requestHeaders.push_back(h);
      r->url = RequestUrl(*r);
      r->sent = true;
    }
    r->streamed = false;
    r->upload = std::move(body);
    BeginSend(*r, !r->upload.empty());
  };
  // Asynchronously, a send whose answer is there at once completes here, without a completion
  // callback; otherwise the worker goes on with it.
  if (r->async && Claim(*r)) {
    std::lock_guard<std::mutex> hold(r->lock);
    begin();
    const SendStep step = SendHops(*r, false);
    if (step != SendStep::kPending) {
      const DWORD error = GetLastError();
      Unclaim(*r);
      SetLastError(error);
      return step == SendStep::kDone ? TRUE : FALSE;
    }
    Queue(r, [r]() -> BOOL {
      std::lock_guard<std::mutex> resume(r->lock);
      return SendHops(*r, true) == SendStep::kDone ? TRUE : FALSE;
    }, true);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  return Run(r, [r, begin = std::move(begin)]() mutable -> BOOL {
    std::lock_guard<std::mutex> hold(r->lock);
    begin();
    return SendHops(*r, true) == SendStep::kDone ? TRUE : FALSE;
  });
}

BOOL HttpSendRequestExA(HINTERNET request, LPINTERNET_BUFFERSA buffersIn, LPINTERNET_BUFFERSA, DWORD, DWORD_PTR) {
  auto r = Find<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  std::vector<Header> extra;
  std::string first;
  ULONGLONG total = 0;
  if (buffersIn) {
    if (buffersIn->lpcszHeader) extra = ParseHeaderLines(HeaderText(buffersIn->lpcszHeader, buffersIn->dwHeadersLength));
    total = buffersIn->dwBufferTotal;
    if (buffersIn->lpvBuffer && buffersIn->dwBufferLength)
      first.assign(static_cast<const char*>(buffersIn->lpvBuffer), buffersIn->dwBufferLength);
  }
  return Run(r, [r, extra = std::move(extra), first = std::move(first), total]() mutable -> BOOL {
    std::lock_guard<std::mutex> hold(r->lock);
    {
      std::lock_guard<std::mutex> heads(r->headerLock);
      r->url = RequestUrl(*r);
      r->sent = false;
      for (const Header& h : extra) r->requestHeaders.push_back(h);
    }
    r->streamed = true;
    r->uploadEnded = false;
    r->upload = std::move(first);
    r->uploadTotal = total;
    if (!StartHop(*r, true)) return FALSE;
    // Runs until the server has been reached and the first bytes of the body (if any) are taken.
    return Drive(*r, [&] { return r->uploadPaused || r->headersDone; }) ? TRUE : FALSE;
  });
}

BOOL InternetWriteFile(HINTERNET request, LPCVOID buffer, DWORD toWrite, LPDWORD written) {
  auto r = Find<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  if (written) *written = 0;
  std::string data(static_cast<const char*>(buffer), buffer ? toWrite : 0);
  // Asynchronously, *written is set when the write completes, as the platform does.
  return Run(r, [r, written, data = std::move(data)]() -> BOOL {
    std::lock_guard<std::mutex> hold(r->lock);
    if (!r->streamed || !r->easy || r->uploadEnded || r->done) {
      SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    r->upload.append(data);
    if (r->uploadPaused) {
      r->uploadPaused = false;
      curl_easy_pause(r->easy, CURLPAUSE_CONT);
    }
    // The data is handed on before the call returns, so that memory stays bounded.
    if (!Drive(*r, [&] { return r->upload.size() - r->uploadPos < kUploadBufferLimit && (r->uploadPaused || r->headersDone); }))
      return FALSE;
    if (written) *written = static_cast<DWORD>(data.size());
    return TRUE;
  });
}

namespace {

BOOL EndRequest(Request& r) {
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.streamed || !r.easy) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  r.uploadEnded = true;
  if (r.uploadPaused) {
    r.uploadPaused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  {
    std::lock_guard<std::mutex> heads(r.headerLock);
    r.sent = true;
  }
  if (!Drive(r, [&] { return r.headersDone.load(); })) return FALSE;
  if (!r.headersDone && r.done && r.status >= 200) r.headersDone = true;
  if (!r.headersDone) {
    SetLastError(r.result != CURLE_OK ? ErrorOf(r) : ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return FALSE;
  }
  bool again = false, withBody = true;
  if (FinishHead(r, &again, &withBody) || !again) return TRUE;
  // A redirect of a streamed request: the body is gone, so only a GET can follow it.
  r.discardBody = true;
  r.streamed = false;
  r.upload.clear();
  return SendAndWait(r, false);
}

// The body is wanted again (after a redirect's was discarded) and, once the buffer is drained, the
// transfer goes on.
void StartRead(Request& r) {
  r.discardBody = false;
  if (r.bodyPos == r.body.size() && r.bodyPaused) {
    r.bodyPaused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
}

// A read of the body with the request's lock held.
BOOL ReadBody(Request& r, LPVOID buffer, DWORD toRead, LPDWORD read) {
  *read = 0;
  if (!r.sent || !r.easy) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  if (toRead == 0) return TRUE;
  StartRead(r);
  if (!Drive(r, [&] { return r.bodyPos < r.body.size(); })) return FALSE;
  const size_t n = std::min<size_t>(toRead, r.body.size() - r.bodyPos);
  if (n) {
    std::memcpy(buffer, r.body.data() + r.bodyPos, n);
    CacheBody(r, r.body.data() + r.bodyPos, n);
  } else if (r.done && r.result == CURLE_OK) {
    FinishCaching(r);
  }
  r.bodyPos += n;
  if (r.bodyPos == r.body.size()) {
    r.body.clear();
    r.bodyPos = 0;
  }
  *read = static_cast<DWORD>(n);
  return TRUE;
}

// Reads as InternetReadFile does. Asynchronously, a read that what is buffered (or the end of the
// transfer) answers completes at once, as on the platform; any other one pends. What has already
// arrived on the connection counts as buffered.
BOOL Read(const std::shared_ptr<Request>& r, LPVOID buffer, DWORD toRead, LPDWORD read) {
  if (r->async) {
    std::unique_lock<std::mutex> hold(r->lock, std::try_to_lock);
    if (hold.owns_lock() && r->sent && r->easy && toRead && r->bodyPos == r->body.size() && !r->done && !r->cancelled) {
      StartRead(*r);
      Perform(*r);
    }
    if (hold.owns_lock() && (!r->sent || !r->easy || r->bodyPos < r->body.size() || r->done))
      return ReadBody(*r, buffer, toRead, read);
  }
  return Run(r, [r, buffer, toRead, read]() -> BOOL {
    std::lock_guard<std::mutex> hold(r->lock);
    return ReadBody(*r, buffer, toRead, read);
  });
}

}  // namespace

BOOL HttpEndRequestA(HINTERNET request, LPINTERNET_BUFFERSA, DWORD, DWORD_PTR) {
  auto r = Find<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  return Run(r, [r]() -> BOOL { return EndRequest(*r); });
}

BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read) {
  if (!read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = 0;
  auto r = Find<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  return Read(r, buffer, toRead, read);
}

BOOL InternetReadFileExA(HINTERNET request, LPINTERNET_BUFFERSA buffersOut, DWORD, DWORD_PTR) {
  if (!buffersOut || (!buffersOut->lpvBuffer && buffersOut->dwBufferLength)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto r = Find<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  // The length in the descriptor becomes the number of bytes read.
  return Read(r, buffersOut->lpvBuffer, buffersOut->dwBufferLength, &buffersOut->dwBufferLength);
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index) {
  auto r = Find<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  if (!bufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(r->headerLock);
  const DWORD level = infoLevel & HTTP_QUERY_HEADER_MASK;
  const DWORD modifiers = infoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK;
  const bool requestSide = (modifiers & HTTP_QUERY_FLAG_REQUEST_HEADERS) != 0;
  if (!requestSide && !r->headersDone) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  const std::vector<Header>& headers = requestSide ? (r->sent ? r->sentHeaders : r->requestHeaders) : r->responseHeaders;
  switch (level) {
    case HTTP_QUERY_STATUS_CODE:
      if (requestSide) break;
      return Answer(std::to_string(r->status), modifiers, buffer, bufferLength);
    case HTTP_QUERY_STATUS_TEXT:
      if (requestSide) break;
      return Answer(r->statusText, modifiers, buffer, bufferLength);
    case HTTP_QUERY_VERSION:
      if (requestSide) break;
      return Answer(r->statusVersion, modifiers, buffer, bufferLength);
    case HTTP_QUERY_REQUEST_METHOD:
      return Answer(r->verb, modifiers, buffer, bufferLength);
    case HTTP_QUERY_RAW_HEADERS:
    case HTTP_QUERY_RAW_HEADERS_CRLF: {
      const bool crlf = level == HTTP_QUERY_RAW_HEADERS_CRLF;
      std::string text;
      std::vector<std::string> lines;
      if (requestSide) {
        std::string path = r->url;
        Url parsed;
        if (platform::inet::ParseUrl(r->url, &parsed)) path = parsed.path + (parsed.query.empty() ? "" : "?" + parsed.query);
        lines.push_back((r->verb.empty() ? "GET" : r->verb) + " " + path + " " + r->version);
      } else {
        lines.push_back(StatusLine(*r));
      }
      for (const Header& h : headers) lines.push_back(h.name + ": " + h.value);
      for (const std::string& line : lines) text += line + (crlf ? std::string("\r\n") : std::string(1, '\0'));
      text += crlf ? std::string("\r\n") : std::string(1, '\0');
      // The list's own terminator is not counted; the text's zero follows it.
      if (!crlf) text.pop_back();
      if (!buffer || *bufferLength < text.size() + 1) {
        *bufferLength = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(buffer, text.data(), text.size());
      static_cast<char*>(buffer)[text.size()] = 0;
      *bufferLength = static_cast<DWORD>(text.size());
      return TRUE;
    }
    default:
      break;
  }
  std::string name;
  if (level == HTTP_QUERY_CUSTOM) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    name = std::string(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), *bufferLength));
    while (!name.empty() && name.back() == ':') name.pop_back();
  } else {
    name = LevelName(level);
  }
  if (name.empty()) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  const DWORD wanted = index ? *index : 0;
  DWORD seen = 0;
  for (const Header& h : headers) {
    if (!EqualNoCase(h.name, name)) continue;
    if (seen++ != wanted) continue;
    if (!Answer(h.value, modifiers, buffer, bufferLength)) return FALSE;
    if (index) ++*index;
    return TRUE;
  }
  SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
  return FALSE;
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
  if (option == INTERNET_OPTION_END_BROWSER_SESSION) {
    platform::inet::EndCookieSession();
    return TRUE;
  }
  auto h = FindAny(handle);
  if (!h) {
    SetLastError(handle ? ERROR_INVALID_HANDLE : ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  std::unique_lock<std::mutex> hold;
  if (h->kind == Kind::kRequest) hold = std::unique_lock<std::mutex>(static_cast<Request&>(*h).lock);
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_CONTEXT_VALUE: {
      if (option == INTERNET_OPTION_CONTEXT_VALUE ? bufferLength < sizeof(DWORD_PTR) : bufferLength < sizeof(DWORD)) {
        SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
      }
      if (option == INTERNET_OPTION_CONTEXT_VALUE) {
        std::memcpy(&h->context, buffer, sizeof(DWORD_PTR));
        return TRUE;
      }
      DWORD value = 0;
      std::memcpy(&value, buffer, sizeof value);
      if (option == INTERNET_OPTION_CONNECT_TIMEOUT) h->connectTimeout = value;
      if (option == INTERNET_OPTION_SEND_TIMEOUT) h->sendTimeout = value;
      if (option == INTERNET_OPTION_RECEIVE_TIMEOUT) h->receiveTimeout = value;
      return TRUE;
    }
    case INTERNET_OPTION_USERNAME:
    case INTERNET_OPTION_PASSWORD:
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
      const std::string text = buffer ? std::string(static_cast<const char*>(buffer),
                                                    strnlen(static_cast<const char*>(buffer), bufferLength ? bufferLength : 0x7FFFFFFF))
                                      : std::string();
      (option == INTERNET_OPTION_USERNAME       ? h->user
       : option == INTERNET_OPTION_PASSWORD     ? h->password
       : option == INTERNET_OPTION_PROXY_USERNAME ? h->proxyUser
                                                  : h->proxyPassword) = text;
      return TRUE;
    }
    case INTERNET_OPTION_SECURITY_FLAGS:
      if (h->kind != Kind::kRequest || !buffer || bufferLength < sizeof(DWORD)) {
        SetLastError(h->kind != Kind::kRequest ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
      }
      std::memcpy(&h->securityFlags, buffer, sizeof(DWORD));
      return TRUE;
    case INTERNET_OPTION_CLIENT_CERT_CONTEXT: {
      if (h->kind != Kind::kRequest || !buffer || bufferLength < sizeof(CERT_CONTEXT)) {
        SetLastError(h->kind != Kind::kRequest ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
      }
      auto& r = static_cast<Request&>(*h);
      PCCERT_CONTEXT previous = r.clientCertificate;
      r.clientCertificate = CertDuplicateCertificateContext(static_cast<PCCERT_CONTEXT>(buffer));
      if (previous) CertFreeCertificateContext(previous);
      return TRUE;
    }
    case INTERNET_OPTION_IGNORE_OFFLINE:
      return TRUE;  // there is no offline mode to ignore
    default:
      OutputDebugStringA(("InternetSetOptionA: option " + std::to_string(option) + " is not supported\n").c_str());
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD bufferLength) {
  if (!bufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto h = FindAny(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto number = [&](DWORD value) {
    if (!buffer || *bufferLength < sizeof value) {
      *bufferLength = sizeof value;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, &value, sizeof value);
    *bufferLength = sizeof value;
    return TRUE;
  };
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: return number(h->connectTimeout);
    case INTERNET_OPTION_SEND_TIMEOUT: return number(h->sendTimeout);
    case INTERNET_OPTION_RECEIVE_TIMEOUT: return number(h->receiveTimeout);
    case INTERNET_OPTION_SECURITY_FLAGS:
      if (h->kind != Kind::kRequest) break;
      return number(h->securityFlags);
    case INTERNET_OPTION_HANDLE_TYPE:
      return number(h->kind == Kind::kSession ? INTERNET_HANDLE_TYPE_INTERNET
                    : h->kind == Kind::kConnection ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                                   : INTERNET_HANDLE_TYPE_HTTP_REQUEST);
    case INTERNET_OPTION_CONTEXT_VALUE:
      if (!buffer || *bufferLength < sizeof(DWORD_PTR)) {
        *bufferLength = sizeof(DWORD_PTR);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(buffer, &h->context, sizeof(DWORD_PTR));
      *bufferLength = sizeof(DWORD_PTR);
      return TRUE;
    case INTERNET_OPTION_URL: {
      if (h->kind != Kind::kRequest) break;
      auto& r = static_cast<Request&>(*h);
      std::lock_guard<std::mutex> hold(r.headerLock);
      return Answer(r.url, 0, buffer, bufferLength);
    }
    case INTERNET_OPTION_USERNAME:
      return Answer(h->user, 0, buffer, bufferLength);
    default:
      break;
  }
  OutputDebugStringA(("InternetQueryOptionA: option " + std::to_string(option) + " is not supported\n").c_str());
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  auto h = FindAny(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  return h->callback.exchange(callback);
}

BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard<std::mutex> hold(g_handlesLock);
    auto found = Handles().find(handle);
    if (found == Handles().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    h = found->second;
    Handles().erase(found);
  }
  if (h->kind == Kind::kRequest) {
    auto& r = static_cast<Request&>(*h);
    r.cancelled = true;
    // A call blocked on the request wakes and ends; the request goes with its last user.
    curl_multi_wakeup(r.multi);
    // Asynchronous calls end (and report) before the handle says it closes, so that no callback
    // comes after this call returns. A callback that closes its own request cannot wait for the
    // worker it runs on: the calls queued behind its own end here.
    std::unique_lock<std::mutex> hold(r.pendingLock);
    r.closed = true;
    r.queued.notify_all();
    if (r.working && r.worker == std::this_thread::get_id()) {
      while (!r.calls.empty()) {
        std::function<void()> call = std::move(r.calls.front());
        r.calls.pop_front();
        hold.unlock();
        call();
        hold.lock();
        --r.pending;
      }
    } else {
      r.pendingDone.wait(hold, [&] { return r.pending == 0; });
    }
  }
  Notify(*h, INTERNET_STATUS_HANDLE_CLOSING, &handle, sizeof handle);
  return TRUE;
}
