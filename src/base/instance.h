// The instance command channel: running instances find each other by the title of their hidden
// main window and exchange commands through a named file mapping ("Local\ZELCC.<instance name
// text>"): the sender writes a header of six 32-bit words and a text, wakes the receiver's main
// window with CMSG_ZELCCNOTIFY (wParam the mapping size, lParam the command id) and may wait until
// the receiver marks the command done and leaves its reply in the same mapping.
//
//   offset 0  4, 0, 10 (the sender's version)   12 the sender's main container window
//          16 state: 0 sent, 1 being handled, 2 done   20 return code   24 text and its terminator
//
// Commands: -1 information (a reply of 2,424 bytes from offset 0), -2 instance message (the command
// line of a second start), 0 and above user commands that page script answers.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

inline constexpr int ZELCCMC_GETINFO = -1;
inline constexpr int ZELCCMC_ZELCCINSTANCEMSG = -2;
inline constexpr DWORD ZELCCMR_STATE_SENT = 0;
inline constexpr DWORD ZELCCMR_STATE_HANDLING = 1;
inline constexpr DWORD ZELCCMR_STATE_DONE = 2;
inline constexpr DWORD kInstanceHeaderSize = 24;
inline constexpr DWORD kInstanceInfoSize = 2424;
inline constexpr DWORD ZELCCSIF_WAIT = 1;

struct ZELCCInstanceHeader {
  DWORD major, minor, build;
  DWORD window;
  DWORD state;
  DWORD returnCode;
};

// What the information command answers (filled by the loader's side, base/instance.h users).
struct ZELInstanceInfo {
  DWORD applicationId = 0;
  std::string name;
  std::string version;
  std::string versionName;
  DWORD publisherId = 0;
  DWORD signedFlag = 0;
  DWORD descriptorFirstWord = 0;
  std::string executablePath;
};
using ZELInstanceInfoProvider = void (*)(ZELInstanceInfo* info);
void ZELSetInstanceInfoProvider(ZELInstanceInfoProvider provider);
ZELInstanceInfo ZELGetInstanceInfo();

// "ZELCC Instance Name: "<name>", ZELCC GUID: "{...}"" (129 characters at most).
std::string ZELFormatInstanceNameText(const char* name);
// Registers this instance under a name: the main window's title becomes the name text and the
// process holds the instance mutex of the same name. FALSE when another process holds it (last
// error ERROR_ALREADY_EXISTS) or the mutex could not be made (the system's error).
BOOL ZELCCRegisterInstanceName(HWND mainWindow, const char* name);
// The registered name text (empty until registered); closes the instance mutex.
std::string ZELCCInstanceNameText();
void ZELCCCloseInstanceMutex();
// Whether this process holds an instance name.
BOOL ZELCCInstanceNameHeld();
// Gives the name up: closes the mutex, forgets the name text and titles the main window
// "ZELCC Main Window" again.
void ZELCCReleaseInstanceName(HWND mainWindow);

// Sends a command; with ZELCCSIF_WAIT waits (dispatching this thread's messages) up to the
// time-out for the receiver. The reply area (length bytes) is copied back into `text`, which must
// hold length + 1 bytes. Answers a heap copy of the header when the receiver reported done
// (HeapFreeExt), else null. length -1: the text's length.
ZELCCInstanceHeader* ZELCCInstanceSendCommand(const char* targetNameText, int length, HWND target, int id, char* text,
                                              DWORD timeout, DWORD flags);
// The main window's CMSG_ZELCCNOTIFY: handles the command in the mapping of this instance's name.
void ZELCCInstanceReceive(HWND mainWindow, WPARAM size, LPARAM id);
// A second start: hands the argument text (quotes trimmed) to a running instance of the same name
// as an instance message; ends this process (exit code 0) when that instance answers 8194. With
// *restart set, waits up to 10 s for the running instance to go first, then clears the flag.
void ZELCCInstanceForward(const char* name, const char* argumentText, BOOL* restart);

// Ends the process at once: closes the instance mutex, marks the application as exiting, closes
// the log and exits with the exit code.
[[noreturn]] void ZELCCExitProcess();
