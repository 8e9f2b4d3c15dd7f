// The container record and the window record: the native state of a browser container and of the
// program window around it, reached through window properties.
//
// A program window ("ZELCC Window") carries "ZELWINDOWPARAM", its window record. Inside it sits the
// browser host window (a child with control id 2000) that carries "ZELBASECONTAINER" (and, for top
// containers, "ZELTOPCONTAINER"): reusable envelopes of the container pointer, so that any thread
// may adopt a share. The records are shared through LockedPtr; the last share destroys them.
//
// The records live with the browser host because its container creation, host site and services
// fill and read them; the window layer above builds its windows around them.
#pragma once

#include <platform/sockets.h>
#include <platform/sync.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/heap.h"
#include "base/listvalues.h"
#include "base/lockedlist.h"
#include "base/lockedptr.h"
#include "base/windowext.h"
#include "browser/container.h"
#include "browser/zelapp.h"
#include "package/emitter.h"
#include "paint/skin.h"

class CZELRenderer;
class CZELDispatchEx;
class ZELMemberList;
struct IWebBrowser2;

// WB flags: the bit word describing a container window.
inline constexpr DWORD WB_MODAL = 0x1;
inline constexpr DWORD WB_VISIBLE = 0x2;
inline constexpr DWORD WB_ALLOWSRENAVIGATION = 0x4;
inline constexpr DWORD WB_USESPLASH = 0x8;
inline constexpr DWORD WB_CENTERONDESKTOP = 0x10;
inline constexpr DWORD WB_SIZERELATIVETOCONTAINER = 0x20;
inline constexpr DWORD WB_OWNTHREAD = 0x40;  // internal: a UI thread of its own
// WB_ZELLOADERWINDOW (0x80) is in package/emitter.h.
inline constexpr DWORD WB_DONTMOVEFRAME = 0x100;
inline constexpr DWORD WB_ALLOWSSCROLLBAR = 0x400;
inline constexpr DWORD WB_ROOTWINDOW = 0x800;
inline constexpr DWORD WB_ALLOWSMINIMIZE = 0x1000;
inline constexpr DWORD WB_ALLOWSMAXIMIZE = 0x2000;
inline constexpr DWORD WB_ASYNC = 0x4000;
inline constexpr DWORD WB_ALLOWSFULLSCREEN = 0x8000;
inline constexpr DWORD WB_ALLOWSRESIZEGRIP = 0x10000;
inline constexpr DWORD WB_DENYCLOSE = 0x20000;
inline constexpr DWORD WB_STARTMAXIMIZED = 0x40000;
inline constexpr DWORD WB_SEPARATEDTHREAD = 0x80000;
// WB_ALLOWSZEL (0x100000) is in browser/zelapp.h.
inline constexpr DWORD WB_EXCLUSIVE = 0x200000;
inline constexpr DWORD WB_STARTMINIMIZED = 0x400000;
inline constexpr DWORD WB_ALLOWSTITLEICON = 0x800000;
inline constexpr DWORD WB_WAITRENDERCOMPLETE = 0x1000000;
inline constexpr DWORD WB_SYSTEMAPPWINDOW = 0x2000000;
inline constexpr DWORD WB_MAINWINDOW = 0x4000000;
inline constexpr DWORD WB_USEADDRESSASCODE = 0x8000000;
inline constexpr DWORD WB_TRACKCHILDREN = 0x10000000;
inline constexpr DWORD WB_ALWAYSHIDDEN = 0x40000000;
inline constexpr DWORD WB_TOPWINDOW = 0x80000000;

// Friend options.
inline constexpr DWORD ZELFRIEND_CALLER = 0x2;
inline constexpr DWORD ZELFRIEND_PARENT = 0x4;
inline constexpr DWORD ZELFRIEND_NOTIFYPARENT = 0x8;

// Container state bits besides ZELCONTAINER_READY.
inline constexpr DWORD ZELCONTAINER_STYLEINJECTED = 0x10;
inline constexpr DWORD ZELCONTAINER_NAVIGATING = 0x80;  // a top-level navigation has begun
inline constexpr DWORD ZELCONTAINER_NAVIGATED = 0x100;
inline constexpr DWORD ZELCONTAINER_COMPLETED = 0x8000000;

// Window record state bits (more below the window record).
inline constexpr DWORD ZELWINDOW_CREATING = 0x80;          // being created (cleared by container creation)
inline constexpr DWORD ZELWINDOW_SCRIPTERRORSTOP = 0x200;  // script errors stop scripts silently

// The control id of the browser host window inside a program window.
inline constexpr UINT kBrowserHostId = 2000;

// The page's HTTP servers: every socket they use (listeners and accepted connections) with the
// script object that serves it, one reference per entry; and the events pushed for long-polling
// requests, in insertion order. A connection whose request is still arriving carries the network
// library's reading state (opaque here), which the window thread alone uses; one handed over to
// be served belongs to whoever serves it, which closes it and removes the entry. The network
// library fills and reads both.
struct ZELHTTPServerEntry {
  IUnknown* object = nullptr;
  bool handedOver = false;
  std::shared_ptr<void> request;
};
struct ZELPushedEvent {
  std::string name;
  std::string data;
  DWORD stamp = 0;  // GetTickCount at insertion
};
struct ZELHTTPServerState {
  ZELHTTPServerState() = default;
  ZELHTTPServerState(const ZELHTTPServerState&) = delete;
  ZELHTTPServerState& operator=(const ZELHTTPServerState&) = delete;
  ~ZELHTTPServerState();  // closes the sockets no thread owns and releases every object

  std::mutex lock;
  std::map<SOCKET, ZELHTTPServerEntry> sockets;
  size_t connections = 0;  // the accepted connections among the sockets
  bool sweeping = false;   // a timer of the window looks for requests that came too slowly
  std::mutex eventLock;
  std::deque<ZELPushedEvent> events;
};

struct ZELBASECONTAINER {
  ZELBASECONTAINER();
  ~ZELBASECONTAINER();  // the record's destructor: everything it holds is released in order

  char tag[65];
  LONG id;           // "%08X" in keys
  LONG created;      // 1 once creation completed
  HWND window;       // the browser host window (control id 2000)
  HWND eventWindow;  // where the container's events are delivered
  LockedPtr<ZELBASECONTAINER> parent;
  LockedPtr<ZELBASECONTAINER> caller;
  LockedPtr<ZELBASESKIN> skin;
  LockedPtr<ListPair> members;
  // Members and event listeners shared by every "ZELIBC" object of the container.
  std::shared_ptr<ZELMemberList> scriptMembers;
  LockedPtr<ListPair> pageLists;
  char* loader;            // the start page built from the loader text
  StoredValue* arguments;  // handed to the page that is opened
  StoredValue* returnValue;
  char* name;  // container id text (a braced GUID when none was given)
  SizedBuffer text1;
  SizedBuffer text2;
  DWORD flags;               // WB flags
  std::atomic<DWORD> state;  // ZELCONTAINER_* bits
  DWORD friendFlags;
  char* authenticationText;  // handed with "ZELOnHTTPAuthenticate"
  char* styleSheet;          // the loader style sheet (at most 129 characters used)
  char* namespaces;          // extra element-behavior namespaces
  LONG newWindowBlock;       // non-zero: new browser windows are refused
  LONG registeredAsBrowser = 0;  // the page asked for its browser to be registered as a browser
  LLRef children;            // windows recorded under WB_TRACKCHILDREN
  // The page's element behaviors (document ready), those that carry a window over their element,
  // and those that paint the container window's background; each item holds a reference.
  LLRef behaviors;
  LLRef windowedBehaviors;
  LLRef windowBackgrounds;
  CZELRenderer* renderer;
  RECT objectRect;    // where the browser object sits in the host window
  HANDLE readyEvent;  // ready to render (manual reset)
  HANDLE completionEvent;
  LONG zoom;
  LONG zoomValue;
  LONG zoomApplied;
  volatile LONG pageCalls;
  LONG detached;
  // Navigation events: 0 from a top-level navigation start, 1 once its document completed or failed.
  LONG navigationFinished;
  LONG suppress;     // close requests are recorded but not acted on
  BOOL childWindow;  // the last close request came from a child window
  LockedPtr<ZELBASECONTAINER> opener;
  // Containers opened for a page's new-window request handle the browser's window-chrome events;
  // what those events asked for is kept here.
  LONG browserWindow = 0;
  LONG requestedLeft = 0, requestedTop = 0, requestedWidth = 0, requestedHeight = 0;
  LONG requestedClientWidth = 0, requestedClientHeight = 0;
  BOOL visible = FALSE, toolBar = FALSE, menuBar = FALSE, statusBar = FALSE, fullScreen = FALSE;
  BOOL theaterMode = FALSE, addressBar = FALSE, resizable = FALSE;
  DWORD secureLockIcon = 0;
  BOOL privacyImpacted = FALSE;
  std::string statusText;
  std::string title;
  // The voice-engine wrapper of the container; when it is the process-wide one it is not the
  // container's to end. The call media code fills these.
  void* voiceEngine;
  void (*voiceEngineEnd)(void* engine);  // ends and frees an own wrapper
  // The sound functions' switches and default devices: recordings hold silence while the
  // microphone is off, local sounds are muted while the speaker is off; -1 is the system default.
  std::atomic<LONG> micEnabled{1};
  std::atomic<LONG> speakerEnabled{1};
  std::atomic<LONG> micDevice{-1};
  std::atomic<LONG> speakerDevice{-1};
  ZELHTTPServerState httpServer;
};

// A heap copy of a text (or nothing for null or empty text) in a sized buffer, the old data freed.
void ZELSizedBufferSet(SizedBuffer* to, const char* text);

// The process-wide voice-engine wrapper (set by start-up); a container's own wrapper is any other.
void ZELSetSharedVoiceEngine(void* engine);
void* ZELGetSharedVoiceEngine();

struct ZELBASEWINDOW {
  ZELBASEWINDOW();
  ~ZELBASEWINDOW();

  char tag[65];
  LONG serial;
  HWND window;
  HWND owner;        // the window that opened this one; closing events for children go to it
  HWND topWindow;    // owner of new top-level windows opened from this one
  HWND anchor;       // the top-level window this one and its followers are placed after, or 0
  HWND modalChild;   // the window holding this one modal, or 0
  HWND toolTip;      // the window's tool tip control
  LONG currentTool;  // the tool that tool tip showed last
  char* title;       // the title as last set
  char* name;
  LockedPtr<ZELBASECONTAINER> container;  // the container hosted in this window
  LockedPtr<ZELBASESKIN> skin;            // the same skin as the window's parameter block
  HANDLE uiThread;                        // the window's own UI thread, null on the creator's thread
  void* messageBox;                       // the message-box record shown in this window, null for other windows
  // VARIANT* items (the waiters own them) that receive the container's return value at closing.
  LLRef closeWaiters;
  // Windows bound to this one in z-order, visibility, position and modality.
  LLRef zOrderFollowers;
  LLRef visibilityFollowers;
  LLRef positionFollowers;
  LLRef modalFollowers;
  char* anchorText;  // position anchor description
  DWORD flags;       // window flags
  HFONT font;        // what WM_GETFONT answers for the window, 0 for none
  HFONT secondFont;  // the bold font of the debug output window, 0 otherwise
  DWORD state2;      // ZELWINDOW2_* bits
  DWORD state;       // ZELWINDOW_* bits
  LONG flashing;
  LONG placement[6];  // -1 while unset
  LONG modalDepth;
  LONG blockingDepth;  // 1 or more: the window is blocked by a modal window
  LONG slideDepth;     // 1 or more: the window slides and takes no input
  LONG denyCloseDepth;
  LockedPtr<ZELBitmap> smallIcon;
  LockedPtr<ZELBitmap> bigIcon;
  LONG userSizing;  // 1 while the user sizes the window
  LONG created;
  LONG denyCloseAtCreation = 0;  // opened with WB_DENYCLOSE: closing stays denied whatever the close lock
  LONG userMoving = 0;           // 1 while the user moves the window
  POINT pressPoint{-1, -1};      // screen point of the last left press on the frame, -1/-1 none
  POINT rightPressPoint{-1, -1};
  LONG maximizedSkinState = 0;  // 1 while the skin shows its maximised state
  LONG cachedCapture = 0;       // the window took the mouse capture before it was shown
  HWND attachedInput = nullptr;  // the window whose thread's input queue this window's thread shares
  LONG modalDisabled = 0;        // a modal hold disabled the window; its end enables it again
  LONG minimizedFollowers = 0;   // minimising hid the followers; restoring shows them again
};

// The parameter block behind "ZELWINDOWPARAM": every program window and every child window the
// program subclasses carries one. The record is empty on subclassed children; the previous window
// procedure is saved once and put back when the block is freed.
struct ZELWINDOWPARAM {
  LockedPtr<ZELBASEWINDOW> record;
  LockedPtr<ZELBASESKIN> skin;
  WNDPROC previous = nullptr;
};

// Window flags (from the WB flags of a program window, see ZELMapWindowOpenFlags).
inline constexpr DWORD ZELWF_DONTMOVEFRAME = 0x8;
inline constexpr DWORD ZELWF_ALLOWSMINIMIZE = 0x10;
inline constexpr DWORD ZELWF_ALLOWSMAXIMIZE = 0x20;
inline constexpr DWORD ZELWF_DENYCLOSE = 0x40;  // refuses to close and to be destroyed
inline constexpr DWORD ZELWF_ALLOWSTITLEICON = 0x200;
inline constexpr DWORD ZELWF_ALLOWSFULLSCREEN = 0x4000;
inline constexpr DWORD ZELWF_SYSTEMAPPWINDOW = 0x80000;
inline constexpr DWORD ZELWF_ALLOWSRESIZEGRIP = 0x400000;
inline constexpr DWORD ZELWF_MODAL = 0x2000000;  // modal over its owner

// Window record state bits (state word): force-close requests refused; closing events skipped; a
// close in progress. State word 2: destruction requested.
inline constexpr DWORD ZELWINDOW_NOFORCECLOSE = 0x20;
inline constexpr DWORD ZELWINDOW_SILENTCLOSE = 0x40;
inline constexpr DWORD ZELWINDOW_CLOSING = 0x100;
inline constexpr DWORD ZELWINDOW2_DESTROYING = 0x200;

using ZELContainerPtr = LockedPtr<ZELBASECONTAINER>;
using ZELWindowPtr = LockedPtr<ZELBASEWINDOW>;

// Lookups: empty for a null, dead or foreign window and for a window without the property.
// The container published on the window itself (no walk to parents).
ZELContainerPtr ZELGetBaseContainerPtr(HWND window);
// The window record of the window's top-level window.
ZELWindowPtr ZELGetWindowParam(HWND window);
// The container of the window's owner chain: the first window record on the chain that names a
// container, else the main container window's container.
ZELContainerPtr ZELGetOwnerContainer(HWND window);

// How a new window record gets its skin, filled by the window layer when it registers its window
// class: `create` builds the named skin for the window (empty for an unknown name), `apply` makes
// it the window's (block, record, hosted container). Without them a new record's skin stays empty.
// `adjustSize` turns a size asked for the container of a new window into the window's size (the
// window grows by its skin's frame or its system frame).
struct ZELWindowSkinHooks {
  ZELSkinPtr (*create)(const char* name, HWND window);
  BOOL (*apply)(HWND window, const ZELSkinPtr& skin);
  BOOL (*adjustSize)(HWND window, LONG* x, LONG* y, LONG* width, LONG* height);
};
void ZELSetWindowSkinHooks(const ZELWindowSkinHooks* hooks);
// Through the hooks; FALSE and nothing changed without them.
BOOL ZELAdjustSizeToContainer(HWND window, LONG* x, LONG* y, LONG* width, LONG* height);

// Creates the window record of a window (a child inside a program window gets its top-level
// window's record and nothing more is made): a new record with the name and window flags and the
// skin named by `skinName` built for the window, or an empty skin (no layers) when the name is
// null or finds none; the "HWND::ALIVEEVENT" event on the record's window, the record stored in
// the block, and the new skin applied to the window. Empty for a window of another process.
ZELWindowPtr ZELCreateWindowParam(HWND window, const char* skinName, const char* name, DWORD windowFlags);

// The window's parameter block, made empty (and "ZELWINDOWPARAM" set) when missing; null for a
// dead or foreign window. The block belongs to the property until ZELWindowParamBlockFree.
ZELWINDOWPARAM* ZELWindowParamBlockGet(HWND window);
// The block when the window carries one (nothing is made).
ZELWINDOWPARAM* ZELWindowParamBlockFind(HWND window);
// Puts the previous window procedure back (when one was saved), drops the block's shares, closes
// "HWND::ALIVEEVENT" and removes "ZELWINDOWPARAM".
void ZELWindowParamBlockFree(HWND window);
// Stores the record into the block of the window's top-level window; a copy of the record.
ZELWindowPtr ZELWindowParamAttach(const ZELWindowPtr& record, HWND window);
// Subclasses the window with the procedure once: the first previous procedure is the one kept
// (and restored by ZELWindowParamBlockFree). FALSE when the window already had one saved.
BOOL ZELWindowParamSubclass(HWND window, WNDPROC procedure);

// Lookups (all empty for a dead or foreign window).
// The block's skin of the window.
ZELSkinPtr ZELGetWindowBlockSkin(HWND window);
// The nearest window of a top container ("ZELTOPCONTAINER") climbing from the window through its
// parents and, from a top-level window, to the host window of its container's parent container;
// the main container window when the climb finds none. 0 for a handle that is not a window.
HWND ZELGetTopContainerWindow(HWND window);
// The container of the window that owns one of the program's dispatch objects; empty for others.
ZELContainerPtr GetBaseContainerFromDispatch(IDispatch* object);
// The nearest window carrying "ZELBASECONTAINER" above the window (the window itself excluded).
HWND GetParentBaseContainerWindow(HWND window);
// Whether a window takes input: no record, or a cursor kind other than wait and no slide; with
// AndEnabled also no user-input lock ("ZELDISABLEUSERINPUT") on it or its container window.
BOOL ZELWindowAcceptsInput(HWND window);
BOOL ZELWindowAcceptsInputAndEnabled(HWND window);
// 1 hand, 3 wait, 4 arrow, 0 none: the cursor properties, else the window's cursor compared with
// its skin's; 0 without a window record.
int ZELGetWindowCursorKind(HWND window);
// Destroy callback of list items holding a container envelope; 0 for an item that is not one.
LONG ZELContainerEnvelopeItemFree(LLITEM* item, ULONG_PTR data);

// Fills a new container: skin, texts, flags, friend flags, caller and parent, id (a new braced GUID
// text when none), arguments (the previous ones freed) and the start page built from a non-empty
// loader. A WB_MAINWINDOW container's host window becomes the main container window; a child of a
// parent without WB_ROOTWINDOW loses its own WB_ROOTWINDOW.
void ZELBaseContainerInit(ZELBASECONTAINER* container, HWND hostWindow, const LockedPtr<ZELBASESKIN>& skin,
                          const ZELContainerPtr& caller, const ZELContainerPtr& parent, const char* id,
                          const char* loader, StoredValue* arguments, const char* text1, const char* text2, DWORD flags,
                          DWORD friendFlags);
// The event window rule: outside own mode the container notifies its parent (friend bit 0x8); a
// notifying container needs a caller, whose window becomes its event window. 0 when it has none.
BOOL ZELBaseContainerLinkParent(ZELBASECONTAINER* container, const ZELContainerPtr& caller,
                                const ZELContainerPtr& parent);

// Publishes the container on its host window ("ZELBASECONTAINER", and "ZELTOPCONTAINER" with top);
// the property envelopes are freed by ZELUnpublishContainer (at the host window's teardown).
void ZELPublishContainer(HWND hostWindow, const ZELContainerPtr& container, BOOL top);
void ZELUnpublishContainer(HWND hostWindow);

// The bridge's view of the records: installs the container lookup that finds a window's container
// (walking up to the host window) and containers by weak id.
void ZELInstallContainerLookup();
// The bridge's view of one container.
ZELContainerRef ZELPageContainerOf(const ZELContainerPtr& container);
