// Asynchronous WinINet over the loopback collector of the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHttpServer.h"

namespace {

// Requests to the loopback server never go through a proxy of the machine.
[[maybe_unused]] const bool kNoProxy = [] {
  // Runs during static initialisation, so every one of these variables is already gone before any
  // SetUp opens a session with INTERNET_OPEN_TYPE_PRECONFIG.
  for (const char *name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  return true;
}();

// One status notification as RecordStatus saw it. dwResult and dwError stay 0 for every status
// other than INTERNET_STATUS_REQUEST_COMPLETE, and Thread lets a test check which thread delivered
// it.
struct TCompletion {
  HINTERNET hInternet;
  DWORD_PTR dwContext;
  DWORD dwStatus;
  DWORD_PTR dwResult;
  DWORD dwError;
  std::thread::id Thread;
};

// Shared between the callback threads and the test thread. Every access holds g_Mutex, and
// g_Changed is signalled after each append. Nothing ever clears g_Completions, so records from
// earlier tests stay; only a context that is unique across all tests tells them apart.
std::mutex g_Mutex;
std::condition_variable g_Changed;
std::vector<TCompletion> g_Completions;

// The callback installed on each fixture session records every notification, not only completions,
// so a lookup by context can also match intermediate statuses.
void CALLBACK RecordStatus(HINTERNET hInternet, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  TCompletion c = {hInternet, context, status, 0, 0, std::this_thread::get_id()};
  // The size check guards the cast: info is read as an INTERNET_ASYNC_RESULT only for a completion
  // that passes at least that many bytes.
  if (status == INTERNET_STATUS_REQUEST_COMPLETE && info && length >= sizeof(INTERNET_ASYNC_RESULT)) {
    c.dwResult = static_cast<INTERNET_ASYNC_RESULT *>(info)->dwResult;
    c.dwError = static_cast<INTERNET_ASYNC_RESULT *>(info)->dwError;
  }
  {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Completions.push_back(c);
  }
  // Notifying after the lock is released means woken waiters do not block again at once on
  // g_Mutex.
  g_Changed.notify_all();
}

// Returns a copy, so the caller can inspect it without holding g_Mutex while callbacks keep
// appending.
std::vector<TCompletion> CompletionsFor(DWORD_PTR context) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  std::vector<TCompletion> out;
  for (const TCompletion &c : g_Completions)
    if (c.dwContext == context) out.push_back(c);
  return out;
}

// Waits up to 20 seconds for any record carrying this context. out receives the last matching
// record, and it is left untouched when the wait times out and false is returned.
bool WaitForCompletion(DWORD_PTR context, TCompletion &out) {
  std::unique_lock<std::mutex> lock(g_Mutex);
  // The predicate is checked again on every wakeup, so spurious wakeups and appends for other
  // contexts simply resume the wait.
  bool found = g_Changed.wait_for(lock, std::chrono::seconds(20), [&] {
    for (const TCompletion &c : g_Completions)
      if (c.dwContext == context) return true;
    return false;
  });
  for (const TCompletion &c : g_Completions)
    if (c.dwContext == context) out = c;
  return found;
}

// A loopback port on which nothing listens.
unsigned short ClosedPort() {
  // Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads that port
  // back. Once the socket is closed, nothing listens there, and the tests expect a connect to that
  // port to fail.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address));
  getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// The first call returns 1001, and each later call returns one more. Unique values across all
// tests keep WaitForCompletion from matching a record left behind by an earlier test.
DWORD_PTR NextContext() {
  static DWORD_PTR next = 1000;
  return ++next;
}

class WinInetTest : public testing::Test {
 protected:
  // Each fixture test gets a fresh asynchronous session. A null previous callback shows that no
  // callback was installed on it before.
  void SetUp() override {
    m_hSession =
        InternetOpenA("FrostmereTest", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    ASSERT_NE(m_hSession, nullptr);
    EXPECT_EQ(InternetSetStatusCallback(m_hSession, RecordStatus), nullptr);
  }
  // The null check covers tests that close the session themselves and then reset m_hSession.
  void TearDown() override {
    if (m_hSession) InternetCloseHandle(m_hSession);
  }

  // Every connection handle carries context 7. Only request handles carry the per-test contexts
  // that WaitForCompletion looks for.
  HINTERNET ConnectTo(unsigned short port) {
    return InternetConnectA(m_hSession, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 7);
  }

  HINTERNET m_hSession = nullptr;
};

// Mixes a name followed directly by its value with a "name: value" form, split by a bare LF. The
// server must still see both headers with clean values.
const char kHeaders[] = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";

TEST_F(WinInetTest, AsyncPostIsPendingThenCompletesOnTheWorkerWithTheRequestContext) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.IsListening());
  HINTERNET connect = ConnectTo(server.GetPort());
  ASSERT_NE(connect, nullptr);
  DWORD_PTR context = NextContext();
  // The fifth argument is the referrer, which the server must later record as the Referer header.
  HINTERNET request = HttpOpenRequestA(
      connect, "POST", "collect", nullptr, "Application", nullptr,
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES, context);
  ASSERT_NE(request, nullptr);
  std::string body = "v=1&t=event&ea=a%20b";
  // Clearing the error first proves that ERROR_IO_PENDING comes from this send.
  SetLastError(0);
  // A header length of -1 means the header string ends at its terminating null. An asynchronous
  // send returns FALSE with ERROR_IO_PENDING instead of TRUE.
  EXPECT_FALSE(HttpSendRequestA(request, kHeaders, (DWORD)-1, body.data(), (DWORD)body.size()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  // The caller's copy may go at once: the request keeps its own.
  body.assign(body.size(), 'x');

  TCompletion done;
  ASSERT_TRUE(WaitForCompletion(context, done));
  EXPECT_EQ(done.hInternet, request);
  EXPECT_EQ(done.dwStatus, (DWORD)INTERNET_STATUS_REQUEST_COMPLETE);
  EXPECT_EQ(done.dwResult, (DWORD_PTR)TRUE);
  EXPECT_EQ(done.dwError, 0u);
  // The completion has to come from a worker thread, not from inside the test thread's own call.
  EXPECT_NE(done.Thread, std::this_thread::get_id());
  EXPECT_TRUE(InternetCloseHandle(request));

  ASSERT_TRUE(server.WaitForRequests(1));
  TRecordedRequest got = server.GetRequests()[0];
  EXPECT_EQ(got.sMethod, "POST");
  EXPECT_EQ(got.sTarget, "/collect");
  // The expected body is the original text, which shows that overwriting the local string after
  // the send did not change what was sent.
  EXPECT_EQ(got.sBody, "v=1&t=event&ea=a%20b");
  EXPECT_EQ(got.Headers["content-type"], "text/plain; charset=UTF-8");
  EXPECT_EQ(got.Headers["accept-encoding"], "gzip, deflate");
  EXPECT_EQ(got.Headers["referer"], "Application");
  EXPECT_EQ(got.Headers["user-agent"], "FrostmereTest");
  // No Expect header may be added, and INTERNET_FLAG_NO_COOKIES must keep any Cookie header out.
  EXPECT_EQ(got.Headers.count("expect"), 0u);
  EXPECT_EQ(got.Headers.count("cookie"), 0u);
  InternetCloseHandle(connect);
}

TEST_F(WinInetTest, VerbsObjectsAndBodiesReachTheServerAsGiven) {
  // Each case pairs the arguments given to open and send with what the server should record. A
  // relative object gains a leading slash, a null verb becomes GET, and an empty but non-null body
  // still yields a body-less POST.
  struct TCase {
    const char *verb;
    const char *object;
    const char *body;
    const char *method;
    const char *target;
  } cases[] = {
      {"GET", "status", nullptr, "GET", "/status"}, {"HEAD", "/ping?x=1", nullptr, "HEAD", "/ping?x=1"},
      {"POST", "collect", "", "POST", "/collect"},  {nullptr, "a/b.txt", nullptr, "GET", "/a/b.txt"},
      {"PUT", "item", "data", "PUT", "/item"},
  };
  LoopbackHttpServer server;
  HINTERNET connect = ConnectTo(server.GetPort());
  ASSERT_NE(connect, nullptr);
  size_t expected = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.target);
    DWORD_PTR context = NextContext();
    HINTERNET request = HttpOpenRequestA(connect, c.verb, c.object, nullptr, nullptr, nullptr, 0, context);
    ASSERT_NE(request, nullptr);
    std::string body = c.body ? c.body : "";
    // Only a null c.body passes a null pointer. The "" case passes a valid pointer with length 0.
    EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, c.body ? body.data() : nullptr, (DWORD)body.size()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    TCompletion done;
    ASSERT_TRUE(WaitForCompletion(context, done));
    EXPECT_EQ(done.dwResult, (DWORD_PTR)TRUE);
    InternetCloseHandle(request);
    // expected grows by one for each case, so each wait covers exactly the new request, and back()
    // is that request.
    ASSERT_TRUE(server.WaitForRequests(++expected));
    TRecordedRequest got = server.GetRequests().back();
    EXPECT_EQ(got.sMethod, c.method);
    EXPECT_EQ(got.sTarget, c.target);
    EXPECT_EQ(got.sBody, body);
  }
  InternetCloseHandle(connect);
}

TEST_F(WinInetTest, FailedExchangesCompleteWithFalseAndTheError) {
  // plainServer has to live through the whole loop, because the second case connects to its port.
  LoopbackHttpServer plainServer;
  struct TCase {
    const char *name;
    unsigned short port;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"nothing listens", ClosedPort(), 0, ERROR_INTERNET_CANNOT_CONNECT},
      // A peer that does not speak TLS never passes for a secure one.
      {"plain server asked for HTTPS", plainServer.GetPort(), INTERNET_FLAG_SECURE,
       ERROR_INTERNET_SECURE_FAILURE},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    HINTERNET connect = ConnectTo(c.port);
    ASSERT_NE(connect, nullptr);
    DWORD_PTR context = NextContext();
    HINTERNET request = HttpOpenRequestA(connect, "GET", "x", nullptr, nullptr, nullptr, c.flags, context);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    TCompletion done;
    ASSERT_TRUE(WaitForCompletion(context, done));
    // A failure is reported only through the completion, with dwResult FALSE and dwError set,
    // while the send itself still returned pending.
    EXPECT_EQ(done.dwResult, (DWORD_PTR)FALSE);
    EXPECT_EQ(done.dwError, c.error);
    InternetCloseHandle(request);
    InternetCloseHandle(connect);
  }
}

TEST_F(WinInetTest, AClosedPendingRequestIsNeverReported) {
  // The server is built with false and told StartAnswering only after the close, so the held
  // request is still outstanding when its handle is closed.
  LoopbackHttpServer server(false);
  HINTERNET connect = ConnectTo(server.GetPort());
  DWORD_PTR heldContext = NextContext();
  HINTERNET held = HttpOpenRequestA(connect, "POST", "collect", nullptr, nullptr, nullptr, 0, heldContext);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(HttpSendRequestA(held, nullptr, 0, (void *)"a", 1));
  // Waiting until the server has recorded the request ensures the close hits an exchange already
  // in flight.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_TRUE(InternetCloseHandle(held));
  server.StartAnswering();

  // A later request completes only after the worker has seen the close.
  DWORD_PTR laterContext = NextContext();
  HINTERNET later = HttpOpenRequestA(connect, "GET", "later", nullptr, nullptr, nullptr, 0, laterContext);
  EXPECT_FALSE(HttpSendRequestA(later, nullptr, 0, nullptr, 0));
  TCompletion done;
  ASSERT_TRUE(WaitForCompletion(laterContext, done));
  EXPECT_EQ(done.dwResult, (DWORD_PTR)TRUE);
  // No record of any kind, not just a completion, may exist for the closed request's context.
  EXPECT_TRUE(CompletionsFor(heldContext).empty());
  InternetCloseHandle(later);
  InternetCloseHandle(connect);
}

TEST_F(WinInetTest, ClosingTheConnectionAndSessionLetsSentRequestsFinish) {
  LoopbackHttpServer server;
  HINTERNET connect = ConnectTo(server.GetPort());
  DWORD_PTR context = NextContext();
  HINTERNET request = HttpOpenRequestA(connect, "POST", "collect", nullptr, nullptr, nullptr, 0, context);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, (void *)"last", 4));
  // Both parent handles are closed while the request is pending. The request must still run to
  // completion and report through the callback.
  EXPECT_TRUE(InternetCloseHandle(connect));
  EXPECT_TRUE(InternetCloseHandle(m_hSession));
  // Cleared so that TearDown does not close the session a second time.
  m_hSession = nullptr;
  TCompletion done;
  ASSERT_TRUE(WaitForCompletion(context, done));
  EXPECT_EQ(done.dwResult, (DWORD_PTR)TRUE);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.GetRequests()[0].sBody, "last");
  EXPECT_TRUE(InternetCloseHandle(request));
}

TEST_F(WinInetTest, HandlesAreCheckedByKindAndState) {
  LoopbackHttpServer server;
  // Cleared so the ERROR_INVALID_HANDLE checked below comes from this call.
  SetLastError(0);
  EXPECT_EQ(InternetConnectA(nullptr, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // A live session handle passed where a connection is expected gives INCORRECT_HANDLE_TYPE rather
  // than INVALID_HANDLE.
  EXPECT_EQ(HttpOpenRequestA(m_hSession, "GET", "x", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  // A handle value the library never returned is refused with INTERNET_INVALID_STATUS_CALLBACK.
  EXPECT_EQ(InternetSetStatusCallback((HINTERNET)0x7, RecordStatus), INTERNET_INVALID_STATUS_CALLBACK);

  HINTERNET connect = ConnectTo(server.GetPort());
  DWORD_PTR context = NextContext();
  HINTERNET request = HttpOpenRequestA(connect, "GET", "x", nullptr, nullptr, nullptr, 0, context);
  // Sending on a connection handle is a type error. A second send on a request that is still
  // pending is a state error and must not reach the server.
  EXPECT_FALSE(HttpSendRequestA(connect, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  TCompletion done;
  ASSERT_TRUE(WaitForCompletion(context, done));
  EXPECT_TRUE(InternetCloseHandle(request));
  // Closing the same request handle twice makes the second close fail with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_TRUE(InternetCloseHandle(connect));
  // Exactly one request reached the server.
  ASSERT_TRUE(server.WaitForRequests(1));
  // The count is taken after waiting, so a stray second request from the refused sends would show
  // up here.
  EXPECT_EQ(server.GetRequestCount(), 1u);
}

TEST_F(WinInetTest, TextThatWouldChangeTheUrlOrHeadersIsRefused) {
  // Each host would change the URL or the headers: empty, a path, user info, a space, a CR LF, a
  // query or a fragment.
  const char *badHosts[] = {"", "evil.example/x", "user@host", "host name", "host\r\nX: 1", "a?b", "a#b"};
  for (const char *host : badHosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(InternetConnectA(m_hSession, host, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INVALID_URL);
  }
  EXPECT_EQ(InternetConnectA(m_hSession, nullptr, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0),
            nullptr);

  LoopbackHttpServer server;
  HINTERNET connect = ConnectTo(server.GetPort());
  // Objects with a space, a CR LF, a fragment or the DEL control character are refused when the
  // request is opened.
  const char *badObjects[] = {"a b", "a\r\nHost: x", "a#frag", "\x7f"};
  for (const char *object : badObjects) {
    EXPECT_EQ(HttpOpenRequestA(connect, "GET", object, nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  // A verb holding a space and a referrer holding an LF are refused in the same way.
  EXPECT_EQ(HttpOpenRequestA(connect, "GET x", "a", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(HttpOpenRequestA(connect, "GET", "a", nullptr, "r\nX: 1", nullptr, 0, 0), nullptr);

  // Headers are checked only at send time, so each request still opens and can be closed after its
  // send is refused.
  const char *badHeaders[] = {"X-A: 1\rX-B: 2", "no colon here", ": empty name"};
  for (const char *headers : badHeaders) {
    SCOPED_TRACE(headers);
    DWORD_PTR context = NextContext();
    HINTERNET request = HttpOpenRequestA(connect, "GET", "a", nullptr, nullptr, nullptr, 0, context);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(HttpSendRequestA(request, headers, (DWORD)-1, nullptr, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(InternetCloseHandle(request));
  }
  InternetCloseHandle(connect);
  // None of the refused calls may have put anything on the wire.
  EXPECT_EQ(server.GetRequestCount(), 0u);
}

TEST(WinInetSyncTest, ASynchronousSessionWaitsForTheOutcome) {
  LoopbackHttpServer server;
  // Without INTERNET_FLAG_ASYNC the send blocks until the exchange is over. The empty agent string
  // must lead to no User-Agent header at all.
  HINTERNET session = InternetOpenA("", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  HINTERNET connect =
      InternetConnectA(session, "127.0.0.1", server.GetPort(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connect, "POST", "collect", "HTTP/1.0", nullptr, nullptr, 0, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(HttpSendRequestA(request, nullptr, 0, (void *)"sync", 4));
  // The server had the request before the call returned.
  EXPECT_EQ(server.GetRequestCount(), 1u);
  EXPECT_EQ(server.GetRequests()[0].sBody, "sync");
  EXPECT_EQ(server.GetRequests()[0].Headers.count("user-agent"), 0u);
  InternetCloseHandle(request);

  HINTERNET refused =
      InternetConnectA(session, "127.0.0.1", ClosedPort(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET failing = HttpOpenRequestA(refused, "GET", "x", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(HttpSendRequestA(failing, nullptr, 0, nullptr, 0));
  // A synchronous failure is reported straight through GetLastError, with no completion callback
  // involved.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_CANNOT_CONNECT);
  InternetCloseHandle(failing);
  InternetCloseHandle(refused);
  InternetCloseHandle(connect);
  InternetCloseHandle(session);
}

}  // namespace
