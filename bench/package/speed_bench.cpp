// Package speed on a 200 MB mixed application (scripts and pages beside incompressible images),
// each path measured against zlib alone on the same bytes in the same run:
// - open (read the file, inflate the body) against `uncompress` of the body;
// - extract every entry from the package file to a RAM disk, against the same `uncompress` followed
//   by plain `write` calls of the same files into the same kind of folder;
// - open, mount into the virtual file system and read every entry through CreateFileExt, against
//   the same `uncompress`;
// - write the folder as a compressed package, against `compress2` level 8 of the concatenated files
//   and one plain `write` of the result.
// The counter "x_zlib" is the reference's median time divided by the path's own median time (1.0: as
// fast as zlib); "zlib_ms" and "own_ms" are the medians. Extraction also reports "peak_MB", the most
// heap it held at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <platform/files.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../allocation_counter.h"
#include "base/fileext.h"
#include "package/package.h"
#include "package/vfs.h"
#include "package/vfshandle.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kTotal = 200u * 1000 * 1000;

struct Corpus {
  std::string folder;              // host path of the source folder (a RAM disk when there is one)
  std::string system;              // the same in the system's form
  std::vector<std::string> names;  // entry names, "\" separated, relative to the folder
  std::vector<std::string> files;  // their bytes
  size_t bytes = 0;
  std::string package;  // system path of the compressed package written from the folder
  std::string body;     // the package's zlib stream (behind the header and the length prefix)
  // Where each file's bytes lie in the inflated body, and its host path below an output folder.
  struct Placed {
    size_t at, size;
    std::string path;
  };
  std::vector<Placed> placed;
  std::vector<std::string> folders;
};

std::string ScratchRoot() {
  struct stat st {};
  return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
}

unsigned long long Next(unsigned long long* s) {
  *s ^= *s << 13;
  *s ^= *s >> 7;
  *s ^= *s << 17;
  return *s;
}

// Script-like text from a small vocabulary: compresses about four to one, as pages and scripts do.
std::string Text(size_t size, unsigned long long seed) {
  static const char* const words[] = {"function", "var",   "return", "this",    "document", "window",
                                      "external", "ZELCC", "length", "element", "style",    "if",
                                      "else",     "for",   "while",  "onclick", "value",    "null",
                                      "true",     "false", "div",    "class",   "span",     "table"};
  std::string s;
  s.reserve(size + 64);
  while (s.size() < size) {
    const unsigned long long r = Next(&seed);
    s += words[r % 24];
    s += (r >> 8) % 7 == 0 ? ";\n" : " ";
    if ((r >> 16) % 5 == 0) s += std::to_string((r >> 24) % 1000);
  }
  s.resize(size);
  return s;
}

// Image-like bytes: already compressed, so deflate cannot shrink them.
std::string Noise(size_t size, unsigned long long seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const unsigned long long r = Next(&seed);
    std::memcpy(&s[i], &r, 8);
  }
  return s;
}

constexpr int kFolders = 40;

// The corpus folder as a compressed package: one folder entry per sub-folder, then its files.
bool WriteFolder(const Corpus& c, const std::string& path) {
  ZELPACKAGE* w = ZELPackageCreate(ZELPKG_COMPRESS, path.c_str(), ZELPKG_MULTIPLE, "bench");
  bool ok = w != nullptr;
  for (int i = 0; ok && i < kFolders; ++i) {
    const std::string dir = "d" + std::to_string(i);
    ok = ZELPackageAddFolder(w, dir.c_str(), (c.system + "\\" + dir).c_str(), "*", TRUE);
  }
  ok = ok && ZELPackageClose(w, nullptr, 0);
  ZELPackageRecordDelete(w);
  return ok;
}

const Corpus& Mixed() {
  static Corpus* corpus = [] {
    auto* c = new Corpus;
    char pattern[64];
    snprintf(pattern, sizeof pattern, "%s/zelcc-pkgspeed-XXXXXX", ScratchRoot().c_str());
    c->folder = mkdtemp(pattern);
    c->system = platform::SystemPath(c->folder);
    unsigned long long seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0; c->bytes < kTotal; ++i) {
      const unsigned long long r = Next(&seed);
      const bool image = r % 100 < 9;
      // Many small scripts and pages, fewer and larger images: about 45% of the bytes are images.
      const size_t size = image ? 20000 + (r >> 8) % 600000 : 1000 + (r >> 8) % 60000;
      const std::string dir = "d" + std::to_string(i % kFolders);
      const std::string name = dir + "\\f" + std::to_string(i) + (image ? ".png" : ".js");
      c->names.push_back(name);
      c->files.push_back(image ? Noise(size, r) : Text(size, r));
      c->bytes += size;
      mkdir((c->folder + "/" + dir).c_str(), 0755);
      std::ofstream(c->folder + "/" + dir + "/f" + std::to_string(i) + (image ? ".png" : ".js"), std::ios::binary)
          << c->files.back();
    }
    c->package = platform::SystemPath(ScratchRoot()) + "\\zelcc-pkgspeed-" + std::to_string(getpid()) + ".zpk";
    WriteFolder(*c, c->package);
    std::ifstream in(platform::HostPath(c->package.c_str()), std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    c->body = image.substr(ZELPKG_HEADER_SIZE + 4);
    // The entries of the inflated body (untagged): path length, type and path, content length and content.
    std::string inflated(c->bytes * 2, '\0');
    uLongf n = inflated.size();
    uncompress(reinterpret_cast<Bytef*>(inflated.data()), &n, reinterpret_cast<const Bytef*>(c->body.data()),
               c->body.size());
    const auto dword = [&](size_t at) {
      DWORD v;
      std::memcpy(&v, inflated.data() + at, 4);
      return static_cast<size_t>(v);
    };
    for (size_t at = 0; at < n;) {
      const size_t pathLength = dword(at);
      std::string path = inflated.substr(at + 5, pathLength - 1);
      std::replace(path.begin(), path.end(), '\\', '/');
      at += 4 + pathLength;
      if (inflated[at - pathLength] == '0') {
        c->folders.push_back(path);
        continue;
      }
      c->placed.push_back({at + 4, dword(at), path});
      at += 4 + dword(at);
    }
    std::atexit([] {
      std::system(("rm -rf '" + Mixed().folder + "' '" + platform::HostPath(Mixed().package.c_str()) + "'").c_str());
    });
    return c;
  }();
  return *corpus;
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// zlib alone on the corpus: inflate of the package body into fresh memory, or deflate of the
// concatenated files at level 8.
double InflateOnce() {
  const Corpus& c = Mixed();
  auto* out = static_cast<Bytef*>(std::malloc(c.bytes));
  const auto start = Clock::now();
  uLongf n = c.bytes;
  uncompress(out, &n, reinterpret_cast<const Bytef*>(c.body.data()), c.body.size());
  const double t = Seconds(start);
  benchmark::DoNotOptimize(out[n / 2]);
  std::free(out);
  return t;
}

// Writes each file of the inflated body with one plain write, below `out` (made first with its folders).
void WriteFiles(const BYTE* body, const std::string& out) {
  const Corpus& c = Mixed();
  mkdir(out.c_str(), 0755);
  for (const std::string& folder : c.folders) mkdir((out + "/" + folder).c_str(), 0755);
  for (const Corpus::Placed& f : c.placed) {
    const int fd = open((out + "/" + f.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, body + f.at, f.size) != static_cast<ssize_t>(f.size)) std::abort();
    close(fd);
  }
}

std::string OutputFolder() {
  return ScratchRoot() + "/zelcc-pkgout-" + std::to_string(getpid());
}

void RemoveOutput() {
  std::system(("rm -rf '" + OutputFolder() + "'").c_str());
}

double InflateAndWriteOnce() {
  const Corpus& c = Mixed();
  RemoveOutput();
  auto* out = static_cast<Bytef*>(std::malloc(c.bytes * 2));
  const auto start = Clock::now();
  uLongf n = c.bytes * 2;
  uncompress(out, &n, reinterpret_cast<const Bytef*>(c.body.data()), c.body.size());
  WriteFiles(out, OutputFolder());
  const double t = Seconds(start);
  std::free(out);
  RemoveOutput();
  return t;
}

double CompressOnce() {
  const Corpus& c = Mixed();
  static const std::string* all = [&] {
    auto* s = new std::string;
    s->reserve(c.bytes);
    for (const std::string& f : c.files) *s += f;
    return s;
  }();
  std::vector<Bytef> packed(compressBound(all->size()));
  const std::string path = ScratchRoot() + "/zelcc-pkgref-" + std::to_string(getpid()) + ".zpk";
  const auto start = Clock::now();
  uLongf n = packed.size();
  compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(all->data()), all->size(), 8);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, packed.data(), n) != static_cast<ssize_t>(n)) std::abort();
  close(fd);
  const double t = Seconds(start);
  unlink(path.c_str());
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Every iteration times the reference and the package path back to back, alternating which goes
// first, so both see the same load on a shared machine; the medians are compared.
template <typename Reference, typename Own>
void Compare(benchmark::State& state, Reference reference, Own own) {
  std::vector<double> references, owns;
  for (auto _ : state) {
    if (references.size() % 2) owns.push_back(own());
    state.PauseTiming();
    references.push_back(reference());
    state.ResumeTiming();
    if (references.size() % 2) owns.push_back(own());
  }
  const double medianReference = Median(references), medianOwn = Median(owns);
  state.counters["x_zlib"] = medianReference / medianOwn;
  state.counters["zlib_ms"] = medianReference * 1e3;
  state.counters["own_ms"] = medianOwn * 1e3;
  state.counters["package_MB"] = static_cast<double>(Mixed().body.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(Mixed().bytes) * state.iterations());
}

void BM_Open(benchmark::State& state) {
  const Corpus& c = Mixed();
  Compare(state, InflateOnce, [&] {
    const auto start = Clock::now();
    ZELPACKAGE* r = ZELPackageOpen(c.package.c_str(), "bench", nullptr, 0);
    const double t = Seconds(start);
    if (!r || r->bodyLength < c.bytes) state.SkipWithError("open failed");
    ZELPackageRecordDelete(r);
    return t;
  });
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExtractAll(benchmark::State& state) {
  const Corpus& c = Mixed();
  const std::string out = platform::SystemPath(OutputFolder());
  long long peak = 0;
  Compare(state, InflateAndWriteOnce, [&] {
    RemoveOutput();
    const long long before = bench::ResetHeapPeak();
    const auto start = Clock::now();
    ZELPACKAGE* r = ZELPackageOpenForExtraction(c.package.c_str(), "bench", nullptr, 0);
    const int rc = ZELPackageExtract(r, nullptr, nullptr, out.c_str(), "*", nullptr, nullptr, 0);
    ZELPackageRecordDelete(r);
    const double t = Seconds(start);
    peak = std::max(peak, bench::HeapPeakBytes(before));
    if (rc != 0) state.SkipWithError("extraction failed");
    RemoveOutput();
    return t;
  });
  if (bench::kCountsAllocations) state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ExtractAll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadAllThroughVFS(benchmark::State& state) {
  const Corpus& c = Mixed();
  ZELVFSInstallHooks();
  ZELVFSSetRoot("C:\\ZELCVFS\\PID.BENCH");
  std::vector<std::string> paths;
  for (const std::string& name : c.names) paths.push_back("zel:C:\\ZELCVFS\\PID.BENCH\\" + name);
  std::vector<char> buffer(1 << 20);
  Compare(state, InflateOnce, [&] {
    const auto start = Clock::now();
    ZELPACKAGE* r = ZELPackageOpen(c.package.c_str(), "bench", nullptr, 0);
    const BOOL mounted = ZELPackageExtractToFolder(r, nullptr, 0);
    size_t total = 0;
    for (const std::string& path : paths) {
      HANDLE h = CreateFileExt(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
      const DWORD size = GetFileSizeExt(h, nullptr);
      if (buffer.size() < size) buffer.resize(size);
      DWORD got = 0;
      ReadFileExt(h, buffer.data(), size, &got);
      total += got;
      CloseHandleExt(&h);
    }
    const double t = Seconds(start);
    if (!mounted || total != c.bytes) state.SkipWithError("mount or read failed");
    ZELVFSClear();
    ZELPackageRecordDelete(r);
    return t;
  });
}
BENCHMARK(BM_ReadAllThroughVFS)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Write(benchmark::State& state) {
  const Corpus& c = Mixed();
  const std::string path = platform::SystemPath(ScratchRoot()) + "\\zelcc-pkgw-" + std::to_string(getpid()) + ".zpk";
  Compare(state, CompressOnce, [&] {
    const auto start = Clock::now();
    const bool ok = WriteFolder(c, path);
    const double t = Seconds(start);
    if (!ok) state.SkipWithError("write failed");
    return t;
  });
  std::remove(platform::HostPath(path.c_str()).c_str());
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
