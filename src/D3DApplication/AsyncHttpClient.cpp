/*
 * Sends fire-and-forget HTTP requests to one configured host through the asynchronous WinINet
 * layer and prints a line when each one finishes. Open creates the session and attaches
 * InternetStatusCallback, and Connect must come after it, because the connection copies the
 * session's callback when it is made. Each SendRequest allocates an AsyncHttpRequest that holds
 * its handle and a heap copy of the body, and passes it as the request context. SendRequest frees
 * it if the send fails; once the send is pending, the callback closes the handle and frees it on
 * the worker thread. Close releases the connection first and then the session.
 */
#include "Engine/D3DApplication/AsyncHttpClient.h"

#include <cstdio>

namespace {

// Two header lines joined by "\n", which ParseHeaders accepts as a separator; they are sent with
// every request, GET and HEAD included.
const char kRequestHeaders[] = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";

}  // namespace

AsyncHttpClient::AsyncHttpClient(const std::string &host, INTERNET_PORT port, bool secure,
                                 const std::string &userAgent)
    : m_bSecure(secure),
      m_wPort(port),
      m_sHostName(host),
      m_sHeaders(kRequestHeaders),
      m_sUserAgent(userAgent) {}

AsyncHttpClient::~AsyncHttpClient() { Close(); }

bool AsyncHttpClient::Open() {
  if (!m_hInternet)
    m_hInternet = InternetOpenA(m_sUserAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                INTERNET_FLAG_ASYNC);
  if (!m_hInternet) {
    m_dwLastError = GetLastError();
    return false;
  }
  // Set on each call, before Connect, so the connection and its requests inherit it.
  InternetSetStatusCallback(m_hInternet, InternetStatusCallback);
  return true;
}

bool AsyncHttpClient::Connect() {
  if (m_hConnect) return true;
  if (m_sHostName.empty()) {
    // No host configured: nothing is sent anywhere.
    m_dwLastError = ERROR_INTERNET_INVALID_URL;
    return false;
  }
  INTERNET_PORT port =
      m_wPort ? m_wPort : (m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  m_hConnect = InternetConnectA(m_hInternet, m_sHostName.c_str(), port, nullptr, nullptr,
                                INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
  if (!m_hConnect) {
    m_dwLastError = GetLastError();
    return false;
  }
  return true;
}

void AsyncHttpClient::Close() {
  if (m_hConnect) InternetCloseHandle(m_hConnect);
  m_hConnect = nullptr;
  if (m_hInternet) InternetCloseHandle(m_hInternet);
  m_hInternet = nullptr;
}

bool AsyncHttpClient::SendRequest(const char *verb, const char *objectName, const std::string *body,
                                  const char *referrer) {
  if (!Open() || !Connect()) return false;

  AsyncHttpRequest *request = new AsyncHttpRequest;
  // The copy outlives the caller's string until the callback or the failure path below deletes it.
  request->pBody = body ? new std::string(*body) : nullptr;
  static const char *kAcceptTypes[] = {nullptr};
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
  if (m_bSecure) flags |= INTERNET_FLAG_SECURE;
  request->hRequest = HttpOpenRequestA(m_hConnect, verb, objectName, nullptr, referrer, kAcceptTypes, flags,
                                       reinterpret_cast<DWORD_PTR>(request));
  if (!request->hRequest) {
    m_dwLastError = GetLastError();
    delete request->pBody;
    delete request;
    return false;
  }
  // From here on the request belongs to the callback, unless it never starts.
  HINTERNET handle = request->hRequest;
  void *data = request->pBody ? const_cast<char *>(request->pBody->data()) : nullptr;
  DWORD length = request->pBody ? (DWORD)request->pBody->size() : 0;
  // In this asynchronous session a started send returns FALSE with ERROR_IO_PENDING, which counts
  // as success.
  if (HttpSendRequestA(handle, m_sHeaders.c_str(), (DWORD)m_sHeaders.size(), data, length)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) return true;
  m_dwLastError = error;
  // A failed send never reaches the worker, so no callback will free the request; it is closed and
  // freed here.
  InternetCloseHandle(handle);
  delete request->pBody;
  delete request;
  return false;
}

bool AsyncHttpClient::Get(const char *objectName, const char *referrer) {
  return SendRequest("GET", objectName, nullptr, referrer);
}

bool AsyncHttpClient::Head(const char *objectName, const char *referrer) {
  return SendRequest("HEAD", objectName, nullptr, referrer);
}

bool AsyncHttpClient::PostCollect(const std::string &body) {
  // The object "collect" becomes "/collect" in the URL, and the referrer is the literal
  // "Application".
  return SendRequest("POST", "collect", &body, "Application");
}

void CALLBACK AsyncHttpClient::InternetStatusCallback(HINTERNET, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                                      LPVOID lpvStatusInformation, DWORD) {
  switch (dwInternetStatus) {
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      AsyncHttpRequest *request = reinterpret_cast<AsyncHttpRequest *>(dwContext);
      if (!request) break;
      // This close runs on the worker inside the callback, so it does not wait for the callback to
      // finish.
      InternetCloseHandle(request->hRequest);
      std::printf("Status: Request complete: %s\n", request->pBody ? request->pBody->c_str() : "");
      delete request->pBody;
      delete request;
      break;
    }
    case INTERNET_STATUS_COOKIE_HISTORY: {
      const INTERNET_COOKIE_HISTORY *history =
          static_cast<const INTERNET_COOKIE_HISTORY *>(lpvStatusInformation);
      if (!history) break;
      if (history->fAccepted) std::printf("Cookie Accepted\n");
      if (history->fLeashed) std::printf("Cookie Leashed\n");
      if (history->fDowngraded) std::printf("Cookie Downgraded\n");
      if (history->fRejected) std::printf("Cookie Rejected\n");
      break;
    }
    default:
      break;
  }
}
