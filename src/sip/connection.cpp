#include "sip/connection.h"

#include "sip/matching.h"

std::string SIPGetConnectionUserAndDomain(const SIPTransactionPtr& transaction, const SIPTransactionPtr& fallback) {
  const SIPTransaction* t = transaction.get();
  if (t == nullptr) return "";
  SIPTransactionPtr picked;
  if (t->MessageKind == -1) {
    picked = transaction;
  } else if (SIPIsResponseMessage(t)) {
    SIPTransactionPtr found = SIPFindMatchingTransaction(transaction, 0, 1);
    if (SIPIsOtherTransaction(found, transaction)) picked = found;
  } else if (SIPIsClientTransaction(t) == 1) {
    picked = transaction;
  } else if (fallback.IsSet()) {
    picked = fallback;
  }
  if (!picked.IsSet()) {
    SIPLog("SIPGetConnectionUserAndDomain: [ERROR] from SIP: %08X, Type: %d, Message Type: %d, IsRequest: %s",
           SIPTraceId(t), t->Type, t->MessageKind, SIPIsRequestMessage(t) ? "TRUE" : "FALSE");
    picked = transaction;
  }
  SIPTransactionPtr root = SIPGetRootTransaction(picked);
  if (!root.IsSet() || root->From.Address.Host[0] == '\0') return "";
  return std::string("sip:") + root->From.Address.User + "@" + root->From.Address.Host;
}
