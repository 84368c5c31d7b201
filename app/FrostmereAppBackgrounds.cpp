// The far landscape and the snow backdrops drawn apart from the sorted scene,
// the backdrops' scrolling alpha maps, objects spun by the application, the
// rope's swing and the noise modifiers of rocking objects.
#include <cmath>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "FrostmereApp.h"

namespace {

// A random draw divided by 32767 and scaled by span. A draw of 32767 gives exactly span; with span
// 2000, a draw of 16383 gives about 1000.
float NoiseOffset(float span) { return static_cast<float>(FrostmereRand()) / 32767.0f * span; }

}  // namespace

// A null scene counts as a missing object and is logged too.
GeomObject *FindGeomObjectLogged(Scene *scene, const char *name) {
  GeomObject *object = scene ? scene->GetGeomObject(name) : nullptr;
  if (!object) LogPrintf(GlobalLog, "FAILED to find geomobject %s in scene\n", name);
  return object;
}

GeomObject *DisableObjectFog(Scene *scene, const char *name) {
  GeomObject *object = scene ? scene->GetGeomObject(name) : nullptr;
  if (object) object->SetFogEnable(false);
  return object;
}

void SetDiffuseAlphaMapScroll(Material *material, float x, float y) {
  if (!material) return;
  TransformAnimation scroll;
  scroll.scrollSpeedU = x;
  scroll.scrollSpeedV = y;
  material->GetMaterialEffect().GetDiffuseAlphaMap()->SetTransformAnimation(scroll, 0.0f);
}

void CFrostmereApp::AddBackgroundObject(Scene *scene, const char *name) {
  if (GeomObject *object = scene ? scene->GetGeomObject(name) : nullptr) m_Backgrounds.push_back(object);
}

// Backgrounds are kept in this order and drawn in it by RenderBackgrounds. Names that are not
// found are skipped.
void CFrostmereApp::InitBackgrounds() {
  for (const char *name : {"Landscape02", "SnowBack02", "SnowBack01"})
    AddBackgroundObject(m_pMainScene, name);
  // Out of the name index and the render queue; they stay in the hierarchy.
  for (GeomObject *background : m_Backgrounds) RemoveFromMainScene(background);
}

// Draws every mesh part straight to the device, outside the render queue, so it uses whatever
// render state the device has at the call.
void CFrostmereApp::RenderBackgrounds() {
  for (GeomObject *background : m_Backgrounds)
    for (unsigned i = 0; i < background->GetPartCount(); ++i) background->DrawMesh(m_pd3dDevice, i);
}

void CFrostmereApp::AddAnimatedTextureObject(const char *name) {
  if (GeomObject *object = m_pMainScene ? m_pMainScene->GetGeomObject(name) : nullptr)
    m_AnimatedTextureObjects.push_back(object);
}

// Needs the AddAnimatedTextureObject calls first. Each object's alpha map is driven by seven
// tuning values under "AnimTextureObjects.<name>".
void CFrostmereApp::InitAnimatedTextureObjects() {
  for (GeomObject *object : m_AnimatedTextureObjects) {
    const std::string prefix = "AnimTextureObjects." + object->GetName();
    TransformAnimation animation;
    animation.rotationSpeed = m_TuningControl.GetValueRef(prefix + ".RotZ");
    animation.rotationCenterU = m_TuningControl.GetValueRef(prefix + ".RotCenterX");
    animation.rotationCenterV = m_TuningControl.GetValueRef(prefix + ".RotCenterY");
    animation.scrollSpeedU = m_TuningControl.GetValueRef(prefix + ".x");
    animation.scrollSpeedV = m_TuningControl.GetValueRef(prefix + ".y");
    animation.scaleFactorU = m_TuningControl.GetValueRef(prefix + ".ScalingX");
    animation.scaleFactorV = m_TuningControl.GetValueRef(prefix + ".ScalingY");
    // Only the first part is animated. A missing mesh or material leaves the object still.
    Mesh *mesh = object->GetMesh(0u);
    Material *material = mesh ? mesh->GetMaterial() : nullptr;
    if (material) material->GetMaterialEffect().GetAlphaMap()->SetTransformAnimation(animation, 0.0f);
  }
}

void CFrostmereApp::SetUpAnimatedTextureObjects() {
  AddAnimatedTextureObject("SnowBack01");
  AddAnimatedTextureObject("SnowBack02");
  InitAnimatedTextureObjects();
}

// The return values are dropped, so a missing backdrop goes unnoticed here.
void CFrostmereApp::InitFogObjects() {
  DisableObjectFog(m_pMainScene, "SnowBack01");
  DisableObjectFog(m_pMainScene, "SnowBack02");
}

// Turns each object's tuned speed from degrees to radians and replaces the pi set by
// AddRotationObject; for example, 90 gives pi/2.
void CFrostmereApp::InitRotationObjects() {
  for (auto &[object, modifier] : m_RotationObjects) {
    const float speed = m_TuningControl.GetValueRef("RotationObjects." + object->GetName() + ".speed");
    modifier->SetSpeed(speed * static_cast<float>(M_PI) / 180.0f);
  }
}

// m_RopeNoise is a member and not owned by the rope, so ReleaseSceneObjects takes it off the rope.
// The GetValue calls set up the defaults 0.1 and 1.0 before the link is made, and m_pSceneLinks
// owns the link.
void CFrostmereApp::InitRope() {
  GeomObject *rope = m_pMainScene->GetGeomObject("Rope02");
  if (!rope) return;
  rope->AddModifier(&m_RopeNoise);
  m_pRopeObject = rope;
  m_TuningControl.GetValue("RopeRotation.Strength", 0.1f);
  m_TuningControl.GetValue("RopeRotation.Speed", 1.0f);
  m_TuningControl.AddParameterLink2(
      "RopeRotation.Strength", "RopeRotation.Speed",
      [this](float strength, float speed) {
        m_RopeNoise.SetFrequency(speed);
        m_RopeNoise.SetAmplitudes(strength, 0.0f, 0.0f);
        // Under NoiseOffset's scaling this offset lies between -1000 and 1000. It is drawn again
        // each time either tuning value changes.
        m_RopeNoise.SetOffset(NoiseOffset(2000.0f) - 1000.0f);
      },
      m_pSceneLinks.get());
}

// The vectors share ownership of both modifiers with the objects' modifier lists. Each modifier is
// linked to its own key prefix.
void CFrostmereApp::AddNoiseModifiers(Object *object, const std::string &prefix) {
  if (!object) return;
  auto rotation = std::make_shared<CNoiseRotation>();
  m_NoiseRotations.push_back(rotation);
  CNoiseRotation *r = rotation.get();
  LinkNoiseTuning(r, prefix + ".Noise.Rotation.", 1.0f);

  auto translation = std::make_shared<CNoiseTranslation>();
  m_NoiseTranslations.push_back(translation);
  CNoiseTranslation *t = translation.get();
  LinkNoiseTuning(t, prefix + ".Noise.Translation.", 1.0f);

  // A function-level static, so it keeps growing across calls and scene loads. The first object's
  // offsets fall in 0..9000 and the second's in 10000..19000, so the objects' ranges never
  // overlap.
  static float s_fNoiseOffsetBase = 0.0f;
  r->SetOffset(NoiseOffset(9000.0f) + s_fNoiseOffsetBase);
  t->SetOffset(NoiseOffset(9000.0f) + s_fNoiseOffsetBase);
  s_fNoiseOffsetBase += 10000.0f;
  object->AddModifier(r);
  object->AddModifier(t);
  // ReleaseSceneObjects removes every stored rotation and translation from every listed object.
  m_NoiseModifierObjects.push_back(object);
}
