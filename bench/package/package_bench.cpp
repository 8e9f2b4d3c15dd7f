// Opening and mounting a 50 MB package of 5,000 entries in each body encoding, entry lookups, and
// extraction speed beside zlib's own compress2/uncompress on the same bytes; the expansion of zel: paths.
#include "package/package.h"
#include "package/vfs.h"

#include <platform/files.h>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 5000;
// Multiplied before dividing, so this is exactly 10,000 bytes an entry and 50,000,000 (decimal 50
// MB) for the whole package; the product still fits 32 unsigned bits.
constexpr size_t kEntrySize = 50u * 1000 * 1000 / kEntries;

std::string Folder() {
  // Made on the first call and shared by every package of the run; mkdtemp writes over the X's in
  // place, so the pattern has to be a writable array.
  static std::string folder = [] {
    char pattern[] = "/tmp/zelcc-pkgbench-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// Text-like content that compresses about as well as pages and scripts do.
std::string EntryContent(int i) {
  std::string s;
  s.reserve(kEntrySize);
  // The seed depends on the index alone and unsigned arithmetic wraps, so an index gives the same
  // bytes on each call; BM_ZlibReference relies on this to work on what the packages hold.
  unsigned seed = static_cast<unsigned>(i) * 2654435761u;
  while (s.size() < kEntrySize) {
    seed = seed * 1103515245u + 12345u;
    s += "function f" + std::to_string(seed % 977) + "(a, b) { return a + b * " + std::to_string(seed % 31) + "; }\n";
  }
  // The last line appended usually runs past the end; the cut makes each entry exactly kEntrySize,
  // which the byte count of BM_ExtractCompressed assumes.
  s.resize(kEntrySize);
  return s;
}

// Builds the package for these flags on the first request and afterwards returns the remembered
// path, so BM_OpenAndMount and BM_ExtractCompressed share one compressed package. The key is the
// caller's flags, without the ZELPKG_TAGGED added below.
std::string PackagePath(DWORD flags) {
  static std::map<DWORD, std::string> made;
  auto it = made.find(flags);
  if (it != made.end()) return it->second;
  const std::string path = platform::SystemPath(Folder()) + "\\p" + std::to_string(flags) + ".zpk";
  ZELPACKAGE* w = ZELPackageCreate(flags | ZELPKG_TAGGED, path.c_str(), ZELPKG_MULTIPLE, "bench");
  for (int i = 0; i < kEntries; ++i) {
    const std::string content = EntryContent(i);
    // Spreads the entries over 50 folders of 100 files: entry 123 becomes dir23\file123.js.
    const std::string name = "dir" + std::to_string(i % 50) + "\\file" + std::to_string(i) + ".js";
    ZELPackageAddData(w, name.c_str(), "1", content.data(), static_cast<DWORD>(content.size()));
  }
  ZELPackageClose(w, nullptr, 0);
  ZELPackageRecordDelete(w);
  made[flags] = path;
  return path;
}

// Linux gives ru_maxrss in KiB. It is the peak of the whole process so far and never falls, so a
// later case also shows what building packages and earlier cases reached.
double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void BM_OpenAndMount(benchmark::State& state) {
  const DWORD flags = static_cast<DWORD>(state.range(0));
  // Fetched before the loop, so building the package is not timed.
  const std::string path = PackagePath(flags);
  for (auto _ : state) {
    ZELPACKAGE* r = ZELPackageOpen(path.c_str(), "bench", nullptr, 0);
    ZELPackageOutputList list;
    const int rc = ZELPackageExtract(r, nullptr, &list, "C:\\ZELCVFS\\PID.1", "*", nullptr, nullptr, 0);
    // No early exit here: the record below is deleted on failure too.
    if (rc != 0 || list.entries.size() != kEntries) state.SkipWithError("mount failed");
    ZELPackageRecordDelete(r);
  }
  state.counters["MB"] = 50;
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_OpenAndMount)
    ->Arg(0)
    ->Arg(ZELPKG_COMPRESS)
    ->Arg(ZELPKG_ENCRYPT)
    ->Arg(ZELPKG_COMPRESS | ZELPKG_ENCRYPT)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_VFSLookup(benchmark::State& state) {
  ZELVFSClear();
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "C:\\ZELCVFS\\PID.1\\dir" + std::to_string(i % 50) + "\\file" + std::to_string(i) + ".js";
    ZELVFSAddEntry(key.c_str(), "x", 1);
  }
  int i = 0;
  for (auto _ : state) {
    // Asks for the same entry in another spelling, with a zel: prefix, forward slashes and other
    // case: for i = 51, DIR1/FILE51.JS against the stored dir1\file51.js. Building this string is
    // part of the measured time.
    const std::string key = "zel:c:/zelcvfs/pid.1/DIR" + std::to_string(i % 50) + "/FILE" + std::to_string(i) + ".JS";
    benchmark::DoNotOptimize(ZELVFSEntryExists(key.c_str()));
    // Wraps at kEntries, so each query names an entry added above.
    i = (i + 1) % kEntries;
  }
  state.SetItemsProcessed(state.iterations());
  ZELVFSClear();
}
BENCHMARK(BM_VFSLookup);

// The zel: path forms a page's loads go through (each script, style, image and frame of a page
// under the loader folder is combined with the page's folder), one form a run.
void BM_ExpandPath(benchmark::State& state) {
  // Mounted before the loop because the second form names "loader"; unmounted at the end so later
  // benchmarks do not see it.
  ZELVFSMount("C:\\app", "loader", TRUE);
  const struct {
    const char* path;
    const char* base;
  } forms[] = {{"zel:/ZELCCCore.js", nullptr},
               {"zel:loader:\\img\\a.png", nullptr},
               {"zel:img/a.png", "C:/app/sub/"},
               {"zel:../lib/b.js?v=2", "C:/app/sub/"}};
  // The argument indexes the table, so the DenseRange below has to match its number of forms.
  const auto& form = forms[state.range(0)];
  for (auto _ : state) {
    // A fresh copy each pass, since the call gets a pointer to the string and may rewrite it.
    std::string path = form.path;
    benchmark::DoNotOptimize(ZELExpandPath(&path, form.base));
    benchmark::DoNotOptimize(path.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(form.path);
  ZELVFSUnmount("loader");
}
BENCHMARK(BM_ExpandPath)->DenseRange(0, 3);

// Extraction of the compressed package into memory entries against zlib alone on the same body.
void BM_ExtractCompressed(benchmark::State& state) {
  const std::string path = PackagePath(ZELPKG_COMPRESS);
  for (auto _ : state) {
    ZELPACKAGE* r = ZELPackageOpen(path.c_str(), "bench", nullptr, 0);
    ZELPackageOutputList list;
    ZELPackageExtract(r, nullptr, &list, "C:\\x", "*", nullptr, nullptr, 0);
    ZELPackageRecordDelete(r);
  }
  // Counts unpacked bytes, 50,000,000 a pass; opening the package and deleting its record are
  // inside the time.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kEntries * kEntrySize));
}
BENCHMARK(BM_ExtractCompressed)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ZlibReference(benchmark::State& state) {
  std::string all;
  for (int i = 0; i < kEntries; ++i) all += EntryContent(i);
  // compressBound gives the worst-case packed size, so compress2 cannot run out of room.
  std::vector<Bytef> packed(compressBound(all.size()));
  std::vector<Bytef> back(all.size());
  for (auto _ : state) {
    // Capacity on entry, packed size on return: it is reset each pass, and uncompress then takes
    // it as its input length.
    uLongf n = packed.size();
    compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(all.data()), all.size(), 8);
    uLongf m = back.size();
    uncompress(back.data(), &m, packed.data(), n);
  }
  // A pass both compresses and uncompresses, while the raw bytes are counted once.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_ZlibReference)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
