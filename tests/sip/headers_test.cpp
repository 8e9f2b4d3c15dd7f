/*
 * Feeds short SIP messages and bare URI texts to the parser and compares the resulting record
 * fields with literal expectations. Header tests go through Parse, which wraps the given header
 * lines in a minimal OPTIONS request and returns the transaction that SIPCreateParsed filled. Two
 * tests parse a second message into the same transaction, because what is left over from the first
 * one matters there. URI tests skip the message and call the address functions on a local record
 * or buffer. The last tests check the Via and route arrays themselves: entries made on first
 * write, independent copies, and a caught subscript.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/heap.h"
#include "sip/message.h"
#include "sip/transaction.h"
#include "sip_test_support.h"

namespace {

// Each header line passed in must bring its own CRLF, since the CRLF added here is the empty line
// that ends the header section. No body follows it.
std::string Msg(const std::string& headers) {
  return "OPTIONS sip:a@b SIP/2.0\r\n" + headers + "\r\n";
}

// With the default empty pointer a new transaction results. Passing an existing one parses into
// it, and the tests then read that same object again to see what was replaced.
SIPTransactionPtr Parse(const std::string& headers, const SIPTransactionPtr& into = SIPTransactionPtr()) {
  return SIPCreateParsed(Msg(headers).c_str(), "", into, nullptr);
}

TEST(SipHeaders, AddressHeaders) {
  SipTestServices services;
  SIPTransactionPtr t = Parse(
      "To: \"Bob\" <sip:bob@HostA:5070;transport=tcp>;tag=8a1\r\n"
      "From: sip:alice@example.com;tag=77;x=1\r\n"
      "Contact: <sip:c@h;lr;maddr=10.0.0.9;ttl=5>;q=0.7;expires=60;+sip.instance=\"<urn:x>\"\r\n");
  ASSERT_TRUE(t.IsSet());
  const SIPAddress& to = t->To.Address;
  EXPECT_STREQ(to.DisplayName, "Bob");
  EXPECT_STREQ(to.Scheme, "sip");
  EXPECT_STREQ(to.User, "bob");
  // The host is lower-cased by the parse (HostA becomes hosta), whereas the user and the display
  // name keep their case.
  EXPECT_STREQ(to.Host, "hosta");
  EXPECT_STREQ(to.Port, "5070");
  EXPECT_STREQ(to.Transport, "tcp");
  EXPECT_STREQ(t->To.Tag, "8a1");
  // Without angle brackets the address ends at the first semicolon: the rest are header parameters.
  EXPECT_STREQ(t->From.Address.Host, "example.com");
  EXPECT_STREQ(t->From.Tag, "77");
  // The tag has its own field and is taken out of the parameter text, so only what no field holds
  // remains: x=1.
  EXPECT_STREQ(t->From.Params, "x=1");
  EXPECT_EQ(t->Contact.Address.LooseRoute, 1);
  EXPECT_STREQ(t->Contact.Address.MAddr, "10.0.0.9");
  EXPECT_EQ(t->Contact.Address.Ttl, 5);
  EXPECT_DOUBLE_EQ(t->Contact.Q, 0.7);
  EXPECT_EQ(t->Contact.Expires, 60);
  // The quoted value passes through with its quotes and angle brackets, after q and expires went
  // to their own fields.
  EXPECT_STREQ(t->Contact.Params, "+sip.instance=\"<urn:x>\"");
}

TEST(SipHeaders, ViaEntries) {
  SipTestServices services;
  struct {
    const char* value;
    const char* protocol;
    const char* sentBy;
    const char* branch;
    const char* received;
    // A bare rport and a missing rport both give 0; only a value such as rport=5071 sets a number.
    INT32 rport;
    const char* params;
  } cases[] = {
      {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport;received=1.2.3.4", "SIP/2.0/UDP", "10.0.0.1:5060", "z9hG4bK77",
       "1.2.3.4", 0, ""},
      {"SIP / 2.0 / UDP 10.0.0.1:5060;branch=z9hG4bK77", "SIP/2.0/UDP", "10.0.0.1:5060", "z9hG4bK77", "", 0, ""},
      {"SIP/2.0/TCP h;rport=5071;ttl=3;maddr=224.0.0.1;lr;x=y", "SIP/2.0/TCP", "h", "", "", 5071, "x=y"},
      // The first of two parameters of a name is taken; empty ones go once one is taken, and stay
      // while none is.
      {"SIP/2.0/UDP h;x=1;;branch=z9hG4bKa;branch=z9hG4bKb; y = 2", "SIP/2.0/UDP", "h", "z9hG4bKa", "", 0,
       "x=1;branch=z9hG4bKb;y=2"},
      {"SIP/2.0/UDP h;x=1;;y", "SIP/2.0/UDP", "h", "", "", 0, "x=1;;y"},
      // More parameters than are read in one pass.
      {"SIP/2.0/UDP h;p0;p1;p2;p3;p4;p5;p6;p7;p8;p9;p10;p11;p12;p13;p14;p15;p16;p17;p18;p19;p20;p21;p22;p23;p24;p25;"
       "branch=z9hG4bKlong;rport=7;p26",
       "SIP/2.0/UDP", "h", "z9hG4bKlong", "", 7,
       "p0;p1;p2;p3;p4;p5;p6;p7;p8;p9;p10;p11;p12;p13;p14;p15;p16;p17;p18;p19;p20;p21;p22;p23;p24;p25;p26"},
  };
  // Every row runs as the only Via of a fresh message, so nothing can carry over between rows. The
  // value is printed on failure because the line number is the same for all of them.
  for (const auto& c : cases) {
    SIPTransactionPtr t = Parse(std::string("Via: ") + c.value + "\r\n");
    ASSERT_TRUE(t.IsSet()) << c.value;
    const SIPVia& via = t->Via[0];
    EXPECT_EQ(via.Present, 1);
    EXPECT_STREQ(via.Protocol, c.protocol) << c.value;
    EXPECT_STREQ(via.SentBy, c.sentBy) << c.value;
    EXPECT_STREQ(via.Branch, c.branch) << c.value;
    EXPECT_STREQ(via.Received, c.received) << c.value;
    EXPECT_EQ(via.RPort, c.rport) << c.value;
    EXPECT_STREQ(via.Params, c.params) << c.value;
  }
}

TEST(SipHeaders, ShorterStacksLeaveNothingBehind) {
  SipTestServices services;
  SIPTransactionPtr t = Parse("Via: SIP/2.0/UDP a, SIP/2.0/UDP b\r\nRecord-Route: <sip:r1>, <sip:r2>\r\n");
  ASSERT_TRUE(t.IsSet());
  // The second parse reuses t with one entry per stack where the first had two. Entry 1 must
  // therefore be emptied, or the old "b" and r2 would still be counted.
  ASSERT_TRUE(Parse("Via: SIP/2.0/UDP c\r\nRecord-Route: <sip:r3>\r\n", t).IsSet());
  EXPECT_EQ(SIPCountVias(t->Via), 1);
  EXPECT_EQ(t->Via[1].SentBy[0], '\0');
  EXPECT_EQ(SIPCountRoutes(t->RouteSet), 1);
  EXPECT_STREQ(t->RouteSet[0].Address.Host, "r3");
}

TEST(SipHeaders, RouteNamingOurListenerIsDropped) {
  SipTestServices services;
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  // The listener address has to be in place before the parse, because the Route entries are
  // compared with it while the message is read.
  strcpy(t->Listener.LocalAddressText, "192.0.2.10");
  t->Listener.LocalPort = 5060;
  ASSERT_TRUE(
      Parse("Route: <sip:192.0.2.10:5060;lr>, <sip:192.0.2.10:5070;lr>, <sip:proxy.example.com;lr>\r\n", t).IsSet());
  // Address and port must both match for an entry to go: port 5060 is dropped and port 5070 on the
  // same address stays. The remaining entries move up, so the 5070 one is now at index 0.
  EXPECT_EQ(SIPCountRoutes(t->RouteSet), 2);
  EXPECT_STREQ(t->RouteSet[0].Address.Port, "5070");
  EXPECT_STREQ(t->RouteSet[1].Address.Host, "proxy.example.com");
  // Record-Route entries naming us stay: only Route is filtered, and Route is read only without them.
  ASSERT_TRUE(Parse("Record-Route: <sip:192.0.2.10:5060;lr>\r\nRoute: <sip:other>\r\n", t).IsSet());
  EXPECT_EQ(SIPCountRoutes(t->RouteSet), 1);
  EXPECT_STREQ(t->RouteSet[0].Address.Host, "192.0.2.10");
}

TEST(SipHeaders, SingleValueHeaders) {
  SipTestServices services;
  SIPTransactionPtr t = Parse(
      "Reason: SIP ;cause=487 ;text=\"Request Terminated\"\r\n"
      "Replaces: 12345@h;to-tag=t1;from-tag=f1;early-only\r\n"
      "Event: presence;Id=7\r\n"
      "Subscription-State: terminated;reason=timeout;retry-after=30\r\n"
      "Expires: 300;x=1\r\n"
      "Refer-To: <sip:carol@h?Replaces=abc>;method=INVITE\r\n"
      "Referred-By: <sip:alice@h>;cid=\"1@h\";p=q\r\n"
      "CSeq:  42   NOTIFY\r\n"
      "Content-Type:  application/pidf+xml \r\n"
      "Content-Length: 12\r\n");
  ASSERT_TRUE(t.IsSet());
  // Blanks before the semicolons in the Reason line are not part of the values.
  EXPECT_STREQ(t->ReasonProtocol, "SIP");
  EXPECT_EQ(t->ReasonCause, 487);
  EXPECT_STREQ(t->ReasonText, "Request Terminated");
  EXPECT_STREQ(t->Replaces.CallId, "12345@h");
  EXPECT_STREQ(t->Replaces.ToTag, "t1");
  EXPECT_STREQ(t->Replaces.FromTag, "f1");
  EXPECT_EQ(t->Replaces.EarlyOnly, 1);
  EXPECT_STREQ(t->EventType, "presence");
  EXPECT_STREQ(t->EventId, "7");
  EXPECT_STREQ(t->SubscriptionState.State, "terminated");
  EXPECT_STREQ(t->SubscriptionState.Reason, "timeout");
  EXPECT_STREQ(t->SubscriptionState.RetryAfter, "30");
  // The parameter x=1 is cut off, leaving just the number as text.
  EXPECT_STREQ(t->ExpiresText, "300");
  EXPECT_STREQ(t->ReferTo.Address.Host, "h");
  // What follows the question mark inside the angle brackets belongs to the URI and lands in
  // Address.Headers. The method parameter stands after the closing bracket, so it belongs to the
  // header and lands in ReferTo.Params.
  EXPECT_STREQ(t->ReferTo.Address.Headers, "Replaces=abc");
  EXPECT_STREQ(t->ReferTo.Params, "method=INVITE");
  // The cid keeps its quotes, unlike the Reason text above, which loses them.
  EXPECT_STREQ(t->ReferredBy.Cid, "\"1@h\"");
  EXPECT_STREQ(t->ReferredBy.Params, "p=q");
  EXPECT_EQ(t->CSeqNumber, 42);
  EXPECT_STREQ(t->CSeqMethod, "NOTIFY");
  EXPECT_STREQ(t->ContentType, "application/pidf+xml");
  // Msg appends no body, so this answer of 1 is reached with nothing after the empty line.
  EXPECT_EQ(SIPHasPIDFBody(t.get()), 1);

  // Together with "Id" above, this shows that the parameter name is matched without regard to
  // case.
  SIPTransactionPtr lower = Parse("Event: presence;id=7\r\n");
  EXPECT_STREQ(lower->EventId, "7");
}

TEST(SipHeaders, EventMatching) {
  // Case is ignored for "refer" but counts for "presence", as the next line shows.
  EXPECT_EQ(SIPEventMatches("Refer", "", "refer", ""), 1);
  EXPECT_EQ(SIPEventMatches("Presence", "", "presence", ""), 0);
  EXPECT_EQ(SIPEventMatches("presence", "7", "presence", "7"), 1);
  EXPECT_EQ(SIPEventMatches("presence", "7", "presence", "8"), 0);
  // An empty id as the last argument matches an event that has one, while two different ids do not
  // match.
  EXPECT_EQ(SIPEventMatches("presence", "7", "presence", ""), 1);
}

TEST(SipHeaders, LookupMatchesOnlyAtLineStart) {
  const char* text = "OPTIONS sip:a@b SIP/2.0\r\nX-Note: To: fake\r\nTo  : real\r\n\r\n";
  char value[64] = {};
  // The "To:" inside the X-Note value must not be found. The result points at the start of the
  // matching line, blanks before the colon are accepted, and the copied value keeps its leading
  // blank.
  const char* at = FindHeaderValue(text, "to", value, sizeof(value));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(strncmp(at, "To  :", 5), 0);
  EXPECT_STREQ(value, " real");
  EXPECT_EQ(FindHeaderValue(text, "From", value, sizeof(value)), nullptr);
}

struct UriCase {
  const char* text;
  const char* user;
  const char* host;
  const char* port;
  const char* formatted;  // SIPFormatURI flags 0
};

TEST(SipUri, ParseFormatRoundTrips) {
  const UriCase cases[] = {
      {"sip:alice@Atlanta.example.com", "alice", "atlanta.example.com", "", "sip:alice@atlanta.example.com"},
      {"sips:bob@h:5061;transport=tls;maddr=10.1.1.1;ttl=2;lr;foo=bar?Subject=x", "bob", "h", "5061",
       "sips:bob@h:5061;maddr=10.1.1.1;transport=tls;ttl=2;lr;foo=bar?Subject=x"},
      // An escaped at sign stays escaped; unlisted escapes stay; listed ones are decoded.
      {"sip:a%40b@h", "a%40b", "h", "", "sip:a%40b@h"},
      {"sip:a%3Bb%20c@h", "a;b%20c", "h", "", "sip:a;b%20c@h"},
      // A user part without escapes keeps its reserved characters; an at sign inside is escaped.
      {"sip:a;b@h", "a;b", "h", "", "sip:a;b@h"},
      {"sip:\"x@y\"@h", "\"x%40y\"", "h", "", "sip:\"x%40y\"@h"},
      {"sip:[2001:db8::1]:5060", "", "[2001:db8::1]", "5060", "sip:[2001:db8::1]:5060"},
      {"sip:h;method=INVITE", "", "h", "", "sip:h;method=INVITE"},
  };
  for (const UriCase& c : cases) {
    // Both records start zeroed, so the comparison at the end sees only what the two parses wrote.
    SIPAddress a{};
    SIPParseURI(&a, c.text);
    EXPECT_STREQ(a.User, c.user) << c.text;
    EXPECT_STREQ(a.Host, c.host) << c.text;
    EXPECT_STREQ(a.Port, c.port) << c.text;
    char out[600];
    // Formatting uses a fixed parameter order, not that of the input: the sips row goes in as
    // transport, maddr, ttl and comes out as maddr, transport, ttl.
    SIPFormatURI(&a, out, sizeof(out), 0);
    EXPECT_STREQ(out, c.formatted) << c.text;
    SIPAddress again{};
    // The formatted text must parse back to an equal record, even where it differs from the input,
    // as with a%3Bb%20c, which is written as a;b%20c.
    SIPParseURI(&again, out);
    EXPECT_TRUE(a == again) << c.text;
  }
}

TEST(SipUri, SchemelessHostPortIsAPort) {
  SIPAddress a{};
  // The text before the first colon could be taken for a scheme; here it has to be read as a host
  // with a port, while "tel:" below is a scheme.
  SIPParseURI(&a, "10.0.0.1:5060;lr");
  EXPECT_STREQ(a.Scheme, "");
  EXPECT_STREQ(a.Host, "10.0.0.1");
  EXPECT_STREQ(a.Port, "5060");
  EXPECT_EQ(a.LooseRoute, 1);
  // The same record is parsed into again, so the earlier host must be overwritten.
  SIPParseURI(&a, "tel:+15551234");
  EXPECT_STREQ(a.Scheme, "tel");
  EXPECT_STREQ(a.Host, "+15551234");
}

TEST(SipUri, FormatFlags) {
  SIPAddress a{};
  SIPParseNameAddr(&a, "\"Al\" <sip:al@h:5060;method=BYE?X=1>");
  struct {
    DWORD flags;
    const char* expected;
  } cases[] = {
      {SIPURI_NO_SCHEME, "al@h:5060;method=BYE?X=1"},
      {SIPURI_NO_METHOD | SIPURI_NO_HEADERS, "sip:al@h:5060"},
      {SIPURI_USER_HOST, "sip:al@h"},
      {SIPURI_NAME_ADDR | SIPURI_USER_HOST, "\"Al\" <sip:al@h>"},
  };
  // SIPURI_USER_HOST alone already drops the port, the method and the headers, while the two
  // SIPURI_NO_ flags in the second row leave the port in place.
  for (const auto& c : cases) {
    char out[600];
    SIPFormatURI(&a, out, sizeof(out), c.flags);
    EXPECT_STREQ(out, c.expected) << c.flags;
  }
  // This record has neither a scheme nor a display name. The default-scheme flag supplies "sip:",
  // and the name-addr form shows the user as the quoted name.
  SIPAddress bare{};
  strcpy(bare.Host, "h");
  strcpy(bare.User, "u");
  char out[64];
  SIPFormatURI(&bare, out, sizeof(out), SIPURI_DEFAULT_SCHEME | SIPURI_NAME_ADDR);
  EXPECT_STREQ(out, "\"u\" <sip:u@h>");
  EXPECT_EQ(SIPFormatAddress(&bare, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "sip:u@h");
  // Without a user, SIPFormatAddress reports 0 even though a host is set.
  bare.User[0] = '\0';
  EXPECT_EQ(SIPFormatAddress(&bare, out, sizeof(out)), 0);
}

TEST(SipUri, TextHelpers) {
  // The caller owns the returned text and frees it with HeapFreeExt, also when it equals the
  // input, as for "no-at-sign". The scheme "SIPS" is reduced to "sip" and only the host is
  // lower-cased.
  char* n = SIPNormalizeURI("SIPS:Bob@Example.COM");
  EXPECT_STREQ(n, "sip:Bob@example.com");
  HeapFreeExt(n);
  n = SIPNormalizeURI("bob@H");
  EXPECT_STREQ(n, "sip:bob@h");
  HeapFreeExt(n);
  n = SIPNormalizeURI("no-at-sign");
  EXPECT_STREQ(n, "no-at-sign");
  HeapFreeExt(n);

  // Surrounding blanks and quotes are removed before the scheme is added; a text that has a scheme
  // keeps it, "sips" included.
  char text[64] = " \"bob@h\" ";
  EXPECT_STREQ(SIPEnsureSipScheme(text, sizeof(text)), "sip:bob@h");
  strcpy(text, "sips:bob@h");
  EXPECT_STREQ(SIPEnsureSipScheme(text, sizeof(text)), "sips:bob@h");

  // Escaping lengthens the text in its own buffer: ten reserved characters grow by two each, so 21
  // characters become 41, plus the terminator, within the 64 bytes.
  strcpy(text, "a;b/c?d:e@f&g=h+i$j,k");
  EXPECT_STREQ(SIPEscapeReserved(text, sizeof(text)), "a%3Bb%2Fc%3Fd%3Ae%40f%26g%3Dh%2Bi%24j%2Ck");

  char host[32];
  char user[32];
  EXPECT_EQ(SIPSplitUserHost(host, sizeof(host), "sip:bob@EXAMPLE.com", user, sizeof(user)), 1);
  EXPECT_STREQ(user, "bob");
  EXPECT_STREQ(host, "example.com");
  EXPECT_EQ(SIPSplitUserHost(host, sizeof(host), "nohost", user, sizeof(user)), 0);

  char address[64];
  // The buffer is both input and output: the address goes to the other buffer and the parameters
  // stay here. Semicolons within quotes or angle brackets do not split, so the cut falls at the
  // third one outside the name, just before tag=1.
  char value[64] = "\"A;B\" <sip:a@h;lr> ; tag=1";
  SIPSplitAddressParams(address, sizeof(address), value);
  EXPECT_STREQ(address, "\"A;B\" <sip:a@h;lr>");
  EXPECT_STREQ(value, "tag=1");
}

// Via and route entries are made on their first write: a read through a const record makes none
// and sees a zero entry, a copy owns entries of its own, and a subscript past the array is caught.
TEST(SipSlots, EntriesAreMadeOnFirstWriteAndCopiedWhole) {
  SIPViaStack vias;
  const SIPViaStack& read = vias;
  EXPECT_EQ(read[3].Present, 0);
  EXPECT_EQ(SIPCountVias(vias), 0);
  vias[2].Present = 1;
  std::strcpy(vias[2].Branch, "z9hG4bKa");
  vias[2].Params = "x=1";
  SIPViaStack copy = vias;
  // Writing to the original after the copy shows that the two share no entry, including the Params
  // text. Clearing the copy later must likewise leave the original as it is.
  std::strcpy(vias[2].Branch, "z9hG4bKb");
  vias[2].Params = "y=2";
  EXPECT_EQ(SIPCountVias(copy), 1);
  EXPECT_STREQ(copy[2].Branch, "z9hG4bKa");
  EXPECT_STREQ(copy[2].Params, "x=1");
  copy.clear();
  EXPECT_EQ(SIPCountVias(copy), 0);
  EXPECT_STREQ(vias[2].Branch, "z9hG4bKb");
}

TEST(SipSlotsDeathTest, AnEntryPastTheArrayIsCaught) {
#if defined(ZELCC_NO_ASSERTS)
  GTEST_SKIP() << "invariants are compiled out of this build";
#else
  // The threadsafe style runs the test binary anew for the child process, which avoids forking
  // while other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The array is declared inside the statement so that it lives in the dying child. SIP_MAX_ROUTES
  // is the first invalid subscript, one past the last entry.
  EXPECT_DEATH(
      {
        SIPRouteSet routes;
        routes[SIP_MAX_ROUTES].Present = 1;
      },
      "invariant broken: i >= 0 && i < N");
#endif
}

}  // namespace
