// The HTML engine alone: opens the page named by its argument (a plain file) in a web browser
// object, writes "complete" when the document is complete and ends.
#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/windowing.h>

#include <cstdio>
#include <string>

#include "html/browser.h"
#include "html/exdisp.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  CoInitialize(nullptr);
  html::RegisterWebBrowser();
  IWebBrowser2* browser = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2,
                              reinterpret_cast<void**>(&browser))))
    return 3;
  const std::string url = std::string("file://") + argv[1];
  VARIANT target;
  target.vt = VT_BSTR;
  target.bstrVal = SysAllocString(std::u16string(url.begin(), url.end()).c_str());
  browser->Navigate2(&target, nullptr, nullptr, nullptr, nullptr);
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    READYSTATE state = READYSTATE_UNINITIALIZED;
    browser->get_ReadyState(&state);
    if (state == READYSTATE_COMPLETE) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
  std::printf("complete\n");
  std::fflush(stdout);
  VariantClear(&target);
  browser->Release();
  return 0;
}
