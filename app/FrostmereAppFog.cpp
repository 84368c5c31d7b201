// The distance fog and the water's fog density, from tuning values.
#include "FrostmereApp.h"

BYTE CFrostmereApp::FogColorByte(float value) {
  if (value >= 1.0f) return 255;
  if (value <= 0.0f) return 0;
  return static_cast<BYTE>(static_cast<int>(value * 255.0f + 0.5f));
}

void CFrostmereApp::InitFog() {
  m_TuningControl.GetValue("Fog.Mode", 1.0f);
  m_TuningControl.AddParameterLink(
      "Fog.Mode", [this](float value) { m_FogParams.m_dwMode = static_cast<DWORD>(static_cast<int>(value)); },
      m_pSceneLinks.get());
  m_TuningControl.AddParameterLink3(
      "Fog.Color.r", "Fog.Color.g", "Fog.Color.b",
      [this](float r, float g, float b) {
        m_FogParams.m_dwColor = D3DCOLOR_ARGB(255, FogColorByte(r), FogColorByte(g), FogColorByte(b));
      },
      m_pSceneLinks.get());
  m_TuningControl.AddParameterLink(
      "Fog.Density", [this](float value) { m_FogParams.m_fDensity = value; }, m_pSceneLinks.get());
  m_TuningControl.AddParameterLink(
      "Fog.WaterDensity", [this](float value) { m_fWaterFogDensity = value; }, m_pSceneLinks.get());
}
