// The torture messages of the SIP test-message collection: every one is handled without a crash
// (run under AddressSanitizer), the valid ones parse with the values the collection describes,
// and for each invalid one the table says what this parser does and which of its rules applies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sip/message.h"
#include "sip/transaction.h"
#include "sip_test_support.h"

namespace {

using Check = std::function<void(const SIPTransaction&)>;

// One row per message. The name selects the fixture file and labels failures; the other fields say
// what the parser is expected to make of it.
struct Torture {
  const char* name;
  // Whether parsing yields a transaction, not whether the message is valid: malformed messages are
  // often accepted here, and one valid message is refused.
  bool accepted;
  // Printed with a failure but compared with nothing, so it has to be updated by hand when a
  // parser rule changes.
  const char* why;  // the rule that decides, for messages this parser treats differently from the collection
  // May be null, in which case the row tests acceptance alone.
  Check check;
};

// Well-formed messages. The longreq row is the one that expects a refusal, because cutting its
// identifiers would be worse than dropping it.
const Torture kValid[] = {
    {"wsinv", true, "",
     [](const SIPTransaction& t) {
       EXPECT_STREQ(t.MethodText, "INVITE");
       EXPECT_STREQ(t.To.Tag, "1918181833n");
       EXPECT_STREQ(t.From.Tag, "98asjd8");
       // As plain characters the name ends in three backslashes and a quote. The escapes inside a
       // quoted display name are therefore kept as written, not resolved.
       EXPECT_STREQ(t.From.Address.DisplayName, "J Rosenberg \\\\\\\"");
       EXPECT_STREQ(t.CallId, "wsinv.ndaksdj@192.0.2.1");
       EXPECT_EQ(t.CSeqNumber, 9);
       EXPECT_STREQ(t.CSeqMethod, "INVITE");
       // Counts entries, not header lines, and the checks below index the same array from 0.
       EXPECT_EQ(SIPCountVias(t.Via), 3);
       // Name, version and transport are stored as one string joined by slashes, without blanks.
       EXPECT_STREQ(t.Via[0].Protocol, "SIP/2.0/UDP");
       EXPECT_STREQ(t.Via[0].SentBy, "192.0.2.2");
       // This branch lacks the z9hG4bK prefix seen in the next two, and is kept just the same.
       EXPECT_STREQ(t.Via[0].Branch, "390skdjuw");
       EXPECT_STREQ(t.Via[1].Branch, "z9hG4bK9ikj8");
       EXPECT_STREQ(t.Via[2].SentBy, "192.168.255.111");
       EXPECT_STREQ(t.Via[2].Branch, "z9hG4bK30239");
       EXPECT_STREQ(t.ContentType, "application/sdp");
       // Stored as text, so a comparison with a number needs a conversion first.
       EXPECT_STREQ(t.ContentLength, "150");
       EXPECT_STREQ(t.Contact.Address.User, "jdrosen");
       // Parsed to floating point, hence a comparison that tolerates rounding in the last places.
       EXPECT_DOUBLE_EQ(t.Contact.Q, 0.33);
     }},
    {"intmeth", true,
     "an extension method is a request; its name is cut at 35 characters. Its To holds a NUL byte, so "
     "routing answers it 400 (header text with NUL is refused)",
     [](const SIPTransaction& t) { EXPECT_STREQ(t.MethodText, "!interesting-Method0123456789_*+`.%"); }},
    {"esc01", true, "only the listed escapes are decoded; %75 and %6C stay as written",
     [](const SIPTransaction& t) {
       // The %40 stays encoded, so it cannot be taken for the separator before the host. Decoded
       // too early, it could make example.com look like the host instead of example.net.
       EXPECT_STREQ(t.RequestURI.User, "sips:user%40example.com");
       EXPECT_STREQ(t.RequestURI.Host, "example.net");
       EXPECT_STREQ(t.From.Address.User, "I%20have%20spaces");
       EXPECT_STREQ(t.CallId, "esc01.239409asdfakjkn23onasd0-3234");
       EXPECT_STREQ(t.Contact.Address.User, "cal%6Cer");
       EXPECT_STREQ(t.ContentType, "application/sdp");
     }},
    {"escnull", true, "",
     [](const SIPTransaction& t) {
       EXPECT_STREQ(t.MethodText, "REGISTER");
       // The escape must remain three ordinary characters. Decoded, it would put a NUL into a C
       // string, and the user would read as "null-".
       EXPECT_STREQ(t.To.Address.User, "null-%00-null");
       // Decoding here would leave an empty user, which could not be told from a missing one.
       EXPECT_STREQ(t.Contact.Address.User, "%00");
       EXPECT_STREQ(t.ContentLength, "0");
     }},
    {"esc02", true, "an escaped method name is an extension method, not REGISTER (routing answers it 405)",
     [](const SIPTransaction& t) { EXPECT_STREQ(t.MethodText, "RE%47IST%45R"); }},
    {"lwsdisp", true, "",
     [](const SIPTransaction& t) {
       // The display name must come out without any blanks around it, and separate from the
       // identical user part.
       EXPECT_STREQ(t.From.Address.DisplayName, "caller");
       EXPECT_STREQ(t.From.Address.User, "caller");
       EXPECT_STREQ(t.From.Tag, "323");
     }},
    {"longreq", false,
     "its To tag (155 characters) and Call-ID (142) exceed the identifier fields (128, 131); a cut "
     "identifier could match another transaction, so the message is refused",
     nullptr},
    {"dblreq", true, "the second request is only body text",
     [](const SIPTransaction& t) {
       EXPECT_STREQ(t.MethodText, "REGISTER");
       // The number, branch and Via count together show that nothing from the second request
       // reached the header fields. A parser that read on would be likely to add a Via or replace
       // one of these values.
       EXPECT_EQ(t.CSeqNumber, 8);
       EXPECT_STREQ(t.Via[0].Branch, "z9hG4bKkdjuw23492");
       EXPECT_EQ(SIPCountVias(t.Via), 1);
     }},
    {"semiuri", true, "",
     [](const SIPTransaction& t) {
       // A semicolon before the @ is part of the user and starts no URI parameter. Cutting at the
       // first semicolon would leave "user" and lose the rest.
       EXPECT_STREQ(t.RequestURI.User, "user;par=u%40example.net");
       EXPECT_STREQ(t.RequestURI.Host, "example.com");
     }},
    {"transports", true, "",
     [](const SIPTransaction& t) {
       // A fatal assertion, so the loop below does not index entries that were not parsed. It
       // leaves this lambda, and the remaining rows still run.
       ASSERT_EQ(SIPCountVias(t.Via), 5);
       const char* protocols[] = {"SIP/2.0/UDP", "SIP/2.0/SCTP", "SIP/2.0/TLS", "SIP/2.0/UNKNOWN", "SIP/2.0/TCP"};
       // Transports are kept as text, so an unfamiliar one such as UNKNOWN neither fails the
       // message nor shortens the list.
       for (int i = 0; i < 5; ++i) EXPECT_STREQ(t.Via[i].Protocol, protocols[i]);
     }},
    {"multibody01", true, "",
     [](const SIPTransaction& t) {
       EXPECT_STREQ(t.MethodText, "MESSAGE");
       // The boundary parameter stays attached to the type, so code that tests for a media type
       // has to allow for trailing parameters.
       EXPECT_STREQ(t.ContentType, "multipart/mixed;boundary=7a9cbec02ceef655");
       EXPECT_STREQ(t.ContentLength, "553");
       // Checks that a body is present; its bytes are not compared.
       EXPECT_NE(t.Body, nullptr);
     }},
    {"unreason", true, "",
     [](const SIPTransaction& t) {
       EXPECT_EQ(t.StatusCode, 200);
       EXPECT_STREQ(t.ReasonPhrase, "=");  // only the first word is kept
       EXPECT_EQ(t.CSeqNumber, 35);
     }},
    {"noreason", true, "",
     [](const SIPTransaction& t) {
       EXPECT_EQ(t.StatusCode, 100);
       // A status line without a phrase gives an empty string and is no reason to refuse the
       // response.
       EXPECT_STREQ(t.ReasonPhrase, "");
     }},
};

// Invalid messages: a request the program would answer 400 is still parsed when its start line is
// recognised; the parser leaves semantic checks (lengths, ranges, balance) to the layers above.
const Torture kInvalid[] = {
    {"badinv01", true, "header syntax beyond name and colon is not checked", nullptr},
    {"clerr", true, "Content-Length is kept as text; the body is what the transport hands over",
     [](const SIPTransaction& t) { EXPECT_STREQ(t.ContentLength, "9999"); }},
    {"ncl", true, "a negative Content-Length counts as no body",
     [](const SIPTransaction& t) { EXPECT_EQ(SIPHasSDPBody(&t), 0); }},
    {"scalar02", true, "CSeq numbers saturate at 2147483647",
     [](const SIPTransaction& t) { EXPECT_EQ(t.CSeqNumber, 2147483647); }},
    {"scalarlg", true, "a response with over-large numbers parses; its numbers saturate",
     [](const SIPTransaction& t) { EXPECT_EQ(t.StatusCode, 503); }},
    {"quotbal", true, "an unbalanced quote leaves the address to the URI parser", nullptr},
    {"ltgtruri", true, "the Request-URI is taken as it stands", nullptr},
    {"lwsruri", true, "the Request-URI is the second word; the rest is no version, so routing answers 400",
     [](const SIPTransaction& t) { EXPECT_STREQ(t.Version, "lr SIP/2.0"); }},
    {"lwsstart", true, "blanks in the start line are word separators", nullptr},
    {"trws", true, "trailing blanks are stripped by normalisation", nullptr},
    {"escruri", true, "the Request-URI is taken as it stands", nullptr},
    {"baddate", true, "Date is not read", nullptr},
    {"regbadct", true, "the Contact address is cut at the first semicolon without angle brackets", nullptr},
    {"badaddr", true, "quoted display names are kept", nullptr},
    {"baddn", true, "quoted display names are kept",
     [](const SIPTransaction& t) { EXPECT_STREQ(t.To.Address.DisplayName, "Watson, Thomas"); }},
    {"badvers", true, "another version still makes a request, so that routing can answer 505",
     [](const SIPTransaction& t) {
       EXPECT_STREQ(t.MethodText, "OPTIONS");
       // The version is kept as text and not checked during parsing, which leaves the decision to
       // a later layer.
       EXPECT_STREQ(t.Version, "SIP/7.0");
     }},
    {"mismatch01", true, "CSeq method and request method are compared by routing (400), not here",
     [](const SIPTransaction& t) {
       EXPECT_STREQ(t.MethodText, "OPTIONS");
       // The two methods are stored independently. Overwriting one with the other would hide the
       // mismatch from the code that compares them.
       EXPECT_STREQ(t.CSeqMethod, "INVITE");
     }},
    {"mismatch02", true, "an extension method whose CSeq names another: routing answers it 400",
     [](const SIPTransaction& t) {
       EXPECT_STREQ(t.MethodText, "NEWMETHOD");
       // The extension name survives in MethodText even though CSeq carries a method of its own.
       EXPECT_STREQ(t.CSeqMethod, "INVITE");
     }},
    {"bigcode", true, "the status code saturates; the response layer drops it",
     [](const SIPTransaction& t) { EXPECT_EQ(t.StatusCode, 2147483647); }},
    // Transaction-layer and application-layer semantics: the parser accepts them all.
    {"badbranch", true, "", [](const SIPTransaction& t) { EXPECT_STREQ(t.Via[0].Branch, "z9hG4bK"); }},
    {"insuf", true, "missing headers leave the transaction's own values", nullptr},
    {"unkscm", true, "an over-long scheme is cut at its 16-character field",
     [](const SIPTransaction& t) { EXPECT_STREQ(t.RequestURI.Scheme, "nobodyKnowsThisS"); }},
    {"novelsc", true, "", nullptr},
    {"unksm2", true, "a scheme followed by digits only reads as host and port", nullptr},
    {"bext01", true, "", nullptr},
    {"invut", true, "", [](const SIPTransaction& t) { EXPECT_EQ(SIPHasSDPBody(&t), 0); }},
    {"regaut01", true, "", nullptr},
    {"multi01", true, "", nullptr},
    {"mcl01", true, "only the first Content-Length line is read", nullptr},
    {"bcast", true, "", [](const SIPTransaction& t) { EXPECT_EQ(SIPCountVias(t.Via), 2); }},
    {"zeromf", true, "", nullptr},
    {"cparam01", true, "", [](const SIPTransaction& t) { EXPECT_STREQ(t.Contact.Address.User, "+19725552222"); }},
    {"cparam02", true, "", nullptr},
    {"regescrt", true, "", nullptr},
    {"sdp01", true, "", nullptr},
    {"inv2543", true, "a request without branch or tags still parses",
     [](const SIPTransaction& t) {
       // Absent parameters read as empty strings, so callers test for an empty value to detect
       // them.
       EXPECT_STREQ(t.Via[0].Branch, "");
       EXPECT_STREQ(t.From.Tag, "");
     }},
};

// Failed assertions here return from this function alone, so the calling loop goes on with the
// next row. The trace names the row in each failure message.
void RunTorture(const Torture& c) {
  SCOPED_TRACE(std::string(c.name) + ": " + c.why);
  // The row "wsinv" reads torture/wsinv.dat.
  std::string wire = ReadFixture(std::string("torture/") + c.name + ".dat");
  // Stops before parsing, because an empty message that was refused could pass for the refusal a
  // row expects.
  ASSERT_FALSE(wire.empty());
  SIPTransactionPtr t = ParseWire(wire);
  ASSERT_EQ(t.IsSet(), c.accepted);
  // A refused message has no transaction to dereference, and calling an empty std::function
  // throws, so both are tested first.
  if (t.IsSet() && c.check) c.check(*t.get());
}

TEST(SipTorture, ValidMessages) {
  // Lives through the whole loop; each parsed transaction is released inside RunTorture, before
  // the services go away.
  SipTestServices services;
  for (const Torture& c : kValid) RunTorture(c);
}

TEST(SipTorture, InvalidAndSemanticMessages) {
  SipTestServices services;
  for (const Torture& c : kInvalid) RunTorture(c);
  // 13 valid and 36 other rows. The total guards against a row being dropped unnoticed, so it must
  // change when a message is added or removed.
  EXPECT_EQ(std::size(kValid) + std::size(kInvalid), 49u);
}

}  // namespace
