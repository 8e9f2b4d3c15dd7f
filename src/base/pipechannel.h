// The named-pipe channel between instances: each instance started with an instance id serves
// "\\.\pipe\<id>". Other instances, and outside programs of the same user, connect and write one
// message per connection (base/pipemessage.h): commands and events for the page script of this
// instance, and replies to requests that this instance sent. A request is answered on the same
// connection (the sender waits), or, when it names a callback, by a new message to the pipe of
// the sender. The server thread hands every message to the hidden main window, so page script is
// reached from the main UI thread; a message that equals the instance id stops the server.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <map>
#include <mutex>
#include <string>

#include "base/lockedptr.h"
#include "base/pipemessage.h"

struct PipeServer;
using PipeServerPtr = LockedPtr<PipeServer>;
// Called with the reply of a request that registered it and the request's callback value; with a
// null reply when the server stops before the answer came.
using PipeCallback = int (*)(PipeServerPtr server, PipeMessage* reply, ULONGLONG value);

inline constexpr DWORD kPipeBufferSize = 32768;
// The largest message the server takes (one read may bring it in pieces).
inline constexpr DWORD kPipeMessageLimit = 256 * 1024;

// A reply handler waiting under its reply id, with the callback value of the request it answers:
// the value travels with the request, but only the one kept here is handed to the handler.
struct PipeReplyEntry {
  PipeCallback handler = nullptr;
  ULONGLONG value = 0;
};

struct PipeServer {
  ~PipeServer();  // stops the server (when it still serves) and closes its handles

  HWND window = nullptr;     // receives the messages (the hidden main window)
  std::string name;          // the instance id: the pipe's name
  DWORD creatorThread = 0;
  HANDLE thread = nullptr;
  HANDLE started = nullptr;     // manual reset: the pipe was made or given up; set again at the end
  HANDLE completion = nullptr;  // auto reset: a message the thread waits for was handled
  DWORD lastError = 0;          // 0 when this process serves, or another process answered the probe
  DWORD context = 0;
  volatile LONG stop = 0;
  volatile LONG serving = 0;
  volatile LONG callbackCounter = 0;
  std::mutex callbacksLock;
  std::map<std::string, PipeReplyEntry> callbacks;
};

// Starts the server thread on the name and waits until it serves or gave up (see `serving` and
// `lastError`). Null record only when nothing could be made.
PipeServerPtr PipeServerStart(HWND window, const char* name);
// Sets the stop flag and releases the thread from its wait for a client (an "OnDestroy" event to
// its own pipe), waits for it, and closes the handles. Requests still waiting for an answer get
// none: each handler is called once with a null reply, so it can let go of what it kept for the
// answer. Answers the stop flag.
LONG PipeServerStop(PipeServer* server);

// Handles one received message and frees it: 1 handled, 0 not. The main window calls it for
// "CIPCMsgBaseOnCommand" (PipeServerOnCommand); the server thread itself when the window is gone.
int PipeMessageHandle(PipeMessage* message, PipeServerPtr server);
// A request to page script: kind c "Message" ("ZELCCOnIPCMessage") and kind e ("ZELCCOnIPC<command>").
// 1 delivered, 0 no handler.
int PipeMessageDispatch(PipeMessage* request, PipeMessage* reply, PipeServer* server);
// The main window's "CIPCMsgBaseOnCommand" (wParam: the server's weak id; lParam: the message).
LRESULT PipeServerOnCommand(WPARAM wParam, LPARAM lParam);

// A reply delivered to the page function whose interface-table cookie is the value's high 32 bits,
// in the window of its low 32 bits. True when delivered.
int PipeReplyCallback(PipeServerPtr server, PipeMessage* reply, ULONGLONG value);
// Reply handlers: the reply id (the server's counter plus one, in decimal) under which the handler
// waits with the value, empty when the id is taken. A reply is handed to the handler of its id once;
// a reply whose id is unknown is dropped with a log line.
std::string PipeRegisterCallback(PipeServer* server, PipeCallback handler = PipeReplyCallback, ULONGLONG value = 0);
void PipeRemoveCallback(const std::string& name, PipeServer* server);
// Takes the entry out; false when there is none.
bool PipeTakeCallback(const std::string& name, PipeServer* server, PipeReplyEntry* entry);

// Every "%id%" replaced by the server's name.
std::string PipeReplaceIdPlaceholder(PipeServer* server, const std::string& text);

// Client end of "\\.\pipe\<name>" (waiting up to 300 times 100 ms while it is busy); invalid on failure.
HANDLE PipeOpenClient(const char* name);
// One message to the pipe of another instance: 0 sent, 1 not opened, 2 mode not set, 4 not written.
int PipeSendText(const std::string& text, const char* name);
// A request goes asynchronous (only replies keep their flags); "%id%" becomes this server's name.
int PipeSendMessage(const char* target, PipeServer* server, PipeMessage* message);
// Registers a reply handler for the request and sends it; 1 without sending when none could be
// registered. When the send fails the handler is removed again.
int PipeSendRequestWithCallback(PipeMessage* message, PipeServer* server, const char* target, ULONGLONG value,
                                PipeCallback handler = PipeReplyCallback);

// Script-facing client operations: a pipe path ("zel:" skipped) opened with up to 10 busy waits;
// a text written as UTF-16 in one message; a blocking read of up to 65,536 bytes that retries every
// 100 ms while the read fails and ends when the other end has closed.
HANDLE GetPipeHandle(const char* path);
BOOL SendToPipe(HANDLE pipe, const char* text);
BOOL PipeReadBlocking(HANDLE pipe, char* buffer, DWORD* read);
