// The data classes through Invoke against the standard containers on the same data: a
// ZELBinaryList filled with 100,000 tokens by AddToken and each token found again by Get, beside
// std::sort + std::lower_bound; and ZELDictionary.Get of 100,000 keys of a definitions file,
// beside std::unordered_map::find.
#include <benchmark/benchmark.h>
#include <platform/files.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/dispatchex.h"
#include "script/dictionaryclass.h"
#include "script/listclasses.h"
#include "bench_variants.h"
#include "page_faults.h"
#include "ratio.h"

namespace {

using bench_args::Number;
using bench_args::Text;

constexpr int kCount = 100000;
constexpr DISPID kAddToken = 4;
constexpr DISPID kGet = 9;
constexpr DISPID kDictionaryGet = 2;

// Distinct tokens in a scrambled order, the same for every run.
const std::vector<std::string>& Tokens() {
  static const std::vector<std::string> tokens = [] {
    std::vector<std::string> out;
    out.reserve(kCount);
    uint32_t x = 2463534242u;
    for (int i = 0; i < kCount; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      char text[32];
      std::snprintf(text, sizeof(text), "tok%08x.%d", x, i);
      out.emplace_back(text);
    }
    return out;
  }();
  return tokens;
}

std::vector<BSTR> Bstrs(const std::vector<std::string>& texts) {
  std::vector<BSTR> out;
  for (const std::string& t : texts) out.push_back(SysAllocString(std::u16string(t.begin(), t.end()).c_str()));
  return out;
}

void FreeBstrs(std::vector<BSTR>* texts) {
  for (BSTR b : *texts) SysFreeString(b);
}

// Calls a member with the arguments in script order; the result stays in `result`.
HRESULT Call(IDispatchEx* object, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result) {
  std::reverse(arguments.begin(), arguments.end());
  DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
  VariantClear(result);
  return object->InvokeEx(id, 0, flags, &params, result, nullptr, nullptr);
}

void BM_BinaryListAddTokenGet(benchmark::State& state) {
  std::vector<BSTR> tokens = Bstrs(Tokens());
  CZELDispatchEx* prototype =
      CZELDispatchEx::Create(u"ZELBinaryList", nullptr, ZELDispatchForwardGetDispID, ZELListInvoke, 0);
  VARIANT result;
  VariantInit(&result);
  for (auto _ : state) {
    if (FAILED(Call(prototype, 0, DISPATCH_CONSTRUCT, {}, &result)) || result.vt != VT_DISPATCH) {
      state.SkipWithError("construct");
      break;
    }
    IDispatchEx* list = nullptr;
    result.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&list));
    VARIANT answer;
    VariantInit(&answer);
    for (int i = 0; i < kCount; ++i) Call(list, kAddToken, DISPATCH_METHOD, {Text(tokens[i]), Number(i)}, &answer);
    for (int i = 0; i < kCount; ++i) Call(list, kGet, DISPATCH_METHOD, {Text(tokens[i])}, &answer);
    VariantClear(&answer);
    list->Release();
    VariantClear(&result);
  }
  prototype->Release();
  FreeBstrs(&tokens);
}

void BM_SortLowerBound(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::pair<std::string, int>> sorted;
    sorted.reserve(kCount);
    for (int i = 0; i < kCount; ++i) sorted.emplace_back(Tokens()[i], i);
    std::sort(sorted.begin(), sorted.end());
    long sum = 0;
    for (const std::string& t : Tokens()) {
      auto at = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(t, 0));
      sum += at->second;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// A definitions file of 100,000 keys "k<token>: v<index>", removed at exit.
const std::string& DefinitionsFile() {
  static const std::string path = [] {
    char name[] = "/tmp/zelcc-dictbench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::ofstream out(name, std::ios::binary);
    for (int i = 0; i < kCount; ++i) out << 'k' << Tokens()[i] << ": v" << i << "\r\n";
    static std::string host = name;
    std::atexit([] { std::remove(host.c_str()); });
    return host;
  }();
  return path;
}

void BM_DictionaryGet(benchmark::State& state) {
  std::vector<std::string> keys;
  for (const std::string& t : Tokens()) keys.push_back('k' + t);
  std::vector<BSTR> texts = Bstrs(keys);
  CZELDispatchEx* prototype =
      CZELDispatchEx::Create(u"ZELDictionary", nullptr, ZELDispatchForwardGetDispID, ZELDictionaryInvoke, 0);
  const std::string file = platform::SystemPath(DefinitionsFile());
  std::vector<BSTR> path = Bstrs({file});
  VARIANT object;
  VariantInit(&object);
  Call(prototype, 0, DISPATCH_CONSTRUCT, {Text(path[0])}, &object);
  IDispatchEx* dictionary = nullptr;
  if (object.vt == VT_DISPATCH) object.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&dictionary));
  VARIANT answer;
  VariantInit(&answer);
  if (!dictionary || FAILED(Call(dictionary, kDictionaryGet, DISPATCH_METHOD, {Text(texts[0])}, &answer)) ||
      answer.vt != VT_BSTR)
    state.SkipWithError("dictionary");
  const bench_faults::Counter faults;
  for (auto _ : state) {
    if (!dictionary) break;
    for (BSTR key : texts) Call(dictionary, kDictionaryGet, DISPATCH_METHOD, {Text(key)}, &answer);
  }
  faults.Report(state);
  VariantClear(&answer);
  if (dictionary) dictionary->Release();
  VariantClear(&object);
  prototype->Release();
  FreeBstrs(&texts);
  FreeBstrs(&path);
}

void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (int i = 0; i < kCount; ++i) map.emplace('k' + Tokens()[i], 'v' + std::to_string(i));
  std::vector<std::string> keys;
  for (const std::string& t : Tokens()) keys.push_back('k' + t);
  const bench_faults::Counter faults;
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& key : keys) {
      std::string value = map.find(key)->second;
      total += value.size();
    }
    benchmark::DoNotOptimize(total);
  }
  faults.Report(state);
}

BENCHMARK(BM_BinaryListAddTokenGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortLowerBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapFind)->Unit(benchmark::kMillisecond);

}  // namespace

ZELCC_BENCH_RATIO(BM_BinaryListAddTokenGet, BM_SortLowerBound, 3);
ZELCC_BENCH_RATIO(BM_DictionaryGet, BM_UnorderedMapFind, 3);
