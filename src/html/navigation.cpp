// Navigation of the web browser object: page binds through URL monikers, the commit of a page
// into its window (host information, zone, window.external), frames, same-document navigation,
// new windows, forms, cookies and the hooks a page's window gets.
#include <platform/process.h>
#include <platform/text.h>
#include <platform/urlmon.h>
#include <platform/windowing.h>
#include <platform/wininet.h>

#include <cstring>
#include <functional>
#include <map>

#include "html/browser_internal.h"
#include "html/document.h"
#include "html/dom.h"
#include "html/events.h"
#include "html/form_controls.h"
#include "html/parser.h"
#include "html/script.h"

namespace html {

namespace {

// Work to run from this thread's message loop, not inside the call that asked for it.
thread_local std::map<UINT_PTR, std::function<void()>> t_deferred;

// Timer callback that Defer registers. The timer is killed first, since a timer would otherwise
// keep firing, and each piece of work is meant to run once.
void CALLBACK DeferredProc(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto found = t_deferred.find(id);
  if (found == t_deferred.end()) return;
  // The work is moved out and its entry erased before it runs, so it may call Defer itself or pump
  // messages without touching an entry that is still in use.
  auto work = std::move(found->second);
  t_deferred.erase(found);
  work();
}

// A zero-delay thread timer runs the work once the thread is back in a message loop. With no
// window given, SetTimer ignores the id passed in and returns a new one, which becomes the key in
// t_deferred. The map is thread-local, as is the timer, so no lock is needed.
void Defer(std::function<void()> work) {
  const UINT_PTR id = SetTimer(nullptr, 0, 0, DeferredProc);
  if (id) t_deferred[id] = std::move(work);
}

// The text of a page's bytes: by byte-order mark, the type's charset, a <meta> charset, else
// UTF-8 when the bytes are UTF-8 and Windows-1252 when not.
Text Decode(const std::string& bytes, const Text& type) {
  // Joins byte pairs into UTF-16 units, starting after the byte-order mark if there is one. Bytes
  // 41 00 give U+0041 when little and U+4100 when not. An odd byte at the end is dropped by the i
  // + 1 bound.
  auto utf16 = [&](size_t from, bool little) {
    Text out;
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      out += static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
    }
    return out;
  };
  // Converts in two passes, the first with no buffer to learn the length. Empty input is answered
  // early because MultiByteToWideChar fails on a length of zero.
  auto codePage = [&](UINT page) {
    if (bytes.empty()) return Text();
    const int n = MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    Text out(n > 0 ? static_cast<size_t>(n) : 0, u'\0');
    if (n > 0) MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
  };
  // The marks are tested before any declared charset, so a page that starts with one is read by it
  // even if its type says otherwise. The mark itself is skipped and does not reach the parser.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return FromUtf8(std::string_view(bytes).substr(3));
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return utf16(2, true);
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return utf16(2, false);
  std::string charset;
  const std::string lowered = ToUtf8(LowerAscii(type));
  size_t at = lowered.find("charset=");
  if (at != std::string::npos) {
    charset = lowered.substr(at + 8);
  } else {
    // The declaration is looked for in the first 2048 bytes only, and in lower case, so that tag
    // and charset names match however they are written.
    const std::string head = LowerAscii(std::string_view(bytes).substr(0, 2048));
    for (size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
      const size_t end = head.find('>', meta);
      const size_t c = head.find("charset=", meta);
      // The charset must lie inside this tag, before its closing bracket; one found further on
      // belongs to later markup. If the tag has no end within the head, up to 40 characters are
      // taken and trimmed below.
      if (c != std::string::npos && (end == std::string::npos || c < end)) {
        charset = head.substr(c + 8, end == std::string::npos ? 40 : end - c - 8);
        break;
      }
    }
  }
  while (!charset.empty() && (charset[0] == '"' || charset[0] == '\'' || charset[0] == ' ')) charset.erase(0, 1);
  // Cuts the name at the first delimiter. From a type of "text/html; charset=utf-8; x=1" the text
  // after "charset=" is "utf-8; x=1", which becomes "utf-8"; a quoted name has lost its opening
  // quote above and ends at the closing one.
  charset = charset.substr(0, charset.find_first_of("\"'; >/"));
  if (charset == "utf-16" || charset == "utf-16le" || charset == "unicode") return utf16(0, true);
  if (charset == "utf-16be") return utf16(0, false);
  if (charset == "iso-8859-1" || charset == "windows-1252" || charset == "latin1" || charset == "us-ascii")
    return codePage(1252);
  if (charset == "utf-8") return FromUtf8(bytes);
  // Reached with no charset or one not matched above. MB_ERR_INVALID_CHARS makes the call return 0
  // on a malformed sequence, so it serves as a test for UTF-8. It returns 0 for empty input too,
  // hence the separate check for that.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             0) > 0 || bytes.empty()
             ? FromUtf8(bytes)
             : codePage(1252);
}

// Makes text fit for element content and for double-quoted attributes; Commit and ShowErrorPage
// put URLs and plain text into generated pages with it. Single quotes are left alone, so the
// result must not go into a single-quoted attribute.
Text EscapeHtml(const Text& text) {
  Text out;
  for (char16_t c : text) {
    if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else if (c == u'&') out += u"&amp;";
    else if (c == u'"') out += u"&quot;";
    else out += c;
  }
  return out;
}

// "scheme://host:port" of a web URL, "scheme:" of others, empty for about:blank (which takes
// the origin of what made it).
Text OriginOf(const Text& url) {
  // Lower-casing the whole URL first lets origins be compared as plain strings, since scheme and
  // host do not depend on case.
  const Text lower = LowerAscii(url);
  if (lower.rfind(u"about:", 0) == 0) return Text();
  const size_t colon = lower.find(u':');
  if (colon == Text::npos) return Text();
  const Text scheme = lower.substr(0, colon);
  if ((scheme == u"http" || scheme == u"https") && lower.compare(colon + 1, 2, u"//") == 0) {
    const size_t end = lower.find_first_of(u"/?#", colon + 3);
    Text host = lower.substr(colon + 3, end == Text::npos ? Text::npos : end - colon - 3);
    // Drops user information before the host, then spells out the default port so that a URL with
    // the port and one without give the same origin. For https, a host part of "u@h" becomes
    // "h:443".
    const size_t at = host.rfind(u'@');
    if (at != Text::npos) host = host.substr(at + 1);
    if (host.find(u':') == Text::npos) host += scheme == u"https" ? u":443" : u":80";
    return scheme + u"://" + host;
  }
  return scheme + u":";
}

// Whether two URLs name one document (they differ at most in the fragment), `to` with one.
bool SameDocumentTarget(const Text& from, const Text& to) {
  // A target without a fragment is not a same-document move, even if the rest is equal: from
  // "p#a", "p#b" matches but "p" does not and is loaded again.
  const size_t hash = to.find(u'#');
  if (hash == Text::npos) return false;
  return from.substr(0, from.find(u'#')) == to.substr(0, hash);
}

// Used for script URLs. The escapes are decoded as bytes and read as UTF-8 at the end, so a
// character spread over several escapes comes out whole: "%C3%A9" gives one letter. A percent sign
// without two hex digits after it is kept as it stands.
Text PercentDecode(const Text& text) {
  std::string bytes = ToUtf8(text), out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(std::stoi(bytes.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return FromUtf8(out);
}

// Encodes a name or value as application/x-www-form-urlencoded, byte by byte over its UTF-8 form:
// "a b&c" becomes "a+b%26c". The result is plain ASCII, which lets SubmitForm put it into a URL or
// a request body alike.
std::string FormEncode(const Text& text) {
  std::string out;
  for (unsigned char c : ToUtf8(text)) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Four characters hold the percent sign, two digits and the terminator; c is unsigned, so
      // the number cannot take more than two digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// What a form hands over: the controls' pairs and what behaviors add.
class SubmitData final : public IHTMLSubmitData {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLSubmitData) {
      *object = static_cast<IHTMLSubmitData*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  // The IDispatch part is a stub: there is no type information and no name can be looked up or
  // invoked. Callers have to use the IHTMLSubmitData methods directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE appendNameValuePair(BSTR name, BSTR value) override {
    pairs.emplace_back(BstrText(name), BstrText(value));
    return S_OK;
  }
  // A file pair is kept as a name and the file's name; the file is not opened, and the pair is
  // encoded like any other.
  HRESULT STDMETHODCALLTYPE appendNameFilePair(BSTR name, BSTR fileName) override {
    pairs.emplace_back(BstrText(name), BstrText(fileName));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE appendItemSeparator() override { return S_OK; }

  // In the order they were added: SubmitForm puts in the controls' values first, then behaviors
  // append theirs through the interface.
  std::vector<std::pair<Text, Text>> pairs;

 private:
  // Starts at one, so the creator owns a reference and must take it over with Ref::Adopt; a plain
  // Ref would add a second and leak the object.
  std::atomic<ULONG> refs_{1};
};

// Reads a property through the object's own dispatch, as script would, so computed values such as
// a control's current value are seen. A failed read gives empty text.
Text Property(DispatchObject* object, const char* name) {
  ScopedVariant v;
  if (FAILED(object->VtCall(MemberDispid(std::string_view(name)), DISPATCH_PROPERTYGET, nullptr, 0, &v.v)))
    return Text();
  return ArgText(v.v);
}

// Binds `url` to storage with `callback` (its bind information says whether it waits).
HRESULT BindToStorage(const Text& url, IBindStatusCallback* callback) {
  Ref<IMoniker> moniker;
  Ref<IBindCtx> bc;
  HRESULT hr = CreateURLMonikerEx(nullptr, url.c_str(), moniker.Out(), URL_MK_UNIFORM);
  if (SUCCEEDED(hr)) hr = CreateAsyncBindCtx(0, callback, nullptr, bc.Out());
  Ref<IStream> stream;
  if (SUCCEEDED(hr)) hr = moniker->BindToStorage(bc.get(), nullptr, IID_IStream, reinterpret_cast<void**>(stream.Out()));
  return hr;
}

}  // namespace

// The bind status callback of a page, or of a resource of one (synchronous).
class NavigationCallback final : public IBindStatusCallback,
                                 public IHttpNegotiate,
                                 public IServiceProvider,
                                 public IWindowForBindingUI {
 public:
  // Takes the browser's shared self_ cell, not a pointer to the browser, since a bind can outlive
  // it. The destructor of WebBrowser clears the cell and browser() then gives null.
  NavigationCallback(WebBrowser* browser, WebBrowser::Request request, bool async)
      : browser_(browser->self_), request_(std::move(request)), async_(async), url_(request_.url) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) *object = static_cast<IBindStatusCallback*>(this);
    else if (riid == IID_IHttpNegotiate) *object = static_cast<IHttpNegotiate*>(this);
    else if (riid == IID_IServiceProvider) *object = static_cast<IServiceProvider*>(this);
    else if (riid == IID_IWindowForBindingUI) *object = static_cast<IWindowForBindingUI*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

  // The binding is kept from here until OnStopBinding, for Abort and for asking the HTTP status.
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding* binding) override {
    binding_ = binding;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return E_NOTIMPL; }
  // Besides progress, this gathers what BindEnded needs later: the MIME type, where a verified
  // type replaces an earlier one, and the address after redirects, of which the last one told
  // wins.
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG status, LPCWSTR text) override {
    if ((status == BINDSTATUS_MIMETYPEAVAILABLE || status == BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE) && text)
      type_ = text;
    if (status == BINDSTATUS_REDIRECTING && text) url_ = text;
    // Progress goes to the host for page binds only. A synchronous resource has async_ false and a
    // fetched one has finished_ set, so neither moves the host's progress display.
    if (async_ && !finished_ && status == BINDSTATUS_DOWNLOADINGDATA)
      if (WebBrowser* b = browser()) b->FireProgress(static_cast<LONG>(progress), static_cast<LONG>(progressMax));
    return S_OK;
  }
  // The end of the bind goes one of three ways: to finished_ for a fetched resource, to the
  // browser's BindEnded for a page, or nowhere for a synchronous bind, whose caller reads the
  // stored results once BindToStorage returns.
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override {
    // The HTTP status, while the protocol can still tell it.
    if (binding_) {
      Ref<IWinInetHttpInfo> info;
      binding_->QueryInterface(IID_IWinInetHttpInfo, reinterpret_cast<void**>(info.Out()));
      DWORD code = 0, size = sizeof code;
      if (info && info->QueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr, nullptr) == S_OK)
        status_ = code;
    }
    result_ = result;
    done_ = true;
    binding_ = Ref<IBinding>();
    if (finished_) {
      // The callee may drop the last outside reference to this object, so one is held until the
      // call is over. The function is moved out and cleared first, which keeps it from being
      // called twice.
      Ref<NavigationCallback> hold(this);
      auto finished = std::move(finished_);
      finished_ = nullptr;
      finished(result, status_, bytes_);
      return S_OK;
    }
    if (async_) {
      // BindEnded takes the browser's reference to this callback out of pending_, and the
      // arguments passed are this object's own members, so it has to stay alive throughout the
      // call.
      Ref<NavigationCallback> hold(this);
      if (WebBrowser* b = browser()) b->BindEnded(this, result, status_, bytes_, type_, url_);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindf, BINDINFO* info) override {
    // The caller sets cbSize to tell which size of BINDINFO it knows. It is saved, the structure
    // is cleared to that size and no further, and the size is put back.
    if (!bindf || !info || !info->cbSize) return E_INVALIDARG;
    *bindf = BINDF_ASYNCSTORAGE | BINDF_PULLDATA | BINDF_NOWRITECACHE | BINDF_NO_UI | (async_ ? BINDF_ASYNCHRONOUS : 0);
    // A refresh has to reach the server, so cached copies are bypassed here and intermediate
    // caches are asked to do the same.
    if (request_.refresh) *bindf |= BINDF_GETNEWESTVERSION | BINDF_RESYNCHRONIZE | BINDF_PRAGMA_NO_CACHE;
    const ULONG size = info->cbSize;
    std::memset(info, 0, size);
    info->cbSize = size;
    if (!request_.postData.empty()) {
      info->dwBindVerb = BINDVERB_POST;
      // With GMEM_FIXED the handle is the memory's address, so the body can be copied in without
      // locking. No pUnkForRelease is set after the clearing above, which makes the receiver free
      // the block when it releases the medium.
      HGLOBAL data = GlobalAlloc(GMEM_FIXED, request_.postData.size());
      if (data) std::memcpy(data, request_.postData.data(), request_.postData.size());
      info->stgmedData.tymed = TYMED_HGLOBAL;
      info->stgmedData.hGlobal = data;
      info->cbstgmedData = static_cast<DWORD>(request_.postData.size());
    } else {
      info->dwBindVerb = BINDVERB_GET;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override {
    // With BINDF_PULLDATA the data has to be read here for the download to go on. The loop ends
    // when the stream has nothing more for now or is at its end; later notifications append to the
    // same bytes_.
    if (!medium || medium->tymed != TYMED_ISTREAM || !medium->pstm) return S_OK;
    char buffer[65536];
    ULONG got = 0;
    while (medium->pstm->Read(buffer, sizeof buffer, &got) == S_OK && got) bytes_.append(buffer, got);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

  // IHttpNegotiate: the navigation's own headers (and a form's type) go with the request.
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override {
    if (!additional) return E_POINTER;
    *additional = nullptr;
    // The added headers must end with a line break, or the next header would run into them: "X: 1"
    // is sent as "X: 1" plus CR LF. With none to add, the out pointer stays null.
    Text headers = request_.headers;
    if (!headers.empty() && headers.size() >= 2 && headers.substr(headers.size() - 2) != u"\r\n") headers += u"\r\n";
    if (headers.empty()) return S_OK;
    *additional = static_cast<LPWSTR>(CoTaskMemAlloc((headers.size() + 1) * sizeof(WCHAR)));
    // The string is allocated with CoTaskMemAlloc because the caller frees it with the COM
    // allocator; the size counts the terminator.
    if (*additional) std::memcpy(*additional, headers.c_str(), (headers.size() + 1) * sizeof(WCHAR));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD, LPCWSTR, LPCWSTR, LPWSTR* additional) override {
    if (additional) *additional = nullptr;
    return S_OK;
  }

  // IServiceProvider: the window for the protocol's user interface, else the host's services
  // (IAuthenticate, IHttpNegotiate of its own ...).
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // These two are answered by this object even if the host offers them, so the request's own
    // headers and the browser's window are used. Other services are asked of the site, and once
    // the browser is gone there is none to ask.
    if (service == IID_IWindowForBindingUI || service == IID_IHttpNegotiate) return QueryInterface(riid, object);
    WebBrowser* b = browser();
    Ref<IServiceProvider> provider;
    if (b && b->site() &&
        SUCCEEDED(b->site()->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(provider.Out()))) && provider)
      return provider->QueryService(service, riid, object);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetWindow(REFGUID, HWND* window) override {
    if (!window) return E_POINTER;
    WebBrowser* b = browser();
    *window = b ? b->serverWindow() : nullptr;
    return S_OK;
  }

  void Abort() {
    // A local reference keeps the binding alive during the call, since Abort can lead to
    // OnStopBinding, which clears binding_. After the bind has ended there is nothing to abort and
    // this does nothing.
    Ref<IBinding> binding = binding_;
    if (binding) binding->Abort();
  }
  // A resource's bind (not a page's): told here when it ends, with its HTTP status.
  void OnFinished(std::function<void(HRESULT, DWORD, const std::string&)> finished) { finished_ = std::move(finished); }
  const WebBrowser::Request& request() const { return request_; }
  HRESULT result() const { return result_; }
  bool done() const { return done_; }
  DWORD status() const { return status_; }
  const std::string& bytes() const { return bytes_; }
  const Text& type() const { return type_; }

 private:
  WebBrowser* browser() const { return *browser_; }
  std::atomic<ULONG> refs_{1};
  // Shared cell that holds the browser's address, or null after its destruction; go through
  // browser() and test the result each time.
  std::shared_ptr<WebBrowser*> browser_;
  WebBrowser::Request request_;
  // True for pages and for FetchResource, false for LoadResource. It decides whether the bind
  // waits and whether an end without finished_ is told to BindEnded.
  bool async_;
  // url_ starts as the requested address and follows redirects; type_ stays empty if no type is
  // told.
  Text url_, type_;
  std::string bytes_;
  Ref<IBinding> binding_;
  HRESULT result_ = S_OK;
  DWORD status_ = 0;
  // Set once the bind has ended, with success or not. FetchResource uses it to see whether a
  // failed start was already told through finished_.
  bool done_ = false;
  std::function<void(HRESULT, DWORD, const std::string&)> finished_;
};

// (Here rather than in browser.cpp: the pending page bind is a NavigationCallback.)
WebBrowser::~WebBrowser() {
  *self_ = nullptr;
  // The self_ cell is cleared by now, so hooks and bind callbacks set off by closing things find
  // no browser and do not call into a half-destroyed object.
  Teardown();
  for (auto& [key, value] : properties_) VariantClear(&value);
  if (events_) {
    events_->Detach();
    events_->Release();
  }
}

// Lets go of the page and the windows without telling the host (the object is closing).
void WebBrowser::Teardown() {
  if (pending_) {
    // pending_ is emptied before Abort, so the stop notification no longer matches it and
    // BindEnded ignores it.
    Ref<IBindStatusCallback> old = std::move(pending_);
    static_cast<NavigationCallback*>(old.get())->Abort();
  }
  // The map is moved out before its browsers are released, because closing a frame's window can
  // come back through the unload hook, which erases from frames_.
  auto frames = std::move(frames_);
  frames.clear();
  // A frame's window belongs to the page that holds it, so a frame's browser just lets go of it;
  // the top browser closes its own.
  if (window_ && !top_) window_->Close();
  window_ = Ref<Window>();
  zones_.clear();
  behaviors_.reset();
  DestroyWindows();
}

// Zones of all windows, frames included, are kept in the top browser's map. A window that Prepare
// has not recorded counts as Internet, the cautious answer.
DWORD WebBrowser::ZoneOf(Window* window) const {
  const WebBrowser* t = top_ ? top_ : this;
  auto found = t->zones_.find(window);
  return found == t->zones_.end() ? URLZONE_INTERNET : found->second;
}

// Routes a request to the right browser, asks the host, then starts an asynchronous bind; the page
// itself arrives later through BindEnded and Commit. S_OK therefore also covers a navigation the
// host cancelled or one handed to another window.
HRESULT WebBrowser::StartNavigation(Request request) {
  if (closed_) return E_UNEXPECTED;
  // The events fired below run host code that may release its last reference to this browser.
  Ref<WebBrowser> hold(this);
  // Script URLs run in the page.
  if (platform::StartsWithNoCase(request.url, u"javascript:")) {
    // The 11 characters of "javascript:" are cut off and the rest is decoded and run. A string
    // result becomes the new page under the current URL; any other result leaves the page as it
    // is. No navigation events are fired on this path.
    if (!window_) return S_OK;
    ScopedVariant result;
    window_->ExecScript(PercentDecode(request.url.substr(11)), u"JScript", &result.v);
    if (result.v.vt == VT_BSTR && !window_->closed()) window_->Load(BstrText(result.v.bstrVal), url_);
    return S_OK;
  }
  // Where it goes.
  const Text target = LowerAscii(request.target);
  // Tested first, so the new-window flag wins over whatever target the request names.
  if (target == u"_blank" || (request.flags & navOpenInNewWindow)) {
    OpenWindow(request.url, request.target, Text());
    return S_OK;
  }
  if (target == u"_top" || (target == u"_parent" && top_)) {
    // The target is cleared before the request is passed on; otherwise the receiving browser would
    // route it again by the same name.
    request.target.clear();
    return top()->StartNavigation(std::move(request));
  }
  if (!target.empty() && target != u"_self") {
    // Frames are looked up from the top, so any page in the window can name any of its frames. The
    // name is passed as written, not lowered, because FindFrame compares exactly. An unknown name
    // opens a new window.
    if (WebBrowser* frame = top()->FindFrame(request.target)) {
      request.target.clear();
      return frame->StartNavigation(std::move(request));
    }
    OpenWindow(request.url, request.target, Text());
    return S_OK;
  }
  // Relative addresses need a page to resolve against. This has to come before the same-document
  // test, which compares full URLs: a bare "#a" would not match otherwise.
  if (window_ && window_->document() && url_ != Text()) request.url = window_->document()->ResolveUrl(request.url);
  // A refresh or a post to the same address with a fragment still has to go to the server, so both
  // are kept out of the shortcut.
  if (!request.refresh && request.postData.empty() && window_ && !url_.empty() &&
      SameDocumentTarget(url_, request.url)) {
    SameDocument(request);
    return S_OK;
  }
  // A refresh is not put to the host for cancelling. The check of closed_ after it is needed
  // because the handler may close the browser.
  if (!request.refresh && !FireBeforeNavigate2(request)) return S_OK;
  if (closed_) return S_OK;
  // A navigation in progress gives way.
  if (pending_) {
    // As in Teardown, pending_ is emptied first, so the end of the old bind is not taken for the
    // end of the new navigation.
    Ref<IBindStatusCallback> old = std::move(pending_);
    static_cast<NavigationCallback*>(old.get())->Abort();
  }
  pendingUrl_ = request.url;
  busy_ = true;
  readyState_ = READYSTATE_LOADING;
  FireSimple(DISPID_DOWNLOADBEGIN);
  Ref<NavigationCallback> callback = Ref<NavigationCallback>::Adopt(new NavigationCallback(this, request, true));
  // Set before the bind starts, because notifications can arrive inside BindToStorage, and
  // BindEnded accepts only the callback that is in pending_.
  pending_ = Ref<IBindStatusCallback>(callback.get());
  HRESULT hr = BindToStorage(request.url, callback.get());
  if (FAILED(hr)) {
    // A bind that could not even start (no protocol for the scheme) is the caller's answer; its
    // end is still told from the message loop, as every other end of a bind, so the host hears
    // NavigateError as for a navigation that fails later.
    std::shared_ptr<WebBrowser*> self = self_;
    // The closure keeps the callback alive and reaches the browser through its cell. If the bind
    // has already told its end, or another navigation has begun by then, pending_ no longer
    // matches and BindEnded returns without a second report.
    Defer([self, callback, hr, url = request.url] {
      if (*self) (*self)->BindEnded(callback.get(), hr, 0, std::string(), Text(), url);
    });
    return hr;
  }
  return S_OK;
}

void WebBrowser::BindEnded(NavigationCallback* callback, HRESULT result, DWORD status, const std::string& bytes,
                           const Text& type, const Text& finalUrl) {
  // Ends of aborted or replaced binds stop here.
  if (static_cast<IBindStatusCallback*>(callback) != pending_.get()) return;
  Ref<WebBrowser> hold(this);
  // Taken out before any event fires, so EndNavigation sees no bind in progress unless a handler
  // has started a new one. The local reference keeps the callback, and with it bytes and type,
  // alive to the end.
  Ref<IBindStatusCallback> done = std::move(pending_);
  const Request request = callback->request();
  if (FAILED(result)) {
    // The host hears the HTTP status if there is one, such as 404, and the bind's HRESULT
    // otherwise.
    const LONG code = status ? static_cast<LONG>(status) : result;
    BrowserLog("navigation to " + ToUtf8(request.url) + " failed (" + std::to_string(code) + ")");
    // A true answer means the host deals with the error itself, so the present page stays and no
    // error page is shown.
    if (FireNavigateError(request.url, code) || closed_) {
      EndNavigation();
      return;
    }
    ShowErrorPage(request.url, bytes, type, request);
    return;
  }
  Commit(finalUrl.empty() ? request.url : finalUrl, bytes, type, request);
}

HRESULT WebBrowser::Stop() {
  Ref<WebBrowser> hold(this);
  // Works on a copy that holds references, since stopping a frame fires events whose handlers may
  // change frames_. Frames are registered with the top browser, so calling this on a frame stops
  // that frame alone.
  std::vector<Ref<WebBrowser>> frames;
  for (auto& [window, frame] : frames_) frames.push_back(frame);
  for (auto& frame : frames) frame->Stop();
  if (pending_) {
    Ref<IBindStatusCallback> old = std::move(pending_);
    static_cast<NavigationCallback*>(old.get())->Abort();
    EndNavigation();
  }
  return S_OK;
}

void WebBrowser::EndNavigation() {
  // A handler of this event may start another navigation. pending_ is therefore tested after it,
  // and the busy state is left to the new bind if there is one.
  FireSimple(DISPID_DOWNLOADCOMPLETE);
  if (!pending_) {
    busy_ = false;
    readyState_ = window_ ? READYSTATE_COMPLETE : READYSTATE_UNINITIALIZED;
    FireProgress(-1, 0);
  }
}

void WebBrowser::ShowErrorPage(const Text& url, const std::string& body, const Text& type, const Request& request) {
  // The server's own answer when it sent a page, else a short one of ours.
  if (!body.empty() && LowerAscii(type).find(u"html") != Text::npos) {
    Commit(url, body, type, request);
    return;
  }
  const std::string page =
      "<html><head><title>The page cannot be displayed</title></head><body><h1>The page cannot be displayed</h1><p>" +
      ToUtf8(EscapeHtml(url)) + "</p></body></html>";
  Commit(url, page, u"text/html", request);
}

// Creates the window on first use, with site and hooks in place before anything is loaded in it.
// Later pages of this browser load into the same window; a frame's browser gets its window from
// LoadFrame.
Window* WebBrowser::EnsureWindow() {
  if (!window_) {
    window_ = Window::Create(top()->server_);
    window_->SetSite(site());
    window_->SetHooks(HooksFor());
  }
  return window_.get();
}

// Sets up the window for the page about to load and must run before Window::Load, so that scripts
// which run during the load find their zone, window.external and origin in place. The zone is
// settled before the external object because that depends on it.
void WebBrowser::Prepare(Window* window, const Text& url) {
  WebBrowser* t = top();
  // What the host says of its pages.
  if (t->uiHandler_) {
    DOCHOSTUIINFO info{};
    info.cbSize = sizeof info;
    if (SUCCEEDED(t->uiHandler_->GetHostInfo(&info))) {
      t->hostFlags_ = info.dwFlags;
      window->SetHostStyleSheet(info.pchHostCss ? ToUtf8(Text(info.pchHostCss)) : std::string());
    }
    // GetHostInfo hands over strings the caller has to free. This is done whether the call
    // succeeded or not; info starts zeroed and CoTaskMemFree accepts null.
    CoTaskMemFree(info.pchHostCss);
    CoTaskMemFree(info.pchHostNS);
  }
  // The zone: the host's security manager first, the default one otherwise.
  DWORD zone = URLZONE_INTERNET;
  HRESULT hr = E_FAIL;
  if (Ref<IInternetSecurityManager> manager =
          SiteService<IInternetSecurityManager>(site(), SID_SInternetSecurityManager, IID_IInternetSecurityManager))
    hr = manager->MapUrlToZone(url.c_str(), &zone, 0);
  // Any answer but S_OK, including a host that defers to the default, leads to the system's own
  // manager. If that cannot be created, zone keeps what it holds, which is Internet when no host
  // manager was asked.
  if (hr != S_OK) {
    Ref<IInternetSecurityManager> manager;
    if (SUCCEEDED(CoInternetCreateSecurityManager(nullptr, manager.Out(), 0))) manager->MapUrlToZone(url.c_str(), &zone, 0);
  }
  // about:blank is of the zone of what holds it.
  if (platform::StartsWithNoCase(url, u"about:") && top_ && frameElement_ && frameElement_->document() &&
      frameElement_->document()->window())
    zone = ZoneOf(frameElement_->document()->window());
  // Recorded with the top browser, where ZoneOf looks. A page's entry is written before the page
  // loads, so frames created during its parse can already take over its zone.
  t->zones_[window] = zone;
  // window.external only for pages outside the Internet zone: such pages never reach the host.
  Ref<IDispatch> external;
  // Zone numbers 0 to 2 pass this test; Internet is 3 and Restricted sites 4. For those, external
  // stays null, and setting it also removes the object an earlier page in this window may have
  // had.
  if (zone < URLZONE_INTERNET && t->uiHandler_) t->uiHandler_->GetExternal(external.Out());
  window->SetExternal(external.get());
  Text origin = OriginOf(url);
  // OriginOf gives nothing for about: addresses, so a frame showing one takes the origin of the
  // page that holds it. At the top there is no such page and the origin stays empty.
  if (origin.empty() && frameElement_ && frameElement_->document() && frameElement_->document()->window())
    origin = frameElement_->document()->window()->securityOrigin();
  window->SetSecurityOrigin(origin);
}

WindowHooks WebBrowser::HooksFor() {
  // Each hook that needs the browser captures this cell, since a window can outlive it. A new hook
  // must do the same and test the cell before use; capturing "this" would leave a dangling
  // pointer.
  std::shared_ptr<WebBrowser*> self = self_;
  WindowHooks hooks;
  hooks.navigate = [self](const Text& url, const Text& target) -> HRESULT {
    if (!*self || (*self)->closed_) return E_UNEXPECTED;
    Request request;
    request.url = url;
    request.target = target;
    // A page that sets its location to an address that cannot load gets no script error: it hears
    // of the failure through the navigation events, as of one that fails later.
    (*self)->StartNavigation(std::move(request));
    return S_OK;
  };
  hooks.frameObject = [self](Window* frame, REFIID riid, void** object) -> HRESULT {
    if (!*self) return E_NOINTERFACE;
    // The map of frames is the top browser's, so this also answers for a frame asked about by a
    // page that is itself in a frame.
    WebBrowser* t = (*self)->top();
    auto it = t->frames_.find(frame);
    return it == t->frames_.end() ? E_NOINTERFACE : it->second->QueryInterface(riid, object);
  };
  hooks.open = [self](const Text& url, const Text& name, const Text& features) -> Ref<IDispatch> {
    return *self ? (*self)->OpenWindow(url, name, features) : Ref<IDispatch>();
  };
  hooks.close = [self] {
    if (*self && !(*self)->FireWindowClosing((*self)->top_ != nullptr))
      BrowserLog("window.close: the host kept the window");
  };
  hooks.loadFrame = [self](Element* element, Window* frame, const Text& url) {
    if (*self) (*self)->LoadFrame(element, frame, url);
  };
  hooks.addBehavior = [self](Element* element, const Text& url) {
    WebBrowser* b = *self;
    // Behaviors are attached by the top browser on behalf of all frames; LoadFrame drops the
    // frame's own set. Without one, an empty attachment is returned.
    return b && b->top()->behaviors_ ? b->top()->behaviors_->Attach(element, url) : BehaviorAttachment();
  };
  hooks.removeBehavior = [self](Element* element, LONG cookie) {
    WebBrowser* b = *self;
    return b && b->top()->behaviors_ && b->top()->behaviors_->Remove(element, cookie);
  };
  hooks.documentReady = [self](Window* window) {
    WebBrowser* b = *self;
    if (b && b->top()->behaviors_) b->top()->behaviors_->DocumentReady(window);
    if (b && b->top()->pageView_ && b->top()->window_.get() == window) b->top()->pageView_->SetWindow(window);
  };
  hooks.unload = [self](Window* window) {
    WebBrowser* b = *self;
    if (!b) return;
    WebBrowser* t = b->top();
    if (t->behaviors_) t->behaviors_->Unload(window);
    // A frame that goes for good takes its browser with it.
    if (window->closed() && b->top_) {
      // Erasing from frames_ may release the last reference to the very browser this hook runs
      // for, so one is held until the hook is done. An unload that merely makes room for the next
      // page does not get here, as the window is not closed then.
      Ref<WebBrowser> frame = b;
      t->frames_.erase(window);
      t->zones_.erase(window);
    }
  };
  hooks.submit = [self](Element* form) {
    if (*self) (*self)->SubmitForm(form);
  };
  hooks.getCookie = [](const Text& url) {
    DWORD size = 0;
    // The first call, with no buffer, asks for the size. The final size is treated as counting the
    // terminator, which is cut off. No cookies and a failed call both give empty text.
    if (!InternetGetCookieExW(url.c_str(), nullptr, nullptr, &size, 0, nullptr) || !size) return Text();
    Text text(size, u'\0');
    if (!InternetGetCookieExW(url.c_str(), nullptr, text.data(), &size, 0, nullptr)) return Text();
    text.resize(size ? size - 1 : 0);
    return text;
  };
  hooks.setCookie = [](const Text& url, const Text& cookie) {
    InternetSetCookieExW(url.c_str(), nullptr, cookie.c_str(), 0, 0);
  };
  hooks.fetch = [self](const Text& url, std::function<void(HRESULT, std::string)> done) {
    if (*self) (*self)->FetchResource(url, std::move(done));
    else done(E_UNEXPECTED, std::string());
  };
  hooks.loaded = [self](Window* window) {
    if (*self) (*self)->PageLoaded(window);
  };
  hooks.allowFocus = [self] {
    WebBrowser* b = *self;
    if (!b) return true;
    Ref<IProtectFocus> guard = SiteService<IProtectFocus>(b->site(), IID_IProtectFocus, IID_IProtectFocus);
    // Focus is allowed unless the host offers IProtectFocus and that answers no; a missing service
    // or a failed call counts as yes.
    BOOL allow = TRUE;
    if (guard && SUCCEEDED(guard->AllowFocusChange(&allow))) return allow != FALSE;
    return true;
  };
  return hooks;
}

// Puts a finished download into the window: choose the page's text by MIME type, prepare the
// window, tell the host, load, then end the navigation or wait for images. Content that is not
// shown as a page is offered as a download instead.
void WebBrowser::Commit(const Text& url, const std::string& bytes, const Text& type, const Request& request) {
  Ref<WebBrowser> hold(this);
  const Text mime = LowerAscii(type.substr(0, type.find(u';')));
  Text page;
  // Text given with the request, as for srcdoc, is already decoded and used as it is; bytes and
  // type are not looked at.
  if (request.page) {
    page = *request.page;
  } else if (mime.empty() || mime == u"text/html" || mime == u"application/xhtml+xml" || mime == u"text/x-component") {
    // A missing type is treated as HTML. The type passed to Decode is the full one, since mime has
    // lost the charset parameter.
    page = Decode(bytes, type);
  } else if (mime.rfind(u"text/", 0) == 0 || mime == u"application/javascript" || mime == u"application/json") {
    // Shown as preformatted text; escaping keeps markup in the file from being parsed as part of
    // the page.
    page = u"<html><body><pre>" + EscapeHtml(Decode(bytes, type)) + u"</pre></body></html>";
  } else if (mime.rfind(u"image/", 0) == 0) {
    page = u"<html><body><img src=\"" + EscapeHtml(url) + u"\"></body></html>";
  } else {
    // Not a document: a download, the host's to take.
    if (FireFileDownload(false)) {
      if (Ref<IDownloadManager> manager =
              SiteService<IDownloadManager>(site(), SID_SDownloadManager, IID_IDownloadManager)) {
        Ref<IMoniker> moniker;
        Ref<IBindCtx> bc;
        if (SUCCEEDED(CreateURLMonikerEx(nullptr, url.c_str(), moniker.Out(), URL_MK_UNIFORM)) &&
            SUCCEEDED(CreateBindCtx(0, bc.Out()))) {
          BINDINFO info{};
          info.cbSize = sizeof info;
          const HRESULT hr = manager->Download(moniker.get(), bc.get(), BINDVERB_GET, 0, &info, nullptr, nullptr, 0);
          BrowserLog("download of " + ToUtf8(url) + " handed to the host (" + std::to_string(hr) + ")");
        }
      } else {
        BrowserLog("download of " + ToUtf8(url) + " (" + ToUtf8(mime) + "): the host has no download manager");
      }
    }
    // A download leaves the present page, url_ and the history as they were, and no
    // DocumentComplete is fired.
    EndNavigation();
    return;
  }
  Window* window = EnsureWindow();
  Prepare(window, url);
  // Set before NavigateComplete2 is fired, so that a host which asks for the address in its
  // handler gets the new one.
  url_ = url;
  // A refresh shows the same entry again, so it fires no NavigateComplete2 and adds no history.
  // Frames fire the event but leave the history alone, as it belongs to the top browser.
  if (!request.refresh) {
    readyState_ = READYSTATE_INTERACTIVE;
    FireNavigateComplete2(url);
    if (!top_ && !(request.flags & navNoHistory)) {
      travelLog_.Committed(url, request.travel);
      FireCommandState(CSC_NAVIGATEBACK, travelLog_.CanGoBack());
      FireCommandState(CSC_NAVIGATEFORWARD, travelLog_.CanGoForward());
    }
  }
  // The handlers above may have closed the browser or replaced its window, and then there is
  // nothing left to load into.
  if (closed_ || window_.get() != window) return;
  std::shared_ptr<WebBrowser*> self = self_;
  // An earlier page still loading its images ends with this one.
  awaitingLoad_ = false;
  // The loader fetches the page's resources synchronously through LoadResource. It goes through
  // the cell because the window may keep it longer than the browser lives. request.base is set for
  // srcdoc pages, whose own address cannot serve as a base.
  window->Load(page, url, [self](const Text& resource, std::string* out) -> HRESULT {
    if (!*self) return E_UNEXPECTED;
    return (*self)->LoadResource(resource, out, nullptr, nullptr);
  }, request.base);
  if (closed_) return;
  Text title;
  if (window_ && window_->document()) title = Property(window_->document(), "title");
  if (!top_) travelLog_.SetTitle(title);
  // Pages without a title are announced by their URL, while the travel log gets the empty title.
  FireText(DISPID_TITLECHANGE, title.empty() ? url : title);
  if (!top_) FireLong(DISPID_SETSECURELOCKICON, platform::StartsWithNoCase(url, u"https:") ? 6 : 0);
  // While Load runs, awaitingLoad_ is false and PageLoaded does nothing. If the page is complete
  // by now this method ends the navigation, else PageLoaded does, so the host is told once either
  // way.
  if (window_.get() == window && window->document() && window->document()->readyState() != u"complete") {
    // Its images are still coming: the navigation ends when they are in (PageLoaded).
    awaitingLoad_ = true;
    awaitingRefresh_ = request.refresh;
    awaitingUrl_ = url;
    awaitingTitle_ = title;
    return;
  }
  EndNavigation();
  if (!request.refresh) FireDocumentComplete(url);
}

void WebBrowser::PageLoaded(Window* window) {
  // Ignores a report for a navigation that Commit finishes itself, and one from a window that is
  // no longer this browser's. Clearing the flag below makes a second report harmless.
  if (!awaitingLoad_ || window != window_.get() || closed_) return;
  Ref<WebBrowser> hold(this);
  awaitingLoad_ = false;
  // A parse that waited for style sheets may have reached the title only now.
  const Text title = window->document() ? Property(window->document(), "title") : Text();
  // The title event is repeated only if there is now a title and it differs from the one Commit
  // announced.
  if (!title.empty() && title != awaitingTitle_) {
    if (!top_) travelLog_.SetTitle(title);
    FireText(DISPID_TITLECHANGE, title);
  }
  // The title event may have led the host to close the browser.
  if (closed_) return;
  EndNavigation();
  if (!awaitingRefresh_) FireDocumentComplete(awaitingUrl_);
}

// Fetches a resource without blocking; the result is told to done and does not touch pending_ or
// the page's navigation state. done is put in a shared holder because both the callback and the
// deferred failure below may need it.
void WebBrowser::FetchResource(const Text& url, std::function<void(HRESULT, std::string)> done) {
  Request request;
  request.url = url;
  Ref<NavigationCallback> callback = Ref<NavigationCallback>::Adopt(new NavigationCallback(this, request, true));
  auto shared = std::make_shared<std::function<void(HRESULT, std::string)>>(std::move(done));
  callback->OnFinished([shared](HRESULT result, DWORD status, const std::string& bytes) {
    // A bind can succeed while the server answers with an error page. A status of 400 or more is
    // turned into a failure, so that page is not taken for the resource.
    if (SUCCEEDED(result) && status >= 400) result = INET_E_DOWNLOAD_FAILURE;
    (*shared)(result, SUCCEEDED(result) ? bytes : std::string());
  });
  HRESULT hr = BindToStorage(url, callback.get());
  // If the bind already told its end, done has been called and must not be called again. Otherwise
  // finished_ is cleared before the failure is deferred, for the same reason.
  if (FAILED(hr) && !callback->done()) {
    // Told from the message loop, as every other end of a bind.
    callback->OnFinished(nullptr);
    Defer([shared, hr] { (*shared)(hr, std::string()); });
  }
}

// Moves to a fragment of the loaded page: the host may still cancel, and URL and history change,
// but nothing is downloaded or parsed and no DocumentComplete follows. The caller has made sure
// there is a window with a document.
void WebBrowser::SameDocument(const Request& request) {
  if (!FireBeforeNavigate2(request) || closed_) return;
  url_ = request.url;
  window_->document()->SetUrl(request.url);
  if (!top_ && !(request.flags & navNoHistory)) {
    travelLog_.Committed(request.url, request.travel);
    FireCommandState(CSC_NAVIGATEBACK, travelLog_.CanGoBack());
    FireCommandState(CSC_NAVIGATEFORWARD, travelLog_.CanGoForward());
  }
  FireNavigateComplete2(request.url);
}

// The callback is not asynchronous, so the bind is over when BindToStorage returns. type and
// status may be null, bytes may not.
HRESULT WebBrowser::LoadResource(const Text& url, std::string* bytes, Text* type, DWORD* status) {
  Request request;
  request.url = url;
  Ref<NavigationCallback> callback = Ref<NavigationCallback>::Adopt(new NavigationCallback(this, request, false));
  HRESULT hr = BindToStorage(url, callback.get());
  // Filled in before the result is tested, so a caller can report the HTTP status of a load that
  // failed; bytes is left untouched in that case.
  if (status) *status = callback->status();
  if (type) *type = callback->type();
  if (FAILED(hr)) return hr;
  *bytes = callback->bytes();
  return S_OK;
}

// Matches the frame element's name or id attribute first, then the window's own name, which a
// script may have changed. The comparison is exact, case included. Only the top browser's map is
// filled, so callers ask top().
WebBrowser* WebBrowser::FindFrame(const Text& name) {
  for (auto& [window, frame] : frames_) {
    if (frame->frameElement_) {
      const Text* n = frame->frameElement_->GetAttribute(u"name");
      const Text* id = frame->frameElement_->GetAttribute(u"id");
      if ((n && *n == name) || (id && *id == name)) return frame.get();
    }
    if (window->name() == name) return frame.get();
  }
  return nullptr;
}

// Gives a frame its own browser object around the window the page made for it. Site, hooks, name
// and the entry in frames_ are all set before the load, because the frame's scripts and events may
// use them while it runs.
void WebBrowser::LoadFrame(Element* element, Window* frameWindow, const Text& url) {
  WebBrowser* t = top();
  Ref<WebBrowser> frame = WebBrowser::Create();
  frame->top_ = t;
  frame->frameElement_ = element;
  frame->window_ = frameWindow;
  frame->behaviors_.reset();
  frameWindow->SetSite(site());
  frameWindow->SetHooks(frame->HooksFor());
  if (const Text* name = element->GetAttribute(u"name")) {
    ScopedVariant v;
    SetText(&v.v, *name);
    frameWindow->VtCall(MemberDispid(std::string_view("name")), DISPATCH_PROPERTYPUT, &v.v, 1, nullptr);
  }
  t->frames_[frameWindow] = frame;
  // srcdoc counts for IFRAME only and wins over the URL. Its text is committed directly, without a
  // bind and without asking BeforeNavigate2, and relative addresses in it resolve against the
  // parent's base.
  if (const Text* srcdoc = element->Is(u"IFRAME") ? element->GetAttribute(u"srcdoc") : nullptr) {
    Request request;
    request.url = u"about:srcdoc";
    request.page = *srcdoc;
    request.base = element->document()->baseUrl();
    frame->FireSimple(DISPID_DOWNLOADBEGIN);
    frame->busy_ = true;
    frame->readyState_ = READYSTATE_LOADING;
    frame->Commit(request.url, std::string(), u"text/html", request);
    return;
  }
  frame->LoadFrameNow(url.empty() ? Text(u"about:blank") : url);
}

void WebBrowser::LoadFrameNow(const Text& url) {
  Ref<WebBrowser> hold(this);
  Request request;
  request.url = url;
  // The name travels in the request to FireBeforeNavigate2. It does not route anything here, since
  // this method loads into its own window without going through StartNavigation.
  if (frameElement_)
    if (const Text* name = frameElement_->GetAttribute(u"name")) request.target = *name;
  const Window* frameWindow = window_.get();
  if (!FireBeforeNavigate2(request) || window_.get() != frameWindow) {
    Prepare(window_.get(), u"about:blank");
    window_->Load(u"", u"about:blank");
    return;
  }
  FireSimple(DISPID_DOWNLOADBEGIN);
  busy_ = true;
  readyState_ = READYSTATE_LOADING;
  std::string bytes;
  Text type;
  DWORD status = 0;
  // A frame is part of its page's parse, so it is loaded now.
  const HRESULT hr = LoadResource(url, &bytes, &type, &status);
  if (FAILED(hr)) {
    const LONG code = status ? static_cast<LONG>(status) : hr;
    // When the host takes over the error, the frame gets a blank page and the navigation is still
    // ended, so the busy state set above does not stay on.
    if (FireNavigateError(url, code)) {
      Prepare(window_.get(), u"about:blank");
      window_->Load(u"", u"about:blank");
      EndNavigation();
      return;
    }
    ShowErrorPage(url, bytes, type, request);
    return;
  }
  Commit(url, bytes, type, request);
}

// Answers window.open and targets that name no known frame. An existing window of that name is
// reused first; otherwise the host decides whether there is a new one and supplies the browser for
// it. An empty result means there is no window object to give the caller.
Ref<IDispatch> WebBrowser::OpenWindow(const Text& url, const Text& name, const Text& features) {
  // A name of this page's own windows: that window navigates.
  const Text target = LowerAscii(name);
  WebBrowser* existing = nullptr;
  if (target == u"_self") existing = this;
  else if (target == u"_top" || (target == u"_parent" && top_)) existing = top();
  else if (!target.empty() && target != u"_blank") existing = top()->FindFrame(name);
  if (existing) {
    Ref<WebBrowser> hold(existing);
    // With an empty URL an existing window is merely returned, not navigated.
    if (!url.empty()) {
      Request request;
      request.url = url;
      existing->StartNavigation(std::move(request));
    }
    return existing->window_ ? Ref<IDispatch>(existing->window_->dispatch()) : Ref<IDispatch>();
  }
  if (Ref<INewWindowManager> manager =
          SiteService<INewWindowManager>(site(), SID_SNewWindowManager, IID_INewWindowManager)) {
    if (FAILED(manager->EvaluateNewWindow(url.c_str(), name.c_str(), url_.c_str(), features.c_str(), FALSE, 0, 0))) {
      BrowserLog("window.open: the host refused a new window for " + ToUtf8(url));
      return Ref<IDispatch>();
    }
  }
  Ref<IWebBrowser2> opened;
  if (!FireNewWindow(url, 0, &opened)) return Ref<IDispatch>();
  if (!opened) {
    BrowserLog("window.open: the host gave no browser for " + ToUtf8(url));
    return Ref<IDispatch>();
  }
  WebBrowser* ours = nullptr;
  // Asks for a private interface to learn whether the host's object is one of this class, in which
  // case its window can be reached directly.
  opened->QueryInterface(IID_IZelWebBrowser, reinterpret_cast<void**>(&ours));
  if (!ours) {
    // Another browser object: it is told where to go, and there is no window to answer.
    VARIANT target;
    target.vt = VT_BSTR;
    target.bstrVal = SysAllocString(url.empty() ? u"about:blank" : url.c_str());
    opened->Navigate2(&target, nullptr, nullptr, nullptr, nullptr);
    VariantClear(&target);
    return Ref<IDispatch>();
  }
  Ref<WebBrowser> browser = Ref<WebBrowser>::Adopt(ours);  // the query gave a reference
  browser->ApplyFeatures(features);
  // The window is made before navigation starts, so opener and name are in place when the new
  // page's scripts run, and the caller gets a usable object even though the page is still loading.
  Window* window = browser->EnsureWindow();
  if (window_) window->SetOpener(window_->dispatch());
  if (!name.empty() && LowerAscii(name) != u"_blank") {
    ScopedVariant v;
    SetText(&v.v, name);
    window->VtCall(MemberDispid(std::string_view("name")), DISPATCH_PROPERTYPUT, &v.v, 1, nullptr);
  }
  if (!url.empty()) {
    Request request;
    request.url = url;
    browser->StartNavigation(std::move(request));
  }
  return Ref<IDispatch>(window->dispatch());
}

void WebBrowser::ApplyFeatures(const Text& features) {
  // "toolbar=no, width=300, ..." as window.open writes them: each one the host hears of.
  size_t at = 0;
  while (at < features.size()) {
    size_t end = features.find(u',', at);
    const Text item = features.substr(at, end == Text::npos ? Text::npos : end - at);
    at = end == Text::npos ? features.size() : end + 1;
    const size_t eq = item.find(u'=');
    Text key = LowerAscii(item.substr(0, eq));
    // A name without a value counts as on: in "resizable, width=300" the first item becomes "yes"
    // and the second, once trimmed, gives key "width" and value "300".
    Text value = eq == Text::npos ? Text(u"yes") : LowerAscii(item.substr(eq + 1));
    auto trim = [](Text& t) {
      while (!t.empty() && (t.front() == u' ' || t.front() == u'\t')) t.erase(0, 1);
      while (!t.empty() && (t.back() == u' ' || t.back() == u'\t')) t.pop_back();
    };
    trim(key);
    trim(value);
    const bool on = value == u"yes" || value == u"1" || value == u"true";
    // strtol stops at the first character that is no digit, so "300px" gives 300 and a word gives
    // 0. The number is used for position and size alone, the flag for the rest.
    const LONG number = static_cast<LONG>(std::strtol(ToUtf8(value).c_str(), nullptr, 10));
    if (key == u"toolbar") FireBool(DISPID_ONTOOLBAR, on);
    else if (key == u"menubar") FireBool(DISPID_ONMENUBAR, on);
    else if (key == u"status") FireBool(DISPID_ONSTATUSBAR, on);
    else if (key == u"location") FireBool(DISPID_ONADDRESSBAR, on);
    else if (key == u"resizable") FireBool(DISPID_WINDOWSETRESIZABLE, on);
    else if (key == u"fullscreen") FireBool(DISPID_ONFULLSCREEN, on);
    else if (key == u"channelmode") FireBool(DISPID_ONTHEATERMODE, on);
    else if (key == u"left") FireLong(DISPID_WINDOWSETLEFT, number);
    else if (key == u"top") FireLong(DISPID_WINDOWSETTOP, number);
    else if (key == u"width") FireLong(DISPID_WINDOWSETWIDTH, number);
    else if (key == u"height") FireLong(DISPID_WINDOWSETHEIGHT, number);
  }
  // Fired last, after size, position and bars have been told, so the host can show the window
  // already in its final shape.
  FireBool(DISPID_ONVISIBLE, true);
}

// Collects the form's values, encodes them and hands the request to StartNavigation, which deals
// with the form's target. The form is held because reading properties and asking behaviors can run
// code that removes it from the page.
void WebBrowser::SubmitForm(Element* form) {
  Ref<Element> hold(form);
  Ref<SubmitData> data = Ref<SubmitData>::Adopt(new SubmitData());
  for (Element* control : form->document() ? form->document()->ElementsByTag(u"*", form) : std::vector<Element*>()) {
    const Text* name = control->GetAttribute(u"name");
    // Controls without a name are not sent. disabled counts by its presence, whatever its value.
    if (!name || name->empty() || control->GetAttribute(u"disabled")) continue;
    if (!control->Is(u"INPUT") && !control->Is(u"SELECT") && !control->Is(u"TEXTAREA")) continue;
    const Text kind = LowerAscii(control->GetAttribute(u"type") ? *control->GetAttribute(u"type") : Text());
    // Buttons are left out whichever one was pressed, since this method is not told of it, and
    // file inputs are not sent either. A checkbox or radio button counts only while checked.
    if (kind == u"submit" || kind == u"button" || kind == u"reset" || kind == u"image" || kind == u"file") continue;
    if ((kind == u"checkbox" || kind == u"radio") && !ControlChecked(control)) continue;
    data->pairs.emplace_back(*name, Property(control, "value"));
  }
  // Behaviors of the form's elements add what they hold.
  if (top()->behaviors_) top()->behaviors_->Submit(form, data.get());
  std::string encoded;
  for (const auto& [name, value] : data->pairs)
    encoded += (encoded.empty() ? "" : "&") + FormEncode(name) + "=" + FormEncode(value);
  Request request;
  const Text* action = form->GetAttribute(u"action");
  // A missing or empty action submits to the page's own address.
  request.url = action && !action->empty() ? form->document()->ResolveUrl(*action) : url_;
  if (const Text* target = form->GetAttribute(u"target")) request.target = *target;
  const Text* method = form->GetAttribute(u"method");
  // Only "post", in any case, sends a body; GetBindInfo picks the POST verb from postData, and the
  // type header goes out through BeginningTransaction.
  if (method && LowerAscii(*method) == u"post") {
    request.postData = encoded;
    request.headers = u"Content-Type: application/x-www-form-urlencoded\r\n";
  } else {
    // For a GET the data replaces any query and fragment of the action: "p?x=1#y" with "q=a"
    // becomes "p?q=a".
    request.url = request.url.substr(0, request.url.find_first_of(u"?#")) + u"?" + FromUtf8(encoded);
  }
  StartNavigation(std::move(request));
}

}  // namespace html
