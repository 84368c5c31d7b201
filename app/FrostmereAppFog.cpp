// The distance fog and the water's fog density, from tuning values.
#include <d3dx9math.h>

#include "FrostmereApp.h"

void CFrostmereApp::InitFog() {
  m_TuningControl.GetValue("Fog.Mode", 1.0f);
  m_TuningControl.AddParameterLink(
      "Fog.Mode", [this](float value) { m_FogParams.m_dwMode = static_cast<DWORD>(static_cast<int>(value)); },
      m_pSceneLinks.get());
  m_TuningControl.AddParameterLink3(
      "Fog.Color.r", "Fog.Color.g", "Fog.Color.b",
      [this](float r, float g, float b) { m_FogParams.m_dwColor = D3DXCOLOR(r, g, b, 1.0f); },
      m_pSceneLinks.get());
  m_TuningControl.AddParameterLink(
      "Fog.Density", [this](float value) { m_FogParams.m_fDensity = value; }, m_pSceneLinks.get());
  m_TuningControl.AddParameterLink(
      "Fog.WaterDensity", [this](float value) { m_fWaterFogDensity = value; }, m_pSceneLinks.get());
}
