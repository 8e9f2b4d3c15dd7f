// A page of the program's own mode whose window.external is a "ZELCC" object owned by its
// container, for the tests of the global functions.
#pragma once

#include <memory>
#include <string>

#include "browser/pagehost.h"
#include "script/globalfunctions.h"

namespace scripttest {

constexpr DWORD kOwnMode = 0x100000;

struct Page {
  explicit Page(DWORD flags = kOwnMode) {
    object = CZELDispatchEx::Create(u"ZELCC", nullptr, ZELCCGetDispID, ZELCCInvokeCore, 0x80001);
    container = bridgetest::TestContainer::Create("external", "<html><body></body></html>",
                                                  static_cast<IDispatch*>(static_cast<IDispatchEx*>(object)));
    container->flags = flags;
    object->owner = container->Window();
  }
  ~Page() {
    container->Close();
    object->Release();
  }
  std::string Eval(const std::string& code) { return container->Eval(code); }
  CZELDispatchEx* object;
  std::shared_ptr<bridgetest::TestContainer> container;
};

}  // namespace scripttest
