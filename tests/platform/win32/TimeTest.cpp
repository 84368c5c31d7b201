/*
 * Tests the Windows time calls: conversion both ways between SYSTEMTIME dates and FILETIME counts
 * of 100 ns since 1601-01-01, and refusal of invalid dates. It also checks that the current time
 * agrees with the C library's clock, that the local time follows the TZ zone, and the multimedia
 * timer, tick and performance counters. Value and MakeFileTime join and split the two 32-bit
 * halves of a FILETIME, and Date builds a SYSTEMTIME whose time fields default to zero.
 */
#include <windows.h>
#include <mmsystem.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

ULONGLONG Value(const FILETIME &ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME MakeFileTime(ULONGLONG value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

SYSTEMTIME Date(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
                WORD millisecond = 0) {
  SYSTEMTIME st = {};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = millisecond;
  return st;
}

TEST(Calendar, SystemTimeAndFileTimeConvertBothWays) {
  // wDayOfWeek counts from Sunday as 0: 1601-01-01 was a Monday and 1970-01-01 a Thursday. 1970 is
  // 11644473600 s × 10^7 ticks, 1 ms adds 10,000 ticks, and 2100-03-01 follows a February of 28
  // days.
  struct Case {
    SYSTEMTIME date;
    ULONGLONG fileTime;
    WORD dayOfWeek;
  } cases[] = {
      {Date(1601, 1, 1), 0ull, 1},
      {Date(1970, 1, 1), 116444736000000000ull, 4},
      {Date(2000, 2, 29, 12, 0, 0, 1), 125962992000010000ull, 2},
      {Date(2022, 8, 1, 1, 35, 25), 133037913250000000ull, 1},
      {Date(2100, 3, 1, 23, 59, 59, 999), 157521023999990000ull, 1},
  };
  for (const Case &c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.date, &ft)) << c.date.wYear;
    EXPECT_EQ(Value(ft), c.fileTime) << c.date.wYear;

    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.date.wYear);
    EXPECT_EQ(back.wMonth, c.date.wMonth);
    EXPECT_EQ(back.wDay, c.date.wDay);
    EXPECT_EQ(back.wHour, c.date.wHour);
    EXPECT_EQ(back.wMinute, c.date.wMinute);
    EXPECT_EQ(back.wSecond, c.date.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.date.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.date.wYear;
  }
}

TEST(Calendar, InvalidDatesAreRefused) {
  // Refused in turn: months 13 and 0, February 29 in 2023 and in 1900 (a century year not
  // divisible by 400), April 31, hour 24, a year before 1601, minute 60 and 1000 ms.
  const SYSTEMTIME bad[] = {Date(2022, 13, 1),  Date(2022, 0, 1),        Date(2023, 2, 29),
                            Date(1900, 2, 29),  Date(2022, 4, 31),       Date(2022, 8, 1, 24),
                            Date(1600, 12, 31), Date(2022, 8, 1, 1, 60), Date(2022, 8, 1, 1, 1, 1, 1000)};
  for (const SYSTEMTIME &st : bad) {
    FILETIME ft = MakeFileTime(42);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // A FILETIME with the top bit set is refused.
  FILETIME tooLate = MakeFileTime(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
}

TEST(Calendar, CurrentTimeAgreesWithTheCLibrary) {
  // The real-time clock, not time(): glibc's time() reads a coarse clock that
  // may still show the last second when the fine one has passed it.
  auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  const time_t before = now();
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const time_t after = now();
  // Ticks to Unix seconds, the same conversion as for file times.
  ULONGLONG seconds = Value(ft) / 10000000ull - 11644473600ull;
  EXPECT_GE(seconds, static_cast<ULONGLONG>(before));
  EXPECT_LE(seconds, static_cast<ULONGLONG>(after));

  SYSTEMTIME system, local;
  GetSystemTime(&system);
  GetLocalTime(&local);
  FILETIME systemFt, localFt, converted;
  ASSERT_TRUE(SystemTimeToFileTime(&system, &systemFt));
  ASSERT_TRUE(SystemTimeToFileTime(&local, &localFt));
  ASSERT_TRUE(FileTimeToLocalFileTime(&systemFt, &converted));
  // 2e7 ticks is 2 s of slack, since GetSystemTime and GetLocalTime read the clock at different
  // moments.
  EXPECT_NEAR(static_cast<double>(Value(converted)), static_cast<double>(Value(localFt)), 2e7)
      << "local time is system time moved by the zone's offset";
}

TEST(Calendar, LocalFileTimeFollowsTheZone) {
  // The current TZ is saved so it can be restored for later tests; EST5 is 5 hours west of UTC
  // with no daylight rule.
  const char *previous = getenv("TZ");
  std::string saved = previous ? previous : "";
  setenv("TZ", "EST5", 1);
  tzset();
  FILETIME utc = MakeFileTime(133037913250000000ull), local;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  // 5 h × 3600 s × 10^7 ticks = 1.8 × 10^11 ticks earlier than UTC.
  EXPECT_EQ(Value(local), 133037913250000000ull - 5ull * 3600ull * 10000000ull);
  // tzset after restoring, so later tests see the original zone again.
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Clocks, MultimediaClockAndCounter) {
  TIMECAPS caps = {};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps)), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_GE(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, caps.wPeriodMin);
  // A size of 4 is smaller than TIMECAPS and is refused, as is a null pointer.
  EXPECT_EQ(timeGetDevCaps(&caps, 4), static_cast<MMRESULT>(TIMERR_NOCANDO));
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof(caps)), static_cast<MMRESULT>(TIMERR_NOCANDO));
  EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));

  LARGE_INTEGER frequency, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency.QuadPart, 0);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  DWORD t0 = timeGetTime(), tick0 = GetTickCount();
  Sleep(20);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  DWORD t1 = timeGetTime(), tick1 = GetTickCount();
  // frequency / 50 counts make up 20 ms.
  EXPECT_GE(b.QuadPart - a.QuadPart, frequency.QuadPart / 50) << "Sleep(20) slept at least 20 ms";
  // 19 ms leaves one millisecond of slack for counters that began partway through a millisecond.
  EXPECT_GE(t1 - t0, 19u);
  EXPECT_GE(tick1 - tick0, 19u);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  Sleep(0);
}

}  // namespace
