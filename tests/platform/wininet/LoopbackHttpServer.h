#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests: it records every
// request and answers "200 OK" with an empty body, or holds every request
// unanswered until told to answer.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TRecordedRequest {
  std::string sMethod;
  std::string sTarget;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string sBody;
};

class LoopbackHttpServer {
 public:
  // `answer` false: requests are read and recorded but not answered until
  // StartAnswering.
  explicit LoopbackHttpServer(bool answer = true);
  ~LoopbackHttpServer();

  unsigned short GetPort() const { return m_uPort; }
  bool IsListening() const { return m_iListenSocket >= 0; }

  // Waits (up to `seconds`) until at least `count` requests were recorded.
  bool WaitForRequests(size_t count, double seconds = 10.0);
  std::vector<TRecordedRequest> GetRequests();
  size_t GetRequestCount();
  // Answers the held requests and every later one.
  void StartAnswering();
  bool HasAnswered();
  // Connections accepted so far.
  size_t GetConnectionCount();

 private:
  void Serve();
  void HandleReadable(int socket, std::string &buffer);
  void Answer(int socket);

  int m_iListenSocket = -1;
  int m_WakePipe[2] = {-1, -1};
  unsigned short m_uPort = 0;
  std::thread m_Thread;

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<TRecordedRequest> m_Requests;
  bool m_bAnswer;
  bool m_bAnswered = false;
  size_t m_uConnections = 0;
  std::vector<int> m_HeldSockets;  // one entry per unanswered request
};
