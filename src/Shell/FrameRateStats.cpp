/*
 * Measures frame rates from frame timestamps in seconds. Start resets every field and sets the
 * origin. AddFrame counts frames and, each time at least a second has passed, closes a window and
 * keeps its lowest and highest rates. The getters also count the window that is still open, so
 * they give results before a full second. Frames before Start, or going back in time, are ignored.
 */
#include "Engine/Shell/FrameRateStats.h"

#include <algorithm>

void CFrameRateStats::Start(double seconds) {
  *this = CFrameRateStats();
  m_bStarted = true;
  m_dStart = m_dLast = m_dWindowStart = seconds;
}

void CFrameRateStats::AddFrame(double seconds) {
  if (!m_bStarted || seconds < m_dLast) return;
  m_dLast = seconds;
  ++m_nFrames;
  ++m_nWindowFrames;
  // Example: 30 frames from 10.0 s to 11.0 s close one window at 30 frames per second.
  if (m_dLast - m_dWindowStart < 1.0) return;
  const double rate = WindowRate();
  m_dLowest = m_bHaveWindow ? std::min(m_dLowest, rate) : rate;
  m_dHighest = m_bHaveWindow ? std::max(m_dHighest, rate) : rate;
  m_bHaveWindow = true;
  m_dWindowStart = m_dLast;
  m_nWindowFrames = 0;
}

bool CFrameRateStats::HasRates() const { return m_nFrames > 0 && m_dLast > m_dStart; }

double CFrameRateStats::GetAverage() const { return HasRates() ? m_nFrames / (m_dLast - m_dStart) : 0.0; }

double CFrameRateStats::WindowRate() const { return m_nWindowFrames / (m_dLast - m_dWindowStart); }

double CFrameRateStats::GetLowest() const {
  if (!HasRates()) return 0.0;
  const bool tail = m_nWindowFrames > 0 && m_dLast > m_dWindowStart;
  if (!m_bHaveWindow) return WindowRate();
  return tail ? std::min(m_dLowest, WindowRate()) : m_dLowest;
}

double CFrameRateStats::GetHighest() const {
  if (!HasRates()) return 0.0;
  const bool tail = m_nWindowFrames > 0 && m_dLast > m_dWindowStart;
  if (!m_bHaveWindow) return WindowRate();
  return tail ? std::max(m_dHighest, WindowRate()) : m_dHighest;
}
