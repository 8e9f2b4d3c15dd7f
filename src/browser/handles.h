// Handles: the "ZELHandle" script objects through which page script holds a native object (a
// window, a sound player ...) by a key text, and the process-wide handle table behind them.
//
// A handle record keeps a reusable envelope of the wrapped object, so the object lives at least as
// long as the record. The table holds each record under the key "%08X.%08X" (kind, the wrapped
// object's address) with a count: ZELHandleCreate raises it and the script object's end lowers it;
// at 0 the entry, and with it the table's share of the record, goes.
#pragma once

#include <platform/process.h>
#include <platform/types.h>

#include <string>

#include "base/lockedptr.h"
#include "base/timeutil.h"
#include "browser/basecontainer.h"
#include "browser/dispatchex.h"

// Handle kinds.
inline constexpr DWORD ZELHANDLE_SKIN = 7;
inline constexpr DWORD ZELHANDLE_SOUNDPLAYER = 9;
inline constexpr DWORD ZELHANDLE_WAVERECORDER = 22;
inline constexpr DWORD ZELHANDLE_PROFILER = 19;
inline constexpr DWORD ZELHANDLE_RTTTLPLAYER = 25;
inline constexpr DWORD ZELHANDLE_WINDOW = 26;

struct ZELHandleRecord {
  ZELHandleRecord();
  ~ZELHandleRecord();  // frees the wrapped object's envelope with the free routine of its type

  char tag[65];
  DWORD owner;
  std::string name;  // empty for unnamed handles
  DWORD kind;
  ZELCCMARSHAL* envelope;                   // of the wrapped object, free-on-adopt 0
  void (*freeEnvelope)(ZELCCMARSHAL* envelope);
  DWORD flag;
  void* object;                             // the wrapped object's address
  HMODULE module;
  DWORD threadId;
};

// A new record owned by the (fresh) pointer; the pointer.
LockedPtr<ZELHandleRecord>* ZELHandleNew(LockedPtr<ZELHandleRecord>* pointer);
// Finds or enters the record's key, adds `change` to its count (the entry goes at 0) and answers
// the new count; `key` (may be null) receives the key text.
LONG ZELHandleTableLookup(LONG change, std::string* key, LockedPtr<ZELHandleRecord> record);
// The record entered under a key (empty when none).
LockedPtr<ZELHandleRecord> ZELHandleFromKey(const char* key);

// Names the record and enters it in the name table unless a live record holds the name already.
void ZELHandleSetName(const char* name, LockedPtr<ZELHandleRecord> record);
// The live record entered under the name (empty when none).
LockedPtr<ZELHandleRecord> ZELHandleFindByName(const char* name);

// The name lookup and Invoke of "ZELHandle" objects: the object's members; its end lowers the
// table's count of its record.
HRESULT ZELHandleGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELHandleInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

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
CZELDispatchEx* ZELHandleCreate(DWORD owner, LockedPtr<T> object, ZELMemberListRef members, const char* name = nullptr) {
  LockedPtr<ZELHandleRecord> record;
  ZELHandleNew(&record);
  ZELHandleRecord* r = record.get();
  r->owner = owner;
  r->kind = ZELHandleKindOf<T>::value;
  r->flag = 1;
  r->envelope = object.Marshal(0);
  r->freeEnvelope = ZELCCMarshalFree<T>;
  r->object = object.get();
  r->module = GetModuleHandleA(nullptr);
  r->threadId = GetCurrentThreadId();
  if (name && *name) ZELHandleSetName(name, record);
  CZELDispatchEx* handle =
      CZELDispatchEx::Create(u"ZELHandle", nullptr, ZELHandleGetDispID, ZELHandleInvoke, 1, std::move(members));
  std::string key;
  ZELHandleTableLookup(1, &key, record);
  handle->userData = StrDupExt(key.c_str());
  return handle;
}
