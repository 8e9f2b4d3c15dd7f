#include "net/smtp.h"

#include <platform/sockets.h>
#include <platform/text.h>
#include <platform/tlsclient.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/crypto.h"
#include "base/heap.h"
#include "base/pipemessage.h"
#include "base/sockethelpers.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "net/httptext.h"

namespace {

constexpr DWORD kSMTPTimeOut = 10000;
constexpr size_t kCredentialLimit = 128;
// A reply line is at most 512 characters; a multi-line reply (an EHLO list) stays well below this.
constexpr size_t kReplyLineLimit = 1000;
constexpr size_t kReplyLimit = 64 * 1024;
constexpr size_t kCommandLimit = 8192;

// One connection with a receive buffer: replies are read in blocks and split into lines here.
class SMTPSession {
 public:
  explicit SMTPSession(SOCKET s) : socket_(s) {}
  ~SMTPSession() {
    if (tls_) TlsClientClose(tls_);
    if (socket_ != INVALID_SOCKET && socket_ != 0) CloseSocketExt(&socket_);
  }
  SMTPSession(const SMTPSession&) = delete;
  SMTPSession& operator=(const SMTPSession&) = delete;

  // Reads one whole reply (every line of a multi-line reply). The three-digit code, or 0 when the
  // peer closed, a receive failed or timed out, or the reply is malformed or too long. `text`
  // receives the reply's lines without their CRLF, joined by "\n".
  int ReadReply(std::string* text = nullptr) {
    std::string all;
    for (;;) {
      std::string line;
      if (!ReadLine(&line) || line.size() < 3) return 0;
      if (!all.empty()) all += '\n';
      all += line;
      if (all.size() > kReplyLimit) return 0;
      for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
      }
      if (line.size() == 3 || line[3] == ' ') {
        if (text) *text = all;
        return std::atoi(line.substr(0, 3).c_str());
      }
      if (line[3] != '-') return 0;
    }
  }

  // Sends the text whole; 0 when the send fails or times out.
  BOOL Send(const std::string& text) {
    const int length = static_cast<int>(text.size());
    if (tls_) return TlsClientSend(tls_, text.data(), length) == length ? TRUE : FALSE;
    return SendBuffer(socket_, text.data(), length, 0) == 0 ? TRUE : FALSE;
  }

  // Turns the connection into TLS after the server's 220 to STARTTLS. Bytes the server sent before
  // the handshake would be read as if they came over TLS: such a server is not talked to further.
  BOOL StartTls(const std::string& host) {
    if (!pending_.empty()) return FALSE;
    tls_ = TlsClientConnect(socket_, host.c_str());
    return tls_ ? TRUE : FALSE;
  }

  // Sends a command and reads its reply: the code, 0 when either failed.
  int Command(const std::string& line, std::string* text = nullptr) {
    if (line.size() > kCommandLimit || !Send(line + "\r\n")) return 0;
    return ReadReply(text);
  }

 private:
  BOOL ReadLine(std::string* line) {
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        line->assign(pending_, 0, end);
        pending_.erase(0, end + 1);
        while (!line->empty() && line->back() == '\r') line->pop_back();
        return TRUE;
      }
      if (pending_.size() > kReplyLineLimit) return FALSE;
      char block[2048];
      const ssize_t n = tls_ ? TlsClientRecv(tls_, block, sizeof block) : recv(socket_, block, sizeof block, 0);
      if (n <= 0) return FALSE;
      pending_.append(block, static_cast<size_t>(n));
    }
  }

  SOCKET socket_;
  HTLSCLIENT tls_ = nullptr;
  std::string pending_;
};

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The address as the envelope wants it: the part in angle brackets when the text has one,
// else the whole text in brackets.
std::string EnvelopeAddress(const char* text) {
  std::string address = text;
  const size_t open = address.find('<');
  const size_t close = address.find('>', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) return address.substr(open, close - open + 1);
  return "<" + address + ">";
}

// An RFC 5322 date of the local time ("Tue, 01 Dec 2026 10:20:30 +0100").
std::string MailDate() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long offset = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday], local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
  return text;
}

std::string LocalHostName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0 || !name[0] || std::strpbrk(name, " \r\n")) return "localhost";
  return name;
}

// The host part of "host" or "host:port": the name the server's certificate must carry.
std::string ServerHost(const char* server) {
  const std::string text = server;
  const size_t colon = text.find(':');
  return colon != std::string::npos && text.find(':', colon + 1) == std::string::npos ? text.substr(0, colon) : text;
}

// Whether an EHLO reply lists the extension (a line "250-NAME" or "250 NAME", any case).
bool Offers(const std::string& features, const char* extension) {
  size_t start = 0;
  while (start < features.size()) {
    size_t end = features.find('\n', start);
    if (end == std::string::npos) end = features.size();
    const std::string line = features.substr(start, end - start);
    if (line.size() > 4 && _stricmp(line.substr(4, line.find(' ', 4) - 4).c_str(), extension) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string Base64(const std::string& bytes) { return Base64EncodeString(bytes); }

// Wipes a text that held a credential before it is released.
void Wipe(std::string* text) {
  volatile char* p = text->data();
  for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

enum class AuthOutcome { kDone, kNotOffered, kFailed };

// AUTH LOGIN: the user name and the password, each after a 334.
AuthOutcome AuthLogin(SMTPSession* session, const char* user, const char* password) {
  if (session->Command("AUTH LOGIN") != 334) return AuthOutcome::kNotOffered;
  std::string line = Base64(user);
  const int code = session->Command(line);
  Wipe(&line);
  if (code != 334) return AuthOutcome::kFailed;
  line = Base64(password);
  const int done = session->Command(line);
  Wipe(&line);
  return done / 100 == 2 ? AuthOutcome::kDone : AuthOutcome::kFailed;
}

// AUTH PLAIN: one base64 answer of "\0user\0password" after the 334.
AuthOutcome AuthPlain(SMTPSession* session, const char* user, const char* password) {
  if (session->Command("AUTH PLAIN") != 334) return AuthOutcome::kNotOffered;
  std::string plain = std::string(1, '\0') + user + std::string(1, '\0') + password;
  std::string line = Base64(plain);
  Wipe(&plain);
  const int done = session->Command(line);
  Wipe(&line);
  return done / 100 == 2 ? AuthOutcome::kDone : AuthOutcome::kFailed;
}

// AUTH CRAM-MD5: "user hexdigest" base64-encoded, the digest keyed by the password over the
// server's challenge.
AuthOutcome AuthCramMD5(SMTPSession* session, const char* user, const char* password) {
  std::string reply;
  if (session->Command("AUTH CRAM-MD5", &reply) != 334) return AuthOutcome::kNotOffered;
  const std::string encoded = reply.size() > 4 ? reply.substr(4) : std::string();
  std::string challenge(encoded.size() + 4, '\0');
  Base64DecodeState state = {};
  challenge.resize(Base64Decode(&state, encoded.c_str(), challenge.data()));
  BYTE digest[16];
  HMACMD5(static_cast<DWORD>(std::strlen(password)), password, challenge.data(), static_cast<DWORD>(challenge.size()),
          digest);
  char hex[33];
  DigestToHex(digest, hex);
  std::string answer = std::string(user) + " " + hex;
  std::string line = Base64(answer);
  Wipe(&answer);
  const int done = session->Command(line);
  Wipe(&line);
  return done / 100 == 2 ? AuthOutcome::kDone : AuthOutcome::kFailed;
}

// Tries LOGIN, then PLAIN, then CRAM-MD5; a server that offers none of them is used without
// authentication. 0 when the server refused the credentials or the connection failed.
BOOL Authenticate(SMTPSession* session, const char* user, const char* password) {
  for (auto mechanism : {AuthLogin, AuthPlain, AuthCramMD5}) {
    switch (mechanism(session, user, password)) {
      case AuthOutcome::kDone:
        return TRUE;
      case AuthOutcome::kFailed:
        return FALSE;
      case AuthOutcome::kNotOffered:
        break;
    }
  }
  return TRUE;
}

// The body as lines ending in CRLF, with "." doubled at a line's start, and the closing ".".
std::string DataBody(const char* body) {
  std::string out;
  const char* line = body;
  for (;;) {
    const char* end = std::strchr(line, '\n');
    std::string text(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
    std::string clean;
    for (char c : text) {
      if (c != '\r') clean += c;
    }
    if (!clean.empty() && clean[0] == '.') out += '.';
    out += clean + "\r\n";
    if (!end) break;
    line = end + 1;
  }
  return out + ".\r\n";
}

}  // namespace

SOCKET SMTPConnect(const char* server) {
  if (!server || !*server) return 0;
  int port = 25;
  const DWORD address = ResolveToIP(&port, server, FALSE);
  if (address == 0xFFFFFFFF || port <= 0 || port > 65535) return 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return 0;
  SetSocketTimeOut(kSMTPTimeOut, s);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = address;
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return 0;
  }
  SetSocketTimeOut(kSMTPTimeOut, s);
  return s;
}

BOOL SMTPSendMail(const char* sender, const char* recipient, const char* server, const char* user,
                  const char* password, const char* subject, const char* body, DWORD flags) {
  if (!sender || !recipient || !server) return FALSE;
  if (!user) user = "";
  if (!password) password = "";
  if (!subject) subject = "";
  if (!body) body = "";
  // Header injection and over-long credentials are refused before anything is sent.
  if (HasLineBreak(sender) || HasLineBreak(recipient) || HasLineBreak(subject)) return FALSE;
  if (std::strlen(user) > kCredentialLimit || std::strlen(password) > kCredentialLimit) return FALSE;

  const std::string data = DataBody(body);
  const SOCKET s = SMTPConnect(server);
  if (!s) return FALSE;
  SMTPSession session(s);
  if (session.ReadReply() / 100 != 2) return FALSE;

  // EHLO first (authentication and SIZE need the extended service); HELO for an older server.
  const std::string host = LocalHostName();
  std::string features;
  bool extended = true;
  int code = session.Command("EHLO " + host, &features);
  if (code == 0) return FALSE;
  if (code / 100 != 2) {
    extended = false;
    if (session.Command("HELO " + host) / 100 != 2) return FALSE;
  }
  // STARTTLS when offered (a refusal leaves the session in clear, as a server without it would);
  // once the handshake has begun, its failure ends the dialogue. The extensions are asked anew.
  if (extended && !(flags & SMTP_NO_STARTTLS) && Offers(features, "STARTTLS")) {
    code = session.Command("STARTTLS");
    if (code == 0) return FALSE;
    if (code == 220) {
      if (!session.StartTls(ServerHost(server))) return FALSE;
      if (session.Command("EHLO " + host, &features) / 100 != 2) return FALSE;
    }
  }
  if (*user && !Authenticate(&session, user, password)) return FALSE;

  std::string mail = "MAIL FROM:" + EnvelopeAddress(sender);
  if (extended) mail += " SIZE=" + std::to_string(std::strlen(body));
  if (session.Command(mail) / 100 != 2) return FALSE;
  if (session.Command("RCPT TO:" + EnvelopeAddress(recipient)) / 100 != 2) return FALSE;
  if (session.Command("DATA") / 100 != 3) return FALSE;
  const std::string head = std::string("From: ") + sender + "\r\nTo: " + recipient + "\r\nDate: " + MailDate() +
                           "\r\nSubject: " + subject + "\r\n\r\n";
  if (!session.Send(head + data)) return FALSE;
  if (session.ReadReply() / 100 != 2) return FALSE;
  return session.Command("QUIT") / 100 == 2 ? TRUE : FALSE;
}

HRESULT ZELSendEMail(DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count != 7 && count != 8) return DISP_E_BADPARAMCOUNT;
  char* texts[7] = {};
  for (UINT i = 0; i < 7; ++i) {
    VARIANT text;
    VariantInit(&text);
    // Numbers and other values are read as their text.
    if (FAILED(VariantChangeType(&text, ZELArgument(params, i), 0, VT_BSTR))) VariantInit(&text);
    texts[i] = VariantToAnsiAlloc(text, 0);
    VariantClear(&text);
  }
  const DWORD flags = count == 8 ? static_cast<DWORD>(VariantToInt(*ZELArgument(params, 7))) : 0;
  const BOOL sent = SMTPSendMail(texts[3], texts[4], texts[0], texts[1], texts[2], texts[5], texts[6], flags);
  for (char* text : texts) {
    if (text) {
      std::memset(text, 0, std::strlen(text));
      HeapFreeExt(text);
    }
  }
  if (result) {
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = sent ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
  }
  return S_OK;
}
