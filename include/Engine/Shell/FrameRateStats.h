#pragma once
// The frame rates a run reports at its end, all on one clock: the average over
// the run and the lowest and highest of its windows of at least a second.
// The windows cover the run from its start to its last frame without gaps,
// so the average always lies between the lowest and the highest.
class CFrameRateStats {
 public:
  // The run's first frame starts at `seconds`.
  void Start(double seconds);
  // A frame ended at `seconds`; ignored before Start and when time went back.
  void AddFrame(double seconds);

  int GetFrameCount() const { return m_nFrames; }
  // False until a frame ended after the start.
  bool HasRates() const;
  double GetAverage() const;
  // Over the closed windows and the part after the last one.
  double GetLowest() const;
  double GetHighest() const;

 private:
  double WindowRate() const;
  bool m_bStarted = false;
  double m_dStart = 0.0, m_dLast = 0.0, m_dWindowStart = 0.0;
  int m_nFrames = 0, m_nWindowFrames = 0;
  bool m_bHaveWindow = false;
  double m_dLowest = 0.0, m_dHighest = 0.0;
};
