// The ZELWebSocketServer script class: `new ZELWebSocketServer([port [, allAddresses]])` starts a
// WebSocket server thread at once (port 7070 by default, on 127.0.0.1 unless allAddresses is
// true); the page calls "Stop", "Broadcast" and "Send", and hears "OnServerStartup",
// "OnServerShutdown", "OnConnect", "OnDisconnect", "OnMessage" (waited for: a text answer goes back
// to that client) and "OnError" through handler functions stored on the object under those names.
//
// The data record is the server's hook. The server thread holds a reference to the script object
// until it ends, so the record outlives it whatever the page does with the object.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <mutex>
#include <string>

#include "net/wsserver.h"

class CZELDispatchEx;

inline constexpr LONG kWebSocketDefaultPort = 7070;

enum ZELWebSocketServerMember : DISPID {
  ZELWEBSOCKETSERVER_ID_STOP = 2,
  ZELWEBSOCKETSERVER_ID_BROADCAST = 3,
  ZELWEBSOCKETSERVER_ID_SEND = 4,
};

class ZELWebSocketServerDATA : public wsHookInterface {
 public:
  ~ZELWebSocketServerDATA() override;  // releases the script object while it is still held
  void OnServerStartup(wsServerInterface* server) override;
  void OnServerShutdown() override;
  void OnConnect(int slot) override;
  void OnDisconnect(int slot) override;
  void OnMessage(int slot, std::string message) override;

  // The script methods: no events after Stop; nothing happens while no server runs.
  void Stop();
  void Broadcast(const std::string& message);
  void Send(int slot, const std::string& message);
  // Posts an event without arguments ("OnError" from the thread).
  void Fire(const WCHAR* name);

  HWND window = nullptr;
  LONG port = kWebSocketDefaultPort;
  bool allAddresses = false;
  HANDLE thread = nullptr;
  CZELDispatchEx* scriptObject = nullptr;  // one reference; cleared by Stop or the thread's end
  wsServerInterface* server = nullptr;      // set by OnServerStartup; cleared by Stop and the thread
  std::mutex lock;                          // guards scriptObject and server
};

HRESULT ZELWebSocketServerInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
// Adds the "ZELWebSocketServer" class to those written into pages (start-up, before pages load).
void ZELWebSocketServerRegisterScriptClass();
