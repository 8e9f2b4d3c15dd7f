// 64 MB through the file functions of window.external (Invoke, as page script calls them): a text
// file written and read whole, and a file stream written and read back, each beside plain POSIX
// write and read of the same bytes to a file of the same folder; reads also beside a plain read that
// decodes as they do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <platform/oleauto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/variants.h"
#include "bench_variants.h"
#include "ownpage.h"
#include "ratio.h"

namespace {

using bench_args::Number;
using bench_args::Text;

constexpr size_t kSize = 64u << 20;

struct Bench;
Bench& Shared();

struct Bench {
  Bench() {
    bridgetest::BridgeSetUp();
    page = new scripttest::Page;
    char name[] = "/tmp/zelcc-fsbench-XXXXXX";
    host = mkdtemp(name);
    // Its files are 200 MB together: the folder goes with the process.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Shared().host, ignored);
    });
    std::u16string wide(kSize, u'x');
    for (size_t i = 0; i < kSize; i += 61) wide[i] = u'\n';
    text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    bytes.assign(kSize, 'x');
  }
  // The path in the program's own form.
  BSTR Path(const char* name) const {
    std::u16string path = u"C:";
    for (char c : host + "/" + name) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
    return SysAllocString(path.c_str());
  }
  // Calls the function with the arguments in script order; the result in `result`.
  bool Call(DISPID id, std::vector<VARIANT> arguments, VARIANT* result) const {
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VariantInit(result);
    return SUCCEEDED(page->object->InvokeEx(id, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr));
  }
  scripttest::Page* page;
  std::string host;
  BSTR text;
  std::string bytes;
};

Bench& Shared() {
  static Bench* bench = new Bench;
  return *bench;
}

// Element `index` of a result array.
VARIANT Element(const VARIANT& array, LONG index) {
  VARIANT out;
  VariantInit(&out);
  if (array.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetElement(array.parray, &index, &out);
  return out;
}

bool Succeeded(const VARIANT& result) {
  VARIANT code = Element(result, 0);
  const bool ok = code.vt != VT_EMPTY && VariantToInt(code) == 0;
  VariantClear(&code);
  return ok;
}

void BM_WriteTextFile(benchmark::State& state) {
  Bench& b = Shared();
  BSTR path = b.Path("text.txt");
  for (auto _ : state) {
    VARIANT result;
    if (!b.Call(1074, {Text(path), Text(b.text), Number(1)}, &result) || !Succeeded(result))
      state.SkipWithError("write");
    VariantClear(&result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  SysFreeString(path);
}

void BM_ReadTextFile(benchmark::State& state) {
  Bench& b = Shared();
  BSTR path = b.Path("text.txt");
  VARIANT result;
  b.Call(1074, {Text(path), Text(b.text), Number(1)}, &result);
  VariantClear(&result);
  for (auto _ : state) {
    if (!b.Call(1073, {Text(path), Number(1)}, &result) || !Succeeded(result)) state.SkipWithError("read");
    VariantClear(&result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  SysFreeString(path);
}

// A stream over a file of the folder; written once so that reading has its bytes.
void Stream(benchmark::State& state, bool write) {
  Bench& b = Shared();
  BSTR path = b.Path("stream.bin");
  VARIANT created;
  b.Call(31200, {Text(path)}, &created);
  VARIANT stream = Element(created, 1);
  VariantClear(&created);
  VARIANT result;
  b.Call(31205, {stream, Text(b.text)}, &result);
  VariantClear(&result);
  for (auto _ : state) {
    b.Call(31203, {stream, Number(0), Number(0)}, &result);
    VariantClear(&result);
    const bool ok =
        write ? b.Call(31205, {stream, Text(b.text)}, &result) : b.Call(31204, {stream, Number(-1)}, &result);
    if (!ok || !Succeeded(result)) state.SkipWithError("stream");
    VariantClear(&result);
  }
  b.Call(31202, {stream}, &result);
  VariantClear(&stream);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  SysFreeString(path);
}

void BM_StreamWrite(benchmark::State& state) {
  Stream(state, true);
}
void BM_StreamRead(benchmark::State& state) {
  Stream(state, false);
}

// The references: the same bytes with write(2) into a new file, and read(2) of it into a buffer.
void BM_PosixWrite(benchmark::State& state) {
  Bench& b = Shared();
  const std::string path = b.host + "/posix.bin";
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, b.bytes.data(), b.bytes.size()) != static_cast<ssize_t>(b.bytes.size()))
      state.SkipWithError("write");
    if (fd >= 0) close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_PosixRead(benchmark::State& state) {
  Bench& b = Shared();
  const std::string path = b.host + "/posix.bin";
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || write(out, b.bytes.data(), b.bytes.size()) != static_cast<ssize_t>(b.bytes.size()))
    state.SkipWithError("prepare");
  if (out >= 0) close(out);
  std::string buffer(kSize, '\0');
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || read(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
      state.SkipWithError("read");
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// The reference that does a text read's work: read(2) into a fresh buffer, then the bytes widened
// into a fresh string of the script's text type, as a read text or stream hands them to script
// (the file is ASCII, so each byte is one unit).
void BM_PosixReadDecode(benchmark::State& state) {
  Bench& b = Shared();
  const std::string path = b.host + "/posix-decode.bin";
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || write(out, b.bytes.data(), b.bytes.size()) != static_cast<ssize_t>(b.bytes.size()))
    state.SkipWithError("prepare");
  if (out >= 0) close(out);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    std::unique_ptr<char[]> buffer(new char[kSize]);
    if (fd < 0 || read(fd, buffer.get(), kSize) != static_cast<ssize_t>(kSize)) state.SkipWithError("read");
    if (fd >= 0) close(fd);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(kSize));
    for (size_t i = 0; i < kSize; ++i) text[i] = static_cast<unsigned char>(buffer[i]);
    benchmark::DoNotOptimize(text);
    SysFreeString(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_WriteTextFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTextFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixReadDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ZELCC_BENCH_RATIO(BM_ReadTextFile, BM_PosixReadDecode, 3);
ZELCC_BENCH_RATIO(BM_StreamRead, BM_PosixReadDecode, 3);
