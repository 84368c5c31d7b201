// The message queue: posting, peeking, dispatching, quitting, sending
// between threads, timers and character translation, without a display.
#include <gtest/gtest.h>

#include "UserTestSupport.h"

#include <atomic>
#include <thread>

namespace {

// Removes and dispatches each queued message, optionally only those for one window, and returns
// their ids in arrival order. It stops at WM_QUIT without dispatching it. TranslateMessage runs on
// each message, so a generated WM_CHAR shows up in the list right after its key. The tests post,
// send and time messages to popup windows from MakeTestWindow, whose procedure records each
// delivered message in Recorded() and lets g_testHandler supply a result. PumpUntil gives the
// tests a GetMessage loop, and the cross-thread tests peek in a loop because a send from another
// thread completes only while the owning thread pulls messages.
std::vector<UINT> DrainAndDispatch(HWND filter = nullptr) {
  std::vector<UINT> seen;
  MSG msg;
  while (PeekMessageA(&msg, filter, 0, 0, PM_REMOVE)) {
    seen.push_back(msg.message);
    if (msg.message == WM_QUIT) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return seen;
}

// Pumps with GetMessage until `done` or a generous number of messages.
template <class Pred>
bool PumpUntil(Pred done) {
  MSG msg;
  // The loop is capped at 2000 messages so a predicate that never comes true still ends.
  // GetMessageA at 0 (quit) or -1 (error) stops it early.
  for (int i = 0; i < 2000 && !done(); ++i) {
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) return done();
    DispatchMessageA(&msg);
  }
  return done();
}

using MessageQueueTest = WindowTest;

TEST_F(MessageQueueTest, PostedMessagesComeInOrderAndQuitComesAfterThem) {
  HWND w = MakeTestWindow(WS_POPUP);
  ASSERT_NE(w, nullptr);
  Recorded().clear();
  ASSERT_TRUE(PostMessageA(w, WM_USER + 1, 11, 0));
  ASSERT_TRUE(PostMessageA(w, WM_USER + 2, 22, 0));
  // WM_QUIT is posted between the second and third messages, yet it comes after the third, once
  // the queue holds nothing else.
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageA(w, WM_USER + 3, 33, 0));

  MSG msg;
  std::vector<UINT> order;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    if (msg.message == WM_QUIT) {
      EXPECT_EQ(msg.wParam, 7u);
      EXPECT_EQ(msg.hwnd, nullptr);
      break;
    }
    EXPECT_EQ(msg.hwnd, w);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_QUIT}));
  ASSERT_EQ(Recorded().size(), 3u);
  EXPECT_EQ(Recorded()[2].wParam, 33u);
  // WM_QUIT is delivered only once.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT is delivered once";
}

TEST_F(MessageQueueTest, GetMessageReturnsFalseForQuitWithItsExitCode) {
  HWND w = MakeTestWindow(WS_POPUP);
  PostMessageA(w, WM_USER, 0, 0);
  PostQuitMessage(3);
  MSG msg;
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, UINT(WM_USER));
  // GetMessageA returns FALSE for WM_QUIT and puts the PostQuitMessage code, 3, in wParam.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, UINT(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageQueueTest, PeekFiltersByRangeAndWindowAndCanLeaveTheMessage) {
  HWND a = MakeTestWindow(WS_POPUP);
  HWND b = MakeTestWindow(WS_POPUP);
  PostMessageA(a, WM_USER + 1, 0, 0);
  PostMessageA(a, WM_APP + 1, 0, 0);
  PostMessageA(b, WM_USER + 2, 0, 0);
  MSG msg;
  // The range filter finds WM_APP+1 even though WM_USER+1 was posted before it.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP + 10, PM_NOREMOVE));
  EXPECT_EQ(msg.message, UINT(WM_APP + 1));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP + 10, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_APP + 1)) << "PM_NOREMOVE left it in place";
  ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_USER + 2));
  EXPECT_EQ(msg.hwnd, b);
  PostQuitMessage(0);
  EXPECT_FALSE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE)) << "a window filter never yields WM_QUIT";
  // What remains is a's WM_USER+1, followed by the quit that the window filter held back.
  EXPECT_EQ(DrainAndDispatch(), (std::vector<UINT>{WM_USER + 1, WM_QUIT}));
}

TEST_F(MessageQueueTest, MessagesOfADestroyedWindowAreDroppedAndPostsToItFail) {
  HWND w = MakeTestWindow(WS_POPUP);
  PostMessageA(w, WM_USER, 0, 0);
  ASSERT_TRUE(DestroyWindow(w));
  MSG msg;
  // DestroyWindow removes the window's pending posts, so nothing is left to peek.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  // A send to a destroyed handle returns 0.
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
}

TEST_F(MessageQueueTest, SendMessageCallsTheProcedureAtOnce) {
  HWND w = MakeTestWindow(WS_POPUP);
  Recorded().clear();
  g_testHandler = [](HWND, UINT m, WPARAM wp, LPARAM, LRESULT &r) {
    if (m != WM_USER + 5) return false;
    // The handler doubles wParam, so sending 21 must give 42.
    r = LRESULT(wp) * 2;
    return true;
  };
  EXPECT_EQ(SendMessageA(w, WM_USER + 5, 21, 0), 42);
  ASSERT_EQ(Recorded().size(), 1u);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "nothing went through the queue";
}

TEST_F(MessageQueueTest, SendFromAnotherThreadRunsOnTheWindowsThread) {
  HWND w = MakeTestWindow(WS_POPUP);
  std::thread::id procThread;
  g_testHandler = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT &r) {
    if (m != WM_USER + 9) return false;
    procThread = std::this_thread::get_id();
    r = 99;
    return true;
  };
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> finished{false};
  std::thread sender([&] {
    answer = SendMessageA(w, WM_USER + 9, 0, 0);
    finished = true;
  });
  MSG msg;
  // The loop pumps for up to about 5 s in 1 ms steps; each peek lets the other thread's send run
  // its procedure on this thread.
  for (int i = 0; i < 5000 && !finished; ++i) {
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    Sleep(1);
  }
  sender.join();
  EXPECT_EQ(answer.load(), 99);
  // The procedure ran on the thread that owns the window, not on the sender's thread.
  EXPECT_EQ(procThread, std::this_thread::get_id());
}

TEST_F(MessageQueueTest, SendTimeoutGivesUpWhenTheOwnerDoesNotPump) {
  HWND w = MakeTestWindow(WS_POPUP);
  LRESULT sent = 1;
  DWORD error = 0;
  DWORD_PTR result = 5;
  std::thread sender([&] {
    // This thread joins instead of pumping, so the 30 ms timeout must expire; the result is set to
    // 0 and the last error to ERROR_TIMEOUT.
    sent = SendMessageTimeoutA(w, WM_USER, 0, 0, SMTO_NORMAL, 30, &result);
    error = GetLastError();
  });
  sender.join();
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(error, DWORD(ERROR_TIMEOUT));
  EXPECT_EQ(result, 0u);
  MSG msg;
  // Peeking after the sender gave up must not run the abandoned message.
  PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
  EXPECT_TRUE(RecordedOf(WM_USER).empty()) << "an abandoned send is not delivered later";
}

TEST_F(MessageQueueTest, PostFromAnotherThreadWakesGetMessage) {
  HWND w = MakeTestWindow(WS_POPUP);
  std::thread poster([&] {
    // The 20 ms delay lets GetMessageA block first, so the post must wake it.
    Sleep(20);
    PostMessageA(w, WM_USER + 4, 4, 0);
  });
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  poster.join();
  EXPECT_EQ(msg.message, UINT(WM_USER + 4));
  EXPECT_EQ(msg.hwnd, w);
}

std::atomic<int> g_timerCalls{0};
UINT_PTR g_timerId = 0;
// The window starts non-null so the test can see that a thread timer passes a null hwnd.
HWND g_timerWindow = reinterpret_cast<HWND>(1);
void CALLBACK CountingTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
  EXPECT_EQ(message, UINT(WM_TIMER));
  g_timerId = id;
  g_timerWindow = hwnd;
  g_timerCalls++;
}

bool g_forgedCalled = false;
void CALLBACK ForgedTarget(HWND, UINT, UINT_PTR, DWORD) { g_forgedCalled = true; }

TEST_F(MessageQueueTest, WindowTimerSendsWmTimerToTheProcedure) {
  HWND w = MakeTestWindow(WS_POPUP);
  // A window timer with no procedure delivers WM_TIMER to the window procedure, with the timer id
  // 5 in wParam, every 10 ms.
  ASSERT_NE(SetTimer(w, 5, 10, nullptr), 0u);
  ASSERT_TRUE(PumpUntil([] { return RecordedOf(WM_TIMER).size() >= 3; }));
  for (const RecordedMessage &m : RecordedOf(WM_TIMER)) {
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.wParam, 5u);
  }
  EXPECT_TRUE(KillTimer(w, 5));
  // Killing a timer a second time fails because it no longer exists.
  EXPECT_FALSE(KillTimer(w, 5));
  Recorded().clear();
  // The 30 ms sleep covers three 10 ms periods of the killed timer.
  Sleep(30);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "a killed timer fires no more";
}

TEST_F(MessageQueueTest, ThreadTimerCallsItsTimerProcThroughDispatch) {
  g_timerCalls = 0;
  // A thread timer gets its id from SetTimer, and its procedure is called through DispatchMessage.
  UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimerProc);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(PumpUntil([] { return g_timerCalls >= 2; }));
  EXPECT_EQ(g_timerId, id);
  EXPECT_EQ(g_timerWindow, nullptr);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(MessageQueueTest, TimerWaitsBehindPostedMessages) {
  HWND w = MakeTestWindow(WS_POPUP);
  SetTimer(w, 1, 200, nullptr);
  // The timer expires during the 250 ms sleep, yet the message posted afterwards still comes out
  // first.
  Sleep(250);
  PostMessageA(w, WM_USER + 1, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_USER + 1));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_TIMER));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "one WM_TIMER per expiry";
}

TEST_F(MessageQueueTest, TimersOfADestroyedWindowStop) {
  HWND w = MakeTestWindow(WS_POPUP);
  SetTimer(w, 1, 10, nullptr);
  DestroyWindow(w);
  Sleep(30);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, DispatchRefusesAPostedTimerMessageNamingAnyFunction) {
  HWND w = MakeTestWindow(WS_POPUP);
  g_forgedCalled = false;
  // A posted WM_TIMER whose lParam names a function is dispatched without calling that function.
  PostMessageA(w, WM_TIMER, 1, reinterpret_cast<LPARAM>(&ForgedTarget));
  DrainAndDispatch();
  EXPECT_FALSE(g_forgedCalled);
  // A MSG built by hand, with no window and with the function in lParam, is refused in the same
  // way when passed straight to DispatchMessageA.
  MSG forged = {};
  forged.message = WM_TIMER;
  forged.wParam = 77;
  forged.lParam = reinterpret_cast<LPARAM>(&ForgedTarget);
  DispatchMessageA(&forged);
  EXPECT_FALSE(g_forgedCalled);
}

TEST_F(MessageQueueTest, TranslateMessageAddsTheCharacterOfAKey) {
  HWND w = MakeTestWindow(WS_POPUP);
  struct Case {
    WPARAM vk;
    // With no Shift held, letters give lower case; arrow and function keys give no character.
    int expected;  // 0: no WM_CHAR
  } cases[] = {{'A', 'a'},      {'7', '7'},          {VK_RETURN, '\r'}, {VK_ESCAPE, 0x1B},
               {VK_SPACE, ' '}, {VK_OEM_MINUS, '-'}, {VK_LEFT, 0},      {VK_F1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vk);
    Recorded().clear();
    // lParam 1 is the repeat count, and the test expects WM_CHAR to carry the same lParam.
    PostMessageA(w, WM_KEYDOWN, c.vk, 1);
    DrainAndDispatch();
    auto chars = RecordedOf(WM_CHAR);
    ASSERT_EQ(RecordedOf(WM_KEYDOWN).size(), 1u);
    if (c.expected) {
      ASSERT_EQ(chars.size(), 1u);
      EXPECT_EQ(chars[0].wParam, WPARAM(c.expected));
      EXPECT_EQ(chars[0].lParam, 1);
    } else {
      EXPECT_TRUE(chars.empty());
    }
  }
}

TEST_F(MessageQueueTest, TheCharacterComesBeforeLaterMessages) {
  HWND w = MakeTestWindow(WS_POPUP);
  PostMessageA(w, WM_KEYDOWN, 'Q', 1);
  PostMessageA(w, WM_USER, 0, 0);
  // TranslateMessage places WM_CHAR right behind its WM_KEYDOWN, ahead of the WM_USER posted
  // later.
  EXPECT_EQ(DrainAndDispatch(), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_USER}));
}

}  // namespace
