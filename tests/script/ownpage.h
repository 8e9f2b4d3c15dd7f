// A page of the program's own mode whose window.external is a "ZELCC" object, for tests that call
// the global functions the way page script does, and a table of calls with their answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "browser/pagehost.h"
#include "script/globalfunctions.h"

namespace scripttest {

inline constexpr DWORD kOwnMode = 0x100000;

struct Page {
  explicit Page(DWORD flags = kOwnMode) {
    object = CZELDispatchEx::Create(u"ZELCC", nullptr, ZELCCGetDispID, ZELCCInvokeCore, 0x80001);
    container = bridgetest::TestContainer::Create("text", "<html><body></body></html>",
                                                  static_cast<IDispatch*>(static_cast<IDispatchEx*>(object)));
    container->flags = flags;
    object->owner = container->Window();
  }
  ~Page() {
    container->Close();
    object->Release();
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  // The answer of window.external.<call> as JSON.
  std::string Call(const std::string& call) { return container->Eval("JSON.stringify(window.external." + call + ")"); }
  // Script run in the page: its value as text, "<error>" when it threw.
  std::string Eval(const std::string& code) { return container->Eval(code); }
  CZELDispatchEx* object;
  std::shared_ptr<bridgetest::TestContainer> container;
};

struct Case {
  const char* call;
  const char* expected;
};

inline void ExpectAnswers(Page& page, const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(cases[i].expected, page.Call(cases[i].call)) << cases[i].call;
}

}  // namespace scripttest
