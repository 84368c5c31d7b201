// WinINet's HTTP requests over libcurl's multi interface. One worker thread
// runs every transfer and calls the status callbacks; the calling threads only
// prepare requests and hand them over.
#include <wininet.h>

#include <curl/curl.h>
#include <platform/diagnostics.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// FindAs compares this tag before casting, so a handle of one kind is never used as another.
enum class Kind { Session, Connect, Request };

// Each child copies callback, async, direct and agent from its parent when it is created, so later
// changes to the parent do not reach children that already exist.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;

  Kind kind;
  // The value Add assigns; Complete passes it to the status callback.
  HINTERNET self = nullptr;
  INTERNET_STATUS_CALLBACK callback = nullptr;
  DWORD_PTR context = 0;
  bool async = false;
  bool direct = false;  // no proxy, whatever the environment says
  std::string agent;
};

struct Connect : Object {
  Connect() : Object(Kind::Connect) {}
  std::string host;
  INTERNET_PORT port = 0;
  DWORD flags = 0;
};

struct Request : Object {
  Request() : Object(Kind::Request) {}
  // Runs when the last shared_ptr goes away, which may be on the worker after it drops the request
  // or on the thread that closed the handle.
  ~Request() override {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  enum class State { Open, Running, Done };

  std::string url;
  std::string verb;
  std::string referrer;
  bool http10 = false;

  // Open until a send begins, Running while curl owns the transfer, and Done after Complete; only
  // Open accepts HttpSendRequestA.
  State state = State::Open;
  // Set under the lock by InternetCloseHandle; the worker then drops the transfer and Complete
  // stays silent.
  bool closed = false;
  // True while Complete runs the status callback without the lock, so a close on another thread
  // can wait for it.
  bool inCallback = false;
  CURL *easy = nullptr;
  curl_slist *headers = nullptr;
  // CURLOPT_POSTFIELDS points into this string, so it must stay unchanged while the transfer runs.
  std::string body;

  // Outcome of a synchronous send.
  bool finished = false;
  // Filled by Complete for a synchronous send before finished is set, and read by the waiting
  // sender.
  INTERNET_ASYNC_RESULT result = {FALSE, 0};
};

// The process-wide state. Never destroyed: the worker may still run while the
// process ends.
class Inet {
 public:
  // Global curl setup runs once, when TheInet first builds the instance.
  Inet() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_pMulti = curl_multi_init();
  }

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  // The shared_ptr keeps each object alive while any thread holds it, even after a close erases
  // its entry.
  std::map<uintptr_t, std::shared_ptr<Object>> m_Handles;
  // Add steps by 4 and never reuses a value, so the handles are 0x1000, 0x1004, 0x1008 and so on.
  uintptr_t m_NextHandle = 0x1000;

  CURLM *m_pMulti = nullptr;
  bool m_bWorkerStarted = false;
  // Set once when the worker starts; until then it compares unequal to the id of every running
  // thread.
  std::thread::id m_WorkerId;
  std::vector<std::shared_ptr<Request>> m_ToStart;

  HINTERNET Add(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    uintptr_t id = m_NextHandle;
    m_NextHandle += 4;
    object->self = reinterpret_cast<HINTERNET>(id);
    m_Handles[id] = std::move(object);
    return reinterpret_cast<HINTERNET>(id);
  }

  // Called with the lock held.
  std::shared_ptr<Object> FindLocked(HINTERNET handle) {
    auto it = m_Handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_Handles.end() ? nullptr : it->second;
  }

  std::shared_ptr<Object> Find(HINTERNET handle) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return FindLocked(handle);
  }

  // Queues the request under the lock and starts the single detached worker on first use; the
  // wakeup after unlocking ends the worker's wait in curl_multi_poll so it picks up the request at
  // once.
  void Start(std::shared_ptr<Request> request) {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_ToStart.push_back(std::move(request));
      if (!m_bWorkerStarted) {
        m_bWorkerStarted = true;
        std::thread worker([this] { Work(); });
        m_WorkerId = worker.get_id();
        worker.detach();
      }
    }
    curl_multi_wakeup(m_pMulti);
  }

  // Interrupts the worker's poll so it rescans for closed requests without waiting out the 1000 ms
  // timeout.
  void Wake() { curl_multi_wakeup(m_pMulti); }

 private:
  void Work();
  void Complete(const std::shared_ptr<Request> &request, CURLcode code);
};

Inet &TheInet() {
  // Function-local static initialisation is thread-safe, so concurrent first calls build only one
  // instance.
  static Inet *inet = new Inet();
  return *inet;
}

// Any code not listed, such as the CURLE_FAILED_INIT that Work reports when adding a handle fails,
// becomes ERROR_INTERNET_INTERNAL_ERROR.
DWORD ErrorOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_INVALID_URL;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

void Inet::Work() {
  // Transfers added to the multi handle, keyed by easy handle; only the worker touches this map.
  std::map<CURL *, std::shared_ptr<Request>> running;
  for (;;) {
    std::vector<std::shared_ptr<Request>> starting;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      // Takes all pending requests at once, so Start is not blocked while they are being added.
      starting.swap(m_ToStart);
      // Requests closed by their owner are dropped without a report.
      for (auto it = running.begin(); it != running.end();) {
        if (it->second->closed) {
          // The easy handle leaves the multi handle before the erase, because the erase may drop
          // the last reference and run curl_easy_cleanup in the Request destructor.
          curl_multi_remove_handle(m_pMulti, it->first);
          it = running.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto &request : starting) {
      // A request closed before the worker reached it is never added and gets no report.
      if (request->closed) continue;
      if (curl_multi_add_handle(m_pMulti, request->easy) != CURLM_OK) {
        Complete(request, CURLE_FAILED_INIT);
        continue;
      }
      running[request->easy] = request;
    }
    int stillRunning = 0;
    curl_multi_perform(m_pMulti, &stillRunning);
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_pMulti, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = running.find(message->easy_handle);
      if (it == running.end()) continue;
      std::shared_ptr<Request> request = it->second;
      running.erase(it);
      curl_multi_remove_handle(m_pMulti, message->easy_handle);
      // Complete may run a callback that closes this handle or others; the lock is not held at
      // this point.
      Complete(request, message->data.result);
    }
    // Sleeps until socket activity, a curl_multi_wakeup, or 1000 ms, then loops again; the thread
    // never exits.
    curl_multi_poll(m_pMulti, nullptr, 0, 1000, nullptr);
  }
}

void Inet::Complete(const std::shared_ptr<Request> &request, CURLcode code) {
  INTERNET_ASYNC_RESULT result;
  // dwResult is TRUE only for CURLE_OK; dwError is ERROR_SUCCESS in that case.
  result.dwResult = code == CURLE_OK ? TRUE : FALSE;
  result.dwError = ErrorOfCurl(code);
  INTERNET_STATUS_CALLBACK callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Done is set even for a closed request, so InternetCloseHandle does not wake the worker for
    // it.
    request->state = Request::State::Done;
    if (request->closed) return;
    // A synchronous sender is blocked in HttpSendRequestA on m_Changed and gets the result through
    // the request fields instead of a callback.
    if (!request->async) {
      request->finished = true;
      request->result = result;
      m_Changed.notify_all();
      return;
    }
    callback = request->callback;
    if (!callback) return;
    // Set before the lock is released, so a close on another thread waits for the callback to end.
    request->inCallback = true;
  }
  // Called without the lock because the callback may call InternetCloseHandle or other functions
  // that take m_Mutex, which is not recursive.
  callback(request->self, request->context, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof(result));
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    request->inCallback = false;
  }
  // Wakes any InternetCloseHandle that is waiting for inCallback to clear.
  m_Changed.notify_all();
}

// Reports every byte as consumed so curl keeps reading; the response body is dropped.
size_t DiscardBody(char *, size_t size, size_t count, void *) { return size * count; }

// The ':' admits IPv6 literals, which HttpOpenRequestA puts in brackets.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':';
}

// A host name or an IP address; nothing that could change the rest of the URL.
bool IsValidHost(const char *host) {
  if (!host || !*host) return false;
  size_t length = std::strlen(host);
  // 253 characters is the longest DNS name; longer input fails as an invalid URL.
  if (length > 253) return false;
  for (size_t i = 0; i < length; ++i)
    if (!IsHostChar(host[i])) return false;
  return true;
}

// A path with an optional query: printable, no blanks, no fragment.
bool IsValidObject(const char *object) {
  for (const char *p = object; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Rejects control characters, space, DEL, any byte above 0x7E, and '#'; an empty object passes
    // and becomes "/".
    if (c <= 0x20 || c >= 0x7F || c == '#') return false;
  }
  return true;
}

// A method name needs at least one character and may use only letters, '-' and '_'; digits are
// rejected.
bool IsValidToken(const char *text) {
  if (!*text) return false;
  for (const char *p = text; *p; ++p) {
    char c = *p;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_')) return false;
  }
  return true;
}

// Used on strings that become header values, where a line break would start a new header.
bool HasLineBreak(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Header lines separated by "\r\n" or "\n"; false when a line is not a header.
bool ParseHeaders(const std::string &text, curl_slist *&list) {
  size_t start = 0;
  // The <= also processes the text after the last '\n'. For "A: 1\r\nB: 2" the passes yield "A: 1"
  // and "B: 2"; empty text yields one empty line, which is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      // A lone '\r' inside a line, a line without ':' or a line starting with ':' is rejected;
      // entries appended before that stay in list for the caller to free.
      if (line.find('\r') != std::string::npos || line.find(':') == std::string::npos || line[0] == ':')
        return false;
      list = curl_slist_append(list, line.c_str());
    }
    start = end + 1;
  }
  return true;
}

template <class T>
std::shared_ptr<T> FindAs(HINTERNET handle, Kind kind) {
  // Find copies the shared_ptr under the lock, so the object outlives a concurrent close for as
  // long as the caller holds it.
  std::shared_ptr<Object> object = TheInet().Find(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  // The kind tag matches the type each opener builds, so the cast yields the right derived type.
  return std::static_pointer_cast<T>(object);
}

}  // namespace

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR, LPCSTR, DWORD dwFlags) {
  // Only preconfigured and direct access are accepted; the proxy name and bypass arguments are
  // ignored.
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The agent becomes the User-Agent header.
  if (lpszAgent && HasLineBreak(lpszAgent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<Object>(Kind::Session);
  session->async = (dwFlags & INTERNET_FLAG_ASYNC) != 0;
  // Later makes HttpSendRequestA set an empty CURLOPT_PROXY, which stops curl from using any
  // proxy.
  session->direct = dwAccessType == INTERNET_OPEN_TYPE_DIRECT;
  session->agent = lpszAgent ? lpszAgent : "";
  return TheInet().Add(session);
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet, INTERNET_STATUS_CALLBACK callback) {
  Inet &inet = TheInet();
  // Swapped under the lock because Complete reads the callback there; handles already derived from
  // this one keep their own copy.
  std::lock_guard<std::mutex> lock(inet.m_Mutex);
  std::shared_ptr<Object> object = inet.FindLocked(hInternet);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  INTERNET_STATUS_CALLBACK previous = object->callback;
  object->callback = callback;
  return previous;
}

HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext) {
  auto session = FindAs<Object>(hInternet, Kind::Session);
  if (!session) return nullptr;
  if (dwService != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Empty strings count as no credentials.
  if ((lpszUserName && *lpszUserName) || (lpszPassword && *lpszPassword)) {
    PlatformLogf("InternetConnectA: credentials are not supported");
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!IsValidHost(lpszServerName)) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto connect = std::make_shared<Connect>();
  {
    // InternetSetStatusCallback may swap the session's callback at the same time, so the copy is
    // taken under the lock.
    std::lock_guard<std::mutex> lock(TheInet().m_Mutex);
    connect->callback = session->callback;
    connect->async = session->async;
    connect->direct = session->direct;
    connect->agent = session->agent;
  }
  connect->context = dwContext;
  connect->host = lpszServerName;
  connect->port = nServerPort;
  // Kept so that an INTERNET_FLAG_SECURE given here applies to every request opened on this
  // connection.
  connect->flags = dwFlags;
  return TheInet().Add(connect);
}

HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR lpszVersion,
                           LPCSTR lpszReferrer, LPCSTR *, DWORD dwFlags, DWORD_PTR dwContext) {
  auto connect = FindAs<Connect>(hConnect, Kind::Connect);
  if (!connect) return nullptr;
  // A null or empty verb means GET; the accept-types argument is ignored.
  const char *verb = (lpszVerb && *lpszVerb) ? lpszVerb : "GET";
  const char *object = lpszObjectName ? lpszObjectName : "";
  if (!IsValidToken(verb) || !IsValidObject(object) || (lpszReferrer && HasLineBreak(lpszReferrer))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only null, empty, "HTTP/1.0" and "HTTP/1.1" pass; anything other than "HTTP/1.0" gives
  // HTTP/1.1.
  if (lpszVersion && *lpszVersion && std::strcmp(lpszVersion, "HTTP/1.0") != 0 &&
      std::strcmp(lpszVersion, "HTTP/1.1") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto request = std::make_shared<Request>();
  {
    std::lock_guard<std::mutex> lock(TheInet().m_Mutex);
    request->callback = connect->callback;
  }
  request->async = connect->async;
  request->direct = connect->direct;
  request->agent = connect->agent;
  request->context = dwContext;
  request->verb = verb;
  request->referrer = lpszReferrer ? lpszReferrer : "";
  request->http10 = lpszVersion && std::strcmp(lpszVersion, "HTTP/1.0") == 0;

  bool secure = ((dwFlags | connect->flags) & INTERNET_FLAG_SECURE) != 0;
  INTERNET_PORT port = connect->port;
  // For example, a secure request with port 0 gets 443, and a plain one gets 80.
  if (port == 0) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  std::string host = connect->host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  request->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
                 (object[0] == '/' ? "" : "/") + object;
  return TheInet().Add(request);
}

BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
  auto request = FindAs<Request>(hRequest, Kind::Request);
  if (!request) return FALSE;
  Inet &inet = TheInet();
  {
    std::lock_guard<std::mutex> lock(inet.m_Mutex);
    // Only one send on a handle gets past this check, because the change from Open to Running
    // happens under the lock.
    if (request->state != Request::State::Open || request->closed) {
      SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    if (!request->async && std::this_thread::get_id() == inet.m_WorkerId) {
      // Waiting here would stop the thread that does the work.
      SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
      return FALSE;
    }
    // Claims the handle before the lock is released; reopen below undoes this on a setup failure
    // so the handle can be sent again.
    request->state = Request::State::Running;
  }
  auto reopen = [&](DWORD error) {
    std::lock_guard<std::mutex> lock(inet.m_Mutex);
    request->state = Request::State::Open;
    SetLastError(error);
    return FALSE;
  };

  std::string headerText;
  if (lpszHeaders)
    headerText =
        dwHeadersLength == (DWORD)-1 ? std::string(lpszHeaders) : std::string(lpszHeaders, dwHeadersLength);
  curl_slist *headers = nullptr;
  if (!ParseHeaders(headerText, headers)) {
    curl_slist_free_all(headers);
    return reopen(ERROR_INVALID_PARAMETER);
  }
  // The body goes out at once, without a 100-continue round trip.
  headers = curl_slist_append(headers, "Expect:");
  request->headers = headers;
  if (lpOptional && dwOptionalLength)
    request->body.assign(static_cast<const char *>(lpOptional), dwOptionalLength);
  else
    request->body.clear();

  CURL *easy = curl_easy_init();
  if (!easy) return reopen(ERROR_NOT_ENOUGH_MEMORY);
  request->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
  // Only http and https URLs are allowed.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops curl from using signals, since the transfers run on a background thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed, so a 3xx response completes the request.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
  // A peer that sends nothing for 30 s ends the request.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DiscardBody);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   request->http10 ? (long)CURL_HTTP_VERSION_1_0 : (long)CURL_HTTP_VERSION_1_1);
  if (request->direct) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (!request->referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request->referrer.c_str());
  if (!request->agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request->agent.c_str());
  // GET without data is a plain GET, and HEAD asks for headers only. Any other verb, or GET with
  // data, sends the body as POST data, and a verb other than POST replaces the method name, so
  // "PUT" with a body goes out as PUT carrying that body.
  if (request->verb == "GET" && request->body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request->verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (request->verb == "POST" || !request->body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request->body.size());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body.data());
    }
    if (request->verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
  }

  // From here the worker owns the transfer; an asynchronous send reports ERROR_IO_PENDING and
  // learns its result through the callback.
  inet.Start(request);
  if (request->async) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  std::unique_lock<std::mutex> lock(inet.m_Mutex);
  // Wakes when Complete stores the result, or when another thread closes the handle, which is
  // reported as a cancellation.
  inet.m_Changed.wait(lock, [&] { return request->finished || request->closed; });
  if (!request->finished) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return FALSE;
  }
  if (!request->result.dwResult) {
    SetLastError(request->result.dwError);
    return FALSE;
  }
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  Inet &inet = TheInet();
  std::unique_lock<std::mutex> lock(inet.m_Mutex);
  auto it = inet.m_Handles.find(reinterpret_cast<uintptr_t>(hInternet));
  if (it == inet.m_Handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::shared_ptr<Object> object = it->second;
  // Erasing first makes every later lookup of this value fail; a Session or Connect needs nothing
  // more, because its children hold copies of what they inherited.
  inet.m_Handles.erase(it);
  if (object->kind != Kind::Request) return TRUE;
  auto request = std::static_pointer_cast<Request>(object);
  // The worker sees this flag on its next pass and drops the transfer without a callback; a
  // synchronous sender wakes through the notify below.
  request->closed = true;
  // A callback running on the worker for this request ends before the close
  // returns, unless the close comes from that callback.
  if (std::this_thread::get_id() != inet.m_WorkerId)
    inet.m_Changed.wait(lock, [&] { return !request->inCallback; });
  inet.m_Changed.notify_all();
  lock.unlock();
  // Only a running transfer needs the worker woken to prune it; an Open request is freed when its
  // last reference goes.
  if (request->state == Request::State::Running) inet.Wake();
  return TRUE;
}
