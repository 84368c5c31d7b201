/*
 * Runs a small HTTPS server on a loopback port that serves the test's self-signed certificate. The
 * constructor creates the certificate and writes it as PEM for the client, binds to a port the
 * kernel chooses, and starts Serve on a thread. Serve accepts connections until the stop flag is
 * set. It reads each request whole, records it and answers with the configured status. Finish
 * stops and joins the thread before closing the listener, and returns the last complete request.
 */
#include "TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// An EC key and a certificate for localhost and 127.0.0.1, valid for a day.
void MakeCertificate(EVP_PKEY *&key, X509 *&certificate) {
  key = EVP_EC_gen("P-256");
  certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Validity starts one minute in the past, so a check made right after creation is not before the
  // start.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME *name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1,
                             -1, 0);
  // The issuer is the subject itself, which makes the certificate self-signed.
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate acts as both issuer and subject, so the extensions below can refer to it.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const char *extensions[][2] = {{"subjectAltName", "DNS:localhost,IP:127.0.0.1"},
                                 {"basicConstraints", "critical,CA:TRUE"}};
  for (auto &entry : extensions) {
    X509_EXTENSION *extension = X509V3_EXT_conf(nullptr, &context, entry[0], entry[1]);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(certificate, key, EVP_sha256());
}

}  // namespace

TlsTestServer::TlsTestServer(const std::string &certificateFile, int status) : m_iStatus(status) {
  EVP_PKEY *key = nullptr;
  X509 *certificate = nullptr;
  MakeCertificate(key, certificate);
  // The PEM file is written before the listener exists, so it is ready when the port is.
  FILE *out = std::fopen(certificateFile.c_str(), "w");
  if (!out) throw std::runtime_error("cannot write " + certificateFile);
  PEM_write_X509(out, certificate);
  std::fclose(out);

  SSL_CTX *ssl = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ssl, certificate);
  SSL_CTX_use_PrivateKey(ssl, key);
  // The context holds its own references, so the local ones can be freed.
  X509_free(certificate);
  EVP_PKEY_free(key);
  m_pContext = ssl;

  m_iListen = socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so the kernel picks a free port, which getsockname reads back.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(m_iListen, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(m_iListen, 4) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t length = sizeof(address);
  getsockname(m_iListen, reinterpret_cast<sockaddr *>(&address), &length);
  m_iPort = ntohs(address.sin_port);
  // The thread starts last, so Serve sees the listener and the context already set.
  m_Thread = std::thread([this] { Serve(); });
}

TlsTestServer::~TlsTestServer() {
  Finish();
  SSL_CTX_free(static_cast<SSL_CTX *>(m_pContext));
}

std::string TlsTestServer::Finish(int *connections) {
  m_bStop = true;
  // Joining before closing keeps Serve from polling a closed descriptor. A second call, as from
  // the destructor, skips the close.
  if (m_Thread.joinable()) m_Thread.join();
  if (m_iListen >= 0) close(m_iListen);
  m_iListen = -1;
  if (connections) *connections = m_iConnections;
  return m_strRequest;
}

void TlsTestServer::Serve() {
  while (!m_bStop) {
    pollfd wait = {m_iListen, POLLIN, 0};
    // The 50 ms timeout means m_bStop is checked at least that often.
    if (poll(&wait, 1, 50) <= 0) continue;
    int client = accept(m_iListen, nullptr, nullptr);
    if (client < 0) continue;
    ++m_iConnections;
    // A silent client blocks SSL_accept or SSL_read for at most 10 s.
    timeval timeout = {10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    SSL *session = SSL_new(static_cast<SSL_CTX *>(m_pContext));
    SSL_set_fd(session, client);
    if (SSL_accept(session) == 1) {
      std::string request;
      char buffer[4096];
      size_t expected = std::string::npos;
      while (true) {
        int got = SSL_read(session, buffer, sizeof(buffer));
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
        size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos && expected == std::string::npos) {
          size_t at = request.find("Content-Length: ");
          // The target length is the header end plus 4 plus Content-Length. For example, a header
          // ending at 100 with Content-Length: 30 gives 134. The match is case-sensitive and must
          // lie inside the header; without it the body counts as 0.
          expected = headerEnd + 4 + (at < headerEnd ? std::strtoul(request.c_str() + at + 16, nullptr, 10) : 0);
        }
        if (request.size() >= expected) break;
      }
      // Only a complete request is recorded and answered; a cut-off one leaves m_strRequest as it
      // was.
      if (expected != std::string::npos && request.size() >= expected) {
        m_strRequest = request;
        std::string answer = "HTTP/1.1 " + std::to_string(m_iStatus) +
                             " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(session, answer.data(), static_cast<int>(answer.size()));
      }
      SSL_shutdown(session);
    }
    SSL_free(session);
    close(client);
  }
}
