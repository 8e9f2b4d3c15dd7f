/*
 * Gives scripts their application-level functions: instance ids and messages between instances,
 * package and manifest embedding, folder mounts, heap recycling settings and process exit.
 * ZELCCInvokeApplication registers the names from kRows when the object is created, and afterwards
 * checks each call against that table before dispatching it by id. Five functions answer an array
 * that starts with a result code; the others answer through the switch, mostly with a plain code.
 * The recycle settings and the key of this process's own instance handle are shared state under
 * g_lock. CreateID and CloseID must stay balanced, since one adds the table reference that the
 * other drops.
 */
#include "script/application.h"

#include <platform/windowing.h>

#include <platform/process.h>
#include <platform/resources.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/appstate.h"
#include "base/args.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/listvalues.h"
#include "base/lockedlist.h"
#include "base/messages.h"
#include "base/processes.h"
#include "base/startup.h"
#include "base/timers.h"
#include "base/variants.h"
#include "browser/handles.h"
#include "browser/hostrecords.h"
#include "browser/ibcobject.h"
#include "browser/settings.h"
#include "package/descriptors.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "script/arguments_internal.h"
#include "script/inifile.h"

// What an instance handle stands for: the instance title and the main window it was made for.
struct ZELInstanceIdRecord {
  // Holds the text from ZELFormatInstanceNameText, not the name the script passed. It is the same
  // text that GetID searches for as a window title.
  std::string title;
  HWND target = nullptr;
  // Set only by CreateID. A handle from GetID has it false even when the window it found is our
  // own, so closing that handle does not give up the name.
  bool ownsName = false;  // the handle of this process's own id
};

template <>
struct ZELHandleKindOf<ZELInstanceIdRecord> {
  // Ties the record type to the kind that InstanceFromArgument checks before it casts the untyped
  // object pointer back.
  static constexpr DWORD value = ZELHANDLE_INSTANCE;
};

namespace {

// Each id links a row of kRows with a branch in ZELCCInvokeApplication. A new function needs all
// three, and one that answers an array also needs an entry in AnswersArray.
enum : DISPID {
  kSetApplicationAsReady = 999,
  kIsIEAtLeastVersion = 1002,
  kGetMode = 1001,
  kDebugBreak = 1079,
  kBroadcastSystemChange = 1080,
  kGetMachineID = 1014,
  kGetInfo = 1034,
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
  kEmbedPackage = 1010,
  kEmbedManifest = 1026,
  kChangeIcon = 1017,
  kRegisterSafeURL = 1043,
  kSetMainWindow = 1044,
  kRegisterFSProtocol = 15905,
  kRegisterToSystemFirewall = 15906,
  kNetworkAddConnection = 10617,
  kVFSMount = 5424,
  kGetVFSBasePath = 5425,
};

// In registration order.
constexpr ZELTableRow kRows[] = {
    {u"ZELSetApplicationAsReady", kSetApplicationAsReady, 0, 0},
    {u"IsIEAtLeastVersion", kIsIEAtLeastVersion, 1, 1},
    {u"ZELCCGetMode", kGetMode, 0, 0},
    {u"ZELCCDebugBreak", kDebugBreak, 0, 0},
    {u"ZELCCBroadcastSystemChange", kBroadcastSystemChange, 0, 0},
    {u"ZELCCBroadcastNotification", kBroadcastNotification, 2, 2},
    {u"ZELCCGetMachineID", kGetMachineID, 0, 0},
    {u"ZELCCGetInfo", kGetInfo, 1, 1},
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
    {u"ZELCCEmbedPackage", kEmbedPackage, 3, 3},
    {u"ZELCCEmbedManifest", kEmbedManifest, 3, 3},
    {u"ZELCCChangeIcon", kChangeIcon, 2, 2},
    {u"ZELCCRegisterSafeURL", kRegisterSafeURL, 2, 2},
    {u"ZELCCSetMainWindow", kSetMainWindow, 1, 1},
    {u"ZELCCRegisterFSProtocol", kRegisterFSProtocol, 3, 3},
    {u"ZELCCRegisterToSystemFirewall", kRegisterToSystemFirewall, 3, 3},
    {u"ZELCCNetworkAddConnection", kNetworkAddConnection, 5, 5},
};
// Stops the build when a row is added or dropped without this count being changed on purpose.
static_assert(sizeof kRows / sizeof kRows[0] == 28);

constexpr UINT kSettingChange = 0x001A;  // WM_SETTINGCHANGE
// Must equal the end of the last field that GetID reads: offset 2394 plus 66 bytes is 2460.
constexpr DWORD kInformationSize = 2460;
// Counts the bytes of message or reply. The buffer is allocated one byte larger so that text
// filling the whole area still ends in a zero.
constexpr DWORD kMessageArea = 65536;
constexpr DWORD kGetIdTimeoutMs = 5000;

// Guards g_recycle and g_instanceKey. It is not recursive, so code that holds it must not reach
// ZELGetHeapRecycleSettings.
std::mutex g_lock;
ZELHeapRecycleSettings g_recycle{0, -1, 0x8000, -1};
std::string g_instanceKey;  // the handle table's key of this process's own id, while held

std::string Text(DISPPARAMS* params, UINT index) {
  return ZELArgumentText(params, index);
}

// The instance record behind a handle argument, with the handle's record holding it alive.
struct InstanceHandle {
  // Must outlive each use of instance, which is a bare pointer into the object this record refers
  // to.
  LockedPtr<ZELHandleRecord> record;
  ZELInstanceIdRecord* instance = nullptr;
  std::string key;
};

// Goes from the script's handle object to its key, from the key to the table record, and from
// there to the instance. False means that the argument is no handle, that its key is no longer in
// the table or that the handle is of another kind. The out fields may be partly filled by then, so
// they count only after true.
bool InstanceFromArgument(DISPPARAMS* params, UINT index, InstanceHandle* out) {
  CZELDispatchEx* handle = ZELVariantToDispatchEx(ZELArgument(params, index));
  if (!handle || !ZELDispatchIsClass(handle, u"ZELHandle") || !handle->userData) return false;
  out->key = static_cast<const char*>(handle->userData);
  out->record = ZELHandleFromKey(out->key.c_str());
  // The kind has to be checked before the cast below, because object carries no type of its own.
  if (!out->record.IsSet() || out->record->kind != ZELHANDLE_INSTANCE) return false;
  out->instance = static_cast<ZELInstanceIdRecord*>(out->record->object);
  return out->instance != nullptr;
}

// Wraps a new instance record in a script handle. The key is written only when the caller asks for
// it and the handle has one; CreateID needs it to find the table record again, GetID does not.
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
  // Gives up the caller's reference once the array has been given the handle, so the caller must
  // not use the handle after PushHandle.
  handle->Release();
}

// Claims an instance name for this process and answers a handle to it. The array already holds the
// general failure code, so an early return reports failure without setting anything. A process
// holds one name at a time: a second call fails until CloseID has released the first.
void CreateID(CZELDispatchEx* object, DISPPARAMS* params, JSARRAY* codes) {
  const std::string name = Text(params, 0);
  const std::string title = ZELFormatInstanceNameText(name.c_str());
  if (ZELCCInstanceNameHeld()) return;
  if (!ZELCCRegisterInstanceName(GetZELMainWindow(), name.c_str())) {
    // Read at once, because the trace calls below could change the thread's last error.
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
    // Adds one reference to the table record; CloseID takes it back with -1. The key is stored
    // under the same lock, so that CloseID can tell which record the extra reference belongs to.
    ZELHandleTableLookup(1, nullptr, ZELHandleFromKey(key.c_str()));
  }
  ZELSetResultCode(codes, ZELERROR_NOERROR);
  PushHandle(codes, handle);
  ZELTrace("ZELCCCreateId: [OK] - ZELCCID: \"%s\"", title.c_str());
}

// Accepts handles from both CreateID and GetID. Closing one from GetID reports success and changes
// nothing.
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
    // Cleared so that closing the same handle a second time does not release a name claimed since
    // then.
    h.instance->ownsName = false;
    std::lock_guard<std::mutex> hold(g_lock);
    // The reference is dropped only if this handle is the one CreateID stored, and the key is
    // cleared with it, so it cannot be dropped twice. The record in h keeps the instance alive
    // until the function returns.
    if (g_instanceKey == h.key) {
      ZELHandleTableLookup(-1, nullptr, h.record);
      g_instanceKey.clear();
    }
  }
  return ZELERROR_NOERROR;
}

// Reads a text field of fixed width. It ends at the first zero or at the field's width, so a field
// without a terminator does not run on into the next one.
std::string Field(const char* area, size_t offset, size_t size) {
  return std::string(area + offset, strnlen(area + offset, size));
}

DWORD Word(const char* area, size_t offset) {
  DWORD value = 0;
  // Copied bytewise, since a char buffer may not be read through a DWORD pointer.
  std::memcpy(&value, area + offset, sizeof value);
  return value;
}

// Finds another instance by its window title, then asks it for details. Success and the handle are
// pushed before the question is sent, so an instance that gives no reply or reports an error still
// yields these two items. A full answer has twelve: the code, the handle and ten details.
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
  // Waits up to 5000 ms for the other instance, which fills area with its details.
  ZELCCInstanceHeader* reply = ZELCCInstanceSendCommand(title.c_str(), kInformationSize, found, ZELCCMC_GETINFO,
                                                        area.data(), kGetIdTimeoutMs, ZELCCSIF_WAIT);
  if (!reply) return;
  ZELTrace("ZELCCGetId: [GOT INFO] - ZELCCID: \"%s\", Result: %08X", title.c_str(),
           static_cast<unsigned>(reply->returnCode));
  // The fields lie end to end, each offset being the previous one plus its width: 4 + 1025 = 1029,
  // 1029 + 513 = 1542, 1542 + 514 = 2056. A changed width therefore moves every later offset and
  // kInformationSize too.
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

// Sends a numbered command with a text to the instance behind a handle. Each refusal returns
// before anything is sent and leaves the failure code in the array.
void SendCommand(DISPPARAMS* params, JSARRAY* codes) {
  InstanceHandle h;
  if (!InstanceFromArgument(params, 0, &h)) {
    ZELTrace("ZELCCSendMessage: [INVALID] Command Handle");
    return;
  }
  const LONG command = ZELArgumentInt(params, 1);
  if (command < 0) {
    ZELTrace("ZELCCSendMessage: [INVALID] Command Id");
    return;
  }
  const std::string message = Text(params, 2);
  const LONG timeout = ZELArgumentInt(params, 3);
  const DWORD method = static_cast<DWORD>(ZELArgumentInt(params, 4));
  // The whole area carries the message out and the reply back; a longer message is refused rather
  // than cut, so the other instance never acts on half a command.
  if (message.size() > kMessageArea) {
    ZELTrace("ZELCCSendMessage: [FAILED] - ZELCCID: \"%s\", Id: %08X, Msg: %u bytes, over the %u the area holds",
             h.instance->title.c_str(), static_cast<unsigned>(command), static_cast<unsigned>(message.size()),
             static_cast<unsigned>(kMessageArea));
    return;
  }
  std::vector<char> area(kMessageArea + 1, 0);
  // A message of exactly 65536 bytes still fits, because the extra byte of area remains as its
  // terminator.
  std::memcpy(area.data(), message.data(), message.size());
  ZELCCInstanceHeader* reply = ZELCCInstanceSendCommand(h.instance->title.c_str(), kMessageArea, h.instance->target,
                                                        command, area.data(), static_cast<DWORD>(timeout), method);
  const char* title = h.instance->title.c_str();
  // A reply block alone is not success: its state must also say that the command was completed.
  if (!reply || reply->state != ZELCCMR_STATE_DONE) {
    ZELTrace("ZELCCSendMessage: [FAILED] - ZELCCID: \"%s\", Id: %08X, Msg: \"%s\", Timeout: %d, Method: %08X", title,
             static_cast<unsigned>(command), message.c_str(), static_cast<int>(timeout), static_cast<unsigned>(method));
    HeapFreeExt(reply);
    return;
  }
  ZELSetResultCode(codes, ZELERROR_NOERROR);
  // The answer has one of two forms. Text in the area wins; only when it is empty does the script
  // get the numeric return code instead.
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

// Applies a changed interval at once. Zero or a negative interval stops the timer, and without a
// main window there is nothing to attach it to.
void RestartRecycleTimer(LONG interval) {
  HWND main = GetZELMainWindow();
  if (!main) return;
  if (interval > 0)
    ZELSetW32Timer(main, kZELRecycleTimer, static_cast<UINT>(interval), nullptr, nullptr);
  else
    KillW32Timer(kZELRecycleTimer, main);
}

// Loads a package file's entries into the virtual file system. A missing file gets its own code,
// so a script can tell it from a package that could not be opened or extracted.
LONG VFSMount(DISPPARAMS* params) {
  char* path = ZELVariantToFilePath(ZELArgument(params, 0));
  const std::string package = path ? path : "";
  HeapFreeExt(path);
  if (package.empty() || !FileExistsExt(package.c_str())) return ZELERROR_NOTFOUND;
  const std::string base = Text(params, 1);
  // The body is read as a stream while its entries go into memory: it is never held whole.
  ZELPACKAGE* record = ZELPackageOpenForExtraction(package.c_str(), nullptr, nullptr, 0);
  if (!record) return ZELERROR_GENERALFAILURE;
  // An empty base is passed on as null, so to the extraction it is the same as no base at all.
  const BOOL mounted = ZELPackageExtractToFolder(record, base.empty() ? nullptr : base.c_str(),
                                                 static_cast<DWORD>(ZELArgumentInt(params, 2)));
  // A package added beside the mounted one (or refused) is nobody's: its entries are in memory.
  if (record != ZELGetProcessPackage()) ZELPackageRecordDelete(record);
  return mounted ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

// A debugger is attached when the kernel names a tracer of this process.
bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix is ten characters long and strtol skips the tab behind it: "TracerPid:" followed
    // by 0 gives false, by 4211 gives true. If the status file cannot be read, the answer is false
    // as well.
    if (line.compare(0, 10, "TracerPid:") == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
}

LONG DebugBreakHere() {
  // Without a debugger the break would end the program: only a debugger gets it.
  if (DebuggerAttached()) {
    raise(SIGTRAP);
  } else {
    ZELTrace("ZELCCDebugBreak: no debugger is attached; the break is skipped");
  }
  return ZELERROR_NOERROR;
}

// The version keys of an executable's "IDR_ZELCCVERSION" resource, in the order they are answered.
constexpr const char* kVersionKeys[] = {"ZELCC:Version",   "ZELCC:Release",    "ZELCC:Build",
                                        "ZELCC:BuildDay",  "ZELCC:BuildMonth", "ZELCC:BuildYear",
                                        "ZELCC:BuildHour", "ZELCC:BuildMinute", "ZELCC:BuildSecond"};

// Answers the version numbers stored in another executable. The code turns to success once the
// resource text has been parsed, even if none of the keys is found in it.
void GetInfo(DISPPARAMS* params, JSARRAY* codes) {
  HeapBlockPtr<char> path(ZELVariantToFilePath(ZELArgument(params, 0)));
  if (!path || !*path || !FileExistsExt(path.get())) return;
  // Mapped as data only: none of the file's code runs and its imports are not loaded.
  HMODULE module = LoadLibraryExA(path.get(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return;
  std::string text;
  if (HRSRC found = FindResourceA(module, "IDR_ZELCCVERSION", "ZELCCVERSION")) {
    const DWORD size = SizeofResource(module, found);
    const void* bytes = LockResource(LoadResource(module, found));
    // Copied before FreeLibrary, which takes the resource memory away. The length is bounded by
    // the resource size, since the text need not end in a zero.
    if (bytes && size) text.assign(static_cast<const char*>(bytes), strnlen(static_cast<const char*>(bytes), size));
  }
  FreeLibrary(module);
  if (text.empty()) return;
  LockedList* entries = ParseIniText(text.c_str(), FALSE, FALSE);
  if (!entries) return;
  ZELSetResultCode(codes, ZELERROR_NOERROR);
  for (const char* key : kVersionKeys) {
    const LONG at = LockedListFindSortedText(key, entries, FALSE, 0);
    // A key that is missing or has no value adds nothing to the array, so the numbers after it
    // move up one place.
    if (at < 0) continue;
    const auto* value = reinterpret_cast<const char*>(LockedListGetItemValue(entries, at));
    // Base 10 is given explicitly, so "08" is read as 8 and not as a faulty octal number.
    if (value && *value) JSArrayPushInt(codes, static_cast<LONG>(std::strtol(value, nullptr, 10)));
  }
  LLDelete(entries);
}

void GetMachineID(JSARRAY* codes) {
  std::string id;
  if (!ZELFormatMachineID(&id)) return;
  ZELSetResultCode(codes, ZELERROR_NOERROR);
  JSArrayPushString(codes, id.c_str());
}

// An argument that yields no path becomes an empty string, which the embedding functions and
// ChangeIcon test for and refuse.
std::string PathArgument(DISPPARAMS* params, UINT index) {
  HeapBlockPtr<char> path(ZELVariantToFilePath(ZELArgument(params, index)));
  return path ? std::string(path.get()) : std::string();
}

// The running program's signature (its payload password included) when it carries one, else a
// block around the descriptor it runs with.
void CurrentSignature(ZELSignatureBlock* block) {
  std::memset(block, 0, sizeof *block);
  char program[MAX_PATH + 1] = {};
  if (GetModuleFileNameA(nullptr, program, MAX_PATH) && ZELCCGetSignature(program, block, nullptr, nullptr)) return;
  // Cleared again, because the failed read may have left part of a signature behind.
  std::memset(block, 0, sizeof *block);
  std::memcpy(&block->descriptor, ZELGetLoaderDescriptor(), sizeof block->descriptor);
}

LONG EmbedPackage(DISPPARAMS* params) {
  const std::string executable = PathArgument(params, 0);
  const std::string package = PathArgument(params, 1);
  if (executable.empty() || package.empty()) return ZELERROR_GENERALFAILURE;
  auto block = std::make_unique<ZELSignatureBlock>();
  CurrentSignature(block.get());
  const BOOL signedCopy =
      ZELCCSign(executable.c_str(), nullptr, block.get(), package.c_str(), 0,
                static_cast<DWORD>(ZELArgumentInt(params, 2)) & (ZELSIGN_COPY_RUNNING | ZELSIGN_INHERIT));
  // The block can hold the payload password, so it is wiped on success and failure alike before
  // its memory is released. Unlike a plain memset, explicit_bzero is not optimised away.
  explicit_bzero(block.get(), sizeof *block);
  return signedCopy ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

// The third argument decides how the second is read: true makes it the path of a manifest file,
// anything else the manifest text itself.
LONG EmbedManifest(DISPPARAMS* params) {
  const std::string executable = PathArgument(params, 0);
  VARIANT* fromFile = ZELArgument(params, 2);
  if (executable.empty()) return ZELERROR_GENERALFAILURE;
  std::string manifest;
  if (fromFile && VariantToBool(*fromFile)) {
    const std::string source = PathArgument(params, 1);
    BYTE* buffer = nullptr;
    LONG length = 0;
    if (source.empty() || !ReadFileToBuffer(source.c_str(), &buffer, &length) || length < 0) {
      HeapFreeExt(buffer);
      return ZELERROR_GENERALFAILURE;
    }
    char* text = reinterpret_cast<char*>(buffer);
    DWORD size = static_cast<DWORD>(length);
    // Takes pointer and size by address and may change both. From here on text is the block in
    // use, so it is text and not buffer that gets freed.
    DecodeTextBOM(&text, &size);
    manifest.assign(text, strnlen(text, size));
    HeapFreeExt(text);
  } else {
    manifest = Text(params, 1);
  }
  return ZELCCEmbedManifest(executable.c_str(), manifest.c_str(), static_cast<DWORD>(manifest.size()))
             ? ZELERROR_NOERROR
             : ZELERROR_GENERALFAILURE;
}

LONG ChangeIcon(DISPPARAMS* params) {
  const std::string executable = PathArgument(params, 0);
  const std::string source = PathArgument(params, 1);
  if (executable.empty() || source.empty()) return ZELERROR_GENERALFAILURE;
  // The script names the executable first, but ZELSetMainIcon takes the icon source first.
  return ZELSetMainIcon(source.c_str(), executable.c_str()) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

void RegisterSafeURL(DISPPARAMS* params) {
  // Macros are expanded, but the text is not made a path: it is compared as the page wrote it.
  const std::string url = ExpandMacrosText(Text(params, 0));
  VARIANT* add = ZELArgument(params, 1);
  // An empty URL changes nothing, and the script is still answered with success.
  if (url.empty()) return;
  if (add && VariantToBool(*add)) {
    ZELVFSAllowPath(url.c_str());
  } else {
    ZELVFSDisallowPath(url.c_str());
  }
}

// Mounts a host folder under a root name; false when it cannot (the caller answers an unknown member).
bool RegisterFSProtocol(DISPPARAMS* params) {
  const std::string name = Text(params, 0);
  if (name.empty()) return false;
  char expanded[MAX_PATH + 1] = {};
  const std::string folder = Text(params, 1);
  const DWORD length = ExpandEnvironmentStringsA(folder.c_str(), expanded, MAX_PATH);
  // The call returns the length it needs, terminator included. Zero is a failure and more than
  // MAX_PATH means that the folder was not fully expanded, so neither may be mounted.
  if (length == 0 || length > MAX_PATH) return false;
  std::string path = expanded;
  ZELResolveRootPath(&path, FALSE);
  VARIANT* keepScheme = ZELArgument(params, 2);
  return ZELVFSMount(path.c_str(), name.c_str(), keepScheme && VariantToBool(*keepScheme)) != FALSE;
}

// There is no network-drive provider here: every connection is refused with the system's answer
// for an unsupported request, and the password never reaches the log.
ULONG NetworkAddConnection(DISPPARAMS* params) {
  const std::string local = PathArgument(params, 0);
  const std::string remote = Text(params, 1);
  ZELTrace("ZELCCNetworkAddConnection: network drives are not supported here; \"%s\" not connected to \"%s\"",
           remote.c_str(), local.c_str());
  return ERROR_NOT_SUPPORTED;
}

// The functions that answer a code or a value; -1 for the array functions.
bool AnswersArray(DISPID id) {
  return id == kCreateID || id == kGetID || id == kSendMessage || id == kGetMachineID || id == kGetInfo;
}

}  // namespace

// Returns a copy taken under the lock, so a reader never sees one setting from before a change and
// another from after it.
ZELHeapRecycleSettings ZELGetHeapRecycleSettings() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_recycle;
}

// Serves both the object's life cycle and the script's calls. While the object is being created or
// destroyed no function runs; only a plain create call adds the members. After that, a call has to
// pass the table check before result is touched. result may be null, so each write to it is
// guarded.
HRESULT ZELCCInvokeApplication(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) {
    if (object->callState == ZELCALL_CREATE) {
      for (const ZELTableRow& row : kRows) ZELDispatchAddMember(row.name, object, row.id, ZELMEMBER_METHOD);
    }
    return S_OK;
  }
  // (the result stays as the caller gave it)
  if (const HRESULT checked = ZELCheckTableCall(kRows, object, id, flags, params, nullptr); checked != S_OK)
    return checked;
  if (result) VariantInit(result);

  if (AnswersArray(id)) {
    JSARRAY codes;
    JSArrayInit(&codes);
    // Failure is the starting code, and the helpers replace it only once they have succeeded. A
    // helper that returns early therefore needs no error handling of its own.
    JSArrayPushUInt(&codes, ZELERROR_GENERALFAILURE);
    if (id == kCreateID) CreateID(object, params, &codes);
    if (id == kGetID) GetID(object, params, &codes);
    if (id == kSendMessage) SendCommand(params, &codes);
    if (id == kGetMachineID) GetMachineID(&codes);
    if (id == kGetInfo) GetInfo(params, &codes);
    if (result) JSArrayToSafeArrayOut(result, &codes);
    JSArrayDestroy(&codes);
    return S_OK;
  }

  // Cases that break answer this code at the end. Cases with another kind of answer fill result
  // themselves and return.
  LONG code = ZELERROR_NOERROR;
  switch (id) {
    case kSetApplicationAsReady:
      LogApplicationInitialized(ZELGetLoaderDescriptor()->name, ZELSecondsSinceStart());
      return S_OK;
    case kGetMode:
      break;
    case kIsIEAtLeastVersion:
      if (result) VariantFromBool(result, ZELGetBrowserVersion() >= ZELArgumentInt(params, 0) ? TRUE : FALSE);
      return S_OK;
    case kDebugBreak:
      code = DebugBreakHere();
      break;
    case kBroadcastSystemChange:
      // Sent, not posted: the call comes back only after the top-level windows have handled the
      // message. The notification broadcast further down is posted and does not wait.
      SendMessageA(HWND_BROADCAST, kSettingChange, 0, 0);
      break;
    case kEmbedPackage:
      code = EmbedPackage(params);
      break;
    case kEmbedManifest:
      code = EmbedManifest(params);
      break;
    case kChangeIcon:
      code = ChangeIcon(params);
      break;
    case kRegisterSafeURL:
      RegisterSafeURL(params);
      break;
    case kRegisterFSProtocol:
      // A refused mount is reported as an unknown member, not as a result code, so the script sees
      // a failed call. The firewall case does the same.
      if (!RegisterFSProtocol(params)) return DISP_E_MEMBERNOTFOUND;
      break;
    case kRegisterToSystemFirewall: {
      const std::string image = PathArgument(params, 0);
      const std::string rule = Text(params, 1);
      VARIANT* add = ZELArgument(params, 2);
      if (!FirewallAuthorizeApplication(image.c_str(), rule.c_str(), add && VariantToBool(*add)))
        return DISP_E_MEMBERNOTFOUND;
      break;
    }
    case kNetworkAddConnection:
      if (result) VariantFromUInt(result, NetworkAddConnection(params));
      return S_OK;
    case kBroadcastNotification:
      PostMessageA(HWND_BROADCAST, CMSG_ZELCCNOTIFY_SYSTEMBROADCAST, static_cast<WPARAM>(ZELArgumentInt(params, 0)),
                   static_cast<LPARAM>(ZELArgumentInt(params, 1)));
      break;
    case kCloseID:
      code = CloseID(params);
      break;
    case kExit:
      // Stored first, because ZELCCExitProcess is called without the code.
      ZELSetExitCode(static_cast<DWORD>(ZELArgumentInt(params, 0)));
      ZELCCExitProcess();
    case kSetExitCode:
      ZELSetExitCode(static_cast<DWORD>(ZELArgumentInt(params, 0)));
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
      // Only the flag changes here; the limits, the interval and a running timer stay as they are.
      g_recycle.enabled = value && VariantToBool(*value) ? 1 : 0;
      break;
    }
    case kHeapRecycle:
      break;
    case kSetHeapRecycleInfo: {
      const LONG maximum = ZELArgumentInt(params, 0);
      LONG interval = ZELArgumentInt(params, 1);
      // Positive intervals below one second are raised: 250 becomes 1000. Zero and negative values
      // are kept, since they mean that the timer is off.
      if (interval > 0 && interval < 1000) interval = 1000;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        // The script's figure is in units of 1024: 512 is stored as 524288. Zero or less stores -1
        // instead.
        g_recycle.maxUsage = maximum > 0 ? maximum * 1024 : -1;
        g_recycle.interval = interval;
      }
      // Called after the lock has been released, so that neither call can deadlock by asking for
      // the settings again.
      ZELSetRecycleInterval(interval > 0 ? interval : -1);
      RestartRecycleTimer(interval);
      break;
    }
    case kSetHeapRecycleUnitMaxUsage: {
      const LONG maximum = ZELArgumentInt(params, 0);
      LONG interval;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        // A limit per container replaces the overall limit, so the latter is reset. A maximum of
        // 64 is stored as 65536; zero or less brings back 0x8000.
        g_recycle.maxUsage = -1;
        g_recycle.maxPerContainer = maximum > 0 ? maximum * 1024 : 0x8000;
        // Copied while the lock is held, because the timer is restarted after it has been
        // released.
        interval = g_recycle.interval;
      }
      RestartRecycleTimer(interval);
      break;
    }
    case kSetMainWindow: {
      ZELContainerPtr container;
      VARIANT* value = ZELArgument(params, 0);
      if (value) ZELBaseContainerFromVariant(&container, *value);
      // A value that does not lead to a container passes null, so the previous choice is not
      // silently kept.
      ZELSetMainContainerWindow(container.IsSet() ? container->window : nullptr);
      break;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  if (result) VariantFromInt(result, code);
  return S_OK;
}
