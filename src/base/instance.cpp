/*
 * Claims an instance name for this process and passes commands between instances through a shared
 * mapping. A second start finds the name's window by its title and sends it the argument text. The
 * sender fills the mapping, notifies the window and polls the state word; the receiver opens the
 * mapping by its own registered name, answers in the same bytes and writes the done state last.
 * The mutex handle, the name text and the provider are shared under g_instanceLock. Commands are
 * handled only after a name is registered, as the receiver returns while the name text is empty.
 */
#include "base/instance.h"

#include <platform/clock.h>
#include <platform/files.h>
#include <platform/process.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <cstring>
#include <mutex>

#include "base/appstate.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/strings.h"
#include "base/variants.h"
#include "base/zelccguid.h"

namespace {

constexpr DWORD kPollMs = 10;
constexpr DWORD kForwardTimeoutMs = 5000;
constexpr DWORD kRestartWaitMs = 10000;
constexpr DWORD kActionCancel = 0x2002;

std::mutex g_instanceLock;
std::string g_nameText;
// Never acquired as a lock: the named object's existence is the claim, so keeping this handle open
// is what holds the name.
HANDLE g_instanceMutex = nullptr;
ZELInstanceInfoProvider g_infoProvider = nullptr;

// The prefix also keeps the mapping apart from the instance mutex, which bears the bare name text:
// kernel objects of different types share one namespace, and an equal name would make the second
// creation fail.
std::string MappingName(const std::string& nameText) {
  // The session's own namespace, as from Windows XP on.
  return "Local\\ZELCC." + nameText;
}

std::string SectionName() {
  std::string name = StdStringFormat("ZELCC.EXCLUSIVESECTION.%08X.%s", static_cast<unsigned>(GetCurrentProcessId()),
                                     "ZELCCInstanceSendCommand::ES");
  for (char& c : name) {
    if (c == '\\') c = '-';
  }
  return name;
}

// Made once, signalled: holding it serialises the senders of this process.
HANDLE ExclusiveSection() {
  // Auto-reset and signalled at first: a successful wait takes the signal, so one sender passes at
  // a time until SetEvent gives it back. An event has no owner, so nothing else releases it.
  static HANDLE section = CreateEventA(nullptr, FALSE, TRUE, SectionName().c_str());
  return section;
}

void ReleaseExclusiveSection() {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, SectionName().c_str());
  if (event) {
    SetEvent(event);
    CloseHandle(event);
  }
}

// What the log shows of a message: an instance message (a command line) only by its length.
std::string LoggedText(int id, const char* text, int length) {
  if (id == ZELCCMC_ZELCCINSTANCEMSG) return StdStringFormat("[%d bytes]", length);
  // The length must be settled by now; a -1 would become a huge size_t here.
  return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// Cuts the text to width - 1 characters so that the terminator fits: "2.5.0" in a width of 6 takes
// five characters and the zero.
void CopyField(char* view, size_t offset, size_t width, const std::string& text) {
  const size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memcpy(view + offset, text.data(), n);
  view[offset + n] = 0;
}

void WriteInfo(char* view) {
  const ZELInstanceInfo info = ZELGetInstanceInfo();
  // Starts behind the header, so the state word a sender is polling stays intact.
  std::memset(view + kInstanceHeaderSize, 0, kInstanceInfoSize - kInstanceHeaderSize);
  auto word = [view](size_t offset, DWORD value) { std::memcpy(view + offset, &value, sizeof value); };
  // Each field starts where the one before it ends: 28 + 1025 = 1053, 1053 + 513 = 1566, 1566 +
  // 514 = 2080, and at the end 2418 + 6 = 2424, kInstanceInfoSize. Changing one width shifts the
  // later offsets for the reader as well.
  word(24, info.applicationId);
  CopyField(view, 28, 1025, info.name);
  CopyField(view, 1053, 513, info.version);
  CopyField(view, 1566, 514, info.versionName);
  word(2080, info.publisherId);
  word(2084, info.signedFlag);
  word(2088, info.descriptorFirstWord);
  CopyField(view, 2092, 65, "4.0.10");
  CopyField(view, 2157, 261, info.executablePath);
  CopyField(view, 2418, 6, "2.5.0");
}

// The page's answer as a return code: a boolean as 1 or 0, anything else as an integer.
DWORD AnswerCode(const VARIANT& result) {
  if (result.vt == VT_BOOL) return result.boolVal ? 1 : 0;
  return static_cast<DWORD>(VariantToInt(result));
}

}  // namespace

void ZELSetInstanceInfoProvider(ZELInstanceInfoProvider provider) {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  g_infoProvider = provider;
}

ZELInstanceInfo ZELGetInstanceInfo() {
  ZELInstanceInfoProvider provider;
  {
    // Only copied under the lock and called after it is released: the mutex is not recursive, and
    // a provider may use functions here that take it.
    std::lock_guard<std::mutex> hold(g_instanceLock);
    provider = g_infoProvider;
  }
  ZELInstanceInfo info;
  if (provider) provider(&info);
  return info;
}

std::string ZELFormatInstanceNameText(const char* name) {
  std::string text = StdStringFormat("ZELCC Instance Name: \"%s\", ZELCC GUID: \"%s\"", name ? name : "", kZELCCGuidBraced);
  // The cut counts the whole text. As 22 characters precede the name, names alike in their first
  // 107 characters give the same text.
  if (text.size() > 129) text.resize(129);
  return text;
}

// The new mutex is made before the old one is closed, so a failed call leaves the previous name in
// force. Registering the name this process already holds fails too, since its own mutex exists.
BOOL ZELCCRegisterInstanceName(HWND mainWindow, const char* name) {
  const std::string text = ZELFormatInstanceNameText(name);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, text.c_str());
  if (!mutex) return FALSE;
  // CreateMutexA returns a valid handle even for an existing object, so the last error must be
  // read before another call changes it. That handle is closed, or it would keep the name taken
  // after its holder has gone.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(g_instanceLock);
    if (g_instanceMutex) CloseHandle(g_instanceMutex);
    g_instanceMutex = mutex;
    g_nameText = text;
  }
  if (mainWindow) SetWindowTextA(mainWindow, text.c_str());
  return TRUE;
}

std::string ZELCCInstanceNameText() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  return g_nameText;
}

BOOL ZELCCInstanceNameHeld() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  return g_instanceMutex != nullptr;
}

void ZELCCReleaseInstanceName(HWND mainWindow) {
  {
    std::lock_guard<std::mutex> hold(g_instanceLock);
    if (g_instanceMutex) CloseHandle(g_instanceMutex);
    g_instanceMutex = nullptr;
    g_nameText.clear();
  }
  if (mainWindow) SetWindowTextA(mainWindow, "ZELCC Main Window");
}

// Keeps the name text, unlike ZELCCReleaseInstanceName, so ZELCCInstanceReceive still handles
// commands afterwards.
void ZELCCCloseInstanceMutex() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  if (g_instanceMutex) CloseHandle(g_instanceMutex);
  g_instanceMutex = nullptr;
}

// Once the wait on the section succeeds, each way out must pass ReleaseExclusiveSection, or the
// next sender in this process waits forever. The text buffer is both the input and the reply area.
ZELCCInstanceHeader* ZELCCInstanceSendCommand(const char* targetNameText, int length, HWND target, int id, char* text,
                                              DWORD timeout, DWORD flags) {
  const char* name = targetNameText ? targetNameText : "";
  const std::string mappingName = MappingName(name);
  if (length < 0) length = text ? static_cast<int>(std::strlen(text)) : 0;
  HANDLE section = ExclusiveSection();
  if (!section || WaitForSingleObject(section, INFINITE) == WAIT_FAILED) {
    ZELTrace("ZELCCInstanceSendCommand: [FAILED] - Concurrent call - ZELCCID: \"%s\" - Id: %d, Msg: \"%s\"", name, id,
             LoggedText(id, text, length).c_str());
    return nullptr;
  }
  ZELTrace("ZELCCInstanceSendCommand: [ENTER] ZELCCID: \"%s\" - Id: %d, Msg: \"%s\"", name, id,
           LoggedText(id, text, length).c_str());
  // The extra byte is the terminator: 10 characters need 10 + 24 + 1 = 35 bytes.
  const DWORD size = static_cast<DWORD>(length) + kInstanceHeaderSize + 1;
  HANDLE mapping = CreateFileMappingExt(mappingName.c_str(), size);
  if (!mapping) {
    ZELTrace("ZELCCInstanceSendCommand: [FAILED] CreateFileMapping failed, ZELCCID: \"%s\" - LastError: %d", name,
             static_cast<int>(GetLastError()));
    ReleaseExclusiveSection();
    return nullptr;
  }
  ZELCCInstanceHeader* result = nullptr;
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) {
    ZELTrace("ZELCCInstanceSendCommand: [FAILED] MapViewOfFile failed, ZELCCID: \"%s\" - LastError: %d", name,
             static_cast<int>(GetLastError()));
  } else {
    // Volatile because the receiver changes these words from another process and the loop below
    // must read the state afresh on each pass.
    auto* header = reinterpret_cast<volatile ZELCCInstanceHeader*>(view);
    header->major = 4;
    header->minor = 0;
    header->build = 10;
    header->window = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(ZELGetMainContainerWindow()));
    header->state = ZELCCMR_STATE_SENT;
    header->returnCode = 0;
    if (length > 0 && text) std::memcpy(view + kInstanceHeaderSize, text, static_cast<size_t>(length));
    view[kInstanceHeaderSize + length] = 0;
    ZELTrace("ZELCCInstanceSendCommand: [SEND] ZELCCID: \"%s\" - Id: %d, Msg: \"%s\"", name, id,
             LoggedText(id, text, length).c_str());
    // Header and text must be complete before this call, as the receiver may read them at once.
    if (!SendNotifyMessageA(target, CMSG_ZELCCNOTIFY, size, static_cast<LPARAM>(id))) {
      ZELTrace("ZELCCInstanceSendCommand: [FAILED] SendNotifyMessage failed, ZELCCID: \"%s\" - LastError: %d", name,
               static_cast<int>(GetLastError()));
    }
    if (flags & ZELCCSIF_WAIT) {
      const DWORD start = GetTickCount();
      // The unsigned difference survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
      while (header->state != ZELCCMR_STATE_DONE && GetTickCount() - start < timeout) {
        // No handle signals completion, so the wait ends at least every 10 ms to look at the state
        // again. Dispatching messages meanwhile keeps this thread's windows answering.
        if (MsgWaitForMultipleObjectsEx(0, nullptr, kPollMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0)
          PumpPendingMessages(nullptr);
      }
    } else {
      // Without the wait flag the sender marks the command done itself, so the header is taken as
      // it stands: the return code is the 0 set above unless the receiver has already written one.
      header->state = ZELCCMR_STATE_DONE;
    }
    if (header->state == ZELCCMR_STATE_DONE) {
      result = static_cast<ZELCCInstanceHeader*>(HeapAllocExt(sizeof(ZELCCInstanceHeader)));
      std::memcpy(result, view, sizeof(ZELCCInstanceHeader));
      if (text && length > 0) {
        // Copies exactly `length` bytes, so a longer reply is cut. The whole information reply of
        // 2,424 bytes needs a length of 2,400, the header supplying the first 24.
        std::memcpy(text, view + kInstanceHeaderSize, static_cast<size_t>(length));
        text[length] = 0;
      }
      ZELTrace("ZELCCInstanceSendCommand: [OK] ZELCCID: \"%s\" - Target ZELCC Returned: %d", name,
               static_cast<int>(result->returnCode));
    } else {
      ZELTrace(
          "ZELCCInstanceSendCommand: [FAILED] ZELCCID: \"%s\" - Return State is not ZELCCMR_STATE_DONE - LastError: %d",
          name, static_cast<int>(GetLastError()));
    }
    UnmapViewOfFile(view);
  }
  CloseHandleExt(&mapping);
  ReleaseExclusiveSection();
  return result;
}

void ZELCCInstanceReceive(HWND, WPARAM, LPARAM lParam) {
  const int id = static_cast<int>(lParam);
  const HWND container = ZELGetMainContainerWindow();
  const std::string nameText = ZELCCInstanceNameText();
  // The mapping is left untouched here, so a waiting sender runs into its time-out.
  if (!container || !IsWindow(container) || nameText.empty()) return;
  const char* name = nameText.c_str();
  const int ibc = static_cast<int>(reinterpret_cast<UINT_PTR>(container));
  char title[256] = "";
  GetWindowTextA(container, title, sizeof title);
  ZELTrace("ZELCCInstanceReceiveCommand: [ENTER] ZELCCID: \"%s\" - Target IBC: %d (\"%s\")...", name, ibc, title);

  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, MappingName(nameText).c_str());
  if (!mapping) {
    ZELTrace("ZELCCInstanceReceiveCommand: [FAILED] Error: %d, Id: %d, ZELCCID: \"%s\" - PRE 1.4.5 Message - Target IBC: "
             "%d...",
             static_cast<int>(GetLastError()), id, name, ibc);
    // Without a mapping only the id is known: the page gets it with an empty text, and no result
    // is collected because there is nowhere to put it.
    JSARRAY arguments;
    JSArrayInit(&arguments);
    JSArrayPushInt(&arguments, id);
    JSArrayPushString(&arguments, "");
    ZELDeliverEvent(container, "ZELOnZELCCMessage", &arguments, nullptr, 1);
    JSArrayDestroy(&arguments);
    return;
  }
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  MEMORY_BASIC_INFORMATION region{};
  // The mapping's own size counts, whatever the message said.
  if (!view || !VirtualQuery(view, &region, sizeof region) || region.RegionSize <= kInstanceHeaderSize) {
    ZELTrace("ZELCCInstanceReceiveCommand: [FAILED] Id: %d, ZELCCID: \"%s\" - Invalid argument - Target IBC: %d...", id,
             name, ibc);
    if (view) UnmapViewOfFile(view);
    CloseHandle(mapping);
    return;
  }
  // A view spans whole pages, so with 4 KB pages a 35-byte mapping reports 4096 here and leaves an
  // area of 4072.
  const size_t size = region.RegionSize;
  const size_t area = size - kInstanceHeaderSize;
  auto* header = reinterpret_cast<volatile ZELCCInstanceHeader*>(view);
  header->state = ZELCCMR_STATE_HANDLING;
  // Remains the answer when nothing below replaces it: the container is gone, the delivery answers
  // 104, or the id is below -2.
  header->returnCode = 2;
  char* message = view + kInstanceHeaderSize;
  // Copied before the event runs because the reply overwrites the same bytes; strnlen keeps the
  // read inside the view when no terminator is found.
  const std::string text(message, strnlen(message, area));

  auto deliver = [&](const char* event, bool withId, const char* kind) -> bool {
    if (!IsWindow(container)) {
      ZELTrace("ZELCCInstanceReceiveCommand: [FAILED] Id: %d, ZELCCID: \"%s\" - %s - Invalid Container - Target IBC: "
               "%d...",
               id, name, kind, ibc);
      return false;
    }
    JSARRAY arguments;
    JSArrayInit(&arguments);
    if (withId) JSArrayPushInt(&arguments, id);
    JSArrayPushString(&arguments, text.c_str());
    VARIANT result;
    VariantInit(&result);
    const DWORD code = ZELDeliverEvent(container, event, &arguments, &result, 0);
    JSArrayDestroy(&arguments);
    if (code == 104) {
      ZELTrace("ZELCCInstanceReceiveCommand: [FAILED] Id: %d, ZELCCID: \"%s\" - %s - Invalid State - Target IBC: %d...",
               id, name, kind, ibc);
      VariantClear(&result);
      return false;
    }
    if (!withId) {
      header->returnCode = AnswerCode(result);
    } else {
      // Clears the whole area so that no rest of the command text follows a shorter answer. The
      // area - 1 limit below keeps the last zero as terminator.
      std::memset(message, 0, area);
      if (result.vt == VT_BSTR) {
        char* answer = VariantToAnsiAlloc(result, 0);
        const size_t n = answer ? strnlen(answer, area - 1) : 0;
        if (n) std::memcpy(message, answer, n);
        HeapFreeExt(answer);
        header->returnCode = 0;
      } else {
        header->returnCode = AnswerCode(result);
      }
    }
    VariantClear(&result);
    return true;
  };

  if (id == ZELCCMC_GETINFO) {
    ZELTrace("ZELCCInstanceReceiveCommand: [COMMAND] ZELCCID: \"%s\" - GETINFO - Target IBC: %d...", name, ibc);
    if (size >= kInstanceInfoSize) {
      WriteInfo(view);
      header->returnCode = 0;
    }
  } else if (id == ZELCCMC_ZELCCINSTANCEMSG) {
    ZELTrace("ZELCCInstanceReceiveCommand: [COMMAND] ZELCCID: \"%s\" - ZELCCMC_ZELCCINSTANCEMSG - Target IBC: %d...",
             name, ibc);
    deliver("ZELOnZELCCInstanceMsg", false, "ZELCCMC_ZELCCINSTANCEMSG");
  } else if (id >= 0) {
    ZELTrace("ZELCCInstanceReceiveCommand: [COMMAND] Id: %d, ZELCCID: \"%s\" - USER - Target IBC: %d...", id, name, ibc);
    deliver("ZELOnZELCCMessage", true, "USER");
  }
  ZELTrace("ZELCCInstanceReceiveCommand: [LEAVE] Id: %d, ZELCCID: \"%s\" - Return Code: %d - Target IBC: %d...", id,
           name, static_cast<int>(header->returnCode), ibc);
  // The last write to the mapping: a waiting sender copies the reply as soon as it sees this
  // state, so the answer must be complete.
  header->state = ZELCCMR_STATE_DONE;
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

void ZELCCInstanceForward(const char* name, const char* argumentText, BOOL* restart) {
  const std::string nameText = ZELFormatInstanceNameText(name);
  HWND found = FindWindowExA(nullptr, nullptr, "ZELCC Main Window", nameText.c_str());
  if (!found) return;
  if (restart && *restart) {
    const DWORD first = GetTickCount();
    // Looks once a second. An instance still there after the ten seconds is sent the text like in
    // an ordinary second start.
    while (found && GetTickCount() - first < kRestartWaitMs) {
      Sleep(1000);
      found = FindWindowExA(nullptr, nullptr, "ZELCC Main Window", nameText.c_str());
    }
    *restart = FALSE;
    if (!found) return;
  }
  std::string text = argumentText ? argumentText : "";
  // The trim works in place on a C string and may shorten it; the resize then drops the added zero
  // and what lies past the new end.
  text.push_back('\0');
  StrTrimQuotes(text.data());
  text.resize(std::strlen(text.c_str()));
  std::string area = text;  // the reply comes back into the same bytes
  ZELCCInstanceHeader* answer = ZELCCInstanceSendCommand(nameText.c_str(), static_cast<int>(area.size()), found,
                                                         ZELCCMC_ZELCCINSTANCEMSG, area.data(), kForwardTimeoutMs,
                                                         ZELCCSIF_WAIT);
  // A null answer, after a time-out or failure, or a different return code lets this start carry
  // on.
  const bool cancel = answer && answer->returnCode == kActionCancel;
  HeapFreeExt(answer);
  if (cancel) {
    ZELSetExitCode(0);
    ZELCCExitProcess();
  }
}

// The exit code is read last, so ZELSetExitCode must come before this call.
void ZELCCExitProcess() {
  ZELCCCloseInstanceMutex();
  ZELSetApplicationState(0x80000000);
  LogClose(ZELLog());
  ExitProcess(ZELGetExitCode());
}
