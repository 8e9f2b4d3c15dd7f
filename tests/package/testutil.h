// Shared fixtures of the package tests: a scratch folder and whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <platform/files.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/log.h"
#include "package/classfiles.h"
#include "package/package.h"

class PackageFolder : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/zelcc-pkg-XXXXXX";
    host_ = mkdtemp(pattern);
    system_ = platform::SystemPath(host_);
  }
  void TearDown() override {
    ZELForgetClassesUnder(system_.c_str());  // public class names are the process's
    ASSERT_EQ(0, std::system(("chmod -R u+w '" + host_ + "'; rm -rf '" + host_ + "'").c_str()));
  }
  // The system's form of a name inside the folder ("\" separated).
  std::string Sys(const std::string& name) const { return system_ + "\\" + name; }
  std::string Host(const std::string& name) const { return host_ + "/" + name; }
  static std::string Read(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Exists(const std::string& hostPath) { return std::ifstream(hostPath).good(); }
  static void Write(const std::string& hostPath, const std::string& bytes) {
    std::ofstream(hostPath, std::ios::binary) << bytes;
  }
  std::string host_, system_;
};

struct PackageDeleter {
  void operator()(ZELPACKAGE* r) const { ZELPackageRecordDelete(r); }
};
using PackagePtr = std::unique_ptr<ZELPACKAGE, PackageDeleter>;
