/*
 * Runs a small HTTP 1.1 server that takes recording uploads by POST and answers HEAD with the size
 * of a stored file. ZELCCRECServerInitialize binds the listening socket and starts Worker, which
 * accepts connections, reads the request head and hands HEAD and POST requests to a detached
 * thread of their own. That thread owns its Request and ends it through EndRequest. Closing swaps
 * the socket for INVALID_SOCKET, which tells Worker to leave its loop and free the server record.
 * g_serverLock guards the current server pointer, g_settingsLock the bind address and root folder.
 */
#include <platform/files.h>
#include <platform/process.h>
#include <platform/threads.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "base/fileext.h"
#include "base/hosthooks.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/sockethelpers.h"
#include "call/recording/recording.h"

namespace {

constexpr DWORD kHeadLimit = 8192;
std::mutex g_settingsLock;
std::string g_bindAddress;
std::string g_root;
unsigned long long g_maxContentLength = 2ULL << 30;
std::mutex g_serverLock;
ZELCCRECServer* g_server = nullptr;

// The argument is a reference, so the global is first read in here, under the lock, and a setter
// on another thread cannot change it during the copy.
std::string Setting(const std::string& value) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  return value;
}

void Deliver(const char* name, const char* argument) {
  JSARRAY array;
  JSArrayInit(&array);
  if (argument != nullptr) JSArrayPushString(&array, argument);
  ZELDeliverEvent(ZELGetMainContainerWindow(), name, argument != nullptr ? &array : nullptr, nullptr, 0x101);
  JSArrayDestroy(&array);
}

// The order fixes the numbers MethodOf answers, and Worker compares them with 1 and 3. The
// trailing space makes the whole word match, so "GETX /" is not taken for GET.
const char* const kMethods[] = {"HEAD ", "GET ", "POST ", "PUT ", "DELETE ", "OPTIONS ", "PATCH ", "TRACE "};

// 1 HEAD .. 8 TRACE; 0 unrecognised, also when the request line does not end in "HTTP/1.1".
int MethodOf(const std::string& request) {
  const size_t eol = request.find("\r\n");
  if (eol == std::string::npos || eol < 8 || request.compare(eol - 8, 8, "HTTP/1.1") != 0) return 0;
  for (int i = 0; i < 8; ++i) {
    if (strncasecmp(request.c_str(), kMethods[i], std::strlen(kMethods[i])) == 0) return i + 1;
  }
  return 0;
}

void SendText(SOCKET s, const std::string& text) {
  SendBuffer(s, text.data(), static_cast<int>(text.size()), 0);
}

std::string Response(const char* status, const std::string& headers, const char* connection) {
  return std::string("HTTP/1.1 ") + status + "\r\nServer: ZELHTTP 1.1\r\n" + headers + "Connection: " + connection +
         "\r\n\r\n";
}

// Reads the setting anew on each call, so a changed root applies to the next request. Without one,
// the folder of the running module is used, or "." when its path holds no separator.
std::string RootFolder() {
  std::string root = Setting(g_root);
  if (root.empty()) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    root = path;
    const size_t slash = root.find_last_of("\\/");
    root = slash == std::string::npos ? "." : root.substr(0, slash);
  }
  return root;
}

// The stored file of a request path, or empty when the path would leave "RECORD-SERVER".
std::string StoredFile(std::string path) {
  // A request for "/box/my_call.wav" becomes "box\my call.wav": underscores turn into spaces, and
  // separators are unified first so that the checks below see one form only. One leading separator
  // is dropped; a second one is refused.
  for (char& c : path) {
    if (c == '_') c = ' ';
    if (c == '/') c = '\\';
  }
  if (!path.empty() && path[0] == '\\') path.erase(0, 1);
  if (path.empty() || path[0] == '\\' || path.find(':') != std::string::npos ||
      path.find('\0') != std::string::npos) {
    return "";
  }
  // Walks the parts between separators; at <= size lets a trailing separator yield a last empty
  // part. "box\a.wav" passes, while "a\..\b", "a\\b" and "a\" are refused.
  for (size_t at = 0; at <= path.size();) {
    const size_t end = std::min(path.find('\\', at), path.size());
    const std::string part = path.substr(at, end - at);
    if (part == ".." || part == "." || part.empty()) return "";
    at = end + 1;
  }
  return RootFolder() + "\\RECORD-SERVER\\" + path;
}

// One accepted connection with its parsed head. Worker fills it and passes it by raw pointer to
// OnHead or OnPost, and EndRequest must run exactly once for it, since it closes the socket and
// deletes the record.
struct Request {
  SOCKET socket = INVALID_SOCKET;
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;  // bytes that arrived with the head
};

void EndRequest(Request* request) {
  shutdown(request->socket, SHUT_RDWR);
  closesocket(request->socket);
  delete request;
}

void OnHead(Request* r) {
  const std::string file = StoredFile(r->path);
  ZELTrace("ZELCCRECServerOnHeadCommand - Start File Upload from \"%s\" to \"%s\"", r->path.c_str(), file.c_str());
  HANDLE h = file.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD high = 0;
  const DWORD size = h != INVALID_HANDLE_VALUE ? GetFileSize(h, &high) : INVALID_FILE_SIZE;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (size != INVALID_FILE_SIZE) {
    const std::string answer = Response("200 OK", "X-ZELCC-REC-FileSize: " + std::to_string(size) + "\r\n", "close");
    SendText(r->socket, answer);
    ZELTrace("ZELCCRECServerOnHeadCommand - WorkerThread: RESPONSE\r\n> %s", answer.c_str());
  } else {
    ZELTrace("ZELCCRECServerOnHeadCommand - Error %d creating \"%s\"", static_cast<int>(GetLastError()), file.c_str());
    SendText(r->socket, Response("404 Not found", "", "close"));
  }
  EndRequest(r);
}

// A non-negative decimal number, or -1.
long long ContentLength(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Content-Length") != 0) continue;
    // At most 18 digits are taken, which keeps std::stoll within long long (its limit has 19), and
    // the digit test rules out signs and inner spaces. A head without the field counts as length
    // 0.
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(value);
  }
  return 0;
}

// Takes an upload in two steps: after the head it answers "200 Start send content", then it reads
// the body and sends a final status. The page gets the Enter event first, then Error or Succeeded,
// and Exit last. The bytes go to a temporary file that is moved over the real name only at the
// end, so an earlier recording of that name stays in place until then.
void OnPost(Request* r) {
  Deliver("ZELOnSIPRecordServerRequestEnter", nullptr);
  const std::string file = StoredFile(r->path);
  const long long length = ContentLength(r->headers);
  ZELTrace("ZELCCRECClientOnUploadCommand - Start File Upload from \"%s\" to \"%s\"", r->path.c_str(), file.c_str());
  char argument[600];
  std::snprintf(argument, sizeof argument, "\"%s\", %lld", file.c_str(), length);
  std::string temporary;
  HANDLE h = INVALID_HANDLE_VALUE;
  bool refused = file.empty() || length < 0 || static_cast<unsigned long long>(length) > g_maxContentLength;
  if (!refused) {
    CreateParentDirectory(file.c_str());
    std::string folder = file.substr(0, file.find_last_of('\\'));
    for (char& c : folder) {
      if (c == '\\') c = '/';
    }
    // Checks the free space ahead of the transfer: 1000 available blocks of 4096 hold 4096000
    // bytes, and a greater length is refused. When statvfs itself fails, the upload goes on. It
    // needs the folder with forward slashes, hence the loop above.
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < static_cast<unsigned long long>(length)) {
      refused = true;
    }
  }
  if (!refused) {
    // The thread id keeps two simultaneous uploads of the same name apart, and staying in the same
    // folder lets the final move be a rename.
    temporary = file + ".upload-" + std::to_string(GetCurrentThreadId());
    h = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    ZELTrace("ZELCCRECClientOnUploadCommand - Error %d creating \"%s\"", static_cast<int>(GetLastError()),
             file.c_str());
    SendText(r->socket, Response("501 Unable to Create File", "", "close"));
    Deliver("ZELOnSIPRecordServerRequestError", argument);
  } else {
    const std::string ready = Response("200 Start send content", "", "keep-alive");
    SendText(r->socket, ready);
    ZELTrace("ZELCCRECClientOnUploadCommand - WorkerThread: RESPONSE\r\n> %s", ready.c_str());
    long long stored = 0;
    int error = 0;
    auto store = [&](const char* data, size_t count) {
      DWORD written = 0;
      WriteFile(h, data, static_cast<DWORD>(count), &written, nullptr);
      stored += static_cast<long long>(count);
    };
    // ReadHead may already have taken the start of the body from the socket, so those bytes are
    // stored first. The cap drops what exceeds the announced length.
    if (!r->body.empty()) store(r->body.data(), std::min<size_t>(r->body.size(), static_cast<size_t>(length)));
    char chunk[8192];
    while (stored < length) {
      // Asks for no more than is still due: with a length of 10000 and 1000 bytes stored, the
      // first request is for 8192 bytes and, once they are in, the next for 808. Shorter receives
      // just add rounds. The 30 seconds apply to each wait, not to the whole upload.
      WSABUF buffer{static_cast<ULONG>(std::min<long long>(sizeof chunk, length - stored)), chunk};
      DWORD received = 0;
      error = WSARecvBuffer(r->socket, &buffer, &received, 30000);
      if (error != 0) break;
      store(chunk, received);
    }
    CloseHandle(h);
    if (stored < length) {
      ZELTrace("ZELCCRECClientOnUploadCommand - Error %d from \"%s\" to \"%s\"", error, r->path.c_str(), file.c_str());
      DeleteFileA(temporary.c_str());  // a broken upload leaves no file
      SendText(r->socket, Response("504 Gateway Timeout", "", "close"));
      Deliver("ZELOnSIPRecordServerRequestError", nullptr);
    } else if (!MoveFileExA(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileA(temporary.c_str());
      SendText(r->socket, Response("501 Unable to Create File", "", "close"));
      Deliver("ZELOnSIPRecordServerRequestError", argument);
    } else {
      ZELTrace("ZELCCRECClientOnUploadCommand - File (%d Bytes) Recorded Successfully from \"%s\" to \"%s\"",
               static_cast<int>(length), r->path.c_str(), file.c_str());
      SendText(r->socket, Response("200 OK", "", "close"));
      Deliver("ZELOnSIPRecordServerRequestSucceeded", argument);
    }
  }
  Deliver("ZELOnSIPRecordServerRequestExit", nullptr);
  EndRequest(r);
}

void Refuse(SOCKET client) {
  const std::string answer = Response("405 Method Not Allowed", "", "close");
  SendText(client, answer);
  ZELTrace("ZELCCRECServer - WorkerThread: ERROR\r\n> %s", answer.c_str());
  closesocket(client);
}

// Reads the request head up to its blank line (at most 8 KiB); what follows starts the body.
int ReadHead(SOCKET client, std::string* head, std::string* rest) {
  char buffer[kHeadLimit + 1];
  DWORD filled = 0;
  for (;;) {
    WSABUF descriptor{kHeadLimit - filled, buffer + filled};
    DWORD received = 0;
    const int error = WSARecvBuffer(client, &descriptor, &received, 30000);
    if (error != 0) return error;
    filled += received;
    // Searches everything received so far, not just the new bytes, as the blank line may be split
    // between two receives.
    const std::string text(buffer, filled);
    const size_t end = text.find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = text.substr(0, end + 4);
      *rest = text.substr(end + 4);
      return 0;
    }
    if (filled >= kHeadLimit) {
      *head = text;
      return 0;
    }
  }
}

// Accept loop on its own thread and, once started, the owner of the server record. Heads are read
// here one connection after another; only the work after the head moves to other threads. An
// exception ends just the current round.
void Worker(ZELCCRECServer* server) {
  ZELTrace("ZELCCRECServer - WorkerThread: Waiting for Request...");
  for (;;) {
    const SOCKET listening = std::atomic_ref<SOCKET>(server->socket).load();
    if (listening == INVALID_SOCKET || listening == 0) break;
    try {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const SOCKET client = accept(listening, reinterpret_cast<sockaddr*>(&from), &length);
      if (client == INVALID_SOCKET) {
        // A failed accept is the normal way to learn of a close: the field is then already
        // INVALID_SOCKET, and the loop ends without an error trace.
        if (std::atomic_ref<SOCKET>(server->socket).load() == INVALID_SOCKET) break;
        ZELTrace("ZELCCRECServer - WorkerThread: WSAAccept error %d", WSAGetLastError());
        continue;
      }
      const int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      SetSocketTimeOut(30000, client);
      const BYTE* a = reinterpret_cast<const BYTE*>(&from.sin_addr);
      ZELTrace("ZELCCRECServer - WorkerThread: New Request from %d.%d.%d.%d:%d", a[0], a[1], a[2], a[3],
               ntohs(from.sin_port));
      std::string head, rest;
      const int error = ReadHead(client, &head, &rest);
      if (error != 0) {
        ZELTrace("ZELCCRECServer - WorkerThread: Error receiving request.");
        if (IsSocketDisconnectError(error)) ZELTrace("ZELCCRECServer - WorkerThread: Client instance closed.");
        closesocket(client);
        continue;
      }
      ZELTrace("ZELCCRECServer - WorkerThread: REQUEST\r\n> %s", head.c_str());
      const int method = MethodOf(head);
      char word[16] = {}, path[2049] = {};
      if ((method == 1 || method == 3) && std::sscanf(head.c_str(), "%15s %2048s", word, path) == 2) {
        auto* request = new Request;
        request->socket = client;
        request->path = path;
        request->body = rest;
        ZELParseHTTPHeaders(head.c_str(), &request->headers);
        if (StoredFile(path).empty()) {
          // Outside the folder: refused, and logged.
          ZELTrace("ZELCCRECServer - WorkerThread: path refused \"%s\"", path);
          SendText(client, Response("404 Not found", "", "close"));
          EndRequest(request);
          continue;
        }
        // Ownership of the request, and of the client socket with it, passes to the new thread
        // here; this loop must not touch either afterwards.
        std::thread(method == 1 ? OnHead : OnPost, request).detach();
        continue;
      }
      Refuse(client);
    } catch (...) {
      ZELTrace("ZELCCRECServer - ZELCCRECServerWorkerThread: Unexpected Error! - Restarting...");
    }
  }
  delete server;
}

}  // namespace

void ZELCCRECServerSetBindAddress(const char* address) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  g_bindAddress = address != nullptr ? address : "";
}

void ZELCCRECServerSetRoot(const char* folder) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  g_root = folder != nullptr ? folder : "";
}

void ZELCCRECServerSetMaxContentLength(unsigned long long bytes) {
  g_maxContentLength = bytes;
}

// Starts at the first line end, which skips the request line, and takes only lines closed by CRLF.
// "Content-Length:  42 " gives the value "42" with the blanks trimmed, while the name keeps its
// spelling. Of two equal names emplace keeps the first, and lines without a colon are passed over.
void ZELParseHTTPHeaders(const char* request, std::map<std::string, std::string>* headers) {
  const std::string text = request != nullptr ? request : "";
  size_t at = text.find("\r\n");
  while (at != std::string::npos) {
    at += 2;
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      const size_t begin = value.find_first_not_of(" \t");
      value = begin == std::string::npos ? "" : value.substr(begin, value.find_last_not_of(" \t") - begin + 1);
      headers->emplace(line.substr(0, colon), value);
    }
    at = end;
  }
}

// Waits up to timeoutMs and then does one receive, answering 0 or a socket error code. An orderly
// close by the peer reads as 0 bytes and is turned into WSAEDISCON, so a caller's loop ends
// instead of spinning. After a partial receive the caller's descriptor is moved on to the unfilled
// part; a full one leaves it unchanged.
int WSARecvBuffer(SOCKET s, WSABUF* buffer, DWORD* received, DWORD timeoutMs) {
  *received = 0;
  // Polled rather than selected: a socket numbered past select's 1,024 is waited on too.
  WSAPOLLFD readable{s, POLLRDNORM, 0};
  const int ready = WSAPoll(&readable, 1, static_cast<INT>(timeoutMs));
  if (ready == 0) return WSAETIMEDOUT;
  if (ready < 0) return WSAGetLastError();
  const ssize_t n = recv(s, buffer->buf, buffer->len, 0);
  if (n == 0) return WSAEDISCON;
  if (n < 0) return WSAGetLastError();
  *received = static_cast<DWORD>(n);
  if (static_cast<ULONG>(n) < buffer->len) {
    buffer->len -= static_cast<ULONG>(n);
    buffer->buf += n;
  }
  return 0;
}

// Returns a server whose worker has been started, or null with the socket closed and the record
// freed. Until the thread starts this function owns the record; afterwards the worker frees it, so
// callers end it only through ZELCCRECServerClose.
ZELCCRECServer* ZELCCRECServerInitialize(int port) {
  ZELTrace("ZELCCRECServer - Initialize [START] ");
  auto* server = new ZELCCRECServer;
  server->socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (server->socket == INVALID_SOCKET) {
    ZELTrace("ZELCCRECServer - Initialize: WSASocket Error %d", WSAGetLastError());
    delete server;
    return nullptr;
  }
  const int one = 1;
  setsockopt(server->socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  const std::string bind = Setting(g_bindAddress);
  address.sin_addr.s_addr = bind.empty() ? htonl(INADDR_ANY) : inet_addr(bind.c_str());
  const char* failed = nullptr;
  socklen_t length = sizeof server->address;
  if (::bind(server->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failed = "ZELCCRECServer - Initialize: bind Error %d";
  } else if (getsockname(server->socket, reinterpret_cast<sockaddr*>(&server->address), &length) != 0) {
    failed = "ZELCCRECServer - Initialize: getsockname Error %d";
  } else if (listen(server->socket, SOMAXCONN) != 0) {
    failed = "ZELCCRECServer - Initialize: listen Error %d";
  }
  if (failed != nullptr) {
    ZELTrace(failed, WSAGetLastError());
    closesocket(server->socket);
    delete server;
    return nullptr;
  }
  // Taken from getsockname, so that port 0, for which the system picks a free one, ends up as the
  // real number.
  server->port = ntohs(server->address.sin_port);
  JSARRAY addresses;
  JSArrayInit(&addresses);
  char host[261] = {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (gethostname(host, sizeof host - 1) == 0 && getaddrinfo(host, nullptr, &hints, &found) == 0) {
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const char* text = inet_ntoa(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
      ZELTrace("ZELCCRECServer - Listening from: %s:%d", text, port);
      JSArrayPushString(&addresses, text);
    }
    freeaddrinfo(found);
  }
  ZELDeliverEvent(ZELGetMainContainerWindow(), "ZELOnSIPRecordServerStarted", &addresses, nullptr, 0x101);
  JSArrayDestroy(&addresses);
  std::thread(Worker, server).detach();
  ZELTrace("ZELCCRECServer - Initialize [OK]");
  return server;
}

void ZELCCRECServerClose(ZELCCRECServer* server) {
  if (server == nullptr) return;
  // The exchange comes before the shutdown, so that the worker finds INVALID_SOCKET when its
  // accept fails. From here on the record may be freed at any time, hence the local copy of the
  // socket.
  const SOCKET s = std::atomic_ref<SOCKET>(server->socket).exchange(INVALID_SOCKET);
  // Wakes the worker's accept; the worker frees the record.
  shutdown(s, SHUT_RDWR);
  closesocket(s);
}

// Closes the running server before binding again, as both may want the same port; if the new start
// fails, none is left and the answer is 0. Port 0 means 3261 here.
BOOL ZELStartSIPRecordServer(int port) {
  std::lock_guard<std::mutex> hold(g_serverLock);
  if (g_server != nullptr) ZELCCRECServerClose(g_server);
  g_server = ZELCCRECServerInitialize(port == 0 ? 3261 : port);
  return g_server != nullptr ? 1 : 0;
}

BOOL ZELSIPRecordServerRunning() {
  std::lock_guard<std::mutex> hold(g_serverLock);
  return g_server != nullptr ? 1 : 0;
}
