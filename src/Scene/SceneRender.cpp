/*
 * Drives each frame: it sets the active camera everywhere, updates transforms and culling, updates
 * lights, then draws the render queue. It also registers light and material tuning values, and
 * re-registers materials when effects reload.
 */
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/Occluders.h"
#include "Engine/Scene/Octree.h"
#include "Engine/Utils/Storage.h"
#include "Engine/Utils/TuningControl.h"
#include "Engine/Scene/Scene.h"

namespace {

// The camera billboards turn to and the texture matrices of the environment
// and projection maps follow.
void SetCurrentCameras(Camera *camera) {
  Object::s_pCurrentCamera = camera;
  EnvironmentMap::SetCurrentCamera(camera);
  ProjectionMap::SetViewCamera(camera);
  SetModifierCamera(camera);
}

}  // namespace

void Scene::Render() {
  // Cameras are set before transforms update, so billboards turn toward this frame's camera.
  if (m_pActiveCamera) SetCurrentCameras(m_pActiveCamera);
  m_pRoot->UpdateTransforms();
  if (m_pActiveCamera) m_pActiveCamera->Apply();
  // Culling runs after the camera is applied, so the octree and occluders see this frame's view.
  m_pOctreeManager->Update();
  m_pOccluderManager->Update(m_pActiveCamera);
  m_pLightManager->Update();
  m_RenderQueue.Draw();
}

void Scene::UpdateWithoutDraw() {
  // Unlike Render, this sets the cameras even when there is none, and updates lights before
  // occluders.
  SetCurrentCameras(m_pActiveCamera);
  m_pRoot->UpdateTransforms();
  if (m_pActiveCamera) {
    m_pActiveCamera->Apply();
    m_pOctreeManager->Update();
  }
  m_pLightManager->Update();
  m_pOccluderManager->Update(m_pActiveCamera);
}

void Scene::RegisterLightTuningValues(const std::string &prefix, TuningControl *control) {
  for (Light *light : m_Lights) light->RegisterTuningValues(prefix, control);
}

void Scene::RegisterTuningValues(TuningControl *control, const std::string &prefix) {
  // Told of reloads after every earlier observer (the materials among them).
  EffectManager *manager = EffectManager::GetInstance(GetMainStorage());
  // Removing first avoids a double registration and moves the scene to the end of the observer
  // list.
  manager->RemoveObserver(this);
  manager->AddObserver(this);
  m_pTuningControl = control;
  RegisterLightTuningValues(prefix, control);
  RegisterMaterialTuningValues(prefix, control);
}

void Scene::RegisterMaterialTuningValues(const std::string &prefix, TuningControl *control) {
  if (!control) return;
  for (auto &entry : m_Materials) {
    if (!entry.second) continue;
    // Each material gets its own path, such as "Scene.Materials.Main_Hall.".
    entry.second->RegisterTuningValues(*control, prefix + "Materials." + MakeTuningName(entry.first) + ".");
  }
  // Gives bump materials a shorter alias: "Scene.Materials.Bump_Stone_01.Gloss" is also reachable
  // as "BumpMaterials.Stone.Gloss".
  control->AddNameAlias(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
}

// Runs only after RegisterTuningValues has stored a control. It re-registers under the fixed
// prefix "Scene.", whatever prefix was first used.
void Scene::OnEffectsUpdated(std::weak_ptr<Effect>) {
  if (!m_pTuningControl) return;
  m_pTuningControl->ApplyAllLinks();
  RegisterMaterialTuningValues("Scene.", m_pTuningControl);
}
