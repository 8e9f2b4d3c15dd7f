// The ZELWebSocketServer script class (see wsobject.h).
#include "net/wsobject.h"

#include <platform/com.h>
#include <platform/threads.h>

#include "base/appstate.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/variants.h"
#include "browser/container.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/objectevents.h"
#include "browser/scriptclasses.h"

namespace {

// Ties a page's script object to a wsServer that runs on its own thread. Construct creates the
// object and its record and starts the thread; the server then reports through the record's hook
// methods, which FireEvent turns into calls of the page's handlers. Script calls go the other way,
// through ZELWebSocketServerInvoke to the record's server pointer. That pointer and scriptObject
// are shared by both threads under one lock, and both Stop and the end of the thread clear them.
constexpr WCHAR kClassName[] = u"ZELWebSocketServer";

// Delivers an event to the handler the page stored on the object: posted, or waited for with the
// handler's value in `result`. Dropped once the page's window or container is gone, or after Stop.
void FireEvent(ZELWebSocketServerDATA* data, const WCHAR* name, JSARRAY* arguments, VARIANT* result, bool wait) {
  if (!data->window || !IsWindow(data->window) || !ZELGetBaseContainer(data->window)) return;
  CZELDispatchEx* object;
  {
    // The reference taken here keeps the object alive if Stop runs during delivery. The lock must
    // be free again before the event is fired: a waited-for handler may call Send or Stop, which
    // take this same non-recursive mutex.
    std::lock_guard<std::mutex> hold(data->lock);
    object = data->scriptObject;
    if (!object) return;
    object->AddRef();
  }
  ZELDispatchFireEventArray(object, name, arguments, result, wait ? 0 : ZELAPC_COALESCE);
  object->Release();
}

void FireSlot(ZELWebSocketServerDATA* data, const WCHAR* name, int slot) {
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushInt(&arguments, slot);
  FireEvent(data, name, &arguments, nullptr, false);
  JSArrayDestroy(&arguments);
}

DWORD WINAPI WebSocketServerThread(LPVOID parameter) {
  auto* object = static_cast<CZELDispatchEx*>(parameter);  // the thread's own reference
  auto* data = static_cast<ZELWebSocketServerDATA*>(object->userData);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The page's script that made the object runs to its end first (this call waits for its
  // thread), so the handlers it sets right after `new` hear the start-up or the error.
  if (data->window && ZELGetBaseContainer(data->window)) {
    ZELDeliverAPC(data->window, "JS:0", nullptr, nullptr, nullptr, nullptr, ZELAPC_NOCALLER, nullptr, 0, nullptr);
  }
  try {
    // The constructor itself calls OnServerStartup when it succeeds, so the page can send before
    // Run begins.
    wsServer server(data, data->port, data->allAddresses);
    if (server.Failed()) {
      data->Fire(u"OnError");
    } else {
      server.Run();
    }
    // Cleared before the server is destroyed, so a script call cannot reach a dying server. The
    // hold ends before the server's destructor runs, and that destructor needs the lock free: it
    // calls OnServerShutdown, which locks again in FireEvent.
    std::lock_guard<std::mutex> hold(data->lock);
    data->server = nullptr;
  } catch (...) {
    std::lock_guard<std::mutex> hold(data->lock);
    data->server = nullptr;
  }
  CZELDispatchEx* held;
  HANDLE thread;
  {
    std::lock_guard<std::mutex> hold(data->lock);
    // Swapped for null under the lock, so that Stop and this thread cannot both release the one
    // reference.
    held = data->scriptObject;
    data->scriptObject = nullptr;
    thread = data->thread;
    data->thread = nullptr;
  }
  if (held) held->Release();
  if (thread) CloseHandle(thread);
  object->Release();  // may end the object and its record
  CoUninitialize();
  return 0;
}

HRESULT Construct(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  if (ZELGetApplicationState() != 0) return DISP_E_UNKNOWNINTERFACE;
  const UINT count = ZELArgumentCount(params);
  if (count > 2) return DISP_E_BADPARAMCOUNT;
  CZELDispatchEx* object = CZELDispatchEx::Create(kClassName, prototype->owner, ZELDispatchForwardGetDispID,
                                                  ZELWebSocketServerInvoke, ZELDISPATCH_INSTANCE);
  auto* data = static_cast<ZELWebSocketServerDATA*>(object->userData);
  data->window = prototype->owner;
  if (count >= 1) data->port = VariantToInt(*ZELArgument(params, 0));
  if (count == 2) data->allAddresses = VariantToBool(*ZELArgument(params, 1)) != FALSE;
  // Both extra references are taken before CreateThread, because the new thread gives them back on
  // its own schedule.
  object->AddRef();
  data->scriptObject = object;
  object->AddRef();  // the server thread's
  data->thread = CreateThread(nullptr, 0, WebSocketServerThread, object, 0, nullptr);
  // Without a thread both references are returned here; the page still gets its object, whose
  // methods then find no server and do nothing.
  if (!data->thread) {
    object->Release();
    data->scriptObject = nullptr;
    object->Release();
  }
  ZELDispatchAddMember(u"Stop", object, ZELWEBSOCKETSERVER_ID_STOP, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Broadcast", object, ZELWEBSOCKETSERVER_ID_BROADCAST, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Send", object, ZELWEBSOCKETSERVER_ID_SEND, ZELMEMBER_METHOD);
  // Success stays false with ErrorCode 2: the object's result fields say nothing of the server.
  ZELSetObjectError(object, 0, 1, 0xFFFFFFFF, 0);
  ZELSetVariantDispatch(result, object);
  object->Release();
  return S_OK;
}

std::string ArgumentText(DISPPARAMS* params, UINT index) {
  char* text = VariantToAnsiAlloc(*ZELArgument(params, index), 0);
  // Copied as a C string, so an argument "ab\0cd" yields "ab"; a failed conversion yields an empty
  // text.
  std::string out = text ? text : "";
  HeapFreeExt(text);
  return out;
}

}  // namespace

ZELWebSocketServerDATA::~ZELWebSocketServerDATA() {
  if (scriptObject) scriptObject->Release();
}

void ZELWebSocketServerDATA::Fire(const WCHAR* name) { FireEvent(this, name, nullptr, nullptr, false); }

void ZELWebSocketServerDATA::OnServerStartup(wsServerInterface* started) {
  {
    // The pointer is set before the event is posted, so a handler can call Send at once.
    std::lock_guard<std::mutex> hold(lock);
    server = started;
  }
  Fire(u"OnServerStartup");
}

void ZELWebSocketServerDATA::OnServerShutdown() { Fire(u"OnServerShutdown"); }
void ZELWebSocketServerDATA::OnConnect(int slot) { FireSlot(this, u"OnConnect", slot); }
// A slot number names a client only until this event: the server gives its lowest free slot to the
// next connection.
void ZELWebSocketServerDATA::OnDisconnect(int slot) { FireSlot(this, u"OnDisconnect", slot); }

void ZELWebSocketServerDATA::OnMessage(int slot, std::string message) {
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushInt(&arguments, slot);
  // The page sees the text up to its first NUL.
  JSArrayPushString(&arguments, message.c_str());
  VARIANT answer;
  VariantInit(&answer);
  // The server's loop stands still until the handler returns, so no other client is served, but
  // the slot cannot pass to another client before the answer is sent.
  FireEvent(this, u"OnMessage", &arguments, &answer, true);
  JSArrayDestroy(&arguments);
  // Only a string is an answer: a handler returning "5" sends it, one returning the number 5 sends
  // nothing.
  if (answer.vt == VT_BSTR) {
    char* text = VariantToAnsiAlloc(answer, 0);
    Send(slot, text ? text : "");
    HeapFreeExt(text);
  }
  VariantClear(&answer);
}

void ZELWebSocketServerDATA::Stop() {
  CZELDispatchEx* held;
  {
    std::lock_guard<std::mutex> hold(lock);
    held = scriptObject;
    scriptObject = nullptr;
    // Only sets flags and wakes the loop, without waiting for the thread, so an OnMessage handler
    // may call Stop while the server waits for that handler.
    if (server) server->Stop();
    server = nullptr;
  }
  if (held) held->Release();
}

void ZELWebSocketServerDATA::Broadcast(const std::string& message) {
  std::lock_guard<std::mutex> hold(lock);
  if (server) server->Broadcast(message);
}

void ZELWebSocketServerDATA::Send(int slot, const std::string& message) {
  // Lock order is this lock, then the server's table lock. The server calls its hooks with the
  // table lock free, which rules out a deadlock.
  std::lock_guard<std::mutex> hold(lock);
  if (server) server->Send(slot, message);
}

HRESULT ZELWebSocketServerInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // An id, flags and argument count of zero mark the object's own creation or destruction, not a
  // script call.
  if (id == 0 && flags == 0 && ZELArgumentCount(params) == 0) {
    if (object->callState & ZELCALL_CREATE) {
      object->userData = new ZELWebSocketServerDATA();
    } else if (object->callState & ZELCALL_DESTROY) {
      delete static_cast<ZELWebSocketServerDATA*>(object->userData);
      object->userData = nullptr;
    }
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  auto* data = static_cast<ZELWebSocketServerDATA*>(object->userData);
  if (!data || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ZELArgumentCount(params);
  UINT expected;
  switch (id) {
    case ZELWEBSOCKETSERVER_ID_STOP: expected = 0; break;
    case ZELWEBSOCKETSERVER_ID_BROADCAST: expected = 1; break;
    case ZELWEBSOCKETSERVER_ID_SEND: expected = 2; break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  if (count != expected) return DISP_E_BADPARAMCOUNT;
  // Once the page's container is gone the call returns 2 and never reaches the server.
  if (!ZELGetBaseContainer(data->window)) return ZELSetVariantInt(result, 2), S_OK;
  switch (id) {
    case ZELWEBSOCKETSERVER_ID_STOP: data->Stop(); break;
    case ZELWEBSOCKETSERVER_ID_BROADCAST: data->Broadcast(ArgumentText(params, 0)); break;
    default: data->Send(VariantToInt(*ZELArgument(params, 0)), ArgumentText(params, 1)); break;
  }
  // 0 means the call was passed on, not that anything was sent: the server silently drops a
  // message for an empty slot.
  ZELSetVariantInt(result, 0);
  return S_OK;
}

void ZELWebSocketServerRegisterScriptClass() {
  ZELAddScriptClass(kClassName, ZELDispatchForwardGetDispID, ZELWebSocketServerInvoke);
}
