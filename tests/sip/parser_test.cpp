/*
 * Checks the SIP parser from raw text to filled transaction. The first tests run the normalizer
 * alone, which rewrites line ends, folding, compact names and comma lists, and then the start line
 * recognizers. Later ones pass header text and body separately to SIPCreateParsed and read the
 * fields of the transaction it returns, or give it an existing transaction to see what a later or
 * refused message changes. The last groups push lengths and counts past their limits and check
 * copying between records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/heap.h"
#include "sip/message.h"
#include "sip/transaction.h"
#include "sip_test_support.h"

// The transport's socket record; only its presence matters to the parser.
struct SIPSOCKET {
  int unused;
};

namespace {

// Copies the normalized text into a string so that both heap blocks can be freed here. A refused
// message is recognized by the null presence record, reported through `ok`; a null text becomes an
// empty string.
std::string Normalize(const std::string& text, bool* ok = nullptr) {
  char* out = nullptr;
  SIPHeaderPresence* presence = SIPNormalizeMessage(text.c_str(), &out);
  if (ok != nullptr) *ok = presence != nullptr;
  std::string result = out != nullptr ? out : "";
  HeapFreeExt(out);
  HeapFreeExt(presence);
  return result;
}

// A start line with its line end but no empty line after it, so each case appends its own headers
// and terminator.
const char kStart[] = "OPTIONS sip:a@b SIP/2.0\r\n";

// One row of the normalizer table; the name is printed when the row fails.
struct NormCase {
  const char* name;
  std::string input;
  std::string expected;  // "" means the message is refused
};

TEST(SipNormalize, Table) {
  // Sixty "Subject" lines, the empty line and sixty body lines make 121 lines. They are already in
  // normal form, so the same text serves as input and expected output.
  std::string manyLines;  // more header lines than a message usually has, then as many body lines
  for (int i = 0; i < 60; ++i) manyLines += "Subject: " + std::to_string(i) + "\r\n";
  manyLines += "\r\n";
  for (int i = 0; i < 60; ++i) manyLines += "b\r\n";
  // Expected texts are complete messages. An unterminated last line gains a CRLF, as "line2" does
  // in the first row, and a message that stops after its headers gains the empty line too. List
  // headers become one line per element in their old order: "Require: a,, ,b" gives a line for a
  // and a line for b, with nothing for the blanks between.
  const NormCase cases[] = {
      {"bare LF becomes CRLF, body too", "OPTIONS sip:a@b SIP/2.0\nTo: x\n\nline1\nline2",
       "OPTIONS sip:a@b SIP/2.0\r\nTo: x\r\n\r\nline1\r\nline2\r\n"},
      {"folding joins with one blank", std::string(kStart) + "Subject: one\r\n   two\r\n\ttwo-b\r\n\r\n",
       std::string(kStart) + "Subject: one two two-b\r\n\r\n"},
      {"compact names listed expand", std::string(kStart) + "l: 0\r\nv: SIP/2.0/UDP h\r\nt: <sip:x@y>\r\n\r\n",
       std::string(kStart) + "Content-Length: 0\r\nVia: SIP/2.0/UDP h\r\nTo: <sip:x@y>\r\n\r\n"},
      {"every listed letter",
       std::string(kStart) + "a: 1\r\nb: 1\r\nc: 1\r\ne: 1\r\nf: 1\r\ni: 1\r\nk: 1\r\n"
                             "o: 1\r\nr: 1\r\ns: 1\r\nu: 1\r\n\r\n",
       std::string(kStart) + "Accept-Contact: 1\r\nReferred-By: 1\r\nContent-Type: 1\r\nContent-Encoding: 1\r\n"
                             "From: 1\r\nCall-ID: 1\r\nSupported: 1\r\nEvent: 1\r\nRefer-To: 1\r\nSubject: 1\r\n"
                             "Allow-Events: 1\r\n\r\n"},
      {"unlisted letters stay", std::string(kStart) + "x: 1\r\nd: 2\r\nM: <sip:m@h>\r\n\r\n",
       std::string(kStart) + "x: 1\r\nd: 2\r\nContact: <sip:m@h>\r\n\r\n"},
      {"list header split in order", std::string(kStart) + "Via: SIP/2.0/UDP a, SIP/2.0/UDP b\r\n\r\n",
       std::string(kStart) + "Via: SIP/2.0/UDP a\r\nVia: SIP/2.0/UDP b\r\n\r\n"},
      {"quoted comma does not split", std::string(kStart) + "Contact: \"Doe, J\" <sip:j@h>, <sip:k@h>\r\n\r\n",
       std::string(kStart) + "Contact: \"Doe, J\" <sip:j@h>\r\nContact: <sip:k@h>\r\n\r\n"},
      {"non-list header keeps its commas", std::string(kStart) + "Subject: a, b\r\n\r\n",
       std::string(kStart) + "Subject: a, b\r\n\r\n"},
      {"empty list elements dropped", std::string(kStart) + "Require: a,, ,b\r\n\r\n",
       std::string(kStart) + "Require: a\r\nRequire: b\r\n\r\n"},
      {"blanks around and in the name", std::string(kStart) + "Call - ID   :x\r\nTo\t:  y\r\n\r\n",
       std::string(kStart) + "Call-ID: x\r\nTo: y\r\n\r\n"},
      {"blank runs outside quotes collapse", std::string(kStart) + "Subject:  a   b \"c   d\"  \r\n\r\n",
       std::string(kStart) + "Subject: a b \"c   d\"\r\n\r\n"},
      {"blank lines before the start line", std::string("\r\n\r\n") + kStart, std::string(kStart) + "\r\n"},
      {"blank lines before the start line, headers and a body", "\r\n\r\n" + std::string(kStart) + "To: x\r\n\r\nb\r\n",
       std::string(kStart) + "To: x\r\n\r\nb\r\n"},
      {"blank line before the start line, body right after it", "\r\n" + std::string(kStart) + "\r\nb\r\n\r\n",
       std::string(kStart) + "\r\nb\r\n\r\n"},
      {"many lines", std::string(kStart) + manyLines, std::string(kStart) + manyLines},
      {"quoted colon in front of the name's colon", std::string(kStart) + "X\"a:b\"y: 1\r\n\r\n",
       std::string(kStart) + "X\"a:b\"y: 1\r\n\r\n"},
      {"text without an empty line has no body", std::string(kStart) + "To: x", std::string(kStart) + "To: x\r\n\r\n"},
      {"line without a colon fails", std::string(kStart) + "To: x\r\nno colon here\r\n\r\n", ""},
      {"colon only inside quotes fails", std::string(kStart) + "\"a:b\"\r\n\r\n", ""},
  };
  for (const NormCase& c : cases) {
    bool ok = false;
    std::string out = Normalize(c.input, &ok);
    // For a refused message only the missing presence record is checked, not what the text output
    // holds.
    if (c.expected.empty()) {
      EXPECT_FALSE(ok) << c.name;
    } else {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(out, c.expected) << c.name;
    }
  }
}

// A run of two equal blanks is found wherever it stands in a line (the scan reads eight characters
// at a time, so every offset and the tail are tried); a blank next to a tab is no run.
TEST(SipNormalize, BlankRunsCollapseAtEveryOffset) {
  // Thirty different characters without blanks, so the inserted run is the only one in the value.
  // Offsets 1 to 29 cover every position within a group of eight and keep the run off both ends,
  // where blanks would be trimmed instead of collapsed.
  const std::string value = "abcdefghijklmnopqrstuvwxyz0123";
  for (const char* run : {"  ", "\t\t"}) {
    for (SIZE_T at = 1; at < value.size(); ++at) {
      const std::string line = value.substr(0, at) + run + value.substr(at);
      // The run shrinks to its own first character: at offset 3, "abc", two tabs and "def" become
      // "abc", one tab and "def". A tab is not turned into a space.
      const std::string kept = value.substr(0, at) + run[0] + value.substr(at);
      EXPECT_EQ(Normalize(std::string(kStart) + "Subject: " + line + "\r\n\r\n"),
                std::string(kStart) + "Subject: " + kept + "\r\n\r\n")
          << "run at " << at;
    }
  }
  for (SIZE_T at = 1; at < value.size(); ++at) {
    // A space followed by a tab has no two equal neighbours, so both characters must come through
    // unchanged.
    const std::string mixed = value.substr(0, at) + " \t" + value.substr(at);
    EXPECT_EQ(Normalize(std::string(kStart) + "Subject: " + mixed + "\r\n\r\n"),
              std::string(kStart) + "Subject: " + mixed + "\r\n\r\n")
        << "mixed at " << at;
  }
}

// Flags are indexed by header number, not by the spelling in the message. "v" sets the Via flag,
// "I" the Call-ID flag and the lower-case "record-route" its own, while To, which does not occur,
// stays 0.
TEST(SipNormalize, PresenceFlagsFollowExpandedNames) {
  char* out = nullptr;
  SIPHeaderPresence* p = SIPNormalizeMessage(
      "INVITE sip:a@b SIP/2.0\r\nv: x\r\nI: y\r\nrecord-route: <sip:r>\r\nSubject: s\r\n\r\n", &out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Present[SIPH_VIA], 1);
  EXPECT_EQ(p->Present[SIPH_CALL_ID], 1);
  EXPECT_EQ(p->Present[SIPH_RECORD_ROUTE], 1);
  EXPECT_EQ(p->Present[SIPH_TO], 0);
  HeapFreeExt(out);
  HeapFreeExt(p);
}

TEST(SipStartLine, MethodAndStatusRecognition) {
  // Method names are case-sensitive tokens: a method outside the table, or a known one in another
  // case, still makes a request line (routing answers it 405), but has no method number.
  struct {
    const char* text;
    INT32 method;
    BOOL requestLine;
    BOOL status;
  } cases[] = {
      {"INVITE sip:a@b SIP/2.0\r\n", SIP_METHOD_INVITE, 1, 0},
      {"invite sip:a@b sip/2.0\r\n", 0, 1, 0},
      {"MESSAGE sip:a@b SIP/2.0\r\n", SIP_METHOD_MESSAGE, 1, 0},
      {"PRACK sip:a@b SIP/2.0\r\n", SIP_METHOD_PRACK, 1, 0},
      {"UPDATE sip:a@b SIP/2.0\r\n", 0, 1, 0},
      {"!ext-Method.1*_+`'~% sip:a@b SIP/2.0\r\n", 0, 1, 0},
      {"OPTIONS sip:a@b SIP/2.0\n", SIP_METHOD_OPTIONS, 1, 0},  // bare LF
      {"INVITE sip:a@b SIP/2.0", 0, 0, 0},                      // no line end
      {"IN(VITE sip:a@b SIP/2.0\r\n", 0, 0, 0},                 // not a token
      {"INVITE SIP/2.0\r\n", 0, 0, 0},                          // no Request-URI
      // Another well-formed version is still a request (routing answers it 505).
      {"INVITE sip:a@b SIP/3.0\r\n", SIP_METHOD_INVITE, 1, 0},
      {"OPTIONS sip:a@b sip/10.25\r\n", SIP_METHOD_OPTIONS, 1, 0},
      {"INVITE sip:a@b SIP/3.\r\n", 0, 0, 0},
      {"INVITE sip:a@b SIP/.0\r\n", 0, 0, 0},
      {"INVITE sip:a@b SIP/3.0a\r\n", 0, 0, 0},
      {"INVITE sip:a@b SIP/x.0\r\n", 0, 0, 0},
      {"INVITE sip:a@b HTTP/1.1\r\n", 0, 0, 0},
      {"INVITE sip:a@bSIP/3.0\r\n", 0, 0, 0},
      {"SIP/2.0 200 OK\r\n", 0, 0, 1},
      {"SIP/2.0   486 Busy\r\n", 0, 0, 1},
      {"SIP/2.0 -1 x\r\n", 0, 0, 0},
      {"SIP/2.0 OK\r\n", 0, 0, 0},
      {"", 0, 0, 0},
  };
  // SIPIsRequestText is narrower than SIPIsRequestLine: it follows the method number. "UPDATE
  // sip:a@b SIP/2.0" is therefore a request line with number 0 and no request text, while an
  // INVITE with version 3.0 satisfies both. A status line satisfies neither.
  for (const auto& c : cases) {
    EXPECT_EQ(SIPGetMethodFromText(c.text), c.method) << c.text;
    EXPECT_EQ(SIPIsRequestText(c.text), c.method != 0 ? 1 : 0) << c.text;
    EXPECT_EQ(SIPIsRequestLine(c.text), c.requestLine) << c.text;
    EXPECT_EQ(SIPIsStatusLine(c.text), c.status) << c.text;
  }
  // The name lookup is case-sensitive as well; an unknown spelling gives 0, the same value the
  // text functions use for no method.
  EXPECT_EQ(SIPMethodNumber("OPTIONS"), SIP_METHOD_OPTIONS);
  EXPECT_EQ(SIPMethodNumber("options"), 0);
  EXPECT_STREQ(SIPMethodName(SIP_METHOD_SUBSCRIBE), "SUBSCRIBE");
}

// Shared request with two Via values and two Contact values on single lines, so one message shows
// that all Vias are kept but only one Contact. It ends with the empty line; the body is passed to
// the parser as a separate argument.
const char kInvite[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds, SIP/2.0/UDP p1.example.com;branch=z9hG4bKp1\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>, <sip:alice2@pc34.atlanta.example.com>\r\n"
    "Record-Route: <sip:p1.example.com;lr>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 4\r\n"
    "\r\n";

TEST(SipCreateParsed, RequestFieldsAndKinds) {
  SipTestServices services;
  SIPTransactionPtr t = SIPCreateParsed(kInvite, "v=0\r\n", SIPTransactionPtr(), nullptr);
  ASSERT_TRUE(t.IsSet());
  // The kind is 0 for a request and 1 for a response; a transaction into which nothing was parsed
  // has -1.
  EXPECT_EQ(t->MessageKind, 0);
  EXPECT_STREQ(t->MethodText, "INVITE");
  EXPECT_STREQ(t->RequestURI.User, "bob");
  EXPECT_STREQ(t->Version, "SIP/2.0");
  EXPECT_STREQ(t->To.Address.DisplayName, "Bob");
  EXPECT_STREQ(t->From.Tag, "1928301774");
  EXPECT_STREQ(t->CallId, "a84b4c76e66710@pc33.atlanta.example.com");
  EXPECT_EQ(t->CSeqNumber, 314159);
  EXPECT_STREQ(t->CSeqMethod, "INVITE");
  // The single Via line was split at its comma, and the order is kept: index 0 is the topmost Via.
  EXPECT_EQ(SIPCountVias(t->Via), 2);
  EXPECT_STREQ(t->Via[0].Branch, "z9hG4bK776asdhds");
  EXPECT_STREQ(t->Via[1].SentBy, "p1.example.com");
  EXPECT_STREQ(t->Contact.Address.User, "alice");  // only the first Contact
  EXPECT_EQ(SIPCountRoutes(t->RouteSet), 1);
  EXPECT_STREQ(t->Body, "v=0\r\n");
  EXPECT_EQ(SIPHasSDPBody(t.get()), 1);
  // This line is logged for an accepted message; the refusal test below relies on it being absent.
  EXPECT_TRUE(services.Logged("SIPCreateParsed: SIP: "));
}

// Repeated headers are read up to their last line wherever it stands, and no further: a Via or
// Record-Route line apart from the others (in compact form too) is found, the body never is.
TEST(SipCreateParsed, RepeatedHeadersApartAreAllRead) {
  SipTestServices services;
  // The third Via stands after CSeq and in compact form, and the second Record-Route comes later
  // still, so a reader that stopped at the first different header would find two Vias and one
  // route. The body begins with a Via for d.example.com, which would make the count four if it
  // were read as a header.
  SIPTransactionPtr t = SIPCreateParsed(
      "SIP/2.0 200 OK\r\n"
      "Via: SIP/2.0/UDP a.example.com;branch=z9hG4bKa, SIP/2.0/UDP b.example.com;branch=z9hG4bKb\r\n"
      "Record-Route: <sip:r1.example.com;lr>\r\n"
      "CSeq: 1 INVITE\r\n"
      "v: SIP/2.0/UDP c.example.com;branch=z9hG4bKc\r\n"
      "Record-Route: <sip:r2.example.com;lr>\r\n"
      "Content-Length: 38\r\n"
      "\r\n",
      "Via: SIP/2.0/UDP d.example.com\r\nx\r\n", SIPTransactionPtr(), nullptr);
  ASSERT_TRUE(t.IsSet());
  ASSERT_EQ(SIPCountVias(t->Via), 3);
  EXPECT_STREQ(t->Via[0].Branch, "z9hG4bKa");
  EXPECT_STREQ(t->Via[1].Branch, "z9hG4bKb");
  EXPECT_STREQ(t->Via[2].SentBy, "c.example.com");
  ASSERT_EQ(SIPCountRoutes(t->RouteSet), 2);
  EXPECT_STREQ(t->RouteSet[0].Address.Host, "r1.example.com");
  EXPECT_STREQ(t->RouteSet[1].Address.Host, "r2.example.com");
}

// The reason is stored up to the first blank: "Call Leg Gone" leaves "Call". Code that needs to
// tell responses apart has to use StatusCode, which holds the whole 481.
TEST(SipCreateParsed, StatusLineKeepsFirstReasonWord) {
  SipTestServices services;
  SIPTransactionPtr t =
      SIPCreateParsed("SIP/2.0 481 Call Leg Gone\r\nCSeq: 2 BYE\r\n\r\n", "", SIPTransactionPtr(), nullptr);
  ASSERT_TRUE(t.IsSet());
  EXPECT_EQ(t->MessageKind, 1);
  EXPECT_EQ(t->StatusCode, 481);
  EXPECT_STREQ(t->ReasonPhrase, "Call");
  EXPECT_EQ(SIPIsResponseMessage(t.get()), 1);
}

TEST(SipCreateParsed, RefusalsLeaveTheTransactionAlone) {
  SipTestServices services;
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  // A marker in a field that an accepted request would overwrite, so any partial write shows up.
  strcpy(t->MethodText, "KEEP");
  // The three fail at different stages: a start line with another protocol, a first line that is
  // no start line at all, and a good start line followed by a header without a colon. In the last
  // one the method is readable before the error, so a parser that stored fields as it went would
  // have replaced the marker with INVITE.
  const char* refused[] = {
      "UPDATE sip:a@b HTTP/1.1\r\nCSeq: 1 UPDATE\r\n\r\n",
      "HELLO\r\n\r\n",
      "INVITE sip:a@b SIP/2.0\r\nTo: x\r\nbroken line\r\n\r\n",
  };
  for (const char* text : refused) {
    SIPTransactionPtr r = SIPCreateParsed(text, "", t, nullptr);
    EXPECT_FALSE(r.IsSet()) << text;
    EXPECT_STREQ(t->MethodText, "KEEP") << text;
  }
  EXPECT_FALSE(services.Logged("SIPCreateParsed: SIP: "));
}

TEST(SipCreateParsed, LaterMessagesKeepEarlierContentAndSlots) {
  SipTestServices services;
  // The stub does not read the SDP; it only marks the slot it is handed. That is enough to see
  // whether the parser chose the offer or the answer slot.
  SIPHooks hooks{};
  hooks.ParseSDP = [](const char*, SIPSDPInfo* slot) -> BOOL {
    slot->Present = 1;
    return 1;
  };
  SIPSetHooks(&hooks);
  // The INVITE's body goes to the offer slot. The answer slot must stay empty, since later
  // messages are parsed into this same transaction.
  SIPTransactionPtr t = SIPCreateParsed(kInvite, "v=0\r\n", SIPTransactionPtr(), nullptr);
  ASSERT_TRUE(t.IsSet());
  EXPECT_EQ(t->OfferSDP.Present, 1);
  EXPECT_EQ(t->AnswerSDP.Present, 0);
  // A response without Content-Type keeps the earlier type and length; its empty body clears Body.
  ASSERT_TRUE(SIPCreateParsed("SIP/2.0 180 Ringing\r\nCSeq: 314159 INVITE\r\n\r\n", "", t, nullptr).IsSet());
  EXPECT_STREQ(t->ContentType, "application/sdp");
  EXPECT_STREQ(t->ContentLength, "4");
  EXPECT_EQ(t->Body, nullptr);
  EXPECT_EQ(SIPCountRoutes(t->RouteSet), 1);  // no Record-Route: the dialog's route set stays

  // An ACK with SDP fills the answer slot, not the offer slot.
  SIPTransactionPtr ack =
      SIPCreateParsed("ACK sip:bob@h SIP/2.0\r\nContent-Type: application/sdp\r\nContent-Length: 4\r\n\r\n", "v=0\r\n",
                      SIPTransactionPtr(), nullptr);
  ASSERT_TRUE(ack.IsSet());
  EXPECT_EQ(ack->AnswerSDP.Present, 1);
  EXPECT_EQ(ack->OfferSDP.Present, 0);
}

TEST(SipCreateParsed, BodyLinesNeverPassForHeaders) {
  SipTestServices services;
  // Here the first argument runs on past the empty line into a body that looks like a SIP response
  // with its own Via. Only the Via in front of the empty line counts, which gives 1.
  SIPTransactionPtr t = SIPCreateParsed(
      "NOTIFY sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKn\r\nContent-Type: message/sipfrag\r\n"
      "Content-Length: 60\r\n\r\nSIP/2.0 200 OK\r\nVia: SIP/2.0/UDP other;branch=z9hG4bKo\r\n",
      "SIP/2.0 200 OK\r\n", SIPTransactionPtr(), nullptr);
  ASSERT_TRUE(t.IsSet());
  EXPECT_EQ(SIPCountVias(t->Via), 1);
  INT32 status = 0;
  // The sipfrag status comes from the body's own status line, so a NOTIFY, which has no status
  // itself, yields 200.
  EXPECT_EQ(SIPGetSipfragStatus(&status, t.get()), 1);
  EXPECT_EQ(status, 200);
}

TEST(SipCreateParsed, ConnectionLookupBasesTheMessage) {
  SipTestServices services;
  // The hook must convert to a plain function pointer, so its lambda cannot capture. A static
  // variable can be used inside it without a capture.
  static SIPTransactionPtr owner;
  owner = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  SIPHooks hooks{};
  hooks.SIPFindConnectionTransaction = [](const SIPTransactionPtr&, LockedPtr<SIPSOCKET>*,
                                          SIPTransactionPtr* found) -> BOOL {
    found->ShareFrom(owner);
    return 1;
  };
  SIPSetHooks(&hooks);
  // Passing a connection makes the parser ask the hook for the transaction that owns it, and the
  // new message gets that transaction as its Base.
  LockedPtr<SIPSOCKET> connection;
  connection.InitNew();
  SIPTransactionPtr t = SIPCreateParsed(kInvite, "", SIPTransactionPtr(), &connection);
  ASSERT_TRUE(t.IsSet());
  EXPECT_EQ(t->Base.get(), owner.get());

  SIPSetHooks(nullptr);  // no lookup service: the message cannot be placed
  EXPECT_FALSE(SIPCreateParsed(kInvite, "", SIPTransactionPtr(), &connection).IsSet());
  // Being static, the pointer would otherwise hold the transaction beyond the end of this test and
  // of its services.
  owner.Release();
}

// Hostile inputs: nothing may overflow (run under AddressSanitizer); each case is refused or cut.
TEST(SipHostile, OverLongAndOversizedInputs) {
  SipTestServices services;
  // Longer than any single field tested here, yet well below the 64 KiB message limit, so these
  // rows reach the field limits and not the message limit.
  std::string longText(5000, 'x');
  const std::string base = "INVITE sip:a@b SIP/2.0\r\nCSeq: 1 INVITE\r\n";

  // The table separates two outcomes. Values that identify a dialog or transaction, such as
  // Call-ID, tag, branch and Replaces, make the message fail, because two different values could
  // become equal once cut. Names, users and similar values are shortened and the message is kept.
  // Header names are tried at 512 characters, which pass, and at 600, which do not. The line feed
  // row is below 64 KiB as given, but would need about 120 KiB with each LF written as CRLF.
  struct Case {
    const char* name;
    std::string message;
    bool accepted;
  } cases[] = {
      {"over-long Call-ID refused", base + "Call-ID: " + longText + "\r\n\r\n", false},
      {"over-long From tag refused", base + "From: <sip:a@b>;tag=" + longText + "\r\n\r\n", false},
      {"over-long branch refused", base + "Via: SIP/2.0/UDP h;branch=z9hG4bK" + longText + "\r\n\r\n", false},
      {"over-long Replaces refused", base + "Replaces: " + longText + ";to-tag=1\r\n\r\n", false},
      {"over-long display name cut", base + "To: \"" + longText + "\" <sip:a@b>\r\n\r\n", true},
      {"over-long user cut", base + "To: <sip:" + longText + "@b>\r\n\r\n", true},
      {"over-long Subscription-State cut", base + "Subscription-State: " + longText + "\r\n\r\n", true},
      {"over-long Request-URI cut", "INVITE sip:" + longText + "@b SIP/2.0\r\n\r\n", true},
      {"over-long method in CSeq cut", base + "CSeq: 1 " + longText + "\r\n\r\n", true},
      {"header name over 512 refused", base + std::string(600, 'N') + ": v\r\n\r\n", false},
      {"header name of 512 accepted", base + std::string(512, 'N') + ": v\r\n\r\n", true},
      {"60 KiB of bare LFs refused", base + std::string(60 * 1024, '\n'), false},
      {"message over 64 KiB refused", base + "Subject: " + std::string(70 * 1024, 's') + "\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SIPTransactionPtr t = SIPCreateParsed(c.message.c_str(), "", SIPTransactionPtr(), nullptr);
    EXPECT_EQ(t.IsSet(), c.accepted) << c.name;
  }
  // Cutting is not silent: at least one shortened value was logged with its limit.
  EXPECT_TRUE(services.Logged("cut to 128"));

  // Cut values stay terminated at their field width.
  SIPTransactionPtr t =
      SIPCreateParsed((base + "To: \"" + longText + "\" <sip:a@b>\r\n\r\n").c_str(), "", SIPTransactionPtr(), nullptr);
  ASSERT_TRUE(t.IsSet());
  // The text fills the field except for the last byte, which holds the terminator.
  EXPECT_EQ(strlen(t->To.Address.DisplayName), sizeof(t->To.Address.DisplayName) - 1);
}

// Counts are bounded differently from lengths: surplus entries are dropped and the message is
// still accepted. Of 20 Vias the first 15 stay, h0 to h14, and of 14 routes the first 10, r0 to
// r9.
TEST(SipHostile, StacksAndListsAreBounded) {
  SipTestServices services;
  std::string message = "INVITE sip:a@b SIP/2.0\r\n";
  for (int i = 0; i < 20; ++i)
    message += "Via: SIP/2.0/UDP h" + std::to_string(i) + ";branch=z9hG4bK" + std::to_string(i) + "\r\n";
  for (int i = 0; i < 14; ++i) message += "Record-Route: <sip:r" + std::to_string(i) + ";lr>\r\n";
  message += "Require: ";
  // A thousand elements in one header become a thousand lines during normalization, so the text
  // grows by a repeated header name and line end for each of them.
  for (int i = 0; i < 1000; ++i) message += (i ? "," : "") + std::string("ext") + std::to_string(i);
  message += "\r\nContact: ";
  for (int i = 0; i < 1000; ++i) message += (i ? ", " : "") + std::string("<sip:c") + std::to_string(i) + "@h>";
  message += "\r\n\r\n";
  // The optional last argument returns the normalized text, which the caller then has to free.
  char* normalized = nullptr;
  SIPTransactionPtr t = SIPCreateParsed(message.c_str(), "", SIPTransactionPtr(), nullptr, &normalized);
  ASSERT_TRUE(t.IsSet());
  EXPECT_EQ(SIPCountVias(t->Via), 15);
  EXPECT_STREQ(t->Via[14].SentBy, "h14");
  EXPECT_EQ(SIPCountRoutes(t->RouteSet), 10);
  EXPECT_STREQ(t->RouteSet[9].Address.Host, "r9");
  EXPECT_STREQ(t->Contact.Address.User, "c0");
  ASSERT_NE(normalized, nullptr);
  // The last element is present in the text, so the splitting itself is not limited in the way the
  // Via and route arrays are.
  EXPECT_NE(strstr(normalized, "Require: ext999\r\n"), nullptr);
  HeapFreeExt(normalized);
}

TEST(SipCopyParsed, CopiesSetFieldsOnly) {
  SipTestServices services;
  SIPTransactionPtr source = SIPCreateParsed(kInvite, "v=0\r\n", SIPTransactionPtr(), nullptr);
  SIPTransactionPtr dest = SIPCreateMessageRecord();
  // Both fields are unset in the source: a request has no reason phrase, and the shared INVITE has
  // no Event header. Copying must leave them as they are here instead of blanking them.
  strcpy(dest->ReasonPhrase, "mine");
  strcpy(dest->EventType, "presence");
  ASSERT_TRUE(SIPCopyParsedMessage(dest, source).IsSet());
  EXPECT_STREQ(dest->MethodText, "INVITE");
  EXPECT_STREQ(dest->CallId, source->CallId);
  EXPECT_EQ(SIPCountVias(dest->Via), 2);
  EXPECT_STREQ(dest->From.Tag, "1928301774");
  EXPECT_STREQ(dest->EventType, "presence");  // not set in the source
  EXPECT_STREQ(dest->ReasonPhrase, "mine");
  // The body is left out of the copy even though the source has one.
  EXPECT_EQ(dest->Body, nullptr);

  SIPTransactionPtr empty = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  EXPECT_FALSE(SIPCopyParsedMessage(dest, empty).IsSet());  // MessageKind -1: neither
}

}  // namespace
