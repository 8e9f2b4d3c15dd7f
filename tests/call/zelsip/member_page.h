// A page for the member tests: it logs every SIP event it handles ("name:code") and takes the
// account's ZELSIP object through TakeAccount.
#pragma once

#include <memory>
#include <string>

#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "call/zelsip/peer_run.h"
#include "call/zelsip/zelsip.h"

struct MemberPage {
  std::shared_ptr<bridgetest::TestContainer> page;
  explicit MemberPage(const std::string& handlers) {
    page = bridgetest::TestContainer::Create("members", "<p></p>");
    ZELSIPRegisterClass();
    ZELRegisterScriptClasses(page);
    // The test's handlers are appended to the same script. A function declaration there is
    // hoisted, so for a name assigned here with On it would lose to this assignment; such a
    // handler has to be replaced by an assignment, as in "var ZELOnSIPInvite = On('invite');".
    page->Eval("var log = [], account = null, call = null;"
               "function TakeAccount(a) { account = a; }"
               "function On(n) { return function(s, code) { log.push(n + ':' + code); return 8193; }; }"
               "var ZELOnSIPLocalConnect = On('local'), ZELOnSIPRemoteConnect = On('remote'),"
               "    ZELOnSIPRegister = On('register'), ZELOnSIPUnRegister = On('unregister'),"
               "    ZELOnSIPRemoteDisconnect = On('remotedown'), ZELOnSIPLocalDisconnect = On('localdown'),"
               "    ZELOnSIPRegisterFinalized = On('registerend'), ZELOnSIPInviteRinging = On('ringing'),"
               "    ZELOnAcceptSIPInvite = On('accepted'), ZELOnSIPInviteFinalized = On('finalized'),"
               "    ZELOnSIPInviteCancelled = On('cancelled');"
               "function ZELOnSIPError(s, code, e) { log.push('error:' + e); return 8193; }" +
               handlers);
  }
  // Script lets go of its objects before the page closes.
  ~MemberPage() {
    page->Eval("account = null; call = null;");
    page->Close();
  }
  std::string Eval(const std::string& code) { return page->Eval(code); }
  std::string Log() { return Eval("log.join(',')"); }
  // indexOf compares whole entries, so 'register:1' is not met by 'unregister:1'. An entry logged
  // earlier satisfies the wait at once; clear log first to wait for a repeat. The entry is pasted
  // between single quotes and must not contain one.
  bool WaitFor(peertest::PeerRun& run, const std::string& entry, int timeoutMs = 10000) {
    return run.Pump([&] { return Eval("log.indexOf('" + entry + "') >= 0") == "true"; }, timeoutMs);
  }
};

