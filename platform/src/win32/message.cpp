// Message queues (one per thread), sent and posted messages, timers and the
// default window procedure.
#include "user_internal.h"

#include <platform/window.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>

namespace user {

namespace {

constexpr size_t kMaxPosted = 10000;  // the posted-message quota of a queue
constexpr DWORD kErrorNotEnoughQuota = 1816;

// A posted message. An input message also carries the key state recorded with its event, and that
// state is applied only when the message is removed from the queue.
struct QueuedMessage {
  MSG msg = {};
  bool fromInput = false;
  InputState input;
};

// One synchronous message sent to another thread. Sender and receiver share it through a
// shared_ptr, so the receiver can store done and result after the sender has given up.
// ForgetWindowLocked also sets done when the target window goes away.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool done = false;
  LRESULT result = 0;
};

// Per-thread queue, created on first use through map operator[]. Quit is a flag rather than a
// queued entry, so WM_QUIT comes out only after every matching posted message, and it comes out at
// most once per PostQuitMessage.
struct ThreadQueue {
  std::deque<QueuedMessage> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
};

// The timer is rescheduled in place rather than queuing a WM_TIMER, so a timer never has more than
// one pending tick. Due is an absolute steady-clock time in milliseconds. The thread field ties
// the timer to the thread that created it.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  DWORD thread;
  uint64_t due;
};

// Every field is guarded by StateMutex, and cv is waited on with that same mutex held. Waiters in
// GetMessageA and SendToOtherThread compare or poll the state after each notify.
struct Queues {
  std::map<DWORD, ThreadQueue> threads;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 0x7F00;
  uint64_t changes = 0;  // bumped on every post, so waiters never miss one
  std::condition_variable cv;
};

// A function-local static, so it is constructed on first use whatever order the translation units
// initialize in.
Queues &Q() {
  static Queues queues;
  return queues;
}

// Uses the steady clock, so changes to the wall clock never move a timer's due time.
uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Callers hold StateMutex. GetMessageA waits until changes differs from the value Retrieve saw, so
// a post made after Retrieve drops the lock still ends the wait.
void Changed() {
  Q().changes++;
  Q().cv.notify_all();
}

// The time and cursor position are taken when the message is built. A posted message therefore
// reports when it was posted, not when it was read.
MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m = {};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  m.pt = LastCursorPos();
  return m;
}

// Caller holds StateMutex. Once kMaxPosted messages are waiting, the push is refused and the queue
// is left unchanged.
bool PushLocked(DWORD thread, const QueuedMessage &qm) {
  ThreadQueue &q = Q().threads[thread];
  if (q.posted.size() >= kMaxPosted) {
    SetLastError(kErrorNotEnoughQuota);
    return false;
  }
  q.posted.push_back(qm);
  Changed();
  return true;
}

// A 0,0 range means every message. Otherwise both bounds are inclusive, so min == max == WM_TIMER
// selects timers alone, and min > max selects nothing.
bool InRange(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// A filter of -1 takes only thread messages, which have a null hwnd. A window filter takes
// messages for that window or any hwnd for which IsChildOfLocked(filter, hwnd) holds. A null
// filter takes everything.
bool Matches(const MSG &m, HWND filter, UINT min, UINT max) {
  if (!InRange(m.message, min, max)) return false;
  if (filter == reinterpret_cast<HWND>(LONG_PTR(-1))) return m.hwnd == nullptr;
  if (filter) return m.hwnd == filter || IsChildOfLocked(filter, m.hwnd);
  return true;
}

bool IsMouseMessage(UINT message) { return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST; }

// Takes the next message for the calling thread; `seen` receives the change
// counter under the same lock.
bool Retrieve(MSG &out, HWND filter, UINT min, UINT max, bool remove, bool &setCursor, uint64_t &seen) {
  std::lock_guard<std::mutex> lock(StateMutex());
  // The counter is read under the same lock as the scan. Any post after this snapshot therefore
  // changes it and wakes GetMessageA.
  seen = Q().changes;
  DWORD tid = GetCurrentThreadId();
  ThreadQueue &q = Q().threads[tid];
  // The first matching posted message wins, in FIFO order. Earlier messages that do not match stay
  // where they are.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(it->msg, filter, min, max)) continue;
    out = it->msg;
    // Only a removed mouse input message aimed at a window asks for WM_SETCURSOR. AfterRetrieve
    // sends it after the lock is released.
    setCursor = remove && it->fromInput && IsMouseMessage(out.message) && out.hwnd;
    if (remove) {
      // Applying the recorded key state only on removal means a PM_NOREMOVE peek never changes
      // what the key-state queries report.
      if (it->fromInput) ApplyKeyState(it->input, true);
      q.posted.erase(it);
    }
    return true;
  }
  // The quit flag is reported only when no posted message matched, the filter is null or -1, and
  // the range includes WM_QUIT. Removing it clears the flag, so the next GetMessageA blocks again.
  if (q.quit && (filter == nullptr || filter == reinterpret_cast<HWND>(LONG_PTR(-1))) &&
      InRange(WM_QUIT, min, max)) {
    out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
    if (remove) q.quit = false;
    setCursor = false;
    return true;
  }
  // Among this thread's due timers that pass the filter, the earliest due wins. With timers due at
  // 90 and 100 and now at 120, the one due at 90 is returned.
  uint64_t now = NowMs();
  Timer *best = nullptr;
  for (Timer &t : Q().timers) {
    if (t.thread != tid || t.due > now) continue;
    MSG m = {};
    m.hwnd = t.hwnd;
    m.message = WM_TIMER;
    if (!Matches(m, filter, min, max)) continue;
    if (!best || t.due < best->due) best = &t;
  }
  if (best) {
    // lParam carries the callback, which DispatchMessageA checks against the live timer list. On
    // removal the timer is rescheduled from now, not from its old due time, so a late timer does
    // not fire repeatedly to catch up: due 100, elapse 50, read at 180 gives a next due of 230.
    out = MakeMsg(best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc));
    if (remove) best->due = now + best->elapse;
    setCursor = false;
    return true;
  }
  return false;
}

// Milliseconds until the calling thread's next timer is due (capped).
int MsUntilNextTimer(int cap) {
  // Overdue timers give 0, and timers of other threads are ignored. With a cap of 500 and one
  // timer due in 120 ms, the result is 120.
  std::lock_guard<std::mutex> lock(StateMutex());
  uint64_t now = NowMs();
  DWORD tid = GetCurrentThreadId();
  int wait = cap;
  for (const Timer &t : Q().timers)
    if (t.thread == tid) wait = std::min<int64_t>(wait, t.due > now ? int64_t(t.due - now) : 0);
  return wait;
}

// Delivers messages other threads sent to this thread's windows.
void ProcessSentMessages() {
  // Sent messages are taken one at a time, and the lock is released around the window procedure,
  // because the procedure may send, post or look up windows and std::mutex is not recursive.
  DWORD tid = GetCurrentThreadId();
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard<std::mutex> lock(StateMutex());
      auto &sent = Q().threads[tid].sent;
      if (sent.empty()) return;
      s = sent.front();
      sent.pop_front();
    }
    LRESULT result = CallProcedure(s->hwnd, s->message, s->wParam, s->lParam);
    // Storing the result under the lock and calling Changed wakes the sender waiting in
    // SendToOtherThread.
    std::lock_guard<std::mutex> lock(StateMutex());
    s->done = true;
    s->result = result;
    Changed();
  }
}

void AfterRetrieve(const MSG &msg, bool setCursor) {
  // Runs without the lock because SendMessageA takes StateMutex. The lParam packs HTCLIENT in its
  // low word and the mouse message in its high word.
  if (setCursor)
    SendMessageA(msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg.hwnd),
                 MAKELPARAM(HTCLIENT, msg.message));
}

// Sends to a window of another thread; waits up to `timeoutMs` (negative:
// for ever) while answering messages sent to this thread.
bool SendToOtherThread(DWORD thread, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, int timeoutMs,
                       bool answerOthers, LRESULT &result) {
  auto s = std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam});
  // A negative timeout gives a deadline of UINT64_MAX, which NowMs never reaches.
  uint64_t deadline = timeoutMs < 0 ? UINT64_MAX : NowMs() + uint64_t(timeoutMs);
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    Q().threads[thread].sent.push_back(s);
    Changed();
  }
  for (;;) {
    // Answering this thread's own incoming messages on every pass keeps two threads that send to
    // each other from waiting forever. SMTO_BLOCK turns this off.
    if (answerOthers) ProcessSentMessages();
    std::unique_lock<std::mutex> lock(StateMutex());
    if (s->done) {
      result = s->result;
      return true;
    }
    // A target window that has been destroyed counts as success with result 0.
    if (!FindWindowLocked(hwnd)) {
      result = 0;
      return true;
    }
    uint64_t now = NowMs();
    if (now >= deadline) {
      auto &sent = Q().threads[thread].sent;
      // On timeout the entry is removed, so a receiver that has not reached it never runs it. If
      // the receiver has already popped it, the erase finds nothing, and the procedure still runs
      // with its result dropped.
      sent.erase(std::remove(sent.begin(), sent.end(), s), sent.end());
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    // The wait is at most 20 ms, so the deadline and the window's existence are rechecked even
    // without a notify.
    Q().cv.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(20, deadline - now)));
  }
}

std::vector<HWND> TopLevelHandles() {
  // Handles are copied under the lock so the broadcast loops can send to each window without
  // holding it.
  std::lock_guard<std::mutex> lock(StateMutex());
  std::vector<HWND> out;
  for (auto &w : TopLevelWindowsLocked()) out.push_back(w->handle);
  return out;
}

// Characters of a US keyboard for a key and the current modifier state.
int CharForKey(int vk, bool shift, bool caps, bool ctrl) {
  // Ctrl with a letter gives a control code from 1 to 26, so Ctrl+C gives 3. Shift and Caps Lock
  // cancel each other: Shift with Caps Lock on gives lower case.
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return vk - 'A' + 1;
    return (shift != caps) ? vk : vk - 'A' + 'a';
  }
  // With Ctrl down, only Return, Backspace and Escape give a character. Every other key gives
  // none.
  if (ctrl) {
    if (vk == VK_RETURN) return '\n';
    if (vk == VK_BACK) return 0x7F;
    if (vk == VK_ESCAPE) return 0x1B;
    return 0;
  }
  // Shifted digits follow the US top row, so Shift+'2' gives '@'. Numpad digits below ignore
  // Shift.
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE:
      return ' ';
    case VK_RETURN:
      return '\r';
    case VK_ESCAPE:
      return 0x1B;
    case VK_BACK:
      return 0x08;
    case VK_TAB:
      return '\t';
    case VK_MULTIPLY:
      return '*';
    case VK_ADD:
      return '+';
    case VK_SUBTRACT:
      return '-';
    case VK_DECIMAL:
      return '.';
    case VK_DIVIDE:
      return '/';
    case VK_OEM_1:
      return shift ? ':' : ';';
    case VK_OEM_PLUS:
      return shift ? '+' : '=';
    case VK_OEM_COMMA:
      return shift ? '<' : ',';
    case VK_OEM_MINUS:
      return shift ? '_' : '-';
    case VK_OEM_PERIOD:
      return shift ? '>' : '.';
    case VK_OEM_2:
      return shift ? '?' : '/';
    case VK_OEM_3:
      return shift ? '~' : '`';
    case VK_OEM_4:
      return shift ? '{' : '[';
    case VK_OEM_5:
      return shift ? '|' : '\\';
    case VK_OEM_6:
      return shift ? '}' : ']';
    case VK_OEM_7:
      return shift ? '"' : '\'';
  }
  // Zero means no character, and TranslateMessage then posts nothing.
  return 0;
}

}  // namespace

// One mutex guards the queues, the timers and the window lookups named ...Locked, which are only
// called with it held. Because it is not recursive, every window procedure and callback is called
// after it is released.
std::mutex &StateMutex() {
  static std::mutex mutex;
  return mutex;
}

// The event is dropped for an unknown window or one being destroyed. A quota refusal from
// PushLocked is not reported to the caller.
void PostInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const InputState &input) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hwnd);
  if (!w || w->destroying) return;
  QueuedMessage qm;
  qm.msg = MakeMsg(hwnd, message, wParam, lParam);
  qm.fromInput = true;
  qm.input = input;
  PushLocked(w->thread, qm);
}

// Caller holds StateMutex. The window's posted messages and timers are removed. Pending sent
// messages are marked done before being removed, so their senders return with result 0. Changed
// wakes all waiters.
void ForgetWindowLocked(HWND hwnd) {
  for (auto &[tid, q] : Q().threads) {
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [&](const QueuedMessage &m) { return m.msg.hwnd == hwnd; }),
                   q.posted.end());
    for (auto &s : q.sent)
      if (s->hwnd == hwnd) s->done = true;
    q.sent.erase(std::remove_if(q.sent.begin(), q.sent.end(), [&](auto &s) { return s->hwnd == hwnd; }),
                 q.sent.end());
  }
  auto &t = Q().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer &x) { return x.hwnd == hwnd; }), t.end());
  Changed();
}

// The procedure is copied under the lock and called without it, so it can re-enter these
// functions. An unknown window or a null procedure gives 0.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

}  // namespace user

using namespace user;

// A broadcast posts to the thread of each top-level window, ignores quota refusals and returns
// TRUE. A null hWnd posts a thread message to the calling thread. None of these are marked as
// input.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(StateMutex());
  QueuedMessage qm;
  if (hWnd == HWND_BROADCAST) {
    for (auto &w : TopLevelWindowsLocked()) {
      qm.msg = MakeMsg(w->handle, Msg, wParam, lParam);
      PushLocked(w->thread, qm);
    }
    return TRUE;
  }
  if (!hWnd) {
    qm.msg = MakeMsg(nullptr, Msg, wParam, lParam);
    return PushLocked(GetCurrentThreadId(), qm) ? TRUE : FALSE;
  }
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  qm.msg = MakeMsg(hWnd, Msg, wParam, lParam);
  return PushLocked(w->thread, qm) ? TRUE : FALSE;
}

// Sets the flag without queuing anything. Repeated calls only replace the exit code, so one
// WM_QUIT is delivered.
void PostQuitMessage(int nExitCode) {
  std::lock_guard<std::mutex> lock(StateMutex());
  ThreadQueue &q = Q().threads[GetCurrentThreadId()];
  q.quit = true;
  q.quitCode = nExitCode;
  Changed();
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Display events are pumped into the queues first, and sent messages are answered next, so both
  // are visible to this single retrieval. Only the PM_REMOVE bit of wRemoveMsg is read.
  PumpDisplayEvents();
  ProcessSentMessages();
  bool setCursor = false;
  uint64_t seen;
  if (!Retrieve(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, setCursor, seen))
    return FALSE;
  AfterRetrieve(*lpMsg, setCursor);
  return TRUE;
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Returns -1 on a null MSG, as distinct from FALSE, which means WM_QUIT.
    return -1;
  }
  for (;;) {
    PumpDisplayEvents();
    ProcessSentMessages();
    bool setCursor = false;
    uint64_t seen;
    if (Retrieve(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, setCursor, seen)) {
      AfterRetrieve(*lpMsg, setCursor);
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    if (PlatformHasDisplay() && IsDisplayThread()) {
      // Display events cannot wake a condition variable: poll in short steps.
      WaitDisplayEvents(MsUntilNextTimer(10));
    } else {
      // Waits until the next timer is due, at most 500 ms. The predicate compares the counter with
      // seen from Retrieve, so a post that happened in between returns at once.
      int wait = MsUntilNextTimer(500);
      std::unique_lock<std::mutex> lock(StateMutex());
      Q().cv.wait_for(lock, std::chrono::milliseconds(wait), [&] { return Q().changes != seen; });
    }
  }
}

BOOL TranslateMessage(const MSG *lpMsg) {
  if (!lpMsg) return FALSE;
  UINT m = lpMsg->message;
  // Only key-down messages produce characters. A key-up is accepted with TRUE but posts nothing.
  if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
  // Shift and Ctrl test the high, down bit of the key-state byte, and Caps Lock tests the low,
  // toggled bit. Ctrl counts only for WM_KEYDOWN, so WM_SYSKEYDOWN translates as if Ctrl were up.
  int vk = static_cast<int>(lpMsg->wParam & 0xFF);
  bool shift = (KeyStateByte(VK_SHIFT) & 0x80) != 0;
  bool caps = (KeyStateByte(VK_CAPITAL) & 0x01) != 0;
  bool ctrl = (KeyStateByte(VK_CONTROL) & 0x80) != 0 && m == WM_KEYDOWN;
  int ch = CharForKey(vk, shift, caps, ctrl);
  if (!ch) return TRUE;
  std::lock_guard<std::mutex> lock(StateMutex());
  QueuedMessage qm;
  // The key message's lParam is copied to the character message.
  qm.msg =
      MakeMsg(lpMsg->hwnd, m == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(ch), lpMsg->lParam);
  // The character is the next message the thread reads.
  Q().threads[GetCurrentThreadId()].posted.push_front(qm);
  Changed();
  return TRUE;
}

LRESULT DispatchMessageA(const MSG *lpMsg) {
  if (!lpMsg) return 0;
  // A WM_TIMER with a nonzero lParam goes only to the timer callback and never to the window
  // procedure. The callback receives the tick count as its fourth argument.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    // Only a callback of a live timer of this thread is called: a posted
    // WM_TIMER cannot name an arbitrary function.
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> lock(StateMutex());
      DWORD tid = GetCurrentThreadId();
      for (const Timer &t : Q().timers)
        if (t.thread == tid && t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam &&
            reinterpret_cast<LPARAM>(t.proc) == lpMsg->lParam)
          proc = t.proc;
    }
    if (proc) proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  // Thread messages, which have a null hwnd, are not dispatched anywhere.
  if (!lpMsg->hwnd) return 0;
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(lpMsg->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window owned by another thread is refused with ERROR_ACCESS_DENIED, so a procedure only
    // runs on its own thread.
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    proc = w->proc;
  }
  return proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A broadcast discards every result and returns 0.
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : TopLevelHandles()) SendMessageA(h, Msg, wParam, lParam);
    return 0;
  }
  DWORD thread;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    thread = w->thread;
  }
  // On the owning thread the procedure is called directly. Otherwise this call waits with no
  // timeout while answering messages sent to this thread.
  if (thread == GetCurrentThreadId()) return CallProcedure(hWnd, Msg, wParam, lParam);
  LRESULT result = 0;
  SendToOtherThread(thread, hWnd, Msg, wParam, lParam, -1, true, result);
  return result;
}

LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult) {
  // Returns 1 on success and 0 for an unknown window or a timeout. The procedure's result reaches
  // the caller only through lpdwResult.
  if (lpdwResult) *lpdwResult = 0;
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : TopLevelHandles()) SendMessageTimeoutA(h, Msg, wParam, lParam, fuFlags, uTimeout, nullptr);
    return 1;
  }
  DWORD thread;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    thread = w->thread;
  }
  LRESULT result = 0;
  if (thread == GetCurrentThreadId()) {
    result = CallProcedure(hWnd, Msg, wParam, lParam);
  } else if (!SendToOtherThread(thread, hWnd, Msg, wParam, lParam,
                                static_cast<int>(std::min(uTimeout, 0x7FFFFFFFu)), !(fuFlags & SMTO_BLOCK),
                                result)) {
    return 0;
  }
  if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(result);
  return 1;
}

BOOL SendNotifyMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : TopLevelHandles()) SendNotifyMessageA(h, Msg, wParam, lParam);
    return TRUE;
  }
  DWORD thread;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    thread = w->thread;
    // For another thread the message is queued and the call returns at once. No one reads its
    // result.
    if (thread != GetCurrentThreadId()) {
      Q().threads[thread].sent.push_back(
          std::make_shared<SentMessage>(SentMessage{hWnd, Msg, wParam, lParam}));
      Changed();
      return TRUE;
    }
  }
  CallProcedure(hWnd, Msg, wParam, lParam);
  return TRUE;
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    // WM_NCCREATE returns TRUE so that window creation goes ahead.
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of an SC_ code are masked off before the comparison.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessageA(hWnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(hWnd, SW_MINIMIZE);
          break;
        case SC_MAXIMIZE:
          ShowWindow(hWnd, SW_SHOWMAXIMIZED);
          break;
        case SC_RESTORE:
          ShowWindow(hWnd, SW_RESTORE);
          break;
        default:
          break;  // no screen saver to start, no monitor to power off
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam is the context code, set when Alt is held, so only Alt+F4 closes the
      // window.
      if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    // A child first asks its parent, and a parent that returns TRUE decides the cursor. Otherwise
    // the class cursor is set only over the client area, and FALSE is returned either way.
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      {
        std::lock_guard<std::mutex> lock(StateMutex());
        auto w = FindWindowLocked(hWnd);
        if (w && (w->style & WS_CHILD)) parent = w->parent;
      }
      if (parent && SendMessageA(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (LOWORD(lParam) == HTCLIENT) {
        if (HCURSOR cursor = ClassCursorOrNull(hWnd)) SetCursor(cursor);
      }
      return FALSE;
    }
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_ERASEBKGND:
      // Reports the background as erased only when the class has a background brush.
      return GetClassLongPtrA(hWnd, GCLP_HBRBACKGROUND) != 0;
    case WM_WINDOWPOSCHANGED:
      if (lParam) SendMoveAndSize(hWnd, *reinterpret_cast<const WINDOWPOS *>(lParam));
      return 0;
    case WM_SETICON:
    case WM_GETICON: {
      std::lock_guard<std::mutex> lock(StateMutex());
      auto w = FindWindowLocked(hWnd);
      if (!w) return 0;
      // ICON_BIG selects the big slot and any other wParam the small one. Both messages return the
      // previous icon.
      HICON &slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
      HICON old = slot;
      if (Msg == WM_SETICON) slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_SETTEXT:
      return SetWindowTextA(hWnd, reinterpret_cast<LPCSTR>(lParam));
    case WM_GETTEXT:
      return GetWindowTextA(hWnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthA(hWnd);
    case WM_QUERYENDSESSION:
    case WM_POWERBROADCAST:
      return TRUE;
    default:
      return 0;
  }
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  DWORD tid = GetCurrentThreadId();
  // The interval is clamped to the USER_TIMER bounds before it is used.
  uElapse = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> lock(StateMutex());
  if (hWnd) {
    auto w = FindWindowLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->thread != tid) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  uint64_t due = NowMs() + uElapse;
  // A timer with the same window and id is updated in place: new interval and callback, due
  // counted from now. For windowless timers it must also belong to this thread.
  for (Timer &t : Q().timers) {
    if (t.hwnd == hWnd && t.id == nIDEvent && (hWnd || t.thread == tid)) {
      t.elapse = uElapse;
      t.proc = lpTimerFunc;
      t.due = due;
      Changed();
      // A window timer with id 0 still reports 1, so success is always nonzero.
      return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
    }
  }
  UINT_PTR id = nIDEvent;
  // Windowless timers ignore nIDEvent for new timers and draw ids from nextTimerId. The counter
  // wraps back to its starting value instead of 0, and the loop skips 0 and any id held by another
  // windowless timer.
  if (!hWnd) {
    auto used = [&](UINT_PTR v) {
      return std::any_of(Q().timers.begin(), Q().timers.end(),
                         [&](const Timer &t) { return !t.hwnd && t.id == v; });
    };
    do {
      id = Q().nextTimerId++;
      if (Q().nextTimerId == 0) Q().nextTimerId = 0x7F00;
    } while (id == 0 || used(id));
  }
  Q().timers.push_back(Timer{hWnd, id, uElapse, lpTimerFunc, tid, due});
  Changed();
  return hWnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  DWORD tid = GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(StateMutex());
  auto &timers = Q().timers;
  // Matches by the same rule as SetTimer. An unknown timer fails with ERROR_INVALID_PARAMETER.
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer &t) {
    return t.hwnd == hWnd && t.id == uIDEvent && (hWnd || t.thread == tid);
  });
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timers.erase(it);
  return TRUE;
}
