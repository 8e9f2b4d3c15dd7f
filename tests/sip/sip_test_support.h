// Test doubles for the SIP core's services: a recording log and a fake timer service.
#pragma once

#include <platform/sockets.h>

#include <mutex>
#include <string>
#include <vector>

#include "sip/services.h"
#include "sip/transaction.h"

struct SIPTIMER {
  bool alive = true;
  DWORD interval = 0;
  SIPTimerKind kind = SIP_TIMER_RETRANSMIT;
  DWORD userData = 0;
  int sets = 0;
};

class SipTestServices {
 public:
  SipTestServices();
  ~SipTestServices();

  static std::vector<std::string> Lines();
  static bool Logged(const std::string& fragment);
  static void ClearLog();
  // A live timer that the fake service knows, for pre-filling slots.
  static SIPTIMER* NewTimer();
  static void ResetSetCounts();
};

// Reads a fixture file as bytes.
std::string ReadFixture(const std::string& relative);
// Splits at the first empty line and parses (message part and body) into the transaction.
SIPTransactionPtr ParseWire(const std::string& wire, const SIPTransactionPtr& into = SIPTransactionPtr());

// A socket of the given type bound to an unused port on 127.0.0.1; the port goes to *port.
SOCKET BindLoopback(int type, int* port);
// DNS wire writing for the in-test name servers: a 16-bit field and a name in labels.
void DnsPut16(std::vector<unsigned char>* b, int v);
void DnsPutName(std::vector<unsigned char>* b, const std::string& name);
