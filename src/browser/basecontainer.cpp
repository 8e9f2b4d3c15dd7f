/*
 * Keeps the native records of browser containers and program windows and finds them again from a
 * window handle. A container hangs on its host window as an envelope in a window property:
 * publishing sets it, lookups take a share and leave the envelope in place, and unpublishing frees
 * it. A window record sits in a parameter block on its top-level window, beside the skin and the
 * saved window procedure. Filling a container overwrites its friend flags, so that comes before
 * linking it to its caller. Skins are built through a hook table set from outside, and container
 * lookups that find no record here pass to the lookup installed earlier.
 */
#include "browser/basecontainer.h"

#include <platform/com.h>
#include <platform/controls.h>
#include <platform/guid.h>
#include <platform/process.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "base/hosthooks.h"
#include "base/log.h"
#include "base/timers.h"
#include "browser/dispatchex.h"
#include "browser/renderer.h"
#include "paint/cursors.h"
#include "paint/skindraw.h"

namespace {

// Functions that use the table load this pointer once into a local, so the null test and the call
// that follows work on the same table.
std::atomic<const ZELWindowSkinHooks*> g_skinHooks{nullptr};

// InterlockedIncrement returns the new value, so the first container gets id 1 and 0 is not handed
// out until the counter wraps.
volatile LONG g_containerIds = 0;
volatile LONG g_windowSerials = 0;
void* volatile g_sharedVoiceEngine = nullptr;

constexpr char kContainerProperty[] = "ZELBASECONTAINER";
constexpr char kTopContainerProperty[] = "ZELTOPCONTAINER";
constexpr char kWindowParamProperty[] = "ZELWINDOWPARAM";
constexpr char kAliveEventProperty[] = "HWND::ALIVEEVENT";

// The properties hold pointers into this process's memory. A window of another process may carry a
// property of the same name whose value means nothing here, so the process is compared before a
// property is read as a pointer.
bool OwnWindow(HWND window) {
  if (window == nullptr || !IsWindow(window)) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

void FreeText(char** text) {
  HeapFreeExt(*text);
  *text = nullptr;
}

// StringFromGUID2 writes 38 characters, braces and hyphens included, so 39 bytes leave one for the
// terminator. The characters are plain ASCII, so narrowing them loses nothing.
char* NewGuidText() {
  GUID guid{};
  CoCreateGuid(&guid);
  WCHAR wide[64] = {};
  StringFromGUID2(guid, wide, 64);
  char* text = static_cast<char*>(HeapAllocExt(39));
  for (int i = 0; i < 38 && wide[i]; ++i) text[i] = static_cast<char>(wide[i]);
  return text;
}

// The bridge's view of one container record.
class PageContainer final : public ZELPageContainer {
 public:
  explicit PageContainer(const ZELContainerPtr& record) : record_(record) {}
  HWND Window() override { return record_->window; }
  DWORD Id() override { return static_cast<DWORD>(record_->id); }
  DWORD WeakId() override { return LockedPtrGetWeakId(record_); }
  DWORD State() override { return record_->state; }
  DWORD Flags() override { return record_->flags; }
  IHTMLDocument2* Document() override { return record_->renderer ? ZELRendererDocument(record_->renderer) : nullptr; }
  // InterlockedExchangeAdd returns the count before the addition, so delta is added again to give
  // the new one: with 3 calls running, a delta of -1 answers 2. A delta of 0 just reads the count.
  LONG AddPageCall(LONG delta) override { return InterlockedExchangeAdd(&record_->pageCalls, delta) + delta; }
  IDispatch* ScriptObject() override {
    return record_->renderer ? ZELRendererScriptObject(record_->renderer) : nullptr;
  }
  // Without a renderer the answer is false and the value is left as the caller set it.
  bool DownloadControl(LONG* value) override {
    if (!record_->renderer) return false;
    *value = static_cast<LONG>(ZELRendererDownloadFlags(record_->renderer));
    return true;
  }

 private:
  // The view holds a share, so the record outlives its window's property for as long as script
  // still uses the view.
  ZELContainerPtr record_;
};

// A lookup installed before the records' (containers of another kind) is asked for what the
// records do not know.
ZELContainerLookup g_previousLookup{};

// The record of a window GetBaseContainerWindow found: that window is this process's and held the
// property a moment ago, so it is read again without asking whether the window is ours (a page's
// script asks for its container several times a call). The main top-level window stands for the
// main container's window, which is checked as any other.
ZELContainerPtr FoundContainer(HWND window) {
  ZELContainerPtr out;
  if (window == nullptr) return out;
  if (window == GetZELMainWindow()) return ZELGetBaseContainerPtr(window);
  auto* envelope = static_cast<ZELCCMARSHAL*>(GetPropA(window, kContainerProperty));
  if (envelope && IsMarshalEnvelope(envelope)) out.Unmarshal(envelope);
  out.envelope = nullptr;  // the property keeps its envelope
  return out;
}

// Walks up to the nearest window with a container first; the earlier lookup is asked when that
// yields no record, so containers of both kinds can live in one process.
ZELContainerRef LookupWindow(HWND window) {
  if (ZELContainerRef found = ZELPageContainerOf(FoundContainer(GetBaseContainerWindow(window)))) return found;
  return g_previousLookup.fromWindow ? g_previousLookup.fromWindow(window) : nullptr;
}

// A weak id that belongs to some other kind of object fails the tag test below and goes on to the
// earlier lookup like an unknown id.
ZELContainerRef LookupWeakId(DWORD weakId) {
  ZELContainerPtr found;
  found.AssignTemp(LockedPtrFromWeakId<ZELBASECONTAINER>(weakId));
  // Weak ids are shared by every locked pointer: only a container record answers here.
  if (found.IsSet() && IsValidTaggedRecord(found.get(), "+ZELBASECONTAINER")) return ZELPageContainerOf(found);
  return g_previousLookup.fromWeakId ? g_previousLookup.fromWeakId(weakId) : nullptr;
}

// Reads the envelope without removing the property, so any number of callers can adopt a share in
// turn. A null, dead or foreign window gives an empty pointer.
ZELContainerPtr AdoptProperty(HWND window, const char* property) {
  ZELContainerPtr out;
  if (!OwnWindow(window)) return out;
  auto* envelope = static_cast<ZELCCMARSHAL*>(GetPropA(window, property));
  if (envelope && IsMarshalEnvelope(envelope)) out.Unmarshal(envelope);
  out.envelope = nullptr;  // the property keeps its envelope
  return out;
}

// The property is removed before its envelope is freed, so a lookup that comes later finds nothing
// instead of a freed envelope.
void FreeProperty(HWND window, const char* property) {
  auto* envelope = static_cast<ZELCCMARSHAL*>(RemovePropA(window, property));
  if (envelope && IsMarshalEnvelope(envelope)) ZELCCMarshalFree<ZELBASECONTAINER>(envelope);
}

}  // namespace

// The voice engine starts as the process-wide wrapper with no end function; the destructor relies
// on both to tell a borrowed wrapper from one the container has to end.
ZELBASECONTAINER::ZELBASECONTAINER()
    : tag{},
      id(InterlockedIncrement(&g_containerIds)),
      created(0),
      window(nullptr),
      eventWindow(nullptr),
      loader(nullptr),
      arguments(nullptr),
      returnValue(nullptr),
      name(nullptr),
      flags(0),
      state(0),
      friendFlags(0),
      authenticationText(nullptr),
      styleSheet(nullptr),
      namespaces(nullptr),
      newWindowBlock(0),
      children{},
      behaviors{},
      windowedBehaviors{},
      windowBackgrounds{},
      renderer(nullptr),
      objectRect{0, 0, 0, 0},
      readyEvent(nullptr),
      completionEvent(nullptr),
      zoom(100),
      zoomValue(0),
      zoomApplied(0),
      pageCalls(0),
      detached(0),
      navigationFinished(0),
      suppress(0),
      childWindow(FALSE),
      voiceEngine(ZELGetSharedVoiceEngine()),
      voiceEngineEnd(nullptr) {
  // The leading '+' marks a live record and is what IsValidTaggedRecord is given to compare. The
  // destructor turns it into '-', so a stale pointer no longer matches.
  strcpy(tag, "+ZELBASECONTAINER");
  members.InitNew();
  scriptMembers = std::make_shared<ZELMemberList>();
  pageLists.InitNew();
  LLRefCreate(&children);
  LLRefCreate(&behaviors);
  LLRefCreate(&windowedBehaviors);
  LLRefCreate(&windowBackgrounds);
}

ZELBASECONTAINER::~ZELBASECONTAINER() {
  // Signalled before the handle is closed, so that threads waiting for completion wake up even
  // when the container goes away without completing.
  if (completionEvent) {
    SetEvent(completionEvent);
    CloseHandle(completionEvent);
  }
  LLRefFree(&children);
  LLRefFree(&behaviors);
  LLRefFree(&windowedBehaviors);
  LLRefFree(&windowBackgrounds);
  // A wrapper of its own is the container's to end; the process-wide one is not.
  if (voiceEngine && voiceEngine != g_sharedVoiceEngine && voiceEngineEnd) voiceEngineEnd(voiceEngine);
  voiceEngine = nullptr;
  // The record owns both stored values, so whoever hands one over must not free it as well.
  if (arguments) StoredVariantFree(arguments);
  if (returnValue) StoredVariantFree(returnValue);
  if (renderer) ZELRendererRelease(renderer);
  if (readyEvent) CloseHandle(readyEvent);
  FreeText(&loader);
  FreeText(&name);
  FreeText(&authenticationText);
  FreeText(&styleSheet);
  FreeText(&namespaces);
  tag[0] = '-';
}

// A socket that was handed over stays open here because the one serving it closes it; the entry's
// object reference is released in both cases.
ZELHTTPServerState::~ZELHTTPServerState() {
  for (auto& [socket, entry] : sockets) {
    if (!entry.handedOver) closesocket(socket);
    if (entry.object) entry.object->Release();
  }
}

// Copies exactly the text's length, so "abc" is stored with length 3; null and "" both leave an
// empty buffer. The text must not point into the buffer itself, because Alloc runs before the
// copy.
void ZELSizedBufferSet(SizedBuffer* to, const char* text) {
  const LONG length = text ? static_cast<LONG>(strlen(text)) : 0;
  if (length <= 0) {
    to->Free();
    to->length = 0;
    return;
  }
  memcpy(to->Alloc(length), text, static_cast<size_t>(length));
  to->length = length;
}

// Containers read this pointer once, in their constructor, so a change reaches only the records
// made after it.
void ZELSetSharedVoiceEngine(void* engine) {
  g_sharedVoiceEngine = engine;
}

void* ZELGetSharedVoiceEngine() {
  return g_sharedVoiceEngine;
}

ZELBASEWINDOW::ZELBASEWINDOW()
    : tag{},
      serial(InterlockedIncrement(&g_windowSerials)),
      window(nullptr),
      owner(nullptr),
      topWindow(nullptr),
      anchor(nullptr),
      modalChild(nullptr),
      toolTip(nullptr),
      currentTool(0),
      title(nullptr),
      name(nullptr),
      uiThread(nullptr),
      messageBox(nullptr),
      closeWaiters{},
      zOrderFollowers{},
      visibilityFollowers{},
      positionFollowers{},
      modalFollowers{},
      anchorText(nullptr),
      flags(0),
      font(nullptr),
      secondFont(nullptr),
      state2(0),
      state(0),
      flashing(0),
      placement{-1, -1, -1, -1, -1, -1},
      modalDepth(0),
      blockingDepth(0),
      slideDepth(0),
      denyCloseDepth(0),
      userSizing(0),
      created(0) {
  strcpy(tag, "+ZELBASEWINDOW");
  smallIcon.InitNew();
  bigIcon.InitNew();
  // The destructor walks the same five lists; a list added to the record has to be added in both
  // places.
  for (LLRef* list : {&closeWaiters, &zOrderFollowers, &visibilityFollowers, &positionFollowers, &modalFollowers})
    LLRefCreate(list);
}

ZELBASEWINDOW::~ZELBASEWINDOW() {
  for (LLRef* list : {&closeWaiters, &zOrderFollowers, &visibilityFollowers, &positionFollowers, &modalFollowers})
    LLRefFree(list);
  FreeText(&name);
  FreeText(&title);
  FreeText(&anchorText);
  tag[0] = '-';
}

ZELContainerPtr ZELGetBaseContainerPtr(HWND window) {
  // The main top-level window stands for the main container.
  if (window != nullptr && window == GetZELMainWindow()) window = ZELGetMainContainerWindow();
  return AdoptProperty(window, kContainerProperty);
}

// A child window answers with the record of its top-level window, since the record is stored in
// that window's block. No block is made when there is none.
ZELWindowPtr ZELGetWindowParam(HWND window) {
  ZELWindowPtr out;
  if (!OwnWindow(window)) return out;
  if (ZELWINDOWPARAM* block = ZELWindowParamBlockFind(GetTopLevelWindowExt(window))) out.ShareFrom(block->record);
  return out;
}

// The walk begins with the window itself. A record that names no container is passed over and the
// search goes on with its owner; a null window goes straight to the main container.
ZELContainerPtr ZELGetOwnerContainer(HWND window) {
  for (HWND w = window; w != nullptr; w = GetWindow(w, GW_OWNER)) {
    ZELWindowPtr record = ZELGetWindowParam(w);
    if (record.IsSet() && record->container.IsSet()) return record->container;
  }
  return ZELGetBaseContainerPtr(ZELGetMainContainerWindow());
}

// Only the pointer is kept, so the table must stay in place for as long as windows are created or
// sized.
void ZELSetWindowSkinHooks(const ZELWindowSkinHooks* hooks) {
  g_skinHooks = hooks;
}

BOOL ZELAdjustSizeToContainer(HWND window, LONG* x, LONG* y, LONG* width, LONG* height) {
  const ZELWindowSkinHooks* hooks = g_skinHooks;
  return hooks && hooks->adjustSize ? hooks->adjustSize(window, x, y, width, height) : FALSE;
}

ZELWindowPtr ZELCreateWindowParam(HWND window, const char* skinName, const char* name, DWORD windowFlags) {
  ZELWindowPtr record = ZELGetWindowParam(window);
  ZELSkinPtr made;
  const ZELWindowSkinHooks* hooks = g_skinHooks;
  // With a record already there, the name, flags and skin name are ignored and `made` stays empty,
  // so the skin step at the end is skipped too.
  if (!record.IsSet()) {
    if (!OwnWindow(window)) return record;
    ZELBASEWINDOW* created = record.InitNew();
    created->window = window;
    created->name = StrDupExt(name ? name : "");
    created->flags = windowFlags;
    if (hooks && skinName && *skinName) made = hooks->create(skinName, window);
    // A window without a skin of its own still carries one, without layers.
    if (!made.IsSet()) LockedSkinCreate(&made);
    created->skin = made;
    // Kept apart from the flag word, so that later changes to the flags do not lose how the window
    // was opened.
    created->denyCloseAtCreation = (windowFlags & ZELWF_DENYCLOSE) ? 1 : 0;
  }
  // For a child of a program window this is the window its existing record names, not the handle
  // passed in.
  HWND own = record->window;
  // Created once per window, as a manual-reset event that starts unsignalled;
  // ZELWindowParamBlockFree takes the property away and closes the handle.
  if (OwnWindow(own) && !GetPropA(own, kAliveEventProperty))
    SetPropA(own, kAliveEventProperty, CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // Attaching makes the parameter block when it is missing. It has to come before the skin step,
  // whose path without hooks only looks for an existing block and would otherwise drop the skin.
  ZELWindowPtr attached = ZELWindowParamAttach(record, own);
  if (made.IsSet()) {
    if (hooks) {
      hooks->apply(own, made);
    } else if (ZELWINDOWPARAM* block = ZELWindowParamBlockFind(own)) {
      block->skin = made;
    }
  }
  return attached;
}

ZELWINDOWPARAM* ZELWindowParamBlockFind(HWND window) {
  if (!OwnWindow(window)) return nullptr;
  return static_cast<ZELWINDOWPARAM*>(GetPropA(window, kWindowParamProperty));
}

ZELWINDOWPARAM* ZELWindowParamBlockGet(HWND window) {
  if (!OwnWindow(window)) return nullptr;
  auto* block = static_cast<ZELWINDOWPARAM*>(GetPropA(window, kWindowParamProperty));
  if (block) return block;
  block = HeapNew<ZELWINDOWPARAM>();
  // The property is what owns the block. If it cannot be set, nothing would ever find the block
  // again, so it is deleted at once and the caller gets null.
  if (block && !SetPropA(window, kWindowParamProperty, block)) {
    HeapDelete(block);
    return nullptr;
  }
  return block;
}

// Must run while the window still exists: for a destroyed handle OwnWindow fails and nothing is
// freed or restored.
void ZELWindowParamBlockFree(HWND window) {
  if (!OwnWindow(window)) return;
  // Taken off the window first, so that messages arriving while the procedure is put back no
  // longer find a block that is about to be deleted.
  auto* block = static_cast<ZELWINDOWPARAM*>(RemovePropA(window, kWindowParamProperty));
  if (block) {
    if (block->previous) SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(block->previous));
    HeapDelete(block);
  }
  // Done outside the block test, so the event is closed even for a window that has no block.
  if (HANDLE alive = RemovePropA(window, kAliveEventProperty)) CloseHandle(alive);
}

ZELWindowPtr ZELWindowParamAttach(const ZELWindowPtr& record, HWND window) {
  ZELWindowPtr out;
  ZELWINDOWPARAM* block = ZELWindowParamBlockGet(GetTopLevelWindowExt(window));
  if (!block) return out;
  // Assigned only when it differs, so attaching the same record twice leaves the stored share
  // alone.
  if (block->record.get() != record.get()) block->record = record;
  out.ShareFrom(block->record);
  return out;
}

BOOL ZELWindowParamSubclass(HWND window, WNDPROC procedure) {
  ZELWINDOWPARAM* block = ZELWindowParamBlockGet(window);
  // A second call must not overwrite the saved procedure, because the first one is what has to be
  // restored when the block is freed. Unlike attaching a record, this uses the window's own block,
  // not that of its top-level window.
  if (!block || block->previous || !procedure) return FALSE;
  const LONG_PTR previous = GetWindowLongPtrA(window, GWLP_WNDPROC);
  // Saving the procedure as its own predecessor would make it call itself without end when it
  // forwards a message.
  if (previous == reinterpret_cast<LONG_PTR>(procedure)) return FALSE;
  // Saved before the new procedure is installed, because messages can reach that procedure at once
  // and it needs the predecessor to forward them.
  block->previous = reinterpret_cast<WNDPROC>(previous);
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  return TRUE;
}

// Looks at this very window and does not climb, so a child without a block gives an empty skin
// even when its top-level window has one.
ZELSkinPtr ZELGetWindowBlockSkin(HWND window) {
  ZELSkinPtr out;
  if (ZELWINDOWPARAM* block = ZELWindowParamBlockFind(window)) out = block->skin;
  return out;
}

// From a control in a popup page the climb goes through its parents to the popup's top-level
// window, then to the host window of the parent container, and on from there until a window
// carries the top property.
HWND ZELGetTopContainerWindow(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  if (window == GetZELMainWindow()) window = ZELGetMainContainerWindow();
  // Each climb step leaves a window for its parent or its container's parent container: bounded
  // by the windows there are, with a guard against a cycle of containers.
  for (int steps = 0; window && steps < 4096; ++steps) {
    if (OwnWindow(window) && GetPropA(window, kTopContainerProperty)) return window;
    if (HWND parent = GetParentWindowExt(window)) {
      window = parent;
      continue;
    }
    // Reached at a window without a parent. Its container hangs on the child with id 2000; if
    // there is no such child, the window itself is tried as the host. A container without a parent
    // ends the loop and the main container answers.
    HWND host = GetDlgItem(window, kBrowserHostId);
    ZELContainerPtr shown = ZELGetBaseContainerPtr(host ? host : window);
    window = shown.IsSet() && shown->parent.IsSet() ? shown->parent->window : nullptr;
  }
  return ZELGetMainContainerWindow();
}

ZELContainerPtr GetBaseContainerFromDispatch(IDispatch* object) {
  ZELContainerPtr out;
  if (!object) return out;
  CZELDispatchEx* own = nullptr;
  IServiceProvider* provider = nullptr;
  // The container service is asked first, so an object that is not one of the program's own can
  // still lead to its container. The object itself is tried when the service gives nothing.
  if (SUCCEEDED(object->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider))) && provider) {
    IDispatchEx* service = nullptr;
    if (SUCCEEDED(
            provider->QueryService(SID_ZELContainerDispatch, IID_IDispatchEx, reinterpret_cast<void**>(&service))) &&
        service) {
      // The query result holds its own reference, released at the end, so the service pointer can
      // be dropped right away.
      own = QueryDispatchExObject(service);
      service->Release();
    }
    provider->Release();
  }
  if (!own) own = QueryDispatchExObject(object);
  if (!own) return out;
  // This lookup does not walk up: the owner must itself carry the container property or be the
  // main window, otherwise the result is empty.
  out = ZELGetBaseContainerPtr(own->owner);
  own->Release();
  return out;
}

// GetBaseContainerWindow also accepts the window it starts from, so the search begins at the
// parent to leave the window itself out.
HWND GetParentBaseContainerWindow(HWND window) {
  return OwnWindow(window) ? GetBaseContainerWindow(GetParentWindowExt(window)) : nullptr;
}

// Properties win over the cursor in use, and among them the table order decides: with both
// HANDCURSOR and WAITCURSOR set the answer is 1, not 3.
int ZELGetWindowCursorKind(HWND window) {
  if (!ZELGetWindowParam(window).IsSet()) return 0;
  static const struct {
    const char* property;
    // A pointer to member ties each property to its cursor in the skin, so both loops below run
    // over one table and a new kind needs just one row.
    SkinCursor SkinFrame::*cursor;
    int kind;
  } kKinds[] = {
      {"HANDCURSOR", &SkinFrame::hand, 1}, {"WAITCURSOR", &SkinFrame::wait, 3}, {"ARROWCURSOR", &SkinFrame::arrow, 4}};
  for (const auto& kind : kKinds)
    if (GetPropA(window, kind.property)) return kind.kind;
  const HCURSOR current = GetWindowOverrideCursor(window);
  ZELSkinPtr skin;
  if (!current || !ZELGetWindowSkin(window, &skin)) return 0;
  for (const auto& kind : kKinds) {
    // Compared by handle: a cursor that looks the same but was loaded separately does not match
    // and ends as 0.
    const SkinCursor& c = skin->frame.*kind.cursor;
    if (c.cursor.IsSet() && c.cursor->handle == current) return kind.kind;
  }
  return 0;
}

BOOL ZELWindowAcceptsInput(HWND window) {
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return TRUE;
  // Kind 3 is the wait cursor. A slide depth of 1 or more means a slide is still running, and
  // nested slides must all end before input is taken again.
  return ZELGetWindowCursorKind(window) != 3 && record->slideDepth < 1;
}

BOOL ZELWindowAcceptsInputAndEnabled(HWND window) {
  if (!ZELWindowAcceptsInput(window)) return FALSE;
  if (GetPropExt(window, "ZELDISABLEUSERINPUT")) return FALSE;
  HWND container = GetBaseContainerWindow(window);
  return !(container && GetPropExt(container, "ZELDISABLEUSERINPUT"));
}

LONG ZELContainerEnvelopeItemFree(LLITEM* item, ULONG_PTR /*data*/) {
  if (!item || !IsValidTaggedRecord(item, "+LLITEM")) return 0;
  auto* envelope = reinterpret_cast<ZELCCMARSHAL*>(item->value1);
  // Cleared before the envelope is freed, so that a second pass over the item finds nothing to
  // free. A valid item without an envelope still answers 1.
  item->value1 = 0;
  if (envelope && IsMarshalEnvelope(envelope)) ZELCCMarshalFree<ZELBASECONTAINER>(envelope);
  return 1;
}

void ZELBaseContainerInit(ZELBASECONTAINER* container, HWND hostWindow, const LockedPtr<ZELBASESKIN>& skin,
                          const ZELContainerPtr& caller, const ZELContainerPtr& parent, const char* id,
                          const char* loader, StoredValue* arguments, const char* text1, const char* text2, DWORD flags,
                          DWORD friendFlags) {
  container->skin = skin;
  ZELSizedBufferSet(&container->text1, text1);
  ZELSizedBufferSet(&container->text2, text2);
  container->flags = flags;
  container->friendFlags = friendFlags;
  container->parent = parent;
  container->caller = caller;
  FreeText(&container->name);
  container->name = (id && *id) ? StrDupExt(id) : NewGuidText();
  // The same pointer may be passed in again; freeing it then would leave the record with a dead
  // value.
  if (container->arguments && container->arguments != arguments) StoredVariantFree(container->arguments);
  container->arguments = arguments;
  // An empty loader keeps the start page the container already has. The page is built from the
  // flags as passed, before WB_ROOTWINDOW may be cleared below.
  if (loader && *loader) {
    FreeText(&container->loader);
    container->loader = ZELBuildLoaderPage(loader, flags, flags);
  }
  if (flags & WB_MAINWINDOW) ZELSetMainContainerWindow(hostWindow);
  // Without a parent the bit stays as asked. Under a parent that lacks it, flags of 0x802 become
  // 0x2.
  if (parent.IsSet() && !(parent->flags & WB_ROOTWINDOW)) container->flags &= ~WB_ROOTWINDOW;
}

// Without WB_ALLOWSZEL the notify bit is forced on, so friend flags of 0x2 become 0xA and a caller
// is required. When the bit is off, the event window stays as it was and no caller is needed.
BOOL ZELBaseContainerLinkParent(ZELBASECONTAINER* container, const ZELContainerPtr& caller,
                                const ZELContainerPtr& /*parent*/) {
  if (!(container->flags & WB_ALLOWSZEL)) container->friendFlags |= ZELFRIEND_NOTIFYPARENT;
  if (container->friendFlags & ZELFRIEND_NOTIFYPARENT) {
    if (!caller.IsSet()) return FALSE;
    container->eventWindow = caller->window;
  }
  return TRUE;
}

// Two properties mean two envelopes, because unpublishing frees the envelope of each property by
// itself; a shared one would be freed twice.
void ZELPublishContainer(HWND hostWindow, const ZELContainerPtr& container, BOOL top) {
  auto* envelope = HeapNew<ZELCCMARSHAL>();
  ZELCCMarshalCreate(envelope, container);
  SetPropA(hostWindow, kContainerProperty, envelope);
  if (top) {
    auto* second = HeapNew<ZELCCMARSHAL>();
    ZELCCMarshalCreate(second, container);
    SetPropA(hostWindow, kTopContainerProperty, second);
  }
}

void ZELUnpublishContainer(HWND hostWindow) {
  if (!OwnWindow(hostWindow)) return;
  // Removed in the reverse order of publishing, so a window marked as a top container still has
  // its container property.
  FreeProperty(hostWindow, kTopContainerProperty);
  FreeProperty(hostWindow, kContainerProperty);
}

// Makes a new view per call, so two views of one container are different objects; compare their
// ids, not their pointers.
ZELContainerRef ZELPageContainerOf(const ZELContainerPtr& container) {
  if (!container.IsSet()) return nullptr;
  return std::make_shared<PageContainer>(container);
}

void ZELInstallContainerLookup() {
  // Static because its address is handed out and used after this function returns.
  static const ZELContainerLookup lookup{LookupWindow, LookupWeakId};
  const ZELContainerLookup previous = ZELSetContainerLookup(&lookup);
  // On a second call the previous table is this one. Saving it would make LookupWindow fall back
  // to itself without end, so the earlier lookup is kept instead.
  if (previous.fromWindow != LookupWindow) g_previousLookup = previous;
}
