/*
 * Declares two forms of wall-clock time, the broken-down SYSTEMTIME and the 64-bit FILETIME count,
 * with conversions between them. It also declares the high-resolution counter, the millisecond
 * tick counts and a sleep call.
 */
#pragma once
// Calendar time, the performance counter and sleeping.
#include "win32/types.h"

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// 100-nanosecond intervals since 1 January 1601 (UTC).
typedef struct _FILETIME {
  // The count is split in two; combine it as ((ULONGLONG)dwHighDateTime << 32) | dwLowDateTime
  // before doing arithmetic on it.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME *lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME *lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL FileTimeToLocalFileTime(const FILETIME *lpFileTime, LPFILETIME lpLocalFileTime);

// Dividing a count by the value from QueryPerformanceFrequency gives seconds.
BOOL QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency);
// The result is a 32-bit DWORD, so it returns to 0 after 2^32 ms; compare two ticks by unsigned
// subtraction.
DWORD GetTickCount();
// Milliseconds since start-up, never wrapping.
ULONGLONG GetTickCount64();
void Sleep(DWORD dwMilliseconds);
