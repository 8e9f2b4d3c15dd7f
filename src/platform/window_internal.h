// Shared between the window manager's files; not part of the layer's interface.
#pragma once

#include <platform/com.h>
#include <platform/display.h>
#include <platform/kernel_object.h>
#include <platform/windowing.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gdi_internal.h"

namespace platform::wm {

struct Surface;

struct ThreadQueue;

// A message sent to another thread, or an internal call run there in the same way.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<void()> call;  // runs instead of a window procedure when set
  bool wantsReply = true;
  // Guarded by WaitLock().
  bool replied = false;
  LRESULT result = 0;
  std::shared_ptr<ThreadQueue> sender;
};

struct TimerRecord {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  ULONGLONG due;
};

// Which messages a retrieval or a wait is interested in.
struct Filter {
  bool threadOnly = false;    // only messages with no window
  std::vector<HWND> windows;  // empty: any window; else these (a window and its descendants)
  UINT min = 0;
  UINT max = 0;
  DWORD mask = QS_ALLINPUT;
};

// Input on its way to a thread (input.cpp): what the screen or a test gave, turned into a message
// (with its hit test, cursor and activation messages) when the thread takes messages.
struct RawInput {
  enum class Kind : BYTE { Mouse, Key, Text, Drop, Leave, Call } kind = Kind::Mouse;
  DWORD time = 0;
  POINT point{0, 0};
  MouseAction action = MouseAction::Move;
  int wheel = 0;
  HWND over = nullptr;  // the screen's top-level window under the pointer
  HWND popup = nullptr;  // a press outside the program's windows: the popup that tracks takes it
  WORD buttons = 0;     // MK_* after the event
  DWORD keysTyped = 0;  // mouse: the count of keys typed before it (a key between two presses parts them)
  BYTE vk = 0;          // keys: the left or right key where there are two
  BYTE scan = 0;
  bool extended = false;
  bool down = false;
  bool wasDown = false;
  bool alt = false;
  bool control = false;
  bool alone = false;  // Alt let go with no other key pressed meanwhile
  bool textKnown = false;
  std::u16string text;  // keys: what the key typed; Text: the characters
  HWND window = nullptr;  // drops
  std::vector<std::string> files;
  std::function<void()> call;  // Call: the screen's news, run in its place among the input
};
// An input message ready to be taken, with what taking it changes.
struct CookedInput {
  MSG msg{};
  BYTE vk = 0;  // the key (left or right) a key message moves in the thread's key state
  int buttons = -1;  // the mouse buttons (MK_*) held as a mouse message was made; -1 for others
  bool textKnown = false;
  std::u16string text;
};

// A thread's queue; every field is guarded by WaitLock(), and only the owner thread takes messages.
struct ThreadQueue : KernelObject {
  DWORD threadId = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<TimerRecord> timers;
  std::vector<HWND> paintPending;
  // What the owner thread is waiting for right now.
  Filter waitFilter;
  const SentMessage* awaitedReply = nullptr;
  // Messages being handled on the owner thread (innermost last); touched only by the owner.
  std::vector<std::shared_ptr<SentMessage>> receiving;
  DWORD lastMessageTime = 0;
  ULONGLONG lastPump = 0;  // tick of the last retrieval, for SMTO_ABORTIFHUNG
  std::deque<RawInput> raw;         // input not looked at yet
  std::deque<CookedInput> cooked;   // input messages
  ULONGLONG hoverDue = 0;           // when TrackMouseEvent's hover time is up (0: not tracking)

  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD threadId) const override;
};

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
// A thread's queue when it has one.
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId);

// Runs `call` on `threadId` as a sent message: the thread runs it when it next takes messages, and
// the caller handles what is sent to it meanwhile. False when the thread has no queue or ended.
bool RunOnThread(DWORD threadId, const std::function<void()>& call);

// Runs `call` on `threadId` as a sent notification (no waiting): the thread runs it when it next
// takes messages, also inside nested loops. False when the thread has no queue or ended.
bool PostCallToThread(DWORD threadId, std::function<void()> call);
// As PostCallToThread, but the call waits behind the input already queued raw for the thread: the
// screen's news of what happened after that input (the keyboard gone to another program) is taken
// after it, as the server sent them (input.cpp).
bool PostCallAfterInput(DWORD threadId, std::function<void()> call);

// The input layer's side of message retrieval (input.cpp), all on the owner thread. CookNext turns
// the oldest raw input record into messages (it sends messages: no lock held), false when there was
// none; InputTaken is told what input message was removed; DueInput gives a due WM_MOUSEHOVER
// (WaitLock() held).
bool CookNext(ThreadQueue& queue);
// The keyboard went to a window of thread `to`: keys and text still waiting raw for other threads
// (typed while one of their windows had it, and not taken yet) go to `to`, in the order they were
// typed (WaitLock() not held).
void KeysFollowKeyboard(DWORD to);
// Keys and text typed while no window of the program is the foreground window (the one that had the
// keyboard went, the next is not activated yet) wait for the next one; `untilActivated`: taken by a
// thread none of whose windows has the keyboard now, they wait for a window's activation, not for
// the foreground window's thread (WaitLock() not held).
void HoldTypedInput(RawInput r, bool untilActivated = false);
// A window of thread `to` was activated: what waits for one goes to it (WaitLock() not held).
void ClaimTypedInput(DWORD to);
DWORD KeyboardThread();  // the foreground window's thread (0: none)
void InputTaken(const CookedInput& input);
bool DueInput(ThreadQueue& queue, ULONGLONG now, MSG* out);

// Window table services used by the queue.
DWORD WindowThread(HWND window);  // 0 for no local window
bool IsLocalWindow(HWND window);
std::vector<HWND> WindowAndDescendants(HWND window);
std::vector<HWND> LocalTopLevelWindows(bool includeMessageOnly);
void DropThreadWindows(DWORD threadId);  // a thread ended: its windows go without messages
void ForgetWindowInQueues(HWND window);  // timers and paint requests of a destroyed window
void SetPaintPending(HWND window, DWORD threadId, bool pending);
bool IsPaintPending(HWND window, DWORD threadId);

// Painting places of the window table.
struct DrawPlace {
  std::shared_ptr<Surface> surface;  // the top-level window's
  POINT origin{0, 0};                // surface position of the client area's top-left corner
  gdi::Rgn visible;                  // client coordinates
};
// What of a window's client area shows, clipped by its ancestors and, by `dcxFlags`, by its
// siblings (DCX_CLIPSIBLINGS) and children (DCX_CLIPCHILDREN). False for no local window.
bool WindowDrawPlace(HWND window, DWORD dcxFlags, DrawPlace* out);
// The clip flags a window's own styles ask for (GetDC, BeginPaint).
DWORD StyleClipFlags(HWND window);
struct ScreenWindow {
  HWND window;
  RECT rect;  // on the screen
  std::shared_ptr<Surface> surface;
  gdi::Rgn area;  // what of the screen it covers: its rectangle, cut to its region
  DWORD layers;   // LWA_ALPHA and LWA_COLORKEY of a layered window
  BYTE alpha;
  COLORREF colorKey;
};
// Visible top-level windows with surfaces, topmost first.
std::vector<ScreenWindow> ScreenWindows();
// The surface of a window's top-level window.
std::shared_ptr<Surface> SurfaceFor(HWND window);
// The window's update region (client coordinates); empty for no window.
gdi::Rgn UpdateRegionOf(HWND window);

// A message taken that did not come from input (input.cpp): its point is where the cursor is, and
// GetMessagePos tells it.
void NoteMessageTaken(MSG* message);

// Between processes.
DWORD AllocateWindowValue();
void PublishTopLevelWindows();
// Delivers a post (notify false) or a notify to a window of another process, or to every other
// process (HWND_BROADCAST). False when no process owns the window.
bool RemoteDeliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool notify);
struct RemoteWindow {
  DWORD hwnd;
  DWORD processId;
  DWORD threadId;
  std::string className;
  std::string title;
};
std::vector<RemoteWindow> RemoteTopLevelWindows();
// This process's published windows (process id left 0).
std::vector<RemoteWindow> LocalPublishedWindows();
bool FindRemoteWindow(HWND window, RemoteWindow* found);
// Only numbers cross processes: system messages whose parameters may be pointers stay home.
bool MessageMayCrossProcess(UINT message);

// The windows under a screen point in the order the mouse reaches them: in each top-level window
// (by z-order; `over` first when it holds the point) the deepest child first, then what lies below
// it, then the parents. Hidden windows, disabled children and points outside regions are left out.
std::vector<HWND> WindowsAt(POINT screen, HWND over);
HWND CaptureWindow();  // whatever thread owns it
// The window that answers for a disabled top-level window (a modal window's owner): among the
// visible, enabled top-level windows that it owns (directly or through other owned windows), the
// one that holds it (the newest it owned when it was disabled), else the one that was active
// last, else the topmost; null for none.
HWND EnabledPopupOf(HWND window);
// Activates the window that answers for a disabled top-level window (EnabledPopupOf), on its own
// thread, and has the screen show it on top; false when none does.
bool ActivatePopupOf(HWND disabled);
// Has the screen raise and focus the top-level window again (the desktop gave the focus elsewhere).
void RaiseOnScreen(HWND window);
// Brings a top-level window to the top of its band, in the window list and on the screen, as its
// activation or a press on it does.
void BringToTop(HWND window);
UINT ClassStyleOf(HWND window);
HCURSOR ClassCursorOf(HWND window);

// DefWindowProc's handling of the frame, the mouse and the window commands (sizemove.cpp); false
// for messages it leaves to the rest of DefWindowProc.
bool FrameDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// Activates a top-level window of the calling thread (WM_NCACTIVATE, WM_ACTIVATE with `how`:
// WA_ACTIVE or WA_CLICKACTIVE) and brings it to the top; the window active before.
HWND ActivateWindow(HWND window, WORD how);
// The activations the program made of its own accord, counted: the screen's news of a focus that
// reaches the program after one of them is older than it. Activations made while the screen's
// news is handled (ScreenNews alive on the thread) are the screen's, and do not count.
unsigned OwnActivations();
class ScreenNews {
 public:
  ScreenNews();
  ~ScreenNews();
  ScreenNews(const ScreenNews&) = delete;
  ScreenNews& operator=(const ScreenNews&) = delete;
};

// The proxy handed out by the global interface table on a thread other than a bound object's owner.
// False when the object does not need one (free-threaded, or its thread takes no messages).
bool MakeThreadProxy(IUnknown* object, REFIID riid, DWORD ownerThread, void** proxy);

// Files dropped from the desktop on a window (or its nearest ancestor) with a registered drop
// target: DragEnter and Drop (or DragLeave when refused) with a data object that serves the
// CF_HDROP block `files` (still the caller's). False when no such target exists.
bool DropFilesOnTarget(HWND window, POINT point, HGLOBAL files);

// A window being destroyed lets go of its drop target registration (the target's reference and
// the record), as if RevokeDragDrop had been called for it.
void ForgetDropTarget(HWND window);

}  // namespace platform::wm
