// The scene's moving stand-ins: a key-framed lantern, a morphing snowdrift, a
// figure on three bones and a spinning weathervane.
#include <cmath>

#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

// Spins the main scene's object of that name about axis 2; a missing object or main scene adds
// nothing. The application owns the modifier, and ReleaseSceneObjects takes it off the object
// before either goes.
void CFrostmereApp::AddRotationObject(const std::string &name) {
  GeomObject *object = m_pMainScene ? m_pMainScene->GetGeomObject(name) : nullptr;
  if (!object) return;
  auto modifier = std::make_unique<CRotationModifier>();
  modifier->SetAxis(2);
  // This speed of pi holds only until InitRotationObjects sets the tuned one.
  modifier->SetSpeed(static_cast<float>(M_PI));
  modifier->ResetMode();
  object->AddModifier(modifier.get());
  // Moving the unique_ptr into m_RotationObjects leaves the pointer given to AddModifier valid.
  m_RotationObjects.emplace_back(object, std::move(modifier));
}

void CFrostmereApp::StartSceneAnimations() {
  m_pSceneAnimations = std::make_unique<AnimationController>();
  AnimationController &animations = *m_pSceneAnimations;
  if (Object *lantern = m_pMainScene->GetGeomObject("Lantern01")) {
    animations.AddMatrixAnimation("Lantern01", lantern, AnimationEntry::kRangeStart,
                                  AnimationEntry::kRangeEnd);
    animations.Start(0.0f, "Lantern01", -1, true, false);
  }
  if (GeomObject *drift = m_pMainScene->GetGeomObject("Snowdrift01")) {
    animations.AddMeshAnimation("Snowdrift01", drift, AnimationEntry::kRangeStart, AnimationEntry::kRangeEnd);
    animations.Start(0.0f, "Snowdrift01", -1, false, false);
  }
  if (m_pMainScene->GetGeomObject("Walker01")) {
    animations.AddSkeletalAnimation("Walker01", 0, 75, m_pMainScene, "Walker01_Bone01", "Walker01");
    animations.Start(0.0f, "Walker01", -1, true, false);
  }
  // This one goes through the rotation list, not the animation controller.
  AddRotationObject("Weathervane01");
}
