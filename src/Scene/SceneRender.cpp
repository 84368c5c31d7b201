#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/ObjectModifiers.h"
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
  if (m_pActiveCamera) SetCurrentCameras(m_pActiveCamera);
  m_pRoot->UpdateTransforms();
  if (m_pActiveCamera) m_pActiveCamera->Apply();
  m_pLightManager->Update();
  m_RenderQueue.Draw();
}

void Scene::UpdateWithoutDraw() {
  SetCurrentCameras(m_pActiveCamera);
  m_pRoot->UpdateTransforms();
  if (m_pActiveCamera) m_pActiveCamera->Apply();
  m_pLightManager->Update();
}

void Scene::RegisterLightTuningValues(const std::string &prefix, TuningControl *control) {
  for (Light *light : m_Lights) light->RegisterTuningValues(prefix, control);
}
