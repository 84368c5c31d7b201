#pragma once
// Clocks: the frame clock every animation follows, the raw clocks behind it,
// local clocks with their own speed and origin, and the fixed-step clock of
// the testing mode. Times are in seconds.
#include <windows.h>

#include <cstdint>

class CTimer {
 public:
  virtual void SetSpeed(float) {}
  virtual double GetSpeed() { return 0; }
  virtual void Update() {}
  virtual double GetTime() = 0;
  virtual void SetTime(float) {}
  virtual double GetElapsedTime() { return 0; }
  virtual double GetAverageElapsedTime() { return 0; }
  virtual void SetElapsedTime(float) {}
  virtual void Pause() {}
  virtual void Resume() {}
  // Virtual so that an owner may delete any timer through this interface.
  virtual ~CTimer() = default;
};

// Millisecond clock on timeGetTime. The 32-bit tick is widened as it is read,
// so spans longer than the tick's wrap are measured whole as long as the clock
// is read at least once every 24 days.
class CMultimediaTimer : public CTimer {
 public:
  CMultimediaTimer();

  void SetSpeed(float speed) override;
  double GetTime() override;
  void SetTime(float time) override;

 private:
  int64_t ReadTicks();

  int64_t m_llStartTicks = 0;
  UINT m_uTimerPeriod = 1;
  float m_fOffset = 0.0f;
  float m_fSpeed = 1.0f;
};

class CQueryPerformanceTimer : public CTimer {
 public:
  CQueryPerformanceTimer();

  double GetTime() override;
  void SetTime(float time) override;

 private:
  LONGLONG m_llStartCount = 0;
  LONGLONG m_llFrequency = 1;
  double m_dSecondsPerCount = 1.0;
  float m_fOffset = 0.0f;
};

// The testing mode's clock: every update adds one fixed step.
class CGlobalDebugTimer : public CTimer {
 public:
  void SetSpeed(float step) override { m_dStep = step; }
  void Update() override { m_dTime += m_dStep; }
  double GetTime() override { return m_dTime; }
  void SetTime(float time) override { m_dTime = time; }
  double GetElapsedTime() override { return m_dStep; }

 private:
  double m_dStep = 0.01f;
  double m_dTime = 0.0;
};

// The frame clock over a raw clock: advances once per Update.
template <class TClock>
class CGlobalRealTimer : public CTimer {
 public:
  CGlobalRealTimer() { m_dLastReading = m_Clock.GetTime(); }

  void SetSpeed(float speed) override { m_dSpeed = speed; }
  double GetSpeed() override { return m_dSpeed; }
  void Update() override {
    if (m_bPaused) return;
    double now = m_Clock.GetTime();
    ++m_uFrameCount;
    m_dFrameDelta = (now - m_dLastReading) * m_dSpeed;
    m_dLastReading = now;
    m_dTime += m_dFrameDelta;
  }
  double GetTime() override { return m_dTime; }
  void SetTime(float time) override {
    m_dTime = time;
    m_dAverageBase = time;
    m_dFrameDelta = 0;
    m_dLastReading = m_Clock.GetTime();
    m_uFrameCount = 0;
    m_dPauseReading = 0;
  }
  double GetElapsedTime() override { return m_dFrameDelta; }
  double GetAverageElapsedTime() override {
    if (m_uFrameCount == 0) return 0;
    return (m_dTime - m_dAverageBase) / m_uFrameCount;
  }
  void SetElapsedTime(float delta) override { m_dFrameDelta = delta; }
  void Pause() override {
    m_bPaused = true;
    m_dFrameDelta = 0;
    m_dPauseReading = m_Clock.GetTime();
  }
  // The paused span is not counted; the time stood still during it, so the
  // average over the updates needs no correction.
  void Resume() override {
    m_bPaused = false;
    m_dLastReading = m_Clock.GetTime();
  }

 private:
  double m_dSpeed = 1.0;
  double m_dTime = 0.0;
  double m_dLastReading = 0.0;
  double m_dFrameDelta = 0.0;
  TClock m_Clock;
  double m_dPauseReading = 0.0;
  bool m_bPaused = false;
  unsigned int m_uFrameCount = 0;
  double m_dAverageBase = 0.0;
};

// The global frame clock, created on first use: the fixed-step clock in the
// testing mode, else a frame clock over the performance counter (over the
// multimedia clock when there is no counter).
CTimer *GetGlobalRealTimer();
void SetDebugTimerMode();
int GetTimerMode();

// Follows its parent at its own speed; catches up whenever it is read.
class CLocalTimer : public CTimer {
 public:
  explicit CLocalTimer(float speed = 1.0f, float startTime = 0.0f, CTimer *parent = GetGlobalRealTimer());

  void SetSpeed(float speed) override;
  double GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float time) override;
  double GetElapsedTime() override;
  double GetAverageElapsedTime() override;

 private:
  float m_fSpeed;
  double m_dTime;
  double m_dParentTime;
  CTimer *m_pParent;
};

// Like CLocalTimer, but a new speed also applies to the span since the last
// reading, and the time can be shifted.
class CAdjustableLocalTimer : public CTimer {
 public:
  explicit CAdjustableLocalTimer(CTimer *parent = GetGlobalRealTimer());

  void SetSpeed(float speed) override { m_fSpeed = speed; }
  double GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float time) override;
  double GetElapsedTime() override;

  void AdjustTime(float delta) { m_dTime += delta; }

 private:
  float m_fSpeed = 1.0f;
  double m_dTime = 0.0;
  double m_dParentTime;
  CTimer *m_pParent;
};

// The system clock functions as the engine reads them: unchanged in real
// time, and in the testing mode from 10 December 2022 01:00:00 plus the
// fixed-step clock's time.
void GetLocalTimeT(SYSTEMTIME *time);
void GetSystemTimeT(SYSTEMTIME *time);
void GetSystemTimeAsFileTimeT(FILETIME *time);
// Seconds since 1970; also written through the pointer when it is given.
int64_t GetTimeSecondsT(int64_t *time);
DWORD TimeGetTimeT();
BOOL QueryPerformanceCounterT(LARGE_INTEGER *count);
BOOL QueryPerformanceFrequencyT(LARGE_INTEGER *frequency);
