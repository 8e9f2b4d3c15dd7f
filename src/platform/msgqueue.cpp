// Per-thread message queues: posting, sending across threads, retrieval, waits and timers.
#include <platform/clock.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "surface_internal.h"
#include "window_internal.h"

namespace platform::wm {

namespace {

using Queues = std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>>;

// Guarded by WaitLock(); leaked on purpose, threads end while the process exits.
Queues& AllQueues() {
  // Built on first use and never destroyed, so a thread that ends late in process exit can still
  // erase its entry here.
  static Queues* queues = new Queues;
  return *queues;
}

ULONGLONG Now() {
  return GetTickCount64();
}

// The order of tests matters: WM_MOUSEMOVE lies inside the WM_MOUSEFIRST..WM_MOUSELAST range and
// would count as a button if tested later. Whatever is neither key nor mouse, including a WM_TIMER
// or WM_PAINT that somebody posted, counts as a posted message.
DWORD KindOf(UINT message) {
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return QS_KEY;
  if (message == WM_MOUSEMOVE) return QS_MOUSEMOVE;
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) return QS_MOUSEBUTTON;
  return QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

// A filter of 0 and 0 means no limit. With min above max nothing matches.
bool InRange(const Filter& filter, UINT message) {
  if (filter.min == 0 && filter.max == 0) return true;
  return message >= filter.min && message <= filter.max;
}

// An empty window list stands for any window, null included. threadOnly is looked at first and
// takes only messages without a window.
bool WindowMatches(const Filter& filter, HWND window) {
  if (filter.threadOnly) return window == nullptr;
  if (filter.windows.empty()) return true;
  return std::find(filter.windows.begin(), filter.windows.end(), window) != filter.windows.end();
}

// Whether the filter takes any of the messages input is cooked into: the mouse's, the keys' and
// dropped files.
bool TakesInput(const Filter& filter) {
  if (!(filter.mask & QS_INPUT)) return false;
  if (filter.min == 0 && filter.max == 0) return true;
  const auto overlaps = [&](UINT first, UINT last) { return filter.min <= last && filter.max >= first; };
  // Without the min <= max test an inverted range could pass: min 0x108 and max 0x101 satisfy both
  // halves of the overlap test for the keys, though InRange() accepts no message for it.
  return filter.min <= filter.max &&
         (overlaps(WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK) || overlaps(WM_KEYFIRST, WM_KEYLAST) ||
          overlaps(WM_MOUSEFIRST, WM_MOUSELAST) || overlaps(WM_DROPFILES, WM_DROPFILES));
}

// Kind, range and window must all agree. One shared bit of the kind is enough, so a mask with
// either QS_POSTMESSAGE or QS_ALLPOSTMESSAGE takes an ordinary posted message.
bool PostedMatches(const Filter& filter, const MSG& message) {
  return (KindOf(message.message) & filter.mask) != 0 && InRange(filter, message.message) &&
         WindowMatches(filter, message.hwnd);
}

// With WaitLock() held: the first due timer that the filter takes, or null.
const TimerRecord* DueTimer(const ThreadQueue& queue, const Filter& filter, ULONGLONG now) {
  if (!(filter.mask & QS_TIMER) || !InRange(filter, WM_TIMER)) return nullptr;
  // The first match in list order wins, not the one that has been due longest. The pointer leads
  // into queue.timers, so it holds only while the lock is held and the list is unchanged.
  for (const TimerRecord& timer : queue.timers) {
    if (timer.due <= now && WindowMatches(filter, timer.hwnd)) return &timer;
  }
  return nullptr;
}

// Milliseconds until the next timer the filter takes is due (INFINITE when none).
DWORD NextTimerWait(const ThreadQueue& queue, const Filter& filter, ULONGLONG now) {
  if (!(filter.mask & QS_TIMER) || !InRange(filter, WM_TIMER)) return INFINITE;
  // Starting from INFINITE keeps the result within a DWORD, since the minimum can only go down
  // from there.
  ULONGLONG best = INFINITE;
  // A hoverDue of 0 means no hover is awaited. Otherwise it shortens the wait as a timer does,
  // because nothing else would wake the thread when that moment comes.
  if (queue.hoverDue) best = queue.hoverDue > now ? queue.hoverDue - now : 0;
  for (const TimerRecord& timer : queue.timers) {
    if (!WindowMatches(filter, timer.hwnd)) continue;
    // A timer already due gives 0 instead of an unsigned difference that wraps round.
    best = std::min(best, timer.due > now ? timer.due - now : 0);
  }
  return static_cast<DWORD>(best);
}

// Only looks: the window stays in paintPending, so WM_PAINT is offered again until
// SetPaintPending() takes the window off the list.
HWND PaintWindow(const ThreadQueue& queue, const Filter& filter) {
  if (!(filter.mask & QS_PAINT) || !InRange(filter, WM_PAINT)) return nullptr;
  for (HWND window : queue.paintPending) {
    if (WindowMatches(filter, window)) return window;
  }
  return nullptr;
}

// Call with WaitLock() held. It changes nothing, so the queue stays signalled until the messages
// are really taken.
bool HasInput(const ThreadQueue& queue, const Filter& filter, ULONGLONG now) {
  if ((filter.mask & QS_SENDMESSAGE) && !queue.sent.empty()) return true;
  for (const MSG& message : queue.posted) {
    if (PostedMatches(filter, message)) return true;
  }
  if ((filter.mask & QS_INPUT) && !queue.raw.empty()) return true;
  for (const CookedInput& input : queue.cooked) {
    if (PostedMatches(filter, input.msg)) return true;
  }
  if (queue.hoverDue && queue.hoverDue <= now && (filter.mask & QS_POSTMESSAGE)) return true;
  if (queue.quit && (filter.mask & QS_POSTMESSAGE)) return true;
  return PaintWindow(queue, filter) != nullptr || DueTimer(queue, filter, now) != nullptr;
}

// Ends a thread's queue when the thread ends: senders get 0, windows go, posts are refused.
struct QueueOwner {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueOwner() {
    if (!queue) return;
    // Filled by a swap under the lock but destroyed after it is given up, so that whatever the
    // pending calls hold is not released with the lock held.
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      // Set under the same lock that posting and sending hold when they test it: a message either
      // arrives before this and is cleared or answered below, or is refused.
      queue->alive = false;
      pending.swap(queue->sent);
      queue->posted.clear();
      queue->timers.clear();
      queue->raw.clear();
      queue->cooked.clear();
      AllQueues().erase(queue->threadId);
      for (auto& message : pending) {
        // Senders blocked in SendAcross() look at this flag; without it one that waits with
        // INFINITE would never return.
        message->replied = true;
        message->result = 0;
        if (message->sender) WakeWaiters(*message->sender);
      }
    }
    // Done after the lock is released, once the queue can no longer be found or posted to.
    DropThreadWindows(queue->threadId);
  }
};

// Its destructor runs as the thread exits, which is what ends the queue. Other threads may still
// hold the queue through a shared_ptr, and learn from `alive` that it is over.
thread_local QueueOwner t_owner;

void Reply(const std::shared_ptr<SentMessage>& message, LRESULT result) {
  std::lock_guard<std::mutex> lock(WaitLock());
  // The first answer counts. The procedure may have called ReplyMessage() already, or the sender
  // may have timed out and marked the message itself; a later result is dropped.
  if (message->replied) return;
  message->replied = true;
  message->result = result;
  // A message sent without waiting has no sender, so there is nobody to wake.
  if (message->sender) WakeWaiters(*message->sender);
}

void HandleSent(ThreadQueue& queue, const std::shared_ptr<SentMessage>& message) {
  // `receiving` works as a stack: a procedure that sends or pumps can be handed another sent
  // message before it returns, and ReplyMessage() must answer the innermost. The code here uses it
  // only from the queue's own thread, hence no lock.
  queue.receiving.push_back(message);
  LRESULT result = 0;
  if (message->call) {
    // A call needs no window and leaves the result at 0.
    message->call();
  } else if (IsLocalWindow(message->hwnd)) {
    // The window is looked up now, not when the message was sent. If it has gone in between, no
    // procedure runs and the sender gets 0.
    auto procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(message->hwnd, GWLP_WNDPROC));
    if (procedure) result = procedure(message->hwnd, message->message, message->wParam, message->lParam);
  }
  queue.receiving.pop_back();
  Reply(message, result);
}

// Handles every message sent to the thread; returns whether there was one.
bool HandleAllSent(ThreadQueue& queue) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> next;
    {
      // The lock covers only the removal from the list. The procedure runs without it, since it
      // may post, send or set timers, all of which take the same lock. Messages that arrive
      // meanwhile are handled by the same loop.
      std::lock_guard<std::mutex> lock(WaitLock());
      if (queue.sent.empty()) return any;
      next = std::move(queue.sent.front());
      queue.sent.pop_front();
    }
    HandleSent(queue, next);
    any = true;
  }
}

// One attempt to take a message; sent messages are handled on the way and never returned.
bool RetrieveLocked(ThreadQueue& queue, MSG* out, const Filter& filter, bool remove, bool* input) {
  // What this thread drew since it last took messages is told to the surface listeners now.
  if (SurfaceChangesPending()) FlushSurfaceChanges();
  if (filter.mask & QS_SENDMESSAGE) HandleAllSent(queue);
  // Input is cooked only as far as the first message the filter takes, so that each record is
  // routed after the messages before it were handled; none while a posted message the filter takes
  // waits, since that comes first and may move the keyboard (a box that a click ends closes by a
  // posted message); and none for a filter that takes no message input makes (a look for a
  // registered message cooked every key waiting, so that a key typed at once after the click that
  // ended a box went to the box).
  if (TakesInput(filter)) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(WaitLock());
        if (std::any_of(queue.cooked.begin(), queue.cooked.end(),
                        [&](const CookedInput& c) { return PostedMatches(filter, c.msg); }) ||
            std::any_of(queue.posted.begin(), queue.posted.end(),
                        [&](const MSG& m) { return PostedMatches(filter, m); }))
          break;
      }
      // Called without the lock, and the test above is repeated after each record, because cooking
      // one may add a message the filter takes. False ends the loop.
      if (!CookNext(queue)) break;
    }
  }
  std::lock_guard<std::mutex> lock(WaitLock());
  const ULONGLONG now = Now();
  // SendAcross() compares this with the current time to tell whether the thread still takes
  // messages, so it is set even when nothing is found.
  queue.lastPump = now;
  // Fills in messages that are not stored anywhere but made on the spot: quit, paint and timer.
  // They carry the time of retrieval, and no cursor position.
  auto fill = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    out->hwnd = hwnd;
    out->message = message;
    out->wParam = wParam;
    out->lParam = lParam;
    out->time = static_cast<DWORD>(now);
    out->pt = {0, 0};
    queue.lastMessageTime = out->time;
  };
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!PostedMatches(filter, *it)) continue;
    *out = *it;
    queue.lastMessageTime = it->time;
    // Erasing invalidates the iterator, so the message was copied and its time noted first, and
    // the function returns at once.
    if (remove) queue.posted.erase(it);
    return true;
  }
  // Input comes after what was posted.
  for (auto it = queue.cooked.begin(); it != queue.cooked.end(); ++it) {
    if (!PostedMatches(filter, it->msg)) continue;
    *out = it->msg;
    queue.lastMessageTime = it->msg.time;
    if (remove) {
      // Told before the erase, while the record still exists, and only when it is really taken; a
      // peek that leaves the message must not count as taking it.
      InputTaken(*it);
      queue.cooked.erase(it);
    }
    *input = true;
    return true;
  }
  MSG hover;
  if (InRange(filter, WM_MOUSEHOVER) && (filter.mask & QS_POSTMESSAGE) && DueInput(queue, now, &hover) &&
      WindowMatches(filter, hover.hwnd)) {
    *out = hover;
    queue.lastMessageTime = out->time;
    // A hover is reported once: 0 disarms it. A peek without removal leaves it due.
    if (remove) queue.hoverDue = 0;
    *input = true;
    return true;
  }
  // WM_QUIT comes whatever the filter once nothing else is posted.
  if (queue.quit) {
    fill(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
    // Quit is a flag, not a list entry, so taking it once clears it, while a peek without removal
    // finds it again.
    if (remove) queue.quit = false;
    return true;
  }
  if (HWND window = PaintWindow(queue, filter)) {
    // Nothing is removed here whatever `remove` says. The window leaves the list through
    // SetPaintPending(), so a loop that never gets that done receives WM_PAINT over and over.
    fill(window, WM_PAINT, 0, 0);
    return true;
  }
  for (TimerRecord& timer : queue.timers) {
    // DueTimer() makes the choice but returns a const pointer; comparing addresses finds the same
    // record in a form that can be changed.
    if (&timer != DueTimer(queue, filter, now)) continue;
    fill(timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc));
    // Counted from now, not from the old due time, so late ticks are not made up. With elapse 100
    // and due 1000, a timer taken at 1350 is next due at 1450; the ticks for 1100 to 1300 never
    // come.
    if (remove) timer.due = now + timer.elapse;
    return true;
  }
  return false;
}

bool Retrieve(ThreadQueue& queue, MSG* out, const Filter& filter, bool remove) {
  bool input = false;
  if (!RetrieveLocked(queue, out, filter, remove, &input)) return false;
  // Runs after RetrieveLocked() gave up the lock. Cooked input was already reported through
  // InputTaken(), so input and hover messages are left out here.
  if (remove && !input) NoteMessageTaken(out);
  return true;
}

// Blocks until the queue has input for `filter` (or what `awaited` waits for), the objects are
// signalled, or the time runs out. Returns the wait result over objects + the queue.
DWORD WaitQueue(ThreadQueue& queue, std::vector<std::shared_ptr<KernelObject>> objects, const Filter& filter,
                const SentMessage* awaited, DWORD milliseconds, bool waitAll, bool alertable) {
  const TimeLimit limit(milliseconds);
  auto self = std::static_pointer_cast<ThreadQueue>(QueueOf(queue.threadId));
  // The queue goes in last, so with n objects its own result is WAIT_OBJECT_0 + n. Callers count
  // on that index.
  objects.push_back(self);
  for (;;) {
    DWORD slice;
    Filter savedFilter;
    const SentMessage* savedReply;
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      // IsSignalled() has no access to this call's arguments and reads these two fields instead.
      // The former values are put back after the wait, so that a wait begun inside another leaves
      // the outer one's condition intact.
      savedFilter = queue.waitFilter;
      savedReply = queue.awaitedReply;
      queue.waitFilter = filter;
      queue.awaitedReply = awaited;
      // A timer that falls due wakes nobody, so the wait is cut at that moment. With 1000 ms to
      // wait and a timer due in 200, the slice is 200; it times out, the limit has not passed, and
      // the next round finds the timer due.
      slice = std::min(limit.LeftMilliseconds(), NextTimerWait(queue, filter, Now()));
    }
    const DWORD result = WaitKernelObjects(objects, waitAll, slice, alertable);
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      queue.waitFilter = savedFilter;
      queue.awaitedReply = savedReply;
    }
    if (result != WAIT_TIMEOUT) return result;
    // A slice that ran out for a timer is not a time-out of the whole wait; only the caller's
    // limit is.
    if (limit.Passed()) return WAIT_TIMEOUT;
  }
}

Filter MakeFilter(HWND window, UINT min, UINT max, DWORD mask) {
  Filter filter;
  filter.min = min;
  filter.max = max;
  filter.mask = mask;
  // The handle value -1 asks for messages that belong to the thread and to no window.
  if (window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    filter.threadOnly = true;
  } else if (window) {
    // The list of windows is taken once. GetMessageA() builds its filter before it blocks, so a
    // child created during the wait is not covered by that call.
    filter.windows = WindowAndDescendants(window);
  }
  return filter;
}

bool PostTo(const std::shared_ptr<ThreadQueue>& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  PendingWakes wakes;  // declared first: the waiter is woken once the lock is given up
  std::lock_guard<std::mutex> lock(WaitLock());
  // The caller found the queue before taking the lock, and its thread may have ended since.
  if (!queue->alive) return false;
  // The time is the tick count cut to 32 bits, which starts again from 0 after about 49.7 days.
  queue->posted.push_back({window, message, wParam, lParam, static_cast<DWORD>(Now()), {0, 0}});
  wakes.Add(*queue);
  return true;
}

// Sends to another thread's queue and waits for the reply, handling what is sent to this thread.
// False on time-out or when the target ended before taking it.
bool SendAcross(const std::shared_ptr<ThreadQueue>& target, const std::shared_ptr<SentMessage>& message,
                DWORD milliseconds, UINT flags) {
  auto self = CurrentQueue();
  message->sender = self;
  {
    PendingWakes wakes;
    std::lock_guard<std::mutex> lock(WaitLock());
    if (!target->alive) return false;
    // A thread counts as hung only if it has not pumped for over 5000 ms and is not waiting on its
    // queue either. One that has sat idle in GetMessageA() for ten minutes has an old lastPump but
    // a waiter, so it still gets the message.
    if ((flags & SMTO_ABORTIFHUNG) && Now() - target->lastPump > 5000 && target->waiters.empty()) return false;
    target->sent.push_back(message);
    wakes.Add(*target);
  }
  if (flags & SMTO_NOTIMEOUTIFNOTHUNG) milliseconds = INFINITE;
  const TimeLimit limit(milliseconds);
  Filter sentOnly;
  // With SMTO_BLOCK the mask is 0 and no input signals the queue; only the awaited reply ends the
  // wait. Otherwise incoming sent messages wake it too, so two threads that send to each other do
  // not block for good.
  sentOnly.mask = (flags & SMTO_BLOCK) ? 0 : QS_SENDMESSAGE;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      if (message->replied) return true;
    }
    // After handling something the reply is looked for again before waiting, since it may have
    // come in the meantime.
    if (!(flags & SMTO_BLOCK) && HandleAllSent(*self)) continue;
    if (WaitQueue(*self, {}, sentOnly, message.get(), limit.LeftMilliseconds(), false, false) == WAIT_TIMEOUT) {
      std::lock_guard<std::mutex> lock(WaitLock());
      // The reply can arrive between the end of the wait and this lock; it then still counts.
      if (message->replied) return true;
      // Too late: the message is withdrawn if it was not taken yet, and its reply is dropped.
      auto& list = target->sent;
      list.erase(std::remove(list.begin(), list.end(), message), list.end());
      // If the target is already running the message, it can no longer be withdrawn. This flag
      // makes its later Reply() return without effect.
      message->replied = true;
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
}

// Atomic, and shared by all threads, so two threads never draw the same id.
std::atomic<UINT_PTR> g_nextTimerId{0x7FFF0000};

}  // namespace

// Takes no lock itself but reads fields that WaitLock() guards, so it has to be called with that
// lock held.
bool ThreadQueue::IsSignalled(DWORD) const {
  if (awaitedReply && awaitedReply->replied) return true;
  return HasInput(*this, waitFilter, Now());
}

// A thread gets its queue on the first call here. Until then QueueOf() finds nothing for it, and
// posting to it fails.
std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (t_owner.queue) return t_owner.queue;
  auto queue = std::make_shared<ThreadQueue>();
  queue->threadId = GetCurrentThreadId();
  // Starts the clock at creation; left at 0, the new thread could look hung to SendAcross() before
  // its first pump.
  queue->lastPump = Now();
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    AllQueues()[queue->threadId] = queue;
  }
  t_owner.queue = queue;
  return queue;
}

namespace {

// Keys and text typed while no window of the program was the foreground window (WaitLock() held).
std::deque<RawInput>& Unclaimed() {
  static std::deque<RawInput> keys;
  return keys;
}

// How long typed input waits for a window to take the keyboard, and how much of it: the moment
// between a window that goes and the next one activated, not a user typing into no window.
constexpr DWORD kUnclaimedAgeMs = 2000;
// When this many are held, the oldest goes first to make room for a new one.
constexpr size_t kUnclaimedKeys = 64;

}  // namespace

void HoldTypedInput(RawInput r, bool untilActivated) {
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    auto& held = Unclaimed();
    if (held.size() >= kUnclaimedKeys) held.pop_front();
    held.push_back(std::move(r));
  }
  // The lock was released above because KeysFollowKeyboard() takes it again. With untilActivated
  // the key simply stays held for a later ClaimTypedInput().
  if (untilActivated) return;
  // (the keyboard went to a window while this waited for the lock)
  if (const DWORD to = KeyboardThread()) KeysFollowKeyboard(to);
}

void ClaimTypedInput(DWORD to) {
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    // Returns early not just to save time: KeysFollowKeyboard() also pulls typed records out of
    // the other threads' queues, and here that happens only if something was being held.
    if (Unclaimed().empty()) return;
  }
  KeysFollowKeyboard(to);
}

// Gathers typed input from the held list and from every other thread's raw records, then merges it
// into the target's by time. Mouse records and calls stay where they are.
void KeysFollowKeyboard(DWORD to) {
  std::lock_guard<std::mutex> lock(WaitLock());
  const auto target = AllQueues().find(to);
  // Leaves before anything is moved, so held keys stay held if the target has no live queue.
  if (target == AllQueues().end() || !target->second->alive) return;
  const auto typed = [](const RawInput& r) { return r.kind == RawInput::Kind::Key || r.kind == RawInput::Kind::Text; };
  std::vector<RawInput> moved;
  const DWORD now = GetTickCount();
  for (RawInput& r : Unclaimed())
    if (now - r.time <= kUnclaimedAgeMs) moved.push_back(std::move(r));
  // Also discards the held keys that were too old to be moved.
  Unclaimed().clear();
  for (auto& [id, queue] : AllQueues()) {
    if (id == to) continue;
    auto& raw = queue->raw;
    for (auto it = raw.begin(); it != raw.end();) {
      if (typed(*it)) {
        moved.push_back(std::move(*it));
        it = raw.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (moved.empty()) return;
  // Stable, so records with equal times keep the order in which they were gathered; a plain sort
  // could swap letters typed within one tick.
  std::stable_sort(moved.begin(), moved.end(), [](const RawInput& a, const RawInput& b) { return a.time < b.time; });
  auto& raw = target->second->raw;
  for (RawInput& r : moved) {
    // (after what the thread has of the same time or earlier)
    const auto at = std::find_if(raw.begin(), raw.end(), [&](const RawInput& x) { return x.time > r.time; });
    // Goes in before the first later record. With times 10, 20, 30 in the queue, a moved key of
    // time 20 lands just before 30, and a second one of time 20 lands after the first.
    raw.insert(at, std::move(r));
  }
  WakeWaiters(*target->second);
}

// The shared_ptr keeps the queue valid after its thread ends, so callers must still test `alive`
// under the lock before adding to it. Takes the lock itself, so it must not be called with it
// held.
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
  std::lock_guard<std::mutex> lock(WaitLock());
  auto it = AllQueues().find(threadId);
  return it == AllQueues().end() ? nullptr : it->second;
}

bool RunOnThread(DWORD threadId, const std::function<void()>& call) {
  if (threadId == GetCurrentThreadId()) {
    // Run directly, since a message to the own queue would wait for a reply that only this thread
    // could give.
    call();
    return true;
  }
  auto target = QueueOf(threadId);
  if (!target) return false;
  auto message = std::make_shared<SentMessage>();
  message->call = call;
  const bool done = SendAcross(target, message, INFINITE, SMTO_NORMAL);
  std::lock_guard<std::mutex> lock(WaitLock());
  // A thread that ends answers its pending messages as replied, so a reply alone does not prove
  // that the call ran. The test of `alive` tells the two apart.
  return done && target->alive;
}

bool PostCallToThread(DWORD threadId, std::function<void()> call) {
  auto target = QueueOf(threadId);
  if (!target) return false;
  auto message = std::make_shared<SentMessage>();
  message->call = std::move(call);
  message->wantsReply = false;
  // Declared before the lock guard so that it is destroyed after it: the target wakes to a free
  // lock.
  PendingWakes wakes;
  std::lock_guard<std::mutex> lock(WaitLock());
  if (!target->alive) return false;
  target->sent.push_back(std::move(message));
  wakes.Add(*target);
  return true;
}

bool PostCallAfterInput(DWORD threadId, std::function<void()> call) {
  auto target = QueueOf(threadId);
  if (!target) return false;
  PendingWakes wakes;
  std::lock_guard<std::mutex> lock(WaitLock());
  if (!target->alive) return false;
  // With no raw input waiting, the call goes in as a sent message. Otherwise it joins the raw
  // records as one of its own, behind those already there, since a sent message would be handled
  // ahead of them.
  if (target->raw.empty()) {
    auto message = std::make_shared<SentMessage>();
    message->call = std::move(call);
    message->wantsReply = false;
    target->sent.push_back(std::move(message));
  } else {
    RawInput news;
    news.kind = RawInput::Kind::Call;
    news.time = GetTickCount();
    news.call = std::move(call);
    target->raw.push_back(std::move(news));
  }
  wakes.Add(*target);
  return true;
}

// Drops timers and pending paints in every queue. Messages already posted to the window stay
// queued.
void ForgetWindowInQueues(HWND window) {
  std::lock_guard<std::mutex> lock(WaitLock());
  for (auto& [id, queue] : AllQueues()) {
    auto& timers = queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const TimerRecord& t) { return t.hwnd == window; }),
                 timers.end());
    auto& paint = queue->paintPending;
    paint.erase(std::remove(paint.begin(), paint.end(), window), paint.end());
  }
}

void SetPaintPending(HWND window, DWORD threadId, bool pending) {
  auto queue = QueueOf(threadId);
  if (!queue) return;
  std::lock_guard<std::mutex> lock(WaitLock());
  auto& list = queue->paintPending;
  // Keeps each window in the list at most once, and wakes the thread only when the window is newly
  // added.
  const bool present = std::find(list.begin(), list.end(), window) != list.end();
  if (pending && !present) {
    list.push_back(window);
    WakeWaiters(*queue);
  } else if (!pending && present) {
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
  }
}

bool IsPaintPending(HWND window, DWORD threadId) {
  auto queue = QueueOf(threadId);
  if (!queue) return false;
  std::lock_guard<std::mutex> lock(WaitLock());
  const auto& list = queue->paintPending;
  return std::find(list.begin(), list.end(), window) != list.end();
}

}  // namespace platform::wm

using namespace platform::wm;

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = QueueOf(threadId);
  if (!queue || !PostTo(queue, nullptr, message, wParam, lParam)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
  if (window == HWND_BROADCAST) {
    // A broadcast posts to each window separately and reports TRUE even if some of the posts fail.
    for (HWND top : LocalTopLevelWindows(false)) PostMessageA(top, message, wParam, lParam);
    if (MessageMayCrossProcess(message)) RemoteDeliver(HWND_BROADCAST, message, wParam, lParam, false);
    return TRUE;
  }
  const DWORD threadId = WindowThread(window);
  // A thread id of 0 means that the window is not known here, and only then is delivery to another
  // process tried.
  if (threadId != 0) {
    auto queue = QueueOf(threadId);
    if (queue && PostTo(queue, window, message, wParam, lParam)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (MessageMayCrossProcess(message) && RemoteDeliver(window, message, wParam, lParam, false)) return TRUE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
  // Cleared first, so each path that fails or has no answer leaves 0 for the caller.
  // SendMessageA() relies on this when it ignores the return value.
  if (result) *result = 0;
  if (window == HWND_BROADCAST) {
    // The time-out applies to each window in turn: three windows that do not answer with a timeout
    // of 1000 can take about three seconds.
    for (HWND top : LocalTopLevelWindows(false))
      SendMessageTimeoutA(top, message, wParam, lParam, flags, timeout, nullptr);
    if (MessageMayCrossProcess(message)) RemoteDeliver(HWND_BROADCAST, message, wParam, lParam, true);
    return TRUE;
  }
  const DWORD threadId = WindowThread(window);
  if (threadId == 0) {
    // Another process's window can only be notified: its answer cannot come back.
    if (MessageMayCrossProcess(message) && RemoteDeliver(window, message, wParam, lParam, true)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Within one thread the procedure is called directly: flags and time-out play no part, and since
  // nothing is pushed on `receiving`, InSendMessage() does not see it.
  if (threadId == GetCurrentThreadId()) {
    auto procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
    const LRESULT answer = procedure ? procedure(window, message, wParam, lParam) : 0;
    if (result) *result = static_cast<DWORD_PTR>(answer);
    return TRUE;
  }
  auto target = QueueOf(threadId);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  if (!SendAcross(target, sent, timeout, flags)) {
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  // Read without the lock: SendAcross() saw `replied` set under it, and Reply() does not change
  // the result after that.
  if (result) *result = static_cast<DWORD_PTR>(sent->result);
  return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, &answer);
  return static_cast<LRESULT>(answer);
}

BOOL SendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    for (HWND top : LocalTopLevelWindows(false)) SendNotifyMessageA(top, message, wParam, lParam);
    if (MessageMayCrossProcess(message)) RemoteDeliver(HWND_BROADCAST, message, wParam, lParam, true);
    return TRUE;
  }
  const DWORD threadId = WindowThread(window);
  if (threadId == 0) {
    if (MessageMayCrossProcess(message) && RemoteDeliver(window, message, wParam, lParam, true)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (threadId == GetCurrentThreadId()) {
    // For a window of the same thread the procedure has finished by the time this returns; only
    // other threads' windows are notified without waiting.
    SendMessageA(window, message, wParam, lParam);
    return TRUE;
  }
  auto target = QueueOf(threadId);
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  // No sender is set either, so the reply wakes nobody and its result goes unread.
  sent->wantsReply = false;
  std::lock_guard<std::mutex> lock(platform::WaitLock());
  if (!target || !target->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  target->sent.push_back(sent);
  platform::WakeWaiters(*target);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(platform::WaitLock());
  // A flag instead of a queued message, so repeated calls merge: after codes 1 and 2 the thread
  // gets one WM_QUIT, with 2.
  queue->quit = true;
  queue->quitCode = exitCode;
  platform::WakeWaiters(*queue);
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  auto queue = CurrentQueue();
  MSG scratch;
  // The high word may carry QS_ bits that narrow the look. PM_REMOVE with QS_PAINT in the high
  // word is 0x00200001: the mask becomes 0x20, then 0x60 with QS_SENDMESSAGE, and the low bit
  // removes.
  DWORD mask = removeFlags >> 16;
  if (mask == 0) mask = QS_ALLINPUT;
  mask |= QS_SENDMESSAGE;  // sent messages are always handled
  const Filter filter = MakeFilter(window, filterMin, filterMax, mask);
  return Retrieve(*queue, message ? message : &scratch, filter, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Neither TRUE nor FALSE: a loop that tests only for non-zero takes this error for a message.
    return -1;
  }
  if (window && window != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !IsLocalWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto queue = CurrentQueue();
  const Filter filter = MakeFilter(window, filterMin, filterMax, QS_ALLINPUT);
  for (;;) {
    if (Retrieve(*queue, message, filter, true)) return message->message == WM_QUIT ? FALSE : TRUE;
    // Waking does not promise a message. A sent message also ends the wait, is handled inside
    // Retrieve() and returned to nobody, so the loop goes round again.
    WaitQueue(*queue, {}, filter, nullptr, INFINITE, false, false);
  }
}

BOOL WaitMessage() {
  auto queue = CurrentQueue();
  Filter filter;
  WaitQueue(*queue, {}, filter, nullptr, INFINITE, false, false);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* message) {
  if (message == nullptr) return 0;
  if (message->message == WM_TIMER && message->lParam != 0) {
    // Only a callback of a live timer of this thread runs; a posted WM_TIMER cannot name code.
    TIMERPROC proc = nullptr;
    {
      auto queue = CurrentQueue();
      std::lock_guard<std::mutex> lock(platform::WaitLock());
      for (const TimerRecord& timer : queue->timers) {
        // Id, window and callback must all match a timer that still exists. A WM_TIMER retrieved
        // before KillTimer() and dispatched after it therefore calls nothing.
        if (timer.hwnd == message->hwnd && timer.id == message->wParam &&
            reinterpret_cast<LPARAM>(timer.proc) == message->lParam)
          proc = timer.proc;
      }
    }
    // Called after the lock is released, because the callback may well set or kill timers, which
    // takes it again.
    if (proc) proc(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  if (message->hwnd == nullptr) return 0;
  // A procedure runs only on the thread that owns its window. A message whose window has moved out
  // of reach since retrieval fails here too.
  if (WindowThread(message->hwnd) != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(message->hwnd, GWLP_WNDPROC));
  return procedure ? procedure(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

BOOL InSendMessage() {
  auto queue = CurrentQueue();
  // Also TRUE while a call from RunOnThread() or PostCallToThread() runs, since those pass through
  // `receiving` as well.
  return queue->receiving.empty() ? FALSE : TRUE;
}

BOOL ReplyMessage(LRESULT result) {
  auto queue = CurrentQueue();
  if (queue->receiving.empty()) return FALSE;
  auto& message = queue->receiving.back();
  {
    // The lock has its own block because Reply() takes it again.
    std::lock_guard<std::mutex> lock(platform::WaitLock());
    if (message->replied) return FALSE;
  }
  // The sender may go on from here while the procedure is still running. If that replies 5 and
  // later returns 7, the sender gets 5.
  Reply(message, result);
  return TRUE;
}

DWORD GetQueueStatus(UINT flags) {
  auto queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(platform::WaitLock());
  DWORD status = 0;
  for (const MSG& message : queue->posted) status |= KindOf(message.message);
  for (const CookedInput& input : queue->cooked) status |= KindOf(input.msg.message);
  // Input not cooked yet is reported by what it will become, so a caller sees a waiting key before
  // any message exists for it. Waiting calls are not input and add nothing.
  for (const RawInput& input : queue->raw)
    status |= input.kind == RawInput::Kind::Call                                        ? 0
              : input.kind == RawInput::Kind::Key || input.kind == RawInput::Kind::Text ? QS_KEY
              : input.action == MouseAction::Move                                       ? QS_MOUSEMOVE
                                                                                        : QS_MOUSEBUTTON;
  if (queue->quit) status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!queue->sent.empty()) status |= QS_SENDMESSAGE;
  if (!queue->paintPending.empty()) status |= QS_PAINT;
  Filter all;
  if (DueTimer(*queue, all, Now())) status |= QS_TIMER;
  status &= flags;
  // Both words get the same bits, as no record is kept of what came since the last call. A waiting
  // key and a paint give 0x01 | 0x20, returned as 0x00210021.
  return (status << 16) | status;
}

DWORD GetMessageTime() {
  return CurrentQueue()->lastMessageTime;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags) {
  // The count must stay below the maximum because WaitQueue() adds the queue as one more object.
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<platform::KernelObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = platform::HandleLookup(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // The shared_ptr keeps the object in existence for the whole wait, whatever happens to the
    // handle meanwhile.
    objects.push_back(std::move(object));
  }
  auto queue = CurrentQueue();
  Filter filter;
  filter.mask = wakeMask;
  const bool waitAll = (flags & MWMO_WAITALL) != 0;
  // The result WAIT_OBJECT_0 + count means the queue has input: with two handles that is index 2.
  // Without handles there is only the queue to wait for, so waitAll is dropped.
  return WaitQueue(*queue, std::move(objects), filter, nullptr, milliseconds, waitAll && count > 0,
                   (flags & MWMO_ALERTABLE) != 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeout, ULONG count, const HANDLE* handles, LPDWORD index) {
  if (index == nullptr || handles == nullptr || count == 0) return E_INVALIDARG;
  *index = 0;
  const TimeLimit limit(timeout);
  DWORD mwmo = 0;
  if (flags & COWAIT_WAITALL) mwmo |= MWMO_WAITALL;
  if (flags & COWAIT_ALERTABLE) mwmo |= MWMO_ALERTABLE;
  // Taking WM_QUIT clears the thread's quit flag. Setting it again inside the loop would make the
  // next PeekMessageA() return it at once, without end, so it is remembered and posted after the
  // loop.
  bool quit = false;
  int quitCode = 0;
  HRESULT hr = S_OK;
  for (;;) {
    const DWORD remaining = limit.LeftMilliseconds();
    const DWORD result = MsgWaitForMultipleObjectsEx(count, handles, remaining, QS_ALLINPUT, mwmo);
    if (result == WAIT_OBJECT_0 + count) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          quit = true;
          quitCode = static_cast<int>(message.wParam);
          // The pumping goes on after a quit, since paints and timers rank behind it and may still
          // be waiting.
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      // With no time left, one round of messages is all there is. Without this a thread whose
      // messages keep coming would never leave the loop.
      if (remaining == 0) {
        hr = RPC_S_CALLPENDING;
        break;
      }
      continue;
    }
    if (result == WAIT_TIMEOUT) {
      hr = RPC_S_CALLPENDING;
    } else if (result == WAIT_FAILED) {
      hr = HRESULT_FROM_WIN32(GetLastError());
    } else {
      *index = result;
    }
    break;
  }
  // A quit taken while waiting belongs to the thread's own loop.
  if (quit) PostQuitMessage(quitCode);
  return hr;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback) {
  std::shared_ptr<ThreadQueue> queue;
  if (window) {
    const DWORD owner = WindowThread(window);
    if (owner == 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Only the window's own thread may set its timers, so the record always goes into the calling
    // thread's queue.
    if (owner != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  queue = CurrentQueue();
  // An elapse of 0 becomes USER_TIMER_MINIMUM, 10 ms, so no timer is due again the instant it is
  // taken.
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> lock(platform::WaitLock());
  const ULONGLONG due = Now() + elapse;
  for (TimerRecord& timer : queue->timers) {
    // The same window and id restart the existing timer with the new period and callback instead
    // of adding a second. A thread timer asked for with id 0 never matches and is always new.
    if (timer.hwnd == window && timer.id == id && (window || id != 0)) {
      timer.elapse = elapse;
      timer.proc = callback;
      timer.due = due;
      platform::WakeWaiters(*queue);
      return window && id == 0 ? 1 : id;
    }
  }
  UINT_PTR assigned = id;
  if (!window) {
    // Thread timers get ids of the system's choice, unique in the process.
    assigned = g_nextTimerId.fetch_add(1);
  }
  queue->timers.push_back({window, assigned, elapse, callback, due});
  platform::WakeWaiters(*queue);
  return window && assigned == 0 ? 1 : assigned;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> queue;
  if (window) {
    const DWORD owner = WindowThread(window);
    // Unlike SetTimer() this accepts a window of another thread and removes the timer from that
    // thread's queue.
    queue = owner ? QueueOf(owner) : nullptr;
  } else {
    queue = CurrentQueue();
  }
  if (queue) {
    std::lock_guard<std::mutex> lock(platform::WaitLock());
    auto& timers = queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const TimerRecord& t) { return t.hwnd == window && t.id == id; });
    if (it != timers.end()) {
      // WM_TIMER is made only at retrieval, so once the record is gone no message of that timer is
      // left waiting in the queue.
      timers.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
