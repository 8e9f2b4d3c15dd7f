// COM pointer utilities and the process's Global Interface Table.
//
// Interface pointers belong to the apartment of the thread that made them. A record that other
// threads reach keeps a Global Interface Table cookie instead of the pointer; a thread that needs
// the object asks the table for it by cookie. Every table call is guarded: a failure or an
// exception gives 0 or null, never an error message, and so does the table's absence (before
// start-up made it or after shutdown).
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/types.h>

// The process-wide table: made at start-up (GITInitialize), null before and after.
BOOL GITInitialize();
void GITUninitialize();
IGlobalInterfaceTable* GITTable();

// Registers the object's IUnknown and returns the cookie; 0 on any failure.
DWORD GITRegisterUnknown(IUnknown* object);
// The registered object's IUnknown (a reference owned by the caller), or null.
IUnknown* GITGetInterface(DWORD cookie);
// 1 when the table revoked the cookie with S_OK.
BOOL GITRevokeInterface(DWORD cookie);
// The registered object as the named interface (owned by the caller), or null.
IDispatch* QueryIDispatch(DWORD cookie);
IDispatchEx* QueryIDispatchEx(DWORD cookie);
// The browser's automation interface and the behavior site's object model, untyped here: the
// browser host casts them to IWebBrowser2 (html/exdisp.h) and IElementBehaviorSiteOM
// (html/mshtml.h).
void* QueryWebBrowser(DWORD cookie);
void* QueryBehaviorSiteOM(DWORD cookie);

// 1 when both are non-null and answer the same IUnknown.
BOOL IsSameComObject(IUnknown* first, IUnknown* second);

// A holder is one pointer variable owning one reference, or null.
template <class I>
void ComPtrRelease(I** holder) {
  if (*holder != nullptr) {
    (*holder)->Release();
    *holder = nullptr;
  }
}

// Releases and returns the holder's address, for an out parameter the callee fills.
template <class I>
I** ComPtrReleaseForOut(I** holder) {
  ComPtrRelease(holder);
  return holder;
}

// Takes over the caller's reference unless the pointer names the object already held, in which
// case the holder is unchanged and the pointer is neither stored nor released.
template <class I>
I* ComPtrAssign(I** holder, I* pointer) {
  if (IsSameComObject(*holder, pointer)) return *holder;
  ComPtrRelease(holder);
  *holder = pointer;
  return *holder;
}

// Stores the pointer without adding a reference.
template <class I>
void PtrHolderInit(I** holder, I* pointer) {
  *holder = pointer;
}
