// The scene's switches and queries of its occluders and its octree.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Occluders.h"
#include "Engine/Scene/Octree.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"

// These members forward directly to the scene's occluder manager or octree manager, which the
// constructor always creates.
void Scene::EnableOccluders() { m_pOccluderManager->Enable(); }
void Scene::DisableOccluders() { m_pOccluderManager->Disable(); }
void Scene::BuildOctree(int kind, int depth) { m_pOctreeManager->Build(kind, depth); }
void Scene::AddExcludedStaticObject(const std::string &name) {
  m_pOctreeManager->AddExcludedStaticObject(name);
}
void Scene::RemoveStaticObject(Object *object) { m_pOctreeManager->RemoveStaticObject(object); }
void Scene::SetOctreeEnabled(bool on) { m_pOctreeManager->SetEnabled(on); }
void Scene::UpdateOctree() { m_pOctreeManager->Update(); }
int Scene::GetOctreeCulledCount() const { return m_pOctreeManager->GetCulledCount(); }

// Logs the static objects between rule lines, numbered from 1. "% 4i" pads each number to four
// places with a leading space.
void Scene::DumpStaticObjects() const {
  const auto &records = m_pOctreeManager->GetStaticObjects();
  LogPrintf(GlobalLog, "==================================================\n");
  LogPrintf(GlobalLog, "= Scene static objects (%d)\n", static_cast<int>(records.size()));
  int number = 1;
  for (const auto &record : records)
    LogPrintf(GlobalLog, "(% 4i) Static object: \"%s\"\n", number++, record->m_pObject->GetName().c_str());
  LogPrintf(GlobalLog, "==================================================\n");
}

// Statistics are printed before the debug boxes are drawn.
void Scene::DrawOctreeDebug() {
  m_pOctreeManager->PrintStatistics();
  m_pOctreeManager->DrawDebugBoxes();
}
