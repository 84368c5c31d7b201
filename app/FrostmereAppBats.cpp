// The bat flock: created from the template "Bird01", stepped after the
// camera with its debug views, and drawn outside the scene's render queue
// with the first bat's material shared by all.
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/BoidArea.h"
#include "FrostmereApp.h"

// Makes and draws the flock of the template "Bird01". InitBoids builds it and runs one update, and
// UpdateBoidsDebug steps it each frame. The first RenderBoids call takes every bat out of the main
// scene and makes its meshes skip their own material. From then on, one material is set once per
// frame before all bats are drawn with alpha blending. The later two methods do nothing until
// InitBoids has run.
void CFrostmereApp::InitBoids() {
  m_pBoidArea = std::make_unique<BoidArea>(m_pMainScene, &m_TuningControl, m_iGraphicsQuality, "Bird01", "");
  m_pBoidArea->StartWingAnimations();
  UpdateBoidsDebug();
}

void CFrostmereApp::UpdateBoidsDebug() {
  if (!m_pBoidArea) return;
  m_pBoidArea->Update();
  // Each debug view is on while its tuning value is above zero, checked every frame.
  if (m_TuningControl.GetValueRef("Boids.RenderAreaBoundingBox") > 0.0f) m_pBoidArea->DrawDebug();
  if (m_TuningControl.GetValueRef("Boids.DrawObstacles") > 0.0f) m_pBoidArea->DrawObstacles();
}

void CFrostmereApp::RenderBoids() {
  if (!m_pBoidArea) return;
  if (!m_bBatsTaken) {
    for (size_t i = 0; i < m_pBoidArea->GetBoidCount(); ++i) {
      GeomObject *bat = m_pBoidArea->GetBoid(i)->GetGeomObject();
      m_BatObjects.push_back(bat);
      RemoveFromMainScene(bat);
    }
    if (!m_BatObjects.empty() && m_BatObjects[0]->GetNumMeshes() > 0)
      m_pBatMaterial = m_BatObjects[0]->GetMesh(0)->GetMaterial();
    for (GeomObject *bat : m_BatObjects)
      for (unsigned int i = 0; i < bat->GetNumMeshes(); ++i) bat->GetMesh(i)->SetApplyMaterial(false);
    m_bBatsTaken = true;
  }
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // With no bats, or a first bat without meshes, no material is set and the meshes draw with
  // whatever state is current.
  if (m_pBatMaterial) m_pBatMaterial->Apply(m_pd3dDevice, 0);
  for (GeomObject *bat : m_BatObjects)
    for (unsigned int i = 0; i < bat->GetNumMeshes(); ++i) bat->DrawMesh(m_pd3dDevice, i);
  cache->PopStates();
}
