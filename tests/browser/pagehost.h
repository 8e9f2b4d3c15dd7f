// Test containers: a real window of the window manager whose procedure hands deliveries to the
// bridge's receiving routine, showing a real page of the HTML engine, registered with the bridge's
// container lookup. A container lives on the thread that made it; PageThread makes one on a thread
// of its own and runs code there.
#pragma once

#include <platform/com.h>
#include <platform/windowing.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/comptr.h"
#include "base/messages.h"
#include "browser/container.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "html/window.h"

namespace bridgetest {

constexpr UINT kRunMessage = WM_USER + 77;

std::string Utf8(const std::u16string& text);
std::u16string Wide(const std::string& text);
// A script value as text ("undefined", "null" or the engine's text of it).
std::string ValueText(const VARIANT& value);

class TestContainer : public ZELPageContainer, public std::enable_shared_from_this<TestContainer> {
 public:
  // Makes the window and the page on the calling thread and registers the container.
  static std::shared_ptr<TestContainer> Create(const std::string& name, const std::string& markup,
                                               IDispatch* external = nullptr);
  ~TestContainer() override;

  HWND Window() override { return window_; }
  DWORD Id() override { return id_; }
  DWORD WeakId() override { return weakId_; }
  DWORD State() override { return state.load(); }
  DWORD Flags() override { return flags.load(); }
  IHTMLDocument2* Document() override;
  LONG AddPageCall(LONG delta) override { return pageCalls += delta; }
  IDispatch* ScriptObject() override;
  bool DownloadControl(LONG* value) override {
    *value = 0x44070;
    return true;
  }

  // Script evaluated in the page (on the container's thread): its value as text, "<error>" when it
  // threw.
  std::string Eval(const std::string& code);
  // Ends the page and the window (on the container's thread); done by the destructor otherwise.
  void Close();

  html::Window* page() const { return page_.get(); }
  const std::string& name() const { return name_; }

  std::atomic<DWORD> state{ZELCONTAINER_READY};
  std::atomic<DWORD> flags{0};
  std::atomic<LONG> pageCalls{0};

 private:
  TestContainer() = default;
  std::string name_;
  HWND window_ = nullptr;
  DWORD id_ = 0;
  DWORD weakId_ = 0;
  html::Ref<html::Window> page_;
  CZELDispatchEx* scriptObject_ = nullptr;
};

// A container on a thread of its own that pumps messages until the object goes.
class PageThread {
 public:
  explicit PageThread(const std::string& name, const std::string& markup, IDispatch* external = nullptr);
  ~PageThread();
  // Runs the function on the container's thread and waits for it.
  void Run(const std::function<void()>& work);
  std::string Eval(const std::string& code);
  TestContainer* container() const { return container_.get(); }
  HWND window() const { return container_->Window(); }
  DWORD threadId() const { return threadId_; }

 private:
  std::thread thread_;
  std::shared_ptr<TestContainer> container_;
  DWORD threadId_ = 0;
  std::mutex lock_;
  std::condition_variable ready_;
  bool started_ = false;
};

// Dispatches this thread's queued messages until `done` answers true or `limit` passes.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000);
void PumpPending();

// Sets up COM on the calling thread, the interface table and the test containers' lookup.
bool BridgeSetUp();

// A native IDispatch that page script sees as window.external: its members call back into C++.
class External : public IDispatch {
 public:
  using Member = std::function<HRESULT(DISPPARAMS* params, VARIANT* result)>;
  void Add(const std::u16string& name, Member member) { members_.emplace_back(name, std::move(member)); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives in the test
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override;

 private:
  std::vector<std::pair<std::u16string, Member>> members_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace bridgetest
