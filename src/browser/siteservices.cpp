/*
 * Implements the COM objects through which the browser asks its host about new windows, downloads,
 * focus, HTTP logins, element behaviors and URL security. A shared template supplies the reference
 * count, the interface lookup and the container; each class adds its interface's answers, and the
 * two factory functions hand the objects out with a count of 1. Most answers are fixed or come
 * from the container, while the focus and behavior answers come from two program-wide atomics that
 * other code sets. Only the login handler calls into the page, by delivering an event and taking
 * the credentials from its result.
 */
#include "browser/siteservices.h"

#include <platform/com.h>
#include <platform/text.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/encodings.h"
#include "base/jsarray.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/hostutil.h"
#include "browser/renderer.h"
#include "html/exdisp.h"

namespace {

// Starts as FALSE, so focus changes are refused until ZELSetApplicationActive reports an active
// window.
std::atomic<BOOL> g_applicationActive{FALSE};
std::atomic<ZELBehaviorFinder> g_behaviorFinder{nullptr};

// Ignores case, so "ZEL:" matches too. The tests run left to right and stop at the first mismatch,
// so a string shorter than four characters is not read past its end.
bool IsZelUrl(LPCWSTR url) {
  return url && (url[0] == u'z' || url[0] == u'Z') && (url[1] == u'e' || url[1] == u'E') &&
         (url[2] == u'l' || url[2] == u'L') && url[3] == u':';
}

// Only "zel:" content of the file system and the packages is local; a "zel:" web address is not.
bool IsLocalZelUrl(LPCWSTR url) {
  return IsZelUrl(url) && !ZELIsWebURL(url);
}

// The shared part: one interface besides IUnknown, a count, the container.
template <class Interface>
class HostService : public Interface {
 public:
  // The IID is kept by reference and must outlive the object; the classes below pass the global
  // IID constants.
  HostService(const IID& iid, const ZELContainerPtr& owner) : container(owner), iid_(iid) {}
  // Virtual because Release deletes through this base, and the derived object must be destroyed
  // whole.
  virtual ~HostService() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != iid_) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members are gone after the delete.
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  ZELContainerPtr container;

 private:
  const IID& iid_;
  std::atomic<LONG> refs_{1};
};

class NewWindowManager final : public HostService<INewWindowManager> {
 public:
  explicit NewWindowManager(const ZELContainerPtr& c) : HostService(IID_INewWindowManager, c) {}
  HRESULT STDMETHODCALLTYPE EvaluateNewWindow(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, BOOL, DWORD, DWORD) override {
    // The flag is read at each call, so a change in the container counts from the next window on.
    return (container.IsSet() && container->newWindowBlock) ? E_FAIL : S_OK;
  }
};

class DownloadManager final : public HostService<IDownloadManager> {
 public:
  explicit DownloadManager(const ZELContainerPtr& c) : HostService(IID_IDownloadManager, c) {}
  HRESULT STDMETHODCALLTYPE Download(IMoniker*, IBindCtx*, DWORD, LONG, BINDINFO*, LPCOLESTR, LPCOLESTR,
                                     UINT) override {
    return E_FAIL;
  }
};

class ProtectFocus final : public HostService<IProtectFocus> {
 public:
  explicit ProtectFocus(const ZELContainerPtr& c) : HostService(IID_IProtectFocus, c) {}
  HRESULT STDMETHODCALLTYPE AllowFocusChange(BOOL* allow) override {
    if (allow) *allow = g_applicationActive.load();
    return S_OK;
  }
};

class AuthenticateService final : public HostService<IAuthenticate> {
 public:
  explicit AuthenticateService(const ZELContainerPtr& c) : HostService(IID_IAuthenticate, c) {}
  // Asks the page with the event ZELOnHTTPAuthenticate, passing the script object and the
  // container's authentication text. The credentials are used only when the answer is
  // ZELACTION_CONTINUE with a non-empty text; otherwise the output parameters stay untouched. It
  // returns S_OK in both cases.
  HRESULT STDMETHODCALLTYPE Authenticate(HWND* window, LPWSTR* userName, LPWSTR* password) override {
    if (!container.IsSet()) return S_OK;
    const ZELContainerRef page = ZELPageContainerOf(container);
    JSARRAY arguments;
    JSArrayInit(&arguments);
    IDispatch* object = page->ScriptObject();
    if (object) {
      JSArrayPushDispatch(&arguments, object);
      object->Release();
    } else {
      // A null holds the first place, so the text stays the second argument.
      JSArrayPushNull(&arguments);
    }
    JSArrayPushString(&arguments, container->authenticationText ? container->authenticationText : "");
    VARIANT result;
    VariantInit(&result);
    const DWORD answer = ZELDeliverAPCEx(container->eventWindow, "ZELOnHTTPAuthenticate", &arguments, &result, 0x200,
                                         nullptr, 0, nullptr, page);
    JSArrayDestroy(&arguments);
    if (answer == ZELACTION_CONTINUE) {
      // An action array carries the answer after its code.
      VARIANT value;
      VariantInit(&value);
      // For an array such as {code, "user\pass"} the element at index 1 is taken; another result
      // is used as a whole. The copy is made while the array data is locked.
      if (result.vt == (VT_ARRAY | VT_VARIANT) && result.parray && result.parray->rgsabound[0].cElements >= 2) {
        VARIANT* items = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(result.parray, reinterpret_cast<void**>(&items)))) {
          VariantCopy(&value, &items[1]);
          SafeArrayUnaccessData(result.parray);
        }
      } else {
        VariantCopy(&value, &result);
      }
      char* text = VariantToAnsiAlloc(value, 0);
      VariantClear(&value);
      const std::string answerText = text ? text : "";
      HeapFreeExt(text);
      if (!answerText.empty()) {
        const size_t slash = answerText.rfind('\\');
        if (slash != std::string::npos && password)
          *password = ZELAnsiToTaskMemWide(answerText.substr(slash + 1).c_str());
        if (userName) *userName = ZELAnsiToTaskMemWide(answerText.substr(0, slash).c_str());
        if (window) *window = nullptr;
      }
    }
    VariantClear(&result);
    return S_OK;
  }
};

class BehaviorFactory final : public HostService<IElementBehaviorFactory> {
 public:
  explicit BehaviorFactory(const ZELContainerPtr& c) : HostService(IID_IElementBehaviorFactory, c) {}
  HRESULT STDMETHODCALLTYPE FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site,
                                         IElementBehavior** behavior) override {
    if (behavior) *behavior = nullptr;
    // Loaded once, so the null test and the call use the same pointer even if the finder is
    // replaced meanwhile.
    const ZELBehaviorFinder finder = g_behaviorFinder.load();
    return finder ? finder(container, name, url, site, behavior) : E_NOTIMPL;
  }
};

// The security manager holds no container (its pointer stays empty).
class SecurityManager final : public HostService<IInternetSecurityManager> {
 public:
  SecurityManager() : HostService(IID_IInternetSecurityManager, ZELContainerPtr()) {}
  HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite*) override { return INET_E_DEFAULT_ACTION; }
  HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite**) override { return INET_E_DEFAULT_ACTION; }
  HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD) override {
    if (!IsZelUrl(url) || !zone) return INET_E_DEFAULT_ACTION;
    // A web address behind "zel:" is Internet content and never gets local rights.
    *zone = IsLocalZelUrl(url) ? URLZONE_LOCAL_MACHINE : URLZONE_INTERNET;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR url, BYTE* id, DWORD* size, DWORD_PTR) override {
    // Every local "zel:" address gets the same id, whatever its path. The whole buffer is cleared
    // while *size still holds its length; the reported 9 bytes are the five of "file:" and four
    // zeros.
    if (!IsLocalZelUrl(url) || !id || !size || *size < 16) return INET_E_DEFAULT_ACTION;
    memset(id, 0, *size);
    memcpy(id, "file:", 5);
    *size = 9;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR url, DWORD, BYTE* policy, DWORD size, BYTE*, DWORD, DWORD,
                                             DWORD) override {
    // Local "zel:" content is allowed every action, as the action number is not looked at. A
    // "zel:" web address gets the default handling instead.
    if (!IsLocalZelUrl(url) || !policy || size < 4) return INET_E_DEFAULT_ACTION;
    const DWORD allow = URLPOLICY_ALLOW;
    memcpy(policy, &allow, sizeof allow);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
  HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString**, DWORD) override { return INET_E_DEFAULT_ACTION; }
};

}  // namespace

// The caller owns the one reference. A kind outside the enum gives null.
IUnknown* ZELNewHostService(ZELHostService kind, const ZELContainerPtr& container) {
  switch (kind) {
    case ZELSERVICE_NEWWINDOW:
      return new NewWindowManager(container);
    case ZELSERVICE_DOWNLOAD:
      return new DownloadManager(container);
    case ZELSERVICE_FOCUS:
      return new ProtectFocus(container);
    case ZELSERVICE_AUTHENTICATE:
      return new AuthenticateService(container);
    case ZELSERVICE_BEHAVIORS:
      return new BehaviorFactory(container);
  }
  return nullptr;
}

IInternetSecurityManager* ZELNewInternetSecurityManager() {
  return new SecurityManager();
}

void ZELSetApplicationActive(BOOL active) {
  g_applicationActive = active;
}

BOOL ZELGetApplicationActive() {
  return g_applicationActive.load();
}

// Also takes effect for factories already handed out, since they load the finder at each call.
// Null brings back E_NOTIMPL.
void ZELSetBehaviorFinder(ZELBehaviorFinder finder) {
  g_behaviorFinder = finder;
}
