// "zel:" requests (Start and Read through URL monikers) of a 200 kB script with imports and macros,
// beside the engine loading the same file through "file:" in the same run; and containers from
// ZELIBCCreate to the completed page, on the creator's thread and on a thread of their own.
#include <benchmark/benchmark.h>
#include <platform/com.h>
#include <platform/urlmon.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fixture.h"
#include "html/parser.h"

namespace {

using namespace wintest;

// What a bind hands its callback: the bytes and the end.
class Drain final : public IBindStatusCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // Only the two interfaces implemented here are granted. Optional services that the bind asks
    // for get E_NOINTERFACE and a null pointer.
    if (riid != IID_IUnknown && riid != IID_IBindStatusCallback) return E_NOINTERFACE;
    *object = static_cast<IBindStatusCallback*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Release never deletes, because the object lives on Bind's stack. The count starts at 1 for
  // that owner.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT hr, LPCWSTR) override {
    // The result is stored before done is set, since done is what ends the wait in Bind.
    result = hr;
    done = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindf, BINDINFO* info) override {
    *bindf = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA | BINDF_NOWRITECACHE | BINDF_NO_UI |
             BINDF_GETNEWESTVERSION;
    // The caller states the structure's size in cbSize. It is saved across the memset and put
    // back, so that everything else is zero and the size is still valid.
    const ULONG size = info->cbSize;
    memset(info, 0, size);
    info->cbSize = size;
    return S_OK;
  }
  // With BINDF_PULLDATA the callback has to read the data itself. It reads until a call returns
  // something other than S_OK or yields no bytes, which empties what is available so far, and
  // total adds up over the notifications.
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override {
    char buffer[16384];
    ULONG got = 0;
    while (medium->pstm->Read(buffer, sizeof buffer, &got) == S_OK && got) total += got;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
  size_t total = 0;
  // Starting as E_FAIL makes a bind that never reports its end count as failed.
  HRESULT result = E_FAIL;
  bool done = false;

 private:
  ULONG refs_ = 1;
};

// A 200 kB script: functions, an import directive line and the system-font macros in comments.
const std::string& Script() {
  // The text is built once. Whole lines are added until the size reaches 204,800 bytes, so it can
  // end slightly above that, and callers compare with Script().size() instead of a fixed number.
  static const std::string text = [] {
    std::string s = "// %systemfont% %systemfontsize%\n";
    for (int i = 0; s.size() < 200 * 1024; ++i)
      s += "function f" + std::to_string(i) + "(a, b) { return a * " + std::to_string(i) + " + b; } // import\n";
    return s;
  }();
  return text;
}

// Performs one complete bind and returns the number of bytes received, or 0 if it failed or did
// not end in time. Callers accept a run only when the number equals the script's length.
size_t Bind(const std::string& url) {
  Drain drain;
  IMoniker* moniker = nullptr;
  IBindCtx* bc = nullptr;
  CreateURLMonikerEx(nullptr, html::FromUtf8(url).c_str(), &moniker, URL_MK_UNIFORM);
  CreateAsyncBindCtx(0, &drain, nullptr, &bc);
  IStream* stream = nullptr;
  moniker->BindToStorage(bc, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
  // The bind is asynchronous, and its notifications reach this thread through its message queue,
  // so messages must be pumped until OnStopBinding has run.
  PumpUntil([&] { return drain.done; }, 10000);
  // An asynchronous bind may return without a stream and deliver the data through the callback
  // alone, so the pointer can still be null.
  if (stream) stream->Release();
  bc->Release();
  moniker->Release();
  return drain.result == S_OK ? drain.total : 0;
}

void BM_ZelScriptRequest(benchmark::State& state) {
  SetUpProcess();
  Entry("bench\\script.js", Script());
  const std::string url = Url("bench\\script.js");
  for (auto _ : state)
    if (Bind(url) != Script().size()) state.SkipWithError("the zel: request failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Script().size()));
}
BENCHMARK(BM_ZelScriptRequest)->Unit(benchmark::kMicrosecond);

void BM_FileScriptReference(benchmark::State& state) {
  SetUpProcess();
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/zelcc-bench-script-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string path = std::string(folder) + "/script.js";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the first bind reads it.
  std::ofstream(path) << Script();
  const std::string url = "file://" + path;
  for (auto _ : state)
    if (Bind(url) != Script().size()) state.SkipWithError("the file: request failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Script().size()));
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
BENCHMARK(BM_FileScriptReference)->Unit(benchmark::kMicrosecond);

// Times the span from ZELIBCCreate until WaitReady returns. The flags are added to WB_ALLOWSZEL
// and also decide how the window is taken down, which happens with the timer paused.
void ContainerToDocumentComplete(benchmark::State& state, DWORD flags) {
  SetUpProcess();
  Entry("bench\\page.htm",
        "<html><head><title>Bench</title><script>var x = 1;</script></head><body>text</body></html>");
  const std::string page = Url("bench\\page.htm");
  for (auto _ : state) {
    HWND window = nullptr;
    ZELIBCCreate("bench", "bench", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | flags, 0, &window, {}, {});
    if (!window || !WaitReady(window)) state.SkipWithError("the container did not complete its page");
    state.PauseTiming();
    if (flags & WB_OWNTHREAD) {
      // DestroyWindow works only on the window's own thread, so a container on another thread is
      // asked to close by message. Waiting until the window is gone keeps its teardown out of the
      // next timed iteration.
      PostMessageA(window, WM_CLOSE, 0, 0);
      PumpUntil([&] { return !IsWindow(window); }, 10000);
    } else {
      DestroyWindow(window);
    }
    state.ResumeTiming();
  }
}

void BM_ContainerSameThread(benchmark::State& state) {
  ContainerToDocumentComplete(state, 0);
}
BENCHMARK(BM_ContainerSameThread)->Unit(benchmark::kMillisecond);

void BM_ContainerOwnThread(benchmark::State& state) {
  ContainerToDocumentComplete(state, WB_OWNTHREAD);
}
BENCHMARK(BM_ContainerOwnThread)->Unit(benchmark::kMillisecond);

}  // namespace
