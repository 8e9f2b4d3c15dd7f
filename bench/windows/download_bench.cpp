// Download throughput: a 100 MB file of a local python3 http.server fetched through
// ZELStartDownload into the file a page names (begin to end event), beside curl fetching the
// same URL into a file in the same run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "browser/download.h"
#include "fixture.h"
#include "html/parser.h"

namespace {

using namespace wintest;

// This is 104,857,600 bytes, written by the constructor below as 100 blocks of 1 MiB.
constexpr size_t kSize = 100u * 1024 * 1024;

// The served folder with the file, the server's URL of it (empty when python3 is missing).
struct Server {
  // Each early return leaves url empty, and the benchmarks take an empty url as the sign to skip.
  Server() {
    char name[] = "/tmp/zelcc-dlbench-XXXXXX";
    if (!mkdtemp(name)) return;
    folder = name;
    {
      // The inner scope closes the file before the server starts, so the full length is on disk
      // when it is first requested.
      std::ofstream out(folder + "/big.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
      for (size_t i = 0; i < kSize / block.size(); ++i) out << block;
    }
    // Port 0 lets the system choose a free port. The shell puts the server in the background and
    // echoes its process id. The -u switch turns off Python's output buffering, so the line that
    // names the port arrives through the pipe at once.
    FILE* pipe = popen(("python3 -u -m http.server 0 --bind 127.0.0.1 --directory '" + folder +
                        "' 2>/dev/null & echo $!")
                           .c_str(),
                       "r");
    if (!pipe) return;
    char line[256] = {};
    if (fgets(line, sizeof line, pipe)) pid = std::atoi(line);
    if (fgets(line, sizeof line, pipe)) {
      const std::string text = line;
      const size_t at = text.find("port ");
      if (at != std::string::npos) url = "http://127.0.0.1:" + std::to_string(std::atoi(line + at + 5)) + "/big.bin";
    }
    // pclose waits for the shell only, which has finished after its echo. The server in the
    // background keeps running.
    pclose(pipe);
  }
  ~Server() {
    // The test matters because kill with 0 or -1 would signal a whole group of processes,
    // including this one's, instead of a single server.
    if (pid > 0) kill(pid, SIGTERM);
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
  std::string folder;
  std::string url;
  pid_t pid = -1;
};

Server& TheServer() {
  // One server serves both benchmarks. It starts on first use, and its destructor stops it and
  // removes the folder when the process exits.
  static Server server;
  return server;
}

// A missing file counts as 0 bytes, which the callers' comparison with kSize turns into a failure.
size_t FileSize(const std::string& path) {
  struct stat s{};
  return stat(path.c_str(), &s) == 0 ? static_cast<size_t>(s.st_size) : 0;
}

void BM_ZELStartDownload(benchmark::State& state) {
  Server& server = TheServer();
  if (server.url.empty()) {
    state.SkipWithError("python3 is not installed");
    return;
  }
  SetUpProcess();
  const std::string target = server.folder + "/zel.bin";
  // ZELOnBeginDownloadFile answers with the target path, and the other two functions record how
  // the download ended. The benchmark waits for that record.
  Entry("dlbench\\page.htm",
        "<html><head><script>function ZELOnBeginDownloadFile() { return '" + target +
            "'; }"
            "function ZELOnEndDownloadFile() { external.record('end'); }"
            "function ZELOnCancelDownloadFile() { external.record('cancel'); }"
            "</script></head><body></body></html>");
  HWND window = nullptr;
  ZELIBCCreate("dlbench", "dlbench", Url("dlbench\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0,
               &window, {}, {});
  if (!WaitReady(window)) {
    state.SkipWithError("the page did not load");
    return;
  }
  ZELContainerPtr container = ContainerOf(window);
  const std::u16string url = html::FromUtf8(server.url);
  for (auto _ : state) {
    // The records are emptied before each download. Otherwise the "end" of the previous iteration
    // would satisfy the wait at once.
    ClearRecords();
    const auto start = std::chrono::steady_clock::now();
    ZELStartDownload(FALSE, container, url.c_str());
    PumpUntil([] { return !Records().empty(); }, 120000);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    // Both conditions are needed: exactly one "end" with no "cancel" beside it, and a file of the
    // full size.
    if (Records() != std::vector<std::string>{"end"} || FileSize(target) != kSize) {
      state.SkipWithError("the download did not complete");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  DestroyWindow(window);
}
BENCHMARK(BM_ZELStartDownload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CurlReference(benchmark::State& state) {
  Server& server = TheServer();
  // The shell's command -v returns non-zero when curl is not on the path, and its output is
  // discarded.
  if (server.url.empty() || std::system("command -v curl >/dev/null 2>&1") != 0) {
    state.SkipWithError("python3 or curl is not installed");
    return;
  }
  const std::string target = server.folder + "/curl.bin";
  const std::string command = "curl -s -o '" + target + "' '" + server.url + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The measured time includes starting the shell and curl as well as the transfer.
    const int rc = std::system(command.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    if (rc != 0 || FileSize(target) != kSize) {
      state.SkipWithError("curl did not complete");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlReference)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
