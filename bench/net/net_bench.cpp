// HTTP through ZELHTTP's request thread against libcurl fetching the same nginx URLs in the same
// run: requests per second for small GETs over kept and over closed connections, for 4 KB GETs
// at URLs never asked before (each a new entry of the URL cache, which removes old ones once at
// its limit), and MB/s for a 100 MB download into a file.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/stat.h>
#include <platform/oleauto.h>
#include <platform/wininet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/variants.h"
#include "browser/dispatchex.h"
#include "net/zelhttp.h"
#include "nginx_peer.h"
#include "platform/inet/peer_process.h"

namespace {

using zelhttp_test::NginxPeer;

constexpr size_t kSmallSize = 256;
constexpr size_t kPollSize = 4096;
constexpr size_t kLargeSize = 100 * 1024 * 1024;

// The run's URL cache and cookie jar live in a folder of its own, removed when the program ends.
const bool kFreshHome = inet_test::UseFreshHome();

// One server for the whole run; it stops and its folder (files served and downloaded, some 300 MB)
// is removed when the program ends.
NginxPeer* Server() {
  static const std::unique_ptr<NginxPeer> server = [] {
    auto peer = std::make_unique<NginxPeer>();
    if (!NginxPeer::Available() || !peer->Start("user", "unused")) return std::unique_ptr<NginxPeer>();
    peer->Write("small.txt", std::string(kSmallSize, 's'));
    peer->Write("poll.txt", std::string(kPollSize, 'p'));
    peer->Write("large.bin", std::string(kLargeSize, 'l'));
    return peer;
  }();
  return server.get();
}

// Calls a member of a ZELHTTP object the way page script does; the answer (a result object, or a
// property's value) in *out when given.
HRESULT Call(CZELDispatchEx* object, const char16_t* name, WORD flags, std::vector<VARIANT> args,
             VARIANT* out = nullptr) {
  BSTR text = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  object->GetDispID(text, fdexNameCaseSensitive, &id);
  SysFreeString(text);
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                    static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  VARIANT answer;
  VariantInit(&answer);
  const HRESULT hr = object->InvokeEx(id, 0, flags, &params, &answer, nullptr, nullptr);
  for (VARIANT& v : reversed) VariantClear(&v);
  if (out) {
    *out = answer;
  } else {
    VariantClear(&answer);
  }
  return hr;
}

VARIANT Int(int n) {
  VARIANT v;
  VariantFromInt(&v, n);
  return v;
}

VARIANT Str(const std::string& text) {
  VARIANT v;
  VariantFromAnsi(&v, text.c_str());
  return v;
}

// "ErrorCode" of a result object.
int ErrorCode(VARIANT* result) {
  int code = -1;
  if (result->vt == VT_DISPATCH) {
    CZELDispatchEx* object = QueryDispatchExObject(result->pdispVal);
    VARIANT value;
    VariantInit(&value);
    if (object && SUCCEEDED(Call(object, u"ErrorCode", DISPATCH_PROPERTYGET, {}, &value))) code = VariantToInt(value);
    VariantClear(&value);
    if (object) object->Release();
  }
  VariantClear(result);
  return code;
}

CZELDispatchEx* OpenGet(const std::string& url, const std::string& outputFile, int receiveBufferSize) {
  CZELDispatchEx* http = ZELHTTPCreate(nullptr, 0, nullptr, nullptr, 0);
  if (!outputFile.empty()) Call(http, u"OutputFile", DISPATCH_PROPERTYPUT, {Str(outputFile)});
  Call(http, u"ReceiveBufferSize", DISPATCH_PROPERTYPUT, {Int(receiveBufferSize)});
  VARIANT opened;
  Call(http, u"Open", DISPATCH_METHOD, {Str("GET"), Str(url)}, &opened);
  if (ErrorCode(&opened) != 0) {
    http->Release();
    return nullptr;
  }
  return http;
}

// One request on an opened object: 0 when it succeeded.
int Fetch(CZELDispatchEx* http) {
  Call(http, u"Send", DISPATCH_METHOD, {Str("")});
  VARIANT received;
  Call(http, u"Receive", DISPATCH_METHOD, {Int(ZELHTTP_RECEIVE_ALL)}, &received);
  return ErrorCode(&received);
}

void Close(CZELDispatchEx* http) {
  Call(http, u"Close", DISPATCH_METHOD, {});
  http->Release();
}

// Request times of one run. On a shared machine a few requests that wait for a core dominate the
// mean; the median ("median_us") shows the request path itself.
class Latencies {
 public:
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() { samples_.push_back(std::chrono::steady_clock::now() - start_); }
  void Report(benchmark::State& state) {
    if (samples_.empty()) return;
    auto middle = samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 2);
    std::nth_element(samples_.begin(), middle, samples_.end());
    state.counters["median_us"] = std::chrono::duration<double, std::micro>(*middle).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<std::chrono::steady_clock::duration> samples_;
};

std::string SmallUrl(NginxPeer* server, bool kept) {
  return kept ? server->Url("/small.txt") : server->ClosingUrl("/small.txt");
}

// Small GETs: one transactional object sends its request again and again.
void BM_ZELHTTPSmallGets(benchmark::State& state) {
  NginxPeer* server = Server();
  if (!server) return state.SkipWithError("nginx (nginx-light) or openssl is not installed");
  CZELDispatchEx* http = OpenGet(SmallUrl(server, state.range(0) != 0), "", 4096);
  if (!http) return state.SkipWithError("Open failed");
  // The first request of the run also makes the URL cache's store; it is not what is measured,
  // and its time would make the run settle on a single iteration.
  if (Fetch(http) != 0) return state.SkipWithError("request failed");
  Latencies latencies;
  for (auto _ : state) {
    latencies.Start();
    if (Fetch(http) != 0) return state.SkipWithError("request failed");
    latencies.Stop();
  }
  Close(http);
  latencies.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZELHTTPSmallGets)->ArgName("kept")->Arg(1)->Arg(0)->UseRealTime();

// What the URL cache's folder holds: its files and the bytes they take on the disk.
void ReportCacheFolder(benchmark::State& state) {
  // The enumeration writes every entry still queued for the index first.
  alignas(INTERNET_CACHE_ENTRY_INFOA) char room[8192];
  DWORD size = sizeof room;
  if (HANDLE find = FindFirstUrlCacheEntryA(nullptr, reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(room), &size))
    FindCloseUrlCache(find);
  double files = 0, bytes = 0;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(std::string(getenv("ZELCC_HOME")) + "/cache", error)) {
    struct stat info;
    if (stat(item.path().c_str(), &info) != 0) continue;
    files += 1;
    bytes += static_cast<double>(info.st_blocks) * 512;
  }
  state.counters["cache_files"] = files;
  state.counters["cache_MB"] = bytes / (1024 * 1024);
}

// A page polling with a query that changes, as pages do to get past caches: 4 KB GETs at URLs
// never asked before, each kept by the URL cache. 20,000 of them (80 MB of bodies) are more than
// the cache holds by default; the counters say what its folder holds at the end.
void BM_ZELHTTPDistinctGets(benchmark::State& state) {
  NginxPeer* server = Server();
  if (!server) return state.SkipWithError("nginx (nginx-light) or openssl is not installed");
  static int next = 0;
  Latencies latencies;
  for (auto _ : state) {
    CZELDispatchEx* http = OpenGet(server->Url("/poll.txt?n=" + std::to_string(next++)), "", 4096);
    if (!http) return state.SkipWithError("Open failed");
    latencies.Start();
    const int error = Fetch(http);
    latencies.Stop();
    Close(http);
    if (error != 0) return state.SkipWithError("request failed");
  }
  latencies.Report(state);
  ReportCacheFolder(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZELHTTPDistinctGets)->Iterations(20000)->UseRealTime();

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }
size_t ToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// The reference: one libcurl handle fetching the same URL again and again.
void BM_CurlSmallGets(benchmark::State& state) {
  NginxPeer* server = Server();
  if (!server) return state.SkipWithError("nginx (nginx-light) or openssl is not installed");
  CURL* curl = curl_easy_init();
  const std::string url = SmallUrl(server, state.range(0) != 0);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (curl_easy_perform(curl) != CURLE_OK) return state.SkipWithError("request failed");
  Latencies latencies;
  for (auto _ : state) {
    latencies.Start();
    if (curl_easy_perform(curl) != CURLE_OK) return state.SkipWithError("request failed");
    latencies.Stop();
  }
  curl_easy_cleanup(curl);
  latencies.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlSmallGets)->ArgName("kept")->Arg(1)->Arg(0)->UseRealTime();

// 100 MB into a file, read in pieces of the given size (ReceiveBufferSize).
void BM_ZELHTTPDownload(benchmark::State& state) {
  NginxPeer* server = Server();
  if (!server) return state.SkipWithError("nginx (nginx-light) or openssl is not installed");
  const std::string out = server->Folder("zelhttp.out");
  for (auto _ : state) {
    CZELDispatchEx* http = OpenGet(server->Url("/large.bin"), out, static_cast<int>(state.range(0)));
    if (!http || Fetch(http) != 0) return state.SkipWithError("download failed");
    Close(http);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeSize));
}
BENCHMARK(BM_ZELHTTPDownload)->ArgName("buffer")->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlDownload(benchmark::State& state) {
  NginxPeer* server = Server();
  if (!server) return state.SkipWithError("nginx (nginx-light) or openssl is not installed");
  const std::string url = server->Url("/large.bin"), out = server->Folder("curl.out");
  for (auto _ : state) {
    FILE* file = std::fopen(out.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(file);
    if (result != CURLE_OK) return state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeSize));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
