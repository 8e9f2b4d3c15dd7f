// Own-mode pages with a fresh folder of their own for the data-file classes' tests.
#pragma once

#include <gtest/gtest.h>
#include <platform/files.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "browser/zelapp.h"
#include "behaviors/behavior.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

namespace datatest {

// Gives each test one own-mode page and a new temporary folder. Script reaches the folder through
// the global dir, while the test looks at the same files through Host and ReadHost, so what one
// side writes the other can check. SetUp must have the page ready before it can define dir.
class DataPage : public ::testing::Test {
 protected:
  void SetUp() override {
    wintest::SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    wintest::Entry("data\\page.htm",
                   "<html><head><title>Data</title></head><body>"
                   "<div style=\"behavior: url(#default#ZELBase)\"></div></body></html>");
    char pattern[] = "/tmp/zelcc-data-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
    folder_ = mkdtemp(pattern);
    HWND window = nullptr;
    const std::string page = wintest::Url("data\\page.htm");
    ASSERT_EQ(0,
              ZELIBCCreate("win", "Data", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {}));
    ASSERT_TRUE(window && wintest::WaitReady(window));
    window_ = window;
    page_ = wintest::ContainerOf(window);
    // The folder as the page writes it: a system path in a script string.
    Eval("var dir = " + Literal(platform::SystemPath(folder_)) + ";");
  }
  void TearDown() override {
    // The handle is still null if SetUp stopped at an ASSERT.
    if (window_) DestroyWindow(window_);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  std::string Eval(const std::string& code) { return wintest::Eval(page_, code); }
  std::string Host(const std::string& name) const { return folder_ + "/" + name; }
  // Returns the file's bytes unchanged, or an empty string if it can't be opened.
  std::string ReadHost(const std::string& name) const {
    std::ostringstream out;
    out << std::ifstream(Host(name), std::ios::binary).rdbuf();
    return out.str();
  }
  static std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\\' || c == '\'' ? std::string("\\") + c : std::string(1, c);
    return out + "'";
  }

  std::string folder_;
  HWND window_ = nullptr;
  ZELContainerPtr page_;
};

}  // namespace datatest
