// The leaves: the objects of "Leaves.txt" handed to the leaves controller,
// their group keys under "Leaves." + group, and the per-frame draw.
#include <string>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/Leaves.h"
#include "Engine/SceneEffects/LeavesController.h"
#include "Engine/Utils/SystemUtils.h"
#include "FrostmereApp.h"

// Creates the controller and a link owner of its own, then hands each listed object to the
// controller. Objects it accepts leave the scene's index and get their group's tuning links.
void CFrostmereApp::InitLeaves() {
  m_pLeavesController = std::make_unique<LeavesController>(m_pMainScene);
  m_pLeavesLinks = std::make_unique<TuningControl::CLinkOwner>();
  std::vector<std::string> lines;
  LoadStringList("Leaves.txt", lines);
  m_LeavesGroups = ParseLeavesList(m_pMainScene, lines);
  for (const LeavesGroup &group : m_LeavesGroups) {
    for (GeomObject *object : group.m_Objects) {
      // When AddLeaves returns null, the object stays in the scene and gets no group links.
      if (Leaves *leaves = m_pLeavesController->AddLeaves(object->GetName())) {
        // Out of the scene's index: the application deletes it with the
        // other removed objects.
        m_RemovedObjects.push_back(object);
        BindLeavesTuning(leaves, group);
      }
      // The blending switch is linked for every listed object, accepted or not; a value above 0.5
      // turns it on.
      m_TuningControl.AddParameterLink(
          "Leaves.EnableAlphaBlending", [object](float value) { object->SetAlphaBlendEnable(value > 0.5f); },
          m_pLeavesLinks.get());
    }
  }
}

void CFrostmereApp::BindLeavesTuning(Leaves *leaves, const LeavesGroup &group) {
  // Keys are "Leaves." + group + name, so the group "Oak" gives "Leaves.Oak.WaveDistortX.X"
  // through ".W".
  const std::string base = "Leaves." + group.m_sName;
  const TuningControl::CLinkOwner *owner = m_pLeavesLinks.get();
  auto link4 = [&](const std::string &name, void (Leaves::*setter)(const D3DXVECTOR4 &)) {
    const std::string key = base + name;
    m_TuningControl.AddParameterLink4(
        key + ".X", key + ".Y", key + ".Z", key + ".W",
        [leaves, setter](float x, float y, float z, float w) { (leaves->*setter)(D3DXVECTOR4(x, y, z, w)); },
        owner);
  };
  link4(".WaveDistortX", &Leaves::SetWaveDistortX);
  link4(".WaveDistortY", &Leaves::SetWaveDistortY);
  link4(".WaveDistortZ", &Leaves::SetWaveDistortZ);
  link4(".WaveDirX", &Leaves::SetWaveDirX);
  link4(".WaveDirY", &Leaves::SetWaveDirY);
  link4(".WaveSpeed", &Leaves::SetWaveSpeed);
  link4(".LightingWaveScale", &Leaves::SetLightingWaveScale);
  link4(".LightingScaleBias", &Leaves::SetLightingScaleBias);
  m_TuningControl.AddParameterLink(
      base + ".WaveFrequency", [leaves](float value) { leaves->SetWaveFrequency(value); }, owner);
  // The three wind keys share one link, so a change to any of them sets all three values.
  m_TuningControl.AddParameterLink3(
      base + ".Wind.ChangeFrequency", base + ".Wind.MaxScale", base + ".Wind.MinScale",
      [leaves](float frequency, float maxScale, float minScale) {
        leaves->SetWindChangeFrequency(frequency);
        leaves->SetWindMaxScale(maxScale);
        leaves->SetWindMinScale(minScale);
      },
      owner);
}

void CFrostmereApp::RenderLeaves() {
  if (!m_pLeavesController) return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // The fog and any other states the controller sets while drawing are popped afterwards.
  cache->PushStates();
  m_pLeavesController->ApplyFog(m_FogParams);
  m_pLeavesController->Render();
  cache->PopStates();
}
