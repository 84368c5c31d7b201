// Clocks over clock_gettime, calendar over localtime_r/gmtime_r.
#include <windows.h>
#include <mmsystem.h>

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

// FILETIME counts 100-nanosecond ticks since 1 January 1601, so one second is ten million ticks.
const ULONGLONG kTicksPerSecond = 10000000ull;
const ULONGLONG kTicksPerDay = kTicksPerSecond * 86400ull;
// Example: 134774 days × 864000000000 ticks per day = 116444736000000000, which is the FILETIME of
// the Unix epoch.
const int64_t kDaysFrom1601To1970 = 134774;

// FILETIME splits the 64-bit tick count into two DWORD halves; this function and SetFileTime join
// and split it.
ULONGLONG FileTimeValue(const FILETIME &ft) {
  return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void SetFileTime(FILETIME &ft, ULONGLONG value) {
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end. Example: 1970-01-01 becomes
  // year 1969 with doy 306 and doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. Example: z = 0 gives doe 135080, yoe 369, doy 306 and mp 10, hence day
// 1, month 1 and year 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The index m - 1 needs m in 1..12; SystemTimeToFileTime checks the month before calling.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

void FromTm(const struct tm &t, long nanoseconds, SYSTEMTIME &st) {
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  // A leap second (tm_sec 60) is clamped to 59, since SystemTimeToFileTime rejects seconds above
  // 59.
  st.wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  // Milliseconds truncate: 999999999 ns gives 999.
  st.wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

uint64_t MonotonicNanoseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  // localtime_r applies the process time zone and the DST rule for that instant.
  localtime_r(&ts.tv_sec, &t);
  FromTm(t, ts.tv_nsec, *lpSystemTime);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  gmtime_r(&ts.tv_sec, &t);
  FromTm(t, ts.tv_nsec, *lpSystemTime);
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (!lpSystemTimeAsFileTime) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t days = kDaysFrom1601To1970;
  ULONGLONG value =
      ULONGLONG(days) * kTicksPerDay + ULONGLONG(ts.tv_sec) * kTicksPerSecond + ULONGLONG(ts.tv_nsec) / 100;
  SetFileTime(*lpSystemTimeAsFileTime, value);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME &st = *lpSystemTime;
  // Leap days are honoured: 2024-02-29 passes, while 2023-02-29 and 2024-02-30 fail. wDayOfWeek is
  // neither checked nor used.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Shifts the Unix-based day count to days since 1601.
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
  ULONGLONG value = ULONGLONG(days) * kTicksPerDay +
                    (ULONGLONG(st.wHour) * 3600 + ULONGLONG(st.wMinute) * 60 + st.wSecond) * kTicksPerSecond +
                    ULONGLONG(st.wMilliseconds) * 10000;
  SetFileTime(*lpFileTime, value);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME *lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG value = FileTimeValue(*lpFileTime);
  // Values with the top bit set are refused.
  if (value >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = static_cast<int64_t>(value / kTicksPerDay);
  ULONGLONG rest = value % kTicksPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDaysFrom1601To1970, year, month, day);
  SYSTEMTIME &st = *lpSystemTime;
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  // SYSTEMTIME numbers Sunday as 0; example: day 6 of the scale gives (6 + 1) % 7 = 0.
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1 January 1601 was a Monday
  ULONGLONG seconds = rest / kTicksPerSecond;
  // rest is under one day, so hours stay below 24.
  st.wHour = static_cast<WORD>(seconds / 3600);
  st.wMinute = static_cast<WORD>(seconds / 60 % 60);
  st.wSecond = static_cast<WORD>(seconds % 60);
  st.wMilliseconds = static_cast<WORD>(rest % kTicksPerSecond / 10000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME *lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG value = FileTimeValue(*lpFileTime);
  // Sub-second ticks are dropped only when finding the offset; the returned value keeps them.
  int64_t unixSeconds = static_cast<int64_t>(value / kTicksPerSecond) - kDaysFrom1601To1970 * 86400;
  time_t when = static_cast<time_t>(unixSeconds);
  struct tm t;
  // The offset comes from tm_gmtoff at that instant, so summer and winter dates can shift
  // differently. If localtime_r fails, the time is returned unchanged.
  long offset = localtime_r(&when, &t) ? t.tm_gmtoff : 0;
  SetFileTime(*lpLocalFileTime,
              value + static_cast<ULONGLONG>(static_cast<int64_t>(offset)) * kTicksPerSecond);
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount) {
  if (!lpPerformanceCount) return FALSE;
  // Counts nanoseconds on CLOCK_MONOTONIC, matching the fixed frequency below, so a counter
  // difference divided by the frequency gives seconds.
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency) {
  if (!lpFrequency) return FALSE;
  lpFrequency->QuadPart = 1000000000;
  return TRUE;
}

// Truncation to 32 bits wraps about every 49.7 days; GetTickCount64 does not wrap.
DWORD GetTickCount() { return static_cast<DWORD>(MonotonicNanoseconds() / 1000000ull); }

ULONGLONG GetTickCount64() { return MonotonicNanoseconds() / 1000000ull; }

void Sleep(DWORD dwMilliseconds) {
  // Zero only yields the processor to other ready threads.
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    // INFINITE never returns; it sleeps an hour at a time.
    for (;;) {
      struct timespec ts = {3600, 0};
      nanosleep(&ts, nullptr);
    }
  }
  struct timespec ts;
  ts.tv_sec = dwMilliseconds / 1000;
  // Example: 1500 ms becomes 1 s and 500000000 ns.
  ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  // nanosleep writes the remaining time back into ts, so an interrupted sleep resumes for only
  // what is left. Other errors end the wait early.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

DWORD timeGetTime() { return static_cast<DWORD>(MonotonicNanoseconds() / 1000000ull); }

// Period requests change nothing; only 0 is refused, with TIMERR_NOCANDO.
MMRESULT timeBeginPeriod(UINT uPeriod) { return uPeriod == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

MMRESULT timeEndPeriod(UINT uPeriod) { return uPeriod == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  // Buffers smaller than TIMECAPS are refused.
  if (!ptc || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  ptc->wPeriodMin = 1;
  ptc->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}
