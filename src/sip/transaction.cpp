// The transaction record: creation, linking, the active list, validity tests and root walks.
#include "sip/transaction.h"

#include <platform/clock.h>
#include <platform/guid.h>
#include <platform/invariant.h>
#include <platform/threads.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/crypto.h"
#include "base/locks.h"
#include "sip/completed.h"
#include "sip/listed_internal.h"
#include "sip/text_internal.h"

namespace {

// Builds, links, lists, ends and frees transaction records. Create makes a plain message record
// and InitFullRecord a full one. SIPPushTransaction gives a record its type and lists it, and
// SIPDestroyTransaction runs the hooks, unlists it and marks it dead, while its memory goes only
// with the last share. The global SIP lock guards the active list; the list script holds has its
// own lock, which destruction takes while holding the global one. Bare pointers read from links
// carry no share, so validity is judged from the tag and AliveMarker of the block they point at.
LONG volatile g_sequence = 0;
LONG volatile g_liveCount = 0;
constexpr DWORD kEnvelopeFlag = 0x80000000u;

LockedList* NewList() {
  LLRef holder{};
  LockedListCreate(&holder);
  return holder.list;
}

// How many times this thread holds the global lock (it is re-entrant).
thread_local int t_lockDepth = 0;

// The static is set up once even when several threads arrive together. The section is never
// deleted, so code that still runs at exit can take it.
CRITICAL_SECTION* GlobalLock() {
  static CRITICAL_SECTION* section = [] {
    auto* created = new CRITICAL_SECTION;
    InitializeCriticalSectionAndSpinCount(created, 4000);
    return created;
  }();
  return section;
}

LockedList* ScriptList() {
  static LockedList* list = NewList();
  return list;
}

// Called under the list's lock. Envelopes are freed only after their removal under that lock, so
// an entry is a live envelope block and its tag alone tells a live envelope from a retired one.
LockedPtr<SIPTransaction>* CarriedShare(LockedList* list, LONG position) {
  // A position and the envelope behind it stay good only while the list's lock is held, so the
  // lookup and the use of its result belong under one hold.
  ZELCC_ASSERT(HeldByThisThread(list->lock));
  const auto* item = static_cast<const LLITEM*>(LockedListGetItem(list, position, TRUE));
  if (item == nullptr) return nullptr;
  const auto* envelope = reinterpret_cast<const ZELCCMARSHAL*>(item->value1);
  if (!IsMarshalEnvelopeTagged(envelope)) return nullptr;
  return static_cast<LockedPtr<SIPTransaction>*>(envelope->carried);
}

// The pointer comes without a share: once the list's lock is left, the record may go unless the
// caller holds a share of its own.
SIPTransaction* CarriedRecord(LockedList* list, LONG position) {
  LockedPtr<SIPTransaction>* share = CarriedShare(list, position);
  return share != nullptr ? share->get() : nullptr;
}

// A linear search under the list's lock. The record must not be null, because an entry whose
// envelope is retired also reads as null and would match; the callers test their pointer first.
LONG FindInList(LockedList* list, const SIPTransaction* record) {
  const LONG count = LockedListGetCount(list);
  for (LONG i = 0; i < count; ++i) {
    if (CarriedRecord(list, i) == record) return i;
  }
  return -1;
}

// Removes the record's envelope; returns it (the caller frees it) or null.
ZELCCMARSHAL* RemoveFromList(LockedList* list, const SIPTransaction* record) {
  LONG position = FindInList(list, record);
  if (position < 0) return nullptr;
  // The envelope is read before the removal, since the position names another entry, or none,
  // afterwards.
  auto* envelope = reinterpret_cast<ZELCCMARSHAL*>(LockedListGetItemValue(list, position));
  LockedListRemoveAt(position, list);
  return envelope;
}

// The pointee of a link, read under the link's own lock.
SIPTransaction* LinkTarget(const LockedPtr<SIPTransaction>& link) {
  // Taking the lock changes the link, hence the cast; the link's pointee is left as it was.
  auto& l = const_cast<LockedPtr<SIPTransaction>&>(link);
  EnterCriticalSection(&l.lock);
  SIPTransaction* target = l.object;
  LeaveCriticalSection(&l.lock);
  // No share is taken, so the link may change as soon as its lock is left. Callers either hold
  // something that keeps the record alive, only compare the address, or test it with
  // SIPIsLiveTransactionObject before reading through it.
  return target;
}

bool NewGuidText(std::string* text) {
  GUID guid{};
  if (CoCreateGuid(&guid) != 0) return false;
  RPC_CSTR raw = nullptr;
  if (UuidToStringA(&guid, &raw) != 0 || raw == nullptr) return false;
  *text = reinterpret_cast<const char*>(raw);
  // The text belongs to the RPC runtime and must go back through its own free call, once it has
  // been copied into the string.
  RpcStringFreeA(&raw);
  return true;
}

// The digest is taken over the GUID's 36-character text, hyphens included, not over its 16 raw
// bytes. The buffer has room for 32 hex digits and a NUL.
bool GuidMD5(char hex[33]) {
  std::string guid;
  if (!NewGuidText(&guid)) return false;
  MD5Buffer(static_cast<DWORD>(guid.size()), guid.data(), hex);
  return true;
}

// Meant for a fresh record: the fields not set here keep the zeros of the value-initialised block.
void InitAccount(SIPAccount* account) {
  account->ProxyRemotePort = 5060;
  account->DTMFPayload = 101;
  account->DTMFType = 1;
  account->RTPFrameSize = -10;
  account->RegisterExpiration = 3600;
  account->MaxForwards = 70;
  account->EnablePresence = 0;
  account->PresenceExpiration = 600;
  account->RegisterTimeout = 32;
  account->CallingTimeout = 256;
}

// Copies field by field because the password is a buffer each account owns; a plain struct copy
// would leave two records owning one buffer. The fields from Outbound on are not copied, as they
// are read from the root's account. A new field that copies must carry has to be added here. The
// two accounts must differ, since the destination's password is wiped before the source's is read.
void CopyAccount(SIPAccount* to, const SIPAccount* from) {
  to->AuthenticationPassword.Wipe();
  to->ProxyRemotePort = from->ProxyRemotePort;
  memcpy(to->DisplayName, from->DisplayName, sizeof(to->DisplayName));
  memcpy(to->User, from->User, sizeof(to->User));
  memcpy(to->AuthenticationUser, from->AuthenticationUser, sizeof(to->AuthenticationUser));
  memcpy(to->Domain, from->Domain, sizeof(to->Domain));
  to->TestOptions = from->TestOptions;
  to->DTMFPayload = from->DTMFPayload;
  to->DTMFType = from->DTMFType;
  to->RTPFrameSize = from->RTPFrameSize;
  to->RegisterExpiration = from->RegisterExpiration;
  to->MaxForwards = from->MaxForwards;
  to->EnablePresence = from->EnablePresence;
  to->PresenceExpiration = from->PresenceExpiration;
  to->RegisterTimeout = from->RegisterTimeout;
  to->CallingTimeout = from->CallingTimeout;
  memcpy(to->ContactAddress, from->ContactAddress, sizeof(to->ContactAddress));
  to->ContactPort = from->ContactPort;
  if (from->AuthenticationPassword.data != nullptr && from->AuthenticationPassword.length > 0) {
    char* copy = to->AuthenticationPassword.Alloc(from->AuthenticationPassword.length);
    memcpy(copy, from->AuthenticationPassword.data, static_cast<SIZE_T>(from->AuthenticationPassword.length));
    to->AuthenticationPassword.length = from->AuthenticationPassword.length;
  }
}

}  // namespace

// ---- Construction ----

namespace {

constexpr int kSpareRecords = 16;

struct SpareRecords {
  std::mutex lock;
  // Entries 0 to count - 1 are raw blocks whose records are already destroyed. The list works as a
  // stack, so the block released last is reused first.
  void* blocks[kSpareRecords];
  int count = 0;
};

SpareRecords& Spares() {
  static SpareRecords* spares = new SpareRecords();  // never destroyed: records may go at exit
  return *spares;
}

}  // namespace

template <>
SIPTransaction* HeapNew<SIPTransaction>() {
  void* block = nullptr;
  {
    // The lock covers only the taking of a block; allocation and construction run after it is
    // left.
    SpareRecords& spares = Spares();
    std::lock_guard<std::mutex> hold(spares.lock);
    if (spares.count > 0) block = spares.blocks[--spares.count];
  }
  if (block == nullptr) block = HeapAllocExt(sizeof(SIPTransaction));
  try {
    // Value-initialised: the whole record starts zeroed, as in a fresh block.
    return new (block) SIPTransaction();
  } catch (...) {
    // No record exists when its constructor throws, so the raw block is freed without a destructor
    // call.
    HeapFreeExt(block);
    throw;
  }
}

template <>
void HeapDelete<SIPTransaction>(SIPTransaction* transaction) {
  if (transaction == nullptr) return;
  void* block = transaction;
  // Runs before the spare list is locked: letting go of the record's links can free further
  // records, which come back through this function, and std::mutex cannot be taken twice by one
  // thread.
  transaction->~SIPTransaction();  // clears the tag
  {
    SpareRecords& spares = Spares();
    std::lock_guard<std::mutex> hold(spares.lock);
    // With 15 blocks kept, this one becomes blocks[15] and the count 16; the next block released
    // then goes back to the heap.
    if (spares.count < kSpareRecords) {
      spares.blocks[spares.count++] = block;
      return;
    }
  }
  HeapFreeExt(block);
}

// The record gets no account defaults, no hold lock and no place in g_liveCount. IsMessageRecord
// tells Delete to skip undoing the last two.
SIPTransaction* SIPTransaction::Create(SIPTransaction* t) {
  t->Request.Holder = t;
  strcpy(t->Tag, "+ZELSIP");
  t->Sequence = InterlockedIncrement(&g_sequence);
  strcpy(t->AliveMarker, "TRUE");
  t->IsMessageRecord = 1;
  SIPLog("SIPTransaction::Create - SIP: %08X", SIPTraceId(t));
  return t;
}

namespace {

// CreateBased up to taking its base (`baseTarget`, null for none).
void InitFullRecord(SIPTransaction* t, const SIPTransaction* baseTarget) {
  memset(t->Tag, 0, sizeof(t->Tag));
  t->Request.Holder = t;
  InitAccount(&t->Account);
  // Delete takes this back only for a record that carries the tag and is no message record, so
  // nothing that can fail should come between this step and the setting of the tag.
  InterlockedIncrement(&g_liveCount);
  strcpy(t->Tag, "+ZELSIP");
  t->Sequence = InterlockedIncrement(&g_sequence);
  strcpy(t->AliveMarker, "TRUE");
  t->IsMessageRecord = 0;
  t->Type = SIP_TYPE_NONE;
  t->MessageKind = SIP_MESSAGE_NONE;
  t->State = SIP_STATE_READY;
  t->EventFlag = 0;
  DWORD tick = GetTickCount();
  DWORD address = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(t));
  // The upper half comes from the tick, address and process sum, the lower from the sequence. A
  // sum of 0x1234ABCD and sequence 5 give 0x12340005. From sequence 0x10000 on, its higher bits
  // are mixed into the upper half: 0x10002 gives 0x12350002 with the same sum.
  t->UniqueId = ((tick + address + GetCurrentProcessId()) & 0xFFFF0000u) | static_cast<DWORD>(t->Sequence);
  t->SDPSessionId = t->UniqueId;
  // The tick's upper half joined with the id's lower half: tick 0x00ABCDEF and an id ending in
  // 0005 give 0x00AB0005.
  t->SDPSessionVersion = (tick & 0xFFFF0000u) + (t->UniqueId & 0xFFFFu);
  t->MicrophoneDevice = -1;
  t->SpeakerDevice = -1;
  t->PendingEndCode = -1;
  NamedLockInitNamed(&t->HoldLock, "SIPHOLD");
  char name[129] = {};
  char version[65] = {};
  const SIPHooks& hooks = SIPGetHooks();
  // "<name> <version>", cut to the field (written without a format: every record is made here).
  if (hooks.ApplicationName != nullptr && hooks.ApplicationName(name, sizeof(name), version, sizeof(version)) &&
      name[0] != '\0') {
    SIZE_T length = 0;
    auto put = [&](std::string_view part) {
      // One byte is kept back for the NUL. The longest text the two buffers can give is 129 + 1 +
      // 65 = 195 characters, under the 259 that fit, so the cut matters only if the buffers grow
      // or the field shrinks.
      const SIZE_T n = std::min(part.size(), sizeof(t->UserAgent) - 1 - length);
      memcpy(t->UserAgent + length, part.data(), n);
      length += n;
    };
    // strnlen keeps the read inside the buffer even if the hook wrote no NUL.
    put(std::string_view(name, strnlen(name, sizeof(name))));
    put(" ");
    put(std::string_view(version, strnlen(version, sizeof(version))));
    t->UserAgent[length] = '\0';
  } else {
    static_assert(sizeof(t->UserAgent) > sizeof("ZELCC 4.0"));
    memcpy(t->UserAgent, "ZELCC 4.0", sizeof("ZELCC 4.0"));
  }
  SIPLog("SIPTransaction::Create - SIP: %08X Based on %08X", SIPTraceId(t), SIPTraceId(baseTarget));
}

}  // namespace

// The base's address is read without a share, so the caller's pointer must keep the base alive for
// the whole call.
SIPTransaction* SIPTransaction::CreateBased(SIPTransaction* t, const LockedPtr<SIPTransaction>& base, bool fromHeader) {
  const SIPTransaction* baseTarget = LinkTarget(base);
  InitFullRecord(t, baseTarget);
  if (baseTarget != nullptr) SetBased(t, base);
  // Must follow SetBased: the From address comes from the root account, which is found by walking
  // the Base link. A failure here leaves the record usable but without a full From header.
  if (fromHeader) SIPInitFromHeader(t);
  return t;
}

BOOL SIPTransaction::SetBased(SIPTransaction* t, const LockedPtr<SIPTransaction>& base) {
  // An empty base is no error; the link the record already has stays as it is.
  if (LinkTarget(base) == nullptr) return 1;
  SIPLog("SIPTransaction::SetBased - SIP: %08X, Based: %08X", SIPTraceId(t), SIPTraceId(LinkTarget(base)));
  t->Base.ShareFrom(base);
  return 1;
}

void SIPTransaction::Delete(SIPTransaction* t) {
  // A record being deleted is listed no more (the list holds a reference); its links are let go
  // without refiling, which would take the global SIP lock under the releasing pointer's lock.
  t->Request.Holder = nullptr;
  if (strcmp(t->Tag, "+ZELSIP") != 0) return;  // never constructed
  // Undoes what InitFullRecord did for full records only; a message record never had the count or
  // the lock.
  if (!t->IsMessageRecord) {
    InterlockedDecrement(&g_liveCount);
    NamedLockDelete(&t->HoldLock);
  }
  SIPLog("SIPTransaction::Delete - SIP: %08X", SIPTraceId(t));
  t->LastMessage.Free();
  t->ReceivedMessage.Free();
  HeapFreeExt(t->MessageBuffer);
  t->MessageBuffer = nullptr;
  HeapFreeExt(t->Body);
  t->Body = nullptr;
  // explicit_bzero is used because a plain memset of memory about to be released may be dropped as
  // a dead store.
  explicit_bzero(&t->Challenge, sizeof(t->Challenge));
  t->RequestHeaders.Items.clear();
  t->ResponseHeaders.Items.clear();
  t->Account.AuthenticationPassword.Wipe();
  // Nothing else reaches a record being deleted, so a link that holds no share is passed over
  // without taking its lock.
  auto let = [](LockedPtr<SIPTransaction>& link) {
    if (link.control != nullptr) link.Release();
  };
  let(t->AckedInvite);
  // Called on the Request link itself, not through the helper, which would see it as a plain
  // LockedPtr. Its refiling step does nothing because Holder was cleared above.
  if (t->Request.control != nullptr) t->Request.Release();
  let(t->Partner);
  let(t->Owner);
  let(t->Base);
  // With the tag gone the block no longer passes as a live record, and a second Delete would
  // return at the tag test.
  t->Tag[0] = '\0';
}

SIPTransactionPtr SIPCreateTransaction(const SIPTransactionPtr& base, const SIPTransactionPtr& owner,
                                       const SIPTransactionPtr& partner) {
  SIPTransactionPtr result;
  SIPTransaction* t = result.InitNew();
  SIPTransaction::CreateBased(t, base);
  SIPGenerateCallId(t);
  SIPGenerateBranch(t);
  if (owner.IsSet()) t->Owner.ShareFrom(owner);
  if (partner.IsSet()) t->Partner.ShareFrom(partner);
  return result;
}

SIPTransactionPtr SIPCreateMessageTransaction() {
  SIPTransactionPtr result;
  SIPInitMessageTransaction(&result);
  return result;
}

SIPTransaction* SIPInitMessageTransaction(SIPTransactionPtr* into) {
  // Without a base there is no link to read under its lock.
  SIPTransaction* t = into->InitNew();
  InitFullRecord(t, nullptr);
  return t;
}

SIPTransactionPtr SIPCreateMessageRecord() {
  SIPTransactionPtr result;
  SIPTransaction::Create(result.InitNew());
  return result;
}

SIPTransactionPtr SIPCreateRequestRecord(const SIPTransactionPtr& transaction) {
  SIPTransactionPtr record = SIPCreateMessageRecord();
  SIPCopyTransactionContext(record, transaction);
  return record;
}

BOOL SIPCopyTransactionContext(const SIPTransactionPtr& destination, const SIPTransactionPtr& source) {
  SIPTransaction* d = destination.get();
  SIPTransaction* s = source.get();
  // Stopping for the same record matters: CopyAccount would wipe the password and then find
  // nothing to copy.
  if (d == nullptr || s == nullptr || d == s) return 1;
  // The destination shares the source's base, not the source itself. A request record is held by
  // its transaction's Request link, so a share pointing back would form a cycle that never frees.
  d->Base.ShareFrom(s->Base);
  SIPCopyParsedMessage(destination, source);
  CopyAccount(&d->Account, &s->Account);
  return 1;
}

LONG SIPLiveTransactionCount() {
  return g_liveCount;
}

// ---- The active list ----

LockedList* SIPScriptTransactionList() {
  return ScriptList();
}
void SIPLock() {
  EnterCriticalSection(GlobalLock());
  // The count belongs to the thread and changes only while the section is held, so SIPLockHeld can
  // answer for its caller without taking the lock.
  ++t_lockDepth;
}
void SIPUnlock() {
  ZELCC_ASSERT(t_lockDepth > 0);
  --t_lockDepth;
  LeaveCriticalSection(GlobalLock());
}
BOOL SIPLockHeld() {
  return t_lockDepth > 0 ? 1 : 0;
}

LONG SIPListedTransactionCount() {
  SIPLockScope lock;
  return sipinternal::ListedCount();
}

void SIPRefileTransaction(SIPTransaction* transaction) {
  if (transaction == nullptr) return;
  SIPLockScope lock;
  sipinternal::ListedRefile(transaction);
}

void SIPRequestLink::Changed() {
  // Holder is null before the record is set up and again while it is being deleted; in both cases
  // nothing is refiled.
  if (Holder != nullptr) SIPRefileTransaction(Holder);
}

BOOL SIPIsTransactionListed(const SIPTransaction* transaction) {
  SIPLockScope lock;
  return transaction != nullptr && transaction->Listed != nullptr ? 1 : 0;
}

// The shares keep the records alive after the lock is left, but a transaction may be unlisted or
// destroyed meanwhile, so a caller walking the result should test each one.
std::vector<SIPTransactionPtr> SIPListedTransactions() {
  std::vector<SIPTransactionPtr> listed;
  SIPLockScope lock;
  listed.reserve(static_cast<size_t>(sipinternal::ListedCount()));
  for (sipinternal::ListedEntry* e = sipinternal::ListedFirst(); e != nullptr; e = e->Next) listed.push_back(e->Share);
  return listed;
}

BOOL SIPUnlistTransaction(const SIPTransaction* transaction) {
  sipinternal::ListedEntry* entry = nullptr;
  {
    SIPLockScope lock;
    entry = sipinternal::ListedRemove(const_cast<SIPTransaction*>(transaction));
  }
  if (entry == nullptr) return 0;
  // The entry holds a share, possibly the last, so it is deleted after this function has left the
  // lock; freeing a record may do much more work.
  sipinternal::ListedDelete(entry);
  return 1;
}

BOOL SIPPopTransaction(const SIPTransactionPtr& transaction) {
  SIPTransactionPtr self(transaction);  // the list's share may be the last but ours
  SIPTransaction* t = self.get();
  if (t == nullptr) return 0;
  sipinternal::ListedEntry* entry = nullptr;
  {
    SIPLockScope lock;
    entry = sipinternal::ListedRemove(t);
    if (entry != nullptr) {
      SIPLog("SIPPopTransaction: SIP: %08X - Remaining Transactions: %d", SIPTraceId(t), sipinternal::ListedCount());
    }
  }
  // The removal under the lock hands the entry to one caller only, so of two threads popping the
  // same transaction just one goes on to the steps below.
  if (entry == nullptr) return 0;
  sipinternal::ListedDelete(entry);
  // Timer L still runs: the INVITE was answered 2xx and is acknowledged, or its call ended, before
  // the copies a proxy may still send of it have all come. A refused INVITE whose refusal was
  // acknowledged (or never was) is over as well: a late copy of it is no new call either.
  if (t->Type == SIP_TYPE_INVITE_SERVER && (t->TimerSlots[SIP_SLOT_L] != nullptr || t->StatusCode >= 300))
    SIPKeepAnsweredInvite(t);
  // An INVITE of ours that ends before a 2xx of it was acknowledged: the far end may have answered
  // as it ended here, and that 2xx is still to be acknowledged and its call ended.
  if (t->Type == SIP_TYPE_INVITE_CLIENT && t->AckBranch[0] == '\0' && !SIPIsValidTransaction(t->Owner))
    SIPKeepEndedInvite(self);
  // Must come after the INVITE tests above: it empties the L slot, which the first of them reads.
  SIPTransactionDestroyTimer(SIP_ALL_TIMERS, self);
  // The last message now reads as empty text, while its buffer stays allocated until Delete.
  if (t->LastMessage.data != nullptr) t->LastMessage.data[0] = '\0';
  return 1;
}

BOOL SIPInitTransaction(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& owner,
                        const SIPTransactionPtr& partner) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) return 0;
  t->Type = type;
  t->State = SIP_STATE_READY;
  t->EndReason = 0;
  // Type is already the new one here, so the INVITE tests inside the pop judge the new type, not
  // the one the record was listed with.
  if (!SIPPopTransaction(transaction)) {
    t->AuthAttempts = 0;
    t->LastError = 0;
  }
  sipinternal::CopyField(t->MethodText, SIPMethodName(SIPGetTransactionMethod(t)), "method");
  if (SIPIsClientTransaction(t) == 1) {
    // A valid Request record is kept, so one prepared by the caller is not replaced. The record is
    // off the list by now, so the link change below moves nothing in the index.
    if (!SIPIsValidTransaction(t->Request)) {
      SIPTransactionPtr record = SIPCreateRequestRecord(transaction);
      t->Request.ShareFrom(record);
    }
  } else {
    t->Request.Release();
  }
  if (owner.IsSet()) t->Owner.ShareFrom(owner);
  if (partner.IsSet()) t->Partner.ShareFrom(partner);
  return 1;
}

SIPTransactionPtr SIPPushTransaction(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& owner,
                                     const SIPTransactionPtr& partner) {
  SIPTransactionPtr result(transaction);
  if (!result.IsSet()) return result;
  // Held over both steps, so no other thread can list or look up the transaction between its reset
  // and its listing. The pop inside takes the lock again, which it allows.
  SIPLockScope lock;
  SIPInitTransaction(type, result, owner, partner);
  if (sipinternal::ListedAdd(result)) SIPLog("SIPPushTransaction: SIP: %08X", SIPTraceId(result.get()));
  return result;
}

BOOL SIPAddScriptTransaction(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  LockedListLock(ScriptList());
  // Search and insertion share one hold of the lock; otherwise two threads could both miss the
  // record and add it twice.
  if (FindInList(ScriptList(), transaction.get()) < 0) {
    ZELCCMARSHAL* envelope = const_cast<SIPTransactionPtr&>(transaction).Marshal(0);
    // The envelope's address is stored as the item's value, which is how CarriedShare later
    // reaches the record.
    LockedListInsert(0, ScriptList(), envelope, LL_APPEND, reinterpret_cast<ULONG_PTR>(envelope), 0, kEnvelopeFlag,
                     nullptr);
  }
  LockedListUnlock(ScriptList());
  return 1;
}

BOOL SIPReleaseScriptTransaction(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  LockedListLock(ScriptList());
  ZELCCMARSHAL* envelope = nullptr;
  // The record is still on the list while the snapshot hook runs, and the hook runs under the
  // list's lock.
  if (FindInList(ScriptList(), transaction.get()) >= 0) {
    if (SIPGetHooks().SIPSnapshotTransactionToScript != nullptr) {
      SIPGetHooks().SIPSnapshotTransactionToScript(transaction);
    }
    envelope = RemoveFromList(ScriptList(), transaction.get());
  }
  LockedListUnlock(ScriptList());
  if (envelope == nullptr) return 0;
  // Freed after the unlock, since the envelope's share may be the last and would then free the
  // record as well.
  ZELCCMarshalFree<SIPTransaction>(envelope);
  return 1;
}

SIPTransactionPtr SIPFindScriptTransaction(const SIPTransactionPtr& transaction) {
  SIPTransactionPtr result;
  if (!transaction.IsSet()) return result;
  LockedListLock(ScriptList());
  LONG position = FindInList(ScriptList(), transaction.get());
  if (position >= 0) {
    auto* envelope = reinterpret_cast<ZELCCMARSHAL*>(LockedListGetItemValue(ScriptList(), position));
    // The share is taken before the lock is left; after that another thread could remove and free
    // the envelope.
    result.ShareFrom(*static_cast<LockedPtr<SIPTransaction>*>(envelope->carried));
  }
  LockedListUnlock(ScriptList());
  return result;
}

BOOL SIPDestroyTransaction(const SIPTransactionPtr& transaction) {
  // Keeps the record alive through the pop and the script list's release, either of which may drop
  // the last other share.
  SIPTransactionPtr self(transaction);
  SIPTransaction* t = self.get();
  if (t == nullptr) return 0;
  SIPLog("-SIPDestroyTransaction: [ENTER] SIP: %08X", SIPTraceId(t));
  if (t->Destroyed) {
    SIPLog("SIPDestroyTransaction: [ALREADY DESTROYED #1] SIP: %08X", SIPTraceId(t));
    return 1;
  }
  // Set before the hooks run, so a hook that destroys the same transaction again returns at the
  // test above.
  t->Destroyed = 1;
  if (!SIPIsValidTransaction(self)) {
    SIPLog("SIPDestroyTransaction: [ALREADY DESTROYED #2] SIP: %08X", SIPTraceId(t));
    return 1;
  }
  const SIPHooks& hooks = SIPGetHooks();
  INT32 method = SIPGetTransactionMethod(t);
  if (method == SIP_METHOD_REGISTER && hooks.SIPREGISTERProccessDestroy != nullptr) {
    hooks.SIPREGISTERProccessDestroy(self);
  }
  if (method == SIP_METHOD_SUBSCRIBE && hooks.SubscriptionTeardown != nullptr) hooks.SubscriptionTeardown(self);
  {
    // One hold covers the teardown hooks, the unlisting and the marker, so a thread that takes the
    // lock does not meet a half-ended transaction.
    SIPLockScope lock;
    if (hooks.SIPSessionSignalToTerminate != nullptr) hooks.SIPSessionSignalToTerminate(self);
    if (hooks.SIPCloseRecordFiles != nullptr) hooks.SIPCloseRecordFiles(self);
    if (hooks.SIPRemoveTransactionDialogs != nullptr) hooks.SIPRemoveTransactionDialogs(self);
    SIPPopTransaction(self);
    SIPReleaseScriptTransaction(self);
    // Changed last, so the hooks above still see a valid transaction; from here on
    // SIPIsValidTransaction answers 0 although the record still exists.
    strcpy(t->AliveMarker, "FALSE");
  }
  SIPLog("-SIPDestroyTransaction: [LEAVE] SIP: %08X", SIPTraceId(t));
  return 1;
}

// ---- Validity and reading ----

BOOL SIPIsLiveTransactionObject(const void* record) {
  // The order matters: the block test makes it possible to read the tag, and the tag makes the
  // marker meaningful. The answer is about the address, not the identity: a block reused for a new
  // record passes again.
  if (record == nullptr || !IsValidMemoryBlock(record, sizeof(SIPTransaction))) return 0;
  if (!CheckTag("+ZELSIP", record)) return 0;
  return strcmp(static_cast<const SIPTransaction*>(record)->AliveMarker, "TRUE") == 0 ? 1 : 0;
}

BOOL SIPIsValidTransaction(const SIPTransactionPtr& transaction) {
  return SIPIsLiveTransactionObject(LinkTarget(transaction));
}

BOOL SIPTransactionPtrIsSet(const SIPTransactionPtr& transaction) {
  return LinkTarget(transaction) != nullptr ? 1 : 0;
}

BOOL SIPIsOtherTransaction(const SIPTransactionPtr& a, const SIPTransactionPtr& b) {
  return LinkTarget(a) != LinkTarget(b) ? 1 : 0;
}

INT32 SIPGetTransactionState(const SIPTransaction* transaction) {
  SIPLockScope lock;
  return transaction->State;
}

BOOL SIPIsStateProceeding(const SIPTransactionPtr& transaction) {
  return transaction.IsSet() && SIPGetTransactionState(transaction.get()) == SIP_STATE_PROCEEDING ? 1 : 0;
}

namespace {

// The record whose block the root walk answers: the last live record of the Base chain.
SIPTransaction* RootRecord(SIPTransaction* t) {
  SIPTransaction* r = LinkTarget(t->Base);
  if (!SIPIsLiveTransactionObject(r)) return t;
  // The bound ends the walk should the links ever form a loop.
  for (int guard = 0; guard < 1024; ++guard) {
    SIPTransaction* next = LinkTarget(r->Base);
    // The walk stops before the first dead base: with A based on B and B on a destroyed C, the
    // answer is B, whereas SIPGetBaseChainAccount gives C's account.
    if (!SIPIsLiveTransactionObject(next)) return r;
    r = next;
  }
  return r;
}

}  // namespace

// The result points into a record of the chain and is good only while the caller keeps the
// transaction, and with it the chain, alive.
SIPAccount* SIPGetRootAccount(SIPTransaction* transaction) {
  return &RootRecord(transaction)->Account;
}

SIPListenerInfo* SIPGetRootListenerInfo(SIPTransaction* transaction) {
  return &RootRecord(transaction)->Listener;
}

SIPAccount* SIPGetBaseChainAccount(SIPTransaction* transaction) {
  SIPTransaction* r = transaction;
  for (int guard = 0; guard < 1024; ++guard) {
    SIPTransaction* next = LinkTarget(r->Base);
    if (next == nullptr) break;
    r = next;
  }
  return &r->Account;
}

SIPTransactionPtr SIPGetRootTransaction(const SIPTransactionPtr& transaction) {
  SIPTransactionPtr current(transaction);
  for (int guard = 0; guard < 1024 && current.IsSet(); ++guard) {
    SIPTransactionPtr next;
    next.ShareFrom(current->Base);
    if (!next.IsSet()) break;
    // The next record's share is already held when the current one is replaced, so the chain
    // cannot vanish mid-step.
    current.Assign(next);
  }
  return current;
}

SIPTransactionPtr SIPGetOwnerTransaction(const SIPTransactionPtr& transaction) {
  SIPTransactionPtr owner;
  if (transaction.IsSet() && SIPIsValidTransaction(transaction->Owner)) owner.ShareFrom(transaction->Owner);
  return owner;
}

BOOL SIPIsTCPTransport(const SIPTransaction* transaction) {
  return SIPGetRootListenerInfo(const_cast<SIPTransaction*>(transaction))->Transport == 2 ? 1 : 0;
}

BOOL SIPGenerateCallId(SIPTransaction* transaction) {
  std::string guid;
  if (!NewGuidText(&guid)) return 0;
  std::string id;
  for (char c : guid) {
    // Dropping the four hyphens of the 36 characters leaves 32 digits.
    if (c != '-') id += c;
  }
  sipinternal::CopyField(transaction->CallId, sipinternal::Lower(id), "Call-ID");
  return 1;
}

BOOL SIPGenerateBranch(SIPTransaction* transaction) {
  char hex[33] = {};
  if (!GuidMD5(hex)) return 0;
  // "z9hG4bK" is the prefix SIP prescribes for globally unique branches; with the digits the
  // branch is 39 characters. This writes the field alone, so anyone changing a listed
  // transaction's Request record this way must refile that transaction.
  snprintf(transaction->Via[0].Branch, sizeof(transaction->Via[0].Branch), "z9hG4bK%s", hex);
  return 1;
}

BOOL SIPGenerateTag(char* out, SIZE_T outSize) {
  char hex[33] = {};
  if (out == nullptr || outSize == 0 || !GuidMD5(hex)) return 0;
  // The first 16 of the 32 digits are used, and a smaller buffer cuts them further: an outSize of
  // 9 gives 8 digits and the NUL.
  snprintf(out, outSize, "%.16s", hex);
  return 1;
}

BOOL SIPInitFromHeader(SIPTransaction* transaction) {
  if (!SIPGenerateTag(transaction->From.Tag, sizeof(transaction->From.Tag))) return 0;
  const SIPAccount* account = SIPGetRootAccount(transaction);
  // The tag has been stored by now, and the address is left as it was.
  if (account->User[0] == '\0' || account->Domain[0] == '\0') return 0;
  char* user = SIPNormalizeUserPart(account->User);
  std::string text = std::string("\"") + account->DisplayName + "\"<sip:" + user + "@" + account->Domain + ">";
  // The normalised user part is heap text this function must free, and only after it has been
  // copied into the address text.
  HeapFreeExt(user);
  SIPParseNameAddr(&transaction->From.Address, text.c_str());
  return 1;
}
