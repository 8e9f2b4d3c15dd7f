/*
 * Exercises the SIP message builder by comparing the text it writes, often byte for byte, with
 * expected requests and responses. Each fixture test starts from a root transaction holding one
 * account and listener, derives client transactions or parses a received request into one, then
 * calls a prepare function and reads MessageBuffer. Own addresses are still placeholders such as
 * %listener_ip% in that text, so the expectations need no real socket. Building also writes back
 * into the transaction and, for in-dialog messages, into the dialog's CSeq state, so the order of
 * builds within a test matters. The last fixture test checks that the builders take the SIP lock
 * before they touch a record.
 */
#include "sip/builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "sip/digest.h"
#include "sip_test_support.h"

namespace {

// The list appears on REGISTER, INVITE and the 405 answer. The tests check that SUBSCRIBE and BYE
// go out without it, and the ACK and CANCEL texts have none either.
const char kAllow[] = "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE\r\n";
// The branch is the one Client() sets, so this line matches only messages that keep the
// transaction's own branch. An in-dialog request gets a new branch and must be compared with a Via
// assembled in the test.
const char kOwnVia[] = "Via: SIP/2.0/UDP %listener_ip%:%listener_port%;branch=z9hG4bKbr1;rport\r\n";
// Name and user come from the account set in SetUp. Tests search for parts of this line to see
// what the builder adds after the port: ;expires=0 when unregistering, ;transport=tcp inside the
// brackets over TCP.
const char kOwnContact[] = "Contact: \"Alice\"<sip:alice@%contact_ip%:%contact_port%>\r\n";

class SipBuilder : public ::testing::Test {
 protected:
  // The root is created from empty pointers and carries the account; the transactions in the tests
  // are created from it and take From, Contact and the default To from there. Transport 1 gives
  // SIP/2.0/UDP in the Via, and AppendHeaderAndTcpContact switches to 2 for TCP.
  void SetUp() override {
    root = SIPCreateTransaction(none, none, none);
    SIPAccount& a = root->Account;
    strcpy(a.DisplayName, "Alice");
    strcpy(a.User, "alice");
    strcpy(a.AuthenticationUser, "alice");
    strcpy(a.Domain, "example.com");
    root->Listener.Transport = 1;
  }

  // A transaction based on the account with fixed identifiers.
  SIPTransactionPtr Client(INT32 type, const char* target = nullptr) {
    // Call-ID, branch, tag and CSeq get fixed values here because the tests compare whole
    // messages. Callers pair the type with the method name they build: 2 REGISTER, 4 INVITE, 6
    // CANCEL, 8 BYE, 12 NOTIFY, 16 SUBSCRIBE, 18 REFER, 20 INFO, 22 ACK. Without a target, To
    // stays as the new transaction has it.
    SIPTransactionPtr t = SIPCreateTransaction(root, none, none);
    t->Type = type;
    strcpy(t->CallId, "call-1");
    strcpy(t->Via[0].Branch, "z9hG4bKbr1");
    strcpy(t->From.Tag, "ftag");
    strcpy(t->UserAgent, "ZELCC 4.0");
    t->CSeqNumber = 1;
    if (target != nullptr) SIPParseNameAddr(&t->To.Address, target);
    return t;
  }

  // A server transaction holding a received request.
  SIPTransactionPtr Received(const std::string& wire) {
    // The check is an EXPECT because ASSERT macros cannot be used in a function that returns a
    // value. The To tag is set after parsing, since the requests used here arrive without one and
    // the expected answers carry ttag.
    SIPTransactionPtr t = SIPCreateTransaction(root, none, none);
    EXPECT_TRUE(ParseWire(wire, t).IsSet());
    strcpy(t->To.Tag, "ttag");
    return t;
  }

  // Declared before the transactions so that it is constructed before them and destroyed after
  // them; members are destroyed in reverse order of declaration.
  SipTestServices services;
  SIPTransactionPtr none;
  SIPTransactionPtr root;
};

// The two Vias cover different cases: the upper one has ttl and maddr, which the answers leave
// out, the lower one received and rport, which they repeat. The two Record-Route lines show which
// status codes copy them and in what order, and RemoteCSeqCheckAnswersOnlyWith500 rewrites the
// CSeq of 7.
const char kBuilderInvite[] =
    "INVITE sip:alice@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP p2.example.org;branch=z9hG4bKp2;ttl=3;maddr=10.0.0.9\r\n"
    "Via: SIP/2.0/UDP 192.0.2.4:5062;branch=z9hG4bKbob;received=192.0.2.40;rport=6000\r\n"
    "Record-Route: <sip:p2.example.org;lr>\r\n"
    "Record-Route: <sip:p1.example.org;lr>\r\n"
    "From: \"Bob\"<sip:bob@example.org>;tag=btag\r\n"
    "To: <sip:alice@example.com>\r\n"
    "Call-ID: in-1\r\n"
    "CSeq: 7 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4:5062>\r\n"
    "Content-Length: 0\r\n\r\n";

TEST_F(SipBuilder, RegisterAndUnregister) {
  SIPTransactionPtr t = Client(2);
  ASSERT_TRUE(SIPPrepareRequestBuffer("REGISTER", "", "", t).IsSet());
  // The request line names only the domain, without a user, while To repeats the account's own
  // address and has no tag.
  EXPECT_EQ(std::string(t->MessageBuffer), std::string("REGISTER sip:example.com SIP/2.0\r\n") + kOwnVia +
                                               "From: \"Alice\"<sip:alice@example.com>;tag=ftag\r\n"
                                               "To: \"Alice\"<sip:alice@example.com>\r\n" +
                                               kOwnContact +
                                               "Call-ID: call-1\r\n"
                                               "CSeq: 1 REGISTER\r\n"
                                               "Max-Forwards: 70\r\n"
                                               "Expires: 3600\r\n"
                                               "User-Agent: ZELCC 4.0\r\n" +
                                               kAllow + "Content-Length: 0\r\n\r\n");
  // The build was parsed back into the transaction.
  EXPECT_STREQ(t->CSeqMethod, "REGISTER");
  // Client(2) got no target, so this host can only have come from the build, which filled To from
  // the account.
  EXPECT_STREQ(t->To.Address.Host, "example.com");

  // The same transaction built again with this end reason becomes an unregistration: the Contact
  // ends in ;expires=0 and the separate Expires header of the first build is gone.
  t->EndReason = SIP_END_FINALIZED;
  ASSERT_TRUE(SIPPrepareRequestBuffer("REGISTER", "", "", t).IsSet());
  std::string text = t->MessageBuffer;
  EXPECT_NE(text.find("%contact_port%>;expires=0\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Expires:"), std::string::npos);
}

TEST_F(SipBuilder, InviteLooseAndStrictRoutes) {
  SIPTransactionPtr t = Client(4, "<sip:bob@example.org>");
  t->RouteSet[0].Present = 1;
  SIPParseNameAddr(&t->RouteSet[0].Address, "<sip:p1.example.com;lr>");
  t->RouteSet[1].Present = 1;
  SIPParseNameAddr(&t->RouteSet[1].Address, "<sip:p2.example.com;lr>");
  // Content-Length counts these bytes: v=0 with its line end is 5, the TAB, the word and its line
  // end are 7, together the 12 expected below.
  const char body[] = "v=0\r\n\tbody\r\n";
  ASSERT_TRUE(SIPPrepareRequestBuffer("INVITE", "application/sdp", body, t).IsSet());
  std::string head = std::string("INVITE sip:bob@example.org SIP/2.0\r\n") + kOwnVia +
                     "Route: <sip:p1.example.com;lr>\r\n"
                     "Route: <sip:p2.example.com;lr>\r\n"
                     "From: \"Alice\"<sip:alice@example.com>;tag=ftag\r\n"
                     "To: \"\"<sip:bob@example.org>\r\n" +
                     kOwnContact +
                     "Call-ID: call-1\r\n"
                     "CSeq: 1 INVITE\r\n"
                     "Max-Forwards: 70\r\n"
                     "User-Agent: ZELCC 4.0\r\n" +
                     kAllow +
                     "Content-Type: application/sdp\r\n"
                     "Content-Length: 12\r\n\r\n";
  // The body goes out as given, TAB included.
  EXPECT_EQ(std::string(t->MessageBuffer), head + body);
  EXPECT_STREQ(t->Body, body);

  // Strict routing: the first route takes the request line, the target becomes the last route.
  t->RouteSet[0].Address.LooseRoute = 0;
  ASSERT_TRUE(SIPPrepareRequestBuffer("INVITE", "", "", t).IsSet());
  std::string text = t->MessageBuffer;
  // rfind with position 0 can match only at the start of the text, so this is a starts-with test.
  // The request line shows the route's URI without its brackets.
  EXPECT_EQ(text.rfind("INVITE sip:p1.example.com SIP/2.0\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Route: <sip:p2.example.com;lr>\r\nRoute: <sip:bob@example.org>\r\nFrom:"), std::string::npos)
      << text;
}

TEST_F(SipBuilder, AckAndCancelOfInvite) {
  SIPTransactionPtr invite = Client(4, "<sip:bob@example.org>");
  invite->CSeqNumber = 5;
  ASSERT_TRUE(SIPPrepareRequestBuffer("INVITE", "", "", invite).IsSet());

  // The ACK repeats the INVITE's Via, From, Call-ID and CSeq number and carries the To tag.
  SIPTransactionPtr ack = Client(22, "<sip:bob@example.org>");
  // These two values must not show up in the ACK: the expected text has call-1 and ftag from the
  // INVITE and CSeq 5 instead of the 1 set by Client(). Only the To tag is taken from the ACK
  // transaction itself.
  strcpy(ack->CallId, "other");
  strcpy(ack->From.Tag, "other");
  strcpy(ack->To.Tag, "rtag");
  EXPECT_FALSE(SIPPrepareRequestBuffer("ACK", "", "", ack).IsSet());
  EXPECT_TRUE(SipTestServices::Logged("ACK With no request"));
  // Without this record the build above returns nothing and logs the reason, because the ACK has
  // no INVITE to take its identifiers from.
  ack->AckedInvite.ShareFrom(SIPCreateRequestRecord(invite));
  ASSERT_TRUE(SIPPrepareRequestBuffer("ACK", "", "", ack).IsSet());
  EXPECT_EQ(std::string(ack->MessageBuffer), std::string("ACK sip:bob@example.org SIP/2.0\r\n") + kOwnVia +
                                                 "From: \"Alice\"<sip:alice@example.com>;tag=ftag\r\n"
                                                 "To: \"\"<sip:bob@example.org>;tag=rtag\r\n" +
                                                 kOwnContact +
                                                 "Call-ID: call-1\r\n"
                                                 "CSeq: 5 ACK\r\n"
                                                 "Max-Forwards: 70\r\n"
                                                 "User-Agent: ZELCC 4.0\r\n"
                                                 "Content-Length: 0\r\n\r\n");

  // A CANCEL has no Contact, not even one page script added.
  SIPTransactionPtr cancel = Client(6);
  // The CANCEL is matched to its INVITE by request URI, To, CSeq number and branch. The first
  // three are copied here; the branch already agrees because Client() gives both transactions the
  // same one.
  cancel->RequestURI = invite->RequestURI;
  cancel->To = invite->To;
  cancel->CSeqNumber = 5;
  ASSERT_TRUE(SIPAddExtraHeader(&cancel->RequestHeaders, "Contact", "<sip:x@y>"));
  ASSERT_TRUE(SIPAddExtraHeader(&cancel->RequestHeaders, "X-Note", "kept"));
  ASSERT_TRUE(SIPPrepareRequestBuffer("CANCEL", "", "", cancel).IsSet());
  EXPECT_EQ(std::string(cancel->MessageBuffer), std::string("CANCEL sip:bob@example.org SIP/2.0\r\n") + kOwnVia +
                                                    "From: \"Alice\"<sip:alice@example.com>;tag=ftag\r\n"
                                                    "To: \"\"<sip:bob@example.org>\r\n"
                                                    "Call-ID: call-1\r\n"
                                                    "CSeq: 5 CANCEL\r\n"
                                                    "Max-Forwards: 70\r\n"
                                                    "User-Agent: ZELCC 4.0\r\n"
                                                    "X-Note: kept\r\n"
                                                    "Content-Length: 0\r\n\r\n");
}

TEST_F(SipBuilder, InDialogByeAndCSeq) {
  // Each identity in the dialog differs from what Client() sets, so the expected BYE shows which
  // side wins: dlg-1 and ltag replace call-1 and ftag. The remote target goes on the request line,
  // whereas To keeps the remote address.
  SIPDialog d{};
  strcpy(d.CallId, "dlg-1");
  SIPParseURI(&d.LocalAddress, "sip:alice@example.com");
  strcpy(d.LocalDisplayName, "Alice");
  strcpy(d.LocalTag, "ltag");
  SIPParseURI(&d.RemoteAddress, "sip:bob@example.org");
  strcpy(d.RemoteDisplayName, "Bob");
  strcpy(d.RemoteTag, "rtag");
  SIPParseURI(&d.RemoteTarget, "sip:bob@192.0.2.4:5062");
  d.RouteSet[0].Present = 1;
  SIPParseNameAddr(&d.RouteSet[0].Address, "<sip:p1.example.org;lr>");

  SIPTransactionPtr bye = Client(8);
  // The dialog has no local CSeq yet, so the first request picks the starting number. With 10 in
  // the transaction, the test accepts 11 to 266, that is 10 + 1 plus an offset of 0 to 255, and
  // reads the actual value back for the later checks.
  bye->CSeqNumber = 10;
  ASSERT_TRUE(SIPPrepareDialogRequestBuffer("BYE", "", "", &d, bye).IsSet());
  INT32 first = bye->CSeqNumber;
  EXPECT_GE(first, 11);
  EXPECT_LE(first, 11 + 255);
  std::string text = bye->MessageBuffer;
  std::string branch = bye->Via[0].Branch;
  EXPECT_NE(branch, "z9hG4bKbr1");  // a new branch per in-dialog request
  EXPECT_EQ(text,
            "BYE sip:bob@192.0.2.4:5062 SIP/2.0\r\n"
            "Via: SIP/2.0/UDP %listener_ip%:%listener_port%;branch=" +
                branch +
                ";rport\r\n"
                "Route: <sip:p1.example.org;lr>\r\n"
                "From: \"Alice\"<sip:alice@example.com>;tag=ltag\r\n"
                "To: \"Bob\"<sip:bob@example.org>;tag=rtag\r\n" +
                kOwnContact + "Call-ID: dlg-1\r\nCSeq: " + std::to_string(first) +
                " BYE\r\n"
                "Max-Forwards: 70\r\n"
                "User-Agent: ZELCC 4.0\r\n"
                "Content-Length: 0\r\n\r\n");

  // Once the dialog has a number, it decides: the INFO becomes first + 1 although its transaction
  // says 1. The ACK keeps its own 3 and leaves the dialog's counter where it was, since an ACK
  // reuses the number of the INVITE it answers.
  SIPTransactionPtr info = Client(20);
  ASSERT_TRUE(SIPPrepareDialogRequestBuffer("INFO", "", "", &d, info).IsSet());
  EXPECT_EQ(info->CSeqNumber, first + 1);
  SIPTransactionPtr ack = Client(22);
  ack->CSeqNumber = 3;
  ASSERT_TRUE(SIPPrepareDialogRequestBuffer("ACK", "", "", &d, ack).IsSet());
  EXPECT_EQ(ack->CSeqNumber, 3);
  EXPECT_EQ(d.LocalCSeq, first + 1);
}

TEST_F(SipBuilder, ResponsesGolden) {
  // The Via order is kept, as the answer travels back along it. Compared with the request, the
  // upper line has lost ttl and maddr.
  std::string vias =
      "Via: SIP/2.0/UDP p2.example.org;branch=z9hG4bKp2\r\n"
      "Via: SIP/2.0/UDP 192.0.2.4:5062;branch=z9hG4bKbob;received=192.0.2.40;rport=6000\r\n";
  std::string parties =
      "From: \"Bob\"<sip:bob@example.org>;tag=btag\r\n"
      "To: \"\"<sip:alice@example.com>;tag=ttag\r\n";
  // Expected on 180, 183, 200 and 299, and absent from 100, 405, 486 and 603: only answers that
  // can set up a dialog repeat the route.
  std::string rr = "Record-Route: <sip:p2.example.org;lr>\r\nRecord-Route: <sip:p1.example.org;lr>\r\n";
  struct Row {
    INT32 code;
    // Null lets the builder choose the phrase, with 299 ending up as Undefined. A given text
    // replaces it, as in the 603 row.
    const char* reason;
    std::string expected;
  } rows[] = {
      {100, nullptr, "SIP/2.0 100 Trying\r\n" + vias + parties},
      {180, nullptr, "SIP/2.0 180 Ringing\r\n" + vias + rr + parties},
      {183, nullptr, "SIP/2.0 183 Session Progress\r\n" + vias + rr + parties},
      {200, nullptr, "SIP/2.0 200 OK\r\n" + vias + rr + parties},
      {486, nullptr, "SIP/2.0 486 Busy Here\r\n" + vias + parties},
      {405, nullptr, "SIP/2.0 405 Method Not Allowed\r\n" + vias + parties},
      {299, nullptr, "SIP/2.0 299 Undefined\r\n" + vias + rr + parties},
      {603, "Not Now", "SIP/2.0 603 Not Now\r\n" + vias + parties},
  };
  for (const Row& row : rows) {
    // A new transaction per row, because the build writes the answer back into the one it is
    // given.
    SIPTransactionPtr t = Received(kBuilderInvite);
    t->Type = 3;
    ASSERT_TRUE(SIPPrepareResponseBuffer(row.code, row.reason, "", "", t).IsSet()) << row.code;
    std::string tail = std::string(kOwnContact) + "Call-ID: in-1\r\nCSeq: 7 INVITE\r\n";
    if (row.code == 405) tail += kAllow;
    EXPECT_EQ(std::string(t->MessageBuffer), row.expected + tail + "Content-Length: 0\r\n\r\n") << row.code;
    EXPECT_EQ(t->StatusCode, row.code);
  }

  // A 302 names the redirect target without placeholders.
  SIPTransactionPtr t = Received(kBuilderInvite);
  t->Type = 3;
  // Cleared first so that nothing of the Contact received from Bob is left when the redirect
  // target is parsed in.
  t->Contact = SIPAddressHeader{};
  SIPParseNameAddr(&t->Contact.Address, "\"Desk\" <sip:alice@desk.example.com>");
  ASSERT_TRUE(SIPPrepareResponseBuffer(302, nullptr, "", "", t).IsSet());
  std::string text = t->MessageBuffer;
  EXPECT_EQ(text.rfind("SIP/2.0 302 Moved Temporarily\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\nContact: \"Desk\"<sip:alice@desk.example.com>\r\n"), std::string::npos) << text;
}

TEST_F(SipBuilder, OptionsCapabilities) {
  SIPTransactionPtr t = Received(
      "OPTIONS sip:alice@example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bKo\r\n"
      "From: <sip:bob@example.org>;tag=btag\r\n"
      "To: <sip:alice@example.com>\r\n"
      "Call-ID: o-1\r\n"
      "CSeq: 2 OPTIONS\r\n\r\n");
  t->Type = 13;
  // The page-style extra header is expected after the capability headers and before
  // Content-Length.
  ASSERT_TRUE(SIPAddExtraHeader(&t->ResponseHeaders, "X-Site", "lab"));
  ASSERT_TRUE(SIPPrepareResponseBuffer(200, nullptr, "", "", t).IsSet());
  EXPECT_EQ(std::string(t->MessageBuffer),
            std::string("SIP/2.0 200 OK\r\n"
                        "Via: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bKo\r\n"
                        "From: \"\"<sip:bob@example.org>;tag=btag\r\n"
                        "To: \"\"<sip:alice@example.com>;tag=ttag\r\n") +
                kOwnContact +
                "Call-ID: o-1\r\n"
                "CSeq: 2 OPTIONS\r\n"
                "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE\r\n"
                "Allow-Events: presence, message-summary, refer\r\n"
                "Supported: replaces\r\n"
                "Accept: application/sdp, application/pidf+xml, application/xpidf+xml, "
                "application/simple-message-summary, message/sipfrag;version=2.0, text/plain\r\n"
                "Accept-Language: en\r\n"
                "X-Site: lab\r\n"
                "Content-Length: 0\r\n\r\n");
}

TEST_F(SipBuilder, ExtraHeadersRefuseInjection) {
  SIPExtraHeaders list;
  struct {
    // Strings with their own length, not C strings: the row with an embedded NUL is built with an
    // explicit length of 3, otherwise it would end after the a and be accepted as a valid value.
    std::string name;
    std::string value;
    BOOL accepted;
  } rows[] = {
      {"X-Ok", "value; with=params", 1},
      {"X-Bad", "a\r\nVia: evil", 0},
      {"X-Bad", "a\nb", 0},
      {"X-Bad", std::string("a\0b", 3), 0},
      {"X-Bad\r\nVia", "v", 0},
      {"X:Bad", "v", 0},
      {"X Bad", "v", 0},
      {"", "v", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(SIPAddExtraHeader(&list, row.name, row.value), row.accepted) << row.name;
  // A refused header must also leave the list as it was, so only X-Ok is in it after eight
  // attempts.
  ASSERT_EQ(list.Items.size(), 1u);
}

TEST_F(SipBuilder, OptionalHeaders) {
  SIPTransactionPtr sub = Client(16, "<sip:bob@example.org>");
  // The event type decides the Accept header: presence brings the two pidf types, and the second
  // build of the same transaction with dialog has none.
  strcpy(sub->EventType, "presence");
  strcpy(sub->EventId, "7");
  strcpy(sub->ExpiresText, "600");
  ASSERT_TRUE(SIPPrepareRequestBuffer("SUBSCRIBE", "", "", sub).IsSet());
  std::string text = sub->MessageBuffer;
  EXPECT_NE(text.find("\r\nEvent: presence;id=7\r\nExpires: 600\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nAccept: application/pidf+xml, application/xpidf+xml\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Allow:"), std::string::npos);

  strcpy(sub->EventType, "dialog");
  sub->EventId[0] = '\0';
  ASSERT_TRUE(SIPPrepareRequestBuffer("SUBSCRIBE", "", "", sub).IsSet());
  EXPECT_EQ(std::string(sub->MessageBuffer).find("Accept:"), std::string::npos);

  SIPTransactionPtr notify = Client(12, "<sip:bob@example.org>");
  strcpy(notify->EventType, "refer");
  strcpy(notify->SubscriptionState.State, "active");
  strcpy(notify->SubscriptionState.Expires, "600");
  strcpy(notify->ExpiresText, "600");  // Expires is only for REGISTER and SUBSCRIBE
  ASSERT_TRUE(SIPPrepareRequestBuffer("NOTIFY", "message/sipfrag", "SIP/2.0 200 OK", notify).IsSet());
  text = notify->MessageBuffer;
  // The searched text runs from Event straight into User-Agent, so it also proves that no Expires
  // line was written between them although ExpiresText is set.
  EXPECT_NE(text.find("\r\nEvent: refer\r\nSubscription-State: active;expires=600\r\nUser-Agent"), std::string::npos)
      << text;

  SIPTransactionPtr invite = Client(4, "<sip:bob@example.org>");
  strcpy(invite->Replaces.CallId, "abc@h");
  strcpy(invite->Replaces.ToTag, "t1");
  strcpy(invite->Replaces.FromTag, "f1");
  invite->Replaces.EarlyOnly = 1;
  ASSERT_TRUE(SIPPrepareRequestBuffer("INVITE", "", "", invite).IsSet());
  EXPECT_NE(std::string(invite->MessageBuffer).find("\r\nReplaces: abc@h;to-tag=t1;from-tag=f1;early-only\r\n"),
            std::string::npos);

  // Only Refer-To is set on the transaction; the expected Referred-By comes from the account.
  SIPTransactionPtr refer = Client(18, "<sip:bob@example.org>");
  SIPParseURI(&refer->ReferTo.Address, "sip:carol@example.net");
  ASSERT_TRUE(SIPPrepareRequestBuffer("REFER", "", "", refer).IsSet());
  text = refer->MessageBuffer;
  EXPECT_NE(text.find("\r\nRefer-To: <sip:carol@example.net>\r\n"
                      "Referred-By: \"Alice\"<sip:alice@example.com>\r\n"),
            std::string::npos)
      << text;

  SIPTransactionPtr bye = Client(8, "<sip:bob@example.org>");
  ASSERT_TRUE(SIPPrepareRequestBuffer("BYE", "", "", bye).IsSet());
  EXPECT_EQ(std::string(bye->MessageBuffer).find("Allow:"), std::string::npos);
}

TEST_F(SipBuilder, RemoteCSeqCheckAnswersOnlyWith500) {
  SIPDialog d{};
  std::string wire = kBuilderInvite;
  SIPTransactionPtr t = Received(wire);
  t->Type = 3;
  // The dialog starts with RemoteCSeq 0, so the request's 7 is accepted and stored, and its
  // Contact becomes the remote target.
  ASSERT_TRUE(SIPPrepareTransactionResponse(200, nullptr, "", "", t, &d).IsSet());
  EXPECT_EQ(d.RemoteCSeq, 7);
  EXPECT_STREQ(d.RemoteTarget.Host, "192.0.2.4");
  // The dialog's own route set is written as Record-Route.
  EXPECT_EQ(std::string(t->MessageBuffer).find("Record-Route"), std::string::npos);

  // Static, so that the lambda can count without capturing anything. It is reset by hand because a
  // static keeps its value if the test is repeated in one process.
  static int sent;
  sent = 0;
  SIPHooks hooks{};
  hooks.SendSIPMessage = [](const SIPTransactionPtr&) -> BOOL {
    ++sent;
    return 1;
  };
  SIPSetHooks(&hooks);
  wire.replace(wire.find("CSeq: 7"), 7, "CSeq: 6");
  SIPTransactionPtr late = Received(wire);
  late->Type = 3;
  // CSeq 6 is below the stored 7, so the caller gets an empty result instead of a 200 to send. The
  // 500 has already gone out through the hook by then, and the dialog's number stays at 7.
  EXPECT_FALSE(SIPPrepareTransactionResponse(200, nullptr, "", "", late, &d).IsSet());
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(std::string(late->MessageBuffer).rfind("SIP/2.0 500 Server Internal Error\r\n", 0), 0u);
  EXPECT_EQ(d.RemoteCSeq, 7);
  // Hooks outlive the test, so they are taken out again before the next one. The checks since they
  // were set are EXPECTs, which do not return early, so a failure still reaches this line.
  SIPSetHooks(nullptr);
}

TEST_F(SipBuilder, AppendHeaderAndTcpContact) {
  root->Listener.Transport = 2;
  SIPTransactionPtr t = Client(4, "<sip:bob@example.org>");
  ASSERT_TRUE(SIPPrepareRequestBuffer("INVITE", "", "", t).IsSet());
  std::string text = t->MessageBuffer;
  EXPECT_NE(text.find("Via: SIP/2.0/TCP %listener_ip%"), std::string::npos);
  EXPECT_NE(text.find("%contact_port%;transport=tcp>\r\n"), std::string::npos);
  // The header goes in after the last one and before the blank line that ends the head. The name
  // is passed with its colon and space, and the value is printf-formatted.
  SIPAppendHeader(t.get(), "X-Late: ", "%d", 5);
  EXPECT_NE(std::string(t->MessageBuffer).find("Content-Length: 0\r\nX-Late: 5\r\n\r\n"), std::string::npos);
}

TEST_F(SipBuilder, PresenceStatus) {
  struct {
    const char* body;
    // An activity outranks a basic status of open: on-the-phone gives 4, away 2, busy 3. Plain
    // open gives 1 and closed 0. The rows also cover blanks around the word open and a tag in
    // different letter case.
    INT32 status;
  } rows[] = {
      {"<tuple><status><basic>open</basic></status></tuple><rpid:activities><rpid:on-the-phone/>", 4},
      {"<tuple><status>\r\n  <basic> open </basic></status></tuple>", 1},
      {"<tuple><status><basic>closed</basic></status></tuple>", 0},
      {"<basic>open</basic><rpid:away/>", 2},
      {"<basic>open</basic><RPID:Busy/>", 3},
  };
  for (const auto& row : rows) {
    SIPTransactionPtr t = SIPCreateMessageRecord();
    strcpy(t->ContentType, "application/pidf+xml");
    snprintf(t->ContentLength, sizeof(t->ContentLength), "%zu", strlen(row.body));
    t->Body = StrDupExt(row.body);
    // A value no row expects, so a call that reports success without writing a status is noticed.
    INT32 status = -1;
    EXPECT_TRUE(SIPGetPresenceStatus(&status, t.get()));
    EXPECT_EQ(status, row.status) << row.body;
  }
  SIPTransactionPtr plain = SIPCreateMessageRecord();
  // A record without content type and body must return false and leave the caller's variable
  // alone.
  INT32 untouched = 9;
  EXPECT_FALSE(SIPGetPresenceStatus(&untouched, plain.get()));
  EXPECT_EQ(untouched, 9);
}

TEST_F(SipBuilder, GrantedExpires) {
  SIPTransactionPtr t = Client(2);
  // In the second row neither address is the listener's; the contact is recognised by x-ZELih=abc,
  // this id in hexadecimal, giving 90 and not the 30 of the first contact.
  t->UniqueId = 0xABC;
  // The other way to recognise our own contact is this address and port. The third row finds it as
  // the second entry of a comma-separated Contact and returns 45. A match without an expires
  // parameter falls back to the Expires header, 300, and a response with neither gives -1.
  root->Listener.LocalPort = 5070;
  strcpy(root->Listener.LocalAddressText, "10.0.0.5");
  struct {
    std::string response;
    INT32 expected;
  } rows[] = {
      {"SIP/2.0 200 OK\r\nContact: <sip:alice@10.0.0.5:5070>;expires=120\r\n\r\n", 120},
      {"SIP/2.0 200 OK\r\nContact: <sip:alice@1.1.1.1:5060>;expires=30\r\n"
       "Contact: <sip:alice@2.2.2.2:5060;x-ZELih=abc>;expires=90\r\n\r\n",
       90},
      {"SIP/2.0 200 OK\r\nContact: <sip:alice@1.1.1.1:5060>;expires=30, <sip:alice@10.0.0.5:5070>;expires=45\r\n"
       "Contact: <sip:other@3.3.3.3>;expires=10\r\n\r\n",
       45},
      {"SIP/2.0 200 OK\r\nContact: <sip:alice@10.0.0.5:5070>\r\nExpires: 300\r\n\r\n", 300},
      {"SIP/2.0 200 OK\r\n\r\n", -1},
  };
  for (const auto& row : rows)
    EXPECT_EQ(SIPGetGrantedExpires(t.get(), row.response.c_str()), row.expected) << row.response;
}

TEST_F(SipBuilder, TargetAndSubscriptionUris) {
  SIPTransactionPtr t = Client(16);
  SIPAddress bob{};
  SIPParseURI(&bob, "sip:bob@example.org");
  SIPBuildTargetURI(t.get(), &bob);
  EXPECT_STREQ(t->To.Address.Host, "example.org");
  // The URI has no display name, so the user part is used for it.
  EXPECT_STREQ(t->To.Address.DisplayName, "bob");
  // A leftover tag shows that setting a new target clears it; a request to a new target must not
  // carry the tag of an earlier dialog.
  strcpy(t->To.Tag, "old");
  SIPBuildTargetURI(t.get(), nullptr);  // the account's own address
  EXPECT_STREQ(t->To.Address.User, "alice");
  EXPECT_STREQ(t->To.Address.Host, "example.com");
  EXPECT_STREQ(t->To.Tag, "");
  // The caller owns the returned string and must release it with HeapFreeExt.
  char* uri = SIPBuildSubscriptionURI(t.get());
  EXPECT_STREQ(uri, "sip:alice@example.com");
  HeapFreeExt(uri);
}

// Another thread (a call's media thread writing a trace record) matches a record under the SIP lock
// while its answer or request is built: the builder must leave the record alone until the lock is
// let go, or the reader sees its Via and CSeq half rewritten.
TEST_F(SipBuilder, BuildersWaitForTheSipLockBeforeWritingTheRecord) {
  // Two rows build on this dialog through a reference, so it has to outlive their threads. Each
  // builder is joined before the next row starts, so no two of them use it at once.
  SIPDialog d{};
  strcpy(d.CallId, "dlg-1");
  strcpy(d.LocalTag, "ltag");
  strcpy(d.RemoteTag, "rtag");
  SIPParseURI(&d.RemoteTarget, "sip:bob@192.0.2.4:5062");
  struct Row {
    const char* name;
    SIPTransactionPtr record;
    std::function<bool(const SIPTransactionPtr&)> build;
  };
  const Row rows[] = {
      {"response", Received(kBuilderInvite),
       [](const SIPTransactionPtr& t) { return SIPPrepareResponseBuffer(180, nullptr, "", "", t).IsSet(); }},
      {"transaction response", Received(kBuilderInvite),
       [&](const SIPTransactionPtr& t) {
         return SIPPrepareTransactionResponse(200, nullptr, "", "", t, &d).IsSet();
       }},
      {"request", Client(4, "<sip:bob@example.org>"),
       [](const SIPTransactionPtr& t) { return SIPPrepareRequestBuffer("INVITE", "", "", t).IsSet(); }},
      {"dialog request", Client(8),
       [&](const SIPTransactionPtr& t) { return SIPPrepareDialogRequestBuffer("BYE", "", "", &d, t).IsSet(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SIPTransactionPtr& t = row.record;
    const INT32 kind = t->MessageKind;
    const std::string branch = t->Via[0].Branch;
    std::atomic<bool> built{false};
    // Declared outside the locked block so that it can be joined after the lock is released.
    // Joining inside would never return, because the builder is waiting for that lock.
    std::thread builder;
    {
      SIPLockScope reading;
      // Started with the lock already held, so the builder cannot get ahead of the checks. The
      // pause gives it time to reach the lock, and however long it lasts, a builder that waits
      // leaves the record unchanged.
      builder = std::thread([&] { built = row.build(t); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // These must stay EXPECTs: an ASSERT would return while the thread is still joinable, and
      // destroying such a std::thread ends the process.
      EXPECT_FALSE(built.load());
      EXPECT_EQ(t->MessageKind, kind);
      EXPECT_EQ(t->Via[0].Branch, branch);
      EXPECT_EQ(t->MessageBuffer, nullptr);
    }
    builder.join();
    EXPECT_TRUE(built.load());
    // After the join the kind must differ from the one noted before, which shows that the build
    // really wrote to the record and that the unchanged values above were due to the lock.
    EXPECT_NE(t->MessageKind, kind);
  }
}

// The phrase lookup on its own. 100 is Undefined here although a built 100 answer says Trying, so
// that text does not come from this lookup. Codes it does not know also give Undefined, never
// null.
TEST(SipReasonPhrase, Table) {
  struct {
    INT32 code;
    const char* phrase;
  } rows[] = {{180, "Ringing"},        {414, "Request URI Too Long"}, {481, "Call Transaction/Dialog Does Not Exist"},
              {606, "Not Acceptable"}, {406, "Not Acceptable"},       {100, "Undefined"},
              {299, "Undefined"}};
  for (const auto& row : rows) EXPECT_STREQ(SIPGetReasonPhrase(row.code), row.phrase) << row.code;
}

}  // namespace
