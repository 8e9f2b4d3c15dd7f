#include "browser/zelapp.h"

#include <platform/text.h>

#include <algorithm>
#include <cstring>

#include "base/appstate.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/instance.h"
#include "base/jsarray.h"
#include "base/paths.h"
#include "browser/basecontainer.h"
#include "browser/container.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/settings.h"
#include "package/preparse.h"
#include "package/vfs.h"

namespace {

using Wide = std::u16string;

std::string Ansi(const WCHAR* text) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

Wide FromAnsi(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 1) return {};
  Wide out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

bool StartsWith(const WCHAR* text, const char16_t* prefix) {
  const size_t n = wcslen(prefix);
  return wcslen(text) >= n && _wcsnicmp(text, prefix, n) == 0;
}

bool IsAsciiLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A URL of a scheme of its own ("about:", "javascript:", "mailto:"); one letter before the colon is
// a drive, and "zel:" is ours to expand.
bool HasOtherScheme(const WCHAR* url) {
  size_t n = 0;
  while (url[n] && (IsAsciiLetter(url[n]) || (n && ((url[n] >= u'0' && url[n] <= u'9') || url[n] == u'+' ||
                                                    url[n] == u'-' || url[n] == u'.'))))
    ++n;
  return n > 1 && url[n] == u':' && !StartsWith(url, u"zel:");
}

// The window the browser shows its binding UI in, from the sink's services; null when none.
HWND BindingWindow(IInternetProtocolSink* sink) {
  if (!sink) return nullptr;
  IServiceProvider* services = nullptr;
  if (FAILED(sink->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services))) || !services)
    return nullptr;
  HWND window = nullptr;
  IWindowForBindingUI* ui = nullptr;
  if (SUCCEEDED(services->QueryService(IID_IWindowForBindingUI, IID_IWindowForBindingUI,
                                       reinterpret_cast<void**>(&ui))) &&
      ui) {
    if (FAILED(ui->GetWindow(IID_IAuthenticate, &window))) window = nullptr;
    ui->Release();
  }
  services->Release();
  return window;
}

constexpr DWORD kImportFileFound = 0x80000013;    // the file exists but could not be served
constexpr DWORD kImportFileMissing = 0x80000010;  // no such file

}  // namespace

CZELAPP::~CZELAPP() { HeapFreeExt(text_); }

HRESULT CZELAPP::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol)
    *object = static_cast<IInternetProtocol*>(this);
  else if (riid == IID_IInternetProtocolSink)
    *object = static_cast<IInternetProtocolSink*>(this);
  else if (riid == IID_IInternetProtocolInfo)
    *object = static_cast<IInternetProtocolInfo*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CZELAPP::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CZELAPP::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CZELAPP::Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD flags, HANDLE_PTR) {
  if (flags & PI_PARSE_URL) return S_OK;
  if (!sink) return E_POINTER;
  sink_ = sink;
  sink_->AddRef();
  url_ = url ? Ansi(url) : std::string();
  HeapFreeExt(text_);
  text_ = nullptr;
  length_ = 0;
  position_ = 0;
  if (!ZELCCPreParseData(&text_, &length_, sink, url_.c_str())) {
    // The browser calls Continue on its own thread, where the page can be told.
    PROTOCOLDATA data{PD_FORCE_SWITCH, 0, nullptr, 0};
    sink_->Switch(&data);
    return S_OK;
  }
  for (ULONG status : {BINDSTATUS_CACHECONTROL, BINDSTATUS_FINDINGRESOURCE, BINDSTATUS_CONNECTING,
                       BINDSTATUS_SENDINGREQUEST})
    sink_->ReportProgress(status, url);
  std::string type;
  if (ZELGetContentType(&type, url_.c_str())) {
    std::string lower = type;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (lower.find("charset") == std::string::npos) type += ";charset=utf-8";
    sink_->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, FromAnsi(type).c_str());
  }
  sink_->ReportData(BSCF_DATAFULLYAVAILABLE, length_, length_);
  sink_->ReportResult(S_OK, 0, nullptr);
  return S_OK;
}

HRESULT CZELAPP::Continue(PROTOCOLDATA*) {
  const ZELContainerPtr container = ZELGetBaseContainerPtr(GetBaseContainerWindow(BindingWindow(sink_)));
  if (container.IsSet() && (container->flags & WB_ALLOWSZEL)) {
    JSARRAY arguments;
    JSArrayInit(&arguments);
    JSArrayPushString(&arguments, url_.c_str());
    JSArrayPushUInt(&arguments, FileExistsExt(url_.c_str()) ? kImportFileFound : kImportFileMissing);
    const ZELContainerRef page = ZELPageContainerOf(container);
    DWORD answer = ZELDeliverAPCEx(container->eventWindow, "ZELOnImportFileError", &arguments, nullptr, ZELAPC_ACTION,
                                   nullptr, 0, nullptr, page);
    // A page that cannot take it (not ready, or without a handler) leaves it to the parent's page.
    if (answer == ZELAPC_NOTARGET && container->parent.IsSet())
      answer = ZELDeliverAPCEx(container->parent->eventWindow, "ZELOnImportFileError", &arguments, nullptr,
                               ZELAPC_ACTION, nullptr, 0, nullptr, page);
    JSArrayDestroy(&arguments);
    // A cancel ends the program at once, but never the orderly stop that is already under way.
    if (answer == ZELACTION_CANCEL && ZELApplicationRunning()) ZELCCExitProcess();
  }
  if (sink_) sink_->ReportResult(S_FALSE, 0, nullptr);
  return S_OK;
}

HRESULT CZELAPP::Terminate(DWORD) {
  // The pointer stays: the destructor does not release it again.
  if (sink_) sink_->Release();
  return S_OK;
}

HRESULT CZELAPP::Read(void* buffer, ULONG size, ULONG* read) {
  if (position_ >= length_) {
    if (read) *read = 0;
    return S_FALSE;
  }
  const ULONG count = std::min<ULONG>(size, length_ - position_);
  if (count) std::memcpy(buffer, text_ + position_, count);
  position_ += count;
  if (read) *read = count;
  return S_OK;
}

HRESULT CZELAPP::ParseUrl(LPCWSTR url, PARSEACTION action, DWORD, LPWSTR result, DWORD resultSize,
                          DWORD* resultLength, DWORD) {
  if (action != PARSE_SECURITY_URL || !url || !StartsWith(url, u"zel:")) return INET_E_DEFAULT_ACTION;
  const Wide text = url;
  const size_t at = text.find(u"zel:");
  if (at == Wide::npos) return INET_E_DEFAULT_ACTION;
  const char16_t* prefix;
  if (ZELIsLocalPath(url))
    prefix = u"file:///";
  else if (ZELIsWebURL(url))
    prefix = u"http://";
  else
    return INET_E_DEFAULT_ACTION;
  Wide rest = text.substr(at + 4);
  const size_t prefixLength = wcslen(prefix);
  const DWORD needed = static_cast<DWORD>(prefixLength + rest.size() + 2);
  if (resultSize <= needed) {
    if (resultLength) *resultLength = needed + 2;
    return S_FALSE;
  }
  if (rest.size() >= 4 && _wcsnicmp(rest.c_str(), prefix, 4) == 0) {
    size_t skip = std::min(prefixLength, rest.size());
    while (skip < rest.size() && (rest[skip] == u'/' || rest[skip] == u'\\')) ++skip;
    rest.erase(0, skip);
  }
  const Wide out = Wide(prefix) + rest;
  std::memcpy(result, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  if (resultLength) *resultLength = needed;
  return S_OK;
}

HRESULT CZELAPP::CombineUrl(LPCWSTR base, LPCWSTR relative, DWORD, LPWSTR result, DWORD resultSize,
                            DWORD* resultLength, DWORD) {
  if (!relative || !*relative) return INET_E_DEFAULT_ACTION;
  const Wide baseText = base ? base : u"";
  if (relative[0] == u'#') {
    const DWORD sum = static_cast<DWORD>(baseText.size() + wcslen(relative) + 1);
    if (sum >= resultSize) {
      if (resultLength) *resultLength = sum + 2;
      return S_FALSE;
    }
    const Wide out = baseText + relative;
    std::memcpy(result, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
    if (resultLength) *resultLength = sum;
    return S_OK;
  }
  // The base's folder. Local paths come with either separator ("zel:C:/app/x.htm" is a form the
  // file system hands out), so the last of either ends the folder.
  size_t end = Wide::npos;
  if (ZELIsLocalPath(base))
    end = baseText.find_last_of(u"\\/");
  else if (ZELIsWebURL(base))
    end = baseText.find_last_of(u'/');
  Wide folder = end == Wide::npos ? Wide() : baseText.substr(0, std::min<size_t>(end + 1, 259));
  // A relative path under a "zel:" base stays a "zel:" URL: the expansion keeps the prefix of the
  // path it expands, not the folder's, and without it the engine would ask another scheme.
  std::string path = Ansi(relative);
  // A drive path, share or web address the page wrote without "zel:" is its own, whatever the base.
  const bool plain = !StartsWith(relative, u"zel:") && (IsLocalPath(path.c_str()) || IsWebURL(path.c_str()));
  if (StartsWith(baseText.c_str(), u"zel:")) {
    folder.erase(0, std::min<size_t>(4, folder.size()));
    if (_strnicmp(path.c_str(), "zel:", 4) != 0) path.insert(0, "zel:");
  }
  Wide combined = relative;
  const std::string folderText = Ansi(folder.c_str());
  // A URL of another scheme is never a path under the folder.
  if (!HasOtherScheme(relative) && !plain && ZELExpandPath(&path, folderText.empty() ? nullptr : folderText.c_str()))
    combined = FromAnsi(path);
  const DWORD length = static_cast<DWORD>(combined.size());
  if (length + 1 >= resultSize) {
    if (resultLength) *resultLength = length + 2;
    return S_FALSE;
  }
  std::memcpy(result, combined.c_str(), (combined.size() + 1) * sizeof(WCHAR));
  if (resultLength) *resultLength = length + 1;
  return S_OK;
}

HRESULT CZELAPP::Switch(PROTOCOLDATA* data) { return sink_->Switch(data); }
HRESULT CZELAPP::ReportProgress(ULONG status, LPCWSTR text) { return sink_->ReportProgress(status, text); }
HRESULT CZELAPP::ReportData(DWORD bscf, ULONG progress, ULONG progressMax) {
  return sink_->ReportData(bscf, progress, progressMax);
}
HRESULT CZELAPP::ReportResult(HRESULT result, DWORD error, LPCWSTR text) {
  return sink_->ReportResult(result, error, text);
}

HRESULT CZELAPPFactory::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  *object = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG CZELAPPFactory::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CZELAPPFactory::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CZELAPPFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* protocol = new CZELAPP;
  const HRESULT hr = protocol->QueryInterface(riid, object);
  protocol->Release();
  return hr;
}

BOOL ZELCCInitializeMSHTML() {
  OleInitialize(nullptr);
  ZELDetectBrowser();
  IInternetSession* session = nullptr;
  if (FAILED(CoInternetGetSession(0, &session, 0)) || !session) return FALSE;
  auto* factory = new CZELAPPFactory;
  const HRESULT hr = session->RegisterNameSpace(factory, CLSID_NULL, u"zel", 0, nullptr, 0);
  factory->Release();  // the session keeps its own reference for the rest of the run
  session->Release();
  if (FAILED(hr)) return FALSE;
  ZELFinishBrowserInitialization();
  return TRUE;
}
