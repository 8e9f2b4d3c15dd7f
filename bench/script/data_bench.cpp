// The data classes through Invoke against the standard containers on the same data: a
// ZELBinaryList filled with 100,000 tokens by AddToken and each token found again by Get, beside
// std::sort + std::lower_bound; and ZELDictionary.Get of 100,000 keys of a definitions file,
// beside std::unordered_map::find, bare and with a page's wide key in and fresh wide answer out,
// and both again with the keys asked for in a scrambled order.
#include <benchmark/benchmark.h>
#include <platform/files.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <initializer_list>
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

// Calls a member with the arguments in script order; the result stays in `result`. The arguments
// stand on the stack, as a script engine hands them over: a heap block per call would be the
// bench's own cost, which the references do not pay.
HRESULT Call(IDispatchEx* object, DISPID id, WORD flags, std::initializer_list<VARIANT> arguments, VARIANT* result) {
  std::array<VARIANT, 4> reversed{};
  const size_t count = std::min(arguments.size(), reversed.size());
  std::reverse_copy(arguments.begin(), arguments.begin() + count, reversed.begin());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(count), 0};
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

// The keys looked up: in the file's order (the order the dictionary's items and the map's nodes
// were made in, so both walk their memory front to back), or in one fixed scrambled order, as a
// page asks for keys in an order of its own.
std::vector<std::string> LookupKeys(bool scrambled) {
  std::vector<std::string> keys;
  for (const std::string& t : Tokens()) keys.push_back('k' + t);
  if (scrambled) {
    uint32_t x = 88172645u;
    for (size_t i = keys.size() - 1; i > 0; --i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      std::swap(keys[i], keys[x % (i + 1)]);
    }
  }
  // Copies made in the order asked, so that the keys' own texts lie one after another.
  std::vector<std::string> inOrder;
  inOrder.reserve(keys.size());
  for (const std::string& key : keys) inOrder.emplace_back(key.data(), key.size());
  return inOrder;
}

// Get of each key, the answer kept until the next call replaces it. Out of line, so that a
// profile can count the lookups alone.
[[gnu::noinline]] void GetEach(IDispatchEx* dictionary, const std::vector<BSTR>& keys, VARIANT* answer) {
  for (BSTR key : keys) Call(dictionary, kDictionaryGet, DISPATCH_METHOD, {Text(key)}, answer);
}

void DictionaryGet(benchmark::State& state, bool scrambled) {
  std::vector<BSTR> texts = Bstrs(LookupKeys(scrambled));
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
    GetEach(dictionary, texts, &answer);
  }
  faults.Report(state);
  VariantClear(&answer);
  if (dictionary) dictionary->Release();
  VariantClear(&object);
  prototype->Release();
  FreeBstrs(&texts);
  FreeBstrs(&path);
}

// The reference lookups, out of line like GetEach.
[[gnu::noinline]] size_t FindEach(const std::unordered_map<std::string, std::string>& map,
                                  const std::vector<std::string>& keys) {
  size_t total = 0;
  for (const std::string& key : keys) {
    std::string value = map.find(key)->second;
    total += value.size();
  }
  return total;
}

void UnorderedMapFind(benchmark::State& state, bool scrambled) {
  std::unordered_map<std::string, std::string> map;
  for (int i = 0; i < kCount; ++i) map.emplace('k' + Tokens()[i], 'v' + std::to_string(i));
  const std::vector<std::string> keys = LookupKeys(scrambled);
  const bench_faults::Counter faults;
  for (auto _ : state) benchmark::DoNotOptimize(FindEach(map, keys));
  faults.Report(state);
}

// The same lookups with what a page's Get hands over and takes back: each key arrives as the
// page's wide text and is narrowed before the search, and each value leaves as a fresh wide text
// that lives until the next answer replaces it (the map's own answer, a short value copied inside
// its string object, takes no heap block, and its keys arrive narrow).
[[gnu::noinline]] size_t FindEachAsAPage(const std::unordered_map<std::string, std::string>& map,
                                         const std::vector<BSTR>& keys) {
  size_t total = 0;
  BSTR answer = nullptr;
  std::string key;
  for (BSTR wide : keys) {
    key.clear();
    for (const WCHAR* c = wide; *c; ++c) key.push_back(static_cast<char>(*c));
    const std::string& value = map.find(key)->second;
    SysFreeString(answer);
    answer = SysAllocStringLen(nullptr, static_cast<UINT>(value.size()));
    for (size_t i = 0; i < value.size(); ++i) answer[i] = static_cast<unsigned char>(value[i]);
    total += value.size();
  }
  SysFreeString(answer);
  return total;
}

void BM_UnorderedMapFindAsAPage(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (int i = 0; i < kCount; ++i) map.emplace('k' + Tokens()[i], 'v' + std::to_string(i));
  std::vector<std::string> keys;
  for (const std::string& t : Tokens()) keys.push_back('k' + t);
  std::vector<BSTR> texts = Bstrs(keys);
  const bench_faults::Counter faults;
  for (auto _ : state) benchmark::DoNotOptimize(FindEachAsAPage(map, texts));
  faults.Report(state);
  FreeBstrs(&texts);
}

void BM_DictionaryGet(benchmark::State& state) {
  DictionaryGet(state, false);
}
void BM_UnorderedMapFind(benchmark::State& state) {
  UnorderedMapFind(state, false);
}
void BM_DictionaryGetScrambled(benchmark::State& state) {
  DictionaryGet(state, true);
}
void BM_UnorderedMapFindScrambled(benchmark::State& state) {
  UnorderedMapFind(state, true);
}

BENCHMARK(BM_BinaryListAddTokenGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortLowerBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapFindAsAPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryGetScrambled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapFindScrambled)->Unit(benchmark::kMillisecond);

}  // namespace

ZELCC_BENCH_RATIO(BM_BinaryListAddTokenGet, BM_SortLowerBound, 3);
ZELCC_BENCH_RATIO(BM_DictionaryGet, BM_UnorderedMapFind, 3);
ZELCC_BENCH_RATIO(BM_DictionaryGet, BM_UnorderedMapFindAsAPage, 0);
ZELCC_BENCH_RATIO(BM_DictionaryGetScrambled, BM_UnorderedMapFindScrambled, 0);
