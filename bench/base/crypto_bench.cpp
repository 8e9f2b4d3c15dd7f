// Throughput of the system's own Blowfish CBC, MD5 and base64 next to OpenSSL's EVP doing the same work
// on the same buffer in the same run. Counters: ours and OpenSSL's MB/s, and ours / OpenSSL's speed.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include "base/crypto.h"

namespace {

// The seed is fixed, so each run measures the same bytes. Each generator result is cut to its low
// 8 bits.
std::vector<unsigned char> Data(size_t n) {
  std::vector<unsigned char> v(n);
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// The steady clock never steps back, so a change of the system time can't distort or turn negative
// the sums that SideBySide divides by.
double Seconds(const std::function<void()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs both sides each iteration and reports their speeds and the ratio.
void SideBySide(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& theirs) {
  double oursTime = 0, theirTime = 0;
  // The two sides take turns within one iteration, so a change in machine load falls on both sums.
  // The framework's own time column covers the pair together; only the counters tell them apart.
  for (auto _ : state) {
    oursTime += Seconds(ours);
    theirTime += Seconds(theirs);
  }
  double bytes = static_cast<double>(state.range(0)) * state.iterations();
  state.counters["ours_MBps"] = bytes / oursTime / 1e6;
  state.counters["openssl_MBps"] = bytes / theirTime / 1e6;
  // A ratio of times, inverted to read as speed: 2 s for OpenSSL against 1 s for ours gives 2, so
  // above 1 ours is faster.
  state.counters["ratio"] = theirTime / oursTime;
}

void BM_BlowfishCbc(benchmark::State& state) {
  // Static, because the framework may call this function several times while it settles the
  // iteration count. Loading "legacy" explicitly stops OpenSSL from loading its default provider
  // by itself, hence the second load.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  if (!legacy || !base) {
    state.SkipWithError("OpenSSL's legacy provider (Blowfish) is not available");
    return;
  }
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in = Data(n), out(n + 16);
  // 15 characters and the terminating NUL fill the 16 bytes of the key.
  const unsigned char key[16] = "0123456789abcde";
  const unsigned char iv[8] = {};
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  SideBySide(
      state,
      [&] {
        benchmark::DoNotOptimize(BlowfishEncryptBuffer(16, static_cast<DWORD>(n), key, in.data(), out.data(), 1));
      },
      [&] {
        int len = 0;
        EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
        // Without padding the length must be a multiple of Blowfish's 8-byte block, or the final
        // call fails. 4096 bytes are 512 whole blocks, so the output is as long as the input.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        benchmark::DoNotOptimize(out.data());
      });
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

void BM_MD5(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in = Data(n);
  // Room for 32 hex digits, two for each of the 16 digest bytes, and a NUL.
  char text[33];
  unsigned char digest[EVP_MAX_MD_SIZE];
  SideBySide(
      state, [&] { MD5Buffer(static_cast<DWORD>(n), in.data(), text); },
      [&] {
        unsigned int len = 0;
        EVP_Digest(in.data(), n, digest, &len, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
      });
}

void BM_Base64Encode(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in = Data(n);
  // Base64 needs 4 characters for every 3 bytes begun: 4096 bytes give 1366 groups, 5464
  // characters and EVP_EncodeBlock's NUL, well inside the 8208 allocated.
  std::vector<char> out(n * 2 + 16);
  SideBySide(
      state,
      [&] {
        Base64EncodeState s = {};
        DWORD w = Base64Encode(out.data(), in.data(), &s, static_cast<DWORD>(n), 0);
        benchmark::DoNotOptimize(w);
      },
      [&] {
        int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(n));
        benchmark::DoNotOptimize(w);
      });
}

// Each Arg is the buffer size in bytes that arrives as range(0). A size added for Blowfish must
// stay a multiple of 8.
BENCHMARK(BM_BlowfishCbc)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_MD5)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode)->Arg(4096)->Arg(1 << 20);

}  // namespace
