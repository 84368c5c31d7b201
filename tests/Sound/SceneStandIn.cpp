/*
 * Reports a scene object's world position to sound code, or null when there is no object.
 */
#include "Engine/Scene/SoundSceneLink.h"
#include "SceneStandIn.h"

const float *SceneObjectWorldPosition(Object *pObject) {
  return pObject ? pObject->m_vWorldPosition : nullptr;
}
