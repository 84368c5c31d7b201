// The glow post effect: its target and blur sizes, the glowing objects and
// their occluders from two lists, and its tuning values.
#include <string>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/Glow.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/SystemUtils.h"
#include "FrostmereApp.h"

namespace {

// Geometry objects named by a list: each line a pattern for whole names,
// matched against the scene in name order, line after line.
std::vector<GeomObject *> ReadObjectList(const std::string &fileName, Scene *scene) {
  std::vector<GeomObject *> objects;
  std::vector<std::string> lines;
  LoadStringList(fileName, lines);
  for (const std::string &line : lines) {
    if (line.empty()) continue;
    for (GeomObject *object : CFrostmereApp::MatchingGeometry(scene, line)) objects.push_back(object);
  }
  return objects;
}

}  // namespace

void CFrostmereApp::InitGlow() {
  const int blurSize = static_cast<int>(m_TuningControl.GetValue("Glow.BlurSize", 1024.0f));
  const int height = static_cast<int>(m_TuningControl.GetValue("Glow.Height", 1024.0f));
  const int width = static_cast<int>(m_TuningControl.GetValue("Glow.Width", 1024.0f));
  m_pGlow = std::make_unique<Glow>();
  if (FAILED(m_pGlow->Create(m_pd3dDevice, static_cast<UINT>(width), static_cast<UINT>(height), blurSize)))
    return;
  for (GeomObject *object : ReadObjectList("glow_objects.txt", m_pMainScene)) m_pGlow->AddObject(object);
  for (GeomObject *object : ReadObjectList("glow_occluders.txt", m_pMainScene)) m_pGlow->AddOccluder(object);
  m_pGlow->BindTuningValues(m_TuningControl, "Glow");
  m_pGlow->SetUseTextureSpaceOptimization(false);
}
