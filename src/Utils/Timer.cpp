/*
 * Provides the process-wide real clock and the clocks built on it. GetGlobalRealTimer creates the
 * clock on first use: a debug clock while the mode is 1, otherwise a performance-counter clock, or
 * a multimedia tick clock if no counter frequency is available. The ...T functions stand in for
 * the Windows and C time calls. In mode 1 they derive every result from the debug clock's seconds
 * added to one fixed start date, so time moves only as that clock does. Local timers follow a
 * parent CTimer, scaled by their own speed, and advance only when read.
 */
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TimerTesting.h"

#include <mmsystem.h>

#include <cmath>
#include <ctime>

namespace {

// 0 selects the real clocks and 1 the debug clock; only SetDebugTimerMode and
// ResetTimersForTesting change it.
int g_iTimerMode = 0;
CGlobalDebugTimer *g_pDebugTimer = nullptr;
// Whichever real clock was created first; it is shared by every later call and never replaced
// while the mode stays 0.
CTimer *g_pRealTimer = nullptr;
// The real timer by its own type, so that tests can delete it.
CGlobalRealTimer<CQueryPerformanceTimer> *g_pCounterTimer = nullptr;
CGlobalRealTimer<CMultimediaTimer> *g_pMultimediaTimer = nullptr;

// The raw clocks' reading of the fixed-step clock, in milliseconds.
int64_t DebugMilliseconds() { return static_cast<int64_t>(GetGlobalRealTimer()->GetTime() * 1000.0); }

// A winter night with the moon over the scene (at its built-in place).
const SYSTEMTIME kDebugDate = {2022, 12, 6, 10, 1, 0, 0, 0};

}  // namespace

CTimer *GetGlobalRealTimer() {
  // The mode is checked on every call, so switching to mode 1 later also redirects callers to the
  // debug clock.
  if (g_iTimerMode == 1) {
    if (!g_pDebugTimer) g_pDebugTimer = new CGlobalDebugTimer;
    return g_pDebugTimer;
  }
  if (g_iTimerMode == 0 && !g_pRealTimer) {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency))
      g_pRealTimer = g_pCounterTimer = new CGlobalRealTimer<CQueryPerformanceTimer>;
    else
      g_pRealTimer = g_pMultimediaTimer = new CGlobalRealTimer<CMultimediaTimer>;
  }
  return g_pRealTimer;
}

void SetDebugTimerMode() { g_iTimerMode = 1; }

int GetTimerMode() { return g_iTimerMode; }

void ResetTimersForTesting() {
  // Deletes every clock and clears all pointers, so the next GetGlobalRealTimer builds a fresh
  // clock.
  g_iTimerMode = 0;
  delete g_pDebugTimer;
  delete g_pCounterTimer;
  delete g_pMultimediaTimer;
  g_pDebugTimer = nullptr;
  g_pCounterTimer = nullptr;
  g_pMultimediaTimer = nullptr;
  g_pRealTimer = nullptr;
}

// CMultimediaTimer

CMultimediaTimer::CMultimediaTimer() {
  // If timeGetDevCaps fails, these initial values give a period of 1 ms.
  TIMECAPS caps = {1, 1};
  timeGetDevCaps(&caps, sizeof(caps));
  m_uTimerPeriod = caps.wPeriodMin;
  m_llStartTicks = ReadTicks();
}

// A 64-bit millisecond count: the testing clock's own, else the system tick
// that never wraps, so a clock left unread for weeks still moves forward.
int64_t CMultimediaTimer::ReadTicks() {
  // The timer resolution is raised only for the duration of the read and then restored.
  timeBeginPeriod(m_uTimerPeriod);
  int64_t now = g_iTimerMode == 1 ? DebugMilliseconds() : static_cast<int64_t>(GetTickCount64());
  timeEndPeriod(m_uTimerPeriod);
  return now;
}

double CMultimediaTimer::GetTime() {
  // Elapsed milliseconds become seconds, scaled by speed and added to the offset: 1500 ms at speed
  // 2 with offset 10 gives 13 s.
  return static_cast<double>(ReadTicks() - m_llStartTicks) * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float time) {
  // Rebases the start tick so the given time holds from now on.
  m_llStartTicks = ReadTicks();
  m_fOffset = time;
}

void CMultimediaTimer::SetSpeed(float speed) {
  // Takes the current time before changing speed and rebases to it, so the new speed applies only
  // from now, with no jump: at 13 s, switching to 0.5 and waiting 1000 ms gives 13.5 s.
  double now = GetTime();
  m_fSpeed = speed;
  SetTime(static_cast<float>(now));
}

// CQueryPerformanceTimer

namespace {

LONGLONG ReadCounter() {
  // In mode 1 the counter is the debug clock's milliseconds, matching the frequency of 1000 that
  // the constructor keeps in that mode.
  if (g_iTimerMode == 1) return DebugMilliseconds();
  LARGE_INTEGER count;
  count.QuadPart = 0;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

}  // namespace

CQueryPerformanceTimer::CQueryPerformanceTimer() {
  LARGE_INTEGER frequency;
  frequency.QuadPart = 1000;
  // In mode 1 the frequency stays 1000, and a non-positive result also falls back to 1000, so the
  // division below never divides by zero.
  if (g_iTimerMode != 1) QueryPerformanceFrequency(&frequency);
  m_llFrequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1000;
  m_dSecondsPerCount = 1.0 / static_cast<double>(m_llFrequency);
  m_llStartCount = ReadCounter();
}

double CQueryPerformanceTimer::GetTime() {
  // Counts since the last rebase times seconds per count, plus the offset; unlike the multimedia
  // timer, no speed factor is applied.
  return static_cast<double>(ReadCounter() - m_llStartCount) * m_dSecondsPerCount + m_fOffset;
}

void CQueryPerformanceTimer::SetTime(float time) {
  m_llStartCount = ReadCounter();
  m_fOffset = time;
}

// CLocalTimer

CLocalTimer::CLocalTimer(float speed, float startTime, CTimer *parent)
    : m_fSpeed(speed),
      m_dTime(startTime),
      m_dParentTime(parent ? parent->GetTime() : 0.0),
      m_pParent(parent) {}

double CLocalTimer::GetTime() {
  // Without a parent the time is frozen at its last set value.
  if (!m_pParent) return m_dTime;
  double parentTime = m_pParent->GetTime();
  // Each read banks the parent's progress since the previous read at the current speed: at speed
  // 0.5, a parent moving 2 s adds 1 s.
  m_dTime += (parentTime - m_dParentTime) * m_fSpeed;
  m_dParentTime = parentTime;
  return m_dTime;
}

void CLocalTimer::SetTime(float time) {
  m_dTime = time;
  // Resets the parent reference so parent time before this call is not counted.
  if (m_pParent) m_dParentTime = m_pParent->GetTime();
}

void CLocalTimer::SetSpeed(float speed) {
  // Banks the time elapsed at the old speed before switching.
  GetTime();
  m_fSpeed = speed;
}

// The parent's step, scaled by this timer's speed; 0 with no parent.
double CLocalTimer::GetElapsedTime() { return m_pParent ? m_pParent->GetElapsedTime() * m_fSpeed : 0.0; }

double CLocalTimer::GetAverageElapsedTime() {
  return m_pParent ? m_pParent->GetAverageElapsedTime() * m_fSpeed : 0.0;
}

// CAdjustableLocalTimer

CAdjustableLocalTimer::CAdjustableLocalTimer(CTimer *parent)
    : m_dParentTime(parent ? parent->GetTime() : 0.0), m_pParent(parent) {}

// Same accumulation as CLocalTimer: parent progress since the last read, times speed.
double CAdjustableLocalTimer::GetTime() {
  if (!m_pParent) return m_dTime;
  double parentTime = m_pParent->GetTime();
  m_dTime += (parentTime - m_dParentTime) * m_fSpeed;
  m_dParentTime = parentTime;
  return m_dTime;
}

void CAdjustableLocalTimer::SetTime(float time) {
  m_dTime = time;
  if (m_pParent) m_dParentTime = m_pParent->GetTime();
}

double CAdjustableLocalTimer::GetElapsedTime() {
  return m_pParent ? m_pParent->GetElapsedTime() * m_fSpeed : 0.0;
}

// The system clock functions.

void GetLocalTimeT(SYSTEMTIME *time) {
  // A null argument is ignored in both modes.
  if (!time) return;
  if (g_iTimerMode != 1) {
    GetLocalTime(time);
    return;
  }
  FILETIME start;
  // FILETIME counts 100-ns units, so the debug clock's seconds are scaled by 10,000,000 and added
  // to the start date: 2.5 s adds 25,000,000.
  SystemTimeToFileTime(&kDebugDate, &start);
  double ticks = static_cast<double>((ULONGLONG(start.dwHighDateTime) << 32) | start.dwLowDateTime);
  ticks += GetGlobalRealTimer()->GetTime() * 10000000.0;
  ULONGLONG value = static_cast<ULONGLONG>(ticks);
  FILETIME now;
  now.dwLowDateTime = static_cast<DWORD>(value);
  now.dwHighDateTime = static_cast<DWORD>(value >> 32);
  FileTimeToSystemTime(&now, time);
}

void GetSystemTimeT(SYSTEMTIME *time) {
  // In mode 1, UTC is not told apart from local time: both come from the same debug date.
  if (g_iTimerMode != 1) {
    if (time) GetSystemTime(time);
    return;
  }
  GetLocalTimeT(time);
}

void GetSystemTimeAsFileTimeT(FILETIME *time) {
  if (!time) return;
  if (g_iTimerMode != 1) {
    GetSystemTimeAsFileTime(time);
    return;
  }
  SYSTEMTIME now;
  GetLocalTimeT(&now);
  // In mode 1 the file time is built from the debug local time, with no UTC conversion.
  SystemTimeToFileTime(&now, time);
}

int64_t GetTimeSecondsT(int64_t *time) {
  int64_t seconds;
  if (g_iTimerMode != 1) {
    seconds = static_cast<int64_t>(std::time(nullptr));
  } else {
    struct tm date = {};
    date.tm_year = kDebugDate.wYear - 1900;
    date.tm_mon = kDebugDate.wMonth - 1;
    date.tm_mday = kDebugDate.wDay;
    date.tm_hour = kDebugDate.wHour;
    date.tm_min = kDebugDate.wMinute;
    date.tm_sec = kDebugDate.wSecond;
    date.tm_isdst = 0;
    // mktime reads the start date as local time with no daylight saving.
    int64_t start = static_cast<int64_t>(mktime(&date));
    // This amounts to the start plus whole debug seconds: 2500 ms adds 2.
    seconds = (start * 10000000 + DebugMilliseconds() * 10000) / 10000000;
  }
  if (time) *time = seconds;
  return seconds;
}

DWORD TimeGetTimeT() {
  if (g_iTimerMode != 1) return timeGetTime();
  // The millisecond count is cut to 32 bits, so it wraps about every 49.7 days.
  return static_cast<DWORD>(DebugMilliseconds());
}

BOOL QueryPerformanceCounterT(LARGE_INTEGER *count) {
  if (g_iTimerMode != 1) return QueryPerformanceCounter(count);
  if (!count) return FALSE;
  // In mode 1 counts are milliseconds, and the frequency below is 1000, so count divided by
  // frequency still gives seconds.
  count->QuadPart = DebugMilliseconds();
  return TRUE;
}

BOOL QueryPerformanceFrequencyT(LARGE_INTEGER *frequency) {
  if (g_iTimerMode != 1) return QueryPerformanceFrequency(frequency);
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000;
  return TRUE;
}
