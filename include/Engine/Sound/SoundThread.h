#pragma once
// The worker-thread wrapper of the streaming back-ends. The thread is created
// parked; it parks itself (Suspend) when idle and is woken by Resume. A
// Resume that comes before the Suspend is kept, so a wake-up is never lost.
// The thread ends only through RequestStop and a join, never by being killed.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class CThreadT {
 public:
  CThreadT() = default;
  CThreadT(const CThreadT &) = delete;
  CThreadT &operator=(const CThreadT &) = delete;
  virtual ~CThreadT() { StopThread(); }

  // Called by the thread itself: waits for a Resume (or a stop request).
  void Suspend() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Wake.wait(lock, [this] { return m_bWakePending || m_bStopRequested; });
    m_bWakePending = false;
  }
  // Wakes the thread, or lets its next Suspend return at once.
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_bWakePending = true;
    }
    m_Wake.notify_all();
  }
  // Sleeps on the thread, returning early when a stop is requested.
  void WaitFor(DWORD dwMilliseconds) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Wake.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), [this] { return m_bStopRequested; });
  }
  bool StopRequested() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bStopRequested;
  }
  // Asks the thread to end and waits for it. Owners call it first in their
  // destructor, while the members the thread uses are still alive.
  void StopThread() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_bStopRequested = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
  }
  bool IsThreadRunning() const { return m_Thread.joinable(); }

 protected:
  std::thread m_Thread;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_bWakePending = false;
  bool m_bStopRequested = false;
};

// T provides `DWORD Run()`, which runs on the thread after the first Resume.
template <class T>
class CThreadImpl : public CThreadT {
 public:
  CThreadImpl() {
    m_Thread = std::thread([this] {
      Suspend();
      if (!StopRequested()) m_dwExitCode = static_cast<T *>(this)->Run();
    });
  }
  DWORD GetExitCode() const { return m_dwExitCode; }

 private:
  DWORD m_dwExitCode = 0;
};
