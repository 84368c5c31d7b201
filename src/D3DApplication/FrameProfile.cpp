#include "Engine/D3DApplication/FrameProfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
  m_strCurrent.clear();
  if (m_bEnabled && device && FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &m_pEvent))) m_pEvent = nullptr;
}

void CFrameProfile::WaitForDevice() {
  if (!m_pEvent) return;
  m_pEvent->Issue(D3DISSUE_END);
  while (m_pEvent->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
  }
}

void CFrameProfile::Section(const char *name) {
  if (!m_bEnabled) return;
  WaitForDevice();
  auto now = std::chrono::steady_clock::now();
  if (!m_strCurrent.empty()) m_Seconds[m_strCurrent] += std::chrono::duration<double>(now - m_Start).count();
  m_strCurrent = name;
  m_Start = now;
}

void CFrameProfile::EndFrame() {
  if (!m_bEnabled) return;
  Section("");
  m_strCurrent.clear();
  ++m_uFrames;
}

void CFrameProfile::Reset() {
  m_Seconds.clear();
  m_uFrames = 0;
  m_strCurrent.clear();
}

std::string CFrameProfile::Report() const {
  if (m_uFrames == 0) return std::string();
  std::vector<std::pair<std::string, double>> sections(m_Seconds.begin(), m_Seconds.end());
  std::sort(sections.begin(), sections.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
  double total = 0.0;
  for (const auto &section : sections) total += section.second;
  std::string text;
  char line[160];
  std::snprintf(line, sizeof(line), "Frame profile over %u frames: %.3f ms per frame\n", m_uFrames,
                total * 1000.0 / m_uFrames);
  text += line;
  for (const auto &section : sections) {
    std::snprintf(line, sizeof(line), "  %-36s %8.3f ms %6.1f %%\n", section.first.c_str(),
                  section.second * 1000.0 / m_uFrames, total > 0.0 ? 100.0 * section.second / total : 0.0);
    text += line;
  }
  return text;
}
