// Handles: the "ZELHandle" script objects through which page script holds a native resource (a
// window, a sound player, a plug-in ...) without owning it, and the process-wide handle table.
//
// Each resource has one record, kept in the table under the key "%08X.%08X" (kind, identity) with
// a count of the handle objects that use it; the identity is a table id of the resource (the weak
// id of a locked pointer, or an id of the base id table), never its address. A handle object keeps
// the key; the resource is closed exactly once, with its kind's close action, when the count
// reaches 0 or script calls Close. Lock order: the handle table's lock (held for the whole close,
// the kind's action included), then the name table's.
#pragma once

#include <platform/process.h>
#include <platform/types.h>

#include <string>
#include <vector>

#include "base/jsarray.h"
#include "base/lockedptr.h"
#include "base/timeutil.h"
#include "browser/basecontainer.h"
#include "browser/dispatchex.h"

// Handle kinds.
inline constexpr DWORD ZELHANDLE_DELIVERYTIMEOUT = 4;
inline constexpr DWORD ZELHANDLE_EVENT = 5;
inline constexpr DWORD ZELHANDLE_SKIN = 7;
inline constexpr DWORD ZELHANDLE_FILE = 8;
inline constexpr DWORD ZELHANDLE_PLUGIN = 10;
inline constexpr DWORD ZELHANDLE_MIXER = 17;
inline constexpr DWORD ZELHANDLE_NOTIFYICON = 18;
inline constexpr DWORD ZELHANDLE_TIP = 21;
inline constexpr DWORD ZELHANDLE_HEAPBUFFER = 23;
inline constexpr DWORD ZELHANDLE_SOUNDPLAYER = 9;
inline constexpr DWORD ZELHANDLE_WAVERECORDER = 22;
inline constexpr DWORD ZELHANDLE_PROFILER = 19;
inline constexpr DWORD ZELHANDLE_RTTTLPLAYER = 25;
inline constexpr DWORD ZELHANDLE_WINDOW = 26;
inline constexpr DWORD ZELHANDLE_DOWNLOAD = 27;

struct ZELHandleRecord {
  ZELHandleRecord();
  ~ZELHandleRecord();  // frees the wrapped object's envelope with the free routine of its type

  char tag[65];
  DWORD owner;
  std::string name;  // empty for unnamed handles
  DWORD kind;
  ZELCCMARSHAL* envelope;  // of the wrapped object, free-on-adopt 0
  void (*freeEnvelope)(ZELCCMARSHAL* envelope);
  DWORD flag;
  void* object;    // the wrapped object's address (never handed out)
  DWORD identity;  // the resource's table id, in the key
  HMODULE module;
  DWORD threadId;
  std::string secondText;
  HANDLE* handleVariable;  // kind 20: the variable whose handle the close closes (null: none)
  DWORD tipFlags;          // tips: the flags they were made with
  HWND hostChild;          // tips: the browser host child of the top-level window above the container
};

// What closing a record of a kind does to its resource (run under the table's lock).
using ZELHandleCloseAction = void (*)(ZELHandleRecord* record);
// Sets the close action of a kind (start-up, by the library that owns the kind).
void ZELHandleSetCloseAction(DWORD kind, ZELHandleCloseAction action);

// A new record owned by the (fresh) pointer; the pointer.
LockedPtr<ZELHandleRecord>* ZELHandleNew(LockedPtr<ZELHandleRecord>* pointer);
// Finds or enters the record's key, adds `change` to its count and answers the new count; at 0 the
// resource is closed (its kind's action) and the entry goes. `key` (may be null) receives the key.
LONG ZELHandleTableLookup(LONG change, std::string* key, const LockedPtr<ZELHandleRecord>& record);
// The record entered under a key (empty when none).
LockedPtr<ZELHandleRecord> ZELHandleFromKey(const char* key);

// Names the record and enters it in the name table unless a live record holds the name already.
void ZELHandleSetName(const char* name, const LockedPtr<ZELHandleRecord>& record);
// The live record entered under the name (empty when none).
LockedPtr<ZELHandleRecord> ZELHandleFindByName(const char* name);
// Removes the name's entry when it names this record.
void ZELHandleRemoveName(const LockedPtr<ZELHandleRecord>& record);
// The live record behind a "ZELHandle" script value: empty for any other value and once the
// resource was closed.
LockedPtr<ZELHandleRecord> ZELHandleFromVariant(const VARIANT* value);
BOOL ZELHandleIsValid(const LockedPtr<ZELHandleRecord>& record);
// 1 when the record is live and of the kind.
BOOL ZELHandleCheckType(const LockedPtr<ZELHandleRecord>& record, DWORD kind);
// Runs `visit` on the record under the table's lock when it is live and of the kind, so that no
// close frees the resource meanwhile. 1 when it ran.
BOOL ZELHandleVisit(const LockedPtr<ZELHandleRecord>& record, DWORD kind, void (*visit)(ZELHandleRecord*, void*),
                    void* context);
template <class F>
BOOL ZELHandleVisit(const LockedPtr<ZELHandleRecord>& record, DWORD kind, F visit) {
  return ZELHandleVisit(
      record, kind, [](ZELHandleRecord* r, void* c) { (*static_cast<F*>(c))(r); }, &visit);
}
// Closes the resource: without force only when no other handle object uses it any more. 1 when
// it was closed now.
BOOL ZELHandleClose(BOOL force, LockedPtr<ZELHandleRecord> record);
// A handle object for a resource that is not held by a locked pointer (a plug-in record, a system
// handle ...): the identity is an id of the base id table given to the resource while its record
// lives, so a second handle of the same resource shares the record.
CZELDispatchEx* ZELHandleCreate(const char* name, DWORD owner, DWORD kind, void* wrapped, ZELMemberListRef members);
// The identity of a resource of that kind (made on first use; dropped when its record closes).
DWORD ZELHandleIdentity(DWORD kind, void* wrapped);
// Appends a new handle object of such a resource to the array; the append's result.
BOOL ZELHandlePush(JSARRAY* array, DWORD owner, DWORD kind, void* wrapped);
// A notification-area icon's handle (kind 18) appended to the array; the icon library sets the
// kind's close action.
BOOL ZELHandlePushNotifyIcon(void* icon, DWORD owner, JSARRAY* array);

// A tool tip's handle (kind 21) for the tool-info block of the tip window: owned by the tip window,
// with the tip's flags and the browser host child of the container's top-level window; its weak id
// joins the list of tips while the record lives.
CZELDispatchEx* ZELHandleCreateTip(HWND tip, void* toolInfo, DWORD flags, const ZELContainerPtr& container);
// The weak ids of the live tips' records, oldest first.
std::vector<DWORD> ZELHandleTipIds();

// The name lookup and Invoke of "ZELHandle" objects: the object's members; its end lowers the
// table's count of its record.
HRESULT ZELHandleGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELHandleInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);

// Names a filled record, enters it in the table (a record already there for the resource is
// shared) and answers its new handle object (one reference).
CZELDispatchEx* ZELHandleEnter(const LockedPtr<ZELHandleRecord>& record, const char* name, ZELMemberListRef members);

// The kind of a wrapped type; the code of each native type adds its own.
template <class T>
struct ZELHandleKindOf;
template <>
struct ZELHandleKindOf<ZELBASEWINDOW> {
  static constexpr DWORD value = ZELHANDLE_WINDOW;
};
template <>
struct ZELHandleKindOf<ZELProfiler> {
  static constexpr DWORD value = ZELHANDLE_PROFILER;
};

// A "ZELHandle" script object (one reference) for a native object: a new record of the type's kind
// carrying a reusable envelope of the object, entered in the handle table (and, with a name, in the
// name table); the object keeps the key.
template <class T>
CZELDispatchEx* ZELHandleCreate(DWORD owner, LockedPtr<T> object, ZELMemberListRef members,
                                const char* name = nullptr) {
  LockedPtr<ZELHandleRecord> record;
  ZELHandleNew(&record);
  ZELHandleRecord* r = record.get();
  r->owner = owner;
  r->kind = ZELHandleKindOf<T>::value;
  r->flag = 1;
  r->envelope = object.Marshal(0);
  r->freeEnvelope = ZELCCMarshalFree<T>;
  r->object = object.get();
  r->identity = LockedPtrGetWeakId(object);
  r->module = GetModuleHandleA(nullptr);
  r->threadId = GetCurrentThreadId();
  return ZELHandleEnter(record, name, std::move(members));
}

// The handle object appended to a script array (the append's result), or stored in a result
// VARIANT (whether one was given).
template <class T>
BOOL ZELHandlePush(JSARRAY* array, DWORD owner, const LockedPtr<T>& object) {
  CZELDispatchEx* handle = ZELHandleCreate<T>(owner, object, nullptr);
  const BOOL pushed = JSArrayPushDispatch(array, static_cast<IDispatchEx*>(handle));
  handle->Release();
  return pushed;
}
template <class T>
BOOL ZELHandleReturn(VARIANT* result, DWORD owner, const LockedPtr<T>& object) {
  if (!result) return FALSE;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = static_cast<IDispatchEx*>(ZELHandleCreate<T>(owner, object, nullptr));
  return TRUE;
}
