// Blowfish against the openssl command-line tool, an independent implementation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/crypto.h"

namespace {

std::string ToHex(const std::vector<BYTE>& data) {
  std::string out;
  char b[3];
  for (BYTE byte : data) {
    // Two digits per byte with a leading zero, as -K needs them: 0x0A gives "0A"; the third char
    // of b holds the NUL.
    std::snprintf(b, sizeof b, "%02X", byte);
    out += b;
  }
  return out;
}

std::vector<BYTE> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<BYTE> v(n);
  for (BYTE& b : v) b = static_cast<BYTE>(rng());
  return v;
}

// Blowfish sits in openssl's legacy provider, which a build may leave out.
bool HaveOpensslBlowfish() {
  // A pipeline's status is that of its last command, so 0 means grep found the cipher.
  return std::system(
             "openssl list -cipher-algorithms -provider legacy -provider default 2>/dev/null"
             " | grep -q BF-CBC") == 0;
}

TEST(BlowfishPeer, MatchesOpensslCommandLine) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  if (!HaveOpensslBlowfish()) GTEST_SKIP() << "openssl has no Blowfish (legacy provider missing)";
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bfcheck." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The fixed seed gives the same keys and texts on each run, so a failure can be repeated.
  std::mt19937 rng(99);
  for (int mode : {BLOWFISH_ECB, BLOWFISH_CBC}) {
    // The length is a multiple of the 8-byte block, from 8 to 512 bytes, because -nopad refuses a
    // partial block; it also makes the output as long as the input.
    std::vector<BYTE> key = RandomBytes(rng, 16), plain = RandomBytes(rng, 8 * (1 + rng() % 64));
    // The temporary stream closes at the end of the statement, so the data is flushed to the file
    // before openssl starts.
    std::ofstream(dir / "in", std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), plain.size());
    std::string cmd = std::string("openssl enc -provider legacy -provider default ") +
                      (mode == BLOWFISH_CBC ? "-bf-cbc -iv 0000000000000000" : "-bf-ecb") + " -nopad -K " + ToHex(key) +
                      " -in " + (dir / "in").string() + " -out " + (dir / "out").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(dir / "out", std::ios::binary);
    std::vector<BYTE> expected((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<BYTE> ours(plain.size());
    ASSERT_TRUE(
        BlowfishEncryptBuffer(16, static_cast<DWORD>(plain.size()), key.data(), plain.data(), ours.data(), mode));
    EXPECT_EQ(ours, expected) << "mode " << mode;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
