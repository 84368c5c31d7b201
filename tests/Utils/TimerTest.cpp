/*
 * Checks the timers in both modes. In real-time mode the global clock and the wrapper functions
 * ending in T pass through to the system clocks. In the testing mode a fixed-step global clock
 * drives every reading, so each Update adds one step and derived values can be checked exactly.
 * Local timers, the frame clock template and the raw performance-counter and multimedia clocks are
 * read against that fixed clock, through speed changes, pauses and 32-bit tick wrap-around.
 * ResetTimersForTesting runs before and after each test, so neither the mode nor a global clock
 * carries over.
 */
#include "Engine/Utils/Timer.h"

#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/TimerTesting.h"

#include <gtest/gtest.h>
#include <mmsystem.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Every test starts in real-time mode with no global clock.
class Timers : public testing::Test {
 protected:
  void SetUp() override { ResetTimersForTesting(); }
  void TearDown() override { ResetTimersForTesting(); }
};

// The testing mode: the global clock is the fixed-step clock.
class DebugTimers : public Timers {
 protected:
  void SetUp() override {
    Timers::SetUp();
    // The global clock is fetched after switching the mode, so m_pClock is the fixed-step clock.
    SetDebugTimerMode();
    m_pClock = GetGlobalRealTimer();
  }
  void Frames(int n) {
    // Each Update advances the fixed clock by one step, whose length SetSpeed on this clock sets.
    for (int i = 0; i < n; ++i) m_pClock->Update();
  }
  CTimer *m_pClock = nullptr;
};

TEST_F(Timers, RealModeHasOneRunningGlobalClock) {
  EXPECT_EQ(GetTimerMode(), 0);
  CTimer *clock = GetGlobalRealTimer();
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock, GetGlobalRealTimer());
  EXPECT_EQ(clock->GetSpeed(), 1.0);
  clock->Update();
  double first = clock->GetTime();
  clock->Update();
  EXPECT_GE(clock->GetTime(), first);
  EXPECT_GE(clock->GetElapsedTime(), 0.0);
  EXPECT_EQ(GetTimerMode(), 0);
}

TEST_F(Timers, RealModeClockFunctionsPassThrough) {
  DWORD before = timeGetTime();
  DWORD now = TimeGetTimeT();
  // Unsigned subtraction keeps the check right even if the tick wraps between the two readings.
  EXPECT_LE(now - before, 1000u);
  LARGE_INTEGER frequency, system;
  ASSERT_TRUE(QueryPerformanceFrequencyT(&frequency));
  ASSERT_TRUE(QueryPerformanceFrequency(&system));
  EXPECT_EQ(frequency.QuadPart, system.QuadPart);
  int64_t written = -1;
  int64_t seconds = GetTimeSecondsT(&written);
  EXPECT_EQ(written, seconds);
  // The seconds are both written through the pointer and returned, and must be within a second of
  // time().
  EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(std::time(nullptr))), 1);
}

TEST_F(DebugTimers, DefaultStepIsTheSinglePrecisionHundredth) {
  EXPECT_EQ(GetTimerMode(), 1);
  // The default step is 0.01f widened to double, a little under 0.01, so 100 frames sum to just
  // under 1.0.
  EXPECT_EQ(m_pClock->GetElapsedTime(), 0.009999999776482582);
  Frames(100);
  EXPECT_LT(m_pClock->GetTime(), 1.0);
  EXPECT_NEAR(m_pClock->GetTime(), 1.0, 1e-7);
  m_pClock->Pause();  // the fixed-step clock does not pause
  Frames(1);
  EXPECT_GT(m_pClock->GetTime(), 1.0);
  // The fixed clock keeps no average and reports 0.
  EXPECT_EQ(m_pClock->GetAverageElapsedTime(), 0.0);
}

TEST_F(DebugTimers, FrameStepReachesLocalTimersAndMilliseconds) {
  // The step becomes 0.04f, about 0.0399999991 s. Milliseconds are truncated: one frame gives
  // 39.9999991 ms, read as 39, and 25 frames give 999.99998 ms, read as 999.
  m_pClock->SetSpeed(0.04f);
  CLocalTimer local;
  struct Case {
    int frames;
    DWORD milliseconds;
  } cases[] = {{1, 39}, {2, 79}, {3, 119}, {25, 999}};
  int done = 0;
  for (const Case &c : cases) {
    Frames(c.frames - done);
    done = c.frames;
    EXPECT_EQ(TimeGetTimeT(), c.milliseconds) << c.frames << " frames";
    // A default local timer follows the global clock at speed 1.
    EXPECT_NEAR(local.GetTime(), c.frames * 0.03999999910593033, 1e-12);
  }
  EXPECT_EQ(local.GetElapsedTime(), 0.03999999910593033);
  LARGE_INTEGER count, frequency;
  ASSERT_TRUE(QueryPerformanceCounterT(&count));
  ASSERT_TRUE(QueryPerformanceFrequencyT(&frequency));
  // In this mode the performance-counter functions count milliseconds, with a frequency of 1000.
  EXPECT_EQ(count.QuadPart, 999);
  EXPECT_EQ(frequency.QuadPart, 1000);
}

TEST_F(DebugTimers, FixedDatePlusClockTime) {
  struct Case {
    float time;
    WORD year, month, dayOfWeek, day, hour, minute, second, millisecond;
  } cases[] = {
      {0.0f, 2022, 12, 6, 10, 1, 0, 0, 0},       {3600.5f, 2022, 12, 6, 10, 2, 0, 0, 500},
      {80000.0f, 2022, 12, 6, 10, 23, 13, 20, 0}, {90000.0f, 2022, 12, 0, 11, 2, 0, 0, 0},
      {2678400.0f, 2023, 1, 2, 10, 1, 0, 0, 0},  // 31 days later, into the next year
  };
  // Clock seconds are added to a fixed start. 3600.5 s adds an hour and 500 ms, and 80000 s adds
  // 22 h 13 min 20 s. 90000 s crosses into the next day, so the day of the week wraps from 6 to 0,
  // and 2678400 s is 31 days.
  for (const Case &c : cases) {
    m_pClock->SetTime(c.time);
    SYSTEMTIME local, system;
    GetLocalTimeT(&local);
    GetSystemTimeT(&system);
    EXPECT_EQ(local.wYear, c.year) << c.time;
    EXPECT_EQ(local.wMonth, c.month) << c.time;
    EXPECT_EQ(local.wDayOfWeek, c.dayOfWeek) << c.time;
    EXPECT_EQ(local.wDay, c.day) << c.time;
    EXPECT_EQ(local.wHour, c.hour) << c.time;
    EXPECT_EQ(local.wMinute, c.minute) << c.time;
    EXPECT_EQ(local.wSecond, c.second) << c.time;
    EXPECT_EQ(local.wMilliseconds, c.millisecond) << c.time;
    EXPECT_EQ(0, std::memcmp(&local, &system, sizeof(local))) << "no time zone in the testing mode";

    FILETIME viaFunction, expected;
    GetSystemTimeAsFileTimeT(&viaFunction);
    // The FILETIME must equal the conversion of the same SYSTEMTIME.
    ASSERT_TRUE(SystemTimeToFileTime(&local, &expected));
    EXPECT_EQ(viaFunction.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(viaFunction.dwHighDateTime, expected.dwHighDateTime);
  }
}

TEST_F(DebugTimers, SecondsSince1970AreWrittenOut) {
  struct tm date = {};
  date.tm_year = 122;
  date.tm_mon = 11;
  date.tm_mday = 10;
  date.tm_hour = 1;
  date.tm_min = 0;
  date.tm_sec = 0;
  // mktime reads the fixed start as local time; tm_year counts from 1900 and tm_mon from 0.
  int64_t start = static_cast<int64_t>(std::mktime(&date));

  m_pClock->SetTime(10.75f);
  int64_t written = 0;
  // 10.75 s of clock time gives 10 whole seconds past the start.
  EXPECT_EQ(GetTimeSecondsT(&written), start + 10);
  EXPECT_EQ(written, start + 10);
  EXPECT_EQ(GetTimeSecondsT(nullptr), start + 10);
}

TEST_F(DebugTimers, LocalTimerSpeedChangeKeepsItsTime) {
  CLocalTimer local(1.0f, 0.0f, m_pClock);
  CAdjustableLocalTimer adjustable(m_pClock);
  m_pClock->SetTime(10.0f);
  local.SetSpeed(2.0f);  // brings the time up to date first
  adjustable.SetSpeed(2.0f);
  EXPECT_EQ(local.GetSpeed(), 2.0);
  m_pClock->SetTime(15.0f);
  // local ran 10 s at speed 1 before SetSpeed, then 5 s at speed 2, giving 20. adjustable did not
  // catch up at SetSpeed, so all 15 s count double, giving 30.
  EXPECT_DOUBLE_EQ(local.GetTime(), 20.0);
  EXPECT_DOUBLE_EQ(adjustable.GetTime(), 30.0) << "the span since its last reading counts at the new speed";

  adjustable.AdjustTime(-5.0f);
  EXPECT_DOUBLE_EQ(adjustable.GetTime(), 25.0);
  local.SetTime(1.0f);
  m_pClock->SetTime(16.0f);
  // SetTime(1) at parent time 15, then 1 s at speed 2, gives 3.
  EXPECT_DOUBLE_EQ(local.GetTime(), 3.0);
}

TEST_F(DebugTimers, LocalTimersCatchUpWhenRead) {
  CLocalTimer fast(3.0f, 100.0f, m_pClock);
  CLocalTimer copy = fast;
  m_pClock->SetSpeed(0.5f);
  Frames(4);
  // Speed 0.5 on the global clock makes each frame 0.5 s. Four frames are 2 s, and at speed 3 that
  // adds 6 to the start of 100.
  EXPECT_DOUBLE_EQ(fast.GetTime(), 106.0);
  Frames(4);
  EXPECT_DOUBLE_EQ(copy.GetTime(), 112.0) << "a copy unread so far catches up the whole span";
  EXPECT_DOUBLE_EQ(fast.GetTime(), 112.0);
  // The elapsed time is the last frame's 0.5 s times the speed 3, not the 6 since the previous
  // reading.
  EXPECT_DOUBLE_EQ(fast.GetElapsedTime(), 1.5);
}

// The frame clock over either raw clock, driven by the fixed-step clock.
template <class TClock>
void CheckFrameClock(CTimer *debug) {
  // Step 0.5, so the first update gives 0.5. After SetSpeed(2) the next update adds 1.0 for a
  // total of 1.5, and the average of 0.5 and 1.0 is 0.75.
  debug->SetSpeed(0.5f);
  CGlobalRealTimer<TClock> frames;
  CLocalTimer local(1.0f, 0.0f, &frames);
  debug->Update();
  frames.Update();
  EXPECT_DOUBLE_EQ(frames.GetTime(), 0.5);
  EXPECT_DOUBLE_EQ(frames.GetElapsedTime(), 0.5);

  frames.SetSpeed(2.0f);
  debug->Update();
  frames.Update();
  EXPECT_DOUBLE_EQ(frames.GetTime(), 1.5) << "a new speed applies from the next update";
  EXPECT_DOUBLE_EQ(frames.GetAverageElapsedTime(), 0.75);

  // SetTime clears the elapsed time and the average, so the next update at speed 2 gives 1.0.
  frames.SetTime(0.0f);
  EXPECT_EQ(frames.GetAverageElapsedTime(), 0.0);
  EXPECT_EQ(frames.GetElapsedTime(), 0.0);
  debug->Update();
  frames.Update();
  EXPECT_DOUBLE_EQ(frames.GetTime(), 1.0);

  // Paused: no time passes, for the frame clock and its local timers alike.
  double localBefore = local.GetTime();
  frames.Pause();
  EXPECT_EQ(frames.GetElapsedTime(), 0.0);
  debug->SetSpeed(100000.0f);  // a pause of more than a day
  for (int i = 0; i < 3; ++i) {
    debug->Update();
    frames.Update();
    EXPECT_DOUBLE_EQ(frames.GetTime(), 1.0);
    EXPECT_EQ(frames.GetElapsedTime(), 0.0);
  }
  EXPECT_DOUBLE_EQ(local.GetTime(), localBefore);

  frames.Resume();
  debug->SetSpeed(0.5f);
  debug->Update();
  frames.Update();
  EXPECT_DOUBLE_EQ(frames.GetElapsedTime(), 1.0) << "only the time since the resume, at speed 2";
  EXPECT_DOUBLE_EQ(frames.GetTime(), 2.0);
  EXPECT_DOUBLE_EQ(frames.GetAverageElapsedTime(), 1.0) << "the pause does not distort the average";

  // SetElapsedTime overrides the reported elapsed time.
  frames.SetElapsedTime(0.25f);
  EXPECT_EQ(frames.GetElapsedTime(), 0.25);
}

TEST_F(DebugTimers, FrameClockOverThePerformanceCounter) {
  CheckFrameClock<CQueryPerformanceTimer>(m_pClock);
}

TEST_F(DebugTimers, FrameClockOverTheMultimediaClock) { CheckFrameClock<CMultimediaTimer>(m_pClock); }

TEST_F(DebugTimers, RawClocksHaveNoSpeedButTheirOwnOrigin) {
  m_pClock->SetSpeed(1.0f);
  CQueryPerformanceTimer counter;
  CMultimediaTimer multimedia;
  // Raw clocks report speed 0, and the counter's SetSpeed(5) still leaves it at 2 s after two 1 s
  // frames.
  EXPECT_EQ(counter.GetSpeed(), 0.0);
  EXPECT_EQ(multimedia.GetSpeed(), 0.0);
  counter.SetSpeed(5.0f);
  Frames(2);
  EXPECT_DOUBLE_EQ(counter.GetTime(), 2.0);
  EXPECT_DOUBLE_EQ(multimedia.GetTime(), 2.0);

  // SetTime sets each clock's origin. One 1 s frame then gives 11, and the multimedia clock at
  // speed 3 gives 10 + 3 = 13.
  counter.SetTime(10.0f);
  multimedia.SetTime(10.0f);
  multimedia.SetSpeed(3.0f);
  Frames(1);
  EXPECT_DOUBLE_EQ(counter.GetTime(), 11.0);
  EXPECT_DOUBLE_EQ(multimedia.GetTime(), 13.0);
}

TEST_F(DebugTimers, MultimediaClockCrossesTheTickWrapAndLongSpans) {
  // 4294960 s is 4294960000 ms, just below the 32-bit tick's wrap.
  m_pClock->SetTime(4294960.0f);
  CMultimediaTimer clock;
  m_pClock->SetSpeed(5.0f);
  Frames(4);
  // Four 5 s frames move the tick from 4294960000 ms to 4294980000 ms, which wraps modulo 2^32 to
  // 12704, while the clock reads 20 s.
  EXPECT_EQ(TimeGetTimeT(), 12704u) << "the tick itself wrapped";
  EXPECT_DOUBLE_EQ(clock.GetTime(), 20.0);

  // Twenty days per frame, read every frame: 60 days, neither wrapped nor negative.
  m_pClock->SetSpeed(20.0f * 86400.0f);
  for (int i = 1; i <= 3; ++i) {
    Frames(1);
    EXPECT_NEAR(clock.GetTime(), 20.0 + i * 20.0 * 86400.0, 1e-6);
  }

  // A clock set back reads back as well.
  m_pClock->SetTime(static_cast<float>(m_pClock->GetTime() - 1000.0));
  EXPECT_NEAR(clock.GetTime(), 20.0 + 60.0 * 86400.0 - 1000.0, 1e-6);

  // Left unread for 30 and then 55 days (beyond half and beyond the whole
  // 32-bit tick range): still forward by exactly that much.
  const double before = clock.GetTime();
  // 30 days are 2592000000 ms, past 2^31, and 55 days are 4752000000 ms, past 2^32; the reading
  // must still advance by exactly those spans.
  m_pClock->SetSpeed(30.0f * 86400.0f);
  Frames(1);
  EXPECT_NEAR(clock.GetTime(), before + 30.0 * 86400.0, 1e-3);
  m_pClock->SetSpeed(55.0f * 86400.0f);
  Frames(1);
  EXPECT_NEAR(clock.GetTime(), before + 85.0 * 86400.0, 1e-3);
}

TEST(CosineEase, EndsAndMiddle) {
  EXPECT_EQ(CosineEase(0.0f), 0.0f);
  EXPECT_EQ(CosineEase(0.5f), 0.5f);
  EXPECT_EQ(CosineEase(1.0f), 1.0f);
  // The values fit (1 − cos πt)/2: t = 0.25 gives (1 − 0.7071)/2 ≈ 0.1464, and t = 0.01 gives
  // about 0.00025.
  EXPECT_NEAR(CosineEase(0.25f), 0.1464466f, 1e-6f);
  EXPECT_LT(CosineEase(0.01f), 0.001f) << "flat at the start";
}

}  // namespace
