// Lamp halos, drawn last and faded by the camera distance, and the chimney
// smoke planes with their scrolling textures.
#include <cmath>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Random.h"
#include "FrostmereApp.h"

#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Utils/NamePattern.h"

namespace {

// The material of the object's first mesh, or null when there is no such mesh.
Material *FirstMeshMaterial(GeomObject *object) {
  Mesh *mesh = object->GetMesh(0u);
  return mesh ? mesh->GetMaterial() : nullptr;
}

// Sets only the vertical scroll speed of the diffuse map's animation; the other fields keep the
// values a new TransformAnimation has.
void SetMaterialDiffuseScrollY(Material *material, float speed) {
  TransformAnimation animation;
  animation.scrollSpeedV = speed;
  material->GetMaterialEffect().GetDiffuseMap()->SetTransformAnimation(animation, 0.0f);
}

}  // namespace

// Halos farther than startDisappear are fully opaque and fade linearly to nothing at disappear.
// For example, a distance of 15 between 10 and 20 gives a = 0.5 and a byte of 127. When the two
// distances are equal the middle branch is never reached, so there is no division by zero.
uint8_t HaloAlphaFactor(float distance, float disappear, float startDisappear) {
  float a = 1.0f;
  if (distance < disappear)
    a = 0.0f;
  else if (distance < startDisappear)
    a = (distance - disappear) / (startDisappear - disappear);
  return static_cast<uint8_t>(static_cast<int>(a * 255.0f) & 0xFF);
}

// Collects the halos by the whole-name pattern "bb2?_Halo.*" and gives them additive blending
// without depth writes in a queue of their own. Because they are taken out of the main scene, only
// UpdateLightHalo draws them.
void CFrostmereApp::InitHalos() {
  for (GeomObject *halo : MatchingGeometry(m_pMainScene, "bb2?_Halo.*")) {
    halo->SetSrcBlend(D3DBLEND_SRCALPHA);
    halo->SetDestBlend(D3DBLEND_ONE);
    halo->SetZWriteEnable(FALSE);
    halo->SetAlphaBlendEnable(true);
    m_Halos.push_back(halo);
    m_HaloRenderQueue.AddObject(halo);
  }
  Material *first = m_Halos.empty() ? nullptr : FirstMeshMaterial(m_Halos[0]);
  for (size_t i = 0; i < m_Halos.size(); ++i) {
    GeomObject *halo = m_Halos[i];
    // Each halo fades on a material of its own.
    if (i > 0 && first)
      if (Mesh *mesh = halo->GetMesh(0u)) {
        // The first halo keeps its material and each later one gets a copy owned by the scene, so
        // setting one halo's alpha leaves the others alone.
        Material *copy = new Material(*first, first->GetName());
        m_pMainScene->AdoptMaterial(copy);
        mesh->SetMaterial(copy);
      }
    RemoveFromMainScene(halo);
  }
}

// The two distances are read once, defaulting to 20 and 10.
void CFrostmereApp::UpdateLightHalo() {
  if (!m_bHaloDistancesRead) {
    m_bHaloDistancesRead = true;
    m_fHaloStartDisappearDist = m_TuningControl.GetValue("LightHalo.StartDisappearDist", 20.0f);
    m_fHaloDisappearDist = m_TuningControl.GetValue("LightHalo.DisappearDist", 10.0f);
  }
  Camera *camera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
  if (camera) {
    const D3DXVECTOR3 eye = *camera->GetWorldPosition();
    // Each halo's diffuse map alpha is set from its distance to the camera's world position.
    for (GeomObject *halo : m_Halos) {
      D3DXVECTOR3 d = *halo->GetWorldPosition() - eye;
      if (Material *material = FirstMeshMaterial(halo))
        material->GetMaterialEffect().GetDiffuseMap()->SetAlpha(
            HaloAlphaFactor(D3DXVec3Length(&d), m_fHaloDisappearDist, m_fHaloStartDisappearDist));
    }
  }
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  states->PushStates();
  // Black fog, since halos add to what lies behind them: a fogged halo adds less light instead of
  // tinting the scene.
  states->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_ARGB(255, 0, 0, 0));
  m_HaloRenderQueue.Draw();
  states->PopStates();
}

// Each smoke plane gets its own material copy named with a two-digit suffix such as "_01", and a
// noise modifier driven by shared tuning keys. It also gets its own phase and a scroll speed keyed
// by the group in its name.
void CFrostmereApp::InitSmoke() {
  // The planes' noise phases, spread so that no two planes move in step.
  float offset = static_cast<float>(FrostmereRand()) / FROSTMERE_RAND_MAX * 200.0f - 100.0f;
  CNamePattern groupOf;
  groupOf.Compile("bb_Smoke(\\w+_\\w+)");
  int n = 0;
  for (GeomObject *plane : MatchingGeometry(m_pMainScene, "bb_Smoke.*")) {
    ++n;
    Mesh *mesh = plane->GetMesh(0u);
    Material *source = mesh ? mesh->GetMaterial() : nullptr;
    Material *copy = nullptr;
    if (source) {
      copy = new Material(*source, source->GetName() + FormatString("_%02i", n));
      m_pMainScene->AdoptMaterial(copy);
      mesh->SetMaterial(copy);
    }
    plane->SetZWriteEnable(FALSE);
    plane->SetFogColor(0);
    // The plane bends with moving noise, more the farther a vertex is from its origin.
    auto modifier = std::make_shared<MaxNoiseModifier>();
    // The list holds the shared modifier alive, while the plane is given only its raw pointer.
    m_SmokeModifiers.emplace_back(plane, modifier);
    plane->AddModifier(modifier.get());
    MaxNoiseModifier *noise = modifier.get();
    m_TuningControl.AddParameterLink(
        "SmokeTextured.Noise.Scale", [noise](float value) { noise->SetScale(value); }, m_pSceneLinks.get());
    m_TuningControl.AddParameterLink(
        "SmokeTextured.Noise.Frequency", [noise](float value) { noise->SetFrequency(value); },
        m_pSceneLinks.get());
    noise->EnableDistanceWeighting();
    m_TuningControl.AddParameterLink(
        "SmokeTextured.Noise.Strength", [noise](float value) { noise->SetStrength(D3DXVECTOR3(value, 0, 0)); },
        m_pSceneLinks.get());
    // Each plane's phase is the previous one plus 10 to 100, starting from -100 to 100, when
    // FrostmereRand stays within 0..FROSTMERE_RAND_MAX.
    offset += static_cast<float>(FrostmereRand()) / FROSTMERE_RAND_MAX * 90.0f + 10.0f;
    noise->SetPhase(offset);
    m_TuningControl.AddParameterLink(
        "SmokeTextured.Noise.NoiseMove_Speed",
        [noise](float speed) { noise->SetNoiseMove(D3DXVECTOR3(0, 0, -1), speed); }, m_pSceneLinks.get());
    std::string group;
    // "bb_SmokeA_B" gives the group "A_B"; a name that does not fit the pattern falls back to
    // "1_1".
    if (!groupOf.FullMatch(plane->GetName(), &group)) group = "1_1";
    if (copy)
      m_TuningControl.AddParameterLink(
          "SmokeTextured.TextureAnim_Speed." + group,
          [copy](float speed) { SetMaterialDiffuseScrollY(copy, speed); }, m_pSceneLinks.get());
  }
}
