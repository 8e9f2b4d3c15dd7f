// The dynamic script object: the one native object type that page script sees.
//
// window.external, every script class prototype, every instance made with `new`, result objects,
// handles and object scopes are CZELDispatchEx objects that differ only in their class name, flags,
// two callbacks (name lookup and Invoke) and member list. The common name lookup and the common
// part of Invoke (reserved names, expando properties, the ready state, the result fields, the
// ambient properties the browser asks of its host) are answered here; whatever they leave goes to
// the class's callbacks.
//
// A class's Invoke callback follows one protocol:
//   - the all-zero call (DISPID 0, wFlags 0, no parameters) is a life-cycle call: while
//     callState has ZELCALL_CREATE it is the create call (make the user data, add the members
//     with ZELDispatchAddMember), while it has ZELCALL_DESTROY it is the destroy call (free it);
//   - DISPATCH_CONSTRUCT on a prototype is script's `new`: build an instance with the class's
//     name, the prototype's owner window, the class's callbacks and flags 0x10001, and return it;
//   - an id it does not know answers DISP_E_MEMBERNOTFOUND, a wrong argument count
//     DISP_E_BADPARAMCOUNT.
// Callbacks run on whichever thread calls (the object is not bound to a thread); classes reach
// their page through ZELDeliverAPC (browser/delivery.h). Exceptions never leave the object: the
// common Invoke logs them and answers DISP_E_EXCEPTION.
//
// No address is ever handed out as a number: expando and result-member DISPIDs come from a counter
// of their member list (stable for its life, never reused), and IMarshal writes an id of the base
// id table that the unmarshalling side looks up.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/sync.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/listvalues.h"
#include "base/resultcodes.h"
#include "browser/container.h"

class CZELDispatchEx;
struct ZELReturnData;

// Object flags.
inline constexpr DWORD ZELDISPATCH_NAMES = 0x1;          // names are answered at all
inline constexpr DWORD ZELDISPATCH_NUMERIC = 0x10;       // insertion order; "3" names the member at position 3
inline constexpr DWORD ZELDISPATCH_RESULTS = 0x10000;    // Success, Error, ErrorCode ... exist
inline constexpr DWORD ZELDISPATCH_NORESERVED = 0x20000; // "Define" and "Based" are not reserved
inline constexpr DWORD ZELDISPATCH_RAW = 0x40000;        // lookups and calls go straight to the class
inline constexpr DWORD ZELDISPATCH_NOAMBIENT = 0x80000;  // no ambient properties
// Flags of instances made by `new` and of result objects.
inline constexpr DWORD ZELDISPATCH_INSTANCE = ZELDISPATCH_NAMES | ZELDISPATCH_RESULTS;

// Call state bits.
inline constexpr DWORD ZELCALL_CREATE = 0x1;
inline constexpr DWORD ZELCALL_DESTROY = 0x2;

// Member kinds.
inline constexpr DWORD ZELMEMBER_METHOD = 1;
inline constexpr DWORD ZELMEMBER_PROPERTY = 2;
// With ZELMEMBER_METHOD: a method that also answers a property get with what a call without
// arguments answers. GetMemberProperties reports it as both, so page script's read of it gives the
// method (a call then reaches it with its arguments) instead of running it without them.
inline constexpr DWORD ZELMEMBER_CALLORGET = 4;
inline constexpr DWORD ZELMEMBER_EXPANDO = 8;  // a name script added; holds a stored value
inline constexpr DWORD ZELMEMBER_DELETED = 0x80000000;

// Reserved DISPIDs.
inline constexpr DISPID DISPID_ZEL_DEFINE = 0x800001;
inline constexpr DISPID DISPID_ZEL_BASED = 0x800002;
inline constexpr DISPID DISPID_ZEL_REGISTERINTERFACE = 0x800100;
inline constexpr DISPID DISPID_ZEL_REGISTEREVENT = 0x800201;
inline constexpr DISPID DISPID_ZEL_ADDEVENTLISTENER = 0x800202;
inline constexpr DISPID DISPID_ZEL_REMOVEEVENTLISTENER = 0x800203;
inline constexpr DISPID DISPID_ZEL_FIREEVENT = 0x800204;
inline constexpr DISPID DISPID_ZEL_ONREADYSTATECHANGE = 0x801000;
inline constexpr DISPID DISPID_ZEL_READYSTATE = 0x801010;
inline constexpr DISPID DISPID_ZEL_SUCCESS = 0x801100;
inline constexpr DISPID DISPID_ZEL_ERROR = 0x801110;
inline constexpr DISPID DISPID_ZEL_ERRORCODE = 0x801120;
inline constexpr DISPID DISPID_ZEL_SYSTEMERRORCODE = 0x801130;
inline constexpr DISPID DISPID_ZEL_ERRORDESCRIPTION = 0x801140;

// Ambient DISPIDs the browser asks of its host's object.
inline constexpr DISPID DISPID_AMBIENT_USERAGENT = -5513;
inline constexpr DISPID DISPID_AMBIENT_DLCONTROL = -5512;
inline constexpr DISPID DISPID_AMBIENT_SILENT = -5502;
inline constexpr DISPID DISPID_AMBIENT_OFFLINEIFNOTCONNECTED = -5501;


using ZELGetDispIDProc = HRESULT (*)(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
using ZELInvokeProc = HRESULT (*)(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// One member: a class's method or property, an expando (a name script added, with its value) or
// a member of a result object (its ZELReturnData record).
struct ZELMember {
  std::u16string name;
  DISPID id = DISPID_UNKNOWN;
  DWORD kind = 0;
  StoredValue* value = nullptr;   // expandos: the value stored by the last put (null before one)
  CZELDispatchEx* object = nullptr;  // expandos: the value when it is one of these objects (held by its cookie)
  ZELReturnData* data = nullptr;  // result objects
};

// A member of a class's static table of members (CZELDispatchEx::CreateWithSpace).
struct ZELMemberSeed {
  const char16_t* name;
  DISPID id;
  DWORD kind;
};

// The members of one or more objects (objects made with the same list share it) and the list of
// event listeners that those objects keep (the registration lists of base/variants.h). Members are
// kept in name order, or in insertion order once an object with ZELDISPATCH_NUMERIC adds one; a
// deleted member keeps its place. Every access takes the list's (re-entrant) lock.
class ZELMemberList {
 public:
  ZELMemberList();
  ~ZELMemberList();
  ZELMemberList(const ZELMemberList&) = delete;
  ZELMemberList& operator=(const ZELMemberList&) = delete;

  void Lock() { EnterCriticalSection(&lock_); }
  bool TryLock() { return TryEnterCriticalSection(&lock_) != FALSE; }
  void Unlock() { LeaveCriticalSection(&lock_); }

  // The following run under the lock (they take it themselves).
  // A fresh list keeps the seeds (static, never freed) and adds them, as Add would one by one, on
  // its first use of any kind; a list in use adds them now. `append` as for Add.
  void Seed(const ZELMemberSeed* seeds, size_t count, bool append);
  // The same for a list that no other object or thread can reach yet (no lock taken).
  void SeedUnshared(const ZELMemberSeed* seeds, size_t count, bool append);
  // Adds or replaces (same name) a member; with `append` the member goes to the end instead
  // (no replacement). Answers the member.
  ZELMember* Add(const WCHAR* name, DISPID id, DWORD kind, bool append);
  // The first member of that exact name, or the member at the position a decimal name gives
  // (`numeric`), or null.
  ZELMember* Find(const WCHAR* name, bool numeric);
  // The expando or result member that carries this id, or null.
  ZELMember* FindById(DISPID id);
  // Any member that carries this id (a table's own ids too: the first in list order), or null.
  ZELMember* FindAnyById(DISPID id);
  // A new id for an expando or result member.
  DISPID NewId();
  // Members in list order (for enumeration).
  const std::vector<ZELMember*>& Order() const {
    auto* self = const_cast<ZELMemberList*>(this);
    self->Lock();
    self->Fill();
    self->Unlock();
    return order_;
  }
  LLRef* Listeners() { return &listeners_; }
  // The objects that the expandos hold, one entry per expando (under the lock the caller holds).
  std::vector<CZELDispatchEx*> HeldObjects();
  // Takes the values of the expandos that hold objects out of the list (under the lock the caller
  // holds); the caller frees them outside it.
  void TakeHeldObjects(std::vector<StoredValue*>* values);

 private:
  // Members live at stable addresses: the first few in the list itself, the rest in `more_`.
  static constexpr size_t kInlineMembers = 4;
  ZELMember* NewMember();
  // Adds the seeds a fresh list kept (under the lock).
  void Fill() {
    if (seeds_) FillSeeds();
  }
  void FillSeeds();

  CRITICAL_SECTION lock_;
  ZELMember first_[kInlineMembers];
  size_t firstUsed_ = 0;
  std::unique_ptr<std::deque<ZELMember>> more_;  // made with the first member past those
  std::vector<ZELMember*> order_;
  std::unordered_map<DISPID, ZELMember*> byId_;
  // The members whose ids a table gave, by id: made by FindAnyById when a member was added since.
  std::vector<std::pair<DISPID, ZELMember*>> tableIds_;
  bool tableIdsStale_ = true;
  bool sorted_ = true;
  DISPID nextId_;
  LLRef listeners_{};
  const ZELMemberSeed* seeds_ = nullptr;
  size_t seedCount_ = 0;
  bool seedsAppend_ = false;
};

using ZELMemberListRef = std::shared_ptr<ZELMemberList>;

// Identifier of the class and interface of these objects: made fresh for every run of the process
// (on first use) and answered by QueryInterface with the object itself.
const CLSID& ZELGetDispatchExClassId();

class CZELDispatchEx final : public IDispatchEx, public IMarshal {
 public:
  // Builds the object (count 1): stores the name, window, callbacks and flags, shares the member
  // list or makes a new one, runs the class's create call, and enters a "ZELSIP" object into the
  // live set. Never null (memory exhaustion throws).
  static CZELDispatchEx* Create(const WCHAR* className, HWND owner, ZELGetDispIDProc lookup, ZELInvokeProc invoke,
                                DWORD flags, ZELMemberListRef members = nullptr);
  // The same in room that the caller keeps (zeroed, 16-byte aligned, RoomBytes(className) long, cut
  // from a larger block of its own): when the object goes, giveBack(room) takes it back in place of
  // the heap.
  static CZELDispatchEx* CreateIn(void* room, void (*giveBack)(void* room), const WCHAR* className, HWND owner,
                                  ZELGetDispIDProc lookup, ZELInvokeProc invoke, DWORD flags,
                                  ZELMemberListRef members = nullptr);
  static constexpr size_t RoomBytes(const WCHAR* className) {
    return sizeof(CZELDispatchEx) +
           (className ? (std::char_traits<char16_t>::length(className) + 1) * sizeof(WCHAR) : 0);
  }
  // As Create, with `spaceBytes` of zeroed room for the class's own record in the object's block
  // (Space(); set before the create call runs, freed with the object), and the class's members
  // from a static table (ZELMemberList::Seed) entered before the create call instead of by it.
  static CZELDispatchEx* CreateWithSpace(size_t spaceBytes, const WCHAR* className, HWND owner,
                                         ZELGetDispIDProc lookup, ZELInvokeProc invoke, DWORD flags,
                                         ZELMemberListRef members = nullptr, const ZELMemberSeed* seeds = nullptr,
                                         size_t seedCount = 0);
  // As CreateWithSpace, in room that the caller keeps, as CreateIn has it: the class's room starts
  // `spaceAt` bytes into it (SpaceOffset(className), which the caller works out once; 0 for none).
  static CZELDispatchEx* CreateInWithSpaceAt(void* room, void (*giveBack)(void* room), size_t spaceAt,
                                             const WCHAR* className, HWND owner, ZELGetDispIDProc lookup,
                                             ZELInvokeProc invoke, DWORD flags, ZELMemberListRef members,
                                             const ZELMemberSeed* seeds, size_t seedCount);
  // Where the class's room starts in the object's block: after the class name, 8-byte aligned.
  static constexpr size_t SpaceOffset(const WCHAR* className) { return (RoomBytes(className) + 7) & ~size_t{7}; }
  // The room asked for by CreateWithSpace (8-byte aligned, after the class name), or null.
  void* Space() const { return space_; }

  // Gives the object another class name (null as empty): a heap copy that the object owns (a copy
  // it made before is freed; the name made with the object stays in its block). The object's type
  // stays what it was made as: class checks (ZELDispatchIsClass) and the live set of "ZELSIP"
  // objects go by the type, so script that renames an object cannot have its record read as
  // another class's. Safe against renames and ClassName() on other threads.
  void SetClassName(const WCHAR* name);
  // The class name: the type, or the name the last SetClassName gave (a copy taken under the
  // names' lock; empty for none).
  std::u16string ClassName() const;
  // The class name the object was made with: what its record is. Fixed for the object's life (in
  // its own block), so it is read without a lock; null for an object made without a name.
  const WCHAR* TypeName() const { return type_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* dispids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;
  // IDispatchEx
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD grfdex, DISPID* dispid) override;
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, IServiceProvider* caller) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD grfdex) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID dispid) override;
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID dispid, DWORD fetch, DWORD* properties) override;
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID dispid, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD grfdex, DISPID dispid, DISPID* next) override;
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override;
  // IMarshal: in-process contexts only (MSHCTX_INPROC); the stream carries the object's id, and
  // unmarshalling answers the same object on every thread (no proxy).
  HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID riid, void* object, DWORD destContext, void* destContextData,
                                              DWORD flags, CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID riid, void* object, DWORD destContext, void* destContextData,
                                              DWORD flags, DWORD* size) override;
  HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* stream, REFIID riid, void* object, DWORD destContext,
                                             void* destContextData, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* stream, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD reserved) override;

  // The common lookup behind GetDispID/GetIDsOfNames and the common part of Invoke/InvokeEx.
  HRESULT CommonGetDispID(const WCHAR* name, DWORD grfdex, DISPID* id);
  HRESULT CommonInvoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                       IServiceProvider* caller);

  // The record's fields; classes read and write them directly.
  HWND owner = nullptr;
  void* userData = nullptr;    // the class's native record
  DWORD flags = 0;
  BOOL success = FALSE;
  DWORD errorCode = 0;
  DWORD systemErrorCode = 0;
  SizedBuffer errorDescription;  // ANSI text
  DWORD callState = 0;
  ZELGetDispIDProc lookup = nullptr;
  ZELInvokeProc invoke = nullptr;
  DWORD readyStateHandler = 0;  // interface-table cookie of the ZELOnReadyStateChange function, or 0
  DWORD readyState = 0;
  DWORD marshalId = 0;  // the object's id in the base id table (0 until it is first marshalled)

  // The object's member list. An object made without a list to share gets its own on first use:
  // most objects a page only passes along never need one. Safe on any thread.
  ZELMemberList* Members() {
    ZELMemberList* made = __atomic_load_n(&list_, __ATOMIC_ACQUIRE);
    return made ? made : MakeMembers();
  }
  // The same as a reference to share with another object.
  ZELMemberListRef SharedMembers() {
    Members();
    return members_;
  }
  // The list when the object has one or is due one (class members to enter), else null: an object
  // that never had a list has no members and no listeners, and answers so without making one.
  ZELMemberList* MembersIfAny() {
    ZELMemberList* made = __atomic_load_n(&list_, __ATOMIC_ACQUIRE);
    return made ? made : seeds_ ? MakeMembers() : nullptr;
  }

  // A reference for an object that is not already on its way out (count 0): false, and no
  // reference, for one whose last reference went (its destruction may be running).
  bool AddRefIfAlive();

 private:
  friend size_t ZELDispatchCollectCycles();
  // Enters the object in the set of objects whose expandos hold objects (under its list's lock).
  void NoteHolder();
  // Makes a holder that others still hold a candidate of the next collection: its last reference
  // from outside its expandos' cycles may be the one going.
  void NoteRelease();
  // Drops a reference the collection took (which notes nothing).
  void ReleaseQuietly();
  CZELDispatchEx() = default;
  ~CZELDispatchEx() = default;
  // The work of the Create functions in a zeroed block at least RoomBytes(className) long.
  // `nameLength`: the class name's length in characters.
  static CZELDispatchEx* Build(void* block, void (*giveBack)(void* room), void* space, const WCHAR* className,
                               size_t nameLength, HWND owner, ZELGetDispIDProc lookup, ZELInvokeProc invoke,
                               DWORD flags, ZELMemberListRef members, const ZELMemberSeed* seeds, size_t seedCount);
  void Destroy();
  ZELMemberList* MakeMembers();
  ZELMemberListRef members_;         // written before list_ is published, and read after
  ZELMemberList* list_ = nullptr;    // members_.get(), published with release once made
  const ZELMemberSeed* seeds_ = nullptr;  // class members for a list made on first use
  size_t seedCount_ = 0;
  LONG references_ = 1;
  void (*giveBack_)(void* room) = nullptr;  // objects in room their class keeps
  void* space_ = nullptr;
  bool sip_ = false;  // a "ZELSIP" object, in the live set
  // kHolder: in the set of holders; kCandidate: among the candidates of the next collection. Both
  // change under the holders' lock only, and are read without it.
  std::atomic<uint8_t> cycles_{0};
  const WCHAR* type_ = nullptr;  // the name made with the object, in its block, or null
  WCHAR* ownedName_ = nullptr;   // the heap copy of SetClassName (under the names' lock), or null
};

// The class object that lets COM build (and unmarshal) these objects: one per process, registered
// under ZELGetDispatchExClassId() for in-process use. Answers the registration cookie, 0 on failure.
DWORD ZELRegisterDispatchExClass();
void ZELRevokeDispatchExClass(DWORD cookie);
// The process-wide lock count of the class object (LockServer and CreateInstance raise it).
LONG ZELDispatchExClassLockCount();
// A new class object (count 1), for registration.
IClassFactory* ZELDispatchExClassFactoryCreate();

// Frees the objects that only each other's expandos hold (a.p = b; b.p = a): their values live in
// the interface table, where no script engine's collector sees them. Run when a page has ended and
// its script let go of its objects. Only what may have become garbage since the last run is looked
// at: the objects whose expandos hold objects (holders) that lost a reference while others still
// held them, and the holders they reach through expandos; with none, nothing is. An object whose
// count tells of a holder other than those expandos stays, and so does whatever it reaches through
// them; objects that share a member list, and objects whose list another thread holds just then,
// count as held (the latter are looked at again the next run). Answers how many objects it looked
// at.
size_t ZELDispatchCollectCycles();
// The objects of this kind alive in the process now (made and not yet destroyed), for tests and
// diagnostics.
size_t ZELDispatchLiveObjects();

// ---- Members ----

// Adds a member (created list on first use): at the end for objects with ZELDISPATCH_NUMERIC,
// otherwise in name order replacing a member of the same name. An empty name adds nothing. 1.
BOOL ZELDispatchAddMember(const WCHAR* name, CZELDispatchEx* object, DISPID id, DWORD kind);
// 1 when the object is not null and was made as that class: its type (TypeName) equals the text
// exactly. A name that RegisterObject gave it does not count: classes read its record on this test.
BOOL ZELDispatchIsClass(const CZELDispatchEx* object, const WCHAR* name);
// The same test on the object behind a script argument.
BOOL ZELIsObjectOfClass(const VARIANT* value, const WCHAR* name);
// VT_I4 / VT_DISPATCH (VT_NULL for a null object) into a result that may be null; 0.
BOOL ZELSetVariantInt(VARIANT* out, int value);
BOOL ZELSetVariantDispatch(VARIANT* out, IDispatch* object);

// Destroy callback of locked-list items that keep a COM interface in their first value: releases
// it when the item is a valid item. 1 when released.
LONG ZELInterfaceItemDestroy(LLITEM* item, ULONG_PTR data);

// The live "ZELSIP" objects (the SIP code reads them): membership and a visit under the set's lock.
BOOL ZELSIPObjectSetContains(const CZELDispatchEx* object);
void ZELSIPObjectSetVisit(const std::function<void(CZELDispatchEx*)>& visit);

// ---- Name lookup and common invoke ----

// The standard lookup callback: a member of the object's list that is not deleted gives its
// DISPID and S_OK; otherwise DISP_E_UNKNOWNNAME and -1 (the id is left alone without a list).
HRESULT ZELDispatchGetDispID(CZELDispatchEx* object, const WCHAR* name, DISPID* id);
// The forwarding lookup callback that the classes register (one signature with grfdex).
HRESULT ZELDispatchForwardGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
// Stores the ready state; with a ZELOnReadyStateChange function and a new value, delivers
// [extra, object] to it (flags 0x700). 1 when the value did not change or the function answered
// ZELACTION_CONTINUE, 0 otherwise.
BOOL ZELDispatchSetReadyState(DWORD value, CZELDispatchEx* object, DWORD extra);
// The value of an expando property (a new reference for objects), and whether the value is an
// object kept in the interface table (its cookie). False when the name is no expando or holds no value.
bool ZELDispatchGetExpando(CZELDispatchEx* object, const WCHAR* name, VARIANT* value, DWORD* cookie);

// Result fields. Rule bit 1: ErrorCode = value, Success = (value == expected); bit 2: ErrorCode =
// value, Success = (value != expected); neither: Success = value and expected both non-zero,
// ErrorCode 0 or 2. SystemErrorCode = the system code; ErrorDescription "" for -1, else the
// system's message text of that code (left as it was when the code has none). 1.
BOOL ZELSetObjectError(CZELDispatchEx* object, DWORD value, DWORD expected, DWORD systemCode, DWORD rule);
// A successful call: Success, ErrorCode 0, system code 0. Nothing for null.
BOOL ZELSetObjectSuccess(CZELDispatchEx* object);
// Empties the array and puts the value in it as unsigned; 0.
LONG ZELSetResultCode(JSARRAY* array, DWORD value);

// The object behind a script argument (following VT_BYREF|VT_VARIANT), without a new reference:
// the caller's argument keeps it alive. Null when the argument is no such object.
CZELDispatchEx* ZELVariantToDispatchEx(const VARIANT* value);
// The object behind an interface (a new reference), or null.
CZELDispatchEx* QueryDispatchExObject(IUnknown* object);

// An object scope: a "ZELCCObjectScope" object (flags 1) whose names are its parent's (a name
// created through the scope is created on the parent, and recorded in the scope); calls go to the
// parent, except those of the scope's own event-target members (its listeners are the scope's).
// Owner = the container's window. Null for a null parent.
CZELDispatchEx* ZELCreateObjectScope(IDispatchEx* parent, const ZELContainerRef& container);
// The object a scope stands for (a new reference), or null.
IDispatchEx* ZELObjectScopeParent(CZELDispatchEx* scope);
HRESULT ZELCCObjectScopeGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);

// The text of a script argument as a path: macros expanded, blanks trimmed, normal path form. A new
// heap text (HeapFreeExt), or null when the argument is not a text.
char* ZELVariantToPath(const VARIANT* value);
// The same for an argument that names a file: a "zel:" URL names it by its path alone, its query
// and fragment dropped before its root is resolved.
char* ZELVariantToFilePath(const VARIANT* value);
// A page's address from a script argument (a thread's page, a container's loader, a navigation):
// macros expanded, blanks trimmed, expanded as a path is but kept a URL ("zel:" and the query stay).
std::string ZELVariantToURL(const VARIANT* value);
// The number of positional arguments.
inline UINT ZELArgumentCount(const DISPPARAMS* params) {
  if (!params || params->cArgs <= params->cNamedArgs) return 0;
  return params->cArgs - params->cNamedArgs;
}
// The positional argument `index` in script order (0 first), by-reference VARIANTs followed, or null.
inline VARIANT* ZELArgument(DISPPARAMS* params, UINT index) {
  if (index >= ZELArgumentCount(params) || !params->rgvarg) return nullptr;
  VARIANT* value = &params->rgvarg[params->cArgs - 1 - index];
  while (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  return value;
}
// The positional argument `index` as a number (VariantToInt), 0 when there is none.
LONG ZELArgumentInt(DISPPARAMS* params, UINT index);
