/*
 * Builds windows with live pages for the bridge to deliver to, and runs code in them. Creating a
 * container makes its window, page and script object, then enters it in two maps that the bridge's
 * lookup reads by window or by weak id. Messages reach ContainerProc, which passes bridge
 * deliveries on and runs functions sent by PageThread::Run on the window's own thread. BridgeSetUp
 * has to install the lookup before the bridge can find a container, and a container should be
 * closed on the thread that made it.
 */
#include "pagehost.h"

#include <platform/clock.h>

#include "base/variants.h"
#include "html/document.h"
#include "html/parser.h"

namespace bridgetest {

namespace {

// Guards both maps, which containers on several threads change. The maps hold weak pointers, so
// being registered keeps no container alive, and an expired entry is answered as null like an
// unknown one.
std::mutex g_registryLock;
std::map<HWND, std::weak_ptr<TestContainer>> g_byWindow;
std::map<DWORD, std::weak_ptr<TestContainer>> g_byWeakId;
// Incremented before use, and each container takes two numbers: the first gets id 0x101 and weak
// id 0x102, so the two kinds never coincide while the counter has not wrapped.
std::atomic<DWORD> g_nextId{0x100};

ZELContainerRef FromWindow(HWND window) {
  std::lock_guard<std::mutex> hold(g_registryLock);
  auto it = g_byWindow.find(window);
  return it == g_byWindow.end() ? nullptr : it->second.lock();
}

ZELContainerRef FromWeakId(DWORD id) {
  std::lock_guard<std::mutex> hold(g_registryLock);
  auto it = g_byWeakId.find(id);
  return it == g_byWeakId.end() ? nullptr : it->second.lock();
}

LRESULT CALLBACK ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The test against 0 keeps WM_NULL from being taken for a delivery should the bridge's message
  // number be 0.
  if (message == CMSG_ZELINVOKEINTERFACE && message != 0) return ZELInterfaceReceive(window, lParam);
  if (message == kRunMessage) {
    (*reinterpret_cast<std::function<void()>*>(lParam))();
    return 0;
  }
  if (message == WM_DESTROY) ZELPurgePendingDeliveries(window);
  return DefWindowProcA(window, message, wParam, lParam);
}

const char* ContainerClass() {
  // The static's initializer runs once even when several page threads arrive together, so the
  // class is registered a single time for the process.
  static const char* name = [] {
    WNDCLASSA c{};
    c.lpfnWndProc = ContainerProc;
    c.lpszClassName = "ZELCC Test Container";
    RegisterClassA(&c);
    return "ZELCC Test Container";
  }();
  return name;
}

// The container's script object: a "ZELIBC" object whose property "Name" is the container's name.
HRESULT ScriptObjectInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                           EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    ZELDispatchAddMember(u"Name", object, 1, ZELMEMBER_PROPERTY);
    return S_OK;
  }
  // The name string was allocated in TestContainer::Create and belongs to the object, so it is
  // freed here and not by the container, whose Release may not be the last.
  if (object->callState & ZELCALL_DESTROY) {
    delete static_cast<std::string*>(object->userData);
    return S_OK;
  }
  if (id == 1 && (flags & DISPATCH_PROPERTYGET) && result) {
    VariantFromUtf8(result, static_cast<std::string*>(object->userData)->c_str());
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace

std::string Utf8(const std::u16string& text) {
  return html::ToUtf8(text);
}

std::u16string Wide(const std::string& text) {
  return html::FromUtf8(text);
}

std::string ValueText(const VARIANT& value) {
  if (value.vt == VT_EMPTY) return "undefined";
  if (value.vt == VT_NULL) return "null";
  // Items are joined with commas by recursion, so [5, 'a'] becomes "5,a". Unlike script's own
  // join, an empty or null item shows as "undefined" or "null". Just the first dimension is read.
  if (value.vt == (VT_ARRAY | VT_VARIANT) && value.parray) {
    VARIANT* items = nullptr;
    std::string out;
    if (SUCCEEDED(SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&items)))) {
      for (ULONG i = 0; i < value.parray->rgsabound[0].cElements; ++i) out += (i ? "," : "") + ValueText(items[i]);
      SafeArrayUnaccessData(value.parray);
    }
    return out;
  }
  return Utf8(html::ArgText(value));
}

std::shared_ptr<TestContainer> TestContainer::Create(const std::string& name, const std::string& markup,
                                                     IDispatch* external) {
  std::shared_ptr<TestContainer> c(new TestContainer());
  c->name_ = name;
  c->window_ = CreateWindowExA(0, ContainerClass(), name.c_str(), 0, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                               nullptr);
  c->id_ = ++g_nextId;
  c->weakId_ = ++g_nextId;
  c->page_ = html::Window::Create(c->window_);
  if (external) c->page_->SetExternal(external);
  c->scriptObject_ = CZELDispatchEx::Create(u"ZELIBC", c->window_, ZELDispatchForwardGetDispID, ScriptObjectInvoke,
                                            ZELDISPATCH_NAMES);
  c->scriptObject_->userData = new std::string(name);
  c->page_->Load(Wide(markup), u"zel:/test/" + Wide(name) + u".htm");
  // Registration comes last, so page script that runs during Load cannot yet be reached through
  // the bridge's lookup.
  std::lock_guard<std::mutex> hold(g_registryLock);
  g_byWindow[c->window_] = c;
  g_byWeakId[c->weakId_] = c;
  return c;
}

TestContainer::~TestContainer() {
  Close();
}

// May be called repeatedly, as the destructor does after an explicit call: each step clears what
// it released. The maps are left first so that no new lookup finds a container being taken apart,
// and the lock is dropped before the page closes, because a lookup made from there would block on
// it. The window goes last, since the page was created on it.
void TestContainer::Close() {
  {
    std::lock_guard<std::mutex> hold(g_registryLock);
    g_byWindow.erase(window_);
    g_byWeakId.erase(weakId_);
  }
  if (page_) {
    page_->Close();
    page_ = html::Ref<html::Window>();
  }
  if (scriptObject_) {
    scriptObject_->Release();
    scriptObject_ = nullptr;
  }
  if (window_) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
}

// The caller owns the returned reference and must release it; after Close the answer is null.
IHTMLDocument2* TestContainer::Document() {
  if (!page_ || !page_->document()) return nullptr;
  IHTMLDocument2* document = nullptr;
  page_->document()->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&document));
  return document;
}

IDispatch* TestContainer::ScriptObject() {
  if (!scriptObject_) return nullptr;
  scriptObject_->AddRef();
  return static_cast<IDispatchEx*>(scriptObject_);
}

// The page must still be open, as page_ is used unchecked. The value is turned to text before the
// variant is cleared.
std::string TestContainer::Eval(const std::string& code) {
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = page_->ExecScript(Wide(code), u"JScript", &result);
  std::string out = FAILED(hr) ? "<error>" : ValueText(result);
  VariantClear(&result);
  return out;
}

PageThread::PageThread(const std::string& name, const std::string& markup, IDispatch* external) {
  thread_ = std::thread([this, name, markup, external] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      std::lock_guard<std::mutex> hold(lock_);
      container_ = TestContainer::Create(name, markup, external);
      threadId_ = GetCurrentThreadId();
      started_ = true;
    }
    ready_.notify_all();
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    container_->Close();
    CoUninitialize();
  });
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate covers a thread that signals before this wait begins. Once it returns,
  // container_ and threadId_ are set and the window exists.
  ready_.wait(hold, [this] { return started_; });
}

// WM_QUIT ends the message loop, after which the thread itself closes the container, because a
// window can be destroyed only by the thread that created it. The container is dropped after the
// join, when no other thread uses it.
PageThread::~PageThread() {
  PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
  thread_.join();
  container_.reset();
}

void PageThread::Run(const std::function<void()>& work) {
  std::function<void()> copy = work;
  // SendMessage returns only after the window's procedure has run the function, so passing the
  // address of a local is sound.
  SendMessageA(container_->Window(), kRunMessage, 0, reinterpret_cast<LPARAM>(&copy));
}

std::string PageThread::Eval(const std::string& code) {
  std::string out;
  Run([&] { out = container_->Eval(code); });
  return out;
}

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    PumpPending();
    if (done()) return true;
    // Unsigned subtraction gives the right elapsed time even when the tick count wraps: a start of
    // 0xFFFFFFF0 and a present count of 0x10 give 32 ms.
    if (static_cast<int>(GetTickCount() - start) > limitMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

void PumpPending() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

bool BridgeSetUp() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Static because its address is handed to the bridge and has to stay valid after this function
  // returns.
  static const ZELContainerLookup lookup{FromWindow, FromWeakId};
  ZELSetContainerLookup(&lookup);
  return GITInitialize();
}

HRESULT External::QueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT External::GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].first == names[0]) {
      // Ids are the position plus one, so the first member gets 1 and stays clear of 0, which is
      // DISPID_VALUE. Invoke takes the one off again. Names must match exactly in case.
      ids[0] = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT External::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                         UINT*) {
  if (id < 1 || static_cast<size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
  // Members can only be called: a plain property read is refused.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return members_[static_cast<size_t>(id - 1)].second(params, result);
}

}  // namespace bridgetest
