// The kinds' own steps at content ready, document ready and Detach, the placing of behavior
// windows, and the attributes each kind reads (see kinds.h).
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/process.h>
#include <platform/windowing.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/args.h"
#include "base/colors.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/strings.h"
#include "base/variants.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/elementhelpers.h"
#include "behaviors/events.h"
#include "behaviors/kinds.h"
#include "behaviors/properties.h"
#include "behaviors/snap.h"
#include "behaviors/timers.h"
#include "behaviors/windows.h"
#include "browser/container.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "browser/options.h"
#include "package/definitions.h"
#include "paint/motion.h"
#include "paint/skinhelpers.h"
#include "windows/skinstate.h"
#include "windows/subclass.h"

namespace {

// A skin class name as a page writes it: blanks and one pair of quotes around it removed.
std::string SkinClassName(std::string text) {
  // The trim works in place on a C string, so it can move the end of the text without changing the
  // string's length. Building the result from c_str() drops the terminator added here and whatever
  // bytes remain behind the new end.
  text.push_back('\0');
  StrTrimQuotes(text.data());
  return std::string(text.c_str());
}

// Window property by which one ZELInitialize behavior claims a host window. Its value is that
// behavior's IElementBehavior pointer, set at content ready and compared at Detach.
constexpr char kInitializerProperty[] = "CZELBASEBEHAVIOR::ZELInitialize";
// Control id of the scroll bar that stands beside a tree. Placing code looks for this id to tell a
// tree's reference container from others, and ZELBehavior::OnMove uses the same number as a
// literal, so the two must change together.
constexpr int kRelatedScrollId = 3000;

// Guards g_services. Readers take a copy under the lock and call through the copy after it is
// released, so a service function may itself ask for the services without a deadlock.
std::mutex g_servicesLock;
ZELBehaviorKindServices g_services{};

// False for null, for a destroyed window and for a window of another process. It is checked before
// a window property is read, because a pointer stored there has meaning in its own process alone.
bool OwnWindow(HWND window) {
  DWORD process = 0;
  return window && IsWindow(window) && GetWindowThreadProcessId(window, &process) && process == GetCurrentProcessId();
}

HWND ContainerWindow(ZELBehavior* behavior) {
  return behavior->container.IsSet() ? behavior->container->window : nullptr;
}

// The control kinds call this before they create their window, so the event names are known even
// when the creation fails.
void Register(ZELBehavior* behavior, std::initializer_list<const WCHAR*> names) {
  for (const WCHAR* name : names)
    ZELBehaviorRegisterEventName(behavior, name, wcscmp(name, u"oncontextmenu") == 0 ? 1 : 0);
}

// The control starts with no size; ZELBehaviorPlaceWindow gives it the element's rectangle at
// document ready. For a child window the menu argument carries the control id, which is how
// GetDlgItem finds the tree's scroll bar later.
HWND CreateControl(const char* className, DWORD style, HWND parent, int id = 0) {
  return CreateWindowExA(0, className, "", style, 0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleA(nullptr), nullptr);
}

// The list or tree control's script object, with the control in the first word of its record.
void MakeKindScript(ZELBehavior* behavior, const WCHAR* className, ZELGetDispIDProc lookup, ZELInvokeProc invoke) {
  // Without both procedures, or without a window to work on, the behavior keeps the inner object
  // it had. The services must therefore be set before the element's content is ready.
  if (!lookup || !invoke || !behavior->window) return;
  CZELDispatchEx* object = CZELDispatchEx::Create(className, ContainerWindow(behavior), lookup, invoke, 1);
  object->userData = behavior->window;
  // The behavior owns one reference of its inner object, so the previous one is given back before
  // the pointer is overwritten.
  if (behavior->inner) behavior->inner->Release();
  behavior->inner = object;
}

// The order matters: the control is stored in the behavior first, because MakeKindScript copies
// that handle into the script object and ZELSetWindowBehavior receives nothing but the behavior.
// If the reference container or the control can't be made, the behavior stays windowless and is
// not entered in the container's list.
void ListViewContentReady(ZELBehavior* behavior, IHTMLElement* element) {
  Register(behavior, {u"oncontextmenu", u"oncheckboxitemclick", u"onitemclick", u"oncheckboxitemdblclick",
                      u"onitemdblclick", u"onbeforelabeledit", u"onafterlabeledit", u"oncolumnclick"});
  HWND reference = CreateRefContainerWindow(behavior->ieServerWindow);
  behavior->window = reference ? CreateControl("SysListView32", 0x46008308, reference) : nullptr;
  const ZELBehaviorKindServices services = ZELGetBehaviorKindServices();
  MakeKindScript(behavior, u"ZELListView", services.listGetDispID, services.listInvoke);
  if (!behavior->window) return;
  ZELSetWindowBehavior(behavior);
  ZELEnumChildControlsProc(behavior->window, 0);
  if (services.listViewPrepare) services.listViewPrepare(behavior->window);
  ZELBehaviorRegisterWindowed(behavior, element);
}

void TreeViewContentReady(ZELBehavior* behavior, IHTMLElement* element) {
  Register(behavior, {u"oncontextmenu", u"onbeforelabeledit", u"onafterlabeledit", u"onitemclick", u"onitemdblclick",
                      u"onitemfirstvisible", u"onitembeforecollapse", u"onitembeforeexpand", u"onitemafterexpand",
                      u"onitemaftercollapse", u"onitemselectionchanged", u"onitemselectionchanging", u"onitemremove",
                      u"onitemsingleexpanding"});
  HWND reference = CreateRefContainerWindow(behavior->ieServerWindow);
  behavior->window = reference ? CreateControl("SysTreeView32", 0x4600C820, reference) : nullptr;
  if (!behavior->window) return;
  HWND tree = behavior->window;
  // These properties are set before ZELEnumChildControlsProc is called on the tree, so they can be
  // found by whatever that call sets up. The bar below follows the same order.
  SetPropA(tree, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SetPropA(reference, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SetPropA(tree, "SCROLLBAR:NO", reinterpret_cast<HANDLE>(1));
  SetPropA(tree, "SCROLLBAR:WIDTH", reinterpret_cast<HANDLE>(8));
  // The simulated scroll bar beside the tree, moved with it in the reference container.
  if (HWND bar = CreateControl("STATIC", 0x46000000, reference, kRelatedScrollId)) {
    SetPropA(bar, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
    // Ties the bar to its tree by window handle. If the bar can't be created, the tree still works
    // on, and ZELBehaviorPlaceWindow then sizes it like an ordinary control.
    SetPropA(bar, "SCROLLBAR:SIMULATE", tree);
    SetPropA(bar, "TOPMOST", reinterpret_cast<HANDLE>(1));
    ZELEnumChildControlsProc(bar, 0);
  }
  const ZELBehaviorKindServices services = ZELGetBehaviorKindServices();
  MakeKindScript(behavior, u"ZELTreeView", services.treeGetDispID, services.treeInvoke);
  ZELSetWindowBehavior(behavior);
  ZELEnumChildControlsProc(tree, 0);
  if (services.treeViewPrepare) services.treeViewPrepare(tree);
  ZELBehaviorRegisterWindowed(behavior, element);
}

// Unlike the list and the tree, a header gets no script object and is not passed to
// ZELBehaviorRegisterWindowed.
void HeaderContentReady(ZELBehavior* behavior) {
  Register(behavior,
           {u"oncontextmenu", u"onbegintrack", u"ontrack", u"onendtrack", u"oncolumnclick", u"oncolumndblclick"});
  HWND reference = CreateRefContainerWindow(behavior->ieServerWindow);
  behavior->window = reference ? CreateControl("SysHeader32", 0x46000084, reference) : nullptr;
  if (!behavior->window) return;
  ZELSetWindowBehavior(behavior);
  ZELEnumChildControlsProc(behavior->window, 0);
}

// The container named by an element attribute: a container script object or its weak id.
ZELContainerPtr ContainerFromElementAttribute(IHTMLElement* element, const WCHAR* name) {
  // A script object is tried first, then a number. A missing attribute, another type or an id
  // whose page is gone gives an empty pointer, and the caller chooses the fallback.
  VARIANT value;
  VariantInit(&value);
  ZELContainerPtr found;
  BSTR text = SysAllocString(name);
  if (SUCCEEDED(element->getAttribute(text, 0, &value))) {
    if (IDispatch* object = VariantGetDispatch(&value)) {
      found = GetBaseContainerFromDispatch(object);
      // VariantGetDispatch hands over a reference of its own, which is released here apart from
      // the variant's.
      object->Release();
    } else if (IsNumericVarType(value.vt)) {
      if (const ZELContainerRef page = ZELContainerFromWeakId(static_cast<DWORD>(VariantToInt(value))))
        found = ZELGetBaseContainerPtr(page->Window());
    }
  }
  SysFreeString(text);
  VariantClear(&value);
  return found;
}

void ContainerContentReady(ZELBehavior* behavior, IHTMLElement* element) {
  behavior->topMost = ZELElementReadSwitch(element, u"TopMost", 0);
  if (ZELElementReadSwitch(element, u"Scrollable", 0)) {
    // GetPainterInfo reports these flags to the engine, which has to be told to ask again once
    // they change; otherwise it goes on with the earlier answer.
    ZELBehaviorPainterFlags(behavior) |= ZELBEHAVIOR_OVERLAY;
    if (behavior->paintSite) behavior->paintSite->InvalidatePainterInfo();
  }
  ZELContainerPtr parent = ContainerFromElementAttribute(element, u"Parent");
  // An element without a usable Parent attribute opens its container under the one it lives in.
  // RelatedTo has no such fallback and may stay empty.
  if (!parent.IsSet()) parent = behavior->container;
  const ZELContainerPtr related = ContainerFromElementAttribute(element, u"RelatedTo");
  DWORD flags = 0;
  // LoaderAsCode wins over Loader, and the flag bit records which of the two supplied the text.
  // Loader is not read when LoaderAsCode has a value.
  std::string loader = ZELElementReadValue(element, u"LoaderAsCode", nullptr);
  if (!loader.empty())
    flags |= 0x8000000;
  else
    loader = ZELElementReadValue(element, u"Loader", nullptr);
  StoredValue* arguments = nullptr;
  {
    // A missing, empty or null attribute leaves the arguments pointer null, so the new container
    // can tell "no arguments" from a value. The stored value is made before the variant is
    // cleared.
    VARIANT value;
    VariantInit(&value);
    BSTR name = SysAllocString(u"Arguments");
    if (SUCCEEDED(element->getAttribute(name, 0, &value)) && value.vt != VT_EMPTY && value.vt != VT_NULL)
      arguments = VariantCreateMarshalable(&value);
    SysFreeString(name);
    VariantClear(&value);
  }
  // The options are added with OR to keep the LoaderAsCode bit set above. The top bit of the
  // result is also passed to ZELBehaviorCreateContainer as a separate BOOL.
  flags |= ZELParseWindowOpenOptions(ZELElementReadValue(element, u"Method", nullptr).c_str());
  const DWORD friendFlags = ZELParseWindowFriendOptions(ZELElementReadValue(element, u"Attributes", nullptr).c_str());
  const std::string name = ZELElementReadValue(element, u"Name", nullptr);
  std::string styleSheet;
  const std::string cssFile = ZELElementReadValue(element, u"LoaderCSS", nullptr);
  // The style sheet is passed as text, not as a path. A file that is missing or can't be read
  // gives an empty string, and the container is still requested.
  if (!cssFile.empty() && FileExistsExt(cssFile.c_str())) {
    BYTE* data = nullptr;
    LONG length = 0;
    if (ReadFileToBuffer(cssFile.c_str(), &data, &length) && data)
      styleSheet.assign(reinterpret_cast<char*>(data), length);
    HeapFreeExt(data);
  }
  const std::string loaderNamespace = ZELElementReadValue(element, u"LoaderNS", nullptr);
  behavior->AddRef();  // the request's reference, given back by the browser host
  ZELBehaviorCreateContainer(flags & 0x80000000 ? TRUE : FALSE, name.c_str(), loader.c_str(), arguments,
                             styleSheet.c_str(), loaderNamespace.c_str(), flags, friendFlags, parent, related,
                             behavior->container, behavior->skin, static_cast<IElementBehavior*>(behavior));
  behavior->Release();
  ZELBehaviorRegisterWindowed(behavior, element);
}

}  // namespace

// Null puts back an empty table, after which lists and trees are made without script objects and
// without their prepare step.
void ZELSetBehaviorKindServices(const ZELBehaviorKindServices* services) {
  std::lock_guard<std::mutex> guard(g_servicesLock);
  g_services = services ? *services : ZELBehaviorKindServices{};
}

ZELBehaviorKindServices ZELGetBehaviorKindServices() {
  std::lock_guard<std::mutex> guard(g_servicesLock);
  return g_services;
}

// Runs the kind's own step first and the attributes last, because reading a tree's colours sends
// messages to a window that the first step creates. A kind that fails to get its window still has
// its attributes read.
void ZELBehaviorContentReady(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return;
  HWND host = ContainerWindow(behavior);
  switch (behavior->kind) {
    case ZELKIND_BASE: {
      const char* id = behavior->elementId.data;
      // A non-null host also proves that the container is set, which the trace below relies on
      // when it reads the container's name.
      if (id && *id && _stricmp(id, "ZELInitialize") == 0 && host) {
        if (OwnWindow(host) && GetPropA(host, kInitializerProperty)) {
          ZELTrace(
              "*** ZELInitialize - Twice Initialization: %08X Tag: \"%s\", Id( \"%s\" ), Type: %d, IBC: \"%s\", "
              "ZOrder: %d, hwnd: %08X",
              static_cast<unsigned>(behavior->id), behavior->tagName.data ? behavior->tagName.data : "", id,
              static_cast<int>(behavior->kind), behavior->container->name ? behavior->container->name : "",
              static_cast<int>(behavior->zOrder), static_cast<unsigned>(reinterpret_cast<uintptr_t>(behavior->window)));
          return;  // neither attributes nor style properties are read
        }
        // The property holds a plain pointer without a reference, so Detach has to remove it
        // before the behavior goes away. Both places use the same cast: with several base
        // interfaces, a pointer to another base could have a different address and would not
        // compare equal.
        SetPropA(host, kInitializerProperty, static_cast<IElementBehavior*>(behavior));
      }
      break;
    }
    case ZELKIND_WINDOWBACKGROUND:
      // The behavior joins the list of the container around its own, since its page serves as that
      // container's background. Without an outer container it is listed nowhere.
      if (HWND outerWindow = host ? GetParentBaseContainerWindow(host) : nullptr) {
        ZELContainerPtr outer = ZELGetBaseContainerPtr(outerWindow);
        if (outer.IsSet()) ZELBehaviorListInsert(&outer->windowBackgrounds, behavior);
      }
      break;
    case ZELKIND_CONTAINER:
    case ZELKIND_LISTVIEW:
    case ZELKIND_TREEVIEW:
    case ZELKIND_HEADER:
      // Without the page's server window these kinds stay windowless.
      behavior->ieServerWindow = host ? FindIEServerWindow(host) : nullptr;
      if (!behavior->ieServerWindow || !IsWindow(behavior->ieServerWindow)) break;
      if (behavior->kind == ZELKIND_CONTAINER) ContainerContentReady(behavior, element);
      if (behavior->kind == ZELKIND_LISTVIEW) ListViewContentReady(behavior, element);
      if (behavior->kind == ZELKIND_TREEVIEW) TreeViewContentReady(behavior, element);
      if (behavior->kind == ZELKIND_HEADER) HeaderContentReady(behavior);
      break;
    default:
      break;
  }
  ZELBehaviorApplyAttributes(behavior, element);
}

// Layout is known by now, so the windows made at content ready get their place here. The
// ZELInitialize element also gives the host window its skin at this point.
void ZELBehaviorDocumentReady(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return;
  if (behavior->window) ZELBehaviorPlaceWindow(behavior->window, element, 0);
  if (ZELBehaviorSnaps(behavior)) ReadSnapAttributes(behavior, element);
  ReadZOrderProperty(behavior, element);
  if (behavior->kind == ZELKIND_BASE && behavior->elementId.data &&
      _stricmp(behavior->elementId.data, "ZELInitialize") == 0)
    ZELApplyWindowClassSkin(element, behavior, u"zelWindowClass");
}

void ZELBehaviorKindsDetach(ZELBehavior* behavior) {
  if (!behavior) return;
  HWND host = ContainerWindow(behavior);
  // The mark is removed just by the behavior that set it. A second ZELInitialize behavior on the
  // same host would otherwise clear the first one's claim when it goes.
  if (OwnWindow(host) && GetPropA(host, kInitializerProperty) == static_cast<IElementBehavior*>(behavior))
    RemovePropA(host, kInitializerProperty);
  ZELAudioMeterTeardown(behavior->records.audioMeter);
  ZELAudioScopeTeardown(behavior->records.audioScope);
  if (ZELMotionHolder* holder = behavior->records.motion; holder && ZELIsValidMotion(holder->motion))
    ZELMotionStop(holder->motion);
  // The last behavior of the container to let go of the download queue closes it and joins its
  // worker; a result still coming finds no behavior by its id.
  behavior->downloads.reset();
}

// Enters the behavior in its container's list, then climbs from the element's parent to the root
// and attaches the dummy behavior to the ancestors that offer IHTMLElement2. One that lacks the
// interface or refuses the behavior is passed over and the climb goes on.
void ZELBehaviorRegisterWindowed(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return;
  if (behavior->container.IsSet()) ZELBehaviorListInsert(&behavior->container->windowedBehaviors, behavior);
  IHTMLElement* ancestor = nullptr;
  element->get_parentElement(&ancestor);
  BSTR dummy = SysAllocString(u"#default#ZELDummy");
  while (ancestor) {
    IHTMLElement2* second = nullptr;
    if (SUCCEEDED(ancestor->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&second))) && second) {
      LONG cookie = -1;
      if (SUCCEEDED(second->addBehavior(dummy, nullptr, &cookie))) behavior->dummyCookie = cookie;
      second->Release();
    }
    IHTMLElement* next = nullptr;
    // The parent is fetched before the current element is released, as the pointer can't be used
    // afterwards. The climb ends when an element has no parent and next stays null.
    ancestor->get_parentElement(&next);
    ancestor->Release();
    ancestor = next;
  }
  SysFreeString(dummy);
}

void ZELBehaviorPlaceWindow(HWND window, IHTMLElement* element, int force) {
  if (!window || !element || !IsWindow(window)) return;
  // A nonzero force skips the check of the element tree; document ready passes 0.
  if (!force && !ElementTreeCheckAll(element)) return;
  HWND parent = GetParent(window);
  const bool inReference = OwnWindow(parent) && GetPropA(parent, "CBEHAVIORREFCONTAINER");
  // A control inside a reference container is placed by moving the container, and the control is
  // then fitted to it further down.
  HWND moved = inReference ? parent : window;
  LONG width = 0, height = 0, x = 0, y = 0, scrollX = 0, scrollY = 0;
  ZELGetElementRect(element, &width, &height, &scrollX, &scrollY, &x, &y);
  HWND base = GetParentBaseContainerWindow(moved);
  if (!base) return;
  RECT current{};
  GetWindowRect(moved, &current);
  // Screen coordinates are turned into those of the parent, in which the element's x and y are
  // given. With the parent's client corner at screen (100, 50), a window at (120, 80, 320, 180)
  // becomes (20, 30, 220, 130), that is 200 by 100 at (20, 30). An element with the same values
  // ends the call without touching the window.
  MapWindowPoints(nullptr, GetParent(moved), reinterpret_cast<POINT*>(&current), 2);
  const bool sized = current.right - current.left != width || current.bottom - current.top != height;
  const bool movedPosition = current.left != x || current.top != y;
  if (!sized && !movedPosition) return;
  // Both values hold SWP_NOMOVE, and the second adds SWP_NOSIZE. A new size alone gives 0x606, a
  // new position alone 0x605, and both together 0x604.
  UINT flags = sized ? 0x606 : 0x607;
  if (movedPosition) flags &= ~SWP_NOMOVE;
  SetWindowPos(moved, nullptr, x, y, width, height, flags);
  if (moved != parent) return;
  // The reference container: a tree's companion scroll bar lays itself out; any other control
  // fills the container.
  if (GetDlgItem(parent, kRelatedScrollId)) {
    SendMessageA(window, CMSG_WINDOWADJUSTRELATEDSCROLL, 0, 0);
  } else {
    RECT client{};
    GetClientRect(parent, &client);
    // SWP_NOSIZE is cleared because after a pure move it would still be set (0x605) and the
    // control would not be fitted. After a pure resize SWP_NOMOVE stays set, so the control keeps
    // its position in the container.
    SetWindowPos(window, nullptr, 0, 0, client.right, client.bottom, flags & ~SWP_NOSIZE);
  }
}

namespace {

// The tree's colour values, which its items copy when they are made and its drawing reads; a value
// with a blank gives a first and a second colour.
void ReadTreeColors(ZELTreeViewState* record, IHTMLElement* element) {
  if (!record || !record->behavior) return;
  // The order must match the ZELTVC_ indexes, because the position in this list selects the entry
  // of colors.colors. A name too few would leave a null pointer at the end of the array.
  static const WCHAR* const kNames[ZELTVC_COUNT] = {
      u"color-fore",   u"color-back",            u"color-item",  u"color-item-selected",  u"color-header",
      u"color-header-fore", u"color-header-selected", u"color-parent", u"color-parent-selected", u"color-child",
      u"color-child-selected", u"color-scroll-back", u"color-scroll", u"color-scroll-thumb"};
  // The line and insertion-mark colours belong to the tree window itself, in its colour order.
  HWND tree = record->behavior->window;
  for (const auto& [name, message] : {std::pair{u"color-line", TVM_SETLINECOLOR},
                                      std::pair{u"color-insertmark", TVM_SETINSERTMARKCOLOR}}) {
    // The property name is built from the colour's name, the "-zel" part and the behavior's class.
    // When no name can be built, or the property is empty, the tree keeps the colour it has.
    WCHAR property[128];
    if (!tree || !GetLayerStyleName(name, property, std::size(property), u"-zel", record->behavior->behaviorClass, -1))
      continue;
    std::string text = ZELElementReadValue(element, property, nullptr);
    text.push_back('\0');
    StrTrimQuotes(text.data());
    if (!*text.c_str()) continue;
    SendMessageA(tree, message, 0, static_cast<LPARAM>(ParseColorRef(text.c_str())));
  }
  ZELTreeViewColors& colors = record->colors;
  for (int i = 0; i < ZELTVC_COUNT; ++i) {
    WCHAR property[128];
    if (!GetLayerStyleName(kNames[i], property, std::size(property), u"-zel", record->behavior->behaviorClass, -1))
      continue;
    std::string text = ZELElementReadValue(element, property, nullptr);
    text.push_back('\0');
    StrTrimQuotes(text.data());
    // Cuts the string at its first null. Without this, the terminator added above would count as a
    // character and text.empty() could not be true, so a missing property would overwrite the
    // colour.
    text = text.c_str();
    if (text.empty()) continue;
    ColorPair& pair = colors.colors[i];
    const size_t blank = text.find(' ');
    // The whole pair is replaced, so a second colour from an earlier reading does not survive. In
    // "#ffffff #000000" the blank is at 7: characters 0 to 6 give the first colour and those from
    // 8 the second. Without a blank, substr takes the full text and secondSet stays 0.
    pair = ColorPair{1, ParseColor(text.substr(0, blank).c_str(), TRUE), 0, 0, 0};
    if (blank != std::string::npos) {
      pair.secondSet = 1;
      pair.second = ParseColor(text.substr(blank + 1).c_str(), TRUE);
    }
  }
}

}  // namespace

void ZELBehaviorApplyAttributes(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return;
  // Cached drawing state belongs to the old attributes, so it is dropped before the new ones are
  // read.
  ZELBehaviorResetCache(behavior);
  ZELKindRecords& r = behavior->records;
  switch (behavior->kind) {
    case ZELKIND_FRAME:
      ZELBehaviorLoadKindSkin(r.frame, element);
      break;
    case ZELKIND_BUTTON:
      ZELBehaviorLoadKindSkin(r.button, element);
      break;
    case ZELKIND_IMAGE:
      ZELBehaviorLoadKindSkin(r.image, element);
      break;
    case ZELKIND_RADIOBUTTON:
      ZELBehaviorLoadKindSkin(r.radio, element);
      break;
    case ZELKIND_CHECKBOX:
      ZELBehaviorLoadKindSkin(r.checkBox, element);
      break;
    case ZELKIND_PROGRESS:
      ZELBehaviorLoadKindSkin(r.progress, element);
      break;
    case ZELKIND_TREEVIEW:
      ZELBehaviorLoadKindSkin(r.treeView, element);
      ReadTreeColors(r.treeView, element);
      break;
    case ZELKIND_ANIMATEDIMAGE:
      // The holder owns its motion record; the painter fills its picture and speed.
      if (r.motion && !r.motion->motion) {
        // The record is built once in a raw heap block and kept for later readings. If the
        // allocation fails, the pointer stays null and the validity test below skips the rest.
        if (void* block = HeapAllocExt(sizeof(ZELMOTION))) r.motion->motion = ZELMotionInit(block);
      }
      if (r.motion && ZELIsValidMotion(r.motion->motion)) {
        r.motion->motion->currentFrame = -1;
        r.motion->motion->autoPlay = ZELElementReadSwitch(element, u"AutoPlay", 0);
      }
      break;
    case ZELKIND_SNAP:
      ZELSnapContentReady(behavior);
      break;
    case ZELKIND_AUDIOMETER:
      ZELAudioMeterReadAttributes(element, r.audioMeter);
      break;
    case ZELKIND_AUDIOSCOPE:
      ZELAudioScopeReadAttributes(element, r.audioScope);
      break;
    case ZELKIND_PARSEINNERTEXT:
      if (r.innerText) {
        // busy is 1 while ZELParseInnerText runs, including its write to the element, so code
        // entered as a result of that write can recognise it.
        r.innerText->busy = 1;
        ZELParseInnerText(element, r.innerText);
        r.innerText->busy = 0;
      }
      break;
    default:
      break;
  }
}

BOOL ZELBehaviorLoadKindSkin(ZELStateRecord* record, IHTMLElement* element) {
  if (!record || !record->behavior) return FALSE;
  ZELBehavior* behavior = record->behavior;
  // The class and state set come through the one entry that every class change uses.
  const BOOL found = ApplySkinClass(behavior, element);
  // skinLoaded follows the latest attempt. When the class isn't found, the behavior gets a newly
  // created skin in place of the old one, so it does not go on drawing the previous class.
  record->skinLoaded = found ? 1 : 0;
  if (!found) {
    behavior->skin = ZELSkinPtr();
    LockedSkinCreate(&behavior->skin);
  }
  return found;
}

BOOL ZELApplyWindowClassSkin(IHTMLElement* element, ZELBehavior* behavior, const WCHAR* attributeName) {
  if (!element || !behavior || !attributeName) return FALSE;
  HWND host = ContainerWindow(behavior);
  const std::string className = SkinClassName(ZELElementReadValue(element, attributeName, nullptr));
  if (className.empty() || !host) return FALSE;
  ZELSkinPtr skin = ZELSkinCreateForWindow(className.c_str(), host);
  if (!skin.IsSet()) return FALSE;
  // The images are loaded before the skin is handed to the window or copied from.
  SKINLoadAllImages(skin.get());
  const ZELSkinPtr current = ZELGetWindowBlockSkin(host);
  // A window whose skin has no layers takes the new skin object. Otherwise it keeps its own object
  // and receives the images and label, so other holders of that object see the change too; the
  // window is then invalidated to show it.
  if (!SKINHasLayers(current)) {
    ZELSetWindowSkin(host, skin);
  } else {
    SKINCopyImagesAndLabel(current, skin);
    InvalidateRect(host, nullptr, TRUE);
  }
  return TRUE;
}

BOOL ZELParseInnerText(IHTMLElement* element, ZELInnerTextRecord* record) {
  // The text is handled once per pending refresh: the flag is required here and cleared at the
  // end, even when there was no text or the write failed. A call without a pending refresh changes
  // nothing.
  if (!element || !record || !record->behavior || !record->behavior->refreshPending) return FALSE;
  BSTR text = nullptr;
  BOOL replaced = FALSE;
  if (SUCCEEDED(element->get_innerText(&text)) && text && *text) {
    HeapBlockPtr<char> ansi(WideToAnsi(text, 0));
    if (ansi) {
      int length = static_cast<int>(std::strlen(ansi.get()));
      // release() gives the block up to ExpandMacros, and both expansions may return a different
      // block and length. The result is therefore put under an owner again after the second one,
      // when the pointer is final.
      char* expanded = ExpandMacros(nullptr, ansi.release(), &length, nullptr, EXPAND_HEAP_TEXT);
      ExpandDefinitionReferences(&expanded, &length, 1);
      HeapBlockPtr<char> owned(expanded);
      HeapBlockPtr<WCHAR> wide(AnsiToWide(owned.get(), 0));
      // Text without macros is left as it is: writing it back would flatten the element's markup.
      if (wide && std::u16string_view(wide.get()) != std::u16string_view(text)) {
        BSTR value = SysAllocString(wide.get());
        replaced = SUCCEEDED(element->put_innerText(value));
        SysFreeString(value);
      }
    }
  }
  SysFreeString(text);
  record->behavior->refreshPending = 0;
  return replaced;
}
