#include "script/ipcfunctions.h"

#include <platform/oleauto.h>
#include <platform/windowing.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/resultcodes.h"
#include "base/startup.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "script/arguments_internal.h"

namespace {

constexpr DISPID kSendIPCMessage = 1019;

// The answering side writes its texts in UTF-8 (base64 on the wire).
void ReplyText(VARIANT* out, const std::string& bytes) {
  WCHAR* wide = Utf8ToWide(bytes.c_str(), nullptr);
  if (!wide) {
    VariantFromAnsi(out, bytes.c_str());
    return;
  }
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocString(wide);
  HeapFreeExt(wide);
}

// The answer's values as the page's function gets them: the safe array ZELDeliverAPCEx makes of
// a script array, built directly (values of unknown types are left out); empty without values.
void ReplyArguments(const PipeMessage& reply, VARIANT* out) {
  std::vector<VARIANT> items;
  items.reserve(reply.params.size());
  for (size_t i = 0; i < reply.params.size(); ++i) {
    VARIANT item;
    VariantInit(&item);
    switch (PipeParamType(reply.params, i)) {
      case 1:
        ReplyText(&item, Base64DecodeString(PipeParamAsText(reply.params, i)));
        break;
      case 2:
        VariantFromInt(&item, static_cast<LONG>(PipeParamAsInt64(i, reply.params)));
        break;
      case 3:
        VariantFromBool(&item, PipeParamAsBool(reply.params, i));
        break;
      case 4:
        VariantFromDouble(&item, PipeParamAsDouble(i, reply.params));
        break;
      default:
        continue;
    }
    items.push_back(item);
  }
  if (items.empty()) return;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
  VARIANT* data = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
    if (array) SafeArrayDestroy(array);
    for (VARIANT& item : items) VariantClear(&item);
    return;
  }
  std::memcpy(data, items.data(), items.size() * sizeof(VARIANT));  // the array owns the values now
  SafeArrayUnaccessData(array);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
}

int ReplyHandler(PipeServerPtr server, PipeMessage* reply, ULONGLONG key) {
  return PipeReplyToScript(std::move(server), reply, static_cast<DWORD>(key), static_cast<DWORD>(key >> 32));
}

LONG SendResultCode(int sent) {
  switch (sent) {
    case 0:
      return ZELERROR_NOERROR;
    case 1:
      return ZELERROR_NOTFOUND;
    case 2:
      return ZELERROR_NOTPREPARED;
    case 4:
      return ZELERROR_WRITING;
    case 5:
      return ZELERROR_READING;
    case 6:
      return 701;  // no data
    default:
      return ZELERROR_GENERALFAILURE;
  }
}

}  // namespace

INT32 PipeReplyToScript(PipeServerPtr, PipeMessage* reply, DWORD window, DWORD cookie) {
  HWND target = reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
  // Without a function there is nobody to tell; cookie 0 names none.
  if (cookie == 0 || window == 0 || !IsWindow(target) || !reply) {
    if (cookie) GITRevokeInterface(cookie);
    return 0;
  }
  VARIANT arguments;
  VariantInit(&arguments);
  ReplyArguments(*reply, &arguments);
  char name[16];
  *std::to_chars(name, name + sizeof name - 1, static_cast<unsigned>(cookie)).ptr = '\0';
  // The delivery revokes the cookie once it has run (or was refused): one answer per message. It
  // takes the arguments' values.
  ZELDeliverAPC(target, name, nullptr, nullptr, &arguments, nullptr, ZELAPC_COALESCE | ZELAPC_ARRAY, nullptr, 0,
                nullptr);
  VariantClear(&arguments);
  return 1;
}

LONG ZELCCSendIPCMessageCall(CZELDispatchEx* object, DISPPARAMS* params) {
  PipeServerPtr server;
  server.ShareFrom(ZELApp().pipeServer);
  // Answers come back to our own pipe: without one serving there is nothing to send from.
  if (!server.IsSet() || !server->serving || server->stop) return ZELERROR_GENERALFAILURE;
  const std::string target = ZELArgumentText(params, 0);
  VARIANT* textArgument = ZELArgument(params, 1);
  char* utf8 = textArgument ? VariantToUtf8Alloc(*textArgument, 0) : nullptr;
  const std::string text = utf8 ? utf8 : "";
  HeapFreeExt(utf8);
  if (text.empty() || target.empty()) return ZELERROR_GENERALFAILURE;
  if (text.size() > kIPCMessageLimit) {
    ZELTrace("ZELCCSendIPCMessage: [REFUSED] Message of %u bytes to \"%s\" is longer than %u bytes",
             static_cast<unsigned>(text.size()), target.c_str(), static_cast<unsigned>(kIPCMessageLimit));
    return ZELERROR_GENERALFAILURE;
  }
  DWORD cookie = 0;
  if (IDispatch* function = VariantGetDispatch(ZELArgument(params, 2))) {
    cookie = GITRegisterUnknown(function);  // the table keeps its own reference
    function->Release();
  }
  const DWORD window = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(object->owner));
  const ULONGLONG key = (static_cast<ULONGLONG>(cookie) << 32) | window;

  PipeMessage message(PIPEMSG_COMMAND, "Message");
  PipeAddBase64StringParam(&message, text);
  const int sent = PipeSendRequestWithCallback(&message, server.get(), target.c_str(), key, ReplyHandler);
  const LONG code = SendResultCode(sent);
  if (code != ZELERROR_NOERROR && cookie) GITRevokeInterface(cookie);
  return code;
}

HRESULT ZELCCInvokeIPC(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (id != kSendIPCMessage || !(flags & DISPATCH_METHOD) || !ZELGetBaseContainer(object->owner))
    return DISP_E_MEMBERNOTFOUND;
  if (result) VariantInit(result);
  if (ZELArgumentCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  ZELSetVariantInt(result, ZELCCSendIPCMessageCall(object, params));
  return S_OK;
}
