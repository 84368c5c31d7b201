/*
 * Checks a layer that offers Windows synchronization calls on a POSIX system: events, threads,
 * waits, mutexes, critical sections, interlocked operations, and named objects shared between
 * processes. Thread routines in the anonymous namespace take one pointer and write into structs
 * that the test reads only after RunThread or a wait has seen the thread end. Cross-process tests
 * start PeerProcess helpers with a command and object names, then judge them by exit codes,
 * "ready" lines and files under the state folder. UniqueName keeps names apart between tests, runs
 * and processes.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <platform/handles.h>
#include <platform/paths.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "TestSupport.h"

namespace {

// A name no other test (or earlier run) uses.
std::string UniqueName(const char *what) {
  // Static counter plus pid: two calls in one process differ by the counter, and two processes
  // differ by the pid; the second call in process 4123 ends in "4123-2".
  static int counter = 0;
  return std::string("Frostmere test ") + what + " " + std::to_string(getpid()) + "-" +
         std::to_string(++counter);
}

// Lives on the creating test's stack, so it must outlive the thread that reads it.
struct SetEventArgs {
  HANDLE event;
  std::atomic<int> *ran;
};

// Counts the run before setting the event, so a waiter that sees the event also sees ran at 1; the
// 42 comes back as the thread's exit code.
DWORD WINAPI SetEventThread(LPVOID param) {
  auto *args = static_cast<SetEventArgs *>(param);
  ++*args->ran;
  SetEvent(args->event);
  return 42;
}

// The destructor counts, showing whether a stack object was unwound.
struct Tracked {
  std::atomic<int> *destroyed;
  ~Tracked() { ++*destroyed; }
};

DWORD WINAPI ExitingThread(LPVOID param) {
  // ExitThread never returns; local is destroyed only if the layer unwinds the stack, and the test
  // expects exactly one destruction.
  Tracked local{static_cast<std::atomic<int> *>(param)};
  ExitThread(7);
}

// Returns the wait result as exit code and ends without releasing, leaving the mutex owned by a
// finished thread.
DWORD WINAPI TakeMutexAndEnd(LPVOID param) { return WaitForSingleObject(static_cast<HANDLE>(param), 5000); }

// Tests set releaseResult to TRUE first, so a FALSE shows that ProbeMutex's release really failed.
struct MutexProbe {
  HANDLE mutex;
  DWORD waitResult;
  BOOL releaseResult;
  DWORD releaseError;
};

DWORD WINAPI ProbeMutex(LPVOID param) {
  auto *probe = static_cast<MutexProbe *>(param);
  // Releasing first, while this thread does not own the mutex, checks the not-owner error;
  // GetLastError is read at once, before the next call can overwrite it.
  probe->releaseResult = ReleaseMutex(probe->mutex);
  probe->releaseError = GetLastError();
  probe->waitResult = WaitForSingleObject(probe->mutex, 0);
  // Releases what it took, so this thread does not end owning the mutex and leave it abandoned.
  if (probe->waitResult == WAIT_OBJECT_0) ReleaseMutex(probe->mutex);
  return 0;
}

// value is guarded by lock, atomicValue only by interlocked increments; both must reach the same
// total.
struct Counter {
  CRITICAL_SECTION lock;
  long value = 0;
  LONG atomicValue = 0;
};

DWORD WINAPI CountUp(LPVOID param) {
  auto *c = static_cast<Counter *>(param);
  // 20000 rounds per thread; the test runs four threads, so each counter must end at 80000.
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&c->lock);
    // Entering twice on one thread must not block; each Enter needs its own Leave.
    EnterCriticalSection(&c->lock);  // recursion
    ++c->value;
    LeaveCriticalSection(&c->lock);
    LeaveCriticalSection(&c->lock);
    InterlockedIncrement(&c->atomicValue);
  }
  return 0;
}

DWORD WINAPI TryEnterFromOtherThread(LPVOID param) {
  auto *cs = static_cast<CRITICAL_SECTION *>(param);
  // Returns 1 only when the section was free, and leaves it so the ending thread does not hold it.
  if (!TryEnterCriticalSection(cs)) return 0;
  LeaveCriticalSection(cs);
  return 1;
}

DWORD RunThread(LPTHREAD_START_ROUTINE routine, LPVOID param) {
  HANDLE thread = CreateThread(nullptr, 0, routine, param, 0, nullptr);
  // Distinct sentinel exit codes mark a thread that could not be created or did not end within 10
  // s, so callers' exit-code checks fail visibly.
  if (!thread) return 0xDEAD;
  DWORD code = 0xBAD;
  // The code is read only after the thread ended; otherwise it would still be STILL_ACTIVE.
  if (WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

}  // namespace

TEST(Events, ResetModesAndInitialState) {
  struct Case {
    BOOL manual, initial;
    // first and second are the expected results of two zero-timeout waits in a row.
    DWORD first, second;
  } cases[] = {
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto-reset: one wait consumes it
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual: stays set
  };
  for (const Case &c : cases) {
    HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.manual << c.initial;
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.manual << c.initial;
    EXPECT_TRUE(SetEvent(e));
    // After Set then Reset every mode reads unsignalled.
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(Threads, CreatedSuspendedRunsOnlyAfterResume) {
  std::atomic<int> ran{0};
  SetEventArgs args{CreateEventA(nullptr, FALSE, FALSE, nullptr), &ran};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SetEventThread, &args, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  // The thread is suspended, so 50 ms pass without the event and ran stays 0.
  EXPECT_EQ(WaitForSingleObject(args.event, 50), WAIT_TIMEOUT);
  EXPECT_EQ(ran.load(), 0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // ResumeThread returns the previous suspend count, 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(args.event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // The count is already 0, so 0 comes back and nothing changes.
  EXPECT_EQ(ResumeThread(thread), 0u);  // not suspended any more
  EXPECT_TRUE(CloseHandle(thread));
  CloseHandle(args.event);
}

TEST(Threads, ExitThreadKeepsTheCodeAndUnwinds) {
  std::atomic<int> destroyed{0};
  EXPECT_EQ(RunThread(ExitingThread, &destroyed), 7u);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(Wait, MultipleObjects) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {a, b};

  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(b);
  // WAIT_OBJECT_0 + 1 names b, index 1; the wait also clears the auto-reset b.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // consumed by the wait

  // Waiting for all takes nothing until all are set.
  SetEvent(a);
  // Wait-all with only a set times out and must leave a set, which the next wait then consumes.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  SetEvent(a);
  SetEvent(b);
  // Both set: wait-all succeeds and consumes both, so the following any-wait times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);

  // The lowest signalled index wins.
  SetEvent(a);
  SetEvent(b);
  // With both set, index 0 (a) is reported and only a is consumed.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Wait, BadHandlesFail) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  int local = 0;
  struct Case {
    HANDLE handle;
    const char *what;
  } cases[] = {{nullptr, "null"}, {e, "closed"}, {&local, "made up"}, {INVALID_HANDLE_VALUE, "invalid"}};
  for (const Case &c : cases) {
    // Clearing the error first proves the failed wait is what set ERROR_INVALID_HANDLE.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.what;
    EXPECT_FALSE(CloseHandle(c.handle)) << c.what;
    EXPECT_FALSE(SetEvent(c.handle)) << c.what;
  }
  HANDLE ok = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // A count of zero is refused even with a valid signalled handle.
  EXPECT_EQ(WaitForMultipleObjects(0, &ok, FALSE, 0), WAIT_FAILED);
  HANDLE mixed[] = {ok, e};
  // One bad handle fails the whole wait although ok is signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  CloseHandle(ok);
}

TEST(Mutexes, OwnershipIsRecursiveAndPerThread) {
  // Created owned, so the recursion count is 1; the wait below raises it to 2.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level

  MutexProbe probe{m, 0, TRUE, 0};
  // From another thread: releasing fails with ERROR_NOT_OWNER and taking it times out.
  RunThread(ProbeMutex, &probe);
  EXPECT_EQ(probe.waitResult, WAIT_TIMEOUT);
  EXPECT_FALSE(probe.releaseResult);
  EXPECT_EQ(probe.releaseError, static_cast<DWORD>(ERROR_NOT_OWNER));

  EXPECT_TRUE(ReleaseMutex(m));
  probe = {m, 0, TRUE, 0};
  RunThread(ProbeMutex, &probe);
  // One release brings the count from 2 to 1; the mutex is still held.
  EXPECT_EQ(probe.waitResult, WAIT_TIMEOUT);  // still held once

  EXPECT_TRUE(ReleaseMutex(m));
  // The count is 0 now, so a further release fails.
  EXPECT_FALSE(ReleaseMutex(m));
  probe = {m, 0, TRUE, 0};
  RunThread(ProbeMutex, &probe);
  // Free at last: the probe thread takes it and gives it back.
  EXPECT_EQ(probe.waitResult, WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(Mutexes, OwnerThreadEndingAbandonsTheMutex) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_EQ(RunThread(TakeMutexAndEnd, m), WAIT_OBJECT_0);
  // The waiter gets WAIT_ABANDONED_0 and becomes the owner, which is why the release below
  // succeeds.
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandonment reported once
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST(CriticalSections, ExcludeOtherThreads) {
  Counter c;
  InitializeCriticalSection(&c.lock);
  HANDLE threads[4];
  for (HANDLE &t : threads) t = CreateThread(nullptr, 0, CountUp, &c, 0, nullptr);
  // Up to 60 s for all four threads together.
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 60000), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  EXPECT_EQ(c.value, 80000);
  EXPECT_EQ(c.atomicValue, 80000);

  EnterCriticalSection(&c.lock);
  // The main thread holds the section, so TryEnter from another thread fails and returns 0.
  EXPECT_EQ(RunThread(TryEnterFromOtherThread, &c.lock), 0u);
  LeaveCriticalSection(&c.lock);
  EXPECT_EQ(RunThread(TryEnterFromOtherThread, &c.lock), 1u);
  DeleteCriticalSection(&c.lock);
}

TEST(Interlocked, ReturnValues) {
  LONG v = 5;
  // Increment and Decrement return the new value; Exchange, ExchangeAdd and CompareExchange return
  // the old one: 5, 6, 5, then 9 stored, 12 after adding 3, 12 kept when the comparand 0 misses, 1
  // stored when 12 matches.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12);  // no match: unchanged
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
}

TEST(NamedObjects, SameNameSameObjectWithinTheProcess) {
  std::string name = UniqueName("event");
  SetLastError(0);
  HANDLE first = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Different reset mode and state under an existing name: the same object comes back and these
  // arguments are ignored.
  HANDLE second = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);

  // The creator's reset mode and state hold for every handle.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  SetEvent(opened);
  // Set through opened, taken through first; auto-reset leaves nothing for second.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);

  // Another kind under the same name is refused.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(opened);
  // Gone with its last handle.
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedObjects, OpenOfAnUnknownNameFails) {
  SetLastError(0);
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, UniqueName("nobody").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The peer is expected to exit with 3 when no event of that name exists anywhere.
  PeerProcess peer({"set-event", UniqueName("nobody in any process")});
  EXPECT_EQ(peer.Wait(), 3);
}

TEST(NamedObjects, PeerSetsOurEvent) {
  std::string name = UniqueName("stop event");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  PeerProcess peer({"set-event", name});
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  // Auto-reset: the first wait consumed the peer's signal.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// A newer instance finds the older one's mutex, sets its stop event until the
// older one ends, and then owns the mutex.
TEST(NamedObjects, NewerInstanceStopsTheOlderOne) {
  std::string mutexName = UniqueName("instance mutex");
  std::string eventName = UniqueName("instance event");
  PeerProcess older({"hold-instance", mutexName, eventName});
  // "ready" means the older peer holds the mutex and has made the event.
  ASSERT_TRUE(older.WaitForLine("ready"));

  // Asking for initial ownership of an existing mutex returns a handle without taking it; only
  // ERROR_ALREADY_EXISTS tells the caller.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, mutexName.c_str());
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
  ASSERT_NE(event, nullptr);
  DWORD result = WAIT_TIMEOUT;
  // Up to 100 rounds of 100 ms, setting the event again each round until the mutex is taken.
  for (int tries = 0; tries < 100 && result == WAIT_TIMEOUT; ++tries) {
    SetEvent(event);
    result = WaitForSingleObject(mutex, 100);
  }
  // The older one ended holding it: abandoned, and now ours.
  EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) << result;
  EXPECT_EQ(older.Wait(), 0);
  CloseHandle(event);

  // Now this process is the instance: a third one finds the mutex.
  HANDLE third = CreateMutexA(nullptr, TRUE, mutexName.c_str());
  // This process now owns the mutex, so the name is found again.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(third);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(NamedObjects, ProcessDyingWithTheMutexAbandonsIt) {
  std::string name = UniqueName("abandoned mutex");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  PeerProcess peer({"die-holding", name});
  // The peer takes the mutex, says "ready" and exits 0 without releasing it.
  ASSERT_TRUE(peer.WaitForLine("ready"));
  EXPECT_EQ(peer.Wait(), 0);
  // The owner's process ended, so the first waiter gets WAIT_ABANDONED_0 and owns it.
  EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// The file that carries a named object between processes lasts as long as
// some process holds the object: a run leaves none behind.
TEST(NamedObjects, TheLastHandleInAnyProcessRemovesTheObjectsFile) {
  // Letters, digits and '-' only: the file is named "obj-" and the name.
  const std::string name = "FrostmereTestFile-" + std::to_string(getpid()) + "-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // The steady clock count added to the pid keeps the name unused across runs; the object's file
  // sits under the state folder's "objects".
  const std::string file = PlatformGetUserDir(PlatformDir::State) + "objects/obj-" + name;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(std::filesystem::exists(file)) << file;
  // A peer that opens and closes it while this process holds it keeps it.
  PeerProcess peer({"set-event", name});
  EXPECT_EQ(peer.Wait(), 0);
  // A peer opening and closing the event does not remove the file while this process still holds
  // it.
  EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  CloseHandle(event);
  // Closing the last handle removes the file.
  EXPECT_FALSE(std::filesystem::exists(file)) << file;

  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  // ERROR_SUCCESS shows the old event is gone, so a mutex of another kind can take the name.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "a new object under the old name";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  EXPECT_FALSE(std::filesystem::exists(file)) << file;
}

// Named objects live in files of their own folder. When that name is a file,
// none can be made and the layer says why; when an object's file is a link
// (to a user's file), it is not written through.
TEST(NamedObjects, AFolderOrFileThatIsNotTheirsIsRefusedAndSaidWhy) {
  const std::string objects = PlatformGetUserDir(PlatformDir::State) + "objects";
  const std::string name = "FrostmereTestOdd-" + std::to_string(getpid());
  std::filesystem::create_directories(objects);
  // The real folder is moved aside and a plain file put in its place for the refusal case.
  std::filesystem::rename(objects, objects + ".aside");
  WriteWholeFile(objects, "a file");
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  EXPECT_EQ(mutex, nullptr);
  // The problem text quotes the path that is not a folder.
  EXPECT_EQ(PlatformNamedObjectProblem(), "\"" + objects + "\" is not a folder");
  std::filesystem::remove(objects);
  std::filesystem::rename(objects + ".aside", objects);

  const std::string users = PlatformGetUserDir(PlatformDir::State) + "notes.txt";
  WriteWholeFile(users, "the user's notes");
  // The object's file is made a link to the user's file; creating must fail and leave that file's
  // contents unchanged.
  ASSERT_EQ(symlink(users.c_str(), (objects + "/obj-" + name).c_str()), 0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, TRUE, name.c_str()), nullptr);
  EXPECT_EQ(ReadWholeFile(users), "the user's notes");
  unlink((objects + "/obj-" + name).c_str());

  // With the link gone, creation works and the problem text is cleared to empty.
  mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  EXPECT_NE(mutex, nullptr);
  EXPECT_EQ(PlatformNamedObjectProblem(), "");
  if (mutex) CloseHandle(mutex);
}

// Processes that open, take, release and close one named mutex over and
// over, while its file comes and goes with the last handle: only one holds it
// at a time, so no count is lost.
TEST(NamedObjects, AMutexWhoseFileComesAndGoesStillExcludes) {
  const std::string name = UniqueName("counting mutex");
  const std::string counter = PlatformGetUserDir(PlatformDir::State) + name + ".count";
  const int rounds = 300;
  // Three peers each count 300 times under the same named mutex into one counter file.
  PeerProcess a({"count-under-mutex", name, counter, std::to_string(rounds)});
  PeerProcess b({"count-under-mutex", name, counter, std::to_string(rounds)});
  PeerProcess c({"count-under-mutex", name, counter, std::to_string(rounds)});
  // Each peer gets up to 120 s.
  EXPECT_EQ(a.Wait(120000), 0);
  EXPECT_EQ(b.Wait(120000), 0);
  EXPECT_EQ(c.Wait(120000), 0);
  long count = 0;
  std::ifstream(counter) >> count;
  // 3 × 300 = 900; any smaller total means two peers held the mutex at once.
  EXPECT_EQ(count, 3 * rounds);
  std::filesystem::remove(counter);
}
