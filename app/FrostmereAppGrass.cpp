// Grass: the controller over the main scene's "Grass_SurfaceNN" and
// "Grass_SampleNN" objects, its quality change, release and per-frame step.
// This scene's loading sequence and frame do not call them: no grass grows
// here unless a caller sets it up.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/GrassController.h"
#include "FrostmereApp.h"

void CFrostmereApp::InitGrass() {
  ReleaseGrass();
  if (!m_pMainScene) return;
  m_pGrassController =
      std::make_unique<GrassController>(m_pMainScene, &m_d3dCaps, &m_TuningControl, "Grass",
                                        m_Settings.Get("GraphicsQuality").GetInt(), "Ambient.Grass");
  // Samples and hidden surfaces left the scene's index: the application
  // deletes them with the other removed objects.
  for (const std::vector<GeomObject *> *list :
       {&m_pGrassController->GetSurfaces(), &m_pGrassController->GetSamples()})
    for (GeomObject *object : *list)
      if (m_pMainScene->GetGeomObject(object->GetName()) != object) m_RemovedObjects.push_back(object);
}

void CFrostmereApp::UpdateGrassQuality() {
  if (m_pGrassController) m_pGrassController->SetQuality(m_Settings.Get("GraphicsQuality").GetInt());
}

void CFrostmereApp::UpdateGrass() {
  if (!m_pGrassController) return;
  m_pGrassController->SetFog(m_FogParams);
  m_pGrassController->Update();
}

void CFrostmereApp::ReleaseGrass() {
  if (!m_pGrassController) return;
  m_pGrassController->Clear();
  m_pGrassController.reset();
}
