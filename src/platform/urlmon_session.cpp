// The internet session (namespace registrations), URL parsing through the protocols, and the
// default security manager.
#include <platform/text.h>
#include <platform/urlmon.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

#include "urlmon_internal.h"

namespace platform::urlmon {

// Measures first, then converts: the first call only returns the UTF-8 size, the second fills the
// string. The length is passed explicitly, so no terminator is counted in. A failed measurement
// gives an empty string, the same as empty input.
std::string Narrow(const Text& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

Text Wide(const std::string& text) {
  if (text.empty()) return Text();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  Text out(n > 0 ? static_cast<size_t>(n) : 0, u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Folds only A to Z, so the result does not depend on the locale and other characters pass through
// unchanged.
Text Lower(Text text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

// The copy includes the terminator. The caller owns it and frees it with CoTaskMemFree; null means
// the allocation failed.
LPWSTR TaskText(const Text& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return out;
}

Text SchemeOf(const Text& url) {
  const size_t colon = url.find(u':');
  if (colon == Text::npos || colon == 0) return Text();
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = url[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter && !(i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return Text();
  }
  return Lower(url.substr(0, colon));
}

namespace {

struct Registration {
  Text scheme;
  Com<IClassFactory> factory;
};

class Session final : public IInternetSession {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IInternetSession) {
      *object = static_cast<IInternetSession*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One object for the life of the process.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE RegisterNameSpace(IClassFactory* factory, REFCLSID, LPCWSTR protocol, ULONG,
                                              const LPCWSTR*, DWORD) override {
    if (!factory || !protocol || !*protocol) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    // A second registration of the same scheme is added, not swapped in. Factory searches from the
    // back, so the newest one wins, and removing it brings the earlier one back.
    registrations_.push_back({Lower(protocol), factory});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterNameSpace(IClassFactory* factory, LPCWSTR protocol) override {
    if (!factory || !protocol) return E_INVALIDARG;
    Com<IClassFactory> released;  // let go outside the lock
    // Declared after the reference above, so it is destroyed first: the mutex is already free when
    // the factory is let go, and a factory destructor that calls back into the session cannot
    // deadlock.
    std::lock_guard<std::mutex> hold(lock_);
    const Text scheme = Lower(protocol);
    // Walks from the newest entry to the oldest and removes one match per call, so a factory
    // registered twice must be unregistered twice. Scheme and factory must both match.
    for (auto it = registrations_.end(); it != registrations_.begin();) {
      --it;
      if (it->scheme == scheme && it->factory.get() == factory) {
        released = it->factory;
        registrations_.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE RegisterMimeFilter(IClassFactory*, REFCLSID, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterMimeFilter(IClassFactory*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateBinding(LPBC, LPCWSTR, IUnknown*, IUnknown**, IInternetProtocol**, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetSessionOption(DWORD, LPVOID, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSessionOption(DWORD, LPVOID, DWORD*, DWORD) override { return E_NOTIMPL; }

  // The latest factory registered for the scheme.
  Com<IClassFactory> Factory(const Text& scheme) {
    std::lock_guard<std::mutex> hold(lock_);
    // The result holds its own reference, so the caller can use the factory after the lock is
    // gone, even if it is unregistered meanwhile.
    for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it)
      if (it->scheme == scheme) return it->factory;
    return Com<IClassFactory>();
  }

 private:
  std::mutex lock_;
  std::vector<Registration> registrations_;
};

Session& TheSession() {
  // Never deleted, which fits the fixed reference counts: pointers handed out stay valid even
  // during process exit.
  static auto* session = new Session;
  return *session;
}

// Null covers every way to fail: no factory for the scheme, a failed creation, or an object that
// is not an IInternetProtocol. Callers cannot tell these apart. The factory runs outside the
// session lock.
Com<IInternetProtocol> FromFactory(const Text& url) {
  Com<IClassFactory> factory = TheSession().Factory(SchemeOf(url));
  Com<IInternetProtocol> protocol;
  if (!factory) return protocol;
  Com<IUnknown> object;
  if (FAILED(factory->CreateInstance(nullptr, IID_IUnknown, object.OutVoid())) || !object) return protocol;
  object->QueryInterface(IID_IInternetProtocol, protocol.OutVoid());
  return protocol;
}

// RFC 3986 references.
struct Reference {
  // The flags tell a missing part from an empty one. "a?" has a query that is empty, and Recompose
  // must write its question mark back.
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
  Text scheme, authority, path, query, fragment;
};

Reference Split(const Text& text) {
  Reference r;
  size_t at = 0;
  const Text scheme = SchemeOf(text);
  if (!scheme.empty()) {
    r.hasScheme = true;
    // Cut from the text and not taken from SchemeOf, so the original letter case survives
    // Recompose.
    r.scheme = text.substr(0, scheme.size());
    at = scheme.size() + 1;
  }
  // compare throws if its start lies beyond the end. That cannot happen here, because a scheme is
  // only found together with its colon, so "at" is at most the text's size.
  if (text.compare(at, 2, u"//") == 0) {
    r.hasAuthority = true;
    const size_t end = text.find_first_of(u"/?#", at + 2);
    r.authority = text.substr(at + 2, end == Text::npos ? Text::npos : end - at - 2);
    at = end == Text::npos ? text.size() : end;
  }
  const size_t pathEnd = text.find_first_of(u"?#", at);
  r.path = text.substr(at, pathEnd == Text::npos ? Text::npos : pathEnd - at);
  at = pathEnd == Text::npos ? text.size() : pathEnd;
  if (at < text.size() && text[at] == u'?') {
    r.hasQuery = true;
    // Only a hash ends the query; further question marks belong to it.
    const size_t end = text.find(u'#', at);
    r.query = text.substr(at + 1, end == Text::npos ? Text::npos : end - at - 1);
    at = end == Text::npos ? text.size() : end;
  }
  if (at < text.size() && text[at] == u'#') {
    r.hasFragment = true;
    r.fragment = text.substr(at + 1);
  }
  return r;
}

// Moves segments from input to output and drops the last one written at each "..". For "/a/b/../c"
// the output grows to "/a/b", shrinks to "/a" and ends as "/a/c". A ".." with nothing left to drop
// is discarded, so "/../x" becomes "/x".
Text RemoveDotSegments(Text input) {
  Text output;
  while (!input.empty()) {
    if (input.compare(0, 3, u"../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, u"./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, u"/./") == 0) {
      // Removes two characters of the three, since the second slash starts the next segment.
      input.erase(0, 2);
    } else if (input == u"/.") {
      input = u"/";
    } else if (input.compare(0, 4, u"/../") == 0 || input == u"/..") {
      // A closing "/.." leaves a slash behind, so "/a/.." becomes "/". Otherwise the slash after
      // the dots stays as the start of the next segment.
      input = input.size() == 3 ? Text(u"/") : input.substr(3);
      const size_t last = output.rfind(u'/');
      output.resize(last == Text::npos ? 0 : last);
    } else if (input == u"." || input == u"..") {
      input.clear();
    } else {
      // The search skips a leading slash, so a segment carries its slash along and at least one
      // character moves each time. Without that the loop would never end.
      const size_t next = input.find(u'/', input[0] == u'/' ? 1 : 0);
      output += input.substr(0, next);
      input = next == Text::npos ? Text() : input.substr(next);
    }
  }
  return output;
}

// The inverse of Split: parts that were not changed come back exactly as they stood.
Text Recompose(const Reference& r) {
  Text out;
  if (r.hasScheme) out += r.scheme + u":";
  if (r.hasAuthority) out += u"//" + r.authority;
  out += r.path;
  if (r.hasQuery) out += u"?" + r.query;
  if (r.hasFragment) out += u"#" + r.fragment;
  return out;
}

Text DefaultCombine(const Text& baseText, const Text& relativeText) {
  // Web and file URLs take the other slash too, as browsers do.
  Text relative = relativeText;
  const Text baseScheme = SchemeOf(baseText);
  if (baseScheme == u"http" || baseScheme == u"https" || baseScheme == u"file")
    for (char16_t& c : relative)
      if (c == u'\\') c = u'/';
  const Reference base = Split(baseText);
  const Reference ref = Split(relative);
  Reference t;
  // A reference with its own scheme takes nothing from the base, even when the schemes are equal.
  if (ref.hasScheme) {
    t = ref;
    t.path = RemoveDotSegments(ref.path);
  } else {
    if (ref.hasAuthority) {
      t.hasAuthority = true;
      t.authority = ref.authority;
      t.path = RemoveDotSegments(ref.path);
      t.hasQuery = ref.hasQuery;
      t.query = ref.query;
    } else {
      // An empty path means the same document: the base path stays whole, without dot removal, and
      // the base query stays unless the reference brings one.
      if (ref.path.empty()) {
        t.path = base.path;
        t.hasQuery = ref.hasQuery || base.hasQuery;
        t.query = ref.hasQuery ? ref.query : base.query;
      } else {
        if (ref.path[0] == u'/') {
          t.path = RemoveDotSegments(ref.path);
        } else {
          Text merged;
          if (base.hasAuthority && base.path.empty()) {
            merged = u"/" + ref.path;
          } else {
            // Everything after the base's last slash is replaced by the reference.
            const size_t last = base.path.rfind(u'/');
            merged = (last == Text::npos ? Text() : base.path.substr(0, last + 1)) + ref.path;
          }
          t.path = RemoveDotSegments(merged);
        }
        t.hasQuery = ref.hasQuery;
        t.query = ref.query;
      }
      t.hasAuthority = base.hasAuthority;
      t.authority = base.authority;
    }
    t.hasScheme = base.hasScheme;
    t.scheme = base.scheme;
  }
  // The fragment comes from the reference alone; that of the base is dropped in every case.
  t.hasFragment = ref.hasFragment;
  t.fragment = ref.fragment;
  return Recompose(t);
}

// The length has two meanings. On failure it is the size needed with the terminator, on success
// the length without it: "abc" reports 4 with E_POINTER, or 3 with S_OK. A caller can therefore
// ask for the size with a null buffer. The length pointer may be null.
HRESULT Answer(const Text& text, LPWSTR result, DWORD size, DWORD* length) {
  if (length) *length = static_cast<DWORD>(text.size() + 1);
  if (!result || size < text.size() + 1) return E_POINTER;
  std::memcpy(result, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  if (length) *length = static_cast<DWORD>(text.size());
  return S_OK;
}

// Strips user information and port and lowers the case: "user@Host:80" gives "host". A bracketed
// IPv6 address is cut at its bracket, because its own colons would look like a port. If the
// closing bracket is missing, npos + 1 wraps to 0 and the host is empty.
Text HostOf(const Text& url) {
  const Reference r = Split(url);
  Text host = r.authority;
  const size_t at = host.rfind(u'@');
  if (at != Text::npos) host = host.substr(at + 1);
  if (!host.empty() && host[0] == u'[') return Lower(host.substr(0, host.find(u']') + 1));
  return Lower(host.substr(0, host.find(u':')));
}

// The default zone of a URL (see urlmon.h).
DWORD DefaultZone(Text url, int depth = 0) {
  const Text scheme = SchemeOf(url);
  if (scheme == u"file" || scheme == u"about") return URLZONE_LOCAL_MACHINE;
  // Decided before any handler is asked, so registering a factory for these schemes does not
  // change their zone.
  if (scheme == u"http" || scheme == u"https") return URLZONE_INTERNET;
  if (Com<IInternetProtocolInfo> info = RegisteredProtocolInfo(url)) {
    WCHAR buffer[2084];
    DWORD length = 0;
    // The handler may map its URL to another one, which is then classified in its place. The depth
    // limit stops handlers that keep mapping to new URLs, and the comparison below stops one that
    // returns its input. Anything other than S_OK leaves the URL in the local machine zone.
    if (depth < 4 && info->ParseUrl(url.c_str(), PARSE_SECURITY_URL, 0, buffer, 2084, &length, 0) == S_OK) {
      const Text mapped(buffer);
      if (mapped != url) return DefaultZone(mapped, depth + 1);
    }
    return URLZONE_LOCAL_MACHINE;
  }
  return URLZONE_INTERNET;
}

// Zones are worked out afresh from the URL by DefaultZone, for MapUrlToZone and GetSecurityId
// alike. The only state kept is the site.
class SecurityManager final : public Unknown<SecurityManager, IInternetSecurityManager> {
 public:
  void* Query(REFIID riid) {
    return riid == IID_IUnknown || riid == IID_IInternetSecurityManager ? static_cast<IInternetSecurityManager*>(this)
                                                                        : nullptr;
  }
  HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite* site) override {
    site_ = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite** site) override {
    if (!site) return E_POINTER;
    *site = site_.get();
    // The caller receives its own reference. With no site set the answer is null and still S_OK.
    if (*site) (*site)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD) override {
    if (!url || !zone) return E_INVALIDARG;
    *zone = DefaultZone(url);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR url, BYTE* id, DWORD* idSize, DWORD_PTR) override {
    if (!url || !id || !idSize) return E_INVALIDARG;
    const std::string text = Narrow(SchemeOf(url) + u":" + HostOf(url));
    const DWORD zone = DefaultZone(url);
    if (*idSize < text.size() + 4) return E_NOT_SUFFICIENT_BUFFER_VALUE;
    std::memcpy(id, text.data(), text.size());
    std::memcpy(id + text.size(), &zone, 4);
    *idSize = static_cast<DWORD>(text.size() + 4);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR, DWORD, BYTE* policy, DWORD policySize, BYTE*, DWORD, DWORD,
                                             DWORD) override {
    if (policy && policySize >= sizeof(DWORD)) {
      const DWORD allow = URLPOLICY_ALLOW;
      // Copied bytewise because the caller's byte buffer need not be aligned for a DWORD.
      std::memcpy(policy, &allow, sizeof allow);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString**, DWORD) override { return E_NOTIMPL; }

 private:
  static constexpr HRESULT E_NOT_SUFFICIENT_BUFFER_VALUE = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  Com<IInternetSecurityMgrSite> site_;
};

}  // namespace

HRESULT CreateProtocolFor(const Text& url, IInternetProtocol** protocol) {
  *protocol = nullptr;
  // Registered factories come first, so they can replace even the built-in schemes. If a factory
  // yields no protocol, the built-in one is tried. The added reference belongs to the caller and
  // outlives the local one.
  if (Com<IInternetProtocol> registered = FromFactory(url)) {
    *protocol = registered.get();
    (*protocol)->AddRef();
    return S_OK;
  }
  const Text scheme = SchemeOf(url);
  if (scheme == u"http" || scheme == u"https") return CreateHttpProtocol(protocol);
  if (scheme == u"file") return CreateFileProtocol(protocol);
  if (scheme == u"about") return CreateAboutProtocol(protocol);
  return INET_E_UNKNOWN_PROTOCOL;
}

// Creates a protocol object just to ask it for the interface, so each call costs a new instance.
// Null means that there is no handler or that it does not offer the interface.
Com<IInternetProtocolInfo> RegisteredProtocolInfo(const Text& url) {
  Com<IInternetProtocolInfo> info;
  if (Com<IInternetProtocol> protocol = FromFactory(url)) protocol->QueryInterface(IID_IInternetProtocolInfo, info.OutVoid());
  return info;
}

}  // namespace platform::urlmon

using namespace platform::urlmon;

HRESULT CoInternetGetSession(DWORD, IInternetSession** session, DWORD) {
  if (!session) return E_INVALIDARG;
  *session = &TheSession();
  return S_OK;
}

HRESULT CoInternetParseUrl(LPCWSTR url, PARSEACTION action, DWORD flags, LPWSTR result, DWORD resultSize,
                           DWORD* resultLength, DWORD reserved) {
  if (!url) return E_INVALIDARG;
  // The scheme's own handler answers first. Only INET_E_DEFAULT_ACTION leads on to the built-in
  // parsing; any other result, errors included, is final.
  if (Com<IInternetProtocolInfo> info = RegisteredProtocolInfo(url)) {
    const HRESULT hr = info->ParseUrl(url, action, flags, result, resultSize, resultLength, reserved);
    if (hr != INET_E_DEFAULT_ACTION) return hr;
  }
  const Text text(url);
  const Reference r = Split(text);
  switch (action) {
    case PARSE_CANONICALIZE: {
      Reference c = r;
      // Dots have a meaning only in hierarchical URLs. An opaque path, as in "mailto:./x", is left
      // alone.
      if (c.hasAuthority || (!c.path.empty() && c.path[0] == u'/')) c.path = RemoveDotSegments(c.path);
      return Answer(Recompose(c), result, resultSize, resultLength);
    }
    case PARSE_SECURITY_URL:
    case PARSE_ROOTDOCUMENT:
      return Answer(text, result, resultSize, resultLength);
    case PARSE_SCHEMA:
      return Answer(SchemeOf(text), result, resultSize, resultLength);
    case PARSE_SERVER:
    case PARSE_DOMAIN:
      return Answer(HostOf(text), result, resultSize, resultLength);
    case PARSE_ANCHOR:
      // The hash is part of the answer, so an empty fragment gives "#" and a missing one gives
      // empty text.
      return Answer(r.hasFragment ? u"#" + r.fragment : Text(), result, resultSize, resultLength);
    case PARSE_DOCUMENT: {
      Reference d = r;
      // Clearing the flag is enough, since Recompose ignores the text of a part whose flag is off.
      d.hasFragment = false;
      return Answer(Recompose(d), result, resultSize, resultLength);
    }
    case PARSE_PATH_FROM_URL: {
      if (SchemeOf(text) != u"file") return E_INVALIDARG;
      const std::string path = FilePathOfUrl(text);
      return path.empty() ? E_INVALIDARG : Answer(Wide(path), result, resultSize, resultLength);
    }
    default:
      return E_NOTIMPL;
  }
}

HRESULT CoInternetCombineUrl(LPCWSTR base, LPCWSTR relative, DWORD flags, LPWSTR result, DWORD resultSize,
                             DWORD* resultLength, DWORD reserved) {
  if (!base || !relative) return E_INVALIDARG;
  // The handler is chosen by the scheme of the base, whatever the relative URL names.
  if (Com<IInternetProtocolInfo> info = RegisteredProtocolInfo(base)) {
    const HRESULT hr = info->CombineUrl(base, relative, flags, result, resultSize, resultLength, reserved);
    // S_FALSE would count as success, so it is turned into E_POINTER, the code Answer uses when
    // the buffer is too small.
    if (hr != INET_E_DEFAULT_ACTION) return hr == S_FALSE ? E_POINTER : hr;
  }
  return Answer(DefaultCombine(base, relative), result, resultSize, resultLength);
}

HRESULT CoInternetCompareUrl(LPCWSTR first, LPCWSTR second, DWORD flags) {
  if (!first || !second) return E_INVALIDARG;
  if (Com<IInternetProtocolInfo> info = RegisteredProtocolInfo(first)) {
    const HRESULT hr = info->CompareUrl(first, second, flags);
    if (hr != INET_E_DEFAULT_ACTION) return hr;
  }
  return Text(first) == Text(second) ? S_OK : S_FALSE;
}

HRESULT CoInternetCreateSecurityManager(IServiceProvider*, IInternetSecurityManager** manager, DWORD) {
  if (!manager) return E_INVALIDARG;
  *manager = new SecurityManager;
  return S_OK;
}

HRESULT CoInternetSetFeatureEnabled(INTERNETFEATURELIST feature, DWORD flags, BOOL) {
  // At least one flag must be set, and only within the low eight bits: 0x100 is refused.
  if (feature < 0 || feature >= FEATURE_ENTRY_COUNT || flags == 0 || (flags & ~DWORD{0xFF})) return E_INVALIDARG;
  return S_OK;
}

namespace {

// Returns -1 for anything that is not a hex digit. That includes the terminating zero, which
// Unescape relies on to stop at the end of the string.
int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%20b" to "a b". A percent sign without two hex digits after it, as in "%4" or "%zz",
// is copied as it stands.
template <class Char>
std::basic_string<Char> Unescape(const Char* url, DWORD flags) {
  std::basic_string<Char> out;
  bool extra = false;
  for (const Char* p = url; *p; ++p) {
    // Only a literal delimiter starts the extra part. One decoded from "%3F" skips this test by
    // the continue below.
    if (*p == '?' || *p == '#') extra = true;
    if (*p == '%' && !(extra && (flags & URL_DONT_UNESCAPE_EXTRA_INFO))) {
      const int high = HexDigit(p[1]);
      // The second digit is read only if the first was valid, so a percent sign at the very end
      // never causes a read past the terminator.
      const int low = high < 0 ? -1 : HexDigit(p[2]);
      if (low >= 0) {
        // Each escape becomes one character, also in the wide version: "%C3%A9" gives the two
        // units 0xC3 and 0xA9, not one decoded letter.
        out += static_cast<Char>(static_cast<unsigned char>(high * 16 + low));
        p += 2;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

// On entry the length is the buffer's capacity. On return it is the size needed with the
// terminator if E_POINTER is returned, or the length written without it on success.
template <class Char>
HRESULT Give(const std::basic_string<Char>& text, Char* buffer, LPDWORD length) {
  if (!length) return E_INVALIDARG;
  if (!buffer || *length < text.size() + 1) {
    *length = static_cast<DWORD>(text.size() + 1);
    return E_POINTER;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  *length = static_cast<DWORD>(text.size());
  return S_OK;
}

template <class Char>
HRESULT UnescapeInto(Char* url, Char* unescaped, LPDWORD unescapedLength, DWORD flags) {
  if (!url) return E_INVALIDARG;
  // Decoded into a separate string first, so that writing in place cannot overwrite input not yet
  // read. In that mode the output buffer and its length are not looked at and may be null.
  const std::basic_string<Char> text = Unescape(url, flags);
  if (flags & URL_UNESCAPE_INPLACE) {
    // Never longer than the URL.
    std::copy(text.begin(), text.end(), url);
    url[text.size()] = 0;
    return S_OK;
  }
  return Give(text, unescaped, unescapedLength);
}

}  // namespace

// Turns "a b" into "a%20b". By default it also escapes control characters, bytes above 0x7E and a
// set of unsafe punctuation, but nothing from the first question mark or hash on.
HRESULT UrlEscapeA(LPCSTR url, LPSTR escaped, LPDWORD escapedLength, DWORD flags) {
  if (!url || !escapedLength) return E_INVALIDARG;
  static const char kHex[] = "0123456789ABCDEF";
  const bool spacesOnly = (flags & URL_ESCAPE_SPACES_ONLY) != 0;
  std::string out;
  bool extra = false;
  for (const char* p = url; *p; ++p) {
    // Unsigned, so that bytes from 0x80 up compare as large values and give valid indexes into the
    // hex table.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '?' || c == '#') extra = true;
    bool escape;
    // In this mode spaces after the delimiter are escaped too, unless the flag forbids it. In the
    // other mode a percent sign is escaped only on request, because "%20" would otherwise become
    // "%2520".
    if (spacesOnly) escape = c == ' ' && !(extra && (flags & URL_DONT_ESCAPE_EXTRA_INFO));
    else escape = !extra && (c <= 0x20 || c > 0x7E || std::strchr("<>\"\\^`{|}", c) || (c == '%' && (flags & URL_ESCAPE_PERCENT)));
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return Give(out, escaped, escapedLength);
}

HRESULT UrlUnescapeA(LPSTR url, LPSTR unescaped, LPDWORD unescapedLength, DWORD flags) {
  return UnescapeInto(url, unescaped, unescapedLength, flags);
}

HRESULT UrlUnescapeW(LPWSTR url, LPWSTR unescaped, LPDWORD unescapedLength, DWORD flags) {
  return UnescapeInto(url, unescaped, unescapedLength, flags);
}
