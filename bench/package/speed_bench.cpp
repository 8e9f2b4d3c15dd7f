// Package speed on a 200 MB mixed application (scripts and pages beside incompressible images),
// each path measured against zlib alone on the same bytes in the same run:
// - open (read the file, inflate the body) against `uncompress` of the body;
// - open and extract every entry to a RAM disk, against the same `uncompress`;
// - open, mount into the virtual file system and read every entry through CreateFileExt, against
//   the same `uncompress`;
// - write the folder as a compressed package, against `compress2` level 8 of the concatenated files.
// The counter "x_zlib" is the reference's best time divided by the path's own best time (1.0: as fast
// as zlib); "zlib_ms" is the reference's best time.
#include <benchmark/benchmark.h>
#include <platform/files.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

double CompressOnce() {
  const Corpus& c = Mixed();
  static const std::string* all = [&] {
    auto* s = new std::string;
    s->reserve(c.bytes);
    for (const std::string& f : c.files) *s += f;
    return s;
  }();
  std::vector<Bytef> packed(compressBound(all->size()));
  const auto start = Clock::now();
  uLongf n = packed.size();
  compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(all->data()), all->size(), 8);
  return Seconds(start);
}

// Every iteration times the reference and the package path back to back, so both see the same load
// on a shared machine; the best of each is compared.
template <typename Reference, typename Own>
void Compare(benchmark::State& state, Reference reference, Own own) {
  double bestReference = 1e9, bestOwn = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    bestReference = std::min(bestReference, reference());
    state.ResumeTiming();
    bestOwn = std::min(bestOwn, own());
  }
  state.counters["x_zlib"] = bestReference / bestOwn;
  state.counters["zlib_ms"] = bestReference * 1e3;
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
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExtractAll(benchmark::State& state) {
  const Corpus& c = Mixed();
  const std::string out = platform::SystemPath(ScratchRoot()) + "\\zelcc-pkgout-" + std::to_string(getpid());
  Compare(state, InflateOnce, [&] {
    const auto start = Clock::now();
    ZELPACKAGE* r = ZELPackageOpen(c.package.c_str(), "bench", nullptr, 0);
    const int rc = ZELPackageExtract(r, nullptr, nullptr, out.c_str(), "*", nullptr, nullptr, 0);
    const double t = Seconds(start);
    if (rc != 0) state.SkipWithError("extraction failed");
    ZELPackageRecordDelete(r);
    std::system(("rm -rf '" + platform::HostPath(out.c_str()) + "'").c_str());
    return t;
  });
}
BENCHMARK(BM_ExtractAll)->Unit(benchmark::kMillisecond)->Iterations(3);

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
BENCHMARK(BM_ReadAllThroughVFS)->Unit(benchmark::kMillisecond)->Iterations(3);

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
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
