// Mail through ZELSendEMail against aiosmtpd: the dialogue line by line, each authentication
// mechanism, refusals at every step, and what is refused before anything is sent.
#include <gtest/gtest.h>
#include <platform/oleauto.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/pipemessage.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "certificates.h"
#include "net/smtp.h"
#include "smtp_peer.h"

namespace {

using smtp_test::SmtpPeer;

// The defaults make a complete mail without credentials, so a test sets just the fields it is
// about. With user left empty the client sends no AUTH line.
struct Mail {
  std::string server, user, password, sender = "Ann <ann@zelcc.test>", recipient = "bob@zelcc.test",
                                        subject = "Greetings", body = "Hello Bob";
  std::string flags;  // the eighth argument when not empty
};

// ZELSendEMail as page script calls it: its answer (0 or 2).
int Send(const Mail& mail) {
  std::vector<std::string> texts = {mail.server, mail.user, mail.password, mail.sender,
                                    mail.recipient, mail.subject, mail.body};
  if (!mail.flags.empty()) texts.push_back(mail.flags);
  std::vector<VARIANT> args(texts.size());
  // DISPPARAMS holds arguments last to first, so the texts are stored from the back. With seven
  // texts the server lands in args[6] and the body in args[0]; with flags there are eight, flags
  // takes args[0] and the server args[7].
  for (size_t i = 0; i < texts.size(); ++i) VariantFromAnsi(&args[texts.size() - 1 - i], texts[i].c_str());
  DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, ZELSendEMail(&params, &result));
  for (VARIANT& v : args) VariantClear(&v);
  // A result of another type becomes -1, which matches neither 0 nor 2 and so fails the caller's
  // comparison.
  return result.vt == VT_I4 ? result.lVal : -1;
}

// Whether the text has the shape: 'A' an upper-case letter, 'a' a lower-case one, '0' a digit, '+' a
// sign; other characters stand for themselves.
bool Shaped(const std::string& text, const std::string& shape) {
  // Equal lengths are settled first, so the loop can index both strings with the same i.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The <cctype> functions are undefined for negative values, hence the cast from a possibly
    // signed char. An 'a' in a fixed word is a class too: in "Date:" it accepts any lower-case
    // letter, while 'D', 't' and 'e' must match exactly.
    const bool ok = shape[i] == 'A' ? std::isupper(static_cast<unsigned char>(c)) != 0
                    : shape[i] == 'a' ? std::islower(static_cast<unsigned char>(c)) != 0
                    : shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                    : shape[i] == '+' ? c == '+' || c == '-'
                                      : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

class SMTPPeer : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> options = {}) {
    if (!SmtpPeer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    ASSERT_TRUE(peer_.Start(options));
    // Read after the start because the port is known only once the server has reported it.
    mail_.server = peer_.Server();
  }
  // The commands the client sent, each up to its first blank (DATA's lines as they are).
  std::vector<std::string> Verbs() const {
    std::vector<std::string> verbs;
    // A line without a blank gives npos, and substr then takes it whole. So "AUTH LOGIN" becomes
    // "AUTH", while "DATA" and a Base64 answer stay complete.
    for (const std::string& line : peer_.Commands()) verbs.push_back(line.substr(0, line.find(' ')));
    return verbs;
  }

  SmtpPeer peer_;
  Mail mail_;
};

TEST_F(SMTPPeer, TheDialogueAndTheMessageAsTheServerSeesThem) {
  Start({"--greeting-lines", "3"});
  // Mixes CRLF with bare LF, has a lone dot and a line starting with dots, and ends without a line
  // break; each of these needs treatment before it can go over the wire.
  mail_.body = "first line\r\nsecond line\n.\n..two dots\nlast";
  ASSERT_EQ(0, Send(mail_));

  const std::vector<std::string> lines = peer_.Commands();
  // Stops here on a short dialogue, since the checks below index up to lines[7] and build a range
  // from lines.begin() + 8.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(0u, lines[0].rfind("EHLO ", 0)) << lines[0];
  EXPECT_GT(lines[0].size(), 5u);
  // SIZE is the length of the body as the page wrote it, 41 bytes here, before line ends are
  // unified and dots doubled. The envelope takes the address out of the angle brackets, while the
  // From header keeps the display name.
  EXPECT_EQ("MAIL FROM:<ann@zelcc.test> SIZE=" + std::to_string(mail_.body.size()), lines[1]);
  EXPECT_EQ("RCPT TO:<bob@zelcc.test>", lines[2]);
  EXPECT_EQ("DATA", lines[3]);
  EXPECT_EQ("From: Ann <ann@zelcc.test>", lines[4]);
  EXPECT_EQ("To: bob@zelcc.test", lines[5]);
  // An RFC 5322 date: "Sun, 13 Dec 2026 05:10:00 +0000".
  EXPECT_TRUE(Shaped(lines[6], "Date: Aaa, 00 Aaa 0000 00:00:00 +0000"))
      << lines[6];
  EXPECT_EQ("Subject: Greetings", lines[7]);
  const std::vector<std::string> rest(lines.begin() + 8, lines.end());
  // The empty line ends the headers. A body line starting with a dot gets one more ("." becomes
  // ".."), so that it cannot be taken for the single "." that ends the message.
  EXPECT_EQ((std::vector<std::string>{"", "first line", "second line", "..", "...two dots", "last", ".", "QUIT"}), rest);
  for (const std::string& line : lines) EXPECT_NE(0u, line.rfind("AUTH", 0)) << "no user, no AUTH";

  // The server took the lines back to what the page wrote.
  const std::string got = peer_.Mail();
  EXPECT_NE(std::string::npos, got.find(R"("from": "ann@zelcc.test", "to": ["bob@zelcc.test"])")) << got;
  EXPECT_NE(std::string::npos, got.find(R"(first line\r\nsecond line\r\n.\r\n..two dots\r\nlast\r\n")")) << got;
}

TEST_F(SMTPPeer, EachMechanismCarriesTheCredentialsOnlyAfterTheServersGoAhead) {
  struct Case {
    const char* mechanisms;
    const char* user;
    const char* password;
    std::vector<std::string> expected;  // the lines from AUTH up to MAIL
  };
  // The length is explicit because the text begins with a NUL, at which a plain C string would
  // end: 1 + 3 + 1 + 11 = 16 bytes.
  const std::string plain = Base64EncodeString(std::string("\0tim\0s3cret word", 16));
  // The expected lines show the order tried: LOGIN, then PLAIN, then CRAM-MD5, moving on when the
  // server turns a mechanism down. No credentials follow a refused AUTH line.
  const Case cases[] = {
      {"LOGIN,PLAIN,CRAM-MD5", "tim", "s3cret word",
       {"AUTH LOGIN", Base64EncodeString("tim"), Base64EncodeString("s3cret word")}},
      {"PLAIN", "tim", "s3cret word", {"AUTH LOGIN", "AUTH PLAIN", plain}},
      // The example exchange of RFC 2195.
      {"CRAM-MD5", "tim", "tanstaaftanstaaf",
       {"AUTH LOGIN", "AUTH PLAIN", "AUTH CRAM-MD5", "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechanisms);
    // Start overwrites the peer's process id and folder, so the previous server has to be stopped
    // first or it would be left running with its folder behind.
    peer_.Stop();
    Start({"--user", c.user, "--password", c.password, "--mechanisms", c.mechanisms, "--challenge",
           "<1896.697170952@postoffice.reston.mci.net>"});
    mail_.user = c.user;
    mail_.password = c.password;
    ASSERT_EQ(0, Send(mail_));
    const std::vector<std::string> lines = peer_.Commands();
    ASSERT_GE(lines.size(), c.expected.size() + 1);
    // lines[0] is the EHLO, so the comparison begins at the line after it.
    EXPECT_EQ(c.expected, std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + c.expected.size()));
    EXPECT_EQ(0u, lines[1 + c.expected.size()].rfind("MAIL FROM:", 0));
    EXPECT_NE(std::string::npos, peer_.Mail().find(R"("login": "tim")"));
  }
}

TEST_F(SMTPPeer, ARefusalAtAnyStepFailsTheSend) {
  for (const char* step : {"GREETING", "EHLO", "MAIL", "RCPT", "DATA", "MESSAGE", "QUIT"}) {
    SCOPED_TRACE(step);
    peer_.Stop();
    Start({"--refuse", step});
    // QUIT counts as well: the send fails even though the message itself has been taken by then.
    // No user is set yet, so these dialogues have no AUTH step.
    EXPECT_EQ(2, Send(mail_));
  }
  // Credentials the server does not take end the dialogue before MAIL.
  peer_.Stop();
  Start({"--user", "tim", "--password", "right"});
  mail_.user = "tim";
  mail_.password = "wrong";
  EXPECT_EQ(2, Send(mail_));
  // The whole dialogue is compared: after the refused password the client tries no other mechanism
  // and sends no MAIL.
  EXPECT_EQ((std::vector<std::string>{"EHLO", "AUTH", Base64EncodeString("tim"), Base64EncodeString("wrong")}),
            Verbs());
  EXPECT_EQ("", peer_.Mail());
}

TEST_F(SMTPPeer, HeaderBreaksAndOverLongCredentialsAreRefusedBeforeConnecting) {
  // A working server is needed although no mail should reach it, because its empty command log is
  // the evidence that nothing was sent.
  Start();
  const auto with = [&](auto change) {
    // Works on a copy, so each case differs from the valid mail by its own change alone.
    Mail mail = mail_;
    change(mail);
    return Send(mail);
  };
  EXPECT_EQ(2, with([](Mail& m) { m.subject = "Hi\r\nBcc: eve@zelcc.test"; }));
  EXPECT_EQ(2, with([](Mail& m) { m.sender = "ann@zelcc.test\nRCPT TO:<eve@zelcc.test>"; }));
  EXPECT_EQ(2, with([](Mail& m) { m.recipient = "bob@zelcc.test\r"; }));
  EXPECT_EQ(2, with([](Mail& m) {
    m.user = "tim";
    m.password = std::string(129, 'p');
  }));
  EXPECT_TRUE(peer_.Commands().empty());
  // Nothing listening: a failure, not a hang.
  EXPECT_EQ(2, with([](Mail& m) { m.server = "127.0.0.1:1"; }));
}

TEST_F(SMTPPeer, TheSubmissionPortIsTakenFromTheServerText) {
  if (!SmtpPeer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  // Calls the peer directly, not the fixture's Start, so that a port that cannot be had skips the
  // test instead of failing it.
  if (!peer_.Start({"--port", "587"})) GTEST_SKIP() << "port 587 is in use here";
  mail_.server = "127.0.0.1:587";
  EXPECT_EQ(0, Send(mail_));
  EXPECT_EQ("DATA", Verbs().at(3));
}

TEST_F(SMTPPeer, STARTTLSIsUsedWhenOfferedAndItsCertificateMustBeTrustedAndNameTheServer) {
  if (!zelhttp_test::Certificates::Available()) GTEST_SKIP() << "openssl is not installed";
  zelhttp_test::Certificates certificates;
  ASSERT_TRUE(certificates.Make());
  struct Case {
    const char* certificate;  // "here" names 127.0.0.1, "elsewhere" another host
    bool trusted;             // the test's authority is named by SSL_CERT_FILE
    const char* flags;
    int answer;
    std::vector<std::string> verbs;  // up to MAIL, or all when the send fails
  };
  // EHLO is repeated once the connection is encrypted. The two AUTH entries are LOGIN, which this
  // server does not offer, and PLAIN, followed by its 11-byte credentials in Base64.
  const std::vector<std::string> secured = {"EHLO", "STARTTLS", "EHLO", "AUTH", "AUTH", Base64EncodeString(
                                            std::string("\0tim\0s3cret", 11)), "MAIL"};
  const Case cases[] = {
      {"here", true, "", 0, secured},
      {"here", false, "", 2, {"EHLO", "STARTTLS"}},
      {"elsewhere", true, "", 2, {"EHLO", "STARTTLS"}},
      // The page turned it off: the server's offer is not taken.
      {"here", false, "1", 0, {"EHLO", "AUTH", "AUTH", Base64EncodeString(std::string("\0tim\0s3cret", 11)), "MAIL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + (c.trusted ? " trusted" : " untrusted") + " flags " + c.flags);
    peer_.Stop();
    Start({"--user", "tim", "--password", "s3cret", "--mechanisms", "PLAIN", "--tls",
           certificates.Path(std::string(c.certificate) + ".pem"), certificates.Path(std::string(c.certificate) + ".key")});
    // Set after the server was forked, so it affects this process, where the client runs, and not
    // the server.
    if (c.trusted) setenv("SSL_CERT_FILE", certificates.Path("ca.pem").c_str(), 1);
    mail_.user = "tim";
    mail_.password = "s3cret";
    mail_.flags = c.flags;
    EXPECT_EQ(c.answer, Send(mail_));
    // Cleared before the next case, or the untrusted one would inherit the authority and succeed.
    unsetenv("SSL_CERT_FILE");
    std::vector<std::string> verbs = Verbs();
    // A successful dialogue goes on past MAIL, where the expected list ends, so the surplus is
    // cut. A shorter dialogue is left as it is and fails the comparison.
    if (verbs.size() > c.verbs.size()) verbs.resize(c.verbs.size());
    EXPECT_EQ(c.verbs, verbs);
    if (c.answer == 0) {
      const bool tls = std::string(c.flags).empty();
      EXPECT_NE(std::string::npos, peer_.Mail().find(tls ? R"("tls": true)" : R"("tls": false)")) << peer_.Mail();
    } else {
      EXPECT_EQ("", peer_.Mail());
    }
  }
}

TEST(ZELSendEMail, TakesSevenArgumentsOrEightWithFlags) {
  // The counts just outside the accepted seven and eight. They are reported through the HRESULT,
  // not as the answer 2 that a failed send gives.
  for (UINT count : {6u, 9u}) {
    std::vector<VARIANT> args(count);
    for (VARIANT& v : args) VariantFromAnsi(&v, "x");
    DISPPARAMS params{args.data(), nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, ZELSendEMail(&params, &result)) << count;
    for (VARIANT& v : args) VariantClear(&v);
  }
}

}  // namespace
