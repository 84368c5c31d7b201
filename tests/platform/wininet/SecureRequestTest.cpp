// HTTPS verifies the peer: a loopback TLS server with a certificate that no
// authority signed is refused before any request data reaches it.
#include <gtest/gtest.h>

#if defined(FROSTMERE_TEST_TLS)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// One TLS connection on 127.0.0.1 with a self-signed certificate for that
// address.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer() {
    m_pKey = EVP_EC_gen("P-256");
    m_pCert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(m_pCert), 1);
    // Validity runs from an hour ago to an hour ahead, so clock checks cannot be the reason the
    // client refuses.
    X509_gmtime_adj(X509_getm_notBefore(m_pCert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(m_pCert), 3600);
    X509_set_pubkey(m_pCert, m_pKey);
    X509_NAME *name = X509_get_subject_name(m_pCert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(m_pCert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Both issuer and subject in the extension context are this certificate.
    X509V3_set_ctx(&ctx, m_pCert, m_pCert, nullptr, nullptr, 0);
    // The name matches: only the missing trust can make the client refuse.
    X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(m_pCert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(m_pCert, m_pKey, EVP_sha256());
    m_pContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(m_pContext, m_pCert);
    SSL_CTX_use_PrivateKey(m_pContext, m_pKey);

    // The zeroed address leaves port 0, so the kernel picks a free port that getsockname reports.
    m_iListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(m_iListen, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    listen(m_iListen, 4);
    getsockname(m_iListen, reinterpret_cast<sockaddr *>(&address), &length);
    m_uPort = ntohs(address.sin_port);
    m_Thread = std::thread([this] { Serve(); });
  }

  ~SelfSignedTlsServer() {
    // Without a connection, Serve sees the flag within one 100 ms poll timeout. The join must come
    // before the context and certificate are freed.
    m_bStop = true;
    m_Thread.join();
    close(m_iListen);
    SSL_CTX_free(m_pContext);
    X509_free(m_pCert);
    EVP_PKEY_free(m_pKey);
  }

  unsigned short GetPort() const { return m_uPort; }
  // Waits until the one connection has ended; false when none came.
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_bEnded; });
  }
  bool HandshakeSucceeded() const { return m_bHandshake; }
  size_t BytesOfRequest() const { return m_uRequestBytes; }

 private:
  void Serve() {
    pollfd fd = {m_iListen, POLLIN, 0};
    while (!m_bStop) {
      if (poll(&fd, 1, 100) <= 0) continue;
      int client = accept(m_iListen, nullptr, nullptr);
      if (client < 0) continue;
      SSL *ssl = SSL_new(m_pContext);
      SSL_set_fd(ssl, client);
      // The handshake flag is set only if the client accepts the certificate, and only then could
      // request bytes be read.
      if (SSL_accept(ssl) == 1) {
        m_bHandshake = true;
        char buffer[1024];
        int got = SSL_read(ssl, buffer, sizeof(buffer));
        if (got > 0) m_uRequestBytes += (size_t)got;
      }
      SSL_free(ssl);
      close(client);
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bEnded = true;
      }
      m_Changed.notify_all();
      // The server handles a single connection and then ends its thread.
      return;
    }
  }

  EVP_PKEY *m_pKey = nullptr;
  X509 *m_pCert = nullptr;
  SSL_CTX *m_pContext = nullptr;
  int m_iListen = -1;
  unsigned short m_uPort = 0;
  std::thread m_Thread;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bHandshake{false};
  std::atomic<size_t> m_uRequestBytes{0};
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  // Guarded by m_Mutex for the condition variable, unlike the atomic flags read directly.
  bool m_bEnded = false;
};

std::mutex g_Mutex;
std::condition_variable g_Changed;
bool g_bDone = false;
// Written by OnStatus on a WinINet thread and read by the test under g_Mutex.
INTERNET_ASYNC_RESULT g_Result;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR, DWORD status, LPVOID info, DWORD) {
  if (status != INTERNET_STATUS_REQUEST_COMPLETE) return;
  std::lock_guard<std::mutex> lock(g_Mutex);
  // The result is copied under the lock before notifying, so the waiting test reads a complete
  // value.
  g_Result = *static_cast<INTERNET_ASYNC_RESULT *>(info);
  g_bDone = true;
  g_Changed.notify_all();
}

TEST(SecureRequestTest, AnUntrustedCertificateIsRefused) {
  SelfSignedTlsServer server;
  // In async mode the send returns FALSE with ERROR_IO_PENDING, and the outcome arrives through
  // the status callback.
  HINTERNET session = InternetOpenA("", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  InternetSetStatusCallback(session, OnStatus);
  HINTERNET connect =
      InternetConnectA(session, "127.0.0.1", server.GetPort(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request =
      HttpOpenRequestA(connect, "POST", "collect", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 1);
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, (void *)"secret=1", 8));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  {
    std::unique_lock<std::mutex> lock(g_Mutex);
    ASSERT_TRUE(g_Changed.wait_for(lock, std::chrono::seconds(20), [] { return g_bDone; }));
  }
  // The request must fail with ERROR_INTERNET_INVALID_CA.
  EXPECT_EQ(g_Result.dwResult, (DWORD_PTR)FALSE);
  EXPECT_EQ(g_Result.dwError, (DWORD)ERROR_INTERNET_INVALID_CA);
  ASSERT_TRUE(server.WaitForEnd());
  // No completed handshake and zero request bytes show the body "secret=1" never reached the
  // server.
  EXPECT_FALSE(server.HandshakeSucceeded());
  EXPECT_EQ(server.BytesOfRequest(), 0u);
  InternetCloseHandle(request);
  InternetCloseHandle(connect);
  InternetCloseHandle(session);
}

}  // namespace
#else
TEST(SecureRequestTest, AnUntrustedCertificateIsRefused) {
  // Only the OpenSSL build can create the server this test needs.
  GTEST_SKIP() << "built without the OpenSSL development files";
}
#endif
