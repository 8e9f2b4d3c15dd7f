// The element behavior's COM shell: the object the browser creates for a page element's "-zel"
// behavior, with its five interface views, its reference count and its script view, which asks an
// inner script object first and the behavior's own names second. The behavior's own work (binding
// to the element, painting, submitting, its own script members) is the behaviors library's: it
// derives from CZELBehavior and overrides the virtual slots below, whose defaults do nothing.
//
// Also here: the window properties through which native code finds a behavior ("CZELBEHAVIOR")
// or a page's initializer, the helpers that repaint a behavior and show or hide its window, and
// the two GDI+ fills of the painters.
#pragma once

#include <platform/com.h>
#include <platform/gdi.h>
#include <platform/oleauto.h>
#include <platform/windowing.h>

#include <atomic>

#include "base/colors.h"
#include "base/jsarray.h"
#include "browser/basecontainer.h"
#include "html/mshtml.h"

// The program's own interface id of a behavior (QueryInterface answers the object itself).
inline constexpr IID IID_IZELBehavior = {0x5A454C42, 0x4548, 0x4156, {0x49, 0x4F, 0x52, 0x00, 0x5A, 0x45, 0x4C, 0x01}};

inline constexpr DWORD ZELBEHAVIOR_OVERLAY = 0x10;  // the behavior paints as an overlay

// A behavior's style record: its style text and twelve values read from its "-zel" properties
// (colours, radius, flags), handed on to what the behavior creates.
struct ZELBehaviorStyle {
  char* text;  // heap text, may be null
  DWORD values[12];
};

// Assigns a style record: the destination's text becomes a heap copy of the source's (its old text
// freed), the values are copied. Assigning a record to itself changes nothing.
void ZELStyleRecordAssign(ZELBehaviorStyle* destination, const ZELBehaviorStyle* source);

// The tree kind's companion record: its "-zel" colour values, which tree items copy when they are
// made and the tree's item drawing reads (fore, back, item, item selected, header, header fore,
// header selected, parent, parent selected, child, child selected, scroll back, scroll, scroll thumb).
enum ZELTreeViewColor {
  ZELTVC_FORE = 0,
  ZELTVC_BACK,
  ZELTVC_ITEM,
  ZELTVC_ITEMSELECTED,
  ZELTVC_HEADER,
  ZELTVC_HEADERFORE,
  ZELTVC_HEADERSELECTED,
  ZELTVC_PARENT,
  ZELTVC_PARENTSELECTED,
  ZELTVC_CHILD,
  ZELTVC_CHILDSELECTED,
  ZELTVC_SCROLLBACK,
  ZELTVC_SCROLL,
  ZELTVC_SCROLLTHUMB,
  ZELTVC_COUNT
};
class CZELBehavior;
struct ZELTreeViewColors {
  CZELBehavior* behavior;
  LONG style;
  LONG flat;
  ColorPair colors[ZELTVC_COUNT];
  LONG roundCorners;
};
// Constructs the record empty for its behavior.
void ZELTreeViewRecordInit(ZELTreeViewColors* record, CZELBehavior* behavior);

// The id-table kind of behaviors: a behavior travels as its id (messages, attributes, timers).
inline constexpr DWORD ZELBEHAVIOR_IDKIND = 0x42484156;  // "BHAV"

class CZELBehavior : public IElementBehavior,
                     public IHTMLPainter,
                     public IElementBehaviorSubmit,
                     public IHTMLPainterOverlay,
                     public IDispatchEx {
 public:
  // Enters the behavior in the id table (its `id`) and writes its tag.
  CZELBehavior();

  // IUnknown, common to the views. IHTMLPainterOverlay only while ZELBEHAVIOR_OVERLAY is set.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;  // deletes the behavior at 0 (or below)

  // The behavior's own slots (the behaviors library's).
  HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Notify(LONG, VARIANT*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Detach() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Draw(RECT, RECT, LONG, HDC, LPVOID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnResize(SIZE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPainterInfo(HTML_PAINTER_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE HitTestPoint(POINT, BOOL* hit, LONG*) override {
    if (hit) *hit = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSubmitInfo(IHTMLSubmitData*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnMove(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     IServiceProvider*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  // The behavior's own script names: S_OK with the DISPID, else DISP_E_UNKNOWNNAME.
  virtual HRESULT GetDispIDByName(BSTR, DISPID*) { return DISP_E_UNKNOWNNAME; }

  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  // The blink list's tick reached the behavior's window (CMSG_ZELBLINK) with the new phase.
  virtual void OnBlink(int) {}
  // The tree kind's colour record; null for every other kind.
  virtual ZELTreeViewColors* TreeViewColors() { return nullptr; }

  // Script view: the inner object first, then the behavior's own names (DISPID -1 until found).
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD grfdex, DISPID* id) override;
  // The first name only, through GetDispID with no flags; one DISPID written.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT*) override;
  // Forwarded to the inner object; E_NOTIMPL without one.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD grfdex) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID id) override;
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override;
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID id, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override;
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override;

  char tag[65];                                 // "+CZELBehavior"; "-CZELBehavior" once destruction began
  DWORD id = 0;                                 // the behavior's id in the id table, 0 once gone
  DWORD state = 0;                              // ZELBEHAVIOR_OVERLAY ...
  IDispatchEx* inner = nullptr;                 // inner script object (kept), may be null
  IHTMLPaintSite* paintSite = nullptr;          // kept
  IElementBehaviorSite* elementSite = nullptr;  // kept
  HWND window = nullptr;                        // the behavior's window, may be null
  LONG value = 0;                               // the displayed value
  ZELContainerPtr container;
  ZELBehaviorStyle style{};  // its text freed with the behavior

 protected:
  virtual ~CZELBehavior();  // releases inner object and sites
  // The first step of destruction: the tag turns to "-CZELBehavior" and the id leaves the table,
  // so no lookup finds the record from here on. Derived destructors call it first.
  void BeginDestruction();

 private:
  std::atomic<LONG> refs_{1};
};

// Whether the record is a live behavior: the id table still maps its id to it and its tag reads
// "+CZELBehavior". For pointers taken from lists, properties and other behaviors.
BOOL IsValidBehavior(const CZELBehavior* behavior);
// The live behavior of an id (AddRef'd), or null for 0, a stale or a made-up id. On the thread
// that owns the behavior (its container's UI thread).
CZELBehavior* ZELBehaviorFromId(DWORD id);

// The "CZELBEHAVIOR" object of a window of this process (AddRef'd), or null.
CZELBehavior* ZELGetWindowBehavior(HWND window);
// Stores the behavior as its window's "CZELBEHAVIOR" unless the window already carries one: 1 when
// stored, 0 without a window or when the property was there (the first behavior stays).
BOOL ZELSetWindowBehavior(CZELBehavior* behavior);
// The page initializer ("CZELBASEBEHAVIOR::ZELInitialize") of a window of this process
// (AddRef'd), or null.
IUnknown* ZELGetPageInitializer(HWND window);

// Element events: fires the event on the behavior's element through its site, with an event object
// that carries the attribute (when given and not empty) under its name. An event the behavior
// registered is fired to the element's handlers and the event object's returnValue is the result;
// any other name is called as a method of the element with the event object, and its return value
// is the result. The result starts as ZELACTION_CONTINUE (VT_UI4). Runs on the element's thread;
// with ZELEVENT_ASYNC the event is posted to the behavior's container window instead
// (CMSG_FIREBEHAVIOREVENT), which fires it on its own thread, and 1 means posted. 1 when the event
// was delivered, 0 without a site or when the delivery failed. The attribute VARIANT is cleared.
inline constexpr DWORD ZELEVENT_ASYNC = 0x2;
BOOL ZELInvokeScriptEvent(CZELBehavior* behavior, const WCHAR* eventName, DWORD flags, const WCHAR* attributeName,
                          VARIANT* attribute, VARIANT* result);
// The same with the attribute made from a script array (VT_ARRAY | VT_VARIANT).
BOOL ZELInvokeScriptEventArray(CZELBehavior* behavior, const WCHAR* eventName, DWORD flags, const WCHAR* attributeName,
                               JSARRAY* array, VARIANT* result);

// The receiving end of CMSG_FIREBEHAVIOREVENT (lParam the posted record): fires the event
// synchronously, then frees the record with its behavior reference and site cookie. 0.
LRESULT ZELFireBehaviorEventReceive(LPARAM lParam);
// Frees a CMSG_FIREBEHAVIOREVENT record that will never be received (its window went first),
// without firing the event.
void ZELFireBehaviorEventDrop(LPARAM lParam);

// Asks the paint site to redraw the whole element and invalidates the behavior's window (no erase).
void ZELBehaviorInvalidate(CZELBehavior* behavior);
// Stores the displayed value and repaints; nothing for a null behavior.
void ZELBehaviorSetValue(LONG value, CZELBehavior* behavior);
// Shows (1) or hides (any other value) a behavior's window, and the parent that carries
// "CBEHAVIORREFCONTAINER" with it; a window whose parent has a child 3000 first gets
// CMSG_WINDOWADJUSTRELATEDSCROLL.
void ZELBehaviorWindowShow(int show, HWND window);
// Shows the behavior's window exactly when its element and the element's ancestors are displayed.
void ZELBehaviorSyncWindowVisibility(CZELBehavior* behavior);
// Whether the element and all its ancestors are displayed (no "display: none" on the way up).
BOOL ElementTreeCheckAll(IHTMLElement* element);
