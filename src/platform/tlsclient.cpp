#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <platform/threads.h>
#include <platform/tlsclient.h>

#include <cerrno>

struct TLSCLIENT {
  SSL_CTX* context = nullptr;
  SSL* session = nullptr;
  bool sound = true;
};

namespace {

// The socket's own reads and writes, with MSG_NOSIGNAL on every send.
int SocketWrite(BIO* bio, const char* data, int length) {
  const ssize_t n = send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  if (n < 0 && errno == EINTR) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int SocketRead(BIO* bio, char* buffer, int length) {
  const ssize_t n = recv(static_cast<int>(BIO_get_fd(bio, nullptr)), buffer, static_cast<size_t>(length), 0);
  BIO_clear_retry_flags(bio);
  if (n < 0 && errno == EINTR) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "zelcc socket");
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

bool IsAddress(const char* host) {
  in6_addr six;
  in_addr four;
  return inet_pton(AF_INET, host, &four) == 1 || inet_pton(AF_INET6, host, &six) == 1;
}

DWORD HandshakeError(SSL* session) {
  switch (SSL_get_verify_result(session)) {
    case X509_V_OK:
      return SEC_E_INTERNAL_ERROR;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return SEC_E_WRONG_PRINCIPAL;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return SEC_E_CERT_EXPIRED;
    default:
      return SEC_E_UNTRUSTED_ROOT;
  }
}

}  // namespace

HTLSCLIENT TlsClientConnect(SOCKET s, const char* host) {
  if (s == INVALID_SOCKET || !host || !*host) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* client = new TLSCLIENT;
  client->context = SSL_CTX_new(TLS_client_method());
  bool ready = client->context != nullptr;
  if (ready) {
    SSL_CTX_set_min_proto_version(client->context, TLS1_2_VERSION);
    SSL_CTX_set_verify(client->context, SSL_VERIFY_PEER, nullptr);
    ready = SSL_CTX_set_default_verify_paths(client->context) == 1;
  }
  if (ready) client->session = SSL_new(client->context);
  BIO* bio = client->session ? BIO_new(SocketMethod()) : nullptr;
  ready = bio != nullptr;
  if (ready) {
    BIO_set_fd(bio, s, BIO_NOCLOSE);
    SSL_set_bio(client->session, bio, bio);
    if (IsAddress(host)) {
      ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(client->session), host) == 1;
    } else {
      ready = SSL_set_tlsext_host_name(client->session, host) == 1 && SSL_set1_host(client->session, host) == 1;
    }
  }
  if (ready && SSL_connect(client->session) == 1) return client;
  const DWORD error = client->session ? HandshakeError(client->session) : SEC_E_INTERNAL_ERROR;
  ERR_clear_error();
  client->sound = false;
  TlsClientClose(client);
  SetLastError(error);
  return nullptr;
}

int TlsClientSend(HTLSCLIENT client, const char* data, int length) {
  if (!client || length < 0) return SOCKET_ERROR;
  int sent = 0;
  while (sent < length) {
    const int n = SSL_write(client->session, data + sent, length - sent);
    if (n <= 0) {
      client->sound = false;
      ERR_clear_error();
      return SOCKET_ERROR;
    }
    sent += n;
  }
  return sent;
}

int TlsClientRecv(HTLSCLIENT client, char* buffer, int length) {
  if (!client || length <= 0) return SOCKET_ERROR;
  const int n = SSL_read(client->session, buffer, length);
  if (n > 0) return n;
  const int error = SSL_get_error(client->session, n);
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  client->sound = false;
  return SOCKET_ERROR;
}

void TlsClientClose(HTLSCLIENT client) {
  if (!client) return;
  if (client->session) {
    if (client->sound) SSL_shutdown(client->session);
    SSL_free(client->session);
  }
  if (client->context) SSL_CTX_free(client->context);
  ERR_clear_error();
  delete client;
}
