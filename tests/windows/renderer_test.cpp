// The document host site, its service objects, the option parsers, the browser settings and the
// host's small utilities; and the import-error event that missing "zel:" files raise in own-mode
// pages (and their parents).
#include "browser/renderer.h"

#include <gtest/gtest.h>
#include <platform/msgbox.h>
#include <platform/registry.h>
#include <platform/text.h>

#include <cstring>
#include <sstream>

#include "base/hosthooks.h"
#include "browser/delivery.h"
#include "browser/hostutil.h"
#include "browser/options.h"
#include "browser/settings.h"
#include "browser/siteservices.h"
#include "fixture.h"
#include "html/parser.h"

using namespace wintest;

namespace {

// Each test starts with an empty record list. The tests compare the whole list that pages fill
// through external.record, so entries left by an earlier test would make them fail.
class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
  }
};

// A container with nothing but its flags set, without window or page. That is enough for a site
// object that a test builds directly.
ZELContainerPtr Record(DWORD flags) {
  ZELContainerPtr container;
  container.InitNew();
  container->flags = flags;
  return container;
}

// A null string becomes a visible "<null>", so a missing text fails the comparison with a readable
// message instead of being read through a null pointer.
std::string Text(const OLECHAR* text) {
  return text ? html::ToUtf8(text) : "<null>";
}

TEST_F(Site, AnswersItsInterfacesAndFlagsByMode) {
  ZELContainerPtr own = Record(WB_ALLOWSZEL);
  ZELContainerPtr plain = Record(WB_ALLOWSSCROLLBAR);
  auto* renderer = new CZELRenderer(own, own->flags);
  auto* other = new CZELRenderer(plain, plain->flags);
  // This record lacks WB_ALLOWSSCROLLBAR, so the flag that turns scroll bars off is added to the
  // own-mode set.
  EXPECT_EQ(kZELHostFlagsOwn | kDocHostFlagScrollNo, renderer->hostFlags);
  EXPECT_EQ(kZELDownloadFlagsOwn, renderer->downloadFlags);
  EXPECT_EQ(kZELHostFlagsPlain, other->hostFlags);  // the scroll-bar option keeps the scroll bars
  EXPECT_EQ(kZELDownloadFlagsPlain, other->downloadFlags);
  struct Case {
    const IID* iid;
    bool answered;
  } cases[] = {{&IID_IUnknown, true},
               {&IID_IOleClientSite, true},
               {&IID_IOleWindow, true},
               {&IID_IOleInPlaceSite, true},
               {&IID_IOleCommandTarget, true},
               {&IID_IOleInPlaceFrame, true},
               {&IID_IOleInPlaceUIWindow, true},
               {&IID_IOleControlSite, true},
               {&IID_IDocHostShowUI, true},
               {&IID_IDocHostUIHandler, true},
               {&IID_IDocHostUIHandler2, true},
               {&IID_IServiceProvider, true},
               {&IID_IDispatch, false},
               {&IID_IWebBrowser2, false},
               {&IID_IStream, false}};
  // Each answered query adds a reference, which is given back at once; otherwise the final Release
  // at the end of the test would not be the last one.
  for (const Case& c : cases) {
    IUnknown* answer = nullptr;
    EXPECT_EQ(c.answered ? S_OK : E_NOINTERFACE, renderer->QueryInterface(*c.iid, reinterpret_cast<void**>(&answer)));
    if (answer) answer->Release();
  }
  EXPECT_EQ(E_POINTER, renderer->QueryInterface(IID_IUnknown, nullptr));
  // Without a script object there is no window.external, in any mode.
  IDispatch* external = reinterpret_cast<IDispatch*>(1);
  // The pointer starts at 1, so a null afterwards proves that the call wrote it. The call succeeds
  // even though it has no object to give.
  EXPECT_EQ(S_OK, renderer->GetExternal(&external));
  EXPECT_EQ(nullptr, external);
  DOCHOSTUIINFO info{};
  ASSERT_EQ(S_OK, renderer->GetHostInfo(&info));
  EXPECT_EQ("ZELCC;ZEL;", Text(info.pchHostNS));
  EXPECT_EQ("FORM{ behavior: url( #default#ZELForm ); }\r\n", Text(info.pchHostCss));
  // The host strings are allocated for the caller, who frees them with CoTaskMemFree.
  CoTaskMemFree(info.pchHostNS);
  CoTaskMemFree(info.pchHostCss);
  // The same structure is used again and still holds the freed pointers of the first call. The
  // null namespace below shows that a plain site overwrites the field and does not leave it as it
  // was.
  ASSERT_EQ(S_OK, other->GetHostInfo(&info));
  EXPECT_EQ(nullptr, info.pchHostNS);
  CoTaskMemFree(info.pchHostCss);
  ZELSetApplicationKeyName("Demo");
  LPOLESTR key = nullptr;
  // The application's key name sits in the middle of both paths and the mode picks the last part:
  // ZEL for own-mode sites, WebBrowser for plain ones.
  renderer->GetOverrideKeyPath(&key, 0);
  EXPECT_EQ("SOFTWARE\\Dravik\\Demo\\MSHTML\\ZEL", Text(key));
  CoTaskMemFree(key);
  other->GetOptionKeyPath(&key, 0);
  EXPECT_EQ("SOFTWARE\\Dravik\\Demo\\MSHTML\\WebBrowser", Text(key));
  CoTaskMemFree(key);
  // A missing out pointer is not an error here; the call still returns S_OK.
  EXPECT_EQ(S_OK, renderer->GetOverrideKeyPath(nullptr, 0));
  renderer->Release();
  other->Release();
}

TEST_F(Site, ExternalIsTheHostObjectOnlyInOwnMode) {
  // The page reports in two ways: the title tells whether window.external was there, and the
  // record proves that a call through it reached the host.
  Entry("app\\probe.htm",
        "<html><head><script>document.title = window.external ? 'external' : 'none';"
        "if (window.external) external.record('own');</script></head><body></body></html>");
  ZELContainerPtr caller;
  HWND own = nullptr, plain = nullptr;
  const std::string page = Url("app\\probe.htm");
  ZELIBCCreate("own", "own", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &own, {}, {});
  ASSERT_TRUE(WaitReady(own));
  caller = ContainerOf(own);
  ZELIBCCreate("plain", "plain", page.c_str(), nullptr, nullptr, nullptr, 0, 0, &plain, caller, caller);
  ASSERT_TRUE(WaitReady(plain));
  EXPECT_EQ("external", Eval(ContainerOf(own), "document.title"));
  EXPECT_EQ("none", Eval(ContainerOf(plain), "document.title"));
  // Both windows load the same page, so a single record means that the plain one never got as far
  // as the host.
  EXPECT_EQ((std::vector<std::string>{"own"}), Records());
  DestroyWindow(plain);
  DestroyWindow(own);
}

TEST_F(Site, MessagesBreakLinesAndTheBrowsersOwnPromptIsAnsweredNo) {
  ZELContainerPtr container = Record(WB_ALLOWSZEL);
  auto* renderer = new CZELRenderer(container, container->flags);
  // This sets the text that ShowMessage compares each message with. A message that is similar
  // enough is answered IDNO without being shown.
  ZELSetBrowserMessage("Stop running this script?");
  LRESULT result = 0;
  // 19 of the message's 25 characters in order: over the 0.75 line; 12 of them are not.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(S_OK, renderer->ShowMessage(nullptr, const_cast<LPOLESTR>(u"Stop running script"), nullptr, MB_OK, nullptr,
                                        0, &result));
  EXPECT_EQ(IDNO, result);
  // A bare line feed becomes a carriage return and line feed, while a pair that is already
  // complete is not doubled.
  EXPECT_EQ(S_OK, renderer->ShowMessage(nullptr, const_cast<LPOLESTR>(u"Line 1\r\nLine 2\nLine 3"), nullptr, MB_OK,
                                        nullptr, 0, &result));
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(IDOK, result);
  // The captured output holds the second message but not the first, so the first one was answered
  // without a box and not merely given a different result.
  EXPECT_EQ(std::string::npos, shown.find("Stop running script"));
  EXPECT_NE(std::string::npos, shown.find("Line 1\r\nLine 2\r\nLine 3")) << shown;
  // The score is the number of characters matched in order, divided by the length of the stored
  // message: 19 / 25 = 0.76 and 12 / 25 = 0.48. An empty text scores 0, so it is not taken for the
  // prompt.
  EXPECT_DOUBLE_EQ(0.76, ZELBrowserMessageSimilarity("Stop running script"));
  EXPECT_DOUBLE_EQ(0.48, ZELBrowserMessageSimilarity("Stop running"));
  EXPECT_DOUBLE_EQ(0, ZELBrowserMessageSimilarity(""));
  renderer->Release();
}

TEST_F(Site, CommandsBecomePageEvents) {
  // The handlers' return values steer the answer to the command: 8194 leaves it unhandled and 8193
  // marks it as done. The other two handlers return nothing.
  Entry("app\\events.htm",
        "<html><head><script>"
        "function ZELOnPrint() { external.record('print'); return 8194; }"
        "function ZELOnPrintPreview() { external.record('preview'); return 8193; }"
        "function ZELOnShowFind() { external.record('find'); }"
        "function ZELOnScriptError(o, a) { external.record('error ' + a.length + ' ' + a[5]); }"
        "</script></head><body></body></html>");
  HWND window = nullptr;
  const std::string page = Url("app\\events.htm");
  ZELIBCCreate("e", "e", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {});
  ASSERT_TRUE(WaitReady(window));
  CZELRenderer* renderer = ContainerOf(window)->renderer;
  const GUID other{1, 2, 3, {}};
  // The command group is checked apart from the command: a null group and a foreign one both give
  // "unknown group", whereas an unknown command in the right group gives "not supported".
  EXPECT_EQ(OLECMDERR_E_UNKNOWNGROUP, renderer->Exec(nullptr, 6, 0, nullptr, nullptr));
  EXPECT_EQ(OLECMDERR_E_UNKNOWNGROUP, renderer->Exec(&other, 6, 0, nullptr, nullptr));
  // Command 44 runs ZELOnPrint, whose 8194 comes back as "not supported". Command 50 runs
  // ZELOnPrintPreview, whose 8193 comes back as S_OK.
  EXPECT_EQ(OLECMDERR_E_NOTSUPPORTED, renderer->Exec(&CGID_DocHostCommandHandler, 44, 0, nullptr, nullptr));
  EXPECT_EQ(S_OK, renderer->Exec(&CGID_DocHostCommandHandler, 50, 0, nullptr, nullptr));
  EXPECT_EQ(S_OK, renderer->Exec(&CGID_DocHostCommandHandler, 43, 0, nullptr, nullptr));  // no handler
  EXPECT_EQ(S_OK, renderer->Exec(&CGID_DocHostCommandHandler, 42, 0, nullptr, nullptr));
  EXPECT_EQ(OLECMDERR_E_NOTSUPPORTED, renderer->Exec(&CGID_DocHostCommandHandler, 99, 0, nullptr, nullptr));
  VARIANT out;
  VariantInit(&out);
  // The script error handler receives six values, the last of them true. It returns nothing, and
  // the result is then VARIANT_TRUE, which tells the browser to go on running scripts.
  EXPECT_EQ(S_OK, renderer->Exec(&CGID_DocHostCommandHandler, 40, 0, nullptr, &out));
  EXPECT_EQ(VT_BOOL, out.vt);
  EXPECT_EQ(VARIANT_TRUE, out.boolVal);
  // Windows whose script errors stop scripts silently: no event, and "stop".
  ZELGetWindowParam(window)->state |= ZELWINDOW_SCRIPTERRORSTOP;
  // The variant still holds VARIANT_TRUE from the call before, so the false below must have been
  // written by this one.
  EXPECT_EQ(S_OK, renderer->Exec(&CGID_DocHostCommandHandler, 40, 0, nullptr, &out));
  EXPECT_EQ(VARIANT_FALSE, out.boolVal);
  // Messages have to be pumped before the posted find event can run. That is also why it comes
  // last in the list although its command was sent before the script error.
  PumpUntil([] { return Records().size() >= 4; }, 2000);
  // The find event is posted, not waited for.
  EXPECT_EQ((std::vector<std::string>{"print", "preview", "error 6 true", "find"}), Records());
  DestroyWindow(window);
}

TEST_F(Site, ServicesByRequest) {
  Entry("app\\auth.htm",
        "<html><head><script>function ZELOnHTTPAuthenticate(o, a) { external.record('auth ' + a[1]);"
        " return [8193, 'DOMAIN\\\\user\\\\secret']; }</script></head><body></body></html>");
  HWND window = nullptr;
  const std::string page = Url("app\\auth.htm");
  ZELIBCCreate("s", "s", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {});
  ASSERT_TRUE(WaitReady(window));
  ZELContainerPtr container = ContainerOf(window);
  CZELRenderer* renderer = container->renderer;
  // Each of these doubles as service id and interface id in the loop, so one value asks for the
  // service and for its main interface.
  const IID* services[] = {&IID_IInternetSecurityManager, &IID_IAuthenticate,           &IID_IDownloadManager,
                           &IID_INewWindowManager,        &IID_IElementBehaviorFactory, &IID_IProtectFocus};
  for (const IID* iid : services) {
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK, renderer->QueryService(*iid, *iid, reinterpret_cast<void**>(&object)));
    ASSERT_NE(nullptr, object);
    IUnknown* again = nullptr;
    EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IStream, reinterpret_cast<void**>(&again)));
    EXPECT_EQ(0u, object->Release());  // the caller held the only reference
  }
  void* object = reinterpret_cast<void*>(1);
  // The service exists but does not have the interface asked for. The out pointer, preset to 1,
  // has to be null after such a refusal.
  EXPECT_EQ(E_NOINTERFACE, renderer->QueryService(IID_IAuthenticate, IID_IStream, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(E_NOINTERFACE, renderer->QueryService(IID_IStream, IID_IStream, &object));
  // The returned script object carries a reference of its own, which the caller has to release.
  IDispatchEx* script = ZELGetContainerDispatch(renderer);
  ASSERT_NE(nullptr, script);
  script->Release();

  // The page answers authentication: user name before the last backslash, password after it.
  container->authenticationText = StrDupExt("realm");
  IAuthenticate* authenticate = nullptr;
  renderer->QueryService(IID_IAuthenticate, IID_IAuthenticate, reinterpret_cast<void**>(&authenticate));
  // The prompt window starts out as a real handle, so the null checked below shows that
  // Authenticate cleared it. With user name and password supplied, the browser has no reason to
  // ask the user.
  HWND prompt = window;
  LPWSTR user = nullptr, password = nullptr;
  EXPECT_EQ(S_OK, authenticate->Authenticate(&prompt, &user, &password));
  EXPECT_EQ("DOMAIN\\user", Text(user));
  EXPECT_EQ("secret", Text(password));
  EXPECT_EQ(nullptr, prompt);
  CoTaskMemFree(user);
  CoTaskMemFree(password);
  authenticate->Release();
  EXPECT_EQ((std::vector<std::string>{"auth realm"}), Records());

  INewWindowManager* windows = nullptr;
  renderer->QueryService(IID_INewWindowManager, IID_INewWindowManager, reinterpret_cast<void**>(&windows));
  EXPECT_EQ(S_OK, windows->EvaluateNewWindow(nullptr, nullptr, nullptr, nullptr, FALSE, 0, 0));
  // A nonzero block value turns the answer from S_OK into E_FAIL, which the browser takes as an
  // order not to open the window.
  container->newWindowBlock = 1;
  EXPECT_EQ(E_FAIL, windows->EvaluateNewWindow(nullptr, nullptr, nullptr, nullptr, FALSE, 0, 0));
  windows->Release();
  IProtectFocus* focus = nullptr;
  renderer->QueryService(IID_IProtectFocus, IID_IProtectFocus, reinterpret_cast<void**>(&focus));
  // The value starts as the opposite of the expected answer, and the second call starts from the
  // first one's FALSE. So both answers must really be written by AllowFocusChange.
  BOOL allow = TRUE;
  ZELSetApplicationActive(FALSE);
  focus->AllowFocusChange(&allow);
  EXPECT_FALSE(allow);
  // The active state is not tied to this window, so it is left switched on for the tests that
  // follow.
  ZELSetApplicationActive(TRUE);
  focus->AllowFocusChange(&allow);
  EXPECT_TRUE(allow);
  focus->Release();
  DestroyWindow(window);
}

TEST_F(Site, AuthenticationNeedsAPageThatTakesIt) {
  // This page has no ZELOnHTTPAuthenticate. The service is then refused when it is asked for,
  // instead of handing out an object that would have nobody to answer.
  Entry("app\\plain.htm", "<html><body></body></html>");
  HWND window = nullptr;
  const std::string page = Url("app\\plain.htm");
  ZELIBCCreate("s", "s", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {});
  ASSERT_TRUE(WaitReady(window));
  void* object = nullptr;
  EXPECT_EQ(E_NOINTERFACE, ContainerOf(window)->renderer->QueryService(IID_IAuthenticate, IID_IAuthenticate, &object));
  DestroyWindow(window);
}

TEST_F(Site, TheSecurityManagerGivesLocalRightsToPackageContentOnly) {
  IInternetSecurityManager* manager = ZELNewInternetSecurityManager();
  // The prefix is matched without regard to case. What follows it matters too: an http address
  // behind "zel:" is mapped to the Internet zone and gets no local rights. Other schemes are left
  // to the browser's default handling.
  struct Case {
    const char16_t* url;
    HRESULT zoneResult;
    DWORD zone;
    bool local;
  } cases[] = {{u"zel:/x.htm", S_OK, URLZONE_LOCAL_MACHINE, true},
               {u"ZEL:C:\\app\\page.htm", S_OK, URLZONE_LOCAL_MACHINE, true},
               {u"zel:http://127.0.0.1/page.htm", S_OK, URLZONE_INTERNET, false},
               {u"http://example.org/", INET_E_DEFAULT_ACTION, 99, false},
               {u"file:///tmp/x", INET_E_DEFAULT_ACTION, 99, false}};
  for (const Case& c : cases) {
    // 99 is no zone that the manager gives out here, so finding it unchanged shows that a declined
    // address leaves the out value alone.
    DWORD zone = 99;
    EXPECT_EQ(c.zoneResult, manager->MapUrlToZone(c.url, &zone, 0)) << Text(c.url);
    EXPECT_EQ(c.zone, zone) << Text(c.url);
    BYTE id[16];
    // The filler makes the zero bytes of the id meaningful: without it, bytes that were never
    // written could pass for the expected zeros.
    memset(id, 0xCC, sizeof id);
    DWORD size = sizeof id;
    EXPECT_EQ(c.local ? S_OK : INET_E_DEFAULT_ACTION, manager->GetSecurityId(c.url, id, &size, 0)) << Text(c.url);
    if (c.local) {
      // Five characters of "file:" and four bytes for the zone number, which is 0 for the local
      // machine, make 9. The id contains zero bytes, so it is compared with memcmp and not as a
      // string.
      EXPECT_EQ(9u, size);
      EXPECT_EQ(0, memcmp(id, "file:\0\0\0\0", 9));
    }
    // URLPOLICY_ALLOW is 0, so the policy has to start at another value for the check to prove
    // anything.
    DWORD policy = 0xFF;
    EXPECT_EQ(
        c.local ? S_OK : INET_E_DEFAULT_ACTION,
        manager->ProcessUrlAction(c.url, 0x1400, reinterpret_cast<BYTE*>(&policy), sizeof policy, nullptr, 0, 0, 0));
    if (c.local) {
      EXPECT_EQ(static_cast<DWORD>(URLPOLICY_ALLOW), policy);
    }
  }
  // The id takes just 9 bytes, yet a buffer of 15 is refused while the 16 above are accepted. The
  // limit is a fixed buffer size and not the length of the id.
  BYTE small[15];
  DWORD size = sizeof small;
  EXPECT_EQ(INET_E_DEFAULT_ACTION, manager->GetSecurityId(u"zel:/x.htm", small, &size, 0));
  EXPECT_EQ(INET_E_DEFAULT_ACTION, manager->SetZoneMapping(0, u"zel:", 0));
  manager->Release();
}

// All three parsers read the same option text and ignore words that belong to the others. Spaces,
// commas and semicolons all separate words, and a null text counts as an empty one. Names must
// match as whole words: "focused" does not switch on "focus". The event mask has bit 0 set in
// every row; the nine event names add nine more bits, giving 0x3FF, and "any" sets all 32.
TEST(Options, Table) {
  struct Case {
    const char* text;
    DWORD open, friends, events;
  } cases[] = {
      {"zel;exclusive top", 0x80300000, 0, 0x1},
      {"ZEL", 0x100000, 0, 0x1},
      {"notop", 0, 0, 0x1},
      {"desktop, top", 0, 0, 0x1},
      {"root=1", 0x800, 0, 0x1},
      {"", 0, 0, 0x1},
      {nullptr, 0, 0, 0x1},
      {"usesplash,allowsrenavigation waitrender;scrollbar", 0x1000408 | 0x4, 0, 0x1},
      {"callerfriend parentfriend, notifyparent", 0, 0xE, 0x1},
      {"focus blur move over out down up scroll position", 0, 0, 0x3FF},
      {"any, focus", 0, 0, 0xFFFFFFFF},
      {"focused", 0, 0, 0x1},
  };
  for (const Case& c : cases) {
    const char* shown = c.text ? c.text : "(null)";
    EXPECT_EQ(c.open, ZELParseWindowOpenOptions(c.text)) << shown;
    EXPECT_EQ(c.friends, ZELParseWindowFriendOptions(c.text)) << shown;
    EXPECT_EQ(c.events, ZELParseBehaviorEventMask(c.text)) << shown;
  }
}

// Every key and value under a registry key, one line each, sub-keys in order.
void Dump(HKEY root, const std::string& path, std::ostringstream* out) {
  HKEY key = nullptr;
  // A key that cannot be opened adds no line at all, so in the golden comparison a missing key
  // shows as missing text.
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  *out << "[" << path << "]\n";
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Both sizes go in as the buffer's capacity and come back as the length found, so they have to
    // be set afresh for every value. A size left from a short name would make the next longer one
    // fail and end the list early.
    DWORD nameSize = sizeof name, type = 0;
    BYTE data[512];
    DWORD dataSize = sizeof data;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    *out << name << "=";
    if (type == REG_DWORD) {
      DWORD value = 0;
      // The value is copied out because a byte buffer need not be aligned for a DWORD.
      memcpy(&value, data, sizeof value);
      *out << "dword:" << value;
    } else {
      *out << "sz(" << dataSize << "):" << std::string(reinterpret_cast<char*>(data), dataSize);
    }
    *out << "\n";
  }
  for (DWORD i = 0;; ++i) {
    char name[256];
    if (RegEnumKeyA(key, i, name, sizeof name) != ERROR_SUCCESS) break;
    // The values of a key are written before its sub-keys, and each sub-key is dumped completely
    // before the next one starts. The expected text below depends on this order.
    Dump(root, path + "\\" + name, out);
  }
  RegCloseKey(key);
}

TEST_F(Site, BrowserSettingsGolden) {
  ZELSetApplicationKeyName("Golden");
  // The feature settings are shared by all programs and keep one value per executable name, so
  // this name decides which values the writer may touch.
  ZELSetExecutableName("golden.exe");
  // Old values go: the executable's feature values and the program's subkeys.
  HKEY key = nullptr;
  RegCreateKeyA(HKEY_CURRENT_USER,
                "SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_GPU_RENDERING", &key);
  const DWORD one = 1;
  // Two values are planted, one under this program's name and one under another's. Afterwards the
  // first must be gone and the second still there, as the expected "other.exe=dword:1" shows.
  RegSetValueExA(key, "golden.exe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegSetValueExA(key, "other.exe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  // A leftover sub-key inside the program's own tree. The expected text does not list it, so the
  // writer has to clear old sub-keys before it writes.
  RegCreateKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Dravik\\Golden\\MSHTML\\ZEL\\Main\\Stale", &key);
  RegCloseKey(key);
  // With this key removed first, its entry in the dump can only come from the writer, including
  // the creation of the key itself.
  RegDeleteKeyA(HKEY_CURRENT_USER,
                "SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION");
  ASSERT_TRUE(ZELWriteBrowserSettings());
  std::ostringstream out;
  Dump(HKEY_CURRENT_USER, "SOFTWARE\\Dravik\\Golden", &out);
  Dump(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl", &out);
  Dump(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Internet Explorer\\BrowserEmulation", &out);
  // This block is expected twice, under WebBrowser and under ZEL. The number in brackets is the
  // stored size in bytes: "yes" takes 3, so the strings are written without a terminating zero.
  const std::string main =
      "SmoothScroll=dword:1\nXMLHTTP=dword:1\nUseThemes=sz(3):yes\nUseSWRender=dword:1\n"
      "Disable Script Debugger=sz(3):yes\nDisableScriptDebuggerIE=sz(3):yes\nSuppressScriptDebuggerDialog=dword:1\n"
      "Display Inline Images=sz(3):yes\nEnable AutoImageResize=sz(3):yes\nError Dlg Details Pane Open=sz(3):yes\n"
      "Error Dlg Displayed On Every Error=sz(2):no\nFriendly http errors=sz(3):yes\n"
      "Save_Session_History_On_Exit=sz(2):no\nDelete_Temp_Files_On_Exit=sz(3):yes\nUse FormSuggest=sz(2):no\n"
      "UseClearType=sz(2):no\nUse_Async_DNS=sz(3):yes\nEnable_Disk_Cache=sz(2):no\nUse_DlgBox_Colors=sz(2):no\n";
  // The two modes differ in the text colour alone: 0,0,0 for WebBrowser and 255,255,255 for ZEL.
  auto settings = [](const char* text) {
    return std::string(
               "Anchor Color=sz(7):0,0,255\nAnchor Color Hover=sz(7):255,0,0\n"
               "Anchor Color Visited=sz(11):128,128,128\nBackground Color=sz(11):255,255,255\nText Color=") +
           text + "\nUse Anchor Hover Color=sz(2):no\n";
  };
  const std::string expected =
      "[SOFTWARE\\Dravik\\Golden]\n[SOFTWARE\\Dravik\\Golden\\MSHTML]\n"
      "[SOFTWARE\\Dravik\\Golden\\MSHTML\\WebBrowser]\n[SOFTWARE\\Dravik\\Golden\\MSHTML\\WebBrowser\\Main]\n" +
      main + "[SOFTWARE\\Dravik\\Golden\\MSHTML\\WebBrowser\\Settings]\n" + settings("sz(5):0,0,0") +
      "[SOFTWARE\\Dravik\\Golden\\MSHTML\\ZEL]\n[SOFTWARE\\Dravik\\Golden\\MSHTML\\ZEL\\Main]\n" + main +
      "[SOFTWARE\\Dravik\\Golden\\MSHTML\\ZEL\\Settings]\n" + settings("sz(11):255,255,255") +
      "[SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl]\n"
      "[SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION]\n"
      "golden.exe=dword:11001\n"
      "[SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_GPU_RENDERING]\n"
      "other.exe=dword:1\n"
      "[SOFTWARE\\Microsoft\\Internet Explorer\\BrowserEmulation]\n"
      "IntranetCompatibilityMode=dword:0\nMSCompatibilityMode=dword:0\nAllSitesCompatibilityMode=dword:0\n";
  // One exact comparison covers names, types, sizes and order, so any setting added to or moved in
  // the writer has to be changed here as well.
  EXPECT_EQ(expected, out.str());
}

TEST(BrowserVersion, Table) {
  struct Case {
    const char* text;
    int version;
  } cases[] = {{"9.11.9600.17843", 11},
               {"9.10.9200.16384", 10},
               {"9.0.8112.16421", 9},
               {"8.0.6001.18702", 8},
               {"9.12.1.1", 7},
               {"", 7},
               {"junk", 7}};
  for (const Case& c : cases) EXPECT_EQ(c.version, ZELBrowserVersionFromText(c.text, 7)) << c.text;
  // The lower limit lies between 5.0 and 5.50, so the second part counts when the first is 5. It
  // does not rescue 4.72, whose first part is too low. An empty version text is accepted.
  EXPECT_TRUE(ZELBrowserVersionAccepted("5.50.4807.2300"));
  EXPECT_FALSE(ZELBrowserVersionAccepted("5.0.2920.0"));
  EXPECT_FALSE(ZELBrowserVersionAccepted("4.72.3110.0"));
  EXPECT_TRUE(ZELBrowserVersionAccepted("6.0.2900.2180"));
  EXPECT_TRUE(ZELBrowserVersionAccepted(""));
}

TEST(HostUtilities, RangesStyleNamesZoomAndTexts) {
  // Both bounds belong to the range. Bounds given in the wrong order are not swapped, so such a
  // range contains nothing.
  EXPECT_TRUE(IsInRange(5, 1, 5));
  EXPECT_FALSE(IsInRange(6, 1, 5));
  EXPECT_FALSE(IsInRange(3, 5, 1));
  // A leading "style." is dropped, the name gets a hyphen in front, and each capital becomes a
  // hyphen and a small letter: "zelBorderColor" gives "-zel-border-color". A name already written
  // with hyphens passes unchanged.
  struct Case {
    const char16_t* name;
    bool accepted;
    const char16_t* written;
  } cases[] = {{u"style.zelA", true, u"-zel-a"},
               {u"zelBorderColor", true, u"-zel-border-color"},
               {u"-zel-kept", true, u"-zel-kept"},
               {u"style.-zel-x", true, u"-zel-x"},
               {u"color", false, u""}};
  for (const Case& c : cases) {
    // The buffer starts zeroed because a refused name such as "color" is expected to leave an
    // empty string behind.
    WCHAR out[64] = {};
    EXPECT_EQ(c.accepted, ZELStylePropertyName(out, c.name) != FALSE) << Text(c.name);
    EXPECT_EQ(Text(c.written), Text(out)) << Text(c.name);
  }
  // 96 dots per inch count as 100 percent: 120 * 100 / 96 = 125 and 144 * 100 / 96 = 150.
  EXPECT_EQ(100, ZELZoomFromDPI(96));
  EXPECT_EQ(125, ZELZoomFromDPI(120));
  EXPECT_EQ(150, ZELZoomFromDPI(144));
  // The byte E9 is an accented e in the ANSI code page and becomes one wide character, which Text
  // then writes as the two UTF-8 bytes C3 A9. The caller frees the result; a null input gives
  // null.
  LPOLESTR wide = ZELAnsiToTaskMemWide("caf\xE9");
  EXPECT_EQ("caf\xC3\xA9", Text(wide));
  CoTaskMemFree(wide);
  EXPECT_EQ(nullptr, ZELAnsiToTaskMemWide(nullptr));
  VARIANT v;
  // The largest value shows that the number stays unsigned; in a signed variant type it would read
  // as -1. A null variant is tolerated and also returns 0.
  EXPECT_EQ(0, ZELVariantFromUInt(&v, 0xFFFFFFFF));
  EXPECT_EQ(VT_UI4, v.vt);
  EXPECT_EQ(0xFFFFFFFFu, v.ulVal);
  EXPECT_EQ(0, ZELVariantFromUInt(nullptr, 1));
}

// A file that cannot be served tells an own-mode page (0x80000013 when it exists, 0x80000010 when
// not), and a page that cannot take it (not ready, or without a handler) its parent's page.
TEST_F(Site, ImportErrorsReachThePageOrItsParent) {
  Entry("app\\bad.js", "ZELPACKAGE");  // a package whose header is cut short
  // The handler is shared by parent and child, and WHO tells which page ran it. It keeps the part
  // of the path after the last backslash and writes the error code in hex, so a record reads like
  // "child gone.js 80000010".
  const std::string handler =
      "function ZELOnImportFileError(o, a) { external.record(WHO + ' ' + a[0].substring(a[0].lastIndexOf('\\\\') "
      "+ 1) + ' ' + a[1].toString(16)); }";
  Entry("app\\parent.htm",
        "<html><head><script>var WHO = 'parent';" + handler + "</script></head><body></body></html>");
  // The missing script sits in the head, after the handler is defined. The handler is thus there
  // when the load fails, but the page is not ready, so the error has to go to the parent.
  Entry("app\\child.htm", "<html><head><script>var WHO = 'child';" + handler +
                              "</script><script src=\"early.js\"></script></head><body></body></html>");
  // Without a handler this page cannot take an error even when it is ready, which is the second
  // way to reach the parent.
  Entry("app\\quiet.htm", "<html><head></head><body></body></html>");
  HWND parentWindow = nullptr, child = nullptr, quiet = nullptr;
  const std::string parentPage = Url("app\\parent.htm"), childPage = Url("app\\child.htm"),
                    quietPage = Url("app\\quiet.htm");
  ZELIBCCreate("p", "p", parentPage.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &parentWindow, {}, {});
  // The parent has to be ready before the child is opened, because the child's early.js error
  // arrives while the child is still loading and needs a page that can take it.
  ASSERT_TRUE(WaitReady(parentWindow));
  ZELContainerPtr parent = ContainerOf(parentWindow);
  ZELIBCCreate("c", "c", childPage.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &child, parent, parent);
  ZELIBCCreate("q", "q", quietPage.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &quiet, parent, parent);
  ASSERT_TRUE(WaitReady(child));
  ASSERT_TRUE(WaitReady(quiet));
  // The relative name is resolved against the page that runs the code, so the new script is looked
  // for next to it. The closing 1 gives the evaluated code a simple result.
  const char kAdd[] = "var s = document.createElement('script'); s.src = '%s'; document.body.appendChild(s); 1";
  char code[256];
  // gone.js does not exist, while bad.js exists but cannot be read as a package, so the two codes
  // differ. The loop order matters, since the records are compared in order.
  for (const char* file : {"gone.js", "bad.js"}) {
    snprintf(code, sizeof code, kAdd, file);
    Eval(ContainerOf(child), code);
  }
  snprintf(code, sizeof code, kAdd, "quiet.js");
  Eval(ContainerOf(quiet), code);
  // Four errors are expected: early.js, gone.js, bad.js and quiet.js. The wait ends as soon as
  // they are there, or after three seconds, and the comparison then shows which one is missing.
  PumpUntil([] { return Records().size() >= 4; }, 3000);
  // early.js failed while the child page was loading: its parent heard of it.
  EXPECT_EQ((std::vector<std::string>{"parent early.js 80000010", "child gone.js 80000010", "child bad.js 80000013",
                                      "parent quiet.js 80000010"}),
            Records());
  // The two pages opened under the parent go first, so the parent outlives the windows that report
  // to it.
  DestroyWindow(quiet);
  DestroyWindow(child);
  DestroyWindow(parentWindow);
}

}  // namespace
