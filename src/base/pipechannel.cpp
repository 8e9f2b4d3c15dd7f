#include "base/pipechannel.h"

#include <platform/com.h>
#include <platform/files.h>
#include <platform/oleauto.h>
#include <platform/pipes.h>
#include <platform/sync.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/helpers.h"
#include "base/hosthooks.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/paths.h"
#include "base/strings.h"

namespace {

constexpr DWORD kBusyWaitMs = 100;
constexpr int kClientBusyWaits = 300;
constexpr int kScriptBusyWaits = 10;
constexpr DWORD kReadBlockSize = 65536;
constexpr size_t kEventNameCapacity = 64;  // "ZELCCOnIPC%s" in 65 characters
constexpr DWORD kStopWaitMs = 5000;
constexpr DWORD kWindowPollMs = 250;

std::string PipePath(const char* name) {
  return std::string("\\\\.\\pipe\\") + (name ? name : "");
}

// A reply goes back only to a pipe of our own namespace: a plain name, no path of any kind.
bool IsPlainPipeName(const std::string& name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("\\/") == std::string::npos;
}

// The flags are written by one thread and read by another.
LONG ReadFlag(const volatile LONG& flag) {
  return __atomic_load_n(&flag, __ATOMIC_ACQUIRE);
}

void SetIfValid(HANDLE* event) {
  if (*event && *event != INVALID_HANDLE_VALUE) SetEvent(*event);
  *event = nullptr;
}

// Waits for the handler of a posted message; a window that goes away with the message unhandled
// ends the wait.
void WaitForHandler(PipeServer* server) {
  while (WaitForSingleObject(server->completion, kWindowPollMs) == WAIT_TIMEOUT) {
    if (!IsWindow(server->window)) return;
  }
}

void ServeClients(PipeServerPtr& self, HANDLE pipe) {
  PipeServer* server = self.get();
  std::unique_ptr<char[]> buffer(new char[kPipeBufferSize + 1]);
  while (!ReadFlag(server->stop)) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      Sleep(100);
      continue;
    }
    if (ReadFlag(server->stop)) break;
    // What is read is taken by its length: the buffer needs no zeroing. A message that came whole
    // in one read is read from the buffer itself.
    DWORD read = 0;
    std::string text;
    BOOL complete = ReadFile(pipe, buffer.get(), kPipeBufferSize, &read, nullptr);
    // A message larger than one read arrives in pieces.
    while (!complete && GetLastError() == ERROR_MORE_DATA && text.size() + read <= kPipeMessageLimit) {
      text.append(buffer.get(), read);
      read = 0;
      complete = ReadFile(pipe, buffer.get(), kPipeBufferSize, &read, nullptr);
    }
    if (!complete || text.size() + read == 0 || text.size() + read > kPipeMessageLimit) {
      DisconnectNamedPipe(pipe);
      continue;
    }
    const char* received = buffer.get();
    size_t length = read;
    if (!text.empty()) {
      text.append(buffer.get(), read);
      received = text.data();
      length = text.size();
    }
    if (length == server->name.size() && std::memcmp(received, server->name.data(), length) == 0) {
      InterlockedExchange(&server->stop, 1);
      DisconnectNamedPipe(pipe);
      continue;
    }
    try {
      auto message = std::make_unique<PipeMessage>();
      if (PipeMessageFromText(received, length, message.get()) && message->Kind() != 0) {
        message->connection = pipe;
        const bool wait = !(message->flags & PIPEMSG_ASYNC) && message->callbackName.empty();
        if (IsWindow(server->window)) {
          if (wait) message->completion = server->completion;
          PipeMessage* posted = message.release();
          if (PostMessageA(server->window, CMSG_IPCBASEONCOMMAND, LockedPtrGetWeakId(self),
                           reinterpret_cast<LPARAM>(posted))) {
            if (wait) WaitForHandler(server);
          } else {
            PipeMessageHandle(posted, self);
          }
        } else {
          PipeMessageHandle(message.release(), self);
        }
      }
    } catch (...) {
      ZELTrace("!PipeServerThread: Unexpected exception...");
    }
    DisconnectNamedPipe(pipe);
  }
}

DWORD WINAPI PipeServerThread(LPVOID parameter) {
  PipeServerPtr self;
  self.Unmarshal(static_cast<ZELCCMARSHAL*>(parameter));
  PipeServer* server = self.get();
  if (!server) return 0;
  OleInitialize(nullptr);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  try {
    pipe = CreateNamedPipeA(PipePath(server->name.c_str()).c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kPipeBufferSize, kPipeBufferSize,
                            0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      InterlockedExchange(&server->serving, 0);
      // Another process that answers the probe serves the pipe: last error 0.
      HANDLE probe = PipeOpenClient(server->name.c_str());
      if (probe != INVALID_HANDLE_VALUE) {
        server->lastError = 0;
        CloseHandle(probe);
      } else {
        server->lastError = GetLastError();
      }
    } else {
      InterlockedExchange(&server->serving, 1);
      server->lastError = 0;
      // Senders that write many messages keep a connection open (a pipe that did not get one
      // still serves a connection per message).
      if (!platform::PipeServeKeptConnections(pipe))
        ZELTrace("PipeServerThread: \"%s\" takes a connection per message (%d)", server->name.c_str(),
                 static_cast<int>(GetLastError()));
      SetEvent(server->started);
      ServeClients(self, pipe);
    }
  } catch (...) {
    ZELTrace("!PipeServerThread: Unexpected exception...");
  }
  if (pipe != INVALID_HANDLE_VALUE) {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
  OleUninitialize();
  SetEvent(server->started);
  return 0;
}

// No answer can arrive once the thread has ended: the handlers still waiting hear so.
void DropPendingReplies(PipeServer* server) {
  std::map<std::string, PipeReplyEntry> pending;
  {
    std::lock_guard<std::mutex> hold(server->callbacksLock);
    pending.swap(server->callbacks);
  }
  for (const auto& waiting : pending)
    if (waiting.second.handler) waiting.second.handler(PipeServerPtr(), nullptr, waiting.second.value);
}

}  // namespace

PipeServer::~PipeServer() {
  PipeServerStop(this);
}

PipeServerPtr PipeServerStart(HWND window, const char* name) {
  PipeServerPtr pointer;
  PipeServer* server = pointer.InitNew();
  server->window = window;
  server->name = name ? name : "";
  server->creatorThread = GetCurrentThreadId();
  server->completion = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  server->started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ZELCCMARSHAL* envelope = pointer.Marshal(1);
  server->thread = CreateThread(nullptr, 0, PipeServerThread, envelope, 0, nullptr);
  if (!server->thread) {
    LockedPtr<PipeServer> drop;
    drop.Unmarshal(envelope);
    server->lastError = GetLastError();
    return pointer;
  }
  WaitForSingleObject(server->started, INFINITE);
  return pointer;
}

LONG PipeServerStop(PipeServer* server) {
  if (!server) return 0;
  if (InterlockedCompareExchange(&server->stop, 1, 0) == 0 && ReadFlag(server->serving)) {
    // Releases the thread from its wait for a client; asynchronous, so nothing waits for an answer.
    PipeMessage wake(PIPEMSG_EVENT, "OnDestroy");
    PipeSendMessage(server->name.c_str(), server, &wake);
  }
  HANDLE thread = server->thread;
  if (thread && GetThreadId(thread) != GetCurrentThreadId()) {
    // The thread may be waiting for this thread to handle its last message.
    if (!WaitPumping(&thread, kStopWaitMs, nullptr, ZELWAIT_ALLINPUT | ZELWAIT_WHILESTOPPING))
      return ReadFlag(server->stop);
  }
  DropPendingReplies(server);
  if (server->thread) CloseHandle(server->thread);
  if (server->started) CloseHandle(server->started);
  if (server->completion) CloseHandle(server->completion);
  server->thread = server->started = server->completion = nullptr;
  return ReadFlag(server->stop);
}

int PipeMessageHandle(PipeMessage* message, PipeServerPtr server) {
  std::unique_ptr<PipeMessage> owned(message);
  int result = 0;
  if (!message || !server.IsSet()) {
    if (message) SetIfValid(&message->completion);
    return 0;
  }
  message->context = server->context;
  if (message->Kind() == PIPEMSG_REPLY) {
    // The value that came with the reply is the other side's word only: the handler gets the one
    // kept with its entry.
    PipeReplyEntry entry;
    if (message->callbackName.empty()) {
    } else if (PipeTakeCallback(message->callbackName, server.get(), &entry)) {
      if (entry.handler) result = entry.handler(server, message, entry.value);
    } else {
      ZELTrace("PipeMessage::Handle: [DROPPED] Reply to \"%s\" - no such request",
               message->callbackName.substr(0, 64).c_str());
    }
  } else {
    PipeMessage reply(PIPEMSG_REPLY, nullptr);
    reply.callbackName = message->callbackName;
    reply.callbackValue = message->callbackValue;
    result = PipeMessageDispatch(message, &reply, server.get());
    if (!result) reply.flags |= PIPEMSG_UNHANDLED;
    const std::string text = PipeReplaceIdPlaceholder(server.get(), PipeMessageToText(reply));
    if (!message->callbackName.empty()) {
      if (IsPlainPipeName(message->senderId)) {
        result = PipeSendText(text, message->senderId.c_str()) == 0 ? 1 : 0;
      } else if (!message->senderId.empty()) {
        ZELTrace("PipeMessage::Handle: [REFUSED] Reply pipe \"%s\" is not an instance name", message->senderId.c_str());
        result = 0;
      }
    } else if (!(message->flags & PIPEMSG_ASYNC) && IsValidHandleValue(message->connection)) {
      DWORD written = 0;
      WriteFile(message->connection, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      FlushFileBuffers(message->connection);
    }
  }
  SetIfValid(&message->completion);
  return result;
}

int PipeMessageDispatch(PipeMessage* request, PipeMessage* reply, PipeServer* server) {
  const HWND target = ZELGetMainContainerWindow();
  switch (request->Kind()) {
    case PIPEMSG_COMMAND: {
      if (request->command != "Message") return 0;
      const std::string text = PipeMessageDecodedText(*request);
      if (text.empty()) return 0;
      JSARRAY arguments;
      JSArrayInit(&arguments);
      JSArrayPushString(&arguments, server->name.c_str());
      // Senders write the text in UTF-8, as the answer goes back.
      WCHAR* wide = Utf8ToWide(text.c_str(), nullptr);
      if (wide) {
        JSArrayPushBSTR(&arguments, SysAllocString(wide));  // the array owns the string
        HeapFreeExt(wide);
      } else {
        JSArrayPushString(&arguments, text.c_str());
      }
      VARIANT result;
      VariantInit(&result);
      ZELDeliverEvent(target, "ZELCCOnIPCMessage", &arguments, &result, reply ? 0 : 1);
      JSArrayDestroy(&arguments);
      if (reply && result.vt == VT_BSTR) {
        int length = 0;
        char* utf8 = WideToUtf8(reinterpret_cast<const WCHAR*>(result.bstrVal), &length, 0);
        PipeAddBase64StringParam(reply, std::string(utf8 ? utf8 : "", utf8 ? static_cast<size_t>(length) : 0));
        HeapFreeExt(utf8);
      }
      VariantClear(&result);
      return 1;
    }
    case PIPEMSG_EVENT: {
      const std::string event = "ZELCCOnIPC" + request->command;
      if (event.size() > kEventNameCapacity) {
        ZELTrace("PipeMessageDispatch: [FAILED] Event name too long - \"%s\"", event.c_str());
        return 0;
      }
      JSARRAY arguments;
      JSArrayInit(&arguments);
      PipeParamsToScriptArray(request->params, &arguments);
      ZELDeliverEvent(target, event.c_str(), &arguments, nullptr, 1);
      JSArrayDestroy(&arguments);
      return 1;
    }
    default:
      return 0;
  }
}

LRESULT PipeServerOnCommand(WPARAM wParam, LPARAM lParam) {
  PipeServerPtr server;
  server.AssignTemp(LockedPtrFromWeakId<PipeServer>(static_cast<DWORD>(wParam)));
  auto* message = reinterpret_cast<PipeMessage*>(lParam);
  if (!server.IsSet()) {
    delete message;
    return 0;
  }
  PipeMessageHandle(message, server);
  return 0;
}

std::string PipeRegisterCallback(PipeServer* server, PipeCallback handler, ULONGLONG value) {
  const LONG number = InterlockedIncrement(&server->callbackCounter);
  const std::string name = std::to_string(number);
  std::lock_guard<std::mutex> hold(server->callbacksLock);
  if (!server->callbacks.emplace(name, PipeReplyEntry{handler, value}).second) return {};
  return name;
}

void PipeRemoveCallback(const std::string& name, PipeServer* server) {
  std::lock_guard<std::mutex> hold(server->callbacksLock);
  server->callbacks.erase(name);
}

bool PipeTakeCallback(const std::string& name, PipeServer* server, PipeReplyEntry* entry) {
  std::lock_guard<std::mutex> hold(server->callbacksLock);
  auto it = server->callbacks.find(name);
  if (it == server->callbacks.end()) return false;
  *entry = it->second;
  server->callbacks.erase(it);
  return true;
}

int PipeReplyCallback(PipeServerPtr, PipeMessage* reply, ULONGLONG value) {
  const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(static_cast<DWORD>(value)));
  const auto cookie = static_cast<DWORD>(value >> 32);
  // No answer is coming: the function's registration goes.
  if (!reply) {
    if (cookie) GITRevokeInterface(cookie);
    return 0;
  }
  if (value == 0 || !IsWindow(window)) return 0;
  JSARRAY arguments;
  JSArrayInit(&arguments);
  PipeParamsToScriptArray(reply->params, &arguments);
  const std::string name = std::to_string(static_cast<DWORD>(value >> 32));
  ZELDeliverEvent(window, name.c_str(), &arguments, nullptr, 1);
  JSArrayDestroy(&arguments);
  return 1;
}

std::string PipeReplaceIdPlaceholder(PipeServer* server, const std::string& text) {
  std::string out = text;
  StringReplaceAll(out, "%id%", server->name);
  return out;
}

HANDLE PipeOpenClient(const char* name) {
  if (IsStrEmpty(name)) return INVALID_HANDLE_VALUE;
  const std::string path = PipePath(name);
  for (int waits = 0;; ++waits) {
    HANDLE pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    if (GetLastError() != ERROR_PIPE_BUSY || waits >= kClientBusyWaits) return INVALID_HANDLE_VALUE;
    WaitNamedPipeA(path.c_str(), kBusyWaitMs);
  }
}

namespace {

// The connection this process keeps to one instance's pipe: every text PipeSendText writes gets
// no answer on its connection, so texts to the same pipe can follow each other on one. A pipe
// whose server keeps no connections (an instance of another build, another program) gets a
// connection per text, and is asked again after a while: a new server may have taken the name.
struct KeptPipe {
  std::mutex lock;  // one text at a time, in the order they come
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool refused = false;
  DWORD refusedAt = 0;
};

constexpr DWORD kKeptRetryMs = 1000;
constexpr size_t kKeptPipesKept = 256;  // beyond this many names, those without a connection go

std::shared_ptr<KeptPipe> KeptPipeFor(const char* name) {
  // Never destroyed: senders may still write while the process ends.
  static auto* lock = new std::mutex;
  static auto* pipes = new std::unordered_map<std::string, std::shared_ptr<KeptPipe>>;
  std::lock_guard<std::mutex> hold(*lock);
  auto found = pipes->find(name);
  if (found != pipes->end()) return found->second;
  if (pipes->size() >= kKeptPipesKept) {
    for (auto it = pipes->begin(); it != pipes->end();) {
      std::unique_lock<std::mutex> busy(it->second->lock, std::try_to_lock);
      const bool idle = busy.owns_lock() && it->second->handle == INVALID_HANDLE_VALUE;
      busy.unlock();
      it = idle ? pipes->erase(it) : std::next(it);
    }
  }
  return pipes->emplace(name, std::make_shared<KeptPipe>()).first->second;
}

// 0 written, 1 the pipe keeps no connections (or has none to spare) and the text is to go on one
// of its own, 2 written nowhere (the server stays behind in reading as long as a busy pipe is
// waited for), 4 the text cannot be one message.
int SendOnKeptConnection(KeptPipe* kept, const std::string& text, const char* name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (kept->handle == INVALID_HANDLE_VALUE) {
      if (kept->refused && GetTickCount() - kept->refusedAt < kKeptRetryMs) return 1;
      kept->handle = platform::PipeOpenKeptClient(name, kBusyWaitMs * kClientBusyWaits);
      kept->refused = kept->handle == INVALID_HANDLE_VALUE;
      if (kept->refused) {
        kept->refusedAt = GetTickCount();
        return 1;
      }
    }
    DWORD written = 0;
    if (WriteFile(kept->handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_BUSY) return 2;
    if (error == ERROR_INVALID_PARAMETER) return 4;
    // The server has gone (its instance ended or stopped serving); the name may have a new one.
    CloseHandle(kept->handle);
    kept->handle = INVALID_HANDLE_VALUE;
  }
  return 1;
}

int SendOnNewConnection(const std::string& text, const char* name) {
  HANDLE pipe = PipeOpenClient(name);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  DWORD mode = PIPE_READMODE_MESSAGE;
  int result = 0;
  DWORD written = 0;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    result = 2;
  } else if (!WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    result = 4;
  }
  CloseHandle(pipe);
  return result;
}

}  // namespace

int PipeSendText(const std::string& text, const char* name) {
  if (IsStrEmpty(name)) return 1;
  std::shared_ptr<KeptPipe> kept = KeptPipeFor(name);
  std::lock_guard<std::mutex> hold(kept->lock);
  switch (SendOnKeptConnection(kept.get(), text, name)) {
    case 0: return 0;
    case 2: return 1;  // as a pipe that stayed busy
    case 4: return 4;
    default: return SendOnNewConnection(text, name);
  }
}

int PipeSendMessage(const char* target, PipeServer* server, PipeMessage* message) {
  if (message->Kind() != PIPEMSG_REPLY) message->flags |= PIPEMSG_ASYNC;
  return PipeSendText(PipeReplaceIdPlaceholder(server, PipeMessageToText(*message)), target);
}

int PipeSendRequestWithCallback(PipeMessage* message, PipeServer* server, const char* target, ULONGLONG value,
                                PipeCallback handler) {
  const std::string name = PipeRegisterCallback(server, handler, value);
  if (name.empty()) return 1;
  message->callbackName = name;
  message->callbackValue = value;
  const int sent = PipeSendMessage(target, server, message);
  if (sent != 0) PipeRemoveCallback(name, server);
  return sent;
}

HANDLE GetPipeHandle(const char* path) {
  const char* name = path ? path : "";
  if (strncasecmp(name, "zel:", 4) == 0) name += 4;
  for (int waits = 0;; ++waits) {
    HANDLE pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) {
      ZELTrace("GetPipeHandle: \"%s\", Error: %d", name, static_cast<int>(error));
      return nullptr;
    }
    if (waits >= kScriptBusyWaits) {
      ZELTrace("GetPipeHandle: \"%s\", TimeOut: %d", name, static_cast<int>(error));
      return nullptr;
    }
    WaitNamedPipeA(name, kBusyWaitMs);
  }
}

BOOL SendToPipe(HANDLE pipe, const char* text) {
  BOOL result = FALSE;
  if (IsVirtualFileHandle(pipe)) {
    SetLastError(ERROR_INVALID_HANDLE);
  } else {
    WCHAR* wide = AnsiToWide(text ? text : "", 0);
    const size_t length = wide ? wcslen(wide) : 0;
    DWORD written = 0;
    result = WriteFile(pipe, wide, static_cast<DWORD>(length * sizeof(WCHAR)), &written, nullptr);
    HeapFreeExt(wide);
  }
  if (!result) {
    ZELTrace("SendToPipe: %08X, Error: %d", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(pipe)),
             static_cast<int>(GetLastError()));
  }
  return result;
}

BOOL PipeReadBlocking(HANDLE pipe, char* buffer, DWORD* read) {
  for (;;) {
    DWORD got = 0;
    if (ReadFileExt(pipe, buffer, kReadBlockSize, &got)) {
      if (read) *read = got;
      return TRUE;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) {
      if (read) *read = got;
      return TRUE;
    }
    // The other end has gone (or the handle is no pipe at all): no read will ever succeed.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
        error == ERROR_INVALID_HANDLE) {
      if (read) *read = 0;
      return FALSE;
    }
    Sleep(100);
  }
}
