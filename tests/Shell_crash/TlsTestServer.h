#pragma once
// A one-request HTTPS server on loopback with a self-signed certificate made
// for the test: it records what arrives and answers with a fixed status.
#include <atomic>
#include <string>
#include <thread>

class TlsTestServer {
 public:
  explicit TlsTestServer(const std::string &certificateFile, int status = 200);
  ~TlsTestServer();

  int Port() const { return m_iPort; }
  std::string Url() const { return "https://localhost:" + std::to_string(m_iPort) + "/report"; }
  // Ends the server and returns the request that arrived whole (empty when
  // none did); `connections` counts the TCP connections accepted.
  std::string Finish(int *connections = nullptr);

 private:
  void Serve();

  int m_iListen = -1;
  int m_iPort = 0;
  int m_iStatus;
  void *m_pContext = nullptr;
  std::thread m_Thread;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_iConnections{0};
  std::string m_strRequest;
};
