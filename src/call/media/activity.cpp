// Each container's voice-engine activity (the calls whose media runs), its conference snapshot and
// the call that has the focus. Calls and the focused call are kept by weak id, so a call that ended
// simply stops counting.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "base/hosthooks.h"
#include "base/log.h"
#include "call/media/callmedia.h"
#include "sip/services.h"

namespace {

struct ContainerActivity {
  std::vector<SIPTransactionPtr> calls;  // registered for activity
  std::vector<DWORD> conference;         // snapshot, at most 100
  LONG veActivityReported = 0;
  DWORD focusedCall = 0;  // weak id, 0: none
};

// One lock for every container's record (re-entrant: a registration refreshes under it). No page
// is ever waited for under it: the media thread registers under it while the page's thread may be
// asking for it (a focus change from script). The activity events decided under it are posted
// (never waited for) when the outermost holder on this thread is done, still under the lock so
// that a start and a stop of one container reach its page in the order they were decided.
std::recursive_mutex g_lock;
std::map<DWORD, ContainerActivity> g_activity;  // by the container's weak id (0: no container)
std::atomic<SIPCallContainerLookup> g_lookup{nullptr};

DWORD KeyOf(const ZELContainerPtr& container) {
  return container.IsSet() ? LockedPtrGetWeakId(container) : 0;
}

CallMedia* MediaOf(const SIPTransactionPtr& t) {
  return t.IsSet() ? static_cast<CallMedia*>(t->Media.Extra.get()) : nullptr;
}

bool Held(const SIPTransactionPtr& t) {
  return std::atomic_ref<INT32>(t->LocalHold).load() != 0 || std::atomic_ref<INT32>(t->RemoteHold).load() != 0;
}

// The delivery's coalescing flag: posted to the page's thread, never waited for.
constexpr DWORD kPostOnly = 1;

struct PendingEvent {
  HWND target;
  const char* name;
};
thread_local int t_depth = 0;
thread_local std::vector<PendingEvent> t_pending;

// g_lock held by this thread; the events decided under it are posted when the outermost scope ends.
class ActivityLock {
 public:
  ActivityLock() {
    g_lock.lock();
    ++t_depth;
  }
  ~ActivityLock() {
    if (--t_depth == 0) {
      std::vector<PendingEvent> due;
      due.swap(t_pending);
      for (const PendingEvent& e : due) ZELDeliverEventCallback(e.target, e.name, kPostOnly);
    }
    g_lock.unlock();
  }
  ActivityLock(const ActivityLock&) = delete;
  ActivityLock& operator=(const ActivityLock&) = delete;
};

void Deliver(const ZELContainerPtr& container, const char* name) {
  HWND target = container.IsSet() ? (container->eventWindow != nullptr ? container->eventWindow : container->window)
                                  : nullptr;
  t_pending.push_back({target, name});
}

}  // namespace

void SIPSetCallContainerLookup(SIPCallContainerLookup lookup) {
  g_lookup.store(lookup);
}

ZELContainerPtr SIPCallContainer(const SIPTransactionPtr& call) {
  if (SIPCallContainerLookup lookup = g_lookup.load()) return lookup(call);
  return ZELGetBaseContainerPtr(ZELGetMainContainerWindow());
}

BOOL SIPIsAncestorOnHold(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  SIPTransactionPtr base(transaction->Base);
  while (SIPIsValidTransaction(base)) {
    if (Held(base)) return 1;
    SIPTransactionPtr next(base->Base);
    if (next.get() == base.get()) break;
    base = next;
  }
  return 0;
}

BOOL ZELVERefreshActivity(const SIPTransactionPtr& transaction) {
  const ZELContainerPtr container = SIPCallContainer(transaction);
  ActivityLock hold;
  ContainerActivity& a = g_activity[KeyOf(container)];
  a.conference.clear();
  LONG activity = 0;
  for (const SIPTransactionPtr& call : a.calls) {
    if (!SIPIsValidTransaction(call)) continue;
    CallMedia* media = MediaOf(call);
    if (media != nullptr && media->conference.load() != 0) {
      if (a.conference.size() < 100) a.conference.push_back(LockedPtrGetWeakId(call));
      ++activity;
    }
    if (!Held(call) && !SIPIsAncestorOnHold(call)) ++activity;
  }
  if (activity > 0 && a.veActivityReported == 0) {
    a.veActivityReported = 1;
    Deliver(container, "ZELOnStartVEActivity");
  } else if (activity == 0 && a.veActivityReported == 1) {
    a.veActivityReported = 0;
    Deliver(container, "ZELOnStopVEActivity");
  }
  return 1;
}

BOOL ZELVERegister(SIPTransactionPtr transaction, BOOL add) {
  const ZELContainerPtr container = SIPCallContainer(transaction);
  ActivityLock hold;
  ContainerActivity& a = g_activity[KeyOf(container)];
  BOOL result = 0;
  auto listed = [&] {
    return std::find_if(a.calls.begin(), a.calls.end(),
                        [&](const SIPTransactionPtr& c) { return c.get() == transaction.get(); });
  };
  if (add) {
    a.calls.erase(std::remove_if(a.calls.begin(), a.calls.end(),
                                 [](const SIPTransactionPtr& c) { return !SIPIsValidTransaction(c); }),
                  a.calls.end());
    if (listed() == a.calls.end()) {
      a.calls.push_back(transaction);
      SIPLog("ZELVERegister: ADD - SIP: %08X, Length: %d", SIPTraceId(transaction.get()),
             static_cast<int>(a.calls.size()));
      result = 1;
    }
  } else {
    auto at = listed();
    if (at != a.calls.end()) {
      a.calls.erase(at);
      result = 1;
    }
  }
  ZELVERefreshActivity(transaction);
  return result;
}

BOOL SIPSetFocus(const SIPTransactionPtr& transaction, BOOL focus) {
  CallMedia* media = SIPCallMediaOf(transaction);
  if (media == nullptr) return 1;
  media->focus = focus ? 1 : 0;
  const ZELContainerPtr container = SIPCallContainer(transaction);
  {
    ActivityLock hold;
    g_activity[KeyOf(container)].focusedCall = focus ? LockedPtrGetWeakId(transaction) : 0;
  }
  if (media->conference.load() == 0 && media->userHold.load() == 0) {
    const SIPHooks& hooks = SIPGetHooks();
    const INT32 hold = focus ? 0 : 1;
    if (hooks.SIPPutOnHold != nullptr && Held(transaction) != (hold != 0)) hooks.SIPPutOnHold(transaction, hold, nullptr);
  }
  return 1;
}

BOOL SIPFocusCall(const SIPTransactionPtr& transaction, BOOL focus) {
  const ZELContainerPtr container = SIPCallContainer(transaction);
  // The calls are taken under the lock and their holds changed outside it: a hold change sends a
  // re-INVITE and raises events, and is not to be made while the media threads wait for the lock.
  std::vector<SIPTransactionPtr> calls;
  {
    ActivityLock hold;
    calls = g_activity[KeyOf(container)].calls;
  }
  for (const SIPTransactionPtr& call : calls) {
    if (SIPIsValidTransaction(call) && call.get() != transaction.get()) SIPSetFocus(call, 0);
  }
  SIPSetFocus(transaction, focus);
  ZELVERefreshActivity(transaction);
  return 1;
}

void SIPSetConference(const SIPTransactionPtr& transaction, BOOL conference) {
  CallMedia* media = SIPCallMediaOf(transaction);
  if (media == nullptr) return;
  media->conference = conference ? 1 : 0;
  ZELVERefreshActivity(transaction);
}

LONG ZELVEActivityCount(const ZELContainerPtr& container) {
  ActivityLock hold;
  return static_cast<LONG>(g_activity[KeyOf(container)].calls.size());
}

int ZELVEConferenceSnapshot(const ZELContainerPtr& container, DWORD* ids, int max) {
  ActivityLock hold;
  const std::vector<DWORD>& conference = g_activity[KeyOf(container)].conference;
  const int count = std::min(max, static_cast<int>(conference.size()));
  std::copy(conference.begin(), conference.begin() + count, ids);
  return count;
}

DWORD ZELVEFocusedCall(const ZELContainerPtr& container) {
  ActivityLock hold;
  return g_activity[KeyOf(container)].focusedCall;
}
