// Scripted units: the unit controller's start on the main scene, its frame
// step and the tuning changes and camera changes the scripts hear of.
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Units/lua_Proxy.h"
#include "FrostmereApp.h"

void CFrostmereApp::InitUnits() {
  if (!m_pMainScene) return;
  m_pUnitController = std::make_unique<UnitController>();
  m_pUnitController->AddScene("UnitScene", m_pMainScene);
  // No walkable net is built at start-up.
  m_pUnitController->DisableSurface();
  m_pUnitController->SetUnitScene(m_pMainScene);
  m_pUnitController->Init(m_pMainScene, &m_TuningControl, "Units.lua", "UnitSurface.bin");
  // Every value linked from Lua reaches its global once.
  m_pUnitController->OnValueChanged("");
}

void CFrostmereApp::UpdateUnits() {
  if (!m_pUnitController) return;
  Camera *camera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
  if (camera != m_pLastUnitsCamera) {
    if (m_pUnitController->IsInitialised()) m_pUnitController->OnCameraChanged();
    m_pLastUnitsCamera = camera;
  }
  m_pUnitController->Update();
}

void CFrostmereApp::NotifyUnitsOfValueChange(const std::string &name) {
  if (m_pUnitController) m_pUnitController->OnValueChanged(name);
}
