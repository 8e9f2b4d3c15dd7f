// A second instance for the instance-channel tests:
//   instance_peer serve NAME RECORD   registers NAME, answers commands from its page (the page's
//                                     records go to the file RECORD), prints "ready", runs its loop
//   instance_peer forward NAME TEXT   a second start: forwards TEXT; ends with 3 when not forwarded
//   instance_peer pipe NAME RECORD    serves the named pipe NAME ("Message" answered by its page),
//                                     prints "ready", runs its loop
#include <platform/com.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/mainwindow.h"
#include "base/msgloop.h"
#include "base/pipechannel.h"
#include "base/variants.h"
#include "browser/hostservices.h"
#include "pagehost.h"

using namespace bridgetest;

namespace {

const char kPage[] = R"(<script>
  function ZELOnZELCCMessage(a) { return 'echo ' + a[1]; }
  function ZELCCOnIPCMessage(a) { return 'reply to ' + a[1]; }
  function ZELOnZELCCInstanceMsg(a) { window.external.Save('instance(' + a[0] + ')'); return 8194; }
</script>)";

std::string g_record;

void Info(ZELInstanceInfo* info) {
  info->applicationId = 77;
  info->name = "Peer Application";
  info->version = "1.2.3.4 en-US (RELEASE)";
  info->versionName = "RELEASE";
  info->publisherId = 9;
  info->signedFlag = 1;
  info->descriptorFirstWord = 77;
  info->executablePath = "/peer/path";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  if (mode == "forward") {
    BOOL restart = FALSE;
    ZELCCInstanceForward(argv[2], argv[3], &restart);
    return 3;
  }
  if ((mode != "serve" && mode != "pipe") || !BridgeSetUp()) return 2;
  g_record = argv[3];
  ZELInstallHostServices();
  External external;
  external.Add(u"Save", [](DISPPARAMS* params, VARIANT*) -> HRESULT {
    if (params->cArgs < 1) return E_INVALIDARG;
    char* text = VariantToAnsiAlloc(params->rgvarg[0], 0);
    std::ofstream(g_record, std::ios::app) << (text ? text : "") << "\n";
    HeapFreeExt(text);
    return S_OK;
  });
  auto page = TestContainer::Create("peer", kPage, &external);
  ZELSetMainContainerWindow(page->Window());
  ZELSetInstanceInfoProvider(Info);
  HWND window = ZELCCCreateMainWindow();
  if (!window) return 2;
  PipeServerPtr server;
  if (mode == "pipe") {
    server = PipeServerStart(window, argv[2]);
    if (!server.IsSet() || !server->serving) return 2;
  } else if (!ZELCCRegisterInstanceName(window, argv[2])) {
    return 2;
  }
  std::puts("ready");
  std::fflush(stdout);
  ZELRunMessageLoop(window, nullptr);
  if (server.IsSet()) PipeServerStop(server.get());
  return 0;
}
