// A pluggable protocol for tests that follows the protocol contract as a host's handler does:
// Start reports nothing itself but switches to the binding's thread; Continue reports the content
// type and the first half of the data, Read hands it out and then answers E_PENDING; a second
// switch reports the rest, Read answers S_FALSE at the end, and ReportResult follows. Pages are
// served from a map of paths (a missing path ends with INET_E_RESOURCE_NOT_FOUND); every call is
// recorded with the thread it came on. CombineUrl resolves relative URLs by the last "/" of the
// base, as a host's handler does for its own scheme.
#pragma once

#include <platform/threads.h>
#include <platform/urlmon.h>
#include <platform/windowing.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace inet_test {

// Handles this thread's messages, through which binds report, until `done` holds (at most 20 s).
template <class Done>
bool Pump(Done done) {
  // A steady clock keeps the limit right even if the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    // Empties the queue before looking at `done` again, since one dispatched message may post
    // others.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Sleeps until a message arrives, but 10 ms at most, so that a `done` made true by something
    // other than a message is noticed as well. The check before it saves a last wait once the work
    // is finished.
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

struct ProtocolCall {
  std::string name;
  DWORD thread;
};

// Shared by the test, the factory and each protocol object through a shared_ptr, so it can still
// be read after the protocols are gone. `lock` guards `calls` and `pages`; `synchronous` is read
// without it and has to be set before a bind starts.
struct ProtocolLog {
  std::mutex lock;
  std::vector<ProtocolCall> calls;
  std::map<std::u16string, std::pair<std::string, std::u16string>> pages;  // path -> (bytes, type)
  bool synchronous = false;  // report everything inside Start instead
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back({name, GetCurrentThreadId()});
  }
  // Returns a copy made under the lock, so the caller can compare it while calls still come in.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    for (const ProtocolCall& c : calls) out.push_back(c.name);
    return out;
  }
  // Serving a path again replaces its page for later requests; one already started keeps the copy
  // it took in Start.
  void Serve(const std::u16string& path, const std::string& bytes, const std::u16string& type = u"text/html") {
    std::lock_guard<std::mutex> hold(lock);
    pages[path] = {bytes, type};
  }
};

// One object serves one request, from Start to Terminate. It is born with a reference count of
// one, which belongs to whoever created it.
class TestProtocol final : public IInternetProtocol, public IInternetProtocolInfo {
 public:
  explicit TestProtocol(std::shared_ptr<ProtocolLog> log) : log_(std::move(log)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is reached through IInternetProtocol because both bases contain one and a direct
    // cast would be ambiguous. It also means that each request for IUnknown gives the same
    // pointer, as COM identity demands.
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol)
      *object = static_cast<IInternetProtocol*>(this);
    else if (riid == IID_IInternetProtocolInfo)
      *object = static_cast<IInternetProtocolInfo*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the member is gone after `delete this`.
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD flags,
                                  HANDLE_PTR) override {
    // A call that only wants the URL parsed is answered before anything is recorded or the sink is
    // taken.
    if (flags & PI_PARSE_URL) return S_OK;
    log_->Add("Start");
    sink_ = sink;
    // This reference is held until Terminate gives it back.
    sink_->AddRef();
    std::u16string path(url);
    // "zeltest:/app/page.htm?q" becomes "/app/page.htm" in these two steps. Without a colon, npos
    // + 1 wraps to 0 and the whole text is kept.
    path = path.substr(path.find(u':') + 1);
    path = path.substr(0, path.find_first_of(u"?#"));
    {
      // The page is copied under the lock, so the request no longer depends on the map.
      std::lock_guard<std::mutex> hold(log_->lock);
      auto found = log_->pages.find(path);
      found_ = found != log_->pages.end();
      if (found_) {
        data_ = found->second.first;
        type_ = found->second.second;
      }
    }
    if (log_->synchronous) {
      // Skips state 1, so type, data and result all reach the sink before Start returns.
      Report(2);
      return S_OK;
    }
    // The 1 is the state that comes back to Continue, which passes it on to Report.
    PROTOCOLDATA data{PD_FORCE_SWITCH, 1, nullptr, 0};
    sink_->Switch(&data);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA* data) override {
    log_->Add("Continue");
    Report(data->dwState);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Abort(HRESULT, DWORD) override {
    log_->Add("Abort");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Terminate(DWORD) override {
    log_->Add("Terminate");
    if (sink_) sink_->Release();
    // With the pointer cleared, a second Terminate releases nothing and a late Report does
    // nothing.
    sink_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    // Hands out only what Report has announced: of a 3,000-byte page, 1,500 bytes can be read
    // after state 1. `position_` never passes `available_`, so the subtraction cannot wrap.
    const size_t n = std::min<size_t>(size, available_ - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    *read = static_cast<ULONG>(n);
    // A short read is still a success; just the reads that return no bytes are logged, as pending
    // or as the end.
    if (n) return S_OK;
    if (position_ < data_.size()) {
      log_->Add("Read:pending");
      return E_PENDING;
    }
    log_->Add("Read:end");
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRequest(DWORD) override {
    log_->Add("LockRequest");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRequest() override {
    log_->Add("UnlockRequest");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ParseUrl(LPCWSTR, PARSEACTION, DWORD, LPWSTR, DWORD, DWORD*, DWORD) override {
    // This answer leaves the work to the caller's default handling, as in the other methods that
    // return it.
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE CombineUrl(LPCWSTR base, LPCWSTR relative, DWORD, LPWSTR result, DWORD size,
                                       DWORD* length, DWORD) override {
    std::u16string r(relative);
    if (r.empty()) return INET_E_DEFAULT_ACTION;
    std::u16string out;
    if (r.find(u':') != std::u16string::npos) {
      out = r;
    } else if (r[0] == u'/') {
      // Keeps only the scheme: "zelcomb:/app/page.htm" with "/root.css" gives "zelcomb:/root.css".
      std::u16string b(base);
      out = b.substr(0, b.find(u':') + 1) + r;
    } else {
      std::u16string b(base);
      // The query and fragment go first, since a slash inside them would be taken for the end of
      // the folder. "zelcomb:/app/page.htm" with "x.js" then gives "zelcomb:/app/x.js".
      b = b.substr(0, b.find_first_of(u"?#"));
      out = b.substr(0, b.rfind(u'/') + 1) + r;
    }
    // `size` counts WCHARs including the terminator. A result of 16 characters needs 17; with less
    // room nothing is copied, and the length reported is 18.
    if (out.size() + 1 > size) {
      *length = static_cast<DWORD>(out.size() + 2);
      return S_FALSE;
    }
    std::memcpy(result, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
    *length = static_cast<DWORD>(out.size() + 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CompareUrl(LPCWSTR, LPCWSTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
  HRESULT STDMETHODCALLTYPE QueryInfo(LPCWSTR, QUERYOPTION, DWORD, LPVOID, DWORD, DWORD*, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }

 private:
  // State 1: type and the first half; state 2: the rest and the result.
  void Report(DWORD state) {
    if (!sink_) return;
    // A missing page ends with its result alone, with no type, data or further switch.
    if (!found_) {
      sink_->ReportResult(INET_E_RESOURCE_NOT_FOUND, 0, nullptr);
      return;
    }
    const ULONG size = static_cast<ULONG>(data_.size());
    // The type is reported once: in state 1, or in the single report of a synchronous request,
    // which has no state 1.
    if (state == 1 || log_->synchronous) {
      sink_->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, type_.c_str());
    }
    if (state == 1) {
      // Set before ReportData because the sink may call Read from inside it. An odd size rounds
      // down, so 5 bytes are split into 2 and 3.
      available_ = data_.size() / 2;
      sink_->ReportData(BSCF_FIRSTDATANOTIFICATION, static_cast<ULONG>(available_), size);
      PROTOCOLDATA next{PD_FORCE_SWITCH, 2, nullptr, 0};
      // The sink may have called Terminate while it handled the data, which clears `sink_`; the
      // same holds for the check before ReportResult.
      if (sink_) sink_->Switch(&next);
      return;
    }
    available_ = data_.size();
    sink_->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size);
    if (sink_) sink_->ReportResult(S_OK, 0, nullptr);
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<ProtocolLog> log_;
  IInternetProtocolSink* sink_ = nullptr;
  bool found_ = false;
  std::string data_;
  std::u16string type_;
  // At all times position_ <= available_ <= data_.size().
  size_t available_ = 0, position_ = 0;
};

class TestProtocolFactory final : public IClassFactory {
 public:
  explicit TestProtocolFactory(std::shared_ptr<ProtocolLog> log) : log_(std::move(log)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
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
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // An outer object is accepted only along with a request for IUnknown, and it is not kept: the
    // protocol counts its own references either way.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* protocol = new TestProtocol(log_);
    const HRESULT hr = protocol->QueryInterface(riid, object);
    // Drops the creator's reference. After a successful query the caller holds the only one left;
    // after a failed one the object deletes itself here.
    protocol->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<ProtocolLog> log_;
};

// Registers a TestProtocolFactory for `scheme` while it lives.
class ScopedNamespace {
 public:
  // The scheme is kept as a pointer and used again in the destructor, so it must outlive this
  // object; a string literal does.
  ScopedNamespace(const char16_t* scheme, std::shared_ptr<ProtocolLog> log) : scheme_(scheme) {
    factory_ = new TestProtocolFactory(std::move(log));
    CoInternetGetSession(0, &session_, 0);
    session_->RegisterNameSpace(factory_, CLSID{}, scheme_, 0, nullptr, 0);
  }
  ~ScopedNamespace() {
    // Unregistering needs the session and the factory alive, so both are released after it.
    session_->UnregisterNameSpace(factory_, scheme_);
    factory_->Release();
    session_->Release();
  }
  // A copy would unregister and release the same objects a second time.
  ScopedNamespace(const ScopedNamespace&) = delete;
  ScopedNamespace& operator=(const ScopedNamespace&) = delete;

 private:
  const char16_t* scheme_;
  TestProtocolFactory* factory_;
  IInternetSession* session_ = nullptr;
};

}  // namespace inet_test
