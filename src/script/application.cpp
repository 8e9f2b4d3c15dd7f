#include "script/application.h"

#include <platform/windowing.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/appstate.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/messages.h"
#include "base/startup.h"
#include "base/timers.h"
#include "base/variants.h"
#include "browser/handles.h"
#include "browser/ibcobject.h"
#include "package/descriptors.h"
#include "package/vfs.h"
#include "script/arguments_internal.h"

// What an instance handle stands for: the instance title and the main window it was made for.
struct ZELInstanceIdRecord {
  std::string title;
  HWND target = nullptr;
  bool ownsName = false;  // the handle of this process's own id
};

template <>
struct ZELHandleKindOf<ZELInstanceIdRecord> {
  static constexpr DWORD value = ZELHANDLE_INSTANCE;
};

namespace {

enum : DISPID {
  kSetApplicationAsReady = 999,
  kGetMode = 1001,
  kCreateID = 1004,
  kCloseID = 1005,
  kGetID = 1006,
  kSendMessage = 1007,
  kSetExitCode = 1008,
  kExit = 1009,
  kBroadcastNotification = 1061,
  kEnableHeapRecycle = 1087,
  kHeapRecycle = 1088,
  kSetHeapRecycleInfo = 1089,
  kSetHeapRecycleUnitMaxUsage = 1090,
  kSetMainWindow = 1044,
  kVFSMount = 5424,
  kGetVFSBasePath = 5425,
};

// In registration order.
constexpr ZELTableRow kRows[] = {
    {u"ZELSetApplicationAsReady", kSetApplicationAsReady, 0, 0},
    {u"ZELCCGetMode", kGetMode, 0, 0},
    {u"ZELCCBroadcastNotification", kBroadcastNotification, 2, 2},
    {u"ZELCCCreateID", kCreateID, 1, 1},
    {u"ZELCCCloseID", kCloseID, 1, 1},
    {u"ZELCCGetID", kGetID, 2, 2},
    {u"ZELCCSendMessage", kSendMessage, 5, 5},
    {u"ZELCCExit", kExit, 1, 2},
    {u"ZELCCSetExitCode", kSetExitCode, 1, 1},
    {u"ZELCCVFSMount", kVFSMount, 3, 3},
    {u"ZELCCGetVFSBasePath", kGetVFSBasePath, 0, 0},
    {u"ZELCCEnableHeapRecycle", kEnableHeapRecycle, 1, 1},
    {u"ZELCCHeapRecycle", kHeapRecycle, 0, 0},
    {u"ZELCCSetHeapRecycleInfo", kSetHeapRecycleInfo, 2, 2},
    {u"ZELCCSetHeapRecycleUnitMaxUsage", kSetHeapRecycleUnitMaxUsage, 1, 1},
    {u"ZELCCSetMainWindow", kSetMainWindow, 1, 1},
};

constexpr DWORD kInformationSize = 2460;
constexpr DWORD kMessageArea = 65536;
constexpr DWORD kGetIdTimeoutMs = 5000;

std::mutex g_lock;
ZELHeapRecycleSettings g_recycle{0, -1, 0x8000, -1};
std::string g_instanceKey;  // the handle table's key of this process's own id, while held

std::string Text(DISPPARAMS* params, UINT index) {
  return ZELArgumentText(params, index);
}

LONG Int(DISPPARAMS* params, UINT index) {
  VARIANT* value = ZELArgument(params, index);
  return value ? VariantToInt(*value) : 0;
}

// The instance record behind a handle argument, with the handle's record holding it alive.
struct InstanceHandle {
  LockedPtr<ZELHandleRecord> record;
  ZELInstanceIdRecord* instance = nullptr;
  std::string key;
};

bool InstanceFromArgument(DISPPARAMS* params, UINT index, InstanceHandle* out) {
  CZELDispatchEx* handle = ZELVariantToDispatchEx(ZELArgument(params, index));
  if (!handle || !ZELDispatchIsClass(handle, u"ZELHandle") || !handle->userData) return false;
  out->key = static_cast<const char*>(handle->userData);
  out->record = ZELHandleFromKey(out->key.c_str());
  if (!out->record.IsSet() || out->record->kind != ZELHANDLE_INSTANCE) return false;
  out->instance = static_cast<ZELInstanceIdRecord*>(out->record->object);
  return out->instance != nullptr;
}

CZELDispatchEx* NewInstanceHandle(CZELDispatchEx* object, const std::string& title, HWND target, bool ownsName,
                                  std::string* key) {
  LockedPtr<ZELInstanceIdRecord> instance;
  ZELInstanceIdRecord* record = instance.InitNew();
  record->title = title;
  record->target = target;
  record->ownsName = ownsName;
  const DWORD owner = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(object->owner));
  CZELDispatchEx* handle = ZELHandleCreate<ZELInstanceIdRecord>(owner, instance, nullptr);
  if (key && handle && handle->userData) *key = static_cast<const char*>(handle->userData);
  return handle;
}

void PushHandle(JSARRAY* codes, CZELDispatchEx* handle) {
  JSArrayPushDispatch(codes, static_cast<IDispatch*>(static_cast<IDispatchEx*>(handle)));
  handle->Release();
}

void CreateID(CZELDispatchEx* object, DISPPARAMS* params, JSARRAY* codes) {
  const std::string name = Text(params, 0);
  const std::string title = ZELFormatInstanceNameText(name.c_str());
  if (ZELCCInstanceNameHeld()) return;
  if (!ZELCCRegisterInstanceName(GetZELMainWindow(), name.c_str())) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
      ZELTrace("ZELCCCreateId: [ALREADY EXISTE] - ZELCCID: \"%s\"", title.c_str());
      ZELSetResultCode(codes, ZELERROR_ALREADYEXISTS);
    } else {
      ZELTrace("ZELCCCreateId: [FAILED] - ZELCCID: \"%s\", Error: %d", title.c_str(), static_cast<int>(error));
    }
    return;
  }
  std::string key;
  CZELDispatchEx* handle = NewInstanceHandle(object, title, GetZELMainWindow(), true, &key);
  {
    // The table keeps the record as long as the id is held, whatever script does with the handle.
    std::lock_guard<std::mutex> hold(g_lock);
    g_instanceKey = key;
    ZELHandleTableLookup(1, nullptr, ZELHandleFromKey(key.c_str()));
  }
  ZELSetResultCode(codes, ZELERROR_NOERROR);
  PushHandle(codes, handle);
  ZELTrace("ZELCCCreateId: [OK] - ZELCCID: \"%s\"", title.c_str());
}

LONG CloseID(DISPPARAMS* params) {
  InstanceHandle h;
  if (!InstanceFromArgument(params, 0, &h)) {
    ZELTrace("ZELCCCloseId: [INVALID]");
    return ZELERROR_GENERALFAILURE;
  }
  ZELTrace("ZELCCCloseId: [CLOSED] - ZELCCID: \"%s\"", h.instance->title.c_str());
  // Only the handle of this process's own id gives the id up; a handle of another instance
  // closes nothing of ours.
  if (h.instance->ownsName) {
    ZELCCReleaseInstanceName(GetZELMainWindow());
    h.instance->ownsName = false;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_instanceKey == h.key) {
      ZELHandleTableLookup(-1, nullptr, h.record);
      g_instanceKey.clear();
    }
  }
  return ZELERROR_NOERROR;
}

std::string Field(const char* area, size_t offset, size_t size) {
  return std::string(area + offset, strnlen(area + offset, size));
}

DWORD Word(const char* area, size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, area + offset, sizeof value);
  return value;
}

void GetID(CZELDispatchEx* object, DISPPARAMS* params, JSARRAY* codes) {
  const std::string name = Text(params, 0);
  const std::string title = ZELFormatInstanceNameText(name.c_str());
  HWND found = FindWindowExA(nullptr, nullptr, "ZELCC Main Window", title.c_str());
  if (!found) {
    ZELTrace("ZELCCGetId: [FAILED] - ZELCCID: \"%s\"", title.c_str());
    return;
  }
  ZELTrace("ZELCCGetId: [FOUND] - ZELCCID: \"%s\"", title.c_str());
  ZELSetResultCode(codes, ZELERROR_NOERROR);
  PushHandle(codes, NewInstanceHandle(object, title, found, false, nullptr));
  std::vector<char> area(kInformationSize + 1, 0);
  ZELCCInstanceHeader* reply = ZELCCInstanceSendCommand(title.c_str(), kInformationSize, found, ZELCCMC_GETINFO,
                                                        area.data(), kGetIdTimeoutMs, ZELCCSIF_WAIT);
  if (!reply) return;
  ZELTrace("ZELCCGetId: [GOT INFO] - ZELCCID: \"%s\", Result: %08X", title.c_str(),
           static_cast<unsigned>(reply->returnCode));
  if (reply->returnCode == 0) {
    const char* a = area.data();
    JSArrayPushUInt(codes, Word(a, 0));
    JSArrayPushString(codes, Field(a, 4, 1025).c_str());
    JSArrayPushString(codes, Field(a, 1029, 513).c_str());
    JSArrayPushString(codes, Field(a, 1542, 514).c_str());
    JSArrayPushUInt(codes, Word(a, 2056));
    JSArrayPushUInt(codes, Word(a, 2060));
    JSArrayPushUInt(codes, Word(a, 2064));
    JSArrayPushString(codes, Field(a, 2068, 65).c_str());
    JSArrayPushString(codes, Field(a, 2133, 261).c_str());
    JSArrayPushString(codes, Field(a, 2394, 66).c_str());
  }
  HeapFreeExt(reply);
}

void SendCommand(DISPPARAMS* params, JSARRAY* codes) {
  InstanceHandle h;
  if (!InstanceFromArgument(params, 0, &h)) {
    ZELTrace("ZELCCSendMessage: [INVALID] Command Handle");
    return;
  }
  const LONG command = Int(params, 1);
  if (command < 0) {
    ZELTrace("ZELCCSendMessage: [INVALID] Command Id");
    return;
  }
  const std::string message = Text(params, 2);
  const LONG timeout = Int(params, 3);
  const DWORD method = static_cast<DWORD>(Int(params, 4));
  // The whole area carries the message out and the reply back; a longer message is cut to it.
  std::vector<char> area(kMessageArea + 1, 0);
  std::memcpy(area.data(), message.data(), std::min<size_t>(message.size(), kMessageArea));
  ZELCCInstanceHeader* reply = ZELCCInstanceSendCommand(h.instance->title.c_str(), kMessageArea, h.instance->target,
                                                        command, area.data(), static_cast<DWORD>(timeout), method);
  const char* title = h.instance->title.c_str();
  if (!reply || reply->state != ZELCCMR_STATE_DONE) {
    ZELTrace("ZELCCSendMessage: [FAILED] - ZELCCID: \"%s\", Id: %08X, Msg: \"%s\", Timeout: %d, Method: %08X", title,
             static_cast<unsigned>(command), message.c_str(), static_cast<int>(timeout), static_cast<unsigned>(method));
    HeapFreeExt(reply);
    return;
  }
  ZELSetResultCode(codes, ZELERROR_NOERROR);
  if (area[0]) {
    JSArrayPushString(codes, area.data());
    ZELTrace(
        "ZELCCSendMessage: [OK] - ZELCCID: \"%s\", Id: %08X, Msg: \"%s\", Timeout: %d, Method: %08X - Result: \"%s\"",
        title, static_cast<unsigned>(command), message.c_str(), static_cast<int>(timeout),
        static_cast<unsigned>(method), area.data());
  } else {
    JSArrayPushUInt(codes, reply->returnCode);
    ZELTrace(
        "ZELCCSendMessage: [OK] - ZELCCID: \"%s\", Id: %08X, Msg: \"%s\", Timeout: %d, Method: %08X - Result: %08X",
        title, static_cast<unsigned>(command), message.c_str(), static_cast<int>(timeout),
        static_cast<unsigned>(method), static_cast<unsigned>(reply->returnCode));
  }
  HeapFreeExt(reply);
}

void RestartRecycleTimer(LONG interval) {
  HWND main = GetZELMainWindow();
  if (!main) return;
  if (interval > 0)
    ZELSetW32Timer(main, kZELRecycleTimer, static_cast<UINT>(interval), nullptr, nullptr);
  else
    KillW32Timer(kZELRecycleTimer, main);
}

LONG VFSMount(DISPPARAMS* params) {
  char* path = ZELVariantToPath(ZELArgument(params, 0));
  const std::string package = path ? path : "";
  HeapFreeExt(path);
  if (package.empty() || !FileExistsExt(package.c_str())) return ZELERROR_NOTFOUND;
  const std::string base = Text(params, 1);
  ZELPACKAGE* record = ZELPackageOpen(package.c_str(), nullptr, nullptr, 0);
  if (!record) return ZELERROR_GENERALFAILURE;
  return ZELPackageExtractToFolder(record, base.empty() ? nullptr : base.c_str(), static_cast<DWORD>(Int(params, 2)))
             ? ZELERROR_NOERROR
             : ZELERROR_GENERALFAILURE;
}

// The functions that answer a code or a value; -1 for the array functions.
bool AnswersArray(DISPID id) {
  return id == kCreateID || id == kGetID || id == kSendMessage;
}

}  // namespace

ZELHeapRecycleSettings ZELGetHeapRecycleSettings() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_recycle;
}

HRESULT ZELCCInvokeApplication(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) {
    if (object->callState == ZELCALL_CREATE) {
      for (const ZELTableRow& row : kRows) ZELDispatchAddMember(row.name, object, row.id, ZELMEMBER_METHOD);
    }
    return S_OK;
  }
  const ZELTableRow* row = ZELFindTableRow(kRows, id);
  if (!row || !(flags & DISPATCH_METHOD) || !ZELGetBaseContainer(object->owner)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ZELArgumentCount(params);
  if (count < row->minArgs || count > row->maxArgs) return DISP_E_BADPARAMCOUNT;
  if (result) VariantInit(result);

  if (AnswersArray(id)) {
    JSARRAY codes;
    JSArrayInit(&codes);
    JSArrayPushUInt(&codes, ZELERROR_GENERALFAILURE);
    if (id == kCreateID) CreateID(object, params, &codes);
    if (id == kGetID) GetID(object, params, &codes);
    if (id == kSendMessage) SendCommand(params, &codes);
    if (result) JSArrayToSafeArrayOut(result, &codes);
    JSArrayDestroy(&codes);
    return S_OK;
  }

  LONG code = ZELERROR_NOERROR;
  switch (id) {
    case kSetApplicationAsReady:
      LogApplicationInitialized(ZELGetLoaderDescriptor()->name, ZELSecondsSinceStart());
      return S_OK;
    case kGetMode:
      break;
    case kBroadcastNotification:
      PostMessageA(HWND_BROADCAST, CMSG_ZELCCNOTIFY_SYSTEMBROADCAST, static_cast<WPARAM>(Int(params, 0)),
                   static_cast<LPARAM>(Int(params, 1)));
      break;
    case kCloseID:
      code = CloseID(params);
      break;
    case kExit:
      ZELSetExitCode(static_cast<DWORD>(Int(params, 0)));
      ZELCCExitProcess();
    case kSetExitCode:
      ZELSetExitCode(static_cast<DWORD>(Int(params, 0)));
      break;
    case kVFSMount:
      code = VFSMount(params);
      break;
    case kGetVFSBasePath:
      if (result) VariantFromAnsi(result, ZELVFSRoot());
      return S_OK;
    case kEnableHeapRecycle: {
      VARIANT* value = ZELArgument(params, 0);
      std::lock_guard<std::mutex> hold(g_lock);
      g_recycle.enabled = value && VariantToBool(*value) ? 1 : 0;
      break;
    }
    case kHeapRecycle:
      break;
    case kSetHeapRecycleInfo: {
      const LONG maximum = Int(params, 0);
      LONG interval = Int(params, 1);
      if (interval > 0 && interval < 1000) interval = 1000;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        g_recycle.maxUsage = maximum > 0 ? maximum * 1024 : -1;
        g_recycle.interval = interval;
      }
      ZELSetRecycleInterval(interval > 0 ? interval : -1);
      RestartRecycleTimer(interval);
      break;
    }
    case kSetHeapRecycleUnitMaxUsage: {
      const LONG maximum = Int(params, 0);
      LONG interval;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        g_recycle.maxUsage = -1;
        g_recycle.maxPerContainer = maximum > 0 ? maximum * 1024 : 0x8000;
        interval = g_recycle.interval;
      }
      RestartRecycleTimer(interval);
      break;
    }
    case kSetMainWindow: {
      ZELContainerPtr container;
      VARIANT* value = ZELArgument(params, 0);
      if (value) ZELBaseContainerFromVariant(&container, *value);
      ZELSetMainContainerWindow(container.IsSet() ? container->window : nullptr);
      break;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  if (result) VariantFromInt(result, code);
  return S_OK;
}
