/*
 * Accumulates wall and CPU time per named section across frames, only when FROSTMERE_FRAME_PROFILE
 * is set to a non-empty value other than "0". Each Section call charges the time since the
 * previous call to the previous name, and EndFrame closes the last section and counts a frame.
 * With a device set, each mark first spins until an event query shows the GPU has finished the
 * work queued so far, so GPU work is charged to the section that queued it, and the CPU spent
 * spinning is subtracted. Report divides totals by the frame count and lists sections by wall
 * time.
 */
#include "Engine/D3DApplication/FrameProfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

double ClockSeconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  // A timespec as seconds: 2 s and 500000000 ns give 2.5.
  return t.tv_sec + t.tv_nsec * 1e-9;
}

CFrameProfile &CFrameProfile::Get() {
  static CFrameProfile profile;
  return profile;
}

CFrameProfile::CFrameProfile() {
  const char *value = std::getenv("FROSTMERE_FRAME_PROFILE");
  m_bEnabled = value && *value && std::strcmp(value, "0") != 0;
}

void CFrameProfile::SetDevice(IDirect3DDevice9 *device) {
  if (m_pEvent) m_pEvent->Release();
  m_pEvent = nullptr;
  m_pDevice = device;
  // Clearing the current name means the first Section after a device change charges nothing.
  m_strCurrent.clear();
  // The query is made only when profiling is on; without it WaitForDevice returns 0 and sections
  // are timed without waiting for the GPU.
  if (m_bEnabled && device && FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &m_pEvent))) m_pEvent = nullptr;
}

double CFrameProfile::WaitForDevice() {
  if (!m_pEvent) return 0.0;
  const double before = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  m_pEvent->Issue(D3DISSUE_END);
  // Loops while GetData returns S_FALSE, meaning the event is not yet reached; the flush flag
  // submits queued commands so it can be.
  while (m_pEvent->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
  }
  return ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
}

void CFrameProfile::Section(const char *name) {
  if (!m_bEnabled) return;
  // The wait spins on this thread; that CPU time is nobody's work.
  const double spin = WaitForDevice();
  auto now = std::chrono::steady_clock::now();
  const double cpu = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
  if (!m_strCurrent.empty()) {
    Times &times = m_Times[m_strCurrent];
    times.wall += std::chrono::duration<double>(now - m_Start).count();
    // Spin is measured on the thread clock and the total on the process clock, so the difference
    // is clamped: 4 ms CPU with 5 ms spin records 0, not -1.
    times.cpu += std::max(0.0, cpu - m_CpuStart - spin);
  }
  m_strCurrent = name;
  m_Start = now;
  m_CpuStart = cpu;
}

void CFrameProfile::EndFrame() {
  if (!m_bEnabled) return;
  Section("");
  // Section("") opened a section named ""; clearing it leaves the time until the next frame's
  // first Section charged to no section.
  m_strCurrent.clear();
  ++m_uFrames;
}

void CFrameProfile::Reset() {
  m_Times.clear();
  m_uFrames = 0;
  m_strCurrent.clear();
}

std::string CFrameProfile::Report() const {
  // No frames counted gives an empty report, which also keeps the divisions below from dividing by
  // zero.
  if (m_uFrames == 0) return std::string();
  std::vector<std::pair<std::string, Times>> sections(m_Times.begin(), m_Times.end());
  std::sort(sections.begin(), sections.end(),
            [](const auto &a, const auto &b) { return a.second.wall > b.second.wall; });
  Times total;
  for (const auto &section : sections) {
    total.wall += section.second.wall;
    total.cpu += section.second.cpu;
  }
  std::string text;
  char line[200];
  // Totals are divided by the frame count: 0.5 s of wall time over 100 frames prints 5.000 ms per
  // frame.
  std::snprintf(line, sizeof(line), "Frame profile over %u frames: %.3f ms per frame, %.3f CPU ms per frame\n",
                m_uFrames, total.wall * 1000.0 / m_uFrames, total.cpu * 1000.0 / m_uFrames);
  text += line;
  for (const auto &section : sections) {
    const Times &t = section.second;
    std::snprintf(line, sizeof(line), "  %-36s %8.3f ms %6.1f %%  %8.3f CPU ms %6.1f %%\n", section.first.c_str(),
                  t.wall * 1000.0 / m_uFrames, total.wall > 0.0 ? 100.0 * t.wall / total.wall : 0.0,
                  t.cpu * 1000.0 / m_uFrames, total.cpu > 0.0 ? 100.0 * t.cpu / total.cpu : 0.0);
    text += line;
  }
  return text;
}
