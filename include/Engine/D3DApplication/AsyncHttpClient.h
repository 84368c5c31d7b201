#pragma once
// A small HTTP client over asynchronous WinINet. Requests are started on the
// calling thread and complete on the HTTP service's thread; the caller never
// waits for the network.
#include <windows.h>
#include <wininet.h>

#include <string>

// The context of one request: its handle and the client's copy of its body.
// It belongs to the request: the completion callback closes the handle and
// frees both.
struct AsyncHttpRequest {
  HINTERNET hRequest = nullptr;
  std::string *pBody = nullptr;
};

class AsyncHttpClient {
 public:
  // `host` is a host name or address; `port` 0 means the scheme's default
  // (80, or 443 when secure). Secure requests verify the peer.
  explicit AsyncHttpClient(const std::string &host, INTERNET_PORT port = 0, bool secure = false,
                           const std::string &userAgent = std::string());
  // Closes the connection and internet handles; requests already under way
  // still complete.
  ~AsyncHttpClient();

  AsyncHttpClient(const AsyncHttpClient &) = delete;
  AsyncHttpClient &operator=(const AsyncHttpClient &) = delete;

  bool Open();
  bool Connect();
  void Close();

  // True when the request is under way. `body` may be null.
  bool SendRequest(const char *verb, const char *objectName, const std::string *body, const char *referrer);
  bool Get(const char *objectName, const char *referrer);
  bool Head(const char *objectName, const char *referrer);
  // POST of `body` to "collect" with the referrer "Application".
  bool PostCollect(const std::string &body);

  DWORD GetLastErrorCode() const { return m_dwLastError; }

 private:
  static void CALLBACK InternetStatusCallback(HINTERNET hInternet, DWORD_PTR dwContext,
                                              DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                                              DWORD dwStatusInformationLength);

  HINTERNET m_hInternet = nullptr;
  HINTERNET m_hConnect = nullptr;
  DWORD m_dwLastError = 0;
  bool m_bSecure = false;
  INTERNET_PORT m_wPort = 0;
  std::string m_sHostName;
  std::string m_sHeaders;
  std::string m_sUserAgent;
};
