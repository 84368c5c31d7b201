/*
 * Serves HTTP on an ephemeral loopback port from one background thread. The constructor binds and
 * listens, then starts Serve. Serve polls a wake pipe, the listening socket and every client, and
 * buffers each client's bytes for HandleReadable. HandleReadable splits out complete requests,
 * records them, and either answers at once or queues the socket in m_HeldSockets. Requests, flags
 * and counters are shared with the test thread under m_Mutex, and m_Changed signals each new
 * request. Writing 'a' to the pipe flushes the held sockets; any other byte ends Serve.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

LoopbackHttpServer::LoopbackHttpServer(bool answer) : m_bAnswer(answer) {
  // On any failure here m_iListenSocket stays -1 and no thread starts, so IsListening reports
  // false and the destructor skips the join.
  if (pipe(m_WakePipe) != 0) return;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    close(s);
    return;
  }
  m_iListenSocket = s;
  m_uPort = ntohs(address.sin_port);
  // The thread starts only after the socket and port are set, since Serve reads them.
  m_Thread = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  if (m_Thread.joinable()) {
    // Any byte other than 'a' makes Serve leave its loop.
    char stop = 'q';
    (void)!write(m_WakePipe[1], &stop, 1);
    m_Thread.join();
  }
  if (m_iListenSocket >= 0) close(m_iListenSocket);
  for (int fd : m_WakePipe)
    if (fd >= 0) close(fd);
}

void LoopbackHttpServer::Serve() {
  std::map<int, std::string> clients;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({m_WakePipe[0], POLLIN, 0});
    fds.push_back({m_iListenSocket, POLLIN, 0});
    for (auto &c : clients) fds.push_back({c.first, POLLIN, 0});
    // A failed poll, such as one interrupted by a signal, simply polls again.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char command = 0;
      // 'a' comes from StartAnswering; any other byte, or a failed read, ends the loop.
      if (read(m_WakePipe[0], &command, 1) == 1 && command == 'a') {
        std::vector<int> held;
        {
          std::lock_guard<std::mutex> lock(m_Mutex);
          // The list is taken out under the lock and answered outside it, because Answer locks
          // m_Mutex itself and the mutex is not recursive.
          held.swap(m_HeldSockets);
        }
        for (int socket : held)
          if (clients.count(socket)) Answer(socket);
        // Readable clients skipped in this round are reported again by the next poll.
        continue;
      }
      break;
    }
    if (fds[1].revents & POLLIN) {
      int client = accept(m_iListenSocket, nullptr, nullptr);
      if (client >= 0) {
        // Creates the client's empty receive buffer.
        clients[client];
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_uConnections;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int socket = fds[i].fd;
      char chunk[4096];
      ssize_t got = read(socket, chunk, sizeof(chunk));
      if (got <= 0) {
        close(socket);
        clients.erase(socket);
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Dropping the socket from the held list keeps a later StartAnswering from writing to a
        // closed descriptor.
        m_HeldSockets.erase(std::remove(m_HeldSockets.begin(), m_HeldSockets.end(), socket),
                            m_HeldSockets.end());
        continue;
      }
      clients[socket].append(chunk, (size_t)got);
      HandleReadable(socket, clients[socket]);
    }
  }
  for (auto &c : clients) close(c.first);
}

// Takes every complete request out of the buffer.
void LoopbackHttpServer::HandleReadable(int socket, std::string &buffer) {
  if (!buffer.empty() && buffer[0] == '\x16') {
    // A TLS handshake: this server speaks plain HTTP only.
    static const char kRefusal[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    (void)!write(socket, kRefusal, sizeof(kRefusal) - 1);
    // Closing the write side lets the client read the refusal and then end of stream.
    shutdown(socket, SHUT_WR);
    buffer.clear();
    return;
  }
  for (;;) {
    // Each pass removes one request. It returns while the header or body is still incomplete,
    // leaving the bytes for the next read.
    size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) return;
    TRecordedRequest request;
    std::string head = buffer.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    // For "POST /collect HTTP/1.1", sp1 is 4 and sp2 is 13, so the target is substr(5, 8), which
    // is "/collect".
    size_t sp2 = requestLine.find(' ', sp1 + 1);
    request.sMethod = requestLine.substr(0, sp1);
    request.sTarget = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Lower-casing lets the lookup below find Content-Length in any case; a repeated header
        // keeps its last value.
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        size_t value = line.find_first_not_of(' ', colon + 1);
        request.Headers[name] = value == std::string::npos ? "" : line.substr(value);
      }
      pos = next + 2;
    }
    size_t bodyLength = 0;
    auto it = request.Headers.find("content-length");
    if (it != request.Headers.end()) bodyLength = std::stoul(it->second);
    // E.g. a blank line at 40 and Content-Length 8 need 52 buffered bytes before the request is
    // taken.
    if (buffer.size() < end + 4 + bodyLength) return;
    request.sBody = buffer.substr(end + 4, bodyLength);
    buffer.erase(0, end + 4 + bodyLength);
    bool answer;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Requests.push_back(request);
      answer = m_bAnswer;
      // A connection with two held requests is queued twice and so later gets two responses.
      if (!answer) m_HeldSockets.push_back(socket);
    }
    m_Changed.notify_all();
    if (answer) Answer(socket);
  }
}

void LoopbackHttpServer::Answer(int socket) {
  static const char kResponse[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/plain\r\n\r\n";
  (void)!write(socket, kResponse, sizeof(kResponse) - 1);
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bAnswered = true;
}

bool LoopbackHttpServer::WaitForRequests(size_t count, double seconds) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  // The predicate guards against spurious wakeups; the call returns false if the count is not
  // reached in time.
  return m_Changed.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return m_Requests.size() >= count; });
}

std::vector<TRecordedRequest> LoopbackHttpServer::GetRequests() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Returns a copy, so the caller needs no lock.
  return m_Requests;
}

size_t LoopbackHttpServer::GetRequestCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Requests.size();
}

void LoopbackHttpServer::StartAnswering() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Setting the flag first means requests parsed after this point are answered directly, while
    // the 'a' written below flushes the ones already held.
    m_bAnswer = true;
  }
  char command = 'a';
  (void)!write(m_WakePipe[1], &command, 1);
}

bool LoopbackHttpServer::HasAnswered() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_bAnswered;
}

size_t LoopbackHttpServer::GetConnectionCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_uConnections;
}
