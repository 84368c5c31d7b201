// The distance fog and the water's fog density, from tuning values; a fog
// read whole from tuning keys under a prefix.
#include <d3dx9math.h>

#include "FrostmereApp.h"

// Links the fog's mode, colour and density, and the water's fog density, to tuning keys under the
// scene's link owner. Each change writes straight into the stored fog parameters that grass and
// leaves read.
void CFrostmereApp::InitFog() {
  // Read with a default of 1 before the mode is linked; the returned value is not kept.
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

// Builds a whole fog from keys under the prefix and applies it at once. With "Fog." it reads
// "Fog.ColorR", "Fog.Mode", "Fog.LinearStart" and so on, and range fog is always off.
void CFrostmereApp::ApplyTuningFog(const std::string &prefix) {
  auto value = [&](const char *key) { return m_TuningControl.GetValueRef(prefix + key); };
  const BYTE r = TruncatedColorByte(value("ColorR"));
  const BYTE g = TruncatedColorByte(value("ColorG"));
  const BYTE b = TruncatedColorByte(value("ColorB"));
  TFogParams fog;
  fog.m_dwColor = D3DCOLOR_ARGB(255, r, g, b);
  fog.m_dwMode = static_cast<DWORD>(static_cast<int>(value("Mode")));
  fog.m_iRangeFog = 0;
  fog.m_fDensity = value("Density");
  fog.m_fStart = value("LinearStart");
  fog.m_fEnd = value("LinearEnd");
  fog.Apply();
}
