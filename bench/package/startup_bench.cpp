// Start-up paths of an application carried by the executable, each against its reference in the same
// run:
// - checking the signature of a copy of zelcc that carries a 50 MB package and mounting the package,
//   against opening the same package file and mounting it;
// - emitting a 200 kB script with ten imports, macros and an RTINFO block and serving it through the
//   pre-parse, against a plain read of the same bytes.
#include <benchmark/benchmark.h>
#include <platform/files.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/fileext.h"
#include "base/heap.h"
#include "package/emitter.h"
#include "package/package.h"
#include "package/preparse.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "package/vfshandle.h"
#include "test_tree.h"

namespace {

std::string Folder() {
  // Never destroyed: the clean-up at exit still needs it.
  static const std::string* folder = [] {
    struct stat st {};
    char pattern[64];
    snprintf(pattern, sizeof pattern, "%s/zelcc-startbench-XXXXXX", stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
    auto* f = new std::string(mkdtemp(pattern));
    std::atexit([] { std::system(("rm -rf '" + Folder() + "'").c_str()); });
    return f;
  }();
  return *folder;
}

std::string Sys(const std::string& name) {
  return platform::SystemPath(Folder() + "/" + name);
}

// 50 MB in 500 script-like entries, compressed; the package file and a copy of zelcc carrying it.
struct Carried {
  std::string package, program;
};

const Carried& Application(DWORD signFlags) {
  static Carried plain, enciphered;
  Carried& c = signFlags ? enciphered : plain;
  if (!c.package.empty()) return c;
  c.package = Sys("app.pkg");
  if (!std::ifstream(platform::HostPath(c.package.c_str()))) {
    ZELPACKAGE* w = ZELPackageCreate(ZELPKG_COMPRESS, c.package.c_str(), ZELPKG_MULTIPLE, "");
    std::string content;
    unsigned seed = 1;
    for (int i = 0; i < 500; ++i) {
      content.clear();
      while (content.size() < 100000) {
        seed = seed * 1103515245u + 12345u;
        content +=
            "function f" + std::to_string(seed % 9973) + "(a) { return a * " + std::to_string(seed % 97) + "; }\n";
      }
      const std::string name = "scripts\\s" + std::to_string(i) + ".js";
      ZELPackageAddData(w, name.c_str(), "1", content.data(), static_cast<DWORD>(content.size()));
    }
    ZELPackageClose(w, nullptr, 0);
    ZELPackageRecordDelete(w);
  }
  c.program = Sys(signFlags ? "zelcc-enciphered" : "zelcc-plain");
  CopyFileA(platform::SystemPath(test_tree::Built(ZELCC)).c_str(), c.program.c_str(), FALSE);
  ZELSignatureBlock block{};
  block.flags = signFlags;
  std::strcpy(block.descriptor.name, "Bench");
  std::strcpy(block.descriptor.version, "1.0.0.0");
  ZELCCSign(c.program.c_str(), nullptr, &block, c.package.c_str(), 0, 0);
  return c;
}

void Unmount() {
  ZELVFSClear();
  ZELPackageRecordDelete(ZELGetProcessPackage());
}

void BM_CheckSignatureAndMount(benchmark::State& state) {
  const Carried& c = Application(static_cast<DWORD>(state.range(0)));
  for (auto _ : state) {
    ZELSignatureCheck check;
    check.executable = c.program;
    if (!ZELCCCheckSignature(&check) || !ZELPackageExtractToFolder(ZELGetProcessPackage(), nullptr, 0))
      state.SkipWithError("check or mount failed");
    Unmount();
  }
  state.counters["MB"] = 50;
}
BENCHMARK(BM_CheckSignatureAndMount)->Arg(0)->Arg(ZELSIGN_ENCIPHERED)->Unit(benchmark::kMillisecond);

void BM_OpenAndMountReference(benchmark::State& state) {
  const Carried& c = Application(0);
  for (auto _ : state) {
    ZELPACKAGE* r = ZELPackageOpen(c.package.c_str(), "", nullptr, 0);
    if (!r || !ZELPackageExtractToFolder(r, nullptr, 0)) state.SkipWithError("open or mount failed");
    Unmount();
  }
  state.counters["MB"] = 50;
}
BENCHMARK(BM_OpenAndMountReference)->Unit(benchmark::kMillisecond);

// A 200 kB script that imports ten libraries inline, uses macros and the system-font macros.
std::string Script() {
  static const std::string path = [] {
    for (int i = 0; i < 10; ++i) {
      std::string lib;
      while (lib.size() < 8000) lib += "var lib" + std::to_string(i) + "_" + std::to_string(lib.size()) + " = 1;\n";
      std::ofstream(Folder() + "/lib" + std::to_string(i) + ".js") << lib;
    }
    std::string main;
    for (int i = 0; i < 10; ++i) main += "@import lib" + std::to_string(i) + ".js, inline\r\n";
    while (main.size() < 120000)
      main += "document.title = \"%applicationname%\"; box.style.font = \"%zelsystemfontname%\";\r\n";
    std::ofstream(Folder() + "/main.js") << main;
    return Sys("main.js");
  }();
  return path;
}

void BM_EmitAndServe(benchmark::State& state) {
  const std::string path = Script();
  const std::string emitted = Sys("emitted.js");
  size_t bytes = 0;
  for (auto _ : state) {
    char* text = nullptr;
    DWORD length = 0;
    if (!ZELPreprocessPage(path.c_str(), &text, &length, ZELEMIT_NESTED)) state.SkipWithError("emit failed");
    state.PauseTiming();
    std::ofstream(platform::HostPath(emitted.c_str()), std::ios::binary).write(text, length);
    state.ResumeTiming();
    HeapFreeExt(text);
    char* served = nullptr;
    if (!ZELCCPreParseData(&served, &length, nullptr, emitted.c_str())) state.SkipWithError("serve failed");
    bytes = length;
    HeapFreeExt(served);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_EmitAndServe)->Unit(benchmark::kMicrosecond);

// The emitted script read as it is.
void BM_PlainReadReference(benchmark::State& state) {
  const std::string path = Sys("emitted.js");
  if (!std::ifstream(platform::HostPath(path.c_str()))) {
    char* text = nullptr;
    DWORD length = 0;
    ZELPreprocessPage(Script().c_str(), &text, &length, ZELEMIT_NESTED);
    std::ofstream(platform::HostPath(path.c_str()), std::ios::binary).write(text, length);
    HeapFreeExt(text);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    BYTE* data = nullptr;
    LONG n = 0;
    ReadFileToBuffer(path.c_str(), &data, &n);
    bytes = static_cast<size_t>(n);
    HeapFreeExt(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_PlainReadReference)->Unit(benchmark::kMicrosecond);

}  // namespace
