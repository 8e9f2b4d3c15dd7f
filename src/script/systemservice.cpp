/*
 * Gives page script an object that installs, starts, queries, stops and removes one Windows
 * service and exchanges messages with it over a named pipe. ZELSystemServiceInvoke is the single
 * entry: it handles life-cycle calls first, then construction, then the methods. Construct derives
 * the service's names from the path of its executable and stores them in the ServiceRecord of the
 * object, which the operations only read. Each operation returns an Outcome, from which one common
 * place builds the object for the script. Waits between attempts keep handling messages, so the
 * calling thread stays responsive.
 */
#include "script/systemservice.h"

#include <platform/pipes.h>
#include <platform/services.h>
#include <platform/sync.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/log.h"
#include "base/msgloop.h"
#include "base/pipechannel.h"
#include "base/regext.h"
#include "browser/returndata.h"
#include "browser/scriptclasses.h"
#include "script/arguments_internal.h"
#include "script/dataclass_internal.h"

namespace {

// kInstall has to stay the lowest and kQueryInfo the highest id, since the invoke function checks
// the range by these two and its switch treats the last one as the default.
enum : DISPID { kInstall = 1, kStart = 2, kInvoke = 3, kStop = 4, kUninstall = 5, kQueryInfo = 6 };

// The limit is tested between attempts and doesn't interrupt a call in progress, so an operation
// can take somewhat longer.
constexpr DWORD kLimitMs = 10000;
constexpr DWORD kWaitMs = 500;
constexpr DWORD kReadPollMs = 100;
constexpr DWORD kReplySize = 65536;
constexpr DWORD kNoSystemCode = static_cast<DWORD>(-1);
// Result rules of ZELSetObjectError: the code itself (Success when 0), or a yes/no outcome.
constexpr DWORD kRuleEqual = 1;
constexpr DWORD kRuleBoth = 0;

struct ServiceRecord {
  std::string path;  // the executable in double quotes
  LONG number = 0;
  std::string service;
  std::string display;
};

ServiceRecord* RecordOf(CZELDispatchEx* object) {
  return static_cast<ServiceRecord*>(object->userData);
}

// A 500 ms wait that keeps the thread's messages flowing.
void Rest() {
  // Nothing sets this event, so the wait ends through its time-out. The messages handled meanwhile
  // can run other code on this thread.
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WaitPumping(&never, kWaitMs, nullptr, ZELWAIT_ALLINPUT);
  CloseHandle(never);
}

// The unsigned difference survives a wrap of the tick counter. Exactly 10,000 ms don't count as
// elapsed yet.
bool Elapsed(DWORD start) {
  return GetTickCount() - start > kLimitMs;
}

std::string ServiceKey(const std::string& service) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + service;
}

// The result of one operation, passed field by field to ZELCreateReturnObject. The rule has to fit
// the value: error codes go with kRuleEqual and an expected 0, yes/no results with kRuleBoth and
// an expected 1.
struct Outcome {
  DWORD value;
  DWORD expected;
  DWORD systemCode;
  DWORD rule;
};

Outcome Install(const ServiceRecord& r) {
  const DWORD start = GetTickCount();
  DWORD created = InstallService(r.service.c_str(), r.display.c_str(), r.path.c_str());
  // A failed installation is taken as a sign that an older service is in the way, so it is stopped
  // and removed before the next attempt. Stopping comes first because Windows completes the
  // removal of a service only once it no longer runs.
  while (created != 0) {
    ZELTrace("InstallService: Trying soft uninstall...");
    StopService(r.service.c_str());
    Rest();
    if (UninstallService(r.service.c_str())) ZELTrace("InstallService: Soft uninstall suceeded...");
    if (Elapsed(start)) {
      ZELTrace("InstallService: Trying hard uninstall...");
      // When the time is up, the registry key of the service is deleted and one last installation
      // follows; its code is the final answer.
      RegDeleteKeyTree(HKEY_LOCAL_MACHINE, ServiceKey(r.service).c_str());
      created = InstallService(r.service.c_str(), r.display.c_str(), r.path.c_str());
      break;
    }
    Rest();
    created = InstallService(r.service.c_str(), r.display.c_str(), r.path.c_str());
  }
  return {created, 0, created, kRuleEqual};
}

// Start and Stop: the call again after each wait while it fails, for up to 10,000 ms.
Outcome Retry(const ServiceRecord& r, BOOL (*call)(const char*), bool finalWait) {
  const DWORD start = GetTickCount();
  BOOL done = call(r.service.c_str());
  // The error is read straight after the call, because the wait that follows makes system calls
  // that could overwrite it.
  DWORD error = done ? 0 : GetLastError();
  while (!done && !Elapsed(start)) {
    Rest();
    done = call(r.service.c_str());
    error = done ? 0 : GetLastError();
  }
  // The service gets a moment to open its pipe before the page talks to it.
  if (finalWait) Rest();
  return {done ? 1u : 0u, 1, error, kRuleBoth};
}

// Tries at least once and repeats after each wait until the service is removed or the limit has
// passed.
Outcome Uninstall(const ServiceRecord& r) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (UninstallService(r.service.c_str())) return {1, 1, 0, kRuleBoth};
    const DWORD error = GetLastError();
    if (Elapsed(start)) {
      ZELTrace("UninstallService: Trying hard uninstall...");
      RegDeleteKeyTree(HKEY_LOCAL_MACHINE, ServiceKey(r.service).c_str());
      // Even after the registry key was deleted the outcome is a failure, with the error that the
      // last regular attempt left behind.
      return {0, 1, error, kRuleBoth};
    }
    Rest();
  }
}

// The reply message of the pipe, waiting up to 10,000 ms for it; false on time-out, with *broken
// when the service closed the pipe without answering.
bool ReadReply(HANDLE pipe, std::string* reply, bool* broken) {
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD available = 0;
    // Peeking leaves the message in the pipe and returns at once. A blocking read instead would
    // stop the messages of the thread and ignore the time limit.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      *broken = true;
      return false;
    }
    if (available) break;
    if (Elapsed(start)) return false;
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WaitPumping(&never, kReadPollMs, nullptr, ZELWAIT_ALLINPUT);
    CloseHandle(never);
  }
  std::vector<char> buffer(kReplySize + sizeof(WCHAR), 0);
  DWORD read = 0;
  // ERROR_MORE_DATA means that the message is longer than 65,536 bytes. Its first part is used,
  // and the rest is lost when the caller closes the pipe.
  if (!ReadFile(pipe, buffer.data(), kReplySize, &read, nullptr) && GetLastError() != ERROR_MORE_DATA) {
    *broken = true;
    return false;
  }
  // The reply is UTF-16 and read counts bytes, so 10 bytes make 5 characters.
  std::u16string wide(reinterpret_cast<const char16_t*>(buffer.data()), read / sizeof(WCHAR));
  char* text = WideToAnsi(wide.c_str(), 0);
  *reply = text ? text : "";
  HeapFreeExt(text);
  return true;
}

Outcome InvokeService(const ServiceRecord& r, const std::string& command, const std::string& data,
                      std::string* replyData) {
  const std::string name = "\\\\.\\pipe\\" + r.service;
  HANDLE pipe = GetPipeHandle(name.c_str());
  if (!pipe) return {ZELERROR_NOTFOUND, 0, kNoSystemCode, kRuleEqual};
  // This code remains if the pipe can't be switched, the request can't be sent or the service
  // closes the pipe without a reply.
  Outcome outcome{ZELERROR_NOTPREPARED, 0, kNoSystemCode, kRuleEqual};
  // In message mode one read returns one whole message, which ReadReply relies on.
  DWORD mode = PIPE_READMODE_MESSAGE;
  std::string reply;
  bool broken = false;
  // The request is a single text: the command "Ping" with the data "1" is sent as "Ping, 1".
  if (SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) && SendToPipe(pipe, (command + ", " + data).c_str())) {
    if (ReadReply(pipe, &reply, &broken)) {
      const ZELServiceReply parsed = ZELParseServiceReply(reply);
      outcome.value = static_cast<DWORD>(parsed.code);
      outcome.systemCode = parsed.systemCode;
      // The text behind the code is data for the page only on success; for an error it was read as
      // the system code.
      if (parsed.code == 0) *replyData = parsed.data;
    } else if (!broken) {
      ZELTrace("ZELSystemService: \"%s\" did not answer \"%s\" within %u ms", r.service.c_str(), command.c_str(),
               static_cast<unsigned>(kLimitMs));
      outcome.value = ZELERROR_TIMEOUT;
    }
  }
  CloseHandle(pipe);
  return outcome;
}

const char* StateText(DWORD state) {
  static const char* const kStates[] = {"Stopped", "Start Pending", "Stop Pending",  "Running",
                                        "Contine Pending", "Pause Pending", "Paused"};
  // Windows numbers the service states from 1, hence the shift: 4 is found at index 3, "Running".
  // An unknown state gives null, and the answer then has no State.
  return state >= 1 && state <= 7 ? kStates[state - 1] : nullptr;
}

Outcome QueryInfo(const ServiceRecord& r, const char** state) {
  Outcome outcome{0, 1, kNoSystemCode, kRuleBoth};
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return {0, 1, GetLastError(), kRuleBoth};
  // Only the right to query is requested, so reading the state doesn't require the rights to
  // change the service.
  SC_HANDLE service = OpenServiceA(manager, r.service.c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                      sizeof status, &needed)) {
    outcome = {1, 1, GetLastError(), kRuleBoth};
    *state = StateText(status.dwCurrentState);
  } else {
    // Reached when the service can't be opened as well as when the query fails. The error is read
    // before the handles are closed, since closing could change it.
    outcome.systemCode = GetLastError();
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return outcome;
}

HRESULT Construct(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  // The new object takes over the prototype's invoke function, so its methods arrive at
  // ZELSystemServiceInvoke too. Its record has to exist as soon as Create returns, because it is
  // filled right below.
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  ServiceRecord* r = RecordOf(object);
  HeapBlockPtr<char> path(ZELVariantToFilePath(ZELArgument(params, 0)));
  const std::string executable = path ? path.get() : "";
  // The quotes keep a path with spaces together as one program name when Windows starts the
  // service.
  r->path = "\"" + executable + "\"";
  const VARIANT* number = ZELArgument(params, 1);
  r->number = number ? VariantToInt(*number) : 0;
  const ZELServiceNames names = ZELServiceNamesOfPath(executable);
  r->display = names.display;
  r->service = names.service;
  for (const auto& [name, id] : {std::pair{u"Install", kInstall}, {u"Start", kStart}, {u"Invoke", kInvoke},
                                 {u"Stop", kStop}, {u"Uninstall", kUninstall}, {u"QueryInfo", kQueryInfo}})
    ZELDispatchAddMember(name, object, id, ZELMEMBER_METHOD);
  ZELSetObjectError(object, 0, 0, kNoSystemCode, kRuleEqual);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  // Gives up the reference held since Create.
  object->Release();
  return S_OK;
}

}  // namespace

// "C:\Tools\My Agent.v2.exe" gives the display name "My Agent.v2" and the service name
// "My_Agent.v2". The folder is cut off before the dot is searched, so dots in folder names don't
// matter, and only the last ending is removed.
ZELServiceNames ZELServiceNamesOfPath(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string display = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = display.rfind('.');
  if (dot != std::string::npos) display.resize(dot);
  // Both names live in 261-character fields.
  if (display.size() > 260) display.resize(260);
  std::string service = display;
  for (char& c : service)
    if (c == ' ') c = '_';
  return {display, service};
}

// "0,ready" gives code 0 with the data "ready"; "5,1060" gives code 5, and its data is also read
// as the system code 1060. Without a comma the whole text is the code and the data stays empty.
ZELServiceReply ZELParseServiceReply(const std::string& reply) {
  const size_t comma = reply.find(',');
  ZELServiceReply parsed{static_cast<LONG>(std::strtol(reply.substr(0, comma).c_str(), nullptr, 10)),
                         comma == std::string::npos ? std::string() : reply.substr(comma + 1), kNoSystemCode};
  if (parsed.code != 0 && !parsed.data.empty())
    parsed.systemCode = static_cast<DWORD>(std::strtol(parsed.data.c_str(), nullptr, 10));
  return parsed;
}

HRESULT ZELSystemServiceInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  // Life-cycle calls come first because they manage the record itself, which the code below
  // already needs.
  if (IsLifeCycleCall(id, lcid, flags, params, excep, caller)) {
    RecordLifeCycle<ServiceRecord>(object);
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  ServiceRecord* r = RecordOf(object);
  if (!r || !(flags & DISPATCH_METHOD) || id < kInstall || id > kQueryInfo) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ZELArgumentCount(params);
  // Invoke takes a command, its data and optionally one more argument; the other methods take
  // none.
  if (id == kInvoke ? (count != 2 && count != 3) : count != 0) return DISP_E_BADPARAMCOUNT;

  Outcome outcome{};
  std::string data;
  const char* state = nullptr;
  switch (id) {
    case kInstall:
      outcome = Install(*r);
      break;
    case kStart:
      outcome = Retry(*r, StartService, true);
      break;
    case kInvoke:
      outcome = InvokeService(*r, ZELArgumentText(params, 0), ZELArgumentText(params, 1), &data);
      break;
    case kStop:
      outcome = Retry(*r, StopService, false);
      break;
    case kUninstall:
      outcome = Uninstall(*r);
      break;
    default:
      outcome = QueryInfo(*r, &state);
      break;
  }
  // The operation has already been carried out here, so a script that ignores the result still
  // gets its effect.
  if (!result) return S_OK;
  CZELDispatchEx* answer =
      ZELCreateReturnObject(object->owner, outcome.value, outcome.expected, outcome.systemCode, outcome.rule);
  if (!answer) return S_OK;
  // Data and State are added only when there is something to tell, so a script has to expect them
  // to be absent.
  if (!data.empty()) ZELReturnDataAddString(answer, u"Data", data.c_str());
  if (state) ZELReturnDataAddString(answer, u"State", state);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(answer));
  answer->Release();
  return S_OK;
}

// Has to run before a page creates a ZELSystemService, as it ties that name to the invoke function
// above.
void ZELRegisterSystemServiceClass() {
  ZELAddScriptClass(u"ZELSystemService", ZELDispatchForwardGetDispID, ZELSystemServiceInvoke);
}
