// The notifier and subscriber ends of event subscriptions: SUBSCRIBE requests of peers (the page is
// asked through "ZELOnSIPSubscribe"; an accepted subscription gets one NOTIFY and lives until it
// expires, when it ends with "Subscription-State: terminated;reason=timeout"), every NOTIFY a peer
// sends (transfer progress as message/sipfrag, presence as PIDF, "ZELOnSIPNotify" for NOTIFYs of no
// subscription), and the NOTIFYs this side sends for a subscription.
#pragma once

#include <platform/types.h>

#include "call/agent/subscription.h"
#include "sip/transaction.h"

// Sends a NOTIFY of the subscription on a new transaction based on `base`; the body is the
// formatted text (none without a format) followed by CR LF CR LF. The result of SIPNOTIFYSendRequest.
BOOL SIPNotifySubscriber(const SIPTransactionPtr& base, const SIPSubscriptionPtr& subscription,
                         const char* contentType, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Sends the NOTIFY T of the subscription (in its dialog when it has one) with its Event, Expires
// and Subscription-State: the send result, 0 for an invalid T, the error event's result (932) when
// T cannot start.
BOOL SIPNOTIFYSendRequest(const char* contentType, const char* body, const SIPTransactionPtr& notify,
                          const SIPSubscriptionPtr& subscription);
// Received SUBSCRIBE and NOTIFY requests (the router's handlers); 1.
BOOL SIPSUBSCRIBEProccessRequest(const SIPTransactionPtr& transaction);
BOOL SIPNOTIFYProccessRequest(const SIPTransactionPtr& transaction);
